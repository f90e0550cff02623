/*
 * These tests cover compressed streams, from a single stream channel up to script streams, sync
 * groups and the sync-group panel. The Stream fixture runs its COggThread without a thread of its
 * own: Play, Stop and Seek leave a request, and the next Update carries it out, so a test checks
 * the channel after calling Update. The sync-group tests start the whole engine instead and wait
 * for a state to be reached, as playback there goes on beside the test. The Ogg files come from
 * the directory in ORVANE_CORPORA, and the tests that need them are skipped when they cannot be
 * read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/Option/CommandLine.h"
#include "Files/Sound/AL.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_Stream.h"
#include "Files/Sound/Audio_StreamThread.h"
#include "Support/Wait.h"

namespace
{
// A stereo 44,100 Hz stream of a few seconds from the corpora.
std::vector<uint8_t> StereoOgg()
{
    const char* root = std::getenv("ORVANE_CORPORA");
    if (!root) return {};
    // The first file that can be read wins. A missing one just reads as empty, and if none is
    // there the empty result tells the caller to skip.
    for (const char* name : {"xiph/test-short2.ogg", "xiph/lsp-test.ogg", "xiph/rc3-test.ogg"})
    {
        std::ifstream in(std::filesystem::path(root) / "vorbis" / name, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!bytes.empty()) return bytes;
    }
    return {};
}

ALint BufferSize(ALuint buffer)
{
    ALint size = 0;
    alGetBufferi(buffer, AL_SIZE, &size);
    return size;
}

ALint SourceState(ALuint source)
{
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}

// One stream channel on the engine's first source, driven round by round.
class Stream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ogg = StereoOgg();
        // The skip leaves SetUp here, so the engine and the thread are not started.
        if (ogg.empty()) GTEST_SKIP() << "no corpora";
        // Must be set before Audio_Init, so that SDL opens its dummy driver and no sound hardware
        // is needed.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        Audio_Init();
        sound.name = "music";
        sound.compressed = true;
        // Only a pointer is handed over here, so ogg must keep its bytes unchanged for as long as
        // the channel reads them.
        sound.compressedData = ogg.data();
        sound.compressedSize = static_cast<int32_t>(ogg.size());
        // Has to come before Start. The tests then do the thread's rounds themselves by calling
        // Update, which makes each step repeatable.
        thread.threaded = false;
        ASSERT_TRUE(thread.Start(0, 4, 1));
    }
    // GoogleTest runs this after a skipped SetUp too, so both calls must cope with nothing having
    // been started. The stream thread goes first because its channels use the engine's sources and
    // buffers.
    void TearDown() override
    {
        thread.Shutdown();
        Audio_Shutdown();
    }
    std::vector<uint8_t> ogg;
    AudioSound sound;
    AudioVoice voice;
    COggThread thread;
};
} // namespace

TEST_F(Stream, StartFillsTwoWholeBuffers)
{
    thread.Play(0, &sound, &voice);
    // The channel counts as playing from the request on, before Update has opened the stream or
    // filled a buffer.
    EXPECT_TRUE(thread.IsPlaying(0));
    thread.Update();
    SOggChannel* c = thread.Channel(0);
    // 3 is the state of a stream playing without a loop; the loop test below sees 4, and a stopped
    // channel has 0.
    EXPECT_EQ(c->state, 3);
    EXPECT_EQ(c->channels, 2);
    // 16,384 bytes of 16-bit stereo: 4,096 frames each.
    EXPECT_EQ(BufferSize(c->buffers[0]), 16384);
    EXPECT_EQ(BufferSize(c->buffers[1]), 16384);
    // There is one segment list for each queued buffer. The second starts at 4096, right where the
    // first buffer's frames end.
    ASSERT_EQ(c->segments.size(), 2u);
    EXPECT_EQ(c->segments[0][0].position, 0);
    EXPECT_EQ(c->segments[1][0].position, 4096);
    EXPECT_EQ(SourceState(c->source), AL_PLAYING);
    // A stop command ends the channel.
    thread.Stop(0);
    thread.Update();
    EXPECT_EQ(c->state, 0);
    EXPECT_FALSE(thread.IsPlaying(0));
}

// Loop start 1 s and end 2 s: reads are cut at frame 88,200, the decoder goes
// back to 44,100, and the buffer's segment list records the jump.
TEST_F(Stream, LoopSegments)
{
    voice.loop = true;
    // Loop points are given in seconds and kept in the channel as frames, so 1.0 becomes 44100.
    voice.loopStart = 1.0;
    voice.loopEnd = 2.0;
    thread.Play(0, &sound, &voice);
    thread.Update();
    SOggChannel* c = thread.Channel(0);
    ASSERT_EQ(c->state, 4);
    EXPECT_EQ(c->loopStart, 44100);
    EXPECT_EQ(c->loopEnd, 88200);
    // Filling a buffer that is not in the source's queue lets the test decode on to the loop end
    // without waiting for playback.
    ALuint spare = 0;
    alGenBuffers(1, &spare);
    const std::vector<OggSegment>* jump = nullptr;
    // The loop end is 80,008 frames past the two buffers already filled, about 20 fills of 4,096.
    // The bound of 40 makes a jump that never comes a failure, not a hang.
    for (int i = 0; i < 40 && !jump; ++i)
    {
        ASSERT_GT(thread.FillBuffer(*c, spare, true), 0);
        if (c->segments.back().size() > 1) jump = &c->segments.back();
    }
    ASSERT_NE(jump, nullptr);
    // jump points into the channel's own list, so it is read before the next fill can change that
    // list. If this buffer began at frame 86,016, for example, the jump would sit 2,184 frames
    // into it.
    const int64_t before = (*jump)[0].position;
    EXPECT_EQ((*jump)[1].frameInBuffer, 88200 - before);
    EXPECT_EQ((*jump)[1].position, 44100);
    // The next fill goes on inside the loop region.
    thread.FillBuffer(*c, spare, true);
    EXPECT_GE(c->segments.back()[0].position, 44100);
    // The loop end is exclusive, so 88,199 is the last position a segment may start at.
    EXPECT_LT(c->segments.back()[0].position, 88200);
    alDeleteBuffers(1, &spare);
}

TEST_F(Stream, PausedSeekStaysPaused)
{
    thread.Play(0, &sound, &voice);
    thread.Update();
    SOggChannel* c = thread.Channel(0);
    // Paused on the AL source itself, not through the thread, so the seek has to take the state
    // from the source to keep it.
    alSourcePause(c->source);
    thread.Seek(0, 1.5f);
    thread.Update();
    EXPECT_EQ(SourceState(c->source), AL_PAUSED);
    ASSERT_FALSE(c->segments.empty());
    // 1.5 s is frame 66,150. The seek may land up to 2,048 frames away, about 46 ms, in line with
    // the 0.05 s allowed below.
    EXPECT_NEAR(static_cast<double>(c->segments[0][0].position), 1.5 * 44100, 2048);
    EXPECT_NEAR(thread.Position(0), 1.5f, 0.05f);
    // A seek while playing keeps playing.
    alSourcePlay(c->source);
    thread.Seek(0, 0.5f);
    thread.Update();
    EXPECT_EQ(SourceState(c->source), AL_PLAYING);
}

TEST_F(Stream, UnreadableDataRecordsAnError)
{
    std::vector<uint8_t> junk(100, 3);
    sound.compressedData = junk.data();
    sound.compressedSize = 100;
    thread.Play(0, &sound, &voice);
    thread.Update();
    EXPECT_FALSE(thread.IsPlaying(0));
    // Update only records the error and Poll prints it, so the capture starts just before Poll.
    testing::internal::CaptureStdout();
    thread.Poll();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error (thread index 0): ov_open_callbacks returned -132 -> Bitstream/page/packet is not Vorbis data.\n");
}

// Streams made by scripts: ids from 300,000, slots reused only after the tick
// freed the record, and bad ids refused.
TEST(ScriptStreams, CreateDestroyAndReuse)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Audio_Init();
    // The path leads nowhere, yet an id is returned: the file is not needed until the stream is
    // played.
    EXPECT_EQ(AudioStreams_CreateStream("/nowhere/a.ogg"), 300000);
    EXPECT_EQ(Audio_GetSoundType(300000), 1);
    testing::internal::CaptureStdout();
    // These two ids lie just outside the stream range at either end, and each is refused with a
    // message.
    EXPECT_EQ(AudioStreams_DestroyStream(299999), -1);
    EXPECT_EQ(AudioStreams_DestroyStream(400000), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "audio_destroy_stream : Invalid stream id: 299999\naudio_destroy_stream : Invalid stream id: 400000\n");
    EXPECT_EQ(AudioStreams_DestroyStream(300000), 1);
    testing::internal::CaptureStdout();
    // A second destroy of an id inside the range is refused as well, but without a message.
    EXPECT_EQ(AudioStreams_DestroyStream(300000), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(Audio_SoundExists(300000));
    // Slot 300000 is destroyed but not yet freed, so the next one is taken. After the tick it is
    // the lowest free slot again.
    EXPECT_EQ(AudioStreams_CreateStream("/nowhere/b.ogg"), 300001);
    Audio_Tick();
    EXPECT_EQ(AudioStreams_CreateStream("/nowhere/c.ogg"), 300000);
    Audio_Shutdown();
}

// Sync groups: slots are reused, only streamed or compressed sounds of one
// rate and layout join, and a group plays, pauses and ends.
TEST(SyncGroups, MakePlayPauseAndEnd)
{
    const char* root = std::getenv("ORVANE_CORPORA");
    // A path must not be built from a null pointer, so an unset variable becomes an empty root;
    // the file is then not found and the test is skipped.
    std::ifstream in(std::filesystem::path(root ? root : "") / "vorbis" / "libnogg" / "square-stereo.ogg", std::ios::binary);
    std::vector<uint8_t> stereo{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<uint8_t> other = StereoOgg();
    if (stereo.empty() || other.empty()) GTEST_SKIP() << "no corpora";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Audio_Init();
    // Registers a sound in the asset table and returns its id. The sound is not deleted here, and
    // it only points at the caller's bytes, so those vectors must live until Audio_Shutdown.
    auto add = [](std::vector<uint8_t>& bytes, bool compressed, const char* name)
    {
        auto* s = new AudioSound();
        s->name = name;
        s->gain.Init(1.0f);
        s->compressed = compressed;
        s->compressedData = bytes.data();
        s->compressedSize = static_cast<int32_t>(bytes.size());
        return Audio_AddSound(AudioTable_Asset, s);
    };
    const int32_t square = add(stereo, true, "square.ogg");
    const int32_t music = add(other, true, "music.ogg");
    // The same bytes as square, differing only in the flag, so the refusal below rests on the flag
    // and not on the data.
    const int32_t plain = add(stereo, false, "plain.wav");
    EXPECT_EQ(AudioSync_Create(false), 0);
    EXPECT_EQ(AudioSync_Create(false), 1);
    EXPECT_EQ(AudioSync_Create(true), 2);
    AudioSync_Destroy(1);
    EXPECT_EQ(AudioSync_Create(false), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(AudioSync_Add(0, plain), -1);
    EXPECT_EQ(AudioSync_Add(0, 55), -1);
    EXPECT_EQ(AudioSync_Add(0, square), 0);
    // Add returns the track's index in the group, and the same sound may be in it twice.
    EXPECT_EQ(AudioSync_Add(0, square), 1);
    EXPECT_EQ(AudioSync_Add(0, music), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: cannot play uncompressed sounds in a sync group\n"
              "invalid vector subscript\n"
              "Error: no sound exists for soundid 55\n"
              "Error: Cannot mix assets of differing sample rates in a sync group.\n"
              "Note: Sync group 0 uses assets with a sample rate of 4000Hz, but asset music has a sample rate of 44100Hz\n");
    EXPECT_FALSE(AudioSync_IsPlaying(0));
    EXPECT_EQ(AudioSync_GetPosition(9), -1.0);
    AudioSync_Play(0);
    // Play returns before the group has started, so the test waits for the state instead of
    // reading it once.
    ASSERT_TRUE(TestWait::Until([] { return AudioSync_IsPlaying(0); }));
    AudioSync_Pause(0);
    EXPECT_TRUE(TestWait::Until([] { return AudioSync_IsPaused(0); }));
    // A paused group still counts as playing; only its end or a stop clears that.
    EXPECT_TRUE(AudioSync_IsPlaying(0));
    AudioSync_Resume(0);
    // Two 20-frame tracks end at once; the group stops by itself once its
    // two blocks (about a second each at 4000 Hz) have played.
    EXPECT_TRUE(TestWait::Until([] { return !AudioSync_IsPlaying(0); }));
    Audio_Shutdown();
}

// GoogleTest finds this overload by the argument's type and uses it to show a call in a failed
// comparison. The colours are written in hex, and the stream is set back to decimal for what
// follows.
static void PrintTo(const DebugPanelCall& c, std::ostream* os)
{
    *os << (c.rect ? "rect " : "text ") << c.x << "," << c.y << " " << c.w << "x" << c.h << " " << std::hex << c.outline
        << "/" << c.colour << std::dec << " '" << c.text << "'";
}

// The overlay's sync-group panel: the group count alone without a debug
// group; with one, its queued buffers as bars and one line per track in the
// colour of the group's source state.
TEST(SyncGroups, DebugPanelShowsTheDebugGroup)
{
    const char* root = std::getenv("ORVANE_CORPORA");
    std::ifstream in(std::filesystem::path(root ? root : "") / "vorbis" / "libnogg" / "square-stereo.ogg", std::ios::binary);
    std::vector<uint8_t> stereo{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (stereo.empty()) GTEST_SKIP() << "no corpora";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Audio_Init();
    auto* s = new AudioSound();
    s->name = "square.ogg";
    s->gain.Init(1.0f);
    s->compressed = true;
    s->compressedData = stereo.data();
    s->compressedSize = static_cast<int32_t>(stereo.size());
    const int32_t square = Audio_AddSound(AudioTable_Asset, s);
    ASSERT_EQ(AudioSync_Create(false), 0);
    ASSERT_EQ(AudioSync_Create(false), 1);
    ASSERT_EQ(AudioSync_Add(0, square), 0);
    ASSERT_EQ(AudioSync_Add(0, square), 1);

    // Alpha is the top byte, then blue, green and red, so red is 0xff0000ff and blue is
    // 0xffff0000.
    constexpr uint32_t kBlack = 0xff000000u, kWhite = 0xffffffffu, kRed = 0xff0000ffu;
    constexpr uint32_t kYellow = 0xff00ffffu, kBlue = 0xffff0000u, kMagenta = 0xffff00ffu;
    // The expected heights depend on this: the header is at 100, the buffer line two lines lower
    // at 136 and the first track at 172.
    ASSERT_EQ(DebugView_GetTextLineHeight(), 18);
    auto text = [](float x, float y, uint32_t colour, const std::string& t) {
        return DebugPanelCall{false, x, y, 0, 0, kBlack, colour, t};
    };
    auto track = [&](int i, uint32_t colour, const char* rest) {
        return text(10, 172 + 18.0f * static_cast<float>(i), colour,
                    "Channel " + std::to_string(i) + " : square.ogg : " + rest);
    };
    std::vector<DebugPanelCall> calls;
    // The recorder keeps the address of this local list, so it has to be switched off before the
    // test returns.
    DebugView_RecordPanelCalls(&calls);
    // Clears the list first, so each result holds the calls of one panel only.
    auto draw = [&] {
        calls.clear();
        AudioInterface_SyncGroupDebug();
        return calls;
    };

    AudioSync_SetDebugGroup(-1);
    EXPECT_EQ(draw(), std::vector<DebugPanelCall>{text(10, 100, kWhite, "Audio Sync Count 2")});
    // No group 7 exists, which must look the same as having no debug group.
    AudioSync_SetDebugGroup(7);
    EXPECT_EQ(draw(), std::vector<DebugPanelCall>{text(10, 100, kWhite, "Audio Sync Count 2")});

    AudioSync_SetDebugGroup(0);
    // The length is the largest int64_t until a track has reached its end; after playback the same
    // field shows 20.
    const char* unplayed = "0 bytes 2 channels 4000 hz synclen 9223372036854775807 (0)";
    EXPECT_EQ(draw(), (std::vector<DebugPanelCall>{text(10, 100, kWhite, "Audio Sync Count 2 Debug 0, 2 channels, 0 fails"),
                                                   text(10, 136, kWhite, "0 buffers queued"),
                                                   track(0, kYellow, unplayed), track(1, kYellow, unplayed)}));

    // Paused early, both halves are still queued: two bars, the play marker
    // on the first.
    AudioSync_Play(0);
    ASSERT_TRUE(TestWait::Until([] { return AudioSync_IsPlaying(0); }));
    AudioSync_Pause(0);
    ASSERT_TRUE(TestWait::Until([] { return AudioSync_IsPaused(0); }));
    draw();
    // The header, a bar, the play marker, the second bar, the buffer count and two tracks make
    // seven.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[1], (DebugPanelCall{true, 10, 136, 100, 18, 0, kWhite, {}}));
    EXPECT_TRUE(calls[2].rect);
    // How far playback got before the pause varies, so the marker is only held to the first bar,
    // from 10 to 110.
    EXPECT_GE(calls[2].x, 10);
    EXPECT_LE(calls[2].x, 110);
    EXPECT_EQ(calls[2].y, 136);
    EXPECT_EQ(calls[2].w, 1);
    EXPECT_EQ(calls[2].colour, kRed);
    // The second bar starts at 10 + 100 for the first one plus a gap of 5.
    EXPECT_EQ(calls[3], (DebugPanelCall{true, 115, 136, 100, 18, 0, kWhite, {}}));
    EXPECT_EQ(calls[4], text(10, 136, kWhite, "2 buffers queued"));
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(calls[size_t(5 + i)].colour, kBlue);
        // rfind with position 0 tests for a prefix. The rest of the line depends on when the pause
        // took hold.
        EXPECT_EQ(calls[size_t(5 + i)].text.rfind("Channel " + std::to_string(i) + " : square.ogg : ", 0), 0u);
    }

    // Both 20-frame tracks decoded to their end; the source has stopped.
    AudioSync_Resume(0);
    ASSERT_TRUE(TestWait::Until([] { return !AudioSync_IsPlaying(0); }));
    draw();
    ASSERT_EQ(calls.size(), 4u);
    // The comparison stops before the number of fails, which is therefore left open.
    EXPECT_EQ(calls[0].text.rfind("Audio Sync Count 2 Debug 0, 2 channels, ", 0), 0u);
    // 20 frames of 2 channels at 2 bytes a sample are 80 bytes.
    const char* ended = "80 bytes 2 channels 4000 hz synclen 20 (20)";
    EXPECT_EQ(std::vector<DebugPanelCall>(calls.begin() + 1, calls.end()),
              (std::vector<DebugPanelCall>{text(10, 136, kWhite, "0 buffers queued"), track(0, kMagenta, ended),
                                           track(1, kMagenta, ended)}));

    // With audio off the panel draws nothing.
    g_RunnerOptions.audio = false;
    EXPECT_TRUE(draw().empty());
    // This option and the debug group below are global, so both are put back for the tests that
    // follow.
    g_RunnerOptions.audio = true;
    DebugView_RecordPanelCalls(nullptr);
    AudioSync_SetDebugGroup(-1);
    Audio_Shutdown();
}
