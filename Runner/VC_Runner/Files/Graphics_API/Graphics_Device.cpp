// The device and its frames: start-up, the scene of each frame, the copy of
// the off-screen back buffer onto the window, present, device-loss rebuild
// and shutdown. The engine never draws straight into the window: every frame
// goes into the off-screen back buffer and reaches the window through one
// full-window quad.
#include "Files/Base/Console.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/IO/SaveArea.h"
#include "Files/Option/CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Shader/Shader.h"
#include "Files/Shader/Shader_Blit.h"
#include "Host/DialogsImGui.h"
#include "Files/DebugOverlay/DebugOverlay.h"
#include "Host/Graphics.h"
#include "Host/Window.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

// Creates the graphics device, keeps it matched to its window and rebuilds it when it is lost.
// Start-up goes from GR_D3D_Init through Graphics_InitDevice to Graphics_CreateDevice and
// Graphics_ResizeSwapChain, and only then builds textures, blit objects and shaders, which need a
// live device. Graphics_StartFrame opens the scene; Graphics_FinishFrame closes it and either
// presents or just waits for its time. A present that finds the device removed or reset calls
// Graphics_RecreateDevice, which replays the window, size and flags remembered in s_device. When
// no device could be made this pointer stays null, and the frame functions test it before drawing.
HostGraphicsDevice* g_pGraphicsDevice = nullptr;

namespace
{
// State shared by the functions below. Graphics_Shutdown replaces it with a fresh record, so each
// default here is also the state after shutdown.
struct DeviceRecord
{
    HostWindow* window = nullptr;
    // Kept from the last Graphics_ResizeSwapChain call, so that a rebuild or an occluded present
    // can repeat the call unchanged.
    uint32_t flags = 0;
    // At least 1 each once a size has been set. The blit takes its viewport from these.
    uint32_t swapW = 0, swapH = 0;
    bool swapChain = false;
    // Set at the first removed-device result and cleared by Graphics_CreateDevice. While it is
    // set, Graphics_CheckHResult stays silent, so one loss does not give a report for every later
    // failing call.
    bool deviceLost = false;
    bool ready = false;
    bool resizing = false;
    // Each supported sample count is its own bit: support for 2, 4 and 8 samples gives 2 + 4 + 8 =
    // 14.
    uint32_t multisampleMask = 0;
    uint32_t antiAliasing = 0;
    int32_t sceneOpen = 0;
    bool firstPresent = true;
    uint64_t presentDuration = 0;
    // Time the last present spent in Graphics_WaitForVBlank, on the Timing_GetTime clock;
    // Graphics_FinishFrame subtracts it from the present's duration.
    uint64_t vblankWait = 0;
    bool interpolate = false;
    bool keepAspect = false;
    uint32_t maxTextureSize = 0;
    // The one-pixel white texture slot made at start-up, and its record.
    int32_t whitePixelSlot = -1;
    TexturePage* whitePixel = nullptr;
    // The blit's own program and vertices.
    HostProgram* blitProgram = nullptr;
    // These three exist only together with blitProgram, which MakeBlitObjects tests for the whole
    // set.
    HostInputLayout* blitLayout = nullptr;
    HostBuffer* blitVertices = nullptr;
    HostSamplerState* blitSampler = nullptr;
};
DeviceRecord s_device;
// Lives outside DeviceRecord, so an installed factory outlasts the reset in Graphics_Shutdown.
GraphicsDeviceFactory s_factory = nullptr;

// An installed factory replaces the host's own device creation entirely. A null result means this
// kind of device could not be made, and the caller tries the next.
HostGraphicsDevice* MakeDevice(HostWindow* window, bool software)
{
    if (s_factory) return s_factory(window, software);
    return Host_CreateWindowGraphicsDevice(window, software ? HostDriver::Software : HostDriver::Hardware, nullptr);
}

// Binds a target straight on the device, past the render-target stack (the
// swap chain's own moments: resizing and tearing down).
void BindTargets(HostTexture* colour, HostTexture* depth)
{
    if (g_pGraphicsDevice) g_pGraphicsDevice->SetRenderTargets(colour ? 1 : 0, &colour, depth);
}

// A dialog frame set the device's states, program, targets and textures:
// everything the engine keeps is sent again.
void RestoreAfterDialogFrame()
{
    StateManager_MarkAllDirty();
    Graphics_ResetTextureStages();
    Graphics_ApplyRenderTargetViews();
    int32_t viewport[4];
    Graphics_GetDeviceViewport(viewport);
    // The viewport is set to the value just read, not to change it but to send it to the device
    // again after the dialog's own.
    Graphics_SetDeviceViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

// A texture-coloured quad of four TexturedVertex records (u, v, colour, x, y, z).
struct BlitVertex
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// The input layout reads at byte offsets 0, 8 and 12: two floats, one packed colour, three floats,
// so 8 + 4 + 12 = 24. Padding or a new field would shift what the program reads.
static_assert(sizeof(BlitVertex) == 24);

void ReleaseBlitObjects()
{
    DeviceRecord& s = s_device;
    if (HostGraphicsDevice* d = g_pGraphicsDevice)
    {
        d->Release(s.blitProgram);
        d->Release(s.blitLayout);
        d->Release(s.blitVertices);
        d->Release(s.blitSampler);
    }
    // Cleared even when there is no device, so that MakeBlitObjects sees a null program and builds
    // the set anew instead of using pointers from a device that is gone.
    s.blitProgram = nullptr;
    s.blitLayout = nullptr;
    s.blitVertices = nullptr;
    s.blitSampler = nullptr;
}

// Builds the set on first need and returns at once when it exists, so the blit can call it every
// frame. Needs a device: the pointer is used without a test.
bool MakeBlitObjects()
{
    DeviceRecord& s = s_device;
    HostGraphicsDevice* d = g_pGraphicsDevice;
    if (s.blitProgram) return true;
    std::string log;
    HostHResult hr = d->CreateProgram(Shader_GetBlitProgram(), &s.blitProgram, &log);
    if (hr < 0)
    {
        g_pDebugConsole->Output("%s\n", log.c_str());
        Graphics_CheckHResult(hr, "CreateProgram", __FILE__, __LINE__);
        return false;
    }
    const HostInputElement elements[3] = {{HostElementFormat::Float2, 0},
                                          {HostElementFormat::UByte4Norm, 8},
                                          {HostElementFormat::Float3, 12}};
    // Strip order is bottom left, top left, bottom right, top right. Clip space has y pointing up
    // while texture v runs down, so y = -1 pairs with v = 1; otherwise the picture would be upside
    // down.
    static const BlitVertex kQuad[4] = {{0, 1, 0xFFFFFFFF, -1, -1, 0},
                                        {0, 0, 0xFFFFFFFF, -1, 1, 0},
                                        {1, 1, 0xFFFFFFFF, 1, -1, 0},
                                        {1, 0, 0xFFFFFFFF, 1, 1, 0}};
    HostSamplerDesc point;
    point.filter = 0;
    hr = d->CreateInputLayout(elements, 3, &s.blitLayout);
    // Each step runs only if the one before succeeded, so hr holds the first failure when it is
    // reported below.
    if (hr >= 0) hr = d->CreateBuffer(HostBufferKind::Vertex, sizeof kQuad, kQuad, &s.blitVertices);
    if (hr >= 0) hr = d->CreateSamplerState(point, &s.blitSampler);
    Graphics_CheckHResult(hr, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
    // A half-made set must not remain: the program alone would make the next call return true with
    // the other objects missing.
    if (hr < 0) ReleaseBlitObjects();
    return hr >= 0;
}

// A headless run reports on the console: a modal box in the render path
// would stop a run nobody watches.
void Report(const char* text)
{
    if (g_RunnerOptions.headless)
        g_pDebugConsole->Output("%s\n", text);
    else
        Win32_ShowMessage(text);
}
} // namespace

void Graphics_SetDeviceFactory(GraphicsDeviceFactory factory)
{
    s_factory = factory;
}

// ---------------------------------------------------------------------------

void Graphics_CheckHResult(int32_t hr, const char* call, const char* file, int32_t line)
{
    DeviceRecord& s = s_device;
    // Results of zero or more are successes, as is usual for an HRESULT.
    if (hr >= 0 || s.deviceLost) return;
    const char* name = file ? file : "";
    // Shortens the path to its last part but keeps the separator: "a/b.cpp" becomes "/b.cpp".
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') name = p;
    char text[1024];
    int32_t n = std::snprintf(text, sizeof text, "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s",
                              uint32_t(hr), call ? call : "", line, name);
    if (hr == kHostDeviceRemoved)
    {
        s.deviceLost = true;
        const HostHResult reason = g_pGraphicsDevice ? g_pGraphicsDevice->GetDeviceRemovedReason() : kHostOk;
        // snprintf returns the length it wanted to write, so a value of 1024 or more means the
        // text was cut and nothing can be appended after it.
        if (n >= 0 && size_t(n) < sizeof text)
            std::snprintf(text + n, sizeof text - size_t(n), "\nDevice lost - reason: 0x%x\n", uint32_t(reason));
        // When the reason is just the removed code again, the message goes to the console alone.
        // With any other reason it goes through Report, which may open a message box.
        if (reason == kHostDeviceRemoved)
        {
            g_pDebugConsole->Output("%s", text);
            return;
        }
    }
    Report(text);
}

void Graphics_CreateDevice()
{
    DeviceRecord& s = s_device;
    s.deviceLost = false;
    // Hardware is tried first and software only if that gave nothing. The loss flag was cleared
    // above, so errors are reported again for the new device.
    for (const bool software : {false, true})
    {
        g_pGraphicsDevice = MakeDevice(s.window, software);
        if (g_pGraphicsDevice) break;
    }
    if (!g_pGraphicsDevice)
    {
        // Reported after both attempts failed. The pointer stays null and callers have to test it.
        Graphics_CheckHResult(kHostFail, "", __FILE__, __LINE__);
        return;
    }
    g_pDebugConsole->Output(g_pGraphicsDevice->IsSoftware() ? "DirectX11: Using warp device\n"
                                                            : "DirectX11: Using hardware device\n");
}

void Graphics_ResizeSwapChain(HostWindow* window, int32_t width, int32_t height, uint32_t flags)
{
    DeviceRecord& s = s_device;
    GraphicsSizes& sizes = Graphics_GetSizes();
    // The window, flags and sizes are stored before the device test, so they are on record even
    // when there is no device yet.
    s.window = window;
    s.flags = flags;
    // A minimised window can have a size of 0; the swap chain is asked for at least 1 by 1.
    sizes.windowW = uint32_t(std::max(width, 1));
    sizes.windowH = uint32_t(std::max(height, 1));
    s.swapW = sizes.windowW;
    s.swapH = sizes.windowH;
    HostGraphicsDevice* d = g_pGraphicsDevice;
    if (!d) return;
    SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
    auto fullScreenState = [&](HostHResult hr) {
        // Only these two results count as a refusal and clear the shared full-screen flag;
        // block.fullScreen, the wish itself, is left as it was.
        if (hr == kHostNotCurrentlyAvailable || hr == kHostOccluded)
        {
            g_pDebugConsole->Output(
                "Couldn't set app to fullscreen as it's occluded by something. Will try again later...\n");
            block.inFullScreenState = 0;
        }
        else
            block.inFullScreenState = 1;
    };
    if (s.swapChain)
    {
        g_pDebugConsole->Output("Resizing swap chain...\n");
        // Graphics_IsResizing answers true from here until the second resize is done.
        s.resizing = true;
        // A swap chain's buffers cannot be resized while one of them is still bound as a target.
        BindTargets(nullptr, nullptr);
        HostHResult hr = d->ResizeSwapChain(s.swapW, s.swapH);
        if (block.fullScreen)
            fullScreenState(d->SetFullscreenState(true));
        else
        {
            d->SetFullscreenState(false);
            block.inFullScreenState = 0;
        }
        // Sized a second time because the full-screen switch between the two calls can change the
        // window and its buffers. Skipped if the first resize failed, so that its error is the one
        // handled.
        if (hr >= 0) hr = d->ResizeSwapChain(s.swapW, s.swapH);
        s.resizing = false;
        // The rebuild calls this function again with swapChain cleared and so takes the other
        // branch. Nothing more may be done here with d, which has been deleted by then.
        if (hr == kHostDeviceRemoved) return Graphics_RecreateDevice();
        Graphics_CheckHResult(hr, "", __FILE__, __LINE__);
    }
    else
    {
        BindTargets(nullptr, nullptr);
        d->Flush();
        int32_t dw = 0, dh = 0;
        // The display size is recorded only when the swap chain is first made for a device; if the
        // query fails, the earlier values stay.
        if (Host_GetScreenSize(window, &dw, &dh))
        {
            sizes.displayW = uint32_t(dw);
            sizes.displayH = uint32_t(dh);
        }
        const HostHResult hr = d->ResizeSwapChain(s.swapW, s.swapH);
        Graphics_CheckHResult(hr, "pDXGIFactory->CreateSwapChain", __FILE__, __LINE__);
        if (block.fullScreen)
            fullScreenState(d->SetFullscreenState(true));
        else
            block.inFullScreenState = 0;
        s.swapChain = true;
    }
    HostTexture* back = d->GetBackBuffer();
    // Uses the size the back buffer really has, which need not be the size asked for.
    d->SetViewport(0, 0, float(back->desc.width), float(back->desc.height), 0.0f, 1.0f);
    BindTargets(back, nullptr);
    static const float kBlack[4] = {0, 0, 0, 1};
    d->ClearRenderTarget(back, kBlack);
    g_DisplayReset.newWidth = g_DisplayReset.newHeight = -1;
}

bool Graphics_InitDevice(HostWindow* window, int32_t width, int32_t height, uint32_t flags)
{
    DeviceRecord& s = s_device;
    GraphicsSizes& sizes = Graphics_GetSizes();
    SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
    // A runner that owns its window goes by the game's flags; otherwise the shared block has
    // already decided.
    const bool fullScreen = g_RunnerOwnsWindow ? (flags & kGraphicsFlagFullScreen) != 0 : block.fullScreen != 0;
    s.window = window;
    if (fullScreen)
    {
        uint32_t mw = 0, mh = 0;
        Graphics_GetMonitorSize(&mw, &mh);
        // In full screen the window takes the monitor's size, and the size asked for is set aside
        // in pendingW and pendingH.
        sizes.windowW = mw;
        sizes.windowH = mh;
        sizes.pendingW = width;
        sizes.pendingH = height;
        block.fullScreen = block.inFullScreenState = 1;
        block.clientWidth = int32_t(mw);
        block.clientHeight = int32_t(mh);
    }
    else
    {
        block.fullScreen = block.inFullScreenState = 0;
        sizes.windowW = uint32_t(std::max(width, 1));
        sizes.windowH = uint32_t(std::max(height, 1));
    }
    s.antiAliasing = 0;
    g_FrameTiming.verticalSync = (flags & kGraphicsFlagVSync) != 0;
    Graphics_CreateDevice();
    Graphics_ResizeSwapChain(window, int32_t(sizes.windowW), int32_t(sizes.windowH), flags);
    if (HostGraphicsDevice* d = g_pGraphicsDevice)
    {
        s.maxTextureSize = d->MaxTextureSize();
        Graphics_SetMaxTextureSize();
        Graphics_RecreateInternalTextures();
        MakeBlitObjects();
        Vertex_CreateBuiltinShaders();
        Shader_RecreateDeviceObjects();
        Host_SetDialogDevice(d, &Graphics_BlitBackBuffer, &RestoreAfterDialogFrame);
        StateManager_MarkAllDirty();
        // Set last, once everything drawn with has been built on the new device.
        s.ready = true;
        // The device presents, so frames may be paced against the display.
        Graphics_ResetPacing();
    }
    s.interpolate = (flags & kGraphicsFlagInterpolate) != 0;
    s.keepAspect = (flags & kGraphicsFlagKeepAspect) != 0;
    if (HostGraphicsDevice* d = g_pGraphicsDevice)
    {
        s.multisampleMask = 0;
        for (const uint32_t count : {2u, 4u, 8u, 16u})
        {
            // A count stays in the mask only if both the colour and the depth format support it.
            // With colour at 2, 4 and 8 but depth at 2 and 4, the 8 is added and taken out again,
            // leaving 6.
            if (d->CheckMultisampleQualityLevels(HostFormat::RGBA8, count)) s.multisampleMask |= count;
            if (!d->CheckMultisampleQualityLevels(HostFormat::D24S8, count)) s.multisampleMask &= ~count;
        }
    }
    return true;
}

bool GR_D3D_Init(HostWindow* window, int32_t width, int32_t height, uint32_t flags)
{
    const SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
    GraphicsSizes& sizes = Graphics_GetSizes();
    // The back buffer is never made larger than the client area: 1920 asked for in a 1280 wide
    // client gives 1280.
    width = std::min(width, block.clientWidth);
    height = std::min(height, block.clientHeight);
    sizes.backW = uint32_t(std::max(width, 1));
    sizes.backH = uint32_t(std::max(height, 1));
    const bool result = Graphics_InitDevice(window, width, height, flags);

    float identity[16];
    Matrix_Identity(identity);
    Matrix_Set(MATRIX_WORLD, identity);
    Texture_FreeAllSlots();
    g_RenderStateManager.SetDefaults();
    Graphics_ResetStates();
    if (g_pGraphicsDevice) Graphics_SetRenderTarget(0, Graphics_GetBackBufferTexture());
    Graphics_Clear(0, 1.0f, 0, 7);
    if (g_pGraphicsDevice)
    {
        // Whatever is batched has to be drawn before the viewport changes, or it would land in the
        // new one.
        Graphics_FlushBatch();
        Graphics_SetDeviceViewport(0, 0, int32_t(sizes.windowW), int32_t(sizes.windowH));
        Graphics_SetViewArea(0, 0, float(sizes.windowW), float(sizes.windowH), 0);
    }
    DebugView_Init();
    // The one-pixel white texture takes a texture slot like any other, after
    // the table was emptied above: every id handed out later counts it.
    if (!Texture_GetSlot(s_device.whitePixelSlot))
    {
        const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        s_device.whitePixelSlot = Texture_CreateFromData(1, 1, white, sizeof white, 6);
        s_device.whitePixel = Texture_Get(s_device.whitePixelSlot, false, false, false, false);
    }
    return result;
}

bool Graphics_DeviceReady()
{
    return s_device.ready;
}

bool Graphics_GetInterpolationOption()
{
    return s_device.interpolate;
}

bool Graphics_GetKeepAspect()
{
    return s_device.keepAspect;
}

void Graphics_SetKeepAspect(bool on)
{
    s_device.keepAspect = on;
}

uint32_t Graphics_GetMaxTextureSize()
{
    return s_device.maxTextureSize;
}

bool Graphics_IsResizing()
{
    return s_device.resizing;
}

void Graphics_BeginScene()
{
    DeviceRecord& s = s_device;
    // A second call inside an open scene does nothing, so the set-up below runs once per frame.
    if (s.sceneOpen || !g_pGraphicsDevice) return;
    Vertex_ResetFrameBatches();
    // Stages are emptied before the back buffer becomes the target, since Direct3D 11 does not let
    // one texture be read and drawn to at once.
    for (int32_t stage = 0; stage < kSamplerStages; ++stage) Graphics_SetTexture(stage, nullptr);
    Graphics_SetRenderTarget(0, Graphics_GetBackBufferTexture());
    int32_t viewport[4];
    Graphics_GetDeviceViewport(viewport);
    Graphics_SetDeviceViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    s.sceneOpen = 1;
    DebugView_BeginFrame();
}

void Graphics_EndScene()
{
    DeviceRecord& s = s_device;
    if (!s.sceneOpen) return;
    // The overlay is drawn over the finished frame, before it is presented.
    DebugView_DrawMainWindow();
    if (g_pGraphicsDevice) Graphics_FlushBatch();
    Vertex_EndFrame();
    s.sceneOpen = 0;
}

bool Graphics_StartFrame()
{
    if (!g_pGraphicsDevice) return false;
    Graphics_BeginScene();
    Graphics_ResetTextureStages();
    return true;
}

bool Graphics_FinishFrame(bool present)
{
    DeviceRecord& s = s_device;
    if (!g_pGraphicsDevice) return false;
    Graphics_EndScene();
    if (present)
    {
        const int64_t start = Timing_GetTime();
        Graphics_Present();
        const int64_t spent = Timing_GetTime() - start;
        // Leaves out the time spent waiting for the display: a present of 18000 with a wait of
        // 15000 counts as 3000. The floor of 0 keeps a negative difference from turning into a
        // huge unsigned number.
        s.presentDuration = uint64_t(std::max<int64_t>(spent - int64_t(s.vblankWait), 0));
    }
    else
    {
        // A frame that is not presented is still paced, so skipping the present does not make the
        // loop run faster.
        Graphics_WaitForVBlank();
        s.presentDuration = 0;
    }
    return true;
}

uint64_t Graphics_GetPresentDuration()
{
    return s_device.presentDuration;
}

// Also handed to the dialog code as a callback, so it may run outside Graphics_Present. It must
// therefore leave matrices, states and targets usable for whoever draws next.
void Graphics_BlitBackBuffer()
{
    DeviceRecord& s = s_device;
    HostGraphicsDevice* d = g_pGraphicsDevice;
    if (!d || !Graphics_GetBackBufferTexture() || !MakeBlitObjects()) return;
    // What was drawn into the back buffer lands before it is copied.
    Graphics_FlushBatch();
    HostTexture* back = Graphics_ResolveBackBuffer();
    // All early returns come before the push has succeeded, so the pop at the end always has its
    // partner.
    if (!back || !Graphics_PushRenderTarget()) return;
    // No colour target of ours: the window's image is the target.
    for (int32_t slot = 0; slot < int32_t(kHostMaxColourTargets); ++slot) Graphics_SetRenderTarget(slot, nullptr);

    float world[16], view[16], projection[16], identity[16];
    Matrix_Get(MATRIX_WORLD, world);
    Matrix_Get(MATRIX_VIEW, view);
    Matrix_Get(MATRIX_PROJECTION, projection);
    Matrix_Identity(identity);
    // With identity matrices the quad's corners at -1 and 1 are already the edges of the viewport.
    Matrix_SetMatrices(identity, identity, identity);
    Graphics_SetViewDirty();

    // Straight to the back end, past the cache: the cache keeps what the game set.
    StateManager_SetRenderState(12, 0);
    // State 12 was changed before this save, outside the save and restore pair. That is why it is
    // set to 1 by hand after the restore.
    StateManager_SaveState();
    StateManager_SetRenderState(24, 15);
    StateManager_SetRenderState(5, 0);
    StateManager_SetRenderState(8, 0);
    StateManager_SetRenderState(1, 0);
    Graphics_SetDeviceViewport(0, 0, int32_t(s.swapW), int32_t(s.swapH));

    // The batch is not yet on this device: the quad is drawn here directly.
    StateManager_Flush(false);
    d->SetProgram(s.blitProgram);
    d->SetInputLayout(s.blitLayout);
    d->SetVertexBuffer(s.blitVertices, sizeof(BlitVertex), 0);
    d->SetShaderResource(0, back);
    d->SetSamplers(0, 1, &s.blitSampler);
    d->Draw(HostPrimitive::TriangleStrip, 4, 0);
    // Unbound again so that the back buffer can be the render target of the next frame.
    d->SetShaderResource(0, nullptr);
    d->SetProgram(nullptr);

    Matrix_SetMatrices(world, view, projection);
    StateManager_RestoreState();
    StateManager_SetRenderState(12, 1);
    const GraphicsSizes& sizes = Graphics_GetSizes();
    Graphics_SetDeviceViewport(0, 0, int32_t(sizes.windowW), int32_t(sizes.windowH));
    Graphics_PopRenderTarget();
}

bool Graphics_Present()
{
    DeviceRecord& s = s_device;
    HostGraphicsDevice* d = g_pGraphicsDevice;
    FrameTiming& t = g_FrameTiming;
    if (s.firstPresent)
    {
        // The window appears with its first frame.
        Host_ShowWindow(s.window, true);
        // The newly shown window gets its messages handled before the first picture: one round if
        // borderless, ten otherwise.
        const int32_t pumps = (s.flags & kGraphicsFlagBorderless) ? 1 : 10;
        for (int32_t i = 0; i < pumps; ++i) Win32_ProcessMessages();
        s.firstPresent = false;
    }
    Graphics_BlitBackBuffer();
    // An open modeless dialog is drawn over the game's frame in the window.
    Host_DrawModelessDialogsAtPresent();
    // Cleared first, so a present that does not wait cannot reuse the figure of an earlier frame.
    s.vblankWait = 0;
    // While the display reset countdown stands at 1 the frame is blitted but not presented.
    if (d && g_DisplayReset.countdown != 1)
    {
        uint32_t interval;
        if (t.syncMethod == 1 && !t.vblankUnsupported)
        {
            const int64_t start = Timing_GetTime();
            const bool due = Graphics_WaitForVBlank();
            s.vblankWait = uint64_t(std::max<int64_t>(Timing_GetTime() - start, 0));
            // Interval 0, an immediate present, needs both a due frame and a swapInterval of 0.
            // With swapInterval 1 the result is 1 whether or not the frame was due.
            interval = !due || t.swapInterval != 0 ? 1 : 0;
        }
        else
            interval = t.verticalSync ? 1 : 0;
        const HostHResult hr = d->Present(interval);
        if (hr == kHostDeviceRemoved || hr == kHostDeviceReset)
            Graphics_RecreateDevice();
        else if (hr == kHostOccluded)
        {
            // Only a window with focus gets its swap chain and back buffer set up again, followed
            // by a pause so this is not repeated at full speed. Without focus nothing is done and
            // a later present tries again.
            if (Win32_GetSharedRunnerBlock().hasFocus)
            {
                Graphics_ResizeSwapChain(s.window, int32_t(s.swapW), int32_t(s.swapH), s.flags);
                Graphics_RecreateBackBufferTexture();
                Timing_Sleep(1000000, false);
            }
        }
        else
            Graphics_CheckHResult(hr, "", __FILE__, __LINE__);
    }
    Graphics_TrackRefreshRate();
    return true;
}

namespace
{
// Must run while the old device still exists, because objects such as the blit's are released
// through it. The dialog code is detached first, since it was given this device.
void ReleaseDeviceObjects()
{
    Host_SetDialogDevice(nullptr, nullptr, nullptr);
    // Surfaces do not survive the device: scripts make theirs again.
    Surface_FreeAll();
    Graphics_FreeInternalTextures();
    ReleaseBlitObjects();
    StateManager_ReleaseObjects();
    // Every device texture drops its GPU objects and is rebuilt on next use,
    // the white texture of empty stages too (kept across devices, its views
    // would belong to the old one).
    Texture_FlushAll(true);
    Graphics_ReleaseTextureViews(Graphics_GetWhiteTexture());
    Vertex_ReleaseDeviceObjects();
    VertexBuffer_ReleaseAllDevice();
    Shader_ReleaseDeviceObjects();
}
} // namespace

void Graphics_RecreateDevice()
{
    DeviceRecord& s = s_device;
    BindTargets(nullptr, nullptr);
    ReleaseDeviceObjects();
    delete g_pGraphicsDevice;
    g_pGraphicsDevice = nullptr;
    // Makes Graphics_ResizeSwapChain treat the new device as one without a swap chain, instead of
    // resizing the old device's.
    s.swapChain = false;
    s.ready = false;
    Graphics_CreateDevice();
    Graphics_ResizeSwapChain(s.window, int32_t(s.swapW), int32_t(s.swapH), s.flags);
    Graphics_RecreateInternalTextures();
    if (g_pGraphicsDevice)
    {
        MakeBlitObjects();
        Vertex_CreateBuiltinShaders();
        Shader_RecreateDeviceObjects();
        Host_SetDialogDevice(g_pGraphicsDevice, &Graphics_BlitBackBuffer, &RestoreAfterDialogFrame);
    }
    // A new device knows none of the states set before, so everything is marked as unsent and then
    // applied from the kept values.
    StateManager_MarkAllDirty();
    g_RenderStateManager.ApplyAll();
    if (g_pGraphicsDevice)
    {
        s.ready = true;
        Graphics_SetRenderTarget(0, Graphics_GetBackBufferTexture());
    }
}

// Can be called again or without a device: it then only resets the flags.
void Graphics_ReleaseDevice()
{
    DeviceRecord& s = s_device;
    if (g_pGraphicsDevice)
    {
        BindTargets(nullptr, nullptr);
        ReleaseDeviceObjects();
        delete g_pGraphicsDevice;
        g_pGraphicsDevice = nullptr;
    }
    s.swapChain = false;
    s.ready = false;
    s.sceneOpen = 0;
}

void Graphics_Shutdown()
{
    // The overlay came with the device and goes with it (its font texture first).
    DebugView_Shutdown();
    // Only while the slot is still ours: the texture table may have been
    // emptied and refilled since.
    if (s_device.whitePixel && Texture_GetSlot(s_device.whitePixelSlot) == s_device.whitePixel)
        Texture_Free(s_device.whitePixelSlot);
    s_device.whitePixelSlot = -1;
    s_device.whitePixel = nullptr;
    // The device goes before the record is reset, because the record holds the pointers to the
    // blit objects that have to be released.
    Graphics_ReleaseDevice();
    s_device = DeviceRecord{};
}

void Graphics_SetAntiAliasing(uint32_t level)
{
    // Zero is accepted as off; a level that shares no bit with the mask becomes 0. With a mask of
    // 14, level 8 is kept and 16 turns into 0.
    s_device.antiAliasing = level == 0 || (s_device.multisampleMask & level) ? level : 0;
}

uint32_t Graphics_GetAntiAliasing()
{
    return s_device.antiAliasing;
}

uint32_t Graphics_GetMultisampleMask()
{
    return s_device.multisampleMask;
}

int32_t Graphics_GetDisplayAA()
{
    return int32_t(s_device.multisampleMask);
}

void Graphics_SetVsync(bool on)
{
    // Takes effect at the next present that does not use vertical-blank pacing; the device itself
    // is not touched.
    g_FrameTiming.verticalSync = on;
}

bool Graphics_GetVsync()
{
    return g_FrameTiming.verticalSync;
}

bool Graphics_ShadersSupported()
{
    return true;
}

void Graphics_OverlayDeviceReset()
{
    DebugView_DeviceResetHook();
}

void Graphics_PrepareModalDialog() {}

bool Runner_InitGraphics()
{
    g_pStartupConsole->Output("GR_D3D_Init()\n");
    const SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
    HostWindow* window = Win32_GetMainWindow();
    // A headless run, or one without a window, draws nothing.
    if (!g_RunnerOptions.headless && window)
        GR_D3D_Init(window, block.clientWidth, block.clientHeight, g_Win32WindowSettings.headerFlags);
    // Without a device no frame will show the window: it is shown now.
    if (window && !g_pGraphicsDevice) Host_ShowWindow(window, true);
    g_pStartupConsole->Output("Background_InitTextures()\n");
    g_pStartupConsole->Output("Sprite_InitTextures()\n");
    // Start-up goes on even when no device was made; the drawing code finds out from the null
    // pointer.
    return true;
}
