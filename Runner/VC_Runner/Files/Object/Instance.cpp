/*
 * Builds, moves, relinks and frees game instances, and keeps the table that finds them by id.
 * Setters that affect the collision shape or motion store the value, mark the bounding box dirty
 * and report the instance to the collision tree. Speed with direction and hspeed with vspeed
 * describe one motion, so writing one pair recomputes the other. An object change has two stages:
 * Instance_ChangeObject switches the settings at once, and Instance_RelinkObjectLists later moves
 * the list membership. Before its memory goes, an instance has to leave the pending lists, the
 * physics world, the collision tree and its object's lists.
 */
#include "Files/Object/Instance.h"
#include "Files/Path/Path.h"

#include "Files/Base/GC.h"
#include "Files/Code/Builtin.h"
#include "Files/Object/Object.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Physics/Physics.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Platform/CHashMap.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr float kPi = 3.1415927f;

using InstanceIdMap = CHashMap<int32_t, CInstance*, IntKeyTraits>;
// Built on first use, so it is ready whichever code asks first. The table is reachable only
// through the Instance_ functions below, and its entries are plain pointers: removing one does not
// delete the instance.
InstanceIdMap& IdMap()
{
    static InstanceIdMap map(512);
    return map;
}

KXObjectBase* g_InstancePrototype = nullptr;
// Its collector slot, kept apart so a freed prototype is never read (the
// shutdown of one game frees it before the next game in the process asks).
int32_t g_InstancePrototypeSlot = -1;

float DegToRad(float d)
{
    return d * kPi / 180.0f;
}

// Values within 0.0001 of a whole number become that number.
float SnapToWhole(float v)
{
    // Trigonometry leaves small residues that would otherwise show as drift: 2.99995 becomes 3,
    // while 2.9998 is too far off and stays.
    float r = std::nearbyint(v);
    return std::fabs(v - r) < 0.0001f ? r : v;
}

// Callers pass a masked object flag as "on"; the conversion to bool makes any nonzero bit count,
// so object flags and instance flags need not share bit positions.
void SetFlag(uint32_t& flags, uint32_t bit, bool on)
{
    flags = on ? (flags | bit) : (flags & ~bit);
}
} // namespace

KXObjectBase* Instance_GetPrototype()
{
    // The collector may have freed it while no instance referred to it (a
    // collector reset frees it too), and another object may since live at its
    // address and slot: only an object with this very class text is it.
    static const char kClass[] = "[[Instance]]";
    KXObjectBase* p = g_InstancePrototype;
    // Only once the table shows it alive is the object itself read.
    const int32_t slot = g_InstancePrototypeSlot;
    if (p && (slot < 0 || slot >= g_GCObjectTable.capacity || g_GCObjectTable.objects[slot] != p ||
              p->m_class != kClass))
        p = nullptr;
    if (!p)
    {
        p = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        p->m_class = kClass;
        GC_AddToRootContainer(p);
        g_InstancePrototype = p;
        g_InstancePrototypeSlot = p->m_slot;
    }
    return p;
}

// ---------------------------------------------------------------------------
// Construction and destruction

CInstance::CInstance(float x, float y, int32_t id, int32_t objectIndex, bool addToObjectList)
    : m_objectIndex(objectIndex), m_ownNode{nullptr, nullptr, this}, m_id(id),
      m_createCounter(g_EventPassCounter), m_x(x), m_y(y), m_xstart(x), m_ystart(y), m_xprevious(x),
      m_yprevious(y)
{
    // The alarms and the three list links have no default initialisers in the class. They are set
    // before SetObjectIndex, which already calls into the collision tree, and a null owner is what
    // says "in no list".
    std::fill(std::begin(m_alarm), std::end(m_alarm), -1);
    m_candidateLink = {nullptr, nullptr, nullptr};
    m_movedLink = {nullptr, nullptr, nullptr};
    m_withLink = {nullptr, nullptr, nullptr};
    SetObjectIndex(objectIndex, addToObjectList);
    m_kind = OBJECT_KIND_CINSTANCE;
    m_class = "[[Instance]]";
    // Made before this instance is registered: a collection while it is made
    // must not find the new instance unreferenced.
    KXObjectBase* prototype = Instance_GetPrototype();
    Register();
    SetPrototype(prototype);
}

// Takes the instance out of play without freeing it. The physics pointer is nulled so that a later
// ClearWeakRefs or the destructor does not destroy the body a second time.
void CInstance::RemoveFromLists()
{
    Run_ForgetPendingInstance(this);
    // Out of the room it is out of the physics world too, with the joints on
    // its body, though the collector frees it later.
    if (m_pPhysicsObject) Physics_DestroyObject(m_pPhysicsObject);
    m_pPhysicsObject = nullptr;
    CollisionTree_Remove(this);
    Object_RemoveInstance(m_pObject, this);
}

CInstance::~CInstance()
{
    // The collision lists link instances too: a freed instance must leave them.
    if (m_objectNodes || m_pPhysicsObject || (m_instanceFlags & INST_IN_TREE) || m_movedLink.owner ||
        m_candidateLink.owner)
    {
        Run_ForgetPendingInstance(this);
        if (m_pPhysicsObject) Physics_DestroyObject(m_pPhysicsObject);
        m_pPhysicsObject = nullptr;
        CollisionTree_Remove(this);
        Object_RemoveInstance(m_pObject, this);
    }
    // The path record belongs to this instance and is deleted with it. The sequence instance is a
    // collected object, so its pointer is only dropped.
    delete m_pPathTimeline;
    m_pPathTimeline = nullptr;
    FreeSkeletons();
    m_pSequenceInstance = nullptr;
    GC_UnregisterObject(this);
}

// Releases all that ties the instance to the engine while its own memory stays valid. Free calls
// it directly; for ThreadFree it must have run beforehand, since that path does not repeat it.
void CInstance::ClearWeakRefs()
{
    Run_ForgetPendingInstance(this);
    if (m_pPhysicsObject) Physics_DestroyObject(m_pPhysicsObject);
    m_pPhysicsObject = nullptr;
    CollisionTree_Remove(this);
    Object_RemoveInstance(m_pObject, this);
    FreeSkeletons();
    KXObjectBase::ClearWeakRefs();
}

bool CInstance::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    // The sequence instance is held by a plain C++ field, which the base class cannot know of.
    // Without this push a collection could free it while the instance still points to it.
    if (m_pSequenceInstance) GC_MarkPush(m_pSequenceInstance, false);
    return true;
}

void CInstance::Free(bool freeMap)
{
    ClearWeakRefs();
    ReleaseContents(freeMap, nullptr);
    // Nothing may touch a member after this line.
    delete this;
}

void CInstance::ThreadFree(bool freeMap, GCThreadContext* context)
{
    // The main thread has released the engine links (ClearWeakRefs) before handing it over.
    ReleaseContents(freeMap, context);
    delete this;
}

// ---------------------------------------------------------------------------
// Object

void CInstance::SetObjectIndex(int32_t objectIndex, bool addToObjectList)
{
    m_objectIndex = objectIndex;
    if (m_pObject)
    {
        Object_RemoveInstance(m_pObject, this);
        m_pObject = nullptr;
    }
    if (m_objectIndex == -1) m_objectIndex = 0;
    CObjectDef* def = Object_FindByIndex(objectIndex);
    if (!def) return;
    m_pObject = def;
    if (addToObjectList) Object_AddInstance(def, this);
    m_maskIndex = def->m_mask;
    m_depth = float(def->m_depth);
    TakeObjectFlags(def);
    SetSpriteIndex(def->m_sprite);
    SetFlag(m_instanceFlags, INST_MANAGED, def->m_flags & OBJ_MANAGED);
    m_instanceFlags |= INST_BBOX_DIRTY;
    CollisionTree_MarkMoved(this);
}

// Copies the object's flags onto the instance, overwriting values set on the instance itself.
void CInstance::TakeObjectFlags(const CObjectDef* def)
{
    if (def->m_flags & OBJ_SOLID)
    {
        m_instanceFlags |= INST_SOLID | INST_BBOX_DIRTY;
        CollisionTree_MarkMoved(this);
    }
    else
    {
        m_instanceFlags &= ~INST_SOLID;
        // A non-solid instance leaves the collision tree only if nothing needs it there:
        // collisions are not kept for the whole room, and its object has neither collision events
        // nor collision interest.
        if (!g_CollisionWholeRoom && !(def->m_flags & (OBJ_COLLISION_EVENTS | OBJ_COLLISION_INTEREST)))
            CollisionTree_Remove(this);
    }
    SetFlag(m_instanceFlags, INST_VISIBLE, def->m_flags & OBJ_VISIBLE);
    SetFlag(m_instanceFlags, INST_PERSISTENT, def->m_flags & OBJ_PERSISTENT);
}

// ---------------------------------------------------------------------------
// Motion, in single precision

void CInstance::SetDirection(float d)
{
    // fmod keeps the sign of its input, so negative angles are lifted by a full turn: 450 becomes
    // 90, and -90 becomes 270.
    float r = std::fmod(d, 360.0f);
    if (r < 0) r += 360.0f;
    m_direction = r;
    ComputeComponentsFromSpeed();
}

void CInstance::SetSpeed(float s)
{
    if (s == m_speed) return;
    m_speed = s;
    ComputeComponentsFromSpeed();
}

void CInstance::SetHSpeed(float h)
{
    if (h == m_hspeed) return;
    m_hspeed = h;
    ComputeSpeedFromComponents();
}

void CInstance::SetVSpeed(float v)
{
    if (v == m_vspeed) return;
    m_vspeed = v;
    ComputeSpeedFromComponents();
}

// Room y grows downwards while angles turn counter-clockwise, hence the minus on the sine.
// Direction 90 at speed 4 gives vspeed -4, and the tiny cosine residue snaps to an hspeed of 0.
// Fields are written directly, because SetHSpeed and SetVSpeed would recompute speed and direction
// in turn.
void CInstance::ComputeComponentsFromSpeed()
{
    float rad = DegToRad(m_direction);
    m_hspeed = SnapToWhole(std::cos(rad) * m_speed);
    m_vspeed = SnapToWhole(-std::sin(rad) * m_speed);
    m_instanceFlags |= INST_BBOX_DIRTY;
    CollisionTree_MarkMoved(this);
}

// Inverse of ComputeComponentsFromSpeed. With h 3 and v 4, atan2 gives about 53.13, so the
// direction is 306.87 and the speed 5. The speed comes out zero or positive, so a negative speed
// turns into a positive one in the opposite direction. Standing still gives direction 0.
void CInstance::ComputeSpeedFromComponents()
{
    float h = m_hspeed, v = m_vspeed;
    float d;
    if (h != 0)
    {
        float a = std::atan2(v, h) * 180.0f / kPi;
        d = a <= 0 ? -a : 360.0f - a;
    }
    else
        d = v > 0 ? 270.0f : (v < 0 ? 90.0f : 0.0f);
    // Snapping can round an angle just under a full turn up to 360; the fmod after it brings that
    // back to 0, so the order matters.
    m_direction = std::fmod(SnapToWhole(d), 360.0f);
    m_speed = SnapToWhole(std::sqrt(h * h + v * v));
    m_instanceFlags |= INST_BBOX_DIRTY;
    CollisionTree_MarkMoved(this);
}

void CInstance::AddMotion(float direction, float speed)
{
    float rad = DegToRad(direction);
    m_hspeed += std::cos(rad) * speed;
    m_vspeed -= std::sin(rad) * speed;
    ComputeSpeedFromComponents();
}

void CInstance::ApplyFrictionGravity()
{
    if (m_friction != 0 && m_speed != 0)
    {
        // Friction pulls the speed towards zero from either side and stops there: speed 0.3 with
        // friction 0.5 would reach -0.2, which counts as crossed and becomes 0. A negative
        // friction speeds the instance up instead. The direction survives a stop made by friction.
        float s = m_speed > 0 ? m_speed - m_friction : m_speed + m_friction;
        bool crossed = (m_speed > 0 && s < 0) || (m_speed < 0 && s > 0);
        if (crossed) s = 0;
        if (s != m_speed)
        {
            m_speed = s;
            ComputeComponentsFromSpeed();
        }
    }
    if (m_gravity != 0)
    {
        // Gravity comes after friction because it adds to the components friction has just
        // refreshed. At the default direction of 270 the sine is -1, so vspeed grows and the
        // instance falls.
        float rad = DegToRad(m_gravityDirection);
        m_hspeed += std::cos(rad) * m_gravity;
        m_vspeed -= std::sin(rad) * m_gravity;
        ComputeSpeedFromComponents();
    }
}

// ---------------------------------------------------------------------------
// Image

void CInstance::SetImageAngle(float a)
{
    if (a == m_imageAngle) return;
    m_imageAngle = a;
    UpdateUntransformedFlag();
    m_instanceFlags |= INST_BBOX_DIRTY;
    CollisionTree_MarkMoved(this);
}

void CInstance::SetImageXScale(float s)
{
    if (s == m_imageXScale) return;
    m_imageXScale = s;
    UpdateUntransformedFlag();
    m_instanceFlags |= INST_BBOX_DIRTY;
    CollisionTree_MarkMoved(this);
}

void CInstance::SetImageYScale(float s)
{
    if (s == m_imageYScale) return;
    m_imageYScale = s;
    UpdateUntransformedFlag();
    m_instanceFlags |= INST_BBOX_DIRTY;
    CollisionTree_MarkMoved(this);
}

// Blend and alpha count as well as scale and angle, so code that writes those two fields directly
// has to call this to keep the flag true.
void CInstance::UpdateUntransformedFlag()
{
    SetFlag(m_instanceFlags, INST_UNTRANSFORMED,
            m_imageXScale == 1 && m_imageYScale == 1 && m_imageAngle == 0 && m_imageBlend == 0xFFFFFF &&
                m_imageAlpha == 1);
}

void CInstance::SetPosition(float x, float y)
{
    // With a skeleton, even an unchanged position goes on to mark the box dirty, as its pose may
    // have changed the shape.
    if (!m_pSkeletonInstance && x == m_x && y == m_y) return;
    m_instanceFlags |= INST_BBOX_DIRTY;
    m_x = x;
    m_y = y;
    CollisionTree_MarkMoved(this);
}

void CInstance::SetMaskIndex(int32_t mask)
{
    if (mask == m_maskIndex) return;
    m_instanceFlags |= INST_BBOX_DIRTY;
    m_maskIndex = mask;
    // This skeleton was posed for the old mask sprite. Dropping it lets GetMaskSkeletonInstance
    // make one for the new mask when it is needed.
    Skeleton_Release(Skeleton_FromSlot(m_pCollisionSkeleton));
    m_pCollisionSkeleton = nullptr;
    CollisionTree_MarkMoved(this);
}

void CInstance::SetSpriteIndex(int32_t sprite)
{
    if (sprite != m_spriteIndex)
    {
        m_skeletonFramesSeen = -1;
        m_spriteIndex = sprite;
        Skeleton_Release(Skeleton_FromSlot(m_pSkeletonInstance));
        m_pSkeletonInstance = nullptr;
        int32_t n = Sprite_Exists(sprite) ? Sprite_GetFrameCount(sprite) : 0;
        // The current frame is kept if the new sprite has it: going to a 4-frame sprite, 2.7 stays
        // and 5.5 restarts at 0. A missing sprite counts 0 frames, so any index from 0 up resets.
        if (int64_t(m_imageIndex) >= n)
        {
            // The sprite's own sequence starts again at its first frame.
            const CSprite* s = Sprite_Get(sprite);
            CSequenceSpriteFramesTrack* frames = Sequence_SpriteFramesTrack(s ? s->m_pSequence : nullptr);
            IKeyframeStore* store = frames ? frames->GetKeyframeStore() : nullptr;
            const Keyframe* first = store ? store->At(0) : nullptr;
            if (first) m_sequenceHead = first->m_frame;
            m_imageIndex = 0;
        }
    }
    m_instanceFlags |= INST_BBOX_DIRTY;
    CollisionTree_MarkMoved(this);
}

float CInstance::GetImageIndex()
{
    return m_pSkeletonInstance ? Skeleton_KeepFrameInAnimation(this) : m_imageIndex;
}

double CInstance::GetImageNumber()
{
    const CSprite* sprite = Sprite_Get(m_spriteIndex);
    if (!sprite) return 0;
    if (sprite->m_spriteType != SPRITE_SKELETON) return sprite->m_numFrames;
    CInstanceSkeleton* s = GetSkeletonInstance();
    return s ? Skeleton_GetAnimationFrameCount(s, sprite, 0) : 0;
}

// Without sprites there is no mask to measure: the box stays as it is.
// ---------------------------------------------------------------------------
// Path and timeline record

InstancePathTimeline& CInstance::PathTimeline()
{
    if (!m_pPathTimeline) m_pPathTimeline = new InstancePathTimeline();
    return *m_pPathTimeline;
}

void CInstance::SetPathPosition(float v)
{
    PathTimeline().pathPosition = std::clamp(v, 0.0f, 1.0f);
}

void CInstance::SetPathPositionPrevious(float v)
{
    PathTimeline().pathPositionPrevious = std::clamp(v, 0.0f, 1.0f);
}

void CInstance::StartPath(int32_t path, float speed, float scale, float orientation, bool relative,
                          int32_t endAction)
{
    InstancePathTimeline& r = PathTimeline();
    r.pathIndex = path;
    if (path < 0) return;
    const CPath* p = Path_Get(path);
    if (!p || p->GetLength() <= 0 || scale < 0)
    {
        r.pathIndex = -1;
        return;
    }
    r.pathSpeed = speed;
    // A path followed backwards starts at its far end, position 1.
    r.pathPosition = speed >= 0 ? 0.0f : 1.0f;
    r.pathPositionPrevious = r.pathPosition;
    r.pathScale = scale;
    r.pathOrientation = orientation;
    r.pathEndAction = endAction;
    if (relative)
    {
        // A relative path is anchored where the instance stands, so it does not jump. Otherwise
        // the instance is placed on the path's starting position, and the origin is the path's
        // first point even when running backwards.
        r.pathOriginX = m_x;
        r.pathOriginY = m_y;
        return;
    }
    float x, y, s;
    p->GetPosition(r.pathPosition, &x, &y, &s);
    SetPosition(x, y);
    r.pathOriginX = p->GetXAt(0);
    r.pathOriginY = p->GetYAt(0);
}

// ---------------------------------------------------------------------------
// Physics body: made by the physics area from the object's settings.

void CInstance::CreatePhysicsBody(CRoom* room)
{
    if (room && room->m_pPhysicsWorldObject) Physics_CreateInstanceBody(this, room->m_pPhysicsWorldObject);
}

void CInstance::RecreatePhysicsBody(CRoom* room)
{
    // The old body goes first, and a new one is made only if the current object uses physics, so
    // m_pObject must already be the new object.
    if (m_pPhysicsObject) Physics_DestroyObject(m_pPhysicsObject);
    m_pPhysicsObject = nullptr;
    if (m_pObject && m_pObject->m_usesPhysics) CreatePhysicsBody(room);
}

// ---------------------------------------------------------------------------
// Instance-id table

void SetInstance(RValue& result, const CInstance* inst)
{
    if (!inst)
    {
        SetReal(result, -4); // noone
        return;
    }
    SetRef(result, inst->m_id, REFTYPE_INSTANCE);
}

CInstance* Instance_FindById(int32_t id)
{
    // Negative ids, such as noone (-4), never reach the table.
    return id < 0 ? nullptr : IdMap().Find(id);
}

void Instance_MapAdd(CInstance* instance)
{
    IdMap().Insert(instance->m_id, instance);
}

void Instance_MapRemove(CInstance* instance)
{
    InstanceIdMap& map = IdMap();
    // Removes the entry only if it is this instance's own; another instance may hold the same id
    // by now.
    if (map.Find(instance->m_id) == instance) map.Remove(instance->m_id);
}

int32_t Instance_MapCount()
{
    return IdMap().GetCount();
}

void Instance_DeleteAll()
{
    // Pointers are copied out and the table emptied before the first delete, so no lookup made
    // during destruction can return a deleted instance, and the loop does not walk a changing map.
    std::vector<CInstance*> held;
    for (auto& e : IdMap())
        held.push_back(e.v);
    IdMap().Clear();
    for (CInstance* instance : held)
    {
        GC_RemoveFromRootContainer(instance);
        delete instance;
    }
}

// Without the step's deferred object change: the change is made at once.
void Instance_ChangeObject(CInstance* instance, int32_t objectIndex)
{
    // Marked now, relinked between phases: an event loop over the old
    // object's list keeps walking it meanwhile.
    if (!(instance->m_instanceFlags & INST_OBJECT_CHANGED)) Run_AddObjectChange(instance);
    instance->m_instanceFlags |= INST_OBJECT_CHANGED;
    instance->m_objectIndex = objectIndex;
    // Several changes in one step keep the object of the step's start.
    if (!instance->m_pPreviousObject) instance->m_pPreviousObject = instance->m_pObject;
    CObjectDef* def = Object_FindByIndex(objectIndex);
    instance->m_pObject = def;
    if (!def) return;
    instance->m_maskIndex = def->m_mask;
    const bool legacy = !g_Header.newGeneration;
    if (legacy) instance->m_depth = float(def->m_depth);
    instance->TakeObjectFlags(def);
    instance->SetSpriteIndex(def->m_sprite);
    if (legacy) Run_AddDepthChange(instance);
    // Also entered when only the old object used physics, so that its body is destroyed.
    if (CRoom* room = Room_GetCurrent(); room && (instance->m_pPhysicsObject || def->m_usesPhysics))
        instance->RecreatePhysicsBody(room);
    instance->m_instanceFlags |= INST_BBOX_DIRTY;
    CollisionTree_MarkMoved(instance);
}

void Instance_SetDeactivated(CInstance* instance, bool deactivated)
{
    // The collision tree holds the box of its deactivation; the instance may
    // have been moved since (by id).
    if (!deactivated && (instance->m_instanceFlags & INST_DEACTIVATED))
    {
        instance->m_instanceFlags |= INST_BBOX_DIRTY;
        CollisionTree_MarkMoved(instance);
    }
    // Set last, because the test above needs the flag's old value to recognise a return from
    // deactivation.
    SetFlag(instance->m_instanceFlags, INST_DEACTIVATED, deactivated);
}

void Instance_RelinkObjectLists(CInstance* instance)
{
    if (instance->m_pPreviousObject) Object_RemoveInstance(instance->m_pPreviousObject, instance);
    instance->m_pPreviousObject = nullptr;
    // An instance in the inactive list is kept out of the new object's lists here.
    if (!(instance->m_instanceFlags & INST_IN_INACTIVE_LIST)) Object_AddInstance(instance->m_pObject, instance);
    instance->m_instanceFlags &= ~INST_OBJECT_CHANGED;
}

KXObjectBase* Instance_FindObjectById(int32_t id)
{
    return Instance_FindById(id);
}

// Null, other kinds of object and merely deactivated instances all answer false.
bool Instance_IsGone(KXObjectBase* instance)
{
    return instance && instance->m_kind == OBJECT_KIND_CINSTANCE &&
           (static_cast<CInstance*>(instance)->m_instanceFlags & (INST_DEAD | INST_ROLLBACK_DESTROY)) != 0;
}

int32_t Instance_ObjectIndexOf(KXObjectBase* instance)
{
    return instance && instance->m_kind == OBJECT_KIND_CINSTANCE
               ? static_cast<CInstance*>(instance)->m_objectIndex
               : -1;
}
