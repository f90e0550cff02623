/*
 * Tests the AL layer through its public calls and, where those hide the state, through the
 * fixture's Record, context and device. The tests fix which error a bad argument gives, what is
 * stored after a refused or clamped write, and how sources and buffers react to deletion, queuing
 * and mixing. Reading the error also clears it, so the order of calls and checks matters.
 */
#include <cfloat>

#include "AudioFixture.h"

using ALLayer = ALFixture;

TEST_F(ALLayer, ErrorIsTheLastOneAndClears)
{
    ALuint s = 0;
    alGenSources(1, &s);
    alSourcef(s, AL_PITCH, -1.0f);   // invalid value
    alSourcef(s, 0x1008, 1.0f);      // invalid enum
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(ALLayer, SourceFloatParameters)
{
    struct Case
    {
        ALenum param;
        float value;
        ALenum error;
        float stored; // read back with alGetSourcef
    };
    // A refused value leaves the default in place, so those rows expect it: a pitch of -1 reads
    // back 1. A pitch of 0 is accepted but raised to 0.001, and a byte offset on a source without
    // a buffer stays 0.
    const Case cases[] = {
        {AL_PITCH, 0.0f, AL_NO_ERROR, 0.001f},
        {AL_PITCH, -1.0f, AL_INVALID_VALUE, 1.0f},
        {AL_CONE_INNER_ANGLE, 361.0f, AL_INVALID_VALUE, 360.0f},
        {AL_CONE_OUTER_ANGLE, 90.0f, AL_NO_ERROR, 90.0f},
        {AL_MIN_GAIN, 1.5f, AL_INVALID_VALUE, 0.0f},
        {AL_MAX_GAIN, 0.5f, AL_NO_ERROR, 0.5f},
        {AL_CONE_OUTER_GAIN, -0.1f, AL_INVALID_VALUE, 0.0f},
        {AL_DOPPLER_FACTOR, 2.0f, AL_INVALID_VALUE, 1.0f},
        {AL_REFERENCE_DISTANCE, 5.0f, AL_NO_ERROR, 5.0f},
        {AL_MAX_DISTANCE, -1.0f, AL_INVALID_VALUE, FLT_MAX},
        {AL_BYTE_OFFSET, 10.0f, AL_NO_ERROR, 0.0f},
        {0x1000, 1.0f, AL_INVALID_ENUM, 0.0f},
        {0xC001, 1.0f, AL_INVALID_ENUM, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.param);
        ALuint s = 0;
        alGenSources(1, &s);
        alSourcef(s, c.param, c.value);
        EXPECT_EQ(alGetError(), c.error);
        float back = 0.0f;
        alGetSourcef(s, c.param, &back);
        if (c.error != AL_INVALID_ENUM)
        {
            EXPECT_FLOAT_EQ(back, c.stored);
        }
        // Clears whatever error the read back left, so that it cannot show up in the next case's
        // check.
        alGetError();
    }
}

TEST_F(ALLayer, GainReadsTheAppliedGainUntilMixed)
{
    int16_t pcm[64] = {};
    const ALuint s = Source(AL_FORMAT_MONO16, pcm, sizeof(pcm), 44100);
    float g = 0.0f;
    alGetSourcef(s, AL_GAIN, &g);
    EXPECT_EQ(g, 1.0f);
    alSourcef(s, AL_GAIN, 2.0f);
    alGetSourcef(s, AL_GAIN, &g);
    // The new gain is stored but not applied yet, so the read still gives 1; it changes only once
    // the playing source has been mixed.
    EXPECT_EQ(g, 1.0f);
    alSourcePlay(s);
    Mix(8);
    alGetSourcef(s, AL_GAIN, &g);
    EXPECT_EQ(g, 2.0f);
}

TEST_F(ALLayer, BufferParameterOnlyWhileNotPlaying)
{
    int16_t pcm[64] = {};
    ALuint b = 0;
    const ALuint s = Source(AL_FORMAT_MONO16, pcm, sizeof(pcm), 44100, &b);
    alSourcePlay(s);
    alSourcei(s, AL_BUFFER, 0);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSourceStop(s);
    // A nonzero offset is written straight into the record so that the reset to 0 by setting the
    // buffer can be seen.
    Record(s)->offset = 10;
    alSourcei(s, AL_BUFFER, static_cast<ALint>(b));
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(Record(s)->offset, 0u);
    ALint v = -1;
    alGetSourcei(s, AL_BUFFER, &v);
    EXPECT_EQ(v, 1); // a flag, never the id
    // An id with no buffer behind it raises no error but detaches the current buffer, so the flag
    // drops to 0.
    alSourcei(s, AL_BUFFER, 999);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    alGetSourcei(s, AL_BUFFER, &v);
    EXPECT_EQ(v, 0);
}

TEST_F(ALLayer, BufferDataChecks)
{
    struct Case
    {
        uint32_t format;
        int32_t size;
        ALenum error;
    };
    static uint8_t bytes[2000] = {};
    // Sizes must be above zero and hold whole frames: 1001 bytes leaves half a 16-bit sample,
    // while 1600 bytes of stereo doubles make 1600 / 16 = 100 frames.
    const Case cases[] = {
        {AL_FORMAT_MONO16, 1001, AL_INVALID_VALUE}, // odd size
        {0x1203, 1000, AL_INVALID_ENUM},
        {AL_FORMAT_QUAD16, 1000, AL_INVALID_ENUM},
        {AL_FORMAT_STEREO16, 0, AL_INVALID_VALUE},
        {AL_FORMAT_STEREO_DOUBLE, 1600, AL_NO_ERROR},
        {AL_FORMAT_MONO8, 7, AL_NO_ERROR},
    };
    for (const Case& c : cases)
    {
        ALuint b = 0;
        alGenBuffers(1, &b);
        alBufferData(b, c.format, bytes, c.size, 22050);
        EXPECT_EQ(alGetError(), c.error) << std::hex << c.format << " " << std::dec << c.size;
    }
    alBufferData(12345, AL_FORMAT_MONO8, bytes, 10, 22050);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
}

TEST_F(ALLayer, BufferQueries)
{
    static int16_t pcm[88200] = {};
    ALuint b = 0;
    alGenBuffers(1, &b);
    // One second of 16-bit stereo: 44100 * 2 channels * 2 bytes = 176400 bytes, the full pcm
    // array.
    alBufferData(b, AL_FORMAT_STEREO16, pcm, 176400, 44100);
    const std::pair<ALenum, ALint> expected[] = {{AL_FREQUENCY, 44100}, {AL_BITS, 16}, {AL_CHANNELS, 2}, {AL_SIZE, 176400}};
    for (auto [param, value] : expected)
    {
        ALint v = 0;
        alGetBufferi(b, param, &v);
        EXPECT_EQ(v, value);
    }
    ALint v = 0;
    alGetBufferi(0, AL_SIZE, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    alGetBufferi(b, AL_SIZE, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_TRUE(alIsBuffer(b));
    EXPECT_FALSE(alIsBuffer(0));
}

TEST_F(ALLayer, UnqueueMoreThanProcessedIsRefused)
{
    int16_t pcm[16] = {};
    ALuint b[2], s = 0;
    alGenBuffers(2, b);
    for (ALuint id : b) alBufferData(id, AL_FORMAT_MONO16, pcm, sizeof(pcm), 44100);
    alGenSources(1, &s);
    alSourceQueueBuffers(s, 2, b);
    // The processed count is set by hand, so no mixing is needed. Asking for 2 with 1 processed
    // removes nothing, not even the one that is ready.
    Record(s)->buffersProcessed = 1;
    ALuint out[2] = {};
    alSourceUnqueueBuffers(s, 2, out);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    ALint queued = 0;
    alGetSourcei(s, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 2);
    alSourceUnqueueBuffers(s, 1, out);
    EXPECT_EQ(out[0], b[0]);
    alGetSourcei(s, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 1);
}

TEST_F(ALLayer, DeletedSourcesComeBackNewestFirstAndReset)
{
    ALuint ids[6];
    alGenSources(6, ids);
    alSourcef(ids[2], AL_GAIN, 0.25f);
    alSourcei(ids[4], AL_LOOPING, 1);
    alSourcePlay(ids[4]);
    const ALuint gone[2] = {ids[2], ids[4]};
    alDeleteSources(2, gone);
    ALuint again[2];
    alGenSources(2, again);
    // Freed sources are reused last in, first out: ids[2] is deleted first and ids[4] second, so
    // ids[4] comes back first.
    EXPECT_EQ(again[0], ids[4]);
    EXPECT_EQ(again[1], ids[2]);
    // A reused record starts from the defaults, not from its last playback.
    ALint state = 0, looping = 1;
    alGetSourcei(again[0], AL_SOURCE_STATE, &state);
    alGetSourcei(again[0], AL_LOOPING, &looping);
    EXPECT_EQ(state, AL_INITIAL);
    EXPECT_EQ(looping, 0);
    // Read from the record, since alGetSourcef gives the applied gain and could hide a leftover
    // 0.25.
    EXPECT_EQ(Record(again[1])->gain, 1.0f);
}

TEST_F(ALLayer, DeletingABufferInUseDetachesIt)
{
    int16_t pcm[64] = {};
    ALuint b = 0, q[2];
    const ALuint playing = Source(AL_FORMAT_MONO16, pcm, sizeof(pcm), 44100, &b);
    alSourcePlay(playing);
    alGenBuffers(2, q);
    for (ALuint id : q) alBufferData(id, AL_FORMAT_MONO16, pcm, sizeof(pcm), 44100);
    ALuint queued = 0;
    alGenSources(1, &queued);
    alSourceQueueBuffers(queued, 2, q);
    alDeleteBuffers(1, &b);
    alDeleteBuffers(1, &q[0]);
    // Losing its only buffer stops the playing source, while the queued source drops q[0] and
    // moves on to q[1] with one buffer left.
    EXPECT_EQ(Record(playing)->buffer, nullptr);
    EXPECT_EQ(Record(playing)->state, static_cast<uint32_t>(AL_STOPPED));
    ASSERT_NE(Record(queued)->buffer, nullptr);
    EXPECT_EQ(Record(queued)->buffer->id, q[1]);
    EXPECT_EQ(Record(queued)->buffersQueued, 1u);
    Mix(32); // nothing left to read freed samples from
}

TEST_F(ALLayer, DistanceModels)
{
    alDistanceModel(0xD009);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alDistanceModel(0xD008);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    ALuint s = 0;
    alGenSources(1, &s);
    alSourcei(s, AL_DISTANCE_MODEL, 0xD009);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    ALint model = 0;
    alGetSourcei(s, AL_DISTANCE_MODEL, &model);
    EXPECT_EQ(model, 0xD009);
}

TEST_F(ALLayer, LoopPoints)
{
    static uint8_t pcm[100] = {};
    const ALuint s = Source(AL_FORMAT_MONO8, pcm, 100, 100);
    ALBuffer* b = Record(s)->buffer;
    alSourceLoopPointd(s, AL_LOOP_END, 0.5);
    EXPECT_EQ(b->loopEnd, 50u);
    // The buffer lasts 100 samples at 100 Hz, so seconds times 100 gives the sample. 0.8 would be
    // 80, past the loop end of 50, and is held to 49; an end of 0 then means the full 100.
    alSourceLoopPointd(s, AL_LOOP_START, 0.8);
    EXPECT_EQ(b->loopStart, 49u);
    alSourceLoopPointd(s, AL_LOOP_END, 0.0);
    EXPECT_EQ(b->loopEnd, 100u);
    alSourceLoopPointd(s, AL_LOOPING, 0.0);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
}

TEST_F(ALLayer, OffsetPastTheEndClampsAndEndsAtTheNextAdvance)
{
    static int16_t pcm[100] = {};
    const ALuint s = Source(AL_FORMAT_MONO16, pcm, sizeof(pcm), 44100);
    alSourcePlay(s);
    alSourcef(s, AL_SEC_OFFSET, 10.0f);
    // 10 seconds would be sample 441000, so the offset is held at the buffer's 100 samples; the
    // source reads as stopped once the mixer has advanced.
    EXPECT_EQ(Record(s)->offset, 100u);
    float seconds = 0.0f;
    alGetSourcef(s, AL_SEC_OFFSET, &seconds);
    EXPECT_FLOAT_EQ(seconds, 100.0f / 44100.0f);
    Mix(16);
    ALMixer_Advance(&device, 16);
    ALint state = 0;
    alGetSourcei(s, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_STOPPED);
}

TEST_F(ALLayer, ListenerParameters)
{
    alListenerf(AL_GAIN, -1.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alListenerf(AL_POSITION, 1.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    alListener3f(AL_ORIENTATION, 0, 0, 0);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    const float o[6] = {1, 2, 3, 4, 5, 6};
    alListenerfv(AL_ORIENTATION, o);
    // The first three of the six floats are the at vector and the last three the up vector.
    EXPECT_EQ(context->listenerAt[2], 3.0f);
    EXPECT_EQ(context->listenerUp[0], 4.0f);
}

TEST_F(ALLayer, UnknownSourceIds)
{
    alSourcef(77, AL_GAIN, 1.0f);
    alSourcePlay(77);
    // Setting a gain on an unknown id, or playing it, is silently ignored; the read below does
    // report it.
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    float f = 0.0f;
    alGetSourcef(77, AL_GAIN, &f);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
}
