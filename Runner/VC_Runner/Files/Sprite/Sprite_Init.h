#pragma once
#include <cstdint>

// Sprites, backgrounds, fonts and text as start-up and shutdown see them.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Sprite and asset built-ins ("Resource..").
void Resource_RegisterFunctions();
// Shutdown, in shutdown order.
void Sprite_ShutdownDrawing();
void Sprite_Shutdown();
void Background_Shutdown();
void Font_Shutdown();
void Text_Shutdown();
