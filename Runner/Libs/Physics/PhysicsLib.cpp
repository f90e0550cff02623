#include "Libs/Physics/PhysicsLib.h"

#include <cmath>

PhysicsFilter32 PhysicsLib_FixtureFilter(const b2Fixture* fixture)
{
    auto* f = reinterpret_cast<const PhysicsFilter32*>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer);
    if (f) return *f;
    PhysicsFilter32 words;
    const b2Filter& lib = fixture->GetFilterData();
    words.categoryBits = lib.categoryBits;
    words.maskBits = lib.maskBits;
    words.groupIndex = lib.groupIndex;
    return words;
}

bool PhysicsContactFilter32::ShouldCollide(b2Fixture* a, b2Fixture* b)
{
    const PhysicsFilter32 fa = PhysicsLib_FixtureFilter(a);
    const PhysicsFilter32 fb = PhysicsLib_FixtureFilter(b);
    if (fa.groupIndex == fb.groupIndex && fa.groupIndex != 0) return fa.groupIndex > 0;
    return (fa.maskBits & fb.categoryBits) != 0 && (fa.categoryBits & fb.maskBits) != 0;
}

void PhysicsLib_SpringFromFrequency(float frequencyHz, float dampingRatio, const b2Body* a, const b2Body* b,
                                    float* stiffness, float* damping, bool angular)
{
    *stiffness = 0;
    *damping = 0;
    if (frequencyHz <= 0) return; // rigid
    if (angular)
        b2AngularStiffness(*stiffness, *damping, frequencyHz, dampingRatio, a, b);
    else
        b2LinearStiffness(*stiffness, *damping, frequencyHz, dampingRatio, a, b);
}

bool PhysicsLib_CheckVector(b2Vec2 v, std::string* why)
{
    if (v.IsValid()) return true;
    *why = "v.IsValid()";
    return false;
}

bool PhysicsLib_CheckStep(float timeStep, int32_t velocityIterations, int32_t positionIterations, std::string* why)
{
    if (!std::isfinite(timeStep) || timeStep < 0)
    {
        *why = "b2IsValid(timeStep)";
        return false;
    }
    if (velocityIterations <= 0 || positionIterations <= 0)
    {
        *why = "iterations > 0";
        return false;
    }
    return true;
}
