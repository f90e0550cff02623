#include "Files/Physics/PhysicsWorld_Class.h"

#include "Files/Code/Error.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Physics/Physics.h"
#include "Files/Physics/PhysicsParticles.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"

#include <cmath>
#include <numbers>

namespace
{
constexpr int32_t kContactGrowth = 10;

CInstance* InstanceOf(b2Body* body)
{
    return reinterpret_cast<CInstance*>(body->GetUserData().pointer);
}

void Setup(PhysicsWorld* w)
{
    w->paused = false;
    w->currentContact = nullptr;
    w->listener = std::make_unique<CRunnerContactListener>(w);
    w->world->SetContactListener(w->listener.get());
    w->world->SetContactFilter(&w->filter);
    for (PhysicsCollisionCategory& c : w->categories) c.objectIndex = -1;
}

PhysicsWorld* Make(float scale, int32_t updateSpeed, int32_t iterations, b2Vec2 gravity)
{
    auto* w = new PhysicsWorld;
    w->contacts.resize(kContactGrowth);
    w->updateSpeed = updateSpeed;
    w->iterations = iterations;
    w->scale = scale;
    w->world = std::make_unique<b2World>(gravity);
    Setup(w);
    return w;
}
} // namespace

PhysicsWorld* PhysicsWorld_Create(float scale, int32_t updateSpeed)
{
    return Make(scale, updateSpeed, 10, b2Vec2(0, 10));
}

PhysicsWorld* PhysicsWorld_CreateForRoom(const PhysicsWorld* prototype)
{
    return Make(prototype->scale, prototype->updateSpeed, prototype->iterations, prototype->world->GetGravity());
}

void PhysicsWorld_SetGravity(PhysicsWorld* world, float gx, float gy)
{
    std::string why;
    if (!PhysicsLib_CheckVector(b2Vec2(gx, gy), &why))
    {
        Physics_AssertHandler(false, L"gravity.IsValid()");
        return;
    }
    world->world->SetGravity(b2Vec2(gx, gy));
    if (gx == 0 && gy == 0) return;
    for (b2Body* b = world->world->GetBodyList(); b; b = b->GetNext())
        if (b->GetType() == b2_dynamicBody) b->SetAwake(true); // also zeroes the sleep time
}

PhysicsContactRecord* PhysicsContactStack_Push(PhysicsWorld* world)
{
    if (world->contactCount >= int32_t(world->contacts.size()))
        world->contacts.resize(world->contacts.size() + kContactGrowth);
    PhysicsContactRecord* r = &world->contacts[size_t(world->contactCount++)];
    *r = PhysicsContactRecord{};
    return r;
}

PhysicsContactRecord* PhysicsContactStack_First(PhysicsWorld* world)
{
    if (world->contactCount <= 0) return nullptr;
    return &world->contacts[size_t(--world->contactCount)];
}

void PhysicsContactStack_ClearFixture(PhysicsWorld* world, const b2Fixture* fixture)
{
    for (int32_t i = 0; i < world->contactCount; ++i)
    {
        PhysicsContactRecord& r = world->contacts[size_t(i)];
        if (r.fixtureA == fixture) r.fixtureA = nullptr;
        if (r.fixtureB == fixture) r.fixtureB = nullptr;
    }
}

namespace
{
void FillRecord(PhysicsContactRecord* r, b2Contact* contact)
{
    r->fixtureA = contact->GetFixtureA();
    r->fixtureB = contact->GetFixtureB();
    b2WorldManifold wm;
    contact->GetWorldManifold(&wm);
    r->pointCount = contact->GetManifold()->pointCount;
    for (int32_t i = 0; i < r->pointCount; ++i) r->points[i] = wm.points[i];
    r->normal = wm.normal;
}
} // namespace

void CRunnerContactListener::Record(b2Contact* contact)
{
    // A pair that stays touching has one record per step, refreshed.
    auto [it, added] = m_recorded.try_emplace(contact, m_world->contactCount);
    if (!added && it->second < m_world->contactCount)
    {
        PhysicsContactRecord& r = m_world->contacts[size_t(it->second)];
        if (r.fixtureA == contact->GetFixtureA() && r.fixtureB == contact->GetFixtureB())
        {
            FillRecord(&r, contact);
            return;
        }
    }
    it->second = m_world->contactCount;
    FillRecord(PhysicsContactStack_Push(m_world), contact);
}

void CRunnerContactListener::BeginContact(b2Contact* contact)
{
    if (contact->IsTouching()) Record(contact);
}

void CRunnerContactListener::PreSolve(b2Contact* contact, const b2Manifold*)
{
    Record(contact);
}

void PhysicsWorld_Step(PhysicsWorld* world, uint32_t speed, bool anyPaths)
{
    if (int32_t(speed) <= 0) return;
    b2World& lib = *world->world;
    CRoom* room = Room_GetCurrent();
    if (anyPaths && room)
    {
        for (CInstance* inst = room->m_active.head; inst;)
        {
            CInstance* next = inst->m_pNext;
            if (const InstancePathTimeline* path = inst->PathTimelineIfAny(); path && path->pathIndex >= 0)
            {
                if (inst->AdaptToPath()) Event_PerformGuarded(inst, inst, EV_OTHER, 8);
                auto* o = static_cast<CPhysicsObject*>(inst->m_pPhysicsObject);
                if (o && o->body && o->body->GetType() != b2_dynamicBody)
                    Physics_SetPosition(o, inst->m_x * world->scale, inst->m_y * world->scale);
            }
            inst = next;
        }
    }
    if (world->paused) return;
    world->listener->NewStep();

    for (b2Body* b = lib.GetBodyList(); b;)
    {
        b2Body* next = b->GetNext();
        if (CInstance* inst = InstanceOf(b))
        {
            if ((inst->m_instanceFlags & INST_DEAD) && inst->m_pPhysicsObject)
            {
                Physics_DestroyObject(inst->m_pPhysicsObject);
                inst->m_pPhysicsObject = nullptr;
            }
            else if (inst->m_pPhysicsObject)
                static_cast<CPhysicsObject*>(inst->m_pPhysicsObject)->previous = b->GetPosition();
        }
        b = next;
    }

    float r = float(world->updateSpeed) / float(speed);
    const float dt = world->updateSpeed > 0 ? 1.0f / float(world->updateSpeed) : 0.0f;
    while (r > 0)
    {
        lib.Step(r > 1 ? dt : r * dt, world->iterations, world->iterations);
        PhysicsParticles_Step(world, r > 1 ? dt : r * dt);
        r -= 1;
    }
    lib.ClearForces();

    for (b2Body* b = lib.GetBodyList(); b; b = b->GetNext())
    {
        CInstance* inst = InstanceOf(b);
        auto* o = inst ? static_cast<CPhysicsObject*>(inst->m_pPhysicsObject) : nullptr;
        if (!o) continue;
        const b2Vec2 p = b->GetPosition();
        const float a = b->GetAngle();
        float ox = o->offsetX, oy = o->offsetY;
        if (ox != 0 || oy != 0)
        {
            const float c = std::cos(a), s = std::sin(a);
            const float tx = ox * c - oy * s;
            oy = ox * s + oy * c;
            ox = tx;
        }
        inst->m_x = p.x / world->scale + ox;
        inst->m_y = p.y / world->scale + oy;
        inst->SetImageAngle(-a * 180.0f / std::numbers::pi_v<float>);
        inst->m_instanceFlags |= INST_BBOX_DIRTY;
        CollisionTree_MarkMoved(inst);
    }

    while (PhysicsContactRecord* rec = PhysicsContactStack_First(world))
    {
        if (!rec->fixtureA || !rec->fixtureB) continue;
        CInstance* a = InstanceOf(rec->fixtureA->GetBody());
        CInstance* b = InstanceOf(rec->fixtureB->GetBody());
        if (!a || !b) continue;
        world->currentContact = rec;
        if (!(a->m_instanceFlags & (INST_DEAD | INST_ROLLBACK_DESTROY)) &&
            !(b->m_instanceFlags & (INST_DEAD | INST_ROLLBACK_DESTROY)))
        {
            Event_PerformGuarded(a, b, EV_COLLISION, b->m_objectIndex);
            Event_PerformGuarded(b, a, EV_COLLISION, a->m_objectIndex);
        }
        world->currentContact = nullptr;
    }
}

CPhysicsObject* Physics_CreateBody(PhysicsWorld* world, CInstance* instance, b2BodyType type)
{
    b2BodyDef def;
    def.type = type;
    def.position.Set(instance->m_x * world->scale, instance->m_y * world->scale);
    def.angle = -instance->m_imageAngle * std::numbers::pi_v<float> / 180.0f;
    def.userData.pointer = reinterpret_cast<uintptr_t>(instance);
    auto* o = new CPhysicsObject;
    o->body = world->world->CreateBody(&def);
    o->previous = def.position;
    instance->m_pPhysicsObject = o;
    return o;
}

void PhysicsWorld_Destroy(PhysicsWorld* world)
{
    if (!world) return;
    if (world->world)
    {
        PhysicsParticles_Destroy(world);
        world->world->SetContactListener(nullptr);
        world->listener.reset();
        CRoom* room = Room_GetCurrent();
        if (room && room->m_pPhysicsWorldObject == world)
        {
            for (CInstance* inst = room->m_active.head; inst; inst = inst->m_pNext)
            {
                auto* o = static_cast<CPhysicsObject*>(inst->m_pPhysicsObject);
                if (o && o->body && o->body->GetWorld() == world->world.get())
                {
                    Physics_DestroyObject(o);
                    inst->m_pPhysicsObject = nullptr;
                }
            }
        }
        // Bodies of instances elsewhere go with the library world: drop their pointers.
        for (b2Body* b = world->world->GetBodyList(); b; b = b->GetNext())
            if (CInstance* inst = InstanceOf(b))
            {
                delete static_cast<CPhysicsObject*>(inst->m_pPhysicsObject);
                inst->m_pPhysicsObject = nullptr;
            }
        world->world.reset();
    }
    delete world;
}

void Physics_InstallAssertHandler() {}

void Physics_AssertHandler(bool condition, const wchar_t* expression)
{
    if (condition) return;
    Error_Raise("%ls %s", expression, "");
}
