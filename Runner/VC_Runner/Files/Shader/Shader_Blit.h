#pragma once
#include "Host/Graphics.h"

// The device's own program for copying the off-screen back buffer onto the
// window: textured vertices (u, v, colour, x, y, z) already in clip space.
const HostProgramDesc& Shader_GetBlitProgram();
