#pragma once
#include "Files/Graphics/Image.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Helpers of the image suites: owned pixel buffers, files and encoders that
// make test images with the real libraries.
namespace ImageTest
{
struct PixelsDeleter
{
    void operator()(uint8_t* p) const { Image_FreePixels(p); }
};
using Pixels = std::unique_ptr<uint8_t, PixelsDeleter>;

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

inline uint32_t PixelAt(const uint8_t* pixels, int32_t width, int32_t x, int32_t y)
{
    uint32_t v;
    std::memcpy(&v, pixels + (size_t(y) * size_t(width) + size_t(x)) * 4, 4);
    return v;
}

inline uint32_t RGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// An 8-bit PNG of the given colour type (2 RGB, 6 RGBA, 0 grey) from rows of
// channel bytes, written by libpng.
std::vector<uint8_t> EncodePNG(int32_t width, int32_t height, int colourType,
                               const std::vector<uint8_t>& samples);

// A JPEG of 1 (grey) or 3 (RGB) components at quality 100.
std::vector<uint8_t> EncodeJPEG(int32_t width, int32_t height, int components,
                                const std::vector<uint8_t>& samples);

// The same image as a tables-only stream (in tables) and an image stream
// that leaves its tables out.
std::vector<uint8_t> EncodeAbbreviatedJPEG(int32_t width, int32_t height, int components,
                                           const std::vector<uint8_t>& samples, std::vector<uint8_t>* tables);

struct GIFFrame
{
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices;
    std::vector<uint8_t> localColours; // R, G, B triples; empty for none
    int transparent = -1;              // graphics-control block: -1 none
    int controlFlags = -1;             // flag byte of that block when set explicitly
};
// A GIF of a logical screen with a global table (may be empty) and frames.
std::vector<uint8_t> EncodeGIF(int screenWidth, int screenHeight, const std::vector<uint8_t>& globalColours,
                               const std::vector<GIFFrame>& frames);
} // namespace ImageTest
