#pragma once
#include <cstdint>

// Drawing a playing sequence: the track tree walked beside its evaluation
// nodes, each node's matrix composed into the world matrix, and one drawer
// per drawable track kind.

struct CLayer;
class CSequence;
class CSequenceInstance;
class CSequenceBaseTrack;
class TrackEvalNode;
struct CLayerSequenceElement;

// What every drawer is handed besides its node and track.
struct SequenceDraw
{
    CLayer* layer = nullptr;
    CLayerSequenceElement* element = nullptr;
    float head = 0.0f, previousHead = 0.0f, direction = 1.0f;
    CSequence* sequence = nullptr;
    // What the element played when the draw began (none: nothing checked).
    // A drawn instance's Draw event may destroy either; the draw then ends.
    const CSequenceInstance* instance = nullptr;
    const CSequence* played = nullptr;
};

void Sequence_DrawElement(const SequenceDraw& d, TrackEvalNode* root, bool nested);
void Sequence_DrawInstance(const SequenceDraw& d, TrackEvalNode* node, CSequenceBaseTrack* first);
void Sequence_DrawGraphicTrack(const SequenceDraw& d, TrackEvalNode* node, CSequenceBaseTrack* track);
void Sequence_DrawSequenceTrack(const SequenceDraw& d, TrackEvalNode* node, CSequenceBaseTrack* track);
void Sequence_DrawInstanceTrack(const SequenceDraw& d, TrackEvalNode* node, CSequenceBaseTrack* track);
void Sequence_DrawClipMaskTrack(const SequenceDraw& d, TrackEvalNode* node, CSequenceBaseTrack* track);
void Sequence_DrawTextTrack(const SequenceDraw& d, TrackEvalNode* node, CSequenceBaseTrack* track);
void Sequence_DrawParticleTrack(const SequenceDraw& d, TrackEvalNode* node, CSequenceBaseTrack* track);

// The clip-mask nesting depth (0 outside any clip mask).
uint32_t Sequence_ClipMaskDepth();
