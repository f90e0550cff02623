#include "SpriteTestSupport.h"

using namespace SpriteTest;
using DataFile::TilesetDef;

namespace
{
class TilesetTest : public Fixture
{
};

TilesetDef Tiles(const char* name)
{
    TilesetDef t;
    t.name = name;
    t.entry = 0;
    t.tileWidth = 16;
    t.tileHeight = 16;
    t.sepX = t.sepY = 2;
    t.columns = 8;
    t.framesPerTile = 8;
    t.tileCount = 10;
    t.frameLength = 250000;
    t.collisionSprite = 5;
    t.frames.assign(80, 0);
    for (uint32_t i = 0; i < 10; ++i)
        t.frames[i * 8] = i;
    // Tile 5 animates through 5, 6, 7; tile 4 shows itself twice.
    t.frames[41] = 6;
    t.frames[42] = 7;
    t.frames[33] = 4;
    return t;
}

GameSpec Spec()
{
    GameSpec spec;
    spec.pages = {{0, 0, 160, 40, 0, 0, 160, 40, 160, 40, 0}};
    spec.tilesets = {Tiles("tA"), Tiles("tB"), std::nullopt, Tiles("tA")};
    return spec;
}
} // namespace

TEST_F(TilesetTest, TableWithAnEmptySlot)
{
    ASSERT_TRUE(LoadSpec(Spec())) << consoles.debug.Text();
    EXPECT_EQ(Background_Count(), 4);
    EXPECT_TRUE(Background_Exists(1));
    EXPECT_FALSE(Background_Exists(2));
    EXPECT_TRUE(Background_Exists(3));
    for (int32_t i : {-1, 2, 4})
        EXPECT_STREQ(Background_GetName(i), "<undefined>") << i;
    EXPECT_STREQ(Background_GetName(1), "tB");
    EXPECT_EQ(Background_Find("tA"), 0);
    EXPECT_EQ(Background_Find("ta"), -1);
    std::vector<int32_t> ids;
    Background_ListIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 3}));
    const CBackground* b = Background_Get(0);
    EXPECT_EQ(b->m_width, 160);
    EXPECT_EQ(b->m_height, 40);
    EXPECT_EQ(b->m_textureId, -1);
    EXPECT_EQ(Background_GetTexture(0), intptr_t(b->m_pTPE));
    EXPECT_EQ(b->m_frameLength, 250000);
    EXPECT_EQ(b->GetTileFrame(5 * 8 + 2), 7u);
    EXPECT_EQ(b->GetTileFrame(80), 0u);
    EXPECT_TRUE(b->IsAnimated());
    EXPECT_EQ(b->GetAnimationFrame(750000), 3);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(b->GetTilePosition(9, &x, &y));
    EXPECT_EQ(x, 22);
    EXPECT_EQ(y, 22);
}

TEST_F(TilesetTest, TileFieldsNeedVersionTwoAndMajorTwo)
{
    struct Case
    {
        int32_t major, version;
        bool tiles;
    };
    for (const Case& c : {Case{2, 2, true}, Case{2, 1, false}, Case{1, 2, false}})
    {
        GameSpec spec = Spec();
        spec.major = c.major;
        for (auto& t : spec.tilesets)
            if (t)
                t->version = c.version;
        ASSERT_TRUE(LoadSpec(spec));
        const CBackground* b = Background_Get(0);
        EXPECT_EQ(b->m_tileWidth, c.tiles ? 16 : 0);
        EXPECT_EQ(b->m_tileCount, c.tiles ? 10 : 0);
        EXPECT_EQ(b->m_collisionSprite, c.tiles ? 5 : -1); // the tileset's sprite
        EXPECT_EQ(b->m_pTileFrames != nullptr, c.tiles);
        TearDown();
    }
}

TEST_F(TilesetTest, StillTilesetsDoNotAnimate)
{
    GameSpec spec = Spec();
    spec.tilesets[0]->columns = 0;
    spec.tilesets[1]->frameLength = 0;
    ASSERT_TRUE(LoadSpec(spec));
    for (int32_t i : {0, 1})
    {
        EXPECT_FALSE(Background_Get(i)->IsAnimated());
        EXPECT_EQ(Background_Get(i)->GetAnimationFrame(1000000), 0);
    }
    int32_t x, y;
    EXPECT_FALSE(Background_Get(0)->GetTilePosition(3, &x, &y));
}

TEST_F(TilesetTest, AnimationTableOutsideTheFileIsDamage)
{
    GameSpec spec = Spec();
    spec.tilesets = {Tiles("t")};
    spec.tilesets[0]->tileCount = 1000000; // table runs past the file
    EXPECT_FALSE(LoadSpec(spec));
    EXPECT_NE(consoles.debug.Text().find("Data file damaged: BGND"), std::string::npos);
}
