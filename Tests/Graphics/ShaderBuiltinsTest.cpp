// A game's own shader from its data file, used through the built-ins as a
// game would: selected around draws, uniforms written before and after a
// surface becomes the target, a second texture bound to its sampler, and the
// pixels read back from the surface; surfaces of every format read back; and
// the same built-ins without a device, as in a headless run.
#include "DataFile/Writer.h"
#include "Files/Function/Families.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/IO/DataReader.h"
#include "Files/Runner/Header.h"
#include "Files/Shader/Shader.h"
#include "Runner/ConsoleCapture.h"
#include "Support/BuiltinCall.h"
#include "Support/GraphicsFixture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
using DataFile::ShaderDef;
using DataFile::ShaderStageDef;

const char kVertex[] = R"(#version 330 core
layout(std140) uniform VertexBlock { mat4 ov_Matrices[5]; };
in vec3 in_Position;
in vec4 in_Colour;
out vec4 v_Colour;
void main() { v_Colour = in_Colour; gl_Position = ov_Matrices[4] * vec4(in_Position, 1.0); }
)";
// The colour drawn is the extra texture's centre times the tint.
const char kPixel[] = R"(#version 330 core
layout(std140) uniform PixelBlock { vec4 u_Tint; ivec4 u_Flags; };
uniform sampler2D s_Extra;
in vec4 v_Colour;
out vec4 o_Colour;
void main() { o_Colour = texture(s_Extra, vec2(0.5)) * u_Tint; }
)";

ShaderDef Sampling()
{
    ShaderDef s;
    s.name = "shSample";
    s.glslVertex = kVertex;
    s.glslPixel = kPixel;
    s.attributes = {"in_Position", "in_Colour"};
    ShaderStageDef vs;
    vs.buffers = {{"VertexBlock", 0, 320}};
    vs.uniforms = {{"ov_Matrices", 0, 0, 320, 5, 4, 4, 5}};
    vs.inputs = {{"POSITION", 0}, {"COLOR", 0}};
    ShaderStageDef ps;
    ps.buffers = {{"PixelBlock", 0, 32}};
    ps.uniforms = {{"u_Tint", 0, 0, 16, 3, 4, 1, 0}, {"u_Flags", 0, 16, 16, 2, 4, 1, 0}};
    ps.samplers = {{"s_Extra", 1}};
    s.vertex = vs;
    s.pixel = ps;
    return s;
}

// A second shader for two targets at once: the tint to the first, green to
// the second.
const char kTwoTargets[] = R"(#version 330 core
layout(std140) uniform PixelBlock { vec4 u_Tint; };
in vec4 v_Colour;
layout(location = 0) out vec4 o_First;
layout(location = 1) out vec4 o_Second;
void main() { o_First = u_Tint; o_Second = vec4(0.0, 1.0, 0.0, 1.0); }
)";

ShaderDef TwoTargets()
{
    ShaderDef s = Sampling();
    s.name = "shTwo";
    s.glslPixel = kTwoTargets;
    s.pixel->buffers = {{"PixelBlock", 0, 16}};
    s.pixel->uniforms = {{"u_Tint", 0, 0, 16, 3, 4, 1, 0}};
    s.pixel->samplers.clear();
    return s;
}

// A shader for models: a normal between position and colour, which the 2-D
// vertex formats lack.
const char kWithNormal[] = R"(#version 330 core
layout(std140) uniform VertexBlock { mat4 ov_Matrices[5]; };
in vec3 in_Position;
in vec3 in_Normal;
in vec4 in_Colour;
out vec4 v_Colour;
void main()
{
    v_Colour = in_Colour + vec4(in_Normal * 0.0, 0.0);
    gl_Position = ov_Matrices[4] * vec4(in_Position, 1.0);
}
)";
const char kPlainColour[] = R"(#version 330 core
in vec4 v_Colour;
out vec4 o_Colour;
void main() { o_Colour = v_Colour; }
)";

ShaderDef WithNormal()
{
    ShaderDef s = Sampling();
    s.name = "shNormal";
    s.glslVertex = kWithNormal;
    s.glslPixel = kPlainColour;
    s.attributes = {"in_Position", "in_Normal", "in_Colour"};
    s.vertex->inputs = {{"POSITION", 0}, {"NORMAL", 0}, {"COLOR", 0}};
    s.pixel->buffers.clear();
    s.pixel->uniforms.clear();
    s.pixel->samplers.clear();
    return s;
}

RValue N(double d)
{
    return RValue(d);
}

RValue S(const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    return v;
}

// The SHDR chunk of a small data file with the sampling shader, loaded.
std::vector<uint8_t> LoadShaders()
{
    DataFile::Writer w;
    const int32_t id = w.AddShaders({Sampling(), TwoTargets(), WithNormal()}).Id();
    std::vector<uint8_t> file = w.Build();
    DataReader r(file.data(), file.size(), file.data() + w.PayloadStart(id), w.Get(id).Size());
    EXPECT_TRUE(Shader_LoadRecords(r));
    return file;
}

// The bytes of a uniform in its buffer's CPU copy.
const uint8_t* UniformBytes(const char* name)
{
    const ShaderRecord* r = Shader_Get(Shader_FindByName("shSample"));
    ShaderProgram* p = Shader_GetProgram(r->program);
    const ShaderUniform& u = p->uniforms[size_t(Shader_GetUniform(r, name))];
    return p->buffers[size_t(u.bufferIndex)].data.data() + u.offset;
}

class ShaderBuiltinsGL : public OffscreenGLTest
{
  protected:
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        if (!device) return;
        BindTarget();
        float identity[16];
        Matrix_Identity(identity);
        Matrix_Set(MATRIX_WORLD, identity);
        Vertex_CreateBuiltinShaders();
        Graphics_CreateWhiteTexture();
        g_RenderStateManager.SetRenderState(12, 0);
        Win32_SetCurrentDepth(0);
        Draw_SetAlpha(1);
        Draw_SetColour(0xFFFFFF);
        Header_Reset();
        Function_Free();
        Graphics_RegisterFunctions();
        Shader_RegisterBuiltins();
        file = LoadShaders();
    }
    void TearDown() override
    {
        if (device)
        {
            Shader_SetPending(nullptr);
            Shader_Commit();
            while (Surface_GetStackDepth() > 0)
                Surface_PopTarget();
            Surface_FreeAll();
            Vertex_FlushBatch();
            Graphics_ResetTextureStages();
            Shader_FreeAll();
            Vertex_ReleaseDeviceObjects();
            Function_Free();
            Header_Reset();
        }
        OffscreenGLTest::TearDown();
    }
    std::vector<uint8_t> file;
};

TEST_F(ShaderBuiltinsGL, AFileShaderDrawsIntoASurfaceWithItsUniformsAndSampler)
{
    if (!device) GTEST_SKIP() << "no OpenGL";
    const std::vector<uint32_t> yellow(4 * 4, 0xFF00FFFF);
    const int32_t extra =
        Texture_CreateFromData(4, 4, reinterpret_cast<const uint8_t*>(yellow.data()), 4 * 4 * 4, 6);
    const RValue sh = N(Shader_FindByName("shSample"));
    ASSERT_EQ(CallBuiltin("shader_is_compiled", {sh}).val, 1.0);
    const RValue outer = CallBuiltin("surface_create", {N(16), N(16)});
    const RValue surface = CallBuiltin("surface_create", {N(16), N(16)});
    ASSERT_EQ(CallBuiltin("surface_set_target", {outer}).val, 1.0);
    CallBuiltin("draw_clear_alpha", {N(0), N(1)});

    // Selected and given its uniform before the surface becomes the target.
    CallBuiltin("shader_set", {sh});
    EXPECT_EQ(CallBuiltin("shader_current", {}).val, sh.val);
    const RValue tint = CallBuiltin("shader_get_uniform", {sh, S("u_Tint")});
    const RValue stage = CallBuiltin("shader_get_sampler_index", {sh, S("s_Extra")});
    ASSERT_EQ(stage.val, 1.0);
    CallBuiltin("shader_set_uniform_f", {tint, N(1), N(0), N(1), N(1)}); // yellow x magenta = red
    CallBuiltin("texture_set_stage", {stage, N(extra)});

    ASSERT_EQ(CallBuiltin("surface_set_target", {surface}).val, 1.0);
    CallBuiltin("draw_clear_alpha", {N(0xFF0000), N(1)}); // blue
    CallBuiltin("draw_rectangle", {N(0), N(0), N(7), N(7), N(0)});
    // A uniform written while the surface is the target reaches the next draw.
    CallBuiltin("shader_set_uniform_f", {tint, N(0), N(1), N(0), N(1)}); // green
    CallBuiltin("draw_rectangle", {N(8), N(8), N(15), N(15), N(0)});
    ASSERT_EQ(CallBuiltin("surface_reset_target", {}).val, 1.0);
    // The shader stays selected across the target change and draws on the
    // surface beneath with its view.
    CallBuiltin("draw_rectangle", {N(0), N(8), N(7), N(15), N(0)});
    CallBuiltin("shader_reset", {N(0)});
    EXPECT_EQ(CallBuiltin("shader_current", {}).val, -1.0);
    CallBuiltin("draw_rectangle", {N(8), N(0), N(15), N(7), N(0)}); // the built-in programs again: white
    ASSERT_EQ(CallBuiltin("surface_reset_target", {}).val, 1.0);

    const struct
    {
        int32_t x, y;
        uint32_t colour;
    } onSurface[] = {{2, 2, 0xFF0000FF}, {12, 12, 0xFF00FF00}, {12, 2, 0xFFFF0000}, {2, 12, 0xFFFF0000}};
    for (const auto& c : onSurface)
    {
        const uint32_t got = uint32_t(CallBuiltin("surface_getpixel_ext", {surface, N(c.x), N(c.y)}).val);
        EXPECT_TRUE(ColourNear(got, c.colour)) << c.x << "," << c.y << ": " << std::hex << got;
    }
    const struct
    {
        int32_t x, y;
        uint32_t colour;
    } beneath[] = {{2, 12, 0xFF00FF00}, {12, 2, 0xFFFFFFFF}, {2, 2, 0xFF000000}};
    for (const auto& c : beneath)
    {
        const uint32_t got = uint32_t(CallBuiltin("surface_getpixel_ext", {outer, N(c.x), N(c.y)}).val);
        EXPECT_TRUE(ColourNear(got, c.colour)) << c.x << "," << c.y << ": " << std::hex << got;
    }
    Texture_Free(extra);
}

// A surface's texture binds to the sampler stage as a texture does; a
// program made again after a device loss keeps the uniforms written before.
TEST_F(ShaderBuiltinsGL, AStageTakesASurfacesTextureAndAProgramMadeAgainKeepsItsUniforms)
{
    if (!device) GTEST_SKIP() << "no OpenGL";
    const RValue extra = CallBuiltin("surface_create", {N(4), N(8)});
    ASSERT_EQ(CallBuiltin("surface_set_target", {extra}).val, 1.0);
    CallBuiltin("draw_clear_alpha", {N(0x00FFFF), N(1)}); // yellow
    ASSERT_EQ(CallBuiltin("surface_reset_target", {}).val, 1.0);
    const RValue texture = CallBuiltin("surface_get_texture", {extra});
    EXPECT_EQ(CallBuiltin("texture_get_texel_width", {texture}).val, 0.25);
    EXPECT_EQ(CallBuiltin("texture_get_texel_height", {texture}).val, 0.125);

    const RValue sh = N(Shader_FindByName("shSample"));
    const RValue target = CallBuiltin("surface_create", {N(16), N(16)});
    CallBuiltin("shader_set", {sh});
    const RValue tint = CallBuiltin("shader_get_uniform", {sh, S("u_Tint")});
    CallBuiltin("shader_set_uniform_f", {tint, N(1), N(0), N(1), N(1)}); // yellow x magenta = red
    CallBuiltin("texture_set_stage", {CallBuiltin("shader_get_sampler_index", {sh, S("s_Extra")}), texture});
    Shader_ReleaseDeviceObjects();
    Shader_RecreateDeviceObjects();
    ASSERT_EQ(CallBuiltin("surface_set_target", {target}).val, 1.0);
    CallBuiltin("draw_clear_alpha", {N(0), N(1)});
    CallBuiltin("draw_rectangle", {N(0), N(0), N(15), N(15), N(0)});
    ASSERT_EQ(CallBuiltin("surface_reset_target", {}).val, 1.0);
    CallBuiltin("shader_reset", {N(0)});
    const uint32_t got = uint32_t(CallBuiltin("surface_getpixel_ext", {target, N(8), N(8)}).val);
    EXPECT_TRUE(ColourNear(got, 0xFF0000FF)) << std::hex << got;
}

// Two surfaces bound to slots 0 and 1 take a shader's two outputs; a clear
// clears both, and the pop unbinds both.
TEST_F(ShaderBuiltinsGL, TwoTargetSlotsTakeAShadersTwoOutputs)
{
    if (!device) GTEST_SKIP() << "no OpenGL";
    const RValue sh = N(Shader_FindByName("shTwo"));
    ASSERT_EQ(CallBuiltin("shader_is_compiled", {sh}).val, 1.0);
    const RValue first = CallBuiltin("surface_create", {N(16), N(16)});
    const RValue second = CallBuiltin("surface_create", {N(16), N(16)});
    ASSERT_EQ(CallBuiltin("surface_set_target_ext", {N(0), first}).val, 1.0);
    ASSERT_EQ(CallBuiltin("surface_set_target_ext", {N(1), second}).val, 1.0);
    EXPECT_EQ(CallBuiltin("surface_get_target_ext", {N(1)}).v32, second.v32);
    CallBuiltin("draw_clear_alpha", {N(0xFF0000), N(1)}); // blue, into both
    CallBuiltin("shader_set", {sh});
    CallBuiltin("shader_set_uniform_f",
                {CallBuiltin("shader_get_uniform", {sh, S("u_Tint")}), N(1), N(0), N(0), N(1)});
    CallBuiltin("draw_rectangle", {N(0), N(0), N(7), N(7), N(0)});
    CallBuiltin("shader_reset", {N(0)});
    ASSERT_EQ(CallBuiltin("surface_reset_target", {}).val, 1.0);
    EXPECT_EQ(CallBuiltin("surface_get_target_ext", {N(1)}).v32, -1);
    EXPECT_EQ(Surface_GetStackDepth(), 0);
    const struct
    {
        const RValue* surface;
        int32_t x, y;
        uint32_t colour;
    } cases[] = {{&first, 2, 2, 0xFF0000FF},
                 {&second, 2, 2, 0xFF00FF00},
                 {&first, 12, 12, 0xFFFF0000},
                 {&second, 12, 12, 0xFFFF0000}};
    for (const auto& c : cases)
    {
        const uint32_t got = uint32_t(CallBuiltin("surface_getpixel_ext", {*c.surface, N(c.x), N(c.y)}).val);
        EXPECT_TRUE(ColourNear(got, c.colour)) << c.x << "," << c.y << ": " << std::hex << got;
    }
    // Both are off the stack: both may be freed.
    CallBuiltin("surface_free", {first});
    CallBuiltin("surface_free", {second});
    EXPECT_EQ(CallBuiltin("surface_exists", {second}).val, 0.0);
}

// Every surface format clears and reads back through surface_getpixel_ext:
// the 8-bit ones as numbers, the float ones as arrays of four, which
// surface_getpixel cuts to three.
TEST_F(ShaderBuiltinsGL, EachSurfaceFormatReadsBackItsClearColour)
{
    if (!device) GTEST_SKIP() << "no OpenGL";
    const double r = 1, g = 128 / 255.0, b = 64 / 255.0, a = 127 / 255.0;
    struct Case
    {
        int32_t format;
        std::vector<double> expected; // one number, or the array
    };
    const Case cases[] = {
        {6, {double(0x7F4080FFu)}}, {12, {255}},         {13, {double(0x80FF)}},
        {9, {r, 0, 0, 0}},          {10, {r, 0, 0, 0}}, {14, {r, g, b, a}}, {15, {r, g, b, a}},
    };
    for (const Case& c : cases)
    {
        const RValue s = CallBuiltin("surface_create", {N(4), N(4), N(c.format)});
        EXPECT_EQ(CallBuiltin("surface_get_format", {s}).val, c.format);
        ASSERT_EQ(CallBuiltin("surface_set_target", {s}).val, 1.0);
        CallBuiltin("draw_clear_alpha", {N(0x4080FF), N(0.5)});
        ASSERT_EQ(CallBuiltin("surface_reset_target", {}).val, 1.0);
        for (const char* name : {"surface_getpixel_ext", "surface_getpixel"})
        {
            RValue got = CallBuiltin(name, {s, N(1), N(1)});
            std::vector<double> values;
            if (got.Kind() == VALUE_ARRAY)
                for (int32_t i = 0; i < RValueArray_Length(got.pArray); ++i)
                    values.push_back(RValueArray_Item(got.pArray, i)->val);
            else
                values.push_back(got.val);
            std::vector<double> expected = c.expected;
            const bool plain = std::strcmp(name, "surface_getpixel") == 0;
            if (plain && expected.size() == 4) expected.resize(3);
            if (plain && c.format == 6) expected[0] = double(0x4080FF);
            ASSERT_EQ(values.size(), expected.size()) << name << " format " << c.format;
            for (size_t i = 0; i < values.size(); ++i)
                EXPECT_NEAR(values[i], expected[i], expected.size() > 1 ? 0.003 : 0.0)
                    << name << " format " << c.format << " item " << i;
            RValue_Free(&got);
        }
        CallBuiltin("surface_free", {s});
    }
}

// A shader input the vertex format lacks is left out without moving the
// inputs after it: the colour still reaches the shader's colour input.
TEST_F(ShaderBuiltinsGL, AnInputTheFormatLacksMovesNoOtherInput)
{
    if (!device) GTEST_SKIP() << "no OpenGL";
    const RValue sh = N(Shader_FindByName("shNormal"));
    ASSERT_EQ(CallBuiltin("shader_is_compiled", {sh}).val, 1.0);
    const RValue source = CallBuiltin("surface_create", {N(8), N(8)});
    const RValue s = CallBuiltin("surface_create", {N(16), N(16)});
    ASSERT_EQ(CallBuiltin("surface_set_target", {s}).val, 1.0);
    CallBuiltin("draw_clear_alpha", {N(0xFF0000), N(1)});
    CallBuiltin("shader_set", {sh});
    CallBuiltin("draw_set_colour", {N(0x0000FF)});
    CallBuiltin("draw_rectangle", {N(0), N(0), N(7), N(7), N(0)}); // coloured vertices
    // Textured vertices: the shader draws their colour.
    CallBuiltin("draw_surface_ext", {source, N(8), N(8), N(1), N(1), N(0), N(0x00FF00), N(1)});
    CallBuiltin("shader_reset", {N(0)});
    ASSERT_EQ(CallBuiltin("surface_reset_target", {}).val, 1.0);
    const uint32_t red = uint32_t(CallBuiltin("surface_getpixel_ext", {s, N(3), N(3)}).val);
    EXPECT_TRUE(ColourNear(red, 0xFF0000FF)) << std::hex << red;
    const uint32_t green = uint32_t(CallBuiltin("surface_getpixel_ext", {s, N(12), N(12)}).val);
    EXPECT_TRUE(ColourNear(green, 0xFF00FF00)) << std::hex << green;

    // A vertex buffer of a format of the game's own, position and colour.
    VertexFormat_RegisterFunctions();
    VertexBuffer_RegisterFunctions();
    CallBuiltin("vertex_format_begin", {});
    CallBuiltin("vertex_format_add_position", {});
    CallBuiltin("vertex_format_add_colour", {});
    const RValue format = CallBuiltin("vertex_format_end", {});
    const RValue vb = CallBuiltin("vertex_create_buffer", {});
    CallBuiltin("vertex_begin", {vb, format});
    for (const auto& [x, y] : {std::pair{8, 0}, {16, 0}, {8, 8}, {16, 0}, {16, 8}, {8, 8}})
    {
        CallBuiltin("vertex_position", {vb, N(x), N(y)});
        CallBuiltin("vertex_colour", {vb, N(0xFFFF00), N(1)}); // cyan
    }
    CallBuiltin("vertex_end", {vb});
    ASSERT_EQ(CallBuiltin("surface_set_target", {s}).val, 1.0);
    CallBuiltin("shader_set", {sh});
    CallBuiltin("vertex_submit", {vb, N(4), N(-1)});
    CallBuiltin("shader_reset", {N(0)});
    ASSERT_EQ(CallBuiltin("surface_reset_target", {}).val, 1.0);
    const uint32_t cyan = uint32_t(CallBuiltin("surface_getpixel_ext", {s, N(12), N(3)}).val);
    EXPECT_TRUE(ColourNear(cyan, 0xFFFFFF00)) << std::hex << cyan;
    CallBuiltin("vertex_delete_buffer", {vb});
    CallBuiltin("vertex_format_delete", {format});
}

// GLSL that does not compile here fails its own stage: the fatal error at
// the first commit names the stage whose text was refused.
TEST_F(ShaderBuiltinsGL, TextThatDoesNotCompileNamesItsStage)
{
    if (!device) GTEST_SKIP() << "no OpenGL";
    const char broken[] = "#version 330 core\nvoid main() { undeclared = 1.0; }\n";
    ShaderDef badVertex = Sampling(), badPixel = Sampling();
    badVertex.name = "shBadVertex";
    badVertex.glslVertex = broken;
    badPixel.name = "shBadPixel";
    badPixel.glslPixel = broken;
    DataFile::Writer w;
    const int32_t id = w.AddShaders({badVertex, badPixel}).Id();
    const std::vector<uint8_t> bad = w.Build();
    DataReader r(bad.data(), bad.size(), bad.data() + w.PayloadStart(id), w.Get(id).Size());
    ASSERT_TRUE(Shader_LoadRecords(r));
    const struct
    {
        const char* name;
        const char* raised;
    } cases[] = {
        {"shBadVertex", "FATAL ERROR in Vertex Shader compilation\n\nShaderName: shBadVertex\n\n"
                        "Vertex shader not compatible with this device"},
        {"shBadPixel", "FATAL ERROR in Fragment Shader compilation\n\nShaderName: shBadPixel\n\n"
                       "Pixel shader not compatible with this device"},
    };
    for (const auto& c : cases)
    {
        const RValue sh = N(Shader_FindByName(c.name));
        EXPECT_EQ(CallBuiltin("shader_is_compiled", {sh}).val, 0.0) << c.name;
        std::string error;
        CallBuiltin("shader_set", {sh}, &error);
        EXPECT_NE(error.find(c.raised), std::string::npos) << error;
        CallBuiltin("shader_reset", {N(0)});
    }
}

// A shader that failed to build, selected after one that samples its base
// texture from stage 1: the game catches the fatal error and draws on with
// the built-in programs, whose textures must go to stage 0 again.
TEST_F(ShaderBuiltinsGL, DrawingGoesOnAtStageZeroAfterAFailedShaderIsCaught)
{
    if (!device) GTEST_SKIP() << "no OpenGL";
    ShaderDef base = Sampling();
    base.name = "shBase";
    base.glslVertex = R"(#version 330 core
layout(std140) uniform VertexBlock { mat4 ov_Matrices[5]; };
in vec3 in_Position;
in vec4 in_Colour;
in vec2 in_TextureCoord;
out vec4 v_Colour;
out vec2 v_Coord;
void main() { v_Colour = in_Colour; v_Coord = in_TextureCoord; gl_Position = ov_Matrices[4] * vec4(in_Position, 1.0); }
)";
    base.glslPixel = R"(#version 330 core
uniform sampler2D ov_BaseTexture;
in vec4 v_Colour;
in vec2 v_Coord;
out vec4 o_Colour;
void main() { o_Colour = texture(ov_BaseTexture, v_Coord) * v_Colour; }
)";
    base.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    base.vertex->inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
    base.pixel->buffers.clear();
    base.pixel->uniforms.clear();
    base.pixel->samplers = {{"ov_BaseTexture", 1}};
    ShaderDef broken = Sampling();
    broken.name = "shBroken";
    broken.glslVertex = "#version 330 core\nvoid main() { undeclared = 1.0; }\n";
    DataFile::Writer w;
    const int32_t id = w.AddShaders({base, broken}).Id();
    file = w.Build();
    DataReader r(file.data(), file.size(), file.data() + w.PayloadStart(id), w.Get(id).Size());
    ASSERT_TRUE(Shader_LoadRecords(r));

    const RValue magenta = CallBuiltin("surface_create", {N(8), N(8)});
    const RValue yellow = CallBuiltin("surface_create", {N(8), N(8)});
    for (const auto& [source, colour] : {std::pair{&magenta, 0xFF00FF}, {&yellow, 0x00FFFF}})
    {
        ASSERT_EQ(CallBuiltin("surface_set_target", {*source}).val, 1.0);
        CallBuiltin("draw_clear_alpha", {N(colour), N(1)});
        ASSERT_EQ(CallBuiltin("surface_reset_target", {}).val, 1.0);
    }
    const RValue target = CallBuiltin("surface_create", {N(16), N(16)});
    ASSERT_EQ(CallBuiltin("surface_set_target", {target}).val, 1.0);
    CallBuiltin("draw_clear_alpha", {N(0xFF0000), N(1)});
    CallBuiltin("shader_set", {N(Shader_FindByName("shBase"))});
    CallBuiltin("draw_surface", {magenta, N(0), N(0)});
    std::string error;
    CallBuiltin("shader_set", {N(Shader_FindByName("shBroken"))}, &error);
    EXPECT_NE(error.find("FATAL ERROR in Vertex Shader compilation"), std::string::npos) << error;
    CallBuiltin("draw_surface", {yellow, N(8), N(8)});
    CallBuiltin("shader_reset", {N(0)});
    ASSERT_EQ(CallBuiltin("surface_reset_target", {}).val, 1.0);
    const struct
    {
        int32_t x, y;
        uint32_t colour;
    } cases[] = {{3, 3, 0xFFFF00FF}, {12, 12, 0xFF00FFFF}};
    for (const auto& c : cases)
    {
        const uint32_t got = uint32_t(CallBuiltin("surface_getpixel_ext", {target, N(c.x), N(c.y)}).val);
        EXPECT_TRUE(ColourNear(got, c.colour)) << c.x << "," << c.y << ": " << std::hex << got;
    }
}

// A vertex constant buffer may sit in any of a stage's slots: one in a slot
// past the eighth keeps its own contents beside the pixel stage's buffers.
TEST_F(ShaderBuiltinsGL, AVertexBufferInAHighSlotKeepsItsOwnContents)
{
    if (!device) GTEST_SKIP() << "no OpenGL";
    ShaderDef def = Sampling();
    def.name = "shSlots";
    def.glslVertex = R"(#version 330 core
layout(std140) uniform VertexBlock { mat4 ov_Matrices[5]; };
layout(std140) uniform VertexTint { vec4 u_VTint; };
in vec3 in_Position;
in vec4 in_Colour;
out vec4 v_Tint;
void main() { v_Tint = u_VTint; gl_Position = ov_Matrices[4] * vec4(in_Position, 1.0); }
)";
    def.glslPixel = R"(#version 330 core
layout(std140) uniform PixelBlock { vec4 u_PTint; };
in vec4 v_Tint;
out vec4 o_Colour;
void main() { o_Colour = vec4(v_Tint.rg, u_PTint.b, 1.0); }
)";
    def.vertex->buffers = {{"VertexBlock", 0, 320}, {"VertexTint", 8, 16}};
    def.vertex->uniforms.push_back({"u_VTint", 1, 0, 16, 3, 4, 1, 0});
    def.pixel->buffers = {{"PixelBlock", 0, 16}};
    def.pixel->uniforms = {{"u_PTint", 0, 0, 16, 3, 4, 1, 0}};
    def.pixel->samplers.clear();
    DataFile::Writer w;
    const int32_t id = w.AddShaders({def}).Id();
    file = w.Build();
    DataReader r(file.data(), file.size(), file.data() + w.PayloadStart(id), w.Get(id).Size());
    ASSERT_TRUE(Shader_LoadRecords(r));
    const RValue sh = N(0);
    ASSERT_EQ(CallBuiltin("shader_is_compiled", {sh}).val, 1.0);
    const RValue target = CallBuiltin("surface_create", {N(8), N(8)});
    ASSERT_EQ(CallBuiltin("surface_set_target", {target}).val, 1.0);
    CallBuiltin("draw_clear_alpha", {N(0), N(1)});
    CallBuiltin("shader_set", {sh});
    CallBuiltin("shader_set_uniform_f", {CallBuiltin("shader_get_uniform", {sh, S("u_VTint")}), N(1), N(0), N(0), N(1)});
    CallBuiltin("shader_set_uniform_f", {CallBuiltin("shader_get_uniform", {sh, S("u_PTint")}), N(0), N(1), N(1), N(1)});
    CallBuiltin("draw_rectangle", {N(0), N(0), N(7), N(7), N(0)});
    CallBuiltin("shader_reset", {N(0)});
    ASSERT_EQ(CallBuiltin("surface_reset_target", {}).val, 1.0);
    // Red from the vertex stage's buffer, blue from the pixel stage's.
    const uint32_t got = uint32_t(CallBuiltin("surface_getpixel_ext", {target, N(3), N(3)}).val);
    EXPECT_TRUE(ColourNear(got, 0xFFFF00FF)) << std::hex << got;
}

// The world matrix reaches a game shader's ov_Matrices whether it is set
// before the shader is selected or while it is current, and a float array
// written with shader_set_uniform_f_array lands one element per register, as
// the program reads it; shader_set(-1) goes back to the built-in programs.
TEST_F(ShaderBuiltinsGL, TheWorldMatrixAndAFloatArrayReachTheProgram)
{
    if (!device) GTEST_SKIP() << "no OpenGL";
    ShaderDef def = Sampling();
    def.name = "shWeights";
    def.glslPixel = R"(#version 330 core
layout(std140) uniform PixelBlock { float u_Weights[4]; };
in vec4 v_Colour;
out vec4 o_Colour;
void main() { o_Colour = vec4(u_Weights[0], u_Weights[1], u_Weights[2], u_Weights[3]); }
)";
    def.pixel->buffers = {{"PixelBlock", 0, 64}};
    def.pixel->uniforms = {{"u_Weights", 0, 0, 52, 3, 1, 1, 4}};
    def.pixel->samplers.clear();
    DataFile::Writer w;
    const int32_t id = w.AddShaders({def}).Id();
    file = w.Build();
    DataReader r(file.data(), file.size(), file.data() + w.PayloadStart(id), w.Get(id).Size());
    ASSERT_TRUE(Shader_LoadRecords(r));
    Graphics3D_RegisterFunctions();
    const RValue sh = N(0);
    ASSERT_EQ(CallBuiltin("shader_is_compiled", {sh}).val, 1.0);
    auto move = [](double x, double y) {
        return CallBuiltin("matrix_build", {N(x), N(y), N(0), N(0), N(0), N(0), N(1), N(1), N(1)});
    };
    const RValue target = CallBuiltin("surface_create", {N(16), N(16)});
    ASSERT_EQ(CallBuiltin("surface_set_target", {target}).val, 1.0);
    CallBuiltin("draw_clear_alpha", {N(0), N(1)});
    CallBuiltin("matrix_set", {N(2), move(8, 0)});
    CallBuiltin("shader_set", {sh});
    const RValue uniform = CallBuiltin("shader_get_uniform", {sh, S("u_Weights")});
    // Made just before its call: nothing else holds it against a collection.
    RValue weights;
    const double magenta[4] = {1, 0, 1, 1};
    Array_FromReals(weights, 4, magenta);
    CallBuiltin("shader_set_uniform_f_array", {uniform, weights});
    RValue_Free(&weights);
    CallBuiltin("draw_rectangle", {N(0), N(0), N(7), N(7), N(0)});
    CallBuiltin("matrix_set", {N(2), move(0, 8)});
    CallBuiltin("draw_rectangle", {N(0), N(0), N(7), N(7), N(0)});
    CallBuiltin("matrix_set", {N(2), CallBuiltin("matrix_build_identity", {})});
    // Selecting no shader draws with the built-in programs again: white.
    CallBuiltin("shader_set", {N(-1)});
    EXPECT_EQ(CallBuiltin("shader_current", {}).val, -1.0);
    CallBuiltin("draw_rectangle", {N(8), N(8), N(15), N(15), N(0)});
    ASSERT_EQ(CallBuiltin("surface_reset_target", {}).val, 1.0);
    const struct
    {
        int32_t x, y;
        uint32_t colour;
    } pixels[] = {{11, 3, 0xFFFF00FF}, {3, 11, 0xFFFF00FF}, {3, 3, 0xFF000000}, {11, 11, 0xFFFFFFFF}};
    for (const auto& c : pixels)
    {
        const uint32_t got = uint32_t(CallBuiltin("surface_getpixel_ext", {target, N(c.x), N(c.y)}).val);
        EXPECT_TRUE(ColourNear(got, c.colour)) << c.x << "," << c.y << ": " << std::hex << got;
    }
}

class ShaderBuiltins : public RecordingDeviceTest
{
  protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        Header_Reset();
        Function_Free();
        Shader_RegisterBuiltins();
        file = LoadShaders();
    }
    void TearDown() override
    {
        Shader_SetPending(nullptr);
        Shader_Commit();
        Shader_FreeAll();
        Function_Free();
        RecordingDeviceTest::TearDown();
    }
    static std::string Raised(const char* name, std::vector<RValue> args)
    {
        std::string error;
        CallBuiltin(name, std::move(args), &error);
        return error;
    }
    std::vector<uint8_t> file;
};

// The integer setters truncate every number as the script's own integer
// conversion does: out of range and NaN give the processor's indefinite
// value, never an undefined conversion.
TEST_F(ShaderBuiltins, IntegerUniformsTruncateEveryNumber)
{
    CallBuiltin("shader_set", {N(0)});
    const RValue flags = CallBuiltin("shader_get_uniform", {N(0), S("u_Flags")});
    ASSERT_GE(flags.val, 0.0);
    const int32_t expected[4] = {2, -2, INT32_MIN, INT32_MIN};
    int32_t got[4];
    CallBuiltin("shader_set_uniform_i", {flags, N(2.9), N(-2.9), N(1e20), N(NAN)});
    std::memcpy(got, UniformBytes("u_Flags"), sizeof got);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(got[i], expected[i]) << "shader_set_uniform_i " << i;

    RValue array;
    const double values[4] = {2.9, -2.9, -1e20, NAN};
    Array_FromReals(array, 4, values);
    std::memset(const_cast<uint8_t*>(UniformBytes("u_Flags")), 0, 16);
    CallBuiltin("shader_set_uniform_i_array", {flags, array});
    std::memcpy(got, UniformBytes("u_Flags"), sizeof got);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(got[i], expected[i]) << "shader_set_uniform_i_array " << i;
    RValue_Free(&array);
}

// A uniform written while the shader is current stays in its program across
// shader_reset and a later shader_set; one written with no shader current
// reaches no program.
TEST_F(ShaderBuiltins, UniformsStayWithTheirProgramAcrossSelections)
{
    const RValue tint = CallBuiltin("shader_get_uniform", {N(0), S("u_Tint")});
    CallBuiltin("shader_set_uniform_f", {tint, N(9)}); // nothing current yet
    float got = -1;
    std::memcpy(&got, UniformBytes("u_Tint"), 4);
    EXPECT_EQ(got, 0.0f);
    CallBuiltin("shader_set", {N(0)});
    CallBuiltin("shader_set_uniform_f", {tint, N(0.25)});
    CallBuiltin("shader_reset", {N(0)});
    CallBuiltin("shader_set_uniform_f", {tint, N(7)});
    CallBuiltin("shader_set", {N(0)});
    std::memcpy(&got, UniformBytes("u_Tint"), 4);
    EXPECT_EQ(got, 0.25f);
    // The same index on another current shader writes that shader's uniform.
    CallBuiltin("shader_set", {N(Shader_FindByName("shTwo"))});
    CallBuiltin("shader_set_uniform_f", {tint, N(0.5)});
    std::memcpy(&got, UniformBytes("u_Tint"), 4);
    EXPECT_EQ(got, 0.25f);
}

// A buffer's floats reach the uniform; bad ids, offsets, counts and array
// arguments raise their messages.
TEST_F(ShaderBuiltins, BufferAndArrayArgumentsAreChecked)
{
    CallBuiltin("shader_set", {N(0)});
    const RValue tint = CallBuiltin("shader_get_uniform", {N(0), S("u_Tint")});
    const int32_t buffer = Buffer_Create(16, 0, 1);
    const float floats[4] = {0.5f, 0.25f, 2, -1};
    Buffer_WriteBytes(buffer, reinterpret_cast<const uint8_t*>(floats), 16);
    EXPECT_EQ(Raised("shader_set_uniform_f_buffer", {tint, N(buffer), N(0), N(4)}), "");
    float got[4];
    std::memcpy(got, UniformBytes("u_Tint"), sizeof got);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(got[i], floats[i]) << i;

    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* raised;
    };
    const Case cases[] = {
        {"shader_set", {N(99)}, "Illegal shader handle"},
        {"shader_get_name", {N(99)}, "Illegal shader index 99"},
        {"shader_get_uniform", {N(99), S("u_Tint")}, "Illegal shader handle"},
        {"shader_is_compiled", {N(99)}, "Illegal shader handle"},
        {"shader_set_uniform_f_buffer", {tint, N(buffer + 7), N(0), N(1)}, "Illegal Buffer Index "},
        {"shader_set_uniform_f_buffer", {tint, N(buffer), N(-4), N(1)}, "Illegal Buffer Offset -4"},
        {"shader_set_uniform_f_buffer",
         {tint, N(buffer), N(4), N(4)},
         "Illegal Buffer Count 4. Trying to read outside of the buffer."},
        {"shader_set_uniform_f_buffer",
         {tint, N(buffer), N(0), N(0)},
         "Illegal Buffer Count 0. Trying to read outside of the buffer."},
        {"shader_set_uniform_f_array", {tint, N(1)}, "Illegal argument type"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Raised(c.name, c.args).substr(0, std::strlen(c.raised)), c.raised) << c.name;
    // Each array is made just before its own call: a test's array is held by
    // nothing the collector sees, so an allocation in between may free it.
    const struct
    {
        const char* name;
        int32_t length;
    } arrays[] = {{"shader_set_uniform_f_array", 0},
                  {"shader_set_uniform_i_array", 0},
                  {"shader_set_uniform_matrix_array", 15}};
    const double zeros[15] = {};
    for (const auto& c : arrays)
    {
        RValue array;
        Array_FromReals(array, c.length, zeros);
        EXPECT_EQ(Raised(c.name, {tint, array}), "Illegal array count") << c.name;
        RValue_Free(&array);
    }
    Buffer_Free(buffer);
}

// Uniform data too short for one element of a short-vector array, or too
// long for the array, leaves the uniform as it was and says so where the
// game's log ("-output") shows it.
TEST_F(ShaderBuiltins, DataThatDoesNotFitAVectorArrayIsReportedOnTheReleaseConsole)
{
    ShaderDef def = Sampling();
    def.pixel->buffers = {{"PixelBlock", 0, 88}};
    def.pixel->uniforms.push_back({"u_Pairs", 0, 32, 56, 3, 2, 1, 4}); // vec2[4]
    DataFile::Writer w;
    const int32_t id = w.AddShaders({def}).Id();
    file = w.Build();
    DataReader r(file.data(), file.size(), file.data() + w.PayloadStart(id), w.Get(id).Size());
    ASSERT_TRUE(Shader_LoadRecords(r));
    CallBuiltin("shader_set", {N(0)});
    const RValue pairs = CallBuiltin("shader_get_uniform", {N(0), S("u_Pairs")});
    ASSERT_GE(pairs.val, 0.0);
    double sixteen[16];
    for (int32_t i = 0; i < 16; ++i)
        sixteen[i] = i + 1;
    RValue matrix;
    Array_FromReals(matrix, 16, sixteen);
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* said;
    };
    const Case cases[] = {
        {"shader_set_uniform_f",
         {pairs, N(5)},
         "Trying to set too little data for shader uniform u_Pairs...\n"},
        {"shader_set_uniform_i",
         {pairs, N(5)},
         "Trying to set too little data for shader uniform u_Pairs...\n"},
        {"shader_set_uniform_matrix_array",
         {pairs, matrix},
         "Trying to set too much data for shader uniform u_Pairs...\n"},
    };
    for (const Case& c : cases)
    {
        ConsoleCapture console;
        EXPECT_EQ(Raised(c.name, c.args), "") << c.name;
        EXPECT_EQ(console.release.Text(), c.said) << c.name;
        const ShaderRecord* record = Shader_Get(0);
        const ShaderProgram* p = Shader_GetProgram(record->program);
        const ShaderUniform& u = p->uniforms[size_t(pairs.val)];
        const std::vector<uint8_t>& data = p->buffers[size_t(u.bufferIndex)].data;
        EXPECT_EQ(std::vector<uint8_t>(data.begin() + u.offset, data.begin() + u.offset + u.size),
                  std::vector<uint8_t>(u.size, 0))
            << c.name;
    }
    RValue_Free(&matrix);
}

// Without a graphics device (a headless run) a file shader is still
// selected, committed and given uniforms: only its device objects wait for a
// device. The records the file itself marks as failed still fail.
TEST(ShaderWithoutDevice, AFileShaderIsSelectedWithoutAFatalError)
{
    ASSERT_EQ(g_pGraphicsDevice, nullptr);
    Header_Reset();
    Function_Free();
    Shader_RegisterBuiltins();
    const std::vector<uint8_t> file = LoadShaders();
    const RValue sh = N(Shader_FindByName("shSample"));
    EXPECT_EQ(CallBuiltin("shader_is_compiled", {sh}).val, 1.0);
    CallBuiltin("shader_set", {sh}); // fails the test when it raises
    const RValue tint = CallBuiltin("shader_get_uniform", {sh, S("u_Tint")});
    EXPECT_GE(tint.val, 0.0);
    CallBuiltin("shader_set_uniform_f", {tint, N(0.5)});
    float got = 0;
    std::memcpy(&got, UniformBytes("u_Tint"), 4);
    EXPECT_EQ(got, 0.5f);
    EXPECT_EQ(Shader_GetCurrentProgram(), nullptr); // nothing draws with it
    CallBuiltin("shader_reset", {N(0)});
    Shader_FreeAll();
    Function_Free();
}
} // namespace
