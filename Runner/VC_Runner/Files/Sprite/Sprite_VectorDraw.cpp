/*
 * Draws one frame of a vector sprite as triangles, using the stencil buffer to clip.
 * CSprite::DrawVectorFrame builds a DrawContext with the sprite's matrix, colours and depth, then
 * walks the frame's placements. DrawPlacement joins the matrices and DrawShape transforms each
 * mesh into shared scratch arrays, chooses a Paint for its fill or line, and has EmitAny write the
 * vertices. Clipping placements go through StencilPass and ClipToMasks, whose reference value must
 * match the number of live masks. State changes pass through SetRS and SetSS, and the states read
 * on entry are written back before the call returns.
 */
#include "Files/Base/Console.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Shader/Shader.h"
#include "Files/Graphics/Draw.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"

#include <algorithm>
#include <cmath>
#include <vector>

// The vector renderer: placements in order, clipping placements written to
// the stencil buffer (increment while a mask is pushed, decrement when it
// ends, equal-to-depth tests for what it clips), each mesh's vertices
// transformed once into fixed scratch areas, fringes drawn before their
// triangles, everything straight into the vertex batch.

namespace
{
// Render-state ids and values the renderer uses.
enum : int32_t
{
    RS_DEPTH_WRITE = 4,
    RS_COLOUR_WRITE = 24,
    RS_STENCIL_ENABLE = 25,
    RS_STENCIL_PASS = 28,
    RS_STENCIL_FUNC = 29,
    RS_STENCIL_REF = 30,
    SAMPLER_ADDRESS_U = 2,
    SAMPLER_ADDRESS_V = 3,
};
enum : uint32_t
{
    CMP_EQUAL = 3,
    CMP_ALWAYS = 8,
    OP_KEEP = 1,
    OP_INCR = 7,
    OP_DECR = 8,
    ADDRESS_WRAP = 0,
    ADDRESS_CLAMP = 1,
};

// The fringe switch and width are the drawing settings' (draw_enable_swf_aa,
// draw_set_swf_aa_level); the Vector_*AntiAlias* accessors below reach them.
VectorStateSink* g_Sink = nullptr;

// Field order is the memory layout the batch receives, so it cannot be rearranged freely.
// TexturedVertex puts its texture coordinates first, and Put has one version for each layout.
struct ColouredVertex
{
    float x, y, z;
    uint32_t colour;
};
struct TexturedVertex
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// Emit passes sizeof(V) to Vertex_AllocVerts as the vertex format, so the sizes carry meaning:
// three floats and a colour make 16 bytes, five floats and a colour make 24. Padding or a new
// field stops the build here.
static_assert(sizeof(ColouredVertex) == 16 && sizeof(TexturedVertex) == 24);

// Transformed fill, fill fringe, line and line fringe vertices.
struct Scratch
{
    // Two floats per vertex, so each array holds 131072 floats (512 KiB) and the set takes 2 MiB.
    // Transform and Outer do no bounds checks; DrawShape must test or clamp its counts against
    // kVectorScratchVerts first.
    std::vector<float> fill, fillOuter, line, lineOuter;
    Scratch()
        : fill(size_t(kVectorScratchVerts) * 2), fillOuter(size_t(kVectorScratchVerts) * 2),
          line(size_t(kVectorScratchVerts) * 2), lineOuter(size_t(kVectorScratchVerts) * 2)
    {
    }
};
Scratch& S()
{
    // Allocated at the first draw and kept until the program exits. There is a single set,
    // overwritten by the next mesh, so drawing has to stay on one thread and nothing may keep a
    // pointer into it between meshes.
    static Scratch s;
    return s;
}

// Render-state writes in this file belong here: a direct call to the state manager would draw the
// same but leave a gap in the sequence the sink records.
void SetRS(int32_t id, uint32_t value)
{
    g_RenderStateManager.SetRenderState(id, value);
    if (g_Sink)
        g_Sink->RenderState(id, value);
}

void SetSS(int32_t kind, uint32_t value)
{
    g_RenderStateManager.SetSamplerState(0, kind, value);
    if (g_Sink)
        g_Sink->SamplerState(0, kind, value);
}

// With row vectors, a × b applies a first and then b. The product is built in a local array
// because Then passes the same matrix as input and output; writing straight to out would spoil
// values still to be read.
void Mul(float out[16], const float a[16], const float b[16])
{
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
    std::copy(r, r + 16, out);
}

// Overwrites the whole matrix, so callers can reuse one array for successive steps. Scale factors
// of zero are allowed: DrawShape uses them to send all points to one fixed spot.
void Scale(float m[16], float sx, float sy)
{
    std::fill(m, m + 16, 0.0f);
    m[0] = sx;
    m[5] = sy;
    m[10] = m[15] = 1.0f;
}

void Translate(float m[16], float tx, float ty)
{
    // Scale must come first, since it clears the elements that hold the offset. The offset sits in
    // the last row because vectors are rows.
    Scale(m, 1, 1);
    m[12] = tx;
    m[13] = ty;
}

// Matrix products in order: m = m × n.
void Then(float m[16], const float n[16])
{
    Mul(m, m, n);
}

// Channels in the order red, green, blue, alpha, the order of the placement's mul and add arrays
// and of the bytes Pack writes.
struct Colour4
{
    int32_t c[4];
};

uint32_t Pack(const int32_t c[4])
{
    uint32_t out = 0;
    // Clamping before the shift keeps a channel from spilling into its neighbour. {255, 128, 0,
    // 255} packs to 0xFF0080FF.
    for (int i = 0; i < 4; ++i)
        out |= uint32_t(std::clamp(c[i], 0, 255)) << (8 * i);
    return out;
}

// Solid fills and lines: the style colour times the sprite colour, then the
// placement's transform with a signed shift.
uint32_t SolidColour(uint32_t style, const Colour4& base, const int32_t mul[4], const int32_t add[4])
{
    int32_t c[4];
    for (int i = 0; i < 4; ++i)
    {
        // Shifting by 8 divides by 256, not 255, so full times full loses a step: 255 * 255 >> 8
        // is 254, and a multiplier of 256 then leaves 254. A zero base channel, such as the
        // fringe's alpha, leaves only the addend.
        const int64_t ch = int64_t(((style >> (8 * i)) & 0xFF) * uint32_t(base.c[i])) >> 8;
        // 64-bit: a damaged multiplier or addend cannot overflow.
        const int64_t v = ((ch * mul[i]) >> 8) + add[i];
        c[i] = int32_t(std::clamp<int64_t>(v, 0, 255));
    }
    return Pack(c);
}

// Textured fills: the sprite colour through the transform, the product
// shifted as an unsigned number.
uint32_t TexturedColour(const Colour4& base, const int32_t mul[4], const int32_t add[4])
{
    int32_t c[4];
    for (int i = 0; i < 4; ++i)
    {
        // The 32-bit product, read as unsigned.
        const uint32_t shifted = uint32_t(int64_t(base.c[i]) * mul[i]) >> 8;
        // A negative product becomes a large positive number here: 255 * -256 is -65280, read as
        // 4294902016, and shifts to 16776961, which clamps to 255 when the addend is 0. The signed
        // shift in SolidColour gives 0 for the same sign. With a multiplier of 256, 255 stays 255.
        const int64_t v = int64_t(shifted) + add[i];
        c[i] = int32_t(std::clamp<int64_t>(v, 0, 255));
    }
    return Pack(c);
}

// What stays fixed for one DrawVectorFrame call. The sprite and data pointers are borrowed; fringe
// is the sprite colour with alpha 0; spriteMatrix takes twentieths of a pixel to the place where
// the sprite is drawn.
struct DrawContext
{
    const CSprite* sprite;
    const VectorData* data;
    Colour4 colour, fringe;
    float spriteMatrix[16];
    float depth;
};

// Applies only the two-dimensional part of the matrix; z comes from the context's depth later. The
// caller guarantees n pairs in both arrays.
void Transform(const float m[16], const float* in, float* out, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
    {
        const float x = in[2 * i], y = in[2 * i + 1];
        out[2 * i] = x * m[0] + y * m[4] + m[12];
        out[2 * i + 1] = x * m[1] + y * m[5] + m[13];
    }
}

// Pushes vertices outward from their already transformed places, so Transform must have filled
// inner first. The offset goes through the matrix without its translation, which inner already
// contains. With m[0] = 0.05, an offset of (1, 0) and scale 20 move x by 1.
void Outer(const float m[16], const float* inner, const float* offsets, float scale, float* out, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
    {
        const float dx = offsets[2 * i] * scale, dy = offsets[2 * i + 1] * scale;
        out[2 * i] = inner[2 * i] + dx * m[0] + dy * m[4];
        out[2 * i + 1] = inner[2 * i + 1] + dx * m[1] + dy * m[5];
    }
}

// How a run of triangles is coloured and textured.
struct Paint
{
    // The texture also selects the vertex layout in EmitAny. texMatrix points at an array in
    // DrawShape, so a Paint must not outlive the mesh it was made for.
    DeviceTexture* texture = nullptr; // null: untextured
    const float* texMatrix = nullptr;
    uint32_t inner = 0, outer = 0;
};

// Lets Emit fill either layout with the same code. ux and uy are positions in shape units, which
// the textured version maps through texMatrix; the coloured version ignores them.
template <typename V> void Put(V& v, float x, float y, float z, uint32_t colour, const Paint& p, float ux, float uy);
template <> void Put(ColouredVertex& v, float x, float y, float z, uint32_t colour, const Paint&, float, float)
{
    v = {x, y, z, colour};
}
template <> void Put(TexturedVertex& v, float x, float y, float z, uint32_t colour, const Paint& p, float ux, float uy)
{
    const float* t = p.texMatrix;
    v.u = t ? ux * t[0] + uy * t[4] + t[12] : 0.0f;
    v.v = t ? ux * t[1] + uy * t[5] + t[13] : 0.0f;
    v.colour = colour;
    v.x = x;
    v.y = y;
    v.z = z;
}

// Fringe edges, then triangles, in batches the vertex batch can take whole.
// src holds the untransformed positions and offsets for texture coordinates.
template <typename V>
void Emit(const Paint& paint, float z, const float* inner, const float* outer, const std::vector<uint16_t>& fringe,
          const std::vector<uint16_t>& tris, const float* src, const float* offsets, float fringeScale)
{
    const uint32_t format = sizeof(V);
    const int32_t limit = Vertex_GetMaxBatchVerts();
    // Texture coordinates start from untransformed positions, because the fill matrices are
    // defined in shape units. For an outer vertex the scaled offset is added, so the texture runs
    // on across the fringe. Offsets are read only when out is true.
    auto u = [&](uint16_t i, bool out, int k) {
        return src[2 * i + k] + (out ? offsets[2 * i + k] * fringeScale : 0.0f);
    };
    if (outer && !fringe.empty())
    {
        const size_t edges = fringe.size() / 2;
        // Six vertices per edge, and a batch is cut only between edges. A limit of 1000 gives 166
        // edges, or 996 vertices. The minimum of 1 keeps the loop moving when the limit is below
        // 6.
        const size_t per = size_t(std::max(limit / 6, 1));
        for (size_t done = 0; done < edges;)
        {
            const size_t n = std::min(per, edges - done);
            auto* v = static_cast<V*>(Vertex_AllocVerts(kPrimTriangleList, paint.texture, format, int32_t(n * 6)));
            for (size_t e = 0; e < n; ++e, v += 6)
            {
                const uint16_t a = fringe[(done + e) * 2], b = fringe[(done + e) * 2 + 1];
                // Two triangles fill the strip between edge a-b and its outer copy: (a, b, outer
                // a) and (outer a, b, outer b). The colour fades from paint.inner to paint.outer
                // across it.
                Put(v[0], inner[2 * a], inner[2 * a + 1], z, paint.inner, paint, u(a, false, 0), u(a, false, 1));
                Put(v[1], inner[2 * b], inner[2 * b + 1], z, paint.inner, paint, u(b, false, 0), u(b, false, 1));
                Put(v[2], outer[2 * a], outer[2 * a + 1], z, paint.outer, paint, u(a, true, 0), u(a, true, 1));
                Put(v[3], outer[2 * a], outer[2 * a + 1], z, paint.outer, paint, u(a, true, 0), u(a, true, 1));
                Put(v[4], inner[2 * b], inner[2 * b + 1], z, paint.inner, paint, u(b, false, 0), u(b, false, 1));
                Put(v[5], outer[2 * b], outer[2 * b + 1], z, paint.outer, paint, u(b, true, 0), u(b, true, 1));
            }
            done += n;
        }
    }
    const size_t count = tris.size() / 3;
    // Same rule for triangles: batches end on a multiple of three vertices, so none is split
    // between two allocations.
    const size_t per = size_t(std::max(limit / 3, 1));
    for (size_t done = 0; done < count;)
    {
        const size_t n = std::min(per, count - done);
        auto* v = static_cast<V*>(Vertex_AllocVerts(kPrimTriangleList, paint.texture, format, int32_t(n * 3)));
        for (size_t k = 0; k < n * 3; ++k)
        {
            // No index buffer is used: a vertex shared by several triangles is written once for
            // each of them.
            const uint16_t i = tris[done * 3 + k];
            Put(v[k], inner[2 * i], inner[2 * i + 1], z, paint.inner, paint, u(i, false, 0), u(i, false, 1));
        }
        done += n;
    }
}

void EmitAny(const Paint& paint, float z, const float* inner, const float* outer, const std::vector<uint16_t>& fringe,
             const std::vector<uint16_t>& tris, const float* src, const float* offsets, float fringeScale)
{
    if (paint.texture)
        Emit<TexturedVertex>(paint, z, inner, outer, fringe, tris, src, offsets, fringeScale);
    else
        Emit<ColouredVertex>(paint, z, inner, outer, fringe, tris, src, offsets, fringeScale);
}

// The texture of a texture-page entry of the sprite, with the entry.
DeviceTexture* EntryTexture(const DrawContext& ctx, int32_t index, const TexturePageEntry** entry)
{
    *entry = nullptr;
    // Index, table and slot are tested in that order, and *entry stays null if one fails.
    if (index < 0 || index >= ctx.data->tpeCount || !ctx.sprite->m_ppTPE || !ctx.sprite->m_ppTPE[index])
        return nullptr;
    *entry = ctx.sprite->m_ppTPE[index];
    // The texture can be null while *entry is set. DrawShape tells the two cases apart: a known
    // entry without a usable texture ends the sub-shape, no entry skips just the fill.
    return Texture_GetDeviceTexture((*entry)->texture);
}

// Draws one shape item with a matrix; false ends nothing (drawing goes on).
void DrawShape(const DrawContext& ctx, const VectorItem& item, const VectorPlacement& p, const float m[16],
               bool fringes, float fringeScale)
{
    Scratch& s = S();
    // A user shader draws solid fills and lines with the sprite's atlas.
    DeviceTexture* atlas = nullptr;
    float atlasUV[16];
    if (Shader_GetCurrent() && ctx.data->tpeCount > 0)
    {
        const TexturePageEntry* e = nullptr;
        atlas = EntryTexture(ctx, 0, &e);
        if (atlas && atlas->width && atlas->height)
        {
            // With zero scale only the offset remains, so all vertices sample the entry's top-left
            // corner. An entry at x 128 in an atlas 512 wide gives u = 0.25 everywhere.
            Scale(atlasUV, 0, 0);
            atlasUV[12] = float(e->x) / float(atlas->width);
            atlasUV[13] = float(e->y) / float(atlas->height);
        }
        else
            atlas = nullptr;
    }
    for (const VectorSubShape& sub : item.subShapes)
    {
        for (const VectorMesh& mesh : sub.meshes)
        {
            // As used here, h[1] and h[2] index the fill and line styles, negative meaning none
            // (0xFFFFFFFF reads as -1). h[3] and h[6] count fill and line vertices, h[9] and h[11]
            // their fringe offsets, and h[5] and h[7] must be above zero for the part to be drawn.
            const int32_t fill = int32_t(mesh.h[1]), line = int32_t(mesh.h[2]);
            if (fill >= 0 && mesh.h[5] > 0)
            {
                // Too many vertices would overrun the scratch arrays. The continue leaves the
                // whole mesh, so its line is not drawn either.
                if (mesh.h[3] > uint32_t(kVectorScratchVerts))
                {
                    g_pDebugConsole->Output("SWF subshape has too many verts!!\n");
                    continue;
                }
                const bool withFringe = fringes && mesh.h[9] > 0;
                if (withFringe && mesh.h[9] > uint32_t(kVectorScratchVerts))
                {
                    g_pDebugConsole->Output("SWF subshape has too many aa verts!!\n");
                    continue;
                }
                Transform(m, mesh.fillVerts.data(), s.fill.data(), mesh.h[3]);
                // The smaller count is used because Outer reads a transformed vertex and an offset
                // for each index, and both must exist.
                if (withFringe)
                    Outer(m, s.fill.data(), mesh.fillOffsets.data(), fringeScale, s.fillOuter.data(),
                          std::min(mesh.h[3], mesh.h[9]));
                // An index past the end, or a null slot for another kind of fill, gives no style.
                // The fill is then skipped while the mesh's line can still be drawn.
                const VectorFillStyle* style =
                    size_t(fill) < sub.fills.size() ? sub.fills[size_t(fill)].get() : nullptr;
                Paint paint;
                float texMatrix[16];
                bool draw = style != nullptr;
                // Set when a texture-page entry exists but has no usable texture. It leaves the
                // mesh loop, dropping this mesh's line and the remaining meshes, and drawing
                // resumes at the next sub-shape.
                bool endSubShape = false;
                if (style && style->kind == VECTOR_FILL_SOLID)
                {
                    paint.inner = SolidColour(style->colour, ctx.colour, p.mul, p.add);
                    paint.outer = SolidColour(style->colour, ctx.fringe, p.mul, p.fringeAdd);
                    if (atlas)
                    {
                        paint.texture = atlas;
                        paint.texMatrix = atlasUV;
                    }
                }
                else if (style && style->kind == VECTOR_FILL_GRADIENT)
                {
                    float unit[16];
                    // After the style's matrix, gradient space is centred on zero and 32768 wide.
                    // This step moves it to 0..1: -16384 becomes 0, 0 becomes 0.5 and 16384
                    // becomes 1.
                    Scale(unit, 1.0f / 32768.0f, 1.0f / 32768.0f);
                    unit[12] = unit[13] = 0.5f;
                    std::copy(style->matrix, style->matrix + 16, texMatrix);
                    Then(texMatrix, unit);
                    if (style->tpe >= 0)
                    {
                        const TexturePageEntry* e = nullptr;
                        paint.texture = EntryTexture(ctx, style->tpe, &e);
                        if (!paint.texture || !paint.texture->width || !paint.texture->height)
                        {
                            endSubShape = e != nullptr;
                            draw = false;
                        }
                        else
                        {
                            const float tw = float(paint.texture->width), th = float(paint.texture->height);
                            float n[16];
                            // Using width - 1 makes 1 land on the entry's last texel instead of
                            // the one after it. For an entry at x 64, 256 wide, in a 1024 page, 0
                            // maps to 64/1024 and 1 to 319/1024.
                            Scale(n, float(e->width - 1) / tw, float(e->height - 1) / th);
                            Then(texMatrix, n);
                            Translate(n, float(e->x) / tw, float(e->y) / th);
                            Then(texMatrix, n);
                        }
                    }
                    else
                    {
                        paint.texture = style->textureId >= 0 ? Texture_GetDeviceTexture(style->textureId) : nullptr;
                        draw = paint.texture != nullptr;
                    }
                    // Coordinates beyond 0..1 then hold the edge colour of the gradient's texture
                    // and do not start it again.
                    SetSS(SAMPLER_ADDRESS_U, ADDRESS_CLAMP);
                    SetSS(SAMPLER_ADDRESS_V, ADDRESS_CLAMP);
                    paint.texMatrix = texMatrix;
                    paint.inner = TexturedColour(ctx.colour, p.mul, p.add);
                    paint.outer = TexturedColour(ctx.fringe, p.mul, p.fringeAdd);
                }
                else if (style && style->kind == VECTOR_FILL_BITMAP)
                {
                    const VectorItem* bitmap = style->bitmapItem >= 0 && size_t(style->bitmapItem) < ctx.data->items.size()
                                                   ? &ctx.data->items[size_t(style->bitmapItem)]
                                                   : nullptr;
                    draw = false;
                    std::copy(style->matrix, style->matrix + 16, texMatrix);
                    if (bitmap && bitmap->tpe >= 0)
                    {
                        const TexturePageEntry* e = nullptr;
                        paint.texture = EntryTexture(ctx, bitmap->tpe, &e);
                        if (paint.texture && paint.texture->width && paint.texture->height && e->frameWidth &&
                            e->frameHeight)
                        {
                            float n[16];
                            // Order matters: frame pixels to stored size, then the entry's
                            // position, then division by the page size. With frame width 200,
                            // stored width 100, x 50 and a page 500 wide, 80 becomes 40, then 90,
                            // then 0.18.
                            Scale(n, float(e->width) / float(e->frameWidth), float(e->height) / float(e->frameHeight));
                            Then(texMatrix, n);
                            Translate(n, float(e->x), float(e->y));
                            Then(texMatrix, n);
                            Scale(n, 1.0f / float(paint.texture->width), 1.0f / float(paint.texture->height));
                            Then(texMatrix, n);
                            draw = true;
                        }
                        else
                            endSubShape = e != nullptr;
                    }
                    else if (bitmap && bitmap->textureId >= 0)
                    {
                        paint.texture = Texture_GetDeviceTexture(bitmap->textureId);
                        if (paint.texture && paint.texture->width && paint.texture->height)
                        {
                            float n[16];
                            Scale(n, 1.0f / float(paint.texture->width), 1.0f / float(paint.texture->height));
                            Then(texMatrix, n);
                            draw = true;
                        }
                    }
                    // Modes 0 and 2 repeat the bitmap, the others hold its edge. The setting stays
                    // in force for later meshes until another gradient or bitmap fill changes it
                    // or the frame ends.
                    const uint32_t mode = style->fillMode == 0 || style->fillMode == 2 ? ADDRESS_WRAP : ADDRESS_CLAMP;
                    SetSS(SAMPLER_ADDRESS_U, mode);
                    SetSS(SAMPLER_ADDRESS_V, mode);
                    paint.texMatrix = texMatrix;
                    paint.inner = TexturedColour(ctx.colour, p.mul, p.add);
                    paint.outer = TexturedColour(ctx.fringe, p.mul, p.fringeAdd);
                }
                if (endSubShape)
                    break;
                // Without a fringe, fillVerts stands in for the offsets as a valid pointer that
                // Emit does not read.
                if (draw)
                    EmitAny(paint, ctx.depth, s.fill.data(), withFringe ? s.fillOuter.data() : nullptr,
                            withFringe ? mesh.fillFringe : std::vector<uint16_t>{}, mesh.fillTris,
                            mesh.fillVerts.data(), withFringe ? mesh.fillOffsets.data() : mesh.fillVerts.data(),
                            withFringe ? fringeScale : 0.0f);
            }
            if (line >= 0 && mesh.h[7] > 0 && size_t(line) < sub.lines.size())
            {
                // Clamping loses nothing that can be drawn: triangle indices are 16-bit, so they
                // cannot name a vertex past 65535.
                const uint32_t n = std::min(mesh.h[6], uint32_t(kVectorScratchVerts));
                const bool withFringe = fringes && mesh.h[11] > 0;
                Transform(m, mesh.lineVerts.data(), s.line.data(), n);
                if (withFringe)
                    Outer(m, s.line.data(), mesh.lineOffsets.data(), fringeScale, s.lineOuter.data(),
                          std::min({n, mesh.h[11], uint32_t(kVectorScratchVerts)}));
                Paint paint;
                paint.inner = SolidColour(sub.lines[size_t(line)], ctx.colour, p.mul, p.add);
                paint.outer = SolidColour(sub.lines[size_t(line)], ctx.fringe, p.mul, p.fringeAdd);
                if (atlas)
                {
                    paint.texture = atlas;
                    paint.texMatrix = atlasUV;
                }
                EmitAny(paint, ctx.depth, s.line.data(), withFringe ? s.lineOuter.data() : nullptr,
                        withFringe ? mesh.lineFringe : std::vector<uint16_t>{}, mesh.lineTris, mesh.lineVerts.data(),
                        withFringe ? mesh.lineOffsets.data() : mesh.lineVerts.data(), withFringe ? fringeScale : 0.0f);
            }
        }
    }
}

// The on-screen size of the shape's unit vectors decides the fringe width.
float FringeScale(const float m[16], float z)
{
    float wvp[16];
    Matrix_Get(MATRIX_WORLD_VIEW_PROJECTION, wvp);
    float full[16];
    Mul(full, m, wvp);
    int32_t viewport[4];
    Graphics_GetViewport(viewport);
    float px[3], py[3];
    // The origin and one unit along x and y are projected; the distances between them show how
    // large a shape unit is on screen under the full transform, camera included.
    const float pts[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int i = 0; i < 3; ++i)
    {
        const float x = pts[i][0], y = pts[i][1];
        const float cx = x * full[0] + y * full[4] + z * full[8] + full[12];
        const float cy = x * full[1] + y * full[5] + z * full[9] + full[13];
        const float cw = x * full[3] + y * full[7] + z * full[11] + full[15];
        const float w = cw != 0.0f ? cw : 1.0f;
        px[i] = cx / w * float(viewport[2]);
        py[i] = cy / w * float(viewport[3]);
    }
    const float d1 = std::hypot(px[1] - px[0], py[1] - py[0]);
    const float d2 = std::hypot(px[2] - px[0], py[2] - py[0]);
    // Clip space spans 2 across the viewport, so the distances are twice the pixel size. If a unit
    // covers 0.05 pixels, the distance is 0.1 and p is 0.05; level 1 then gives offsets a scale of
    // 20 units, one pixel.
    float p = std::max(d1, d2) * 0.5f;
    // Written as a negation so that NaN is caught along with zero, keeping the division below
    // finite.
    if (!(p > 0.0f))
        p = 1.0f;
    return g_DrawSwfAALevel / p;
}

void DrawPlacement(const DrawContext& ctx, const VectorPlacement& p, bool fringes)
{
    if (!p.present || p.item >= ctx.data->items.size())
        return;
    const VectorItem& item = ctx.data->items[p.item];
    // Bitmap items are not drawn on their own; they are reached through the bitmapItem of a
    // shape's fill.
    if (item.kind != VECTOR_ITEM_SHAPE)
        return;
    float m[16];
    // Placement first, then sprite: the placement positions the shape within the sprite, and the
    // sprite matrix positions the result on screen.
    Mul(m, p.matrix, ctx.spriteMatrix);
    const float scale = fringes ? FringeScale(m, ctx.depth) : 1.0f;
    DrawShape(ctx, item, p, m, fringes, scale);
}

// Draws a clipping placement into the stencil buffer only.
void StencilPass(const DrawContext& ctx, const VectorPlacement& p, uint32_t op)
{
    // The test always passes, so a mask counts over its full area, even outside masks already
    // pushed. Colour and depth writes are off to keep the mask invisible, and fringes are left out
    // because their triangles would widen the stencilled area. Callers must set the states again
    // before normal drawing.
    SetRS(RS_STENCIL_FUNC, CMP_ALWAYS);
    SetRS(RS_STENCIL_PASS, op);
    SetRS(RS_COLOUR_WRITE, 0);
    SetRS(RS_DEPTH_WRITE, 0);
    DrawPlacement(ctx, p, false);
}

void ClipToMasks(size_t count, uint32_t colourWrite, uint32_t depthWrite)
{
    // A pixel passes only if it lies in all live masks: with two pushed, a pixel inside one holds
    // 1 and fails against 2. This relies on the stencil holding 0 where no mask was drawn. The
    // write masks are the caller's saved values, so a colour channel turned off outside stays off.
    SetRS(RS_STENCIL_REF, uint32_t(count));
    SetRS(RS_STENCIL_FUNC, CMP_EQUAL);
    SetRS(RS_STENCIL_PASS, OP_KEEP);
    SetRS(RS_COLOUR_WRITE, colourWrite);
    SetRS(RS_DEPTH_WRITE, depthWrite);
}
} // namespace

void Vector_SetAntiAlias(bool on)
{
    g_DrawSwfAA = on;
}
bool Vector_GetAntiAlias()
{
    return g_DrawSwfAA;
}
void Vector_SetAntiAliasLevel(float level)
{
    // Level 0 makes FringeScale return 0, which collapses the fringe onto the shape's edge.
    g_DrawSwfAALevel = std::clamp(level, 0.0f, 1.0f);
}
float Vector_GetAntiAliasLevel()
{
    return g_DrawSwfAALevel;
}
void Vector_SetStateSink(VectorStateSink* sink)
{
    // The sink is borrowed, so it must stay alive until another sink or null replaces it.
    g_Sink = sink;
}

void CSprite::DrawVectorFrame(int32_t frame, float xorigin, float yorigin, float x, float y, float xscale,
                              float yscale, float angle, uint32_t colour, float alpha)
{
    const CSprite* sprite = this;
    const VectorData* data = Sprite_VectorData(sprite);
    if (!data || data->items.empty() || data->frameSet.frames.empty())
        return;
    const int32_t count = int32_t(data->frameSet.frames.size());
    // Frame numbers wrap both ways. The remainder of a negative number is negative in C++, hence
    // the addition: with 4 frames, -1 stays -1 and becomes 3.
    frame %= count;
    if (frame < 0)
        frame += count;
    const VectorFrame& f = data->frameSet.frames[size_t(frame)];

    const uint32_t savedU = g_RenderStateManager.GetSamplerState(0, SAMPLER_ADDRESS_U);
    const uint32_t savedV = g_RenderStateManager.GetSamplerState(0, SAMPLER_ADDRESS_V);
    // Positions 4 and 5 are read below as the caller's colour and depth write masks, so a change
    // in this order must be matched there.
    const int32_t ids[6] = {RS_STENCIL_REF, RS_STENCIL_ENABLE, RS_STENCIL_FUNC,
                            RS_STENCIL_PASS, RS_COLOUR_WRITE,  RS_DEPTH_WRITE};
    uint32_t saved[6];
    for (int i = 0; i < 6; ++i)
        saved[i] = g_RenderStateManager.GetRenderState(ids[i]);
    const uint32_t colourWrite = saved[4], depthWrite = saved[5];

    DrawContext ctx{};
    ctx.sprite = sprite;
    ctx.data = data;
    // Truncated, not rounded: alpha 0.5 gives 127. Values outside 0..1 are clamped before the
    // conversion.
    const int32_t a = int32_t(std::clamp(std::trunc(alpha * 255.0f), 0.0f, 255.0f));
    ctx.colour = {{int32_t(colour & 0xFF), int32_t((colour >> 8) & 0xFF), int32_t((colour >> 16) & 0xFF), a}};
    ctx.fringe = {{ctx.colour.c[0], ctx.colour.c[1], ctx.colour.c[2], 0}};
    ctx.depth = Win32_GetCurrentDepth();
    float m[16], n[16];
    // The origin is moved to zero first, in twentieths of a pixel (10 pixels become -200 units),
    // so that scaling and rotation turn about it. The units become pixels in the scale step, and
    // the draw position is added last.
    Translate(m, -xorigin / kVectorScale, -yorigin / kVectorScale);
    Scale(n, xscale * kVectorScale, yscale * kVectorScale);
    Then(m, n);
    Matrix_BuildRotationZ(n, angle);
    Then(m, n);
    Translate(n, x, y);
    Then(m, n);
    std::copy(m, m + 16, ctx.spriteMatrix);

    // Live masks in the order they were pushed. The pointers refer into the frame's placements,
    // which do not change during the loop.
    std::vector<const VectorPlacement*> masks;
    for (const VectorPlacement& p : f.placements)
    {
        // A mask ends at the first placement deeper than its clipDepth: with clipDepth 5, depth 5
        // is still clipped and depth 6 is not. Going from the top down lets erase remove an entry
        // without shifting those still to be visited.
        for (size_t k = masks.size(); k-- > 0;)
            if (masks[k]->clipDepth < p.depth)
            {
                // Drawing the same geometry with a decrement takes back exactly what its push
                // added. The reference value must then drop with it, or nothing would match.
                StencilPass(ctx, *masks[k], OP_DECR);
                masks.erase(masks.begin() + std::ptrdiff_t(k));
                ClipToMasks(masks.size(), colourWrite, depthWrite);
            }
        if (p.clipDepth > 0)
        {
            // Stencilling has to be on before the mask is drawn, or the pass would leave no count.
            // The mask itself gets no colour and is not drawn again.
            SetRS(RS_STENCIL_ENABLE, 1);
            StencilPass(ctx, p, OP_INCR);
            masks.push_back(&p);
            ClipToMasks(masks.size(), colourWrite, depthWrite);
            continue;
        }
        if (masks.empty())
            SetRS(RS_STENCIL_ENABLE, 0);
        DrawPlacement(ctx, p, g_DrawSwfAA);
    }
    // Masks whose range reaches past the last placement are still counted in the buffer; undoing
    // them leaves the stencil as the next frame needs it.
    while (!masks.empty())
    {
        StencilPass(ctx, *masks.back(), OP_DECR);
        masks.pop_back();
    }
    SetSS(SAMPLER_ADDRESS_U, savedU);
    SetSS(SAMPLER_ADDRESS_V, savedV);
    for (int i = 0; i < 6; ++i)
        SetRS(ids[i], saved[i]);
}
