#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The graphics device: the subset of a Direct3D 11 device, immediate context
// and swap chain that the engine draws with (state objects, textures and
// render targets, constant blocks, input layouts, non-indexed draws), as one
// interface with two implementations: OpenGL 3.3 core (a window's context
// through SDL, or a surfaceless EGL context for tests and tools) and a
// recording null device that keeps every call for tests. Engine code reaches
// OpenGL only through this interface; numbers (blend factors, comparisons,
// stencil actions, filters, address modes, formats, result codes) are the
// Direct3D ones the engine already speaks.
//
// Conventions, kept here once:
// - Matrices are uploaded as the engine builds them: 16 floats row-major for
//   row vectors (p' = p * M). GLSL reads that memory as the transpose, so
//   shaders write `mat * vec`.
// - Clip-space depth runs 0..1 (glClipControl), as on Direct3D.
// - Every render target has row 0 at the top of the image; viewport and
//   scissor rectangles count y from the top; read-back returns rows top
//   first; texture uploads take rows top first and v = 0 is the top row. The
//   window alone is bottom-up in OpenGL: the device flips when the window is
//   the target, so one projection serves every target. kHostVerticalSign is
//   that projection's sign: 1 everywhere.
// - Front faces are clockwise on screen unless a rasteriser state says
//   counter-clockwise.
// - Constant blocks: vertex slot s is uniform-block binding s, pixel slot s is
//   binding kHostPixelSlotBase + s; each stage has 14 slots, so the two
//   stages' bindings never meet (28 in all, within OpenGL 3.3's 36). Element i of an input layout is vertex
//   attribute i. Pixel-shader resource stage i is texture unit i.
// - All calls run on the thread that created the device.

constexpr int32_t kHostVerticalSign = 1;
constexpr uint32_t kHostPixelSlotBase = 14;
constexpr uint32_t kHostMaxColourTargets = 4;
constexpr uint32_t kHostMaxStages = 8;

// Result codes: the HRESULT values the engine reports.
using HostHResult = int32_t;
constexpr HostHResult kHostOk = 0;
constexpr HostHResult kHostOccluded = 0x087A0001;                     // DXGI_STATUS_OCCLUDED
constexpr HostHResult kHostFail = int32_t(0x80004005u);               // E_FAIL
constexpr HostHResult kHostInvalidArg = int32_t(0x80070057u);         // E_INVALIDARG
constexpr HostHResult kHostOutOfMemory = int32_t(0x8007000Eu);        // E_OUTOFMEMORY
constexpr HostHResult kHostUnsupported = int32_t(0x887A0004u);        // DXGI_ERROR_UNSUPPORTED
constexpr HostHResult kHostDeviceRemoved = int32_t(0x887A0005u);      // DXGI_ERROR_DEVICE_REMOVED
constexpr HostHResult kHostDeviceReset = int32_t(0x887A0007u);        // DXGI_ERROR_DEVICE_RESET
constexpr HostHResult kHostNotCurrentlyAvailable = int32_t(0x887A0022u); // DXGI_ERROR_NOT_CURRENTLY_AVAILABLE
// CreateProgram: the vertex text compiled and the fragment text did not
// (Direct3D would refuse the pixel shader alone).
constexpr HostHResult kHostFragmentRefused = int32_t(0x80004005u) | 0x100;

// Texture formats: the engine's format numbers (1, 3, 5 block compressed,
// 6 RGBA8, 9..15), plus the two the device needs for itself.
enum class HostFormat : uint32_t
{
    Unknown = 0,
    BC1 = 1, // 4x4 blocks of 8 bytes: two 5:6:5 colours, 2-bit indices
    BC2 = 3, // 16 bytes: 4-bit alpha per texel, then a BC1 colour block
    BC3 = 5, // 16 bytes: two alphas with 3-bit indices, then a BC1 colour block
    RGBA8 = 6,
    R16F = 9,
    R32F = 10,
    RGBA4 = 11,
    R8 = 12,
    RG8 = 13,
    RGBA16F = 14,
    RGBA32F = 15,
    D24S8 = 100,
    BGRA8 = 101, // the window's format
};
uint32_t Host_FormatBytesPerPixel(HostFormat format);
bool Host_IsBlockCompressed(HostFormat format);
// Bytes of one level of the given size (whole 4x4 blocks for the block
// formats, rows of whole pixels for the others).
uint64_t Host_FormatDataSize(HostFormat format, uint32_t width, uint32_t height);
// Decodes block-compressed data of a width x height image into RGBA8 pixels
// (red in the lowest byte), rows top first. Devices without the block
// formats upload this instead.
void Host_DecodeBlocks(HostFormat format, uint32_t width, uint32_t height, const uint8_t* blocks, uint32_t* out);

enum : uint32_t
{
    kHostBindShaderResource = 1,
    kHostBindRenderTarget = 2,
    kHostBindDepthStencil = 4,
    // An 8-bit colour target that is copied to the window: stored in the
    // window's BGRA order, while uploads, sampling and read-back stay RGBA.
    // Only a plain copy may sample it: llvmpipe's fast path misreads a BGRA
    // texture that a shader multiplies by a colour.
    kHostBindWindowOrder = 8,
};

struct HostTextureDesc
{
    uint32_t width = 1;
    uint32_t height = 1;
    HostFormat format = HostFormat::RGBA8;
    uint32_t mipLevels = 1;
    uint32_t bind = kHostBindShaderResource;
    uint32_t samples = 1;
};

// Blend description (render target 0; the blend function is always add).
// Factors are D3D11_BLEND numbers: 1 zero, 2 one, 3 source colour, 4 inverse
// source colour, 5 source alpha, 6 inverse source alpha, 7 destination alpha,
// 8 inverse destination alpha, 9 destination colour, 10 inverse destination
// colour, 11 source alpha saturated, 14 blend factor, 15 inverse blend factor.
struct HostBlendDesc
{
    bool enable = false;
    uint8_t srcColour = 2, dstColour = 1, srcAlpha = 2, dstAlpha = 1;
    uint8_t writeMask = 15; // bit 0 red, 1 green, 2 blue, 3 alpha
    bool operator==(const HostBlendDesc&) const = default;
};

// Comparisons are D3D11_COMPARISON_FUNC numbers (1 never, 2 less, 3 equal,
// 4 less or equal, 5 greater, 6 not equal, 7 greater or equal, 8 always);
// stencil actions D3D11_STENCIL_OP numbers (1 keep, 2 zero, 3 replace,
// 4 increment and clamp, 5 decrement and clamp, 6 invert, 7 increment,
// 8 decrement). Both faces take the same actions.
struct HostDepthStencilDesc
{
    bool depthEnable = true;
    bool depthWrite = true;
    uint8_t depthFunc = 2;
    bool stencilEnable = false;
    uint8_t readMask = 0xFF, writeMask = 0xFF;
    uint8_t failOp = 1, depthFailOp = 1, passOp = 1, stencilFunc = 8;
    bool operator==(const HostDepthStencilDesc&) const = default;
};

enum class HostFill : uint8_t { Solid, Wireframe };
enum class HostCull : uint8_t { None, Front, Back };
struct HostRasterizerDesc
{
    HostFill fill = HostFill::Solid;
    HostCull cull = HostCull::Back;
    bool frontCounterClockwise = false;
    bool scissorEnable = false;
    bool depthClipEnable = true;
    bool operator==(const HostRasterizerDesc&) const = default;
};

// Filter: the D3D11_FILTER encoding (bit 0 linear mip, bit 2 linear
// magnification, bit 4 linear minification; 0x55 anisotropic). Address
// modes: 1 wrap, 3 clamp.
struct HostSamplerDesc
{
    uint32_t filter = 0x15;
    uint8_t addressU = 3, addressV = 3, addressW = 3;
    float mipBias = 0.0f;
    uint32_t maxAnisotropy = 1;
    float minLod = 0.0f;
    float maxLod = 3.402823466e+38f;
};

enum class HostBufferKind : uint8_t { Vertex, Constant };
// How an update treats what the buffer held (the two map modes).
enum class HostUpdate : uint8_t { Discard, NoOverwrite };

enum class HostElementFormat : uint8_t { Float1, Float2, Float3, Float4, UByte4Norm, UByte4 };
struct HostInputElement
{
    HostElementFormat format = HostElementFormat::Float3;
    uint32_t offset = 0;
    // The program attribute it feeds; -1: the one at the element's own index.
    // A program input the vertex format lacks gets no element, and the
    // inputs after it keep their attributes.
    int32_t attribute = -1;
};

// Primitive topologies, numbered as the engine's primitive types.
enum class HostPrimitive : uint8_t { PointList = 1, LineList = 2, LineStrip = 3, TriangleList = 4, TriangleStrip = 5 };

// A program's link to the device's slots: names indexed by attribute,
// constant slot or stage; null entries and names the text lacks are skipped.
struct HostProgramDesc
{
    const char* vertexText = nullptr;   // GLSL 330
    const char* fragmentText = nullptr; // GLSL 330
    const char* const* attributes = nullptr;
    uint32_t attributeCount = 0;
    const char* const* vertexBlocks = nullptr;
    uint32_t vertexBlockCount = 0;
    const char* const* pixelBlocks = nullptr;
    uint32_t pixelBlockCount = 0;
    const char* const* samplers = nullptr;
    uint32_t samplerCount = 0;
};

// Device objects. Each carries its description; implementations extend them.
struct HostTexture
{
    HostTextureDesc desc;
    virtual ~HostTexture() = default;
};
struct HostBlendState
{
    HostBlendDesc desc;
    virtual ~HostBlendState() = default;
};
struct HostDepthStencilState
{
    HostDepthStencilDesc desc;
    virtual ~HostDepthStencilState() = default;
};
struct HostRasterizerState
{
    HostRasterizerDesc desc;
    virtual ~HostRasterizerState() = default;
};
struct HostSamplerState
{
    HostSamplerDesc desc;
    virtual ~HostSamplerState() = default;
};
struct HostBuffer
{
    HostBufferKind kind = HostBufferKind::Vertex;
    uint32_t size = 0;
    virtual ~HostBuffer() = default;
};
struct HostInputLayout
{
    HostInputElement elements[16];
    uint32_t count = 0;
    virtual ~HostInputLayout() = default;
};
struct HostProgram
{
    virtual ~HostProgram() = default;
};

// What the device reports of the adapter it runs on.
struct HostAdapterDesc
{
    std::string description;
    uint32_t vendorId = 0, deviceId = 0, subSysId = 0, revision = 0;
    uint64_t dedicatedVideoMemory = 0, dedicatedSystemMemory = 0, sharedSystemMemory = 0;
};

// An output that can be waited on for its vertical blank. The OpenGL device
// has one where the driver makes swaps wait for the blank (its wait then
// ends with the last swap); the recording device may.
class HostOutput
{
  public:
    virtual ~HostOutput() = default;
    virtual HostHResult WaitForVBlank() = 0;
};

class HostGraphicsDevice
{
  public:
    virtual ~HostGraphicsDevice() = default;

    virtual bool IsSoftware() const = 0;
    virtual HostAdapterDesc GetAdapterDesc() const = 0;
    virtual uint32_t MaxTextureSize() const = 0;
    // Quality levels of a multisample count (0: not usable).
    virtual uint32_t CheckMultisampleQualityLevels(HostFormat format, uint32_t samples) = 0;
    // Why the device was lost; kHostOk while it is not.
    virtual HostHResult GetDeviceRemovedReason() = 0;
    // The native context the device draws with (the OpenGL context), handed
    // to native extensions; null for a device without one.
    virtual void* NativeContext() const { return nullptr; }

    // Textures. Initial data and updates are rows top first with the given
    // pitch in bytes (block formats: whole levels, pitch ignored); read-back
    // fills rows top first.
    virtual HostHResult CreateTexture(const HostTextureDesc& desc, const void* data, uint32_t pitch,
                                      HostTexture** out) = 0;
    virtual HostHResult UpdateTexture(HostTexture* texture, uint32_t mip, uint32_t x, uint32_t y, uint32_t w,
                                      uint32_t h, const void* data, uint32_t pitch) = 0;
    virtual HostHResult ReadTexture(HostTexture* texture, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                    void* out, uint32_t pitch) = 0;
    // Builds the lower mip levels from level 0.
    virtual void GenerateMips(HostTexture* texture) = 0;
    // Resolves a multisampled target into a texture of one sample, of the
    // same size and format.
    virtual HostHResult ResolveTexture(HostTexture* destination, HostTexture* source) = 0;
    // Copies a rectangle of a texture of one sample into every sample of a
    // multisampled target of the same size and format.
    virtual HostHResult CopyToSamples(HostTexture* destination, HostTexture* source, uint32_t x, uint32_t y,
                                      uint32_t w, uint32_t h) = 0;

    // State objects: made from a description, bound whole.
    virtual HostHResult CreateBlendState(const HostBlendDesc& desc, HostBlendState** out) = 0;
    virtual HostHResult CreateDepthStencilState(const HostDepthStencilDesc& desc, HostDepthStencilState** out) = 0;
    virtual HostHResult CreateRasterizerState(const HostRasterizerDesc& desc, HostRasterizerState** out) = 0;
    virtual HostHResult CreateSamplerState(const HostSamplerDesc& desc, HostSamplerState** out) = 0;
    // Null binds the default state of that kind.
    virtual void SetBlendState(HostBlendState* state, const float factor[4], uint32_t sampleMask) = 0;
    virtual void SetDepthStencilState(HostDepthStencilState* state, uint32_t stencilRef) = 0;
    virtual void SetRasterizerState(HostRasterizerState* state) = 0;
    virtual void SetSamplers(uint32_t first, uint32_t count, HostSamplerState* const* states) = 0;
    virtual void SetShaderResource(uint32_t stage, HostTexture* texture) = 0;

    // Buffers, layouts and programs.
    virtual HostHResult CreateBuffer(HostBufferKind kind, uint32_t size, const void* data, HostBuffer** out) = 0;
    virtual HostHResult UpdateBuffer(HostBuffer* buffer, uint32_t offset, const void* data, uint32_t size,
                                     HostUpdate mode) = 0;
    virtual void SetVertexConstantBuffer(uint32_t slot, HostBuffer* buffer) = 0;
    virtual void SetPixelConstantBuffer(uint32_t slot, HostBuffer* buffer) = 0;
    virtual HostHResult CreateInputLayout(const HostInputElement* elements, uint32_t count, HostInputLayout** out) = 0;
    virtual void SetInputLayout(HostInputLayout* layout) = 0;
    virtual void SetVertexBuffer(HostBuffer* buffer, uint32_t stride, uint32_t offset) = 0;
    // Compiles and links; on failure the log receives the compiler's text.
    virtual HostHResult CreateProgram(const HostProgramDesc& desc, HostProgram** out, std::string* log) = 0;
    virtual void SetProgram(HostProgram* program) = 0;
    // Uniforms of the current program (location -1 when absent).
    virtual int32_t GetUniformLocation(HostProgram* program, const char* name) = 0;
    virtual void SetUniformFloats(int32_t location, uint32_t components, uint32_t count, const float* values) = 0;
    virtual void SetUniformInts(int32_t location, uint32_t components, uint32_t count, const int32_t* values) = 0;
    virtual void SetUniformMatrices(int32_t location, uint32_t count, const float* values) = 0;

    // Render targets: up to four colour textures and one depth texture. The
    // swap chain's back buffer (GetBackBuffer) is a target like any other.
    virtual void SetRenderTargets(uint32_t count, HostTexture* const* colour, HostTexture* depth) = 0;
    virtual void SetViewport(float x, float y, float w, float h, float minDepth, float maxDepth) = 0;
    virtual void SetScissorRect(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    virtual void ClearRenderTarget(HostTexture* target, const float rgba[4]) = 0;
    // Flags: 1 depth, 2 stencil.
    virtual void ClearDepthStencil(HostTexture* target, uint32_t flags, float depth, uint8_t stencil) = 0;
    virtual void Draw(HostPrimitive primitive, uint32_t vertexCount, uint32_t startVertex) = 0;
    virtual void Flush() = 0;

    // Releases any object made above (null is ignored).
    virtual void Release(HostTexture* object) = 0;
    virtual void Release(HostBlendState* object) = 0;
    virtual void Release(HostDepthStencilState* object) = 0;
    virtual void Release(HostRasterizerState* object) = 0;
    virtual void Release(HostSamplerState* object) = 0;
    virtual void Release(HostBuffer* object) = 0;
    virtual void Release(HostInputLayout* object) = 0;
    virtual void Release(HostProgram* object) = 0;

    // The swap chain: the window's image. Its back buffer keeps its identity
    // across resizes.
    virtual HostTexture* GetBackBuffer() = 0;
    virtual HostHResult ResizeSwapChain(uint32_t width, uint32_t height) = 0;
    virtual HostHResult SetFullscreenState(bool fullScreen) = 0;
    // Shows the back buffer; sync interval 0 does not wait, n waits n blanks.
    virtual HostHResult Present(uint32_t syncInterval) = 0;
    // The output holding the window, or null when none can be waited on. The
    // caller releases it with delete.
    virtual HostOutput* GetContainingOutput() = 0;
};

struct HostWindow;

// Which kind of context the device got.
enum class HostDriver : uint8_t { Hardware, Software };

// A device drawing into a window made with the OpenGL flag. The driver kind
// is tried as asked (hardware first, then software); null when no context
// could be made, with the reason in error.
HostGraphicsDevice* Host_CreateWindowGraphicsDevice(HostWindow* window, HostDriver driver, std::string* error);
// A device without a window (EGL surfaceless): its swap chain is an
// off-screen image of the given size and Present shows nothing.
HostGraphicsDevice* Host_CreateOffscreenGraphicsDevice(uint32_t width, uint32_t height, std::string* error);
void Host_DestroyGraphicsDevice(HostGraphicsDevice* device);
