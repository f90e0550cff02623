#pragma once
#include "Files/Base/RValue.h"

#include <cstddef>
#include <cstdint>

// Code blocks: the unit of runnable game code (an object event, a script
// body, a creation code, a global initialiser), known by its code index. In
// compiled mode (this build) a block calls a native function of the compiled
// game; otherwise it holds byte code for the VM. Also here: the global code
// table, Code_Execute, the per-block static struct, the scratch arena for
// temporary text and the value code's allocation wrappers.

class KXObjectBase;
class CInstance;
struct FunctionRefEntry;

// Byte code of a block as read from the data file (not owned: it lies in the
// loaded file). The byte-code module prepares it before it first runs.
struct VMBuffer
{
    VMBuffer() = default;
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;
    virtual ~VMBuffer(); // releases the prepared form (Files/Code/VM_Prepare.cpp)
    // Threaded code for the VM: cached per words address, shared by buffers over the same words.
    void Prepare();
    void ReleasePrepared();

    int32_t m_size = 0; // bytes
    int32_t m_numLocals = 0;
    int32_t m_numArguments = 0;
    const uint32_t* m_pBuffer = nullptr;
    void* m_prepared = nullptr;  // instruction records (VMOp), filled by the preparation
    void* m_offsetMap = nullptr; // word offset -> instruction index
    void* m_form = nullptr;      // the shared prepared form this buffer holds a use of
    // The record before its code block's first instruction, for calls that
    // need no set-up (VM); found on the first such call, dropped with the form.
    void* m_callStart = nullptr;
    // The locals a call of its code block makes with the frame (its count
    // of locals, in the VM's arena, where the code stores one), set with
    // the start; 0: made when first used, or none.
    int32_t m_callLocals = 0;
    // The locals state of such a call where it makes none with the frame
    // (the VM's: made when first used, or none), set with the start.
    int32_t m_callLocalsState = 0;
};

// One entry of the compiled game's code table; the index is the code index.
struct CompiledFunctionEntry
{
    const char* name;
    void (*function)(); // a script (CompiledScriptFn) or an event (CompiledEventFn)
    FunctionRefEntry* ref;
};
using CompiledScriptFn = void (*)(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args);
using CompiledEventFn = void (*)(CInstance* self, CInstance* other);

// What the data-file loader hands over from the CODE chunk (and the debug
// information). Offsets are from the start of the loaded file.
struct CodeChunkInfo
{
    const uint8_t* base = nullptr;
    size_t size = 0;
    const uint32_t* recordOffsets = nullptr; // per code index
    int32_t count = 0;
    const uint32_t* sourceOffsets = nullptr; // per code index, or null
    const uint32_t* const* lineTables = nullptr; // per code index (word 0 = count), or null
    int32_t lineTableCount = 0;
    bool newByteCode = false; // format version 15 or later: the extended record layout
    bool seen = false;        // the file had a CODE chunk
};
extern CodeChunkInfo g_CodeChunk;

// The compiled game's code table (from its code link record).
extern CompiledFunctionEntry* g_pCompiledFunctions;
extern int32_t g_CompiledFunctionCount;

extern bool g_bCompiledCode;          // compiled mode: set in this build
extern bool g_bCodeExecutionEnabled;  // cleared by "-oldexec": no code block runs

// The running function's argument values and count: what the argument
// built-ins read, and what byte code started by Code_Execute receives. While
// a byte-code run is the innermost function the count is VM_ARGS_IN_RUN and
// the run's current frame holds them (its calls and returns write no
// global): read them through Code_RunningArgs.
extern RValue* g_VMArgs;
extern int32_t g_VMArgCount;
constexpr int32_t VM_ARGS_IN_RUN = -1;
// The running function's arguments and their count (*count).
RValue* Code_RunningArgs(int32_t* count);

// Flag bits of a code block.
constexpr uint32_t CODE_FLAG_ARGUMENTS_OBJECT = 1; // every call builds an arguments object
constexpr uint32_t CODE_FLAG_KEEP_LOCALS = 2;      // the callee keeps its locals struct
constexpr uint32_t CODE_FLAG_NO_LOCALS = 4;        // the code needs no locals struct
constexpr uint32_t CODE_FLAG_CONSTRUCTOR = 0x80000000u;

class CCode
{
public:
    // index: the code index, top bit set for a constructor; kind = kindFlag + 1.
    CCode(int32_t index, uint8_t kindFlag);
    virtual ~CCode();
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;

    KXObjectBase* GetStaticStruct();

    CCode* m_pNext = nullptr;
    int32_t m_kind = 0; // 1 or 2 runnable code, 3 constant
    int32_t m_one = 1;
    const char* m_source = "";
    RValue m_constant;
    VMBuffer* m_code = nullptr;
    VMBuffer* m_lines = nullptr;
    const char* m_source2 = "";
    const char* m_name = nullptr;
    int32_t m_index = 0;
    CompiledFunctionEntry* m_compiled = nullptr;
    int32_t m_unlinked = 0;
    int32_t m_start = 0; // compiled: 1 for a script; byte code: start offset
    int32_t m_locals = 0;
    int32_t m_args = 0;
    uint32_t m_flags = 0;
    KXObjectBase* m_statics = nullptr;
};

// The live list of code blocks (newest first).
extern CCode* g_pFirstCode;
extern int32_t g_TotalCodeBlocks;

// Appends a block for the code index to the code table (a null entry for
// 0xFFFFFFFF, or when the file has no code); its position, or -1 when the
// table cannot grow.
int32_t Code_Add(uint32_t index, uint8_t kindFlag);
CCode* Code_GetByIndex(int32_t position);
int32_t Code_Count();
// Deletes every block of the table and empties it.
void Code_FreeTable();

// Runs a block: compiled code natively, byte code in the VM.
bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue& result, uint32_t passFlag);
bool Code_ExecuteOrRaise(CInstance* self, CInstance* other, CCode* code, RValue& result, uint32_t passFlag);
bool Code_ExecuteOrError(CInstance* self, CInstance* other, CCode* code, RValue& result, uint32_t passFlag);

// A new struct of the kind that holds a function's statics.
KXObjectBase* Method_CreateStruct();

// ---------------------------------------------------------------------------
// Scratch arena: temporary text for built-ins, valid until the frame ends.

char* Nursery_Alloc(int32_t bytes);
void Nursery_FreeLast(const char* pointer);
void Nursery_Reset();
// State for tests and the debug overlay.
struct NurseryStats
{
    int64_t capacity;  // of the current block
    int64_t remaining; // in the current block
    int64_t mainSize;  // of the main block
    int32_t overflowBlocks;
};
NurseryStats Nursery_GetStats();

// A 16-byte value in the arena (undefined; released at the reset).
RValue* Scratch_AllocValue();

// The value code's allocations.
void* Code_MemAlloc(int32_t bytes);
void* Code_MemRealloc(void* pointer, int32_t bytes);
void Code_MemFree(void* pointer);
