/*
 * Keeps a tree of timers under three roots and calls a script callback whenever a timer's period
 * has passed. Roots 0 and 2 collect real time between steps, and root 1 receives the step's delta;
 * TimeSource_TickRoots hands all of it down the trees first, then walks them and fires what is
 * due. Parents own their children, while g_Index merely maps ids to roots 0 and 1 and to sources
 * made by TimeSource_Create. Delayed calls hang under root 2 outside the index and are found by
 * searching that root. A source with a callback running in its subtree is only marked for
 * destruction, and the tick removes it later.
 */
#include "Files/Object/TimeSource.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Error.h"
#include "Files/Code/Method.h"
#include "Platform/CHashMap.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Keeps a callback method alive while a time source refers to it.
class TSCallback_GCProxy : public GCProxy
{
  public:
    // The collector does not scan time sources, so the proxy stands in the root container for
    // them. ReleaseCallback clears m_target, after which a proxy that still exists no longer holds
    // the method.
    explicit TSCallback_GCProxy(KXObjectBase* target) : GCProxy("@@TimeSourceCallback@@", false), m_target(target)
    {
        GC_WriteBarrier(this, target);
    }
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override
    {
        if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
        if (m_target) GC_MarkPush(m_target, false);
        return true;
    }

    KXObjectBase* m_target;
};

namespace
{
// The largest double below 2^63. Apply caps periods here because converting a larger double to
// int64_t is undefined.
constexpr int64_t kMaxPeriod = 0x7FFFFFFFFFFFFC00;

// The next id to hand out, shared by created sources and delayed calls. Each root's constructor
// sets it to its own id plus one, so once the roots exist the first free id is 3.
uint32_t g_NextId = 0;
CTimeSource* g_Roots[3] = {};
// Owns nothing: an entry must be removed no later than its source is deleted, or Lookup returns a
// dangling pointer.
CHashMap<int32_t, CTimeSource*, IntKeyTraits>* g_Index = nullptr;

void Console(const char* text)
{
    g_pDebugConsole->Output("%s\n", text);
}

void NoSuchIndex(int32_t id)
{
    g_pDebugConsole->Output("Error: Index %d does not correspond to an existing time source\n", id);
}

void EnsureRoots()
{
    // Root 0 stands for all three roots and the index, which are made and dropped together. The
    // roots must be built in ascending id order, because the last one built decides g_NextId.
    if (g_Roots[0]) return;
    g_Roots[0] = new CTimeSource(0, TS_KIND_STATELESS_ROOT);
    auto* game = new CStatefulTimeSource(1, TS_KIND_STATEFUL_ROOT);
    game->m_state = TS_STATE_ACTIVE;
    g_Roots[1] = game;
    g_Roots[2] = new CTimeSource(2, TS_KIND_STATELESS_ROOT);
    g_Index = new CHashMap<int32_t, CTimeSource*, IntKeyTraits>();
    // Root 2 is left out, so id 2 is unknown to Lookup and scripts cannot attach sources to it.
    g_Index->Insert(0, g_Roots[0]);
    g_Index->Insert(1, g_Roots[1]);
}

CTimeSource* Lookup(int32_t id)
{
    EnsureRoots();
    CTimeSource** found = g_Index->FindValue(id);
    return found ? *found : nullptr;
}

// Looks the id up, writing the index message when it is unknown.
CTimeSource* LookupOrReport(int32_t id)
{
    CTimeSource* s = Lookup(id);
    if (!s) NoSuchIndex(id);
    return s;
}

bool IsConfigurable(const CTimeSource* s)
{
    return s->m_kind == TS_KIND_CONFIGURABLE || s->m_kind == TS_KIND_SELF_DESTRUCTING;
}

// Self-destructing sources are not counted, so SetStates passes over them and their state has to
// be written directly.
bool IsStateful(const CTimeSource* s)
{
    return s->m_kind == TS_KIND_STATEFUL_ROOT || s->m_kind == TS_KIND_CONFIGURABLE;
}

CConfigurableTimeSource* AsConfigurable(CTimeSource* s)
{
    return static_cast<CConfigurableTimeSource*>(s);
}

// Visits a source before its children. The function must not add or remove children, since the
// loop runs over the live lists.
template <typename F> void ForSubtree(CTimeSource* s, F f)
{
    f(s);
    for (CTimeSource* c : s->m_children)
        ForSubtree(c, f);
}

// A negative from matches every state. Otherwise only sources in exactly that state change, so a
// pause leaves stopped and initial ones alone.
void SetStates(CTimeSource* s, int32_t from, int32_t to)
{
    ForSubtree(s,
               [&](CTimeSource* t)
               {
                   if (!IsStateful(t)) return;
                   auto* st = static_cast<CStatefulTimeSource*>(t);
                   if (from < 0 || st->m_state == from) st->m_state = to;
               });
}

bool InList(const std::vector<CTimeSource*>& list, const CTimeSource* s)
{
    return std::find(list.begin(), list.end(), s) != list.end();
}

// The root's time is cleared once handed on, or the next step would count it again.
void PropagateTime(CTimeSource* root)
{
    for (CTimeSource* c : root->m_children)
        c->AddTime(root->m_accumulated);
    root->m_accumulated = 0;
}

void Tick(CTimeSource* parent)
{
    // Callbacks can add and remove sources, so the loop runs over a copy and checks that each
    // child is still listed before touching it, as a removed one has been deleted. A source added
    // to this parent meanwhile waits for the next step.
    const std::vector<CTimeSource*> copy = parent->m_children;
    for (CTimeSource* child : copy)
    {
        if (!InList(parent->m_children, child)) continue;
        CConfigurableTimeSource* c = AsConfigurable(child);
        if (c->m_destroyPending)
        {
            parent->RemoveChild(child);
            continue;
        }
        if (c->m_state == TS_STATE_ACTIVE)
        {
            if (c->m_elapsed >= c->m_period)
                c->Expire();
            else if (c->m_expiryType == 0 && c->m_units == 0)
            {
                // Expiry type 0 fires at the step nearest to the due time, judging the next step
                // by the length of this one. With a 16000 microsecond step and 5000 remaining it
                // fires now, 5000 early instead of 11000 late; with 9000 remaining it waits.
                const int64_t remaining = c->m_period - c->m_elapsed, t = c->m_accumulated;
                if (remaining <= t && remaining < t - remaining) c->Expire();
            }
        }
        if (!InList(parent->m_children, child)) continue;
        // Children are ticked whether or not this source is active or has just expired, as each
        // carries its own state and time.
        Tick(child);
        // Removal waits until the source's own callback and those of its children have returned,
        // because this loop still uses the source until then.
        if (InList(parent->m_children, child) && c->m_destroyPending) parent->RemoveChild(child);
    }
}

// Unlinks the source from its parent now, or marks it when a callback of it runs.
void DestroyOrDefer(CTimeSource* s, bool tree)
{
    // The search covers the whole subtree: while a callback runs, Tick is still working through
    // the source and its ancestors, so none of them may be deleted yet. When nothing is running,
    // the source is gone on return and the pointer must not be used again.
    if (s->FindInCallback())
        s->MarkForDestroy(tree);
    else
        s->GetParent()->RemoveChild(s);
}

// Must run before the tree is destroyed, since it walks the sources. Ids vanish from the index at
// once, even when the deletion itself is put off.
void UnindexTree(CTimeSource* s)
{
    for (CTimeSource* c : s->m_children)
        UnindexTree(c);
    // The built-in roots stay nameable.
    if (s->m_kind != TS_KIND_STATELESS_ROOT && s->m_kind != TS_KIND_STATEFUL_ROOT) g_Index->Remove(int32_t(s->m_id));
}

// Searches depth first and never returns the starting source. This is how a delayed call is found,
// as it has no index entry.
CTimeSource* FindInSubtree(CTimeSource* s, int32_t id)
{
    for (CTimeSource* c : s->m_children)
    {
        if (int32_t(c->m_id) == id) return c;
        if (CTimeSource* f = FindInSubtree(c, id)) return f;
    }
    return nullptr;
}

// Unit 0 is stored in microseconds and reported in seconds, so 2500000 becomes 2.5. Unit 1 is a
// plain count of frames.
double ToUnits(const CConfigurableTimeSource* c, int64_t v)
{
    return c->m_units == 0 ? double(v) / 1000000.0 : double(v);
}

// The configurable source, or null with the index message.
CConfigurableTimeSource* Configurable(int32_t id)
{
    CTimeSource* s = LookupOrReport(id);
    // A built-in root also yields null, but without a message.
    return s && IsConfigurable(s) ? AsConfigurable(s) : nullptr;
}
} // namespace

// ---------------------------------------------------------------------------
// The sources.

CTimeSource::CTimeSource(uint32_t id, uint32_t kind) : m_kind(kind), m_id(id)
{
    if (kind == TS_KIND_STATELESS_ROOT || kind == TS_KIND_STATEFUL_ROOT) g_NextId = id + 1;
}

CTimeSource::~CTimeSource()
{
    // Deleting a source deletes everything below it, so deleting a root frees its whole tree.
    for (CTimeSource* c : m_children)
        delete c;
    m_children.clear();
}

void CTimeSource::RemoveChild(CTimeSource* child)
{
    // A source asked to remove itself drops all its children and stays. The list is emptied first,
    // so it never holds a deleted child.
    if (child == this)
    {
        std::vector<CTimeSource*> children;
        children.swap(m_children);
        for (CTimeSource* c : children)
            delete c;
        return;
    }
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) return;
    m_children.erase(it);
    delete child;
}

void CTimeSource::AddTime(int64_t microseconds)
{
    // Adds up, because real time can arrive several times between two steps. The configurable
    // override stores the latest amount instead, which Tick uses as the step's length.
    m_accumulated += microseconds;
}

CTimeSource* CTimeSource::FindInCallback()
{
    for (CTimeSource* c : m_children)
        if (CTimeSource* f = c->FindInCallback()) return f;
    return nullptr;
}

void CTimeSource::MarkForDestroy(bool recursive)
{
    // There is no flag at this level, so a built-in root is never marked itself and just passes
    // the request down.
    if (!recursive) return;
    for (CTimeSource* c : m_children)
        c->MarkForDestroy(true);
}

void CStatefulTimeSource::Start()
{
    // Starts the stateful sources of the whole subtree, whatever state they were in.
    SetStates(this, -1, TS_STATE_ACTIVE);
}

CConfigurableTimeSource::CConfigurableTimeSource(CTimeSource* parent)
    : CStatefulTimeSource(g_NextId++, TS_KIND_CONFIGURABLE), m_parent(parent)
{
    // Marks the callback as empty, so that the ReleaseCallback at the start of Apply finds nothing
    // to free.
    m_callback.kind = VALUE_UNSET;
}

CConfigurableTimeSource::~CConfigurableTimeSource()
{
    m_parent = nullptr;
    ReleaseCallback();
    ReleaseArguments();
}

void CConfigurableTimeSource::ReleaseCallback()
{
    // A callback is held in one of two ways: an object through the proxy, with no reference
    // counted here, or any other value directly. Freeing the first kind like the second would drop
    // a reference that was never taken.
    if (m_proxy)
    {
        m_proxy->m_target = nullptr;
        GC_RemoveFromRootContainer(m_proxy);
        m_proxy = nullptr;
        m_callback.v64 = 0; // the proxy held the method; no count to drop
    }
    RValue_FreeIfRefCounted(&m_callback);
    m_callback.v64 = 0;
    m_callback.flags = 0;
    m_callback.kind = VALUE_UNSET;
}

void CConfigurableTimeSource::ReleaseArguments()
{
    // The pointers lead into the copied array, so they go before the array loses its place in the
    // root container.
    m_argumentPointers.clear();
    if (m_argumentCopy) GC_RemoveFromRootContainer(reinterpret_cast<KXObjectBase*>(m_argumentCopy->m_pHolder));
    m_argumentCopy = nullptr;
    m_argumentCount = 0;
}

void CConfigurableTimeSource::RemoveChild(CTimeSource* child)
{
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) return;
    m_children.erase(it);
    delete child;
}

void CConfigurableTimeSource::AddTime(int64_t microseconds)
{
    m_accumulated = microseconds;
    // Unit 1 counts one frame per call, whatever the time passed. Only an active source advances,
    // but its children receive the time regardless, since they have states of their own.
    if (m_state == TS_STATE_ACTIVE) m_elapsed += m_units == 0 ? microseconds : 1;
    for (CTimeSource* c : m_children)
        c->AddTime(microseconds);
}

CTimeSource* CConfigurableTimeSource::FindInCallback()
{
    // Answers with itself first, so a running callback is found without searching the children.
    if (m_inCallback) return this;
    return CTimeSource::FindInCallback();
}

void CConfigurableTimeSource::MarkForDestroy(bool recursive)
{
    m_destroyPending = true;
    CTimeSource::MarkForDestroy(recursive);
}

void CConfigurableTimeSource::Start()
{
    // Only a source that used up its repetitions starts afresh. A paused one, or one stopped
    // midway, goes on with the repetitions and time it had.
    if (m_repetitionsRemaining == 0)
    {
        m_repetitionsRemaining = m_repetitions;
        m_elapsed = 0;
    }
    CStatefulTimeSource::Start();
}

void CConfigurableTimeSource::Expire()
{
    ++m_repetitionsCompleted;
    // Endless sources hold -1, which is never counted down and so never reaches the zero tested
    // below.
    if (m_repetitionsRemaining > 0) --m_repetitionsRemaining;
    // After the last repetition elapsed is set to the period, so no time remains. Otherwise the
    // difference carries over: firing 5000 early leaves elapsed at -5000 and makes the next wait
    // that much longer. When late, whole periods are dropped, so an elapsed of 23 with a period of
    // 10 fires once and leaves 3.
    if (m_repetitionsRemaining == 0)
    {
        if (m_kind == TS_KIND_SELF_DESTRUCTING)
            m_destroyPending = true;
        else
            m_state = TS_STATE_STOPPED;
        m_elapsed = m_period;
    }
    else if (m_elapsed < m_period)
        m_elapsed -= m_period;
    else
        m_elapsed %= m_period;

    // Clears the flag on every way out, including a script exception. If it stayed set, each later
    // destroy of this source would be deferred.
    struct Flag
    {
        bool& f;
        ~Flag() { f = false; }
    } flag{m_inCallback};
    m_inCallback = true;
    // The callback may reconfigure this source, which lets go of the method
    // and the arguments it runs with: call copies, held until it returns.
    RValue callable = m_callback;
    std::vector<RValue*> args = m_argumentPointers;
    GCOwnerScope keepMethod(callable.Kind() == VALUE_OBJECT ? callable.pObj : nullptr);
    // The copied pointers lead into the argument array, so that array must outlive the call even
    // if the callback replaces the arguments.
    GCOwnerScope keepArguments(m_argumentCopy ? reinterpret_cast<KXObjectBase*>(m_argumentCopy->m_pHolder) : nullptr);
    RValue result;
    // The callback runs with the global object as both self and other, as a time source belongs to
    // no instance.
    auto* global = reinterpret_cast<CInstance*>(g_pGlobal);
    Method_Call(global, global, &result, m_argumentCount, &callable, args.data());
}

void CSelfDestructingTimeSource::Expire()
{
    CConfigurableTimeSource::Expire();
}

bool CConfigurableTimeSource::Configure(double period, uint32_t units, const RValue* callback,
                                        const RValue* arguments, int64_t repetitions, uint32_t expiryType)
{
    // Everything is checked before anything changes, so a refused reconfiguration leaves the
    // source running with its old settings.
    if (!Validate(period, units, callback, arguments, repetitions, expiryType)) return false;
    Apply(period, units, callback, arguments, repetitions, expiryType);
    return true;
}

bool CConfigurableTimeSource::Validate(double period, uint32_t units, const RValue* callback,
                                       const RValue* arguments, int64_t repetitions, uint32_t expiryType)
{
    // Comes first because the period checks below depend on the unit. Periods that are too small
    // or not whole only cause a warning, and Apply then clips or truncates them.
    if (units > 1)
    {
        Error_Raise("Illegal time source unit type: %d", int32_t(units));
        Console("Error: Time source units were invalid and so the period could not be validated.");
        Error_Raise("Illegal time source unit type: %d", int32_t(units));
        return false;
    }
    if (units == 0 && period < 0.000001)
        Console("Warning: Second-based time source period was too low and will be clipped (min: 1e-6).");
    if (units == 1 && period < 1)
        Console("Warning: Frame-based time source period was too low and will be clipped (min: 1).");
    if (units == 1 && !(std::trunc(period) == period))
        Console("Warning: Non-integral period for a frame-based time source will be converted to an integer.");
    if (!callback || !RValue_IsCallable(callback))
    {
        Error_Raise("Time source callback must be a method or function");
        return false;
    }
    if (arguments && arguments->Kind() != VALUE_ARRAY)
    {
        Error_Raise("Time source callback arguments must be an array");
        return false;
    }
    // Accepts -1 for endless repetition and any positive count.
    if (repetitions == 0 || repetitions < -1)
    {
        Error_Raise("Illegal time source repetition value: %d", int32_t(repetitions));
        return false;
    }
    if (expiryType > 1)
    {
        Error_Raise("Illegal time source expiry type: %d", int32_t(expiryType));
        return false;
    }
    return true;
}

// Expects values that passed Validate: it reads the callback without a null check and treats any
// arguments as an array.
void CConfigurableTimeSource::Apply(double period, uint32_t units, const RValue* callback,
                                    const RValue* arguments, int64_t repetitions, uint32_t expiryType)
{
    const double minimum = units == 0 ? 0.000001 : 1.0;
    if (!(period >= minimum)) period = minimum; // NaN included
    // Seconds become microseconds, so 0.5 is stored as 500000. The cast below drops fractions,
    // which turns 2.7 frames into 2.
    if (units == 0) period *= 1000000.0;
    m_period = period > 9223372036854774784.0 ? kMaxPeriod : int64_t(period);
    m_units = units;
    m_repetitions = repetitions;
    m_expiryType = expiryType;

    ReleaseCallback();
    if (callback->Kind() == VALUE_OBJECT && callback->pObj)
    {
        // The object pointer is stored without counting a reference, so the proxy in the root
        // container is what keeps it from being collected.
        m_proxy = new TSCallback_GCProxy(callback->pObj);
        GC_AddToRootContainer(m_proxy);
        m_callback.pObj = callback->pObj;
        m_callback.flags = 0;
        m_callback.kind = VALUE_OBJECT;
    }
    else
        m_callback = *callback;

    ReleaseArguments();
    if (arguments)
    {
        RValueArray* source = arguments->pArray;
        const int32_t length = source ? RValueArray_Length(source) : 0;
        // The source keeps an array of its own, so a script that later resizes or refills the one
        // it passed does not disturb the pointers gathered below.
        m_argumentCopy = Array_CopyRange(source, 0, 0, length);
        if (m_argumentCopy)
        {
            GC_AddToRootContainer(reinterpret_cast<KXObjectBase*>(m_argumentCopy->m_pHolder));
            m_argumentCount = RValueArray_Length(m_argumentCopy);
            for (int32_t i = 0; i < m_argumentCount; ++i)
                m_argumentPointers.push_back(RValueArray_Item(m_argumentCopy, i));
        }
    }

    // The whole subtree goes back to its initial state and needs starting again, but only this
    // source has its time and counts reset.
    SetStates(this, -1, TS_STATE_INITIAL);
    m_elapsed = 0;
    m_repetitionsRemaining = repetitions;
    m_repetitionsCompleted = 0;
}

// ---------------------------------------------------------------------------
// The manager.

void TimeSource_Init()
{
    EnsureRoots();
}

void TimeSource_Shutdown()
{
    // Each root deletes its tree. Clearing the root pointers also lets EnsureRoots build
    // everything again later, with ids starting over.
    for (CTimeSource*& r : g_Roots)
    {
        delete r;
        r = nullptr;
    }
    delete g_Index;
    g_Index = nullptr;
    g_NextId = 0;
}

CTimeSource* TimeSource_Find(int32_t id)
{
    return Lookup(id);
}

int32_t TimeSource_Create(int32_t parentId, double period, uint32_t units, const RValue* callback,
                          const RValue* arguments, int64_t repetitions, uint32_t expiryType)
{
    CTimeSource* parent = LookupOrReport(parentId);
    if (!parent) return -1;
    // Checked before the source takes an id, so a failed creation makes nothing.
    if (!CConfigurableTimeSource::Validate(period, units, callback, arguments, repetitions, expiryType)) return -1;
    auto* s = new CConfigurableTimeSource(parent);
    s->Apply(period, units, callback, arguments, repetitions, expiryType);
    // The parent's list owns the source and the index makes its id known; both are needed. Apply
    // left it in the initial state, so it does not run until started.
    parent->m_children.push_back(s);
    g_Index->Insert(int32_t(s->m_id), s);
    return int32_t(s->m_id);
}

int32_t TimeSource_CallLater(double period, uint32_t units, const RValue* callback, bool repeat)
{
    EnsureRoots();
    CTimeSource* root = g_Roots[2];
    if (!CConfigurableTimeSource::Validate(period, units, callback, nullptr, repeat ? -1 : 1, 1)) return -1;
    auto* s = new CSelfDestructingTimeSource(root);
    // One repetition or endless, with expiry type 1, so the call never comes before the full
    // period has passed.
    s->Apply(period, units, callback, nullptr, repeat ? -1 : 1, 1);
    s->m_kind = TS_KIND_SELF_DESTRUCTING;
    // Runs at once, unlike a created source. It gets no index entry, so TimeSource_CallCancel is
    // the way to end it early.
    s->m_state = TS_STATE_ACTIVE;
    root->m_children.push_back(s);
    return int32_t(s->m_id);
}

void TimeSource_CallCancel(int32_t id)
{
    EnsureRoots();
    // A call that has already run and been removed is reported as an unknown index.
    CTimeSource* s = FindInSubtree(g_Roots[2], id);
    if (!s)
    {
        NoSuchIndex(id);
        return;
    }
    DestroyOrDefer(s, false);
}

void TimeSource_Destroy(int32_t id)
{
    CTimeSource* s = LookupOrReport(id);
    if (!s) return;
    if (!IsConfigurable(s))
    {
        Console("Error: Cannot destroy a built-in time source");
        return;
    }
    // Deleting the source would delete its children too and leave their ids in the index, so that
    // is left to TimeSource_DestroyTree, which removes those ids first.
    if (!s->m_children.empty())
    {
        g_pDebugConsole->Output(
            "Error: Cannot destroy the time source (index %d) until its children have been destroyed\n", id);
        return;
    }
    // Done first because the source may be deleted by the next call. The id is unknown from here
    // on, even while the source's callback is still running.
    g_Index->Remove(id);
    DestroyOrDefer(s, false);
}

void TimeSource_DestroyTree(int32_t id)
{
    CTimeSource* s = LookupOrReport(id);
    if (!s) return;
    // Built-in roots are accepted here, unlike in TimeSource_Destroy: they keep their index entry.
    UnindexTree(s);
    DestroyOrDefer(s, true);
}

void TimeSource_Start(int32_t id)
{
    CTimeSource* s = LookupOrReport(id);
    if (!s) return;
    if (!IsStateful(s))
    {
        Console("Error: Cannot change the state of a stateless built-in time source");
        return;
    }
    static_cast<CStatefulTimeSource*>(s)->Start();
}

void TimeSource_Pause(int32_t id)
{
    CTimeSource* s = LookupOrReport(id);
    if (!s) return;
    if (!IsStateful(s))
    {
        Console("Error: Cannot change the state of a stateless built-in time source");
        return;
    }
    // Only active sources are paused, so a later resume does not start ones that were stopped or
    // never started.
    SetStates(s, TS_STATE_ACTIVE, TS_STATE_PAUSED);
}

void TimeSource_Resume(int32_t id)
{
    CTimeSource* s = LookupOrReport(id);
    if (!s) return;
    if (!IsStateful(s))
    {
        Console("Error: Cannot change the state of a stateless built-in time source");
        return;
    }
    // Wakes every paused source in the subtree, including a child that had been paused on its own
    // before its parent was.
    SetStates(s, TS_STATE_PAUSED, TS_STATE_ACTIVE);
}

void TimeSource_Stop(int32_t id)
{
    CTimeSource* s = LookupOrReport(id);
    if (!s) return;
    if (!IsConfigurable(s))
    {
        Console("Error: Cannot stop a built-in time source");
        return;
    }
    // The cast holds for the whole subtree, since only configurable sources are ever added as
    // children. Sources not yet started or already finished are left alone. The remaining
    // repetitions are kept, so a later start goes on with them from the beginning of a period.
    ForSubtree(s,
               [](CTimeSource* t)
               {
                   auto* c = AsConfigurable(t);
                   if (c->m_state != TS_STATE_INITIAL && c->m_repetitionsRemaining != 0)
                   {
                       c->m_state = TS_STATE_STOPPED;
                       c->m_elapsed = 0;
                   }
               });
}

void TimeSource_Reset(int32_t id)
{
    CTimeSource* s = LookupOrReport(id);
    if (!s) return;
    if (!IsConfigurable(s))
    {
        Console("Error: Cannot reset a built-in time source");
        return;
    }
    // Children return to the initial state too, but keep their elapsed time and counts.
    SetStates(s, -1, TS_STATE_INITIAL);
    auto* c = AsConfigurable(s);
    c->m_repetitionsRemaining = c->m_repetitions;
    c->m_elapsed = 0;
    c->m_repetitionsCompleted = 0;
}

void TimeSource_Reconfigure(int32_t id, double period, uint32_t units, const RValue* callback,
                            const RValue* arguments, int64_t repetitions, uint32_t expiryType)
{
    CTimeSource* s = LookupOrReport(id);
    if (!s) return;
    if (!IsConfigurable(s))
    {
        Console("Error: Cannot reset a built-in time source");
        return;
    }
    AsConfigurable(s)->Configure(period, units, callback, arguments, repetitions, expiryType);
}

double TimeSource_GetPeriod(int32_t id)
{
    const CConfigurableTimeSource* c = Configurable(id);
    return c ? ToUnits(c, c->m_period) : -1.0;
}

double TimeSource_GetTimeRemaining(int32_t id)
{
    const CConfigurableTimeSource* c = Configurable(id);
    // Held at zero because elapsed can pass the period before the tick fires it. After an early
    // firing elapsed is negative, so the answer can be longer than the period.
    return c ? ToUnits(c, std::max<int64_t>(c->m_period - c->m_elapsed, 0)) : -1.0;
}

int64_t TimeSource_GetRepsCompleted(int32_t id)
{
    const CConfigurableTimeSource* c = Configurable(id);
    return c ? c->m_repetitionsCompleted : -1;
}

int64_t TimeSource_GetRepsRemaining(int32_t id)
{
    const CConfigurableTimeSource* c = Configurable(id);
    // An endless source also gives -1, the same answer as an unknown id.
    return c ? c->m_repetitionsRemaining : -1;
}

int32_t TimeSource_GetUnits(int32_t id)
{
    const CConfigurableTimeSource* c = Configurable(id);
    return c ? int32_t(c->m_units) : -1;
}

int32_t TimeSource_GetParent(int32_t id)
{
    const CConfigurableTimeSource* c = Configurable(id);
    return c && c->m_parent ? int32_t(c->m_parent->m_id) : -1;
}

int32_t TimeSource_GetState(int32_t id)
{
    CTimeSource* s = LookupOrReport(id);
    // Root 0 has no state and gives -1 like an unknown id, whereas root 1 reports its own.
    return s && IsStateful(s) ? static_cast<CStatefulTimeSource*>(s)->m_state : -1;
}

const std::vector<CTimeSource*>* TimeSource_GetChildren(int32_t id)
{
    CTimeSource* s = LookupOrReport(id);
    // Hands out the live list, not a copy, so it changes as children come and go and dies with the
    // source.
    return s ? &s->m_children : nullptr;
}

bool TimeSource_Exists(int32_t id)
{
    return Lookup(id) != nullptr;
}

int32_t TimeSource_CountLive()
{
    EnsureRoots();
    // Delayed calls are missing from the index and so are added from root 2. Its direct children
    // are all of them, since nothing can be created under a source that has no index entry. The
    // loop then takes the two built-in roots off the total.
    int32_t count = int32_t(g_Roots[2]->m_children.size()) + g_Index->GetCount();
    for (int32_t root = 0; root < 2; ++root)
        if (g_Index->Contains(root)) --count;
    return count;
}

double TimeSource_BpmToSeconds(double x)
{
    // 120 beats per minute give 0.5 seconds. Zero, negative values and NaN give infinity.
    return x > 0 ? 60.0 / x : std::numeric_limits<double>::infinity();
}

double TimeSource_SecondsToBpm(double x)
{
    // The same division works both ways: 0.5 seconds give 120 beats per minute.
    return TimeSource_BpmToSeconds(x);
}

void TimeSource_AddRealTime(int64_t microseconds)
{
    EnsureRoots();
    // Root 1 gets no real time; it advances only by the delta passed to TimeSource_TickRoots.
    g_Roots[0]->AddTime(microseconds);
    g_Roots[2]->AddTime(microseconds);
}

void TimeSource_TickRoots(int64_t stepDelta)
{
    EnsureRoots();
    // All time is handed down before the first callback runs, so callbacks see every tree at the
    // same moment, and a source made by one of them gains no time from this step.
    PropagateTime(g_Roots[0]);
    PropagateTime(g_Roots[2]);
    g_Roots[1]->AddTime(stepDelta);
    PropagateTime(g_Roots[1]);
    Tick(g_Roots[0]);
    Tick(g_Roots[2]);
    Tick(g_Roots[1]);
}
