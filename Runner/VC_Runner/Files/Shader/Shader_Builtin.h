#pragma once
#include "Host/Graphics.h"

// The four built-in programs of the vertex batch, in GLSL 330: 1 textured
// (layout 36), 2 textured and lit (layout 36), 3 coloured (layout 16),
// 4 textured (layout 24). Each links to the device back end's constant
// blocks by slot: vertex 0 matrices, 1 fog and lighting switches, 2 lights;
// pixel 0 fog colour and alpha test.
const HostProgramDesc& Shader_GetBuiltinProgram(int32_t pair);
// The textured pair's pixel program without fog and alpha test, for draws
// that use neither.
const HostProgramDesc& Shader_GetPlainTexturedProgram();
