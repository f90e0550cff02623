#pragma once
#include "Files/Base/RValue.h"
#include "Files/Code/Code.h"
#include "Files/Code/Exception.h"

#include <cstdint>
#include <vector>

// The byte-code virtual machine: preparation of byte code into threaded code
// (one handler per instruction), the run context with its private value stack
// and call frames, the opcode handlers, line tables and the disassembler.
//
// Byte code comes from the data file and is not trusted. Preparation checks
// every instruction's length, operand and branch target and puts a handler
// that reports the fault in place of a bad one; at run time a shadow tag per
// stack word records what each item is, so no handler reads an item as
// something it is not, pops into a call frame or past the stack.

class CInstance;
class CScript;
class KXObjectBase;
struct tagIConsole;

// Operand types of the instruction word.
enum VMType : uint32_t
{
    VMT_DOUBLE = 0,
    VMT_FLOAT = 1,
    VMT_INT = 2,
    VMT_LONG = 3,
    VMT_BOOL = 4,
    VMT_VAR = 5,
    VMT_STRING = 6,
    VMT_DEBUGSTRING = 7,
    VMT_NOTHING = 8,
    VMT_UNDEFINED = 9,
    VMT_ERROR = 15, // the 16-bit immediate of the instruction word
};

constexpr uint32_t VM_FRAME_MAGIC = 0xAABBCCDDu;
constexpr int32_t VM_STACK_BLOCK_SIZE = 32768;
constexpr int32_t VM_STACK_GROWTH = 16384;
constexpr int32_t VM_STACK_MARGIN = 1024;
// A run's stack never grows beyond this: runaway recursion ends in an error.
// (Some 46,000 calls deep of a script with one argument: 96 bytes of frame
// and 16 of argument a call.)
constexpr int32_t VM_STACK_LIMIT = 5 * 1024 * 1024;

struct VMContext;

struct VMOp;
// Every opcode handler and every fused handler: (the instruction's record,
// stack pointer, context) -> new stack pointer.
using VMHandler = uint8_t* (*)(const VMOp* ins, uint8_t* sp, VMContext* ctx);
// A record's step that takes the number an operator just made in a register,
// where that operator would have pushed it as a real value: (the record, stack
// pointer without that value, context, the number) -> new stack pointer.
using VMResultStep = uint8_t* (*)(const VMOp* ins, uint8_t* sp, VMContext* ctx, double v);

// One prepared instruction. A prepared form holds one per instruction, in
// order, with a record before the first and one after the last (the end of
// the code); the next instruction is the next record.
struct VMOp
{
    VMHandler handler;
    const uint32_t* operand; // the word after the instruction word
    uint32_t word;
    int32_t offset; // byte offset of the instruction in its code
    union
    {
        const VMOp* target;                          // branches: the record branched to
        const struct VMNumberExpression* expression; // number expressions: the decoded form
        RefCountedString* text; // string constants: their string, made once (the record holds a reference)
        // the number operators: the next record's step that takes this
        // operator's number result (null where it has none).
        VMResultStep resultStep;
    };
    // What the step that stores nothing (VM_NextLean) calls to run this
    // record: the handler itself when the preparation knows it to be lean (it
    // neither raises, collects, calls out nor grows the stack, and stores the
    // record and stack pointer itself on the paths that may), else
    // VM_StoreAndRun, which stores them in the context first. Unknown
    // handlers are never lean.
    VMHandler run;
    // The low 27 bits of the word after the instruction word (a variable's
    // id where the instruction names one), decoded once at preparation: the
    // fast local and element paths read it in one load. 0 past the code's end.
    int32_t id;
    // Where a member fast path found its member last: an index into the member map of
    // the struct it read or wrote (VM_HintedSlot), only a guess, checked on every use;
    // a compare's record holds its kind's mask here (VM_CompareMaskOf). In the padding.
    mutable uint32_t hint;
};
static_assert(sizeof(VMOp) == 48);

extern const VMHandler OpcodeHandlerTable[32];
// Bytes of the extra operand by type code.
extern const int32_t g_VMOperandSize[16];

// What a frame's end has to do beyond the usual return: bits of its state
// word above the low byte (the caller's localsGiven), set by whatever makes
// the work, so that the usual return tests the one word.
constexpr uint32_t VM_FRAME_WITH = 1u << 8;         // a with-statement was opened in the frame
constexpr uint32_t VM_FRAME_TRY = 1u << 9;          // tryRecord holds the frame's try list
constexpr uint32_t VM_FRAME_CONSTRUCTOR = 1u << 10; // self gets savedPrototype back at the end
constexpr uint32_t VM_FRAME_NO_RECORD = 1u << 11;   // no savedOp: savedPc is the caller's offset
// The call found its arguments 4 bytes off a value's alignment (an int32 item
// under them) and moved them and the frame down by 4: the word between them
// and the caller's items is the frame's, and the return's result ends above it.
constexpr uint32_t VM_FRAME_PADDED = 1u << 12;
// The caller's record after the call is a plain drop of its result: the
// usual return of a value that owns nothing goes on past it, pushing
// nothing. Every other return ignores it, and the drop runs.
constexpr uint32_t VM_FRAME_DROPPED = 1u << 13;

// A script call's record on the VM stack, directly below the callee's
// arguments. It keeps only what cannot be derived: the caller's buffer, line
// table, source text and name are those of its code block, and its arguments
// are those just above its own frame. A call writes the fields that every
// return reads; the rest are written by what needs them, as the state says.
struct VMCallFrame
{
    uint32_t magic;
    // The offset the caller goes on at, with VM_FRAME_NO_RECORD (else the
    // offset after savedOp): read through SavedPc.
    uint32_t savedPc;
    uint32_t savedArgCount;
    uint32_t state; // the caller's localsGiven in the low byte, VM_FRAME_* above it
    // The caller's frame, null for none; the stack's growth moves the frames
    // and sets these anew.
    VMCallFrame* previousFrame;
    // The caller's record of the call, so that the return needs no lookup of
    // its offset; null once the caller's prepared form has been released.
    const VMOp* savedOp;
    // The caller's locals struct, its inline slots and their count, self,
    // other and code, laid out as the context holds them (VMContext::locals
    // to code), so that a call saves them and its return restores them in
    // one copy each, with no look into the struct.
    KXObjectBase* savedLocals;
    RValue* savedSlots;
    uint32_t savedSlotCount;
    uint32_t savedPadding;
    CInstance* savedSelf;
    CInstance* savedOther;
    CCode* savedCode; // null marks the bottom frame of a run
    // With VM_FRAME_TRY: open try statements, newest first; freed when the frame is popped.
    TryRecord* tryRecord;
    KXObjectBase* savedPrototype; // with VM_FRAME_CONSTRUCTOR

    // The offset the caller goes on at (the debugger, a form made anew).
    uint32_t SavedPc() const
    {
        return (state & VM_FRAME_NO_RECORD) || !savedOp ? savedPc : uint32_t(savedOp[1].offset);
    }
    int32_t CallerLocalsGiven() const { return int32_t(state & 0xFF); }
    // The open try statements, newest first.
    TryRecord* Tries() const { return state & VM_FRAME_TRY ? tryRecord : nullptr; }
    // Bytes between the arguments' end and the caller's items.
    int32_t Pad() const { return state & VM_FRAME_PADDED ? 4 : 0; }
    // Whether the end has more to do than the usual return (locals aside).
    bool HasLeaveWork() const { return (state & (VM_FRAME_WITH | VM_FRAME_TRY | VM_FRAME_CONSTRUCTOR)) != 0; }
};
static_assert(sizeof(VMCallFrame) % 16 == 0, "frames keep the stack 16-byte aligned");

// An open with-statement: where its state lies on the stack (distances from
// the top end) and in which call it was opened.
struct VMWithRecord
{
    int32_t top;   // the state's current top (the next word popenv reads)
    int32_t base;  // just above the state
    int32_t frame; // distance of the frame that opened it
    bool listForm;
};

struct VMContext
{
    VMContext* next = nullptr;
    VMContext* previous = nullptr;
    uint8_t* stack = nullptr; // start (lowest address) of the stack region
    uint8_t* stackLow = nullptr; // stack + VM_STACK_MARGIN: an instruction starts above it
    int32_t stackSize = 0;
    int32_t localsGiven = 0;
    KXObjectBase* locals = nullptr;
    // The inline slots of the locals struct and their count, set with it, so
    // that fast reads and stores take a slot in one step (inline slots never
    // move while the struct is a frame's; it grows in its member map).
    RValue* localSlots = nullptr;
    uint32_t localCount = 0;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    CCode* code = nullptr;
    RValue* args = nullptr;
    int32_t argCount = 0;
    VMCallFrame* frame = nullptr;
    // The record of the instruction running (or run last): the loop goes on
    // with the one after it, so a jump sets it to the record before its target.
    const VMOp* op = nullptr;
    // Where a caught exception resumes the run: set when the catch is found,
    // taken up by the loop once the throwing instruction has ended (errors
    // until then still name the throwing instruction).
    const VMOp* resume = nullptr;
    int32_t callDepth = 0;
    // Fast handlers run the next instruction themselves while the native
    // stack is above this address (the loop sets it): where the compiler
    // turns those calls into jumps the stack stays put and the bound is never
    // met; elsewhere it bounds how deep a chain of handlers gets. The highest
    // address makes every handler hand back to the loop at once.
    uintptr_t chainFloor = 0;

    // Stack bookkeeping of this build.
    uint8_t* tags = nullptr; // one tag per 4-byte stack word
    // tags - stack / 4 as a number: a word's tag is at tagBias + its address / 4.
    uintptr_t tagBias = 0;
    void* block = nullptr;   // the allocation holding stack and tags
    bool poolBlock = false;  // the block came from the pool
    bool aborted = false;    // a fatal error returned: the run stops
    bool finished = false;   // the bottom frame's code ended
    bool unwound = false;    // a throw popped frames: sp follows them, not the handler's result
    uint8_t* sp = nullptr;   // the stack pointer as the current instruction began
    uint8_t* bottomSp = nullptr;
    std::vector<VMWithRecord> withs;

    uint8_t* StackTop() const { return stack + stackSize; }
    // The running code's buffer, name, line table and source text: taken from
    // its code block when asked for (errors, the debugger), not copied on
    // every call and return.
    VMBuffer* Buffer() const { return code ? code->m_code : nullptr; }
    const char* Name() const { return code && code->m_name ? code->m_name : ""; }
    VMBuffer* Lines() const { return code ? code->m_lines : nullptr; }
    const char* Source() const { return code ? code->m_source2 : ""; }
    // The byte offset of the instruction running (errors, line tables, the debugger).
    int32_t InstructionOffset() const { return op ? op->offset : 0; }
    // The offset the run goes on at.
    int32_t Pc() const { return op ? op[1].offset : 0; }
    // The prepared form of the running code's buffer (the run holds it while
    // the code runs): read from the buffer when asked for (errors, jumps to
    // a computed offset, the debugger), not copied on every call and return.
    const struct VMPreparedForm* Form() const
    {
        return static_cast<const struct VMPreparedForm*>(code->m_code->m_form);
    }
};

// Globals of the VM.
extern VMContext* g_VMCurrentContext;
extern bool g_VMTraceCalls;       // "-trace": script entries to the debug console
extern bool g_VMBadRefsIgnore;    // debug event "VMBadRefsIgnore"
extern bool g_VMInstructionTrace; // disassemble each block before it runs
// Preparation installs only the general handlers (tests compare the
// type-specialised forms with them); read when a block is prepared.
extern bool g_VMGeneralFormsOnly;

// Makes every live run hand back to its loop at its next instruction (the
// debugger has switched its per-instruction check on).
void VM_BreakChains();
// Hands each of the running function's stack items, from the top down, to
// each as the debugger shows them: a variable as it is, a string as a string
// value, a 4-byte item as an int32 and an 8-byte one as a number. The values
// are views of the stack, valid during the call only.
void VM_ForEachStackValue(VMContext* c, void (*each)(const RValue* value, void* user), void* user);

// Runs a code block holding byte code to completion. result (may be null)
// receives the value left on the stack; locals (may be null) is the struct to
// run in; the argument values are used in place and written back.
void VM_Execute(CCode* code, CInstance* self, CInstance* other, RValue* result, KXObjectBase* locals,
                int32_t argc, RValue* args);

// Pushes a frame for a script call with the arguments at sp and switches the
// context to the callee; returns the new stack pointer.
uint8_t* VM_CallScript(CScript* script, int32_t argc, uint8_t* sp, VMContext* ctx, KXObjectBase* locals);
// Pops the current frame; returns the stack pointer just above the callee's arguments.
uint8_t* VM_PopFrame(uint8_t* sp, VMContext* ctx);
// The call of the script with that index, going straight on at the callee's
// first instruction as VM_Continue does (the script-call handlers end in it).
uint8_t* VM_CallScriptIndex(int32_t index, int32_t argc, uint8_t* sp, VMContext* ctx);
// The call of a method's script with the arguments at args (argc value
// items, checked by the caller) and self as the callee's self, going straight on at its first instruction as VM_Continue does.
uint8_t* VM_CallMethodScript(CScript* script, int32_t argc, uint8_t* args, VMContext* ctx, CInstance* self);
// ret.v: with a value item at sp at call depth above 0, pops the frame,
// pushes the value as the call's result and goes straight on with the
// caller's next instruction as VM_Continue does; anything else is the
// general ret's.
uint8_t* VM_ReturnValue(uint8_t* sp, VMContext* ctx);
// Makes sure that bytes (plus the margin) fit below sp; the stack may move.
uint8_t* VM_GrowStackForCall(uint8_t* sp, VMContext* ctx, int32_t bytes);
// A plain object of that many slots named "Locals".
KXObjectBase* VM_CreateLocals(int32_t slotCount);
void VM_CopyRef(RValue* destination, const RValue* source);
// Makes a byte offset of the running code the exception machinery's resume
// point; false, changing nothing, when no instruction starts there.
bool VM_SetPc(VMContext* ctx, int32_t offset);
// The VM's side of script exceptions (installed by VM_Init): runs, frames and
// their try lists. Try records count their stack offsets from the stack's top
// end, which stays in place when the stack grows.
const VMExceptionHooks* VM_GetExceptionHooks();

// The with-statement of compiled game code.
struct WithIterator
{
    CInstance* self;
    CInstance* other;
    CInstance** list;   // slot 0 null, then the instances in list order but the last
    CInstance** cursor; // the slot of the instance visited last
};
// -1 or 0: nothing to visit; otherwise the count, with self and other set for the first visit.
int32_t With_Begin(WithIterator* it, CInstance** self, CInstance** other, const RValue* target);
bool With_Next(WithIterator* it, CInstance** self);
void With_End(WithIterator* it, CInstance** self, CInstance** other);

// Calls visit for every object that a running script holds only in its VM
// state: values on the stacks of the live runs, and the self and other of
// every frame. The collector takes them as roots.
void VM_ForEachStackObject(void (*visit)(KXObjectBase* object, void* data), void* data);

// Where the arguments a built-in was given lie on the VM stack: a native
// callee over an int32 item gets an aligned copy of them.
uint8_t* VM_StackPlaceOfArgs(RValue* args);

// Locals structs of running frames held in the VM's locals arena (tests).
int32_t VM_LocalsArenaRegions();
// Locals structs the arena keeps made for the depths, in use or not (tests).
int32_t VM_LocalsArenaEntries();

// Pool statistics (tests).
int32_t VM_StackPoolUsed();
int32_t VM_StackPoolFree();

// ---------------------------------------------------------------------------
// Preparation (threaded code).

void VMBuffer_Prepare(VMBuffer* buffer);
void VMBuffer_ReleasePrepared(VMBuffer* buffer);
// A debugger attached: every prepared form in use runs one instruction per
// handler from now on, so each instruction passes the debugger's check.
void VMBuffer_PrepareAllForDebugger();
// The prepared records [first, last) are about to go: frames of live runs
// that saved one of them as their caller's go back to the caller's offset.
void VM_ForgetSavedRecords(const VMOp* first, const VMOp* last);
// Prepared forms in the process-wide cache (tests).
int32_t VMBuffer_CachedFormCount();
// Compares that ordered two distinct structs, arrays or pointers, which go
// by where they lie and so follow the allocator (tests: a comparison of two
// runs of a program leaves out the programs whose runs made one).
uint32_t VM_AddressOrderCount();

// ---------------------------------------------------------------------------
// Line tables and the disassembler.

struct VMLineEntry
{
    uint32_t offset;
    uint32_t position;
};
const VMLineEntry* Debug_FindLineEntry(const VMBuffer* lines, int32_t offset);
// -1 when entry is null or not covered; *file (if given) receives a new copy
// (delete[]) of the file name when known, else null.
int32_t Debug_GetLineNumber(const VMLineEntry* entry, const char* source, char** file);
const char* Debug_GetSourceLine(const VMLineEntry* entry, const char* source);
void Debug_FreeLineMaps();

const char* VM_OpcodeName(uint32_t opcodeByte, uint32_t low16);
const char* VM_TypeSuffix(uint32_t type);
int32_t VM_GetTypeSize(uint32_t type);
// Disassembles the instruction at offset; returns the next offset.
int32_t VM_Disassemble(const char* name, const uint32_t* words, int32_t offset, tagIConsole* console);
void VM_TraceInstruction(const char* name, const VMBuffer* buffer, tagIConsole* console);
