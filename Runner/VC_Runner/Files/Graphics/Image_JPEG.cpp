#include "Files/Graphics/Image.h"

#include "Platform/MemoryManager.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

// libjpeg's standard error manager ends the process on an error; ours jumps
// back to the decoder instead, which then reports a failed decode. As with
// libpng, nothing with a destructor lives across the library calls.

namespace
{
struct ErrorManager
{
    jpeg_error_mgr base;
    jmp_buf back;
};

void ErrorExit(j_common_ptr info)
{
    longjmp(reinterpret_cast<ErrorManager*>(info->err)->back, 1);
}

void SilentMessage(j_common_ptr) {}

// The memory source: the library reads the data in place.
struct MemorySource
{
    jpeg_source_mgr base;
    bool ranOut;
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// Called only when the data are used up: the data ended early. An end-of-
// image marker lets the library finish, and the decode is then refused.
boolean FillInput(j_decompress_ptr info)
{
    static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
    MemorySource* src = reinterpret_cast<MemorySource*>(info->src);
    src->ranOut = true;
    src->base.next_input_byte = kEnd;
    src->base.bytes_in_buffer = 2;
    return TRUE;
}

// A skip past the end stops at the end.
void SkipInput(j_decompress_ptr info, long count)
{
    if (count <= 0) return;
    jpeg_source_mgr* src = info->src;
    while (size_t(count) > src->bytes_in_buffer)
    {
        count -= long(src->bytes_in_buffer);
        FillInput(info);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void SetSource(jpeg_decompress_struct& info, MemorySource& src, const uint8_t* data, size_t size)
{
    src.base.init_source = &InitSource;
    src.base.fill_input_buffer = &FillInput;
    src.base.skip_input_data = &SkipInput;
    src.base.resync_to_restart = &jpeg_resync_to_restart;
    src.base.term_source = &TermSource;
    src.base.next_input_byte = data;
    src.base.bytes_in_buffer = size;
    src.ranOut = false;
    info.src = &src.base;
}

// Header only (pixels null) or the whole image into a new buffer.
bool ReadJPEG(const uint8_t* data, size_t size, int32_t& width, int32_t& height, uint8_t** pixels)
{
    width = height = -1;
    if (!data || size == 0) return false;
    jpeg_decompress_struct info;
    ErrorManager error;
    MemorySource source;
    uint8_t* volatile out = nullptr;
    JSAMPLE* volatile row = nullptr;
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = &ErrorExit;
    error.base.output_message = &SilentMessage;
    if (setjmp(error.back))
    {
        jpeg_destroy_decompress(&info);
        Image_FreePixels(out);
        MemoryManager::Free(row);
        return false;
    }
    jpeg_create_decompress(&info);
    SetSource(info, source, data, size);
    // Shared tables may come first as a stream of their own (vector
    // pictures keep them apart from the image): the library keeps them and
    // the header is read again from the image that follows.
    int status;
    while ((status = jpeg_read_header(&info, FALSE)) == JPEG_HEADER_TABLES_ONLY)
    {
    }
    if (status != JPEG_HEADER_OK || source.ranOut) longjmp(error.back, 1);
    if (!pixels)
    {
        jpeg_calc_output_dimensions(&info);
        width = int32_t(info.output_width);
        height = int32_t(info.output_height);
        jpeg_destroy_decompress(&info);
        return true;
    }
    jpeg_start_decompress(&info);
    const int32_t w = int32_t(info.output_width), h = int32_t(info.output_height);
    const int components = info.output_components;
    if (components != 1 && components != 3 && components != 4) longjmp(error.back, 1);
    out = Image_AllocPixels(w, h);
    row = static_cast<JSAMPLE*>(
        MemoryManager::AllocRaw(size_t(w) * size_t(components), __FILE__, __LINE__, false));
    if (!out || !row) longjmp(error.back, 1);
    while (info.output_scanline < info.output_height)
    {
        const size_t y = info.output_scanline;
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) longjmp(error.back, 1);
        uint8_t* p = out + y * size_t(w) * 4;
        for (int32_t x = 0; x < w; ++x, p += 4)
        {
            const JSAMPLE* s = row + size_t(x) * size_t(components);
            if (components == 1)
                p[0] = p[1] = p[2] = s[0], p[3] = 255;
            else if (components == 3)
                p[0] = s[0], p[1] = s[1], p[2] = s[2], p[3] = 255;
            else
                p[0] = s[0], p[1] = s[1], p[2] = s[2], p[3] = s[3];
        }
    }
    jpeg_finish_decompress(&info);
    if (source.ranOut) longjmp(error.back, 1);
    jpeg_destroy_decompress(&info);
    MemoryManager::Free(row);
    *pixels = out;
    width = w;
    height = h;
    return true;
}
} // namespace

bool Image_GetJPEGSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height)
{
    return ReadJPEG(data, size, width, height, nullptr);
}

uint8_t* Image_DecodeJPEG(const uint8_t* data, size_t size, int32_t& width, int32_t& height, bool)
{
    uint8_t* pixels = nullptr;
    return ReadJPEG(data, size, width, height, &pixels) ? pixels : nullptr;
}
