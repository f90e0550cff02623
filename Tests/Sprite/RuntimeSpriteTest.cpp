/*
 * Runs the sprite table's run-time operations from end to end: adding from PNG files, deleting,
 * duplicating, assigning, merging, replacing, saving and finishing a download. Each test starts
 * with one data-file sprite at index 0 and a save area that WriteStrip fills with PNGs. Sprites
 * are then made by index, looked up with Sprite_Get and compared field by field. WriteStrip's
 * clear column 0 serves as a marker: it shows which frame a pixel came from and whether alpha
 * survived loading, merging and saving. Failures are checked through return values, the table size
 * and the debug console's text.
 */
#include "SpriteTestSupport.h"

#include "Files/Graphics/Image.h"
#include "Files/IO/SaveArea.h"
#include "Files/Code/Function.h"
#include "Platform/Bitmap.h"
#include "Files/Support/Support_Data_Structures.h"

using namespace SpriteTest;

namespace
{
// A save area for the project "Sprites", with a data file holding one
// sprite, so that run-time sprites start at index 1.
class RuntimeSpriteTest : public Fixture
{
protected:
    void SetUp() override
    {
        GameSpec spec;
        spec.pages = {{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}};
        spec.sprites = {Bitmap("sData", 8, 8, {0})};
        ASSERT_TRUE(LoadSpec(spec));
        save.Enter();
    }
    // The base class tears down while the save area is still entered; leaving it comes afterwards.
    void TearDown() override
    {
        Fixture::TearDown();
        save.Leave();
        Image_ReleasePNGReader();
    }
    // A w x h PNG in the save area: opaque red columns, alpha 0 on column 0.
    void WriteStrip(const char* name, int32_t w, int32_t h)
    {
        // Red is the low byte and alpha the top one, so on a little-endian machine the bytes in
        // memory run R, G, B, A.
        std::vector<uint32_t> pixels(size_t(w * h), 0xFF0000FFu);
        for (int32_t y = 0; y < h; ++y)
            pixels[size_t(y * w)] = 0;
        // A failed ASSERT returns from this helper alone; the calling test carries on without the
        // file.
        ASSERT_TRUE(write_png_file(name, reinterpret_cast<const uint8_t*>(pixels.data()), w, h));
    }
    bool SavedFileExists(const char* name) { return save.Has(name); }
    SaveAreaFolder save;
};
} // namespace

TEST_F(RuntimeSpriteTest, AddCutsAStripIntoFrames)
{
    WriteStrip("strip.png", 100, 20);
    struct Case
    {
        int32_t frames, expectedFrames, width;
        float boxLeft; // only the strip's column 0 is clear
    };
    // Widths are rounded down: 100 / 3 = 33, with one column left over. Zero frames count as one.
    // The box covers all frames, so with 3 or 4 frames the later ones, opaque from their first
    // column, bring left to 0; a single frame keeps the strip's clear column and starts at 1.
    for (const Case& c : {Case{4, 4, 25, 0}, Case{3, 3, 33, 0}, Case{0, 1, 100, 1}})
    {
        const int32_t index = Sprite_Add("strip.png", c.frames, COLLISION_BOX, true, false, 2, 3);
        ASSERT_GE(index, 1) << consoles.debug.Text();
        const CSprite* s = Sprite_Get(index);
        EXPECT_EQ(s->m_numFrames, c.expectedFrames);
        EXPECT_EQ(s->m_numBitmaps, c.expectedFrames);
        EXPECT_EQ(s->m_width, c.width);
        EXPECT_EQ(s->m_height, 20);
        EXPECT_EQ(s->m_xOrigin, 2);
        EXPECT_EQ(s->m_collisionKind, COLLISION_BOX);
        EXPECT_TRUE(s->m_ownsTPE);
        // The entry spans the whole frame even though the first column of frame 0 is clear.
        EXPECT_EQ(s->m_ppTPE[0]->cropWidth, c.width);
        EXPECT_EQ(s->m_bboxLeft, c.boxLeft);
        char name[32];
        // The generated name carries the table index. Nothing is deleted between cases, so the
        // index grows with each one.
        std::snprintf(name, sizeof name, "__newsprite%d", index);
        EXPECT_STREQ(Sprite_GetName(index), name);
        EXPECT_EQ(Sprite_Find(name), index);
    }
}

TEST_F(RuntimeSpriteTest, FailedAddsLeaveTheTableAsItWas)
{
    // The 12 bytes are the text without its terminating zero. The file exists, so this case fails
    // at decoding, while missing.png fails at reading.
    ASSERT_TRUE(LoadSave_WriteSaveFile("junk.png", "not an image", 12));
    for (const char* name : {"missing.png", "junk.png"})
    {
        EXPECT_EQ(Sprite_Add(name, 1, COLLISION_BOX, true, false, 0, 0), -1) << name;
        // A failed add must leave no empty slot behind, or the next sprite's index and generated
        // name would shift.
        EXPECT_EQ(Sprite_TableSize(), 1) << name;
        EXPECT_EQ(Sprite_Find("__newsprite1"), -1) << name;
    }
    EXPECT_EQ(Sprite_Add(nullptr, 1, 0, true, false, 0, 0), -1);
}

TEST_F(RuntimeSpriteTest, DeletedIndicesAreNotReused)
{
    WriteStrip("s.png", 4, 4);
    const int32_t a = Sprite_Add("s.png", 1, COLLISION_BOX, true, false, 0, 0);
    EXPECT_TRUE(Sprite_Delete(a));
    // The slot is already empty, so a second delete reports false instead of succeeding again.
    EXPECT_FALSE(Sprite_Delete(a));
    EXPECT_STREQ(Sprite_GetName(a), "<undefined>");
    EXPECT_EQ(Sprite_Find("__newsprite1"), -1);
    const int32_t b = Sprite_Add("s.png", 1, COLLISION_BOX, true, false, 0, 0);
    EXPECT_EQ(b, a + 1);
    const int32_t c = Sprite_Duplicate(b);
    EXPECT_EQ(c, b + 1);
    // Sprites 0, 2 and 3 are alive, which makes the count 3, while the table size of 4 includes
    // the hole at index 1. Code that walks the table must therefore expect empty slots.
    EXPECT_EQ(Sprite_Count(), 3);
    EXPECT_EQ(Sprite_TableSize(), 4);
    EXPECT_EQ(Sprite_Duplicate(a), -1);
}

TEST_F(RuntimeSpriteTest, DuplicatesAndAssignments)
{
    WriteStrip("s.png", 8, 4);
    const int32_t added = Sprite_Add("s.png", 2, COLLISION_MASK, true, false, 1, 1);
    // A copy of a run-time sprite has bitmaps, masks and entries of its own.
    const int32_t copy = Sprite_Duplicate(added);
    const CSprite* s = Sprite_Get(copy);
    EXPECT_EQ(s->m_numFrames, 2);
    EXPECT_EQ(s->m_numBitmaps, 2);
    EXPECT_TRUE(s->m_masksBuilt);
    EXPECT_TRUE(s->m_ownsTPE);
    EXPECT_NE(s->m_ppTPE, Sprite_Get(added)->m_ppTPE);
    EXPECT_EQ(s->m_index, copy);
    // A copy of a data-file sprite shares its entries and never owns them.
    const int32_t fileCopy = Sprite_Duplicate(0);
    // This pointer is kept so that it can be compared after sprite 0 is deleted. The entry
    // outlives that sprite because data-file sprites do not own their entries.
    const TexturePageEntry* entry = Sprite_Get(0)->m_ppTPE[0];
    EXPECT_EQ(Sprite_Get(fileCopy)->m_ppTPE[0], entry);
    EXPECT_FALSE(Sprite_Get(fileCopy)->m_ownsTPE);
    // The copy keeps its frames when the source goes.
    const int32_t second = Sprite_Duplicate(0);
    ASSERT_TRUE(Sprite_Delete(0));
    EXPECT_EQ(Sprite_Get(second)->GetTexture(0), intptr_t(entry));
    // Assign keeps the destination's index and name.
    ASSERT_TRUE(Sprite_AssignIndex(fileCopy, added));
    // The destination was a copy of a data-file sprite; after the assignment it has the two
    // bitmaps of the run-time source.
    EXPECT_EQ(Sprite_Get(fileCopy)->m_numBitmaps, 2);
    EXPECT_EQ(Sprite_Get(fileCopy)->m_index, fileCopy);
    EXPECT_STREQ(Sprite_Get(fileCopy)->m_pName, Sprite_GetName(fileCopy));
    // Index 99 does not exist, so the assignment is refused.
    EXPECT_FALSE(Sprite_AssignIndex(fileCopy, 99));
}

TEST_F(RuntimeSpriteTest, MergeAppendsFramesResampled)
{
    WriteStrip("a.png", 8, 4);
    WriteStrip("b.png", 4, 2);
    const int32_t a = Sprite_Add("a.png", 2, COLLISION_MASK, true, false, 0, 0);
    const int32_t b = Sprite_Add("b.png", 1, COLLISION_MASK, true, false, 0, 0);
    // Sprite a has two 4 x 4 frames and b has one of 4 x 2. The appended frame is stretched to the
    // size of a, so its height becomes 4, and the mask count grows along with the frames.
    Sprite_Get(a)->AddFromSprite(Sprite_Get(b));
    const CSprite* s = Sprite_Get(a);
    EXPECT_EQ(s->m_numFrames, 3);
    ASSERT_EQ(s->m_numBitmaps, 3);
    EXPECT_EQ(s->m_ppBitmaps[2]->GetWidth(), 4);
    EXPECT_EQ(s->m_ppBitmaps[2]->GetHeight(), 4);
    EXPECT_EQ(s->m_numMasks, 3);
    // A sprite merged with itself doubles its frames.
    Sprite_Get(b)->AddFromSprite(Sprite_Get(b));
    ASSERT_EQ(Sprite_Get(b)->m_numBitmaps, 2);
    // Pixel (1, 1) is opaque and (0, 0) is clear, so together they show that the self-merge copied
    // both colour and alpha.
    EXPECT_EQ(Sprite_Get(b)->m_ppBitmaps[1]->GetPixel(1, 1), Sprite_Get(b)->m_ppBitmaps[0]->GetPixel(1, 1));
    EXPECT_EQ(Sprite_Get(b)->m_ppBitmaps[1]->GetPixel(0, 0) >> 24, 0u);
}

TEST_F(RuntimeSpriteTest, ReplaceLoadsIntoTheSlot)
{
    WriteStrip("s.png", 6, 3);
    // Index 0 holds the data-file sprite: its slot takes the new image, while its name and the
    // lookup by that name stay.
    EXPECT_TRUE(Sprite_Replace(0, "s.png", 1, COLLISION_MASK, true, false, 0, 0));
    const CSprite* s = Sprite_Get(0);
    EXPECT_EQ(s->m_width, 6);
    EXPECT_EQ(s->m_collisionKind, COLLISION_MASK);
    EXPECT_STREQ(Sprite_GetName(0), "sData");
    EXPECT_EQ(Sprite_Find("sData"), 0);
    EXPECT_FALSE(Sprite_Replace(0, "missing.png", 1, COLLISION_MASK, true, false, 0, 0));
    // The table has one slot, so index 5 is out of range, and Replace does not add a sprite there.
    EXPECT_FALSE(Sprite_Replace(5, "s.png", 1, COLLISION_MASK, true, false, 0, 0));
}

TEST_F(RuntimeSpriteTest, StripFramesNarrowerThanAPixelAreClamped)
{
    WriteStrip("thin.png", 2, 2);
    // 2 / 5 rounds down to 0, and the frame width is raised to 1. Frames 2 to 4 then have no
    // column of their own in the 2-wide image, yet each must still get a valid bitmap.
    const int32_t index = Sprite_Add("thin.png", 5, COLLISION_MASK, true, false, 0, 0);
    const CSprite* s = Sprite_Get(index);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_numFrames, 5);
    EXPECT_EQ(s->m_width, 1);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_TRUE(s->m_ppBitmaps[i]->IsValid()) << i;
}

TEST_F(RuntimeSpriteTest, SaveFramesAndStrips)
{
    WriteStrip("s.png", 8, 4);
    const int32_t index = Sprite_Add("s.png", 2, COLLISION_MASK, true, false, 0, 0);
    // Calls a built-in by its script name, so the saves go through the function table with script
    // values as arguments instead of a direct C++ call.
    const auto call = [](const char* name, std::vector<RValue> args) {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        Function_CallByIndex(id, result, nullptr, nullptr, int(args.size()), args.data());
    };
    const auto text = [](const char* s) {
        RValue v;
        RValue_SetString(&v, s);
        return v;
    };
    call("sprite_save", {RValue(double(index)), RValue(1.0), text("frame.png")});
    call("sprite_save_strip", {RValue(double(index)), text("strip_out.png")});
    ASSERT_TRUE(SavedFileExists("frame.png"));
    ASSERT_TRUE(SavedFileExists("strip_out.png"));
    // The saved strip loads back with the same frames.
    const int32_t back = Sprite_Add("strip_out.png", 2, COLLISION_BOX, false, false, 0, 0);
    ASSERT_GE(back, 0);
    EXPECT_EQ(Sprite_Get(back)->m_width, 4);
    // Pixel (0, 0) of frame 1 is column 4 of the strip and opaque, unlike that of frame 0, so
    // swapped or misplaced frames would show up here.
    EXPECT_EQ(Sprite_Get(back)->m_ppBitmaps[1]->GetPixel(0, 0), Sprite_Get(index)->m_ppBitmaps[1]->GetPixel(0, 0));
    // Data-file sprites have no bitmaps to save.
    call("sprite_save", {RValue(0.0), RValue(0.0), text("none.png")});
    // Frames count from 0, so frame 2 of a two-frame sprite is out of range and fails with the
    // same message as a sprite without bitmaps.
    call("sprite_save", {RValue(double(index)), RValue(2.0), text("none.png")});
    EXPECT_FALSE(SavedFileExists("none.png"));
    const std::string message = "sprite_save() failed - no bitmap data available\n";
    // The first and last positions differ only if the message occurs at least twice, once for each
    // failed call.
    EXPECT_NE(consoles.debug.Text().find(message), consoles.debug.Text().rfind(message));
    call("sprite_save_strip", {RValue(0.0), text("none.png")});
    EXPECT_NE(consoles.debug.Text().find("sprite_save_strip() failed - Missing bitmap data\n"), std::string::npos);
}

// A strip is saved whatever its width: a long animation of wide frames
// makes a strip wider than 32,767 pixels.
TEST_F(RuntimeSpriteTest, AWideStripIsSavedWhole)
{
    // 33,000 columns exceed the largest signed 16-bit value, 32,767, and divide evenly into three
    // frames of 11,000.
    WriteStrip("wide.png", 33000, 2);
    const int32_t index = Sprite_Add("wide.png", 3, COLLISION_BOX, false, false, 0, 0);
    ASSERT_GE(index, 0) << consoles.debug.Text();
    ASSERT_EQ(Sprite_Get(index)->m_width, 11000);
    RValue args[2] = {RValue(double(index)), RValue()};
    RValue_SetString(&args[1], "wide_out.png");
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("sprite_save_strip", &id));
    RValue result;
    Function_CallByIndex(id, result, nullptr, nullptr, 2, args);
    RValue_Free(&args[1]);
    ASSERT_TRUE(SavedFileExists("wide_out.png"));
    const int32_t back = Sprite_Add("wide_out.png", 3, COLLISION_BOX, false, false, 0, 0);
    ASSERT_GE(back, 0);
    const CSprite* s = Sprite_Get(back);
    EXPECT_EQ(s->m_width, 11000);
    EXPECT_EQ(s->m_height, 2);
    ASSERT_EQ(s->m_numBitmaps, 3);
    // The strip's column 0 is clear and the rest opaque, as written.
    EXPECT_EQ(s->m_ppBitmaps[0]->GetPixel(0, 1) >> 24, 0u);
    // This is the strip's very last column, 2 * 11,000 + 10,999 = 32,999, which a width cut short
    // anywhere would lose.
    EXPECT_EQ(s->m_ppBitmaps[2]->GetPixel(10999, 1), 0xFF0000FFu);
}

TEST_F(RuntimeSpriteTest, DownloadCompletion)
{
    WriteStrip("net.png", 6, 2);
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> png(LoadSave_ReadSaveFile("net.png", &size));
    ASSERT_TRUE(png);
    const uint8_t junk[] = {'n', 'o', 'p', 'e'};
    struct Case
    {
        const char* what;
        int32_t httpStatus;
        const uint8_t* data;
        size_t size;
        double status;
        int32_t width; // of the sprite afterwards
        bool message;
    };
    // The 6-wide image ends up 3 wide, cut into two frames. In the failing cases the sprite keeps
    // its earlier width of 1. Status is -1 only when there is no data at all; undecodable bytes
    // and a 404 both report 0. The console message needs a 200 whose data cannot be decoded, so
    // the same junk under a 404 stays silent.
    const Case cases[] = {
        {"image", 200, png.get(), size, 0, 3, false},
        {"undecodable", 200, junk, sizeof junk, 0, 1, true},
        {"not found", 404, junk, sizeof junk, 0, 1, false},
        {"nothing", 200, nullptr, 0, -1, 1, false},
    };
    for (const Case& c : cases)
    {
        // Without this, the message from the undecodable case would still be found in the cases
        // after it.
        consoles.debug.Clear();
        int32_t index = -1;
        // The index is valid before any data arrives, so a script can hold the sprite while the
        // download runs. The context is owned here and must live until Sprite_HttpLoaded has used
        // it.
        std::unique_ptr<SpriteHttpContext> context(Sprite_PrepareAsyncAdd(&index, 1, 1, 2, 2));
        ASSERT_TRUE(Sprite_Exists(index));
        int32_t map = -1;
        EXPECT_EQ(Sprite_HttpLoaded(*context, "http://example.invalid/s.png", c.httpStatus, c.data, c.size, &map),
                  60);
        // Looks up one key of the result map. The temporary key string is freed before returning,
        // and a missing key gives a default RValue, so the comparisons below fail instead of
        // reading through null.
        const auto value = [&](const char* key) {
            RValue k;
            RValue_SetString(&k, key);
            const CDS_Map::Entry* e = DS_GetMap(map)->Find(&k);
            RValue_Free(&k);
            return e ? e->value : RValue();
        };
        EXPECT_EQ(value("status").val, c.status) << c.what;
        EXPECT_EQ(value("http_status").val, c.httpStatus) << c.what;
        EXPECT_EQ(value("id").val, index) << c.what;
        EXPECT_STREQ(value("filename").pString->m_thing, "http://example.invalid/s.png");
        EXPECT_EQ(Sprite_Get(index)->m_width, c.width) << c.what;
        EXPECT_EQ(consoles.debug.Text().find("Failed to decode data in Sprite_Add http://example.invalid/s.png\n") !=
                      std::string::npos,
                  c.message)
            << c.what;
        // The map is destroyed last because the lookups above read from it.
        DS_MapDestroy(map);
    }
}
