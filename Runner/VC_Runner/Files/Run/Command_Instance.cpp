/*
 * Creates, changes and destroys instances in the current room and runs the object events that go
 * with each. The create calls check the room and the object, find a depth or layer, and share one
 * finishing step that runs the events and copies the struct's variables in between. Destroying
 * marks the instance dead, counts it and raises a sweep flag; nothing is unlinked or freed here.
 */
#include "Files/Run/Command_Instance.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Variable/Variable.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"

#include <vector>

bool g_SweepActiveList = false;
bool g_SweepDeactivatedList = false;

namespace
{
constexpr uint32_t kSequenceFlags = 0x830000;

// A negative index becomes a huge unsigned one for the lookup: -1 turns into 4294967295. The error
// is raised here, so callers just return null.
bool CheckObject(int32_t objectIndex)
{
    if (Object_Exists(uint32_t(objectIndex))) return true;
    Error_Raise("Creating instance for non-existing object: %d", objectIndex);
    return false;
}

// The order matters: the sequence owner is set before either event, so both can read it. The
// variables come after pre-create, whose values they override, and before create, which already
// sees them.
CInstance* FinishCreate(CInstance* inst, KXObjectBase* sequenceOwner, KXObjectBase* variables)
{
    if (sequenceOwner)
    {
        inst->m_instanceFlags |= kSequenceFlags;
        inst->m_pSequenceInstance = sequenceOwner;
        GC_WriteBarrier(inst, sequenceOwner);
    }
    Event_PerformGuarded(inst, inst, EV_PRECREATE, 0);
    Command_ApplyCreateVariables(inst, variables);
    Event_PerformGuarded(inst, inst, EV_CREATE, 0);
    inst->m_instanceFlags |= INST_CREATE_RUN;
    return inst;
}

bool HoldsObject(const RValue& value, const KXObjectBase* object)
{
    return value.Kind() == VALUE_OBJECT && value.pObj == object;
}

// Where original refers to from, method (original itself or its copy) now
// refers to to: its bound this, which calls run with as self, and its bound
// self. Compiled code's literals bind only the first, method() both.
void Rebind(CScriptRef* method, const CScriptRef* original, const KXObjectBase* from, KXObjectBase* to)
{
    const bool boundThis = HoldsObject(original->m_boundThis, from);
    const bool boundSelf = HoldsObject(original->m_boundSelf, from);
    RValue bound;
    bound.kind = VALUE_OBJECT;
    bound.pObj = to;
    if (boundThis) Value_AssignCopy(&method->m_boundThis, &bound);
    if (boundSelf) Value_AssignCopy(&method->m_boundSelf, &bound);
    GC_WriteBarrier(method, to);
}

// A method of the struct bound to the struct, copied and bound to a new self.
CScriptRef* RebindMethod(const CScriptRef* method, const KXObjectBase* variables, KXObjectBase* self)
{
    auto* copy = new CScriptRef();
    copy->m_callScript = method->m_callScript;
    copy->m_callBuiltin = method->m_callBuiltin;
    copy->m_callCompiled = method->m_callCompiled;
    copy->m_pStaticObject = method->m_pStaticObject;
    copy->m_hasInstance = method->m_hasInstance;
    copy->m_construct = method->m_construct;
    copy->m_tag = method->m_tag;
    copy->m_prototype = method->m_prototype;
    copy->m_class = method->m_class;
    GCOwnerScope owner(copy);
    // Both bindings are copied unchanged first; Rebind then replaces just those that point at the
    // struct, so a binding to another object survives.
    Value_AssignCopy(&copy->m_boundThis, &method->m_boundThis);
    Value_AssignCopy(&copy->m_boundSelf, &method->m_boundSelf);
    Rebind(copy, method, variables, self);
    return copy;
}

// Null, plain values and objects that are not methods give false, so a failed property lookup may
// be passed in, and the value may be cast to CScriptRef after true.
bool IsMethodBoundTo(const RValue* value, const KXObjectBase* self)
{
    if (!value || value->Kind() != VALUE_OBJECT || !value->pObj ||
        value->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return false;
    const auto* method = static_cast<const CScriptRef*>(value->pObj);
    return HoldsObject(method->m_boundThis, self) || HoldsObject(method->m_boundSelf, self);
}
} // namespace

CInstance* Command_InstanceCreateDepth(int32_t objectIndex, float x, float y, int32_t depth,
                                       KXObjectBase* sequenceOwner, KXObjectBase* variables)
{
    CRoom* room = Room_GetCurrent();
    if (!room || !CheckObject(objectIndex)) return nullptr;
    return FinishCreate(room->CreateInstanceAtDepth(x, y, depth, objectIndex), sequenceOwner, variables);
}

// A missing layer is only printed to the console here, while the by-name form raises a script
// error; both then return null.
CInstance* Command_InstanceCreateLayer(int32_t objectIndex, float x, float y, int32_t layerId,
                                       KXObjectBase* sequenceOwner, KXObjectBase* variables)
{
    CRoom* room = Room_GetCurrent();
    if (!room || !CheckObject(objectIndex)) return nullptr;
    CLayer* layer = Layer_FindById(room, layerId);
    if (!layer)
    {
        g_pDebugConsole->Output("Specified layer does not exist\n");
        return nullptr;
    }
    return FinishCreate(room->CreateInstanceOnLayer(x, y, layer, objectIndex), sequenceOwner, variables);
}

CInstance* Command_InstanceCreateLayerByName(int32_t objectIndex, float x, float y, const char* layerName,
                                             KXObjectBase* sequenceOwner, KXObjectBase* variables)
{
    CRoom* room = Room_GetCurrent();
    if (!room || !CheckObject(objectIndex)) return nullptr;
    CLayer* layer = Layer_FindByName(room, layerName);
    if (!layer)
    {
        Error_Raise("instance_create_layer :: specified layer \"%s\" does not exist",
                    layerName ? layerName : "");
        return nullptr;
    }
    return FinishCreate(room->CreateInstanceOnLayer(x, y, layer, objectIndex), sequenceOwner, variables);
}

// Sets each member of the struct on the instance. A method f bound to the struct would go on
// running with the struct as self, so the instance gets its own copy of f bound to itself. Methods
// bound elsewhere stay as assigned. A null or empty struct changes nothing.
void Command_ApplyCreateVariables(CInstance* instance, KXObjectBase* variables)
{
    if (!variables || !variables->m_yyvarsMap || variables->m_yyvarsMap->GetCount() == 0) return;
    // The members first: assigning may change the struct's map.
    std::vector<std::pair<int32_t, RValue*>> members;
    for (auto& e : *variables->m_yyvarsMap)
        members.emplace_back(int32_t(e.k), e.v);
    for (auto& [id, value] : members)
    {
        if (!Variable_SetOnObject(instance, id, int32_t(0x80000000), value)) continue;
        // Looked up after the assignment, because this slot on the instance is where the rebound
        // copy must go.
        RValue* held = instance->FindProperty(id);
        if (!IsMethodBoundTo(held, variables)) continue;
        auto* method = static_cast<CScriptRef*>(held->pObj);
        CScriptRef* own = RebindMethod(method, variables, instance);
        {
            GCOwnerScope owner(instance);
            RValue v;
            v.kind = VALUE_OBJECT;
            v.pObj = own;
            Value_AssignCopy(held, &v);
        }
        // The struct's method now refers to the instance too.
        GCOwnerScope owner(method);
        Rebind(method, method, variables, instance);
    }
}

// The started flag goes on before the events, so a destroy call made from inside them returns at
// once: the events run once and the dead count rises by one. INST_DEAD is set only after both
// events.
void Command_InstanceDestroy(KXObjectBase* object)
{
    if (!object || object->m_kind != OBJECT_KIND_CINSTANCE)
    {
        Error_Raise("not an instance");
        return;
    }
    auto* inst = static_cast<CInstance*>(object);
    if (inst->m_instanceFlags & INST_DESTROY_STARTED) return;
    inst->m_instanceFlags |= INST_DESTROY_STARTED;
    Event_PerformGuarded(inst, inst, EV_DESTROY, 0);
    Event_PerformGuarded(inst, inst, EV_CLEANUP, 0);
    inst->m_instanceFlags |= INST_DEAD;
    ++g_DeadInstanceCount;
    // Tested after the events, so an instance they deactivated is swept from the deactivated list.
    if (inst->m_instanceFlags & INST_DEACTIVATED)
        g_SweepDeactivatedList = true;
    else
        g_SweepActiveList = true;
}

// With events on, destroy and clean-up run while the instance still has its old object, pre-create
// and create once it has the new one. Changing to the object it already has does nothing, events
// included.
void Command_InstanceChange(KXObjectBase* object, int32_t objectIndex, bool performEvents)
{
    if (!Object_Exists(uint32_t(objectIndex)))
    {
        Error_Raise("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    if (object && object->m_kind == OBJECT_KIND_CINSTANCE &&
        static_cast<CInstance*>(object)->m_objectIndex == objectIndex)
        return;
    if (!object || object->m_kind != OBJECT_KIND_CINSTANCE)
    {
        Error_Raise("not an instance");
        return;
    }
    auto* inst = static_cast<CInstance*>(object);
    // Once destruction has started these two events belong to that call and are not run again.
    if (performEvents && !(inst->m_instanceFlags & INST_DESTROY_STARTED))
    {
        Event_PerformGuarded(inst, inst, EV_DESTROY, 0);
        Event_PerformGuarded(inst, inst, EV_CLEANUP, 0);
    }
    Instance_ChangeObject(inst, objectIndex);
    if (performEvents)
    {
        Event_PerformGuarded(inst, inst, EV_PRECREATE, 0);
        Event_PerformGuarded(inst, inst, EV_CREATE, 0);
    }
}
