/*
 * Carries a script exception from the place that raises it to the place that handles it. A value
 * is first made pending; JS_ThrowPending then walks the VM runs for a try record and, on finding
 * one, redirects that run and fills g_Resume, from which Exception_ResumeHere restores the run's
 * stack and arguments. With no record in reach, the value leaves as a native KXTSLException when a
 * compiled try is open or it is an engine error, and is otherwise reported as text through
 * Error_Raise. The pending value, the resume data, the scope list and the hooks are shared by the
 * whole file, so throwing, resuming and clearing must follow that order.
 */
#include "Files/Code/Exception.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RootHold.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Code/VM.h"
#include "Files/Script/Script.h"

#include <cstring>

StackTraceFrame* g_pStackTrace = nullptr;

namespace
{
// Null until Exception_SetVMHooks installs a table; until then no VM handler is looked for and a
// throw goes straight to the native route.
const VMExceptionHooks* g_Hooks = nullptr;
// Head of the open compiled try scopes, innermost first, linked through m_outer.
ScriptTryScope* g_pTryScopes = nullptr;

// Pending exception.
bool g_Pending = false;
RValue* g_pPendingValue = nullptr; // never destroyed: read during exit
// Filled by JS_ThrowPending when it finds a handler. Its fields count only while
// g_JSThrowInProgress is set, which is why readers test that flag together with catching.
ExceptionResume g_Resume;
RValue* g_pUnhandledHandler = nullptr;

constexpr const char* kPrototypeMember = "@@KXTSLExceptionPrototype@@";

// Replaces a held value.
void SetHeld(RValue*& place, const RValue* value)
{
    // The old value's hold must be released while the place still contains it; after the copy it
    // could no longer be named. The new value is held last, once it is in place.
    if (!place) place = new RValue();
    Root_ReleaseValue(*place);
    Value_AssignCopy(place, value);
    Root_HoldValue(*place);
}

// Empties the place but keeps its allocation, so a reference handed out earlier stays valid and
// reads undefined.
void ClearHeld(RValue* place)
{
    if (!place) return;
    Root_ReleaseValue(*place);
    RValue_FreeIfRefCounted(place);
    RValue_SetUndefined(place);
}

RValue& Pending()
{
    if (!g_pPendingValue) g_pPendingValue = new RValue();
    return *g_pPendingValue;
}

// Only stores the value. Control moves when JS_ThrowPending is called next.
void SetPending(const RValue* value)
{
    SetHeld(g_pPendingValue, value);
    g_Pending = true;
}

// The message a native exception carries: an engine error's "message".
std::string MessageOf(const RValue& value)
{
    // Values that are not engine errors give an empty text: after a script throws the number 5,
    // what() returns "".
    if (!Exception_IsEngineError(&value)) return std::string();
    RValue* m = value.pObj->FindMember("message");
    return (m && m->Kind() == VALUE_STRING) ? std::string(RValue_StringOrEmpty(m)) : std::string();
}

// The VM run at which the handler search stops: the run that was current
// when the innermost compiled try began (handlers beyond it are outer).
bool InsideBoundary(VMContext* context)
{
    // Used as the loop condition of both handler searches, where a null context ends the walk too.
    // If run A enters a compiled try that starts run B, a search from B looks at B and stops on
    // reaching A, because A's handlers lie outside that try.
    return context && !(g_pTryScopes && context == g_pTryScopes->m_context);
}

// Returns the prototype shared by the exceptions of one global object, making it on first use.
// Without a global object nothing can be kept, so a call then makes a new one.
KXObjectBase* ExceptionPrototype()
{
    if (g_pGlobal)
    {
        RValue* kept = g_pGlobal->FindMember(kPrototypeMember);
        if (kept && kept->Kind() == VALUE_OBJECT && kept->pObj) return kept->pObj;
    }
    KXObjectBase* prototype = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT_CONSTRUCTED, false);
    prototype->m_class = EXCEPTION_PROTOTYPE_CLASS_NAME;
    prototype->m_flags |= KXFLAG_EXTENSIBLE;
    prototype->m_getOwnProperty = JS_DefaultGetOwnProperty;
    {
        // The prototype is not yet reachable from the global object, and creating the function
        // allocates; the owner scope keeps it through that.
        GCOwnerScope owner(prototype);
        CScriptRef* toString = JS_CreateFunctionObject(JS_StructToString, 0, false);
        prototype->SetMemberObject("toString", toString, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    }
    // Kept on the global object (hidden by its "@@" name) so that it lives
    // and dies with the game's objects.
    if (g_pGlobal) g_pGlobal->SetMemberObject(kPrototypeMember, prototype, 0);
    return prototype;
}

} // namespace

// A script with code uses the static struct of that code. Otherwise the struct is made on the
// first call and registered as a root, so that the one kept in m_statics survives collections
// between calls.
KXObjectBase* Script_GetStatics(CScript* script)
{
    if (script->m_code) return script->m_code->GetStaticStruct();
    if (!script->m_statics)
    {
        script->m_statics = Method_CreateStruct();
        GC_AddToRootContainer(script->m_statics);
    }
    return script->m_statics;
}

// ---------------------------------------------------------------------------
// The native exception.

struct KXTSLException::State
{
    Report report;
    // Tells the two constructors apart: GetReport returns null for an exception built from a
    // value.
    bool isReport = false;
    // True once value may be read: from the start for a thrown value, after the first Value() call
    // for a report.
    bool made = false;
    RValue value;
    // Copies of an exception share one State, so the hold is given up only when the last copy is
    // gone.
    ~State() { Root_ReleaseValue(value); }
};

KXTSLException::KXTSLException(const RValue& value, std::string message) : m_state(std::make_shared<State>())
{
    m_state->report.message = std::move(message);
    m_state->made = true;
    VM_CopyValue(&m_state->value, &value);
    Root_HoldValue(m_state->value);
}

// No script object is created here. The report stays plain text until somebody asks for Value().
KXTSLException::KXTSLException(Report report) : m_state(std::make_shared<State>())
{
    m_state->report = std::move(report);
    m_state->isReport = true;
}

// Turns a report into an exception struct on first request. The result is stored in the shared
// state, so all copies of the exception return the same object.
const RValue& KXTSLException::Value() const
{
    State& s = *m_state;
    if (!s.made)
    {
        // Set before the creation, so if that throws, a later call returns the value as it stands
        // instead of starting again.
        s.made = true;
        // These pointers borrow the strings in the report, which stays unchanged while
        // Exception_Create reads them.
        std::vector<const char*> texts;
        texts.reserve(s.report.stack.size());
        for (const std::string& t : s.report.stack)
            texts.push_back(t.c_str());
        Exception_Create(&s.value, AsInstance(g_pGlobal), AsInstance(g_pGlobal), s.report.message.c_str(),
                         s.report.longMessage.c_str(), s.report.script.c_str(), s.report.line, texts.data(),
                         static_cast<int32_t>(texts.size()));
        Root_HoldValue(s.value);
    }
    return s.value;
}

// The pointer stays valid as long as some copy of the exception exists.
const KXTSLException::Report* KXTSLException::GetReport() const
{
    return m_state->isReport ? &m_state->report : nullptr;
}

const char* KXTSLException::what() const noexcept
{
    return m_state->report.message.c_str();
}

// Recognised by the text of the class name, so the object need not share a pointer with the
// constant. Numbers, strings and null objects are refused before the comparison.
bool Exception_IsEngineError(const RValue* value)
{
    return value->Kind() == VALUE_OBJECT && value->pObj && value->pObj->m_class &&
           std::strcmp(value->pObj->m_class, EXCEPTION_CLASS_NAME) == 0;
}

// Builds the struct that a script's catch receives. Null texts become empty strings, so all five
// members are present whatever the caller knew.
void Exception_Create(RValue* out, CInstance* self, CInstance* other, const char* message, const char* longMessage,
                      const char* scriptName, int32_t line, const char* const* stackTexts, int32_t stackCount)
{
    RValue made;
    JS_ObjectConstructor(made, self, other, 0, nullptr);
    KXObjectBase* object = made.pObj;
    object->m_class = EXCEPTION_CLASS_NAME;
    {
        // Reachable only from here until it is handed out: the owner stack
        // keeps it through the allocations below.
        GCOwnerScope owner(object);
        object->SetPrototype(ExceptionPrototype());
        object->SetMemberString("message", message ? message : "", RVALUE_FLAGS_LITERAL);
        object->SetMemberString("longMessage", longMessage ? longMessage : "", RVALUE_FLAGS_LITERAL);
        object->SetMemberString("script", scriptName ? scriptName : "", RVALUE_FLAGS_LITERAL);
        object->SetMemberReal("line", line, RVALUE_FLAGS_LITERAL);
        // With a stackCount of 3 the loop writes elements 2, 1 and 0; with 0 the member is still
        // set, as an empty array.
        RValue stack;
        RValue_SetArray(&stack, Array_Create());
        // From the last element down: the array is sized once.
        for (int32_t i = stackCount - 1; i >= 0; --i)
        {
            RValue text;
            RValue_SetString(&text, stackTexts[i] ? stackTexts[i] : "");
            Array_SetElement(&stack, &text, nullptr, i);
        }
        object->SetMemberRValue("stacktrace", &stack, RVALUE_FLAGS_LITERAL);
    }
    Value_AssignCopy(out, &made);
}

// ---------------------------------------------------------------------------
// VM hooks and pending state.

void Exception_SetVMHooks(const VMExceptionHooks* hooks)
{
    // The table is kept by pointer, not copied, so it must outlive its use here.
    g_Hooks = hooks;
}

const VMExceptionHooks* Exception_GetVMHooks()
{
    return g_Hooks;
}

bool Exception_IsPending()
{
    return g_Pending;
}

// Refers to the live slot: a later throw or clear changes what it reads, so take a copy to keep
// the value.
const RValue& Exception_GetPending()
{
    return Pending();
}

const ExceptionResume& Exception_GetResume()
{
    return g_Resume;
}

// Ends the throw completely, including the resume target. With g_Pending down, a following
// F_FinishFinally returns without throwing.
void Exception_ClearPending()
{
    g_Pending = false;
    g_JSThrowInProgress = false;
    g_Resume.catching = nullptr;
    ClearHeld(g_pPendingValue);
}

// Tells a run whether it must return to its caller because an outer run catches. If B was started
// by A and the record is in A, this is true for B and false for A, which resumes instead.
bool Exception_LeavesRun(VMContext* context)
{
    return g_JSThrowInProgress && g_Resume.catching != context;
}

// Finishes a catch in the run that owns it: pushes the pending value on the recorded stack and
// restores the script arguments. The stack grows downwards, so if an RValue takes 16 bytes and the
// record's offset is 160, the value lands at 144. Returns the new stack top, or null when this run
// is not the one catching.
uint8_t* Exception_ResumeHere(VMContext* context, bool restoreOwnerDepth)
{
    if (!g_JSThrowInProgress || g_Resume.catching != context) return nullptr;
    // Made aside and moved in as bytes: over an int32 item the slot lies 4
    // bytes off a value's alignment.
    uint8_t* slot = g_Resume.stack - sizeof(RValue);
    // A raw buffer has no destructor, so the reference taken by VM_CopyValue passes to the stack
    // slot with the bytes and is not released here.
    alignas(16) unsigned char copy[sizeof(RValue)];
    VM_CopyValue(reinterpret_cast<RValue*>(copy), &Pending());
    std::memcpy(slot, copy, sizeof(RValue));
    // Only the unwinding is over. g_Pending stays set, because a finally block still needs the
    // value to throw it on in F_FinishFinally.
    g_JSThrowInProgress = false;
    g_VMArgs = g_Resume.args;
    g_VMArgCount = g_Resume.argc;
    if (restoreOwnerDepth)
    {
        // Popping zero entries just returns the current depth. At depth 7 with a recorded depth of
        // 5, two owners left behind by the abandoned calls are popped.
        int32_t depth = GC_PopOwner(0);
        if (depth > g_Resume.ownerDepth) GC_PopOwner(depth - g_Resume.ownerDepth);
    }
    return slot;
}

// Converts a native exception into a VM throw. With no handler in reach it is thrown on as it is,
// so a report keeps its context. A false result means that an outer run catches and this one has
// to end.
bool Exception_CatchInRun(VMContext* context, const KXTSLException& exception)
{
    if (!VM_HasTryHandler()) throw KXTSLException(exception);
    JS_RethrowValue(&exception.Value());
    return g_JSThrowInProgress && g_Resume.catching == context;
}

// Makes the same walk as JS_ThrowPending but pops no frames and changes no state, so it can be
// asked before deciding how to throw.
bool VM_HasTryHandler()
{
    if (!g_Hooks) return false;
    for (VMContext* c = g_Hooks->current(); InsideBoundary(c); c = g_Hooks->previous(c))
        if (g_Hooks->hasTryTarget(c)) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Throwing.

void JS_ThrowPending()
{
    // Returns normally when a VM handler was found: nothing has been unwound natively, and the
    // callers must leave until the catching run resumes. The handler search comes first because
    // only it can use the pending value in place.
    if (g_Hooks)
    {
        for (VMContext* c = g_Hooks->current(); InsideBoundary(c); c = g_Hooks->previous(c))
        {
            // Frames without a try record are left: their functions end here.
            for (;;)
            {
                // Each pass looks at the current frame of the run. It stops at a frame with a try
                // record, or when the run has no list or no further frame to pop.
                TryRecord** list = g_Hooks->currentTryList(c);
                if (!list || *list || !g_Hooks->popFrame(c)) break;
            }
            g_JSThrowInProgress = true;
            // Fetched again because popFrame has changed which frame is current.
            TryRecord** list = g_Hooks->currentTryList(c);
            TryRecord* record = list ? *list : nullptr;
            if (!record) continue;
            // A catch takes precedence over a finally: offsets 100 and 240 give 100, while -1 and
            // 240 give 240. With both at -1 the record handles nothing and the search goes on in
            // the previous run.
            int32_t target = record->catchOffset != -1 ? record->catchOffset : record->finallyOffset;
            if (target == -1) continue;
            g_Hooks->jump(c, target);
            uint8_t* base = g_Hooks->stackBase(c);
            g_Resume.catching = c;
            // The record stores offsets from the stack base; they become pointers here for
            // Exception_ResumeHere.
            g_Resume.stack = base + record->stack;
            g_Resume.args = reinterpret_cast<RValue*>(base + record->args);
            g_Resume.argc = record->argc;
            g_Resume.ownerDepth = record->owner;
            return;
        }
        // No run catches, so the flag must come down; left set, it would make Exception_LeavesRun
        // report a throw still in progress.
        g_JSThrowInProgress = false;
    }

    // No VM handler: the value goes on natively to a compiled try, or to the
    // engine's report.
    RValue value = Pending();
    // Works on the copy taken above, since clearing the pending state empties the original. Engine
    // errors go natively even with no compiled try open, so the whole object reaches whoever
    // reports it.
    if (g_pTryScopes || Exception_IsEngineError(&value))
    {
        std::string message = MessageOf(value);
        Exception_ClearPending(); // the native exception carries it now
        throw KXTSLException(value, std::move(message));
    }

    // A value without a text form is still reported: dropping it would end
    // the script's event without a word.
    RValue text;
    const char* shown = "<no text>";
    if (JS_ToString(&text, &value) == JS_STATUS_DONE && text.Kind() == VALUE_STRING)
        shown = RValue_StringOrEmpty(&text);
    // A string of its own, so the message no longer depends on the converted value while the call
    // stack is looked up and converted.
    std::string shownCopy = shown;
    RValue* callstack = (value.Kind() == VALUE_OBJECT && value.pObj) ? value.pObj->FindMember("callstack") : nullptr;
    // Error objects from JS_CreateErrorObject have an empty callstack member, so they take this
    // branch and show an empty second line.
    if (callstack && callstack->Kind() != VALUE_UNSET)
    {
        RValue stackText;
        const char* stackShown = "";
        if (JS_ToString(&stackText, callstack) == JS_STATUS_DONE && stackText.Kind() == VALUE_STRING)
            stackShown = RValue_StringOrEmpty(&stackText);
        std::string stackCopy = stackShown;
        Error_Raise("Unable to find a handler for exception %s\n%s\n", shownCopy.c_str(), stackCopy.c_str());
    }
    else
        Error_Raise("Unable to find a handler for exception %s\n", shownCopy.c_str());
}

// Starts a new search from the current run, as a first throw would.
void JS_RethrowValue(const RValue* value)
{
    RValue copy = *value; // the value may be the pending one itself
    SetPending(&copy);
    JS_ThrowPending();
}

void JS_ThrowReferenceError(const char* message)
{
    RValue error;
    RValue text;
    RValue_SetString(&text, message ? message : "");
    // Given the object prototype so that the error has a text form and an
    // uncaught one is reported.
    JS_CreateErrorObject("ReferenceError", JS_CreateObjectPrototype(), error, nullptr, nullptr, 1, &text);
    SetPending(&error);
    JS_ThrowPending();
}

// Goes through Error_Raise, so it makes no "Error" object as JS_ThrowReferenceError does. The "%s"
// keeps percent signs in the message from being read as a format.
void JS_ThrowError(const char* message)
{
    Error_Raise("%s", message ? message : "");
}

// Only args[0] is used, as the message; when it is missing or cannot be converted to a string, the
// message is empty.
void JS_CreateErrorObject(const char* kindName, KXObjectBase* prototype, RValue& result, CInstance* self,
                          CInstance* other, int argc, RValue* args)
{
    RValue made;
    JS_ObjectConstructor(made, self, other, 0, nullptr);
    KXObjectBase* error = made.pObj;
    error->m_class = "Error";
    error->m_flags |= KXFLAG_EXTENSIBLE;
    {
        GCOwnerScope owner(error);
        error->SetPrototype(prototype); // null: none
        const char* message = "";
        RValue text;
        if (argc > 0 && JS_ToString(&text, &args[0]) == JS_STATUS_DONE && text.Kind() == VALUE_STRING)
            message = RValue_StringOrEmpty(&text);
        error->SetMemberString("message", message, 0);
        error->SetMemberString("name", kindName ? kindName : "", 0);
        error->SetMemberString("callstack", "", 0);

        // Slot 0: a struct whose "constructor" is the error object.
        KXObjectBase* holder = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        holder->m_class = "Object";
        holder->m_getOwnProperty = JS_DefaultGetOwnProperty;
        holder->SetPrototype(JS_CreateObjectPrototype());
        {
            GCOwnerScope holderOwner(holder);
            holder->SetMemberObject("constructor", error, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
        }
        // A fresh object may have no variable storage. The new memory is raw, so it is initialised
        // as unset before Value_AssignCopy treats it as an existing value.
        if (!error->m_yyvars)
        {
            error->m_yyvars = static_cast<RValue*>(::operator new(sizeof(RValue)));
            RValue_InitUnset(error->m_yyvars);
            error->m_capacity = 1;
        }
        // Raises a count of 0 to 1 so that slot 0 counts as used, and leaves a larger count alone.
        error->m_nvars = error->m_nvars > 0 ? error->m_nvars : 1;
        RValue slot;
        slot.kind = VALUE_OBJECT;
        slot.pObj = holder;
        Value_AssignCopy(&error->m_yyvars[0], &slot);
    }
    Value_AssignCopy(&result, &made);
}

// ---------------------------------------------------------------------------
// Compiled try statements.

ScriptTryScope::ScriptTryScope()
    : m_outer(g_pTryScopes), m_context(g_Hooks ? g_Hooks->current() : nullptr), m_open(true)
{
    // From here on, handler searches stop at the run recorded in m_context, and a throw that finds
    // nothing before it becomes a native exception for this try.
    g_pTryScopes = this;
}

ScriptTryScope::~ScriptTryScope()
{
    End();
}

void ScriptTryScope::End()
{
    // Lets the destructor follow an explicit End. Without the test, the second call would set the
    // head back to m_outer even if another scope had been opened meanwhile.
    if (!m_open) return;
    m_open = false;
    // Scopes end innermost first: they live on the native stack.
    g_pTryScopes = m_outer;
}

ScriptTryScope* Exception_InnermostTryScope()
{
    return g_pTryScopes;
}

// ---------------------------------------------------------------------------
// The unhandled-exception handler and method values.

const RValue& Exception_GetUnhandledHandler()
{
    // Made on first use; while no handler has been set it reads as undefined.
    if (!g_pUnhandledHandler) g_pUnhandledHandler = new RValue();
    return *g_pUnhandledHandler;
}

// The old handler is copied before it is replaced, and previous is written last, so handler and
// previous may name the same value.
void Exception_SetUnhandledHandler(const RValue* handler, RValue* previous)
{
    RValue old = Exception_GetUnhandledHandler();
    SetHeld(g_pUnhandledHandler, handler);
    if (previous) Value_AssignCopy(previous, &old);
}

// Accepts two ranges: 0 up to the built-in count, and existing scripts from SCRIPT_ID_BASE on. For
// any other index it returns false and leaves out untouched.
bool Method_CreateFromIndex(RValue* out, int32_t index)
{
    CScriptRef* method = nullptr;
    if (index >= 0 && index < g_BuiltinFunctionCount)
    {
        const BuiltinFunctionEntry& entry = g_BuiltinFunctions[index];
        // A negative argument count in the table is passed as 0.
        method = JS_CreateFunctionObject(entry.handler, entry.argumentCount < 0 ? 0 : entry.argumentCount, false);
        method->m_tag = entry.name;
    }
    else if (index >= SCRIPT_ID_BASE && Script_Exists(index))
    {
        // Script_Exists takes the full index but Script_Get the one without the base:
        // SCRIPT_ID_BASE + 7 fetches script 7.
        CScript* script = Script_Get(index - SCRIPT_ID_BASE);
        method = JS_CreateFunctionObject(nullptr, 0, false);
        GCOwnerScope owner(method); // kept while its statics are made
        method->m_callBuiltin = nullptr;
        if (script->m_compiled)
            method->m_callCompiled = reinterpret_cast<CScriptRef::CompiledFn>(script->m_compiled->function);
        else
            method->m_callScript = script;
        method->m_tag = script->m_name;
        method->m_pStaticObject = Script_GetStatics(script);
        // The statics are stored straight into the field, so the collector has to be told of the
        // new reference separately.
        GC_WriteBarrier(method, method->m_pStaticObject);
        if (script->m_index & SCRIPT_CONSTRUCTOR_BIT) method->m_flags |= KXFLAG_CONSTRUCTOR;
    }
    else
        return false;
    RValue made;
    made.kind = VALUE_OBJECT;
    made.pObj = method;
    Value_AssignCopy(out, &made);
    return true;
}

// ---------------------------------------------------------------------------
// The internal built-ins of the try statement.

BUILTIN(F_TryHook)
{
    // Runs at the start of a try statement with the catch and finally offsets as arguments.
    // Without a running VM or a try list there is nothing to register.
    if (!g_Hooks) return;
    VMContext* context = g_Hooks->current();
    if (!context) return;
    TryRecord** list = g_Hooks->currentTryList(context);
    if (!list) return;
    uint8_t* base = g_Hooks->stackBase(context);
    // Saves what the frame looks like now, so that a throw from deeper calls can return to it.
    // Linked in at the head, the newest record is the innermost try.
    auto* record = new TryRecord();
    record->next = *list;
    record->self = self;
    record->other = other;
    // The stack as it was before the two target arguments.
    record->stack = static_cast<int32_t>(VM_StackPlaceOfArgs(args) - base) + 2 * int32_t(sizeof(RValue));
    // An argument not given becomes -1, which JS_ThrowPending reads as no such block.
    record->catchOffset = argc > 0 ? Arg_GetInt32(args, 0) : -1;
    record->finallyOffset = argc > 1 ? Arg_GetInt32(args, 1) : -1;
    record->argc = g_VMArgCount;
    record->args = static_cast<int32_t>(reinterpret_cast<uint8_t*>(g_VMArgs) - base);
    // Exception_ResumeHere pops owners down to this depth, so a depth of 6 here is recorded as 5
    // and the newest entry goes as well.
    record->owner = GC_PopOwner(0) - 1;
    *list = record;
}

// Removes the innermost record and gives the frame back the self and other that F_TryHook saved.
// They are read before the record is deleted.
BUILTIN(F_TryUnhook)
{
    if (!g_Hooks) return;
    VMContext* context = g_Hooks->current();
    if (!context) return;
    TryRecord** list = g_Hooks->currentTryList(context);
    if (!list || !*list) return;
    TryRecord* record = *list;
    g_Hooks->setSelfOther(context, record->self, record->other);
    *list = record->next;
    delete record;
}

// Discards a whole list without restoring self or other. The link is read before its record is
// deleted, and null is an empty list.
void TryRecord_FreeList(TryRecord* record)
{
    while (record)
    {
        TryRecord* next = record->next;
        delete record;
        record = next;
    }
}

BUILTIN(F_Throw)
{
    RValue undefined;
    // A throw without an argument throws undefined.
    SetPending(argc > 0 ? &args[0] : &undefined);
    JS_ThrowPending();
}

// Marks the exception as handled, so a finally block that runs afterwards does not throw it again.
BUILTIN(F_FinishCatch)
{
    Exception_ClearPending();
}

BUILTIN(F_FinishFinally)
{
    // Nothing pending means the finally block was entered normally or after a finished catch, and
    // the script just continues. Otherwise the value is thrown on to the next handler.
    if (!g_Pending) return;
    Value_AssignCopy(&result, &Pending());
    JS_ThrowPending();
}

// Numbers are taken as function or script indices and turned into methods, undefined removes the
// handler, and other values should be method objects. The result is the handler set before.
BUILTIN(F_ExceptionUnhandledHandler)
{
    RValue undefined;
    const RValue* given = argc > 0 ? &args[0] : &undefined;
    RValue method;
    switch (given->Kind())
    {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    {
        int32_t index = Arg_GetInt32(given, 0);
        if (!Method_CreateFromIndex(&method, index))
        {
            Error_Raise("attempting to call invalid function with script index %d", index);
            method = *given; // the raise returned: stored unchanged
        }
        given = &method;
        break;
    }
    case VALUE_UNDEFINED: break;
    default:
        if (given->Kind() != VALUE_OBJECT || !JS_IsMethodObject(given->pObj))
            Error_Raise("argument needs to be callable");
        break;
    }
    Exception_SetUnhandledHandler(given, &result);
}

// Unlike Exception_ClearPending, it also drops the unhandled handler and gives up no root holds.
// The VM hooks and any open try scopes are left as they are.
void Exception_Reset()
{
    g_Pending = false;
    g_JSThrowInProgress = false;
    g_Resume = ExceptionResume();
    // The objects, and their holds in the root container, may be gone with the
    // game: strings are released, nothing else is touched.
    for (RValue* v : {g_pPendingValue, g_pUnhandledHandler})
    {
        if (!v) continue;
        if (v->Kind() == VALUE_STRING) RValue_FreeIfRefCounted(v);
        RValue_SetUndefined(v);
    }
}
