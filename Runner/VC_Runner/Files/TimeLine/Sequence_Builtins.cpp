// The timeline, sequence and animation-curve built-ins.
#include "Files/TimeLine/Sequence_Builtins.h"

#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Runner/Header.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// A new array of numbers, or of references when refType is not 0.
void SetArray(RValue& result, const std::vector<int32_t>& values, int32_t refType = 0)
{
    RValueArray* array = Array_Create();
    RValueArray_Resize(array, int32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
    {
        RValue* item = RValueArray_Item(array, int32_t(i));
        if (refType)
        {
            RValue_SetRef(item, values[i], refType);
            continue;
        }
        item->val = double(values[i]);
        item->flags = 0;
        item->kind = VALUE_REAL;
    }
    // A counted value still held by the result slot must be released before it is overwritten, or
    // its count would never drop.
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, array);
}

// Tests the exact argument count and raises the given message on a mismatch. The caller must
// return at once on false, since its arguments may not be there. The message goes through "%s", so
// a percent sign in it is not read as a format.
bool Count(int argc, int n, const char* message)
{
    if (argc == n) return true;
    Error_Raise("%s", message);
    return false;
}

// Gives null for a value that is no struct, for a null struct and for a struct of another kind.
// The callers static_cast the result straight to the class that goes with the kind, so the kind
// they pass and the class they cast to have to agree.
KXObjectBase* StructOfKind(const RValue* v, int32_t kind)
{
    if (v->Kind() != VALUE_OBJECT || !v->pObj) return nullptr;
    return v->pObj->m_kind == kind ? v->pObj : nullptr;
}

// A quiet index read: no range test, a reference of another type is -1.
int32_t QuietIndex(const RValue* args, int32_t i, RefType type)
{
    return Arg_GetRefIndex(args, i, type, true);
}

// ---------------------------------------------------------------------------
// Timelines

// The timeline slot of argument 0, range-tested against the table.
int32_t TimelineArg(const RValue* args)
{
    return Arg_GetResource(args, 0, REFTYPE_TIMELINE, TimeLine_Count(), nullptr, false, false);
}

BUILTIN(F_TimelineExists)
{
    SetBool(result, TimeLine_Exists(QuietIndex(args, 0, REFTYPE_TIMELINE)));
}

BUILTIN(F_TimelineGetName)
{
    // No range test (an index beyond the table has no name), but a
    // reference of another type is refused.
    const char* name =
        TimeLine_GetName(Arg_GetResource(args, 0, REFTYPE_TIMELINE, TimeLine_Count(), nullptr, true, false));
    SetText(result, name ? name : "<undefined>");
}

BUILTIN(F_TimelineAdd)
{
    RValue_FreeIfRefCounted(&result);
    RValue_SetRef(&result, TimeLine_Add(), REFTYPE_TIMELINE);
}

BUILTIN(F_TimelineDelete)
{
    const int32_t index = TimelineArg(args);
    // A slot without a timeline is an error here, while the clear, moment and size calls below
    // simply skip their work.
    if (!TimeLine_Get(index)) return Error_Raise("Trying to delete non-existing timeline.");
    SetReal(result, TimeLine_Delete(index) ? 1 : 0);
}

BUILTIN(F_TimelineClear)
{
    if (CTimeLine* t = TimeLine_Get(TimelineArg(args))) t->Clear();
}

BUILTIN(F_TimelineMomentClear)
{
    if (CTimeLine* t = TimeLine_Get(TimelineArg(args))) t->DeleteMoment(Arg_GetInt32(args, 1));
}

// The script argument can be a method value or a plain number. A method is reduced to the index of
// its function, so the timeline stores an integer in both cases.
BUILTIN(F_TimelineMomentAddScript)
{
    CTimeLine* t = TimeLine_Get(TimelineArg(args));
    if (!t) return;
    const int32_t step = Arg_GetInt32(args, 1);
    const RValue* v = &args[2];
    // The kind is tested first because pObj holds an object only when the value is one.
    const int32_t script = v->Kind() == VALUE_OBJECT && JS_IsMethodObject(v->pObj)
                               ? Method_GetFunctionIndex(reinterpret_cast<const CScriptRef*>(v->pObj))
                               : Arg_GetInt32(args, 2);
    // A step that already has a moment runs the new script from now on (the
    // timeline's own rule for an added script, not the older keep-the-first).
    if (t->FindMomentIndex(step) < 0)
        t->AddMomentScript(step, script);
    else
        t->InsertMoment(step, script);
}

BUILTIN(F_TimelineSize)
{
    // The answer for a missing timeline is stored first and overwritten on success, a pattern that
    // most functions below follow.
    SetReal(result, -1);
    if (CTimeLine* t = TimeLine_Get(TimelineArg(args))) SetReal(result, t->GetMomentCount());
}

BUILTIN(F_TimelineMaxMoment)
{
    SetReal(result, -1);
    // Asks for the time of the last moment, so 3 moments read index 2. That is the highest step
    // only as long as the timeline keeps its moments in step order.
    if (CTimeLine* t = TimeLine_Get(TimelineArg(args))) SetReal(result, t->GetMomentTime(t->GetMomentCount() - 1));
}

// ---------------------------------------------------------------------------
// Sequences

#define SQ_COUNT(n, name)                                                                                    \
    if (!Count(argc, n, name "() - wrong number of arguments")) return;                                      \
    CSequence* s = Sequence_FromValue(args, 0)

// Builds a complete getter. `value` is an expression pasted into the body, where it can use `s`,
// the local that SQ_COUNT declares. SQ_COUNT also returns from the function on a wrong argument
// count, so the -1 has to be stored before it. An argument that yields no sequence leaves the -1
// in place.
#define SQ_GETTER(fn, name, value)                                                                           \
    BUILTIN(fn)                                                                                          \
    {                                                                                                        \
        SetReal(result, -1);                                                                                  \
        SQ_COUNT(1, name);                                                                                   \
        if (s) SetReal(result, double(value));                                                                \
    }

SQ_GETTER(F_SequenceGetFps, "sequence_get_fps", s->m_playbackSpeed)
SQ_GETTER(F_SequenceGetLength, "sequence_get_length", s->m_length)
SQ_GETTER(F_SequenceGetLoopmode, "sequence_get_loopmode", s->m_loopMode)

BUILTIN(F_SequenceGetName)
{
    // A script gets the number -1 and not a string when there is no such sequence.
    SetReal(result, -1);
    SQ_COUNT(1, "sequence_get_name");
    if (s) SetText(result, s->m_name);
}

BUILTIN(F_SequenceName)
{
    SetReal(result, -1);
    SQ_COUNT(2, "sequence_name");
    if (!s) return;
    const char* name = Arg_GetString(args, 1);
    if (!name) name = "";
    // Sequence names are arrays of their own (the sequence frees them).
    char* copy = new char[std::strlen(name) + 1];
    // The copy is finished before the old name is deleted, which keeps the call correct even if
    // `name` points into the old buffer. The extra byte carries the terminating zero.
    std::memcpy(copy, name, std::strlen(name) + 1);
    delete[] s->m_name;
    s->m_name = copy;
}

BUILTIN(F_SequenceFps)
{
    SetReal(result, -1);
    SQ_COUNT(2, "sequence_fps");
    if (!s) return;
    // Only a speed above 0 is kept (not NaN either).
    const float fps = Arg_GetFloat(args, 1);
    // NaN fails every comparison and so takes the 0 branch: 30 is stored as 30, while -5 and NaN
    // both become 0.
    s->m_playbackSpeed = fps > 0.0f ? fps : 0.0f;
}

BUILTIN(F_SequenceLength)
{
    SetReal(result, -1);
    SQ_COUNT(2, "sequence_length");
    // The length is read as an integer, so it is stored without a fraction, and a negative one
    // becomes 0: -3 gives 0.
    if (s) s->m_length = float(std::max(Arg_GetInt32(args, 1), 0));
}

BUILTIN(F_SequenceLoopmode)
{
    SetReal(result, -1);
    SQ_COUNT(2, "sequence_loopmode");
    if (s) s->m_loopMode = Arg_GetInt32(args, 1);
}

// Follows m_next only, so the result holds one level of the tree in list order. Scripts reach the
// lower levels by calling sequence_track_get_tracks on a track. A null first track gives an empty
// array.
std::vector<int32_t> TrackIds(CSequenceBaseTrack* first)
{
    std::vector<int32_t> ids;
    for (CSequenceBaseTrack* t = first; t; t = t->m_next) ids.push_back(int32_t(t->m_id));
    return ids;
}

BUILTIN(F_SequenceGetTracks)
{
    SetReal(result, -1);
    SQ_COUNT(1, "sequence_get_tracks");
    if (s) SetArray(result, TrackIds(s->m_firstTrack));
}

BUILTIN(F_SequenceGetObjects)
{
    SetReal(result, -1);
    SQ_COUNT(1, "sequence_get_objects");
    // Object indices go out as typed references, whereas track ids are returned as plain numbers.
    if (s) SetArray(result, Sequence_GetObjects(s), REFTYPE_OBJECT);
}

BUILTIN(F_SequenceCreate)
{
    SetReal(result, -1);
    CSequence* s = Sequence_Alloc();
    if (!s) return Error_Raise("sequence_create() - could not create new sequence");
    SetStruct(result, s);
}

BUILTIN(F_SequenceDestroy)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "sequence_destroy() - requires a sequence ID or object")) return;
    CSequence* s = Sequence_FromValue(args, 0);
    if (!s) return Error_Raise("sequence_destroy() - specified sequence not valid");
    // Sequences that came with the game's data file are refused, so Sequence_Destroy is reached
    // only for those made at run time. The test reads `s`, so it has to follow the null test.
    if (s->m_fromDataFile) return Error_Raise("sequence_destroy() - can't delete a sequence created in the IDE");
    Sequence_Destroy(s);
}

BUILTIN(F_SequenceExists)
{
    SetReal(result, 0);
    if (!Count(argc, 1, "sequence_exists() - requires a sequence ID or struct")) return;
    if (args[0].Kind() == VALUE_OBJECT)
    {
        auto* s = static_cast<CSequence*>(StructOfKind(&args[0], OBJECT_KIND_SEQUENCE));
        // A struct may still be held by a script after its sequence has left the table, and its
        // index may by then name another one. The sequence therefore exists only if the table
        // gives back this very object: a struct with index 4 answers 0 when slot 4 is empty or
        // holds a different sequence.
        SetReal(result, s && Sequence_Get(s->m_index) == s ? 1 : 0);
        return;
    }
    // The quiet read turns a reference of another type into -1, so asking about the wrong kind of
    // asset answers 0 here.
    SetReal(result, Sequence_Get(QuietIndex(args, 0, REFTYPE_SEQUENCE)) ? 1 : 0);
}

BUILTIN(F_SequenceGet)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "sequence_get() - requires a sequence ID")) return;
    CSequence* s = Sequence_FromValue(args, 0);
    if (!s) return Error_Raise("sequence_get() - specified sequence not valid");
    SetStruct(result, s);
}

// Replaces the object that a sequence instance uses for its instance keys. The third argument is
// either an object index or the id of a live instance, and the binding walk tells them apart by
// size.
BUILTIN(F_SequenceInstanceOverrideObject)
{
    SetReal(result, -1);
    if (!Count(argc, 3, "sequence_instance_override_object() - wrong number of arguments")) return;
    auto* instance = static_cast<CSequenceInstance*>(StructOfKind(&args[0], OBJECT_KIND_SEQUENCE_INSTANCE));
    if (!instance)
        return Error_Raise("sequence_instance_override_object() - specified sequence instance is not valid");
    // The struct can outlive the sequence it plays; then there are no tracks to walk and the
    // result stays -1.
    CSequence* s = Sequence_Get(instance->m_sequenceIndex);
    if (!s) return;
    const int32_t object = Arg_GetResourceChecked(args, 1, REFTYPE_OBJECT, nullptr, true, false);
    const int32_t replacement = Arg_GetInt32(args, 2);
    // Bindings are keyed by the path from the sequence down, as the update makes them.
    TrackPath_Push(s);
    // Matching keys only record the replacement during this call. Keys of other objects that have
    // no entry yet get their instance right away, and the layer of -1 places it at depth 0.
    Sequence_BindInstanceTracks(instance, s->m_firstTrack, object, replacement, -1);
    TrackPath_Pop();
}

// The table's key kind of a factory type number; 0 for an unsupported one.
int32_t KeyKindOf(int32_t type)
{
    switch (type)
    {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 13: case 14: case 17: case 18: return type;
    // The kinds for 15 and 16 come from named constants, while the types in the list above are
    // returned unchanged: 14 gives 14, and an unlisted 8 gives 0.
    case 15: return KEY_KIND_MESSAGE;
    case 16: return KEY_KIND_MOMENT;
    default: return 0;
    }
}

BUILTIN(F_SequenceKeyframeNew)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "sequencekeyframe_new() - requires a type parameter")) return;
    // The type is only checked, not stored: a keyframe is the same object for every track type,
    // and the kind belongs to the key data placed in it.
    if (!KeyKindOf(Arg_GetInt32(args, 0))) return Error_Raise("Unsupported keyframe type");
    SetStruct(result, new Keyframe());
}

BUILTIN(F_SequenceKeyframedataNew)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "sequencekeyframedata_new() - requires a type parameter")) return;
    const int32_t kind = KeyKindOf(Arg_GetInt32(args, 0));
    // An unsupported type gives kind 0 and never reaches the factory. A null from the factory ends
    // in the same error.
    CTrackKeyBase* key = kind ? TrackKey_Create(kind) : nullptr;
    if (!key) return Error_Raise("Unsupported keyframe type");
    SetStruct(result, key);
}

BUILTIN(F_SequenceTrackNew)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "sequencetrack_new() - requires a type parameter")) return;
    // The number goes to the factory directly and not through KeyKindOf, so the factory alone
    // decides which track types exist.
    CSequenceBaseTrack* track = SequenceTrack_Create(Arg_GetInt32(args, 0));
    if (!track) return Error_Raise("Unsupported track type");
    SetStruct(result, track);
}

// ---------------------------------------------------------------------------
// Tracks

#define TR_COUNT(n, name)                                                                                    \
    if (!Count(argc, n, name "() - wrong number of arguments")) return;                                      \
    CSequenceBaseTrack* t = SequenceTrack_FromValue(args, 0)

// The track getters work like the sequence ones: TR_COUNT declares `t` and returns on a wrong
// argument count, so the fallback result must already be stored.
BUILTIN(F_TrackGetName)
{
    SetReal(result, -1);
    TR_COUNT(1, "sequence_track_get_name");
    if (t) SetText(result, t->m_name);
}

BUILTIN(F_TrackGetType)
{
    SetReal(result, -1);
    TR_COUNT(1, "sequence_track_get_type");
    if (t) SetReal(result, t->m_type);
}

BUILTIN(F_TrackGetNumKeyframes)
{
    // A value that is no track counts as having 0 keyframes, while the name and type getters
    // answer -1.
    SetReal(result, 0);
    TR_COUNT(1, "sequence_track_get_numkeyframes");
    if (t) SetReal(result, t->GetKeyframeCount());
}

BUILTIN(F_TrackGetTracks)
{
    SetReal(result, 0);
    TR_COUNT(1, "sequence_track_get_tracks");
    if (t) SetArray(result, TrackIds(t->m_firstSub));
}

BUILTIN(F_TrackGetAnimcurves)
{
    SetReal(result, -1);
    TR_COUNT(1, "sequence_track_get_animcurves");
    if (!t) return;
    std::vector<int32_t> indices;
    // A null curve still takes a place, as -1, so position i in the array matches position i in
    // m_embeddedCurves.
    for (CAnimCurve* c : t->m_embeddedCurves) indices.push_back(c ? c->m_index : -1);
    SetArray(result, indices, REFTYPE_ANIMCURVE);
}

// One numeric entry for the map that F_TrackGetKeyframe builds. Integers, flags and floats are all
// widened to double.
DSMapArg Num(const char* key, double value)
{
    DSMapArg a;
    a.key = key;
    a.number = value;
    return a;
}

// A null string is stored as empty text, so the script finds a string under the key in either
// case.
DSMapArg Text(const char* key, const char* value)
{
    DSMapArg a;
    a.key = key;
    a.isString = true;
    a.text = value ? value : "";
    return a;
}

// The "curve_index" of a real key: its embedded curve's number when the
// track has a sub-track of that id, a library curve's index, else -1.
int32_t CurveIndexOf(CSequenceBaseTrack* track, const CRealTrackKey* key)
{
    if (key->m_curveIndex < 0) return -1;
    // The same number means two things. An embedded key with m_curveIndex 12 gives 12 only if a
    // direct sub-track has the id 12, and -1 otherwise. Without the flag, 12 is looked up in the
    // curve library.
    if (key->m_embedded)
    {
        for (CSequenceBaseTrack* sub = track->m_firstSub; sub; sub = sub->m_next)
            if (int32_t(sub->m_id) == key->m_curveIndex) return key->m_curveIndex;
        return -1;
    }
    CAnimCurve* curve = AnimCurve_Get(key->m_curveIndex);
    return curve ? curve->m_index : -1;
}

// Describes one keyframe as a new map: four entries that all types share, then the entries of the
// track's own type. Each early return leaves the -1, so a script can tell a missing keyframe from
// a map.
BUILTIN(F_TrackGetKeyframe)
{
    SetReal(result, -1);
    if (!Count(argc, 2, "sequence_track_get_keyframe() - wrong number of arguments")) return;
    const int32_t index = Arg_GetInt32(args, 1);
    if (index < 0) return;
    CSequenceBaseTrack* t = SequenceTrack_FromValue(args, 0);
    if (!t) return;
    // This list and the cases of the switch below have to name the same types. A type added only
    // here would give a map with just the shared entries, and one added only below would never be
    // reached.
    switch (t->m_type)
    {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 14: case 17: case 18: break;
    default: return;
    }
    IKeyframeStore* store = t->GetLinkedKeyframeStore();
    // The lower bound was tested on entry and the upper one is tested here, so a track with 3
    // keyframes accepts 0 to 2. A track without a store gives no keyframe.
    Keyframe* k = store && index < t->GetKeyframeCount() ? store->At(index) : nullptr;
    // Only the first key of the keyframe is described; keys on further channels do not appear in
    // the map.
    CTrackKeyBase* key = k ? k->GetFirstKey() : nullptr;
    // Key data of another kind than the track's is no key of the track.
    if (!key || key->m_keyKind != t->m_type) return;
    std::vector<DSMapArg> e = {Num("key", k->m_frame), Num("length", k->m_length), Num("stretch", k->m_stretch ? 1 : 0),
                               Num("disabled", k->m_disabled ? 1 : 0)};
    // The casts below rely on the test above that the key's kind equals the track's type. Without
    // it, a key of another class would be read through the wrong layout.
    switch (t->m_type)
    {
    case 1: e.push_back(Num("sprite_index", static_cast<CGraphicTrackKey*>(key)->m_spriteIndex)); break;
    case 2:
    {
        auto* a = static_cast<CAudioTrackKey*>(key);
        e.push_back(Num("sound_index", a->m_soundIndex));
        e.push_back(Num("emitter_index", a->m_emitterIndex));
        e.push_back(Num("mode", a->m_playbackMode));
        break;
    }
    case 3:
    {
        auto* r = static_cast<CRealTrackKey*>(key);
        e.push_back(Num("value", r->m_value));
        e.push_back(Num("curve_index", CurveIndexOf(t, r)));
        break;
    }
    case 4: e.push_back(Num("value", static_cast<CColorTrackKey*>(key)->m_colour)); break;
    case 5: e.push_back(Num("value", static_cast<CBoolTrackKey*>(key)->m_value ? 1 : 0)); break;
    case 6: e.push_back(Text("value", static_cast<CStringTrackKey*>(key)->m_value)); break;
    case 7: e.push_back(Num("sequence_index", static_cast<CSequenceTrackKey*>(key)->m_sequence)); break;
    case 14: e.push_back(Num("object_index", static_cast<CInstanceTrackKey*>(key)->m_objectIndex)); break;
    case 17:
    {
        auto* x = static_cast<CTextTrackKey*>(key);
        e.push_back(Text("text", x->m_text));
        // Only a stored 1 counts as wrapping; any other value is reported as 0.
        e.push_back(Num("wrap", x->m_wrap == 1 ? 1 : 0));
        // Both alignments share one integer, horizontal in the lowest byte and vertical in the
        // next: 0x0201 gives alignmentV 2 and alignmentH 1.
        e.push_back(Num("alignmentV", (x->m_alignment >> 8) & 0xFF));
        e.push_back(Num("alignmentH", x->m_alignment & 0xFF));
        e.push_back(Num("font_index", x->m_fontIndex));
        break;
    }
    case 18: e.push_back(Num("particle_index", static_cast<CParticleTrackKey*>(key)->m_particleSystemIndex)); break;
    }
    // Every successful call makes another map, and nothing here frees it, so the script that
    // receives it has to destroy it.
    SetReal(result, DS_CreateMapFromArgs(e));
}

// ---------------------------------------------------------------------------
// Animation curves

BUILTIN(F_AnimcurveGet)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "animcurve_get() - requires a curve ID")) return;
    CAnimCurve* c = AnimCurve_FromValue(args, 0);
    if (!c) return Error_Raise("animcurve_get() - specified curve not valid");
    SetStruct(result, c);
}

BUILTIN(F_AnimcurveGetChannel)
{
    SetReal(result, -1);
    if (!Count(argc, 2, "animcurve_get_channel() - wrong number of arguments")) return;
    CAnimCurve* c = nullptr;
    // Structs and numbers are handled apart because they fail differently: a struct that is no
    // curve raises an error, while a number without a curve leaves -1.
    if (args[0].Kind() == VALUE_OBJECT)
    {
        c = static_cast<CAnimCurve*>(StructOfKind(&args[0], OBJECT_KIND_ANIMCURVE));
        if (!c)
            return Error_Raise("animcurve_get_channel() - invalid object specified as curve object (either null or "
                               "wrong type)");
    }
    else
    {
        c = AnimCurve_Get(Arg_GetInt32(args, 0));
    }
    if (!c) return;
    // The second argument selects the channel by name or by position. An unknown name leaves -1
    // without an error, whereas a position out of range raises one.
    if (args[1].Kind() == VALUE_STRING)
    {
        const char* name = Arg_GetString(args, 1);
        // Null channels and channels without a name are passed over, and the first exact match
        // wins when two share a name.
        for (CAnimCurveChannel* ch : c->m_channels)
            if (ch && ch->m_name && name && std::strcmp(ch->m_name, name) == 0) return SetStruct(result, ch);
        return;
    }
    const int32_t i = Arg_GetInt32(args, 1);
    // The signed test comes before the cast to size_t, where a negative index would turn into a
    // huge one. With 2 channels, 0 and 1 pass while -1 and 2 raise.
    if (i < 0 || i >= int32_t(c->m_channels.size()))
        return Error_Raise("animcurve_get_channel() - specified channel index out of range");
    // A position can be in range and still hold no channel, which gets a message of its own.
    if (!c->m_channels[size_t(i)]) return Error_Raise("animcurve_get_channel() - specified channel is invalid");
    SetStruct(result, c->m_channels[size_t(i)]);
}

BUILTIN(F_AnimcurveGetChannelIndex)
{
    SetReal(result, -1);
    if (!Count(argc, 2, "animcurve_get_channel_index() - wrong number of arguments")) return;
    CAnimCurve* c = AnimCurve_FromValue(args, 0);
    if (!c) return Error_Raise("animcurve_get() - specified curve not valid");
    if (args[1].Kind() != VALUE_STRING)
        return Error_Raise("animcurve_get_channel() - second parameter must be channel name");
    const char* name = Arg_GetString(args, 1);
    // The position counts null slots too, so the number returned is one that animcurve_get_channel
    // accepts for the same channel. If no name matches, the loop ends and the -1 remains.
    for (size_t i = 0; i < c->m_channels.size(); ++i)
    {
        CAnimCurveChannel* ch = c->m_channels[i];
        if (ch && ch->m_name && name && std::strcmp(ch->m_name, name) == 0) return SetReal(result, double(i));
    }
}

BUILTIN(F_AnimcurveChannelEvaluate)
{
    SetReal(result, 0);
    if (!Count(argc, 2, "animcurvechannel_evaluate() - wrong number of arguments")) return;
    // Expects the channel struct itself, such as animcurve_get_channel returns. A whole curve has
    // another kind and is refused.
    auto* ch = static_cast<CAnimCurveChannel*>(StructOfKind(&args[0], OBJECT_KIND_ANIMCURVE_CHANNEL));
    if (!ch) return Error_Raise("animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
    SetReal(result, AnimCurve_EvaluateChannel(ch, Arg_GetFloat(args, 1)));
}

BUILTIN(F_AnimcurveCreate)
{
    SetReal(result, -1);
    CAnimCurve* c = AnimCurve_Alloc();
    if (!c) return Error_Raise("animcurve_create() - could not create new curve");
    SetStruct(result, c);
}

BUILTIN(F_AnimcurveDestroy)
{
    SetReal(result, -1);
    if (!Count(argc, 1, "animcurve_destroy() - requires a curve ID or object")) return;
    CAnimCurve* c = AnimCurve_FromValue(args, 0);
    if (!c) return Error_Raise("animcurve_destroy() - specified curve not valid");
    // As with sequences, curves from the data file are refused, and only those made at run time
    // are destroyed.
    if (c->m_fromDataFile) return Error_Raise("animcurve_destroy() - can't delete a curve created in the IDE");
    AnimCurve_Destroy(c);
}

BUILTIN(F_AnimcurveExists)
{
    SetReal(result, 0);
    if (!Count(argc, 1, "animcurve_exists() - requires an animcurve ID or struct")) return;
    if (args[0].Kind() == VALUE_OBJECT)
    {
        auto* c = static_cast<CAnimCurve*>(StructOfKind(&args[0], OBJECT_KIND_ANIMCURVE));
        // The same identity test as for sequences: a struct whose index now belongs to another
        // curve, or to none, does not exist.
        SetReal(result, c && AnimCurve_Get(c->m_index) == c ? 1 : 0);
        return;
    }
    SetReal(result, AnimCurve_Get(QuietIndex(args, 0, REFTYPE_ANIMCURVE)) ? 1 : 0);
}

BUILTIN(F_AnimcurveChannelNew)
{
    // The channel goes to the script on its own; nothing here adds it to a curve.
    SetStruct(result, new CAnimCurveChannel());
}

BUILTIN(F_AnimcurvePointNew)
{
    SetStruct(result, new CCurvePoint());
}

// Each row gives the script name, the function and its argument count. The timeline functions do
// not test argc themselves, so the count must cover the highest argument they read:
// timeline_moment_add_script reads args[2] and needs 3.
const BuiltinFunctionEntry kTimelineBuiltins[] = {
    {"timeline_exists", F_TimelineExists, 1},
    {"timeline_get_name", F_TimelineGetName, 1},
    {"timeline_add", F_TimelineAdd, 0},
    {"timeline_delete", F_TimelineDelete, 1},
    {"timeline_moment_clear", F_TimelineMomentClear, 2},
    {"timeline_clear", F_TimelineClear, 1},
    {"timeline_moment_add_script", F_TimelineMomentAddScript, 3},
    {"timeline_size", F_TimelineSize, 1},
    {"timeline_max_moment", F_TimelineMaxMoment, 1},
};

// Functions here that take arguments test the count again with Count, so a change to a row's
// number has to be made in the function as well.
const BuiltinFunctionEntry kSequenceBuiltins[] = {
    {"sequence_length", F_SequenceLength, 2},
    {"sequence_fps", F_SequenceFps, 2},
    {"sequence_loopmode", F_SequenceLoopmode, 2},
    {"sequence_name", F_SequenceName, 2},
    {"sequence_get_length", F_SequenceGetLength, 1},
    {"sequence_get_fps", F_SequenceGetFps, 1},
    {"sequence_get_loopmode", F_SequenceGetLoopmode, 1},
    {"sequence_get_name", F_SequenceGetName, 1},
    {"sequence_get_tracks", F_SequenceGetTracks, 1},
    {"sequence_track_get_name", F_TrackGetName, 1},
    {"sequence_track_get_type", F_TrackGetType, 1},
    {"sequence_track_get_animcurves", F_TrackGetAnimcurves, 1},
    {"sequence_track_get_numkeyframes", F_TrackGetNumKeyframes, 1},
    {"sequence_track_get_keyframe", F_TrackGetKeyframe, 2},
    {"sequence_track_get_tracks", F_TrackGetTracks, 1},
    {"animcurve_get", F_AnimcurveGet, 1},
    {"animcurve_get_channel", F_AnimcurveGetChannel, 2},
    {"animcurve_get_channel_index", F_AnimcurveGetChannelIndex, 2},
    {"animcurve_channel_evaluate", F_AnimcurveChannelEvaluate, 2},
    {"sequence_create", F_SequenceCreate, 0},
    {"sequence_destroy", F_SequenceDestroy, 1},
    {"sequence_get", F_SequenceGet, 1},
    {"sequence_exists", F_SequenceExists, 1},
    {"animcurve_create", F_AnimcurveCreate, 0},
    {"animcurve_destroy", F_AnimcurveDestroy, 1},
    {"animcurve_exists", F_AnimcurveExists, 1},
    {"animcurve_channel_new", F_AnimcurveChannelNew, 0},
    {"animcurve_point_new", F_AnimcurvePointNew, 0},
    {"sequence_keyframe_new", F_SequenceKeyframeNew, 1},
    {"sequence_keyframedata_new", F_SequenceKeyframedataNew, 1},
    {"sequence_track_new", F_SequenceTrackNew, 1},
    {"sequence_get_objects", F_SequenceGetObjects, 1},
    {"sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3},
};
} // namespace

void TimeLine_RegisterBuiltins()
{
    Function_AddTable(kTimelineBuiltins);
}

void Sequence_RegisterBuiltins()
{
    // For data with a major version below 2 none of the sequence and curve functions is
    // registered, while the timeline table has no such condition. The header therefore has to be
    // loaded before this call.
    if (g_Header.major < 2) return;
    Function_AddTable(kSequenceBuiltins);
}
