/*
 * Checks the images listed in a data file's EMBI chunk and the images built into the program. For
 * the first, the fixture assembles a data file in a byte vector: AddName and AddEntry append
 * content and return its offset, then Load appends a payload made of those offsets, points g_WAD
 * at the vector and loads it. Load has to come last, because the loaded table points into the
 * vector. The built-in tests need no data file; they check where the images lie, what they hold,
 * and that the font's glyphs fit on its image.
 */
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics/Image.h"
#include "Files/IO/DataReader.h"
#include "Files/Runner/LoadGame.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// A data file image holding names and texture page entries, and an EMBI
// payload pointing at them. The loaded block is swapped in for the test.
class ImageEmbedded : public testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_WAD;
        g_WAD.damaged = false;
    }
    void TearDown() override
    {
        // Cleared while file still exists, because the names and entries in the table point into
        // it.
        EmbeddedImage_Clear();
        g_WAD = m_saved;
    }
    // Returns the offset of the name in the block. The zero byte matters: names are used in place
    // as C strings.
    uint32_t AddName(const std::string& name)
    {
        const uint32_t at = uint32_t(file.size());
        file.insert(file.end(), name.begin(), name.end());
        file.push_back(0);
        return at;
    }
    uint32_t AddEntry(int16_t texture)
    {
        const uint32_t at = uint32_t(file.size());
        TexturePageEntry e{};
        e.width = 16;
        e.texture = texture;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&e);
        file.insert(file.end(), p, p + sizeof e);
        return at;
    }
    // Appends the EMBI payload and loads it; the block becomes the loaded one.
    bool Load(uint32_t version, const std::vector<std::pair<uint32_t, uint32_t>>& pairs, uint32_t count = ~0u)
    {
        payloadAt = file.size();
        auto put = [&](uint32_t v)
        {
            for (int i = 0; i < 4; ++i)
                file.push_back(uint8_t(v >> (8 * i)));
        };
        put(version);
        // ~0u stands for the true number of pairs. Any other value is written as given, so a chunk
        // can state 5 pairs and hold one.
        put(count == ~0u ? uint32_t(pairs.size()) : count);
        for (const auto& p : pairs)
        {
            put(p.first);
            put(p.second);
        }
        // Taken only after the last push_back, which may move the vector and leave an earlier
        // address stale.
        g_WAD.base = file.data();
        g_WAD.size = uint32_t(file.size());
        return EmbeddedImage_LoadChunk(file.data() + payloadAt, uint32_t(file.size() - payloadAt),
                                       file.data());
    }

    // Eight zero bytes at the front keep real names and entries away from offset 0, so the pair
    // {0, 0} can stand for an empty slot.
    std::vector<uint8_t> file = std::vector<uint8_t>(8, 0);
    size_t payloadAt = 0;

  private:
    LoadedGame m_saved;
};

TEST_F(ImageEmbedded, LookupByNameAndSubstringAndTheFallback)
{
    file.reserve(4096); // pointers into the block stay put
    const uint32_t disk = AddName("my_pt_shape_disk_big"), fallback = AddName("__fallbacktexture"),
                   exact = AddName("pt_shape_disk");
    const uint32_t e1 = AddEntry(3), e2 = AddEntry(4), e3 = AddEntry(5);
    // The empty pair is accepted and counted, which is why three names give a count of 4.
    ASSERT_TRUE(Load(1, {{disk, e1}, {fallback, e2}, {exact, e3}, {0, 0}}));
    EXPECT_FALSE(g_WAD.damaged);
    EXPECT_EQ(EmbeddedImage_GetCount(), 4);

    const EmbeddedImage* bySubstring = EmbeddedImage_Find("pt_shape_disk", true);
    ASSERT_NE(bySubstring, nullptr);
    EXPECT_STREQ(bySubstring->name, "my_pt_shape_disk_big"); // first match in table order
    EXPECT_EQ(int(bySubstring->entry->texture), 3);
    // The same text now finds another image: as a whole name it matches only the third pair, whose
    // entry has texture 5.
    const EmbeddedImage* byName = EmbeddedImage_Find("pt_shape_disk", false);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(int(byName->entry->texture), 5);
    // Names and entries are used in place in the data file.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(byName->name), file.data() + exact);
    EXPECT_EQ(EmbeddedImage_Find("pt_shape_ring", true), nullptr);
    EXPECT_EQ(EmbeddedImage_Find(nullptr, true), nullptr);

    Texture_FindFallback();
    ASSERT_NE(g_pFallbackEmbeddedImage, nullptr);
    EXPECT_EQ(int(g_pFallbackEmbeddedImage->entry->texture), 4);
}

TEST_F(ImageEmbedded, NoFallbackWithoutItsName)
{
    file.reserve(1024);
    const uint32_t name = AddName("pt_shape_star");
    ASSERT_TRUE(Load(1, {{name, AddEntry(1)}}));
    Texture_FindFallback();
    EXPECT_EQ(g_pFallbackEmbeddedImage, nullptr);
}

TEST_F(ImageEmbedded, RefusedAndDamagedChunks)
{
    struct Case
    {
        const char* what;
        uint32_t version;
        bool badName, badEntry, badCount;
        bool damaged;
    };
    // An unknown version is refused without marking the file as damaged; only offsets or counts
    // that do not fit the data do that. In each case the table must stay empty.
    const Case cases[] = {
        {"version 2 is refused, the file is not damaged", 2, false, false, false, false},
        {"name offset past the end", 1, true, false, false, true},
        {"entry that runs past the end", 1, false, true, false, true},
        {"count larger than the pairs", 1, false, false, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each round starts from a fresh block, and the damaged flag is reset because the round
        // before may have set it.
        file.assign(8, 0);
        file.reserve(1024);
        g_WAD.damaged = false;
        const uint32_t name = c.badName ? 100000 : AddName("x");
        // With no entry added, file.size() is where the payload will start. The payload takes 16
        // bytes (version, count, one pair), so adding 12 gives an offset 4 bytes before the end:
        // 22 in a block of 26. The entry starts inside the block but does not fit.
        const uint32_t entry = c.badEntry ? uint32_t(file.size() + 8 + 8 - 4) : AddEntry(1);
        EXPECT_FALSE(Load(c.version, {{name, entry}}, c.badCount ? 5 : ~0u));
        EXPECT_EQ(g_WAD.damaged, c.damaged);
        EXPECT_EQ(EmbeddedImage_GetCount(), 0);
    }
}

TEST(ImageBuiltIn, TableHoldsTheSeventeenImagesAsLaidOut)
{
    EmbeddedImage_Init(g_BuiltInImageTable);
    ASSERT_EQ(EmbeddedImage_GetBuiltInCount(), kBuiltInImageCount);
    for (int32_t i = 0; i < kBuiltInImageCount; ++i)
    {
        SCOPED_TRACE(i);
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(EmbeddedImage_GetBuiltIn(i, data, size));
        EXPECT_TRUE(EmbeddedImage_IsBuiltIn(data));
        EXPECT_TRUE(EmbeddedImage_IsBuiltIn(data + size - 1));
        if (i < 15)
        {
            // A 64 x 64 image takes 16 + 64 * 64 * 4 = 16400 bytes, and the next multiple of 128
            // is 16512. Image 0 starts at 256 and image 1 at 16768.
            EXPECT_EQ(data - g_BuiltInImageTable, 256 + i * 16512);
        }
        EXPECT_EQ((data - g_BuiltInImageTable) % 128, 0);
        // This one is stored as a PNG, so the RAW checks below do not apply to it.
        if (i == kBuiltInParticleImage)
        {
            EXPECT_EQ(size, 3018u);
            int32_t w = 0, h = 0;
            EXPECT_TRUE(Image_GetPNGSize(data, size, w, h));
            continue;
        }
        RawImageInfo info;
        ASSERT_TRUE(Image_GetRawInfo(data, size, info));
        EXPECT_EQ(info.format, 6);
        const int32_t w = i == kBuiltInFontImage ? 256 : 64, h = i == kBuiltInFontImage ? 128 : 64;
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);
        EXPECT_EQ(size, uint32_t(16 + w * h * 4));
        // Every shape draws something, and not everything.
        uint32_t opaque = 0;
        for (int32_t p = 0; p < w * h; ++p)
            opaque += info.pixels[p * 4 + 3] != 0;
        EXPECT_GT(opaque, 0u);
        // Image 0 is left out because it may be opaque all over.
        if (i > 0)
        {
            EXPECT_LT(opaque, uint32_t(w * h));
        }
    }
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    EXPECT_FALSE(EmbeddedImage_GetBuiltIn(kBuiltInImageCount, data, size));
    EXPECT_FALSE(EmbeddedImage_GetBuiltIn(-1, data, size));
    // One byte before the table (as an address: never dereferenced).
    EXPECT_FALSE(EmbeddedImage_IsBuiltIn(reinterpret_cast<const void*>(uintptr_t(g_BuiltInImageTable) - 1)));
    // A built-in image becomes a device texture of its size, decoded on first use.
    EXPECT_EQ(EmbeddedImage_CreateTexture(kBuiltInImageCount), nullptr);
    DeviceTexture* texture = EmbeddedImage_CreateTexture(0);
    ASSERT_NE(texture, nullptr);
    ASSERT_TRUE(EmbeddedImage_GetBuiltIn(0, data, size));
    EXPECT_EQ(texture->source, data);
    Graphics_FreeTexture(texture);
}

TEST(ImageBuiltIn, FontGlyphsLieOnTheFontImage)
{
    for (int i = 0; i < kBuiltInFontCount; ++i)
    {
        // The four bytes are x, y, width and height. They are added as int, so 200 + 56 is 256 and
        // does not wrap to 0. A glyph must have some width, while its height may be 0.
        const uint8_t* g = g_BuiltInFontGlyphs[i];
        EXPECT_GT(g[2], 0) << i;
        EXPECT_LE(g[0] + g[2], 256) << i;
        EXPECT_LE(g[1] + g[3], 128) << i;
    }
}
} // namespace
