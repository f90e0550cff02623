#pragma once
#include "Files/Base/RValue.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

// Script exceptions: throw, try, catch and finally.
//
// A script exception is a value. It travels one of two ways:
// - inside the byte-code machine, by unwinding VM call frames to the nearest
//   try record (the pending value and the unwinding flag below; the VM loop
//   resumes at the handler, inner runs end and native code between them sees
//   status 2 or the unwinding flag and returns);
// - through native code, as a C++ KXTSLException: an engine error raised by
//   Error_Raise once the game is bound, or any thrown value when the nearest
//   handler is a try statement of compiled code (ScriptTry below).
// C++ exceptions stay inside the engine: code called back by a C library
// catches them (ExceptionCarrier) and throws them on after the library returns.

class CInstance;
class KXObjectBase;
struct VMContext; // the VM's run record

// ---------------------------------------------------------------------------
// The native exception: one script value, normally the exception struct of
// class "KXTSLException". An engine error carries its report and makes the
// struct when something first asks for the value, so that native catch sites
// that only read the message allocate nothing. The value is kept alive for
// the collector while any copy of the exception exists.

class KXTSLException : public std::exception
{
  public:
    struct Report
    {
        std::string message;
        std::string longMessage;
        std::string script;
        int32_t line = -1;
        std::vector<std::string> stack; // innermost first
    };

    // A thrown value; message: its text for what() (may be empty).
    KXTSLException(const RValue& value, std::string message);
    // An engine error.
    explicit KXTSLException(Report report);

    const RValue& Value() const;
    // The report of an engine error raised natively, else null.
    const Report* GetReport() const;
    const char* what() const noexcept override;

  private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The class name that marks an engine error carried as a script value.
constexpr const char* EXCEPTION_CLASS_NAME = "KXTSLException";
constexpr const char* EXCEPTION_PROTOTYPE_CLASS_NAME = "[[KXTSLException]]";

// True for a struct of class "KXTSLException".
bool Exception_IsEngineError(const RValue* value);

// Makes out the exception struct: members "message", "longMessage",
// "script", "line" (a number) and "stacktrace" (an array of the texts, in
// order), with the "[[KXTSLException]]" prototype.
void Exception_Create(RValue* out, CInstance* self, CInstance* other, const char* message, const char* longMessage,
                      const char* scriptName, int32_t line, const char* const* stackTexts, int32_t stackCount);

// ---------------------------------------------------------------------------
// The script call stack: compiled functions push a frame on entry and pop it
// on exit, the VM pushes one for each built-in it calls. The error report
// reads it innermost first.

struct StackTraceFrame
{
    StackTraceFrame* previous;
    const char* name;
    int32_t line; // -1 unknown
};
extern StackTraceFrame* g_pStackTrace;

// Pushes a frame for the scope's lifetime (also when an exception leaves it).
class StackTraceScope
{
  public:
    StackTraceScope(const char* name, int32_t line) : m_frame{g_pStackTrace, name, line} { g_pStackTrace = &m_frame; }
    ~StackTraceScope() { g_pStackTrace = m_frame.previous; }
    StackTraceScope(const StackTraceScope&) = delete;
    StackTraceScope& operator=(const StackTraceScope&) = delete;
    void SetLine(int32_t line) { m_frame.line = line; }

  private:
    StackTraceFrame m_frame;
};

// ---------------------------------------------------------------------------
// Try records: one per open try statement of byte code, in a list per VM call
// frame (newest first). Offsets are from the base the VM's stackBase hook
// gives (negative when it is the stack's top end).

struct TryRecord
{
    TryRecord* next;
    CInstance* self;
    CInstance* other;
    int32_t stack;         // VM stack offset where the try began (before its two arguments)
    int32_t catchOffset;   // byte offset of the catch code, -1 none
    int32_t finallyOffset; // byte offset of the finally code, -1 none
    int32_t argc;          // global argument count at the try
    int32_t args;          // global argument pointer at the try, as an offset
    int32_t owner;         // collector owner-stack depth at the try, less the built-in call's own entry
};
static_assert(sizeof(TryRecord) == 48);
// Frees a frame's try records (the VM, when it pops the frame).
void TryRecord_FreeList(TryRecord* record);

// What the exception machinery and the error report need of the byte-code
// machine. The VM installs its hooks at start-up; without them there are no
// VM runs. A context pointer is only ever handed back to the hooks.
struct VMErrorInfo
{
    bool running = false; // a VM run is current
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    const char* codeName = nullptr;   // the running code block's name
    bool hasLines = false;            // its line table found the instruction
    int32_t line = -1;                // source line of the instruction being executed
    const char* sourceFile = nullptr; // the line entry's source file name
    const char* sourceLine = nullptr; // that line's text
};

struct VMExceptionHooks
{
    // The innermost run (null when none) and the run each one interrupted.
    VMContext* (*current)();
    VMContext* (*previous)(VMContext* context);
    // Head of the current frame's try list; null when the run has no current
    // frame. A frame without the VM's magic is a fatal trap inside the hook.
    TryRecord** (*currentTryList)(VMContext* context);
    // Pops the current frame (the caller's state back, the callee's locals
    // and arguments released) when the run has frames beyond its first;
    // false at the bottom frame.
    bool (*popFrame)(VMContext* context);
    // Continues the run at a byte offset (pc and prepared-instruction index).
    void (*jump)(VMContext* context, int32_t offset);
    // The base that try records' stack and argument offsets count from. It
    // stays put while the run's stack grows and moves (the VM's top end).
    uint8_t* (*stackBase)(VMContext* context);
    // Any frame of the run, from the current one back, whose newest try
    // record has a catch or finally target (a record with neither ends the
    // search in that run).
    bool (*hasTryTarget)(VMContext* context);
    // Sets the run's self and other (leaving a try block).
    void (*setSelfOther)(VMContext* context, CInstance* self, CInstance* other);
    // Fills the error report's view of the current run.
    void (*describe)(VMErrorInfo* out);
    // Ends the run's code at once (pc = code size, call depth 0): a VM error
    // while errors are silenced.
    void (*stop)(VMContext* context);
};
void Exception_SetVMHooks(const VMExceptionHooks* hooks); // null: no VM
const VMExceptionHooks* Exception_GetVMHooks();

// ---------------------------------------------------------------------------
// Pending-exception state (main thread). The unwinding flag is the object
// runtime's g_JSThrowInProgress: calls and conversions report status 2 while
// it is set.

struct ExceptionResume
{
    VMContext* catching = nullptr; // the run whose frame holds the chosen handler
    uint8_t* stack = nullptr;      // stack position to resume at
    RValue* args = nullptr;        // g_VMArgs there
    int32_t argc = 0;              // g_VMArgCount there
    int32_t ownerDepth = 0;        // collector owner-stack depth there
};

bool Exception_IsPending();
const RValue& Exception_GetPending();
const ExceptionResume& Exception_GetResume();
// Clears the pending flag, the unwinding flag and the catching run (a catch
// began; also a new game).
void Exception_ClearPending();

// For the VM loop after each instruction, and after a KXTSLException it
// caught: true when this run should leave its loop (another run catches).
bool Exception_LeavesRun(VMContext* context);
// When this run catches: cuts the stack back to the resume position, pushes
// a copy of the pending value below it, clears the unwinding flag, restores
// g_VMArgs and g_VMArgCount (and the owner-stack depth when asked) and
// returns the new stack pointer. Null when this run does not catch.
uint8_t* Exception_ResumeHere(VMContext* context, bool restoreOwnerDepth);
// The VM's catch of a native exception thrown inside its run: with a try
// handler on some run it becomes a script throw (JS_RethrowValue) and the
// result says whether this run resumes (true; then Exception_ResumeHere) or
// ends (false). With no handler the exception is thrown on.
bool Exception_CatchInRun(VMContext* context, const KXTSLException& exception);

// ---------------------------------------------------------------------------
// Throwing.

// Throws the pending value to the nearest handler: a try record of a VM run
// (unwinding), else a try statement of compiled code (a native
// KXTSLException), else an engine error value goes on natively, and any other
// value is reported as "Unable to find a handler for exception %s\n".
void JS_ThrowPending();
// Makes the value pending and throws it.
void JS_RethrowValue(const RValue* value);
// Throws a new "ReferenceError" object with the message.
void JS_ThrowReferenceError(const char* message);
// Raises an engine error with the message (never used as a format).
void JS_ThrowError(const char* message);
// Makes an error object: class "Error", the prototype given (the object
// prototype when null), members "message" (argument 0 as text, or empty),
// "name" (the kind) and "callstack".
void JS_CreateErrorObject(const char* kindName, KXObjectBase* prototype, RValue& result, CInstance* self,
                          CInstance* other, int argc, RValue* args);
// Whether some handler is nearer than the native code: a VM run's try record
// with a catch or finally target, inside the innermost compiled try.
bool VM_HasTryHandler();

// ---------------------------------------------------------------------------
// Try statements of compiled code. The scope marks where a compiled try
// begins, so a throw in code it calls (directly or through VM runs started
// inside it) is carried to it natively.

class ScriptTryScope
{
  public:
    ScriptTryScope();
    ~ScriptTryScope();
    ScriptTryScope(const ScriptTryScope&) = delete;
    ScriptTryScope& operator=(const ScriptTryScope&) = delete;
    // Leaves the try block before the catch code runs (idempotent).
    void End();

    ScriptTryScope* m_outer;
    VMContext* m_context; // the run that was current at the try
    bool m_open;
};
// The innermost open compiled try, or null.
ScriptTryScope* Exception_InnermostTryScope();

// try { body } catch (e) { handler(e) } finally { finally }, for compiled
// code. The handler receives the thrown value; without a handler (nullptr)
// the exception goes on after the finally code. An exception from the
// handler also runs the finally code first.
template <typename Body, typename Handler, typename Finally>
void Script_TryCatchFinally(Body&& body, Handler&& handler, Finally&& finally)
{
    std::exception_ptr escaping;
    try
    {
        ScriptTryScope scope;
        try
        {
            body();
        }
        catch (const KXTSLException& e)
        {
            scope.End();
            if constexpr (std::is_same_v<std::decay_t<Handler>, std::nullptr_t>)
                throw;
            else
            {
                RValue value = e.Value();
                Exception_ClearPending();
                handler(value);
            }
        }
    }
    catch (...)
    {
        escaping = std::current_exception();
    }
    finally();
    if (escaping) std::rethrow_exception(escaping);
}

template <typename Body, typename Handler>
void Script_TryCatch(Body&& body, Handler&& handler)
{
    Script_TryCatchFinally(body, handler, [] {});
}

// ---------------------------------------------------------------------------
// Carrying a script exception across a C library's callback: Run catches it
// inside the callback; after the library returns, Rethrow throws it on.

class ExceptionCarrier
{
  public:
    template <typename Fn>
    bool Run(Fn&& fn) noexcept
    {
        if (m_caught) return false; // the callback is not run again after a throw
        try
        {
            fn();
            return true;
        }
        catch (...)
        {
            m_caught = std::current_exception();
            return false;
        }
    }
    bool Caught() const { return m_caught != nullptr; }
    void Rethrow()
    {
        if (m_caught)
        {
            std::exception_ptr e = m_caught;
            m_caught = nullptr;
            std::rethrow_exception(e);
        }
    }

  private:
    std::exception_ptr m_caught;
};

// ---------------------------------------------------------------------------
// The unhandled-exception handler (exception_unhandled_handler).

const RValue& Exception_GetUnhandledHandler();
// Stores the handler (undefined clears it); the previous one goes to previous.
void Exception_SetUnhandledHandler(const RValue* handler, RValue* previous);

// Turns a function index into a method value with nothing bound: a built-in
// index, or 100000 + an existing script's index. False for any other index.
bool Method_CreateFromIndex(RValue* out, int32_t index);
// The script's static struct (made on first use, kept by the script's code
// block or the root container).
class CScript;
KXObjectBase* Script_GetStatics(CScript* script);

// The internal built-ins of the try statement and exception_unhandled_handler.
void F_TryHook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TryUnhook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Throw(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FinishCatch(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FinishFinally(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Drops the pending state and the handler without touching their objects
// (a new game, after the collector's objects are gone; tests).
void Exception_Reset();
