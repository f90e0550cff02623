/*
 * Readies loaded sequences for play and ties sequence instances to the layer elements that show
 * them. Sequence_Prepare turns stored function indices and names into method values, which the
 * event calls later look up as members. Setup allocates an instance for an element and runs its
 * create event; shutdown runs the clean-up event and destroys it. The sprite helpers turn a frame
 * value into a position on the sprite's own sequence and move its head, noting the messages it
 * passes.
 */
#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/GameClock.h"
#include "Files/IO/DataReader.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Files/TimeLine/TimeLine_Init.h"

#include <cmath>

// Game preparation of the loaded sequences, and the sequence instances of
// room layer elements.

namespace
{
// The position is the key in a sequence's event map, so the order must stay as it is; keys outside
// 0 to 6 are skipped.
const char* const kEventMembers[7] = {"event_create",   "event_destroy",  "event_clean_up",    "event_step",
                                      "event_step_begin", "event_step_end", "event_async_system"};
} // namespace

bool Sequence_Prepare()
{
    Sequence_RootTables();
    for (int32_t i = 0; i < Sequence_Count(); ++i)
    {
        CSequence* s = Sequence_Get(i);
        if (!s) continue;
        for (auto& e : s->m_eventMap)
        {
            if (e.k < 0 || e.k > 6) continue;
            RValue method;
            if (Method_FromFunctionIndex(&method, e.v) && method.Kind() == VALUE_OBJECT)
                s->SetMemberRValue(kEventMembers[e.k], &method, 0);
            RValue_FreeIfRefCounted(&method);
        }
        for (Keyframe* k : s->m_moments->m_keys)
        {
            auto* key = TrackKey_As<CMomentEventKey>(k->GetFirstKey());
            if (!key || !key->m_method) continue;
            int32_t function = -1;
            RValue method;
            // A name that matches no function leaves "event" as it was, and the moment then calls
            // nothing.
            if (Function_Find(key->m_method, &function) && Method_FromFunctionIndex(&method, function))
            {
                key->SetMemberRValue("event", &method, 0);
                if (method.Kind() == VALUE_OBJECT) GC_WriteBarrier(key, method.pObj);
            }
            RValue_FreeIfRefCounted(&method);
            // Resolved once: the name is not needed again.
            delete[] key->m_method;
            key->m_method = nullptr;
        }
    }
    return true;
}

bool Sequence_SetupLayerElement(CRoom* room, CLayerSequenceElement* element)
{
    if (!element) return false;
    CSequenceInstance* instance = Sequence_AllocInstance();
    if (!instance)
    {
        g_pDebugConsole->Output("Couldn't create new sequence instance for layer element\n");
        return false;
    }
    instance->m_sequenceIndex = element->m_sequenceIndex;
    // Both positions start equal, so the first update does not take the start position for a jump
    // from 0.
    instance->m_headPosition = element->m_headPosition;
    instance->m_lastHeadPosition = element->m_headPosition;
    instance->m_elementId = element->m_id;
    if (CSequence* s = Sequence_Get(element->m_sequenceIndex))
    {
        GC_WriteBarrier(instance, s);
        instance->m_speedScale = element->m_imageSpeed;
    }
    if (room) room->AddSequenceElement(element->m_id);
    // Set before the create event, so that a script run by it can already reach the instance
    // through the element.
    element->m_instanceIndex = instance->m_index;
    Sequence_CallInstanceEvent(instance, 0, 0);
    return true;
}

void Sequence_ShutdownLayerElement(CRoom* room, CLayerSequenceElement* element)
{
    if (!element) return;
    // The order matters: the element leaves the room's list first, the clean-up event still finds
    // a live instance, and only then is that destroyed.
    if (room) room->RemoveSequenceElement(element->m_id);
    CSequenceInstance* instance = Sequence_GetInstance(element->m_instanceIndex);
    Sequence_CallInstanceEvent(instance, 12, 0);
    Sequence_DestroyInstance(instance);
    element->m_instanceIndex = -1;
}

void Sequence_CreateRoomElement(CRoom* room, DataReader& file, uint32_t list)
{
    if (!room || !list) return;
    // The record is a 32-bit count followed by that many 32-bit sequence indices, so a count of 3
    // reads 12 bytes from list + 4.
    DataReader head = file.Record(list, 4);
    const int32_t n = head.ok() ? head.I32(0) : 0;
    if (n < 1) return;
    DataReader indices = file.Record(list + 4, size_t(n) * 4);
    if (!indices.ok()) return;
    CLayer* layer = Layer_CreateNamed(room, 0, "Sequence");
    if (!layer) return;
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t index = indices.I32(size_t(i) * 4);
        // An index without a sequence is passed over and the rest are still added.
        if (index < 0 || index >= Sequence_Count() || !Sequence_Exists(index)) continue;
        auto* element = static_cast<CLayerSequenceElement*>(Layer_NewElement(LAYER_ELEMENT_SEQUENCE));
        element->m_sequenceIndex = index;
        // No instance yet: Sequence_SetupLayerElement fills this in.
        element->m_instanceIndex = -1;
        Layer_AddElement(room, layer, element, false);
    }
}

bool Sequence_MapSpriteFrame(int32_t sprite, float value, float* frame, float* position)
{
    const CSprite* s = Sprite_Get(sprite);
    CSequenceBaseTrack* frames = Sequence_SpriteFramesTrack(s ? s->m_pSequence : nullptr);
    if (!frames) return false;
    IKeyframeStore* store = frames->GetKeyframeStore();
    const int32_t n = frames->GetKeyframeCount();
    if (n <= 0 || !store) return false;
    const float w = Sprite_WrapFrame(value, float(n));
    const Keyframe* k = store->At(int32_t(w));
    if (!k) return false;
    *position = k->m_frame + (w - std::trunc(w)) * k->m_length;
    *frame = w;
    return true;
}

// Only the first track is looked at; a frames track further down the list is not found.
CSequenceSpriteFramesTrack* Sequence_SpriteFramesTrack(const CSequence* own)
{
    CSequenceBaseTrack* first = own ? own->m_firstTrack : nullptr;
    return first && first->m_type == TRACK_SPRITEFRAMES ? static_cast<CSequenceSpriteFramesTrack*>(first)
                                                        : nullptr;
}

// Fits the moved head into the sequence in place and returns whether it ended. A negative
// elementId moves the head without noting any messages.
bool Sequence_MoveSpriteHead(const CSequence* own, float previous, float* head, float* direction, float scale,
                             int32_t elementId)
{
    bool finished = false, wrapped = false;
    own->WrapHeadPosition(head, direction, &finished, &wrapped);
    // A sequence that does not play passes no keyframes.
    if (elementId >= 0 && own->m_playbackSpeed != 0)
        Sequence_CollectSpriteMessages(own, elementId, float(g_GameClock.GetFPS()), scale, *direction,
                                       previous, *head);
    return finished;
}
