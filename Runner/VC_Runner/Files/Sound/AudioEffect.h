#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

// The DSP effects that sit in the slots of the audio buses, on one base class.
// Process runs on the mixer thread under the bus-registry mutex; SetParam runs
// on the game thread without it. So that a block never sees half a parameter
// change (a filter's coefficients half old, half new), SetParam only limits
// the value, keeps it for readers and posts it; the mixer thread applies every
// posted value at the start of the effect's next block.

// The open output device as effects see it; both 0 without a device.
struct DeviceInfo
{
    uint32_t frequency = 0;
    uint32_t channels = 0;
};

// A float buffer of channels x frames, interleaved by channel.
class AudioBuffer
{
public:
    AudioBuffer() = default;
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;
    virtual ~AudioBuffer();
    // Sizes below 1 count as 1; reallocates only when the capacity is too
    // small; always clears the c x f samples.
    virtual void Resize(int32_t channels, int32_t frames);
    float Get(int32_t channel, int32_t frame) const;
    void Set(int32_t channel, int32_t frame, float value);
    float* Data() { return data; }
    int32_t Channels() const { return channels; }
    int32_t Frames() const { return frames; }

protected:
    float* data = nullptr;
    int32_t capacityChannels = 0;
    int32_t capacityFrames = 0;
    int32_t channels = 0;
    int32_t frames = 0;
};

class DeviceDependent
{
public:
    virtual void OnDeviceChange(const DeviceInfo& info) { (void)info; }
    virtual ~DeviceDependent() = default;
};

enum AudioEffectType : int32_t
{
    AudioEffect_Bitcrusher = 0,
    AudioEffect_Delay = 1,
    AudioEffect_Gain = 2,
    AudioEffect_HPF2 = 3,
    AudioEffect_LPF2 = 4,
    AudioEffect_Reverb1 = 5,
    AudioEffect_Tremolo = 6,
    AudioEffect_PeakEQ = 7,
    AudioEffect_HiShelf = 8,
    AudioEffect_LoShelf = 9,
    AudioEffect_EQ = 10,
    AudioEffect_Compressor = 11,
};

// One parameter row: its range, its default, whether it is whole.
struct AudioEffectParam
{
    float minimum;
    float maximum;
    float defaultValue;
    bool integer;
};

class AudioEffect : public DeviceDependent
{
public:
    static constexpr int kMaxParams = 8;

    ~AudioEffect() override = default;
    virtual void Process(float* samples, int32_t channels, int32_t frames) = 0;
    // Game thread. Index 0 is bypass (1 for any value but 0); other indices
    // are limited to their row; an index the class lacks is ignored.
    void SetParam(int32_t index, float value);
    // The value last set (limited), as the game sees it.
    float GetParam(int32_t index) const;
    // Mixer thread: takes every posted value. Process calls it first.
    void ApplyPending();

    uint32_t Id() const { return id; }
    int32_t Type() const { return type; }
    int32_t ParamCount() const { return paramCount; }
    bool Bypassed() const { return bypass != 0; }

protected:
    AudioEffect(int32_t type, const AudioEffectParam* rows, int32_t count, const double* values);
    // Limits a value by its row: NaN gives the minimum; whole rows truncate.
    virtual float Limit(int32_t index, float value) const;
    // Applies one value on the mixer thread (index 0 is handled by the base).
    virtual void Apply(int32_t index, float value) = 0;

    uint32_t id;
    uint8_t bypass = 0;
    int32_t type;
    const AudioEffectParam* rows;
    int32_t paramCount;
    std::atomic<float> stored[kMaxParams];
    std::atomic<uint32_t> pending{0};
};

// The two smoothing schemes, advanced once per frame.
struct OnePoleSmoother
{
    float target = 0.0f;
    float oneMinusA = 0.0f;
    float a = 0.0f;
    float current = 0.0f;
    void Init(float value);
    void Advance() { current = oneMinusA * target + a * current; }
};

struct LinearRamp
{
    float target = 0.0f;
    float current = 0.0f;
    float step = 0.0f;
    int32_t remaining = 0;
    uint32_t length = 720;
    void Init(float value);
    void Set(float value);
    void Advance();
};

// The parameter rows of a type (bypass first), or null for an unknown type.
const AudioEffectParam* AudioEffect_Params(int32_t type, int32_t* count);
// Makes an effect from parameter values (one per row; missing ones take the
// row's default); empty for an unknown type.
std::shared_ptr<AudioEffect> AudioEffect_Create(int32_t type, const double* parameters, int32_t count,
                                                const DeviceInfo& device);
// The process-wide effect counter: the id the next effect will get.
uint32_t AudioEffect_NextId();

class GainEffect : public AudioEffect
{
public:
    explicit GainEffect(const double* values = nullptr);
    void Process(float* samples, int32_t channels, int32_t frames) override;
    float CurrentGain() const { return gain.current; }

protected:
    void Apply(int32_t index, float value) override;
    OnePoleSmoother gain;
};

// Second-order filters (direct form I, Audio EQ Cookbook coefficients).
class BiquadEffect : public AudioEffect
{
public:
    BiquadEffect(int32_t type, const double* values, const DeviceInfo& device);
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void OnDeviceChange(const DeviceInfo& info) override;
    // b0, b1, b2, a1, a2, each divided by a0.
    const float* Coefficients() const { return coefficients; }
    float Frequency() const { return GetParam(1); }

protected:
    void Apply(int32_t index, float value) override;
    // The frequency is held below the device's Nyquist limit, not its row.
    float Limit(int32_t index, float value) const override;
    void Recompute();
    float LimitFrequency(float value) const;

    std::atomic<uint32_t> sampleRate{0};
    float coefficients[5] = {};
    float x1[8] = {}, x2[8] = {}, y1[8] = {}, y2[8] = {};
};

class EQEffect : public AudioEffect
{
public:
    explicit EQEffect(const double* values);
    void Process(float* samples, int32_t channels, int32_t frames) override;
    // Band b (0 to 7) takes a weak reference; the EQ does not keep it alive.
    // Called with the bus-registry mutex held (EQEffect_SetBand takes it).
    void SetBandLocked(int32_t band, const std::shared_ptr<AudioEffect>& effect);

protected:
    void Apply(int32_t, float) override {}
    std::weak_ptr<AudioEffect> bands[8];
    AudioBuffer copy;
};

// Takes the bus-registry mutex, so that no mixed block sees the band change.
void EQEffect_SetBand(EQEffect* eq, int32_t band, const std::shared_ptr<AudioEffect>& effect);

// A delay line: a buffer plus one write position per channel.
class DelayLine : public AudioBuffer
{
public:
    ~DelayLine() override;
    void Resize(int32_t channels, int32_t frames) override;
    int32_t& Position(int32_t channel) { return positions[channel]; }

private:
    int32_t* positions = nullptr;
    int32_t positionCount = 0;
};

class DelayEffect : public AudioEffect
{
public:
    DelayEffect(const double* values, const DeviceInfo& device);
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void OnDeviceChange(const DeviceInfo& info) override;

protected:
    void Apply(int32_t index, float value) override;
    LinearRamp time, feedback, mix;
    DelayLine line;
    uint32_t sampleRate = 0;
};

class Reverb1Effect : public AudioEffect
{
public:
    Reverb1Effect(const double* values, const DeviceInfo& device);
    ~Reverb1Effect() override;
    void Process(float* samples, int32_t channels, int32_t frames) override;

    struct Comb
    {
        float damp1 = 0, damp2 = 0, feedback = 0, store = 0;
        float* buffer = nullptr;
        int32_t index = 0;
        int32_t length = 0;
    };
    struct AllPass
    {
        float feedback = 0.5f;
        float* buffer = nullptr;
        int32_t index = 0;
        int32_t length = 0;
    };
    const Comb& CombAt(int32_t channel, int32_t i) const { return combs[channel][i]; }

protected:
    void Apply(int32_t index, float value) override;
    float roomSize = 0, damping = 0;
    LinearRamp mix;
    Comb combs[8][8];
    AllPass allPasses[8][4];
};

class TremoloEffect : public AudioEffect
{
public:
    TremoloEffect(const double* values, const DeviceInfo& device);
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void OnDeviceChange(const DeviceInfo& info) override;

    struct LFO
    {
        uint32_t sampleRate = 48000;
        int32_t shape = 0;
        float rate = 1.0f;
        float phase = 0.0f;
        float increment = 1.0f / 48000.0f;
        float offset = 0.0f;
        float Next();
    };
    const LFO& Oscillator(int32_t i) const { return lfos[i]; }

protected:
    void Apply(int32_t index, float value) override;
    void AlignPhases();
    OnePoleSmoother intensity;
    LFO lfos[8];
};

class BitcrusherEffect : public AudioEffect
{
public:
    BitcrusherEffect(const double* values, const DeviceInfo& device);
    void Process(float* samples, int32_t channels, int32_t frames) override;

protected:
    void Apply(int32_t index, float value) override;
    OnePoleSmoother gain;
    int32_t factor = 1;
    int32_t resolution = 16;
    LinearRamp mix;
    float held[8] = {};
    int32_t counter = 0;
};

class CompressorEffect : public AudioEffect
{
public:
    CompressorEffect(const double* values, const DeviceInfo& device);
    void Process(float* samples, int32_t channels, int32_t frames) override;
    float Envelope() const { return envelope; }

protected:
    void Apply(int32_t index, float value) override;
    void SetupFollower();
    OnePoleSmoother inGain, outGain;
    float threshold = 0.125f, ratio = 4.0f, attack = 0.05f, release = 0.25f;
    float envelope = 0.0f;
    struct Follower
    {
        float attackCoefficient = 0;
        uint32_t attackRate = 0;
        float releaseCoefficient = 0;
        uint32_t releaseRate = 0;
        float attackSeconds = 0;
        float releaseSeconds = 0;
    } follower;
};
