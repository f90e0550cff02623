/*
 * Turns Box2D's debug callbacks and a single body's shapes and joints into line, triangle, ellipse
 * and point calls in room units. For a whole world, PhysicsWorld_DrawDebug sets the flags and
 * calls Box2D's DebugDraw, which calls back into the CPhysicsDebugRender methods; these scale by
 * the world's own scale and set the colour they are given. Physics_DrawObjectDebug bypasses that
 * path: it walks one body's fixtures and joints itself, with the factor passed in and the colour
 * already set. Both paths draw through the g_PhysicsDebugDraw table.
 */
#include "Files/Physics/PhysicsDebugRender.h"

#include "Files/Graphics/Draw.h"
#include "Files/Physics/PhysicsJoint.h"
#include "Files/Physics/PhysicsWorld_Class.h"

#include <algorithm>

// Filled by position, so the order must match the fields of PhysicsDebugDrawOps.
PhysicsDebugDrawOps g_PhysicsDebugDraw = {Draw_Line,  Draw_Triangle,   Draw_Ellipse,
                                          Draw_Point, Draw_GetColour, Draw_SetColour};

namespace
{
// Sets a colour for one drawing and puts the previous one back.
class ColourScope
{
  public:
    // The old colour is read in the initialiser, before the body replaces it.
    explicit ColourScope(uint32_t colour) : m_saved(g_PhysicsDebugDraw.getColour())
    {
        g_PhysicsDebugDraw.setColour(colour);
    }
    ~ColourScope() { g_PhysicsDebugDraw.setColour(m_saved); }
    // A copy would restore the saved colour a second time, at the end of its own life.
    ColourScope(const ColourScope&) = delete;
    ColourScope& operator=(const ColourScope&) = delete;

  private:
    uint32_t m_saved;
};

// For example 0.5 gives 128, and -0.1 gives -25, which is raised to 0.
uint8_t Channel(float c)
{
    // Times 256, as the colours were chosen for, but kept within a byte: a
    // full channel (1.0) stays full instead of wrapping round to 0.
    return uint8_t(std::clamp(int32_t(c * 256.0f), 0, 255));
}
} // namespace

uint32_t PhysicsDebug_Colour(const b2Color& colour)
{
    // Alpha is dropped.
    return Colour_FromBytes(Channel(colour.r), Channel(colour.g), Channel(colour.b));
}

// The two bit layouts differ: 4 is centres of mass here but boxes in Box2D, so flags can't be
// passed straight through. Other bits, such as 16 and 32, are ignored.
uint32_t PhysicsDebug_MapFlags(uint32_t flags)
{
    uint32_t lib = 0;
    if (flags & 1) lib |= b2Draw::e_shapeBit;
    if (flags & 2) lib |= b2Draw::e_jointBit;
    if (flags & 4) lib |= b2Draw::e_centerOfMassBit;
    if (flags & 8) lib |= b2Draw::e_aabbBit;
    if (flags & 64) lib |= b2Draw::e_pairBit;
    return lib;
}

void CPhysicsDebugRender::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour)
{
    ColourScope c(PhysicsDebug_Colour(colour));
    // The scale is metres per room unit, so its inverse converts back: at 0.1, k is 10 and 2.5 m
    // becomes 25 units. It must not be zero.
    const float k = 1.0f / m_world->scale;
    for (int32 i = 0; i < count; ++i)
    {
        // The modulo closes the outline: with four vertices, the last edge runs from 3 to 0.
        const b2Vec2 a = v[i], b = v[(i + 1) % count];
        g_PhysicsDebugDraw.line(a.x * k, a.y * k, b.x * k, b.y * k);
    }
}

void CPhysicsDebugRender::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour)
{
    ColourScope c(PhysicsDebug_Colour(colour));
    const float k = 1.0f / m_world->scale;
    // A fan around vertex 0: a quad becomes 0,1,2 and 0,2,3. This relies on the polygon being
    // convex, as Box2D's are; fewer than three vertices draw nothing.
    for (int32 i = 1; i + 1 < count; ++i)
        g_PhysicsDebugDraw.triangle(v[0].x * k, v[0].y * k, v[i].x * k, v[i].y * k, v[i + 1].x * k, v[i + 1].y * k,
                                    false);
}

void CPhysicsDebugRender::DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour)
{
    ColourScope c(PhysicsDebug_Colour(colour));
    const float k = 1.0f / m_world->scale;
    // The ellipse takes opposite corners of its bounding box, hence centre minus and plus radius.
    g_PhysicsDebugDraw.ellipse((centre.x - radius) * k, (centre.y - radius) * k, (centre.x + radius) * k,
                               (centre.y + radius) * k, true);
}

// The axis is ignored, so a filled circle doesn't show its rotation.
void CPhysicsDebugRender::DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&, const b2Color& colour)
{
    ColourScope c(PhysicsDebug_Colour(colour));
    const float k = 1.0f / m_world->scale;
    g_PhysicsDebugDraw.ellipse((centre.x - radius) * k, (centre.y - radius) * k, (centre.x + radius) * k,
                               (centre.y + radius) * k, false);
}

void CPhysicsDebugRender::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour)
{
    ColourScope c(PhysicsDebug_Colour(colour));
    const float k = 1.0f / m_world->scale;
    g_PhysicsDebugDraw.line(p1.x * k, p1.y * k, p2.x * k, p2.y * k);
}

void CPhysicsDebugRender::DrawTransform(const b2Transform& xf)
{
    const float k = 1.0f / m_world->scale;
    // The rotation's cosine and sine give the body's local axes, each drawn 0.4 m long.
    const b2Vec2 p = xf.p, x = p + 0.4f * b2Vec2(xf.q.c, xf.q.s), y = p + 0.4f * b2Vec2(-xf.q.s, xf.q.c);
    {
        ColourScope c(0x0000FF);
        g_PhysicsDebugDraw.line(p.x * k, p.y * k, x.x * k, x.y * k);
    }
    ColourScope c(0xFF0000);
    g_PhysicsDebugDraw.line(p.x * k, p.y * k, y.x * k, y.y * k);
}

void CPhysicsDebugRender::DrawPoint(const b2Vec2& p, float, const b2Color& colour)
{
    ColourScope c(PhysicsDebug_Colour(colour));
    const float k = 1.0f / m_world->scale;
    g_PhysicsDebugDraw.point(p.x * k, p.y * k);
}

void PhysicsWorld_DrawDebug(PhysicsWorld* world, uint32_t flags)
{
    // DebugDraw reads these flags to choose what to draw, so they must be set first.
    world->debugRender->SetFlags(PhysicsDebug_MapFlags(flags));
    world->world->DebugDraw();
    world->debugRender->SetFlags(0);
}

// Draws nothing without a body; fixtures other than circles and polygons are skipped.
void Physics_DrawObjectDebug(CPhysicsObject* object, float k)
{
    b2Body* body = object->body;
    if (!body) return;
    const b2Transform& xf = body->GetTransform();
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext())
    {
        if (f->GetType() == b2Shape::e_circle)
        {
            const auto* c = static_cast<const b2CircleShape*>(f->GetShape());
            // Shape coordinates are local to the body, so the transform rotates and moves them
            // into the world before scaling.
            const b2Vec2 p = b2Mul(xf, c->m_p);
            const float r = c->m_radius;
            g_PhysicsDebugDraw.ellipse((p.x - r) * k, (p.y - r) * k, (p.x + r) * k, (p.y + r) * k, true);
        }
        else if (f->GetType() == b2Shape::e_polygon)
        {
            const auto* poly = static_cast<const b2PolygonShape*>(f->GetShape());
            for (int32 i = 0; i < poly->m_count; ++i)
            {
                const b2Vec2 a = b2Mul(xf, poly->m_vertices[i]);
                const b2Vec2 b = b2Mul(xf, poly->m_vertices[(i + 1) % poly->m_count]);
                g_PhysicsDebugDraw.line(a.x * k, a.y * k, b.x * k, b.y * k);
            }
        }
    }
    // A joint is listed on both its bodies, so drawing each of them draws it twice.
    for (b2JointEdge* e = body->GetJointList(); e; e = e->next)
    {
        b2Joint* j = e->joint;
        // Anchors are scaled here, so the offsets below are in room units.
        const b2Vec2 a = k * j->GetAnchorA(), b = k * j->GetAnchorB();
        switch (j->GetType())
        {
        case e_revoluteJoint:
            // A cross 4 units wide at any scale.
            g_PhysicsDebugDraw.line(a.x - 2, a.y - 2, a.x + 2, a.y + 2);
            g_PhysicsDebugDraw.line(a.x - 2, a.y + 2, a.x + 2, a.y - 2);
            break;
        case e_prismaticJoint:
        {
            const b2Vec2 p = k * body->GetPosition();
            g_PhysicsDebugDraw.line(a.x, a.y, p.x, p.y);
            break;
        }
        // A joint with no entry is still drawn.
        case e_distanceJoint:
            // Ropes are distance joints to Box2D but not to the engine: not drawn.
            if (const PhysicsJointEntry* entry = Physics_JointFindEntry(j); entry && entry->type == PJ_ROPE) break;
            g_PhysicsDebugDraw.line(a.x, a.y, b.x, b.y);
            break;
        case e_pulleyJoint:
        {
            auto* p = static_cast<b2PulleyJoint*>(j);
            const b2Vec2 ga = k * p->GetGroundAnchorA(), gb = k * p->GetGroundAnchorB();
            // The body may be either end of the pulley; only its own rope side is drawn, plus the
            // line between ground anchors.
            const bool isA = j->GetBodyA() == body;
            const b2Vec2 mine = isA ? a : b, ground = isA ? ga : gb;
            g_PhysicsDebugDraw.line(mine.x, mine.y, ground.x, ground.y);
            g_PhysicsDebugDraw.line(ga.x, ga.y, gb.x, gb.y);
            break;
        }
        default:
            break;
        }
    }
}
