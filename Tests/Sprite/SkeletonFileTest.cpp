// Skeleton sprites read from .json/.atlas file pairs in the save area.
#include "SpriteTestSupport.h"
#include "Runner/TempFolder.h"

#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TextureLoadRequest.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/JobManager.h"
#include "Platform/Mutex.h"
#include "Files/IO/SaveArea.h"
#include "Files/Sprite/Sprite_Skeleton.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace SpriteTest;

namespace
{
std::vector<uint8_t> Raw(uint32_t w, uint32_t h, size_t pixelBytes)
{
    std::vector<uint8_t> out = {'R', 'A', 'W', ' '};
    for (uint32_t v : {w, h, 0u})
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    out.resize(out.size() + pixelBytes, 0xFF);
    return out;
}

const char* kJson = R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root","attachment":"r"}],
  "skins":[{"name":"default","attachments":{"s":{"r":{"width":8,"height":4}}}}]})";

class SkeletonFiles : public Fixture
{
  protected:
    void SetUp() override
    {
        m_oldData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        setenv("XDG_DATA_HOME", (root / "save").c_str(), 1);
        GameSpec spec;
        ASSERT_TRUE(LoadSpec(spec));
        g_Header.projectName = "Sprites";
        SaveArea_Reset();
        SaveArea_SetGameFilePath(root / "data.win");
        SaveArea_SetWorkingDirectory(root.path);
    }
    void TearDown() override
    {
        Fixture::TearDown();
        SaveArea_Reset();
        if (m_oldData.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", m_oldData.c_str(), 1);
    }
    void Write(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(LoadSave_WriteSaveFile(name.c_str(), text.data(), uint32_t(text.size()))) << name;
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(LoadSave_WriteSaveFile(name.c_str(), bytes.data(), uint32_t(bytes.size()))) << name;
    }
    // An atlas whose two pages are RAW images: page.raw whole, short.raw one
    // byte short of its stated size.
    void WritePair(const std::string& stem)
    {
        Write(stem + ".atlas", std::string("page.raw\nsize: 64, 64\nr\n  bounds: 0, 0, 2, "
                                           "2\n\nshort.raw\nsize: 2, 2\nq\n  bounds: 0, 0, 1, 1\n"));
        Write(stem + ".json", std::string(kJson));
    }
    TempFolder root;
    std::string m_oldData;
};
} // namespace

TEST_F(SkeletonFiles, PairsAreFoundBesideTheJsonAndPagesReadTheirImages)
{
    Write("art/page.raw", Raw(2, 2, 16));
    Write("art/short.raw", Raw(2, 2, 15));
    WritePair("art/hero");
    WritePair("art/a.b");
    CSkeletonAsset asset;
    ASSERT_TRUE(SkeletonAsset_FromFile(&asset, "art/hero.json", -1)) << consoles.debug.Text();
    EXPECT_EQ(consoles.debug.Text(), "First region name: r, x: 0, y: 0\n"
                                   "First page name: page.raw, size: 2, 2\n"
                                   "Default skin name: default\n");
    ASSERT_EQ(Skeleton_GetAtlasPageCount(&asset), 2);
    // The whole image made a texture and gave the page its size; the short
    // one made no record, so that page draws nothing.
    const int32_t texture = SkeletonAsset_GetPageTexture(&asset, 0);
    EXPECT_GE(texture, 0);
    EXPECT_EQ(asset.m_pAtlas->pages[0]->width, 2);
    EXPECT_EQ(SkeletonAsset_GetPageTexture(&asset, 1), -1);
    EXPECT_EQ(asset.m_pAtlas->pages[1]->rendererObject, nullptr);
    // Only the last dot ends the name.
    CSkeletonAsset dotted;
    EXPECT_TRUE(SkeletonAsset_FromFile(&dotted, "art/a.b.json", -1));
    CSkeletonAsset missing;
    EXPECT_FALSE(SkeletonAsset_FromFile(&missing, "art/nobody.json", -1));
    EXPECT_FALSE(SkeletonAsset_IsValid(&missing));
    // Releasing the asset frees the page texture it made.
    SkeletonAsset_Free(&asset);
    const TexturePage* slot = Texture_GetSlot(texture);
    EXPECT_TRUE(!slot || !slot->inUse);
}

TEST_F(SkeletonFiles, SpritesFromJsonFilesTakeTheSetupPoseSize)
{
    Write("page.raw", Raw(2, 2, 16));
    Write("short.raw", Raw(2, 2, 16));
    WritePair("hero");
    const int32_t index = Sprite_CreateNew();
    CSprite* s = Sprite_Get(index);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->LoadFromFile("hero.json", 1, 0, false, false, 0, 0, false));
    EXPECT_EQ(s->m_spriteType, SPRITE_SKELETON);
    EXPECT_EQ(s->m_numFrames, 0x7FFFFFFF);
    EXPECT_EQ(s->m_width, 8);
    EXPECT_EQ(s->m_height, 4);
    // A .json file that is no skeleton is read as an image (and fails as one).
    Write("junk.json", std::string("{}"));
    EXPECT_FALSE(s->LoadFromFile("junk.json", 1, 0, false, false, 0, 0, false));
}

// ---------------------------------------------------------------------------
// Through the texture-load manager (sprite_add_ext)

namespace
{
class SkeletonLoadRequests : public SkeletonFiles
{
  protected:
    void SetUp() override
    {
        SkeletonFiles::SetUp();
        m_hadManager = g_pTextureLoadManager != nullptr;
        TextureLoadManager_Startup();
        g_pTextureLoadManager->Reset();
        JobManager_Startup(2);
    }
    void TearDown() override
    {
        for (int i = 0; i < 50; ++i)
            Frame();
        JobManager_Shutdown();
        g_pTextureLoadManager->Reset();
        TakeStatuses();
        // Later tests of this program expect no manager unless they make one.
        if (!m_hadManager)
        {
            delete g_pTextureLoadManager;
            g_pTextureLoadManager = nullptr;
        }
        SkeletonFiles::TearDown();
    }
    bool m_hadManager = false;
    static void Frame()
    {
        g_pTextureLoadManager->Update();
        g_pJobManager->RunMainThreadJobs(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The "status" of each finished load event.
    static std::vector<double> TakeStatuses() { return SpriteTest::TakeLoadEvents(); }
    static std::vector<double> FramesUntilEvent()
    {
        for (int i = 0; i < 5000; ++i)
        {
            Frame();
            std::vector<double> s = TakeStatuses();
            if (!s.empty()) return s;
        }
        return {};
    }
};
} // namespace

TEST_F(SkeletonLoadRequests, JsonFilesBecomeSkeletonSpritesAndMissingTextsFail)
{
    Write("art/page.raw", Raw(2, 2, 16));
    Write("art/short.raw", Raw(2, 2, 16));
    WritePair("art/hero");
    const int32_t index = Sprite_AddExt("art/hero.json", 1, 0, 0, false);
    ASSERT_GE(index, 0);
    EXPECT_EQ(FramesUntilEvent(), (std::vector<double>{0})) << consoles.debug.Text();
    const CSprite* s = Sprite_Get(index);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_spriteType, SPRITE_SKELETON);
    EXPECT_TRUE(SkeletonAsset_IsValid(static_cast<CSkeletonAsset*>(s->m_pSkeleton)));
    EXPECT_GE(SkeletonAsset_GetPageTexture(static_cast<CSkeletonAsset*>(s->m_pSkeleton), 0), 0);
    EXPECT_EQ(s->m_width, 8);
    // Without its atlas the load fails as a file that could not be read.
    Write("art/lone.json", std::string(kJson));
    ASSERT_GE(Sprite_AddExt("art/lone.json", 1, 0, 0, false), 0);
    EXPECT_EQ(FramesUntilEvent(), (std::vector<double>{-4}));
    // Texts that are no skeleton.
    Write("art/bad.atlas", std::string("page.raw\nsize: 2, 2\n"));
    Write("art/bad.json", std::string("{ nope"));
    ASSERT_GE(Sprite_AddExt("art/bad.json", 1, 0, 0, false), 0);
    EXPECT_EQ(FramesUntilEvent(), (std::vector<double>{-4}));
}

TEST_F(SkeletonLoadRequests, PageImagesAreReadAndDecodedByTheRequest)
{
    // One PNG page (decoded on the workers) and one page whose image is
    // missing: the skeleton loads, and only the first page has a texture.
    const std::vector<uint32_t> pixels(6 * 4, 0xFF00FF00u);
    ASSERT_TRUE(write_png_file("art/one.png", reinterpret_cast<const uint8_t*>(pixels.data()), 6, 4));
    Write("art/duo.atlas", std::string("one.png\nsize: 6, 4\nr\n  bounds: 0, 0, 2, 2\n\n"
                                       "gone.png\nsize: 2, 2\nq\n  bounds: 0, 0, 1, 1\n"));
    Write("art/duo.json", std::string(kJson));
    const int32_t index = Sprite_AddExt("art/duo.json", 1, 0, 0, false);
    ASSERT_GE(index, 0);
    EXPECT_EQ(FramesUntilEvent(), (std::vector<double>{0})) << consoles.debug.Text();
    const auto* asset = static_cast<CSkeletonAsset*>(Sprite_Get(index)->m_pSkeleton);
    ASSERT_NE(asset, nullptr);
    ASSERT_EQ(Skeleton_GetAtlasPageCount(asset), 2);
    const int32_t texture = SkeletonAsset_GetPageTexture(asset, 0);
    ASSERT_GE(texture, 0);
    EXPECT_EQ(Texture_GetSlot(texture)->width, 6);
    EXPECT_EQ(SkeletonAsset_GetPageTexture(asset, 1), -1);
    // The atlas no longer carries the finished request.
    EXPECT_EQ(asset->m_pAtlas->rendererObject, nullptr);
    Image_ReleasePNGReader();
}
