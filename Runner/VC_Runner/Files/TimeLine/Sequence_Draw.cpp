// Drawing sequence layer elements through the device: the walk over tracks
// and nodes, graphic, nested-sequence, instance, clip-mask, text and
// particle tracks.
#include "Files/TimeLine/Sequence_Draw.h"

#include "Files/Base/GameClock.h"
#include "Files/Font/Font.h"
#include "Files/Font/Text.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Particle/Particle_Structs.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/Sequence_Play.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Render-state ids of the state cache the stencil passes use.
enum : int32_t
{
    kDepthWrite = 4,
    kAlphaTest = 5,
    kAlphaRef = 10,
    kAlphaFunc = 11,
    kColourWrite = 24,
    kStencilEnable = 25,
    kStencilPass = 28,
    kStencilFunc = 29,
    kStencilRef = 30,
};
// Comparisons and stencil actions.
constexpr uint32_t kEqual = 3, kLessEqual = 4, kGreater = 5;
constexpr uint32_t kKeep = 1, kZero = 2, kReplace = 3, kIncrement = 7, kDecrement = 8;
// Marks a slot of a ClipRecord that leaves its state alone: ApplyRecord skips it instead of
// sending it to the state cache.
constexpr uint32_t kNotSet = 0xCAFEBABE;

// How many clip masks enclose the current drawing, which is also the stencil value their visible
// pixels hold. Sequence_DrawClipMaskTrack raises it by one around its mask, subject and unmask
// steps and then puts its own starting value back.
uint32_t g_ClipMaskDepth = 0;

void SetState(int32_t id, uint32_t value)
{
    g_RenderStateManager.SetRenderState(id, value);
}

// Runs body with world = m . saved world, restoring the saved world after.
template <typename F> void WithWorld(const float* m, F&& body)
{
    // Each call keeps the saved matrix on its own stack frame, so nested calls unwind in order.
    // The body has to return normally, since nothing else puts the old world back. The view is
    // marked dirty after both changes.
    float saved[16], world[16];
    Matrix_Get(MATRIX_WORLD, saved);
    Matrix_Multiply(world, m, saved);
    Matrix_Set(MATRIX_WORLD, world);
    Graphics_SetViewDirty();
    body();
    Matrix_Set(MATRIX_WORLD, saved);
    Graphics_SetViewDirty();
}

// A range test, so it relies on the parameter track types being numbered without a gap from
// TRACK_REAL to TRACK_STRING. A type added between them would lose its place in the node walk.
bool IsParameterTrack(const CSequenceBaseTrack* t)
{
    return t->m_type >= TRACK_REAL && t->m_type <= TRACK_STRING;
}

// The keyframe under the head in the track's effective store, or null.
Keyframe* KeyAtHead(const SequenceDraw& d, CSequenceBaseTrack* track, IKeyframeStore** storeOut = nullptr,
                    int32_t* indexOut = nullptr)
{
    // Both outputs are written even when the result is null: the index is then -1, and the store
    // may be null too. Callers test the returned keyframe before they use either.
    IKeyframeStore* store = track->GetLinkedKeyframeStore();
    const int32_t k = store ? store->FindKeyAt(d.head, d.sequence->m_length) : -1;
    if (storeOut) *storeOut = store;
    if (indexOut) *indexOut = k;
    return k >= 0 ? store->At(k) : nullptr;
}

// The node's colour times the element's blend (red in the low byte) and alpha.
uint32_t NodeColour(const SequenceDraw& d, const TrackEvalNode* node, float* alpha)
{
    // Multiply and add are summed first, then scaled by the blend channel. With multiply 0.5, add
    // 0.25 and a blend channel of 200 the result is 150. The clamp keeps a large sum from spilling
    // into the next colour byte. Without an element the blend is white and the alpha 1.
    const TrackEvalParams& p = node->m_params;
    const uint32_t blend = d.element ? d.element->m_blend : 0xFFFFFFFFu;
    uint32_t colour = 0;
    for (int32_t c = 0; c < 3; ++c)
    {
        const float channel = float((blend >> (8 * c)) & 0xFF);
        const float v = std::clamp((p.colourMultiply[c] + p.colourAdd[c]) * channel, 0.0f, 255.0f);
        colour |= uint32_t(v) << (8 * c);
    }
    const float elementAlpha = d.element ? d.element->m_alpha : 1.0f;
    *alpha = std::clamp((p.colourMultiply[3] + p.colourAdd[3]) * elementAlpha, 0.0f, 1.0f);
    return colour;
}

// Wraps in both directions. With 4 images, 9 becomes 1, -1 becomes 3 and -4 becomes 0. The count
// must be above zero; GraphicImage returns early for sprites of fewer than two frames.
int32_t WrapImage(int32_t image, int32_t count)
{
    if (image < 0)
    {
        const int32_t r = (-image) % count;
        // An exact multiple has to give 0 here, because count - r would be count itself, one past
        // the last image.
        return r >= 1 ? count - r : 0;
    }
    return image >= count ? image % count : image;
}

// The image of a graphic key at the head (see the drawing of graphic tracks).
float GraphicImage(const SequenceDraw& d, const TrackEvalNode* node, const CSprite* sprite, IKeyframeStore* store,
                   int32_t k)
{
    if (sprite->m_numFrames < 2) return 0.0f;
    const TrackEvalParams& p = node->m_params;
    const Keyframe* kf = store->At(k);
    const float span = store->GetKeyframeLength(k, d.sequence->m_length);
    // The head is held inside the key, so the local time runs from 0 to the key's span even if the
    // head lies outside it.
    const float local = std::clamp(d.head, kf->m_frame, kf->m_frame + span) - kf->m_frame;
    const CSequence* own = sprite->m_pSequence;
    const float drawnSpeed = d.sequence->m_playbackSpeed;
    float rate;
    if (own)
        rate = Sequence_SpriteSequenceRate(own, d.sequence);
    else if (sprite->m_playbackSpeed == 0)
        rate = 1.0f;
    else
        rate = sprite->m_playbackSpeedType == 0 ? sprite->m_playbackSpeed / drawnSpeed : sprite->m_playbackSpeed;
    // Rate is in images per frame of the drawn sequence. For speed type 0, a sprite speed of 15 in
    // a sequence of speed 30 gives 0.5, so 10 frames into the key the position is 5.
    float position = rate * local;
    // The integrated image speed stands in for the local time when a script set it.
    if ((p.scriptSet & 4) && p.frameOffset >= 0.0f) position = p.frameOffset * rate;
    // An image index set by script overrides the position worked out above. It is clamped, not
    // wrapped: 10 on a sprite of 4 frames shows image 3.
    if (p.scriptSet & 8)
        return float(std::clamp(int32_t(p.imageIndex), 0, sprite->m_numFrames - 1));
    if (!own) return float(WrapImage(int32_t(position), sprite->m_numFrames));
    // The direction comes from how the head last moved, not from d.direction. The sprite's own
    // sequence then folds the position into its length by its own looping rule.
    float direction = d.previousHead > d.head ? -1.0f : 1.0f;
    bool finished = false, wrapped = false;
    own->WrapHeadPosition(&position, &direction, &finished, &wrapped);
    CSequenceBaseTrack* frames = own->m_firstTrack;
    // The image comes from the sprite-frames track, which has to be the first track of the
    // sprite's sequence. If it is not, the wrapped position itself serves as the image.
    IKeyframeStore* framesStore = frames && frames->m_type == TRACK_SPRITEFRAMES ? frames->GetKeyframeStore() : nullptr;
    if (!framesStore) return position;
    const Keyframe* fk = framesStore->At(framesStore->FindKeyAt(position, own->m_length));
    const auto* key = fk ? TrackKey_As<CSpriteFramesTrackKey>(fk->GetFirstKey()) : nullptr;
    // With no frame key at this position the result is -1, which the caller passes on to the
    // sprite's draw call.
    return key ? float(key->m_imageIndex) : -1.0f;
}

// The saved states and the clip records of text frames.
struct ClipRecord
{
    uint32_t v[9]; // states 30, 25, 29, 28, 24, 4, 5, 10, 11
};
// The order here is the slot order of ClipRecord. Sequence_DrawTextTrack reads slots 4 to 8 by
// number and fills a record by position, so a change of order has to be made there as well.
constexpr int32_t kClipStates[9] = {kStencilRef, kStencilEnable, kStencilFunc, kStencilPass, kColourWrite,
                                    kDepthWrite, kAlphaTest,     kAlphaRef,    kAlphaFunc};
// One record for each clipped text now being drawn. The first one pushed also fills g_TextSaved,
// and removing the last one applies those saved states again, so g_TextSaved has meaning just
// while this list is not empty.
std::vector<ClipRecord> g_TextClips;
ClipRecord g_TextSaved;

void ApplyRecord(const ClipRecord& r)
{
    for (int32_t i = 0; i < 9; ++i)
        if (r.v[i] != kNotSet) SetState(kClipStates[i], r.v[i]);
}

// Fills the frame from its top left corner, one unit wider and higher than w by h, under the
// current world matrix. It writes whatever the current stencil, colour and depth states allow, so
// callers set those first. The flush sends the rectangle out before they set the next states.
void DrawClipRect(float w, float h)
{
    struct Coloured
    {
        float x, y, z;
        uint32_t colour;
    };
    const float z = Win32_GetCurrentDepth();
    const float corners[4][2] = {{0, 0}, {0, h + 1}, {w + 1, 0}, {w + 1, h + 1}};
    if (auto* v = static_cast<Coloured*>(Vertex_AllocVerts(kPrimTriangleStrip, nullptr, 16, 4)))
        for (int32_t i = 0; i < 4; ++i) v[i] = {corners[i][0], corners[i][1], z, 0xFFFFFFFFu};
    Vertex_FlushBatch();
}

// A plain field-by-field copy: an effect field added to both structures reaches the text drawing
// once it is copied here too.
FontEffects ToFontEffects(const TextEffectParams& t)
{
    FontEffects f;
    f.enabled = t.enabled;
    f.thickness = t.thickness;
    f.coreColour = t.coreColour;
    f.coreAlpha = t.coreAlpha;
    f.glowEnable = t.glowEnabled;
    f.glowStart = t.glowStart;
    f.glowEnd = t.glowEnd;
    f.glowColour = t.glowColour;
    f.glowAlpha = t.glowAlpha;
    f.outlineEnable = t.outlineEnabled;
    f.outlineDistance = t.outlineDist;
    f.outlineColour = t.outlineColour;
    f.outlineAlpha = t.outlineAlpha;
    f.dropShadowEnable = t.shadowEnabled;
    f.dropShadowSoftness = t.shadowSoftness;
    f.dropShadowOffsetX = t.shadowOffsetX;
    f.dropShadowOffsetY = t.shadowOffsetY;
    f.dropShadowColour = t.shadowColour;
    f.dropShadowAlpha = t.shadowAlpha;
    return f;
}

// Whether a script run by the draw took away the instance or the sequence it
// draws: nothing the draw holds may be used then. Reads only the element
// (kept by its pool) and the tables before it trusts the instance.
bool Abandoned(const SequenceDraw& d)
{
    // A draw without an instance has nothing a script could take away, so it counts as intact.
    if (!d.instance) return false;
    // The order matters: the instance is looked up through the element and compared by address
    // before its sequence index is read. The comparison uses d.played, because d.sequence is a
    // different sequence while a nested one is drawn.
    return !d.element || Sequence_GetInstance(d.element->m_instanceIndex) != d.instance ||
           Sequence_Get(d.instance->m_sequenceIndex) != d.played;
}

// Called twice for each clip mask, to raise the stencil and to lower it again. Pushing the mask
// track gives its sub-tracks the same key path both times.
void DrawMaskTracks(const SequenceDraw& d, CSequenceBaseTrack* mask, TrackEvalNode* maskNode)
{
    if (Abandoned(d)) return;
    TrackPath_Push(mask);
    Sequence_DrawInstance(d, maskNode->m_firstChild, mask->m_firstSub);
    TrackPath_Pop();
}
} // namespace

uint32_t Sequence_ClipMaskDepth()
{
    return g_ClipMaskDepth;
}

void Render_DrawSequenceElement(const ViewClipRect&, CLayer* layer, CLayerElement* el)
{
    auto* element = static_cast<CLayerSequenceElement*>(el);
    // The update comes first because it may change which instance the element holds and where its
    // head is; the lookups below read the result.
    Sequence_UpdateInstance(element, true);
    CSequenceInstance* instance = Sequence_GetInstance(element->m_instanceIndex);
    CSequence* sequence = instance ? Sequence_Get(instance->m_sequenceIndex) : nullptr;
    if (!sequence) return;
    SequenceDraw d;
    d.layer = layer;
    d.element = element;
    d.head = instance->m_headPosition;
    d.previousHead = instance->m_lastHeadPosition;
    d.direction = instance->m_headDirection;
    d.sequence = sequence;
    d.instance = instance;
    d.played = sequence;
    // An element at 0, 0 with no rotation and scale 1 would only multiply by the identity, so it
    // is drawn without a placement matrix.
    const bool neutral = element->m_x == 0 && element->m_y == 0 && element->m_angle == 0 &&
                         element->m_xscale == 1 && element->m_yscale == 1;
    if (neutral) return Sequence_DrawElement(d, instance->m_rootNode, false);
    // The element's own placement: S . Rz . T, as a node's matrix.
    TrackEvalNode placement;
    placement.m_params.posx = element->m_x;
    placement.m_params.posy = element->m_y;
    placement.m_params.rotation = element->m_angle;
    placement.m_params.scalex = element->m_xscale;
    placement.m_params.scaley = element->m_yscale;
    placement.ComposeMatrix();
    // The sequence's origin is subtracted inside this matrix, so scaling and rotation turn about
    // the origin. With origin 10, scale 2 and x 100, a point at 10 lands on 100 and a point at 15
    // on 110.
    WithWorld(placement.m_params.matrix, [&] { Sequence_DrawElement(d, instance->m_rootNode, false); });
}

void Sequence_DrawElement(const SequenceDraw& d, TrackEvalNode* root, bool nested)
{
    if (!d.sequence) return;
    // A nested sequence is already on the key path, pushed by Sequence_DrawSequenceTrack, and its
    // own origin is not subtracted.
    if (nested) return Sequence_DrawInstance(d, root, d.sequence->m_firstTrack);
    // The keys' paths start at the played sequence, as the update made them:
    // the instances a key drives are found by them.
    TrackPath_Push(d.sequence);
    if (d.sequence->m_xOrigin == 0 && d.sequence->m_yOrigin == 0)
        Sequence_DrawInstance(d, root, d.sequence->m_firstTrack);
    else
    {
        float origin[16];
        Matrix_Identity(origin);
        origin[12] = -d.sequence->m_xOrigin;
        origin[13] = -d.sequence->m_yOrigin;
        WithWorld(origin, [&] { Sequence_DrawInstance(d, root, d.sequence->m_firstTrack); });
    }
    TrackPath_Pop();
}

// Walks two lists in step: the tracks, and the nodes made for those tracks that are neither
// parameter nor disabled tracks. The skip test below has to agree with the one that built the
// nodes, or later tracks would draw with a neighbour's matrix and colour.
void Sequence_DrawInstance(const SequenceDraw& d, TrackEvalNode* node, CSequenceBaseTrack* first)
{
    if (!d.sequence) return;
    for (CSequenceBaseTrack* track = first; track; track = track->m_next)
    {
        // Parameter and disabled tracks have no nodes.
        if (IsParameterTrack(track) || track->FindTag(2)) continue;
        TrackEvalNode* here = node;
        // The node advances before the remaining skips, since invisible, mask and subject tracks
        // own a node too.
        if (node) node = node->m_next;
        if (track->FindTag(1)) continue; // invisible
        // These two are drawn by Sequence_DrawClipMaskTrack, which sets the stencil up for them.
        if (track->m_type == TRACK_CLIPMASK_MASK || track->m_type == TRACK_CLIPMASK_SUBJECT) continue;
        if (!here) continue;
        TrackPath_Push(track);
        WithWorld(here->m_params.matrix,
                  [&]
                  {
                      // The track draws itself first and its sub-tracks after it, so they appear
                      // on top and inherit its matrix: both run inside the same WithWorld body.
                      switch (track->m_type)
                      {
                      case TRACK_GRAPHIC: Sequence_DrawGraphicTrack(d, here, track); break;
                      case TRACK_SEQUENCE: Sequence_DrawSequenceTrack(d, here, track); break;
                      case TRACK_CLIPMASK: Sequence_DrawClipMaskTrack(d, here, track); break;
                      case TRACK_INSTANCE: Sequence_DrawInstanceTrack(d, here, track); break;
                      case TRACK_TEXT: Sequence_DrawTextTrack(d, here, track); break;
                      case TRACK_PARTICLE: Sequence_DrawParticleTrack(d, here, track); break;
                      default: break;
                      }
                      // A clip mask draws its own sub-tracks.
                      if (track->m_firstSub && track->m_type != TRACK_CLIPMASK && !Abandoned(d))
                          Sequence_DrawInstance(d, here->m_firstChild, track->m_firstSub);
                  });
        TrackPath_Pop();
        // Checked before the loop reads track->m_next, as the track may have gone with its
        // sequence. The path and the world are already restored by then.
        if (Abandoned(d)) return;
    }
}

void Sequence_DrawGraphicTrack(const SequenceDraw& d, TrackEvalNode* node, CSequenceBaseTrack* track)
{
    IKeyframeStore* store = nullptr;
    int32_t k = -1;
    Keyframe* kf = KeyAtHead(d, track, &store, &k);
    const auto* key = kf ? TrackKey_As<CGraphicTrackKey>(kf->GetFirstKey()) : nullptr;
    if (!key || !Sprite_Exists(key->m_spriteIndex)) return;
    CSprite* sprite = Sprite_Get(key->m_spriteIndex);
    const float image = GraphicImage(d, node, sprite, store, k);
    float alpha = 1.0f;
    const uint32_t colour = NodeColour(d, node, &alpha);
    float sx = 1.0f, sy = 1.0f;
    const float* m = node->m_params.matrix;
    const bool nineSlice = sprite->m_pNineSlice && sprite->m_pNineSlice->m_enabled;
    float saved[16];
    bool rescaled = false;
    if (nineSlice)
    {
        // The lengths of the matrix's first two rows are the node's scale along x and y, whatever
        // its rotation. Within 0.001 of 1 the ordinary draw is good enough.
        const float rx = std::hypot(m[0], m[1]), ry = std::hypot(m[4], m[5]);
        if (rx < 0.999f || rx > 1.001f || ry < 0.999f || ry > 1.001f)
        {
            // Nine-slice sprites stretch their centre instead of scaling the corners.
            sx = rx, sy = ry;
            Matrix_Get(MATRIX_WORLD, saved);
            float world[16];
            std::memcpy(world, saved, sizeof world);
            // The world is the node's matrix times its parents', so dividing these rows takes out
            // the node's own scale and leaves its rotation and the parents' scale. A node of scale
            // 2 is thus drawn with sx = 2 under a world without that 2, and the sprite does the
            // stretching itself.
            world[0] /= sx, world[1] /= sx;
            world[4] /= sy, world[5] /= sy;
            Matrix_Set(MATRIX_WORLD, world);
            rescaled = true;
        }
    }
    const float xoff = d.layer ? d.layer->m_xoffset : 0.0f, yoff = d.layer ? d.layer->m_yoffset : 0.0f;
    // The origin is multiplied by sx and sy because that scale no longer sits in the world matrix.
    // Both are 1 when nothing was rescaled.
    sprite->Draw(image, float(sprite->m_xOrigin) * sx + xoff, float(sprite->m_yOrigin) * sy + yoff, sx, sy, 0.0f,
                 colour, alpha);
    // The track's sub-tracks are drawn next in the same WithWorld body and need the node's full
    // matrix, scale included.
    if (rescaled) Matrix_Set(MATRIX_WORLD, saved);
}

void Sequence_DrawSequenceTrack(const SequenceDraw& d, TrackEvalNode* node, CSequenceBaseTrack* track)
{
    IKeyframeStore* store = nullptr;
    int32_t k = -1;
    Keyframe* kf = KeyAtHead(d, track, &store, &k);
    CSequenceTrackKey* key = kf ? TrackKey_As<CSequenceTrackKey>(kf->GetFirstKey()) : nullptr;
    CSequence* nested = key ? Sequence_Get(key->m_sequence) : nullptr;
    if (!nested) return;
    TrackPath_Push(kf);
    TrackPath_Push(key);
    TrackPath_Push(nested);
    // A stretched key ignores its own length and lasts until the next key, or to the end of the
    // sequence if it is the last.
    float span = kf->m_length;
    if (kf->m_stretch)
    {
        const Keyframe* next = store->At(k + 1);
        span = (next ? next->m_frame : d.sequence->m_length) - kf->m_frame;
    }
    // The test uses the whole frame and a half-open range: a key at 10 with length 5 draws for
    // heads from 10 up to, but not including, 15.
    const float whole = std::trunc(d.head);
    if (whole >= kf->m_frame && whole < kf->m_frame + span)
    {
        Graphics_SetViewDirty();
        // The head is held at the key's last whole frame: for a key at 10 with length 5, a head of
        // 14.6 gives a local time of 4. The max keeps the bounds in order when the span is below
        // 1, as std::clamp needs.
        const float end = kf->m_frame + span - 1.0f;
        const float local = std::clamp(d.head, kf->m_frame, std::max(end, kf->m_frame)) - kf->m_frame;
        const float previous = std::clamp(d.previousHead, kf->m_frame, std::max(end, kf->m_frame)) - kf->m_frame;
        // Converts frames of the outer sequence into frames of the nested one. With speeds of 30
        // outside and 60 inside and speed type 0, s is 2 and local time 4 becomes head 8. If the
        // outer speed is 0, s stays 1 and a scripted image speed is not applied.
        float s = 1.0f;
        if (d.sequence->m_playbackSpeed != 0)
        {
            s = nested->m_playbackSpeed;
            if (d.sequence->m_playbackSpeedType == 0) s /= d.sequence->m_playbackSpeed;
            if (node->m_params.scriptSet & 4) s *= node->m_params.imageSpeed;
        }
        // The copy keeps element, instance and played, so binding lookups and Abandoned still
        // refer to the sequence the element plays, at whatever nesting depth.
        SequenceDraw inner = d;
        inner.head = local * s;
        inner.previousHead = previous * s;
        inner.direction = d.previousHead > d.head ? -1.0f : 1.0f;
        inner.sequence = nested;
        bool finished = false, wrapped = false;
        nested->WrapHeadPosition(&inner.head, &inner.direction, &finished, &wrapped);
        Sequence_DrawElement(inner, node->m_firstChild, true);
    }
    // Matches the three pushes above, and has to run also when the head lies outside the key.
    TrackPath_Pop();
    TrackPath_Pop();
    TrackPath_Pop();
}

void Sequence_DrawInstanceTrack(const SequenceDraw& d, TrackEvalNode*, CSequenceBaseTrack* track)
{
    Keyframe* kf = KeyAtHead(d, track);
    if (!kf) return;
    TrackPath_Push(kf);
    CSequenceInstance* instance = d.element ? Sequence_GetInstance(d.element->m_instanceIndex) : nullptr;
    if (!instance)
    {
        TrackPath_Pop();
        return;
    }
    // Bound instances draw in room space.
    float saved[16], identity[16];
    Matrix_Get(MATRIX_WORLD, saved);
    Matrix_Identity(identity);
    Matrix_Set(MATRIX_WORLD, identity);
    Graphics_SetViewDirty();
    // Masking with these flags and comparing with INST_VISIBLE demands that the instance is
    // visible and that none of the other three is set.
    constexpr uint32_t kGate = INST_DEAD | INST_DEACTIVATED | INST_VISIBLE | INST_ROLLBACK_DESTROY;
    for (auto& channel : *kf->m_channels)
    {
        if (!channel.v) continue;
        TrackPath_Push(channel.v);
        // The binding is found by the whole path of tracks, keys and nested sequences down to this
        // channel, so the pushes made on the way here have to match those of the update.
        const SequenceBindingEntry* b = instance->m_bindings.Find(TrackPath_Current());
        CInstance* bound = b && b->instanceId >= 0 ? Instance_FindById(b->instanceId) : nullptr;
        // One its sequence did not make is drawn by its own layer.
        if (bound && (bound->m_instanceFlags & INST_LEFT_TO_SEQUENCE) == INST_LEFT_TO_SEQUENCE &&
            (bound->m_instanceFlags & kGate) == INST_VISIBLE && bound->m_pObject)
        {
            // An instance with a Draw event is drawn by that event alone; the sprite is drawn just
            // for objects without one.
            if (Object_HasEvent(bound->m_pObject, 8, 0))
            {
                g_CurrentDrawInstance = bound;
                Event_PerformGuarded(bound, bound, 8, 0);
                g_CurrentDrawInstance = nullptr;
            }
            else if (CSprite* sprite = Sprite_Get(bound->m_spriteIndex))
            {
                if (bound->m_instanceFlags & INST_UNTRANSFORMED) sprite->DrawInstanceSimple(bound);
                else sprite->DrawInstance(bound);
            }
        }
        TrackPath_Pop();
        // A Draw event may have ended what the rest of this loop reads.
        if (Abandoned(d)) break;
    }
    // Reached after the break as well, so the sub-tracks and later tracks do not inherit the
    // identity matrix.
    Matrix_Set(MATRIX_WORLD, saved);
    Graphics_SetViewDirty();
    TrackPath_Pop();
}

void Sequence_DrawClipMaskTrack(const SequenceDraw& d, TrackEvalNode* node, CSequenceBaseTrack* track)
{
    CSequenceBaseTrack *mask = nullptr, *subject = nullptr;
    TrackEvalNode *maskNode = nullptr, *subjectNode = nullptr;
    TrackEvalNode* child = node->m_firstChild;
    // Pairs sub-tracks with nodes by the same rule as Sequence_DrawInstance. The first mask and
    // the first subject are used; further ones are passed over, but still take up their node.
    for (CSequenceBaseTrack* sub = track->m_firstSub; sub; sub = sub->m_next)
    {
        if (IsParameterTrack(sub) || sub->FindTag(2)) continue;
        if (sub->m_type == TRACK_CLIPMASK_MASK && !mask) mask = sub, maskNode = child;
        if (sub->m_type == TRACK_CLIPMASK_SUBJECT && !subject) subject = sub, subjectNode = child;
        if (child) child = child->m_next;
    }
    if (!mask || !subject || !maskNode || !subjectNode) return;
    // The outermost clip mask alone saves the states. Nested ones work on the same saved set,
    // which is what drawingStates reads back.
    if (g_ClipMaskDepth == 0) g_RenderStateManager.Push();
    const uint32_t base = g_ClipMaskDepth;
    // Sets up a pass that touches just the stencil: colour and depth writes are off, and the alpha
    // test drops fully transparent pixels, so the mask follows the visible shape of what it draws.
    auto maskStates = [](uint32_t action)
    {
        SetState(kAlphaTest, 1);
        SetState(kAlphaRef, 0);
        SetState(kAlphaFunc, kGreater);
        SetState(kStencilEnable, 1);
        SetState(kStencilFunc, kEqual);
        SetState(kColourWrite, 0);
        SetState(kDepthWrite, 0);
        SetState(kStencilPass, action);
    };
    // What the enclosing drawing had: the states at the outermost push.
    auto drawingStates = []
    {
        for (int32_t id : {kColourWrite, kDepthWrite, kAlphaTest, kAlphaRef, kAlphaFunc})
            SetState(id, g_RenderStateManager.PeekPrevState(id));
    };

    // Mask: where the mask draws an opaque pixel on the enclosing level, the
    // stencil climbs by one.
    maskStates(kIncrement);
    // Pixels pass where the stencil equals base and then hold base + 1, so overlapping mask
    // graphics fail the test the second time and raise a pixel once.
    SetState(kStencilRef, base);
    g_ClipMaskDepth = base + 1;
    DrawMaskTracks(d, mask, maskNode);

    // Subject: shown only inside the mask. It draws one level deeper, so a
    // clip mask inside it masks within this one.
    drawingStates();
    // At the outermost level the subject shows where the stencil is 1. A clip mask inside it
    // raises 1 to 2, draws its subject where it is 2, then lowers it to 1 again, so the inner one
    // shows within both.
    SetState(kStencilRef, base + 1);
    SetState(kStencilPass, kKeep);
    if (!Abandoned(d))
    {
        TrackPath_Push(subject);
        Sequence_DrawInstance(d, subjectNode->m_firstChild, subject->m_firstSub);
        TrackPath_Pop();
    }

    // Unmask: the mask again, taking its stencil back down to the enclosing level.
    maskStates(kDecrement);
    // Pixels at base + 1 drop to base and then no longer match, so overlaps lower them once. The
    // mask has to cover the same pixels as in the first pass for the stencil to come out level.
    SetState(kStencilRef, base + 1);
    DrawMaskTracks(d, mask, maskNode);
    g_ClipMaskDepth = base;
    if (base == 0)
    {
        g_RenderStateManager.Pop(false);
        return;
    }
    // Inside another clip mask: back to drawing that one's subject.
    drawingStates();
    // The enclosing clip mask draws its subject at its own base + 1, which is this one's base, so
    // its remaining tracks continue under the test they started with.
    SetState(kStencilRef, base);
    SetState(kStencilPass, kKeep);
}

void Sequence_DrawTextTrack(const SequenceDraw& d, TrackEvalNode* node, CSequenceBaseTrack* track)
{
    Keyframe* kf = KeyAtHead(d, track);
    const auto* key = kf ? TrackKey_As<CTextTrackKey>(kf->GetFirstKey()) : nullptr;
    if (!key || !key->m_text) return;
    // Font, colour and alpha are global drawing settings that scripts also use, so they are kept
    // here and put back at the end.
    const int32_t font = Text_GetFont();
    const uint32_t oldColour = Draw_GetColour();
    const float oldAlpha = Draw_GetAlpha();
    float alpha = 1.0f;
    const uint32_t colour = NodeColour(d, node, &alpha);
    // The layout and drawing below take the font in use, which the game's
    // last text call left (and which may have been deleted since).
    Text_SetFont(key->m_fontIndex);
    Text_SelectFont();
    Draw_SetColour(colour);
    Draw_SetAlpha(alpha);

    const TrackEvalParams& p = node->m_params;
    const uint64_t mask = p.evaluationMask;
    // Bits 20 to 23 of the mask say which of frame size, character, line and paragraph spacing to
    // take from the node. Without bit 20 the layout gets -1 for width and height; without the
    // others the spacing is 0.
    const bool frame = (mask >> 20) & 1;
    const int32_t w = frame ? int32_t(p.frameSizeX) : -1, h = frame ? int32_t(p.frameSizeY) : -1;
    const float chars = ((mask >> 21) & 1) ? p.characterSpacing : 0.0f;
    const float lines = ((mask >> 22) & 1) ? p.lineSpacing : 0.0f;
    const float paragraphs = ((mask >> 23) & 1) ? p.paragraphSpacing : 0.0f;
    TStringList layout;
    float laidW = 0, laidH = 0;
    Text_LayoutBlock(key->m_text, layout, w, h, key->m_alignment, key->m_wrap != 0, chars, lines, paragraphs, &laidW,
                     &laidH);

    // Two units of overrun are tolerated: wrapped text in a frame 100 wide is clipped when it is
    // laid out wider than 102. Unwrapped text is not clipped.
    const bool clip = key->m_wrap && (laidW > float(w + 2) || laidH > float(h + 2));
    if (clip)
    {
        if (g_TextClips.empty())
        {
            // Read before any state changes, and just for the first open clip, so the saved set is
            // what the surrounding drawing used. The stencil is then enabled separately, as the
            // record below leaves that slot unset.
            for (int32_t i = 0; i < 9; ++i) g_TextSaved.v[i] = g_RenderStateManager.GetRenderState(kClipStates[i]);
            SetState(kStencilEnable, 1);
        }
        ClipRecord r;
        // Slots follow kClipStates: reference, enable, comparison, action, colour write, depth
        // write, then the alpha test's three. The first clip writes stencil value 1 over the frame
        // with colour and depth writes off, so the rectangle itself stays invisible.
        const uint32_t values[9] = {uint32_t(g_TextClips.size() + 1), kNotSet, kGreater, kReplace, 0, 0,
                                    kNotSet, kNotSet, kNotSet};
        std::copy(values, values + 9, r.v);
        g_TextClips.push_back(r);
        ApplyRecord(r);
        const bool savedAlphaTest = g_TextSaved.v[6] != 0;
        if (!savedAlphaTest)
        {
            SetState(kAlphaTest, 1);
            SetState(kAlphaRef, 0);
            SetState(kAlphaFunc, kGreater);
        }
        DrawClipRect(float(w), float(h));
        const bool one = g_TextClips.size() == 1;
        SetState(kStencilPass, kIncrement);
        SetState(kStencilFunc, one ? kLessEqual : kEqual);
        // The text itself has to be seen again, so the first clip takes back the colour and depth
        // writes that were in force before the rectangle.
        SetState(kColourWrite, one ? g_TextSaved.v[4] : 0);
        SetState(kDepthWrite, one ? g_TextSaved.v[5] : 0);
        if (!savedAlphaTest)
        {
            SetState(kAlphaTest, 0);
            SetState(kAlphaRef, g_TextSaved.v[7]);
            SetState(kAlphaFunc, g_TextSaved.v[8]);
        }
    }
    FontEffects effects;
    if (p.textEffects) effects = ToFontEffects(*p.textEffects);
    Text_DrawBlock(0, 0, &layout, chars, p.textEffects ? &effects : nullptr);
    if (clip)
    {
        if (g_TextSaved.v[6] == 0)
        {
            SetState(kAlphaTest, 1);
            SetState(kAlphaRef, 0);
            SetState(kAlphaFunc, kGreater);
        }
        SetState(kStencilPass, kZero);
        SetState(kStencilFunc, kEqual);
        SetState(kColourWrite, 0);
        SetState(kDepthWrite, 0);
        DrawClipRect(float(w), float(h));
        g_TextClips.pop_back();
        // Closing the last clip applies all nine saved states, including whether the stencil was
        // enabled at all.
        if (g_TextClips.empty()) ApplyRecord(g_TextSaved);
    }
    Text_SetFont(font);
    Draw_SetColour(oldColour);
    Draw_SetAlpha(oldAlpha);
}

// Keeps one particle system per track id in the instance and carries it from draw to draw,
// together with the key it was made for. A change of key ends the system and, if the new key names
// one, starts another.
void Sequence_DrawParticleTrack(const SequenceDraw& d, TrackEvalNode* node, CSequenceBaseTrack* track)
{
    Keyframe* kf = KeyAtHead(d, track);
    const auto* key = kf ? TrackKey_As<CParticleTrackKey>(kf->GetFirstKey()) : nullptr;
    CSequenceInstance* instance =
        d.element && d.element->m_instanceIndex != -1 ? Sequence_GetInstance(d.element->m_instanceIndex) : nullptr;
    if (!instance) return;
    const int32_t id = int32_t(track->m_id);
    int32_t* handle = instance->m_particles.FindValue(id);
    const void* const* last = instance->m_particleKeys.FindValue(id);
    // Another key than the one the system was made for ends that system.
    if (handle && *handle != -1 && (!last || *last != key))
    {
        ParticleSystem_Destroy(*handle);
        *handle = -1;
    }
    if (!handle || *handle == -1)
    {
        // The key is recorded even when it is null or names no system, so the next draw compares
        // against it.
        instance->m_particleKeys.Insert(id, key);
        if (!key || key->m_particleSystemIndex == -1) return;
        const int32_t asset = ParticleSystemAsset_Exists(key->m_particleSystemIndex) ? key->m_particleSystemIndex : -1;
        const int32_t system = ParticleSystem_CreateFromAsset(asset, -1, true, -1);
        instance->m_particles.Insert(id, system);
        if (system == -1) return;
        if (ParticleSystem* ps = ParticleSystem_Get(system))
        {
            // With automatic drawing off, the system appears through the ParticleSystem_Draw call
            // below, in this track's place in the order and with the node's colour and alpha.
            ps->automaticDraw = false;
            ps->automaticUpdate = false;
        }
        // Looked up again because the insertion may have created the entry; the earlier pointer
        // can be null.
        handle = instance->m_particles.FindValue(id);
    }
    float alpha = 1.0f;
    const uint32_t colour = NodeColour(d, node, &alpha);
    ParticleSystem_Draw(*handle, colour, alpha);
    instance->m_particleKeys.Insert(id, key);
}
