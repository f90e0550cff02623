#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "Files/Base/ObjectModel.h"

// The script face of the mixing graph: a bus object stands for one bus of the
// engine's bus manager, an effect object for a set of effect parameters.
// Placing an effect object into a bus slot makes an engine effect instance;
// every later write to one of its properties reaches all instances made from
// it. Both are ordinary collected objects.

constexpr int32_t kAudioEffectTypes = 12;
constexpr int32_t kAudioBusSlots = 8;
constexpr int32_t kAudioEQBands = 8;

struct AudioEffectParamInfo
{
    const char* name;
    float minimum;
    float maximum;
    float defaultValue;
    uint32_t integer; // 1: the stored value is rounded down
};

class AudioEffectStruct : public KXObjectBase
{
  public:
    explicit AudioEffectStruct(int32_t type);
    // Destroys every engine instance made from this object.
    ~AudioEffectStruct() override;
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;

    // One engine instance with the current values; its id (-1: none).
    int32_t CreateInstance();
    // Clamps (and for integer rows rounds down), stores, and sends the value
    // to every engine instance.
    void SetParam(int32_t index, float value);
    const std::vector<AudioEffectParamInfo>& GetParamInfo() const;
    // Takes an engine instance made from this object out of its list and
    // destroys it, and for an EQ the band instances made with it.
    void ReleaseInstance(int32_t id);

    int32_t m_type;
    std::vector<double> m_params;
    std::vector<int32_t> m_instances;
    uint32_t m_run; // the engine run its instance ids belong to
    bool m_onCollectorThread = false;
    // EQ only: locut, loshelf, eq1..eq4, hishelf, hicut.
    AudioEffectStruct* m_bands[kAudioEQBands] = {};
    // EQ only, parallel to m_instances: the band instances of each.
    std::vector<std::array<int32_t, kAudioEQBands>> m_bandInstances;
};

class AudioBusStruct : public KXObjectBase
{
  public:
    explicit AudioBusStruct(int32_t busId);
    // Leaves the registry if it is still there.
    ~AudioBusStruct() override;
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;

    int32_t m_busId;
    uint32_t m_run; // the engine run its bus id belongs to
    AudioEffectStruct* m_slots[kAudioBusSlots] = {};
};

// The main bus object is made by AudioInterface_Init (AudioBus_GetMain, in
// Audio_Init.h, gives it; null with no audio).
void AudioBus_CreateMain();
// Main thread, each audio tick: the engine buses and effect instances of
// objects that the collector's thread freed.
void AudioBus_ReleasePending();
// Drops the main bus object from the root container (shutdown).
void AudioBus_ReleaseMain();
// The main bus object for id 0, else the registry's, else null.
AudioBusStruct* AudioInterface_FindBus(int32_t busId);

// The built-ins' object-kind checks: null when the value is not that object.
AudioBusStruct* AudioBus_FromValue(const RValue* value);
AudioEffectStruct* AudioEffect_FromValue(const RValue* value);
// audio_effect_create's work: null for an unknown type.
AudioEffectStruct* AudioEffect_Create(int32_t type, KXObjectBase* params);
AudioBusStruct* AudioBus_Create();
