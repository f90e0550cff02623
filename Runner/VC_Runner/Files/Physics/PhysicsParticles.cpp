/*
 * Runs the particle layer of a physics world and draws it with sprites. The state is made on first
 * use, hangs on the world and is shared by the functions here. Room lengths are multiplied by the
 * world's scale on the way in and divided by it on the way out. A group is built in steps: begin
 * fills a pending definition, a shape call sets the pending shape, and end turns both into a group
 * in a numbered slot. Drawing filters the particles, then emits two triangles for each one chosen.
 */
#include "Files/Physics/PhysicsParticles.h"

#include "Files/Buffer/Buffer.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Sprite/Sprite_Class.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr float kPi = std::numbers::pi_v<float>;

// Float to integer without undefined behaviour for values out of range.
int32_t Trunc(float v)
{
    // The test is negated so that NaN, which fails every comparison, lands here too and becomes 0.
    // Exactly -2147483648 also lands here and gives INT32_MIN, its right value.
    if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
    // 2147483648 is the first float past INT32_MAX, since 2147483647 has no float of its own. It
    // and infinity both give INT32_MAX.
    if (!(v < 2147483648.0f)) return INT32_MAX;
    return int32_t(v);
}

// Red is taken from the lowest byte, then green, then blue. Alpha keeps the low 8 bits of the
// scaled value, so it wraps instead of clamping: 0.5 gives 127, but 2.0 gives 510 & 0xFF = 254.
ParticleColour Colour(uint32_t colour, float alpha)
{
    return {uint8_t(colour & 0xFF), uint8_t((colour >> 8) & 0xFF), uint8_t((colour >> 16) & 0xFF),
            uint8_t(Trunc(alpha * 255.0f) & 0xFF)};
}

bool Finite(b2Vec2 v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}

// NaN fails the first test and infinity the second, so both are refused along with 0 and
// negatives. The refusal is reported through the assert handler and the caller keeps the old
// radius.
bool CheckRadius(float radius)
{
    if (radius > 0 && std::isfinite(radius)) return true;
    Physics_AssertHandler(false, L"radius > 0");
    return false;
}

// Null comes back only for a null world. Otherwise the state is made if needed, so callers use the
// result without a test.
PhysicsParticleState* State(PhysicsWorld* world)
{
    return world ? PhysicsParticles_Get(world) : nullptr;
}
} // namespace

PhysicsParticleState* PhysicsParticles_Get(PhysicsWorld* world)
{
    if (!world->particles)
    {
        // The callback below captures this raw pointer, so the state must stay at one address
        // until PhysicsParticles_Destroy deletes it. The Box2D world has to exist by now.
        auto* s = new PhysicsParticleState(world->world.get());
        // A group that empties goes from its slot too, so no slot points at a freed group.
        s->system.onGroupDestroyed = [s](ParticleGroup* g) { std::replace(s->groups.begin(), s->groups.end(), g, (ParticleGroup*)nullptr); };
        world->particles = s;
    }
    return world->particles;
}

void PhysicsParticles_Step(PhysicsWorld* world, float dt)
{
    // A world that never used particles has no state, and stepping does not make one.
    if (world->particles) world->particles->system.Step(dt);
}

void PhysicsParticles_Destroy(PhysicsWorld* world)
{
    PhysicsParticleState* s = world->particles;
    if (!s) return;
    // The callback may run inside this loop. It overwrites slots in place and never resizes the
    // list, so the reference g stays valid.
    for (ParticleGroup*& g : s->groups)
        if (g)
        {
            s->system.DestroyParticlesInGroup(g);
            g = nullptr;
        }
    // The callback is dropped before the delete, so that nothing the teardown destroys can call
    // back into a slot list that is going away.
    s->system.onGroupDestroyed = nullptr;
    delete s;
    // Cleared so that a later PhysicsParticles_Get makes a fresh state instead of handing out
    // freed memory.
    world->particles = nullptr;
}

// ---------------------------------------------------------------------------
// Particles

int32_t PhysicsWorld_CreateParticle(PhysicsWorld* world, uint32_t flags, float x, float y, float vx, float vy,
                                    uint32_t colour, float alpha, int32_t category)
{
    const float scale = world->scale;
    ParticleDef def;
    def.flags = flags;
    // With a scale of 0.1, x = 320 becomes 32 metres. Speeds take the same factor.
    def.position.Set(x * scale, y * scale);
    def.velocity.Set(vx * scale, vy * scale);
    // The test comes after scaling, so a product that overflows to infinity is caught as well. No
    // particle is made in that case.
    if (!Finite(def.position) || !Finite(def.velocity))
    {
        Physics_AssertHandler(false, L"def.position.IsValid() && def.velocity.IsValid()");
        return -1;
    }
    def.colour = Colour(colour, alpha);
    // The category travels as the particle's user data, where the flag setter, the draw filter and
    // the data writer read it back.
    def.userData = category;
    return State(world)->system.CreateParticle(def);
}

void PhysicsWorld_DeleteParticle(PhysicsWorld* world, int32_t index)
{
    State(world)->system.DestroyParticle(index);
}

int32_t PhysicsWorld_DeleteParticlesInBox(PhysicsWorld* world, float x, float y, float halfWidth, float halfHeight)
{
    const float scale = world->scale;
    b2PolygonShape box;
    // SetAsBox takes half sizes around the shape's own origin; the transform then moves the box to
    // (x, y) without turning it.
    box.SetAsBox(halfWidth * scale, halfHeight * scale);
    b2Transform xf;
    xf.Set(b2Vec2(x * scale, y * scale), 0);
    return State(world)->system.DestroyParticlesInShape(box, xf);
}

int32_t PhysicsWorld_DeleteParticlesInCircle(PhysicsWorld* world, float x, float y, float radius)
{
    const float scale = world->scale;
    b2CircleShape circle;
    circle.m_radius = radius * scale;
    b2Transform xf;
    xf.Set(b2Vec2(x * scale, y * scale), 0);
    return State(world)->system.DestroyParticlesInShape(circle, xf);
}

int32_t PhysicsWorld_DeleteParticlesInPolygon(PhysicsWorld* world, const float* points, int32_t count)
{
    // Points past the fixed array are cut off and a negative count becomes 0, which keeps the loop
    // inside v.
    const int32_t n = std::max(0, std::min(count, int32_t(b2_maxPolygonVertices)));
    b2Vec2 v[b2_maxPolygonVertices];
    for (int32_t i = 0; i < n; ++i) v[i].Set(points[2 * i] * world->scale, points[2 * i + 1] * world->scale);
    // Box2D asserts on too few points and on points that make no area.
    if (!Physics_Allowed(PhysicsLib_CheckPolygon(v, n))) return 0;
    b2PolygonShape polygon;
    polygon.Set(v, n);
    b2Transform xf;
    // The points are world positions already, so the transform must not move them.
    xf.SetIdentity();
    return State(world)->system.DestroyParticlesInShape(polygon, xf);
}

void PhysicsWorld_SetParticleFlags(PhysicsWorld* world, int32_t index, uint32_t flags)
{
    State(world)->system.SetParticleFlags(index, flags);
}

void PhysicsWorld_SetParticleCategoryFlags(PhysicsWorld* world, int32_t category, uint32_t flags)
{
    ParticleSystem& system = State(world)->system;
    const intptr_t* user = system.GetUserDataBuffer();
    // The user data is narrowed to int32, the type the category had when it was stored. Category 0
    // matches every particle.
    for (int32_t i = 0; i < system.GetParticleCount(); ++i)
        if (category == 0 || int32_t(user[i]) == category) system.SetParticleFlags(i, flags);
}

int32_t PhysicsWorld_GetParticleCount(PhysicsWorld* world)
{
    return State(world)->system.GetParticleCount();
}

double PhysicsWorld_GetParticleParam(PhysicsWorld* world, PhysicsParticleParam which)
{
    const ParticleSystem& s = State(world)->system;
    switch (which)
    {
    case kParticleParamMaxCount: return s.GetMaxParticleCount();
    // The radius is the only length among these, so it alone is converted back to room units.
    case kParticleParamRadius: return s.GetRadius() / world->scale;
    case kParticleParamDensity: return s.GetDensity();
    case kParticleParamDamping: return s.GetDamping();
    case kParticleParamGravityScale: return s.GetGravityScale();
    }
    return 0;
}

void PhysicsWorld_SetParticleParam(PhysicsWorld* world, PhysicsParticleParam which, double value)
{
    ParticleSystem& s = State(world)->system;
    switch (which)
    {
    case kParticleParamMaxCount: s.SetMaxParticleCount(int32_t(value)); break;
    case kParticleParamRadius:
        // The scaled value is the one tested, so a radius so small that it becomes 0 in metres is
        // refused too.
        if (CheckRadius(float(value) * world->scale)) s.SetRadius(float(value) * world->scale);
        break;
    // The rest reach every particle's speed, and through them the bodies
    // they touch: a NaN or an infinity would spread to both.
    case kParticleParamDensity:
        if (Physics_Allowed(PhysicsLib_CheckFinite(float(value)))) s.SetDensity(float(value));
        break;
    case kParticleParamDamping:
        if (Physics_Allowed(PhysicsLib_CheckFinite(float(value)))) s.SetDamping(float(value));
        break;
    case kParticleParamGravityScale:
        if (Physics_Allowed(PhysicsLib_CheckFinite(float(value)))) s.SetGravityScale(float(value));
        break;
    }
}

// ---------------------------------------------------------------------------
// Groups

void PhysicsWorld_BeginParticleGroup(PhysicsWorld* world, uint32_t flags, uint32_t groupFlags, float x, float y,
                                     float angleDegrees, float vx, float vy, float angularVelocityDegrees,
                                     uint32_t colour, float alpha, float strength, int32_t category)
{
    const float scale = world->scale;
    // This is the stored definition itself, so the settings last until the next begin. Its shape
    // is not set here: end fills that in on a copy.
    ParticleGroupDef& def = State(world)->pending;
    def.flags = flags;
    def.groupFlags = groupFlags;
    def.position.Set(x * scale, y * scale);
    // The start angle is negated while the angular velocity keeps its sign: 90 degrees gives about
    // -1.571 radians, and 90 degrees per second about 1.571.
    def.angle = -angleDegrees * kPi / 180.0f;
    def.linearVelocity.Set(vx * scale, vy * scale);
    def.angularVelocity = angularVelocityDegrees * kPi / 180.0f;
    def.colour = Colour(colour, alpha);
    def.strength = strength;
    def.userData = category;
}

void PhysicsWorld_SetParticleGroupCircle(PhysicsWorld* world, float radius)
{
    auto circle = std::make_unique<b2CircleShape>();
    // The sign is dropped so that a negative radius still gives a usable circle.
    circle->m_radius = std::fabs(radius * world->scale);
    State(world)->pendingShape = std::move(circle);
}

void PhysicsWorld_SetParticleGroupBox(PhysicsWorld* world, float halfWidth, float halfHeight)
{
    auto box = std::make_unique<b2PolygonShape>();
    // A half size of 0 would leave the box without area, so it counts as 1 room unit: at a scale
    // of 0.1, 0 and 20 become 0.1 and 2 metres.
    box->SetAsBox((halfWidth == 0 ? 1.0f : halfWidth) * world->scale, (halfHeight == 0 ? 1.0f : halfHeight) * world->scale);
    State(world)->pendingShape = std::move(box);
}

void PhysicsWorld_SetParticleGroupPolygon(PhysicsWorld* world)
{
    auto polygon = std::make_unique<b2PolygonShape>();
    // Points are collected raw from here on. The hull and normals are worked out only when the
    // group is ended.
    polygon->m_count = 0;
    State(world)->pendingShape = std::move(polygon);
}

void PhysicsWorld_AddParticleGroupPoint(PhysicsWorld* world, float x, float y)
{
    b2Shape* shape = State(world)->pendingShape.get();
    // A box has the e_polygon type as well, so a point added after a box call joins its four
    // corners.
    if (!shape || shape->GetType() != b2Shape::e_polygon) return;
    auto* polygon = static_cast<b2PolygonShape*>(shape);
    // The vertex array has a fixed size; points beyond it are ignored.
    if (polygon->m_count >= b2_maxPolygonVertices) return;
    polygon->m_vertices[polygon->m_count++].Set(x * world->scale, y * world->scale);
}

int32_t PhysicsWorld_EndParticleGroup(PhysicsWorld* world)
{
    PhysicsParticleState* s = State(world);
    // Boxes take this path too and are rebuilt from their corners. A refused polygon returns
    // before any slot is touched.
    if (b2Shape* shape = s->pendingShape.get(); shape && shape->GetType() == b2Shape::e_polygon)
    {
        auto* polygon = static_cast<b2PolygonShape*>(shape);
        if (!Physics_Allowed(PhysicsLib_CheckPolygon(polygon->m_vertices, polygon->m_count))) return -1;
        // Set writes its result into m_vertices, so it is given a separate copy to read from. It
        // may reorder the points or keep fewer of them.
        b2Vec2 points[b2_maxPolygonVertices];
        std::copy_n(polygon->m_vertices, polygon->m_count, points);
        polygon->Set(points, polygon->m_count);
    }
    // The copy only borrows the shape. pendingShape keeps ownership and is not cleared, so another
    // end without a new shape call uses the same shape again.
    ParticleGroupDef def = s->pending;
    def.shape = s->pendingShape.get();
    ParticleGroup* group = s->system.CreateParticleGroup(def);
    // The first empty slot is reused before the list grows, so slot numbers of vanished groups
    // come round again.
    auto free = std::find(s->groups.begin(), s->groups.end(), nullptr);
    if (free != s->groups.end())
    {
        *free = group;
        return int32_t(free - s->groups.begin());
    }
    const size_t old = s->groups.size();
    // The list grows by about half and the spare slots are null: sizes run 0, 1, 3, 6, 10. The new
    // group takes the first added slot, whose index is the old size.
    s->groups.resize((old + 1) * 3 / 2, nullptr);
    s->groups[old] = group;
    return int32_t(old);
}

ParticleGroup* PhysicsWorld_GetParticleGroup(PhysicsWorld* world, int32_t slot)
{
    PhysicsParticleState* s = State(world);
    // Slots out of range and empty slots both give null, so callers need just one test.
    if (slot < 0 || size_t(slot) >= s->groups.size()) return nullptr;
    return s->groups[size_t(slot)];
}

void PhysicsWorld_DeleteParticleGroup(PhysicsWorld* world, int32_t slot)
{
    ParticleGroup* g = PhysicsWorld_GetParticleGroup(world, slot);
    if (!g) return;
    // world->particles can be read directly, as the lookup above has already made sure it exists.
    world->particles->system.DestroyParticlesInGroup(g);
    // Cleared here as well as through the callback, so the slot is free on return whenever the
    // callback runs.
    world->particles->groups[size_t(slot)] = nullptr;
}

void PhysicsWorld_JoinParticleGroups(PhysicsWorld* world, int32_t to, int32_t from)
{
    ParticleGroup* a = PhysicsWorld_GetParticleGroup(world, to);
    ParticleGroup* b = PhysicsWorld_GetParticleGroup(world, from);
    if (!a || !b || a == b) return;
    world->particles->system.JoinParticleGroups(a, b); // frees slot `from` through the callback
}

void PhysicsWorld_SetParticleGroupFlags(PhysicsWorld* world, int32_t slot, uint32_t flags)
{
    if (ParticleGroup* g = PhysicsWorld_GetParticleGroup(world, slot)) g->SetGroupFlags(flags);
}

double PhysicsWorld_GetParticleGroupValue(PhysicsWorld* world, int32_t slot, PhysicsGroupValue which)
{
    const ParticleGroup* g = PhysicsWorld_GetParticleGroup(world, slot);
    if (!g) return 0;
    // Turns metres back into room units: at a scale of 0.1, a centre at 32 reads as 320.
    const float inv = 1.0f / world->scale;
    switch (which)
    {
    case kGroupCount: return g->GetParticleCount();
    case kGroupFlags: return g->GetGroupFlags();
    case kGroupMass: return g->GetMass();
    case kGroupInertia: return g->GetInertia();
    case kGroupCentreX: return g->GetCenter().x * inv;
    case kGroupCentreY: return g->GetCenter().y * inv;
    case kGroupVelocityX: return g->GetLinearVelocity().x * inv;
    case kGroupVelocityY: return g->GetLinearVelocity().y * inv;
    case kGroupAngularVelocity: return g->GetAngularVelocity() * 180.0f / kPi;
    case kGroupX: return g->GetPosition().x * inv;
    case kGroupY: return g->GetPosition().y * inv;
    case kGroupAngle: {
        const b2Rot& q = g->GetTransform().q;
        // atan2 gives a value from -180 to 180, so whole turns are lost: a rotation of 270 degrees
        // reads as -90.
        return std::atan2(q.s, q.c) * 180.0f / kPi;
    }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Particle data

void PhysicsWorld_WriteParticleData(PhysicsWorld* world, IBuffer* buffer, uint32_t flags, int32_t first, int32_t end)
{
    const ParticleSystem& s = State(world)->system;
    const int32_t count = s.GetParticleCount();
    // The range is half-open and must lie inside the current particles. A first equal to the count
    // is refused, which covers an empty world.
    if (first < 0 || first >= count || end < first || end > count) return;
    const int32_t start = buffer->Position();
    const float inv = 1.0f / world->scale;
    // Values pass through a double, which holds each 32-bit integer exactly, so flags and colours
    // lose no bits on the way.
    auto write = [&](int32_t type, double v) {
        RValue value(v);
        buffer->Write(type, &value);
    };
    for (int32_t i = first; i < end; ++i)
    {
        // Fields go out in this fixed order and only those in the mask are written, so a reader
        // needs the same mask to step from one particle to the next.
        if (flags & kParticleDataFlags) write(5, s.GetFlagsBuffer()[i]);
        if (flags & kParticleDataPosition)
        {
            write(8, s.GetPositionBuffer()[i].x * inv);
            write(8, s.GetPositionBuffer()[i].y * inv);
        }
        if (flags & kParticleDataVelocity)
        {
            write(8, s.GetVelocityBuffer()[i].x * inv);
            write(8, s.GetVelocityBuffer()[i].y * inv);
        }
        if (flags & kParticleDataColour)
        {
            const ParticleColour c = s.GetColourBuffer()[i];
            // Red sits in bits 16 to 23 here, while Colour takes it from the lowest byte: an
            // opaque 0x0000FF is written as 0xFFFF0000.
            write(5, uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
        }
        if (flags & kParticleDataCategory) write(6, int32_t(s.GetUserDataBuffer()[i]));
    }
    // Puts the position back where the writing began, so the caller can read the data straight
    // away.
    buffer->Seek(0, start);
}

void PhysicsWorld_WriteGroupParticleData(PhysicsWorld* world, IBuffer* buffer, uint32_t flags, int32_t slot)
{
    const ParticleGroup* g = PhysicsWorld_GetParticleGroup(world, slot);
    if (!g) return;
    // A group's particles lie side by side in the buffers, so a start and a count describe them
    // all.
    const int32_t first = g->GetBufferIndex();
    PhysicsWorld_WriteParticleData(world, buffer, flags, first, first + g->GetParticleCount());
}

// ---------------------------------------------------------------------------
// Drawing

namespace
{
// One sprite frame ready for drawing: borrowed pointers to its entry and page, and its texture
// rectangle as fractions of the page.
struct ParticleFrame
{
    TexturePageEntry* entry = nullptr;
    TexturePage* page = nullptr;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

bool FrameOf(const CSprite* sprite, int32_t subimage, ParticleFrame* out)
{
    if (!sprite || !sprite->m_ppTPE || sprite->m_numFrames <= 0) return false;
    // Wraps the subimage into the frame range. The remainder keeps the sign of its left side, so
    // with 4 frames 5 gives 1, and -1 gives -1 and then 3.
    int32_t frame = subimage % sprite->m_numFrames;
    if (frame < 0) frame += sprite->m_numFrames;
    TexturePageEntry* e = nullptr;
    int32_t textureId = -1;
    if (!sprite->GetFrameTexture(frame, &e, &textureId) || !e) return false;
    // The cast reads the page number as unsigned, from 0 to 65535, so it cannot arrive negative.
    TexturePage* page = Texture_Get(int32_t(uint16_t(e->texture)), false, false, false, true);
    if (!page || !page->texture) return false;
    // A crop size of 0 would make a quad without area. The entry itself is changed, so the new
    // size lasts beyond this draw.
    if (e->cropWidth == 0) e->cropWidth = 1;
    if (e->cropHeight == 0) e->cropHeight = 1;
    out->entry = e;
    out->page = page;
    // Texels become fractions of the page: x = 64 with width 32 on a page 256 wide gives 0.25 to
    // 0.375.
    out->u0 = float(e->x) * page->invTextureWidth;
    out->v0 = float(e->y) * page->invTextureHeight;
    out->u1 = float(e->x + e->width) * page->invTextureWidth;
    out->v1 = float(e->y + e->height) * page->invTextureHeight;
    return true;
}

// The particles drawn: flags 0 or sharing a bit with the mask, and the
// category when one is given. The list is reused from draw to draw (drawing
// is on the main thread only).
const std::vector<int32_t>& Selected(const ParticleSystem& s, uint32_t typeMask, int32_t category)
{
    // The next call overwrites this list, so a caller must be done with the returned reference
    // before then. Clearing keeps the capacity for the next draw.
    static std::vector<int32_t> out;
    out.clear();
    const uint32_t* flags = s.GetFlagsBuffer();
    const intptr_t* user = s.GetUserDataBuffer();
    for (int32_t i = 0; i < s.GetParticleCount(); ++i)
        if ((flags[i] == 0 || (flags[i] & typeMask) != 0) && (category == 0 || int32_t(user[i]) == category))
            out.push_back(i);
    return out;
}

// Writes six vertices, two triangles sharing the diagonal from corner 0 to corner 2, so v needs
// room for six.
void Quad(TexturedVertex* v, const ParticleFrame& f, const b2Vec2 corner[4], uint32_t colour, float z)
{
    // These run in the same corner order as the corner array. A caller passing corners in another
    // order would get a mirrored or twisted sprite.
    const float u[4] = {f.u0, f.u1, f.u1, f.u0}, w[4] = {f.v0, f.v0, f.v1, f.v1};
    static constexpr int32_t kOrder[6] = {0, 1, 2, 2, 3, 0}; // top-left, top-right, bottom-right, bottom-left
    for (int32_t k = 0; k < 6; ++k)
    {
        const int32_t c = kOrder[k];
        v[k] = {u[c], w[c], colour, corner[c].x, corner[c].y, z};
    }
}
} // namespace

void PhysicsWorld_DrawParticles(PhysicsWorld* world, uint32_t typeMask, int32_t category, CSprite* sprite,
                                int32_t subimage)
{
    ParticleFrame f;
    if (!FrameOf(sprite, subimage, &f)) return;
    const ParticleSystem& s = State(world)->system;
    const std::vector<int32_t>& chosen = Selected(s, typeMask, category);
    if (chosen.empty()) return;
    const float inv = 1.0f / world->scale, z = Win32_GetCurrentDepth();
    // The cropped image starts at its own offset, measured from the sprite's origin: origin 16 and
    // offset 4 give -12, so a particle at x = 100 has its left edge at 88.
    const float dx = float(f.entry->xOffset - sprite->m_xOrigin), dy = float(f.entry->yOffset - sprite->m_yOrigin);
    const float cw = f.entry->cropWidth, ch = f.entry->cropHeight;
    // Whole quads per batch, and at least 1 so that the loop below always moves on.
    const int32_t perBatch = std::max(1, (Vertex_GetMaxBatchVerts() / 6));
    for (size_t at = 0; at < chosen.size();)
    {
        // With 1000 quads to a batch, 2500 particles go out as 1000, 1000 and 500.
        const int32_t n = int32_t(std::min(chosen.size() - at, size_t(perBatch)));
        auto* v = static_cast<TexturedVertex*>(Vertex_AllocVerts(kPrimTriangleList, f.page->texture, 24, n * 6));
        // When no vertices can be had, the particles still left are skipped.
        if (!v) return;
        for (int32_t k = 0; k < n; ++k, ++at)
        {
            const int32_t i = chosen[at];
            const b2Vec2 p = s.GetPositionBuffer()[i];
            const ParticleColour c = s.GetColourBuffer()[i];
            const int32_t a = std::clamp(Trunc(float(c.a) / 255.0f * 255.0f), 0, 255);
            // Each particle keeps its own colour, packed with red lowest: red 255, green 128, blue
            // 0 and alpha 255 give 0xFF0080FF.
            const uint32_t colour = c.r | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(a) << 24;
            const float l = p.x * inv + dx, t = p.y * inv + dy;
            const b2Vec2 corner[4] = {{l, t}, {l + cw, t}, {l + cw, t + ch}, {l, t + ch}};
            Quad(v + 6 * k, f, corner, colour, z);
        }
    }
}

// One scale, angle, colour and alpha serve all the chosen particles; the colours stored with them
// are not read. The angle is in radians.
void PhysicsWorld_DrawParticlesExt(PhysicsWorld* world, uint32_t typeMask, int32_t category, CSprite* sprite,
                                   int32_t subimage, float xscale, float yscale, float angle, uint32_t colour,
                                   float alpha)
{
    ParticleFrame f;
    if (!FrameOf(sprite, subimage, &f)) return;
    const ParticleSystem& s = State(world)->system;
    const std::vector<int32_t>& chosen = Selected(s, typeMask, category);
    if (chosen.empty()) return;
    auto* v = static_cast<TexturedVertex*>(
        Vertex_AllocVerts(kPrimTriangleList, f.page->texture, 24, int32_t(chosen.size()) * 6));
    if (!v) return;
    // The top byte of the given colour is discarded and replaced by the alpha, which is clamped
    // here: 0.5 gives 127 and 2.0 gives 255.
    const uint32_t c = (colour & 0xFFFFFF) | uint32_t(std::clamp(Trunc(alpha * 255.0f), 0, 255)) << 24;
    const float inv = 1.0f / world->scale, z = Win32_GetCurrentDepth();
    // Edges are scaled around the origin: origin 16, offset 4 and scale 2 give a left edge of -24,
    // and a crop width of 20 then puts the right edge at 16.
    const float l = -float(sprite->m_xOrigin - f.entry->xOffset) * xscale;
    const float t = -float(sprite->m_yOrigin - f.entry->yOffset) * yscale;
    const float r = float(f.entry->cropWidth) * xscale + l, b = float(f.entry->cropHeight) * yscale + t;
    // Angles under 0.001 radians count as none, which skips the rotation for each corner.
    const bool turned = std::fabs(angle) >= 0.001f;
    const float sn = turned ? std::sin(angle) : 0.0f, cs = turned ? std::cos(angle) : 1.0f;
    // The corner offsets are the same for the whole set, so they are worked out once and only
    // turned and moved for each particle.
    const b2Vec2 offsets[4] = {{l, t}, {r, t}, {r, b}, {l, b}};
    for (size_t k = 0; k < chosen.size(); ++k)
    {
        const b2Vec2 p = inv * s.GetPositionBuffer()[chosen[k]];
        b2Vec2 corner[4];
        for (int32_t j = 0; j < 4; ++j)
        {
            const b2Vec2 o = offsets[j];
            // With y growing downwards, a positive angle turns the sprite anticlockwise: at 90
            // degrees the offset (1, 0) becomes (0, -1), straight up.
            corner[j] = turned ? b2Vec2(p.x + o.x * cs + o.y * sn, p.y - o.x * sn + o.y * cs) : p + o;
        }
        Quad(v + 6 * k, f, corner, c, z);
    }
}
