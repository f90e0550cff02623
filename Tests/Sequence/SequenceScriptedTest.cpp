// Sequences a game builds and plays through the built-ins and the structs'
// properties alone, as a script would: tracks, keyframes and key data made by
// the factories, a sequence placed with layer_sequence_create, and what its
// instance tracks, messages and moments then do while the room steps.
#include "SequenceTestSupport.h"

#include "Files/Base/GameClock.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Graphics/Render.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Init.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Run/Run_Event.h"
#include "Files/Runner/Header.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/Sequence_Builtins.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Files/Variable/Conversions.h"

#include "Audio/AudioFiles.h"
#include "Files/Option/CommandLine.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Init.h"
#include "Support/BuiltinCall.h"

#include <cstdlib>
#include <deque>
#include <optional>

namespace
{
using namespace SequenceTest;
using DataFile::ObjectDef;

constexpr int kListener = 0; // has an Other 76 event (code 3)
constexpr int kDriven = 1;
constexpr int kDrawn = 2; // has a Draw event (code 4)

RValue V(double d)
{
    return RValue(d);
}

RValue Str(const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    return v;
}

class SequenceScripted : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(3, ObjectDef{});
        o[kListener]->name = "obj_listener";
        o[kListener]->events = {{EV_OTHER, 76, 3}};
        o[kDriven]->name = "obj_driven";
        o[kDrawn]->name = "obj_drawn";
        o[kDrawn]->events = {{EV_DRAW, 0, 4}};
        ASSERT_TRUE(LoadWith([&](Writer& w) {
            w.AddObjects(o, 15);
            AddFileSequences(w);
        }));
        RegisterBuiltins();
        ObjectLists_Build();
        UseRoom();
        ASSERT_NE(Layer_CreateNamed(m_room, 0, "Sequences"), nullptr);
        g_GameClock.SetFPS(60);
    }
    void TearDown() override
    {
        ObjectTest::g_Hooks[3] = nullptr;
        g_GameClock.SetFPS(0);
        Fixture::TearDown();
    }
    // What a test puts in the data file beside the two objects.
    virtual void AddFileSequences(Writer&) {}
    static void RegisterBuiltins()
    {
        int32_t id = -1;
        if (!Function_Find("layer_sequence_create", &id)) Layer_RegisterBuiltins();
        if (!Function_Find("sequence_length", &id))
        {
            const int32_t major = g_Header.major;
            g_Header.major = 2;
            Sequence_RegisterBuiltins();
            g_Header.major = major;
        }
    }
    // A struct a factory made, held for the test.
    static KXObjectBase* Made(const char* factory, int32_t type)
    {
        RValue v = CallBuiltin(factory, {V(type)});
        return v.Kind() == VALUE_OBJECT ? Keep(v.pObj) : nullptr;
    }
    // A keyframe of `type` at `frame` holding the given key data.
    KXObjectBase* NewKeyframe(int32_t type, double frame, double length, std::vector<KXObjectBase*> keys)
    {
        KXObjectBase* k = Made("sequence_keyframe_new", type);
        EXPECT_EQ(Set(k, "frame", V(frame)), "");
        EXPECT_EQ(Set(k, "length", V(length)), "");
        std::vector<RValue> items;
        for (KXObjectBase* key : keys) items.push_back(Obj(key));
        EXPECT_EQ(Set(k, "channels", ArrayOf(items)), "");
        return k;
    }
    KXObjectBase* NewKey(int32_t type, int32_t channel)
    {
        KXObjectBase* key = Made("sequence_keyframedata_new", type);
        EXPECT_EQ(Set(key, "channel", V(channel)), "");
        return key;
    }
    // A real parameter track named `name` with one keyframe of two channels.
    KXObjectBase* NewParameter(const char* name, double length, double a, double b)
    {
        KXObjectBase* track = Made("sequence_track_new", TRACK_REAL);
        EXPECT_EQ(Set(track, "name", Str(name)), "");
        KXObjectBase* x = NewKey(TRACK_REAL, 0);
        KXObjectBase* y = NewKey(TRACK_REAL, 1);
        EXPECT_EQ(Set(x, "value", V(a)), "");
        EXPECT_EQ(Set(y, "value", V(b)), "");
        EXPECT_EQ(Set(track, "keyframes", ArrayOf({Obj(NewKeyframe(TRACK_REAL, 0, length, {x, y}))})), "");
        return track;
    }
    // An instance track whose one key, from 0 for `length` frames, makes an
    // instance of `object`.
    KXObjectBase* InstanceTrack(int32_t object, double length)
    {
        KXObjectBase* track = Made("sequence_track_new", TRACK_INSTANCE);
        KXObjectBase* key = NewKey(TRACK_INSTANCE, 0);
        EXPECT_EQ(Set(key, "objectIndex", V(object)), "");
        EXPECT_EQ(Set(track, "keyframes", ArrayOf({Obj(NewKeyframe(TRACK_INSTANCE, 0, length, {key}))})), "");
        return track;
    }
    // Draws element e as the layer pass does, with the log of codes run emptied first.
    void DrawElement(int32_t e)
    {
        ObjectTest::g_Calls.clear();
        auto* element = static_cast<CLayerSequenceElement*>(Layer_FindElement(m_room, e));
        ASSERT_NE(element, nullptr);
        Render_DrawSequenceElement(ViewClipRect{}, element->m_pLayer, element);
    }
    KXObjectBase* NewSequence(double length, int32_t loopMode)
    {
        RValue v = CallBuiltin("sequence_create", {});
        KXObjectBase* s = v.Kind() == VALUE_OBJECT ? v.pObj : nullptr;
        if (!s) return nullptr;
        EXPECT_EQ(Set(s, "length", V(length)), "");
        EXPECT_EQ(Set(s, "loopmode", V(loopMode)), "");
        EXPECT_EQ(Set(s, "playbackSpeed", V(1)), "");
        EXPECT_EQ(Set(s, "playbackSpeedType", V(1)), "");
        return s;
    }
    int32_t Place(KXObjectBase* s, double x, double y)
    {
        return int32_t(RValue_AsReal(&Hold(CallBuiltin("layer_sequence_create", {Str("Sequences"), V(x), V(y), Obj(s)}))));
    }
    RValue& Hold(RValue v)
    {
        m_held.push_back(v);
        return m_held.back();
    }
    static std::vector<CInstance*> InstancesOf(int32_t object)
    {
        std::vector<CInstance*> out;
        for (CInstance* i = Room_GetCurrent()->m_active.head; i; i = i->m_pNext)
            if (i->m_objectIndex == object && !(i->m_instanceFlags & INST_NOT_LIVE)) out.push_back(i);
        return out;
    }
    // The "message" entries of the async_load maps the listener hears.
    void Listen(std::vector<std::string>& heard)
    {
        ObjectTest::g_Hooks[3] = [&heard](CInstance*, CInstance*) {
            RValue k;
            RValue_SetString(&k, "message");
            const CDS_Map* map = DS_GetMap(g_AsyncLoad);
            const CDS_Map::Entry* entry = map ? map->Find(&k) : nullptr;
            RValue_Free(&k);
            heard.push_back(entry ? RValue_StringOrEmpty(&entry->value) : "<none>");
        };
    }

    std::deque<RValue> m_held;
};

// An instance track under which a "position" track moves the instance: the
// sequence made at run time drives an instance it creates, like one from the
// data file.
TEST_F(SequenceScripted, ARunTimeInstanceTrackCreatesAndPlacesItsInstance)
{
    KXObjectBase* s = NewSequence(30, 0);
    ASSERT_NE(s, nullptr);
    KXObjectBase* track = Made("sequence_track_new", TRACK_INSTANCE);
    KXObjectBase* key = NewKey(TRACK_INSTANCE, 0);
    EXPECT_EQ(Set(key, "objectIndex", V(kDriven)), "");
    EXPECT_EQ(Set(track, "keyframes", ArrayOf({Obj(NewKeyframe(TRACK_INSTANCE, 0, 30, {key}))})), "");
    EXPECT_EQ(Set(track, "tracks", ArrayOf({Obj(NewParameter("position", 30, 100, 50))})), "");
    EXPECT_EQ(Set(s, "tracks", ArrayOf({Obj(track)})), "");

    const int32_t e = Place(s, 10, 20);
    ASSERT_GE(e, 0);
    Sequence_Update();
    std::vector<CInstance*> driven = InstancesOf(kDriven);
    ASSERT_EQ(driven.size(), 1u);
    EXPECT_FLOAT_EQ(driven[0]->m_x, 110);
    EXPECT_FLOAT_EQ(driven[0]->m_y, 70);
    EXPECT_TRUE(driven[0]->m_instanceFlags & INST_VISIBLE);
}

// The instances an instance track creates are left out of their layer's
// pass: the sequence draws them, while their key is under the head, also
// when the track lies in a nested sequence.
TEST_F(SequenceScripted, TheSequenceDrawsTheInstancesItsInstanceTracksCreate)
{
    KXObjectBase* inner = NewSequence(10, 0);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(Set(inner, "tracks", ArrayOf({Obj(InstanceTrack(kDrawn, 10))})), "");
    KXObjectBase* nesting = Made("sequence_track_new", TRACK_SEQUENCE);
    KXObjectBase* nestedKey = NewKey(TRACK_SEQUENCE, 0);
    EXPECT_EQ(Set(nestedKey, "sequence", Obj(inner)), "");
    EXPECT_EQ(Set(nesting, "keyframes", ArrayOf({Obj(NewKeyframe(TRACK_SEQUENCE, 0, 10, {nestedKey}))})), "");
    KXObjectBase* s = NewSequence(30, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Set(s, "tracks", ArrayOf({Obj(InstanceTrack(kDrawn, 10)), Obj(nesting)})), "");

    const int32_t e = Place(s, 0, 0);
    ASSERT_GE(e, 0);
    Sequence_Update();
    const std::vector<CInstance*> drawn = InstancesOf(kDrawn);
    ASSERT_EQ(drawn.size(), 2u);
    auto draws = [&]
    {
        DrawElement(e);
        return std::vector<size_t>{ObjectTest::Codes(drawn[0]).size(), ObjectTest::Codes(drawn[1]).size()};
    };
    EXPECT_EQ(draws(), (std::vector<size_t>{1, 1}));
    // Past the keys nothing draws them.
    CallBuiltin("layer_sequence_headpos", {V(e), V(20)});
    Sequence_Update();
    EXPECT_EQ(draws(), (std::vector<size_t>{0, 0}));
}

// A drawn instance's Draw event may destroy the element that draws it, or
// the sequence: the rest of the sequence is not drawn, and nothing it held is
// used after.
TEST_F(SequenceScripted, ADrawEventThatDestroysItsSequenceEndsTheDraw)
{
    for (bool element : {true, false})
    {
        KXObjectBase* s = NewSequence(30, 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Set(s, "tracks", ArrayOf({Obj(InstanceTrack(kDrawn, 10)), Obj(InstanceTrack(kDrawn, 10))})),
                  "");
        const int32_t e = Place(s, 0, 0);
        ASSERT_GE(e, 0);
        Sequence_Update();
        ASSERT_EQ(InstancesOf(kDrawn).size(), 2u);
        int draws = 0;
        ObjectTest::g_Hooks[4] = [&](CInstance*, CInstance*)
        {
            ++draws;
            if (element)
                CallBuiltin("layer_sequence_destroy", {V(e)});
            else
                CallBuiltin("sequence_destroy", {Obj(s)});
            CallBuiltin("sequence_create", {}); // something to collect at
        };
        DrawElement(e);
        EXPECT_EQ(draws, 1) << element;
        EXPECT_EQ(Layer_FindElement(m_room, e) == nullptr, element);
        ObjectTest::g_Hooks[4] = nullptr;
        if (!element) CallBuiltin("layer_sequence_destroy", {V(e)});
        EXPECT_TRUE(InstancesOf(kDrawn).empty()) << element;
    }
}

// An instance put in by sequence_instance_override_object was made by no
// sequence: its own layer draws it, so the sequence leaves it alone.
TEST_F(SequenceScripted, AnInstanceGivenByAnOverrideIsLeftToItsLayer)
{
    KXObjectBase* s = NewSequence(30, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Set(s, "tracks", ArrayOf({Obj(InstanceTrack(kDriven, 10))})), "");
    CInstance* own = Command_InstanceCreateDepth(kDrawn, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    const int32_t e = Place(s, 0, 0);
    ASSERT_GE(e, 0);
    RValue instance = CallBuiltin("layer_sequence_get_instance", {V(e)});
    CallBuiltin("sequence_instance_override_object", {instance, V(kDriven), V(own->m_id)});
    Sequence_Update();
    EXPECT_TRUE(InstancesOf(kDriven).empty());
    EXPECT_TRUE(own->m_instanceFlags & INST_IN_SEQUENCE); // driven all the same
    DrawElement(e);
    EXPECT_TRUE(ObjectTest::Codes(own).empty());
}

// Key data can go into a keyframe of any track (the channels accept every
// kind): where its kind is not the track's, it is no key of that track, and
// nothing reads it as one.
TEST_F(SequenceScripted, KeyDataOfAnotherKindIsNoKeyOfTheTrack)
{
    const struct
    {
        int32_t track, key;
        const char* name; // of a parameter track, made under an instance track
    } cases[] = {
        {TRACK_TEXT, TRACK_GRAPHIC, nullptr},     {TRACK_AUDIO, TRACK_BOOL, nullptr},
        {TRACK_SEQUENCE, TRACK_BOOL, nullptr},    {TRACK_INSTANCE, TRACK_BOOL, nullptr},
        {TRACK_PARTICLE, TRACK_BOOL, nullptr},    {TRACK_GRAPHIC, TRACK_BOOL, nullptr},
        {TRACK_STRING, TRACK_BOOL, nullptr},      {TRACK_REAL, TRACK_GRAPHIC, "position"},
        {TRACK_COLOUR, TRACK_GRAPHIC, "blend_multiply"}, {TRACK_REAL, TRACK_COLOUR, "rotation"},
    };
    for (const auto& c : cases)
    {
        KXObjectBase* s = NewSequence(30, 1);
        ASSERT_NE(s, nullptr);
        KXObjectBase* track = Made("sequence_track_new", c.track);
        if (c.name)
        {
            EXPECT_EQ(Set(track, "name", Str(c.name)), "");
        }
        KXObjectBase* stranger = NewKey(c.key, 0);
        EXPECT_EQ(Set(track, "keyframes", ArrayOf({Obj(NewKeyframe(c.track, 0, 30, {stranger}))})), "");
        KXObjectBase* top = track;
        if (c.name)
        {
            top = Made("sequence_track_new", TRACK_INSTANCE);
            EXPECT_EQ(Set(top, "tracks", ArrayOf({Obj(track)})), "");
        }
        EXPECT_EQ(Set(s, "tracks", ArrayOf({Obj(top)})), "");
        EXPECT_EQ(CallBuiltin("sequence_track_get_keyframe", {Obj(track), V(0)}).val, -1) << c.track << " " << c.key;
        EXPECT_EQ(CallBuiltin("sequence_track_get_numkeyframes", {Obj(track)}).val, 1);
        RValue objects = CallBuiltin("sequence_get_objects", {Obj(s)});
        EXPECT_EQ(objects.Kind() == VALUE_ARRAY ? objects.pArray->m_Length : -1, 0);
        const int32_t e = Place(s, 0, 0);
        ASSERT_GE(e, 0);
        Sequence_Update();
        Sequence_Update();
        EXPECT_TRUE(InstancesOf(kDriven).empty()) << c.track << " " << c.key;
        CallBuiltin("layer_sequence_destroy", {V(e)});
    }
}

int g_MomentRuns = 0;
void CountMoment(CInstance*, CInstance*, RValue*, int, RValue**)
{
    ++g_MomentRuns;
}

// Messages and moments put on a run-time sequence through its properties.
TEST_F(SequenceScripted, RunTimeMessagesAndMomentsFireWhenPassed)
{
    KXObjectBase* s = NewSequence(10, 1);
    ASSERT_NE(s, nullptr);
    KXObjectBase* message = NewKey(15, 0);
    EXPECT_EQ(Set(message, "events", ArrayOf({Str("hello"), Str("there")})), "");
    EXPECT_EQ(Set(s, "messageEventKeyframes", ArrayOf({Obj(NewKeyframe(15, 2, 0, {message}))})), "");
    KXObjectBase* moment = NewKey(16, 0);
    RValue method;
    Method_CreateForFunction(&method, CountMoment, nullptr);
    moment->SetMemberRValue("event", &method, 0);
    EXPECT_EQ(Set(s, "momentKeyframes", ArrayOf({Obj(NewKeyframe(16, 3, 0, {moment}))})), "");

    ASSERT_NE(Command_InstanceCreateDepth(kListener, 0, 0, 0, nullptr, nullptr), nullptr);
    std::vector<std::string> heard;
    Listen(heard);
    g_MomentRuns = 0;
    const int32_t e = Place(s, 0, 0);
    ASSERT_GE(e, 0);
    for (int i = 0; i < 3; ++i) Sequence_Update();
    EXPECT_EQ(heard, (std::vector<std::string>{"hello", "there"}));
    EXPECT_EQ(g_MomentRuns, 0);
    Sequence_Update();
    EXPECT_EQ(g_MomentRuns, 1);
    // Once round the loop: each again, once.
    for (int i = 0; i < 10; ++i) Sequence_Update();
    EXPECT_EQ(heard.size(), 4u);
    EXPECT_EQ(g_MomentRuns, 2);
}

// A walk from the data file: an instance track whose "position" keys name a
// library curve, and a message on the way.
class SequenceFromFile : public SequenceScripted
{
  protected:
    void AddFileSequences(Writer& w) override
    {
        // x ramps 0 -> 100 and y 0 -> 50 over the key's span.
        w.AddCurves({CurveDef{"ramp",
                              {CurveChannelDef{"x", 0, 16, {{0, 0}, {1, 100}}},
                               CurveChannelDef{"y", 0, 16, {{0, 0}, {1, 50}}}}}});
        SequenceDef s;
        s.name = "seq_walk";
        s.loopMode = 0;
        s.speed = 1;
        s.speedType = 1;
        s.length = 20;
        s.messages = {SeqKeyframeDef{5, 0, 0, 0, {{0, {1, "five"}}}}};
        SeqTrackDef position;
        position.type = "GMRealTrack";
        position.name = "position";
        position.subType = 14;
        position.interpolation = 1;
        position.keyframes = {SeqKeyframeDef{0, 20, 0, 0, {{0, {0, 0, 0}}, {1, {0, 0, 0}}}}};
        SeqTrackDef track;
        track.type = "GMInstanceTrack";
        track.name = "walker";
        track.subTracks = {position};
        track.keyframes = {SeqKeyframeDef{0, 20, 0, 0, {{0, {kDriven}}}}};
        s.tracks = {track};
        w.AddSequences({s});
    }
};

TEST_F(SequenceFromFile, ACurveKeyWalksTheDrivenInstanceAndTheMessageArrivesOnTheWay)
{
    ASSERT_NE(Command_InstanceCreateDepth(kListener, 0, 0, 0, nullptr, nullptr), nullptr);
    std::vector<std::string> heard;
    Listen(heard);
    const int32_t e = int32_t(RValue_AsReal(
        &Hold(CallBuiltin("layer_sequence_create", {Str("Sequences"), V(0), V(0), Str("seq_walk")}))));
    ASSERT_GE(e, 0);
    for (int i = 0; i < 4; ++i) Sequence_Update();
    std::vector<CInstance*> driven = InstancesOf(kDriven);
    ASSERT_EQ(driven.size(), 1u);
    EXPECT_NEAR(driven[0]->m_x, 20, 1e-3);
    EXPECT_NEAR(driven[0]->m_y, 10, 1e-3);
    EXPECT_TRUE(heard.empty());
    Sequence_Update();
    Sequence_Update();
    EXPECT_EQ(heard, (std::vector<std::string>{"five"}));
    for (int i = 0; i < 20; ++i) Sequence_Update();
    EXPECT_NEAR(driven[0]->m_x, 100, 1e-3);
    EXPECT_EQ(CallBuiltin("layer_sequence_is_finished", {V(e)}).val, 1);
}

// An audio key plays its sound, on the emitter the key was given, while the
// head is inside the key, and stops it once the head has left the key.
TEST_F(SequenceScripted, AnAudioKeyOfAScriptMadeTrackPlaysLoopedAtItsElement)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(AudioInterface_Init());
    std::vector<int16_t> pcm(5 * 44100, 1000);
    auto* hum = new AudioSound();
    hum->name = "snd_hum.wav";
    hum->gain.Init(1.0f);
    alGenBuffers(1, &hum->alBuffer);
    alBufferData(hum->alBuffer, AL_FORMAT_MONO16, pcm.data(), static_cast<int32_t>(pcm.size() * 2), 44100);
    const int32_t snd = Audio_AddSound(AudioTable_Asset, hum);

    KXObjectBase* s = NewSequence(30, 0);
    ASSERT_NE(s, nullptr);
    KXObjectBase* track = Made("sequence_track_new", TRACK_AUDIO);
    KXObjectBase* key = NewKey(TRACK_AUDIO, 0);
    EXPECT_EQ(Set(key, "soundIndex", V(snd)), "");
    EXPECT_EQ(Set(track, "keyframes", ArrayOf({Obj(NewKeyframe(TRACK_AUDIO, 0, 10, {key}))})), "");
    EXPECT_EQ(Set(s, "tracks", ArrayOf({Obj(track)})), "");
    const int32_t e = Place(s, 40, 0);
    ASSERT_GE(e, 0);
    testing::internal::CaptureStdout();
    Sequence_Update();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_TRUE(Audio_IsPlaying(snd));
    const AudioVoice* playing = nullptr;
    for (const AudioVoice* v : Audio_Voices())
        if (v->active && v->soundId == snd) playing = v;
    ASSERT_NE(playing, nullptr);
    ASSERT_NE(playing->emitter, nullptr);
    EXPECT_EQ(playing->emitter->position[0], 40.0f);
    EXPECT_TRUE(playing->loop);

    CallBuiltin("layer_sequence_headpos", {V(e), V(20)});
    Sequence_Update();
    EXPECT_FALSE(Audio_IsPlaying(snd));
    CallBuiltin("layer_sequence_destroy", {V(e)});
    AudioInterface_Shutdown();
}

// Two sequences and a curve from the data file beside what script makes and
// destroys: indices name slots, and tracks move between lists whole.
class SequenceTables : public SequenceScripted
{
  protected:
    void AddFileSequences(Writer& w) override
    {
        w.AddCurves({CurveDef{"curve_file", {CurveChannelDef{"x", 0, 16, {{0, 0}, {1, 1}}}}}});
        SequenceDef a;
        a.name = "seq_a";
        a.length = 10;
        for (const char* name : {"g1", "g2", "g3"})
        {
            SeqTrackDef t;
            t.type = "GMGroupTrack";
            t.name = name;
            a.tracks.push_back(t);
        }
        SequenceDef b;
        b.name = "seq_b";
        w.AddSequences({a, b});
    }
    static RValue Ref(int32_t index, int32_t type)
    {
        RValue v;
        RValue_SetRef(&v, index, type);
        return v;
    }
    // What a built-in answers: the struct it gives, or its error.
    static std::pair<KXObjectBase*, std::string> Lookup(const char* name, RValue arg)
    {
        std::string error;
        RValue r = CallBuiltin(name, {arg}, &error);
        return {r.Kind() == VALUE_OBJECT ? r.pObj : nullptr, error};
    }
    std::vector<KXObjectBase*> TracksOf(KXObjectBase* o)
    {
        return Objects(Get(o, "tracks"));
    }
    void SetTracks(KXObjectBase* o, std::vector<KXObjectBase*> tracks)
    {
        std::vector<RValue> items;
        for (KXObjectBase* t : tracks) items.push_back(Obj(t));
        EXPECT_EQ(Set(o, "tracks", ArrayOf(items)), "");
    }
};

TEST_F(SequenceTables, DestroyingOneLeavesTheIndicesOfTheOthersValid)
{
    ASSERT_EQ(Sequence_Count(), 2); // slots 0 and 1, from the file
    std::vector<KXObjectBase*> made;
    for (int i = 0; i < 3; ++i) made.push_back(CallBuiltin("sequence_create", {}).pObj);
    ASSERT_EQ(static_cast<CSequence*>(made[2])->m_index, 4);
    CallBuiltin("sequence_destroy", {Obj(made[0])});
    CallBuiltin("sequence_destroy", {V(3)});
    CAnimCurve* fileCurve = AnimCurve_Get(0);
    KXObjectBase* curves[2] = {CallBuiltin("animcurve_create", {}).pObj, CallBuiltin("animcurve_create", {}).pObj};
    CallBuiltin("animcurve_destroy", {V(1)});

    const struct
    {
        const char* builtin;
        RValue arg;
        KXObjectBase* found;
        std::string error; // the end of the message
    } cases[] = {
        {"sequence_get", V(4), made[2], ""},
        {"sequence_get", Ref(4, REFTYPE_SEQUENCE), made[2], ""},
        {"sequence_get", V(0), Sequence_Get(0), ""},
        {"sequence_get", Str("seq_b"), Sequence_Get(1), ""},
        {"sequence_get", V(2), nullptr, "sequence_get() - specified sequence not valid"},
        {"sequence_get", Ref(3, REFTYPE_SEQUENCE), nullptr, "sequence_get() - specified sequence not valid"},
        {"sequence_get", V(5), nullptr, " argument 1 invalid reference to (sequence) - requested 5 max is 5"},
        {"sequence_get", V(-1), nullptr, " argument 1 invalid reference to (sequence) - requested -1 max is 5"},
        {"animcurve_get", V(2), curves[1], ""},
        {"animcurve_get", Ref(2, REFTYPE_ANIMCURVE), curves[1], ""},
        {"animcurve_get", V(0), fileCurve, ""},
        {"animcurve_get", V(1), nullptr, "animcurve_get() - specified curve not valid"},
        {"animcurve_get", V(3), nullptr, " argument 1 invalid reference to (animcurve) - requested 3 max is 3"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        const auto [found, error] = Lookup(c.builtin, c.arg);
        const std::string where = "case " + std::to_string(i);
        EXPECT_EQ(found, c.found) << where;
        EXPECT_TRUE(error.size() >= c.error.size() && error.compare(error.size() - c.error.size(), c.error.size(),
                                                                       c.error) == 0)
            << where << ": " << error;
    }
    std::vector<int32_t> ids;
    Sequence_GetIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 4}));
    ids.clear();
    AnimCurve_GetIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));

    // The highest one goes by its index too; a new one takes the first
    // emptied slot.
    CallBuiltin("sequence_destroy", {V(4)});
    CallBuiltin("animcurve_destroy", {Ref(2, REFTYPE_ANIMCURVE)});
    EXPECT_EQ(static_cast<CSequence*>(CallBuiltin("sequence_create", {}).pObj)->m_index, 2);
    EXPECT_EQ(Sequence_Count(), 3);
    EXPECT_EQ(AnimCurve_Count(), 1);
}

TEST_F(SequenceTables, ATrackGivenToAnotherListLeavesTheListItWasIn)
{
    KXObjectBase* fileSeq = Sequence_Get(0);
    const std::vector<KXObjectBase*> file = TracksOf(fileSeq);
    ASSERT_EQ(file.size(), 3u);
    KXObjectBase* runSeq = CallBuiltin("sequence_create", {}).pObj; // the table holds it
    KXObjectBase* p = Made("sequence_track_new", TRACK_GROUP);
    KXObjectBase* q = Made("sequence_track_new", TRACK_GROUP);
    KXObjectBase* x = Made("sequence_track_new", TRACK_GROUP);
    KXObjectBase* y = Made("sequence_track_new", TRACK_GROUP);
    KXObjectBase* z = Made("sequence_track_new", TRACK_GROUP);
    using List = std::vector<KXObjectBase*>;

    // The middle of a loaded sequence's list into another sequence.
    SetTracks(runSeq, {file[1]});
    EXPECT_EQ(TracksOf(fileSeq), (List{file[0], file[2]}));
    EXPECT_EQ(TracksOf(runSeq), (List{file[1]}));

    // The middle of a track's sub-tracks into another track's.
    SetTracks(p, {x, y, z});
    SetTracks(q, {y});
    EXPECT_EQ(TracksOf(p), (List{x, z}));
    EXPECT_EQ(TracksOf(q), (List{y}));

    // The head of a sub-track list into a sequence, and the head of a
    // sequence's list under a track.
    SetTracks(runSeq, {x});
    SetTracks(p, {file[0], z});
    EXPECT_EQ(TracksOf(runSeq), (List{x}));
    EXPECT_EQ(TracksOf(p), (List{file[0], z}));
    EXPECT_EQ(TracksOf(fileSeq), (List{file[2]}));

    // The last track of a list, alone in it, leaves the list empty.
    SetTracks(q, {file[2], y});
    EXPECT_EQ(TracksOf(fileSeq), List{});
    EXPECT_EQ(TracksOf(q), (List{file[2], y}));

    // A clip mask takes its mask out of the list it was in.
    KXObjectBase* clip = Made("sequence_track_new", TRACK_CLIPMASK);
    KXObjectBase* mask = Made("sequence_track_new", TRACK_CLIPMASK_MASK);
    SetTracks(p, {file[0], mask, z});
    EXPECT_EQ(Set(clip, "mask", Obj(mask)), "");
    EXPECT_EQ(TracksOf(p), (List{file[0], z}));
    EXPECT_EQ(TracksOf(clip), (List{mask}));

    // Tracks a list let go are in no list: giving one away again leaves
    // the others be.
    SetTracks(runSeq, {});
    SetTracks(q, {x, file[2], y});
    EXPECT_EQ(TracksOf(q), (List{x, file[2], y}));
    EXPECT_EQ(TracksOf(runSeq), List{});
}

// A tint and a turn from the data file, each following a curve: the colour
// key names a library curve, the real key carries its own. A script that
// moves a point of either curve changes what the playing sequence shows.
class SequenceCurveEdits : public SequenceScripted
{
  protected:
    void AddFileSequences(Writer& w) override
    {
        // Alpha, red, green and blue, all at 255 from start to end.
        CurveChannelDef full{"c", 0, 16, {{0, 255}, {1, 255}}};
        w.AddCurves({CurveDef{"tint", {full, full, full, full}}});
        SequenceDef s;
        s.name = "seq_tint";
        s.loopMode = 1;
        s.speed = 1;
        s.speedType = 1;
        s.length = 10;
        SeqTrackDef tint;
        tint.type = "GMColourTrack";
        tint.name = "blend_multiply";
        tint.subType = 10;
        tint.interpolation = 1;
        tint.keyframes = {SeqKeyframeDef{0, 10, 0, 0, {{0, {0xFFFFFFFFu, 0, 0}}}}};
        SeqTrackDef turn;
        turn.type = "GMRealTrack";
        turn.name = "rotation";
        turn.subType = 8;
        turn.interpolation = 1;
        // 0 to 90 degrees over the key's ten frames.
        turn.keyframes = {SeqKeyframeDef{
            0, 10, 0, 0, {{0, {0, 1, -1}, CurveDef{std::nullopt, {CurveChannelDef{"r", 0, 16, {{0, 0}, {1, 90}}}}}}}}};
        SeqTrackDef holder;
        holder.type = "GMGroupTrack";
        holder.name = "holder";
        holder.subTracks = {tint, turn};
        s.tracks = {holder};
        w.AddSequences({s});
    }
    // The first point after the start of channel `c` of a curve struct.
    KXObjectBase* EndPoint(KXObjectBase* curve, int32_t c)
    {
        RValue channel = Get(curve, "channels", c);
        RValue point = channel.Kind() == VALUE_OBJECT ? Get(channel.pObj, "points", 1) : RValue();
        return point.Kind() == VALUE_OBJECT ? point.pObj : nullptr;
    }
};

TEST_F(SequenceCurveEdits, MovingAPointOfAKeysCurveChangesThePlayingValues)
{
    const int32_t e = int32_t(RValue_AsReal(
        &Hold(CallBuiltin("layer_sequence_create", {Str("Sequences"), V(0), V(0), Str("seq_tint")}))));
    ASSERT_GE(e, 0);
    RValue& instance = Hold(CallBuiltin("layer_sequence_get_instance", {V(e)}));
    ASSERT_EQ(instance.Kind(), VALUE_OBJECT);
    auto node = [&]() -> TrackEvalNode* {
        RValue n = Get(instance.pObj, "activeTracks", 0);
        return n.Kind() == VALUE_OBJECT ? dynamic_cast<TrackEvalNode*>(n.pObj) : nullptr;
    };
    for (int i = 0; i < 3; ++i) Sequence_Update();
    ASSERT_NE(node(), nullptr);
    EXPECT_NEAR(Num(node(), "rotation"), 27, 1e-4);
    EXPECT_EQ(node()->m_params.colourMultiply[0], 1.0f); // red

    // The library curve's red channel drops to 0 at its end.
    RValue& library = Hold(CallBuiltin("animcurve_get", {V(0)}));
    ASSERT_EQ(library.Kind(), VALUE_OBJECT);
    KXObjectBase* red = EndPoint(library.pObj, 1);
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(Set(red, "value", V(0)), "");
    // The key's own curve ends at 180 now.
    RValue& tracks = Hold(Get(Sequence_Get(0)->m_firstTrack, "tracks"));
    std::vector<KXObjectBase*> parameters = Objects(tracks);
    ASSERT_EQ(parameters.size(), 2u);
    ASSERT_EQ(Text(parameters[0], "name"), "rotation"); // the list runs in reverse of the file
    RValue& key = Hold(Get(parameters[0], "keyframes", 0));
    ASSERT_EQ(key.Kind(), VALUE_OBJECT);
    RValue& own = Hold(Get(Objects(Get(key.pObj, "channels"))[0], "curve"));
    ASSERT_EQ(own.Kind(), VALUE_OBJECT);
    KXObjectBase* turn = EndPoint(own.pObj, 0);
    ASSERT_NE(turn, nullptr);
    EXPECT_EQ(Set(turn, "value", V(180)), "");

    Sequence_Update(); // head 4
    EXPECT_NEAR(Num(node(), "rotation"), 72, 1e-4);
    // Red falls from 1 at the start to 0 at the end: 0.6 at frame 4 (153 of 255).
    EXPECT_NEAR(node()->m_params.colourMultiply[0], 153.0 / 255.0, 1.5 / 255.0);
    EXPECT_EQ(node()->m_params.colourMultiply[3], 1.0f); // alpha untouched
}

// One sequence of each playback mode from the data file, with messages at its
// start, middle and end.
class SequenceNegativeSpeeds : public SequenceScripted
{
  protected:
    void AddFileSequences(Writer& w) override
    {
        std::vector<std::optional<SequenceDef>> sequences;
        for (const char* name : {"seq_once", "seq_loop", "seq_pingpong"})
        {
            SequenceDef s;
            s.name = name;
            s.loopMode = int32_t(sequences.size());
            s.speed = 1;
            s.speedType = 1;
            s.length = 10;
            s.messages = {SeqKeyframeDef{0, 0, 0, 0, {{0, {1, "start"}}}}, SeqKeyframeDef{5, 0, 0, 0, {{0, {1, "middle"}}}},
                          SeqKeyframeDef{10, 0, 0, 0, {{0, {1, "end"}}}}};
            sequences.push_back(s);
        }
        w.AddSequences(sequences);
    }
    struct Play
    {
        std::vector<double> heads;
        std::vector<std::string> heard;
        double finished;
    };
    // Twenty-five steps of a sequence placed with the given speed scale, head
    // direction and head position.
    Play Run(const char* sequence, double scale, double direction, double head)
    {
        Play play;
        Listen(play.heard);
        const double e = Hold(CallBuiltin("layer_sequence_create", {Str("Sequences"), V(0), V(0), Str(sequence)})).val;
        CallBuiltin("layer_sequence_speedscale", {V(e), V(scale)});
        CallBuiltin("layer_sequence_headdir", {V(e), V(direction)});
        CallBuiltin("layer_sequence_headpos", {V(e), V(head)});
        for (int i = 0; i < 25; ++i)
        {
            Sequence_Update();
            play.heads.push_back(CallBuiltin("layer_sequence_get_headpos", {V(e)}).val);
        }
        play.finished = CallBuiltin("layer_sequence_is_finished", {V(e)}).val;
        CallBuiltin("layer_sequence_destroy", {V(e)});
        ObjectTest::g_Hooks[3] = nullptr;
        return play;
    }
};

// A negative speed scale plays the head the other way: it is met at the ends
// as a head played in the other direction is, so a one-shot finishes at its
// start and a ping-pong bounces there.
TEST_F(SequenceNegativeSpeeds, ANegativeScalePlaysAsTheOtherDirection)
{
    ASSERT_NE(Command_InstanceCreateDepth(kListener, 0, 0, 0, nullptr, nullptr), nullptr);
    const struct
    {
        const char* sequence;
        double direction, head; // played with scale -1, then the same way with scale 1
    } cases[] = {
        {"seq_once", 1, 10}, {"seq_once", -1, 0}, {"seq_loop", 1, 0}, {"seq_pingpong", 1, 0}, {"seq_pingpong", -1, 0},
        {"seq_pingpong", 1, 10}, {"seq_pingpong", 1, 4},
    };
    for (const auto& c : cases)
    {
        const Play backwards = Run(c.sequence, -1, c.direction, c.head);
        const Play mirror = Run(c.sequence, 1, -c.direction, c.head);
        EXPECT_EQ(backwards.heads, mirror.heads) << c.sequence << " " << c.direction << " " << c.head;
        EXPECT_EQ(backwards.heard, mirror.heard) << c.sequence << " " << c.direction << " " << c.head;
        EXPECT_EQ(backwards.finished, mirror.finished) << c.sequence << " " << c.direction << " " << c.head;
    }
    // The one-shot played back from its end passes each message once and stops.
    const Play once = Run("seq_once", -1, 1, 10);
    EXPECT_EQ(once.heard, (std::vector<std::string>{"end", "middle", "start"}));
    EXPECT_EQ(once.finished, 1);
    EXPECT_EQ(once.heads.back(), 0);
}

// An audio track from the data file, played with the audio running on the
// dummy device.
class SequenceAudio : public SequenceScripted
{
  protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        m_audio = g_RunnerOptions.audio;
        g_RunnerOptions.audio = true;
        SequenceScripted::SetUp();
        ASSERT_TRUE(AudioInterface_Init());
        AudioInterface_PrepareSounds();
    }
    void TearDown() override
    {
        AudioInterface_Shutdown();
        g_RunnerOptions.audio = m_audio;
        SequenceScripted::TearDown();
    }
    void AddFileSequences(Writer& w) override
    {
        // Two seconds of sound.
        w.AddSounds({DataFile::SoundDef{"snd_hum", 101, 1.0f, 0, 0}});
        w.AddAudio({AudioFiles::Wav(1, 8000, 16000)});
        w.AddAudioGroups({"audiogroup_default"});
        SequenceDef s;
        s.name = "seq_hum";
        s.loopMode = 0;
        s.speed = 60; // frames a second, as the game runs
        s.speedType = 0;
        s.length = 60;
        SeqTrackDef hum;
        hum.type = "GMAudioTrack";
        hum.name = "hum";
        // Sound 0 from frame 0 for 30 frames, played once.
        hum.keyframes = {SeqKeyframeDef{0, 30, 0, 0, {{0, {0, -1, 1}}}}};
        s.tracks = {hum};
        w.AddSequences({s});
    }
    // The device plays on from where the sound was started: its position
    // lies a little past that place (the time the test took since).
    static testing::AssertionResult PlayedFrom(double sound, double start, double position = -1)
    {
        if (position < 0) position = Audio_GetTrackPosition(int32_t(sound));
        if (position >= start - 1e-3 && position < start + 0.3) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "sound " << sound << " at " << position << ", started at " << start;
    }
    bool m_audio = false;
};

TEST_F(SequenceAudio, AnAudioKeyPlaysItsSoundOnItsEmitterWhileTheHeadIsInIt)
{
    const int32_t e = int32_t(RValue_AsReal(
        &Hold(CallBuiltin("layer_sequence_create", {Str("Sequences"), V(0), V(0), Str("seq_hum")}))));
    ASSERT_GE(e, 0);
    RValue& instance = Hold(CallBuiltin("layer_sequence_get_instance", {V(e)}));
    ASSERT_EQ(instance.Kind(), VALUE_OBJECT);
    Sequence_Update();
    Sequence_Update();
    RValue node = Get(instance.pObj, "activeTracks", 0);
    ASSERT_EQ(node.Kind(), VALUE_OBJECT);
    const double emitter = Num(node.pObj, "emitterIndex");
    double sound = Num(node.pObj, "soundIndex");
    EXPECT_TRUE(Audio_EmitterExists(int32_t(emitter))) << emitter;
    ASSERT_GE(sound, 0);
    EXPECT_TRUE(Audio_IsPlaying(int32_t(sound)));
    // Started on the first step, at head 1: a sixtieth of a second in.
    EXPECT_TRUE(PlayedFrom(sound, 1.0 / 60));
    // The same sound plays on while the head moves on through the key.
    Sequence_Update();
    EXPECT_EQ(Num(node.pObj, "soundIndex"), sound);
    // Turned back at head 3, the sound starts again from the mirrored place:
    // head 2 of a key 30 long, 30 - 1 - 2 frames in.
    CallBuiltin("layer_sequence_headdir", {V(e), V(-1)});
    Sequence_Update();
    const double back = Num(node.pObj, "soundIndex");
    EXPECT_FALSE(Audio_IsPlaying(int32_t(sound)));
    ASSERT_GE(back, 0);
    EXPECT_NE(back, sound);
    EXPECT_TRUE(PlayedFrom(back, 27.0 / 60));
    sound = back;
    CallBuiltin("layer_sequence_headdir", {V(e), V(1)});
    Sequence_Update();
    sound = Num(node.pObj, "soundIndex");
    ASSERT_GE(sound, 0);
    // Past the key it stops.
    CallBuiltin("layer_sequence_headpos", {V(e), V(40)});
    Sequence_Update();
    EXPECT_FALSE(Audio_IsPlaying(int32_t(sound)));
    // The element takes its emitters with it.
    CallBuiltin("layer_sequence_destroy", {V(e)});
    EXPECT_FALSE(Audio_EmitterExists(int32_t(emitter)));
}

// Played back by a negative speed scale, a key's sound plays on as it does
// when the head is turned back, from the same place.
TEST_F(SequenceAudio, ASoundPlayedBackByANegativeSpeedPlaysOn)
{
    struct Heard
    {
        std::vector<double> ids;
        double position = 0;
    };
    auto play = [&](double scale, double direction) {
        Heard heard;
        const double e =
            Hold(CallBuiltin("layer_sequence_create", {Str("Sequences"), V(0), V(0), Str("seq_hum")})).val;
        CallBuiltin("layer_sequence_speedscale", {V(e), V(scale)});
        CallBuiltin("layer_sequence_headdir", {V(e), V(direction)});
        CallBuiltin("layer_sequence_headpos", {V(e), V(20)});
        RValue& instance = Hold(CallBuiltin("layer_sequence_get_instance", {V(e)}));
        for (int i = 0; i < 4; ++i)
        {
            Sequence_Update();
            RValue node = Get(instance.pObj, "activeTracks", 0);
            heard.ids.push_back(node.Kind() == VALUE_OBJECT ? Num(node.pObj, "soundIndex") : -2);
            if (i == 0) heard.position = Audio_GetTrackPosition(int32_t(heard.ids[0]));
        }
        CallBuiltin("layer_sequence_destroy", {V(e)});
        return heard;
    };
    const Heard back = play(1, -1);
    const Heard reversed = play(-1, 1);
    ASSERT_GE(back.ids[0], 0);
    EXPECT_EQ(back.ids, std::vector<double>(4, back.ids[0]));
    // Started at head 19 of a key 30 long, going back: 30 - 1 - 19 frames in.
    EXPECT_TRUE(PlayedFrom(back.ids[0], 10.0 / 60, back.position));
    ASSERT_GE(reversed.ids[0], 0);
    EXPECT_EQ(reversed.ids, std::vector<double>(4, reversed.ids[0]));
    EXPECT_TRUE(PlayedFrom(reversed.ids[0], 10.0 / 60, reversed.position));
}
} // namespace
