/*
 * Mixes the playing sources of the current AL context into one interleaved output block, then
 * moves them forward in a separate pass. The mix resamples each source to the device rate into a
 * shared scratch buffer, adds it with per-channel gains to the source's bus, has the bus manager
 * combine the buses and writes 16-bit or float samples. It leaves offset and fraction untouched,
 * so the advance has to follow with the same frame count, using the pitch factor and
 * framesToAdvance that the mix stored in each source. The mix takes the bus registry mutex before
 * the context mutex; the advance takes the context mutex alone and reports finished sources after
 * releasing it.
 */
#include "Files/Sound/ALMixer.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Sound/ALDevice.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Memory.h"

// When the last mix finished, in nanoseconds from Audio_Now. Zero means no block has been mixed
// yet, and source start times are then ignored.
std::atomic<int64_t> g_ALMixerLastMixTime{0};

namespace
{
// Positions are fixed point with 14 fraction bits; this turns a fraction of 0..16383 into an
// interpolation weight from 0 to just under 1.
constexpr float kFrac = 1.0f / 16384.0f;

// The capture list the debug overlay plots from: the blocks written since the
// last advance. Mixer thread only.
struct CaptureRecord
{
    // Borrowed pointer to the caller's output block; the samples are not copied.
    const void* output;
    int32_t frames;
    int32_t channels;
    int32_t bytesPerSample;
};
struct CaptureList
{
    // Keeps its size between blocks. The first count entries are current, the rest are leftovers
    // to be overwritten.
    std::vector<CaptureRecord> records;
    int32_t count = 0;
    // High-water mark of count; the advance resets count but not this.
    int32_t largest = 0;
} g_CaptureList;

// A sample as read: Raw(v) x kScale (when kScaled), the value the mix uses.
struct Read8
{
    using T = uint8_t;
    static constexpr bool kScaled = true;
    static constexpr float kScale = 0.0078125f;
    // Unsigned 8-bit audio is silent at 128, so 0 becomes -1.0 and 255 becomes 0.9921875 after
    // scaling.
    static float Raw(T v) { return static_cast<float>(static_cast<int32_t>(v) - 128); }
    static float Get(T v) { return Raw(v) * kScale; }
};
struct Read16
{
    using T = int16_t;
    static constexpr bool kScaled = true;
    static constexpr float kScale = 1.0f / 32768.0f;
    static float Raw(T v) { return static_cast<float>(v); }
    static float Get(T v) { return Raw(v) * kScale; }
};
struct ReadFloat
{
    using T = float;
    static constexpr bool kScaled = false;
    static constexpr float kScale = 1.0f;
    static float Raw(T v) { return v; }
    static float Get(T v) { return v; }
};

// Two neighbouring 16-bit samples as one little-endian word (first in the low half).
inline int32_t Pair(const int16_t* p)
{
    // A copy rather than a cast, because p is aligned for 16 bits only and may sit between two
    // 32-bit words.
    int32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// The shared converter loop. A run of frames whose next frame is simply k + 1
// goes through a tight loop; the frame at a loop end, a buffer end or a queue
// change goes through the general rule.
template <uint32_t C, typename R>
uint32_t Convert(float* scratch, uint32_t count, const ALBuffer* buffer, const ALSource* source,
                 const ALCdevice_struct* device)
{
    using T = typename R::T;
    // Taken once, from the first buffer's rate, and kept for the whole block even when the queue
    // moves on to another buffer. The advance repeats the same calculation, which keeps both
    // passes at the same position.
    const uint32_t step = ALMixer_Step(source->lastPitchFactor, source->pitch, buffer->frequency, device->frequency);
    const bool loops = source->looping != 0;
    const ALBuffer* cur = buffer;
    uint32_t k = source->offset;
    uint32_t frac = source->fraction;
    uint32_t i = 0;
    // Each pass does a run of plain frames and then one frame by the general rule. The result is
    // the number of frames produced, less than count when the queue runs out.
    while (i < count)
    {
        const T* d = static_cast<const T*>(cur->data);
        const uint32_t N = cur->frameCount;
        const uint32_t S = cur->loopStart;
        const uint32_t E = cur->loopEnd;
        // An offset at or past the end (the offset setters clamp to the frame
        // count) has no frame to read: move on as the end rule does.
        if (k >= N || !d)
        {
            const ALBuffer* next = cur->queueNext;
            if (!next) return i;
            cur = next;
            // Frames past the end carry over into the next buffer. A buffer without data but with
            // k inside its frame count passes k on unchanged.
            k = k >= N ? k - N : k;
            continue;
        }
        // The loop end matters only while the position is before it; a source already past it
        // plays on to the buffer's end.
        const uint32_t limit = (loops && k < E) ? E : N;
        if (k + 1 < limit)
        {
            // Room is how far the position may move and still have k + 1 below limit. With k = 0,
            // frac = 0, limit = 4 and a step of 16384 it is 49151, so the run is 2 frames and
            // frame 2 goes to the general rule. It can't go negative as long as frac is below
            // 16384.
            const uint64_t room = (static_cast<uint64_t>(limit - 1 - k) << 14) - frac - 1;
            // A step of zero stands still on one position, so the run fills the rest of the block
            // instead of dividing by zero.
            uint64_t run = step ? room / step : count;
            run = std::min<uint64_t>(run, count - i);
            const uint32_t end = i + static_cast<uint32_t>(run);
#if defined(__SSE2__)
            if constexpr (C == 1)
            {
                // Four frames at a time: the same float operations as the
                // loop below, so the samples come out identical. Positions
                // are frac + j x step, which the scalar loop reaches by steps.
                if (step < (1u << 28))
                {
                    const __m128 fracScale = _mm_set1_ps(kFrac);
                    const __m128 one = _mm_set1_ps(1.0f);
                    const __m128 scale = _mm_set1_ps(R::kScale);
                    const __m128i steps = _mm_setr_epi32(0, static_cast<int32_t>(step), static_cast<int32_t>(2 * step),
                                                         static_cast<int32_t>(3 * step));
                    const __m128i mask = _mm_set1_epi32(16383);
                    for (; i + 4 <= end; i += 4)
                    {
                        // The run length already guarantees that the frame after each of these
                        // four positions lies before limit, so the paired loads stay within the
                        // run.
                        const uint32_t k1 = k + ((frac + step) >> 14);
                        const uint32_t k2 = k + ((frac + 2 * step) >> 14);
                        const uint32_t k3 = k + ((frac + 3 * step) >> 14);
                        const __m128i pos = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(frac)), steps);
                        const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(pos, mask)), fracScale);
                        __m128 a, b;
                        if constexpr (std::is_same_v<T, int16_t>)
                        {
                            // Frames k and k + 1 are neighbours: one 32-bit load each.
                            const __m128i pairs = _mm_setr_epi32(Pair(d + k), Pair(d + k1), Pair(d + k2), Pair(d + k3));
                            // Shifting left and then arithmetically right sign-extends the low
                            // half, frame k; the single right shift on the next line does the same
                            // for the high half, frame k + 1.
                            a = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
                            b = _mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16));
                        }
                        else
                        {
                            a = _mm_setr_ps(R::Raw(d[k]), R::Raw(d[k1]), R::Raw(d[k2]), R::Raw(d[k3]));
                            b = _mm_setr_ps(R::Raw(d[k + 1]), R::Raw(d[k1 + 1]), R::Raw(d[k2 + 1]), R::Raw(d[k3 + 1]));
                        }
                        __m128 v = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, t), a), _mm_mul_ps(t, b));
                        // The scale is a power of two, so scaling the sum is
                        // exactly scaling each sample first.
                        if constexpr (R::kScaled) v = _mm_mul_ps(v, scale);
                        _mm_storeu_ps(scratch + i, v);
                        frac += 4 * step;
                        k += frac >> 14;
                        frac &= 16383;
                    }
                }
            }
#endif
            // Takes the last frames of a mono run that don't fill a group of four, and the whole
            // run for stereo or without SSE2.
            for (; i < end; ++i)
            {
                const float t = static_cast<float>(frac) * kFrac;
                const float u = 1.0f - t;
                const T* a = d + static_cast<size_t>(k) * C;
                // Linear interpolation: with frac = 8192 both weights are 0.5 and the result is
                // the mean of the two frames.
                for (uint32_t c = 0; c < C; ++c) scratch[i * C + c] = u * R::Get(a[c]) + t * R::Get(a[C + c]);
                frac += step;
                k += frac >> 14;
                frac &= 16383;
            }
            // The run may have filled the block, and the general frame below would then write past
            // the end of scratch.
            if (i >= count) break;
        }
        // One frame by the general rule.
        const T* a = d + static_cast<size_t>(k) * C;
        const T* b;
        // The frame after the last one of a loop is the loop start: with S = 20, E = 100 and k =
        // 99 the index is 20, so the seam is interpolated like any other pair.
        if (loops && k < E && E <= k + 1) b = d + static_cast<size_t>(k + 1 - E + S) * C;
        else if (k + 1 >= N)
        {
            const ALBuffer* next = cur->queueNext;
            const uint32_t j = k + 1 - N;
            // At a buffer's end the neighbour is the first frame of the next queued buffer, read
            // with the same sample type and channel count as this one. Without such a frame the
            // last one is held by interpolating it with itself.
            b = (next && next->data && j < next->frameCount) ? static_cast<const T*>(next->data) + static_cast<size_t>(j) * C
                                                             : a;
        }
        else
            b = a + C;
        const float t = static_cast<float>(frac) * kFrac;
        for (uint32_t c = 0; c < C; ++c) scratch[i * C + c] = (1.0f - t) * R::Get(a[c]) + t * R::Get(b[c]);
        frac += step;
        const uint32_t previous = k;
        k += frac >> 14;
        frac &= 16383;
        // Only a step that crosses the loop end wraps, and the overshoot is kept: with S = 20 and
        // E = 100, frame 101 becomes 21.
        if (loops && k >= E && previous < E) k = k - E + S;
        else if (k >= N)
        {
            const ALBuffer* next = cur->queueNext;
            if (!next) return i;
            cur = next;
            // The overshoot carries into the next buffer, so there is no gap or repeat at the
            // change.
            k -= N;
        }
        ++i;
    }
    return count;
}
} // namespace

// Source frames per output frame, times 16384. A 44100 Hz buffer on a 48000 Hz device at pitch 1
// gives 15052.8, cut to 15052.
uint32_t ALMixer_Step(float pitchFactor, float pitch, uint32_t bufferFrequency, uint32_t deviceFrequency)
{
    if (deviceFrequency == 0) return 0;
    const float v = pitchFactor * pitch * static_cast<float>(bufferFrequency) / static_cast<float>(deviceFrequency) *
                    16384.0f;
    // Written as a negated test so that a NaN ends up as 0 too, along with zero and negative
    // pitches.
    if (!(v > 0.0f)) return 0;
    // Converting a float beyond the range of uint32_t is undefined, so large values are pinned
    // first.
    return v >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

uint32_t ALMixer_ConvertMono8(float* s, uint32_t n, const ALBuffer* b, const ALSource* src, const ALCdevice_struct* d)
{
    return Convert<1, Read8>(s, n, b, src, d);
}
uint32_t ALMixer_ConvertMono16(float* s, uint32_t n, const ALBuffer* b, const ALSource* src, const ALCdevice_struct* d)
{
    return Convert<1, Read16>(s, n, b, src, d);
}
uint32_t ALMixer_ConvertMonoFloat(float* s, uint32_t n, const ALBuffer* b, const ALSource* src,
                                  const ALCdevice_struct* d)
{
    return Convert<1, ReadFloat>(s, n, b, src, d);
}
uint32_t ALMixer_ConvertStereo8(float* s, uint32_t n, const ALBuffer* b, const ALSource* src, const ALCdevice_struct* d)
{
    return Convert<2, Read8>(s, n, b, src, d);
}
uint32_t ALMixer_ConvertStereo16(float* s, uint32_t n, const ALBuffer* b, const ALSource* src,
                                 const ALCdevice_struct* d)
{
    return Convert<2, Read16>(s, n, b, src, d);
}
uint32_t ALMixer_ConvertStereoFloat(float* s, uint32_t n, const ALBuffer* b, const ALSource* src,
                                   const ALCdevice_struct* d)
{
    return Convert<2, ReadFloat>(s, n, b, src, d);
}

// Chooses by channel count and sample size, taking 4 bytes as float. Anything but one or two
// channels of 1, 2 or 4 bytes gives null, which the mix has to check for.
ALMixerConverter ALMixer_PickConverter(uint32_t channels, uint32_t bytesPerSample)
{
    static constexpr ALMixerConverter kTable[2][3] = {
        {ALMixer_ConvertMono8, ALMixer_ConvertMono16, nullptr},
        {ALMixer_ConvertStereo8, ALMixer_ConvertStereo16, nullptr},
    };
    if (channels < 1 || channels > 2) return nullptr;
    if (bytesPerSample == 4) return channels == 1 ? ALMixer_ConvertMonoFloat : ALMixer_ConvertStereoFloat;
    if (bytesPerSample < 1 || bytesPerSample > 2) return nullptr;
    return kTable[channels - 1][bytesPerSample - 1];
}

// Share of one source channel that goes to one device channel. Mono goes everywhere at full weight
// because its panning is already in the gains; stereo is routed by speaker role, so the result
// depends on channelOrder and not on the channel's index.
float ALMixer_ChannelWeight(const ALCdevice_struct* device, uint32_t sourceChannels, uint32_t deviceChannels,
                            uint32_t sourceChannel, uint32_t deviceChannel)
{
    if (sourceChannels == 1) return 1.0f;
    if (sourceChannels != 2 || sourceChannel > 1) return 0.0f;
    const bool left = sourceChannel == 0;
    const uint32_t role = device->channelOrder[deviceChannel];
    const uint32_t front = left ? Role_FrontLeft : Role_FrontRight;
    const uint32_t back = left ? Role_BackLeft : Role_BackRight;
    const uint32_t side = left ? Role_SideLeft : Role_SideRight;
    switch (deviceChannels)
    {
    // Both stereo channels fold into the single speaker, each at about -3 dB.
    case 1: return 0.707f;
    case 2: return role == front ? 1.0f : 0.0f;
    case 4: return role == front || role == back ? 1.0f : 0.0f;
    // The left channel, for example, plays in full from front left and back left, at 0.707 from
    // the centre and not at all from the low-frequency channel.
    case 6:
        if (role == front || role == back) return 1.0f;
        return role == Role_FrontCentre ? 0.707f : 0.0f;
    case 7:
        if (role == front || role == back) return 1.0f;
        return role == Role_FrontCentre || role == Role_BackCentre ? 0.707f : 0.0f;
    case 8:
        if (role == front || role == back) return 1.0f;
        if (role == Role_FrontCentre) return 0.707f;
        return role == side ? 0.5f : 0.0f;
    // Any other channel count, such as 3 or 5, gets nothing from a stereo source.
    default: return 0.0f;
    }
}

// Adds to the destination and never overwrites it, so that many sources can share a bus. Gains
// move from start to target over ramp frames: 0.2 to 0.6 over 400 frames is 0.001 per frame. With
// a ramp of 0 the start gains hold and target is ignored.
void ALMixer_ApplyGains(const ALCdevice_struct* device, uint32_t Cs, const float* scratch, uint32_t D,
                        float* destination, const float* start, const float* target, uint32_t ramp, uint32_t first,
                        uint32_t frames)
{
    // The common case, a mono source on a stereo device with steady gains,
    // goes through both channels in one pass (the same sums, in one loop).
    if (Cs == 1 && D == 2)
    {
        const float g0 = start[0], g1 = start[1];
        const auto steady = [ramp](float from, float to) {
            // Steady means the change per frame is no larger than float epsilon, the same limit
            // the general loop uses, so both paths agree on when to ramp. The negated comparison
            // counts a NaN as steady, as that loop does.
            return ramp < 1 || !(std::fabs((to - from) / static_cast<float>(ramp)) > 1.1920929e-7f);
        };
        if (steady(g0, target[0]) && steady(g1, target[1]))
        {
            // A gain of 0.001 or less adds nothing; adding -0 leaves every
            // value, signed zeros included, exactly as it was.
            const bool use0 = std::fabs(g0) > 0.001f, use1 = std::fabs(g1) > 0.001f;
            if (!use0 && !use1) return;
            float* out = destination + static_cast<size_t>(first) * 2;
            uint32_t i = 0;
#if defined(__SSE2__)
            // The two flags are types, so each call fixes which channels are used before the loop
            // runs. i is shared with the scalar loop below, which picks up where this stops.
            const auto run = [&](auto left, auto right) {
                const __m128 v0 = _mm_set1_ps(g0), v1 = _mm_set1_ps(g1), none = _mm_set1_ps(-0.0f);
                for (; i + 4 <= frames; i += 4)
                {
                    const __m128 x = _mm_loadu_ps(scratch + i);
                    const __m128 l = left ? _mm_mul_ps(v0, x) : none;
                    const __m128 r = right ? _mm_mul_ps(v1, x) : none;
                    float* o = out + static_cast<size_t>(i) * 2;
                    // The unpacks interleave the two channels: l0 r0 l1 r1 here, l2 r2 l3 r3 in
                    // the next store.
                    _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_unpacklo_ps(l, r)));
                    _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_unpackhi_ps(l, r)));
                }
            };
            if (use0 && use1) run(std::true_type{}, std::true_type{});
            else if (use0) run(std::true_type{}, std::false_type{});
            else run(std::false_type{}, std::true_type{});
#endif
            for (; i < frames; ++i)
            {
                if (use0) out[static_cast<size_t>(i) * 2] += g0 * scratch[i];
                if (use1) out[static_cast<size_t>(i) * 2 + 1] += g1 * scratch[i];
            }
            return;
        }
    }
    // The start gains are read, never written back: a second source channel
    // feeding the same output channel ramps from the block's start as well.
    for (uint32_t s = 0; s < Cs; ++s)
    {
        for (uint32_t d = 0; d < D; ++d)
        {
            const float w = ALMixer_ChannelWeight(device, Cs, D, s, d);
            float g = w * start[d];
            const float step = ramp < 1 ? 0.0f : (w * target[d] - g) / static_cast<float>(ramp);
            float* out = destination + static_cast<size_t>(first) * D + d;
            const float* in = scratch + s;
            uint32_t n = 0;
            if (std::fabs(step) > 1.1920929e-7f)
            {
                // A source that ended early has fewer frames than the ramp; it follows the normal
                // slope and stops partway.
                n = std::min(ramp, frames);
                for (uint32_t i = 0; i < n; ++i)
                {
                    out[static_cast<size_t>(i) * D] += g * in[static_cast<size_t>(i) * Cs];
                    g += step;
                }
            }
            // The cut-off applies only after the ramp, so a fade to zero still runs smoothly to
            // its end. By now g is the ramp's final value, or the start gain if there was no ramp.
            if (std::fabs(g) > 0.001f)
            {
                if (D == 2 && Cs == 1)
                    for (uint32_t i = n; i < frames; ++i) out[static_cast<size_t>(i) * 2] += g * in[i];
                else
                    for (uint32_t i = n; i < frames; ++i)
                        out[static_cast<size_t>(i) * D] += g * in[static_cast<size_t>(i) * Cs];
            }
        }
    }
}

// Mixes one block for the device. With spatial off the gains are neither panned nor ramped between
// blocks. Without a context, bus manager or main bus it returns and leaves output as the caller
// passed it.
void ALMixer_Mix(ALCdevice_struct* device, void* output, uint32_t frames, bool spatial)
{
    ALContext* ctx = alcGetCurrentContext();
    AudioBusManager* manager = AudioBusManager_Get();
    if (!ctx || !manager || !manager->mainBus) return;
    std::lock_guard<std::mutex> busLock(AudioBus_RegistryMutex());
    std::lock_guard<std::mutex> ctxLock(ctx->mutex);
    // The bus registry may have changed while we waited for the lock.
    manager = AudioBusManager_Get();
    if (!manager) return;

    static std::vector<ALSource*> collected; // guarded by the bus-registry mutex
    collected.clear();
    // Starts at 1 so that scratch has a channel even when nothing plays.
    uint32_t largest = 1;
    for (ALSource* s = ctx->sourceHead; s; s = s->next)
    {
        // A source is heard by a device only if their listener masks share a bit.
        if (s->state != AL_PLAYING || !s->buffer || !(s->listenerMask & device->listenerMask)) continue;
        collected.push_back(s);
        largest = std::max(largest, AL_FormatChannels(s->buffer->format));
    }
    const uint32_t D = device->channels;
    AudioBusManager_ResizeBuffers(manager, static_cast<int32_t>(largest), static_cast<int32_t>(D),
                                  static_cast<int32_t>(frames));
    float* scratch = manager->scratch.Data();
    const int64_t lastMix = g_ALMixerLastMixTime.load(std::memory_order_relaxed);
    AudioBus* main = manager->mainBus.get();

    for (ALSource* s : collected)
    {
        // The choice sticks: from now on the source belongs to the main bus.
        if (!s->bus) s->bus = main;
        float* destination = s->bus->buffer.Data();
        uint32_t count = frames;
        ALBuffer* buffer = s->buffer;
        // A source still at its beginning can start inside the block. At 48000 Hz a start 10 ms
        // after the last mix is a delay of 480 frames, so a block of 1600 leaves 480 silent and
        // plays 1120. A delay of zero or less, or of a whole block or more, is ignored and the
        // source starts at once.
        if (s->offset == 0 && lastMix > 0)
        {
            // Measured at the device rate: the block is counted in device frames.
            const double delayD = static_cast<double>(s->startTime - lastMix) / 1000000000.0 * device->frequency;
            const int64_t delay = static_cast<int64_t>(delayD);
            if (delay > 0 && delay < static_cast<int64_t>(frames))
            {
                destination += static_cast<size_t>(delay) * D;
                count = frames - static_cast<uint32_t>(delay);
                s->framesToAdvance = count;
            }
            else
                s->framesToAdvance = 0;
        }
        else
            s->framesToAdvance = 0;
        // A new source has no previous gains to ramp from, so they are computed here and the ramp
        // below is 0; it starts at full level rather than fading in.
        const bool firstBlock = s->firstBlock != 0;
        if (firstBlock)
        {
            s->appliedGain = s->gain;
            s->previous = ALSource_CalcParams(s, ctx, device, s->gain, spatial);
            s->firstBlock = 0;
        }
        const ALSourceParams current = ALSource_CalcParams(s, ctx, device, s->gain, spatial);
        const uint32_t channels = AL_FormatChannels(buffer->format);
        const uint32_t bytes = AL_FormatBytesPerSample(buffer->format);
        const ALMixerConverter convert = ALMixer_PickConverter(channels, bytes);
        // The source stays silent in this block, but the advance doesn't look at the format and
        // still moves it along.
        if (!convert)
        {
            g_pDebugConsole->Output("no mixing function for %d source channels %d source bytes\n",
                                    static_cast<int>(channels), static_cast<int>(bytes));
            continue;
        }
        // Must be stored before the conversion, which reads it to work out its step; the advance
        // reads the same value later.
        s->lastPitchFactor = current.pitchFactor;
        const uint32_t produced = convert(scratch, count, buffer, s, device);
        const float* start = spatial ? s->previous.gains : current.gains;
        // Only produced frames are valid in scratch, while the ramp is still measured over count.
        ALMixer_ApplyGains(device, channels, scratch, D, destination, start, current.gains, firstBlock ? 0 : count, 0,
                           std::min(count, produced));
        // The next block ramps from these gains, which avoids a jump in level at the block edge.
        s->previous = current;
        s->appliedGain = s->gain;
    }

    // The sources are done with scratch, so it becomes the final block. The pointer is fetched
    // again after the resize, and the old one isn't used any more.
    manager->scratch.Resize(static_cast<int32_t>(D), static_cast<int32_t>(frames));
    float* mixed = manager->scratch.Data();
    AudioBusManager_Process(manager, mixed, static_cast<int32_t>(D), static_cast<int32_t>(frames));

    const uint32_t bytesPerSample = AL_FormatBytesPerSample(device->format);
    const size_t samples = static_cast<size_t>(frames) * D;
    // Full scale 1.0 becomes 32768, which 16 bits can't hold, so it is clamped to 32767. Float
    // output is copied unclamped, and any other sample size leaves output unwritten.
    if (bytesPerSample == 2)
    {
        auto* out = static_cast<int16_t*>(output);
        for (size_t i = 0; i < samples; ++i)
        {
            const float v = mixed[i] * 32768.0f;
            out[i] = static_cast<int16_t>(v >= 32767.0f ? 32767.0f : v <= -32768.0f ? -32768.0f : v);
        }
    }
    else if (bytesPerSample == 4)
        std::memcpy(output, mixed, samples * sizeof(float));

    CaptureList& capture = g_CaptureList;
    // Grows 0, 2, 3, 4, 6 and so on; the minimum of 2 is needed because half again of 0 or 1 would
    // not grow.
    if (capture.count >= static_cast<int32_t>(capture.records.size()))
        capture.records.resize(std::max<size_t>(2, capture.records.size() * 3 / 2));
    capture.records[capture.count++] = {output, static_cast<int32_t>(frames), static_cast<int32_t>(D),
                                        static_cast<int32_t>(bytesPerSample)};
    capture.largest = std::max(capture.largest, capture.count);

    // Taken after the mixing work. The next mix measures source start times from this moment.
    const int64_t now = Audio_Now();
    g_ALMixerLastMixTime.store(now, std::memory_order_relaxed);
    ALC_SetClockBase(now, frames, device->frequency);
}

// Moves every playing source by the frames just mixed. It doesn't check the listener mask, so
// sources this device doesn't hear keep time as well.
void ALMixer_Advance(ALCdevice_struct* device, uint32_t frames)
{
    ALContext* ctx = alcGetCurrentContext();
    if (!ctx) return;
    // Ids are gathered under the lock and reported after it is released, so the voice map is never
    // called with the context mutex held. Being thread_local, the vector keeps its capacity
    // between blocks.
    thread_local std::vector<uint32_t> ended;
    ended.clear();
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        for (ALSource* s = ctx->sourceHead; s; s = s->next)
        {
            if (s->state != AL_PLAYING || !s->buffer) continue;
            const uint32_t n = s->framesToAdvance > 0 ? s->framesToAdvance : frames;
            const uint64_t step = ALMixer_Step(s->lastPitchFactor, s->pitch, s->buffer->frequency, device->frequency);
            // 64 bits because the product can exceed 32. For 1600 frames at a step of 15052 the
            // total is 24083200: 1469 whole frames and a fraction of 15104.
            const uint64_t total = static_cast<uint64_t>(n) * step + s->fraction;
            const uint64_t j = total >> 14;
            uint64_t offset = s->offset + j;
            s->fraction = static_cast<uint32_t>(total & 16383);
            // Repeats until the offset lies inside a buffer or the source ends, since one block
            // can pass through several short buffers.
            for (;;)
            {
                const ALBuffer* b = s->buffer;
                const uint64_t S = b->loopStart, E = b->loopEnd, N = b->frameCount;
                // offset - j is where the block began, so only a source that was before the loop
                // end wraps, as in the converter. E > S keeps the modulo from dividing by zero.
                if (s->looping && offset >= E && offset - j < E && E > S)
                {
                    // The modulo covers several turns in one block: with S = 20 and E = 100,
                    // offset 270 becomes 170 % 80 + 20 = 30.
                    offset = (offset - E) % (E - S) + S;
                    continue;
                }
                if (offset < N) break;
                // A finished queue leaves the source with a null buffer and every buffer counted
                // as processed. A source without a queue, handled below, keeps its buffer when it
                // stops.
                if (s->queueHead)
                {
                    offset -= N;
                    ALBuffer* next = b->queueNext;
                    s->buffer = next;
                    ++s->buffersProcessed;
                    if (!next)
                    {
                        s->state = AL_STOPPED;
                        offset = 0;
                        ended.push_back(s->id);
                        break;
                    }
                    continue;
                }
                s->state = AL_STOPPED;
                offset = 0;
                ended.push_back(s->id);
                break;
            }
            s->offset = static_cast<uint32_t>(offset);
        }
    }
    g_CaptureList.count = 0;
    if (!ended.empty()) AudioVoiceMap_ReportEnded(ended.data(), ended.size());
}

// ---------------------------------------------------------------------------
namespace
{
float Sqrt(float v)
{
    return static_cast<float>(std::sqrt(static_cast<double>(v)));
}
float Dot(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
void Normalise(float* v)
{
    const float length = Sqrt(Dot(v, v));
    // A zero vector stays zero instead of becoming NaN, as happens for a source placed exactly on
    // the listener.
    if (length == 0.0f) return;
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}
// Rotates a vector into the listener's axes: x to the right, y up and z backwards, so that ahead
// is negative z. It doesn't translate; positions must have the listener's subtracted first.
void ToListener(const float* x, const float* right, const float* up, const float* at, float* out)
{
    out[0] = Dot(x, right);
    out[1] = Dot(x, up);
    out[2] = -Dot(x, at);
}
float Pow(float base, float exponent)
{
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}
// Gain R / (R + F * (D - R)): with R = 1, F = 1 and D = 4 it is 0.25. Where the division makes no
// sense, the fallback a is returned.
float Inverse(float D, float R, float F, float a)
{
    if (R > 0.0f)
    {
        const float q = R + F * (D - R);
        if (q > 0.0f) return R / q;
    }
    return a;
}
float Linear(float D, float R, float M, float F, float a)
{
    // With R = 1, M = 11, F = 1 and D = 6 the gain is 0.5. Capping at M stops it from falling
    // further beyond the maximum distance.
    if (M != R) return 1.0f - F * (std::min(D, M) - R) / (M - R);
    return a;
}
float Exponent(float D, float R, float F, float a)
{
    if (D > 0.0f && R > 0.0f) return Pow(D / R, -F);
    return a;
}
} // namespace

// Maps a direction to one of 512 positions around the listener without trigonometry, from the
// share of im in |re| + |im|. Called with ahead as re and right as im, it gives 0 for ahead, 128
// for right, 256 for behind and 384 for left.
int32_t AL_PanTablePosition(float re, float im)
{
    const float z = std::fabs(re) + std::fabs(im);
    int32_t k = 0;
    if (z != 0.0f)
        k = static_cast<int32_t>(static_cast<double>(128.0f * std::fabs(im) / z) + 0.5);
    if (re < 0.0f) k = 256 - k;
    if (im < 0.0f) k = 512 - k;
    // A direction just left of ahead rounds to 512, which has to wrap to 0 to stay inside the
    // table.
    return ((k % 512) + 512) % 512;
}

// Works out a source's gain per device channel and its pitch factor. It changes nothing in the
// source, so the mix can call it twice for a first block.
ALSourceParams ALSource_CalcParams(const ALSource* src, const ALContext* ctx, const ALCdevice_struct* device,
                                   float g, bool spatial)
{
    ALSourceParams out;
    float p[3], v[3], w[3] = {0, 0, 0}, e[3];
    if (!src->relative)
    {
        float at[3] = {ctx->listenerAt[0], ctx->listenerAt[1], ctx->listenerAt[2]};
        float up[3] = {ctx->listenerUp[0], ctx->listenerUp[1], ctx->listenerUp[2]};
        Normalise(at);
        Normalise(up);
        // Cross product of at and up. They needn't be at right angles, so the result is normalised
        // again. With at (0, 0, -1) and up (0, 1, 0) it is (1, 0, 0).
        float right[3] = {at[1] * up[2] - up[1] * at[2], up[0] * at[2] - at[0] * up[2], at[0] * up[1] - up[0] * at[1]};
        Normalise(right);
        const float d[3] = {src->position[0] - ctx->listenerPosition[0], src->position[1] - ctx->listenerPosition[1],
                            src->position[2] - ctx->listenerPosition[2]};
        ToListener(d, right, up, at, p);
        ToListener(src->velocity, right, up, at, v);
        ToListener(ctx->listenerVelocity, right, up, at, w);
        ToListener(src->direction, right, up, at, e);
    }
    else
    {
        // A relative source is already in the listener's axes, and the listener's velocity w stays
        // zero.
        std::memcpy(p, src->position, sizeof(p));
        std::memcpy(v, src->velocity, sizeof(v));
        std::memcpy(e, src->direction, sizeof(e));
    }
    // A place that is no number (from the source or the listener) is nowhere
    // to be heard; its NaN gains would poison the whole mix.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return out;
    // Points from the source to the listener, the direction that both the cone and the Doppler
    // shift are measured along.
    float s[3] = {-p[0], -p[1], -p[2]};
    Normalise(s);
    Normalise(e);
    const float D = Sqrt(Dot(p, p));

    const float R = src->refDistance, M = src->maxDistance, F = src->rolloff;
    const float clamped = std::min(std::max(D, R), M);
    float a = 1.0f;
    // A model whose distances don't fit it, such as a clamped one with M below R, leaves the gain
    // at 1.
    switch (src->distanceModel)
    {
    case AL_INVERSE_DISTANCE: a = Inverse(D, R, F, a); break;
    case AL_INVERSE_DISTANCE_CLAMPED:
        if (M >= R) a = Inverse(clamped, R, F, a);
        break;
    case AL_LINEAR_DISTANCE: a = Linear(D, R, M, F, a); break;
    case AL_LINEAR_DISTANCE_CLAMPED:
        if (M >= R) a = Linear(clamped, R, M, F, a);
        break;
    case AL_EXPONENT_DISTANCE: a = Exponent(D, R, F, a); break;
    case AL_EXPONENT_DISTANCE_CLAMPED:
        if (M >= R) a = Exponent(clamped, R, F, a);
        break;
    case AL_INVERSE_DISTANCE_CLAMPED_FADE:
        if (R < M && R > 0.0f)
        {
            // The inverse curve times a fade that is 1 up to the reference distance and reaches 0
            // at the maximum distance.
            const float q = R + F * (clamped - R);
            if (q > 0.0f) a = Pow((M - clamped) / (M - R), clamped / M) * R / q;
        }
        break;
    case AL_EXPONENT_DISTANCE_CLAMPED_FADE:
        if (R < M && R > 0.0f) a = Pow((M - clamped) / (M - R), clamped / M) * Pow(clamped / R, -F);
        break;
    default: break;
    }

    // Rounding can carry the dot product of two unit vectors just past 1.
    const float cosine = std::min(std::max(Dot(s, e), -1.0f), 1.0f);
    // Angle in degrees between the source's direction and the listener. A source without a
    // direction has a dot product of 0 and counts as 90 degrees.
    const float t = static_cast<float>(std::acos(static_cast<double>(cosine))) * 180.0f / 3.1415927f;
    const float I = src->coneInner, O = src->coneOuter, G = src->coneOuterGain;
    // Between the inner and outer angles the gain falls in a straight line: with I = 30, O = 90, G
    // = 0.2 and t = 60 it is 0.6.
    float k = 1.0f;
    // An empty cone (inner equal to outer) would divide by zero at its edge.
    if (t >= I && t <= O && O > I) k = (t - I) / (O - I) * (G - 1.0f) + 1.0f;
    else if (t > O) k = G;

    float x = a * g * k;
    // The order matters: the minimum wins if it exceeds the maximum, and the listener gain is
    // applied after both limits, so it can take the result outside them.
    x = std::min(x, src->maxGain);
    x = std::max(x, src->minGain);
    x = x * ctx->listenerGain;

    const uint32_t n = std::min<uint32_t>(device->channels, 9);
    if (src->noSpatial)
    {
        for (uint32_t i = 0; i < n; ++i) out.gains[i] = x;
        out.pitchFactor = 1.0f;
        return out;
    }

    const float f = src->dopplerFactor * ctx->dopplerFactor;
    if (f == 0.0f)
        out.pitchFactor = 1.0f;
    else
    {
        const float S = ctx->speedOfSound * ctx->dopplerVelocity;
        const float L = S / f;
        // Speeds are held just short of L, where S - f * u would reach zero and the pitch would
        // run to infinity or turn negative.
        auto limit = [L](float value) { return value >= L ? L - 1.0f : value <= -L ? 1.0f - L : value; };
        const float u = limit(Dot(s, v));
        const float r = limit(Dot(s, w));
        // A source coming closer at 34.3 with S = 343 and f = 1 gives 343 / 308.7, about 1.11.
        out.pitchFactor = (S - f * r) / (S - f * u);
        // A velocity that is no number shifts nothing; a NaN factor would
        // stall the source, which then never ends.
        if (!std::isfinite(out.pitchFactor)) out.pitchFactor = 1.0f;
    }

    // Inside the reference distance the offset is divided by R rather than D, so its length drops
    // below 1 and the sound spreads out as it nears the listener.
    const float m = std::max(D, R);
    float px = p[0], pz = p[2];
    if (m > 0.0f)
    {
        px = p[0] * (1.0f / m);
        pz = p[2] * (1.0f / m);
    }
    const int32_t index = AL_PanTablePosition(-pz, px);
    // Horizontal share of the direction: 0 for a sound straight above or at the listener, where no
    // side is preferred.
    const float h = Sqrt(px * px + pz * pz);
    // Equal-power gain for a sound spread over all n channels, 0.707 each for stereo.
    const float b = static_cast<float>(1.0 / std::sqrt(static_cast<double>(n ? n : 1)));
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t role = device->channelOrder[i];
        if (role == Role_LowFrequency || !spatial) out.gains[i] = x;
        else out.gains[i] = x * (h * device->panning[index][role] + b * (1.0f - h));
    }
    return out;
}
