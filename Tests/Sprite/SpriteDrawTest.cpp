// Sprite and nine-slice drawing on the recording device: which frame each
// operation draws, culling, failure lines and refusals, and the nine-slice
// grid, tile modes and cache.
#include "Files/Base/ScriptError.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/TimeLine/Sequence.h"
#include "Runner/ConsoleCapture.h"
#include "Support/DrawCapture.h"

#include <cmath>
#include <memory>
#include <string>

namespace
{
// A 64 x 32 texture; frame i of a test sprite lies at x = 8 i on it.
class SpriteDraw : public DrawCaptureTest
{
  protected:
    void SetUp() override
    {
        DrawCaptureTest::SetUp();
        // Four bytes for each of 64 x 32 pixels, 8192 in all, every one 0xFF. The tests tell
        // frames apart by texture coordinates and never by colour.
        std::vector<uint8_t> pixels(64 * 32 * 4, 0xFF);
        slot = Texture_CreateFromData(64, 32, pixels.data(), uint32_t(pixels.size()), 6);
        Graphics_SetViewArea(0, 0, 640, 480, 0);
        float identity[16];
        Matrix_Identity(identity);
        Matrix_Set(MATRIX_WORLD, identity);
        Win32_SetCurrentDepth(0);
        Draw_SetAlpha(1.0f);
        g_NoViewCulling = 0;
    }
    void TearDown() override
    {
        // Quads still waiting in the batch go out first, while the sprites and the texture they
        // were drawn from still exist.
        Vertex_FlushBatch();
        sprites.clear();
        Texture_Free(slot);
        g_NoViewCulling = 0;
        DrawCaptureTest::TearDown();
    }
    // Builds a sprite by hand and returns a pointer that stays valid until TearDown clears the
    // list. The default texture of -2 stands for the fixture's own slot, so a test can pass
    // another number, such as 4000, to name a texture that does not exist. Frames of width 8 fit
    // the 64 wide texture up to a count of eight.
    CSprite* MakeSprite(int32_t frames, int32_t w = 8, int32_t h = 8, int32_t texture = -2)
    {
        auto s = std::make_unique<CSprite>();
        s->m_pName = "sTest";
        s->m_numFrames = frames;
        s->m_width = w;
        s->m_height = h;
        // The radius is the frame's whole diagonal, rounded up: 8 x 8 gives the root of 128, about
        // 11.3, so 12.
        s->m_cullRadius = int32_t(std::ceil(std::sqrt(double(w * w + h * h))));
        // The sprites keep pointers into these inner vectors. When the outer vector grows it moves
        // the inner ones, which leaves their buffers where they are, so earlier sprites stay valid
        // as long as no inner vector is resized. At least one entry is made even for a sprite
        // without frames.
        entries.emplace_back(size_t(std::max(frames, 1)));
        std::vector<TexturePageEntry>& e = entries.back();
        if (frames > 0) s->m_ppTPE = new TexturePageEntry*[size_t(frames)];
        for (int32_t i = 0; i < frames; ++i)
        {
            // The offsets are zero and all the sizes agree, so the frame is untrimmed. Tests that
            // need a crop change the entry afterwards.
            e[size_t(i)] = TexturePageEntry{uint16_t(8 * i), 0, uint16_t(w), uint16_t(h), 0, 0, uint16_t(w),
                                            uint16_t(h), uint16_t(w), uint16_t(h),
                                            int16_t(texture == -2 ? slot : texture)};
            s->m_ppTPE[i] = &e[size_t(i)];
        }
        sprites.push_back(std::move(s));
        return sprites.back().get();
    }
    // The frame a single quad was drawn from, by its left texture coordinate.
    static int32_t FrameOf(const std::vector<CapturedDraw>& d)
    {
        // No case expects -1, so a draw that was culled or refused fails the comparison instead of
        // passing as frame 0.
        if (d.empty() || d[0].count == 0) return -1;
        // Undoes the layout of MakeSprite: frame 3 starts at x = 24, so u is 24 / 64 = 0.375, and
        // 0.375 * 64 / 8 gives 3 again. It relies on the quad's first vertex being a left one.
        return int32_t(std::lround(d[0].V24()[0].u * 64.0f / 8.0f));
    }
    int32_t slot = -1;
    std::vector<std::vector<TexturePageEntry>> entries;
    std::vector<std::unique_ptr<CSprite>> sprites;
};

TEST_F(SpriteDraw, EachOperationChoosesItsFrame)
{
    CSprite* s = MakeSprite(4);
    struct Case
    {
        const char* what;
        std::function<void()> draw;
        int32_t frame;
    };
    // With four frames an index wraps both ways: 5 becomes 1, 6 becomes 2, 4 becomes 0 and -2
    // becomes 2. The fraction goes first, and there the operations differ: Draw floors -0.5 to -1,
    // which wraps to 3, while DrawSimple cuts it to 0.
    const Case cases[] = {
        {"Draw -0.5 floors", [s] { s->Draw(-0.5f, 100, 100, 1, 1, 0, 0xFFFFFF, 1); }, 3},
        {"DrawSimple -0.5 truncates", [s] { s->DrawSimple(-0.5f, 100, 100); }, 0},
        {"Draw -1", [s] { s->Draw(-1.0f, 100, 100, 1, 1, 0, 0xFFFFFF, 1); }, 3},
        {"DrawSimple -1", [s] { s->DrawSimple(-1.0f, 100, 100); }, 3},
        {"Draw 5.9 wraps", [s] { s->Draw(5.9f, 100, 100, 1, 1, 0, 0xFFFFFF, 1); }, 1},
        {"DrawPart -1", [s] { s->DrawPart(-1, 0, 0, 8, 8, 100, 100, 1, 1, 0xFFFFFF, 1); }, 3},
        {"DrawStretched 6", [s] { s->DrawStretched(6, 100, 100, 16, 16, 0xFFFFFF, 1); }, 2},
        {"DrawGeneral 4", [s] { s->DrawGeneral(4, 0, 0, 8, 8, 100, 100, 1, 1, 0, 1, 2, 3, 4, 1); }, 0},
        {"DrawPos -2", [s] { s->DrawPos(-2, 0, 0, 8, 0, 8, 8, 0, 8, 0xFFFFFF, 1); }, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(FrameOf(Capture(c.draw)), c.frame) << c.what;
}

TEST_F(SpriteDraw, NothingIsDrawnWithoutFramesOrForANegativeFrameOfASequence)
{
    CSprite* empty = MakeSprite(0);
    CSprite* sequenced = MakeSprite(2);
    CSequence own;
    // With a sequence attached, frame -1 draws nothing, where the same index on a plain sprite
    // wraps to the last frame.
    sequenced->m_pSequence = &own;
    const std::function<void()> draws[] = {
        [empty] { empty->Draw(0, 100, 100, 1, 1, 0, 0xFFFFFF, 1); },
        [empty] { empty->DrawSimple(0, 100, 100); },
        [empty] { empty->DrawPart(0, 0, 0, 8, 8, 100, 100, 1, 1, 0xFFFFFF, 1); },
        [empty] { empty->DrawGeneral(0, 0, 0, 8, 8, 100, 100, 1, 1, 0, 1, 2, 3, 4, 1); },
        [empty] { empty->DrawPos(0, 0, 0, 8, 0, 8, 8, 0, 8, 0xFFFFFF, 1); },
        [empty] { empty->DrawStretched(0, 100, 100, 8, 8, 0xFFFFFF, 1); },
        [empty] { empty->DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1); },
        [sequenced] { sequenced->Draw(-1, 100, 100, 1, 1, 0, 0xFFFFFF, 1); },
        [sequenced] { sequenced->DrawPart(-1, 0, 0, 8, 8, 100, 100, 1, 1, 0xFFFFFF, 1); },
        [sequenced] { sequenced->DrawStretched(0, 100, 100, 0, 8, 0xFFFFFF, 1); }, // width 0
    };
    for (size_t i = 0; i < std::size(draws); ++i) EXPECT_TRUE(Capture(draws[i]).empty()) << i;
    // The sequence is a local that ends with this test, but the sprite lives until TearDown, so
    // the pointer is taken back first. The checks above do not stop the test on failure, so this
    // line is still reached.
    sequenced->m_pSequence = nullptr;
}

TEST_F(SpriteDraw, SpritesOutsideTheViewAreCulledUnlessCullingIsOff)
{
    // The view set up by the fixture is 640 x 480 at 0, 0, and the unscaled radius of this sprite
    // is 12. Both positions below lie far further out than that.
    CSprite* s = MakeSprite(1);
    EXPECT_TRUE(Capture([s] { s->Draw(0, 2000, 2000, 1, 1, 0, 0xFFFFFF, 1); }).empty());
    EXPECT_TRUE(Capture([s] { s->DrawSimple(0, -500, 100); }).empty());
    // Scale grows the culling radius: a large sprite just off screen still shows.
    EXPECT_FALSE(Capture([s] { s->Draw(0, 700, 100, 20, 20, 0, 0xFFFFFF, 1); }).empty());
    // The same far position now draws, which shows that culling alone had stopped it. TearDown
    // sets the global back, so later tests cull again.
    g_NoViewCulling = 1;
    EXPECT_FALSE(Capture([s] { s->Draw(0, 2000, 2000, 1, 1, 0, 0xFFFFFF, 1); }).empty());
}

TEST_F(SpriteDraw, UndrawableTexturesWriteTheOperationsLine)
{
    // The frame and its entry are valid and the position is in view, so the draws get past the
    // frame and culling checks and fail only at the texture.
    CSprite* s = MakeSprite(1, 8, 8, 4000); // no such texture slot
    ConsoleCapture consoles;
    s->Draw(0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    s->DrawSimple(0, 100, 100);
    s->DrawStretched(0, 100, 100, 8, 8, 0xFFFFFF, 1);
    s->DrawPart(0, 0, 0, 8, 8, 100, 100, 1, 1, 0xFFFFFF, 1);
    s->DrawPos(0, 0, 0, 8, 0, 8, 8, 0, 8, 0xFFFFFF, 1);
    // The text lists the lines in call order, and the number in brackets tells the operations
    // apart: none for Draw, 7 for DrawSimple, 10 for DrawStretched, 12 for DrawPart and 5 for
    // DrawPos. Comparing the whole text also catches a line written twice or an extra one.
    EXPECT_EQ(consoles.debug.Text(),
              "Error attempting to draw sprite sTest\nError attempting to draw sprite (7) sTest\n"
              "Error attempting to draw sprite (10) sTest\nError attempting to draw sprite (12) sTest\n"
              "Error attempting to draw sprite (5) sTest\n");
}

TEST_F(SpriteDraw, VectorSpritesSkipPartAndGeneralAndNineSliceIsRefusedWhereItCannotDraw)
{
    CSprite* vec = MakeSprite(1);
    vec->m_spriteType = SPRITE_VECTOR;
    EXPECT_TRUE(Capture([vec] { vec->DrawPart(0, 0, 0, 8, 8, 100, 100, 1, 1, 0xFFFFFF, 1); }).empty());
    EXPECT_TRUE(Capture([vec] { vec->DrawGeneral(0, 0, 0, 8, 8, 100, 100, 1, 1, 0, 1, 2, 3, 4, 1); }).empty());
    // draw_sprite_pos draws the entry whatever the sprite's kind, but only
    // an entry the record listed.
    EXPECT_TRUE(Capture([vec] { vec->DrawPos(0, 0, 0, 8, 0, 8, 8, 0, 8, 0xFFFFFF, 1); }).empty());
    // MakeSprite leaves this count alone, so the draw above found no listed entry. Raising it to 1
    // is the only change before the same call draws.
    vec->m_numTPE = 1;
    EXPECT_FALSE(Capture([vec] { vec->DrawPos(0, 0, 0, 8, 0, 8, 8, 0, 8, 0xFFFFFF, 1); }).empty());

    CSprite* nine = MakeSprite(1, 32, 32);
    nine->m_pNineSlice = new CNineSliceData;
    nine->m_pNineSlice->m_enabled = 1;
    const std::function<void()> refused[] = {
        [nine] { nine->DrawPart(0, 0, 0, 8, 8, 100, 100, 1, 1, 0xFFFFFF, 1); },
        [nine] { nine->DrawGeneral(0, 0, 0, 8, 8, 100, 100, 1, 1, 0, 1, 2, 3, 4, 1); },
        [nine] { nine->DrawPos(0, 0, 0, 8, 0, 8, 8, 0, 8, 0xFFFFFF, 1); },
        [nine] { nine->DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1); },
    };
    for (const auto& draw : refused)
    {
        // Starts empty for each operation, so one that returns without raising fails the
        // comparison below.
        std::string raised;
        try
        {
            draw();
        }
        catch (const ScriptErrorRaised& e)
        {
            raised = e.what();
        }
        EXPECT_EQ(raised, "This function can't be used to draw sprites that have nine-slice drawing enabled");
    }
    // Off screen, draw_sprite_general culls before it refuses.
    EXPECT_NO_THROW(nine->DrawGeneral(0, 0, 0, 8, 8, 5000, 5000, 1, 1, 0, 1, 2, 3, 4, 1));
}

// Adds sprites with nine-slice drawing enabled. The tests read the grid back from the captured
// vertices, six for each cell drawn.
class NineSliceDraw : public SpriteDraw
{
  protected:
    // A 32 x 32 frame with borders of 8 at the texture's corner.
    CSprite* Nine(int32_t w = 32, int32_t h = 32)
    {
        CSprite* s = MakeSprite(1, w, h);
        s->m_pNineSlice = new CNineSliceData;
        CNineSliceData* n = s->m_pNineSlice;
        n->m_enabled = 1;
        // On the default 32 x 32 frame, borders of 8 leave a centre of 16 x 16. Smaller frames
        // shrink only the centre: 26 wide leaves 10, and 16 wide leaves none.
        n->m_left = n->m_top = n->m_right = n->m_bottom = 8;
        return s;
    }
    // Gives the grid lines of a draw along one axis, in ascending order, so a row of three cells
    // yields four values. Sorting must come first, because unique only merges neighbours; the
    // tolerance joins edges that adjacent cells share but compute with slightly different
    // rounding.
    static std::vector<float> Distinct(const CapturedDraw& d, bool xs)
    {
        std::vector<float> v;
        for (int32_t i = 0; i < d.count; ++i) v.push_back(xs ? d.V24()[i].x : d.V24()[i].y);
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end(), [](float a, float b) { return std::fabs(a - b) < 1e-4f; }), v.end());
        return v;
    }
};

TEST_F(NineSliceDraw, StretchKeepsCornersAndStretchesEdgesAndCentre)
{
    CSprite* s = Nine();
    // The scales turn the 32 x 32 frame into 100 x 50 at 10, 20.
    const std::vector<CapturedDraw> d = Capture([s] { s->Draw(0, 10, 20, 100.0f / 32, 50.0f / 32, 0, 0xFFFFFF, 1); });
    ASSERT_EQ(d.size(), 1u);
    // Nine cells of two triangles each make 54 vertices. The borders keep their 8 pixels, so the
    // inner column lines are 10 + 8 = 18 and 110 - 8 = 102, and the inner row lines are 28 and 62.
    EXPECT_EQ(d[0].count, 54);
    EXPECT_EQ(Distinct(d[0], true), (std::vector<float>{10, 18, 102, 110}));
    EXPECT_EQ(Distinct(d[0], false), (std::vector<float>{20, 28, 62, 70}));
    // Narrower than the left border: only the left column's first pixels.
    const std::vector<CapturedDraw> narrow = Capture([s] { s->DrawStretched(0, 0, 0, 5, 32, 0xFFFFFF, 1); });
    EXPECT_EQ(Distinct(narrow[0], true), (std::vector<float>{0, 5}));
    // Narrower than both borders: the whole left border, then the right one's start.
    const std::vector<CapturedDraw> both = Capture([s] { s->DrawStretched(0, 0, 0, 12, 32, 0xFFFFFF, 1); });
    // After the left border's 8 pixels only 12 - 8 = 4 remain for the right one, and the centre
    // column gets no width.
    EXPECT_EQ(Distinct(both[0], true), (std::vector<float>{0, 8, 12}));
}

TEST_F(NineSliceDraw, ANegativeWidthMirrorsAndKeepsTheFacing)
{
    CSprite* s = Nine();
    s->m_xOrigin = 16;
    const std::vector<CapturedDraw> d = Capture([s] { s->DrawStretched(0, 100, 0, 32, 32, 0xFFFFFF, 1); });
    const std::vector<CapturedDraw> m = Capture([s] { s->Draw(0, 100, 0, -1, 1, 0, 0xFFFFFF, 1); });
    ASSERT_EQ(m.size(), 1u);
    // Mirrored about x with the origin mirrored too: 100 + 16 - 0..32.
    EXPECT_EQ(Distinct(m[0], true), (std::vector<float>{84, 92, 108, 116}));
    // Twice the signed area of a triangle; its sign tells which way the triangle winds.
    auto cross = [](const CapturedVertex24* v) {
        return (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
    };
    // Vertex 24 follows four cells of six vertices, so it opens the fifth cell, the centre of the
    // grid. Negating x alone would reverse the winding and make the product negative, so a
    // positive one shows that the mirrored cell still faces the same way.
    EXPECT_GT(cross(d[0].V24()) * cross(m[0].V24() + 24), 0.0f); // the centre cell of both
}

TEST_F(NineSliceDraw, TileModesLayTheirCopiesAndTheCacheIsReused)
{
    // Borders 8, centre 10 (frame 26 wide), no top or bottom rows.
    CSprite* s = Nine(26, 8);
    CNineSliceData* n = s->m_pNineSlice;
    // Without top and bottom borders the corners have no height, so once mode 4 hides the edges
    // only the centre tiles are left to count.
    n->m_top = n->m_bottom = 0;
    for (int32_t& mode : n->m_tileMode) mode = 4;
    n->m_tileMode[4] = 1; // repeat the centre
    std::vector<CapturedDraw> d = Capture([s] { s->DrawStretched(0, 0, 0, 41, 8, 0xFFFFFF, 1); });
    ASSERT_EQ(d.size(), 1u);
    // The width of 41 less two borders of 8 leaves 25 for a tile of 10: two whole ones at 8 and
    // 18, then a cut one from 28 to 33. Three tiles of six vertices make 18, and the last tile
    // starts at vertex 12.
    ASSERT_EQ(d[0].count, 18); // three tiles, corners and edges hidden
    const CapturedVertex24* v = d[0].V24();
    EXPECT_FLOAT_EQ(v[12].x, 28.0f);
    EXPECT_FLOAT_EQ(v[13].x, 33.0f);                 // the last tile 5 wide
    EXPECT_FLOAT_EQ(v[13].u, (8.0f + 5.0f) / 64.0f); // its texture cut half way
    EXPECT_EQ(n->m_dirty, 0);

    // The same key draws from the cache without rebuilding it.
    n->m_pCachePositions[0] = 1000.0f;
    // The first cached position was overwritten with 1000. A rebuild would have put 8 back, so
    // drawing at 1000 proves that the cache was used.
    d = Capture([s] { s->DrawStretched(0, 0, 0, 41, 8, 0xFFFFFF, 1); });
    EXPECT_FLOAT_EQ(d[0].V24()[0].x, 1000.0f);
    n->m_dirty = 1; // a setter ran
    d = Capture([s] { s->DrawStretched(0, 0, 0, 41, 8, 0xFFFFFF, 1); });
    EXPECT_FLOAT_EQ(d[0].V24()[0].x, 8.0f);

    // Mirror: the second column is the first reversed.
    n->m_tileMode[4] = 2;
    // The mode was written straight into the array and the size is unchanged, so without this flag
    // the old repeat layout would be drawn again.
    n->m_dirty = 1;
    d = Capture([s] { s->DrawStretched(0, 0, 0, 41, 8, 0xFFFFFF, 1); });
    v = d[0].V24();
    // The first tile reads the texture from 8 to 18. The second starts at 18 and its next vertex,
    // on the right side, is back at 8.
    EXPECT_FLOAT_EQ(v[0].u, 8.0f / 64.0f);
    EXPECT_FLOAT_EQ(v[6].u, 18.0f / 64.0f);
    EXPECT_FLOAT_EQ(v[7].u, 8.0f / 64.0f);

    // Mode 4 everywhere leaves the four corners.
    CSprite* corners = Nine();
    for (int32_t& mode : corners->m_pNineSlice->m_tileMode) mode = 4;
    d = Capture([corners] { corners->DrawStretched(0, 0, 0, 64, 64, 0xFFFFFF, 1); });
    ASSERT_EQ(d.size(), 1u);
    // Four corners of six vertices; mode 4 hides the edges and the centre but has no effect on
    // corners.
    EXPECT_EQ(d[0].count, 24);
}

TEST_F(NineSliceDraw, BordersCoveringTheFrameDrawTheCentreAtScaleZero)
{
    CSprite* s = Nine(16, 16); // borders 8 + 8: no centre
    // The borders take 16 of the 40 pixels and leave 24 to fill from a centre 0 wide. A plain 24 /
    // 0 would give infinity, which the checks below would catch in the positions or texture
    // coordinates.
    const std::vector<CapturedDraw> d = Capture([s] { s->DrawStretched(0, 0, 0, 40, 40, 0xFFFFFF, 1); });
    ASSERT_EQ(d.size(), 1u);
    for (int32_t i = 0; i < d[0].count; ++i)
    {
        EXPECT_TRUE(std::isfinite(d[0].V24()[i].x));
        EXPECT_TRUE(std::isfinite(d[0].V24()[i].u));
    }
}

TEST_F(NineSliceDraw, ACropOffsetWiderThanTheLeftBorderStartsAtTheCrop)
{
    CSprite* s = Nine();
    TexturePageEntry* e = s->m_ppTPE[0];
    e->xOffset = 12; // trimmed: pixels start 12 in
    // The crop keeps the 20 columns from 12 to 32, so the left border's 8 columns hold no pixels
    // at all.
    e->cropWidth = 20;
    e->width = 20;
    std::vector<CapturedDraw> d = Capture([s] { s->DrawStretched(0, 0, 0, 32, 32, 0xFFFFFF, 1); });
    EXPECT_FLOAT_EQ(Distinct(d[0], true).front(), 12.0f);
    // With a tile mode the left column is skipped altogether.
    s->m_pNineSlice->m_tileMode[1] = 1;
    d = Capture([s] { s->DrawStretched(0, 0, 0, 32, 32, 0xFFFFFF, 1); });
    EXPECT_GE(Distinct(d[0], true).front(), 12.0f);
}
} // namespace
