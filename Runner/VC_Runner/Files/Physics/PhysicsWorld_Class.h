#pragma once
#include "Libs/Physics/PhysicsLib.h"

#include <cstdint>
#include <memory>
#include <vector>

class CInstance;
struct PhysicsWorld;
struct PhysicsParticleState;

// One touching fixture pair reported by the library during a step: one
// manifold per report, at most 8; its Collision events are performed after
// the step.
constexpr int32_t kPhysicsMaxManifolds = 8;
struct PhysicsContactRecord
{
    int32_t manifoldCount = 0;
    b2Fixture* fixtureA = nullptr; // null once the fixture is removed
    b2Fixture* fixtureB = nullptr;
    // What makes a pair: the bound fixture each side belongs to (a chain is
    // bound as several edges that count as one).
    const void* keyA = nullptr;
    const void* keyB = nullptr;
    b2Manifold manifolds[kPhysicsMaxManifolds];
    // Per manifold: normal x, y (from A to B), then the two points in metres.
    float worldManifolds[kPhysicsMaxManifolds][6];
};

class CRunnerContactListener : public b2ContactListener
{
  public:
    explicit CRunnerContactListener(PhysicsWorld* world) : m_world(world) {}
    // Sensors are never solved, so they are recorded when they begin to touch.
    void BeginContact(b2Contact* contact) override;
    void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;

  private:
    PhysicsWorld* m_world;
};

// A fixture bound to an instance's body, with the 32-bit filter words its
// user data points at. A chain is bound as one two-sided edge per segment
// (Box2D's own chain edges collide from one side only), all under one id.
struct PhysicsBoundFixture
{
    int32_t id = -1;
    std::vector<b2Fixture*> parts;
    std::unique_ptr<PhysicsFilter32> filter;
};

// What an instance's body is to the engine.
struct CPhysicsObject
{
    b2Body* body = nullptr;
    float offsetX = 0, offsetY = 0; // binding offset in room units
    b2Vec2 previous{0, 0};          // body position before the last step, metres
    int32_t categorySlot = -1;
    int32_t nextFixtureId = 0;      // fixture ids are per instance, from 0
    std::vector<PhysicsBoundFixture> fixtures;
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
    // Record index of each fixture pair this step, so a pair is found without
    // a search through every record: open addressing, slots of older steps
    // told apart by their stamp, so nothing is cleared or allocated per step.
    struct ContactSlot
    {
        uint32_t stamp;
        int32_t record;
    };
    std::vector<ContactSlot> contactSlots;
    uint32_t contactStamp = 0;
    PhysicsContactRecord* currentContact = nullptr;
    std::unique_ptr<b2World> world;
    std::unique_ptr<CRunnerContactListener> listener;
    std::unique_ptr<class CPhysicsDebugRender> debugRender;
    PhysicsContactFilter32 filter;
    int32_t updateSpeed = 0;
    int32_t iterations = 10;
    float scale = 0.1f;
    bool paused = false;
    PhysicsCollisionCategory categories[32];
    PhysicsParticleState* particles = nullptr; // liquid particles, made on first use; owned
};

// A scale every unit conversion can divide by, above 0 (a negative one
// would turn the world over): any other gives the default 0.1 with a note on
// the debug console.
float Physics_UsableScale(float scale);
PhysicsWorld* PhysicsWorld_Create(float scale, int32_t updateSpeed);
PhysicsWorld* PhysicsWorld_CreateForRoom(const PhysicsWorld* prototype);
void PhysicsWorld_SetGravity(PhysicsWorld* world, float gx, float gy);
void PhysicsWorld_Step(PhysicsWorld* world, uint32_t speed, bool anyPaths);
// Tears the world down and frees it.
void PhysicsWorld_Destroy(PhysicsWorld* world);

// The contact stack: a contact adds a manifold to its pair's record, or a new record.
void PhysicsContactStack_Push(PhysicsWorld* world, b2Contact* contact);
// Forgets which pairs have records (the last step consumed them).
void PhysicsContactStack_NewStep(PhysicsWorld* world);
// Takes the last pushed record off the stack; null when empty.
PhysicsContactRecord* PhysicsContactStack_First(PhysicsWorld* world);
// Forgets the fixture in every pending record (the fixture is being removed).
void PhysicsContactStack_ClearFixture(PhysicsWorld* world, const b2Fixture* fixture);

// Gives an instance a body of the given kind at its position (room units);
// the body's user data is the instance.
CPhysicsObject* Physics_CreateBody(PhysicsWorld* world, CInstance* instance, b2BodyType type);

// The category slot of an object's bodies (-1: none); widens the masks of
// its partners' slots.
int32_t PhysicsWorld_AssignCollisionCategory(PhysicsWorld* world, int32_t objectIndex);
// Removes a body from the library world; joint entries of joints that go
// with it are dropped first.
void PhysicsWorld_DestroyBody(PhysicsWorld* world, CPhysicsObject* object);
// Draws the world through the debug renderer with the engine's flag bits.
void PhysicsWorld_DrawDebug(PhysicsWorld* world, uint32_t flags);
// The current room's world, or null.
PhysicsWorld* Physics_CurrentWorld();

// The library's assertion hook: a failing condition becomes a script error.
void Physics_InstallAssertHandler();
void Physics_AssertHandler(bool condition, const wchar_t* expression);
// A check of the library's inputs (PhysicsLib_Check...): true when the call
// may go ahead, else the asserted expression is raised through the hook.
bool Physics_Allowed(PhysicsCheck why);
