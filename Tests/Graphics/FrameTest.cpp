// One frame on the recording device: the order of its passes, the order of
// layers, the walk of a layer's instances, and the single-instance path of
// the draw-event passes.
#include "Object/ObjectTestSupport.h"

#include "Files/Graphics/Camera.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Room/Room_Layers.h"
#include "Host/GraphicsRecording.h"
#include "Orvane.h"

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

void Perform(CInstance* self, int32_t type, int32_t subtype)
{
    char name = '?';
    for (const auto& [i, n] : g_Names)
        if (i == self) name = n;
    g_Log.push_back(std::string(1, name) + std::to_string(type == 8 ? subtype : -1));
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
        g_Log.clear();
        g_Names.clear();
    }
    void TearDown() override
    {
        Render_SetHooks(nullptr);
        g_RunGlobals = m_globals;
        Layer_ClearRoomLayers(m_run);
        Vertex_FlushBatch();
        Vertex_ReleaseDeviceObjects();
        StateManager_ReleaseObjects();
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

TEST_F(Frame, ViewsEnabledWithNoneVisibleDrawNothingOfTheRoom)
{
    Make('a', OA, 0);
    m_run->m_viewsEnabled = 1;
    Render_DrawAllViews();
    EXPECT_EQ(g_Log, (std::vector<std::string>{"a76", "a77", "a74", "a64", "a75"}));
}
} // namespace
