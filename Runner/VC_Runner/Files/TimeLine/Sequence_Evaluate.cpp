/*
 * Brings the evaluation nodes of a playing sequence up to the current head and pushes the results
 * out to sounds, driven instances and particle systems. Sequence_EvaluateTracks walks a track
 * list: it reads a track's parameter children into the node, composes and combines them with the
 * parent node, multiplies into the running matrix, then does the work of the track's kind.
 * Sub-tracks and nested sequences recurse through the same function. The shared state is that one
 * matrix, changed in place and put back, and the track path, whose pushes and pops must balance
 * because sounds and driven instances are looked up by it.
 */
#include "Files/Base/GameClock.h"
#include "Files/Base/GC.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Object/Instance.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Particle/Particle_Structs.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/Sequence_Play.h"

#include <cmath>
#include <cstring>

// The track evaluation of a playing sequence: every track becomes a node of a
// tree that mirrors the track tree, holding its parameter values at the head,
// its local and world transform and what its kind found (sprite, sound,
// driven instance, nested sequence). Nodes live as long as their instance;
// the k-th track evaluated in a list reuses the k-th node of that list.

namespace
{
// The id must lie in 0 to 63, since a wider shift is undefined; ids read from tracks are range
// checked before they get here. The one is 64 bits wide because parameter ids run past 31.
constexpr uint64_t Bit(int32_t id)
{
    return uint64_t(1) << id;
}

// Parameter ids.
enum : int32_t
{
    P_GAIN = 5,
    P_PITCH = 6,
    P_FALLOFF = 7,
    P_ROTATION = 8,
    P_BLEND_ADD = 9,
    P_BLEND_MULTIPLY = 10,
    P_POSITION = 14,
    P_SCALE = 15,
    P_ORIGIN = 16,
    P_IMAGE_SPEED = 17,
    P_IMAGE_INDEX = 18,
    P_FRAME_SIZE = 20,
    P_CHARACTER_SPACING = 21,
    P_LINE_SPACING = 22,
    P_PARAGRAPH_SPACING = 23,
    // The ids from here to P_SHADOW_COLOUR must stay contiguous: EvaluateTextTrack loops over the
    // range to learn whether any text effect is set.
    P_THICKNESS = 24,
    P_CORE_COLOUR = 25,
    P_GLOW_START = 26,
    P_GLOW_END = 27,
    P_GLOW_COLOUR = 28,
    P_OUTLINE_DIST = 29,
    P_OUTLINE_COLOUR = 30,
    P_SHADOW_SOFTNESS = 31,
    P_SHADOW_OFFSET = 32,
    P_SHADOW_COLOUR = 33,
};

// Override flags: set by scripts (and image speed/index by their tracks).
constexpr uint32_t kScriptXOrigin = 1, kScriptYOrigin = 2, kImageSpeedSet = 4, kImageIndexSet = 8;

// The range test relies on the parameter kinds standing next to each other in the track type
// enumeration, with TRACK_REAL first and TRACK_STRING last.
bool IsParameterTrack(const CSequenceBaseTrack* t)
{
    return t->m_type >= TRACK_REAL && t->m_type <= TRACK_STRING;
}

// The kinds a parameter id takes: 0 any parameter track, 1 real only,
// 2 colour only, -1 none (the id writes nothing).
int32_t KindFor(int32_t id)
{
    switch (id)
    {
    case P_ROTATION:
    case P_BLEND_ADD:
    case P_BLEND_MULTIPLY:
    case P_POSITION:
    case P_SCALE:
    case P_ORIGIN: return 0;
    case P_CORE_COLOUR:
    case P_GLOW_COLOUR:
    case P_OUTLINE_COLOUR:
    case P_SHADOW_COLOUR: return 2;
    case P_GAIN:
    case P_PITCH:
    case P_FALLOFF:
    case P_IMAGE_SPEED:
    case P_IMAGE_INDEX:
    case P_FRAME_SIZE:
    case P_CHARACTER_SPACING:
    case P_LINE_SPACING:
    case P_PARAGRAPH_SPACING:
    case P_THICKNESS:
    case P_GLOW_START:
    case P_GLOW_END:
    case P_OUTLINE_DIST:
    case P_SHADOW_SOFTNESS:
    case P_SHADOW_OFFSET: return 1;
    default: return -1;
    }
}

// An id of kind 0 also accepts bool and string tracks. ReadValue then yields nothing, so the
// node's field keeps its value although the parameter still counts as evaluated.
bool FitsKind(const CSequenceBaseTrack* t, int32_t id)
{
    const int32_t kind = KindFor(id);
    if (kind < 0) return false;
    if (kind == 1) return t->m_type == TRACK_REAL;
    if (kind == 2) return t->m_type == TRACK_COLOUR;
    return true;
}

// One value of a parameter track, from the end of its link chain; nothing
// for bool and string tracks. A real track read as a colour (or the other
// way round) hands over its word as it is.
bool ReadValue(CSequenceBaseTrack* t, int32_t channel, float head, float length, ParameterValue* out)
{
    return t->GetLinkedValue(channel, head, length, out);
}

void ReadReal(CSequenceBaseTrack* t, int32_t channel, float head, float length, float* out)
{
    // The value starts as what the field already holds, and a failed read writes nothing back, so
    // the field keeps its earlier value.
    ParameterValue v{};
    v.real = *out;
    if (ReadValue(t, channel, head, length, &v)) *out = v.real;
}

// A colour parameter: the packed colour (red in the low byte) as four floats.
void ReadBlend(CSequenceBaseTrack* t, float head, float length, uint32_t initial, float rgba[4])
{
    // Byte i becomes float i. For example 0xFF8000FF gives red 1.0, green 0.0, blue 128 / 255 =
    // about 0.502 and alpha 1.0. If the read fails, the four floats stay as they were, and the
    // initial colour is not written to them.
    ParameterValue v{};
    v.colour = initial;
    if (!ReadValue(t, 0, head, length, &v)) return;
    const uint32_t c = v.colour;
    for (int32_t i = 0; i < 4; ++i)
        rgba[i] = float(double((c >> (8 * i)) & 0xFF) / 255.0);
}

// The packed word is kept whole, alpha byte included, and the alpha is also split off as a float:
// 0x80FFFFFF stores alpha 128 / 255 = about 0.502. Both outputs stay unchanged when the read
// fails.
void ReadTextColour(CSequenceBaseTrack* t, float head, float length, uint32_t* colour, float* alpha)
{
    ParameterValue v{};
    v.colour = *colour;
    if (!ReadValue(t, 0, head, length, &v)) return;
    *colour = v.colour;
    *alpha = float((v.colour >> 24) & 0xFF) / 255.0f;
}

// Writes one parameter track's values into the node.
void EvaluateParameter(TrackEvalNode* node, CSequenceBaseTrack* owner, CSequenceBaseTrack* t, float head, float length)
{
    // Only the fields of this one parameter are written; marking it in evaluationMask is left to
    // the caller.
    TrackEvalParams& p = node->m_params;
    auto real = [&](int32_t channel, float* out) { ReadReal(t, channel, head, length, out); };
    switch (t->m_subType)
    {
    case P_GAIN: real(0, &p.gain); break;
    case P_PITCH: real(0, &p.pitch); break;
    case P_FALLOFF: real(0, &p.falloff); break;
    case P_ROTATION: real(0, &p.rotation); break;
    case P_BLEND_ADD: ReadBlend(t, head, length, 0u, p.colourAdd); break;
    case P_BLEND_MULTIPLY: ReadBlend(t, head, length, 0xFFFFFFFFu, p.colourMultiply); break;
    case P_POSITION:
        real(0, &p.posx);
        real(1, &p.posy);
        break;
    case P_SCALE:
        real(0, &p.scalex);
        real(1, &p.scaley);
        break;
    case P_ORIGIN:
        real(0, &p.xorigin);
        real(1, &p.yorigin);
        break;
    case P_IMAGE_SPEED:
    {
        real(0, &p.imageSpeed);
        p.scriptSet |= kImageSpeedSet;
        // A negative frameOffset means that no integral is available, and the readers of
        // frameOffset test for that. It is set before the attempt so that an offset from an
        // earlier head cannot survive a failed one.
        p.frameOffset = -1.0f;
        if (owner && (owner->m_type == TRACK_GRAPHIC || owner->m_type == TRACK_INSTANCE))
        {
            IKeyframeStore* store = owner->GetLinkedKeyframeStore();
            const int32_t k = store ? store->FindKeyAt(head, length) : -1;
            // The frames advanced since the owner's active key began are the integral of the speed
            // from that key's start to the head. Multiplying the current speed by the elapsed time
            // would be wrong as soon as the speed itself is animated.
            float area = 0.0f;
            auto* speed = static_cast<CSequenceParameterTrack*>(t);
            if (k >= 0 && t->m_type == TRACK_REAL && speed->IntegrateChannel(0, store->At(k)->m_frame, head, &area))
                p.frameOffset = area;
        }
        break;
    }
    case P_IMAGE_INDEX:
        real(0, &p.imageIndex);
        p.scriptSet |= kImageIndexSet;
        break;
    case P_FRAME_SIZE:
        real(0, &p.frameSizeX);
        real(1, &p.frameSizeY);
        break;
    case P_CHARACTER_SPACING: real(0, &p.characterSpacing); break;
    case P_LINE_SPACING: real(0, &p.lineSpacing); break;
    case P_PARAGRAPH_SPACING: real(0, &p.paragraphSpacing); break;
    case P_THICKNESS: real(0, &node->TextEffects().thickness); break;
    case P_GLOW_START: real(0, &node->TextEffects().glowStart); break;
    case P_GLOW_END: real(0, &node->TextEffects().glowEnd); break;
    case P_OUTLINE_DIST: real(0, &node->TextEffects().outlineDist); break;
    case P_SHADOW_SOFTNESS: real(0, &node->TextEffects().shadowSoftness); break;
    case P_SHADOW_OFFSET:
        real(0, &node->TextEffects().shadowOffsetX);
        real(1, &node->TextEffects().shadowOffsetY);
        break;
    case P_CORE_COLOUR:
        ReadTextColour(t, head, length, &node->TextEffects().coreColour, &node->TextEffects().coreAlpha);
        break;
    case P_GLOW_COLOUR:
        ReadTextColour(t, head, length, &node->TextEffects().glowColour, &node->TextEffects().glowAlpha);
        break;
    case P_OUTLINE_COLOUR:
        ReadTextColour(t, head, length, &node->TextEffects().outlineColour, &node->TextEffects().outlineAlpha);
        break;
    case P_SHADOW_COLOUR:
        ReadTextColour(t, head, length, &node->TextEffects().shadowColour, &node->TextEffects().shadowAlpha);
        break;
    default: break;
    }
}

// What a child takes from its parent node: values of parameters only the
// parent set are copied, the others combine with the parent's.
void CombineWithParent(TrackEvalParams& p, const TrackEvalParams& parent)
{
    // This must be taken before the parent's bits are merged in on the next line, or nothing would
    // look parent-only. The merged mask lets grandchildren inherit too, and tells
    // EvaluateInstanceTrack that a position, rotation or scale was animated somewhere above.
    const uint64_t parentOnly = parent.evaluationMask & ~p.evaluationMask;
    p.evaluationMask |= parent.evaluationMask;
    // A parameter set by the child alone is merged as well, with whatever the parent's field
    // holds. Position, rotation, scale and origin are not handled here, as they reach the child
    // through the matrices.
    auto combine = [&](int32_t id, auto copy, auto merge) {
        if (!(p.evaluationMask & Bit(id))) return;
        if (parentOnly & Bit(id))
            copy();
        else
            merge();
    };
    combine(
        P_BLEND_MULTIPLY, [&] { std::memcpy(p.colourMultiply, parent.colourMultiply, sizeof p.colourMultiply); },
        [&] {
            for (int32_t i = 0; i < 4; ++i)
                p.colourMultiply[i] *= parent.colourMultiply[i];
        });
    combine(
        P_BLEND_ADD, [&] { std::memcpy(p.colourAdd, parent.colourAdd, sizeof p.colourAdd); },
        [&] {
            for (int32_t i = 0; i < 4; ++i)
                p.colourAdd[i] += parent.colourAdd[i];
        });
    // Image index adds, the other scalars multiply: a child gain of 0.5 under a parent gain of 0.5
    // gives 0.25, while image indices 2 and 3 give 5.
    const struct
    {
        int32_t id;
        float TrackEvalParams::*field;
        bool sum;
    } scalars[] = {{P_GAIN, &TrackEvalParams::gain, false},
                   {P_PITCH, &TrackEvalParams::pitch, false},
                   {P_FALLOFF, &TrackEvalParams::falloff, false},
                   {P_IMAGE_SPEED, &TrackEvalParams::imageSpeed, false},
                   {P_IMAGE_INDEX, &TrackEvalParams::imageIndex, true}};
    for (const auto& s : scalars)
        combine(
            s.id, [&] { p.*s.field = parent.*s.field; },
            [&] { p.*s.field = s.sum ? p.*s.field + parent.*s.field : p.*s.field * parent.*s.field; });
}

// The positive remainder, the clamp or the fold of a local time by a
// sequence's playback mode.
float WrapLocal(const CSequence* s, float t, float* direction)
{
    // The direction is written only when mode 2 folds the time; in the other cases the caller's
    // value stands, so callers fill it in first.
    const float length = s->m_length;
    switch (s->m_loopMode)
    {
    case 0: return t <= 0.0f ? 0.0f : std::min(t, length);
    case 1: return (t < 0.0f || t >= length) ? Sprite_WrapFrame(t, length) : t;
    case 2:
    {
        // With a length of 10, a time of 13 has n = 1 and a remainder of 3, so it folds to 7 with
        // direction -1. A time of 23 has n = 2 and gives 3 with direction 1. A negative time is
        // reflected first, so -3 gives 3.
        if (t >= 0.0f && t < length) return t;
        if (t < 0.0f) t = -t;
        // Keeps a sequence without length out of the division and the remainder below.
        if (length <= 0.0f) return t;
        const int64_t n = int64_t(t / length);
        float r = std::fmod(t, length);
        if (n & 1) r = length - r;
        if (direction) *direction = (n & 1) ? -1.0f : 1.0f;
        return r;
    }
    default: return t;
    }
}

// The key data of a keyframe's first used channel.
template <typename Key> Key* FirstKey(const Keyframe* k)
{
    return k ? TrackKey_As<Key>(k->GetFirstKey()) : nullptr;
}

// Runs before the node's matrix is composed, because it adds the sprite's origin to the node's.
// The sprite index is cleared first, so a head outside the keys, or a key naming a sprite that
// does not exist, leaves the node with no sprite.
void EvaluateGraphicTrack(const SequenceEvaluation& e, TrackEvalNode* node, CSequenceBaseTrack* track, bool evaluated)
{
    TrackEvalParams& p = node->m_params;
    p.spriteIndex = -1;
    IKeyframeStore* store = track->GetLinkedKeyframeStore();
    const int32_t k = store ? store->FindKeyAt(e.head, e.sequence->m_length) : -1;
    if (k < 0) return;
    const auto* key = FirstKey<CGraphicTrackKey>(store->At(k));
    if (!key || !Sprite_Exists(key->m_spriteIndex)) return;
    p.spriteIndex = key->m_spriteIndex;
    const CSprite* sprite = Sprite_Get(key->m_spriteIndex);
    // Only a fresh evaluation has just reset the origin to zero and read its track. Adding the
    // sprite's origin on any other pass would pile it up with each update.
    if (evaluated)
    {
        if (!(p.scriptSet & kScriptXOrigin)) p.xorigin += float(sprite->m_xOrigin);
        if (!(p.scriptSet & kScriptYOrigin)) p.yorigin += float(sprite->m_yOrigin);
    }
    // A sprite playing its own sequence passes that sequence's messages,
    // between this update's two positions in the sprite's own frames (mapped
    // as the drawing maps the head to the frame it shows).
    const CSequence* own = sprite->m_pSequence;
    // With the image index set by a track the frame no longer follows the sprite's own sequence,
    // and with fewer than two frames there is no movement between frames, so no messages are
    // collected.
    if (!own || (p.scriptSet & kImageIndexSet) || sprite->m_numFrames < 2) return;
    const int32_t active = store->FindKeyAt(e.head, own->m_length);
    if (active < 0) return;
    const Keyframe* kf = store->At(active);
    // The head is held inside the key's span and measured from its start, then scaled to the
    // sprite's frames. With a key at 20 lasting 60 and a rate of 0.5, head 50 gives 15 and head
    // 100 stops at 30.
    const float span = store->GetKeyframeLength(active, e.sequence->m_length);
    const float rate = Sequence_SpriteSequenceRate(own, e.sequence);
    auto position = [&](float head)
    { return rate * (std::min(std::max(head, kf->m_frame), kf->m_frame + span) - kf->m_frame); };
    float t = position(e.head);
    // An animated image speed replaces the plain elapsed time by its integral, still scaled by the
    // rate.
    if ((p.scriptSet & kImageSpeedSet) && p.frameOffset >= 0.0f) t = p.frameOffset * rate;
    float direction = e.direction;
    t = WrapLocal(own, t, &direction);
    const float previous = WrapLocal(own, position(e.previousHead), nullptr);
    // The instance's speed scale makes the sprite's frames a step what they
    // are at the played sequence's own speed.
    if (own->m_firstTrack && own->m_firstTrack->m_type == TRACK_SPRITEFRAMES)
        Sequence_CollectSpriteMessages(own, e.instance->m_index, float(e.fps), e.instance->m_speedScale,
                                       direction, previous, t);
}

// Called twice in an update. The first call, with playPhase false, only adds the nested sequence's
// origin, since that has to be in place before the node's matrix is composed. The second call
// comes after the world matrix is ready and evaluates the nested tracks under it.
void EvaluateSequenceTrack(const SequenceEvaluation& e, TrackEvalNode* node, CSequenceBaseTrack* track, bool evaluated,
                           bool playPhase, float* world, bool force)
{
    TrackEvalParams& p = node->m_params;
    p.sequenceId = -1;
    p.sequence = nullptr;
    IKeyframeStore* store = track->GetLinkedKeyframeStore();
    if (!store) return;
    float rate = e.sequence->m_playbackSpeed;
    float direction = e.direction;
    // The range search is given a non-negative rate, with the sign moved into the direction: speed
    // -2 with direction 1 becomes rate 2 with direction -1.
    if (rate < 0.0f) rate = -rate, direction = -direction;
    int32_t first[2] = {-1, -1}, last[2] = {-1, -1};
    store->GetKeyframeRange(e.sequence->m_loopMode, rate, e.sequence->m_length, e.previousHead, e.head, direction, first,
                            last, false, false);
    for (int32_t r = 0; r < 2; ++r)
    {
        // Up to two key ranges come back; a negative first index, or a first above the last, marks
        // an unused one.
        if (first[r] < 0 || first[r] > last[r]) continue;
        for (int32_t i = first[r]; i <= last[r]; ++i)
        {
            Keyframe* kf = store->At(i);
            const auto* key = FirstKey<CSequenceTrackKey>(kf);
            CSequence* nested = key ? Sequence_Get(key->m_sequence) : nullptr;
            // Sequences being evaluated are on the path, so one that contains itself, directly or
            // through others, is skipped here instead of recursing without end.
            if (!nested || TrackPath_Contains(nested)) continue;
            // Keyframe, key and nested sequence all become part of the path, which gives the same
            // inner track separate sound and instance entries under different keys. The three pops
            // at the end of the loop body must match these pushes.
            TrackPath_Push(kf);
            TrackPath_Push(key);
            TrackPath_Push(nested);
            const float start = kf->m_frame;
            // A stretched key lasts until the next key starts, or until the sequence ends if it is
            // the last. With keys at 30 and 90 in a sequence of 120, the spans are 60 and 30.
            float span = kf->m_length;
            if (kf->m_stretch)
                span = (i + 1 < store->GetKeyframeCount() ? store->At(i + 1)->m_frame : e.sequence->m_length) - start;
            // The test uses whole frames and a half-open span. A key at 30 lasting 30 is active
            // for head 59.7, which truncates to 59, but not for 60, where an adjoining key takes
            // over.
            const float whole = std::trunc(e.head);
            if (whole >= start && whole < start + span)
            {
                if (!playPhase)
                {
                    if (evaluated)
                    {
                        if (!(p.scriptSet & kScriptXOrigin)) p.xorigin += nested->m_xOrigin;
                        if (!(p.scriptSet & kScriptYOrigin)) p.yorigin += nested->m_yOrigin;
                    }
                }
                else
                {
                    p.sequenceId = nested->m_index;
                    p.sequence = nested;
                    // The node now refers to a collected object, so the collector is told of the
                    // new reference.
                    GC_WriteBarrier(node, nested);
                    const float head = std::min(std::max(e.head, start), start + span);
                    const float previous = std::min(std::max(e.previousHead, start), start + span);
                    // Turns frames of the outer sequence into frames of the nested one. With
                    // speeds 60 outside and 30 inside, both of speed type 0, the ratio is 0.5, and
                    // head 80 in a key starting at 20 lands on nested frame 30. An outer speed of
                    // 0 keeps the ratio at 1, which avoids the division.
                    float ratio = 1.0f;
                    if (e.sequence->m_playbackSpeed != 0.0f)
                        ratio = e.sequence->m_playbackSpeedType == 0
                                    ? nested->m_playbackSpeed / e.sequence->m_playbackSpeed
                                    : nested->m_playbackSpeed;
                    // The clamped heads decide the direction, with no movement counting as
                    // forward; WrapLocal may then turn it round when the nested sequence folds
                    // back.
                    float localDirection = head < previous ? -1.0f : 1.0f;
                    const float t = WrapLocal(nested, (head - start) * ratio, &localDirection);
                    SequenceEvaluation inner = e;
                    inner.sequence = nested;
                    inner.head = t;
                    inner.previousHead = (previous - start) * ratio;
                    inner.direction = localDirection;
                    inner.travel = localDirection;
                    // The nested tracks hang under this node as its children, so they take its
                    // matrix and combined parameters in the same way as sub-tracks do.
                    Sequence_EvaluateTracks(inner, &node->m_firstChild, node, world, track, nested->m_firstTrack,
                                            force);
                }
            }
            TrackPath_Pop();
            TrackPath_Pop();
            TrackPath_Pop();
        }
    }
}

// Visits the inactive keys as well as the active one, because a sound started by a key the head
// has left must be stopped here.
void EvaluateAudioTrack(const SequenceEvaluation& e, TrackEvalNode* node, CSequenceBaseTrack* track, const float* world)
{
    TrackEvalParams& p = node->m_params;
    p.emitterIndex = -1;
    p.soundIndex = -1;
    IKeyframeStore* store = track->GetLinkedKeyframeStore();
    if (!store) return;
    CSequenceInstance* inst = e.instance;
    // The gain parameter already includes the parents' gains. For example instance volume 0.5,
    // track gain 0.8 and sequence volume 1 give 0.4.
    const float gain = inst->m_volume * p.gain * e.sequence->m_volume;
    const float pitch = p.pitch;
    // No key is active while the instance is finished or paused, or while the track carries tag 1,
    // so the loop below stops all the sounds it finds for this track.
    int32_t active = -1;
    if (!inst->m_finished && !inst->m_paused && !track->FindTag(1)) active = store->FindKeyAt(e.head, e.sequence->m_length);
    for (int32_t i = 0; i < store->GetKeyframeCount(); ++i)
    {
        Keyframe* kf = store->At(i);
        TrackPath_Push(kf);
        for (auto& channel : *kf->m_channels)
        {
            auto* key = TrackKey_As<CAudioTrackKey>(channel.v);
            if (!key) continue;
            TrackPath_Push(key);
            // The entry is keyed by the full path down to this key and has to exist already, since
            // nothing here creates one; a key without an entry stays silent.
            SequenceAudioEntry* a = inst->m_audio.Find(TrackPath_Current());
            TrackPath_Pop();
            if (!a) continue;
            if (i != active)
            {
                if (a->soundId >= 0) Audio_StopSound(a->soundId);
                a->soundId = -1;
                continue;
            }
            // Sounds follow the way the head moves, which a negative speed turns round.
            if (a->soundId >= 0 &&
                (float(a->flag) * e.travel <= 0.0f || (e.head - e.previousHead) * float(a->flag) <= 0.0f))
            {
                // The flag holds the direction in which the sound was started. A head that jumps
                // from 118 back to 2 while moving forward gives (2 - 118) * 1, which is negative,
                // so the sound is stopped and the block below starts it again at the new place.
                Audio_StopSound(a->soundId);
                a->soundId = -1;
            }
            if (a->soundId < 0)
            {
                a->flag = int32_t(e.travel);
                AudioPlayParams params;
                params.kind = 2;
                params.sound = key->m_soundIndex;
                params.gain = 1.0;
                params.loop = key->m_playbackMode == 0;
                params.emitter = a->emitter;
                a->soundId = AudioInterface_PlaySound(params);
                // A sound can start in the middle of its key, so it is moved to the matching time.
                // For a key at 30 lasting 60, at 60 frames a second, head 60 going forward is 30
                // frames or 0.5 seconds in. Going backward at head 80 it is 59 + 30 - 80 = 9
                // frames or 0.15 seconds.
                float seconds = e.travel >= 0.0f ? e.head - kf->m_frame
                                                 : std::max(0.0f, kf->m_length - 1.0f + kf->m_frame - e.head);
                const float perSecond = std::fabs(e.sequence->m_playbackSpeed * inst->m_speedScale);
                if (perSecond > 0.0f) seconds /= perSecond;
                if (a->soundId >= 0) Audio_SetTrackPosition(a->soundId, seconds);
            }
            // Gain, pitch and position go to the emitter on every update, not just at the start,
            // so a sound that is already playing follows its track.
            if (a->soundId >= 0 && Audio_EmitterExists(a->emitter))
            {
                Audio_EmitterGain(a->emitter, gain);
                Audio_EmitterPitch(a->emitter, pitch);
                Audio_EmitterSetPosition(a->emitter, world[12], world[13], 0.0f);
            }
            p.emitterIndex = a->emitter;
            p.soundIndex = a->soundId;
        }
        TrackPath_Pop();
    }
}

// The instance's sprite frame from its own sequence, timed by the image-speed
// track's integral.
void DrivenSpriteFrame(const SequenceEvaluation& e, CInstance* driven, const TrackEvalParams& p)
{
    const CSprite* sprite = Sprite_Get(driven->m_spriteIndex);
    const CSequence* own = sprite ? sprite->m_pSequence : nullptr;
    // A negative offset means there was no integral to time the frame by, so the instance keeps
    // the image index it has.
    if (!own || p.frameOffset < 0.0f) return;
    // Converts the offset from frames of the played sequence to frames of the sprite's own
    // sequence. Speed type 0 needs only the quotient of the two speeds; the other type counts per
    // game frame and so brings in the game's frame rate.
    const double ratio = own->m_playbackSpeedType == 0
                             ? double(own->m_playbackSpeed) / double(e.sequence->m_playbackSpeed)
                             : double(own->m_playbackSpeed) * (g_GameClock.GetFPS() / double(e.sequence->m_playbackSpeed));
    const float t = WrapLocal(own, float(double(p.frameOffset) * ratio), nullptr);
    CSequenceBaseTrack* frames = own->m_firstTrack;
    if (!frames || frames->m_type != TRACK_SPRITEFRAMES || !frames->GetKeyframeStore()) return;
    IKeyframeStore* store = frames->GetKeyframeStore();
    const auto* key = FirstKey<CSpriteFramesTrackKey>(store->At(store->FindKeyAt(t, own->m_length)));
    driven->m_imageIndex = key ? float(key->m_imageIndex) : -1.0f;
}

// Breaks the world matrix down into angle and scales and writes them to the bound instances. A
// property is written only if something animates or overrides it, so the instance otherwise keeps
// its own value.
void EvaluateInstanceTrack(const SequenceEvaluation& e, TrackEvalNode* node, CSequenceBaseTrack* track, const float* m)
{
    TrackEvalParams& p = node->m_params;
    p.instanceId = -4;
    IKeyframeStore* store = track->GetLinkedKeyframeStore();
    if (!store) return;
    // Radians become degrees with the sign turned round: m[0] = 0 and m[1] = -1 give an angle of
    // 90. The scales are the lengths of the two axes and therefore come out positive, so any
    // mirroring has to be recovered from the determinant.
    float angle = std::atan2(m[1], m[0]) * -57.2957763671875f;
    float xscale = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    float yscale = std::sqrt(m[4] * m[4] + m[5] * m[5]);
    // A negative determinant means exactly one axis is mirrored. With rotation 0 and a y scale of
    // -1 the angle is still 0, so y takes the sign; with an x scale of -1 the angle comes out half
    // a turn away, so x takes the sign and the half turn is removed. Two mirrored axes have a
    // positive determinant and remain a half turn with positive scales.
    if (m[0] * m[5] - m[4] * m[1] < 0.0f)
    {
        // Mirrored: keep the angle the node asked for where possible.
        if (std::fabs(angle - p.rotation) > 0.0001f)
            xscale = -xscale, angle += -180.0f;
        else
            yscale = -yscale;
    }
    const int32_t active = store->FindKeyAt(e.head, e.sequence->m_length);
    const CLayerSequenceElement* el = e.element;
    const uint64_t changed = el ? el->m_overrideFlags : 0;
    const bool layerOffset = el && el->m_pLayer && (el->m_pLayer->m_xoffset != 0.0f || el->m_pLayer->m_yoffset != 0.0f);
    const uint32_t blend = el ? el->m_blend : 0xFFFFFFFFu;
    const float alpha = el ? el->m_alpha : 1.0f;
    const bool white = (blend & 0xFFFFFF) == 0xFFFFFF;
    // The element's override flags use the same bit numbers as the parameter ids, so a change made
    // on the element counts like an animated parameter. The evaluation mask also holds the bits
    // inherited from parent nodes.
    auto has = [&](int32_t id) { return ((p.evaluationMask | changed) & Bit(id)) != 0; };
    for (int32_t i = 0; i < store->GetKeyframeCount(); ++i)
    {
        Keyframe* kf = store->At(i);
        TrackPath_Push(kf);
        for (auto& channel : *kf->m_channels)
        {
            if (!channel.v) continue;
            TrackPath_Push(channel.v);
            const SequenceBindingEntry* b = e.instance->m_bindings.Find(TrackPath_Current());
            TrackPath_Pop();
            CInstance* driven = b && b->instanceId >= 0 ? Instance_FindById(b->instanceId) : nullptr;
            if (!driven) continue;
            // An instance is marked as belonging to the sequence even while its key is inactive;
            // only its visibility depends on the head.
            driven->m_instanceFlags |= INST_IN_SEQUENCE;
            driven->m_pSequenceInstance = e.instance;
            GC_WriteBarrier(driven, e.instance);
            if (i != active)
            {
                driven->m_instanceFlags &= ~uint32_t(INST_VISIBLE);
                continue;
            }
            p.instanceId = driven->m_id;
            driven->m_instanceFlags |= INST_VISIBLE;
            // An offset on the layer is enough to have the position written, even when no track or
            // element change touches it.
            if (has(P_POSITION) || layerOffset) driven->SetPosition(m[12], m[13]);
            if (has(P_ROTATION)) driven->SetImageAngle(angle);
            if (has(P_SCALE))
            {
                driven->SetImageXScale(xscale);
                driven->SetImageYScale(yscale);
            }
            if ((p.evaluationMask & Bit(P_BLEND_MULTIPLY)) || !white || alpha != 1.0f)
            {
                // The track's colour and the element's blend multiply, and the result is packed
                // with red in the low byte. Fractions are cut off, so 0.5 becomes 127.
                float rgb[3] = {p.colourMultiply[0], p.colourMultiply[1], p.colourMultiply[2]};
                if (!white)
                    for (int32_t c = 0; c < 3; ++c)
                        rgb[c] *= float((blend >> (8 * c)) & 0xFF) / 255.0f;
                driven->m_imageBlend = (uint32_t(int32_t(rgb[2] * 255.0f)) & 0xFF) << 16 |
                                       (uint32_t(int32_t(rgb[1] * 255.0f)) & 0xFF) << 8 |
                                       (uint32_t(int32_t(rgb[0] * 255.0f)) & 0xFF);
                driven->UpdateUntransformedFlag();
                driven->m_imageAlpha = alpha * p.colourMultiply[3];
                driven->UpdateUntransformedFlag();
            }
            if (p.evaluationMask & Bit(P_IMAGE_SPEED))
            {
                driven->m_imageSpeed = p.imageSpeed;
                // An image index track wins over the frame worked out from the speed, so that
                // calculation is skipped when both are present.
                if (!(p.evaluationMask & Bit(P_IMAGE_INDEX))) DrivenSpriteFrame(e, driven, p);
            }
            if (p.evaluationMask & Bit(P_IMAGE_INDEX)) driven->m_imageIndex = p.imageIndex;
        }
        TrackPath_Pop();
    }
}

// The system is updated only while the head is inside a key, and on each such call, whether or not
// the node's parameters were read again.
void EvaluateParticleTrack(const SequenceEvaluation& e, CSequenceBaseTrack* track, const float* world)
{
    IKeyframeStore* store = track->GetLinkedKeyframeStore();
    const int32_t k = store ? store->FindKeyAt(e.head, e.sequence->m_length) : -1;
    if (k < 0 || !FirstKey<CParticleTrackKey>(store->At(k))) return;
    // Particle systems are found by track id alone, unlike sounds and driven instances, which are
    // found by path.
    const int32_t* found = e.instance->m_particles.FindValue(int32_t(track->m_id));
    if (!found || *found == -1) return;
    const int32_t system = *found;
    ParticleSystem_SetMatrix(system, world);
    // After the sequence has wrapped, the emitters get new timing, and enabled ones of mode 1 with
    // no delay left burst at once, so that the effect plays again on the new pass.
    if (e.instance->m_wrapped)
        if (ParticleSystem* ps = ParticleSystem_Get(system))
            for (int32_t i = 0; i < ps->emitterCount; ++i)
            {
                ParticleEmitter* em = &ps->emitters[i];
                Particle_RandomiseEmitterTiming(em);
                if (em->inUse && em->enabled && em->mode == 1 && em->delay <= 0.0)
                    Particle_EmitterBurst(system, i, em->type, em->number);
            }
    ParticleSystem_Update(system);
}

void EvaluateTextTrack(const SequenceEvaluation& e, TrackEvalNode* node, CSequenceBaseTrack* track)
{
    IKeyframeStore* store = track->GetLinkedKeyframeStore();
    if (!store || store->FindKeyAt(e.head, e.sequence->m_length) < 0) return;
    TextEffectParams& t = node->TextEffects();
    const uint64_t set = node->m_params.evaluationMask;
    auto on = [set](int32_t id) { return (set & Bit(id)) != 0; };
    // Cleared before the early return, so effects from an earlier evaluation do not stay on once
    // no effect parameter is set.
    t.enabled = 0;
    uint64_t effects = 0;
    for (int32_t id = P_THICKNESS; id <= P_SHADOW_COLOUR; ++id)
        effects |= set & Bit(id);
    if (!effects) return;
    // An effect counts only if its parameter was evaluated and its value would show: an opaque
    // white core colour or a thickness of 0 enables nothing.
    t.enabled = (on(P_THICKNESS) && t.thickness != 0.0f) ||
                (on(P_CORE_COLOUR) && ((t.coreColour & 0xFFFFFF) != 0xFFFFFF || t.coreAlpha != 1.0f));
    t.glowEnabled = (on(P_GLOW_START) && t.glowStart != 0.0f) || (on(P_GLOW_END) && t.glowEnd != 0.0f);
    t.outlineEnabled = on(P_OUTLINE_DIST) && t.outlineDist != 0.0f;
    t.shadowEnabled = (on(P_SHADOW_SOFTNESS) && t.shadowSoftness != 0.0f) ||
                      (on(P_SHADOW_OFFSET) && (t.shadowOffsetX != 0.0f || t.shadowOffsetY != 0.0f));
    // Glow, outline or shadow alone also switches on the common flag, even with core colour and
    // thickness left neutral.
    if (t.glowEnabled || t.outlineEnabled || t.shadowEnabled) t.enabled = 1;
}
} // namespace

// Gives the number of the sprite's own frames that pass per frame of the played sequence. For
// speed type 0, 15 against 60 gives 0.25; for the other type, 0.5 per game frame at 60 frames a
// second against a speed of 60 gives 0.5.
float Sequence_SpriteSequenceRate(const CSequence* own, const CSequence* played)
{
    const float speed = played->m_playbackSpeed;
    return own->m_playbackSpeedType == 0 ? own->m_playbackSpeed / speed
                                         : own->m_playbackSpeed * (float(g_GameClock.GetFPS()) / speed);
}

// Reads the parameter children of a track into its node and records in evaluationMask which were
// read. An apply-once track is read on one pass and then claimed in applyOnceMask, so later passes
// leave its field alone, and scripts can change it. The mask argument names the claims that may be
// kept from the previous pass.
void Sequence_EvaluateParameterTracks(TrackEvalNode* node, CSequenceBaseTrack* track, float head, float length,
                                      uint32_t mask)
{
    TrackEvalParams& p = node->m_params;
    const uint32_t origin = uint32_t(Bit(P_ORIGIN));
    uint32_t running = mask & p.applyOnceMask & ~origin;
    // The origin starts from zero on each evaluation because the sprite's or nested sequence's
    // origin is added to it afterwards. For the same reason the origin is kept out of the lasting
    // claims: its track has to be read every time.
    p.xorigin = p.yorigin = 0.0f;
    p.evaluationMask = 0;
    p.scriptSet = 0;
    p.applyOnceMask = running;
    for (CSequenceBaseTrack* t = track->m_firstSub; t; t = t->m_next)
    {
        if (!IsParameterTrack(t) || t->FindTag(2)) continue;
        // An id outside 0 to 63 gets an empty bit and is then turned away by FitsKind.
        const uint64_t b = t->m_subType >= 0 && t->m_subType < 64 ? Bit(t->m_subType) : 0;
        if (t->m_applyOnce)
        {
            // Already claimed, either on an earlier pass or by an earlier apply-once track in this
            // list, so the first such track wins.
            if (running & b) continue;
            if (!(p.evaluationMask & b)) running |= uint32_t(b);
        }
        else
            running &= ~uint32_t(b);
        // An ordinary track drops the claim and is read on every pass. If it comes first in the
        // list, its evaluated bit also keeps a later apply-once track for the same parameter from
        // replacing its value.
        if (!FitsKind(t, t->m_subType) || (t->m_applyOnce && (p.evaluationMask & b))) continue;
        // A claimed parameter a script has overridden keeps the script's value.
        if (t->m_applyOnce && (p.overrideMask & b)) continue;
        EvaluateParameter(node, track, t, head, length);
        p.evaluationMask |= b;
    }
    p.applyOnceMask = mask & running & ~origin;
}

void Sequence_EvaluateTracks(const SequenceEvaluation& e, TrackEvalNode** slot, KXObjectBase* parent, float* matrix,
                             CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* first, bool force)
{
    // At the top of the tree the parent is some other kind of object, not a node. There is then
    // nothing to combine with, and the matrix passed in acts as the root transform.
    auto* parentNode = parent && parent->m_kind == OBJECT_KIND_EVAL_NODE
                           ? static_cast<TrackEvalNode*>(static_cast<CSequenceBaseClass*>(parent))
                           : nullptr;
    for (CSequenceBaseTrack* track = first; track; track = track->m_next)
    {
        // Skipped tracks take no node and do not advance the slot, so the nodes line up with the
        // tracks that are evaluated, not with the whole list.
        if (IsParameterTrack(track) || track->FindTag(2)) continue;
        TrackPath_Push(track);
        TrackEvalNode* node = *slot;
        if (!node)
        {
            node = new TrackEvalNode();
            // A head of zero or more never equals -1, so a new node is evaluated on its first
            // pass.
            node->m_params.evaluatedHead = -1.0f;
            node->m_parent = parentNode;
            GC_WriteBarrier(parent, node);
            *slot = node;
        }
        slot = &node->m_next;
        // Set on each pass, because a node is matched by position and may be serving a different
        // track than last time.
        node->m_track = track;
        TrackEvalParams& p = node->m_params;
        // With the head unmoved, the stored parameters and local matrix are used again, but the
        // work of the track's kind below still runs. An evaluated node forces its children, as
        // their values have the parent's mixed in.
        const bool evaluated = force || p.evaluatedHead != e.head;
        if (evaluated)
        {
            // A child may keep a claim only if the parent did not evaluate that parameter, or has
            // claimed it as well. Otherwise the child would skip its own track, the parameter
            // would look parent-only, and CombineWithParent would overwrite the child's value.
            const uint32_t mask = parentNode ? uint32_t(~parentNode->m_params.evaluationMask) |
                                                   parentNode->m_params.applyOnceMask
                                             : 0xFFFFFFFFu;
            Sequence_EvaluateParameterTracks(node, track, e.head, e.sequence->m_length, mask);
            p.evaluatedHead = e.head;
        }
        if (track->m_type == TRACK_GRAPHIC) EvaluateGraphicTrack(e, node, track, evaluated);
        if (track->m_type == TRACK_SEQUENCE) EvaluateSequenceTrack(e, node, track, evaluated, false, matrix, force);
        if (evaluated)
        {
            node->ComposeMatrix();
            if (parentNode)
            {
                // Unless the parent track has trait bit 1, the child is placed relative to the
                // parent's origin: a translation of (10, 0) under an origin of (16, 8) becomes
                // (26, 8). It belongs inside the evaluated branch, since the shift would otherwise
                // be added again to a matrix that was not recomposed.
                if (!(parentTrack && (parentTrack->m_traits & 1)))
                {
                    p.matrix[12] += parentNode->m_params.xorigin;
                    p.matrix[13] += parentNode->m_params.yorigin;
                }
                // The parent was evaluated and combined before its children, so its values already
                // carry those of its own ancestors.
                CombineWithParent(p, parentNode->m_params);
            }
        }
        // The caller's matrix doubles as the running world matrix. The copy serves as the second
        // factor of the product and is put back after the children, so the next sibling starts
        // from the parent's transform and not from this track's.
        float incoming[16];
        std::memcpy(incoming, matrix, sizeof incoming);
        Matrix_Multiply(matrix, p.matrix, incoming);
        switch (track->m_type)
        {
        case TRACK_AUDIO: EvaluateAudioTrack(e, node, track, matrix); break;
        case TRACK_SEQUENCE: EvaluateSequenceTrack(e, node, track, evaluated, true, matrix, evaluated); break;
        case TRACK_INSTANCE: EvaluateInstanceTrack(e, node, track, matrix); break;
        case TRACK_TEXT: EvaluateTextTrack(e, node, track); break;
        case TRACK_PARTICLE: EvaluateParticleTrack(e, track, matrix); break;
        default: break;
        }
        // Runs while the matrix still holds this track's world transform and the track is still on
        // the path; both are undone right after.
        if (track->m_firstSub)
            Sequence_EvaluateTracks(e, &node->m_firstChild, node, matrix, track, track->m_firstSub, evaluated);
        std::memcpy(matrix, incoming, sizeof incoming);
        TrackPath_Pop();
    }
}
