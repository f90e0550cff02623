// One frame on the recording device: the order of its passes, the order of
// layers, the walk of a layer's instances, and the single-instance path of
// the draw-event passes.
#include "Object/ObjectTestSupport.h"

#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Base/ScriptError.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Room/Room_Layers.h"
#include "Host/GraphicsRecording.h"
#include "Orvane.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{
enum : int32_t
{
    OA = 0, // every draw event
    OB = 1, // Draw and Draw GUI only
};

// What a frame did, as text: "clear", or "<instance letter><subtype>".
std::vector<std::string> g_Log;
std::vector<std::pair<CInstance*, char>> g_Names;
// Set: the Post-draw event leaves a surface target set.
bool g_LeaveTargetSet = false;
// The viewport each Draw event ran in.
std::vector<std::array<int32_t, 4>> g_DrawViewports;

void Perform(CInstance* self, int32_t type, int32_t subtype)
{
    char name = '?';
    for (const auto& [i, n] : g_Names)
        if (i == self) name = n;
    g_Log.push_back(std::string(1, name) + std::to_string(type == 8 ? subtype : -1));
    if (type == 8 && subtype == 0)
    {
        std::array<int32_t, 4> vp;
        Graphics_GetViewport(vp.data());
        g_DrawViewports.push_back(vp);
    }
    if (g_LeaveTargetSet && subtype == 77) Surface_PushTarget(0, Surface_Create(8, 8, -1, 6));
}

void Clear(uint32_t, uint32_t flags)
{
    g_Log.push_back(flags & 1 ? "clear" : "depth");
}

const RenderHooks kHooks = {Perform, Clear};

class Frame : public ObjectTest::Fixture
{
  protected:
    void SetUp() override
    {
        ObjectTest::Fixture::SetUp();
        m_globals = g_RunGlobals;
        std::vector<std::optional<DataFile::ObjectDef>> o(2);
        o[OA] = DataFile::ObjectDef{};
        o[OA]->name = "oAll";
        for (int32_t s : {76, 72, 0, 73, 77, 74, 64, 75})
            o[OA]->events.push_back({8, s, 1});
        o[OB] = DataFile::ObjectDef{};
        o[OB]->name = "oDraw";
        o[OB]->events = {{8, 0, 2}, {8, 64, 3}};
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        ObjectLists_Build();
        m_device = new HostRecordingDevice;
        g_pGraphicsDevice = m_device;
        StateManager_SetDefaults();
        g_RenderStateManager.SetDefaults();
        Vertex_CreateBuiltinShaders();
        m_run = UseRoom();
        m_run->m_showColour = 0;
        Render_SetHooks(&kHooks);
        g_LeaveTargetSet = false;
        g_Log.clear();
        g_Names.clear();
        g_DrawViewports.clear();
    }
    void TearDown() override
    {
        Render_SetHooks(nullptr);
        while (Surface_GetStackDepth() > 0)
            Surface_PopTarget();
        Surface_FreeAll();
        g_RunGlobals = m_globals;
        // The layers' drawing depth is the process's; later tests draw at 0.
        Win32_SetCurrentDepth(0);
        g_LayerForceDrawDepth = false;
        Layer_ClearRoomLayers(m_run);
        Vertex_FlushBatch();
        Vertex_ReleaseDeviceObjects();
        StateManager_ReleaseObjects();
        // Device copies made on this device go with it; the white texture of
        // empty stages outlives the test, not its views.
        Texture_FlushAll(true);
        Graphics_ReleaseTextureViews(Graphics_GetWhiteTexture());
        g_pGraphicsDevice = nullptr;
        delete m_device;
        ObjectTest::Fixture::TearDown();
    }
    CInstance* Make(char name, int32_t object, int32_t depth)
    {
        CInstance* i = m_run->CreateInstanceAtDepth(0, 0, depth, object);
        g_Names.push_back({i, name});
        return i;
    }
    HostRecordingDevice* m_device = nullptr;
    CRoom* m_run = nullptr;
    RunnerGlobals m_globals;
};

TEST_F(Frame, ThePassesRunInTheirOrder)
{
    Make('a', OA, 0);
    m_run->m_clearDisplay = 1;
    Render_DrawAllViews();
    // The window is cleared once, just before the first Pre-draw event.
    const std::vector<std::string> want = {"clear", "a76", "depth", "a72", "a0", "a73", "a77", "a74", "a64", "a75"};
    EXPECT_EQ(g_Log, want);
}

TEST_F(Frame, LayersDrawDeepestFirstAndLaterCreatedFirstAtEqualDepth)
{
    CInstance* near = Make('n', OB, -10);
    CInstance* far = Make('f', OB, 50);
    CLayer* first = Layer_CreateNamed(m_run, 20, "First");
    CLayer* second = Layer_CreateNamed(m_run, 20, "Second");
    CInstance* one = Make('1', OB, 0);
    CInstance* two = Make('2', OB, 0);
    Layer_RemoveInstance(m_run, one);
    Layer_AddInstanceToLayer(m_run, first, one);
    Layer_RemoveInstance(m_run, two);
    Layer_AddInstanceToLayer(m_run, second, two);
    (void)near;
    (void)far;
    Render_DrawLayers(Graphics_GetViewClip());
    EXPECT_EQ(g_Log, (std::vector<std::string>{"f0", "20", "10", "n0"}));

    // An invisible layer is skipped whole.
    g_Log.clear();
    second->m_visible = 0;
    Render_DrawLayers(Graphics_GetViewClip());
    EXPECT_EQ(g_Log, (std::vector<std::string>{"f0", "10", "n0"}));
}

TEST_F(Frame, ADeactivatedInstanceEndsItsLayersWalk)
{
    CLayer* l = Layer_CreateNamed(m_run, 5, "L");
    std::vector<CInstance*> made;
    for (char c : {'a', 'b', 'c'})
    {
        CInstance* i = Make(c, OB, 0);
        Layer_RemoveInstance(m_run, i);
        Layer_AddInstanceToLayer(m_run, l, i);
        made.push_back(i);
    }
    // An instance element whose instance is deactivated stops the walk even
    // when it was not moved to the tail.
    const std::vector<std::string> all = [&] {
        Render_DrawLayers(Graphics_GetViewClip());
        return g_Log;
    }();
    ASSERT_EQ(all.size(), 3u);
    g_Log.clear();
    CInstance* middle = nullptr;
    for (const auto& [i, n] : g_Names)
        if (n == all[1][0]) middle = i;
    middle->m_instanceFlags |= INST_DEACTIVATED;
    Render_DrawLayers(Graphics_GetViewClip());
    EXPECT_EQ(g_Log, std::vector<std::string>{all[0]});

    // Invisible instances, and those drawn by a sequence, are not drawn.
    middle->m_instanceFlags &= ~INST_DEACTIVATED;
    made[0]->m_instanceFlags &= ~INST_VISIBLE;
    made[1]->m_instanceFlags |= 0x800000; // with the drawn-by-sequence flag
    made[2]->m_instanceFlags &= ~INST_DRAWN_BY_SEQUENCE;
    made[2]->m_instanceFlags |= 0x800000;
    g_Log.clear();
    Render_DrawLayers(Graphics_GetViewClip());
    EXPECT_EQ(g_Log, std::vector<std::string>{"c0"});
}

TEST_F(Frame, DrawEventsReachOnlyLiveInstancesOnVisibleLayers)
{
    CInstance* only = Make('s', OB, 3);
    // The other object has no instance: only 's' is performed, at its
    // layer's depth.
    Render_DrawEventThroughLayers(Graphics_GetViewClip(), 8, 64);
    EXPECT_EQ(g_Log, std::vector<std::string>{"s64"});
    EXPECT_EQ(Win32_GetCurrentDepth(), 3.0f);
    // A deactivated single instance is not performed.
    g_Log.clear();
    only->m_instanceFlags |= INST_DEACTIVATED;
    Render_DrawEventThroughLayers(Graphics_GetViewClip(), 8, 64);
    EXPECT_TRUE(g_Log.empty());
    // Nor is one whose layer is invisible.
    only->m_instanceFlags &= ~INST_DEACTIVATED;
    Layer_FindById(m_run, only->m_layer)->m_visible = 0;
    Render_DrawEventThroughLayers(Graphics_GetViewClip(), 8, 64);
    EXPECT_TRUE(g_Log.empty());
    Layer_FindById(m_run, only->m_layer)->m_visible = 1;
    // An event no object has costs nothing and performs nothing.
    Render_DrawEventThroughLayers(Graphics_GetViewClip(), 8, 76);
    EXPECT_TRUE(g_Log.empty());
    // With a forced depth every layer draws at it, unclamped.
    g_LayerForceDrawDepth = true;
    g_LayerForcedDepth = 20000;
    Render_DrawLayers(Graphics_GetViewClip());
    EXPECT_EQ(Win32_GetCurrentDepth(), 20000.0f);
    g_LayerForceDrawDepth = false;
}

TEST_F(Frame, ATargetLeftSetRaisesAndSkipsTheSurfaceGuiAndCursor)
{
    Make('a', OA, 0);
    g_LeaveTargetSet = true;
    std::string error;
    try
    {
        Render_DrawAllViews();
    }
    catch (const ScriptErrorRaised& e)
    {
        error = e.what();
    }
    EXPECT_EQ(error, "Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
    EXPECT_EQ(g_Log, (std::vector<std::string>{"a76", "a72", "a0", "a73", "a77"}));
    EXPECT_EQ(g_PortScale.x, 1.0f);
}

TEST_F(Frame, TheApplicationSurfaceIsMadeAndDrawnLetterboxed)
{
    g_RunGlobals.applicationSurfaceWidth = 320;
    g_RunGlobals.applicationSurfaceHeight = 240;
    Render_DrawAllViews();
    const int32_t id = int32_t(g_RunGlobals.applicationSurface);
    ASSERT_TRUE(Surface_Exists(id));
    EXPECT_EQ(Surface_GetWidth(id), 320);
    EXPECT_EQ(Surface_GetStackDepth(), 0);
    // Switched off: freed at the next frame.
    g_RunGlobals.useApplicationSurface = false;
    Render_DrawAllViews();
    EXPECT_FALSE(Surface_Exists(id));
    EXPECT_EQ(g_RunGlobals.applicationSurface, RunnerGlobals::kNoApplicationSurface);

    // A 2:1 surface in a 1:1 window: full width, half the height, centred.
    struct Case
    {
        float sw, sh;
        bool keep;
        float want[4];
    } cases[] = {{200, 100, true, {0, 100, 400, 200}},
                 {100, 200, true, {100, 0, 200, 400}},
                 {200, 100, false, {0, 0, 400, 400}},
                 {400, 400, true, {0, 0, 400, 400}}};
    for (const Case& c : cases)
    {
        float r[4];
        Render_LetterboxRect(c.sw, c.sh, 0, 0, 400, 400, c.keep, r);
        EXPECT_EQ(std::vector<float>(r, r + 4), std::vector<float>(c.want, c.want + 4)) << c.sw << "x" << c.sh;
    }
}

TEST_F(Frame, ABackgroundWithoutASpriteFillsTheTargetWithItsColourClamped)
{
    CLayer* l = Layer_CreateNamed(m_run, 0, "Back");
    auto* bg = static_cast<CLayerBackgroundElement*>(Layer_NewElement(LAYER_ELEMENT_BACKGROUND));
    bg->m_pBackground = new LayerBackgroundData();
    Layer_AddElement(m_run, l, bg, true);
    bg->m_pBackground->index = -1;
    bg->m_pBackground->blend = 0x123456;
    for (const auto& [alpha, byte] : {std::pair{1.5f, 0xFFu}, {-0.2f, 0x00u}, {0.5f, 0x7Fu}})
    {
        bg->m_pBackground->alpha = alpha;
        m_device->Clear();
        Render_DrawBackground(Graphics_GetViewClip(), l, bg);
        std::vector<const void*> buffers;
        for (const HostCallRecord& c : m_device->calls)
            if (c.call == HostCall::SetVertexBuffer) buffers.push_back(c.object);
        uint32_t colour = 0;
        for (const HostCallRecord& c : m_device->calls)
            if (c.call == HostCall::UpdateBuffer && c.bytes.size() == 64 &&
                std::find(buffers.begin(), buffers.end(), c.object) != buffers.end())
                std::memcpy(&colour, c.bytes.data() + 12, 4);
        EXPECT_EQ(colour, 0x123456u | byte << 24) << alpha;
    }
}

TEST_F(Frame, ViewsEnabledWithNoneVisibleDrawNothingOfTheRoom)
{
    Make('a', OA, 0);
    m_run->m_viewsEnabled = 1;
    Render_DrawAllViews();
    EXPECT_EQ(g_Log, (std::vector<std::string>{"a76", "a77", "a74", "a64", "a75"}));
}

TEST_F(Frame, APortWithoutWidthOrHeightIsDrawnEmptyAtItsPlace)
{
    // The only visible port spans nothing along one axis: its view is drawn
    // into a viewport of that size where the port is, not at a scale divided
    // by zero.
    struct Case
    {
        const char* what;
        int32_t x, y, w, h;
    } cases[] = {{"no width", 0, 0, 0, 16}, {"no height", 0, 0, 16, 0}, {"neither", 4, 4, 0, 0}};
    Make('a', OA, 0);
    m_run->m_viewsEnabled = 1;
    CView& v = m_run->m_views[0];
    v.visible = 1;
    v.viewW = v.viewH = 16;
    for (const Case& c : cases)
    {
        v.portX = c.x;
        v.portY = c.y;
        v.portW = c.w;
        v.portH = c.h;
        g_DrawViewports.clear();
        Render_DrawAllViews();
        ASSERT_EQ(g_DrawViewports.size(), 1u) << c.what;
        const std::array<int32_t, 4>& vp = g_DrawViewports[0];
        if (c.w == 0)
        {
            EXPECT_EQ(vp[0], c.x) << c.what;
            EXPECT_EQ(vp[2], 0) << c.what;
        }
        if (c.h == 0)
        {
            EXPECT_EQ(vp[1], c.y) << c.what;
            EXPECT_EQ(vp[3], 0) << c.what;
        }
        EXPECT_TRUE(std::isfinite(g_PortScale.x) && std::isfinite(g_PortScale.y)) << c.what;
    }
}
} // namespace
