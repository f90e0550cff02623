/*
 * Gives scripts access to variables by name: it reads, writes, tests, lists and removes members of
 * structs, instances and the global struct, walks or clones structs, and links static structs. A
 * member call usually resolves argument 0 to an object through Target and the name to a numeric
 * id, then hands both to the Variable functions. Reads look an id up without creating it, while
 * writes may create one. An unset value stands for "no such member" internally and is turned into
 * undefined before a script sees it. Cloning keeps a shared table of containers already copied,
 * which lives from the outermost call until that call ends.
 */
#include "Files/Function/Function_Struct.h"

#include "Files/Code/Method.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Object/Instance.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Variable/Variable.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace
{
// Any one of these bits is enough for F_StructExists to pass over an instance. Target does not
// test them itself.
constexpr uint32_t DEAD_OR_INACTIVE = 0x1 | 0x2 | 0x100000;

// The kind alone is not enough before following pObj, because a value of object kind may carry a
// null pointer.
bool IsObjectValue(const RValue* v)
{
    return v->Kind() == VALUE_OBJECT && v->pObj;
}

// The target of argument 0: an object value, else the first instance the id selects.
KXObjectBase* Target(CInstance* self, CInstance* other, RValue* args)
{
    // Returned as it stands, so an object value with a null pointer gives null here, just as an id
    // that selects nothing does. Callers test the target before using it.
    if (args[0].Kind() == VALUE_OBJECT) return args[0].pObj;
    InstanceIterator it;
    InstanceIter_Init(it, Arg_GetInt32(args, 0), AsObject(self), AsObject(other), false);
    return InstanceIter_Get(it);
}

// Name to id for reading (nothing created): a built-in, else a user slot; -1 none.
int32_t ReadId(const char* name)
{
    return Variable_MemberId(name, false);
}

// The same for the name argument i (a string's holder decides a name seen before).
int32_t ReadIdOf(const RValue* args, int32_t i)
{
    return Variable_MemberIdOfArg(args, i, false);
}

// The id a write of the name argument i takes, made when new.
int32_t WriteIdOf(const RValue* args, int32_t i)
{
    return Variable_MemberIdOfArg(args, i, true);
}

// Reads a member into out (unset when it has none).
bool ReadMember(KXObjectBase* object, int32_t id, RValue* out)
{
    // Set to unset first, so a failed read leaves out in a state the caller can still test and
    // free. A member that is found but holds unset counts as missing too.
    RValue_InitUnset(out);
    return Variable_GetFromObject(object, id, ARRAY_INDEX_NONE, out, false, false) &&
           out->Kind() != VALUE_UNSET;
}

// Two ways of asking. An instance is tested by doing the read, so what Variable_GetFromObject can
// reach counts and a member holding unset does not. Other objects are tested by their storage,
// without reading a value, and the prototype chain is searched as well.
bool HasVariable(KXObjectBase* object, int32_t id)
{
    if (id < 0) return false;
    if (object->m_kind == OBJECT_KIND_CINSTANCE)
    {
        RValue value;
        bool has = ReadMember(object, id, &value);
        RValue_FreeIfRefCounted(&value);
        return has;
    }
    // An object with a slot array is judged by range alone, and its map is not consulted: with
    // m_nvars at 5, id 4 is present whatever the slot holds, while id 5 moves the search on to the
    // prototype.
    for (KXObjectBase* o = object; o; o = o->m_prototype)
        if (o->m_yyvars ? (id < o->m_nvars) : (o->m_yyvarsMap && o->FindSlotInMap(id))) return true;
    return false;
}

// The set family's name checks; false when refused.
bool NameAllowed(const char* name, const char* emptyMessage)
{
    // Null must be ruled out before the characters are read. The callers run this check before
    // asking for a write id, so a refused name never gets an id.
    if (!name || !*name)
    {
        Error_Raise("%s", emptyMessage);
        return false;
    }
    // The second character is read only when the first is '@', so the one-character name "@" stops
    // at its terminator and is allowed, as is "@a".
    if (name[0] == '@' && name[1] == '@')
    {
        Error_Raise("illegal to use internal names (names that start with @@)");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Global variables.

// A global variable by name. A user name is a member of the global struct;
// a built-in at or above the instance mark (score, fps, room_speed...) is
// the engine's own, reached through its getter and setter, not a member; an
// instance built-in has no global meaning.
bool ReadGlobal(CInstance* self, int32_t id, bool builtin, RValue* out)
{
    RValue_InitUnset(out);
    if (id < 0) return false;
    // A built-in id below the mark belongs to instances and fails here without its getter being
    // called, leaving out unset. With a mark of 100, id 99 is refused and id 100 is read.
    if (builtin)
        return id >= g_InstanceBuiltinCount && Variable_GetBuiltin(self, id, ARRAY_INDEX_NONE, out) &&
               out->Kind() != VALUE_UNSET;
    return g_pGlobal && ReadMember(g_pGlobal, id, out);
}

BUILTIN(F_VariableGlobalExists)
{
    bool builtin;
    // Passing false means that asking about an unknown name does not create it.
    const int32_t id = Variable_MemberIdOfArg(args, 0, false, &builtin);
    RValue value;
    const bool exists = ReadGlobal(self, id, builtin, &value);
    RValue_FreeIfRefCounted(&value);
    SetBool(result, exists);
}

BUILTIN(F_VariableGlobalGet)
{
    bool builtin;
    const int32_t id = Variable_MemberIdOfArg(args, 0, false, &builtin);
    RValue value;
    ReadGlobal(self, id, builtin, &value);
    // ReadGlobal's own answer is ignored here: any failure leaves value unset, and this one test
    // turns that into undefined.
    if (value.Kind() == VALUE_UNSET) RValue_SetUndefined(&value);
    Value_AssignCopy(&result, &value);
    RValue_FreeIfRefCounted(&value);
}

BUILTIN(F_VariableGlobalSet)
{
    bool builtin;
    // Passing true gives a new user name its id, so the write below can create the variable.
    const int32_t id = Variable_MemberIdOfArg(args, 0, true, &builtin);
    if (!builtin)
    {
        Variable_SetGlobal(id, ARRAY_INDEX_NONE, &args[1]);
        return;
    }
    // Instance built-ins are ignored without an error. The upper bound also keeps the table index
    // on the next line in range.
    if (id < g_InstanceBuiltinCount || id >= g_BuiltinVariableCount) return;
    const BuiltinVariableEntry& e = g_BuiltinVariables[id];
    // As a script's own write to a read-only built-in.
    if (!e.setter)
    {
        Error_Raise("unable to set built in variable %s\n", e.name);
        return;
    }
    e.setter(self, ARRAY_INDEX_NONE, &args[1]);
}

// ---------------------------------------------------------------------------
// Members of instances and structs.

BUILTIN(F_StructExists)
{
    // The default answer, which stands when the loop below finds nothing or the id selects no
    // instance.
    SetBool(result, false);
    int32_t id = ReadIdOf(args, 1);
    if (args[0].Kind() == VALUE_OBJECT)
    {
        SetBool(result, args[0].pObj && HasVariable(args[0].pObj, id));
        return;
    }
    InstanceIterator it;
    InstanceIter_Init(it, Arg_GetInt32(args, 0), AsObject(self), AsObject(other), false);
    // One match among the selected instances is enough to answer true, whereas Target looks no
    // further than the first.
    for (KXObjectBase* o = InstanceIter_Get(it); o; InstanceIter_Next(it), o = InstanceIter_Get(it))
    {
        // The kind is checked before the cast because the flags are a member of CInstance. Objects
        // of another kind are tested without this filter.
        if (o->m_kind == OBJECT_KIND_CINSTANCE &&
            (static_cast<CInstance*>(o)->m_instanceFlags & DEAD_OR_INACTIVE))
            continue;
        if (HasVariable(o, id))
        {
            SetBool(result, true);
            return;
        }
    }
}

BUILTIN(F_StructGet)
{
    KXObjectBase* target = Target(self, other, args);
    int32_t id = ReadIdOf(args, 1);
    RValue value;
    // The order of the tests matters: ReadMember runs only with a real target and a known id, and
    // any failure ends in undefined.
    if (!target || id < 0 || !ReadMember(target, id, &value)) RValue_SetUndefined(&value);
    // The read's reference moves into the result.
    RValue_FreeIfRefCounted(&result);
    // A raw byte copy adds no reference, so it must come after the old result is released and be
    // followed by the reset of value. Otherwise two values would claim the same reference.
    std::memcpy(static_cast<void*>(&result), &value, sizeof(RValue));
    RValue_InitUnset(&value);
}

BUILTIN(F_StructSet)
{
    const char* name = Arg_GetString(args, 1);
    if (!NameAllowed(name, "variable_struct_set: illegal to use empty names")) return;
    // The target is resolved before the write id is requested, so a call that selects nothing does
    // not create a new name.
    if (KXObjectBase* target = Target(self, other, args))
        Variable_SetOnObject(target, WriteIdOf(args, 1), ARRAY_INDEX_NONE, &args[2]);
}

// Unlike F_StructSet, this gives back the assigned value, and does so even when there is no
// target. A refused name returns earlier and leaves the result alone.
BUILTIN(F_StructSetPre)
{
    const char* name = Arg_GetString(args, 1);
    if (!NameAllowed(name, "illegal to use empty names")) return;
    if (KXObjectBase* target = Target(self, other, args))
        Variable_SetOnObject(target, WriteIdOf(args, 1), ARRAY_INDEX_NONE, &args[2]);
    Value_AssignCopy(&result, &args[2]);
}

// Stores the new value and gives back the one it replaces. User members are swapped directly in
// their slot; built-ins and members of the global struct take the general read and write instead.
BUILTIN(F_StructSetPost)
{
    const char* name = Arg_GetString(args, 1);
    if (!NameAllowed(name, "variable_struct_set: illegal to use empty names")) return;
    KXObjectBase* target = Target(self, other, args);
    if (!target) return;
    int32_t id = WriteIdOf(args, 1);
    // Copied before result is written, so the new value survives even if result and the argument
    // share storage.
    RValue value = args[2];
    if (target != g_pGlobal && id >= VARIABLE_ID_USER_BASE)
    {
        GCOwnerScope owner(target);
        // The same slot serves the read and the write, so the name is resolved once. Ids inside
        // the slot array use it directly, and others get a map entry, added when absent.
        RValue* slot =
            target->m_yyvars && id < target->m_nvars ? &target->m_yyvars[id] : target->FindOrAddSlotInMap(id);
        // The old value must reach result before the next line overwrites the slot.
        Value_AssignCopy(&result, slot);
        Value_AssignCopy(slot, &value);
        return;
    }
    RValue old;
    // A member that did not exist before the write yields undefined as its old value.
    if (!ReadMember(target, id, &old)) RValue_SetUndefined(&old);
    Value_AssignCopy(&result, &old);
    RValue_FreeIfRefCounted(&old);
    Variable_SetOnObject(target, id, ARRAY_INDEX_NONE, &value);
}

BUILTIN(F_StructGetNames)
{
    KXObjectBase* target = Target(self, other, args);
    // The array is made and stored in result before the target is examined, so a missing target or
    // one without a map yields an empty array.
    RValueArray* array = Array_Create();
    array->m_Owner = g_CurrentArrayOwner;
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, array);
    if (!target || !target->m_yyvarsMap) return;
    GCOwnerScope owner(array->m_pHolder);
    PropertyMap* map = target->m_yyvarsMap;
    // Sized for the full map first, then cut to the names really stored. With 5 entries of which
    // one is skipped below, the array starts at length 5 and ends at 4.
    RValueArray_Resize(array, map->GetCount());
    int32_t count = 0;
    for (int32_t i = 0; i < map->GetSize() && count < array->m_Length; ++i)
    {
        const auto& e = map->GetEntries()[i];
        // A zero hash marks an unused position in the table, so GetSize is the number of positions
        // to scan and GetCount the number of entries in use.
        if (e.hash == 0) continue;
        const char* name = Variable_GetName(static_cast<int32_t>(e.k));
        if (!name || std::strncmp(name, "<u", 2) == 0) continue;
        RValue_SetString(&array->m_Array[count++], name);
    }
    RValueArray_Resize(array, count);
}

BUILTIN(F_StructNamesCount)
{
    KXObjectBase* target = Target(self, other, args);
    // Answers -1 without a target and 0 without a map. Otherwise it is the raw entry count,
    // including entries whose names F_StructGetNames leaves out.
    SetReal(result, !target ? -1.0 : target->m_yyvarsMap ? target->m_yyvarsMap->GetCount() : 0.0);
}

BUILTIN(F_StructRemove)
{
    const char* name = Arg_GetString(args, 1);
    KXObjectBase* target = Target(self, other, args);
    int32_t id = ReadId(name);
    if (!target || id < 0 || !target->m_yyvarsMap) return;
    PropertyMap* map = target->m_yyvarsMap;
    uint32_t key = static_cast<uint32_t>(id);
    // A name that resolves to a built-in id may still be stored under a user slot. When the map
    // has no entry for the built-in id, the slot looked up by name is tried instead.
    if (!map->FindEntry(key) && id < VARIABLE_ID_USER_BASE)
    {
        int32_t slot = Variable_LookupSlot(name);
        if (slot < 0) return;
        key = static_cast<uint32_t>(slot);
    }
    auto* entry = map->FindEntry(key);
    if (!entry) return;
    // The value pointer is taken out before Remove, since the entry lies inside the map and must
    // not be read afterwards. The value itself is released last, once the map no longer refers to
    // it.
    RValue* value = entry->v;
    map->Remove(key);
    // Removing an entry can shift the storage of global variables, so the object model is told
    // before anything else runs.
    if (target == g_pGlobal) ObjectModel_GlobalSlotsMoved();
    if (value) target->ReleaseMemberSlot(value);
}

BUILTIN(F_StructGetFromHash)
{
    KXObjectBase* target = Target(self, other, args);
    // The number is used directly as the member id, with no name lookup or name check.
    int32_t id = Arg_GetInt32(args, 1);
    RValue value;
    if (!target || !ReadMember(target, id, &value)) RValue_SetUndefined(&value);
    Value_AssignCopy(&result, &value);
    RValue_FreeIfRefCounted(&value);
}

BUILTIN(F_StructSetFromHash)
{
    KXObjectBase* target = Target(self, other, args);
    int32_t id = Arg_GetInt32(args, 1);
    if (target) Variable_SetOnObject(target, id, ARRAY_INDEX_NONE, &args[2]);
    RValue_FreeIfRefCounted(&result);
    RValue_SetUndefined(&result);
}

BUILTIN(F_VariableGetHash)
{
    const char* name = Arg_GetString(args, 0);
    SetReal(result, std::strcmp(name, "@@Dispose@@") == 0 ? -1.0 : Variable_GetSlot(name));
}

BUILTIN(F_StructForeach)
{
    RValue_FreeIfRefCounted(&result);
    RValue_SetUndefined(&result);
    if (argc < 2 || args[0].Kind() != VALUE_OBJECT || !args[0].pObj)
    {
        Error_Raise("struct_foreach :: argument 0 should be of type struct");
        return;
    }
    RValue* fn = Arg_GetCallable(args, 1, self, other);
    if (!fn) return;
    // A local copy keeps the function usable for the whole loop, whatever the callback does to the
    // place it came from.
    RValue function = *fn;
    KXObjectBase* object = args[0].pObj;
    // The map is read again at every step: the callback may change it.
    for (int32_t i = 0; object->m_yyvarsMap && i < object->m_yyvarsMap->GetSize(); ++i)
    {
        const auto& e = object->m_yyvarsMap->GetEntries()[i];
        if (e.hash == 0 || !e.v) continue;
        RValue pair[2];
        RValue_SetString(&pair[0], Variable_GetName(static_cast<int32_t>(e.k)));
        // The callback receives its own copy of the value, so assigning to its argument does not
        // change the struct. The entry reference e is not used after the call, which may alter the
        // map.
        pair[1] = *e.v;
        RValue out;
        int32_t status = JS_CallRValueWithSelf(AsObject(self), AsObject(other), &out, &function, 2, pair);
        // Either sign of a script exception ends the walk at once, leaving the exception for the
        // caller to handle.
        if (status == JS_STATUS_THROWING || g_JSThrowInProgress) return;
    }
}

// ---------------------------------------------------------------------------
// Static structs.

BUILTIN(F_StaticGet)
{
    // A struct answers with its prototype and a non-object is taken as a script id. An instance
    // matches neither branch, so found stays null and result is left untouched.
    KXObjectBase* found = nullptr;
    if (args[0].Kind() == VALUE_OBJECT && args[0].pObj && args[0].pObj->m_kind != OBJECT_KIND_CINSTANCE)
        found = args[0].pObj->m_prototype;
    else if (args[0].Kind() != VALUE_OBJECT)
    {
        found = Statics_GetForScript(Arg_GetInt32(args, 0));
    }
    if (!found) return;
    RValue value;
    value.kind = VALUE_OBJECT;
    value.pObj = found;
    Value_AssignCopy(&result, &value);
}

BUILTIN(F_StaticSet)
{
    KXObjectBase* object = Arg_GetStruct(args, 0);
    KXObjectBase* statics = Arg_GetStruct(args, 1);
    if (!object) return;
    // Walks up from the proposed statics and refuses if object is met, since linking would close a
    // loop that a prototype walk such as HasVariable's might never leave. If B already has A as
    // prototype, setting B on A visits B, then A, and is refused; setting A on itself is refused
    // at the first step.
    for (KXObjectBase* p = statics; p; p = p->m_prototype)
        if (p == object)
        {
            Error_Raise("static_set :: infinite loop detected, unable to set");
            return;
        }
    object->SetPrototype(statics);
}

// ---------------------------------------------------------------------------
// variable_clone.

// Source container (array record or object) to the value holding its clone.
std::unordered_map<const void*, RValue> g_CloneVisited;

// Tells a method that belongs to the container being cloned from one bound elsewhere. The first
// kind is rebound to the clone, the second is shared unchanged.
bool IsMethodBoundTo(const RValue* v, const KXObjectBase* holder)
{
    if (!IsObjectValue(v) || v->pObj->m_kind != OBJECT_KIND_SCRIPTREF) return false;
    const RValue& bound = static_cast<CScriptRef*>(v->pObj)->m_boundThis;
    return IsObjectValue(&bound) && bound.pObj == holder;
}

// A copy of the method bound to the new holder (an object or an array's holder).
void RebindMethod(RValue* out, const RValue* source, const RValue& newHolder)
{
    auto* from = static_cast<CScriptRef*>(source->pObj);
    CScriptRef* copy = JS_CreateFunctionObject(from->m_callBuiltin, 0, false);
    GCOwnerScope owner(copy);
    copy->m_callScript = from->m_callScript;
    copy->m_callCompiled = from->m_callCompiled;
    copy->m_tag = from->m_tag;
    copy->m_flags = from->m_flags;
    copy->m_pStaticObject = from->m_pStaticObject;
    // The static object was stored as a plain pointer, so the collector has to be told about the
    // new link explicitly.
    if (copy->m_pStaticObject) GC_WriteBarrier(copy, copy->m_pStaticObject);
    Value_AssignCopy(&copy->m_boundThis, &newHolder);
    Value_AssignCopy(&copy->m_boundSelf, &newHolder);
    RValue made;
    made.kind = VALUE_OBJECT;
    made.pObj = copy;
    Value_AssignCopy(out, &made);
}

// Copies containers recursively, with depth counting the levels still to be duplicated. At depth
// 1, [[1, 2], 3] gets a new outer array, while the inner one is reached with depth 0 and stays
// shared.
void CloneValue(RValue* result, const RValue* source, int32_t depth)
{
    uint32_t kind = source->Kind();
    const void* key = kind == VALUE_ARRAY    ? static_cast<const void*>(source->pArray)
                      : kind == VALUE_OBJECT ? static_cast<const void*>(source->pObj)
                                             : nullptr;
    // Checked before depth, so a container met twice maps to the same clone even when the levels
    // are used up. This keeps shared references shared and ends cycles: an array holding itself
    // yields a clone holding itself.
    if (key)
        if (auto it = g_CloneVisited.find(key); it != g_CloneVisited.end())
        {
            Value_AssignCopy(result, &it->second);
            return;
        }
    switch (kind)
    {
    case VALUE_UNSET:
        Error_Raise("STRING argument is unset");
        return;
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
        Value_AssignCopy(result, source);
        return;
    case VALUE_ARRAY:
    {
        if (depth <= 0 || !source->pArray)
        {
            Value_AssignCopy(result, source);
            return;
        }
        RValueArray* from = source->pArray;
        RValueArray* copy = Array_Create();
        copy->m_Owner = g_CurrentArrayOwner;
        RValue made;
        RValue_SetArray(&made, copy);
        GCOwnerScope owner(copy->m_pHolder);
        // Registered before the elements are visited, so an element that leads back to this array
        // finds the unfinished clone instead of recursing again.
        g_CloneVisited[from] = made;
        Value_AssignCopy(result, &made);
        RValue holderValue;
        holderValue.kind = VALUE_OBJECT;
        holderValue.pObj = copy->m_pHolder;
        // Going downwards puts the first store at the highest index, so the copy reaches its full
        // length at once instead of growing with each element.
        for (int32_t i = from->m_Length - 1; i >= 0; --i)
        {
            if (i >= from->m_Length) continue; // a getter reached while cloning may shrink it
            const RValue* element = &from->m_Array[i];
            RValue value;
            // Methods do not go through CloneValue, so they are rebound or shared whatever depth
            // remains.
            if (IsObjectValue(element) && element->pObj->m_kind == OBJECT_KIND_SCRIPTREF)
            {
                if (IsMethodBoundTo(element, from->m_pHolder))
                    RebindMethod(&value, element, holderValue);
                else
                    value = *element;
            }
            else
            {
                RValue_InitUnset(&value);
                CloneValue(&value, element, depth - 1);
                // A kind the switch does not copy comes back unset. The array keeps its position
                // and holds undefined there, while the struct loop further down leaves such a
                // member out.
                if (value.Kind() == VALUE_UNSET) RValue_SetUndefined(&value);
            }
            Array_SetElement(&made, &value, nullptr, i);
        }
        return;
    }
    case VALUE_OBJECT:
    {
        KXObjectBase* from = source->pObj;
        // Tested ahead of depth, so this kind is refused even where it would merely have been
        // shared.
        if (from && from->m_kind == OBJECT_KIND_STRUCT_CONSTRUCTED)
        {
            Error_Raise("Unable to clone a static structure");
            return;
        }
        if (depth <= 0 || !from)
        {
            Value_AssignCopy(result, source);
            return;
        }
        RValue made;
        made.kind = VALUE_OBJECT;
        made.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        GCOwnerScope owner(made.pObj);
        JS_InitGenericStruct(&made);
        // The class and prototype are shared with the source, not cloned, so inherited members
        // stay common to both structs.
        made.pObj->m_class = from->m_class;
        made.pObj->SetPrototype(from->m_prototype);
        // As with arrays, the clone is registered before its members are copied, so a member
        // pointing back to its parent resolves to the new parent.
        g_CloneVisited[from] = made;
        Value_AssignCopy(result, &made);
        for (int32_t i = 0; from->m_yyvarsMap && i < from->m_yyvarsMap->GetSize(); ++i)
        {
            const auto& e = from->m_yyvarsMap->GetEntries()[i];
            if (e.hash == 0 || !e.v) continue;
            int32_t id = static_cast<int32_t>(e.k);
            RValue value;
            if (IsObjectValue(e.v) && e.v->pObj->m_kind == OBJECT_KIND_SCRIPTREF)
            {
                if (IsMethodBoundTo(e.v, from))
                    RebindMethod(&value, e.v, made);
                else
                    value = *e.v;
            }
            else
            {
                RValue_InitUnset(&value);
                CloneValue(&value, e.v, depth - 1);
                if (value.Kind() == VALUE_UNSET) continue;
            }
            Variable_SetOnObject(made.pObj, id, ARRAY_INDEX_NONE, &value);
        }
        return;
    }
    default:
        return; // vec3, vec4, vec44, accessor, null, iterator: left as they were
    }
}

BUILTIN(F_VariableClone)
{
    if (argc < 1) return;
    double depth = argc == 1 ? 128.0 : std::max(Arg_GetReal(args, 1), 0.0);
    // std::max lets a NaN first argument through, because the comparison with it is false, so it
    // needs its own test before the conversion to an integer.
    if (std::isnan(depth)) depth = 0;
    // The cap comes before the cast because converting an out-of-range double to int32_t is
    // undefined. A depth of 2.9 becomes 2, -3 has already become 0, and 5e9 becomes 1000000.
    int32_t levels = depth > 1e6 ? 1000000 : static_cast<int32_t>(depth);
    // A clone started from inside another, for example by a getter, finds the table in use, shares
    // its entries and leaves the clearing to the outer call.
    bool topLevel = g_CloneVisited.empty();
    // The 4096 only limits the space reserved in advance; the table can still grow beyond it.
    if (topLevel) g_CloneVisited.reserve(static_cast<size_t>(std::min(levels, 4096)));
    try
    {
        CloneValue(&result, &args[0], levels);
    }
    catch (...)
    {
        // Entries left behind by an exception would make the next call believe it is nested, and
        // their raw pointer keys could match unrelated objects later placed at the same addresses.
        if (topLevel) g_CloneVisited.clear();
        throw;
    }
    if (topLevel) g_CloneVisited.clear();
}
} // namespace

// Several script names share one handler, so a change to F_StructGet, for instance, affects the
// instance, variable_struct and struct forms together. The last column is the argument count; the
// -1 entry reads argc itself because its depth is optional.
const BuiltinFunctionEntry kStructBuiltins[] = {
    {"variable_global_exists", F_VariableGlobalExists, 1},
    {"variable_global_get", F_VariableGlobalGet, 1},
    {"variable_global_set", F_VariableGlobalSet, 2},
    {"variable_instance_exists", F_StructExists, 2},
    {"variable_instance_get", F_StructGet, 2},
    {"variable_instance_set", F_StructSet, 3},
    {"variable_instance_get_names", F_StructGetNames, 1},
    {"variable_instance_names_count", F_StructNamesCount, 1},
    {"variable_struct_exists", F_StructExists, 2},
    {"variable_struct_get", F_StructGet, 2},
    {"variable_struct_set", F_StructSet, 3},
    {"variable_struct_set_pre", F_StructSetPre, 3},
    {"variable_struct_set_post", F_StructSetPost, 3},
    {"variable_struct_get_names", F_StructGetNames, 1},
    {"variable_struct_names_count", F_StructNamesCount, 1},
    {"variable_struct_remove", F_StructRemove, 2},
    {"struct_exists", F_StructExists, 2},
    {"struct_get", F_StructGet, 2},
    {"struct_set", F_StructSet, 3},
    {"struct_get_names", F_StructGetNames, 1},
    {"struct_names_count", F_StructNamesCount, 1},
    {"struct_remove", F_StructRemove, 2},
    {"struct_get_from_hash", F_StructGetFromHash, 2},
    {"struct_set_from_hash", F_StructSetFromHash, 3},
    {"variable_get_hash", F_VariableGetHash, 1},
    {"struct_foreach", F_StructForeach, 2},
    {"static_get", F_StaticGet, 1},
    {"static_set", F_StaticSet, 2},
    {"variable_clone", F_VariableClone, -1},
};

void Struct_RegisterBuiltins()
{
    // Code that goes through these three pointers runs the same handlers as the script functions,
    // so both routes keep the same name checks and the same treatment of missing members.
    g_StructGetByName = F_StructGet;
    g_StructSetByName = F_StructSet;
    g_StructExistsByName = F_StructExists;
    Function_AddTable(kStructBuiltins);
}
