/*
 * Turns setup data into posed bones and turns posed bones into vertex positions. A Skeleton builds
 * its bones, slots and constraints from SkeletonData and links them by raw pointers into its own
 * vectors. UpdateWorldTransform first computes a world matrix for each active bone from its local
 * values, then runs the active constraints in order, re-posing the bones below the ones they move.
 * Attachments read those matrices to place their vertices, so they need to be computed after that
 * pass. Skins decide which attachment a slot finds by name and which skin-bound bones and
 * constraints take part.
 */
#include "Libs/Skeleton/Skeleton.h"

#include <algorithm>
#include <cmath>

// Bones, slots, attachments' world vertices, skins and constraints.

namespace skel
{
// Declared outside the unnamed namespace so that it has external linkage;
// Skeleton::UpdateWorldTransform calls it for its path steps.
void ApplyPathConstraint(PathConstraint& c);

namespace
{
constexpr float kPi = 3.1415927f;
constexpr float kDegRad = kPi / 180.0f;
constexpr float kRadDeg = 180.0f / kPi;
// Shared by every skeleton. It is read while matrices are built and again by the IK solvers, so
// changing it between the two would mix two Y directions. Matrices already computed keep the old
// direction until the next world update.
bool g_yDown = false;

// Brings an angle into the range above -180 up to and including 180, so that mixing turns the
// short way. 270 gives ceil(0.25) = 1 and becomes -90; -180 gives ceil(-1) = -1 and becomes 180.
float WrapDegrees(float r)
{
    r -= float(std::ceil(r / 360.0f - 0.5f)) * 360.0f;
    return r;
}

// The frame a bone's parent gives: the parent's world matrix, or the
// skeleton's own for a root.
struct Frame
{
    float a, b, c, d, x, y;
};

// Lets the IK code treat roots and child bones alike. For a root the matrix is a plain diagonal of
// the skeleton's scale, with the Y flip folded in exactly as UpdateWorldTransformWith does it; the
// two have to agree or a root's IK would aim at a mirrored target.
Frame ParentFrame(const Bone& bone)
{
    if (bone.parent)
        return {bone.parent->a, bone.parent->b,      bone.parent->c,
                bone.parent->d, bone.parent->worldX, bone.parent->worldY};
    const Skeleton& s = *bone.skeleton;
    return {s.scaleX, 0, 0, s.scaleY * (g_yDown ? -1.0f : 1.0f), s.x, s.y};
}
} // namespace

void SetYDown(bool on)
{
    g_yDown = on;
}

bool IsYDown()
{
    return g_yDown;
}

// ---------------------------------------------------------------------------
// Data

SkeletonData::SkeletonData() = default;
SkeletonData::~SkeletonData() = default;

// This and the finders below scan linearly and return the first match, or null when no name fits.
// The containers keep ownership of what is returned.
BoneData* SkeletonData::FindBone(const std::string& n) const
{
    for (const auto& b : bones)
        if (b->name == n) return b.get();
    return nullptr;
}

SlotData* SkeletonData::FindSlot(const std::string& n) const
{
    for (const auto& s : slots)
        if (s->name == n) return s.get();
    return nullptr;
}

Skin* SkeletonData::FindSkin(const std::string& n) const
{
    for (const auto& s : skins)
        if (s->name == n) return s.get();
    return nullptr;
}

EventData* SkeletonData::FindEvent(const std::string& n) const
{
    for (const auto& e : events)
        if (e->name == n) return e.get();
    return nullptr;
}

Animation* SkeletonData::FindAnimation(const std::string& n) const
{
    for (const auto& a : animations)
        if (a->name == n) return a.get();
    return nullptr;
}

void Skin::SetAttachment(int32_t slot, const std::string& n, AttachmentPtr attachment)
{
    attachments[{slot, n}] = std::move(attachment);
}

Attachment* Skin::GetAttachment(int32_t slot, const std::string& n) const
{
    auto it = attachments.find({slot, n});
    return it == attachments.end() ? nullptr : it->second.get();
}

// Merges another skin into this one. An attachment with the same slot and name replaces the one
// already here, while bones and constraints are appended only if not yet listed, so copying the
// same skin twice changes nothing the second time.
void Skin::CopySkin(const Skin& other)
{
    for (const auto& [key, a] : other.attachments)
        attachments[key] = a;
    for (BoneData* b : other.bones)
        if (std::find(bones.begin(), bones.end(), b) == bones.end()) bones.push_back(b);
    for (auto* c : other.ik)
        if (std::find(ik.begin(), ik.end(), c) == ik.end()) ik.push_back(c);
    for (auto* c : other.transform)
        if (std::find(transform.begin(), transform.end(), c) == transform.end()) transform.push_back(c);
    for (auto* c : other.path)
        if (std::find(path.begin(), path.end(), c) == path.end()) path.push_back(c);
}

// ---------------------------------------------------------------------------
// Attachments

void RegionAttachment::SetRegion(AtlasRegion* r)
{
    region = r;
    if (!r) return;
    // A region packed at 90 degrees has its corners shifted one step round the page rectangle: the
    // bottom left corner of the image samples (u2, v2) instead of (u, v2).
    if (r->degrees == 90)
    {
        uvs[0] = r->u2, uvs[1] = r->v2;
        uvs[2] = r->u, uvs[3] = r->v2;
        uvs[4] = r->u, uvs[5] = r->v;
        uvs[6] = r->u2, uvs[7] = r->v;
    }
    else
    {
        uvs[0] = r->u, uvs[1] = r->v2;
        uvs[2] = r->u, uvs[3] = r->v;
        uvs[4] = r->u2, uvs[5] = r->v;
        uvs[6] = r->u2, uvs[7] = r->v2;
    }
}

// Computes the four corners in bone space, once, so that posing costs one matrix multiply per
// corner. Needs to be called again after a change to size, scale, rotation, position or region.
void RegionAttachment::UpdateOffset()
{
    float ow = width, oh = height, ox = 0, oy = 0, rw = width, rh = height;
    // The atlas may have trimmed empty borders, so the quad shrinks to the packed part. With width
    // 100, an original width of 50, offsetX 5 and a packed width of 40, rsx is 2 and the quad runs
    // from -50 + 10 = -40 to -40 + 80 = 40. Without a usable region the full size is used.
    if (region && region->originalWidth > 0 && region->originalHeight > 0)
    {
        ow = float(region->originalWidth);
        oh = float(region->originalHeight);
        ox = region->offsetX;
        oy = region->offsetY;
        rw = float(region->width);
        rh = float(region->height);
    }
    const float rsx = width / ow * scaleX, rsy = height / oh * scaleY;
    const float localX = -width / 2 * scaleX + ox * rsx;
    const float localY = -height / 2 * scaleY + oy * rsy;
    const float localX2 = localX + rw * rsx;
    const float localY2 = localY + rh * rsy;
    const float r = rotation * kDegRad, cs = std::cos(r), sn = std::sin(r);
    // x and y are added only to the cosine terms. Each corner below combines one cosine and one
    // sine term per axis, so the position enters exactly once.
    const float lxc = localX * cs + x, lxs = localX * sn, lyc = localY * cs + y, lys = localY * sn;
    const float lx2c = localX2 * cs + x, lx2s = localX2 * sn, ly2c = localY2 * cs + y, ly2s = localY2 * sn;
    offset[0] = lxc - lys, offset[1] = lyc + lxs;     // bottom left
    offset[2] = lxc - ly2s, offset[3] = ly2c + lxs;   // top left
    offset[4] = lx2c - ly2s, offset[5] = ly2c + lx2s; // top right
    offset[6] = lx2c - lys, offset[7] = lyc + lx2s;   // bottom right
}

// Writes four x, y pairs at out[o], out[o + stride] and so on. The gap left by a larger stride is
// untouched, so other vertex data can be interleaved there.
void RegionAttachment::ComputeWorldVertices(const Bone& bone, float* out, int32_t o, int32_t stride) const
{
    for (int32_t i = 0; i < 4; ++i, o += stride)
    {
        const float lx = offset[i * 2], ly = offset[i * 2 + 1];
        out[o] = lx * bone.a + ly * bone.b + bone.worldX;
        out[o + 1] = lx * bone.c + ly * bone.d + bone.worldY;
    }
}

// Here start and count are in floats, two per vertex, while o and stride refer to the output. An
// attachment without a bone list follows the slot's bone; otherwise each vertex is a weighted sum
// over several bones.
void VertexAttachment::ComputeWorldVertices(const Slot& slot, int32_t start, int32_t count, float* out,
                                            int32_t o, int32_t stride) const
{
    // From here on count is the end index in out, not a number of floats. With o = 2, count = 8
    // and stride = 5 it becomes 22, and vertices land at 2, 7, 12 and 17.
    count = o + (count >> 1) * stride;
    const std::vector<float>& deform = slot.deform;
    // Deform values belong to the attachment the slot currently shows, so another attachment
    // computed through the same slot ignores them.
    const bool deformed = !deform.empty() && slot.attachment == this;
    if (bones.empty())
    {
        const Bone& bone = *slot.bone;
        // For unweighted vertices the deform array holds complete positions that replace the
        // originals, unlike the weighted case, where it is added. A size mismatch falls back to
        // the undeformed vertices.
        const std::vector<float>& v = deformed && deform.size() == vertices.size() ? deform : vertices;
        for (int32_t vi = start, w = o; w < count; vi += 2, w += stride)
        {
            // Stops at the end of the source, leaving the remaining output as the caller had it.
            if (size_t(vi + 1) >= v.size()) break;
            const float vx = v[size_t(vi)], vy = v[size_t(vi) + 1];
            out[w] = vx * bone.a + vy * bone.b + bone.worldX;
            out[w + 1] = vx * bone.c + vy * bone.d + bone.worldY;
        }
        return;
    }
    // Skip to the start vertex in the weighted list. Deform keys hold an
    // x, y offset per (vertex, bone) entry.
    size_t bi = 0, vi = 0, di = 0;
    // The bone list is a run of records, a bone count followed by that many bone indices, so a
    // vertex can't be reached by multiplication. If start is 4 and the first two vertices have 2
    // and 1 bones, bi ends at 5, vi at 9 and di at 6.
    for (int32_t i = 0; i < start && bi < bones.size(); i += 2)
    {
        const int32_t n = bones[bi];
        bi += size_t(n) + 1;
        vi += size_t(n) * 3;
        di += size_t(n) * 2;
    }
    const std::vector<Bone>& skelBones = slot.bone->skeleton->bones;
    // Each entry is x, y, weight in vertices but only x, y in deform, so nine vertex floats need
    // six deform floats. Any other size is ignored, which keeps di within the array.
    const bool useDeform = deformed && deform.size() == vertices.size() / 3 * 2;
    for (int32_t w = o; w < count; w += stride)
    {
        float wx = 0, wy = 0;
        // Past the end of the bone list the count is taken as zero, and the vertex is written as
        // (0, 0).
        const int32_t n = bi < bones.size() ? bones[bi++] : 0;
        for (int32_t k = 0; k < n; ++k, ++bi, vi += 3, di += 2)
        {
            const Bone& b = skelBones[size_t(bones[bi])];
            float vx = vertices[vi], vy = vertices[vi + 1];
            const float weight = vertices[vi + 2];
            if (useDeform)
            {
                vx += deform[di];
                vy += deform[di + 1];
            }
            wx += (vx * b.a + vy * b.b + b.worldX) * weight;
            wy += (vx * b.c + vy * b.d + b.worldY) * weight;
        }
        out[w] = wx;
        out[w + 1] = wy;
    }
}

// Maps UVs given relative to the untrimmed image onto the atlas page. The origin is moved back by
// the trimmed border and the span is the original size: with a 100 pixel page, r.u = 0.5, offsetX
// 5 and original width 50, u starts at 0.45 and spans 0.5, so a region U of 0.1 lands on 0.5, the
// packed edge. Without a region the UVs are all zero.
void MeshAttachment::UpdateUVs()
{
    uvs.assign(regionUVs.size(), 0.0f);
    if (!region) return;
    const AtlasRegion& r = *region;
    const float pw = r.page && r.page->width > 0 ? float(r.page->width) : 1.0f;
    const float ph = r.page && r.page->height > 0 ? float(r.page->height) : 1.0f;
    float u = r.u, v = r.v, w, h;
    // The packed image lies on its side, so page U follows the image's V, page V follows its
    // reversed U, and the original width and height trade places.
    if (r.degrees == 90)
    {
        u -= (float(r.originalHeight) - r.offsetY - float(r.width)) / pw;
        v -= (float(r.originalWidth) - r.offsetX - float(r.height)) / ph;
        w = float(r.originalHeight) / pw;
        h = float(r.originalWidth) / ph;
        for (size_t i = 0; i + 1 < uvs.size(); i += 2)
        {
            uvs[i] = u + regionUVs[i + 1] * w;
            uvs[i + 1] = v + (1 - regionUVs[i]) * h;
        }
        return;
    }
    u -= r.offsetX / pw;
    // offsetY counts from the bottom of the original image while V grows downward, so the trimmed
    // strip at the top is what remains after offsetY and the packed height are taken off.
    v -= (float(r.originalHeight) - r.offsetY - float(r.height)) / ph;
    w = float(r.originalWidth) / pw;
    h = float(r.originalHeight) / ph;
    for (size_t i = 0; i + 1 < uvs.size(); i += 2)
    {
        uvs[i] = u + regionUVs[i] * w;
        uvs[i + 1] = v + regionUVs[i + 1] * h;
    }
}

// ---------------------------------------------------------------------------
// Bones

void Bone::SetToSetupPose()
{
    x = data->x, y = data->y, rotation = data->rotation;
    scaleX = data->scaleX, scaleY = data->scaleY, shearX = data->shearX, shearY = data->shearY;
}

// Poses from the unconstrained local values, which also overwrites the applied values a constraint
// may have stored earlier.
void Bone::UpdateWorldTransform()
{
    UpdateWorldTransformWith(x, y, rotation, scaleX, scaleY, shearX, shearY);
}

// Builds the world matrix from the given local values. (a, c) is the bone's X axis in the world
// and (b, d) its Y axis. The parent's matrix must already be current, since it is read directly.
void Bone::UpdateWorldTransformWith(float px, float py, float rot, float sx, float sy, float shx, float shy)
{
    // Keeps the values really used apart from x, y, rotation and the rest, so constraints can
    // start from the current pose without altering what animation or setup wrote.
    ax = px, ay = py, arotation = rot, ascaleX = sx, ascaleY = sy, ashearX = shx, ashearY = shy;
    const float ssx = skeleton->scaleX, ssy = skeleton->scaleY * (g_yDown ? -1.0f : 1.0f);
    // A root has no parent to inherit from, so data->inherit plays no part. With rot 90 and unit
    // scales, a = 0, c = 1, b = -1 and d = 0; a flipped Y turns c into -1.
    if (!parent)
    {
        const float rx = (rot + shx) * kDegRad, ry = (rot + 90 + shy) * kDegRad;
        a = std::cos(rx) * sx * ssx;
        b = std::cos(ry) * sy * ssx;
        c = std::sin(rx) * sx * ssy;
        d = std::sin(ry) * sy * ssy;
        worldX = px * ssx + skeleton->x;
        worldY = py * ssy + skeleton->y;
        return;
    }
    float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
    // The position goes through the full parent matrix whatever the inherit mode; the modes differ
    // only in the axes.
    worldX = pa * px + pb * py + parent->worldX;
    worldY = pc * px + pd * py + parent->worldY;
    switch (data->inherit)
    {
    case Inherit::Normal:
    {
        const float rx = (rot + shx) * kDegRad, ry = (rot + 90 + shy) * kDegRad;
        const float la = std::cos(rx) * sx, lb = std::cos(ry) * sy, lc = std::sin(rx) * sx,
                    ld = std::sin(ry) * sy;
        a = pa * la + pb * lc;
        b = pa * lb + pb * ld;
        c = pc * la + pd * lc;
        d = pc * lb + pd * ld;
        // Returns early because the parent's matrix already carries the skeleton's scale. The
        // other modes work without it and have it multiplied in after the switch.
        return;
    }
    case Inherit::OnlyTranslation:
    {
        const float rx = (rot + shx) * kDegRad, ry = (rot + 90 + shy) * kDegRad;
        a = std::cos(rx) * sx;
        b = std::cos(ry) * sy;
        c = std::sin(rx) * sx;
        d = std::sin(ry) * sy;
        break;
    }
    case Inherit::NoRotationOrReflection:
    {
        float s = pa * pa + pc * pc, prx;
        if (s > 0.0001f)
        {
            // Keeps the parent's X axis and rebuilds its Y axis at a right angle, with the length
            // |det| / |X axis|. Taking the absolute determinant is what drops a reflection. The
            // parent's angle prx is then subtracted from the bone's own rotation, so the parent's
            // turn cancels out.
            s = std::fabs(pa * pd - pb * pc) / s;
            pa /= ssx;
            pc /= ssy;
            pb = pc * s;
            pd = pa * s;
            prx = std::atan2(pc, pa) * kRadDeg;
        }
        else
        {
            // The parent's X axis is too short to give an angle or to divide by, so the Y axis
            // supplies the angle.
            pa = 0;
            pc = 0;
            prx = 90 - std::atan2(pd, pb) * kRadDeg;
        }
        const float rx = (rot + shx - prx) * kDegRad, ry = (rot + shy - prx + 90) * kDegRad;
        const float la = std::cos(rx) * sx, lb = std::cos(ry) * sy, lc = std::sin(rx) * sx,
                    ld = std::sin(ry) * sy;
        a = pa * la - pb * lc;
        b = pa * lb - pb * ld;
        c = pc * la + pd * lc;
        d = pc * lb + pd * ld;
        break;
    }
    case Inherit::NoScale:
    case Inherit::NoScaleOrReflection:
    {
        const float cs = std::cos(rot * kDegRad), sn = std::sin(rot * kDegRad);
        // Sends the bone's rotated X direction through the parent, then normalises it: the
        // direction survives and the parent's scale does not. With a parent three times as wide
        // and no rotation, (3, 0) becomes (1, 0).
        float za = (pa * cs + pb * sn) / ssx, zc = (pc * cs + pd * sn) / ssy;
        float s = std::sqrt(za * za + zc * zc);
        if (s > 0.00001f) s = 1 / s;
        za *= s;
        zc *= s;
        // s held the reciprocal, so the length is measured again. It is about 1, or stays near 0
        // when the axis was too short to normalise.
        s = std::sqrt(za * za + zc * zc);
        // NoScale keeps a mirrored parent by reversing the Y axis. The skeleton's own flips are
        // discounted first, because they are applied after the switch; with only the skeleton's Y
        // flipped both sides are true and nothing is reversed.
        if (data->inherit == Inherit::NoScale && ((pa * pd - pb * pc < 0) != ((ssx < 0) != (ssy < 0))))
            s = -s;
        const float r = kPi / 2 + std::atan2(zc, za);
        const float zb = std::cos(r) * s, zd = std::sin(r) * s;
        const float la = std::cos(shx * kDegRad) * sx, lb = std::cos((90 + shy) * kDegRad) * sy;
        const float lc = std::sin(shx * kDegRad) * sx, ld = std::sin((90 + shy) * kDegRad) * sy;
        a = za * la + zb * lc;
        b = za * lb + zb * ld;
        c = zc * la + zd * lc;
        d = zc * lb + zd * ld;
        break;
    }
    }
    a *= ssx;
    b *= ssx;
    c *= ssy;
    d *= ssy;
}

// This and the three getters below read the world matrix, so they include constraints. Rotations
// are the angles of the two axes in degrees; scales are axis lengths and therefore lose the sign
// of a mirrored bone.
float Bone::WorldRotationX() const
{
    return std::atan2(c, a) * kRadDeg;
}
float Bone::WorldRotationY() const
{
    return std::atan2(d, b) * kRadDeg;
}
float Bone::WorldScaleX() const
{
    return std::sqrt(a * a + c * c);
}
float Bone::WorldScaleY() const
{
    return std::sqrt(b * b + d * d);
}

// Inverts the world matrix. When the axes have collapsed onto a line or a point there is no
// inverse, and the result is (0, 0).
void Bone::WorldToLocal(float wx, float wy, float& lx, float& ly) const
{
    const float det = a * d - b * c;
    if (det == 0)
    {
        lx = ly = 0;
        return;
    }
    const float inv = 1 / det, px = wx - worldX, py = wy - worldY;
    lx = px * d * inv - py * b * inv;
    ly = py * a * inv - px * c * inv;
}

void Bone::LocalToWorld(float lx, float ly, float& wx, float& wy) const
{
    wx = lx * a + ly * b + worldX;
    wy = lx * c + ly * d + worldY;
}

// ---------------------------------------------------------------------------
// Slots

void Slot::SetAttachment(Attachment* att)
{
    if (attachment == att) return;
    // Deform keys stay with a mesh when it is swapped for one of its links.
    auto* oldMesh = dynamic_cast<MeshAttachment*>(attachment);
    auto* newMesh = dynamic_cast<MeshAttachment*>(att);
    // Two meshes count as related when they share the same root: the parent mesh if there is one,
    // otherwise the mesh itself. A null or non-mesh attachment on either side clears the deform
    // values, which would not fit the new vertices.
    const bool shared = oldMesh && newMesh &&
                        (oldMesh->parentMesh ? oldMesh->parentMesh : oldMesh) ==
                            (newMesh->parentMesh ? newMesh->parentMesh : newMesh);
    attachment = att;
    if (!shared) deform.clear();
}

// The attachment is looked up through the skeleton, so the current skin is tried before the
// default one.
void Slot::SetToSetupPose()
{
    color = data->color;
    dark = data->dark;
    hasDark = data->hasDark;
    if (data->attachmentName.empty())
        SetAttachment(nullptr);
    else
        SetAttachment(bone->skeleton->GetAttachment(data->index, data->attachmentName));
}

// ---------------------------------------------------------------------------
// Constraints

namespace
{
// Turns one bone toward the target, optionally changing its length scale to reach it. The target
// is expressed in the parent's space relative to the bone, its angle is compared with the applied
// rotation, and alpha mixes in the difference.
void ApplyIk1(Bone& bone, float targetX, float targetY, bool compress, bool stretch, bool uniform,
              float alpha)
{
    const Frame p = ParentFrame(bone);
    float pa = p.a, pb = p.b, pc = p.c, pd = p.d;
    // Starts from minus the current rotation and shear, so adding the target's angle below yields
    // the turn still needed rather than an absolute rotation.
    float rotationIK = -bone.ashearX - bone.arotation, tx, ty;
    const Skeleton& sk = *bone.skeleton;
    const float ssy = sk.scaleY * (IsYDown() ? -1.0f : 1.0f);
    switch (bone.data->inherit)
    {
    case Inherit::OnlyTranslation:
        // The parent's axes don't affect this bone's direction, so the world offset is used
        // directly, corrected only for the signs of the skeleton's scale.
        tx = (targetX - bone.worldX) * (sk.scaleX < 0 ? -1.0f : 1.0f);
        ty = (targetY - bone.worldY) * (ssy < 0 ? -1.0f : 1.0f);
        break;
    case Inherit::NoRotationOrReflection:
    {
        // Repeats the rebuilt parent axes that UpdateWorldTransformWith uses for this mode; a
        // change to one needs the same change in the other. The fall through then inverts the
        // rebuilt matrix.
        const float s = std::fabs(pa * pd - pb * pc) / std::max(0.0001f, pa * pa + pc * pc);
        const float sa = pa / sk.scaleX, sc = pc / ssy;
        pb = -sc * s * sk.scaleX;
        pd = sa * s * ssy;
        rotationIK += std::atan2(sc, sa) * kRadDeg;
        [[fallthrough]];
    }
    default:
    {
        const float x = targetX - p.x, y = targetY - p.y, det = pa * pd - pb * pc;
        // A collapsed parent matrix can't be inverted, so the target is taken to be at the bone
        // itself, and atan2(0, 0) gives an angle of 0.
        if (std::fabs(det) <= 0.0001f)
            tx = ty = 0;
        else
        {
            tx = (x * pd - y * pb) / det - bone.ax;
            ty = (y * pa - x * pc) / det - bone.ay;
        }
    }
    }
    rotationIK += std::atan2(ty, tx) * kRadDeg;
    // A negative X scale makes the bone point backwards along its own axis, so it has to turn half
    // a circle more. Wrapping then picks the short way: from 170 degrees to a target at -170 the
    // raw difference of -340 becomes 20.
    if (bone.ascaleX < 0) rotationIK += 180;
    rotationIK = WrapDegrees(rotationIK);
    float sx = bone.ascaleX, sy = bone.ascaleY;
    if (compress || stretch)
    {
        const float b = bone.data->length * sx, dd = std::sqrt(tx * tx + ty * ty);
        if (((compress && dd < b) || (stretch && dd > b)) && b > 0.0001f)
        {
            // Mixes between scale 1 and the scale that just reaches the target. A length of 100, a
            // distance of 150 and an alpha of 0.5 give 1.25.
            const float s = (dd / b - 1) * alpha + 1;
            sx *= s;
            if (uniform) sy *= s;
        }
    }
    bone.UpdateWorldTransformWith(bone.ax, bone.ay, bone.arotation + rotationIK * alpha, sx, sy, bone.ashearX,
                                  bone.ashearY);
}

// Bends a parent and child so that the child's tip reaches the target, with bendDir choosing the
// side of the bend. Angles are solved for positive scales in the space of the parent's own parent,
// then corrected for mirroring and written as mixed rotations.
void ApplyIk2(Bone& parent, Bone& child, float targetX, float targetY, int32_t bendDir, bool stretch,
              bool uniform, float softness, float alpha)
{
    const float px = parent.ax, py = parent.ay;
    float psx = parent.ascaleX, psy = parent.ascaleY, sx = psx, sy = psy, csx = child.ascaleX;
    float os1, os2, s2;
    // Negative scales are made positive for the solver. os1 and os2 hold the half turns that
    // mirrored X axes need, and s2 is -1 when exactly one of the parent's two scales is negative,
    // which reverses the child's sense of rotation.
    if (psx < 0)
    {
        psx = -psx;
        os1 = 180;
        s2 = -1;
    }
    else
    {
        os1 = 0;
        s2 = 1;
    }
    if (psy < 0)
    {
        psy = -psy;
        s2 = -s2;
    }
    if (csx < 0)
    {
        csx = -csx;
        os2 = 180;
    }
    else
        os2 = 0;
    float cx = child.ax, cy, cwx, cwy, a = parent.a, b = parent.b, c = parent.c, d = parent.d;
    const bool u = std::fabs(psx - psy) <= 0.0001f;
    // The child's local Y offset is dropped when the parent's scale is uneven or stretching is on,
    // so that the child's origin lies on the parent's X axis, as the solver needs there.
    if (!u || stretch)
    {
        cy = 0;
        cwx = a * cx + parent.worldX;
        cwy = c * cx + parent.worldY;
    }
    else
    {
        cy = child.ay;
        cwx = a * cx + b * cy + parent.worldX;
        cwy = c * cx + d * cy + parent.worldY;
    }
    const Frame pp = ParentFrame(parent);
    a = pp.a, b = pp.b, c = pp.c, d = pp.d;
    const float det = a * d - b * c;
    const float id = det == 0 ? 0 : 1 / det;
    float x = cwx - pp.x, y = cwy - pp.y;
    const float dx = (x * d - y * b) * id - px, dy = (y * a - x * c) * id - py;
    const float l1 = std::sqrt(dx * dx + dy * dy);
    float l2 = child.data->length * csx, a1, a2;
    // With the child's origin on top of the parent's there is no first segment to solve, so the
    // parent aims alone and the child's rotation is set to 0.
    if (l1 < 0.0001f)
    {
        ApplyIk1(parent, targetX, targetY, false, stretch, false, alpha);
        child.UpdateWorldTransformWith(cx, cy, 0, child.ascaleX, child.ascaleY, child.ashearX, child.ashearY);
        return;
    }
    x = targetX - pp.x;
    y = targetY - pp.y;
    float tx = (x * d - y * b) * id - px, ty = (y * a - x * c) * id - py;
    float dd = tx * tx + ty * ty;
    if (softness != 0)
    {
        // Pulls the target inward near full reach so the limb doesn't snap straight. With a reach
        // of 100 and a scaled softness of 10, a target at 100 gives sd = 10, p = 0.025 and an
        // effective distance of 97.5; at 110 the effective distance is exactly 100.
        softness *= psx * (csx + 1) * 0.5f;
        const float td = std::sqrt(dd), sd = td - l1 - l2 * psx + softness;
        if (sd > 0)
        {
            float p = std::min(1.0f, sd / (softness * 2)) - 1;
            p = (sd - softness * (1 - p * p)) / td;
            tx -= p * tx;
            ty -= p * ty;
            dd = tx * tx + ty * ty;
        }
    }
    if (u)
    {
        l2 *= psx;
        // Law of cosines for the bend at the child. With lengths 3 and 4 and a target at (5, 0),
        // cosv is 0, the bend is 90 degrees and a1 comes out near -53 degrees, which puts the tip
        // on the target.
        float cosv = (dd - l1 * l1 - l2 * l2) / (2 * l1 * l2);
        // Below -1 the target is nearer than the two lengths allow, so the child folds back on the
        // parent. Above 1 it is out of reach, so both lie straight, and only then can the parent's
        // scale be stretched.
        if (cosv < -1)
        {
            cosv = -1;
            a2 = kPi * float(bendDir);
        }
        else if (cosv > 1)
        {
            cosv = 1;
            a2 = 0;
            if (stretch)
            {
                const float s = (std::sqrt(dd) / (l1 + l2) - 1) * alpha + 1;
                sx *= s;
                if (uniform) sy *= s;
            }
        }
        else
            a2 = std::acos(cosv) * float(bendDir);
        a = l1 + l2 * cosv;
        b = l2 * std::sin(a2);
        a1 = std::atan2(ty * a - tx * b, tx * a + ty * b);
    }
    else
    {
        // Non-uniform parent scale: the child's reach is an ellipse.
        a = psx * l2;
        b = psy * l2;
        const float aa = a * a, bb = b * b, ta = std::atan2(ty, tx);
        // Intersects that ellipse, centred l1 along the parent's X axis, with the circle through
        // the target. Substituting y² = dd - x² leaves the quadratic c2·x² + c1·x + c = 0.
        c = bb * l1 * l1 + aa * dd - aa * bb;
        const float c1 = -2 * bb * l1, c2 = bb - aa;
        d = c1 * c1 - 4 * c2 * c;
        bool solved = false;
        if (d >= 0 && c2 != 0)
        {
            // Giving the root the sign of c1 avoids subtracting nearly equal numbers; the second
            // solution then comes from c / q. The solution smaller in magnitude is used, and it
            // must lie within the circle for the square root below to exist.
            float q = std::sqrt(d);
            if (c1 < 0) q = -q;
            q = -(c1 + q) * 0.5f;
            const float r0 = q / c2, r1 = q != 0 ? c / q : r0;
            const float r = std::fabs(r0) < std::fabs(r1) ? r0 : r1;
            if (r * r <= dd)
            {
                const float yy = std::sqrt(dd - r * r) * float(bendDir);
                a1 = ta - std::atan2(yy, r);
                // Dividing by the parent's scales turns the point on the ellipse back into an
                // angle in the child's unscaled space.
                a2 = std::atan2(yy / psy, (r - l1) / psx);
                solved = true;
            }
        }
        if (!solved)
        {
            // No intersection was accepted, so the ellipse's nearest and farthest points are found
            // instead. The ends of its X axis are the first candidates, at angles pi and 0.
            float minAngle = kPi, minX = l1 - a, minDist = minX * minX, minY = 0;
            float maxAngle = 0, maxX = l1 + a, maxDist = maxX * maxX, maxY = 0;
            // This is the cosine at which the distance has another extreme. For equal axes there
            // is none, and 2 fails the range test on the next line.
            c = aa != bb ? -a * l1 / (aa - bb) : 2.0f;
            if (c >= -1 && c <= 1)
            {
                c = std::acos(c);
                const float xx = a * std::cos(c) + l1, yy = b * std::sin(c);
                d = xx * xx + yy * yy;
                if (d < minDist)
                {
                    minAngle = c;
                    minDist = d;
                    minX = xx;
                    minY = yy;
                }
                if (d > maxDist)
                {
                    maxAngle = c;
                    maxDist = d;
                    maxX = xx;
                    maxY = yy;
                }
            }
            // Compares squared distances: a target nearer than the midpoint gets the nearest
            // point, any other gets the farthest.
            if (dd <= (minDist + maxDist) * 0.5f)
            {
                a1 = ta - std::atan2(minY * float(bendDir), minX);
                a2 = minAngle * float(bendDir);
            }
            else
            {
                a1 = ta - std::atan2(maxY * float(bendDir), maxX);
                a2 = maxAngle * float(bendDir);
            }
        }
    }
    // The child's origin may lie off the parent's X axis. That angle is taken out of the parent's
    // turn and given back to the child's.
    const float os = std::atan2(cy, cx) * s2;
    float rotation = parent.arotation;
    a1 = WrapDegrees((a1 - os) * kRadDeg + os1 - rotation);
    // The parent is posed first because the child's matrix is built from it. The solver doesn't
    // account for shear on the parent, so it is written as zero.
    parent.UpdateWorldTransformWith(px, py, rotation + a1 * alpha, sx, sy, 0, 0);
    rotation = child.arotation;
    a2 = WrapDegrees(((a2 + os) * kRadDeg - child.ashearX) * s2 + os2 - rotation);
    child.UpdateWorldTransformWith(cx, cy, rotation + a2 * alpha, child.ascaleX, child.ascaleY, child.ashearX,
                                   child.ashearY);
}

// The local forms work on applied (local) values and re-pose each bone.
void ApplyTransformLocal(TransformConstraint& tc)
{
    const TransformConstraintData& data = *tc.data;
    const Bone& t = *tc.target;
    for (Bone* bone : tc.bones)
    {
        float rotation = bone->arotation, x = bone->ax, y = bone->ay;
        float scaleX = bone->ascaleX, scaleY = bone->ascaleY, shearY = bone->ashearY;
        if (data.relative)
        {
            rotation += (t.arotation + data.offsetRotation) * tc.mixRotate;
            x += (t.ax + data.offsetX) * tc.mixX;
            y += (t.ay + data.offsetY) * tc.mixY;
            // Scales combine around 1, so a target scale of 1 with no offset leaves the bone
            // unchanged. A target at 1.5 with a mix of 0.5 multiplies by 1.25.
            scaleX *= ((t.ascaleX - 1 + data.offsetScaleX) * tc.mixScaleX) + 1;
            scaleY *= ((t.ascaleY - 1 + data.offsetScaleY) * tc.mixScaleY) + 1;
            shearY += (t.ashearY + data.offsetShearY) * tc.mixShearY;
        }
        else
        {
            if (tc.mixRotate != 0)
                rotation += WrapDegrees(t.arotation - rotation + data.offsetRotation) * tc.mixRotate;
            x += (t.ax - x + data.offsetX) * tc.mixX;
            y += (t.ay - y + data.offsetY) * tc.mixY;
            scaleX += (t.ascaleX - scaleX + data.offsetScaleX) * tc.mixScaleX;
            scaleY += (t.ascaleY - scaleY + data.offsetScaleY) * tc.mixScaleY;
            if (tc.mixShearY != 0)
                shearY += WrapDegrees(t.ashearY - shearY + data.offsetShearY) * tc.mixShearY;
        }
        bone->UpdateWorldTransformWith(x, y, rotation, scaleX, scaleY, bone->ashearX, shearY);
    }
}

// Relative world form: the target's world rotation, position, scale and
// shear are added to each bone's.
void ApplyTransformRelativeWorld(TransformConstraint& tc)
{
    const TransformConstraintData& data = *tc.data;
    const Bone& t = *tc.target;
    const float ta = t.a, tb = t.b, tc2 = t.c, td = t.d;
    // A mirrored target turns the other way, so the configured angle offsets change sign with its
    // determinant.
    const float degRadReflect = ta * td - tb * tc2 > 0 ? kDegRad : -kDegRad;
    const float offsetRotation = data.offsetRotation * degRadReflect,
                offsetShearY = data.offsetShearY * degRadReflect;
    for (Bone* bone : tc.bones)
    {
        if (tc.mixRotate != 0)
        {
            const float a = bone->a, b = bone->b, c = bone->c, d = bone->d;
            float r = std::atan2(tc2, ta) + offsetRotation;
            if (r > kPi)
                r -= 2 * kPi;
            else if (r < -kPi)
                r += 2 * kPi;
            r *= tc.mixRotate;
            const float cs = std::cos(r), sn = std::sin(r);
            // Rotates both axes in world space; worldX and worldY are left alone, so the bone
            // turns about its own origin. Like the other edits here, this changes only the world
            // matrix and not the applied local values.
            bone->a = cs * a - sn * c;
            bone->b = cs * b - sn * d;
            bone->c = sn * a + cs * c;
            bone->d = sn * b + cs * d;
        }
        if (tc.mixX != 0 || tc.mixY != 0)
        {
            float wx, wy;
            t.LocalToWorld(data.offsetX, data.offsetY, wx, wy);
            bone->worldX += wx * tc.mixX;
            bone->worldY += wy * tc.mixY;
        }
        if (tc.mixScaleX != 0)
        {
            const float s = (std::sqrt(ta * ta + tc2 * tc2) - 1 + data.offsetScaleX) * tc.mixScaleX + 1;
            bone->a *= s;
            bone->c *= s;
        }
        if (tc.mixScaleY != 0)
        {
            const float s = (std::sqrt(tb * tb + td * td) - 1 + data.offsetScaleY) * tc.mixScaleY + 1;
            bone->b *= s;
            bone->d *= s;
        }
        if (tc.mixShearY > 0)
        {
            float r = std::atan2(td, tb) - std::atan2(tc2, ta);
            if (r > kPi)
                r -= 2 * kPi;
            else if (r < -kPi)
                r += 2 * kPi;
            const float b = bone->b, d = bone->d;
            // A target without shear has axes 90 degrees apart, so pi / 2 is removed and only the
            // deviation is added. The length of the Y axis is kept.
            r = std::atan2(d, b) + (r - kPi / 2 + offsetShearY) * tc.mixShearY;
            const float s = std::sqrt(b * b + d * d);
            bone->b = std::cos(r) * s;
            bone->d = std::sin(r) * s;
        }
    }
}

// Chooses among the forms; the local one wins when both flags are set. The rest of this function
// is the absolute world form, which moves each bone part of the way to the target instead of
// adding to it.
void ApplyTransform(TransformConstraint& tc)
{
    if (tc.data->local)
    {
        ApplyTransformLocal(tc);
        return;
    }
    if (tc.data->relative)
    {
        ApplyTransformRelativeWorld(tc);
        return;
    }
    const TransformConstraintData& data = *tc.data;
    const Bone& t = *tc.target;
    const float ta = t.a, tb = t.b, tc2 = t.c, td = t.d;
    const float degRadReflect = ta * td - tb * tc2 > 0 ? kDegRad : -kDegRad;
    const float offsetRotation = data.offsetRotation * degRadReflect,
                offsetShearY = data.offsetShearY * degRadReflect;
    for (Bone* bone : tc.bones)
    {
        if (tc.mixRotate != 0)
        {
            const float a = bone->a, b = bone->b, c = bone->c, d = bone->d;
            // The difference between target and bone, plus the offset, is wrapped before mixing so
            // that a partial mix takes the short way round.
            float r = std::atan2(tc2, ta) - std::atan2(c, a) + offsetRotation;
            if (r > kPi)
                r -= 2 * kPi;
            else if (r < -kPi)
                r += 2 * kPi;
            r *= tc.mixRotate;
            const float cs = std::cos(r), sn = std::sin(r);
            bone->a = cs * a - sn * c;
            bone->b = cs * b - sn * d;
            bone->c = sn * a + cs * c;
            bone->d = sn * b + cs * d;
        }
        if (tc.mixX != 0 || tc.mixY != 0)
        {
            float wx, wy;
            t.LocalToWorld(data.offsetX, data.offsetY, wx, wy);
            bone->worldX += (wx - bone->worldX) * tc.mixX;
            bone->worldY += (wy - bone->worldY) * tc.mixY;
        }
        if (tc.mixScaleX != 0)
        {
            float s = std::sqrt(bone->a * bone->a + bone->c * bone->c);
            // Computes a factor rather than a length: a bone scale of 2, a target of 3 and a mix
            // of 0.5 give 1.25, and the axis grows to 2.5. A zero-length axis has no direction to
            // scale and is left at zero.
            if (s != 0) s = (s + (std::sqrt(ta * ta + tc2 * tc2) - s + data.offsetScaleX) * tc.mixScaleX) / s;
            bone->a *= s;
            bone->c *= s;
        }
        if (tc.mixScaleY != 0)
        {
            float s = std::sqrt(bone->b * bone->b + bone->d * bone->d);
            if (s != 0) s = (s + (std::sqrt(tb * tb + td * td) - s + data.offsetScaleY) * tc.mixScaleY) / s;
            bone->b *= s;
            bone->d *= s;
        }
        if (tc.mixShearY > 0)
        {
            const float b = bone->b, d = bone->d, by = std::atan2(d, b);
            // Compares the angle between the axes on the target with that on the bone. It reads
            // the bone's matrix after the rotation step above, so the order of these blocks
            // matters.
            float r = std::atan2(td, tb) - std::atan2(tc2, ta) - (by - std::atan2(bone->c, bone->a));
            if (r > kPi)
                r -= 2 * kPi;
            else if (r < -kPi)
                r += 2 * kPi;
            r = by + (r + offsetShearY) * tc.mixShearY;
            const float s = std::sqrt(b * b + d * d);
            bone->b = std::cos(r) * s;
            bone->d = std::sin(r) * s;
        }
    }
}

// The bone itself doesn't count as its own descendant.
bool DescendsFrom(const Bone* bone, const Bone* ancestor)
{
    for (const Bone* b = bone->parent; b; b = b->parent)
        if (b == ancestor) return true;
    return false;
}
} // namespace

// ---------------------------------------------------------------------------
// Skeleton

Skeleton::Skeleton(SkeletonData* d) : data(d)
{
    // Sized once, before any address is taken. Parents, slots and constraints point into this
    // vector, as drawOrder and path targets do into slots, so neither may be resized later. Each
    // data index must equal the item's position in its list, and the data has to outlive the
    // skeleton because names, lengths and inherit modes are still read from it.
    bones.resize(d->bones.size());
    for (size_t i = 0; i < bones.size(); ++i)
    {
        Bone& b = bones[i];
        b.data = d->bones[i].get();
        // Bones point back at this object, so its address has to stay the same while they are in
        // use.
        b.skeleton = this;
        b.parent = b.data->parent ? &bones[size_t(b.data->parent->index)] : nullptr;
        b.SetToSetupPose();
    }
    slots.resize(d->slots.size());
    for (size_t i = 0; i < slots.size(); ++i)
    {
        Slot& s = slots[i];
        s.data = d->slots[i].get();
        s.bone = &bones[size_t(s.data->bone->index)];
        s.color = s.data->color;
        s.dark = s.data->dark;
        s.hasDark = s.data->hasDark;
        drawOrder.push_back(&s);
    }
    for (auto& c : d->ik)
    {
        IkConstraint ic;
        ic.data = c.get();
        for (BoneData* b : c->bones)
            ic.bones.push_back(&bones[size_t(b->index)]);
        ic.target = &bones[size_t(c->target->index)];
        ic.mix = c->mix, ic.softness = c->softness, ic.bendDirection = c->bendDirection;
        ic.compress = c->compress, ic.stretch = c->stretch;
        ik.push_back(std::move(ic));
    }
    for (auto& c : d->transform)
    {
        TransformConstraint t;
        t.data = c.get();
        for (BoneData* b : c->bones)
            t.bones.push_back(&bones[size_t(b->index)]);
        t.target = &bones[size_t(c->target->index)];
        t.mixRotate = c->mixRotate, t.mixX = c->mixX, t.mixY = c->mixY;
        t.mixScaleX = c->mixScaleX, t.mixScaleY = c->mixScaleY, t.mixShearY = c->mixShearY;
        transform.push_back(std::move(t));
    }
    for (auto& c : d->path)
    {
        PathConstraint pc;
        pc.data = c.get();
        for (BoneData* b : c->bones)
            pc.bones.push_back(&bones[size_t(b->index)]);
        pc.target = &slots[size_t(c->target->index)];
        pc.position = c->position, pc.spacing = c->spacing;
        pc.mixRotate = c->mixRotate, pc.mixX = c->mixX, pc.mixY = c->mixY;
        path.push_back(std::move(pc));
    }
    // Runs last because it reads the targets of the constraints built above.
    UpdateActive();
}

// Refreshes which bones and constraints take part under the current skin. An item marked
// skinRequired needs a skin that lists it, and a constraint also needs an active target.
void Skeleton::UpdateActive()
{
    for (Bone& b : bones)
    {
        b.active = !b.data->skinRequired ||
                   (skin && std::find(skin->bones.begin(), skin->bones.end(), b.data) != skin->bones.end());
        // An inactive parent switches off everything below it. This works in one pass only if
        // parents come before their children in the list.
        if (b.parent && !b.parent->active) b.active = false;
    }
    for (IkConstraint& c : ik)
        c.active = c.target->active &&
                   (!c.data->skinRequired ||
                    (skin && std::find(skin->ik.begin(), skin->ik.end(), c.data) != skin->ik.end()));
    for (TransformConstraint& c : transform)
        c.active = c.target->active && (!c.data->skinRequired ||
                                        (skin && std::find(skin->transform.begin(), skin->transform.end(),
                                                           c.data) != skin->transform.end()));
    for (PathConstraint& c : path)
        c.active = c.target->bone->active &&
                   (!c.data->skinRequired ||
                    (skin && std::find(skin->path.begin(), skin->path.end(), c.data) != skin->path.end()));
}

void Skeleton::UpdateWorldTransform()
{
    // Resets each active bone to its local values, so constraint results don't build up from one
    // call to the next. Parents must come first here as well. Inactive bones keep their old
    // matrices.
    for (Bone& b : bones)
        if (b.active) b.UpdateWorldTransform();
    // Constraints run in their order; each then re-poses the bones below the
    // ones it moved.
    struct Step
    {
        int32_t order;
        IkConstraint* ik;
        TransformConstraint* tc;
        PathConstraint* pc;
    };
    std::vector<Step> steps;
    for (IkConstraint& c : ik)
        if (c.active) steps.push_back({c.data->order, &c, nullptr, nullptr});
    for (TransformConstraint& c : transform)
        if (c.active) steps.push_back({c.data->order, nullptr, &c, nullptr});
    for (PathConstraint& c : path)
        if (c.active) steps.push_back({c.data->order, nullptr, nullptr, &c});
    if (steps.empty()) return;
    // A stable sort keeps IK before transform before path when order values are equal, following
    // how the steps were pushed.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step& a, const Step& b) { return a.order < b.order; });
    for (const Step& s : steps)
    {
        std::vector<Bone*>* moved;
        if (s.ik)
        {
            IkConstraint& c = *s.ik;
            // A zero mix would move nothing, so the re-posing below is skipped too.
            if (c.mix == 0) continue;
            // Any count other than one goes to the two-bone solver, which reads the first two
            // entries, so the list must hold at least two bones in that case.
            if (c.bones.size() == 1)
                ApplyIk1(*c.bones[0], c.target->worldX, c.target->worldY, c.compress, c.stretch,
                         c.data->uniform, c.mix);
            else
                ApplyIk2(*c.bones[0], *c.bones[1], c.target->worldX, c.target->worldY, c.bendDirection,
                         c.stretch, c.data->uniform, c.softness, c.mix);
            moved = &c.bones;
        }
        else if (s.tc)
        {
            ApplyTransform(*s.tc);
            moved = &s.tc->bones;
        }
        else
        {
            ApplyPathConstraint(*s.pc);
            moved = &s.pc->bones;
        }
        for (Bone& b : bones)
        {
            // The moved bones keep what the constraint just wrote; re-posing them from their local
            // values would undo it. Other descendants do start again from local values, in list
            // order, so each sees its parent's new matrix.
            if (!b.active || std::find(moved->begin(), moved->end(), &b) != moved->end()) continue;
            for (Bone* m : *moved)
                if (DescendsFrom(&b, m))
                {
                    b.UpdateWorldTransform();
                    break;
                }
        }
    }
}

void Skeleton::SetToSetupPose()
{
    SetBonesToSetupPose();
    SetSlotsToSetupPose();
}

// Also restores the constraints' mixes and settings. World matrices stay as they were until the
// next UpdateWorldTransform.
void Skeleton::SetBonesToSetupPose()
{
    for (Bone& b : bones)
        b.SetToSetupPose();
    for (IkConstraint& c : ik)
    {
        c.mix = c.data->mix, c.softness = c.data->softness, c.bendDirection = c.data->bendDirection;
        c.compress = c.data->compress, c.stretch = c.data->stretch;
    }
    for (TransformConstraint& c : transform)
    {
        c.mixRotate = c.data->mixRotate, c.mixX = c.data->mixX, c.mixY = c.data->mixY;
        c.mixScaleX = c.data->mixScaleX, c.mixScaleY = c.data->mixScaleY, c.mixShearY = c.data->mixShearY;
    }
    for (PathConstraint& c : path)
    {
        c.position = c.data->position, c.spacing = c.data->spacing;
        c.mixRotate = c.data->mixRotate, c.mixX = c.data->mixX, c.mixY = c.data->mixY;
    }
}

void Skeleton::SetSlotsToSetupPose()
{
    for (size_t i = 0; i < slots.size(); ++i)
    {
        // Undoes any reordering. drawOrder has one entry per slot from the constructor, so
        // indexing by slot is valid.
        drawOrder[i] = &slots[i];
        slots[i].SetToSetupPose();
    }
}

Bone* Skeleton::FindBone(const std::string& n)
{
    for (Bone& b : bones)
        if (b.data->name == n) return &b;
    return nullptr;
}

Slot* Skeleton::FindSlot(const std::string& n)
{
    for (Slot& s : slots)
        if (s.data->name == n) return &s;
    return nullptr;
}

// Returns -1 when the name is unknown, so check it before using it as an index.
int32_t Skeleton::FindSlotIndex(const std::string& n) const
{
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].data->name == n) return int32_t(i);
    return -1;
}

IkConstraint* Skeleton::FindIk(const std::string& n)
{
    for (IkConstraint& c : ik)
        if (c.data->name == n) return &c;
    return nullptr;
}

PathConstraint* Skeleton::FindPath(const std::string& n)
{
    for (PathConstraint& c : path)
        if (c.data->name == n) return &c;
    return nullptr;
}

TransformConstraint* Skeleton::FindTransform(const std::string& n)
{
    for (TransformConstraint& c : transform)
        if (c.data->name == n) return &c;
    return nullptr;
}

// Swaps the skin while keeping what animation has put into the slots. A null skin leaves the shown
// attachments alone and only changes later lookups and the active flags.
void Skeleton::SetSkin(Skin* newSkin)
{
    if (newSkin == skin) return;
    if (newSkin)
    {
        if (skin)
        {
            // Attachments of the old skin still shown are swapped by name.
            for (const auto& [key, att] : skin->attachments)
            {
                Slot& slot = slots[size_t(key.first)];
                // Only slots still showing this very attachment are changed. Where the new skin
                // has no attachment for the same slot and name, the old one stays visible.
                if (slot.attachment == att.get())
                    if (Attachment* a = newSkin->GetAttachment(key.first, key.second)) slot.SetAttachment(a);
            }
        }
        else
        {
            // With no earlier skin there is nothing to match against, so the setup attachment
            // names are used. The new skin is asked directly, because GetAttachment would still
            // consult the old skin field.
            for (Slot& slot : slots)
                if (!slot.data->attachmentName.empty())
                    if (Attachment* a = newSkin->GetAttachment(slot.data->index, slot.data->attachmentName))
                        slot.SetAttachment(a);
        }
    }
    skin = newSkin;
    // Must follow the assignment, since the active flags are worked out from the skin field.
    UpdateActive();
}

// An unknown name returns false and leaves the current skin in place.
bool Skeleton::SetSkin(const std::string& n)
{
    Skin* s = data->FindSkin(n);
    if (!s) return false;
    SetSkin(s);
    return true;
}

// The current skin overrides the default skin, which fills in whatever the current one lacks. The
// result is null if neither has the name for this slot.
Attachment* Skeleton::GetAttachment(int32_t slotIndex, const std::string& n) const
{
    if (skin)
        if (Attachment* a = skin->GetAttachment(slotIndex, n)) return a;
    return data->defaultSkin ? data->defaultSkin->GetAttachment(slotIndex, n) : nullptr;
}

} // namespace skel
