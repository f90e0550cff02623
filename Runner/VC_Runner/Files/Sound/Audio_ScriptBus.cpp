/*
 * Gives scripts objects for audio effects and audio buses, and ties each one to numbered
 * counterparts in the engine. An effect object keeps its own parameter values and a list of the
 * engine instances made from it, so one object can sit in several bus slots and a change reaches
 * them all. Putting an effect in a slot creates an instance, and emptying the slot destroys it.
 * Each object also carries the number of the engine run its ids belong to, and ids of another run
 * are never passed to the engine. Objects freed on the collector's thread only queue their ids,
 * and AudioBus_ReleasePending must run on the main thread to drop them from the engine.
 */
#include "Files/Sound/Audio_ScriptBus.h"

#include <cfloat>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "Files/Base/GC.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Option/CommandLine.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Files/Code/ArgAccess.h"

namespace
{
constexpr float MAX = FLT_MAX;

// One list of rows per effect type, indexed by the type number. A row holds name, minimum,
// maximum, default and a flag that is 1 when the value is rounded down to a whole number. The
// row's position is the parameter index used by SetParam and by the engine calls, so reordering
// rows changes what an index means. Row 0 is bypass in every list, which GetBypass and SetBypass
// rely on.
const std::vector<AudioEffectParamInfo> kTables[kAudioEffectTypes] = {
    // Bitcrusher
    {{"bypass", 0, 1, 0, 1},
     {"gain", 0, MAX, 1, 0},
     {"factor", 1, 100, 20, 1},
     {"resolution", 2, 16, 8, 1},
     {"mix", 0, 1, 0.8f, 0}},
    // Delay
    {{"bypass", 0, 1, 0, 1}, {"time", 0, 5, 0.2f, 0}, {"feedback", 0, 1, 0.5f, 0}, {"mix", 0, 1, 0.35f, 0}},
    // Gain
    {{"bypass", 0, 1, 0, 1}, {"gain", 0, MAX, 0.5f, 0}},
    // HPF2
    {{"bypass", 0, 1, 0, 1}, {"cutoff", 10, 20000, 1500, 0}, {"q", 1, 100, 1.5f, 0}},
    // LPF2
    {{"bypass", 0, 1, 0, 1}, {"cutoff", 10, 20000, 500, 0}, {"q", 1, 100, 1.5f, 0}},
    // Reverb1
    {{"bypass", 0, 1, 0, 1}, {"size", 0, 1, 0.7f, 0}, {"damp", 0, 1, 0.1f, 0}, {"mix", 0, 1, 0.35f, 0}},
    // Tremolo
    {{"bypass", 0, 1, 0, 1},
     {"rate", 0, 20, 5, 0},
     {"intensity", 0, 1, 1, 0},
     {"offset", 0, 1, 0, 0},
     {"shape", 0, 4, 0, 1}},
    // PeakEQ
    {{"bypass", 0, 1, 0, 1},
     {"freq", 10, 20000, 1500, 0},
     {"q", 1, 100, 1, 0},
     {"gain", 0.000001f, MAX, 0.01f, 0}},
    // HiShelf
    {{"bypass", 0, 1, 0, 1},
     {"freq", 10, 20000, 5000, 0},
     {"q", 1, 100, 1, 0},
     {"gain", 0.000001f, MAX, 0.01f, 0}},
    // LoShelf
    {{"bypass", 0, 1, 0, 1},
     {"freq", 10, 20000, 500, 0},
     {"q", 1, 100, 1, 0},
     {"gain", 0.000001f, MAX, 0.01f, 0}},
    // EQ
    {{"bypass", 0, 1, 0, 1}},
    // Compressor
    {{"bypass", 0, 1, 0, 1},
     {"ingain", 0, MAX, 1, 0},
     {"threshold", 0.001f, 1, 0.125f, 0},
     {"ratio", 1, MAX, 4, 0},
     {"attack", 0.001f, 0.1f, 0.05f, 0},
     {"release", 0.01f, 1, 0.25f, 0},
     {"outgain", 0, MAX, 1, 0}},
};

// Indexed by effect type like kTables, so the two name lists and the table must keep the same
// order.
const char* const kClassNames[kAudioEffectTypes] = {
    "BitcrusherEffect", "DelayEffect",  "GainEffect",    "HPF2Effect",    "LPF2Effect", "Reverb1Effect",
    "TremoloEffect",    "PeakEQEffect", "HiShelfEffect", "LoShelfEffect", "EQEffect",   "CompressorEffect",
};
const char* const kPrototypeNames[kAudioEffectTypes] = {
    "BitcrusherEffectPrototype", "DelayEffectPrototype",  "GainEffectPrototype",
    "HPF2EffectPrototype",       "LPF2EffectPrototype",   "Reverb1EffectPrototype",
    "TremoloEffectPrototype",    "PeakEQEffectPrototype", "HiShelfEffectPrototype",
    "LoShelfEffectPrototype",    "EQEffectPrototype",     "CompressorEffectPrototype",
};
const char* const kBandNames[kAudioEQBands] = {"locut", "loshelf", "eq1",     "eq2",
                                               "eq3",   "eq4",     "hishelf", "hicut"};
// Effect type of each EQ band, in the order of kBandNames. The numbers index kTables: locut is 3
// (HPF2), loshelf 9 (LoShelf), eq1 to eq4 are 7 (PeakEQ), hishelf is 8 (HiShelf) and hicut 4
// (LPF2).
const int32_t kBandTypes[kAudioEQBands] = {3, 9, 7, 7, 7, 7, 8, 4};

KXObjectBase* g_EffectPrototypes[kAudioEffectTypes] = {};
KXObjectBase* g_BusPrototype = nullptr;
// The root container that holds the prototypes: a new object model (game
// restart) needs new ones.
GCObjectContainer* g_PrototypeRoot = nullptr;

// Must run before a constructor hands a cached prototype to SetupNativeClass, or an object of the
// new game could be linked to a prototype of the old one.
void CheckPrototypes()
{
    if (g_PrototypeRoot == g_pRootContainer) return;
    g_PrototypeRoot = g_pRootContainer;
    for (KXObjectBase*& p : g_EffectPrototypes)
        p = nullptr;
    g_BusPrototype = nullptr;
}
// The main bus lives in the root container: the collector's reset, which
// forgets that container, forgets it too, so it never outlives the game that
// made it (even when the audio shutdown did not run).
KXObjectBase* g_MainBus = nullptr;
// The downcast holds because g_MainBus is only ever set to a new AudioBusStruct or to null.
AudioBusStruct* MainBus()
{
    return static_cast<AudioBusStruct*>(g_MainBus);
}

// Engine bus id -> its bus object; the main bus object is held apart.
std::mutex g_RegistryMutex;
// Callers hold g_RegistryMutex. The map is allocated once and never deleted, so a bus destroyed
// late in program exit can still look itself up.
std::unordered_map<int32_t, AudioBusStruct*>& Registry()
{
    static auto* registry = new std::unordered_map<int32_t, AudioBusStruct*>();
    return *registry;
}

// Engine work of objects freed on the collector's thread, done by the main
// thread at the next audio tick: the engine's tables are the main thread's.
struct PendingRelease
{
    int32_t id;
    // Run the id belongs to. If id 3 is queued in run 1 and run 2 begins before the next tick, the
    // entry is dropped instead of removing run 2's own id 3.
    uint32_t run;
};
std::mutex g_PendingMutex;
std::vector<PendingRelease> g_PendingBuses, g_PendingEffects;

void Defer(std::vector<PendingRelease>& list, int32_t id, uint32_t run)
{
    std::lock_guard<std::mutex> lock(g_PendingMutex);
    list.push_back({id, run});
}

// Erases the entry only if it still points to this very bus, since a later run may have given the
// same id to another one. A second call finds nothing and does no harm, which matters because Free
// and ThreadFree call it and the destructor calls it again.
void RegistryRemove(AudioBusStruct* bus)
{
    std::lock_guard<std::mutex> lock(g_RegistryMutex);
    auto it = Registry().find(bus->m_busId);
    if (it != Registry().end() && it->second == bus) Registry().erase(it);
}

// Rises with every start of the engine: objects made in an earlier run hold
// ids that a new bus manager may give out again, so they leave it alone.
uint32_t g_Run = 0;

bool EngineOn()
{
    return g_RunnerOptions.audio && Audio_IsRunning();
}

// Guard for engine calls that use a stored id: true only if the id was handed out in the present
// run and the engine is on.
bool Current(uint32_t run)
{
    return run == g_Run && EngineOn();
}

// Reads the index straight from the integer payload without converting it. A missing argument
// becomes ARRAY_INDEX_NONE, which GetBusEffects takes as a request for the whole array.
int32_t IndexArg(int argc, RValue* args, int at)
{
    return argc > at ? static_cast<int32_t>(args[at].v64) : ARRAY_INDEX_NONE;
}

// A null object becomes undefined, after whatever the result held before has been released.
void SetObject(RValue& r, KXObjectBase* object)
{
    if (object) return SetStruct(r, object);
    RValue_FreeIfRefCounted(&r);
    RValue_SetUndefined(&r);
}

AudioEffectStruct* Effect(CInstance* self)
{
    return static_cast<AudioEffectStruct*>(AsObject(self));
}

AudioBusStruct* Bus(CInstance* self)
{
    return static_cast<AudioBusStruct*>(AsObject(self));
}

// ---------------------------------------------------------------------------
// Effect properties.

BUILTIN(GetType)
{
    RValue_FreeIfRefCounted(&result);
    // Clears all 64 bits first, because the 32-bit write that follows leaves the upper half
    // untouched.
    result.v64 = 0;
    result.v32 = Effect(self)->m_type;
    result.flags = 0;
    result.kind = VALUE_INT32;
}

BUILTIN(GetBypass)
{
    SetBool(result, Effect(self)->m_params[0] != 0.0);
}

BUILTIN(SetBypass)
{
    Effect(self)->SetParam(0, RValue_ToBool(&args[0]) ? 1.0f : 0.0f);
}

// Reads the object's own copy, so it returns the clamped value that SetParam stored and works with
// the engine off.
template <int N> BUILTIN(GetParam)
{
    AudioEffectStruct* e = Effect(self);
    SetReal(result, N < static_cast<int>(e->m_params.size()) ? e->m_params[N] : 0.0);
}

template <int N> BUILTIN(SetParamProperty)
{
    Effect(self)->SetParam(N, static_cast<float>(RValue_ToReal(&args[0])));
}

template <int B> BUILTIN(GetBand)
{
    SetObject(result, Effect(self)->m_bands[B]);
}

// Accessors by parameter index; each row needs its own function because a getter is not told which
// property it serves. There are seven, just enough for the longest list in kTables, the Compressor
// with rows 0 to 6. A longer list needs more entries in both arrays, as EffectMembers indexes them
// without a check.
const TRoutine kParamGetters[] = {GetBypass,   GetParam<1>, GetParam<2>, GetParam<3>,
                                  GetParam<4>, GetParam<5>, GetParam<6>};
const TRoutine kParamSetters[] = {SetBypass,           SetParamProperty<1>, SetParamProperty<2>,
                                  SetParamProperty<3>, SetParamProperty<4>, SetParamProperty<5>,
                                  SetParamProperty<6>};
const TRoutine kBandGetters[kAudioEQBands] = {GetBand<0>, GetBand<1>, GetBand<2>, GetBand<3>,
                                              GetBand<4>, GetBand<5>, GetBand<6>, GetBand<7>};

std::vector<NativeClassMember> EffectMembers(int32_t type)
{
    std::vector<NativeClassMember> members = {{"type", GetType, nullptr}};
    const std::vector<AudioEffectParamInfo>& rows = kTables[type];
    for (size_t i = 0; i < rows.size(); ++i)
        members.push_back({rows[i].name, kParamGetters[i], kParamSetters[i]});
    // Bands have no setter: a script can change the parameters of a band but cannot put another
    // effect in its place.
    if (type == AudioEffect_EQ)
        for (int32_t b = 0; b < kAudioEQBands; ++b)
            members.push_back({kBandNames[b], kBandGetters[b], nullptr});
    return members;
}

// ---------------------------------------------------------------------------
// Bus properties.

BUILTIN(GetBusBypass)
{
    double v = 0.0;
    SetBool(result,
            Current(Bus(self)->m_run) && Audio_BusGetParam(Bus(self)->m_busId, 0, &v) == 0 && v != 0.0);
}

BUILTIN(SetBusBypass)
{
    const bool bypass = RValue_ToBool(&args[0]);
    if (Current(Bus(self)->m_run)) Audio_BusSetParam(Bus(self)->m_busId, 0, bypass ? 1.0 : 0.0);
}

BUILTIN(GetBusGain)
{
    double v = 0.0;
    if (!Current(Bus(self)->m_run) || Audio_BusGetParam(Bus(self)->m_busId, 1, &v) != 0) v = 0.0;
    SetReal(result, v);
}

BUILTIN(SetBusGain)
{
    const float gain = static_cast<float>(RValue_ToReal(&args[0]));
    if (Current(Bus(self)->m_run)) Audio_BusSetParam(Bus(self)->m_busId, 1, gain);
}

// Checks the upper end only. Callers handle negative indices themselves: the getter answers
// undefined and the setter does nothing.
bool SlotInRange(int32_t index)
{
    if (index < kAudioBusSlots) return true;
    Error_Raise("Invalid index %d for array of size %d.", index, kAudioBusSlots);
    return false;
}

BUILTIN(GetBusEffects)
{
    AudioBusStruct* bus = Bus(self);
    const int32_t index = IndexArg(argc, args, 0);
    if (index == ARRAY_INDEX_NONE)
    {
        // The array is built anew for each read, so writing to its elements does not change the
        // bus. Empty slots appear as undefined.
        RValueArray* array = Array_Create();
        RValueArray_Resize(array, kAudioBusSlots);
        for (int32_t i = 0; i < kAudioBusSlots; ++i)
        {
            RValue* item = RValueArray_Item(array, i);
            if (bus->m_slots[i])
            {
                item->pObj = bus->m_slots[i];
                item->flags = 0;
                item->kind = VALUE_OBJECT;
            }
            else
                RValue_SetUndefined(item);
        }
        RValue_FreeIfRefCounted(&result);
        RValue_SetArray(&result, array);
        return;
    }
    if (!SlotInRange(index)) return;
    SetObject(result, index >= 0 ? bus->m_slots[index] : nullptr);
}

// Takes the engine instance out of slot i and destroys it.
void EmptySlot(AudioBusStruct* bus, int32_t i)
{
    if (!Current(bus->m_run)) return;
    const int32_t old = Audio_BusTakeEffect(bus->m_busId, i);
    if (old < 0) return;
    // Goes through the effect object when there is one, so that the id also leaves its m_instances
    // and an EQ drops its band instances. Otherwise SetParam would go on addressing an instance
    // that no longer exists.
    if (bus->m_slots[i])
        bus->m_slots[i]->ReleaseInstance(old);
    else
        Audio_EffectRemove(old);
}

BUILTIN(SetBusEffects)
{
    AudioBusStruct* bus = Bus(self);
    // A setter gets the value, then the index (ARRAY_INDEX_NONE for none).
    const int32_t index = static_cast<int32_t>(args[1].v64);
    if (index == ARRAY_INDEX_NONE)
    {
        Error_Raise("Cannot overwrite Struct.AudioBus.effects - access elements by index.");
        return;
    }
    if (!SlotInRange(index) || index < 0) return;
    const RValue* value = &args[0];
    if (AudioEffectStruct* effect = AudioEffect_FromValue(value))
    {
        // Has to come before the slot is overwritten: EmptySlot needs the old effect object to
        // release the old instance. Assigning the effect that is already there simply swaps its
        // instance for a new one.
        EmptySlot(bus, index);
        bus->m_slots[index] = effect;
        GC_WriteBarrier(bus, effect);
        // Without a running engine this returns -1, yet the object stays in the slot and scripts
        // can still read it back.
        const int32_t id = effect->CreateInstance();
        if (id >= 0 && Current(bus->m_run)) Audio_BusSetEffect(bus->m_busId, index, id);
        return;
    }
    if (value->Kind() == VALUE_UNDEFINED)
    {
        EmptySlot(bus, index);
        bus->m_slots[index] = nullptr;
        return;
    }
    Error_Raise("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
}

const NativeClassMember kBusMembers[] = {
    {"bypass", GetBusBypass, SetBusBypass},
    {"gain", GetBusGain, SetBusGain},
    {"effects", GetBusEffects, SetBusEffects},
};

// The parameter struct's value of a name, on it or along its prototypes.
bool ParamFromStruct(KXObjectBase* params, const char* name, float* out)
{
    if (!params) return false;
    RValue v;
    if (!Variable_GetFromObject(params, Variable_GetSlot(name), ARRAY_INDEX_NONE, &v, false, false))
        return false;
    const bool found = v.Kind() != VALUE_UNSET;
    if (found) *out = static_cast<float>(RValue_ToReal(&v));
    RValue_FreeIfRefCounted(&v);
    return found;
}

// Parameters from the struct, else the rows' defaults (steps 4 and 5).
void ApplyParams(AudioEffectStruct* effect, KXObjectBase* params, size_t fromRow)
{
    const std::vector<AudioEffectParamInfo>& rows = effect->GetParamInfo();
    for (size_t i = fromRow; i < rows.size(); ++i)
    {
        float v = rows[i].defaultValue;
        ParamFromStruct(params, rows[i].name, &v);
        effect->SetParam(static_cast<int32_t>(i), v);
    }
}

// Builds the effect and, for an EQ, its eight bands by calling itself. No band is itself of type
// EQ, so the recursion ends after one level. A band whose struct is supplied takes its values from
// there or from the table defaults; the other bands get the presets below.
AudioEffectStruct* MakeEffect(int32_t type, KXObjectBase* params)
{
    auto* effect = new AudioEffectStruct(type);
    GCOwnerScope owner(effect);
    ApplyParams(effect, params, 0);
    if (type != AudioEffect_EQ) return effect;
    // Tells apart two cases for bands without a struct of their own. With no parameter struct at
    // all, loshelf, eq1 and hishelf get a preset boost or cut; with one, they fall back to 0 dB, a
    // gain of 1 that changes nothing.
    const bool given = params != nullptr;
    for (int32_t b = 0; b < kAudioEQBands; ++b)
    {
        KXObjectBase* bandParams = nullptr;
        if (params)
            if (RValue* own = params->FindSlot(Variable_GetSlot(kBandNames[b])))
                if (own->Kind() == VALUE_OBJECT && own->pObj) bandParams = own->pObj;
        AudioEffectStruct* band = MakeEffect(kBandTypes[b], bandParams);
        effect->m_bands[b] = band;
        GC_WriteBarrier(effect, band);
        if (bandParams) continue;
        // Decibels to a linear factor: 12 gives about 3.98, -24 about 0.063, 18 about 7.94 and 0
        // exactly 1.
        const auto dB = [](double g) { return static_cast<float>(std::pow(10.0, g / 20.0)); };
        switch (b)
        {
        case 0:
            band->SetParam(1, 10), band->SetParam(2, 1);
            break;
        case 1:
            band->SetParam(1, 200), band->SetParam(3, dB(given ? 0 : 12));
            break;
        case 2:
            band->SetParam(1, 500), band->SetParam(3, dB(given ? 0 : -24));
            break;
        case 3:
            band->SetParam(1, 1000), band->SetParam(3, 1);
            break;
        case 4:
            band->SetParam(1, 2000), band->SetParam(3, 1);
            break;
        case 5:
            band->SetParam(1, 3000), band->SetParam(3, 1);
            break;
        case 6:
            band->SetParam(1, 5000), band->SetParam(3, dB(given ? 0 : 18));
            break;
        default:
            // Asks for the table's maximum of 20000, which SetParam lowers to half the device rate
            // if that is less.
            band->SetParam(1, kTables[AudioEffect_LPF2][1].maximum), band->SetParam(2, 1);
            break;
        }
    }
    return effect;
}

// The types whose parameter 1 is a frequency, which SetParam limits by the device rate and not by
// the table row.
bool IsFilter(int32_t type)
{
    return type == AudioEffect_HPF2 || type == AudioEffect_LPF2 || type == AudioEffect_PeakEQ ||
           type == AudioEffect_HiShelf || type == AudioEffect_LoShelf;
}
} // namespace

// ---------------------------------------------------------------------------
// Effect objects

AudioEffectStruct::AudioEffectStruct(int32_t type) : m_type(type), m_run(g_Run)
{
    m_kind = OBJECT_KIND_AUDIO_EFFECT;
    Register();
    GCOwnerScope owner(this);
    CheckPrototypes();
    const std::vector<NativeClassMember> members = EffectMembers(type);
    SetupNativeClass(this, &g_EffectPrototypes[type], kClassNames[type], kPrototypeNames[type],
                     members.data(), static_cast<int32_t>(members.size()));
    // One value per table row. SetParam writes by row index and CreateInstance passes the whole
    // array to the engine, so the size must match the table. The zeros are placeholders until
    // ApplyParams fills in real values.
    m_params.assign(kTables[type].size(), 0.0);
}

// Removes only this object's own instances. Those of an EQ's bands are listed in the band objects
// too, and go when these are destroyed.
AudioEffectStruct::~AudioEffectStruct()
{
    if (m_onCollectorThread)
    {
        for (int32_t id : m_instances)
            Defer(g_PendingEffects, id, m_run);
        return;
    }
    if (!Current(m_run)) return;
    for (int32_t id : m_instances)
        Audio_EffectRemove(id);
}

// The bands are held in a C++ member and not in a script variable, so they have to be pushed here
// for the collector to see that the EQ still uses them.
bool AudioEffectStruct::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    for (AudioEffectStruct* band : m_bands)
        if (band) GC_MarkPush(band, false);
    return true;
}

void AudioEffectStruct::Free(bool freeMap)
{
    ClearWeakRefs();
    ReleaseContents(freeMap, nullptr);
    delete this;
}

void AudioEffectStruct::ThreadFree(bool freeMap, GCThreadContext* context)
{
    ReleaseContents(freeMap, context);
    // Must be set before the delete, because the destructor reads it to choose between queueing
    // the ids and calling the engine.
    m_onCollectorThread = true;
    delete this;
}

const std::vector<AudioEffectParamInfo>& AudioEffectStruct::GetParamInfo() const
{
    return kTables[m_type];
}

// Clamps, stores and then forwards the value to every live instance; an index outside the table is
// ignored. NaN becomes the minimum. For the Bitcrusher's factor, 20.7 is stored as 20 and 150 as
// 100.
void AudioEffectStruct::SetParam(int32_t index, float v)
{
    const std::vector<AudioEffectParamInfo>& rows = GetParamInfo();
    if (index < 0 || index >= static_cast<int32_t>(rows.size())) return;
    double value;
    if (IsFilter(m_type) && index == 1)
    {
        // A filter's frequency stays below the device's Nyquist limit.
        const float n = std::min(static_cast<float>(Audio_GetDeviceFrequency()) * 0.5f, 20000.0f);
        value = std::isnan(v) ? 10.0f : std::max(std::min(v, n), 10.0f);
    }
    else
    {
        const AudioEffectParamInfo& row = rows[static_cast<size_t>(index)];
        float c = std::isnan(v) ? row.minimum : std::max(std::min(v, row.maximum), row.minimum);
        if (row.integer == 1) c = std::floor(c);
        value = c;
    }
    m_params[static_cast<size_t>(index)] = value;
    // The value is stored by now even if no engine can take it, and CreateInstance hands it over
    // later.
    if (!Current(m_run)) return;
    for (int32_t id : m_instances)
        Audio_EffectSetParam(id, index, value);
}

// Makes one more engine instance from the current parameters and returns its id, or -1 if the
// engine is off or refuses. An EQ also makes a fresh instance of each band and attaches it to the
// new EQ instance.
int32_t AudioEffectStruct::CreateInstance()
{
    // An object from an earlier run starts over with this run's instances.
    if (m_run != g_Run)
    {
        m_instances.clear();
        m_bandInstances.clear();
        m_run = g_Run;
    }
    if (!EngineOn()) return -1;
    const int32_t id = Audio_EffectCreate(m_type, m_params.data(), static_cast<int32_t>(m_params.size()));
    if (id < 0) return -1;
    m_instances.push_back(id);
    if (m_type != AudioEffect_EQ) return id;
    std::array<int32_t, kAudioEQBands> bands;
    bands.fill(-1);
    for (int32_t b = 0; b < kAudioEQBands; ++b)
        if (m_bands[b])
            Audio_EffectSetEQBand(id, b, bands[static_cast<size_t>(b)] = m_bands[b]->CreateInstance());
    // Kept in step with m_instances: entry k holds the band ids of EQ instance k. ReleaseInstance
    // relies on both lists growing and shrinking together.
    m_bandInstances.push_back(bands);
    return id;
}

void AudioEffectStruct::ReleaseInstance(int32_t id)
{
    // The EQ holds its bands weakly: left in the registry they would live,
    // unheard, as long as the band objects do.
    std::array<int32_t, kAudioEQBands> bands;
    bands.fill(-1);
    for (size_t k = 0; k < m_instances.size(); ++k)
    {
        if (m_instances[k] != id) continue;
        m_instances.erase(m_instances.begin() + static_cast<std::ptrdiff_t>(k));
        // Only an EQ has entries here. With m_instances {5, 9}, releasing 9 finds k = 1 and takes
        // the second set of band ids; for other types all ids stay -1 and the loop at the end does
        // nothing.
        if (k < m_bandInstances.size())
        {
            bands = m_bandInstances[k];
            m_bandInstances.erase(m_bandInstances.begin() + static_cast<std::ptrdiff_t>(k));
        }
        break;
    }
    if (Current(m_run)) Audio_EffectRemove(id);
    for (int32_t b = 0; b < kAudioEQBands; ++b)
        if (bands[static_cast<size_t>(b)] >= 0 && m_bands[b])
            m_bands[b]->ReleaseInstance(bands[static_cast<size_t>(b)]);
}

AudioEffectStruct* AudioEffect_Create(int32_t type, KXObjectBase* params)
{
    if (type < 0 || type >= kAudioEffectTypes) return nullptr;
    return MakeEffect(type, params);
}

AudioEffectStruct* AudioEffect_FromValue(const RValue* value)
{
    // The kind tag is tested before the cast, so any other value, a bus object included, gives
    // null.
    if (value->Kind() != VALUE_OBJECT || !value->pObj || value->pObj->m_kind != OBJECT_KIND_AUDIO_EFFECT)
        return nullptr;
    return static_cast<AudioEffectStruct*>(value->pObj);
}

// ---------------------------------------------------------------------------
// Bus objects

AudioBusStruct::AudioBusStruct(int32_t busId) : m_busId(busId), m_run(g_Run)
{
    m_kind = OBJECT_KIND_AUDIO_BUS;
    Register();
    GCOwnerScope owner(this);
    CheckPrototypes();
    SetupNativeClass(this, &g_BusPrototype, "AudioBus", "AudioBusPrototype", kBusMembers,
                     static_cast<int32_t>(std::size(kBusMembers)));
}

AudioBusStruct::~AudioBusStruct()
{
    RegistryRemove(this);
    if (g_MainBus == this) g_MainBus = nullptr;
}

// As with an EQ's bands, the slots are C++ members and must be reported to the collector here.
bool AudioBusStruct::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    for (AudioEffectStruct* slot : m_slots)
        if (slot) GC_MarkPush(slot, false);
    return true;
}

void AudioBusStruct::Free(bool freeMap)
{
    ClearWeakRefs();
    ReleaseContents(freeMap, nullptr);
    if (Current(m_run)) Audio_BusRemove(m_busId); // never the main bus
    RegistryRemove(this);
    delete this;
}

// Runs on the collector's thread, so the engine bus is queued for the next audio tick and not
// removed at once.
void AudioBusStruct::ThreadFree(bool freeMap, GCThreadContext* context)
{
    ReleaseContents(freeMap, context);
    Defer(g_PendingBuses, m_busId, m_run);
    RegistryRemove(this);
    delete this;
}

AudioBusStruct* AudioBus_Create()
{
    // The engine bus comes first: if none can be made, no script object is created and the caller
    // gets null.
    const int32_t id = Audio_BusCreate();
    if (id < 0) return nullptr;
    auto* bus = new AudioBusStruct(id);
    std::lock_guard<std::mutex> lock(g_RegistryMutex);
    Registry()[id] = bus;
    return bus;
}

AudioBusStruct* AudioBus_FromValue(const RValue* value)
{
    if (value->Kind() != VALUE_OBJECT || !value->pObj || value->pObj->m_kind != OBJECT_KIND_AUDIO_BUS)
        return nullptr;
    return static_cast<AudioBusStruct*>(value->pObj);
}

void AudioBus_CreateMain()
{
    // Raised before the early return, so ids from the previous run become invalid even when no
    // main bus object is made.
    ++g_Run;
    // Without the object model (nothing loaded) no root could hold it.
    if (g_MainBus || !g_pRootContainer) return;
    // Id 0 stands for the main bus. It is not entered in the registry, and AudioInterface_FindBus
    // answers 0 from g_MainBus.
    g_MainBus = new AudioBusStruct(0);
    GC_AddToRootContainer(g_MainBus);
    GC_ForgetAtReset(&g_MainBus);
}

void AudioBus_ReleaseMain()
{
    if (!g_MainBus) return;
    // The engine's buses are gone: the slots hold no instances any more.
    for (AudioEffectStruct*& slot : MainBus()->m_slots)
        slot = nullptr;
    // Gives up the root's hold on the object without deleting it. A script that still refers to it
    // sees only empty slots.
    GC_RemoveFromRootContainer(g_MainBus);
    g_MainBus = nullptr;
    std::lock_guard<std::mutex> lock(g_RegistryMutex);
    Registry().clear();
}

void AudioBus_ReleasePending()
{
    std::vector<PendingRelease> buses, effects;
    {
        std::lock_guard<std::mutex> lock(g_PendingMutex);
        // Swapping the lists out keeps the lock short: the engine calls below run without it, and
        // the collector's thread can go on queueing meanwhile.
        buses.swap(g_PendingBuses);
        effects.swap(g_PendingEffects);
    }
    for (const PendingRelease& b : buses)
        if (Current(b.run)) Audio_BusRemove(b.id);
    for (const PendingRelease& e : effects)
        if (Current(e.run)) Audio_EffectRemove(e.id);
}

KXObjectBase* AudioBus_GetMain()
{
    return g_MainBus;
}

AudioBusStruct* AudioInterface_FindBus(int32_t busId)
{
    if (busId == 0) return MainBus();
    std::lock_guard<std::mutex> lock(g_RegistryMutex);
    auto it = Registry().find(busId);
    return it != Registry().end() ? it->second : nullptr;
}
