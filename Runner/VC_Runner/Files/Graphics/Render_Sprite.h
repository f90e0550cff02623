#pragma once
#include <cstdint>

// The sprite draws the layer passes make. Stand-in: the sprite-drawing work
// (the draw_sprite family's internals, with culling, nine-slice, skeleton and
// vector sprites) fills these; until it lands each draws the frame's page
// entry as one plain textured quad so that rooms show.

class CSprite;
class CInstance;
class CBackground;

// The instance's frame with its transform, blend and alpha.
void Render_SpriteDrawInstance(CSprite* sprite, CInstance* instance);
// The instance's frame at its position minus the origin, untransformed.
void Render_SpriteDrawInstanceSimple(CSprite* sprite, CInstance* instance);
// Frame floor(frame) modulo the frame count, about the sprite's origin.
void Render_SpriteDraw(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                       uint32_t colour, float alpha);
// A part (left, top, width, height) of a frame.
void Render_SpriteDrawPart(CSprite* sprite, float frame, float left, float top, float width, float height, float x,
                           float y, float xscale, float yscale, uint32_t colour, float alpha);
// The frame repeated over the region (rx, ry, rw, rh) in the tiled directions.
void Render_SpriteDrawTiled(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, bool htile,
                            bool vtile, float rx, float ry, float rw, float rh, uint32_t colour, float alpha);
// A rectangle of a tileset's image (image pixels), placed at (x, y) with
// scales and an angle in degrees.
void Render_DrawTileRegion(const CBackground* tileset, float left, float top, float width, float height, float x,
                           float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
