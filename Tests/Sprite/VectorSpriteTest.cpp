// Vector sprites: payload versions, masks, gradients, refused damage, the
// stencil sequence of clipping placements and the vertices drawn.
#include "SpriteTestSupport.h"
#include "Runner/TempFolder.h"
#include "Support/GraphicsFixture.h"

#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/IO/SaveArea.h"
#include "Files/Sprite/Sprite_Vector.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <filesystem>

using namespace SpriteTest;
using DataFile::VectorDef;

namespace
{
// A square of 200 x 200 twentieths (10 pixels) in solid red with a green
// line triangle and a fringe on every side; item 1 is a small triangle used
// as a clipping shape.
VectorDef Square(uint32_t version = 8)
{
    VectorDef v;
    v.version = version;
    DataFile::VectorItemDef square;
    square.id = 10;
    DataFile::VectorSubShapeDef sub;
    DataFile::VectorFillDef red;
    // Alpha is in the top byte and red in the lowest, so 0xFF0000FF is opaque red and 0xFF00FF00
    // opaque green.
    red.colour = 0xFF0000FF;
    sub.fills = {red};
    sub.lines = {0xFF00FF00};
    DataFile::VectorMeshDef mesh;
    mesh.fillStyle = 0;
    mesh.lineStyle = 0;
    mesh.fillVerts = {0, 0, 200, 0, 200, 200, 0, 200};
    mesh.fillTris = {0, 1, 2, 0, 2, 3};
    mesh.lineVerts = {0, 0, 10, 0, 0, 10};
    mesh.lineTris = {0, 1, 2};
    // Fill fringes exist from version 5 and line fringes from version 6, so a version-4 mesh
    // carries neither.
    if (version >= 5)
    {
        // Index pairs name the edges, here all four sides; the offsets are one x, y pair per
        // vertex, so 4 vertices need 8 numbers.
        mesh.fillFringe = {0, 1, 1, 2, 2, 3, 3, 0};
        mesh.fillOffsets = {-1, -1, 1, -1, 1, 1, -1, 1};
    }
    if (version >= 6)
    {
        mesh.lineFringe = {0, 1};
        mesh.lineOffsets = {0, -1, 0, -1, -1, 0};
    }
    sub.meshes = {mesh};
    square.subShapes = {sub};
    DataFile::VectorItemDef clip = square;
    clip.id = 11;
    clip.subShapes[0].meshes[0].fillVerts = {0, 0, 20, 0, 0, 20};
    clip.subShapes[0].meshes[0].fillTris = {0, 1, 2};
    clip.subShapes[0].meshes[0].fillFringe.clear();
    clip.subShapes[0].meshes[0].fillOffsets.clear();
    // A line style of -1 means that the mesh has no lines, so the line arrays are emptied along
    // with it.
    clip.subShapes[0].meshes[0].lineStyle = -1;
    clip.subShapes[0].meshes[0].lineVerts.clear();
    clip.subShapes[0].meshes[0].lineTris.clear();
    clip.subShapes[0].meshes[0].lineFringe.clear();
    clip.subShapes[0].meshes[0].lineOffsets.clear();
    v.items = {square, clip};
    v.bounds = {0, 200, 0, 200};
    DataFile::VectorFrameDef frame;
    frame.bounds = {0, 200, 0, 200};
    DataFile::VectorPlacementDef mask;
    mask.item = 1;
    mask.depth = 1;
    // Depth 1 with clip depth 3 clips depths 2 and 3; the square at depth 4 lies outside and makes
    // the drawing release the mask.
    mask.clipDepth = 3;
    DataFile::VectorPlacementDef shape;
    shape.item = 0;
    // Factors are in 256ths, red first: 128 halves the red and 256 leaves a channel as it is.
    shape.mul = {128, 256, 256, 256};
    // The list ends up as the mask, then the squares at depths 2, 3 and 4. So placements[1] is the
    // first square, which later tests keep when they want one shape without clipping.
    for (int depth : {2, 3, 4})
    {
        shape.depth = depth;
        if (depth == 2)
            frame.placements.push_back(mask);
        frame.placements.push_back(shape);
    }
    v.frames = {frame};
    return v;
}

// Notes each state change in call order. The first argument of a sampler change is dropped, so its
// record holds kind and value only.
struct Recorder : VectorStateSink
{
    std::vector<std::pair<int32_t, uint32_t>> states;
    std::vector<std::pair<int32_t, uint32_t>> samplers;
    void RenderState(int32_t id, uint32_t value) override { states.emplace_back(id, value); }
    void SamplerState(int32_t, int32_t kind, uint32_t value) override { samplers.emplace_back(kind, value); }
};

// One upload seen as vertices. A stride of 16 has x at byte 0 and the colour at byte 12; the other
// layout has the colour at 8 and x at 12.
struct Drawn
{
    uint32_t stride;
    std::vector<uint8_t> bytes;
    uint32_t Colour(size_t i) const
    {
        uint32_t c;
        std::memcpy(&c, bytes.data() + i * stride + (stride == 16 ? 12 : 8), 4);
        return c;
    }
    float X(size_t i) const
    {
        float x;
        std::memcpy(&x, bytes.data() + i * stride + (stride == 16 ? 0 : 12), 4);
        return x;
    }
    size_t Count() const { return bytes.size() / stride; }
};

class VectorSprite : public RecordingDeviceTest
{
protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        Vertex_CreateBuiltinShaders();
        Vertex_EndFrame();
        // Creating the shaders and ending a frame may be recorded too; clearing leaves a test with
        // its own calls.
        device->Clear();
    }
    void TearDown() override
    {
        // A test's recorder is a local that is gone by now, so the sink is detached before the
        // flush below could report to it. The anti-alias switch would otherwise carry over into
        // the next test.
        Vector_SetStateSink(nullptr);
        Vector_SetAntiAlias(false);
        // The sprite and the pending batch go before the device objects are released, and the base
        // class tears down last.
        sprite.Clear();
        Vertex_FlushBatch();
        Vertex_ReleaseDeviceObjects();
        RecordingDeviceTest::TearDown();
    }
    bool Load(const VectorDef& v, int32_t entries = 0)
    {
        payload = DataFile::BuildVectorPayload(v);
        return Sprite_LoadVectorPayload(&sprite, payload.data(), payload.size(), 0, 0, entries);
    }
    // What the batch sent: each upload and the draw that used it.
    std::vector<Drawn> Draw(int32_t frame = 0)
    {
        // Clearing first leaves just this draw in the record. The flush afterwards sends the
        // vertices still waiting in the batch, without which the result could be short or empty.
        device->Clear();
        sprite.DrawVectorFrame(frame, 0, 0, 100, 50, 1, 1, 0, 0xFFFFFF, 1.0f);
        Vertex_FlushBatch();
        std::vector<Drawn> out;
        const std::vector<uint8_t>* last = nullptr;
        // Walks the record once, remembering the latest upload until a draw uses it. An upload
        // replaced by another before any draw is dropped, and draws with no vertices are passed
        // over.
        for (const HostCallRecord& c : device->calls)
            if (c.call == HostCall::UpdateBuffer)
                last = &c.bytes;
            else if (c.call == HostCall::Draw && last && c.args[1] > 0)
            {
                // args[1] is the vertex count, so the stride follows from the size: 48 bytes for 3
                // vertices give 16. Resetting last keeps a second draw from counting the same
                // upload again.
                out.push_back({uint32_t(last->size() / c.args[1]), *last});
                last = nullptr;
            }
        return out;
    }
    static size_t Vertices(const std::vector<Drawn>& d)
    {
        size_t n = 0;
        for (const Drawn& x : d)
            n += x.Count();
        return n;
    }
    CSprite sprite;
    std::vector<uint8_t> payload;
    ConsoleCapture consoles;
};

TEST_F(VectorSprite, PayloadVersionsCarryTheirArrays)
{
    struct Case
    {
        bool versionWord;
        uint32_t version;
        size_t fillOffsets, lineOffsets;
    };
    // The first case has no version word: its 8 is ignored, the square is built as version 4 and
    // the loader must report 4. Version 5 adds the fill offsets, 6 the line offsets, and 8 keeps
    // both.
    for (const Case& c : {Case{false, 8, 0, 0}, Case{true, 5, 8, 0}, Case{true, 6, 8, 6}, Case{true, 8, 8, 6}})
    {
        VectorDef v = Square(c.versionWord ? c.version : 4);
        v.versionWord = c.versionWord;
        ASSERT_TRUE(Load(v)) << c.version;
        const VectorData* d = Sprite_VectorData(&sprite);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->version, c.versionWord ? c.version : 4u);
        const VectorMesh& m = d->items[0].subShapes[0].meshes[0];
        EXPECT_EQ(m.fillOffsets.size(), c.fillOffsets) << c.version;
        EXPECT_EQ(m.lineOffsets.size(), c.lineOffsets) << c.version;
        EXPECT_EQ(m.fillTris.size(), 6u);
    }
    // A run-time sprite without masks takes its size and box from the frame set.
    EXPECT_EQ(sprite.m_width, 10);
    EXPECT_EQ(sprite.m_height, 10);
    EXPECT_EQ(sprite.m_bboxRight, 10.0f);
    EXPECT_EQ(sprite.m_numFrames, 1);
    EXPECT_EQ(sprite.m_collisionKind, COLLISION_BOX);
    // The diagonal of the 10 x 10 box is the root of 200, about 14.14, of which the whole part is
    // expected.
    EXPECT_EQ(sprite.m_cullRadius, 14);
}

TEST_F(VectorSprite, GradientColours)
{
    // Two stops at 128 make a hard edge, red up to it and blue after it; at 128 itself the first
    // of the two counts.
    const std::vector<VectorGradientStop> stops = {{0, 0xFF000000}, {128, 0xFF0000FF}, {128, 0xFFFF0000}, {255, 0xFFFFFFFF}};
    struct Case
    {
        int32_t ratio;
        uint32_t colour;
    };
    // Ratios outside the stops take the end colours, as -5 and 360 show. At 64 of 128 both
    // neighbours count half, each product rounded down: red 0 + 127 = 0x7F, alpha 127 + 127 =
    // 0xFE.
    for (const Case& c : {Case{-5, 0xFF000000}, Case{0, 0xFF000000}, Case{64, 0xFE00007F}, Case{128, 0xFF0000FF},
                          Case{255, 0xFFFFFFFF}, Case{360, 0xFFFFFFFF}})
        EXPECT_EQ(Vector_GradientColour(stops, c.ratio), c.colour) << c.ratio;
    // No stops give 0, and a single stop gives its colour even to a ratio below it.
    EXPECT_EQ(Vector_GradientColour({}, 10), 0u);
    EXPECT_EQ(Vector_GradientColour({{200, 0x11223344}}, 10), 0x11223344u);
    // Equal ratios give the predecessor's colour.
    EXPECT_EQ(Vector_GradientColour({{0, 1}, {0, 2}}, 0), 1u);
}

TEST_F(VectorSprite, MasksAreRunLengthCodedAndClamped)
{
    VectorDef v = Square();
    v.maskWidth = 10;
    v.maskHeight = 2;
    // 5 solid, 5 clear, then a run of 128 solid that the 10 pixels left cut.
    v.masks = {{0x84, 0x04, 0xFF}};
    // Set before loading; the sprite keeps this kind and takes its size from the mask: height 2,
    // though the frame bounds would give 10.
    sprite.m_collisionKind = COLLISION_MASK;
    ASSERT_TRUE(Load(v));
    EXPECT_EQ(sprite.m_width, 10);
    EXPECT_EQ(sprite.m_height, 2);
    EXPECT_EQ(sprite.m_collisionKind, COLLISION_MASK);
    ASSERT_EQ(sprite.m_numMasks, 1);
    const uint8_t* bits = sprite.m_pMasks[0].bits;
    EXPECT_EQ(sprite.m_pMasks[0].size, 4);
    // The top bit of a code means solid and the low seven bits hold the run length less one: 0x84
    // is 5 solid and 0x04 is 5 clear, which fills row 0. Rows are padded to whole bytes with the
    // leftmost pixel in the highest bit, so the 10 solid pixels of row 1 end in 0xC0.
    EXPECT_EQ(bits[0], 0xF8);
    EXPECT_EQ(bits[1], 0x00);
    EXPECT_EQ(bits[2], 0xFF);
    EXPECT_EQ(bits[3], 0xC0);
}

TEST_F(VectorSprite, DamagedPayloadsAreRefused)
{
    // A good payload goes in first, so that each refusal below has something to leave in place.
    ASSERT_TRUE(Load(Square()));
    struct Case
    {
        const char* what;
        std::function<void(VectorDef&)> damage;
    };
    const Case cases[] = {
        {"triangle index past the vertices", [](VectorDef& v) { v.items[0].subShapes[0].meshes[0].fillTris[2] = 9; }},
        {"fill style past the styles", [](VectorDef& v) { v.items[0].subShapes[0].meshes[0].fillStyle = 5; }},
        {"line style past the styles", [](VectorDef& v) { v.items[0].subShapes[0].meshes[0].lineStyle = 1; }},
        {"fringe edge past the offsets",
         [](VectorDef& v) { v.items[0].subShapes[0].meshes[0].fillOffsets.resize(4); }},
        {"vertex count past the payload",
         [](VectorDef& v) { v.items[0].subShapes[0].meshes[0].countOverrides = {{3, 0x10000000}}; }},
        {"placement item past the items", [](VectorDef& v) { v.frames[0].placements[1].item = 9; }},
        {"mask larger than any texture", [](VectorDef& v) {
             // 100000 x 100000 is 10,000,000,000 pixels, more than 32 bits can count, while the
             // mask data is a single byte.
             v.maskWidth = 100000;
             v.maskHeight = 100000;
             v.masks = {{0x80}};
         }},
        {"palette index past the palette", [](VectorDef& v) {
             // Index 1 needs a second palette colour, but the four bytes of c hold one.
             // PalettePicturesBecomeBitmapItems loads with eight bytes for two.
             v.version = 7;
             DataFile::VectorItemDef bitmap;
             bitmap.kind = 2;
             bitmap.id = 20;
             bitmap.format = 5;
             bitmap.width = 2;
             bitmap.height = 1;
             bitmap.a = {0, 1, 0, 0};
             bitmap.c = {1, 2, 3, 4};
             v.items.push_back(bitmap);
         }},
        {"raw pixels fewer than the size", [](VectorDef& v) {
             // Format 6 takes 4 bytes a pixel, as the 2 x 2 picture of 16 bytes in a later test
             // shows, so 4 x 4 needs 64 and 12 are too few.
             v.version = 7;
             DataFile::VectorItemDef bitmap;
             bitmap.kind = 2;
             bitmap.format = 6;
             bitmap.width = 4;
             bitmap.height = 4;
             bitmap.a.assign(12, 0xFF);
             v.items.push_back(bitmap);
         }},
    };
    for (const Case& c : cases)
    {
        VectorDef v = Square();
        c.damage(v);
        EXPECT_FALSE(Load(v)) << c.what;
        // The sprite keeps what it had.
        EXPECT_NE(Sprite_VectorData(&sprite), nullptr) << c.what;
    }
    // Truncated anywhere: refused, never read past the end.
    const std::vector<uint8_t> whole = DataFile::BuildVectorPayload(Square());
    // The cut moves by one 32-bit word and stops short of the whole, which would load. Only the
    // length passed in shrinks, so the loader has to go by it.
    for (size_t cut = 0; cut < whole.size(); cut += 4)
        EXPECT_FALSE(Sprite_LoadVectorPayload(&sprite, whole.data(), cut, 0, 0, 0)) << cut;
    EXPECT_FALSE(Sprite_LoadVectorPayload(&sprite, nullptr, 0, 0, 0, 0));
}

TEST_F(VectorSprite, PalettePicturesBecomeBitmapItems)
{
    VectorDef v = Square(7);
    DataFile::VectorItemDef bitmap;
    bitmap.kind = 2;
    bitmap.id = 20;
    bitmap.format = 5;
    bitmap.width = 2;
    bitmap.height = 1;
    bitmap.a = {1, 0, 0, 0};
    bitmap.c = {1, 2, 3, 4, 5, 6, 7, 8};
    v.items.push_back(bitmap);
    ASSERT_TRUE(Load(v));
    // The square and the clip are items 0 and 1, so the picture is item 2.
    const VectorItem& item = Sprite_VectorData(&sprite)->items[2];
    EXPECT_EQ(item.width, 2);
    EXPECT_GE(item.textureId, 0);
}

TEST_F(VectorSprite, ClippingPlacementsWriteTheStencilSequence)
{
    ASSERT_TRUE(Load(Square()));
    Recorder recorder;
    Vector_SetStateSink(&recorder);
    const std::vector<Drawn> drawn = Draw();
    using S = std::pair<int32_t, uint32_t>;
    // Colour and depth writes are 0xF and 1 before the draw.
    const std::vector<S> expected = {
        // The mask (clip depth 3) is pushed: increment where it draws.
        {25, 1}, {29, 8}, {28, 7}, {24, 0}, {4, 0}, {30, 1}, {29, 3}, {28, 1}, {24, 0xF}, {4, 1},
        // Depths 2 and 3 draw clipped; depth 4 first releases the mask.
        {29, 8}, {28, 8}, {24, 0}, {4, 0}, {30, 0}, {29, 3}, {28, 1}, {24, 0xF}, {4, 1}, {25, 0},
        // Everything saved comes back.
        {30, 0}, {25, 0}, {29, 8}, {28, 1}, {24, 0xF}, {4, 1},
    };
    // The whole list is compared in order, so a missing, extra or moved write fails: 10 for the
    // push, 10 for the release and 6 at the end.
    EXPECT_EQ(recorder.states, expected);
    // Mask push and release: 3 vertices each; three squares of 6 fill and 3
    // line vertices.
    EXPECT_EQ(Vertices(drawn), 3u + 3u * 9u + 3u);
    // Red 255 x white >> 8 = 254, then x 128 >> 8 = 127; alpha 255 x 255 >> 8.
    bool red = false;
    float maxX = 0;
    for (const Drawn& d : drawn)
        for (size_t i = 0; i < d.Count(); ++i)
        {
            red = red || d.Colour(i) == 0xFE00007Fu;
            maxX = std::max(maxX, d.X(i));
        }
    EXPECT_TRUE(red);
    EXPECT_FLOAT_EQ(maxX, 110.0f); // 200 twentieths at x 100
}

TEST_F(VectorSprite, FringesOnlyWhenSwitchedOn)
{
    ASSERT_TRUE(Load(Square()));
    Graphics_SetViewport(0, 0, 640, 480);
    const size_t plain = Vertices(Draw());
    Vector_SetAntiAlias(true);
    const size_t fringed = Vertices(Draw());
    // Per square: 4 fill fringe edges and 1 line fringe edge of 6 vertices.
    EXPECT_EQ(fringed - plain, 3u * (4u + 1u) * 6u);
    // A version-4 payload has no fringes to draw.
    ASSERT_TRUE(Load(Square(4)));
    // Anti-aliasing is still on here, so the equal count comes from the payload alone.
    EXPECT_EQ(Vertices(Draw()), plain);
    Vector_SetAntiAliasLevel(7);
    EXPECT_EQ(Vector_GetAntiAliasLevel(), 1.0f);
}

TEST_F(VectorSprite, BitmapAndGradientFillsDrawTextured)
{
    struct Case
    {
        uint32_t kind, fillMode;
        uint32_t address; // of both sampler address states
    };
    for (const Case& c : {Case{3, 0, 0}, Case{3, 2, 0}, Case{3, 1, 1}, Case{2, 0, 1}})
    {
        VectorDef v = Square(7);
        DataFile::VectorItemDef bitmap;
        bitmap.kind = 2;
        bitmap.id = 20;
        bitmap.format = 6;
        bitmap.width = bitmap.height = 2;
        bitmap.a.assign(16, 0x80);
        // Putting the bitmap first moves the square from index 0 to 1, so the placements, which
        // hold indices, move along by one. The fill's bitmapId names the id 20 and not an index.
        v.items.insert(v.items.begin(), bitmap);
        for (auto& p : v.frames[0].placements)
            p.item += 1;
        DataFile::VectorFillDef& fill = v.items[1].subShapes[0].fills[0];
        fill.kind = c.kind;
        fill.fillMode = c.fillMode;
        fill.bitmapId = 20;
        fill.stops = {{0, 0xFF000000}, {255, 0xFFFFFFFF}};
        // The braced list copies the placement before the vector's old contents go, so taking it
        // from the same vector works.
        v.frames[0].placements = {v.frames[0].placements[1]};
        ASSERT_TRUE(Load(v)) << c.kind;
        Recorder recorder;
        Vector_SetStateSink(&recorder);
        const std::vector<Drawn> drawn = Draw();
        // The recorder ends with this pass of the loop, so the sink is detached first.
        Vector_SetStateSink(nullptr);
        const std::vector<std::pair<int32_t, uint32_t>> first(recorder.samplers.begin(),
                                                              recorder.samplers.begin() + 2);
        EXPECT_EQ(first, (std::vector<std::pair<int32_t, uint32_t>>{{2, c.address}, {3, c.address}}))
            << c.kind << " " << c.fillMode;
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(drawn[0].stride, 24u) << c.kind; // the fill is textured
    }
}

TEST_F(VectorSprite, OutlandishNumbersStayInRange)
{
    // Bounds that no integer holds give the ends of the range (NaN gives 0).
    VectorDef v = Square(4);
    // Bounds are left, right, top, bottom: the width runs past the range to INT32_MAX, and the
    // height, from NaN, is 0.
    v.bounds = {0, 1e30f, 0, std::nanf("")};
    v.frames[0].placements = {v.frames[0].placements[1]};
    v.frames[0].placements[0].mul = {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX};
    v.frames[0].placements[0].add = {INT32_MAX, INT32_MIN, 0, 0};
    ASSERT_TRUE(Load(v));
    EXPECT_EQ(sprite.m_width, INT32_MAX);
    EXPECT_EQ(sprite.m_height, 0);
    // Colour transforms far past a byte clamp without overflowing.
    const std::vector<Drawn> drawn = Draw();
    ASSERT_FALSE(drawn.empty());
    // Red, in the lowest byte, is pushed far up and stops at 255; green, in the next, is pushed
    // far down and stops at 0. Blue and alpha are masked out of the check.
    EXPECT_EQ(drawn[0].Colour(0) & 0xFFFF, 0x00FFu);
}

TEST_F(VectorSprite, OversizedMeshesAreSkippedWithALine)
{
    VectorDef v = Square(4);
    DataFile::VectorMeshDef big = v.items[0].subShapes[0].meshes[0];
    big.fillVerts.assign(size_t(65537) * 2, 1.0f);
    big.lineStyle = -1;
    // The big mesh goes before the normal one, so 9 vertices (6 fill, 3 line) show that drawing
    // goes on after the skip.
    v.items[0].subShapes[0].meshes.insert(v.items[0].subShapes[0].meshes.begin(), big);
    v.frames[0].placements = {v.frames[0].placements[1]};
    ASSERT_TRUE(Load(v));
    consoles.debug.Clear();
    EXPECT_EQ(Vertices(Draw()), 9u);
    EXPECT_EQ(consoles.debug.Text(), "SWF subshape has too many verts!!\n");
}

// Vector sprites from SPRT records and ".kxs" files.
class VectorFiles : public SpriteTest::Fixture
{
protected:
    void TearDown() override
    {
        Fixture::TearDown();
        SaveArea_Reset();
        if (m_oldData.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", m_oldData.c_str(), 1);
    }
    TempFolder root;
    std::string m_oldData;
};

TEST_F(VectorFiles, RecordsAndFilesLoadAndDamageIsRefused)
{
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    m_oldData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", (root / "save").c_str(), 1);
    GameSpec spec;
    spec.pages = {{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}};
    DataFile::SpriteDef vec = Bitmap("sVec", 8, 8, {0});
    vec.type = 1;
    vec.xorigin = 3;
    vec.payload = DataFile::BuildVectorPayload(Square());
    spec.sprites = {vec};
    ASSERT_TRUE(LoadSpec(spec)) << consoles.debug.Text();
    const CSprite* s = Sprite_Get(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_spriteType, SPRITE_VECTOR);
    EXPECT_EQ(s->m_numFrames, 1);
    // A data-file sprite colliding by mask takes the frame set's box and the
    // record's origin.
    EXPECT_EQ(s->m_xOrigin, 3);
    EXPECT_EQ(s->m_bboxRight, 10.0f);

    // With XDG_DATA_HOME and the project name set, the sprite files are looked up in save/Sprites
    // under the temporary folder.
    g_Header.projectName = "Sprites";
    SaveArea_Reset();
    std::filesystem::create_directories(root / "save/Sprites");
    const std::vector<uint8_t> file = DataFile::BuildVectorPayload(Square());
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before Sprite_Add opens it.
    std::ofstream(root / "save/Sprites/shape.kxs", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const int32_t index = Sprite_Add("shape.kxs", 1, COLLISION_BOX, false, false, 4, 5);
    ASSERT_GE(index, 0);
    const CSprite* added = Sprite_Get(index);
    EXPECT_EQ(added->m_spriteType, SPRITE_VECTOR);
    EXPECT_EQ(added->m_xOrigin, 4);
    EXPECT_EQ(added->m_width, 10);
    EXPECT_EQ(added->m_bboxBottom, 10.0f);
    std::ofstream(root / "save/Sprites/broken.kxs", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size() / 2));
    EXPECT_EQ(Sprite_Add("broken.kxs", 1, COLLISION_BOX, false, false, 0, 0), -1);

    // sprite_add_ext loads a vector file at once; one that does not load
    // leaves no slot and reports the failed file (status -4) at once.
    const int32_t ext = Sprite_AddExt("shape.kxs", 0, 2, 1, false);
    ASSERT_GE(ext, 0);
    EXPECT_EQ(Sprite_Get(ext)->m_spriteType, SPRITE_VECTOR);
    EXPECT_EQ(Sprite_Get(ext)->m_yOrigin, 1);
    EXPECT_EQ(Sprite_Find(Sprite_GetName(ext)), ext);
    const int32_t slots = Sprite_TableSize();
    EXPECT_EQ(Sprite_AddExt("broken.kxs", 1, 0, 0, false), -1);
    EXPECT_EQ(Sprite_TableSize(), slots);
    EXPECT_EQ(TakeLoadEvents(), (std::vector<double>{-4}));
    // The framework calls TearDown again when the test ends, so it has to bear two runs in one
    // test.
    TearDown();

    // A damaged payload in a record is damage of the data file.
    m_oldData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    VectorDef bad = Square();
    // Item 7 is past the two items, and the load of the whole game fails, not just this sprite.
    bad.frames[0].placements[0].item = 7;
    spec.sprites[0]->payload = DataFile::BuildVectorPayload(bad);
    EXPECT_FALSE(LoadSpec(spec));
}

// A vector sprite's frames measure by their own bounds (sprite fonts built
// on it take their glyph widths from them), and its automatic box is the
// frame set's.
TEST_F(VectorSprite, FrameBoundsAndAutomaticBox)
{
    VectorDef v = Square();
    v.frames.push_back(v.frames[0]);
    // Given as left, right, top, bottom in twentieths and returned as left, top, right, bottom in
    // pixels: {20, 120, 40, 160} becomes {1, 2, 6, 8}.
    v.frames[0].bounds = {20, 120, 40, 160};
    v.frames[1].bounds = {-20, 60, 0, 100};
    ASSERT_TRUE(Load(v));
    sprite.m_spriteType = SPRITE_VECTOR; // as its record or file loader says
    struct Case
    {
        int32_t frame;
        std::vector<float> bounds; // left, top, right, bottom
    } cases[] = {
        {0, {1, 2, 6, 8}},
        {1, {-1, 0, 3, 5}},
        {2, {0, 0, 0, 0}},
        {-1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.frame);
        // The caller owns the returned array, also for a frame that does not exist, where it holds
        // four zeros.
        float* b = sprite.GetFrameBounds(c.frame);
        EXPECT_EQ(std::vector<float>(b, b + 4), c.bounds);
        delete[] b;
    }
    // The manual box is there to be replaced: going back to automatic has to give 0 to 10 from the
    // frame set, not 1 to 6 from frame 0.
    sprite.SetBBoxMode(BBOX_MANUAL);
    sprite.SetBBox(1, 2, 3, 4);
    sprite.SetBBoxMode(BBOX_AUTOMATIC);
    EXPECT_EQ(sprite.m_bboxLeft, 0.0f);
    EXPECT_EQ(sprite.m_bboxTop, 0.0f);
    EXPECT_EQ(sprite.m_bboxRight, 10.0f);
    EXPECT_EQ(sprite.m_bboxBottom, 10.0f);
}
} // namespace
