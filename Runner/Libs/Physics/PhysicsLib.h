#pragma once
#include <box2d/box2d.h>
#include <cstdint>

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

// Checks of what Box2D asserts on, made before the call: Debian's library is
// built with its assertions on, and a failed one ends the process. Each check
// answers null when the call is safe, else the library's asserted expression
// (the text Physics_AssertHandler reports). The float arithmetic mirrors the
// library's, so a check and the assertion it stands for agree at the border.
using PhysicsCheck = const wchar_t*;

// Finite numbers only: a NaN or an infinity given to a body, a shape or a joint
// would reach the solver's assertions a step later.
PhysicsCheck PhysicsLib_CheckFinite(float v);
PhysicsCheck PhysicsLib_CheckVector(b2Vec2 v);
// Damping and the like: finite and not below 0.
PhysicsCheck PhysicsLib_CheckNonNegative(float v);
// What b2PolygonShape::Set asserts: 3 to 8 points that, once points closer
// than half the slop are welded, have a hull of 3 or more points with edges
// of some length and an area above b2_epsilon (collinear points have none).
PhysicsCheck PhysicsLib_CheckPolygon(const b2Vec2* points, int32_t count);
// A shape's coordinates and radius are finite.
PhysicsCheck PhysicsLib_CheckShape(const b2Shape& shape);
// What b2Body::ResetMassData asserts for a dynamic body with that fixture
// list, where `changed` (when given) counts with `changedDensity` (0 leaves it
// out) and `added` is a new fixture of `addedDensity`, summed first as Box2D
// puts it at the head of the list: every polygon with density has area, and
// the inertia about the centre of mass stays above 0; also that the mass and
// the inertia are finite, which the library takes on trust.
PhysicsCheck PhysicsLib_CheckBodyMass(const b2Fixture* fixtures, const b2Fixture* changed, float changedDensity,
                                      const b2Shape* added, float addedDensity, bool fixedRotation);
// What b2Body::SetMassData asserts on a dynamic body.
PhysicsCheck PhysicsLib_CheckMassData(const b2MassData& m, bool fixedRotation);

// Box2D 2.4 leaves a dynamic body whose fixtures sum to no mass (edges,
// chains, a circle of radius 0, densities set to 0) without any, so neither
// gravity nor a force ever moves it; the library the engine was made for
// gives such a body a mass of 1, keeping the centre and inertia its fixtures
// sum to. Called after each call that recomputes a dynamic body's mass
// (making, removing or re-weighing a fixture, fixing its rotation); the
// asserted expression when that mass cannot be set, else null.
PhysicsCheck PhysicsLib_KeepMass(b2Body* body);
