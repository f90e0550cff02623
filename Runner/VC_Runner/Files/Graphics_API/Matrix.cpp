// The current matrices, the view area and the view clip. Products are
// recomputed on every set so readers never multiply; every set flushes the
// batch first so batched vertices keep the matrices they were made for.
#include "Files/Graphics_API/Graphics.h"
#include "Files/Shader/Shader.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Host/Graphics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Stores the world, view and projection matrices with their products, and derives from them the
// visible area, its clip rectangle and the frustum planes. Points are row vectors: a product
// applies its left matrix first, and translation sits in elements 12 to 14. A 2D view enters
// through Graphics_SetViewArea, which stores the area, sets the clip and builds matrices that go
// through Matrix_SetMatrices. Matrices given directly take the other way round, and
// Graphics_UpdateViewClip works the area out from them. Setters need a device; the frustum is
// computed only when asked for.
float g_CurrentDepth = 0.0f;

namespace
{
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float kDegToRad = 0.017453292f;

float s_matrices[MATRIX_MAX][16] = {
    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
// Filler until the first Graphics_GetFrustum call, which replaces it because s_frustumDirty starts
// as true.
Frustum s_frustum = {{{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}}};
bool s_frustumDirty = true;
ViewArea s_viewArea;
ViewClipRect s_viewClip;
int32_t s_viewport[4] = {};

struct Vec3
{
    float x, y, z;
};
Vec3 Sub(Vec3 a, Vec3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 Cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// A vector of length zero comes back unchanged, which avoids a division by zero.
Vec3 Normalise(Vec3 v)
{
    const float l = std::sqrt(Dot(v, v));
    return l > 0.0f ? Vec3{v.x / l, v.y / l, v.z / l} : v;
}

// World-view must be computed first because the full product reads it. Pass false only when
// neither world nor view changed, since the stored world-view product is then still right. The
// shader update and the dirty mark come last so that they follow finished products.
void Recompute(bool worldView)
{
    if (worldView) Matrix_Multiply(s_matrices[MATRIX_WORLD_VIEW], s_matrices[MATRIX_WORLD], s_matrices[MATRIX_VIEW]);
    Matrix_Multiply(s_matrices[MATRIX_WORLD_VIEW_PROJECTION], s_matrices[MATRIX_WORLD_VIEW],
                    s_matrices[MATRIX_PROJECTION]);
    Shader_UpdateMatrices();
    StateManager_MarkMatricesDirty();
}

// (u, v, 0, 1) through a matrix, as a point.
Vec3 Transform(const float m[16], float u, float v)
{
    // With v = (u, v, 0, 1) as a row vector, the third matrix row drops out and the last row is
    // added whole.
    const float x = u * m[0] + v * m[4] + m[12];
    const float y = u * m[1] + v * m[5] + m[13];
    const float z = u * m[2] + v * m[6] + m[14];
    const float w = u * m[3] + v * m[7] + m[15];
    // The division by w turns the result back into a point. It is skipped for w = 1, where it
    // changes nothing, and for w = 0, where it is impossible.
    return w != 0.0f && w != 1.0f ? Vec3{x / w, y / w, z / w} : Vec3{x, y, z};
}
} // namespace

void Matrix_Identity(float m[16])
{
    std::memcpy(m, kIdentity, sizeof kIdentity);
}

// Products can be read as well as the three settable matrices. A type outside the table yields
// identity, so the output is filled in either case.
void Matrix_Get(int32_t type, float out[16])
{
    if (type < 0 || type >= MATRIX_MAX) return Matrix_Identity(out);
    std::memcpy(out, s_matrices[type], 64);
}

// Types above MATRIX_WORLD are refused because the products are derived and would be overwritten
// by the next Recompute. A call without a device or with a null matrix changes nothing.
void Matrix_Set(int32_t type, const float m[16])
{
    if (!g_pGraphicsDevice || type < 0 || type > MATRIX_WORLD || !m) return;
    Graphics_FlushBatch();
    std::memcpy(s_matrices[type], m, 64);
    Recompute(true);
    // The frustum planes come from view times projection, so a new world matrix leaves them valid.
    if (type != MATRIX_WORLD) s_frustumDirty = true;
}

// Sets up to three matrices with one flush and one recompute. A null pointer keeps the current
// matrix, and a change of projection alone skips the world-view product.
void Matrix_SetMatrices(const float* world, const float* view, const float* projection)
{
    if (!g_pGraphicsDevice) return;
    Graphics_FlushBatch();
    if (world) std::memcpy(s_matrices[MATRIX_WORLD], world, 64);
    if (view) std::memcpy(s_matrices[MATRIX_VIEW], view, 64);
    if (projection) std::memcpy(s_matrices[MATRIX_PROJECTION], projection, 64);
    Recompute(world || view);
    if (view || projection) s_frustumDirty = true;
}

// Computes a times b by rows, so a acts on a row vector before b does. The output is written while
// the inputs are still being read, so it must not overlap either of them: with out equal to a,
// out[0] would replace a[0] before out[1] needs it. Use Matrix_MultiplySafe when they may overlap.
void Matrix_Multiply(float out[16], const float a[16], const float b[16])
{
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c)
            out[r * 4 + c] = a[r * 4] * b[c] + a[r * 4 + 1] * b[4 + c] + a[r * 4 + 2] * b[8 + c] +
                             a[r * 4 + 3] * b[12 + c];
}

void Matrix_MultiplySafe(float out[16], const float a[16], const float b[16])
{
    float t[16];
    Matrix_Multiply(t, a, b);
    std::memcpy(out, t, sizeof t);
}

// Inverts in place by cofactors: inv collects the transposed cofactors, which are then divided by
// the determinant. All of them are computed before m is written, as each one reads the original
// elements. A determinant of exactly zero returns false and leaves m as it was.
bool Matrix_Invert(float m[16])
{
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expands the determinant along the first row, reusing the first column of inv, which already
    // holds the matching cofactors.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0f) return false;
    const float r = 1.0f / det;
    for (int32_t i = 0; i < 16; ++i) m[i] = inv[i] * r;
    return true;
}

// Builds a left-handed view matrix: z runs from eye to target, x is up cross z, and y is
// recomputed from both so that the three axes are at right angles even if up is tilted. The axes
// stand in the columns, and the last row moves the eye to the origin.
void Matrix_BuildLookAt(float m[16], const float eye[3], const float target[3], const float up[3])
{
    const Vec3 e{eye[0], eye[1], eye[2]};
    const Vec3 z = Normalise(Sub(Vec3{target[0], target[1], target[2]}, e));
    const Vec3 u = Normalise(Vec3{up[0], up[1], up[2]});
    const Vec3 x = Normalise(Cross(u, z));
    const Vec3 y = Normalise(Cross(z, x));
    const float rows[16] = {x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0, -Dot(x, e), -Dot(y, e), -Dot(z, e), 1};
    std::memcpy(m, rows, sizeof rows);
}

// Maps depth znear to 0 and zfar to 1. With 1 and 32000, m[10] is 1/31999 and m[14] is -1/31999,
// so z = 1 gives 0 and z = 32000 gives 1. Sizes or ranges that would divide by zero leave the
// identity. A negative h is allowed and mirrors the picture vertically.
void Matrix_BuildOrtho(float m[16], float w, float h, float znear, float zfar)
{
    Matrix_Identity(m);
    if (w == 0.0f || h == 0.0f || znear == zfar) return;
    m[0] = 2.0f / w;
    m[5] = 2.0f / h;
    m[10] = 1.0f / (zfar - znear);
    m[14] = znear / (znear - zfar);
    m[15] = 1.0f;
}

// Here w and h are the size of the visible rectangle at the near plane. Element 11 copies z into
// w, so the later division shrinks distant points; depth then runs from 0 at znear to 1 at zfar.
// Graphics_UpdateViewClip recognises a perspective matrix by that element.
void Matrix_BuildPerspective(float m[16], float w, float h, float znear, float zfar)
{
    Matrix_Identity(m);
    if (w == 0.0f || h == 0.0f || znear == zfar) return;
    m[0] = 2.0f * znear / w;
    m[5] = 2.0f * znear / h;
    m[10] = zfar / (zfar - znear);
    m[11] = 1.0f;
    m[14] = -znear * zfar / (zfar - znear);
    m[15] = 0.0f;
}

// The angle is the full vertical one, in radians. At 90 degrees the half angle has tangent 1, so
// m[5] is 1, and an aspect of 2 makes m[0] 0.5.
void Matrix_BuildPerspectiveFov(float m[16], float fov, float aspect, float znear, float zfar)
{
    Matrix_Identity(m);
    if (fov == 0.0f || aspect == 0.0f || znear == zfar) return;
    const float s = 1.0f / std::tan(fov / 2.0f);
    m[0] = s / aspect;
    m[5] = s;
    m[10] = zfar / (zfar - znear);
    m[11] = 1.0f;
    m[14] = -znear * zfar / (zfar - znear);
    m[15] = 0.0f;
}

// A row vector (1, 0) turned by 90 degrees becomes (0, -1), which is anticlockwise where y grows
// downwards.
void Matrix_BuildRotationZ(float m[16], float degrees)
{
    Matrix_Identity(m);
    const float a = degrees * kDegToRad;
    m[0] = std::cos(a);
    m[1] = -std::sin(a);
    m[4] = std::sin(a);
    m[5] = std::cos(a);
}

// Each plane is a sum or difference of matrix columns, because a row vector's clip coordinates are
// its dot products with the columns. A point is inside when its dot product with each plane is at
// least 0: plane 0, for instance, states w + x >= 0. Clip depth runs from 0 to w, so the near
// plane is the third column alone.
void Matrix_ExtractFrustumPlanes(float planes[6][4], const float m[16])
{
    auto col = [m](int32_t j, int32_t r) { return m[r * 4 + j]; };
    for (int32_t r = 0; r < 4; ++r)
    {
        planes[0][r] = col(3, r) + col(0, r);
        planes[1][r] = col(3, r) - col(0, r);
        planes[2][r] = col(3, r) - col(1, r);
        planes[3][r] = col(3, r) + col(1, r);
        planes[4][r] = col(2, r);
        planes[5][r] = col(3, r) - col(2, r);
    }
    // Scales each plane to a unit normal so that the dot product with a point is a distance. The
    // fourth component must be scaled too, or the plane would move.
    for (int32_t p = 0; p < 6; ++p)
    {
        const float l = std::sqrt(planes[p][0] * planes[p][0] + planes[p][1] * planes[p][1] + planes[p][2] * planes[p][2]);
        if (l > 0.0f)
            for (float& v : planes[p]) v /= l;
    }
}

int32_t Graphics_GetVerticalSign()
{
    return kHostVerticalSign;
}

void Win32_SetView2D(float x, float y, float w, float h, float angle)
{
    const float cx = x + w / 2.0f, cy = y + h / 2.0f;
    // The eye stands 16000 in front of depth 0 and looks along +z. With near 1 and far 32000 the
    // view covers depths -15999 to 16000, and a larger depth is farther away.
    const float eye[3] = {cx, cy, -16000.0f};
    const float target[3] = {cx, cy, 0.0f};
    // The view turns by tilting the up vector: angle 0 gives (0, 1), and angle 90 gives (-1, 0).
    const float a = -angle * kDegToRad;
    const float up[3] = {std::sin(a), std::cos(a), 0.0f};
    float view[16], projection[16];
    Matrix_BuildLookAt(view, eye, target, up);
    // Height -h: y grows downwards on the screen.
    Matrix_BuildOrtho(projection, w, -h * float(Graphics_GetVerticalSign()), 1.0f, 32000.0f);
    Matrix_SetMatrices(nullptr, view, projection);
    Graphics_SetViewDirty();
}

float Win32_ClampDepth(float depth)
{
    // A NaN depth would reach every vertex: it counts as 0.
    if (std::isnan(depth)) return 0.0f;
    return std::clamp(depth, -16000.0f, 16000.0f);
}

void Win32_SetCurrentDepth(float depth)
{
    g_CurrentDepth = Win32_ClampDepth(depth);
}

// Lets a depth beyond 16000 either way through, but still turns NaN into 0.
void Win32_SetCurrentDepthUnclamped(float depth)
{
    g_CurrentDepth = std::isnan(depth) ? 0.0f : depth;
}


// The area and its clip are stored even without a device; only the matrices then stay as they
// were.
void Graphics_SetViewArea(float x, float y, float w, float h, float angle)
{
    s_viewArea = {x, y, w, h, angle};
    Graphics_SetViewClip(x, y, w, h, angle);
    Win32_SetView2D(x, y, w, h, angle);
}

const ViewArea& Graphics_GetViewArea()
{
    return s_viewArea;
}

void Graphics_GetViewport(int32_t out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = s_viewport[i];
}

// Without a device the request is dropped entirely, so Graphics_GetViewport keeps reporting the
// previous rectangle.
void Graphics_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (!g_pGraphicsDevice) return;
    Graphics_FlushBatch();
    s_viewport[0] = x;
    s_viewport[1] = y;
    s_viewport[2] = w;
    s_viewport[3] = h;
    Graphics_SetDeviceViewport(x, y, w, h);
}

void Graphics_SetViewClip(float x, float y, float w, float h, float angle)
{
    if (std::fabs(angle) < 0.001f)
    {
        // An unrotated view gets just under one unit of margin on each side, so things touching
        // the edge still count as visible.
        s_viewClip = {x - 0.999f, y - 0.999f, x + w + 0.999f, y + h + 0.999f};
        return;
    }
    const float a = angle * kDegToRad;
    const float s = std::fabs(std::sin(a)), c = std::fabs(std::cos(a));
    // Size of the upright box around the rotated view, placed about the same centre. A 200 x 100
    // view at (0, 0) turned by 90 degrees gives W = 100 and H = 200, so the clip runs from (50,
    // -50) to (150, 150).
    const float W = c * w + s * h, H = s * w + c * h;
    s_viewClip = {x + (w - W) / 2.0f, y + (h - H) / 2.0f, x + (w + W) / 2.0f, y + (h + H) / 2.0f};
}

// Recovers position, size and angle of the view from its matrices and stores them as area and
// clip, without touching the matrices themselves. Either inverse may be null and is then computed
// here.
void Graphics_UpdateViewClip(const float view[16], const float projection[16], const float* inverseView,
                             const float* inverseViewProjection)
{
    if (projection[11] != 0.0f)
    {
        // Perspective: the whole room.
        float w = 1.0f, h = 1.0f;
        if (CRoom* room = Room_GetCurrent())
        {
            w = float(room->m_width);
            h = float(room->m_height);
        }
        s_viewArea = {0.0f, 0.0f, w, h, 0.0f};
        Graphics_SetViewClip(0.0f, 0.0f, w, h, 0.0f);
        return;
    }
    float iv[16], ivp[16];
    if (inverseView)
        std::memcpy(iv, inverseView, sizeof iv);
    else
    {
        // Matrix_Invert works in place, so the caller's view matrix is copied first.
        std::memcpy(iv, view, sizeof iv);
        Matrix_Invert(iv);
    }
    if (inverseViewProjection)
        std::memcpy(ivp, inverseViewProjection, sizeof ivp);
    else
    {
        Matrix_Multiply(ivp, view, projection);
        Matrix_Invert(ivp);
    }
    // Takes the midpoints of the four screen edges back to room space. The distance between
    // opposite midpoints is the width or height of the view, whatever its rotation.
    const Vec3 right = Transform(ivp, 1, 0), left = Transform(ivp, -1, 0);
    const Vec3 top = Transform(ivp, 0, 1), bottom = Transform(ivp, 0, -1);
    const Vec3 across = Sub(right, left), d = Sub(top, bottom);
    const float width = std::sqrt(Dot(across, across)), height = std::sqrt(Dot(d, d));
    // The last row of the inverse view is the eye position, which is the centre of the view. An
    // eye at x = 320 with width 640 gives x = 0.
    const float x = iv[12] - width / 2.0f, y = iv[13] - height / 2.0f;
    float angle = 0.0f;
    if (height > 0.0f)
    {
        // The arc cosine gives only 0 to 180 degrees, so a negative d.x selects the other half
        // turn: d = (-1, 0) gives 90 and becomes 270. The clamp stops a rounding error just above
        // 1 from producing NaN.
        angle = std::acos(std::clamp(d.y / height, -1.0f, 1.0f));
        if (d.x / height < 0.0f) angle = 2.0f * 3.14159265f - angle;
        angle = angle * 360.0f / (2.0f * 3.14159265f);
    }
    s_viewArea = {x, y, width, height, angle};
    Graphics_SetViewClip(x, y, width, height, angle);
}

const ViewClipRect& Graphics_GetViewClip()
{
    return s_viewClip;
}

// Replaces the clip alone. The next Graphics_SetViewClip call, including one made by
// Graphics_SetViewArea or Graphics_UpdateViewClip, overwrites it.
void Graphics_SetViewClipRect(const ViewClipRect& rect)
{
    s_viewClip = rect;
}

const Frustum& Graphics_GetFrustum()
{
    // Several matrix changes between two reads cost one extraction. The world matrix is left out,
    // so the planes are in world space and objects must be tested there.
    if (s_frustumDirty)
    {
        float vp[16];
        Matrix_MultiplySafe(vp, s_matrices[MATRIX_VIEW], s_matrices[MATRIX_PROJECTION]);
        Matrix_ExtractFrustumPlanes(s_frustum.planes, vp);
        s_frustumDirty = false;
    }
    return s_frustum;
}

void Graphics_SetViewDirty() {}
