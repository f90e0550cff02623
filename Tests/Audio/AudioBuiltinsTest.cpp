/*
 * Calls the audio built-ins by name, as a script would, and checks their answers, the messages
 * they raise and the async events they post. The fixture starts the engine on SDL's dummy driver
 * and makes the same buffers for each test, so the ids in the checks are fixed: 100000 for the
 * first buffer sound and 200000 for the first queue. Buffer sounds and queued pieces hold a count
 * on their buffer, which Refs reads to show that it is given back. Console output is captured
 * during a test and passed on only if it failed.
 */
#include "../Builtins/MathStringTestSupport.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "AudioEvents.h"
#include "PlayPosition.h"
#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/Option/CommandLine.h"
#include "Files/Sound/AL.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Variable/Conversions.h"

using namespace mathstr;

namespace
{
// The pending-work count that buffer sounds and queues hold on a buffer.
int32_t Refs(int32_t index)
{
    return Buffer_Get(index)->m_RefCount;
}

class AudioBuiltins : public BuiltinFixture
{
protected:
    static void SetUpTestSuite()
    {
        BuiltinFixture::SetUpTestSuite();
        int32_t id;
        // The function table outlives a suite, so the built-ins are added only if another suite
        // has not done so already.
        if (!Function_Find("audio_play_sound", &id)) Audio_RegisterBuiltins();
        if (!Function_Find("buffer_resize", &id)) Buffer_RegisterBuiltins();
    }
    void SetUp() override
    {
        // The driver must be chosen before the engine starts, because SDL reads the variable when
        // it opens audio; the tests then need no sound card.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        g_RunnerOptions.audio = true;
        AudioInterface_Init();
        // Buffer 1 holds 44,100 bytes, 2 grows, 3 is empty.
        Buffer_FreeAll();
        // The first create takes id 0, which leaves ids 1 to 3 for the buffers the tests use.
        Buffer_Create(16, BUFFER_FIXED, 1);
        // The used size is set by hand because creating a buffer does not fill it; buffer 3 is
        // left without one and so counts as empty.
        Buffer_Get(Buffer_Create(44100, BUFFER_FIXED, 1))->SetUsedSize(44100);
        Buffer_Create(16, BUFFER_GROW, 1);
        Buffer_Create(16, BUFFER_FIXED, 1);
        testing::internal::CaptureStdout();
    }
    void TearDown() override
    {
        // The failure messages went into the capture too: hand them on.
        const std::string out = testing::internal::GetCapturedStdout();
        if (HasFailure()) std::fputs(out.c_str(), stderr);
        Buffer_FreeAll();
        AudioInterface_Shutdown();
        // Tests switch these options, so both go back to their normal values for whatever runs
        // next.
        g_RunnerOptions.audio = true;
        g_RunnerOptions.wallpaper = false;
        BuiltinFixture::TearDown();
    }
    // Adds a one-second mono sound to the asset table and returns the index it got: 44100 samples
    // of 2 bytes, 88200 bytes, at 44100 Hz. Audio_AddSound is given the pointer, and nothing here
    // deletes it.
    int32_t Sound()
    {
        auto* s = new AudioSound();
        s->name = "snd.wav";
        s->gain.Init(1.0f);
        alGenBuffers(1, &s->alBuffer);
        alBufferData(s->alBuffer, AL_FORMAT_MONO16, pcm.data(), static_cast<int32_t>(pcm.size() * 2), 44100);
        return Audio_AddSound(AudioTable_Asset, s);
    }
    static RValue Bool(bool b)
    {
        RValue v;
        v.kind = VALUE_BOOL;
        v.val = b ? 1.0 : 0.0;
        return v;
    }
    std::vector<int16_t> pcm = std::vector<int16_t>(44100, 500);
};
} // namespace

// With -noaudio every built-in answers its fixed default.
TEST_F(AudioBuiltins, NoAudioDefaults)
{
    // SetUp has started the engine with audio on, so it is shut down before the option is cleared.
    AudioInterface_Shutdown();
    g_RunnerOptions.audio = false;
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        double value;
    };
    // The defaults are not all failures: a pitch is 1 and audio_system_is_initialised answers 1,
    // although no engine runs. No sound, group or emitter is made first, so the ids refer to
    // nothing.
    const std::vector<Case> cases = {
        {"audio_play_sound", {Num(0), Num(1), Num(0)}, -1},
        {"audio_is_playing", {Num(0)}, 0},
        {"audio_get_type", {Num(0)}, -1},
        {"audio_sound_length", {Num(0)}, -1},
        {"audio_sound_get_pitch", {Num(0)}, 1},
        {"audio_sound_get_audio_group", {Num(0)}, -1},
        {"audio_system", {}, 1},
        {"audio_system_is_available", {}, 0},
        {"audio_system_is_initialised", {}, 1},
        {"audio_group_load", {Num(1)}, 0},
        {"audio_group_load_progress", {Num(1)}, 0},
        {"audio_emitter_create", {}, -1},
        {"audio_emitter_get_pitch", {Num(0)}, 1},
        {"audio_emitter_get_listener_mask", {Num(0)}, 1},
        {"audio_listener_get_data", {Num(0)}, -1},
        {"audio_create_play_queue", {Num(4), Num(44100), Num(0)}, -1},
        {"audio_queue_sound", {Num(200000), Num(1), Num(0), Num(4)}, -1},
        {"audio_destroy_stream", {Num(300000)}, -1},
        {"audio_start_recording", {Num(0)}, -1},
        {"audio_get_recorder_count", {}, 0},
        {"audio_create_sync_group", {Num(1)}, -1},
        {"db_to_lin", {Num(-6)}, 0},
    };
    for (const Case& c : cases)
    {
        const RValue r = Call(c.name, c.args);
        EXPECT_EQ(RValue_ToReal(&r), c.value) << c.name;
    }
    EXPECT_EQ(Txt("audio_get_name", {Num(0)}), "<undefined>");
    EXPECT_EQ(Txt("audio_group_name", {Num(0)}), "<undefined>");
    EXPECT_TRUE(std::isinf(Real("lin_to_db", {Num(1)})));
    // The reference carries the id in its low 32 bits, so the mask takes out -1, the id that means
    // no sound.
    const RValue ref = Call("audio_create_buffer_sound", {Num(1), Num(4), Num(44100), Num(0), Num(100), Num(0)});
    EXPECT_EQ(ref.kind, static_cast<uint32_t>(VALUE_REF));
    EXPECT_EQ(static_cast<int32_t>(ref.v64 & 0xFFFFFFFF), -1);
    AudioInterface_SendSystemStatus();
    std::vector<AudioAsyncEvent> events = TakeAudioEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventNumber, 75);
    EXPECT_EQ(Key(events[0], "status")->text, "unavailable");
}

TEST_F(AudioBuiltins, PlayArgumentsDefaultsAndClamps)
{
    const int32_t snd = Sound();
    EXPECT_EQ(Raised("audio_play_sound", {Num(snd), Num(1)}), "audio_play_sound requires at least 3 arguments");
    EXPECT_EQ(Raised("audio_play_sound_at", {Num(snd)}), "audio_play_sound_at requires at least 9 arguments");
    EXPECT_EQ(Raised("audio_play_sound_on", {Num(0)}), "audio_play_sound_on requires at least 4 arguments");
    EXPECT_EQ(Raised("audio_play_sound_ext", {Num(5)}), "Error: audio_play_sound_ext -> argument must be a struct");
    // Eight arguments: none of the optional ones is read.
    const double a = Real("audio_play_sound", {Num(snd), Num(1), Bool(false), Num(0.5), Num(0), Num(1), Num(1), Num(99)});
    EXPECT_EQ(Real("audio_sound_get_gain", {Num(a)}), 1.0);
    EXPECT_EQ(Call("audio_sound_get_listener_mask", {Num(a)}).v32, 1);
    // A negative gain is 0, not an error; undefined keeps the default.
    const double b = Real("audio_play_sound", {Num(snd), Num(1), Bool(false), Num(-3)});
    EXPECT_EQ(Real("audio_sound_get_gain", {Num(b)}), 0.0);
    // The clock is read just before the play call, so the time passed since then is never shorter
    // than the time the sound has been playing from its 0.25 second offset.
    const auto played = std::chrono::steady_clock::now();
    const double c = Real("audio_play_sound", {Num(snd), Num(1), Bool(false), Undef(), Num(0.25)});
    EXPECT_EQ(Real("audio_sound_get_gain", {Num(c)}), 1.0);
    EXPECT_TRUE(PlayPosition::From(0.25, played, Real("audio_sound_get_track_position", {Num(c)})));
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, b + 1);
    // A sound that does not exist is an invalid reference for the checked calls only.
    EXPECT_EQ(Raised("audio_play_sound", {Num(77), Num(1), Bool(false)}),
              "audio_play_sound argument 1 invalid reference to (sound) - requested 77");
    EXPECT_EQ(Real("audio_exists", {Num(77)}), 0.0);
    EXPECT_EQ(Real("audio_exists", {Num(snd)}), 1.0);
    // The extension is left out of the name: snd.wav gives snd.
    EXPECT_EQ(Txt("audio_get_name", {Num(snd)}), "snd");
}

TEST_F(AudioBuiltins, BufferSoundChecksInOrder)
{
    struct Case
    {
        std::vector<double> args; // buffer, format, rate, offset, length, channels
        const char* error;
    };
    // Some rows break several rules at once, so the message shows which check comes first: the row
    // for buffer 2 also has a bad format, rate, offset and channel count, but only the buffer type
    // is reported. Limits are tried one step outside: 7999 and 48001 Hz, and 44101 bytes of 44100.
    // In the large case the sum is 4294966000, which a signed 32-bit value would hold as -1296 and
    // so as small enough.
    const std::vector<Case> cases = {
        {{9, 4, 44100, 0, 4, 0}, "audio_create_buffer_sound: invalid buffer id: 9\n"},
        {{2, 7, 1, -1, 0, 9}, "audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n"},
        {{3, 4, 44100, 0, 4, 0}, "audio_create_buffer_sound: buffer with index 3 is empty\n"},
        {{1, 2, 1, -1, 0, 9}, "audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n"},
        {{1, 4, 48001, 0, 4, 0}, "audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)\n"},
        {{1, 4, 7999, 0, 4, 0}, "audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)\n"},
        {{1, 4, 8000, -2, 4, 9}, "audio_create_buffer_sound: offset cannot be a negative value\n"},
        {{1, 4, 8000, 0, 44101, 0},
         "audio_create_buffer_sound: not enough data in buffer to create sound with offset 0 length 44101"},
        // offset + length past 32 bits is still too much, not a wrap-around.
        {{1, 4, 8000, 2147483000, 2147483000, 0},
         "audio_create_buffer_sound: not enough data in buffer to create sound with offset 2147483000 length 2147483000"},
        {{1, 4, 8000, 0, 8, 3}, "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d"},
        {{1, 4, 8000, 0, 0, 0}, "audio_create_buffer_sound: length must be greater than zero"},
    };
    for (const Case& c : cases)
    {
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(Num(d));
        EXPECT_EQ(Raised("audio_create_buffer_sound", args), c.error);
    }
    // None of the refused calls may leave a count on the buffer.
    EXPECT_EQ(Refs(1), 0);
    const RValue ok = Call("audio_create_buffer_sound", {Num(1), Num(4), Num(48000), Num(0), Num(44100), Num(1)});
    EXPECT_EQ(static_cast<int32_t>(ok.v64 & 0xFFFFFFFF), 100000);
    EXPECT_EQ(Refs(1), 1);
    EXPECT_EQ(Real("audio_free_buffer_sound", {Num(100000)}), 1.0);
    EXPECT_EQ(Refs(1), 0);
    EXPECT_EQ(Real("audio_free_buffer_sound", {Num(100000)}), 0.0);
}

// A buffer sound plays straight from its buffer's memory, so a resize while
// the sound lives must leave the bytes it plays where they were.
TEST_F(AudioBuiltins, ABufferResizedUnderItsSoundKeepsTheBytesItPlays)
{
    // The pattern is not zero, so a zeroed block that took over the old memory would show.
    std::memset(Buffer_Get(1)->Data(), 0x5A, 44100);
    const RValue ref = Call("audio_create_buffer_sound", {Num(1), Num(4), Num(44100), Num(0), Num(44100), Num(0)});
    const auto sound = static_cast<int32_t>(ref.v64 & 0xFFFFFFFF);
    ASSERT_EQ(sound, 100000);
    // The AL record is looked up once and kept, since its data pointer is what the sound plays
    // from; the loop reads through it after each resize.
    const ALBuffer* played = AL_FindBuffer(alcGetCurrentContext(), Audio_GetSound(sound)->alBuffer);
    ASSERT_NE(played, nullptr);
    // Shrinks far below the 44100 bytes and then grows past them, as either may move or free the
    // old block.
    for (const double size : {16.0, 200000.0})
    {
        Call("buffer_resize", {Num(1), Num(size)});
        // A new buffer of the old size takes a freed block first, zeroed.
        Call("buffer_create", {Num(44100), Num(BUFFER_FIXED), Num(1)});
        const auto* bytes = static_cast<const uint8_t*>(played->data);
        EXPECT_EQ(bytes[0], 0x5A) << size;
        EXPECT_EQ(bytes[44099], 0x5A) << size;
    }
    // Once the sound has gone, resizing frees what was kept.
    EXPECT_EQ(Real("audio_free_buffer_sound", {Num(sound)}), 1.0);
    Call("buffer_resize", {Num(1), Num(8)});
    EXPECT_EQ(Buffer_Get(1)->Size(), 8);
}

TEST_F(AudioBuiltins, QueuesStreamsAndConversions)
{
    EXPECT_EQ(Raised("audio_create_play_queue", {Num(4), Num(44100), Num(3)}),
              "audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
    EXPECT_EQ(Raised("audio_create_play_queue", {Num(9), Num(100), Num(0)}),
              "audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
    EXPECT_EQ(Call("audio_create_play_queue", {Num(4), Num(44100), Num(1)}).v32, 200000);
    // 44000 + 101 = 44101, one byte more than buffer 1 holds.
    EXPECT_EQ(Raised("audio_queue_sound", {Num(200000), Num(1), Num(44000), Num(101)}),
              "audio_queue_sound: not enough data in buffer to queue sound with offset 44000 and length 101");
    // Only a lower bound is checked, so the test does not depend on how many pieces were queued
    // before it.
    EXPECT_GE(Call("audio_queue_sound", {Num(200000), Num(1), Num(0), Num(400)}).v32, 400001);
    EXPECT_EQ(Refs(1), 1);
    // A call may leave the queue out (the registered count is 0): an error,
    // not a read past the argument list.
    EXPECT_EQ(Raised("audio_free_play_queue", {}),
              "audio_free_play_queue argument 1 incorrect type (undefined) expecting a Number (KXMI32)");
    EXPECT_EQ(Real("audio_free_play_queue", {Num(200000)}), 1.0);
    // The release is reported at once and gives the buffer's count back.
    std::vector<AudioAsyncEvent> events = TakeAudioEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventNumber, 74);
    EXPECT_EQ(Refs(1), 0);
    EXPECT_EQ(Call("audio_destroy_stream", {Num(5)}).v32, -1);
    EXPECT_EQ(Raised("audio_create_stream", {Str("missing.ogg")}), "audio_create_stream: could not find file 'missing.ogg'\n");
    EXPECT_EQ(Real("lin_to_db", {Num(1)}), 0.0);
    // With audio on the conversion is real: 10^(-6/20) is about 0.501, where the no-audio answer
    // is 0.
    EXPECT_NEAR(Real("db_to_lin", {Num(-6)}), 0.501, 0.001);
    // Starting from unrelated bits shows that turning the overlay on replaces the whole mask and
    // does not add to it.
    g_DebugOverlayVisible = 0x1234;
    Call("audio_debug", {Bool(true)});
    EXPECT_EQ(g_DebugOverlayVisible, 0x40000010u);
    Call("audio_debug", {Bool(false)});
    EXPECT_EQ(g_DebugOverlayVisible, 0u);
    // The option is switched on after registration, so it must take effect when a built-in is
    // called: the count is 0 and recording raises an error.
    g_RunnerOptions.wallpaper = true;
    EXPECT_EQ(Call("audio_get_recorder_count", {}).v32, 0);
    EXPECT_EQ(Raised("audio_start_recording", {Num(0)}), "Error :: audio_start_recording invalid in a Live Wallpaper\n");
}
