#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Files/Sound/AL.h"
#include "Files/Sound/ALDevice.h"
#include "Files/Sound/ALMixer.h"
#include "Files/Sound/AudioBus.h"

// A context on a device that never runs a thread: tests call the mixer
// themselves, block by block.
class ALFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device.format = AL_FORMAT_STEREO_FLOAT32;
        device.frequency = 44100;
        ALC_InitPanning(&device);
        context = alcCreateContext(&device);
        alcMakeContextCurrent(context);
        manager = AudioBusManager_Create();
        AudioBusManager_Set(manager);
        alGetError();
        g_ALMixerLastMixTime.store(0);
    }
    void TearDown() override
    {
        AudioBusManager_Destroy(manager);
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        alGetError();
    }
    // A source playing a buffer of the given samples.
    ALuint Source(uint32_t format, const void* data, int32_t bytes, int32_t frequency, ALuint* bufferOut = nullptr)
    {
        ALuint b = 0, s = 0;
        alGenBuffers(1, &b);
        alBufferData(b, format, data, bytes, frequency);
        alGenSources(1, &s);
        alSourcei(s, AL_BUFFER, static_cast<ALint>(b));
        if (bufferOut) *bufferOut = b;
        return s;
    }
    ALSource* Record(ALuint id) { return AL_FindSource(context, id); }
    // One mixed block of float output.
    std::vector<float> Mix(uint32_t frames)
    {
        std::vector<float> out(static_cast<size_t>(frames) * device.channels, 0.0f);
        ALMixer_Mix(&device, out.data(), frames, true);
        return out;
    }

    ALCdevice_struct device;
    ALContext* context = nullptr;
    AudioBusManager* manager = nullptr;
};
