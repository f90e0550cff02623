/*
 * Looks up the value of a real or colour track at a head position, and sums a channel over a
 * stretch of frames. GetLinkedValue follows the track links and hands over to GetValue, which asks
 * GetCachedValue for one channel, or for four when the track is a colour. GetCachedValue has
 * BuildChannelPoints fill the lists when they are stale, then searches them. IntegrateChannel
 * reads the same lists but never builds them, so it returns false until the channel's list holds
 * points.
 */
#include "Files/Base/Console.h"
#include "Files/TimeLine/Sequence.h"

#include <algorithm>
#include <cmath>

// Parameter tracks turn their keys into one list of (head position, value)
// points per channel; values are looked up in the lists, which are rebuilt
// only when a key or a curve they were made from changed.

namespace
{
constexpr float kByteScale = 0.003921569f; // 1 / 255 as the colour curves scale it

// A colour channel's byte: 0 alpha, 1 red, 2 green, 3 blue.
float ColourChannel(uint32_t colour, int32_t channel)
{
    // Red sits in the lowest byte: for 0x80FF4020 channel 1 reads 0x20, which is 32 / 255 or about
    // 0.125, and channel 3 reads 0xFF, which is 1.
    static const int32_t kShift[4] = {24, 0, 8, 16};
    if (channel < 0 || channel > 3) return 0.0f;
    return float((colour >> kShift[channel]) & 0xFF) / 255.0f;
}

bool HasCurve(const CParameterKey* key)
{
    return key->m_curveIndex != -1 || key->m_curve;
}
} // namespace

void AnimCurve_AppendChannelSamples(CAnimCurveChannel* channel, std::vector<CurveSample>& points, float start,
                                    float length, float scale)
{
    if (channel->CacheNeedsRebuild())
    {
        channel->RebuildCache();
        channel->MarkChanged();
    }
    // Sample positions are fractions of the key's span: with start 10 and length 20, a sample at x
    // 0.5 lands on frame 25.
    for (const CurveSample& s : channel->m_samples)
        points.push_back(CurveSample{start + length * s.x, scale * s.value});
}

void CSequenceParameterTrack::BuildChannelPoints(int32_t c, float length)
{
    if (c < 0) return;
    if (size_t(c) >= m_pointCounts.size())
    {
        // A count of -1 marks a list never built, as against 0 for one built without points. Both
        // vectors grow together, so an index valid in one is valid in the other.
        m_pointCounts.resize(size_t(c) + 1, -1);
        m_channelPoints.resize(size_t(c) + 1);
    }
    std::vector<CurveSample>& points = m_channelPoints[size_t(c)];
    points.clear();
    const bool colour = m_type == TRACK_COLOUR;
    const float end = length + 1.0f;
    IKeyframeStore* store = GetLinkedKeyframeStore();
    const int32_t n = store ? store->GetKeyframeCount() : 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const Keyframe* k = store->At(i);
        const bool last = i == n - 1;
        const float f = k->m_frame, len = k->m_length;
        const float nextFrame = last ? 0.0f : store->At(i + 1)->m_frame;
        CTrackKeyBase* entry = k->GetKey(c);
        const bool lent = !entry;
        if (lent) entry = k->GetFirstKey();
        const CParameterKey* key = colour ? static_cast<const CParameterKey*>(TrackKey_As<CColorTrackKey>(entry))
                                          : TrackKey_As<CRealTrackKey>(entry);
        // A colour key lends its first channel as it is; a real one only
        // when it names a curve.
        if (!key || (lent && !colour && !HasCurve(key))) continue;
        if (!HasCurve(key))
        {
            const float v = colour ? ColourChannel(static_cast<const CColorTrackKey*>(key)->m_colour, c)
                                   : static_cast<const CRealTrackKey*>(key)->m_value;
            // Colour keys end a frame early, so the next key takes over on its
            // own frame.
            const float tail = colour ? 1.0f : 0.0f;
            points.push_back(CurveSample{f, v});
            // A constant key needs a second point to hold its value. At frame 10 with length 5, a
            // real key gives points at 10 and 15, a colour key at 10 and 14. With a length of 1 or
            // less the first point stands alone.
            if (!k->m_stretch)
            {
                if (len > 1.0f) points.push_back(CurveSample{f + len - tail, v});
            }
            else if (!last)
            {
                if (nextFrame > f + 1.0f) points.push_back(CurveSample{nextFrame - tail, v});
            }
            else if (end - f > 1.0f)
                points.push_back(CurveSample{end, v});
            continue;
        }
        // Curves are spread over whole frames. A stretched key runs to the next key, or to the end
        // if it is last; when the next key isn't later, its own length stays.
        float span = std::trunc(len);
        if (k->m_stretch)
        {
            if (last)
            {
                if (end <= 0.0f) continue;
                span = std::trunc(end - f);
            }
            else if (nextFrame > f)
                span = std::trunc(nextFrame - f);
        }
        CAnimCurve* curve = key->GetCurve();
        if (!curve)
        {
            g_pDebugConsole->Output("Could not find anim curve.\n");
            continue;
        }
        if (curve->m_channels.empty()) continue;
        // A curve with too few channels serves the higher ones with its last, so a single-channel
        // curve drives all four colour channels.
        CAnimCurveChannel* channel = curve->m_channels[std::min(size_t(c), curve->m_channels.size() - 1)];
        if (!channel) continue;
        AnimCurve_AppendChannelSamples(channel, points, f, span, colour ? kByteScale : 1.0f);
    }
    m_pointCounts[size_t(c)] = int32_t(points.size());
}

bool CSequenceParameterTrack::GetCachedValue(int32_t c, float t, float length, float* out)
{
    if (!out || c < 0) return false;
    const int32_t listed = int32_t(m_pointCounts.size());
    bool rebuild = true;
    if (c < listed && m_pointCounts[size_t(c)] > 0)
    {
        rebuild = false;
        // The store is asked about changes only on the first lookup after the global counter
        // moves; later lookups go straight to the list.
        if (m_visitStamp < g_SequenceChangeCounter)
        {
            m_visitStamp = g_SequenceChangeCounter;
            rebuild = m_store && m_store->HasChangedSince(m_changeStamp);
        }
    }
    if (rebuild)
    {
        // Channels already built are redone along with c because they share one change stamp:
        // refreshing c alone would make the others look current.
        const int32_t last = std::max(listed, c + 1);
        for (int32_t j = 0; j < last; ++j)
            if (j == c || j >= listed || m_pointCounts[size_t(j)] != -1) BuildChannelPoints(j, length);
        if (m_store) m_changeStamp = std::max(m_changeStamp, m_store->m_changeStamp);
    }
    // Bound only after the rebuild, which may resize m_channelPoints and would leave an earlier
    // reference dangling.
    const std::vector<CurveSample>& p = m_channelPoints[size_t(c)];
    const size_t n = p.size();
    if (n == 0) return false;
    if (t < p[0].x)
    {
        *out = p[0].value;
        return true;
    }
    if (t > p[n - 1].x)
    {
        *out = p[n - 1].value;
        return true;
    }
    // Finds the last point with x <= t; hi stays on a later point or on n. Where two points share
    // a frame, the later one wins, so a new key takes over from the old key's closing point.
    size_t lo = 0, hi = n, k = n >> 1;
    while (k != lo)
    {
        if (p[k].x > t)
            hi = k;
        else
            lo = k;
        k = (lo + hi) >> 1;
    }
    // Between (0, 2) and (10, 4), t = 2.5 gives f = 0.25 and the value 2.5. Without interpolation
    // the result is 2, the earlier point's value.
    if (m_interpolation == 1 && k != n - 1)
    {
        const float d = p[k + 1].x - p[k].x;
        const float f = d > 0.0f ? (t - p[k].x) / d : 0.0f;
        *out = (1.0f - f) * p[k].value + f * p[k + 1].value;
    }
    else
        *out = p[k].value;
    return true;
}

bool CSequenceParameterTrack::GetValue(int32_t c, float t, float length, ParameterValue* out)
{
    if (FindTag(2) || !m_store || m_store->GetKeyframeCount() == 0) return false;
    if (m_type != TRACK_COLOUR) return GetCachedValue(c, t, length, &out->real);
    uint32_t bytes[4];
    for (int32_t channel = 0; channel < 4; ++channel)
    {
        float v;
        if (!GetCachedValue(channel, t, length, &v)) return false;
        // Negative products wrap above 255 and are limited like any other.
        const uint32_t b = uint32_t(int32_t(v * 255.0f));
        bytes[channel] = std::min(b, 255u);
    }
    // Puts each byte back at the position ColourChannel reads it from.
    out->colour = bytes[0] << 24 | bytes[3] << 16 | bytes[2] << 8 | bytes[1];
    return true;
}

bool CSequenceBaseTrack::GetLinkedValue(int32_t c, float t, float length, ParameterValue* out)
{
    CSequenceBaseTrack* track = this;
    // The cap ends the walk even if links form a loop through several tracks; a track linked to
    // itself stops it at once.
    for (int32_t guard = 0; guard < 1024; ++guard)
    {
        CSequenceBaseTrack* next = track->GetLinkedTrack();
        if (!next || next == track) break;
        track = next;
    }
    // The cast below is valid only for these two types.
    if (track->m_type != TRACK_REAL && track->m_type != TRACK_COLOUR) return false;
    return static_cast<CSequenceParameterTrack*>(track)->GetValue(c, t, length, out);
}

bool CSequenceParameterTrack::IntegrateChannel(int32_t c, float a, float b, float* out)
{
    if (!out || FindTag(2) || !m_store || m_store->GetKeyframeCount() == 0) return false;
    if (c < 0 || size_t(c) >= m_channelPoints.size() || m_pointCounts[size_t(c)] <= 0) return false;
    const std::vector<CurveSample>& p = m_channelPoints[size_t(c)];
    float area = 0.0f;
    if (b - a <= 0.0f)
    {
        *out = 0.0f;
        return true;
    }
    if (p.size() == 1)
        area = (b - a) * p[0].value;
    else
    {
        // The first value also holds ahead of the first point: with that point at 10, a = 4 and b
        // = 20, it counts for 6 frames.
        const float before = std::min(p[0].x, b) - a;
        if (before > 0.0f) area += before * p[0].value;
        for (size_t i = 0; i + 1 < p.size() && p[i].x < b; ++i)
        {
            const CurveSample& from = p[i];
            const CurveSample& to = p[i + 1];
            if (to.x <= a) continue;
            float seg = std::min(to.x, b) - from.x;
            const float d = a - from.x;
            // Also skips two points on the same frame, which would make the slope below divide by
            // zero.
            if (seg <= 0.0f) continue;
            if (d > 0.0f) seg -= d;
            if (m_interpolation != 1)
                area += seg * from.value;
            else
            {
                // The area is a rectangle at the starting value plus a triangle for the slope.
                // From (0, 0) to (10, 10) with a = 4 and b = 8, v is 4 and seg is 4, giving 16 + 8
                // = 24.
                const float m = (to.value - from.value) / (to.x - from.x);
                const float v = d > 0.0f ? from.value + m * d : from.value;
                area += v * seg + 0.5f * m * seg * seg;
            }
        }
        if (b > p.back().x) area += (b - p.back().x) * p.back().value;
    }
    *out = std::max(area, 0.0f);
    return true;
}
