// Tilemaps and single tiles on the recording device: the texture corners of
// each tile transform, the cells visited for a view, the chunked reservation
// of a large map, and the tile words and frames that draw nothing.
#include "Layer/LayerTestSupport.h"

#include "Files/Background/Background.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics/Render_Tilemap.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Host/GraphicsRecording.h"
#include "Files/Code/Method.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using LayerTest::Fixture;

struct Vertex
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};

class TilemapDraw : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        LoadRooms({}, true);
        m_device = new HostRecordingDevice;
        g_pGraphicsDevice = m_device;
        StateManager_SetDefaults();
        g_RenderStateManager.SetDefaults();
        Vertex_CreateBuiltinShaders();
        Vertex_EndFrame();
        // The tileset image (160 x 32, ten 16 x 16 tiles) as a whole texture.
        std::vector<uint8_t> pixels(160 * 32 * 4, 0xFF);
        m_slot = Texture_CreateFromData(160, 32, pixels.data(), uint32_t(pixels.size()), 6);
        ASSERT_GE(m_slot, 0);
        m_tileset = Background_Get(0);
        ASSERT_NE(m_tileset, nullptr);
        m_tileset->m_pTPE = nullptr;
        m_tileset->m_textureId = m_slot;
        m_tileset->m_width = 160;
        m_tileset->m_height = 32;
        m_device->Clear();
    }
    void TearDown() override
    {
        Vertex_FlushBatch();
        Texture_Free(m_slot);
        Texture_FlushAll(true);
        Vertex_ReleaseDeviceObjects();
        StateManager_ReleaseObjects();
        g_pGraphicsDevice = nullptr;
        delete m_device;
        for (auto* m : m_maps)
        {
            delete[] m->m_pTiles;
            delete m;
        }
        Fixture::TearDown();
    }
    // The vertices of every draw since the last call.
    std::vector<Vertex> Drawn()
    {
        Vertex_FlushBatch();
        std::vector<Vertex> out;
        std::vector<const void*> vertexBuffers;
        for (const HostCallRecord& c : m_device->calls)
            if (c.call == HostCall::SetVertexBuffer) vertexBuffers.push_back(c.object);
        for (const HostCallRecord& c : m_device->calls)
            if (c.call == HostCall::UpdateBuffer &&
                std::find(vertexBuffers.begin(), vertexBuffers.end(), c.object) != vertexBuffers.end())
            {
                const size_t n = c.bytes.size() / sizeof(Vertex);
                const size_t at = out.size();
                out.resize(at + n);
                std::memcpy(out.data() + at, c.bytes.data(), n * sizeof(Vertex));
            }
        m_device->Clear();
        return out;
    }
    size_t DrawnVertices()
    {
        Vertex_FlushBatch();
        size_t n = 0;
        for (const HostCallRecord& c : m_device->calls)
            if (c.call == HostCall::Draw) n += c.args[1];
        m_device->Clear();
        return n;
    }
    CLayerTilemapElement* Map(int32_t w, int32_t h, uint32_t word)
    {
        auto* m = new CLayerTilemapElement();
        m->m_tilesetIndex = 0;
        m->m_mapWidth = w;
        m->m_mapHeight = h;
        m->m_pTiles = new uint32_t[size_t(w) * size_t(h)];
        std::fill(m->m_pTiles, m->m_pTiles + size_t(w) * size_t(h), word);
        m_maps.push_back(m);
        return m;
    }
    HostRecordingDevice* m_device = nullptr;
    CBackground* m_tileset = nullptr;
    int32_t m_slot = -1;
    std::vector<CLayerTilemapElement*> m_maps;
    const ViewClipRect m_view{0, 0, 640, 480};
};

TEST_F(TilemapDraw, EachTransformTurnsTheTextureCorners)
{
    // Tile 1 is cell 1 of the image: u 0.1..0.2, v 0..0.5.
    const float L = 0.1f, R = 0.2f, T = 0.0f, B = 0.5f;
    struct Case
    {
        const char* what;
        uint32_t bits;
        float corners[4][2]; // top-left, top-right, bottom-left, bottom-right
    };
    const Case cases[] = {
        {"plain", 0, {{L, T}, {R, T}, {L, B}, {R, B}}},
        {"mirror", 1u << 28, {{R, T}, {L, T}, {R, B}, {L, B}}},
        {"flip", 1u << 29, {{L, B}, {R, B}, {L, T}, {R, T}}},
        {"rotate: a quarter clockwise", 1u << 30, {{L, B}, {L, T}, {R, B}, {R, T}}},
        {"all three: swapped, then turned", 7u << 28, {{R, T}, {R, B}, {L, T}, {L, B}}},
    };
    for (const Case& c : cases)
    {
        Render_DrawTile(&m_view, 0, 1 | c.bits, 0, 32, 48, 0);
        const std::vector<Vertex> v = Drawn();
        ASSERT_EQ(v.size(), 6u) << c.what;
        const int corner[6] = {0, 1, 2, 2, 1, 3};
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_FLOAT_EQ(v[i].u, c.corners[corner[i]][0]) << c.what << " vertex " << i;
            EXPECT_FLOAT_EQ(v[i].v, c.corners[corner[i]][1]) << c.what << " vertex " << i;
        }
        EXPECT_EQ(v[0].x, 32.0f);
        EXPECT_EQ(v[5].y, 64.0f);
    }
}

TEST_F(TilemapDraw, TileWordsAndFramesThatDrawNothing)
{
    m_tileset->m_framesPerTile = 1;
    struct Case
    {
        const char* what;
        int32_t tileset;
        uint32_t word;
        int32_t frame;
        size_t vertices;
    };
    const Case cases[] = {
        {"empty cell", 0, 0, 0, 0},
        {"index beyond the tileset", 0, 10, 0, 0},
        {"negative frame", 0, 1, -1, 0},
        {"frame past the row: reduced", 0, 1, 6, 6},
        {"no such tileset", 5, 1, 0, 0},
    };
    for (const Case& c : cases)
    {
        Render_DrawTile(&m_view, c.tileset, c.word, c.frame, 0, 0, 0);
        EXPECT_EQ(DrawnVertices(), c.vertices) << c.what;
    }
    m_tileset->m_tileWidth = 0;
    Render_DrawTile(&m_view, 0, 1, 0, 0, 0, 0);
    EXPECT_EQ(DrawnVertices(), 0u) << "zero tile size";
}

TEST_F(TilemapDraw, AnimatedFramesOfDrawTileAndTilemaps)
{
    // Four frames per tile: tile 1's row is cells 1, 2, 3, 4; tile 2's 9s.
    static const uint32_t frames[] = {0, 0, 0, 0, 1, 2, 3, 4, 9, 9, 9, 9};
    m_tileset->m_framesPerTile = 4;
    m_tileset->m_tileCount = 3;
    m_tileset->m_pTileFrames = reinterpret_cast<const uint8_t*>(frames);
    // draw_tile takes its frame modulo the frames per tile: frame 6 is frame 2.
    Render_DrawTile(&m_view, 0, 1, 6, 0, 0, 0);
    EXPECT_FLOAT_EQ(Drawn()[0].u, 0.3f); // cell 3
    // A tilemap's frame is only truncated: 5.9 reads entry 1 x 4 + 5.
    CLayerTilemapElement* map = Map(1, 1, 1);
    map->m_frame = 5.9f;
    Render_DrawTilemap(&m_view, nullptr, map, 0, 0, 0);
    EXPECT_FLOAT_EQ(Drawn()[0].u, 0.9f); // cell 9
    // Past the end of the frame table nothing is read or drawn.
    map->m_frame = 8.0f;
    Render_DrawTilemap(&m_view, nullptr, map, 0, 0, 0);
    EXPECT_EQ(DrawnVertices(), 0u);
}

TEST_F(TilemapDraw, OnlyTheCellsThatMeetTheViewAreVisited)
{
    struct Case
    {
        const char* what;
        ViewClipRect rect;
        float x;
        int32_t cells[4];
    };
    const Case cases[] = {
        {"columns from the truncated x", {0, 0, 100, 100}, 10.7f, {0, 0, 6, 7}},
        {"scrolled in", {100, 40, 200, 80}, 0, {6, 2, 13, 6}},
        {"clamped to the map", {-50, -50, 5000, 5000}, 0, {0, 0, 20, 10}},
        {"wholly outside", {1000, 0, 1100, 100}, 0, {62, 0, 20, 7}},
    };
    for (const Case& c : cases)
    {
        int32_t cells[4];
        Tile_VisibleCells(c.rect, c.x, 0, 16, 16, 20, 10, cells);
        EXPECT_EQ(std::vector<int32_t>(cells, cells + 4), std::vector<int32_t>(c.cells, c.cells + 4)) << c.what;
    }
    // Tiles are placed at the untruncated position.
    CLayerTilemapElement* map = Map(2, 1, 1);
    Render_DrawTilemap(&m_view, nullptr, map, 10.7f, 0, 0);
    const std::vector<Vertex> v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_FLOAT_EQ(v[0].x, 10.7f);
    EXPECT_FLOAT_EQ(v[6].x, 26.7f);
    // Entirely outside the view: nothing reserved, nothing drawn.
    const ViewClipRect away{1000, 1000, 1100, 1100};
    Render_DrawTilemap(&away, nullptr, map, 0, 0, 0);
    EXPECT_EQ(Vertex_GetPendingCount(), 0);
    EXPECT_EQ(DrawnVertices(), 0u);
}

TEST_F(TilemapDraw, ALargeMapIsReservedInChunksAndEmptyCellsAreGivenBack)
{
    CLayerTilemapElement* map = Map(100, 100, 1);
    map->m_pTiles[0] = 0;
    map->m_pTiles[9999] = 0;
    const ViewClipRect all{0, 0, 1600, 1600};
    Render_DrawTilemap(&all, nullptr, map, 0, 0, 0);
    EXPECT_EQ(DrawnVertices(), size_t(9998 * 6));
    // The mask hides the index: nothing drawn.
    map->m_mask = 0x70000000;
    Render_DrawTilemap(&all, nullptr, map, 0, 0, 0);
    EXPECT_EQ(DrawnVertices(), 0u);
}

TEST_F(TilemapDraw, ATrimmedPageEntryIsDrawnTileByTile)
{
    // The image sits trimmed on its page: offset (2, 0), 156 of 160 wide.
    TexturePageEntry e{0, 0, 156, 32, 2, 0, 156, 32, 160, 32, int16_t(m_slot)};
    m_tileset->m_pTPE = &e;
    TileLayout layout;
    ASSERT_TRUE(Tile_GetLayout(m_tileset, &layout));
    EXPECT_TRUE(layout.trimmed);
    // Every cell is drawn (no culling), each as its own quad.
    CLayerTilemapElement* map = Map(3, 2, 1);
    const ViewClipRect none{5000, 5000, 5001, 5001};
    Render_DrawTilemap(&none, nullptr, map, 0, 0, 0);
    EXPECT_EQ(DrawnVertices(), size_t(6 * 6));
    m_tileset->m_pTPE = nullptr;
}

// Tile by tile, a mirrored, flipped or turned tile still covers its own cell
// and nothing else, as a tile of the batched way does.
TEST_F(TilemapDraw, TurnedTilesOfATrimmedEntryStayOnTheirCells)
{
    // The trimmed image of the test above, but 160 wide on the page so that a
    // tile keeps its size.
    TexturePageEntry e{0, 0, 160, 32, 2, 0, 158, 32, 160, 32, int16_t(m_slot)};
    m_tileset->m_pTPE = &e;
    constexpr uint32_t kMirror = 1u << 28, kFlip = 1u << 29, kRotate = 1u << 30;
    CLayerTilemapElement* map = Map(2, 1, 0);
    for (uint32_t bits : {0u, kMirror, kFlip, kRotate, kRotate | kMirror, kRotate | kFlip, kMirror | kFlip | kRotate})
    {
        SCOPED_TRACE(bits >> 28);
        // draw_tile at (40, 8), and cell 1 of a map at (0, 0).
        Render_DrawTile(&m_view, 0, 1 | bits, 0, 40, 8, 0);
        map->m_pTiles[1] = 1 | bits;
        Render_DrawTilemap(&m_view, nullptr, map, 0, 0, 0);
        const std::vector<Vertex> v = Drawn();
        ASSERT_EQ(v.size(), 12u);
        for (int i = 0; i < 12; ++i)
        {
            const float left = i < 6 ? 40 : 16, top = i < 6 ? 8 : 0;
            EXPECT_TRUE(std::fabs(v[i].x - left) < 1e-3f || std::fabs(v[i].x - (left + 16)) < 1e-3f)
                << "vertex " << i << " x " << v[i].x;
            EXPECT_TRUE(std::fabs(v[i].y - top) < 1e-3f || std::fabs(v[i].y - (top + 16)) < 1e-3f)
                << "vertex " << i << " y " << v[i].y;
        }
    }
    m_tileset->m_pTPE = nullptr;
}
} // namespace

namespace
{
// draw_tile and draw_tilemap draw at the calling instance's depth, clamped;
// a caller that is no instance draws at the depth of the layer being drawn;
// a forced depth wins over both. So too for an image trimmed on its page,
// drawn tile by tile.
TEST_F(TilemapDraw, TheBuiltinsDrawAtTheCallersDepth)
{
    using LayerTest::Num;
    m_tileset->m_framesPerTile = 1;
    CRoom* room = UseRoom();
    CLayer* layer = Layer_CreateNamed(room, 0, "Tiles");
    RValue made = Call("layer_tilemap_create", {Num(layer->m_id), Num(0), Num(0), Num(0), Num(1), Num(1)});
    const double map = double(int32_t(made.v64 & 0xFFFFFFFF));
    Call("tilemap_set", {Num(map), Num(1), Num(0), Num(0)});
    CInstance* deep = room->AddNewInstance(0, 0, 0);
    RValue owner;
    Struct_Create(&owner);
    GCRootScope keepOwner(owner.pObj);
    auto* structSelf = reinterpret_cast<CInstance*>(owner.pObj);
    const ViewClipRect view = Graphics_GetViewClip();
    Graphics_SetViewClipRect(m_view);
    struct Case
    {
        const char* what;
        CInstance* self;
        float instanceDepth, layerDepth;
        bool forced;
        float want;
    };
    const Case cases[] = {
        {"an instance", deep, 250, 40, false, 250},
        {"an instance past the depth range", deep, 20000, 40, false, 16000},
        {"no instance", nullptr, 0, 40, false, 40},
        {"a struct", structSelf, 0, -300, false, -300},
        {"forced", deep, 250, 40, true, -7},
    };
    TexturePageEntry trimmed{0, 0, 160, 32, 2, 0, 158, 32, 160, 32, int16_t(m_slot)};
    for (TexturePageEntry* entry : {static_cast<TexturePageEntry*>(nullptr), &trimmed})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.what << (entry ? ", trimmed" : ""));
            m_tileset->m_pTPE = entry;
            deep->m_depth = c.instanceDepth;
            Win32_SetCurrentDepth(c.layerDepth);
            g_LayerForceDrawDepth = c.forced;
            g_LayerForcedDepth = -7;
            Call("draw_tile", {Num(0), Num(1), Num(0), Num(8), Num(8)}, c.self);
            std::vector<Vertex> v = Drawn();
            ASSERT_EQ(v.size(), 6u);
            EXPECT_EQ(v[0].z, c.want);
            Call("draw_tilemap", {Num(map), Num(8), Num(8)}, c.self);
            v = Drawn();
            ASSERT_EQ(v.size(), 6u);
            EXPECT_EQ(v[0].z, c.want);
            // The depth of the drawing around the call is left as it was.
            EXPECT_EQ(Win32_GetCurrentDepth(), c.layerDepth);
        }
    }
    m_tileset->m_pTPE = nullptr;
    g_LayerForceDrawDepth = false;
    Win32_SetCurrentDepth(0);
    Graphics_SetViewClipRect(view);
}
} // namespace
