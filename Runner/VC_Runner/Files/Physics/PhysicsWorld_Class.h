#pragma once
#include "Libs/Physics/PhysicsLib.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class CInstance;
struct PhysicsWorld;
struct PhysicsParticleState;

// One touching pair reported by the library during a step; its Collision
// events are performed after the step.
struct PhysicsContactRecord
{
    b2Fixture* fixtureA = nullptr;
    b2Fixture* fixtureB = nullptr;
    int32_t pointCount = 0;
    b2Vec2 points[b2_maxManifoldPoints]{};
    b2Vec2 normal{0, 0};
};

class CRunnerContactListener : public b2ContactListener
{
  public:
    explicit CRunnerContactListener(PhysicsWorld* world) : m_world(world) {}
    void BeginContact(b2Contact* contact) override;
    void PreSolve(b2Contact* contact, const b2Manifold* oldManifold) override;
    // Forgets which contacts have records (the records were consumed).
    void NewStep() { m_recorded.clear(); }

  private:
    void Record(b2Contact* contact);

    PhysicsWorld* m_world;
    std::unordered_map<b2Contact*, int32_t> m_recorded; // contact -> its record this step

};

// What an instance's body is to the engine.
struct CPhysicsObject
{
    b2Body* body = nullptr;
    float offsetX = 0, offsetY = 0; // binding offset in room units
    b2Vec2 previous{0, 0};          // body position before the last step, metres
};

struct PhysicsCollisionCategory
{
    int32_t objectIndex = -1;
    uint32_t categoryBits = 0;
    uint32_t maskBits = 0;
};

struct PhysicsWorld
{
    std::vector<PhysicsContactRecord> contacts; // the contact stack; records are reused
    int32_t contactCount = 0;
    PhysicsContactRecord* currentContact = nullptr;
    std::unique_ptr<b2World> world;
    std::unique_ptr<CRunnerContactListener> listener;
    PhysicsContactFilter32 filter;
    int32_t updateSpeed = 0;
    int32_t iterations = 10;
    float scale = 0.1f;
    bool paused = false;
    PhysicsCollisionCategory categories[32];
    PhysicsParticleState* particles = nullptr; // liquid particles, made on first use; owned
};

PhysicsWorld* PhysicsWorld_Create(float scale, int32_t updateSpeed);
PhysicsWorld* PhysicsWorld_CreateForRoom(const PhysicsWorld* prototype);
void PhysicsWorld_SetGravity(PhysicsWorld* world, float gx, float gy);
void PhysicsWorld_Step(PhysicsWorld* world, uint32_t speed, bool anyPaths);
// Tears the world down and frees it.
void PhysicsWorld_Destroy(PhysicsWorld* world);

// The contact stack.
PhysicsContactRecord* PhysicsContactStack_Push(PhysicsWorld* world);
// Takes the last pushed record off the stack; null when empty.
PhysicsContactRecord* PhysicsContactStack_First(PhysicsWorld* world);
// Forgets the fixture in every pending record (the fixture is being removed).
void PhysicsContactStack_ClearFixture(PhysicsWorld* world, const b2Fixture* fixture);

// Gives an instance a body of the given kind at its position (room units);
// the body's user data is the instance.
CPhysicsObject* Physics_CreateBody(PhysicsWorld* world, CInstance* instance, b2BodyType type);

// The library's assertion hook: a failing condition becomes a script error.
void Physics_InstallAssertHandler();
void Physics_AssertHandler(bool condition, const wchar_t* expression);
