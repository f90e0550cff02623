#include "Files/Shader/Shader_Blit.h"

namespace
{
const char kVertex[] = R"(#version 330 core
in vec2 in_TextureCoord;
in vec4 in_Colour;
in vec3 in_Position;
out vec2 v_TextureCoord;
out vec4 v_Colour;
void main()
{
    v_TextureCoord = in_TextureCoord;
    v_Colour = in_Colour;
    gl_Position = vec4(in_Position, 1.0);
}
)";

// The copy's colour is always white: a plain fetch, which a software
// rasteriser runs as a straight copy of the rows.
const char kFragment[] = R"(#version 330 core
uniform sampler2D gm_BaseTexture;
in vec2 v_TextureCoord;
out vec4 o_Colour;
void main()
{
    o_Colour = texture(gm_BaseTexture, v_TextureCoord);
}
)";

const char* const kAttributes[] = {"in_TextureCoord", "in_Colour", "in_Position"};
const char* const kSamplers[] = {"gm_BaseTexture"};
} // namespace

const HostProgramDesc& Shader_GetBlitProgram()
{
    static const HostProgramDesc desc = [] {
        HostProgramDesc d;
        d.vertexText = kVertex;
        d.fragmentText = kFragment;
        d.attributes = kAttributes;
        d.attributeCount = 3;
        d.samplers = kSamplers;
        d.samplerCount = 1;
        return d;
    }();
    return desc;
}
