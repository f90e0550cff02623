#pragma once
#include <cstdint>

// The graphics device as the engine uses it: the device and its frames, the
// render-state cache and its stack, the device back end that turns numbered
// states into state objects and constant blocks, the current matrices and
// view, frame pacing and the window size. Everything runs on the main thread.
// What must stay true: a state reaches the device only through the cache and
// the back end (a value set back to what was last sent costs nothing), and
// every change that alters how batched vertices would draw flushes the batch
// first. The device behind g_pGraphicsDevice is the host's (OpenGL, or a
// recording device in tests); there is none when it could not be made.

class HostGraphicsDevice;
struct HostTexture;
struct HostWindow;
struct DeviceTexture; // a texture slot's device texture (texture area)

extern HostGraphicsDevice* g_pGraphicsDevice;

// ---------------------------------------------------------------------------
// Render-state cache and GPU state stack.

constexpr int32_t kRenderStateCount = 36; // ids 0..35, 0 never set
constexpr int32_t kSamplerStages = 8;
constexpr int32_t kSamplerKinds = 10;
constexpr int32_t kSamplerStateCount = kSamplerStages * kSamplerKinds;
constexpr int32_t kGPUStateStackSize = 32;

struct GPUStateEntry
{
    uint32_t render[kRenderStateCount];
    uint32_t sampler[kSamplerStateCount];
    DeviceTexture* textures[kSamplerStages];
};

struct RenderStateManager
{
    uint64_t renderDirty = 0;
    uint64_t samplerDirty[2] = {};
    uint32_t lastRender[kRenderStateCount] = {};
    uint32_t lastSampler[kSamplerStateCount] = {};
    DeviceTexture* stageTextures[kSamplerStages] = {};
    uint32_t render[kRenderStateCount] = {};
    uint32_t sampler[kSamplerStateCount] = {};
    uint64_t anyDirty = 0; // render mask, bit 0 also for any sampler bit
    GPUStateEntry stack[kGPUStateStackSize] = {};
    int32_t depth = 0;

    void SetDefaults();
    void SetRenderState(int32_t id, uint32_t value);
    uint32_t GetRenderState(int32_t id) const;
    void SetSamplerState(int32_t stage, int32_t kind, uint32_t value);
    uint32_t GetSamplerState(int32_t stage, int32_t kind) const;
    uint32_t GetAppliedSamplerState(int32_t stage, int32_t kind) const;
    void SetTexture(int32_t stage, DeviceTexture* texture);
    void PurgeTexture(DeviceTexture* texture);
    void Flush();
    void ApplyAll();
    void Push();
    void Pop(bool restoreTextures);
    uint32_t PeekPrevState(int32_t id) const;
    void SetSamplerLinear(bool linear);
};
extern RenderStateManager g_RenderStateManager;

bool Graphics_IsInterpolating();
// The texture-interpolation option of the start-up flags (bit 3).
bool Graphics_GetInterpolationOption();
// Records the texture of a stage and binds it.
void Graphics_SetTexture(int32_t stage, DeviceTexture* texture);
void Graphics_SetLighting(bool on);
void Graphics_SetBlendMode(int32_t mode);
void Graphics_ResetStates();

// ---------------------------------------------------------------------------
// Device back end: numbered states to state objects and constant blocks.

// Dirty groups of the back end.
enum : uint32_t
{
    kStateDirtyMatrices = 0x1,
    kStateDirtyBlend = 0x2,
    kStateDirtyDepthStencil = 0x4,
    kStateDirtyRasterizer = 0x8,
    kStateDirtySampler0 = 0x10, // << stage
    kStateDirtyPixelConstants = 0x1000,
    kStateDirtyFogLighting = 0x2000,
    kStateDirtyLights = 0x4000,
};

// Byte sizes of the four constant blocks.
constexpr uint32_t kMatrixBlockSize = 192;
constexpr uint32_t kLightBlockSize = 528;
constexpr uint32_t kPixelBlockSize = 32;
constexpr uint32_t kFogLightingBlockSize = 16;

void StateManager_SetRenderState(int32_t id, uint32_t value);
void StateManager_SetSamplerState(int32_t stage, int32_t kind, uint32_t value);
// Whether a texture is bound on a stage (the texture binding keeps this); a
// stage's sampler is rebuilt only while one is.
void StateManager_SetStageBound(int32_t stage, bool bound);
void StateManager_SetDefaults();
void StateManager_SaveState();
void StateManager_RestoreState();
void StateManager_Flush(bool applyConstants);
void StateManager_ReleaseObjects();
void StateManager_MarkAllDirty();
uint32_t StateManager_GetDirty();
void StateManager_MarkMatricesDirty();
// After a draw with a game shader the built-in constant blocks are sent again.
void StateManager_MarkAllConstantsDirty();
bool StateManager_GetLighting();
// Whether the back end's fog or alpha test is on (the textured draw's choice
// of pixel program).
bool StateManager_UsesFogOrAlphaTest();
// The data-file generation the back end follows (major version 2 or more).
void StateManager_SetNewGeneration(bool newGeneration);
// The feature level's mip limit: true forces every sampler's largest level
// to the largest float.
void StateManager_SetUnlimitedMaxLod(bool unlimited);

uint32_t StateManager_TranslateBlend(uint32_t v);
uint32_t StateManager_TranslateAlphaBlend(uint32_t v);
uint32_t StateManager_TranslateComparison(uint32_t v);
uint32_t StateManager_TranslateStencilOp(uint32_t v);

// The constant blocks as bytes, as the flush uploads them.
void StateManager_BuildMatrixBlock(uint8_t out[kMatrixBlockSize]);
void StateManager_BuildFogLightingBlock(uint8_t out[kFogLightingBlockSize]);
void StateManager_BuildPixelBlock(uint8_t out[kPixelBlockSize]);
void StateManager_BuildLightBlock(uint8_t out[kLightBlockSize]);

// One light of the light table (lights area).
struct GraphicsLight
{
    bool enabled = false;
    int32_t kind = 0; // 0 directional, 1 point
    float x = 0, y = 0, z = 0, range = 0;
    uint32_t colour = 0; // red in the low byte
};
constexpr int32_t kGraphicsLightCount = 8;
// The device side of the light table and the ambient colour, written by the
// light built-ins (Graphics_Lights.cpp); every light starts off.
extern GraphicsLight g_Lights[kGraphicsLightCount];
extern uint32_t g_AmbientColour;

// ---------------------------------------------------------------------------
// Matrices, view area and view clip. Matrices are 16 floats, row-major, for
// row vectors.

enum MatrixType : int32_t
{
    MATRIX_VIEW = 0,
    MATRIX_PROJECTION = 1,
    MATRIX_WORLD = 2,
    MATRIX_WORLD_VIEW = 3,
    MATRIX_WORLD_VIEW_PROJECTION = 4,
    MATRIX_MAX = 5,
};

struct ViewArea
{
    float x = 0, y = 0, w = 0, h = 0;
    float angle = 0;
};
struct ViewClipRect
{
    float left = 0, top = 0, right = 0, bottom = 0;
};
struct Frustum
{
    float planes[6][4]; // left, right, top, bottom, near, far
};

void Matrix_Get(int32_t type, float out[16]);
void Matrix_Set(int32_t type, const float m[16]);
void Matrix_SetMatrices(const float* world, const float* view, const float* projection);
void Matrix_Multiply(float out[16], const float a[16], const float b[16]);
void Matrix_MultiplySafe(float out[16], const float a[16], const float b[16]);
bool Matrix_Invert(float m[16]);
void Matrix_Identity(float m[16]);
void Matrix_BuildLookAt(float m[16], const float eye[3], const float target[3], const float up[3]);
void Matrix_BuildOrtho(float m[16], float w, float h, float znear, float zfar);
void Matrix_BuildPerspective(float m[16], float w, float h, float znear, float zfar);
void Matrix_BuildPerspectiveFov(float m[16], float fov, float aspect, float znear, float zfar);
void Matrix_BuildRotationZ(float m[16], float degrees);
void Matrix_ExtractFrustumPlanes(float planes[6][4], const float m[16]);

void Graphics_SetViewArea(float x, float y, float w, float h, float angle);
const ViewArea& Graphics_GetViewArea();
void Graphics_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h);
// The viewport last set: x, y, width, height.
void Graphics_GetViewport(int32_t out[4]);
void Graphics_SetViewClip(float x, float y, float w, float h, float angle);
void Graphics_UpdateViewClip(const float view[16], const float projection[16], const float* inverseView,
                             const float* inverseViewProjection);
const ViewClipRect& Graphics_GetViewClip();
// Sets the clip rectangle directly (the frame's GUI pass and its views).
void Graphics_SetViewClipRect(const ViewClipRect& rect);
const Frustum& Graphics_GetFrustum();
void Graphics_SetViewDirty();
// The projection sign every render target takes (the device hides the
// window's bottom-up rows): always 1.
int32_t Graphics_GetVerticalSign();

// The view and projection of a 2-D rectangle: eye at depth -16000 over the
// rectangle's centre, the angle turning the up vector, an orthographic
// projection of the rectangle with far plane 32000.
void Win32_SetView2D(float x, float y, float w, float h, float angle);
// The current drawing depth, the z of every 2-D vertex: -16000..16000.
float Win32_ClampDepth(float depth);
void Win32_SetCurrentDepth(float depth);
// A forced layer depth is taken as it is (NaN counts as 0).
void Win32_SetCurrentDepthUnclamped(float depth);
// Read inline by every quad: the value the setters above keep.
extern float g_CurrentDepth;
inline float Win32_GetCurrentDepth()
{
    return g_CurrentDepth;
}

// ---------------------------------------------------------------------------
// The device and its frames.

// Start-up flag bits of the data file's window-flags word that the device reads.
enum : uint32_t
{
    kGraphicsFlagFullScreen = 0x1,
    kGraphicsFlagVSync = 0x2,
    kGraphicsFlagInterpolate = 0x8,
    kGraphicsFlagKeepAspect = 0x10,
    kGraphicsFlagBorderless = 0x4000,
};

bool GR_D3D_Init(HostWindow* window, int32_t width, int32_t height, uint32_t flags);
bool Graphics_StartFrame();
bool Graphics_FinishFrame(bool present);
void Graphics_BeginScene();
void Graphics_EndScene();
bool Graphics_Present();
void Graphics_BlitBackBuffer();
void Graphics_CreateDevice();
void Graphics_ResizeSwapChain(HostWindow* window, int32_t width, int32_t height, uint32_t flags);
bool Graphics_InitDevice(HostWindow* window, int32_t width, int32_t height, uint32_t flags);
void Graphics_RecreateDevice();
void Graphics_ReleaseDevice();
void Graphics_CheckHResult(int32_t hr, const char* call, const char* file, int32_t line);
bool Graphics_DeviceReady();
void Graphics_SetAntiAliasing(uint32_t level);
uint32_t Graphics_GetAntiAliasing();
uint32_t Graphics_GetMultisampleMask();
void Graphics_SetVsync(bool on);
bool Graphics_GetVsync();
bool Graphics_ShadersSupported();
void Graphics_OverlayDeviceReset();
uint64_t Graphics_GetPresentDuration();
bool Graphics_GetKeepAspect();
// The keep-aspect option is read at device creation; tests set it here.
void Graphics_SetKeepAspect(bool on);
uint32_t Graphics_GetMaxTextureSize();

// Makes a device for the window: the host's OpenGL device, or the one the
// factory gives (tests put a recording device here). Null restores the host's.
using GraphicsDeviceFactory = HostGraphicsDevice* (*)(HostWindow* window, bool software);
void Graphics_SetDeviceFactory(GraphicsDeviceFactory factory);

// The device viewport and scissor (recorded for the surface stack), and the
// clear of the current targets: flags bit 0 colour, bit 1 depth; a viewport
// smaller than the target clears only itself. Both live with the surfaces
// (Surface.cpp).
void Graphics_SetDeviceViewport(int32_t x, int32_t y, int32_t w, int32_t h);
void Graphics_Clear(uint32_t colour, float depth, uint32_t stencil, uint32_t flags);

// ---------------------------------------------------------------------------
// Vertical-blank pacing and refresh rate.

bool Graphics_WaitForVBlank();
void Graphics_TrackRefreshRate();
// Back to an empty wait history with pacing on.
void Graphics_ResetPacing();
int64_t Graphics_GetPacingOffset();
int32_t Graphics_GetOutOfBoundsCount();
float Graphics_GetCompositorRate();
// The rate the compositor reports (the system has none here: 0, not read).
using CompositorRateFn = float (*)();
void Graphics_SetCompositorRateSource(CompositorRateFn fn);
// The refresh rate of the current display mode, 0 when it cannot be read.
float Win32_GetDisplayFrequency();
using DisplayFrequencyFn = float (*)();
void Graphics_SetDisplayFrequencySource(DisplayFrequencyFn fn);

// ---------------------------------------------------------------------------
// Window size and full screen.

struct GraphicsSizes
{
    uint32_t windowW = 640, windowH = 480;   // window size in use
    uint32_t backW = 640, backH = 480;       // back-buffer size
    uint32_t displayW = 0, displayH = 0;     // display size
    int32_t pendingW = -1, pendingH = -1;    // pending windowed size
    uint32_t rememberedW = 640, rememberedH = 480;
    bool keepPosition = false;
};
GraphicsSizes& Graphics_GetSizes();

void Graphics_ResizeWindow();
void Graphics_ApplyWindowSize();
bool Graphics_ResetDisplay();
void Graphics_SetBackBufferSize(int32_t width, int32_t height);
void Graphics_GetBackBufferSize(int32_t* width, int32_t* height);
void Graphics_GetMonitorSize(uint32_t* width, uint32_t* height);
int32_t Graphics_GetDesktopWidth();
int32_t Graphics_GetDesktopHeight();
int32_t Graphics_GetDisplayWidth();
int32_t Graphics_GetDisplayHeight();
// Set while the swap chain is being resized (size messages are ignored then).
bool Graphics_IsResizing();
