// Instance bounding boxes and the instance collision tests.
#include "Files/Object/CollisionTree.h"
#include "Files/Debug/Profiler.h"
#include "Files/Object/Instance.h"
#include "Files/Option/Option.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Collision.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Skeleton.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kDegToRad = 3.1415927f / 180.0f;

// In compat mode plain boxes are rounded to whole pixels, and their right and bottom name the last
// pixel covered. Otherwise they are fractional, with right and bottom just past the end. The tests
// below make up the difference with the margin m.
bool Compat()
{
    return g_Options.collisionCompat;
}

bool NineSliced(const CSprite* s)
{
    return s->m_pNineSlice && s->m_pNineSlice->m_enabled;
}

// A sprite without frames counts as no mask. Callers take null as a point-sized box that collides
// with nothing.
const CSprite* MaskSprite(const CInstance* inst)
{
    const CSprite* s = Sprite_Get(inst->GetMaskSpriteIndex());
    return s && s->m_numFrames > 0 ? s : nullptr;
}

// The unrotated extents of the mask relative to the origin, scaled.
void Extents(const CInstance* inst, const CSprite* s, float* lx, float* hx, float* ly, float* hy)
{
    if (NineSliced(s))
    {
        const CSprite::Box b = s->GetScaledBoundingBox(inst->m_imageXScale, inst->m_imageYScale);
        *lx = b.left;
        *hx = b.right;
        *ly = b.top;
        *hy = b.bottom;
        return;
    }
    // The sprite's box names its last pixel, hence the +1. With box 0 to 15, origin 8 and scale 2
    // the extents are (0 - 8) * 2 = -16 and (15 - 8 + 1) * 2 = 16. Only the sprite's own box is
    // sorted: a negative scale gives lx above hx, so callers must not rely on their order.
    const float xo = float(s->m_xOrigin), yo = float(s->m_yOrigin);
    *lx = (std::min(s->m_bboxLeft, s->m_bboxRight) - xo) * inst->m_imageXScale;
    *hx = (std::max(s->m_bboxLeft, s->m_bboxRight) - xo + 1) * inst->m_imageXScale;
    *ly = (std::min(s->m_bboxTop, s->m_bboxBottom) - yo) * inst->m_imageYScale;
    *hy = (std::max(s->m_bboxTop, s->m_bboxBottom) - yo + 1) * inst->m_imageYScale;
}

// Under the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes
// 4.
float RoundEven(float v)
{
    return std::nearbyint(v);
}

// Gives the range the box covers along an axis. The corners are enough, as no inner point of a
// convex shape projects beyond them.
void Project(const OrientedBox& box, float ax, float ay, float* lo, float* hi)
{
    *lo = *hi = box.x[0] * ax + box.y[0] * ay;
    for (int i = 1; i < 4; ++i)
    {
        const float d = box.x[i] * ax + box.y[i] * ay;
        *lo = std::min(*lo, d);
        *hi = std::max(*hi, d);
    }
}

// The normals of the edges 0->1 and 1->2.
void Normals(const OrientedBox& box, float n[2][2])
{
    // Two edges do, because the opposite ones are parallel. An edge of length zero gives a zero
    // axis, on which everything projects to 0; the tests below read that as separated, so a box
    // with an empty side hits nothing.
    for (int e = 0; e < 2; ++e)
    {
        const float dx = box.x[e + 1] - box.x[e], dy = box.y[e + 1] - box.y[e];
        const float len = std::sqrt(dx * dx + dy * dy);
        n[e][0] = len > 0 ? -dy / len : 0;
        n[e][1] = len > 0 ? dx / len : 0;
    }
}

// The skeleton a skeleton mask sprite collides with, or null. Only a sprite
// of the skeleton collision kind collides by its skeleton's bounds: a
// skeleton sprite of another kind collides by the sprite's own box.
CInstanceSkeleton* MaskSkeleton(CInstance* inst, const CSprite* s)
{
    return s && s->m_spriteType == SPRITE_SKELETON && s->m_collisionKind == COLLISION_SKELETON
               ? inst->GetMaskSkeletonInstance()
               : nullptr;
}

// A skeleton collision mask of its own is posed at frame 0 (the sprite's own
// skeleton, shared when the mask is the sprite, keeps image_index: posing it
// at 0 would pull its animation back). Boxes and tests pose it alike.
float MaskFrame(const CInstance* inst, const CInstanceSkeleton* sk)
{
    const bool ownMask = inst->m_maskIndex >= 0 && static_cast<const void*>(sk) != inst->m_pSkeletonInstance;
    return ownMask ? 0.0f : inst->m_imageIndex;
}

// Carries the instance's placement to the skeleton tests; the frame is replaced by the one
// MaskFrame picks, so that tests and boxes use the same pose.
SkeletonPose PoseOf(const CInstance* inst, const CInstanceSkeleton* sk)
{
    SkeletonPose pose{inst->m_imageIndex,  inst->m_x,           inst->m_y,
                      inst->m_imageXScale, inst->m_imageYScale, inst->m_imageAngle};
    pose.frame = MaskFrame(inst, sk);
    return pose;
}

// Copies the stored box as it is, so the box must have been brought up to date before. The frame
// is cut to a whole number, since mask bits exist per frame.
SpriteCollider Collider(const CInstance* inst, const CSprite* s)
{
    SpriteCollider c;
    c.sprite = s;
    c.frame = int32_t(inst->m_imageIndex);
    c.box = {inst->m_bboxLeft, inst->m_bboxTop, inst->m_bboxRight, inst->m_bboxBottom};
    c.x = inst->m_x;
    c.y = inst->m_y;
    c.xscale = inst->m_imageXScale;
    c.yscale = inst->m_imageYScale;
    c.angle = inst->m_imageAngle;
    return c;
}
} // namespace

// Works out the box by one of five cases: no mask, skeleton, unrotated, unrotated nine-slice, or
// rotated. It also settles two flags that later tests rely on, the precise mask and the dirty box,
// and passes the change to the collision tree when asked to.
void CInstance::ComputeBoundingBox(bool updateTree)
{
    ProfileScope profile(PROFILE_ENGINE, PROFILE_COMPUTE_BBOX);
    // Taken before a field is written, because the tree update is given the box the instance had
    // until now.
    const RTreeRect old = {m_bboxLeft, m_bboxTop, m_bboxRight, m_bboxBottom};
    const CSprite* s = MaskSprite(this);
    // Without a mask the box shrinks to the position, and the function returns before the tree
    // update.
    if (!s)
    {
        m_bboxLeft = m_bboxRight = m_x;
        m_bboxTop = m_bboxBottom = m_y;
        m_instanceFlags &= ~(INST_PRECISE_MASK | INST_BBOX_DIRTY);
        return;
    }
    // A skeleton mask's box is the box of its bounding-box polygons.
    if (CInstanceSkeleton* sk = MaskSkeleton(this, s))
    {
        const float frame = MaskFrame(this, sk);
        float rect[4];
        if (!Skeleton_GetInstanceBounds(sk, rect, frame, m_x, m_y, m_imageXScale, m_imageYScale, m_imageAngle))
        {
            // No bounds to collide by: a point, and the tree entry stays as it was.
            m_bboxLeft = m_bboxRight = m_x;
            m_bboxTop = m_bboxBottom = m_y;
            m_instanceFlags &= ~(INST_PRECISE_MASK | INST_BBOX_DIRTY);
            return;
        }
        m_bboxLeft = rect[0], m_bboxTop = rect[1], m_bboxRight = rect[2], m_bboxBottom = rect[3];
        // Its bounds follow the animation as a mask's bits follow the frame.
        m_instanceFlags = (m_instanceFlags | INST_PRECISE_MASK) & ~INST_BBOX_DIRTY;
        if (updateTree) CollisionTree_Update(this, old);
        return;
    }
    const bool compat = Compat();
    if (m_imageAngle == 0 && !NineSliced(s))
    {
        const float xo = float(s->m_xOrigin), yo = float(s->m_yOrigin);
        // With box 0 to 15, origin 8, scale 1 and x = 100, left is 92 and right is 92 + 16 = 108.
        // Compat mode makes the right 107, the last pixel covered.
        float l = (s->m_bboxLeft - xo) * m_imageXScale + m_x;
        float r = l + m_imageXScale * (s->m_bboxRight - s->m_bboxLeft + 1);
        float t = (s->m_bboxTop - yo) * m_imageYScale + m_y;
        float b = t + m_imageYScale * (s->m_bboxBottom - s->m_bboxTop + 1);
        if (compat)
        {
            l = RoundEven(l);
            r = RoundEven(r);
            t = RoundEven(t);
            b = RoundEven(b);
        }
        // A negative scale puts right before left. The swap must come before the subtraction
        // below: at scale -1 the example gives 108 and 92, swapped 92 and 108, then 107.
        // Subtracting first would leave 91 and 108.
        if (l > r) std::swap(l, r);
        if (t > b) std::swap(t, b);
        if (compat)
        {
            r -= 1;
            b -= 1;
        }
        m_bboxLeft = l, m_bboxRight = r, m_bboxTop = t, m_bboxBottom = b;
    }
    else if (m_imageAngle == 0)
    {
        // The nine-slice box comes back scaled and relative to the origin, so only the position is
        // added; compat rounding is not applied in this case.
        const CSprite::Box box = s->GetScaledBoundingBox(m_imageXScale, m_imageYScale);
        m_bboxLeft = box.left + m_x;
        m_bboxRight = box.right + m_x;
        m_bboxTop = box.top + m_y;
        m_bboxBottom = box.bottom + m_y;
    }
    else
    {
        float lx, hx, ly, hy;
        Extents(this, s, &lx, &hx, &ly, &hy);
        // The compat step below takes 1 off right and bottom. Extents adds a pixel to plain
        // sprites only, so a nine-sliced box gets it here.
        if (compat && NineSliced(s))
        {
            hx += 1;
            hy += 1;
        }
        const float a = m_imageAngle * kDegToRad, c = std::cos(a), sn = std::sin(a);
        // A rotated corner is (c*u + sn*v, c*v - sn*u), so each bound is the sum of two separate
        // minima or maxima, with no need to build all corners. It also copes with lx above hx.
        // Turned by 90 degrees at (0,0), extents 0 to 16 by 0 to 4 give left 0, right 4, top -16
        // and bottom 0: y points down, so positive angles turn counterclockwise on screen.
        float l = m_x + std::min(c * lx, c * hx) + std::min(sn * ly, sn * hy);
        float r = m_x + std::max(c * lx, c * hx) + std::max(sn * ly, sn * hy);
        float t = m_y + std::min(c * ly, c * hy) - std::max(sn * lx, sn * hx);
        float b = m_y + std::max(c * ly, c * hy) - std::min(sn * lx, sn * hx);
        if (compat)
        {
            l = RoundEven(l);
            t = RoundEven(t);
            r = RoundEven(r) - 1;
            b = RoundEven(b) - 1;
        }
        m_bboxLeft = l, m_bboxRight = r, m_bboxTop = t, m_bboxBottom = b;
    }
    // The rectangle, line and ellipse tests decide by this flag whether to look at mask bits, so
    // it must be settled together with the box.
    if (s->m_collisionKind == COLLISION_MASK)
        m_instanceFlags |= INST_PRECISE_MASK;
    else
        m_instanceFlags &= ~INST_PRECISE_MASK;
    m_instanceFlags &= ~INST_BBOX_DIRTY;
    if (updateTree) CollisionTree_Update(this, old);
}

// Has to run before the m_bbox fields are read, as moving or scaling an instance may leave them
// stale.
void CInstance::EnsureBoundingBox(bool updateTree)
{
    // A skeleton mask moves with its animation without anything marking the
    // box dirty: its bounds are taken again.
    if ((m_instanceFlags & INST_BBOX_DIRTY) || MaskSkeleton(this, MaskSprite(this))) ComputeBoundingBox(updateTree);
}

void Instance_OrientedBox(const CInstance* inst, OrientedBox* out)
{
    const CSprite* s = MaskSprite(inst);
    // Without a mask the extents stay 0 and all four corners fall on one point.
    float lx = 0, hx = 0, ly = 0, hy = 0;
    if (s) Extents(inst, s, &lx, &hx, &ly, &hy);
    // The angle is negated because y points down, which gives the same turn as in
    // ComputeBoundingBox.
    const float th = -inst->m_imageAngle * kDegToRad, c = std::cos(th), sn = std::sin(th);
    // The corners are shifted by half a pixel: x = 100 with extents -8 to 8 and no rotation gives
    // 91.5 to 107.5.
    const float px = inst->m_x - 0.5f, py = inst->m_y - 0.5f;
    // The corners run around the box, so that 0->1 and 1->2 are neighbouring sides, as Normals
    // expects.
    const float u[4] = {lx, hx, hx, lx}, v[4] = {ly, ly, hy, hy};
    for (int i = 0; i < 4; ++i)
    {
        out->x[i] = px + u[i] * c - v[i] * sn;
        out->y[i] = py + u[i] * sn + v[i] * c;
    }
}

// Separating axis test: two convex shapes are apart if their projections are apart on at least one
// side normal, so a single gap ends the search.
bool OrientedBox_Overlap(const OrientedBox& a, const OrientedBox& b)
{
    float axes[4][2];
    Normals(a, axes);
    Normals(b, axes + 2);
    for (const auto& ax : axes)
    {
        float alo, ahi, blo, bhi;
        Project(a, ax[0], ax[1], &alo, &ahi);
        Project(b, ax[0], ax[1], &blo, &bhi);
        // Ranges that merely touch count as apart, so boxes sharing an edge do not overlap.
        if (alo >= bhi || blo >= ahi) return false;
    }
    return true;
}

bool OrientedBox_HitsPoint(const OrientedBox& box, float x, float y)
{
    float axes[2][2];
    Normals(box, axes);
    for (const auto& ax : axes)
    {
        float lo, hi;
        Project(box, ax[0], ax[1], &lo, &hi);
        const float d = x * ax[0] + y * ax[1];
        // Strict on both ends: a point exactly on a side is not a hit.
        if (!(d > lo && d < hi)) return false;
    }
    return true;
}

// Goes from cheap to costly: flags, stored boxes, skeletons, oriented boxes, then mask bits. Each
// stage can rule the pair out. A deactivated instance is not refused here, so callers that care
// must filter it.
bool CInstance::CollisionInstance(CInstance* a, CInstance* b, bool refreshBoxes)
{
    ProfileScope profile(PROFILE_ENGINE, PROFILE_COLLISION_INSTANCE);
    constexpr uint32_t kGone = INST_DEAD | INST_ROLLBACK_DESTROY;
    if (a == b || (a->m_instanceFlags & kGone) || (b->m_instanceFlags & kGone)) return false;
    // Without the refresh the stored boxes are used as they stand, so the caller must have brought
    // them up to date.
    if (refreshBoxes)
    {
        b->EnsureBoundingBox(true);
        a->EnsureBoundingBox(true);
    }
    const bool compat = Compat();
    // The margin makes up for compat boxes naming their last pixel. With a's right at 107 and b's
    // left at 107, 107 >= 108 is false and they share a pixel. Without compat, a right of 108 and
    // a left of 108 only touch and are apart.
    const float m = compat ? 1.0f : 0.0f;
    if (b->m_bboxLeft >= a->m_bboxRight + m || a->m_bboxLeft >= b->m_bboxRight + m ||
        b->m_bboxTop >= a->m_bboxBottom + m || a->m_bboxTop >= b->m_bboxBottom + m)
        return false;
    const CSprite* sa = MaskSprite(a);
    const CSprite* sb = MaskSprite(b);
    if (!sa || !sb) return false;
    // Skeleton masks: polygon edges against polygons, or a sprite's mask bits.
    CInstanceSkeleton* ska = MaskSkeleton(a, sa);
    CInstanceSkeleton* skb = MaskSkeleton(b, sb);
    if (ska && skb) return Skeleton_CollisionSkeletons(ska, PoseOf(a, ska), skb, PoseOf(b, skb));
    // With one skeleton in the pair, its polygons are tested against the other instance's sprite,
    // whose box, frame and placement are handed over. The other's box must be current by now.
    if (ska || skb)
    {
        CInstance* other = ska ? b : a;
        const float box[4] = {other->m_bboxLeft, other->m_bboxTop, other->m_bboxRight, other->m_bboxBottom};
        return Skeleton_CollisionSpriteMask(ska ? ska : skb, ska ? PoseOf(a, ska) : PoseOf(b, skb),
                                            ska ? sb : sa, box, int32_t(other->m_imageIndex), other->m_x,
                                            other->m_y, other->m_imageXScale, other->m_imageYScale,
                                            other->m_imageAngle);
    }
    const int32_t ka = sa->m_collisionKind, kb = sb->m_collisionKind;
    const bool anyPrecise = ka == COLLISION_MASK || kb == COLLISION_MASK;
    // One rotated rectangle in the pair turns both into oriented boxes, so a plain rectangle with
    // an angle is then tested as rotated too. For mask pairs this is only a filter before the bits
    // are read, needed when either is turned.
    if (ka == COLLISION_ROTATED_RECT || kb == COLLISION_ROTATED_RECT ||
        (anyPrecise && (a->m_imageAngle != 0 || b->m_imageAngle != 0)))
    {
        OrientedBox oa, ob;
        Instance_OrientedBox(a, &oa);
        Instance_OrientedBox(b, &ob);
        if (!OrientedBox_Overlap(oa, ob)) return false;
    }
    if (anyPrecise)
    {
        const SpriteCollider ca = Collider(a, sa), cb = Collider(b, sb);
        return compat ? SpriteCollision_InstancesCompat(ca, cb) : SpriteCollision_Instances(ca, cb);
    }
    // Whole pixel boxes that passed the margin test share a pixel, so nothing is left to check.
    if (compat) return true;
    // Fractional boxes collide only if their overlap holds a pixel centre on both axes. An overlap
    // from 10.6 to 11.4 gives 11 and 11, no hit; from 10.4 to 10.6 it gives 10 and 11, a hit on
    // 10.5. The slightly smaller 0.49999 lets an overlap starting exactly at 10.5 count.
    const float l = std::max(a->m_bboxLeft, b->m_bboxLeft), r = std::min(a->m_bboxRight, b->m_bboxRight);
    const float t = std::max(a->m_bboxTop, b->m_bboxTop), bt = std::min(a->m_bboxBottom, b->m_bboxBottom);
    return std::floor(l + 0.49999f) != std::floor(r + 0.5f) && std::floor(t + 0.49999f) != std::floor(bt + 0.5f);
}

bool CInstance::CollisionPoint(float x, float y, bool precise)
{
    EnsureBoundingBox(true);
    const bool compat = Compat();
    // The left edge hits and the right edge does not. In compat mode a right of 107 accepts any x
    // below 108; otherwise the tiny negative margin keeps points at the very end out.
    const float m = compat ? 1.0f : -0.00001f;
    if (x >= m_bboxRight + m || m_bboxLeft > x || y >= m_bboxBottom + m || m_bboxTop > y) return false;
    if (m_instanceFlags & (INST_DEAD | INST_ROLLBACK_DESTROY)) return false;
    const CSprite* s = MaskSprite(this);
    if (!s) return false;
    if (CInstanceSkeleton* sk = MaskSkeleton(this, s))
        return Skeleton_CollisionPoint(sk, PoseOf(this, sk), x, y);
    // Rotated rectangles are tested as such whether or not precise is asked for; precise matters
    // for mask sprites only.
    if (s->m_collisionKind == COLLISION_ROTATED_RECT)
    {
        OrientedBox box;
        Instance_OrientedBox(this, &box);
        return OrientedBox_HitsPoint(box, x, y);
    }
    // Mask bits are looked up on whole pixels, so both the instance's position and the point are
    // rounded first.
    if (precise && s->m_collisionKind == COLLISION_MASK)
        return SpriteCollision_Point(s, int32_t(m_imageIndex), int32_t(std::nearbyint(m_x)),
                                     int32_t(std::nearbyint(m_y)), m_imageXScale, m_imageYScale, m_imageAngle,
                                     int32_t(std::nearbyint(x)), int32_t(std::nearbyint(y)));
    return true;
}

bool CInstance::CollisionRectangle(float x1, float y1, float x2, float y2, bool precise)
{
    EnsureBoundingBox(true);
    const bool compat = Compat();
    const float m = compat ? 1.0f : 0.0f;
    // The corners may come in any order, so they are sorted before the comparisons.
    const float lx = std::min(x1, x2), hx = std::max(x1, x2), ly = std::min(y1, y2), hy = std::max(y1, y2);
    if (lx >= m_bboxRight + m || m_bboxLeft > hx || ly >= m_bboxBottom + m || m_bboxTop > hy) return false;
    if (m_instanceFlags & (INST_DEAD | INST_ROLLBACK_DESTROY)) return false;
    const CSprite* s = MaskSprite(this);
    if (!s) return false;
    if (CInstanceSkeleton* sk = MaskSkeleton(this, s))
        return Skeleton_CollisionRectangle(sk, PoseOf(this, sk), x1, y1, x2, y2);
    if (s->m_collisionKind == COLLISION_ROTATED_RECT)
    {
        // The region becomes an oriented box with its corners in running order, as the shared
        // overlap test needs.
        OrientedBox box, rect = {{lx, hx, hx, lx}, {ly, ly, hy, hy}};
        Instance_OrientedBox(this, &box);
        return OrientedBox_Overlap(rect, box);
    }
    // Skeleton masks also carry this flag but have returned above, so only mask sprites get here.
    if (precise && (m_instanceFlags & INST_PRECISE_MASK))
    {
        CollisionRect r = {lx, ly, hx, hy};
        if (compat) r = {std::nearbyint(lx), std::nearbyint(ly), std::nearbyint(hx), std::nearbyint(hy)};
        const CollisionRect box = {m_bboxLeft, m_bboxTop, m_bboxRight, m_bboxBottom};
        return SpriteCollision_Rectangle(s, int32_t(m_imageIndex), box, int32_t(std::nearbyint(m_x)),
                                         int32_t(std::nearbyint(m_y)), m_imageXScale, m_imageYScale, m_imageAngle, r);
    }
    if (compat) return true;
    // The same rule of a shared pixel centre as between instances. With the box ending at 20, a
    // region from 19.6 gives 20 and 20 and misses, while one from 19.4 gives 19 and 20 and hits.
    return std::floor(std::max(lx, m_bboxLeft) + 0.5f) != std::floor(std::min(hx, m_bboxRight) + 0.5f) &&
           std::floor(std::max(ly, m_bboxTop) + 0.5f) != std::floor(std::min(hy, m_bboxBottom) + 0.5f);
}

bool OrientedBox_HitsLine(const OrientedBox& box, float x1, float y1, float x2, float y2)
{
    float axes[3][2];
    Normals(box, axes);
    const float dx = x2 - x1, dy = y2 - y1, len = std::sqrt(dx * dx + dy * dy);
    // The line's own normal is the third axis, on which both its ends project to one value. It
    // catches a slanted line passing a corner, which the box's normals alone would let through. A
    // line of length zero gives a zero axis and hits nothing.
    axes[2][0] = len > 0 ? -dy / len : 0;
    axes[2][1] = len > 0 ? dx / len : 0;
    for (const auto& ax : axes)
    {
        float lo, hi;
        Project(box, ax[0], ax[1], &lo, &hi);
        const float a = x1 * ax[0] + y1 * ax[1], b = x2 * ax[0] + y2 * ax[1];
        if (std::min(a, b) >= hi || lo >= std::max(a, b)) return false;
    }
    return true;
}

bool OrientedBox_HitsEllipse(const OrientedBox& box, float cx, float cy, float rx, float ry)
{
    // Scaled in x so that the ellipse becomes a circle of radius ry.
    const float k = rx != 0 ? std::fabs(ry / rx) : 0;
    // Stretching in x can turn a rotated box into a slanted one, so the normals are taken from the
    // scaled corners and not the original ones. With rx = 20 and ry = 10, k is 0.5: a centre at x
    // = 100 moves to 50 and a corner at 60 to 30, and the radius is 10 on each axis.
    OrientedBox scaled = box;
    for (float& x : scaled.x)
        x *= k;
    cx *= k;
    float axes[2][2];
    Normals(scaled, axes);
    const float r = std::fabs(ry);
    for (const auto& ax : axes)
    {
        float lo, hi;
        Project(scaled, ax[0], ax[1], &lo, &hi);
        const float c = cx * ax[0] + cy * ax[1];
        if (c - r >= hi || lo >= c + r) return false;
    }
    return true;
}

bool CInstance::CollisionLine(float x1, float y1, float x2, float y2, bool precise)
{
    EnsureBoundingBox(true);
    const bool compat = Compat();
    const float m = compat ? 1.0f : -0.00001f;
    if (std::min(x1, x2) >= m_bboxRight + m || m_bboxLeft > std::max(x1, x2) || std::min(y1, y2) >= m_bboxBottom + m ||
        m_bboxTop > std::max(y1, y2))
        return false;
    if (m_instanceFlags & (INST_DEAD | INST_ROLLBACK_DESTROY)) return false;
    // Skeletons get the line as it was passed in, before the ends are ordered and clipped below.
    if (CInstanceSkeleton* sk = MaskSkeleton(this, MaskSprite(this)))
        return Skeleton_CollisionLine(sk, PoseOf(this, sk), x1, y1, x2, y2);
    // The clipping needs x1 to be the left end. The y values swap along with x, or the line would
    // change its slope.
    if (x1 > x2)
    {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // Clip to the box's x range.
    if (m_bboxLeft > x1 && x2 != x1)
    {
        y1 = y1 + (y2 - y1) * (m_bboxLeft - x1) / (x2 - x1);
        x1 = m_bboxLeft;
    }
    const float right = m_bboxRight + m;
    // Works from the end already clipped: in the same example a right of 60 gives y2 = 10 + 40 *
    // 40 / 80 = 30, still on the line.
    if (x2 > right && x2 != x1)
    {
        y2 = y1 + (y2 - y1) * (right - x1) / (x2 - x1);
        x2 = right;
    }
    // After the clipping, what is left lies within the box's x range, so it misses the box if both
    // ends are above or both below. Before it, a slanted line could pass the extent test without
    // coming near.
    if ((y1 < m_bboxTop && y2 < m_bboxTop) || (y1 >= m_bboxBottom + m && y2 >= m_bboxBottom + m)) return false;
    const CSprite* s = MaskSprite(this);
    if (!s) return false;
    if (s->m_collisionKind == COLLISION_ROTATED_RECT)
    {
        OrientedBox box;
        Instance_OrientedBox(this, &box);
        return OrientedBox_HitsLine(box, x1, y1, x2, y2);
    }
    if (precise && (m_instanceFlags & INST_PRECISE_MASK))
    {
        const CollisionRect box = {m_bboxLeft, m_bboxTop, m_bboxRight, m_bboxBottom};
        return SpriteCollision_Line(s, int32_t(m_imageIndex), box, int32_t(std::nearbyint(m_x)),
                                    int32_t(std::nearbyint(m_y)), m_imageXScale, m_imageYScale, m_imageAngle,
                                    int32_t(std::nearbyint(x1)), int32_t(std::nearbyint(y1)),
                                    int32_t(std::nearbyint(x2)), int32_t(std::nearbyint(y2)));
    }
    return true;
}

bool CInstance::CollisionEllipse(float x1, float y1, float x2, float y2, bool precise)
{
    EnsureBoundingBox(true);
    const bool compat = Compat();
    const float m = compat ? 1.0f : -0.00001f;
    const float lx = std::min(x1, x2), hx = std::max(x1, x2), ly = std::min(y1, y2), hy = std::max(y1, y2);
    if (lx >= m_bboxRight + m || m_bboxLeft > hx || ly >= m_bboxBottom + m || m_bboxTop > hy) return false;
    if (m_instanceFlags & (INST_DEAD | INST_ROLLBACK_DESTROY)) return false;
    const float rl = std::nearbyint(lx), rr = std::nearbyint(hx), rt = std::nearbyint(ly), rb = std::nearbyint(hy);
    // An ellipse that rounds to no width or height, such as x from 10.2 to 10.4, is tested as a
    // rectangle. This also keeps rx and ry from being 0 in the divisions below.
    if (rr - rl == 0 || rb - rt == 0) return CollisionRectangle(x1, y1, x2, y2, precise);
    const double ex = (double(rl) + rr) / 2, ey = (double(rt) + rb) / 2, rx = (double(rr) - rl) / 2,
                 ry = (double(rb) - rt) / 2;
    const bool centreInX = ex >= m_bboxLeft && ex <= m_bboxRight;
    const bool centreInY = ey >= m_bboxTop && ey <= m_bboxBottom;
    // If the centre lies within the box's x or y range, the extent test above has already settled
    // the contact. Otherwise the point of the box nearest the centre is a corner, so at least one
    // corner must lie in the ellipse.
    if (!centreInX && !centreInY)
    {
        auto inside = [&](double cx, double cy)
        {
            const double u = (cx - ex) / rx, v = (cy - ey) / ry;
            return u * u + v * v <= 1;
        };
        if (!inside(m_bboxLeft, m_bboxTop) && !inside(m_bboxLeft, m_bboxBottom) && !inside(m_bboxRight, m_bboxTop) &&
            !inside(m_bboxRight, m_bboxBottom))
            return false;
    }
    const CSprite* s = MaskSprite(this);
    if (!s) return false;
    if (CInstanceSkeleton* sk = MaskSkeleton(this, s))
        return Skeleton_CollisionEllipse(sk, PoseOf(this, sk), lx, ly, hx, hy);
    if (s->m_collisionKind == COLLISION_ROTATED_RECT)
    {
        OrientedBox box;
        Instance_OrientedBox(this, &box);
        return OrientedBox_HitsEllipse(box, float(ex), float(ey), float(rx), float(ry));
    }
    // The mask test gets the rounded bounds, the same ones the centre and radii were taken from.
    if (precise && (m_instanceFlags & INST_PRECISE_MASK))
    {
        const CollisionRect box = {m_bboxLeft, m_bboxTop, m_bboxRight, m_bboxBottom};
        return SpriteCollision_Ellipse(s, int32_t(m_imageIndex), box, int32_t(std::nearbyint(m_x)),
                                       int32_t(std::nearbyint(m_y)), m_imageXScale, m_imageYScale, m_imageAngle,
                                       {rl, rt, rr, rb});
    }
    // A mask sprite tested without precise ends here like a plain rectangle: contact with the
    // bounding box is enough.
    return true;
}
