/*
 * Recognises image formats by their first bytes, decodes the fioq family itself and runs decoders
 * as background jobs. A queued request packs its input, decoder and completion into a job; the job
 * decodes, then hands pixels and size to the completion. Decoded pixels are four bytes each in a
 * buffer from Image_AllocPixels. The global texture scale is shared by all threads and shrinks an
 * image in place after decoding. Input sizes are checked before use, so a truncated image ends as
 * a failed decode.
 */
#include "Files/Graphics/Image.h"

#include "Files/Graphics/Image_Internal.h"
#include "Files/IO/DataReader.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

#include <atomic>
#include <bzlib.h>
#include <cstring>

namespace
{
// Atomic because decode jobs read it while another thread may set it. Relaxed order is enough, as
// no other data is published through it.
std::atomic<int32_t> g_textureScale{1};
}

ImageKind Image_GetKind(const uint8_t* data, size_t size)
{
    if (!data || size < 3) return ImageKind::Unknown;
    // Tested before the four-byte check because this signature needs only three bytes.
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageKind::JPEG;
    if (size < 4) return ImageKind::Unknown;
    if (std::memcmp(data, "RAW ", 4) == 0) return ImageKind::Raw;
    if (data[0] == 0x89 && std::memcmp(data + 1, "PNG", 3) == 0) return ImageKind::PNG;
    if (std::memcmp(data, "fioq", 4) == 0 || std::memcmp(data, "2zoq", 4) == 0) return ImageKind::Fioq;
    if (std::memcmp(data, "GIF8", 4) == 0) return ImageKind::GIF;
    return ImageKind::Unknown;
}

int32_t Image_GetGlobalTextureScale()
{
    return g_textureScale.load(std::memory_order_relaxed);
}

bool Image_SetGlobalTextureScale(int32_t scale)
{
    // A power of two has a single bit set, so 4 & 3 is 0 and passes, while 6 & 5 is 4 and is
    // refused. Image_ApplyGlobalScale relies on this, since it reaches the scale by repeated
    // halving.
    if (scale <= 0 || (scale & (scale - 1)) != 0) return false;
    g_textureScale.store(scale, std::memory_order_relaxed);
    return true;
}

uint8_t* Image_AllocPixels(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return nullptr;
    // No out-of-memory stop: a damaged header may ask for any size, and the
    // caller reports a failed decode instead.
    return static_cast<uint8_t*>(
        MemoryManager::AllocRaw(uint64_t(width) * uint64_t(height) * 4, __FILE__, __LINE__, true));
}

void Image_FreePixels(void* pixels)
{
    MemoryManager::Free(pixels);
}

// ---------------------------------------------------------------------------
// "RAW "

bool Image_GetRawInfo(const uint8_t* data, size_t size, RawImageInfo& info)
{
    DataReader r(data, size);
    const uint8_t* magic = r.Bytes(0, 4);
    const uint32_t width = r.U32(4), height = r.U32(8), kind = r.U32(12);
    if (!r.ok() || std::memcmp(magic, "RAW ", 4) != 0 || width == 0 || height == 0 || width > INT32_MAX ||
        height > INT32_MAX)
        return false;
    // Both sides are at most INT32_MAX here, so even at four bytes per pixel the product fits in
    // 64 bits.
    const uint64_t bytes = uint64_t(width) * height * (kind == 1 ? 2 : 4);
    // The four header reads have succeeded, so size is at least 16 and the subtraction cannot
    // wrap.
    if (bytes > size - 16) return false;
    info.width = int32_t(width);
    info.height = int32_t(height);
    info.format = kind == 1 ? 11 : 6;
    // The pixels are not copied: info points into data, which has to outlive it.
    info.pixels = r.Bytes(16, size_t(bytes));
    return info.pixels != nullptr;
}

// ---------------------------------------------------------------------------
// Box filter and the global texture scale

void Image_DownscaleBox(int32_t dstWidth, int32_t dstHeight, uint8_t* dst, int32_t srcWidth,
                        int32_t srcHeight, const uint8_t* src)
{
    if (dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0 || !dst || !src) return;
    // The steps are 16.16 fixed point. Going from 5 columns to 2 gives a step of 2.5, so output
    // column 1 starts at source column 2 and averages columns 2 and 3.
    const uint64_t xstep = (uint64_t(srcWidth) << 16) / uint64_t(dstWidth);
    const uint64_t ystep = (uint64_t(srcHeight) << 16) / uint64_t(dstHeight);
    for (int32_t y = 0; y < dstHeight; ++y)
    {
        const int64_t sy = int64_t((uint64_t(y) * ystep) >> 16);
        // The second row and column stay inside the source (an odd or
        // enlarged size would step past its last pixel).
        const int64_t sy1 = sy + 1 < srcHeight ? sy + 1 : sy;
        const uint8_t* row0 = src + size_t(sy) * size_t(srcWidth) * 4;
        const uint8_t* row1 = src + size_t(sy1) * size_t(srcWidth) * 4;
        uint8_t* out = dst + size_t(y) * size_t(dstWidth) * 4;
        for (int32_t x = 0; x < dstWidth; ++x)
        {
            const int64_t sx = int64_t((uint64_t(x) * xstep) >> 16);
            const int64_t sx1 = sx + 1 < srcWidth ? sx + 1 : sx;
            const uint8_t* a = row0 + sx * 4;
            const uint8_t* b = row0 + sx1 * 4;
            const uint8_t* c = row1 + sx * 4;
            const uint8_t* d = row1 + sx1 * 4;
            for (int ch = 0; ch < 4; ++ch)
                out[x * 4 + ch] = uint8_t((a[ch] + b[ch] + c[ch] + d[ch]) >> 2);
        }
    }
}

// Each round halves both sides within the same buffer, which keeps its allocated size. At scale 4,
// an image of 100 by 50 becomes 50 by 25 and then 25 by 12. An image of 100 by 3 stops at 50 by 1,
// because a side below 2 cannot be halved.
void Image_ApplyGlobalScale(uint8_t* pixels, int32_t& width, int32_t& height)
{
    for (int32_t divisor = Image_GetGlobalTextureScale(); divisor >= 2; divisor >>= 1)
    {
        if (width < 2 || height < 2) break;
        // Source and destination may be the same buffer only because the image shrinks: the filter
        // runs forwards, and each pixel is written at or before the place it is read from, so no
        // unread source is overwritten.
        Image_DownscaleBox(width / 2, height / 2, pixels, width, height, pixels);
        width /= 2;
        height /= 2;
    }
}

// ---------------------------------------------------------------------------
// "fioq" and "2zoq"

bool Image_GetFioqSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height)
{
    DataReader r(data, size);
    const uint16_t w = r.U16(4), h = r.U16(6);
    // Only the size fields are read; the signature is not checked and a zero side is passed on. On
    // failure width and height keep their old values.
    if (!r.ok()) return false;
    width = w;
    height = h;
    return true;
}

namespace
{
inline int32_t SignExtend(uint32_t value, int bits)
{
    const uint32_t m = 1u << (bits - 1);
    // Flipping the top bit and subtracting it maps the upper half to negative numbers. For two
    // bits, 3 becomes 1 - 2 = -1 and 1 becomes 3 - 2 = 1, so the range is -2 to 1.
    return int32_t((value ^ m) - m);
}

// Decodes the pixel stream of a "fioq" image into out (count pixels).
// Runs that pass the end of the image are clipped to it; a stream that ends
// before every pixel is written fails.
bool DecodeFioqStream(const uint8_t* in, size_t inSize, uint8_t* out, size_t count)
{
    const uint8_t* end = in + inSize;
    uint32_t index[64] = {};
    uint8_t r = 0, g = 0, b = 0, a = 255;
    uint32_t* px = reinterpret_cast<uint32_t*>(out);
    uint32_t* const pxEnd = px + count;
    // Decoding starts from opaque black, so a stream that opens with a run or a small difference
    // has a defined previous pixel.
    uint32_t p = uint32_t(a) << 24;
    while (px < pxEnd)
    {
        if (in >= end) return false;
        const uint8_t op = *in++;
        if ((op & 0xC0) == 0x00)
        {
            p = index[op & 0x3F];
            // The components are reloaded as well as p, because later difference codes build on
            // them.
            r = uint8_t(p);
            g = uint8_t(p >> 8);
            b = uint8_t(p >> 16);
            a = uint8_t(p >> 24);
            *px++ = p;
            continue;
        }
        if ((op & 0xE0) == 0x40 || (op & 0xE0) == 0x60)
        {
            // Short runs cover 1 to 32 pixels: 0x45 means 6.
            size_t run = (op & 0x1F) + 1;
            if ((op & 0xE0) == 0x60)
            {
                if (in >= end) return false;
                // Long runs continue where short ones end, from 33 to 8224 pixels. The bytes 0x61
                // 0x02 give 256 + 2 + 33 = 291.
                run = (size_t(op & 0x1F) << 8) + *in++ + 32 + 1;
            }
            const size_t left = size_t(pxEnd - px);
            if (run > left) run = left;
            for (size_t i = 0; i < run; ++i)
                px[i] = p;
            px += run;
            continue;
        }
        if ((op & 0xC0) == 0x80)
        {
            // The sums wrap at 8 bits on purpose of the format: a red of 0 with a difference of -1
            // becomes 255. Alpha keeps its value here and in the next form.
            r = uint8_t(r + SignExtend((op >> 4) & 3, 2));
            g = uint8_t(g + SignExtend((op >> 2) & 3, 2));
            b = uint8_t(b + SignExtend(op & 3, 2));
        }
        else if ((op & 0xE0) == 0xC0)
        {
            if (end - in < 1) return false;
            const uint8_t b1 = *in++;
            r = uint8_t(r + SignExtend(op & 0x1F, 5));
            g = uint8_t(g + SignExtend(b1 >> 4, 4));
            b = uint8_t(b + SignExtend(b1 & 0x0F, 4));
        }
        else if ((op & 0xF0) == 0xE0)
        {
            if (end - in < 2) return false;
            // Twenty bits hold four signed differences of five bits each, in the order red, green,
            // blue, alpha, each from -16 to 15.
            const uint32_t bits = uint32_t(op & 0x0F) << 16 | uint32_t(in[0]) << 8 | in[1];
            in += 2;
            r = uint8_t(r + SignExtend((bits >> 15) & 0x1F, 5));
            g = uint8_t(g + SignExtend((bits >> 10) & 0x1F, 5));
            b = uint8_t(b + SignExtend((bits >> 5) & 0x1F, 5));
            a = uint8_t(a + SignExtend(bits & 0x1F, 5));
        }
        else
        {
            // The low four bits say which components follow as whole bytes. 0xF5 is followed by
            // green and alpha, so two bytes must remain; the others keep their previous values.
            const int needed = ((op >> 3) & 1) + ((op >> 2) & 1) + ((op >> 1) & 1) + (op & 1);
            if (end - in < needed) return false;
            if (op & 8) r = *in++;
            if (op & 4) g = *in++;
            if (op & 2) b = *in++;
            if (op & 1) a = *in++;
        }
        p = uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
        // The slot depends on the colour alone: (10, 20, 30, 255) goes to slot 63. Changing this
        // formula would make later index codes fetch wrong colours.
        index[(r ^ g ^ b ^ a) & 63] = p;
        *px++ = p;
    }
    return true;
}

uint8_t* DecodeFioq(const uint8_t* data, size_t size, int32_t& width, int32_t& height, int depth)
{
    // Failure leaves both sizes at -1 and returns null; they are set only once the pixels exist.
    width = height = -1;
    DataReader r(data, size);
    const uint8_t* magic = r.Bytes(0, 4);
    const uint16_t w = r.U16(4), h = r.U16(6);
    const uint32_t inner = r.U32(8);
    if (!r.ok() || w == 0 || h == 0) return nullptr;
    if (std::memcmp(magic, "2zoq", 4) == 0 && depth == 0)
    {
        // The unpacked data must hold at least the 12-byte header, since its signature and size
        // are read before the inner decode.
        if (inner < 12) return nullptr;
        char* unpacked = static_cast<char*>(MemoryManager::AllocRaw(inner, __FILE__, __LINE__, false));
        if (!unpacked) return nullptr;
        unsigned int unpackedSize = inner;
        // The stream's own length, not the whole image's: bzip2 must never
        // read past the end of the data it was given.
        const int status = BZ2_bzBuffToBuffDecompress(
            unpacked, &unpackedSize, const_cast<char*>(reinterpret_cast<const char*>(data + 12)),
            unsigned(size - 12), 1, 0);
        // From here the unpacked buffer is freed on every path. The inner pixels are a separate
        // allocation, so they outlive it.
        uint8_t* pixels = nullptr;
        int32_t iw = -1, ih = -1;
        // The inner image must be a "fioq" of the outer size.
        if (status == BZ_OK && unpackedSize == inner)
        {
            const uint8_t* u = reinterpret_cast<const uint8_t*>(unpacked);
            if (std::memcmp(u, "fioq", 4) == 0 && DataReader::LoadU16(u + 4) == w &&
                DataReader::LoadU16(u + 6) == h)
                pixels = DecodeFioq(u, unpackedSize, iw, ih, depth + 1);
        }
        MemoryManager::Free(unpacked);
        if (pixels)
        {
            width = iw;
            height = ih;
        }
        return pixels;
    }
    if (std::memcmp(magic, "fioq", 4) != 0) return nullptr;
    uint8_t* pixels = Image_AllocPixels(w, h);
    if (!pixels) return nullptr;
    if (!DecodeFioqStream(data + 12, size - 12, pixels, size_t(w) * h))
    {
        Image_FreePixels(pixels);
        return nullptr;
    }
    width = w;
    height = h;
    return pixels;
}
} // namespace

uint8_t* Image_DecodeFioq(const uint8_t* data, size_t size, int32_t& width, int32_t& height, bool)
{
    // The scaling flag is ignored, so these images keep their full size whatever the global scale.
    // The parameter remains so that the function fits the SyncDecoder type.
    return DecodeFioq(data, size, width, height, 0);
}

// ---------------------------------------------------------------------------
// Decode jobs

namespace
{
using SyncDecoder = uint8_t* (*)(const uint8_t*, size_t, int32_t&, int32_t&, bool);

// Owns none of the input: data is a bare pointer, so the caller's bytes must stay valid until the
// decode has finished.
struct ImageDecodeJob
{
    const uint8_t* data;
    int32_t size;
    uint8_t scalable;
    ImageDecodeCompletion completion;
    void* tag;
    SyncDecoder decode;
};

uint8_t* DecodePNGForJob(const uint8_t* data, size_t size, int32_t& width, int32_t& height, bool scalable)
{
    uint8_t* pixels = Image_ReadPNGPixels(data, size, width, height);
    if (pixels && scalable) Image_ApplyGlobalScale(pixels, width, height);
    return pixels;
}

uint8_t* DecodeGIFForJob(const uint8_t* data, size_t size, int32_t& width, int32_t& height, bool scalable)
{
    return ReadGIF(data, size, width, height, scalable, true);
}

// Calls the completion once whether or not decoding worked; a failure arrives as null pixels with
// both sizes -1. The pixels are not freed here, so the completion takes charge of them. The job
// deletes itself last, since the tag is read from it.
void RunDecodeJob(void* user)
{
    ImageDecodeJob* job = static_cast<ImageDecodeJob*>(user);
    int32_t width = -1, height = -1;
    uint8_t* pixels = job->decode(job->data, size_t(job->size), width, height, job->scalable != 0);
    if (!pixels) width = height = -1;
    job->completion(pixels, width, height, job->tag);
    delete job;
}

// False means nothing was queued and the completion will not be called, so the caller must handle
// the failure itself.
bool QueueDecode(SyncDecoder decode, const uint8_t* data, size_t size, ImageDecodeCompletion completion,
                 void* tag, int32_t token, bool scalable)
{
    if (!data || size == 0 || size > INT32_MAX || !completion || !g_pJobManager) return false;
    ImageDecodeJob* job =
        new ImageDecodeJob{data, int32_t(size), uint8_t(scalable ? 1 : 0), completion, tag, decode};
    // Once accepted, the job belongs to RunDecodeJob and may already be deleted, so it must not be
    // touched after success. Only a refused job is deleted here.
    if (g_pJobManager->AddJob(&RunDecodeJob, job, token, nullptr, 0, false) < 0)
    {
        delete job;
        return false;
    }
    return true;
}
} // namespace

bool Image_QueuePNGDecode(const uint8_t* data, size_t size, ImageDecodeCompletion completion, void* tag,
                          int32_t token, bool scalable)
{
    return QueueDecode(&DecodePNGForJob, data, size, completion, tag, token, scalable);
}

bool Image_QueueFioqDecode(const uint8_t* data, size_t size, ImageDecodeCompletion completion, void* tag,
                           int32_t token, bool scalable)
{
    return QueueDecode(&Image_DecodeFioq, data, size, completion, tag, token, scalable);
}

bool Image_QueueGIFDecode(const uint8_t* data, size_t size, ImageDecodeCompletion completion, void* tag,
                          int32_t token, bool scalable)
{
    return QueueDecode(&DecodeGIFForJob, data, size, completion, tag, token, scalable);
}

bool Image_QueueJPEGDecode(const uint8_t* data, size_t size, ImageDecodeCompletion completion, void* tag,
                           int32_t token, bool scalable)
{
    // The JPEG decoder already has the SyncDecoder signature, so it needs no adapter and receives
    // the scaling flag directly.
    return QueueDecode(&Image_DecodeJPEG, data, size, completion, tag, token, scalable);
}
