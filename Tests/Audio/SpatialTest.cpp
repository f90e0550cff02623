/*
 * These tests check how a source's place, distance, cone and velocity turn into channel gains and
 * a pitch factor. Most fill in an ALSource record by hand and pass it to ALSource_CalcParams with
 * the fixture's context and device. Setting noSpatial puts the plain gain on both channels, so
 * attenuation can be read from gains[0] without any panning in it, and distance model 0 takes
 * distance out of the result. The SpatialPan tests look at the panning table and the speaker
 * matrix of devices of their own, and the last test runs bad input through the AL calls and the
 * mixer itself.
 */
#include <cmath>

#include "AudioFixture.h"

namespace
{
// A source record with the defaults, relative to the listener unless moved.
ALSource Src()
{
    ALSource s;
    return s;
}
} // namespace

using Spatial = ALFixture;

TEST_F(Spatial, RelativeSourceAtTheListenerIsAmbient)
{
    ALSource s = Src();
    s.relative = 1;
    context->listenerGain = 0.5f;
    const ALSourceParams p = ALSource_CalcParams(&s, context, &device, 0.8f, true);
    // 0.8 * 0.5 = 0.4 is shared by two speakers at 1/sqrt(2) each, about 0.283, which keeps the
    // total power the same.
    const float expected = 0.8f * 0.5f / std::sqrt(2.0f);
    EXPECT_NEAR(p.gains[0], expected, 1e-6);
    EXPECT_NEAR(p.gains[1], expected, 1e-6);
    EXPECT_EQ(p.pitchFactor, 1.0f);
}

TEST_F(Spatial, DistanceModels)
{
    struct Case
    {
        uint32_t model;
        float distance, R, M, F;
        float minGain;
        float attenuation;
    };
    // The inverse model gives R / (R + F * (d - R)): at 10 this is 1 / (1 + 9) = 0.1. The linear
    // one gives 1 - F * (d - R) / (M - R), so 50 of 100 is 0.5. The exponent one gives (d / R) to
    // the power -F, so 4 with F = 0.5 is 0.5. The fade models must reach 0 at M. The last two rows
    // expect a model value without a formula to leave the gain at 1.
    const Case cases[] = {
        {AL_INVERSE_DISTANCE_CLAMPED, 10, 1, 100, 1, 0, 0.1f},
        {AL_INVERSE_DISTANCE, 0.5f, 1, 100, 1, 0, 1.0f}, // 2, limited by the maximum gain
        {AL_LINEAR_DISTANCE_CLAMPED, 50, 0, 100, 1, 0, 0.5f},
        {AL_LINEAR_DISTANCE, 100, 0, 100, 2, 0, 0.0f}, // -1 before the limits
        {AL_EXPONENT_DISTANCE, 4, 1, 100, 0.5f, 0, 0.5f},
        {AL_INVERSE_DISTANCE_CLAMPED_FADE, 100, 1, 100, 1, 0, 0.0f},
        {AL_INVERSE_DISTANCE_CLAMPED_FADE, 0.5f, 1, 100, 1, 0, 1.0f},
        {AL_INVERSE_DISTANCE_CLAMPED_FADE, 50, 100, 100, 1, 0, 1.0f}, // M <= R
        {AL_EXPONENT_DISTANCE_CLAMPED_FADE, 200, 1, 100, 1, 0, 0.0f},
        {0xD009, 50, 1, 100, 1, 0, 1.0f},
        {0, 50, 1, 100, 1, 0, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.model << std::dec << " at " << c.distance);
        ALSource s = Src();
        s.relative = 1;
        // The listener is the origin for a relative source, so one coordinate is the whole
        // distance.
        s.position[2] = -c.distance;
        s.distanceModel = c.model;
        s.refDistance = c.R;
        s.maxDistance = c.M;
        s.rolloff = c.F;
        s.minGain = c.minGain;
        s.noSpatial = 1; // the attenuated gain on every channel
        const ALSourceParams p = ALSource_CalcParams(&s, context, &device, 1.0f, true);
        EXPECT_NEAR(p.gains[0], c.attenuation, 1e-6);
    }
}

TEST_F(Spatial, GainLimitsLetTheMinimumWin)
{
    ALSource s = Src();
    s.noSpatial = 1;
    s.minGain = 0.5f;
    // The maximum is applied first, giving 0.2, and then the minimum lifts it to 0.5. The listener
    // gain comes after the limits, hence 0.25; applied before them it would be lost and the result
    // would be 0.5.
    s.maxGain = 0.2f;
    context->listenerGain = 0.5f;
    EXPECT_FLOAT_EQ(ALSource_CalcParams(&s, context, &device, 1.0f, true).gains[0], 0.25f);
}

TEST_F(Spatial, Cone)
{
    // Source at the origin facing +x; listener 60 degrees off that direction.
    ALSource s = Src();
    s.relative = 1;
    s.position[0] = 0;
    s.direction[0] = 1;
    s.coneInner = 30;
    s.coneOuter = 90;
    // 60 degrees is halfway from 30 to 90, so the gain is halfway from 1 to 0.25, which is 0.625.
    // The cone angles are compared with the angle off the axis, not with the full width of the
    // cone.
    s.coneOuterGain = 0.25f;
    s.noSpatial = 1;
    s.refDistance = 0;
    const float a = 60.0f * 3.14159265f / 180.0f;
    // With the listener at the origin, the direction from source to listener is minus the
    // position: (0.5, 0.866), 60 degrees from +x.
    s.position[0] = -std::cos(a);
    s.position[1] = -std::sin(a);
    s.distanceModel = 0;
    EXPECT_NEAR(ALSource_CalcParams(&s, context, &device, 1.0f, true).gains[0], 0.625f, 1e-4);
    s.coneInner = s.coneOuter = 60; // an empty cone never divides by zero
    EXPECT_TRUE(std::isfinite(ALSource_CalcParams(&s, context, &device, 1.0f, true).gains[0]));
}

TEST_F(Spatial, Doppler)
{
    ALSource s = Src();
    s.relative = 1;
    s.position[2] = -10;
    s.velocity[2] = 10; // toward the listener
    EXPECT_NEAR(ALSource_CalcParams(&s, context, &device, 1.0f, true).pitchFactor, 343.3f / (343.3f - 10.0f), 1e-5);
    // Without the limit the divisor 343.3 - 500 would be negative, and so would the pitch. At
    // 342.3 it is 1 and the pitch 343.3. The tolerance is wide because subtracting two close
    // floats loses digits, which the division then magnifies.
    s.velocity[2] = 500; // limited to 342.3
    EXPECT_NEAR(ALSource_CalcParams(&s, context, &device, 1.0f, true).pitchFactor, 343.3f / 1.0f, 0.05);
    // The velocity is still 500 here, so only the factor of 0 brings the pitch back to exactly 1.
    s.dopplerFactor = 0;
    EXPECT_EQ(ALSource_CalcParams(&s, context, &device, 1.0f, true).pitchFactor, 1.0f);
}

TEST_F(Spatial, StraightAheadAtTenIsATenthAndCentred)
{
    ALSource s = Src(); // listener faces -z by default
    s.position[2] = -10;
    s.maxDistance = 100;
    const ALSourceParams p = ALSource_CalcParams(&s, context, &device, 1.0f, true);
    // 0.1 is left by the distance, and 0.7071 is each speaker's share of a centred sound.
    EXPECT_NEAR(p.gains[0], 0.1f * 0.7071f, 1e-4);
    EXPECT_NEAR(p.gains[1], 0.1f * 0.7071f, 1e-4);
}

TEST_F(Spatial, PanFollowsTheSide)
{
    ALSource s = Src();
    s.relative = 1;
    // Keeps the distance of 5 out of the gains, so that they show the pan alone.
    s.distanceModel = 0;
    s.position[0] = 5; // right
    const ALSourceParams right = ALSource_CalcParams(&s, context, &device, 1.0f, true);
    EXPECT_NEAR(right.gains[1], 1.0f, 1e-5);
    EXPECT_NEAR(right.gains[0], 0.0f, 1e-5);
    s.position[0] = -5;
    const ALSourceParams left = ALSource_CalcParams(&s, context, &device, 1.0f, true);
    EXPECT_NEAR(left.gains[0], 1.0f, 1e-5);
    // With false as the last argument the position is ignored and both channels get the full gain.
    const ALSourceParams flat = ALSource_CalcParams(&s, context, &device, 1.0f, false);
    EXPECT_EQ(flat.gains[0], 1.0f);
    EXPECT_EQ(flat.gains[1], 1.0f);
}

TEST(SpatialPan, TablePosition)
{
    struct Case
    {
        float re, im;
        int32_t index;
    };
    // A full turn has 512 steps, so a quarter is 128 and (1, 1) is 64. (1, -0.001) is about 0.08
    // of a step short of a full turn: it rounds to 512 and must wrap to 0 to stay inside the
    // table. (0, 0) has no direction and takes entry 0.
    const Case cases[] = {{1, 0, 0}, {0, 1, 128}, {-1, 0, 256}, {0, -1, 384}, {1, -0.001f, 0}, {0, 0, 0}, {1, 1, 64}};
    for (const Case& c : cases) EXPECT_EQ(AL_PanTablePosition(c.re, c.im), c.index) << c.re << "," << c.im;
}

TEST(SpatialPan, SpeakerLayouts)
{
    ALCdevice_struct stereo;
    stereo.format = AL_FORMAT_STEREO16;
    ALC_InitPanning(&stereo);
    EXPECT_NEAR(stereo.panning[0][Role_FrontLeft], 0.7071f, 1e-4);
    EXPECT_NEAR(stereo.panning[0][Role_FrontRight], 0.7071f, 1e-4);
    // The matrix is indexed by source channel, then by speaker: a centre channel goes into
    // front-left at 0.7071 when there is no centre speaker.
    EXPECT_EQ(stereo.matrix[Role_FrontCentre][Role_FrontLeft], 0.7071f);

    ALCdevice_struct surround;
    surround.format = AL_FORMAT_51CHN32;
    ALC_InitPanning(&surround);
    EXPECT_EQ(surround.channels, 6u);
    EXPECT_EQ(surround.channelOrder[3], static_cast<uint32_t>(Role_LowFrequency));
    EXPECT_NEAR(surround.panning[0][Role_FrontCentre], 1.0f, 1e-6); // straight ahead: the centre speaker
    // Summed over the whole table, since no direction may send a panned sound to the low-frequency
    // speaker.
    float lowFrequency = 0.0f;
    for (auto& row : surround.panning) lowFrequency += row[Role_LowFrequency];
    EXPECT_EQ(lowFrequency, 0.0f);

    ALCdevice_struct mono;
    mono.format = AL_FORMAT_MONO16;
    ALC_InitPanning(&mono);
    // Entry 200 is nowhere near straight ahead, yet the single speaker still gets the full gain.
    EXPECT_EQ(mono.panning[200][Role_FrontCentre], 1.0f);
}

// A script may hand an emitter or the listener a position or velocity that is
// no number (a division by zero upstream). That sound cannot be placed; it must
// not turn the whole mix, every other sound included, into NaN, nor stall.
TEST_F(Spatial, NonFinitePlacesLeaveTheMixFiniteAndMoving)
{
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case
    {
        const char* what;
        float sourcePosition[3], sourceVelocity[3], listenerPosition[3], listenerVelocity[3], listenerAt[3];
        // Rows that leave this out run with doppler on; the two that give 0 show that a bad
        // position does no harm when velocity is not used either.
        float doppler = 1.0f;
    };
    const Case cases[] = {
        {"source at NaN", {nan, 0, 0}, {}, {}, {}, {0, 0, -1}},
        {"source at infinity", {0, 0, inf}, {}, {}, {}, {0, 0, -1}},
        {"source at NaN without doppler", {nan, 0, 0}, {}, {}, {}, {0, 0, -1}, 0.0f},
        {"source at infinity without doppler", {0, 0, inf}, {}, {}, {}, {0, 0, -1}, 0.0f},
        {"source moving at NaN", {0, 0, -10}, {0, nan, 0}, {}, {}, {0, 0, -1}},
        {"source moving at infinity", {0, 0, -10}, {0, 0, -inf}, {}, {}, {0, 0, -1}},
        {"listener at NaN", {0, 0, -10}, {}, {0, nan, 0}, {}, {0, 0, -1}},
        {"listener moving at NaN", {0, 0, -10}, {}, {}, {nan, 0, 0}, {0, 0, -1}},
        {"listener facing NaN", {0, 0, -10}, {}, {}, {}, {nan, 0, -1}},
    };
    const std::vector<float> samples(4096, 0.5f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ALuint placed = Source(AL_FORMAT_MONO_FLOAT32, samples.data(), 4096 * 4, 44100);
        const ALuint ambient = Source(AL_FORMAT_MONO_FLOAT32, samples.data(), 4096 * 4, 44100);
        // Being relative and at the origin, this source stays audible whatever is wrong with the
        // listener's position.
        alSourcei(ambient, AL_SOURCE_RELATIVE, 1);
        alSourcei(placed, AL_DISTANCE_MODEL, AL_LINEAR_DISTANCE);
        alSourcef(placed, AL_MAX_DISTANCE, 100.0f);
        alSourcef(placed, AL_DOPPLER_FACTOR, c.doppler);
        alSource3f(placed, AL_POSITION, c.sourcePosition[0], c.sourcePosition[1], c.sourcePosition[2]);
        alSource3f(placed, AL_VELOCITY, c.sourceVelocity[0], c.sourceVelocity[1], c.sourceVelocity[2]);
        alListener3f(AL_POSITION, c.listenerPosition[0], c.listenerPosition[1], c.listenerPosition[2]);
        alListener3f(AL_VELOCITY, c.listenerVelocity[0], c.listenerVelocity[1], c.listenerVelocity[2]);
        const float orientation[6] = {c.listenerAt[0], c.listenerAt[1], c.listenerAt[2], 0, 1, 0};
        alListenerfv(AL_ORIENTATION, orientation);
        alSourcePlay(placed);
        alSourcePlay(ambient);
        const std::vector<float> out = Mix(64);
        bool finite = true;
        // One NaN among the samples is enough to fail, so the whole block is looked at.
        for (float v : out) finite = finite && std::isfinite(v);
        EXPECT_TRUE(finite);
        // The ambient sound is still heard as it is alone.
        EXPECT_GE(out[0], 0.5f / std::sqrt(2.0f) - 1e-6f);
        ALMixer_Advance(&device, 64);
        // The source must move by one frame per output frame even when its pitch could not be
        // worked out, or it would never reach its end.
        EXPECT_EQ(Record(placed)->offset, 64u);
        // Sources left over from one case would be mixed into the next. The listener needs no such
        // step, as each case sets all its values again.
        const ALuint both[2] = {placed, ambient};
        alDeleteSources(2, both);
    }
}
