/*
 * Wraps a Box2D world for the engine, with positions in the library equal to room units times the
 * world's scale. While the library steps, the contact listener gathers touching pairs into a stack
 * of records, using a stamped hash table to find a pair's record again. PhysicsWorld_Step then
 * copies body poses back to the instances and pops the records to perform Collision events, so no
 * event runs inside the library's step. Removing a fixture must go through
 * PhysicsContactStack_ClearFixture, because records hold raw fixture pointers until they are
 * popped and handled.
 */
#include "Files/Physics/PhysicsWorld_Class.h"

#include "Files/Code/Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Physics/Physics.h"
#include "Files/Physics/PhysicsDebugRender.h"
#include "Files/Physics/PhysicsJoint.h"
#include "Files/Physics/PhysicsParticles.h"
#include "Files/Base/Console.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
// Both the starting size of the record vector and the number of records added when it is full.
constexpr int32_t kContactGrowth = 10;

CInstance* InstanceOf(b2Body* body)
{
    return reinterpret_cast<CInstance*>(body->GetUserData().pointer);
}

// The library world must already exist. Box2D keeps only raw pointers to the listener, filter and
// debug renderer, so the PhysicsWorld owns them and has to keep them alive as long as the library
// may call them.
void Setup(PhysicsWorld* w)
{
    w->paused = false;
    w->currentContact = nullptr;
    w->listener = std::make_unique<CRunnerContactListener>(w);
    w->world->SetContactListener(w->listener.get());
    w->world->SetContactFilter(&w->filter);
    for (PhysicsCollisionCategory& c : w->categories) c.objectIndex = -1;
    w->debugRender = std::make_unique<CPhysicsDebugRender>(w);
    w->world->SetDebugDraw(w->debugRender.get());
}

PhysicsWorld* Make(float scale, int32_t updateSpeed, int32_t iterations, b2Vec2 gravity)
{
    auto* w = new PhysicsWorld;
    w->contacts.resize(kContactGrowth);
    w->updateSpeed = updateSpeed;
    w->iterations = iterations;
    w->scale = scale;
    w->world = std::make_unique<b2World>(gravity);
    // The step clears forces once, after its last sub-step, so that a force
    // given during a game step acts in every sub-step of the next.
    w->world->SetAutoClearForces(false);
    Setup(w);
    return w;
}
} // namespace

float Physics_UsableScale(float scale)
{
    // NaN and 0 fail the comparison, but infinity would pass it, hence the separate finiteness
    // test.
    if (std::isfinite(scale) && scale > 0) return scale;
    g_pDebugConsole->Output("Physics world scale %g cannot be used; using 0.1\n", double(scale));
    return 0.1f;
}

PhysicsWorld* PhysicsWorld_Create(float scale, int32_t updateSpeed)
{
    // Gravity points along positive y, the same sense as room y, since the conversion scales
    // without flipping. The 10 iterations serve as both the velocity and the position count of a
    // sub-step.
    return Make(scale, updateSpeed, 10, b2Vec2(0, 10));
}

PhysicsWorld* PhysicsWorld_CreateForRoom(const PhysicsWorld* prototype)
{
    // Only the settings and gravity are taken over; bodies and contact records start empty.
    return Make(prototype->scale, prototype->updateSpeed, prototype->iterations, prototype->world->GetGravity());
}

void PhysicsWorld_SetGravity(PhysicsWorld* world, float gx, float gy)
{
    if (!Physics_Allowed(PhysicsLib_CheckVector(b2Vec2(gx, gy)) ? L"gravity.IsValid()" : nullptr)) return;
    world->world->SetGravity(b2Vec2(gx, gy));
    // A sleeping body does not feel a new gravity until it is woken. With zero gravity nothing new
    // would pull it, so sleepers are left alone.
    if (gx == 0 && gy == 0) return;
    for (b2Body* b = world->world->GetBodyList(); b; b = b->GetNext())
        if (b->GetType() == b2_dynamicBody) b->SetAwake(true); // also zeroes the sleep time
}

namespace
{
// The bound fixture a Box2D fixture belongs to: its filter words, shared by
// the parts of a chain; a fixture made outside binding stands for itself.
const void* KeyOf(const b2Fixture* f)
{
    const uintptr_t words = const_cast<b2Fixture*>(f)->GetUserData().pointer;
    return words ? reinterpret_cast<const void*>(words) : f;
}

// Sorting the two addresses makes (a, b) and (b, a) hash alike, as SamePair treats them. The upper
// half of the product is returned because aligned pointers have constant low bits, which
// multiplication carries into the low bits of the result.
uint32_t PairHash(const void* a, const void* b)
{
    uintptr_t x = uintptr_t(a), y = uintptr_t(b);
    if (x > y) std::swap(x, y);
    const uint64_t h = (uint64_t(x) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(y) * 0xC2B2AE3D27D4EB4Full);
    return uint32_t(h >> 32);
}

bool SamePair(const PhysicsContactRecord& r, const void* a, const void* b)
{
    return (r.keyA == a && r.keyB == b) || (r.keyA == b && r.keyB == a);
}

// The slot of a pair this step: its record, or the empty slot to fill.
PhysicsWorld::ContactSlot* FindSlot(PhysicsWorld* world, const void* a, const void* b)
{
    // The mask works only for a power-of-two size, which GrowSlots provides by starting at 64 and
    // doubling. GrowSlots must also run before a new pair is looked up: an empty table has no slot
    // to probe, and the endless loop relies on a free slot existing.
    const size_t mask = world->contactSlots.size() - 1;
    for (size_t i = PairHash(a, b) & mask;; i = (i + 1) & mask)
    {
        PhysicsWorld::ContactSlot& s = world->contactSlots[i];
        // A slot with an older stamp counts as empty. Slots are not freed within one stamp, so
        // reaching such a slot proves the pair has no record yet.
        if (s.stamp != world->contactStamp) return &s;
        if (SamePair(world->contacts[size_t(s.record)], a, b)) return &s;
    }
}

// Keeps the table at most half full; records made this step are entered again.
void GrowSlots(PhysicsWorld* world)
{
    // Counts the record about to be added: with 31 records, 32 * 2 fits in 64 slots, while with 32
    // records 66 does not, and the table grows to 128.
    if (size_t(world->contactCount + 1) * 2 <= world->contactSlots.size()) return;
    world->contactSlots.assign(std::max<size_t>(64, world->contactSlots.size() * 2), {0, 0});
    ++world->contactStamp;
    for (int32_t i = 0; i < world->contactCount; ++i)
    {
        const PhysicsContactRecord& r = world->contacts[size_t(i)];
        *FindSlot(world, r.keyA, r.keyB) = {world->contactStamp, i};
    }
}

// The caller must have checked that fewer than kPhysicsMaxManifolds are stored. World points are
// worked out now, from the current transforms, because later sub-steps move the bodies on. The
// copied manifold's pointCount tells how many of the two points count.
void StoreManifold(PhysicsContactRecord* r, b2Contact* contact)
{
    const b2Fixture* fa = contact->GetFixtureA();
    const b2Fixture* fb = contact->GetFixtureB();
    b2WorldManifold wm;
    wm.Initialize(contact->GetManifold(), fa->GetBody()->GetTransform(), fa->GetShape()->m_radius,
                  fb->GetBody()->GetTransform(), fb->GetShape()->m_radius);
    const int32_t i = r->manifoldCount++;
    r->manifolds[i] = *contact->GetManifold();
    float* w = r->worldManifolds[i];
    w[0] = wm.normal.x;
    w[1] = wm.normal.y;
    w[2] = wm.points[0].x;
    w[3] = wm.points[0].y;
    w[4] = wm.points[1].x;
    w[5] = wm.points[1].y;
}
} // namespace

void PhysicsContactStack_NewStep(PhysicsWorld* world)
{
    // Stamp 0 marks slots never used; a wrap clears the table once.
    if (++world->contactStamp == 0)
    {
        std::fill(world->contactSlots.begin(), world->contactSlots.end(), PhysicsWorld::ContactSlot{0, 0});
        world->contactStamp = 1;
    }
}

// The first report of a pair makes a record; further ones, from later sub-steps or other edges of
// the same chain, add manifolds to it. Two solves of one pair therefore give one record with two
// manifolds, and one round of Collision events.
void PhysicsContactStack_Push(PhysicsWorld* world, b2Contact* contact)
{
    b2Fixture* fa = contact->GetFixtureA();
    b2Fixture* fb = contact->GetFixtureB();
    // The collision pass drops pairs without an instance on each side.
    if (!fa->GetBody()->GetUserData().pointer || !fb->GetBody()->GetUserData().pointer) return;
    GrowSlots(world);
    const void* ka = KeyOf(fa);
    const void* kb = KeyOf(fb);
    PhysicsWorld::ContactSlot* slot = FindSlot(world, ka, kb);
    if (slot->stamp == world->contactStamp)
    {
        PhysicsContactRecord& r = world->contacts[size_t(slot->record)];
        // The first eight manifolds are kept and further ones dropped; the pair still gets its
        // events.
        if (r.manifoldCount >= kPhysicsMaxManifolds)
        {
            g_pDebugConsole->Output("WARNING: Too many manifolds in collision\n");
            return;
        }
        StoreManifold(&r, contact);
        return;
    }
    if (world->contactCount >= int32_t(world->contacts.size()))
        world->contacts.resize(world->contacts.size() + kContactGrowth);
    *slot = {world->contactStamp, world->contactCount};
    // Taken only after the resize above, which may move the records. The slot pointer survives it
    // because the slots live in another vector.
    PhysicsContactRecord* r = &world->contacts[size_t(world->contactCount++)];
    // The record may hold data from an earlier step, so the count restarts before the first
    // manifold is stored.
    r->manifoldCount = 0;
    r->fixtureA = fa;
    r->fixtureB = fb;
    r->keyA = ka;
    r->keyB = kb;
    StoreManifold(r, contact);
}

// The popped record stays in the vector, so the pointer holds until a later push overwrites or
// moves it. Its hash slot is not cleared, which is why a new step must change the stamp before
// pushing.
PhysicsContactRecord* PhysicsContactStack_First(PhysicsWorld* world)
{
    if (world->contactCount <= 0) return nullptr;
    return &world->contacts[size_t(--world->contactCount)];
}

// Only the matching side becomes null; the step loop then skips a record that lacks either
// fixture.
void PhysicsContactStack_ClearFixture(PhysicsWorld* world, const b2Fixture* fixture)
{
    auto forget = [fixture](PhysicsContactRecord& r) {
        if (r.fixtureA == fixture) r.fixtureA = nullptr;
        if (r.fixtureB == fixture) r.fixtureB = nullptr;
    };
    for (int32_t i = 0; i < world->contactCount; ++i) forget(world->contacts[size_t(i)]);
    // The record whose events are running is off the stack, but the contact
    // queries still read its fixtures.
    if (world->currentContact) forget(*world->currentContact);
}

// A sensor pair gets a record only in the step where touching begins, not while it goes on. Solid
// pairs are left to PostSolve, which reports them each time they are solved.
void CRunnerContactListener::BeginContact(b2Contact* contact)
{
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor())
        PhysicsContactStack_Push(m_world, contact);
}

void CRunnerContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*)
{
    PhysicsContactStack_Push(m_world, contact);
}

void PhysicsWorld_Step(PhysicsWorld* world, uint32_t speed, bool anyPaths)
{
    ProfileScope profile(PROFILE_ENGINE, PROFILE_PHYSICS_UPDATE);
    // Guards the division by speed below; the signed cast also turns away values above the int32
    // maximum.
    if (int32_t(speed) <= 0) return;
    b2World& lib = *world->world;
    CRoom* room = Room_GetCurrent();
    if (anyPaths && room)
    {
        for (CInstance* inst = room->m_active.head; inst;)
        {
            // Read before the path event runs, so the walk does not depend on this instance's link
            // afterwards.
            CInstance* next = inst->m_pNext;
            if (const InstancePathTimeline* path = inst->PathTimelineIfAny(); path && path->pathIndex >= 0)
            {
                if (inst->AdaptToPath()) Event_PerformGuarded(inst, inst, EV_OTHER, 8);
                auto* o = static_cast<CPhysicsObject*>(inst->m_pPhysicsObject);
                // Static and kinematic bodies are carried along by the path, while a dynamic
                // body's position stays with the solver.
                if (o && o->body && o->body->GetType() != b2_dynamicBody)
                    Physics_SetPosition(o, inst->m_x * world->scale, inst->m_y * world->scale);
            }
            inst = next;
        }
    }
    // Tested after the path loop, so instances on paths keep moving while the physics is paused.
    if (world->paused) return;
    PhysicsContactStack_NewStep(world);

    for (b2Body* b = lib.GetBodyList(); b;)
    {
        // Read first, since destroying a dead instance's object takes its body out of this list.
        // Doing that before the sub-steps keeps dead instances from making new contacts.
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

    // The number of sub-steps, possibly fractional, that add up to 1 / speed seconds. With
    // updateSpeed 60 and speed 24, r is 2.5: two steps of 1/60 and one of 0.5/60. An updateSpeed
    // of 0 or less runs none.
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
        // The binding offset turns with the body: (10, 0) at a quarter turn becomes (0, 10). The
        // temporary keeps the old ox for the second line.
        if (ox != 0 || oy != 0)
        {
            const float c = std::cos(a), s = std::sin(a);
            const float tx = ox * c - oy * s;
            oy = ox * s + oy * c;
            ox = tx;
        }
        // The offset is already in room units, so it is added after the division: 5 metres at
        // scale 0.1 gives 50 plus the offset.
        inst->m_x = p.x / world->scale + ox;
        inst->m_y = p.y / world->scale + oy;
        // Engine angles are degrees of the opposite sense to the library's radians;
        // Physics_CreateBody applies the reverse conversion.
        inst->SetImageAngle(-a * 180.0f / std::numbers::pi_v<float>);
        // The position was written straight to the fields, so the bounding box and the collision
        // tree have to be told.
        inst->m_instanceFlags |= INST_BBOX_DIRTY;
        CollisionTree_MarkMoved(inst);
    }

    // Runs after all poses are copied, so events see the new positions. The last recorded pair
    // comes first.
    while (PhysicsContactRecord* rec = PhysicsContactStack_First(world))
    {
        // An event of an earlier record may have removed one of these fixtures.
        if (!rec->fixtureA || !rec->fixtureB) continue;
        CInstance* a = InstanceOf(rec->fixtureA->GetBody());
        CInstance* b = InstanceOf(rec->fixtureB->GetBody());
        if (!a || !b) continue;
        // Lets contact queries find the record, and lets ClearFixture reach it although it has
        // left the stack.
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
    // Set in the definition, so InstanceOf works from the moment the body exists.
    def.userData.pointer = reinterpret_cast<uintptr_t>(instance);
    auto* o = new CPhysicsObject;
    o->body = world->world->CreateBody(&def);
    o->previous = def.position;
    instance->m_pPhysicsObject = o;
    return o;
}

// Accepts null. The order matters: particles go while the library world still exists, and wrappers
// are released before it because finding them needs its body list.
void PhysicsWorld_Destroy(PhysicsWorld* world)
{
    if (!world) return;
    if (world->world)
    {
        PhysicsParticles_Destroy(world);
        // Destroying a touching body reports the end of contact to the listener, so it is detached
        // before being freed.
        world->world->SetContactListener(nullptr);
        world->listener.reset();
        CRoom* room = Room_GetCurrent();
        if (room && room->m_pPhysicsWorldObject == world)
        {
            for (CInstance* inst = room->m_active.head; inst; inst = inst->m_pNext)
            {
                auto* o = static_cast<CPhysicsObject*>(inst->m_pPhysicsObject);
                // An instance in the room may hold a body of a different world, which must be left
                // alone.
                if (o && o->body && o->body->GetWorld() == world->world.get())
                {
                    Physics_DestroyObject(o);
                    inst->m_pPhysicsObject = nullptr;
                }
            }
        }
        // Joints go with the library world: their entries go now, whichever room is current.
        Physics_JointForgetWorld(world);
        // Bodies of instances elsewhere go with the library world: drop their pointers.
        for (b2Body* b = world->world->GetBodyList(); b; b = b->GetNext())
            if (CInstance* inst = InstanceOf(b))
            {
                // Frees only the engine's wrapper; the body itself stays listed, so the walk can
                // continue until the library world is reset.
                delete static_cast<CPhysicsObject*>(inst->m_pPhysicsObject);
                inst->m_pPhysicsObject = nullptr;
            }
        // Done while the filter and debug renderer, which the library world points at, still
        // exist.
        world->world.reset();
    }
    world->debugRender.reset();
    delete world;
}

// Debian's Box2D asserts through the C library, which ends the process and
// cannot be rerouted; so every input a built-in hands it is checked first
// (Physics_Allowed) and a failed check is reported here as the library's
// assertion would have been.
void Physics_InstallAssertHandler() {}

void Physics_AssertHandler(bool condition, const wchar_t* expression)
{
    if (condition) return;
    Error_Raise("%ls %s", expression, "");
}

// The argument is verdict and message in one: null means the input passed, otherwise it is the
// failed expression, such as gravity.IsValid(). Callers must skip the library call on false, as
// PhysicsWorld_SetGravity does.
bool Physics_Allowed(PhysicsCheck why)
{
    if (!why) return true;
    Physics_AssertHandler(false, why);
    return false;
}
