#pragma once
#include <cstdint>

// Textured quads: sprites, fonts, tilesets, backgrounds, surfaces, particles
// and the debug overlay all put textured rectangles on screen through this
// one family. Each primitive resolves a texture id or a texture page entry,
// works out the four corners (origin, scale, rotation, crop offsets, a part
// of the image, free corners or tiling) and appends two triangles to the
// vertex batch, never changing any state per quad, so runs on one texture
// become one draw. Results: true when drawn or when there was nothing to
// draw, false when the texture cannot be used. Angles are in radians;
// positive angles turn counter-clockwise on a screen whose y grows down.
// Main thread only.

struct DeviceTexture;
struct TexturePageEntry;

// Writes the triangles (1, 2, 3) and (3, 4, 1) of a quad whose corners run
// top-left, top-right, bottom-right, bottom-left, with texture coordinates
// (ul, vt), (ur, vt), (ur, vb), (ul, vb) and colours c1..c4.
void Texture_EmitQuad(DeviceTexture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                      float y4, float ul, float vt, float ur, float vb, uint32_t c1, uint32_t c2, uint32_t c3,
                      uint32_t c4);

// Addressed by texture id: the texture must be ready (no fallback).
bool Texture_Draw(int32_t id, float x, float y);
bool Texture_DrawExt(int32_t id, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                     float angle, uint32_t colour, float alpha);
bool Texture_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, float angle, uint32_t colour, float alpha);
bool Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                         uint32_t c4, float alpha);
// Tiles the whole texture over a region of the room (left, top, width, height).
bool Texture_DrawTiled(int32_t id, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                       bool htiled, bool vtiled, float regionLeft, float regionTop, float regionWidth,
                       float regionHeight, uint32_t colour, float alpha);

// Addressed by texture page entry: a texture still loading draws with the
// fallback texture. An entry's crop size of 0 is drawn (and stored) as 1.
bool Texture_DrawEntry(TexturePageEntry* entry, float x, float y);
bool Texture_DrawEntryExt(TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                          float yscale, float angle, uint32_t colour, float alpha);
bool Texture_DrawEntryPart(TexturePageEntry* entry, float left, float top, float width, float height, float x,
                           float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
bool Texture_DrawEntryGeneral(TexturePageEntry* entry, float left, float top, float width, float height, float x,
                              float y, float xscale, float yscale, float angle, uint32_t c1, uint32_t c2,
                              uint32_t c3, uint32_t c4, float alpha);
// Corners given top-left, top-right, bottom-right, bottom-left.
bool Texture_DrawEntryPos(TexturePageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3,
                          float x4, float y4, uint32_t colour, float alpha);
// Tiles the entry over the view being drawn.
bool Texture_DrawEntryTiled(TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                            float yscale, bool htiled, bool vtiled, uint32_t colour, float alpha);
