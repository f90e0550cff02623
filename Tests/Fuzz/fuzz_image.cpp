#include "Files/Base/Console.h"
#include "Files/Graphics/Image.h"

#include <cstring>
#include <memory>

// Any bytes handed to the image decoders must decode or fail cleanly; the
// sanitizers report any read or write outside the buffers. The magic picks
// the decoder, as the engine's callers do.
namespace
{
struct Silent final : tagIConsole
{
    void Output(const char*, ...) override {}
} g_silent;

// Images whose header asks for more pixels than this are skipped: their
// decode would only measure the machine's memory.
constexpr int64_t kMaxPixels = int64_t(1) << 24;

bool Reasonable(int32_t w, int32_t h)
{
    return w > 0 && h > 0 && int64_t(w) * h <= kMaxPixels;
}

void Check(uint8_t* pixels, int32_t w, int32_t h)
{
    if (!pixels) return;
    // Every pixel must have been allocated: touch the last one.
    volatile uint8_t last = pixels[(size_t(w) * size_t(h) - 1) * 4 + 3];
    (void)last;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 22)) return 0;
    g_pDebugConsole = g_pReleaseConsole = g_pStartupConsole = &g_silent;
    // An exact-size copy, so a read one byte past the end is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    const uint8_t* in = copy.get();
    int32_t w = 0, h = 0;
    switch (Image_GetKind(in, size))
    {
    case ImageKind::Raw:
    {
        RawImageInfo info;
        if (Image_GetRawInfo(in, size, info))
        {
            const size_t bytes = size_t(info.width) * size_t(info.height) * (info.format == 11 ? 2 : 4);
            volatile uint8_t last = info.pixels[bytes - 1];
            (void)last;
        }
        break;
    }
    case ImageKind::PNG:
        if (Image_GetPNGSize(in, size, w, h) && Reasonable(w, h))
        {
            Image_SetGlobalTextureScale(size & 1 ? 2 : 1);
            uint8_t* pixels = Image_DecodePNG(in, size, w, h, true);
            Check(pixels, w, h);
            Image_ReleasePNGReader();
            Image_SetGlobalTextureScale(1);
        }
        break;
    case ImageKind::Fioq:
        if (Image_GetFioqSize(in, size, w, h) && Reasonable(w, h))
        {
            uint8_t* pixels = Image_DecodeFioq(in, size, w, h, false);
            Check(pixels, w, h);
            Image_FreePixels(pixels);
        }
        break;
    case ImageKind::GIF:
        if (Image_GetGIFSize(in, size, w, h) && Reasonable(w, h))
        {
            uint8_t* pixels = ReadGIF(in, size, w, h, false, true);
            Check(pixels, w, h);
            Image_FreePixels(pixels);
        }
        break;
    case ImageKind::JPEG:
        if (Image_GetJPEGSize(in, size, w, h) && Reasonable(w, h))
        {
            uint8_t* pixels = Image_DecodeJPEG(in, size, w, h, false);
            Check(pixels, w, h);
            Image_FreePixels(pixels);
        }
        break;
    case ImageKind::Unknown:
        break;
    }
    return 0;
}
