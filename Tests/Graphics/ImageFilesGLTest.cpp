// Images as a game meets them on the OpenGL device: sprites added from PNG,
// JPEG and GIF files, surfaces saved as PNG and read back, GIFs captured
// from surfaces, nine-slice and vector sprites of a data file drawn.
#include "Graphics/ImageTestSupport.h"
#include "Sprite/SpritePageGLFixture.h"

#include "Files/Function/Function_Gif.h"
#include "Files/Graphics/Image.h"
#include "Files/Variable/Conversions.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace SpriteTest;

namespace
{
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kYellow = 0xFF00FFFFu,
                   kWhite = 0xFFFFFFFFu;

// A letter for each colour the pictures below use: '.' clear (alpha 0),
// R, G, B, Y, W, K black, '?' anything else.
char Letter(uint32_t p)
{
    if ((p >> 24) == 0) return '.';
    const std::pair<uint32_t, char> known[] = {{kRed, 'R'},    {kGreen, 'G'}, {kBlue, 'B'},
                                               {kYellow, 'Y'}, {kWhite, 'W'}, {0xFF000000u, 'K'}};
    for (const auto& [colour, letter] : known)
        if (ColourNear(p, colour, 8)) return letter;
    return '?';
}

class ImageFilesGL : public SpritePageGLTest
{
  protected:
    void SetUp() override
    {
        SpritePageGLTest::SetUp();
        if (!device) GTEST_SKIP() << "no OpenGL device";
        int32_t id;
        if (!Function_Find("gif_open", &id)) Gif_RegisterBuiltins();
    }
    void TearDown() override
    {
        Gif_FreeAll();
        SpritePageGLTest::TearDown();
    }
    static RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr)
    {
        return CallBuiltin(name, std::move(args), error);
    }
    // Loads a data file whose one page holds these pixels.
    bool LoadPage(const std::vector<uint32_t>& page, uint32_t w, uint32_t h,
                  const std::vector<DataFile::PageEntry>& entries,
                  const std::vector<std::optional<DataFile::SpriteDef>>& sprites)
    {
        const DataFile::Texture texture = PngTexture(page, w, h);
        if (texture.data.empty()) return false;
        return LoadSpritesOn(texture, entries, sprites);
    }
    // A data file (what registers the built-ins) of three 2 x 2 sprites in
    // solid red, green and blue, each the middle of a 4 x 4 block of its
    // colour on the page, so that filtering never reaches another colour;
    // sprite 3 is 4 x 4, its frame 0 the green stored trimmed at (1, 1), its
    // frame 1 the red (filling its top left corner).
    bool LoadPlain()
    {
        std::vector<uint32_t> page;
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 12; ++x) page.push_back(x < 4 ? kRed : x < 8 ? kGreen : kBlue);
        return LoadPage(page, 12, 4,
                        {{1, 1, 2, 2, 0, 0, 2, 2, 2, 2, 0}, {5, 1, 2, 2, 0, 0, 2, 2, 2, 2, 0},
                         {9, 1, 2, 2, 0, 0, 2, 2, 2, 2, 0}, {5, 1, 2, 2, 1, 1, 2, 2, 4, 4, 0},
                         {1, 1, 2, 2, 0, 0, 2, 2, 4, 4, 0}},
                        {Bitmap("sRed", 2, 2, {0}), Bitmap("sGreen", 2, 2, {1}), Bitmap("sBlue", 2, 2, {2}),
                         Bitmap("sTrimmed", 4, 4, {3, 4})});
    }
    // Fills a rectangle with one of those sprites.
    static void Fill(int32_t sprite, double x, double y, double w, double h, double alpha = 1)
    {
        Call("draw_sprite_stretched_ext", {Num(sprite), Num(0), Num(x), Num(y), Num(w), Num(h), Num(0xFFFFFF), Num(alpha)});
    }
    std::filesystem::path SavePath(const char* name) const { return save.root / ("save/Sprites/" + std::string(name)); }
    void WriteSaveFile(const char* name, const std::vector<uint8_t>& data) const
    {
        std::filesystem::create_directories(SavePath("").parent_path());
        std::ofstream(SavePath(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    // A w x h surface cleared to transparent black.
    RValue NewSurface(int32_t w, int32_t h)
    {
        const RValue s = Call("surface_create", {Num(w), Num(h)});
        EXPECT_EQ(Call("surface_set_target", {s}).val, 1.0);
        Call("draw_clear_alpha", {Num(0), Num(0)});
        EXPECT_EQ(Call("surface_reset_target", {}).val, 1.0);
        return s;
    }
    std::vector<uint32_t> SurfacePixels(const RValue& s)
    {
        const int32_t w = int32_t(Call("surface_get_width", {s}).val);
        const int32_t h = int32_t(Call("surface_get_height", {s}).val);
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                out.push_back(uint32_t(Call("surface_getpixel_ext", {s, Num(x), Num(y)}).val));
        return out;
    }
    static std::string Picture(const std::vector<uint32_t>& pixels, int32_t w)
    {
        std::string out;
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            out += Letter(pixels[i]);
            if ((i + 1) % size_t(w) == 0) out += '\n';
        }
        return out;
    }
    // Draws into a fresh w x h surface and returns its picture.
    std::string DrawnBy(int32_t w, int32_t h, const std::function<void()>& draw)
    {
        const RValue s = NewSurface(w, h);
        EXPECT_EQ(Call("surface_set_target", {s}).val, 1.0);
        draw();
        EXPECT_EQ(Call("surface_reset_target", {}).val, 1.0);
        const std::string p = Picture(SurfacePixels(s), w);
        Call("surface_free", {s});
        return p;
    }
};

// A GIF file decoded back with giflib; closed on destruction.
struct GifFile
{
    explicit GifFile(const std::filesystem::path& path)
    {
        int error = 0;
        gif = DGifOpenFileName(path.c_str(), &error);
        ok = gif && DGifSlurp(gif) == GIF_OK;
    }
    ~GifFile()
    {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
    int Delay(int frame) const
    {
        GraphicsControlBlock gcb{};
        return DGifSavedExtensionToGCB(gif, frame, &gcb) == GIF_OK ? gcb.DelayTime : -1;
    }
    // The colour of a frame's pixel through the frame's own table.
    uint32_t Colour(int frame, int x, int y) const
    {
        const SavedImage& f = gif->SavedImages[frame];
        const ColorMapObject* map = f.ImageDesc.ColorMap ? f.ImageDesc.ColorMap : gif->SColorMap;
        const GifColorType& c = map->Colors[f.RasterBits[y * f.ImageDesc.Width + x]];
        return ImageTest::RGBA(c.Red, c.Green, c.Blue, 255);
    }
    GifFileType* gif = nullptr;
    bool ok = false;
};
} // namespace

// A GIF captured from a drawn surface: the fixed cube keeps the surface's
// pixels from the given place and the background elsewhere; the learnt
// palette keeps its colours; each frame has its delay and the file loops.
TEST_F(ImageFilesGL, GifCapturedFromADrawnSurface)
{
    ASSERT_TRUE(LoadPlain()) << consoles.debug.Text();
    // 32 x 32: red on the left half, green on the right, the left half's
    // last four rows blue.
    const RValue s = NewSurface(32, 32);
    ASSERT_EQ(Call("surface_set_target", {s}).val, 1.0);
    Call("draw_clear", {Num(0x0000FF)});
    Fill(1, 16, 0, 16, 32);
    Fill(2, 0, 28, 16, 4);
    ASSERT_EQ(Call("surface_reset_target", {}).val, 1.0);
    ASSERT_EQ(Letter(uint32_t(Call("surface_getpixel_ext", {s, Num(15), Num(3)}).val)), 'R');
    ASSERT_EQ(Letter(uint32_t(Call("surface_getpixel_ext", {s, Num(15), Num(28)}).val)), 'B');
    ASSERT_EQ(Letter(uint32_t(Call("surface_getpixel_ext", {s, Num(16), Num(3)}).val)), 'G');

    const double gif = Call("gif_open", {Num(32), Num(32), Num(0xFFFFFF)}).val;
    ASSERT_EQ(gif, 0.0);
    struct Frame
    {
        int32_t delay, x, y, quantisation;
    };
    const Frame frames[] = {{7, 20, 0, 0}, {3, 0, 0, 3}, {12, -4, 30, 0}, {5, 0, 0, 1}};
    for (const Frame& f : frames)
        EXPECT_EQ(Call("gif_add_surface", {Num(gif), s, Num(f.delay), Num(f.x), Num(f.y), Num(f.quantisation)}).val,
                  0.0);
    // Surfaces of another format, freed surfaces and unknown GIFs add no frame.
    const RValue grey = Call("surface_create", {Num(32), Num(32), Num(12)});
    consoles.debug.Clear();
    EXPECT_EQ(Call("gif_add_surface", {Num(gif), grey, Num(1)}).val, -1.0);
    EXPECT_EQ(consoles.debug.Text(), std::string("gif_add_surface - can't add surface with format ") +
                                         Surface_GetFormatName(12) + ", must be surface_rgba8unorm\n");
    Call("surface_free", {grey});
    EXPECT_EQ(Call("gif_add_surface", {Num(gif), grey, Num(1)}).val, -1.0);
    EXPECT_EQ(Call("gif_add_surface", {Num(gif + 1), s, Num(1)}).val, -1.0);
    EXPECT_EQ(Call("gif_save", {Num(gif), Text("capture.gif")}).val, 0.0);
    EXPECT_EQ(Call("gif_save", {Num(gif), Text("again.gif")}).val, -1.0);

    // Extension blocks need the 89a form of the format.
    const std::vector<uint8_t> saved = ImageTest::ReadFile(SavePath("capture.gif"));
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + long(std::min<size_t>(saved.size(), 6))), "GIF89a");
    GifFile file(SavePath("capture.gif"));
    ASSERT_TRUE(file.ok);
    ASSERT_EQ(file.gif->ImageCount, 4);
    EXPECT_EQ(file.gif->SWidth, 32);
    EXPECT_EQ(file.gif->SBackGroundColor, 255);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(file.Delay(i), frames[i].delay) << i;
        const SavedImage& f = file.gif->SavedImages[i];
        ASSERT_GE(f.ExtensionBlockCount, 2) << i;
        EXPECT_EQ(f.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.ExtensionBlocks[0].Bytes), 11), "NETSCAPE2.0") << i;
        EXPECT_EQ(f.ExtensionBlocks[1].ByteCount, 3) << i;
        EXPECT_EQ(f.ExtensionBlocks[1].Bytes[0], 1) << i;
        EXPECT_EQ(f.ExtensionBlocks[1].Bytes[1] | f.ExtensionBlocks[1].Bytes[2], 0) << i;
    }
    auto index = [&](int frame, int x, int y) {
        return int(file.gif->SavedImages[frame].RasterBits[y * 32 + x]);
    };
    // The cube: red 7 * 32, green 7 * 4, white (the background) 255.
    for (int x = 0; x < 32; ++x)
    {
        EXPECT_EQ(index(0, x, 5), x < 12 ? 28 : 255) << x;
        EXPECT_EQ(index(2, x, 1), x < 4 ? 255 : x < 20 ? 3 : 28) << x;
        EXPECT_EQ(index(2, x, 2), 255) << x;
    }
    // The slot is free again; a frame taken while the surface is the target
    // holds what was drawn into it just before.
    const double again = Call("gif_open", {Num(32), Num(32)}).val;
    EXPECT_EQ(again, gif);
    ASSERT_EQ(Call("surface_set_target", {s}).val, 1.0);
    Fill(1, 0, 0, 32, 32);
    EXPECT_EQ(Call("gif_add_surface", {Num(again), s, Num(2), Num(0), Num(0), Num(0)}).val, 0.0);
    ASSERT_EQ(Call("surface_reset_target", {}).val, 1.0);
    EXPECT_EQ(Call("gif_save", {Num(again), Text("target.gif")}).val, 0.0);
    GifFile target(SavePath("target.gif"));
    ASSERT_TRUE(target.ok);
    ASSERT_EQ(target.gif->ImageCount, 1);
    EXPECT_EQ(std::count(target.gif->SavedImages[0].RasterBits, target.gif->SavedImages[0].RasterBits + 32 * 32, 28),
              32 * 32);
    for (int frame : {1, 3})
        for (int x : {0, 15, 16, 31})
            for (int y : {9, 30})
                EXPECT_EQ(Letter(file.Colour(frame, x, y)), x >= 16 ? 'G' : y < 28 ? 'R' : 'B') << frame << " " << x;
    Call("surface_free", {s});
}

// A surface saved as PNG holds the surface's bytes as they read back, alpha
// included, in a folder made for it; a part keeps its place. A copy of a
// data file's sprite saves its frames as they show, trimmed or not.
TEST_F(ImageFilesGL, SavedSurfacesReadBackByteForByte)
{
    ASSERT_TRUE(LoadPlain()) << consoles.debug.Text();
    const RValue s = NewSurface(6, 4);
    ASSERT_EQ(Call("surface_set_target", {s}).val, 1.0);
    Call("draw_clear_alpha", {Num(0x336699), Num(0.4)});
    Fill(0, 1, 1, 1, 2);
    Fill(1, 2, 1, 1, 2, 0.5);
    Fill(2, 3, 1, 2, 1);
    Call("gpu_set_blendenable", {Num(0)});
    Fill(2, 5, 0, 1, 4, 0);
    Call("gpu_set_blendenable", {Num(1)});
    ASSERT_EQ(Call("surface_reset_target", {}).val, 1.0);
    const std::vector<uint32_t> drawn = SurfacePixels(s);
    ASSERT_EQ(Picture(drawn, 6), "?????.\n?R?BB.\n?R???.\n?????.\n");
    Call("surface_save", {s, Text("folder/whole.png")});
    Call("surface_save_part", {s, Text("part.png"), Num(1), Num(1), Num(4), Num(3)});
    // The data file's frames live on its pages; a copy holds them as images.
    const RValue copy = Call("sprite_duplicate", {Num(3)});
    Call("sprite_save", {copy, Num(0), Text("frame.png")});
    Call("sprite_save_strip", {copy, Text("strip.png")});

    struct Case
    {
        const char* file;
        int32_t x, y, w, h;
    };
    for (const Case& c : {Case{"folder/whole.png", 0, 0, 6, 4}, Case{"part.png", 1, 1, 4, 3}})
    {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> png = ImageTest::ReadFile(SavePath(c.file));
        ASSERT_FALSE(png.empty());
        int32_t w = 0, h = 0;
        const uint8_t* pixels = Image_DecodePNG(png.data(), png.size(), w, h, false);
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(w, c.w);
        ASSERT_EQ(h, c.h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                EXPECT_EQ(ImageTest::PixelAt(pixels, w, x, y), drawn[size_t((c.y + y) * 6 + c.x + x)]) << x << "," << y;
        Image_ReleasePNGReader();
    }
    // A copy's frames as the data file's sprite shows them, trimmed or not.
    const std::pair<const char*, const char*> sprites[] = {
        {"frame.png", "....\n.GG.\n.GG.\n....\n"},
        {"strip.png", "....RR..\n.GG.RR..\n.GG.....\n........\n"},
    };
    for (const auto& [file, picture] : sprites)
    {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> png = ImageTest::ReadFile(SavePath(file));
        int32_t w = 0, h = 0;
        const uint8_t* pixels = Image_DecodePNG(png.data(), png.size(), w, h, false);
        ASSERT_NE(pixels, nullptr);
        std::vector<uint32_t> read(size_t(w) * size_t(h));
        std::memcpy(read.data(), pixels, read.size() * 4);
        EXPECT_EQ(Picture(read, w), picture);
        Image_ReleasePNGReader();
    }
    Call("surface_free", {s});
}

// Sprites added from image files in the save area draw their pixels; a
// strip is cut into frames; a GIF's transparent index stays clear. Damaged
// files are refused and leave no slot behind.
TEST_F(ImageFilesGL, SpritesAddedFromImageFilesDrawTheirPixels)
{
    ASSERT_TRUE(LoadPlain()) << consoles.debug.Text();
    // 8 x 2: red, green, blue, white columns in pairs; the second row clear.
    std::vector<uint8_t> rgba;
    for (int32_t y = 0; y < 2; ++y)
        for (uint32_t c : {kRed, kRed, kGreen, kGreen, kBlue, kBlue, kWhite, kWhite})
            for (int32_t k = 0; k < 4; ++k) rgba.push_back(y == 1 && k == 3 ? 0 : uint8_t(c >> (8 * k)));
    WriteSaveFile("strip.png", ImageTest::EncodePNG(8, 2, 6, rgba));
    // 16 x 8 grey: black left half, white right half.
    std::vector<uint8_t> grey(16 * 8);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = i % 16 < 8 ? 0 : 255;
    WriteSaveFile("halves.jpg", ImageTest::EncodeJPEG(16, 8, 1, grey));
    // 4 x 2 from a global table; index 3 is transparent.
    ImageTest::GIFFrame frame;
    frame.width = 4;
    frame.height = 2;
    frame.indices = {0, 1, 2, 3, 3, 2, 1, 0};
    frame.transparent = 3;
    WriteSaveFile("picture.gif", ImageTest::EncodeGIF(4, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}, {frame}));

    struct Case
    {
        const char* file;
        int32_t frames, width, height, frame;
        const char* picture; // drawn at (1, 1) into 10 x 4
    };
    const Case cases[] = {
        {"strip.png", 1, 8, 2, 0, "..........\n.RRGGBBWW.\n..........\n..........\n"},
        {"strip.png", 2, 4, 2, 1, "..........\n.BBWW.....\n..........\n..........\n"},
        {"halves.jpg", 1, 16, 8, 0, "..........\n.KKKKKKKKW\n.KKKKKKKKW\n.KKKKKKKKW\n"},
        {"picture.gif", 1, 4, 2, 0, "..........\n.RGB......\n..BGR.....\n..........\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const RValue sprite = Call("sprite_add", {Text(c.file), Num(c.frames), Num(0), Num(0), Num(0), Num(0)});
        ASSERT_EQ(sprite.Kind(), uint32_t(VALUE_REF)) << consoles.debug.Text();
        ASSERT_GE(sprite.v32, 1);
        EXPECT_EQ(Call("sprite_get_number", {sprite}).val, c.frames);
        EXPECT_EQ(Call("sprite_get_width", {sprite}).val, c.width);
        EXPECT_EQ(Call("sprite_get_height", {sprite}).val, c.height);
        EXPECT_EQ(DrawnBy(10, 4, [&] { Call("draw_sprite", {sprite, Num(c.frame), Num(1), Num(1)}); }), c.picture);
    }

    const std::vector<uint8_t> png = ImageTest::ReadFile(SavePath("strip.png"));
    const std::vector<uint8_t> jpeg = ImageTest::ReadFile(SavePath("halves.jpg"));
    const std::vector<uint8_t> gif = ImageTest::ReadFile(SavePath("picture.gif"));
    auto cut = [](const std::vector<uint8_t>& v, size_t n) { return std::vector<uint8_t>(v.begin(), v.begin() + long(n)); };
    std::vector<uint8_t> badCrc = png;
    badCrc[40] ^= 0xFF;
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> damaged = {
        {"cut.png", cut(png, png.size() / 2)},
        {"crc.png", badCrc},
        {"header.png", cut(png, 8)},
        {"cut.jpg", cut(jpeg, 200)},
        {"magic.jpg", cut(jpeg, 3)},
        {"cut.gif", cut(gif, gif.size() - 6)},
        {"header.gif", cut(gif, 13)},
        {"noise.png", {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"empty.gif", {}},
    };
    const double next = Call("sprite_add", {Text("strip.png"), Num(1), Num(0), Num(0), Num(0), Num(0)}).v32 + 1;
    for (const auto& [name, data] : damaged)
    {
        SCOPED_TRACE(name);
        WriteSaveFile(name, data);
        const RValue sprite = Call("sprite_add", {Text(name), Num(1), Num(0), Num(0), Num(0), Num(0)});
        EXPECT_EQ(sprite.v32, -1);
    }
    EXPECT_EQ(Call("sprite_add", {Text("strip.png"), Num(1), Num(0), Num(0), Num(0), Num(0)}).v32, next);
}

// Nine-slice sprites of the data file drawn stretched: corners keep their
// size, edges and the centre follow their tile modes, a negative width
// mirrors, narrow targets cut the borders.
TEST_F(ImageFilesGL, NineSliceSpritesOfTheDataFileDrawStretched)
{
    // 6 x 6: red corners, green top and bottom edges, yellow left and right
    // edges, a centre of a blue and a white column; borders of 2.
    const char* rows[] = {"RRGGRR", "RRGGRR", "YYBWYY", "YYBWYY", "RRGGRR", "RRGGRR"};
    std::vector<uint32_t> page;
    for (const char* row : rows)
        for (const char* p = row; *p; ++p)
            page.push_back(*p == 'R' ? kRed : *p == 'G' ? kGreen : *p == 'Y' ? kYellow : *p == 'B' ? kBlue : kWhite);
    struct Mode
    {
        const char* name;
        std::array<uint32_t, 5> modes; // left, top, right, bottom, centre
    };
    const Mode modes[] = {
        {"sStretch", {0, 0, 0, 0, 0}}, {"sRepeat", {0, 0, 0, 0, 1}}, {"sMirror", {0, 0, 0, 0, 2}},
        {"sOnce", {0, 0, 0, 0, 3}},    {"sCorners", {4, 4, 4, 4, 4}},
    };
    std::vector<std::optional<DataFile::SpriteDef>> sprites;
    for (const Mode& m : modes)
    {
        DataFile::SpriteDef s = Bitmap(m.name, 6, 6, {0});
        s.nineSlice = std::array<uint32_t, 10>{2, 2, 2, 2, 1, m.modes[0], m.modes[1], m.modes[2], m.modes[3], m.modes[4]};
        sprites.push_back(s);
    }
    ASSERT_TRUE(LoadPage(page, 6, 6, {{0, 0, 6, 6, 0, 0, 6, 6, 6, 6, 0}}, sprites)) << consoles.debug.Text();
    Call("gpu_set_texfilter", {Num(0)}); // texels as they stand at the region lines

    struct Case
    {
        int32_t sprite;
        double x, w;
        const char* picture; // 14 x 8, drawn at (x, 0) w wide and 8 high
    };
    const Case cases[] = {
        {0, 0, 14,
         "RRGGGGGGGGGGRR\nRRGGGGGGGGGGRR\nYYBBBBBWWWWWYY\nYYBBBBBWWWWWYY\nYYBBBBBWWWWWYY\nYYBBBBBWWWWWYY\n"
         "RRGGGGGGGGGGRR\nRRGGGGGGGGGGRR\n"},
        {0, 14, -14,
         "RRGGGGGGGGGGRR\nRRGGGGGGGGGGRR\nYYWWWWWBBBBBYY\nYYWWWWWBBBBBYY\nYYWWWWWBBBBBYY\nYYWWWWWBBBBBYY\n"
         "RRGGGGGGGGGGRR\nRRGGGGGGGGGGRR\n"},
        {1, 0, 14,
         "RRGGGGGGGGGGRR\nRRGGGGGGGGGGRR\nYYBWBWBWBWBWYY\nYYBWBWBWBWBWYY\nYYBWBWBWBWBWYY\nYYBWBWBWBWBWYY\n"
         "RRGGGGGGGGGGRR\nRRGGGGGGGGGGRR\n"},
        {2, 0, 14,
         "RRGGGGGGGGGGRR\nRRGGGGGGGGGGRR\nYYBWWBBWWBBWYY\nYYBWWBBWWBBWYY\nYYBWWBBWWBBWYY\nYYBWWBBWWBBWYY\n"
         "RRGGGGGGGGGGRR\nRRGGGGGGGGGGRR\n"},
        {3, 0, 14,
         "RRGGGGGGGGGGRR\nRRGGGGGGGGGGRR\nYYBW........YY\nYYBW........YY\nYY..........YY\nYY..........YY\n"
         "RRGGGGGGGGGGRR\nRRGGGGGGGGGGRR\n"},
        {4, 0, 14,
         "RR..........RR\nRR..........RR\n..............\n..............\n..............\n..............\n"
         "RR..........RR\nRR..........RR\n"},
        {0, 0, 1, "R.............\nR.............\nY.............\nY.............\nY.............\nY.............\n"
                  "R.............\nR.............\n"},
        {0, 0, 3, "RRR...........\nRRR...........\nYYY...........\nYYY...........\nYYY...........\nYYY...........\n"
                  "RRR...........\nRRR...........\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(modes[c.sprite].name) + " " + std::to_string(c.w));
        // A mirrored target comes from a negative scale (draw_sprite_stretched
        // draws nothing at a negative size).
        EXPECT_EQ(DrawnBy(14, 8,
                          [&] {
                              if (c.w > 0)
                                  Call("draw_sprite_stretched", {Num(c.sprite), Num(0), Num(c.x), Num(0), Num(c.w), Num(8)});
                              else
                                  Call("draw_sprite_ext", {Num(c.sprite), Num(0), Num(c.x), Num(0), Num(c.w / 6), Num(8.0 / 6),
                                                           Num(0), Num(0xFFFFFF), Num(1)});
                          }),
                  c.picture);
    }
    // Turned half round about its origin, on the direct path and through the
    // cache; an origin scales with the target.
    auto ext = [&](int32_t sprite, double x, double y, double angle) {
        return DrawnBy(14, 8, [&] {
            Call("draw_sprite_ext", {Num(sprite), Num(0), Num(x), Num(y), Num(14.0 / 6), Num(8.0 / 6), Num(angle),
                                     Num(0xFFFFFF), Num(1)});
        });
    };
    EXPECT_EQ(ext(0, 14, 8, 180), cases[1].picture);
    std::string turned = cases[2].picture;
    std::reverse(turned.begin(), turned.end() - 1);
    EXPECT_EQ(ext(1, 14, 8, 180), turned);
    for (int32_t sprite : {0, 1})
    {
        Call("sprite_set_offset", {Num(sprite), Num(3), Num(3)});
        EXPECT_EQ(ext(sprite, 7, 4, 0), cases[sprite == 0 ? 0 : 2].picture) << sprite;
    }
}

// Vector sprites of the data file drawn on a surface: a solid square, the
// colour transform of its placement, a clipping placement that masks the
// placements up to its clip depth and no deeper one, a square filled with a
// JPEG picture that uses the payload's shared tables, and squares filled with
// a picture repeated and clamped; the same drawn from a ".kxs" file.
TEST_F(ImageFilesGL, VectorSpritesOfTheDataFileDraw)
{
    auto square = [](uint32_t id, float size, uint32_t colour) {
        DataFile::VectorItemDef item;
        item.id = id;
        DataFile::VectorSubShapeDef sub;
        DataFile::VectorFillDef fill;
        fill.colour = colour;
        sub.fills = {fill};
        DataFile::VectorMeshDef mesh;
        mesh.fillStyle = 0;
        mesh.fillVerts = {0, 0, size, 0, size, size, 0, size};
        mesh.fillTris = {0, 1, 2, 0, 2, 3};
        sub.meshes = {mesh};
        item.subShapes = {sub};
        return item;
    };
    // A yellow 8 x 8 JPEG whose tables the payload shares.
    std::vector<uint8_t> yellow;
    for (int i = 0; i < 64; ++i)
        yellow.insert(yellow.end(), {255, 255, 0});
    std::vector<uint8_t> tables;
    DataFile::VectorItemDef picture;
    picture.kind = 2;
    picture.id = 9;
    picture.format = 0;
    picture.a = ImageTest::EncodeAbbreviatedJPEG(8, 8, 3, yellow, &tables);
    // A square filled with it, one pixel of the picture per pixel.
    DataFile::VectorItemDef pictured = square(5, 160, 0);
    DataFile::VectorFillDef fill;
    fill.kind = 3;
    fill.fillMode = 1;
    fill.bitmapId = 9;
    fill.matrix = {0.05f, 0, 0, 0, 0.05f, 0};
    pictured.subShapes[0].fills = {fill};
    // A 2 x 1 picture of raw pixels (stored blue, green, red, alpha): red
    // then green; squares filled with it two pixels a texel, repeated (fill
    // mode 0) and clamped (mode 1).
    DataFile::VectorItemDef raw;
    raw.kind = 2;
    raw.id = 8;
    raw.format = 6;
    raw.width = 2;
    raw.height = 1;
    raw.a = {0, 0, 255, 255, 0, 255, 0, 255};
    DataFile::VectorItemDef repeated = pictured, clamped = pictured;
    repeated.id = 6;
    repeated.subShapes[0].fills[0].bitmapId = 8;
    repeated.subShapes[0].fills[0].fillMode = 0;
    repeated.subShapes[0].fills[0].matrix = {0.025f, 0, 0, 0, 0.025f, 0};
    clamped.id = 7;
    clamped.subShapes[0].fills = repeated.subShapes[0].fills;
    clamped.subShapes[0].fills[0].fillMode = 1;
    auto payload = [&](std::vector<DataFile::VectorItemDef> items, std::vector<DataFile::VectorPlacementDef> placements) {
        DataFile::VectorDef v;
        v.version = 7; // pictures carried in the payload
        v.jpegTables = tables;
        v.items = std::move(items);
        v.bounds = {0, 160, 0, 160};
        DataFile::VectorFrameDef frame;
        frame.bounds = v.bounds;
        frame.placements = std::move(placements);
        v.frames = {frame};
        return DataFile::BuildVectorPayload(v);
    };
    // 160 twentieths: 8 pixels.
    DataFile::VectorPlacementDef plain;
    DataFile::VectorPlacementDef blue = plain;
    blue.mul = {0, 256, 256, 256};
    blue.add = {0, 0, 255, 0};
    DataFile::VectorPlacementDef mask = plain;
    mask.item = 1;
    mask.depth = 1;
    mask.clipDepth = 3;
    DataFile::VectorPlacementDef under = plain;
    under.depth = 2;
    DataFile::VectorPlacementDef deeper = plain;
    deeper.item = 2;
    deeper.depth = 5;
    deeper.matrix = {1, 0, 160, 0, 1, 160};
    DataFile::VectorPlacementDef filled = plain, filledRepeated = plain, filledClamped = plain;
    filled.item = 4;
    filledRepeated.item = 6;
    filledClamped.item = 7;
    const std::vector<DataFile::VectorItemDef> items = {square(1, 160, 0xFF0000FF), square(2, 80, 0xFFFFFFFF),
                                                        square(3, 160, 0xFF00FF00), picture, pictured, raw,
                                                        repeated, clamped};
    std::vector<std::optional<DataFile::SpriteDef>> sprites;
    const std::vector<std::vector<DataFile::VectorPlacementDef>> frames = {
        {plain}, {blue}, {mask, under, deeper}, {filled}, {filledRepeated}, {filledClamped}};
    for (size_t i = 0; i < frames.size(); ++i)
    {
        DataFile::SpriteDef s = Bitmap(("sVector" + std::to_string(i)).c_str(), 8, 8, {0});
        s.type = 1;
        s.payload = payload(items, frames[i]);
        sprites.push_back(s);
    }
    ASSERT_TRUE(LoadPage(std::vector<uint32_t>(4, kRed), 2, 2, {{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, 0}}, sprites))
        << consoles.debug.Text();
    Call("gpu_set_texfilter", {Num(0)});

    std::string solid, clipped;
    for (int32_t y = 0; y < 24; ++y)
    {
        for (int32_t x = 0; x < 24; ++x)
        {
            solid += x >= 4 && x < 12 && y >= 4 && y < 12 ? 'R' : '.';
            clipped += x >= 4 && x < 8 && y >= 4 && y < 8 ? 'R' : x >= 12 && x < 20 && y >= 12 && y < 20 ? 'G' : '.';
        }
        solid += '\n';
        clipped += '\n';
    }
    auto recoloured = [&](char letter) {
        std::string out = solid;
        for (char& c : out)
            if (c == 'R') c = letter;
        return out;
    };
    // Columns of the picture's texels, two pixels each.
    auto columns = [&](const char* texels) {
        std::string out = solid;
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] == 'R') out[i] = texels[((i % 25) - 4) / 2];
        return out;
    };
    const std::string expected[] = {solid,        recoloured('B'),  clipped,
                                    recoloured('Y'), columns("RGRG"), columns("RGGG")};
    for (int32_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(DrawnBy(24, 24, [&] { Call("draw_sprite", {Num(i), Num(0), Num(4), Num(4)}); }), expected[i]);
    }
    // The same payload as a ".kxs" file added at run time, its origin given.
    WriteSaveFile("picture.kxs", payload(items, frames[3]));
    const RValue added = Call("sprite_add", {Text("picture.kxs"), Num(1), Num(0), Num(0), Num(2), Num(2)});
    ASSERT_GE(added.v32, 6) << consoles.debug.Text();
    EXPECT_EQ(Call("sprite_get_width", {added}).val, 8);
    EXPECT_EQ(DrawnBy(24, 24, [&] { Call("draw_sprite", {added, Num(0), Num(6), Num(6)}); }), expected[3]);
}

// A data file whose page holds a damaged image loads; the decoder says what
// failed, the page has no pixels and its sprites draw with the device's
// white texture, as a page that could not be made does; the game goes on.
TEST_F(ImageFilesGL, SpritesOnADamagedPageDrawWhite)
{
    std::vector<uint32_t> red(16, kRed);
    const DataFile::Texture good = PngTexture(red, 4, 4);
    ASSERT_FALSE(good.data.empty());
    const std::vector<uint8_t>& png = good.data;
    ImageTest::GIFFrame frame;
    frame.width = frame.height = 4;
    frame.indices.assign(16, 0);
    const std::vector<uint8_t> gif = ImageTest::EncodeGIF(4, 4, {255, 0, 0, 0, 0, 0}, {frame});
    const std::vector<uint8_t> jpeg = ImageTest::EncodeJPEG(4, 4, 1, std::vector<uint8_t>(16, 0));
    auto cut = [](const std::vector<uint8_t>& v, size_t n) { return std::vector<uint8_t>(v.begin(), v.begin() + long(n)); };
    std::vector<uint8_t> crc = png;
    crc[png.size() - 20] ^= 0x55; // in the image data
    // A "fioq" image of 4 x 4 whose stream ends after one pixel.
    const std::vector<uint8_t> fioq = {'f', 'i', 'o', 'q', 4, 0, 4, 0, 1, 0, 0, 0, 0x40};
    struct Case
    {
        const char* what;
        std::vector<uint8_t> data;
        const char* line; // the decoder's line, when it has one
    };
    const Case cases[] = {
        {"PNG cut in half", cut(png, png.size() / 2), "ReadPNG :: a PNG error occured\n"},
        {"PNG data changed", crc, "ReadPNG :: a PNG error occured\n"},
        {"PNG signature only", cut(png, 8), "ReadPNG :: a PNG error occured\n"},
        {"GIF cut", cut(gif, gif.size() - 4), "ReadGIF :: a GIF error occured\n"},
        {"JPEG cut", cut(jpeg, jpeg.size() / 2), nullptr},
        {"fioq stream short", fioq, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        DataFile::Texture texture;
        texture.width = texture.height = 4;
        texture.data = c.data;
        ASSERT_TRUE(LoadSpritesOn(texture, {{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0}}, {Bitmap("sDamaged", 4, 4, {0})}))
            << consoles.debug.Text();
        consoles.debug.Clear();
        EXPECT_EQ(DrawnBy(6, 6,
                          [&] {
                              Call("draw_sprite", {Num(0), Num(0), Num(1), Num(1)});
                              Call("draw_sprite_stretched", {Num(0), Num(0), Num(0), Num(0), Num(6), Num(6)});
                          }),
                  "WWWWWW\nWWWWWW\nWWWWWW\nWWWWWW\nWWWWWW\nWWWWWW\n");
        if (c.line)
        {
            EXPECT_NE(consoles.debug.Text().find(c.line), std::string::npos) << consoles.debug.Text();
        }
        Texture_Shutdown();
        SpriteTest::Unload();
    }
}
