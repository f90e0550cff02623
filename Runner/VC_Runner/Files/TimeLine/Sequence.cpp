/*
 * Holds the timeline's data: animation curves, and sequences built from nested tracks whose stores
 * hold keyframes with their key data. Curves, sequences and sequence instances sit in slot tables
 * where the slot number serves as index, while tracks are found by id through a locked map.
 * Ownership has two modes, told apart by Sequence_CollectorOwns: either the garbage collector
 * reaches parts through the Mark methods and frees them, or holders delete their parts in their
 * destructors. Changes travel as stamps drawn from one global counter, which holders pull up from
 * their parts through PropagateChanges when HasChangedSince is asked. An object has to leave its
 * table or list before it is released, or that place would keep a pointer to freed memory.
 */
#include "Files/TimeLine/Sequence.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Object/Instance.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/TimeLine/Sequence_Properties.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <strings.h>

// The clock behind the change stamps. With the counter at 5, a new object takes stamp 5 and leaves
// the counter at 6. MarkChanged on it then sets its stamp to 6 and leaves 7, so whoever remembered
// 5 sees 5 < 6 and knows that it changed.
uint32_t g_SequenceChangeCounter = 1;

namespace
{
// The counts tell how many slots are filled, not how long the vectors are. An emptied slot stays
// in place as null, so the indices of the other objects do not shift.
struct SequenceTable
{
    std::vector<CSequence*> sequences;
    std::vector<CSequenceInstance*> instances;
    int32_t sequenceCount = 0;
    int32_t instanceCount = 0;
};
SequenceTable g_Sequences;

struct CurveTable
{
    std::vector<CAnimCurve*> curves;
    int32_t count = 0;
};
CurveTable g_Curves;

// Track id -> track. A track that no script reaches leaves the map where the
// collector frees it, which may be the collector's own thread while the main
// thread makes and looks up tracks: every use of the map holds its lock.
class TrackIdMap
{
  public:
    void Insert(uint32_t id, CSequenceBaseTrack* track)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_map.Insert(int32_t(id), track);
    }
    void Remove(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_map.Remove(int32_t(id));
    }
    CSequenceBaseTrack* Find(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_map.Find(int32_t(id));
    }

  private:
    std::mutex m_lock;
    CHashMap<int32_t, CSequenceBaseTrack*, IntKeyTraits> m_map{8};
};

// The map is built on the first call, so a track constructed while other globals are still being
// initialised finds it ready.
TrackIdMap& TrackRegistry()
{
    static TrackIdMap registry;
    return registry;
}
// Ids start at 0 and only count up. Unlike a table slot, the id of a destroyed track is not handed
// to the next one, so a stale id finds nothing until the 32 bits wrap.
uint32_t g_NextTrackId = 0;

// The copy belongs to the caller, who frees it with delete[]. Null gives null, so a name can be
// cleared the same way as it is set.
char* CopyText(const char* text)
{
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* copy = new char[n];
    std::memcpy(copy, text, n);
    return copy;
}

// Null is skipped here, so the Mark methods can pass optional parts and failed lookups without a
// test of their own.
void Push(KXObjectBase* object)
{
    if (object) GC_MarkPush(object, false);
}

// With the collector off, a node tree belongs to its instance.
void DestroyNodes(TrackEvalNode* node)
{
    // Siblings are walked in a loop and only children recurse, so the stack grows with the depth
    // of the tree and not with the length of a list. The next pointer is read before its node is
    // deleted.
    while (node)
    {
        TrackEvalNode* next = node->m_next;
        DestroyNodes(node->m_firstChild);
        delete node;
        node = next;
    }
}

// Puts an object in the first empty slot, else in a new one at the end, and
// answers the slot. The table's length stays one past the highest slot ever
// handed out: an index below it names a slot, held or emptied.
template <typename T> int32_t PlaceInTable(std::vector<T*>& slots, int32_t& count, T* object)
{
    // With slots {A, null, C} the object goes into slot 1 and the length stays 3; with {A, B, C}
    // it goes into a new slot 3. An index can therefore come to name another object once its first
    // owner has been destroyed.
    size_t i = 0;
    while (i < slots.size() && slots[i]) ++i;
    if (i == slots.size()) slots.push_back(nullptr);
    slots[i] = object;
    object->m_inTable = 1;
    ++count;
    if (Sequence_CollectorOwns()) GC_AddToRootContainer(object);
    return int32_t(i);
}

// Empties the slot that holds the object. The object is read only when found
// there (a table keeps what it holds alive): a track's curve may be gone.
template <typename T> bool TakeSlot(std::vector<T*>& slots, int32_t& count, T* object)
{
    for (T*& slot : slots)
    {
        if (slot != object) continue;
        slot = nullptr;
        --count;
        object->m_inTable = 0;
        return true;
    }
    return false;
}

// An object itself leaves its table. Only one still in it reads the table:
// the collector's thread destroys the ones the main thread took out before,
// while the main thread may be growing the table.
template <typename T> bool TakeFromTable(std::vector<T*>& slots, int32_t& count, T* object)
{
    if (!object || !object->m_inTable) return false;
    if (TakeSlot(slots, count, object)) return true;
    // The flag was set but the table does not hold the object. Clearing it makes later calls
    // return before they read the table.
    object->m_inTable = 0;
    return false;
}

// Lets go of an object the tables held: the collector frees it later, or it
// goes now when nothing collects.
void Release(KXObjectBase* object)
{
    // The caller takes the object out of its table first. Without a collector the delete runs here
    // and now, parts included, so the pointer is dead when this returns; with one, the object
    // lives on until a later collection.
    if (!object) return;
    if (Sequence_CollectorOwns())
        GC_RemoveFromRootContainer(object);
    else
        delete object;
}
} // namespace

namespace
{
// Set while the collector frees a sequence object on this thread: what the
// object holds is the collector's too, and dies in the same sweep. The
// shutdown collection runs after the root container has gone, where the
// state alone would answer that the object owns its parts.
thread_local int t_collectorFrees = 0;

struct CollectorFreeScope
{
    // A count and not a flag: when one free leads to another on the same thread, the end of the
    // inner scope must not end the outer one.
    CollectorFreeScope() { ++t_collectorFrees; }
    ~CollectorFreeScope() { --t_collectorFrees; }
};
} // namespace

// Destructors ask this to decide whether their parts are theirs to delete. A wrong yes would leak
// the parts, a wrong no would free them twice. The count is per thread, so a sweep on the
// collector's thread does not change the answer for the main thread through it.
bool Sequence_CollectorOwns()
{
    return t_collectorFrees > 0 || (g_GC.enabled && g_pRootContainer != nullptr);
}

// ---------------------------------------------------------------------------
// The common base

CSequenceBaseClass::CSequenceBaseClass()
    : m_changeStamp(g_SequenceChangeCounter), m_visitStamp(g_SequenceChangeCounter)
{
    // The initialisers took the old value; moving on now gives the next object or change a later
    // stamp than this one.
    ++g_SequenceChangeCounter;
    Register();
}

CSequenceBaseClass::~CSequenceBaseClass()
{
    GC_UnregisterObject(this);
}

void CSequenceBaseClass::Free(bool freeMap)
{
    // The scope has to span the delete as well: the destructors run inside it and must see that
    // the collector owns the parts. It is a local on the stack, so it outlives the object.
    CollectorFreeScope collector;
    ReleaseContents(freeMap, nullptr);
    delete this;
}

void CSequenceBaseClass::ThreadFree(bool freeMap, GCThreadContext* context)
{
    CollectorFreeScope collector;
    ReleaseContents(freeMap, context);
    delete this;
}

// An object without parts has nothing to pull up. Holders override this and raise their own stamp
// to the newest one among their parts.
void CSequenceBaseClass::PropagateChanges(uint32_t) {}

bool CSequenceBaseClass::HasChangedSince(uint32_t stamp)
{
    // The parts are walked at most once per counter value: while nothing has been stamped since
    // the last visit, the stored stamp is still right. This keeps repeated questions about a large
    // sequence cheap.
    if (m_visitStamp < g_SequenceChangeCounter)
    {
        PropagateChanges(stamp);
        m_visitStamp = g_SequenceChangeCounter;
    }
    return stamp < m_changeStamp;
}

uint32_t CSequenceBaseClass::MarkChanged()
{
    // Takes the current value and then moves the counter on, which leaves the visit stamps of the
    // holders behind it. Their next HasChangedSince walks down again and finds this change.
    m_changeStamp = g_SequenceChangeCounter;
    return ++g_SequenceChangeCounter;
}

void CSequenceBaseClass::TakeChildStamp(CSequenceBaseClass* child)
{
    // Asking the child first lets it pull up the stamps of its own parts, so a change deep in the
    // tree climbs one level at a time.
    if (child && child->HasChangedSince(m_changeStamp)) m_changeStamp = std::max(m_changeStamp, child->m_changeStamp);
}

// ---------------------------------------------------------------------------
// Curves

CCurvePoint::CCurvePoint()
{
    m_kind = OBJECT_KIND_ANIMCURVE_POINT;
    SequenceProperties_Setup(this);
}

CAnimCurveChannel::CAnimCurveChannel()
{
    m_kind = OBJECT_KIND_ANIMCURVE_CHANNEL;
    SequenceProperties_Setup(this);
}

CAnimCurveChannel::~CAnimCurveChannel()
{
    delete[] m_name;
    if (!Sequence_CollectorOwns())
        for (CCurvePoint* p : m_points)
            delete p;
}

// A collected channel's points are reached from here. A point that was not pushed could be freed
// while m_points still names it.
bool CAnimCurveChannel::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    for (CCurvePoint* p : m_points)
        Push(p);
    return true;
}

void CAnimCurveChannel::PropagateChanges(uint32_t)
{
    bool changed = false;
    for (CCurvePoint* p : m_points)
        if (p && p->HasChangedSince(m_changeStamp))
        {
            changed = true;
            m_changeStamp = std::max(m_changeStamp, p->m_changeStamp);
        }
    // The samples must go here, because the stamp has just been raised to that of the changed
    // point. CacheNeedsRebuild compares points with this stamp and would no longer notice the
    // change; an empty cache tells it instead.
    if (changed) m_samples.clear();
}

bool CAnimCurveChannel::CacheNeedsRebuild()
{
    // An empty cache counts as stale, also when the last rebuild produced no samples, as with a
    // Bezier channel of one point.
    if (m_samples.empty()) return true;
    if (m_visitStamp >= g_SequenceChangeCounter) return false;
    bool changed = false;
    for (CCurvePoint* p : m_points)
        if (p && p->HasChangedSince(m_changeStamp))
        {
            changed = true;
            break;
        }
    // Remembered so that further evaluations at the same counter value return early without asking
    // each point. One changed point is enough to stop the loop, since RebuildCache takes the
    // stamps of the whole list.
    m_visitStamp = g_SequenceChangeCounter;
    return changed;
}

// The pointer is good only until the next append, which may move the vector's storage. Callers
// write through it at once.
CurveSample* CAnimCurveChannel::AppendSample()
{
    m_samples.push_back(CurveSample{0.0f, 0.0f});
    return &m_samples.back();
}

namespace
{
// More samples than any curve an editor makes needs (32 MB of them): the
// iterations of a damaged file or a script's write would otherwise ask for
// gigabytes.
constexpr int64_t kMaxCurveSamples = int64_t(1) << 22;
} // namespace

void CAnimCurveChannel::RebuildCache()
{
    m_samples.clear();
    const int64_t spans = m_points.empty() ? 0 : int64_t(m_points.size()) - 1;
    // A Bezier span gets twice as many samples as a Catmull-Rom span. Three points with 16
    // iterations make 2 * 32 + 1 = 65 samples for type 2 and 2 * 16 + 1 = 33 for type 1. The sum
    // is done in 64 bits so that a huge iteration count cannot wrap past the limit test.
    const int64_t perSpan = (m_type == 2 ? 2 : 1) * int64_t(std::max(m_iterations, 0));
    if ((m_type == 1 || m_type == 2) && spans * perSpan + 1 > kMaxCurveSamples)
        g_pDebugConsole->Output("Cannot evaluate animation curve, it would need more samples than a channel holds");
    else if (m_type == 1)
        SampleCatmullRom();
    else if (m_type == 2)
        SampleBezier();
    else
        for (CCurvePoint* p : m_points)
            if (p) *AppendSample() = CurveSample{p->m_x, p->m_value};
    // Catches up with the points, so that the next CacheNeedsRebuild does not report the same
    // changes again. This happens even when no samples could be made.
    for (CCurvePoint* p : m_points)
        if (p) m_changeStamp = std::max(m_changeStamp, p->m_changeStamp);
}

// Each pair of neighbouring points spans one cubic. Its inner control points are stored as
// offsets: the first from the left point, the second from the right one. t runs from 0 up to but
// not including 1, because the next span starts there, and the last point is appended once at the
// end. With 2 iterations t is 0, 0.25, 0.5 and 0.75, so three points give 9 samples.
void CAnimCurveChannel::SampleBezier()
{
    if (m_points.size() < 2)
    {
        g_pDebugConsole->Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required");
        return;
    }
    const int32_t steps = int32_t(2 * int64_t(std::max(m_iterations, 0))); // at most the sample limit
    const float dt = steps > 0 ? 1.0f / float(steps) : 0.0f;
    for (size_t i = 0; i + 1 < m_points.size(); ++i)
    {
        const CCurvePoint* a = m_points[i];
        const CCurvePoint* b = m_points[i + 1];
        const float p0x = a->m_x, p0y = a->m_value, p3x = b->m_x, p3y = b->m_value;
        const float p1x = p0x + a->m_outDx, p1y = p0y + a->m_outDy;
        const float p2x = p3x + b->m_inDx, p2y = p3y + b->m_inDy;
        for (int32_t j = 0; j < steps; ++j)
        {
            const float t = float(j) * dt, u = 1.0f - t;
            const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
            *AppendSample() = CurveSample{w0 * p0x + w1 * p1x + w2 * p2x + w3 * p3x,
                                          w0 * p0y + w1 * p1y + w2 * p2y + w3 * p3y};
        }
    }
    *AppendSample() = CurveSample{m_points.back()->m_x, m_points.back()->m_value};
}

// Samples a spline that passes through the points, with knots spaced by the square root of the
// distance between neighbours. Values are first brought to a range comparable with x, since both
// count in that distance, and are scaled back as each sample is stored.
void CAnimCurveChannel::SampleCatmullRom()
{
    const size_t n = m_points.size();
    if (n < 2)
    {
        g_pDebugConsole->Output("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required");
        return;
    }
    struct P
    {
        float x, y;
    };
    // Because the buffer is shared, two channels must not be sampled at the same time on different
    // threads. It has room for the points plus one extra at each end.
    static std::vector<P> scratch; // shared by every channel; only grows
    if (scratch.size() < n + 2) scratch.resize(n + 2);
    float lo = m_points[0]->m_value, hi = lo;
    for (const CCurvePoint* p : m_points)
    {
        lo = std::min(lo, p->m_value);
        hi = std::max(hi, p->m_value);
    }
    // Values from 0 to 100 give a scale of 100, so 25 becomes 0.25. A range of 1 or less is only
    // shifted to start at 0, which also avoids dividing by zero when the points share one value.
    const float scale = hi - lo > 1.0f ? hi - lo : 1.0f;
    for (size_t k = 0; k < n; ++k)
        scratch[k + 1] = P{m_points[k]->m_x, (m_points[k]->m_value - lo) / scale};
    // A span needs a neighbour on both sides, so the end points are doubled. The first and last
    // knot gaps thus have distance zero and rely on the replacement value in knot.
    scratch[0] = scratch[1];
    scratch[n + 1] = scratch[n];
    auto knot = [](P a, P b) {
        const float dx = b.x - a.x, dy = b.y - a.y;
        double d2 = double(dx * dx + dy * dy);
        // Points that coincide would give two equal knots and a division by zero below. The
        // replacement makes the gap 0.1: the root of 0.0001 is 0.01, and the root of that is 0.1.
        if (d2 == 0.0) d2 = 0.0001;
        return std::pow(std::sqrt(d2), 0.5);
    };
    auto mix = [](double wa, P a, double wb, P b) { return P{float(wa * a.x + wb * b.x), float(wa * a.y + wb * b.y)}; };
    const int32_t iterations = std::max(m_iterations, 0);
    for (size_t s = 0; s + 1 < n; ++s)
    {
        const P q0 = scratch[s], q1 = scratch[s + 1], q2 = scratch[s + 2], q3 = scratch[s + 3];
        const double t0 = 0.0, t1 = t0 + knot(q0, q1), t2 = t1 + knot(q1, q2), t3 = t2 + knot(q2, q3);
        const double delta = iterations > 0 ? (t2 - t1) / iterations : 0.0;
        float lower = q1.x;
        for (int32_t j = 0; j < iterations; ++j)
        {
            // t covers only t1 up to t2, the stretch between q1 and q2. Three rounds of mixing,
            // from four points to three, two and one, give the sample; the outer points q0 and q3
            // only shape the bend.
            const double t = t1 + j * delta;
            const P a1 = mix((t1 - t) / (t1 - t0), q0, (t - t0) / (t1 - t0), q1);
            const P a2 = mix((t2 - t) / (t2 - t1), q1, (t - t1) / (t2 - t1), q2);
            const P a3 = mix((t3 - t) / (t3 - t2), q2, (t - t2) / (t3 - t2), q3);
            const P b1 = mix((t2 - t) / (t2 - t0), a1, (t - t0) / (t2 - t0), a2);
            const P b2 = mix((t3 - t) / (t3 - t1), a2, (t - t1) / (t3 - t1), a3);
            const P c1 = mix((t2 - t) / (t2 - t1), b1, (t - t1) / (t2 - t1), b2);
            // The spline may swing back in x or overshoot q2. Holding x between the previous
            // sample and q2 keeps the samples in ascending order for points sorted by x, which the
            // binary search in AnimCurve_EvaluateChannel needs.
            const float x = std::min(std::max(c1.x, lower), q2.x);
            lower = x;
            *AppendSample() = CurveSample{x, c1.y * scale + lo};
        }
    }
    *AppendSample() = CurveSample{m_points.back()->m_x, m_points.back()->m_value};
}

void CAnimCurveChannel::SetPoints(std::vector<CCurvePoint*> points)
{
    // Without a collector the channel owns its points, so those missing from the new list are
    // deleted here. Points that appear in both lists survive, which lets a caller pass back an
    // edited copy of the current list.
    if (!Sequence_CollectorOwns())
        for (CCurvePoint* old : m_points)
            if (std::find(points.begin(), points.end(), old) == points.end()) delete old;
    m_points = std::move(points);
    for (CCurvePoint* p : m_points)
        GC_WriteBarrier(this, p);
    // The new points may all be older than the channel's stamp, so comparing stamps would not
    // reveal the swap. Emptying the cache forces the rebuild, and the new stamp informs the curve
    // and whatever else holds the channel.
    m_samples.clear();
    MarkChanged();
}

float AnimCurve_EvaluateChannel(CAnimCurveChannel* channel, float position)
{
    if (!channel) return 0.0f;
    if (channel->CacheNeedsRebuild())
    {
        channel->RebuildCache();
        // The counter moves on as well: a point changed right after this
        // takes a later stamp than the channel and is not missed.
        channel->MarkChanged();
    }
    const std::vector<CurveSample>& s = channel->m_samples;
    // One sample or none gives no span to interpolate along.
    if (s.empty()) return 0.0f;
    if (s.size() == 1) return s[0].value;
    // Only the position is limited to 0..1; the samples may start later or end earlier, and the
    // nearest span is then extended. The search seeks the last sample not beyond the position.
    // With x at 0, 0.5 and 1, values 0, 10 and 20 and position 0.7, it settles on index 1 and
    // gives 10 + 0.2 / 0.5 * 10 = 14.
    position = std::min(std::max(position, 0.0f), 1.0f);
    size_t hi = s.size() - 1, lo = 0, mid = hi / 2;
    while (mid != 0)
    {
        if (s[mid].x > position)
            hi = mid;
        else
            lo = mid;
        const size_t next = (lo + hi) / 2;
        if (next == lo)
        {
            mid = lo;
            break;
        }
        mid = next;
    }
    if (mid + 1 >= s.size()) mid = s.size() - 2;
    const CurveSample a = s[mid], b = s[mid + 1];
    // Two samples at the same x leave no width to divide by, so the earlier value is taken.
    if (a.x == b.x) return a.value;
    return a.value + (position - a.x) / (b.x - a.x) * (b.value - a.value);
}

CAnimCurve::CAnimCurve()
{
    m_kind = OBJECT_KIND_ANIMCURVE;
    SequenceProperties_Setup(this);
}

CAnimCurve::~CAnimCurve()
{
    // Serves a curve that is deleted directly. After Free, ThreadFree or AnimCurve_Destroy the
    // flag is already clear and the table is not read.
    TakeFromTable(g_Curves.curves, g_Curves.count, this);
    delete[] m_name;
    if (!Sequence_CollectorOwns())
        for (CAnimCurveChannel* c : m_channels)
            delete c;
}

bool CAnimCurve::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    for (CAnimCurveChannel* c : m_channels)
        Push(c);
    return true;
}

void CAnimCurve::Free(bool freeMap)
{
    // The table entry and the root entry go together, before the object is destroyed. The root
    // container is tested because a collection can still run after it has gone.
    if (TakeFromTable(g_Curves.curves, g_Curves.count, this) && g_pRootContainer) GC_RemoveFromRootContainer(this);
    CSequenceBaseClass::Free(freeMap);
}

void CAnimCurve::ThreadFree(bool freeMap, GCThreadContext* context)
{
    if (TakeFromTable(g_Curves.curves, g_Curves.count, this) && g_pRootContainer) GC_RemoveFromRootContainer(this);
    CSequenceBaseClass::ThreadFree(freeMap, context);
}

void CAnimCurve::PropagateChanges(uint32_t)
{
    for (CAnimCurveChannel* c : m_channels)
        TakeChildStamp(c);
}

CAnimCurve* AnimCurve_Alloc()
{
    auto* curve = new CAnimCurve();
    const int32_t slot = PlaceInTable(g_Curves.curves, g_Curves.count, curve);
    if (slot < 0)
    {
        delete curve;
        return nullptr;
    }
    // The index is the slot and stays fixed while the table holds the curve. Keys store this
    // number and look the curve up again when they need it.
    curve->m_index = slot;
    return curve;
}

CAnimCurve* AnimCurve_Get(int32_t index)
{
    return index >= 0 && size_t(index) < g_Curves.curves.size() ? g_Curves.curves[size_t(index)] : nullptr;
}

bool AnimCurve_Exists(int32_t index)
{
    return AnimCurve_Get(index) != nullptr;
}

const char* AnimCurve_GetName(int32_t index)
{
    const CAnimCurve* c = AnimCurve_Get(index);
    return c ? c->m_name : nullptr;
}

int32_t AnimCurve_FindIndex(const char* name)
{
    if (!name) return -1;
    // A linear search with an exact, case-sensitive match. When two curves share a name, the one
    // in the lower slot wins.
    for (const CAnimCurve* c : g_Curves.curves)
        if (c && c->m_name && std::strcmp(c->m_name, name) == 0) return c->m_index;
    return -1;
}

void AnimCurve_GetIds(std::vector<int32_t>& ids)
{
    // Ids are appended to what the vector already holds; it is not cleared first. Emptied slots
    // are passed over.
    for (size_t i = 0; i < g_Curves.curves.size(); ++i)
        if (g_Curves.curves[i]) ids.push_back(int32_t(i));
}

int32_t AnimCurve_Count()
{
    return g_Curves.count;
}

int32_t AnimCurve_SlotCount()
{
    // One past the highest slot, emptied ones included. After the first of three curves is
    // destroyed, AnimCurve_Count gives 2 while this gives 3, and index 2 is still valid.
    return int32_t(g_Curves.curves.size());
}

void AnimCurve_Destroy(CAnimCurve* curve)
{
    // A curve outside the table, such as one embedded in a key, is left alone: its holder frees
    // it.
    if (!curve || !TakeFromTable(g_Curves.curves, g_Curves.count, curve)) return;
    Release(curve);
}

// ---------------------------------------------------------------------------
// Key data

CTrackKeyBase::CTrackKeyBase()
{
    m_kind = OBJECT_KIND_TRACK_KEY;
}

CAudioTrackKey::CAudioTrackKey() { SequenceProperties_Setup(this); }
CBoolTrackKey::CBoolTrackKey() { SequenceProperties_Setup(this); }
CColorTrackKey::CColorTrackKey() { SequenceProperties_Setup(this); }
CRealTrackKey::CRealTrackKey() { SequenceProperties_Setup(this); }
CGraphicTrackKey::CGraphicTrackKey() { SequenceProperties_Setup(this); }
CInstanceTrackKey::CInstanceTrackKey() { SequenceProperties_Setup(this); }
CMessageEventKey::CMessageEventKey() { SequenceProperties_Setup(this); }
CMomentEventKey::CMomentEventKey() { SequenceProperties_Setup(this); }
CParticleTrackKey::CParticleTrackKey() { SequenceProperties_Setup(this); }
CSequenceTrackKey::CSequenceTrackKey() { SequenceProperties_Setup(this); }
CSpriteFramesTrackKey::CSpriteFramesTrackKey() { SequenceProperties_Setup(this); }
CStringTrackKey::CStringTrackKey() { SequenceProperties_Setup(this); }
CTextTrackKey::CTextTrackKey() { SequenceProperties_Setup(this); }

CMessageEventKey::~CMessageEventKey()
{
    // The key owns the strings one by one, so each needs its own delete[].
    for (char* m : m_messages)
        delete[] m;
}
CMomentEventKey::~CMomentEventKey() { delete[] m_method; }
CStringTrackKey::~CStringTrackKey() { delete[] m_value; }
CTextTrackKey::~CTextTrackKey() { delete[] m_text; }

CParameterKey::~CParameterKey()
{
    // An embedded curve lives outside the table and belongs to its key.
    if (m_embedded && !Sequence_CollectorOwns()) delete m_curve;
}

CAnimCurve* CParameterKey::GetCurve() const
{
    // An embedded curve takes precedence over the index. Otherwise the curve is looked up anew on
    // each call, so a key whose library curve has been destroyed gets null and not an old pointer.
    if (m_embedded && m_curve) return m_curve;
    return AnimCurve_Get(m_curveIndex);
}

void CParameterKey::ClearCurve()
{
    m_embedded = 0;
    m_curve = nullptr;
    // An index of -1 lies outside the table, so GetCurve answers null from here on.
    m_curveIndex = -1;
}

bool CParameterKey::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    // Both references are pushed whether or not the embedded flag is set. A missing one is null,
    // which Push skips.
    Push(AnimCurve_Get(m_curveIndex));
    Push(m_curve);
    return true;
}

bool CSequenceTrackKey::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    // The key stores an index, not a pointer, so the sequence is looked up at marking time. An
    // emptied slot yields null and nothing is pushed.
    Push(Sequence_Get(m_sequence));
    return true;
}

// Group and clip mask tracks have no key class here, so their kinds give null like unknown ones,
// and the caller has to test for it. The new key belongs to the caller until a keyframe's channel
// map takes it.
CTrackKeyBase* TrackKey_Create(int32_t keyKind)
{
    CTrackKeyBase* key = nullptr;
    switch (keyKind)
    {
    case TRACK_GRAPHIC: key = new CGraphicTrackKey(); break;
    case TRACK_AUDIO: key = new CAudioTrackKey(); break;
    case TRACK_REAL: key = new CRealTrackKey(); break;
    case TRACK_COLOUR: key = new CColorTrackKey(); break;
    case TRACK_BOOL: key = new CBoolTrackKey(); break;
    case TRACK_STRING: key = new CStringTrackKey(); break;
    case TRACK_SEQUENCE: key = new CSequenceTrackKey(); break;
    case TRACK_SPRITEFRAMES: key = new CSpriteFramesTrackKey(); break;
    case TRACK_INSTANCE: key = new CInstanceTrackKey(); break;
    case TRACK_TEXT: key = new CTextTrackKey(); break;
    case TRACK_PARTICLE: key = new CParticleTrackKey(); break;
    case KEY_KIND_MESSAGE: key = new CMessageEventKey(); break;
    case KEY_KIND_MOMENT: key = new CMomentEventKey(); break;
    default: return nullptr;
    }
    key->m_keyKind = keyKind;
    return key;
}

// ---------------------------------------------------------------------------
// Keyframes and stores

Keyframe::Keyframe() : m_channels(new KeyChannelMap(1))
{
    m_kind = OBJECT_KIND_KEYFRAME;
    SequenceProperties_Setup(this);
}

Keyframe::~Keyframe()
{
    // The key data goes with the keyframe only when nothing collects it.
    if (m_channels && !Sequence_CollectorOwns())
        for (auto& e : *m_channels)
            delete e.v;
    delete m_channels;
}

bool Keyframe::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    if (m_channels)
        for (auto& e : *m_channels)
            Push(e.v);
    return true;
}

void Keyframe::PropagateChanges(uint32_t)
{
    if (!m_channels) return;
    // A key's curve is part of it: a colour key's library curve and a key's
    // own curve as much as a real key's library curve.
    for (auto& e : *m_channels)
    {
        TakeChildStamp(e.v);
        if (auto* parameter = dynamic_cast<CParameterKey*>(e.v)) TakeChildStamp(parameter->GetCurve());
    }
}

CTrackKeyBase* Keyframe::GetFirstKey() const
{
    if (!m_channels) return nullptr;
    // Returns on the first round, so this is whichever entry the map lists first. It suits
    // keyframes with a single channel; with several, GetKey picks one by its channel number.
    for (auto& e : *m_channels)
        return e.v;
    return nullptr;
}

CTrackKeyBase* Keyframe::GetKey(int32_t channel) const
{
    return m_channels ? m_channels->Find(channel) : nullptr;
}

IKeyframeStore::IKeyframeStore() : m_keyKind(0)
{
    m_kind = OBJECT_KIND_KEYFRAME_STORE;
    SequenceProperties_Setup(this);
}

IKeyframeStore::~IKeyframeStore()
{
    if (!Sequence_CollectorOwns())
        for (Keyframe* k : m_keys)
            delete k;
}

bool IKeyframeStore::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    for (Keyframe* k : m_keys)
        Push(k);
    return true;
}

void IKeyframeStore::PropagateChanges(uint32_t)
{
    for (Keyframe* k : m_keys)
        TakeChildStamp(k);
}

// Inserts one keyframe and keeps the store sorted by frame, which the searches below depend on. On
// success the store owns the new keyframe, and the keyframe owns the channel map passed in. When
// the frame is already taken, false is returned and the map stays with the caller.
bool IKeyframeStore::AddKeyframe(float frame, float length, bool stretch, bool disabled, KeyChannelMap* channels)
{
    for (const Keyframe* k : m_keys)
        if (k->m_frame == frame) return false;
    size_t at = 0;
    // Stops at the first key beyond the new frame. With keys on 0, 10 and 20, a key for frame 15
    // goes in at position 2.
    while (at < m_keys.size() && !(m_keys[at]->m_frame > frame))
        ++at;
    auto* key = new Keyframe();
    key->m_frame = frame;
    key->m_length = length;
    key->m_stretch = stretch ? 1 : 0;
    key->m_disabled = disabled ? 1 : 0;
    if (channels)
    {
        // The constructor has already made an empty map, which must be freed before the given one
        // takes its place.
        delete key->m_channels;
        key->m_channels = channels;
        for (auto& e : *channels)
            GC_WriteBarrier(key, e.v);
    }
    m_keys.insert(m_keys.begin() + ptrdiff_t(at), key);
    GC_WriteBarrier(this, key);
    key->MarkChanged();
    MarkChanged();
    return true;
}

namespace
{
float Span(const std::vector<Keyframe*>& keys, size_t i)
{
    const Keyframe* k = keys[i];
    if (!k->m_stretch) return k->m_length;
    // A stretched key reaches the next key, the last one without end.
    return i + 1 < keys.size() ? keys[i + 1]->m_frame - k->m_frame : 3.4028235e38f;
}

bool Holds(const std::vector<Keyframe*>& keys, size_t i, float t)
{
    // The start belongs to the key and the end does not, so when one key ends where the next
    // begins, that frame belongs to the next key alone.
    return keys[i]->m_frame <= t && t < keys[i]->m_frame + Span(keys, i);
}
} // namespace

// Gives the index of a key that covers time t, or -1 in a gap or an empty store. It is a binary
// search that stops as soon as a probed key covers t. With keys of length 1 on 0, 10 and 20, time
// 10.5 hits index 1 at once, while 15 narrows down to index 1, which ends at 11, and gives -1.
int32_t IKeyframeStore::FindKeyAt(float t, float sequenceLength, bool endRule) const
{
    const size_t n = m_keys.size();
    if (n == 0) return -1;
    size_t lo = 0, hi = n, i = n >> 1;
    while (i != lo)
    {
        if (Holds(m_keys, i, t)) return int32_t(i);
        if (m_keys[i]->m_frame > t)
            hi = i;
        else
            lo = i;
        i = (lo + hi) >> 1;
    }
    if (Holds(m_keys, i, t)) return int32_t(i);
    // The exact end of the sequence lies outside the last key's half-open range. With a last key
    // on 50 of length 10 in a sequence of 60, time 60 finds that key only when endRule is set.
    if (endRule && i == n - 1 && t == sequenceLength && m_keys[i]->m_frame + Span(m_keys, i) == sequenceLength)
        return int32_t(i);
    return -1;
}

float IKeyframeStore::GetKeyframeLength(int32_t index, float sequenceLength) const
{
    const Keyframe* k = At(index);
    if (!k) return 0.0f;
    if (!k->m_stretch) return k->m_length;
    const Keyframe* next = At(index + 1);
    // A stretched key stops one frame short of its successor, unlike in Span. From 10 to a next
    // key on 25 the length is 14; for a last key on 50 in a sequence of 60 it is 9.
    return (next ? next->m_frame : sequenceLength) - k->m_frame - 1.0f;
}

namespace
{
// The keyframes between head positions p and q into slot `slot` of the pairs.
bool CrossedBetween(const std::vector<Keyframe*>& keys, float p, float q, int32_t slot, float d, bool flag, float len,
                    int32_t first[2], int32_t last[2])
{
    if (keys.empty()) return false;
    const float lo = std::min(p, q), hi = std::max(p, q);
    const bool reversed = p > q;
    // The position the head leaves counts and the one it reaches does not, whichever way it plays.
    // Going from 4 to 5, a key on 5 is left to the step that starts there and so is not reported
    // twice. With the flag set, the far end of the sequence counts as well, since no further step
    // would start from it.
    const bool startIn = d > 0 ? true : flag && lo == 0.0f;
    const bool endIn = d > 0 ? flag && hi == len : true;
    const Keyframe* front = keys.front();
    // Beyond saving work, this makes the search for the end reliable: search answers 0 also when
    // no key qualifies, and that case has been ruled out here.
    if (endIn ? front->m_frame > hi : front->m_frame >= hi) return false;
    const Keyframe* back = keys.back();
    const float backEnd = back->m_frame + back->m_length;
    if (!back->m_stretch && (startIn ? backEnd < lo : backEnd <= lo)) return false;
    auto search = [&keys](auto inside) {
        size_t loI = 0, hiI = keys.size(), mid = keys.size() / 2;
        while (mid != 0)
        {
            if (inside(keys[mid]->m_frame))
                loI = mid;
            else
                hiI = mid;
            mid = (loI + hiI) / 2;
            if (mid == loI) break;
        }
        return mid;
    };
    // Starts at the last key that begins at or before the low end and moves on by one if that key
    // was over by then. With keys of length 1 on 0, 10 and 20, a step from 9.5 to 10.5 starts at
    // index 0, moves to 1, and finds 1 as its end too.
    size_t start = search([lo](float f) { return f <= lo; });
    const float startEnd = keys[start]->m_frame + keys[start]->m_length;
    if (startEnd < lo || (startEnd == lo && !startIn)) ++start;
    const size_t end = search([hi, endIn](float f) { return endIn ? f <= hi : f < hi; });
    // The step fell into a gap between two keys. From 11.5 to 12.5 in the same example, start is 2
    // and end is 1.
    if (end < start) return false;
    // The pair is given in playing order, so for a head that runs backwards first is the higher
    // index.
    first[slot] = int32_t(reversed ? end : start);
    last[slot] = int32_t(reversed ? start : end);
    return true;
}
} // namespace

// Finds the keyframes the head passed in one step. A step that turns or wraps has two parts, which
// fill slots 0 and 1 of first and last; a slot left at -1 had no keys. Direction is the one the
// head has at the end of the step.
bool IKeyframeStore::GetKeyframeRange(int32_t loopMode, float stepInverse, float sequenceLength, float from, float to,
                                      float direction, int32_t first[2], int32_t last[2], bool includeEnd,
                                      bool wrapped) const
{
    first[0] = first[1] = last[0] = last[1] = -1;
    const float a = from, b = to, d = direction, L = sequenceLength;
    const bool e = includeEnd, w = wrapped;
    const float perStep = stepInverse > 0 ? 1.0f / stepInverse : 0.0f;
    auto R = [&](float p, float q, int32_t slot, float dir, bool flag, float len) {
        return CrossedBetween(m_keys, p, q, slot, dir, flag, len, first, last);
    };
    bool result = false;
    // The part up to the end (or start) the head passed, then the part after it.
    auto split = [&](bool skipFirst, float q, float dir, bool flag, float len, float restart) {
        // The first part is skipped when the head stood exactly on the limit and includeEnd is
        // set, because the step that arrived there has already reported that key.
        if (!skipFirst) result = R(a, q, 0, dir, flag, len);
        if (R(restart, b, 1, d, e, L)) result = true;
    };
    switch (loopMode)
    {
    case 0: return R(a, b, 0, d, e, L);
    case 1:
        if (d > 0)
        {
            if (!w && a <= b) return R(a, b, 0, d, e, L);
            // The head went past the end and came round. In a sequence of 60, a step from 59 to 1
            // is split into 59 to 60 in slot 0 and 0 to 1 in slot 1.
            split(e && a == L, L, d, e, L, 0.0f);
        }
        else
        {
            if (!w && b <= a) return R(a, b, 0, d, e, L);
            split(e && a == 0.0f, 0.0f, d, e, L, L);
        }
        return result;
    case 2:
        // A step shorter than 0.99 of a full one is taken as a bounce.
        if (d > 0)
        {
            if (!w && a <= b && b - a >= 0.99f * perStep) return R(a, b, 0, d, false, -1.0f);
            // The head turned at the start within this step. With a full step of 1, going from 0.4
            // to 0.6 forwards covers only 0.2: the head ran back 0.4 to reach 0 and then forwards
            // 0.6. The first part is therefore searched in the opposite direction.
            split(e && a <= 0.0f, 0.0f, -d, false, -1.0f, 0.0f);
        }
        else
        {
            if (!w && b <= a && a - b >= 0.99f * perStep) return R(a, b, 0, d, false, -1.0f);
            split(e && a >= L, L, -d, false, -1.0f, L);
        }
        return result;
    default: return false;
    }
}

void IKeyframeStore::SetKeyframes(const std::vector<Keyframe*>& keys)
{
    // As with a channel's points, keyframes that the new array still names are kept and only the
    // others are deleted.
    if (!Sequence_CollectorOwns())
        for (Keyframe* old : m_keys)
            if (std::find(keys.begin(), keys.end(), old) == keys.end()) delete old;
    // Taken in the given order: whoever sets a whole array keeps it sorted.
    m_keys = keys;
    for (Keyframe* k : m_keys)
        GC_WriteBarrier(this, k);
    // The keyframes given may all be older than what was built from the
    // store: the store itself tells that it changed.
    MarkChanged();
}

IKeyframeStore* KeyframeStore_Create(int32_t keyKind)
{
    auto* store = new IKeyframeStore();
    store->m_keyKind = keyKind;
    return store;
}

// ---------------------------------------------------------------------------
// Tracks

CSequenceBaseTrack::CSequenceBaseTrack() : m_id(g_NextTrackId++)
{
    m_kind = OBJECT_KIND_TRACK;
    // Registered from construction on, so that links stored as ids can be resolved. ClearWeakRefs
    // and the destructor take the entry out again.
    TrackRegistry().Insert(m_id, this);
}

CSequenceBaseTrack::~CSequenceBaseTrack()
{
    const bool owns = !Sequence_CollectorOwns();
    for (CAnimCurve* c : m_embeddedCurves)
    {
        // When the collector owns the curves, one of them may already have been freed in the same
        // sweep, so the pointers are not followed.
        if (!owns) continue;
        // A curve that the table holds is the table's; one the track keeps
        // outside the table is the track's.
        if (TakeSlot(g_Curves.curves, g_Curves.count, c) && g_pRootContainer) GC_RemoveFromRootContainer(c);
        delete c;
    }
    // Tags are plain allocations that Mark does not push, so the track deletes them in both modes.
    if (m_tags)
        for (auto& e : *m_tags)
            delete e.v;
    delete m_tags;
    if (owns)
        for (CSequenceBaseTrack* sub = m_firstSub; sub;)
        {
            CSequenceBaseTrack* next = sub->m_next;
            delete sub;
            sub = next;
        }
    // Needed for tracks that are deleted directly: those do not pass through Free, where
    // ClearWeakRefs removes the id.
    TrackRegistry().Remove(m_id);
    delete[] m_name;
}

CSequenceKeyedTrack::~CSequenceKeyedTrack()
{
    if (!Sequence_CollectorOwns()) delete m_store;
}

bool CSequenceBaseTrack::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    for (CAnimCurve* c : m_embeddedCurves)
        Push(c);
    // A track held by a script keeps its parent, its sequence and the siblings after it alive too,
    // since its own pointers lead to them.
    Push(m_parent);
    Push(m_sequence);
    for (CSequenceBaseTrack* sub = m_firstSub; sub; sub = sub->m_next)
        Push(sub);
    for (CSequenceBaseTrack* next = m_next; next; next = next->m_next)
        Push(next);
    Push(GetLinkedKeyframeStore());
    Push(GetKeyframeStore());
    // Resolving a link may look up an id and so takes the registry's lock, which must therefore
    // not be held while tracks are marked.
    Push(GetLinkedTrack());
    return true;
}

void CSequenceBaseTrack::ClearWeakRefs()
{
    // The null test has to come first: TakeSlot compares addresses, and a null would match the
    // first emptied slot.
    for (CAnimCurve* c : m_embeddedCurves)
        if (c && TakeSlot(g_Curves.curves, g_Curves.count, c) && g_pRootContainer)
            GC_RemoveFromRootContainer(c);
    TrackRegistry().Remove(m_id);
    KXObjectBase::ClearWeakRefs();
}

void CSequenceBaseTrack::Free(bool freeMap)
{
    ClearWeakRefs();
    CSequenceBaseClass::Free(freeMap);
}

void CSequenceBaseTrack::ThreadFree(bool freeMap, GCThreadContext* context)
{
    ClearWeakRefs();
    CSequenceBaseClass::ThreadFree(freeMap, context);
}

void CSequenceBaseTrack::SetupProperties()
{
    SequenceProperties_Setup(this);
}

void CSequenceBaseTrack::SetName(const char* name, bool anyCase)
{
    // Copied before the old text is freed, so the track's own current name may be passed in.
    char* copy = CopyText(name);
    delete[] m_name;
    m_name = copy;
    m_subType = SequenceTrack_SubTypeFromName(m_name, anyCase);
}

// The track takes ownership of the tag and deletes the one it had of the same type. The tag must
// be non-null and not already stored here, since the old one is deleted before the insert.
void CSequenceBaseTrack::SetTag(TrackTag* tag)
{
    if (!m_tags) m_tags = new TrackTagMap(8);
    if (TrackTag* old = m_tags->Find(tag->m_type)) delete old;
    m_tags->Insert(tag->m_type, tag);
}

TrackTag* CSequenceBaseTrack::FindTag(int32_t type) const
{
    return m_tags ? m_tags->Find(type) : nullptr;
}

CSequenceBaseTrack* CSequenceBaseTrack::GetLinkedTrack()
{
    auto* link = static_cast<TagLink*>(FindTag(0));
    if (!link) return nullptr;
    // The target is looked up on first use and then remembered. While it cannot be found, each
    // call tries again, so a link may name a track that is created later.
    if (!link->m_target) link->m_target = SequenceTrack_FindById(uint32_t(link->m_targetId));
    return link->m_target;
}

IKeyframeStore* CSequenceBaseTrack::GetLinkedKeyframeStore()
{
    // A chain that loops back on itself stops at the first track met twice.
    CSequenceBaseTrack* track = this;
    // A track linked to itself ends the walk at once. A longer loop ends after 1024 hops, and the
    // store of the track reached by then is used.
    for (int32_t guard = 0; guard < 1024; ++guard)
    {
        CSequenceBaseTrack* next = track->GetLinkedTrack();
        if (!next || next == track) break;
        track = next;
    }
    return track->GetKeyframeStore();
}

int32_t CSequenceBaseTrack::GetKeyframeCount()
{
    IKeyframeStore* store = GetLinkedTrack() ? GetLinkedKeyframeStore() : GetKeyframeStore();
    return store ? store->GetKeyframeCount() : 0;
}

CAnimCurve* CSequenceBaseTrack::FindEmbeddedCurve(int32_t index) const
{
    for (CAnimCurve* c : m_embeddedCurves)
        if (c && c->m_index == index) return c;
    return nullptr;
}

// Adds at the head, so the list runs from the newest to the oldest sub-track. The track must not
// be in another list, because its old links are overwritten without mending the neighbours;
// LeaveList does that.
void CSequenceBaseTrack::AddSubTrack(CSequenceBaseTrack* track)
{
    track->m_parent = this;
    track->m_sequence = nullptr;
    track->m_prev = nullptr;
    track->m_next = m_firstSub;
    if (m_firstSub) m_firstSub->m_prev = track;
    m_firstSub = track;
    if (!m_lastSub) m_lastSub = track;
    GC_WriteBarrier(this, track);
}

CSequenceBaseTrack* CSequenceBaseTrack::FindSubTrackOfType(int32_t type) const
{
    // The search starts at the head, so among several of one type the one nearest to it is found.
    for (CSequenceBaseTrack* t = m_firstSub; t; t = t->m_next)
        if (t->m_type == type) return t;
    return nullptr;
}

// Tells whether a track is this one or lies anywhere below it; the track itself counts. The walk
// uses its own stack, and the seen list ends it when a sub-track leads back to a track above.
bool CSequenceBaseTrack::Holds(const CSequenceBaseTrack* track) const
{
    std::vector<const CSequenceBaseTrack*> pending{this}, seen;
    while (!pending.empty())
    {
        const CSequenceBaseTrack* t = pending.back();
        pending.pop_back();
        if (t == track) return true;
        if (std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
        seen.push_back(t);
        for (const CSequenceBaseTrack* sub = t->m_firstSub; sub; sub = sub->m_next)
        {
            if (std::find(seen.begin(), seen.end(), sub) != seen.end()) break;
            pending.push_back(sub);
        }
    }
    return false;
}

namespace
{
// Where a list of tracks lives: a track's sub-tracks or a sequence's tracks.
struct TrackList
{
    KXObjectBase* holder = nullptr;
    CSequenceBaseTrack** first = nullptr;
    CSequenceBaseTrack** last = nullptr;
};

// Makes the list hold `order` and nothing else, each track owned by parent
// (sub-tracks) or sequence (top-level tracks). The tracks leave the lists
// they are in first, so that no other list loses what follows them; those
// this list lets go are destroyed when nothing collects, else cut loose.
void ReplaceTrackList(TrackList list, CSequenceBaseTrack* parent, CSequence* sequence,
                      const std::vector<CSequenceBaseTrack*>& order)
{
    // Kept tracks leave first, so the loop below meets only those that are being dropped. The
    // order must not name a track twice, as the second linking would tie it to itself.
    for (CSequenceBaseTrack* t : order)
        t->LeaveList();
    for (CSequenceBaseTrack* t = *list.first; t;)
    {
        CSequenceBaseTrack* next = t->m_next;
        if (Sequence_CollectorOwns())
        {
            t->m_prev = t->m_next = t->m_parent = nullptr;
            t->m_sequence = nullptr;
        }
        else
        {
            delete t;
        }
        t = next;
    }
    *list.first = *list.last = nullptr;
    CSequenceBaseTrack* prev = nullptr;
    for (CSequenceBaseTrack* t : order)
    {
        t->m_parent = parent, GC_WriteBarrier(t, parent);
        t->m_sequence = sequence, GC_WriteBarrier(t, sequence);
        t->m_prev = prev, GC_WriteBarrier(t, prev);
        t->m_next = nullptr;
        if (prev)
            prev->m_next = t, GC_WriteBarrier(prev, t);
        else
            *list.first = t;
        GC_WriteBarrier(list.holder, t);
        prev = t;
    }
    *list.last = prev;
}
} // namespace

void CSequenceBaseTrack::LeaveList()
{
    TrackList list;
    if (m_parent)
        list = {m_parent, &m_parent->m_firstSub, &m_parent->m_lastSub};
    else if (m_sequence)
        list = {m_sequence, &m_sequence->m_firstTrack, &m_sequence->m_lastTrack};
    // Only a list that still holds the track is mended: the neighbours of
    // one that let it go may be gone.
    bool listed = false;
    // This only compares addresses along the holder's list and does not follow the track's own
    // neighbours, which are read once the track is known to be in it.
    if (list.first)
        for (CSequenceBaseTrack* t = *list.first; t && !listed; t = t->m_next)
            listed = t == this;
    if (listed)
    {
        if (m_prev)
            m_prev->m_next = m_next, GC_WriteBarrier(m_prev, m_next);
        else
            *list.first = m_next, GC_WriteBarrier(list.holder, m_next);
        if (m_next)
            m_next->m_prev = m_prev, GC_WriteBarrier(m_next, m_prev);
        else
            *list.last = m_prev;
    }
    m_prev = m_next = m_parent = nullptr;
    m_sequence = nullptr;
}

void CSequenceBaseTrack::SetSubTracks(const std::vector<CSequenceBaseTrack*>& tracks)
{
    ReplaceTrackList({this, &m_firstSub, &m_lastSub}, this, nullptr, tracks);
}

void CSequenceBaseTrack::SetSubTrackOfType(CSequenceBaseTrack* track, int32_t type)
{
    // Puts the track where the first one of this type stood, so the order of the others is kept.
    // Null removes the old one, and without an old one the track is simply added. The replaced
    // track is cut loose and not deleted.
    CSequenceBaseTrack* old = FindSubTrackOfType(type);
    if (old == track) return;
    // The track leaves the list it is in first (this one further down, or
    // another): it would otherwise be in two places.
    if (track) track->LeaveList();
    if (!old)
    {
        if (track) AddSubTrack(track);
        return;
    }
    // Read only now: if the new track stood next to the old one, LeaveList has just changed these
    // links.
    CSequenceBaseTrack* prev = old->m_prev;
    CSequenceBaseTrack* next = old->m_next;
    if (track)
    {
        track->m_parent = this;
        track->m_prev = prev;
        track->m_next = next;
        GC_WriteBarrier(this, track);
        GC_WriteBarrier(track, this);
    }
    // What each neighbour will point to: the new track, or with none the neighbour on the other
    // side, which closes the gap.
    CSequenceBaseTrack* in = track ? track : next;
    CSequenceBaseTrack* before = track ? track : prev;
    if (prev)
        prev->m_next = in, GC_WriteBarrier(prev, in);
    else
        m_firstSub = in;
    if (next)
        next->m_prev = before, GC_WriteBarrier(next, before);
    else
        m_lastSub = before;
    old->m_prev = old->m_next = old->m_parent = nullptr;
}

// Gives the image index as a fraction between keys, or -1 when no key covers t. From image 0 on
// frame 0 to image 1 on frame 10, time 5 gives 0.5. The last key advances by one image over its
// own length: image 3 on frame 30 with length 10 gives 3.5 at 35.
float CSequenceSpriteFramesTrack::GetFrameAt(float t)
{
    IKeyframeStore* store = GetKeyframeStore();
    if (!store) return -1.0f;
    const int32_t at = store->FindKeyAt(t, 0.0f, false);
    if (at < 0) return -1.0f;
    const Keyframe* cur = store->At(at);
    const Keyframe* next = store->At(at + 1);
    auto image = [](const Keyframe* k, float* out) {
        auto* key = k ? TrackKey_As<CSpriteFramesTrackKey>(k->GetFirstKey()) : nullptr;
        if (key) *out = float(key->m_imageIndex);
        return key != nullptr;
    };
    float a = 0.0f, b = 0.0f;
    const bool hasCur = image(cur, &a), hasNext = image(next, &b);
    if (!hasCur) return hasNext ? b : -1.0f;
    if (hasNext) return a + (t - cur->m_frame) / (next->m_frame - cur->m_frame) * (b - a);
    float end = cur->m_frame + cur->m_length;
    // Only a stretched key can cover t with a length of zero. It is treated as one frame long so
    // that the division below has a width.
    if (end == cur->m_frame) end += 1.0f;
    return a + (t - cur->m_frame) / (end - cur->m_frame);
}

namespace
{
template <typename T> CSequenceBaseTrack* MakeTrack(int32_t type, int32_t keyKind)
{
    auto* track = new T();
    GCOwnerScope keep(track); // through the allocations below
    track->m_type = type;
    // Only tracks with keyframes answer a place for a store; for the others this is null and they
    // get none. SetupProperties comes last and so finds the type and the store already set.
    if (IKeyframeStore** ref = track->GetKeyframeStoreRef())
    {
        *ref = KeyframeStore_Create(keyKind);
        GC_WriteBarrier(track, *ref);
    }
    track->SetupProperties();
    return track;
}

struct TrackTypeName
{
    const char* name;
    int32_t type;
};
const TrackTypeName kTrackTypes[] = {
    {"GraphicTrack", TRACK_GRAPHIC},       {"AudioTrack", TRACK_AUDIO},
    {"RealTrack", TRACK_REAL},             {"ColourTrack", TRACK_COLOUR},
    {"BoolTrack", TRACK_BOOL},             {"StringTrack", TRACK_STRING},
    {"SequenceTrack", TRACK_SEQUENCE},     {"ClipMaskTrack", TRACK_CLIPMASK},
    {"ClipMask_Mask", TRACK_CLIPMASK_MASK}, {"ClipMask_Subject", TRACK_CLIPMASK_SUBJECT},
    {"GroupTrack", TRACK_GROUP},           {"SpriteFramesTrack", TRACK_SPRITEFRAMES},
    {"InstanceTrack", TRACK_INSTANCE},     {"TextTrack", TRACK_TEXT},
    {"ParticleTrack", TRACK_PARTICLE},
};

// Several spellings share a number, such as rotation and image_angle. Some entries are written
// texteffect_ and others textEffect_, so a lookup that minds case must match each one exactly as
// it stands here.
const TrackTypeName kSubTypes[] = {
    {"gain", 5},
    {"pitch", 6},
    {"falloff", 7},
    {"rotation", 8},
    {"image_angle", 8},
    {"blend_add", 9},
    {"blend_multiply", 10},
    {"image_blend", 10},
    {"mask", 12},
    {"subject", 13},
    {"position", 14},
    {"scale", 15},
    {"origin", 16},
    {"image_speed", 17},
    {"image_index", 18},
    {"frameSize", 20},
    {"frame_size", 20},
    {"characterSpacing", 21},
    {"character_spacing", 21},
    {"lineSpacing", 22},
    {"line_spacing", 22},
    {"paragraphSpacing", 23},
    {"paragraph_spacing", 23},
    {"texteffect_thickness", 24},
    {"texteffect_coreColour", 25},
    {"texteffect_glowStart", 26},
    {"texteffect_glowEnd", 27},
    {"texteffect_glowColour", 28},
    {"texteffect_outlineDist", 29},
    {"texteffect_outlineColour", 30},
    {"textEffect_shadowSoftness", 31},
    {"textEffect_shadowOffset", 32},
    {"textEffect_shadowColour", 33},
};
} // namespace

int32_t SequenceTrack_TypeFromName(const char* name)
{
    if (!name) return 0;
    for (const TrackTypeName& t : kTrackTypes)
        if (std::strcmp(t.name, name) == 0) return t.type;
    return 0;
}

int32_t SequenceTrack_SubTypeFromName(const char* name, bool anyCase)
{
    // The answer 0 means that the name is absent or unknown; no entry of the table uses that
    // number.
    if (!name) return 0;
    for (const TrackTypeName& t : kSubTypes)
        if ((anyCase ? strcasecmp(t.name, name) : std::strcmp(t.name, name)) == 0) return t.type;
    return 0;
}

CSequenceBaseTrack* SequenceTrack_Create(int32_t type)
{
    switch (type)
    {
    case TRACK_GRAPHIC: return MakeTrack<CSequenceGraphicTrack>(type, type);
    case TRACK_AUDIO: return MakeTrack<CSequenceAudioTrack>(type, type);
    case TRACK_REAL: return MakeTrack<CSequenceRealTrack>(type, type);
    case TRACK_COLOUR: return MakeTrack<CSequenceColorTrack>(type, type);
    case TRACK_BOOL: return MakeTrack<CSequenceBoolTrack>(type, type);
    case TRACK_STRING: return MakeTrack<CSequenceStringTrack>(type, type);
    case TRACK_SEQUENCE: return MakeTrack<CSequenceSequenceTrack>(type, type);
    case TRACK_CLIPMASK: return MakeTrack<CSequenceClipMaskTrack>(type, type);
    case TRACK_CLIPMASK_MASK: return MakeTrack<CSequenceClipMask_MaskTrack>(type, type);
    case TRACK_CLIPMASK_SUBJECT: return MakeTrack<CSequenceClipMask_SubjectTrack>(type, type);
    case TRACK_GROUP: return MakeTrack<CSequenceGroupTrack>(type, type);
    case TRACK_SPRITEFRAMES: return MakeTrack<CSequenceSpriteFramesTrack>(type, type);
    case TRACK_INSTANCE: return MakeTrack<CSequenceInstanceTrack>(type, type);
    case TRACK_TEXT: return MakeTrack<CSequenceTextTrack>(type, type);
    case TRACK_PARTICLE: return MakeTrack<CSequenceParticleTrack>(type, type);
    default: return nullptr;
    }
}

CSequenceBaseTrack* SequenceTrack_FindById(uint32_t id)
{
    return TrackRegistry().Find(id);
}

uint32_t SequenceTrack_NextId()
{
    return g_NextTrackId;
}

// ---------------------------------------------------------------------------
// Sequences

CSequence::CSequence() : m_eventMap(8)
{
    m_kind = OBJECT_KIND_SEQUENCE;
    // Each allocation may collect: the sequence holds what it made so far.
    GCOwnerScope keep(this);
    m_messageEvents = KeyframeStore_Create(KEY_KIND_MESSAGE);
    GC_WriteBarrier(this, m_messageEvents);
    m_moments = KeyframeStore_Create(KEY_KIND_MOMENT);
    GC_WriteBarrier(this, m_moments);
    SequenceProperties_Setup(this);
    // Game preparation replaces these by the sequence's event methods.
    for (const char* name : {"event_create", "event_destroy", "event_clean_up", "event_step", "event_step_begin",
                             "event_step_end", "event_async_system", "event_broadcast_message"})
        SetMemberReal(name, -1.0, 0);
}

CSequence::~CSequence()
{
    // Makes sure that the table does not keep a sequence that is deleted directly. If it was taken
    // out before, the flag is clear and the table is not touched.
    TakeFromTable(g_Sequences.sequences, g_Sequences.sequenceCount, this);
    if (!Sequence_CollectorOwns())
    {
        delete m_messageEvents;
        delete m_moments;
        // Nothing else owns the top-level tracks when nothing collects them.
        for (CSequenceBaseTrack* t = m_firstTrack; t;)
        {
            CSequenceBaseTrack* next = t->m_next;
            delete t;
            t = next;
        }
    }
    delete[] m_name;
}

bool CSequence::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    Push(m_messageEvents);
    Push(m_moments);
    for (CSequenceBaseTrack* t = m_firstTrack; t; t = t->m_next)
        Push(t);
    return true;
}

// Adds at the head, so adding A, B and C gives the list C, B, A; SetTracks reverses its input to
// reach the same order. The track must have left any other list first.
void CSequence::AddTrack(CSequenceBaseTrack* track)
{
    track->m_parent = nullptr;
    track->m_sequence = this;
    track->m_prev = nullptr;
    track->m_next = m_firstTrack;
    if (m_firstTrack) m_firstTrack->m_prev = track;
    m_firstTrack = track;
    if (!m_lastTrack) m_lastTrack = track;
    GC_WriteBarrier(this, track);
    GC_WriteBarrier(track, this);
}

void CSequence::SetTracks(const std::vector<CSequenceBaseTrack*>& tracks)
{
    // Each goes in at the head, first first: the list runs backwards, as
    // the loader builds it.
    ReplaceTrackList({this, &m_firstTrack, &m_lastTrack}, nullptr, this, {tracks.rbegin(), tracks.rend()});
}

CSequenceInstance::CSequenceInstance()
{
    m_kind = OBJECT_KIND_SEQUENCE_INSTANCE;
    SequenceProperties_Setup(this);
}

CSequenceInstance::~CSequenceInstance()
{
    // May run after ClearWeakRefs or Sequence_DestroyInstance has already done the same, so
    // ReleaseAudio has to bear repeated calls.
    ReleaseAudio();
    if (!Sequence_CollectorOwns()) DestroyNodes(m_rootNode);
}

bool CSequenceInstance::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    // The sequence and the bound instances are known by number only and are looked up for each
    // marking, so one that has gone is not reached through an old pointer.
    Push(Sequence_Get(m_sequenceIndex));
    Push(m_rootNode);
    for (auto& e : m_bindings)
        if (e.v.instanceId >= 0) Push(Instance_FindById(e.v.instanceId));
    return true;
}

void CSequenceInstance::ClearWeakRefs()
{
    // Only the audio: the instance keeps its own weak references.
    ReleaseAudio();
}

// ---------------------------------------------------------------------------
// Evaluation nodes

TrackEvalNode::TrackEvalNode()
{
    m_kind = OBJECT_KIND_EVAL_NODE;
    SequenceProperties_Setup(this);
}

TrackEvalNode::~TrackEvalNode()
{
    delete m_params.textEffects;
}

bool TrackEvalNode::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    Push(m_track);
    // The sequence parameter is read only on a sequence track; on other tracks it is not treated
    // as a reference.
    if (m_track && m_track->m_type == TRACK_SEQUENCE) Push(m_params.sequence);
    Push(m_parent);
    Push(m_next);
    Push(m_firstChild);
    return true;
}

// Allocated on first use, so a node that draws no text effects carries only a null pointer. The
// node's destructor frees it.
TextEffectParams& TrackEvalNode::TextEffects()
{
    if (!m_params.textEffects) m_params.textEffects = new TextEffectParams();
    return *m_params.textEffects;
}

void TrackEvalNode::ComposeMatrix()
{
    // T(-origin) . S(scale) . Rz(rotation) . T(position), row vectors.
    TrackEvalParams& p = m_params;
    const float r = p.rotation * 0.017453292f;
    const float c = std::cos(r), s = std::sin(r);
    const float ax = p.scalex * c, ay = -p.scalex * s; // row 0, the engine's z rotation
    const float bx = p.scaley * s, by = p.scaley * c;  // row 1
    float* m = p.matrix;
    std::fill(m, m + 16, 0.0f);
    m[0] = ax, m[1] = ay;
    m[4] = bx, m[5] = by;
    m[10] = 1.0f;
    // Chosen so that the origin lands on the position. With scale 2, rotation 90, origin (1, 0)
    // and position (10, 20), row 0 is (0, -2) and the last row becomes (10, 22), up to rounding.
    // The point (1, 0) then maps to (0 + 10, -2 + 22) = (10, 20).
    m[12] = -p.xorigin * ax - p.yorigin * bx + p.posx;
    m[13] = -p.xorigin * ay - p.yorigin * by + p.posy;
    m[15] = 1.0f;
}

CSequence* Sequence_Alloc()
{
    auto* sequence = new CSequence();
    const int32_t slot = PlaceInTable(g_Sequences.sequences, g_Sequences.sequenceCount, sequence);
    if (slot < 0)
    {
        delete sequence;
        return nullptr;
    }
    sequence->m_index = slot;
    return sequence;
}

CSequenceInstance* Sequence_AllocInstance()
{
    auto* instance = new CSequenceInstance();
    const int32_t slot = PlaceInTable(g_Sequences.instances, g_Sequences.instanceCount, instance);
    if (slot < 0)
    {
        delete instance;
        return nullptr;
    }
    instance->m_index = slot;
    return instance;
}

CSequence* Sequence_Get(int32_t index)
{
    // Out of range and emptied slots both give null, so callers can pass a stored index, or -1,
    // without testing it first.
    return index >= 0 && size_t(index) < g_Sequences.sequences.size() ? g_Sequences.sequences[size_t(index)] : nullptr;
}

CSequenceInstance* Sequence_GetInstance(int32_t index)
{
    return index >= 0 && size_t(index) < g_Sequences.instances.size() ? g_Sequences.instances[size_t(index)] : nullptr;
}

bool Sequence_Exists(int32_t index)
{
    return Sequence_Get(index) != nullptr;
}

CSequence* Sequence_FindByName(const char* name)
{
    if (!name) return nullptr;
    for (CSequence* s : g_Sequences.sequences)
        if (s && s->m_name && std::strcmp(s->m_name, name) == 0) return s;
    return nullptr;
}

int32_t Sequence_FindIndex(const char* name)
{
    const CSequence* s = Sequence_FindByName(name);
    return s ? s->m_index : -1;
}

const char* Sequence_GetName(int32_t index)
{
    const CSequence* s = Sequence_Get(index);
    return s ? s->m_name : nullptr;
}

void Sequence_GetIds(std::vector<int32_t>& ids)
{
    for (size_t i = 0; i < g_Sequences.sequences.size(); ++i)
        if (g_Sequences.sequences[i]) ids.push_back(int32_t(i));
}

int32_t Sequence_Count()
{
    return g_Sequences.sequenceCount;
}

int32_t Sequence_SlotCount()
{
    return int32_t(g_Sequences.sequences.size());
}

void Sequence_Destroy(CSequence* sequence)
{
    if (!sequence) return;
    // Unlike AnimCurve_Destroy, this goes on to release the sequence even if the table did not
    // hold it, so it must not be called twice for one sequence.
    TakeFromTable(g_Sequences.sequences, g_Sequences.sequenceCount, sequence);
    Release(sequence);
}

void Sequence_DestroyInstance(CSequenceInstance* instance)
{
    if (!instance) return;
    // What lives outside the instance is let go at once, because with a collector the object
    // itself may linger until a later sweep. The particle systems have to go here, as the
    // destructor does not touch them.
    instance->ReleaseInstances();
    instance->ReleaseAudio();
    for (auto& e : instance->m_particles)
        if (e.v != -1) ParticleSystem_Destroy(e.v);
    instance->m_particles.Clear();
    instance->m_particleKeys.Clear();
    // An instance that has already left the table is not released a second time.
    if (!TakeFromTable(g_Sequences.instances, g_Sequences.instanceCount, instance)) return;
    Release(instance);
}

void Sequence_ReleaseEmbedded(CSequence* sequence)
{
    // For a sequence that something other than the table holds: the table is neither searched nor
    // changed.
    Release(sequence);
}

void Sequence_FreeTable()
{
    // The flags are cleared for the whole table before anything is released. Without a collector
    // the release runs the destructor at once, which would otherwise search and edit the vector
    // being walked here.
    for (CSequence* s : g_Sequences.sequences)
        if (s) s->m_inTable = 0;
    for (CSequenceInstance* i : g_Sequences.instances)
        if (i) i->m_inTable = 0;
    for (CSequence* s : g_Sequences.sequences)
        Release(s);
    for (CSequenceInstance* i : g_Sequences.instances)
        Release(i);
    g_Sequences = SequenceTable{};
}

void Sequence_RootTables()
{
    // PlaceInTable roots an object only if the collector is active at that moment. This adds what
    // the tables were given before that, which nothing else would keep alive.
    if (!Sequence_CollectorOwns()) return;
    for (CSequence* s : g_Sequences.sequences)
        GC_AddToRootContainer(s);
    for (CSequenceInstance* i : g_Sequences.instances)
        GC_AddToRootContainer(i);
    for (CAnimCurve* c : g_Curves.curves)
        GC_AddToRootContainer(c);
}

void Sequence_FreeAll()
{
    // Sequences go before curves. Without a collector, a track's destructor deletes its embedded
    // curves and empties their slots, so what is left in the curve table afterwards has not been
    // freed yet. In the other order those curves would be freed twice.
    Sequence_FreeTable();
    std::vector<CAnimCurve*> curves;
    // The table is emptied before its curves are released, so no destructor finds it half torn
    // down.
    curves.swap(g_Curves.curves);
    g_Curves.count = 0;
    for (CAnimCurve* c : curves)
        if (c) c->m_inTable = 0;
    for (CAnimCurve* c : curves)
        Release(c);
}

namespace
{
void CollectObjects(const CSequenceBaseTrack* track, std::vector<int32_t>& out, std::vector<const CSequence*>& walking)
{
    // Siblings are walked in the loop; sub-tracks and nested sequences recurse. Object indices are
    // added in the order they are met, each once, so the output also serves as the test for
    // duplicates.
    for (; track; track = track->m_next)
    {
        IKeyframeStore* store = const_cast<CSequenceBaseTrack*>(track)->GetKeyframeStore();
        if (track->m_type == TRACK_INSTANCE && store)
            for (const Keyframe* k : store->m_keys)
                for (auto& e : *k->m_channels)
                {
                    const auto* key = TrackKey_As<CInstanceTrackKey>(e.v);
                    const int32_t object = key ? key->m_objectIndex : -1;
                    if (object != -1 && std::find(out.begin(), out.end(), object) == out.end())
                        out.push_back(object);
                }
        if (track->m_type == TRACK_SEQUENCE && store)
            for (const Keyframe* k : store->m_keys)
                for (auto& e : *k->m_channels)
                {
                    const auto* key = TrackKey_As<CSequenceTrackKey>(e.v);
                    const CSequence* nested = key ? Sequence_Get(key->m_sequence) : nullptr;
                    // A sequence that nests itself is walked once.
                    if (!nested || std::find(walking.begin(), walking.end(), nested) != walking.end()) continue;
                    // The vector holds the chain of sequences now being walked. If A nests B and B
                    // nests A, the chain is A, B and the second A is skipped. Popping afterwards
                    // lets the same sequence be entered again from another branch.
                    walking.push_back(nested);
                    CollectObjects(nested->m_firstTrack, out, walking);
                    walking.pop_back();
                }
        CollectObjects(track->m_firstSub, out, walking);
    }
}
} // namespace

std::vector<int32_t> Sequence_GetObjects(CSequence* sequence)
{
    std::vector<int32_t> out;
    if (!sequence) return out;
    std::vector<const CSequence*> walking{sequence};
    CollectObjects(sequence->m_firstTrack, out, walking);
    return out;
}

uint32_t Sequence_KeyPathHash(const void* const* path, int32_t count)
{
    uint32_t h = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        // Only the low 32 bits of each address count. The hash rests on where objects lie in
        // memory, so it has no meaning in another run of the program.
        const uint32_t x = uint32_t(uintptr_t(path[i]));
        // The position in the path changes the shift, so the same tracks in another order usually
        // hash differently. For i = 0, k is 7 and x is shifted left by 24 and right by 7. Both
        // amounts stay within 0..31, as C++ requires for a 32-bit value.
        const uint32_t k = uint32_t(i + 7) & 31u;
        // Not a rotation: the left shift is by 31 - k.
        h ^= (x << (31 - k)) | (x >> k);
    }
    return h;
}

// ---------------------------------------------------------------------------
// Script values as sequence objects.

namespace
{
// Leaves the caller three cases: a struct of the right kind gives the object; any other struct
// gives null with isStruct set, and the caller stops; a value that is no struct gives null with
// isStruct clear, and the caller goes on to read it as an index, id or name.
KXObjectBase* StructOfKind(const RValue& v, int32_t kind, bool* isStruct)
{
    *isStruct = v.Kind() == VALUE_OBJECT;
    return *isStruct && v.pObj && v.pObj->m_kind == kind ? v.pObj : nullptr;
}
} // namespace

CAnimCurve* AnimCurve_FromValue(const RValue* args, int32_t i)
{
    bool isStruct = false;
    if (KXObjectBase* o = StructOfKind(args[i], OBJECT_KIND_ANIMCURVE, &isStruct))
        return static_cast<CAnimCurve*>(o);
    if (isStruct)
        return nullptr;
    // Tested against the slots, not the curves in use: destroying one curve
    // leaves the others' indices valid. An emptied slot gives null.
    const int32_t index = Arg_GetResource(args, i, REFTYPE_ANIMCURVE, AnimCurve_SlotCount(), nullptr, false, false);
    return AnimCurve_Get(index);
}

CSequence* Sequence_FromValue(const RValue* args, int32_t i)
{
    bool isStruct = false;
    if (KXObjectBase* o = StructOfKind(args[i], OBJECT_KIND_SEQUENCE, &isStruct))
        return static_cast<CSequence*>(o);
    if (isStruct)
        return nullptr;
    // A string is taken as a sequence's name and tried before the value is read as an index. An
    // unknown name gives null.
    if (args[i].Kind() == VALUE_STRING)
        return Sequence_FindByName(Arg_GetString(args, i));
    const int32_t index = Arg_GetResource(args, i, REFTYPE_SEQUENCE, Sequence_SlotCount(), nullptr, false, false);
    return Sequence_Get(index);
}

CSequenceBaseTrack* SequenceTrack_FromValue(const RValue* args, int32_t i)
{
    bool isStruct = false;
    if (KXObjectBase* o = StructOfKind(args[i], OBJECT_KIND_TRACK, &isStruct))
        return static_cast<CSequenceBaseTrack*>(static_cast<CSequenceBaseClass*>(o));
    if (isStruct)
        return nullptr;
    // Tracks have no slot table, so a number is taken as the track's id. An id that is not
    // registered gives null.
    return SequenceTrack_FindById(uint32_t(Arg_GetInt32(args, i)));
}
