// "3D..": matrices and draw_flush; games of major version 2 and later also
// get the matrix stack, the GPU state and the lights.
#include "Files/Function/Families.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/Graphics_Lights.h"
#include "Files/Runner/Header.h"

void Graphics3D_RegisterFunctions()
{
    Matrix_RegisterBuiltins();
    if (g_Header.major < 2) return;
    Matrix_RegisterStackBuiltins();
    GpuState_RegisterFunctions();
    Lights_RegisterFunctions();
}
