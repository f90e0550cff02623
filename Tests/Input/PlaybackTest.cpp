// Input record and playback: the command-line frame file, the games-platform
// recordings in the save area with their refusals, and virtual keys.
#include "InputTestSupport.h"
#include "Runner/ConsoleCapture.h"
#include "Runner/TempFolder.h"

#include "Files/Base/Random.h"
#include "Files/IO/IO_Playback.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Runner/Header.h"
#include "Platform/Mutex.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>

using namespace InputTest;

namespace
{
class PlaybackTest : public InputFixture
{
  protected:
    void SetUp() override
    {
        m_oldData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        setenv("XDG_DATA_HOME", (root / "save").c_str(), 1);
        mkdir((root / "bundle").c_str(), 0755);
        root.Write("bundle/data.win", std::string("FORM"));
        Header_Reset();
        g_Header.projectName = "Game";
        SaveArea_Reset();
        SaveArea_SetGameFilePath(root / "bundle/data.win");
        SaveArea_SetWorkingDirectory(root / "bundle");
        IO_ResetPlatformPlayback();
        InputFixture::SetUp();
    }
    void TearDown() override
    {
        InputFixture::TearDown();
        IO_ResetPlatformPlayback();
        IO_SetRecordingLimit(0);
        DropRequests();
        SaveArea_Reset();
        Header_Reset();
        if (m_oldData.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", m_oldData.c_str(), 1);
    }

    // Takes the queued asynchronous results off the request list.
    static std::vector<int32_t> DropRequests()
    {
        std::vector<int32_t> ids;
        MutexLock lock(HTTP_GetMutex());
        while (HTTP_REQ_CONTEXT* e = g_pHttpRequests)
        {
            g_pHttpRequests = e->next;
            ids.push_back(e->id);
            if (e->cleanup) e->cleanup(e);
            delete e;
        }
        return ids;
    }

    static void PutI32(std::vector<uint8_t>& b, int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    }

    // A recording as the engine writes it, before compression: keyboard
    // frames (flags 4) holding key 'K' down in each.
    static std::vector<uint8_t> Recording(int32_t version, int32_t frames, int32_t framesPresent)
    {
        std::vector<uint8_t> b;
        PutI32(b, version);
        for (int i = 0; i < 18; ++i)
            PutI32(b, i + 1);
        PutI32(b, 0);
        PutI32(b, frames);
        PutI32(b, IO_RECORD_KEYBOARD);
        b.insert(b.end(), {'r', 'e', 'c', 0});
        for (int f = 0; f < framesPresent; ++f)
        {
            PutI32(b, 'K');
            PutI32(b, 'K');
            for (int k = 0; k < IO_KEYS; ++k)
                for (int t = 0; t < 3; ++t)
                    PutI32(b, k == 'K' && t == 0 ? 1 : 0);
            for (int t = 0; t < 3; ++t)
                PutI32(b, 0);
        }
        return b;
    }
    static std::vector<uint8_t> Compress(const std::vector<uint8_t>& raw)
    {
        uLongf size = compressBound(uLong(raw.size()));
        std::vector<uint8_t> out(size);
        EXPECT_EQ(compress2(out.data(), &size, raw.data(), uLong(raw.size()), 6), Z_OK);
        out.resize(size);
        return out;
    }
    void SaveFile(const char* name, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(LoadSave_WriteSaveFile(name, bytes.data(), uint32_t(bytes.size())));
    }

    TempFolder root;
    ConsoleCapture consoles;
    std::string m_oldData;
};

TEST_F(PlaybackTest, FrameFileHoldsOneRecordPerStepAndReplaysIt)
{
    const std::string path = root / "frames.bin";
    ASSERT_TRUE(IO_OpenRecordFile(path.c_str(), false));
    std::vector<FrameInput> seen;
    IO_OnKeyDown('A', false);
    IO_OnChar('a');
    IO_OnMouseMove(30, 40);
    Step();
    seen.push_back(g_FrameInput);
    IO_OnMouseDown(2, 30, 40);
    Step();
    seen.push_back(g_FrameInput);
    IO_OnKeyUp('A');
    Step();
    seen.push_back(g_FrameInput);
    IO_CloseRecordFile();
    struct stat st
    {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(size_t(st.st_size), 3 * IO_FRAME_RECORD_SIZE);

    IO_Shutdown();
    IO_Init();
    ASSERT_TRUE(IO_OpenRecordFile(path.c_str(), true));
    IO_OnKeyDown('Z', false); // the real keyboard plays no part
    for (const FrameInput& f : seen)
    {
        Step();
        EXPECT_EQ(std::memcmp(&g_FrameInput, &f, sizeof f), 0);
    }
    EXPECT_STREQ(IO_GetKeyboardString(), "a");
    // Past the end the held state stays, without presses or releases.
    Step();
    EXPECT_TRUE(IO_MouseButtonDown(2, 0));
    EXPECT_FALSE(IO_KeyReleased('A'));
    EXPECT_FALSE(IO_KeyDown('Z'));
    EXPECT_EQ(int32_t(g_FrameInput.cursorX), 1000);
}

TEST_F(PlaybackTest, KeyboardRecordingReplaysKeysAndRandomNumbers)
{
    Random_SetSeed(1234);
    IO_RecordStart(IO_RECORD_KEYBOARD);
    EXPECT_TRUE(IO_IsRecording());
    const uint32_t firstDraw = Random_Next();
    IO_OnKeyDown('K', false);
    Step();
    Step();
    IO_OnKeyUp('K');
    Step();
    IO_RecordSave("replay.dat");
    EXPECT_FALSE(IO_IsRecording());

    Random_SetSeed(99);
    ASSERT_TRUE(IO_PlaybackLoad("replay.dat"));
    EXPECT_EQ(consoles.release.Text(), "Found input playback of 3 frames \n");
    EXPECT_EQ(Random_Next(), firstDraw);
    IO_PlaybackStart();
    ASSERT_TRUE(IO_IsPlaying());

    struct Expect
    {
        bool down, pressed, released;
    };
    const Expect steps[] = {{true, true, false}, {true, false, false}, {false, false, true}};
    for (const Expect& e : steps)
    {
        IO_OnMouseMove(77, 5); // the mouse is not in a keyboard recording
        Step();
        EXPECT_EQ(IO_KeyDown('K'), e.down);
        EXPECT_EQ(IO_KeyPressed('K'), e.pressed);
        EXPECT_EQ(IO_KeyReleased('K'), e.released);
        EXPECT_EQ(IO_GetDeviceMouseRawX(0), 77);
    }
    consoles.release.Clear();
    Step();
    EXPECT_FALSE(IO_IsPlaying());
    EXPECT_EQ(consoles.release.Text(), "Ending playback as we have reached the end of the buffer 9366\n");
    EXPECT_EQ(DropRequests().size(), 1u); // the stopped event waits for the asynchronous phase
    EXPECT_FALSE(IO_KeyDown('K'));
}

// A recording keeps the flag word it was started with, whatever bits beyond
// the three parts it holds: it replays the parts its bits name.
TEST_F(PlaybackTest, RecordingsReplayThePartsTheirFlagsName)
{
    struct Case
    {
        int32_t flags;
        bool mouse, keyboard;
    };
    const Case cases[] = {
        {IO_RECORD_MOUSE, true, false},
        {IO_RECORD_ALL_DEVICES, true, false},
        {IO_RECORD_KEYBOARD, false, true},
        {IO_RECORD_MOUSE | IO_RECORD_KEYBOARD, true, true},
        {8 | IO_RECORD_KEYBOARD, false, true},
        {-1, true, true},
    };
    for (const Case& c : cases)
    {
        IO_ResetPlatformPlayback();
        IO_RecordStart(c.flags);
        IO_OnMouseMove(30, 40);
        IO_OnKeyDown('K', false);
        Step();
        IO_OnKeyUp('K');
        Step();
        IO_RecordSave("flags.dat");
        consoles.release.Clear();
        ASSERT_TRUE(IO_PlaybackLoad("flags.dat")) << c.flags << ": " << consoles.release.Text();
        IO_PlaybackStart();
        ASSERT_TRUE(IO_IsPlaying()) << c.flags;
        IO_OnMouseMove(70, 80); // the real mouse, away from the recorded one
        Step();
        EXPECT_EQ(IO_GetDeviceMouseRawX(0), c.mouse ? 30 : 70) << c.flags;
        EXPECT_EQ(IO_KeyPressed('K'), c.keyboard) << c.flags;
        Step();
        EXPECT_EQ(IO_KeyReleased('K'), c.keyboard) << c.flags;
        Step();
        EXPECT_FALSE(IO_IsPlaying()) << c.flags;
        DropRequests();
    }
}

// Loading refuses recordings beyond a size limit (a damaged file must not
// grow without end), so recording stops adding frames at that limit: what
// is saved always loads again.
TEST_F(PlaybackTest, ARecordingThatReachesTheLimitKeepsWhatFitsAndLoads)
{
    // The header of a keyboard recording without a name, then three frames.
    const size_t header = 4 * 22 + 2, frame = size_t(2 + IO_KEYS * 3 + 3) * 4;
    IO_SetRecordingLimit(header + 3 * frame);
    IO_RecordStart(IO_RECORD_KEYBOARD);
    for (int i = 0; i < 5; ++i)
    {
        IO_OnKeyDown('A' + i, false);
        Step();
    }
    EXPECT_EQ(consoles.release.Text(), "Input recording is full, frames after 3 are not recorded\n");
    IO_RecordSave("full.dat");
    consoles.release.Clear();
    EXPECT_TRUE(IO_PlaybackLoad("full.dat"));
    EXPECT_EQ(consoles.release.Text(), "Found input playback of 3 frames \n");
}

TEST_F(PlaybackTest, DamagedRecordingsAreRefusedAndPlaybackStaysOff)
{
    const std::vector<uint8_t> good = Compress(Recording(IO_RECORDING_VERSION, 2, 2));
    SaveFile("version.dat", Compress(Recording(7, 2, 2)));
    SaveFile("garbage.dat", {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'});
    SaveFile("cut.dat", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)));
    SaveFile("short.dat", Compress(Recording(IO_RECORDING_VERSION, 5, 2)));
    SaveFile("empty.dat", Compress({}));
    struct Case
    {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"missing.dat", "Unable to load file unable to playback input missing.dat\n"},
        {"version.dat", "Version mismatch in input playback 7 to 20817 \n"},
        {"garbage.dat", "Unable to decompress input playback garbage.dat\n"},
        {"cut.dat", "Unable to decompress input playback cut.dat\n"},
        {"short.dat", "Damaged input playback short.dat\n"},
        {"empty.dat", "Version mismatch in input playback 0 to 20817 \n"},
    };
    for (const Case& c : cases)
    {
        consoles.release.Clear();
        EXPECT_FALSE(IO_PlaybackLoad(c.file)) << c.file;
        EXPECT_EQ(consoles.release.Text(), c.message);
        IO_PlaybackStart();
        EXPECT_FALSE(IO_IsPlaying()) << c.file;
    }
    SaveFile("good.dat", good);
    EXPECT_TRUE(IO_PlaybackLoad("good.dat"));
}

TEST_F(PlaybackTest, RecordingRefusesWhatItCannotDo)
{
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[] { IO_RecordFrame(); }, "Not recording, can't record frame\n"},
        {[] { IO_RecordSave("x.dat"); }, "Unable to find RecordBuffer, can't save recording\n"},
        {[] { IO_PlaybackFrame(); }, "Unable to find PlayBuffer, can't playback frame\n"},
        {[]
         {
             IO_RecordStart(IO_RECORD_MOUSE);
             IO_RecordStart(IO_RECORD_MOUSE);
         },
         "Input already recording, can't record\n"},
        {[] { IO_PlaybackStart(); }, "Input already recording, can't playback\n"},
        {[] { IO_PlaybackFrame(); }, "Recording, can't playback frame\n"},
    };
    for (const auto& [action, message] : cases)
    {
        consoles.release.Clear();
        action();
        EXPECT_EQ(consoles.release.Text(), message);
    }
}

TEST_F(PlaybackTest, VirtualKeysHoldWhileTouchedAtAnyTablePosition)
{
    for (int32_t i = 0; i < 40; ++i)
        EXPECT_EQ(IO_AddVirtualKey(1000, 1000, 1, 1, 'Q'), i + 1);
    const int32_t handle = IO_AddVirtualKey(0, 0, 100, 100, 'V');
    EXPECT_EQ(handle, 41); // beyond the first 32 records
    EXPECT_EQ(IO_AddVirtualKey(0, 0, 1, 1, 300), -1);

    auto touch = [](bool down)
    {
        g_PointerSlots[20] = {down ? int32_t(0x80000002u) : 0, 10, 10, 0, down ? 5 : -1};
        Win32_CopyPointerSlots();
    };
    touch(true);
    Step();
    EXPECT_TRUE(IO_KeyDown('V'));
    EXPECT_TRUE(IO_KeyPressed('V'));
    touch(true);
    Step();
    EXPECT_TRUE(IO_KeyDown('V'));
    EXPECT_FALSE(IO_KeyPressed('V'));
    touch(false);
    Step();
    EXPECT_FALSE(IO_KeyDown('V'));
    EXPECT_TRUE(IO_KeyReleased('V'));
    Step();
    EXPECT_FALSE(IO_KeyReleased('V'));

    for (int32_t i = 41; i < IO_VIRTUAL_KEYS; ++i)
        EXPECT_EQ(IO_AddVirtualKey(0, 0, 1, 1, 'Q'), i + 1);
    EXPECT_EQ(IO_AddVirtualKey(0, 0, 1, 1, 'Q'), -1);
    IO_ClearVirtualKeys();
    EXPECT_EQ(IO_FindFreeVirtualKey(), 0);
}

// A rectangle reaching past the end of the coordinate range wraps as the
// 32-bit sum does: it is empty, and no touch holds its key.
TEST_F(PlaybackTest, VirtualKeysAtTheEndOfTheRangeAreEmpty)
{
    const int32_t big = 2147483000;
    const int32_t handle = IO_AddVirtualKey(big, big, 1000, 1000, 'W');
    ASSERT_EQ(handle, 1);
    const VirtualKey* v = IO_GetVirtualKey(handle - 1);
    EXPECT_LT(v->right, v->left);
    EXPECT_LT(v->bottom, v->top);
    for (int32_t x : {0, -2147483000, 2147483000})
    {
        g_PointerSlots[0] = {int32_t(0x80000002u), x, x, 0, 5};
        Win32_CopyPointerSlots();
        Step();
        EXPECT_FALSE(IO_KeyDown('W')) << x;
    }
}

TEST_F(PlaybackTest, VirtualKeySectionRoundTripsAndRefusesBadCounts)
{
    IO_AddVirtualKey(1, 2, 3, 4, 'A');
    IO_AddVirtualKey(5, 6, 7, 8, 'B');
    std::vector<uint8_t> saved;
    IO_SaveVirtualKeys(saved);
    IO_ClearVirtualKeys();
    size_t used = 0;
    ASSERT_TRUE(IO_LoadVirtualKeys(saved.data(), saved.size(), &used));
    EXPECT_EQ(used, saved.size());
    const VirtualKey* v = IO_GetVirtualKey(1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->flags, VIRTUAL_KEY_IN_USE);
    EXPECT_EQ(v->right, 12);
    EXPECT_EQ(v->key, 'B');

    std::vector<uint8_t> tooMany = saved;
    tooMany[4] = 129; // count 129
    std::vector<uint8_t> wrongTag = saved;
    wrongTag[0] = 0;
    std::vector<uint8_t> cut(saved.begin(), saved.begin() + 100);
    for (const std::vector<uint8_t>* bad : {&tooMany, &wrongTag, &cut})
        EXPECT_FALSE(IO_LoadVirtualKeys(bad->data(), bad->size(), nullptr));
}
} // namespace
