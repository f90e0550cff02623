/*
 * Writes PNG files through write_png_file into a temporary save area, then checks them on disk and
 * through Image_DecodePNG. The fixture points XDG_DATA_HOME into a fresh folder, so the relative
 * names given by the tests land under prefix. Decoded pixels are read within the test itself,
 * before TearDown releases the PNG reader and puts the environment back.
 */
#include "Graphics/ImageTestSupport.h"
#include "Runner/TempFolder.h"

#include "Files/Base/Console.h"
#include "Files/Graphics/Image.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/Header.h"

#include <dirent.h>
#include <gtest/gtest.h>

using namespace ImageTest;

namespace
{
// A save area for the project "Game" under a fresh folder.
class ImagePNGWrite : public testing::Test
{
  protected:
    void SetUp() override
    {
        // Kept as a string of its own, since setenv may invalidate the pointer that getenv
        // returned. An unset variable is stored as empty, which TearDown turns back into unset.
        m_oldData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        setenv("XDG_DATA_HOME", (root / "save").c_str(), 1);
        Header_Reset();
        g_Header.projectName = "Game";
        SaveArea_Reset();
        SaveArea_SetGameFilePath(root / "data.win");
        SaveArea_SetWorkingDirectory(root.path);
        prefix = root / "save/Game/";
    }
    void TearDown() override
    {
        SaveArea_Reset();
        Header_Reset();
        if (m_oldData.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", m_oldData.c_str(), 1);
        Image_ReleasePNGReader();
    }
    // A folder that cannot be opened gives an empty list, just like an empty one, so a test that
    // expects no output also passes when the folder was never made. Names come in readdir's order,
    // unsorted; the tests here expect one name at most.
    static std::vector<std::string> List(const std::string& dir)
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str()))
        {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

    TempFolder root;
    std::string prefix;

  private:
    std::string m_oldData;
};

TEST_F(ImagePNGWrite, RoundTripKeepsEveryByteAndAlpha)
{
    // The second pixel has full red under zero alpha: multiplying colour by alpha, or clearing
    // hidden pixels, would lose it.
    const uint32_t pixels[6] = {RGBA(1, 2, 3, 4), RGBA(255, 0, 0, 0), RGBA(0, 255, 0, 255),
                                RGBA(9, 8, 7, 6), RGBA(0, 0, 0, 0),   RGBA(128, 64, 32, 16)};
    ASSERT_TRUE(write_png_file("shots/new/a.png", reinterpret_cast<const uint8_t*>(pixels), 3, 2));
    // Folders on the way are made; no temporary file is left beside it.
    EXPECT_EQ(List(prefix + "shots/new"), std::vector<std::string>{"a.png"});
    const std::vector<uint8_t> file = ReadFile(prefix + "shots/new/a.png");
    // A PNG starts with 8 signature bytes and the 8-byte head of its IHDR chunk; width and height
    // fill bytes 16 to 23, so depth and colour type are bytes 24 and 25.
    ASSERT_GT(file.size(), 26u);
    EXPECT_EQ(file[24], 8); // bit depth
    EXPECT_EQ(file[25], 6); // RGBA
    int32_t w = 0, h = 0;
    const uint8_t* back = Image_DecodePNG(file.data(), file.size(), w, h, false);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(w, 3);
    ASSERT_EQ(h, 2);
    EXPECT_EQ(std::memcmp(back, pixels, sizeof pixels), 0);
}

TEST_F(ImagePNGWrite, OnePixelHasTheInputBytesInOrder)
{
    // Four different values, so a swap of any two channels changes the result.
    const uint8_t pixel[4] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_TRUE(write_png_file("one.png", pixel, 1, 1));
    const std::vector<uint8_t> file = ReadFile(prefix + "one.png");
    int32_t w = 0, h = 0;
    const uint8_t* back = Image_DecodePNG(file.data(), file.size(), w, h, false);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(PixelAt(back, 1, 0, 0), RGBA(0x11, 0x22, 0x33, 0x44));
}

TEST_F(ImagePNGWrite, ReplacingAFileWritesTheNewImageWhole)
{
    // The second image differs from the first in size as well as content, so a leftover of the
    // first would show.
    const uint8_t first[4] = {1, 1, 1, 1}, second[16] = {2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    ASSERT_TRUE(write_png_file("same.png", first, 1, 1));
    ASSERT_TRUE(write_png_file("same.png", second, 2, 2));
    const std::vector<uint8_t> file = ReadFile(prefix + "same.png");
    int32_t w = 0, h = 0;
    ASSERT_NE(Image_DecodePNG(file.data(), file.size(), w, h, false), nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(List(prefix), std::vector<std::string>{"same.png"});
}

TEST_F(ImagePNGWrite, RefusedPathsAndEmptyImagesWriteNothing)
{
    const uint8_t pixel[4] = {};
    const std::string outside = "/orvane-nowhere/out.png"; // outside every folder the game may use
    EXPECT_FALSE(write_png_file(outside.c_str(), pixel, 1, 1));
    EXPECT_FALSE(write_png_file(nullptr, pixel, 1, 1));
    // A zero width and, below, null pixels are each refused even though the path is a good one.
    EXPECT_FALSE(write_png_file("empty.png", pixel, 0, 1));
    EXPECT_FALSE(write_png_file("null.png", nullptr, 1, 1));
    EXPECT_TRUE(List(prefix).empty());
    EXPECT_FALSE(File_Exists(outside.c_str()));
    // A climb out of the save area is kept inside it by the path resolver.
    EXPECT_TRUE(write_png_file("../up.png", pixel, 1, 1));
    // The plain path, save/Game/../up.png, would come out here.
    EXPECT_FALSE(File_Exists((root / "save/up.png").c_str()));
}
} // namespace
