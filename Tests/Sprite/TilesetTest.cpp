#include "SpriteTestSupport.h"

#include "Files/Base/GCRootScope.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Variable/Conversions.h"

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

namespace
{
// The struct member's value, or undefined.
RValue Member(const RValue& s, const char* name)
{
    RValue out;
    if (s.Kind() == VALUE_OBJECT)
        if (RValue* v = s.pObj->FindMember(name)) out = *v;
    return out;
}
std::vector<double> Reals(const RValue& v)
{
    std::vector<double> out;
    if (v.Kind() != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < RValueArray_Length(v.pArray); ++i)
        out.push_back(RValueArray_Item(v.pArray, i)->val);
    return out;
}
} // namespace

TEST_F(TilesetTest, TheTilesetBuiltinsReportTheRecord)
{
    ASSERT_TRUE(LoadSpec(Spec())) << consoles.debug.Text();
    for (int32_t i : {-1, 2, 4, 1})
    {
        RValue name = CallBuiltin("tileset_get_name", {RValue(double(i))});
        EXPECT_STREQ(RValue_StringOrEmpty(&name), i == 1 ? "tB" : "<undefined>") << i;
        RValue_Free(&name);
    }
    EXPECT_EQ(CallBuiltin("tileset_get_info", {RValue(2.0)}).Kind(), VALUE_UNDEFINED);

    RValue info = CallBuiltin("tileset_get_info", {RValue(0.0)});
    ASSERT_EQ(info.Kind(), VALUE_OBJECT);
    GCRootScope keep(info.pObj);
    struct Field
    {
        const char* name;
        double value;
    };
    const Field fields[] = {{"width", 160},
                            {"height", 40},
                            {"texture", 0},
                            {"tile_width", 16},
                            {"tile_height", 16},
                            {"tile_horizontal_separator", 2},
                            {"tile_vertical_separator", 2},
                            {"tile_columns", 8},
                            {"tile_count", 10},
                            {"frame_count", 8},
                            {"frame_length_ms", 250}};
    for (const Field& f : fields)
    {
        const RValue v = Member(info, f.name);
        EXPECT_EQ(v.Kind(), VALUE_REAL) << f.name;
        EXPECT_EQ(v.val, f.value) << f.name;
    }
    // Only tile 5 animates: up to its first 0. Tile 4 shows only itself.
    const RValue frames = Member(info, "frames");
    ASSERT_EQ(frames.Kind(), VALUE_OBJECT);
    EXPECT_EQ(Reals(Member(frames, "5")), (std::vector<double>{5, 6, 7}));
    EXPECT_EQ(Member(frames, "4").Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Member(frames, "0").Kind(), VALUE_UNDEFINED);
    TearDown();

    // A record without tile fields: sizes 0 and no animated tiles.
    GameSpec old = Spec();
    for (auto& t : old.tilesets)
        if (t) t->version = 1;
    ASSERT_TRUE(LoadSpec(old));
    info = CallBuiltin("tileset_get_info", {RValue(0.0)});
    ASSERT_EQ(info.Kind(), VALUE_OBJECT);
    GCRootScope keepOld(info.pObj);
    EXPECT_EQ(Member(info, "tile_count").val, 0);
    EXPECT_EQ(Member(info, "frame_length_ms").val, 0);
    const RValue none = Member(info, "frames");
    ASSERT_EQ(none.Kind(), VALUE_OBJECT);
    EXPECT_EQ(CallBuiltin("variable_struct_names_count", {none}).val, 0);
}
