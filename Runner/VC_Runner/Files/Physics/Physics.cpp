/*
 * Ties instances to Box2D bodies: it builds fixtures from definitions, reads and changes body
 * state, answers contact queries and removes bodies again. An instance holds a CPhysicsObject,
 * which holds the body and the bound fixtures, and the body's user data points back to the
 * instance. Before values that Box2D would assert on reach it, they go through the PhysicsLib
 * checks, and Physics_Allowed decides whether the call goes on. Collision filtering uses category
 * slots in the world, whose 32-bit words are copied into each bound fixture. A body can go before
 * its CPhysicsObject does, so a null body is a normal state here.
 */
#include "Files/Physics/Physics.h"

#include "Files/Base/Console.h"
#include "Files/Code/Error.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint.h"
#include "Files/Physics/PhysicsObject.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite.h"

#include <cmath>

#include <numbers>

namespace
{
// Null both for no physics object and for one whose body was destroyed, so callers need one test
// for the two.
b2Body* Body(void* physicsObject)
{
    auto* o = static_cast<CPhysicsObject*>(physicsObject);
    return o ? o->body : nullptr;
}
constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
} // namespace

// The body goes through PhysicsWorld_DestroyBody so that joints and contact records let go of it
// first. Pointers to the object held elsewhere are not reset here.
void Physics_DestroyObject(void* physicsObject)
{
    auto* o = static_cast<CPhysicsObject*>(physicsObject);
    if (!o) return;
    if (o->body) PhysicsWorld_DestroyBody(nullptr, o);
    delete o;
}

// Values are Box2D's own: lengths in world units, not divided by the scale, and angles in radians,
// although the setters below take degrees. Without a body, out is left untouched.
bool Physics_GetBodyState(void* physicsObject, PhysicsBodyState* out)
{
    b2Body* b = Body(physicsObject);
    if (!b) return false;
    const auto* o = static_cast<CPhysicsObject*>(physicsObject);
    out->x = b->GetPosition().x;
    out->y = b->GetPosition().y;
    out->angle = b->GetAngle();
    out->vx = b->GetLinearVelocity().x;
    out->vy = b->GetLinearVelocity().y;
    out->angularVelocity = b->GetAngularVelocity();
    out->linearDamping = b->GetLinearDamping();
    out->angularDamping = b->GetAngularDamping();
    out->bullet = b->IsBullet();
    out->fixedRotation = b->IsFixedRotation();
    out->active = b->IsEnabled();
    out->awake = b->IsAwake();
    // The type as a number: 0 static, 1 kinematic, 2 dynamic.
    out->type = b->GetType() == b2_staticBody ? 0 : b->GetType() == b2_kinematicBody ? 1 : 2;
    out->mass = b->GetMass();
    // GetInertia is about the body's origin; taking off mass times squared centre distance gives
    // it about the centre of mass. With mass 2, centre (3, 0) and inertia 23 the result is 23 - 18
    // = 5.
    out->inertia = b->GetInertia() - b->GetMass() * b->GetLocalCenter().LengthSquared();
    out->localCentreX = b->GetLocalCenter().x;
    out->localCentreY = b->GetLocalCenter().y;
    out->worldCentreX = b->GetWorldCenter().x;
    out->worldCentreY = b->GetWorldCenter().y;
    out->previousX = o->previous.x;
    out->previousY = o->previous.y;
    return true;
}

// The check is made on the value in radians, the one Box2D receives. The position is kept.
void Physics_SetRotation(void* physicsObject, float degrees)
{
    if (b2Body* b = Body(physicsObject); b && Physics_Allowed(PhysicsLib_CheckFinite(degrees * kDegToRad)))
    {
        b->SetTransform(b->GetPosition(), degrees * kDegToRad);
        // SetTransform does not wake a sleeping body, which would otherwise stay asleep at its new
        // placement.
        b->SetAwake(true);
    }
}

void Physics_SetPosition(void* physicsObject, float x, float y)
{
    // The place is in world units, already scaled by the caller.
    if (b2Body* b = Body(physicsObject); b && Physics_Allowed(PhysicsLib_CheckVector(b2Vec2(x, y))))
    {
        b->SetTransform(b2Vec2(x, y), b->GetAngle());
        b->SetAwake(true);
    }
}

// Unlike a linear speed, an angular one does not make a static body kinematic; there the value is
// dropped.
void Physics_SetAngularVelocity(void* physicsObject, float degreesPerSecond)
{
    b2Body* b = Body(physicsObject);
    if (!b || !Physics_Allowed(PhysicsLib_CheckFinite(degreesPerSecond * kDegToRad))) return;
    if (b->GetType() != b2_staticBody) b->SetAngularVelocity(degreesPerSecond * kDegToRad);
    b->SetAwake(true);
}

void Physics_SetLinearVelocity(void* physicsObject, float vx, float vy)
{
    b2Body* b = Body(physicsObject);
    if (!b || !Physics_Allowed(PhysicsLib_CheckVector(b2Vec2(vx, vy)))) return;
    // A static body given a speed becomes kinematic, so it moves.
    if (vx * vx + vy * vy > 0 && b->GetType() == b2_staticBody) b->SetType(b2_kinematicBody);
    // Box2D ignores a speed set on a static body, so the change of type above has to come first. A
    // zero speed leaves a static body static.
    if (b->GetType() != b2_staticBody) b->SetLinearVelocity(b2Vec2(vx, vy)); // wakes when not zero
    b->SetAwake(true);
}

void Physics_SetLinearDamping(void* physicsObject, float damping)
{
    // Box2D asserts on negative damping when it makes a body.
    if (b2Body* b = Body(physicsObject); b && Physics_Allowed(PhysicsLib_CheckNonNegative(damping)))
        b->SetLinearDamping(damping);
}

void Physics_SetAngularDamping(void* physicsObject, float damping)
{
    if (b2Body* b = Body(physicsObject); b && Physics_Allowed(PhysicsLib_CheckNonNegative(damping)))
        b->SetAngularDamping(damping);
}

void Physics_SetBullet(void* physicsObject, bool bullet)
{
    if (b2Body* b = Body(physicsObject)) b->SetBullet(bullet);
}

// Box2D also zeroes the body's spin when this setting changes.
void Physics_SetFixedRotation(void* physicsObject, bool fixed)
{
    b2Body* b = Body(physicsObject);
    if (!b) return;
    // Freeing the rotation recomputes the mass from the fixtures.
    if (b->GetType() == b2_dynamicBody &&
        !Physics_Allowed(PhysicsLib_CheckBodyMass(b->GetFixtureList(), nullptr, 0, nullptr, 0, fixed)))
        return;
    b->SetFixedRotation(fixed);
    Physics_Allowed(PhysicsLib_KeepMass(b));
}

// A disabled body keeps its fixtures and joints but takes no part in collision or movement until
// it is enabled again.
void Physics_SetActive(void* physicsObject, bool active)
{
    if (b2Body* b = Body(physicsObject)) b->SetEnabled(active);
}

namespace
{
// The contact now being handled, if this instance owns one of its two fixtures. Outside contact
// handling currentContact is null, so the queries built on this find nothing.
const PhysicsContactRecord* ContactOf(void* world, CInstance* instance)
{
    auto* w = static_cast<PhysicsWorld*>(world);
    const PhysicsContactRecord* r = w ? w->currentContact : nullptr;
    // A record that has lost a fixture, for instance because its body was destroyed during the
    // event, counts as no contact.
    if (!r || !r->fixtureA || !r->fixtureB) return nullptr;
    // Matches the instance pointer that Physics_CreateObjectBody stored in the body's user data.
    auto own = [&](b2Fixture* f) { return f->GetBody()->GetUserData().pointer == uintptr_t(instance); };
    return own(r->fixtureA) || own(r->fixtureB) ? r : nullptr;
}
} // namespace

// Points are numbered across all stored manifolds: two manifolds with 2 points and 1 point count
// as 3, numbered 0 to 2.
int32_t PhysicsWorld_GetContactPointCount(void* world, CInstance* instance)
{
    const PhysicsContactRecord* r = ContactOf(world, instance);
    if (!r) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < r->manifoldCount; ++i) n += r->manifolds[i].pointCount;
    return n;
}

namespace
{
// The stored manifold that holds point n, and the point's place in it; -1 when
// there are not that many points.
int32_t ManifoldOf(const PhysicsContactRecord* r, uint32_t n, int32_t* j)
{
    // total is the number of points in the manifolds already passed. With counts 2 and 1, point 2
    // is past the first manifold and becomes point 0 of the second; point 3 is not found.
    uint32_t total = 0;
    for (int32_t i = 0; i < r->manifoldCount; ++i)
    {
        const uint32_t count = uint32_t(r->manifolds[i].pointCount);
        if (n < total + count)
        {
            *j = int32_t(n - total);
            return i;
        }
        total += count;
    }
    return -1;
}
} // namespace

bool PhysicsWorld_GetContactPoint(void* world, CInstance* instance, int32_t n, float* x, float* y)
{
    const PhysicsContactRecord* r = ContactOf(world, instance);
    int32_t j = 0;
    // The cast makes a negative n a very large number, which no manifold reaches, so it ends as
    // not found.
    const int32_t i = r ? ManifoldOf(r, uint32_t(n), &j) : -1;
    if (i < 0) return false;
    // Each stored world manifold starts with the normal in entries 0 and 1, then x and y per
    // point: point 1 is at 4 and 5. Dividing by the scale turns world units back into room units.
    const float scale = static_cast<PhysicsWorld*>(world)->scale;
    *x = r->worldManifolds[i][2 + 2 * j] / scale;
    *y = r->worldManifolds[i][3 + 2 * j] / scale;
    return true;
}

bool PhysicsWorld_GetContactNormal(void* world, CInstance* instance, int32_t n, float* x, float* y)
{
    const PhysicsContactRecord* r = ContactOf(world, instance);
    int32_t j = 0;
    // The normal is a direction shared by the points of one manifold, so n only selects the
    // manifold and no scale is applied.
    const int32_t i = r && n >= 0 ? ManifoldOf(r, uint32_t(n), &j) : -1;
    if (i < 0) return false;
    *x = r->worldManifolds[i][0];
    *y = r->worldManifolds[i][1];
    return true;
}

// ---------------------------------------------------------------------------
// Collision categories: objects collide only with their collision partners.

namespace
{
// Never null, so the result can go straight into a %s.
const char* NameOf(int32_t objectIndex)
{
    const char* n = Object_GetName(uint32_t(objectIndex));
    return n ? n : "<undefined>";
}

// Objects that share a collision pair with this one (itself included when
// it names itself).
void PartnersOf(int32_t objectIndex, std::vector<int32_t>* out)
{
    out->clear();
    // Without pairs in the game there is no need to scan the objects.
    if (ObjectLists_ColPairCount() == 0) return;
    for (int32_t i = 0; i < g_ObjectCount; ++i)
        if (ObjectLists_HasColPair(objectIndex, i)) out->push_back(i);
}
} // namespace

// Returns the slot that holds the object's category and mask bits, or -1 when it has no partners
// or the slots are used up. Physics_CreateObjectBody turns -1 into filter words of 0.
int32_t PhysicsWorld_AssignCollisionCategory(PhysicsWorld* world, int32_t objectIndex)
{
    std::vector<int32_t> partners, scratch;
    PartnersOf(objectIndex, &partners);
    if (partners.empty()) return -1;

    // A parent with as many pairs owns the category, so families share one slot.
    int32_t owner = objectIndex;
    for (;;)
    {
        const CObjectDef* def = Object_FindByIndex(owner);
        if (!def || def->m_parentIndex < 0 || !Object_Exists(uint32_t(def->m_parentIndex))) break;
        PartnersOf(def->m_parentIndex, &scratch);
        // Only the number of pairs is compared. A child with 3 partners under a parent with 3
        // moves up to the parent; a grandparent with 5 ends the climb.
        if (scratch.size() != partners.size()) break;
        owner = def->m_parentIndex;
    }

    // An existing slot of the owner is looked for across the whole table before a free one is
    // taken, so an owner never gets two.
    int32_t slot = -1;
    for (int32_t i = 0; i < 32 && slot < 0; ++i)
        if (world->categories[i].objectIndex == owner) slot = i;
    for (int32_t i = 0; i < 32 && slot < 0; ++i)
        if (world->categories[i].objectIndex == -1)
        {
            slot = i;
            // One bit per slot is why there are 32: slot 3 gets category bit 8. The mask starts
            // empty and is filled below.
            world->categories[i] = {owner, 1u << i, 0};
        }
    if (slot < 0)
    {
        Error_Raise("Unable to assign a collision category for object %s.\nConsider using parenting to reduce "
                    "collision overheads where possible.",
                    NameOf(owner));
        return -1;
    }
    PhysicsCollisionCategory& mine = world->categories[slot];
    // Both sides get each other's bit: slot 0 paired with slot 3 adds 8 to its own mask and 1 to
    // the other. Only partners that already hold a slot are reached. An object paired with itself
    // gets its own bit.
    for (int32_t p : partners)
        for (PhysicsCollisionCategory& k : world->categories)
            if (k.objectIndex == p)
            {
                mine.maskBits |= k.categoryBits;
                k.maskBits |= mine.categoryBits;
            }
    return slot;
}

// ---------------------------------------------------------------------------
// Binding fixtures to instances.

namespace
{
constexpr float kPi = std::numbers::pi_v<float>;

// Turns by a radians: (1, 0) with a = pi/2 becomes (0, 1). A zero offset is returned as it is,
// without sine and cosine.
b2Vec2 Turn(float x, float y, float a)
{
    if (x == 0 && y == 0) return b2Vec2(0, 0);
    const float c = std::cos(a), s = std::sin(a);
    return b2Vec2(x * c - y * s, x * s + y * c);
}

// Creates the definition's fixture on a body; a chain becomes one two-sided
// edge per segment, sharing the filter words.
void Bind(b2Body* body, PhysicsFixtureDef* d, PhysicsBoundFixture* out)
{
    // Kept on the heap so its address stays the same when the bound fixture is moved into the
    // object's vector; the Box2D fixtures hold that address in their user data.
    out->filter = std::make_unique<PhysicsFilter32>(d->filter);
    // A copy, so the user data and the edge shapes set below do not end up in the definition.
    b2FixtureDef fd = d->def;
    fd.userData.pointer = reinterpret_cast<uintptr_t>(out->filter.get());
    if (d->shape->GetType() != b2Shape::e_chain)
        out->parts.push_back(body->CreateFixture(&fd));
    else
    {
        const auto* chain = static_cast<const b2ChainShape*>(d->shape.get());
        // n vertices give n - 1 edges, and fewer than two give none.
        for (int32_t i = 0; i + 1 < chain->m_count; ++i)
        {
            // A local edge will do, because CreateFixture clones the shape it is given.
            b2EdgeShape edge;
            edge.SetTwoSided(chain->m_vertices[i], chain->m_vertices[i + 1]);
            edge.m_radius = chain->m_radius;
            fd.shape = &edge;
            out->parts.push_back(body->CreateFixture(&fd));
        }
    }
}

// May be null, when the instance has no physics object yet.
CPhysicsObject* ObjectOf(CInstance* inst)
{
    return static_cast<CPhysicsObject*>(inst->m_pPhysicsObject);
}

// What Box2D asserts on when Physics_CreateObjectBody makes the body and the
// fixture: the body's place, angle and damping, the fixture's material, the
// shape where it lands, and the mass of a dynamic body with it.
PhysicsCheck CheckBind(PhysicsWorld* world, PhysicsFixtureDef* d, CInstance* inst, float ox, float oy, bool keepOffset)
{
    const b2FixtureDef& fd = d->def;
    // A negative density makes a static body, as the engine has it; the mass
    // check below covers it on a dynamic one.
    if (PhysicsCheck why = PhysicsLib_CheckFinite(fd.density)) return why;
    if (PhysicsCheck why = PhysicsLib_CheckFinite(fd.friction)) return why;
    if (PhysicsCheck why = PhysicsLib_CheckFinite(fd.restitution)) return why;
    // The image angle is in degrees and turns the other way from the body's angle, hence the sign.
    // Physics_CreateObjectBody uses the same formula, and the two must agree for this check to
    // hold.
    const float a = -inst->m_imageAngle * kPi / 180.0f;
    if (PhysicsCheck why = PhysicsLib_CheckFinite(a)) return why;
    const b2Vec2 turned = Turn(ox, oy, a);
    const b2Vec2 shift = world->scale * turned;
    if (PhysicsCheck why = PhysicsLib_CheckVector(shift)) return why;
    const CPhysicsObject* o = ObjectOf(inst);
    const b2Body* body = o ? o->body : nullptr;
    // Place and damping are used only when a body is about to be made; an existing body keeps its
    // own.
    if (!body)
    {
        // With keepOffset the body sits away from the instance by the turned offset, so that spot
        // is checked rather than the instance's own.
        b2Vec2 at(inst->m_x, inst->m_y);
        if (keepOffset) at -= turned;
        if (PhysicsCheck why = PhysicsLib_CheckVector(world->scale * at)) return why;
        if (PhysicsCheck why = PhysicsLib_CheckNonNegative(d->linearDamping)) return why;
        if (PhysicsCheck why = PhysicsLib_CheckNonNegative(d->angularDamping)) return why;
    }
    // The shape as it is bound (shifted unless the offset stays with the body),
    // checked on a copy so the definition is not moved back and forth.
    const b2Vec2 by = body || !keepOffset ? shift : b2Vec2(0, 0);
    // One local of each kind, declared outside the switch so that bound still points at a live
    // shape after it.
    b2CircleShape circle;
    b2EdgeShape edge;
    b2PolygonShape polygon;
    b2Shape* bound = nullptr;
    switch (d->shape->GetType())
    {
    case b2Shape::e_circle:
        bound = &(circle = *static_cast<const b2CircleShape*>(d->shape.get()));
        break;
    case b2Shape::e_edge:
        bound = &(edge = *static_cast<const b2EdgeShape*>(d->shape.get()));
        break;
    case b2Shape::e_polygon:
        bound = &(polygon = *static_cast<const b2PolygonShape*>(d->shape.get()));
        break;
    default: // a chain: its edges have no mass
    {
        const auto* chain = static_cast<const b2ChainShape*>(d->shape.get());
        // A chain is split into edges later, so each vertex is tested where it will land.
        for (int32_t i = 0; i < chain->m_count; ++i)
            if (PhysicsCheck why = PhysicsLib_CheckVector(chain->m_vertices[i] + by)) return why;
        return PhysicsLib_CheckFinite(chain->m_radius);
    }
    }
    Physics_ShiftShape(bound, by);
    if (PhysicsCheck why = PhysicsLib_CheckShape(*bound)) return why;
    // Follows the choice of type made when binding: a body that has fixtures keeps its type, one
    // without takes it from the new density.
    const bool dynamic = body && body->GetFixtureList() ? body->GetType() == b2_dynamicBody : fd.density > 0;
    // A fixture without density adds no mass, and only dynamic bodies carry any, so there is no
    // mass to check.
    if (!dynamic || fd.density <= 0) return nullptr;
    return PhysicsLib_CheckBodyMass(body ? body->GetFixtureList() : nullptr, nullptr, 0, bound, fd.density,
                                    body && body->IsFixedRotation());
}
} // namespace

// Ids come from a counter and are not reused after a removal. The id goes to the entry whose first
// part is this fixture and which has none yet; a chain thus gets one id for all its edges.
int32_t Physics_AddFixtureId(CPhysicsObject* object, b2Fixture* fixture)
{
    const int32_t id = object->nextFixtureId++;
    for (PhysicsBoundFixture& f : object->fixtures)
        if (f.id < 0 && !f.parts.empty() && f.parts.front() == fixture) f.id = id;
    return id;
}

// Binds a definition to an instance and returns the fixture's id, or -1 on failure. The first bind
// makes the body; later ones add to it. With keepOffset, the offset moves a new body rather than
// the shape.
int32_t Physics_CreateObjectBody(PhysicsWorld* world, PhysicsFixtureDef* d, CInstance* inst, float ox, float oy,
                                 bool keepOffset)
{
    if (!PhysicsFixture_BuildShape(d, inst)) return -1;
    if (!d->shape)
    {
        Error_Raise("No fixture shape data present for %s\n", NameOf(inst->m_objectIndex));
        return -1;
    }
    // Comes before a category slot is taken or the body is touched, so a refused bind changes
    // neither.
    if (!Physics_Allowed(CheckBind(world, d, inst, ox, oy, keepOffset))) return -1;
    const int32_t slot = PhysicsWorld_AssignCollisionCategory(world, inst->m_objectIndex);
    // Written into the definition because Bind copies its filter into the new fixture.
    d->filter.categoryBits = slot >= 0 ? world->categories[slot].categoryBits : 0;
    d->filter.maskBits = slot >= 0 ? world->categories[slot].maskBits : 0;
    // Density decides first: above 0 the body is dynamic even when the definition asks for
    // kinematic.
    const b2BodyType type = d->def.density > 0 ? b2_dynamicBody : d->kinematic ? b2_kinematicBody : b2_staticBody;
    const float a = -inst->m_imageAngle * kPi / 180.0f;
    const b2Vec2 shift = world->scale * Turn(ox, oy, a);

    if (CPhysicsObject* o = ObjectOf(inst); o && !o->body)
    {
        // Its body went on its own (PhysicsWorld_DestroyBody): start afresh.
        delete o;
        inst->m_pPhysicsObject = nullptr;
    }
    if (CPhysicsObject* o = ObjectOf(inst))
    {
        // A body whose fixtures were all removed may change type with the next one; otherwise the
        // first fixture's choice stands.
        if (!o->body->GetFixtureList()) o->body->SetType(type);
        // The definition's own shape is moved, cloned by Bind, then moved back below, so the
        // definition can be bound again elsewhere.
        Physics_ShiftShape(d->shape.get(), shift);
        PhysicsBoundFixture bound;
        Bind(o->body, d, &bound);
        o->fixtures.push_back(std::move(bound));
        Physics_ShiftShape(d->shape.get(), -shift);
        const int32_t id = Physics_AddFixtureId(o, o->fixtures.back().parts.front());
        // Last, once the fixture is entered: the message may leave by a throw.
        Physics_Allowed(PhysicsLib_KeepMass(o->body));
        return id;
    }

    b2BodyDef bd;
    bd.type = type;
    bd.angle = a;
    b2Vec2 at(inst->m_x, inst->m_y);
    // An instance at (100, 50) with offset (10, 0), angle 0 and scale 0.1 gets its body at (9, 5).
    if (keepOffset) at -= Turn(ox, oy, a);
    bd.position = world->scale * at;
    bd.linearDamping = d->linearDamping;
    bd.angularDamping = d->angularDamping;
    bd.allowSleep = true;
    bd.awake = d->awake;
    // The link back that contact queries and the mask pass below use to find the instance.
    bd.userData.pointer = reinterpret_cast<uintptr_t>(inst);
    auto* o = new CPhysicsObject;
    o->body = world->world->CreateBody(&bd);
    if (!keepOffset) Physics_ShiftShape(d->shape.get(), shift);
    PhysicsBoundFixture bound;
    Bind(o->body, d, &bound);
    o->fixtures.push_back(std::move(bound));
    // Kept on the object because the body's position now differs from the instance's by this
    // amount.
    if (keepOffset)
    {
        o->offsetX = ox;
        o->offsetY = oy;
    }
    // Starts equal to the present position, so a previous position read before any step shows no
    // movement.
    o->previous = o->body->GetPosition();
    o->categorySlot = slot;
    inst->m_pPhysicsObject = o;
    const int32_t id = Physics_AddFixtureId(o, o->fixtures.back().parts.front());
    if (!keepOffset) Physics_ShiftShape(d->shape.get(), -shift);

    // Masks widened above reach the bodies made earlier.
    for (b2Body* b = world->world->GetBodyList(); b; b = b->GetNext())
    {
        auto* other = reinterpret_cast<CInstance*>(b->GetUserData().pointer);
        CPhysicsObject* po = other ? ObjectOf(other) : nullptr;
        // Bodies without a category slot have no shared masks to bring up to date.
        if (!po || po->categorySlot < 0) continue;
        const PhysicsCollisionCategory& c = world->categories[po->categorySlot];
        for (PhysicsBoundFixture& f : po->fixtures)
            if (f.filter->categoryBits != c.categoryBits || f.filter->maskBits != c.maskBits)
            {
                // The fixtures point at these words, so writing them changes the filter of each
                // part; Refilter then makes Box2D look at the existing pairs again.
                f.filter->categoryBits = c.categoryBits;
                f.filter->maskBits = c.maskBits;
                for (b2Fixture* part : f.parts) part->Refilter();
            }
    }
    Physics_Allowed(PhysicsLib_KeepMass(o->body));
    return id;
}

// Makes the body an object's own physics settings describe. Nothing happens without a world, with
// physics off for the object, or without a valid sprite.
void Physics_CreateInstanceBody(CInstance* inst, void* roomWorld)
{
    auto* world = static_cast<PhysicsWorld*>(roomWorld);
    const CObjectDef* obj = inst->m_pObject;
    if (!world || !obj || !obj->m_usesPhysics || !Sprite_Exists(inst->m_spriteIndex)) return;
    const int32_t n = obj->m_vertexCount;
    if (n <= 0 || !obj->m_physicsVertices)
    {
        g_pDebugConsole->Output("Physics data with no vertices found, ignoring\n");
        return;
    }
    const char* name = NameOf(inst->m_objectIndex);
    const float* v = obj->m_physicsVertices;
    const float xs = inst->m_imageXScale, ys = inst->m_imageYScale;
    // The definition lasts for this bind only, also when a message below
    // leaves by a thrown script error.
    struct Temporary
    {
        PhysicsFixtureDef* d = PhysicsFixture_Create();
        ~Temporary() { PhysicsFixture_Delete(d->id); }
    } temporary;
    PhysicsFixtureDef* d = temporary.d;
    float ox = 0, oy = 0;
    if (obj->m_shape == 0) // circle: centre, then a point whose x is the radius
    {
        if (n < 2)
        {
            Error_Raise("Corrupt shape data for %s\n", name);
            return;
        }
        // Written as a negated comparison so that a scale that is not a number is refused too.
        if (!(std::fabs(xs - ys) < 0.0001f))
        {
            Error_Raise("Image scale for physics object using circle collision should not vary across axes: %s\n",
                        name);
            return;
        }
        // Scales of -1 turn the circle half round (its centre moves) but
        // keep its size: a negative radius would collide with nothing.
        PhysicsFixture_SetCircleShape(d, world->scale * v[2] * std::fabs(xs));
        // The bind subtracts the offset, so negating the centre puts the body on it: centre (16,
        // 16) at scale 1 and angle 0 places the body 16 right of and 16 below the instance in room
        // coordinates.
        ox = -v[0] * xs;
        oy = -v[1] * xs;
    }
    else if (obj->m_shape == 1 || obj->m_shape == 2) // box or polygon
    {
        // The points go in as a script adds them: past the eighth they are
        // refused without a message, and one that breaks the clockwise order
        // raises its error.
        PhysicsFixture_SetPolygonShape(d);
        const bool mirrored = xs * ys < 0; // keeps the points clockwise
        for (int32_t i = 0; i < n; ++i)
        {
            // A flip on one axis reverses the winding, and walking the points backwards restores
            // it: 4 points go in as 3, 2, 1, 0. Flips on both axes amount to a half turn and need
            // no reversal.
            const int32_t k = mirrored ? n - 1 - i : i;
            PhysicsFixture_AddPoint(d, world->scale * v[2 * k] * xs, world->scale * v[2 * k + 1] * ys);
        }
    }
    // Any other shape value gives the definition no shape, which the bind reports.
    d->def.density = obj->m_density;
    d->def.restitution = obj->m_restitution;
    PhysicsFixture_SetFriction(d, obj->m_friction);
    d->def.isSensor = obj->m_sensor != 0;
    d->filter.groupIndex = int16_t(obj->m_group);
    d->linearDamping = obj->m_linearDamping;
    d->angularDamping = obj->m_angularDamping;
    d->awake = obj->m_awake != 0;
    d->kinematic = obj->m_kinematic != 0;
    // The offset stays with the body, so a circle turns about its own centre.
    Physics_CreateObjectBody(world, d, inst, ox, oy, true);
}

namespace
{
// Points into the fixtures vector, so it is good only until an entry is added or removed.
PhysicsBoundFixture* Bound(CPhysicsObject* object, int32_t fixtureId)
{
    for (PhysicsBoundFixture& f : object->fixtures)
        if (f.id == fixtureId) return &f;
    return nullptr;
}
} // namespace

// For a chain this is its first edge; code that changes a fixture has to go through all the parts
// instead.
b2Fixture* Physics_FindFixture(CPhysicsObject* object, int32_t fixtureId)
{
    PhysicsBoundFixture* f = Bound(object, fixtureId);
    return f && !f->parts.empty() ? f->parts.front() : nullptr;
}

// Returns false for an unknown id or when the body's mass without the fixture would be refused.
// The body remains even when its last fixture goes.
bool Physics_RemoveFixture(CPhysicsObject* object, int32_t fixtureId)
{
    PhysicsBoundFixture* f = Bound(object, fixtureId);
    if (!f) return false;
    // The body's mass is recomputed without it.
    b2Body* b = object->body;
    if (b->GetType() == b2_dynamicBody && !f->parts.empty() &&
        !Physics_Allowed(PhysicsLib_CheckBodyMass(b->GetFixtureList(), f->parts.front(), 0, nullptr, 0,
                                                  b->IsFixedRotation())))
        return false;
    PhysicsWorld* w = Physics_CurrentWorld();
    for (b2Fixture* part : f->parts)
    {
        // Contact records must let go of the part before DestroyFixture frees it.
        if (w) PhysicsContactStack_ClearFixture(w, part);
        object->body->DestroyFixture(part);
    }
    // The pointer difference gives the entry's index; f must not be used after this. Erasing also
    // frees the filter words, so the parts that point at them have to be destroyed first.
    object->fixtures.erase(object->fixtures.begin() + (f - object->fixtures.data()));
    Physics_Allowed(PhysicsLib_KeepMass(b));
    return true;
}

// The parts of a chain carry the same material, so the first one answers for all; 0 when the id is
// unknown. The next two getters work alike.
float Physics_GetFixtureDensity(CPhysicsObject* object, int32_t fixtureId)
{
    b2Fixture* f = Physics_FindFixture(object, fixtureId);
    return f ? f->GetDensity() : 0;
}
float Physics_GetFixtureFriction(CPhysicsObject* object, int32_t fixtureId)
{
    b2Fixture* f = Physics_FindFixture(object, fixtureId);
    return f ? f->GetFriction() : 0;
}
float Physics_GetFixtureRestitution(CPhysicsObject* object, int32_t fixtureId)
{
    b2Fixture* f = Physics_FindFixture(object, fixtureId);
    return f ? f->GetRestitution() : 0;
}
// An unknown id is ignored. A value that is negative or not finite is reported and leaves the
// density as it was.
void Physics_SetFixtureDensity(CPhysicsObject* object, int32_t fixtureId, float value)
{
    PhysicsBoundFixture* f = Bound(object, fixtureId);
    if (!f || f->parts.empty()) return;
    if (PhysicsLib_CheckNonNegative(value))
    {
        Physics_AssertHandler(false, L"b2IsValid(density) && density >= 0.0f");
        return;
    }
    b2Body* b = object->body;
    // The mass is worked out with the new density in place of the old before anything is set, so a
    // refusal leaves the body unchanged.
    if (b->GetType() == b2_dynamicBody &&
        !Physics_Allowed(PhysicsLib_CheckBodyMass(b->GetFixtureList(), f->parts.front(), value, nullptr, 0,
                                                  b->IsFixedRotation())))
        return;
    for (b2Fixture* part : f->parts) part->SetDensity(value);
    // SetDensity alone leaves the body's mass as it was; this call makes the new density count.
    object->body->ResetMassData();
    Physics_Allowed(PhysicsLib_KeepMass(b));
}
// Contacts that already exist keep the friction they were made with; new ones use the value. The
// same goes for restitution below.
void Physics_SetFixtureFriction(CPhysicsObject* object, int32_t fixtureId, float value)
{
    if (PhysicsBoundFixture* f = Bound(object, fixtureId); f && Physics_Allowed(PhysicsLib_CheckFinite(value)))
        for (b2Fixture* part : f->parts) part->SetFriction(value);
}
void Physics_SetFixtureRestitution(CPhysicsObject* object, int32_t fixtureId, float value)
{
    if (PhysicsBoundFixture* f = Bound(object, fixtureId); f && Physics_Allowed(PhysicsLib_CheckFinite(value)))
        for (b2Fixture* part : f->parts) part->SetRestitution(value);
}

// Needs an object with a body. Box2D takes the inertia about the body's origin, not the centre of
// mass, and ignores the call for a body that is not dynamic.
void Physics_SetMassProperties(CPhysicsObject* object, float mass, float centreX, float centreY, float inertia)
{
    b2MassData m;
    m.mass = mass;
    m.center.Set(centreX, centreY);
    m.I = inertia;
    // The fixed-rotation flag matters because Box2D uses the inertia only when the body can turn.
    if (!Physics_Allowed(PhysicsLib_CheckMassData(m, object->body->IsFixedRotation()))) return;
    object->body->SetMassData(&m);
}

namespace
{
// The body when it is dynamic and the point and vector are finite.
b2Body* Dynamic(CPhysicsObject* o, b2Vec2 point = b2Vec2(0, 0), b2Vec2 v = b2Vec2(0, 0))
{
    if (!o->body || o->body->GetType() != b2_dynamicBody) return nullptr;
    if (!Physics_Allowed(PhysicsLib_CheckVector(point)) || !Physics_Allowed(PhysicsLib_CheckVector(v))) return nullptr;
    // Waking happens here, as soon as the checks pass, so fetching the body through this helper is
    // not a mere read.
    o->body->SetAwake(true);
    return o->body;
}
} // namespace

// Point and force are in world coordinates. A force acts over the next step, while the impulse
// below changes the speed at once; off the centre of mass both also turn the body.
void Physics_ApplyForce(CPhysicsObject* o, float x, float y, float fx, float fy)
{
    if (b2Body* b = Dynamic(o, b2Vec2(x, y), b2Vec2(fx, fy))) b->ApplyForce(b2Vec2(fx, fy), b2Vec2(x, y), true);
}
void Physics_ApplyImpulse(CPhysicsObject* o, float x, float y, float ix, float iy)
{
    if (b2Body* b = Dynamic(o, b2Vec2(x, y), b2Vec2(ix, iy))) b->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(x, y), true);
}
// Point and force are relative to the body. The force is only turned, by GetWorldVector; the point
// is turned and moved, by GetWorldPoint.
void Physics_ApplyLocalForce(CPhysicsObject* o, float x, float y, float fx, float fy)
{
    if (b2Body* b = Dynamic(o, b2Vec2(x, y), b2Vec2(fx, fy)))
        b->ApplyForce(b->GetWorldVector(b2Vec2(fx, fy)), b->GetWorldPoint(b2Vec2(x, y)), true);
}
void Physics_ApplyLocalImpulse(CPhysicsObject* o, float x, float y, float ix, float iy)
{
    if (b2Body* b = Dynamic(o, b2Vec2(x, y), b2Vec2(ix, iy)))
        b->ApplyLinearImpulse(b->GetWorldVector(b2Vec2(ix, iy)), b->GetWorldPoint(b2Vec2(x, y)), true);
}
// The single number travels as the x of a vector so that the same finite check covers it; the
// torque below does likewise.
void Physics_ApplyAngularImpulse(CPhysicsObject* o, float impulse)
{
    if (b2Body* b = Dynamic(o, b2Vec2(impulse, 0))) b->ApplyAngularImpulse(impulse, true);
}
void Physics_ApplyTorque(CPhysicsObject* o, float torque)
{
    if (b2Body* b = Dynamic(o, b2Vec2(torque, 0))) b->ApplyTorque(torque, true);
}

// Asks whether a's shapes, placed at (x, y) and angle, would touch b where it is now. Nothing is
// moved. Place and angle are in world units and radians, and collision categories are not
// considered.
bool Physics_TestOverlap(PhysicsWorld*, CInstance* a, CInstance* b, float x, float y, float angle)
{
    CPhysicsObject* oa = ObjectOf(a);
    CPhysicsObject* ob = ObjectOf(b);
    if (!oa || !ob || !oa->body || !ob->body || !oa->body->GetFixtureList()) return false;
    if (!Physics_Allowed(PhysicsLib_CheckVector(b2Vec2(x, y))) || !Physics_Allowed(PhysicsLib_CheckFinite(angle)))
        return false;
    const b2Transform at(b2Vec2(x, y), b2Rot(angle));
    const b2Transform& bt = ob->body->GetTransform();
    // Child index 0 is enough for each fixture because Bind splits chains, the shape with several
    // children, into single edges.
    for (b2Fixture* fa = oa->body->GetFixtureList(); fa; fa = fa->GetNext())
        for (b2Fixture* fb = ob->body->GetFixtureList(); fb; fb = fb->GetNext())
            if (b2TestOverlap(fa->GetShape(), 0, fb->GetShape(), 0, at, bt)) return true;
    return false;
}

// The world belongs to the current room, so this is null without a room or when the room has no
// physics world.
PhysicsWorld* Physics_CurrentWorld()
{
    CRoom* room = Room_GetCurrent();
    return room ? static_cast<PhysicsWorld*>(room->m_pPhysicsWorldObject) : nullptr;
}

// The world parameter is not used, since the body knows its own world, and Physics_DestroyObject
// passes null for it. The object itself stays alive with a null body, which
// Physics_CreateObjectBody recognises and replaces.
void PhysicsWorld_DestroyBody(PhysicsWorld*, CPhysicsObject* object)
{
    if (!object->body) return;
    // Box2D destroys the body's joints with it: their entries (and gears
    // built on them) go first, so no later lookup finds a freed joint.
    Physics_JointForgetBody(object->body);
    // An event of the collision pass may take a body away (an object change)
    // while records still name its fixtures: they are forgotten, not left dangling.
    if (PhysicsWorld* w = Physics_CurrentWorld();
        w && (w->contactCount > 0 || w->currentContact) && w->world.get() == object->body->GetWorld())
        for (b2Fixture* f = object->body->GetFixtureList(); f; f = f->GetNext()) PhysicsContactStack_ClearFixture(w, f);
    // Destroys the fixtures too, so the entries are cleared after it. They own the filter words
    // the fixtures point at, which have to last until the fixtures are gone.
    object->body->GetWorld()->DestroyBody(object->body);
    object->body = nullptr;
    object->fixtures.clear();
}
