#pragma once

// The script view of the sequence family: class names, shared prototypes and
// the named properties of each class. Every accessor refuses an array index
// it does not take with "trying to index a property which is not an array".

class CSequence;
class CSequenceInstance;
class CSequenceBaseTrack;
class IKeyframeStore;
class Keyframe;
class CAnimCurve;
class CAnimCurveChannel;
class CCurvePoint;
class CAudioTrackKey;
class CBoolTrackKey;
class CColorTrackKey;
class CRealTrackKey;
class CGraphicTrackKey;
class CInstanceTrackKey;
class CMessageEventKey;
class CMomentEventKey;
class CParticleTrackKey;
class CSequenceTrackKey;
class CSpriteFramesTrackKey;
class CStringTrackKey;
class CTextTrackKey;
class TrackEvalNode;

void SequenceProperties_Setup(CSequence* object);
void SequenceProperties_Setup(CSequenceInstance* object);
void SequenceProperties_Setup(CSequenceBaseTrack* object);
void SequenceProperties_Setup(IKeyframeStore* object);
void SequenceProperties_Setup(Keyframe* object);
void SequenceProperties_Setup(CAnimCurve* object);
void SequenceProperties_Setup(CAnimCurveChannel* object);
void SequenceProperties_Setup(CCurvePoint* object);
void SequenceProperties_Setup(CAudioTrackKey* object);
void SequenceProperties_Setup(CBoolTrackKey* object);
void SequenceProperties_Setup(CColorTrackKey* object);
void SequenceProperties_Setup(CRealTrackKey* object);
void SequenceProperties_Setup(CGraphicTrackKey* object);
void SequenceProperties_Setup(CInstanceTrackKey* object);
void SequenceProperties_Setup(CMessageEventKey* object);
void SequenceProperties_Setup(CMomentEventKey* object);
void SequenceProperties_Setup(CParticleTrackKey* object);
void SequenceProperties_Setup(CSequenceTrackKey* object);
void SequenceProperties_Setup(CSpriteFramesTrackKey* object);
void SequenceProperties_Setup(CStringTrackKey* object);
void SequenceProperties_Setup(CTextTrackKey* object);
void SequenceProperties_Setup(TrackEvalNode* object);
