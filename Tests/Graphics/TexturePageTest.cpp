// Texture slots: allocation and reuse, creation from pixels and coverage,
// the TXTR chunk with its page entries, fallback borrowing and size fractions.
#include "ImageTestSupport.h"
#include "Runner/ConsoleCapture.h"
#include "Support/GraphicsFixture.h"

#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Runner/LoadGame.h"

#include <cstring>
#include <vector>

namespace
{
class TexturePages : public RecordingDeviceTest
{
  protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        Graphics_SetMaxTextureSize();
        Texture_FreeAllSlots();
    }
    void TearDown() override
    {
        g_pFallbackEmbeddedImage = nullptr;
        Texture_Shutdown();
        Graphics_FreeAllTextures();
        RecordingDeviceTest::TearDown();
    }
    static int32_t Solid(uint32_t w, uint32_t h)
    {
        const std::vector<uint32_t> pixels(size_t(w) * h, 0xFF00FF00u);
        return Texture_CreateFromData(w, h, reinterpret_cast<const uint8_t*>(pixels.data()),
                                      uint32_t(pixels.size() * 4), 6);
    }
};

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}
} // namespace

TEST_F(TexturePages, RunTimeSlotsAreReusedLowestFirstAndChunkSlotsStay)
{
    const int32_t a = Solid(2, 2), b = Solid(2, 2), c = Solid(2, 2);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    Texture_Free(c);
    Texture_Free(a);
    EXPECT_EQ(Texture_GetSlot(a), nullptr);
    EXPECT_EQ(Solid(4, 4), 0);
    EXPECT_EQ(Solid(4, 4), 2);
    EXPECT_EQ(Texture_GetSlotCount(), 3);
    // A slot from a TXTR record keeps its place (its group can load it again).
    const int32_t fromChunk = Texture_CreateFromChunk(nullptr, 0, false);
    Texture_GetSlot(fromChunk)->txtrIndex = 0;
    Texture_Free(fromChunk);
    ASSERT_NE(Texture_GetSlot(fromChunk), nullptr);
    EXPECT_EQ(Texture_GetSlot(fromChunk)->texture, nullptr);
    // Out of range and released ids are nothing.
    Texture_Free(-1);
    Texture_Free(1000);
    EXPECT_EQ(Texture_GetSlot(1000), nullptr);
}

TEST_F(TexturePages, CreatorsFillSizesFromTheirTextures)
{
    const int32_t raw = Solid(3, 5);
    const TexturePage* p = Texture_GetSlot(raw);
    ASSERT_TRUE(p && p->texture);
    EXPECT_EQ(p->width, 3);
    EXPECT_EQ(p->textureHeight, 5);
    EXPECT_FLOAT_EQ(p->invTextureWidth, 1.0f / 3);
    EXPECT_EQ(p->texture->slot, raw);

    // Bytes that are not width x height pixels are an encoded image.
    const std::vector<uint8_t> png = ImageTest::EncodePNG(6, 2, 6, std::vector<uint8_t>(48, 9));
    const int32_t encoded = Texture_CreateFromData(6, 2, png.data(), uint32_t(png.size()), 6);
    EXPECT_EQ(Texture_GetSlot(encoded)->texture->source, png.data());
    Texture_GetSlot(encoded)->texture->source = nullptr; // the vector keeps its bytes

    const int32_t target = Texture_CreateRenderTarget(8, 4, true, 6);
    EXPECT_TRUE(Texture_GetSlot(target)->texture->renderTarget);
    EXPECT_TRUE(Texture_GetSlot(target)->texture->flags & kTexDepth);
    Texture_SetSurfaceDepth(false);
    const int32_t flat = Texture_CreateRenderTarget(8, 4, true, 6);
    Texture_SetSurfaceDepth(true);
    EXPECT_FALSE(Texture_GetSlot(flat)->texture->flags & kTexDepth);

    EXPECT_EQ(Texture_CreateFromBitmap(nullptr), -1);
    EXPECT_EQ(Texture_CreateFromAlpha(2, 2, nullptr), -1);
    const uint8_t coverage[4] = {0, 64, 128, 255};
    const int32_t alpha = Texture_CreateFromAlpha(2, 2, coverage);
    ASSERT_GE(alpha, 0);
    const DeviceTexture* t = Texture_GetSlot(alpha)->texture;
    for (int i = 0; i < 4; ++i)
    {
        uint32_t v;
        std::memcpy(&v, t->store + i * 4, 4);
        EXPECT_EQ(v, 0x00FFFFFFu | uint32_t(coverage[i]) << 24);
    }
}

TEST_F(TexturePages, ChunkMakesSlotsAndRewritesPageEntries)
{
    // A file: two TXTR records (one image in the file, one external), then
    // three page entries naming records 1, 0 and 2 (one past the records).
    const std::vector<uint8_t> png = ImageTest::EncodePNG(4, 2, 6, std::vector<uint8_t>(32, 1));
    std::vector<uint8_t> file(512 + png.size(), 0);
    const uint32_t txtr = 0, rec0 = 12, rec1 = 40, tpag = 68, entries = 84, image = 512;
    Put32(file, txtr, 2);
    Put32(file, txtr + 4, rec0);
    Put32(file, txtr + 8, rec1);
    const uint32_t r0[7] = {1, 2, uint32_t(png.size()), 4, 2, 0, image};
    const uint32_t r1[7] = {0, 0, 0, 30, 20, 7, 0};
    std::memcpy(file.data() + rec0, r0, 28);
    std::memcpy(file.data() + rec1, r1, 28);
    Put32(file, tpag, 3);
    const int16_t named[3] = {1, 0, 2};
    for (uint32_t i = 0; i < 3; ++i)
    {
        Put32(file, tpag + 4 + i * 4, entries + i * 22);
        std::memcpy(file.data() + entries + i * 22 + 20, &named[i], 2);
    }
    std::memcpy(file.data() + image, png.data(), png.size());

    Solid(1, 1); // an earlier slot moves the ids away from the record indices
    const LoadedGame saved = g_WAD;
    g_WAD.base = file.data();
    g_WAD.size = uint32_t(file.size());
    g_WAD.tpag = file.data() + tpag;
    g_WAD.tpagSize = 4 + 12;
    ConsoleCapture console;
    const bool ok = Texture_LoadChunk(file.data() + txtr, 12, file.data());
    g_WAD.base = saved.base;
    g_WAD.size = saved.size;
    g_WAD.tpag = saved.tpag;
    g_WAD.tpagSize = saved.tpagSize;
    g_WAD.txtrCount = saved.txtrCount;
    g_WAD.txtrTable = saved.txtrTable;
    ASSERT_TRUE(ok);
    EXPECT_EQ(console.debug.Text(), "what!!!!\n");
    ASSERT_EQ(Texture_GetTXTRMap(), (std::vector<int32_t>{1, 2}));
    int16_t after[3];
    for (uint32_t i = 0; i < 3; ++i) std::memcpy(&after[i], file.data() + entries + i * 22 + 20, 2);
    EXPECT_EQ(after[0], 2);
    EXPECT_EQ(after[1], 1);
    EXPECT_EQ(after[2], 2); // past the records: left as it was

    const TexturePage* inFile = Texture_GetSlot(1);
    ASSERT_TRUE(inFile && inFile->texture);
    EXPECT_EQ(inFile->txtrIndex, 0);
    EXPECT_EQ(inFile->mipCount, 2u);
    EXPECT_EQ(inFile->texture->mipCount, 2u);
    EXPECT_TRUE(inFile->texture->flags & kTexDataMips);
    EXPECT_EQ(inFile->width, 4);
    const TexturePage* external = Texture_GetSlot(2);
    ASSERT_TRUE(external);
    EXPECT_EQ(external->texture, nullptr);
    EXPECT_EQ(external->width, 30);
    EXPECT_EQ(external->height, 20);
    EXPECT_EQ(external->fileNumber, 7u);
    EXPECT_FLOAT_EQ(external->invTextureWidth, 1.0f / 30);
    // The file's image stays the file's: freeing the slot leaves it alone.
    Texture_Free(1);
    EXPECT_EQ(file[image], 0x89);
}

TEST_F(TexturePages, SlotsWithoutPixelsBorrowTheFallbackImage)
{
    const int32_t pending = Texture_CreateFromChunk(nullptr, 0, false);
    EXPECT_EQ(Texture_Get(pending, false, false, false, true), nullptr); // no fallback yet
    const int32_t fallback = Solid(2, 2);
    TexturePageEntry entry{};
    entry.texture = int16_t(fallback);
    const EmbeddedImage image{"fallback", &entry};
    g_pFallbackEmbeddedImage = &image;
    TexturePage* p = Texture_Get(pending, false, false, false, true);
    ASSERT_EQ(p, Texture_GetSlot(pending));
    EXPECT_TRUE(p->borrowed);
    EXPECT_EQ(p->texture, Texture_GetSlot(fallback)->texture);
    // The slot's own texture is still missing, and freeing it leaves the lender's.
    EXPECT_EQ(Texture_GetDeviceTexture(pending), nullptr);
    EXPECT_FALSE(Texture_Prepare(pending, false, false, false, true));
    p->txtrIndex = 0;
    Texture_Free(pending);
    EXPECT_EQ(p->texture, nullptr);
    EXPECT_NE(Texture_GetSlot(fallback)->texture, nullptr);
    // A slot that has its own texture never borrows.
    EXPECT_EQ(Texture_GetDeviceTexture(fallback), Texture_GetSlot(fallback)->texture);
}

TEST_F(TexturePages, SizeFractionsOfIdsAndEntries)
{
    const int32_t id = Texture_CreateRenderTarget(6, 3, false, 6);
    TexturePage* p = Texture_GetSlot(id);
    p->width = 3; // content smaller than its texture
    EXPECT_NEAR(Texture_GetWidthFraction(id), 0.5, 1e-6); // 1 / size is a float
    EXPECT_NEAR(Texture_GetHeightFraction(id), 1.0, 1e-6); // 1 / size is a float
    TexturePageEntry entry{};
    entry.texture = int16_t(id);
    EXPECT_NEAR(Texture_GetWidthFraction(reinterpret_cast<intptr_t>(&entry)), 0.5, 1e-6); // 1 / size is a float
    EXPECT_NEAR(Texture_GetWidthFraction(-1), 1.0, 1e-6); // 1 / size is a float
    Texture_Free(id);
    EXPECT_NEAR(Texture_GetWidthFraction(id), 1.0, 1e-6); // 1 / size is a float // released
}
