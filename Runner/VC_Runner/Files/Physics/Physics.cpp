#include "Files/Physics/Physics.h"

#include "Files/Physics/PhysicsWorld_Class.h"

#include <numbers>

namespace
{
b2Body* Body(void* physicsObject)
{
    auto* o = static_cast<CPhysicsObject*>(physicsObject);
    return o ? o->body : nullptr;
}
constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
} // namespace

void Physics_DestroyObject(void* physicsObject)
{
    auto* o = static_cast<CPhysicsObject*>(physicsObject);
    if (!o) return;
    if (o->body) o->body->GetWorld()->DestroyBody(o->body);
    delete o;
}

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
    out->type = b->GetType() == b2_staticBody ? 0 : b->GetType() == b2_kinematicBody ? 1 : 2;
    out->mass = b->GetMass();
    out->inertia = b->GetInertia() - b->GetMass() * b->GetLocalCenter().LengthSquared();
    out->localCentreX = b->GetLocalCenter().x;
    out->localCentreY = b->GetLocalCenter().y;
    out->worldCentreX = b->GetWorldCenter().x;
    out->worldCentreY = b->GetWorldCenter().y;
    out->previousX = o->previous.x;
    out->previousY = o->previous.y;
    return true;
}

void Physics_SetRotation(void* physicsObject, float degrees)
{
    if (b2Body* b = Body(physicsObject)) b->SetTransform(b->GetPosition(), degrees * kDegToRad);
}

void Physics_SetPosition(void* physicsObject, float x, float y)
{
    if (b2Body* b = Body(physicsObject))
    {
        b->SetTransform(b2Vec2(x, y), b->GetAngle());
        b->SetAwake(true);
    }
}

void Physics_SetAngularVelocity(void* physicsObject, float degreesPerSecond)
{
    if (b2Body* b = Body(physicsObject)) b->SetAngularVelocity(degreesPerSecond * kDegToRad);
}

void Physics_SetLinearVelocity(void* physicsObject, float vx, float vy)
{
    if (b2Body* b = Body(physicsObject)) b->SetLinearVelocity(b2Vec2(vx, vy)); // wakes when not zero
}

void Physics_SetLinearDamping(void* physicsObject, float damping)
{
    if (b2Body* b = Body(physicsObject)) b->SetLinearDamping(damping);
}

void Physics_SetAngularDamping(void* physicsObject, float damping)
{
    if (b2Body* b = Body(physicsObject)) b->SetAngularDamping(damping);
}

void Physics_SetBullet(void* physicsObject, bool bullet)
{
    if (b2Body* b = Body(physicsObject)) b->SetBullet(bullet);
}

void Physics_SetFixedRotation(void* physicsObject, bool fixed)
{
    if (b2Body* b = Body(physicsObject)) b->SetFixedRotation(fixed);
}

void Physics_SetActive(void* physicsObject, bool active)
{
    if (b2Body* b = Body(physicsObject)) b->SetEnabled(active);
}

namespace
{
const PhysicsContactRecord* ContactOf(void* world, CInstance* instance)
{
    auto* w = static_cast<PhysicsWorld*>(world);
    const PhysicsContactRecord* r = w ? w->currentContact : nullptr;
    if (!r || !r->fixtureA || !r->fixtureB) return nullptr;
    auto own = [&](b2Fixture* f) { return f->GetBody()->GetUserData().pointer == uintptr_t(instance); };
    return own(r->fixtureA) || own(r->fixtureB) ? r : nullptr;
}
} // namespace

int32_t PhysicsWorld_GetContactPointCount(void* world, CInstance* instance)
{
    const PhysicsContactRecord* r = ContactOf(world, instance);
    return r ? r->pointCount : 0;
}

bool PhysicsWorld_GetContactPoint(void* world, CInstance* instance, int32_t n, float* x, float* y)
{
    const PhysicsContactRecord* r = ContactOf(world, instance);
    if (!r || n < 0 || n >= r->pointCount) return false;
    const float inv = 1.0f / static_cast<PhysicsWorld*>(world)->scale;
    *x = r->points[n].x * inv;
    *y = r->points[n].y * inv;
    return true;
}

bool PhysicsWorld_GetContactNormal(void* world, CInstance* instance, int32_t n, float* x, float* y)
{
    const PhysicsContactRecord* r = ContactOf(world, instance);
    if (!r || n < 0 || n >= r->pointCount) return false;
    *x = r->normal.x;
    *y = r->normal.y;
    return true;
}
