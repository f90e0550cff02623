// Matrix builders, inverse, view area and view clip.
#include "Support/GraphicsFixture.h"

#include <cmath>

namespace
{
using MatrixTest = RecordingDeviceTest;

// Compares as many floats as want lists, so got must hold at least that many. A failure names row
// and column: element 13 is printed as [3][1], the y translation, since matrices are stored row by
// row with the translation in the last row.
void ExpectMatrix(const float* got, std::initializer_list<float> want, const char* what)
{
    int32_t i = 0;
    for (const float w : want)
    {
        EXPECT_NEAR(got[i], w, 1e-5f) << what << " [" << i / 4 << "][" << i % 4 << "]";
        ++i;
    }
}

// p * M for a point.
void Apply(const float m[16], float x, float y, float z, float out[4])
{
    // The point's fourth coordinate counts as 1, so the last row is added whole. The result is not
    // divided by out[3].
    for (int32_t c = 0; c < 4; ++c) out[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c];
}
} // namespace

TEST_F(MatrixTest, BuildersAndTheirDegenerateCases)
{
    float m[16];
    // x and y scale by 2 / 200 and 2 / 100. Depth scales by 1 / (101 - 1) = 0.01 and shifts by -1
    // * 0.01, so the near plane maps to 0 and the far plane to 1.
    Matrix_BuildOrtho(m, 200, 100, 1, 101);
    ExpectMatrix(m, {0.01f, 0, 0, 0, 0, 0.02f, 0, 0, 0, 0, 0.01f, 0, 0, 0, -0.01f, 1}, "ortho");
    // The size is measured at the near plane: 2 * 1 / 2 = 1 and 2 * 1 / 4 = 0.5. Depth uses 11 /
    // (11 - 1) = 1.1, and the 1 in the last column copies z into w.
    Matrix_BuildPerspective(m, 2, 4, 1, 11);
    ExpectMatrix(m, {1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1.1f, 1, 0, 0, -1.1f, 0}, "perspective");
    // The angle is vertical and in radians. Half of 90 degrees has a cotangent of 1, which scales
    // y; x is that divided by the aspect ratio 2.
    Matrix_BuildPerspectiveFov(m, 3.14159265f / 2, 2, 1, 11);
    ExpectMatrix(m, {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.1f, 1, 0, 0, -1.1f, 0}, "fov");
    Matrix_BuildRotationZ(m, 90);
    ExpectMatrix(m, {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "rotation");
    // The eye looks straight along +z with y as up, so the axes stay as they are and just the
    // negated eye position remains.
    const float eye[3] = {1, 2, -10}, target[3] = {1, 2, 0}, up[3] = {0, 1, 0};
    Matrix_BuildLookAt(m, eye, target, up);
    ExpectMatrix(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, 10, 1}, "look-at");

    struct Degenerate
    {
        float w, h, n, f;
    };
    // Zero width, zero height and equal near and far planes would each divide by zero. The
    // builders write the identity instead; m holds the look-at matrix before the first case, so an
    // untouched m would fail.
    for (const Degenerate d : {Degenerate{0, 1, 1, 2}, Degenerate{1, 0, 1, 2}, Degenerate{1, 1, 3, 3}})
    {
        Matrix_BuildOrtho(m, d.w, d.h, d.n, d.f);
        ExpectMatrix(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "degenerate ortho");
        Matrix_BuildPerspective(m, d.w, d.h, d.n, d.f);
        ExpectMatrix(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "degenerate perspective");
    }
}

TEST_F(MatrixTest, InverseUndoesAndSingularIsLeftAlone)
{
    float m[16], inv[16], product[16];
    Matrix_BuildRotationZ(m, 37);
    // A translation joins the rotation, so the inverse has to undo both.
    m[12] = 3;
    m[13] = -4;
    m[14] = 5;
    // Matrix_Invert works in place, so it gets a copy and m stays available for the product.
    std::copy(m, m + 16, inv);
    ASSERT_TRUE(Matrix_Invert(inv));
    Matrix_Multiply(product, m, inv);
    ExpectMatrix(product, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "m * inverse");
    // The second row is twice the first, which makes the determinant 0.
    float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
    float copy[16];
    std::copy(singular, singular + 16, copy);
    EXPECT_FALSE(Matrix_Invert(singular));
    // The comparison is exact: a failed inversion must not leave partly reduced rows behind.
    EXPECT_TRUE(std::equal(singular, singular + 16, copy));
    // The safe product may write over an input.
    Matrix_MultiplySafe(m, m, inv);
    ExpectMatrix(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "in place");
}

TEST_F(MatrixTest, ViewAreaMapsTheRectangleOntoClipSpaceWithYDown)
{
    Graphics_SetViewArea(100, 50, 640, 480, 0);
    float wvp[16], p[4];
    Matrix_Get(MATRIX_WORLD_VIEW_PROJECTION, wvp);
    Apply(wvp, 100, 50, 0, p);
    EXPECT_NEAR(p[0], -1, 1e-5f);
    EXPECT_NEAR(p[1], 1, 1e-5f); // the top of the rectangle is the top of the target
    // The far corner is 100 + 640 = 740 and 50 + 480 = 530.
    Apply(wvp, 740, 530, 0, p);
    EXPECT_NEAR(p[0], 1, 1e-5f);
    EXPECT_NEAR(p[1], -1, 1e-5f);
    // Depth 0 has to lie strictly between the near and far planes, or drawing at that depth would
    // be clipped.
    EXPECT_GT(p[2], 0.0f);
    EXPECT_LT(p[2], 1.0f);
    const ViewArea& area = Graphics_GetViewArea();
    EXPECT_EQ(area.w, 640);
    EXPECT_EQ(Graphics_GetVerticalSign(), 1);
    // Without a device nothing changes.
    g_pGraphicsDevice = nullptr;
    Graphics_SetViewArea(0, 0, 10, 10, 0);
    float after[16];
    Matrix_Get(MATRIX_WORLD_VIEW_PROJECTION, after);
    EXPECT_TRUE(std::equal(after, after + 16, wvp));
    // The fixture's device is put back before the test ends.
    g_pGraphicsDevice = device;
}

TEST_F(MatrixTest, ViewClipMarginsAndRotatedBoxes)
{
    struct Case
    {
        float x, y, w, h, angle;
        ViewClipRect want;
    };
    // At 0.0005 degrees the box counts as unrotated and grows by 0.999 on each side: 10 - 0.999 =
    // 9.001. At 90 degrees the half sizes 50 and 25 swap around the centre (60, 45), giving 35 to
    // 85 and -5 to 95. At 45 degrees the half diagonal is 70.7107, so the left edge is 50 -
    // 70.7107.
    const Case cases[] = {
        {10, 20, 100, 50, 0.0005f, {9.001f, 19.001f, 110.999f, 70.999f}},
        {10, 20, 100, 50, 90, {35, -5, 85, 95}},
        {0, 0, 100, 100, 45, {-20.710678f, -20.710678f, 120.710678f, 120.710678f}},
    };
    for (const Case& c : cases)
    {
        Graphics_SetViewClip(c.x, c.y, c.w, c.h, c.angle);
        const ViewClipRect& r = Graphics_GetViewClip();
        EXPECT_NEAR(r.left, c.want.left, 1e-3f) << c.angle;
        EXPECT_NEAR(r.top, c.want.top, 1e-3f) << c.angle;
        EXPECT_NEAR(r.right, c.want.right, 1e-3f) << c.angle;
        EXPECT_NEAR(r.bottom, c.want.bottom, 1e-3f) << c.angle;
    }
}

TEST_F(MatrixTest, CameraMatricesGiveBackTheirViewArea)
{
    Graphics_SetViewArea(30, 40, 320, 240, 0);
    float view[16], projection[16];
    Matrix_Get(MATRIX_VIEW, view);
    Matrix_Get(MATRIX_PROJECTION, projection);
    // The clip is first shrunk to a 1 x 1 box, so the edges checked below must come from
    // Graphics_UpdateViewClip.
    Graphics_SetViewClip(0, 0, 1, 1, 0);
    Graphics_UpdateViewClip(view, projection, nullptr, nullptr);
    const ViewArea& a = Graphics_GetViewArea();
    EXPECT_NEAR(a.x, 30, 1e-2f);
    EXPECT_NEAR(a.y, 40, 1e-2f);
    EXPECT_NEAR(a.w, 320, 1e-2f);
    EXPECT_NEAR(a.h, 240, 1e-2f);
    const ViewClipRect& r = Graphics_GetViewClip();
    EXPECT_NEAR(r.left, 30, 1e-2f);
    // The bottom edge is 40 + 240 = 280.
    EXPECT_NEAR(r.bottom, 280, 1e-2f);
    // A perspective projection covers the room (1 x 1 without one).
    Matrix_BuildPerspective(projection, 2, 2, 1, 10);
    Graphics_UpdateViewClip(view, projection, nullptr, nullptr);
    EXPECT_EQ(Graphics_GetViewArea().w, 1.0f);
}

TEST_F(MatrixTest, FrustumPlanesOfAnOrthographicView)
{
    Graphics_SetViewArea(0, 0, 100, 100, 0);
    const Frustum& f = Graphics_GetFrustum();
    // Left plane: x >= 0, so (1, 0, 0, 0) after normalising.
    EXPECT_NEAR(f.planes[0][0], 1, 1e-5f);
    EXPECT_NEAR(f.planes[0][3], 0, 1e-4f);
    // Right plane: x <= 100.
    EXPECT_NEAR(f.planes[1][0], -1, 1e-5f);
    EXPECT_NEAR(f.planes[1][3], 100, 1e-3f);
}

TEST(DrawingDepth, ClampsToTheDrawingRange)
{
    struct Case
    {
        float in, out;
    };
    // NaN compares false with both limits, so clamping by comparison alone would let it through.
    // It must become 0, and a NaN that got through would fail the equality check.
    for (const Case c : {Case{0, 0}, Case{-20000, -16000}, Case{16000.5f, 16000}, Case{NAN, 0}, Case{123.5f, 123.5f}})
    {
        EXPECT_EQ(Win32_ClampDepth(c.in), c.out);
        Win32_SetCurrentDepth(c.in);
        EXPECT_EQ(Win32_GetCurrentDepth(), c.out);
    }
}
