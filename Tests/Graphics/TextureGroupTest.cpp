// Texture groups and the load manager: the TGIN chunk, external file names,
// group loads over several frames with decodes on workers, cancelling a load
// mid-decode, unloading, and the messages of the group built-ins' workers.
#include "Graphics/ImageTestSupport.h"
#include "Runner/ConsoleCapture.h"
#include "Runner/TempFolder.h"
#include "Support/GraphicsFixture.h"

#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/Code/Function.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Builds a small game data image in memory, loads its two chunks into the global group and slot
// tables, then drives the load manager against PNG files in a temporary folder. Group loads
// advance by polling: each pass runs the manager's Update and then the main-thread jobs, with a
// short sleep so that workers can progress. The tests share global state (g_WAD, the slots, the
// manager, the console), so the fixture resets it before each test and drains pending work before
// tearing it down. Statuses read as 0 unloaded, 1 loading, 2 loaded but not decoded, 3 fetched and
// -1 for an unknown group.
void Texture_RegisterGroupBuiltins();

namespace
{
// A data file image with TGIN and TXTR: groups "Default" (type 0), "Dyn"
// (dynamic, textures 0 and 1 in "Dyn_0.png" and "Dyn_1.png"), "Empty"
// (dynamic, no textures) and "__KX__Sys" (dynamic, texture 2, in "sys/").
struct GameFile
{
    // Chunk headers are written from offset 0 and everything they point at from 512. The payload
    // ends at 848, so it fits in 1024; a larger group table needs a bigger buffer, because Put and
    // Text write without a bounds check.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1024, 0);
    uint32_t at = 0;
    // Offsets and byte sizes of the two chunks: TGIN takes 0 to 24 (version, count, four record
    // offsets) and TXTR 24 to 40 (count, three record offsets).
    uint32_t tgin = 0, tginSize = 0, txtr = 0, txtrSize = 0;

    // Appends one word at the cursor and returns the offset it was written to, which is how lists
    // and chunk starts learn their own position.
    uint32_t Put(uint32_t v)
    {
        std::memcpy(bytes.data() + at, &v, 4);
        at += 4;
        return at - 4;
    }
    uint32_t Text(const char* s)
    {
        const uint32_t where = at;
        std::memcpy(bytes.data() + at, s, std::strlen(s) + 1);
        // Advances past the terminator and rounds up to four bytes so that the next word stays
        // aligned: "__KX__Sys" needs 10 bytes and takes 12, while an empty string still takes 4.
        at += uint32_t(std::strlen(s) + 1 + 3) & ~3u;
        return where;
    }
    uint32_t List(const std::vector<uint32_t>& values)
    {
        // The returned offset is that of the count, with the values right behind it. An empty list
        // is a single zero word.
        const uint32_t where = Put(uint32_t(values.size()));
        for (uint32_t v : values) Put(v);
        return where;
    }
    explicit GameFile(uint32_t version)
    {
        struct G
        {
            const char *name, *dir, *ext;
            uint32_t type;
            std::vector<uint32_t> textures;
        } groups[] = {{"Default", "", ".png", 0, {}},
                      {"Dyn", "", ".png", 1, {0, 1}},
                      {"Empty", "", ".png", 1, {}},
                      {"__KX__Sys", "sys", ".png", 1, {2}}};
        // The payload goes first, since the chunk headers written afterwards hold absolute offsets
        // of records that must already have been placed.
        at = 512;
        uint32_t records[4];
        for (int i = 0; i < 4; ++i)
        {
            const uint32_t name = Text(groups[i].name), dir = Text(groups[i].dir), ext = Text(groups[i].ext);
            // One empty list per group serves as the target of the last three offsets in its
            // record, so those offsets lead to a real zero count and not to offset 0.
            const uint32_t list = List(groups[i].textures), none = List({});
            records[i] = at;
            for (uint32_t v : {name, dir, ext, groups[i].type, list, none, none, none}) Put(v);
        }
        uint32_t txtrRecords[3];
        for (uint32_t i = 0; i < 3; ++i)
        {
            txtrRecords[i] = at;
            // The sixth word is the page's number within its group, not its slot: slots 0 and 1
            // are pages 0 and 1 of "Dyn", and slot 2 starts again at 0 in "__KX__Sys".
            for (uint32_t v : {0u, 0u, 0u, 8u, 8u, i == 2 ? 0u : i, 0u}) Put(v);
        }
        // Back to the start for the headers. TXTR follows directly on TGIN, and each size is the
        // distance the cursor moved.
        at = 0;
        tgin = Put(version);
        Put(4);
        for (uint32_t r : records) Put(r);
        tginSize = at - tgin;
        txtr = at;
        Put(3);
        for (uint32_t r : txtrRecords) Put(r);
        txtrSize = at - txtr;
    }
};

// Each test gets empty slots, a reset load manager, running workers and a save area that points
// into a temporary folder. Tests call Load themselves, so they can pick the chunk version and
// decide which page files exist.
class TextureGroups : public RecordingDeviceTest
{
  protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        Graphics_SetMaxTextureSize();
        m_oldData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        // Moves the per-user data folder under the temporary one, so that page files are not
        // looked up in the real home of whoever runs the tests.
        setenv("XDG_DATA_HOME", (root / "save").c_str(), 1);
        Header_Reset();
        g_Header.projectName = "Game";
        SaveArea_Reset();
        SaveArea_SetGameFilePath(root / "data.win");
        SaveArea_SetWorkingDirectory(root.path);
        // The tests name textures by fixed ids 0 to 2, which holds only if the table is empty when
        // the chunk is loaded.
        Texture_FreeAllSlots();
        TextureLoadManager_Startup();
        g_pTextureLoadManager->Reset();
        JobManager_Startup(2);
    }
    void TearDown() override
    {
        Drain(); // every worker done before its request or buffers go
        JobManager_Shutdown();
        g_pTextureLoadManager->Reset();
        Texture_Shutdown();
        TextureGroup_Clear();
        Graphics_FreeAllTextures();
        SaveArea_Reset();
        Header_Reset();
        // An empty saved value stands for "was not set", so the variable is removed again instead
        // of being left as an empty string.
        if (m_oldData.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", m_oldData.c_str(), 1);
        RecordingDeviceTest::TearDown();
    }
    // Reads both chunks as the chunk loop does.
    bool Load(GameFile& f)
    {
        // g_WAD is pointed at the test image just for the two chunk readers and put back
        // afterwards, whether or not they succeed. TGIN is read first, and if it is refused TXTR
        // is not read at all.
        const LoadedGame saved = g_WAD;
        g_WAD.base = f.bytes.data();
        g_WAD.size = uint32_t(f.bytes.size());
        g_WAD.tpag = nullptr;
        const bool ok = TextureGroup_LoadChunk(f.bytes.data() + f.tgin, f.tginSize, f.bytes.data()) &&
                        Texture_LoadChunk(f.bytes.data() + f.txtr, f.txtrSize, f.bytes.data());
        g_WAD = saved;
        return ok;
    }
    void WriteImages()
    {
        // 256 bytes are 8 x 8 pixels of four bytes each. Both pages get the same picture, since
        // the tests look at size and presence, not at colours.
        const std::vector<uint8_t> png = ImageTest::EncodePNG(8, 8, 6, std::vector<uint8_t>(256, 90));
        root.Write("Dyn_0.png", png);
        root.Write("Dyn_1.png", png);
    }
    // Frames until the group's status is the one wanted (or a time limit).
    bool StepUntil(int32_t group, int32_t status)
    {
        // The deadline turns a load that never ends into a failed test instead of a hang. The
        // status is checked right after Update, before more jobs run, so a short-lived state is
        // less likely to be stepped over.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            g_pTextureLoadManager->Update();
            if (TextureGroup_GetStatus(group) == status) return true;
            g_pJobManager->RunMainThreadJobs(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Runs frames until no request is in state 2 or 4, the two that count as work still under way.
    // It gives up quietly after 20 seconds.
    void Drain()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            g_pTextureLoadManager->Update();
            bool waiting = false;
            {
                // The lock covers just the scan of the request list. It must be released before
                // the jobs run and the thread sleeps, because completions need the same lock to
                // report their results.
                std::lock_guard<std::recursive_mutex> hold(g_pTextureLoadManager->lock);
                for (const TextureFileRequest* r : g_pTextureLoadManager->textureRequests)
                    waiting |= r->state == 2 || r->state == 4;
            }
            if (!waiting) return;
            // The null check lets the loop run without a job manager; Update alone then has to
            // move the requests on.
            if (g_pJobManager) g_pJobManager->RunMainThreadJobs(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static int32_t Group(const char* name)
    {
        int32_t index = -1;
        TextureGroup_FindByName(name, &index);
        return index;
    }

    TempFolder root;
    std::string m_oldData;
};
} // namespace

TEST_F(TextureGroups, ChunkVersionsAndGroupRecords)
{
    // Both versions must give the same groups from the same record layout; version 2, tried after
    // the loop, is refused.
    for (uint32_t version : {0u, 1u})
    {
        GameFile f(version);
        ASSERT_TRUE(Load(f)) << version;
        // Still 4 on the second pass: loading the chunk replaces the earlier groups and does not
        // add to them.
        ASSERT_EQ(TextureGroup_GetCount(), 4);
        const TextureGroup* dyn = TextureGroup_Get(Group("Dyn"));
        ASSERT_TRUE(dyn);
        EXPECT_EQ(dyn->type, 1u);
        EXPECT_FALSE(dyn->loaded);
        EXPECT_EQ(dyn->textures, (std::vector<int32_t>{0, 1}));
        EXPECT_TRUE(TextureGroup_Get(Group("Default"))->loaded);
        EXPECT_EQ(Texture_GetSlot(1)->groupIndex, Group("Dyn"));
        EXPECT_TRUE(Texture_GetSlot(2)->internal);
        EXPECT_FALSE(Texture_GetSlot(0)->internal);
        EXPECT_EQ(TextureGroup_FindByTexture(2), TextureGroup_Get(Group("__KX__Sys")));
        // Empties the table so that the second pass fills slots 0 to 2 again; otherwise its
        // textures would not sit at the ids checked above.
        Texture_FreeAllSlots();
    }
    GameFile later(2);
    EXPECT_FALSE(TextureGroup_LoadChunk(later.bytes.data() + later.tgin, later.tginSize, later.bytes.data()));
    EXPECT_EQ(TextureGroup_FindByName(nullptr, nullptr), nullptr);
    EXPECT_EQ(TextureGroup_GetStatus(99), -1);
}

TEST_F(TextureGroups, ExternalFileNames)
{
    GameFile f(1);
    ASSERT_TRUE(Load(f));
    // A slot that belongs to no group, so its file name has to come from its TXTR index: 12 gives
    // "texture_12.kxtex". Grouped pages use folder, group name and number within the group, which
    // is why slot 2 ends in "_0".
    const int32_t loose = Texture_CreateFromChunk(nullptr, 0, false);
    Texture_GetSlot(loose)->txtrIndex = 12;
    EXPECT_EQ(TextureLoadManager_FileName(1), "Dyn_1.png");
    EXPECT_EQ(TextureLoadManager_FileName(2), "sys/__KX__Sys_0.png");
    EXPECT_EQ(TextureLoadManager_FileName(loose), "texture_12.kxtex");
}

TEST_F(TextureGroups, LoadAndUnloadMessagesForDefaultAndMissingGroups)
{
    GameFile f(1);
    ASSERT_TRUE(Load(f));
    TextureLoadManager& m = *g_pTextureLoadManager;
    ConsoleCapture console;
    // Asking to load a group that is not dynamic prints a message but still counts as success,
    // whereas an unknown index fails. Unloading fails for both.
    EXPECT_TRUE(m.LoadGroup(Group("Default"), true, true));
    EXPECT_FALSE(m.LoadGroup(42, true, true));
    EXPECT_FALSE(m.UnloadGroup(Group("Default")));
    EXPECT_FALSE(m.UnloadGroup(42));
    EXPECT_EQ(console.debug.Text(),
              "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - "
              "\"Default\" is of type Default\n"
              "TextureLoadManager::LoadGroup(): Texture group with index 42 not found\n"
              "TextureLoadManager::UnloadGroup(): Texture group Default is in WAD and can't be unloaded\n"
              "TextureLoadManager::UnloadGroup(): Texture group with index 42 not found\n");
}

TEST_F(TextureGroups, GroupLoadsOverSeveralFramesThenUnloads)
{
    GameFile f(1);
    ASSERT_TRUE(Load(f));
    WriteImages();
    TextureLoadManager& m = *g_pTextureLoadManager;
    const int32_t dyn = Group("Dyn");
    EXPECT_EQ(TextureGroup_GetStatus(dyn), 0);
    EXPECT_TRUE(m.LoadGroup(dyn, true, true));
    // A second request while the first is running returns false, but once the group is fetched the
    // same call returns true without starting anything.
    EXPECT_FALSE(m.LoadGroup(dyn, true, true)); // one load at a time
    EXPECT_EQ(TextureGroup_GetStatus(dyn), 1);
    ASSERT_TRUE(StepUntil(dyn, 3));
    for (int32_t id : {0, 1})
    {
        const TexturePage* p = Texture_GetSlot(id);
        // Asserted rather than expected, because the next line reads through the pointer.
        ASSERT_TRUE(p->texture);
        EXPECT_TRUE(p->texture->flags & kTexCreated);
        EXPECT_EQ(p->width, 8);
    }
    EXPECT_TRUE(m.LoadGroup(dyn, true, true)); // already there
    EXPECT_TRUE(m.UnloadGroup(dyn));
    EXPECT_EQ(TextureGroup_GetStatus(dyn), 0);
    EXPECT_EQ(Texture_GetSlot(0)->texture, nullptr);
}

TEST_F(TextureGroups, CancellingMidDecodeMakesNoTexture)
{
    GameFile f(1);
    ASSERT_TRUE(Load(f));
    WriteImages();
    TextureLoadManager& m = *g_pTextureLoadManager;
    const int32_t dyn = Group("Dyn");
    // Held lock: the worker's completions wait while the load is cancelled.
    {
        std::lock_guard<std::recursive_mutex> hold(m.lock);
        // The lock is recursive, so the manager may take it again on this thread while the test
        // holds it.
        ASSERT_TRUE(m.LoadGroup(dyn, true, true));
        m.CancelGroup(dyn, true);
    }
    // After the lock is released the workers' late results still arrive. They must neither create
    // a texture nor leave a request behind, which the checks below confirm.
    Drain();
    EXPECT_TRUE(StepUntil(dyn, 0));
    EXPECT_TRUE(m.textureRequests.empty());
    EXPECT_TRUE(m.groupRequests.empty());
    EXPECT_EQ(Texture_GetSlot(0)->texture, nullptr);
    EXPECT_EQ(Texture_GetSlot(1)->texture, nullptr);
}

TEST_F(TextureGroups, SynchronousLoadsFinishOnTheCallingThread)
{
    GameFile f(1);
    ASSERT_TRUE(Load(f));
    WriteImages();
    TextureLoadManager& m = *g_pTextureLoadManager;
    // The last argument false makes the call finish before it returns. The middle one false skips
    // the prefetch, so the group stops at status 2 and does not reach 3.
    EXPECT_TRUE(m.LoadGroup(Group("Dyn"), false, false));
    EXPECT_EQ(TextureGroup_GetStatus(Group("Dyn")), 2); // loaded, decoded on first use
    EXPECT_TRUE(m.textureRequests.empty());
    // A dynamic group without textures never becomes loaded: the load fails
    // instead of waiting for ever.
    EXPECT_FALSE(m.LoadGroup(Group("Empty"), true, false));
    // A missing file marks its slot and the group's load fails.
    EXPECT_FALSE(m.LoadGroup(Group("__KX__Sys"), true, false));
    EXPECT_EQ(Texture_GetSlot(2)->loadError, -1);
}

TEST_F(TextureGroups, DebugMessagesNameEachFileLoaded)
{
    GameFile f(1);
    ASSERT_TRUE(Load(f));
    WriteImages();
    // Encoding the same picture again gives the length of the files on disk, which the messages
    // print in decimal and as eight hex digits: a 90-byte file would read 90(0000005a).
    const size_t size = ImageTest::EncodePNG(8, 8, 6, std::vector<uint8_t>(256, 90)).size();
    int32_t id = -1;
    // Registers the built-ins only if they are not there yet, as another test in the same process
    // may have done so. The lambda below copies id, so the lookup has to come first.
    if (!Function_Find("texture_debug_messages", &id)) Texture_RegisterGroupBuiltins();
    ASSERT_TRUE(Function_Find("texture_debug_messages", &id));
    auto level = [id](double v) {
        RValue arg(v), result;
        Function_CallByIndex(id, result, nullptr, nullptr, 1, &arg);
    };
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "Loaded texture - Dyn_0.png - %d(%08x)\nLoaded texture - Dyn_1.png - %d(%08x)\n", int32_t(size),
                  uint32_t(size), int32_t(size), uint32_t(size));
    ConsoleCapture console;
    level(1);
    EXPECT_TRUE(g_pTextureLoadManager->LoadGroup(Group("Dyn"), false, false));
    level(0);
    EXPECT_EQ(console.debug.Text(), expected);
    // Off, nothing is said.
    EXPECT_TRUE(g_pTextureLoadManager->UnloadGroup(Group("Dyn")));
    console.debug.Clear();
    EXPECT_TRUE(g_pTextureLoadManager->LoadGroup(Group("Dyn"), false, false));
    EXPECT_EQ(console.debug.Text(), "");
}

TEST_F(TextureGroups, ExplicitModeLoadsOnlyInternalGroupsOnDemand)
{
    GameFile f(1);
    ASSERT_TRUE(Load(f));
    WriteImages();
    std::filesystem::create_directories(root / "sys");
    root.Write("sys/__KX__Sys_0.png", ImageTest::EncodePNG(2, 2, 6, std::vector<uint8_t>(16, 3)));
    TextureLoadManager_SetMode(true, false, -1);
    // Texture 0 belongs to the ordinary group "Dyn", so explicit mode refuses to load it on demand
    // even though its file exists. Texture 2 is in a "__KX__" group and loads under the same
    // arguments.
    EXPECT_FALSE(Texture_Prepare(0, false, false, true, false));
    EXPECT_EQ(Texture_GetSlot(0)->texture, nullptr);
    EXPECT_TRUE(Texture_Prepare(2, false, false, true, false));
    EXPECT_TRUE(Texture_GetSlot(2)->texture);
    // Forced loads still happen.
    EXPECT_TRUE(Texture_Prepare(0, false, true, true, false));
}

TEST_F(TextureGroups, LateCompletionsFreeWhatTheyCarry)
{
    // No request has these ids: the bytes and pixels are freed, not kept.
    auto* bytes = static_cast<uint8_t*>(MemoryManager::AllocRaw(16, __FILE__, __LINE__, true));
    TextureLoadManager::OnTextureFileRead(bytes, 16, 12345);
    uint8_t* pixels = Image_AllocPixels(2, 2);
    TextureLoadManager::OnTextureDecoded(pixels, 2, 2, 12345);
    SUCCEED(); // the leak checker of the sanitizer build sees the rest
}

// GoogleTest uses this to print panel calls when a comparison fails. The stream is set back to
// decimal so that later numbers are not printed in hex.
static void PrintTo(const DebugPanelCall& c, std::ostream* os)
{
    *os << (c.rect ? "rect " : "text ") << c.x << "," << c.y << " " << c.w << "x" << c.h << " " << std::hex << c.outline
        << "/" << c.colour << std::dec << " '" << c.text << "'";
}

// The "Texture Group Info" panel: a heading, column titles, then one line per
// group (the engine's "__KX__" groups left out) with its status, drawn when
// the overlay's bit 0x80 is set.
TEST_F(TextureGroups, DebugPanelListsGroupsAndStatuses)
{
    GameFile f(1);
    ASSERT_TRUE(Load(f));
    WriteImages();
    const int32_t h = DebugView_GetTextLineHeight();
    // The expected rows are built on this height: the heading at 100, a blank line, titles at 136
    // (100 + 2 x 18), then one group every 18 pixels. If the font changed, this line would fail
    // first and say why.
    ASSERT_EQ(h, 18);
    constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;
    auto text = [&](float x, float y, const char* t) { return DebugPanelCall{false, x, y, 0, 0, kBlack, kWhite, t}; };
    auto panel = [&](const char* defaultGroup, const char* dyn, const char* empty) {
        return std::vector<DebugPanelCall>{
            text(10, 100, "Texture Group Info"), text(10, 136, "Name:"),     text(210, 136, "Status:"),
            text(10, 154, "Default"),            text(210, 154, defaultGroup), text(10, 172, "Dyn"),
            text(210, 172, dyn),                 text(10, 190, "Empty"),     text(210, 190, empty)};
    };
    const uint32_t saved = g_DebugOverlayVisible;
    std::vector<DebugPanelCall> calls;
    DebugView_RecordPanelCalls(&calls);
    struct
    {
        uint32_t bits;
        bool drawn;
    } bits[] = {{kOverlayOpenBit, false}, {kOverlayOpenBit | kOverlayTextureGroupBit, true}};
    // The open bit alone must draw nothing; the panel needs its own bit as well.
    for (const auto& b : bits)
    {
        calls.clear();
        g_DebugOverlayVisible = b.bits;
        DebugView_DrawPanels();
        EXPECT_EQ(calls, b.drawn ? panel("Loaded", "Unloaded", "Unloaded") : std::vector<DebugPanelCall>{}) << b.bits;
    }
    EXPECT_TRUE(g_pTextureLoadManager->LoadGroup(Group("Dyn"), true, true));
    // The recorder appends to the vector, so it is emptied before each drawing to compare one
    // panel at a time.
    calls.clear();
    TextureLoadManager::DrawDebugPanel();
    EXPECT_EQ(calls, panel("Loaded", "Loading", "Unloaded"));
    ASSERT_TRUE(StepUntil(Group("Dyn"), 3));
    calls.clear();
    TextureLoadManager::DrawDebugPanel();
    EXPECT_EQ(calls, panel("Loaded", "Fetched", "Unloaded"));
    // A name wider than 180 pixels pushes the status column right.
    TextureGroup* dyn = TextureGroup_Get(Group("Dyn"));
    const char* shortName = dyn->name;
    const char* longName = "AVeryLongTextureGroupNameForTheStatusColumn";
    // The group keeps a plain pointer to its name, so a literal can stand in for it. It is put
    // back straight after drawing because later lookups and the last panel expect "Dyn".
    dyn->name = longName;
    calls.clear();
    TextureLoadManager::DrawDebugPanel();
    dyn->name = shortName;
    // The status column sits 30 pixels past the widest name but not left of 210, so a name of 180
    // pixels is the widest that leaves it in place.
    const float column = float(DebugView_TextWidth(longName, -1) + 30);
    ASSERT_GT(column, 210);
    // One heading, two column titles and two texts for each of three groups. After the heading the
    // even entries are the status column: its title at 2, then the statuses at 4, 6 and 8.
    ASSERT_EQ(calls.size(), 9u);
    for (size_t i : {2, 4, 6, 8})
        EXPECT_EQ(calls[i].x, column) << i;
    // Without a manager no status is known.
    TextureLoadManager* m = g_pTextureLoadManager;
    // DrawDebugPanel is static, so it can run without a manager. The pointer must be restored
    // before the test ends, since TearDown calls through it.
    g_pTextureLoadManager = nullptr;
    calls.clear();
    TextureLoadManager::DrawDebugPanel();
    g_pTextureLoadManager = m;
    EXPECT_EQ(calls, panel("Unknown", "Unknown", "Unknown"));
    // Recording writes into the local vector and so has to stop before that vector goes out of
    // scope.
    DebugView_RecordPanelCalls(nullptr);
    g_DebugOverlayVisible = saved;
}

// The default sprite of texturegroup_set_mode: a number that names no sprite,
// -1 as much as any other, is reported and leaves the built-in fallback.
TEST_F(TextureGroups, SetModeReportsADefaultSpriteThatNamesNoSprite)
{
    int32_t id = -1;
    if (!Function_Find("texturegroup_set_mode", &id)) Texture_RegisterGroupBuiltins();
    ASSERT_TRUE(Function_Find("texturegroup_set_mode", &id));
    for (double sprite : {99999.0, -1.0, -7.0})
    {
        ConsoleCapture console;
        // Starts from fallback sprite 5, so the -1 checked below shows that the call really reset
        // it and did not just leave an old -1 standing.
        TextureLoadManager_SetMode(false, false, 5);
        RValue args[3] = {RValue(1.0), RValue(0.0), RValue(sprite)}, result;
        Function_CallByIndex(id, result, nullptr, nullptr, 3, args);
        char expected[128];
        std::snprintf(expected, sizeof expected,
                      "texturegroup_mode: Specified sprite %d does not exist, switching back to default\n",
                      int32_t(sprite));
        EXPECT_EQ(console.debug.Text(), expected) << sprite;
        EXPECT_EQ(TextureLoadManager_GetFallbackSprite(), -1) << sprite;
        EXPECT_EQ(result.val, -1.0);
    }
    // The mode is global and outlives the loop, so it is put back for the tests that follow.
    TextureLoadManager_SetMode(false, false, -1);
}
