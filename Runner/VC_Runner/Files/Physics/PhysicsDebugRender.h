#pragma once
#include "Libs/Physics/PhysicsLib.h"

#include <cstdint>

// Debug drawing of physics worlds and bodies in room units. Every drawing
// leaves the drawing colour as it found it. The renderer's draw flags are 0
// except while the world is being drawn, so Box2D never draws on its own.

struct PhysicsWorld;
struct CPhysicsObject;

// The drawing calls the renderer makes; tests record them.
struct PhysicsDebugDrawOps
{
    void (*line)(float x1, float y1, float x2, float y2);
    void (*triangle)(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
    void (*ellipse)(float x1, float y1, float x2, float y2, bool outline);
    void (*point)(float x, float y);
    uint32_t (*getColour)();
    void (*setColour)(uint32_t colour);
};
extern PhysicsDebugDrawOps g_PhysicsDebugDraw;

class CPhysicsDebugRender : public b2Draw
{
  public:
    explicit CPhysicsDebugRender(PhysicsWorld* world) : m_world(world) {}
    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
    void DrawTransform(const b2Transform& xf) override;
    void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override;

  private:
    PhysicsWorld* m_world;
};

// A library colour as an engine colour: each channel times 256, kept within 0 to 255.
uint32_t PhysicsDebug_Colour(const b2Color& colour);
// Engine flag bits to Box2D's: 1 shapes, 2 joints, 4 centres of mass, 8 boxes, 64 pairs.
uint32_t PhysicsDebug_MapFlags(uint32_t flags);
// The shapes and joints of one body, in the current colour.
void Physics_DrawObjectDebug(CPhysicsObject* object, float inverseScale);
