#pragma once
#include "Files/Option/CommandLine.h"
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/Code.h"
#include "Files/IO/DataReader.h"

// ---------------------------------------------------------------------------
// The compiled game hands itself over through this record.

struct StackTraceFrame;

struct VariableRefEntry
{
    const char* name;
    int32_t slot;  // -1 as stored
};

struct FunctionRefEntry
{
    const char* name;
    int32_t id;  // 0 as stored
};

struct CodeLinkRecord
{
    const uint8_t* data;  // game data held in memory, or null: read the data file
    uint32_t dataSize;
    int32_t globalCount;
    int32_t instanceCount;
    int32_t functionCount;
    VariableRefEntry** variables;  // null-terminated
    FunctionRefEntry** functions;  // null-terminated
    CompiledFunctionEntry* code;   // functionCount entries
    StackTraceFrame** stackHead;
};

// Filled by the game's code; absent from builds without one (tests).
void GameCode_Link(CodeLinkRecord* record) __attribute__((weak));


// ---------------------------------------------------------------------------
// The loaded data file. The block lives until shutdown; loaders keep pointers
// into it. Lists are kept as pointers to their (unaligned) little-endian words.

struct LoadedGame
{
    uint8_t* base = nullptr;
    uint32_t size = 0;
    bool owned = false;  // read from disk here (not the link record's)
    std::string gameFile;
    bool notInBundle = false;

    bool damaged = false;  // a loader found bad offsets, counts or sizes

    // Strings: STRG's table of offsets (each at a {u32 length, text, 0}).
    uint32_t stringCount = 0;
    const uint8_t* stringTable = nullptr;
    // Code: the CODE chunk's payload is the code area of the reference chains.
    uint32_t codeCount = 0;
    const uint8_t* codeTable = nullptr;
    uint32_t codeBegin = 0, codeEnd = 0;

    int32_t globCount = 0;
    const uint8_t* glob = nullptr;  // i32 code indices
    int32_t ovenCount = 0;          // -1 once game_end has run them
    const uint8_t* oven = nullptr;  // u32 code indices
    std::vector<const char*> features;
    const uint8_t* tpag = nullptr;  // TPAG payload
    uint32_t tpagSize = 0;
    uint32_t txtrCount = 0;
    const uint8_t* txtrTable = nullptr;

    // The debug-information file, kept whole.
    uint8_t* debugBase = nullptr;
    uint32_t debugSize = 0;
    uint32_t dbgiCount = 0, dbgiRecordCount = 0;
    const uint8_t* dbgiMap = nullptr;
    const uint8_t* dbgiRecords = nullptr;
    const uint8_t* debugScripts = nullptr;  // past the count
    uint32_t debugInstanceCount = 0;
    const uint8_t* debugInstances = nullptr;  // past the count

    CodeLinkRecord* link = nullptr;
};
extern LoadedGame g_WAD;

// Exit code when the game cannot be found or read.
constexpr int kExitNoGame = 1;

enum class LoadGameStatus
{
    Ok,
    NoGameFile,  // none named and none chosen
    NotFound,    // named but unreadable
};

// Locates and reads the game data file, options.ini and the debug file; on
// failure shows "Unable to find game!!" and exits with kExitNoGame.
void RunnerLoadGame();
// The same without exiting (tests, and the caller above).
LoadGameStatus RunnerLoadGame_Read();

void WAD_PreScan(uint8_t* block, uint32_t size);
bool LoadGameData();
bool WAD_ProcessChunks(uint8_t* block, uint32_t size);
bool WAD_ContainsPointer(const void* p);
// The code block's debug record (its line table), or null.
const uint8_t* Debug_GetCodeDebugInfo(int32_t codeIndex);
// The n-th name of the debug-information file's list of placed instances
// (numbered across all rooms), or null.
const char* Debug_GetInstanceName(uint32_t n);
// Forgets the loaded block and the debug file (freeing what was read here).
void WAD_Free();

// For chunk loaders: a reader over a payload of the loaded block (the file
// for absolute references); a payload outside the block gives a failed reader.
DataReader WAD_ChunkReader(const uint8_t* payload, uint32_t size);
// Marks the load as failed because of bad data; logs which chunk and why on
// the debug console. Always false, so loaders can return it.
bool WAD_ReportDamage(const char* chunk, const char* what);

using ChunkLoader = bool (*)(const uint8_t* payload, uint32_t size, const uint8_t* base);
struct ChunkHandler
{
    uint32_t tag;
    ChunkLoader loader;
};
// The dispatch table, sorted by tag value; null loader: the tag is unknown.
ChunkLoader WAD_FindChunkLoader(uint32_t tag);
constexpr uint32_t WAD_Tag(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

// Chunk loaders of this module.
bool WAD_LoadGLOB(const uint8_t* payload, uint32_t size, const uint8_t* base);
bool WAD_LoadOVEN(const uint8_t* payload, uint32_t size, const uint8_t* base);
bool WAD_LoadFEAT(const uint8_t* payload, uint32_t size, const uint8_t* base);
bool WAD_LoadTPAG(const uint8_t* payload, uint32_t size, const uint8_t* base);
bool WAD_BindFunctions(const uint8_t* payload, uint32_t size, const uint8_t* base);
bool VARI_Load(const uint8_t* payload, uint32_t size, const uint8_t* base);
bool WAD_CheckCODE(const uint8_t* payload, uint32_t size, const uint8_t* base);

// Reads of the kept lists.
int32_t WAD_GetGlobalInitCode(int32_t i);
uint32_t WAD_GetGameEndCode(int32_t i);
// Text of string-table entry i, or null.
const char* WAD_GetString(uint32_t i);
