// Cameras on OpenGL: each view's port shows its camera's rectangle of the
// room right side up (turned when the camera is), a room without views is
// shown through the default camera, and a window point maps back to the
// room point drawn there.
#include "Files/Code/Function.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics/Render.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"
#include "Orvane.h"
#include "Win32/Win32.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Support/BuiltinCall.h"
#include "Support/GraphicsFixture.h"

#include <string>
#include <vector>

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
// Two ports side by side, the right one showing its rectangle at half size
// and turned a quarter, drawn through cameras and (older data files)
// through the views themselves: every pixel a room square is drawn on maps
// back (window to room through that view) into that square.
TEST_F(CameraGL, WindowPointsMapToTheRoomPointDrawnThere)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    const SharedRunnerBlock block = Win32_GetSharedRunnerBlock();
    const RunnerGlobals globals = g_RunGlobals;
    const bool generation = g_Header.newGeneration;
    const bool surfaceInUse = g_AppSurface.enabledAtFrameStart;
    Win32_GetSharedRunnerBlock().clientWidth = Win32_GetSharedRunnerBlock().clientHeight = int32_t(kSize);
    g_RunGlobals.applicationSurfaceWidth = g_RunGlobals.applicationSurfaceHeight = int32_t(kSize);
    g_AppSurface.enabledAtFrameStart = true;

    struct Port
    {
        int32_t x, y, w, h;
        float view[5]; // x, y, width, height, angle
    } ports[] = {{0, 0, 8, 16, {100, 200, 8, 16, 0}}, {8, 0, 8, 8, {40, 60, 16, 16, 90}}};
    // Room squares 4 x 4 at corners of each view's rectangle.
    struct Square
    {
        int32_t view;
        float x, y;
        uint32_t colour;
    } squares[] = {{0, 100, 200, kRed}, {0, 104, 212, kGreen}, {1, 40, 60, kRed}, {1, 52, 60, kGreen}};

    for (bool cameras : {true, false})
    {
        g_Header.newGeneration = cameras;
        CRoom room;
        room.m_width = room.m_height = 1000;
        room.m_viewsEnabled = 1;
        Room_SetCurrent(&room);
        for (int32_t i = 0; i < 2; ++i)
        {
            const Port& p = ports[i];
            CView& v = room.m_views[i];
            v.visible = 1;
            v.portX = p.x, v.portY = p.y, v.portW = p.w, v.portH = p.h;
            v.viewX = p.view[0], v.viewY = p.view[1], v.viewW = p.view[2], v.viewH = p.view[3];
            v.angle = p.view[4];
            if (!cameras) continue;
            std::vector<RValue> args;
            for (float f : p.view)
                args.emplace_back(double(f));
            v.cameraId = Id(CallBuiltin("camera_create_view", args));
        }
        Render_UpdateViews();

        const float black[4] = {0, 0, 0, 1};
        device->ClearRenderTarget(colour, black);
        for (int32_t i = 0; i < 2; ++i)
        {
            const Port& p = ports[i];
            Graphics_SetViewport(p.x, p.y, p.w, p.h);
            if (cameras)
                CallBuiltin("camera_apply", {RValue(double(room.m_views[i].cameraId))});
            else
                Graphics_SetViewArea(p.view[0], p.view[1], p.view[2], p.view[3], p.view[4]);
            for (const Square& s : squares)
                if (s.view == i) Fill(s.x, s.y, s.x + 4, s.y + 4, s.colour);
            Vertex_FlushBatch();
        }

        for (const Square& s : squares)
        {
            const Port& p = ports[s.view];
            // Within a pixel's worth of room units.
            const float slack = p.view[2] / float(p.w);
            int32_t hits = 0;
            for (int32_t y = p.y; y < p.y + p.h; ++y)
                for (int32_t x = p.x; x < p.x + p.w; ++x)
                {
                    if (!ColourNear(Pixel(uint32_t(x), uint32_t(y)), s.colour)) continue;
                    ++hits;
                    float rx = -1, ry = -1;
                    Window_ToRoomThroughView(s.view, float(x) + 0.5f, float(y) + 0.5f, &rx, &ry);
                    const std::string at = std::string(cameras ? "camera " : "view ") + std::to_string(s.view) +
                                           " at " + std::to_string(x) + "," + std::to_string(y);
                    EXPECT_GE(rx, s.x - slack) << at;
                    EXPECT_LE(rx, s.x + 4 + slack) << at;
                    EXPECT_GE(ry, s.y - slack) << at;
                    EXPECT_LE(ry, s.y + 4 + slack) << at;
                    // Older files test the room point against the unturned
                    // rectangle, whose far edge a turned port's first row
                    // maps onto: only cameras test the port.
                    if (cameras)
                    {
                        EXPECT_EQ(Window_ViewAtPoint(float(x), float(y)), s.view) << at;
                    }
                }
            EXPECT_GT(hits, 0) << (cameras ? "camera " : "view ") << s.view << ": " << s.x << "," << s.y;
        }
        Room_SetCurrent(nullptr);
    }

    for (int32_t i = 0; i < kViewMappingSlots; ++i)
        Window_ClearViewMapping(i);
    g_PortScale = {};
    Camera_ClearViewCache();
    Win32_GetSharedRunnerBlock() = block;
    g_RunGlobals = globals;
    g_Header.newGeneration = generation;
    g_AppSurface.enabledAtFrameStart = surfaceInUse;
}
} // namespace
