// "Graphic..": drawing state and shapes, sprite and text drawing, colours,
// fonts, the display and the window, surfaces, texture queries, skeleton
// sprites and the debug overlay's views.
#include "Files/Function/Families.h"
#include "Files/Graphics/Draw_Builtins.h"

void Graphics_RegisterFunctions()
{
    Draw_RegisterStateBuiltins();
    Draw_RegisterSpriteBuiltins();
    Draw_RegisterColourBuiltins();
    Draw_RegisterFontBuiltins();
    Display_RegisterBuiltins();
    Window_RegisterBuiltins();
    Surface_RegisterBuiltins();
    Draw_RegisterTextureBuiltins();
    Skeleton_RegisterFunctions();
    DebugView_RegisterBuiltins();
}
