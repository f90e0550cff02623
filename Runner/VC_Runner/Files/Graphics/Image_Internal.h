#pragma once
#include <cstddef>
#include <cstdint>

// Pieces the decoder files share; not for other areas.

// Decodes a PNG into a new pixel buffer (no scaling); null on failure. Each
// call has its own library state, so jobs may run it in parallel.
uint8_t* Image_ReadPNGPixels(const uint8_t* data, size_t size, int32_t& width, int32_t& height);

// Halves the pixels in place while the global texture scale asks for it and
// both sides are at least 2.
void Image_ApplyGlobalScale(uint8_t* pixels, int32_t& width, int32_t& height);
