// Tilemaps and single tiles on OpenGL: the texels of each cell land where the
// tile word puts them, for a tileset with a texture of its own and for one on
// a texture page beside other images.
#include "Sprite/SpriteTestSupport.h"

#include "Files/Background/Background.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Shader/Shader.h"
#include "Support/GraphicsFixture.h"

#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000,
                   kYellow = 0xFF00FFFF, kWhite = 0xFFFFFFFF;
constexpr uint32_t kMirror = 1u << 28, kFlip = 1u << 29, kRotate = 1u << 30;

class TilemapGL : public OffscreenGLTest
{
  protected:
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        if (!device) return;
        PrepareBatch();
        g_RenderStateManager.SetRenderState(2, 0); // no depth test
        g_RenderStateManager.SetSamplerLinear(false);
        Draw_SetColour(0xFFFFFF);
        Draw_SetAlpha(1.0f);
        // Four 8 x 8 tiles in a row: black, red, green, and tile 3 blue in its
        // left half and yellow in its right, its top row white.
        SpriteTest::GameSpec spec;
        spec.pages = {{0, 0, 32, 8, 0, 0, 32, 8, 32, 8, 0}};
        DataFile::TilesetDef t;
        t.name = "tFour";
        t.entry = 0;
        t.tileWidth = t.tileHeight = 8;
        t.columns = 4;
        t.framesPerTile = 1;
        t.tileCount = 4;
        t.frames = {0, 1, 2, 3};
        spec.tilesets = {t};
        m_bytes = SpriteTest::Build(spec);
        ASSERT_TRUE(SpriteTest::Load(m_bytes));
        m_tileset = Background_Get(0);
        ASSERT_NE(m_tileset, nullptr);
    }
    void TearDown() override
    {
        if (device)
        {
            Vertex_FlushBatch();
            // The data file's load made the distance-field programs.
            Shader_FreeAll();
            ReleaseBatch();
            if (m_slot >= 0) Texture_Free(m_slot);
            Texture_FlushAll(true);
            SpriteTest::Unload();
        }
        OffscreenGLTest::TearDown();
    }
    // The tileset's picture at x = left of a texture `width` wide, the rest white.
    void MakeTexture(uint32_t width, uint32_t left, bool ownTexture)
    {
        std::vector<uint32_t> texels(width * 8, kWhite);
        const uint32_t colours[3] = {kBlack, kRed, kGreen};
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 32; ++x)
            {
                uint32_t c = x < 24 ? colours[x / 8] : x < 28 ? kBlue : kYellow;
                if (x >= 24 && y == 0) c = kWhite;
                texels[y * width + left + x] = c;
            }
        m_slot = Texture_CreateFromData(width, 8, reinterpret_cast<const uint8_t*>(texels.data()),
                                        uint32_t(texels.size() * 4), 6);
        ASSERT_GE(m_slot, 0);
        if (ownTexture)
        {
            m_tileset->m_pTPE = nullptr;
            m_tileset->m_textureId = m_slot;
            m_tileset->m_width = int32_t(width);
            m_tileset->m_height = 8;
        }
        else
        {
            m_entry = TexturePageEntry{uint16_t(left), 0, 32, 8, 0, 0, 32, 8, 32, 8, int16_t(m_slot)};
            m_tileset->m_pTPE = &m_entry;
            m_tileset->m_textureId = -1;
        }
    }
    void Clear()
    {
        Vertex_FlushBatch();
        DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize, kSize, 0, 0xFF808080));
    }
    std::vector<uint8_t> m_bytes;
    CBackground* m_tileset = nullptr;
    TexturePageEntry m_entry{};
    int32_t m_slot = -1;
};

TEST_F(TilemapGL, CellsShowTheirTilesMirroredFlippedAndTurned)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    struct Way
    {
        const char* what;
        uint32_t width, left;
        bool own;
    };
    const ViewClipRect view{0, 0, float(kSize), float(kSize)};
    for (const Way& way : {Way{"a texture of its own", 32, 0, true}, Way{"a page entry beside others", 64, 32, false}})
    {
        SCOPED_TRACE(way.what);
        MakeTexture(way.width, way.left, way.own);
        // A 2 x 2 map: red, tile 3 mirrored; green, tile 3 flipped.
        CLayerTilemapElement map;
        uint32_t words[4] = {1, 3 | kMirror, 2, 3 | kFlip};
        map.m_tilesetIndex = 0;
        map.m_mapWidth = map.m_mapHeight = 2;
        map.m_pTiles = words;
        Clear();
        Render_DrawTilemap(&view, nullptr, &map, 0, 0, 0);
        Vertex_FlushBatch();
        struct Probe
        {
            uint32_t x, y, colour;
        };
        const Probe probes[] = {
            {4, 4, kRed},     {10, 4, kYellow}, {14, 4, kBlue},    {12, 0, kWhite}, // mirrored: yellow left
            {4, 12, kGreen},  {10, 12, kBlue},  {14, 12, kYellow}, {12, 15, kWhite}, // flipped: white row at the foot
        };
        for (const Probe& p : probes)
            EXPECT_TRUE(ColourNear(Pixel(p.x, p.y), p.colour))
                << p.x << "," << p.y << ": " << std::hex << Pixel(p.x, p.y);
        map.m_pTiles = nullptr;

        // draw_tile turns tile 3 a quarter clockwise: its left half (blue)
        // along the top, its white top row down the right edge.
        Clear();
        CallBuiltin("draw_tile", {RValue(0.0), RValue(double(3 | kRotate)), RValue(0.0), RValue(4.0), RValue(4.0)});
        Vertex_FlushBatch();
        EXPECT_TRUE(ColourNear(Pixel(8, 5), kBlue)) << std::hex << Pixel(8, 5);
        EXPECT_TRUE(ColourNear(Pixel(8, 10), kYellow)) << std::hex << Pixel(8, 10);
        EXPECT_TRUE(ColourNear(Pixel(11, 8), kWhite)) << std::hex << Pixel(11, 8);
        EXPECT_TRUE(ColourNear(Pixel(2, 2), 0xFF808080)) << std::hex << Pixel(2, 2);
        Texture_Free(m_slot);
        m_slot = -1;
    }
}

// draw_tile takes the draw colour and alpha; a tilemap is drawn untinted and
// opaque whatever they are. Both ways: batched and tile by tile.
TEST_F(TilemapGL, DrawTileIsTintedByTheDrawColourAndAMapIsNot)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    MakeTexture(64, 32, false);
    const ViewClipRect view{0, 0, float(kSize), float(kSize)};
    struct Case
    {
        const char* what;
        TexturePageEntry entry;
    };
    const Case cases[] = {
        {"whole on its page", TexturePageEntry{32, 0, 32, 8, 0, 0, 32, 8, 32, 8, int16_t(m_slot)}},
        {"trimmed", TexturePageEntry{34, 0, 30, 8, 2, 0, 30, 8, 32, 8, int16_t(m_slot)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_entry = c.entry;
        CLayerTilemapElement map;
        uint32_t words[2] = {1, 2};
        map.m_tilesetIndex = 0;
        map.m_mapWidth = 2;
        map.m_mapHeight = 1;
        map.m_pTiles = words;
        Clear();
        CallBuiltin("draw_set_colour", {RValue(double(0x0000FF))}); // red
        CallBuiltin("draw_set_alpha", {RValue(0.5)});
        CallBuiltin("draw_tile", {RValue(0.0), RValue(1.0), RValue(0.0), RValue(2.0), RValue(0.0)});
        CallBuiltin("draw_tile", {RValue(0.0), RValue(2.0), RValue(0.0), RValue(10.0), RValue(0.0)});
        Render_DrawTilemap(&view, nullptr, &map, 2, 8, 0);
        Vertex_FlushBatch();
        Draw_SetColour(0xFFFFFF);
        Draw_SetAlpha(1.0f);
        map.m_pTiles = nullptr;
        struct Probe
        {
            uint32_t x, y, colour;
        };
        const Probe probes[] = {
            // Blending is off here: the alpha lands in the pixel.
            {6, 4, 0x7F0000FF},  // red tile, red tint, half alpha
            {14, 4, 0x7F000000}, // green tile tinted red is black
            {6, 12, kRed},       {14, 12, kGreen}, {1, 12, 0xFF808080},
        };
        for (const Probe& p : probes)
            EXPECT_TRUE(ColourNear(Pixel(p.x, p.y), p.colour, 3))
                << p.x << "," << p.y << ": " << std::hex << Pixel(p.x, p.y);
    }
}

// An image trimmed when packed (its first two columns cut away) is drawn
// tile by tile: each tile shows its own texels, from where the trim left
// them on the page.
TEST_F(TilemapGL, TilesOfATrimmedImageShowTheirOwnTexels)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    MakeTexture(64, 32, false);
    m_entry = TexturePageEntry{34, 0, 30, 8, 2, 0, 30, 8, 32, 8, int16_t(m_slot)};
    const ViewClipRect view{0, 0, float(kSize), float(kSize)};
    CLayerTilemapElement map;
    uint32_t words[2] = {1, 2};
    map.m_tilesetIndex = 0;
    map.m_mapWidth = 2;
    map.m_mapHeight = 1;
    map.m_pTiles = words;
    Clear();
    CallBuiltin("draw_tile", {RValue(0.0), RValue(3.0), RValue(0.0), RValue(0.0), RValue(0.0)});
    CallBuiltin("draw_tile", {RValue(0.0), RValue(double(3 | kMirror)), RValue(0.0), RValue(8.0), RValue(0.0)});
    Render_DrawTilemap(&view, nullptr, &map, 0, 8, 0);
    Vertex_FlushBatch();
    map.m_pTiles = nullptr;
    struct Probe
    {
        uint32_t x, y, colour;
    };
    const Probe probes[] = {
        {0, 4, kBlue},  {3, 4, kBlue},   {4, 4, kYellow}, {7, 4, kYellow}, {1, 0, kWhite}, // tile 3
        {8, 4, kYellow}, {15, 4, kBlue},                                                  // mirrored
        {0, 12, kRed},  {7, 12, kRed},   {8, 12, kGreen}, {15, 12, kGreen},              // the map
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(ColourNear(Pixel(p.x, p.y), p.colour))
            << p.x << "," << p.y << ": " << std::hex << Pixel(p.x, p.y);
}

// An image packed at half its size shows each tile whole, from its own
// texels, whether it lies on the page whole (drawn the batched way) or
// trimmed (tile by tile).
TEST_F(TilemapGL, TilesOfAnImageShrunkOnItsPageShowTheirOwnTexels)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    // The picture at half size: 16 x 4, tiles 4 x 4 (black, red, green, blue
    // and yellow halves), without its white top row.
    std::vector<uint32_t> texels(16 * 4);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            texels[y * 16 + x] = x < 4 ? kBlack : x < 8 ? kRed : x < 12 ? kGreen : x < 14 ? kBlue : kYellow;
    m_slot = Texture_CreateFromData(16, 4, reinterpret_cast<const uint8_t*>(texels.data()),
                                    uint32_t(texels.size() * 4), 6);
    ASSERT_GE(m_slot, 0);
    struct Case
    {
        const char* what;
        TexturePageEntry entry;
    };
    const Case cases[] = {
        {"whole", TexturePageEntry{0, 0, 16, 4, 0, 0, 32, 8, 32, 8, int16_t(m_slot)}},
        {"its first column cut", TexturePageEntry{1, 0, 15, 4, 2, 0, 30, 8, 32, 8, int16_t(m_slot)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_entry = c.entry;
        m_tileset->m_pTPE = &m_entry;
        Clear();
        CallBuiltin("draw_tile", {RValue(0.0), RValue(double(3 | kMirror)), RValue(0.0), RValue(0.0), RValue(0.0)});
        CallBuiltin("draw_tile", {RValue(0.0), RValue(1.0), RValue(0.0), RValue(8.0), RValue(0.0)});
        Vertex_FlushBatch();
        for (uint32_t y : {0u, 7u})
        {
            std::string row;
            for (uint32_t x = 0; x < kSize; ++x)
            {
                const uint32_t p = Pixel(x, y);
                row += ColourNear(p, kRed) ? 'R' : ColourNear(p, kBlue) ? 'B' : ColourNear(p, kYellow) ? 'Y' : '?';
            }
            EXPECT_EQ(row, "YYYYBBBBRRRRRRRR") << y;
        }
    }
}

// Drawn tile by tile, a tile of a trimmed image still lies at the depth
// draw_tile draws at (here a forced one): behind nearer drawing it is hidden
// by the depth test, in front of it it shows.
TEST_F(TilemapGL, TilesOfATrimmedImageLieAtTheDepthTheyAreDrawnAt)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    MakeTexture(64, 32, false);
    m_entry = TexturePageEntry{34, 0, 30, 8, 2, 0, 30, 8, 32, 8, int16_t(m_slot)};
    g_RenderStateManager.SetRenderState(1, 1); // depth test
    g_RenderStateManager.SetRenderState(4, 1); // depth write
    g_RenderStateManager.SetRenderState(9, 4); // less or equal
    // Grey at depth 10 through the batch, so that it meets the same test.
    const std::vector<float> grey = Quad(0, 0, kSize, kSize, 10, 0xFF808080);
    std::memcpy(Vertex_AllocVerts(kPrimTriangleList, nullptr, 16, int32_t(grey.size() / 4)), grey.data(),
                grey.size() * 4);
    Vertex_FlushBatch();
    Win32_SetCurrentDepth(0); // the layer's depth: in front of the grey
    g_LayerForceDrawDepth = true;
    struct Case
    {
        float depth;
        uint32_t colour; // of tile 3's left half at (2, 4)
    };
    for (const Case& c : {Case{20, 0xFF808080}, Case{5, kBlue}})
    {
        SCOPED_TRACE(c.depth);
        g_LayerForcedDepth = c.depth;
        CallBuiltin("draw_tile", {RValue(0.0), RValue(3.0), RValue(0.0), RValue(0.0), RValue(0.0)});
        Vertex_FlushBatch();
        EXPECT_TRUE(ColourNear(Pixel(2, 4), c.colour)) << std::hex << Pixel(2, 4);
    }
    g_LayerForceDrawDepth = false;
    g_LayerForcedDepth = 0;
    g_RenderStateManager.SetRenderState(1, 0);
    g_RenderStateManager.SetRenderState(9, 4);
}
} // namespace

#include "Files/Base/GameClock.h"
#include "Files/Graphics/Image.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"

#include <memory>

namespace
{
// A room of the data file drawn by the layer pass, its tileset on a page of
// the data file's own texture: four 4 x 4 tiles in a row, tile 1 red, tile 2
// green, tile 3 blue in its left half and yellow in its right, each with a
// magenta border of `border` pixels around it on the page. The tileset
// animates tiles 1 and 2 into each other, a frame each quarter second. The
// room's tile layer (offset (2, 4)) holds 1, 2 and 3 mirrored; its assets
// layer holds a legacy tile: the red cell of the page, cut from sprite 0
// (the page's picture), at (12, 12).
class TilemapRoomGL : public OffscreenGLTest
{
  protected:
    static constexpr uint32_t kMagenta = 0xFFFF00FF;
    void SetUp() override
    {
        setenv("LP_NUM_THREADS", "2", 0);
        OffscreenGLTest::SetUp();
        if (!device) return;
        PrepareBatch();
        g_RenderStateManager.SetRenderState(2, 0);
        g_RenderStateManager.SetSamplerLinear(false);
        Draw_SetColour(0xFFFFFF);
        Draw_SetAlpha(1.0f);
        save.Enter();
    }
    void LoadRoom(uint32_t border)
    {
        const uint32_t step = 4 + 2 * border, width = 4 * step, height = step;
        std::vector<uint32_t> page(width * height, kMagenta);
        for (uint32_t tile = 0; tile < 4; ++tile)
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x)
                {
                    const uint32_t c = tile == 0 ? kWhite : tile == 1 ? kRed : tile == 2 ? kGreen : x < 2 ? kBlue : kYellow;
                    page[(y + border) * width + tile * step + border + x] = c;
                }
        DataFile::TilesetDef t;
        t.name = "tFour";
        t.tileWidth = t.tileHeight = 4;
        t.sepX = t.sepY = int32_t(border);
        t.columns = 4;
        t.framesPerTile = 2;
        t.tileCount = 4;
        t.frameLength = 250000;
        t.frames = {0, 0, 1, 2, 2, 1, 3, 3};
        DataFile::LayerDef map;
        map.x = 2;
        map.y = 4;
        map.mapWidth = 3;
        map.mapHeight = 1;
        map.tileWords = {1, 2, 3 | kMirror};
        DataFile::RoomTileDef tile;
        tile.x = tile.y = 12;
        tile.tileset = 0; // a sprite index
        tile.left = int32_t(step + border);
        tile.top = int32_t(border);
        tile.width = tile.height = 4;
        Load(page, width, height, t, map, {tile});
    }
    // The page (width x height texels, its picture's whole area) with the
    // tileset on it, as sprite 0 too, and a room of the tile layer "Ground"
    // (id 900001, the map given) and the assets layer "Assets" (id 900002,
    // the legacy tiles given), made the current room.
    void Load(const std::vector<uint32_t>& page, uint32_t width, uint32_t height, DataFile::TilesetDef t,
              DataFile::LayerDef map, std::vector<DataFile::RoomTileDef> tiles)
    {
        ASSERT_TRUE(write_png_file("tiles.png", reinterpret_cast<const uint8_t*>(page.data()), int32_t(width),
                                   int32_t(height)));
        uint32_t size = 0;
        std::unique_ptr<uint8_t[]> png(LoadSave_ReadSaveFile("tiles.png", &size));
        ASSERT_TRUE(png);

        DataFile::Writer w;
        DataFile::Header h;
        h.major = 2;
        h.projectName = "Sprites";
        w.AddHeader(h);
        std::vector<DataFile::Ref> entries;
        const uint16_t w16 = uint16_t(width), h16 = uint16_t(height);
        w.AddTexturePages({{0, 0, w16, h16, 0, 0, w16, h16, w16, h16, 0}}, &entries);
        DataFile::Texture texture;
        texture.width = width;
        texture.height = height;
        texture.data.assign(png.get(), png.get() + size);
        w.AddTextures({texture});
        w.AddSprites({SpriteTest::Bitmap("sTiles", int32_t(width), int32_t(height), {0})}, 2, entries);
        t.entry = 0;
        w.AddTilesets({t}, 2, entries);
        DataFile::RoomDef r;
        r.name = "rTiles";
        r.version = 2;
        map.name = "Ground";
        map.id = 900001;
        map.type = 4;
        map.tileset = 0;
        DataFile::LayerDef assets;
        assets.name = "Assets";
        assets.id = 900002;
        assets.type = 3;
        assets.tiles = std::move(tiles);
        r.layers = {map, assets};
        w.AddRooms({r});
        bytes = w.Build();
        ASSERT_TRUE(SpriteTest::Load(bytes) && !g_WAD.damaged);
        ASSERT_NE(Room_Get(0), nullptr);
        live = new CRoom();
        live->CopyFrom(Room_Get(0), false, true);
        Room_SetCurrent(live);
        Layer_SetupRoomRuntime(live);
    }
    void TearDown() override
    {
        if (device)
        {
            UnloadRoom();
            save.Leave();
            Image_ReleasePNGReader();
            ReleaseBatch();
        }
        OffscreenGLTest::TearDown();
    }
    void UnloadRoom()
    {
        Vertex_FlushBatch();
        Room_SetCurrent(nullptr);
        delete live;
        live = nullptr;
        Room_FreeAll();
        Shader_FreeAll();
        // As the engine shuts down: the page's texture before the data file
        // it was read from.
        Texture_Shutdown();
        SpriteTest::Unload();
    }
    // The element id of the legacy tile on the assets layer (-1 when the
    // layer does not hold exactly one element).
    static RValue RoomTile()
    {
        RValue elements = CallBuiltin("layer_get_all_elements", {RValue(900002.0)});
        if (elements.Kind() != VALUE_ARRAY || elements.pArray->m_Length != 1) return RValue(-1.0);
        return elements.pArray->m_Array[0];
    }
    // The room's layers on grey: a letter per pixel of rows y0 to y1, '.'
    // grey, 'R', 'G', 'B', 'Y' the page's colours, '?' anything else.
    std::string Drawn(uint32_t y0, uint32_t y1)
    {
        Grey();
        Render_DrawLayers(ViewClipRect{0, 0, float(kSize), float(kSize)});
        return Read(y0, y1);
    }
    void Grey()
    {
        Vertex_FlushBatch();
        DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize, kSize, 0, 0xFF808080));
    }
    // What was drawn so far, in the letters of Drawn.
    std::string Read(uint32_t y0, uint32_t y1)
    {
        Vertex_FlushBatch();
        std::string picture;
        for (uint32_t y = y0; y <= y1; ++y)
        {
            for (uint32_t x = 0; x < kSize; ++x)
            {
                const uint32_t p = Pixel(x, y);
                picture += ColourNear(p, 0xFF808080) ? '.'
                           : ColourNear(p, kMagenta) ? 'M'
                           : ColourNear(p, kRed)     ? 'R'
                           : ColourNear(p, kGreen)   ? 'G'
                           : ColourNear(p, kBlue)    ? 'B'
                           : ColourNear(p, kYellow)  ? 'Y'
                                                     : '?';
            }
            picture += '\n';
        }
        return picture;
    }
    SpriteTest::SaveAreaFolder save;
    std::vector<uint8_t> bytes;
    CRoom* live = nullptr;
};

TEST_F(TilemapRoomGL, TheRoomsTilesDrawFromItsPageAndAnimate)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    LoadRoom(0);
    // Row 5 crosses the map (x 2 to 14), row 13 the legacy tile (x 12 to 16).
    EXPECT_EQ(Drawn(5, 5), "..RRRRGGGGYYBB..\n");
    EXPECT_EQ(Drawn(13, 13), "............RRRR\n");
    // A quarter second on, tiles 1 and 2 show each other; tile 3 stays.
    const double fps = g_GameClock.GetFPS();
    g_GameClock.SetFPS(4);
    live->UpdateLayerAnimation();
    g_GameClock.SetFPS(fps);
    EXPECT_EQ(Drawn(5, 5), "..GGGGRRRRYYBB..\n");
    // A cell set by a script draws at the next frame.
    RValue handle = CallBuiltin("layer_tilemap_get_id", {RValue(900001.0)});
    CallBuiltin("tilemap_set", {handle, RValue(double(3 | kFlip)), RValue(0.0), RValue(0.0)});
    EXPECT_EQ(Drawn(5, 5), "..BBYYRRRRYYBB..\n");
    // Flushed from the device with the sprite on the same page, the page
    // comes back when the tiles are drawn.
    EXPECT_EQ(CallBuiltin("sprite_flush", {RValue(0.0)}).val, 0);
    EXPECT_EQ(Drawn(5, 5), "..BBYYRRRRYYBB..\n");
    EXPECT_EQ(Drawn(13, 13), "............RRRR\n");
}

// The map goes where its layer's speeds, its own position and the layer's
// offset put it; the masks hide what they clear; a hidden layer draws none.
TEST_F(TilemapRoomGL, TheMapFollowsItsLayerItsPlaceAndItsMasks)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    LoadRoom(0);
    const RValue layer(900001.0);
    const RValue handle = CallBuiltin("layer_tilemap_get_id", {layer});
    CallBuiltin("layer_hspeed", {layer, RValue(1.0)});
    CallBuiltin("layer_vspeed", {layer, RValue(-2.0)});
    CallBuiltin("tilemap_x", {handle, RValue(1.0)});
    CallBuiltin("tilemap_y", {handle, RValue(8.0)});
    live->UpdateLayerAnimation();
    live->UpdateLayerAnimation();
    // Layer at (4, 0), the map 1 right and 8 down of it: cells from x 5, rows 8 to 11.
    EXPECT_EQ(Drawn(7, 8), "................\n.....RRRRGGGGYYB\n");
    EXPECT_EQ(Drawn(11, 12), ".....RRRRGGGGYYB\n............RRRR\n"); // the legacy tile below
    struct Case
    {
        double mask, global;
        const char* row;
    };
    const Case cases[] = {
        {double(0x7FFFFFFE), double(0x7FFFFFFF), ".........GGGGGGG\n"}, // 1 empties, 3 shows 2
        {double(0x7FFFFFFF), double(0x6FFFFFFF), ".....RRRRGGGGBBY\n"}, // the mirror bit cleared
        {double(0x7FFFFFFF), double(0x7FFFFFFF), ".....RRRRGGGGYYB\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.row);
        CallBuiltin("tilemap_set_mask", {handle, RValue(c.mask)});
        CallBuiltin("tilemap_set_global_mask", {RValue(c.global)});
        EXPECT_EQ(Drawn(9, 9), c.row);
    }
    CallBuiltin("layer_set_visible", {layer, RValue(0.0)});
    EXPECT_EQ(Drawn(9, 9), "................\n");
}

// Tiles kept on the page with a border around each show only their own
// pixels, the border nowhere.
TEST_F(TilemapRoomGL, BordersAroundTheTilesOnThePageAreNotDrawn)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    for (uint32_t border : {1u, 2u})
    {
        SCOPED_TRACE(border);
        LoadRoom(border);
        EXPECT_EQ(Drawn(4, 7), "..RRRRGGGGYYBB..\n..RRRRGGGGYYBB..\n..RRRRGGGGYYBB..\n..RRRRGGGGYYBB..\n");
        EXPECT_EQ(Drawn(12, 15), "............RRRR\n............RRRR\n............RRRR\n............RRRR\n");
        UnloadRoom();
    }
}

// A legacy tile off the view whose layer is scrolled onto it is drawn where
// the layer puts it; one scrolled off the view is not drawn.
TEST_F(TilemapRoomGL, ALegacyTileIsCulledWhereItsLayerPutsIt)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    LoadRoom(0);
    const RValue tile = RoomTile();
    ASSERT_GE(tile.val, 0);
    struct Case
    {
        float tileX, layerX;
        const char* row13;
    };
    const Case cases[] = {
        {12, 0, "............RRRR\n"},
        {-10, 12, "..RRRR..........\n"}, // left of the view, scrolled in
        {30, -20, "..........RRRR..\n"}, // right of it, scrolled in
        {4, 20, "................\n"},   // in the view, scrolled out
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tileX);
        CallBuiltin("layer_tile_x", {tile, RValue(double(c.tileX))});
        CallBuiltin("layer_x", {RValue(900002.0), RValue(double(c.layerX))});
        EXPECT_EQ(Drawn(13, 13), c.row13);
    }
}

// The room's legacy tile as the layer_tile_* built-ins change it: what the
// layer pass draws of it, on row 13 across its cell (x 4 to 8).
TEST_F(TilemapRoomGL, ALegacyTileDrawsAsItsBuiltinsSetIt)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    LoadRoom(0);
    const RValue tile = RoomTile();
    ASSERT_GE(tile.val, 0);
    auto set = [&](const char* fn, std::vector<double> values) {
        std::vector<RValue> args{tile};
        for (double v : values)
            args.emplace_back(v);
        CallBuiltin(fn, args);
    };
    struct Case
    {
        const char* what;
        const char* fn;
        std::vector<double> values;
        const char* row13;
    };
    const Case cases[] = {
        {"as it was", "layer_tile_x", {4}, "....RRRR........\n"},
        {"the white cell tinted blue", "layer_tile_region", {0, 0, 4, 4}, nullptr},
        {"", "layer_tile_blend", {double(0xFF0000)}, "....BBBB........\n"},
        {"bits above the colour leave the drawing alone", "layer_tile_blend", {double(0xFF00FF00u)},
         "....GGGG........\n"},
        {"the blue and yellow cell", "layer_tile_region", {12, 0, 4, 4}, nullptr},
        {"", "layer_tile_blend", {double(0xFFFFFF)}, "....BBYY........\n"},
        {"mirrored by a negative scale, left of its place", "layer_tile_xscale", {-1}, "YYBB............\n"},
        {"twice as wide", "layer_tile_xscale", {2}, "....BBBBYYYY....\n"},
        {"half a cell", "layer_tile_region", {12, 0, 2, 4}, "....BBBB........\n"},
        {"a quarter high: row 13 is below it", "layer_tile_yscale", {0.25}, "................\n"},
        {"", "layer_tile_yscale", {1}, "....BBBB........\n"},
        {"hidden", "layer_tile_visible", {0}, "................\n"},
        {"shown by any value but 0", "layer_tile_visible", {0.2}, "....BBBB........\n"},
        {"a sprite the game lacks draws nothing", "layer_tile_change", {99}, "................\n"},
        {"", "layer_tile_change", {0}, "....BBBB........\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.what) + " " + c.fn);
        set(c.fn, c.values);
        if (c.row13)
        {
            EXPECT_EQ(Drawn(13, 13), c.row13);
        }
    }

    // A tile made on the layer by name draws beside it; destroyed, it is gone.
    RValue name;
    RValue_SetString(&name, "assets");
    const RValue made = CallBuiltin("layer_tile_create", {name, RValue(12.0), RValue(12.0), RValue(0.0), RValue(8.0),
                                                          RValue(0.0), RValue(4.0), RValue(4.0)});
    RValue_Free(&name);
    ASSERT_GE(made.val, 0);
    EXPECT_EQ(Drawn(13, 13), "....BBBB....GGGG\n");
    CallBuiltin("layer_tile_destroy", {made});
    EXPECT_EQ(Drawn(13, 13), "....BBBB........\n");
}
} // namespace

namespace
{
// Tiles of odd sizes kept apart by unequal borders: 5 x 3 tiles, one pixel
// of magenta left and right of each and two above and below, three to a row
// of the page. Tile 1 red, 2 and 4 green, 5 red, 3 white in its top row,
// blue in its left two columns and yellow in its right three below; tile 4
// animates into tile 5. The map at (0, 0) holds
//   row 0: 1, 2, 3 mirrored
//   row 1: 3 flipped, 4, 9 (past the tileset: nothing)
using OddTilesGL = TilemapRoomGL;

TEST_F(OddTilesGL, OddTilesWithUnequalBordersDrawOnlyTheirOwnPixels)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    const uint32_t width = 3 * 7, height = 2 * 7;
    std::vector<uint32_t> page(width * height, kMagenta);
    for (uint32_t tile = 0; tile < 6; ++tile)
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 5; ++x)
            {
                uint32_t c = tile == 1 || tile == 5 ? kRed : tile == 2 || tile == 4 ? kGreen : kWhite;
                if (tile == 3 && y > 0) c = x < 2 ? kBlue : kYellow;
                page[((tile / 3) * 7 + 2 + y) * width + (tile % 3) * 7 + 1 + x] = c;
            }
    DataFile::TilesetDef t;
    t.name = "tOdd";
    t.tileWidth = 5;
    t.tileHeight = 3;
    t.sepX = 1;
    t.sepY = 2;
    t.columns = 3;
    t.framesPerTile = 2;
    t.tileCount = 6;
    t.frameLength = 250000;
    t.frames = {0, 0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 5};
    DataFile::LayerDef map;
    map.mapWidth = 3;
    map.mapHeight = 2;
    map.tileWords = {1, 2, 3 | kMirror, 3 | kFlip, 4, 9};
    Load(page, width, height, t, map, {});
    // White reads as '?'.
    EXPECT_EQ(Drawn(0, 5), "RRRRRGGGGG?????.\n"
                           "RRRRRGGGGGYYYBB.\n"
                           "RRRRRGGGGGYYYBB.\n"
                           "BBYYYGGGGG......\n"
                           "BBYYYGGGGG......\n"
                           "?????GGGGG......\n");
    // A quarter second on, tile 4 shows tile 5.
    const double fps = g_GameClock.GetFPS();
    g_GameClock.SetFPS(4);
    live->UpdateLayerAnimation();
    g_GameClock.SetFPS(fps);
    EXPECT_EQ(Drawn(3, 3), "BBYYYRRRRR......\n");
    // draw_tilemap puts the map where it is told, the layer's place aside;
    // draw_tile takes the frame within the tile's frames (3 is frame 1).
    RValue handle = CallBuiltin("layer_tilemap_get_id", {RValue(900001.0)});
    Grey();
    CallBuiltin("draw_tilemap", {handle, RValue(1.0), RValue(8.0)});
    CallBuiltin("draw_tile", {RValue(0.0), RValue(double(4 | kMirror)), RValue(3.0), RValue(11.0), RValue(12.0)});
    EXPECT_EQ(Read(9, 14), ".RRRRRGGGGGYYYBB\n"
                           ".RRRRRGGGGGYYYBB\n"
                           ".BBYYYRRRRR.....\n"
                           ".BBYYYRRRRRRRRRR\n"
                           ".?????RRRRRRRRRR\n"
                           "...........RRRRR\n");
}
} // namespace
