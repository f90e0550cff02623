// Layer effects: definitions from JSON and FEDS, bare definitions of legacy
// layer names, the temporary surface pool, and (on OpenGL) filters over the
// whole target and over one layer's capture.
#include "DataFile/Writer.h"
#include "Files/Base/ScriptError.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Graphics_API/TexturedQuad.h"
#include "Files/IO/DataReader.h"
#include "Files/Base/GC.h"
#include "Files/Object/Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Shader/Shader.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"
#include "Runner/ConsoleCapture.h"
#include "Support/GraphicsFixture.h"

#include <cstring>
#include <string>

namespace
{
// Reads the i-th float of a parameter's raw value bytes; i counts floats, so i = 3 reads bytes 12
// to 15. The copy through memcpy avoids any demand on alignment or type aliasing. Nothing here
// checks the range, so callers first assert the value count or that the pointer is set.
float FloatAt(const uint8_t* p, int32_t i)
{
    float f;
    std::memcpy(&f, p + i * 4, 4);
    return f;
}

TEST(EffectDefinitions, ParametersAreReadInOrderAndMalformedOnesSkipped)
{
    ConsoleCapture console;
    EffectDefinition d;
    // The bare 7 is not an object, so it is reported and dropped, and parsing goes on with the
    // entries after it. Six array entries therefore give five parameters, with g_Radius moving up
    // to index 1.
    ASSERT_TRUE(Effect_ParseDefinition(&d, R"({
        "name": "_filter_glow", "displayname": "Glow", "type": "filter",
        "parameters": [
            {"name": "g_Colour", "type": "float", "elements": 4, "defaults": [1, 0.5]},
            7,
            {"name": "g_Radius", "type": "float", "elements": 1, "default": 3, "min": [0], "max": [10]},
            {"name": "g_Count", "type": "int", "elements": 1, "arraysize": 2, "default": [4, 5, 6]},
            {"name": "g_On", "type": "bool", "elements": 1, "defaults": true, "min": [1]},
            {"name": "g_Tex", "type": "sampler", "elements": 1, "default": "spr_noise", "options": "filter|repeat"}
        ]})"));
    EXPECT_EQ(console.debug.Text(), "Malformed parameter in filter/effect _filter_glow");
    EXPECT_STREQ(d.displayName, "Glow");
    EXPECT_EQ(d.type, uint32_t(kEffectTypeFilter));
    // A filter's shader name is its own name with "_shader" added. The effect parsed further down
    // keeps its name unchanged, so the suffix depends on the type.
    EXPECT_STREQ(d.shaderName, "_filter_glow_shader");
    ASSERT_EQ(d.paramCount, 5);
    const EffectParameterDef& colour = d.params[0];
    EXPECT_STREQ(colour.name, "g_Colour");
    // No "arraysize" is given, so the count is the four elements alone. Asserting it first keeps
    // the reads at indexes 0 to 3 inside the buffer.
    ASSERT_EQ(colour.ValueCount(), 4);
    EXPECT_EQ(FloatAt(colour.defaults, 0), 1.0f);
    EXPECT_EQ(FloatAt(colour.defaults, 1), 0.5f);
    EXPECT_EQ(FloatAt(colour.defaults, 3), 0.0f); // the rest is zero
    // A limit missing from the JSON stays a null pointer and not a block of zeros, so code using
    // limits must test for null.
    EXPECT_EQ(colour.min, nullptr);
    const EffectParameterDef& radius = d.params[1];
    // The JSON holds a plain integer 3, yet it is stored in the parameter's declared type, float.
    EXPECT_EQ(FloatAt(radius.defaults, 0), 3.0f);
    ASSERT_NE(radius.max, nullptr);
    EXPECT_EQ(FloatAt(radius.max, 0), 10.0f);
    const EffectParameterDef& count = d.params[2];
    // One element times an array size of 2 gives two values, so the third default, 6, has no slot
    // and is dropped.
    ASSERT_EQ(count.ValueCount(), 2);
    int32_t ints[2];
    // Integers are stored as raw 32-bit values, so two of them take the 8 bytes copied here.
    std::memcpy(ints, count.defaults, 8);
    EXPECT_EQ(ints[0], 4);
    EXPECT_EQ(ints[1], 5);
    // A bool is looked at as a single byte, unlike the 4-byte floats and ints above.
    EXPECT_EQ(d.params[3].defaults[0], 1);
    EXPECT_EQ(d.params[3].min, nullptr); // bools keep no limits
    const EffectParameterDef& tex = d.params[4];
    // The options string is split at '|', so both words in "filter|repeat" set their flag whatever
    // their order.
    EXPECT_TRUE(tex.repeat);
    EXPECT_TRUE(tex.filter);
    const char* sprite;
    // For a sampler the value bytes hold a pointer to the sprite's name, not the text itself. The
    // memcpy therefore fetches a char pointer, and the string is compared through it.
    std::memcpy(&sprite, tex.defaults, sizeof sprite);
    EXPECT_STREQ(sprite, "spr_noise");

    EffectDefinition effect;
    // A definition with no "parameters" and no "displayname" is still accepted.
    ASSERT_TRUE(Effect_ParseDefinition(&effect, R"({"name": "effect_rain", "type": "effect"})"));
    EXPECT_EQ(effect.type, uint32_t(kEffectTypeEffect));
    EXPECT_STREQ(effect.shaderName, "effect_rain");
    EffectDefinition odd;
    // The type is matched with regard to case: "Filter" is not "filter", so the type stays 0 while
    // the parse still succeeds.
    ASSERT_TRUE(Effect_ParseDefinition(&odd, R"({"name": "x", "type": "Filter"})"));
    EXPECT_EQ(odd.type, 0u);
    EffectDefinition broken;
    try
    {
        // The text ends before the value of "name". The parser reports this by throwing and not by
        // returning false, so the failure on the next line is reached only when nothing was
        // thrown.
        Effect_ParseDefinition(&broken, "{\"name\": ");
        ADD_FAILURE() << "no error";
    }
    catch (const ScriptErrorRaised& e)
    {
        EXPECT_STREQ(e.what(), "JSON parse error");
    }
    // After the throw the definition must still count no parameters, so whoever owns it can look
    // at it or destroy it.
    EXPECT_EQ(broken.paramCount, 0);
}

// An array of defaults is taken from "defaults" before "default"; a single
// value from "default" before "defaults".
TEST(EffectDefinitions, DefaultsComeFromTheArrayOrTheSingleValueByTheirOwnOrder)
{
    struct Case
    {
        const char* members;
        float want;
    };
    // In the second row "defaults" is not an array but "default" is, so the array wins and gives
    // 2. In the third neither is an array, so the single-value order applies and "default" gives
    // 2. The fourth shows the fallback to a lone "defaults".
    const Case cases[] = {
        {R"("defaults": [1], "default": [2])", 1},
        {R"("defaults": 1, "default": [2])", 2},
        {R"("defaults": 1, "default": 2)", 2},
        {R"("defaults": 1)", 1},
    };
    for (const Case& c : cases)
    {
        EffectDefinition d;
        // The case's members are spliced in before the closing brace, so they must be valid JSON
        // members without a trailing comma.
        const std::string text = std::string(R"({"name": "_filter_x", "type": "filter", "parameters": [)") +
                                 R"({"name": "g_A", "type": "float", "elements": 1, )" + c.members + "}]}";
        ASSERT_TRUE(Effect_ParseDefinition(&d, text.c_str()));
        ASSERT_EQ(d.paramCount, 1);
        ASSERT_NE(d.params[0].defaults, nullptr) << c.members;
        EXPECT_EQ(FloatAt(d.params[0].defaults, 0), c.want) << c.members;
    }
}

TEST(EffectDefinitions, FedsRecordsAreStoredUnderTheirEntryNames)
{
    DataFile::Writer w;
    // The first entry's name differs on purpose from the name in its JSON, to tell the lookup key
    // from the parsed name. The second entry carries no JSON text at all.
    const int32_t id =
        w.AddEffects({{"_filter_a", R"({"name": "other", "type": "filter"})"}, {"_filter_b", std::nullopt}}).Id();
    std::vector<uint8_t> file = w.Build();
    const uint32_t at = w.PayloadStart(id);
    // The lambda builds a new reader over the same buffer at each call, so the second call sees
    // the count that is overwritten in place below.
    auto load = [&] {
        DataReader r(file.data(), file.size(), file.data() + at, w.Get(id).Size());
        return Effect_LoadRecords(r);
    };
    ASSERT_TRUE(load());
    // The key is the entry's name, while the name and the shader name inside the definition come
    // from the JSON. A lookup of "_filter_a" thus leads to the shader "other_shader".
    EffectDefinition** a = g_EffectsManager.m_definitions.FindValue("_filter_a");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ((*a)->name, "other");
    EXPECT_STREQ((*a)->shaderName, "other_shader");
    ASSERT_NE(g_EffectsManager.m_definitions.FindValue("_filter_b"), nullptr);
    // An entry without JSON is still stored, with type 0, so a lookup of its name finds this
    // record.
    EXPECT_EQ((*g_EffectsManager.m_definitions.FindValue("_filter_b"))->type, 0u);
    // A count running past the chunk is damage, not a crash.
    DataReader::StoreU32(file.data() + at + 4, 1000);
    // The count lies 4 bytes into the payload. With 1000 entries claimed in a chunk built for two,
    // the loader must stop at the chunk's end and return false.
    EXPECT_FALSE(load());
    // The manager is global, so definitions left in it would be found by later tests that look up
    // the same names.
    g_EffectsManager.ClearDefinitions();
}

TEST(EffectDefinitions, UnknownNamesGetBareDefinitionsByTheirPrefix)
{
    struct Case
    {
        const char* name;
        uint32_t type;
        const char* shader;
    };
    // Both "_effect_" and "effect_" mark an effect, whose shader has the same name. Everything
    // else counts as a filter, even "glow" with no prefix, and gets "_shader" added.
    const Case cases[] = {{"_filter_blur", kEffectTypeFilter, "_filter_blur_shader"},
                          {"_effect_rain", kEffectTypeEffect, "_effect_rain"},
                          {"effect_snow", kEffectTypeEffect, "effect_snow"},
                          {"glow", kEffectTypeFilter, "glow_shader"}};
    for (const Case& c : cases)
    {
        const EffectDefinition* d = g_EffectsManager.FindDefinition(c.name);
        EXPECT_EQ(d->type, c.type) << c.name;
        EXPECT_STREQ(d->shaderName, c.shader);
        EXPECT_STREQ(d->displayName, c.name);
        // The same pointer must come back: the first lookup stores what it makes, and callers may
        // compare or keep the pointer until the definitions are cleared.
        EXPECT_EQ(g_EffectsManager.FindDefinition(c.name), d); // stored
    }
    // A filter whose shader does not exist makes no instance.
    EXPECT_EQ(g_EffectsManager.CreateEffect("_filter_blur"), nullptr);
    // A null name is a valid request for no effect and gives a null instance.
    EXPECT_EQ(g_EffectsManager.CreateEffect(nullptr), nullptr);
    g_EffectsManager.ClearDefinitions();
}

class EffectPoolTest : public RecordingDeviceTest
{
  protected:
    // The pool is shut down while the surfaces it refers to still exist, then the remaining
    // surfaces are freed, and the base fixture comes last because the earlier steps may still need
    // its device. The shutdown also lets the next test start with an empty pool.
    void TearDown() override
    {
        g_EffectsManager.Shutdown();
        Surface_FreeAll();
        RecordingDeviceTest::TearDown();
    }
};

TEST_F(EffectPoolTest, PooledSurfacesAreSharedBySizeAndOutliveTwoIdleSteps)
{
    EffectsManager& m = g_EffectsManager;
    const int32_t a = m.AcquireTempSurface(32, 16);
    // The first surface is still in use, so a request of the same size must give a second one.
    const int32_t b = m.AcquireTempSurface(32, 16);
    EXPECT_NE(a, b);
    m.ReleaseTempSurface(a);
    EXPECT_EQ(m.AcquireTempSurface(32, 16), a); // reused while free
    // This 8 x 8 surface is not released, so that the later size checks can show that entries in
    // use survive the steps.
    EXPECT_NE(m.AcquireTempSurface(8, 8), a);  // another size
    m.ReleaseTempSurface(a);
    m.ReleaseTempSurface(b);
    {
        ConsoleCapture console;
        // The second release of the same surface changes nothing but writes a message. The capture
        // is limited to this block so that it holds just that text.
        m.ReleaseTempSurface(b);
        EXPECT_EQ(console.debug.Text(), "Trying to release temp surface " + std::to_string(b) + " which isn't in use");
    }
    // Two steps leave the idle surfaces in place and the third frees them, so a filter that runs
    // once per frame gets the same surface back. A null room is accepted; the pool is still aged.
    m.Step(nullptr);
    m.Step(nullptr);
    EXPECT_TRUE(Surface_Exists(a));
    EXPECT_TRUE(Surface_Exists(b));
    m.Step(nullptr);
    EXPECT_FALSE(Surface_Exists(a));
    EXPECT_FALSE(Surface_Exists(b));
    EXPECT_EQ(m.m_tempSurfaces.size(), 1u); // the 8 x 8 one is still in use
    // An entry whose surface vanished goes at the next step.
    const int32_t c = m.AcquireTempSurface(4, 4);
    // The surface is freed behind the pool's back while its entry is still marked as in use. The
    // step must drop the entry for the missing surface, leaving the 8 x 8 one.
    Surface_Free(c, false);
    m.Step(nullptr);
    EXPECT_EQ(m.m_tempSurfaces.size(), 1u);
}

// ---------------------------------------------------------------------------

const char kFilterVertex[] = R"(#version 330 core
layout(std140) uniform VertexBlock { mat4 ov_Matrices[5]; };
in vec3 in_Position;
in vec4 in_Colour;
in vec2 in_TextureCoord;
out vec2 v_Coord;
out vec4 v_Colour;
void main() { v_Coord = in_TextureCoord; v_Colour = in_Colour; gl_Position = ov_Matrices[4] * vec4(in_Position, 1.0); }
)";
// Inverts colour and keeps the output premultiplied, so that a transparent
// capture composites as nothing.
const char kFilterPixel[] = R"(#version 330 core
uniform sampler2D ov_BaseTexture;
in vec2 v_Coord;
in vec4 v_Colour;
out vec4 o_Colour;
void main() { vec4 t = texture(ov_BaseTexture, v_Coord) * v_Colour; o_Colour = vec4((1.0 - t.rgb) * t.a, t.a); }
)";

// Dividing by 255 lets an 8-bit target give the numbers back unchanged: an x of 51 is read as red
// 51. The base texture is not sampled, so what was drawn before has no influence.
const char kCamOffsetPixel[] = R"(#version 330 core
layout(std140) uniform PixelBlock { vec2 ov_pCamOffset; };
in vec2 v_Coord;
in vec4 v_Colour;
out vec4 o_Colour;
void main() { o_Colour = vec4(ov_pCamOffset.x / 255.0, ov_pCamOffset.y / 255.0, 0.0, 1.0); }
)";

// Shows its sampler parameter g_Pattern at twice the scale (so that its
// address mode shows), and the pattern's width in blue, out of 255.
const char kPatternPixel[] = R"(#version 330 core
layout(std140) uniform PixelBlock { vec2 g_PatternDimensions; };
uniform sampler2D ov_BaseTexture;
uniform sampler2D g_Pattern;
in vec2 v_Coord;
in vec4 v_Colour;
out vec4 o_Colour;
void main()
{
    vec4 p = texture(g_Pattern, v_Coord * 2.0);
    o_Colour = vec4(p.r, p.g, g_PatternDimensions.x / 255.0, 1.0) + texture(ov_BaseTexture, v_Coord) * 0.0;
}
)";

// Under std140 the members lie at 0 (vec4), 16 (vec2), 24 (float) and 28 (int), 32 bytes in all.
// The uniform table in SetUp repeats these offsets, so a change to this block must be made there
// too.
const char kParamsPixel[] = R"(#version 330 core
layout(std140) uniform PixelBlock { vec4 g_Tint; vec2 ov_pSurfaceDimensions; float ov_pPreMultiplyAlpha; int g_Count; };
in vec2 v_Coord;
in vec4 v_Colour;
out vec4 o_Colour;
void main()
{
    o_Colour = vec4(g_Tint.r + ov_pPreMultiplyAlpha, g_Tint.g, (float(g_Count) + ov_pSurfaceDimensions.x) / 255.0, 1.0);
}
)";

// Runs filters on a real OpenGL device and reads the pixels back. SetUp loads four shaders that
// share one vertex stage, and puts the event globals in the state the layer methods require;
// TearDown restores them. Tests draw into 16 x 16 surfaces, the size that DrawScene and Read
// assume.
class EffectGLTest : public OffscreenGLTest
{
  protected:
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        // Without a device there is nothing to set up. TearDown makes the same test, so it does
        // not undo what was not done.
        if (!device) return;
        BindTarget();
        float identity[16];
        Matrix_Identity(identity);
        Matrix_Set(MATRIX_WORLD, identity);
        Vertex_CreateBuiltinShaders();
        Win32_SetCurrentDepth(0);
        DataFile::ShaderDef s;
        s.name = "_filter_invert_shader";
        s.glslVertex = kFilterVertex;
        s.glslPixel = kFilterPixel;
        s.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
        DataFile::ShaderStageDef vs;
        // Five 4 x 4 float matrices of 64 bytes each make up the 320 bytes.
        vs.buffers = {{"VertexBlock", 0, 320}};
        vs.uniforms = {{"ov_Matrices", 0, 0, 320, 5, 4, 4, 5}};
        vs.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
        DataFile::ShaderStageDef ps;
        ps.samplers = {{"ov_BaseTexture", 0}};
        s.vertex = vs;
        s.pixel = ps;
        // A filter that paints the camera offset it is given (x in red, y in
        // green, out of 255).
        DataFile::ShaderDef cam = s;
        // Each variant is a copy of s, not of another variant, so it inherits the vertex stage and
        // the base sampler and states just its own pixel source, buffers and uniforms.
        cam.name = "_filter_camoffset_shader";
        cam.glslPixel = kCamOffsetPixel;
        // The vec2 takes 8 bytes, but a std140 block is rounded up to a multiple of 16.
        cam.pixel->buffers = {{"PixelBlock", 0, 16}};
        cam.pixel->uniforms = {{"ov_pCamOffset", 0, 0, 8, 3, 2, 1, 0}};
        // A filter with a sampler parameter on stage 1.
        DataFile::ShaderDef pattern = s;
        pattern.name = "_filter_pattern_shader";
        pattern.glslPixel = kPatternPixel;
        // The base texture must stay on stage 0, where the filter's input is bound; the pattern
        // takes the next stage.
        pattern.pixel->samplers = {{"ov_BaseTexture", 0}, {"g_Pattern", 1}};
        pattern.pixel->buffers = {{"PixelBlock", 0, 16}};
        pattern.pixel->uniforms = {{"g_PatternDimensions", 0, 0, 8, 3, 2, 1, 0}};
        // A filter that paints its parameters and built-in values: red the
        // tint's red plus the premultiply flag, green the tint's green, blue
        // the int count plus the surface width, out of 255.
        DataFile::ShaderDef params = s;
        params.name = "_filter_params_shader";
        params.glslPixel = kParamsPixel;
        params.pixel->buffers = {{"PixelBlock", 0, 32}};
        params.pixel->uniforms = {{"g_Tint", 0, 0, 16, 3, 4, 1, 0},
                                  {"ov_pSurfaceDimensions", 0, 16, 8, 3, 2, 1, 0},
                                  {"ov_pPreMultiplyAlpha", 0, 24, 4, 3, 1, 1, 0},
                                  {"g_Count", 0, 28, 4, 2, 1, 1, 0}};
        DataFile::Writer w;
        const int32_t id = w.AddShaders({s, cam, pattern, params}).Id();
        // The bytes are kept in a member, so they outlive the local reader and remain valid until
        // after TearDown has freed the shaders.
        file = w.Build();
        DataReader r(file.data(), file.size(), file.data() + w.PayloadStart(id), w.Get(id).Size());
        ASSERT_TRUE(Shader_LoadRecords(r));
        ASSERT_GE(Shader_Get(0)->program, 0);
        const uint32_t white = 0xFFFFFFFF;
        // A single white texel lets DrawScene choose the colour by tinting and the size by
        // scaling.
        whiteSlot = Texture_CreateFromData(1, 1, reinterpret_cast<const uint8_t*>(&white), 4, 6);
        // The event type and number are globals shared with other tests, so their values are saved
        // before being replaced.
        savedType = g_EventType;
        savedNumber = g_EventNumber;
        g_EventType = 8; // the room renderer calls the layer methods in the Draw event
        g_EventNumber = 0;
    }
    void TearDown() override
    {
        if (device)
        {
            g_EventType = savedType;
            g_EventNumber = savedNumber;
            // The manager gives up its pool before the surfaces are freed, and targets are popped
            // before that too, so no surface is freed while it is a render target. This also
            // covers a test that ended early with its target still pushed.
            g_EffectsManager.Shutdown();
            g_EffectsManager.ClearDefinitions();
            while (Surface_GetStackDepth() > 0) Surface_PopTarget();
            Surface_FreeAll();
            Texture_Free(whiteSlot);
            // Committing a null pending shader takes the last filter's shader out of use before
            // all shaders are freed.
            Shader_SetPending(nullptr);
            Shader_Commit();
            Shader_FreeAll();
            Vertex_ReleaseDeviceObjects();
        }
        OffscreenGLTest::TearDown();
    }
    // The top half blue, the bottom half red.
    void DrawScene()
    {
        g_RenderStateManager.SetRenderState(12, 1);
        // The 1 x 1 texel scaled by 16 and 8 covers the upper 16 x 8 pixels. The colour has red in
        // its low byte, so 0xFF0000 is blue.
        ASSERT_TRUE(Texture_DrawExt(whiteSlot, 0, 0, 0, 0, 16, 8, 0, 0xFF0000, 1));
        // Quads are batched, so the draw is flushed here, while the target it is meant for is
        // still set.
        Vertex_FlushBatch();
    }
    // Returns the 256 pixels of a 16 x 16 surface, with the pixel at x, y found at index y * 16 +
    // x. If the read fails the vector stays all zero, and the colour checks fail instead of
    // reading a null pointer.
    std::vector<uint32_t> Read(int32_t id)
    {
        DeviceTexture* t = Texture_GetSlot(Surface_GetTexture(id))->texture;
        uint8_t* p = Graphics_ReadTexturePixels(t, 0, 0, 16, 16);
        std::vector<uint32_t> out(256);
        if (p) std::memcpy(out.data(), p, 1024);
        // The pixel buffer belongs to the caller and comes from the memory manager, so it is not
        // released with delete or free.
        MemoryManager::Free(p);
        return out;
    }
    // Calls the method by name on the instance's struct, with the number 1 as the layer argument.
    // The instance must have a struct.
    void CallLayerMethod(EffectInstance* e, const char* name)
    {
        RValue layer(1.0);
        Effect_CallMethod(e->m_pStruct, name, 1, &layer);
    }
    std::vector<uint8_t> file;
    int32_t whiteSlot = -1;
    int32_t savedType = 0, savedNumber = 0;
};

// Pixels read as 32-bit words have red in the low byte and alpha in the high one. Cyan is the
// inverse of red and yellow the inverse of blue, which the filter tests rely on.
constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0xFFFF0000, kCyan = 0xFFFFFF00, kYellow = 0xFF00FFFF;

TEST_F(EffectGLTest, AWholeTargetFilterReplacesEverythingDrawnSoFar)
{
    EffectInstance* e = g_EffectsManager.CreateEffect("_filter_invert");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->m_pStruct, nullptr);
    EXPECT_EQ(e->m_pStruct->m_kind, OBJECT_KIND_FILTER_HOST);
    const int32_t target = Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, target));
    Graphics_Clear(kRed, 1.0f, 0, 1);
    // Everything is drawn before layer_begin, so an inverted result shows that the filter took the
    // whole target and not just what lies between the two calls.
    DrawScene();
    CallLayerMethod(e, "layer_begin"); // not single-layer: no capture
    CallLayerMethod(e, "layer_end");
    EXPECT_EQ(Surface_GetTarget(), target);
    ASSERT_TRUE(Surface_PopTarget());
    const std::vector<uint32_t> p = Read(target);
    // The top was blue and becomes yellow; the bottom held only the red clear and becomes cyan.
    EXPECT_TRUE(ColourNear(p[0], kYellow)) << std::hex << p[0];
    EXPECT_TRUE(ColourNear(p[15 * 16 + 15], kCyan)) << std::hex << p[15 * 16 + 15];
    // Its scratch surface went back to the pool.
    ASSERT_EQ(g_EffectsManager.m_tempSurfaces.size(), 1u);
    // The entry is kept for reuse but must be marked free, or each frame would need another
    // surface.
    EXPECT_FALSE(g_EffectsManager.m_tempSurfaces[0]->inUse);
}

TEST_F(EffectGLTest, AFilterIsGivenTheActiveCamerasViewPosition)
{
    EffectInstance* e = g_EffectsManager.CreateEffect("_filter_camoffset");
    ASSERT_NE(e, nullptr);
    CameraManager_Reset(g_CameraManager);
    CCamera* c = Camera_Create(g_CameraManager);
    c->m_viewX = 51;
    c->m_viewY = 102;
    // The filter takes its offset from the active camera, so creating the camera is not enough.
    g_CameraManager.active = c;
    const int32_t target = Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, target));
    CallLayerMethod(e, "layer_begin");
    CallLayerMethod(e, "layer_end");
    ASSERT_TRUE(Surface_PopTarget());
    const std::vector<uint32_t> p = Read(target);
    // 51 is 0x33 in red and 102 is 0x66 in green, which with full alpha gives 0xFF006633.
    EXPECT_TRUE(ColourNear(p[5 * 16 + 5], 0xFF006633u)) << std::hex << p[5 * 16 + 5];
    // The camera manager is global, so the camera made here is removed for the tests that follow.
    CameraManager_Reset(g_CameraManager);
}

TEST_F(EffectGLTest, ASingleLayerFilterCompositesOnlyThatLayersDrawing)
{
    EffectInstance* e = g_EffectsManager.CreateEffect("_filter_invert");
    ASSERT_NE(e, nullptr);
    uint8_t on = 1;
    // This must be set before layer_begin, which decides by it whether to redirect drawing into a
    // capture.
    Effect_SetParameterValues(e, "ovAffectsSingleLayerOnly", kEffectParamBool, 1, &on);
    const int32_t target = Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, target));
    Graphics_Clear(kRed, 1.0f, 0, 1);
    // Sets a view that fits the 16 x 16 target, so there is a known matrix to compare with the one
    // the capture's camera receives.
    Win32_SetView2D(0, 0, 16, 16, 0);
    float view[16];
    Matrix_Get(MATRIX_VIEW, view);
    CallLayerMethod(e, "layer_begin");
    EXPECT_NE(Surface_GetTarget(), target); // drawing goes to the capture
    // The capture draws through the default camera, which took the view.
    EXPECT_EQ(std::memcmp(Camera_GetDefault(g_CameraManager)->m_view, view, sizeof view), 0);
    DrawScene();                            // the layer: blue over the top half
    // Draws the capture through the filter onto the old target. Blue (0, 0, 1) with alpha 1 turns
    // into (1, 1, 0); where the layer drew nothing alpha is 0, the shader's output is all zero and
    // the red below remains.
    CallLayerMethod(e, "layer_end");
    EXPECT_EQ(Surface_GetTarget(), target);
    ASSERT_TRUE(Surface_PopTarget());
    const std::vector<uint32_t> p = Read(target);
    EXPECT_TRUE(ColourNear(p[0], kYellow)) << std::hex << p[0];           // the layer, inverted
    EXPECT_TRUE(ColourNear(p[15 * 16 + 15], kRed)) << std::hex << p[255]; // untouched below
    // The capture's id must be dropped after use, because the surface goes back to the pool and
    // may be handed to someone else.
    EXPECT_EQ(static_cast<FilterHost*>(e->m_pStruct)->m_captureSurface, -1);
}

TEST_F(EffectGLTest, LayerMethodsActOnlyInTheDrawEventAndWithASurfaceTarget)
{
    EffectInstance* e = g_EffectsManager.CreateEffect("_filter_invert");
    ASSERT_NE(e, nullptr);
    // Without a surface as the target, layer_end does nothing.
    CallLayerMethod(e, "layer_end");
    // Filtering needs a scratch surface from the pool, so an empty pool shows that the method
    // returned before doing any work.
    EXPECT_TRUE(g_EffectsManager.m_tempSurfaces.empty());
    const int32_t target = Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, target));
    Graphics_Clear(kRed, 1.0f, 0, 1);
    // The fixture's TearDown puts the event type back, so the test can leave it changed.
    g_EventType = 3; // Step
    CallLayerMethod(e, "layer_end");
    ASSERT_TRUE(Surface_PopTarget());
    // Had the filter run, the red would have been inverted to cyan.
    EXPECT_TRUE(ColourNear(Read(target)[0], kRed));
}

// The parameters set on a filter reach its shader with the built-in values:
// an array as the float vector, a number as the int, the target's size, and
// the premultiply flag of a single-layer capture.
TEST_F(EffectGLTest, ParametersAndBuiltInValuesReachTheFiltersShader)
{
    // The manager takes the definition into its table, so the test does not delete it. It must be
    // stored before CreateEffect, which would otherwise make a bare definition without these
    // parameters.
    auto* d = new EffectDefinition;
    g_EffectsManager.StoreDefinition("_filter_params", d);
    ASSERT_TRUE(Effect_ParseDefinition(d, R"({"name": "_filter_params", "type": "filter", "parameters": [)"
                                          R"({"name": "g_Tint", "type": "float", "elements": 4, "defaults": [1, 0, 0, 1]},)"
                                          R"({"name": "g_Count", "type": "int", "elements": 1, "default": 1}]})"));
    struct Case
    {
        uint8_t single;
        uint32_t want;
    };
    // Blue is the count 32 plus the width 16, so 48 or 0x30, in both cases. Green is the tint's 1.
    // Red is the tint's 0 plus the premultiply flag, so 0 for the whole target and 0xFF for a
    // capture.
    for (const Case c : {Case{0, 0xFF30FF00u}, Case{1, 0xFF30FFFFu}})
    {
        EffectInstance* e = g_EffectsManager.CreateEffect("_filter_params");
        ASSERT_NE(e, nullptr);
        // No layer holds this instance, so the scope keeps it from the garbage collector while the
        // test allocates arrays and values.
        GCOwnerScope keep(e);
        Effect_SetParameterValues(e, "ovAffectsSingleLayerOnly", kEffectParamBool, 1, &c.single);
        RValue tint;
        RValue_SetArray(&tint, Array_Create());
        RValueArray_Resize(tint.pArray, 4);
        // Gives the tint 0, 1, 0, 1. The default is 1, 0, 0, 1, so if the set value did not
        // arrive, red and green would show it.
        for (int32_t i = 0; i < 4; ++i) *RValueArray_Item(tint.pArray, i) = RValue(i % 2 ? 1.0 : 0.0);
        EXPECT_TRUE(Effect_SetParameter(e, "g_Tint", &tint));
        // The test gives up its own reference before the filter is drawn, so the effect must have
        // kept the array for itself.
        RValue_Free(&tint);
        // Script numbers are reals, so this also tests the conversion to the shader's int.
        const RValue count(32.0);
        EXPECT_TRUE(Effect_SetParameter(e, "g_Count", &count));
        const int32_t target = Surface_Create(16, 16, -1, 6);
        ASSERT_TRUE(Surface_PushTarget(0, target));
        Graphics_Clear(kBlue, 1.0f, 0, 1);
        CallLayerMethod(e, "layer_begin");
        DrawScene();
        CallLayerMethod(e, "layer_end");
        ASSERT_TRUE(Surface_PopTarget());
        // This corner lies outside the half that DrawScene paints. The shader writes alpha 1
        // whatever it is given, so its values must appear here even where the capture is empty.
        const uint32_t got = Read(target)[15 * 16 + 15];
        EXPECT_TRUE(ColourNear(got, c.want)) << int(c.single) << ' ' << std::hex << got;
        Surface_Free(target, false);
    }
}

// A sampler parameter binds frame 0 of its sprite to its stage with the
// definition's options and gives the shader the sprite's size; one that names
// no sprite holds -1 and raises the invalid-reference error when applied.
TEST_F(EffectGLTest, ASamplerParameterBindsItsSpriteWithItsOptions)
{
    // The pattern: its left half red, its right half green. A sprite made and
    // deleted before it leaves a hole in the table below the pattern's index.
    const int32_t hole = Sprite_CreateNew();
    const int32_t index = Sprite_CreateNew();
    // Deleting the lower sprite must not move the other one: its index stays the same, and a
    // lookup that took a position among living sprites for an index would go wrong here.
    ASSERT_TRUE(Sprite_Delete(hole));
    std::vector<uint32_t> texels(16 * 16);
    // The index modulo 16 is the column, so columns 0 to 7 are red and 8 to 15 green in every row.
    for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = i % 16 < 8 ? kRed : 0xFF00FF00;
    const int32_t slot =
        Texture_CreateFromData(16, 16, reinterpret_cast<const uint8_t*>(texels.data()), uint32_t(texels.size() * 4), 6);
    // The entry covers the whole texture. It lives on the stack while the sprite merely points to
    // it, so the sprite has to be deleted before this function returns.
    TexturePageEntry entry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(slot)};
    CSprite* sprite = Sprite_Get(index);
    sprite->m_numFrames = 1;
    sprite->m_width = sprite->m_height = 16;
    sprite->m_ppTPE = new TexturePageEntry*[1];
    sprite->m_ppTPE[0] = &entry;
    // The default must be the name the sprite was given on creation, since the parameter finds its
    // sprite by name.
    const std::string json = std::string(R"({"name": "_filter_pattern", "type": "filter", "parameters": [)") +
                             R"({"name": "g_Pattern", "type": "sampler", "elements": 1, "default": ")" +
                             Sprite_GetName(index) + R"(", "options": "repeat"}]})";
    auto* d = new EffectDefinition;
    g_EffectsManager.StoreDefinition("_filter_pattern", d);
    ASSERT_TRUE(Effect_ParseDefinition(d, json.c_str()));
    auto* missing = new EffectDefinition;
    g_EffectsManager.StoreDefinition("_filter_missing_pattern", missing);
    // The JSON keeps the name "_filter_pattern", so this definition, stored under another key,
    // uses the shader that exists. The effect can then be created, and only its sprite is missing.
    ASSERT_TRUE(Effect_ParseDefinition(missing, R"({"name": "_filter_pattern", "type": "filter", "parameters": [)"
                                                R"({"name": "g_Pattern", "type": "sampler", "elements": 1, )"
                                                R"("default": "sNoSuchSprite"}]})"));

    EffectInstance* e = g_EffectsManager.CreateEffect("_filter_pattern");
    ASSERT_NE(e, nullptr);
    // The sprite's name has been resolved when the instance was created; the member holds the
    // index as a number.
    EXPECT_EQ(RValue_AsReal(e->m_pStruct->FindMember("g_Pattern")), index);
    const int32_t target = Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, target));
    CallLayerMethod(e, "layer_begin");
    CallLayerMethod(e, "layer_end");
    ASSERT_TRUE(Surface_PopTarget());
    std::vector<uint32_t> p = Read(target);
    // Twice the scale: at x 9 the pattern starts again (red) when repeated;
    // clamped it would stay green. Point filtering keeps the colours whole.
    EXPECT_TRUE(ColourNear(p[8 * 16 + 2], 0xFF1000FF)) << std::hex << p[8 * 16 + 2];
    // At x = 6 the coordinate is 6.5 / 16 * 2 = 0.8125, which falls in texel 13, green. At x = 9
    // it is 1.1875, which wraps to 0.1875 and texel 3, red. The blue of 0x10 is the sprite's
    // width, 16.
    EXPECT_TRUE(ColourNear(p[8 * 16 + 6], 0xFF10FF00)) << std::hex << p[8 * 16 + 6];
    EXPECT_TRUE(ColourNear(p[8 * 16 + 9], 0xFF1000FF)) << std::hex << p[8 * 16 + 9];
    // The stage's states are put back afterwards.
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(1, 2), 1u);

    EffectInstance* none = g_EffectsManager.CreateEffect("_filter_missing_pattern");
    ASSERT_NE(none, nullptr);
    // A name that matches no sprite does not stop the creation; the member holds -1, and the error
    // comes when the filter is applied.
    EXPECT_EQ(RValue_AsReal(none->m_pStruct->FindMember("g_Pattern")), -1);
    ASSERT_TRUE(Surface_PushTarget(0, target));
    try
    {
        // Calling layer_end alone is enough, as it is the step that applies the filter and its
        // parameters.
        CallLayerMethod(none, "layer_end");
        ADD_FAILURE() << "no error";
    }
    catch (const ScriptErrorRaised& error)
    {
        EXPECT_NE(std::string(error.what()).find("invalid reference to (sprite) - requested -1"), std::string::npos)
            << error.what();
    }
    // The error left layer_end before it could unwind the render states it had saved, so the depth
    // of that stack is reset by hand. The target still pushed is popped in TearDown.
    g_RenderStateManager.depth = 0;
    // The sprite goes first, while the entry and the texture it refers to still exist.
    Sprite_Delete(index);
    Texture_Free(slot);
}

// ---------------------------------------------------------------------------
// Effects on room layers.

class EffectLayerTest : public RecordingDeviceTest
{
  protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        // The global object is shared by the whole process, so it is made only if no earlier test
        // has done so.
        if (!g_pGlobal) ObjectModel_CreateGlobal();
        DataFile::ShaderDef s;
        s.name = "_filter_x_shader";
        s.glslVertex = kFilterVertex;
        s.glslPixel = kFilterPixel;
        s.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
        DataFile::ShaderStageDef vs;
        vs.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
        DataFile::ShaderStageDef ps;
        ps.samplers = {{"ov_BaseTexture", 0}};
        s.vertex = vs;
        s.pixel = ps;
        DataFile::Writer w;
        const int32_t id = w.AddShaders({s}).Id();
        file = w.Build();
        DataReader r(file.data(), file.size(), file.data() + w.PayloadStart(id), w.Get(id).Size());
        ASSERT_TRUE(Shader_LoadRecords(r));
    }
    void TearDown() override
    {
        // The room goes first because its layers hold the effects; once they are released, the
        // collection below can reclaim the instances.
        delete room;
        g_EffectsManager.ClearDefinitions();
        Shader_FreeAll();
        GC_CollectAll();
        RecordingDeviceTest::TearDown();
    }
    // Gives the layer's filter struct, or null when there is none or it is of another kind. The
    // kind is checked before the cast, which does no check itself.
    static FilterHost* Host(CLayer* layer)
    {
        KXObjectBase* s = Effect_GetInstanceStruct(&layer->m_effect);
        return s && s->m_kind == OBJECT_KIND_FILTER_HOST ? static_cast<FilterHost*>(s) : nullptr;
    }
    CRoom* room = new CRoom();
    std::vector<uint8_t> file;
};

TEST_F(EffectLayerTest, LayersGetTheirFiltersAndOnlyVisibleEnabledOnesStep)
{
    // A legacy layer named "filter_x" and one with stored settings.
    CLayer* legacy = Layer_CreateNamed(room, 0, "filter_x");
    // The name "Glow" says nothing about a filter, so whatever effect this layer gets must come
    // from its stored settings.
    CLayer* stored = Layer_CreateNamed(room, 1, "Glow");
    LayerEffectInfo info;
    char type[] = "_filter_x";
    char name[] = "g_Amount";
    float amount[2] = {0.25f, 0.5f};
    LayerEffectParam param;
    param.m_pName = name;
    param.m_type = 1;
    param.m_count = 2;
    param.m_pFloats = amount;
    info.m_pEffectType = type;
    info.m_numParams = 1;
    info.m_pParams = &param;
    info.m_singleLayerOnly = 1;
    // The layer only borrows these settings, which all live on the stack, so the pointer must be
    // cleared again before the room is deleted.
    stored->m_pEffectInfo = &info;
    CLayer* plain = Layer_CreateNamed(room, 2, "Background");
    // The third layer has neither stored settings nor a filter's name and must come out without an
    // effect.
    for (CLayer* l : {legacy, stored, plain}) g_EffectsManager.SetupLayerEffect(room, l);
    stored->m_pEffectInfo = nullptr; // the settings belong to this test

    ASSERT_TRUE(Effect_IsInstance(&legacy->m_effect));
    ASSERT_TRUE(Effect_IsInstance(&stored->m_effect));
    EXPECT_FALSE(Effect_IsInstance(&plain->m_effect));
    // The room lists the ids of the layers that got an effect, in the order they were set up; the
    // plain layer is absent.
    EXPECT_EQ(room->m_effectLayers, (std::vector<int32_t>{legacy->m_id, stored->m_id}));
    const EffectDefinition* d = static_cast<EffectInstance*>(legacy->m_effect.pObj)->m_pDefinition;
    // The layer's name "filter_x" has become "_filter_x" and then received the suffix, which leads
    // to the shader loaded in SetUp.
    EXPECT_STREQ(d->shaderName, "_filter_x_shader");
    ASSERT_NE(Host(legacy), nullptr);
    // A legacy layer carries no flag of its own, so its filter works on the whole target, while
    // the stored layer passes on its single-layer setting.
    EXPECT_EQ(RValue_AsReal(Host(legacy)->FindMember("ovAffectsSingleLayerOnly")), 0.0);
    EXPECT_EQ(RValue_AsReal(Host(stored)->FindMember("ovAffectsSingleLayerOnly")), 1.0);
    // No definition was loaded for "_filter_x", so this member can come only from the layer's
    // settings. Its two values arrive as an array.
    const RValue* stepped = Host(stored)->FindMember("g_Amount");
    ASSERT_NE(stepped, nullptr);
    ASSERT_EQ(stepped->Kind(), VALUE_ARRAY);
    EXPECT_EQ(RValue_AsReal(RValueArray_Item(stepped->pArray, 1)), 0.5);

    // The layers hold their effects through collections.
    GC_CollectAll();
    stored->m_visible = 0;
    // The enabled state is set through a pending flag that Step takes over, not directly.
    legacy->m_effectEnabledPending = 1;
    g_EffectsManager.Step(room);
    // The start time is -1 until the first step sets it, which makes it a record of whether the
    // filter has been stepped.
    EXPECT_GE(Host(legacy)->m_startTime, 0);
    EXPECT_EQ(Host(stored)->m_startTime, -1); // invisible: no step
    // A disabled effect takes effect at the next step and is not stepped.
    stored->m_visible = 1;
    stored->m_effectEnabledPending = 0;
    g_EffectsManager.Step(room);
    // Step takes over the pending flag before it decides whether to step the effect. The layer is
    // visible again, yet its start time stays -1, so the effect was not stepped even once on the
    // way to being disabled.
    EXPECT_EQ(stored->m_effectEnabled, 0);
    EXPECT_EQ(Host(stored)->m_startTime, -1);
}
} // namespace
