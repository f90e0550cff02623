/*
 * Builds animated GIFs from pixel arrays in memory, decodes them again with giflib and checks
 * palette indices, delays, loop blocks and colours. A gif is opened into a numbered slot, takes
 * frames and is then saved to a buffer or a file, which gives the slot back. Pixels hold red in
 * the low byte, then green, then blue. Quantisation 0 maps them to a fixed 256-colour cube, and
 * the other values tested learn a palette for each frame.
 */
#include "MathStringTestSupport.h"

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Function/Function_Gif.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/Header.h"
#include "Files/Variable/Conversions.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace mathstr;

namespace
{
// Read position over bytes owned by the caller; at never passes size, because ReadMemory limits
// each step to what is left.
struct Memory
{
    const uint8_t* bytes;
    size_t size;
    size_t at;
};

// Read callback for giflib, which passes the Memory back through UserData. At the end of the data
// it returns fewer bytes than asked, which giflib takes as a read error, so a truncated GIF leaves
// ok false.
int ReadMemory(GifFileType* gif, GifByteType* out, int count)
{
    auto* m = static_cast<Memory*>(gif->UserData);
    const size_t n = std::min(size_t(count), m->size - m->at);
    std::memcpy(out, m->bytes + m->at, n);
    m->at += n;
    return int(n);
}

// A GIF decoded back with giflib; closes on destruction.
struct Decoded
{
    // DGifSlurp reads the whole stream here, so the vector may be a temporary that dies after the
    // constructor. giflib keeps the address of memory, so a Decoded must stay where it was built.
    explicit Decoded(const std::vector<uint8_t>& bytes) : memory{bytes.data(), bytes.size(), 0}
    {
        int error = 0;
        gif = DGifOpen(&memory, ReadMemory, &error);
        ok = gif && DGifSlurp(gif) == GIF_OK;
    }
    // Closing also frees the saved images, so references into gif->SavedImages are valid only
    // while the Decoded lives.
    ~Decoded()
    {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
    Memory memory;
    GifFileType* gif = nullptr;
    bool ok = false;
};

class GifCapture : public BuiltinFixture
{
protected:
    static void SetUpTestSuite()
    {
        BuiltinFixture::SetUpTestSuite();
        int32_t id;
        // Each group of built-ins is registered only if one of its names is not yet in the table.
        if (!Function_Find("gif_open", &id)) Gif_RegisterBuiltins();
        if (!Function_Find("buffer_save", &id)) Buffer_RegisterBuiltins();
    }
    void TearDown() override
    {
        // Frees the writers a test left open, along with their buffers, before the base fixture
        // goes down.
        Gif_FreeAll();
        BuiltinFixture::TearDown();
    }
    // Returns a copy, so the bytes outlive the buffer; an unknown index gives an empty vector.
    static std::vector<uint8_t> BufferBytes(int32_t index)
    {
        IBuffer* b = Buffer_Get(index);
        if (!b) return {};
        std::vector<uint8_t> out(size_t(b->UsedSize()));
        std::memcpy(out.data(), b->Data(), out.size());
        return out;
    }
    // Saves to a buffer, decodes it and frees the buffer.
    static std::vector<uint8_t> SaveToBytes(int32_t gif)
    {
        int32_t id;
        Function_Find("gif_save_buffer", &id);
        RValue args[1] = {RValue(double(gif))};
        RValue result;
        Function_CallByIndex(id, result, nullptr, nullptr, 1, args);
        // The result is the index of a buffer that now belongs to the caller. It has to be copied
        // before Buffer_Free releases it.
        std::vector<uint8_t> bytes = BufferBytes(int32_t(result.val));
        Buffer_Free(int32_t(result.val));
        return bytes;
    }
};

TEST_F(GifCapture, SlotsAreReused)
{
    EXPECT_DOUBLE_EQ(Real("gif_open", {Num(8), Num(8)}), 0.0);
    EXPECT_DOUBLE_EQ(Real("gif_open", {Num(8), Num(8)}), 1.0);
    // Saving ends the gif and empties slot 0, which the next open takes again before any higher
    // slot.
    EXPECT_FALSE(SaveToBytes(0).empty());
    EXPECT_DOUBLE_EQ(Real("gif_open", {Num(8), Num(8)}), 0.0);
    EXPECT_DOUBLE_EQ(Real("gif_open", {Num(8), Num(8)}), 2.0);
    // The table doubled from 2 to 4: slot 3 is next.
    EXPECT_DOUBLE_EQ(Real("gif_open", {Num(8), Num(8)}), 3.0);
    EXPECT_EQ(Raised("gif_open", {Num(8)}), "gif_open: must specify dimensions for gif");
    // An index with no open gif gives -1 instead of raising an error.
    EXPECT_DOUBLE_EQ(Real("gif_save_buffer", {Num(99)}), -1.0);
    EXPECT_DOUBLE_EQ(Real("gif_save", {Num(-1), Str("x.gif")}), -1.0);
    EXPECT_DOUBLE_EQ(Real("gif_save_buffer", {Num(4)}), -1.0); // inside capacity, empty slot
}

TEST_F(GifCapture, CubeIndicesAndColours)
{
    struct Case
    {
        uint32_t colour;
        uint8_t index;
    };
    // The index holds three bits of red, three of green and two of blue, from the top down: full
    // red is 7 * 32 = 224, full green 7 * 4 = 28, full blue 3. 0x202020 has red 1, green 1 and
    // blue 0, which makes 36.
    const Case cases[] = {{0x000000, 0}, {0xFFFFFF, 255}, {0x0000FF, 224}, {0x00FF00, 28}, {0xFF0000, 3},
                          {0x202020, 4 * 32 / 4 * 0 + 32 + 4 + 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Gif_CubeIndex(c.colour), c.index) << std::hex << c.colour;
    uint8_t r, g, b;
    // A cube colour sits near the middle of its cell: 7 * 32 + 15 = 239 for red and green, 3 * 64
    // + 31 = 223 for blue. White and black therefore do not come back exactly.
    Gif_CubeColour(255, &r, &g, &b);
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({239, 239, 223}));
    Gif_CubeColour(0, &r, &g, &b);
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({15, 15, 31}));
}

TEST_F(GifCapture, FixedCubeFrameDecodesBack)
{
    // The third argument is the background colour; white maps to cube index 255, which fills the
    // pixels the surface does not cover.
    const int32_t gif = int32_t(Real("gif_open", {Num(16), Num(4), Num(0xFFFFFF)}));
    // A 16-wide surface taken from x = 10: columns 0..5 from it, the rest background.
    std::vector<uint32_t> surface(16 * 4);
    for (size_t i = 0; i < surface.size(); ++i)
        surface[i] = 0xFF0000FF; // opaque red
    ASSERT_EQ(Gif_AddFrame(gif, surface.data(), 16, 4, 7, 10, 0, 0), 0);
    ASSERT_EQ(Gif_AddFrame(gif, surface.data(), 16, 4, 12, 0, 0, 0), 0);
    const std::vector<uint8_t> bytes = SaveToBytes(gif);
    Decoded d(bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.gif->SWidth, 16);
    EXPECT_EQ(d.gif->SHeight, 4);
    EXPECT_EQ(d.gif->SBackGroundColor, 255);
    ASSERT_EQ(d.gif->ImageCount, 2);
    const SavedImage& first = d.gif->SavedImages[0];
    // Looks at the second row. Column c reads surface column c + 10, so columns 0 to 5 are red and
    // from 6 on the source would be past the width of 16.
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(first.RasterBits[16 + c], c < 6 ? Gif_CubeIndex(0xFF0000FF) : 255) << c;
    for (int i = 0; i < 2; ++i)
    {
        GraphicsControlBlock gcb;
        ASSERT_EQ(DGifSavedExtensionToGCB(d.gif, i, &gcb), GIF_OK);
        EXPECT_EQ(gcb.DelayTime, i == 0 ? 7 : 12);
        EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
        // Loops for ever: the application block, then loop count 0.
        const SavedImage& s = d.gif->SavedImages[i];
        ASSERT_GE(s.ExtensionBlockCount, 2);
        EXPECT_EQ(s.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(s.ExtensionBlocks[0].Bytes), 11), "NETSCAPE2.0");
        // The sub-block is an id of 1 followed by the loop count in two bytes, low byte first.
        // Both frames carry the pair.
        EXPECT_EQ(std::vector<uint8_t>(s.ExtensionBlocks[1].Bytes, s.ExtensionBlocks[1].Bytes + 3),
                  (std::vector<uint8_t>{1, 0, 0}));
    }
    const GifColorType red = first.ImageDesc.ColorMap->Colors[Gif_CubeIndex(0xFF0000FF)];
    EXPECT_EQ(red.Red, 239);
    EXPECT_EQ(red.Green, 15);
}

TEST_F(GifCapture, LearntPaletteKeepsTheColours)
{
    const int32_t gif = Gif_Open(32, 32, 0);
    std::vector<uint32_t> pixels(32 * 32);
    const uint32_t colours[] = {0xFF2040E0, 0xFF10C030, 0xFFF0F0F0, 0xFF000000};
    // Gives four vertical bands, each eight pixels wide.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = colours[(i % 32) / 8];
    for (double quantisation : {1.0, 2.0, 3.0, 9.0})
        ASSERT_EQ(Gif_AddFrame(gif, pixels.data(), 32, 32, 5, 0, 0, int32_t(quantisation)), 0);
    Decoded d(SaveToBytes(gif));
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.gif->ImageCount, 4);
    for (int f = 0; f < 4; ++f)
    {
        const SavedImage& s = d.gif->SavedImages[f];
        ASSERT_NE(s.ImageDesc.ColorMap, nullptr);
        // The step of 37 moves five columns on in each row, so the samples reach all four bands.
        for (size_t i = 0; i < pixels.size(); i += 37)
        {
            const GifColorType c = s.ImageDesc.ColorMap->Colors[s.RasterBits[i]];
            const uint32_t p = pixels[i];
            // The tolerance of 12 is tighter than the cube can meet, since black would come back
            // as 15, 15, 31. The test thus fails if a frame falls back to the cube.
            EXPECT_NEAR(c.Red, int(p & 0xFF), 12) << f << " " << i;
            EXPECT_NEAR(c.Green, int(p >> 8 & 0xFF), 12) << f << " " << i;
            EXPECT_NEAR(c.Blue, int(p >> 16 & 0xFF), 12) << f << " " << i;
        }
    }
}

TEST_F(GifCapture, SmallFramesNeedTheCube)
{
    const int32_t gif = Gif_Open(20, 20, 0);
    std::vector<uint32_t> pixels(20 * 20, 0xFFFFFFFF);
    std::string error;
    // Gif_AddFrame is called directly and not by name, so the script error is caught here.
    try
    {
        Gif_AddFrame(gif, pixels.data(), 20, 20, 1, 0, 0, 2);
    }
    catch (const ScriptErrorRaised& e)
    {
        error = e.what();
    }
    // 400 pixels are too few to learn a palette from, while the 1024 of the test above are enough.
    // The refused frame adds nothing: two images are expected after three calls.
    EXPECT_EQ(error, "Gif too small");
    EXPECT_EQ(Gif_AddFrame(gif, pixels.data(), 20, 20, 1, 0, 0, 0), 0);
    // A frame from outside the surface keeps the background everywhere.
    EXPECT_EQ(Gif_AddFrame(gif, pixels.data(), 20, 20, 1, 100, -100, 0), 0);
    Decoded d(SaveToBytes(gif));
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.gif->ImageCount, 2);
    EXPECT_EQ(d.gif->SavedImages[0].RasterBits[0], 255);
    EXPECT_EQ(d.gif->SavedImages[1].RasterBits[399], 0);
}

TEST_F(GifCapture, SurfacesAreNotYetReadable)
{
    const double gif = Real("gif_open", {Num(8), Num(8)});
    RValue surface;
    RValue_SetRef(&surface, 0, 0x8000004);
    EXPECT_DOUBLE_EQ(Real("gif_add_surface", {Num(gif), surface, Num(5)}), -1.0);
}

TEST_F(GifCapture, UnsavedWritersAreFreed)
{
    int32_t highest = 0, capacity = 0;
    // Counts are compared with this starting value because other buffers may already be in use.
    // Each open gif holds one buffer.
    const int32_t before = Buffer_CountUsed(&highest, &capacity);
    Gif_Open(8, 8, 0);
    Gif_Open(8, 8, 0);
    EXPECT_EQ(Buffer_CountUsed(&highest, &capacity), before + 2);
    Gif_FreeAll();
    EXPECT_EQ(Buffer_CountUsed(&highest, &capacity), before);
    // A zero width is refused, and the count below shows that no buffer stays behind.
    EXPECT_EQ(Gif_Open(0, 8, 0), -1);
    EXPECT_EQ(Buffer_CountUsed(&highest, &capacity), before);
}

TEST_F(GifCapture, SaveWritesTheFileAndDeletesTheBuffer)
{
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "orvane_gif_save";
    std::filesystem::create_directories(root / "save/GifTest");
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied into a string because setenv may invalidate the pointer from getenv.
    const std::string oldData = old ? old : "";
    setenv("XDG_DATA_HOME", (root / "save").c_str(), 1);
    const std::string oldProject = g_Header.projectName;
    g_Header.projectName = "GifTest";
    // The variable and the project name are changed before the reset, so whatever the save area
    // looks up afterwards sees the temporary values. The restore at the end keeps the same order.
    SaveArea_Reset();
    SaveArea_SetGameFilePath(root / "bundle/data.win");
    int32_t highest = 0, capacity = 0;
    const int32_t before = Buffer_CountUsed(&highest, &capacity);
    const double gif = Real("gif_open", {Num(4), Num(4)});
    std::vector<uint32_t> pixels(16, 0xFF00FF00);
    Gif_AddFrame(int32_t(gif), pixels.data(), 4, 4, 3, 0, 0, 0);
    EXPECT_DOUBLE_EQ(Real("gif_save", {Num(gif), Str("capture_test.gif")}), 0.0);
    // Back to the starting count: gif_save has released the buffer that the open gif held.
    EXPECT_EQ(Buffer_CountUsed(&highest, &capacity), before);
    uint32_t size = 0;
    uint8_t* bytes = LoadSave_ReadSaveFile("capture_test.gif", &size);
    ASSERT_NE(bytes, nullptr);
    Decoded d(std::vector<uint8_t>(bytes, bytes + size));
    // The array belongs to the caller; the decoder worked from its own copy.
    delete[] bytes;
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.gif->ImageCount, 1);
    EXPECT_EQ(d.gif->SavedImages[0].RasterBits[5], Gif_CubeIndex(0xFF00FF00));
    // An empty value is restored as unset, which the XDG rules treat alike.
    oldData.empty() ? unsetenv("XDG_DATA_HOME") : setenv("XDG_DATA_HOME", oldData.c_str(), 1);
    g_Header.projectName = oldProject;
    SaveArea_Reset();
    std::filesystem::remove_all(root);
}
} // namespace
