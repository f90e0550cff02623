// The device's start-up, frames, present and device-loss rebuild, on
// recording devices made through the device factory.
#include "DataFile/Writer.h"
#include "Runner/ConsoleCapture.h"
#include "Support/GraphicsFixture.h"

#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/IO/DataReader.h"
#include "Files/Shader/Shader.h"
#include "Files/Option/CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Win32/Win32.h"

#include <cstring>

namespace
{
// Devices in the order the factory made them. A size of 2 means the first was replaced, and
// g_made[1] is its replacement.
std::vector<HostRecordingDevice*> g_made;
// Present results for the next device to be made. They must be set before the device is created,
// because MakeRecording copies them at that moment.
std::vector<HostHResult> g_presentResults;

HostGraphicsDevice* MakeRecording(HostWindow*, bool)
{
    auto* d = new HostRecordingDevice(320, 200);
    d->presentResults = g_presentResults;
    // Handed over once: a device made to replace a lost one starts with no scripted failures, so a
    // rebuild is not followed by another loss.
    g_presentResults.clear();
    g_made.push_back(d);
    return d;
}

// Runs each test against a 320 x 200 window block and the recording factory, without starting the
// device: every test calls GR_D3D_Init itself, so it can choose flags, results or another factory
// first. The process-wide state changed on the way is saved in SetUp and put back in TearDown.
class DeviceTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        g_made.clear();
        m_timing = g_FrameTiming;
        SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
        // A copy, taken before the sizes below are written through the reference into the shared
        // block.
        m_block = block;
        block.windowWidth = block.clientWidth = 320;
        block.windowHeight = block.clientHeight = 200;
        g_DisplayReset = {};
        Graphics_SetDeviceFactory(MakeRecording);
        // Failure reports go to the debug console, as in a headless run.
        m_headless = g_RunnerOptions.headless;
        g_RunnerOptions.headless = true;
    }
    void TearDown() override
    {
        // Shutdown goes first, so that anything it changes in the shared state is overwritten by
        // the saved values below. It also has to cope with tests that have already shut down or
        // never got a device.
        Graphics_Shutdown();
        Graphics_SetDeviceFactory(nullptr);
        Win32_GetSharedRunnerBlock() = m_block;
        g_FrameTiming = m_timing;
        g_DisplayReset = {};
        g_RunnerOptions.headless = m_headless;
    }
    // The cast holds because MakeRecording makes nothing but recording devices. Ask again after a
    // rebuild, since the global then points to a different device.
    HostRecordingDevice* Device() { return static_cast<HostRecordingDevice*>(g_pGraphicsDevice); }

  private:
    FrameTiming m_timing;
    SharedRunnerBlock m_block;
    bool m_headless = false;
};
} // namespace

TEST_F(DeviceTest, StartUpMakesTheFrameTargetAndAFullView)
{
    // Capture has to begin before start-up, whose messages are checked below.
    ConsoleCapture console;
    ASSERT_TRUE(GR_D3D_Init(nullptr, 320, 200, kGraphicsFlagVSync | kGraphicsFlagInterpolate));
    ASSERT_EQ(g_made.size(), 1u);
    EXPECT_NE(console.debug.Text().find("DirectX11: Using hardware device\n"), std::string::npos);
    EXPECT_TRUE(Graphics_DeviceReady());
    EXPECT_TRUE(g_FrameTiming.verticalSync);
    EXPECT_TRUE(Graphics_IsInterpolating());
    DeviceTexture* back = Graphics_GetBackBufferTexture();
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->views, nullptr);
    // The frame target takes the size passed to start-up, and its depth buffer is made along with
    // it.
    EXPECT_EQ(back->views->texture->desc.width, 320u);
    EXPECT_EQ(back->views->texture->desc.height, 200u);
    EXPECT_EQ(back->views->depth->desc.format, HostFormat::D24S8);
    const ViewArea& area = Graphics_GetViewArea();
    EXPECT_EQ(area.w, 320.0f);
    EXPECT_EQ(area.h, 200.0f);
    const HostCallRecord* viewport = Device()->Last(HostCall::SetViewport);
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(viewport->values[2], 320.0f);
    // The multisample probe keeps the counts both formats allow.
    EXPECT_EQ(Graphics_GetMultisampleMask(), 2u | 4u | 8u);
    // The mask's bits are the sample counts themselves. 16 is not among 2, 4 and 8, so the setting
    // falls to 0 rather than to the nearest count, 8; 4 is accepted as it is.
    Graphics_SetAntiAliasing(16);
    EXPECT_EQ(Graphics_GetAntiAliasing(), 0u);
    Graphics_SetAntiAliasing(4);
    EXPECT_EQ(Graphics_GetAntiAliasing(), 4u);
}

// Start-up empties the texture table and then makes the one-pixel white
// texture in it: the first texture a game makes afterwards gets id 1.
// Shutdown frees the slot again; a later start-up makes it anew.
TEST_F(DeviceTest, StartUpMakesTheWhitePixelTheFirstTextureSlot)
{
    const uint8_t red[4] = {0xFF, 0, 0, 0xFF};
    // Without the emptying this texture would still hold a slot, and the count below would be 2.
    Texture_CreateFromData(1, 1, red, 4, 6); // emptied by start-up
    // The second round starts with the first round's red texture still in slot 1, so a count of 1
    // shows that start-up empties the table again.
    for (int run = 0; run < 2; ++run)
    {
        ASSERT_TRUE(GR_D3D_Init(nullptr, 320, 200, 0)) << run;
        ASSERT_EQ(Texture_GetSlotCount(), 1) << run;
        const TexturePage* white = Texture_GetSlot(0);
        ASSERT_TRUE(white && white->texture) << run;
        EXPECT_EQ(white->width, 1);
        EXPECT_EQ(white->height, 1);
        EXPECT_EQ(white->texture->format, 6u);
        ASSERT_NE(white->texture->store, nullptr);
        uint32_t pixel = 0;
        std::memcpy(&pixel, white->texture->store, 4);
        EXPECT_EQ(pixel, 0xFFFFFFFFu);
        EXPECT_EQ(Texture_CreateFromData(1, 1, red, 4, 6), 1) << run;
        Graphics_Shutdown();
        // Shutdown gives up the white pixel's slot alone; the game's texture in slot 1 survives
        // it.
        EXPECT_EQ(Texture_GetSlot(0), nullptr) << run;
        EXPECT_NE(Texture_GetSlot(1), nullptr) << run;
    }
    // Clears the red texture that the last round left behind.
    Texture_Shutdown();
}

TEST_F(DeviceTest, AFrameDrawsIntoTheTargetAndOneQuadReachesTheWindow)
{
    ConsoleCapture console;
    GR_D3D_Init(nullptr, 320, 200, 0);
    HostRecordingDevice* d = Device();
    // Drops the calls recorded during start-up, so the counts below belong to the frame alone.
    d->Clear();
    ASSERT_TRUE(Graphics_StartFrame());
    EXPECT_EQ(d->Last(HostCall::SetRenderTargets)->object, Graphics_GetBackBufferTexture()->views->texture);
    ASSERT_TRUE(Graphics_FinishFrame(true));
    EXPECT_EQ(d->Count(HostCall::Draw), 1u);
    const HostCallRecord* draw = d->Last(HostCall::Draw);
    EXPECT_EQ(draw->args[0], uint32_t(HostPrimitive::TriangleStrip));
    EXPECT_EQ(draw->args[1], 4u);
    // The quad is drawn into the window's image with the frame as its texture.
    size_t drawAt = 0, windowTargetAt = 0, textureAt = 0;
    // Notes the position of each call of interest. The window target is followed only until the
    // draw is found, because the frame target is bound again after it; a texture bound later than
    // the draw would fail the check below.
    for (size_t i = 0; i < d->calls.size(); ++i)
    {
        const HostCallRecord& r = d->calls[i];
        if (r.call == HostCall::Draw) drawAt = i;
        if (r.call == HostCall::SetRenderTargets && r.object == d->GetBackBuffer() && !drawAt) windowTargetAt = i;
        if (r.call == HostCall::SetShaderResource && r.object == Graphics_GetBackBufferTexture()->views->texture) textureAt = i;
    }
    EXPECT_LT(windowTargetAt, drawAt);
    EXPECT_LT(textureAt, drawAt);
    EXPECT_EQ(d->Count(HostCall::Present), 1u);
    // Pacing found no output to wait on: sleep-based timing from now on.
    EXPECT_TRUE(g_FrameTiming.vblankUnsupported);
    // The first argument says whether the present waits: 1 here, and 0 once vertical sync is
    // switched off below.
    EXPECT_EQ(d->Last(HostCall::Present)->args[0], 1u);
    // Afterwards the frame target is bound again.
    EXPECT_EQ(d->Last(HostCall::SetRenderTargets)->object, Graphics_GetBackBufferTexture()->views->texture);

    // With vertical sync off and pacing off the present does not wait.
    g_FrameTiming.verticalSync = false;
    Graphics_StartFrame();
    Graphics_FinishFrame(true);
    EXPECT_EQ(d->Last(HostCall::Present)->args[0], 0u);
    // Frames that are not shown only pace.
    Graphics_StartFrame();
    // The count stays at the two presents of the shown frames, and the present duration is set to
    // 0 instead of keeping the previous frame's.
    Graphics_FinishFrame(false);
    EXPECT_EQ(d->Count(HostCall::Present), 2u);
    EXPECT_EQ(Graphics_GetPresentDuration(), 0u);
    // A display reset pending: nothing presented.
    g_DisplayReset.countdown = 1;
    Graphics_StartFrame();
    Graphics_FinishFrame(true);
    EXPECT_EQ(d->Count(HostCall::Present), 2u);
}

TEST_F(DeviceTest, ALostDeviceIsRebuiltAndTheNextFrameDraws)
{
    ConsoleCapture console;
    // The first present reports the device as removed. This has to come before GR_D3D_Init, which
    // makes the device that takes the list.
    g_presentResults = {kHostDeviceRemoved};
    GR_D3D_Init(nullptr, 320, 200, 0);
    Graphics_StartFrame();
    Graphics_FinishFrame(true);
    // The replacement is made inside Graphics_FinishFrame, with no further call from the game.
    ASSERT_EQ(g_made.size(), 2u);
    HostRecordingDevice* d = Device();
    EXPECT_EQ(d, g_made[1]);
    ASSERT_NE(Graphics_GetBackBufferTexture(), nullptr);
    EXPECT_TRUE(Graphics_DeviceReady());
    // Leaves out what the rebuild itself recorded, so one draw and one present are exactly the
    // next frame's.
    d->Clear();
    Graphics_StartFrame();
    Graphics_FinishFrame(true);
    EXPECT_EQ(d->Count(HostCall::Draw), 1u);
    EXPECT_EQ(d->Count(HostCall::Present), 1u);
    // State objects belong to the device that made them. A blend state created during this frame
    // shows that none cached from the lost device is being used.
    EXPECT_NE(d->Count(HostCall::CreateBlendState), 0u);
}

TEST_F(DeviceTest, WithoutADeviceFramesReportFalse)
{
    ConsoleCapture console;
    // Nothing has been started yet: both calls must return false without a device to work on.
    EXPECT_FALSE(Graphics_StartFrame());
    EXPECT_FALSE(Graphics_FinishFrame(true));
    Graphics_SetDeviceFactory([](HostWindow*, bool) -> HostGraphicsDevice* { return nullptr; });
    // Start-up returns true even when the factory gives no device, so callers have to ask
    // Graphics_DeviceReady.
    EXPECT_TRUE(GR_D3D_Init(nullptr, 320, 200, 0));
    EXPECT_FALSE(Graphics_DeviceReady());
    EXPECT_FALSE(Graphics_StartFrame());
    EXPECT_NE(console.debug.Text().find("Win32 function failed: HRESULT: 0x80004005\n\nCall:  at line "),
              std::string::npos);
}

TEST_F(DeviceTest, FailedCallsAreReportedOnceAndLossSilencesTheRest)
{
    ConsoleCapture console;
    GR_D3D_Init(nullptr, 320, 200, 0);
    // Start-up prints messages of its own, which would spoil the exact comparisons.
    console.debug.Clear();
    struct Case
    {
        int32_t hr;
        const char* file;
        std::string want;
    };
    // The order matters: the removed-device case silences all reports after it, so it must follow
    // the ordinary failure, and the last case would print if it came earlier. File names are cut
    // at the last slash, which is kept: "src\gfx/Device.cpp" becomes "/Device.cpp", while a name
    // without a slash stays whole.
    const Case cases[] = {
        {0, "a/b.cpp", ""},
        {0x087A0001, "a/b.cpp", ""}, // not negative: no failure
        {int32_t(0x80070057u), "src\\gfx/Device.cpp",
         "Win32 function failed: HRESULT: 0x80070057\n\nCall: GR_D3D_Device->CreateBuffer at line 42 in file "
         "/Device.cpp\n"},
        {int32_t(0x887A0005u), "Device.cpp",
         "Win32 function failed: HRESULT: 0x887a0005\n\nCall: GR_D3D_Device->CreateBuffer at line 42 in file "
         "Device.cpp\nDevice lost - reason: 0x0\n\n"},
        {int32_t(0x80004005u), "Device.cpp", ""}, // silenced after the loss
    };
    for (const Case& c : cases)
    {
        // Cleared each round, so an empty text means that this very call printed nothing.
        console.debug.Clear();
        Graphics_CheckHResult(c.hr, "GR_D3D_Device->CreateBuffer", c.file, 42);
        EXPECT_EQ(console.debug.Text(), c.want) << std::hex << c.hr;
    }
}

TEST_F(DeviceTest, StartingFullScreenTakesTheMonitorAndKeepsTheWindowedSize)
{
    ConsoleCapture console;
    GR_D3D_Init(nullptr, 320, 200, kGraphicsFlagFullScreen);
    const SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
    EXPECT_EQ(block.fullScreen, 1);
    EXPECT_EQ(block.inFullScreenState, 1);
    // The size asked for at start-up is kept as the pending one, ready for a return to a window.
    EXPECT_EQ(Graphics_GetSizes().pendingW, 320);
    EXPECT_EQ(Graphics_GetSizes().pendingH, 200);
}

TEST_F(DeviceTest, TheBackBufferRemadeMidFrameIsDrawnIntoAtItsNewSize)
{
    ConsoleCapture console;
    GR_D3D_Init(nullptr, 320, 200, 0);
    ASSERT_TRUE(Graphics_StartFrame());
    // Kept for the comparisons before the rebuild; the texture is freed by it and must not be read
    // afterwards.
    DeviceTexture* old = Graphics_GetBackBufferTexture();
    EXPECT_EQ(Graphics_GetRenderTarget(0), old);
    EXPECT_EQ(Graphics_GetDepthTarget(), old);
    ASSERT_NE(old->views->depth, nullptr);
    // The rebuild takes its size from these fields, so they are changed first.
    Graphics_GetSizes().windowW = 160;
    Graphics_GetSizes().windowH = 100;
    // Freeing the bound back buffer raises no script error: the stack lets it go.
    EXPECT_NO_THROW(Graphics_RecreateBackBufferTexture());
    DeviceTexture* back = Graphics_GetBackBufferTexture();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, 160u);
    // The new texture takes the old one's place as target in the middle of the frame, without
    // another Graphics_StartFrame. The device was told as well, as its last target call shows.
    EXPECT_EQ(Graphics_GetRenderTarget(0), back);
    EXPECT_EQ(Device()->Last(HostCall::SetRenderTargets)->object, back->views->texture);
    EXPECT_TRUE(Graphics_FinishFrame(true));
}

TEST_F(DeviceTest, AFormatTheDeviceRefusesGivesTheFailureTextAndNoTarget)
{
    ConsoleCapture console;
    GR_D3D_Init(nullptr, 320, 200, 0);
    console.debug.Clear();
    // Results are used up one per texture creation: the first is refused and the next would
    // succeed. One refusal is enough to leave no back buffer at all.
    Device()->createTextureResults = {kHostUnsupported, kHostOk};
    Graphics_RecreateBackBufferTexture();
    // Searching backwards from position 0 matches only at the very start, so the report must be
    // the first thing printed. The text stops before the line number, which changes with any edit
    // of that source.
    EXPECT_EQ(console.debug.Text().rfind("Win32 function failed: HRESULT: 0x887a0004\n\nCall: "
                                       "GR_D3D_Device->CreateTexture2D at line ",
                                       0),
              0u);
    EXPECT_NE(console.debug.Text().find(" in file /DeviceTexture.cpp\n"), std::string::npos);
    EXPECT_EQ(Graphics_GetBackBufferTexture(), nullptr);
    // The frame still goes on: nothing to copy, the present happens.
    EXPECT_TRUE(Graphics_StartFrame());
    EXPECT_TRUE(Graphics_FinishFrame(true));
    EXPECT_EQ(Device()->Count(HostCall::Present), 1u);
}

TEST_F(DeviceTest, BackBufferSizeIsClampedToTheWindowAndSameSizeChangesNothing)
{
    ConsoleCapture console;
    GR_D3D_Init(nullptr, 320, 200, 0);
    struct Case
    {
        int32_t w, h;
        int32_t wantW, wantH;
    };
    // Sizes are held between 1 and the window's 320 x 200: 5000 becomes 320 or 200, and 0 and -3
    // become 1. The last case restores the full size, which the same-size check after the loop
    // relies on.
    const Case cases[] = {{5000, 5000, 320, 200}, {100, 50, 100, 50}, {0, -3, 1, 1}, {320, 200, 320, 200}};
    for (const Case& c : cases)
    {
        Graphics_SetBackBufferSize(c.w, c.h);
        int32_t w = 0, h = 0;
        Graphics_GetBackBufferSize(&w, &h);
        EXPECT_EQ(w, c.wantW) << c.w;
        EXPECT_EQ(h, c.wantH) << c.h;
        // The view area follows the clamped size, not the requested one.
        EXPECT_EQ(Graphics_GetViewArea().w, float(c.wantW));
    }
    Device()->Clear();
    Graphics_SetBackBufferSize(320, 200);
    EXPECT_EQ(Device()->Count(HostCall::SetViewport), 0u);
}

TEST_F(DeviceTest, ResetDisplayKeepsTheSizeAndResendsEveryState)
{
    ConsoleCapture console;
    GR_D3D_Init(nullptr, 320, 200, 0);
    Graphics_StartFrame();
    Graphics_FinishFrame(true);
    // Brings every state group up to date first, so that the dirty bits found later can only come
    // from the reset.
    StateManager_Flush(true);
    ASSERT_EQ(StateManager_GetDirty(), 0u);
    // A size of -1 asks the reset to keep the current one, as the unchanged 320 below shows.
    g_DisplayReset.newWidth = g_DisplayReset.newHeight = -1;
    EXPECT_TRUE(Graphics_ResetDisplay());
    // Every state went to the back end again: all groups are to be rebuilt.
    const uint32_t groups = kStateDirtyBlend | kStateDirtyDepthStencil | kStateDirtyRasterizer |
                            kStateDirtyPixelConstants | kStateDirtyFogLighting;
    // Masked, because the reset may mark other groups dirty too.
    EXPECT_EQ(StateManager_GetDirty() & groups, groups);
    EXPECT_EQ(Graphics_GetSizes().windowW, 320u);
    EXPECT_NE(Graphics_GetBackBufferTexture(), nullptr);
    EXPECT_EQ(Graphics_GetBackBufferTexture()->width, 320u);
    // The frame target was made again at the size in use.
    EXPECT_EQ(Device()->Last(HostCall::ResizeSwapChain)->args[0], 320u);
}

// A new device loses every surface (a script's surface_exists turns false
// and new ones take new ids) while game shaders are made again with the
// uniform values they had.
TEST_F(DeviceTest, ANewDeviceLosesSurfacesAndRemakesShadersWithTheirUniforms)
{
    ConsoleCapture console;
    ASSERT_TRUE(GR_D3D_Init(nullptr, 320, 200, 0));
    DataFile::ShaderDef s;
    s.name = "shTint";
    s.glslVertex = "void main() {}";
    s.glslPixel = "void main() {}";
    DataFile::ShaderStageDef vs, ps;
    // One 16-byte constant block with a single four-float uniform at its start: just enough to
    // hold values that must survive the rebuild.
    ps.buffers = {{"PixelBlock", 0, 16}};
    ps.uniforms = {{"u_Tint", 0, 0, 16, 3, 4, 1, 0}};
    s.vertex = vs;
    s.pixel = ps;
    DataFile::Writer w;
    // The id is kept to find the chunk again in the built file. The reader below is given the
    // whole file but starts at this chunk's payload, and it points into the vector, which must
    // stay alive while records load.
    const int32_t chunk = w.AddShaders({s}).Id();
    const std::vector<uint8_t> file = w.Build();
    DataReader r(file.data(), file.size(), file.data() + w.PayloadStart(chunk), w.Get(chunk).Size());
    ASSERT_TRUE(Shader_LoadRecords(r));
    ShaderRecord* record = Shader_Get(0);
    // Setting a shader pending does not yet make it current; the commit does.
    Shader_SetPending(record);
    Shader_Commit();
    const double tint[4] = {0.25, 0.5, 0.75, 1};
    ASSERT_TRUE(Shader_SetUniformF(Shader_GetUniform(record, "u_Tint"), 4, tint));

    const int32_t surface = Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(Surface_Exists(surface));
    Graphics_RecreateDevice();
    EXPECT_EQ(g_made.size(), 2u);
    EXPECT_FALSE(Surface_Exists(surface));
    // Ids are not handed out again after the loss, so an id still held by a script cannot come to
    // mean a new surface.
    EXPECT_GT(Surface_Create(8, 8, -1, 6), surface);
    // Looked up again through the record after the rebuild. The program has a device object once
    // more and is still the current one, without a second commit.
    const ShaderProgram* p = Shader_GetProgram(record->program);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->device, nullptr);
    EXPECT_EQ(Shader_GetCurrentProgram(), p);
    float kept[4];
    // The values live in the program's own copy of the buffer, in memory, which is how they
    // outlast the device. The doubles were stored as floats, hence the cast in the comparison.
    std::memcpy(kept, p->buffers[0].data.data(), sizeof kept);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(kept[i], float(tint[i])) << i;
    EXPECT_TRUE(p->buffers[0].dirty); // the new device's buffer gets them at the next draw
    // Stops using the shader before Shader_FreeAll frees it.
    Shader_SetPending(nullptr);
    Shader_Commit();
    Surface_FreeAll();
    Shader_FreeAll();
}
