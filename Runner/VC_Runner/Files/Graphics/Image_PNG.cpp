#include "Files/Graphics/Image.h"

#include "Files/Base/Console.h"
#include "Files/Graphics/Image_Internal.h"
#include "Files/IO/SaveArea.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <png.h>
#include <string>
#include <vector>

// libpng reports errors by longjmp back to the setjmp of the function that
// called it, so the functions that call libpng keep no objects with
// destructors alive across those calls.

namespace
{
constexpr size_t kSignatureSize = 8;

// The memory source: a cursor over the data after the signature.
struct PNGSource
{
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void Image_PNGRead(png_structp png, png_bytep out, png_size_t count)
{
    PNGSource* src = static_cast<PNGSource*>(png_get_io_ptr(png));
    if (count > src->size - src->pos) png_error(png, "read past the end of the data");
    std::memcpy(out, src->data + src->pos, count);
    src->pos += count;
}

void QuietWarning(png_structp, png_const_charp) {}

// Errors return to the caller's setjmp without printing: the caller says
// what failed on the debug console.
[[noreturn]] void JumpOnError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

bool HasSignature(const uint8_t* data, size_t size)
{
    return data && size >= kSignatureSize && png_sig_cmp(data, 0, kSignatureSize) == 0;
}

// After the header: every colour type becomes 8-bit RGBA. Grey becomes RGB,
// palettes are expanded, a transparency chunk (palette alpha or colour key)
// becomes alpha and images without alpha get an opaque filler. 16-bit
// channels are reduced to their high byte.
void SetRGBA8Transforms(png_structp png, png_infop info)
{
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if ((colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparency) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !transparency) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// The one reader: header only when pixels is null, otherwise the whole image
// into a new buffer handed back through pixels. False on any failure.
bool ReadPNG(const uint8_t* data, size_t size, int32_t& width, int32_t& height, uint8_t** pixels)
{
    width = height = -1;
    if (!HasSignature(data, size))
    {
        g_pDebugConsole->Output("Not a PNG\n");
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &JumpOnError, &QuietWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    PNGSource source{data, size, kSignatureSize};
    uint8_t* volatile buffer = nullptr;
    png_bytep* volatile rows = nullptr;
    if (!info || setjmp(png_jmpbuf(png)))
    {
        g_pDebugConsole->Output("ReadPNG :: a PNG error occured\n");
        Image_FreePixels(buffer);
        MemoryManager::Free(rows);
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        width = height = -1;
        return false;
    }
    png_set_read_fn(png, &source, &Image_PNGRead);
    png_set_sig_bytes(png, int(kSignatureSize));
    png_read_info(png, info);
    SetRGBA8Transforms(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // The transforms above must give 4 bytes a pixel; anything else would
    // overrun the rows.
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX || png_get_rowbytes(png, info) != size_t(w) * 4)
        png_error(png, "unexpected row size");
    if (pixels)
    {
        buffer = Image_AllocPixels(int32_t(w), int32_t(h));
        rows = static_cast<png_bytep*>(
            MemoryManager::AllocRaw(sizeof(png_bytep) * h, __FILE__, __LINE__, false));
        if (!buffer || !rows) png_error(png, "out of memory");
        for (png_uint_32 y = 0; y < h; ++y)
            rows[y] = buffer + size_t(y) * w * 4;
        png_read_image(png, rows);
        png_read_end(png, nullptr);
        MemoryManager::Free(rows);
        *pixels = buffer;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    width = int32_t(w);
    height = int32_t(h);
    return true;
}

// The synchronous decoder's shared reader: what the last decode produced.
struct PNGReader
{
    uint8_t* pixels = nullptr;
};
PNGReader g_pngReader;
} // namespace

bool Image_GetPNGSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height)
{
    return ReadPNG(data, size, width, height, nullptr);
}

uint8_t* Image_ReadPNGPixels(const uint8_t* data, size_t size, int32_t& width, int32_t& height)
{
    uint8_t* pixels = nullptr;
    return ReadPNG(data, size, width, height, &pixels) ? pixels : nullptr;
}

uint8_t* Image_DecodePNG(const uint8_t* data, size_t size, int32_t& width, int32_t& height, bool scalable)
{
    Image_ReleasePNGReader();
    uint8_t* pixels = Image_ReadPNGPixels(data, size, width, height);
    if (!pixels) return nullptr;
    if (scalable) Image_ApplyGlobalScale(pixels, width, height);
    g_pngReader.pixels = pixels;
    return pixels;
}

void Image_ReleasePNGReader()
{
    Image_FreePixels(g_pngReader.pixels);
    g_pngReader.pixels = nullptr;
}

// ---------------------------------------------------------------------------
// Writing

namespace
{
void AppendBytes(png_structp png, png_bytep bytes, png_size_t count)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + count);
}

void NoFlush(png_structp) {}

// Encodes into out; false after printing the failing step.
bool EncodePNG(std::vector<uint8_t>* out, const uint8_t* pixels, int32_t width, int32_t height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &JumpOnError, &QuietWarning);
    if (!png)
    {
        g_pDebugConsole->Output("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        g_pDebugConsole->Output("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // The step in progress names the message when libpng fails.
    const char* volatile step = "[write_png_file] Error during init_io\n";
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png)))
    {
        g_pDebugConsole->Output("%s", step);
        MemoryManager::Free(rows);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, &AppendBytes, &NoFlush);

    step = "[write_png_file] Error during writing header\n";
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);

    step = "[write_png_file] Error during writing bytes";
    rows = static_cast<png_bytep*>(
        MemoryManager::AllocRaw(sizeof(png_bytep) * size_t(height), __FILE__, __LINE__, false));
    if (!rows) png_error(png, "out of memory");
    for (int32_t y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(pixels) + size_t(y) * size_t(width) * 4;
    png_write_image(png, rows);

    step = "[write_png_file] Error during end of write";
    png_write_end(png, nullptr);
    MemoryManager::Free(rows);
    png_destroy_write_struct(&png, &info);
    return true;
}
} // namespace

bool write_png_file(const char* path, const uint8_t* pixels, int32_t width, int32_t height)
{
    if (!pixels || width <= 0 || height <= 0) return false;
    std::string file;
    LoadSave_MakeSavePath(path, file);
    if (file.empty() || file.size() > 2048) return false;
    const size_t slash = file.find_last_of('/');
    if (slash != std::string::npos && slash > 0) File_CreateDirectory(file.substr(0, slash).c_str());
    std::vector<uint8_t> encoded;
    if (!EncodePNG(&encoded, pixels, width, height)) return false;
    return LoadSave_WriteWholeFile(file.c_str(), encoded.data(), encoded.size());
}
