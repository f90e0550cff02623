#include "Files/Physics/Physics_Init.h"

#include "Files/Base/GameClock.h"

#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Runner/Header.h"

void Physics_StepWorld(void* world, int32_t framesPerSecond, bool anyPaths)
{
    PhysicsWorld_Step(static_cast<PhysicsWorld*>(world), uint32_t(framesPerSecond), anyPaths);
}

int32_t Physics_StepsPerSecond(const CRoom* room)
{
    if (g_Header.newGeneration) return int32_t(g_GameClock.GetFPS());
    return room ? room->m_speed : 0;
}

void* Physics_CreateRoomWorld(CRoom* room)
{
    const int32_t speed = g_Header.newGeneration ? int32_t(g_Header.gameSpeed) : room->m_speed;
    // A damaged room's scale of 0 would divide every copy-back by zero.
    room->m_pixelsToMetres = Physics_UsableScale(room->m_pixelsToMetres);
    PhysicsWorld* world = PhysicsWorld_Create(room->m_pixelsToMetres, speed);
    // The gravity words were truncated to whole numbers when the room was read.
    PhysicsWorld_SetGravity(world, float(room->m_gravityX), float(room->m_gravityY));
    return world;
}

void Physics_DestroyWorld(void* world)
{
    PhysicsWorld_Destroy(static_cast<PhysicsWorld*>(world));
}

void Physics_Shutdown()
{
    PhysicsFixture_ClearAll();
    Physics_JointClearAll();
}
