#include "Files/Physics/Physics.h"

// No physics world exists yet, so no instance holds a physics object.

void Physics_DestroyObject(void*) {}

bool Physics_GetBodyState(void*, PhysicsBodyState*)
{
    return false;
}
void Physics_SetRotation(void*, float) {}
void Physics_SetPosition(void*, float, float) {}
void Physics_SetAngularVelocity(void*, float) {}
void Physics_SetLinearVelocity(void*, float, float) {}
void Physics_SetLinearDamping(void*, float) {}
void Physics_SetAngularDamping(void*, float) {}
void Physics_SetBullet(void*, bool) {}
void Physics_SetFixedRotation(void*, bool) {}
void Physics_SetActive(void*, bool) {}

int32_t PhysicsWorld_GetContactPointCount(void*, CInstance*)
{
    return 0;
}
bool PhysicsWorld_GetContactPoint(void*, CInstance*, int32_t, float*, float*)
{
    return false;
}
bool PhysicsWorld_GetContactNormal(void*, CInstance*, int32_t, float*, float*)
{
    return false;
}
