/*
 * Checks how buses number themselves, hold effects, hand emitters and sources back to the main
 * bus, and shape the sound that passes through them. Some tests drive the manager alone: size the
 * buffers, fill a bus with a constant, process, then read the output. Others play a source and mix
 * a block through the device, so the source's route to its bus is covered too. In the first kind
 * the sizing has to come before the fill, which writes over whatever extent the buffer then has.
 * The fixture gives each of its tests a new manager, so ids and slots start afresh.
 */
#include <cmath>
#include <vector>

#include "AudioFixture.h"
#include "Files/Sound/Audio_Engine.h"

namespace
{
// Counts what the registry hands it.
class CountingEffect : public GainEffect
{
public:
    void OnDeviceChange(const DeviceInfo& info) override
    {
        ++changes;
        last = info;
    }
    int changes = 0;
    DeviceInfo last;
};

// Writes channels times frames values, so a bus sized to 2 channels and 8 frames gets 16; the
// buffer must already have been sized.
void Fill(AudioBus* bus, float value)
{
    float* d = bus->buffer.Data();
    for (int i = 0; i < bus->buffer.Channels() * bus->buffer.Frames(); ++i) d[i] = value;
}
} // namespace

using Buses = ALFixture;

TEST_F(Buses, IdsStartAtTheMainBus)
{
    EXPECT_EQ(AudioBus_GetId(AudioBusManager_GetMainBus(manager)), 0u);
    EXPECT_EQ(AudioBusManager_CreateBus(manager), 1u);
    // The main bus took 0 and the first created bus 1; 7 was never handed out, so looking it up
    // gives null.
    EXPECT_NE(AudioBusManager_FindBus(manager, 1), nullptr);
    EXPECT_EQ(AudioBusManager_FindBus(manager, 7), nullptr);
}

TEST(BusIds, AManagerStartsAtTheMainBusAfterABusMadeOutsideOne)
{
    // A plain test without the fixture, whose set-up would make a manager before this bus could
    // exist.
    AudioBus loose; // an effect test's gain stage, say
    AudioBusManager* manager = AudioBusManager_Create();
    EXPECT_EQ(AudioBus_GetId(AudioBusManager_GetMainBus(manager)), 0u);
    EXPECT_EQ(AudioBusManager_CreateBus(manager), 1u);
    AudioBusManager_Destroy(manager);
}

TEST_F(Buses, BypassedBusPassesItsInputUnchanged)
{
    AudioBus* bus = AudioBusManager_FindBus(manager, AudioBusManager_CreateBus(manager));
    AudioEmitter emitter;
    emitter.bus = manager->mainBus.get();
    AudioBusManager_AttachEmitter(manager, &emitter, bus);
    const double reverb[] = {0, 1.0, 0.5, 1.0};
    AudioBus_SetEffect(bus, 0, AudioEffect_Create(AudioEffect_Reverb1, reverb, 4, {48000, 2}));
    // With the gain alone 0.25 would come out as 0.125, so an exact 0.25 shows that bypass skips
    // the gain as well as the reverb.
    AudioBus_SetGain(bus, 0.5f);
    AudioBus_SetBypass(bus, true);
    AudioBusManager_ResizeBuffers(manager, 1, 2, 8);
    Fill(bus, 0.25f);
    std::vector<float> out(16, 0.0f);
    AudioBusManager_Process(manager, out.data(), 2, 8);
    for (float v : out) EXPECT_EQ(v, 0.25f);

    AudioBus_SetBypass(bus, false);
    // The second pass starts from the same input and a zeroed output, leaving the bypass flag as
    // the difference between the two.
    AudioBusManager_ResizeBuffers(manager, 1, 2, 8);
    Fill(bus, 0.25f);
    std::fill(out.begin(), out.end(), 0.0f);
    AudioBusManager_Process(manager, out.data(), 2, 8);
    EXPECT_NE(out[0], 0.25f);
}

TEST_F(Buses, SlotsHoldEffectsBeyondTheRegistry)
{
    AudioBus* main = manager->mainBus.get();
    const double half[] = {0, 0.5};
    const int32_t id = AudioBusManager_AddEffect(manager, AudioEffect_Gain, half, 2, {48000, 2});
    // A second owner beside the registry; the weak pointer below watches the lifetime without
    // extending it.
    std::shared_ptr<AudioEffect> effect = AudioBusManager_FindEffect(manager, id);
    std::weak_ptr<AudioEffect> watch = effect;
    AudioBus_SetEffect(main, 8, effect); // stores nothing
    EXPECT_FALSE(AudioBus_GetEffect(main, 8));
    // Moved, not copied: a reference left in this local would keep the effect alive and spoil the
    // expiry check at the end.
    AudioBus_SetEffect(main, 0, std::move(effect));
    AudioBusManager_RemoveEffect(manager, id);
    EXPECT_FALSE(watch.expired()) << "the slot keeps it alive";
    AudioBusManager_ResizeBuffers(manager, 1, 2, 4);
    Fill(main, 1.0f);
    std::vector<float> out(8, 0.0f);
    AudioBusManager_Process(manager, out.data(), 2, 4);
    EXPECT_EQ(out[0], 0.5f);
    AudioBus_SetEffect(main, 0, nullptr);
    // The slot was the last owner, so clearing it frees the effect; processing must not have kept
    // a reference.
    EXPECT_TRUE(watch.expired());
}

TEST_F(Buses, RemovingABusMovesItsEmittersToTheMainBus)
{
    AudioBus* bus = AudioBusManager_FindBus(manager, AudioBusManager_CreateBus(manager));
    AudioEmitter a, b;
    a.bus = b.bus = manager->mainBus.get();
    AudioBusManager_AttachEmitter(manager, &a, bus);
    AudioBusManager_AttachEmitter(manager, &b, bus);
    EXPECT_EQ(AudioBus_GetEmitters(bus).size(), 2u);
    AudioBusManager_DetachEmitter(manager, &b);
    EXPECT_EQ(AudioBus_GetEmitters(bus).size(), 1u);
    AudioBusManager_RemoveBus(manager, bus);
    EXPECT_EQ(a.bus, manager->mainBus.get());
    // The list holds created buses only, so it is empty while the main bus lives on in its own
    // member.
    EXPECT_EQ(manager->buses.size(), 0u);
    AudioBusManager_RemoveBus(manager, manager->mainBus.get()); // never removed
    EXPECT_NE(AudioBusManager_GetMainBus(manager), nullptr);
}

TEST_F(Buses, RemovedBusLeavesNoSourcePointingAtIt)
{
    AudioBus* bus = AudioBusManager_FindBus(manager, AudioBusManager_CreateBus(manager));
    const float pcm[4] = {1, 1, 1, 1};
    const ALuint s = Source(AL_FORMAT_MONO_FLOAT32, pcm, sizeof(pcm), 44100);
    alSourceSetBus(s, bus);
    AudioBusManager_RemoveBus(manager, bus);
    EXPECT_EQ(Record(s)->bus, manager->mainBus.get());
    // Without spatialisation the sample of 1 reaches the output at full level, so the mix can be
    // compared exactly.
    alSourcei(s, AL_NO_SPATIALISATION, 1);
    alSourcePlay(s);
    EXPECT_EQ(Mix(2)[0], 1.0f);
}

TEST_F(Buses, DeviceChangeReachesEveryEffectOnce)
{
    auto counting = std::make_shared<CountingEffect>();
    // Put straight into the registry and into no slot: the notice has to reach effects through the
    // registry, and one registration must give one call.
    manager->registry[999] = counting;
    AudioBusManager_NotifyDeviceChange(manager, {22050, 6});
    EXPECT_EQ(counting->changes, 1);
    EXPECT_EQ(counting->last.frequency, 22050u);
    EXPECT_EQ(counting->last.channels, 6u);
}

TEST_F(Buses, SourcesMixIntoTheirBus)
{
    AudioBus* bus = AudioBusManager_FindBus(manager, AudioBusManager_CreateBus(manager));
    AudioEmitter emitter;
    emitter.bus = manager->mainBus.get();
    AudioBusManager_AttachEmitter(manager, &emitter, bus);
    AudioBus_SetGain(bus, 0.5f);
    const float pcm[4] = {1, 1, 1, 1};
    const ALuint s = Source(AL_FORMAT_MONO_FLOAT32, pcm, sizeof(pcm), 44100);
    alSourcei(s, AL_NO_SPATIALISATION, 1);
    alSourceSetBus(s, bus);
    alSourcePlay(s);
    // A sample of 1 through the bus gain of 0.5; it would be 1 had the source gone straight to the
    // main bus.
    EXPECT_EQ(Mix(2)[0], 0.5f);
}

// The effects of a bus run on the mixed block, every device channel with its
// own state: a mono source heard on both channels of a stereo device.
TEST_F(Buses, EffectsRunOnEveryChannelOfTheMix)
{
    struct Sample
    {
        int32_t frame;
        float left, right;
    };
    // The input is a constant 1, so the expected values trace the effect itself. Half a tremolo
    // period is 1102.5 frames: frame 1000 is silent on the left and full on the right, and frame
    // 1200 is the reverse. For the delay, 44.1 less 44 leaves 0.1, so the edge shows as 0.9 at
    // frame 45 and 1 at frame 46.
    struct Case
    {
        int32_t type;
        std::vector<double> values;
        std::vector<Sample> expected;
    };
    // Tremolo: square at 20 Hz (2205 frames a period), the odd channel half
    // a period on. Delay: 0.001 s is 44.1 frames back, read between frames.
    const float between = 1.0f - (44100.0f * 0.001f - 44.0f);
    // Reverb: the first echo is the shortest comb's, 1116 frames on the even
    // channel and 1139 on the odd one (NAN: not looked at).
    const Case cases[] = {
        {AudioEffect_Tremolo,
         {0, 20.0, 1.0, 0.5, 3},
         {{0, 0, 1}, {1000, 0, 1}, {1200, 1, 0}, {2100, 1, 0}}},
        {AudioEffect_Delay, {0, 0.001, 0.0, 1.0}, {{44, 0, 0}, {45, between, between}, {46, 1, 1}, {2000, 1, 1}}},
        {AudioEffect_Reverb1,
         {0, 0.5, 0.5, 1.0},
         {{1115, 0, 0}, {1116, 0.015f, 0}, {1138, NAN, 0}, {1139, NAN, 0.015f}}},
    };
    // Longer than the 2205 frames mixed below, so the source does not run out inside the block.
    const std::vector<float> pcm(4096, 1.0f);
    for (const Case& c : cases)
    {
        AudioBus* main = manager->mainBus.get();
        // A new effect for each case, so no delay line or phase carries over.
        AudioBus_SetEffect(main, 0, AudioEffect_Create(c.type, c.values.data(),
                                                       static_cast<int32_t>(c.values.size()), {44100, 2}));
        const ALuint s = Source(AL_FORMAT_MONO_FLOAT32, pcm.data(), static_cast<int32_t>(pcm.size() * 4), 44100);
        alSourcei(s, AL_NO_SPATIALISATION, 1);
        alSourcePlay(s);
        const std::vector<float> out = Mix(2205);
        for (const Sample& e : c.expected)
        {
            // A comparison with NAN fails whatever the tolerance, so such an entry has to be
            // skipped, not compared.
            if (!std::isnan(e.left))
            {
                // Output is interleaved: frame 1116 has its left sample at 2232 and its right at
                // 2233.
                EXPECT_NEAR(out[static_cast<size_t>(e.frame) * 2], e.left, 1e-6) << c.type << " frame " << e.frame;
            }
            EXPECT_NEAR(out[static_cast<size_t>(e.frame) * 2 + 1], e.right, 1e-6) << c.type << " frame " << e.frame;
        }
        // The source still has 1891 frames to play and would sound in the next case's block if
        // left running.
        alSourceStop(s);
        alDeleteSources(1, &s);
        AudioBus_SetEffect(main, 0, nullptr);
    }
}
