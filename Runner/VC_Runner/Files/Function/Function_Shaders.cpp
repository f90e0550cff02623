// "Shaders..": the shaders, uniforms and sampler stages, then the vertex
// formats.
#include "Files/Function/Families.h"
#include "Files/Graphics_API/Graphics_Init.h"

void Shader_RegisterFunctions()
{
    Shader_RegisterBuiltins();
    VertexFormat_RegisterFunctions();
}
