/*
 * Keeps a table of timelines addressed by index and runs the code of one moment at a time for an
 * instance. A timeline is two parallel arrays, moment times and code words, and a code word is
 * either a pointer to an owned event or a tagged script reference. TimeLine_LoadAll replaces the
 * table from the data file, the add and delete calls change it later, and a moment index from the
 * lookups is what TimeLine_RunMoment takes. Code run by a moment can edit the table it came from,
 * so the release of an event depends on which moments are running.
 */
#include "Files/TimeLine/TimeLine.h"

#include "Files/Base/RValue.h"
#include "Files/Code/Method.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Event.h"
#include "Files/Object/Object.h"
#include "Files/Run/Run.h"
#include "Files/Runner/LoadGame.h"
#include "Files/TimeLine/TimeLine_Init.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// A slot's name either points into the loaded data (not ours) or is owned.
struct TimeLineSlot
{
    CTimeLine* timeline = nullptr;
    const char* name = nullptr;
    bool ownsName = false;
};
// The position in this vector is the timeline's index. A slot with a null timeline is a gap, left
// by a zero offset in the file or by a deletion.
std::vector<TimeLineSlot> g_TimeLines;

// Resetting the slot at the end drops the freed pointers, so releasing it again does nothing.
void ReleaseSlot(TimeLineSlot& slot)
{
    delete slot.timeline;
    if (slot.ownsName) delete[] slot.name;
    slot = TimeLineSlot{};
}

// Script words are stored as id * 2 + 1 and are therefore odd, while an event allocated with new
// has an even address. Script 5 is stored as 11.
bool IsScript(uintptr_t code)
{
    return (code & 1u) != 0;
}

// The events of the moments whose code is running, innermost last, and the
// ones an edit took out of a timeline meanwhile: a moment may clear, replace
// or delete itself, and its code must run to its end.
std::vector<uintptr_t> g_Running;
std::vector<CEvent*> g_Retired;

struct RunningMoment
{
    explicit RunningMoment(uintptr_t code) { g_Running.push_back(code); }
    ~RunningMoment()
    {
        // Moments can nest, and an outer one may still be running a retired event, so the list is
        // freed only when the outermost guard ends.
        g_Running.pop_back();
        if (!g_Running.empty()) return;
        for (CEvent* e : g_Retired)
            delete e;
        g_Retired.clear();
    }
    RunningMoment(const RunningMoment&) = delete;
    RunningMoment& operator=(const RunningMoment&) = delete;
};
} // namespace

// ---------------------------------------------------------------------------
// One timeline

CTimeLine::CTimeLine() : m_self(this) {}

CTimeLine::~CTimeLine()
{
    Clear();
}

void CTimeLine::ReleaseCode(uintptr_t code)
{
    // Script references are not owned; only loaded events are.
    if (!code || IsScript(code)) return;
    if (std::find(g_Running.begin(), g_Running.end(), code) != g_Running.end())
        g_Retired.push_back(reinterpret_cast<CEvent*>(code));
    else
        delete reinterpret_cast<CEvent*>(code);
}

void CTimeLine::Clear()
{
    for (size_t i = m_codes.size(); i-- > 0;)
        ReleaseCode(m_codes[i]);
    m_codes.clear();
    m_times.clear();
}

// The record holds the name offset at 0, the moment count at 4 and, from 8 on, pairs of a time and
// an event offset. Times are taken in file order without sorting. A false return leaves the
// timeline empty, since the old moments are cleared first.
bool CTimeLine::Load(DataReader& file, uint32_t recordOffset)
{
    Clear();
    DataReader head = file.Record(recordOffset, 8);
    const uint32_t count = head.Count(4);
    DataReader moments = file.Record(recordOffset + 8u, size_t(count) * 8);
    if (!head.ok() || !moments.ok()) return false;
    // Every event record is read before the timeline takes any of them.
    std::vector<int32_t> times(count), codes(count, -1);
    for (uint32_t j = 0; j < count; ++j)
    {
        times[j] = moments.I32(size_t(j) * 8);
        const uint32_t eventAt = moments.U32(size_t(j) * 8 + 4);
        if (!eventAt) continue;
        DataReader ev = file.Record(eventAt, 8);
        if (ev.U32(4) > 0)
        {
            DataReader first = file.Record(eventAt + 8u, 4);
            DataReader action = file.Record(first.U32(0), 36);
            // Only the first action's code index is used. A moment with no event offset or no
            // actions keeps -1 but still gets an event object below.
            codes[j] = action.I32(32);
            if (!first.ok() || !action.ok()) return false;
        }
        if (!ev.ok()) return false;
    }
    m_times = times;
    m_codes.resize(count);
    for (uint32_t j = 0; j < count; ++j)
    {
        auto* event = new CEvent();
        event->LoadCode(codes[j]);
        m_codes[j] = reinterpret_cast<uintptr_t>(event);
    }
    return true;
}

int32_t CTimeLine::FindMomentIndex(double t) const
{
    for (size_t i = 0; i < m_times.size(); ++i)
        if (double(m_times[i]) == t) return int32_t(i);
    return -1;
}

// Gives the first moment at or after t, or the moment count when all are earlier, and relies on
// ascending times. With times 10, 20, 30, t = 15 gives 1 and t = 31 gives 3.
int32_t CTimeLine::FindMoment(double t) const
{
    if (m_times.empty()) return 0;
    if (t > double(m_times.back())) return int32_t(m_times.size());
    for (size_t i = 0; i < m_times.size(); ++i)
        if (double(m_times[i]) >= t) return int32_t(i);
    return int32_t(m_times.size());
}

// Gives the last moment not later than t, or -1 when there is none. With times 10, 20, 30, t = 25
// gives 1 and t = 5 gives -1.
int32_t CTimeLine::FindMomentAtOrBefore(double t) const
{
    if (m_times.empty() || double(m_times[0]) > t) return -1;
    int32_t found = -1;
    for (size_t i = 0; i < m_times.size() && double(m_times[i]) <= t; ++i)
        found = int32_t(i);
    return found;
}

// An index out of range gives 0, which can also be a real moment time.
int32_t CTimeLine::GetMomentTime(int32_t index) const
{
    return index >= 0 && index < GetMomentCount() ? m_times[size_t(index)] : 0;
}

uintptr_t CTimeLine::GetMomentCode(int32_t index) const
{
    return index >= 0 && index < GetMomentCount() ? m_codes[size_t(index)] : 0;
}

void CTimeLine::AddMomentScript(int32_t t, int32_t function)
{
    if (FindMomentIndex(t) >= 0) return;
    size_t at = 0;
    // Both arrays get the insertion at the same position, which keeps them parallel and the times
    // ascending: adding 20 to 10, 30 inserts at 1.
    while (at < m_times.size() && m_times[at] <= t)
        ++at;
    m_times.insert(m_times.begin() + ptrdiff_t(at), t);
    m_codes.insert(m_codes.begin() + ptrdiff_t(at), uintptr_t(function) * 2 + 1);
}

// Replaces the code of the moment already at t; without such a moment nothing changes.
void CTimeLine::InsertMoment(int32_t t, int32_t function)
{
    const int32_t at = FindMomentIndex(t);
    if (at < 0) return;
    ReleaseCode(m_codes[size_t(at)]);
    m_codes[size_t(at)] = uintptr_t(function) * 2 + 1;
}

void CTimeLine::DeleteMoment(int32_t t)
{
    // An empty timeline has no last moment to compare with: nothing to delete.
    if (m_times.empty()) return;
    size_t k = 0;
    while (k < m_times.size() && m_times[k] < t)
        ++k;
    // When t is past every moment, k steps back to the last one and the next test rejects it:
    // deleting 30 from 10, 20 compares 20 with 30 and returns.
    if (k == m_times.size()) k = m_times.size() - 1;
    if (m_times[k] != t) return;
    ReleaseCode(m_codes[k]);
    m_codes.erase(m_codes.begin() + ptrdiff_t(k));
    m_times.erase(m_times.begin() + ptrdiff_t(k));
}

// ---------------------------------------------------------------------------
// The table

void TimeLine_Init()
{
    TimeLine_Free();
}

void TimeLine_Free()
{
    for (TimeLineSlot& slot : g_TimeLines)
        ReleaseSlot(slot);
    g_TimeLines.clear();
    g_TimeLines.shrink_to_fit();
}

void TimeLine_FreeAll()
{
    TimeLine_Free();
}

bool TimeLine_LoadAll(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    DataReader::List list = r.CountedList(0);
    if (!r.ok()) return WAD_ReportDamage("TMLN", "timeline table runs past the chunk");
    // Record and name offsets count from the start of the file, not of the chunk, so they need a
    // reader over the whole file.
    DataReader file(r.File(), r.FileSize());
    TimeLine_Init();
    g_TimeLines.resize(list.count);
    for (uint32_t i = 0; i < list.count; ++i)
    {
        const uint32_t at = list[i];
        // The slot stays empty so that later timelines keep their indices.
        if (!at) continue;
        auto timeline = std::make_unique<CTimeLine>();
        DataReader nameWord = file.Record(at, 4);
        const uint32_t nameAt = nameWord.U32(0);
        const char* name = nameAt ? file.String(nameAt) : nullptr;
        if (!nameWord.ok() || !file.ok() || !timeline->Load(file, at))
        {
            TimeLine_Free();
            return WAD_ReportDamage("TMLN", "timeline record runs past the file");
        }
        g_TimeLines[i].timeline = timeline.release();
        // The name points into the loaded data, which must outlive the slot.
        g_TimeLines[i].name = name;
    }
    return true;
}

bool TimeLine_Prepare()
{
    const int32_t type = g_EventType, number = g_EventNumber;
    g_EventType = EV_TIMELINE_MOMENT;
    // Preparing a moment's event never fails; the walk keeps the event
    // numbers the run sees while it goes.
    for (const TimeLineSlot& slot : g_TimeLines)
        if (slot.timeline)
            for (int32_t m = 0; m < slot.timeline->GetMomentCount(); ++m)
                g_EventNumber = slot.timeline->GetMomentTime(m);
    g_EventType = type;
    g_EventNumber = number;
    return true;
}

// Appends even when there are empty slots, so the new index is the old table length: with three
// slots the result is 3, named "__newtimeline3".
int32_t TimeLine_Add()
{
    const int32_t index = int32_t(g_TimeLines.size());
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "__newtimeline%d", index);
    TimeLineSlot slot;
    slot.timeline = new CTimeLine();
    char* name = new char[std::strlen(buffer) + 1];
    std::memcpy(name, buffer, std::strlen(buffer) + 1);
    slot.name = name;
    slot.ownsName = true;
    g_TimeLines.push_back(slot);
    return index;
}

bool TimeLine_Delete(int32_t index)
{
    if (!TimeLine_Exists(index)) return false;
    // The later timelines and their names move down one index and the last
    // slot empties, so the table keeps its length.
    ReleaseSlot(g_TimeLines[size_t(index)]);
    // Deleting index 1 of A, B, C leaves A, C, empty. Indices held elsewhere for later timelines
    // now name a different one.
    std::rotate(g_TimeLines.begin() + index, g_TimeLines.begin() + index + 1, g_TimeLines.end());
    return true;
}

CTimeLine* TimeLine_Get(int32_t index)
{
    return index >= 0 && size_t(index) < g_TimeLines.size() ? g_TimeLines[size_t(index)].timeline : nullptr;
}

bool TimeLine_Exists(int32_t index)
{
    return TimeLine_Get(index) != nullptr;
}

// Counts empty slots too, so it is the bound for walking indices, not the number of timelines.
int32_t TimeLine_Count()
{
    return int32_t(g_TimeLines.size());
}

int32_t TimeLine_CountUsed()
{
    return int32_t(std::count_if(g_TimeLines.begin(), g_TimeLines.end(),
                                 [](const TimeLineSlot& s) { return s.timeline != nullptr; }));
}

const char* TimeLine_GetName(int32_t index)
{
    if (!TimeLine_Exists(index)) return "<undefined>";
    const char* name = g_TimeLines[size_t(index)].name;
    return name ? name : "<undefined>";
}

// The match is case-sensitive, and among duplicate names the lowest index wins.
int32_t TimeLine_FindIndex(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < g_TimeLines.size(); ++i)
        if (g_TimeLines[i].timeline && g_TimeLines[i].name && std::strcmp(g_TimeLines[i].name, name) == 0)
            return int32_t(i);
    return -1;
}

// Appends to ids without clearing what the caller already has there.
void TimeLine_GetIds(std::vector<int32_t>& ids)
{
    for (size_t i = 0; i < g_TimeLines.size(); ++i)
        if (g_TimeLines[i].timeline) ids.push_back(int32_t(i));
}

// The timeline phase of the game step.
int32_t TimeLine_GetMomentCount(int32_t timeline)
{
    const CTimeLine* t = TimeLine_Get(timeline);
    return t ? t->GetMomentCount() : 0;
}

double TimeLine_GetMomentTime(int32_t timeline, int32_t moment)
{
    const CTimeLine* t = TimeLine_Get(timeline);
    return t ? double(t->GetMomentTime(moment)) : 0.0;
}

int32_t TimeLine_FindMoment(int32_t timeline, double t)
{
    const CTimeLine* tl = TimeLine_Get(timeline);
    return tl ? tl->FindMoment(t) : 0;
}

int32_t TimeLine_FindMomentAtOrBefore(int32_t timeline, double t)
{
    const CTimeLine* tl = TimeLine_Get(timeline);
    return tl ? tl->FindMomentAtOrBefore(t) : -1;
}

void TimeLine_RunMoment(CInstance* instance, int32_t timeline, int32_t moment)
{
    // Once a room change is asked for, the phase's remaining moments wait.
    if (PendingRoom != -1) return;
    const CTimeLine* tl = TimeLine_Get(timeline);
    if (!tl) return;
    const uintptr_t code = tl->GetMomentCode(moment);
    if (!code) return;
    // The moment's code may start other events, so the previous values are kept in locals and put
    // back after it ends.
    const int32_t type = g_EventType, number = g_EventNumber, object = g_EventObject;
    g_EventType = EV_TIMELINE_MOMENT;
    g_EventObject = timeline;
    // Everything needed from the timeline is read before its code runs. That code may delete the
    // timeline, which frees the object at once, so tl must not be used afterwards.
    g_EventNumber = tl->GetMomentTime(moment);
    if (IsScript(code))
    {
        RValue function;
        // (id * 2) + 1 undone with the sign kept: a moment given -1 stays -1.
        function.val = double(intptr_t(code) >> 1);
        function.flags = 0;
        function.kind = VALUE_REAL;
        RValue result;
        Method_Call(instance, instance, &result, 0, &function, nullptr);
        RValue_FreeIfRefCounted(&result);
    }
    else
    {
        // The guard must exist before Execute, so that ReleaseCode finds the event running and
        // retires it instead of deleting it. Script moments need no guard because the timeline
        // does not own them.
        RunningMoment running(code);
        reinterpret_cast<const CEvent*>(code)->Execute(instance, instance);
    }
    g_EventNumber = number;
    g_EventObject = object;
    g_EventType = type;
}
