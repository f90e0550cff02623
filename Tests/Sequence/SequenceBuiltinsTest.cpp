// The sequence, animation-curve, timeline and sequence-element built-ins:
// their registration order, presets, counts and not-found outcomes.
#include "SequenceTestSupport.h"

#include "Files/Code/Function.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Init.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Runner/Header.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/Sequence_Builtins.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Files/Variable/Conversions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
using namespace SequenceTest;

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

RValue Ref(int32_t index, int32_t type)
{
    RValue v;
    RValue_SetRef(&v, index, type);
    return v;
}

// Names are arrays the sequence objects free.
char* Copy(const char* text)
{
    char* copy = new char[std::strlen(text) + 1];
    std::memcpy(copy, text, std::strlen(text) + 1);
    return copy;
}

// Anything but an array gives an empty list, so a built-in that returns a number fails the
// comparison instead of being read as an array.
std::vector<double> Numbers(const RValue& v)
{
    std::vector<double> out;
    if (v.Kind() != VALUE_ARRAY || !v.pArray) return out;
    for (int32_t i = 0; i < v.pArray->m_Length; ++i) out.push_back(RValue_AsReal(&v.pArray->m_Array[i]));
    return out;
}

// The names registered from `first` on, up to and including `last`.
std::vector<std::string> NamesFrom(const char* first, const char* last)
{
    std::vector<std::string> names;
    int32_t id = -1;
    if (!Function_Find(first, &id)) return names;
    // Function ids are taken to run in registration order, so walking up from the first name
    // yields the family as registered. If the last name never turns up, the list runs on to the
    // end of the table and the callers' comparisons fail.
    for (int32_t i = id; i < Function_GetCount(); ++i)
    {
        const char* name = nullptr;
        TRoutine fn = nullptr;
        int32_t argc = 0;
        Function_GetEntry(i, &name, &fn, &argc);
        names.push_back(name);
        if (names.back() == last) break;
    }
    return names;
}

// Calls the built-ins by name, as a script would. Call() hands back the raw result, N() its
// number, and Error() the text of the script error it raised.
class SequenceBuiltins : public Fixture
{
  protected:
    // The order matters: the data file first, then the built-ins, then a room, and last the layer,
    // which is created in that room. LoadGame() is virtual, so the derived fixture swaps the data
    // file and keeps the rest.
    void SetUp() override
    {
        Fixture::SetUp();
        ASSERT_TRUE(LoadGame());
        int32_t id = -1;
        // Each family is looked up by one of its names and registered just when it is missing,
        // since the function table can still hold it from an earlier test.
        if (!Function_Find("layer_sequence_create", &id)) Layer_RegisterBuiltins();
        if (!Function_Find("timeline_exists", &id)) TimeLine_RegisterBuiltins();
        if (!Function_Find("sequence_length", &id))
        {
            // The major number is 2 just for the registration and then goes back to what the load
            // left.
            const int32_t major = g_Header.major;
            g_Header.major = 2;
            Sequence_RegisterBuiltins();
            g_Header.major = major;
        }
        UseRoom();
        m_layer = Layer_CreateNamed(m_room, 0, "Sequences");
    }
    void TearDown() override
    {
        m_results.clear();
        Fixture::TearDown();
    }
    virtual bool LoadGame()
    {
        // The object lands at index 0, which the override test at the end uses as its key's
        // object.
        std::vector<std::optional<DataFile::ObjectDef>> o(1, DataFile::ObjectDef{});
        o[0]->name = "obj_a";
        return LoadWith([&](Writer& w) { w.AddObjects(o, 15); });
    }

    // Keeps a copy of the result in m_results, so that objects and arrays stay referenced while a
    // test works with bare pointers to them. The lookup is checked with EXPECT because ASSERT
    // needs a function that returns void.
    RValue Call(const char* name, std::vector<RValue> args)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        Function_CallByIndex(id, result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        m_results.push_back(result);
        return result;
    }
    double N(const char* name, std::vector<RValue> args)
    {
        RValue r = Call(name, std::move(args));
        return RValue_AsReal(&r);
    }
    // An empty string means the call raised nothing, so comparing with it checks that a call stays
    // quiet. Other exceptions pass through and fail the test.
    std::string Error(const char* name, std::vector<RValue> args)
    {
        try
        {
            Call(name, std::move(args));
        }
        catch (const ScriptErrorRaised& e)
        {
            return e.what();
        }
        return "";
    }
    // The length is stored as given, past the truncation and clamping of sequence_length, and a
    // null name leaves the sequence unnamed.
    static CSequence* NewSequence(const char* name, float length)
    {
        CSequence* s = Sequence_Alloc();
        if (name) s->m_name = Copy(name);
        s->m_length = length;
        return s;
    }

    CLayer* m_layer = nullptr;
    std::vector<RValue> m_results;
};

TEST_F(SequenceBuiltins, FamiliesRegisterInTheirOrder)
{
    EXPECT_EQ(NamesFrom("timeline_exists", "timeline_max_moment"),
              (std::vector<std::string>{"timeline_exists", "timeline_get_name", "timeline_add", "timeline_delete",
                                        "timeline_moment_clear", "timeline_clear", "timeline_moment_add_script",
                                        "timeline_size", "timeline_max_moment"}));
    const std::vector<std::string> sequence = NamesFrom("sequence_length", "sequence_instance_override_object");
    ASSERT_EQ(sequence.size(), 33u);
    const char* order[] = {"sequence_get_tracks", "sequence_track_get_name", "animcurve_get", "sequence_create",
                           "animcurve_create", "animcurve_point_new", "sequence_keyframe_new",
                           "sequence_instance_override_object"};
    // A name that is missing gets position 33, the size of the list, and so fails against the name
    // that should follow it.
    auto at = [&](const char* n) { return std::find(sequence.begin(), sequence.end(), n) - sequence.begin(); };
    EXPECT_EQ(at("sequence_get_tracks"), 8);
    for (size_t i = 1; i < std::size(order); ++i) EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i];
    // The element family ends the layer built-ins.
    EXPECT_EQ(NamesFrom("layer_sequence_create", "sequence_instance_exists").size(), 27u);
}

TEST_F(SequenceBuiltins, SequenceFieldsAndTheirDefaults)
{
    CSequence* s = NewSequence(nullptr, 10);
    const RValue id = V(s->m_index);
    Call("sequence_fps", {id, V(-5)});
    EXPECT_EQ(N("sequence_get_fps", {id}), 0);
    // Only a speed above 0 is kept: NaN is not.
    Call("sequence_fps", {id, V(7)});
    // The 7 set just before makes the result telling: 0 afterwards means that NaN was stored as 0,
    // not skipped.
    Call("sequence_fps", {id, V(std::nan(""))});
    EXPECT_EQ(N("sequence_get_fps", {id}), 0);
    // The fraction is cut off, not rounded: 12.9 becomes 12. A negative length becomes 0.
    Call("sequence_length", {id, V(12.9)});
    EXPECT_EQ(N("sequence_get_length", {id}), 12);
    Call("sequence_length", {id, V(-1)});
    EXPECT_EQ(N("sequence_get_length", {id}), 0);
    Call("sequence_loopmode", {id, V(7)});
    EXPECT_EQ(N("sequence_get_loopmode", {id}), 7);

    // A missing name reads as an empty string; -1 is kept for a sequence that was not found.
    RValue unnamed = Call("sequence_get_name", {id});
    ASSERT_EQ(unnamed.Kind(), VALUE_STRING);
    EXPECT_STREQ(RValue_StringOrEmpty(&unnamed), "");
    Call("sequence_name", {id, Str("seq_walk")});
    RValue named = Call("sequence_get_name", {Str("seq_walk")});
    EXPECT_STREQ(RValue_StringOrEmpty(&named), "seq_walk");
    // A name no sequence has: getters keep -1, setters do nothing.
    EXPECT_EQ(N("sequence_get_name", {Str("nothing")}), -1);
    Call("sequence_fps", {Str("nothing"), V(3)});

    EXPECT_EQ(Error("sequence_get_fps", {}), "sequence_get_fps() - wrong number of arguments");
    // Unlike the field getters, sequence_get raises an error for a name it cannot find.
    EXPECT_EQ(Error("sequence_get", {Str("nothing")}), "sequence_get() - specified sequence not valid");
    // An index beyond the table is a reference error.
    EXPECT_NE(Error("sequence_get_fps", {V(99)}).find("invalid reference"), std::string::npos);
}

TEST_F(SequenceBuiltins, CreatingDestroyingAndTestingSequences)
{
    RValue made = Call("sequence_create", {});
    ASSERT_EQ(made.Kind(), VALUE_OBJECT);
    EXPECT_EQ(made.pObj->m_kind, OBJECT_KIND_SEQUENCE);
    EXPECT_EQ(N("sequence_exists", {made}), 1);
    const int32_t index = static_cast<CSequence*>(made.pObj)->m_index;
    EXPECT_EQ(N("sequence_exists", {V(index)}), 1);
    EXPECT_EQ(N("sequence_exists", {V(-1)}), 0);
    EXPECT_EQ(N("sequence_exists", {Ref(index, REFTYPE_SPRITE)}), 0); // another type reads as -1

    CSequence* loaded = NewSequence("seq_loaded", 4);
    // Setting the flag is enough to make this sequence count as loaded, and sequence_destroy
    // refuses to delete those.
    loaded->m_fromDataFile = 1;
    EXPECT_EQ(Error("sequence_destroy", {V(loaded->m_index)}),
              "sequence_destroy() - can't delete a sequence created in the IDE");
    EXPECT_EQ(Sequence_Get(loaded->m_index), loaded);
    EXPECT_EQ(Error("sequence_destroy", {}), "sequence_destroy() - requires a sequence ID or object");
    EXPECT_EQ(Error("sequence_destroy", {Str("none")}), "sequence_destroy() - specified sequence not valid");

    Call("sequence_destroy", {V(index)});
    // The index is gone at once, although made and m_results still hold the value.
    EXPECT_EQ(N("sequence_exists", {V(index)}), 0);
}

// The factories accept different sets of types: 15 is refused for a track but makes a
// CMessageEventKey as keyframe data. A refused type raises an error rather than returning a
// preset.
TEST_F(SequenceBuiltins, FactoriesMakeTheirClassesAndRefuseOthers)
{
    RValue track = Call("sequence_track_new", {V(TRACK_REAL)});
    ASSERT_EQ(track.Kind(), VALUE_OBJECT);
    EXPECT_EQ(static_cast<CSequenceBaseTrack*>(track.pObj)->m_type, TRACK_REAL);
    for (int type : {0, 12, 15, 19})
        EXPECT_EQ(Error("sequence_track_new", {V(type)}), "Unsupported track type") << type;
    RValue message = Call("sequence_keyframedata_new", {V(15)});
    ASSERT_EQ(message.Kind(), VALUE_OBJECT);
    EXPECT_NE(dynamic_cast<CMessageEventKey*>(message.pObj), nullptr);
    EXPECT_EQ(Error("sequence_keyframe_new", {V(8)}), "Unsupported keyframe type");
    EXPECT_EQ(Error("sequence_keyframedata_new", {V(11)}), "Unsupported keyframe type");
    RValue keyframe = Call("sequence_keyframe_new", {V(3)});
    ASSERT_EQ(keyframe.Kind(), VALUE_OBJECT);
    EXPECT_EQ(keyframe.pObj->m_kind, OBJECT_KIND_KEYFRAME);
    EXPECT_EQ(Error("sequence_track_new", {}), "sequencetrack_new() - requires a type parameter");
    EXPECT_EQ(Error("sequence_keyframe_new", {}), "sequencekeyframe_new() - requires a type parameter");
}

// Builds a group holding one real track and three embedded curves, then reads both back by the
// group's id. The real track's single keyframe comes back as a map whose entries are looked up by
// name.
TEST_F(SequenceBuiltins, TracksDescribeTheirKeyframes)
{
    CSequenceBaseTrack* real = Keep(SequenceTrack_Create(TRACK_REAL));
    real->SetName("x");
    auto* map = new KeyChannelMap(1);
    auto* key = static_cast<CRealTrackKey*>(Keep(TrackKey_Create(TRACK_REAL)));
    key->m_channel = 0;
    key->m_value = 2.5f;
    map->Insert(0, key);
    // Frame 4, length 2, stretched, not disabled; the map with the value goes to the store. The
    // description below gives the length as stored, 2, even though the key is stretched.
    real->GetKeyframeStore()->AddKeyframe(4, 2, true, false, map);
    CSequenceBaseTrack* group = Keep(SequenceTrack_Create(TRACK_GROUP));
    group->AddSubTrack(real);
    for (int i = 0; i < 3; ++i) group->m_embeddedCurves.push_back(AnimCurve_Alloc());
    const RValue r = V(real->m_id), g = V(group->m_id);

    EXPECT_EQ(N("sequence_track_get_numkeyframes", {r}), 1);
    EXPECT_EQ(N("sequence_track_get_type", {g}), TRACK_GROUP);
    EXPECT_EQ(Numbers(Call("sequence_track_get_tracks", {g})), (std::vector<double>{double(real->m_id)}));
    RValue curves = Call("sequence_track_get_animcurves", {g});
    ASSERT_EQ(curves.Kind(), VALUE_ARRAY);
    ASSERT_EQ(curves.pArray->m_Length, 3);
    EXPECT_EQ(RValue_RefType(&curves.pArray->m_Array[0]), REFTYPE_ANIMCURVE);

    const int32_t m = int32_t(N("sequence_track_get_keyframe", {r, V(0)}));
    ASSERT_GE(m, 0);
    CDS_Map* described = DS_GetMap(m);
    ASSERT_NE(described, nullptr);
    auto value = [&](const char* k)
    {
        RValue key = Str(k);
        CDS_Map::Entry* v = described->Find(&key);
        // The -999 stands for a missing entry. It has to differ from -1, which is the expected
        // curve_index of a key without a curve.
        return v ? RValue_AsReal(&v->value) : -999.0;
    };
    EXPECT_EQ(value("key"), 4);
    EXPECT_EQ(value("length"), 2);
    EXPECT_EQ(value("stretch"), 1);
    EXPECT_EQ(value("disabled"), 0);
    EXPECT_EQ(value("value"), 2.5);
    EXPECT_EQ(value("curve_index"), -1);

    // Not described: an index at the count, a group track, a missing track.
    EXPECT_EQ(N("sequence_track_get_keyframe", {r, V(1)}), -1);
    EXPECT_EQ(N("sequence_track_get_keyframe", {r, V(-1)}), -1);
    EXPECT_EQ(N("sequence_track_get_keyframe", {g, V(0)}), -1);
    // The presets for a missing track differ: 0 for its sub-tracks and its key count, -1 for its
    // type.
    EXPECT_EQ(N("sequence_track_get_tracks", {V(987654)}), 0);
    EXPECT_EQ(N("sequence_track_get_type", {V(987654)}), -1);
    EXPECT_EQ(N("sequence_track_get_numkeyframes", {V(987654)}), 0);
}

// Not found has two outcomes here. An unknown channel name or an unknown curve gives -1 from
// animcurve_get_channel, while a channel index out of range raises an error, as does animcurve_get
// for an unknown curve.
TEST_F(SequenceBuiltins, CurvesAndTheirChannels)
{
    CAnimCurve* c = AnimCurve_Alloc();
    for (const char* name : {"x", "y"})
    {
        auto* ch = Keep(new CAnimCurveChannel());
        ch->m_name = Copy(name);
        c->m_channels.push_back(ch);
    }
    const RValue id = V(c->m_index);
    RValue y = Call("animcurve_get_channel", {id, Str("y")});
    ASSERT_EQ(y.Kind(), VALUE_OBJECT);
    EXPECT_EQ(y.pObj, c->m_channels[1]);
    EXPECT_EQ(N("animcurve_get_channel", {id, Str("missing")}), -1);
    EXPECT_EQ(Error("animcurve_get_channel", {id, V(99)}),
              "animcurve_get_channel() - specified channel index out of range");
    EXPECT_EQ(N("animcurve_get_channel", {V(123456), V(0)}), -1);
    EXPECT_NE(Error("animcurve_get", {V(123456)}), "");
    EXPECT_EQ(N("animcurve_get_channel_index", {id, Str("y")}), 1);
    // The second parameter has to be a name; a number is refused even where it would be a valid
    // channel index.
    EXPECT_EQ(Error("animcurve_get_channel_index", {id, V(0)}),
              "animcurve_get_channel() - second parameter must be channel name");

    EXPECT_EQ(N("animcurve_exists", {V(-1)}), 0);
    // A channel is an object but not a curve, so the answer is 0. The reverse mix-up, a curve
    // given as a channel, is an error below.
    EXPECT_EQ(N("animcurve_exists", {y}), 0);
    EXPECT_EQ(N("animcurve_exists", {id}), 1);
    EXPECT_EQ(Error("animcurve_channel_evaluate", {Call("animcurve_get", {id}), V(0.5)}),
              "animcurvechannel_evaluate() - first parameter is not valid animation curve channel");

    c->m_fromDataFile = 1;
    EXPECT_EQ(Error("animcurve_destroy", {id}), "animcurve_destroy() - can't delete a curve created in the IDE");
    EXPECT_TRUE(AnimCurve_Exists(c->m_index));
    RValue made = Call("animcurve_create", {});
    ASSERT_EQ(made.Kind(), VALUE_OBJECT);
    const int32_t madeIndex = static_cast<CAnimCurve*>(made.pObj)->m_index;
    Call("animcurve_destroy", {made});
    EXPECT_FALSE(AnimCurve_Exists(madeIndex));
}

// Moments are added at 10, 50 and 30 and kept sorted by time, so the one at 30 has index 1. A
// timeline has one moment per time: adding at 30 again replaces the script and leaves the size at
// 3.
TEST_F(SequenceBuiltins, TimelinesAndTheirMoments)
{
    RValue added = Call("timeline_add", {});
    ASSERT_EQ(added.Kind(), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&added), REFTYPE_TIMELINE);
    EXPECT_EQ(N("timeline_max_moment", {added}), 0);
    Call("timeline_moment_add_script", {added, V(10), V(100001)});
    Call("timeline_moment_add_script", {added, V(50), V(100002)});
    Call("timeline_moment_add_script", {added, V(30), V(100003)});
    EXPECT_EQ(N("timeline_size", {added}), 3);
    Call("timeline_moment_add_script", {added, V(30), V(100004)});
    CTimeLine* t = TimeLine_Get(added.v32);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetMomentTime(1), 30);
    // A script index is stored doubled with the lowest bit set, here 100004 x 2 + 1 = 200009.
    EXPECT_EQ(t->GetMomentCode(1), uintptr_t(100004) * 2 + 1); // the later script replaces it
    EXPECT_EQ(N("timeline_size", {added}), 3);
    EXPECT_EQ(N("timeline_max_moment", {added}), 50);
    Call("timeline_moment_clear", {added, V(50)});
    EXPECT_EQ(N("timeline_size", {added}), 2);

    EXPECT_EQ(N("timeline_exists", {V(-5)}), 0);
    // An index of -5 raises an error, while the deleted timeline further down, whose index was
    // once valid, reads as -1.
    EXPECT_NE(Error("timeline_size", {V(-5)}), "");
    RValue name = Call("timeline_get_name", {V(77)});
    EXPECT_STREQ(RValue_StringOrEmpty(&name), "<undefined>");
    // The name is read without the range test but with the type test;
    // timeline_exists reads a reference of another type quietly as -1.
    EXPECT_EQ(Error("timeline_get_name", {Ref(0, REFTYPE_SPRITE)}),
              "timeline_get_name argument 1 incorrect type (sprite) expecting a timeline");
    EXPECT_EQ(Error("timeline_exists", {Ref(0, REFTYPE_SPRITE)}), "");

    EXPECT_EQ(N("timeline_delete", {added}), 1);
    EXPECT_EQ(N("timeline_size", {added}), -1);
    EXPECT_EQ(N("timeline_max_moment", {added}), -1);
    EXPECT_EQ(Error("timeline_delete", {added}), "Trying to delete non-existing timeline.");
}

TEST_F(SequenceBuiltins, AMomentGivenNoScriptRefusesToRunRatherThanCallingAnother)
{
    // A moment added with -1 (the index of a script that was not found)
    // keeps -1: running it raises, it does not call the function at 0.
    RValue added = Call("timeline_add", {});
    Call("timeline_moment_add_script", {added, V(0), V(-1)});
    ASSERT_EQ(N("timeline_size", {added}), 1);
    std::string error;
    // The call goes straight to TimeLine_RunMoment, not through Error(), so the exception is
    // caught here. If none comes, error stays empty and the comparison fails.
    try
    {
        TimeLine_RunMoment(nullptr, added.v32, 0);
    }
    catch (const ScriptErrorRaised& e)
    {
        error = e.what();
    }
    EXPECT_EQ(error, "attempting to call invalid function with script index -1");
    Call("timeline_delete", {added});
}

// Follows one element and its instance through creation, the setters, play and pause, and
// destruction. The steps build on each other: later checks use the head position, the direction
// and the flags that earlier ones left.
TEST_F(SequenceBuiltins, SequenceElementsSteerTheirInstances)
{
    CSequence* s = NewSequence("seq_elem", 60);
    // Here the instance exists as soon as the element does, unlike for an element made in a room
    // that is not running.
    const int32_t e = int32_t(N("layer_sequence_create", {Str("Sequences"), V(5.5), V(7), Str("seq_elem")}));
    ASSERT_GE(e, 0);
    auto* element = static_cast<CLayerSequenceElement*>(Layer_FindElement(m_room, e));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->m_sequenceIndex, s->m_index);
    CSequenceInstance* instance = Sequence_GetInstance(element->m_instanceIndex);
    ASSERT_NE(instance, nullptr);
    const RValue id = V(e);
    EXPECT_EQ(N("layer_sequence_get_x", {id}), 5.5);
    EXPECT_EQ(N("layer_sequence_exists", {Str("Sequences"), id}), 1);
    EXPECT_EQ(N("sequence_instance_exists", {V(s->m_index)}), 1);
    EXPECT_EQ(N("sequence_instance_exists", {V(s->m_index + 1)}), 0);

    Call("layer_sequence_xscale", {id, V(2)});
    // The whole flag word is compared, so nothing before this call may have set a flag.
    EXPECT_EQ(element->m_overrideFlags, 0x8000u);

    // The head: clamped to 0 and the length (NaN is not above 0); the same
    // spot again changes nothing.
    const struct
    {
        double in, head;
    } heads[] = {{-5, 0}, {90, 60}, {std::nan(""), 0}, {12.5, 12.5}};
    for (const auto& h : heads)
    {
        // The jump moves m_lastHeadPosition along with the head, so no distance is left between
        // the two. A position of 90 stops at the length, 60.
        Call("layer_sequence_headpos", {id, V(h.in)});
        EXPECT_EQ(N("layer_sequence_get_headpos", {id}), h.head) << h.in;
        EXPECT_EQ(instance->m_lastHeadPosition, float(h.head)) << h.in;
    }
    // The last row left the head at 12.5. With the flags cleared, setting 12.5 again has to leave
    // them at 0.
    element->m_overrideFlags = 0;
    Call("layer_sequence_headpos", {id, V(12.5)});
    EXPECT_EQ(element->m_overrideFlags, 0u);

    // The direction is reduced to its sign, with 0 counted as backwards. The row with 0 comes last
    // and leaves the instance playing backwards for the restart below.
    const struct
    {
        double in, dir;
    } dirs[] = {{0.001, 1}, {-3, -1}, {0, -1}};
    for (const auto& d : dirs)
    {
        Call("layer_sequence_headdir", {id, V(d.in)});
        EXPECT_EQ(N("layer_sequence_get_headdir", {id}), d.dir) << d.in;
    }

    // A finished instance restarts from its end playing backwards, from 0 forwards.
    instance->m_finished = 1;
    Call("layer_sequence_play", {id});
    // Backwards, the restart is one frame before the length: 60 - 1 = 59.
    EXPECT_EQ(instance->m_headPosition, 59);
    EXPECT_EQ(instance->m_finished, 0);
    instance->m_finished = 1;
    instance->m_headDirection = 1;
    Call("layer_sequence_play", {id});
    EXPECT_EQ(instance->m_headPosition, 0);
    Call("layer_sequence_pause", {id});
    EXPECT_EQ(N("layer_sequence_is_paused", {id}), 1);
    instance->m_headPosition = 20;
    Call("layer_sequence_play", {id});
    EXPECT_EQ(N("layer_sequence_is_paused", {id}), 0);
    EXPECT_EQ(instance->m_headPosition, 20); // not finished: only resumed
    EXPECT_EQ(N("layer_sequence_get_length", {id}), 60);
    RValue instanceValue = Call("layer_sequence_get_instance", {id});
    EXPECT_EQ(instanceValue.Kind() == VALUE_OBJECT ? instanceValue.pObj : nullptr, instance);
    RValue sequenceValue = Call("layer_sequence_get_sequence", {id});
    EXPECT_EQ(sequenceValue.Kind() == VALUE_OBJECT ? sequenceValue.pObj : nullptr, s);

    Call("layer_sequence_destroy", {id});
    EXPECT_EQ(Layer_FindElement(m_room, e), nullptr);
    EXPECT_EQ(N("sequence_instance_exists", {V(s->m_index)}), 0);
}

// A sprite element has a real id but is not a sequence element. The getters answer with a preset,
// -1 except for the direction, which is 1; the setter writes a line to the debug console and
// raises nothing.
TEST_F(SequenceBuiltins, MissingElementsKeepThePresets)
{
    auto* sprite = Layer_NewElement(LAYER_ELEMENT_SPRITE);
    const int32_t spriteId = Layer_AddElement(m_room, m_layer, sprite, true);
    const RValue id = V(spriteId);
    EXPECT_EQ(N("layer_sequence_get_headdir", {id}), 1);
    for (const char* fn : {"layer_sequence_get_x", "layer_sequence_get_headpos", "layer_sequence_is_paused",
                           "layer_sequence_get_length", "layer_sequence_get_sequence"})
        EXPECT_EQ(N(fn, {id}), -1) << fn;
    {
        ConsoleCapture capture;
        Call("layer_sequence_x", {id, V(3)});
        EXPECT_EQ(capture.debug.Text(), "layer_sequence_x() - invalid sequence element specified");
    }
    EXPECT_EQ(Error("layer_sequence_create", {Str("Sequences"), V(0), V(0), Str("nothing")}),
              "layer_sequence_create() - couldn't find specified sequence\n");
    EXPECT_EQ(Error("layer_sequence_create", {Str("NoLayer"), V(0), V(0), V(0)}),
              "layer_sequence_create() - could not find specified layer in current room");
    EXPECT_EQ(Error("layer_sequence_headpos", {id}), "layer_sequence_headpos() - wrong number of arguments");

    // Destroying takes an element of any type.
    Call("layer_sequence_destroy", {id});
    EXPECT_EQ(Layer_FindElement(m_room, spriteId), nullptr);
}

// A room of the data file whose assets layer holds two elements playing
// "seq_door" (30 frames): "first" at (40, 50), scaled 2 wide, turned 90,
// at half speed from frame 12; "second" at (1, 2) as the record's defaults
// have it. A second room, "rElsewhere", is never entered.
class SequenceRoomElements : public SequenceBuiltins
{
  protected:
    bool LoadGame() override
    {
        SequenceDef door;
        door.name = "seq_door";
        door.length = 30;
        LayerDef assets;
        assets.name = "Assets";
        assets.id = 900010;
        assets.type = 3;
        assets.sequences = {{"first", 0, 40, 50, 2, 1, 0xFFFFFFFF, 0.5f, 0, 12, 90}, {"second", 0, 1, 2}};
        RoomDef room;
        room.name = "rDoors";
        room.version = 2;
        room.layers = {assets};
        LayerDef far;
        far.name = "Far";
        far.id = 900011;
        far.type = 3;
        RoomDef elsewhere;
        elsewhere.name = "rElsewhere";
        elsewhere.version = 2;
        elsewhere.layers = {far};
        return LoadWith([&](Writer& w) {
            w.AddSequences({door});
            // The order gives the rooms their indices: Enter() copies room 0, and room 1 becomes
            // the target room in the test of an element without an instance.
            w.AddRooms({room, elsewhere});
        });
    }
    // Enters the first room as room start builds it.
    void Enter()
    {
        // The stored room is copied into one that this fixture owns and TearDown() deletes. It is
        // made current before the runtime setup, because elements get their instances for the
        // running room.
        m_live = new CRoom();
        m_live->CopyFrom(Room_Get(0), false, true);
        Room_SetCurrent(m_live);
        Layer_SetupRoomRuntime(m_live);
    }
    void TearDown() override
    {
        // Sets the target back even when a test stopped halfway. The current room is cleared
        // before m_live is deleted, so it does not point at a deleted room; without Enter() m_live
        // is null and the delete does nothing.
        Call("layer_reset_target_room", {});
        Room_SetCurrent(nullptr);
        delete m_live;
        m_live = nullptr;
        SequenceBuiltins::TearDown();
    }
    // The ids of the room's sequence elements by their names.
    int32_t ElementNamed(const char* name)
    {
        // Searches the layers in turn and compares names exactly. Elements without a name are
        // skipped before strcmp; -1 means no match, which the caller rules out with ASSERT_GE.
        for (CLayer* l = Layer_GetFirst(m_live); l; l = l->m_pNext)
            for (CLayerElement* e = l->m_elementsHead; e; e = e->m_pNext)
                if (e->m_type == LAYER_ELEMENT_SEQUENCE && e->m_pName && std::strcmp(e->m_pName, name) == 0)
                    return e->m_id;
        return -1;
    }
    CRoom* m_live = nullptr;
};

TEST_F(SequenceRoomElements, TheRoomsElementsPlayAsTheirRecordsSayAndAnswerTheBuiltins)
{
    Enter();
    const RValue first = V(ElementNamed("first")), second = V(ElementNamed("second"));
    ASSERT_GE(first.val, 0);
    ASSERT_GE(second.val, 0);
    // One row per getter: the first number comes from the values in the record, the second from
    // the defaults of a record that gives just a position.
    const struct
    {
        const char* fn;
        double first, second;
    } reads[] = {
        {"layer_sequence_get_x", 40, 1},          {"layer_sequence_get_y", 50, 2},
        {"layer_sequence_get_xscale", 2, 1},      {"layer_sequence_get_yscale", 1, 1},
        {"layer_sequence_get_angle", 90, 0},      {"layer_sequence_get_headpos", 12, 0},
        {"layer_sequence_get_speedscale", 0.5, 1}, {"layer_sequence_get_headdir", 1, 1},
        {"layer_sequence_get_length", 30, 30},    {"layer_sequence_is_paused", 0, 0},
        {"layer_sequence_is_finished", 0, 0},
    };
    for (const auto& r : reads)
    {
        EXPECT_EQ(N(r.fn, {first}), r.first) << r.fn;
        EXPECT_EQ(N(r.fn, {second}), r.second) << r.fn;
    }
    // The record says "Assets": layer names are matched without regard to case.
    EXPECT_EQ(N("layer_sequence_exists", {Str("assets"), first}), 1);
    RValue sequence = Call("layer_sequence_get_sequence", {first});
    EXPECT_EQ(sequence.Kind() == VALUE_OBJECT ? sequence.pObj : nullptr, Sequence_Get(0));

    // Moved past its end, the head stops at the length; the other element keeps its own.
    Call("layer_sequence_headpos", {first, V(100)});
    EXPECT_EQ(N("layer_sequence_get_headpos", {first}), 30);
    EXPECT_EQ(N("layer_sequence_get_headpos", {second}), 0);

    // The sequence plays while either element does.
    EXPECT_EQ(N("sequence_instance_exists", {V(0)}), 1);
    Call("layer_sequence_destroy", {first});
    EXPECT_EQ(N("layer_sequence_get_x", {first}), -1);
    EXPECT_EQ(N("sequence_instance_exists", {V(0)}), 1);
    Call("layer_sequence_destroy", {second});
    EXPECT_EQ(N("sequence_instance_exists", {V(0)}), 0);
    // The room's own layer stays when its elements go.
    EXPECT_EQ(N("layer_exists", {Str("Assets")}), 1);
}

// Made for a room that is not running, an element has no instance to steer
// until its room is entered; the running room's sequences are not its own.
TEST_F(SequenceRoomElements, AnElementMadeForARoomNotRunningHasNoInstanceYet)
{
    Enter();
    // From here the layer built-ins work on room 1, while the copy of room 0 goes on running.
    Call("layer_set_target_room", {V(1)});
    const double made = N("layer_sequence_create", {Str("far"), V(3), V(4), Str("seq_door")});
    ASSERT_GE(made, 0);
    const RValue id = V(made);
    // The position is kept in the element itself, so it can be read without an instance; the head
    // position and the pause state cannot.
    EXPECT_EQ(N("layer_sequence_get_x", {id}), 3);
    EXPECT_EQ(N("layer_sequence_get_headpos", {id}), -1);
    EXPECT_EQ(N("layer_sequence_is_paused", {id}), -1);
    EXPECT_EQ(N("layer_sequence_get_headdir", {id}), 1);
    // Two elements play seq_door in the running room, but the question is put to the target room,
    // where no instance exists.
    EXPECT_EQ(N("sequence_instance_exists", {V(0)}), 0);
    Call("layer_reset_target_room", {});
    // With the target reset, the lookup is back in the running room, where this id is unknown.
    EXPECT_EQ(N("layer_sequence_get_x", {id}), -1);
    EXPECT_EQ(N("sequence_instance_exists", {V(0)}), 1);
}
} // namespace

namespace
{
// Overrides the object that a key names with an existing instance id, then looks the binding up
// under the key's own path.
TEST_F(SequenceBuiltins, OverridingAnObjectRebindsTheSameKey)
{
    CSequence* s = NewSequence("seq_bound", 60);
    CSequenceBaseTrack* track = Keep(SequenceTrack_Create(TRACK_INSTANCE));
    auto* map = new KeyChannelMap(1);
    auto* key = static_cast<CInstanceTrackKey*>(Keep(TrackKey_Create(TRACK_INSTANCE)));
    key->m_channel = 0;
    key->m_objectIndex = 0;
    map->Insert(0, key);
    track->GetKeyframeStore()->AddKeyframe(0, 60, false, false, map);
    s->SetTracks({track});
    // Made without a layer element, so no element's destruction ends it; the test destroys it at
    // the end.
    CSequenceInstance* instance = Sequence_AllocInstance();
    instance->m_sequenceIndex = s->m_index;
    RValue value;
    value.kind = VALUE_OBJECT;
    value.flags = 0;
    value.pObj = instance;

    // Object 0 matches the key's m_objectIndex, so that key is bound to instance 100123.
    Call("sequence_instance_override_object", {value, V(0), V(100123)});
    ASSERT_EQ(instance->m_bindings.GetCount(), 1);
    // The key's path starts at the sequence, as the update's own binding does.
    TrackPath_Push(s);
    TrackPath_Push(track);
    TrackPath_Push(track->GetKeyframeStore()->At(0));
    TrackPath_Push(key);
    // Find() needs the path while all four steps are pushed: sequence, track, keyframe and key.
    const SequenceBindingEntry* entry = instance->m_bindings.Find(TrackPath_Current());
    TrackPath_Pop();
    TrackPath_Pop();
    TrackPath_Pop();
    TrackPath_Pop();
    // Checked after the pops: a failing ASSERT leaves the test at once and would otherwise leave
    // its steps on the path.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->instanceId, 100123);

    EXPECT_EQ(Error("sequence_instance_override_object", {V(1), V(0), V(0)}),
              "sequence_instance_override_object() - specified sequence instance is not valid");
    Sequence_DestroyInstance(instance);
}
} // namespace
