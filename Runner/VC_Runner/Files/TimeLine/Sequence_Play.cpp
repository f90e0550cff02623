/*
 * Moves the heads of the current room's sequences one step and delivers the events they pass.
 * Sequence_Update walks a copy of the room's element ids, and for each one Sequence_UpdateInstance
 * advances the head, evaluates the tracks and appends the passed keyframes to file-wide lists.
 * Those lists are sent after the walk, so message and moment handlers do not run in the middle of
 * it. Passed sprite messages wait in a list of their own, which Sequence_ProcessAsyncEvents sends
 * and Sequence_ClearSpriteMessages empties, so a caller needs both. Pausing and resuming also act
 * on the instance's sounds.
 */
#include "Files/TimeLine/Sequence_Play.h"

#include "Files/Base/GameClock.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Object/Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/Sequence.h"
#include "Platform/Mutex.h"

#include <cmath>
#include <string>
#include <vector>

// The per-frame step of playing sequences. Events the heads pass are listed
// while the room's elements update and sent afterwards, in the order the
// heads met them: messages first, then moments.

namespace
{
// A passed keyframe is held by ids, not pointers: scripts run between the
// listing and the sending, and a collection there may free what they let go.
// The keyframe is found again, before each use, in the store of its sequence
// (a table slot, or a sprite's own sequence); one no longer there is skipped.
struct PendingEvent
{
    int32_t sequence;     // table index, -1 for a sprite's own sequence
    const void* owner;    // that sequence: compared only, never read
    const void* keyframe; // compared only, never read
    int32_t id;           // element id (messages) or the id a sprite's caller gave
    int32_t instance;     // instance index (moments), else -1
    const void* player;   // that instance: compared only, never read
};
// The first two are emptied at the start of each Sequence_Update. The sprite list is not, since it
// is filled and sent outside that step.
std::vector<PendingEvent> g_Messages, g_Moments, g_SpriteMessages;

// A table slot may hold another sequence by now, so the slot's pointer must still equal the noted
// owner. With index -1 the whole sprite table is searched for a sprite that still has this
// sequence.
CSequence* SequenceOf(const PendingEvent& e)
{
    if (e.sequence >= 0)
    {
        CSequence* s = Sequence_Get(e.sequence);
        return s == e.owner ? s : nullptr;
    }
    for (int32_t i = 0; i < Sprite_TableSize(); ++i)
        if (const CSprite* sprite = Sprite_Get(i); sprite && sprite->m_pSequence == e.owner)
            return sprite->m_pSequence;
    return nullptr;
}

// The member pointer picks the store, messages or moments, that the event came from. Null comes
// back when the sequence, the store or the keyframe is gone.
Keyframe* KeyframeOf(const PendingEvent& e, IKeyframeStore* CSequence::*store)
{
    CSequence* s = SequenceOf(e);
    if (IKeyframeStore* keys = s ? s->*store : nullptr)
        for (Keyframe* k : keys->m_keys)
            if (k == e.keyframe) return k;
    return nullptr;
}

CSequenceInstance* InstanceOf(const CLayerSequenceElement* element)
{
    return element ? Sequence_GetInstance(element->m_instanceIndex) : nullptr;
}

// T(-origin) S(scale) R(angle) T(position + layer offset), or the identity
// when nothing moves the element.
void ElementMatrix(const CLayerSequenceElement* el, const CSequence* s, float m[16])
{
    const float lx = el->m_pLayer ? el->m_pLayer->m_xoffset : 0.0f;
    const float ly = el->m_pLayer ? el->m_pLayer->m_yoffset : 0.0f;
    Matrix_Identity(m);
    if (s->m_xOrigin == 0.0f && s->m_yOrigin == 0.0f && el->m_x == 0.0f && el->m_y == 0.0f && el->m_angle == 0.0f &&
        el->m_xscale == 1.0f && el->m_yscale == 1.0f && lx == 0.0f && ly == 0.0f)
        return;
    float a[16], b[16], t[16];
    Matrix_Identity(a);
    a[12] = -s->m_xOrigin;
    a[13] = -s->m_yOrigin;
    Matrix_Identity(b);
    b[0] = el->m_xscale;
    b[5] = el->m_yscale;
    // Each product goes into a buffer that is not one of its inputs. With origin x 10, scale 2, no
    // angle and position 100, a point at x 15 becomes 5, then 10, then 110.
    Matrix_Multiply(t, a, b);
    Matrix_BuildRotationZ(b, el->m_angle);
    Matrix_Multiply(a, t, b);
    Matrix_Identity(b);
    b[12] = el->m_x + lx;
    b[13] = el->m_y + ly;
    Matrix_Multiply(m, a, b);
}

// Calls a method value with the instance as self and other, dropping the result.
void CallMethod(RValue* member, CSequenceInstance* instance)
{
    // Anything but a script method is passed over, such as the -1 that a moment key's "event"
    // holds until a method is set.
    if (!member || member->Kind() != VALUE_OBJECT || !member->pObj || member->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return;
    auto* method = static_cast<CScriptRef*>(member->pObj);
    // This changes the method object itself, not just this call: whoever else holds the same
    // method finds 0 as its bound self afterwards.
    RValue_FreeIfRefCounted(&method->m_boundSelf);
    method->m_boundSelf = RValue(0.0);
    RValue result;
    JS_CallRValueWithSelf(instance, instance, &result, member, 0, nullptr);
    RValue_FreeIfRefCounted(&result);
}

// Null means that no sequence method belongs to the event, and callers then call nothing. Step
// subtypes run 0 step, 1 begin, 2 end.
const char* EventMember(int32_t type, int32_t subtype)
{
    if (type == 3)
    {
        static const char* const kStep[3] = {"event_step", "event_step_begin", "event_step_end"};
        return subtype >= 0 && subtype <= 2 ? kStep[subtype] : nullptr;
    }
    if (type == 7 && subtype == 75) return "event_async_system";
    if (type == 7 && subtype == 76) return "event_broadcast_message";
    return nullptr;
}

// Appends the keyframes of a store that the head passed, in the order met.
void Collect(std::vector<PendingEvent>& list, IKeyframeStore* CSequence::*keys, const CSequence* s, float fps,
             float scale, float direction, float previous, float position, bool wrapped, int32_t id,
             const CSequenceInstance* instance)
{
    const IKeyframeStore* store = s->*keys;
    if (!store || store->GetKeyframeCount() == 0) return;
    // A sequence that is not in the table at its own index, such as one a sprite owns, is noted as
    // -1, which sends SequenceOf to the sprite table.
    const int32_t index = Sequence_Get(s->m_index) == s ? s->m_index : -1;
    float rate = s->m_playbackSpeed;
    // Type 0 counts frames per second: speed 30 at 60 fps gives 0.5 frames per step.
    if (s->m_playbackSpeedType == 0) rate = float(double(rate) / double(fps));
    // A scale of 0 is not applied, so it cannot turn the rate, a divisor below, into 0.
    if (scale != 0.0f) rate *= scale;
    // The rate is made positive and the sign moved to the direction: rate -2 with direction 1
    // becomes 2 with -1.
    if (rate < 0.0f) rate = -rate, direction = -direction;
    int32_t first[2] = {-1, -1}, last[2] = {-1, -1};
    store->GetKeyframeRange(s->m_loopMode, 1.0f / rate, s->m_length, previous, position, direction, first, last, true,
                            wrapped);
    for (int32_t r = 0; r < 2; ++r)
    {
        if (first[r] == -1) continue;
        // A range may run downwards when the head moves backwards. Both ends belong to it, so the
        // end is tested after the listing and a range of one key lists that key once.
        const int32_t step = first[r] <= last[r] ? 1 : -1;
        for (int32_t i = first[r];; i += step)
        {
            if (const Keyframe* k = store->At(i))
                list.push_back({index, s, k, id, instance ? instance->m_index : -1, instance});
            if (i == last[r]) break;
        }
    }
}

// Sends each text of each pending message as an Other 76 event with its
// async_load map, to the room's sequences and then its instances.
// The keyframe and its texts are looked up again for every text: a handler
// may change either.
void SendMessages(const std::vector<PendingEvent>& list, const char* eventType)
{
    for (size_t i = 0; i < list.size(); ++i)
    {
        // A copy, since an event that appended to this list could move its storage while the entry
        // is in use.
        const PendingEvent e = list[i];
        for (size_t m = 0;; ++m)
        {
            const Keyframe* k = KeyframeOf(e, &CSequence::m_messageEvents);
            const auto* key = k ? TrackKey_As<CMessageEventKey>(k->GetFirstKey()) : nullptr;
            if (!key || m >= key->m_messages.size()) break;
            // A null text is sent as an empty one.
            const std::string text = key->m_messages[m] ? key->m_messages[m] : "";
            const int32_t map = DS_MapCreate();
            DS_MapAddString(map, "event_type", eventType);
            DS_MapAddReal(map, "element_id", double(e.id));
            DS_MapAddString(map, "message", text.c_str());
            // A handler may destroy the map and make another at its index.
            const uint64_t stamp = DS_MapStamp(map);
            g_AsyncLoad = map;
            Sequence_DispatchEvent(7, 76);
            Event_PerformOther(76);
            if (g_AsyncLoad >= 0) DS_MapDestroyIfStamp(g_AsyncLoad, stamp);
            // Reset after each text, so that scripts run later do not see the index of a map that
            // is gone.
            g_AsyncLoad = -1;
        }
    }
}

// Stops the sounds of an instance's audio keys.
void StopSounds(CSequenceInstance* instance)
{
    // Setting the id to -1 makes a later pause, resume or stop pass this entry over.
    for (auto& e : instance->m_audio)
    {
        if (e.v.soundId >= 0) Audio_StopSound(e.v.soundId);
        e.v.soundId = -1;
    }
}
} // namespace

// Brings a head that left the sequence back by loop mode and returns whether the sequence ended.
// *wrapped is only ever set here, never cleared, so the caller must start it as false.
bool CSequence::WrapHeadPosition(float* head, float* direction, bool* finished, bool* wrapped) const
{
    *finished = false;
    const float length = m_length;
    float h = *head;
    switch (m_loopMode)
    {
    // Plays once: the head stays at the end it reached. It counts as finished only when it moves
    // outwards, so a head at 0 with direction 1 goes on playing.
    case 0:
        if (h <= 0.0f)
        {
            h = 0.0f;
            if (*direction < 0.0f) *finished = *wrapped = true;
        }
        else if (h >= length)
        {
            h = length;
            if (*direction > 0.0f) *finished = *wrapped = true;
        }
        break;
    case 1:
        if (h < 0.0f || h >= length)
        {
            *wrapped = true;
            // The second fmod brings negative heads into range: with length 60, -5 becomes 55 and
            // 130 becomes 10. With length 0 the head stays as it is.
            if (length > 0.0f) h = std::fmod(std::fmod(h, length) + length, length);
        }
        break;
    case 2:
        if (h < 0.0f || h >= length)
        {
            if (h < 0.0f) h = -h;
            if (length > 0.0f)
            {
                // n counts the whole lengths passed, and an odd n means the way back. With length
                // 60, head 70 gives n 1, position 50 and direction -1; head 130 gives n 2,
                // position 10 and direction 1.
                const int64_t n = int64_t(h / length);
                h = std::fmod(h, length);
                if (n & 1) h = length - h;
                *direction = (n & 1) ? -1.0f : 1.0f;
            }
            *wrapped = true;
        }
        break;
    default: break;
    }
    *head = h;
    return *finished;
}

void Sequence_UpdateInstance(CLayerSequenceElement* element, bool refreshOnly)
{
    CSequenceInstance* inst = InstanceOf(element);
    if (!inst) return;
    // Flags set by a script let even a paused or finished instance through for one evaluation;
    // they are cleared at the end. Without them, a paused instance that has not started still
    // passes once, so its tracks get bound and shown.
    if (element->m_overrideFlags == 0)
    {
        if (refreshOnly || (inst->m_paused && inst->m_started) || inst->m_finished) return;
    }
    const double fps = g_GameClock.GetFPS();
    inst->m_wrapped = 0;
    if (!inst->m_started)
    {
        // Done once, before the first evaluation. The started flag is set even when the sequence
        // is not found, so the binding is not tried again.
        if (CSequence* s = Sequence_Get(inst->m_sequenceIndex))
        {
            TrackPath_Push(s);
            const int32_t layer = element->m_pLayer ? element->m_pLayer->m_id : -1;
            Sequence_BindInstanceTracks(inst, s->m_firstTrack, -1, -1, layer);
            Sequence_CreateAudioEmitters(inst, s->m_firstTrack);
            TrackPath_Pop();
        }
        inst->m_started = 1;
    }
    CSequence* s = Sequence_Get(inst->m_sequenceIndex);
    if (!s) return;
    TrackPath_Push(s);
    const bool advancing = !refreshOnly && !inst->m_paused && !inst->m_finished;
    // Also set when the head stands still, so the evaluation then sees no movement.
    inst->m_lastHeadPosition = inst->m_headPosition;
    float head = inst->m_headPosition;
    // A negative speed (the sequence's or the scale) moves the head against
    // its direction: the ends are met, and bounced off, the way it travels.
    const float step = s->m_playbackSpeedType == 0 ? float(double(s->m_playbackSpeed) / fps) : s->m_playbackSpeed;
    const float travel = inst->m_speedScale * step < 0.0f ? -1.0f : 1.0f;
    // With step -1 and direction 1, travel is -1 and a head at 0.5 goes to -0.5. In loop mode 2 it
    // bounces to 0.5 with travel direction 1; turned back by travel, the stored direction is -1,
    // and the next step moves up.
    if (advancing) head = inst->m_speedScale * inst->m_headDirection * step + inst->m_lastHeadPosition;
    bool finished = false, wrapped = false;
    float direction = inst->m_headDirection * travel;
    s->WrapHeadPosition(&head, &direction, &finished, &wrapped);
    direction *= travel;
    inst->m_headPosition = head;
    inst->m_headDirection = direction;
    inst->m_wrapped = wrapped;

    float matrix[16];
    ElementMatrix(element, s, matrix);
    SequenceEvaluation e;
    e.element = element;
    e.sequence = s;
    e.instance = inst;
    e.head = head;
    e.previousHead = inst->m_lastHeadPosition;
    e.direction = direction;
    e.travel = direction * travel;
    e.fps = fps;
    Sequence_EvaluateTracks(e, &inst->m_rootNode, inst, matrix, nullptr, s->m_firstTrack, false);

    if (advancing)
    {
        // The collectors read the head, the direction and the wrapped flag from the instance, so
        // those must be stored before this point.
        Sequence_CollectMessageEvents(inst, s, element->m_id, fps);
        Sequence_CollectMomentEvents(inst, s, element->m_id, fps);
    }
    if (finished)
    {
        // Comes after the evaluation, so the tracks have been evaluated at the final head position
        // before the instances are let go.
        Sequence_SetInstancesControlled(inst, false);
        StopSounds(inst);
    }
    inst->m_finished = finished;
    element->m_overrideFlags = 0;
    TrackPath_Pop();
}

// A null instance, a type without a name or a missing sequence calls nothing, so callers need not
// check first.
void Sequence_CallInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype)
{
    const char* name = nullptr;
    if (type == 0) name = "event_create";
    if (type == 1) name = "event_destroy";
    if (type == 12) name = "event_clean_up";
    if (type == 3) name = EventMember(3, subtype);
    CSequence* s = instance && name ? Sequence_Get(instance->m_sequenceIndex) : nullptr;
    if (s) CallMethod(s->FindMember(name), instance);
}

// Messages carry the element id and no instance; moments carry the instance and -1 as id.
void Sequence_CollectMessageEvents(CSequenceInstance* instance, CSequence* sequence, int32_t elementId, double fps)
{
    if (!instance || !sequence) return;
    Collect(g_Messages, &CSequence::m_messageEvents, sequence, float(fps), instance->m_speedScale,
            instance->m_headDirection, instance->m_lastHeadPosition, instance->m_headPosition, instance->m_wrapped,
            elementId, nullptr);
}

void Sequence_CollectMomentEvents(CSequenceInstance* instance, CSequence* sequence, int32_t, double fps)
{
    if (!instance || !sequence) return;
    Collect(g_Moments, &CSequence::m_moments, sequence, float(fps), instance->m_speedScale, instance->m_headDirection,
            instance->m_lastHeadPosition, instance->m_headPosition, instance->m_wrapped, -1, instance);
}

void Sequence_CollectSpriteMessages(const CSequence* sequence, int32_t id, float fps, float scale, float direction,
                                    float previous, float position)
{
    if (!sequence) return;
    Collect(g_SpriteMessages, &CSequence::m_messageEvents, sequence, fps, scale, direction, previous, position, false,
            id, nullptr);
}

void Sequence_DispatchEvent(int32_t type, int32_t subtype)
{
    CRoom* room = Room_GetCurrent();
    const char* name = EventMember(type, subtype);
    if (!room || !name) return;
    // A method may change the room's list; walk a copy.
    const std::vector<int32_t> ids = room->GetSequenceElements();
    // Each id is looked up afresh, as an earlier method may have removed the element or paused its
    // instance.
    for (int32_t id : ids)
    {
        CSequenceInstance* inst =
            InstanceOf(static_cast<CLayerSequenceElement*>(Layer_FindElement(room, id)));
        if (!inst || inst->m_paused || inst->m_finished) continue;
        CSequence* s = Sequence_Get(inst->m_sequenceIndex);
        if (s) CallMethod(s->FindMember(name), inst);
    }
}

void Sequence_Update()
{
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    g_Messages.clear();
    g_Moments.clear();
    const std::vector<int32_t> ids = room->GetSequenceElements();
    for (int32_t id : ids)
    {
        CLayerElement* e = Layer_FindElement(room, id);
        if (e && e->m_type == LAYER_ELEMENT_SEQUENCE)
            Sequence_UpdateInstance(static_cast<CLayerSequenceElement*>(e), false);
    }
    // All messages go out before the first moment, so a message handler may already have destroyed
    // an instance that a moment below names.
    Sequence_DispatchMessageEvents();
    for (size_t i = 0; i < g_Moments.size(); ++i)
    {
        const PendingEvent m = g_Moments[i];
        CSequenceInstance* instance = Sequence_GetInstance(m.instance);
        // An instance index can be in use again for another instance, so the pointer is compared
        // as well.
        const Keyframe* k = instance == m.player && instance ? KeyframeOf(m, &CSequence::m_moments) : nullptr;
        CTrackKeyBase* key = k ? k->GetFirstKey() : nullptr;
        if (key) CallMethod(key->FindMember("event"), instance);
    }
}

void Sequence_DispatchMessageEvents()
{
    SendMessages(g_Messages, "sequence event");
}

// The list is kept after sending: without Sequence_ClearSpriteMessages in between, a second call
// sends the same messages again.
void Sequence_ProcessAsyncEvents()
{
    SendMessages(g_SpriteMessages, "sprite event");
}

void Sequence_ClearSpriteMessages()
{
    g_SpriteMessages.clear();
}

void Sequence_PauseInstance(CSequenceInstance* instance)
{
    if (!instance || instance->m_paused) return;
    instance->m_paused = 1;
    for (auto& e : instance->m_audio)
        if (e.v.soundId >= 0 && !Audio_IsPaused(e.v.soundId)) Audio_PauseSound(e.v.soundId);
    // Pausing hands the instances back, and Sequence_ResumeInstance does not take them again
    // itself.
    Sequence_SetInstancesControlled(instance, false);
}

void Sequence_ResumeInstance(CSequenceInstance* instance)
{
    if (!instance || !instance->m_paused) return;
    instance->m_paused = 0;
    for (auto& e : instance->m_audio)
        if (e.v.soundId >= 0 && Audio_IsPaused(e.v.soundId)) Audio_ResumeSound(e.v.soundId);
}
