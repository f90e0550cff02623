/*
 * Checks the layers under the mixer one by one: the capture ring and its sample conversion, the
 * mix clock, the null device, aligned allocation and the alc query functions. Console text is
 * captured and compared whole, so a changed message fails a test. The null device test builds its
 * context and bus manager by hand and uses the offset of a playing source to see how far the
 * device thread has mixed. The clock and the current context are process-wide, so the tests that
 * set them put them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "AudioFixture.h"
#include "Files/Sound/Audio_Memory.h"
#include "Support/Wait.h"

TEST(CaptureRing, KeepsOneByteFree)
{
    CaptureRingBuffer ring(64000);
    std::vector<uint8_t> data(70000, 7);
    // Write returns the bytes it stored, not the bytes offered: one of the 64000 stays free, so
    // 63999 of the 70000 fit.
    EXPECT_EQ(ring.Write(data.data(), 70000), 63999);
    EXPECT_EQ(ring.Available(), 63999);
    std::vector<uint8_t> out(100);
    EXPECT_EQ(ring.Read(out.data(), 100), 100);
    // The read freed 100 bytes, so 100 of these 200 fit and the ring is full again at 63999.
    EXPECT_EQ(ring.Write(data.data(), 200), 100) << "wraps around the end";
    EXPECT_EQ(ring.Available(), 63999);
}

TEST(CaptureConversion, Formats)
{
    std::vector<float> stereo(2 * 300);
    for (size_t f = 0; f < 300; ++f)
    {
        stereo[f * 2] = 0.5f;
        stereo[f * 2 + 1] = 0.25f;
    }
    int16_t out[2048];
    EXPECT_EQ(ALC_ConvertCapture(reinterpret_cast<const uint8_t*>(stereo.data()), 300, 2, 32, 48000, out), 100)
        << "one sample for every three input frames";
    // Both channels are scaled and then averaged: (16383.5 + 8191.75) / 2 is 12287.625, which the
    // cast cuts to 12287.
    EXPECT_EQ(out[0], static_cast<int16_t>((0.5f * 32767.0f + 0.25f * 32767.0f) * 0.5f));

    const int16_t mono[3] = {1, -2, 3};
    EXPECT_EQ(ALC_ConvertCapture(reinterpret_cast<const uint8_t*>(mono), 3, 1, 16, 44100, out), 3);
    EXPECT_EQ(out[1], -2);

    // 4096 mono frames at 16000 Hz do not fit the limit of 2048 samples, and the packet is dropped
    // whole instead of being cut short.
    std::vector<float> big(4096, 0.1f);
    EXPECT_EQ(ALC_ConvertCapture(reinterpret_cast<const uint8_t*>(big.data()), 4096, 1, 32, 16000, out), 0)
        << "more than 2048 samples from one packet gives none";

    testing::internal::CaptureStdout();
    EXPECT_EQ(ALC_ConvertCapture(reinterpret_cast<const uint8_t*>(mono), 1, 2, 16, 44100, out), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unhandled input format : 2 channels, 16 bits per sample\n");
}

TEST(DeviceClock, FramesSinceTheLastMix)
{
    // Static, so that the lambda below can read it without a capture.
    static std::atomic<int64_t> now{5000000000};
    Audio_SetClock([] { return now.load(); });
    ALC_SetClockBase(now.load(), 1600, 48000);
    now += 100000000; // 0.1 s: 4800 frames
    // 4800 frames have passed since the clock base, and the 1000 passed in are taken off: 4800 -
    // 1000 = 3800.
    EXPECT_EQ(ALC_FramesSinceLastMix(1000, 48000), 3800);
    Audio_SetClock(nullptr);
}

TEST(NullDevice, MixesInWallTime)
{
    ALCdevice_null device;
    device.frequency = 48000;
    // Blocks of 480 frames at 48000 Hz last 10 ms. The buffer has the same rate, so the source
    // offset grows by one for each mixed frame.
    device.updateSize = 480;
    ALC_InitPanning(&device);
    ALContext* context = alcCreateContext(&device);
    alcMakeContextCurrent(context);
    AudioBusManager* manager = AudioBusManager_Create();
    AudioBusManager_Set(manager);
    std::vector<int16_t> pcm(48000, 1000);
    ALuint b = 0, s = 0;
    alGenBuffers(1, &b);
    alBufferData(b, AL_FORMAT_MONO16, pcm.data(), 96000, 48000);
    alGenSources(1, &s);
    alSourcei(s, AL_BUFFER, static_cast<ALint>(b));
    alSourcePlay(s);
    const auto start = std::chrono::steady_clock::now();
    device.StartPlayback();
    // A few blocks mixed, however late a busy host runs the device thread.
    EXPECT_TRUE(TestWait::Until(
        [&]
        {
            // The device thread moves the offset while this loop polls, so it is read under the
            // context mutex.
            std::lock_guard<std::mutex> lock(context->mutex);
            return AL_FindSource(context, s)->offset >= 4 * 480u;
        }));
    device.StopPlayback();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const uint32_t offset = AL_FindSource(context, s)->offset;
    // Bounded by the wall time that really passed (a loaded machine sleeps
    // longer), plus one block in flight; and something was mixed.
    EXPECT_GT(offset, 0u);
    // 48 frames pass per millisecond: 45 ms allow 2160 + 480 = 2640. The cap of 48000 is the
    // length of the buffer.
    EXPECT_LE(offset, std::min<uint32_t>(48000u, uint32_t(48 * ms) + 480u));
    EXPECT_EQ(offset % 480, 0u) << "whole update blocks";
    AudioBusManager_Destroy(manager);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
}

TEST(AlignedMemory, AlignsAndZeroes)
{
    // A size of 0 gives null, while an alignment of 0 below is accepted and still gives zeroed
    // memory.
    EXPECT_EQ(Audio_AlignedAlloc(0, 16), nullptr);
    for (uint64_t alignment : {0u, 16u, 64u, 4096u})
    {
        auto* p = static_cast<uint8_t*>(Audio_AlignedAlloc(100, alignment));
        ASSERT_NE(p, nullptr);
        if (alignment)
        {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        }
        for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
        Audio_AlignedFree(p);
    }
    Audio_AlignedFree(nullptr);
}

TEST(DeviceEntryPoints, AnswersOnlyWhatTheyKnow)
{
    ALCdevice_struct device;
    int32_t values[1] = {42};
    testing::internal::CaptureStdout();
    alcGetIntegerv(&device, 0x311, 1, values);
    EXPECT_EQ(alcGetString(&device, 0x310), nullptr);
    EXPECT_EQ(alcGetString(&device, 0x1234), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KXOpenAl alcGetIntegerv currently does not support parameter 785\n"
              "KXOpenAl alcGetString currently does not support getting the name of a device\n"
              "KXOpenAl alcGetIntegerv currently does not support parameter 4660\n");
    // An unknown parameter leaves the caller's value untouched. The messages print it in decimal:
    // 0x311 is 785 and 0x1234 is 4660.
    EXPECT_EQ(values[0], 42);
    alcGetIntegerv(&device, 0x312, 1, values);
    EXPECT_EQ(values[0], 0) << "capture samples available";
    EXPECT_STREQ(alcGetString(&device, 0x1005), "KXOpenAL Device");
    EXPECT_EQ(alcGetString(nullptr, 0x1005), nullptr);
}

TEST(DeviceEntryPoints, DeviceChangeFlag)
{
    ALC_TakeDeviceChange(); // whatever an earlier test left
    ALC_MarkDeviceChanged();
    // Taking the flag also clears it, so one change is reported once.
    EXPECT_TRUE(ALC_TakeDeviceChange());
    EXPECT_FALSE(ALC_TakeDeviceChange());
}

TEST(DeviceEntryPoints, UnknownCaptureDevice)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ALC_CaptureOpenDevice("no such microphone"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "could not find device no such microphone\n");
}
