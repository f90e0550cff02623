/*
 * Bends a constrained chain of bones onto a path by rewriting their world transforms in place.
 * ApplyPathConstraint first turns the spacing mode into a list of gaps, one before each point,
 * then has WorldPositions walk those gaps along the curves and return x, y and angle triples, and
 * finally moves, scales and turns the bones in order. WorldPositions has two routes: one uses the
 * path's stored curve lengths and is cheaper, the other measures the curves in world space so that
 * distance along them governs placement. Bone order matters, because each bone's end point is the
 * start of the next.
 */
#include "Libs/Skeleton/Skeleton.h"

#include <cmath>
#include <vector>

// Path constraints: bones placed along a path attachment's cubic curves,
// spaced by length, a fixed step, a percentage or in proportion to their
// lengths, and turned along the path.

namespace skel
{
namespace
{
constexpr float kPi = 3.1415927f;
constexpr float kDegRad = kPi / 180.0f;
// Bone setup lengths below this count as zero, which keeps the later division by the setup length
// from blowing up.
constexpr float kEpsilon = 0.00001f;

// Extends the path in a straight line before its start. temp[i] holds the first anchor followed by
// its outgoing handle, and p is negative, so adding p along that direction steps backwards from
// the anchor.
void AddBefore(float p, const float* temp, int32_t i, float* out, int32_t o)
{
    const float x1 = temp[i], y1 = temp[i + 1], dx = temp[i + 2] - x1, dy = temp[i + 3] - y1;
    const float r = std::atan2(dy, dx);
    out[o] = x1 + p * std::cos(r);
    out[o + 1] = y1 + p * std::sin(r);
    out[o + 2] = r;
}

// Mirror of AddBefore for the far end: here the handle comes first and the anchor second, so the
// direction runs from handle to anchor and a positive p continues past the end.
void AddAfter(float p, const float* temp, int32_t i, float* out, int32_t o)
{
    const float x1 = temp[i + 2], y1 = temp[i + 3], dx = x1 - temp[i], dy = y1 - temp[i + 1];
    const float r = std::atan2(dy, dx);
    out[o] = x1 + p * std::cos(r);
    out[o + 1] = y1 + p * std::sin(r);
    out[o + 2] = r;
}

// Evaluates one cubic at parameter p, where 0 is the first anchor and 1 the second. The angle is
// written only when tangents is set or p takes the early exit; otherwise out[o + 2] keeps its
// earlier value.
void AddCurve(float p, float x1, float y1, float cx1, float cy1, float cx2, float cy2, float x2, float y2,
              float* out, int32_t o, bool tangents)
{
    // NaN would spread into every bone placed from this point, so it is treated as the start of
    // the curve. At p = 0 the tangent needs the handle anyway, as the curve point and the point
    // used below coincide.
    if (p == 0 || std::isnan(p))
    {
        out[o] = x1;
        out[o + 1] = y1;
        out[o + 2] = std::atan2(cy1 - y1, cx1 - x1);
        return;
    }
    const float tt = p * p, ttt = tt * p, u = 1 - p, uu = u * u, uuu = uu * u;
    const float ut = u * p, ut3 = ut * 3, uut3 = u * ut3, utt3 = ut3 * p;
    const float x = x1 * uuu + cx1 * uut3 + cx2 * utt3 + x2 * ttt,
                y = y1 * uuu + cy1 * uut3 + cy2 * utt3 + y2 * ttt;
    out[o] = x;
    out[o + 1] = y;
    if (tangents)
    {
        // The general form takes the direction from the point at p on the quadratic through the
        // first three control points to the point on the cubic, which lies along the tangent. Near
        // the start that distance shrinks towards zero and its angle becomes unreliable, so the
        // first handle gives the direction instead.
        if (p < 0.001f)
            out[o + 2] = std::atan2(cy1 - y1, cx1 - x1);
        else
            out[o + 2] =
                std::atan2(y - (y1 * uu + cy1 * ut * 2 + cy2 * tt), x - (x1 * uu + cx1 * ut * 2 + cx2 * tt));
    }
}

// The forward-difference steps of a cubic, for its length in ten segments.
struct Steps
{
    float dfx, dfy, ddfx, ddfy, dddfx, dddfy;
    Steps(float x1, float y1, float cx1, float cy1, float cx2, float cy2, float x2, float y2)
    {
        // The factors match a parameter step h of 0.25: 3h is 0.75, 3h² is 0.1875 and 6h³ is
        // 0.09375. The first Length is therefore the straight distance from the curve's start to
        // its point at 0.25.
        const float tmpx = (x1 - cx1 * 2 + cx2) * 0.1875f, tmpy = (y1 - cy1 * 2 + cy2) * 0.1875f;
        dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.09375f;
        dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.09375f;
        ddfx = tmpx * 2 + dddfx;
        ddfy = tmpy * 2 + dddfy;
        dfx = (cx1 - x1) * 0.75f + tmpx + dddfx * 0.16666667f;
        dfy = (cy1 - y1) * 0.75f + tmpy + dddfy * 0.16666667f;
    }
    float Length() const { return std::sqrt(dfx * dfx + dfy * dfy); }
    void Next()
    {
        // The first difference must take the current second difference before that one is
        // advanced; swapping the pairs would skip ahead by one third difference.
        dfx += ddfx;
        dfy += ddfy;
        ddfx += dddfx;
        ddfy += dddfy;
    }
    void Last()
    {
        dfx += ddfx + dddfx;
        dfy += ddfy + dddfy;
    }
};

// Where each of the spaces lands on the path: x, y and the tangent angle.
std::vector<float> WorldPositions(const PathConstraint& c, const PathAttachment& path,
                                  const std::vector<float>& spaces, bool tangents)
{
    const Slot& target = *c.target;
    const PathConstraintData& data = *c.data;
    const int32_t spacesCount = int32_t(spaces.size());
    // Three floats per point, plus two spare zeros. In tangent mode there are only as many points
    // as bones, yet the caller still reads an x and y after the last triple, and it reads the
    // first x and y even with no bones.
    std::vector<float> out(size_t(spacesCount) * 3 + 2, 0.0f);
    float position = c.position;
    const bool closed = path.closed;
    // Each anchor comes with an incoming and an outgoing handle, three points or six floats. The
    // count is of anchors at first, and each route below adjusts it for open or closed paths.
    int32_t verticesLength = path.worldVerticesLength, curveCount = verticesLength / 6;
    int32_t prevCurve = -1;
    auto multiplier = [&](float pathLength)
    {
        // Brings the gaps into path units. Percent gaps are fractions of the whole path;
        // proportional ones were already scaled up by the point count in ApplyPathConstraint,
        // which this division cancels.
        if (data.spacingMode == "percent") return pathLength;
        if (data.spacingMode == "proportional") return spacesCount ? pathLength / float(spacesCount) : 0.0f;
        return 1.0f;
    };
    if (curveCount < 1 || verticesLength < 8) return out;
    if (!path.constantSpeed)
    {
        // From here curveCount is the index of the last curve, not a count. With 18 floats there
        // are three anchors: an open path has two curves and ends at index 1, a closed one has
        // three and ends at index 2.
        curveCount -= closed ? 1 : 2;
        if (curveCount < 0 || size_t(curveCount) >= path.lengths.size()) return out;
        const float pathLength = path.lengths[size_t(curveCount)];
        if (data.positionMode == "percent") position *= pathLength;
        const float mul = multiplier(pathLength);
        float world[8];
        int32_t curve = 0;
        for (int32_t i = 0, o = 0; i < spacesCount; ++i, o += 3)
        {
            const float space = spaces[size_t(i)] * mul;
            position += space;
            float p = position;
            if (closed)
            {
                // Wraps the distance round the loop. fmod keeps the sign of its input, so on a
                // path 200 long, -30 stays -30 and then becomes 170. The curve search restarts at
                // 0 because wrapping can move the point back to an earlier curve.
                p = pathLength != 0 ? std::fmod(p, pathLength) : 0;
                if (p < 0) p += pathLength;
                curve = 0;
            }
            else if (p < 0)
            {
                // The values -2 and -3 mark that world holds the vertices for before the start or
                // after the end. They match no curve index, so consecutive outside points reuse
                // the vertices and a later point on a curve reloads them.
                if (prevCurve != -2)
                {
                    prevCurve = -2;
                    path.ComputeWorldVertices(target, 2, 4, world, 0, 2);
                }
                AddBefore(p, world, 0, out.data(), o);
                continue;
            }
            else if (p > pathLength)
            {
                if (prevCurve != -3)
                {
                    prevCurve = -3;
                    path.ComputeWorldVertices(target, verticesLength - 6, 4, world, 0, 2);
                }
                AddAfter(p - pathLength, world, 0, out.data(), o);
                continue;
            }
            // The stored lengths are running totals, so the first one not below p marks the curve.
            // With totals 100 and 250, p = 175 falls in the second and becomes (175 - 100) / 150 =
            // 0.5. The last curve is accepted whatever p is, which bounds the search.
            for (;; ++curve)
            {
                const float length = path.lengths[size_t(curve)];
                if (p > length && curve < curveCount) continue;
                if (curve == 0)
                    p = length != 0 ? p / length : 0;
                else
                {
                    const float prev = path.lengths[size_t(curve) - 1];
                    p = length != prev ? (p - prev) / (length - prev) : 0;
                }
                break;
            }
            if (curve != prevCurve)
            {
                prevCurve = curve;
                if (closed && curve == curveCount)
                {
                    // The closing curve wraps round the array: the last anchor and its outgoing
                    // handle are at the end, the first anchor's incoming handle and the anchor
                    // itself at the beginning.
                    path.ComputeWorldVertices(target, verticesLength - 4, 4, world, 0, 2);
                    path.ComputeWorldVertices(target, 0, 4, world, 4, 2);
                }
                else
                    path.ComputeWorldVertices(target, curve * 6 + 2, 8, world, 0, 2);
            }
            // A zero gap puts this point on top of the previous one, so no direction can be taken
            // between them; the tangent is computed for ApplyPathConstraint to use instead.
            AddCurve(p, world[0], world[1], world[2], world[3], world[4], world[5], world[6], world[7],
                     out.data(), o, tangents || (i > 0 && space == 0));
        }
        return out;
    }
    std::vector<float> world;
    if (closed)
    {
        // Lays the points out from the first anchor, so that curve n starts at n * 6. For 18
        // floats the buffer has 20: floats 2 to 17, then the first incoming handle, then a copy of
        // the first anchor to close the loop.
        verticesLength += 2;
        world.assign(size_t(verticesLength), 0.0f);
        path.ComputeWorldVertices(target, 2, verticesLength - 4, world.data(), 0, 2);
        path.ComputeWorldVertices(target, 0, 2, world.data(), verticesLength - 4, 2);
        world[size_t(verticesLength) - 2] = world[0];
        world[size_t(verticesLength) - 1] = world[1];
    }
    else
    {
        --curveCount;
        // An open path drops the first incoming and last outgoing handle, which shape no curve. 18
        // floats leave 14: one anchor plus six for each of two curves.
        verticesLength -= 4;
        world.assign(size_t(verticesLength), 0.0f);
        path.ComputeWorldVertices(target, 2, verticesLength, world.data(), 0, 2);
    }
    if (curveCount <= 0) return out;
    std::vector<float> curves(size_t(curveCount), 0.0f);
    float pathLength = 0;
    float x1 = world[0], y1 = world[1], cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0, x2 = 0, y2 = 0;
    for (int32_t i = 0, w = 2; i < curveCount; ++i, w += 6)
    {
        cx1 = world[size_t(w)], cy1 = world[size_t(w) + 1], cx2 = world[size_t(w) + 2],
        cy2 = world[size_t(w) + 3];
        x2 = world[size_t(w) + 4], y2 = world[size_t(w) + 5];
        Steps s(x1, y1, cx1, cy1, cx2, cy2, x2, y2);
        pathLength += s.Length();
        s.Next();
        pathLength += s.Length();
        s.Next();
        pathLength += s.Length();
        s.Last();
        pathLength += s.Length();
        // Stores the running total at the end of this curve, not its own length; curves of 30 and
        // 50 give 30 and 80.
        curves[size_t(i)] = pathLength;
        x1 = x2;
        y1 = y2;
    }
    if (data.positionMode == "percent") position *= pathLength;
    const float mul = multiplier(pathLength);
    float segments[10] = {};
    float curveLength = 0;
    int32_t curve = 0, segment = 0;
    for (int32_t i = 0, o = 0; i < spacesCount; ++i, o += 3)
    {
        const float space = spaces[size_t(i)] * mul;
        position += space;
        float p = position;
        if (closed)
        {
            p = pathLength != 0 ? std::fmod(p, pathLength) : 0;
            if (p < 0) p += pathLength;
            curve = 0;
        }
        else if (p < 0)
        {
            AddBefore(p, world.data(), 0, out.data(), o);
            continue;
        }
        else if (p > pathLength)
        {
            AddAfter(p - pathLength, world.data(), verticesLength - 4, out.data(), o);
            continue;
        }
        for (;; ++curve)
        {
            const float length = curves[size_t(curve)];
            if (p > length && curve + 1 < curveCount) continue;
            if (curve == 0)
                p = length != 0 ? p / length : 0;
            else
            {
                const float prev = curves[size_t(curve) - 1];
                p = length != prev ? (p - prev) / (length - prev) : 0;
            }
            break;
        }
        if (curve != prevCurve)
        {
            prevCurve = curve;
            const size_t ii = size_t(curve) * 6;
            x1 = world[ii], y1 = world[ii + 1], cx1 = world[ii + 2], cy1 = world[ii + 3];
            cx2 = world[ii + 4], cy2 = world[ii + 5], x2 = world[ii + 6], y2 = world[ii + 7];
            Steps s(x1, y1, cx1, cy1, cx2, cy2, x2, y2);
            curveLength = s.Length();
            segments[0] = curveLength;
            for (int32_t k = 1; k < 8; ++k)
            {
                s.Next();
                curveLength += s.Length();
                segments[k] = curveLength;
            }
            s.Next();
            curveLength += s.Length();
            segments[8] = curveLength;
            s.Last();
            curveLength += s.Length();
            segments[9] = curveLength;
            segment = 0;
        }
        p *= curveLength;
        for (;; ++segment)
        {
            const float length = segments[segment];
            if (p > length && segment < 9) continue;
            if (segment == 0)
                p = length != 0 ? p / length : 0;
            else
            {
                const float prev = segments[segment - 1];
                p = float(segment) + (length != prev ? (p - prev) / (length - prev) : 0);
            }
            break;
        }
        // p is now a segment index plus a fraction, so a tenth of it is the curve parameter:
        // halfway through segment 3 gives 3.5 and then 0.35.
        AddCurve(p * 0.1f, x1, y1, cx1, cy1, cx2, cy2, x2, y2, out.data(), o,
                 tangents || (i > 0 && space == 0));
    }
    return out;
}
} // namespace

void ApplyPathConstraint(PathConstraint& c)
{
    const auto* path = dynamic_cast<const PathAttachment*>(c.target ? c.target->attachment : nullptr);
    if (!path || (c.mixRotate == 0 && c.mixX == 0 && c.mixY == 0)) return;
    const PathConstraintData& data = *c.data;
    const bool tangents = data.rotateMode == "tangent", scale = data.rotateMode == "chainScale";
    const int32_t boneCount = int32_t(c.bones.size());
    // Tangent mode needs one point per bone. The others aim each bone at the following point, so
    // the last bone needs one more.
    const int32_t spacesCount = tangents ? boneCount : boneCount + 1;
    // spaces[0] stays 0, which puts the first point exactly at the constraint's position; spaces[i
    // + 1] is the gap after bone i.
    std::vector<float> spaces(size_t(spacesCount), 0.0f), lengths(scale ? size_t(boneCount) : 0, 0.0f);
    const float spacing = c.spacing;
    auto boneLength = [](const Bone& b, float setup)
    {
        // World length along the bone's own axis: a setup length of 50 with a = 2 and c = 0 gives
        // 100.
        const float x = setup * b.a, y = setup * b.c;
        return std::sqrt(x * x + y * y);
    };
    if (data.spacingMode == "percent")
    {
        for (int32_t i = 0; i < boneCount; ++i)
        {
            const float setup = c.bones[size_t(i)]->data->length;
            if (scale) lengths[size_t(i)] = setup < kEpsilon ? 0 : boneLength(*c.bones[size_t(i)], setup);
        }
        for (int32_t i = 1; i < spacesCount; ++i)
            spaces[size_t(i)] = spacing;
    }
    else if (data.spacingMode == "proportional")
    {
        float sum = 0;
        for (int32_t i = 0, n = spacesCount - 1; i < n;)
        {
            const Bone& bone = *c.bones[size_t(i)];
            const float setup = bone.data->length;
            if (setup < kEpsilon)
            {
                if (scale) lengths[size_t(i)] = 0;
                // The increment sits inside the index, so lengths[i] has to be written before this
                // line.
                spaces[size_t(++i)] = spacing;
            }
            else
            {
                const float length = boneLength(bone, setup);
                if (scale) lengths[size_t(i)] = length;
                spaces[size_t(++i)] = length;
                sum += length;
            }
        }
        if (sum > 0)
        {
            // Makes the gaps add up to spacing times the path length once WorldPositions applies
            // its multiplier. With three points, lengths 10 and 30 and spacing 1, the factor is
            // 0.075 and the gaps 0.75 and 2.25; on a path 200 long they become 50 and 150.
            sum = float(spacesCount) / sum * spacing;
            for (int32_t i = 1; i < spacesCount; ++i)
                spaces[size_t(i)] *= sum;
        }
    }
    else
    {
        const bool lengthSpacing = data.spacingMode == "length";
        for (int32_t i = 0, n = spacesCount - 1; i < n;)
        {
            const Bone& bone = *c.bones[size_t(i)];
            const float setup = bone.data->length;
            if (setup < kEpsilon)
            {
                if (scale) lengths[size_t(i)] = 0;
                spaces[size_t(++i)] = spacing;
            }
            else
            {
                const float length = boneLength(bone, setup);
                if (scale) lengths[size_t(i)] = length;
                // Scales the gap by how much the bone is stretched in the world. With setup 50,
                // world length 100 and spacing 10, length mode gives 60 * 100 / 50 = 120 and the
                // fixed step gives 20.
                spaces[size_t(++i)] = (lengthSpacing ? setup + spacing : spacing) * length / setup;
            }
        }
    }
    const std::vector<float> positions = WorldPositions(c, *path, spaces, tangents);
    float boneX = positions[0], boneY = positions[1], offsetRotation = data.offsetRotation;
    bool tip;
    if (offsetRotation == 0)
        tip = data.rotateMode == "chain";
    else
    {
        tip = false;
        const Bone& p = *c.target->bone;
        // A negative determinant means the target bone is mirrored, so the offset is negated to
        // turn the same way relative to it.
        offsetRotation *= p.a * p.d - p.b * p.c > 0 ? kDegRad : -kDegRad;
    }
    for (int32_t i = 0, p = 3; i < boneCount; ++i, p += 3)
    {
        Bone& bone = *c.bones[size_t(i)];
        bone.worldX += (boneX - bone.worldX) * c.mixX;
        bone.worldY += (boneY - bone.worldY) * c.mixY;
        const float x = positions[size_t(p)], y = positions[size_t(p) + 1], dx = x - boneX, dy = y - boneY;
        if (scale)
        {
            const float length = lengths[size_t(i)];
            if (length != 0)
            {
                // Stretches only the bone's long axis, a and c, towards the distance between its
                // two points. A distance of 120 for a length of 100 at half mix gives 0.2 * 0.5 +
                // 1 = 1.1.
                const float s = (std::sqrt(dx * dx + dy * dy) / length - 1) * c.mixRotate + 1;
                bone.a *= s;
                bone.c *= s;
            }
        }
        boneX = x;
        boneY = y;
        if (c.mixRotate > 0)
        {
            // All four values are copied first because the rotation below overwrites the matrix
            // while still needing the old entries.
            const float a = bone.a, b = bone.b, cc = bone.c, d = bone.d;
            float r;
            if (tangents)
                r = positions[size_t(p) - 1];
            else if (spaces[size_t(i) + 1] == 0)
                r = positions[size_t(p) + 2];
            else
                r = std::atan2(dy, dx);
            r -= std::atan2(cc, a);
            if (tip)
            {
                const float cs = std::cos(r), sn = std::sin(r), length = bone.data->length;
                // Starts the next bone at this bone's tip instead of at the path point, so the
                // chain stays joined. If the points are 60 apart and the bone is 50 long, full mix
                // pulls the next start back by 10 and half mix by 5.
                boneX += (length * (cs * a - sn * cc) - dx) * c.mixRotate;
                boneY += (length * (sn * a + cs * cc) - dy) * c.mixRotate;
            }
            else
                r += offsetRotation;
            // Takes the shorter way round before mixing: 200 degrees becomes -160, so half mix
            // turns by -80 and not by 100.
            if (r > kPi)
                r -= 2 * kPi;
            else if (r < -kPi)
                r += 2 * kPi;
            r *= c.mixRotate;
            const float cs = std::cos(r), sn = std::sin(r);
            bone.a = cs * a - sn * cc;
            bone.b = cs * b - sn * d;
            bone.c = sn * a + cs * cc;
            bone.d = sn * b + cs * d;
        }
    }
}

} // namespace skel
