// Game shaders from SHDR records: lookup, uniform placement, the records that
// cannot be built here, and (with OpenGL) a GLSL record drawing through the batch.
#include "DataFile/Writer.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/Graphics_Lights.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/IO/DataReader.h"
#include "Files/Shader/Shader.h"
#include "Support/GraphicsFixture.h"

#include <cstring>

namespace
{
using DataFile::ShaderDef;
using DataFile::ShaderStageDef;

// The block is five 64-byte matrices, 320 bytes in total, and the position goes through the last
// of them, index 4. Block name, size and array length have to agree with the vertex reflection
// that Tinted writes by hand.
const char kVertex[] = R"(#version 330 core
layout(std140) uniform VertexBlock { mat4 ov_Matrices[5]; };
in vec3 in_Position;
in vec4 in_Colour;
out vec4 v_Colour;
void main() { v_Colour = in_Colour; gl_Position = ov_Matrices[4] * vec4(in_Position, 1.0); }
)";
// The u_Pairs and u_Matrix terms are multiplied by 0.0, so both uniforms are referenced while the
// output stays v_Colour * u_Tint. The drawing test relies on that product when it predicts its
// pixels.
const char kPixel[] = R"(#version 330 core
layout(std140) uniform PixelBlock { vec4 u_Tint; vec2 u_Pairs[4]; mat4 u_Matrix; };
in vec4 v_Colour;
out vec4 o_Colour;
void main() { o_Colour = v_Colour * u_Tint + vec4(u_Pairs[0], 0.0, 0.0) * u_Matrix[0][0] * 0.0; }
)";

// A shader whose reflection matches the GLSL texts above.
ShaderDef Tinted(const char* name, uint32_t type = 2)
{
    ShaderDef s;
    s.name = name;
    s.type = type;
    s.glslVertex = kVertex;
    s.glslPixel = kPixel;
    s.attributes = {"in_Position", "in_Colour"};
    ShaderStageDef vs;
    vs.buffers = {{"VertexBlock", 0, 320}};
    // After the name come the buffer's index within its stage, the byte offset and the byte size;
    // the last number is the element count, 0 for a uniform that is not an array.
    vs.uniforms = {{"ov_Matrices", 0, 0, 320, 5, 4, 4, 5}};
    vs.inputs = {{"POSITION", 0}, {"COLOR", 0}};
    ShaderStageDef ps;
    // The layout is u_Tint at 0, u_Pairs at 16 and u_Matrix at 80. The pairs end at 16 + 56 = 72,
    // the matrix starts on the next 16-byte boundary, and 80 + 64 gives the block's 144 bytes.
    ps.buffers = {{"PixelBlock", 0, 144}};
    // vec2 u_Pairs[4] pads each pair to a register: 16 x 3 + 8 bytes.
    ps.uniforms = {{"u_Tint", 0, 0, 16, 3, 4, 1, 0}, {"_u_Pairs", 0, 16, 56, 3, 2, 1, 4}, {"u_Matrix", 0, 80, 64, 5, 4, 4, 0}};
    // The reflected name carries a "sampler__" prefix, yet lookups use plain "ov_BaseTexture" and
    // must return the 1 given here.
    ps.samplers = {{"sampler__ov_BaseTexture", 1}};
    s.vertex = vs;
    s.pixel = ps;
    return s;
}

// Builds a data file in memory, loads its shader records into the global table and empties that
// table when it goes out of scope. The table is shared state, so two of these should not be alive
// at once.
class ShaderRecords
{
  public:
    explicit ShaderRecords(const std::vector<std::optional<ShaderDef>>& shaders)
    {
        DataFile::Writer w;
        const int32_t id = w.AddShaders(shaders).Id();
        file = w.Build();
        const uint32_t at = w.PayloadStart(id);
        // The reader gets the whole file as well as the payload's window, because the offsets
        // stored in the payload count from the start of the file.
        DataReader r(file.data(), file.size(), file.data() + at, w.Get(id).Size());
        loaded = Shader_LoadRecords(r);
    }
    ~ShaderRecords() { Shader_FreeAll(); }
    // Members are destroyed after the destructor body has run, so these bytes still exist while
    // Shader_FreeAll works.
    std::vector<uint8_t> file;
    bool loaded = false;
};

// The error a commit raises, or "".
std::string CommitError(ShaderRecord* record)
{
    // This call only names the record; the switch happens in the commit, which is where a record
    // without a program raises. After a successful commit the record is the current shader, and
    // the uniform setters, which take no record, act on it.
    Shader_SetPending(record);
    try
    {
        Shader_Commit();
    }
    catch (const ScriptErrorRaised& e)
    {
        return e.what();
    }
    return "";
}

class ShaderTest : public RecordingDeviceTest
{
  protected:
    // Returns to the built-in shaders before freeing, so a program is not released while selected
    // here. Tests using ShaderRecords have already emptied the table by now, so Shader_FreeAll
    // must tolerate a second call; the damaged reflection test loads records directly and depends
    // on this one.
    void TearDown() override
    {
        Shader_SetPending(nullptr);
        Shader_Commit();
        Shader_FreeAll();
        RecordingDeviceTest::TearDown();
    }
    // The bytes of a uniform in its buffer's CPU copy.
    static const uint8_t* Bytes(const ShaderRecord* r, const char* name)
    {
        ShaderProgram* p = Shader_GetProgram(r->program);
        // The name must exist in the shader: a missing one gives -1, which the cast turns into a
        // huge index. The pointer returned below leads into the program's own storage and is valid
        // only while the program is loaded.
        const ShaderUniform& u = p->uniforms[size_t(Shader_GetUniform(r, name))];
        return p->buffers[size_t(u.bufferIndex)].data.data() + u.offset;
    }
};

// The family's order is every built-in's id; a game names each of them.
TEST_F(ShaderTest, TheFamilyRegistersItsBuiltinsInOrder)
{
    struct Entry
    {
        const char* name;
        int32_t args;
    };
    const Entry order[] = {
        {"shader_set", 1}, {"shader_get_name", 1}, {"shader_reset", 1}, {"shader_current", 0},
        {"shader_get_uniform", 2}, {"shader_get_sampler_index", 2}, {"shader_set_uniform_i", -1},
        {"shader_set_uniform_i_array", 2}, {"shader_set_uniform_f", -1}, {"shader_set_uniform_f_array", 2},
        {"shader_set_uniform_f_buffer", 4}, {"shader_set_uniform_matrix", 1}, {"shader_set_uniform_matrix_array", 2},
        {"shader_is_compiled", 1}, {"shaders_are_supported", 0}, {"texture_set_stage", 2},
        {"texture_get_texel_width", 1}, {"texture_get_texel_height", 1},
    };
    // Emptying the function table first makes this family's ids start at 0, so the count and the
    // positions below belong to it alone.
    Function_Free();
    Shader_RegisterBuiltins();
    // A fatal check, because the loop reads one entry per expected name and must not run past a
    // shorter table.
    ASSERT_EQ(Function_GetCount(), int32_t(std::size(order)));
    for (int32_t i = 0; i < int32_t(std::size(order)); ++i)
    {
        const char* name = nullptr;
        TRoutine handler = nullptr;
        int32_t args = 0;
        Function_GetEntry(i, &name, &handler, &args);
        EXPECT_STREQ(name, order[i].name) << i;
        EXPECT_EQ(args, order[i].args) << name;
    }
    Function_Free();
}

// Texel sizes and stage textures, by texture id; -1 and ids that name no
// texture give 1 and an empty stage.
TEST_F(ShaderTest, TextureStageAndTexelBuiltins)
{
    Function_Free();
    Shader_RegisterBuiltins();
    // Looks a built-in up by name and calls it as a script would. A result that is not a real
    // becomes -999, which matches no expected value. The lookup uses EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    auto call = [](const char* name, std::vector<RValue> args) {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        Function_CallByIndex(id, result, nullptr, nullptr, int(args.size()), args.data());
        return result.Kind() == VALUE_REAL ? result.val : -999.0;
    };
    const std::vector<uint32_t> pixels(4 * 8, 0xFFFFFFFF);
    // Width and height differ so that swapped axes would show: a 4 by 8 texture has texels of 1/4
    // = 0.25 and 1/8 = 0.125.
    const int32_t slot = Texture_CreateFromData(4, 8, reinterpret_cast<const uint8_t*>(pixels.data()), 4 * 8 * 4, 6);
    struct Case
    {
        double id;
        double width, height;
    };
    const Case cases[] = {{double(slot), 0.25, 0.125}, {-1, 1, 1}, {double(slot + 100), 1, 1}};
    for (const Case& c : cases)
    {
        EXPECT_DOUBLE_EQ(call("texture_get_texel_width", {RValue(c.id)}), c.width) << c.id;
        EXPECT_DOUBLE_EQ(call("texture_get_texel_height", {RValue(c.id)}), c.height) << c.id;
    }
    call("texture_set_stage", {RValue(2.0), RValue(double(slot))});
    EXPECT_EQ(Graphics_GetStageTexture(2), Texture_GetSlot(slot)->texture);
    // Emptying the stage also has to come before Texture_Free, or the stage would still refer to
    // the texture being freed.
    call("texture_set_stage", {RValue(2.0), RValue(-1.0)});
    EXPECT_EQ(Graphics_GetStageTexture(2), nullptr);
    Texture_Free(slot);
    Function_Free();
}

// A game shader receives the script's lights when it is set: directions and
// positions as defined, colours times their switch, the ambient colour's four
// bytes and the lighting switch.
TEST_F(ShaderTest, ASetShaderReceivesTheLightsAsTheScriptDefinedThem)
{
    Function_Free();
    Lights_RegisterFunctions();
    auto call = [](const char* name, std::vector<double> args) {
        std::vector<RValue> values(args.begin(), args.end());
        int32_t id = -1;
        ASSERT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        Function_CallByIndex(id, result, nullptr, nullptr, int(values.size()), values.data());
    };
    const uint32_t scriptAmbient = g_ScriptAmbient, deviceAmbient = g_AmbientColour;
    // Light state is global, so all eight are switched off first and whatever an earlier test
    // enabled cannot reach the buffers checked below.
    for (double i = 0; i < 8; ++i) call("draw_light_enable", {i, 0});
    call("draw_light_define_direction", {1, 0, 0, 2, 0x0000FF});
    call("draw_light_enable", {1, 1});
    call("draw_light_define_point", {2, 10, 20, 30, 40, 0xFFFFFF}); // defined, not enabled
    call("draw_light_define_ambient", {double(0x80402010u)});
    call("draw_set_lighting", {1});

    ShaderDef s = Tinted("shLit");
    // The three light arrays take 8 x 16 = 128 bytes each and end at 384. The ambient colour fills
    // 384 to 400, the switch takes 4 bytes more, and the total is rounded up to 416. This is the
    // pixel stage's second buffer, hence index 1 in the uniforms that follow.
    s.pixel->buffers.push_back({"LightBlock", 1, 416});
    for (const auto& [name, offset] :
         {std::pair{"ov_Lights_Direction", 0u}, std::pair{"ov_Lights_PosRange", 128u}, std::pair{"ov_Lights_Colour", 256u}})
        s.pixel->uniforms.push_back({name, 1, offset, 128, 3, 4, 1, 8});
    s.pixel->uniforms.push_back({"ov_AmbientColour", 1, 384, 16, 3, 4, 1, 0});
    s.pixel->uniforms.push_back({"ov_LightingEnabled", 1, 400, 4, 2, 1, 1, 0});
    ShaderRecords records({s});
    ShaderRecord* r = Shader_Get(0);
    // The light calls have to come before this, since the commit is what copies their state into
    // the shader's buffers.
    ASSERT_EQ(CommitError(r), "");
    // Reads one four-float register of a uniform; index 1 of an array starts 16 bytes in.
    auto floats = [&](const char* name, int32_t index) {
        std::vector<float> v(4);
        std::memcpy(v.data(), Bytes(r, name) + 16 * index, 16);
        return v;
    };
    // The script gave (0, 0, 2); the shader gets it reversed and at unit length, (0, 0, -1), with
    // 1 as the fourth component. Negated zeros still compare equal to 0.
    EXPECT_EQ(floats("ov_Lights_Direction", 1), (std::vector<float>{0, 0, -1, 1}));
    EXPECT_EQ(floats("ov_Lights_Colour", 1), (std::vector<float>{1, 0, 0, 1}));
    // A light that is defined but off keeps its position and range; only its colour, checked next,
    // carries the switch.
    EXPECT_EQ(floats("ov_Lights_PosRange", 2), (std::vector<float>{10, 20, 30, 40}));
    EXPECT_EQ(floats("ov_Lights_Colour", 2), (std::vector<float>{0, 0, 0, 0})); // switched off
    const std::vector<float> ambient = floats("ov_AmbientColour", 0);
    // Ambient 0x80402010 is unpacked from the low byte up: 0x10 = 16 becomes the first component
    // and 0x80 = 128 the fourth, each divided by 255.
    EXPECT_FLOAT_EQ(ambient[0], 16 / 255.0f);
    EXPECT_FLOAT_EQ(ambient[3], 128 / 255.0f);
    int32_t lighting = 0;
    // The switch is stored as a 32-bit integer, so it is copied out as one and not through the
    // float helper.
    std::memcpy(&lighting, Bytes(r, "ov_LightingEnabled"), 4);
    EXPECT_EQ(lighting, 1);

    call("draw_set_lighting", {0});
    call("draw_light_enable", {1, 0});
    g_ScriptAmbient = scriptAmbient; // other suites' draws expect the ambient they found
    g_AmbientColour = deviceAmbient;
    Function_Free();
}

TEST_F(ShaderTest, RecordsAreNamedAndTheirUniformsAndSamplersFound)
{
    // The empty entry sits between two shaders to show that ids are handed out without a gap:
    // shOther is the third entry but gets id 1.
    ShaderRecords records({Tinted("shTint"), std::nullopt, Tinted("shOther")});
    ASSERT_TRUE(records.loaded);
    EXPECT_EQ(Shader_Count(), 2); // a zero offset takes no id
    EXPECT_EQ(Shader_FindByName("shOther"), 1);
    // An id beyond the table yields a printable placeholder string, not a null pointer.
    EXPECT_STREQ(Shader_GetName(5), "<undefined>");
    const ShaderRecord* r = Shader_Get(0);
    ASSERT_GE(r->program, 0);
    EXPECT_EQ(Shader_GetUniform(r, "u_Pairs"), 2); // reflected as "_u_Pairs", after the vertex stage's
    EXPECT_EQ(Shader_GetUniform(r, "u_Missing"), -1);
    EXPECT_EQ(Shader_GetSampler(r, "ov_BaseTexture"), 1);
    EXPECT_EQ(r->baseTexture, 1);
    EXPECT_GE(r->matrices, 0);
}

TEST_F(ShaderTest, ShortVectorArraysArePaddedToRegisters)
{
    ShaderRecords records({Tinted("shTint")});
    ShaderRecord* r = Shader_Get(0);
    ASSERT_EQ(CommitError(r), "");
    const int32_t pairs = Shader_GetUniform(r, "u_Pairs");
    struct Case
    {
        int32_t count;
        std::vector<float> expected; // the 56 bytes as floats, 14 of them
    };
    // Counts are in floats, not pairs. Each pair starts a new register, so 5 and 6 land at byte
    // 32, which is float 8. With seven values the last pair is half filled and its second float
    // keeps the 0 it had.
    const Case cases[] = {
        {8, {1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0, 7, 8}},
        {7, {1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0, 7, 0}},
    };
    // The nine-value call at the end passes this same eight-float array, so the setter has to
    // raise before it reads a ninth value.
    const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Case& c : cases)
    {
        // Clears the CPU copy between cases; otherwise the 8 written by the first case would
        // remain in the last float of the second.
        std::memset(const_cast<uint8_t*>(Bytes(r, "u_Pairs")), 0, 56);
        EXPECT_TRUE(Shader_SetUniformFArray(pairs, c.count, values));
        std::vector<float> got(14);
        std::memcpy(got.data(), Bytes(r, "u_Pairs"), 56);
        EXPECT_EQ(got, c.expected) << c.count << " values";
    }
    // Nine values are more than the array holds.
    EXPECT_THROW(Shader_SetUniformFArray(pairs, 9, values), ScriptErrorRaised);
}

TEST_F(ShaderTest, MatricesAreTransposedForTypeOneOnly)
{
    float m[16];
    // Each element holds its own index, so a transpose is visible at once: element 1 then reads 4
    // and element 4 reads 1.
    for (int32_t i = 0; i < 16; ++i) m[i] = float(i);
    for (uint32_t type : {1u, 2u})
    {
        ShaderRecords records({Tinted("shTint", type)});
        ShaderRecord* r = Shader_Get(0);
        ASSERT_EQ(CommitError(r), "");
        EXPECT_TRUE(Shader_SetUniformMatrices(Shader_GetUniform(r, "u_Matrix"), 1, m));
        float got[16];
        std::memcpy(got, Bytes(r, "u_Matrix"), 64);
        EXPECT_EQ(got[1], type == 1 ? 4.0f : 1.0f) << "type " << type;
        EXPECT_EQ(got[4], type == 1 ? 1.0f : 4.0f) << "type " << type;
        // Deselects the shader inside the loop, because records is destroyed at the end of each
        // pass and the next pass loads a new shader under the same id 0.
        Shader_SetPending(nullptr);
        Shader_Commit();
    }
}

TEST_F(ShaderTest, InputSemanticsMapToUsages)
{
    ShaderDef s = Tinted("shInputs");
    // The names come in lower, mixed and upper case, and each has to map. WHATEVER, which is no
    // known semantic, ends up with the same usage 4 as DEPTH and SAMPLE, and its index 3 is kept.
    s.vertex->inputs = {{"fog", 0}, {"DEPTH", 0}, {"SAMPLE", 0}, {"Normal", 1}, {"WHATEVER", 3}};
    ShaderRecords records({s});
    const ShaderProgram* p = Shader_GetProgram(Shader_Get(0)->program);
    ASSERT_NE(p, nullptr);
    const uint32_t usages[] = {12, 4, 4, 3, 4};
    ASSERT_EQ(p->inputs.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(p->inputs[i].usage, usages[i]) << i;
    EXPECT_EQ(p->inputs[4].index, 3u);
}

TEST_F(ShaderTest, RecordsThatCannotBeBuiltKeepTheirIdAndFailAtCommit)
{
    // Three ways to fail: no GLSL at all, which is reported for the vertex stage; only the pixel
    // text absent, which is reported for the fragment stage; and a record whose vertex text is a
    // compiler message, which is passed on in the error.
    ShaderDef bytecodeOnly = Tinted("shBytecode");
    bytecodeOnly.glslVertex.reset();
    bytecodeOnly.glslPixel.reset();
    ShaderDef pixelOnlyText = Tinted("shNoPixelText");
    pixelOnlyText.glslPixel.reset();
    ShaderDef failed;
    failed.name = "shFailed";
    failed.vertexText = "error X3004: undeclared identifier 'q'";
    ShaderRecords records({bytecodeOnly, pixelOnlyText, failed});
    ASSERT_EQ(Shader_Count(), 3);
    struct Case
    {
        int32_t id;
        const char* raised;
    };
    const Case cases[] = {
        {0, "FATAL ERROR in Vertex Shader compilation\n\nShaderName: shBytecode\n\n"
            "Vertex shader not compatible with this device"},
        {1, "FATAL ERROR in Fragment Shader compilation\n\nShaderName: shNoPixelText\n\n"
            "Pixel shader not compatible with this device"},
        {2, "FATAL ERROR in Vertex Shader compilation\n\nShaderName: shFailed\n\n"
            "error X3004: undeclared identifier 'q'"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Shader_Get(c.id)->program, -1);
        // Searches for the text instead of comparing whole strings, so the raised message may have
        // more around it. A commit that raised nothing returns "" and fails the check.
        EXPECT_NE(CommitError(Shader_Get(c.id)).find(c.raised), std::string::npos) << c.raised;
        Shader_SetPending(nullptr);
        Shader_Commit();
    }
}

TEST_F(ShaderTest, DamagedReflectionFailsOnlyItsShader)
{
    // Point the first record's vertex container far outside the file.
    DataFile::Writer w;
    // Does by hand what ShaderRecords does, because the bytes have to be altered between building
    // the file and loading it.
    const int32_t id = w.AddShaders({Tinted("shTint"), Tinted("shSecond")}).Id();
    std::vector<uint8_t> file = w.Build();
    const uint32_t payload = w.PayloadStart(id);
    // The first record's file offset follows the payload's first four bytes. The field 32 bytes
    // into that record is then overwritten, before the reader is created.
    const uint32_t first = DataReader::LoadU32(file.data() + payload + 4);
    DataReader::StoreU32(file.data() + first + 32, 0x7FFFFFF0);
    DataReader r(file.data(), file.size(), file.data() + payload, w.Get(id).Size());
    // Loading still succeeds as a whole: the bad record keeps id 0 with an error flag and no
    // program, and the second one builds normally.
    EXPECT_TRUE(Shader_LoadRecords(r));
    ASSERT_EQ(Shader_Count(), 2);
    EXPECT_EQ(Shader_Get(0)->program, -1);
    EXPECT_TRUE(Shader_Get(0)->hasError);
    EXPECT_GE(Shader_Get(1)->program, 0);
}

using ShaderGLTest = OffscreenGLTest;

TEST_F(ShaderGLTest, AGLSLRecordCompilesAndDrawsWithItsUniforms)
{
    BindTarget();
    float identity[16];
    Matrix_Identity(identity);
    Matrix_Set(MATRIX_WORLD, identity); // earlier tests may leave a world matrix
    Vertex_CreateBuiltinShaders();
    g_RenderStateManager.SetRenderState(12, 0);
    g_RenderStateManager.SetRenderState(2, 0);
    {
        // The inner scope frees the records only after both quads are flushed and the built-in
        // shaders are selected again.
        ShaderRecords records({Tinted("shTint")});
        ShaderRecord* r = Shader_Get(0);
        ASSERT_GE(r->program, 0);
        ASSERT_EQ(CommitError(r), "");
        const double tint[4] = {1, 0, 0, 1};
        EXPECT_TRUE(Shader_SetUniformF(Shader_GetUniform(r, "u_Tint"), 4, tint));
        std::vector<float> quad = Quad(0, 0, 8, 16, 0, 0xFFFFFFFF);
        // Six vertices of 16 bytes, three position floats and a packed colour, so the quad copied
        // in must be exactly 96 bytes.
        void* at = Vertex_AllocVerts(kPrimTriangleList, nullptr, 16, 6);
        std::memcpy(at, quad.data(), quad.size() * 4);
        // Flushing here draws the first quad while the game shader and its tint are still active,
        // before the switch below.
        Vertex_FlushBatch();
        // shader_set(-1): the built-in programs draw again.
        Shader_SetPending(nullptr);
        Shader_Commit();
        // Green shows whether the switch took effect: if the red tint were still applied, green
        // times red would come out black.
        quad = Quad(8, 0, 16, 16, 0, 0xFF00FF00);
        at = Vertex_AllocVerts(kPrimTriangleList, nullptr, 16, 6);
        std::memcpy(at, quad.data(), quad.size() * 4);
        Vertex_FlushBatch();
    }
    // x = 2 lies in the first quad, where white times the tint gives red, and x = 12 in the
    // second. Red is the low byte of these pixel values.
    EXPECT_TRUE(ColourNear(Pixel(2, 8), 0xFF0000FF)) << std::hex << Pixel(2, 8);
    EXPECT_TRUE(ColourNear(Pixel(12, 8), 0xFF00FF00)) << std::hex << Pixel(12, 8);
    Vertex_ReleaseDeviceObjects();
}
} // namespace
