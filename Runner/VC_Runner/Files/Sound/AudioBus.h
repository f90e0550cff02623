#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Files/Sound/AudioEffect.h"

// Buses: every playing source is mixed into the float buffer of a bus; each
// bus runs up to eight effects and then its gain stage, the additional buses
// are added into the main bus and the main bus into the output. The
// bus-registry mutex guards the bus list, the slots, the EQ bands and the
// emitter arrays against the mixer, and is always taken before the AL
// context's mutex.

struct AudioEmitter;

class AudioBus
{
public:
    AudioBus();
    uint32_t id;
    std::atomic<uint8_t> bypass{0}; // set by the game thread without the mutex
    GainEffect gainStage;
    std::shared_ptr<AudioEffect> slots[8];
    AudioBuffer buffer;
    std::vector<AudioEmitter*> emitters;
};

struct AudioBusManager
{
    std::unique_ptr<AudioBus> mainBus;
    std::vector<AudioBus*> buses; // additional buses, in creation order
    AudioBuffer scratch;          // the mixer's conversion buffer
    std::unordered_map<int32_t, std::shared_ptr<AudioEffect>> registry;
};

std::mutex& AudioBus_RegistryMutex();

// The process-wide manager the mixer reads (set by the audio engine's start-up).
AudioBusManager* AudioBusManager_Get();
void AudioBusManager_Set(AudioBusManager* manager);

AudioBusManager* AudioBusManager_Create();
// Destroys the main bus, every additional bus and the registry, and restarts
// the bus counter, so a restarted engine's main bus is bus 0 again.
void AudioBusManager_Destroy(AudioBusManager* manager);
uint32_t AudioBusManager_CreateBus(AudioBusManager* manager);
AudioBus* AudioBusManager_FindBus(AudioBusManager* manager, uint32_t id);
void AudioBusManager_RemoveBus(AudioBusManager* manager, AudioBus* bus);
AudioBus* AudioBusManager_GetMainBus(AudioBusManager* manager);
int32_t AudioBusManager_AddEffect(AudioBusManager* manager, int32_t type, const double* parameters, int32_t count,
                                  const DeviceInfo& device);
void AudioBusManager_RemoveEffect(AudioBusManager* manager, int32_t id);
std::shared_ptr<AudioEffect> AudioBusManager_FindEffect(AudioBusManager* manager, int32_t id);
void AudioBusManager_NotifyDeviceChange(AudioBusManager* manager, const DeviceInfo& device);
void AudioBusManager_AttachEmitter(AudioBusManager* manager, AudioEmitter* emitter, AudioBus* bus);
void AudioBusManager_DetachEmitter(AudioBusManager* manager, AudioEmitter* emitter);
// Mixer thread, bus-registry mutex held.
void AudioBusManager_ResizeBuffers(AudioBusManager* manager, int32_t sourceChannels, int32_t deviceChannels,
                                   int32_t frames);
void AudioBusManager_Process(AudioBusManager* manager, float* output, int32_t deviceChannels, int32_t frames);

uint32_t AudioBus_GetId(const AudioBus* bus);
bool AudioBus_GetBypass(const AudioBus* bus);
void AudioBus_SetBypass(AudioBus* bus, bool bypass);
float AudioBus_GetGain(const AudioBus* bus);
void AudioBus_SetGain(AudioBus* bus, float gain);
std::shared_ptr<AudioEffect> AudioBus_GetEffect(const AudioBus* bus, int32_t slot);
void AudioBus_SetEffect(AudioBus* bus, int32_t slot, std::shared_ptr<AudioEffect> effect);
const std::vector<AudioEmitter*>& AudioBus_GetEmitters(const AudioBus* bus);
AudioBuffer& AudioBus_GetBuffer(AudioBus* bus);

// Called by the bus manager when an emitter moves: the emitter's voices follow
// it (the audio engine implements it).
void AudioEmitter_SetBus(AudioEmitter* emitter, AudioBus* bus);
