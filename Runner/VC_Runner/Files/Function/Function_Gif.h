#pragma once
#include <cstdint>
#include <vector>

// GIF capture: gif_open starts a GIF in memory, gif_add_surface appends a
// surface's contents as a frame, gif_save / gif_save_buffer hand it over.
// Colours are reduced to a fixed 8x8x4 cube or to a palette learnt per frame.

// The cube entry of a colour (red in the low byte): r * 32 + g * 4 + b.
uint8_t Gif_CubeIndex(uint32_t colour);
void Gif_CubeColour(int32_t index, uint8_t* r, uint8_t* g, uint8_t* b);

// A new writer of the size with the cube as its global colour map; its GIF
// index, or -1 (a size outside 1..65535, or no writer could be made).
int32_t Gif_Open(int32_t width, int32_t height, int32_t backgroundIndex);
// Appends a frame taken from pixels (RGBA words, red in the low byte, rows
// from the top) of the given size, starting at (x, y) of it; frame pixels
// outside it keep the background index. quantisation: 0 the cube, 1, 2, 3
// learnt palettes from coarse to fine (others as 2). 0 on success, -1 for an
// unknown GIF; raises "Gif too small" for a learnt palette under 503 pixels.
int32_t Gif_AddFrame(int32_t gif, const uint32_t* pixels, int32_t width, int32_t height, int32_t delay,
                     int32_t x, int32_t y, int32_t quantisation);
// Writes the GIF to the file through the buffer built-ins; 0, or -1 for an
// unknown GIF.
int32_t Gif_Save(int32_t gif, const char* fileName);
// Closes every writer never saved and deletes its buffer (game end).
void Gif_FreeAll();
// gif_open, gif_add_surface, gif_save, gif_save_buffer.
void Gif_RegisterBuiltins();

// The read of a surface into a frame.
enum class GifSurfaceRead
{
    Ok,          // pixels, width and height are filled
    NoSurface,   // no such surface
    WrongFormat, // not "surface_rgba8unorm"; *formatName holds its format
    Unreadable,  // the texture could not be read back
};
GifSurfaceRead Gif_ReadSurfacePixels(int32_t surface, std::vector<uint32_t>* pixels, int32_t* width,
                                     int32_t* height, const char** formatName);
