/*
 * Pairs fixed GLSL vertex and pixel texts into program descriptions and hands them out by number,
 * plus one textured variant without fog or alpha test. The vertex texts share the matrix and fog
 * blocks through one macro, and the pixel texts that call ov_Finish share theirs through another.
 * The fog amount is worked out per vertex by ov_Fog and travels in v_Fog to the pixel stage, which
 * blends it in. Descriptions are built on first request and point at the constant arrays below.
 */
#include "Files/Shader/Shader_Builtin.h"

namespace
{
// Matrices are row-major for row vectors; read as GLSL's column-major they
// are the transpose, so `m * v` is the row vector times the matrix.
#define OV_VERTEX_BLOCKS                                                                                       \
    "layout(std140) uniform ModelViewProjectionConstantBuffer { mat4 worldmat; mat4 worldviewmat; mat4 "     \
    "worldviewprojmat; };\n"                                                                                   \
    "layout(std140) uniform MaterialConstantBuffer { int lightingenable; int fogenable; float fogstart; float " \
    "rcpfogrange; };\n"                                                                                        \
    "float ov_Fog(vec3 p) { return fogenable != 0 ? ((worldviewmat * vec4(p, 1.0)).z - fogstart) * rcpfogrange " \
    ": 0.0; }\n"

// The pixel block's fog colour is three packed floats after the switch.
#define OV_PIXEL_BLOCK                                                                                         \
    "layout(std140) uniform PixelMaterialConstantBuffer { int pfogenable; float fogcolr; float fogcolg; float " \
    "fogcolb; int alphatestenable; float alpharef; };\n"                                                       \
    "vec4 ov_Finish(vec4 c, float fog) {\n"                                                                    \
    "    if (alphatestenable != 0 && alpharef >= c.a) discard;\n"                                              \
    "    if (pfogenable != 0) c.rgb += clamp(fog, 0.0, 1.0) * (vec3(fogcolr, fogcolg, fogcolb) - c.rgb);\n"   \
    "    return c;\n"                                                                                          \
    "}\n"

// Unlit: in_Normal is declared but not read, since the vertex format still carries it. v_Fog
// leaves here unclamped and ov_Finish clamps it per pixel: with view z 150, fogstart 100 and
// rcpfogrange 0.01 it is 0.5, an even mix.
const char kVertexNormal[] = "#version 330 core\n" OV_VERTEX_BLOCKS R"(
in vec3 in_Position;
in vec3 in_Normal;
in vec4 in_Colour;
in vec2 in_TextureCoord;
out vec2 v_TextureCoord;
out vec4 v_Colour;
out float v_Fog;
void main()
{
    gl_Position = worldviewprojmat * vec4(in_Position, 1.0);
    v_Colour = in_Colour;
    v_TextureCoord = in_TextureCoord;
    v_Fog = ov_Fog(in_Position);
}
)";

// Light directions point away from the light, hence -n: a light shining along (0,-1,0) gives a
// normal of (0,1,0) full strength. Point lights have no falloff, only a cut at range, so a slot
// with range 0 adds nothing, while a directional slot needs a black colour to add nothing. Ambient
// is added after the vertex colour is multiplied in, so it is not tinted, and alpha is left alone.
// Under std140 a Light takes 32 bytes, which puts m_dirlights at byte 16 and m_pointlights at 272
// of 528.
const char kVertexLit[] = "#version 330 core\n" OV_VERTEX_BLOCKS R"(
struct Light { vec3 posdir; float range; vec4 diffusecol; };
layout(std140) uniform LightingConstantBuffer { vec4 ambientcol; Light m_dirlights[8]; Light m_pointlights[8]; };
in vec3 in_Position;
in vec3 in_Normal;
in vec4 in_Colour;
in vec2 in_TextureCoord;
out vec2 v_TextureCoord;
out vec4 v_Colour;
out float v_Fog;
void main()
{
    gl_Position = worldviewprojmat * vec4(in_Position, 1.0);
    v_Colour = in_Colour;
    if (lightingenable != 0)
    {
        vec3 n = normalize(mat3(worldmat) * in_Normal);
        vec3 p = (worldmat * vec4(in_Position, 1.0)).xyz;
        vec3 sum = vec3(0.0);
        for (int i = 0; i < 8; ++i)
            sum += max(dot(-n, m_dirlights[i].posdir), 0.0) * m_dirlights[i].diffusecol.rgb;
        for (int i = 0; i < 8; ++i)
        {
            vec3 d = p - m_pointlights[i].posdir;
            float r = length(d);
            if (r < m_pointlights[i].range)
                sum += max(dot(-n, d / r), 0.0) * m_pointlights[i].diffusecol.rgb;
        }
        v_Colour.rgb = min(sum * in_Colour.rgb + ambientcol.rgb, vec3(1.0));
    }
    v_TextureCoord = in_TextureCoord;
    v_Fog = ov_Fog(in_Position);
}
)";

const char kVertexColoured[] = "#version 330 core\n" OV_VERTEX_BLOCKS R"(
in vec3 in_Position;
in vec4 in_Colour;
out vec4 v_Colour;
out float v_Fog;
void main()
{
    gl_Position = worldviewprojmat * vec4(in_Position, 1.0);
    v_Colour = in_Colour;
    v_Fog = ov_Fog(in_Position);
}
)";

const char kVertexTextured[] = "#version 330 core\n" OV_VERTEX_BLOCKS R"(
in vec2 in_TextureCoord;
in vec4 in_Colour;
in vec3 in_Position;
out vec2 v_TextureCoord;
out vec4 v_Colour;
out float v_Fog;
void main()
{
    gl_Position = worldviewprojmat * vec4(in_Position, 1.0);
    v_Colour = in_Colour;
    v_TextureCoord = in_TextureCoord;
    v_Fog = ov_Fog(in_Position);
}
)";

const char kPixelTextured[] = "#version 330 core\n" OV_PIXEL_BLOCK R"(
uniform sampler2D simpleTexture;
in vec2 v_TextureCoord;
in vec4 v_Colour;
in float v_Fog;
out vec4 o_Colour;
void main() { o_Colour = ov_Finish(texture(simpleTexture, v_TextureCoord) * v_Colour, v_Fog); }
)";

// Texture times colour alone, for draws with neither fog nor alpha test: a
// software rasteriser pays per pixel for the branches it cannot skip.
const char kPixelTexturedPlain[] = R"(#version 330 core
uniform sampler2D simpleTexture;
in vec2 v_TextureCoord;
in vec4 v_Colour;
out vec4 o_Colour;
void main() { o_Colour = texture(simpleTexture, v_TextureCoord) * v_Colour; }
)";
const char kPixelColoured[] = "#version 330 core\n" OV_PIXEL_BLOCK R"(
in vec4 v_Colour;
in float v_Fog;
out vec4 o_Colour;
void main() { o_Colour = ov_Finish(v_Colour, v_Fog); }
)";

// The names must match the in variables of the vertex text they are paired with, and the order
// differs between lists: position comes first here but last in the textured one.
const char* const kNormalAttributes[] = {"in_Position", "in_Normal", "in_Colour", "in_TextureCoord"};
const char* const kColouredAttributes[] = {"in_Position", "in_Colour"};
const char* const kTexturedAttributes[] = {"in_TextureCoord", "in_Colour", "in_Position"};
// Spelled as in the GLSL blocks. All programs here get the full list, though only the lit vertex
// text declares LightingConstantBuffer.
const char* const kVertexBlocks[] = {"ModelViewProjectionConstantBuffer", "MaterialConstantBuffer",
                                     "LightingConstantBuffer"};
const char* const kPixelBlocks[] = {"PixelMaterialConstantBuffer"};
const char* const kSamplers[] = {"simpleTexture"};

// Keeps the pointers without copying, so arguments must outlive the description. The count has to
// equal the length of the attribute array, as the pointer carries none.
HostProgramDesc Make(const char* vs, const char* fs, const char* const* attributes, uint32_t count, bool textured)
{
    HostProgramDesc d;
    d.vertexText = vs;
    d.fragmentText = fs;
    d.attributes = attributes;
    d.attributeCount = count;
    d.vertexBlocks = kVertexBlocks;
    d.vertexBlockCount = 3;
    d.pixelBlocks = kPixelBlocks;
    d.pixelBlockCount = 1;
    d.samplers = textured ? kSamplers : nullptr;
    d.samplerCount = textured ? 1 : 0;
    return d;
}
} // namespace

const HostProgramDesc& Shader_GetPlainTexturedProgram()
{
    static const HostProgramDesc kPlain = [] {
        HostProgramDesc d = Make(kVertexTextured, kPixelTexturedPlain, kTexturedAttributes, 3, true);
        // The plain pixel text declares no uniform block, so the one Make filled in is taken out
        // again. The vertex side is that of pair 4, so the same vertices fit both.
        d.pixelBlocks = nullptr;
        d.pixelBlockCount = 0;
        return d;
    }();
    return kPlain;
}

// Pairs count from 1. A number outside 1 to 4 gets the coloured program, which needs no texture: 4
// gives index 3, while 0 and 5 give index 2.
const HostProgramDesc& Shader_GetBuiltinProgram(int32_t pair)
{
    // Built once, on the first call; the returned reference stays valid afterwards.
    static const HostProgramDesc kPairs[4] = {
        Make(kVertexNormal, kPixelTextured, kNormalAttributes, 4, true),
        Make(kVertexLit, kPixelTextured, kNormalAttributes, 4, true),
        Make(kVertexColoured, kPixelColoured, kColouredAttributes, 2, false),
        Make(kVertexTextured, kPixelTextured, kTexturedAttributes, 3, true),
    };
    return kPairs[pair >= 1 && pair <= 4 ? pair - 1 : 2];
}
