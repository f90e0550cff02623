// Sprite file load requests: sprite_add_ext's file read and decoded on
// workers, the sprite built from it, and event 60 with the outcome.
#include "Graphics/ImageTestSupport.h"
#include "Runner/ConsoleCapture.h"
#include "Runner/TempFolder.h"

#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TextureLoadRequest.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/Header.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/GraphicsRecording.h"
#include "Platform/JobManager.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
// One finished load as the script's event would see it. The values are copied out of the event's
// map, so they stay readable after that map is destroyed.
struct Event
{
    std::string filename;
    double id = -1, httpStatus = 0, status = 99;
};

class TextureLoadRequests : public testing::Test
{
  protected:
    // The data folder is redirected into the temporary folder before the save area is reset and
    // given its paths. The workers start last, once the paths and the request manager are in
    // place.
    void SetUp() override
    {
        // The value is copied because the later setenv may invalidate the pointer getenv returned.
        // An unset variable is held as an empty string, which makes TearDown unset it again.
        m_oldData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        setenv("XDG_DATA_HOME", (root / "save").c_str(), 1);
        Header_Reset();
        g_Header.projectName = "Game";
        SaveArea_Reset();
        SaveArea_SetGameFilePath(root / "data.win");
        SaveArea_SetWorkingDirectory(root.path);
        TextureLoadManager_Startup();
        g_pTextureLoadManager->Reset();
        JobManager_Startup(2);
    }
    // The order matters: the workers stop before the requests are reset, and textures are freed
    // only after the sprites that use them.
    void TearDown() override
    {
        for (int i = 0; i < 50; ++i) Frame(); // workers done before the requests go
        JobManager_Shutdown();
        g_pTextureLoadManager->Reset();
        // Drains whatever the closing frames queued. The list is global, so a leftover entry would
        // be counted in the next test, which expects exactly one.
        TakeEvents();
        Sprite_Shutdown();
        Texture_Shutdown();
        Graphics_FreeAllTextures();
        SaveArea_Reset();
        Header_Reset();
        if (m_oldData.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", m_oldData.c_str(), 1);
    }
    // Stands in for one turn of the main loop. The sleep gives the workers time between turns, so
    // fifty frames last at least 50 ms.
    static void Frame()
    {
        g_pTextureLoadManager->Update();
        g_pJobManager->RunMainThreadJobs(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The finished entries of the asynchronous list, with their maps read.
    static std::vector<Event> TakeEvents()
    {
        std::vector<Event> events;
        // Held until the function returns, so no thread that takes this mutex can change the list
        // while it is being emptied.
        MutexLock lock(HTTP_GetMutex());
        while (HTTP_REQ_CONTEXT* entry = g_pHttpRequests)
        {
            // The head moves on while the entry is still alive, since the entry is deleted at the
            // end of the pass.
            g_pHttpRequests = entry->next;
            int32_t map = -1;
            // The completion call stores the id of the event's map in its last argument and
            // returns the event number.
            EXPECT_EQ(entry->completion(entry, entry->userData, &map), 60);
            // Looks a key up by a temporary string value that is freed after the search. A missing
            // key gives a default value instead of a null dereference.
            const auto value = [&](const char* key) {
                RValue k;
                RValue_SetString(&k, key);
                const CDS_Map::Entry* e = DS_GetMap(map)->Find(&k);
                RValue_Free(&k);
                return e ? e->value : RValue();
            };
            Event e;
            const RValue name = value("filename");
            e.filename = name.pString ? name.pString->m_thing : "";
            e.id = value("id").val;
            e.httpStatus = value("http_status").val;
            e.status = value("status").val;
            events.push_back(e);
            // The map is destroyed only after its values are read, and the entry's own cleanup
            // runs before the entry is deleted.
            DS_MapDestroy(map);
            entry->cleanup(entry);
            delete entry;
        }
        return events;
    }
    // Returns everything the first productive frame queued, so a size of one also rules out a
    // duplicate in that frame. After 20 seconds it returns an empty list, and the caller's size
    // check fails instead of the test hanging.
    static std::vector<Event> FramesUntilEvent()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            Frame();
            std::vector<Event> events = TakeEvents();
            if (!events.empty()) return events;
        }
        return {};
    }

    // A member of the fixture, so the folder outlives TearDown and its files remain while late
    // workers finish.
    TempFolder root;
    std::string m_oldData;
};
} // namespace

TEST_F(TextureLoadRequests, AFileLoadBuildsTheSpriteAndReportsSuccess)
{
    // Two 2 x 2 frames side by side.
    root.Write("strip.png", ImageTest::EncodePNG(4, 2, 6, std::vector<uint8_t>(32, 200)));
    // The index comes back before any frame has run. The image is 4 pixels wide and holds 2
    // frames, hence the width of 2 checked below.
    const int32_t index = Sprite_AddExt("strip.png", 2, 1, 0, false);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(Sprite_Exists(index));
    const std::vector<Event> events = FramesUntilEvent();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].filename, "strip.png");
    EXPECT_EQ(events[0].id, index);
    EXPECT_EQ(events[0].httpStatus, 200);
    EXPECT_EQ(events[0].status, 0);
    const CSprite* s = Sprite_Get(index);
    EXPECT_EQ(s->m_numFrames, 2);
    EXPECT_EQ(s->m_width, 2);
    EXPECT_EQ(s->m_xOrigin, 1);
    // Both frames share one texture; the strip is not split into one per frame.
    ASSERT_EQ(s->m_numTextures, 1);
    EXPECT_NE(Texture_GetSlot(s->m_pTextureIds[0]), nullptr);
}

TEST_F(TextureLoadRequests, FailuresReportTheirStatus)
{
    root.Write("junk.png", std::string("not an image at all"));
    root.Write("fine.png", ImageTest::EncodePNG(2, 2, 6, std::vector<uint8_t>(16, 1)));
    // PNG's signature over bytes that are no PNG: the decoder gives nothing.
    root.Write("broken.png", std::string("\x89PNG\r\n\x1a\n and then nothing of an image"));
    struct Case
    {
        const char* what;
        const char* file;
        bool deleteSprite;
        double status;
    } cases[] = {
        {"bytes no decoder takes", "junk.png", false, -5},
        {"bytes the decoder cannot read", "broken.png", false, -5},
        {"deleting the sprite while it loads", "fine.png", true, -2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int32_t index = Sprite_AddExt(c.file, 1, 0, 0, false);
        ASSERT_GE(index, 0);
        // No frame has run since the request, so its result has not been handled on this thread
        // yet. The image itself is good, which leaves the deletion as the only cause of the -2.
        if (c.deleteSprite) Sprite_Delete(index);
        const std::vector<Event> events = FramesUntilEvent();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].status, c.status);
        EXPECT_EQ(events[0].id, index);
        // A file that was found reports 200 even when its load fails; only the status tells the
        // outcomes apart.
        EXPECT_EQ(events[0].httpStatus, 200);
    }
    EXPECT_EQ(Sprite_AddExt(nullptr, 1, 0, 0, false), -1);
}

TEST_F(TextureLoadRequests, AFileFoundNowhereFailsAtOnce)
{
    // No slot is left behind, and the event is queued before any frame.
    const int32_t slots = Sprite_TableSize();
    EXPECT_EQ(Sprite_AddExt("missing.png", 1, 0, 0, false), -1);
    EXPECT_EQ(Sprite_TableSize(), slots);
    const std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].filename, "missing.png");
    // The event carries the same -1 that the call returned, as no sprite was made.
    EXPECT_EQ(events[0].id, -1);
    EXPECT_EQ(events[0].httpStatus, 0);
    EXPECT_EQ(events[0].status, -3);
}

TEST_F(TextureLoadRequests, PrefetchMakesTheDeviceTextureAtOnce)
{
    // The device lives on this test's stack, so the global pointer to it must be cleared before
    // the test returns.
    HostRecordingDevice device;
    g_pGraphicsDevice = &device;
    root.Write("dot.png", ImageTest::EncodePNG(2, 2, 6, std::vector<uint8_t>(16, 200)));
    for (const bool prefetch : {false, true})
    {
        SCOPED_TRACE(prefetch);
        const int32_t index = Sprite_AddExt("dot.png", 1, 0, 0, prefetch);
        ASSERT_GE(index, 0);
        const std::vector<Event> events = FramesUntilEvent();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].status, 0);
        const CSprite* s = Sprite_Get(index);
        ASSERT_EQ(s->m_numTextures, 1);
        const TexturePage* page = Texture_GetSlot(s->m_pTextureIds[0]);
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page->texture, nullptr);
        // The texture object exists in both passes. Without prefetch its views are still null
        // after the success event; with it they are already made.
        EXPECT_EQ(page->texture->views != nullptr, prefetch);
    }
    // Device objects are released while the device still exists. TearDown runs after it is gone
    // and must find the pointer null.
    Texture_FlushAll(true);
    Graphics_ReleaseTextureViews(Graphics_GetWhiteTexture());
    StateManager_ReleaseObjects();
    g_pGraphicsDevice = nullptr;
}
