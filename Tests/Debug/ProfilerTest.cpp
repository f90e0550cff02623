/*
 * Drives the global profiler by hand under a fake clock and checks its node tree, its text dump
 * and the binary copy made for a debugger. The fixture installs the clock and a temporary folder
 * before a test and frees the profiler afterwards, because g_Profiler outlives the tests. Two
 * further tests leave the fixture out and run a small headless game, so that the dump and the
 * debugger's copy are reached through the engine's own frames.
 */
#include "Runner/ConsoleCapture.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/Debug/Debug_Link.h"
#include "Host/Net.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Option/CommandLine.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Collision.h"
#include "Orvane.h"
#include "Support/DebuggerClient.h"
#include "Support/Harness.h"
#include "Support/TestGame.h"
#include "Platform/Timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
// Time in microseconds. It moves only when a test adds to it, so the times the tests expect are
// exact, not approximate.
int64_t g_Clock = 0;
int64_t FakeNow()
{
    return g_Clock;
}
void FakeSleep(int64_t) {}

// A file that can't be opened gives an empty string, so a missing dump shows up as a text mismatch
// in the caller.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ProfilerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_Clock = 1000000;
        // The fake functions go in before Timing_Init, so that a time read during initialisation
        // already comes from g_Clock.
        Timing_SetSource({FakeNow, FakeSleep});
        Timing_Init();
        // mkdtemp writes the folder's real name over the X's, so this must be a writable array,
        // and m_dir is filled after the call.
        char pattern[] = "/tmp/orvane_profXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_savedGameFile = g_WAD.gameFile;
        // The dump's heading begins with this name, and the major version decides the layout of
        // the debugger's copy, so both are fixed for the exact comparisons below.
        g_WAD.gameFile = "game.win";
        g_Header.major = 2;
    }
    void TearDown() override
    {
        Profiler_Free(&g_Profiler);
        // The remote switch is set apart from the dump path and would by itself turn profiling on
        // in a later test.
        Profiler_SetRemote(&g_Profiler, false);
        Timing_SetSource({});
        Timing_Init();
        g_WAD.gameFile = m_savedGameFile;
        std::string command = "rm -rf '" + m_dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    // One frame: a step marker around the markers, the clock moving by the given microseconds.
    void Frame(int64_t inside, int64_t after)
    {
        // StartFrame settles whether this frame is profiled, so g_ProfilerActive is read after it.
        // Time in "inside" counts for both step and frame, time in "after" for the frame alone:
        // Frame(2000, 1000) is a step of 2 ms in a frame of 3 ms.
        Profiler_StartFrame(&g_Profiler);
        if (g_ProfilerActive)
        {
            Profiler_BeginFrameMarker(&g_Profiler);
            Profiler_Begin(&g_Profiler, PROFILE_ENGINE, PROFILE_HANDLE_STEP);
            g_Clock += inside;
            Profiler_End(&g_Profiler);
            Profiler_EndFrameMarker(&g_Profiler);
        }
        g_Clock += after;
        Profiler_EndFrame(&g_Profiler);
    }
    std::string m_dir;
    std::string m_savedGameFile;
};

// The engine's sections are marked where their work is done, whether or not
// there turns out to be work: sprite drawing, precise collisions, one view's
// drawing and the physics step.
TEST_F(ProfilerTest, EngineSectionsAreMarked)
{
    // The dump path is what turns profiling on here; with interval 0 no frame writes the file.
    Profiler_Init(&g_Profiler, (m_dir + "/profile.txt").c_str(), 0);
    CSprite sprite;
    const SpriteCollider none;
    const TileQuad quad{};
    const TileMaskPoints points{};
    PhysicsWorld* world = PhysicsWorld_Create(0.1f, 60);
    struct Case
    {
        const char* what;
        uint32_t section;
        // The lambdas hold references to the locals above, so the world is destroyed after the
        // loop has run them all.
        std::function<void()> run;
    } cases[] = {
        {"Draw", PROFILE_SPRITE_DRAW, [&] { sprite.Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1); }},
        {"DrawInstance", PROFILE_SPRITE_DRAW, [&] { sprite.DrawInstance(nullptr); }},
        {"DrawSimple", PROFILE_SPRITE_DRAW_SIMPLE, [&] { sprite.DrawSimple(0, 0, 0); }},
        {"DrawInstanceSimple", PROFILE_SPRITE_DRAW_SIMPLE, [&] { sprite.DrawInstanceSimple(nullptr); }},
        {"instances", PROFILE_PRECISE_COLLISION, [&] { SpriteCollision_Instances(none, none); }},
        {"instances, compatible", PROFILE_PRECISE_COLLISION, [&] { SpriteCollision_InstancesCompat(none, none); }},
        {"instance and tile", PROFILE_PRECISE_COLLISION,
         [&] { SpriteCollision_InstanceTile(none, TileQuad{}, TileMaskPoints{}, nullptr, 0); }},
        {"rectangle and tile", PROFILE_PRECISE_COLLISION,
         [&] { SpriteCollision_TileRectangle(nullptr, nullptr, 0, quad, points, CollisionRect{}); }},
        {"ellipse and tile", PROFILE_PRECISE_COLLISION,
         [&] { SpriteCollision_TileEllipse(nullptr, nullptr, quad, points, CollisionRect{}); }},
        {"line and tile", PROFILE_PRECISE_COLLISION,
         [&] { SpriteCollision_TileLine(nullptr, nullptr, quad, points, 0, 0, 1, 1); }},
        {"physics step", PROFILE_PHYSICS_UPDATE, [&] { PhysicsWorld_Step(world, 60, false); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Profiler_StartFrame(&g_Profiler);
        ASSERT_EQ(g_ProfilerActive, 1);
        // A node's id holds the kind in its top four bits and the section below them. A section
        // that was never entered has no node yet and counts as 0.
        const auto calls = [&]
        {
            for (const ProfilerNode& n : g_Profiler.nodes)
                if (n.id == (uint32_t(PROFILE_ENGINE) << 28 | c.section)) return n.calls;
            return uint64_t(0);
        };
        // Nodes live on from frame to frame and six cases share PROFILE_PRECISE_COLLISION, so the
        // test compares the growth in calls, not the total.
        const uint64_t before = calls();
        c.run();
        EXPECT_EQ(calls(), before + 1);
        // A marker left open on an early return would still be on this stack and would take the
        // next section as its child.
        EXPECT_TRUE(g_Profiler.markers.empty());
        Profiler_EndFrame(&g_Profiler);
    }
    PhysicsWorld_Destroy(world);
}

TEST_F(ProfilerTest, StaysOffWithoutDumpOrDebugger)
{
    Profiler_Init(&g_Profiler, nullptr, 0);
    Frame(100, 100);
    EXPECT_EQ(g_ProfilerActive, 0);
    // The root node exists even when nothing has been profiled.
    EXPECT_EQ(g_Profiler.nodes.size(), 1u);
    EXPECT_EQ(g_Profiler.frameCount, 0u);
}

// One built-in under two code blocks: two nodes in the tree, one line in the dump.
TEST_F(ProfilerTest, DumpMergesNodesAndWritesExactText)
{
    const std::string path = m_dir + "/profile.txt";
    Profiler_Init(&g_Profiler, path.c_str(), 0);
    ASSERT_EQ(g_Profiler.dumpPath, path); // a path with a folder is used as given
    Profiler_StartFrame(&g_Profiler);
    ASSERT_EQ(g_ProfilerActive, 1);
    Profiler_BeginFrameMarker(&g_Profiler);
    for (uint32_t code : {7u, 8u})
    {
        Profiler_Begin(&g_Profiler, PROFILE_ENGINE, code == 7 ? PROFILE_HANDLE_STEP : PROFILE_HANDLE_ALARM);
        // Each pass takes 1000 us in the handler itself and 500 us in the nested draw. Two passes
        // make a step of 3 ms, and the 1000 us after the frame marker make a frame of 4 ms.
        g_Clock += 1000;
        Profiler_Begin(&g_Profiler, PROFILE_ENGINE, PROFILE_SPRITE_DRAW);
        g_Clock += 500;
        Profiler_End(&g_Profiler);
        Profiler_End(&g_Profiler);
    }
    Profiler_EndFrameMarker(&g_Profiler);
    g_Clock += 1000;
    Profiler_EndFrame(&g_Profiler);
    // Root, DoAStep, HandleStep, SpriteDraw, HandleAlarm, SpriteDraw.
    ASSERT_EQ(g_Profiler.nodes.size(), 6u);
    // Nodes are told apart by their place in the tree: the two draws share an id but have
    // different parents. The dump joins them by id, giving 2 calls of 0.5 ms, so 1.000 ms per
    // frame. A handler's 1.500 ms includes its nested draw.
    EXPECT_EQ(g_Profiler.nodes[3].id, g_Profiler.nodes[5].id);
    EXPECT_FALSE(std::ifstream(path).good()); // interval 0: only at shutdown

    // Capture begins right before the dump, since the whole console text is compared.
    ConsoleCapture console;
    Profiler_DumpIfEnabled(&g_Profiler);
    EXPECT_EQ(console.debug.Text(), "Dumping profile data to " + path + "\n");
    const std::string expected = "game.win (Win32)\n"
                                 "\n"
                                 "Frame Count:                   1\n"
                                 "Frame total ms:                4\n"
                                 "Average frame time(ms):        4.00\n"
                                 "Average step time(ms):         3.00\n"
                                 "\n"
                                 "CALL                                               MS/FRAME     MS/CALL      CALLS/FRAME\n"
                                 "[DoAStep]                                          3.000        3.000        1.000\n"
                                 "[HandleStep]                                       1.500        1.500        1.000\n"
                                 "[HandleAlarm]                                      1.500        1.500        1.000\n"
                                 "[SpriteDraw]                                       1.000        0.500        2.000\n";
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(ProfilerTest, PeriodicDumpAndPausedFrames)
{
    const std::string path = m_dir + "/p.txt";
    // The interval is in seconds. Counted from the first frame at 1,000,000 us, the second frame
    // ends after 4,000,400 us and writes nothing; the third ends after 5,000,600 us and writes the
    // file.
    Profiler_Init(&g_Profiler, path.c_str(), 5);
    Frame(100, 100); // the first profiled frame starts the interval
    EXPECT_FALSE(std::ifstream(path).good());
    g_Clock += 4000000;
    Frame(100, 100);
    EXPECT_FALSE(std::ifstream(path).good());
    g_Clock += 1000000;
    ConsoleCapture console;
    Frame(100, 100);
    EXPECT_TRUE(std::ifstream(path).good());
    // A periodic dump doesn't reset the totals, unlike the hand-over to a debugger tested further
    // down.
    EXPECT_EQ(g_Profiler.frameCount, 3u);

    // Paused frames are not profiled and add nothing.
    Profiler_SetPaused(&g_Profiler, true);
    Frame(100, 100);
    EXPECT_EQ(g_ProfilerActive, 0);
    EXPECT_EQ(g_Profiler.frameCount, 3u);
    // Pausing keeps what was gathered, so counting goes on from 3.
    Profiler_SetPaused(&g_Profiler, false);
    Frame(100, 100);
    EXPECT_EQ(g_Profiler.frameCount, 4u);
}

TEST_F(ProfilerTest, UnopenableDumpFileLeavesProfilerRunning)
{
    // A path that runs through a regular file can't be opened by any user, whereas a folder
    // without write permission would not stop root.
    const std::string blocker = m_dir + "/file";
    std::ofstream(blocker) << "x";
    const std::string path = blocker + "/inside.txt";
    Profiler_Init(&g_Profiler, path.c_str(), 0);
    Frame(10, 10);
    ConsoleCapture console;
    Profiler_Dump(&g_Profiler);
    EXPECT_EQ(console.debug.Text(), "Dumping profile data to " + path + "\n...FAILED to open file\n");
    Frame(10, 10);
    EXPECT_EQ(g_Profiler.frameCount, 2u);
}

// The debugger's copy: totals, the tree, then the tree starts again.
TEST_F(ProfilerTest, WriteToBufferHandsOverAndResets)
{
    Profiler_Init(&g_Profiler, nullptr, 0);
    Buffer_Standard empty(0, BUFFER_GROW, 1);
    Profiler_WriteToBuffer(&g_Profiler, &empty);
    ASSERT_EQ(empty.UsedSize(), 4); // nothing profiled: s32 0
    // Without a dump path, the remote switch alone is enough to make the next frame profiled.
    Profiler_SetRemote(&g_Profiler, true);
    Frame(2000, 1000);
    Buffer_Standard b(0, BUFFER_GROW, 1);
    Profiler_WriteToBuffer(&g_Profiler, &b);
    const uint8_t* d = b.Data();
    // The bytes are copied out because a cast pointer into the buffer would break the aliasing
    // rules and might be misaligned.
    auto u32 = [&](int at) { uint32_t v; std::memcpy(&v, d + at, 4); return v; };
    auto f32 = [&](int at) { float v; std::memcpy(&v, d + at, 4); return v; };
    EXPECT_EQ(u32(0), 1u);
    EXPECT_FLOAT_EQ(f32(4), 3.0f);
    EXPECT_FLOAT_EQ(f32(8), 2.0f);
    // The totals fill 20 bytes, with the node count in the last four. Nodes of 20 bytes follow, so
    // node 2 starts at 20 + 2 * 20 = 60 and the count of frame records stands at 20 + 3 * 20 = 80,
    // which makes 84 bytes in all.
    EXPECT_EQ(u32(16), 3u); // root, DoAStep, HandleStep
    // Node 2: HandleStep = kind 6 x 100000 + 4, one call, 2000 us, no links.
    EXPECT_EQ(u32(20 + 2 * 20), 600004u);
    EXPECT_EQ(u32(20 + 2 * 20 + 4), 1u);
    EXPECT_EQ(u32(20 + 2 * 20 + 8), 2000u);
    EXPECT_EQ(u32(20 + 3 * 20), 0u); // major version 2: no frame records
    EXPECT_EQ(b.UsedSize(), 20 + 3 * 20 + 4);
    // Handing over empties the profile down to the root, so the next copy covers just the frames
    // since this one.
    EXPECT_EQ(g_Profiler.frameCount, 0u);
    EXPECT_EQ(g_Profiler.nodes.size(), 1u);
}
// One small game run (start-up and shutdown are the engine's own, once per
// suite): the frame tick profiles it as -profiledump asks, writing the dump
// once the interval has passed with the step's sections in it; and the
// game-data packet names its objects and rooms in order.
TEST(ProfilerRun, ProfileDumpAndGameDataOfARunningGame)
{
    char pattern[] = "/tmp/orvane_profrunXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/profile.txt";
    std::vector<uint8_t> data = TestGame::Build();
    // The game is one built for debugging: its header's debug-off byte is 0.
    const std::string tag = "GEN8";
    // The byte is patched before the game is given the data. The offset of 8 skips the four
    // letters of the tag and the four bytes after them.
    auto at = std::search(data.begin(), data.end(), tag.begin(), tag.end());
    ASSERT_NE(at, data.end());
    *(at + 8) = 0;
    {
        // The block ends the game before the folder is removed, so the dump path stays usable for
        // as long as the game exists.
        Harness::HeadlessGame game{data, &TestGame::Link};
        // Both options are set before Start, so they are in place during start-up. With an
        // interval of one second, 30 frames must not bring a dump and 90 must.
        g_RunnerOptions.profileDumpFile = path;
        g_RunnerOptions.profileDumpCount = 1;
        ASSERT_TRUE(game.Start());
        ConsoleCapture console;
        game.RunFrames(30);
        EXPECT_FALSE(std::ifstream(path).good());
        game.RunFrames(60);
        const std::string text = ReadFile(path);
        EXPECT_NE(text.find(" (Win32)\n\nFrame Count:"), std::string::npos) << text;
        EXPECT_NE(text.find("\n[DoAStep]"), std::string::npos) << text;
        EXPECT_NE(text.find("\n[HandleStep]"), std::string::npos) << text;
        EXPECT_NE(console.debug.Text().find("Dumping profile data to " + path + "\n"), std::string::npos);

        std::vector<uint8_t> request(44, 0);
        // The words are magic, 44, size and command; command 2 asks for the game data, where the
        // status request in the next test sends 1. The remaining bytes stay zero.
        const uint32_t words[4] = {0xBE11C0DEu, 44, 44, 2};
        std::memcpy(request.data(), words, sizeof words);
        // The reply is built directly, with no connection. Its second word is the length of the
        // whole reply, header included.
        const std::string reply = Debug_BuildReply(request.data(), request.size());
        uint32_t length;
        std::memcpy(&length, reply.data() + 4, 4);
        EXPECT_EQ(length, reply.size());
        // Names are stored as a length that counts the closing zero, the letters and the zero:
        // "rmFirst" is 8 and then 8 bytes. Searching for all of it avoids a match inside a longer
        // name.
        auto counted = [](const char* name)
        {
            const uint32_t n = uint32_t(std::strlen(name) + 1);
            return std::string(reinterpret_cast<const char*>(&n), 4) + name + '\0';
        };
        const size_t controller = reply.find(counted("oController"));
        const size_t mover = reply.find(counted("oMover"));
        const size_t first = reply.find(counted("rmFirst"));
        const size_t second = reply.find(counted("rmSecond"));
        ASSERT_NE(controller, std::string::npos);
        EXPECT_LT(controller, mover);
        // Each object's event lists follow its name: per event type 0 to 14
        // a count and {subtype, code index, code address, code name}.
        size_t pos = controller + counted("oController").size();
        // Past the end this gives 0 but still moves on, so a reply that is too short yields empty
        // lists and a failed comparison, not a read outside the string.
        auto u32 = [&]()
        {
            uint32_t v = 0;
            if (pos + 4 <= reply.size()) std::memcpy(&v, reply.data() + pos, 4);
            pos += 4;
            return v;
        };
        std::vector<std::vector<uint32_t>> lists; // type, subtype, code index
        for (uint32_t type = 0; type < 15; ++type)
            for (uint32_t n = u32(), k = 0; k < n; ++k)
            {
                // Declarators in one declaration are evaluated from left to right, so the subtype
                // is read before the code index.
                const uint32_t subtype = u32(), code = u32();
                pos += 8;          // the address (none: compiled code)
                const uint32_t name = u32(); // the counted code name
                pos += name;
                lists.push_back({type, subtype, code});
            }
        EXPECT_EQ(lists, (std::vector<std::vector<uint32_t>>{{0, 0, 1}, {3, 0, 2}, {7, 5, 3}}));
        // Ending exactly here proves that the walk used up the whole object; a field of the wrong
        // size would leave pos somewhere else.
        EXPECT_EQ(pos, mover - 24); // the next object's six words
        EXPECT_LT(mover, first);
        EXPECT_LT(first, second);
    }
    std::string command = std::string("rm -rf '") + pattern + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// A debugger that switches profiling on through the status request gets the
// frames' profile in its next status reply: the link is served after the
// profiled frame has ended, never inside it.
TEST(ProfilerRun, RemoteProfileReachesTheDebugger)
{
    std::vector<uint8_t> data = TestGame::Build();
    const std::string tag = "GEN8";
    auto at = std::search(data.begin(), data.end(), tag.begin(), tag.end());
    ASSERT_NE(at, data.end());
    *(at + 8) = 0; // built for debugging
    Harness::HeadlessGame game{data, &TestGame::Link};
    ASSERT_TRUE(game.Start());
    ConsoleCapture console;
    // Port 0 lets the system choose a free port, which Debug_ServerPort then gives to the client.
    ASSERT_TRUE(Debug_StartServer(0));
    // Client and game share this thread, so the callback runs frames while connecting; otherwise
    // the server would get no chance to answer.
    const int client = DebuggerClient::Connect(Debug_ServerPort(), [&] { game.RunFrames(1); });
    ASSERT_GE(client, 0);
    // The limit on frames turns a connection that never completes into a failed assertion instead
    // of a hang.
    for (int i = 0; i < 100 && !Debug_IsConnected(); ++i)
        game.RunFrames(1);
    ASSERT_TRUE(Debug_IsConnected());
    // Status: {magic, 44, size, 1, echo, flags}, padded to 44 bytes.
    auto status = [&](uint32_t flags)
    {
        std::vector<uint8_t> request(44, 0);
        const uint32_t words[6] = {0xBE11C0DEu, 44, 44, 1, 7, flags};
        std::memcpy(request.data(), words, sizeof words);
        EXPECT_EQ(Host::Net::Send(client, request.data(), request.size()), long(request.size()));
        std::string reply;
        // The reply may arrive in pieces over several frames. Each pass runs one frame, takes what
        // is waiting and stops once the length in the reply's second word has been reached, or
        // after 200 frames.
        for (int i = 0; i < 200; ++i)
        {
            game.RunFrames(1);
            while (Host::Net::WaitReadable(client, 1))
            {
                uint8_t chunk[65536];
                const long n = Host::Net::Receive(client, chunk, sizeof chunk);
                if (n <= 0) break;
                reply.append(reinterpret_cast<const char*>(chunk), size_t(n));
            }
            uint32_t length = 0;
            if (reply.size() >= 8) std::memcpy(&length, reply.data() + 4, 4);
            if (length && reply.size() >= length) break;
        }
        return reply;
    };
    // This reply is thrown away: the request serves to switch profiling on, and the ten frames
    // that follow are what the second reply must contain.
    status(1); // profiling on
    game.RunFrames(10);
    const std::string reply = status(1);
    ASSERT_GE(reply.size(), 12u);
    // Walk to the profile: paused, echo, frame timing, memory, messages, capture.
    size_t pos = 12;
    auto u32 = [&]()
    {
        uint32_t v = 0;
        if (pos + 4 <= reply.size()) std::memcpy(&v, reply.data() + pos, 4);
        pos += 4;
        return v;
    };
    pos += 8;
    // From major version 2 the timing is a count, that many words and one more: a count of 3 takes
    // 4 + 12 + 4 = 20 bytes. The right side of += is evaluated first, so the step u32 makes is
    // kept.
    if (g_Header.major >= 2)
        pos += 4 * size_t(u32()) + 4;
    else
        pos += 4;
    pos += 12; // memory in use, pool bytes
    if (g_Header.major >= 2)
    {
        // This count has 16 bits, so u32 would read too far. A message is two bytes, a length and
        // that many bytes of text.
        uint16_t messages = 0;
        std::memcpy(&messages, reply.data() + pos, 2);
        pos += 2;
        for (uint16_t m = 0; m < messages; ++m)
        {
            pos += 2;
            pos += u32();
        }
    }
    pos += u32(); // the captured console text
    const uint32_t frames = u32();
    // The ten frames between the requests must be counted. The upper bound catches a walk that
    // lost its place and read some unrelated large word.
    EXPECT_GE(frames, 10u) << "no profile in the status reply";
    EXPECT_LE(frames, 400u);
    Host::Net::Close(client);
    Debug_StopServer();
}
} // namespace
