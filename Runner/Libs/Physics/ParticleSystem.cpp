/*
 * Simulates a 2D particle fluid beside a Box2D world and lets the two push on each other.
 * Particles live in parallel arrays that share one index, and a group is a contiguous run of those
 * indices. Creation appends and destruction merely marks; Step compacts first, so indices stay
 * fixed from there until it returns. Step then sorts particles into a grid, finds contacts, turns
 * them into velocity changes, lets rigid groups overwrite their own velocities, moves everything
 * and pushes out what still overlaps a fixture. Springs and triangles are stored by index, so
 * every reordering goes through Reorder.
 */
#include "Libs/Physics/ParticleSystem.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace
{
// Lattice spacing of a filled group, in particle diameters.
constexpr float kStride = 0.75f;
// Connect applies this to each particle's neighbour list, while FindContacts multiplies it by the
// particle count and bounds the total.
constexpr size_t kMaxContactsPerParticle = 32;
// Solver strengths (dimensionless; velocities are in diameters per step).
constexpr float kPressure = 0.05f;
// Crowding above this adds no more pressure, so one particle's pressure tops out at 0.05 * (5 - 1)
// = 0.2 of a diameter per step.
constexpr float kMaxWeight = 5.0f;
// Crowding at which pressure starts. Inside a freshly filled lattice the four side neighbours lie
// 0.75 diameters away and weigh 0.25 each, which sums to 1, so the fill starts without pushing
// itself apart.
constexpr float kMinWeight = 1.0f;
constexpr float kViscous = 0.25f;
constexpr float kPowder = 0.5f;
constexpr float kSpring = 0.25f;
constexpr float kElastic = 0.25f;
constexpr float kTensile = 0.05f;
// Particles this close (in diameters) make the triangles of elastic groups.
constexpr float kTriadDistance = 1.2f;
constexpr float kColourMixing = 0.5f;

// The z component of the 3D cross product: positive when b lies counter-clockwise from a.
float Cross(b2Vec2 a, b2Vec2 b)
{
    return a.x * b.y - a.y * b.x;
}

// Cell coordinate of a position, kept inside the grid for any input.
int32_t Cell(float v, float inverseSize)
{
    // Floor rather than a cast, so that -0.25 lands in cell -1 and not in cell 0 together with
    // 0.25.
    float c = std::floor(v * inverseSize);
    // The negated comparison is also true for NaN, which therefore ends up at the lower limit. The
    // limits stay well inside int32, so callers can add or subtract a neighbour cell without
    // overflow.
    if (!(c >= -1.0e9f)) c = -1.0e9f;
    if (!(c <= 1.0e9f)) c = 1.0e9f;
    return int32_t(c);
}

// Packs a cell into one sortable key, row in the high half and column in the low half. Adding
// 0x80000000 makes unsigned order match signed order: column -1 becomes 0x7fffffff, just under
// column 0 at 0x80000000. Cells of one row are thus adjacent in a sorted list, and a span of
// columns is a single range of keys.
uint64_t Tag(int32_t x, int32_t y)
{
    return uint64_t(uint32_t(y) + 0x80000000u) << 32 | uint64_t(uint32_t(x) + 0x80000000u);
}

float SegmentDistance(b2Vec2 a, b2Vec2 b, b2Vec2 p, b2Vec2* closest)
{
    const b2Vec2 e = b - a;
    const float len2 = b2Dot(e, e);
    // A segment of zero length counts as its point a, which avoids dividing by zero.
    float t = len2 > 0 ? b2Dot(p - a, e) / len2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    *closest = a + t * e;
    return b2Distance(p, *closest);
}

// Distance to a two-sided segment, with the normal towards the point.
float EdgeDistance(b2Vec2 a, b2Vec2 b, b2Vec2 p, b2Vec2* normal)
{
    b2Vec2 c;
    const float d = SegmentDistance(a, b, p, &c);
    if (d > b2_epsilon)
        *normal = (1.0f / d) * (p - c);
    else
    {
        // On the segment itself the offset has no direction, so the normal is the perpendicular to
        // the right of a to b: for a = (0,0), b = (1,0) it is (0,-1). On a polygon with
        // counter-clockwise vertices that side is the outside.
        b2Vec2 e = b - a;
        e.Normalize();
        *normal = b2Vec2(e.y, -e.x);
    }
    return d;
}
} // namespace

// Distance from a world point to one child of a fixture, with a world-space normal leading from
// the shape towards the point. It is negative inside circles and polygons, but never for edges and
// chains, which have no inside; Step needs a ray cast for those.
float ParticleSystem_ShapeDistance(const b2Fixture* fixture, int32_t child, b2Vec2 point, b2Vec2* normal)
{
    const b2Transform& xf = fixture->GetBody()->GetTransform();
    const b2Shape* shape = fixture->GetShape();
    // The work is done in the body's frame, where the shape's vertices are stored; only the normal
    // has to be rotated back at the end.
    const b2Vec2 local = b2MulT(xf, point);
    b2Vec2 n(0, -1);
    float d = 0;
    switch (shape->GetType())
    {
    case b2Shape::e_circle: {
        auto* c = static_cast<const b2CircleShape*>(shape);
        const b2Vec2 r = local - c->m_p;
        const float len = r.Length();
        // At the exact centre no direction exists, so the preset normal (0, -1) stands.
        if (len > b2_epsilon) n = (1.0f / len) * r;
        d = len - c->m_radius;
        break;
    }
    case b2Shape::e_polygon: {
        auto* poly = static_cast<const b2PolygonShape*>(shape);
        // The face plane with the largest separation is the nearest way out for a point inside. In
        // a box of half size 1, the point (0.9, 0) gives -0.1 for the right face, -1.9 for the
        // left and -1 for the other two, so it leaves to the right.
        float best = -b2_maxFloat;
        int32_t face = 0;
        for (int32_t i = 0; i < poly->m_count; ++i)
        {
            const float s = b2Dot(poly->m_normals[i], local - poly->m_vertices[i]);
            if (s > best)
            {
                best = s;
                face = i;
            }
        }
        if (best <= 0)
        {
            n = poly->m_normals[face];
            d = best;
        }
        else
        {
            // Outside, plane separations are too small near a corner: for the corner (1,1) and the
            // point (2,2) both planes say 1, yet the distance is about 1.41. The real edges are
            // measured instead.
            d = b2_maxFloat;
            for (int32_t i = 0; i < poly->m_count; ++i)
            {
                b2Vec2 en;
                const float e = EdgeDistance(poly->m_vertices[i], poly->m_vertices[(i + 1) % poly->m_count], local, &en);
                if (e < d)
                {
                    d = e;
                    n = en;
                }
            }
        }
        // Polygons carry a thin skin around their vertices, and the distance is taken to that
        // skin.
        d -= poly->m_radius;
        break;
    }
    case b2Shape::e_edge: {
        auto* e = static_cast<const b2EdgeShape*>(shape);
        d = EdgeDistance(e->m_vertex1, e->m_vertex2, local, &n);
        break;
    }
    case b2Shape::e_chain: {
        b2EdgeShape e;
        static_cast<const b2ChainShape*>(shape)->GetChildEdge(&e, child);
        d = EdgeDistance(e.m_vertex1, e.m_vertex2, local, &n);
        break;
    }
    default:
        break;
    }
    *normal = b2Mul(xf.q, n);
    return d;
}

// ---------------------------------------------------------------------------
// Groups

ParticleGroup::Moments ParticleGroup::Measure() const
{
    // Works in two passes, because inertia and spin are measured about the mean position and
    // relative to the mean velocity, which the first pass must finish. All particles have the same
    // mass, so plain means serve as the centre of mass and its velocity.
    Moments m;
    const int32_t count = GetParticleCount();
    if (count <= 0) return m;
    const float pm = m_system->GetParticleMass();
    const b2Vec2* p = m_system->GetPositionBuffer();
    const b2Vec2* v = m_system->GetVelocityBuffer();
    for (int32_t i = m_first; i < m_last; ++i)
    {
        m.centre += p[i];
        m.velocity += v[i];
    }
    m.centre *= 1.0f / float(count);
    m.velocity *= 1.0f / float(count);
    float angular = 0;
    for (int32_t i = m_first; i < m_last; ++i)
    {
        const b2Vec2 r = p[i] - m.centre;
        m.inertia += pm * b2Dot(r, r);
        angular += pm * Cross(r, v[i] - m.velocity);
    }
    m.mass = pm * float(count);
    m.angularVelocity = m.inertia > 0 ? angular / m.inertia : 0.0f;
    // A rigid group's particles move along chords of their arcs, which read
    // as sin(w dt) / dt: read back the turn itself so spinning does not decay.
    const float dt = m_system->m_lastDt;
    // With a spin of 2 and dt = 0.1 the particles' velocities read as sin(0.2) / 0.1 = 1.987;
    // asin(0.1987) / 0.1 gives 2 again. The clamp keeps asin defined when collisions have pushed
    // the reading past 1. Before the first full step m_lastDt gives no usable time and the raw
    // value is kept.
    if (m_groupFlags & kParticleGroupRigid && dt > 0)
        m.angularVelocity = std::asin(std::clamp(m.angularVelocity * dt, -1.0f, 1.0f)) / dt;
    return m;
}

// This and the getters below walk the whole group twice per call. Code that needs several of the
// values should call Measure once, as SolveRigid does.
float ParticleGroup::GetMass() const
{
    return Measure().mass;
}
float ParticleGroup::GetInertia() const
{
    return Measure().inertia;
}
b2Vec2 ParticleGroup::GetCenter() const
{
    return Measure().centre;
}
b2Vec2 ParticleGroup::GetLinearVelocity() const
{
    return Measure().velocity;
}
float ParticleGroup::GetAngularVelocity() const
{
    return Measure().angularVelocity;
}

// ---------------------------------------------------------------------------
// The system

ParticleSystem::ParticleSystem(b2World* world) : m_world(world) {}

// The system owns its groups. Deleting them here does not call onGroupDestroyed.
ParticleSystem::~ParticleSystem()
{
    for (ParticleGroup* g : m_groups) delete g;
}

// Density times the area of one lattice cell, so a filled shape weighs about its area times the
// density. With radius 1 and density 1 the spacing is 1.5 and the mass 2.25.
float ParticleSystem::GetParticleMass() const
{
    const float stride = kStride * 2.0f * m_radius;
    return m_density * stride * stride;
}

// The one place where the particle arrays grow. They must all grow together, since one index
// addresses them all. Returns -1 when a positive m_maxCount is reached; marked particles still
// count until RemoveZombies has run.
int32_t ParticleSystem::Append(const ParticleDef& def, ParticleGroup* group)
{
    if (m_maxCount > 0 && GetParticleCount() >= m_maxCount) return -1;
    m_flags.push_back(def.flags);
    m_position.push_back(def.position);
    m_velocity.push_back(def.velocity);
    m_colour.push_back(def.colour);
    m_userData.push_back(def.userData);
    m_group.push_back(group);
    return GetParticleCount() - 1;
}

int32_t ParticleSystem::CreateParticle(const ParticleDef& def)
{
    return Append(def, nullptr);
}

// Sets a mark and nothing else, so indices held by the caller keep their meaning until the next
// Step compacts the arrays. An index out of range is ignored.
void ParticleSystem::DestroyParticle(int32_t index)
{
    if (index >= 0 && index < GetParticleCount()) m_flags[size_t(index)] |= kParticleZombie;
}

// Replaces the whole flag set rather than adding to it. Turning on the spring or elastic flag here
// creates no links, because Connect builds them only when groups are created or joined; Step does
// check the flags again before it applies existing links.
void ParticleSystem::SetParticleFlags(int32_t index, uint32_t flags)
{
    if (index >= 0 && index < GetParticleCount()) m_flags[size_t(index)] = flags;
}

int32_t ParticleSystem::DestroyParticlesInShape(const b2Shape& shape, const b2Transform& xf)
{
    int32_t destroyed = 0;
    for (int32_t i = 0; i < GetParticleCount(); ++i)
    {
        // Particles already marked are passed over, so the returned count covers only those newly
        // destroyed by this call.
        if (m_flags[size_t(i)] & kParticleZombie) continue;
        if (!shape.TestPoint(xf, m_position[size_t(i)])) continue;
        m_flags[size_t(i)] |= kParticleZombie;
        ++destroyed;
    }
    return destroyed;
}

// Fills the shape with particles on a square lattice and owns the resulting group. Without a shape
// the group starts empty. If the particle limit is reached on the way, the group keeps the
// particles that fitted.
ParticleGroup* ParticleSystem::CreateParticleGroup(const ParticleGroupDef& def)
{
    auto* g = new ParticleGroup;
    g->m_system = this;
    g->m_groupFlags = def.groupFlags;
    g->m_strength = def.strength;
    g->m_destroyAutomatically = def.destroyAutomatically;
    g->m_userData = def.userData;
    g->m_angle = def.angle;
    g->m_transform.Set(def.position, def.angle);
    // New particles are appended at the end, so the group's run starts at the current count;
    // nothing else may be appended before m_last is set.
    g->m_first = g->m_last = GetParticleCount();
    if (def.shape)
    {
        const float stride = kStride * 2.0f * m_radius;
        for (int32_t child = 0; child < def.shape->GetChildCount(); ++child)
        {
            b2AABB box;
            def.shape->ComputeAABB(&box, g->m_transform, child);
            // Snapping to multiples of the spacing ties the lattice to the world origin, so shapes
            // filled side by side share one grid. With a spacing of 1.5, a lower bound of 2 starts
            // at 1.5.
            const float y0 = std::floor(box.lowerBound.y / stride) * stride;
            const float x0 = std::floor(box.lowerBound.x / stride) * stride;
            // Bounded so a damaged size cannot make an endless lattice.
            const float rows = (box.upperBound.y - y0) / stride, cols = (box.upperBound.x - x0) / stride;
            // Written as a negated test so that NaN sizes are skipped too. The bounds also keep
            // the conversions to int32 below in range.
            if (!(rows >= 0 && cols >= 0 && rows < 4.0e6f && cols < 4.0e6f && rows * cols < 4.0e6f)) continue;
            // Far from the origin a step can vanish in the rounding (y + stride
            // == y): the counts end the walk where the coordinate would not.
            const int32_t rowCount = int32_t(rows) + 2, colCount = int32_t(cols) + 2;
            int32_t row = 0;
            for (float y = y0; y < box.upperBound.y && row++ < rowCount; y += stride)
            {
                int32_t col = 0;
                for (float x = x0; x < box.upperBound.x && col++ < colCount; x += stride)
                {
                    const b2Vec2 p(x, y);
                    if (!def.shape->TestPoint(g->m_transform, p)) continue;
                    ParticleDef pd;
                    pd.flags = def.flags;
                    pd.position = p;
                    // The spin turns about the definition's position, which need not be the centre
                    // of the filled particles.
                    const b2Vec2 r = p - def.position;
                    pd.velocity = def.linearVelocity + b2Vec2(-def.angularVelocity * r.y, def.angularVelocity * r.x);
                    pd.colour = def.colour;
                    pd.userData = def.userData;
                    if (Append(pd, g) < 0) break;
                }
            }
        }
    }
    // Must come before GetCenter, which measures the run from m_first to m_last.
    g->m_last = GetParticleCount();
    // The centre in the group's own frame; SolveRigid uses it to work the transform back out of
    // the moved particles.
    g->m_localCentre = b2MulT(g->m_transform, g->GetCenter());
    m_groups.push_back(g);
    // A split equal to first means nothing is being joined, so links between all particles of the
    // new group qualify.
    Connect(g->m_first, g->m_last, g->m_first);
    return g;
}

// Springs and triangles between the particles of [first, last) that lie
// close to each other; with split > first only those that join
// [first, split) to [split, last).
void ParticleSystem::Connect(int32_t first, int32_t last, int32_t split)
{
    uint32_t any = 0;
    for (int32_t i = first; i < last; ++i) any |= m_flags[size_t(i)];
    // An empty range also leaves here, before m_group[first] is read.
    if (!(any & (kParticleSpring | kParticleElastic))) return;
    // Springs reach one diameter and triangles 1.2. At radius 1 that is 2 and 2.4 against a
    // lattice spacing of 1.5 and a diagonal of 2.12: springs join side neighbours only, while
    // triangles may use diagonals as well.
    const float d = 2.0f * m_radius, d2 = d * d;
    const float t = kTriadDistance * d, t2 = t * t, inv = 1.0f / t;
    const float strength = m_group[size_t(first)] ? m_group[size_t(first)]->m_strength : 1.0f;
    const bool joining = split > first;

    // Each particle's closer neighbours with higher indices, through a grid of the triangle distance.
    std::vector<std::pair<uint64_t, int32_t>> cells;
    cells.reserve(size_t(last - first));
    for (int32_t i = first; i < last; ++i)
        cells.push_back({Tag(Cell(m_position[size_t(i)].x, inv), Cell(m_position[size_t(i)].y, inv)), i});
    std::sort(cells.begin(), cells.end());
    std::vector<std::vector<int32_t>> near(size_t(last - first));
    for (int32_t a = first; a < last; ++a)
    {
        const int32_t cx = Cell(m_position[size_t(a)].x, inv), cy = Cell(m_position[size_t(a)].y, inv);
        for (int32_t y = cy - 1; y <= cy + 1; ++y)
        {
            // INT32_MIN as the second member places the search before every particle of the first
            // cell, whatever its index. Cells are as wide as the triangle distance, so three rows
            // of three cells hold all candidates.
            auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(Tag(cx - 1, y), INT32_MIN));
            // As with contacts, a crowd keeps a bounded number of neighbours each.
            for (; it != cells.end() && it->first <= Tag(cx + 1, y) &&
                   near[size_t(a - first)].size() < kMaxContactsPerParticle;
                 ++it)
                if (it->second > a && b2DistanceSquared(m_position[size_t(a)], m_position[size_t(it->second)]) < t2)
                    near[size_t(a - first)].push_back(it->second);
        }
        // Sorted by index so that the binary search below works, and so that a < b < c holds and
        // no triangle is made twice.
        std::sort(near[size_t(a - first)].begin(), near[size_t(a - first)].end());
    }
    // When joining, accepts a link only if its ends lie on both sides of the split. Links inside
    // either half already exist and would otherwise be doubled.
    auto across = [&](std::initializer_list<int32_t> ids) {
        if (!joining) return true;
        bool low = false, high = false;
        for (int32_t i : ids) (i < split ? low : high) = true;
        return low && high;
    };
    for (int32_t a = first; a < last; ++a)
    {
        const std::vector<int32_t>& na = near[size_t(a - first)];
        for (size_t j = 0; j < na.size(); ++j)
        {
            const int32_t b = na[j];
            const uint32_t fab = m_flags[size_t(a)] | m_flags[size_t(b)];
            const float dab2 = b2DistanceSquared(m_position[size_t(a)], m_position[size_t(b)]);
            // One flagged end is enough. The present distance becomes the rest length.
            if (fab & kParticleSpring && dab2 < d2 && across({a, b}))
                m_pairs.push_back({a, b, std::sqrt(dab2), strength});
            const std::vector<int32_t>& nb = near[size_t(b - first)];
            for (size_t k = j + 1; k < na.size(); ++k)
            {
                const int32_t c = na[k];
                if (!((fab | m_flags[size_t(c)]) & kParticleElastic) || !across({a, b, c})) continue;
                // b and c are both near a; this makes sure they are near each other too, so all
                // three sides are within the triangle distance.
                if (!std::binary_search(nb.begin(), nb.end(), c)) continue;
                const b2Vec2 pa = m_position[size_t(a)], pb = m_position[size_t(b)], pc = m_position[size_t(c)];
                // The corners relative to their centroid are the rest shape that Step later fits
                // to the current triangle.
                const b2Vec2 centre = (1.0f / 3.0f) * (pa + pb + pc);
                m_triads.push_back({a, b, c, pa - centre, pb - centre, pc - centre, strength});
            }
        }
    }
}

// Rebuilds the arrays so that new index i holds old particle order[i]; particles not listed are
// dropped. For three particles, order {2, 0} gives newIndex {1, -1, 0}. The order must keep each
// group's particles together, because a group is stored as just a first and last index.
void ParticleSystem::Reorder(const std::vector<int32_t>& order)
{
    const int32_t oldCount = GetParticleCount();
    std::vector<int32_t> newIndex(size_t(oldCount), -1);
    for (size_t i = 0; i < order.size(); ++i) newIndex[size_t(order[i])] = int32_t(i);
    auto permute = [&](auto& v) {
        std::remove_reference_t<decltype(v)> out;
        out.reserve(order.size());
        for (int32_t o : order) out.push_back(v[size_t(o)]);
        v.swap(out);
    };
    // Where each group's run starts now: the number of kept particles before it.
    std::vector<int32_t> keptBefore(size_t(oldCount) + 1, 0);
    for (int32_t i = 0; i < oldCount; ++i) keptBefore[size_t(i) + 1] = keptBefore[size_t(i)] + (newIndex[size_t(i)] >= 0);
    permute(m_flags);
    permute(m_position);
    permute(m_velocity);
    permute(m_colour);
    permute(m_userData);
    permute(m_group);
    for (ParticleGroup* g : m_groups)
    {
        int32_t lo = INT32_MAX, hi = -1;
        for (int32_t i = g->m_first; i < g->m_last; ++i)
            if (newIndex[size_t(i)] >= 0)
            {
                lo = std::min(lo, newIndex[size_t(i)]);
                hi = std::max(hi, newIndex[size_t(i)]);
            }
        // An empty group has no particle to follow, so it moves to where its old start now falls.
        // That start may equal the old count, hence the extra entry in keptBefore.
        if (hi < 0)
            g->m_first = g->m_last = keptBefore[size_t(g->m_first)];
        else
        {
            g->m_first = lo;
            g->m_last = hi + 1;
        }
    }
    // Rewrites the index in place and tells whether the particle survived. A pair or triangle that
    // lost any corner is erased.
    auto remap = [&](int32_t& i) { return (i = newIndex[size_t(i)]) >= 0; };
    std::erase_if(m_pairs, [&](Pair& p) { return !(remap(p.a) & remap(p.b)); });
    std::erase_if(m_triads, [&](Triad& t) { return !(remap(t.a) & remap(t.b) & remap(t.c)); });
}

// Compacts the arrays first and looks at the groups afterwards, since a group only shows as empty
// once its marked particles are gone. Particle indices change here.
void ParticleSystem::RemoveZombies()
{
    bool any = false;
    for (uint32_t f : m_flags) any |= (f & kParticleZombie) != 0;
    if (any)
    {
        std::vector<int32_t> order;
        order.reserve(m_flags.size());
        for (int32_t i = 0; i < GetParticleCount(); ++i)
            if (!(m_flags[size_t(i)] & kParticleZombie)) order.push_back(i);
        Reorder(order);
    }
    for (size_t i = 0; i < m_groups.size();)
    {
        ParticleGroup* g = m_groups[i];
        if (g->GetParticleCount() > 0 || !g->m_destroyAutomatically)
        {
            ++i;
            continue;
        }
        // Taken off the list before the callback, which still gets a live object; the pointer dies
        // right after. The index is not advanced, as the next group has slid into this slot.
        m_groups.erase(m_groups.begin() + std::ptrdiff_t(i));
        if (onGroupDestroyed) onGroupDestroyed(g);
        delete g;
    }
}

// Merges b into a and deletes b, leaving its pointer dangling for the caller. With a = [0,2), a
// loose particle 2 and b = [3,5), the order becomes 0, 1, 3, 4, 2 and a ends as [0,4).
void ParticleSystem::JoinParticleGroups(ParticleGroup* a, ParticleGroup* b)
{
    if (!a || !b || a == b) return;
    // a's run, then b's, where a's run starts.
    const int32_t count = GetParticleCount(), aCount = a->GetParticleCount(), bCount = b->GetParticleCount();
    std::vector<int32_t> order;
    order.reserve(size_t(count));
    int32_t start = -1;
    auto place = [&] {
        start = int32_t(order.size());
        for (int32_t j = a->m_first; j < a->m_last; ++j) order.push_back(j);
        for (int32_t j = b->m_first; j < b->m_last; ++j) order.push_back(j);
    };
    for (int32_t i = 0; i < count; ++i)
    {
        if (i == a->m_first) place();
        if ((i >= a->m_first && i < a->m_last) || (i >= b->m_first && i < b->m_last)) continue;
        order.push_back(i);
    }
    // An empty a may start at the very end of the array, where the loop never reaches it; b's
    // particles are then placed last.
    if (start < 0) place();
    // Done while b's old indices still hold, and b leaves the list before Reorder so that its run
    // is not recomputed.
    for (int32_t j = b->m_first; j < b->m_last; ++j) m_group[size_t(j)] = a;
    std::erase(m_groups, b);
    Reorder(order);
    // Reorder derived a's run from a's own old particles, so the part that came from b has to be
    // added here.
    a->m_first = start;
    a->m_last = start + aCount + bCount;
    a->m_groupFlags |= b->m_groupFlags;
    if (aCount > 0 && bCount > 0) Connect(a->m_first, a->m_last, a->m_first + aCount);
    // The centre of mass has moved with the new particles while a's transform stays, so the local
    // centre is measured again.
    if (a->m_groupFlags & kParticleGroupRigid) a->m_localCentre = b2MulT(a->m_transform, a->GetCenter());
    if (onGroupDestroyed) onGroupDestroyed(b);
    delete b;
}

// Marks the particles; the group object itself goes at the next Step, and only if it was created
// to be destroyed automatically.
void ParticleSystem::DestroyParticlesInGroup(ParticleGroup* group)
{
    if (!group) return;
    for (int32_t i = group->m_first; i < group->m_last; ++i) m_flags[size_t(i)] |= kParticleZombie;
}

// ---------------------------------------------------------------------------
// The step

void ParticleSystem::SortProxies()
{
    // Cells are one diameter wide, so two touching particles are never more than one cell apart in
    // either direction.
    const float inv = 1.0f / (2.0f * m_radius);
    m_proxies.resize(m_position.size());
    for (size_t i = 0; i < m_position.size(); ++i)
        m_proxies[i] = {Tag(Cell(m_position[i].x, inv), Cell(m_position[i].y, inv)), int32_t(i)};
    std::sort(m_proxies.begin(), m_proxies.end());
    // Positions and wall marks in proxy order, so the neighbour search reads memory in sequence.
    m_sorted.resize(m_proxies.size());
    for (size_t k = 0; k < m_proxies.size(); ++k)
    {
        const int32_t i = m_proxies[k].second;
        m_sorted[k] = {m_position[size_t(i)], (m_flags[size_t(i)] & kParticleWall) != 0};
    }
}

void ParticleSystem::FindContacts()
{
    m_contacts.clear();
    const float d = 2.0f * m_radius, d2 = d * d, inv = 1.0f / d;
    const size_t n = m_proxies.size();
    size_t below = 0;
    // Particles packed on the lattice touch about six others; only a crowd
    // squeezed into one place (a radius raised far above the spacing) comes
    // near this bound, which keeps the pairs from growing with its square.
    const size_t limit = kMaxContactsPerParticle * n;
    auto visit = [&](size_t k, size_t j) {
        const b2Vec2 r = m_sorted[j].position - m_sorted[k].position;
        const float dist2 = b2Dot(r, r);
        // Two wall particles never move, so a contact between them would be wasted work.
        if (dist2 >= d2 || (m_sorted[k].wall && m_sorted[j].wall)) return;
        const float dist = std::sqrt(dist2);
        // Coincident particles get an arbitrary but fixed direction so that pressure can part
        // them. The weight runs from 1 at the same spot down to 0 at one diameter, and the normal
        // points from the first particle to the second.
        const b2Vec2 normal = dist > b2_epsilon ? (1.0f / dist) * r : b2Vec2(0, 1);
        m_contacts.push_back({m_proxies[k].second, m_proxies[j].second, 1.0f - dist * inv, normal});
    };
    for (size_t k = 0; k < n && m_contacts.size() < limit; ++k)
    {
        const uint64_t tag = m_proxies[k].first;
        // Undoes Tag to get the cell back.
        const int32_t cx = int32_t(uint32_t(tag) - 0x80000000u), cy = int32_t(uint32_t(tag >> 32) - 0x80000000u);
        const uint64_t rightEnd = Tag(cx + 1, cy);
        // Only the rest of the own cell, the cell to the right and the three cells of the next row
        // are searched. The other neighbours find this particle from their side, so each pair
        // turns up once.
        for (size_t j = k + 1; j < n && m_proxies[j].first <= rightEnd && m_contacts.size() < limit; ++j) visit(k, j);
        // The row below, from the left neighbour cell: the start only moves forward.
        const uint64_t start = Tag(cx - 1, cy + 1), end = Tag(cx + 1, cy + 1);
        // Start keys grow with k, so this position never has to go back. The inner loop uses its
        // own index because the next particle may need the same cells again.
        below = std::max(below, k + 1);
        while (below < n && m_proxies[below].first < start) ++below;
        for (size_t j = below; j < n && m_proxies[j].first <= end && m_contacts.size() < limit; ++j) visit(k, j);
    }
}

void ParticleSystem::FindBodyContacts()
{
    m_bodyContacts.clear();
    if (m_position.empty()) return;
    const float d = 2.0f * m_radius, inv = 1.0f / d;
    // One box around all particles makes a single world query enough.
    b2AABB all;
    all.lowerBound = all.upperBound = m_position[0];
    for (const b2Vec2& p : m_position)
    {
        all.lowerBound = b2Min(all.lowerBound, p);
        all.upperBound = b2Max(all.upperBound, p);
    }
    all.lowerBound -= b2Vec2(d, d);
    all.upperBound += b2Vec2(d, d);
    struct Query : b2QueryCallback
    {
        explicit Query(std::vector<std::pair<b2Fixture*, int32_t>>& out) : found(out) {}
        std::vector<std::pair<b2Fixture*, int32_t>>& found;
        bool ReportFixture(b2Fixture* f) override
        {
            if (!f->IsSensor())
                for (int32_t c = 0; c < f->GetShape()->GetChildCount(); ++c) found.emplace_back(f, c);
            return true;
        }
    };
    m_fixtures.clear();
    Query query(m_fixtures);
    m_world->QueryAABB(&query, all);
    // The world may report a chain once per child, and every report adds all children: three
    // reports of a three-child chain give nine entries, of which three remain. Without this,
    // contacts would count several times.
    std::sort(m_fixtures.begin(), m_fixtures.end());
    m_fixtures.erase(std::unique(m_fixtures.begin(), m_fixtures.end()), m_fixtures.end());
    for (const auto& found : m_fixtures)
    {
        b2Fixture* const fixture = found.first;
        const int32_t child = found.second;
        const b2AABB& box = fixture->GetAABB(child);
        const int32_t x0 = Cell(box.lowerBound.x - d, inv), x1 = Cell(box.upperBound.x + d, inv);
        // Limited to the rows where particles are, so a very tall fixture does not cost a search
        // for each empty row.
        const int32_t y0 = Cell(std::max(box.lowerBound.y, all.lowerBound.y) - d, inv);
        const int32_t y1 = Cell(std::min(box.upperBound.y, all.upperBound.y) + d, inv);
        auto touch = [&](int32_t i) {
            b2Vec2 normal;
            const float dist = ParticleSystem_ShapeDistance(fixture, child, m_position[size_t(i)], &normal);
            // Contact starts a full diameter from the surface. With a diameter of 2, a distance of
            // 1 weighs 0.5; inside the shape the value would pass 1 and is capped. The normal is
            // flipped to point from the particle to the fixture, matching the first-to-second
            // direction of particle contacts.
            if (dist < d) m_bodyContacts.push_back({i, fixture, child, std::min(1.0f, 1.0f - dist * inv), -normal});
        };
        // Particles far smaller than the fixture: more rows of cells than
        // particles, so each particle is tested instead of each row looked up.
        if (int64_t(y1) - y0 >= int64_t(m_proxies.size()))
        {
            const b2Vec2 lo = box.lowerBound - b2Vec2(d, d), hi = box.upperBound + b2Vec2(d, d);
            for (const auto& proxy : m_proxies)
            {
                const b2Vec2 p = m_position[size_t(proxy.second)];
                if (p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y) touch(proxy.second);
            }
            continue;
        }
        for (int32_t y = y0; y <= y1; ++y)
        {
            auto it = std::lower_bound(m_proxies.begin(), m_proxies.end(), std::make_pair(Tag(x0, y), INT32_MIN));
            const uint64_t end = Tag(x1, y);
            for (; it != m_proxies.end() && it->first <= end; ++it) touch(it->second);
        }
    }
}

// Replaces the particles' separate velocities with the ones that carry the whole group through a
// single turn and shift. Whatever contacts did to individual particles thus survives only as its
// share in the group's mean motion and spin.
void ParticleSystem::SolveRigid(float dt)
{
    for (ParticleGroup* g : m_groups)
    {
        if (!(g->m_groupFlags & kParticleGroupRigid) || g->GetParticleCount() <= 0) continue;
        const ParticleGroup::Moments m = g->Measure();
        const b2Rot turn(m.angularVelocity * dt);
        const b2Vec2 next = m.centre + dt * m.velocity;
        for (int32_t i = g->m_first; i < g->m_last; ++i)
        {
            const b2Vec2 target = next + b2Mul(turn, m_position[size_t(i)] - m.centre);
            m_velocity[size_t(i)] = (1.0f / dt) * (target - m_position[size_t(i)]);
        }
        g->m_angle += m.angularVelocity * dt;
        g->m_transform.q.Set(g->m_angle);
        // Chosen so that the transform maps the local centre exactly onto the new centre of mass.
        g->m_transform.p = next - b2Mul(g->m_transform.q, g->m_localCentre);
    }
}

void ParticleSystem::Step(float dt)
{
    // Runs even when dt is zero, so marked particles and finished groups still disappear while
    // time stands still.
    RemoveZombies();
    const int32_t count = GetParticleCount();
    // The negated tests also reject NaN.
    if (!(dt > 0) || count == 0 || !(m_radius > 0)) return;
    m_lastDt = dt;
    const float d = 2.0f * m_radius;
    // The speed unit for the strengths below, and also the speed limit.
    const float critical = d / dt; // a diameter per step
    const float mass = GetParticleMass();
    uint32_t allFlags = 0;
    for (uint32_t f : m_flags) allFlags |= f;

    const b2Vec2 gravity = dt * m_gravityScale * m_world->GetGravity();
    for (int32_t i = 0; i < count; ++i)
        if (!(m_flags[size_t(i)] & kParticleWall)) m_velocity[size_t(i)] += gravity;

    SortProxies();
    FindContacts();
    FindBodyContacts();

    // Pressure from how crowded each particle is.
    m_weight.assign(size_t(count), 0.0f);
    for (const Contact& c : m_contacts)
    {
        m_weight[size_t(c.a)] += c.weight;
        m_weight[size_t(c.b)] += c.weight;
    }
    for (const BodyContact& c : m_bodyContacts) m_weight[size_t(c.index)] += c.weight;
    // Pressure grows with crowding above kMinWeight: a weight of 3 gives 0.05 * 2 = 0.1 of the
    // critical speed. Powder has none and is kept apart by its own term further down.
    auto pressure = [&](int32_t i) {
        if (m_flags[size_t(i)] & kParticlePowder) return 0.0f;
        return kPressure * critical * std::max(0.0f, std::min(m_weight[size_t(i)], kMaxWeight) - kMinWeight);
    };
    // Changes a particle's velocity and gives a dynamic body the opposite momentum at the
    // particle's position, so it is moved and turned. Static and kinematic bodies take nothing.
    auto push = [&](const BodyContact& c, b2Vec2 dv) {
        m_velocity[size_t(c.index)] += dv;
        b2Body* body = c.fixture->GetBody();
        if (body->GetType() != b2_dynamicBody) return;
        // A push past what a float holds (a huge density) is no number: the
        // body keeps its speed rather than take a NaN into the world.
        const b2Vec2 v = body->GetLinearVelocity();
        const float w = body->GetAngularVelocity();
        body->ApplyLinearImpulse(-mass * dv, m_position[size_t(c.index)], true);
        if (!body->GetLinearVelocity().IsValid() || !std::isfinite(body->GetAngularVelocity()))
        {
            body->SetLinearVelocity(v);
            body->SetAngularVelocity(w);
        }
    };
    for (const Contact& c : m_contacts)
    {
        const b2Vec2 dv = (0.5f * c.weight * (pressure(c.a) + pressure(c.b))) * c.normal;
        m_velocity[size_t(c.a)] -= dv;
        m_velocity[size_t(c.b)] += dv;
    }
    for (const BodyContact& c : m_bodyContacts) push(c, -(c.weight * pressure(c.index)) * c.normal);

    // Damping of the approach along each contact.
    for (const Contact& c : m_contacts)
    {
        // Negative means the two are approaching; pairs already parting are left alone.
        const float vn = b2Dot(m_velocity[size_t(c.b)] - m_velocity[size_t(c.a)], c.normal);
        if (vn >= 0) continue;
        // The factor is capped at 1, so damping can stop an approach but not reverse it. At the
        // cap an approach of -2 changes each particle by 1 and leaves 0.
        const b2Vec2 dv = (0.5f * std::min(1.0f, m_damping * c.weight) * vn) * c.normal;
        m_velocity[size_t(c.a)] += dv;
        m_velocity[size_t(c.b)] -= dv;
    }
    for (const BodyContact& c : m_bodyContacts)
    {
        const b2Vec2 at = m_position[size_t(c.index)];
        const float vn = b2Dot(c.fixture->GetBody()->GetLinearVelocityFromWorldPoint(at) - m_velocity[size_t(c.index)], c.normal);
        if (vn < 0) push(c, (std::min(1.0f, m_damping * c.weight) * vn) * c.normal);
    }

    if (allFlags & (kParticleViscous | kParticlePowder | kParticleColourMixing))
        for (const Contact& c : m_contacts)
        {
            const uint32_t f = m_flags[size_t(c.a)] | m_flags[size_t(c.b)];
            if (f & kParticleViscous)
            {
                const b2Vec2 dv = (0.5f * kViscous * c.weight) * (m_velocity[size_t(c.b)] - m_velocity[size_t(c.a)]);
                m_velocity[size_t(c.a)] += dv;
                m_velocity[size_t(c.b)] -= dv;
            }
            // Acts only when the particles are closer than the lattice spacing, which is a weight
            // above 0.25.
            if (f & kParticlePowder && c.weight > 1.0f - kStride)
            {
                const b2Vec2 dv = (0.25f * kPowder * critical * (c.weight - (1.0f - kStride))) * c.normal;
                m_velocity[size_t(c.a)] -= dv;
                m_velocity[size_t(c.b)] += dv;
            }
            if ((m_flags[size_t(c.a)] & m_flags[size_t(c.b)]) & kParticleColourMixing)
            {
                ParticleColour& x = m_colour[size_t(c.a)];
                ParticleColour& y = m_colour[size_t(c.b)];
                auto mix = [](uint8_t& p, uint8_t& q) {
                    // Each channel moves a quarter of the difference, and what one gains the other
                    // loses: 100 and 200 become 125 and 175. Differences below 4 truncate to no
                    // change.
                    const int32_t dc = int32_t(float(q - p) * kColourMixing * 0.5f);
                    p = uint8_t(p + dc);
                    q = uint8_t(q - dc);
                };
                mix(x.r, y.r);
                mix(x.g, y.g);
                mix(x.b, y.b);
                mix(x.a, y.a);
            }
        }

    if (allFlags & kParticleTensile)
        // Surface tension as cohesion: tensile neighbours pull together, most
        // at half a diameter apart; pressure keeps them from collapsing, so a
        // blob holds together where water would spread.
        for (const Contact& c : m_contacts)
        {
            if (!((m_flags[size_t(c.a)] | m_flags[size_t(c.b)]) & kParticleTensile)) continue;
            const b2Vec2 dv = (0.5f * kTensile * critical * c.weight * (1.0f - c.weight)) * c.normal;
            m_velocity[size_t(c.a)] += dv;
            m_velocity[size_t(c.b)] -= dv;
        }

    for (const Pair& p : m_pairs)
    {
        if (!((m_flags[size_t(p.a)] | m_flags[size_t(p.b)]) & kParticleSpring)) continue;
        const b2Vec2 r = m_position[size_t(p.b)] - m_position[size_t(p.a)];
        const float dist = r.Length();
        // Without a distance there is no direction to pull in, and the next line would divide by
        // zero.
        if (dist <= b2_epsilon) continue;
        // Closes a quarter of the stretch per step at strength 1, half by each end. With a rest
        // length of 1 and a distance of 1.4, each end moves 0.05. A compressed spring makes the
        // factor negative and pushes.
        const b2Vec2 dv = (0.5f * kSpring * p.strength * (dist - p.rest) / dt / dist) * r;
        m_velocity[size_t(p.a)] += dv;
        m_velocity[size_t(p.b)] -= dv;
    }
    for (const Triad& t : m_triads)
    {
        if (!((m_flags[size_t(t.a)] | m_flags[size_t(t.b)] | m_flags[size_t(t.c)]) & kParticleElastic)) continue;
        const b2Vec2 pa = m_position[size_t(t.a)], pb = m_position[size_t(t.b)], pc = m_position[size_t(t.c)];
        const b2Vec2 centre = (1.0f / 3.0f) * (pa + pb + pc);
        const b2Vec2 ra = pa - centre, rb = pb - centre, rc = pc - centre;
        // The rotation that best carries the rest triangle onto the current one.
        const float s = Cross(t.oa, ra) + Cross(t.ob, rb) + Cross(t.oc, rc);
        // The summed cross and dot products are the sine and cosine of the best rotation, both
        // scaled by the same length; dividing by it gives a proper rotation. A collapsed triangle
        // has no such length and is skipped.
        const float co = b2Dot(t.oa, ra) + b2Dot(t.ob, rb) + b2Dot(t.oc, rc);
        const float len = std::sqrt(s * s + co * co);
        if (len <= b2_epsilon) continue;
        b2Rot q;
        q.s = s / len;
        q.c = co / len;
        // Moves each corner a quarter of the way, at strength 1, to where the rotated rest shape
        // would put it.
        const float k = kElastic * t.strength / dt;
        m_velocity[size_t(t.a)] += k * (centre + b2Mul(q, t.oa) - pa);
        m_velocity[size_t(t.b)] += k * (centre + b2Mul(q, t.ob) - pb);
        m_velocity[size_t(t.c)] += k * (centre + b2Mul(q, t.oc) - pc);
    }

    // Nothing moves more than a diameter per step, so no contact is skipped.
    const float limit2 = critical * critical;
    for (b2Vec2& v : m_velocity)
        if (const float v2 = b2Dot(v, v); v2 > limit2) v *= critical / std::sqrt(v2);
        else if (!(v2 >= 0)) v.SetZero(); // not a number

    // Bodies: no particle ends its step closer than its radius to a fixture.
    for (const BodyContact& c : m_bodyContacts)
    {
        const int32_t i = c.index;
        b2Vec2 normal;
        const b2Vec2 next = m_position[size_t(i)] + dt * m_velocity[size_t(i)];
        const float dist = ParticleSystem_ShapeDistance(c.fixture, c.child, next, &normal);
        const b2Shape::Type type = c.fixture->GetType();
        bool crossed = false;
        // Distance to an edge is positive on both sides, so a particle that jumps right across
        // looks clear of it. The ray from the present to the next position catches that, and its
        // normal points back to the side the particle came from.
        if ((type == b2Shape::e_edge || type == b2Shape::e_chain) && dist >= m_radius)
        {
            b2RayCastInput in{m_position[size_t(i)], next, 1.0f};
            b2RayCastOutput out;
            crossed = c.fixture->RayCast(&out, in, c.child);
            if (crossed) normal = out.normal;
        }
        if (dist >= m_radius && !crossed) continue;
        const b2Vec2 bodyVelocity = c.fixture->GetBody()->GetLinearVelocityFromWorldPoint(m_position[size_t(i)]);
        // Only the speed into the fixture, relative to the body's motion at that point, is
        // removed; sliding along the surface stays as it is.
        const float vn = b2Dot(m_velocity[size_t(i)] - bodyVelocity, normal);
        if (vn < 0) push(c, -vn * normal);
    }

    // Comes after every other velocity change, which it has to take into account, and before the
    // move that carries it out.
    SolveRigid(dt);

    for (int32_t i = 0; i < count; ++i)
    {
        // Walls do take part in the contacts above and may have gathered speed there; it is
        // dropped here so that they stay in place.
        if (m_flags[size_t(i)] & kParticleWall)
        {
            m_velocity[size_t(i)].SetZero();
            continue;
        }
        m_position[size_t(i)] += dt * m_velocity[size_t(i)];
    }
    // Push out what still overlaps a fixture (the velocity is not changed).
    for (const BodyContact& c : m_bodyContacts)
    {
        if (m_flags[size_t(c.index)] & kParticleWall) continue;
        b2Vec2 normal;
        const float dist = ParticleSystem_ShapeDistance(c.fixture, c.child, m_position[size_t(c.index)], &normal);
        // The distance is negative inside a shape, so the shift covers the depth as well: radius 1
        // at a distance of -0.5 moves the particle 1.5 outwards.
        if (dist < m_radius) m_position[size_t(c.index)] += (m_radius - dist) * normal;
    }
}
