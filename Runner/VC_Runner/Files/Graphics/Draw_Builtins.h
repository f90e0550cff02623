#pragma once
#include "Files/Code/Function.h"

#include <cstdint>

// The graphics built-in family ("Graphic.."): each group registers its names
// in the family's fixed order; Graphics_RegisterFunctions calls the groups in
// turn. Handlers read arguments through the typed accessors and call the
// drawing layer, the sprite, text and font areas.

struct BuiltinRegistration
{
    const char* name;
    TRoutine handler;
    int32_t count;
};

void Draw_RegisterStateBuiltins();   // drawing state, clears, shapes, primitives, options, read-back
void Draw_RegisterSpriteBuiltins();  // sprite, surface and text drawing
void Draw_RegisterColourBuiltins();  // colour built-ins
void Draw_RegisterFontBuiltins();    // font queries and options
void Draw_RegisterTextureBuiltins(); // texture coordinates, sprite info, text measuring

// The display query and window built-ins (Display_Builtins.cpp), in the
// family's order.
void Display_RegisterBuiltins();
void Window_RegisterBuiltins();
// Stand-in: the surfaces area fills this with the surface built-ins, in the
// family's order.
void Surface_RegisterBuiltins();
// Stand-in: the skeleton sprites' built-ins and the debug overlay's built-ins
// join the family here when their areas land.
void Skeleton_RegisterBuiltins();
void DebugView_RegisterBuiltins();

// Common result setters of the family.
struct RValue;
void Draw_SetResultReal(RValue& result, double value);
// The instance self is, or null when self is not an instance.
class CInstance;
CInstance* Draw_SelfInstance(CInstance* self);
