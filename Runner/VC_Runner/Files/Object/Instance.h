#pragma once
#include "Files/Base/ObjectModel.h"
#include "Files/Object/Object.h"

#include <cstdint>

// A game object instance: a collected script object (OBJECT_KIND 1) with the
// built-in fields that the instance variables read and write.

class CObjectDef;
class CCode;

enum InstanceFlags : uint32_t
{
    INST_DEAD = 0x1,
    INST_DEACTIVATED = 0x2,
    INST_CREATE_RUN = 0x4,
    INST_BBOX_DIRTY = 0x8,
    INST_VISIBLE = 0x10,
    INST_SOLID = 0x20,
    INST_PERSISTENT = 0x40,
    INST_DESTROY_STARTED = 0x80,
    INST_CARRIED_OVER = 0x100,
    INST_PRECISE_MASK = 0x200,
    INST_ON_LAYER = 0x400,
    INST_TIMELINE_RUNNING = 0x800,
    INST_TIMELINE_LOOP = 0x1000,
    INST_WAS_OUTSIDE = 0x2000,
    INST_UNTRANSFORMED = 0x4000,
    INST_IN_TREE = 0x8000,
    INST_IN_SEQUENCE = 0x20000,
    INST_OBJECT_CHANGED = 0x40000,
    INST_IN_INACTIVE_LIST = 0x80000,
    INST_ROLLBACK_DESTROY = 0x100000,
    INST_MANAGED = 0x200000,
    INST_ROLLBACK_DESTROY_EVENT = 0x400000,
    INST_MADE_BY_SEQUENCE = 0x800000,
    INST_DRAWN_BY_SEQUENCE = 0x1000000,
};
// Made by a sequence and drawn by it: the layer pass leaves these to the
// sequence, and the sequence draws only these.
constexpr uint32_t INST_LEFT_TO_SEQUENCE = INST_MADE_BY_SEQUENCE | INST_DRAWN_BY_SEQUENCE;
// Not live: dead, deactivated or waiting for a rollback destroy.
constexpr uint32_t INST_NOT_LIVE = INST_DEAD | INST_DEACTIVATED | INST_ROLLBACK_DESTROY;
constexpr uint32_t INST_NOT_LIVE_OR_IN_TREE = INST_NOT_LIVE | INST_IN_TREE;

constexpr int32_t INSTANCE_ALARMS = 12;

// Membership of one intrusive list (collision candidates, moved, with-loop).
struct InstanceListLink
{
    CInstance* next;
    CInstance* prev;
    void* owner; // null: in no list
};

// Created on the first write of a path or timeline field.
struct InstancePathTimeline
{
    int32_t pathIndex = -1;
    float pathPosition = 0;
    float pathPositionPrevious = 0;
    float pathSpeed = 0;
    float pathScale = 0;
    float pathOrientation = 0;
    int32_t pathEndAction = 0;
    float pathOriginX = 0, pathOriginY = 0;
    int32_t timelineIndex = -1;
    float timelinePrevPosition = 0;
    float timelinePosition = 0;
    float timelineSpeed = 1;
};

class CInstanceSkeleton;
class CInstance : public KXObjectBase
{
  public:
    CInstance(float x, float y, int32_t id, int32_t objectIndex, bool addToObjectList);
    ~CInstance() override;

    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;
    void ClearWeakRefs() override;

    // Leaves the run loop's pending lists, the physics world, the collision tree and the object's lists.
    void RemoveFromLists();

    void SetObjectIndex(int32_t objectIndex, bool addToObjectList);
    // Solid, visible and persistent as the object gives them, with what
    // solidity means for the collision tree.
    void TakeObjectFlags(const CObjectDef* def);
    void SetDirection(float d);
    void SetSpeed(float s);
    void SetHSpeed(float h);
    void SetVSpeed(float v);
    void ComputeSpeedFromComponents();
    void ComputeComponentsFromSpeed();
    void AddMotion(float direction, float speed);
    void ApplyFrictionGravity();
    void SetImageAngle(float a);
    void SetImageXScale(float s);
    void SetImageYScale(float s);
    void UpdateUntransformedFlag();
    void SetPosition(float x, float y);
    void SetSpriteIndex(int32_t sprite);
    void SetMaskIndex(int32_t mask);
    // Recomputes the bounding box from the mask sprite, scale, angle and
    // position and clears the dirty flag; with updateTree also the collision tree entry.
    void ComputeBoundingBox(bool updateTree);
    // Recomputes the box when it is marked dirty, and always for a skeleton mask.
    void EnsureBoundingBox(bool updateTree);
    // The skeleton posed for the instance's skeleton sprite, made on first
    // need (null when the sprite is not a skeleton sprite), and the one of
    // its mask sprite; FreeSkeletons releases both (a release during the
    // skeleton's own update waits until the update returns).
    CInstanceSkeleton* GetSkeletonInstance();
    CInstanceSkeleton* GetMaskSkeletonInstance();
    void FreeSkeletons();
    // The sprite whose mask collides: mask_index, else sprite_index.
    int32_t GetMaskSpriteIndex() const { return m_maskIndex >= 0 ? m_maskIndex : m_spriteIndex; }

    // Collision tests: the box first, then by the mask's kind an oriented-box
    // test or the sprite's precise test.
    static bool CollisionInstance(CInstance* a, CInstance* b, bool refreshBoxes);

    // The saved-game record of this instance, written at the buffer's
    // position. Deserialise checks the whole record before anything changes;
    // a damaged record is refused (false, the instance and the buffer
    // position untouched).
    void Serialise(class IBuffer* buffer);
    // Takes every field, the path and timeline record and all variables of
    // the source, its id included (callers that need a new id restore it).
    void CopyFrom(const CInstance* source, bool addToObjectList);
    bool Deserialise(class IBuffer* buffer, bool addToObjectList);
    // Walks one record at the buffer's position as Deserialise checks it,
    // changing nothing; on success the position moves past the record.
    static bool CheckRecord(class IBuffer* buffer);
    bool CollisionPoint(float x, float y, bool precise);
    bool CollisionRectangle(float x1, float y1, float x2, float y2, bool precise);
    bool CollisionLine(float x1, float y1, float x2, float y2, bool precise);
    // The ellipse inscribed in the rectangle.
    bool CollisionEllipse(float x1, float y1, float x2, float y2, bool precise);

    // A skeleton sprite counts the frames of its current animation; a change
    // of that count rescales image_index and the animation time with it.
    float GetImageIndex();
    double GetImageNumber();
    int32_t GetAlarm(uint32_t i) const { return i < INSTANCE_ALARMS ? m_alarm[i] : -1; }
    void SetAlarm(uint32_t i, int32_t value)
    {
        if (i < INSTANCE_ALARMS) m_alarm[i] = value;
    }

    // Path and timeline fields; reads without a record give the record's initial values.
    InstancePathTimeline& PathTimeline();
    const InstancePathTimeline* PathTimelineIfAny() const { return m_pPathTimeline; }
    void SetPathIndex(int32_t v) { PathTimeline().pathIndex = v; }
    void SetPathPosition(float v);
    void SetPathPositionPrevious(float v);
    void SetPathSpeed(float v) { PathTimeline().pathSpeed = v; }
    void SetPathScale(float v) { PathTimeline().pathScale = v; }
    void SetPathOrientation(float v) { PathTimeline().pathOrientation = v; }
    void SetPathEndAction(int32_t v) { PathTimeline().pathEndAction = v; }
    void SetPathOriginX(float v) { PathTimeline().pathOriginX = v; }
    void SetPathOriginY(float v) { PathTimeline().pathOriginY = v; }
    // Starts following a path (path -1 or less stops); a missing path, a
    // path of length 0 or a negative scale leave no path.
    void StartPath(int32_t path, float speed, float scale, float orientation, bool relative, int32_t endAction);
    // One step along the path: the end action at either end, then the
    // instance set on the path's point facing along its step, with no speed
    // of its own. True when an end was reached while moving (End of Path).
    bool AdaptToPath();
    void SetTimelineIndex(int32_t v) { PathTimeline().timelineIndex = v; }
    void SetTimelinePrevPosition(float v) { PathTimeline().timelinePrevPosition = v; }
    void SetTimelinePosition(float v) { PathTimeline().timelinePosition = v; }
    void SetTimelineSpeed(float v) { PathTimeline().timelineSpeed = v; }

    // Makes the physics body from the object's settings when the room has a world.
    void CreatePhysicsBody(class CRoom* room);
    void RecreatePhysicsBody(class CRoom* room);

    bool IsLive() const { return (m_instanceFlags & INST_NOT_LIVE) == 0; }

    // Fields. The ones every event pass reads come first, beside the object
    // model's kind, so a pass over many instances touches few cache lines.
    uint32_t m_instanceFlags = INST_DRAWN_BY_SEQUENCE; // InstanceFlags (m_flags is the object model's)
    int32_t m_objectIndex;
    CInstance* m_pNext = nullptr; // room list links
    CInstance* m_pPrev = nullptr;
    InstanceListNode m_ownNode; // the node of the object's own instance list
    int32_t m_id;
    uint64_t m_createCounter;
    CObjectDef* m_pObject = nullptr;
    void* m_pPhysicsObject = nullptr;
    void* m_pSkeletonInstance = nullptr;
    void* m_pCollisionSkeleton = nullptr;
    KXObjectBase* m_pSequenceInstance = nullptr;
    int32_t m_spriteIndex = -1;
    float m_sequenceHead = 0;
    float m_sequenceHeadPrevious = 0;
    float m_sequenceHeadDirection = 1;
    float m_imageIndex = 0;
    float m_imageSpeed = 1;
    float m_imageXScale = 1, m_imageYScale = 1;
    float m_imageAngle = 0;
    float m_imageAlpha = 1;
    uint32_t m_imageBlend = 0xFFFFFF;
    float m_x, m_y;
    float m_xstart, m_ystart;
    float m_xprevious, m_yprevious;
    float m_direction = 0;
    float m_speed = 0;
    float m_friction = 0;
    float m_gravityDirection = 270;
    float m_gravity = 0;
    float m_hspeed = 0, m_vspeed = 0;
    float m_bboxLeft = 0, m_bboxTop = 0, m_bboxRight = 0, m_bboxBottom = 0;
    int32_t m_alarm[INSTANCE_ALARMS];
    int64_t m_rollbackDestroyFrame = -1;
    InstancePathTimeline* m_pPathTimeline = nullptr;
    CCode* m_pCreationCode = nullptr;
    CCode* m_pPreCreationCode = nullptr;
    CObjectDef* m_pPreviousObject = nullptr;
    int32_t m_layer = -1;
    int32_t m_maskIndex = -1;
    InstanceListLink m_candidateLink;
    InstanceListLink m_movedLink;
    InstanceListLink m_withLink;
    float m_depth = 0;
    float m_skeletonFramesSeen = -1;
    uint32_t m_collisionPass = 0xFFFFFFFF;
    // The activation-change list this instance is listed in (its number):
    // listed once however often a step switches its activation.
    uint64_t m_activationListed = 0;
    // The last two mouse-over tests of the enter and leave events: bits 0-1
    // the last result (1 under the mouse, 2 not), bits 2-3 set when it changed.
    uint16_t m_mouseOver = 2;

    // This instance's nodes in its object's own list and in the descendant
    // lists of the object and each ancestor, in that order.
    InstanceListNode** m_objectNodes = nullptr;
    int32_t m_objectNodeCount = 0;
};

// An instance's mask box mapped to the room: corners (low x, low y),
// (high x, low y), (high x, high y), (low x, high y).
struct OrientedBox
{
    float x[4], y[4];
};
void Instance_OrientedBox(const CInstance* instance, OrientedBox* out);
// Separating axes over both boxes' edge normals; touching is separated.
bool OrientedBox_Overlap(const OrientedBox& a, const OrientedBox& b);
// The point lies strictly inside both projections.
bool OrientedBox_HitsPoint(const OrientedBox& box, float x, float y);
bool OrientedBox_HitsLine(const OrientedBox& box, float x1, float y1, float x2, float y2);
bool OrientedBox_HitsEllipse(const OrientedBox& box, float cx, float cy, float rx, float ry);

// One value as saved records hold it (kind word, then its payload), written
// or read at the buffer's position. Reading checks the whole value first; with
// a null out it only checks. A refused value leaves the position as it was.
void SaveRecord_WriteValue(class IBuffer* buffer, const RValue* value);
bool SaveRecord_ReadValue(class IBuffer* buffer, RValue* out);

// The instance-id table.
CInstance* Instance_FindById(int32_t id);
// A built-in's instance result: the instance's handle, or noone (-4) for none
// (the other result setters are in Files/Code/Builtin.h).
void SetInstance(RValue& result, const CInstance* inst);
// Destroys one instance (events: Destroy and Clean Up, else Clean Up only).
// While rollback runs a managed instance is only marked, unless forced. False
// when the managed-object lock refuses it (a script error was raised).
bool Instance_Destroy(CInstance* instance, bool performEvents, bool force);
void Instance_MapAdd(CInstance* instance);
void Instance_MapRemove(CInstance* instance);
int32_t Instance_MapCount();
// Deletes every instance the map still holds (shutdown and game load), emptying it.
void Instance_DeleteAll();
// The shared prototype of instances ("[[Instance]]").
KXObjectBase* Instance_GetPrototype();

// Gives the instance another object (instance_change). The instance stays in
// its old object's lists until the changes are relinked between phases.
void Instance_ChangeObject(CInstance* instance, int32_t objectIndex);
void Instance_RelinkObjectLists(CInstance* instance);
// Sets or clears the deactivated flag; an instance coming back is boxed anew
// where it now stands.
void Instance_SetDeactivated(CInstance* instance, bool deactivated);

// What variable access by target uses of instances.
KXObjectBase* Instance_FindObjectById(int32_t id);
bool Instance_IsGone(KXObjectBase* instance);
int32_t Instance_ObjectIndexOf(KXObjectBase* instance);
