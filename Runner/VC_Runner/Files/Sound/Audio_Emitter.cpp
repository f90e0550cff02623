/*
 * Keeps the emitters, the listener, the falloff model and the script calls for buses and effects,
 * with their state in the one AudioEngineState that S() returns. Most emitter setters store a
 * value first and then write it to the AL sources of the emitter's usable voices, so a playing
 * sound changes at once. Emitter position and velocity are only stored, and Audio_Tick sends them
 * on; the listener's pose likewise waits for Audio_PushListener. Buses and effects are looked up
 * by id in the bus manager on each call, so no bus pointer reaches a script.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Files/Sound/AudioBus.h"
#include "Files/Base/Console.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Internal.h"

namespace
{
AudioEngineState& S()
{
    return Audio_State();
}

// A voice in a deferred stop (stopping above 0) fails this test along with empty slots, inactive
// voices and voices without a source, so new settings do not reach a sound that is about to end.
bool Usable(const AudioVoice* voice)
{
    return voice && voice->active && voice->stopping == 0 && voice->sourceIndex >= 0;
}

// Walks the live list, so f must not add voices to this emitter: a push_back in
// AudioEmitter_AddVoice could move the storage under the loop.
template <typename F>
void ForUsableVoices(AudioEmitter* emitter, F f)
{
    for (AudioVoice* voice : emitter->voices)
        if (Usable(voice)) f(voice, Audio_VoiceSource(voice));
}

// Gives a reused slot the defaults of a new AudioEmitter. The bus pointer survives, leaving it to
// AudioBusManager_DetachEmitter, which Audio_EmitterCreate calls next.
void ResetEmitter(AudioEmitter* e)
{
    AudioBus* bus = e->bus;
    std::vector<AudioVoice*> voices;
    // Swapping the list out before the assignment and back after it keeps the allocated storage;
    // clear() then empties it without giving that storage up.
    voices.swap(e->voices);
    *e = AudioEmitter{};
    e->bus = bus;
    e->voices.swap(voices);
    e->voices.clear();
    // The struct's own default mask is 1, so the engine's current default has to be written over
    // it.
    e->listenerMask = S().defaultListenerMask;
}

// Indexed directly by the engine's model number, 0 to 8, so the order is part of the interface:
// model 2 must stay AL_INVERSE_DISTANCE_CLAMPED.
constexpr int32_t kALModels[] = {0,
                                 AL_INVERSE_DISTANCE,
                                 AL_INVERSE_DISTANCE_CLAMPED,
                                 AL_LINEAR_DISTANCE,
                                 AL_LINEAR_DISTANCE_CLAMPED,
                                 AL_EXPONENT_DISTANCE,
                                 AL_EXPONENT_DISTANCE_CLAMPED,
                                 AL_INVERSE_DISTANCE_CLAMPED_FADE,
                                 AL_EXPONENT_DISTANCE_CLAMPED_FADE};
} // namespace

// ---------------------------------------------------------------------------
void AudioEmitter_AddVoice(AudioEmitter* emitter, AudioVoice* voice)
{
    // Reuses the first slot that is empty or whose voice went inactive, so the list grows only
    // when every slot holds an active voice. With slots {active, null, active} the new voice lands
    // in slot 1.
    for (AudioVoice*& slot : emitter->voices)
        if (!slot || !slot->active)
        {
            slot = voice;
            return;
        }
    emitter->voices.push_back(voice);
}

// Blanks the slot rather than erasing it, which keeps iterators into the list valid; this is why
// loops over the voices test for null. A voice on no emitter is left alone.
void AudioEmitter_RemoveVoice(AudioVoice* voice)
{
    if (!voice->emitter) return;
    for (AudioVoice*& slot : voice->emitter->voices)
        if (slot == voice) slot = nullptr;
    voice->emitter = nullptr;
}

// Asks only for a source index, unlike Usable, so a voice in a deferred stop also follows the
// emitter to the new bus.
void AudioEmitter_SetBus(AudioEmitter* emitter, AudioBus* bus)
{
    emitter->bus = bus;
    for (AudioVoice* voice : emitter->voices)
        if (voice && voice->sourceIndex >= 0) alSourceSetBus(Audio_VoiceSource(voice), bus);
}

// Hands out the lowest inactive slot and appends only when all are active, so an index can return
// for a new emitter after Audio_EmitterFree. With 0 and 2 active and 1 freed, the next index is 1.
int32_t Audio_EmitterCreate()
{
    AudioBusManager* manager = S().busManager;
    for (size_t i = 0; i < S().emitters.size(); ++i)
    {
        AudioEmitter* e = S().emitters[i];
        if (e->active) continue;
        ResetEmitter(e);
        if (manager) AudioBusManager_DetachEmitter(manager, e);
        e->active = true;
        return static_cast<int32_t>(i);
    }
    auto* e = new AudioEmitter();
    e->listenerMask = S().defaultListenerMask;
    if (manager) AudioBusManager_DetachEmitter(manager, e);
    e->active = true;
    S().emitters.push_back(e);
    return static_cast<int32_t>(S().emitters.size() - 1);
}

// Returns null quietly for -1 and for a freed slot; other indices outside the table also print a
// warning.
AudioEmitter* Audio_GetEmitter(int32_t index)
{
    if (index == -1) return nullptr;
    if (index < 0 || index >= static_cast<int32_t>(S().emitters.size()))
    {
        g_pDebugConsole->Output("Warning: Invalid audio emitter index (%d)\n", index);
        return nullptr;
    }
    AudioEmitter* e = S().emitters[index];
    return e->active ? e : nullptr;
}

bool Audio_EmitterExists(int32_t index)
{
    return Audio_GetEmitter(index) != nullptr;
}

int32_t Audio_EmitterFree(int32_t index)
{
    AudioEmitter* e = Audio_GetEmitter(index);
    if (!e) return 1;
    // The ids are collected first, so the voice list is not being walked while Audio_StopSound
    // runs.
    std::vector<int32_t> instances;
    ForUsableVoices(e, [&](AudioVoice* v, ALuint) { instances.push_back(v->instanceId); });
    for (int32_t id : instances) Audio_StopSound(id);
    if (S().busManager) AudioBusManager_DetachEmitter(S().busManager, e);
    // The object stays in its slot for Audio_EmitterCreate to reuse; Audio_Shutdown is what
    // deletes it.
    e->active = false;
    return 0;
}

int32_t Audio_EmitterSetPosition(int32_t index, float x, float y, float z)
{
    AudioEmitter* e = Audio_GetEmitter(index);
    if (!e) return 1;
    e->position[0] = x, e->position[1] = y, e->position[2] = z;
    return 0;
}

int32_t Audio_EmitterSetVelocity(int32_t index, float x, float y, float z)
{
    AudioEmitter* e = Audio_GetEmitter(index);
    if (!e) return 1;
    e->velocity[0] = x, e->velocity[1] = y, e->velocity[2] = z;
    return 0;
}

int32_t Audio_EmitterFalloff(int32_t index, float reference, float maximum, float factor)
{
    AudioEmitter* e = Audio_GetEmitter(index);
    if (!e) return 1;
    e->falloffReference = reference;
    e->falloffMaximum = maximum;
    e->falloffFactor = factor;
    // Voices in a deferred stop are skipped here and finish with the falloff they had.
    ForUsableVoices(e, [&](AudioVoice*, ALuint source) {
        alSourcef(source, AL_REFERENCE_DISTANCE, reference);
        alSourcef(source, AL_MAX_DISTANCE, maximum);
        alSourcef(source, AL_ROLLOFF_FACTOR, factor);
    });
    return 0;
}

int32_t Audio_EmitterGain(int32_t index, float gain)
{
    AudioEmitter* e = Audio_GetEmitter(index);
    if (!e) return 1;
    // The comparison is also false for NaN, so NaN becomes 0 just as a negative gain does.
    e->gain = gain >= 0.0f ? gain : 0.0f;
    // Audio_VoiceGain is given only the voice, so the emitter's new gain must already be stored
    // when this runs.
    ForUsableVoices(e, [](AudioVoice* v, ALuint source) { alSourcef(source, AL_GAIN, Audio_VoiceGain(v)); });
    return 0;
}

int32_t Audio_EmitterPitch(int32_t index, float pitch)
{
    AudioEmitter* e = Audio_GetEmitter(index);
    if (!e) return 1;
    e->pitch = pitch >= 0.0f ? pitch : 0.0f;
    ForUsableVoices(e, [](AudioVoice* v, ALuint source) { alSourcef(source, AL_PITCH, Audio_VoicePitch(v)); });
    return 0;
}

int32_t Audio_EmitterSetListenerMask(int32_t index, uint32_t mask)
{
    AudioEmitter* e = Audio_GetEmitter(index);
    if (!e) return 1;
    e->listenerMask = mask;
    ForUsableVoices(e, [mask](AudioVoice* v, ALuint) { Audio_VoiceSetListenerMask(v, mask); });
    return 0;
}

int32_t Audio_EmitterSetBus(int32_t index, int32_t busId)
{
    AudioEmitter* e = Audio_GetEmitter(index);
    // Negative ids are turned away before the cast, which would make 4294967295 of -1. Id 0 is let
    // through to the lookup.
    AudioBus* bus = busId >= 0 ? AudioBusManager_FindBus(S().busManager, static_cast<uint32_t>(busId)) : nullptr;
    if (!e || !bus) return 1;
    AudioBusManager_AttachEmitter(S().busManager, e, bus);
    return 0;
}

// The result -1 covers both a missing emitter and one that is on no bus.
int32_t Audio_EmitterGetBus(int32_t index)
{
    AudioEmitter* e = Audio_GetEmitter(index);
    return e && e->bus ? static_cast<int32_t>(AudioBus_GetId(e->bus)) : -1;
}

// Counts allocated objects, not active emitters. After creating three and freeing one, the result
// is still allocated 3, highest 2, size 3.
AudioEmitterStats Audio_EmitterStats()
{
    AudioEmitterStats st{0, -1, static_cast<int32_t>(S().emitters.size())};
    for (size_t i = 0; i < S().emitters.size(); ++i)
        if (S().emitters[i])
        {
            ++st.allocated;
            st.highest = static_cast<int32_t>(i);
        }
    return st;
}

// ---------------------------------------------------------------------------
int32_t Audio_ListenerCount()
{
    return 1;
}

// Fills out in groups of three: position at 0, velocity at 3, at at 6, up at 9. On failure out is
// left untouched.
int32_t Audio_ListenerGetData(int32_t index, float out[12])
{
    const AudioListener* l = S().listener;
    if (index != 0 || !l) return 1;
    for (int i = 0; i < 3; ++i)
    {
        out[i] = l->position[i];
        out[3 + i] = l->velocity[i];
        out[6 + i] = l->at[i];
        out[9 + i] = l->up[i];
    }
    return 0;
}

// The range test uses the fixed count of 1, so index 0 succeeds even before a listener object
// exists, with mask 1u << 0 = 1.
int32_t Audio_ListenerGetInfo(int32_t index, const char** name, uint32_t* mask)
{
    if (index < 0 || index >= Audio_ListenerCount()) return 1;
    *name = "default";
    *mask = 1u << index;
    return 0;
}

void Audio_ListenerSetPosition(int32_t index, float x, float y, float z)
{
    AudioListener* l = S().listener;
    if (index != 0 || !l) return;
    l->position[0] = x, l->position[1] = y, l->position[2] = z;
    l->changed = true;
}

void Audio_ListenerSetVelocity(int32_t index, float x, float y, float z)
{
    AudioListener* l = S().listener;
    if (index != 0 || !l) return;
    l->velocity[0] = x, l->velocity[1] = y, l->velocity[2] = z;
    l->changed = true;
}

void Audio_ListenerSetOrientation(int32_t index, float ax, float ay, float az, float ux, float uy, float uz)
{
    AudioListener* l = S().listener;
    if (index != 0 || !l) return;
    l->at[0] = ax, l->at[1] = ay, l->at[2] = az;
    l->up[0] = ux, l->up[1] = uy, l->up[2] = uz;
    l->changed = true;
}

float Audio_ListenerGetGain(int32_t index)
{
    return index == 0 && S().listener ? S().listener->gain : 0.0f;
}

void Audio_ListenerSetGain(int32_t index, float gain)
{
    AudioListener* l = S().listener;
    if (index != 0 || !l) return;
    l->gain = gain >= 0.0f ? gain : 0.0f;
    // Sent right here because Audio_PushListener carries position, velocity and orientation but
    // not gain.
    alListenerf(AL_GAIN, l->gain);
}

uint32_t Audio_GetDefaultListenerMask()
{
    return S().defaultListenerMask;
}

// Affects emitters created or reused from now on; existing ones keep the mask they have.
void Audio_SetDefaultListenerMask(uint32_t mask)
{
    S().defaultListenerMask = mask;
}

// The error is read after each call because AL keeps an error until it is read; one check at the
// end could not tell which property failed.
void Audio_PushListener()
{
    AudioListener* l = S().listener;
    if (!l) return;
    alListener3f(AL_POSITION, l->position[0], l->position[1], l->position[2]);
    if (const ALenum error = alGetError())
        g_pDebugConsole->Output("Error setting listener position %d\n", error);
    alListener3f(AL_VELOCITY, l->velocity[0], l->velocity[1], l->velocity[2]);
    if (const ALenum error = alGetError())
        g_pDebugConsole->Output("Error setting listener velocity %d\n", error);
    // AL_ORIENTATION takes six floats in one call, the at vector first and then up.
    const float orientation[6] = {l->at[0], l->at[1], l->at[2], l->up[0], l->up[1], l->up[2]};
    alListenerfv(AL_ORIENTATION, orientation);
    if (const ALenum error = alGetError())
        g_pDebugConsole->Output("Error setting listener orientation %d\n", error);
    l->changed = false;
}

// ---------------------------------------------------------------------------
void Audio_FalloffSetModel(int32_t model)
{
    // The number is stored before the range test, so after an unknown model Audio_FalloffGetModel
    // returns that number and Audio_FalloffToALModel gives -1, while AL keeps the model it had.
    S().falloffModel = model;
    if (model >= 0 && model <= 8) alDistanceModel(kALModels[model]);
    else
        g_pDebugConsole->Output("Attempting to set audio falloff to unknown model\n");
}

int32_t Audio_FalloffGetModel()
{
    return S().falloffModel;
}

int32_t Audio_FalloffToALModel()
{
    const int32_t model = S().falloffModel;
    if (model >= 0 && model <= 8) return kALModels[model];
    g_pDebugConsole->Output("Audio falloff is an unknown model\n");
    return -1;
}

// ---------------------------------------------------------------------------
int32_t Audio_BusCreate()
{
    return S().busManager ? static_cast<int32_t>(AudioBusManager_CreateBus(S().busManager)) : -1;
}

// Bus 0 cannot be removed through here, though the parameter and effect calls accept id 0.
void Audio_BusRemove(int32_t id)
{
    if (id <= 0 || !S().busManager) return;
    if (AudioBus* bus = AudioBusManager_FindBus(S().busManager, static_cast<uint32_t>(id)))
        AudioBusManager_RemoveBus(S().busManager, bus);
}

// Parameter 0 reads bypass as 1.0 or 0.0, and every other number reads the gain. Without a bus,
// value is not written.
int32_t Audio_BusGetParam(int32_t id, int32_t which, double* value)
{
    AudioBus* bus = id >= 0 ? AudioBusManager_FindBus(S().busManager, static_cast<uint32_t>(id)) : nullptr;
    if (!bus) return 1;
    *value = which == 0 ? (AudioBus_GetBypass(bus) ? 1.0 : 0.0) : static_cast<double>(AudioBus_GetGain(bus));
    return 0;
}

// Stricter than the getter: parameters other than 0 and 1 are ignored. Any nonzero value turns
// bypass on.
void Audio_BusSetParam(int32_t id, int32_t which, double value)
{
    AudioBus* bus = id >= 0 ? AudioBusManager_FindBus(S().busManager, static_cast<uint32_t>(id)) : nullptr;
    if (!bus) return;
    if (which == 0) AudioBus_SetBypass(bus, value != 0.0);
    else if (which == 1) AudioBus_SetGain(bus, static_cast<float>(value));
}

// An unknown effect id changes nothing, so this call cannot empty a slot; Audio_BusTakeEffect does
// that.
void Audio_BusSetEffect(int32_t busId, int32_t slot, int32_t effectId)
{
    AudioBus* bus = busId >= 0 ? AudioBusManager_FindBus(S().busManager, static_cast<uint32_t>(busId)) : nullptr;
    std::shared_ptr<AudioEffect> effect = AudioBusManager_FindEffect(S().busManager, effectId);
    if (bus && effect) AudioBus_SetEffect(bus, slot, std::move(effect));
}

int32_t Audio_BusTakeEffect(int32_t busId, int32_t slot)
{
    AudioBus* bus = busId >= 0 ? AudioBusManager_FindBus(S().busManager, static_cast<uint32_t>(busId)) : nullptr;
    if (!bus) return -1;
    // This reference keeps the effect alive once the slot is cleared, so its id can still be read
    // for the return value.
    std::shared_ptr<AudioEffect> effect = AudioBus_GetEffect(bus, slot);
    if (!effect) return -1;
    AudioBus_SetEffect(bus, slot, nullptr);
    return static_cast<int32_t>(effect->Id());
}

// Finds the members by comparing each active emitter's bus pointer, so the indices come out in
// ascending order.
std::vector<int32_t> Audio_BusEmitters(int32_t busId)
{
    std::vector<int32_t> out;
    AudioBus* bus = busId >= 0 ? AudioBusManager_FindBus(S().busManager, static_cast<uint32_t>(busId)) : nullptr;
    if (!bus) return out;
    for (size_t i = 0; i < S().emitters.size(); ++i)
        if (S().emitters[i]->active && S().emitters[i]->bus == bus) out.push_back(static_cast<int32_t>(i));
    return out;
}

int32_t Audio_BusEmitterCount(int32_t busId)
{
    AudioBus* bus = busId >= 0 ? AudioBusManager_FindBus(S().busManager, static_cast<uint32_t>(busId)) : nullptr;
    return bus ? static_cast<int32_t>(AudioBus_GetEmitters(bus).size()) : 0;
}

void Audio_BusClearEmitters(int32_t busId)
{
    AudioBus* bus = busId > 0 ? AudioBusManager_FindBus(S().busManager, static_cast<uint32_t>(busId)) : nullptr;
    if (!bus) return;
    // Goes through the engine's emitters and not the bus's own list, so that list is not being
    // walked while emitters are detached from it.
    for (AudioEmitter* e : S().emitters)
        if (e->active && e->bus == bus) AudioBusManager_DetachEmitter(S().busManager, e);
}

int32_t Audio_EffectCreate(int32_t type, const double* parameters, int32_t count)
{
    if (!S().busManager) return -1;
    // The effect is set up for the current device; Audio_Tick notifies the bus manager when the
    // device is replaced.
    return AudioBusManager_AddEffect(S().busManager, type, parameters, count, Audio_GetDeviceInfo());
}

void Audio_EffectRemove(int32_t id)
{
    if (S().busManager) AudioBusManager_RemoveEffect(S().busManager, id);
}

void Audio_EffectSetParam(int32_t id, int32_t index, double value)
{
    if (std::shared_ptr<AudioEffect> effect = AudioBusManager_FindEffect(S().busManager, id))
        effect->SetParam(index, static_cast<float>(value));
}

void Audio_EffectSetEQBand(int32_t eqId, int32_t band, int32_t effectId)
{
    std::shared_ptr<AudioEffect> eq = AudioBusManager_FindEffect(S().busManager, eqId);
    // The type test must come before the static_cast below, which checks nothing at run time.
    if (!eq || eq->Type() != AudioEffect_EQ) return;
    EQEffect_SetBand(static_cast<EQEffect*>(eq.get()), band, AudioBusManager_FindEffect(S().busManager, effectId));
}

// Amplitude scale: 20 dB gives 10, 0 dB gives 1 and -20 dB gives 0.1.
double Audio_DecibelsToLinear(double x)
{
    return std::pow(10.0, x / 20.0);
}

// Inverse of Audio_DecibelsToLinear: 0.5 gives about -6.02. Zero gives negative infinity and a
// negative input gives NaN.
double Audio_LinearToDecibels(double x)
{
    return 20.0 * std::log10(x);
}
