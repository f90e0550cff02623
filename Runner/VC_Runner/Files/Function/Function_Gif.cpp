/*
 * Builds GIFs in memory with giflib and hands them over as a file or a buffer. Gif_Open pairs a
 * giflib writer with a growing buffer and puts it in a slot of g_gifTable; Gif_AddFrame only
 * stores frames in that writer. Nothing is encoded until Spew, which writes all frames through the
 * callback into the buffer, closes the writer and frees the slot. A GIF can therefore be saved
 * once, and its index may later name another GIF. Writers never saved stay in memory until
 * Gif_FreeAll.
 */
#include "Files/Function/Function_Gif.h"

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Graphics/GifQuantiser.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Surface.h"
#include "Platform/MemoryManager.h"
#include "Files/Variable/Conversions.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// Open writers by GIF index; an empty slot is null. The capacity doubles
// when no slot is free.
std::vector<GifFileType*> g_gifTable;

// UserData carries the buffer index itself, not a pointer to anything. It must be read before the
// writer is closed, since closing frees the writer.
int32_t BufferOf(GifFileType* gif)
{
    return int32_t(reinterpret_cast<intptr_t>(gif->UserData));
}

// giflib's output: appends to the writer's buffer.
int Misc_GifWriteCallback(GifFileType* gif, const GifByteType* bytes, int count)
{
    Buffer_WriteBytes(BufferOf(gif), bytes, count);
    // giflib takes any return other than count as a write error.
    return count;
}

// Null for an index outside the table as well as for a slot already freed, so this one test covers
// both.
GifFileType* Writer(int32_t index)
{
    if (index < 0 || size_t(index) >= g_gifTable.size()) return nullptr;
    return g_gifTable[size_t(index)];
}

// Does not reserve the slot: it stays null until the caller stores a writer, and a second call
// before that returns the same index.
int32_t FreeSlot()
{
    for (size_t i = 0; i < g_gifTable.size(); ++i)
        if (!g_gifTable[i]) return int32_t(i);
    // The table grows 1, 2, 4, 8 and so on; the first new slot is at the old size.
    const size_t old = g_gifTable.size();
    g_gifTable.resize(old == 0 ? 1 : old * 2, nullptr);
    return int32_t(old);
}

// Frees what the writer holds in memory (frames and colour map), then
// closes it; giflib's close frees the writer itself.
void CloseWriter(GifFileType* gif)
{
    GifFreeSavedImages(gif);
    if (gif->SColorMap)
    {
        GifFreeMapObject(gif->SColorMap);
        // Cleared because giflib's close also frees a colour map it finds here, which would free
        // it twice.
        gif->SColorMap = nullptr;
    }
    int error = 0;
    EGifCloseFile(gif, &error);
}

// The extension blocks of one frame: a block of another kind than
// "continue" starts an extension, "continue" blocks add to it.
bool PutExtensions(GifFileType* gif, const SavedImage& frame)
{
    for (int i = 0; i < frame.ExtensionBlockCount; ++i)
    {
        const ExtensionBlock& b = frame.ExtensionBlocks[i];
        // A leader opens an extension, so it is left out for a continuation block, which belongs
        // to the one already open.
        if (b.Function != CONTINUE_EXT_FUNC_CODE && EGifPutExtensionLeader(gif, b.Function) == GIF_ERROR)
            return false;
        if (EGifPutExtensionBlock(gif, b.ByteCount, b.Bytes) == GIF_ERROR) return false;
        // The trailer ends an extension and must wait for its last block. With an application
        // block followed by a continuation, only the second one writes it.
        const bool last = i + 1 == frame.ExtensionBlockCount ||
                          frame.ExtensionBlocks[i + 1].Function != CONTINUE_EXT_FUNC_CODE;
        if (last && EGifPutExtensionTrailer(gif) == GIF_ERROR) return false;
    }
    return true;
}

// Writes the whole GIF into its buffer in one pass.
bool WriteAll(GifFileType* gif)
{
    // giflib keeps a copy of the screen's colour map in place of ours.
    ColorMapObject* cube = gif->SColorMap;
    const int put = EGifPutScreenDesc(gif, gif->SWidth, gif->SHeight, gif->SColorResolution,
                                      gif->SBackGroundColor, cube);
    // If the call failed before the map was replaced, SColorMap is still ours and must stay for
    // CloseWriter to free.
    if (cube && gif->SColorMap != cube) GifFreeMapObject(cube);
    if (put == GIF_ERROR) return false;
    for (int i = 0; i < gif->ImageCount; ++i)
    {
        SavedImage& frame = gif->SavedImages[i];
        const GifImageDesc& d = frame.ImageDesc;
        // The extensions go out before the image descriptor because a GIF's graphics control
        // applies to the image that follows it.
        if (!PutExtensions(gif, frame)) return false;
        if (EGifPutImageDesc(gif, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.ColorMap) == GIF_ERROR)
            return false;
        // Rows are written from top to bottom, which is right only because Gif_AddFrame never
        // marks a frame as interlaced.
        for (int row = 0; row < d.Height; ++row)
            if (EGifPutLine(gif, frame.RasterBits + size_t(row) * size_t(d.Width), d.Width) == GIF_ERROR)
                return false;
    }
    return true;
}

// Writes the whole GIF into its buffer and closes the writer; the slot
// becomes free. The buffer's index, or -1 when writing failed (the buffer
// is then deleted: nothing usable is in it).
int32_t Spew(int32_t index)
{
    // The index is not checked here; callers must have seen a non-null Writer for it.
    GifFileType* gif = g_gifTable[size_t(index)];
    g_gifTable[size_t(index)] = nullptr;
    const int32_t buffer = BufferOf(gif);
    const bool written = WriteAll(gif);
    // Has to come before the buffer is freed or returned, since closing still writes through the
    // callback.
    CloseWriter(gif); // writes the trailer
    if (!written)
    {
        Buffer_Free(buffer);
        return -1;
    }
    return buffer;
}

void CallBuiltin(const char* name, std::vector<RValue> args)
{
    int32_t id = -1;
    // An unknown name is passed over silently. The built-in's result is released and not reported
    // to the caller.
    if (!Function_Find(name, &id)) return;
    RValue result;
    Function_CallByIndex(id, result, nullptr, nullptr, int32_t(args.size()), args.data());
    RValue_FreeIfRefCounted(&result);
}

BUILTIN(F_GifOpen)
{
    // Set first so that the error return below leaves -1.
    SetReal(result, -1.0);
    if (argc < 2) return Error_Raise("gif_open: must specify dimensions for gif");
    // The background is an index into the global colour map, so the given colour is reduced to its
    // cube entry. Without one, entry 0 is used, the darkest of the cube.
    const int32_t background = argc > 2 ? int32_t(Gif_CubeIndex(uint32_t(Arg_GetInt32(args, 2)))) : 0;
    SetReal(result, Gif_Open(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), background));
}

BUILTIN(F_GifAddSurface)
{
    SetReal(result, -1.0);
    const int32_t gif = Arg_GetInt32(args, 0);
    const int32_t surface = Arg_GetRefIndex(args, 1, REFTYPE_SURFACE, false);
    const int32_t delay = Arg_GetInt32(args, 2);
    // x and y count only as a pair: with four arguments the fourth is ignored and both stay 0.
    const int32_t x = argc >= 5 ? Arg_GetInt32(args, 3) : 0;
    const int32_t y = argc >= 5 ? Arg_GetInt32(args, 4) : 0;
    const int32_t quantisation = argc >= 6 ? Arg_GetInt32(args, 5) : 2;
    // Checked before the surface is read back, so an unknown GIF costs no texture read.
    if (!Writer(gif)) return;
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    const char* format = nullptr;
    switch (Gif_ReadSurfacePixels(surface, &pixels, &width, &height, &format))
    {
    case GifSurfaceRead::NoSurface:
        return;
    case GifSurfaceRead::WrongFormat:
        g_pDebugConsole->Output("gif_add_surface - can't add surface with format %s, must be %s\n",
                                format ? format : "", "surface_rgba8unorm");
        return;
    case GifSurfaceRead::Unreadable:
        SetReal(result, 0.0); // the frame is dropped
        return;
    case GifSurfaceRead::Ok:
        break;
    }
    SetReal(result, Gif_AddFrame(gif, pixels.data(), width, height, delay, x, y, quantisation));
}

BUILTIN(F_GifSave)
{
    SetReal(result, Gif_Save(Arg_GetInt32(args, 0), Arg_GetString(args, 1)));
}

BUILTIN(F_GifSaveBuffer)
{
    const int32_t gif = Arg_GetInt32(args, 0);
    // The script receives the buffer and has to delete it; the writer is already closed.
    SetReal(result, Writer(gif) ? Spew(gif) : -1);
}
} // namespace

uint8_t Gif_CubeIndex(uint32_t colour)
{
    const uint32_t r = colour & 0xFF, g = colour >> 8 & 0xFF, b = colour >> 16 & 0xFF;
    // Red and green keep 3 bits and blue keeps 2, so the index always fits a byte; alpha is
    // ignored. White gives 7 * 32 + 7 * 4 + 3 = 255.
    return uint8_t((r * 8 / 256) * 32 + (g * 8 / 256) * 4 + b * 4 / 256);
}

// Gives the middle of each cube cell, not its edge: index 0 is (15, 15, 31) and index 255 is (239,
// 239, 223). Gif_CubeIndex maps these colours back to the same index.
void Gif_CubeColour(int32_t index, uint8_t* r, uint8_t* g, uint8_t* b)
{
    *r = uint8_t(((index >> 5 & 7) * 2 + 1) * 255 / 16);
    *g = uint8_t(((index >> 2 & 7) * 2 + 1) * 255 / 16);
    *b = uint8_t(((index & 3) * 2 + 1) * 255 / 8);
}

int32_t Gif_Open(int32_t width, int32_t height, int32_t backgroundIndex)
{
    // GIF stores its sizes in 16 bits.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return -1;
    // The slot is filled only at the end, so a failure on the way leaves it free for the next
    // call.
    const int32_t slot = FreeSlot();
    const int32_t buffer = Buffer_Create(16384, 1, 1);
    if (!Buffer_Get(buffer)) return -1;
    int error = 0;
    // The buffer index travels as the user pointer; BufferOf turns it back.
    GifFileType* gif = EGifOpen(reinterpret_cast<void*>(intptr_t(buffer)), Misc_GifWriteCallback, &error);
    if (!gif)
    {
        Buffer_Free(buffer);
        return -1;
    }
    GifColorType cube[256];
    for (int32_t i = 0; i < 256; ++i)
        Gif_CubeColour(i, &cube[i].Red, &cube[i].Green, &cube[i].Blue);
    gif->SWidth = width;
    gif->SHeight = height;
    gif->SColorResolution = 8;
    gif->SBackGroundColor = backgroundIndex;
    gif->ExtensionBlockCount = 0;
    gif->ExtensionBlocks = nullptr;
    // giflib copies the colours, so the local array may go out of scope.
    gif->SColorMap = GifMakeMapObject(256, cube);
    g_gifTable[size_t(slot)] = gif;
    return slot;
}

int32_t Gif_AddFrame(int32_t index, const uint32_t* pixels, int32_t surfaceWidth, int32_t surfaceHeight,
                     int32_t delay, int32_t x, int32_t y, int32_t quantisation)
{
    GifFileType* gif = Writer(index);
    if (!gif || !pixels || surfaceWidth < 0 || surfaceHeight < 0) return -1;
    // Factor 0 selects the cube; otherwise a larger factor means a coarser palette.
    int32_t factor = 10;
    switch (quantisation)
    {
    case 0: factor = 0; break;
    case 1: factor = 30; break;
    case 3: factor = 1; break;
    default: factor = 10; break;
    }
    const int32_t width = gif->SWidth, height = gif->SHeight;
    const size_t count = size_t(width) * size_t(height);
    // Applies to learnt palettes only: 22 x 22 is 484 pixels and is refused, 23 x 22 is 506 and
    // passes. The cube takes any size.
    if (factor != 0 && count < 503)
    {
        Error_Raise("Gif too small");
        return -1;
    }

    SavedImage frame{};
    frame.ImageDesc.Left = frame.ImageDesc.Top = 0;
    frame.ImageDesc.Width = width;
    frame.ImageDesc.Height = height;
    frame.ImageDesc.Interlace = false;
    std::vector<GifByteType> raster(count, GifByteType(gif->SBackGroundColor));

    // Frame pixel (c, r) comes from surface pixel (x + c, y + r) where that
    // lies inside the surface.
    auto covered = [&](int32_t c, int32_t r, uint32_t* out) {
        // Added in 64 bits because a script may pass offsets near the int limit. With x = -2,
        // frame columns 0 and 1 fall outside the surface and column 2 reads surface column 0.
        const int64_t sx = int64_t(x) + c, sy = int64_t(y) + r;
        if (sx < 0 || sy < 0 || sx >= surfaceWidth || sy >= surfaceHeight) return false;
        *out = pixels[size_t(sy) * size_t(surfaceWidth) + size_t(sx)];
        return true;
    };
    ColorMapObject* localMap = nullptr;
    if (factor == 0)
    {
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c)
            {
                uint32_t p;
                if (covered(c, r, &p)) raster[size_t(r) * size_t(width) + size_t(c)] = Gif_CubeIndex(p);
            }
        // Only lent to the frame: giflib copies the map when it saves the image, and localMap
        // stays null, so the writer's own map is not freed below.
        frame.ImageDesc.ColorMap = gif->SColorMap;
    }
    else
    {
        std::vector<uint32_t> work(count, 0);
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c)
            {
                uint32_t p;
                if (covered(c, r, &p)) work[size_t(r) * size_t(width) + size_t(c)] = p;
            }
        GifQuantiser q(work.data(), int32_t(count), factor);
        uint8_t palette[256 * 3];
        std::vector<uint8_t> indices(count);
        GifQuantiser_Quantise(q, palette, indices.data());
        GifColorType colours[256];
        for (int32_t i = 0; i < 256; ++i)
        {
            colours[i].Red = palette[i * 3 + 0];
            colours[i].Green = palette[i * 3 + 1];
            colours[i].Blue = palette[i * 3 + 2];
        }
        localMap = GifMakeMapObject(256, colours);
        frame.ImageDesc.ColorMap = localMap;
        std::memcpy(raster.data(), indices.data(), count);
    }
    // Also lent: the vector keeps ownership, and the saved image gets its own raster.
    frame.RasterBits = raster.data();

    // giflib copies the frame with its raster and colour map; the extension
    // blocks are added to the copy itself (giflib would share their bytes).
    SavedImage* saved = GifMakeSavedImage(gif, &frame);
    if (localMap) GifFreeMapObject(localMap);
    if (!saved) return 0;
    // Loop for ever, then this frame's delay.
    static const GifByteType kNetscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType kLoop[] = {1, 0, 0};
    // The two blocks must stay together in this order, as PutExtensions joins a continuation block
    // to the one before it.
    GifAddExtensionBlock(&saved->ExtensionBlockCount, &saved->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE,
                         sizeof kNetscape, const_cast<GifByteType*>(kNetscape));
    GifAddExtensionBlock(&saved->ExtensionBlockCount, &saved->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE,
                         sizeof kLoop, const_cast<GifByteType*>(kLoop));
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.UserInputFlag = false;
    // GIF delays are in hundredths of a second, so 5 means 0.05 seconds.
    gcb.DelayTime = delay;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType control[4];
    const size_t controlLength = EGifGCBToExtension(&gcb, control);
    GifAddExtensionBlock(&saved->ExtensionBlockCount, &saved->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE,
                         unsigned(controlLength), control);
    return 0;
}

int32_t Gif_Save(int32_t index, const char* fileName)
{
    if (!Writer(index)) return -1;
    // From here the writer is gone and the slot is free, whether or not the encoding succeeds.
    const int32_t buffer = Spew(index);
    if (buffer < 0) return -1;
    RValue ref, name;
    RValue_SetRef(&ref, buffer, REFTYPE_BUFFER);
    RValue_SetString(&name, fileName ? fileName : "");
    CallBuiltin("buffer_save", {ref, name});
    RValue_Free(&name);
    // Comes after the save because the buffer holds the only copy of the encoded GIF.
    CallBuiltin("buffer_delete", {ref});
    return 0;
}

void Gif_FreeAll()
{
    for (GifFileType*& gif : g_gifTable)
    {
        if (!gif) continue;
        // Read before closing, which frees the writer, while the buffer must outlive the close
        // because the trailer is still written to it.
        const int32_t buffer = BufferOf(gif);
        CloseWriter(gif);
        Buffer_Free(buffer);
        gif = nullptr;
    }
    g_gifTable.clear();
}

const BuiltinFunctionEntry kGifBuiltins[] = {
    {"gif_open", F_GifOpen, -1},
    {"gif_add_surface", F_GifAddSurface, 3},
    {"gif_save", F_GifSave, 2},
    {"gif_save_buffer", F_GifSaveBuffer, 1},
};

void Gif_RegisterBuiltins()
{
    Function_AddTable(kGifBuiltins, false);
}

GifSurfaceRead Gif_ReadSurfacePixels(int32_t surface, std::vector<uint32_t>* pixels, int32_t* width,
                                     int32_t* height, const char** formatName)
{
    if (!Surface_Exists(surface)) return GifSurfaceRead::NoSurface;
    const int32_t format = Surface_GetFormat(surface);
    // Frames are read as 4-byte RGBA words, so other formats are turned away instead of being
    // misread.
    if (format != 6)
    {
        *formatName = Surface_GetFormatName(format);
        return GifSurfaceRead::WrongFormat;
    }
    const int32_t w = Surface_GetWidth(surface), h = Surface_GetHeight(surface);
    DeviceTexture* texture = Texture_GetDeviceTexture(Surface_GetTexture(surface));
    // A missing texture or an empty surface skips the read and ends as Unreadable.
    uint8_t* bytes = texture && w > 0 && h > 0 ? Graphics_ReadTexturePixels(texture, 0, 0, w, h) : nullptr;
    if (!bytes) return GifSurfaceRead::Unreadable;
    pixels->resize(size_t(w) * size_t(h));
    std::memcpy(pixels->data(), bytes, pixels->size() * 4);
    // The read hands over its memory, which is released once copied. The size outputs are written
    // only on success.
    MemoryManager::Free(bytes);
    *width = w;
    *height = h;
    return GifSurfaceRead::Ok;
}
