/*
 * Poses 2D skeletons and turns the result into textured triangles, outline lines, bounding boxes
 * and yes-or-no hit answers. The drawing calls pick an instance's own skeleton, a temporary one or
 * a copy, run Skeleton_Update on it, and hand the unrotated pose to Skeleton_Render, which applies
 * the rotation while filling the vertex batch. The collision tests pose their skeleton in place
 * first and then read the bounds stored on it, so a test leaves its pose behind. Code that may run
 * scripts during an update raises a busy count, and a free requested meanwhile is carried out when
 * the count returns to zero. World vertices for rendering share one file-level buffer, and the
 * tint uniform is cached between draws.
 */
#include "Files/Base/GameClock.h"
#include "Files/Font/Font_Device.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Object/Instance.h"
#include "Files/Shader/Shader.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Support_Data_Structures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

// Drawing posed skeletons into the vertex batch, their bounds in room
// coordinates, and the collision and hit tests of skeleton sprites. The
// runtime poses a skeleton unrotated; the engine turns every vertex, polygon
// and bone position about the skeleton's position by minus the angle.

bool g_SkeletonBlendModes = false;

namespace
{
constexpr double kPi = 3.141592653589793;

// The field order is the batch's memory layout, and 24 is passed as the stride to
// Vertex_AllocVerts. The bounds lines also fill it by position, so reordering fields would break
// both.
struct Vertex24
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(Vertex24) == 24);

// The shared world-vertex buffer: grows in powers of two, never shrinks.
std::unique_ptr<float[]> g_worldVerts;
int32_t g_worldCapacity = 0; // in pairs
const uint16_t kQuad[6] = {0, 1, 2, 2, 3, 0};

// The tint-black uniform of the shader it was last looked up for.
struct TintCache
{
    const ShaderRecord* shader = nullptr;
    int32_t handle = -1;
    float values[4] = {0, 0, 0, 0};
} g_tint;

// Returns room for at least the given number of x,y pairs, such as 8 pairs (16 floats) when 5 are
// asked for and the buffer is still smaller. Growing discards the old contents and invalidates
// pointers from earlier calls, so a slot's vertices must be consumed before the next slot asks.
float* EnsureVertexBuffer(int32_t pairs)
{
    if (pairs > g_worldCapacity)
    {
        int32_t cap = 4;
        while (cap < pairs)
            cap *= 2;
        g_worldVerts.reset(new float[size_t(cap) * 2]);
        g_worldCapacity = cap;
    }
    return g_worldVerts.get();
}

uint32_t Channel(float v)
{
    return uint32_t(int32_t(v * 255.0f)) & 255u;
}

// Direct3D 11 blend factors per slot blend mode: premultiplied, straight.
const uint32_t kBlend[5][2][2] = {
    {{2, 6}, {5, 6}}, // normal
    {{2, 2}, {5, 2}}, // additive
    {{9, 6}, {9, 6}}, // multiply
    {{2, 4}, {2, 4}}, // screen
    {{5, 6}, {5, 6}}, // any other
};
// The states that Skeleton_Render overwrites for each slot, and therefore the ones it must save
// and restore. Keep this list in step with the SetRenderState calls in the slot loop.
constexpr int32_t kBlendStates[4] = {6, 7, 34, 35};

// A skeleton for a drawing call that has no instance to use.
struct TempSkeleton
{
    CInstanceSkeleton* s;
    explicit TempSkeleton(CSkeletonAsset* asset) : s(Skeleton_CreateInstance(asset)) {}
    ~TempSkeleton() { Skeleton_Release(s); }
};

// Avoids setting an animation that is already current. A null name is passed on without a
// comparison and counts as a change. The flag is only raised here, so the caller must start it at
// false.
void SetAnimationIfDifferent(CInstanceSkeleton* s, const char* animation, bool* changed)
{
    if (!animation)
    {
        Skeleton_SetAnimation(s, nullptr, true, nullptr);
        *changed = true;
        return;
    }
    if (std::strcmp(animation, Skeleton_GetAnimationName(s, 0)) != 0)
    {
        Skeleton_SetAnimation(s, animation, true, nullptr);
        *changed = true;
    }
}

// As with animations, null is passed on without a comparison, while a name equal to the current
// skin does nothing.
void SetSkinIfDifferent(CInstanceSkeleton* s, const char* skin)
{
    if (!skin)
        Skeleton_SetSkinByName(s, nullptr);
    else if (std::strcmp(skin, Skeleton_GetSkinName(s)) != 0)
        Skeleton_SetSkinByName(s, skin);
}
} // namespace

// ---------------------------------------------------------------------------
// Rendering

void Skeleton_GetBlendFactors(int32_t mode, bool premultiplied, uint32_t out[2])
{
    // Modes outside 0 to 3, negative ones included, use the last row. The inner index is 0 for
    // premultiplied textures, so mode 1 with a straight-alpha texture yields 5 and 2.
    const uint32_t* f = kBlend[mode >= 0 && mode < 4 ? mode : 4][premultiplied ? 0 : 1];
    out[0] = f[0];
    out[1] = f[1];
}

// Walks the slots in draw order, working out colour, tint, geometry and clipping for one slot
// before moving on. The skeleton must already be posed, and x and y must be the position it was
// posed at, because they are the pivot of the rotation.
void Skeleton_Render(CSkeletonAsset* asset, skel::Skeleton* skeleton, uint32_t colour, float alpha,
                     float angle, float x, float y)
{
    if (!asset || !skeleton) return;
    uint32_t kept[4] = {};
    if (g_SkeletonBlendModes)
        for (int32_t i = 0; i < 4; ++i)
            kept[i] = g_RenderStateManager.GetRenderState(kBlendStates[i]);
    // The tint has red in its low byte, then green, then blue. 0x0000FF therefore gives tr = 1 and
    // tg = tb = 0.
    const float tr = float(colour & 255) / 255.0f, tg = float((colour >> 8) & 255) / 255.0f,
                tb = float((colour >> 16) & 255) / 255.0f;
    const skel::Color defaultDark{0, 0, 0, 0};
    const ShaderRecord* shader = Shader_GetCurrent();
    bool shaderChanged = false;
    // The uniform is looked up by name only when the shader differs from the previous draw's. The
    // local flag then forces an upload even if the cached values happen to match, since they were
    // sent to another shader.
    if (shader != g_tint.shader)
    {
        g_tint.shader = shader;
        shaderChanged = true;
        g_tint.handle = shader ? Shader_GetUniform(shader, "ov_SpineTintBlackColour") : -1;
    }
    // The angle is negated because y points down. At 90 degrees c is 0 and s is -1, so a vertex 10
    // to the right of the pivot lands 10 above it.
    const double theta = -double(angle) * kPi / 180.0;
    const float c = float(std::cos(theta)), s = float(std::sin(theta));
    const bool pma = SkeletonAsset_IsPremultiplied(asset);
    const float depth = FontDevice_DrawDepth();
    // This stays null until some slot of this asset has needed clipping. The pointer is refreshed
    // below when the clipper is created in mid-loop.
    skel::SkeletonClipping* clipper = asset->m_pClipper.get();
    for (skel::Slot* slot : skeleton->drawOrder)
    {
        skel::Attachment* att = slot->attachment;
        if (!att || !slot->bone->active)
        {
            // A slot that draws nothing can still be the one at which a clip ends. Skipping this
            // call would let the clip run on into later slots.
            if (clipper) clipper->ClipEnd(*slot);
            continue;
        }
        if (g_SkeletonBlendModes)
        {
            uint32_t f[2];
            // The factors depend on the slot's own blend mode, so they are set again for each
            // drawn slot. The first goes to states 6 and 34, the second to 7 and 35.
            Skeleton_GetBlendFactors(int32_t(slot->data->blendMode), pma, f);
            g_RenderStateManager.SetRenderState(6, f[0]);
            g_RenderStateManager.SetRenderState(7, f[1]);
            g_RenderStateManager.SetRenderState(34, f[0]);
            g_RenderStateManager.SetRenderState(35, f[1]);
        }
        skel::Color ac;
        // Regions and meshes supply a colour of their own. Other attachment types keep the
        // default, which reaches no vertex because they produce no triangles.
        if (att->type == skel::AttachmentType::Region) ac = static_cast<skel::RegionAttachment*>(att)->color;
        if (att->type == skel::AttachmentType::Mesh) ac = static_cast<skel::MeshAttachment*>(att)->color;
        const skel::Color& sc = skeleton->color;
        const skel::Color& lc = slot->color;
        // Skeleton, slot, attachment and caller colours multiply together, channel by channel. The
        // packing is alpha in the top byte, then blue, green and red.
        const uint32_t packed = Channel(sc.a * lc.a * ac.a * alpha) << 24 |
                                Channel(sc.b * lc.b * ac.b * tb) << 16 |
                                Channel(sc.g * lc.g * ac.g * tg) << 8 | Channel(sc.r * lc.r * ac.r * tr);
        if (g_tint.shader && g_tint.handle != -1)
        {
            // Slots without a dark colour send zeros for it, so that a previous slot's dark colour
            // does not carry over.
            const skel::Color& dark = slot->hasDark ? slot->dark : defaultDark;
            const float v[4] = {tr * dark.r, tg * dark.g, tb * dark.b, alpha};
            if (shaderChanged || std::memcmp(v, g_tint.values, sizeof v) != 0)
            {
                // Vertices already queued belong to the old tint, so they must be drawn before the
                // uniform changes. Comparing with the cached values first keeps slots with equal
                // tints in one batch.
                Vertex_FlushBatch();
                std::memcpy(g_tint.values, v, sizeof v);
                const double d[4] = {v[0], v[1], v[2], v[3]};
                Shader_SetUniformF(g_tint.handle, 4, d);
                shaderChanged = false;
            }
        }
        const float* verts = nullptr;
        const float* uvs = nullptr;
        const uint16_t* indices = nullptr;
        int32_t indexCount = 0, vertexPairs = 0;
        const skel::AtlasRegion* region = nullptr;
        switch (att->type)
        {
        case skel::AttachmentType::Region:
        {
            auto* r = static_cast<skel::RegionAttachment*>(att);
            float* buf = EnsureVertexBuffer(4);
            // Writes four x,y corners from offset 0 with a stride of 2. kQuad then splits them
            // into two triangles sharing the edge from corner 0 to corner 2.
            r->ComputeWorldVertices(*slot->bone, buf, 0, 2);
            verts = buf;
            uvs = r->uvs;
            indices = kQuad;
            indexCount = 6;
            vertexPairs = 4;
            region = r->region;
            break;
        }
        case skel::AttachmentType::Mesh:
        {
            auto* m = static_cast<skel::MeshAttachment*>(att);
            // worldVerticesLength counts floats, while the buffer is sized in pairs, hence the
            // halving.
            float* buf = EnsureVertexBuffer(m->worldVerticesLength / 2);
            m->ComputeWorldVertices(*slot, 0, m->worldVerticesLength, buf, 0, 2);
            verts = buf;
            uvs = m->uvs.data();
            indices = m->triangles.data();
            indexCount = int32_t(m->triangles.size());
            vertexPairs = m->worldVerticesLength / 2;
            region = m->region;
            break;
        }
        case skel::AttachmentType::Clipping:
            // Created on first need and owned by the asset, so later draws of the same asset reuse
            // it.
            if (!asset->m_pClipper) asset->m_pClipper = std::make_unique<skel::SkeletonClipping>();
            clipper = asset->m_pClipper.get();
            clipper->ClipStart(*slot, static_cast<skel::ClippingAttachment*>(att));
            // Goes straight to the next slot, past the ClipEnd at the bottom of the loop, so the
            // clip just started stays open for the slots that follow.
            continue;
        default:
            break;
        }
        if (clipper && clipper->IsClipping() && indexCount > 0)
        {
            // From here on the pointers refer to the clipper's own arrays, which stay usable until
            // it clips again. If nothing is left inside the clip, the counts are zero and the
            // check below skips the slot.
            clipper->ClipTriangles(verts, indices, indexCount, uvs, 2);
            verts = clipper->clippedVertices.data();
            uvs = clipper->clippedUVs.data();
            indices = clipper->clippedTriangles.data();
            indexCount = int32_t(clipper->clippedTriangles.size());
            vertexPairs = int32_t(clipper->clippedVertices.size() / 2);
        }
        // A missing region gives -1, which leaves the page null and skips the drawing but not the
        // ClipEnd for this slot.
        const int32_t texture = region ? Skeleton_PageTexture(region->page) : -1;
        TexturePage* page = texture >= 0 ? Texture_Get(texture, false, false, true, false) : nullptr;
        if (vertexPairs > 0 && indexCount > 0 && page && page->texture)
        {
            // Reservations stay below the batch's limit: long meshes go in
            // runs of whole triangles.
            const int32_t maxRun = (std::min(kMaxBatchVerts, Vertex_GetMaxBatchVerts()) / 3) * 3;
            // With a limit of 1000, maxRun is 999, so 2400 indices go out as 999, 999 and 402.
            // Rounding down to a multiple of three keeps a triangle from being split between two
            // reservations.
            for (int32_t start = 0; start < indexCount; start += maxRun)
            {
                const int32_t n = std::min(maxRun, indexCount - start);
                auto* out =
                    static_cast<Vertex24*>(Vertex_AllocVerts(kPrimTriangleList, page->texture, 24, n));
                // Leaves only the run loop: the rest of this mesh is dropped, but clipping still
                // ends properly and later slots are still tried.
                if (!out) break;
                for (int32_t k = 0; k < n; ++k)
                {
                    // Indices are expanded here, so a vertex shared by several triangles is
                    // written once per use.
                    const int32_t i = indices[start + k];
                    // The pivot is subtracted before the turn and added back after it. Without
                    // that, the skeleton would swing around the room's origin.
                    const float vx = verts[i * 2] - x, vy = verts[i * 2 + 1] - y;
                    out[k].x = vx * c - vy * s + x;
                    out[k].y = vx * s + vy * c + y;
                    out[k].z = depth;
                    out[k].colour = packed;
                    out[k].u = uvs[i * 2];
                    out[k].v = uvs[i * 2 + 1];
                }
            }
        }
        if (clipper) clipper->ClipEnd(*slot);
    }
    // Closes a clip whose end slot was not met in the draw order. The clipper outlives this call,
    // so an open clip would otherwise cut into the asset's next draw.
    if (clipper) clipper->ClipEnd();
    if (g_SkeletonBlendModes)
        for (int32_t i = 0; i < 4; ++i)
            g_RenderStateManager.SetRenderState(kBlendStates[i], kept[i]);
}

void Skeleton_DrawBoundsLine(float x1, float y1, float x2, float y2)
{
    // Lines go straight into the batch on the white texture, in the drawing
    // colour and at the drawing depth.
    auto* v = static_cast<Vertex24*>(Vertex_AllocVerts(kPrimLineList, Graphics_GetWhiteTexture(), 24, 2));
    // When the batch gives no memory the line is simply left out.
    if (!v) return;
    const uint32_t colour = FontDevice_DrawColour();
    const float depth = FontDevice_DrawDepth();
    v[0] = {0, 0, colour, x1, y1, depth};
    v[1] = {0, 0, colour, x2, y2, depth};
}

// Draws the enclosing rectangle and then the outline of each polygon. The coordinates are used as
// stored, with no rotation applied here.
void Skeleton_DrawBounds(const skel::SkeletonBounds& b)
{
    Skeleton_DrawBoundsLine(b.minX, b.minY, b.minX, b.maxY);
    Skeleton_DrawBoundsLine(b.minX, b.maxY, b.maxX, b.maxY);
    Skeleton_DrawBoundsLine(b.maxX, b.maxY, b.maxX, b.minY);
    Skeleton_DrawBoundsLine(b.maxX, b.minY, b.minX, b.minY);
    for (const auto& p : b.polygons)
    {
        const size_t n = p.size() / 2;
        for (size_t i = 0; i < n; ++i)
        {
            // Wraps to the first point to close the outline: with four points, point 3 is joined
            // to point 0.
            const size_t j = (i + 1) % n;
            Skeleton_DrawBoundsLine(p[i * 2], p[i * 2 + 1], p[j * 2], p[j * 2 + 1]);
        }
    }
}

// Draws with the skeleton of the instance being drawn, keeping its animation and skin. Without
// such an instance or skeleton it falls back to Skeleton_Draw, which uses a temporary one.
void Skeleton_DrawCurrentInstance(CSkeletonAsset* asset, float frame, float x, float y, float xscale,
                                  float yscale, float angle, uint32_t colour, float alpha)
{
    CInstance* inst = g_CurrentDrawInstance;
    CInstanceSkeleton* s = inst ? inst->GetSkeletonInstance() : nullptr;
    if (!s)
    {
        Skeleton_Draw(asset, nullptr, nullptr, frame, x, y, xscale, yscale, angle, colour, alpha, nullptr);
        return;
    }
    skel::SetYDown(true);
    if (!s->m_pSkeleton) return;
    // Passing the instance to the update can run its scripts. The raised count keeps the object
    // alive until this function has finished with it.
    ++s->m_busy;
    Skeleton_Update(s, frame, x, y, xscale, yscale, angle, inst, nullptr);
    // A script run by the update may have asked to free this skeleton.
    if (!s->m_freePending && s->m_pSkeleton)
    {
        // The pivot is read back from the skeleton after the update, so it matches the position
        // that the vertices were computed from.
        Skeleton_Render(asset, s->m_pSkeleton.get(), colour, alpha, angle, s->m_pSkeleton->x,
                        s->m_pSkeleton->y);
        if (s->m_drawCollision) Skeleton_DrawBounds(s->m_bounds);
    }
    // Only the outermost user deletes. A nested draw takes the count from 2 to 1 and leaves the
    // deletion to the outer one.
    if (--s->m_busy == 0 && s->m_freePending) delete s;
}

// Animation and skin names are applied to the instance's own skeleton when it has one, so they
// remain set after the draw. Otherwise a temporary skeleton is made from the asset, which must
// then be valid.
void Skeleton_Draw(CSkeletonAsset* asset, const char* animation, const char* skin, float frame, float x,
                   float y, float xscale, float yscale, float angle, uint32_t colour, float alpha,
                   CInstance* instance)
{
    skel::SetYDown(true);
    CInstanceSkeleton* own = instance ? instance->GetSkeletonInstance() : nullptr;
    std::unique_ptr<TempSkeleton> temp;
    CInstanceSkeleton* s = own;
    if (!s)
    {
        if (!SkeletonAsset_IsValid(asset)) return;
        temp = std::make_unique<TempSkeleton>(asset);
        s = temp->s;
    }
    ++s->m_busy;
    bool changed = false;
    SetAnimationIfDifferent(s, animation, &changed);
    SetSkinIfDifferent(s, skin);
    // A change of animation marks the skeleton dirty before the update, while a change of skin
    // alone does not.
    if (changed) s->m_dirty = 1;
    {
        // The braces limit the SkeletonDrawing object to the update, so it is gone before
        // rendering begins.
        SkeletonDrawing drawing;
        Skeleton_Update(s, frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    }
    if (s->m_pSkeleton)
        Skeleton_Render(asset, s->m_pSkeleton.get(), colour, alpha, angle, s->m_pSkeleton->x,
                        s->m_pSkeleton->y);
    // The comparison with own leaves out the temporary skeleton, which TempSkeleton releases by
    // itself. Deleting it here would free it twice.
    if (--s->m_busy == 0 && s->m_freePending && s == own) delete s;
}

// Draws at a time in seconds by converting it to a frame number, using a temporary skeleton so
// that no instance is changed.
void Skeleton_DrawTime(CSkeletonAsset* asset, const char* animation, const char* skin, float time, float x,
                       float y, float xscale, float yscale, float angle, uint32_t colour, float alpha)
{
    if (!SkeletonAsset_IsValid(asset)) return;
    skel::SetYDown(true);
    TempSkeleton temp(asset);
    CInstanceSkeleton* s = temp.s;
    Skeleton_SetAnimation(s, animation, true, nullptr);
    SetSkinIfDifferent(s, skin);
    float frame = 0;
    // Without a current animation, or with one of zero length, the frame stays 0 and the division
    // below is avoided.
    if (s->m_pCurrentAnimation && s->m_pCurrentAnimation->duration > 0)
    {
        const double d = s->m_pCurrentAnimation->duration;
        const double n = d * g_GameClock.GetFPS();
        // Rounds to the nearest frame. For a 2 second animation at 60 frames per second n is 120,
        // so a time of 0.5 gives floor(30.5), which is frame 30. Times beyond the duration are not
        // wrapped here: 3 seconds gives 180.
        frame = float(std::floor(double(time) / d * n + 0.5));
    }
    {
        SkeletonDrawing drawing;
        Skeleton_Update(s, frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    }
    if (s->m_pSkeleton)
        Skeleton_Render(asset, s->m_pSkeleton.get(), colour, alpha, angle, s->m_pSkeleton->x,
                        s->m_pSkeleton->y);
}

// Poses a copy, so the source keeps its own animation, skin and position. The copy is released at
// the end whether or not it got a skeleton.
void Skeleton_DrawCopy(CSkeletonAsset* asset, CInstanceSkeleton* source, const char* animation,
                       const char* skin, float frame, float x, float y, float xscale, float yscale,
                       float angle, uint32_t colour, float alpha)
{
    if (!source) return;
    skel::SetYDown(true);
    auto* copy = new CInstanceSkeleton;
    Skeleton_CopyInstance(copy, source);
    if (copy->m_pSkeleton)
    {
        if (animation) Skeleton_SetAnimation(copy, animation, true, nullptr);
        if (copy->m_pHeldSkin)
        {
            // The skeleton's pointer is cleared before the held skin is released, so the skeleton
            // does not keep pointing at a skin that may be gone.
            copy->m_pSkeleton->skin = nullptr;
            copy->m_pHeldSkin->Release();
            copy->m_pHeldSkin = nullptr;
        }
        const char* want =
            skin ? skin : (copy->m_pData->defaultSkin ? copy->m_pData->defaultSkin->name.c_str() : nullptr);
        // The requested skin comes first, then the data's default skin. If neither exists the copy
        // stays without a skin.
        if (want && std::strcmp(want, Skeleton_GetSkinName(copy)) != 0)
        {
            copy->m_pSkeleton->SetSkin(std::string(want));
            // Changing the skin alone does not refresh what the slots hold. Resetting them picks
            // up attachments from the new skin.
            copy->m_pSkeleton->SetSlotsToSetupPose();
        }
        // The events of the update may free the source's skeleton: it waits.
        ++source->m_busy;
        {
            SkeletonDrawing drawing;
            Skeleton_Update(copy, frame, x, y, xscale, yscale, angle, nullptr, nullptr);
        }
        // Runs after the update so that the source's current attachments replace whatever the
        // animation chose. Slots are matched by name, and an empty source slot passes null to
        // empty the copy's slot too.
        for (const skel::Slot& from : source->m_pSkeleton->slots)
        {
            const char* name = from.attachment ? from.attachment->name.c_str() : nullptr;
            Skeleton_SetAttachment(copy, from.data->name.c_str(), name, true);
        }
        // The source may be gone after this line, so the rendering below reads the copy alone.
        if (--source->m_busy == 0 && source->m_freePending) delete source;
        Skeleton_Render(asset, copy->m_pSkeleton.get(), colour, alpha, angle, copy->m_pSkeleton->x,
                        copy->m_pSkeleton->y);
    }
    Skeleton_Release(copy);
}

// Draws the bounds without the skeleton's images. The sprite is handed to the update together with
// the pose.
void Skeleton_DrawCollision(CSkeletonAsset* asset, const char* animation, float frame, float x, float y,
                            float xscale, float yscale, float angle, uint32_t colour, const CSprite* sprite)
{
    (void)colour; // lines take the drawing colour
    if (!SkeletonAsset_IsValid(asset)) return;
    skel::SetYDown(true);
    TempSkeleton temp(asset);
    Skeleton_SetAnimation(temp.s, animation, true, nullptr);
    {
        SkeletonDrawing drawing;
        Skeleton_Update(temp.s, frame, x, y, xscale, yscale, angle, nullptr, sprite);
    }
    Skeleton_DrawBounds(temp.s->m_bounds);
}

// ---------------------------------------------------------------------------
// Bounds

void Skeleton_UpdateBounds(CInstanceSkeleton* s)
{
    if (!s || !s->m_pSkeleton) return;
    // Boxes asked for before anything was drawn are posed y down as well.
    skel::SetYDown(true);
    skel::Skeleton& sk = *s->m_pSkeleton;
    sk.UpdateWorldTransform();
    s->m_bounds.Update(sk, true);
    // There are no points to turn, and the min and max fields are not rebuilt. Callers therefore
    // test for empty polygons before using the box.
    if (s->m_bounds.polygons.empty()) return;
    const double theta = -double(s->m_angle) * kPi / 180.0;
    const float c = float(std::cos(theta)), sn = float(std::sin(theta));
    bool first = true;
    for (auto& p : s->m_bounds.polygons)
        for (size_t i = 0; i + 1 < p.size(); i += 2)
        {
            const float dx = p[i] - sk.x, dy = p[i + 1] - sk.y;
            p[i] = dx * c - dy * sn + sk.x;
            p[i + 1] = dx * sn + dy * c + sk.y;
            // The box from Update encloses the unrotated polygons, so it is rebuilt from the
            // turned points, starting at the first one. A 10 by 2 box turned by 90 degrees must
            // become 2 by 10.
            if (first)
            {
                s->m_bounds.minX = s->m_bounds.maxX = p[i];
                s->m_bounds.minY = s->m_bounds.maxY = p[i + 1];
                first = false;
            }
            s->m_bounds.minX = std::min(s->m_bounds.minX, p[i]);
            s->m_bounds.maxX = std::max(s->m_bounds.maxX, p[i]);
            s->m_bounds.minY = std::min(s->m_bounds.minY, p[i + 1]);
            s->m_bounds.maxY = std::max(s->m_bounds.maxY, p[i + 1]);
        }
}

// Refreshes the bounds before reading them. On false the four outputs are left untouched.
bool Skeleton_GetMinMax(CInstanceSkeleton* s, float* minX, float* minY, float* maxX, float* maxY)
{
    Skeleton_UpdateBounds(s);
    if (!s || s->m_bounds.polygons.empty()) return false;
    *minX = s->m_bounds.minX, *minY = s->m_bounds.minY, *maxX = s->m_bounds.maxX, *maxY = s->m_bounds.maxY;
    return true;
}

int32_t Skeleton_GetNumBounds(CInstanceSkeleton* s)
{
    Skeleton_UpdateBounds(s);
    return s ? int32_t(s->m_bounds.polygons.size()) : 0;
}

// n counts from 0 and refers to the polygons of the current pose. The boxes and polygons arrays
// run in parallel, so one index gives both the name and the points.
bool Skeleton_GetBoundingBox(CInstanceSkeleton* s, int32_t n, std::string* name, int32_t* count,
                             std::vector<float>* points)
{
    Skeleton_UpdateBounds(s);
    if (!s || n < 0 || n >= int32_t(s->m_bounds.polygons.size())) return false;
    *name = s->m_bounds.boxes[size_t(n)]->name;
    *points = s->m_bounds.polygons[size_t(n)];
    *count = int32_t(points->size() / 2);
    return true;
}

// Unlike the getters above, this moves the skeleton to the given pose and leaves it there. The
// sprite of the instance being drawn, if there is one, goes along to the update.
bool Skeleton_GetInstanceBounds(CInstanceSkeleton* s, float rect[4], float frame, float x, float y,
                                float xscale, float yscale, float angle)
{
    const CSprite* sprite = g_CurrentDrawInstance ? Sprite_Get(g_CurrentDrawInstance->m_spriteIndex) : nullptr;
    Skeleton_Update(s, frame, x, y, xscale, yscale, angle, nullptr, sprite);
    if (!s || s->m_bounds.polygons.empty()) return false;
    rect[0] = s->m_bounds.minX, rect[1] = s->m_bounds.minY, rect[2] = s->m_bounds.maxX,
    rect[3] = s->m_bounds.maxY;
    return true;
}

// ---------------------------------------------------------------------------
// Collisions

namespace
{
// Applies the pose to the skeleton itself, which refreshes the bounds that the tests below read.
// The skeleton is checked again afterwards because the update may have removed it.
bool Pose(CInstanceSkeleton* s, const SkeletonPose& p)
{
    if (!s || !s->m_pSkeleton) return false;
    skel::SetYDown(true);
    Skeleton_Update(s, p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, nullptr, nullptr);
    return s->m_pSkeleton != nullptr;
}
} // namespace

bool Skeleton_CollisionPoint(CInstanceSkeleton* s, const SkeletonPose& pose, float px, float py)
{
    return Pose(s, pose) && s->m_bounds.ContainsPoint(px, py) != nullptr;
}

bool Skeleton_CollisionLine(CInstanceSkeleton* s, const SkeletonPose& pose, float x1, float y1, float x2,
                            float y2)
{
    return Pose(s, pose) && s->m_bounds.IntersectsSegment(x1, y1, x2, y2) != nullptr;
}

bool Skeleton_CollisionRectangle(CInstanceSkeleton* s, const SkeletonPose& pose, float x1, float y1, float x2,
                                 float y2)
{
    if (!Pose(s, pose)) return false;
    // The diagonal is tested along with the four sides. A small polygon at the centre touches no
    // side but still meets the diagonal.
    const float lines[5][4] = {
        {x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
    for (const auto& l : lines)
        if (s->m_bounds.IntersectsSegment(l[0], l[1], l[2], l[3])) return true;
    return false;
}

// Tests the edges of b's polygons against a's bounds. a and b must be different objects, since
// posing b would otherwise overwrite the pose just given to a.
bool Skeleton_CollisionSkeletons(CInstanceSkeleton* a, const SkeletonPose& poseA, CInstanceSkeleton* b,
                                 const SkeletonPose& poseB)
{
    if (!Pose(a, poseA) || !Pose(b, poseB)) return false;
    for (const auto& p : b->m_bounds.polygons)
    {
        const size_t n = p.size() / 2;
        for (size_t i = 0; i < n; ++i)
        {
            const size_t j = (i + 1) % n;
            if (a->m_bounds.IntersectsSegment(p[i * 2], p[i * 2 + 1], p[j * 2], p[j * 2 + 1])) return true;
        }
    }
    return false;
}

// Scans whole-number points where the ellipse's box and the skeleton's bounds overlap. A hit must
// lie inside the ellipse, inside the bounds rectangle mapped back through the pose, and inside a
// polygon.
bool Skeleton_CollisionEllipse(CInstanceSkeleton* s, const SkeletonPose& pose, float x1, float y1, float x2,
                               float y2)
{
    if (!Pose(s, pose)) return false;
    const skel::SkeletonBounds& b = s->m_bounds;
    if (b.polygons.empty()) return false;
    const float cx = (x1 + x2) * 0.5f, cy = (y1 + y2) * 0.5f;
    const float rx = std::fabs(x2 - x1) * 0.5f, ry = std::fabs(y2 - y1) * 0.5f;
    // A flat ellipse hits nothing, and returning here avoids dividing by a zero radius below.
    if (rx <= 0 || ry <= 0) return false;
    const float sx = s->m_pSkeleton->x, sy = s->m_pSkeleton->y;
    const bool plain = pose.xscale == 1 && pose.yscale == 1 && std::fabs(pose.angle) < 0.0001f;
    const double theta = -double(pose.angle) * kPi / 180.0;
    const float ct = float(std::cos(theta)), st = float(std::sin(theta));
    // Limited ranges keep damaged coordinates from looping for ever.
    const float lox = std::max(std::max(b.minX, x1), -4194304.0f),
                hix = std::min(std::min(b.maxX, x2), 4194304.0f);
    const float loy = std::max(std::max(b.minY, y1), -4194304.0f),
                hiy = std::min(std::min(b.maxY, y2), 4194304.0f);
    // Written as negated comparisons so that NaN coordinates are rejected as well as empty
    // overlaps. The clamped limits also fit in an int32_t, so the casts below are well defined.
    if (!(lox <= hix) || !(loy <= hiy)) return false;
    const float w = b.maxX - b.minX, h = b.maxY - b.minY;
    for (int32_t px = int32_t(lox); px <= int32_t(hix); ++px)
        for (int32_t py = int32_t(loy); py <= int32_t(hiy); ++py)
        {
            const float ex = (float(px) - cx) / rx, ey = (float(py) - cy) / ry;
            // For the box 0,0 to 20,10 the centre is 10,5 and the radii are 10 and 5. Point 13,9
            // gives 0.09 + 0.64 and counts as inside, while 18,9 gives 0.64 + 0.64 and is skipped.
            if (ex * ex + ey * ey > 1) continue;
            float lx, ly;
            if (plain)
            {
                // Without scale or rotation, the offset from the left edge is enough. With the
                // skeleton at 50 and minX at 20.2, the edge becomes trunc(19.7) = 19, so point 25
                // has lx = 6.
                lx = float(px) - std::trunc(pose.x - (sx - b.minX) - 0.5f);
                ly = float(py) - std::trunc(pose.y - (sy - b.minY) - 0.5f);
            }
            else
            {
                const float dx = float(px) - pose.x, dy = float(py) - pose.y;
                // Undoes the rotation, then the scale, and measures from the top left of the
                // bounds. The signs of the st terms are the reverse of those used for drawing,
                // which makes this the inverse turn.
                lx = std::floor((dy * st + dx * ct) / pose.xscale + (sx - b.minX));
                ly = std::floor((dy * ct - dx * st) / pose.yscale + (sy - b.minY));
            }
            // The polygon test comes last, so it runs only for points that passed the cheaper
            // range checks.
            if (lx >= 0 && lx < w && ly >= 0 && ly < h && b.ContainsPoint(float(px), float(py))) return true;
        }
    return false;
}

// Scans the overlap of the skeleton's bounds with the other sprite's box, maps each point to a
// pixel of that sprite, and asks for a polygon hit where the pixel is solid. The sprite is checked
// before Pose, so a missing or frameless one leaves the skeleton unposed.
bool Skeleton_CollisionSpriteMask(CInstanceSkeleton* s, const SkeletonPose& pose, const CSprite* other,
                                  const float box[4], int32_t otherFrame, float ox, float oy, float oxscale,
                                  float oyscale, float oangle)
{
    if (!other || other->m_numFrames <= 0 || !Pose(s, pose)) return false;
    const skel::SkeletonBounds& b = s->m_bounds;
    if (b.polygons.empty() || oxscale == 0 || oyscale == 0) return false;
    const uint8_t* mask = other->GetMaskData(otherFrame);
    const float theta = -oangle * 0.017453292f;
    const float ct = std::cos(theta), st = std::sin(theta);
    // Mask rows hold one bit per pixel, rounded up to whole bytes, so a width of 10 takes 2 bytes.
    const int32_t w = other->m_width, h = other->m_height, stride = (w + 7) >> 3;
    const float lox = std::max(std::max(b.minX, box[0]), -4194304.0f),
                hix = std::min(std::min(b.maxX, box[2]), 4194304.0f);
    const float loy = std::max(std::max(b.minY, box[1]), -4194304.0f),
                hiy = std::min(std::min(b.maxY, box[3]), 4194304.0f);
    if (!(lox <= hix) || !(loy <= hiy)) return false;
    for (int32_t px = int32_t(lox); px <= int32_t(hix); ++px)
        for (int32_t py = int32_t(loy); py <= int32_t(hiy); ++py)
        {
            const float dx = float(px) - ox, dy = float(py) - oy;
            // Undoes the other sprite's rotation and scale, then adds its origin. With ox 100,
            // scale 2, origin 8 and no rotation, point 110 maps to 10 / 2 + 8 = 13.
            const float lxf = (dy * st + dx * ct) / oxscale + float(other->m_xOrigin);
            const float lyf = (dy * ct - dx * st) / oyscale + float(other->m_yOrigin);
            // Tested before the cast, because truncation would turn -0.4 into column 0. NaN fails
            // here too.
            if (!(lxf >= 0 && lyf >= 0)) continue;
            const int32_t lx = int32_t(lxf), ly = int32_t(lyf);
            if (lx >= w || ly >= h) continue;
            // The leftmost pixel is the highest bit: column 13 is byte 1 of its row, mask 0x04. A
            // null mask makes every pixel of the frame solid.
            if (mask && !(mask[size_t(ly) * size_t(stride) + size_t(lx >> 3)] & (0x80 >> (lx & 7)))) continue;
            if (b.ContainsPoint(float(px), float(py))) return true;
        }
    return false;
}

// ---------------------------------------------------------------------------
// Slots under a point

namespace
{
// True when the point lies strictly on the negative side of each edge, which fits convex shapes of
// one winding. For corners 0,0, 10,0 and 10,10 the point 8,2 gives -20, -20 and -60, a hit. The
// reverse order gives positive values and fails, and so does a point exactly on an edge.
bool OnNegativeSide(const float* v, const int32_t* order, int32_t n, float px, float py)
{
    for (int32_t k = 0; k < n; ++k)
    {
        const int32_t i = order[k], j = order[(k + 1) % n];
        const float xi = v[i * 2], yi = v[i * 2 + 1], xj = v[j * 2], yj = v[j * 2 + 1];
        if (!((yj - yi) * (px - xi) - (xj - xi) * (py - yi) < 0)) return false;
    }
    return true;
}
} // namespace

// Fills the list with the names of the slots under a point, topmost first. The list is emptied as
// soon as it is found, so an invalid asset leaves it empty instead of holding old results.
void Skeleton_FindSlotsAtPoint(CSkeletonAsset* asset, CInstance* instance, const char* animation,
                               const char* skin, float frame, float x, float y, float xscale, float yscale,
                               float angle, float px, float py, int32_t list)
{
    CDS_List* l = DS_GetList(list);
    if (!l) return;
    DS_ListClear(list);
    skel::SetYDown(true);
    CInstanceSkeleton* own = instance ? instance->GetSkeletonInstance() : nullptr;
    std::unique_ptr<TempSkeleton> temp;
    CInstanceSkeleton* s = own;
    if (!s)
    {
        if (!SkeletonAsset_IsValid(asset)) return;
        temp = std::make_unique<TempSkeleton>(asset);
        s = temp->s;
        Skeleton_SetAnimation(s, animation, true, nullptr);
        SetSkinIfDifferent(s, skin);
    }
    else
    {
        // For an instance's own skeleton, null means keep the current animation or skin. The
        // temporary skeleton above has none to keep, so null is passed on there.
        if (animation) Skeleton_SetAnimation(s, animation, true, nullptr);
        if (skin) Skeleton_SetSkinByName(s, skin);
    }
    ++s->m_busy;
    Skeleton_Update(s, frame, x, y, xscale, yscale, angle, instance, nullptr);
    // Names are copied into strings because the skeleton can be deleted before the list is filled.
    std::vector<std::string> hits;
    if (s->m_pSkeleton && !s->m_freePending)
    {
        const skel::Skeleton& sk = *s->m_pSkeleton;
        const double theta = -double(angle) * kPi / 180.0;
        const float c = float(std::cos(theta)), sn = float(std::sin(theta));
        // Hits are tested in the skeleton's unrotated space.
        const float dx = px - sk.x, dy = py - sk.y;
        // The inverse of the drawing rotation. At 90 degrees a point 10 above the pivot becomes
        // one 10 to its right, which is where the unrotated pose has that vertex.
        const float qx = dx * c + dy * sn + sk.x, qy = -dx * sn + dy * c + sk.y;
        for (const skel::Slot* slot : sk.drawOrder)
        {
            const skel::Attachment* att = slot->attachment;
            if (!att || !slot->bone->active) continue;
            bool hit = false;
            if (att->type == skel::AttachmentType::Region)
            {
                float v[8];
                static_cast<const skel::RegionAttachment*>(att)->ComputeWorldVertices(*slot->bone, v, 0, 2);
                const int32_t order[4] = {0, 1, 2, 3};
                hit = OnNegativeSide(v, order, 4, qx, qy);
            }
            else if (att->type == skel::AttachmentType::Mesh)
            {
                auto* m = static_cast<const skel::MeshAttachment*>(att);
                // Uses local storage instead of the shared render buffer. The triangle loop stops
                // at the first hit, so a slot is reported once however many triangles cover the
                // point.
                std::vector<float> v(size_t(m->worldVerticesLength));
                if (!v.empty()) m->ComputeWorldVertices(*slot, 0, m->worldVerticesLength, v.data(), 0, 2);
                for (size_t t = 0; t + 2 < m->triangles.size() && !hit; t += 3)
                {
                    const int32_t order[3] = {m->triangles[t], m->triangles[t + 1], m->triangles[t + 2]};
                    hit = OnNegativeSide(v.data(), order, 3, qx, qy);
                }
            }
            else if (att->type == skel::AttachmentType::BoundingBox)
            {
                auto* bb = static_cast<const skel::BoundingBoxAttachment*>(att);
                std::vector<float> v(size_t(bb->worldVerticesLength));
                // Six floats are three points, the fewest that enclose an area.
                if (v.size() >= 6)
                {
                    bb->ComputeWorldVertices(*slot, 0, bb->worldVerticesLength, v.data(), 0, 2);
                    hit = true;
                    const size_t n = v.size() / 2;
                    for (size_t i = 0; i < n && hit; ++i)
                    {
                        const size_t j = (i + 1) % n;
                        const float xi = v[i * 2], yi = v[i * 2 + 1], xj = v[j * 2], yj = v[j * 2 + 1];
                        // The sign is the opposite of OnNegativeSide's: bounding boxes match when
                        // the point is on the positive side of all edges. Points on an edge miss
                        // here as well.
                        hit = (yj - yi) * (qx - xi) - (xj - xi) * (qy - yi) > 0;
                    }
                }
            }
            if (hit) hits.push_back(slot->data->name);
        }
    }
    if (--s->m_busy == 0 && s->m_freePending && s == own)
    {
        delete s;
        s = nullptr;
    }
    // The instance's update event may have destroyed the list: look it up again.
    l = g_DSLists.Get(list);
    if (!l) return;
    // Hits were gathered in draw order, back to front, so walking them in reverse puts the slot
    // drawn last at the head of the list.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it)
    {
        RValue v;
        RValue_SetString(&v, it->c_str());
        l->Add(&v);
        RValue_Free(&v);
    }
}

// ---------------------------------------------------------------------------
// Sprite-side queries

namespace
{
// The running box of the setup pose's region corners and mesh vertices,
// truncated to whole numbers after every step; false when nothing drew.
bool SetupBox(const skel::Skeleton& sk, float& minX, float& minY, float& maxX, float& maxY)
{
    bool any = false;
    std::vector<float> v;
    auto take = [&](float x, float y)
    {
        // Truncation is toward zero: points at 3.9 and 10.7 give a minimum of 3 and a maximum of
        // 10, while -2.6 becomes -2.
        minX = std::trunc(std::min(minX, x));
        minY = std::trunc(std::min(minY, y));
        maxX = std::trunc(std::max(maxX, x));
        maxY = std::trunc(std::max(maxY, y));
        any = true;
    };
    for (const skel::Slot& slot : sk.slots)
    {
        const skel::Attachment* a = slot.attachment;
        if (!a) continue;
        if (a->type == skel::AttachmentType::Region)
        {
            // The vector is reused between slots, so it must be resized to this attachment's
            // length, or leftover points from a larger mesh would be counted.
            v.resize(8);
            static_cast<const skel::RegionAttachment*>(a)->ComputeWorldVertices(*slot.bone, v.data(), 0, 2);
        }
        else if (a->type == skel::AttachmentType::Mesh)
        {
            auto* m = static_cast<const skel::MeshAttachment*>(a);
            v.resize(size_t(m->worldVerticesLength));
            if (!v.empty()) m->ComputeWorldVertices(slot, 0, m->worldVerticesLength, v.data(), 0, 2);
        }
        else
            continue;
        for (size_t i = 0; i + 1 < v.size(); i += 2)
            take(v[i], v[i + 1]);
    }
    return any;
}
} // namespace

// Measures the setup pose on a temporary skeleton. Width and height are written only when
// something was found, so the caller must give them starting values.
void Skeleton_SetupPoseSize(CSkeletonAsset* asset, int32_t* width, int32_t* height)
{
    if (!SkeletonAsset_IsValid(asset)) return;
    skel::SetYDown(true);
    TempSkeleton temp(asset);
    skel::Skeleton* sk = temp.s->m_pSkeleton.get();
    if (!sk) return;
    sk->SetToSetupPose();
    sk->UpdateWorldTransform();
    // The limits start inverted, at plus and minus 2 to the power 31, so the first point replaces
    // both the minimum and the maximum.
    float minX = 2147483648.0f, minY = 2147483648.0f, maxX = -2147483648.0f, maxY = -2147483648.0f;
    bool found = SetupBox(*sk, minX, minY, maxX, maxY);
    // Skins are tried in order only if the setup pose showed nothing, and the search stops at the
    // first one that does. The slots are reset after each change so that they take the new skin's
    // attachments.
    for (size_t i = 0; !found && i < asset->m_pData->skins.size(); ++i)
    {
        sk->SetSkin(asset->m_pData->skins[i].get());
        sk->SetSlotsToSetupPose();
        sk->UpdateWorldTransform();
        found = SetupBox(*sk, minX, minY, maxX, maxY);
    }
    if (!found) return;
    *width = int32_t(maxX - minX + 0.5f);
    *height = int32_t(maxY - minY + 0.5f);
}

// Searches with the instance's current position, scale, angle and image index. True means that the
// search was started, not that a slot was hit; the list tells that.
bool CSprite::FindSkeletonSlots(CInstance* instance, float x, float y, int32_t list)
{
    auto* asset = static_cast<CSkeletonAsset*>(m_pSkeleton);
    if (m_spriteType != SPRITE_SKELETON || !instance || list < 0 || !SkeletonAsset_IsValid(asset))
        return false;
    CInstanceSkeleton* s = instance->GetSkeletonInstance();
    // An instance without a skeleton passes a frame count of 0 to the wrapping.
    const float frames = s ? Skeleton_GetAnimationFrameCount(s, this, 0) : 0.0f;
    const float frame = Sprite_WrapFrame(instance->m_imageIndex, frames);
    // Null names leave the animation and skin of the instance's skeleton as they are.
    Skeleton_FindSlotsAtPoint(asset, instance, nullptr, nullptr, frame, instance->m_x, instance->m_y,
                              instance->m_imageXScale, instance->m_imageYScale, instance->m_imageAngle, x, y,
                              list);
    return true;
}
