#pragma once
#include <cstdint>

#include "Files/Graphics_API/Graphics.h"
#include "Host/Graphics.h"

// The device's side of a texture: its engine format and size, an optional CPU
// copy of its pixels, an optional encoded source decoded only when the
// texture is first needed, and the device objects that exist while it lives
// on the GPU. GPU objects are made lazily (first bind, prefetch or use as a
// render target), dropped by a flush or device loss and made again on next
// use; only Graphics_FreeTexture ends a texture. Main thread only.

struct HostTexture;

// Device texture flags.
enum : uint32_t
{
    kTexNotScalable = 0x2,
    kTexDataMips = 0x10,
    kTexCreated = 0x80,
    kTexKept = 0x100,
    kTexDepth = 0x200,
    kTexWindowCopy = 0x400, // the back buffer: copied to the window each frame
};
// Flags of Graphics_CreateTexture.
enum : uint32_t
{
    kCreateRenderTarget = 2,
    kCreateDepth = 4,
    kCreateDataMips = 32,
    kCreateKept = 64,
    kCreateWindowCopy = 128,
};
// GPU object flags.
enum : uint32_t
{
    kViewsNeedResolve = 0x1,
    kViewsMultisampled = 0x2,
    kViewsMayMip = 0x4,
    kViewsHasMips = 0x8,
};

struct DeviceTextureViews
{
    HostTextureDesc desc;
    HostTexture* texture = nullptr;
    HostTexture* multisampled = nullptr; // render targets with multisampling
    HostTexture* depth = nullptr;
    uint32_t flags = 0;
};

struct DeviceTexture
{
    uint32_t format = 0;
    uint32_t width = 0, height = 0;
    uint32_t mipCount = 0; // levels supplied by the data
    int32_t slot = -1;
    uint32_t flags = 0;
    DeviceTextureViews* views = nullptr;
    uint8_t* store = nullptr; // CPU pixels (engine allocator)
    const uint8_t* source = nullptr; // encoded image
    uint32_t sourceSize = 0;
    bool renderTarget = false;
    DeviceTexture* next = nullptr;
};

// What the creation calls tell the slot about the texture.
struct TextureInfo
{
    int32_t width = 0, height = 0;
    int32_t bitsPerPixel = 0;
    int32_t format = 0;
};

constexpr uint32_t kTextureDimensionLimit = 16384;
constexpr int32_t kRenderTargetStackSize = 8;

// Bytes per pixel of an engine format (1 for block-compressed and unknown).
int32_t Texture_BytesPerPixel(int32_t format);
// The name scripts see ("surface_rgba8unorm" ...; "surface_unknown").
const char* Texture_FormatName(uint32_t format);
// Whether the device can hold textures of the format (1..6 and 9..15).
bool Texture_FormatOnDevice(uint32_t format);
// Bytes of a width x height image in the format: block-compressed formats
// (1, 2 BC1; 3, 4 BC2; 5 BC3) hold whole 4 x 4 blocks, the others whole pixels.
uint64_t Texture_DataSize(uint32_t format, uint32_t width, uint32_t height);

// The largest size of a texture that is not a render target: 2048 until the
// device reports its own (set when the device is made).
void Graphics_SetMaxTextureSize();
uint32_t Graphics_GetTextureSizeLimit();

DeviceTexture* Graphics_CreateTexture(uint32_t width, uint32_t height, uint32_t mipCount, uint32_t flags,
                                      uint32_t format);
DeviceTexture* Graphics_CreateTextureFromPixels(const void* data, uint32_t size, uint32_t width, uint32_t height,
                                                TextureInfo* info, uint32_t format);
// The encoded source must outlive the texture; one that lies neither in the
// loaded data file nor in the built-in image table is owned by the texture
// and must come from the engine allocator. Null for an unknown magic.
DeviceTexture* Graphics_CreateTextureFromImage(const uint8_t* data, uint32_t size, TextureInfo* info,
                                               uint32_t format, bool scalable);

namespace Graphics
{
bool CopySurface(DeviceTexture* texture, int32_t unused, uint32_t width, uint32_t height, const void* data,
                 uint32_t size, uint32_t format);
}
bool Graphics_UpdateTextureRegion(DeviceTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);

// Makes the GPU objects (mipMode: 0 off, 1 on, 2 only for data-supplied
// levels). Pixels, when given, are used instead of the texture's own.
bool SetupD3DTexture(DeviceTexture* texture, int32_t mipMode, const uint8_t* pixels, uint32_t width,
                     uint32_t height);
void Graphics_EnsureDeviceTexture(DeviceTexture* texture, bool resolve, int32_t mipMode, const uint8_t* pixels,
                                  uint32_t width, uint32_t height);
void Graphics_PrefetchTexture(DeviceTexture* texture);
void Graphics_PrefetchTextureData(DeviceTexture* texture, const uint8_t* pixels, uint32_t width, uint32_t height);
void Graphics_PreloadTexture(DeviceTexture* texture);
void Graphics_SetTexturePriority(DeviceTexture* texture, int32_t priority);
// The full mip chain of a size: one level plus one per halving of the larger side.
uint32_t Texture_FullMipCount(uint32_t width, uint32_t height);
// One box-filtered level below src (each side halved, at least 1).
void Texture_BuildMipLevel(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* dst);

void Graphics_ReleaseTextureViews(DeviceTexture* texture);
void Graphics_FlushTexture(DeviceTexture* texture);
// The texture debug messages (texture_debug_messages): a texture file read
// for its slot, a device texture made from its pixels, and one released
// after it was made.
void Texture_LogLoaded(const char* fileName, uint32_t size);
void Texture_LogUnpacked(const DeviceTexture* texture);
void Texture_LogFlushed(const DeviceTexture* texture);
void Graphics_FreeTexture(DeviceTexture* texture);
// The list of every device texture, newest first.
DeviceTexture* Graphics_GetTextureList();

void Graphics_BindTexture(int32_t stage, DeviceTexture* texture, bool force);
void Graphics_ResetTextureStages();
DeviceTexture* Graphics_GetStageTexture(int32_t stage);
// Binds counted this frame (the debug overlay shows and resets it).
uint32_t& Graphics_TextureBindCount();

bool Graphics_PushRenderTarget();
void Graphics_PopRenderTarget();
bool Graphics_SetRenderTarget(int32_t slot, DeviceTexture* texture);
void Graphics_ApplyRenderTargetViews();
int32_t Graphics_GetRenderTargetTop();
DeviceTexture* Graphics_GetRenderTarget(int32_t slot);
DeviceTexture* Graphics_GetDepthTarget();

DeviceTexture* Graphics_CreateWhiteTexture();
DeviceTexture* Graphics_GetWhiteTexture();
// The off-screen back buffer each frame is drawn into (a kept render target
// with depth, the size of the window in use, made on the GPU at once) and the
// white texture: made and freed together when the device is; the back buffer
// alone again when the window changes size (the stack entries that drew into
// the old one draw into the new one).
DeviceTexture* Graphics_CreateBackBufferTexture();
DeviceTexture* Graphics_GetBackBufferTexture();
void Graphics_FreeInternalTextures();
void Graphics_RecreateInternalTextures();
void Graphics_RecreateBackBufferTexture();
// The back buffer's image as a texture to read or copy from, resolved when
// multisampled; null without one.
HostTexture* Graphics_ResolveBackBuffer();
// Frees every device texture (device shutdown).
void Graphics_FreeAllTextures();
