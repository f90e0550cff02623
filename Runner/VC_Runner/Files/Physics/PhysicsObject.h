#pragma once
#include "Files/Physics/PhysicsWorld_Class.h"

#include <cstdint>

// Bodies of instances: binding fixture definitions to instances, the
// category slots that decide which bodies collide, fixture ids (per
// instance, from 0), forces and the overlap test. Units are metres and
// newtons unless a name says otherwise.

struct PhysicsFixtureDef;

// Binds a definition to an instance, making its body on the first bind;
// the offset is in room units. The new fixture id, or -1.
int32_t Physics_CreateObjectBody(PhysicsWorld* world, PhysicsFixtureDef* def, CInstance* instance, float offsetX,
                                 float offsetY, bool keepOffset);

int32_t Physics_AddFixtureId(CPhysicsObject* object, b2Fixture* fixture);
bool Physics_RemoveFixture(CPhysicsObject* object, int32_t fixtureId);
b2Fixture* Physics_FindFixture(CPhysicsObject* object, int32_t fixtureId);
float Physics_GetFixtureDensity(CPhysicsObject* object, int32_t fixtureId);
float Physics_GetFixtureFriction(CPhysicsObject* object, int32_t fixtureId);
float Physics_GetFixtureRestitution(CPhysicsObject* object, int32_t fixtureId);
void Physics_SetFixtureDensity(CPhysicsObject* object, int32_t fixtureId, float value);
void Physics_SetFixtureFriction(CPhysicsObject* object, int32_t fixtureId, float value);
void Physics_SetFixtureRestitution(CPhysicsObject* object, int32_t fixtureId, float value);

void Physics_SetMassProperties(CPhysicsObject* object, float mass, float centreX, float centreY, float inertia);
// Forces and impulses act on dynamic bodies only, waking them first.
void Physics_ApplyForce(CPhysicsObject* object, float x, float y, float fx, float fy);
void Physics_ApplyImpulse(CPhysicsObject* object, float x, float y, float ix, float iy);
void Physics_ApplyLocalForce(CPhysicsObject* object, float x, float y, float fx, float fy);
void Physics_ApplyLocalImpulse(CPhysicsObject* object, float x, float y, float ix, float iy);
void Physics_ApplyAngularImpulse(CPhysicsObject* object, float impulse);
void Physics_ApplyTorque(CPhysicsObject* object, float torque);

// Would a's fixtures, placed at (x, y) turned by angle, overlap b's body?
bool Physics_TestOverlap(PhysicsWorld* world, CInstance* a, CInstance* b, float x, float y, float angle);
