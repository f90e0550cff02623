/*
 * Drives the audio engine end to end under SDL's dummy driver: a game data image is built in
 * memory, its sound chunks go through the loaders, and the results are read back through ids,
 * buffers, printed messages and events. The fixture's Load runs the start-up sequence and keeps
 * the image alive while the loaders' pointers refer to it. Worker threads decode and stream, but
 * their outcome becomes visible through AudioInterface_Tick, so tests tick and then drain events
 * with TakeAudioEvents. Engine, event queue and g_WAD are process-wide, which is why each test
 * drains and resets them. Recording tests replace the capture device with a scripted one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "../Runner/TempFolder.h"
#include "AudioEvents.h"
#include "AudioFiles.h"
#include "DataFile/Writer.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Sound/AL.h"
#include "Files/Sound/ALDevice.h"
#include "Files/Sound/Audio_Capture.h"
#include "Files/Sound/Audio_Data.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Sound/Audio_Interface.h"
#include "Support/Wait.h"

using DataFile::SoundDef;
using DataFile::Writer;
using AudioFiles::CorpusOgg;
using AudioFiles::Wav;

namespace
{
// The engine on SDL's dummy driver with a game data file's sound chunks.
class AudioData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The last argument overwrites any driver already in the environment. It has to be set
        // before Load, which starts the engine.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // Several tests assert an exact number of events, so anything left in the shared queue has
        // to go first.
        TakeAudioEvents();
    }
    void TearDown() override
    {
        // The engine stops while the image is still in memory; the drain follows so that events
        // posted up to and during shutdown do not reach the next test. The g_WAD pointer is then
        // cleared because the vector it points into dies with the fixture.
        AudioInterface_Shutdown();
        TakeAudioEvents();
        g_WAD.base = nullptr;
        g_WAD.size = 0;
        SaveArea_Reset();
    }
    // Builds the file, feeds the three chunks to their loaders, starts the
    // engine and prepares the sounds, as start-up does.
    void Load(const std::vector<std::optional<SoundDef>>& sounds, const std::vector<std::vector<uint8_t>>& audio,
              const std::vector<std::string>& groups, bool damageFirstEntry = false)
    {
        Writer w;
        const int32_t sond = w.AddSounds(sounds).Id();
        const int32_t audo = w.AddAudio(audio).Id();
        // With no group names the chunk is left out altogether, and -1 makes the loading step
        // below skip it.
        const int32_t agrp = groups.empty() ? -1 : w.AddAudioGroups(groups).Id();
        file = w.Build();
        if (damageFirstEntry)
        {
            // The first entry's length word claims more than the file holds.
            const uint32_t entry = DataReader::LoadU32(file.data() + w.PayloadStart(audo) + 4);
            DataReader::StoreU32(file.data() + entry, 0xFFFFFFF0u);
        }
        // From here on g_WAD and the loaders hold pointers into the vector, so the vector must not
        // be resized or rebuilt before shutdown.
        g_WAD.base = file.data();
        g_WAD.size = static_cast<uint32_t>(file.size());
        auto chunk = [&](int32_t id) { return file.data() + w.PayloadStart(id); };
        // A chunk's length word follows its four-byte tag, hence ChunkStart + 4, while
        // PayloadStart gives the first byte after that header.
        auto size = [&](int32_t id) { return DataReader::LoadU32(file.data() + w.ChunkStart(id) + 4); };
        // An ASSERT in a helper returns from the helper alone: on failure the engine is not
        // started, yet the calling test body carries on.
        ASSERT_TRUE(AudioInterface_LoadSOND(chunk(sond), size(sond), file.data()));
        if (agrp >= 0) AudioInterface_LoadAGRP(chunk(agrp), size(agrp), file.data());
        AudioInterface_LoadAUDO(chunk(audo), size(audo), file.data());
        AudioInterface_Init();
        AudioInterface_PrepareSounds();
    }
    // Owns the bytes behind g_WAD and the chunk pointers. Being a member, it outlives TearDown and
    // so the engine's shutdown.
    std::vector<uint8_t> file;
};
} // namespace

TEST_F(AudioData, SoundChunksRegisterBindAndPrepare)
{
    testing::internal::CaptureStdout();
    // Each definition gives name, kind, gain, group and audio entry. Ids are dealt out to present
    // definitions in order, so the empty second slot uses up no id and "music.final.ogg" becomes
    // sound 1, not 2.
    Load({SoundDef{"jump.wav", 101, 0.5f, 0, 0}, std::nullopt, SoundDef{"music.final.ogg", 102, 1.0f, 0, 1},
          SoundDef{"noext", 0, 1.0f, 0, 5}},
         {Wav(2, 22050, 22050), Wav(1, 11025, 10)}, {});
    testing::internal::GetCapturedStdout();
    // Offset 0 registers nothing; names lose their last extension.
    EXPECT_EQ(Audio_ListSounds().size(), 3u);
    EXPECT_EQ(Audio_FindSoundByName("jump"), 0);
    EXPECT_EQ(Audio_FindSoundByName("music.final"), 1);
    EXPECT_EQ(Audio_FindSoundByName("noext"), 2);
    // Lookup is by the shortened name alone; the full file name finds nothing.
    EXPECT_EQ(Audio_FindSoundByName("jump.wav"), -1);
    const AudioSound* wav = Audio_GetSound(0);
    ASSERT_NE(wav, nullptr);
    EXPECT_NE(wav->alBuffer, 0u);
    // 22,050 frames at 22,050 Hz last one second. The two channels do not double the length,
    // because it is counted in frames.
    EXPECT_FLOAT_EQ(Audio_SoundLength(0), 1.0f);
    EXPECT_FLOAT_EQ(Audio_GetSoundGain(0), 0.5f);
    // Kind 102 keeps its encoded bytes for the stream manager.
    const AudioSound* packed = Audio_GetSound(1);
    EXPECT_TRUE(packed->compressed);
    EXPECT_FALSE(packed->streamed);
    // Zero is OpenAL's name for no buffer, so nothing has been decoded or uploaded for this sound
    // yet.
    EXPECT_EQ(packed->alBuffer, 0u);
    // A 44-byte WAV header plus 10 mono frames of 2 bytes gives 64 bytes.
    EXPECT_EQ(packed->compressedSize, 44 + 10 * 2); // the whole WAV image of entry 1
    // An entry no sound claims (index 5 has none) leaves the sound without data.
    EXPECT_EQ(Audio_GetSound(2)->data, nullptr);
    EXPECT_EQ(Audio_GetSoundType(0), 0);
}

TEST_F(AudioData, EntryPastItsBlockIsNotBound)
{
    testing::internal::CaptureStdout();
    // Only entry 0 gets the oversized length. Sound b sits behind it with a good entry, to show
    // that rejecting one entry does not stop the rest from being bound.
    Load({SoundDef{"a.wav", 101, 1.0f, 0, 0}, SoundDef{"b.wav", 101, 1.0f, 0, 1}}, {Wav(1, 8000, 8), Wav(1, 8000, 8)},
         {}, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Audio entry 0 of group 0 runs past its block\n"), std::string::npos);
    EXPECT_EQ(Audio_GetSound(0)->data, nullptr);
    EXPECT_EQ(Audio_GetSound(0)->alBuffer, 0u);
    EXPECT_NE(Audio_GetSound(1)->alBuffer, 0u);
}

TEST_F(AudioData, OggDecodedAtLoad)
{
    const std::vector<uint8_t> ogg = CorpusOgg("libnogg/square-stereo.ogg");
    if (ogg.empty()) GTEST_SKIP() << "no corpora";
    testing::internal::CaptureStdout();
    // Kind 103 is decoded while loading. The second entry is 64 bytes of value 7, which cannot
    // open as Ogg since it lacks the "OggS" page mark; the failure must be reported without
    // affecting the first sound.
    Load({SoundDef{"tone.ogg", 103, 1.0f, 0, 0}, SoundDef{"bad.ogg", 103, 1.0f, 0, 1}},
         {ogg, std::vector<uint8_t>(64, 7)}, {});
    const std::string out = testing::internal::GetCapturedStdout();
    // Messages carry the full file name, extension included, unlike the names used for lookup.
    EXPECT_NE(out.find("Decoding ogg tone.ogg ...\n"), std::string::npos);
    EXPECT_NE(out.find("Error -132 opening ogg stream for bad.ogg\n"), std::string::npos);
    const AudioSound* s = Audio_GetSound(0);
    ASSERT_NE(s->alBuffer, 0u);
    // 20 frames at 4000 Hz.
    EXPECT_FLOAT_EQ(Audio_SoundLength(0), 20.0f / 4000.0f);
    EXPECT_EQ(Audio_GetSound(1)->alBuffer, 0u);
}

// A compressed sound plays through its voice's stream thread and, once the
// stream ends, the voice is released and reported finished.
TEST_F(AudioData, CompressedSoundStreamsToItsEnd)
{
    const std::vector<uint8_t> ogg = CorpusOgg("libnogg/square-stereo.ogg");
    if (ogg.empty()) GTEST_SKIP() << "no corpora";
    testing::internal::CaptureStdout();
    // The same Ogg data as in the load-time decoding test, but kind 102 leaves it encoded until a
    // voice plays it.
    Load({SoundDef{"tone.ogg", 102, 1.0f, 0, 0}}, {ogg}, {});
    AudioPlayRequest r;
    r.sound = Audio_GetSound(0);
    r.soundId = 0;
    const int32_t instance = Audio_PlaySound(r);
    // Voice instances are numbered from 400001, well clear of loaded sounds (from 0), buffer
    // sounds (from 100000) and play queues (from 200000), so an id's range tells what it refers
    // to.
    ASSERT_GE(instance, 400001);
    EXPECT_TRUE(Audio_IsPlaying(instance));
    std::vector<AudioAsyncEvent> ended;
    // The second callable is the step repeated while waiting. It has to tick, because the end of
    // the stream turns into an event during a tick and not on the stream thread's own account.
    TestWait::Until([&] { return !ended.empty(); },
                    [&]
                    {
                        AudioInterface_Tick();
                        for (AudioAsyncEvent& e : TakeAudioEvents())
                            if (e.eventNumber == 80) ended.push_back(std::move(e));
                    });
    testing::internal::GetCapturedStdout();
    // Guards the indexing below and checks that the end was reported once, not once per tick.
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(Key(ended[0], "sound_id")->number, instance);
    EXPECT_EQ(Key(ended[0], "asset_id")->number, 0.0);
    // Zero marks a sound that ran out by itself, as opposed to one that was stopped.
    EXPECT_EQ(Key(ended[0], "was_stopped")->number, 0.0);
    // The voice is released once its stream thread has seen the end too.
    TestWait::Until([&] { return !Audio_IsPlaying(instance); }, [] { AudioInterface_Tick(); });
    EXPECT_FALSE(Audio_IsPlaying(instance));
}

// A group file read by audio_group_load is handed over at the next tick,
// loads on its thread with rising progress, and reports event 72 once.
TEST_F(AudioData, GroupLoadThenEvent)
{
    TempFolder bundle;
    // Group files are looked for beside the game file, so pointing its path into the temporary
    // folder is enough to have audiogroup1.dat and audiogroup2.dat found.
    SaveArea_SetGameFilePath(bundle / "game.win");
    const std::vector<uint8_t> group = DataFile::BuildAudioGroupFile(
        {Wav(1, 8000, 80), Wav(1, 8000, 160), Wav(1, 8000, 240), Wav(1, 8000, 320)});
    std::ofstream(bundle / "audiogroup1.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(group.data()), static_cast<std::streamsize>(group.size()));
    // A well-formed outer tag followed by the wrong inner one. The explicit 16 is needed because
    // the text holds zero bytes: two headers of a four-byte tag and a four-byte length.
    std::ofstream(bundle / "audiogroup2.dat", std::ios::binary).write("FORM\0\0\0\0LIST\0\0\0\0", 16);
    testing::internal::CaptureStdout();
    std::vector<std::optional<SoundDef>> sounds;
    for (int i = 0; i < 4; ++i) sounds.push_back(SoundDef{"g" + std::to_string(i) + ".wav", 101, 1.0f, 1, i});
    sounds.push_back(SoundDef{"other.wav", 101, 1.0f, 2, 0});
    Load(sounds, {}, {"audiogroup_default", "music", "broken"});
    EXPECT_FALSE(Audio_GroupIsLoaded(1));
    // Group 0 has no load of its own and reads as complete from the start, whereas group 1 has
    // sounds waiting and reads 0.
    EXPECT_EQ(Audio_GroupLoadProgress(0), 100.0);
    EXPECT_EQ(Audio_GroupLoadProgress(1), 0.0);
    EXPECT_STREQ(Audio_GroupName(1), "music");
    EXPECT_STREQ(Audio_GroupName(7), "<undefined>");
    // Group 0 cannot be requested, and with three names the valid indices end at 2, so 3 is
    // refused as well.
    EXPECT_FALSE(AudioInterface_GroupLoad(0));
    EXPECT_FALSE(AudioInterface_GroupLoad(3));
    EXPECT_FALSE(AudioInterface_GroupLoad(4)); // no such group
    EXPECT_TRUE(AudioInterface_GroupLoad(1));
    // True means that the request was accepted. The bad format of this group's file comes to light
    // later, as a printed message.
    EXPECT_TRUE(AudioInterface_GroupLoad(2));
    AudioInterface_Tick();
    EXPECT_TRUE(Audio_GroupIsLoading(1));
    EXPECT_FALSE(AudioInterface_GroupLoad(1)); // already loading
    // Waits for the loading thread alone. The group's state does not change here; the tick after
    // it moves the group from loading to loaded and posts the event.
    Audio_GroupWaitForLoad(1);
    EXPECT_EQ(Audio_GroupLoadProgress(1), 100.0);
    AudioInterface_Tick();
    EXPECT_TRUE(Audio_GroupIsLoaded(1));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Audio group 1 -> Loading...\nAudio group 1 -> Loaded\n"), std::string::npos);
    // The id is the tag "LIST" read as a little-endian word: bytes 4c 49 53 54 become 5453494c.
    EXPECT_NE(out.find("Format error loading audiogroup2.dat, id=5453494c, size=00000000\n"), std::string::npos);
    EXPECT_FALSE(Audio_GroupIsLoaded(2));
    std::vector<AudioAsyncEvent> events = TakeAudioEvents();
    // Two groups were requested but one event arrives, so a group that fails to load posts none.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventNumber, 72);
    EXPECT_EQ(Key(events[0], "type")->text, "audiogroup_load");
    EXPECT_EQ(Key(events[0], "group_id")->number, 1.0);
    EXPECT_NE(Audio_GetSound(3)->alBuffer, 0u);
    EXPECT_EQ(Audio_GroupSounds(1), (std::vector<int32_t>{0, 1, 2, 3}));

    // Unloading drops the buffers at the next step with nothing playing.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Audio_GroupUnload(1));
    // The first unload is still waiting for a tick, and a second request in the meantime is
    // refused.
    EXPECT_FALSE(Audio_GroupUnload(1));
    AudioInterface_Tick();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Audio group 1 -> Unloading...\nAudio group 1 -> Unloaded\n");
    EXPECT_EQ(Audio_GetSound(3)->alBuffer, 0u);
    EXPECT_FALSE(Audio_GroupIsLoaded(1));
}

TEST_F(AudioData, GroupProgressCountsPreparedSounds)
{
    testing::internal::CaptureStdout();
    std::vector<std::optional<SoundDef>> sounds;
    // The four sounds share a name on purpose of brevity; they differ in their audio entry, and
    // nothing here looks them up by name.
    for (int i = 0; i < 4; ++i) sounds.push_back(SoundDef{"s.wav", 101, 1.0f, 1, i});
    Load(sounds, {}, {"default", "four"});
    const std::vector<uint8_t> group = DataFile::BuildAudioGroupFile({Wav(1, 8000, 8), Wav(1, 8000, 8), Wav(1, 8000, 8), Wav(1, 8000, 8)});
    // The group calls receive this heap block directly, bypassing the file reading, and the
    // loading thread works from it. It must therefore stay valid beyond this function's local
    // vector.
    auto* data = new uint8_t[group.size()];
    std::memcpy(data, group.data(), group.size());
    // Skips the two 8-byte headers, outer and chunk, so the bound block starts at the payload and
    // its size shrinks by the same 16 bytes.
    Audio_BindAUDO(data + 16, static_cast<uint32_t>(group.size() - 16), data, group.size(), 1);
    EXPECT_EQ(Audio_GroupSoundCount(1), 4);
    ASSERT_TRUE(Audio_GroupStartLoad(1, data));
    EXPECT_FALSE(Audio_GroupStartLoad(1, data));
    Audio_GroupWaitForLoad(1);
    // Loading until the step sees the thread done.
    EXPECT_EQ(Audio_GroupLoadProgress(1), 100.0);
    // The thread has finished, but no tick has run since, so progress reads 100 while the group
    // still counts as loading.
    EXPECT_TRUE(Audio_GroupIsLoading(1));
    // A negative gain is clamped to 0 instead of inverting the signal, and an unknown group reads
    // as 1, which leaves volume unchanged.
    Audio_GroupSetGain(1, -2.0f, 0);
    EXPECT_EQ(Audio_GroupGetGain(1), 0.0f);
    EXPECT_EQ(Audio_GroupGetGain(9), 1.0f);
    testing::internal::GetCapturedStdout();
}

TEST_F(AudioData, BufferSoundsAndLength)
{
    Load({}, {}, {});
    // The four extra bytes make room for the first sound, which starts at offset 4 and still takes
    // 44,100 bytes.
    std::vector<uint8_t> pcm(44100 + 4, 0);
    // 44,100 bytes of 16-bit stereo at 11,025 Hz is one second.
    const int32_t id = Audio_CreateBufferSound(pcm.data(), 7, 2, 11025, 4, 44100, 1);
    EXPECT_EQ(id, 100000);
    EXPECT_FLOAT_EQ(Audio_SoundLength(id), 1.0f);
    // One byte per sample and one channel: 8,000 bytes at 8,000 Hz is again one second.
    const int32_t second = Audio_CreateBufferSound(pcm.data(), 8, 1, 8000, 0, 8000, 0);
    EXPECT_EQ(second, 100001);
    EXPECT_FLOAT_EQ(Audio_SoundLength(second), 1.0f);
    // Freeing returns the id of the buffer the sound was made from, here 7, so a caller can
    // release it. A second free finds the slot empty and returns -1.
    EXPECT_EQ(Audio_FreeBufferSound(id), 7);
    EXPECT_EQ(Audio_FreeBufferSound(id), -1);
    // The freed slot is taken first.
    EXPECT_EQ(Audio_CreateBufferSound(pcm.data(), 9, 2, 11025, 0, 400, 2), 100000);
}

TEST_F(AudioData, PlayQueueReportsEachBufferAndItsRelease)
{
    Load({}, {}, {});
    // 10 s of stereo: the last buffer cannot play out however slowly the test runs.
    std::vector<int16_t> pcm(882000, 100);
    testing::internal::CaptureStdout();
    const int32_t queue = Audio_CreatePlayQueue(2, 44100, 0, true);
    EXPECT_EQ(queue, 200000);
    EXPECT_EQ(Audio_QueueSound(queue + 5, reinterpret_cast<uint8_t*>(pcm.data()), 1, 0, 100), -1);
    int32_t instance = -1;
    // The largest size equals the whole vector, 882,000 samples of 2 bytes, so a read from offset
    // 0 ends exactly at its last byte.
    const int32_t sizes[3] = {882, 1764, 1764000}; // 10 ms, 20 ms, 10 s
    for (int b = 0; b < 3; ++b)
        instance = Audio_QueueSound(queue, reinterpret_cast<uint8_t*>(pcm.data()), 10 + b, 0, sizes[b]);
    EXPECT_GE(instance, 400001);
    // The comparison covers the whole output, so the three valid calls must have printed nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "create queue 200000\naudio_queue_buffer_sound: Invalid queue id: 200005\n");
    AudioPlayRequest r;
    r.sound = Audio_GetSound(queue);
    r.soundId = queue;
    // Playing takes the queue's voice again, under a new instance id.
    ASSERT_GT(Audio_PlaySound(r), instance);
    // The first buffer (10 ms) plays out; the next tick reports it.
    std::vector<AudioQueueEvent> events;
    TestWait::Until([&] { return !events.empty(); },
                    [&]
                    {
                        AudioInterface_Tick();
                        for (const AudioAsyncEvent& e : TakeAudioEvents())
                            if (e.eventNumber == 74)
                                events.push_back({static_cast<int32_t>(Key(e, "queue_id")->number),
                                                  static_cast<int32_t>(Key(e, "buffer_id")->number),
                                                  static_cast<uint8_t>(Key(e, "queue_shutdown")->number)});
                    });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].queueId, queue);
    EXPECT_EQ(events[0].bufferId, 10);
    // A buffer that simply played out carries flag 0; release by freeing the queue is what sets it
    // to 1.
    EXPECT_EQ(events[0].shutdown, 0);
    // Freeing the queue reports the buffers still queued, with the shutdown flag.
    Audio_FreePlayQueue(queue);
    // Taken straight from the queue without a tick, so these are the raw records and not yet
    // asynchronous events.
    std::vector<AudioQueueEvent> rest = Audio_TakeQueueEvents();
    // The count is left open because buffer 11 is short and may have finished before the queue was
    // freed. Buffer 12 is too long for that and has to come last.
    ASSERT_GE(rest.size(), 1u);
    for (const AudioQueueEvent& q : rest)
    {
        EXPECT_EQ(q.queueId, queue);
        EXPECT_EQ(q.shutdown, 1);
    }
    EXPECT_EQ(rest.back().bufferId, 12);
    EXPECT_EQ(Audio_GetSound(queue), nullptr);
}

// Recording through a device made here: packets arrive, a read never writes
// more than it was asked for, and starts and stops reuse slots.
namespace
{
// Deriving from the device type lets the engine pass the fake around as an ordinary device
// pointer. The casts back in the functions below hold because FakeOpen creates each device they
// are given.
struct FakeCapture : ALCdevice_struct
{
    // Samples waiting to be read, oldest first. Tests fill it directly in place of a microphone.
    std::vector<int16_t> held;
    bool running = false;
};
std::vector<std::string> g_FakeNames = {"Fake Microphone", "Second Mic"};
std::vector<std::string> FakeList()
{
    return g_FakeNames;
}
// Gives a test access to the device the engine has just opened. It does not own it: after
// FakeClose the pointer must not be used until another open sets it.
FakeCapture* g_LastFake = nullptr;
ALCdevice_struct* FakeOpen(const char* name)
{
    // This device is listed but refuses to open, which exercises the failure path of starting a
    // recording.
    if (std::string(name) == "Second Mic") return nullptr;
    g_LastFake = new FakeCapture();
    return g_LastFake;
}
void FakeStart(ALCdevice_struct* d)
{
    static_cast<FakeCapture*>(d)->running = true;
}
void FakeStop(ALCdevice_struct* d)
{
    static_cast<FakeCapture*>(d)->running = false;
}
uint32_t FakeAvailable(ALCdevice_struct* d)
{
    // Counts samples, not bytes; the recorder's own figure is in bytes and so twice as large.
    return static_cast<uint32_t>(static_cast<FakeCapture*>(d)->held.size());
}
void FakeRead(ALCdevice_struct* d, void* out, uint32_t samples)
{
    auto* f = static_cast<FakeCapture*>(d);
    // Limits the copy to what is held. Asking for 2 samples of 5 copies 4 bytes and leaves 3
    // samples, in order, for the next read.
    const size_t n = std::min<size_t>(samples, f->held.size());
    std::memcpy(out, f->held.data(), n * 2);
    f->held.erase(f->held.begin(), f->held.begin() + static_cast<std::ptrdiff_t>(n));
}
bool FakeClose(ALCdevice_struct* d)
{
    // The cast comes first so that the derived destructor runs and frees the sample vector,
    // whatever destructor the base has.
    delete static_cast<FakeCapture*>(d);
    return true;
}
// Entries are matched by position. FakeStart and FakeStop have the same signature, so swapping
// them would still compile.
const AudioCaptureBackend kFake = {FakeList, FakeOpen, FakeStart, FakeStop, FakeAvailable, FakeRead, FakeClose};
} // namespace

TEST_F(AudioData, RecordingThroughAFakeDevice)
{
    Load({}, {}, {});
    // Has to precede the first recorder call, since the device list and every open come from the
    // backend.
    Audio_SetCaptureBackend(&kFake);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Audio_RecorderCount(), 2);
    std::string name;
    EXPECT_EQ(Audio_RecorderInfo(0, name), 0);
    EXPECT_EQ(name, "Fake Microphone");
    // Device indices are 0 and 1 here; 2 is the first out of range and gives status 1 instead of
    // 0.
    EXPECT_EQ(Audio_RecorderInfo(2, name), 1);
    EXPECT_EQ(Audio_StartRecording(-1), -1);
    EXPECT_EQ(Audio_StartRecording(1), -1);
    const int32_t channel = Audio_StartRecording(0);
    EXPECT_EQ(channel, 0);
    // One device cannot be recorded twice at once, so the channel already running is left alone.
    EXPECT_EQ(Audio_StartRecording(0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "audio_get_recorder_info: device 2 not available\n"
              "audio_start_recording: device -1 out of range\n"
              "audio_start_recording : Unable to open recording device 'Second Mic'\n"
              "audio_start_recording: device 0 already recording\n");
    ASSERT_NE(g_LastFake, nullptr);
    g_LastFake->held = {1, 2, 3, 4, 5};
    // Five 16-bit samples make 10 bytes. An unknown channel reports 0 rather than an error.
    EXPECT_EQ(Audio_RecorderAvailable(channel), 10);
    EXPECT_EQ(Audio_RecorderAvailable(5), 0);
    // A read of 4 bytes writes 4 bytes, whatever is waiting.
    int16_t small[3] = {-1, -1, -1};
    Audio_RecorderRead(channel, small, 4);
    EXPECT_EQ(small[0], 1);
    EXPECT_EQ(small[1], 2);
    EXPECT_EQ(small[2], -1);
    // What is left becomes one event 73 with its bytes.
    TakeAudioEvents();
    AudioInterface_Tick();
    std::vector<AudioAsyncEvent> events = TakeAudioEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventNumber, 73);
    EXPECT_EQ(Key(events[0], "channel_index")->number, 0.0);
    EXPECT_EQ(Key(events[0], "data_len")->number, 6.0);
    // The samples 3, 4 and 5 as little-endian byte pairs, 6 bytes in total, continuing where the
    // explicit read stopped.
    EXPECT_EQ(events[0].buffer, (std::vector<uint8_t>{3, 0, 4, 0, 5, 0}));
    // The buffer went with the event's map.
    EXPECT_EQ(Buffer_Get(static_cast<int32_t>(Key(events[0], "buffer_id")->number)), nullptr);
    EXPECT_EQ(DS_GetMap(events[0].map), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Audio_StopRecording(channel), 0);
    EXPECT_EQ(Audio_StopRecording(channel), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "audio_stop_recording : recorder 0 is not currently recording\n");
    EXPECT_EQ(Audio_StartRecording(0), 0); // the freed slot again
    Audio_SetCaptureBackend(nullptr);
}

// A handler that deletes the recording's buffer and makes one of its own
// (which takes the freed index) keeps its own after the event.
TEST_F(AudioData, AHandlerThatDeletesTheRecordingBufferKeepsTheBufferItMakes)
{
    Load({}, {}, {});
    Audio_SetCaptureBackend(&kFake);
    const int32_t channel = Audio_StartRecording(0);
    ASSERT_EQ(channel, 0);
    ASSERT_NE(g_LastFake, nullptr);
    g_LastFake->held = {1, 2, 3};
    TakeAudioEvents();
    AudioInterface_Tick();
    int32_t sent = -1, made = -1;
    // The callback runs for each event while its map and buffer still exist; their release follows
    // afterwards. Freeing and creating inside it therefore lands between delivery and that
    // release.
    const std::vector<AudioAsyncEvent> events = TakeAudioEvents(
        [&](const AudioAsyncEvent& e)
        {
            sent = static_cast<int32_t>(Key(e, "buffer_id")->number);
            Buffer_Free(sent);
            made = Buffer_Create(16, BUFFER_GROW, 1);
        });
    ASSERT_EQ(events.size(), 1u);
    // A precondition for the next check: if the index had not been reused, a release going by
    // index alone could not hit the handler's buffer and the test would prove nothing.
    ASSERT_EQ(made, sent) << "the new buffer takes the freed index";
    EXPECT_NE(Buffer_Get(made), nullptr) << "the handler's own buffer was freed";
    Buffer_Free(made);
    Audio_StopRecording(channel);
    Audio_SetCaptureBackend(nullptr);
}

TEST_F(AudioData, StatisticsForTheOverlay)
{
    // Starting from -1 shows that the count is written even when there is no engine and the result
    // is null.
    int32_t count = -1;
    EXPECT_EQ(AudioInterface_GetStats(&count), nullptr); // no engine yet
    EXPECT_EQ(count, 0);
    Load({}, {}, {});
    AudioSourceStats* stats = AudioInterface_GetStats(&count);
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(count, Audio_SourceCount());
    EXPECT_STREQ(stats[0].label, "none");
    // The array belongs to the caller and is released with delete[].
    delete[] stats;
    Audio_EmitterCreate();
    const int32_t b = Audio_EmitterCreate();
    int32_t highest = 0, size = 0;
    // Returns how many emitters exist and fills in the highest id and the table's size, which may
    // exceed the number in use.
    EXPECT_EQ(AudioInterface_CountEmitters(&highest, &size), 2);
    EXPECT_EQ(highest, b);
    EXPECT_GE(size, 2);
    EXPECT_EQ(AudioInterface_FindSound("nothing"), -1);
}
