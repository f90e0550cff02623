/*
 * Runs the whole engine through its public functions, with a device thread mixing while the test
 * thread gives orders. The path under test goes from a sound in a table, through a play request,
 * to a voice, its source and at last a record in the finished queue. Audio_Tick moves this along:
 * it advances gain ramps, releases stopped voices and reopens a changed device. Tests on the
 * Engine fixture get a fresh engine each, while the EngineDevices tests choose their own device
 * and clean up themselves. Sample memory has to outlive the engine that plays it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "Files/Option/CommandLine.h"
#include "Files/Sound/ALDevice.h"
#include "Files/Sound/ALMixer.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Sound/Audio_Memory.h"
#include "PlayPosition.h"
#include "Support/Wait.h"

namespace
{
// Nanoseconds, moved by hand. The value carries over from one test to the next, so tests add to it
// or subtract from it and do not rely on its start value. It is atomic because the clock may be
// read from a device thread.
std::atomic<int64_t> g_FakeNow{1000000000};
int64_t FakeNow()
{
    return g_FakeNow.load();
}

// The engine on SDL's dummy driver: its callback thread mixes in real time.
class Engine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The driver has to be chosen before Audio_Init, since SDL reads the variable when its
        // audio starts.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        Audio_Init();
    }
    void TearDown() override
    {
        // The engine goes down before the clock is reset. The samples are a member of the fixture,
        // so they are freed only after this function has run.
        Audio_Shutdown();
        Audio_SetClock(nullptr);
    }
    // An asset sound of 16-bit mono samples at 44100 Hz.
    int32_t Sound(float seconds, const char* name = "snd.wav")
    {
        // Kept in the fixture instead of a local, so that the data lives as long as the source
        // that plays it. The byte size passed on below is twice the sample count.
        auto& pcm = samples.emplace_back(std::make_unique<std::vector<int16_t>>(
            static_cast<size_t>(seconds * 44100.0f), static_cast<int16_t>(1000)));
        auto* sound = new AudioSound();
        sound->name = name;
        sound->gain.Init(1.0f);
        alGenBuffers(1, &sound->alBuffer);
        alBufferData(sound->alBuffer, AL_FORMAT_MONO16, pcm->data(), static_cast<int32_t>(pcm->size() * 2), 44100);
        return Audio_AddSound(AudioTable_Asset, sound);
    }
    // Returns the instance id, which starts at 400001, or -1 when the sound could not be played.
    int32_t Play(int32_t sound, float priority = 0.0f, bool loop = false)
    {
        AudioPlayRequest r;
        r.sound = Audio_GetSound(sound);
        r.soundId = sound;
        r.priority = priority;
        r.loop = loop;
        return Audio_PlaySound(r);
    }
    // Goes from instance to voice, to source index, to source id, to the record. It gives null
    // once the instance is gone, so tests that look at a source after a stop fetch the pointer
    // before it.
    ALSource* SourceOf(int32_t instance)
    {
        AudioVoice* v = Audio_FindInstance(instance);
        return v ? AL_FindSource(alcGetCurrentContext(), Audio_SourceId(v->sourceIndex)) : nullptr;
    }
    // A copy of a source record, taken under the context lock: the mixer
    // thread writes these fields.
    static ALSource Snap(const ALSource* source)
    {
        // The copy is made before the lock is released, as the return value is built before locals
        // are destroyed. Reading through the pointer directly would race the mixer.
        std::lock_guard<std::mutex> lock(alcGetCurrentContext()->mutex);
        return *source;
    }
    // Ticks until the finished queue holds n records.
    std::vector<VoiceEndRecord> WaitFinished(int32_t n)
    {
        // The result of the wait is dropped, so after a timeout the vector may be shorter than n.
        // Callers check its size before they index it.
        TestWait::Until([n] { return Audio_GetFinishedCount() >= n; }, [] { Audio_Tick(); });
        std::vector<VoiceEndRecord> out(static_cast<size_t>(Audio_GetFinishedCount()));
        // Empties the queue as well, so a second call waits for new records only. The vector is
        // sized from the count first because the records are written straight into it.
        Audio_TakeFinished(out.data());
        return out;
    }
    std::vector<std::unique_ptr<std::vector<int16_t>>> samples;
};
} // namespace

TEST_F(Engine, MixesInTheDeviceCallback)
{
    ALCdevice_struct* device = alcGetContextsDevice(alcGetCurrentContext());
    // Fails here if the engine fell back to the null device, which would also move the offset and
    // hide the difference.
    ASSERT_NE(dynamic_cast<ALCdevice_host*>(device), nullptr) << "the dummy driver opens as a real device";
    const int32_t id = Play(Sound(5.0f), 0, true);
    ASSERT_GE(id, 400001);
    ALSource* source = SourceOf(id);
    EXPECT_TRUE(TestWait::Until([&] { return Snap(source).offset > 0; }));
    EXPECT_GT(g_ALMixerLastMixTime.load(), 0);
}

TEST_F(Engine, SoundThatPlaysToItsEndFinishesOnce)
{
    const int32_t snd = Sound(0.02f);
    const int32_t id = Play(snd);
    const std::vector<VoiceEndRecord> done = WaitFinished(1);
    // An exact size, not a minimum: a sound reported twice in the same tick would show up here.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].instanceId, id);
    EXPECT_EQ(done[0].soundId, snd);
    EXPECT_EQ(done[0].wasStopped, 0u);
    // The same source again: a second record, finished after the first.
    const int32_t again = Play(snd);
    const std::vector<VoiceEndRecord> second = WaitFinished(1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].instanceId, again);
}

TEST_F(Engine, DeferredStopIsSilentAtOnceAndReleasedTwoTicksLater)
{
    // Looped, so the sound cannot end by itself and whatever ends it must come from the stop.
    const int32_t id = Play(Sound(5.0f), 0, true);
    // Voice and source are fetched before the stop, because they are still examined after the
    // instance counts as no longer playing.
    AudioVoice* voice = Audio_FindInstance(id);
    ALSource* source = SourceOf(id);
    Audio_StopSound(id);
    EXPECT_EQ(Snap(source).gain, 0.0f);
    EXPECT_FALSE(Audio_IsPlaying(id));
    // The first tick leaves the voice held and its source running at gain 0. The second one stops
    // the source, takes its buffer off and frees the voice.
    Audio_Tick();
    EXPECT_TRUE(voice->active);
    EXPECT_EQ(Snap(source).state, static_cast<uint32_t>(AL_PLAYING));
    Audio_Tick();
    EXPECT_FALSE(voice->active);
    EXPECT_EQ(Snap(source).state, static_cast<uint32_t>(AL_STOPPED));
    EXPECT_EQ(Snap(source).buffer, nullptr);
    const std::vector<VoiceEndRecord> done = WaitFinished(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].wasStopped, 1u);
}

TEST_F(Engine, StoppedBeforeItsEndFinishesOnceAsStopped)
{
    const int32_t id = Play(Sound(0.05f));
    ALSource* source = SourceOf(id);
    Audio_StopSound(id);
    // The silenced source plays on to its end, and the mixer reports that end too.
    EXPECT_TRUE(TestWait::Until([&] { return Snap(source).state == static_cast<uint32_t>(AL_STOPPED); }));
    const std::vector<VoiceEndRecord> done = WaitFinished(1);
    // One more tick gives a wrongly doubled record the chance to appear before the count is
    // checked.
    Audio_Tick();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].wasStopped, 1u);
    EXPECT_EQ(Audio_GetFinishedCount(), 0);
}

TEST_F(Engine, StealingTakesTheLowestPriorityBelowTheNewOne)
{
    const int32_t snd = Sound(5.0f);
    std::vector<int32_t> ids;
    // Fills all 128 sources with looping sounds of equal priority, so no voice frees itself during
    // the test.
    for (int i = 0; i < 128; ++i) ids.push_back(Play(snd, 5.0f, true));
    // Equal priority is not enough to take a voice: 5 against 5 is refused with -1, while 6
    // against 5 succeeds. Among equals the first voice started is the one to go.
    EXPECT_EQ(Play(snd, 5.0f, true), -1);
    EXPECT_GE(Play(snd, 6.0f, true), 400001);
    EXPECT_EQ(Audio_FindInstance(ids[0]), nullptr);
    EXPECT_NE(Audio_FindInstance(ids[1]), nullptr);
    const std::vector<VoiceEndRecord> done = WaitFinished(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].instanceId, ids[0]);
    EXPECT_EQ(done[0].wasStopped, 1u);
    // A streamed voice is never taken for a sound held in memory.
    Audio_FindInstance(ids[1])->streamed = true;
    // With the first voice gone and the second marked as streamed, the third is the next candidate
    // and loses its place.
    EXPECT_GE(Play(snd, 7.0f, true), 400001);
    EXPECT_NE(Audio_FindInstance(ids[1]), nullptr);
    EXPECT_EQ(Audio_FindInstance(ids[2]), nullptr);
    // The mark was set by hand on a voice with an ordinary buffer, so it is taken off before the
    // engine shuts down.
    Audio_FindInstance(ids[1])->streamed = false;
}

TEST_F(Engine, ChannelCountRoundsUpToAMultipleOfFour)
{
    const struct
    {
        // Counts go up to the next multiple of four: 5 becomes 8, 129 becomes 132, and 128 stays.
        int32_t asked, count;
    } cases[] = {{2, 4}, {3, 4}, {5, 8}, {7, 8}, {1, 4}, {128, 128}, {129, 132}};
    const int32_t snd = Sound(5.0f);
    const int32_t id = Play(snd, 0, true);
    testing::internal::CaptureStdout();
    for (const auto& c : cases)
    {
        Audio_ChannelNum(c.asked);
        EXPECT_EQ(Audio_SourceCount(), c.count) << c.asked;
        EXPECT_EQ(Audio_GetSourceCount(), c.count);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Audio setting channel count to 4\n"), std::string::npos);
    Audio_ChannelNum(128);
    // No tick has run, so the record was queued by the channel change itself. The voice stopped
    // once, at the first change, and the later ones add nothing.
    std::vector<VoiceEndRecord> done(static_cast<size_t>(Audio_GetFinishedCount()));
    Audio_TakeFinished(done.data());
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].instanceId, id);
    EXPECT_EQ(done[0].wasStopped, 1u);
}

TEST_F(Engine, GainRampsFollowTheAudioClock)
{
    // Set before the ramps begin, so that their start and their progress are measured on the same
    // clock.
    Audio_SetClock(FakeNow);
    const int32_t snd = Sound(5.0f);
    const int32_t a = Play(snd, 0, true);
    const int32_t b = Play(snd, 0, true);
    // A duration of 0 sets the gain at once, without a tick, and on both playbacks of the sound.
    Audio_SoundGain(snd, 0.5f, 0);
    EXPECT_EQ(Snap(SourceOf(a)).gain, 0.5f);
    EXPECT_EQ(Snap(SourceOf(b)).gain, 0.5f);
    Audio_SoundGain(snd, 1.0f, 1000);
    // Half of the 1000 ms ramp from 0.5 to 1 has passed: 0.5 + 0.5 * 0.5 = 0.75.
    g_FakeNow += 500000000;
    Audio_Tick();
    EXPECT_FLOAT_EQ(Audio_GetSoundGain(snd), 0.75f);
    EXPECT_FLOAT_EQ(Snap(SourceOf(a)).gain, 0.75f);
    // Now 1100 ms have passed. The ramp stops at its target instead of running on to 1.05.
    g_FakeNow += 600000000;
    Audio_Tick();
    EXPECT_EQ(Snap(SourceOf(b)).gain, 1.0f);
}

TEST_F(Engine, SoundSettings)
{
    const int32_t snd = Sound(1.0f, "boom.wav");
    Audio_SoundPitch(snd, 1000.0f);
    // Pitch is limited to the range from 0.0039 to 256, so a pitch of 0 cannot freeze a sound.
    EXPECT_EQ(Audio_GetSoundPitch(snd), 256.0f);
    Audio_SoundPitch(snd, 0.0f);
    EXPECT_EQ(Audio_GetSoundPitch(snd), 0.0039f);
    // The name is stored without its extension, and the lookup uses the short form.
    EXPECT_EQ(Audio_FindSoundByName("boom"), snd);
    EXPECT_STREQ(Audio_GetSoundName(snd), "boom");
    EXPECT_EQ(Audio_GetSoundType(snd), 0);
    EXPECT_EQ(Audio_GetSoundGain(987654), 0.0f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Audio_GetSound(55), nullptr);
    AudioPlayRequest missing;
    missing.soundId = 55;
    EXPECT_EQ(Audio_PlaySound(missing), -1);
    // The lookup prints the first line and the failed play the second. Both report failure by
    // their result, null and -1.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "invalid vector subscript\nError: No sound found for asset index 55\n");
}

TEST_F(Engine, LengthPositionAndLoopPoints)
{
    const int32_t snd = Sound(3.0f);
    EXPECT_FLOAT_EQ(Audio_SoundLength(snd), 3.0f);
    // The length itself is not a valid position in the sound, and the track reads back as 0.
    Audio_SetTrackPosition(snd, 3.0f);
    EXPECT_EQ(Audio_GetTrackPosition(snd), 0.0f);
    Audio_SetTrackPosition(snd, 1.5f);
    EXPECT_EQ(Audio_GetTrackPosition(snd), 1.5f);
    // Loop points set on the sound are held between 0 and its length: 5 becomes 3, and -1 becomes
    // 0.
    Audio_SoundLoopStart(snd, 5.0);
    EXPECT_EQ(Audio_GetSoundLoopStart(snd), 3.0);
    Audio_SoundLoopEnd(snd, -1.0);
    EXPECT_EQ(Audio_GetSoundLoopEnd(snd), 0.0);

    // Taken before the play call, so the time counted from here is not shorter than the time the
    // sound has really played.
    const auto played = std::chrono::steady_clock::now();
    const int32_t id = Play(snd, 0, true);
    EXPECT_TRUE(PlayPosition::From(1.5, played, Audio_GetTrackPosition(id))) << "later playbacks start at the offset";
    // From here on the instance id is used, so the changes apply to this playback.
    Audio_SoundLoop(id, false);
    EXPECT_FALSE(Audio_GetSoundLoop(id));
    Audio_SoundLoopEnd(id, 2.0);
    EXPECT_EQ(Audio_GetSoundLoopEnd(id), 3.0) << "not below the loop start of 3";
    // The start has to come down first: while it is at 3, an end of 2 is raised to 3.
    Audio_SoundLoopStart(id, 0.0);
    Audio_SoundLoopEnd(id, 2.0);
    EXPECT_EQ(Audio_GetSoundLoopEnd(id), 2.0);
    // The loop end is kept in frames: 2 s * 44100 = 88200.
    EXPECT_EQ(Snap(SourceOf(id)).buffer->loopEnd, 88200u);

    // A buffer never filled has no length yet (and no division by zero).
    auto* empty = new AudioSound();
    alGenBuffers(1, &empty->alBuffer);
    EXPECT_EQ(Audio_SoundLength(Audio_AddSound(AudioTable_Asset, empty)), -1.0f);
}

TEST_F(Engine, StereoBufferLength)
{
    std::vector<int16_t> pcm(88200);
    auto* sound = new AudioSound();
    alGenBuffers(1, &sound->alBuffer);
    alBufferData(sound->alBuffer, AL_FORMAT_STEREO16, pcm.data(), 176400, 44100);
    const int32_t snd = Audio_AddSound(AudioTable_Asset, sound);
    // 176400 bytes are 88200 samples of two bytes, or 44100 stereo frames, which last one second.
    EXPECT_EQ(Audio_SoundLength(snd), 1.0f);
    // Half the data would last 0.5 s, so the unchanged answer shows that the first length was
    // kept.
    alBufferData(sound->alBuffer, AL_FORMAT_STEREO16, pcm.data(), 88200, 44100);
    EXPECT_EQ(Audio_SoundLength(snd), 1.0f) << "computed once and kept";
    // The local vector is destroyed before TearDown runs, so the engine is closed here. It is
    // started again so that TearDown finds one to shut down.
    Audio_Shutdown(); // before pcm goes
    Audio_Init();
}

TEST_F(Engine, Emitters)
{
    // An emitter takes its mask from the default in force when it is created. The three made here
    // get 2, and the slot reused later gets 1.
    Audio_SetDefaultListenerMask(2);
    const int32_t a = Audio_EmitterCreate();
    const int32_t b = Audio_EmitterCreate();
    const int32_t c = Audio_EmitterCreate();
    Audio_SetDefaultListenerMask(1);
    AudioEmitter* e = Audio_GetEmitter(b);
    EXPECT_EQ(e->listenerMask, 2u);
    // Changed only so that the check for a gain of 1 shows the reset.
    Audio_EmitterGain(b, 0.25f);
    EXPECT_EQ(Audio_EmitterFree(b), 0);
    // Freeing returns 0 on success and 1 if the emitter was already free.
    EXPECT_EQ(Audio_EmitterFree(b), 1);
    // The freed slot is handed out again with the same index, and e still points to it. Its
    // settings must be the defaults, with nothing left from the last owner.
    EXPECT_EQ(Audio_EmitterCreate(), b);
    EXPECT_EQ(e->falloffReference, 100.0f);
    EXPECT_EQ(e->falloffMaximum, 100000.0f);
    EXPECT_EQ(e->falloffFactor, 1.0f);
    EXPECT_EQ(e->gain, 1.0f);
    EXPECT_EQ(e->pitch, 1.0f);
    EXPECT_EQ(e->listenerMask, 1u);
    EXPECT_EQ(Audio_EmitterGetBus(b), 0);
    EXPECT_EQ(Audio_EmitterStats().allocated, 3);
    (void)a, (void)c;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Audio_GetEmitter(7), nullptr);
    // A negative index gives null without a message, which is why the text below holds a single
    // line.
    EXPECT_EQ(Audio_GetEmitter(-1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Invalid audio emitter index (7)\n");

    Audio_EmitterPitch(b, 0.0f);
    // Unlike the pitch of a sound, that of an emitter is not raised from 0.
    EXPECT_EQ(e->pitch, 0.0f);
    const int32_t bus = Audio_BusCreate();
    EXPECT_EQ(Audio_EmitterSetBus(b, bus), 0);
    EXPECT_EQ(Audio_BusEmitters(bus), std::vector<int32_t>{b});
    Audio_BusClearEmitters(bus);
    // Clearing a bus sends its emitters back to bus 0, the main bus.
    EXPECT_EQ(Audio_EmitterGetBus(b), 0);
}

TEST_F(Engine, FreeingAnEmitterStopsItsVoices)
{
    const int32_t e = Audio_EmitterCreate();
    Audio_EmitterSetPosition(e, 3, 4, 0);
    AudioPlayRequest r;
    // Kind 2 plays at the emitter: the source takes its position and is not relative to the
    // listener.
    r.kind = 2;
    r.soundId = Sound(5.0f);
    r.sound = Audio_GetSound(r.soundId);
    r.emitter = Audio_GetEmitter(e);
    r.emitterIndex = e;
    r.loop = true;
    // The same sound is first started without an emitter, so a plain playback runs beside the one
    // tied to the emitter.
    const int32_t id = Play(r.soundId) > 0 ? Audio_PlaySound(r) : -1;
    ALSource* source = SourceOf(id);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(Snap(source).position[0], 3.0f);
    EXPECT_EQ(Snap(source).relative, 0);
    // Freeing works like a stop: the gain is 0 at once, and the source is stopped after two ticks.
    Audio_EmitterFree(e);
    EXPECT_EQ(Snap(source).gain, 0.0f);
    Audio_Tick();
    Audio_Tick();
    EXPECT_EQ(Snap(source).state, static_cast<uint32_t>(AL_STOPPED));
    // A request of this kind without an emitter is refused. The message takes its number from
    // emitterIndex, which is 0 for the first emitter.
    r.emitter = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Audio_PlaySound(r), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: No emitter found for index 0\n");
}

TEST_F(Engine, FalloffModels)
{
    testing::internal::CaptureStdout();
    Audio_FalloffSetModel(9);
    // Model 9 is still unknown when it is converted, so both calls print a line and the conversion
    // gives -1.
    EXPECT_EQ(Audio_FalloffToALModel(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Attempting to set audio falloff to unknown model\nAudio falloff is an unknown model\n");
    Audio_FalloffSetModel(7);
    EXPECT_EQ(Audio_FalloffToALModel(), AL_INVERSE_DISTANCE_CLAMPED_FADE);
    // Puts the model back to 0, so that 7 does not stay set after this test.
    Audio_FalloffSetModel(0);
}

TEST_F(Engine, Listener)
{
    float data[12];
    ASSERT_EQ(Audio_ListenerGetData(0, data), 0);
    // The last six values are the orientation: a forward vector of (0, 0, 1) and then an up vector
    // of (0, 1, 0).
    const float expected[6] = {0, 0, 1, 0, 1, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(data[6 + i], expected[i]);
    const char* name = nullptr;
    uint32_t mask = 0;
    // The info call returns 1 for an index that does not exist and 0 on success.
    EXPECT_EQ(Audio_ListenerGetInfo(1, &name, &mask), 1);
    EXPECT_EQ(Audio_ListenerGetInfo(0, &name, &mask), 0);
    EXPECT_STREQ(name, "default");
    // A negative gain is raised to 0.
    Audio_ListenerSetGain(0, -2.0f);
    EXPECT_EQ(Audio_ListenerGetGain(0), 0.0f);
    Audio_ListenerSetPosition(0, 1, 2, 3);
    Audio_Tick();
    EXPECT_EQ(alcGetCurrentContext()->listenerPosition[2], 3.0f);
}

TEST(EngineDevices, NoDeviceFallsBackToTheNullDevice)
{
    // An unknown driver name makes SDL's audio fail to start, which leads Audio_Init to its
    // fallback.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    // Timed from before the device starts: a late device thread mixes what is
    // due since its start at once, so the sound cannot end sooner after this.
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    Audio_Init();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Could not initialize audio output device.  Falling back to use dummy output.\n");
    ALCdevice_struct* device = alcGetContextsDevice(alcGetCurrentContext());
    EXPECT_NE(dynamic_cast<ALCdevice_null*>(device), nullptr);
    // A sound still plays at its pace and finishes.
    std::vector<int16_t> pcm(4410, 100);
    auto* sound = new AudioSound();
    alGenBuffers(1, &sound->alBuffer);
    alBufferData(sound->alBuffer, AL_FORMAT_MONO16, pcm.data(), 8820, 44100);
    AudioPlayRequest r;
    r.soundId = Audio_AddSound(AudioTable_Asset, sound);
    r.sound = sound;
    ASSERT_GE(Audio_PlaySound(r), 400001);
    TestWait::Until([] { return Audio_GetFinishedCount() > 0; }, [] { Audio_Tick(); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Audio_GetFinishedCount(), 1);
    EXPECT_GE(took, std::chrono::milliseconds(90)) << "a tenth of a second of sound, in wall time";
    Audio_Shutdown();
    // Later tests in this process would otherwise inherit the driver name that cannot be opened.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST(EngineDevices, DefaultDeviceChangeReopensWithoutStoppingVoices)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Audio_Init();
    // Ten seconds of sound, and looped below, so it cannot end during the reopen.
    std::vector<int16_t> pcm(441000, 100);
    auto* sound = new AudioSound();
    alGenBuffers(1, &sound->alBuffer);
    alBufferData(sound->alBuffer, AL_FORMAT_MONO16, pcm.data(), 882000, 44100);
    AudioPlayRequest r;
    r.soundId = Audio_AddSound(AudioTable_Asset, sound);
    r.sound = sound;
    r.loop = true;
    const int32_t id = Audio_PlaySound(r);
    ALC_MarkDeviceChanged();
    // The tick sees the mark and opens the device again. The mark is used up by this, as the last
    // check of the test shows.
    Audio_Tick();
    ASSERT_NE(alcGetContextsDevice(alcGetCurrentContext()), nullptr);
    EXPECT_TRUE(Audio_IsPlaying(id));
    ALContext* context = alcGetCurrentContext();
    // Looked up once; the source keeps its id over the reopen, and only its offset is followed
    // afterwards.
    const uint32_t sourceId = Audio_SourceId(Audio_FindInstance(id)->sourceIndex);
    auto offset = [&] {
        std::lock_guard<std::mutex> lock(context->mutex);
        return AL_FindSource(context, sourceId)->offset;
    };
    const uint32_t before = offset();
    // Compared for a difference and not for growth, because the looping offset may wrap back to a
    // smaller value.
    EXPECT_TRUE(TestWait::Until([&] { return offset() != before; })) << "the new device mixes on";
    EXPECT_FALSE(ALC_TakeDeviceChange());
    Audio_Shutdown();
}

// Only the device reopened after a change of the default output moves the
// sources on by the time since the last mix; a device started later, with
// a sound already playing, begins where that sound is.
TEST(EngineDevices, OnlyTheReopenedDeviceCatchesUp)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Audio_SetClock(FakeNow);
    // This device is not started. It only gives the context something to belong to while the
    // source is set up, so the offset stays at 0.
    ALCdevice_null idle;
    ALC_InitPanning(&idle);
    ALContext* context = alcCreateContext(&idle);
    alcMakeContextCurrent(context);
    AudioBusManager* manager = AudioBusManager_Create();
    AudioBusManager_Set(manager);
    // Twenty seconds, so a wrong jump of 10 s would land at 441000, well inside the buffer, and be
    // seen.
    std::vector<int16_t> pcm(20 * 44100, 100);
    ALuint b = 0, s = 0;
    alGenBuffers(1, &b);
    alBufferData(b, AL_FORMAT_MONO16, pcm.data(), static_cast<int32_t>(pcm.size() * 2), 44100);
    alGenSources(1, &s);
    alSourcei(s, AL_BUFFER, static_cast<ALint>(b));
    alSourcePlay(s);

    ALC_MarkDeviceChanged();
    // Opening uses up the mark, so the device started below must not count as the reopened one.
    ALC_CloseDevice(ALC_OpenPlaybackDevice()); // the reopen that follows the change
    ALC_SetClockBase(g_FakeNow.load() - 10000000000, 0, 48000); // the last mix, 10 s ago

    ALCdevice_host later;
    later.OpenPlayback("null");
    ALC_InitPanning(&later);
    // The context is handed over before playback starts, so the new device has a source to mix
    // from its first block.
    alcSetContextsDevice(context, &later);
    later.StartPlayback();
    auto offset = [&] {
        std::lock_guard<std::mutex> lock(context->mutex);
        return AL_FindSource(context, s)->offset;
    };
    EXPECT_TRUE(TestWait::Until([&] { return offset() > 0; }));
    later.StopPlayback();
    // Less than one second of samples; catching up would have added 441000 at once.
    EXPECT_LT(offset(), 44100u) << "mixed from where it was, not 10 s on";

    // The device is a local and is destroyed at the end of the test, so the context lets go of it
    // before the context itself is destroyed.
    alcSetContextsDevice(context, nullptr);
    AudioBusManager_Destroy(manager);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    Audio_SetClock(nullptr);
}

TEST(EngineDevices, NoAudioNeverStartsTheEngine)
{
    const bool saved = g_RunnerOptions.audio;
    g_RunnerOptions.audio = false;
    // Audio switched off is not a failure: Init returns true but leaves no context. The tick, stop
    // and shutdown calls below have to cope with that.
    EXPECT_TRUE(AudioInterface_Init());
    EXPECT_FALSE(Audio_IsRunning());
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    AudioInterface_Tick();
    Audio_StopAll(true);
    AudioInterface_Shutdown();
    // The options are global, so the saved value is put back for other tests.
    g_RunnerOptions.audio = saved;
}

TEST_F(Engine, RestartStartsClean)
{
    const int32_t bus = Audio_BusCreate();
    EXPECT_EQ(bus, 1);
    Play(Sound(5.0f), 0, true);
    Audio_Shutdown(); // a playback still held
    // The new run begins with nothing from the old one: no finished record for the voice cut off
    // above, bus numbers from 1 again and the full 128 sources.
    Audio_Init();
    EXPECT_EQ(Audio_GetFinishedCount(), 0) << "no events from the last run";
    EXPECT_EQ(Audio_BusCreate(), 1) << "the main bus is bus 0 again";
    EXPECT_EQ(Audio_SourceCount(), 128);
}

TEST_F(Engine, BusAndEffectChangesWhileTheMixerRuns)
{
    // Run under ThreadSanitizer: every change here races the device thread
    // unless it takes the bus-registry mutex or goes through the effect's mailbox.
    Play(Sound(5.0f), 0, true);
    const int32_t eq = Audio_EffectCreate(AudioEffect_EQ, nullptr, 0);
    const int32_t low = Audio_EffectCreate(AudioEffect_LoShelf, nullptr, 0);
    const int32_t delay = Audio_EffectCreate(AudioEffect_Delay, nullptr, 0);
    Audio_BusSetEffect(0, 0, eq);
    Audio_BusSetEffect(0, 1, delay);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // Each pass moves the low shelf to one of 8 EQ bands and changes effect and bus parameters. It
    // also removes a bus that an emitter still points to. This goes on for 200 ms, so the changes
    // meet many mixed blocks.
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i)
    {
        Audio_EffectSetEQBand(eq, i % 8, low);
        Audio_EffectSetParam(low, 1, 100.0 + i % 1000);
        Audio_EffectSetParam(delay, 1, (i % 10) * 0.01);
        Audio_BusSetParam(0, 1, 0.5 + (i % 2) * 0.5);
        Audio_BusSetParam(0, 0, i % 3 == 0);
        const int32_t bus = Audio_BusCreate();
        const int32_t e = Audio_EmitterCreate();
        Audio_EmitterSetBus(e, bus);
        Audio_BusRemove(bus);
        Audio_EmitterFree(e);
        Audio_Tick();
        // A short pause lets the device thread run between changes instead of being crowded out by
        // this loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Audio_BusTakeEffect(0, 0), eq);
    // Taking an effect hands back its id and empties the slot, so a second take finds nothing and
    // gives -1.
    EXPECT_EQ(Audio_BusTakeEffect(0, 0), -1);
}
