// The gpu_* built-ins on OpenGL: what a script sets through them reaches the
// pixels of the next draw through the batch (blending, colour writes, depth,
// culling, the alpha test, fog, texture filtering and repeat), and the state
// stack and state maps bring it all back.
#include "Files/Function/Families.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/Graphics_Lights.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Graphics/TexturePage.h"
#include "Platform/MemoryManager.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Runner/Header.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Mutex.h"
#include "Support/BuiltinCall.h"
#include "Support/GraphicsFixture.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

namespace
{
constexpr uint32_t kDest = 0xFFC08040; // red 64, green 128, blue 192, opaque

class GpuStateGL : public OffscreenGLTest
{
  protected:
    static void SetUpTestSuite()
    {
        int32_t id = -1;
        if (!g_pGlobal) ObjectModel_CreateGlobal();
        if (Function_Find("gpu_set_blendmode", &id)) return;
        const int32_t major = g_Header.major;
        g_Header.major = 2;
        Graphics3D_RegisterFunctions();
        g_Header.major = major;
    }
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        if (!device) return;
        PrepareBatch();
        g_RenderStateManager.SetRenderState(1, 0); // no depth test until a case asks
    }
    void TearDown() override
    {
        if (device)
        {
            ReleaseBatch();
            if (texture) Graphics_FreeTexture(texture);
            g_RenderStateManager.SetDefaults();
            g_RenderStateManager.depth = 0;
        }
        OffscreenGLTest::TearDown();
    }
    static double Gpu(const char* name, std::vector<RValue> args = {})
    {
        return CallBuiltin(name, std::move(args)).val;
    }
    static RValue B(bool b)
    {
        RValue v(b ? 1.0 : 0.0);
        v.kind = VALUE_BOOL;
        return v;
    }
    // Coloured vertices (format 16) through the batch, drawn at once.
    void Coloured(const std::vector<float>& xyzc)
    {
        std::memcpy(Vertex_AllocVerts(kPrimTriangleList, nullptr, 16, int32_t(xyzc.size() / 4)), xyzc.data(),
                    xyzc.size() * 4);
        Vertex_FlushBatch();
    }
    void Fill(uint32_t colour, float z = 0)
    {
        Coloured(Quad(0, 0, kSize, kSize, z, colour));
    }
    // The target filled with kDest, blending off, then the state as the case sets it.
    void FillDest()
    {
        const uint32_t saved = g_RenderStateManager.GetRenderState(12);
        g_RenderStateManager.SetRenderState(12, 0);
        Fill(kDest);
        g_RenderStateManager.SetRenderState(12, saved);
    }
    // A quad textured with `texture` over the whole target, u from 0 to uMax.
    void Textured(float uMax, uint32_t colour = 0xFFFFFFFF, float z = 0)
    {
        const std::vector<float> q = Quad(0, 0, kSize, kSize, z, colour);
        std::vector<float> v;
        for (size_t i = 0; i < 6; ++i)
        {
            const float u = q[i * 4] == 0 ? 0.0f : uMax, vv = q[i * 4 + 1] == 0 ? 0.0f : 1.0f;
            v.insert(v.end(), {u, vv, q[i * 4 + 3], q[i * 4], q[i * 4 + 1], q[i * 4 + 2]});
        }
        std::memcpy(Vertex_AllocVerts(kPrimTriangleList, texture, 24, 6), v.data(), v.size() * 4);
        Vertex_FlushBatch();
    }
    // A white 1 x 1 texture for the textured draws, blending off.
    bool WhiteTexture()
    {
        const uint32_t white = 0xFFFFFFFF;
        texture = Graphics_CreateTextureFromPixels(&white, 4, 1, 1, nullptr, 6);
        g_RenderStateManager.SetRenderState(12, 0);
        return texture != nullptr;
    }
    DeviceTexture* texture = nullptr;
};

#define NEED_DEVICE()                                                                                             \
    if (!device) GTEST_SKIP() << "no OpenGL device"

TEST_F(GpuStateGL, BlendModesReachThePixels)
{
    NEED_DEVICE();
    struct Case
    {
        const char* what;
        std::function<void()> set;
        uint32_t source, want;
    };
    const Case cases[] = {
        {"normal", [] { Gpu("gpu_set_blendmode", {RValue(0.0)}); }, 0x800000FF, 0xBF6040A0},
        {"additive", [] { Gpu("gpu_set_blendmode", {RValue(1.0)}); }, 0xFF000080, 0xFFC080C0},
        {"max", [] { Gpu("gpu_set_blendmode", {RValue(2.0)}); }, 0xFF000080, 0xFFC080A0},
        {"subtract", [] { Gpu("gpu_set_blendmode", {RValue(3.0)}); }, 0xFF000080, 0x00C08020},
        {"ext one, one", [] { Gpu("gpu_set_blendmode_ext", {RValue(2.0), RValue(2.0)}); }, 0x40000080,
         0xFFC080C0},
        // Colour by source alpha over the target; alpha of the source alone.
        {"sepalpha", [] { Gpu("gpu_set_blendmode_ext_sepalpha", {RValue(5.0), RValue(6.0), RValue(2.0), RValue(1.0)}); },
         0x800000FF, 0x806040A0},
        {"blending off", [] { Gpu("gpu_set_blendenable", {B(false)}); }, 0x800000FF, 0x800000FF},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        g_RenderStateManager.SetRenderState(12, 1);
        FillDest();
        c.set();
        Fill(c.source);
        EXPECT_TRUE(ColourNear(Pixel(8, 8), c.want)) << std::hex << Pixel(8, 8);
        Gpu("gpu_set_blendmode", {RValue(0.0)});
    }
}

TEST_F(GpuStateGL, ColourWritesKeepTheChannelsSwitchedOff)
{
    NEED_DEVICE();
    FillDest();
    Gpu("gpu_set_colourwriteenable", {B(true), B(false), B(true), B(false)});
    Fill(0x00FFFFFF);
    EXPECT_TRUE(ColourNear(Pixel(8, 8), 0xFFFF80FF)) << std::hex << Pixel(8, 8);
    RValue all;
    RValue_SetArray(&all, Array_Create());
    RValueArray_Resize(all.pArray, 4);
    for (int32_t i = 0; i < 4; ++i) *RValueArray_Item(all.pArray, i) = RValue(i == 1 ? 1.0 : 0.0);
    FillDest();
    Gpu("gpu_set_colorwriteenable", {all});
    RValue_Free(&all);
    Fill(0x00FFFFFF);
    EXPECT_TRUE(ColourNear(Pixel(8, 8), 0xFFC0FF40)) << std::hex << Pixel(8, 8);
}

TEST_F(GpuStateGL, DepthTestAndDepthWriteDecideWhatLaterDrawsCover)
{
    NEED_DEVICE();
    // The 2-D view looks along +z: a larger z lies farther away.
    Gpu("gpu_set_ztestenable", {B(true)});
    Gpu("gpu_set_zfunc", {RValue(4.0)}); // less or equal
    Fill(0xFF0000FF, 10);
    Fill(0xFF00FF00, 20); // behind: hidden
    EXPECT_EQ(Pixel(8, 8), 0xFF0000FFu);
    Gpu("gpu_set_zwriteenable", {B(false)});
    Fill(0xFFFF0000, 5); // in front, but leaves the depth as it was
    Fill(0xFF00FFFF, 7); // still in front of 10
    EXPECT_EQ(Pixel(8, 8), 0xFF00FFFFu);
    Gpu("gpu_set_zwriteenable", {B(true)});
    Gpu("gpu_set_zfunc", {RValue(5.0)}); // greater
    Fill(0xFFFFFFFF, 9);                 // nearer than 10 fails
    EXPECT_EQ(Pixel(8, 8), 0xFF00FFFFu);
    Fill(0xFFFFFFFF, 11);
    EXPECT_EQ(Pixel(8, 8), 0xFFFFFFFFu);
    Gpu("gpu_set_ztestenable", {B(false)});
    Fill(0xFF000000, 30);
    EXPECT_EQ(Pixel(8, 8), 0xFF000000u);

    // A surface made by the engine has a depth buffer of its own, cleared with it.
    const int32_t surface = Surface_Create(kSize, kSize, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, surface));
    Graphics_Clear(0xFF000000, 1.0f, 0, 3);
    Gpu("gpu_set_ztestenable", {B(true)});
    Gpu("gpu_set_zfunc", {RValue(4.0)});
    Fill(0xFF0000FF, 10);
    Fill(0xFF00FF00, 20);
    Vertex_FlushBatch();
    ASSERT_TRUE(Surface_PopTarget());
    DeviceTexture* t = Texture_GetSlot(Surface_GetTexture(surface))->texture;
    uint8_t* p = Graphics_ReadTexturePixels(t, 8, 8, 1, 1);
    ASSERT_NE(p, nullptr);
    uint32_t got = 0;
    std::memcpy(&got, p, 4);
    MemoryManager::Free(p);
    EXPECT_EQ(got, 0xFF0000FFu) << std::hex << got;
    Surface_Free(surface, false);
}

TEST_F(GpuStateGL, CullModesDropFacesByTheirWindingOnScreen)
{
    NEED_DEVICE();
    // Left half clockwise on screen (y grows downwards), right half counter-clockwise.
    auto draw = [&] {
        g_RenderStateManager.SetRenderState(12, 0);
        const float black[4] = {0, 0, 0, 1};
        device->ClearRenderTarget(colour, black);
        std::vector<float> cw = Quad(0, 0, 8, kSize, 0, 0xFF0000FF);
        std::vector<float> ccw = Quad(8, 0, kSize, kSize, 0, 0xFF00FF00);
        // Reversing each triangle's corners turns its winding over.
        for (size_t t = 0; t < 2; ++t)
            for (size_t k = 0; k < 4; ++k) std::swap(ccw[(t * 3 + 1) * 4 + k], ccw[(t * 3 + 2) * 4 + k]);
        cw.insert(cw.end(), ccw.begin(), ccw.end());
        Coloured(cw);
        return std::make_pair(Pixel(4, 8), Pixel(12, 8));
    };
    struct Case
    {
        double mode;
        bool clockwiseDrawn, counterDrawn;
    };
    for (const Case& c : {Case{0, true, true}, Case{1, false, true}, Case{2, true, false}, Case{3, true, true}})
    {
        SCOPED_TRACE(c.mode);
        Gpu("gpu_set_cullmode", {RValue(c.mode)});
        EXPECT_EQ(Gpu("gpu_get_cullmode"), c.mode);
        const auto [left, right] = draw();
        EXPECT_EQ(left, c.clockwiseDrawn ? 0xFF0000FFu : 0xFF000000u) << std::hex << left;
        EXPECT_EQ(right, c.counterDrawn ? 0xFF00FF00u : 0xFF000000u) << std::hex << right;
    }
}

TEST_F(GpuStateGL, AlphaTestAndFogReachTexturedDraws)
{
    NEED_DEVICE();
    ASSERT_TRUE(WhiteTexture());
    Fill(0xFF000000);
    Gpu("gpu_set_alphatestenable", {B(true)});
    Gpu("gpu_set_alphatestref", {RValue(128.0)});
    EXPECT_EQ(Gpu("gpu_get_alphatestref"), 128);
    Textured(1, 0x80FFFFFF); // alpha 128: not above the reference
    EXPECT_EQ(Pixel(8, 8), 0xFF000000u) << std::hex << Pixel(8, 8);
    Textured(1, 0x81FFFFFF);
    EXPECT_EQ(Pixel(8, 8), 0x81FFFFFFu) << std::hex << Pixel(8, 8);
    Gpu("gpu_set_alphatestenable", {B(false)});

    // Fog in view space: the quad at the fog end takes the fog colour whole.
    float worldView[16];
    Matrix_Get(MATRIX_WORLD_VIEW, worldView);
    const double viewZ = worldView[14];
    Gpu("gpu_set_fog", {B(true), RValue(double(0x0000FF)), RValue(viewZ - 100), RValue(viewZ)});
    Textured(1, 0xFF00FF00);
    EXPECT_TRUE(ColourNear(Pixel(8, 8), 0xFF0000FF)) << std::hex << Pixel(8, 8);
    Gpu("gpu_set_fog", {B(false), RValue(0.0), RValue(0.0), RValue(1.0)});
    Textured(1, 0xFF00FF00);
    EXPECT_EQ(Pixel(8, 8), 0xFF00FF00u) << std::hex << Pixel(8, 8);
}

TEST_F(GpuStateGL, TextureFilterAndRepeatFollowTheirStage)
{
    NEED_DEVICE();
    // Two texels, black then white, stretched over the target.
    const uint32_t texels[2] = {0xFF000000, 0xFFFFFFFF};
    texture = Graphics_CreateTextureFromPixels(texels, 8, 2, 1, nullptr, 6);
    ASSERT_NE(texture, nullptr);
    g_RenderStateManager.SetRenderState(12, 0);
    auto red = [&](uint32_t x) { return Pixel(x, 8) & 0xFF; };

    // u runs 0..2: repeated, the pattern comes twice; clamped, the right half is white.
    Gpu("gpu_set_texfilter", {B(false)});
    Gpu("gpu_set_texrepeat", {B(true)});
    EXPECT_EQ(Gpu("gpu_get_texrepeat"), 1);
    Textured(2);
    EXPECT_EQ(red(2), 0u);
    EXPECT_EQ(red(10), 0u);
    EXPECT_EQ(red(14), 255u);
    Gpu("gpu_set_texrepeat", {B(false)});
    Textured(2);
    EXPECT_EQ(red(10), 255u);

    // Point sampling keeps the edge hard; linear blends the texels near it.
    Textured(1);
    EXPECT_EQ(red(6), 0u);
    Gpu("gpu_set_texfilter_ext", {RValue(1.0), B(true)}); // another stage: stage 0 stays point
    Textured(1);
    EXPECT_EQ(red(6), 0u);
    Gpu("gpu_set_texfilter_ext", {RValue(0.0), B(true)});
    EXPECT_EQ(Gpu("gpu_get_texfilter_ext", {RValue(0.0)}), 1);
    Textured(1);
    EXPECT_GT(red(6), 32u);
    EXPECT_LT(red(6), 224u);
    Gpu("gpu_set_texrepeat_ext", {RValue(0.0), B(true)});
    Textured(2);
    EXPECT_LT(red(9), 128u); // the second pass starts black again
}

TEST_F(GpuStateGL, TheStateStackAndStateMapsBringDrawingBack)
{
    NEED_DEVICE();
    g_RenderStateManager.SetRenderState(12, 1);
    const int32_t map = int32_t(Gpu("gpu_get_state"));
    auto spoil = [] {
        Gpu("gpu_set_blendmode", {RValue(1.0)});
        Gpu("gpu_set_colourwriteenable", {B(false), B(true), B(false), B(true)});
        Gpu("gpu_set_cullmode", {RValue(1.0)});
        Gpu("gpu_set_alphatestenable", {B(true)});
        Gpu("gpu_set_alphatestref", {RValue(255.0)});
    };
    auto expectNormal = [&](const char* what) {
        SCOPED_TRACE(what);
        FillDest();
        Fill(0x800000FF); // clockwise: drawn only without culling
        EXPECT_TRUE(ColourNear(Pixel(8, 8), 0xBF6040A0)) << std::hex << Pixel(8, 8);
    };
    Gpu("gpu_push_state");
    spoil();
    Gpu("gpu_pop_state");
    expectNormal("popped");

    spoil();
    Gpu("gpu_set_state", {RValue(double(map))});
    expectNormal("from the map");
    {
        MutexLock lock(DS_GetMutex());
        DS_MapDestroy(map);
    }
}

// The light built-ins reach the lit built-in program: the ambient colour, a
// light only while enabled, and nothing of it once lighting is off.
TEST_F(GpuStateGL, LightsFromTheBuiltinsLightNormalVertices)
{
    NEED_DEVICE();
    ASSERT_TRUE(WhiteTexture());
    const auto savedLights = std::to_array(g_Lights);
    const uint32_t savedAmbient = g_AmbientColour, savedScriptAmbient = g_ScriptAmbient;
    auto lit = [&] {
        // Format 36: position, a normal towards the eye, colour, u, v.
        const std::vector<float> q = Quad(0, 0, kSize, kSize, 0, 0x80FFFFFF);
        std::vector<float> v;
        for (size_t i = 0; i < 6; ++i)
            v.insert(v.end(), {q[i * 4], q[i * 4 + 1], q[i * 4 + 2], 0, 0, -1, q[i * 4 + 3], 0.5f, 0.5f});
        std::memcpy(Vertex_AllocVerts(kPrimTriangleList, texture, 36, 6), v.data(), v.size() * 4);
        Vertex_FlushBatch();
        return Pixel(8, 8);
    };
    for (double i = 0; i < 8; ++i) Gpu("draw_light_enable", {RValue(i), B(false)});
    Gpu("draw_light_define_ambient", {RValue(double(0x202020))});
    Gpu("draw_light_define_direction", {RValue(0.0), RValue(0.0), RValue(0.0), RValue(2.0), RValue(double(0x0000FF))});
    Gpu("draw_set_lighting", {B(true)});
    EXPECT_TRUE(ColourNear(lit(), 0x80202020)) << std::hex << Pixel(8, 8); // defined, not enabled: ambient alone
    Gpu("draw_light_enable", {RValue(0.0), B(true)});
    EXPECT_TRUE(ColourNear(lit(), 0x802020FF)) << std::hex << Pixel(8, 8);
    // Redefined as a point light, it lights only within its range.
    Gpu("draw_light_define_point", {RValue(0.0), RValue(8.0), RValue(8.0), RValue(-100.0), RValue(50.0),
                                    RValue(double(0x00FF00))});
    EXPECT_TRUE(ColourNear(lit(), 0x80202020)) << std::hex << Pixel(8, 8);
    Gpu("draw_light_define_point", {RValue(0.0), RValue(8.0), RValue(8.0), RValue(-100.0), RValue(500.0),
                                    RValue(double(0x00FF00))});
    const uint32_t inRange = lit();
    EXPECT_GT((inRange >> 8) & 0xFF, 0xC0u) << std::hex << inRange;
    Gpu("draw_set_lighting", {B(false)});
    EXPECT_EQ(lit(), 0x80FFFFFFu) << std::hex << Pixel(8, 8);

    std::copy(savedLights.begin(), savedLights.end(), g_Lights);
    for (ScriptLight& l : g_ScriptLights) l = ScriptLight{};
    g_AmbientColour = savedAmbient;
    g_ScriptAmbient = savedScriptAmbient;
}
// A game's own 3-D format (position, normal, texture coordinates, colour, in
// that order) drawn by vertex_submit is lit by the lit built-in program as
// the light built-ins define it, copied into the batch or frozen.
TEST_F(GpuStateGL, AScriptsOwnFormatWithNormalsIsLitThroughVertexSubmit)
{
    NEED_DEVICE();
    int32_t id = -1;
    if (!Function_Find("vertex_format_begin", &id)) VertexFormat_RegisterFunctions();
    if (!Function_Find("vertex_create_buffer", &id)) VertexBuffer_RegisterFunctions();
    const auto savedLights = std::to_array(g_Lights);
    const uint32_t savedAmbient = g_AmbientColour, savedScriptAmbient = g_ScriptAmbient;
    CallBuiltin("vertex_format_begin", {});
    for (const char* add : {"vertex_format_add_position_3d", "vertex_format_add_normal", "vertex_format_add_texcoord",
                            "vertex_format_add_colour"})
        CallBuiltin(add, {});
    const RValue format = CallBuiltin("vertex_format_end", {});
    const RValue vb = CallBuiltin("vertex_create_buffer", {});
    CallBuiltin("vertex_begin", {vb, format});
    for (auto [x, y] : {std::pair{0, 0}, {16, 0}, {16, 16}, {16, 16}, {0, 16}, {0, 0}})
    {
        CallBuiltin("vertex_position_3d", {vb, RValue(double(x)), RValue(double(y)), RValue(0.0)});
        CallBuiltin("vertex_normal", {vb, RValue(0.0), RValue(0.0), RValue(-1.0)}); // towards the eye
        CallBuiltin("vertex_texcoord", {vb, RValue(0.5), RValue(0.5)});
        CallBuiltin("vertex_colour", {vb, RValue(double(0xFFFFFF)), RValue(0.5)});
    }
    CallBuiltin("vertex_end", {vb});
    auto submit = [&] {
        const float black[4] = {0, 0, 0, 1};
        Vertex_FlushBatch();
        device->ClearRenderTarget(colour, black);
        Graphics_ResetTextureStages(); // no texture of the game's samples white, as at a frame's start
        CallBuiltin("vertex_submit", {vb, RValue(4.0), RValue(-1.0)});
        Vertex_FlushBatch();
        return Pixel(8, 8);
    };
    // Every corner lies 33 from (8, 8, -31), at an angle whose cosine is 31 / 33.
    auto point = [](double range) {
        Gpu("draw_light_define_point",
            {RValue(0.0), RValue(8.0), RValue(8.0), RValue(-31.0), RValue(range), RValue(double(0x00FF00))});
    };
    const struct
    {
        const char* what;
        std::function<void()> set;
        uint32_t want;
    } steps[] = {
        {"lighting off", [] {}, 0x7FFFFFFF},
        {"no light, black ambient",
         [] {
             for (double i = 0; i < 8; ++i) Gpu("draw_light_enable", {RValue(i), B(false)});
             Gpu("draw_light_define_ambient", {RValue(0.0)});
             Gpu("draw_set_lighting", {B(true)});
         },
         0x7F000000},
        {"a red light facing it",
         [] {
             Gpu("draw_light_define_direction",
                 {RValue(0.0), RValue(0.0), RValue(0.0), RValue(1.0), RValue(double(0x0000FF))});
             Gpu("draw_light_enable", {RValue(0.0), B(true)});
         },
         0x7F0000FF},
        {"a point light reaching just past the corners", [&] { point(33.01); }, 0x7F00F000},
        {"a point light reaching exactly to the corners", [&] { point(33); }, 0x7F000000},
        {"the point light made directional again",
         [] {
             Gpu("draw_light_define_direction",
                 {RValue(0.0), RValue(0.0), RValue(0.0), RValue(1.0), RValue(double(0xFF0000))});
         },
         0x7FFF0000},
        {"a grey ambient added", [] { Gpu("draw_light_define_ambient", {RValue(double(0x404040))}); }, 0x7FFF4040},
        {"frozen", [&] { CallBuiltin("vertex_freeze", {vb}); }, 0x7FFF4040},
        {"lighting off again", [] { Gpu("draw_set_lighting", {B(false)}); }, 0x7FFFFFFF},
    };
    for (const auto& s : steps)
    {
        s.set();
        const uint32_t got = submit();
        EXPECT_TRUE(ColourNear(got, s.want)) << s.what << ": " << std::hex << got;
    }
    CallBuiltin("vertex_delete_buffer", {vb});
    CallBuiltin("vertex_format_delete", {format});
    std::copy(savedLights.begin(), savedLights.end(), g_Lights);
    for (ScriptLight& l : g_ScriptLights) l = ScriptLight{};
    g_AmbientColour = savedAmbient;
    g_ScriptAmbient = savedScriptAmbient;
}

// After a draw, the OpenGL state holds what the built-ins asked for: the
// separate blend factors, the colour mask, depth, culling, and the address
// mode and filters of the sampler on stage 0.
TEST_F(GpuStateGL, TheDeviceStateFollowsTheBuiltins)
{
    NEED_DEVICE();
    ASSERT_TRUE(WhiteTexture());
    Gpu("gpu_set_blendenable", {B(true)});
    Gpu("gpu_set_blendmode_ext_sepalpha", {RValue(5.0), RValue(6.0), RValue(2.0), RValue(8.0)});
    Gpu("gpu_set_colourwriteenable", {B(true), B(true), B(false), B(true)});
    Gpu("gpu_set_ztestenable", {B(true)});
    Gpu("gpu_set_zwriteenable", {B(false)});
    Gpu("gpu_set_zfunc", {RValue(7.0)});
    Gpu("gpu_set_cullmode", {RValue(2.0)});
    Gpu("gpu_set_texrepeat_ext", {RValue(0.0), B(true)});
    Gpu("gpu_set_texfilter_ext", {RValue(0.0), B(false)});
    Textured(1);
    auto integer = [](GLenum name) {
        GLint v = 0;
        glGetIntegerv(name, &v);
        return v;
    };
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(integer(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(integer(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(integer(GL_BLEND_SRC_ALPHA), GL_ONE);
    EXPECT_EQ(integer(GL_BLEND_DST_ALPHA), GL_ONE_MINUS_DST_ALPHA);
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_EQ(std::vector<int>(mask, mask + 4), (std::vector<int>{1, 1, 0, 1}));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), GL_FALSE);
    EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_GEQUAL);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(integer(GL_CULL_FACE_MODE), GL_BACK);
    glActiveTexture(GL_TEXTURE0);
    const GLuint sampler = GLuint(integer(GL_SAMPLER_BINDING));
    ASSERT_NE(sampler, 0u);
    GLint wrap = 0, mag = 0;
    glGetSamplerParameteriv(sampler, GL_TEXTURE_WRAP_S, &wrap);
    glGetSamplerParameteriv(sampler, GL_TEXTURE_MAG_FILTER, &mag);
    EXPECT_EQ(wrap, GL_REPEAT);
    EXPECT_EQ(mag, GL_NEAREST);
}
} // namespace
