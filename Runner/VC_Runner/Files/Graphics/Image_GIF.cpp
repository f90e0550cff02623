/*
 * Decodes the first frame of an in-memory GIF into RGBA pixels through giflib, or reports just its
 * screen size. Both entry points wrap the data in a cursor on their own stack, and the library
 * pulls bytes from it through a read callback. The full decode paints the frame onto a cleared
 * canvas of screen size and can then bleed colour into transparent pixels. Once opened, the
 * library handle has to be closed on every way out.
 */
#include "Files/Graphics/Image.h"

#include "Files/Base/Console.h"

#include <cstring>
#include <gif_lib.h>

namespace
{
struct GIFSource
{
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// Copies count bytes from the cursor, or nothing (0) when fewer remain.
int Image_GIFRead(GifFileType* gif, GifByteType* out, int count)
{
    GIFSource* src = static_cast<GIFSource*>(gif->UserData);
    // A negative count is refused before the cast would turn it into a huge size. pos never passes
    // size, so the subtraction cannot wrap, whereas pos + count might.
    if (count < 0 || size_t(count) > src->size - src->pos) return 0;
    std::memcpy(out, src->data + src->pos, size_t(count));
    src->pos += size_t(count);
    return count;
}

GifFileType* OpenGIF(GIFSource& source)
{
    if (!source.data || source.size == 0) return nullptr;
    int error = 0;
    // The handle keeps the address of source as its UserData, so source must outlive the handle.
    return DGifOpen(&source, &Image_GIFRead, &error);
}

// Each transparent pixel takes the mean colour of the opaque pixels around
// it, so filtering at its edges does not pull in a stray colour.
void Bleed(uint8_t* pixels, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            uint8_t* p = pixels + (size_t(y) * size_t(width) + size_t(x)) * 4;
            // Alpha stays 0 after a fill, so filled pixels are never averaged into later ones and
            // the scan order does not matter.
            if (p[3] != 0) continue;
            int r = 0, g = 0, b = 0, n = 0;
            for (int32_t ny = y - 1; ny <= y + 1; ++ny)
                for (int32_t nx = x - 1; nx <= x + 1; ++nx)
                {
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    const uint8_t* q = pixels + (size_t(ny) * size_t(width) + size_t(nx)) * 4;
                    if (q[3] == 0) continue;
                    r += q[0];
                    g += q[1];
                    b += q[2];
                    ++n;
                }
            // Two opaque neighbours with red 255 and 100 give 355 / 2 = 177; with none, the pixel
            // keeps its colour.
            if (n > 0)
            {
                p[0] = uint8_t(r / n);
                p[1] = uint8_t(g / n);
                p[2] = uint8_t(b / n);
            }
        }
}
} // namespace

bool Image_GetGIFSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height)
{
    GIFSource source{data, size, 0};
    GifFileType* gif = OpenGIF(source);
    if (!gif) return false;
    // Opening has already read the screen size, so no frame is decoded here.
    width = gif->SWidth;
    height = gif->SHeight;
    DGifCloseFile(gif, nullptr);
    return true;
}

uint8_t* ReadGIF(const uint8_t* data, size_t size, int32_t& width, int32_t& height, bool, bool bleed)
{
    width = height = -1;
    GIFSource source{data, size, 0};
    GifFileType* gif = OpenGIF(source);
    // DGifSlurp reads every frame, so damage in a later one can also fail the decode.
    if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1 || gif->SWidth <= 0 || gif->SHeight <= 0)
    {
        g_pDebugConsole->Output("ReadGIF :: a GIF error occured\n");
        if (gif) DGifCloseFile(gif, nullptr);
        return nullptr;
    }
    const int32_t w = gif->SWidth, h = gif->SHeight;
    uint8_t* pixels = Image_AllocPixels(w, h);
    if (!pixels)
    {
        DGifCloseFile(gif, nullptr);
        return nullptr;
    }
    const SavedImage& frame = gif->SavedImages[0];
    // Matches no colour index, so without a transparency block every painted pixel is opaque.
    int transparent = -1;
    for (int i = 0; i < frame.ExtensionBlockCount; ++i)
    {
        const ExtensionBlock& block = frame.ExtensionBlocks[i];
        if (block.Function == GRAPHICS_EXT_FUNC_CODE && block.ByteCount == 4 && (block.Bytes[0] & 1))
            transparent = block.Bytes[3];
    }
    // The frame's own table wins over the shared one; with neither, the pixels stay cleared.
    const ColorMapObject* table = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    if (table && frame.RasterBits)
    {
        // The frame is read at its own size and place; what it leaves of the
        // screen stays cleared.
        const GifImageDesc& d = frame.ImageDesc;
        for (int32_t fy = 0; fy < d.Height; ++fy)
        {
            const int32_t y = d.Top + fy;
            if (y < 0 || y >= h) continue;
            for (int32_t fx = 0; fx < d.Width; ++fx)
            {
                const int32_t x = d.Left + fx;
                if (x < 0 || x >= w) continue;
                // Raster rows are d.Width apart, not w: with Left 2, fx 3 lands at x 5.
                const int index = frame.RasterBits[size_t(fy) * size_t(d.Width) + size_t(fx)];
                uint8_t* p = pixels + (size_t(y) * size_t(w) + size_t(x)) * 4;
                // An index past the table (a damaged file) reads as black.
                if (index < table->ColorCount)
                {
                    p[0] = table->Colors[index].Red;
                    p[1] = table->Colors[index].Green;
                    p[2] = table->Colors[index].Blue;
                }
                p[3] = index == transparent ? 0 : 255;
            }
        }
        // Covers the whole canvas, so cleared pixels bordering the frame take colour too.
        if (bleed) Bleed(pixels, w, h);
    }
    // frame and table point into gif, so it is closed only after their last use.
    DGifCloseFile(gif, nullptr);
    width = w;
    height = h;
    return pixels;
}
