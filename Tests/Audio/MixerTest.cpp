/*
 * Each test sets up a source through the fixture, mixes from it and compares the output with
 * values worked out by hand. Mixing and moving on are two steps: Mix reads from the source's
 * current position and leaves it there, and ALMixer_Advance then moves the offset, the fraction
 * and the buffer queue. Most tests turn spatialisation off, so that a gain of 1 reaches both
 * stereo channels and the output equals the source samples. Some write to the source record
 * directly to reach a state without playing up to it.
 */
#include <cmath>
#include <string>

#include "AudioFixture.h"
#include "Files/Sound/Audio_Engine.h"

using Mixer = ALFixture;

namespace
{
std::vector<float> Ramp(size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
    return v;
}
} // namespace

TEST_F(Mixer, HalfRateSourceInterpolatesEveryOtherFrame)
{
    // Half the device rate gives 8192, so one whole source frame is 16384 units of fraction.
    EXPECT_EQ(ALMixer_Step(1.0f, 1.0f, 22050, 44100), 8192u);
    // The same ramp in each sample format: sample i holds i units of the format.
    std::vector<float> f32(64);
    std::vector<int16_t> s16(64);
    std::vector<uint8_t> u8(64);
    for (int i = 0; i < 64; ++i)
    {
        f32[i] = static_cast<float>(i);
        // Steps of 256 keep the last value, 63 * 256 = 16128, inside int16_t.
        s16[i] = static_cast<int16_t>(i * 256);
        // Unsigned 8-bit sound has its zero at 128, so this ramp runs from 128 to 191.
        u8[i] = static_cast<uint8_t>(128 + i);
    }
    const struct
    {
        uint32_t format;
        const void* data;
        int32_t bytes;
        float unit;
    } cases[] = {{AL_FORMAT_MONO_FLOAT32, f32.data(), 256, 1.0f},
                 {AL_FORMAT_MONO16, s16.data(), 128, 256.0f / 32768.0f},
                 {AL_FORMAT_MONO8, u8.data(), 64, 0.0078125f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.format);
        const ALuint s = Source(c.format, c.data, c.bytes, 22050);
        alSourcei(s, AL_NO_SPATIALISATION, 1);
        alSourcePlay(s);
        const std::vector<float> out = Mix(18);
        for (int i = 0; i < 18; ++i)
        {
            // Output frame 5 lies halfway between source frames 2 and 3: a is 2 units, b is 3, t
            // is 0.5 and the result 2.5 units. The units are powers of two, so the sums are exact
            // and need no tolerance.
            const float a = static_cast<float>(i / 2) * c.unit, b = static_cast<float>(i / 2 + 1) * c.unit;
            const float t = (i % 2) * 0.5f;
            EXPECT_EQ(out[i * 2], (1.0f - t) * a + t * b) << i;
            EXPECT_EQ(out[i * 2 + 1], out[i * 2]) << i;
        }
        ALMixer_Advance(&device, 18);
        // 18 output frames at half a source frame each make 9 frames with no fraction left over.
        EXPECT_EQ(Record(s)->offset, 9u);
        EXPECT_EQ(Record(s)->fraction, 0u);
        // A source still playing would be added into the next case's output.
        alSourceStop(s);
    }
}

TEST_F(Mixer, SixteenBitOutputClamps)
{
    device.format = AL_FORMAT_STEREO16;
    // The first two are out of range and stop at the ends of int16_t. The last must become 0, so a
    // conversion that rounds down, giving -1, would fail.
    const float pcm[4] = {1.5f, -1.5f, 0.99999f, -0.00001f};
    const ALuint s = Source(AL_FORMAT_MONO_FLOAT32, pcm, sizeof(pcm), 44100);
    alSourcei(s, AL_NO_SPATIALISATION, 1);
    alSourcePlay(s);
    int16_t out[8] = {};
    ALMixer_Mix(&device, out, 4, true);
    const int16_t expected[4] = {32767, -32768, 32767, 0};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(out[i * 2], expected[i]) << i;
        EXPECT_EQ(out[i * 2 + 1], expected[i]) << i;
    }
}

TEST_F(Mixer, StereoSourceWeights)
{
    const float pcm[8] = {1.0f, 0.5f, 1.0f, 0.5f, 1.0f, 0.5f, 1.0f, 0.5f};
    const ALuint s = Source(AL_FORMAT_STEREO_FLOAT32, pcm, sizeof(pcm), 44100);
    alSourcei(s, AL_NO_SPATIALISATION, 1);
    alSourcePlay(s);
    std::vector<float> out = Mix(2);
    EXPECT_FLOAT_EQ(out[0], 1.0f); // left only into front-left
    EXPECT_FLOAT_EQ(out[1], 0.5f);

    ALCdevice_struct mono;
    mono.format = AL_FORMAT_MONO_FLOAT32;
    ALC_InitPanning(&mono);
    alcSetContextsDevice(context, &mono);
    // Marks the next block as the source's first, so the gains for the mono layout apply at once
    // and one[0] is not the start of a ramp from the stereo gains.
    Record(s)->firstBlock = 1;
    float one[2] = {};
    ALMixer_Mix(&mono, one, 2, true);
    EXPECT_FLOAT_EQ(one[0], 0.707f * 1.0f + 0.707f * 0.5f);
    // mono is a local, so the context goes back to the fixture's device before mono is destroyed.
    alcSetContextsDevice(context, &device);
}

TEST_F(Mixer, GainChangeRampsOverTheNextBlock)
{
    std::vector<float> pcm(4096, 1.0f);
    const ALuint s = Source(AL_FORMAT_MONO_FLOAT32, pcm.data(), 4096 * 4, 44100);
    alSourcei(s, AL_NO_SPATIALISATION, 1);
    alSourcePlay(s);
    std::vector<float> first = Mix(100);
    EXPECT_FLOAT_EQ(first[0], 1.0f); // applied at once in the first block
    EXPECT_FLOAT_EQ(first[198], 1.0f);
    ALMixer_Advance(&device, 100);
    alSourcef(s, AL_GAIN, 0.0f);
    // The gain falls evenly over the block, frame i having 1 - i / 100. Frame 50 gives 0.5 and
    // frame 99 gives 0.01; the target of 0 is first met by frame 0 of the third block.
    std::vector<float> second = Mix(100);
    EXPECT_FLOAT_EQ(second[0], 1.0f);
    EXPECT_NEAR(second[2 * 50], 0.5f, 1e-5);
    EXPECT_NEAR(second[2 * 99], 0.01f, 1e-5);
    ALMixer_Advance(&device, 100);
    std::vector<float> third = Mix(100);
    EXPECT_EQ(third[0], 0.0f);
}

TEST_F(Mixer, LoopWrapsInTheConverterAndTheAdvance)
{
    // Each sample holds its own frame number, so the output shows which frames were read.
    const std::vector<float> pcm = Ramp(300);
    const ALuint s = Source(AL_FORMAT_MONO_FLOAT32, pcm.data(), 300 * 4, 44100);
    alSourcei(s, AL_NO_SPATIALISATION, 1);
    alSourcei(s, AL_LOOPING, 1);
    ALBuffer* b = Record(s)->buffer;
    b->loopStart = 2;
    b->loopEnd = 5;
    Record(s)->offset = 3;
    alSourcePlay(s);
    const std::vector<float> out = Mix(7);
    // loopEnd is exclusive: frame 4 is the last one read before the jump back to 2.
    const float expected[7] = {3, 4, 2, 3, 4, 2, 3};
    for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(out[i * 2], expected[i]) << i;

    b->loopStart = 100;
    b->loopEnd = 200;
    Record(s)->offset = 190;
    // 190 + 25 = 215 is 15 past the loop end, which lands at 100 + 15 = 115.
    ALMixer_Advance(&device, 25);
    EXPECT_EQ(Record(s)->offset, 115u);
}

TEST_F(Mixer, QueueEndIsReportedOnce)
{
    const std::vector<float> pcm(10, 0.25f);
    ALuint q[2], s = 0;
    alGenBuffers(2, q);
    for (ALuint b : q) alBufferData(b, AL_FORMAT_MONO_FLOAT32, pcm.data(), 40, 44100);
    alGenSources(1, &s);
    alSourceQueueBuffers(s, 2, q);
    alSourcePlay(s);
    AudioVoiceMap& map = Audio_VoiceMap();
    map.Reset();
    // Ties the source to an instance and a sound id, which must come back in the end record below.
    map.RecordStart(s, 400123, 7);
    std::vector<float> out = Mix(16); // crosses into the second buffer
    EXPECT_NEAR(out[2 * 15], 0.25f / std::sqrt(2.0f), 1e-6) << "ambient at the listener";
    ALMixer_Advance(&device, 16);
    EXPECT_EQ(Record(s)->buffersProcessed, 1u);
    // The second buffer has 4 of its 10 frames left, so the queue runs out inside this block.
    Mix(16);
    ALMixer_Advance(&device, 16);
    EXPECT_EQ(Record(s)->buffersProcessed, 2u);
    EXPECT_EQ(Record(s)->buffer, nullptr);
    EXPECT_EQ(Record(s)->state, static_cast<uint32_t>(AL_STOPPED));
    // One more round on the stopped source must not add a second end record.
    Mix(16);
    ALMixer_Advance(&device, 16);
    map.Drain();
    ASSERT_EQ(map.FinishedCount(), 1u);
    VoiceEndRecord r{};
    map.TakeFinished(&r, 1);
    EXPECT_EQ(r.instanceId, 400123);
    EXPECT_EQ(r.soundId, 7);
    EXPECT_EQ(r.wasStopped, 0u);
}

TEST_F(Mixer, StartHalfWayThroughTheBlockAtTheDeviceRate)
{
    std::vector<float> pcm(4096, 1.0f);
    // At 22050 Hz the delay in source frames would be half the device frames.
    const ALuint s = Source(AL_FORMAT_MONO_FLOAT32, pcm.data(), 4096 * 4, 22050);
    alSourcei(s, AL_NO_SPATIALISATION, 1);
    const int64_t last = 1000000000;
    g_ALMixerLastMixTime.store(last);
    // 500 frames last 11337868.48 ns. The figure is rounded up, since rounded down it would be
    // just short of 500 frames.
    g_AudioTickTime.store(last + 11337869); // 500 frames at 44100 Hz
    alSourcePlay(s);
    const std::vector<float> out = Mix(1000);
    EXPECT_EQ(out[2 * 499], 0.0f);
    EXPECT_EQ(out[2 * 500], 1.0f);
    // Only the 500 frames after the delay count. At half rate they move the source by 250 frames.
    EXPECT_EQ(Record(s)->framesToAdvance, 500u);
    ALMixer_Advance(&device, 1000);
    EXPECT_EQ(Record(s)->offset, 250u);
    // The tick time is global, and left as it is it could delay sources started by later tests.
    g_AudioTickTime.store(0);
}

TEST_F(Mixer, SourceWithoutAConverterIsSkippedButAdvances)
{
    const std::vector<double> pcm(100, 0.5);
    const ALuint s = Source(AL_FORMAT_MONO_DOUBLE, pcm.data(), 800, 44100);
    alSourcePlay(s);
    testing::internal::CaptureStdout();
    const std::vector<float> out = Mix(10);
    Mix(10);
    // The message comes once for each mix, not once for each source.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "no mixing function for 1 source channels 8 source bytes\n"
              "no mixing function for 1 source channels 8 source bytes\n");
    EXPECT_EQ(out[0], 0.0f);
    ALMixer_Advance(&device, 10);
    EXPECT_EQ(Record(s)->offset, 10u);
}

TEST_F(Mixer, SourceWithoutDataStopsWithoutReading)
{
    ALuint b = 0, s = 0;
    alGenBuffers(1, &b);
    alGenSources(1, &s);
    // The buffer is attached while still empty and gets its data only afterwards.
    alSourcei(s, AL_BUFFER, static_cast<ALint>(b));
    const float pcm[4] = {1, 1, 1, 1};
    alBufferData(b, AL_FORMAT_MONO_FLOAT32, pcm, sizeof(pcm), 44100);
    alSourcePlay(s);
    Record(s)->offset = 4; // at the end: nothing to read
    const std::vector<float> out = Mix(8);
    EXPECT_EQ(out[0], 0.0f);
}

TEST_F(Mixer, ListenerMaskSelectsSources)
{
    const float pcm[4] = {1, 1, 1, 1};
    const ALuint s = Source(AL_FORMAT_MONO_FLOAT32, pcm, sizeof(pcm), 44100);
    alSourcei(s, AL_NO_SPATIALISATION, 1);
    alSetDefaultListenerMask(2);
    alSourcePlay(s);
    EXPECT_EQ(Mix(2)[0], 0.0f);
    // 3 shares a bit with the source's mask of 2. Nothing has advanced, so the second mix starts
    // at the same frame as the first.
    device.listenerMask = 3;
    EXPECT_EQ(Mix(2)[0], 1.0f);
}
