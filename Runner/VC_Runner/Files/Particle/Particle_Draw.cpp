// Particle drawing: the order, the image each particle uses, its quad, and
// the additive blend switch.
#include "Files/Base/GameClock.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/TexturedQuad.h"
#include "Files/Particle/Particle_Init.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"

#include <algorithm>
#include <cmath>

namespace
{
// A shape number from 0 to 13 indexes the names, textures and images alike, so the order of the
// names must stay in step with the built-in image ids and with the shape values that particle
// types hold.
constexpr int32_t kShapeCount = 14;
const char* const kShapeNames[kShapeCount] = {
    "pt_shape_pixel",     "pt_shape_disk",  "pt_shape_square", "pt_shape_line",  "pt_shape_star",
    "pt_shape_circle",    "pt_shape_ring",  "pt_shape_sphere", "pt_shape_flare", "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke",  "pt_shape_snow"};

// Fallback source for a shape: EmitQuad draws with this texture when g_ShapeImages has no entry
// for the same index.
DeviceTexture* g_ShapeTextures[kShapeCount] = {};
const TexturePageEntry* g_ShapeImages[kShapeCount] = {};

bool g_Recording = false;
// Grows with each recorded operation until Particle_ClearDrawRecord empties it.
std::vector<ParticleDrawOp> g_Record;
int64_t g_DrawCount = 0;


// The four blend factors an emitter's drawing finds and sets back.
constexpr int32_t kBlendStates[4] = {6, 7, 34, 35};

// The count goes up even with recording off, and it includes the blend and world markers as well
// as the drawn particles.
void Record(const ParticleDrawOp& op)
{
    ++g_DrawCount;
    if (g_Recording) g_Record.push_back(op);
}

// One shape quad straight into the batch on the shape's texture.
void EmitQuad(int32_t shape, float cx, float cy, float xscale, float yscale, float angle, uint32_t colour,
              float alpha)
{
    // Half extents around the centre: an xscale of 0.5 gives hx = 16, a quad 32 units wide.
    const float hx = 32 * xscale, hy = 32 * yscale;
    float dx[4] = {-hx, hx, hx, -hx}, dy[4] = {-hy, -hy, hy, hy};
    if (std::fabs(angle) >= 0.0001f)
    {
        const float a = angle * 0.017453292f;
        const float c = cosf(a), s = sinf(a);
        for (int k = 0; k < 4; ++k)
        {
            // Both offsets are copied first because dx[k] is overwritten before dy[k] is worked
            // out from the old x.
            const float x = dx[k], y = dy[k];
            // With y growing downwards a positive angle turns the quad anticlockwise: at 90
            // degrees the corner (-32, -32) moves to (-32, 32), from top left to bottom left.
            dx[k] = c * x + s * y;
            dy[k] = -s * x + c * y;
        }
    }
    uint32_t corner[4];
    Draw_QuadColours(colour, alpha, corner);
    const float z = Win32_GetCurrentDepth();
    const TexturedVertex tl{0, 0, corner[0], cx + dx[0], cy + dy[0], z};
    const TexturedVertex br{1, 1, corner[2], cx + dx[2], cy + dy[2], z};
    // Two triangles take six vertices: top left, top right, bottom right, then bottom right,
    // bottom left, top left. The corner colours follow the same clockwise numbering, from 0 at the
    // top left to 3 at the bottom left.
    auto* v = static_cast<TexturedVertex*>(Vertex_AllocVerts(kPrimTriangleList, g_ShapeTextures[shape], 24, 6));
    v[0] = tl;
    v[1] = {1, 0, corner[1], cx + dx[1], cy + dy[1], z};
    v[2] = br;
    v[3] = br;
    v[4] = {0, 1, corner[3], cx + dx[3], cy + dy[3], z};
    v[5] = tl;
    ++g_DrawCount;
    // The count is already raised here, so the operation is pushed directly below; going through
    // Record would count the quad twice.
    if (!g_Recording) return;
    ParticleDrawOp op{ParticleDrawOp::ShapeQuad};
    op.shape = shape;
    op.x = cx;
    op.y = cy;
    op.xscale = xscale;
    op.yscale = yscale;
    op.angle = angle;
    op.colour = colour;
    op.alpha = alpha;
    for (int i = 0; i < 6; ++i) op.vertices[i] = v[i];
    g_Record.push_back(op);
}

// The first animation's frame count of a skeleton sprite takes a temporary
// skeleton to read: kept for the particles after it of the same sprite.
struct SkeletonFrames
{
    // Only the last sprite is remembered, so particles that alternate between two skeleton sprites
    // cause a fresh lookup each time.
    int32_t sprite = -1;
    int32_t frames = 0;

    int32_t Of(int32_t s)
    {
        if (s != sprite)
        {
            sprite = s;
            frames = Sprite_GetAnimationFrameCount(s);
        }
        return frames;
    }
};

void DrawSpriteFrame(const ParticleDrawOp& op)
{
    // Recorded before the lookup, so the operation is logged even when no sprite is found.
    Record(op);
    if (CSprite* sprite = Sprite_Get(op.sprite))
        sprite->Draw(op.frame, op.x, op.y, op.xscale, op.yscale, op.angle, op.colour, op.alpha);
}
} // namespace

// Switching recording on or off leaves the earlier record and the count as they are.
void Particle_SetDrawRecording(bool on)
{
    g_Recording = on;
}
// This is the live list, not a copy: later recorded draws and a clear change what the caller sees.
const std::vector<ParticleDrawOp>& Particle_GetDrawRecord()
{
    return g_Record;
}
void Particle_ClearDrawRecord()
{
    g_Record.clear();
    g_DrawCount = 0;
}
int64_t Particle_GetDrawCount()
{
    return g_DrawCount;
}

void Particle_CreateShapeTextures()
{
    // Image ids start at 1 while shapes start at 0, so shape 0 takes id 1 and shape 13 takes id
    // 14.
    for (int32_t i = 0; i < kShapeCount; ++i)
        g_ShapeTextures[i] = EmbeddedImage_CreateTexture(i + 1);
}

void Particle_FreeShapeTextures()
{
    // The built-in images' device textures are never freed by their owner; forgetting them is enough.
    std::fill(std::begin(g_ShapeTextures), std::end(g_ShapeTextures), nullptr);
}

void Particle_FindShapeImages()
{
    for (int32_t i = 0; i < kShapeCount; ++i)
    {
        // A name that isn't found leaves a null entry, which sends that shape through EmitQuad.
        const EmbeddedImage* image = EmbeddedImage_Find(kShapeNames[i], true);
        g_ShapeImages[i] = image ? image->entry : nullptr;
    }
}

void Particle_ForgetShapeImages()
{
    std::fill(std::begin(g_ShapeImages), std::end(g_ShapeImages), nullptr);
}

// Draws one emitter's particles from first up to, but not including, end. The loop tests for
// inequality, so step must land exactly on end: 0 to count by 1, or count - 1 down to -1 by -1.
// With a count of 0 both forms draw nothing.
void Particle_DrawSystem(int32_t system, int32_t emitter, int32_t first, int32_t end, int32_t step,
                         uint32_t colour, float alpha)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    ParticleEmitter* e = ParticleEmitter_GetSlot(system, emitter);
    if (!s || !e) return;
    const float ox = s->globalSpace ? 0.0f : s->x, oy = s->globalSpace ? 0.0f : s->y;
    uint32_t saved[4];
    // Read before any blend change, so the states can go back to what the caller had set.
    for (int32_t k = 0; k < 4; ++k) saved[k] = g_RenderStateManager.GetRenderState(kBlendStates[k]);
    const auto restoreBlend = [&saved] {
        Record({ParticleDrawOp::BlendRestore});
        for (int32_t k = 0; k < 4; ++k) g_RenderStateManager.SetRenderState(kBlendStates[k], saved[k]);
    };
    bool additive = false;
    SkeletonFrames skeletonFrames;
    for (int32_t i = first; i != end; i += step)
    {
        Particle* p = e->particles[i];
        // Ends the whole walk, unlike an unknown type, which skips one particle. It also keeps the
        // division by lifetime below from meeting zero.
        if (p->lifetime <= 0) break;
        const ParticleType* t = ParticleType_Get(p->type);
        if (!t) continue;
        const CSprite* image = Sprite_Get(t->sprite);
        const bool sprite = image != nullptr;
        if (sprite)
        {
            const int32_t frames = image->m_numFrames;
            if (frames <= 0) break;
            if (t->animate)
            {
                // A skeleton sprite's frames are those of its first animation,
                // and its frame moves on in time rather than once per draw.
                const bool skeleton = image->m_spriteType == SPRITE_SKELETON;
                // Stretching works the frame out afresh from the age: age 15 of 60 with 8 frames
                // and a start of 0 gives 2. The other branches add to p->image, so each extra draw
                // of the system moves the animation on.
                if (t->stretch)
                {
                    const float n = skeleton ? float(skeletonFrames.Of(t->sprite)) : float(frames);
                    p->image = float(p->age) * n / float(p->lifetime) + float(p->imageStart);
                }
                else if (!skeleton)
                    p->image += 1;
                else if (const double fps = g_GameClock.GetFPS(); fps > 0)
                    p->image += float(1.0 / fps);
            }
        }
        else if (t->shape < 0 || t->shape >= kShapeCount)
            break;

        // Wiggle and relative direction go into local values only; writing them back to the
        // particle would make them build up from draw to draw.
        float angle = p->angle;
        if (t->ang_relative) angle += p->direction;
        if (t->ang_wiggle != 0) angle += Particle_Wiggle(p, 2, 16) * t->ang_wiggle;
        float xs = p->xsize, ys = p->ysize;
        if (t->size_xwiggle != 0 || t->size_ywiggle != 0)
        {
            const float w = Particle_Wiggle(p, 1, 16);
            xs += w * t->size_xwiggle;
            ys += w * t->size_ywiggle;
        }
        // The blend changes only where additive and normal particles meet, so a run of additive
        // ones costs a single switch.
        if (t->additive && !additive)
        {
            Record({ParticleDrawOp::BlendAdditive});
            Graphics_SetBlendMode(1);
            additive = true;
        }
        else if (!t->additive && additive)
        {
            restoreBlend();
            additive = false;
        }
        // Particle, caller and system colours are multiplied together, as are the alphas: 0.5, 0.5
        // and 1 give 0.25.
        const uint32_t c = Particle_ColourMultiply(s->colour, Particle_ColourMultiply(p->colour, colour));
        const float a = s->alpha * p->alpha * alpha;
        const float xscale = xs * t->xscale, yscale = ys * t->yscale;
        const float x = ox + p->x, y = oy + p->y;
        // Indexing by shape is within range here, since a particle without a sprite has passed the
        // shape check above.
        if (sprite || g_ShapeImages[t->shape])
        {
            ParticleDrawOp op{sprite ? ParticleDrawOp::SpriteFrame : ParticleDrawOp::ShapeImage};
            if (sprite)
            {
                op.sprite = t->sprite;
                op.frame = p->image;
            }
            else
                op.shape = t->shape;
            op.x = x;
            op.y = y;
            op.xscale = xscale;
            op.yscale = yscale;
            op.angle = angle;
            op.colour = c;
            op.alpha = a;
            if (sprite)
                DrawSpriteFrame(op);
            else
            {
                Record(op);
                // The origin of 32, 32 matches the half size in EmitQuad, so both paths centre the
                // shape on its position. This call gets radians, while the recorded operation
                // keeps degrees.
                Texture_DrawEntryExt(const_cast<TexturePageEntry*>(g_ShapeImages[t->shape]), 32, 32, x, y, xscale,
                                     yscale, angle * 0.017453292f, c, a);
            }
        }
        else
            EmitQuad(t->shape, std::trunc(x), std::trunc(y), xscale, yscale, angle, c, a);
    }
    // The loop can end, or break off, during an additive run, and the blend must not leak into the
    // next emitter.
    if (additive) restoreBlend();
}

void ParticleSystem_Draw(int32_t system, uint32_t colour, float alpha)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    // Global-space particles were spawned in room coordinates: no system transform.
    float world[16];
    if (s->globalSpace)
    {
        // The caller's world matrix is kept in a local for the whole draw and put back after the
        // last emitter.
        Record({ParticleDrawOp::SaveWorld});
        Matrix_Get(MATRIX_WORLD, world);
        float identity[16];
        Matrix_Identity(identity);
        Matrix_Set(MATRIX_WORLD, identity);
        Graphics_SetViewDirty();
    }
    // Emitters go in index order whatever oldtonew says; the flag only reverses the particles
    // within each one.
    for (int32_t i = 0; i < s->emitterCount; ++i)
    {
        const ParticleEmitter& e = s->emitters[i];
        if (!e.enabled) continue;
        if (s->oldtonew)
            Particle_DrawSystem(system, i, 0, e.count, 1, colour, alpha);
        else
            Particle_DrawSystem(system, i, e.count - 1, -1, -1, colour, alpha);
    }
    if (s->globalSpace)
    {
        Record({ParticleDrawOp::RestoreWorld});
        Matrix_Set(MATRIX_WORLD, world);
        Graphics_SetViewDirty();
    }
}
