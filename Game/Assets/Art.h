#pragma once
// The shooter's sprites, drawn by this program rather than by hand: every
// painter is a deterministic function of its size and frame, so the same
// build always packs the same pixels.
#include <cstdint>
#include <string>
#include <vector>

namespace Art
{
struct Image
{
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels; // RGBA, red in the low byte, rows top first
};

// Paints frame (of frames) of the named painter at the size; false for an
// unknown painter.
bool Paint(const std::string& painter, int32_t width, int32_t height, int32_t frame, int32_t frames, Image& out);
} // namespace Art
