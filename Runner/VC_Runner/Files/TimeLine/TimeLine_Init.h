#pragma once
#include <cstdint>

// Timelines, sequences and animation curves.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

bool TimeLine_Prepare();  // TimeLine.cpp
bool Sequence_Prepare();
// Sequences and animation curves (shutdown).
void Sequence_FreeAll();
void TimeLine_FreeAll();
// The timeline's name for error reports.
const char* TimeLine_GetName(int32_t index);

class CInstance;

// Timelines as the timeline phase walks them. Moments are in time order.
int32_t TimeLine_GetMomentCount(int32_t timeline); // 0 for a missing timeline
double TimeLine_GetMomentTime(int32_t timeline, int32_t moment);
// The first moment whose time is not below t (the count when none).
int32_t TimeLine_FindMoment(int32_t timeline, double t);
// The last moment whose time is not above t, or -1.
int32_t TimeLine_FindMomentAtOrBefore(int32_t timeline, double t);
// Runs a moment's code with the instance as self and other.
void TimeLine_RunMoment(CInstance* instance, int32_t timeline, int32_t moment);
// The sequence instance of a room layer's sequence element: made at the
// element's set-up (false when none could be had), destroyed at its shutdown.
class CRoom;
struct CLayerSequenceElement;
bool Sequence_SetupLayerElement(CRoom* room, CLayerSequenceElement* element);
void Sequence_ShutdownLayerElement(CRoom* room, CLayerSequenceElement* element);
// A room record's list of sequences (count, then indices) becomes elements
// of a layer named "Sequence"; indices naming no loaded sequence are skipped.
class DataReader;
void Sequence_CreateRoomElement(CRoom* room, DataReader& file, uint32_t list);
// For a sprite whose frames come from a sequence of its own: the frame
// (wrapped by the frames track's keyframe count) and the sequence position
// of a frame value; false for other sprites.
bool Sequence_MapSpriteFrame(int32_t sprite, float value, float* frame, float* position);
class CSequence;
class CSequenceSpriteFramesTrack;
// The track a sprite's own sequence keeps its frames on: its first track,
// when that is a sprite-frames track; else null.
CSequenceSpriteFramesTrack* Sequence_SpriteFramesTrack(const CSequence* own);
// Moves the play head of a sprite's own sequence (on an instance or a layer
// sprite element) to head, wrapped by the sequence's playback mode, and
// lists the message keyframes passed since previous under the element id
// (-1: none, nothing is listed). Answers whether the sequence finished.
bool Sequence_MoveSpriteHead(const CSequence* own, float previous, float* head, float* direction, float scale,
                             int32_t elementId);
