#pragma once
#include "Files/Code/Function.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"

#include <cstdint>

struct RValue;

// The graphics built-ins: each group registers its names in the family's
// fixed order (Function/Function_Graphic.cpp calls the groups in turn).
// Handlers read arguments through the typed accessors and call the drawing
// layer, the sprite, text and font areas.

void Draw_RegisterStateBuiltins();   // drawing state, clears, shapes, primitives, options, read-back
void Draw_RegisterSpriteBuiltins();  // sprite, surface and text drawing
void Draw_RegisterColourBuiltins();  // colour built-ins
void Draw_RegisterFontBuiltins();    // font queries and options
void Draw_RegisterTextureBuiltins(); // texture coordinates, sprite info, text measuring

// The display query handlers (the display area's) and the window built-ins.
void Display_RegisterBuiltins();
void Window_RegisterBuiltins();
// The surface built-ins and the draw_surface family.
void Surface_RegisterBuiltins();
void Draw_RegisterSurfaceDrawBuiltins();
// Read-back and screen saving.
void Draw_GetPixelExt(RValue& result, float x, float y);
void Draw_GetPixel(RValue& result, float x, float y);
void Draw_ScreenSave(const char* fileName, int32_t x, int32_t y, int32_t w, int32_t h, const char* who);
// The skeleton sprites' built-ins and the debug overlay's join the family here.
void Skeleton_RegisterFunctions();
void DebugView_RegisterBuiltins();

// The instance self is, or null when self is not an instance.
class CInstance;
CInstance* Draw_SelfInstance(CInstance* self);
