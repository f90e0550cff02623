#include "../Builtins/MathStringTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Option/CommandLine.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Sound/Audio_ScriptBus.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Files/Variable/Variable_Registrars.h"

using namespace mathstr;

namespace
{
// Scripts' view of the bus and effect objects: properties read and written by
// name, as compiled code does, and the built-ins called through the table.
class AudioBusObjects : public BuiltinFixture
{
  protected:
    static void SetUpTestSuite()
    {
        BuiltinFixture::SetUpTestSuite();
        int32_t id;
        if (!Function_Find("audio_play_sound", &id)) Audio_RegisterBuiltins();
    }
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (!g_pGlobal) ObjectModel_CreateGlobal();
        g_RunnerOptions.audio = true;
        AudioInterface_Init();
    }
    void TearDown() override
    {
        AudioInterface_Shutdown();
        g_RunnerOptions.audio = true;
        BuiltinFixture::TearDown();
        GC_CollectAll();
    }
    KXObjectBase* Made(const RValue& v)
    {
        EXPECT_EQ(v.Kind(), static_cast<uint32_t>(VALUE_OBJECT));
        if (v.Kind() == VALUE_OBJECT && v.pObj) Root(v.pObj);
        return v.Kind() == VALUE_OBJECT ? v.pObj : nullptr;
    }
    KXObjectBase* Effect(int type) { return Made(Call("audio_effect_create", {Num(type)})); }
    KXObjectBase* Effect(int type, KXObjectBase* params)
    {
        RValue p;
        p.kind = VALUE_OBJECT;
        p.pObj = params;
        return Made(Call("audio_effect_create", {Num(type), p}));
    }
    KXObjectBase* NewStruct()
    {
        RValue v;
        JS_ObjectConstructor(v, nullptr, nullptr, 0, nullptr);
        Root(v.pObj);
        return v.pObj;
    }
    static RValue Get(KXObjectBase* o, const char* name, int32_t index = ARRAY_INDEX_NONE)
    {
        RValue out;
        Variable_GetFromObject(o, Variable_GetSlot(name), index, &out, false, false);
        return out;
    }
    static double Real(KXObjectBase* o, const char* name)
    {
        const RValue v = Get(o, name);
        return RValue_ToReal(&v);
    }
    static bool Bool(KXObjectBase* o, const char* name)
    {
        const RValue v = Get(o, name);
        return RValue_ToBool(&v);
    }
    // The message raised by the write, or "".
    static std::string Set(KXObjectBase* o, const char* name, const RValue& v,
                           int32_t index = ARRAY_INDEX_NONE)
    {
        try
        {
            Variable_SetOnObject(o, Variable_GetSlot(name), index, &v);
        }
        catch (const ScriptErrorRaised& e)
        {
            return e.what();
        }
        return "";
    }
    static std::string ReadError(KXObjectBase* o, const char* name, int32_t index)
    {
        try
        {
            Get(o, name, index);
        }
        catch (const ScriptErrorRaised& e)
        {
            return e.what();
        }
        return "";
    }
    static RValue Obj(KXObjectBase* o)
    {
        RValue v;
        v.kind = VALUE_OBJECT;
        v.pObj = o;
        return v;
    }
    // The built-in variable audio_bus_main, read as a script reads it.
    static RValue MainBusVariable()
    {
        if (Variable_FindBuiltin("audio_bus_main") < 0)
            Variable_InitBuiltins(&Variable_RegisterInstanceBuiltins, &Variable_RegisterGlobalBuiltins);
        RValue out;
        EXPECT_TRUE(Variable_GetBuiltin(nullptr, Variable_FindBuiltin("audio_bus_main"), ARRAY_INDEX_NONE, &out));
        return out;
    }
    static std::shared_ptr<AudioEffect> Engine(int32_t id)
    {
        return AudioBusManager_FindEffect(AudioBusManager_Get(), id);
    }
};
} // namespace

// Defaults, and what each kind of row does with a written value.
TEST_F(AudioBusObjects, EffectPropertiesClampAndRound)
{
    KXObjectBase* crusher = Effect(0);
    ASSERT_NE(crusher, nullptr);
    EXPECT_STREQ(crusher->m_class, "BitcrusherEffect");
    EXPECT_EQ(crusher->m_kind, OBJECT_KIND_AUDIO_EFFECT);
    EXPECT_EQ(Real(crusher, "type"), 0.0);
    EXPECT_EQ(Get(crusher, "bypass").Kind(), static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_FALSE(Bool(crusher, "bypass"));
    EXPECT_EQ(Real(crusher, "gain"), 1.0);
    EXPECT_EQ(Real(crusher, "factor"), 20.0);
    EXPECT_EQ(Real(crusher, "resolution"), 8.0);
    EXPECT_EQ(Real(crusher, "mix"), static_cast<double>(0.8f));

    const double nyquist = std::min(Audio_GetDeviceFrequency() * 0.5, 20000.0);
    ASSERT_GT(nyquist, 10.0);
    struct Case
    {
        int type;
        const char* name;
        double written;
        double stored;
    };
    const Case cases[] = {
        {0, "factor", 3.7, 3},     {0, "factor", 500, 100},      {0, "resolution", 1, 2},
        {0, "mix", NAN, 0},        {0, "bypass", 5, 1},          {1, "time", 9, 5},
        {6, "shape", 3.9, 3},      {11, "threshold", 0, 0.001f}, {4, "cutoff", 30000, nyquist},
        {4, "cutoff", 5, 10},      {3, "cutoff", NAN, 10},       {7, "freq", 1e9, nyquist},
        {7, "gain", 0, 0.000001f}, {2, "gain", 1e30, 1e30f},
    };
    for (const Case& c : cases)
    {
        KXObjectBase* fx = Effect(c.type);
        EXPECT_EQ(Set(fx, c.name, Num(c.written)), "");
        EXPECT_EQ(Real(fx, c.name), c.stored) << c.type << " " << c.name << " " << c.written;
    }
    // "type" and the EQ bands are read-only.
    EXPECT_NE(Set(crusher, "type", Num(3)), "");
    EXPECT_EQ(Real(crusher, "type"), 0.0);
    KXObjectBase* eq = Effect(10);
    EXPECT_NE(Set(eq, "eq1", Num(3)), "");
}

TEST_F(AudioBusObjects, CreatingEffects)
{
    EXPECT_EQ(Raised("audio_effect_create", {}), "audio_effect_create requires at least 1 argument");
    // An unknown type is a struct value that refers to no object, without an error.
    for (int type : {-1, 12})
    {
        const RValue none = Call("audio_effect_create", {Num(type)});
        EXPECT_EQ(none.Kind(), static_cast<uint32_t>(VALUE_OBJECT));
        EXPECT_EQ(none.pObj, nullptr);
    }
    // A parameter struct gives its values, also through its prototype; what
    // it lacks takes the default.
    KXObjectBase* base = NewStruct();
    *base->FindOrAddMember("feedback") = Num(0.25);
    KXObjectBase* params = NewStruct();
    params->SetPrototype(base);
    *params->FindOrAddMember("time") = Num(7);
    KXObjectBase* delay = Effect(1, params);
    EXPECT_EQ(Real(delay, "time"), 5.0);
    EXPECT_EQ(Real(delay, "feedback"), 0.25);
    EXPECT_EQ(Real(delay, "mix"), static_cast<double>(0.35f));

    // EQ: with no parameter struct the bands take their shaped defaults, with
    // an empty one they are flat; a band struct is read, not adopted.
    KXObjectBase* shaped = Effect(10);
    EXPECT_NEAR(Real(Get(shaped, "loshelf").pObj, "gain"), 3.98, 0.01);
    EXPECT_NEAR(Real(Get(shaped, "eq1").pObj, "gain"), 0.063, 0.001);
    EXPECT_NEAR(Real(Get(shaped, "hishelf").pObj, "gain"), 7.94, 0.01);
    EXPECT_EQ(Real(Get(shaped, "hicut").pObj, "cutoff"), std::min(Audio_GetDeviceFrequency() * 0.5, 20000.0));
    EXPECT_EQ(Real(Get(shaped, "locut").pObj, "cutoff"), 10.0);
    EXPECT_STREQ(Get(shaped, "eq2").pObj->m_class, "PeakEQEffect");
    KXObjectBase* flat = Effect(10, NewStruct());
    for (const char* band : {"loshelf", "eq1", "hishelf"})
        EXPECT_EQ(Real(Get(flat, band).pObj, "gain"), 1.0) << band;
    KXObjectBase* eq3 = NewStruct();
    *eq3->FindOrAddMember("freq") = Num(700);
    KXObjectBase* withBand = NewStruct();
    *withBand->FindOrAddMember("eq3") = Obj(eq3);
    KXObjectBase* custom = Effect(10, withBand);
    KXObjectBase* band = Get(custom, "eq3").pObj;
    EXPECT_NE(band, eq3);
    EXPECT_EQ(Real(band, "freq"), 700.0);
    EXPECT_EQ(Real(band, "gain"), static_cast<double>(0.01f)); // the row's default, not the EQ's
}

// One effect object in two slots: two engine instances, both following its
// writes; emptying one slot leaves the other working.
TEST_F(AudioBusObjects, BusSlotsAndEffectInstances)
{
    KXObjectBase* bus = Made(Call("audio_bus_create", {}));
    ASSERT_NE(bus, nullptr);
    EXPECT_STREQ(bus->m_class, "AudioBus");
    auto* b = static_cast<AudioBusStruct*>(bus);
    EXPECT_EQ(AudioInterface_FindBus(b->m_busId), b);
    AudioBus* engineBus = AudioBusManager_FindBus(AudioBusManager_Get(), static_cast<uint32_t>(b->m_busId));
    ASSERT_NE(engineBus, nullptr);

    auto* fx = static_cast<AudioEffectStruct*>(Effect(2));
    EXPECT_EQ(Set(bus, "effects", Obj(fx), 0), "");
    EXPECT_EQ(Set(bus, "effects", Obj(fx), 1), "");
    ASSERT_EQ(fx->m_instances.size(), 2u);
    EXPECT_EQ(AudioBus_GetEffect(engineBus, 0)->Id(), static_cast<uint32_t>(fx->m_instances[0]));
    EXPECT_EQ(AudioBus_GetEffect(engineBus, 1)->Id(), static_cast<uint32_t>(fx->m_instances[1]));
    EXPECT_EQ(Set(fx, "gain", Num(2)), "");
    for (int32_t id : fx->m_instances)
        EXPECT_EQ(Engine(id)->GetParam(1), 2.0f);
    const int32_t first = fx->m_instances[0], second = fx->m_instances[1];
    EXPECT_EQ(Set(bus, "effects", RValue(), 0), "");
    EXPECT_EQ(Engine(first), nullptr);
    EXPECT_EQ(AudioBus_GetEffect(engineBus, 0), nullptr);
    EXPECT_EQ(fx->m_instances, std::vector<int32_t>{second});
    EXPECT_EQ(Set(fx, "gain", Num(3)), "");
    EXPECT_EQ(Engine(second)->GetParam(1), 3.0f);
    // Replacing a slot's effect destroys the old instance.
    KXObjectBase* other = Effect(0);
    EXPECT_EQ(Set(bus, "effects", Obj(other), 1), "");
    EXPECT_EQ(Engine(second), nullptr);
    EXPECT_TRUE(fx->m_instances.empty());

    // Reads: the whole array, by index, and the refusals.
    const RValue all = Get(bus, "effects");
    ASSERT_EQ(all.Kind(), static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(RValueArray_Length(all.pArray), 8);
    EXPECT_EQ(RValueArray_Item(all.pArray, 0)->Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(RValueArray_Item(all.pArray, 1)->pObj, other);
    EXPECT_EQ(Get(bus, "effects", 1).pObj, other);
    EXPECT_EQ(Get(bus, "effects", -1).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(ReadError(bus, "effects", 8), "Invalid index 8 for array of size 8.");
    struct Refusal
    {
        RValue value;
        int32_t index;
        const char* error;
    };
    const Refusal refusals[] = {
        {Array({}), ARRAY_INDEX_NONE, "Cannot overwrite Struct.AudioBus.effects - access elements by index."},
        {RValue(), 8, "Invalid index 8 for array of size 8."},
        {Num(5), 2, "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."},
        {Obj(bus), 2, "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."},
        {Obj(fx), -1, ""},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(Set(bus, "effects", r.value, r.index), r.error) << r.index;
    EXPECT_EQ(Get(bus, "effects", 2).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));

    // Bus gain and bypass go to the engine bus; a bus the manager no longer
    // has reads false and 0.
    EXPECT_EQ(Set(bus, "gain", Num(0.5)), "");
    EXPECT_EQ(Set(bus, "bypass", Num(1)), "");
    EXPECT_EQ(AudioBus_GetGain(engineBus), 0.5f);
    EXPECT_TRUE(AudioBus_GetBypass(engineBus));
    EXPECT_EQ(Real(bus, "gain"), 0.5);
    Audio_BusRemove(b->m_busId);
    EXPECT_EQ(Real(bus, "gain"), 0.0);
    EXPECT_FALSE(Bool(bus, "bypass"));
}

// An EQ placed in a slot makes one engine instance for itself and one for
// each band; taking it out of the slot again destroys all nine, however
// often a game switches it in and out, while a placement that stays keeps
// its bands following the band objects.
TEST_F(AudioBusObjects, AnEQTakenOutOfASlotTakesItsBandInstancesWithIt)
{
    KXObjectBase* bus = Made(Call("audio_bus_create", {}));
    auto* eq = static_cast<AudioEffectStruct*>(Effect(10));
    for (int round = 0; round < 3; ++round)
    {
        EXPECT_EQ(Set(bus, "effects", Obj(eq), 0), "");
        EXPECT_EQ(Set(bus, "effects", RValue(), 0), "");
    }
    EXPECT_TRUE(eq->m_instances.empty());
    for (AudioEffectStruct* band : eq->m_bands)
        EXPECT_TRUE(band->m_instances.empty()) << band->m_class;
    // Replaced by another effect, the same.
    EXPECT_EQ(Set(bus, "effects", Obj(eq), 1), "");
    std::vector<int32_t> bandIds;
    for (AudioEffectStruct* band : eq->m_bands)
        bandIds.insert(bandIds.end(), band->m_instances.begin(), band->m_instances.end());
    ASSERT_EQ(bandIds.size(), 8u);
    EXPECT_EQ(Set(bus, "effects", Obj(Effect(2)), 1), "");
    for (int32_t id : bandIds)
        EXPECT_EQ(Engine(id), nullptr) << id;
    // Placed twice, one placement goes and the other's bands still follow.
    EXPECT_EQ(Set(bus, "effects", Obj(eq), 2), "");
    EXPECT_EQ(Set(bus, "effects", Obj(eq), 3), "");
    EXPECT_EQ(Set(bus, "effects", RValue(), 2), "");
    AudioEffectStruct* eq2 = eq->m_bands[3];
    ASSERT_EQ(eq2->m_instances.size(), 1u);
    EXPECT_EQ(Set(eq2, "freq", Num(800)), "");
    ASSERT_NE(Engine(eq2->m_instances[0]), nullptr);
    EXPECT_EQ(Engine(eq2->m_instances[0])->GetParam(1), 800.0f);
}

TEST_F(AudioBusObjects, MainBusAndEmitterRouting)
{
    auto* main = static_cast<AudioBusStruct*>(AudioBus_GetMain());
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->m_busId, 0);
    EXPECT_EQ(AudioInterface_FindBus(0), main);
    EXPECT_EQ(MainBusVariable().pObj, main);
    EXPECT_EQ(AudioInterface_FindBus(12345), nullptr);
    // The main bus survives a collection without any script holding it.
    GC_CollectAll();
    EXPECT_EQ(AudioBus_GetMain(), main);
    EXPECT_EQ(Set(main, "gain", Num(0.25)), "");
    EXPECT_EQ(Real(main, "gain"), 0.25);

    KXObjectBase* bus = Made(Call("audio_bus_create", {}));
    const int32_t emitter = Call("audio_emitter_create", {}).v32;
    EXPECT_EQ(Call("audio_emitter_get_bus", {Num(emitter)}).pObj, main);
    Call("audio_emitter_bus", {Num(emitter), Obj(bus)});
    EXPECT_EQ(Call("audio_emitter_get_bus", {Num(emitter)}).pObj, bus);
    const RValue on = Call("audio_bus_get_emitters", {Obj(bus)});
    ASSERT_EQ(RValueArray_Length(on.pArray), 1);
    EXPECT_EQ(RValueArray_Item(on.pArray, 0)->Kind(), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(RValueArray_Item(on.pArray, 0)->val, emitter);
    // Clearing the main bus does nothing; clearing another moves its emitters back.
    Call("audio_bus_clear_emitters", {Obj(main)});
    EXPECT_EQ(Call("audio_emitter_get_bus", {Num(emitter)}).pObj, bus);
    Call("audio_bus_clear_emitters", {Obj(bus)});
    EXPECT_EQ(Call("audio_emitter_get_bus", {Num(emitter)}).pObj, main);
    EXPECT_EQ(RValueArray_Length(Call("audio_bus_get_emitters", {Obj(bus)}).pArray), 0);

    // Bus arguments must be bus objects.
    KXObjectBase* fx = Effect(2);
    EXPECT_EQ(Raised("audio_emitter_bus", {Num(emitter), Obj(fx)}),
              "audio_emitter_bus: argument 2 must be a Struct.AudioBus");
    EXPECT_EQ(Raised("audio_emitter_bus", {Num(emitter), Num(0)}),
              "audio_emitter_bus: argument 2 must be a Struct.AudioBus");
    EXPECT_EQ(Raised("audio_bus_get_emitters", {Obj(fx)}),
              "audio_bus_get_emitters: argument 1 must be a Struct.AudioBus");
    EXPECT_EQ(Raised("audio_bus_clear_emitters", {RValue()}),
              "audio_bus_clear_emitters: argument 1 must be a Struct.AudioBus");
    EXPECT_EQ(Raised("audio_emitter_get_bus", {Num(999)}), "Audio emitter with index 999 does not exist!\n");
}

// A bus or effect no script reaches is collected with its engine side, on
// the main thread or on the collector's own.
TEST_F(AudioBusObjects, CollectingReleasesTheEngineSide)
{
    for (bool thread : {false, true})
    {
        if (thread) GC_StartThread();
        RValue made = Call("audio_bus_create", {});
        const int32_t busId = static_cast<AudioBusStruct*>(made.pObj)->m_busId;
        auto* fx = static_cast<AudioEffectStruct*>(Made(Call("audio_effect_create", {Num(2)})));
        const int32_t effectId = fx->CreateInstance();
        ASSERT_NE(Engine(effectId), nullptr);
        GC_RemoveFromRootContainer(fx);
        m_rooted.clear();
        made = RValue();
        GC_CollectAll();
        EXPECT_EQ(AudioInterface_FindBus(busId), nullptr) << thread;
        // The collector's thread leaves the engine side to the next tick.
        AudioInterface_Tick();
        EXPECT_EQ(AudioBusManager_FindBus(AudioBusManager_Get(), static_cast<uint32_t>(busId)), nullptr)
            << thread;
        EXPECT_EQ(Engine(effectId), nullptr) << thread;
        if (thread) GC_StopThread();
    }
}

// A bus object from before an engine restart never touches the new
// manager's bus that took the same id.
TEST_F(AudioBusObjects, OldObjectsLeaveANewRunAlone)
{
    RValue old = Call("audio_bus_create", {});
    const int32_t oldId = static_cast<AudioBusStruct*>(old.pObj)->m_busId;
    AudioInterface_Shutdown();
    AudioInterface_Init();
    KXObjectBase* bus = Made(Call("audio_bus_create", {}));
    const int32_t id = static_cast<AudioBusStruct*>(bus)->m_busId;
    ASSERT_EQ(id, oldId);
    EXPECT_EQ(AudioInterface_FindBus(id), bus);
    old = RValue();
    GC_CollectAll();
    AudioInterface_Tick();
    EXPECT_NE(AudioBusManager_FindBus(AudioBusManager_Get(), static_cast<uint32_t>(id)), nullptr);
    EXPECT_EQ(AudioInterface_FindBus(id), bus);
}

TEST_F(AudioBusObjects, TheMainBusGoesWithTheGameEvenWhenItsAudioShutdownDidNotRun)
{
    // A headless game collects nothing at shutdown; its audio step was cut
    // short here (an earlier step of the same group threw).
    ASSERT_NE(AudioBus_GetMain(), nullptr);
    g_RunnerOptions.headless = true;
    GC_Reset();
    GC_CollectAll();
    GC_ResetGenerations();
    g_RunnerOptions.headless = false;
    EXPECT_EQ(AudioBus_GetMain(), nullptr);

    // The next game.
    ObjectModel_CreateGlobal();
    Audio_Shutdown();
    AudioInterface_Init();
    KXObjectBase* main = AudioBus_GetMain();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(g_pRootContainer->m_pObjects->Contains(main));
    GC_CollectAll();
    EXPECT_EQ(AudioBus_GetMain(), main);
    EXPECT_EQ(Set(main, "gain", Num(0.5)), "");
}

TEST_F(AudioBusObjects, NoAudioDefaults)
{
    AudioInterface_Shutdown();
    g_RunnerOptions.audio = false;
    AudioInterface_Init();
    EXPECT_EQ(AudioBus_GetMain(), nullptr);
    const RValue main = MainBusVariable();
    EXPECT_EQ(main.Kind(), static_cast<uint32_t>(VALUE_OBJECT)) << "audio_bus_main";
    EXPECT_EQ(main.pObj, nullptr) << "audio_bus_main";
    for (const char* name : {"audio_bus_create", "audio_effect_create"})
    {
        const RValue v = name[6] == 'b' ? Call(name, {}) : Call(name, {Num(2)});
        EXPECT_EQ(v.Kind(), static_cast<uint32_t>(VALUE_OBJECT)) << name;
        EXPECT_EQ(v.pObj, nullptr) << name;
    }
    const RValue none = Call("audio_emitter_get_bus", {Num(0)});
    EXPECT_EQ(none.Kind(), static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(none.pObj, nullptr);
    EXPECT_EQ(RValueArray_Length(Call("audio_bus_get_emitters", {Num(0)}).pArray), 0);
    EXPECT_EQ(Raised("audio_bus_clear_emitters", {Num(0)}), "");
    EXPECT_EQ(Raised("audio_emitter_bus", {Num(0), Num(0)}), "");
}
