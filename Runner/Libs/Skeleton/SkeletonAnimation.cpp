/*
 * Poses a Skeleton from keyed data and runs the playback, queueing and mixing of animations on
 * numbered tracks. A caller alternates Update, which moves track times, starts queued entries and
 * ends finished mixes, with Apply, which evaluates timelines and writes into the skeleton's bones,
 * slots, draw order and constraints. World transforms are not computed here, so they have to be
 * updated after Apply. Apply notes how far it got in nextTrackLast and nextAnimationLast, and the
 * next Update copies these to trackLast and animationLast, from which event spans, queue starts
 * and completion are decided. Notifications and the deletion of entries share one queue, which
 * Drain empties once the track lists are consistent again.
 */
#include "Libs/Skeleton/Skeleton.h"

#include <algorithm>
#include <cmath>

// Timelines, animations and the animation state. Blending follows the usual
// four modes: Setup poses from the setup values, First and Replace mix from
// the current values, Add adds. A track mixes from the entry it replaced:
// that entry's values are laid down first, and the new entry is mixed over
// them by mixTime / mixDuration.

namespace skel
{
namespace
{
// Brings an angle into the range above -180 up to and including 180, so a difference of angles
// becomes the shorter turn. For 270, ceil(0.75 - 0.5) is 1 and the result is -90; both 180 and
// -180 give 180.
float WrapDegrees(float r)
{
    return r - float(std::ceil(r / 360.0f - 0.5f)) * 360.0f;
}

// The y of a cubic bezier from (x0, y0) to (x3, y3) at x, control points
// (x1, y1) and (x2, y2); x is monotone in t, so t is found by bisection.
float BezierAt(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, float x)
{
    float lo = 0, hi = 1, t = 0.5f;
    // Thirty halvings narrow t to about one part in 2^30, finer than a float near 1 can resolve.
    // The fixed count also bounds the work when x lies outside the curve, where t simply settles
    // at an end.
    for (int32_t i = 0; i < 30; ++i)
    {
        t = (lo + hi) * 0.5f;
        const float u = 1 - t;
        const float bx = u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3;
        if (bx < x)
            lo = t;
        else
            hi = t;
    }
    const float u = 1 - t;
    return u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3;
}

// The type fills the high 32 bits and the target the low 32. The cast to uint32_t matters: a
// target of -1 would otherwise be sign-extended over the type. Translate (1) on bone 5 gives
// 0x100000005.
uint64_t Id(TimelineType type, int32_t target)
{
    return (uint64_t(type) << 32) | uint32_t(target);
}
} // namespace

// A frame takes one float for its time plus valueCount values, so 12 floats with valueCount 2 make
// 4 frames.
int32_t Timeline::FrameCount() const
{
    return int32_t(frames.size() / size_t(valueCount + 1));
}

// Binary search for the last frame at or before the time; of frames with equal times it gives the
// last one. A time before frame 0 also gives 0, so callers to whom that matters test for it first.
// With times 0, 1, 2 and time 1.5, mid 1 raises lo to 1, mid 2 lowers hi to 1, and 1 is returned.
int32_t Timeline::Search(float time) const
{
    const int32_t n = FrameCount();
    int32_t lo = 0, hi = n - 1;
    while (lo < hi)
    {
        // Rounding up is needed because lo is set to mid: with lo 0 and hi 1, rounding down would
        // give mid 0 again and the loop would not end.
        const int32_t mid = (lo + hi + 1) / 2;
        if (FrameTime(mid) <= time)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

float Timeline::Value(float time, int32_t v) const
{
    const int32_t i = Search(time), stride = valueCount + 1;
    const float* f = &frames[size_t(i) * size_t(stride)];
    const float value = f[v + 1];
    // The last frame has no successor to blend with, so its value holds from there on, as a
    // stepped frame's value does until the next key. This test must come before n is formed, which
    // would point past the end.
    if (i + 1 >= FrameCount() || curves[size_t(i)] == 1) return value;
    const float* n = f + stride;
    const float t0 = f[0], t1 = n[0], next = n[v + 1];
    // Two keys at the same time would divide by zero here, so the earlier value is kept instead.
    if (curves[size_t(i)] == 0) return t1 > t0 ? value + (time - t0) / (t1 - t0) * (next - value) : value;
    // Control points are stored for each frame and value, four floats apiece, including frames
    // that are not curved. Frame 2, value 1 of a three-value timeline starts at (2 * 3 + 1) * 4 =
    // 28.
    const float* bz = &bezier[(size_t(i) * size_t(valueCount) + size_t(v)) * 4];
    return BezierAt(t0, value, bz[0], bz[1], bz[2], bz[3], t1, next, time);
}

uint64_t Timeline::PropertyId() const
{
    // The type is part of the identity, so a rotation and a scale of bone 3 do not clash, though
    // both have target 3.
    switch (type)
    {
    case TimelineType::Translate:
    case TimelineType::Scale:
    case TimelineType::Shear:
    case TimelineType::Rgba:
    case TimelineType::Rgba2:
    case TimelineType::Rgb2:
    default:
        return Id(type, type == TimelineType::Deform ? target * 4096 + int32_t(uintptr_t(attachment) & 4095)
                                                     : target);
    }
}

// Writes this timeline's value at the given time into the skeleton. Before the first key, bone
// values, colours and constraint mixes follow one rule: Setup restores the setup value, First
// moves the current value toward it by alpha, and Replace and Add leave it alone. Bone keys are
// relative to the setup pose, while colour and constraint keys are absolute. Only event timelines
// use lastTime and the fired list.
void Timeline::Apply(Skeleton& sk, float lastTime, float time, std::vector<const Event*>* fired, float alpha,
                     MixBlend blend, MixDirection direction) const
{
    if (frames.empty()) return;
    const bool before = time < frames[0];
    switch (type)
    {
    case TimelineType::Rotate:
    {
        Bone& bone = sk.bones[size_t(target)];
        // Bones switched off, for instance because the skin does not need them, keep whatever pose
        // they have.
        if (!bone.active) return;
        if (before)
        {
            if (blend == MixBlend::Setup)
                bone.rotation = bone.data->rotation;
            else if (blend == MixBlend::First)
                bone.rotation += WrapDegrees(bone.data->rotation - bone.rotation) * alpha;
            return;
        }
        float r = Value(time, 0);
        switch (blend)
        {
        case MixBlend::Setup:
            bone.rotation = bone.data->rotation + r * alpha;
            break;
        case MixBlend::First:
        case MixBlend::Replace:
            // r turns from a key into the distance from the current angle to setup plus key, and
            // wrapping makes the bone take the short way. With setup 0, current 170 and key -170,
            // r is -340, wraps to 20, and full alpha gives 190, the same direction as -170.
            r += bone.data->rotation - bone.rotation;
            bone.rotation += WrapDegrees(r) * alpha;
            break;
        case MixBlend::Add:
            bone.rotation += r * alpha;
            break;
        }
        return;
    }
    case TimelineType::Translate:
    case TimelineType::TranslateX:
    case TimelineType::TranslateY:
    case TimelineType::Scale:
    case TimelineType::ScaleX:
    case TimelineType::ScaleY:
    case TimelineType::Shear:
    case TimelineType::ShearX:
    case TimelineType::ShearY:
    {
        Bone& bone = sk.bones[size_t(target)];
        if (!bone.active) return;
        // Pointers to the one or two values the type drives, so that the blending below is written
        // once. A single-axis type leaves the second pointer null, which ends the loop after its
        // only value.
        float* cur[2] = {nullptr, nullptr};
        float setup[2] = {0, 0};
        bool scale = false;
        switch (type)
        {
        case TimelineType::Translate:
            cur[0] = &bone.x, cur[1] = &bone.y, setup[0] = bone.data->x, setup[1] = bone.data->y;
            break;
        case TimelineType::TranslateX:
            cur[0] = &bone.x, setup[0] = bone.data->x;
            break;
        case TimelineType::TranslateY:
            cur[0] = &bone.y, setup[0] = bone.data->y;
            break;
        case TimelineType::Scale:
            cur[0] = &bone.scaleX, cur[1] = &bone.scaleY, setup[0] = bone.data->scaleX,
            setup[1] = bone.data->scaleY;
            scale = true;
            break;
        case TimelineType::ScaleX:
            cur[0] = &bone.scaleX, setup[0] = bone.data->scaleX, scale = true;
            break;
        case TimelineType::ScaleY:
            cur[0] = &bone.scaleY, setup[0] = bone.data->scaleY, scale = true;
            break;
        case TimelineType::Shear:
            cur[0] = &bone.shearX, cur[1] = &bone.shearY, setup[0] = bone.data->shearX,
            setup[1] = bone.data->shearY;
            break;
        case TimelineType::ShearX:
            cur[0] = &bone.shearX, setup[0] = bone.data->shearX;
            break;
        default:
            cur[0] = &bone.shearY, setup[0] = bone.data->shearY;
            break;
        }
        for (int32_t v = 0; v < 2 && cur[v]; ++v)
        {
            float& c = *cur[v];
            if (before)
            {
                if (blend == MixBlend::Setup)
                    c = setup[v];
                else if (blend == MixBlend::First)
                    c += (setup[v] - c) * alpha;
                continue;
            }
            // Scale keys multiply the setup scale; the others add to it.
            const float key = Value(time, v);
            // A setup scale of 2 with key 1.5 gives 3; a setup x of 10 with key 5 gives 15.
            const float value = scale ? key * setup[v] : key + setup[v];
            switch (blend)
            {
            case MixBlend::Setup:
                c = setup[v] + (value - setup[v]) * alpha;
                break;
            case MixBlend::First:
            case MixBlend::Replace:
                c += (value - c) * alpha;
                break;
            case MixBlend::Add:
                // Only the key's departure from the setup pose is added, so that layers stack
                // without counting the setup value twice: setup scale 2 with key 1.5 adds 1 at
                // full alpha.
                c += (value - setup[v]) * alpha;
                break;
            }
        }
        return;
    }
    case TimelineType::Rgba:
    case TimelineType::Rgb:
    case TimelineType::Alpha:
    case TimelineType::Rgba2:
    case TimelineType::Rgb2:
    {
        Slot& slot = sk.slots[size_t(target)];
        if (!slot.bone->active) return;
        // Channels: light r, g, b, a then dark r, g, b, as the keys give them.
        float* ch[7] = {};
        float setup[7] = {};
        const Color& l = slot.data->color;
        const Color& d = slot.data->dark;
        // Counts the channels in use, and the order of filling must match the order of values in a
        // key, since channel v below reads value v. For Rgb2 there is no light alpha, so dark red
        // is value 3; for Rgba2 it is value 4.
        int32_t n = 0;
        auto addLight = [&](bool withAlpha)
        {
            ch[n] = &slot.color.r, setup[n++] = l.r;
            ch[n] = &slot.color.g, setup[n++] = l.g;
            ch[n] = &slot.color.b, setup[n++] = l.b;
            // The comma joins both assignments into the one statement the condition guards, and it
            // orders them, so ch[n] uses n before the increment.
            if (withAlpha) ch[n] = &slot.color.a, setup[n++] = l.a;
        };
        if (type == TimelineType::Alpha)
            ch[n] = &slot.color.a, setup[n++] = l.a;
        else
            addLight(type == TimelineType::Rgba || type == TimelineType::Rgba2);
        if (type == TimelineType::Rgba2 || type == TimelineType::Rgb2)
        {
            ch[n] = &slot.dark.r, setup[n++] = d.r;
            ch[n] = &slot.dark.g, setup[n++] = d.g;
            ch[n] = &slot.dark.b, setup[n++] = d.b;
        }
        for (int32_t v = 0; v < n; ++v)
        {
            float& c = *ch[v];
            if (before)
            {
                if (blend == MixBlend::Setup)
                    c = setup[v];
                else if (blend == MixBlend::First)
                    c += (setup[v] - c) * alpha;
                continue;
            }
            const float value = Value(time, v);
            // At full weight the key is assigned directly, so the colour is exact and free of the
            // rounding of c + (value - c).
            if (alpha == 1 && blend != MixBlend::Add)
                c = value;
            else
            {
                // Setup blending starts from the setup colour, which makes the result independent
                // of what an earlier apply left in the slot.
                if (blend == MixBlend::Setup) c = setup[v];
                c += (value - c) * alpha;
            }
        }
        return;
    }
    case TimelineType::Attachment:
    {
        Slot& slot = sk.slots[size_t(target)];
        if (!slot.bone->active) return;
        // Attachments switch only when this timeline is applied in full.
        if (direction == MixDirection::Out)
        {
            if (blend == MixBlend::Setup) slot.SetToSetupPose();
            return;
        }
        // A key without a name, or with an empty one, hides the slot's attachment. Names are
        // looked up through the skeleton at each switch, so the same key shows different images
        // under different skins.
        auto set = [&](const std::string& name, bool has)
        { slot.SetAttachment(has && !name.empty() ? sk.GetAttachment(slot.data->index, name) : nullptr); };
        if (before)
        {
            if (blend == MixBlend::Setup || blend == MixBlend::First)
                set(slot.data->attachmentName, !slot.data->attachmentName.empty());
            return;
        }
        const int32_t i = Search(time);
        set(names[size_t(i)], hasName[size_t(i)] != 0);
        return;
    }
    case TimelineType::Deform:
    {
        Slot& slot = sk.slots[size_t(target)];
        if (!slot.bone->active || !attachment) return;
        auto* shown = dynamic_cast<VertexAttachment*>(slot.attachment);
        const auto* mesh = dynamic_cast<MeshAttachment*>(shown);
        // Deform offsets fit one set of vertices only. They are applied when the slot shows this
        // very attachment or a linked mesh that shares its vertices; otherwise the slot's deform
        // belongs to something else and is left alone.
        if (shown != attachment && !(mesh && mesh->parentMesh == attachment)) return;
        // The first key's length stands for the whole timeline, so the other deform lists must
        // hold at least as many floats.
        const size_t length = deforms.empty() ? 0 : deforms[0].size();
        const bool weighted = !attachment->bones.empty();
        std::vector<float>& out = slot.deform;
        if (before)
        {
            if (blend == MixBlend::Setup) out.clear();
            return;
        }
        // The value is a place in the list of deforms, not a vertex value: 1.25 means a quarter of
        // the way from deform 1 to deform 2. This lets one curve drive all the vertices together.
        // At the last deform there is no next one, so it is blended with itself.
        const float pos = Value(time, 0);
        const int32_t i = std::min(int32_t(pos), int32_t(deforms.size()) - 1);
        const float frac = pos - float(i);
        const std::vector<float>& a = deforms[size_t(i)];
        const std::vector<float>& b = size_t(i) + 1 < deforms.size() ? deforms[size_t(i) + 1] : a;
        // A deform left over from other vertices, or an empty one, cannot be mixed from. The start
        // is then the undeformed shape: the attachment's own positions when unweighted, zero
        // offsets when bone-weighted.
        if (out.size() != length || blend == MixBlend::Setup)
        {
            out.assign(length, 0.0f);
            if (!weighted)
                for (size_t k = 0; k < length && k < attachment->vertices.size(); ++k)
                    out[k] = attachment->vertices[k];
        }
        for (size_t k = 0; k < length; ++k)
        {
            const float value = a[k] + (b[k] - a[k]) * frac;
            out[k] += (value - out[k]) * alpha;
        }
        return;
    }
    case TimelineType::DrawOrder:
    {
        if (direction == MixDirection::Out)
        {
            if (blend == MixBlend::Setup)
                for (size_t k = 0; k < sk.slots.size(); ++k)
                    sk.drawOrder[k] = &sk.slots[k];
            return;
        }
        if (before)
        {
            if (blend == MixBlend::Setup || blend == MixBlend::First)
                for (size_t k = 0; k < sk.slots.size(); ++k)
                    sk.drawOrder[k] = &sk.slots[k];
            return;
        }
        // Entries are slot indices in drawing order and must cover all the slots. The draw order
        // holds pointers into sk.slots, so that vector must not reallocate while they are in use.
        const std::vector<int32_t>& order = drawOrders[size_t(Search(time))];
        for (size_t k = 0; k < sk.slots.size(); ++k)
            sk.drawOrder[k] = order.empty() ? &sk.slots[k] : &sk.slots[size_t(order[k])];
        return;
    }
    case TimelineType::Event:
    {
        if (!fired) return;
        // Here frames is indexed directly, which requires an event timeline to have valueCount 0,
        // that is, times and nothing else. Keys fire in the span after lastTime up to and
        // including time: with keys at 0, 0.5 and 1, going from 0.4 to 1 fires 0.5 and 1.
        const int32_t n = FrameCount();
        if (lastTime > time)
        {
            // Looped: the keys after lastTime, then from the start.
            Apply(sk, lastTime, 3.4e38f, fired, alpha, blend, direction);
            // The value -1 lies before a key at time 0, so that key fires again on the new pass.
            // Going from 0.9 to 0.2 with keys at 0 and 1, the recursive call fires the key at 1
            // and the code below the key at 0.
            lastTime = -1;
        }
        else if (lastTime >= frames[size_t(n) - 1])
            return;
        if (time < frames[0]) return;
        int32_t i = 0;
        if (lastTime >= frames[0])
        {
            i = Search(lastTime) + 1;
            // Keys sharing lastTime's time were fired by the previous call.
            while (i > 0 && i < n && frames[size_t(i) - 1] == frames[size_t(i)])
                ++i;
        }
        for (; i < n && time >= frames[size_t(i)]; ++i)
            fired->push_back(&events[size_t(i)]);
        return;
    }
    case TimelineType::IkConstraint:
    {
        // The cast also catches a negative target, which becomes a huge index.
        if (size_t(target) >= sk.ik.size()) return;
        IkConstraint& c = sk.ik[size_t(target)];
        if (!c.active) return;
        const IkConstraintData& d = *c.data;
        if (before)
        {
            if (blend == MixBlend::Setup)
            {
                c.mix = d.mix, c.softness = d.softness, c.bendDirection = d.bendDirection;
                c.compress = d.compress, c.stretch = d.stretch;
            }
            else if (blend == MixBlend::First)
            {
                // Only the two numbers can be eased; bend direction, compress and stretch are
                // switches and stay as they are.
                c.mix += (d.mix - c.mix) * alpha;
                c.softness += (d.softness - c.softness) * alpha;
            }
            return;
        }
        const float mix = Value(time, 0), soft = Value(time, 1);
        const int32_t i = Search(time);
        if (blend == MixBlend::Setup)
        {
            c.mix = d.mix + (mix - d.mix) * alpha;
            c.softness = d.softness + (soft - d.softness) * alpha;
        }
        else
        {
            c.mix += (mix - c.mix) * alpha;
            c.softness += (soft - c.softness) * alpha;
        }
        // Switches cannot be blended, so they are taken whole from the current frame, and only by
        // an entry mixing in. One fading out would otherwise overrule the entry replacing it.
        if (direction == MixDirection::In)
        {
            c.bendDirection = bendDirections[size_t(i)];
            c.compress = compress[size_t(i)] != 0;
            c.stretch = stretch[size_t(i)] != 0;
        }
        return;
    }
    case TimelineType::TransformConstraint:
    {
        if (size_t(target) >= sk.transform.size()) return;
        TransformConstraint& c = sk.transform[size_t(target)];
        if (!c.active) return;
        const TransformConstraintData& d = *c.data;
        // The order of both arrays is the order of the six values in a key and has to stay in step
        // with whatever fills frames.
        float* cur[6] = {&c.mixRotate, &c.mixX, &c.mixY, &c.mixScaleX, &c.mixScaleY, &c.mixShearY};
        const float setup[6] = {d.mixRotate, d.mixX, d.mixY, d.mixScaleX, d.mixScaleY, d.mixShearY};
        for (int32_t v = 0; v < 6; ++v)
        {
            if (before)
            {
                if (blend == MixBlend::Setup)
                    *cur[v] = setup[v];
                else if (blend == MixBlend::First)
                    *cur[v] += (setup[v] - *cur[v]) * alpha;
                continue;
            }
            const float value = Value(time, v);
            if (blend == MixBlend::Setup)
                *cur[v] = setup[v] + (value - setup[v]) * alpha;
            else
                *cur[v] += (value - *cur[v]) * alpha;
        }
        return;
    }
    case TimelineType::PathPosition:
    case TimelineType::PathSpacing:
    case TimelineType::PathMix:
    {
        if (size_t(target) >= sk.path.size()) return;
        PathConstraint& c = sk.path[size_t(target)];
        if (!c.active) return;
        const PathConstraintData& d = *c.data;
        float* cur[3] = {nullptr, nullptr, nullptr};
        float setup[3] = {0, 0, 0};
        if (type == TimelineType::PathPosition)
            cur[0] = &c.position, setup[0] = d.position;
        else if (type == TimelineType::PathSpacing)
            cur[0] = &c.spacing, setup[0] = d.spacing;
        else
        {
            cur[0] = &c.mixRotate, cur[1] = &c.mixX, cur[2] = &c.mixY;
            setup[0] = d.mixRotate, setup[1] = d.mixX, setup[2] = d.mixY;
        }
        // Position and spacing set only the first pointer, so their timelines must have a
        // valueCount of 1; a mix timeline uses three.
        for (int32_t v = 0; v < valueCount && v < 3; ++v)
        {
            if (before)
            {
                if (blend == MixBlend::Setup)
                    *cur[v] = setup[v];
                else if (blend == MixBlend::First)
                    *cur[v] += (setup[v] - *cur[v]) * alpha;
                continue;
            }
            const float value = Value(time, v);
            if (blend == MixBlend::Setup)
                *cur[v] = setup[v] + (value - setup[v]) * alpha;
            else
                *cur[v] += (value - *cur[v]) * alpha;
        }
        return;
    }
    }
}

// A linear scan, run once for each timeline of an entry mixing out on every apply.
bool Animation::HasProperty(uint64_t id) const
{
    for (const auto& t : timelines)
        if (t->PropertyId() == id) return true;
    return false;
}

void Animation::Apply(Skeleton& skeleton, float lastTime, float time, bool loop,
                      std::vector<const Event*>* events, float alpha, MixBlend blend,
                      MixDirection direction) const
{
    // A zero duration is excluded because fmod by zero gives NaN, which would spread into the
    // pose.
    if (loop && duration != 0)
    {
        time = std::fmod(time, duration);
        // The -1 of an entry not yet applied is kept, so a key at time 0 fires on the first pass.
        // Otherwise both times are folded, and a last time above the current one tells event
        // timelines that the loop wrapped: with duration 1, 0.9 to 1.2 becomes 0.9 to 0.2.
        if (lastTime > 0) lastTime = std::fmod(lastTime, duration);
    }
    for (const auto& t : timelines)
        t->Apply(skeleton, lastTime, time, events, alpha, blend, direction);
}

// ---------------------------------------------------------------------------
// Mix table

bool AnimationStateData::SetMix(const std::string& from, const std::string& to, float duration)
{
    const Animation* a = data ? data->FindAnimation(from) : nullptr;
    const Animation* b = data ? data->FindAnimation(to) : nullptr;
    if (!a || !b) return false;
    SetMix(a, b, duration);
    return true;
}

// The pair is directed, so a mix from walk to run says nothing about run to walk. Setting a pair
// again replaces its duration.
void AnimationStateData::SetMix(const Animation* from, const Animation* to, float duration)
{
    mixes[{from, to}] = duration;
}

float AnimationStateData::GetMix(const Animation* from, const Animation* to) const
{
    auto it = mixes.find({from, to});
    return it == mixes.end() ? defaultMix : it->second;
}

// ---------------------------------------------------------------------------
// Animation state

float TrackEntry::AnimationTime() const
{
    // Track time keeps growing and is mapped into the played range here. With start 1, end 3 and
    // track time 5, a loop gives fmod(5, 2) + 1 = 2, while an entry that does not loop stays at 3.
    if (loop)
    {
        const float d = animationEnd - animationStart;
        return d == 0 ? animationStart : std::fmod(trackTime, d) + animationStart;
    }
    return std::min(trackTime + animationStart, animationEnd);
}

Animation* AnimationState::EmptyAnimation()
{
    // One instance is shared by all states and outlives them, so entries may point at it but must
    // not free it. Having no timelines, it poses nothing; mixing to it lets the previous animation
    // fade out.
    static Animation empty{"<empty>", 0, {}};
    return &empty;
}

AnimationState::AnimationState(AnimationStateData* d) : data(d) {}

AnimationState::~AnimationState()
{
    // Entries go without notifications: the owner is being torn down.
    listener = nullptr;
    for (TrackEntry* t : tracks)
    {
        TrackEntry* e = t;
        // A track owns its current entry, the chain that entry mixes from, and the entries queued
        // behind them. Links are read before each delete, as they live in the entry being freed.
        while (e)
        {
            TrackEntry* from = e->mixingFrom;
            for (TrackEntry* n = e->next; n;)
            {
                TrackEntry* nn = n->next;
                delete n;
                n = nn;
            }
            delete e;
            e = from;
        }
    }
    for (TrackEntry* e : disposed_)
        delete e;
}

// Only records the notification. Callbacks wait for Drain, so a listener cannot change the tracks
// in the middle of a walk over them.
void AnimationState::Queue(EventType type, TrackEntry* entry, const Event* event)
{
    queue_.push_back({type, entry, event});
}

void AnimationState::Drain()
{
    // A listener may call back into the state, which reaches this function again. The inner call
    // returns at once, and the outer loop picks up what was added because it rereads the queue's
    // size.
    if (draining_) return;
    draining_ = true;
    for (size_t i = 0; i < queue_.size(); ++i)
    {
        // Copied, not referenced, since a listener may queue more and make the vector reallocate.
        const Pending p = queue_[i];
        if (listener) listener(this, p.type, p.entry, p.event);
        if (p.type == EventType::Dispose) disposed_.push_back(p.entry);
    }
    queue_.clear();
    draining_ = false;
    // Entries are freed after the last callback, so those named in earlier notifications are still
    // valid while listeners run. This happens with or without a listener, and an entry must be
    // queued for disposal just once or it would be deleted twice.
    for (TrackEntry* e : disposed_)
        delete e;
    disposed_.clear();
}

// Grows the list with empty tracks as needed. The index must not be negative, which the public
// callers check beforehand.
TrackEntry* AnimationState::ExpandTo(int32_t index)
{
    if (index >= int32_t(tracks.size())) tracks.resize(size_t(index) + 1, nullptr);
    return tracks[size_t(index)];
}

TrackEntry* AnimationState::GetCurrent(int32_t track) const
{
    return track >= 0 && track < int32_t(tracks.size()) ? tracks[size_t(track)] : nullptr;
}

// The state owns the new entry. Its mix duration is looked up from the animation it will follow to
// its own, or is 0 when it follows nothing.
TrackEntry* AnimationState::NewEntry(int32_t track, Animation* animation, bool loop, TrackEntry* last)
{
    auto* e = new TrackEntry;
    e->trackIndex = track;
    e->animation = animation;
    e->loop = loop;
    e->animationEnd = animation->duration;
    e->mixDuration = last ? data->GetMix(last->animation, animation) : 0;
    return e;
}

// Drops the entries queued behind this one. Their links can still be followed here because they
// are freed only in Drain.
void AnimationState::DisposeNext(TrackEntry* entry)
{
    for (TrackEntry* n = entry->next; n; n = n->next)
        Queue(EventType::Dispose, n);
    entry->next = nullptr;
}

// Puts an entry on a track and keeps the previous one as the source to mix from, linked both ways.
// The old entry gets Interrupt now, while its End waits until the mix is over. Notifications are
// just queued, so the caller must drain.
void AnimationState::SetCurrent(int32_t index, TrackEntry* current, bool interrupt)
{
    TrackEntry* from = ExpandTo(index);
    tracks[size_t(index)] = current;
    if (from)
    {
        if (interrupt) Queue(EventType::Interrupt, from);
        current->mixingFrom = from;
        from->mixingTo = current;
        current->mixTime = 0;
        // When the replaced entry was still mixing in itself, its progress scales the weight of
        // what now mixes out, which avoids a jump. Interrupted at 0.1 of 0.4 seconds, the factor
        // is 0.25.
        if (from->mixingFrom && from->mixDuration > 0)
            current->interruptAlpha *= std::min(1.0f, from->mixTime / from->mixDuration);
    }
    Queue(EventType::Start, current);
}

TrackEntry* AnimationState::SetAnimation(int32_t track, const std::string& name, bool loop)
{
    Animation* a = data->data ? data->data->FindAnimation(name) : nullptr;
    return a ? SetAnimation(track, a, loop) : nullptr;
}

TrackEntry* AnimationState::SetAnimation(int32_t track, Animation* animation, bool loop)
{
    if (track < 0 || !animation) return nullptr;
    bool interrupt = true;
    TrackEntry* current = ExpandTo(track);
    if (current)
    {
        // Apply sets nextTrackLast, so -1 means the entry never reached the skeleton. Setting run
        // and then jump over walk before an apply thus mixes walk to jump directly.
        if (current->nextTrackLast == -1)
        {
            // Never applied: the new entry mixes from what this one mixed from.
            tracks[size_t(track)] = current->mixingFrom;
            if (current->mixingFrom) current->mixingFrom->mixingTo = nullptr;
            Queue(EventType::Interrupt, current);
            Queue(EventType::End, current);
            DisposeNext(current);
            Queue(EventType::Dispose, current);
            current = tracks[size_t(track)];
            // The entry now current was already interrupted when the dropped one replaced it, so
            // it is not told a second time.
            interrupt = false;
        }
        else
            DisposeNext(current);
    }
    // Created after the clean-up above so that the mix duration is looked up from the entry
    // actually being left. The pointer handed back is owned by the state and ends with the entry's
    // Dispose.
    TrackEntry* entry = NewEntry(track, animation, loop, current);
    SetCurrent(track, entry, interrupt);
    Drain();
    return entry;
}

TrackEntry* AnimationState::AddAnimation(int32_t track, Animation* animation, bool loop, float delay)
{
    if (track < 0 || !animation) return nullptr;
    TrackEntry* last = ExpandTo(track);
    if (!last) return SetAnimation(track, animation, loop);
    while (last->next)
        last = last->next;
    TrackEntry* entry = NewEntry(track, animation, loop, last);
    last->next = entry;
    // A delay of 0 or less counts from the end of the previous entry, less the mix, so the mix
    // finishes as that entry ends. For a loop it is the end of the pass under way: length 2 at
    // track time 5 gives 2 * (1 + 2) = 6, and with a mix of 0.5 the delay becomes 5.5.
    if (delay <= 0)
    {
        const float d = last->animationEnd - last->animationStart;
        delay = (d != 0 ? (last->loop ? d * (1 + int32_t(last->trackTime / d)) : std::max(d, last->trackTime))
                        : last->trackTime) -
                entry->mixDuration + delay;
        if (delay < 0) delay = 0;
    }
    entry->delay = delay;
    return entry;
}

TrackEntry* AnimationState::SetEmptyAnimation(int32_t track, float mixDuration)
{
    TrackEntry* e = SetAnimation(track, EmptyAnimation(), false);
    if (e)
    {
        e->mixDuration = mixDuration;
        // Ending the track with the mix lets Update clear it once the old animation has faded,
        // instead of holding an empty entry forever.
        e->trackEnd = mixDuration;
    }
    return e;
}

void AnimationState::ClearTrack(int32_t track)
{
    if (track < 0 || track >= int32_t(tracks.size())) return;
    TrackEntry* current = tracks[size_t(track)];
    if (!current) return;
    // Ends the current entry and the chain it mixes from, without a fade. The skeleton is not
    // touched and keeps its last pose.
    Queue(EventType::End, current);
    DisposeNext(current);
    TrackEntry* e = current;
    while (e)
    {
        TrackEntry* from = e->mixingFrom;
        if (e != current)
        {
            Queue(EventType::End, e);
        }
        e->mixingFrom = e->mixingTo = nullptr;
        Queue(EventType::Dispose, e);
        e = from;
    }
    tracks[size_t(track)] = nullptr;
    Drain();
}

void AnimationState::ClearTracks()
{
    for (int32_t i = 0; i < int32_t(tracks.size()); ++i)
        ClearTrack(i);
    tracks.clear();
}

bool AnimationState::UpdateMixingFrom(TrackEntry* to, float delta)
{
    TrackEntry* from = to->mixingFrom;
    if (!from) return true;
    // Works from the oldest mix to the newest. The result is true when the older mixes are over,
    // and Update uses it to decide whether the whole chain can go.
    const bool finished = UpdateMixingFrom(from, delta);
    from->animationLast = from->nextAnimationLast;
    from->trackLast = from->nextTrackLast;
    if (to->nextTrackLast != -1)
    {
        // The entry mixing in was applied at least once.
        const bool discard = to->mixTime == 0 && from->mixTime == 0;
        if (to->mixTime >= to->mixDuration || discard)
        {
            // A mix ends once the entry mixing out contributes nothing, at
            // once for a mix of no duration.
            if (from->totalAlpha == 0 || to->mixDuration == 0 || discard)
            {
                // Takes the finished entry out of the chain: this entry now mixes from the older
                // one and inherits the interrupt weight that went with that mix.
                to->mixingFrom = from->mixingFrom;
                if (from->mixingFrom) from->mixingFrom->mixingTo = to;
                to->interruptAlpha = from->interruptAlpha;
                Queue(EventType::End, from);
                from->mixingFrom = nullptr;
                Queue(EventType::Dispose, from);
            }
            return finished;
        }
    }
    // The outgoing animation keeps moving while it fades, at its own speed. Mix time is not scaled
    // by the entry's timeScale, so slowing an animation does not lengthen its mix.
    from->trackTime += delta * from->timeScale;
    to->mixTime += delta;
    return false;
}

void AnimationState::Update(float delta)
{
    delta *= timeScale;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        TrackEntry* current = tracks[i];
        if (!current) continue;
        // The last times move here and not in Apply, so applying twice between updates covers the
        // same span both times.
        current->animationLast = current->nextAnimationLast;
        current->trackLast = current->nextTrackLast;
        float currentDelta = delta * current->timeScale;
        if (current->delay > 0)
        {
            current->delay -= currentDelta;
            if (current->delay > 0) continue;
            // What is left of the step after the delay runs out is played: a delay of 0.3 with a
            // step of 0.5 leaves 0.2.
            currentDelta = -current->delay;
            current->delay = 0;
        }
        if (TrackEntry* next = current->next)
        {
            // A queued entry's delay is measured on the current entry's track time, as of its last
            // apply.
            const float nextTime = current->trackLast - next->delay;
            if (nextTime >= 0)
            {
                // The overshoot is carried over so that timing does not depend on the frame rate.
                // With trackLast 1.1, delay 1, a step of 0.1 and both speeds 1, the new entry
                // starts at 0.2. A stopped entry has no rate to divide by, hence the test for 0.
                next->delay = 0;
                next->trackTime +=
                    current->timeScale == 0 ? 0 : (nextTime / current->timeScale + delta) * next->timeScale;
                current->trackTime += currentDelta;
                // Must be cut, since the next entry becomes the owner of this one through
                // mixingFrom; leaving the link would make a cycle.
                current->next = nullptr;
                SetCurrent(int32_t(i), next, true);
                // The continue below skips UpdateMixingFrom, so the mixes of the chain are
                // advanced here for this step.
                while (next->mixingFrom)
                {
                    next->mixTime += delta;
                    next = next->mixingFrom;
                }
                continue;
            }
        }
        else if (current->trackLast >= current->trackEnd && !current->mixingFrom)
        {
            // A finished track (an empty animation that mixed out) clears.
            tracks[i] = nullptr;
            Queue(EventType::End, current);
            DisposeNext(current);
            Queue(EventType::Dispose, current);
            continue;
        }
        if (current->mixingFrom && UpdateMixingFrom(current, delta))
        {
            // Read again after the call, which may have unlinked entries. Whatever is still in the
            // chain has done its mixing and is ended from newest to oldest.
            TrackEntry* from = current->mixingFrom;
            current->mixingFrom = nullptr;
            if (from) from->mixingTo = nullptr;
            while (from)
            {
                TrackEntry* f = from->mixingFrom;
                Queue(EventType::End, from);
                from->mixingFrom = nullptr;
                Queue(EventType::Dispose, from);
                from = f;
            }
        }
        current->trackTime += currentDelta;
    }
    Drain();
}

// Lays down the pose of the entry being left, older ones first, and returns how far the mix has
// come, by which Apply scales the new entry. Expects mixingFrom to be set.
float AnimationState::ApplyMixingFrom(TrackEntry* to, Skeleton& skeleton)
{
    TrackEntry* from = to->mixingFrom;
    if (from->mixingFrom) ApplyMixingFrom(from, skeleton);
    float mix;
    if (to->mixDuration == 0)
        mix = 1;
    else
        mix = std::min(1.0f, to->mixTime / to->mixDuration);
    // With alpha 1, interrupt weight 0.5 and a mix at 0.1 of 0.4 seconds, the weight is 1 * 0.5 *
    // 0.75 = 0.375.
    const float alphaMix = from->alpha * to->interruptAlpha * (1 - mix);
    const float animationTime = from->AnimationTime();
    const float last = from->animationLast;
    // Values the entry mixing in also keys are laid down whole and mixed over;
    // the others fade back toward the setup pose.
    for (const auto& t : from->animation->timelines)
    {
        const bool discrete = t->type == TimelineType::Attachment || t->type == TimelineType::DrawOrder ||
                              t->type == TimelineType::Event;
        if (discrete) continue; // switches of an entry mixing out are not applied
        float tt = animationTime, lt = last;
        if (from->loop && from->animation->duration != 0)
        {
            tt = std::fmod(tt, from->animation->duration);
            if (lt > 0) lt = std::fmod(lt, from->animation->duration);
        }
        // If both animations keyed a value and the old one faded toward setup, the value would dip
        // in mid-mix. With both at 10 over a setup of 0, halfway, fading gives 5 and then 7.5,
        // whereas laying 10 down whole keeps 10.
        if (to->animation->HasProperty(t->PropertyId()))
            t->Apply(skeleton, lt, tt, nullptr, 1.0f, MixBlend::First, MixDirection::Out);
        else
            t->Apply(skeleton, lt, tt, nullptr, alphaMix, MixBlend::Setup, MixDirection::Out);
    }
    if (to->mixDuration > 0) QueueEvents(from, animationTime);
    from->nextAnimationLast = animationTime;
    from->nextTrackLast = from->trackTime;
    // Read by the next UpdateMixingFrom to see whether this entry still contributed.
    from->totalAlpha = alphaMix;
    return mix;
}

void AnimationState::QueueEvents(TrackEntry* entry, float animationTime)
{
    // Events of an entry mixing out are dropped below its threshold (0 by
    // default, so they are not fired); completion is still reported.
    const float start = entry->animationStart, end = entry->animationEnd, duration = end - start;
    const float trackLastWrapped = duration != 0 ? std::fmod(entry->trackLast, duration) : 0;
    // A loop completes when its wrapped time falls back: with length 1, going from 0.9 to 1.1
    // compares 0.9 with 0.1. Without a loop, completion is the step that reaches the end, and
    // later ones find animationLast already there.
    const bool complete = entry->loop
                              ? (duration == 0 || trackLastWrapped > std::fmod(entry->trackTime, duration))
                              : (animationTime >= end && entry->animationLast < end);
    if (complete && entry->trackLast >= 0) Queue(EventType::Complete, entry);
}

bool AnimationState::Apply(Skeleton& skeleton)
{
    bool applied = false;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        TrackEntry* current = tracks[i];
        if (!current || current->delay > 0) continue;
        applied = true;
        // Track 0 eases values not yet keyed toward the setup pose; higher tracks leave them, so
        // the lower tracks' result shows through.
        const MixBlend blend = i == 0 ? MixBlend::First : MixBlend::Replace;
        float mix = current->alpha;
        if (current->mixingFrom)
            mix *= ApplyMixingFrom(current, skeleton);
        else if (current->trackTime >= current->trackEnd && !current->next)
            mix = 0;
        const float animationLast = current->animationLast, animationTime = current->AnimationTime();
        events_.clear();
        const Animation& anim = *current->animation;
        if (current->mixingFrom)
        {
            // Mixing in: the values laid down by the entry mixing out are the
            // current ones, so this entry mixes over them.
            for (const auto& t : anim.timelines)
            {
                const bool discrete =
                    t->type == TimelineType::Attachment || t->type == TimelineType::DrawOrder;
                float tt = animationTime, lt = animationLast;
                if (current->loop && anim.duration != 0)
                {
                    tt = std::fmod(tt, anim.duration);
                    if (lt > 0) lt = std::fmod(lt, anim.duration);
                }
                else if (lt > tt)
                    lt = -1;
                // Attachment and draw order switches take effect at once, at the start of the mix,
                // as they have no halfway state.
                t->Apply(skeleton, lt, tt, &events_, discrete ? 1.0f : mix, MixBlend::Replace,
                         MixDirection::In);
            }
        }
        else
            anim.Apply(skeleton, animationLast, animationTime, current->loop, &events_, mix, blend,
                       MixDirection::In);
        // Events fire for the keys passed since the last apply; a loop that
        // wrapped fires the end of the last pass and the start of this one.
        for (const Event* e : events_)
        {
            if (!current->loop && e->time > current->animationEnd) continue;
            Queue(EventType::Event, current, e);
        }
        QueueEvents(current, animationTime);
        // Stored for the next Update to take over; this is also what marks the entry as applied.
        current->nextAnimationLast = animationTime;
        current->nextTrackLast = current->trackTime;
    }
    // Listeners run after the last track is posed, so what they change takes effect from the next
    // update or apply.
    Drain();
    return applied;
}

} // namespace skel
