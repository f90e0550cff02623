/*
 * Bridges the game's physics calls and Box2D: it decides which fixtures collide, turns spring
 * frequencies into stiffness and damping, and tests input against the conditions Box2D would
 * assert on. A check returns nullptr on success or the text of the failed condition, and the
 * larger checks pass on the first failure from the smaller ones, so a caller tests before it makes
 * the Box2D call. The checks leave their arguments untouched; PhysicsLib_KeepMass is the exception
 * that writes to a body, and it does so after its own check has passed.
 */
#include "Libs/Physics/PhysicsLib.h"

#include <cmath>
#include <initializer_list>

// A non-null fixture user data pointer must point at a living PhysicsFilter32, since it is read
// here without any further test. Without one the library's filter is widened by value: a mask of
// 0xFFFF stays 0xFFFF and does not become all ones.
PhysicsFilter32 PhysicsLib_FixtureFilter(const b2Fixture* fixture)
{
    auto* f = reinterpret_cast<const PhysicsFilter32*>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer);
    if (f) return *f;
    PhysicsFilter32 words;
    const b2Filter& lib = fixture->GetFilterData();
    words.categoryBits = lib.categoryBits;
    words.maskBits = lib.maskBits;
    words.groupIndex = lib.groupIndex;
    return words;
}

// A shared non-zero group overrides the masks: positive collides, negative does not. Otherwise
// both sides must accept. With a as category 1, mask 2 and b as category 2, mask 4, a accepts b (2
// & 2) but b refuses a (1 & 4), so they pass through.
bool PhysicsContactFilter32::ShouldCollide(b2Fixture* a, b2Fixture* b)
{
    const PhysicsFilter32 fa = PhysicsLib_FixtureFilter(a);
    const PhysicsFilter32 fb = PhysicsLib_FixtureFilter(b);
    if (fa.groupIndex == fb.groupIndex && fa.groupIndex != 0) return fa.groupIndex > 0;
    return (fa.maskBits & fb.categoryBits) != 0 && (fa.categoryBits & fb.maskBits) != 0;
}

void PhysicsLib_SpringFromFrequency(float frequencyHz, float dampingRatio, const b2Body* a, const b2Body* b,
                                    float* stiffness, float* damping, bool angular)
{
    *stiffness = 0;
    *damping = 0;
    if (frequencyHz <= 0) return; // rigid
    if (angular)
        b2AngularStiffness(*stiffness, *damping, frequencyHz, dampingRatio, a, b);
    else
        b2LinearStiffness(*stiffness, *damping, frequencyHz, dampingRatio, a, b);
}

PhysicsCheck PhysicsLib_CheckFinite(float v)
{
    return std::isfinite(v) ? nullptr : L"b2IsValid(value)";
}

PhysicsCheck PhysicsLib_CheckVector(b2Vec2 v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) ? nullptr : L"v.IsValid()";
}

PhysicsCheck PhysicsLib_CheckNonNegative(float v)
{
    return std::isfinite(v) && v >= 0 ? nullptr : L"b2IsValid(value) && value >= 0.0f";
}

namespace
{
// Twice the signed area of a convex polygon as b2PolygonShape sums it (fans
// from the first vertex), halved per triangle as Box2D does.
float PolygonArea(const b2Vec2* v, int32_t count)
{
    const b2Vec2 s = v[0];
    float area = 0;
    // The first and last rounds add nothing, as one edge is zero there. A counter-clockwise unit
    // square gets 0.5 from each of the two middle rounds, 1 in total; clockwise order gives -1.
    for (int32_t i = 0; i < count; ++i)
    {
        const b2Vec2 e1 = v[i] - s;
        const b2Vec2 e2 = i + 1 < count ? v[i + 1] - s : v[0] - s;
        area += 0.5f * b2Cross(e1, e2);
    }
    return area;
}
} // namespace

PhysicsCheck PhysicsLib_CheckPolygon(const b2Vec2* points, int32_t count)
{
    // Must come first: the arrays below hold b2_maxPolygonVertices points.
    if (count < 3 || count > b2_maxPolygonVertices) return L"3 <= count && count <= b2_maxPolygonVertices";
    for (int32_t i = 0; i < count; ++i)
        if (PhysicsCheck why = PhysicsLib_CheckVector(points[i])) return why;

    // Points within half the slop of an earlier one are dropped (welded).
    b2Vec2 ps[b2_maxPolygonVertices];
    int32_t n = 0;
    const float weld = (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop);
    for (int32_t i = 0; i < count; ++i)
    {
        bool unique = true;
        // Compares with kept points, not dropped ones: of points at 0, 0.4 and 0.8 slops on a
        // line, the second goes and the third stays.
        for (int32_t j = 0; j < n && unique; ++j) unique = !(b2DistanceSquared(points[i], ps[j]) < weld);
        if (unique) ps[n++] = points[i];
    }
    if (n < 3) return L"false";

    // The hull by gift wrapping from the right-most (then lowest) point, taking
    // the farthest of collinear candidates, as the library builds it.
    int32_t first = 0;
    for (int32_t i = 1; i < n; ++i)
        if (ps[i].x > ps[first].x || (ps[i].x == ps[first].x && ps[i].y < ps[first].y)) first = i;
    b2Vec2 hull[b2_maxPolygonVertices];
    int32_t m = 0;
    for (int32_t at = first;;)
    {
        // Rounding could keep the walk from returning to its first point; this stops it before
        // hull overflows.
        if (m >= b2_maxPolygonVertices) return L"m < b2_maxPolygonVertices";
        hull[m] = ps[at];
        int32_t next = 0;
        for (int32_t j = 1; j < n; ++j)
        {
            // The candidate may be the current point itself, which gives no direction to compare
            // with.
            if (next == at)
            {
                next = j;
                continue;
            }
            const b2Vec2 r = ps[next] - hull[m];
            const b2Vec2 v = ps[j] - hull[m];
            const float c = b2Cross(r, v);
            // A negative cross product puts j to the right of the candidate, so the hull runs
            // counter-clockwise. From (1,0) with candidate (0,0), the point (1,1) gives -1 and
            // takes over.
            if (c < 0.0f || (c == 0.0f && v.LengthSquared() > r.LengthSquared())) next = j;
        }
        ++m;
        at = next;
        if (at == first) break;
    }
    // Points all on one line end here with a hull of two.
    if (m < 3) return L"false";
    for (int32_t i = 0; i < m; ++i)
    {
        const b2Vec2 edge = hull[i + 1 < m ? i + 1 : 0] - hull[i];
        // Written as a negated "greater than" so that NaN fails too.
        if (!(edge.LengthSquared() > b2_epsilon * b2_epsilon)) return L"edge.LengthSquared() > b2_epsilon * b2_epsilon";
    }
    if (!(PolygonArea(hull, m) > b2_epsilon)) return L"area > b2_epsilon";
    return nullptr;
}

// Tests for finite numbers only; a polygon's area is left to PhysicsLib_CheckBodyMass.
PhysicsCheck PhysicsLib_CheckShape(const b2Shape& shape)
{
    if (PhysicsCheck why = PhysicsLib_CheckFinite(shape.m_radius)) return why;
    switch (shape.GetType())
    {
    case b2Shape::e_circle:
        return PhysicsLib_CheckVector(static_cast<const b2CircleShape&>(shape).m_p);
    case b2Shape::e_edge:
    {
        const auto& e = static_cast<const b2EdgeShape&>(shape);
        for (const b2Vec2& v : {e.m_vertex0, e.m_vertex1, e.m_vertex2, e.m_vertex3})
            if (PhysicsCheck why = PhysicsLib_CheckVector(v)) return why;
        return nullptr;
    }
    case b2Shape::e_polygon:
    {
        const auto& p = static_cast<const b2PolygonShape&>(shape);
        for (int32_t i = 0; i < p.m_count; ++i)
            if (PhysicsCheck why = PhysicsLib_CheckVector(p.m_vertices[i])) return why;
        return PhysicsLib_CheckVector(p.m_centroid);
    }
    case b2Shape::e_chain:
    {
        const auto& c = static_cast<const b2ChainShape&>(shape);
        for (int32_t i = 0; i < c.m_count; ++i)
            if (PhysicsCheck why = PhysicsLib_CheckVector(c.m_vertices[i])) return why;
        return nullptr;
    }
    default:
        return nullptr;
    }
}

// Rehearses b2Body::ResetMassData for a fixture list in which one fixture may get another density
// and one shape may be new; null for either leaves it out.
PhysicsCheck PhysicsLib_CheckBodyMass(const b2Fixture* fixtures, const b2Fixture* changed, float changedDensity,
                                      const b2Shape* added, float addedDensity, bool fixedRotation)
{
    float mass = 0, inertia = 0;
    b2Vec2 centre(0, 0);
    auto add = [&](const b2Shape* shape, float density) -> PhysicsCheck {
        // Massless shapes are skipped before the polygon tests, so a degenerate polygon of zero
        // density passes.
        if (density == 0.0f) return nullptr;
        if (shape->GetType() == b2Shape::e_polygon)
        {
            const auto* p = static_cast<const b2PolygonShape*>(shape);
            if (p->m_count < 3) return L"m_count >= 3";
            if (!(PolygonArea(p->m_vertices, p->m_count) > b2_epsilon)) return L"area > b2_epsilon";
        }
        b2MassData md;
        shape->ComputeMass(&md, density);
        mass += md.mass;
        centre += md.mass * md.center;
        inertia += md.I;
        return nullptr;
    };
    // Box2D puts a new fixture at the head of the list, so adding it first keeps the order of the
    // float sums.
    if (added)
        if (PhysicsCheck why = add(added, addedDensity)) return why;
    for (const b2Fixture* f = fixtures; f; f = f->GetNext())
        if (PhysicsCheck why = add(f->GetShape(), f == changed ? changedDensity : f->GetDensity())) return why;
    if (mass > 0.0f)
    {
        const float invMass = 1.0f / mass;
        centre *= invMass;
    }
    if (inertia > 0.0f && !fixedRotation)
    {
        // Moves the inertia from the body's origin to its centre of mass. A circle of mass 2 and
        // radius 1 at (3,0) has 19 about the origin, less 18, leaving 1. Far from the origin
        // rounding can swallow that remainder, so even a sound shape may fail.
        inertia -= mass * b2Dot(centre, centre);
        if (!(inertia > 0.0f)) return L"m_I > 0.0f";
    }
    // Beyond what the library asserts: a mass or inertia past what a float
    // holds turns the solver's numbers, and those of every body it touches,
    // to NaN, on which later assertions end the process.
    if (!std::isfinite(mass) || !std::isfinite(inertia)) return L"b2IsValid(m_mass) && b2IsValid(m_I)";
    return nullptr;
}

PhysicsCheck PhysicsLib_CheckMassData(const b2MassData& m, bool fixedRotation)
{
    if (PhysicsCheck why = PhysicsLib_CheckFinite(m.mass)) return why;
    if (PhysicsCheck why = PhysicsLib_CheckFinite(m.I)) return why;
    if (PhysicsCheck why = PhysicsLib_CheckVector(m.center)) return why;
    const float mass = m.mass > 0.0f ? m.mass : 1.0f; // Box2D takes 1 for no mass
    // The inertia is about the body's origin. With I = 5 and centre (2,0), no mass counts as 1 and
    // leaves 1, while a mass of 2 leaves -3 and fails.
    if (m.I > 0.0f && !fixedRotation && !(m.I - mass * b2Dot(m.center, m.center) > 0.0f)) return L"m_I > 0.0f";
    return nullptr;
}

// Gives a dynamic body without mass a mass of 1. A later ResetMassData overwrites this, so it has
// to be called again after one. The world must not be locked, as SetMassData requires.
PhysicsCheck PhysicsLib_KeepMass(b2Body* body)
{
    if (body->GetType() != b2_dynamicBody || body->GetMass() > 0.0f) return nullptr;
    // The sums b2Body::ResetMassData makes; with no mass the centre is not divided.
    b2MassData m;
    m.mass = 1.0f;
    m.center.SetZero();
    m.I = 0.0f;
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext())
    {
        if (f->GetDensity() == 0.0f) continue;
        b2MassData part;
        f->GetMassData(&part);
        m.center += part.mass * part.center;
        m.I += part.I;
    }
    // SetMassData asserts on the same condition; on failure the body is left as it was.
    if (PhysicsCheck why = PhysicsLib_CheckMassData(m, body->IsFixedRotation())) return why;
    body->SetMassData(&m);
    return nullptr;
}
