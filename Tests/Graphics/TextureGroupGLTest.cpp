// Texture groups as a game with more than one page meets them, on the OpenGL
// device: a data file whose page 0 is inside it (group "Default") and whose
// page 1 is an external file of the dynamic group "Level", drawn through the
// sprite built-ins while the group loads, unloads and is flushed, and loads
// of that page from files that are missing or damaged.
#include "Sprite/SpritePageGLFixture.h"

#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Platform/JobManager.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace SpriteTest;

namespace
{
constexpr uint32_t kGreen = 0xFF00FF00u;

// Sprite 0 "sHome" is frame 0 of page 0 (red block at columns 2-5, rows
// 1-6); sprite 1 "sLevel" is the left half of page 1, all green, which lives
// in "Level_0.png" beside the game.
class TextureGroupGL : public SpritePageGLTest
{
  protected:
    void SetUp() override
    {
        SpritePageGLTest::SetUp();
        if (!device) return;
        TextureLoadManager_Startup();
        g_pTextureLoadManager->Reset();
        JobManager_Startup(2);
        DataFile::Texture home = PngTexture(CroppedFramesPage(), 16, 8);
        level = PngTexture(std::vector<uint32_t>(16 * 8, kGreen), 16, 8).data;
        ASSERT_FALSE(home.data.empty());
        ASSERT_FALSE(level.empty());
        DataFile::Texture external;
        external.width = 16;
        external.height = 8;
        DataFile::Writer w;
        DataFile::Header h;
        h.major = 2;
        h.projectName = "Sprites";
        w.AddHeader(h);
        std::vector<DataFile::Ref> entries;
        w.AddTexturePages({{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}, {0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 1}}, &entries);
        w.AddTextureGroups({{"Default", "", ".png", 0, {0}, {0}, {}, {}}, {"Level", "", ".png", 1, {1}, {1}, {}, {}}});
        w.AddTextures({home, external});
        w.AddSprites({Bitmap("sHome", 8, 8, {0}), Bitmap("sLevel", 8, 8, {1})}, 2, entries);
        bytes = w.Build();
        ASSERT_TRUE(Load(bytes) && !g_WAD.damaged) << consoles.debug.Text();
    }
    void TearDown() override
    {
        if (device)
        {
            Drain();
            JobManager_Shutdown();
            g_pTextureLoadManager->Reset();
            TextureGroup_Clear();
        }
        SpritePageGLTest::TearDown();
    }
    static RValue Call(const char* name, std::vector<RValue> args)
    {
        return CallBuiltin(name, std::move(args));
    }
    double Status()
    {
        return Call("texturegroup_get_status", {Text("Level")}).val;
    }
    // One frame of the load manager: finished reads and decodes are taken up.
    void Frame()
    {
        g_pTextureLoadManager->Update();
        g_pJobManager->RunMainThreadJobs(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Frames until done answers true; false after a few seconds of frames.
    bool FramesUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (done()) return true;
            Frame();
        }
        return done();
    }
    void Drain()
    {
        FramesUntil([] {
            std::lock_guard<std::recursive_mutex> hold(g_pTextureLoadManager->lock);
            for (const TextureFileRequest* r : g_pTextureLoadManager->textureRequests)
                if (r->state == 2 || r->state == 4) return false;
            return true;
        });
    }
    // Sprite's frame 0 drawn at (0, 0) on a fresh 8 x 8 surface, as rows of
    // '.' black, 'R' red, 'G' green.
    std::string Drawn(int32_t sprite)
    {
        const RValue s = Call("surface_create", {Num(8), Num(8)});
        EXPECT_EQ(Call("surface_set_target", {s}).val, 1.0);
        Call("draw_clear", {Num(0)});
        Call("draw_sprite", {Num(sprite), Num(0), Num(0), Num(0)});
        EXPECT_EQ(Call("surface_reset_target", {}).val, 1.0);
        std::string out;
        for (int32_t y = 0; y < 8; ++y)
        {
            for (int32_t x = 0; x < 8; ++x)
            {
                const uint32_t p = uint32_t(Call("surface_getpixel_ext", {s, Num(x), Num(y)}).val);
                out += ColourNear(p, 0xFF000000u) ? '.' : ColourNear(p, 0xFF0000FFu) ? 'R' : ColourNear(p, kGreen) ? 'G' : '?';
            }
            out += '\n';
        }
        Call("surface_free", {s});
        return out;
    }
    static std::string Rows(const char* row)
    {
        std::string out;
        for (int i = 0; i < 8; ++i) out += std::string(row) + "\n";
        return out;
    }
    void WriteLevelPage(const std::vector<uint8_t>& data)
    {
        save.root.Write("Level_0.png", data);
    }
    std::vector<uint8_t> level;
};
} // namespace

// Drawing a sprite of the unloaded dynamic page draws nothing and starts the
// group's load; once loaded and on the device its pixels show. Unloading and
// flushing take the page away again and the next draw brings it back.
TEST_F(TextureGroupGL, ASpriteOnAnUnloadedPageLoadsItsGroupAndDrawsOnceThere)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    WriteLevelPage(level);
    const std::string nothing = Rows("........"), green = Rows("GGGGGGGG");
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(Call("texture_is_ready", {Text("Level")}).val, 0);
    EXPECT_EQ(Call("texture_is_ready", {Text("Default")}).val, 0); // not on the device before first use
    EXPECT_EQ(Drawn(1), nothing);
    EXPECT_EQ(Status(), 1);
    ASSERT_TRUE(FramesUntil([&] { return Status() == 3; }));
    EXPECT_EQ(Call("texture_is_ready", {Text("Level")}).val, 1);
    EXPECT_EQ(Call("texture_is_ready", {Num(1)}).val, 1);
    EXPECT_EQ(Drawn(1), green);
    EXPECT_EQ(RealsOf(Call("texturegroup_get_textures", {Text("Level")})), std::vector<double>{1});
    EXPECT_EQ(RealsOf(Call("texturegroup_get_sprites", {Text("Level")})), std::vector<double>{1});

    // Flushed, the page leaves the device and the first draw makes it again.
    Call("texture_flush", {Text("Level")});
    EXPECT_EQ(Call("texture_is_ready", {Text("Level")}).val, 0);
    EXPECT_EQ(Status(), 2);
    EXPECT_EQ(Drawn(1), green);
    EXPECT_EQ(Status(), 3);

    EXPECT_EQ(Call("texturegroup_unload", {Text("Level")}).val, 0);
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(Call("texture_is_ready", {Num(1)}).val, 0);
    EXPECT_EQ(Drawn(1), nothing);
    ASSERT_TRUE(FramesUntil([&] { return Status() == 3; }));
    EXPECT_EQ(Drawn(1), green);
    EXPECT_EQ(Drawn(0).substr(11, 4), "RRRR"); // row 1 of the home page
}

// With a default sprite set, a page still loading is drawn with that
// sprite's page in its place; explicit mode starts no load on drawing, and
// texturegroup_load then brings the group.
TEST_F(TextureGroupGL, TheDefaultSpriteStandsInAndExplicitModeWaitsForTheLoad)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    WriteLevelPage(level);
    Call("texturegroup_set_mode", {Num(0), Num(0), Num(0)});
    EXPECT_EQ(Drawn(1), Drawn(0));
    ASSERT_TRUE(FramesUntil([&] { return Status() == 3; }));
    EXPECT_EQ(Drawn(1), Rows("GGGGGGGG"));

    EXPECT_EQ(Call("texturegroup_unload", {Text("Level")}).val, 0);
    Call("texturegroup_set_mode", {Num(1), Num(0), Num(0)});
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(Drawn(1), Drawn(0)) << i;
        Frame();
    }
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(Call("texturegroup_load", {Text("Level")}).val, 0);
    ASSERT_TRUE(FramesUntil([&] { return Status() == 3; }));
    EXPECT_EQ(Drawn(1), Rows("GGGGGGGG"));
    Call("texturegroup_set_mode", {Num(0), Num(0), Num(-1)});
}

// A page file that is missing or damaged ends its group's load: the status
// goes back to unloaded rather than staying at loading, nothing is drawn for
// the page, and a later load with the file mended succeeds.
TEST_F(TextureGroupGL, AGroupLoadOfAMissingOrDamagedPageEnds)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    std::vector<uint8_t> truncated(level.begin(), level.begin() + std::ptrdiff_t(level.size() / 2));
    std::vector<uint8_t> broken = level;
    for (size_t i = 40; i < broken.size() - 12; ++i) broken[i] = uint8_t(i * 7);
    struct Case
    {
        const char* what;
        bool present;
        std::vector<uint8_t> data;
        bool prefetch;
    } cases[] = {
        {"missing", false, {}, true},
        {"missing, no prefetch", false, {}, false},
        {"no image", true, std::vector<uint8_t>(64, 0x41), true},
        {"no image, no prefetch", true, std::vector<uint8_t>(64, 0x41), false},
        {"truncated", true, truncated, true},
        {"scrambled", true, broken, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(save.root / "Level_0.png");
        if (c.present) WriteLevelPage(c.data);
        EXPECT_EQ(Call("texturegroup_load", {Text("Level"), Num(c.prefetch ? 1 : 0)}).val, 0);
        EXPECT_EQ(Status(), 1);
        EXPECT_TRUE(FramesUntil([&] { return Status() == 0; }));
        EXPECT_TRUE(g_pTextureLoadManager->groupRequests.empty());
        EXPECT_EQ(Drawn(1), Rows("........"));
        Drain();
        g_pTextureLoadManager->Reset(); // the draw above asked again
        EXPECT_EQ(Call("texturegroup_unload", {Text("Level")}).val, 0);
    }
    WriteLevelPage(level);
    EXPECT_EQ(Call("texturegroup_load", {Text("Level")}).val, 0);
    EXPECT_TRUE(FramesUntil([&] { return Status() == 3; }));
    EXPECT_EQ(Drawn(1), Rows("GGGGGGGG"));

    // In explicit mode the load runs at once: it fails while the file is
    // missing and succeeds once the file is there.
    EXPECT_EQ(Call("texturegroup_unload", {Text("Level")}).val, 0);
    Call("texturegroup_set_mode", {Num(1)});
    std::filesystem::remove(save.root / "Level_0.png");
    EXPECT_EQ(Call("texturegroup_load", {Text("Level")}).val, -1);
    WriteLevelPage(level);
    EXPECT_EQ(Call("texturegroup_load", {Text("Level")}).val, 0);
    EXPECT_EQ(Status(), 3);
    EXPECT_EQ(Drawn(1), Rows("GGGGGGGG"));
    Call("texturegroup_set_mode", {Num(0)});
}

// texture_flush of a page whose group load is under way cancels that load
// with it: the status goes back to unloaded, and the next draw loads again.
TEST_F(TextureGroupGL, FlushingAPageMidGroupLoadEndsTheGroupLoad)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    WriteLevelPage(level);
    EXPECT_EQ(Call("texturegroup_load", {Text("Level")}).val, 0);
    Call("texture_flush", {Num(1)});
    EXPECT_TRUE(FramesUntil([&] { return Status() == 0; }));
    EXPECT_EQ(Drawn(1), Rows("........"));
    ASSERT_TRUE(FramesUntil([&] { return Status() == 3; }));
    EXPECT_EQ(Drawn(1), Rows("GGGGGGGG"));
}
