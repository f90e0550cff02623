#pragma once
#include <cstddef>
#include <cstdint>

// Encoded images in memory turned into CPU pixels. Every decoder gives
// width x height 32-bit pixels, rows from the top, bytes R, G, B, A in memory
// (texture format 6), and reads its input through bounds-checked cursors: a
// damaged image gives no pixels, never a read or write outside its buffers.
// Pixel buffers handed out here come from the engine allocator and are freed
// with Image_FreePixels, whoever receives them.

enum class ImageKind
{
    Unknown,
    Raw,  // "RAW "
    PNG,  // 0x89 "PNG"
    Fioq, // "fioq", and "2zoq" (its bzip2 form)
    GIF,  // "GIF8"
    JPEG, // FF D8 FF
};

// The encoding named by the first bytes of the data.
ImageKind Image_GetKind(const uint8_t* data, size_t size);

// The global texture scale (texture_global_scale): a positive power of two,
// 1 by default, by which scalable PNG images are halved as they are decoded.
int32_t Image_GetGlobalTextureScale();
// False, and no change, for a value that is not a positive power of two.
bool Image_SetGlobalTextureScale(int32_t scale);

// A cleared pixel buffer of width x height, or null when it cannot be had.
uint8_t* Image_AllocPixels(int32_t width, int32_t height);
void Image_FreePixels(void* pixels);

// "RAW " images are used in place: +4 u32 width, +8 u32 height, +12 u32 kind
// (1: 16-bit B4G4R4A4 pixels of format 11, else 32-bit format 6), +16 pixels.
// False when the header or the pixels do not fit in size bytes.
struct RawImageInfo
{
    int32_t width = 0, height = 0;
    int32_t format = 6; // 6 or 11
    const uint8_t* pixels = nullptr;
};
bool Image_GetRawInfo(const uint8_t* data, size_t size, RawImageInfo& info);

// Size probes: true with the image's size. The PNG probe sets both to -1 on failure.
bool Image_GetPNGSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height);
bool Image_GetFioqSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height);
bool Image_GetGIFSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height);
bool Image_GetJPEGSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height);

// Synchronous decoders (main thread). Each gives the pixels or null, with
// width and height -1 on failure. Only PNG uses scalable. The PNG result
// belongs to the one shared reader and stays valid until the next PNG decode
// or Image_ReleasePNGReader; every other result belongs to the caller.
uint8_t* Image_DecodePNG(const uint8_t* data, size_t size, int32_t& width, int32_t& height, bool scalable);
void Image_ReleasePNGReader();
uint8_t* Image_DecodeFioq(const uint8_t* data, size_t size, int32_t& width, int32_t& height, bool scalable);
uint8_t* ReadGIF(const uint8_t* data, size_t size, int32_t& width, int32_t& height, bool scalable,
                 bool bleed);
uint8_t* Image_DecodeJPEG(const uint8_t* data, size_t size, int32_t& width, int32_t& height, bool scalable);

// Box-filters src into dst (2 x 2 source pixels per destination pixel, per
// channel, rounded down). dst may be src when halving.
void Image_DownscaleBox(int32_t dstWidth, int32_t dstHeight, uint8_t* dst, int32_t srcWidth,
                        int32_t srcHeight, const uint8_t* src);

// Decode jobs on the job system. The job decodes (GIF with bleed) and calls
// completion(pixels, width, height, tag) on its worker; on failure pixels is
// null and width and height -1. The pixels belong to the completion. The data
// must stay alive until the completion has run. False when data, size or
// completion is missing or no job could be queued.
using ImageDecodeCompletion = void (*)(uint8_t* pixels, int32_t width, int32_t height, void* tag);
bool Image_QueuePNGDecode(const uint8_t* data, size_t size, ImageDecodeCompletion completion, void* tag,
                          int32_t token, bool scalable);
bool Image_QueueFioqDecode(const uint8_t* data, size_t size, ImageDecodeCompletion completion, void* tag,
                           int32_t token, bool scalable);
bool Image_QueueGIFDecode(const uint8_t* data, size_t size, ImageDecodeCompletion completion, void* tag,
                          int32_t token, bool scalable);
bool Image_QueueJPEGDecode(const uint8_t* data, size_t size, ImageDecodeCompletion completion, void* tag,
                           int32_t token, bool scalable);

// Writes 32-bit RGBA pixels (rows width x 4 bytes apart) as an 8-bit RGBA PNG
// at path in the save area. The image is encoded in memory and the file
// written through a temporary file renamed over the old one, so a failure
// never leaves a half-written file. The folders on the way are created.
bool write_png_file(const char* path, const uint8_t* pixels, int32_t width, int32_t height);
