// Block-compressed textures (formats 1 to 5): the CPU decoder that devices
// without the block formats use, and the textures drawn on OpenGL, each
// against a known 4 x 4 image.
#include "Support/GraphicsFixture.h"

#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/TexturedQuad.h"

#include <cstring>

namespace
{
// Colour blocks of red (5:6:5 0xF800) and blue (0x001F); rows of indices
// 0, 1, 2, 3. In the first the red end comes first (four colours); in the
// second blue comes first (three colours and transparent black).
const uint8_t kRedFirst[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF};
const uint8_t kBlueFirst[8] = {0x1F, 0x00, 0x00, 0xF8, 0x00, 0x55, 0xAA, 0xFF};

// An alpha block of BC3: two alphas and a 3-bit index per texel, one index per row.
std::vector<uint8_t> AlphaBlock(uint8_t a0, uint8_t a1, const int (&rows)[4])
{
    uint64_t bits = 0;
    for (int t = 0; t < 16; ++t) bits |= uint64_t(rows[t / 4]) << (3 * t);
    std::vector<uint8_t> b = {a0, a1};
    for (int i = 0; i < 6; ++i) b.push_back(uint8_t(bits >> (8 * i)));
    return b;
}

struct Image
{
    const char* what;
    uint32_t format;
    std::vector<uint8_t> data;
    uint32_t rows[4]; // every texel of row y; red in the low byte
};

std::vector<Image> KnownImages()
{
    std::vector<uint8_t> bc2 = {0xFF, 0xFF, 0x88, 0x88, 0x00, 0x00, 0x44, 0x44};
    bc2.insert(bc2.end(), kRedFirst, kRedFirst + 8);
    std::vector<uint8_t> bc3 = AlphaBlock(200, 100, {0, 1, 2, 7});
    bc3.insert(bc3.end(), kRedFirst, kRedFirst + 8);
    std::vector<uint8_t> bc3six = AlphaBlock(100, 200, {2, 6, 7, 1});
    bc3six.insert(bc3six.end(), kBlueFirst, kBlueFirst + 8);
    return {
        {"BC1, four colours", 1, {kRedFirst, kRedFirst + 8}, {0xFF0000FF, 0xFFFF0000, 0xFF5500AA, 0xFFAA0055}},
        {"BC1, three colours", 2, {kBlueFirst, kBlueFirst + 8}, {0xFFFF0000, 0xFF0000FF, 0xFF7F007F, 0x00000000}},
        {"BC2", 3, bc2, {0xFF0000FF, 0x88FF0000, 0x005500AA, 0x44AA0055}},
        {"BC2 (format 4)", 4, bc2, {0xFF0000FF, 0x88FF0000, 0x005500AA, 0x44AA0055}},
        {"BC3, eight alphas", 5, bc3, {0xC80000FF, 0x64FF0000, 0xB95500AA, 0x72AA0055}},
        // The colour block of BC3 always has four colours.
        {"BC3, six alphas", 5, bc3six, {0x78FF0000, 0x000000FF, 0xFFAA0055, 0xC85500AA}},
    };
}

HostFormat BlockFormat(uint32_t format)
{
    return format <= 2 ? HostFormat::BC1 : format <= 4 ? HostFormat::BC2 : HostFormat::BC3;
}
} // namespace

TEST(CompressedTexture, TheDecoderGivesTheKnownImages)
{
    for (const Image& image : KnownImages())
    {
        ASSERT_EQ(image.data.size(), Host_FormatDataSize(BlockFormat(image.format), 4, 4)) << image.what;
        uint32_t pixels[16] = {};
        Host_DecodeBlocks(BlockFormat(image.format), 4, 4, image.data.data(), pixels);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(pixels[y * 4 + x], image.rows[y]) << image.what << " " << x << "," << y << std::hex;
    }
    // A 6 x 5 image takes 2 x 2 blocks; pixels past its edges are not written.
    EXPECT_EQ(Host_FormatDataSize(HostFormat::BC1, 6, 5), 32u);
    EXPECT_EQ(Host_FormatDataSize(HostFormat::BC3, 6, 5), 64u);
    std::vector<uint8_t> blocks(4 * 8);
    for (int i = 0; i < 4; ++i) std::memcpy(blocks.data() + 8 * i, kRedFirst, 8);
    std::vector<uint32_t> pixels(6 * 5 + 1, 0x12345678);
    Host_DecodeBlocks(HostFormat::BC1, 6, 5, blocks.data(), pixels.data());
    EXPECT_EQ(pixels[5], 0xFF0000FFu);
    EXPECT_EQ(pixels[3 * 6 + 5], 0xFFAA0055u);
    EXPECT_EQ(pixels[4 * 6 + 5], 0xFF0000FFu); // row 4 is row 0 of the lower blocks
    EXPECT_EQ(pixels[6 * 5], 0x12345678u);
}

class CompressedTextureGL : public OffscreenGLTest
{
  protected:
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        if (!device) return;
        PrepareBatch();
        g_RenderStateManager.SetSamplerLinear(false);
    }
    void TearDown() override
    {
        if (device) ReleaseBatch();
        OffscreenGLTest::TearDown();
    }
};

TEST_F(CompressedTextureGL, EachFormatDrawsItsKnownImage)
{
    for (const Image& image : KnownImages())
    {
        const int32_t slot =
            Texture_CreateFromData(4, 4, image.data.data(), uint32_t(image.data.size()), image.format);
        ASSERT_NE(Texture_GetSlot(slot), nullptr) << image.what;
        ASSERT_TRUE(Texture_DrawExt(slot, 0, 0, 0, 0, 4, 4, 0, 0xFFFFFF, 1)) << image.what;
        Vertex_FlushBatch();
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x : {0u, 3u})
                EXPECT_TRUE(ColourNear(Pixel(x * 4 + 2, y * 4 + 2), image.rows[y]))
                    << image.what << " texel " << x << "," << y << ": " << std::hex << Pixel(x * 4 + 2, y * 4 + 2);
        Texture_Free(slot);
    }
}
