// Cameras on OpenGL: each view's port shows its camera's rectangle of the
// room right side up (turned when the camera is), and a room without views
// is shown through the default camera.
#include "Files/Code/Function.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Support/BuiltinCall.h"
#include "Support/GraphicsFixture.h"

namespace
{
constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFF0000FF, kGreen = 0xFF00FF00;

class CameraGL : public OffscreenGLTest
{
  protected:
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        if (!device) return;
        PrepareBatch();
        g_RenderStateManager.SetRenderState(2, 0); // no depth test
        int32_t id;
        if (!Function_Find("camera_create", &id)) Camera_RegisterBuiltins();
    }
    void TearDown() override
    {
        if (device)
        {
            CameraManager_Reset(g_CameraManager);
            ReleaseBatch();
        }
        OffscreenGLTest::TearDown();
    }
    static int32_t Id(const RValue& v) { return int32_t(v.val); }
    // The room rectangle (x0, y0)..(x1, y1) drawn through the current matrices.
    void Fill(float x0, float y0, float x1, float y1, uint32_t colour)
    {
        DrawColoured(HostPrimitive::TriangleList, Quad(x0, y0, x1, y1, 0, colour));
    }
    void Expect(uint32_t x, uint32_t y, uint32_t colour)
    {
        EXPECT_TRUE(ColourNear(Pixel(x, y), colour)) << x << "," << y << ": " << std::hex << Pixel(x, y);
    }
};

TEST_F(CameraGL, EachPortShowsItsCamerasRectangle)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    // The left half of the target shows room (100, 200) 8 x 16; the right
    // half room (0, 0) 8 x 16 turned half round.
    const int32_t left =
        Id(CallBuiltin("camera_create_view", {RValue(100.0), RValue(200.0), RValue(8.0), RValue(16.0)}));
    const int32_t right = Id(CallBuiltin(
        "camera_create_view", {RValue(0.0), RValue(0.0), RValue(8.0), RValue(16.0), RValue(180.0)}));

    Graphics_SetViewport(0, 0, 8, 16);
    CallBuiltin("camera_apply", {RValue(double(left))});
    Fill(100, 200, 104, 204, kRed); // the view's top-left corner
    Vertex_FlushBatch();
    Graphics_SetViewport(8, 0, 8, 16);
    CallBuiltin("camera_apply", {RValue(double(right))});
    Fill(0, 0, 4, 4, kGreen); // its top-left corner, at the port's bottom right
    Vertex_FlushBatch();

    Expect(1, 1, kRed);
    Expect(3, 3, kRed);
    Expect(1, 14, kBlack); // not upside down
    Expect(6, 1, kBlack);
    Expect(13, 13, kGreen);
    Expect(15, 15, kGreen);
    Expect(9, 1, kBlack);
    Expect(9, 14, kBlack);
}

TEST_F(CameraGL, ARoomWithoutViewsIsShownThroughTheDefaultCamera)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    Graphics_SetViewport(0, 0, 16, 16);
    Render_SetViewAreaThroughCamera(32, 0, 16, 16, 0);
    EXPECT_NE(Camera_GetActive(g_CameraManager), nullptr);
    Fill(44, 12, 48, 16, kRed); // the bottom-right corner of the room area
    Vertex_FlushBatch();
    Expect(14, 14, kRed);
    Expect(1, 1, kBlack);
    Expect(14, 1, kBlack);
    Camera_ClearViewCache();
}
} // namespace
