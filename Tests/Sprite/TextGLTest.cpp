// Text drawn through OpenGL: the default font's glyph quads go through the
// vertex batch and the built-in textured program into a target that is read
// back and compared with a golden image our own drawing made
// (ORVANE_WRITE_GOLDEN=1 writes it anew). The distance-field programs
// compile and link on the same device.
#include "Files/Font/Font.h"
#include "Files/Font/Font_Device.h"
#include "Files/Font/Text.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Runner/Header.h"
#include "Files/Shader/Shader.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Support/GraphicsFixture.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kW = 64, kH = 16;

// The source file's folder as the compiler named it (relative to the build
// folder), reached from the build folder, a test folder below it or the tree.
std::string GoldenPath()
{
    std::string here = __FILE__;
    const std::string dir = here.substr(0, here.find_last_of('/')) + "/Golden";
    std::vector<std::string> candidates = {dir, "../" + dir};
    if (dir.rfind("../", 0) == 0) candidates.push_back(dir.substr(3));
    for (const std::string& c : candidates)
        if (std::ifstream(c + "/text_default_font.png"))
            return c + "/text_default_font.png";
    return dir + "/text_default_font.png";
}

class TextGLTest : public OffscreenGLTest
{
  protected:
    void SetUp() override
    {
        setenv("LP_NUM_THREADS", "2", 0);
        OffscreenGLTest::SetUp();
        if (!device)
            return;
        HostTextureDesc desc;
        desc.width = kW;
        desc.height = kH;
        desc.bind = kHostBindRenderTarget | kHostBindShaderResource;
        ASSERT_EQ(device->CreateTexture(desc, nullptr, 0, &target), kHostOk);
        device->SetRenderTargets(1, &target, nullptr);
        Graphics_SetDeviceViewport(0, 0, kW, kH);
        Graphics_SetViewArea(0, 0, kW, kH, 0);
        float identity[16];
        Matrix_Identity(identity);
        Matrix_Set(MATRIX_WORLD, identity);
        const float black[4] = {0, 0, 0, 1};
        device->ClearRenderTarget(target, black);
        Vertex_CreateBuiltinShaders();
        g_RenderStateManager.SetRenderState(2, 0); // no depth test
        g_Header.newGeneration = true;
        Text_ResetState();
        FontDevice_SetDrawState(0xFFFFFFFF, 1.0f, 0.0f); // white text
    }
    void TearDown() override
    {
        if (device)
        {
            Vertex_FlushBatch();
            Text_Shutdown();
            Shader_FreeAll();
            Vertex_ReleaseDeviceObjects();
            device->Release(target);
        }
        OffscreenGLTest::TearDown();
    }
    std::vector<uint32_t> Read()
    {
        std::vector<uint32_t> pixels(kW * kH);
        EXPECT_EQ(device->ReadTexture(target, 0, 0, kW, kH, pixels.data(), kW * 4), kHostOk);
        return pixels;
    }
    HostTexture* target = nullptr;
};

TEST_F(TextGLTest, DefaultFontTextMatchesTheGoldenImage)
{
    Text_Draw(2, 2, "Orvane", -1, -1);
    Vertex_FlushBatch();
    std::vector<uint32_t> pixels = Read();

    // The ink lies inside the measured string and is white; the rest stays black.
    const int32_t width = int32_t(Text_StringWidth("Orvane", -1, -1));
    int32_t lit = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
        {
            const uint32_t p = pixels[y * kW + x];
            if ((p & 0xFF) < 0x40)
                continue;
            ++lit;
            EXPECT_LT(int32_t(x), 2 + width + 1) << x << "," << y;
            EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF); // grey: white text over black
        }
    EXPECT_GT(lit, 40);

    if (std::getenv("ORVANE_WRITE_GOLDEN"))
    {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = kW;
        image.height = kH;
        image.format = PNG_FORMAT_RGBA;
        ASSERT_TRUE(png_image_write_to_file(&image, GoldenPath().c_str(), 0, pixels.data(), 0, nullptr));
    }
    std::ifstream in(GoldenPath(), std::ios::binary);
    ASSERT_TRUE(in) << "missing " << GoldenPath();
    const std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int32_t gw = 0, gh = 0;
    const uint8_t* golden = Image_DecodePNG(png.data(), png.size(), gw, gh, false);
    ASSERT_NE(golden, nullptr);
    ASSERT_EQ(gw, int32_t(kW));
    ASSERT_EQ(gh, int32_t(kH));
    int32_t differing = 0;
    for (uint32_t i = 0; i < kW * kH; ++i)
    {
        uint32_t g;
        std::memcpy(&g, golden + size_t(i) * 4, 4);
        if (!ColourNear(pixels[i] | 0xFF000000u, g | 0xFF000000u, 2))
            ++differing;
    }
    EXPECT_EQ(differing, 0);
}

// A distance-field font from a file draws through the plain distance-field
// program: its glyph cache is filled and uploaded, the program is engaged for
// the pass, and the game's shader state is as it was afterwards.
TEST_F(TextGLTest, DistanceFieldTextFromAFileDraws)
{
    Font_Init();
    Font_InitSdfShaders();
    const int32_t font = Font_AddFromFile("DejaVuSans.ttf", 12.0f, false, false, 32, 127);
    ASSERT_GE(font, 0);
    Font_Get(font)->SetSdfEnabled(true);
    Text_SetFont(font);
    Text_Draw(2, 1, "Hi", -1, -1);
    Vertex_FlushBatch();
    EXPECT_EQ(Shader_GetCurrent(), nullptr);
    const std::vector<uint32_t> pixels = Read();
    int32_t lit = 0;
    for (uint32_t p : pixels)
        lit += (p & 0xFF) > 0x80;
    EXPECT_GT(lit, 15);
    // "H" lies in the first dozen columns: its left stem is lit down the middle row.
    int32_t stem = 0;
    for (uint32_t x = 0; x < 12; ++x)
        stem += (pixels[8 * kW + x] & 0xFF) > 0x80;
    EXPECT_GE(stem, 1);
    Text_SetFont(-1);
    Font_Shutdown();
}

TEST_F(TextGLTest, DistanceFieldProgramsLinkAndAreFoundByName)
{
    Font_InitSdfShaders();
    for (const char* name : {"__kx_sdf_shader", "__kx_sdf_effect_shader", "__kx_sdf_blur_shader"})
    {
        const int32_t id = Shader_FindByName(name);
        ASSERT_GE(id, 0) << name;
        const ShaderRecord* r = Shader_Get(id);
        EXPECT_FALSE(r->hasError) << name;
        EXPECT_GE(r->matrices, 0) << name;
    }
    EXPECT_GE(Shader_GetUniform(Shader_Get(Shader_FindByName("__kx_sdf_effect_shader")), "ov_SDF_Core_Col"), 0);
    // Calling it again finds the programs instead of adding more.
    const int32_t count = Shader_Count();
    Font_InitSdfShaders();
    EXPECT_EQ(Shader_Count(), count);
}
} // namespace

// Every form of draw_text puts a font from a file's glyphs on the same
// pixels when it neither turns, scales nor shades them, and right-aligned
// text ends where string_width says.
TEST_F(TextGLTest, EveryDrawTextFormLightsTheSamePixels)
{
    Font_Init();
    const int32_t font = Font_AddFromFile("DejaVuSans.ttf", 10.0f, false, false, 32, 127);
    ASSERT_GE(font, 0);
    Text_SetFont(font);
    const float black[4] = {0, 0, 0, 1};
    auto draw = [&](int form) {
        device->ClearRenderTarget(target, black);
        const char* text = "Hi\xC3\xA9";
        switch (form)
        {
        case 0: Text_Draw(40, 2, text, -1, -1); break;
        case 1: Text_DrawColour(40, 2, text, -1, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1.0f); break;
        case 2: Text_DrawTransformed(40, 2, text, -1, -1, 1.0f, 1.0f, 0.0f); break;
        default:
            Text_DrawTransformedColour(40, 2, text, -1, -1, 1.0f, 1.0f, 0.0f, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                                       0xFFFFFF, 1.0f);
        }
        Vertex_FlushBatch();
        return Read();
    };
    for (int32_t halign : {0, 2})
    {
        Text_SetHAlign(halign);
        const std::vector<uint32_t> plain = draw(0);
        int32_t lit = 0, right = -1, left = kW;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x)
                if ((plain[y * kW + x] & 0xFF) > 0x40)
                {
                    ++lit;
                    right = std::max(right, int32_t(x));
                    left = std::min(left, int32_t(x));
                }
        ASSERT_GT(lit, 20);
        const int32_t width = Text_StringWidth("Hi\xC3\xA9", -1, -1);
        if (halign == 2)
            EXPECT_LT(right, 40);
        else
            EXPECT_LT(right, 40 + width);
        for (int form = 1; form < 4; ++form)
        {
            SCOPED_TRACE(form * 10 + halign);
            const std::vector<uint32_t> other = draw(form);
            int32_t differing = 0;
            for (uint32_t i = 0; i < kW * kH; ++i)
                differing += !ColourNear(plain[i] | 0xFF000000u, other[i] | 0xFF000000u, 8);
            EXPECT_EQ(differing, 0);
        }
    }
    Text_SetHAlign(0);
    Text_SetFont(-1);
    Font_Shutdown();
}
