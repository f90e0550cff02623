#pragma once
#include <atomic>
#include <cstdint>

#include "Files/Sound/AL.h"

// The software mixer and the per-source spatial model. A device thread calls
// ALMixer_Mix for every block and ALMixer_Advance right after it: the mix
// converts and resamples every playing source (14-bit fixed-point positions,
// float samples) into its bus, ramps the channel gains from the previous
// block, runs the bus graph and writes the device format; only the advance
// moves play positions. Lock order: the bus-registry mutex, then the context
// mutex; finished sources reach the voice map after both are released.

struct ALCdevice_struct;

// The last mix (ns of the audio clock); 0 before the first block.
extern std::atomic<int64_t> g_ALMixerLastMixTime;

void ALMixer_Mix(ALCdevice_struct* device, void* output, uint32_t frames, bool spatial);
void ALMixer_Advance(ALCdevice_struct* device, uint32_t frames);

// The position step per output frame, in 1/16384 frames.
uint32_t ALMixer_Step(float pitchFactor, float pitch, uint32_t bufferFrequency, uint32_t deviceFrequency);

using ALMixerConverter = uint32_t (*)(float* scratch, uint32_t frames, const ALBuffer* buffer, const ALSource* source,
                                      const ALCdevice_struct* device);
uint32_t ALMixer_ConvertMono8(float*, uint32_t, const ALBuffer*, const ALSource*, const ALCdevice_struct*);
uint32_t ALMixer_ConvertMono16(float*, uint32_t, const ALBuffer*, const ALSource*, const ALCdevice_struct*);
uint32_t ALMixer_ConvertMonoFloat(float*, uint32_t, const ALBuffer*, const ALSource*, const ALCdevice_struct*);
uint32_t ALMixer_ConvertStereo8(float*, uint32_t, const ALBuffer*, const ALSource*, const ALCdevice_struct*);
uint32_t ALMixer_ConvertStereo16(float*, uint32_t, const ALBuffer*, const ALSource*, const ALCdevice_struct*);
uint32_t ALMixer_ConvertStereoFloat(float*, uint32_t, const ALBuffer*, const ALSource*, const ALCdevice_struct*);
// The converter for a channel count and sample size, or null.
ALMixerConverter ALMixer_PickConverter(uint32_t channels, uint32_t bytesPerSample);

void ALMixer_ApplyGains(const ALCdevice_struct* device, uint32_t sourceChannels, const float* scratch,
                        uint32_t deviceChannels, float* destination, const float* start, const float* target,
                        uint32_t ramp, uint32_t first, uint32_t frames);
float ALMixer_ChannelWeight(const ALCdevice_struct* device, uint32_t sourceChannels, uint32_t deviceChannels,
                            uint32_t sourceChannel, uint32_t deviceChannel);

// The spatial model: gains per output channel and the pitch factor.
ALSourceParams ALSource_CalcParams(const ALSource* source, const ALContext* context, const ALCdevice_struct* device,
                                   float gain, bool spatial);
// Direction index 0 to 511 (0 ahead, 128 right, 256 behind, 384 left).
int32_t AL_PanTablePosition(float re, float im);
