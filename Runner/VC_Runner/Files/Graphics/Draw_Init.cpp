#include "Files/Graphics/Draw_Init.h"

#include "Files/IO/IO_Input.h"
#include "Orvane.h"

void Draw_InitCircleTable() {}

void Graphics_RegisterFunctions() {}

// The GUI size goes back to "none set", maximising off.
void Display_ResetGuiSettings()
{
    RunnerGlobals& g = g_RunGlobals;
    g.guiWidth = -1;
    g.guiHeight = -1;
    g.guiSizeSet = 0;
    g.guiMaximiseMode = -1;
    g.guiScaleX = g.guiScaleY = 1.0f;
    g.guiOffsetX = g.guiOffsetY = 2147483648.0f;
}

void Draw_SetColour(uint32_t) {}

