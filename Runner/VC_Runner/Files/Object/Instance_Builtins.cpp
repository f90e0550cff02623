// The instance built-ins: creation, change, destruction, existence and
// counting, searches, and activation by object or in bulk.
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Object/Object.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Object_Init.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "multiplayer/Rollback.h"

#include <cfloat>
#include <vector>

namespace
{
// Deactivation is left out on purpose: the activation functions use this mask on deactivated
// instances, which IsLive would refuse.
constexpr uint32_t kGone = INST_DEAD | INST_ROLLBACK_DESTROY;

bool IsInstance(const KXObjectBase* o)
{
    return o && o->m_kind == OBJECT_KIND_CINSTANCE;
}

// Every instance the iterator yields for the target, collected first so that
// acting on them cannot disturb the walk.
std::vector<CInstance*> Targets(int32_t target, CInstance* self, CInstance* other, bool includeInactive = false)
{
    std::vector<CInstance*> out;
    InstanceIterator it;
    InstanceIter_Init(it, target, self, other, includeInactive);
    // Objects that are not instances, such as the global object of target -5, are dropped. Dead
    // and deactivated instances are kept, so callers check IsLive themselves where it matters.
    for (KXObjectBase* o = InstanceIter_Get(it); o; InstanceIter_Next(it), o = InstanceIter_Get(it))
        if (IsInstance(o)) out.push_back(static_cast<CInstance*>(o));
    return out;
}

// The optional fifth argument of the creation functions is the struct of starting variables; null
// means that none was given.
KXObjectBase* CreateVariables(int argc, RValue* args)
{
    if (argc <= 4) return nullptr;
    if (args[4].Kind() != VALUE_OBJECT)
    {
        Error_Raise("argument 5 needs to be a struct");
        return nullptr;
    }
    return args[4].pObj;
}

// A failed creation answers noone: a reference to no instance would pass
// checks that compare against noone.
BUILTIN(F_InstanceCreateDepth)
{
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    const int32_t depth = Arg_GetInt32(args, 2), object = Arg_GetInt32(args, 3);
    KXObjectBase* vars = CreateVariables(argc, args);
    SetInstance(result, Command_InstanceCreateDepth(object, x, y, depth, nullptr, vars));
}

BUILTIN(F_InstanceCreateLayer)
{
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    const int32_t object = Arg_GetInt32(args, 3);
    KXObjectBase* vars = CreateVariables(argc, args);
    // The third argument names the layer when it is a string and is a layer id otherwise.
    CInstance* made = args[2].Kind() == VALUE_STRING
                          ? Command_InstanceCreateLayerByName(object, x, y, Arg_GetString(args, 2), nullptr, vars)
                          : Command_InstanceCreateLayer(object, x, y, Arg_GetInt32(args, 2), nullptr, vars);
    SetInstance(result, made);
}

BUILTIN(F_InstanceCopy)
{
    CRoom* room = Room_GetCurrent();
    if (!room)
    {
        SetReal(result, -1);
        return;
    }
    if (!IsInstance(self))
    {
        Error_Raise("instance_copy : source is not an instance");
        return;
    }
    const int32_t id = Room_NextInstanceId();
    auto* copy = new CInstance(self->m_x, self->m_y, id, self->m_objectIndex, false);
    // CopyFrom works on the whole instance, so the id is written again afterwards: the copy must
    // end up with its own and not its source's.
    copy->CopyFrom(self, true);
    copy->m_id = id;
    // The copy is a new instance: whatever its source's end has reached (its
    // Destroy event running, marked dead or waiting for a rollback destroy)
    // is not the copy's, which would otherwise never be destroyed or removed.
    constexpr uint32_t kSourcesEnd =
        INST_DEAD | INST_DESTROY_STARTED | INST_ROLLBACK_DESTROY | INST_ROLLBACK_DESTROY_EVENT;
    // The flags must be cleared before the room takes the copy, which until here carries its
    // source's state, including the mark of standing on a layer.
    copy->m_instanceFlags &= ~uint32_t(INST_ON_LAYER | kSourcesEnd);
    room->CopyInstance(copy);
    // Without the argument the copy enters the room with no event performed. With it, pre-create
    // runs before create, and the flag that create has run is set only when both have returned.
    if (Arg_GetBool(args, 0))
    {
        Event_PerformGuarded(copy, copy, EV_PRECREATE, 0);
        Event_PerformGuarded(copy, copy, EV_CREATE, 0);
        copy->m_instanceFlags |= INST_CREATE_RUN;
    }
    SetInstance(result, copy);
}

BUILTIN(F_InstanceChange)
{
    if (!IsInstance(self))
    {
        Error_Raise("not an instance");
        return;
    }
    // A managed object may not change while the rollback code holds it read-only; Instance_Destroy
    // applies the same guard.
    if (self->m_pObject && (self->m_pObject->m_flags & OBJ_MANAGED) && Rollback_ReadOnlyCount() > 0)
    {
        Error_Raise("Unable to change managed object: %s", Rollback_ReadOnlyReason());
        return;
    }
    Command_InstanceChange(self, Arg_GetInt32(args, 0), Arg_GetBool(args, 1));
}

} // namespace

// Takes one of three paths: a mark for later under a running rollback session, the full destroy
// command, or a quiet end with only the clean-up event. False means just that the read-only guard
// refused; an instance that needs nothing done still gives true, so that a caller's loop goes on.
bool Instance_Destroy(CInstance* inst, bool performEvents, bool force)
{
    if (inst->m_pObject && (inst->m_pObject->m_flags & OBJ_MANAGED) && Rollback_ReadOnlyCount() > 0)
    {
        Error_Raise("Unable to destroy managed object during draw or destroy event and before the rollback "
                    "start event.");
        return false;
    }
    // Makes a repeated destroy harmless, such as one from the instance's own events after it was
    // marked dead. A deactivated instance is left as it is.
    if (inst->m_instanceFlags & (INST_DEAD | INST_DEACTIVATED)) return true;
    // A running rollback session only marks managed instances: the frame may
    // be simulated again, and the removal waits until it is confirmed.
    if (!force && (inst->m_instanceFlags & INST_MANAGED) && Run_IsRollbackRunning())
    {
        // Only the first request counts. A second one in the same session changes neither the
        // frame nor the event choice, and the global count stays at one per marked instance.
        if (!(inst->m_instanceFlags & INST_ROLLBACK_DESTROY))
        {
            inst->m_instanceFlags |= INST_ROLLBACK_DESTROY;
            ++g_RollbackDestroyCount;
            inst->m_rollbackDestroyFrame = Run_GetCurrentFrame();
            if (performEvents)
                inst->m_instanceFlags |= INST_ROLLBACK_DESTROY_EVENT;
            else
                inst->m_instanceFlags &= ~INST_ROLLBACK_DESTROY_EVENT;
        }
        return true;
    }
    if (performEvents)
    {
        Command_InstanceDestroy(inst);
        return true;
    }
    // Leaving out the events still runs clean-up, which comes before the dead mark so that the
    // event sees an instance not yet marked.
    Event_PerformGuarded(inst, inst, EV_CLEANUP, 0);
    inst->m_instanceFlags |= INST_DEAD;
    ++g_DeadInstanceCount;
    // The instance is only marked and counted here, not freed, so pointers collected by Targets
    // stay usable through the rest of the caller's loop. The flag asks for the active list to be
    // swept later.
    g_SweepActiveList = true;
    return true;
}

namespace
{
BUILTIN(F_InstanceDestroy)
{
    // Without arguments the caller destroys itself. A reference is read straight from its low 32
    // bits, without number conversion.
    int32_t target = -1;
    if (argc > 0) target = RValue_ToInt32(&args[0]);
    if (argc > 0 && args[0].Kind() == VALUE_REF) target = args[0].v32;
    const bool events = argc > 1 ? Arg_GetBool(args, 1) : true;
    // Code can run with a struct as self. Targets would silently drop it, so this case is reported
    // instead.
    if (target == -1 && !IsInstance(self))
    {
        Error_Raise("not an instance");
        return;
    }
    // The targets were collected before the first destroy, so events that create or destroy others
    // do not change this round. A refusal by the guard ends the loop, leaving the remaining
    // targets alone.
    for (CInstance* inst : Targets(target, self, other))
        if (!Instance_Destroy(inst, events, false)) return;
}

// The id in a reference is its low 32 bits; any other value goes through the usual number
// conversion.
int32_t TargetOf(const RValue* v)
{
    if (v->Kind() == VALUE_REF) return v->v32;
    return RValue_ToInt32(v);
}

BUILTIN(F_InstanceExists)
{
    const RValue* v = &args[0];
    const uint32_t k = v->Kind();
    // These values answer false without being converted. A reference to another kind of resource
    // must stop here: with index 3 it would otherwise be taken for object 3 and could wrongly be
    // found.
    if (k == VALUE_UNDEFINED || k == VALUE_ARRAY ||
        (k == VALUE_REF && RValue_RefType(v) != REFTYPE_INSTANCE && RValue_RefType(v) != REFTYPE_OBJECT))
    {
        SetReal(result, 0);
        return;
    }
    bool found = false;
    // One live instance is enough; dead, deactivated and rollback-pending ones do not count as
    // existing.
    for (CInstance* inst : Targets(TargetOf(v), self, other))
        if (inst->IsLive())
        {
            found = true;
            break;
        }
    SetReal(result, found ? 1 : 0);
}

BUILTIN(F_InstanceNumber)
{
    const int32_t target = Arg_GetInt32(args, 0);
    // Self and other are answered directly, before the room check, so they count even when there
    // is no current room.
    if (target == -1 || target == -2)
    {
        CInstance* who = target == -1 ? self : other;
        SetReal(result, IsInstance(who) && who->IsLive() ? 1 : 0);
        return;
    }
    if (!Room_GetCurrent())
    {
        SetReal(result, 0);
        return;
    }
    // An instance that changed away this step still stands in its old
    // object's list but no longer counts there.
    int32_t n = 0;
    // The iterator is walked directly, not through Targets, because the count needs the state each
    // instance came from. One that changed from the target object to a child of it is skipped in
    // state 0, comes in state 1 and is counted once; one that changed to an unrelated object comes
    // in state 0 and is left out.
    InstanceIterator it;
    InstanceIter_Init(it, target, self, other, false);
    for (KXObjectBase* o = InstanceIter_Get(it); o; InstanceIter_Next(it), o = InstanceIter_Get(it))
        if (IsInstance(o) && static_cast<CInstance*>(o)->IsLive() &&
            !(it.state == 0 && (static_cast<CInstance*>(o)->m_instanceFlags & INST_OBJECT_CHANGED)))
            ++n;
    SetReal(result, n);
}

BUILTIN(F_InstanceFind)
{
    const int32_t target = Arg_GetInt32(args, 0), n = Arg_GetInt32(args, 1);
    CInstance* found = nullptr;
    if (n >= 0)
    {
        int32_t count = 0;
        // The index counts live instances only, from 0, since the counter moves only after IsLive
        // has passed. For live, dead, live and n = 1 the third is found. A negative or too large n
        // leaves the result at noone.
        for (CInstance* inst : Targets(target, self, other))
            if (inst->IsLive() && count++ == n)
            {
                found = inst;
                break;
            }
    }
    SetInstance(result, found);
}

// Nearest (sign 1) or furthest (sign -1) by the squared distance of the
// origins; the first in list order wins a tie.
CInstance* Extreme(float x, float y, int32_t target, int sign)
{
    CRoom* room = Room_GetCurrent();
    // Only objects and all are searched: self, other and single instance ids find nothing.
    if (!room || target == -1 || target == -2 || target >= 100000) return nullptr;
    CInstance* best = nullptr;
    // Both starts lose to the first live instance, as a squared distance is at least 0. From (0,0)
    // an instance at (3,4) gives 25, which is below FLT_MAX and above -1.
    float bestDistance = sign > 0 ? FLT_MAX : -1.0f;
    for (CInstance* inst : Targets(target, nullptr, nullptr))
    {
        if (!inst->IsLive()) continue;
        const float dx = inst->m_x - x, dy = inst->m_y - y, d = dx * dx + dy * dy;
        if (sign > 0 ? d < bestDistance : d > bestDistance)
        {
            bestDistance = d;
            best = inst;
        }
    }
    return best;
}

BUILTIN(F_InstanceNearest)
{
    SetInstance(result, Extreme(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetInt32(args, 2), 1));
}

BUILTIN(F_InstanceFurthest)
{
    SetInstance(result, Extreme(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetInt32(args, 2), -1));
}

// The flag takes effect at once, while the instance stays in its present list and the move is
// recorded for later. One already in the inactive list needs no record: it was activated earlier
// this step, or is still deactivated, and stands where it should end up.
void Deactivate(CInstance* inst)
{
    if (!(inst->m_instanceFlags & INST_IN_INACTIVE_LIST)) Run_AddActivationChange(inst);
    inst->m_instanceFlags |= INST_DEACTIVATED;
}

// The mirror of Deactivate. An instance deactivated earlier in the same step still stands in the
// active list, so lowering its flag is all it takes.
void Activate(CInstance* inst)
{
    if (inst->m_instanceFlags & INST_IN_INACTIVE_LIST) Run_AddActivationChange(inst);
    Instance_SetDeactivated(inst, false);
}

// The deactivated instances of the room: those still in the active list
// (deactivated during this step) and those of the inactive list.
std::vector<CInstance*> Deactivated()
{
    std::vector<CInstance*> out;
    CRoom* room = Room_GetCurrent();
    if (!room) return out;
    // Both lists are needed because the flag changes before the move does. The mask test asks for
    // the deactivated flag with neither gone flag set, so instances of the inactive list that were
    // activated this step are left out too.
    for (RoomInstanceList* list : {&room->m_active, &room->m_deactivated})
        for (CInstance* inst = list->head; inst; inst = inst->m_pNext)
            if ((inst->m_instanceFlags & (kGone | INST_DEACTIVATED)) == INST_DEACTIVATED) out.push_back(inst);
    return out;
}

BUILTIN(F_InstanceDeactivateAll)
{
    const bool notMe = Arg_GetBool(args, 0);
    for (CInstance* inst : Targets(-3, self, other))
        if (inst->IsLive()) Deactivate(inst);
    // The caller is deactivated with the rest and then brought back. The test uses kGone because
    // IsLive is already false for it at this point.
    if (notMe && IsInstance(self) && !(self->m_instanceFlags & kGone)) Activate(self);
}

BUILTIN(F_InstanceDeactivateObject)
{
    for (CInstance* inst : Targets(Arg_GetInt32(args, 0), self, other))
        if (inst->IsLive()) Deactivate(inst);
}

// The shared region rule: a box that only touches the region is inside.
bool Outside(float left, float top, float right, float bottom, float l, float t, float r, float b)
{
    // The comparisons are strict: with a region ending at 100, a box starting at 100 is not
    // outside, while one starting at 100.5 is.
    return top > b || t > bottom || l > right || left > r;
}

BUILTIN(F_InstanceDeactivateRegion)
{
    const float left = Arg_GetFloat(args, 0), top = Arg_GetFloat(args, 1);
    const float right = left + Arg_GetFloat(args, 2), bottom = top + Arg_GetFloat(args, 3);
    const bool inside = Arg_GetBool(args, 4), notMe = Arg_GetBool(args, 5);
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    // Collected first, so that nothing done to an instance below can disturb the walk along the
    // list links.
    std::vector<CInstance*> candidates;
    for (CInstance* inst = room->m_active.head; inst; inst = inst->m_pNext)
        candidates.push_back(inst);
    // An instance activated this step can be live and still stand in the inactive list, so that
    // list is searched too when changes are on record. The IsLive test drops the ones still
    // deactivated.
    if (Run_ActivationChangedInstances().count > 0)
        for (CInstance* inst = room->m_deactivated.head; inst; inst = inst->m_pNext)
            candidates.push_back(inst);
    for (CInstance* inst : candidates)
    {
        if (!inst->IsLive()) continue;
        // The stored box can be stale after a move, so it is brought up to date before it is
        // compared.
        inst->EnsureBoundingBox(true);
        const bool out = Outside(left, top, right, bottom, inst->m_bboxLeft, inst->m_bboxTop, inst->m_bboxRight,
                                 inst->m_bboxBottom);
        // With inside true this picks the instances that are not out, with inside false those that
        // are.
        if (out != inside) Deactivate(inst);
    }
    // Self is brought back only if it is deactivated now, whether by the loop above or before it.
    if (notMe && IsInstance(self) && !(self->m_instanceFlags & kGone) && (self->m_instanceFlags & INST_DEACTIVATED))
        Activate(self);
}

BUILTIN(F_InstanceActivateRegion)
{
    const float left = Arg_GetFloat(args, 0), top = Arg_GetFloat(args, 1);
    const float right = left + Arg_GetFloat(args, 2), bottom = top + Arg_GetFloat(args, 3);
    const bool inside = Arg_GetBool(args, 4);
    for (CInstance* inst : Deactivated())
    {
        bool out;
        // With neither a sprite nor a mask there is no box to test, so the instance's position
        // stands for it, under the same rule that touching counts as inside.
        if (Sprite_Exists(inst->m_spriteIndex) || Sprite_Exists(inst->m_maskIndex))
        {
            inst->EnsureBoundingBox(true);
            out = Outside(left, top, right, bottom, inst->m_bboxLeft, inst->m_bboxTop, inst->m_bboxRight,
                          inst->m_bboxBottom);
        }
        else
            out = top > inst->m_y || inst->m_x > right || left > inst->m_x || inst->m_y > bottom;
        if (out != inside) Activate(inst);
    }
}

BUILTIN(F_InstanceActivateAll)
{
    // Deactivated returns a finished copy, so Activate can change flags and record moves without
    // affecting the loop.
    for (CInstance* inst : Deactivated())
        Activate(inst);
}

BUILTIN(F_InstanceActivateObject)
{
    const int32_t target = Arg_GetInt32(args, 0);
    if (target == -1 || target == -2)
    {
        CInstance* who = target == -1 ? self : other;
        // Self and other need no check of the deactivated flag: on an active instance Activate
        // records nothing and lowers a flag that is already down.
        if (IsInstance(who) && !(who->m_instanceFlags & kGone)) Activate(who);
        return;
    }
    if (target >= 100000)
    {
        CInstance* inst = Instance_FindById(target);
        if (inst && !(inst->m_instanceFlags & kGone) && (inst->m_instanceFlags & INST_DEACTIVATED)) Activate(inst);
        return;
    }
    // Objects and all go through the deactivated instances rather than the iterator, whose default
    // walk leaves out the room's inactive list.
    for (CInstance* inst : Deactivated())
        if (target == -3 || inst->m_objectIndex == target || Object_HasAncestor(inst->m_pObject, target))
            Activate(inst);
}
} // namespace

// Lets other files run the built-in itself, with its argument rules and errors, and throws the
// result away.
void Instance_DestroyFromCode(CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue result;
    F_InstanceDestroy(result, self, other, argc, args);
}

void Instance_Activate(CInstance* self, CInstance* other, int32_t target)
{
    RValue result;
    // The target travels as a double, which holds each 32-bit integer exactly, so the built-in
    // reads back the same id.
    RValue arg{double(target)};
    F_InstanceActivateObject(result, self, other, 1, &arg);
}

namespace
{
// What the built-in variable instance_id gives at that index.
BUILTIN(F_InstanceIdGet)
{
    const int32_t index = Arg_GetInt32(args, 0);
    const int32_t variable = Variable_FindBuiltin("instance_id");
    // When the variable or its getter is missing, the result is left as the caller set it up.
    if (variable < 0 || !g_BuiltinVariables[variable].getter) return;
    // The getter writes over result, so a reference counted value still in it has to be released
    // first.
    RValue_FreeIfRefCounted(&result);
    g_BuiltinVariables[variable].getter(self, index, &result);
}
} // namespace

const BuiltinFunctionEntry kInstanceIdBuiltins[] = {
    {"instance_id_get", F_InstanceIdGet, 1},
};

void Instance_RegisterIdBuiltin()
{
    Function_AddTable(kInstanceIdBuiltins, false);
}

// The functions named in these tables sit in an unnamed namespace, so a new built-in needs a row
// here as well as its body. Destruction and activation by object also have the wrappers above for
// calls from C++.
const BuiltinFunctionEntry kCreationBuiltins[] = {
    {"instance_find", F_InstanceFind, 2},
    {"instance_exists", F_InstanceExists, 1},
    {"instance_number", F_InstanceNumber, 1},
};

void Instance_RegisterCreationBuiltins()
{
    Function_AddTable(kCreationBuiltins);
}

const BuiltinFunctionEntry kSearchBuiltins[] = {
    {"instance_nearest", F_InstanceNearest, 3},
    {"instance_furthest", F_InstanceFurthest, 3},
};

void Instance_RegisterSearchBuiltins()
{
    Function_AddTable(kSearchBuiltins);
}

const BuiltinFunctionEntry kChangeBuiltins[] = {
    {"instance_create_depth", F_InstanceCreateDepth, 4},
    {"instance_create_layer", F_InstanceCreateLayer, 4},
    {"instance_copy", F_InstanceCopy, 1},
    {"instance_change", F_InstanceChange, 2},
    {"instance_destroy", F_InstanceDestroy, -1},
};

void Instance_RegisterChangeBuiltins()
{
    Function_AddTable(kChangeBuiltins);
}

const BuiltinFunctionEntry kActivationBuiltins[] = {
    {"instance_deactivate_all", F_InstanceDeactivateAll, 1},
    {"instance_deactivate_object", F_InstanceDeactivateObject, 1},
    {"instance_deactivate_region", F_InstanceDeactivateRegion, 6},
    {"instance_activate_all", F_InstanceActivateAll, 0},
    {"instance_activate_object", F_InstanceActivateObject, 1},
    {"instance_activate_region", F_InstanceActivateRegion, 5},
};

void Instance_RegisterActivationBuiltins()
{
    Function_AddTable(kActivationBuiltins);
}
