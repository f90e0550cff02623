/*
 * Keeps the fixture definitions scripts fill in before binding, each reached by integer id through
 * one global map that owns them. A shape setter first discards the former shape and its points,
 * then installs a new Box2D shape owned by the definition. Circles, boxes and edges are complete
 * once set; polygons and chains start empty, take points through PhysicsFixture_AddPoint and get
 * their geometry in PhysicsFixture_BuildShape, which has to succeed before a bind. The
 * definition's raw shape pointer and its owning pointer change together, so neither is to be
 * assigned alone.
 */
#include "Files/Physics/PhysicsFixture_Class.h"

#include "Files/Code/Error.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Platform/CHashMap.h"

#include <algorithm>

namespace
{
// Skin radius of every shape but the circle.
constexpr float kSkin = 0.01f;

// The map is a function-local static, so it is built on first use and does not depend on the order
// in which globals are initialised.
CHashMap<int32_t, PhysicsFixtureDef*, IntKeyTraits>& Map()
{
    static CHashMap<int32_t, PhysicsFixtureDef*, IntKeyTraits> map{1024};
    return map;
}
int32_t g_LastFixtureId = 0;

// Returns the definition to its shapeless state, which each setter relies on before filling in its
// own point settings. The raw pointer is cleared before the shape is freed, so def.shape never
// refers to a dead shape.
void DiscardShape(PhysicsFixtureDef* d)
{
    d->def.shape = nullptr;
    d->shape.reset();
    d->points.clear();
    d->hasPoints = false;
    d->pointCapacity = 0;
}

void Install(PhysicsFixtureDef* d, std::unique_ptr<b2Shape> shape)
{
    d->shape = std::move(shape);
    d->def.shape = d->shape.get();
}

// Gives the error text a printable name even when the instance, its object or the name is null,
// since a null string must not reach a %s format.
const char* ObjectName(CInstance* instance)
{
    return instance && instance->m_pObject && instance->m_pObject->m_name ? instance->m_pObject->m_name
                                                                          : "<undefined>";
}
} // namespace

// The definition has no shape yet, and adding a point raises an error until a setter has run. The
// counter is raised before use, so the first id is 1.
PhysicsFixtureDef* PhysicsFixture_Create()
{
    auto* d = new PhysicsFixtureDef;
    d->def.friction = 0.2f;
    d->def.restitution = 0;
    d->def.density = 0;
    d->def.isSensor = false;
    d->id = ++g_LastFixtureId;
    Map().Insert(d->id, d);
    return d;
}

PhysicsFixtureDef* PhysicsFixture_Find(int32_t id)
{
    PhysicsFixtureDef** d = Map().FindValue(id);
    return d ? *d : nullptr;
}

bool PhysicsFixture_Delete(int32_t id)
{
    PhysicsFixtureDef* d = PhysicsFixture_Find(id);
    if (!d) return false;
    Map().Remove(id);
    delete d;
    return true;
}

// Pointers are gathered first so that the map is already empty when the definitions are freed. The
// id counter is left alone, so later definitions do not reuse ids.
void PhysicsFixture_ClearAll()
{
    std::vector<PhysicsFixtureDef*> held;
    for (auto& e : Map()) held.push_back(e.v);
    Map().Clear();
    for (PhysicsFixtureDef* d : held) delete d;
}

void PhysicsFixture_SetCircleShape(PhysicsFixtureDef* d, float radius)
{
    DiscardShape(d);
    auto c = std::make_unique<b2CircleShape>();
    c->m_radius = radius;
    c->m_p.SetZero();
    Install(d, std::move(c));
}

void PhysicsFixture_SetBoxShape(PhysicsFixtureDef* d, float halfWidth, float halfHeight)
{
    DiscardShape(d);
    auto p = std::make_unique<b2PolygonShape>();
    p->SetAsBox(halfWidth, halfHeight);
    p->m_radius = kSkin;
    Install(d, std::move(p));
}

// The edge is finished here: the two points are kept as a record, PhysicsFixture_BuildShape passes
// it through and PhysicsFixture_AddPoint refuses more.
void PhysicsFixture_SetEdgeShape(PhysicsFixtureDef* d, float x1, float y1, float x2, float y2)
{
    DiscardShape(d);
    d->hasPoints = true;
    d->pointCapacity = 2;
    d->points = {b2Vec2(x1, y1), b2Vec2(x2, y2)};
    auto e = std::make_unique<b2EdgeShape>();
    e->SetTwoSided(d->points[0], d->points[1]);
    e->m_radius = kSkin;
    Install(d, std::move(e));
}

void PhysicsFixture_SetPolygonShape(PhysicsFixtureDef* d)
{
    DiscardShape(d);
    d->hasPoints = true;
    d->pointCapacity = 8;
    auto p = std::make_unique<b2PolygonShape>();
    p->m_count = 0;
    p->m_radius = kSkin;
    Install(d, std::move(p));
}

void PhysicsFixture_SetChainShape(PhysicsFixtureDef* d, bool loop)
{
    DiscardShape(d);
    d->chainLoop = loop;
    d->hasPoints = true;
    d->pointCapacity = 8;
    auto c = std::make_unique<b2ChainShape>();
    c->m_radius = kSkin;
    Install(d, std::move(c));
}

void PhysicsFixture_GrowPoints(PhysicsFixtureDef* d, int32_t capacity)
{
    d->pointCapacity = capacity;
    d->points.reserve(size_t(capacity));
}

void PhysicsFixture_SetFriction(PhysicsFixtureDef* d, float friction)
{
    // The argument order matters for NaN: std::max returns its first argument when the comparison
    // fails, so a NaN is stored as 0 too.
    d->def.friction = std::max(0.0f, friction);
}

bool PhysicsFixture_AddPoint(PhysicsFixtureDef* d, float x, float y)
{
    if (!d->shape)
    {
        Error_Raise("physics_fixture_add_point called without shape having been set");
        return false;
    }
    switch (d->shape->GetType())
    {
    case b2Shape::e_chain:
        // A chain has no upper limit on points. A full list grows by half: 8 points give a
        // capacity of 12, then 18.
        if (int32_t(d->points.size()) >= d->pointCapacity)
            PhysicsFixture_GrowPoints(d, int32_t(d->points.size()) * 3 / 2);
        d->points.emplace_back(x, y);
        return true;
    case b2Shape::e_polygon:
    {
        if (!d->hasPoints || d->points.size() >= 8) return false;
        d->points.emplace_back(x, y);
        const size_t n = d->points.size();
        // One or two points enclose nothing, so the side test starts with the third.
        if (n < 3) return true;
        // Every other point must lie on the same side of every edge: clockwise on
        // screen, where y grows downwards. Collinear points pass.
        for (size_t i = 0; i < n; ++i)
        {
            const b2Vec2 p = d->points[i], e = d->points[(i + 1) % n] - p;
            for (size_t k = 0; k < n; ++k)
            {
                if (k == i || k == (i + 1) % n) continue;
                const b2Vec2 q = d->points[k];
                // The cross product is positive when q lies on the accepted side of the edge. For
                // (0,0), (1,0), (1,1) the first edge gives 1*1 - 0*1 = 1 and passes; for (0,0),
                // (1,1), (1,0) it gives 1*0 - 1*1 = -1 and is refused.
                if (e.x * (q.y - p.y) - e.y * (q.x - p.x) <= -0.00001f)
                {
                    Error_Raise("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", d->id);
                    return false;
                }
            }
        }
        return true;
    }
    default:
        return false;
    }
}

bool PhysicsFixture_BuildShape(PhysicsFixtureDef* d, CInstance* instance)
{
    // True here means there is nothing to build, not that a shape exists: a definition without a
    // shape also passes.
    if (!d->shape || !d->hasPoints) return true;
    const int32_t n = int32_t(d->points.size());
    if (d->shape->GetType() == b2Shape::e_polygon)
    {
        if (n < 3)
        {
            Error_Raise("Too few vertices in polygon shape fixture for %.1000s", ObjectName(instance));
            return false;
        }
        // Collinear or coincident points pass the convexity test but leave no
        // area, which the library asserts on.
        if (!Physics_Allowed(PhysicsLib_CheckPolygon(d->points.data(), n))) return false;
        // Set copies the points into the shape and works out their hull, so the list stays as
        // scripts gave it and can be built again for the next bind.
        static_cast<b2PolygonShape*>(d->shape.get())->Set(d->points.data(), n);
        return true;
    }
    if (d->shape->GetType() != b2Shape::e_chain) return true;
    // Box2D reads past the list (or asserts) on too few or coincident points:
    // refuse them with its own check's text instead.
    if (n < (d->chainLoop ? 3 : 2))
    {
        Physics_AssertHandler(false, d->chainLoop ? L"count >= 3" : L"count >= 2");
        return false;
    }
    for (const b2Vec2& p : d->points)
        if (!Physics_Allowed(PhysicsLib_CheckVector(p))) return false;
    for (int32_t i = 1; i < n; ++i)
        if (b2DistanceSquared(d->points[size_t(i - 1)], d->points[size_t(i)]) <= b2_linearSlop * b2_linearSlop)
        {
            Physics_AssertHandler(false, L"b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop");
            return false;
        }
    auto* chain = static_cast<b2ChainShape*>(d->shape.get());
    // Box2D asserts if a chain that already has vertices is created again, so the result of an
    // earlier bind is released first.
    chain->Clear();
    if (d->chainLoop)
        chain->CreateLoop(d->points.data(), n);
    else
        chain->CreateChain(d->points.data(), n, d->points.front(), d->points.back());
    chain->m_radius = kSkin;
    return true;
}

void Physics_ShiftShape(b2Shape* shape, b2Vec2 v)
{
    switch (shape->GetType())
    {
    case b2Shape::e_circle:
        static_cast<b2CircleShape*>(shape)->m_p += v;
        break;
    case b2Shape::e_edge:
    {
        auto* e = static_cast<b2EdgeShape*>(shape);
        // Vertices 0 and 3 are the neighbours Box2D uses to smooth collisions at the ends; they
        // move too, so their position relative to the edge stays the same.
        e->m_vertex0 += v;
        e->m_vertex1 += v;
        e->m_vertex2 += v;
        e->m_vertex3 += v;
        break;
    }
    case b2Shape::e_polygon:
    {
        // Only the vertices move (the fixture copies them); the centroid is left.
        auto* p = static_cast<b2PolygonShape*>(shape);
        for (int32_t i = 0; i < p->m_count; ++i) p->m_vertices[i] += v;
        break;
    }
    case b2Shape::e_chain:
    {
        auto* c = static_cast<b2ChainShape*>(shape);
        // The count of a looped chain includes the closing copy of its first vertex, so the loop
        // stays closed after the move.
        for (int32_t i = 0; i < c->m_count; ++i) c->m_vertices[i] += v;
        c->m_prevVertex += v;
        c->m_nextVertex += v;
        break;
    }
    default:
        break;
    }
}
