#pragma once
#include "Files/Base/RValue.h"

#include <cstdint>
#include <vector>

// Scripts: the game's named functions, listed by the data file's SCPT chunk.
// Script n has the function id 100000 + n; wherever an id is taken, a value
// of 100000 or more has 100000 subtracted.

class CCode;
class CInstance;
class DataReader;
class KXObjectBase;
struct CompiledFunctionEntry;

constexpr int32_t SCRIPT_ID_BASE = 100000;
constexpr int32_t SCRIPT_CONSTRUCTOR_BIT = static_cast<int32_t>(0x80000000u);

class CScript
{
  public:
    CScript() = default;
    virtual ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    // Links the script to its body: the compiled entry, or a code block.
    bool Prepare();
    CCode* GetCode() const { return m_code; }
    // Fills the script from its SCPT record at a data-file offset.
    void LoadFromRecord(DataReader& reader, uint32_t recordOffset);
    static void Delete(CScript* script) { delete script; }

    CCode* m_code = nullptr;                     // byte-code mode (owned)
    CompiledFunctionEntry* m_compiled = nullptr; // compiled mode
    KXObjectBase* m_statics = nullptr;           // made on first use by the VM
    int32_t m_index = 0;                         // code index; bit 31: a constructor
    const char* m_name = "";                     // in the loaded data file
    char* m_source = nullptr;                    // source text (files without code), owned
};

// Arguments handed to Script_Execute.
struct ScriptArgumentBlock
{
    int32_t count;
    RValue* values;
};

void Script_Init();
// The SCPT chunk loader: (payload, size, data-file base). Damaged data is
// reported and leaves the tables as they were.
bool Script_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
bool Script_LoadChunkFrom(DataReader& reader);
// Prepares every script and runs the global initialisers (once per game).
bool Script_Prepare();
void Script_Free();
// Runs script id with self and other; false (nothing run) for an invalid id.
bool Script_Execute(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result,
                    ScriptArgumentBlock* block);

// The script list by index, null for an empty entry (Script.cpp fills it).
extern std::vector<CScript*> g_Scripts;
// Inline: every script call of the VM looks its callee up here. (The
// entry's address against the list's end: no count of entries to work out.)
inline CScript* Script_Get(int32_t index)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(g_Scripts.data()) + sizeof(CScript*) * uint32_t(index);
    const uintptr_t end = reinterpret_cast<uintptr_t>(g_Scripts.data() + g_Scripts.size());
    return at < end ? *reinterpret_cast<CScript* const*>(at) : nullptr;
}
bool Script_Exists(int32_t id);
int32_t Script_GetCount();
const char* Script_GetName(int32_t id);
// Index of the script of that full name (the last one wins), or -1.
int32_t Script_FindIndex(const char* name);
// Id of the script called name or "tsl_Script_" + name, or -1.
int32_t Script_FindByName(const char* name);
CScript* Script_FindByFunction(const void* function);
CScript* Script_FindByCodeIndex(int32_t codeIndex);
void Script_ListIds(std::vector<int32_t>& ids);
int32_t Script_GetGlobalInitCount();

// script_exists, script_get_name, script_execute and script_execute_ext ("Resource..").
void Script_RegisterBuiltins();
