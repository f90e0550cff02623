#include "../Builtins/MathStringTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../Runner/TempFolder.h"
#include "AudioEvents.h"
#include "AudioFiles.h"
#include "PlayPosition.h"
#include "DataFile/Writer.h"
#include "Files/IO/DataReader.h"
#include "Files/IO/SaveArea.h"
#include "Files/Option/CommandLine.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Sound/Audio_Data.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_Stream.h"
#include "Files/Sound/Audio_StreamThread.h"
#include "Files/Support/Support_JSON.h"
#include "Support/Wait.h"

// A game's sounds as its data file and its audio-group files bring them,
// reached the way its scripts reach them: through the audio built-ins, with
// the frame tick run in between as the main loop runs it.

using namespace mathstr;
using DataFile::SoundDef;
using DataFile::Writer;
using AudioFiles::CorpusOgg;

namespace
{
// The WAV images of these tests: 16-bit mono.
std::vector<uint8_t> Wav(uint32_t rate, uint32_t frames)
{
    return AudioFiles::Wav(1, rate, frames);
}

RValue Flag(bool b)
{
    RValue v;
    v.kind = VALUE_BOOL;
    v.val = b ? 1.0 : 0.0;
    return v;
}

class DataFileSound : public BuiltinFixture
{
protected:
    static void SetUpTestSuite()
    {
        BuiltinFixture::SetUpTestSuite();
        int32_t id;
        if (!Function_Find("audio_play_sound", &id)) Audio_RegisterBuiltins();
        if (!Function_Find("json_parse", &id)) JSON_RegisterBuiltins();
    }
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        g_RunnerOptions.audio = true;
        SaveArea_SetGameFilePath(bundle / "game.win");
        TakeAudioEvents();
        testing::internal::CaptureStdout();
    }
    void TearDown() override
    {
        const std::string out = testing::internal::GetCapturedStdout();
        if (HasFailure()) std::fputs(out.c_str(), stderr);
        AudioInterface_Shutdown();
        TakeAudioEvents();
        Buffer_FreeAll();
        g_WAD.base = nullptr;
        g_WAD.size = 0;
        SaveArea_Reset();
        BuiltinFixture::TearDown();
    }
    // The chunk loop's three loaders, then start-up's preparation.
    void Load(const std::vector<std::optional<SoundDef>>& sounds, const std::vector<std::vector<uint8_t>>& audio,
              const std::vector<std::string>& groups)
    {
        Writer w;
        const int32_t sond = w.AddSounds(sounds).Id();
        const int32_t audo = w.AddAudio(audio).Id();
        const int32_t agrp = w.AddAudioGroups(groups).Id();
        file = w.Build();
        g_WAD.base = file.data();
        g_WAD.size = static_cast<uint32_t>(file.size());
        auto chunk = [&](int32_t id) { return file.data() + w.PayloadStart(id); };
        auto size = [&](int32_t id) { return DataReader::LoadU32(file.data() + w.ChunkStart(id) + 4); };
        ASSERT_TRUE(AudioInterface_LoadSOND(chunk(sond), size(sond), file.data()));
        AudioInterface_LoadAGRP(chunk(agrp), size(agrp), file.data());
        AudioInterface_LoadAUDO(chunk(audo), size(audo), file.data());
        AudioInterface_Init();
        AudioInterface_PrepareSounds();
    }
    void WriteGroupFile(int32_t group, const std::vector<std::vector<uint8_t>>& entries)
    {
        const std::vector<uint8_t> bytes = DataFile::BuildAudioGroupFile(entries);
        std::ofstream(bundle / ("audiogroup" + std::to_string(group) + ".dat"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    double Number(const char* name, std::vector<RValue> args)
    {
        RValue r = Call(name, std::move(args));
        return RValue_ToReal(&r);
    }
    // Frame ticks until the condition holds, collecting the events they queue.
    template <typename C> bool TickUntil(C condition)
    {
        return TestWait::Until(condition, [&] {
            AudioInterface_Tick();
            for (AudioAsyncEvent& e : TakeAudioEvents()) events.push_back(std::move(e));
        });
    }
    int32_t Count(int32_t eventNumber) const
    {
        int32_t n = 0;
        for (const AudioAsyncEvent& e : events) n += e.eventNumber == eventNumber;
        return n;
    }
    bool Loaded(int32_t group) { return Number("audio_group_is_loaded", {Num(group)}) != 0.0; }

    TempFolder bundle;
    std::vector<uint8_t> file;
    std::vector<AudioAsyncEvent> events;
};
} // namespace

// What each storage kind of a sound record makes of the sound, asked through
// the built-ins: its name without extension, its type, its base gain and its
// group.
TEST_F(DataFileSound, RecordsAsTheBuiltinsReportThem)
{
    Load({SoundDef{"shot.wav", 101, 0.5f, 0, 0}, SoundDef{"old.ogg", 1, 1.0f, 0, 1},
          SoundDef{"theme.ogg", 102, 1.0f, 1, 0}, SoundDef{"boom.ogg", 103, 1.0f, 1, 1}},
         {Wav(8000, 800), Wav(8000, 8)}, {"audiogroup_default", "music"});
    struct Case
    {
        int32_t id;
        const char* name;
        double type, gain, group;
    };
    const Case cases[] = {
        {0, "shot", 0, 0.5, 0},
        {1, "old", 1, 1, 0},
        {2, "theme", 0, 1, 1},
        {3, "boom", 0, 1, 1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Txt("audio_get_name", {Num(c.id)}), c.name) << c.id;
        EXPECT_EQ(Number("audio_get_type", {Num(c.id)}), c.type) << c.id;
        EXPECT_FLOAT_EQ(Number("audio_sound_get_gain", {Num(c.id)}), c.gain) << c.id;
        EXPECT_EQ(Number("audio_sound_get_audio_group", {Num(c.id)}), c.group) << c.id;
    }
    EXPECT_EQ(Number("audio_get_type", {Num(9)}), -1.0);
    EXPECT_FLOAT_EQ(Number("audio_sound_length", {Num(0)}), 0.1f);
    EXPECT_EQ(Txt("audio_group_name", {Num(1)}), "music");
    // A sound of a group that is not loaded does not play.
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Number("audio_play_sound", {Num(2), Num(1), Flag(false)}), -1.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Audio group for theme (1) is not loaded\n");
    testing::internal::CaptureStdout();
}

// A second audio_group_load of a group whose file was read but not yet handed
// over is refused: only one file can become the group's, and the other's
// data must not be bound to the group's sounds and then freed under the load.
TEST_F(DataFileSound, SecondLoadBeforeTheHandOverIsRefused)
{
    WriteGroupFile(1, {Wav(8000, 4000), Wav(8000, 8000)});
    Load({SoundDef{"a.wav", 101, 1.0f, 1, 0}, SoundDef{"b.wav", 101, 1.0f, 1, 1}}, {}, {"default", "music"});
    EXPECT_EQ(Number("audio_group_load", {Num(1)}), 1.0);
    EXPECT_EQ(Number("audio_group_load", {Num(1)}), 0.0);
    ASSERT_TRUE(TickUntil([&] { return Loaded(1); }));
    EXPECT_EQ(Count(72), 1);
    EXPECT_FLOAT_EQ(Number("audio_sound_length", {Num(0)}), 0.5f);
    EXPECT_FLOAT_EQ(Number("audio_sound_length", {Num(1)}), 1.0f);
    const double voice = Number("audio_play_sound", {Num(1), Num(1), Flag(false)});
    EXPECT_GE(voice, 400001.0);
    EXPECT_EQ(Number("audio_is_playing", {Num(voice)}), 1.0);
}

// A load asked for while the group is still unloading (one of its sounds was
// playing) happens once the unload has finished: audio_group_load said it
// would, and the game waits for its load event.
TEST_F(DataFileSound, LoadAskedWhileUnloadingFollowsTheUnload)
{
    WriteGroupFile(1, {Wav(8000, 80000)});
    Load({SoundDef{"loop.wav", 101, 1.0f, 1, 0}}, {}, {"default", "music"});
    ASSERT_EQ(Number("audio_group_load", {Num(1)}), 1.0);
    ASSERT_TRUE(TickUntil([&] { return Loaded(1); }));
    const double voice = Number("audio_play_sound", {Num(0), Num(1), Flag(true)});
    ASSERT_GE(voice, 400001.0);
    EXPECT_EQ(Number("audio_group_unload", {Num(1)}), 1.0);
    EXPECT_EQ(Number("audio_group_load", {Num(1)}), 1.0);
    events.clear();
    ASSERT_TRUE(TickUntil([&] { return Loaded(1); }));
    EXPECT_EQ(Count(72), 1);
    EXPECT_FLOAT_EQ(Number("audio_sound_length", {Num(0)}), 10.0f);
    EXPECT_GE(Number("audio_play_sound", {Num(0), Num(1), Flag(false)}), 400001.0);
}

// Unloading a group hands its file's data back to be freed; its sounds must
// then no longer point into it. A compressed sound never measured while
// loaded has no length to report; one measured keeps what it measured.
TEST_F(DataFileSound, UnloadedGroupKeepsNoPointerIntoItsFile)
{
    const std::vector<uint8_t> ogg = CorpusOgg("libnogg/square-stereo.ogg");
    if (ogg.empty()) GTEST_SKIP() << "no corpora";
    WriteGroupFile(1, {ogg, ogg});
    Load({SoundDef{"a.ogg", 102, 1.0f, 1, 0}, SoundDef{"b.ogg", 102, 1.0f, 1, 1}}, {}, {"default", "music"});
    ASSERT_EQ(Number("audio_group_load", {Num(1)}), 1.0);
    ASSERT_TRUE(TickUntil([&] { return Loaded(1); }));
    EXPECT_FLOAT_EQ(Number("audio_sound_length", {Num(1)}), 20.0f / 4000.0f);
    EXPECT_EQ(Number("audio_group_unload", {Num(1)}), 1.0);
    AudioInterface_Tick();
    ASSERT_FALSE(Loaded(1));
    EXPECT_EQ(Number("audio_sound_length", {Num(0)}), -1.0);
    EXPECT_FLOAT_EQ(Number("audio_sound_length", {Num(1)}), 20.0f / 4000.0f);
    // Loading again binds the new file's data.
    ASSERT_EQ(Number("audio_group_load", {Num(1)}), 1.0);
    ASSERT_TRUE(TickUntil([&] { return Loaded(1); }));
    EXPECT_FLOAT_EQ(Number("audio_sound_length", {Num(0)}), 20.0f / 4000.0f);
}

// A play queue that ran dry has a stopped voice, which the next play of any
// other sound may take. Queueing to it again must not add the buffer to the
// voice that now plays that other sound.
TEST_F(DataFileSound, PlayQueueWhoseVoiceWasTakenQueuesOnAVoiceOfItsOwn)
{
    Load({SoundDef{"hum.wav", 101, 1.0f, 0, 0}}, {Wav(8000, 80000)}, {"default"});
    // 10 ms of 16-bit mono at 44,100 Hz.
    const int32_t buffer = Buffer_Create(882, BUFFER_FIXED, 1);
    Buffer_Get(buffer)->SetUsedSize(882);
    const int32_t queue = Call("audio_create_play_queue", {Num(4), Num(44100), Num(0)}).v32;
    ASSERT_EQ(queue, 200000);
    ASSERT_GE(Call("audio_queue_sound", {Num(queue), Num(buffer), Num(0), Num(882)}).v32, 400001);
    ASSERT_GE(Number("audio_play_sound", {Num(queue), Num(1), Flag(false)}), 400001.0);
    ASSERT_TRUE(TickUntil([&] { return Count(74) == 1; }));
    // The queue's voice is free again; the asset sound takes it.
    const double hum = Number("audio_play_sound", {Num(0), Num(1), Flag(true)});
    ASSERT_GE(hum, 400001.0);
    const int32_t again = Call("audio_queue_sound", {Num(queue), Num(buffer), Num(0), Num(882)}).v32;
    EXPECT_GE(again, 400001);
    EXPECT_NE(again, static_cast<int32_t>(hum));
    EXPECT_EQ(Number("audio_is_playing", {Num(hum)}), 1.0);
    // Played, the queue reports its buffer once more; the other sound plays on.
    ASSERT_GE(Number("audio_play_sound", {Num(queue), Num(1), Flag(false)}), 400001.0);
    ASSERT_TRUE(TickUntil([&] { return Count(74) == 2; }));
    EXPECT_EQ(Number("audio_is_playing", {Num(hum)}), 1.0);
    EXPECT_EQ(Buffer_Get(buffer)->m_RefCount, 0);
}

// A game may start its play queue before it has queued anything, and feed it
// afterwards: what it queues then is played on the queue's voice and
// reported when done.
TEST_F(DataFileSound, PlayQueueStartedBeforeItsFirstBufferPlaysWhatIsQueuedAfter)
{
    Load({}, {}, {"default"});
    const int32_t buffer = Buffer_Create(882, BUFFER_FIXED, 1);
    Buffer_Get(buffer)->SetUsedSize(882);
    const int32_t queue = Call("audio_create_play_queue", {Num(4), Num(44100), Num(0)}).v32;
    ASSERT_EQ(queue, 200000);
    ASSERT_GE(Number("audio_play_sound", {Num(queue), Num(1), Flag(false)}), 400001.0);
    ASSERT_GE(Call("audio_queue_sound", {Num(queue), Num(buffer), Num(0), Num(882)}).v32, 400001);
    ASSERT_TRUE(TickUntil([&] { return Count(74) == 1; }));
    EXPECT_EQ(Key(events.back(), "queue_id")->number, queue);
    EXPECT_EQ(Key(events.back(), "buffer_id")->number, buffer);
    EXPECT_EQ(Key(events.back(), "queue_shutdown")->number, 0.0);
    EXPECT_EQ(Buffer_Get(buffer)->m_RefCount, 0);
}

// A sync group decodes its tracks from the group's data on its own thread;
// the tracks are no voices, so the unload must wait for the sync group to
// stop before it frees the file.
TEST_F(DataFileSound, UnloadWaitsForASyncGroupPlayingTheGroupsSounds)
{
    const std::vector<uint8_t> ogg = CorpusOgg("libnogg/square-stereo.ogg");
    if (ogg.empty()) GTEST_SKIP() << "no corpora";
    WriteGroupFile(1, {ogg, ogg});
    Load({SoundDef{"drums.ogg", 102, 1.0f, 1, 0}, SoundDef{"bass.ogg", 102, 1.0f, 1, 1}}, {}, {"default", "music"});
    ASSERT_EQ(Number("audio_group_load", {Num(1)}), 1.0);
    ASSERT_TRUE(TickUntil([&] { return Loaded(1); }));
    const int32_t sync = Call("audio_create_sync_group", {Num(1)}).v32;
    ASSERT_EQ(Call("audio_play_in_sync_group", {Num(sync), Num(0)}).v32, 0);
    ASSERT_EQ(Call("audio_play_in_sync_group", {Num(sync), Num(1)}).v32, 1);
    Call("audio_start_sync_group", {Num(sync)});
    ASSERT_TRUE(TickUntil([&] { return Number("audio_sync_group_is_playing", {Num(sync)}) != 0.0; }));
    EXPECT_EQ(Number("audio_group_unload", {Num(1)}), 1.0);
    for (int i = 0; i < 10; ++i)
    {
        AudioInterface_Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(Audio_GroupIsUnloading(1));
    Call("audio_stop_sync_group", {Num(sync)});
    EXPECT_TRUE(TickUntil([&] { return !Audio_GroupIsUnloading(1); }));
    EXPECT_FALSE(Loaded(1));
}

// Sounds played from files: a record of kind 100 names its file beside the
// data file, and audio_create_stream a file of the game's own. Both are
// streamed, measure their length from the file and play to their end.
TEST_F(DataFileSound, SoundsStreamedFromTheirFiles)
{
    const std::vector<uint8_t> ogg = CorpusOgg("libnogg/square-stereo.ogg");
    if (ogg.empty()) GTEST_SKIP() << "no corpora";
    for (const char* name : {"music.ogg", "voice.ogg"})
        std::ofstream(bundle / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(ogg.data()), static_cast<std::streamsize>(ogg.size()));
    Load({SoundDef{"music.ogg", 100, 1.0f, 0, 0}}, {}, {"default"});
    const RValue stream = Call("audio_create_stream", {Str("voice.ogg")});
    ASSERT_EQ(stream.kind, static_cast<uint32_t>(VALUE_REF));
    const auto streamId = static_cast<int32_t>(stream.v64 & 0xFFFFFFFF);
    EXPECT_EQ(streamId, 300000);
    for (const int32_t id : {0, streamId})
    {
        EXPECT_EQ(Number("audio_get_type", {Num(id)}), 1.0) << id;
        EXPECT_FLOAT_EQ(Number("audio_sound_length", {Num(id)}), 20.0f / 4000.0f) << id;
        const double voice = Number("audio_play_sound", {Num(id), Num(1), Flag(false)});
        ASSERT_GE(voice, 400001.0) << id;
        events.clear();
        ASSERT_TRUE(TickUntil([&] { return Count(80) == 1; })) << id;
        EXPECT_EQ(Key(events.back(), "asset_id")->number, id);
        EXPECT_EQ(Key(events.back(), "was_stopped")->number, 0.0);
    }
    EXPECT_EQ(Call("audio_destroy_stream", {Num(streamId)}).v32, 1);
    EXPECT_EQ(Call("audio_destroy_stream", {Num(streamId)}).v32, -1);
    EXPECT_EQ(Number("audio_exists", {Num(streamId)}), 0.0);
}

// An asset id of another kind is a type error where the sound argument is
// checked, and no sound for audio_exists; a plain number naming no sound is
// an invalid reference for the play built-ins.
TEST_F(DataFileSound, ReferencesOfOtherKinds)
{
    Load({SoundDef{"shot.wav", 101, 1.0f, 0, 0}}, {Wav(8000, 800)}, {"default"});
    RValue sprite;
    RValue_SetRef(&sprite, 0, REFTYPE_SPRITE);
    EXPECT_EQ(Number("audio_exists", {sprite}), 0.0);
    EXPECT_EQ(Raised("audio_play_sound", {sprite, Num(1), Flag(false)}),
              "audio_play_sound argument 1 incorrect type (sprite) expecting a sound");
    EXPECT_EQ(Raised("audio_play_sound", {Num(5), Num(1), Flag(false)}),
              "audio_play_sound argument 1 invalid reference to (sound) - requested 5");
    RValue sound;
    RValue_SetRef(&sound, 0, REFTYPE_SOUND);
    EXPECT_EQ(Number("audio_exists", {sound}), 1.0);
    EXPECT_GE(Number("audio_play_sound", {sound, Num(1), Flag(false)}), 400001.0);
}

// The start offset set on a sound (audio_sound_set_track_position on the
// asset) is where its later playbacks start: for a sound streamed from its
// compressed data too, not only for one held in memory.
TEST_F(DataFileSound, StreamedPlaybackStartsAtTheSoundsStartOffset)
{
    const std::vector<uint8_t> ogg = CorpusOgg("libnogg/thingy.ogg");
    if (ogg.empty()) GTEST_SKIP() << "no corpora";
    Load({SoundDef{"theme.ogg", 102, 1.0f, 0, 0}}, {ogg}, {"default"});
    ASSERT_GT(Number("audio_sound_length", {Num(0)}), 3.0);
    Call("audio_sound_set_track_position", {Num(0), Num(2.0)});
    EXPECT_FLOAT_EQ(Number("audio_sound_get_track_position", {Num(0)}), 2.0f);
    const auto played = std::chrono::steady_clock::now();
    const double voice = Number("audio_play_sound", {Num(0), Num(1), Flag(false)});
    ASSERT_GE(voice, 400001.0);
    double position = 0.0;
    ASSERT_TRUE(TickUntil([&] { return (position = Number("audio_sound_get_track_position", {Num(voice)})) > 0.0; }));
    EXPECT_TRUE(PlayPosition::From(2.0, played, position));
    // An offset of its own, given to the play, wins over the sound's.
    const auto second = std::chrono::steady_clock::now();
    const double other = Number("audio_play_sound", {Num(0), Num(1), Flag(false), Num(1), Num(0.5)});
    ASSERT_GE(other, 400001.0);
    ASSERT_TRUE(TickUntil([&] { return (position = Number("audio_sound_get_track_position", {Num(other)})) > 0.0; }));
    EXPECT_TRUE(PlayPosition::From(0.5, second, position));
}

// audio_channel_num makes every voice anew; a play queue must not keep the
// voice it had before.
TEST_F(DataFileSound, PlayQueueAfterTheChannelCountChanged)
{
    Load({}, {}, {"default"});
    const int32_t buffer = Buffer_Create(882, BUFFER_FIXED, 1);
    Buffer_Get(buffer)->SetUsedSize(882);
    const int32_t queue = Call("audio_create_play_queue", {Num(4), Num(44100), Num(0)}).v32;
    const int32_t first = Call("audio_queue_sound", {Num(queue), Num(buffer), Num(0), Num(882)}).v32;
    ASSERT_GE(first, 400001);
    Call("audio_channel_num", {Num(8)});
    const int32_t again = Call("audio_queue_sound", {Num(queue), Num(buffer), Num(0), Num(882)}).v32;
    EXPECT_GT(again, first);
    ASSERT_GE(Number("audio_play_sound", {Num(queue), Num(1), Flag(false)}), 400001.0);
    events.clear();
    ASSERT_TRUE(TickUntil([&] { return Count(74) >= 1; }));
    EXPECT_EQ(Number("audio_free_play_queue", {Num(queue)}), 1.0);
    Call("audio_channel_num", {Num(128)});
}

// A stream destroyed while a sync group holds it as a track: its record is
// read by the group's thread until the group goes, so it is freed (and its
// slot given out again) only then.
TEST_F(DataFileSound, DestroyedStreamStaysWhileASyncGroupHoldsIt)
{
    const std::vector<uint8_t> ogg = CorpusOgg("libnogg/thingy.ogg");
    if (ogg.empty()) GTEST_SKIP() << "no corpora";
    std::ofstream(bundle / "layer.ogg", std::ios::binary)
        .write(reinterpret_cast<const char*>(ogg.data()), static_cast<std::streamsize>(ogg.size()));
    Load({}, {}, {"default"});
    auto stream = [&] { return static_cast<int32_t>(Call("audio_create_stream", {Str("layer.ogg")}).v64 & 0xFFFFFFFF); };
    const int32_t id = stream();
    ASSERT_EQ(id, 300000);
    const int32_t sync = Call("audio_create_sync_group", {Num(1)}).v32;
    ASSERT_EQ(Call("audio_play_in_sync_group", {Num(sync), Num(id)}).v32, 0);
    Call("audio_start_sync_group", {Num(sync)});
    ASSERT_TRUE(TickUntil([&] { return Number("audio_sync_group_is_playing", {Num(sync)}) != 0.0; }));
    EXPECT_EQ(Call("audio_destroy_stream", {Num(id)}).v32, 1);
    for (int i = 0; i < 5; ++i) AudioInterface_Tick();
    EXPECT_EQ(stream(), 300001);
    EXPECT_GE(Number("audio_sync_group_get_track_pos", {Num(sync)}), 0.0);
    Call("audio_destroy_sync_group", {Num(sync)});
    AudioInterface_Tick();
    EXPECT_EQ(stream(), 300000);
}

// Loop points set on a sound before its length is known (its group not yet
// loaded) are kept as given; the voices of the loaded sound take them, and a
// sound whose length is known bounds them by it.
TEST_F(DataFileSound, LoopPointsSetBeforeTheGroupLoads)
{
    WriteGroupFile(1, {Wav(8000, 8000)});
    Load({SoundDef{"music.wav", 101, 1.0f, 1, 0}, SoundDef{"shot.wav", 101, 1.0f, 0, 0}}, {Wav(8000, 4000)},
         {"default", "music"});
    Call("audio_sound_loop_start", {Num(0), Num(0.25)});
    Call("audio_sound_loop_end", {Num(0), Num(0.75)});
    EXPECT_EQ(Number("audio_sound_get_loop_start", {Num(0)}), 0.25);
    EXPECT_EQ(Number("audio_sound_get_loop_end", {Num(0)}), 0.75);
    Call("audio_sound_loop_start", {Num(1), Num(5)});
    EXPECT_EQ(Number("audio_sound_get_loop_start", {Num(1)}), 0.5);
    ASSERT_EQ(Number("audio_group_load", {Num(1)}), 1.0);
    ASSERT_TRUE(TickUntil([&] { return Loaded(1); }));
    const double voice = Number("audio_play_sound", {Num(0), Num(1), Flag(true)});
    ASSERT_GE(voice, 400001.0);
    EXPECT_EQ(Number("audio_sound_get_loop_start", {Num(voice)}), 0.25);
    EXPECT_EQ(Number("audio_sound_get_loop_end", {Num(voice)}), 0.75);
    // The loaded sound's length bounds a later change.
    Call("audio_sound_loop_end", {Num(0), Num(9)});
    EXPECT_EQ(Number("audio_sound_get_loop_end", {Num(0)}), 1.0);
}

// A voice played on an emitter takes the emitter's listener mask, unless
// the play gives a mask of its own.
TEST_F(DataFileSound, VoicesOnAnEmitterTakeItsListenerMask)
{
    Load({SoundDef{"hum.wav", 101, 1.0f, 0, 0}}, {Wav(8000, 8000)}, {"default"});
    const int32_t e = Call("audio_emitter_create", {}).v32;
    Call("audio_emitter_set_listener_mask", {Num(e), Num(0)});
    const double on = Number("audio_play_sound_on", {Num(e), Num(0), Flag(false), Num(1)});
    ASSERT_GE(on, 400001.0);
    EXPECT_EQ(Number("audio_sound_get_listener_mask", {Num(on)}), 0.0);
    const double own = Number("audio_play_sound_on", {Num(e), Num(0), Flag(false), Num(1), Num(1), Num(0), Num(1), Num(1)});
    EXPECT_EQ(Number("audio_sound_get_listener_mask", {Num(own)}), 1.0);
    // The same through the struct form.
    RValue params = Call("json_parse", {Str(("{\"sound\": 0, \"emitter\": " + std::to_string(e) + "}").c_str())});
    ASSERT_EQ(params.Kind(), VALUE_OBJECT);
    Root(params.pObj);
    const double ext = Number("audio_play_sound_ext", {params});
    ASSERT_GE(ext, 400001.0);
    EXPECT_EQ(Number("audio_sound_get_listener_mask", {Num(ext)}), 0.0);
    // A plain play keeps the default mask.
    const double plain = Number("audio_play_sound", {Num(0), Num(1), Flag(false)});
    EXPECT_EQ(Number("audio_sound_get_listener_mask", {Num(plain)}), 1.0);
}

// A stopped playback of a streamed sound stays stopped: its voice waits for
// the stream thread to let go of its channel, which may take longer than the
// frames of the deferred stop, and meanwhile it is no playing instance.
TEST_F(DataFileSound, StoppedStreamedPlaybackStaysStopped)
{
    const std::vector<uint8_t> ogg = CorpusOgg("libnogg/thingy.ogg");
    if (ogg.empty()) GTEST_SKIP() << "no corpora";
    Load({SoundDef{"theme.ogg", 102, 1.0f, 0, 0}}, {ogg}, {"default"});
    const double voice = Number("audio_play_sound", {Num(0), Num(1), Flag(true)});
    ASSERT_GE(voice, 400001.0);
    ASSERT_TRUE(TickUntil([&] { return Number("audio_sound_get_track_position", {Num(voice)}) > 0.0; }));
    Call("audio_stop_sound", {Num(voice)});
    // Frames in quick succession, as a fast game runs them.
    for (int frame = 0; frame < 6; ++frame)
    {
        AudioInterface_Tick();
        for (AudioAsyncEvent& e : TakeAudioEvents())
            events.push_back(std::move(e));
        EXPECT_EQ(Number("audio_is_playing", {Num(voice)}), 0.0) << frame;
        EXPECT_EQ(Number("audio_exists", {Num(voice)}), 0.0) << frame;
        EXPECT_EQ(Number("audio_is_playing", {Num(0)}), 0.0) << frame;
    }
    ASSERT_TRUE(TickUntil([&] { return Count(80) == 1; }));
    EXPECT_EQ(Key(events.back(), "was_stopped")->number, 1.0);
}

// Music that loops a section: the loop points (and looping itself) set on
// the playback in the frame it started, before its stream thread has opened
// the sound, are the ones it plays with.
TEST_F(DataFileSound, LoopSettingsGivenRightAfterAStreamedPlayTakeEffect)
{
    const std::vector<uint8_t> ogg = CorpusOgg("libnogg/thingy.ogg");
    if (ogg.empty()) GTEST_SKIP() << "no corpora";
    Load({SoundDef{"theme.ogg", 102, 1.0f, 0, 0}}, {ogg}, {"default"});
    ASSERT_GT(Number("audio_sound_length", {Num(0)}), 3.0);
    struct Case
    {
        bool playLooping;
        bool setLooping;
    };
    for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}})
    {
        const double voice = Number("audio_play_sound", {Num(0), Num(1), Flag(c.playLooping)});
        ASSERT_GE(voice, 400001.0);
        Call("audio_sound_loop_start", {Num(voice), Num(1.0)});
        Call("audio_sound_loop_end", {Num(voice), Num(1.5)});
        Call("audio_sound_loop", {Num(voice), Flag(c.setLooping)});
        ASSERT_TRUE(TickUntil([&] { return Number("audio_sound_get_track_position", {Num(voice)}) > 0.0; }));
        // What the stream thread decodes with: its channel of the voice.
        const AudioVoice* v = Audio_FindInstance(static_cast<int32_t>(voice));
        ASSERT_NE(v, nullptr);
        SOggChannel* channel = AudioStreams_Thread(v->sourceIndex % 4)->Channel(v->sourceIndex / 4);
        ASSERT_NE(channel, nullptr);
        ASSERT_GT(channel->rate, 0);
        EXPECT_EQ(channel->loopStart, channel->rate) << c.playLooping << c.setLooping;
        EXPECT_EQ(channel->loopEnd, channel->rate * 3 / 2) << c.playLooping << c.setLooping;
        EXPECT_EQ(channel->loop.load(), c.setLooping) << c.playLooping << c.setLooping;
        EXPECT_EQ(channel->state.load(), c.setLooping ? 4 : 3) << c.playLooping << c.setLooping;
        Call("audio_stop_sound", {Num(voice)});
        ASSERT_TRUE(TickUntil([&] { return Number("audio_is_playing", {Num(0)}) == 0.0 && !v->active; }));
    }
}

// When the voices run out, a more important playback takes the voice of a
// streamed one that played on an emitter. That voice then belongs to the new
// playback alone: freeing the emitter must not stop it, nor the emitter's
// place move it.
TEST_F(DataFileSound, VoiceTakenFromAnEmitterLeavesIt)
{
    const std::vector<uint8_t> ogg = CorpusOgg("libnogg/thingy.ogg");
    if (ogg.empty()) GTEST_SKIP() << "no corpora";
    Load({SoundDef{"theme.ogg", 102, 1.0f, 0, 0}}, {ogg}, {"default"});
    Call("audio_channel_num", {Num(4)});
    const int32_t e = Call("audio_emitter_create", {}).v32;
    Call("audio_emitter_position", {Num(e), Num(500), Num(0), Num(0)});
    for (int i = 0; i < 4; ++i)
        ASSERT_GE(Number("audio_play_sound_on", {Num(e), Num(0), Flag(true), Num(0)}), 400001.0) << i;
    const double music = Number("audio_play_sound", {Num(0), Num(5), Flag(true)});
    ASSERT_GE(music, 400001.0);
    ASSERT_TRUE(TickUntil([&] { return Number("audio_sound_get_track_position", {Num(music)}) > 0.0; }));
    const AudioVoice* v = Audio_FindInstance(static_cast<int32_t>(music));
    ASSERT_NE(v, nullptr);
    const ALSource* source = AL_FindSource(alcGetCurrentContext(), Audio_SourceId(v->sourceIndex));
    ASSERT_NE(source, nullptr);
    {
        // The mixer thread reads the record under the context lock.
        std::lock_guard<std::mutex> lock(alcGetCurrentContext()->mutex);
        EXPECT_EQ(source->position[0], 0.0f);
        EXPECT_EQ(source->relative, 1);
    }
    Call("audio_emitter_free", {Num(e)});
    for (int frame = 0; frame < 4; ++frame)
    {
        AudioInterface_Tick();
        EXPECT_EQ(Number("audio_is_playing", {Num(music)}), 1.0) << frame;
    }
    // The count outlives the engine's restart: the next test starts at 128.
    Call("audio_channel_num", {Num(128)});
}

// A sound played for no listener (mask 0) leaves that mask as the one the next
// started source takes. A sync group started after it is still heard: its
// tracks are for the default listener.
TEST_F(DataFileSound, SyncGroupStartedAfterASoundForNoListenerIsHeard)
{
    const std::vector<uint8_t> ogg = CorpusOgg("libnogg/square-stereo.ogg");
    if (ogg.empty()) GTEST_SKIP() << "no corpora";
    Load({SoundDef{"tick.wav", 101, 1.0f, 0, 0}, SoundDef{"drums.ogg", 102, 1.0f, 0, 1}}, {Wav(8000, 8000), ogg},
         {"default"});
    const double muted = Number("audio_play_sound", {Num(0), Num(1), Flag(true), Num(1), Num(0), Num(1), Num(0)});
    ASSERT_GE(muted, 400001.0);
    ASSERT_EQ(Number("audio_sound_get_listener_mask", {Num(muted)}), 0.0);
    const int32_t sync = Call("audio_create_sync_group", {Num(1)}).v32;
    ASSERT_EQ(Call("audio_play_in_sync_group", {Num(sync), Num(1)}).v32, 0);
    Call("audio_start_sync_group", {Num(sync)});
    ASSERT_TRUE(TickUntil([&] { return Number("audio_sync_group_is_playing", {Num(sync)}) != 0.0; }));
    // The group's own source: the one playing that no voice owns.
    std::vector<ALuint> voices;
    for (int32_t i = 0; i < Audio_SourceCount(); ++i) voices.push_back(Audio_SourceId(i));
    ALContext* ctx = alcGetCurrentContext();
    std::lock_guard<std::mutex> lock(ctx->mutex);
    int32_t groups = 0;
    for (const ALSource* s = ctx->sourceHead; s; s = s->next)
    {
        if (std::find(voices.begin(), voices.end(), s->id) != voices.end() || s->state != AL_PLAYING) continue;
        ++groups;
        EXPECT_EQ(s->listenerMask, 1u);
    }
    EXPECT_EQ(groups, 1);
}

// The track position of a sync group is what has been heard: a mono group
// paused just after it started has played no more than the time since.
TEST_F(DataFileSound, SyncGroupTrackPositionIsWhatWasHeard)
{
    const std::vector<uint8_t> mono = CorpusOgg("libnogg/thingy.ogg");
    const std::vector<uint8_t> stereo = CorpusOgg("libnogg/sketch008.ogg");
    if (mono.empty() || stereo.empty()) GTEST_SKIP() << "no corpora";
    Load({SoundDef{"voice.ogg", 102, 1.0f, 0, 0}, SoundDef{"music.ogg", 102, 1.0f, 0, 1}}, {mono, stereo}, {"default"});
    for (int32_t sound : {0, 1})
    {
        SCOPED_TRACE(sound == 0 ? "mono" : "stereo");
        const int32_t sync = Call("audio_create_sync_group", {Num(0)}).v32;
        ASSERT_EQ(Call("audio_play_in_sync_group", {Num(sync), Num(sound)}).v32, 0);
        EXPECT_EQ(Number("audio_sync_group_get_track_pos", {Num(sync)}), 0.0);
        const auto start = std::chrono::steady_clock::now();
        Call("audio_start_sync_group", {Num(sync)});
        ASSERT_TRUE(TickUntil([&] { return Number("audio_sync_group_is_playing", {Num(sync)}) != 0.0; }));
        Call("audio_pause_sync_group", {Num(sync)});
        ASSERT_TRUE(TickUntil([&] { return Number("audio_sync_group_is_paused", {Num(sync)}) != 0.0; }));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double position = Number("audio_sync_group_get_track_pos", {Num(sync)});
        EXPECT_GE(position, 0.0);
        EXPECT_LE(position, elapsed + 0.05);
        Call("audio_destroy_sync_group", {Num(sync)});
    }
}

// Emitter settings as a game may hand them over, and handles that name no
// emitter or sync group: stored or clamped as documented, refused with the
// emitter's error, never a crash.
TEST_F(DataFileSound, EmitterAndSyncGroupOddValuesAndBadHandles)
{
    const std::vector<uint8_t> ogg = CorpusOgg("libnogg/thingy.ogg");
    if (ogg.empty()) GTEST_SKIP() << "no corpora";
    Load({SoundDef{"hum.wav", 101, 1.0f, 0, 0}, SoundDef{"voice.ogg", 102, 1.0f, 0, 1}}, {Wav(8000, 8000), ogg},
         {"default"});
    const int32_t e = Call("audio_emitter_create", {}).v32;
    const double nan = std::nan("");
    struct Setting
    {
        const char* set;
        const char* get;
        double value, stored;
    };
    const Setting settings[] = {
        {"audio_emitter_gain", "audio_emitter_get_gain", nan, 0},
        {"audio_emitter_gain", "audio_emitter_get_gain", -2, 0},
        {"audio_emitter_gain", "audio_emitter_get_gain", 3, 3},
        {"audio_emitter_pitch", "audio_emitter_get_pitch", nan, 0},
        {"audio_emitter_pitch", "audio_emitter_get_pitch", -1, 0},
        {"audio_emitter_pitch", "audio_emitter_get_pitch", 0.5, 0.5},
    };
    for (const Setting& s : settings)
    {
        Call(s.set, {Num(e), Num(s.value)});
        EXPECT_EQ(Number(s.get, {Num(e)}), s.stored) << s.set << " " << s.value;
    }
    // A reference beyond the maximum is kept as given, and reaches a voice.
    Call("audio_emitter_falloff", {Num(e), Num(200), Num(100), Num(2)});
    const double on = Number("audio_play_sound_on", {Num(e), Num(0), Flag(true), Num(1)});
    ASSERT_GE(on, 400001.0);
    {
        const AudioVoice* v = Audio_FindInstance(static_cast<int32_t>(on));
        ASSERT_NE(v, nullptr);
        const ALSource* source = AL_FindSource(alcGetCurrentContext(), Audio_SourceId(v->sourceIndex));
        std::lock_guard<std::mutex> lock(alcGetCurrentContext()->mutex);
        EXPECT_EQ(source->refDistance, 200.0f);
        EXPECT_EQ(source->maxDistance, 100.0f);
        EXPECT_EQ(source->rolloff, 2.0f);
        EXPECT_EQ(source->pitch, 0.5f);
    }
    Call("audio_emitter_free", {Num(e)});
    for (const char* name : {"audio_emitter_free", "audio_emitter_get_gain", "audio_emitter_get_listener_mask"})
        EXPECT_EQ(Raised(name, {Num(e)}), "Audio emitter with index " + std::to_string(e) + " does not exist!\n")
            << name;
    EXPECT_EQ(Raised("audio_emitter_position", {Num(99), Num(0), Num(0), Num(0)}),
              "Audio emitter with index 99 does not exist!\n");
    EXPECT_EQ(Number("audio_emitter_exists", {Num(-1)}), 0.0);
    EXPECT_EQ(Number("audio_play_sound_on", {Num(e), Num(0), Flag(false), Num(1)}), -1.0);
    EXPECT_EQ(Number("audio_listener_get_data", {Num(1)}), -1.0);
    EXPECT_EQ(Number("audio_get_listener_info", {Num(1)}), -1.0);
    // A sync group that was destroyed, or never made.
    const int32_t sync = Call("audio_create_sync_group", {Num(0)}).v32;
    Call("audio_destroy_sync_group", {Num(sync)});
    for (int32_t id : {sync, 99, -1})
    {
        for (const char* name : {"audio_start_sync_group", "audio_pause_sync_group", "audio_resume_sync_group",
                                 "audio_stop_sync_group", "audio_destroy_sync_group"})
            Call(name, {Num(id)});
        EXPECT_EQ(Number("audio_sync_group_is_playing", {Num(id)}), 0.0) << id;
        EXPECT_EQ(Number("audio_sync_group_is_paused", {Num(id)}), 0.0) << id;
        EXPECT_EQ(Number("audio_sync_group_get_track_pos", {Num(id)}), -1.0) << id;
        EXPECT_EQ(Call("audio_play_in_sync_group", {Num(id), Num(1)}).v32, 0) << id;
    }
}

// Freeing an emitter silences what plays on it at once and ends it as a stop;
// sounds on another emitter play on.
TEST_F(DataFileSound, FreeingAnEmitterEndsItsPlaybacksAsStopped)
{
    const std::vector<uint8_t> ogg = CorpusOgg("libnogg/thingy.ogg");
    if (ogg.empty()) GTEST_SKIP() << "no corpora";
    Load({SoundDef{"hum.wav", 101, 1.0f, 0, 0}, SoundDef{"voice.ogg", 102, 1.0f, 0, 1}}, {Wav(8000, 8000), ogg},
         {"default"});
    const int32_t gone = Call("audio_emitter_create", {}).v32;
    const int32_t kept = Call("audio_emitter_create", {}).v32;
    std::vector<double> stopped;
    for (int32_t sound : {0, 1})
        stopped.push_back(Number("audio_play_sound_on", {Num(gone), Num(sound), Flag(true), Num(1)}));
    const double other = Number("audio_play_sound_on", {Num(kept), Num(1), Flag(true), Num(1)});
    ASSERT_TRUE(TickUntil([&] { return Number("audio_sound_get_track_position", {Num(stopped[1])}) > 0.0; }));
    Call("audio_emitter_free", {Num(gone)});
    for (double v : stopped) EXPECT_EQ(Number("audio_sound_get_gain", {Num(v)}), 0.0) << v;
    // The slot is free again at once, with the defaults.
    EXPECT_EQ(Call("audio_emitter_create", {}).v32, gone);
    EXPECT_EQ(Number("audio_emitter_get_gain", {Num(gone)}), 1.0);
    ASSERT_TRUE(TickUntil([&] { return Count(80) == 2; }));
    for (const AudioAsyncEvent& e : events)
    {
        if (e.eventNumber != 80) continue;
        EXPECT_EQ(Key(e, "was_stopped")->number, 1.0);
    }
    EXPECT_EQ(Number("audio_is_playing", {Num(other)}), 1.0);
    for (double v : stopped) EXPECT_EQ(Number("audio_is_playing", {Num(v)}), 0.0) << v;
}

// The listeners of a streamed playback set while it plays, on the playback
// or on its emitter, are the ones it keeps when its stream thread plays its
// source again after a seek.
TEST_F(DataFileSound, StreamedPlaybackKeepsItsListenerMaskThroughASeek)
{
    const std::vector<uint8_t> ogg = CorpusOgg("libnogg/thingy.ogg");
    if (ogg.empty()) GTEST_SKIP() << "no corpora";
    Load({SoundDef{"voice.ogg", 102, 1.0f, 0, 0}}, {ogg}, {"default"});
    ASSERT_GT(Number("audio_sound_length", {Num(0)}), 3.0);
    for (const bool onEmitter : {true, false})
    {
        SCOPED_TRACE(onEmitter ? "emitter's mask" : "playback's mask");
        const int32_t e = Call("audio_emitter_create", {}).v32;
        const double voice = Number("audio_play_sound_on", {Num(e), Num(0), Flag(true), Num(1)});
        ASSERT_GE(voice, 400001.0);
        ASSERT_TRUE(TickUntil([&] { return Number("audio_sound_get_track_position", {Num(voice)}) > 0.0; }));
        if (onEmitter) Call("audio_emitter_set_listener_mask", {Num(e), Num(0)});
        else Call("audio_sound_set_listener_mask", {Num(voice), Num(0)});
        Call("audio_sound_set_track_position", {Num(voice), Num(2.0)});
        ASSERT_TRUE(TickUntil([&] { return Number("audio_sound_get_track_position", {Num(voice)}) >= 2.0; }));
        const AudioVoice* v = Audio_FindInstance(static_cast<int32_t>(voice));
        ASSERT_NE(v, nullptr);
        const ALSource* source = AL_FindSource(alcGetCurrentContext(), Audio_SourceId(v->sourceIndex));
        {
            std::lock_guard<std::mutex> lock(alcGetCurrentContext()->mutex);
            EXPECT_EQ(source->listenerMask, 0u);
        }
        Call("audio_emitter_free", {Num(e)});
        ASSERT_TRUE(TickUntil([&] { return Number("audio_is_playing", {Num(0)}) == 0.0 && !v->active; }));
    }
}
