#pragma once
#include <cstdint>

// What objects, instances and rooms use of neighbouring areas that are built
// elsewhere. Object_Services.cpp holds weak stand-ins with the owners' names
// and contracts (doing nothing, or reporting "none"); each owner's strong
// definition replaces its stand-in at link time.

class CInstance;
class CRoom;

// Collision tree (collision area).
void CollisionTree_Add(CInstance* instance);
void CollisionTree_MarkMoved(CInstance* instance);
void CollisionTree_Remove(CInstance* instance);
void CollisionTree_Rebuild(bool resetInterest);
void CollisionTree_Reset();
void CollisionTree_Destroy(); // drops the tree without rebuilding (mass removal)
extern bool g_CollisionWholeRoom;

// Sprites (sprite area).
bool Sprite_Exists(int32_t sprite);
int32_t Sprite_GetFrameCount(int32_t sprite); // 0 for a missing sprite

// Physics (physics area).
void Physics_DestroyObject(void* physicsObject);

// Run loop: deferred-work lists, the event pass counter, the pending room,
// the error flag of the script-error machinery, and the lists of instances
// whose object or activation changed during this step.
void Run_ForgetPendingInstance(CInstance* instance);
extern uint64_t g_EventPassCounter;
extern int32_t PendingRoom; // -1: no room change pending
extern bool g_ErrorRaised;
struct InstancePointerList
{
    CInstance** items;
    int32_t count;
};
InstancePointerList Run_ChangedObjectInstances();
InstancePointerList Run_ActivationChangedInstances();
// True when a persistent instance carried into the next room has this id.
bool Run_IsCarriedInstanceId(int32_t id);
// Reports a script exception that escaped a guarded event (the error machinery's).
void Error_ReportUnhandled(const char* message);
// Object change of an instance (instance copy and change area).
void Instance_ChangeObject(CInstance* instance, int32_t objectIndex);
// Rollback: the frame below which pending destroys are carried out.
int64_t Rollback_GetRemovalFrame(bool laterFrame);
// Variable storage: assigns a member of an instance by variable id.
class KXObjectBase;
struct RValue;
bool Variable_SetOnObject(KXObjectBase* object, int32_t id, int32_t arrayIndex, const RValue* value);
// Tilesets (sprite area): the image size of a tileset; false when it does not exist.
bool Background_GetSize(int32_t index, int32_t* width, int32_t* height);
// Rollback: managed instances may not be made now (draw, destroy, before the start event).
bool Rollback_ManagedCreationForbidden();
