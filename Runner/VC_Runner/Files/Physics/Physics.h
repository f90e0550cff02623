#pragma once
#include <cstdint>

// Physics: what other areas ask of the physics world.

// Destroys an instance's physics object (joints, fixtures, body).
void Physics_DestroyObject(void* physicsObject);

class CInstance;
// The body of an instance of an object with physics enabled, in a room's world.
void Physics_CreateInstanceBody(CInstance* instance, void* world);

// What the phy_ instance variables read of a body, in the physics library's
// units (metres, radians, seconds).
struct PhysicsBodyState
{
    float x = 0, y = 0, angle = 0;
    float vx = 0, vy = 0, angularVelocity = 0;
    float linearDamping = 0, angularDamping = 0;
    bool bullet = false, fixedRotation = false, active = false, awake = false;
    int32_t type = 0; // 0 static, 1 kinematic, 2 dynamic
    float mass = 0, inertia = 0; // inertia about the centre of mass
    float localCentreX = 0, localCentreY = 0;
    float worldCentreX = 0, worldCentreY = 0;
    float previousX = 0, previousY = 0; // the physics object's previous position
};
// False when the object has no body.
bool Physics_GetBodyState(void* physicsObject, PhysicsBodyState* out);
// Body angle in degrees, keeping the position.
void Physics_SetRotation(void* physicsObject, float degrees);
// Position in world units, keeping the angle; wakes the body.
void Physics_SetPosition(void* physicsObject, float x, float y);
void Physics_SetAngularVelocity(void* physicsObject, float degreesPerSecond);
// Velocity in world units; wakes the body when not zero.
void Physics_SetLinearVelocity(void* physicsObject, float vx, float vy);
void Physics_SetLinearDamping(void* physicsObject, float damping);
void Physics_SetAngularDamping(void* physicsObject, float damping);
// The bullet flag only.
void Physics_SetBullet(void* physicsObject, bool bullet);
void Physics_SetFixedRotation(void* physicsObject, bool fixed);
void Physics_SetActive(void* physicsObject, bool active);

class CInstance;
// Contacts of the instance in the current collision event.
int32_t PhysicsWorld_GetContactPointCount(void* world, CInstance* instance);
// False when there is no contact n.
bool PhysicsWorld_GetContactPoint(void* world, CInstance* instance, int32_t n, float* x, float* y);
bool PhysicsWorld_GetContactNormal(void* world, CInstance* instance, int32_t n, float* x, float* y);
