/*
 * Checks skeleton sprites at three levels: payload bytes turned into an asset, whole sprites
 * loaded from a built game file, and instances stepped, measured and hit-tested directly. The
 * helpers at the top build payloads from JSON and atlas text, and MakeAsset turns one into an
 * asset from which a test creates its instances. The SkeletonInstance fixture fixes the clock and
 * the sprite's playback at 30, so expected times can be worked out as frames divided by 30. Draw
 * instance, clock, header and y direction are globals shared between tests, which is why its
 * TearDown puts them back. An instance is released before the asset it was made from goes out of
 * scope.
 */
#include "SkeletonFixtures.h"
#include "SpriteTestSupport.h"

#include "Files/Base/GameClock.h"
#include "Files/Base/GC.h"
#include "Files/Base/ScriptError.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Conversions.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace SpriteTest;

namespace
{
// Packs the words in the host's byte order, four bytes each, so the third word of a header starts
// at byte 8. Tests that patch a header in place count on these offsets. An empty list gives an
// empty vector.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out(words.size() * 4);
    size_t i = 0;
    for (uint32_t w : words)
    {
        std::memcpy(&out[i], &w, 4);
        i += 4;
    }
    return out;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// A skeleton payload as the data file stores it: header words, scrambled
// texts, then (versions 2-3) the page records.
std::vector<uint8_t> Payload(uint32_t version, const std::string& json, const std::string& atlas,
                             const std::vector<std::array<uint32_t, 3>>& pages = {{64, 32, 0}})
{
    // Each text is scrambled on its own, before the two are joined. Scrambling the joined bytes in
    // one run would be a different layout from the one built here, where each text has its own
    // length word.
    std::vector<uint8_t> texts(json.begin(), json.end());
    Skeleton_Scramble(texts.data(), uint32_t(json.size()));
    std::vector<uint8_t> a(atlas.begin(), atlas.end());
    Skeleton_Scramble(a.data(), uint32_t(atlas.size()));
    Append(texts, a);
    std::vector<uint8_t> out;
    if (version >= 2)
    {
        // Five words, so 20 bytes of header: version, a zero, the JSON length, the atlas length
        // and the page count. The page records must follow both texts, since their start is found
        // by adding the two lengths to the header size.
        out = Words({version, 0, uint32_t(json.size()), uint32_t(atlas.size()), uint32_t(pages.size())});
        Append(out, texts);
        for (const auto& p : pages)
            Append(out, Words({p[0], p[1], p[2]}));
    }
    else
    {
        // Versions 0 and 1 carry a single page size inside a seven-word header and no records
        // after the texts. Only pages[0] is read, so the list must not be empty for these
        // versions.
        out = Words({version, 0, uint32_t(json.size()), uint32_t(atlas.size()), 7, pages[0][0], pages[0][1]});
        Append(out, texts);
    }
    return out;
}

std::string PagesAtlas(int32_t count)
{
    // Each turn adds one page holding one region of 1 x 1, and the blank line at the end closes
    // the page. The pages call themselves 8 x 8, unlike the record sizes used in the tests, so a
    // width taken from the atlas text would show up. A count of 0 gives an empty atlas.
    std::string a;
    for (int32_t i = 0; i < count; ++i)
        a += "p" + std::to_string(i) + ".png\nsize: 8, 8\nr" + std::to_string(i) +
             "\n  bounds: 0, 0, 1, 1\n\n";
    return a;
}

// Just enough for a valid skeleton: one bone, with no slots, skins or animations. Tests use it
// where only the payload around the text matters.
const char* kTinyJson = R"({"bones":[{"name":"root"}]})";

// The animation clock examples: one 1.5-second animation.
const char* kClockJson = R"({"bones":[{"name":"root"},{"name":"b","parent":"root"}],
  "slots":[{"name":"box","bone":"root","attachment":"box"}],
  "skins":[{"name":"default","attachments":{"box":{"box":{"type":"boundingbox","vertexCount":3,
     "vertices":[10,0,0,5,0,-5]}}}}],
  "events":{"hit":{"int":4}},
  "animations":{
    "run":{"bones":{"b":{"rotate":[{"time":0,"value":0},{"time":1.5,"value":90}]}},
           "events":[{"time":0.5,"name":"hit"},{"time":1.0,"name":"hit","int":9}]},
    "short":{"bones":{"b":{"rotate":[{"time":0.51,"value":1}]}}}}})";

std::unique_ptr<CSkeletonAsset> MakeAsset(const char* json, const std::string& atlas = PagesAtlas(1))
{
    // The payload is local and gone once this returns, so the asset has to keep its own copy of
    // whatever it needs from these bytes. No frame table is passed, which suits tests that never
    // ask for a page texture.
    const std::vector<uint8_t> p = Payload(2, json, atlas);
    bool damaged = false;
    std::unique_ptr<CSkeletonAsset> asset(
        SkeletonAsset_FromPayload(p.data(), uint32_t(p.size()), nullptr, 0, &damaged));
    // Does not stop the test, so a caller can still receive a null asset. Tests that depend on the
    // JSON being accepted also assert SkeletonAsset_IsValid.
    EXPECT_FALSE(damaged);
    return asset;
}

// Fixture for tests that drive a skeleton instance without loading a game. With clock and sprite
// both at 30, one frame is 1/30 second, so the 1.5-second "run" animation is 45 frames long.
struct SkeletonInstance : testing::Test
{
    void SetUp() override
    {
        g_Header.major = 2;
        g_GameClock.SetFPS(30);
        sprite.m_playbackSpeed = 30;
        sprite.m_playbackSpeedType = 0;
    }
    // Runs after a failed assertion too, so a test that returned early while an instance was set
    // as the drawn one, or with y down switched on, does not affect the next.
    void TearDown() override
    {
        g_CurrentDrawInstance = nullptr;
        g_GameClock.SetFPS(0);
        Header_Reset();
        skel::SetYDown(false);
    }
    // Passed to Skeleton_Update and the frame count query as the source of the playback speed. It
    // is never registered as a game sprite.
    CSprite sprite;
    ConsoleCapture consoles;
};
} // namespace

// ---------------------------------------------------------------------------
// Payloads

TEST(SkeletonPayload, PagesTakeTheSpriteFramesEntriesAndRecordSizes)
{
    // The texture numbers start at 20 so that they cannot be mistaken for page or frame indices,
    // which run from 0 to 2.
    TexturePageEntry entries[3] = {};
    for (int16_t i = 0; i < 3; ++i)
        entries[i].texture = int16_t(20 + i);
    TexturePageEntry* table[3] = {&entries[0], &entries[1], &entries[2]};
    struct Case
    {
        uint32_t version;
        int32_t atlasPages;
        std::vector<std::array<uint32_t, 3>> records;
        std::vector<int32_t> textures;
        std::vector<int32_t> widths;
    } cases[] = {
        {2, 3, {{16, 8, 0}, {32, 16, 0}, {64, 32, 0}}, {20, 21, 22}, {16, 32, 64}},
        {3, 3, {{16, 8, 0}, {32, 16, 0}, {64, 32, 0}}, {20, 21, 22}, {16, 32, 64}},
        // Surplus pages take the last record's entry and size.
        {2, 4, {{16, 8, 0}, {32, 16, 0}}, {20, 21, 21, 21}, {16, 32, 32, 32}},
        // Old payloads have one page, drawn from frame 0's entry.
        {0, 1, {{48, 24, 0}}, {20}, {48}},
        {1, 1, {{48, 24, 0}}, {20}, {48}},
    };
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> p = Payload(c.version, kTinyJson, PagesAtlas(c.atlasPages), c.records);
        // Starts as true so that the later check proves the loader writes the flag on success,
        // rather than leaving it alone.
        bool damaged = true;
        std::unique_ptr<CSkeletonAsset> asset(
            SkeletonAsset_FromPayload(p.data(), uint32_t(p.size()), table, 3, &damaged));
        // Fatal, because the lines below read through the pointer. The unique_ptr already owns the
        // asset, so leaving the test here leaks nothing.
        ASSERT_TRUE(asset) << "version " << c.version;
        EXPECT_FALSE(damaged);
        EXPECT_TRUE(SkeletonAsset_IsValid(asset.get())) << Skeleton_GetLastError();
        ASSERT_EQ(Skeleton_GetAtlasPageCount(asset.get()), c.atlasPages);
        // In the surplus case there are four atlas pages and two records. Pages 0 and 1 take
        // textures 20 and 21, then pages 2 and 3 repeat 21 and width 32. Entry 22 stays unused
        // although the table has it, so the record count sets the limit and not the table length.
        for (int32_t k = 0; k < c.atlasPages; ++k)
        {
            EXPECT_EQ(SkeletonAsset_GetPageTexture(asset.get(), k), c.textures[size_t(k)])
                << c.version << " page " << k;
            EXPECT_EQ(asset->m_pAtlas->pages[size_t(k)]->width, c.widths[size_t(k)])
                << c.version << " page " << k;
        }
        // A page number past the end answers for page 0.
        EXPECT_EQ(SkeletonAsset_GetPageTexture(asset.get(), 99), c.textures[0]);
    }
}

// Separates two ways of getting no asset. An unknown later version is not damage, so the flag is
// cleared, while a block too short for what its header promises sets it.
TEST(SkeletonPayload, LaterVersionsMakeNoAssetAndShortBlocksAreDamage)
{
    const std::vector<uint8_t> good = Payload(2, kTinyJson, PagesAtlas(1));
    bool damaged = true;
    std::vector<uint8_t> v4 = good;
    // Changes the low byte of the version word on a little-endian host, turning 2 into 4 and
    // leaving the rest of the block well formed.
    v4[0] = 4;
    EXPECT_EQ(SkeletonAsset_FromPayload(v4.data(), uint32_t(v4.size()), nullptr, 0, &damaged), nullptr);
    EXPECT_FALSE(damaged);
    // The cuts fall inside the header (8), one byte short of its 20 bytes (19), and one byte short
    // of the last page record. The final one shows that the records are checked as well as the
    // texts.
    for (size_t cut : {size_t(8), size_t(19), good.size() - 1})
    {
        EXPECT_EQ(SkeletonAsset_FromPayload(good.data(), uint32_t(cut), nullptr, 0, &damaged), nullptr)
            << cut;
        EXPECT_TRUE(damaged) << cut;
    }
    // Text lengths that run past the block.
    std::vector<uint8_t> longText = good;
    // Large enough to wrap 32-bit sums: 0xFFFFFFF0 plus the 20-byte header comes to 4, which would
    // look as if it fitted the block. The length has to be compared without such an addition.
    const uint32_t huge = 0xFFFFFFF0u;
    std::memcpy(&longText[8], &huge, 4);
    EXPECT_EQ(SkeletonAsset_FromPayload(longText.data(), uint32_t(longText.size()), nullptr, 0, &damaged),
              nullptr);
    EXPECT_TRUE(damaged);
}

TEST(SkeletonPayload, ScramblingIsUndoneBeforeReading)
{
    // Copied without the terminating zero, since both functions work in place on an exact byte
    // count.
    std::vector<uint8_t> text(kTinyJson, kTinyJson + std::strlen(kTinyJson));
    Skeleton_Scramble(text.data(), uint32_t(text.size()));
    // Without this check a pair of functions that did nothing would also pass the round trip
    // below.
    EXPECT_NE(std::memcmp(text.data(), kTinyJson, text.size()), 0);
    Skeleton_Unscramble(text.data(), uint32_t(text.size()));
    EXPECT_EQ(std::memcmp(text.data(), kTinyJson, text.size()), 0);
}

// Adds nothing to Fixture. It exists to give the tests that load a whole game file a suite name of
// their own.
class SkeletonSprites : public Fixture
{
};

// A sprite whose skeleton text cannot be read does not stop the game from loading. It keeps an
// asset that reports itself invalid, and the error is printed with the sprite's name.
TEST_F(SkeletonSprites, DataFileSkeletonSpritesAndTheirErrors)
{
    GameSpec spec;
    spec.pages = {{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}};
    DataFile::SpriteDef good = Bitmap("sHero", 8, 8, {0});
    good.type = 2;
    good.payload = Payload(2, kTinyJson, PagesAtlas(1));
    DataFile::SpriteDef bad = Bitmap("sBroken", 8, 8, {0});
    bad.type = 2;
    bad.payload = Payload(2, "{ broken", PagesAtlas(1));
    spec.sprites = {good, bad};
    ASSERT_TRUE(LoadSpec(spec)) << consoles.debug.Text();
    const CSprite* hero = Sprite_Get(0);
    ASSERT_NE(hero, nullptr);
    // A skeleton sprite has no fixed number of frames, so it reports the largest 32-bit signed
    // value, although this one was defined with a single frame.
    EXPECT_EQ(hero->m_numFrames, 0x7FFFFFFF);
    EXPECT_TRUE(SkeletonAsset_IsValid(static_cast<CSkeletonAsset*>(hero->m_pSkeleton)));
    // Page 0 of the atlas draws from the texture of the sprite's frame 0, so the loader must have
    // passed the sprite's own frame entries on to the asset.
    EXPECT_EQ(SkeletonAsset_GetPageTexture(static_cast<CSkeletonAsset*>(hero->m_pSkeleton), 0),
              hero->m_ppTPE[0]->texture);
    const CSprite* broken = Sprite_Get(1);
    EXPECT_FALSE(SkeletonAsset_IsValid(static_cast<CSkeletonAsset*>(broken->m_pSkeleton)));
    const std::string bar(77, '!');
    const std::string line = "Spine Error Detected: sBroken - Invalid skeleton JSON\n";
    // The whole release console is compared, so the good sprite must have printed nothing and the
    // broken one must have printed its banner once. The banner is two bars, the message, then two
    // bars again.
    EXPECT_EQ(consoles.release.Text(), bar + "\n" + bar + "\n" + line + bar + "\n" + bar + "\n");
    // The stored error keeps the newline but not the bars around the message.
    EXPECT_STREQ(Skeleton_GetLastError(), line.c_str());
}

// A bounding box on a bone that the "slide" animation moves 30 pixels right
// over a second.
const char* kSlideJson = R"({"bones":[{"name":"root"},{"name":"b","parent":"root"}],
  "slots":[{"name":"box","bone":"b","attachment":"box"}],
  "skins":[{"name":"default","attachments":{"box":{"box":{"type":"boundingbox","vertexCount":4,
     "vertices":[0,0,4,0,4,4,0,4]}}}}],
  "animations":{"slide":{"bones":{"b":{"translate":[{"time":0,"x":0,"y":0},{"time":1,"x":30,"y":0}]}}}}})";

TEST_F(SkeletonSprites, SkeletonMasksFollowTheAnimationAndAMaskOfItsOwnUsesFrameZero)
{
    GameSpec spec;
    spec.pages = {{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}};
    DataFile::SpriteDef slide = Bitmap("sSlide", 8, 8, {0});
    slide.type = 2;
    // Equal to the clock rate set below, so image_index counts thirtieths of a second and the
    // slide moves one pixel per frame.
    slide.speed = 30;
    // An inclusive box of 0 to 7, which the instance later reports as 0 to 8. It differs from the
    // skeleton's 4 x 4 box, so the two sources cannot be confused.
    slide.bboxRight = slide.bboxBottom = 7;
    slide.collisionKind = COLLISION_SKELETON;
    slide.payload = Payload(2, kSlideJson, PagesAtlas(1));
    spec.sprites = {slide};
    ASSERT_TRUE(LoadSpec(spec)) << consoles.debug.Text();
    g_GameClock.SetFPS(30);

    // The sprite's own skeleton: moving image_index marks nothing dirty, yet
    // the box follows.
    // Held as the room would hold them: making the next one may collect.
    auto* inst = new CInstance(0, 0, 100001, -1, false);
    GC_AddToRootContainer(inst);
    // Giving the instance a skeleton sprite is enough to provide the skeleton instance asserted
    // next. The animation can only be set after that.
    inst->SetSpriteIndex(0);
    ASSERT_NE(inst->GetSkeletonInstance(), nullptr) << Skeleton_GetLastError() << consoles.debug.Text();
    Skeleton_SetAnimation(inst->GetSkeletonInstance(), "slide", true, inst);
    inst->m_imageIndex = 0;
    // Nothing has been drawn yet: the box is y down all the same.
    skel::SetYDown(false);
    // The y direction was switched off just before, so the box calculation has to choose y down by
    // itself. The JSON box runs from 0 to 4 upwards, which becomes -4 to 0 on screen.
    inst->ComputeBoundingBox(false);
    const float left = inst->m_bboxLeft;
    EXPECT_EQ(inst->m_bboxTop, -4.0f);
    EXPECT_EQ(inst->m_bboxBottom, 0.0f);
    // Written straight to the field, as nothing here marks the box as out of date.
    // EnsureBoundingBox still has to notice that the pose depends on the image index.
    inst->m_imageIndex = 15;
    inst->EnsureBoundingBox(false);
    // Frame 15 at 30 per second is 0.5 seconds, half of a slide of 30 pixels, so the box moves 15
    // to the right.
    EXPECT_NEAR(inst->m_bboxLeft, left + 15, 0.5f);

    // Of any other collision kind the same sprite collides by its own box
    // (0..7 from the origin), however the skeleton has moved.
    for (int32_t kind : {COLLISION_BOX, COLLISION_MASK, COLLISION_ROTATED_RECT})
    {
        SCOPED_TRACE(kind);
        // Changes the loaded sprite itself, which affects everything that uses it. The loop leaves
        // the last kind in place, so the skeleton kind has to be put back before the next part.
        Sprite_Get(0)->m_collisionKind = kind;
        inst->ComputeBoundingBox(false);
        EXPECT_EQ(inst->m_bboxLeft, 0.0f);
        EXPECT_EQ(inst->m_bboxTop, 0.0f);
        EXPECT_EQ(inst->m_bboxRight, 8.0f);
        EXPECT_EQ(inst->m_bboxBottom, 8.0f);
        // Inside the sprite's box but clear of the skeleton, which at frame 15 covers x 15 to 19
        // and y -4 to 0. A hit here can only come from the box.
        EXPECT_TRUE(inst->CollisionPoint(6, 6, true));
        EXPECT_FALSE(inst->CollisionPoint(16, 1, true)); // on the moved skeleton, off the box
    }

    // The same sprite as a skeleton collision mask (kind 3) is posed at frame 0.
    Sprite_Get(0)->m_collisionKind = COLLISION_SKELETON;
    auto* masked = new CInstance(0, 0, 100002, -1, false);
    GC_AddToRootContainer(masked);
    // Only the mask is set here, so the collision shape comes from the mask's skeleton instance,
    // which is separate from the one a sprite index provides.
    masked->SetMaskIndex(0);
    ASSERT_NE(masked->GetMaskSkeletonInstance(), nullptr);
    Skeleton_SetAnimation(masked->GetMaskSkeletonInstance(), "slide", true, masked);
    // Would move the box 15 pixels if the mask followed the image index. The check below expects
    // the left edge to stay at the frame 0 position.
    masked->m_imageIndex = 15;
    masked->ComputeBoundingBox(false);
    EXPECT_NEAR(masked->m_bboxLeft, left, 0.5f);
    // Its collision tests pose it where its box is, at frame 0, and keep it
    // there (y down: the box covers -4..0).
    for (int32_t pass = 0; pass < 2; ++pass)
    {
        // The second pass repeats the tests on the pose the first one left behind. If a collision
        // test advanced the skeleton, the first pass could succeed and the second would miss.
        SCOPED_TRACE(pass);
        EXPECT_TRUE(masked->CollisionPoint(2, -2, true));
        EXPECT_TRUE(masked->CollisionRectangle(-1, -3, 3, -1, true));
        // A vertical line from y 5 to y -10 at x 2 passes right through the box, crossing both its
        // bottom edge at 0 and its top edge at -4.
        EXPECT_TRUE(masked->CollisionLine(2, 5, 2, -10, true));
        EXPECT_NEAR(masked->m_bboxLeft, left, 0.5f);
    }
    // The sprite's own skeleton as its collision shape follows image_index.
    inst->m_x = 100;
    inst->m_imageIndex = 15;
    // At x 100 and frame 15 the box covers x 115 to 119, so 117 hits. The point at 102 would hit
    // only if the skeleton were still posed at frame 0, where the box covers 100 to 104.
    EXPECT_TRUE(inst->CollisionPoint(117, -2, true));
    EXPECT_FALSE(inst->CollisionPoint(102, -2, true));
    // Each instance leaves the root container before it is deleted, otherwise the collector would
    // be left with a pointer to freed memory.
    GC_RemoveFromRootContainer(masked);
    delete masked;
    GC_RemoveFromRootContainer(inst);
    delete inst;
    g_GameClock.SetFPS(0);
}

// A skeleton collision mask gives the box of its bounding boxes and collides
// by them; one with no bounding box to measure is the point of the
// instance's position (not the sprite's box).
TEST_F(SkeletonSprites, ASkeletonMaskWithoutBoundsIsThePointOfItsPosition)
{
    const char* kBare = R"({"bones":[{"name":"root"}],"slots":[],"skins":[]})";
    GameSpec spec;
    spec.pages = {{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}};
    DataFile::SpriteDef boxed = Bitmap("sBoxed", 8, 8, {0});
    boxed.type = 2;
    boxed.bboxRight = boxed.bboxBottom = 7;
    boxed.collisionKind = COLLISION_SKELETON;
    boxed.payload = Payload(2, kSlideJson, PagesAtlas(1));
    // Copied from the boxed sprite so that it keeps the same 0 to 7 sprite box. A fallback to that
    // box would then show up as 20 to 28 across, not as the single point expected.
    DataFile::SpriteDef bare = boxed;
    bare.name = "sBare";
    bare.payload = Payload(2, kBare, PagesAtlas(1));
    spec.sprites = {boxed, bare};
    ASSERT_TRUE(LoadSpec(spec)) << consoles.debug.Text();
    struct Case
    {
        int32_t sprite;
        float left, top, right, bottom;
        bool byMask;
    };
    // The slide's box spans 4 x 4 from the bone, upwards (y down) as drawn.
    const Case cases[] = {{0, 20, 26, 24, 30, true}, {1, 20, 30, 20, 30, false}};
    // Both instances stand at (20, 30). The boxed one spans 30 - 4 = 26 to 30 vertically, while
    // the bare one gives left equal to right and top equal to bottom.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sprite);
        auto* inst = new CInstance(20, 30, 100001 + c.sprite, -1, false);
        GC_AddToRootContainer(inst);
        inst->SetSpriteIndex(c.sprite);
        inst->ComputeBoundingBox(true);
        EXPECT_NEAR(inst->m_bboxLeft, c.left, 0.01f);
        EXPECT_NEAR(inst->m_bboxTop, c.top, 0.01f);
        EXPECT_NEAR(inst->m_bboxRight, c.right, 0.01f);
        EXPECT_NEAR(inst->m_bboxBottom, c.bottom, 0.01f);
        // The precise flag follows whether there is a shape to test against. With no bounding box
        // it stays clear, so the degenerate box is all that describes the instance.
        EXPECT_EQ((inst->m_instanceFlags & INST_PRECISE_MASK) != 0, c.byMask);
        // The dirty flag is cleared for the point as well, so an empty measurement counts as a
        // finished calculation.
        EXPECT_FALSE(inst->m_instanceFlags & INST_BBOX_DIRTY);
        GC_RemoveFromRootContainer(inst);
        delete inst;
    }
}

// ---------------------------------------------------------------------------
// The animation clock

TEST_F(SkeletonInstance, FrameStepsWrapAndRunBackwards)
{
    auto asset = MakeAsset(kClockJson);
    ASSERT_TRUE(SkeletonAsset_IsValid(asset.get())) << Skeleton_GetLastError();
    CInstanceSkeleton* s = Skeleton_CreateInstance(asset.get());
    // Reads the raw time on track 0. It keeps growing when the animation repeats, so differences
    // between two readings show how far, and in which direction, each update moved.
    auto time = [&] { return s->m_pState->GetCurrent(0)->trackTime; };
    auto step = [&](float frame) { Skeleton_Update(s, frame, 0, 0, 1, 1, 0, nullptr, &sprite); };
    EXPECT_FLOAT_EQ(Skeleton_GetAnimationFrameCount(s, &sprite, 0), 45);
    // Establishes frame 0 as the previous frame. Later updates work from the difference to the
    // frame before, so a first call has nothing to advance from.
    step(0);
    for (int f = 1; f <= 44; ++f)
        step(float(f));
    // 44 steps of 1/30 second each, about 1.467 seconds, which is one frame short of the end.
    EXPECT_NEAR(time(), 44.0f / 30, 1e-5);
    // 44 -> 45 wraps to frame 0 and moves one frame forwards.
    step(45);
    EXPECT_NEAR(time(), 45.0f / 30, 1e-5);
    EXPECT_EQ(s->m_lastDirection, 0);

    // Right after forward steps, 10 -> 9 counts as a wrap; then 9 -> 8 runs back.
    Skeleton_SetAnimationFrame(s, 0, 0);
    step(0);
    for (int f = 1; f <= 10; ++f)
        step(float(f));
    const float at10 = time();
    step(9);
    // Read as a wrap, the way from 10 to 9 runs forwards through the end: 35 frames to 45 and 9
    // more, 44 in all. The track time therefore rises although the frame number fell.
    EXPECT_NEAR(time() - at10, 44.0f / 30, 1e-4);
    // The backward direction is recorded even though this step moved time forwards. That is what
    // lets the following step, 9 to 8, subtract a frame instead of wrapping again.
    EXPECT_EQ(s->m_lastDirection, -1);
    const float at9 = time();
    step(8);
    EXPECT_NEAR(time() - at9, -1.0f / 30, 1e-4);

    // A jump of more than half the length, after a forward step, has no direction.
    step(4);
    // One step up before the jump, so that the direction held when frame 30 arrives is not the
    // backward one left from above.
    step(5);
    const float at5 = time();
    step(30);
    // 25 frames is more than half of 45, that is 22.5. Time still advances by the full difference,
    // and only the remembered direction is reset to 0.
    EXPECT_NEAR(time() - at5, 25.0f / 30, 1e-4);
    EXPECT_EQ(s->m_lastDirection, 0);
    Skeleton_Release(s);
}

TEST_F(SkeletonInstance, FramesDurationsAndEventFrames)
{
    auto asset = MakeAsset(kClockJson);
    CInstanceSkeleton* s = Skeleton_CreateInstance(asset.get());
    // The only key is at 0.51 seconds, and 0.51 x 30 = 15.3 gives 15 whole frames.
    EXPECT_EQ(Skeleton_GetAnimationFrames(s, "short"), 15);
    EXPECT_FLOAT_EQ(Skeleton_GetAnimationDuration(s, "run"), 1.5f);
    EXPECT_EQ(Skeleton_GetAnimationFrames(s, "missing"), 0);
    // Every key of the named event is returned, converted to frames: 0.5 and 1.0 seconds become 15
    // and 30.
    EXPECT_EQ(Skeleton_GetEventFrames(s, "run", "hit"), (std::vector<float>{15, 30}));
    EXPECT_TRUE(Skeleton_GetEventFrames(s, "run", "miss").empty());
    EXPECT_TRUE(Skeleton_GetEventFrames(s, "short", "hit").empty());
    // Compares the complete debug text, so the queries that succeed must stay silent. An animation
    // with events but none of that name, and one with no events whatever, get different warnings.
    EXPECT_EQ(consoles.debug.Text(), "WARNING: Could not find animation \"missing\"\n"
                                   "WARNING: Could not find event with name \"miss\" in animation \"run\"\n"
                                   "WARNING: Could not find any events in animation \"short\"\n");
    // Frames set by number land on the track in seconds.
    Skeleton_SetAnimationFrame(s, 0, 50);
    // Frame 50 is past the 45-frame animation and is folded back into it: 50 - 45 = 5, so the
    // track stands at 5/30 second. Reading the frame back gives 5 and not 50.
    EXPECT_NEAR(s->m_pState->GetCurrent(0)->trackTime, 5.0f / 30, 1e-5);
    EXPECT_NEAR(Skeleton_GetAnimationFrame(s, 0), 5, 1e-4);
    Skeleton_Release(s);
}

TEST_F(SkeletonInstance, EventsReachOnlyTheInstanceBeingDrawn)
{
    auto asset = MakeAsset(kClockJson);
    CInstanceSkeleton* s = Skeleton_CreateInstance(asset.get());
    int32_t before = 0, highest = 0, lengthBefore = 0, length = 0;
    // No free slots in the map table: a new map must lengthen it.
    std::vector<int32_t> fillers;
    // Adds maps until the count in use equals the table length. After that, creating even one map
    // has to lengthen the table, which leaves a trace even if the map is destroyed straight away.
    while ((before = DS_CountMaps(&highest, &lengthBefore)) < lengthBefore)
        fillers.push_back(DS_MapCreate());
    // A collision-style update (no instance drawn) crosses the key at 15.
    Skeleton_Update(s, 0, 0, 0, 1, 1, 0, nullptr, &sprite);
    // Frames 0 to 20 cover the key at 0.5 seconds, which is frame 15. With no instance being drawn
    // the event must not be raised.
    Skeleton_Update(s, 20, 0, 0, 1, 1, 0, nullptr, &sprite);
    EXPECT_EQ(DS_CountMaps(&highest, &length), before);
    EXPECT_EQ(length, lengthBefore); // no map was even made
    // Drawn: the map is made for the event and gone afterwards.
    auto* inst = new CInstance(0, 0, 100001, -1, false);
    g_CurrentDrawInstance = inst;
    // Frames 20 to 40 cover the second key, at frame 30. This time the instance passed in is also
    // the current draw instance, so the event is delivered.
    Skeleton_Update(s, 40, 0, 0, 1, 1, 0, inst, &sprite);
    g_CurrentDrawInstance = nullptr;
    // The count is back where it was, while the longer table proves a map existed in between.
    // Together the two checks show that it was both made and destroyed during the update.
    EXPECT_EQ(DS_CountMaps(&highest, &length), before);
    EXPECT_GT(length, lengthBefore);
    EXPECT_EQ(g_EventDataMap, -1);
    // The skeleton instance goes before the game instance it was last updated for, and the filler
    // maps go last, once nothing counts them any more.
    Skeleton_Release(s);
    delete inst;
    for (int32_t m : fillers)
        DS_MapDestroy(m);
}

TEST_F(SkeletonInstance, FreesDuringAnUpdateWaitUntilItReturns)
{
    auto asset = MakeAsset(kClockJson);
    CInstanceSkeleton* s = Skeleton_CreateInstance(asset.get());
    ++s->m_busy; // as while the update runs an instance's events
    // While the busy count is above zero a release only sets the pending mark, so code further up
    // the call chain can go on using the instance.
    Skeleton_Release(s);
    EXPECT_EQ(s->m_freePending, 1);
    EXPECT_TRUE(s->m_pSkeleton); // still whole
    // With the count back at zero the second release really frees it. Without this pair of lines
    // the instance would leak.
    --s->m_busy;
    Skeleton_Release(s);
}

// ---------------------------------------------------------------------------
// Bounds and collisions

TEST_F(SkeletonInstance, BoundsTurnByMinusTheAngle)
{
    auto asset = MakeAsset(kClockJson);
    CInstanceSkeleton* s = Skeleton_CreateInstance(asset.get());
    // The bounds are asked for directly here, so the test sets the y direction itself. TearDown
    // switches it off again.
    skel::SetYDown(true);
    float rect[4];
    ASSERT_TRUE(Skeleton_GetInstanceBounds(s, rect, 0, 100, 100, 1, 1, 90));
    // The point 10 right of the position lands 10 above it.
    ASSERT_EQ(s->m_bounds.polygons.size(), 1u);
    EXPECT_NEAR(s->m_bounds.polygons[0][0], 100, 1e-4);
    EXPECT_NEAR(s->m_bounds.polygons[0][1], 90, 1e-4);
    // At 90 degrees the triangle's points (10,0), (0,5) and (0,-5) land on (100,90), (95,100) and
    // (105,100), which gives a rectangle from (95,90) to (105,100).
    EXPECT_NEAR(rect[0], 95, 1e-4);
    EXPECT_NEAR(rect[1], 90, 1e-4);
    EXPECT_NEAR(rect[2], 105, 1e-4);
    EXPECT_NEAR(rect[3], 100, 1e-4);
    std::string name;
    int32_t count = 0;
    std::vector<float> points;
    EXPECT_TRUE(Skeleton_GetBoundingBox(s, 0, &name, &count, &points));
    EXPECT_EQ(name, "box");
    // The count is in points, not in numbers: three points for the six coordinates of the JSON.
    EXPECT_EQ(count, 3);
    // An index past the last bounding box returns false, so callers can count upwards until that
    // happens.
    EXPECT_FALSE(Skeleton_GetBoundingBox(s, 5, &name, &count, &points));
    Skeleton_Release(s);
}

TEST_F(SkeletonInstance, CollisionTests)
{
    const char* json =
        R"({"bones":[{"name":"root"}],"slots":[{"name":"box","bone":"root","attachment":"box"}],
      "skins":[{"name":"default","attachments":{"box":{"box":{"type":"boundingbox","vertexCount":4,
         "vertices":[-20,-20,20,-20,20,20,-20,20]}}}}]})";
    auto asset = MakeAsset(json);
    CInstanceSkeleton* a = Skeleton_CreateInstance(asset.get());
    CInstanceSkeleton* b = Skeleton_CreateInstance(asset.get());
    // Frame, position, scale and angle in that order. With the box reaching 20 either way from the
    // origin, this pose covers 80 to 120 on both axes.
    const SkeletonPose at{0, 100, 100, 1, 1, 0};
    struct Case
    {
        const char* what;
        bool expected;
        // Filled in by calling the collision function while the table is built, so all the tests
        // have run, in table order, before the loop compares the first result.
        bool hit;
    } cases[] = {
        {"point inside", true, Skeleton_CollisionPoint(a, at, 110, 95)},
        {"point outside", false, Skeleton_CollisionPoint(a, at, 130, 95)},
        {"line across", true, Skeleton_CollisionLine(a, at, 50, 100, 150, 100)},
        {"line inside", false, Skeleton_CollisionLine(a, at, 95, 100, 105, 100)},
        // A rectangle wholly inside crosses none of the five lines.
        {"rectangle inside", false, Skeleton_CollisionRectangle(a, at, 90, 90, 110, 110)},
        {"rectangle across", true, Skeleton_CollisionRectangle(a, at, 110, 110, 140, 140)},
        {"ellipse over the box", true, Skeleton_CollisionEllipse(a, at, 70, 90, 90, 110)},
        {"ellipse apart", false, Skeleton_CollisionEllipse(a, at, 200, 200, 220, 220)},
        {"skeletons overlapping", true, Skeleton_CollisionSkeletons(a, at, b, {0, 130, 100, 1, 1, 0})},
        {"skeleton contained", false, Skeleton_CollisionSkeletons(a, at, b, {0, 100, 100, 0.5f, 0.5f, 0})},
        {"skeletons apart", false, Skeleton_CollisionSkeletons(a, at, b, {0, 300, 100, 1, 1, 0})},
    };
    // Line and skeleton tests look for crossed edges, not for containment. The line from 95 to 105
    // lies inside 80 to 120 and touches no edge, and a half-size skeleton covers 90 to 110 and
    // misses in the same way. A skeleton moved to x 130 covers 110 to 150 and crosses.
    for (const Case& c : cases)
        EXPECT_EQ(c.hit, c.expected) << c.what;
    Skeleton_Release(a);
    Skeleton_Release(b);
}

// Works on the asset alone, with no skeleton instance created by the test. The order of the result
// matters: the slot drawn on top is listed first, so a caller can take the first entry as the one
// being pointed at.
TEST_F(SkeletonInstance, SlotsUnderAPointComeLastDrawnFirst)
{
    auto asset = MakeAsset(SkeletonFixture::kJson, SkeletonFixture::kAtlas);
    ASSERT_TRUE(SkeletonAsset_IsValid(asset.get())) << Skeleton_GetLastError();
    const int32_t list = DS_ListCreate();
    // body and head overlap just above the hip.
    Skeleton_FindSlotsAtPoint(asset.get(), nullptr, nullptr, nullptr, 0, 100, 100, 1, 1, 0, 100, 88, list);
    // The names arrive as values in the list made above. They are copied into strings so that the
    // order can be compared in one go before the list is destroyed.
    CDS_List* l = DS_GetList(list);
    std::vector<std::string> names;
    for (int32_t i = 0; i < l->Size(); ++i)
        names.push_back(RValue_StringOrEmpty(l->GetValue(i)));
    EXPECT_EQ(names, (std::vector<std::string>{"head", "body"}));
    DS_ListDestroy(list);
}

// ---------------------------------------------------------------------------
// Skins, attachments, slots and bones

TEST_F(SkeletonInstance, SkinsAttachmentsAndSlotColours)
{
    auto asset = MakeAsset(SkeletonFixture::kJson, SkeletonFixture::kAtlas);
    CInstanceSkeleton* s = Skeleton_CreateInstance(asset.get());
    EXPECT_STREQ(Skeleton_GetSkinName(s), "default");
    EXPECT_STREQ(Skeleton_GetSlotAttachmentName(s, "head"), "head");
    Skeleton_SetAttachment(s, "head", "head2", false); // found in the other skin
    EXPECT_STREQ(Skeleton_GetSlotAttachmentName(s, "head"), "head2");
    // A null name empties the slot. The name then reads as an empty string, not as a null pointer.
    Skeleton_SetAttachment(s, "head", nullptr, false);
    EXPECT_STREQ(Skeleton_GetSlotAttachmentName(s, "head"), "");
    // Asks the asset and not the instance, so emptying the slot just before makes no difference.
    // Names from both skins are listed.
    EXPECT_EQ(Skeleton_GetSlotAttachmentNames(asset.get(), "head"),
              (std::vector<std::string>{"head", "head2"}));

    // Custom attachments: unique names unless replaced; a replace reaches every slot showing it.
    const skel::Color white;
    Skeleton_AddCustomAttachment(s, "patch", "page", -1, 4, 4, 0, 0, 1, 1, 0, 0, 1, 1, 0, white, false);
    Skeleton_SetAttachment(s, "head", "patch", true);
    Skeleton_SetAttachment(s, "body", "patch", true);
    // Stays empty if nothing is raised, so the search below fails in that case too and no separate
    // check for a missing error is needed.
    std::string raised;
    try
    {
        Skeleton_AddCustomAttachment(s, "patch", "page", -1, 4, 4, 0, 0, 1, 1, 0, 0, 1, 1, 0, white, false);
    }
    catch (const ScriptErrorRaised& e)
    {
        raised = e.what();
    }
    EXPECT_NE(raised.find("Custom attachment with name 'patch' already exists"), std::string::npos) << raised;
    // Kept for comparing addresses only. The replacement takes this attachment's place, so it must
    // not be read through afterwards.
    skel::Attachment* old = s->m_pSkeleton->FindSlot("head")->attachment;
    Skeleton_AddCustomAttachment(s, "patch", "page", -1, 8, 8, 0, 0, 1, 1, 0, 0, 1, 1, 0, white, true);
    EXPECT_NE(s->m_pSkeleton->FindSlot("head")->attachment, old);
    // Both slots showed the old patch and both must now share the new one. A slot left behind
    // would point at an attachment that is no longer in the list.
    EXPECT_EQ(s->m_pSkeleton->FindSlot("head")->attachment, s->m_pSkeleton->FindSlot("body")->attachment);
    EXPECT_EQ(s->m_customAttachments.size(), 1u);
    EXPECT_STREQ(Skeleton_FindAttachment(s, nullptr, "patch", true), "patch");
    // Destroying by name also empties the slots that show the attachment, as the check on "body"
    // confirms. A second call finds no such name and returns false.
    EXPECT_TRUE(Skeleton_DestroyAttachment(s, "patch"));
    EXPECT_FALSE(Skeleton_DestroyAttachment(s, "patch"));
    EXPECT_EQ(s->m_pSkeleton->FindSlot("body")->attachment, nullptr);

    // Slot colour (1, 0.5, 0, a) reads 0xFF007FFF whatever the alpha.
    skel::Slot& head = *s->m_pSkeleton->FindSlot("head");
    // Red sits in the low byte. 0.5 x 255 = 127.5 is cut to 127, or 0x7F, and the top byte reads
    // 0xFF although the alpha here is 0.25.
    head.color = {1, 0.5f, 0, 0.25f};
    EXPECT_EQ(Skeleton_GetSlotColour(s, "head"), 0xFF007FFFu);
    EXPECT_EQ(Skeleton_GetSlotColour(s, "nobody"), 0xFFFFFFFFu);
    Skeleton_SetSlotColour(s, "head", 0x0000FF);
    // Alpha is limited to 1, so 2 is stored as 1. Setting the colour beforehand changes red and
    // green but is not what the alpha check relies on.
    Skeleton_SetSlotAlpha(s, "head", 2);
    EXPECT_FLOAT_EQ(head.color.r, 1);
    EXPECT_FLOAT_EQ(head.color.g, 0);
    EXPECT_FLOAT_EQ(head.color.a, 1);

    // A skin made from others; held while shown, released when replaced.
    CSkeletonSkin* skin = Skeleton_CreateSkin(s, "mix", {"alt", "nothing"});
    // An unknown source skin is reported and passed over, and the new skin is still made from the
    // ones that were found.
    EXPECT_EQ(consoles.debug.Text().find("Skin nothing not found in skeleton\n") != std::string::npos, true);
    // Creating a skin does not hold it. The count rises only when an instance shows it, and drops
    // again when a null name brings back the default skin.
    EXPECT_EQ(skin->m_holders, 0u);
    Skeleton_SetSkinObject(s, skin);
    EXPECT_EQ(skin->m_holders, 1u);
    EXPECT_STREQ(Skeleton_GetSkinName(s), "mix");
    Skeleton_SetSkinByName(s, nullptr);
    EXPECT_EQ(skin->m_holders, 0u);
    EXPECT_STREQ(Skeleton_GetSkinName(s), "default");
    Skeleton_Release(s);
    // The skin is not deleted by hand. It is placed in the root container and taken out again,
    // which leaves it without a root once the skeleton has let go of it.
    GC_AddToRootContainer(skin);
    GC_RemoveFromRootContainer(skin);
}

// A skin made from one skeleton names its attachments by that skeleton's slot
// indices, bones and constraints. Shown on a skeleton of another sprite (here
// one with the same slot names but a single bone, so the fixture's weighted
// "arm" mesh would read bones it does not have), it is refused.
TEST_F(SkeletonInstance, ASkinMadeForAnotherSkeletonIsNotShown)
{
    // Repeats the fixture's slot names so that a check by slot name alone would accept the foreign
    // skin. Its own "arm" is a plain 4 x 4 attachment on the single bone.
    static const char* kOneBone = R"({
"skeleton": { "spine": "4.0.00" },
"bones": [ { "name": "root" } ],
"slots": [
  { "name": "body", "bone": "root" }, { "name": "head", "bone": "root" }, { "name": "clip", "bone": "root" },
  { "name": "box", "bone": "root" }, { "name": "arm", "bone": "root", "attachment": "arm" }
],
"skins": [ { "name": "default", "attachments": { "arm": { "arm": { "width": 4, "height": 4 } } } } ]
})";
    auto hero = MakeAsset(SkeletonFixture::kJson, SkeletonFixture::kAtlas);
    auto other = MakeAsset(kOneBone, SkeletonFixture::kAtlas);
    ASSERT_TRUE(SkeletonAsset_IsValid(other.get())) << Skeleton_GetLastError();
    CInstanceSkeleton* a = Skeleton_CreateInstance(hero.get());
    CInstanceSkeleton* b = Skeleton_CreateInstance(other.get());
    CSkeletonSkin* skin = Skeleton_CreateSkin(a, "heroes", {"default"});
    // Remembered so that the test can tell that the refused skin changed no slot, even though both
    // skins have something for "arm".
    const skel::Attachment* own = b->m_pSkeleton->FindSlot("arm")->attachment;
    ASSERT_NE(own, nullptr);
    // The refusal must leave everything as it was: the skin's name, the slot, the holder count and
    // the held pointer. A raised count would keep the skin alive for an instance that never shows
    // it.
    Skeleton_SetSkinObject(b, skin);
    EXPECT_STREQ(Skeleton_GetSkinName(b), "default");
    EXPECT_EQ(b->m_pSkeleton->FindSlot("arm")->attachment, own);
    EXPECT_EQ(skin->m_holders, 0u);
    EXPECT_EQ(b->m_pHeldSkin, nullptr);
    EXPECT_NE(consoles.debug.Text().find("Skin heroes was made for another skeleton\n"), std::string::npos)
        << consoles.debug.Text();
    // Its own skeleton shows it as before.
    Skeleton_SetSkinObject(a, skin);
    EXPECT_STREQ(Skeleton_GetSkinName(a), "heroes");
    EXPECT_EQ(skin->m_holders, 1u);
    Skeleton_Release(b);
    Skeleton_Release(a);
    GC_AddToRootContainer(skin);
    GC_RemoveFromRootContainer(skin);
}

TEST_F(SkeletonInstance, BoneStateWithinTheToleranceMovesOnlyByXAndY)
{
    auto asset = MakeAsset(SkeletonFixture::kJson, SkeletonFixture::kAtlas);
    CInstanceSkeleton* s = Skeleton_CreateInstance(asset.get());
    skel::SetYDown(true);
    // Poses the skeleton at (100, 100) before any bone is read, since world positions depend on
    // the last update.
    Skeleton_Update(s, 0, 100, 100, 1, 1, 0, nullptr, nullptr);
    const int32_t map = DS_MapCreate();
    ASSERT_TRUE(Skeleton_GetBoneState(s, nullptr, "hip", map));
    CDS_Map* m = DS_GetMap(map);
    RValue key, value;
    RValue_SetConstString(&key, "worldY");
    // The hip is 10 above the root, and with y down that is 100 - 10 = 90.
    EXPECT_FLOAT_EQ(float(RValue_AsReal(&m->Find(&key)->value)), 90);
    // worldX/worldY within 0.01 of the reported ones: the bone takes x directly.
    DS_MapClear(map);
    DS_MapAddReal(map, "worldX", 100);
    // Off by 0.005 from the reported 90, which is inside the tolerance. The world point therefore
    // counts as unchanged and the x entry is used. This lets a script read a map, edit x and write
    // it back.
    DS_MapAddReal(map, "worldY", 90.005);
    DS_MapAddReal(map, "x", 7);
    ASSERT_TRUE(Skeleton_SetBoneState(s, nullptr, "hip", map));
    EXPECT_FLOAT_EQ(s->m_pSkeleton->FindBone("hip")->x, 7);
    // A world point elsewhere moves it through the parent's space.
    DS_MapClear(map);
    DS_MapAddReal(map, "worldX", 110);
    DS_MapAddReal(map, "worldY", 80);
    ASSERT_TRUE(Skeleton_SetBoneState(s, nullptr, "hip", map));
    // The target (110, 80) lies 10 right of and 20 above the root at (100, 100). In the skeleton's
    // own space y points up, so the bone ends at x 10, y 20.
    EXPECT_FLOAT_EQ(s->m_pSkeleton->FindBone("hip")->x, 10);
    EXPECT_FLOAT_EQ(s->m_pSkeleton->FindBone("hip")->y, 20);
    EXPECT_FALSE(Skeleton_GetBoneState(s, nullptr, "nobody", map));
    // An id that belongs to no map makes the call return false, just as an unknown bone name does.
    EXPECT_FALSE(Skeleton_GetBoneData(s, "hip", 99999));
    ASSERT_TRUE(Skeleton_GetBoneData(s, "arm", map));
    // The key held "worldY" until now. It is freed before being given another string.
    RValue_Free(&key);
    RValue_SetConstString(&key, "parent");
    EXPECT_STREQ(RValue_StringOrEmpty(&m->Find(&key)->value), "hip");
    DS_MapDestroy(map);
    Skeleton_Release(s);
}
