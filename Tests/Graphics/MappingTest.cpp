// Window-to-room mapping: letterbox bars, the view a point falls in
// (overlapping views, user-surface views, points outside every view),
// rotated views, cameras, and a minimised window.
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics/Render.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"
#include "Orvane.h"
#include "Win32/Win32.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace
{
struct View
{
    int32_t portX, portY, portW, portH;
    float x, y, w, h, angle = 0;
    int32_t surface = -1;
};

class Mapping : public testing::Test
{
  protected:
    void SetUp() override
    {
        m_block = Win32_GetSharedRunnerBlock();
        m_globals = g_RunGlobals;
        m_header = g_Header.newGeneration;
        m_sizes = Graphics_GetSizes();
        CameraManager_Reset(g_CameraManager);
        g_Header.newGeneration = false;
        Room_SetCurrent(&m_room);
        Window(640, 480, 640, 480);
        g_AppSurface.enabledAtFrameStart = true;
        Graphics_SetKeepAspect(false);
    }
    void TearDown() override
    {
        Room_SetCurrent(nullptr);
        Win32_GetSharedRunnerBlock() = m_block;
        g_RunGlobals = m_globals;
        g_Header.newGeneration = m_header;
        Graphics_GetSizes() = m_sizes;
        Graphics_SetKeepAspect(false);
        CameraManager_Reset(g_CameraManager);
        for (int32_t i = 0; i < kViewMappingSlots; ++i)
            Window_ClearViewMapping(i);
        g_PortScale = {};
    }
    // Client and back buffer w x h, application surface sw x sh.
    void Window(int32_t w, int32_t h, int32_t sw, int32_t sh)
    {
        Win32_GetSharedRunnerBlock().clientWidth = w;
        Win32_GetSharedRunnerBlock().clientHeight = h;
        Graphics_GetSizes().backW = uint32_t(w);
        Graphics_GetSizes().backH = uint32_t(h);
        g_RunGlobals.applicationSurfaceWidth = sw;
        g_RunGlobals.applicationSurfaceHeight = sh;
    }
    // The room's views (enabled), recorded in the mapping as a frame does.
    void Views(const std::vector<std::pair<int32_t, View>>& views)
    {
        m_room.m_viewsEnabled = 1;
        for (const auto& [i, v] : views)
        {
            CView& c = m_room.m_views[i];
            c.visible = 1;
            c.portX = v.portX, c.portY = v.portY, c.portW = v.portW, c.portH = v.portH;
            c.viewX = v.x, c.viewY = v.y, c.viewW = v.w, c.viewH = v.h, c.angle = v.angle;
            c.surfaceId = v.surface;
            if (g_Header.newGeneration) c.cameraId = Camera_CreateFromView(g_CameraManager, c)->m_id;
        }
        Render_UpdateViews();
    }
    std::pair<float, float> ToRoom(float x, float y)
    {
        float rx = -1, ry = -1;
        Window_ToRoom(x, y, &rx, &ry);
        return {rx, ry};
    }
    CRoom m_room;

  private:
    SharedRunnerBlock m_block;
    RunnerGlobals m_globals;
    bool m_header;
    GraphicsSizes m_sizes;
};

using P = std::pair<float, float>;

TEST_F(Mapping, LetterboxBarsAndTheSurfaceRectangle)
{
    struct Case
    {
        const char* what;
        int32_t w, h, sw, sh;
        bool keep;
        int32_t rect[4];
    };
    const Case cases[] = {
        {"no keep-aspect", 640, 480, 640, 240, false, {0, 0, 640, 480}},
        {"2:1 surface in 4:3: bars above and below", 640, 480, 640, 320, true, {0, 80, 640, 400}},
        {"1:1 surface in 4:3: bars left and right", 640, 480, 300, 300, true, {80, 0, 560, 480}},
        {"same aspect: no bars", 640, 480, 320, 240, true, {0, 0, 640, 480}},
    };
    for (const Case& c : cases)
    {
        Window(c.w, c.h, c.sw, c.sh);
        Graphics_SetKeepAspect(c.keep);
        int32_t r[4];
        Window_GetAppSurfaceRect(&r[0], &r[1], &r[2], &r[3]);
        EXPECT_EQ(std::vector<int32_t>(r, r + 4), std::vector<int32_t>(c.rect, c.rect + 4)) << c.what;
    }
    // Without the surface in use this frame there are no bars.
    g_AppSurface.enabledAtFrameStart = false;
    Window(640, 480, 640, 240);
    Graphics_SetKeepAspect(true);
    int32_t bx, by;
    Window_GetLetterbox(&bx, &by);
    EXPECT_EQ(by, 0);
}

TEST_F(Mapping, APointInABarLiesOutsideTheRoom)
{
    m_room.m_width = 640;
    m_room.m_height = 240;
    Window(640, 480, 640, 320);
    Graphics_SetKeepAspect(true);
    EXPECT_EQ(ToRoom(10, 40), P(10, -30));
    EXPECT_EQ(ToRoom(10, 440), P(10, 270));
    EXPECT_EQ(ToRoom(320, 240), P(320, 120));
}

TEST_F(Mapping, ThePointGoesThroughTheRightView)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int32_t, View>> views;
        float wx, wy;
        P room;
        int32_t view;
    };
    const View whole{0, 0, 640, 480, 0, 0, 320, 240};
    const View corner{0, 0, 320, 240, 1000, 1000, 320, 240};
    View userSurface = corner;
    userSurface.surface = 5;
    const Case cases[] = {
        {"one view, scaled", {{0, whole}}, 100, 50, {50, 25}, 0},
        {"overlapping: the higher view", {{0, whole}, {1, corner}}, 10, 10, {1010, 1010}, 1},
        {"overlapping, outside the higher", {{0, whole}, {1, corner}}, 400, 300, {200, 150}, 0},
        {"a user-surface view is never used", {{0, whole}, {1, userSurface}}, 10, 10, {5, 5}, 0},
        {"outside every view: the lowest", {{1, {0, 0, 320, 240, 0, 0, 320, 240}}, {2, {320, 240, 320, 240, 500, 500, 320, 240}}},
         400, 100, {400, 100}, -1},
    };
    for (const Case& c : cases)
    {
        m_room.m_views[0].visible = m_room.m_views[1].visible = m_room.m_views[2].visible = 0;
        Views(c.views);
        EXPECT_EQ(ToRoom(c.wx, c.wy), c.room) << c.what;
        EXPECT_EQ(Window_ViewAtPoint(c.wx, c.wy), c.view) << c.what;
    }
}

TEST_F(Mapping, RotatedViewsConvertBothWays)
{
    Window(100, 100, 100, 100);
    Views({{0, {0, 0, 100, 100, 0, 0, 100, 100, 90}}});
    EXPECT_EQ(ToRoom(60, 50), P(50, 60));
    int32_t x, y;
    Window_RoomToWindow(0, 50, 60, &x, &y);
    EXPECT_EQ(x, 60);
    EXPECT_EQ(y, 50);
    // An inactive slot leaves the rounded room position.
    Window_RoomToWindow(9, 50.5f, 61.5f, &x, &y);
    EXPECT_EQ(x, 50); // halves to even
    EXPECT_EQ(y, 62);
}

// Room positions a script gives (any number) map to window positions within
// the 32-bit range; what is not a number maps to 0.
TEST_F(Mapping, RoomPositionsBeyondTheIntegerRangeMapToItsEnds)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    int32_t x, y;
    Window_RoomToWindow(9, -inf, nan, &x, &y);
    EXPECT_EQ(x, INT32_MIN);
    EXPECT_EQ(y, 0);
    Window_RoomToWindow(9, 1e30f, -1e30f, &x, &y);
    EXPECT_EQ(x, INT32_MAX);
    EXPECT_EQ(y, INT32_MIN);
}

TEST_F(Mapping, CamerasMapThroughTheirMatrices)
{
    g_Header.newGeneration = true;
    Views({{0, {0, 0, 640, 480, 0, 0, 320, 240}}});
    EXPECT_EQ(ToRoom(100, 50), P(50, 25));
    int32_t x, y;
    Window_RoomToWindow(0, 50, 25, &x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    // Port scale: the union of the visible ports against the surface.
    EXPECT_EQ(g_PortScale.x, 1.0f);
}

// A camera maps through the rectangle and angle it was last given, even
// before it is drawn; a turned camera maps a point where a turned view of
// the same rectangle does; a view without a camera gives port pixels.
TEST_F(Mapping, CamerasMapThroughTheRectangleAndAngleTheyWereGiven)
{
    struct Case
    {
        const char* what;
        float x, y, angle; // given to the camera after the frame's update
        bool camera;
        float wx, wy;
        P room;
    };
    const Case cases[] = {
        {"as made", 0, 0, 0, true, 60, 50, {60, 50}},
        {"moved since", 30, 40, 0, true, 60, 50, {90, 90}},
        {"turned a quarter", 0, 0, 90, true, 60, 50, {50, 60}},
        {"turned half round", 0, 0, 180, true, 60, 20, {40, 80}},
        {"no camera", 500, 500, 0, false, 60, 50, {60, 50}},
    };
    Window(100, 100, 100, 100);
    for (const Case& c : cases)
    {
        // The same turned view without cameras, for comparison.
        g_Header.newGeneration = false;
        Views({{0, {0, 0, 100, 100, c.x, c.y, 100, 100, c.angle}}});
        const P view = ToRoom(c.wx, c.wy);

        g_Header.newGeneration = true;
        Views({{0, {0, 0, 100, 100, 0, 0, 100, 100}}});
        const int32_t id = m_room.m_views[0].cameraId;
        CCamera* camera = Camera_Find(g_CameraManager, id);
        ASSERT_NE(camera, nullptr);
        camera->m_viewX = c.x;
        camera->m_viewY = c.y;
        camera->m_angle = c.angle;
        camera->m_viewChanged = 1;
        if (!c.camera)
        {
            Camera_Destroy(g_CameraManager, id);
            EXPECT_EQ(ToRoom(c.wx, c.wy), c.room) << c.what;
            continue;
        }
        EXPECT_EQ(ToRoom(c.wx, c.wy), c.room) << c.what;
        EXPECT_EQ(view, c.room) << c.what << " (view)";
        int32_t x, y;
        Window_RoomToWindow(0, c.room.first, c.room.second, &x, &y);
        // Back the other way, within the truncation of the last step.
        EXPECT_NEAR(x, c.wx, 1) << c.what;
        EXPECT_NEAR(y, c.wy, 1) << c.what;
    }
}

TEST_F(Mapping, AMinimisedWindowMapsWithoutDividingByZero)
{
    m_room.m_width = 640;
    m_room.m_height = 480;
    Window(0, 0, 640, 480);
    EXPECT_EQ(ToRoom(10, 10), P(0, 0));
    Views({{0, {0, 0, 640, 480, 0, 0, 320, 240}}});
    const P p = ToRoom(10, 10);
    EXPECT_TRUE(std::isfinite(p.first) && std::isfinite(p.second));
}

TEST_F(Mapping, NoVisibleViewLeavesThePortScaleFromTheStartingBounds)
{
    m_room.m_viewsEnabled = 1;
    Render_UpdateViews();
    EXPECT_EQ(g_PortScale.x, 640.0f / (-999999.0f - 999999.0f));
    EXPECT_EQ(g_ViewMapping.count, 0);
}
} // namespace
