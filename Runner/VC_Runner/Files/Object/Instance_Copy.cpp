// Copying an instance as a whole (instance_copy).
#include "Files/Base/GC.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Sprite/Sprite_Skeleton.h"

void CInstance::CopyFrom(const CInstance* source, bool addToObjectList)
{
    if (m_pObject)
    {
        Object_RemoveInstance(m_pObject, this);
        m_pObject = nullptr;
    }
    m_skeletonFramesSeen = -1;
    m_id = source->m_id;
    m_spriteIndex = source->m_spriteIndex;
    m_sequenceHead = source->m_sequenceHead;
    m_sequenceHeadPrevious = source->m_sequenceHeadPrevious;
    m_sequenceHeadDirection = source->m_sequenceHeadDirection;
    m_imageIndex = source->m_imageIndex;
    m_imageSpeed = source->m_imageSpeed;
    m_imageXScale = source->m_imageXScale;
    m_imageYScale = source->m_imageYScale;
    m_imageAngle = source->m_imageAngle;
    m_imageAlpha = source->m_imageAlpha;
    m_imageBlend = source->m_imageBlend;
    m_maskIndex = source->m_maskIndex;
    m_depth = source->m_depth;
    m_x = source->m_x;
    m_y = source->m_y;
    m_xstart = source->m_xstart;
    m_ystart = source->m_ystart;
    m_xprevious = source->m_xprevious;
    m_yprevious = source->m_yprevious;
    m_direction = source->m_direction;
    m_speed = source->m_speed;
    m_friction = source->m_friction;
    m_gravityDirection = source->m_gravityDirection;
    m_gravity = source->m_gravity;
    m_hspeed = source->m_hspeed;
    m_vspeed = source->m_vspeed;
    m_bboxLeft = source->m_bboxLeft;
    m_bboxTop = source->m_bboxTop;
    m_bboxRight = source->m_bboxRight;
    m_bboxBottom = source->m_bboxBottom;
    m_objectIndex = source->m_objectIndex;
    m_pObject = source->m_pObject;
    if (addToObjectList && m_pObject) Object_AddInstance(m_pObject, this);
    for (int32_t i = 0; i < INSTANCE_ALARMS; ++i)
        m_alarm[i] = source->m_alarm[i];
    // The copy's members are the source's alone: whatever the destination
    // held before goes.
    if (m_yyvarsMap)
    {
        for (auto& e : *m_yyvarsMap)
        {
            RValue_Free(e.v);
            ReleaseMemberSlot(e.v);
        }
        DeleteMap();
    }
    if (source->m_yyvarsMap)
    {
        GCOwnerScope owner(this);
        for (auto& e : *source->m_yyvarsMap)
            Value_AssignCopy(FindOrAddSlotInMap(int32_t(e.k)), e.v);
    }
    // The flags word follows the source whole, the dirty bit with it, but for
    // the marks of lists this instance is not in: it is linked to its object
    // already and waits for no relink, so a source changed this step must not
    // leave it marked as changed (uncounted, and never relinked later), and a
    // source activated this step, still in the inactive list, must not leave
    // it marked as lying there (it would never be unlinked from its list).
    const uint32_t own = INST_IN_TREE | INST_OBJECT_CHANGED | INST_IN_INACTIVE_LIST;
    m_instanceFlags = (source->m_instanceFlags & ~own) | (m_instanceFlags & INST_IN_TREE);
    if (m_instanceFlags & INST_BBOX_DIRTY) CollisionTree_MarkMoved(this);
    if (const InstancePathTimeline* r = source->m_pPathTimeline)
    {
        SetPathIndex(r->pathIndex);
        SetPathPosition(r->pathPosition);
        SetPathSpeed(r->pathSpeed);
        SetPathScale(r->pathScale);
        SetPathOrientation(r->pathOrientation);
        SetPathEndAction(r->pathEndAction);
        SetPathPositionPrevious(r->pathPositionPrevious);
        SetPathOriginX(r->pathOriginX);
        SetPathOriginY(r->pathOriginY);
        SetTimelineIndex(r->timelineIndex);
        SetTimelinePrevPosition(r->timelinePrevPosition);
        SetTimelinePosition(r->timelinePosition);
        SetTimelineSpeed(r->timelineSpeed);
    }
    m_pCreationCode = source->m_pCreationCode;
    m_pPreCreationCode = source->m_pPreCreationCode;
    FreeSkeletons();
    if (CInstanceSkeleton* from = Skeleton_FromSlot(source->m_pSkeletonInstance))
    {
        auto* copy = new CInstanceSkeleton;
        Skeleton_CopyInstance(copy, from);
        m_pSkeletonInstance = copy;
    }
    if (CInstanceSkeleton* from = Skeleton_FromSlot(source->m_pCollisionSkeleton))
    {
        auto* copy = new CInstanceSkeleton;
        Skeleton_CopyInstance(copy, from);
        m_pCollisionSkeleton = copy;
    }
    m_layer = source->m_layer;
}
