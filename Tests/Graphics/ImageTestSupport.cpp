/*
 * Builds PNG, JPEG and GIF files in memory with libpng, libjpeg and giflib. The PNG and GIF
 * writers append to the result through callbacks that find the vector behind a user pointer;
 * libjpeg fills a buffer of its own, which is copied and freed at the end. Rows are passed on as
 * bare pointers, so the caller's samples must cover height rows of width times channels bytes.
 */
#include "Graphics/ImageTestSupport.h"

#include <csetjmp>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace ImageTest
{
namespace
{
void Append(png_structp png, png_bytep bytes, png_size_t count)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + count);
}
// The bytes already sit in the vector. The function is still needed, because given a null one
// libpng would use its default flush, which takes the user pointer for a FILE.
void NoFlush(png_structp) {}

int GifWrite(GifFileType* gif, const GifByteType* bytes, int count)
{
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + count);
    // giflib takes any other number than count as a failed write.
    return count;
}

// GIF colour tables have a power of two of entries, so the count is rounded up and the rest stays
// black: 5 colours are 15 bytes, 4 entries cover 12, so 8 are made. No colours give null, meaning
// no table. The caller frees the map.
ColorMapObject* MakeMap(const std::vector<uint8_t>& colours)
{
    if (colours.empty()) return nullptr;
    int count = 2;
    while (count * 3 < int(colours.size()))
        count *= 2;
    std::vector<GifColorType> entries(size_t(count), GifColorType{0, 0, 0});
    for (size_t i = 0; i * 3 < colours.size(); ++i)
        entries[i] = GifColorType{colours[i * 3], colours[i * 3 + 1], colours[i * 3 + 2]};
    return GifMakeMapObject(count, entries.data());
}
} // namespace

std::vector<uint8_t> EncodePNG(int32_t width, int32_t height, int colourType,
                               const std::vector<uint8_t>& samples)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, and the caller then gets an empty vector.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, &Append, &NoFlush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Row y starts at y x width x channels: row 1 of a 3-pixel RGBA image is at byte 12.
    const size_t channels = colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1;
    for (int32_t y = 0; y < height; ++y)
        png_write_row(png, samples.data() + size_t(y) * size_t(width) * channels);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

namespace
{
// The image at quality 100; with tables, they go to a tables-only stream of
// their own first and the image stream leaves them out.
std::vector<uint8_t> CompressJPEG(int32_t width, int32_t height, int components, const std::vector<uint8_t>& samples,
                                  std::vector<uint8_t>* tables)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The standard handler exits the process on an error, so there is no failure result to check.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates one with malloc, which is ours to free.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space set above and include a quality of their own,
    // so the quality is set after them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    if (tables)
    {
        jpeg_write_tables(&info);
        tables->assign(buffer, buffer + size);
        free(buffer);
        // Back to null, so that the image stream gets a new buffer and not the one just freed.
        buffer = nullptr;
        size = 0;
        jpeg_mem_dest(&info, &buffer, &size);
    }
    // TRUE writes all tables again; FALSE leaves out those that jpeg_write_tables has marked as
    // sent.
    jpeg_start_compress(&info, tables ? FALSE : TRUE);
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() +
                                            size_t(info.next_scanline) * size_t(width) * size_t(components));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    free(buffer);
    return out;
}
} // namespace

std::vector<uint8_t> EncodeJPEG(int32_t width, int32_t height, int components,
                                const std::vector<uint8_t>& samples)
{
    return CompressJPEG(width, height, components, samples, nullptr);
}

std::vector<uint8_t> EncodeAbbreviatedJPEG(int32_t width, int32_t height, int components,
                                           const std::vector<uint8_t>& samples, std::vector<uint8_t>* tables)
{
    return CompressJPEG(width, height, components, samples, tables);
}

std::vector<uint8_t> EncodeGIF(int screenWidth, int screenHeight, const std::vector<uint8_t>& globalColours,
                               const std::vector<GIFFrame>& frames)
{
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, &GifWrite, &error);
    if (!gif) return {};
    // True selects GIF89a, which defines the control block used below. The version goes out with
    // the screen descriptor, so it must be set first.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = MakeMap(globalColours);
    EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, global);
    for (const GIFFrame& frame : frames)
    {
        if (frame.transparent >= 0 || frame.controlFlags >= 0)
        {
            // Without explicit flags the byte is 1, the transparency bit. Explicit flags win: 0
            // with transparent 5 writes index 5 but leaves transparency off.
            const uint8_t flags = uint8_t(frame.controlFlags >= 0 ? frame.controlFlags : 1);
            GifByteType block[4] = {flags, 0, 0, GifByteType(frame.transparent >= 0 ? frame.transparent : 0)};
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block);
        }
        ColorMapObject* local = MakeMap(frame.localColours);
        EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, false, local);
        for (int y = 0; y < frame.height; ++y)
            EGifPutLine(gif,
                        const_cast<GifPixelType*>(frame.indices.data() + size_t(y) * size_t(frame.width)),
                        frame.width);
        GifFreeMapObject(local);
    }
    // Closing writes the GIF trailer into out, so it has to come before the return.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(global);
    return out;
}
} // namespace ImageTest
