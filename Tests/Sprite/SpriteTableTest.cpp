#include "SpriteTestSupport.h"

#include "Files/Sprite/Sprite_NineSlice.h"

#include <cstring>

using namespace SpriteTest;
using DataFile::SpriteDef;

namespace
{
std::vector<DataFile::PageEntry> Pages(int n)
{
    std::vector<DataFile::PageEntry> pages;
    for (int i = 0; i < n; ++i)
        pages.push_back({uint16_t(i * 8), 0, 8, 8, 0, 0, 8, 8, 8, 8, 0});
    return pages;
}

// Offset of the payload of the first chunk with this tag.
size_t Payload(const std::vector<uint8_t>& b, const char* tag)
{
    for (size_t p = 8; p + 8 <= b.size();)
    {
        uint32_t len = DataReader::LoadU32(&b[p + 4]);
        if (std::memcmp(&b[p], tag, 4) == 0)
            return p + 8;
        p += 8 + len;
    }
    return 0;
}

class SpriteTableTest : public Fixture
{
};
} // namespace

TEST_F(SpriteTableTest, EveryRecordLayoutLoads)
{
    struct Case
    {
        const char* what;
        int32_t major;
        SpriteDef::Layout layout;
        uint32_t version;
        int32_t frames;         // expected
        float speed;            // expected
        int32_t speedType;      // expected
    };
    const Case cases[] = {
        {"legacy, major 1", 1, SpriteDef::Layout::Legacy, 0, 2, 30.0f, 0},
        {"legacy, major 2", 2, SpriteDef::Layout::Legacy, 0, 2, 30.0f, 0},
        {"count at 60", 2, SpriteDef::Layout::CountAt60, 0, 2, 30.0f, 0},
        {"extended 1", 2, SpriteDef::Layout::Extended, 1, 2, 12.5f, 1},
        {"extended 2", 2, SpriteDef::Layout::Extended, 2, 2, 12.5f, 1},
        {"extended 3", 2, SpriteDef::Layout::Extended, 3, 2, 12.5f, 1},
        // Below major version 2 an extended record has no playback fields
        // and a bitmap body without a frame count.
        {"extended 3, major 1", 1, SpriteDef::Layout::Extended, 3, 0, 30.0f, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GameSpec spec;
        spec.major = c.major;
        spec.pages = Pages(2);
        SpriteDef s = Bitmap("sPlayer", 10, 10, {0, 1});
        s.layout = c.layout;
        s.version = c.version;
        s.speed = 12.5f;
        s.speedType = 1;
        s.xorigin = 0;
        s.bboxRight = 9;
        s.bboxBottom = 9;
        s.masks = {std::vector<uint8_t>(20, 0xFF)};
        spec.sprites = {std::nullopt, s};
        ASSERT_TRUE(LoadSpec(spec)) << consoles.debug.Text();
        ASSERT_EQ(Sprite_TableSize(), 2);
        EXPECT_EQ(Sprite_Count(), 1);
        EXPECT_FALSE(Sprite_Exists(0));
        CSprite* sp = Sprite_Get(1);
        ASSERT_NE(sp, nullptr);
        EXPECT_EQ(sp->m_numFrames, c.frames);
        EXPECT_FLOAT_EQ(sp->m_playbackSpeed, c.speed);
        EXPECT_EQ(sp->m_playbackSpeedType, c.speedType);
        EXPECT_EQ(sp->m_width, 10);
        EXPECT_EQ(sp->m_bboxRight, 9.0f);
        EXPECT_TRUE(sp->m_fromDataFile);
        EXPECT_EQ(sp->m_index, 1);
        EXPECT_STREQ(sp->m_pName, "sPlayer");
        EXPECT_EQ(Sprite_Find("sPlayer"), 1);
        if (c.frames)
        {
            ASSERT_NE(sp->m_ppTPE, nullptr);
            EXPECT_EQ(sp->m_ppTPE[1]->x, 8);
            EXPECT_EQ(sp->GetTexture(1), intptr_t(sp->m_ppTPE[1]));
            // One mask for two frames: the mask serves both.
            EXPECT_FALSE(sp->m_sepMasks);
            EXPECT_EQ(sp->GetMaskData(1), sp->GetMaskData(0));
            EXPECT_NE(sp->GetMaskData(0), nullptr);
            EXPECT_EQ(sp->m_cullRadius, 15);
        }
        TearDown();
    }
}

TEST_F(SpriteTableTest, LookupsOfMissingSprites)
{
    GameSpec spec;
    spec.pages = Pages(1);
    spec.sprites = {Bitmap("a", 4, 4, {0}), std::nullopt, Bitmap("b", 4, 4, {0})};
    ASSERT_TRUE(LoadSpec(spec));
    for (int32_t i : {-1, 1, 3})
    {
        EXPECT_EQ(Sprite_Get(i), nullptr) << i;
        EXPECT_FALSE(Sprite_Exists(i)) << i;
        EXPECT_STREQ(Sprite_GetName(i), "<undefined>") << i;
    }
    EXPECT_STREQ(Sprite_GetName(2), "b");
    EXPECT_EQ(Sprite_Find("nothing"), -1);
    EXPECT_EQ(Sprite_Find("B"), -1);
    std::vector<int32_t> ids;
    Sprite_GetAssetIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(Sprite_Count(), 2);
}

TEST_F(SpriteTableTest, MasksPerFrameOrShared)
{
    GameSpec spec;
    spec.pages = Pages(4);
    SpriteDef four = Bitmap("four", 9, 2, {0, 1, 2, 3});
    for (uint8_t i = 0; i < 4; ++i)
        four.masks.push_back(std::vector<uint8_t>(4, uint8_t(i + 1)));
    SpriteDef none = Bitmap("none", 9, 2, {0});
    spec.sprites = {four, none};
    ASSERT_TRUE(LoadSpec(spec));
    CSprite* s = Sprite_Get(0);
    EXPECT_TRUE(s->m_sepMasks);
    EXPECT_EQ(s->m_numFileMasks, 4);
    const uint8_t* m3 = s->GetMaskData(-1);
    ASSERT_NE(m3, nullptr);
    EXPECT_EQ(m3[0], 4);
    EXPECT_EQ(s->GetMaskData(5)[0], 2);
    EXPECT_EQ(Sprite_Get(1)->m_pFileMasks, nullptr);
    EXPECT_EQ(Sprite_Get(1)->GetMaskData(0), nullptr);
}

TEST_F(SpriteTableTest, VectorAndSkeletonRecords)
{
    GameSpec spec;
    spec.pages = Pages(2);
    SpriteDef vector = Bitmap("vec", 16, 16, {0, 1});
    vector.type = 1;
    vector.payload = OneFrameVector();
    SpriteDef skeleton = Bitmap("skel", 16, 16, {1});
    skeleton.type = 2;
    skeleton.payload = std::vector<uint8_t>(28, 0);
    spec.sprites = {vector, skeleton};
    ASSERT_TRUE(LoadSpec(spec)) << consoles.debug.Text();
    EXPECT_EQ(Sprite_Get(0)->m_spriteType, SPRITE_VECTOR);
    ASSERT_NE(Sprite_Get(0)->m_ppTPE, nullptr);
    EXPECT_EQ(Sprite_Get(0)->GetTexture(0), -1);
    EXPECT_EQ(Sprite_Get(1)->m_spriteType, SPRITE_SKELETON);
    EXPECT_EQ(Sprite_Get(1)->m_numFrames, 0x7FFFFFFF);
    EXPECT_EQ(Sprite_GetFrameCount(1), 0x7FFFFFFF);
}

TEST_F(SpriteTableTest, NineSliceBlockIsRead)
{
    GameSpec spec;
    spec.pages = Pages(1);
    SpriteDef s = Bitmap("panel", 32, 32, {0});
    s.nineSlice = std::array<uint32_t, 10>{4, 5, 6, 7, 1, 0, 1, 2, 3, 4};
    spec.sprites = {s};
    ASSERT_TRUE(LoadSpec(spec));
    const CNineSliceData* n = Sprite_Get(0)->m_pNineSlice;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->m_left, 4);
    EXPECT_EQ(n->m_bottom, 7);
    EXPECT_TRUE(n->m_enabled);
    EXPECT_EQ(n->m_tileMode[4], 4);
    EXPECT_TRUE(n->m_dirty);
}

TEST_F(SpriteTableTest, DamagedRecordsFailTheLoad)
{
    struct Case
    {
        const char* what;
        size_t at;       // from the SPRT payload
        uint32_t value;
        size_t at2 = 0;  // a second word, when not 0
        uint32_t value2 = 0;
    };
    // Payload: count, one slot, then the record (name, 13 words, -1, V,
    // type, speed, speed type, sequence, nine-slice, count, entry, masks).
    const Case cases[] = {
        {"record offset past the end", 4, 0x7FFFFFF0u},
        {"frame count past the end", 8 + 84, 0x10000000u},
        {"entry outside the file", 8 + 88, 0xFFFFFF00u},
        {"mask count past the end", 8 + 92, 1000},
        {"nine-slice block outside the file", 8 + 80, 0xFFFFFFF0u},
        {"one mask of a huge frame", 8 + 92, 1, 8 + 4, 0x7FFFFFFFu},
        {"masks whose total size wraps", 8 + 92, 32, 8 + 4, 0x7FFFFFF8u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GameSpec spec;
        spec.pages = Pages(1);
        SpriteDef s = Bitmap("s", 8, 8, {0});
        spec.sprites = {s};
        bytes = Build(spec);
        const size_t p = Payload(bytes, "SPRT");
        ASSERT_NE(p, 0u);
        DataReader::StoreU32(&bytes[p + c.at], c.value);
        if (c.at2)
            DataReader::StoreU32(&bytes[p + c.at2], c.value2);
        Load(bytes);
        EXPECT_TRUE(g_WAD.damaged);
        EXPECT_NE(consoles.debug.Text().find("Data file damaged: SPRT"), std::string::npos);
        consoles.debug.Clear();
        TearDown();
    }
}

TEST(SpriteWrapFrame, PositiveRemainder)
{
    struct Case
    {
        float x, n, expected;
    };
    const Case cases[] = {{-1, 4, 3}, {5, 4, 1}, {7, 0, 7}, {2.5f, 4, 2.5f}, {-4, 4, 0}, {-0.5f, 2, 1.5f}, {-1e-8f, 4, 0}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(Sprite_WrapFrame(c.x, c.n), c.expected) << c.x << " " << c.n;
}

TEST(SpriteCullRadius, FromOriginToFarthestCorner)
{
    struct Case
    {
        int32_t w, h, ox, oy, expected;
    };
    const Case cases[] = {{10, 10, 0, 0, 15}, {10, 10, 5, 5, 8}, {32, 16, 40, 0, 44}, {1, 1, 0, 0, 2}};
    for (const Case& c : cases)
    {
        CSprite s;
        s.m_width = c.w;
        s.m_height = c.h;
        s.m_xOrigin = c.ox;
        s.m_yOrigin = c.oy;
        s.ComputeCullRadius();
        EXPECT_EQ(s.m_cullRadius, c.expected) << c.w << "x" << c.h << " at " << c.ox << "," << c.oy;
    }
}

TEST_F(SpriteTableTest, SharedNamesSurviveDeletingTheFirst)
{
    GameSpec spec;
    spec.pages = Pages(1);
    spec.sprites = {Bitmap("dup", 4, 4, {0}), Bitmap("dup", 4, 4, {0})};
    ASSERT_TRUE(LoadSpec(spec));
    EXPECT_EQ(Sprite_Find("dup"), 1); // the later slot holds the name
    ASSERT_TRUE(Sprite_Delete(0));     // frees the text the map was keyed on
    EXPECT_EQ(Sprite_Find("dup"), 1);
    ASSERT_TRUE(Sprite_Delete(1));
    EXPECT_EQ(Sprite_Find("dup"), -1);
}
