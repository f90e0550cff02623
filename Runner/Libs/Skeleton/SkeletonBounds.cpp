/*
 * Answers hit tests against the bounding boxes of a posed skeleton, and cuts triangles down to a
 * clip polygon. Update takes a snapshot of the pose: it fills boxes and polygons in step, one
 * entry per kept slot, and the two queries read them back by the same index. Clipping works as a
 * bracket: ClipStart splits the clip polygon into triangles of positive area, ClipTriangles cuts
 * incoming triangles against each of them and refills the clipped buffers, and ClipEnd empties
 * everything. Both halves keep their points as flat x, y lists.
 */
#include "Libs/Skeleton/Skeleton.h"

#include <algorithm>
#include <cmath>

// Bounding-box polygons of a posed skeleton, and clipping of triangles by a
// clipping attachment's polygon.

namespace skel
{

// Rebuilds both lists in slot order, so boxes[i] and polygons[i] describe the same slot. With
// updateAabb false the four min and max fields keep whatever an earlier call left in them.
void SkeletonBounds::Update(const Skeleton& skeleton, bool updateAabb)
{
    boxes.clear();
    size_t used = 0;
    for (const Slot& slot : skeleton.slots)
    {
        if (!slot.bone->active || !slot.attachment || slot.attachment->type != AttachmentType::BoundingBox)
            continue;
        auto* box = static_cast<BoundingBoxAttachment*>(slot.attachment);
        boxes.push_back(box);
        // Vectors left from the last call are reused with their capacity; a new one is added only
        // when this pose has more boxes than that call had.
        if (polygons.size() <= used) polygons.emplace_back();
        std::vector<float>& poly = polygons[used++];
        poly.assign(size_t(box->worldVerticesLength), 0.0f);
        if (!poly.empty()) box->ComputeWorldVertices(slot, 0, box->worldVerticesLength, poly.data(), 0, 2);
    }
    polygons.resize(used);
    if (!updateAabb) return;
    // The limits start inside out, so the first vertex replaces all four.
    minX = minY = 3.4e38f;
    maxX = maxY = -3.4e38f;
    for (const auto& p : polygons)
        for (size_t i = 0; i + 1 < p.size(); i += 2)
        {
            minX = std::min(minX, p[i]);
            minY = std::min(minY, p[i + 1]);
            maxX = std::max(maxX, p[i]);
            maxY = std::max(maxY, p[i + 1]);
        }
    if (polygons.empty()) minX = minY = maxX = maxY = 0;
}

// Even-odd test: counts the edges that cross height y to the left of x. For the square 0,0 4,0 4,4
// 0,4 and the point 2,2 only the edge at x = 0 counts, so the result flips once to true.
bool SkeletonBounds::PolygonContainsPoint(const std::vector<float>& v, float x, float y)
{
    // Rounds down to whole x, y pairs; a stray last float is ignored.
    const size_t n = v.size() & ~size_t(1);
    if (n < 6) return false;
    bool inside = false;
    size_t prev = n - 2;
    for (size_t i = 0; i < n; i += 2)
    {
        const float vy = v[i + 1], py = v[prev + 1];
        // A vertex exactly at height y counts as above it, so a corner shared by two edges is not
        // counted twice. Horizontal edges fail both halves, which keeps py - vy below from being
        // zero.
        if ((vy < y && py >= y) || (py < y && vy >= y))
        {
            const float vx = v[i];
            if (vx + (y - vy) / (py - vy) * (v[prev] - vx) < x) inside = !inside;
        }
        prev = i;
    }
    return inside;
}

// Tests the outline only, closing edge first. A segment lying wholly inside the polygon crosses no
// edge and gives false.
bool SkeletonBounds::PolygonIntersectsSegment(const std::vector<float>& v, float x1, float y1, float x2,
                                              float y2)
{
    const size_t n = v.size() & ~size_t(1);
    if (n < 4) return false;
    const float width12 = x1 - x2, height12 = y1 - y2, det1 = x1 * y2 - y1 * x2;
    float x3 = v[n - 2], y3 = v[n - 1];
    for (size_t i = 0; i < n; i += 2)
    {
        const float x4 = v[i], y4 = v[i + 1];
        const float det2 = x3 * y4 - y3 * x4, width34 = x3 - x4, height34 = y3 - y4;
        const float det3 = width12 * height34 - height12 * width34;
        if (det3 != 0)
        {
            // The crossing point of the two infinite lines, by determinants. The range checks then
            // limit it to the stretch both the edge and the segment cover; parallel lines have
            // det3 = 0 and are skipped.
            const float x = (det1 * width34 - width12 * det2) / det3;
            if (((x >= x3 && x <= x4) || (x >= x4 && x <= x3)) &&
                ((x >= x1 && x <= x2) || (x >= x2 && x <= x1)))
            {
                const float y = (det1 * height34 - height12 * det2) / det3;
                if (((y >= y3 && y <= y4) || (y >= y4 && y <= y3)) &&
                    ((y >= y1 && y <= y2) || (y >= y2 && y <= y1)))
                    return true;
            }
        }
        x3 = x4;
        y3 = y4;
    }
    return false;
}

// Where boxes overlap, the one stored first by Update wins, that is, the earliest slot.
BoundingBoxAttachment* SkeletonBounds::ContainsPoint(float x, float y) const
{
    for (size_t i = 0; i < polygons.size(); ++i)
        if (PolygonContainsPoint(polygons[i], x, y)) return boxes[i];
    return nullptr;
}

BoundingBoxAttachment* SkeletonBounds::IntersectsSegment(float x1, float y1, float x2, float y2) const
{
    for (size_t i = 0; i < polygons.size(); ++i)
        if (PolygonIntersectsSegment(polygons[i], x1, y1, x2, y2)) return boxes[i];
    return nullptr;
}

// ---------------------------------------------------------------------------
// Clipping

namespace
{
// Twice the signed area of the triangle a, b, c. Its sign tells on which side of the line a to b
// the point c lies: 0,0 1,0 0,1 gives +1.
float Cross(float ax, float ay, float bx, float by, float cx, float cy)
{
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

float SignedArea(const std::vector<float>& p)
{
    float area = 0;
    const size_t n = p.size() / 2;
    for (size_t i = 0; i < n; ++i)
    {
        const size_t j = (i + 1) % n;
        area += p[i * 2] * p[j * 2 + 1] - p[j * 2] * p[i * 2 + 1];
    }
    return area * 0.5f;
}

// Clips a polygon by one convex, counter-clockwise (positive area) piece.
std::vector<float> ClipConvex(const std::vector<float>& subject, const std::vector<float>& clip)
{
    // Each pass cuts by one clip edge, and its output is the input of the next pass. An empty
    // result ends the loop early, since nothing is left to cut.
    std::vector<float> out = subject, in;
    const size_t n = clip.size() / 2;
    for (size_t e = 0; e < n && !out.empty(); ++e)
    {
        const float ax = clip[e * 2], ay = clip[e * 2 + 1];
        const float bx = clip[((e + 1) % n) * 2], by = clip[((e + 1) % n) * 2 + 1];
        in.swap(out);
        out.clear();
        const size_t m = in.size() / 2;
        for (size_t i = 0; i < m; ++i)
        {
            const float px = in[i * 2], py = in[i * 2 + 1];
            const float qx = in[((i + 1) % m) * 2], qy = in[((i + 1) % m) * 2 + 1];
            const float sp = Cross(ax, ay, bx, by, px, py), sq = Cross(ax, ay, bx, by, qx, qy);
            if (sp >= 0) out.insert(out.end(), {px, py});
            if ((sp >= 0) != (sq >= 0))
            {
                // sp and sq lie on different sides here, so the divisor is not zero. With sp = 3
                // and sq = -1, t is 0.75, three quarters of the way from p to q.
                const float t = sp / (sp - sq);
                out.insert(out.end(), {px + (qx - px) * t, py + (qy - py) * t});
            }
        }
    }
    return out;
}
} // namespace

// Ear clipping: returns index triples into the polygon's vertices, and nothing for fewer than
// three. A simple polygon of n corners gives n - 2 triangles.
std::vector<uint16_t> SkeletonClipping::Triangulate(const std::vector<float>& polygon)
{
    std::vector<uint16_t> result;
    const size_t n = polygon.size() / 2;
    if (n < 3) return result;
    std::vector<uint16_t> idx(n);
    for (size_t i = 0; i < n; ++i)
        idx[i] = uint16_t(i);
    // Multiplying by the sign lets the tests below treat both windings alike.
    const float sign = SignedArea(polygon) >= 0 ? 1.0f : -1.0f;
    auto px = [&](uint16_t i) { return polygon[size_t(i) * 2]; };
    auto py = [&](uint16_t i) { return polygon[size_t(i) * 2 + 1]; };
    size_t guard = 0;
    while (idx.size() > 3 && guard++ < n * n)
    {
        bool clipped = false;
        const size_t m = idx.size();
        for (size_t i = 0; i < m; ++i)
        {
            const uint16_t a = idx[(i + m - 1) % m], b = idx[i], c = idx[(i + 1) % m];
            if (Cross(px(a), py(a), px(b), py(b), px(c), py(c)) * sign <= 0) continue; // reflex or flat
            bool ear = true;
            for (uint16_t p : idx)
            {
                if (p == a || p == b || p == c) continue;
                const float x = px(p), y = py(p);
                // A point on the border of the candidate triangle counts as inside and blocks the
                // ear.
                if (Cross(px(a), py(a), px(b), py(b), x, y) * sign >= 0 &&
                    Cross(px(b), py(b), px(c), py(c), x, y) * sign >= 0 &&
                    Cross(px(c), py(c), px(a), py(a), x, y) * sign >= 0)
                {
                    ear = false;
                    break;
                }
            }
            if (!ear) continue;
            result.insert(result.end(), {a, b, c});
            idx.erase(idx.begin() + std::ptrdiff_t(i));
            clipped = true;
            break;
        }
        if (!clipped)
        {
            // Degenerate input: drop a vertex rather than loop.
            idx.erase(idx.begin());
        }
    }
    if (idx.size() == 3) result.insert(result.end(), {idx[0], idx[1], idx[2]});
    return result;
}

// Returns the number of convex pieces, or 0 when nothing was started. While one clip is active a
// further start is ignored, so clips do not nest.
int32_t SkeletonClipping::ClipStart(const Slot& slot, const ClippingAttachment* clip)
{
    if (clip_ || !clip) return 0;
    const int32_t n = clip->worldVerticesLength;
    if (n < 6) return 0;
    clip_ = clip;
    std::vector<float> poly(size_t(n), 0.0f);
    clip->ComputeWorldVertices(slot, 0, n, poly.data(), 0, 2);
    pieces_.clear();
    const std::vector<uint16_t> tris = Triangulate(poly);
    for (size_t i = 0; i + 2 < tris.size(); i += 3)
    {
        std::vector<float> piece;
        for (size_t k = 0; k < 3; ++k)
            piece.insert(piece.end(), {poly[tris[i + k] * 2u], poly[tris[i + k] * 2u + 1]});
        const float area = SignedArea(piece);
        if (area == 0) continue;
        // ClipConvex keeps the positive side of each edge, so a negative piece would cut away the
        // wrong part. Swapping its second and third corner turns it round.
        if (area < 0)
        {
            std::swap(piece[2], piece[4]);
            std::swap(piece[3], piece[5]);
        }
        pieces_.push_back(std::move(piece));
    }
    return int32_t(pieces_.size());
}

// Call with each slot as it is passed; the clip ends only at the slot named as its end.
void SkeletonClipping::ClipEnd(const Slot& slot)
{
    if (clip_ && clip_->endSlot == slot.data) ClipEnd();
}

void SkeletonClipping::ClipEnd()
{
    clip_ = nullptr;
    pieces_.clear();
    clippedVertices.clear();
    clippedUVs.clear();
    clippedTriangles.clear();
}

// triangleCount counts indices, not triangles. stride is in floats and applies to vertices and uvs
// alike, so one index finds both.
void SkeletonClipping::ClipTriangles(const float* vertices, const uint16_t* triangles, int32_t triangleCount,
                                     const float* uvs, int32_t stride)
{
    clippedVertices.clear();
    clippedUVs.clear();
    clippedTriangles.clear();
    for (int32_t t = 0; t + 2 < triangleCount; t += 3)
    {
        const size_t i0 = size_t(triangles[t]) * size_t(stride),
                     i1 = size_t(triangles[t + 1]) * size_t(stride),
                     i2 = size_t(triangles[t + 2]) * size_t(stride);
        const float x0 = vertices[i0], y0 = vertices[i0 + 1], x1 = vertices[i1], y1 = vertices[i1 + 1];
        const float x2 = vertices[i2], y2 = vertices[i2 + 1];
        const float u0 = uvs[i0], v0 = uvs[i0 + 1], u1 = uvs[i1], v1 = uvs[i1 + 1], u2 = uvs[i2],
                    v2 = uvs[i2 + 1];
        const float d = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
        const std::vector<float> tri = {x0, y0, x1, y1, x2, y2};
        for (const auto& piece : pieces_)
        {
            const std::vector<float> out = ClipConvex(tri, piece);
            const size_t m = out.size() / 2;
            if (m < 3) continue;
            const size_t base = clippedVertices.size() / 2;
            // Stops with the output built so far; the buffers still match each other because
            // nothing of this polygon has been added.
            if (base + m > 65535) return; // the index type's limit
            for (size_t k = 0; k < m; ++k)
            {
                const float x = out[k * 2], y = out[k * 2 + 1];
                clippedVertices.insert(clippedVertices.end(), {x, y});
                // Barycentric UVs from the source triangle.
                float a = 1.0f / 3, b = 1.0f / 3;
                if (d != 0)
                {
                    // Weights of corners 0 and 1; the third is what remains to 1. At corner 0 they
                    // come out as 1, 0, 0.
                    a = ((y1 - y2) * (x - x2) + (x2 - x1) * (y - y2)) / d;
                    b = ((y2 - y0) * (x - x2) + (x0 - x2) * (y - y2)) / d;
                }
                const float c = 1 - a - b;
                clippedUVs.insert(clippedUVs.end(), {u0 * a + u1 * b + u2 * c, v0 * a + v1 * b + v2 * c});
            }
            // The cut polygon is convex, so a fan from its first point covers it: five points give
            // 0 1 2, 0 2 3 and 0 3 4, each plus base.
            for (size_t k = 1; k + 1 < m; ++k)
                clippedTriangles.insert(clippedTriangles.end(),
                                        {uint16_t(base), uint16_t(base + k), uint16_t(base + k + 1)});
        }
    }
}

} // namespace skel
