/*
 * Keeps every engine texture in one linked list and manages its two halves: the CPU side (raw
 * pixels or still encoded image data) and the GPU views made from it. Creation fills only the CPU
 * side; SetupD3DTexture makes the views on first use, when a texture is bound, prefetched or set
 * as a render target, and they can be dropped and rebuilt later. One shared state holds the list,
 * the bound stages and the stack of render targets, so a texture must leave all three before it is
 * deleted. Multisampled targets are resolved just before they are sampled.
 */
#include "Files/Graphics_API/DeviceTexture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Error.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/LoadGame.h"
#include "Platform/MemoryManager.h"
#include "Host/Graphics.h"

namespace
{
constexpr int32_t kMipEnableKind = 9; // the sampler state that says whether stages use mip levels

// One level of the render target stack. The depth member points at the texture whose views carry
// the depth buffer, normally the same texture as colour slot 0.
struct RenderTargetEntry
{
    DeviceTexture* colour[kHostMaxColourTargets] = {};
    DeviceTexture* depth = nullptr;
};

struct TextureState
{
    // Head of the list, newest first, chained through each texture's next pointer.
    // Graphics_FreeAllTextures relies on it to find everything.
    DeviceTexture* list = nullptr;
    uint32_t maxSize = 2048;
    // Stands in on stages that have no texture, so sampling them reads opaque white. It is made on
    // demand by WhiteView.
    DeviceTexture* white = nullptr;
    DeviceTexture* backBuffer = nullptr; // the off-screen target each frame is drawn into
    DeviceTexture* stages[kHostMaxStages] = {};
    RenderTargetEntry stack[kRenderTargetStackSize];
    // Index of the entry in use, not a count: entry 0 is the base level and is never popped.
    int32_t top = 0;
    uint32_t binds = 0;
};
TextureState s_tex;

// The result steers which mip levels a texture gets: 0 wants none, 1 wants them for format 6
// textures with pixels, and 2 leaves it to the texture's kTexDataMips flag.
int32_t StageMipMode(int32_t stage)
{
    return int32_t(g_RenderStateManager.GetSamplerState(stage, kMipEnableKind));
}

// Tells whether freeing the texture must also free its encoded data. Data that lies inside the
// loaded game file or is built into the program belongs to someone else; any other source was
// handed over to the texture.
bool OwnsSource(const DeviceTexture* t)
{
    if (!t->source) return false;
    const uint8_t* base = g_WAD.base;
    if (base && t->source >= base && t->source < base + g_WAD.size) return false;
    return !EmbeddedImage_IsBuiltIn(t->source);
}

void Unlink(DeviceTexture* t)
{
    // Walks the links rather than the nodes, so removing the head needs no special case: p then
    // points at s_tex.list itself.
    for (DeviceTexture** p = &s_tex.list; *p; p = &(*p)->next)
        if (*p == t)
        {
            *p = t->next;
            return;
        }
}

// Looks only at live entries, 0 up to and including top, and only at colour slots; a texture used
// as depth alone does not count.
bool IsColourTarget(const DeviceTexture* t)
{
    for (int32_t e = 0; e <= s_tex.top; ++e)
        for (DeviceTexture* c : s_tex.stack[e].colour)
            if (c == t) return true;
    return false;
}

// Clears the whole array, not just the live entries, so no level can keep a pointer to a texture
// that is going away. It does not touch the device: the views in effect change at the next
// Graphics_ApplyRenderTargetViews.
void ForgetTarget(const DeviceTexture* t)
{
    for (RenderTargetEntry& e : s_tex.stack)
    {
        for (DeviceTexture*& c : e.colour)
            if (c == t) c = nullptr;
        if (e.depth == t) e.depth = nullptr;
    }
}

// Copies a multisampled target into the texture that is sampled.
void Resolve(DeviceTexture* t)
{
    // kViewsNeedResolve is raised when the target is attached for drawing, so a target that has
    // not been drawn into since its last copy costs nothing here.
    DeviceTextureViews* v = t->views;
    if (!v || !(v->flags & kViewsNeedResolve)) return;
    // A target still bound (read back midway) is drawn into after this copy:
    // it stays marked, or what is drawn next would never be resolved.
    const DeviceTexture* const* bound = s_tex.stack[s_tex.top].colour;
    if (std::find(bound, bound + kHostMaxColourTargets, t) == bound + kHostMaxColourTargets)
        v->flags &= ~kViewsNeedResolve;
    if (!v->multisampled || !g_pGraphicsDevice) return;
    Graphics_CheckHResult(g_pGraphicsDevice->ResolveTexture(v->texture, v->multisampled),
                          "GR_D3D_Context->ResolveSubresource", __FILE__, __LINE__);
}

HostTexture* StageView(DeviceTexture* t)
{
    return t && t->views ? t->views->texture : nullptr;
}

// Makes the white texture and its views if needed, asking for no mips and no resolve. The result
// is null if the device could not create it.
HostTexture* WhiteView()
{
    if (!s_tex.white) Graphics_CreateWhiteTexture();
    if (s_tex.white) Graphics_EnsureDeviceTexture(s_tex.white, false, 0, nullptr, 0, 0);
    return StageView(s_tex.white);
}
} // namespace

// Block formats 1 to 5 fall into the default and report 1, which is not their real size; use
// Texture_DataSize when the number of bytes matters.
int32_t Texture_BytesPerPixel(int32_t format)
{
    switch (format)
    {
    case 6: case 10: return 4;
    case 9: case 11: case 13: return 2;
    case 14: return 8;
    case 15: return 16;
    default: return 1;
    }
}

const char* Texture_FormatName(uint32_t format)
{
    switch (format)
    {
    case 6: return "surface_rgba8unorm";
    case 9: return "surface_r16float";
    case 10: return "surface_r32float";
    case 11: return "surface_rgba4unorm";
    case 12: return "surface_r8unorm";
    case 13: return "surface_rg8unorm";
    case 14: return "surface_rgba16float";
    case 15: return "surface_rgba32float";
    default: return "surface_unknown";
    }
}

// Formats 0, 7 and 8 have no device counterpart. Format 0 also marks an image whose size could not
// be read, so such a texture is refused in SetupD3DTexture.
bool Texture_FormatOnDevice(uint32_t format)
{
    return (format >= 1 && format <= 6) || (format >= 9 && format <= 15);
}

namespace
{
// The device's format for an engine format: BC1 serves 1 and 2, BC2 3 and 4.
HostFormat DeviceFormat(uint32_t format)
{
    switch (format)
    {
    case 1: case 2: return HostFormat::BC1;
    case 3: case 4: return HostFormat::BC2;
    case 5: return HostFormat::BC3;
    // The remaining numbers are cast straight across, so HostFormat must keep the same values for
    // format 6 and formats 9 to 15.
    default: return HostFormat(format);
    }
}

bool IsBlockFormat(uint32_t format)
{
    return format >= 1 && format <= 5;
}
} // namespace

uint64_t Texture_DataSize(uint32_t format, uint32_t width, uint32_t height)
{
    if (IsBlockFormat(format)) return Host_FormatDataSize(DeviceFormat(format), width, height);
    // Widened to 64 bits before multiplying, since a large size would overflow 32 bits: 65536 x
    // 65536 at 4 bytes is 2^34. A 256 x 128 texture of format 14 gives 8 * 256 * 128 = 262144
    // bytes.
    return uint64_t(uint32_t(Texture_BytesPerPixel(int32_t(format)))) * width * height;
}

// The limit is the device's own, capped by kTextureDimensionLimit, or 2048 while there is no
// device. Textures created earlier keep the size they were given.
void Graphics_SetMaxTextureSize()
{
    s_tex.maxSize = g_pGraphicsDevice ? std::min(g_pGraphicsDevice->MaxTextureSize(), kTextureDimensionLimit) : 2048;
}

uint32_t Graphics_GetTextureSizeLimit()
{
    return s_tex.maxSize;
}

// Makes only the CPU side. A plain texture gets a pixel store that is not cleared here; a render
// target gets none, because its contents live on the GPU. The kCreateDepth flag counts only
// together with kCreateRenderTarget.
DeviceTexture* Graphics_CreateTexture(uint32_t width, uint32_t height, uint32_t mipCount, uint32_t flags,
                                      uint32_t format)
{
    auto* t = new DeviceTexture;
    t->format = format;
    t->next = s_tex.list;
    // Linked before the size check, so an empty texture is also in the list and is freed with the
    // rest.
    s_tex.list = t;
    if (width == 0 || height == 0) return t;
    t->renderTarget = (flags & kCreateRenderTarget) != 0;
    if (!t->renderTarget)
    {
        // Only textures with CPU pixels are cut down to the limit. A render target keeps the size
        // asked for, and if that is too big SetupD3DTexture refuses it.
        width = std::min(width, s_tex.maxSize);
        height = std::min(height, s_tex.maxSize);
        t->mipCount = mipCount;
        t->store = static_cast<uint8_t*>(
            MemoryManager::AllocRaw(Texture_DataSize(format, width, height), __FILE__, __LINE__, false));
        if (!t->store) width = height = 0; // too large to hold: an empty texture
    }
    else if (flags & kCreateDepth)
        t->flags |= kTexDepth;
    t->width = width;
    t->height = height;
    if (flags & kCreateDataMips) t->flags |= kTexDataMips;
    if (flags & kCreateKept) t->flags |= kTexKept;
    if (flags & kCreateWindowCopy) t->flags |= kTexWindowCopy;
    return t;
}

// The info reports the size after limiting, while the copy is given the full source size:
// CopySurface needs the real source width to step from row to row and then clips to the texture.
// The texture is returned even if that copy fails.
DeviceTexture* Graphics_CreateTextureFromPixels(const void* data, uint32_t size, uint32_t width, uint32_t height,
                                                TextureInfo* info, uint32_t format)
{
    if (info)
    {
        info->width = int32_t(std::min(width, s_tex.maxSize));
        info->height = int32_t(std::min(height, s_tex.maxSize));
        info->bitsPerPixel = int32_t(8 * uint32_t(Texture_BytesPerPixel(int32_t(format))));
        info->format = int32_t(format);
    }
    DeviceTexture* t = Graphics_CreateTexture(width, height, 0, 0, format);
    Graphics::CopySurface(t, 0, width, height, data, size, format);
    return t;
}

// Reads only the header here; the pixels are decoded in SetupD3DTexture when the texture is first
// needed on the GPU. The data is not copied, so it must stay alive as long as the texture, which
// frees it at the end unless OwnsSource says otherwise. When null is returned the data has not
// been taken over.
DeviceTexture* Graphics_CreateTextureFromImage(const uint8_t* data, uint32_t size, TextureInfo* info, uint32_t,
                                               bool scalable)
{
    const ImageKind kind = Image_GetKind(data, size);
    if (kind == ImageKind::Unknown) return nullptr;
    TextureInfo local;
    TextureInfo& out = info ? *info : local;
    DeviceTexture* t = nullptr;
    if (kind == ImageKind::Raw)
    {
        RawImageInfo raw;
        if (!Image_GetRawInfo(data, size, raw)) return nullptr; // a damaged header holds no image
        // A size of 0 keeps Graphics_CreateTexture from allocating a store that would go unused.
        // The real size is filled in afterwards and so is not cut to the texture limit.
        t = Graphics_CreateTexture(0, 0, 0, 0, uint32_t(raw.format));
        t->width = uint32_t(raw.width);
        t->height = uint32_t(raw.height);
        out = {raw.width, raw.height, raw.format == 11 ? 16 : 32, raw.format};
    }
    else
    {
        t = Graphics_CreateTexture(0, 0, 0, 0, 0);
        t->width = t->height = 1;
        if (!scalable) t->flags |= kTexNotScalable;
        int32_t w = -1, h = -1;
        bool ok = false;
        switch (kind)
        {
        case ImageKind::PNG: ok = Image_GetPNGSize(data, size, w, h); break;
        case ImageKind::Fioq: ok = Image_GetFioqSize(data, size, w, h); break;
        case ImageKind::GIF: ok = Image_GetGIFSize(data, size, w, h); break;
        case ImageKind::JPEG: ok = Image_GetJPEGSize(data, size, w, h); break;
        default: break;
        }
        if (ok && w > 0 && h > 0)
        {
            t->width = uint32_t(w);
            t->height = uint32_t(h);
            t->format = 6;
            out = {w, h, 32, 6};
        }
        else
        {
            // The texture still exists, as 1 x 1 with format 0, so the caller gets a valid
            // pointer, but no views will ever be made for it.
            g_pDebugConsole->Output("an error occured");
            out = {1, 1, 0, 0};
        }
    }
    t->source = data;
    t->sourceSize = size;
    return t;
}

// Copies tightly packed rows into the CPU store, clips to the smaller of the two sizes, then
// refreshes the GPU texture if there is one. Empty sizes count as success. Without views the copy
// is still complete, because they are later made from the store.
bool Graphics::CopySurface(DeviceTexture* t, int32_t, uint32_t width, uint32_t height, const void* data,
                           uint32_t size, uint32_t format)
{
    if (!t || t->width == 0 || t->height == 0 || width == 0 || height == 0) return true;
    if (format != t->format)
    {
        g_pDebugConsole->Output(
            "Graphics::CopySurface - source buffer does not match format of destination texture\n");
        return false;
    }
    if (IsBlockFormat(format))
    {
        // Blocks hold sixteen pixels together: only the whole image is copied.
        const uint64_t bytes = Texture_DataSize(format, t->width, t->height);
        if (!data || width != t->width || height != t->height || size < bytes)
        {
            g_pDebugConsole->Output(
                "Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
            return false;
        }
        if (!t->store) return false;
        std::memcpy(t->store, data, size_t(bytes));
        if (t->views && g_pGraphicsDevice)
            g_pGraphicsDevice->UpdateTexture(t->views->texture, 0, 0, 0, t->width, t->height, t->store, 0);
        return true;
    }
    const uint32_t bpp = uint32_t(Texture_BytesPerPixel(int32_t(format)));
    const uint32_t rows = std::min(t->height, height);
    // The check uses the full source width, since each row is read at that pitch, but only the
    // rows that will be copied. For 10 x 8 pixels of 4 bytes going into a texture 5 rows high, 5 *
    // 4 * 10 = 200 bytes are enough.
    if (!data || uint64_t(size) < uint64_t(rows) * bpp * width)
    {
        g_pDebugConsole->Output(
            "Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
        return false;
    }
    if (!t->store) return false; // a render target has no CPU pixels to copy into
    const auto* src = static_cast<const uint8_t*>(data);
    const uint32_t cols = std::min(width, t->width);
    const size_t dstPitch = size_t(bpp) * t->width, srcPitch = size_t(bpp) * width;
    for (uint32_t y = 0; y < rows; ++y)
    {
        uint8_t* dst = t->store + y * dstPitch;
        std::memcpy(dst, src + y * srcPitch, size_t(cols) * bpp);
        // Repeat the edge so that filtering at the image's border reads the image, not garbage.
        if (width < t->width) std::memcpy(dst + size_t(cols) * bpp, dst + size_t(cols - 1) * bpp, bpp);
    }
    // The last copied row is repeated once below the image, with its corner pixel. A 3 x 3 image
    // in a 4 x 4 texture thus fills row 3 from row 2 and column 3 from column 2. Beyond that one
    // extra row and column the store keeps what it held.
    if (height < t->height)
    {
        uint8_t* below = t->store + rows * dstPitch;
        std::memcpy(below, src + (rows - 1) * srcPitch, size_t(cols) * bpp);
        if (width < t->width) std::memcpy(below + size_t(cols) * bpp, below + size_t(cols - 1) * bpp, bpp);
    }
    if (t->views && g_pGraphicsDevice)
        g_pGraphicsDevice->UpdateTexture(t->views->texture, 0, 0, 0, t->width, t->height, t->store,
                                         bpp * t->width);
    return true;
}

// Sends one rectangle of the CPU store to the GPU after its pixels were changed in place. Returns
// false for textures without a store and for block formats; without views it returns true, as the
// whole store is uploaded when they are made.
bool Graphics_UpdateTextureRegion(DeviceTexture* t, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!t || !t->store || IsBlockFormat(t->format)) return false;
    if (!t->views || !g_pGraphicsDevice) return true;
    // Clips the rectangle to the texture, adding in 64 bits so that x + width cannot overflow. For
    // example x = -4 with width 10 leaves columns 0 to 5; a rectangle wholly outside uploads
    // nothing and still succeeds.
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int32_t x1 = std::min<int64_t>(int64_t(x) + width, t->width);
    const int32_t y1 = std::min<int64_t>(int64_t(y) + height, t->height);
    if (x1 <= x0 || y1 <= y0) return true;
    const uint32_t bpp = uint32_t(Texture_BytesPerPixel(int32_t(t->format)));
    const size_t rowBytes = size_t(x1 - x0) * bpp;
    // The rows lie a full texture width apart in the store, so they are packed together into a box
    // whose pitch is rowBytes.
    std::vector<uint8_t> box(rowBytes * size_t(y1 - y0));
    for (int32_t r = y0; r < y1; ++r)
        std::memcpy(box.data() + size_t(r - y0) * rowBytes, t->store + (size_t(r) * t->width + x0) * bpp, rowBytes);
    g_pGraphicsDevice->UpdateTexture(t->views->texture, 0, uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0),
                                     uint32_t(y1 - y0), box.data(), uint32_t(rowBytes));
    return true;
}

// Counts the full-size level too: 256 x 64 halves its longer side eight times to reach 1, which
// makes 9 levels.
uint32_t Texture_FullMipCount(uint32_t width, uint32_t height)
{
    uint32_t levels = 1;
    for (uint32_t side = std::max(width, height); side > 1; side /= 2) ++levels;
    return levels;
}

// Works on four 8-bit channels per pixel. Sizes halve rounding down but never below 1, so dst must
// hold max(width / 2, 1) * max(height / 2, 1) * 4 bytes.
void Texture_BuildMipLevel(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* dst)
{
    const uint32_t w = std::max(width / 2, 1u), h = std::max(height / 2, 1u);
    if (width > 1 && height > 1)
    {
        Image_DownscaleBox(int32_t(w), int32_t(h), dst, int32_t(width), int32_t(height), src);
        return;
    }
    // A one-pixel side: each new pixel averages two neighbours along the other side.
    const bool alongX = height == 1;
    for (uint32_t i = 0; i < w * h; ++i)
    {
        // A 5 x 1 row becomes 2 pixels, averaged from pixels 0 and 1 and from 2 and 3; the odd
        // last one is dropped. The clamp matters for 1 x 1, where pixel 0 is averaged with itself.
        const uint32_t a = 2 * i, b = std::min(2 * i + 1, (alongX ? width : height) - 1);
        for (int c = 0; c < 4; ++c) dst[i * 4 + c] = uint8_t((src[a * 4 + c] + src[b * 4 + c]) / 2);
    }
}

// Makes the GPU views. Pixels come from the caller, else from the encoded source, else from the
// CPU store; with none of these the texture is made as a render target. Either everything is
// created and attached, or t->views stays as it was and false is returned. Call it only while the
// texture has no views, because the pointer is overwritten without releasing the old ones.
bool SetupD3DTexture(DeviceTexture* t, int32_t mipMode, const uint8_t* pixels, uint32_t width, uint32_t height)
{
    if (!t || !g_pGraphicsDevice) return false;
    uint8_t* decoded = nullptr;
    bool decodedIsPNG = false;
    if (!pixels && t->source)
    {
        int32_t w = -1, h = -1;
        const bool scalable = !(t->flags & kTexNotScalable);
        switch (Image_GetKind(t->source, t->sourceSize))
        {
        case ImageKind::Raw:
        {
            RawImageInfo raw;
            if (Image_GetRawInfo(t->source, t->sourceSize, raw))
            {
                pixels = raw.pixels;
                w = raw.width;
                h = raw.height;
            }
            break;
        }
        case ImageKind::PNG:
            decoded = Image_DecodePNG(t->source, t->sourceSize, w, h, scalable);
            decodedIsPNG = true;
            break;
        case ImageKind::Fioq: decoded = Image_DecodeFioq(t->source, t->sourceSize, w, h, scalable); break;
        case ImageKind::GIF: decoded = ReadGIF(t->source, t->sourceSize, w, h, scalable, true); break;
        case ImageKind::JPEG: decoded = Image_DecodeJPEG(t->source, t->sourceSize, w, h, scalable); break;
        default: break;
        }
        if (decoded) pixels = decoded;
        if (!pixels) return false; // an image that does not decode is never made on the GPU
        width = uint32_t(w);
        height = uint32_t(h);
    }
    else if (!pixels && t->store)
    {
        pixels = t->store;
        width = t->width;
        height = t->height;
    }
    else if (!pixels)
    {
        width = t->width;
        height = t->height;
    }
    // Decoded PNG pixels are given back through the PNG reader, the other kinds through
    // Image_FreePixels. Every exit from here on must call this once, and the pixels must not be
    // read afterwards.
    auto release = [&] {
        if (decodedIsPNG) Image_ReleasePNGReader();
        else Image_FreePixels(decoded);
    };
    if (width > kTextureDimensionLimit || height > kTextureDimensionLimit)
    {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the "
                      "maximum allowable dimension (%d)\n",
                      int32_t(width), int32_t(height), int32_t(kTextureDimensionLimit));
        Win32_ShowMessage(text);
        release();
        return false;
    }
    if (width == 0 || height == 0 || !Texture_FormatOnDevice(t->format))
    {
        release();
        return false;
    }
    auto* v = new DeviceTextureViews;
    // Remembered in the views so that Graphics_EnsureDeviceTexture can tell whether a rebuild
    // could give this texture mips.
    if (t->format == 6 && pixels) v->flags |= kViewsMayMip;
    uint32_t levels = 1;
    if (((v->flags & kViewsMayMip) && mipMode == 1) || (mipMode == 2 && (t->flags & kTexDataMips)))
    {
        levels = Texture_FullMipCount(width, height);
        // mipCount counts the levels below the full-size one, and 0 means no limit. A 256 x 256
        // texture with mipCount 3 gets min(9, 4) = 4 levels.
        if (t->mipCount > 0) levels = std::min(levels, t->mipCount + 1);
    }
    // With no pixels there is nothing to average, and compressed blocks cannot be averaged as if
    // they were pixels.
    if (!pixels || IsBlockFormat(t->format)) levels = 1;
    const uint32_t bpp = uint32_t(Texture_BytesPerPixel(int32_t(t->format)));
    HostTextureDesc& d = v->desc;
    d.width = width;
    d.height = height;
    d.mipLevels = levels;
    d.format = DeviceFormat(t->format);
    d.bind = kHostBindShaderResource;
    if (t->flags & kTexWindowCopy) d.bind |= kHostBindWindowOrder;
    HostGraphicsDevice* dev = g_pGraphicsDevice;
    bool ok = true;
    if (!pixels)
    {
        // With anti-aliasing, drawing goes into a separate multisampled texture, and v->texture
        // only receives the resolved copy for sampling. Otherwise v->texture is itself the render
        // target and needs the extra bind flag.
        const uint32_t samples = Graphics_GetAntiAliasing();
        if (samples > 0 && dev->CheckMultisampleQualityLevels(d.format, samples) > 0)
        {
            HostTextureDesc ms = d;
            ms.bind = kHostBindShaderResource | kHostBindRenderTarget;
            ms.samples = samples;
            const HostHResult hr = dev->CreateTexture(ms, nullptr, 0, &v->multisampled);
            Graphics_CheckHResult(hr, "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
            ok = hr == kHostOk;
            v->flags |= kViewsMultisampled;
        }
        else
            d.bind |= kHostBindRenderTarget;
    }
    if (ok)
    {
        const HostHResult hr = dev->CreateTexture(d, pixels, bpp * width, &v->texture);
        Graphics_CheckHResult(hr, "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
        ok = hr == kHostOk;
    }
    if (ok && levels > 1)
    {
        // Each level is averaged from the one before it, and swapping makes the new level the next
        // source. An 8 x 2 image goes to 4 x 1, 2 x 1 and 1 x 1.
        std::vector<uint8_t> prev(pixels, pixels + size_t(width) * height * 4), next;
        uint32_t w = width, h = height;
        for (uint32_t level = 1; level < levels && (w > 1 || h > 1); ++level)
        {
            const uint32_t nw = std::max(w / 2, 1u), nh = std::max(h / 2, 1u);
            next.resize(size_t(nw) * nh * 4);
            Texture_BuildMipLevel(prev.data(), w, h, next.data());
            dev->UpdateTexture(v->texture, level, 0, 0, nw, nh, next.data(), nw * 4);
            prev.swap(next);
            w = nw;
            h = nh;
        }
        v->flags |= kViewsHasMips;
    }
    if (ok && (t->flags & kTexDepth))
    {
        HostTextureDesc dd = d;
        dd.format = HostFormat::D24S8;
        dd.mipLevels = 1;
        dd.bind = kHostBindDepthStencil;
        // Depth and colour buffers bound together must have the same sample count, so it is taken
        // from the multisampled texture when there is one.
        dd.samples = v->multisampled ? v->multisampled->desc.samples : 1;
        const HostHResult hr = dev->CreateTexture(dd, nullptr, 0, &v->depth);
        Graphics_CheckHResult(hr, "GR_D3D_Device->CreateDepthStencilView", __FILE__, __LINE__);
        ok = hr == kHostOk;
    }
    release();
    if (!ok)
    {
        dev->Release(v->depth);
        dev->Release(v->multisampled);
        dev->Release(v->texture);
        delete v;
        return false;
    }
    // Attached only now that nothing can fail any more, and before the group status is refreshed,
    // so that the texture already counts as present.
    t->views = v;
    if (!(t->flags & kTexCreated))
    {
        t->flags |= kTexCreated;
        Texture_RefreshGroupStatus(t->slot);
        Texture_LogUnpacked(t);
    }
    return true;
}

// Makes missing views and rebuilds those whose mip levels do not suit mipMode. The pixels argument
// matters only when views are actually made; views that already suit are kept as they are.
void Graphics_EnsureDeviceTexture(DeviceTexture* t, bool resolve, int32_t mipMode, const uint8_t* pixels,
                                  uint32_t width, uint32_t height)
{
    if (!t) return;
    if (DeviceTextureViews* v = t->views)
    {
        const bool hasMips = (v->flags & kViewsHasMips) != 0;
        const bool dataMips = (t->flags & kTexDataMips) != 0;
        // Mode 1 rebuilds to gain mips, mode 0 to lose them, and mode 2 to match kTexDataMips. Any
        // other value, such as the -1 used for the back buffer, accepts the views as they are.
        const bool rebuild = (mipMode == 1 && !hasMips && (v->flags & kViewsMayMip)) || (mipMode == 0 && hasMips) ||
                             (mipMode == 2 && dataMips && !hasMips) || (mipMode == 2 && !dataMips && hasMips);
        if (rebuild) Graphics_ReleaseTextureViews(t);
    }
    if (!t->views) SetupD3DTexture(t, mipMode, pixels, width, height);
    if (resolve) Resolve(t);
}

void Graphics_PrefetchTexture(DeviceTexture* t)
{
    Graphics_EnsureDeviceTexture(t, true, StageMipMode(0), nullptr, 0, 0);
}

void Graphics_PrefetchTextureData(DeviceTexture* t, const uint8_t* pixels, uint32_t width, uint32_t height)
{
    if (t && pixels) Graphics_EnsureDeviceTexture(t, true, StageMipMode(0), pixels, width, height);
}

void Graphics_PreloadTexture(DeviceTexture*) {}

void Graphics_SetTexturePriority(DeviceTexture*, int32_t) {}

// Drops only the GPU side; the texture, its store and its source remain, so the views can be made
// again. What was drawn into a render target is lost. Does nothing if there are no views.
void Graphics_ReleaseTextureViews(DeviceTexture* t)
{
    if (!t || !t->views) return;
    if (t->flags & kTexCreated)
    {
        Texture_LogFlushed(t);
        t->flags &= ~kTexCreated;
        t->views->flags &= ~kViewsNeedResolve;
        DeviceTextureViews* v = t->views;
        t->views = nullptr; // the group sees the texture gone
        Texture_RefreshGroupStatus(t->slot);
        // Put back because the device objects still have to be released through it below.
        t->views = v;
    }
    for (int32_t s = 0; s < int32_t(kHostMaxStages); ++s)
        if (s_tex.stages[s] == t)
        {
            s_tex.stages[s] = nullptr;
            // Unbound directly rather than through WhiteView, since the texture being released may
            // be the white one.
            if (g_pGraphicsDevice) g_pGraphicsDevice->SetShaderResource(uint32_t(s), nullptr);
        }
    if (g_pGraphicsDevice)
    {
        g_pGraphicsDevice->Release(t->views->depth);
        g_pGraphicsDevice->Release(t->views->multisampled);
        g_pGraphicsDevice->Release(t->views->texture);
    }
    delete t->views;
    t->views = nullptr;
}

// Frees GPU memory but keeps the texture usable: the next bind or prefetch makes the views again
// from the CPU side. It also leaves the render target stack.
void Graphics_FlushTexture(DeviceTexture* t)
{
    if (!t) return;
    // Vertices already batched with this texture draw before it goes.
    Graphics_FlushBatch();
    ForgetTarget(t);
    Graphics_ReleaseTextureViews(t);
}

// Deletes the texture and everything it owns. Pending vertices are drawn first, then the
// references in the render states, target stack and stages go, then the views, the CPU memory and
// the list link, so nothing points at the texture when it is deleted. If it is still a colour
// target the call raises an error and the texture stays alive.
void Graphics_FreeTexture(DeviceTexture* t)
{
    if (!t) return;
    Graphics_FlushBatch();
    g_RenderStateManager.PurgeTexture(t);
    // The back buffer leaves the stack with it; only surfaces must be unbound first.
    if (t != s_tex.backBuffer && IsColourTarget(t))
    {
        Error_Raise("Cannot free this surface - call surface_reset_target before calling surface_free\n");
        return;
    }
    ForgetTarget(t);
    for (int32_t s = 0; s < int32_t(kHostMaxStages); ++s)
        if (s_tex.stages[s] == t) Graphics_BindTexture(s, nullptr, true);
    Graphics_ReleaseTextureViews(t);
    if (OwnsSource(t)) MemoryManager::Free(const_cast<uint8_t*>(t->source));
    MemoryManager::Free(t->store);
    Unlink(t);
    if (t == s_tex.white) s_tex.white = nullptr;
    if (t == s_tex.backBuffer) s_tex.backBuffer = nullptr;
    delete t;
}

DeviceTexture* Graphics_GetTextureList()
{
    return s_tex.list;
}

void Graphics_BindTexture(int32_t stage, DeviceTexture* t, bool force)
{
    if (stage < 0 || stage >= int32_t(kHostMaxStages)) return;
    if (!force)
    {
        // A texture that lost its views does not count as bound, so it falls through and is made
        // again.
        if (s_tex.stages[stage] == t && (!t || t->views)) return;
        if (t && s_tex.top > 0)
        {
            if (s_tex.stack[s_tex.top].depth == t)
            {
                g_pDebugConsole->Output("Trying to set texture that is also bound as depth buffer - bailing...\n");
                return;
            }
            for (DeviceTexture* c : s_tex.stack[s_tex.top].colour)
                if (c == t)
                {
                    g_pDebugConsole->Output("Trying to set texture that is also bound as surface - bailing...\n");
                    return;
                }
        }
    }
    if (!g_pGraphicsDevice) return;
    ++s_tex.binds;
    if (!t)
    {
        g_pGraphicsDevice->SetShaderResource(uint32_t(stage), WhiteView());
        s_tex.stages[stage] = nullptr;
        StateManager_SetStageBound(stage, false);
        return;
    }
    if (!s_tex.stages[stage]) StateManager_SetStageBound(stage, true);
    Graphics_EnsureDeviceTexture(t, true, StageMipMode(stage), nullptr, 0, 0);
    if (t->views)
    {
        g_pGraphicsDevice->SetShaderResource(uint32_t(stage), t->views->texture);
        s_tex.stages[stage] = t;
    }
    else
    {
        g_pGraphicsDevice->SetShaderResource(uint32_t(stage), WhiteView());
        s_tex.stages[stage] = nullptr;
    }
}

// Records the choice in the render state manager as well as binding it at once. Its stage range is
// kSamplerStages, while the direct bind accepts up to kHostMaxStages.
void Graphics_SetTexture(int32_t stage, DeviceTexture* texture)
{
    if (stage < 0 || stage >= kSamplerStages) return;
    g_RenderStateManager.SetTexture(stage, texture);
    Graphics_BindTexture(stage, texture, false);
}

void Graphics_ResetTextureStages()
{
    HostTexture* white = g_pGraphicsDevice ? WhiteView() : nullptr;
    for (int32_t s = 0; s < int32_t(kHostMaxStages); ++s)
    {
        s_tex.stages[s] = nullptr;
        if (g_pGraphicsDevice) g_pGraphicsDevice->SetShaderResource(uint32_t(s), white);
    }
}

DeviceTexture* Graphics_GetStageTexture(int32_t stage)
{
    return stage >= 0 && stage < int32_t(kHostMaxStages) ? s_tex.stages[stage] : nullptr;
}

// Returned by reference, so a caller can reset the count as well as read it.
uint32_t& Graphics_TextureBindCount()
{
    return s_tex.binds;
}

// The new entry starts as a copy of the current one, so the targets in effect do not change and no
// views need applying. Fails when full: with a stack of N entries, N - 1 pushes fit above the
// base.
bool Graphics_PushRenderTarget()
{
    if (s_tex.top >= kRenderTargetStackSize - 1) return false;
    s_tex.stack[s_tex.top + 1] = s_tex.stack[s_tex.top];
    ++s_tex.top;
    return true;
}

// The batch is drawn first, while its own targets are still bound. The entry left behind is
// cleared so it keeps no stale pointers; at the base level nothing is popped and the views are
// only applied again.
void Graphics_PopRenderTarget()
{
    Graphics_FlushBatch();
    if (s_tex.top > 0)
    {
        s_tex.stack[s_tex.top] = {};
        --s_tex.top;
    }
    Graphics_ApplyRenderTargetViews();
}

bool Graphics_SetRenderTarget(int32_t slot, DeviceTexture* texture)
{
    Graphics_FlushBatch();
    if (slot < 0 || slot >= int32_t(kHostMaxColourTargets)) return false;
    RenderTargetEntry& e = s_tex.stack[s_tex.top];
    e.colour[slot] = texture;
    // Slot 0 decides the depth buffer too, so setting it to null also drops depth. The other slots
    // leave depth alone.
    if (slot == 0) e.depth = texture;
    Graphics_ApplyRenderTargetViews();
    return true;
}

// Brings the device in line with the top entry, making missing views on the way. It must run after
// any change to that entry.
void Graphics_ApplyRenderTargetViews()
{
    RenderTargetEntry& e = s_tex.stack[s_tex.top];
    HostTexture* colour[kHostMaxColourTargets] = {};
    uint32_t count = 0;
    for (uint32_t i = 0; i < kHostMaxColourTargets; ++i)
    {
        DeviceTexture* t = e.colour[i];
        if (!t) continue;
        if (!t->views) SetupD3DTexture(t, 0, nullptr, 0, 0);
        if (!t->views) continue;
        // Marked on attaching, before anything is drawn, so the next use as a texture copies the
        // samples over first.
        if (t->views->multisampled) t->views->flags |= kViewsNeedResolve;
        // A texture cannot be sampled while it is being drawn into, so it leaves every stage
        // before it becomes a target.
        for (int32_t s = 0; s < int32_t(kHostMaxStages); ++s)
            if (s_tex.stages[s] == t) Graphics_BindTexture(s, nullptr, true);
        colour[i] = t->views->multisampled ? t->views->multisampled : t->views->texture;
        // Counts up to the last used slot, keeping gaps: with slots 0 and 2 set the count is 3 and
        // slot 1 stays null.
        count = i + 1;
    }
    HostTexture* depth = nullptr;
    if (e.depth)
    {
        if (!e.depth->views) SetupD3DTexture(e.depth, 0, nullptr, 0, 0);
        if (e.depth->views) depth = e.depth->views->depth;
    }
    if (!g_pGraphicsDevice) return;
    if (count == 0 && !depth)
    {
        // Nothing of ours: the window's own image, without depth.
        HostTexture* window = g_pGraphicsDevice->GetBackBuffer();
        g_pGraphicsDevice->SetRenderTargets(window ? 1 : 0, &window, nullptr);
        return;
    }
    g_pGraphicsDevice->SetRenderTargets(count, colour, depth);
}

int32_t Graphics_GetRenderTargetTop()
{
    return s_tex.top;
}

DeviceTexture* Graphics_GetRenderTarget(int32_t slot)
{
    return slot >= 0 && slot < int32_t(kHostMaxColourTargets) ? s_tex.stack[s_tex.top].colour[slot] : nullptr;
}

DeviceTexture* Graphics_GetDepthTarget()
{
    return s_tex.stack[s_tex.top].depth;
}

DeviceTexture* Graphics_CreateWhiteTexture()
{
    if (s_tex.white) return s_tex.white;
    DeviceTexture* t = Graphics_CreateTexture(16, 16, 1, 0, 6);
    std::vector<uint8_t> white(16 * 16 * 4, 0xFF);
    Graphics::CopySurface(t, 0, 16, 16, white.data(), uint32_t(white.size()), 6);
    s_tex.white = t;
    return t;
}

DeviceTexture* Graphics_GetWhiteTexture()
{
    return s_tex.white;
}

DeviceTexture* Graphics_CreateBackBufferTexture()
{
    if (s_tex.backBuffer) return s_tex.backBuffer;
    const GraphicsSizes& sizes = Graphics_GetSizes();
    // At least one pixel each way, because a size of 0 would give an empty texture with none of
    // the render target flags set.
    DeviceTexture* t = Graphics_CreateTexture(std::max(1u, sizes.windowW), std::max(1u, sizes.windowH), 1,
                                              kCreateRenderTarget | kCreateDepth | kCreateKept | kCreateWindowCopy, 6);
    // A size or format the device refuses leaves no back buffer: frames then
    // draw into the window's image and nothing is copied.
    if (!SetupD3DTexture(t, 0, nullptr, 0, 0))
    {
        Graphics_FreeTexture(t);
        return nullptr;
    }
    s_tex.backBuffer = t;
    return t;
}

DeviceTexture* Graphics_GetBackBufferTexture()
{
    return s_tex.backBuffer;
}

void Graphics_FreeInternalTextures()
{
    if (s_tex.white) Graphics_FreeTexture(s_tex.white);
    if (s_tex.backBuffer) Graphics_FreeTexture(s_tex.backBuffer);
}

void Graphics_RecreateInternalTextures()
{
    Graphics_FreeInternalTextures();
    if (!g_pGraphicsDevice) return;
    Graphics_CreateWhiteTexture();
    Graphics_CreateBackBufferTexture();
}

void Graphics_RecreateBackBufferTexture()
{
    // The stack entries that drew into the old one draw into the new one.
    DeviceTexture* old = s_tex.backBuffer;
    bool held[kRenderTargetStackSize] = {};
    // Has to be noted before the old texture is freed, since freeing removes it from every stack
    // entry.
    for (int32_t e = 0; e <= s_tex.top; ++e) held[e] = old && s_tex.stack[e].colour[0] == old;
    if (old)
    {
        Graphics_FlushBatch();
        Graphics_FreeTexture(old);
    }
    if (!g_pGraphicsDevice) return;
    DeviceTexture* t = Graphics_CreateBackBufferTexture();
    // If creation failed t is null, so these entries end up empty and drawing goes to the window's
    // own image.
    for (int32_t e = 0; e <= s_tex.top; ++e)
        if (held[e]) s_tex.stack[e].colour[0] = s_tex.stack[e].depth = t;
    if (held[s_tex.top]) Graphics_ApplyRenderTargetViews();
}

// Gives the finished frame as a texture that can be sampled, resolving the multisampled copy if
// there is one. Null means there is no back buffer texture to show.
HostTexture* Graphics_ResolveBackBuffer()
{
    DeviceTexture* t = s_tex.backBuffer;
    if (!t) return nullptr;
    Graphics_EnsureDeviceTexture(t, true, -1, nullptr, 0, 0);
    return t->views ? t->views->texture : nullptr;
}

void Graphics_FreeAllTextures()
{
    // The stack must be emptied first: Graphics_FreeTexture refuses a texture that is still a
    // colour target and leaves it in the list, so the loop below would never end.
    for (RenderTargetEntry& e : s_tex.stack) e = {};
    s_tex.top = 0;
    while (s_tex.list) Graphics_FreeTexture(s_tex.list);
    s_tex.white = nullptr;
    s_tex.backBuffer = nullptr;
    for (DeviceTexture*& s : s_tex.stages) s = nullptr;
}
