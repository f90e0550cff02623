/*
 * Gives scripts named properties on sequences, instances, tracks, keyframes, key data, curves and
 * evaluation nodes. A SequenceProperties_Setup overload binds a table of name, getter and setter
 * to an object, through a prototype shared by the objects of that class. An accessor casts self,
 * checks the index, then reads or writes the field. Setters check a whole array before they
 * replace anything, tell the collector about newly held objects, and mark edited key and curve
 * data as changed. Writes to nodes set override bits instead, so that the evaluation keeps the
 * script's values.
 */
#include "Files/TimeLine/Sequence_Properties.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Object/Event.h"
#include "Files/Code/Builtin.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Code/Error.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Code/ArgAccess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// ---------------------------------------------------------------------------
// Accessor plumbing: a getter gets (object, result, index), a setter
// (object, value, index), index ARRAY_INDEX_NONE when none was given.

int32_t GetIndex(const RValue* args)
{
    // A getter receives the index as its first argument.
    return int32_t(args[0].v64);
}

// A setter has the new value in front, so its index comes second.
int32_t SetIndex(const RValue* args)
{
    return int32_t(args[1].v64);
}

// Null when the object is of another class, and the accessors then return without touching result.
// Only the last cast checks anything, so self must point to an object derived from
// CSequenceBaseClass.
template <typename T> T* As(CInstance* self)
{
    auto* object = reinterpret_cast<KXObjectBase*>(self);
    return dynamic_cast<T*>(static_cast<CSequenceBaseClass*>(object));
}

// True means that the error has been raised and the accessor must return at once.
bool Refused(int32_t index)
{
    if (index == ARRAY_INDEX_NONE) return false;
    Error_RaiseText("trying to index a property which is not an array");
    return true;
}

// Scripts see a missing object as the number -1.
void SetObject(RValue& result, KXObjectBase* object)
{
    if (object)
        SetStruct(result, object);
    else
        SetReal(result, -1.0);
}

// A null text reads as undefined, which scripts can tell from an empty text.
void SetTextOrUndefined(RValue& result, const char* text)
{
    RValue_FreeIfRefCounted(&result);
    if (text)
        RValue_SetString(&result, text);
    else
        RValue_SetUndefined(&result);
}

// Values of other kinds are turned into text too. The caller owns the copy and must free it with
// delete[].
char* TextOf(const RValue* value)
{
    ValueText text;
    text.Append(value);
    const size_t n = text.Length();
    char* copy = new char[n + 1];
    std::memcpy(copy, text.Text(), n);
    copy[n] = 0;
    return copy;
}

// The copy is made before the old text is freed, so the field does not point to freed memory while
// the value is converted. The field must hold null or memory from new[].
void ReplaceText(char*& field, const RValue* value)
{
    char* copy = TextOf(value);
    delete[] field;
    field = copy;
}

// Reads n numbers (whole, or one by index) with the engine's range text.
void GetNumbers(RValue& result, const float* values, int32_t n, int32_t index)
{
    // For n = 4, indices 0 to 3 give one number and no index gives an array of four; anything else
    // raises an error and leaves result alone.
    if (index == ARRAY_INDEX_NONE)
        SetRealArray(result, values, n);
    else if (index < 0 || index >= n)
        Error_Raise("trying to access index %d from an array with %d elements", index, n);
    else
        SetReal(result, double(values[index]));
}

// Makes a new script array that holds the same objects. Changing the array does not change the C++
// list, while changing one of the objects does.
template <typename T> void SetArrayOf(RValue& result, const std::vector<T*>& items)
{
    RValue_FreeIfRefCounted(&result);
    RValueArray* array = Array_Create();
    RValue_SetArray(&result, array);
    // The array is already in result, and its holder owns what is allocated while it is resized
    // and filled.
    GCOwnerScope owner(array->m_pHolder);
    RValueArray_Resize(array, int32_t(items.size()));
    for (size_t i = 0; i < items.size(); ++i)
    {
        RValue* item = RValueArray_Item(array, int32_t(i));
        // The item is written field by field, not through a setter, so the collector has to be
        // told of the new reference by hand.
        item->pObj = items[i];
        item->flags = 0;
        item->kind = VALUE_OBJECT;
        GC_WriteBarrier(array->m_pHolder, items[i]);
    }
}

// The elements of an array value that must all be objects of one kind; false
// (with the error raised) at the first that is not. notArray: the value is
// not an array (ignored by every setter).
template <typename T>
bool ObjectsOf(const RValue* value, int32_t kind, const char* badEntry, const char* noStorage, std::vector<T*>& out,
               bool* notArray)
{
    *notArray = value->Kind() != VALUE_ARRAY || !value->pArray;
    // A value that is not an array raises no error, so the setters built on this quietly ignore
    // it.
    if (*notArray) return false;
    const RValueArray* array = value->pArray;
    const int32_t n = RValueArray_Length(array);
    if (n > 0 && !array->m_Array)
    {
        Error_RaiseText(noStorage);
        return false;
    }
    for (int32_t i = 0; i < n; ++i)
    {
        const RValue* item = &array->m_Array[i];
        if (item->Kind() != VALUE_OBJECT || !item->pObj || item->pObj->m_kind != kind)
        {
            // Some callers pass a message with a place for the entry number and others a plain
            // one, so the text decides how it is raised.
            if (std::strchr(badEntry, '%'))
                Error_Raise(badEntry, i);
            else
                Error_RaiseText(badEntry);
            return false;
        }
        // The kind check above is what makes these unchecked casts valid. After a failure out may
        // hold the entries before the bad one, so callers must not use it then.
        out.push_back(static_cast<T*>(static_cast<CSequenceBaseClass*>(item->pObj)));
    }
    return true;
}

template <typename T>
void GetIndexed(RValue& result, const std::vector<T*>& items, int32_t index, const char* outOfRange)
{
    if (index == ARRAY_INDEX_NONE)
    {
        SetArrayOf(result, items);
        return;
    }
    // Negative indices are caught first, because as size_t they would turn into huge numbers.
    if (index < 0 || size_t(index) >= items.size())
    {
        Error_Raise(outOfRange, index, int32_t(items.size()));
        return;
    }
    SetObject(result, items[size_t(index)]);
}


// Plain number fields: read as numbers, written as the field's type.
template <typename C, typename F, F C::*Field> BUILTIN(GetNumber)
{
    // On a wrong class or a given index result keeps what it held.
    C* o = As<C>(self);
    if (!o || Refused(GetIndex(args))) return;
    SetReal(result, double(o->*Field));
}

template <typename C, typename F, F C::*Field> BUILTIN(SetNumber)
{
    C* o = As<C>(self);
    if (!o || Refused(SetIndex(args))) return;
    // Whole-number fields go through the int32 conversion and floating-point ones through the real
    // one, before the cast to the field's own type.
    if constexpr (std::is_floating_point_v<F>)
        o->*Field = F(RValue_ToReal(&args[0]));
    else
        o->*Field = F(RValue_ToInt32(&args[0]));
    o->MarkChanged();
}

template <typename C, char* C::*Field> BUILTIN(GetTextField)
{
    C* o = As<C>(self);
    if (!o || Refused(GetIndex(args))) return;
    SetTextOrUndefined(result, o->*Field);
}

// The field owns its text: the old one is freed and a fresh copy is stored.
template <typename C, char* C::*Field> BUILTIN(SetTextField)
{
    C* o = As<C>(self);
    if (!o || Refused(SetIndex(args))) return;
    ReplaceText(o->*Field, &args[0]);
    o->MarkChanged();
}

// Expands to a getter and a setter for one field, which fill the last two places of a table row.
// The field's type is taken from its declaration, so a changed field type needs no edit here.
#define NUMBER(C, field) GetNumber<C, decltype(C::field), &C::field>, SetNumber<C, decltype(C::field), &C::field>
// The field must be a char* that owns its text, since the setter frees the old one.
#define TEXT(C, field) GetTextField<C, &C::field>, SetTextField<C, &C::field>

// ---------------------------------------------------------------------------
// CSequence

BUILTIN(SeqGetName)
{
    CSequence* s = As<CSequence>(self);
    if (!s || Refused(GetIndex(args))) return;
    SetTextOrUndefined(result, s->m_name);
}

BUILTIN(SeqSetName)
{
    CSequence* s = As<CSequence>(self);
    if (!s || Refused(SetIndex(args))) return;
    ReplaceText(s->m_name, &args[0]);
}

BUILTIN(SeqSetLoopMode)
{
    CSequence* s = As<CSequence>(self);
    if (!s || Refused(SetIndex(args))) return;
    const int32_t mode = RValue_ToInt32(&args[0]);
    // These are the modes that WrapHeadPosition handles. Another value is written to the console
    // and the old mode stays; no script error is raised.
    if (mode >= 0 && mode <= 2)
        s->m_loopMode = mode;
    else
        g_pDebugConsole->Output("Trying to set loopmode property of sequence to out-of-bounds value %f\n",
                                RValue_ToReal(&args[0]));
}

BUILTIN(SeqSetSpeed)
{
    CSequence* s = As<CSequence>(self);
    if (!s || Refused(SetIndex(args))) return;
    // A negative speed is allowed: Sequence_UpdateInstance then moves the head against its
    // direction.
    s->m_playbackSpeed = float(RValue_ToReal(&args[0]));
}

BUILTIN(SeqSetSpeedType)
{
    CSequence* s = As<CSequence>(self);
    if (!s || Refused(SetIndex(args))) return;
    const int32_t type = RValue_ToInt32(&args[0]);
    // Type 0 means frames per second, which the update divides by the game's fps; type 1 is used
    // as frames per update.
    if (type == 0 || type == 1)
        s->m_playbackSpeedType = type;
    else
        g_pDebugConsole->Output("Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n",
                                RValue_ToReal(&args[0]));
}

BUILTIN(SeqSetLength)
{
    CSequence* s = As<CSequence>(self);
    if (!s || Refused(SetIndex(args))) return;
    // A negative length becomes 0. The head wrapping tests for a length above 0 before it divides
    // by it.
    s->m_length = std::max(float(RValue_ToReal(&args[0])), 0.0f);
}

template <float CSequence::*Field> BUILTIN(SeqSetFloat)
{
    CSequence* s = As<CSequence>(self);
    if (!s || Refused(SetIndex(args))) return;
    s->*Field = float(RValue_ToReal(&args[0]));
}

BUILTIN(SeqSetVolume)
{
    CSequence* s = As<CSequence>(self);
    if (!s || Refused(SetIndex(args))) return;
    const float v = float(RValue_ToReal(&args[0]));
    // Written so that NaN gives 0 as well as negative input, since NaN > 0 is false.
    s->m_volume = v > 0.0f ? v : 0.0f;
}

// The read half for properties whose setter is a separate function, or that cannot be set.
template <typename C, typename F, F C::*Field> BUILTIN(GetPlain)
{
    C* o = As<C>(self);
    if (!o || Refused(GetIndex(args))) return;
    SetReal(result, double(o->*Field));
}

template <IKeyframeStore* CSequence::*Store> BUILTIN(SeqGetEvents)
{
    CSequence* s = As<CSequence>(self);
    if (!s || Refused(GetIndex(args))) return;
    // A missing store reads as -1, while an empty one reads as an empty array.
    if (!(s->*Store))
    {
        SetReal(result, -1.0);
        return;
    }
    SetArrayOf(result, (s->*Store)->m_keys);
}

// Replaces the keyframes of a store from an array value (an event store of a
// sequence, or a track's store); `corrupt` is raised when there is no store.
void SetStoreKeyframes(IKeyframeStore* store, const RValue* value, int32_t index, const char* corrupt)
{
    // The list can be replaced only as a whole, since every entry has to be checked before the
    // store is touched.
    if (index != ARRAY_INDEX_NONE)
    {
        Error_RaiseText("Can't currently set an individual element of the keyframes property");
        return;
    }
    if (!store)
    {
        Error_RaiseText(corrupt);
        return;
    }
    std::vector<Keyframe*> keys;
    bool notArray = false;
    if (!ObjectsOf(value, OBJECT_KIND_KEYFRAME, "Invalid value found in keyframe array passed to keyframes property",
                   "Invalid value found in keyframe array passed to keyframes property", keys, &notArray))
        return;
    // Reached only when every entry is a keyframe, so a bad array leaves the old keyframes in
    // place.
    store->SetKeyframes(keys);
}

template <IKeyframeStore* CSequence::*Store> BUILTIN(SeqSetEvents)
{
    CSequence* s = As<CSequence>(self);
    if (!s) return;
    // The index is passed on, not refused here, so the script gets the error text about keyframes.
    SetStoreKeyframes(s->*Store, &args[0], SetIndex(args), "Sequence data is corrupted");
}

// Walks the m_next links in order. The walk ends only at a null link, which is why TracksFrom
// turns away lists that would close into a ring.
std::vector<CSequenceBaseTrack*> TrackList(CSequenceBaseTrack* first)
{
    std::vector<CSequenceBaseTrack*> out;
    for (CSequenceBaseTrack* t = first; t; t = t->m_next)
        out.push_back(t);
    return out;
}

BUILTIN(SeqGetTracks)
{
    CSequence* s = As<CSequence>(self);
    if (!s) return;
    GetIndexed(result, TrackList(s->m_firstTrack), GetIndex(args),
               "trying to access index %d from an array with %d elements");
}

// The tracks of an array for a track list (of owner, a track, or of a
// sequence when null). A track given twice, or one that holds the owner,
// would make the list or the tree run in a circle.
bool TracksFrom(const RValue* value, int32_t index, std::vector<CSequenceBaseTrack*>& tracks,
                const CSequenceBaseTrack* owner = nullptr)
{
    if (index != ARRAY_INDEX_NONE)
    {
        Error_RaiseText("Can't currently set an individual element of the tracks property");
        return false;
    }
    bool notArray = false;
    if (!ObjectsOf(value, OBJECT_KIND_TRACK, "Entry %d in array passed to tracks property is not a track",
                   "Invalid array passed to tracks property", tracks, &notArray))
        return false;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        // Looks for the track among the entries before it: in [a, b, a] entry 2 is found at
        // position 0 and refused. Linked twice, its one m_next could not lead on to two places.
        if (std::find(tracks.begin(), tracks.begin() + ptrdiff_t(i), tracks[i]) != tracks.begin() + ptrdiff_t(i))
        {
            Error_Raise("Entry %d in array passed to tracks property is already in the array", int32_t(i));
            return false;
        }
        // A track that is the owner's ancestor would become its child as well, and a walk down the
        // tree would not end.
        if (owner && tracks[i]->Holds(owner))
        {
            Error_Raise("Entry %d in array passed to tracks property holds the track it is given to", int32_t(i));
            return false;
        }
    }
    return true;
}

BUILTIN(SeqSetTracks)
{
    CSequence* s = As<CSequence>(self);
    std::vector<CSequenceBaseTrack*> tracks;
    // The list is relinked only when every entry has passed.
    if (!s || !TracksFrom(&args[0], SetIndex(args), tracks)) return;
    s->SetTracks(tracks);
}

// The setter of read-only properties: a write is accepted without error and changes nothing.
BUILTIN(NoSet) {}

// A row is the name scripts use, the getter and the setter.
const NativeClassMember kSequenceMembers[] = {
    {"name", SeqGetName, SeqSetName},
    {"loopmode", GetPlain<CSequence, int32_t, &CSequence::m_loopMode>, SeqSetLoopMode},
    {"playbackSpeed", GetPlain<CSequence, float, &CSequence::m_playbackSpeed>, SeqSetSpeed},
    {"playbackSpeedType", GetPlain<CSequence, int32_t, &CSequence::m_playbackSpeedType>, SeqSetSpeedType},
    {"length", GetPlain<CSequence, float, &CSequence::m_length>, SeqSetLength},
    {"xorigin", GetPlain<CSequence, float, &CSequence::m_xOrigin>, SeqSetFloat<&CSequence::m_xOrigin>},
    {"yorigin", GetPlain<CSequence, float, &CSequence::m_yOrigin>, SeqSetFloat<&CSequence::m_yOrigin>},
    {"volume", GetPlain<CSequence, float, &CSequence::m_volume>, SeqSetVolume},
    {"messageEventKeyframes", SeqGetEvents<&CSequence::m_messageEvents>, SeqSetEvents<&CSequence::m_messageEvents>},
    {"momentKeyframes", SeqGetEvents<&CSequence::m_moments>, SeqSetEvents<&CSequence::m_moments>},
    {"tracks", SeqGetTracks, SeqSetTracks},
};

// ---------------------------------------------------------------------------
// Sequence instances (the playing state is driven elsewhere; these read it)

BUILTIN(InstGetSequence)
{
    CSequenceInstance* i = As<CSequenceInstance>(self);
    if (!i || Refused(GetIndex(args))) return;
    // Gives the sequence object when the index still names one, else the bare index as a number.
    if (CSequence* s = Sequence_Get(i->m_sequenceIndex))
        SetObject(result, s);
    else
        SetReal(result, double(i->m_sequenceIndex));
}

BUILTIN(InstSetSequence)
{
    CSequenceInstance* i = As<CSequenceInstance>(self);
    if (!i || Refused(SetIndex(args))) return;
    const RValue* value = &args[0];
    int32_t index;
    if (value->Kind() == VALUE_OBJECT)
    {
        if (!value->pObj)
        {
            g_pDebugConsole->Output("sequence property - invalid sequence specified\n");
            return;
        }
        if (value->pObj->m_kind != OBJECT_KIND_SEQUENCE)
        {
            g_pDebugConsole->Output("sequence property - specified object is not a sequence\n");
            return;
        }
        // Objects and numbers both end up as a table index, as that is all the instance keeps.
        index = static_cast<CSequence*>(static_cast<CSequenceBaseClass*>(value->pObj))->m_index;
    }
    else
    {
        index = RValue_ToInt32(value);
        if (!Sequence_Exists(index))
        {
            g_pDebugConsole->Output("sequence property - specified sequence does not exist\n");
            return;
        }
    }
    // Only the index changes: head, direction and the started flag stay as they were.
    i->m_sequenceIndex = index;
    // The instance names the sequence by index, so the collector is told here that it now depends
    // on it.
    GC_WriteBarrier(i, Sequence_Get(index));
    g_pDebugConsole->Output("setting sequence ID %d!!!\n", RValue_ToInt32(value));
}

// Negative input and NaN give 0. Large values and positive infinity pass through; for the head
// they are cut to the sequence's length afterwards.
float FiniteOrZero(double d)
{
    return std::isnan(d) || d < 0.0 ? 0.0f : float(d);
}

BUILTIN(InstSetHead)
{
    CSequenceInstance* i = As<CSequenceInstance>(self);
    if (!i || Refused(SetIndex(args))) return;
    float head = FiniteOrZero(RValue_ToReal(&args[0]));
    // With length 60 a head of 75 becomes 60. When the sequence is not found, no upper limit
    // applies.
    if (const CSequence* s = Sequence_Get(i->m_sequenceIndex)) head = std::min(head, s->m_length);
    // Both move, so the jump itself passes no moment.
    i->m_headPosition = head;
    i->m_lastHeadPosition = head;
}

BUILTIN(InstSetDirection)
{
    CSequenceInstance* i = As<CSequenceInstance>(self);
    if (!i || Refused(SetIndex(args))) return;
    const double d = RValue_ToReal(&args[0]);
    // Only the sign counts, so 5 gives 1 and -0.2 gives -1. Zero and NaN leave the direction as it
    // was.
    if (d > 0.0)
        i->m_headDirection = 1.0f;
    else if (d < 0.0)
        i->m_headDirection = -1.0f;
}

BUILTIN(InstSetSpeed)
{
    CSequenceInstance* i = As<CSequenceInstance>(self);
    if (!i || Refused(SetIndex(args))) return;
    // Any sign is taken: 0 holds the head still and a negative scale turns its movement round.
    i->m_speedScale = float(RValue_ToReal(&args[0]));
}

BUILTIN(InstSetVolume)
{
    CSequenceInstance* i = As<CSequenceInstance>(self);
    if (!i || Refused(SetIndex(args))) return;
    i->m_volume = FiniteOrZero(RValue_ToReal(&args[0]));
}

// The flags are bytes in the instance, shown to scripts as true or false.
template <uint8_t CSequenceInstance::*Field> BUILTIN(InstGetFlag)
{
    CSequenceInstance* i = As<CSequenceInstance>(self);
    if (!i || Refused(GetIndex(args))) return;
    SetBool(result, i->*Field != 0);
}

// The nodes in list order. The vector only borrows them and is to be used at once.
std::vector<TrackEvalNode*> NodeList(TrackEvalNode* first)
{
    std::vector<TrackEvalNode*> nodes;
    for (TrackEvalNode* n = first; n; n = n->m_next)
        nodes.push_back(n);
    return nodes;
}

BUILTIN(InstGetActiveTracks)
{
    CSequenceInstance* i = As<CSequenceInstance>(self);
    if (!i) return;
    GetIndexed(result, NodeList(i->m_rootNode), GetIndex(args),
               "trying to access index %d from an array with %d elements");
}

// The type is tested before the cast, because other element kinds have no instance index. Null
// counts as no match.
bool PlaysInstance(const CLayerElement* element, const CSequenceInstance* instance)
{
    return element && element->m_type == LAYER_ELEMENT_SEQUENCE &&
           static_cast<const CLayerSequenceElement*>(element)->m_instanceIndex == instance->m_index;
}

BUILTIN(InstGetElementId)
{
    CSequenceInstance* i = As<CSequenceInstance>(self);
    if (!i || Refused(GetIndex(args))) return;
    CRoom* room = Room_GetCurrent();
    int32_t found = -1;
    // The remembered id is trusted only while that element still plays this instance; otherwise
    // every layer of the room is searched.
    if (room && i->m_elementId != -1 && PlaysInstance(Layer_FindElement(room, i->m_elementId), i))
        found = i->m_elementId;
    else if (RoomLayers* layers = room ? Layer_RoomData(room) : nullptr)
    {
        // The outer loop stops at the first match too, since the inner break leaves just one
        // layer's elements.
        for (CLayer* layer = layers->head; layer && found == -1; layer = layer->m_pNext)
            for (CLayerElement* e = layer->m_elementsHead; e; e = e->m_pNext)
                if (PlaysInstance(e, i))
                {
                    found = e->m_id;
                    break;
                }
    }
    // Remembered for the next read. When nothing matched this stores -1, and the next read
    // searches again.
    i->m_elementId = found;
    SetReal(result, double(found));
}

// The variable's address is a template argument, so one function body serves several globals and
// self is not needed. For async_load the value is set while a message is being sent and is -1
// after it.
template <int32_t* Variable> BUILTIN(InstGetGlobal)
{
    if (Refused(GetIndex(args))) return;
    SetReal(result, double(*Variable));
}

// Rows with NoSet are states that the playing code drives; scripts can only read them.
const NativeClassMember kInstanceMembers[] = {
    {"sequence", InstGetSequence, InstSetSequence},
    {"headPosition", GetPlain<CSequenceInstance, float, &CSequenceInstance::m_headPosition>, InstSetHead},
    {"headDirection", GetPlain<CSequenceInstance, float, &CSequenceInstance::m_headDirection>, InstSetDirection},
    {"speedScale", GetPlain<CSequenceInstance, float, &CSequenceInstance::m_speedScale>, InstSetSpeed},
    {"volume", GetPlain<CSequenceInstance, float, &CSequenceInstance::m_volume>, InstSetVolume},
    {"paused", InstGetFlag<&CSequenceInstance::m_paused>, NoSet},
    {"finished", InstGetFlag<&CSequenceInstance::m_finished>, NoSet},
    {"activeTracks", InstGetActiveTracks, NoSet},
    {"elementID", InstGetElementId, NoSet},
    {"async_load", InstGetGlobal<&g_AsyncLoad>, NoSet},
    {"event_data", InstGetGlobal<&g_EventDataMap>, NoSet},
};

// ---------------------------------------------------------------------------
// Tracks

BUILTIN(TrackGetName)
{
    CSequenceBaseTrack* t = As<CSequenceBaseTrack>(self);
    if (!t || Refused(GetIndex(args))) return;
    SetTextOrUndefined(result, t->m_name);
}

BUILTIN(TrackSetName)
{
    CSequenceBaseTrack* t = As<CSequenceBaseTrack>(self);
    if (!t || Refused(SetIndex(args))) return;
    char* text = TextOf(&args[0]);
    // The text is freed on the next line, so SetName must not keep this pointer.
    t->SetName(text, true);
    delete[] text;
}

BUILTIN(TrackGetTracks)
{
    CSequenceBaseTrack* t = As<CSequenceBaseTrack>(self);
    if (!t) return;
    GetIndexed(result, TrackList(t->m_firstSub), GetIndex(args),
               "trying to access index %d from an array with %d elements");
}

BUILTIN(TrackSetTracks)
{
    CSequenceBaseTrack* t = As<CSequenceBaseTrack>(self);
    std::vector<CSequenceBaseTrack*> tracks;
    // The track itself is passed as owner, so that a list holding one of its ancestors is refused.
    if (!t || !TracksFrom(&args[0], SetIndex(args), tracks, t)) return;
    t->SetSubTracks(tracks);
}

// A linked track shows (and edits) the keyframes at the end of its links.
BUILTIN(TrackGetKeyframes)
{
    CSequenceBaseTrack* t = As<CSequenceBaseTrack>(self);
    if (!t) return;
    IKeyframeStore* store = t->GetLinkedKeyframeStore();
    // A track without a store, its own or a linked one, reads as -1 and not as an empty array.
    if (!store)
    {
        SetReal(result, -1.0);
        return;
    }
    GetIndexed(result, store->m_keys, GetIndex(args), "trying to access index %d from an array with %d elements");
}

BUILTIN(TrackSetKeyframes)
{
    CSequenceBaseTrack* t = As<CSequenceBaseTrack>(self);
    if (!t) return;
    // For a linked track the store belongs to the track at the end of the links, so every track
    // linked to it changes too.
    SetStoreKeyframes(t->GetLinkedKeyframeStore(), &args[0], SetIndex(args), "Track data is corrupted");
}

BUILTIN(TrackGetTraits)
{
    CSequenceBaseTrack* t = As<CSequenceBaseTrack>(self);
    if (!t || Refused(GetIndex(args))) return;
    // Given as an int32 value, unlike the other numbers of a track, which read as reals.
    SetInt32(result, t->m_traits);
}

BUILTIN(TrackGetInterpolation)
{
    // Null for tracks that are not parameter tracks, which makes the read do nothing.
    CSequenceParameterTrack* t = As<CSequenceParameterTrack>(self);
    if (!t || Refused(GetIndex(args))) return;
    SetReal(result, double(t->m_interpolation));
}

BUILTIN(TrackSetInterpolation)
{
    CSequenceParameterTrack* t = As<CSequenceParameterTrack>(self);
    if (!t || Refused(SetIndex(args))) return;
    const int32_t mode = RValue_ToInt32(&args[0]);
    // Another mode is reported on the console and the track stays unchanged and unmarked.
    if (mode != 0 && mode != 1)
    {
        g_pDebugConsole->Output("Trying to set interpolation property of track to out-of-bounds value %f\n",
                                RValue_ToReal(&args[0]));
        return;
    }
    t->m_interpolation = mode;
    t->MarkChanged();
}

// A clip-mask track's mask (type 9) or subject (type 10) sub-track.
template <int32_t Type> BUILTIN(TrackGetPart)
{
    CSequenceBaseTrack* t = As<CSequenceBaseTrack>(self);
    if (!t || Refused(GetIndex(args))) return;
    // Reads as -1 when the track has no sub-track of the type.
    SetObject(result, t->FindSubTrackOfType(Type));
}

template <int32_t Type> BUILTIN(TrackSetPart)
{
    CSequenceBaseTrack* t = As<CSequenceBaseTrack>(self);
    if (!t || Refused(SetIndex(args))) return;
    const RValue* v = &args[0];
    CSequenceBaseTrack* part = nullptr;
    // Anything that is not a track object leaves part null and falls into the error below.
    if (v->Kind() == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_TRACK)
        part = static_cast<CSequenceBaseTrack*>(static_cast<CSequenceBaseClass*>(v->pObj));
    // One that holds the clip mask cannot go under it.
    if (!part || part->m_type != Type || part->Holds(t))
    {
        Error_RaiseText(Type == TRACK_CLIPMASK_MASK ? "Attempting to set mask track to an invalid value"
                                                    : "Attempting to set subject track to an invalid value");
        return;
    }
    t->SetSubTrackOfType(part, Type);
    t->MarkChanged();
}

template <int32_t Tag> BUILTIN(TrackGetTagFlag)
{
    CSequenceBaseTrack* t = As<CSequenceBaseTrack>(self);
    if (!t || Refused(GetIndex(args))) return;
    // The tag stands for the opposite of the property: a track without the tag reads true, so new
    // tracks need no tags to be visible and enabled.
    SetBool(result, t->FindTag(Tag) == nullptr);
}

template <int32_t Tag> BUILTIN(TrackSetTagFlag)
{
    CSequenceBaseTrack* t = As<CSequenceBaseTrack>(self);
    if (!t || Refused(SetIndex(args))) return;
    const bool on = RValue_ToBool(&args[0]);
    // Turning the property off adds a tag only when there is none, so writing false twice does not
    // leave two.
    if (!on && !t->FindTag(Tag))
        t->SetTag(Tag == 1 ? static_cast<TrackTag*>(new TagInvisible()) : new TagDisable());
    else if (on && t->m_tags)
    {
        // Find may give null when the property was already on, which delete accepts. Remove then
        // takes the entry itself out of the map.
        delete t->m_tags->Find(Tag);
        t->m_tags->Remove(Tag);
    }
}

BUILTIN(TrackGetLinked)
{
    CSequenceBaseTrack* t = As<CSequenceBaseTrack>(self);
    if (!t || Refused(GetIndex(args))) return;
    // Tells just whether there is a link; the track itself is read through "linkedTrack".
    SetBool(result, t->GetLinkedTrack() != nullptr);
}

BUILTIN(TrackGetLinkedTrack)
{
    CSequenceBaseTrack* t = As<CSequenceBaseTrack>(self);
    if (!t || Refused(GetIndex(args))) return;
    SetObject(result, t->GetLinkedTrack());
}

BUILTIN(TrackSetType)
{
    // The type comes with the class: only reading it makes sense.
    (void)self;
    (void)args;
}

// The ten properties of every track, in their order.
// clang-format off
#define TRACK_MEMBERS                                                                                        \
    {"type", GetPlain<CSequenceBaseTrack, int32_t, &CSequenceBaseTrack::m_type>, TrackSetType},              \
    {"name", TrackGetName, TrackSetName},                                                                    \
    {"subType", GetPlain<CSequenceBaseTrack, int32_t, &CSequenceBaseTrack::m_subType>, NoSet},               \
    {"traits", TrackGetTraits, SetNumber<CSequenceBaseTrack, int32_t, &CSequenceBaseTrack::m_traits>},       \
    {"tracks", TrackGetTracks, TrackSetTracks},                                                              \
    {"visible", TrackGetTagFlag<1>, TrackSetTagFlag<1>},                                                     \
    {"enabled", TrackGetTagFlag<2>, TrackSetTagFlag<2>},                                                     \
    {"linked", TrackGetLinked, NoSet},                                                                       \
    {"linkedTrack", TrackGetLinkedTrack, NoSet},                                                             \
    {"keyframes", TrackGetKeyframes, TrackSetKeyframes}
// clang-format on

const NativeClassMember kTrackMembers[] = {TRACK_MEMBERS};
// The shared rows come first and the class's own rows after them, so the table is complete by
// itself and a new shared row reaches every track class.
const NativeClassMember kParameterTrackMembers[] = {
    TRACK_MEMBERS, {"interpolation", TrackGetInterpolation, TrackSetInterpolation}};
// Both parts use the same pair of templates. They are ordinary sub-tracks, told apart by their
// type.
const NativeClassMember kClipMaskTrackMembers[] = {TRACK_MEMBERS,
                                                   {"mask", TrackGetPart<TRACK_CLIPMASK_MASK>,
                                                    TrackSetPart<TRACK_CLIPMASK_MASK>},
                                                   {"subject", TrackGetPart<TRACK_CLIPMASK_SUBJECT>,
                                                    TrackSetPart<TRACK_CLIPMASK_SUBJECT>}};

// ---------------------------------------------------------------------------
// Keyframe stores and keyframes

BUILTIN(StoreGetKeyframes)
{
    IKeyframeStore* s = As<IKeyframeStore>(self);
    // One getter serves every store; the index, if given, picks a single keyframe.
    if (!s) return;
    GetIndexed(result, s->m_keys, GetIndex(args), "trying to access index %d from an array with %d elements");
}

BUILTIN(StoreSetKeyframes)
{
    IKeyframeStore* s = As<IKeyframeStore>(self);
    if (!s) return;
    // The store is the object itself here, so the missing-store error cannot arise on this path.
    SetStoreKeyframes(s, &args[0], SetIndex(args), "Sequence data is corrupted");
}

template <uint8_t Keyframe::*Field> BUILTIN(KeyGetFlag)
{
    Keyframe* k = As<Keyframe>(self);
    if (!k || Refused(GetIndex(args))) return;
    SetBool(result, k->*Field != 0);
}

template <uint8_t Keyframe::*Field> BUILTIN(KeySetFlag)
{
    Keyframe* k = As<Keyframe>(self);
    if (!k || Refused(SetIndex(args))) return;
    // Stored as exactly 0 or 1, whatever kind of value the script wrote.
    k->*Field = RValue_ToBool(&args[0]) ? 1 : 0;
    k->MarkChanged();
}

// The key data in the map's storage order.
std::vector<CTrackKeyBase*> ChannelList(const Keyframe* k)
{
    std::vector<CTrackKeyBase*> out;
    // A keyframe without a map reads as an empty list.
    if (k->m_channels)
        for (auto& e : *k->m_channels)
            out.push_back(e.v);
    return out;
}

// The whole list reads in channel order; one element by index reads in the
// map's own order.
BUILTIN(KeyGetChannels)
{
    Keyframe* k = As<Keyframe>(self);
    if (!k) return;
    std::vector<CTrackKeyBase*> keys = ChannelList(k);
    // The stable sort keeps map order between keys whose m_channel is equal.
    if (GetIndex(args) == ARRAY_INDEX_NONE)
        std::stable_sort(keys.begin(), keys.end(),
                         [](const CTrackKeyBase* a, const CTrackKeyBase* b) { return a->m_channel < b->m_channel; });
    GetIndexed(result, keys, GetIndex(args), "trying to access index %d from an array with %d elements");
}

BUILTIN(KeySetChannels)
{
    Keyframe* k = As<Keyframe>(self);
    if (!k) return;
    if (SetIndex(args) != ARRAY_INDEX_NONE)
    {
        Error_RaiseText("Can't currently set an individual element of the channels property");
        return;
    }
    std::vector<CTrackKeyBase*> keys;
    bool notArray = false;
    if (!ObjectsOf(&args[0], OBJECT_KIND_TRACK_KEY, "Entry %d in array passed to channels property is not an keyframe channel",
                   "Invalid array passed to channels property", keys, &notArray))
        return;
    // The new map is filled completely before the old one is dropped, so the keyframe does not
    // hold a half-built one.
    auto* map = new KeyChannelMap(1);
    for (CTrackKeyBase* key : keys)
    {
        map->Insert(key->m_channel, key);
        // The keyframe now refers to this key through the map, which the collector cannot notice
        // by itself.
        GC_WriteBarrier(k, key);
    }
    // Only the map goes; the key objects that were in it are not deleted here.
    delete k->m_channels;
    k->m_channels = map;
    k->MarkChanged();
}

// The numbers and flags mark the keyframe as changed on every write, so the code that reads its
// stamp can notice them.
const NativeClassMember kKeyframeMembers[] = {
    {"frame", NUMBER(Keyframe, m_frame)},
    {"length", NUMBER(Keyframe, m_length)},
    {"stretch", KeyGetFlag<&Keyframe::m_stretch>, KeySetFlag<&Keyframe::m_stretch>},
    {"disabled", KeyGetFlag<&Keyframe::m_disabled>, KeySetFlag<&Keyframe::m_disabled>},
    {"channels", KeyGetChannels, KeySetChannels},
};

// ---------------------------------------------------------------------------
// Key data

template <typename C> BUILTIN(KeyGetChannel)
{
    CTrackKeyBase* k = As<CTrackKeyBase>(self);
    if (!k || Refused(GetIndex(args))) return;
    SetReal(result, double(k->m_channel));
}

BUILTIN(KeySetChannel)
{
    CTrackKeyBase* k = As<CTrackKeyBase>(self);
    if (!k || Refused(SetIndex(args))) return;
    // Only the field is written: the entry in the keyframe's map stays under the key it was
    // inserted with.
    k->m_channel = RValue_ToInt32(&args[0]);
    k->MarkChanged();
}

// The row that the key data tables share, placed first in each.
#define CHANNEL {"channel", KeyGetChannel<CTrackKeyBase>, KeySetChannel}

BUILTIN(ParamGetCurve)
{
    CParameterKey* k = As<CParameterKey>(self);
    if (!k || Refused(GetIndex(args))) return;
    // GetCurve hides whether the curve comes from the table or is the key's own; none reads as -1.
    SetObject(result, k->GetCurve());
}

BUILTIN(ParamSetCurve)
{
    CParameterKey* k = As<CParameterKey>(self);
    if (!k || Refused(SetIndex(args))) return;
    const RValue* v = &args[0];
    CAnimCurve* curve = nullptr;
    // A curve object is taken as it is. Any other value is read as a table index, and the
    // assignment inside the condition also tests whether that lookup found a curve.
    if (v->Kind() == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_ANIMCURVE)
        curve = static_cast<CAnimCurve*>(static_cast<CSequenceBaseClass*>(v->pObj));
    else if (!(curve = AnimCurve_Get(RValue_ToInt32(v))))
    {
        Error_RaiseText("Invalid curve passed to curve property of keyframe channel");
        return;
    }
    // A curve outside the table becomes the key's own.
    k->m_curveIndex = curve->m_index;
    k->m_embedded = curve->m_index == -1 ? 1 : 0;
    k->m_curve = k->m_embedded ? curve : nullptr;
    GC_WriteBarrier(k, curve);
    k->MarkChanged();
}

BUILTIN(RealGet)
{
    CRealTrackKey* k = As<CRealTrackKey>(self);
    if (!k || Refused(GetIndex(args))) return;
    SetReal(result, double(k->m_value));
}

BUILTIN(RealSet)
{
    CRealTrackKey* k = As<CRealTrackKey>(self);
    if (!k || Refused(SetIndex(args))) return;
    k->m_value = float(RValue_ToReal(&args[0]));
    // A plain value and a curve exclude each other here: writing the number drops the curve the
    // key had.
    k->ClearCurve();
    k->MarkChanged();
}

BUILTIN(BoolGet)
{
    CBoolTrackKey* k = As<CBoolTrackKey>(self);
    if (!k || Refused(GetIndex(args))) return;
    SetBool(result, k->m_value != 0);
}

BUILTIN(BoolSet)
{
    CBoolTrackKey* k = As<CBoolTrackKey>(self);
    if (!k || Refused(SetIndex(args))) return;
    // Booleans have no curve to drop, so the value and the change mark are enough.
    k->m_value = RValue_ToBool(&args[0]) ? 1 : 0;
    k->MarkChanged();
}

// Key colours are packed 0xAABBGGRR and read as [alpha, red, green, blue] in 0..1.
BUILTIN(ColourGet)
{
    CColorTrackKey* k = As<CColorTrackKey>(self);
    if (!k) return;
    const uint32_t c = k->m_colour;
    // For 0xFF0000FF the top byte is alpha and the lowest is red, so the result is [1, 1, 0, 0],
    // opaque red.
    const float argb[4] = {float((c >> 24) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                           float((c >> 16) & 0xFF) / 255.0f};
    GetNumbers(result, argb, 4, GetIndex(args));
}

// The low byte of a component times 255, truncated (out-of-range input wraps
// as the packing does; non-finite input gives 0).
uint32_t ColourByte(const RValue* component)
{
    // 0.5 gives 127.5 and so 127; 1.5 gives 382, whose low byte is 126; -0.1 gives -25, whose low
    // byte is 231.
    const double d = RValue_ToReal(component) * 255.0;
    // Written as a negated test so that NaN, which fails every comparison, gives 0 too. It also
    // keeps the value within what int64_t can hold, as the cast would otherwise be undefined.
    if (!(std::fabs(d) < 9.2e18)) return 0;
    return uint32_t(int64_t(d)) & 0xFF;
}

BUILTIN(ColourSet)
{
    CColorTrackKey* k = As<CColorTrackKey>(self);
    if (!k) return;
    if (SetIndex(args) != ARRAY_INDEX_NONE)
    {
        Error_RaiseText("Can't currently set an individual element of the colour property");
        return;
    }
    const RValue* v = &args[0];
    if (v->Kind() == VALUE_ARRAY)
    {
        const RValueArray* a = v->pArray;
        // The array must have exactly four components: a missing alpha is not filled in.
        if (!a || RValueArray_Length(a) != 4 || !a->m_Array)
        {
            Error_RaiseText("Invalid array passed to color property");
            return;
        }
        // Undoes the order ColourGet shows: [1, 1, 0, 0] packs to 0xFF0000FF. A plain number,
        // taken below, is stored unchanged and so must already be in the packed order.
        k->m_colour = ColourByte(&a->m_Array[0]) << 24 | ColourByte(&a->m_Array[1]) |
                      ColourByte(&a->m_Array[2]) << 8 | ColourByte(&a->m_Array[3]) << 16;
    }
    else
        k->m_colour = uint32_t(RValue_ToInt32(v));
    // A fixed colour replaces whatever curve the key had, as with real keys.
    k->ClearCurve();
    k->MarkChanged();
}

BUILTIN(MessagesGet)
{
    CMessageEventKey* k = As<CMessageEventKey>(self);
    if (!k) return;
    const int32_t index = GetIndex(args);
    const int32_t count = int32_t(k->m_messages.size());
    // With an index, one text is given without building an array.
    if (index != ARRAY_INDEX_NONE)
    {
        if (index < 0 || index >= count)
            Error_Raise("Trying to access entry %d in an array with %d elements", index, count);
        else
            SetTextOrUndefined(result, k->m_messages[size_t(index)]);
        return;
    }
    RValue_FreeIfRefCounted(&result);
    RValueArray* array = Array_Create();
    RValue_SetArray(&result, array);
    // As in SetArrayOf, the array is in result and its holder is the owner before anything is
    // allocated for it.
    GCOwnerScope owner(array->m_pHolder);
    RValueArray_Resize(array, int32_t(k->m_messages.size()));
    for (size_t i = 0; i < k->m_messages.size(); ++i)
    {
        RValue* item = RValueArray_Item(array, int32_t(i));
        // Missing texts show as undefined entries, so the positions still match those in the key.
        if (k->m_messages[i])
            RValue_SetString(item, k->m_messages[i]);
        else
            RValue_SetUndefined(item);
    }
}

BUILTIN(MessagesSet)
{
    CMessageEventKey* k = As<CMessageEventKey>(self);
    if (!k) return;
    if (SetIndex(args) != ARRAY_INDEX_NONE)
    {
        Error_RaiseText("Can't currently set an individual element of the events property");
        return;
    }
    const RValue* v = &args[0];
    // A value that is not an array is ignored without an error, as in the other list setters.
    if (v->Kind() != VALUE_ARRAY || !v->pArray) return;
    const RValueArray* a = v->pArray;
    const int32_t n = RValueArray_Length(a);
    if (n > 0 && !a->m_Array)
    {
        Error_RaiseText("Invalid array passed to events property");
        return;
    }
    // Every entry is checked before anything is freed, so one bad entry leaves the old texts
    // whole. Unlike single text properties, numbers are not converted here.
    for (int32_t i = 0; i < n; ++i)
    {
        const RValue& item = a->m_Array[i];
        if (item.Kind() != VALUE_STRING || !item.pString || !item.pString->m_thing)
        {
            Error_Raise("Entry %d in array passed to events property is not a string", i);
            return;
        }
    }
    // The new copies are made before the old texts are freed. The key owns each text and frees it
    // with delete[].
    std::vector<char*> messages;
    for (int32_t i = 0; i < n; ++i)
        messages.push_back(TextOf(&a->m_Array[i]));
    for (char* m : k->m_messages)
        delete[] m;
    k->m_messages = messages;
    k->MarkChanged();
}

// Horizontal alignment in bits 0-7; the vertical reads everything above
// them and is written into bits 8-15 alone.
BUILTIN(AlignGetH)
{
    CTextTrackKey* k = As<CTextTrackKey>(self);
    if (!k || Refused(GetIndex(args))) return;
    // An alignment of 0x0102 reads as 2 here and as 1 through the vertical getter.
    SetInt32(result, k->m_alignment & 0xFF);
}

BUILTIN(AlignSetH)
{
    CTextTrackKey* k = As<CTextTrackKey>(self);
    if (!k || Refused(SetIndex(args))) return;
    // Everything above the low byte is kept, so the vertical part does not change: 0x0102 with a
    // new value of 1 becomes 0x0101.
    k->m_alignment = (k->m_alignment & ~0xFF) | (RValue_ToInt32(&args[0]) & 0xFF);
    k->MarkChanged();
}

BUILTIN(AlignGetV)
{
    CTextTrackKey* k = As<CTextTrackKey>(self);
    if (!k || Refused(GetIndex(args))) return;
    SetInt32(result, k->m_alignment >> 8);
}

BUILTIN(AlignSetV)
{
    CTextTrackKey* k = As<CTextTrackKey>(self);
    if (!k || Refused(SetIndex(args))) return;
    // Just the low byte of the old value survives, so bits above 15 are cleared: 0x0102 with a new
    // value of 2 becomes 0x0202.
    k->m_alignment = (k->m_alignment & 0xFF) | ((RValue_ToInt32(&args[0]) & 0xFF) << 8);
    k->MarkChanged();
}

BUILTIN(WrapGet)
{
    CTextTrackKey* k = As<CTextTrackKey>(self);
    if (!k || Refused(GetIndex(args))) return;
    SetBool(result, k->m_wrap != 0);
}

BUILTIN(WrapSet)
{
    CTextTrackKey* k = As<CTextTrackKey>(self);
    if (!k || Refused(SetIndex(args))) return;
    // Normalised to 0 or 1; the getter treats any value but 0 as true.
    k->m_wrap = RValue_ToBool(&args[0]) ? 1 : 0;
    k->MarkChanged();
}

BUILTIN(SeqKeyGet)
{
    CSequenceTrackKey* k = As<CSequenceTrackKey>(self);
    if (!k || Refused(GetIndex(args))) return;
    // The key keeps an index, so a sequence that is no longer in the table reads as -1.
    SetObject(result, Sequence_Get(k->m_sequence));
}

BUILTIN(SeqKeySet)
{
    CSequenceTrackKey* k = As<CSequenceTrackKey>(self);
    if (!k || Refused(SetIndex(args))) return;
    const RValue* v = &args[0];
    // Takes a sequence object or a table index. When neither gives a sequence the error is raised
    // and the key keeps its old one.
    if (v->Kind() == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_SEQUENCE)
        k->m_sequence = static_cast<CSequence*>(static_cast<CSequenceBaseClass*>(v->pObj))->m_index;
    else if (CSequence* s = Sequence_Get(RValue_ToInt32(v)))
        k->m_sequence = s->m_index;
    else
    {
        Error_RaiseText("Invalid sequence passed to sequence property of keyframe channel");
        return;
    }
    // The key has only an index to the sequence, so the new dependency has to be reported for it.
    GC_WriteBarrier(k, Sequence_Get(k->m_sequence));
    k->MarkChanged();
}

const NativeClassMember kAudioKeyMembers[] = {CHANNEL,
                                              {"soundIndex", NUMBER(CAudioTrackKey, m_soundIndex)},
                                              {"emitterIndex", NUMBER(CAudioTrackKey, m_emitterIndex)},
                                              {"playbackMode", NUMBER(CAudioTrackKey, m_playbackMode)}};
const NativeClassMember kBoolKeyMembers[] = {CHANNEL, {"value", BoolGet, BoolSet}};
// Both spellings use the same accessors, so a write through one is seen through the other.
const NativeClassMember kColourKeyMembers[] = {
    CHANNEL, {"color", ColourGet, ColourSet}, {"colour", ColourGet, ColourSet}, {"curve", ParamGetCurve, ParamSetCurve}};
const NativeClassMember kRealKeyMembers[] = {
    CHANNEL, {"value", RealGet, RealSet}, {"curve", ParamGetCurve, ParamSetCurve}};
const NativeClassMember kGraphicKeyMembers[] = {CHANNEL, {"spriteIndex", NUMBER(CGraphicTrackKey, m_spriteIndex)}};
const NativeClassMember kInstanceKeyMembers[] = {CHANNEL, {"objectIndex", NUMBER(CInstanceTrackKey, m_objectIndex)}};
// The texts are called "events" on the script side; the same list is walked when the message
// keyframe is sent.
const NativeClassMember kMessageKeyMembers[] = {CHANNEL, {"events", MessagesGet, MessagesSet}};
// The "event" member is not in this table, because it is an ordinary member given to each key when
// it is set up.
const NativeClassMember kMomentKeyMembers[] = {CHANNEL};
const NativeClassMember kParticleKeyMembers[] = {
    CHANNEL, {"particleSystemIndex", NUMBER(CParticleTrackKey, m_particleSystemIndex)}};
const NativeClassMember kSequenceKeyMembers[] = {CHANNEL, {"sequence", SeqKeyGet, SeqKeySet}};
const NativeClassMember kFramesKeyMembers[] = {CHANNEL, {"imageIndex", NUMBER(CSpriteFramesTrackKey, m_imageIndex)}};
const NativeClassMember kStringKeyMembers[] = {CHANNEL, {"value", TEXT(CStringTrackKey, m_value)}};
// Two rows share the m_alignment field, each with its own byte, and the rest have fields of their
// own.
const NativeClassMember kTextKeyMembers[] = {CHANNEL,
                                             {"text", TEXT(CTextTrackKey, m_text)},
                                             {"wrap", WrapGet, WrapSet},
                                             {"alignmentV", AlignGetV, AlignSetV},
                                             {"alignmentH", AlignGetH, AlignSetH},
                                             {"fontIndex", NUMBER(CTextTrackKey, m_fontIndex)}};

// ---------------------------------------------------------------------------
// Curves

BUILTIN(CurveSetName)
{
    CAnimCurve* c = As<CAnimCurve>(self);
    if (!c || Refused(SetIndex(args))) return;
    ReplaceText(c->m_name, &args[0]);
    // Called for its walk over the stamps and not for its answer, which is dropped. It comes
    // before MarkChanged gives the curve a new stamp.
    c->HasChangedSince(c->m_changeStamp);
    c->MarkChanged();
}

BUILTIN(CurveGetChannels)
{
    CAnimCurve* c = As<CAnimCurve>(self);
    if (!c) return;
    // The curve's own list is read directly, so the order is the one last set.
    GetIndexed(result, c->m_channels, GetIndex(args), "Trying to access entry %d in an array with %d elements");
}

BUILTIN(CurveSetChannels)
{
    CAnimCurve* c = As<CAnimCurve>(self);
    if (!c) return;
    if (SetIndex(args) != ARRAY_INDEX_NONE)
    {
        Error_RaiseText("Can't currently set an individual element of the channels property");
        return;
    }
    std::vector<CAnimCurveChannel*> channels;
    bool notArray = false;
    if (!ObjectsOf(&args[0], OBJECT_KIND_ANIMCURVE_CHANNEL,
                   "Entry %d in array passed to channels property is not an animation curve channel",
                   "Invalid array passed to channels property", channels, &notArray))
        return;
    // Without a collector the curve owns its channels and must delete those it drops. A channel
    // that is also in the new list has to live on: going from [a, b] to [b, c] deletes only a.
    if (!Sequence_CollectorOwns())
        for (CAnimCurveChannel* old : c->m_channels)
            if (std::find(channels.begin(), channels.end(), old) == channels.end()) delete old;
    c->m_channels = channels;
    for (CAnimCurveChannel* ch : channels)
        GC_WriteBarrier(c, ch);
    // As in CurveSetName, this is called for the walk over the stamps and comes before the curve
    // is marked.
    c->HasChangedSince(c->m_changeStamp);
    c->MarkChanged();
}

BUILTIN(ChannelSetName)
{
    CAnimCurveChannel* c = As<CAnimCurveChannel>(self);
    if (!c || Refused(SetIndex(args))) return;
    ReplaceText(c->m_name, &args[0]);
    // The cache is brought up to date before MarkChanged, so it is not left stale from an earlier
    // edit.
    if (c->CacheNeedsRebuild()) c->RebuildCache();
    c->MarkChanged();
}

template <int32_t CAnimCurveChannel::*Field> BUILTIN(ChannelSetNumber)
{
    CAnimCurveChannel* c = As<CAnimCurveChannel>(self);
    if (!c || Refused(SetIndex(args))) return;
    c->*Field = RValue_ToInt32(&args[0]);
    // The samples belong to the old type or iteration count, so they are thrown away with the
    // change.
    c->m_samples.clear();
    c->MarkChanged();
}

BUILTIN(ChannelGetPoints)
{
    CAnimCurveChannel* c = As<CAnimCurveChannel>(self);
    if (!c) return;
    GetIndexed(result, c->m_points, GetIndex(args), "Trying to access entry %d in an array with %d elements");
}

BUILTIN(ChannelSetPoints)
{
    CAnimCurveChannel* c = As<CAnimCurveChannel>(self);
    if (!c) return;
    if (SetIndex(args) != ARRAY_INDEX_NONE)
    {
        Error_RaiseText("Can't currently set an individual element of the points property");
        return;
    }
    std::vector<CCurvePoint*> points;
    bool notArray = false;
    if (!ObjectsOf(&args[0], OBJECT_KIND_ANIMCURVE_POINT, "Entry %d in array passed to points property is not a point",
                   "Invalid array passed to points property", points, &notArray))
        return;
    // The channel gets the points only after each entry has been checked, so an error keeps the
    // old ones.
    c->SetPoints(points);
}

const NativeClassMember kCurveMembers[] = {
    {"name", TEXT(CAnimCurve, m_name)},
    {"channels", CurveGetChannels, CurveSetChannels},
};
// "type" and "iterations" share one setter template, because changing either makes the samples
// outdated.
const NativeClassMember kChannelMembers[] = {
    {"name", GetTextField<CAnimCurveChannel, &CAnimCurveChannel::m_name>, ChannelSetName},
    {"type", GetPlain<CAnimCurveChannel, int32_t, &CAnimCurveChannel::m_type>,
     ChannelSetNumber<&CAnimCurveChannel::m_type>},
    {"iterations", GetPlain<CAnimCurveChannel, int32_t, &CAnimCurveChannel::m_iterations>,
     ChannelSetNumber<&CAnimCurveChannel::m_iterations>},
    {"points", ChannelGetPoints, ChannelSetPoints},
};
const NativeClassMember kPointMembers[] = {
    {"posx", NUMBER(CCurvePoint, m_x)},
    {"value", NUMBER(CCurvePoint, m_value)},
};

// ---------------------------------------------------------------------------
// Evaluation nodes. Writes set the override bit of the parameter's sub-type,
// which the evaluation honours when it next writes the node.

bool IsNumberValue(const RValue* v)
{
    const int32_t k = v->Kind();
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}

// The 64-bit one is needed because sub-types go up to 33 in the node table, which is past the
// width of int.
constexpr uint64_t Bit(int32_t subType)
{
    return uint64_t(1) << subType;
}

// The elements of an array of exactly n, or false.
bool ArrayOfLength(const RValue* value, int32_t n, float* out)
{
    // The length must match exactly, and out is not written unless it does.
    if (value->Kind() != VALUE_ARRAY || !value->pArray || RValueArray_Length(value->pArray) != n ||
        !value->pArray->m_Array)
        return false;
    for (int32_t i = 0; i < n; ++i)
        out[i] = float(RValue_ToReal(&value->pArray->m_Array[i]));
    return true;
}

bool WriteIndexInRange(int32_t index, int32_t n)
{
    // Callers deal with ARRAY_INDEX_NONE first, as that value would be taken for an ordinary index
    // here.
    if (index >= 0 && index < n) return true;
    Error_Raise("Trying to access index %d from an array with %d elements", index, n);
    return false;
}

// [alpha, red, green, blue] from a packed 0xAARRGGBB number.
void UnpackArgb(const RValue* value, float* argb)
{
    // Goes through int64 because colours with a high alpha do not fit int32: 0x80FF0000 is
    // 2164195328, and gives alpha 128/255, red 1, green 0 and blue 0. Red is the high colour byte
    // here, the other way round from key colours.
    const uint32_t c = uint32_t(int64_t(RValue_ToReal(value)));
    argb[0] = float((c >> 24) & 0xFF) / 255.0f;
    argb[1] = float((c >> 16) & 0xFF) / 255.0f;
    argb[2] = float((c >> 8) & 0xFF) / 255.0f;
    argb[3] = float(c & 0xFF) / 255.0f;
}

template <float TrackEvalParams::*Field, int32_t SubType, uint32_t ScriptSet> BUILTIN(NodeSetTransform)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n || Refused(SetIndex(args))) return;
    n->m_params.*Field = float(RValue_ToReal(&args[0]));
    // The matrix is composed again at once, so that a script reading "matrix" right after the
    // write sees the new value.
    n->ComposeMatrix();
    // The bit belongs to the sub-type and not to the field: writing posx sets bit 14, which posy
    // shares.
    n->m_params.overrideMask |= Bit(SubType);
    // A second mask with bits of its own. Rows that pass 0 leave it as it was.
    n->m_params.scriptSet |= ScriptSet;
}

template <float TrackEvalParams::*Field, int32_t SubType, uint32_t ScriptSet> BUILTIN(NodeSetValue)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n || Refused(SetIndex(args))) return;
    // Like NodeSetTransform but without composing the matrix, for values such as gain or
    // imagespeed.
    n->m_params.*Field = float(RValue_ToReal(&args[0]));
    n->m_params.overrideMask |= Bit(SubType);
    n->m_params.scriptSet |= ScriptSet;
}

template <float TrackEvalParams::*Field> BUILTIN(NodeGetValue)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n || Refused(GetIndex(args))) return;
    SetReal(result, double(n->m_params.*Field));
}

BUILTIN(NodeGetMatrix)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    // Sixteen numbers as they are stored, as a whole or one by index.
    if (n) GetNumbers(result, n->m_params.matrix, 16, GetIndex(args));
}

BUILTIN(NodeSetMatrix)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n) return;
    const int32_t index = SetIndex(args);
    if (index == ARRAY_INDEX_NONE)
    {
        float m[16];
        if (!ArrayOfLength(&args[0], 16, m))
        {
            Error_RaiseText("Invalid array passed to matrix property");
            return;
        }
        std::copy(m, m + 16, n->m_params.matrix);
    }
    else
    {
        if (!WriteIndexInRange(index, 16)) return;
        n->m_params.matrix[index] = float(RValue_ToReal(&args[0]));
    }
    // The same bits that the rotation, position and scale rows set, so all three are held and not
    // evaluated over the script's matrix. It is set for a single element too.
    n->m_params.overrideMask |= Bit(8) | Bit(14) | Bit(15);
}

// Colour multiply and add are kept red, green, blue, alpha and shown as
// [alpha, red, green, blue].
template <float (TrackEvalParams::*Field)[4]> BUILTIN(NodeGetBlend)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n) return;
    const float* c = n->m_params.*Field;
    // The stored order ends with alpha and the shown one starts with it.
    const float argb[4] = {c[3], c[0], c[1], c[2]};
    GetNumbers(result, argb, 4, GetIndex(args));
}

template <float (TrackEvalParams::*Field)[4], int32_t SubType, const char* Invalid> BUILTIN(NodeSetBlend)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n) return;
    float* c = n->m_params.*Field;
    const int32_t index = SetIndex(args);
    if (index != ARRAY_INDEX_NONE)
    {
        // One component; the override stays as it was.
        if (!WriteIndexInRange(index, 4)) return;
        // Turns the shown index into the stored one: 0 (alpha) becomes 3, while 1, 2 and 3 become
        // 0, 1 and 2.
        c[(index + 3) & 3] = float(RValue_ToReal(&args[0]));
        return;
    }
    float argb[4];
    // A number is read as a packed colour and an array as four components. On any other value the
    // error is raised and the stored colour stays.
    if (IsNumberValue(&args[0]))
        UnpackArgb(&args[0], argb);
    else if (!ArrayOfLength(&args[0], 4, argb))
    {
        Error_RaiseText(Invalid);
        return;
    }
    c[0] = argb[1], c[1] = argb[2], c[2] = argb[3], c[3] = argb[0];
    n->m_params.overrideMask |= Bit(SubType);
}
// Named arrays and not plain literals, because a string literal cannot be a template argument
// while the address of a constant like this can.
constexpr char kInvalidMultiply[] = "Invalid array passed to colorMultiply property";
constexpr char kInvalidAdd[] = "Invalid array passed to colorAdd property";

// Type-specific read-only values: the track type's value, else `other`.
template <int32_t TrackEvalParams::*Field, int32_t Type, int32_t Type2, int32_t Other> BUILTIN(NodeGetTyped)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n || Refused(GetIndex(args))) return;
    // A node's parameters hold fields for every track type, so a field is shown only when it
    // belongs to the node's own. On an audio track "spriteIndex" reads as -1 and "instanceID" as
    // -4.
    const bool ofType = n->m_track && (n->m_track->m_type == Type || n->m_track->m_type == Type2);
    SetReal(result, ofType ? double(n->m_params.*Field) : double(Other));
}

BUILTIN(NodeGetSequence)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n || Refused(GetIndex(args))) return;
    // Nodes of other track types, or without a track, read as -1.
    const bool nested = n->m_track && n->m_track->m_type == TRACK_SEQUENCE;
    SetObject(result, nested ? n->m_params.sequence : nullptr);
}

// Text-track values: -1 on other tracks, where writes change nothing.
template <float TrackEvalParams::*Field> BUILTIN(NodeGetText)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n || Refused(GetIndex(args))) return;
    SetReal(result, n->IsTextTrack() ? double(n->m_params.*Field) : -1.0);
}

template <float TrackEvalParams::*Field, int32_t SubType> BUILTIN(NodeSetText)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    // The index is checked first, so a given index raises its error on other tracks too.
    if (!n || Refused(SetIndex(args)) || !n->IsTextTrack()) return;
    n->m_params.*Field = float(RValue_ToReal(&args[0]));
    n->m_params.overrideMask |= Bit(SubType);
}

// Text effects: 0 on other tracks; writes only on text tracks.
template <float TextEffectParams::*Field> BUILTIN(NodeGetEffect)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n || Refused(GetIndex(args))) return;
    // The effect values are asked for only on a text track; on others the test ends before
    // TextEffects is called.
    SetReal(result, n->IsTextTrack() ? double(n->TextEffects().*Field) : 0.0);
}

template <float TextEffectParams::*Field, int32_t SubType> BUILTIN(NodeSetEffect)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n || Refused(SetIndex(args)) || !n->IsTextTrack()) return;
    n->TextEffects().*Field = float(RValue_ToReal(&args[0]));
    // The override bits live in the node's common parameters even though the value sits with the
    // text effects.
    n->m_params.overrideMask |= Bit(SubType);
}

template <uint8_t TextEffectParams::*Flag> BUILTIN(NodeGetEffectFlag)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n || Refused(GetIndex(args))) return;
    // Flags read as the numbers 1 and 0, not as booleans.
    SetReal(result, n->IsTextTrack() && n->TextEffects().*Flag ? 1.0 : 0.0);
}

template <uint8_t TextEffectParams::*Flag> BUILTIN(NodeSetEffectFlag)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n || Refused(SetIndex(args)) || !n->IsTextTrack()) return;
    // Counts as on above 0.5, so true gives 1 while 0.5 itself gives 0. No override bit is set for
    // flags.
    n->TextEffects().*Flag = RValue_ToReal(&args[0]) > 0.5 ? 1 : 0;
}

// Effect colours keep red in the low byte and alpha in a float beside them;
// scripts see [alpha, red, green, blue] with the colour bytes over 255.
template <uint32_t TextEffectParams::*Colour, float TextEffectParams::*Alpha> BUILTIN(NodeGetEffectColour)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n) return;
    const int32_t index = GetIndex(args);
    float argb[4] = {0, 0, 0, 0};
    // Other tracks read as four zeros, or as a single 0 for an index, which is not checked against
    // a range here.
    if (!n->IsTextTrack())
    {
        if (index == ARRAY_INDEX_NONE)
            SetRealArray(result, argb, 4);
        else
            SetReal(result, 0.0);
        return;
    }
    const TextEffectParams& e = n->TextEffects();
    const uint32_t c = e.*Colour;
    // Alpha is passed through as its own float. With alpha 1 and colour 0x0000FF the result is [1,
    // 1, 0, 0].
    argb[0] = e.*Alpha;
    argb[1] = float(c & 0xFF) / 255.0f;
    argb[2] = float((c >> 8) & 0xFF) / 255.0f;
    argb[3] = float((c >> 16) & 0xFF) / 255.0f;
    GetNumbers(result, argb, 4, index);
}

// The overload for a float already read; the other takes a script value. It cuts off and does not
// round, so 0.5 gives 127, and only the low byte is kept.
uint32_t ColourByte(float unit)
{
    return uint32_t(uint8_t(int32_t(unit * 255.0f)));
}

template <uint32_t TextEffectParams::*Colour, float TextEffectParams::*Alpha, int32_t SubType,
          const char* Invalid>
BUILTIN(NodeSetEffectColour)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n || !n->IsTextTrack()) return;
    TextEffectParams& e = n->TextEffects();
    const int32_t index = SetIndex(args);
    float argb[4];
    if (index != ARRAY_INDEX_NONE)
    {
        // A bad index returns before anything is written, and so before the override bit is set.
        if (!WriteIndexInRange(index, 4)) return;
        const float v = float(RValue_ToReal(&args[0]));
        if (index == 0)
            e.*Alpha = v;
        else
        {
            // Red, green and blue have index 1, 2 and 3 and lie at bits 0, 8 and 16. Index 2
            // clears and fills just the green byte. Unlike the blend setter, a single component
            // sets the override bit too.
            const int32_t shift = (index - 1) * 8;
            e.*Colour = (e.*Colour & ~(0xFFu << shift)) | (ColourByte(v) << shift);
        }
    }
    else if (IsNumberValue(&args[0]))
    {
        const uint32_t c = uint32_t(int64_t(RValue_ToReal(&args[0])));
        e.*Alpha = float((c >> 24) & 0xFF) / 255.0f;
        // Red and blue change places: 0xFF112233 gives alpha 1 and a stored colour of 0x332211.
        e.*Colour = ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16);
    }
    else if (ArrayOfLength(&args[0], 4, argb))
    {
        e.*Alpha = argb[0];
        // Alpha stays an unclamped float, while the three colours are reduced to bytes.
        e.*Colour = ColourByte(argb[1]) | (ColourByte(argb[2]) << 8) | (ColourByte(argb[3]) << 16);
    }
    else
    {
        Error_RaiseText(Invalid);
        return;
    }
    n->m_params.overrideMask |= Bit(SubType);
}
constexpr char kInvalidCore[] = "Invalid array passed to coreColour property";
constexpr char kInvalidGlow[] = "Invalid array passed to glowColour property";
constexpr char kInvalidOutline[] = "Invalid array passed to outlineColour property";
constexpr char kInvalidShadow[] = "Invalid array passed to shadowColour property";

BUILTIN(NodeGetTrack)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    // A node without a track reads as -1.
    if (n && !Refused(GetIndex(args))) SetObject(result, n->m_track);
}

BUILTIN(NodeGetParent)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    // The parent may be another node or the sequence instance itself; none reads as -1.
    if (n && !Refused(GetIndex(args))) SetObject(result, n->m_parent);
}

BUILTIN(NodeGetChildren)
{
    TrackEvalNode* n = As<TrackEvalNode>(self);
    if (!n) return;
    // The same member name as on the instance, but with the nodes directly under this one.
    GetIndexed(result, NodeList(n->m_firstChild), GetIndex(args),
               "trying to access index %d from an array with %d elements");
}

using P = TrackEvalParams;
using T = TextEffectParams;
// The arguments are the field, the sub-type whose override bit a write sets, and the extra bits
// for scriptSet. Only this macro's setter composes the matrix again.
#define NODE_TRANSFORM(field, subType, set) NodeGetValue<&P::field>, NodeSetTransform<&P::field, subType, set>
#define NODE_VALUE(field, subType, set) NodeGetValue<&P::field>, NodeSetValue<&P::field, subType, set>
#define NODE_TEXT(field, subType) NodeGetText<&P::field>, NodeSetText<&P::field, subType>
#define NODE_EFFECT(field, subType) NodeGetEffect<&T::field>, NodeSetEffect<&T::field, subType>
#define NODE_FLAG(field) NodeGetEffectFlag<&T::field>, NodeSetEffectFlag<&T::field>
// Takes the packed colour and its separate alpha together, since scripts see them as one property.
// The last argument must be one of the named error texts.
#define NODE_COLOUR(colour, alpha, subType, invalid)                                                               \
    NodeGetEffectColour<&T::colour, &T::alpha>, NodeSetEffectColour<&T::colour, &T::alpha, subType, invalid>

// Rows with the same sub-type are held together: a write to scalex also keeps scaley from being
// evaluated again. Names with both spellings repeat the same accessors and sub-type, and so must
// be changed in pairs.
const NativeClassMember kNodeMembers[] = {
    {"posx", NODE_TRANSFORM(posx, 14, 0)},
    {"posy", NODE_TRANSFORM(posy, 14, 0)},
    {"rotation", NODE_TRANSFORM(rotation, 8, 0)},
    {"scalex", NODE_TRANSFORM(scalex, 15, 0)},
    {"scaley", NODE_TRANSFORM(scaley, 15, 0)},
    {"xorigin", NODE_TRANSFORM(xorigin, 16, 1)},
    {"yorigin", NODE_TRANSFORM(yorigin, 16, 2)},
    {"gain", NODE_VALUE(gain, 5, 0)},
    {"pitch", NODE_VALUE(pitch, 6, 0)},
    {"falloff", NODE_VALUE(falloff, 7, 0)},
    {"imageindex", NODE_VALUE(imageIndex, 18, 8)},
    {"imagespeed", NODE_VALUE(imageSpeed, 17, 4)},
    {"matrix", NodeGetMatrix, NodeSetMatrix},
    {"colormultiply", NodeGetBlend<&P::colourMultiply>, NodeSetBlend<&P::colourMultiply, 10, kInvalidMultiply>},
    {"colourmultiply", NodeGetBlend<&P::colourMultiply>, NodeSetBlend<&P::colourMultiply, 10, kInvalidMultiply>},
    {"coloradd", NodeGetBlend<&P::colourAdd>, NodeSetBlend<&P::colourAdd, 9, kInvalidAdd>},
    {"colouradd", NodeGetBlend<&P::colourAdd>, NodeSetBlend<&P::colourAdd, 9, kInvalidAdd>},
    {"spriteIndex", NodeGetTyped<&P::spriteIndex, TRACK_GRAPHIC, TRACK_GRAPHIC, -1>, NoSet},
    {"emitterIndex", NodeGetTyped<&P::emitterIndex, TRACK_AUDIO, TRACK_AUDIO, -1>, NoSet},
    {"soundIndex", NodeGetTyped<&P::soundIndex, TRACK_AUDIO, TRACK_AUDIO, -1>, NoSet},
    {"instanceID", NodeGetTyped<&P::instanceId, TRACK_INSTANCE, TRACK_INSTANCE, -4>, NoSet},
    {"sequenceID", NodeGetTyped<&P::sequenceId, TRACK_SEQUENCE, TRACK_SEQUENCE, -1>, NoSet},
    {"sequence", NodeGetSequence, NoSet},
    {"frameSizeX", NODE_TEXT(frameSizeX, 20)},
    {"frameSizeY", NODE_TEXT(frameSizeY, 20)},
    {"characterSpacing", NODE_TEXT(characterSpacing, 21)},
    {"lineSpacing", NODE_TEXT(lineSpacing, 22)},
    {"paragraphSpacing", NODE_TEXT(paragraphSpacing, 23)},
    {"thickness", NODE_EFFECT(thickness, 24)},
    {"coreColor", NODE_COLOUR(coreColour, coreAlpha, 25, kInvalidCore)},
    {"coreColour", NODE_COLOUR(coreColour, coreAlpha, 25, kInvalidCore)},
    {"glowStart", NODE_EFFECT(glowStart, 26)},
    {"glowEnd", NODE_EFFECT(glowEnd, 27)},
    {"glowColor", NODE_COLOUR(glowColour, glowAlpha, 28, kInvalidGlow)},
    {"glowColour", NODE_COLOUR(glowColour, glowAlpha, 28, kInvalidGlow)},
    {"outlineDist", NODE_EFFECT(outlineDist, 29)},
    {"outlineColor", NODE_COLOUR(outlineColour, outlineAlpha, 30, kInvalidOutline)},
    {"outlineColour", NODE_COLOUR(outlineColour, outlineAlpha, 30, kInvalidOutline)},
    {"shadowSoftness", NODE_EFFECT(shadowSoftness, 31)},
    {"shadowOffsetX", NODE_EFFECT(shadowOffsetX, 32)},
    {"shadowOffsetY", NODE_EFFECT(shadowOffsetY, 32)},
    {"shadowColor", NODE_COLOUR(shadowColour, shadowAlpha, 33, kInvalidShadow)},
    {"shadowColour", NODE_COLOUR(shadowColour, shadowAlpha, 33, kInvalidShadow)},
    {"effectsEnabled", NODE_FLAG(enabled)},
    {"glowEnabled", NODE_FLAG(glowEnabled)},
    {"outlineEnabled", NODE_FLAG(outlineEnabled)},
    {"dropShadowEnabled", NODE_FLAG(shadowEnabled)},
    {"track", NodeGetTrack, NoSet},
    {"parent", NodeGetParent, NoSet},
    {"activeTracks", NodeGetChildren, NoSet},
};
// Stops the build when a row is added or lost by mistake; a wanted change must update the number
// too.
static_assert(sizeof(kNodeMembers) / sizeof(kNodeMembers[0]) == 50);

// The row count comes from the array type, so it cannot differ from the table that is passed.
template <size_t N>
void Setup(KXObjectBase* object, KXObjectBase** prototype, const char* name, const char* protoName,
           const NativeClassMember (&members)[N])
{
    // The first object of a class allocates its prototype: it is held meanwhile.
    GCOwnerScope keep(object);
    // prototype must point to storage that outlives the call, as the one made for the first object
    // is used again for later ones.
    KXObjectBase::SetupNativeClass(object, prototype, name, protoName, members, int32_t(N));
}

// The static lies inside each generated overload, so every class gets a prototype of its own. The
// name must be a string literal, as "Prototype" is joined to it by the compiler.
#define SETUP_CLASS(Type, name, members)                                                                           \
    void SequenceProperties_Setup(Type* object)                                                                    \
    {                                                                                                              \
        static KXObjectBase* prototype = nullptr;                                                                  \
        Setup(object, &prototype, name, name "Prototype", members);                                               \
    }
} // namespace

// The curve name setter needs the base's stamp walk: it is spelled out above.
SETUP_CLASS(CSequence, "Sequence", kSequenceMembers)
SETUP_CLASS(CSequenceInstance, "SequenceInstance", kInstanceMembers)
SETUP_CLASS(Keyframe, "SequenceKeyframe", kKeyframeMembers)
SETUP_CLASS(CAnimCurveChannel, "AnimationCurveChannel", kChannelMembers)
SETUP_CLASS(CCurvePoint, "CurvePoint", kPointMembers)
SETUP_CLASS(CAudioTrackKey, "SequenceAudioKeyframeData", kAudioKeyMembers)
SETUP_CLASS(CBoolTrackKey, "SequenceBoolKeyframeData", kBoolKeyMembers)
SETUP_CLASS(CColorTrackKey, "SequenceColourKeyframeData", kColourKeyMembers)
SETUP_CLASS(CRealTrackKey, "SequenceRealKeyframeData", kRealKeyMembers)
SETUP_CLASS(CGraphicTrackKey, "SequenceGraphicKeyframeData", kGraphicKeyMembers)
SETUP_CLASS(CInstanceTrackKey, "SequenceInstanceKeyframeData", kInstanceKeyMembers)
SETUP_CLASS(CMessageEventKey, "SequenceMessageEventKeyframeData", kMessageKeyMembers)
SETUP_CLASS(CParticleTrackKey, "SequenceParticleKeyframeData", kParticleKeyMembers)
SETUP_CLASS(CSequenceTrackKey, "SequenceSequenceKeyframeData", kSequenceKeyMembers)
SETUP_CLASS(CSpriteFramesTrackKey, "SequenceSpriteFramesKeyframeData", kFramesKeyMembers)
SETUP_CLASS(CStringTrackKey, "SequenceStringKeyframeData", kStringKeyMembers)
SETUP_CLASS(CTextTrackKey, "SequenceTextKeyframeData", kTextKeyMembers)

void SequenceProperties_Setup(TrackEvalNode* object)
{
    static KXObjectBase* prototype = nullptr;
    // The first setup fills the static and later nodes reuse it, so the table has to stay valid
    // for the whole run, which a constant array does.
    Setup(object, &prototype, "SequenceEvalNode", "SequenceEvalNodePrototype", kNodeMembers);
}

void SequenceProperties_Setup(CAnimCurve* object)
{
    static KXObjectBase* prototype = nullptr;
    // "name" also walks the stamps; the shared text accessors do not.
    static const NativeClassMember members[] = {
        {"name", GetTextField<CAnimCurve, &CAnimCurve::m_name>, CurveSetName},
        {"channels", CurveGetChannels, CurveSetChannels},
    };
    (void)kCurveMembers;
    // The rows are the function's own static array, as the class keeps using them after this call
    // returns.
    Setup(object, &prototype, "AnimationCurve", "AnimationCurvePrototype", members);
}

void SequenceProperties_Setup(CMomentEventKey* object)
{
    // Moment keys show as plain keyframe data with an "event" member that
    // game preparation turns into the moment's method.
    static KXObjectBase* prototype = nullptr;
    Setup(object, &prototype, "SequenceKeyframeData", "SequenceKeyframeDataPrototype", kMomentKeyMembers);
    // Set on the object itself, since each moment has its own method. Until Sequence_Prepare or a
    // script replaces it, the -1 is no method and running the moment calls nothing.
    object->SetMemberReal("event", -1.0, 0);
}

void SequenceProperties_Setup(CSequenceBaseTrack* object)
{
    // One slot for each script class made here. They must not be shared, since the prototype is
    // built once with the member table of the class that came first.
    static KXObjectBase* prototypes[4] = {};
    // m_type has to be set before this call, because it chooses the class and the member table.
    switch (object->m_type)
    {
    case TRACK_REAL:
        Setup(object, &prototypes[1], "SequenceRealTrack", "SequenceRealTrackPrototype", kParameterTrackMembers);
        break;
    case TRACK_COLOUR:
        Setup(object, &prototypes[2], "SequenceColourTrack", "SequenceColourPrototype", kParameterTrackMembers);
        break;
    case TRACK_CLIPMASK:
        Setup(object, &prototypes[3], "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype",
              kClipMaskTrackMembers);
        break;
    // The remaining track types all show as a plain track with the shared rows alone.
    default: Setup(object, &prototypes[0], "SequenceTrack", "SequenceTrackPrototype", kTrackMembers); break;
    }
}

void SequenceProperties_Setup(IKeyframeStore* object)
{
    // Every store shares one prototype; its "keyframes" member is an accessor
    // bound to the store.
    static KXObjectBase* prototype = nullptr;
    // Held for the whole function, because the accessor and the member made after the class setup
    // allocate as well.
    GCOwnerScope keep(object);
    // Set up as a plain struct without a member table; the class name is replaced afterwards.
    KXObjectBase::SetupNativeClass(object, &prototype, "Object", "___struct___", nullptr, 0);
    object->m_class = "SequenceKeyframeStore";
    // Made anew for each store, since it is bound to this object and cannot live on the shared
    // prototype.
    KXObjectBase* accessor = Property_Create(object, StoreGetKeyframes, StoreSetKeyframes);
    object->SetMemberObject("keyframes", accessor, 0);
}
