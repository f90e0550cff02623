#pragma once
#include "Libs/Physics/PhysicsLib.h"

#include <cstdint>
#include <memory>
#include <vector>

// Fixture definitions: what scripts describe before any body exists, kept in
// one global map under ids that are never reused. Sizes and positions are in
// metres; the built-ins convert room units before calling in. A definition's
// shape is final except for polygons and chains, which are built from the
// point list before every bind.

class CInstance;

struct PhysicsFixtureDef
{
    float linearDamping = 0, angularDamping = 0;
    bool awake = true;
    // The point list of a polygon, chain or edge; a box, a circle and a fresh
    // definition have none (hasPoints false), so a box refuses added points.
    bool hasPoints = false;
    int32_t pointCapacity = 0;
    std::vector<b2Vec2> points;
    bool kinematic = false;
    bool chainLoop = false;
    int32_t id = 0;
    b2FixtureDef def;             // friction 0.2, restitution 0, density 0, not a sensor
    std::unique_ptr<b2Shape> shape; // def.shape points here once set
    PhysicsFilter32 filter;       // category 1, mask 0xFFFF, group 0; binding overwrites the words
};

PhysicsFixtureDef* PhysicsFixture_Create();
PhysicsFixtureDef* PhysicsFixture_Find(int32_t id);
// False when the id is not in the map; fixtures already bound from it stay.
bool PhysicsFixture_Delete(int32_t id);
// Frees every definition (program exit).
void PhysicsFixture_ClearAll();

void PhysicsFixture_SetCircleShape(PhysicsFixtureDef* d, float radius);
void PhysicsFixture_SetBoxShape(PhysicsFixtureDef* d, float halfWidth, float halfHeight);
void PhysicsFixture_SetEdgeShape(PhysicsFixtureDef* d, float x1, float y1, float x2, float y2);
void PhysicsFixture_SetPolygonShape(PhysicsFixtureDef* d);
void PhysicsFixture_SetChainShape(PhysicsFixtureDef* d, bool loop);
// False when the point is refused (full, wrong shape, concave or anti-clockwise).
bool PhysicsFixture_AddPoint(PhysicsFixtureDef* d, float x, float y);
void PhysicsFixture_GrowPoints(PhysicsFixtureDef* d, int32_t capacity);
// Friction below 0 is stored as 0: Box2D mixes two frictions by the square
// root of their product, which a negative one turns to NaN.
void PhysicsFixture_SetFriction(PhysicsFixtureDef* d, float friction);
// Builds a polygon or chain from the point list before a bind; false (with
// a script error raised) when the points cannot make the shape.
bool PhysicsFixture_BuildShape(PhysicsFixtureDef* d, CInstance* instance);
// Moves a shape by a vector in metres.
void Physics_ShiftShape(b2Shape* shape, b2Vec2 v);
