#pragma once
#include "Libs/Physics/ParticleSystem.h"

#include <cstdint>
#include <memory>
#include <vector>

// A world's liquid particles in room units: single particles, groups made
// from a pending definition and kept in slots (a slot index is a group's
// handle for scripts), particle data written into buffers, and drawing
// particles with a sprite. Positions, lengths and velocities are multiplied
// by the world's scale on the way in and divided by it on the way out.

struct PhysicsWorld;
class IBuffer;
class CSprite;

struct PhysicsParticleState
{
    explicit PhysicsParticleState(b2World* world) : system(world) {}
    ParticleSystem system;
    ParticleGroupDef pending;                // filled by the begin call, kept for later groups
    std::unique_ptr<b2Shape> pendingShape;   // owned; null: no shape yet
    std::vector<ParticleGroup*> groups;      // the slots; null is free
};

// The world's particles, made on first use.
PhysicsParticleState* PhysicsParticles_Get(PhysicsWorld* world);
// One solve after a world sub-step of dt seconds (nothing when no particle was ever made).
void PhysicsParticles_Step(PhysicsWorld* world, float dt);
// Destroys every group's particles and the particles (the world is going).
void PhysicsParticles_Destroy(PhysicsWorld* world);

int32_t PhysicsWorld_CreateParticle(PhysicsWorld* world, uint32_t flags, float x, float y, float vx, float vy,
                                    uint32_t colour, float alpha, int32_t category);
void PhysicsWorld_DeleteParticle(PhysicsWorld* world, int32_t index);
int32_t PhysicsWorld_DeleteParticlesInBox(PhysicsWorld* world, float x, float y, float halfWidth, float halfHeight);
int32_t PhysicsWorld_DeleteParticlesInCircle(PhysicsWorld* world, float x, float y, float radius);
// points: x0, y0, x1, y1, ...; the first 8 points are used.
int32_t PhysicsWorld_DeleteParticlesInPolygon(PhysicsWorld* world, const float* points, int32_t count);
void PhysicsWorld_SetParticleFlags(PhysicsWorld* world, int32_t index, uint32_t flags);
// Category 0: every particle.
void PhysicsWorld_SetParticleCategoryFlags(PhysicsWorld* world, int32_t category, uint32_t flags);

// The system's parameters (the radius in room units).
enum PhysicsParticleParam
{
    kParticleParamMaxCount,
    kParticleParamRadius,
    kParticleParamDensity,
    kParticleParamDamping,
    kParticleParamGravityScale,
};
int32_t PhysicsWorld_GetParticleCount(PhysicsWorld* world);
double PhysicsWorld_GetParticleParam(PhysicsWorld* world, PhysicsParticleParam which);
void PhysicsWorld_SetParticleParam(PhysicsWorld* world, PhysicsParticleParam which, double value);

void PhysicsWorld_BeginParticleGroup(PhysicsWorld* world, uint32_t flags, uint32_t groupFlags, float x, float y,
                                     float angleDegrees, float vx, float vy, float angularVelocityDegrees,
                                     uint32_t colour, float alpha, float strength, int32_t category);
void PhysicsWorld_SetParticleGroupCircle(PhysicsWorld* world, float radius);
void PhysicsWorld_SetParticleGroupBox(PhysicsWorld* world, float halfWidth, float halfHeight);
void PhysicsWorld_SetParticleGroupPolygon(PhysicsWorld* world);
void PhysicsWorld_AddParticleGroupPoint(PhysicsWorld* world, float x, float y);
// The slot of the new group; -1 when the pending polygon has too few points.
int32_t PhysicsWorld_EndParticleGroup(PhysicsWorld* world);
void PhysicsWorld_DeleteParticleGroup(PhysicsWorld* world, int32_t slot);
void PhysicsWorld_JoinParticleGroups(PhysicsWorld* world, int32_t to, int32_t from);
void PhysicsWorld_SetParticleGroupFlags(PhysicsWorld* world, int32_t slot, uint32_t flags);
// The group in a slot, or null (out of range or free).
ParticleGroup* PhysicsWorld_GetParticleGroup(PhysicsWorld* world, int32_t slot);

enum PhysicsGroupValue
{
    kGroupCount,
    kGroupFlags,
    kGroupMass,
    kGroupInertia,
    kGroupCentreX,
    kGroupCentreY,
    kGroupVelocityX,
    kGroupVelocityY,
    kGroupAngularVelocity,
    kGroupX,
    kGroupY,
    kGroupAngle,
};
// 0 for an out-of-range or free slot.
double PhysicsWorld_GetParticleGroupValue(PhysicsWorld* world, int32_t slot, PhysicsGroupValue which);

// What the particle data functions write per particle.
enum : uint32_t
{
    kParticleDataFlags = 1,
    kParticleDataPosition = 2,
    kParticleDataVelocity = 4,
    kParticleDataColour = 8,
    kParticleDataCategory = 16,
};
// Writes particles [first, end) at the buffer's position and seeks back there.
void PhysicsWorld_WriteParticleData(PhysicsWorld* world, IBuffer* buffer, uint32_t flags, int32_t first, int32_t end);
void PhysicsWorld_WriteGroupParticleData(PhysicsWorld* world, IBuffer* buffer, uint32_t flags, int32_t slot);

void PhysicsWorld_DrawParticles(PhysicsWorld* world, uint32_t typeMask, int32_t category, CSprite* sprite,
                                int32_t subimage);
void PhysicsWorld_DrawParticlesExt(PhysicsWorld* world, uint32_t typeMask, int32_t category, CSprite* sprite,
                                   int32_t subimage, float xscale, float yscale, float angle, uint32_t colour,
                                   float alpha);
