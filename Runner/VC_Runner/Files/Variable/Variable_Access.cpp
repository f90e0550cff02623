/*
 * Reads and writes variables by id once a target (an object value, an instance id, an object index
 * or one of the negative codes) has been resolved to an object. Reads end in
 * Variable_GetFromObject or Variable_GetGlobal, writes in Variable_SetOnObject or
 * Variable_SetGlobal; the functions above them differ mainly in how they pick the object and
 * whether a failure raises an error. A failed read leaves its reason in g_VariableLookupStatus, so
 * that status has to be cleared before a read and examined before the next one. The last part
 * saves, checks and loads the global object's members together with the alias flags, all of them
 * keyed by name.
 */
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Code.h"
#include "Files/Code/Function.h"
#include "Files/Code/VM.h"
#include "Files/Object/Instance.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Object/Object.h"
#include "Files/Variable/Variable.h"
#include "Files/Variable/VariableInternal.h"
#include "Files/Run/Run_Main.h"
#include "multiplayer/Rollback.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Shared by all reads: the failing step fills it in, and RaiseReadFailure or an outside caller
// turns it into a message. A later read that clears it loses the reason.
VariableLookupStatus g_VariableLookupStatus = {};

KXObjectBase* Variable_RunningStatics()
{
    // Only a static struct that exists already: a read never makes one.
    const VMContext* c = g_VMCurrentContext;
    // Without a running context or code block there are no statics, and a prototype walk that
    // starts here simply ends.
    return c && c->code ? c->code->m_statics : nullptr;
}

namespace
{
// index = id - 100000; 1 sends a self-scope access of that id to the global object.
std::vector<uint8_t> g_GlobalAliasFlags;

bool IsInstance(const KXObjectBase* object)
{
    // Decides whether a low id means a built-in with a getter and setter. On a struct or the
    // global object the same id is looked up as an ordinary slot.
    return object->m_kind == OBJECT_KIND_CINSTANCE;
}

// A member value that the element rules pass by as a plain copy.
bool IsPlainOrString(const RValue* slot)
{
    return RValue_IsPlainNumberKind(slot->kind) || slot->kind == VALUE_STRING;
}

// Reads a member's value or its element [index] into out through the value
// layer (accessor members through their getter, with object as self). A
// failed element read records why.
bool ReadIndexed(RValue* out, RValue* slot, KXObjectBase* object, int32_t index)
{
    // The object is passed as self whatever its kind, so a struct or the global object also
    // arrives here as a CInstance pointer.
    if (RValue_GetIndexed(out, slot, AsInstance(object), index, false, false)) return true;
    g_VariableLookupStatus.indexOutOfRange = true;
    // The range error belongs to the value layer and is copied at once, so that the message can
    // still be made after further array work.
    g_VariableLookupStatus.index = g_ArrayRangeError.index;
    g_VariableLookupStatus.length = g_ArrayRangeError.length;
    return false;
}

// Gives null both for an id nobody has and for an instance that is gone; exists tells the two
// apart. Variable_SetById needs that difference, because only an unknown id raises an error there.
KXObjectBase* FindLiveInstance(int32_t id, bool* exists)
{
    KXObjectBase* instance = Instance_FindObjectById(id);
    *exists = instance != nullptr;
    return Instance_IsGone(instance) ? nullptr : instance;
}

bool TakeFirst(KXObjectBase* instance, void* context)
{
    *static_cast<KXObjectBase**>(context) = instance;
    // False ends the walk after the first instance; WriteOne returns true to visit them all.
    return false;
}

// The first active instance that target selects; -1 when there is no room.
int32_t FirstSelected(int32_t target, KXObjectBase** first)
{
    *first = nullptr;
    // The count alone cannot tell the caller which instance was met, so first stays null when the
    // walk selects nothing, with or without a room.
    return Instance_ForEachTarget(target, TakeFirst, first);
}

// The object's name read from the table: "(null)" when there is no such object.
const char* ObjectName(int32_t objectIndex)
{
    const CObjectDef* def = Object_FindByIndex(objectIndex);
    return def && def->m_name ? def->m_name : "(null)";
}

void ClearStatus()
{
    // Variable_GetFromObject and Variable_GetByObjectIndex only ever set flags, so a caller that
    // wants to read the flags clears them beforehand.
    g_VariableLookupStatus = VariableLookupStatus{};
}

// Chooses the message from the status, so it must run before another read clears it. An index
// failure is tested first because it means that the object was found. With index 5 recorded for
// length 3, variable 100002 on an instance of object 4 gives "Variable Index [5] out of range [3]
// - 4.100002(100002,5)". When neither flag is set the variable itself was missing, and the general
// "Variable Get" text is used.
void RaiseReadFailure(int32_t target, int32_t id, int32_t arrayIndex, KXObjectBase* owner)
{
    const VariableLookupStatus& s = g_VariableLookupStatus;
    if (s.indexOutOfRange)
    {
        const int32_t objectIndex = Instance_ObjectIndexOf(owner);
        Error_Raise("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", s.index, s.length, objectIndex,
                    id, id, arrayIndex);
    }
    else if (s.instanceNotFound)
        Error_Raise("Unable to find any instance for object index '%d' name '%s'", target,
                    ObjectName(target));
    else
        Error_Raise("Variable Get %d (%d, %d)", target, id, arrayIndex);
}
} // namespace

// ---------------------------------------------------------------------------
// Reads.

bool Variable_GetFromObject(KXObjectBase* object, int32_t id, int32_t arrayIndex, RValue* out,
                            bool createArray, bool)
{
    // Instance built-ins live in the engine's own fields and not in slots, so they are dispatched
    // before any slot look-up. Ids of global built-ins lie at or above the count and fall through.
    if (id >= 0 && id < g_InstanceBuiltinCount && IsInstance(object))
        return g_BuiltinVariables[id].getter(AsInstance(object), arrayIndex, out);

    // Variable_FindReadSlot writes owner only when it finds something, so the default matters for
    // the case below where a new slot is made on the object itself.
    KXObjectBase* owner = object;
    RValue* slot = Variable_FindReadSlot(object, id, &owner);
    // A number or a string read whole is a copy: no accessor to call, no
    // array to take an owner, no barrier.
    if (slot && arrayIndex == ARRAY_INDEX_NONE && IsPlainOrString(slot))
    {
        Value_AssignCopy(out, slot);
        return true;
    }
    if (!slot)
    {
        if (!createArray)
        {
            // Neither status flag is set here: a caller that finds both false knows the variable
            // was never set, as opposed to a bad index or a missing instance.
            RValue_InitUnset(out);
            return false;
        }
        // The new array goes into the object's own slot and never into a prototype, so objects
        // sharing that prototype do not see it.
        slot = object->GetSlot(id);
        if (!slot) return false;
        GCOwnerScope scope(object);
        Array_MakeEmpty(slot);
    }
    // The scope names the object that holds the slot, which for an inherited member is a prototype
    // and not the object being read.
    GCOwnerScope scope(owner);
    // A value that is no array gives way to an empty one only when an element is asked for; a
    // whole read with createArray leaves an existing number as it is.
    if (createArray && arrayIndex != ARRAY_INDEX_NONE && slot->Kind() != VALUE_ARRAY) Array_MakeEmpty(slot);
    // The accessor's self is the object being read, not the owner, so a getter inherited from a
    // prototype works on the right object.
    return ReadIndexed(out, slot, object, arrayIndex);
}

// Does not clear the status, which Variable_GetByTarget has done by the time it calls this. A
// failure is recorded but raises nothing.
bool Variable_GetByObjectIndex(int32_t objectIndex, int32_t id, int32_t arrayIndex, RValue* out,
                               bool createArray, bool extra)
{
    KXObjectBase* instance;
    FirstSelected(objectIndex, &instance);
    if (!instance)
    {
        g_VariableLookupStatus.instanceNotFound = true;
        return false;
    }
    return Variable_GetFromObject(instance, id, arrayIndex, out, createArray, extra);
}

// The quiet form: it records failures and leaves the error to its caller. It knows only -3, object
// indices and instance ids; other negative targets, such as -1 or -5, leave the instance null and
// report instanceNotFound. Instance ids have to be tested before object indices, since they are
// also at least 0.
bool Variable_GetByTarget(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool createArray,
                          bool extra)
{
    ClearStatus();
    KXObjectBase* instance = nullptr;
    if (target == TARGET_ALL)
        FirstSelected(TARGET_ALL, &instance);
    else if (target >= TARGET_INSTANCE_BASE)
    {
        bool exists;
        instance = FindLiveInstance(target, &exists);
    }
    else if (target >= 0)
        return Variable_GetByObjectIndex(target, id, arrayIndex, out, createArray, extra);
    if (!instance)
    {
        g_VariableLookupStatus.instanceNotFound = true;
        return false;
    }
    return Variable_GetFromObject(instance, id, arrayIndex, out, createArray, extra);
}

// The raising form of a read by number. Its result is not the same as "a value was read": some
// absent targets return true without an error, while -3 with no active instance does raise one.
bool Variable_GetValueById(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool createArray,
                           bool extra)
{
    ClearStatus();
    KXObjectBase* instance = nullptr;
    bool ok;
    if (target >= TARGET_INSTANCE_BASE)
    {
        bool exists;
        instance = FindLiveInstance(target, &exists);
        // A missing or destroyed instance reads as nothing, silently.
        if (!instance) return true;
        ok = Variable_GetFromObject(instance, id, arrayIndex, out, createArray, extra);
    }
    else if (target == TARGET_GLOBAL)
        ok = Variable_GetGlobal(id, arrayIndex, out, createArray, extra);
    else if (target == TARGET_NOONE)
    {
        // Out may still hold a counted value, which has to be released before undefined overwrites
        // it.
        RValue_FreeIfRefCounted(out);
        RValue_SetUndefined(out);
        return true;
    }
    else if (target == TARGET_ALL)
    {
        // Without a room the read fails with no message; a room without active instances goes on
        // to raise one.
        if (FirstSelected(TARGET_ALL, &instance) < 0) return false;
        if (!instance) g_VariableLookupStatus.instanceNotFound = true;
        ok = instance && Variable_GetFromObject(instance, id, arrayIndex, out, createArray, extra);
    }
    else if (target >= 0)
    {
        FirstSelected(target, &instance);
        // An object index without instances is as quiet as a missing instance id: true is returned
        // and out is not written.
        if (!instance) return true;
        ok = Variable_GetFromObject(instance, id, arrayIndex, out, createArray, extra);
    }
    else
        ok = false;
    if (!ok) RaiseReadFailure(target, id, arrayIndex, instance);
    return ok;
}

bool Variable_GetValue(const RValue* target, int32_t id, int32_t arrayIndex, RValue* out, bool createArray,
                       bool extra)
{
    // Objects are read directly. An object value with a null pointer is not caught here and goes
    // on to the number conversion below.
    if (target->Kind() == VALUE_OBJECT && target->pObj)
    {
        ClearStatus();
        if (Variable_GetFromObject(target->pObj, id, arrayIndex, out, createArray, extra)) return true;
        const VariableLookupStatus& s = g_VariableLookupStatus;
        // The -1 is only a filler: the range message prints the object index taken from the owner
        // and not the target.
        if (s.indexOutOfRange)
            RaiseReadFailure(-1, id, arrayIndex, target->pObj);
        else
            Error_Raise("Unable to get variable %s from object %p\n", Variable_GetName(id),
                        static_cast<void*>(target->pObj));
        return false;
    }
    int32_t t;
    switch (target->Kind())
    {
    case VALUE_REAL:
        t = static_cast<int32_t>(target->val);
        break;
    case VALUE_INT32:
    case VALUE_REF:
        // The low half of a reference is its index, so a reference to instance 100005 gives target
        // 100005. The type code in the high half takes no part.
        t = target->v32;
        break;
    default:
        t = RValue_ToInt32(target);
        break;
    }
    return Variable_GetValueById(t, id, arrayIndex, out, createArray, extra);
}

// A failed read through an object value returns false without a message, while one through a
// number raises the error.
bool Variable_GetValueSelfOther(const RValue* target, int32_t id, int32_t arrayIndex, RValue* out,
                                KXObjectBase* self, KXObjectBase* other)
{
    if (target->Kind() == VALUE_OBJECT && target->pObj)
        return Variable_GetFromObject(target->pObj, id, arrayIndex, out, false, false);
    int32_t t = target->Kind() == VALUE_REAL ? static_cast<int32_t>(target->val) : RValue_ToInt32(target);
    // Self and other are read directly, so a struct self works as well as an instance.
    KXObjectBase* object = t == TARGET_SELF ? self : t == TARGET_OTHER ? other : nullptr;
    // When self or other is null, -1 and -2 go on to Variable_GetByTarget, which does not know
    // them and so reports that no instance was found.
    if (object)
    {
        ClearStatus();
        if (Variable_GetFromObject(object, id, arrayIndex, out, false, false)) return true;
        RaiseReadFailure(t, id, arrayIndex, object);
        return false;
    }
    if (Variable_GetByTarget(t, id, arrayIndex, out, false, false)) return true;
    RaiseReadFailure(t, id, arrayIndex, nullptr);
    return false;
}

// Raises no lookup error itself: on false the caller finds the reason in the status, which every
// branch has cleared first.
bool Variable_GetInScope(const VariableScope& scope, int32_t target, int32_t id, int32_t arrayIndex,
                         RValue* out)
{
    switch (target)
    {
    case TARGET_SELF:
    case TARGET_OTHER:
    case TARGET_LOCAL:
    {
        KXObjectBase* object = target == TARGET_SELF    ? scope.self
                               : target == TARGET_OTHER ? scope.other
                                                        : scope.locals;
        ClearStatus();
        if (!object)
        {
            g_VariableLookupStatus.instanceNotFound = true;
            return false;
        }
        return Variable_GetFromObject(object, id, arrayIndex, out, false, false);
    }
    case TARGET_GLOBAL:
        ClearStatus();
        return Variable_GetGlobal(id, arrayIndex, out, false, false);
    default:
        return Variable_GetByTarget(target, id, arrayIndex, out, false, false);
    }
}

// ---------------------------------------------------------------------------
// Writes.

namespace
{
// A rollback game saves and restores managed instances only: they are
// read-only while the lock is held, and may not keep a reference to an
// instance the saved state cannot hold.
bool ManagedWriteAllowed(KXObjectBase* object, int32_t id, const RValue* value)
{
    // Structs, the global object and games without rollback skip all the checks, which keeps
    // ordinary writes cheap.
    if (!IsInstance(object) || !Run_IsRollbackGame()) return true;
    CInstance* instance = AsInstance(object);
    if (!instance->m_pObject || !(instance->m_pObject->m_flags & OBJ_MANAGED)) return true;
    const char* objectName = Object_GetName(uint32_t(instance->m_objectIndex));
    if (Rollback_ReadOnlyCount() > 0)
    {
        Error_Raise("Writing to variable '%s' in managed object '%s' which is read-only. %s", Variable_GetName(id),
                    objectName, Rollback_ReadOnlyReason());
        return false;
    }
    if (value && value->Kind() == VALUE_REF && RValue_RefType(value) == REFTYPE_INSTANCE)
    {
        CInstance* referenced = Instance_FindById(value->v32);
        // A reference whose instance no longer exists is let through; only one that finds a live
        // unmanaged instance is refused.
        if (referenced && !(referenced->m_instanceFlags & INST_MANAGED))
        {
            Error_Raise("Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
                        Object_GetName(uint32_t(referenced->m_objectIndex)), Variable_GetName(id), objectName);
            return false;
        }
    }
    return true;
}
} // namespace

bool Variable_SetOnObject(KXObjectBase* object, int32_t id, int32_t arrayIndex, const RValue* value)
{
    // Has to come before the built-in branch, since a setter changes the instance as surely as a
    // slot write does.
    if (!ManagedWriteAllowed(object, id, value)) return false;
    if (id >= 0 && id < g_InstanceBuiltinCount && IsInstance(object))
    {
        const BuiltinVariableEntry& e = g_BuiltinVariables[id];
        // A built-in without a setter is read-only, and the write raises an error instead of
        // creating a slot that reads would never reach.
        if (!e.setter)
        {
            Error_Raise("unable to set built in variable %s\n", e.name);
            return false;
        }
        // The cast only satisfies the BuiltinSetter signature, which takes a pointer to a
        // non-const value.
        return e.setter(AsInstance(object), arrayIndex, const_cast<RValue*>(value));
    }
    GCOwnerScope scope(object);
    RValue* slot = object->FindSlot(id);
    if (!slot && object->m_prototype)
    {
        // Looks one level up only, and only for an accessor. A plain inherited value is left alone
        // and shadowed: with 10 in the prototype, writing 7 gives this object its own 7, while
        // other objects of that prototype still read 10.
        RValue* inherited = object->m_prototype->FindSlot(id);
        if (inherited && Property_IsAccessor(inherited))
        {
            // A property of the prototype: its setter takes the value, with this object as self.
            Property_Set(inherited->pObj, object, value, arrayIndex);
            return true;
        }
    }
    // The slot is made only now, because making it earlier would hide the prototype's property
    // from the test above.
    if (!slot) slot = object->GetSlot(id);
    if (!slot) return false;
    // Over a number or a string (no accessor, no array) a whole value is stored
    // as Array_SetValue would store it.
    if (arrayIndex == ARRAY_INDEX_NONE && IsPlainOrString(slot))
        Value_AssignCopy(slot, value);
    else
        Array_SetValue(slot, value, AsInstance(object), arrayIndex);
    return true;
}

namespace
{
// What WriteOne needs for each instance, carried through the untyped context pointer. Each write
// replaces result, so it ends as the outcome of the last instance visited.
struct WriteAll
{
    int32_t id;
    int32_t arrayIndex;
    const RValue* value;
    bool result;
};

bool WriteOne(KXObjectBase* instance, void* context)
{
    auto* w = static_cast<WriteAll*>(context);
    w->result = Variable_SetOnObject(instance, w->id, w->arrayIndex, w->value);
    // The walk goes on even after a refused write, so the remaining instances still get the value.
    return true;
}
} // namespace

bool Variable_SetById(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value)
{
    if (target >= TARGET_INSTANCE_BASE)
    {
        bool exists;
        KXObjectBase* instance = FindLiveInstance(target, &exists);
        if (!exists)
        {
            Error_Raise("Unable to find any instance for object index '%d'", target);
            return false;
        }
        // An instance that exists but is gone makes the write fail without a message.
        return instance && Variable_SetOnObject(instance, id, arrayIndex, value);
    }
    if (target == TARGET_GLOBAL)
    {
        Variable_SetGlobal(id, arrayIndex, value);
        return true;
    }
    // Self, other, noone and locals mean nothing without a scope; Variable_SetInScope resolves the
    // ones it knows before it comes here.
    if (target < 0 && target != TARGET_ALL) return false;
    WriteAll w{id, arrayIndex, value, false};
    int32_t written = Instance_ForEachTarget(target, WriteOne, &w);
    // Negative means there is no room, which fails quietly; zero means the walk found no instance,
    // which is an error.
    if (written < 0) return false;
    if (written == 0)
    {
        if (target == TARGET_ALL)
            Error_Raise("Unable to find any instance for object index '%d'", target);
        else
            Error_Raise("Unable to find any instance for object index '%d' name '%s'", target,
                        ObjectName(target));
        return false;
    }
    return w.result;
}

// Picks the target from the value's kind without RValue_ToInt32, so a string or undefined target
// just gives false, where Variable_GetValue would try to convert it.
bool Variable_SetValue(const RValue* target, int32_t id, int32_t arrayIndex, const RValue* value)
{
    switch (target->Kind())
    {
    case VALUE_OBJECT:
        return target->pObj && Variable_SetOnObject(target->pObj, id, arrayIndex, value);
    case VALUE_REAL:
    case VALUE_BOOL:
        // Booleans keep their value in val as reals do, so true addresses object index 1.
        return Variable_SetById(static_cast<int32_t>(target->val), id, arrayIndex, value);
    case VALUE_INT32:
    case VALUE_REF:
        return Variable_SetById(target->v32, id, arrayIndex, value);
    case VALUE_INT64:
        return Variable_SetById(static_cast<int32_t>(target->v64), id, arrayIndex, value);
    default:
        return false;
    }
}

// A scope member that is null makes the write return false without recording anything in the
// status, unlike Variable_GetInScope.
bool Variable_SetInScope(const VariableScope& scope, int32_t target, int32_t id, int32_t arrayIndex,
                         const RValue* value)
{
    switch (target)
    {
    case TARGET_SELF:
        return scope.self && Variable_SetOnObject(scope.self, id, arrayIndex, value);
    case TARGET_OTHER:
        return scope.other && Variable_SetOnObject(scope.other, id, arrayIndex, value);
    case TARGET_LOCAL:
        return scope.locals && Variable_SetOnObject(scope.locals, id, arrayIndex, value);
    default:
        return Variable_SetById(target, id, arrayIndex, value);
    }
}

// ---------------------------------------------------------------------------
// Globals.

bool Variable_GetGlobal(int32_t id, int32_t arrayIndex, RValue* out, bool createArray, bool)
{
    if (!g_pGlobal) return false;
    // GetSlot makes the member if it is missing, so merely reading a global can leave an unset
    // slot behind. Saving and loading skip such slots.
    RValue* slot = g_pGlobal->GetSlot(id);
    if (!slot) return false;
    GCOwnerScope scope(g_pGlobal);
    // Here createArray replaces a value that is no array even when the whole variable is read,
    // where Variable_GetFromObject wants an index first.
    if (createArray && slot->Kind() != VALUE_ARRAY) Array_MakeEmpty(slot);
    bool ok = ReadIndexed(out, slot, g_pGlobal, arrayIndex);
    if (out->Kind() == VALUE_UNSET)
    {
        // An unset global named like a built-in function reads as that function.
        int32_t function;
        // Script functions, whose ids start at FUNCTION_ID_SCRIPT_BASE, are left out, and the
        // global stays unset.
        if (Function_Find(Variable_GetName(id), &function) && function < FUNCTION_ID_SCRIPT_BASE)
        {
            const BuiltinFunctionEntry& entry = g_BuiltinFunctions[function];
            // The method object is made anew for each such read and not stored in the slot, so the
            // global itself remains unset and is not saved. A negative argument count is passed as
            // 0.
            CScriptRef* method = JS_CreateFunctionObject(
                entry.handler, entry.argumentCount > 0 ? entry.argumentCount : 0, false);
            method->m_tag = entry.name;
            RValue_FreeIfRefCounted(out);
            out->pObj = method;
            out->flags = 0;
            out->kind = VALUE_OBJECT;
            return true;
        }
    }
    return ok;
}

void Variable_SetGlobal(int32_t id, int32_t arrayIndex, const RValue* value)
{
    if (!g_pGlobal) return;
    GCOwnerScope scope(g_pGlobal);
    RValue* slot = g_pGlobal->GetSlot(id);
    if (!slot) return;
    // State and flags are noted before the write, because Array_SetValue may change both.
    bool wasUnset = slot->Kind() == VALUE_UNSET;
    uint32_t attributes = slot->flags;
    Array_SetValue(slot, value, AsInstance(g_pGlobal), arrayIndex);
    // The first write gives the global its standard flags; later ones put back the flags it had,
    // whatever flags the new value carried.
    slot->flags = wasUnset ? RVALUE_FLAGS_LITERAL : attributes;
}

uint8_t Variable_IsGlobalAlias(int32_t id)
{
    // Widened to 64 bits so that a very low id cannot overflow. Id 100003 gives position 3, while
    // a built-in id such as 7 gives a negative one and reads as 0. The upper bound is the vector's
    // current size, because loading a save can change it.
    int64_t i = int64_t(id) - VARIABLE_ID_USER_BASE;
    return i >= 0 && i < int64_t(g_GlobalAliasFlags.size()) ? g_GlobalAliasFlags[size_t(i)] : 0;
}

void Variable_Global_Init()
{
    // Starts with every flag at 0; until this has run, the vector is empty and every id reads as
    // no alias.
    g_GlobalAliasFlags.assign(VARIABLE_GLOBAL_ALIAS_COUNT, 0);
}

void Variable_Free()
{
    Variable_ClearBuiltins();
    g_GlobalAliasFlags.clear();
    // clear alone keeps the memory allocated; this asks for it to be given back.
    g_GlobalAliasFlags.shrink_to_fit();
}

// Finds a name to print in error messages. The returned text belongs to the object table, to the
// class name or to the program, so the caller must not free it.
const char* Variable_GetOwnerName(KXObjectBase* self, KXObjectBase* other, int32_t target, int32_t)
{
    KXObjectBase* object = nullptr;
    if (target == TARGET_SELF)
        object = self;
    else if (target == TARGET_OTHER)
        object = other;
    else if (target == TARGET_GLOBAL)
        object = g_pGlobal;
    else if (target >= TARGET_INSTANCE_BASE)
    {
        bool exists;
        object = FindLiveInstance(target, &exists);
    }
    else if (target >= 0 || target == TARGET_ALL)
        FirstSelected(target, &object);
    if (object)
    {
        if (IsInstance(object))
        {
            const CObjectDef* def = Object_FindByIndex(Instance_ObjectIndexOf(object));
            if (def && def->m_name) return def->m_name;
        }
        else if (object->m_kind == OBJECT_KIND_PROPERTY_OBJECT)
            return "accessor";
        else if (object->m_kind == OBJECT_KIND_SCRIPTREF)
            return "function";
        else if (const char* c = object->m_class)
        {
            // A class name starting with "___struct___" is reduced to "struct". One starting with
            // "tsl_Script_" loses those 11 characters, so "tsl_Script_Foo" gives "Foo".
            if (std::strncmp(c, "___struct___", 12) == 0) return "struct";
            if (std::strncmp(c, "tsl_Script_", 11) == 0) return c + 11;
            return c;
        }
    }
    // Also reached by an instance whose object has no name and by an object without a class name,
    // so the flag can be set although the object was found.
    g_VariableLookupStatus.instanceNotFound = true;
    return "<unknown_object>";
}

// ---------------------------------------------------------------------------
// The global save record: the declared-global count (the format check), the
// number of globals saved, each as {name, value}, then the alias flags. Names
// let every global come back to its own id, whatever order they were made in.

namespace
{
// Members of the global object that the engine keeps there for itself (the
// collector's root container, the exception prototype), named "@@...@@". They
// are no game state: a saved game neither carries them nor, loaded, replaces
// them (an object is saved as nothing and would come back undefined, leaving
// what it held to the collector).
bool EngineMember(const char* name)
{
    return name && name[0] == '@' && name[1] == '@';
}
} // namespace

void Variable_SaveGlobals(VariableSaveWriter* writer)
{
    // For a game with 3 declared globals of which "hp" = 5 and "lives" = 2 are set, the record
    // reads 3, 2, "hp", 5, "lives", 2, and then the number of flags and each flag.
    writer->WriteInt32(Variable_GetGlobalCount());
    // Gathered first because their number has to be written ahead of them, and it is known only
    // after unset and engine members are left out.
    std::vector<std::pair<int32_t, RValue*>> globals;
    if (g_pGlobal && g_pGlobal->m_yyvarsMap)
        for (auto& e : *g_pGlobal->m_yyvarsMap)
            if (e.v && e.v->Kind() != VALUE_UNSET && !EngineMember(Variable_GetName(static_cast<int32_t>(e.k))))
                globals.emplace_back(static_cast<int32_t>(e.k), e.v);
    writer->WriteInt32(static_cast<int32_t>(globals.size()));
    for (auto& [id, slot] : globals)
    {
        RValue name;
        RValue_SetString(&name, Variable_GetName(id));
        writer->WriteValue(&name);
        writer->WriteValue(slot);
    }
    writer->WriteInt32(static_cast<int32_t>(g_GlobalAliasFlags.size()));
    for (uint8_t flag : g_GlobalAliasFlags)
        writer->WriteInt32(flag ? 1 : 0);
}

namespace
{
// Reads the whole record without changing any global.
bool ReadGlobals(VariableSaveReader* reader, std::vector<std::pair<int32_t, RValue>>& values,
                 std::vector<uint8_t>& flags)
{
    int32_t declared = 0, count = 0;
    // A different number of declared globals means that the save comes from another build of the
    // game, so nothing more of it is read.
    if (!reader->ReadInt32(&declared) || declared != Variable_GetGlobalCount())
    {
        Error_Raise("Save game format has changed");
        return false;
    }
    if (!reader->ReadInt32(&count) || count < 0)
    {
        Error_Raise("Save game format has changed");
        return false;
    }
    // Grown entry by entry: a damaged count runs out of record, not of memory.
    for (int32_t i = 0; i < count; ++i)
    {
        RValue name, value;
        // The name has to be a string before the value is read; the order matches the pairs that
        // Variable_SaveGlobals writes.
        const bool ok = reader->ReadValue(&name) && name.Kind() == VALUE_STRING && reader->ReadValue(&value);
        if (!ok)
        {
            // Either may already hold a reference. Entries collected earlier stay in values, and
            // the caller frees them on failure as well as on success.
            RValue_Free(&name);
            RValue_Free(&value);
            Error_Raise("Save game format has changed");
            return false;
        }
        // An engine name in the record is read past, to keep the position right, and dropped. For
        // any other name the value's reference passes to the vector, so only the name is freed.
        // Variable_GetSlot may hand out a new id here, even during a mere check.
        if (EngineMember(RValue_StringOrEmpty(&name)))
            RValue_Free(&value);
        else
            values.emplace_back(Variable_GetSlot(RValue_StringOrEmpty(&name)), value);
        RValue_Free(&name);
    }
    int32_t flagCount = 0;
    if (!reader->ReadInt32(&flagCount) || flagCount < 0)
    {
        Error_Raise("Save game format has changed");
        return false;
    }
    for (int32_t i = 0; i < flagCount; ++i)
    {
        int32_t v;
        if (!reader->ReadInt32(&v))
        {
            Error_Raise("Save game format has changed");
            return false;
        }
        // Any positive number counts as set, so the flags are held as 0 or 1 whatever the record
        // contains.
        flags.push_back(v > 0 ? 1 : 0);
    }
    return true;
}
} // namespace

bool Variable_CheckGlobals(VariableSaveReader* reader)
{
    std::vector<std::pair<int32_t, RValue>> values;
    std::vector<uint8_t> flags;
    const bool ok = ReadGlobals(reader, values, flags);
    // Runs whether or not the record was good, since a failed read can leave entries behind too.
    for (auto& entry : values)
        RValue_Free(&entry.second);
    return ok;
}

bool Variable_LoadGlobals(VariableSaveReader* reader)
{
    // Read everything first: a damaged record changes nothing.
    std::vector<std::pair<int32_t, RValue>> values;
    std::vector<uint8_t> flags;
    if (!ReadGlobals(reader, values, flags))
    {
        for (auto& entry : values)
            RValue_Free(&entry.second);
        return false;
    }
    // A global first set after the save was not there in the saved game:
    // back to unset, as if never set, before the saved ones come back.
    if (g_pGlobal && g_pGlobal->m_yyvarsMap)
        for (auto& e : *g_pGlobal->m_yyvarsMap)
        {
            const int32_t id = static_cast<int32_t>(e.k);
            const auto saved = [id](const std::pair<int32_t, RValue>& entry) { return entry.first == id; };
            // Globals that the record contains are skipped, because the loop below overwrites them
            // anyway.
            if (!e.v || e.v->Kind() == VALUE_UNSET || EngineMember(Variable_GetName(id)) ||
                std::any_of(values.begin(), values.end(), saved))
                continue;
            // The slot is emptied but stays in the map, which is being walked and must not lose
            // entries meanwhile.
            RValue_Free(e.v);
            RValue_InitUnset(e.v);
        }
    for (auto& [id, value] : values)
    {
        // Goes through the normal write so that ownership and flags are handled as for any other
        // assignment. Should a name occur twice in the record, the later value remains.
        Variable_SetGlobal(id, ARRAY_INDEX_NONE, &value);
        RValue_Free(&value); // the global holds its own reference now
    }
    // The old flags are replaced as a whole, so afterwards the vector has the length given in the
    // record.
    g_GlobalAliasFlags = std::move(flags);
    return true;
}
