/*
 * Turns a sprite and a sub-image into calls on the texture, nine-slice, vector or skeleton
 * renderer. The public draw methods reject empty sprites and negative frames of sequence sprites
 * before anything wraps the index, because wrapping would hide the sign. Where a skeleton is
 * drawn, it leaves the path early with its raw position; other sprites get a whole frame in range,
 * and GetFrameTexture then decides between a texture page entry and a plain texture id. Two
 * globals are shared: one switches culling off, the other lends the current instance to the
 * skeleton renderer for the length of a call.
 */
#include "Files/Sprite/Sprite_Draw.h"

#include "Files/Base/Console.h"
#include "Files/Code/Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/TexturedQuad.h"
#include "Files/Object/Instance.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Sprite/Sprite_NineSlice.h"

#include <cmath>

// The nine sprite draw operations: frame index, view culling, then the
// renderer that fits the sprite (textured quads, nine-slice, vector,
// skeleton). They change no drawing state of their own.

CInstance* g_CurrentDrawInstance = nullptr;
// Nonzero turns off both Culled and the separate rectangle test in DrawGeneral.
uint8_t g_NoViewCulling = 0;

namespace
{
// For the texture calls, which are given radians. The vector, nine-slice and skeleton renderers
// are handed the angle in degrees, so convert only on the texture path.
constexpr float kDegToRadF = 3.1415927f / 180.0f;
const char kNineSliceRefused[] = "This function can't be used to draw sprites that have nine-slice drawing enabled";

// n > 0: the index brought into 0..n-1, a negative remainder wrapped.
int32_t WrapIndex(int64_t frame, int32_t n)
{
    // The C++ remainder takes the sign of the dividend: frame -5 of 4 gives -1, and adding 4 makes
    // it 3. A zero n would divide by zero, so callers first return when m_numFrames <= 0.
    int64_t r = frame % n;
    if (r < 0) r += n;
    return int32_t(r);
}

// floor or trunc of a float sub-image, wrapped; false for NaN.
bool WrapFloat(float subimg, int32_t n, bool floorIt, int32_t* out)
{
    // NaN would pass through floor and fmod unchanged, and converting it to an integer is
    // undefined.
    if (std::isnan(subimg)) return false;
    // The rounding mode matters below zero. With 4 frames, -0.5 floors to -1 and wraps to 3, but
    // truncates to 0.
    double f = floorIt ? std::floor(double(subimg)) : std::trunc(double(subimg));
    // Wrapped while still a double, so a finite sub-image too large for int32_t is brought into
    // range before the conversion.
    f = std::fmod(f, double(n));
    if (f < 0) f += n;
    *out = int32_t(f);
    return true;
}

// The form must hold exactly one %s, filled with the sprite name or with empty text when there is
// none. The numbers in the callers' messages tell which method failed and whether it was drawing
// an entry or a texture id.
void ReportFailure(const CSprite* s, const char* form)
{
    g_pDebugConsole->Output(form, s->m_pName ? s->m_pName : "");
}

// Tests a ball around the draw position, which is where the sprite's origin lands and not its
// centre. Callers scale the radius by the larger absolute scale: a radius of 40 at scales -2 and 1
// is passed as 80.
bool Culled(const CSprite* s, float x, float y, float radius)
{
    if (g_NoViewCulling || s->m_spriteType == SPRITE_SKELETON) return false;
    return !Sprite_InViewFrustum(x, y, Win32_GetCurrentDepth(), radius);
}

// A negative frame of a sprite with an embedded sequence draws nothing.
bool SkipsForSequence(const CSprite* s, double frame)
{
    // Needs the index as the caller gave it. After wrapping, frame -1 of 4 would be 3 and would be
    // drawn. NaN compares false here and is left for WrapFloat to reject.
    return s->m_pSequence && frame < 0;
}
} // namespace

namespace
{
// The cast checks nothing, so call it only once m_spriteType is known to be SPRITE_SKELETON.
CSkeletonAsset* SkeletonOf(CSprite* s)
{
    return static_cast<CSkeletonAsset*>(s->m_pSkeleton);
}
} // namespace

// True unless the ball lies wholly behind one of the frustum planes. The centre and radius are
// taken through the current world matrix first, so the answer depends on the matrix set at the
// time of the call.
bool Sprite_InViewFrustum(float x, float y, float z, float radius)
{
    float m[16];
    Matrix_Get(MATRIX_WORLD, m);
    // The length of each column of the 3x3 part is how far a unit ball reaches along that world
    // axis; the largest of the three scales the radius.
    float scale = 0.0f;
    for (int32_t c = 0; c < 3; ++c)
        scale = std::fmax(scale, std::sqrt(m[c] * m[c] + m[4 + c] * m[4 + c] + m[8 + c] * m[8 + c]));
    const float px = x * m[0] + y * m[4] + z * m[8] + m[12];
    const float py = x * m[1] + y * m[5] + z * m[9] + m[13];
    const float pz = x * m[2] + y * m[6] + z * m[10] + m[14];
    const Frustum& f = Graphics_GetFrustum();
    // A plane value below zero means the centre is outside by that much. With radius 16 and scale
    // 2 the limit is -32, so a centre at -30 still passes and one at -33 is culled.
    const float limit = -(scale * radius);
    for (const auto& p : f.planes)
        if (p[0] * px + p[1] * py + p[2] * pz + p[3] < limit) return false;
    return true;
}

// A sprite can carry nine-slice data that is switched off; it then draws as an ordinary one.
bool CSprite::IsNineSlice() const
{
    return m_pNineSlice && m_pNineSlice->m_enabled;
}

// The bound GetFrameTexture checks before it indexes m_ppTPE; zero without a table.
int32_t CSprite::EntryCount() const
{
    if (!m_ppTPE) return 0;
    // Bitmap sprites hold one entry per frame; the others hold the entries
    // their record listed, whatever their frame count says.
    int32_t n = m_spriteType == SPRITE_BITMAP ? m_numFrames : m_numTPE;
    // An owned table may be shorter than the frame count. With 8 frames and 5 owned entries the
    // answer is 5, and frames 5 to 7 have no texture.
    if (m_ownsTPE && m_numOwnedTPE < n) n = m_numOwnedTPE;
    return n;
}

// On true, a non-null entry means draw by entry, and a null entry means draw by textureId. On
// false there is nothing to draw, and callers return without a message. The frame must already be
// wrapped, since an index out of range is refused and not brought round.
bool CSprite::GetFrameTexture(int32_t frame, TexturePageEntry** entry, int32_t* textureId) const
{
    *entry = nullptr;
    *textureId = -1;
    if (frame < 0) return false;
    if (m_ppTPE)
    {
        // Once an entry table exists it decides alone: an empty slot fails and does not fall back
        // to the texture ids.
        if (frame >= EntryCount() || !m_ppTPE[frame]) return false;
        *entry = m_ppTPE[frame];
        return true;
    }
    if (!m_pTextureIds || frame >= m_numTextures) return false;
    *textureId = m_pTextureIds[frame];
    return true;
}

// Floors the sub-image, where the other methods taking a fractional one truncate it. With 4
// frames, -0.5 shows frame 3 here and frame 0 in DrawInstance.
void CSprite::Draw(float subimg, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                   float alpha)
{
    ProfileScope profile(PROFILE_ENGINE, PROFILE_SPRITE_DRAW);
    if (m_numFrames <= 0 || SkipsForSequence(this, subimg)) return;
    if (m_spriteType == SPRITE_SKELETON)
    {
        // The renderer wraps the position by its animation's own length.
        Skeleton_DrawCurrentInstance(SkeletonOf(this), subimg, x, y, xscale, yscale, angle, colour, alpha);
        return;
    }
    int32_t frame;
    if (!WrapFloat(subimg, m_numFrames, true, &frame)) return;
    // Culling comes after the skeleton branch and before any renderer, so it covers vector,
    // nine-slice and textured sprites alike.
    if (Culled(this, x, y, float(m_cullRadius) * std::fmax(std::fabs(xscale), std::fabs(yscale)))) return;
    if (m_spriteType == SPRITE_VECTOR)
        return DrawVectorFrame(frame, float(m_xOrigin), float(m_yOrigin), x, y, xscale, yscale, angle, colour, alpha);
    // The nine-slice renderer takes a final size instead of a scale, so a negative scale reaches
    // it as a negative width or height.
    if (IsNineSlice())
        return m_pNineSlice->Draw(x, y, float(m_width) * xscale, float(m_height) * yscale, angle, colour, alpha,
                                  frame, this, false);
    TexturePageEntry* entry;
    int32_t id;
    if (!GetFrameTexture(frame, &entry, &id)) return;
    const float a = angle * kDegToRadF;
    const bool ok = entry ? Texture_DrawEntryExt(entry, float(m_xOrigin), float(m_yOrigin), x, y, xscale, yscale, a,
                                                 colour, alpha)
                          : Texture_DrawExt(id, float(m_xOrigin), float(m_yOrigin), x, y, xscale, yscale, a, colour,
                                            alpha);
    if (!ok) ReportFailure(this, "Error attempting to draw sprite %s\n");
}

// Takes position, scale, angle, blend and alpha from the instance and then follows the same order
// as Draw. A null instance draws nothing.
void CSprite::DrawInstance(CInstance* inst)
{
    ProfileScope profile(PROFILE_ENGINE, PROFILE_SPRITE_DRAW);
    if (!inst || m_numFrames <= 0) return;
    const float subimg = inst->GetImageIndex();
    if (SkipsForSequence(this, subimg)) return;
    const float x = inst->m_x, y = inst->m_y, xs = inst->m_imageXScale, ys = inst->m_imageYScale;
    if (m_spriteType == SPRITE_SKELETON)
    {
        // The skeleton call has no instance parameter, so the instance is passed through this
        // global. It must be cleared again before returning, or a later skeleton draw would find
        // an instance that is not its own.
        g_CurrentDrawInstance = inst;
        Skeleton_DrawCurrentInstance(SkeletonOf(this), subimg, x, y, xs, ys, inst->m_imageAngle, inst->m_imageBlend,
                                     inst->m_imageAlpha);
        g_CurrentDrawInstance = nullptr;
        return;
    }
    int32_t frame;
    if (!WrapFloat(subimg, m_numFrames, false, &frame)) return;
    if (Culled(this, x, y, float(m_cullRadius) * std::fmax(std::fabs(xs), std::fabs(ys)))) return;
    if (m_spriteType == SPRITE_VECTOR)
        return DrawVectorFrame(frame, float(m_xOrigin), float(m_yOrigin), x, y, xs, ys, inst->m_imageAngle,
                               inst->m_imageBlend, inst->m_imageAlpha);
    if (IsNineSlice())
        return m_pNineSlice->Draw(x, y, float(m_width) * xs, float(m_height) * ys, inst->m_imageAngle,
                                  inst->m_imageBlend, inst->m_imageAlpha, frame, this, false);
    TexturePageEntry* entry;
    int32_t id;
    if (!GetFrameTexture(frame, &entry, &id)) return;
    const float a = inst->m_imageAngle * kDegToRadF;
    if (entry)
    {
        if (!Texture_DrawEntryExt(entry, float(m_xOrigin), float(m_yOrigin), x, y, xs, ys, a, inst->m_imageBlend,
                                  inst->m_imageAlpha))
            ReportFailure(this, "Error attempting to draw sprite (3) %s\n");
    }
    else if (!Texture_DrawExt(id, float(m_xOrigin), float(m_yOrigin), x, y, xs, ys, a, inst->m_imageBlend,
                              inst->m_imageAlpha))
        ReportFailure(this, "Error attempting to draw sprite (4) %s\n");
}

// Draws at scale 1, unrotated, in white and fully opaque, so the cull radius needs no scaling.
void CSprite::DrawSimple(float subimg, float x, float y)
{
    ProfileScope profile(PROFILE_ENGINE, PROFILE_SPRITE_DRAW_SIMPLE);
    if (m_numFrames <= 0 || SkipsForSequence(this, subimg)) return;
    if (m_spriteType == SPRITE_SKELETON)
        return Skeleton_DrawCurrentInstance(SkeletonOf(this), subimg, x, y, 1, 1, 0, 0xFFFFFFFFu, 1);
    int32_t frame;
    if (!WrapFloat(subimg, m_numFrames, false, &frame)) return;
    if (Culled(this, x, y, float(m_cullRadius))) return;
    if (m_spriteType == SPRITE_VECTOR)
        return DrawVectorFrame(frame, float(m_xOrigin), float(m_yOrigin), x, y, 1, 1, 0, 0xFFFFFFFFu, 1);
    if (IsNineSlice())
    {
        // The truncated sub-image, unwrapped: the nine-slice renderer wraps it.
        const double t = std::trunc(double(subimg));
        // Converting a double outside the int32_t range is undefined, so the value is clamped
        // first: 3e9 becomes 2147483647. NaN has already been turned away by WrapFloat.
        const int32_t f = t > 2147483647.0 ? 2147483647 : t < -2147483648.0 ? int32_t(-2147483647 - 1) : int32_t(t);
        return m_pNineSlice->Draw(x, y, float(m_width), float(m_height), 0, 0xFFFFFFFFu, 1, f, this, false);
    }
    TexturePageEntry* entry;
    int32_t id;
    if (!GetFrameTexture(frame, &entry, &id)) return;
    if (entry)
    {
        // This call takes no origin, so it is subtracted here: x 100 with an origin of 16 draws
        // from 84.
        if (!Texture_DrawEntry(entry, x - float(m_xOrigin), y - float(m_yOrigin)))
            ReportFailure(this, "Error attempting to draw sprite (7) %s\n");
    }
    else if (!Texture_Draw(id, x - float(m_xOrigin), y - float(m_yOrigin)))
        ReportFailure(this, "Error attempting to draw sprite (6) %s\n");
}

// As DrawSimple, but with position and image index read from the instance, whose scale, angle,
// blend and alpha are ignored.
void CSprite::DrawInstanceSimple(CInstance* inst)
{
    ProfileScope profile(PROFILE_ENGINE, PROFILE_SPRITE_DRAW_SIMPLE);
    if (!inst || m_numFrames <= 0) return;
    const float subimg = inst->GetImageIndex();
    if (SkipsForSequence(this, subimg)) return;
    const float x = inst->m_x, y = inst->m_y;
    if (m_spriteType == SPRITE_SKELETON)
    {
        g_CurrentDrawInstance = inst;
        Skeleton_DrawCurrentInstance(SkeletonOf(this), subimg, x, y, 1, 1, 0, 0xFFFFFFFFu, 1);
        g_CurrentDrawInstance = nullptr;
        return;
    }
    int32_t frame;
    if (!WrapFloat(subimg, m_numFrames, false, &frame)) return;
    if (Culled(this, x, y, float(m_cullRadius))) return;
    if (m_spriteType == SPRITE_VECTOR)
        return DrawVectorFrame(frame, float(m_xOrigin), float(m_yOrigin), x, y, 1, 1, 0, 0xFFFFFFFFu, 1);
    if (IsNineSlice())
    {
        // The wrap comes before the cut to a whole number here, while WrapFloat cuts first and
        // wraps after. The nine-slice renderer gets this value and not frame.
        const float wrapped = Sprite_WrapFrame(subimg, float(m_numFrames));
        return m_pNineSlice->Draw(x, y, float(m_width), float(m_height), 0, 0xFFFFFFFFu, 1, int32_t(wrapped), this,
                                  false);
    }
    TexturePageEntry* entry;
    int32_t id;
    if (!GetFrameTexture(frame, &entry, &id)) return;
    if (entry)
    {
        if (!Texture_DrawEntry(entry, x - float(m_xOrigin), y - float(m_yOrigin)))
            ReportFailure(this, "Error attempting to draw sprite (9) %s\n");
    }
    else if (!Texture_Draw(id, x - float(m_xOrigin), y - float(m_yOrigin)))
        ReportFailure(this, "Error attempting to draw sprite (8) %s\n");
}

// Draws a rectangle of a bitmap frame with its corner placed at x, y; the sprite's origin is not
// applied and there is no culling. Other sprite types are ignored silently, while a nine-slice
// sprite raises an error.
void CSprite::DrawPart(int32_t frame, float left, float top, float width, float height, float x, float y,
                       float xscale, float yscale, uint32_t colour, float alpha)
{
    if (m_numFrames <= 0 || SkipsForSequence(this, frame) || m_spriteType != SPRITE_BITMAP) return;
    if (IsNineSlice()) return Error_RaiseText(kNineSliceRefused);
    TexturePageEntry* entry;
    int32_t id;
    if (!GetFrameTexture(WrapIndex(frame, m_numFrames), &entry, &id)) return;
    if (entry)
    {
        if (!Texture_DrawEntryPart(entry, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha))
            ReportFailure(this, "Error attempting to draw sprite (12) %s\n");
    }
    else if (!Texture_DrawPart(id, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha))
        ReportFailure(this, "Error attempting to draw sprite (13) %s\n");
}

// Like DrawPart, with a rotation and four colours. Culling runs before the nine-slice check, so
// that error is raised only for a rectangle in view or with culling off.
void CSprite::DrawGeneral(int32_t frame, float left, float top, float width, float height, float x, float y,
                          float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                          uint32_t c4, float alpha)
{
    if (m_numFrames <= 0 || SkipsForSequence(this, frame) || m_spriteType != SPRITE_BITMAP) return;
    if (!g_NoViewCulling)
    {
        // The drawn rectangle is culled, not the frame.
        const double W = double(width) * xscale, H = double(height) * yscale;
        const double a = double(angle) * 3.141592653589793 / 180.0;
        // The rectangle turns about x, y, so its centre turns too. A 100 by 40 part at 90 degrees
        // has its centre at x + 20, y - 50, and half its diagonal, about 53.9, is the radius.
        // Negative scales move the centre to the other side but leave the radius positive.
        const double cx = x + (W * std::cos(a) + H * std::sin(a)) / 2, cy = y + (H * std::cos(a) - W * std::sin(a)) / 2;
        if (!Sprite_InViewFrustum(float(cx), float(cy), Win32_GetCurrentDepth(), float(std::sqrt(W * W + H * H) / 2)))
            return;
    }
    if (IsNineSlice()) return Error_RaiseText(kNineSliceRefused);
    TexturePageEntry* entry;
    int32_t id;
    if (!GetFrameTexture(WrapIndex(frame, m_numFrames), &entry, &id)) return;
    const float a = angle * kDegToRadF;
    if (entry)
    {
        if (!Texture_DrawEntryGeneral(entry, left, top, width, height, x, y, xscale, yscale, a, c1, c2, c3, c4,
                                      alpha))
            ReportFailure(this, "Error attempting to draw sprite (14) %s\n");
    }
    else if (!Texture_DrawGeneral(id, left, top, width, height, x, y, xscale, yscale, a, c1, c2, c3, c4, alpha))
        ReportFailure(this, "Error attempting to draw sprite (15) %s\n");
}

// Places a frame on four given corners. Only texture page entries can be drawn this way; a frame
// held as a plain texture id draws nothing.
void CSprite::DrawPos(int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      uint32_t colour, float alpha)
{
    if (m_numFrames <= 0 || SkipsForSequence(this, frame)) return;
    if (IsNineSlice()) return Error_RaiseText(kNineSliceRefused);
    TexturePageEntry* entry;
    int32_t id;
    if (!GetFrameTexture(WrapIndex(frame, m_numFrames), &entry, &id) || !entry) return;
    if (!Texture_DrawEntryPos(entry, x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha))
        ReportFailure(this, "Error attempting to draw sprite (5) %s\n");
}

// Fits the whole frame into a box whose top-left corner is x, y, which is why the origin is passed
// as 0.
void CSprite::DrawStretched(int32_t frame, float x, float y, float width, float height, uint32_t colour,
                            float alpha)
{
    if (m_numFrames <= 0 || SkipsForSequence(this, frame)) return;
    // Keeps the divisions below from meeting a zero sprite size. A zero or negative target size
    // draws nothing and is not mirrored.
    if (width <= 0 || height <= 0 || m_width <= 0 || m_height <= 0) return;
    const int32_t f = WrapIndex(frame, m_numFrames);
    // A 32 wide sprite drawn 64 wide gets a scale of 2.
    const float xs = width / float(m_width), ys = height / float(m_height);
    if (m_spriteType == SPRITE_VECTOR) return DrawVectorFrame(f, 0, 0, x, y, xs, ys, 0, colour, alpha);
    if (m_spriteType == SPRITE_BITMAP && IsNineSlice())
        return m_pNineSlice->Draw(x, y, width, height, 0, colour, alpha, f, this, true);
    TexturePageEntry* entry;
    int32_t id;
    if (!GetFrameTexture(f, &entry, &id)) return;
    if (entry)
    {
        if (!Texture_DrawEntryExt(entry, 0, 0, x, y, xs, ys, 0, colour, alpha))
            ReportFailure(this, "Error attempting to draw sprite (10) %s\n");
    }
    else if (!Texture_DrawExt(id, 0, 0, x, y, xs, ys, 0, colour, alpha))
        ReportFailure(this, "Error attempting to draw sprite (11) %s\n");
}

// The area in left, top, width and height reaches the vector and texture id paths; the entry call
// is not given it.
void CSprite::DrawTiled(int32_t frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                        float left, float top, float width, float height, uint32_t colour, float alpha)
{
    if (m_numFrames <= 0 || SkipsForSequence(this, frame)) return;
    const int32_t f = WrapIndex(frame, m_numFrames);
    if (m_spriteType == SPRITE_VECTOR)
        return DrawVectorTiled(f, x, y, xscale, yscale, htiled, vtiled, left, top, width, height, colour, alpha);
    if (IsNineSlice()) return Error_RaiseText(kNineSliceRefused);
    TexturePageEntry* entry;
    int32_t id;
    if (!GetFrameTexture(f, &entry, &id)) return;
    if (entry)
    {
        if (!Texture_DrawEntryTiled(entry, float(m_xOrigin), float(m_yOrigin), x, y, xscale, yscale, htiled, vtiled,
                                    colour, alpha))
            ReportFailure(this, "Error attempting to draw sprite (16) %s\n");
    }
    else if (!Texture_DrawTiled(id, float(m_xOrigin), float(m_yOrigin), x, y, xscale, yscale, htiled, vtiled, left,
                                top, width, height, colour, alpha))
        ReportFailure(this, "Error attempting to draw sprite (17) %s\n");
}

// Repeats a vector frame by drawing it once per tile, working out a first tile at or before the
// area's edge and stepping by the scaled size.
void CSprite::DrawVectorTiled(int32_t frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                              float left, float top, float width, float height, uint32_t colour, float alpha)
{
    if (xscale == 0 || yscale == 0) return;
    const float tw = std::fabs(xscale) * float(m_width), th = std::fabs(yscale) * float(m_height);
    // Written as a negated test so that NaN is refused along with zero; both sizes are divisors
    // below.
    if (!(tw > 0) || !(th > 0)) return;
    float ox = float(m_xOrigin) * xscale, oy = float(m_yOrigin) * yscale;
    // ox is the distance from the tile's left edge to its draw position. A mirrored tile extends
    // the other way: width 32, origin 8 and scale -1 give -8 + 32 = 24, and the tile spans x - 24
    // to x + 8.
    if (xscale < 0) ox += tw;
    if (yscale < 0) oy += th;
    const float L = htiled ? left : 0, T = vtiled ? top : 0;
    // The tile's left and top edges relative to the area, so that wrapping by the tile size shifts
    // the pattern by whole tiles.
    float sx = x - L - ox, sy = y - T - oy;
    if (sx < 0 || sx >= tw) sx = Sprite_WrapFrame(sx, tw);
    if (sy < 0 || sy >= th) sy = Sprite_WrapFrame(sy, th);
    // Steps back one tile so no gap is left at the start. With tiles 32 wide, an edge at 100 wraps
    // to 4 and becomes -28; an edge at exactly 0 stays.
    if (sx > 0) sx -= tw;
    if (sy > 0) sy -= th;
    // Back from an edge to a draw position, because DrawVectorFrame is given the origin and
    // applies it again.
    sx += ox + L;
    sy += oy + T;
    // A tile count is bounded so a tiny scale over a huge area cannot spin.
    const double cols = htiled ? std::ceil(double(width) / tw) + 1 : 1, rows = vtiled ? std::ceil(double(height) / th) + 1 : 1;
    // The extra column and row make up for the first tile starting before the area: width 100 with
    // tiles of 32 gives 4 + 1 = 5, covering -28 to 132. The negated tests also refuse NaN counts,
    // and more than a million tiles draws nothing at all instead of a part.
    if (!(cols >= 1) || !(rows >= 1) || cols * rows > 1e6) return;
    for (int32_t r = 0; r < int32_t(rows); ++r)
        for (int32_t c = 0; c < int32_t(cols); ++c)
            DrawVectorFrame(frame, float(m_xOrigin), float(m_yOrigin), sx + float(c) * tw, sy + float(r) * th, xscale,
                            yscale, 0, colour, alpha);
}
