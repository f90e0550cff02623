/*
 * Turns code indices into runnable blocks and runs them, either through the compiled game's
 * function table or as byte code lying in the loaded data file. The CCode constructor reads
 * g_CodeChunk or the compiled table, so these must be filled before Code_Add is called. The blocks
 * keep pointers into the file for names, source and byte code, so the file must outlive them. A
 * block is reachable by position in the code table and through the list that starts at
 * g_pFirstCode. The second half is a scratch arena whose memory lasts until Nursery_Reset, shared
 * between callers under one mutex.
 */
#include "Files/Code/Code.h"
#include "Files/Debug/Profiler.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Error.h"
#include "Files/Code/VM.h"
#include "Platform/Mutex.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

CodeChunkInfo g_CodeChunk;
CompiledFunctionEntry* g_pCompiledFunctions = nullptr;
int32_t g_CompiledFunctionCount = 0;
bool g_bCompiledCode = true;
bool g_bCodeExecutionEnabled = true;
RValue* g_VMArgs = nullptr;
int32_t g_VMArgCount = 0;
CCode* g_pFirstCode = nullptr;
int32_t g_TotalCodeBlocks = 0;

// ---------------------------------------------------------------------------
// Code blocks.

namespace
{
// Copies the bytes because a file offset need not be a multiple of four, and a direct load through
// a cast pointer would require that. The value is read in the machine's own byte order.
uint32_t ReadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint16_t ReadU16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// A text at a file offset, or null for offset 0 or one outside the file.
const char* FileText(uint32_t offset)
{
    if (offset == 0 || offset >= g_CodeChunk.size)
        return nullptr;
    const char* text = reinterpret_cast<const char*>(g_CodeChunk.base + offset);
    // The text must end inside the file.
    if (!std::memchr(text, 0, g_CodeChunk.size - offset))
        return nullptr;
    return text;
}

bool InFile(uint64_t offset, uint64_t length)
{
    // Compares by subtraction so that a huge offset cannot wrap the sum back into range. With a
    // file of 100 bytes, offset 96 and length 8, the test is 8 <= 4 and fails.
    return offset <= g_CodeChunk.size && length <= g_CodeChunk.size - offset;
}

// Logs and nothing more: the caller leaves m_code null, and Code_Execute then treats the block as
// having nothing to run.
void Damaged(int32_t index)
{
    g_pDebugConsole->Output("CODE record %d is damaged; the block has no code\n", index);
}

bool StartsWith(const char* text, const char* prefix, size_t n)
{
    return text && std::strncmp(text, prefix, n) == 0;
}
} // namespace

CCode::CCode(int32_t index, uint8_t kindFlag)
{
    RValue_InitUnset(&m_constant);
    // The top bit is a marker, not part of the index: 0x80000005 arrives as a negative number and
    // gives block 5 with the constructor flag set.
    m_index = index & 0x7FFFFFFF;
    if (index < 0)
        m_flags |= CODE_FLAG_CONSTRUCTOR;

    if (g_bCompiledCode)
    {
        // An index past the end of the table leaves m_compiled null, so the block exists but runs
        // nothing.
        if (m_index < g_CompiledFunctionCount && g_pCompiledFunctions)
        {
            m_compiled = &g_pCompiledFunctions[m_index];
            m_name = m_compiled->name;
            // In compiled mode m_start is not an offset: Code_Execute picks the call signature by
            // it, so a wrong value here would call the function with the wrong parameters.
            m_start = (StartsWith(m_name, "tsl_Script", 10) || StartsWith(m_name, "tsl_GlobalScript", 16)) ? 1 : 0;
        }
    }
    else if (m_index < g_CodeChunk.count && g_CodeChunk.recordOffsets)
    {
        const uint32_t record = g_CodeChunk.recordOffsets[m_index];
        // A record starts with the name offset and the code length, 8 bytes. The extended one adds
        // two 16-bit counts, a relative code offset and a start offset, 12 bytes more.
        const uint64_t header = g_CodeChunk.newByteCode ? 20 : 8;
        if (record == 0 || !InFile(record, header))
            Damaged(m_index);
        else
        {
            const uint8_t* p = g_CodeChunk.base + record;
            const uint32_t length = ReadU32(p + 4);
            uint64_t codeOffset = uint64_t{record} + 8;
            uint16_t localsWord = 0, argumentWord = 0;
            if (g_CodeChunk.newByteCode)
            {
                localsWord = ReadU16(p + 8);
                argumentWord = ReadU16(p + 10);
                int32_t relative;
                std::memcpy(&relative, p + 12, 4);
                // The offset is signed and counted from its own field, 12 bytes into the record:
                // record 1000 with -200 puts the code at 812. A sum below zero becomes a huge
                // unsigned value, which InFile rejects.
                codeOffset = static_cast<uint64_t>(int64_t{record} + 12 + relative);
                m_start = static_cast<int32_t>(ReadU32(p + 16));
                m_locals = localsWord;
                // The low 13 bits are the argument count and the top three are flags: 0x4002 means
                // two arguments and CODE_FLAG_KEEP_LOCALS. The flags are or-ed in so that a
                // constructor flag set above survives.
                m_args = argumentWord & 0x1FFF;
                m_flags |= static_cast<uint32_t>(argumentWord >> 13);
            }
            // In the short layout the byte code starts at offset 8: there is no
            // flags word to read (those bytes are code).
            m_name = FileText(ReadU32(p));
            // A start equal to the length passes. The name is already set by now, so a block
            // refused here can still be named in reports.
            if (!InFile(codeOffset, length) || (m_start < 0) || static_cast<uint32_t>(m_start) > length)
                Damaged(m_index);
            else
            {
                m_code = new VMBuffer;
                m_code->m_size = static_cast<int32_t>(length & 0x7FFFFFFF);
                m_code->m_numLocals = localsWord;
                // The whole word goes in, flag bits included, unlike m_args, which holds the
                // masked count.
                m_code->m_numArguments = argumentWord;
                m_code->m_pBuffer = reinterpret_cast<const uint32_t*>(g_CodeChunk.base + codeOffset);
            }
            if (g_CodeChunk.sourceOffsets)
                if (const char* source = FileText(g_CodeChunk.sourceOffsets[m_index]))
                    m_source = source;
        }
        // Independent of the record check above: a damaged block still gets its line table.
        if (g_CodeChunk.lineTables && m_index < g_CodeChunk.lineTableCount)
            if (const uint32_t* table = g_CodeChunk.lineTables[m_index])
            {
                m_lines = new VMBuffer;
                m_lines->m_pBuffer = table + 1;
                // Word 0 is the count of words, turned into bytes here. The mask keeps four times
                // the count within a positive int32_t.
                m_lines->m_size = static_cast<int32_t>(4 * (table[0] & 0x1FFFFFFF));
            }
    }
    m_source2 = m_source;
    // Flags 0 and 1 give the runnable kinds 1 and 2; flag 2 gives the constant kind 3.
    m_kind = kindFlag + 1;
    m_pNext = g_pFirstCode;
    g_pFirstCode = this;
    ++g_TotalCodeBlocks;
}

CCode::~CCode()
{
    if (!m_unlinked)
    {
        // Walks the addresses of the links instead of the blocks, so removing the head needs no
        // separate case.
        for (CCode** link = &g_pFirstCode; *link; link = &(*link)->m_pNext)
        {
            if (*link == this)
            {
                *link = m_pNext;
                break;
            }
        }
    }
    --g_TotalCodeBlocks;
    // The statics were kept alive for this block only.
    if (m_statics)
        GC_RemoveFromRootContainer(m_statics);
    delete m_code;
    delete m_lines;
}

KXObjectBase* Method_CreateStruct()
{
    KXObjectBase* prototype = JS_CreateObjectPrototype();
    KXObjectBase* object = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    object->m_flags |= KXFLAG_EXTENSIBLE;
    object->SetPrototype(prototype);
    object->m_class = "[[Method]]";
    object->m_getOwnProperty = JS_DefaultGetOwnProperty;
    return object;
}

KXObjectBase* CCode::GetStaticStruct()
{
    if (!m_statics)
    {
        // Made on first request. The root entry keeps the struct alive between runs of the block,
        // and the destructor takes it out again.
        m_statics = Method_CreateStruct();
        GC_AddToRootContainer(m_statics);
    }
    return m_statics;
}

// ---------------------------------------------------------------------------
// The code table.

namespace
{
struct CodeTable
{
    CCode** entries = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
CodeTable g_CodeTable;
} // namespace

int32_t Code_Add(uint32_t index, uint8_t kindFlag)
{
    CodeTable& t = g_CodeTable;
    if (t.count + 1 > t.capacity)
    {
        // Grows by half, rounded up: 10 becomes 15 and 1 becomes 2. Zero stays zero, which is why
        // the first growth takes the known number of code entries, and the next check guarantees
        // room for at least one.
        int64_t capacity = (3 * int64_t{t.capacity} + 1) / 2;
        if (capacity == 0)
            capacity = g_bCompiledCode ? g_CompiledFunctionCount : g_CodeChunk.count;
        if (capacity < int64_t{t.count} + 1)
            capacity = int64_t{t.count} + 1;
        if (capacity > INT32_MAX)
            return -1;
        auto* entries = new (std::nothrow) CCode*[static_cast<size_t>(capacity)];
        if (!entries)
            return -1;
        if (t.count)
            std::memcpy(entries, t.entries, sizeof(CCode*) * static_cast<size_t>(t.count));
        // The old array goes only after the new one is filled, so a failed growth returns -1 with
        // the table unchanged.
        delete[] t.entries;
        t.entries = entries;
        t.capacity = static_cast<int32_t>(capacity);
    }
    CCode* code = nullptr;
    if ((g_CodeChunk.seen || g_bCompiledCode) && index != 0xFFFFFFFFu)
        code = new CCode(static_cast<int32_t>(index), kindFlag);
    // A null entry takes a position like a real one, so callers of Code_GetByIndex must expect
    // null for a valid position too.
    t.entries[t.count] = code;
    return t.count++;
}

CCode* Code_GetByIndex(int32_t position)
{
    if (position < 0 || position >= g_CodeTable.count)
        return nullptr;
    return g_CodeTable.entries[position];
}

int32_t Code_Count()
{
    return g_CodeTable.count;
}

void Code_FreeTable()
{
    CodeTable& t = g_CodeTable;
    for (int32_t i = 0; i < t.count; ++i)
        delete t.entries[i];
    delete[] t.entries;
    // Back to zero capacity, so the next Code_Add sizes the table from the code count again.
    t = CodeTable{};
}

// ---------------------------------------------------------------------------
// Execution.

namespace
{
// Byte code runs in the VM with the running function's arguments.
bool ExecuteByteCode(CInstance* self, CInstance* other, CCode* code, RValue& result)
{
    int32_t argc = 0;
    // g_VMArgCount may hold VM_ARGS_IN_RUN instead of a count while byte code is running, so the
    // globals must not be passed on directly.
    RValue* args = Code_RunningArgs(&argc);
    VM_Execute(code, self, other, &result, nullptr, argc, args);
    return true;
}
} // namespace

bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue& result, uint32_t)
{
    // Nothing to run counts as success, and result is left as the caller set it.
    if (!g_bCodeExecutionEnabled || !code)
        return true;
    // The flag tells the Clean Up event whether the code run that is ending
    // raised: an error an earlier block caught is no concern of this one.
    g_ErrorRaised = false;
    ProfileScope profile(PROFILE_CODE, uint32_t(code->m_index));
    switch (code->m_kind)
    {
    case 3: Value_AssignCopy(&result, &code->m_constant); break;
    case 1:
    case 2:
        if (code->m_compiled)
        {
            if (!code->m_compiled->function)
                break;
            // The table stores one generic pointer type, so the pointer must be cast back to its
            // real signature before the call. Scripts started here receive no arguments; events
            // have no result, so result stays untouched.
            if (code->m_start == 1)
                reinterpret_cast<CompiledScriptFn>(code->m_compiled->function)(self, other, &result, 0, nullptr);
            else
                reinterpret_cast<CompiledEventFn>(code->m_compiled->function)(self, other);
        }
        else if (code->m_code && code->m_code->m_size >= 1)
            return ExecuteByteCode(self, other, code, result);
        break;
    default: break;
    }
    return true;
}

bool Code_ExecuteOrRaise(CInstance* self, CInstance* other, CCode* code, RValue& result, uint32_t passFlag)
{
    return Code_Execute(self, other, code, result, passFlag);
}

bool Code_ExecuteOrError(CInstance* self, CInstance* other, CCode* code, RValue& result, uint32_t passFlag)
{
    return Code_Execute(self, other, code, result, passFlag);
}

// ---------------------------------------------------------------------------
// Scratch arena.

namespace
{
// The cursor, remaining and capacity fields describe the block now being filled, which is the main
// one or the newest overflow block.
struct Nursery
{
    Mutex* mutex = nullptr;
    char* cursor = nullptr;
    char* last = nullptr;
    int64_t remaining = 0;
    int64_t capacity = 0;
    char* overflow = nullptr; // chain of blocks, each headed by the link to the next
    int32_t overflowCount = 0;
    char* main = nullptr;
    int64_t mainSize = 0;
    std::vector<RValue*> values; // scratch values to release at the reset
};
Nursery g_Nursery;

Mutex& NurseryMutex()
{
    if (!g_Nursery.mutex)
        g_Nursery.mutex = new Mutex("NurseryMutex");
    return *g_Nursery.mutex;
}
} // namespace

char* Nursery_Alloc(int32_t bytes)
{
    MutexLock lock(NurseryMutex());
    Nursery& n = g_Nursery;
    // Zero and negative sizes take one byte, so that two allocations do not share an address.
    int64_t size = bytes > 0 ? bytes : 1;
    if (size > n.remaining)
    {
        // A new block is half as large again as the current one, or half as large again as the
        // request if that does not fit: after a block of 1000, a request of 600 gets 1500 and one
        // of 2000 gets 3000. Full blocks stay where they are, so earlier pointers remain valid
        // until the reset.
        int64_t capacity = n.capacity * 3 / 2;
        if (capacity < size)
            capacity = size * 3 / 2 > size ? size * 3 / 2 : size;
        // The 8 extra bytes at the front hold the link to the previous overflow block; usable
        // memory starts after them.
        auto* block = new char[static_cast<size_t>(capacity) + 8];
        std::memcpy(block, &n.overflow, sizeof(char*));
        n.overflow = block;
        ++n.overflowCount;
        n.cursor = block + 8;
        n.remaining = capacity;
        n.capacity = capacity;
    }
    char* p = n.cursor;
    n.last = p;
    n.cursor += size;
    n.remaining -= size;
    return p;
}

void Nursery_FreeLast(const char* pointer)
{
    MutexLock lock(NurseryMutex());
    Nursery& n = g_Nursery;
    // Just the latest allocation can be given back. Afterwards there is no latest one, so a second
    // call, or a call for the allocation before it, does nothing and the memory waits for the
    // reset.
    if (!pointer || pointer != n.last)
        return;
    n.remaining += n.cursor - n.last;
    n.cursor = n.last;
    n.last = nullptr;
}

void Nursery_Reset()
{
    MutexLock lock(NurseryMutex());
    Nursery& n = g_Nursery;
    // The values live inside the arena's blocks, so their destructors must run before the blocks
    // are freed.
    for (RValue* value : n.values)
        value->~RValue();
    n.values.clear();
    while (n.overflow)
    {
        char* next;
        std::memcpy(&next, n.overflow, sizeof(char*));
        delete[] n.overflow;
        n.overflow = next;
    }
    n.overflowCount = 0;
    // The main block grows to the last overflow block's capacity: a frame that went from 1000 to
    // an extra 1500 starts the next one with a single block of 1500.
    if (n.capacity != n.mainSize)
    {
        delete[] n.main;
        n.main = new char[static_cast<size_t>(n.capacity)];
        n.mainSize = n.capacity;
    }
    n.cursor = n.main;
    n.remaining = n.mainSize;
    n.last = nullptr;
}

NurseryStats Nursery_GetStats()
{
    MutexLock lock(NurseryMutex());
    return {g_Nursery.capacity, g_Nursery.remaining, g_Nursery.mainSize, g_Nursery.overflowCount};
}

RValue* Scratch_AllocValue()
{
    // Values need their alignment, which plain text allocations do not keep.
    char* raw = Nursery_Alloc(static_cast<int32_t>(sizeof(RValue) + alignof(RValue) - 1));
    // Rounds up to the alignment; the extra bytes requested above leave room for it. With an
    // alignment of 8, address 0x1003 becomes 0x1008.
    auto address = (reinterpret_cast<uintptr_t>(raw) + alignof(RValue) - 1) & ~(uintptr_t{alignof(RValue)} - 1);
    auto* value = new (reinterpret_cast<void*>(address)) RValue();
    MutexLock lock(NurseryMutex());
    // Registered so that Nursery_Reset destroys it; a caller must not destroy the value itself.
    g_Nursery.values.push_back(value);
    return value;
}

// ---------------------------------------------------------------------------
// Value code allocations.

void* Code_MemAlloc(int32_t bytes)
{
    // malloc(0) may return null, so asking for at least one byte makes null mean failure alone.
    return std::malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1);
}

void* Code_MemRealloc(void* pointer, int32_t bytes)
{
    // A size of zero must not reach realloc, which may then free the block. On failure it returns
    // null and the old block is still owned by the caller.
    return std::realloc(pointer, bytes > 0 ? static_cast<size_t>(bytes) : 1);
}

void Code_MemFree(void* pointer)
{
    std::free(pointer);
}
