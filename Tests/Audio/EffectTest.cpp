/*
 * Runs single effects without a device or mixer thread, by passing short blocks through Process
 * and comparing samples, stored parameters or filter state. Make builds an effect from a parameter
 * list and a device description, and Block feeds it samples and hands back the result. SetParam
 * limits the value and leaves it pending; ApplyPending or the next block brings it into use. Low
 * sample rates such as 10 or 16 Hz keep delays and periods a few frames long, so the expected
 * output can be worked out by hand.
 */
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "AudioFixture.h"

namespace
{
const DeviceInfo k48k{48000, 2};

// The position in values is the parameter index used by SetParam, with bypass at 0. An empty list
// is passed as null with a count of 0. The result is null for an unknown type.
std::shared_ptr<AudioEffect> Make(int32_t type, std::vector<double> values = {}, DeviceInfo device = k48k)
{
    return AudioEffect_Create(type, values.empty() ? nullptr : values.data(), static_cast<int32_t>(values.size()),
                              device);
}

// Runs one block of a mono signal through an effect.
std::vector<float> Block(AudioEffect& e, std::vector<float> in, int32_t channels = 1)
{
    e.Process(in.data(), channels, static_cast<int32_t>(in.size()) / channels);
    return in;
}
} // namespace

TEST(Effects, IdsComeFromOneCounter)
{
    // Reads the counter without taking an id, as the first effect made below still gets this
    // number.
    const uint32_t next = AudioEffect_NextId();
    EXPECT_EQ(Make(AudioEffect_Gain)->Id(), next);
    AudioBus bus; // its gain stage takes an id too
    // The first effect has next and the bus gain stage next + 1, so this one gets next + 2.
    EXPECT_EQ(Make(AudioEffect_Gain)->Id(), next + 2);
    EXPECT_FALSE(Make(12));
    EXPECT_FALSE(Make(-1));
}

TEST(Effects, BypassAndLimits)
{
    auto gain = Make(AudioEffect_Gain, {0, 2.0});
    // Bypass is a switch held as a float: 0.5 already counts as on, and 0 as off. With it on, the
    // gain of 2 is not applied and 0.25 comes back unchanged.
    gain->SetParam(0, 0.5f);
    gain->ApplyPending();
    EXPECT_TRUE(gain->Bypassed());
    EXPECT_EQ(Block(*gain, {0.25f})[0], 0.25f);
    gain->SetParam(0, 0.0f);
    gain->ApplyPending();
    EXPECT_FALSE(gain->Bypassed());

    struct Case
    {
        int32_t type, index;
        float value, stored;
    };
    // Values outside a parameter's range are stored at the nearest limit, and NaN becomes the
    // lower limit of the gain. GetParam shows the limited value before a block has run.
    const Case cases[] = {
        {AudioEffect_Gain, 1, -1.0f, 0.0f},
        {AudioEffect_Gain, 1, std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {AudioEffect_Bitcrusher, 2, 4.9f, 4.0f}, // whole rows truncate
        {AudioEffect_Bitcrusher, 3, 99.0f, 16.0f},
        {AudioEffect_Compressor, 2, 0.0f, 0.001f},
        {AudioEffect_Tremolo, 4, 3.7f, 3.0f},
        {AudioEffect_Delay, 1, 9.0f, 5.0f},
        {AudioEffect_Delay, 9, 1.0f, 0.0f}, // an index the class lacks
    };
    for (const Case& c : cases)
    {
        auto e = Make(c.type);
        e->SetParam(c.index, c.value);
        EXPECT_EQ(e->GetParam(c.index), c.stored) << c.type << "/" << c.index;
    }
}

TEST(Effects, GainAppliesAtOnce)
{
    auto gain = Make(AudioEffect_Gain, {0, 1.0});
    gain->SetParam(1, 0.25f);
    // No ApplyPending here: Process picks up the change itself, and the first sample already has
    // the new gain, with no ramp from 1.
    EXPECT_EQ(Block(*gain, {1.0f, 1.0f})[0], 0.25f);
}

TEST(Effects, FilterCutoffFollowsTheDevice)
{
    struct Case
    {
        double cutoff;
        uint32_t rate;
        float stored;
    };
    // The cutoff is held between 10 Hz and the lower of 20000 Hz and half the rate: at 22050 Hz,
    // 30000 becomes 11025. A rate of 0 puts that upper limit below 10, and 10 wins; NaN ends there
    // too.
    const Case cases[] = {{30000, 48000, 20000},
                          {30000, 22050, 11025},
                          {5, 48000, 10},
                          {500, 0, 10},
                          {std::numeric_limits<double>::quiet_NaN(), 48000, 10}};
    for (const Case& c : cases)
    {
        auto lpf = Make(AudioEffect_LPF2, {0, c.cutoff, 1.5}, {c.rate, 2});
        EXPECT_EQ(static_cast<BiquadEffect&>(*lpf).Frequency(), c.stored) << c.cutoff << " at " << c.rate;
        // A cutoff set later is held to the same limit.
        for (int32_t type : {AudioEffect_LPF2, AudioEffect_HPF2, AudioEffect_PeakEQ, AudioEffect_LoShelf})
        {
            auto later = Make(type, {}, {c.rate, 2});
            later->SetParam(1, static_cast<float>(c.cutoff));
            EXPECT_EQ(later->GetParam(1), c.stored) << type << ": " << c.cutoff << " set at " << c.rate;
        }
    }
    // Made without a device, the filter stores 10 instead of 500. A device arriving later does not
    // bring the 500 back, but the coefficients must come out finite.
    auto lpf = Make(AudioEffect_LPF2, {0, 500, 1.5}, {0, 0});
    lpf->OnDeviceChange(k48k);
    EXPECT_EQ(static_cast<BiquadEffect&>(*lpf).Frequency(), 10.0f);
    EXPECT_TRUE(std::isfinite(static_cast<BiquadEffect&>(*lpf).Coefficients()[0]));
}

TEST(Effects, FilterCoefficients)
{
    auto hpf = Make(AudioEffect_HPF2, {0, 1500, 1.5});
    const float* k = static_cast<BiquadEffect&>(*hpf).Coefficients();
    // The angular frequency per sample, 2 * pi * 1500 / 48000. With a Q of 1.5, alpha is sin(w) /
    // (2 * 1.5), and the coefficients are divided by 1 + alpha.
    const double w = 0.19634954;
    const double alpha = std::sin(w) / 3.0;
    const double b0 = (1 + std::cos(w)) / 2 / (1 + alpha);
    EXPECT_NEAR(k[0], b0, 1e-6);
    EXPECT_NEAR(k[2], b0, 1e-6);

    // A peak gain of 1 makes the feed-forward terms equal to the feedback terms. They cancel, so
    // the signal must pass unchanged but for rounding.
    auto peak = Make(AudioEffect_PeakEQ, {0, 1000, 2, 1.0});
    const float* p = static_cast<BiquadEffect&>(*peak).Coefficients();
    EXPECT_FLOAT_EQ(p[0], 1.0f);
    EXPECT_FLOAT_EQ(p[2], p[4]);
    EXPECT_FLOAT_EQ(p[1], p[3]);
    const std::vector<float> in = {0.5f, -0.25f, 0.125f, 0.75f};
    const std::vector<float> out = Block(*peak, in);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], 1e-6);
}

TEST(Effects, FilterChangeWaitsForTheNextBlock)
{
    auto lpf = Make(AudioEffect_LPF2, {0, 500, 1.5});
    auto& biquad = static_cast<BiquadEffect&>(*lpf);
    const float before = biquad.Coefficients()[0];
    lpf->SetParam(1, 5000.0f);
    EXPECT_EQ(biquad.Coefficients()[0], before); // the mixer thread owns the coefficients
    // One frame of silence is enough: the block, not its content, makes the filter take the new
    // cutoff.
    Block(*lpf, {0.0f});
    EXPECT_NE(biquad.Coefficients()[0], before);
}

TEST(Effects, EQBandsAndBypass)
{
    auto eq = Make(AudioEffect_EQ);
    auto gain = Make(AudioEffect_Gain, {0, 0.5});
    // A gain of 0 would silence the output if this band still ran, so the 0.5 below shows that it
    // was skipped. The EQ does not keep its bands alive; the caller's pointer does.
    auto lost = Make(AudioEffect_Gain, {0, 0.0});
    auto& e = static_cast<EQEffect&>(*eq);
    EQEffect_SetBand(&e, 0, gain);
    EQEffect_SetBand(&e, 1, lost);
    EQEffect_SetBand(&e, 9, gain); // out of range: ignored
    lost.reset();                  // a destroyed band is skipped
    // The result is 0.5 only if the live band runs once; a second pass for band 9 would give 0.25.
    EXPECT_EQ(Block(*eq, {1.0f})[0], 0.5f);
    eq->SetParam(0, 1.0f);
    const std::vector<float> in = {0.3f, -0.7f, 0.11f};
    EXPECT_EQ(Block(*eq, in), in);
}

TEST(Effects, Delay)
{
    const DeviceInfo rate{10, 1};
    // The parameters after bypass are time, feedback and mix. A mix of 1 leaves only the delayed
    // signal, so the first output is 0.
    auto zero = Make(AudioEffect_Delay, {0, 0.0, 1.0, 1.0}, rate);
    const std::vector<float> out = Block(*zero, {1.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 1.0f) << "time 0 reads the frame written one frame earlier";
    EXPECT_EQ(out[3], 1.0f) << "feedback 1 keeps the repeat";

    auto longest = Make(AudioEffect_Delay, {0, 5.0, 0.0, 1.0}, {48000, 1});
    // The impulse at frame 0 returns one frame after the full 5 * 48000 = 240000, at index 240001,
    // and the block is just long enough to hold it.
    std::vector<float> block(240002, 0.0f);
    block[0] = 1.0f;
    const std::vector<float> late = Block(*longest, block);
    EXPECT_EQ(late[240001], 1.0f) << "5 x 48000 frames before the last one written";
    EXPECT_EQ(late[240000], 0.0f);
}

TEST(Effects, Reverb)
{
    auto reverb = Make(AudioEffect_Reverb1, {0, 1.0, 1.0, 0.0});
    auto& r = static_cast<Reverb1Effect&>(*reverb);
    // Size and damping are scaled before use: size 1 gives a feedback of 0.98 and size 0 gives
    // 0.7, while damping 1 gives 0.4, with 0.6 as the rest up to 1.
    EXPECT_FLOAT_EQ(r.CombAt(0, 0).feedback, 0.98f);
    EXPECT_FLOAT_EQ(r.CombAt(0, 0).damp1, 0.4f);
    EXPECT_FLOAT_EQ(r.CombAt(0, 0).damp2, 0.6f);
    EXPECT_EQ(r.CombAt(1, 0).length, 1139);
    std::vector<float> in(64, 0.5f);
    EXPECT_EQ(Block(*reverb, in), in) << "mix 0 passes the input exactly";
    EXPECT_NE(r.CombAt(0, 0).buffer[0], 0.0f) << "while the filters fill";
    reverb->SetParam(1, 0.0f);
    reverb->ApplyPending();
    // Another comb than the first is read here, as the new size must reach the whole set.
    EXPECT_FLOAT_EQ(r.CombAt(3, 7).feedback, 0.7f);
}

TEST(Effects, TremoloShapes)
{
    // 4 Hz at 16 Hz: four frames per period.
    auto square = Make(AudioEffect_Tremolo, {0, 4.0, 1.0, 0.0, 3}, {16, 1});
    const std::vector<float> out = Block(*square, std::vector<float>(8, 1.0f));
    // The square starts in its low half: two frames at 0, then two at 1. At full intensity the low
    // half is silent.
    const float expected[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[i], expected[i], 1e-6) << i;

    auto ramp = Make(AudioEffect_Tremolo, {0, 4.0, 1.0, 0.0, 1}, {16, 1});
    const std::vector<float> up = Block(*ramp, std::vector<float>(4, 1.0f));
    EXPECT_NEAR(up[0], 0.0f, 1e-6);
    // The ramp rises by 4 / 16 = 0.25 of a period per frame, starting from 0.
    EXPECT_NEAR(up[1], 0.25f, 1e-6);
    EXPECT_NEAR(up[3], 0.75f, 1e-6);

    auto offset = Make(AudioEffect_Tremolo, {0, 4.0, 1.0, 0.5, 3}, {16, 2});
    auto& t = static_cast<TremoloEffect&>(*offset);
    // An offset of 0.5 puts the second oscillator half a period ahead, and the third is in phase
    // with the first again.
    EXPECT_FLOAT_EQ(t.Oscillator(1).phase - t.Oscillator(0).phase, 0.5f);
    EXPECT_FLOAT_EQ(t.Oscillator(2).phase, t.Oscillator(0).phase);

    auto silent = Make(AudioEffect_Tremolo, {0, 4.0, 1.0, 0.0, 3}, {0, 0});
    Block(*silent, {1.0f}); // no device: no endless phase wrap
}

TEST(Effects, Bitcrusher)
{
    auto crush = Make(AudioEffect_Bitcrusher, {0, 1.0, 1, 2, 1.0});
    const std::vector<float> in = {0.3f, 0.8f, -0.2f, -0.3f, -0.8f, 0.0f};
    const std::vector<float> out = Block(*crush, in);
    // Two bits leave the levels -1, -0.5, 0 and 1, with one step more on the negative side. So 0.3
    // rounds to 0 but -0.3 to -0.5.
    const float expected[] = {0.0f, 1.0f, 0.0f, -0.5f, -1.0f, 0.0f};
    for (size_t i = 0; i < in.size(); ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;

    // A factor of 4 repeats the first sample for four frames; the fifth is a fresh one. The
    // tolerance covers the rounding to 16 bits.
    auto hold = Make(AudioEffect_Bitcrusher, {0, 1.0, 4, 16, 1.0});
    const std::vector<float> held = Block(*hold, {0.5f, 0.1f, 0.2f, 0.3f, -0.5f});
    EXPECT_NEAR(held[3], 0.5f, 1e-4);
    EXPECT_NEAR(held[4], -0.5f, 1e-4);
}

TEST(Effects, Compressor)
{
    auto quiet = Make(AudioEffect_Compressor, {0, 1.0, 0.5, 4.0, 0.05, 0.25, 2.0});
    // 0.1 is under the threshold of 0.5, so the envelope stays at 0 and only the output gain of 2
    // is applied.
    EXPECT_FLOAT_EQ(Block(*quiet, {0.1f})[0], 0.2f);
    EXPECT_EQ(static_cast<CompressorEffect&>(*quiet).Envelope(), 0.0f);

    // 12 dB above a threshold of 0.25, ratio 4, settled: 9 dB of reduction.
    auto loud = Make(AudioEffect_Compressor, {0, 1.0, 0.25, 4.0, 0.001, 0.01, 1.0});
    const float x = 0.25f * static_cast<float>(std::pow(10.0, 12.0 / 20.0));
    // One second of steady input is 1000 times the 1 ms attack, so the envelope has settled. The
    // reduction is 12 * (1 - 1/4) = 9 dB.
    const std::vector<float> out = Block(*loud, std::vector<float>(48000, x));
    EXPECT_NEAR(static_cast<CompressorEffect&>(*loud).Envelope(), 12.0f, 1e-3);
    EXPECT_NEAR(out.back(), x * std::pow(10.0, -9.0 / 20.0), 1e-4);
}
