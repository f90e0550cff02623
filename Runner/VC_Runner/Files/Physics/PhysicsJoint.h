#pragma once
#include "Libs/Physics/PhysicsLib.h"

#include <cstdint>

// Joints between the bodies of two instances, in one global map under ids
// that count up from 1 for the whole run and are never reused. Box2D keeps
// springs as stiffness and damping: each entry keeps the frequency and
// damping ratio scripts gave, so reads answer them and a change recomputes
// the spring from both.

struct PhysicsWorld;
struct CPhysicsObject;

// The engine's joint kinds (Box2D has no rope joint: a rope is a distance
// joint with a maximum length only).
enum PhysicsJointType : int32_t
{
    PJ_REVOLUTE = 1,
    PJ_PRISMATIC = 2,
    PJ_DISTANCE = 3,
    PJ_PULLEY = 4,
    PJ_MOUSE = 5,
    PJ_GEAR = 6,
    PJ_WHEEL = 7,
    PJ_WELD = 8,
    PJ_FRICTION = 9,
    PJ_ROPE = 10,
};

struct PhysicsJointEntry
{
    PhysicsWorld* world;
    b2Joint* joint;
    int32_t id;
    PhysicsJointType type;
    float frequency = 0, dampingRatio = 0; // distance, wheel and weld springs
};

// What Physics_JointGetValue and _SetValue read and write.
enum PhysicsJointValue : int32_t
{
    PJV_ANCHOR_A_X,
    PJV_ANCHOR_A_Y,
    PJV_ANCHOR_B_X,
    PJV_ANCHOR_B_Y,
    PJV_REACTION_FORCE_X,
    PJV_REACTION_FORCE_Y,
    PJV_REACTION_TORQUE,
    PJV_MOTOR_SPEED,
    PJV_ANGLE,
    PJV_MOTOR_TORQUE,
    PJV_MAX_MOTOR_TORQUE,
    PJV_TRANSLATION,
    PJV_SPEED,
    PJV_MOTOR_FORCE,
    PJV_MAX_MOTOR_FORCE,
    PJV_LENGTH,
    PJV_LENGTH_2,
    PJV_DAMPING_RATIO,
    PJV_FREQUENCY,
    PJV_LOWER_ANGLE_LIMIT,
    PJV_UPPER_ANGLE_LIMIT,
    PJV_ANGLE_LIMITS,
    PJV_MAX_LENGTH,
    PJV_MAX_TORQUE,
    PJV_MAX_FORCE,
};

PhysicsJointEntry* Physics_JointLookup(int32_t id);
PhysicsJointEntry* Physics_JointFindEntry(const b2Joint* joint);
// False when the id is not in the map.
bool Physics_JointDestroy(PhysicsWorld* world, int32_t id);
bool PhysicsWorld_DeleteJoint(PhysicsWorld* world, int32_t id);
// Drops the entries of joints Box2D is about to destroy with a body.
void Physics_JointForgetBody(const b2Body* body);
// Destroys the entries of every joint of a world that is going away.
void Physics_JointForgetWorld(PhysicsWorld* world);
// Frees every entry (program exit; the joints go with their worlds).
void Physics_JointClearAll();

// The creators take room units and return the new joint id.
int32_t PhysicsWorld_CreateDistanceJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x1, float y1,
                                         float x2, float y2, bool collide);
int32_t PhysicsWorld_CreateRopeJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x1, float y1,
                                     float x2, float y2, float maxLength, bool collide);
int32_t PhysicsWorld_CreateRevoluteJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                         float lowerAngle, float upperAngle, bool limit, float maxMotorTorque,
                                         float motorSpeed, bool motor, bool collide);
int32_t PhysicsWorld_CreatePrismaticJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                          float axisX, float axisY, float lower, float upper, bool limit,
                                          float maxMotorForce, float motorSpeed, bool motor, bool collide);
int32_t PhysicsWorld_CreatePulleyJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float g1x, float g1y,
                                       float g2x, float g2y, float a1x, float a1y, float a2x, float a2y, float ratio,
                                       bool collide);
int32_t PhysicsWorld_CreateWheelJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                      float axisX, float axisY, bool motor, float maxMotorTorque, float motorSpeed,
                                      float frequency, float dampingRatio, bool collide);
int32_t PhysicsWorld_CreateWeldJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                     float referenceAngleDegrees, float frequency, float dampingRatio, bool collide);
int32_t PhysicsWorld_CreateFrictionJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                         float maxForce, float maxTorque, bool collide);
// -1 unless both joints are revolute or prismatic.
int32_t PhysicsWorld_CreateGearJoint(PhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, PhysicsJointEntry* j1,
                                     PhysicsJointEntry* j2, float ratio);

void Physics_JointEnableMotor(PhysicsJointEntry* e, bool on);
// A kind that does not apply to the joint reads 0 and writes nothing.
float Physics_JointGetValue(PhysicsJointEntry* e, int32_t kind);
void Physics_JointSetValue(PhysicsJointEntry* e, int32_t kind, float value);
