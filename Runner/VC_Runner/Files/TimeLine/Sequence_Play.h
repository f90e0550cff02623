#pragma once
#include <cstdint>

// Playing sequences: the per-frame update of the room's sequence elements,
// the track evaluation it drives, the event methods of sequences and the
// message and moment events their heads pass.

class CRoom;
class CSequence;
class CSequenceInstance;
class CSequenceBaseTrack;
class KXObjectBase;
class TrackEvalNode;
struct CLayerSequenceElement;

// What one evaluation walks with: the played sequence and its instance, the
// head and where it was, and the element (null outside a room element).
struct SequenceEvaluation
{
    CLayerSequenceElement* element = nullptr;
    CSequence* sequence = nullptr;
    CSequenceInstance* instance = nullptr;
    float head = 0.0f, previousHead = 0.0f, direction = 1.0f;
    // The way the head moves: its direction, turned round by a negative speed.
    float travel = 1.0f;
    double fps = 60.0;
};

// Updates the instance of one sequence element: advances the head and
// collects events, or (refreshOnly, at draw time) re-evaluates only after a
// script changed the element.
void Sequence_UpdateInstance(CLayerSequenceElement* element, bool refreshOnly);
// Calls the sequence's "event_create" (type 0), "event_destroy" (1),
// "event_clean_up" (12) or step methods (type 3) with the instance as self.
void Sequence_CallInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype);

// Evaluates a list of tracks into the node list at *slot under the parent
// (the instance or a node), with the parent's world matrix (restored on
// return); force re-evaluates parameters even when the head stood still.
void Sequence_EvaluateTracks(const SequenceEvaluation& e, TrackEvalNode** slot, KXObjectBase* parent, float* matrix,
                             CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* first, bool force);
void Sequence_EvaluateParameterTracks(TrackEvalNode* node, CSequenceBaseTrack* track, float head, float length,
                                      uint32_t mask);

// Frames of a sprite's own sequence per frame of the sequence that shows the
// sprite on a graphic track.
float Sequence_SpriteSequenceRate(const CSequence* own, const CSequence* played);

// Pending events: message and moment keyframes the heads passed this frame.
void Sequence_CollectMessageEvents(CSequenceInstance* instance, CSequence* sequence, int32_t elementId, double fps);
void Sequence_CollectMomentEvents(CSequenceInstance* instance, CSequence* sequence, int32_t elementId, double fps);
void Sequence_CollectSpriteMessages(const CSequence* sequence, int32_t id, float fps, float scale, float direction,
                                    float previous, float position);

// The step of the current room's sequences: update every element, then send
// the messages and run the moments.
void Sequence_Update();
// Calls "event_step" (3, 0), "event_step_begin" (3, 1), "event_step_end"
// (3, 2), "event_async_system" (7, 75) or "event_broadcast_message" (7, 76)
// of every playing instance of the current room.
void Sequence_DispatchEvent(int32_t type, int32_t subtype);
void Sequence_DispatchMessageEvents();
// Sends the sprites' passed messages as "sprite event" maps.
void Sequence_ProcessAsyncEvents();
void Sequence_ClearSpriteMessages();

void Sequence_PauseInstance(CSequenceInstance* instance);
void Sequence_ResumeInstance(CSequenceInstance* instance);
