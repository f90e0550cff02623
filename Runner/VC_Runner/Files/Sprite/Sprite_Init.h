#pragma once
#include <cstdint>

// Sprites, backgrounds, fonts and text as start-up and shutdown see them.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// The sprite built-ins ("Resource.."), in their order: sprite_exists to
// sprite_set_cache_size_ext, sprite_get_tpe to sprite_flush_multi, then the
// playback-speed three (major version 2 and later).
void Sprite_RegisterBuiltins();
void Sprite_RegisterChangeBuiltins();
void Sprite_RegisterSpeedBuiltins();
// Shutdown, in shutdown order.
void Sprite_ShutdownDrawing();
void Sprite_Shutdown();
void Background_Shutdown();
void Font_Shutdown();
void Text_Shutdown();
