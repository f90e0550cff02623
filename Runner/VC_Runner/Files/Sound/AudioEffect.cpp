/*
 * Implements the audio effects and the buffers and smoothers they share. AudioEffect_Create fills
 * missing parameters from the type's rows and builds the effect; after that, SetParam stores a
 * limited value and raises a pending bit. Each Process begins by applying those bits, so the
 * working state changes between blocks and not inside one. Samples are interleaved floats edited
 * in place, and most state is kept for at most eight channels. Bypassed effects generally go on
 * updating their history, so that switching them back in does not start from stale state.
 */
#include "Files/Sound/AudioEffect.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Files/Sound/AudioBus.h"
#include "Files/Sound/Audio_Memory.h"

namespace
{
std::atomic<uint32_t> g_EffectCounter{0};

constexpr float kMaxF = FLT_MAX;

// The parameter rows of every type, bypass first.
constexpr AudioEffectParam kBitcrusher[] = {
    {0, 1, 0, true}, {0, kMaxF, 1, false}, {1, 100, 20, true}, {2, 16, 8, true}, {0, 1, 0.8f, false}};
// A row reads minimum, maximum, default, whole-number flag: the delay time runs from 0 to 5 with
// 0.2 as its default.
constexpr AudioEffectParam kDelay[] = {{0, 1, 0, true}, {0, 5, 0.2f, false}, {0, 1, 0.5f, false}, {0, 1, 0.35f, false}};
constexpr AudioEffectParam kGain[] = {{0, 1, 0, true}, {0, kMaxF, 0.5f, false}};
constexpr AudioEffectParam kHPF2[] = {{0, 1, 0, true}, {10, 20000, 1500, false}, {1, 100, 1.5f, false}};
constexpr AudioEffectParam kLPF2[] = {{0, 1, 0, true}, {10, 20000, 500, false}, {1, 100, 1.5f, false}};
constexpr AudioEffectParam kReverb1[] = {{0, 1, 0, true}, {0, 1, 0.7f, false}, {0, 1, 0.1f, false}, {0, 1, 0.35f, false}};
constexpr AudioEffectParam kTremolo[] = {
    {0, 1, 0, true}, {0, 20, 5, false}, {0, 1, 1, false}, {0, 1, 0, false}, {0, 4, 0, true}};
constexpr AudioEffectParam kPeakEQ[] = {{0, 1, 0, true}, {10, 20000, 1500, false}, {1, 100, 1, false}, {0.000001f, kMaxF, 0.01f, false}};
constexpr AudioEffectParam kHiShelf[] = {{0, 1, 0, true}, {10, 20000, 5000, false}, {1, 100, 1, false}, {0.000001f, kMaxF, 0.01f, false}};
constexpr AudioEffectParam kLoShelf[] = {{0, 1, 0, true}, {10, 20000, 500, false}, {1, 100, 1, false}, {0.000001f, kMaxF, 0.01f, false}};
constexpr AudioEffectParam kEQ[] = {{0, 1, 0, true}};
constexpr AudioEffectParam kCompressor[] = {{0, 1, 0, true},          {0, kMaxF, 1, false},      {0.001f, 1, 0.125f, false},
                                            {1, kMaxF, 4, false},     {0.001f, 0.1f, 0.05f, false}, {0.01f, 1, 0.25f, false},
                                            {0, kMaxF, 1, false}};

struct TypeRows
{
    const AudioEffectParam* rows;
    int32_t count;
};
template <size_t N>
constexpr TypeRows Rows(const AudioEffectParam (&r)[N])
{
    return {r, static_cast<int32_t>(N)};
}
// Indexed directly by the type number, so the order here must match the type constants, with the
// compressor last because the range checks end there.
constexpr TypeRows kTypes[] = {Rows(kBitcrusher), Rows(kDelay),   Rows(kGain),    Rows(kHPF2),
                               Rows(kLPF2),       Rows(kReverb1), Rows(kTremolo), Rows(kPeakEQ),
                               Rows(kHiShelf),    Rows(kLoShelf), Rows(kEQ),      Rows(kCompressor)};

// The share of the old value a smoother keeps per step, about 0.974, so about 2.6 percent of the
// remaining distance is covered each frame whatever the device rate.
const float kOnePoleA = static_cast<float>(std::exp(-0.026179938));

// Values per row: given ones first, the row's default for the rest.
struct Values
{
    double v[AudioEffect::kMaxParams];
    // A delay given only {0, 1.5} becomes 0, 1.5, 0.5, 0.35 and then zeros. Filling the whole
    // array lets the constructors read every row without checking the count.
    Values(int32_t type, const double* given, int32_t count)
    {
        int32_t rows = 0;
        const AudioEffectParam* r = AudioEffect_Params(type, &rows);
        for (int32_t i = 0; i < AudioEffect::kMaxParams; ++i)
            v[i] = given && i < count ? given[i] : (r && i < rows ? r[i].defaultValue : 0.0);
    }
};
} // namespace

// ---------------------------------------------------------------------------
AudioBuffer::~AudioBuffer()
{
    Audio_AlignedFree(data);
}

// Sizes below 1 are raised to 1. The block is reallocated only when either dimension passes its
// capacity, and since both must fit, channels times frames can't exceed what was allocated.
// Contents do not survive: the used part is zeroed even when the memory is reused.
void AudioBuffer::Resize(int32_t c, int32_t f)
{
    c = std::max(c, 1);
    f = std::max(f, 1);
    if (!data || c > capacityChannels || f > capacityFrames)
    {
        Audio_AlignedFree(data);
        data = static_cast<float*>(Audio_AlignedAlloc(static_cast<uint64_t>(c) * f * sizeof(float), 16));
        capacityChannels = c;
        capacityFrames = f;
    }
    channels = c;
    frames = f;
    std::memset(data, 0, static_cast<size_t>(c) * f * sizeof(float));
}

// Interleaved layout: with 2 channels, channel 1 of frame 3 is element 2 * 3 + 1 = 7. Out-of-range
// reads give silence, and Set drops out-of-range writes.
float AudioBuffer::Get(int32_t c, int32_t f) const
{
    if (c < 0 || f < 0 || c >= channels || f >= frames) return 0.0f;
    return data[static_cast<size_t>(channels) * f + c];
}

void AudioBuffer::Set(int32_t c, int32_t f, float v)
{
    if (c < 0 || f < 0 || c >= channels || f >= frames) return;
    data[static_cast<size_t>(channels) * f + c] = v;
}

// ---------------------------------------------------------------------------
void OnePoleSmoother::Init(float value)
{
    target = current = value;
    a = kOnePoleA;
    oneMinusA = 1.0f - kOnePoleA;
}

void LinearRamp::Init(float value)
{
    target = current = value;
    step = 0.0f;
    remaining = 0;
}

// Starts a full-length ramp from wherever the value is now, even in the middle of an earlier ramp,
// so there is no jump. Going from 0 to 1 over a length of 100 gives a step of 0.01.
void LinearRamp::Set(float value)
{
    target = value;
    remaining = static_cast<int32_t>(length);
    step = (target - current) / static_cast<float>(length);
}

void LinearRamp::Advance()
{
    if (remaining > 0)
    {
        current += step;
        --remaining;
    }
    // Landing exactly on the target removes the rounding error that the repeated additions
    // collect.
    if (remaining == 0)
    {
        current = target;
        step = 0.0f;
    }
}

// ---------------------------------------------------------------------------
const AudioEffectParam* AudioEffect_Params(int32_t type, int32_t* count)
{
    if (type < 0 || type > AudioEffect_Compressor)
    {
        *count = 0;
        return nullptr;
    }
    *count = kTypes[type].count;
    return kTypes[type].rows;
}

// Only peeks at the counter and reserves nothing: an effect made in between takes this id. The
// gain stage of each bus draws from the same counter.
uint32_t AudioEffect_NextId()
{
    return g_EffectCounter.load();
}

// The array must hold at least one value per row. Limit resolves to the base version here even for
// a derived effect, because the derived part does not exist yet; the biquad therefore limits its
// frequency again in its own constructor.
AudioEffect::AudioEffect(int32_t t, const AudioEffectParam* r, int32_t count, const double* values)
    : id(g_EffectCounter.fetch_add(1)), type(t), rows(r), paramCount(count)
{
    for (int32_t i = 0; i < kMaxParams; ++i)
        stored[i].store(i < count ? Limit(i, static_cast<float>(values[i])) : 0.0f, std::memory_order_relaxed);
    // Any nonzero value means bypass. The integer row alone would truncate 0.5 to 0, so the stored
    // value is overwritten with the flag.
    bypass = values[0] != 0.0 ? 1 : 0;
    stored[0].store(bypass, std::memory_order_relaxed);
}

// The second comparison is written so that NaN fails it and becomes the minimum. Whole-number rows
// truncate after the clamp: for the range 1 to 100, 8.9 gives 8 and 250.7 gives 100.
float AudioEffect::Limit(int32_t index, float x) const
{
    const AudioEffectParam& r = rows[index];
    x = x > r.maximum ? r.maximum : x;
    x = x > r.minimum ? x : r.minimum;
    if (r.integer) x = std::trunc(x);
    return x;
}

// Callable while another thread processes: it touches only atomics and leaves the working state to
// ApplyPending. An index outside the rows is ignored.
void AudioEffect::SetParam(int32_t index, float value)
{
    if (index < 0 || index >= paramCount) return;
    const float v = index == 0 ? (static_cast<double>(value) != 0.0 ? 1.0f : 0.0f) : Limit(index, value);
    stored[index].store(v, std::memory_order_relaxed);
    // The value is stored before its bit is released, so the thread that acquires the bit also
    // sees that value or a later one.
    pending.fetch_or(1u << index, std::memory_order_release);
}

float AudioEffect::GetParam(int32_t index) const
{
    if (index < 0 || index >= paramCount) return 0.0f;
    return stored[index].load(std::memory_order_relaxed);
}

// Takes all bits at once, then walks them in index order, not call order: bits 0b1010 apply
// parameters 1 and 3. Several sets of one parameter between blocks collapse into the last value.
void AudioEffect::ApplyPending()
{
    uint32_t bits = pending.exchange(0, std::memory_order_acquire);
    for (int32_t i = 0; bits; ++i, bits >>= 1)
    {
        if (!(bits & 1u)) continue;
        const float v = stored[i].load(std::memory_order_relaxed);
        if (i == 0) bypass = v != 0.0f ? 1 : 0;
        else Apply(i, v);
    }
}

// ---------------------------------------------------------------------------
GainEffect::GainEffect(const double* values) : AudioEffect(AudioEffect_Gain, kGain, 2, Values(AudioEffect_Gain, values, values ? 2 : 0).v)
{
    // The gain stage of a bus is made without parameters: gain 1.
    if (!values) stored[1].store(1.0f, std::memory_order_relaxed);
    gain.Init(stored[1].load(std::memory_order_relaxed));
}

// Moves target and current together, so a new gain takes effect at once, without a slide.
void GainEffect::Apply(int32_t index, float value)
{
    if (index == 1) gain.target = gain.current = value;
}

void GainEffect::Process(float* s, int32_t channels, int32_t frames)
{
    ApplyPending();
    // A settled smoother gives the same gain every frame: the block takes it
    // whole (a gain of exactly 1 changes no sample).
    if (gain.oneMinusA * gain.target + gain.a * gain.current == gain.current && gain.target == gain.current)
    {
        if (bypass || gain.current == 1.0f) return;
        const float g = gain.current;
        const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels);
        for (size_t i = 0; i < n; ++i) s[i] *= g;
        return;
    }
    // Reached while the gain is moving, and also when rounding makes one smoothing step miss the
    // value it started from. The smoother advances under bypass too.
    for (int32_t f = 0; f < frames; ++f)
    {
        gain.Advance();
        if (bypass) continue;
        float* frame = s + static_cast<size_t>(f) * channels;
        for (int32_t c = 0; c < channels; ++c) frame[c] *= gain.current;
    }
}

// ---------------------------------------------------------------------------
BiquadEffect::BiquadEffect(int32_t t, const double* values, const DeviceInfo& device)
    : AudioEffect(t, kTypes[t].rows, kTypes[t].count, values)
{
    // Must come first: LimitFrequency and Recompute both read the rate.
    sampleRate.store(device.frequency);
    // The frequency row's own range gives way to the device's limit.
    stored[1].store(LimitFrequency(static_cast<float>(values[1])), std::memory_order_relaxed);
    Recompute();
}

// The ceiling is half the device rate or 20000, whichever is lower: 20000 at 48000 Hz, 11025 at
// 22050 Hz. The floor of 10 is applied last and wins over the ceiling.
float BiquadEffect::LimitFrequency(float v) const
{
    const float n = std::min(static_cast<float>(sampleRate.load()) * 0.5f, 20000.0f);
    v = v > n ? n : v;
    return v > 10.0f ? v : 10.0f; // NaN gives 10
}

float BiquadEffect::Limit(int32_t index, float value) const
{
    return index == 1 ? LimitFrequency(value) : AudioEffect::Limit(index, value);
}

// Every coefficient depends on several parameters, so the index doesn't matter and the whole set
// is rebuilt from the stored values.
void BiquadEffect::Apply(int32_t, float)
{
    Recompute();
}

void BiquadEffect::OnDeviceChange(const DeviceInfo& info)
{
    sampleRate.store(info.frequency);
    Recompute();
}

// Turns frequency, Q and gain into second-order filter coefficients. At 12000 Hz on a 48000 Hz
// device with Q 1, w is a quarter turn, so c is 0, s is 1 and alpha is 0.5. The low-pass then has
// b = 0.5, 1, 0.5 and a = 1.5, 0, 0.5, which normalizes to 0.333, 0.667, 0.333 and 0, 0.333: a
// gain of 1 for a constant signal.
void BiquadEffect::Recompute()
{
    const float frequency = stored[1].load(std::memory_order_relaxed);
    const float q = stored[2].load(std::memory_order_relaxed);
    const float w = frequency * 6.2831855f / static_cast<float>(sampleRate.load());
    const float c = std::cos(w);
    const float s = std::sin(w);
    const float alpha = s / (2.0f * q);
    float b0 = 0, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    if (type == AudioEffect_LPF2 || type == AudioEffect_HPF2)
    {
        // The high-pass is the low-pass with the sign of the cosine and of b1 turned round, so one
        // set of formulas serves both.
        const float sign = type == AudioEffect_LPF2 ? 1.0f : -1.0f;
        b0 = (1.0f - sign * c) / 2.0f;
        b1 = sign * (1.0f - sign * c);
        b2 = b0;
        a0 = 1.0f + alpha;
        a1 = -2.0f * c;
        a2 = 1.0f - alpha;
    }
    else
    {
        // The stored gain is linear and A is its square root, because the filter reaches A squared
        // at its peak or shelf: a gain of 4 gives A = 2 and a boost of 4. A gain of 1 makes b
        // equal to a, which leaves the signal unchanged. The row's minimum above 0 keeps the
        // divisions by A finite.
        const float A = std::sqrt(stored[3].load(std::memory_order_relaxed));
        const float beta = 2.0f * std::sqrt(A) * alpha;
        if (type == AudioEffect_PeakEQ)
        {
            a0 = 1.0f + alpha / A;
            b0 = 1.0f + alpha * A;
            b1 = -2.0f * c;
            b2 = 1.0f - alpha * A;
            a1 = -2.0f * c;
            a2 = 1.0f - alpha / A;
        }
        else if (type == AudioEffect_LoShelf)
        {
            a0 = (A + 1) + (A - 1) * c + beta;
            b0 = A * ((A + 1) - (A - 1) * c + beta);
            b1 = 2 * A * ((A - 1) - (A + 1) * c);
            b2 = A * ((A + 1) - (A - 1) * c - beta);
            a1 = -2 * ((A - 1) + (A + 1) * c);
            a2 = (A + 1) + (A - 1) * c - beta;
        }
        else
        {
            a0 = (A + 1) - (A - 1) * c + beta;
            b0 = A * ((A + 1) + (A - 1) * c + beta);
            b1 = -2 * A * ((A - 1) + (A + 1) * c);
            b2 = A * ((A + 1) + (A - 1) * c - beta);
            a1 = 2 * ((A - 1) - (A + 1) * c);
            a2 = (A + 1) - (A - 1) * c - beta;
        }
    }
    // Dividing by a0 here spares Process a division per sample, and a0 itself need not be kept.
    coefficients[0] = b0 / a0;
    coefficients[1] = b1 / a0;
    coefficients[2] = b2 / a0;
    coefficients[3] = a1 / a0;
    coefficients[4] = a2 / a0;
}

void BiquadEffect::Process(float* s, int32_t channels, int32_t frames)
{
    ApplyPending();
    const int32_t n = std::min(channels, 8);
    const float b0 = coefficients[0], b1 = coefficients[1], b2 = coefficients[2];
    const float a1 = coefficients[3], a2 = coefficients[4];
    for (int32_t f = 0; f < frames; ++f)
    {
        float* frame = s + static_cast<size_t>(f) * channels;
        for (int32_t k = 0; k < n; ++k)
        {
            const float x = frame[k];
            // Each channel has its own two past inputs and two past outputs. They are shifted
            // below even under bypass, so the filter is already running when bypass ends. Channels
            // past the eighth pass through untouched.
            const float y = b0 * x + b1 * x1[k] + b2 * x2[k] - a1 * y1[k] - a2 * y2[k];
            x2[k] = x1[k];
            x1[k] = x;
            y2[k] = y1[k];
            y1[k] = y;
            if (!bypass) frame[k] = y;
        }
    }
}

// ---------------------------------------------------------------------------
EQEffect::EQEffect(const double* values) : AudioEffect(AudioEffect_EQ, kEQ, 1, values) {}

// The caller must hold the bus-registry mutex, since Process walks the bands on the mixer's side.
// A null effect empties the band.
void EQEffect::SetBandLocked(int32_t band, const std::shared_ptr<AudioEffect>& effect)
{
    if (band < 0 || band > 7) return; // bands beyond the eight would write past the array
    bands[band] = effect;
}

void EQEffect_SetBand(EQEffect* eq, int32_t band, const std::shared_ptr<AudioEffect>& effect)
{
    if (!eq) return;
    std::lock_guard<std::mutex> lock(AudioBus_RegistryMutex());
    eq->SetBandLocked(band, effect);
}

// Runs the bands in series on the live samples after saving a dry copy. The copy is packed to at
// most eight channels, so it is indexed with n while the block is indexed with channels.
void EQEffect::Process(float* s, int32_t channels, int32_t frames)
{
    ApplyPending();
    const int32_t n = std::min(channels, 8);
    copy.Resize(n, frames);
    float* c = copy.Data();
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t k = 0; k < n; ++k) c[static_cast<size_t>(f) * n + k] = s[static_cast<size_t>(f) * channels + k];
    // The bands are weak references: the EQ does not keep its band effects alive, and one that is
    // gone is skipped. The locked pointer holds the effect for the length of its call.
    for (auto& band : bands)
        if (std::shared_ptr<AudioEffect> effect = band.lock()) effect->Process(s, channels, frames);
    // Under bypass the bands have still run, which keeps their state current, and the dry copy is
    // put back over their result.
    if (!bypass)
        return;
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t k = 0; k < n; ++k) s[static_cast<size_t>(f) * channels + k] = c[static_cast<size_t>(f) * n + k];
}

// ---------------------------------------------------------------------------
DelayLine::~DelayLine()
{
    Audio_AlignedFree(positions);
}

void DelayLine::Resize(int32_t c, int32_t f)
{
    c = std::max(c, 1);
    f = std::max(f, 1);
    if (!positions || c > positionCount)
    {
        Audio_AlignedFree(positions);
        positions = static_cast<int32_t*>(Audio_AlignedAlloc(static_cast<uint64_t>(c) * sizeof(int32_t), 16));
        positionCount = c;
    }
    AudioBuffer::Resize(c, f);
}

// The smoothers are initialized, not set, so a new delay begins at its parameters instead of
// ramping towards them.
DelayEffect::DelayEffect(const double* values, const DeviceInfo& device)
    : AudioEffect(AudioEffect_Delay, kDelay, 4, values)
{
    time.Init(stored[1].load());
    feedback.Init(stored[2].load());
    mix.Init(stored[3].load());
    OnDeviceChange(device);
}

void DelayEffect::OnDeviceChange(const DeviceInfo& info)
{
    sampleRate = info.frequency;
    // Room for the longest delay of 5 seconds plus one frame: 240001 frames at 48000 Hz. Resizing
    // also clears the line, so earlier echoes end when the device changes.
    line.Resize(static_cast<int32_t>(info.channels), static_cast<int32_t>(static_cast<float>(sampleRate) * 5.0f + 1.0f));
}

void DelayEffect::Apply(int32_t index, float value)
{
    if (index == 1) time.Set(value);
    else if (index == 2) feedback.Set(value);
    else if (index == 3) mix.Set(value);
}

void DelayEffect::Process(float* s, int32_t channels, int32_t frames)
{
    ApplyPending();
    const int32_t length = line.Frames();
    for (int32_t f = 0; f < frames; ++f)
    {
        time.Advance();
        feedback.Advance();
        mix.Advance();
        // Bypass only forces the dry mix. The line is still fed below, so echoes are current when
        // bypass ends.
        const float m = bypass ? 0.0f : mix.current;
        float* frame = s + static_cast<size_t>(f) * channels;
        for (int32_t k = 0; k < channels && k < line.Channels(); ++k)
        {
            const float d = static_cast<float>(sampleRate) * time.current;
            const int32_t i = static_cast<int32_t>(d);
            // The position names the newest frame written, and the current input is written only
            // after the read. A delay time of 0 therefore returns the previous frame, and feedback
            // never needs the sample being computed.
            int32_t& p = line.Position(k);
            int32_t r0 = p - i;
            while (r0 < 0) r0 += length;
            int32_t r1 = r0 - 1;
            while (r1 < 0) r1 += length;
            // Interpolates between two neighbouring frames so that a sliding delay time moves
            // smoothly: for d = 100.25 the result is 0.75 of the frame 100 back and 0.25 of the
            // one 101 back.
            const float v = (line.Get(k, r1) - line.Get(k, r0)) * (d - static_cast<float>(i)) + line.Get(k, r0);
            const float x = frame[k];
            const float w = feedback.current * v + x;
            p = (p + 1) % length;
            line.Set(k, p, w);
            frame[k] = (1.0f - m) * x + m * v;
        }
    }
}

// ---------------------------------------------------------------------------
namespace
{
// Lengths in samples, used as they are at any device rate. Odd channels take the second row, 23
// samples longer throughout, so a stereo pair gets two different tails.
constexpr int32_t kCombLengths[2][8] = {{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
                                        {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640}};
constexpr int32_t kAllPassLengths[2][4] = {{556, 441, 341, 225}, {579, 464, 364, 248}};
} // namespace

Reverb1Effect::Reverb1Effect(const double* values, const DeviceInfo&)
    : AudioEffect(AudioEffect_Reverb1, kReverb1, 4, values)
{
    for (int32_t k = 0; k < 8; ++k)
    {
        for (int32_t i = 0; i < 8; ++i)
        {
            combs[k][i].length = kCombLengths[k & 1][i];
            combs[k][i].buffer = static_cast<float*>(Audio_AlignedAlloc(combs[k][i].length * sizeof(float), 16));
        }
        for (int32_t i = 0; i < 4; ++i)
        {
            allPasses[k][i].length = kAllPassLengths[k & 1][i];
            allPasses[k][i].buffer = static_cast<float*>(Audio_AlignedAlloc(allPasses[k][i].length * sizeof(float), 16));
        }
    }
    Apply(1, stored[1].load());
    Apply(2, stored[2].load());
    mix.Init(stored[3].load());
}

Reverb1Effect::~Reverb1Effect()
{
    for (auto& channel : combs)
        for (Comb& c : channel) Audio_AlignedFree(c.buffer);
    for (auto& channel : allPasses)
        for (AllPass& a : channel) Audio_AlignedFree(a.buffer);
}

void Reverb1Effect::Apply(int32_t index, float value)
{
    if (index == 1)
    {
        // Maps 0 to 1 onto a comb feedback of 0.7 to 0.98; the default 0.7 gives 0.896. Staying
        // below 1 is what makes the tail die away.
        roomSize = value * 0.28f + 0.7f;
        for (auto& channel : combs)
            for (Comb& c : channel) c.feedback = roomSize;
    }
    else if (index == 2)
    {
        // Damping reaches at most 0.4. The two factors add up to 1, so the filter in the comb loop
        // dulls the tail without changing its level for a constant signal.
        damping = value * 0.4f;
        for (auto& channel : combs)
            for (Comb& c : channel)
            {
                c.damp1 = damping;
                c.damp2 = 1.0f - damping;
            }
    }
    else if (index == 3)
        mix.Set(value);
}

// Each channel feeds eight combs in parallel, then passes their sum through four all-pass stages
// in series. The network runs under bypass as well, with only the mix forced to dry.
void Reverb1Effect::Process(float* s, int32_t channels, int32_t frames)
{
    ApplyPending();
    const int32_t n = std::min(channels, 8);
    for (int32_t f = 0; f < frames; ++f)
    {
        mix.Advance();
        const float m = bypass ? 0.0f : mix.current;
        float* frame = s + static_cast<size_t>(f) * channels;
        for (int32_t k = 0; k < n; ++k)
        {
            const float x = frame[k];
            // Scaled down because the combs build the level up again: for a constant input of 1
            // and feedback 0.896, each comb settles at 0.015 / 0.104 = 0.144, and the eight
            // together at about 1.15.
            const float u = x * 0.015f;
            float sum = 0.0f;
            for (Comb& c : combs[k])
            {
                const float y = c.buffer[c.index];
                // The delayed sample is smoothed before it is fed back, so high frequencies fade
                // faster with each pass round the comb.
                c.store = y * c.damp2 + c.store * c.damp1;
                c.buffer[c.index] = c.store * c.feedback + u;
                if (++c.index >= c.length) c.index = 0;
                sum += y;
            }
            for (AllPass& a : allPasses[k])
            {
                const float b = a.buffer[a.index];
                const float out = b - sum;
                a.buffer[a.index] = b * 0.5f + sum;
                if (++a.index >= a.length) a.index = 0;
                sum = out;
            }
            frame[k] = (1.0f - m) * x + m * sum;
        }
    }
}

// ---------------------------------------------------------------------------
namespace
{
float g_WaveTables[5][512];
std::once_flag g_WaveTablesBuilt;

void BuildWaveTables()
{
    // One cycle per shape, all within 0 to 1: falling ramp, rising ramp, sine starting at its
    // lowest point, square with the low half first, and triangle.
    for (int32_t i = 0; i < 512; ++i)
    {
        const float x = static_cast<float>(i) / 512.0f;
        g_WaveTables[0][i] = 1.0f - x;
        g_WaveTables[1][i] = x;
        g_WaveTables[2][i] = static_cast<float>((std::sin(2.0 * M_PI * x - M_PI / 2.0) + 1.0) / 2.0);
        g_WaveTables[3][i] = x < 0.5f ? 0.0f : 1.0f;
        g_WaveTables[4][i] = x < 0.5f ? 2.0f * x : 2.0f - 2.0f * x;
    }
}

// Wraps a phase into one cycle, negatives included: 1.25 gives 0.25 and -0.25 gives 0.75. A tiny
// negative can round up to exactly 1, which LFO::Next accepts.
float Fraction(float v)
{
    float f = v - std::trunc(v);
    if (f < 0.0f) f += 1.0f;
    return f;
}
} // namespace

float TremoloEffect::LFO::Next()
{
    const float* table = g_WaveTables[std::clamp(shape, 0, 4)];
    // A phase of 1 gives position 512, and the modulo below folds it to entry 0. The same modulo
    // lets entry 511 blend into entry 0 at the end of the cycle.
    const float j = std::min(std::max(phase, 0.0f), 1.0f) * 512.0f;
    const int32_t i = static_cast<int32_t>(j);
    const float f = j - static_cast<float>(i);
    const float a = table[i % 512];
    const float value = a + (table[(i + 1) % 512] - a) * f;
    phase += increment;
    while (phase >= 1.0f) phase -= 1.0f;
    return value;
}

TremoloEffect::TremoloEffect(const double* values, const DeviceInfo& device)
    : AudioEffect(AudioEffect_Tremolo, kTremolo, 5, values)
{
    std::call_once(g_WaveTablesBuilt, BuildWaveTables);
    // Without a device the oscillators keep their 48000 Hz rate: a rate of 0
    // would make the increment infinite and the phase wrap never end.
    for (LFO& l : lfos)
        if (device.frequency) l.sampleRate = device.frequency;
    AlignPhases();
    Apply(1, stored[1].load());
    Apply(3, stored[3].load());
    Apply(4, stored[4].load());
    // Initialized directly because Apply would set only the target and let the depth slide in.
    intensity.Init(stored[2].load());
}

void TremoloEffect::AlignPhases()
{
    // Copied before the loop, which overwrites the first oscillator too; the others take its phase
    // plus their own offset.
    const float q = lfos[0].phase;
    for (LFO& l : lfos) l.phase = Fraction(q + l.offset);
}

void TremoloEffect::OnDeviceChange(const DeviceInfo& info)
{
    for (LFO& l : lfos)
    {
        if (info.frequency) l.sampleRate = info.frequency;
        l.increment = l.rate / static_cast<float>(l.sampleRate);
    }
    AlignPhases();
}

void TremoloEffect::Apply(int32_t index, float value)
{
    switch (index)
    {
    case 1:
        for (LFO& l : lfos)
        {
            l.rate = std::clamp(value, 0.0f, 20.0f);
            l.increment = l.rate / static_cast<float>(l.sampleRate);
        }
        break;
    case 2: intensity.target = value; break;
    case 3:
        for (int32_t i = 1; i < 8; i += 2)
        {
            LFO& l = lfos[i];
            // Shifts the running phase by the change in offset instead of restarting it: at phase
            // 0.7, going from offset 0 to 0.5 gives 1.2, which wraps to 0.2. Only odd channels
            // move, so the even ones stay as the reference.
            l.phase += value - l.offset;
            l.offset = value;
            l.phase = Fraction(l.phase);
        }
        break;
    case 4:
        for (LFO& l : lfos) l.shape = static_cast<int32_t>(value);
        break;
    default: break;
    }
}

void TremoloEffect::Process(float* s, int32_t channels, int32_t frames)
{
    ApplyPending();
    const int32_t n = std::min(channels, 8);
    for (int32_t f = 0; f < frames; ++f)
    {
        intensity.Advance();
        const float I = intensity.current;
        float* frame = s + static_cast<size_t>(f) * channels;
        for (int32_t k = 0; k < n; ++k)
        {
            const float l = lfos[k].Next();
            // Intensity sets how far the wave pulls the sample down: with I = 0.5 and a wave value
            // of 0.5 the sample is scaled by 0.75, and with I = 0 it is unchanged. The oscillators
            // step on under bypass.
            if (!bypass) frame[k] = (1.0f - I) * frame[k] + frame[k] * l * I;
        }
    }
}

// ---------------------------------------------------------------------------
BitcrusherEffect::BitcrusherEffect(const double* values, const DeviceInfo&)
    : AudioEffect(AudioEffect_Bitcrusher, kBitcrusher, 5, values)
{
    gain.Init(stored[1].load());
    factor = static_cast<int32_t>(stored[2].load());
    resolution = static_cast<int32_t>(stored[3].load());
    mix.Init(stored[4].load());
}

void BitcrusherEffect::Apply(int32_t index, float value)
{
    switch (index)
    {
    case 1: gain.target = value; break;
    case 2: factor = static_cast<int32_t>(value); break;
    case 3: resolution = static_cast<int32_t>(value); break;
    case 4: mix.Set(value); break;
    default: break;
    }
}

void BitcrusherEffect::Process(float* s, int32_t channels, int32_t frames)
{
    ApplyPending();
    const int32_t n = std::min(channels, 8);
    for (int32_t f = 0; f < frames; ++f)
    {
        gain.Advance();
        mix.Advance();
        const float g = gain.current;
        const float m = mix.current;
        // Half the number of levels: 128 for 8 bits. The row's minimum of 2 bits makes this at
        // least 2, so L - 1 below can't be zero.
        const float L = static_cast<float>(static_cast<int32_t>(std::pow(2.0, resolution - 1)));
        float* frame = s + static_cast<size_t>(f) * channels;
        for (int32_t k = 0; k < n; ++k)
        {
            const float x = frame[k];
            // A new input is taken once every factor frames and held in between; a factor of 20 at
            // 48000 Hz leaves 2400 values a second.
            if (counter == 0) held[k] = std::min(std::max(g * x, -1.0f), 1.0f);
            if (bypass) continue;
            // The positive side has one level fewer, as in signed integers. At 8 bits, 0.5 becomes
            // round(63.5) / 127 = 64 / 127, about 0.504. Quantizing a held value again in later
            // frames lands on the same level.
            const float q = held[k] > 0.0f ? L - 1.0f : L;
            held[k] = std::round(q * held[k]) / q;
            frame[k] = (1.0f - m) * x + m * held[k];
        }
        // The factor is at least 1 by its row, which keeps the modulo defined. If the factor
        // shrinks, the modulo brings the counter back into range.
        counter = (counter + 1) % factor;
    }
}

// ---------------------------------------------------------------------------
CompressorEffect::CompressorEffect(const double* values, const DeviceInfo& device)
    : AudioEffect(AudioEffect_Compressor, kCompressor, 7, values)
{
    follower.attackRate = follower.releaseRate = device.frequency;
    // Starting times only: Process compares them with the attack and release parameters and
    // rebuilds the coefficients if they differ.
    follower.attackSeconds = 0.05f;
    follower.releaseSeconds = 0.25f;
    SetupFollower();
    threshold = stored[2].load();
    ratio = stored[3].load();
    attack = stored[4].load();
    release = stored[5].load();
    inGain.Init(stored[1].load());
    outGain.Init(stored[6].load());
}

// After the given time the distance to the target has shrunk to 1/e, about 37 percent. An attack
// of 0.05 s at 48000 Hz spans 2400 frames and gives exp(-1/2400), about 0.99958 per frame.
void CompressorEffect::SetupFollower()
{
    follower.attackCoefficient =
        std::exp(-1.0f / (static_cast<float>(follower.attackRate) * follower.attackSeconds));
    follower.releaseCoefficient =
        std::exp(-1.0f / (static_cast<float>(follower.releaseRate) * follower.releaseSeconds));
}

void CompressorEffect::Apply(int32_t index, float value)
{
    switch (index)
    {
    case 1: inGain.target = value; break;
    case 2: threshold = value; break;
    case 3: ratio = value; break;
    case 4: attack = value; break;
    case 5: release = value; break;
    case 6: outGain.target = value; break;
    default: break;
    }
}

void CompressorEffect::Process(float* s, int32_t channels, int32_t frames)
{
    ApplyPending();
    const int32_t n = std::min(channels, 8);
    for (int32_t f = 0; f < frames; ++f)
    {
        if (attack != follower.attackSeconds || release != follower.releaseSeconds)
        {
            follower.attackSeconds = attack;
            follower.releaseSeconds = release;
            SetupFollower();
        }
        inGain.Advance();
        float w[8] = {};
        float* frame = s + static_cast<size_t>(f) * channels;
        // One peak over the channels drives one gain for all of them, so compression does not
        // shift the stereo balance.
        float peak = 0.0f;
        for (int32_t k = 0; k < n; ++k)
        {
            w[k] = frame[k] * inGain.current;
            peak = std::max(peak, std::fabs(w[k]));
        }
        // Decibels over the threshold. Silence gives minus infinity, which the clamp on the next
        // line turns into 0; the threshold's minimum keeps its own logarithm finite.
        const double o = 20.0 * std::log10(static_cast<double>(peak)) - 20.0 * std::log10(static_cast<double>(threshold));
        const float e = static_cast<float>(std::max(o, 0.0));
        // Rising levels follow the attack coefficient and falling ones the release, both smoothing
        // in decibels.
        envelope = e > envelope ? (envelope - e) * follower.attackCoefficient + e
                                : (envelope - e) * follower.releaseCoefficient + e;
        // Input gain and envelope have already advanced, so detection continues under bypass; the
        // output gain holds still until bypass ends.
        if (bypass) continue;
        // Reduces the overshoot to its ratio's share. A peak of 0.5 over a threshold of 0.125 is
        // 12.04 dB; at ratio 4, 3.01 dB may remain, so a settled envelope gives r = 10^(-9.03 /
        // 20), about 0.354.
        const float r = static_cast<float>(std::pow(10.0, (envelope / ratio - envelope) / 20.0));
        outGain.Advance();
        for (int32_t k = 0; k < n; ++k) frame[k] = w[k] * r * outGain.current;
    }
}

// ---------------------------------------------------------------------------
std::shared_ptr<AudioEffect> AudioEffect_Create(int32_t type, const double* parameters, int32_t count,
                                                const DeviceInfo& device)
{
    // An unknown type gives an empty pointer, which AddEffect reports as -1.
    if (type < 0 || type > AudioEffect_Compressor) return {};
    const Values v(type, parameters, count);
    switch (type)
    {
    case AudioEffect_Bitcrusher: return std::make_shared<BitcrusherEffect>(v.v, device);
    case AudioEffect_Delay: return std::make_shared<DelayEffect>(v.v, device);
    case AudioEffect_Gain: return std::make_shared<GainEffect>(v.v);
    case AudioEffect_HPF2:
    case AudioEffect_LPF2:
    case AudioEffect_PeakEQ:
    case AudioEffect_HiShelf:
    case AudioEffect_LoShelf: return std::make_shared<BiquadEffect>(type, v.v, device);
    case AudioEffect_Reverb1: return std::make_shared<Reverb1Effect>(v.v, device);
    case AudioEffect_Tremolo: return std::make_shared<TremoloEffect>(v.v, device);
    case AudioEffect_EQ: return std::make_shared<EQEffect>(v.v);
    case AudioEffect_Compressor: return std::make_shared<CompressorEffect>(v.v, device);
    default: return {};
    }
}
