#pragma once
#include <box2d/box2d.h>
#include <cstdint>
#include <string>

// The rigid-body layer over Box2D 2.4.1: what the physics area needs that the
// library does not give as is.

// Box2D keeps 16-bit filter words; our objects use 32 category bits, so each
// fixture carries its own 32-bit words and a contact filter decides pairs.
struct PhysicsFilter32
{
    uint32_t categoryBits = 1;
    uint32_t maskBits = 0xFFFF;
    int16_t groupIndex = 0;
};

class PhysicsContactFilter32 : public b2ContactFilter
{
  public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
};

// The 32-bit words of a fixture (its user data points at them; none gives the defaults).
PhysicsFilter32 PhysicsLib_FixtureFilter(const b2Fixture* fixture);

// Frequency (Hz) and damping ratio turned into Box2D's stiffness and damping
// for the given bodies (a soft constraint); a frequency of 0 or less is rigid.
// Angular springs (the weld joint) use the bodies' inertia instead of mass.
void PhysicsLib_SpringFromFrequency(float frequencyHz, float dampingRatio, const b2Body* a, const b2Body* b,
                                    float* stiffness, float* damping, bool angular = false);

// Checks what Box2D would assert on, before calling it; false with the
// failing expression text in `why`.
bool PhysicsLib_CheckVector(b2Vec2 v, std::string* why);
bool PhysicsLib_CheckStep(float timeStep, int32_t velocityIterations, int32_t positionIterations, std::string* why);
