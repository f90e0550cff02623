#include "Files/Run/Run_Event.h"

#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/ScriptError.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Init.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/RunInternal.h"
#include "Files/Runner/Header.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Platform/Mutex.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

int32_t g_AsyncLoad = -1;

namespace
{
// The common walk: every object on the list of (type, subtype), and each of
// its own instances that is live and existed when the pass began. The visitor
// decides whether to perform the event.
template <typename Visit> void WalkEventList(int32_t type, int32_t subtype, uint64_t pass, Visit&& visit)
{
    for (int32_t objectIndex : ObjectLists_Get(type, subtype))
    {
        CObjectDef* def = Object_FindByIndex(objectIndex);
        if (!def) continue;
        for (InstanceListNode* node = def->m_instances.head; node;)
        {
            // The event may take its instance off the list.
            InstanceListNode* next = node->next;
            CInstance* inst = node->instance;
            if (inst && !(inst->m_instanceFlags & INST_NOT_LIVE) && inst->m_createCounter <= pass)
                visit(inst);
            node = next;
        }
    }
}

void Perform(CInstance* inst, int32_t type, int32_t subtype)
{
    Event_PerformGuarded(inst, inst, type, subtype);
}

struct Box
{
    float left, top, right, bottom;
};

bool HasShape(const CInstance* inst)
{
    return Sprite_Exists(inst->m_spriteIndex) || Sprite_Exists(inst->m_maskIndex);
}

Box BoundingBox(const CInstance* inst)
{
    return {inst->m_bboxLeft, inst->m_bboxTop, inst->m_bboxRight, inst->m_bboxBottom};
}

// The view's area as four corners (x, y pairs, in order around it).
struct Area
{
    float x[4], y[4];
    bool rotated;
    bool empty;
};

Area ViewArea(const CView& view)
{
    Area a{};
    const float vx = std::nearbyint(view.viewX), vy = std::nearbyint(view.viewY);
    const float vw = std::nearbyint(view.viewW), vh = std::nearbyint(view.viewH);
    const float cx[4] = {vx, vx + vw, vx + vw, vx};
    const float cy[4] = {vy, vy, vy + vh, vy + vh};
    a.rotated = std::fabs(view.angle) > 0.0001f;
    const float mx = vx + vw / 2, my = vy + vh / 2;
    const float rad = view.angle * 3.14159265f / 180.0f;
    const float c = std::cos(rad), s = std::sin(rad);
    for (int i = 0; i < 4; ++i)
    {
        if (!a.rotated)
        {
            a.x[i] = cx[i];
            a.y[i] = cy[i];
            continue;
        }
        const float dx = cx[i] - mx, dy = cy[i] - my;
        a.x[i] = mx + dx * c + dy * s;
        a.y[i] = my - dx * s + dy * c;
    }
    return a;
}

// Whether point p lies on the outer side of edge i of the area (corners in order).
float EdgeSide(const Area& a, int i, float px, float py)
{
    const int j = (i + 1) & 3;
    return (a.x[j] - a.x[i]) * (py - a.y[i]) - (a.y[j] - a.y[i]) * (px - a.x[i]);
}

bool Outward(const Area& a, float side)
{
    // The corners run clockwise on screen (y down) unless the area is mirrored.
    const float orientation = EdgeSide(a, 0, a.x[2], a.y[2]);
    return orientation >= 0 ? side < 0 : side > 0;
}

void AreaBounds(const Area& a, Box& b)
{
    b.left = *std::min_element(a.x, a.x + 4);
    b.right = *std::max_element(a.x, a.x + 4);
    b.top = *std::min_element(a.y, a.y + 4);
    b.bottom = *std::max_element(a.y, a.y + 4);
}

// Outside the area: for a box, one edge has all four box corners outside it.
bool OutsideArea(const Area& a, const Box& box)
{
    if (a.empty) return true;
    Box bounds;
    AreaBounds(a, bounds);
    if (box.right < bounds.left || box.left > bounds.right || box.bottom < bounds.top || box.top > bounds.bottom)
        return true;
    if (!a.rotated) return false;
    const float px[4] = {box.left, box.right, box.right, box.left};
    const float py[4] = {box.top, box.top, box.bottom, box.bottom};
    for (int e = 0; e < 4; ++e)
    {
        bool all = true;
        for (int k = 0; k < 4 && all; ++k)
            all = Outward(a, EdgeSide(a, e, px[k], py[k]));
        if (all) return true;
    }
    return false;
}

// Overlapping the area but not wholly inside it.
bool CrossesArea(const Area& a, const Box& box)
{
    if (a.empty || OutsideArea(a, box)) return false;
    const float px[4] = {box.left, box.right, box.right, box.left};
    const float py[4] = {box.top, box.top, box.bottom, box.bottom};
    if (!a.rotated)
    {
        Box b;
        AreaBounds(a, b);
        return box.left < b.left || box.right > b.right || box.top < b.top || box.bottom > b.bottom;
    }
    for (int e = 0; e < 4; ++e)
        for (int k = 0; k < 4; ++k)
            if (Outward(a, EdgeSide(a, e, px[k], py[k]))) return true;
    return false;
}

struct CallbackNode
{
    CallbackNode* next;
    RValue callable;
    RValue argument;
};
CallbackNode* g_CallbackHead = nullptr;
CallbackNode** g_CallbackTail = &g_CallbackHead;

void Root(const RValue& v, bool add)
{
    if (v.Kind() != VALUE_OBJECT || !v.pObj) return;
    if (add)
        GC_AddToRootContainer(v.pObj);
    else
        GC_RemoveFromRootContainer(v.pObj);
}

bool IsAsyncEventNumber(int32_t n)
{
    return (n >= 60 && n <= 64) || (n >= 66 && n <= 75) || n == 80;
}

// What the asynchronous phase takes off the request list under its locks and
// acts on after releasing them.
struct Progress
{
    int32_t id;
    std::string url;
    int64_t contentLength, downloaded;
};
} // namespace

void Event_DispatchStep(int32_t subtype)
{
    const uint64_t pass = g_EventPassCounter++;
    WalkEventList(EV_STEP, subtype, pass, [&](CInstance* inst) { Perform(inst, EV_STEP, subtype); });
}

void Event_DispatchAlarms()
{
    const uint64_t pass = g_EventPassCounter++;
    for (int32_t i = 0; i < INSTANCE_ALARMS; ++i)
        WalkEventList(EV_ALARM, i, pass,
                      [&](CInstance* inst)
                      {
                          // Set to 0 by a script, an alarm becomes -1 without firing.
                          if (inst->m_alarm[i] >= 0) --inst->m_alarm[i];
                          if (inst->m_alarm[i] == 0) Perform(inst, EV_ALARM, i);
                      });
}

void Event_DispatchTimelines()
{
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    const uint64_t pass = g_EventPassCounter++;
    for (CInstance* inst = room->m_active.head; inst;)
    {
        CInstance* next = inst->m_pNext;
        const InstancePathTimeline* rec = inst->PathTimelineIfAny();
        if ((inst->m_instanceFlags & INST_NOT_LIVE) || inst->m_createCounter > pass ||
            !(inst->m_instanceFlags & INST_TIMELINE_RUNNING) || !rec || rec->timelineIndex < 0)
        {
            inst = next;
            continue;
        }
        const int32_t tl = rec->timelineIndex;
        const int32_t count = TimeLine_GetMomentCount(tl);
        if (count <= 0)
        {
            inst = next;
            continue;
        }
        const float p = rec->timelinePosition, s = rec->timelineSpeed;
        if (s >= 0)
        {
            const int32_t from = TimeLine_FindMoment(tl, s == 0 ? rec->timelinePrevPosition : p);
            const int32_t to = TimeLine_FindMoment(tl, p + s);
            for (int32_t m = from; m < to; ++m)
                TimeLine_RunMoment(inst, tl, m);
        }
        else
        {
            const int32_t to = TimeLine_FindMoment(tl, p + s);
            for (int32_t m = TimeLine_FindMomentAtOrBefore(tl, p); m > to && m >= 0; --m)
                TimeLine_RunMoment(inst, tl, m);
        }
        // A moment may have moved the timeline (or ended the instance's record).
        InstancePathTimeline& r = inst->PathTimeline();
        if (r.timelinePosition == p) r.timelinePosition = p + s;
        r.timelinePrevPosition = p;
        if (inst->m_instanceFlags & INST_TIMELINE_LOOP)
        {
            const float last = float(TimeLine_GetMomentTime(tl, count - 1));
            if (s > 0 && r.timelinePosition > last)
                r.timelinePosition = 0;
            else if (s < 0 && r.timelinePosition < 0)
                r.timelinePosition = last;
        }
        inst = next;
    }
}

void Event_DispatchTimeSources()
{
    TimeSource_TickRoots(g_StepDelta);
}

void Event_DispatchOther()
{
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    const float w = float(room->m_width), h = float(room->m_height);

    // Outside room: once per exit; the flag records whether it is outside.
    uint64_t pass = g_EventPassCounter++;
    WalkEventList(EV_OTHER, 0, pass,
                  [&](CInstance* inst)
                  {
                      bool outside;
                      if (!HasShape(inst))
                          outside = inst->m_x < 0 || inst->m_x > w || inst->m_y < 0 || inst->m_y > h;
                      else
                      {
                          const Box b = BoundingBox(inst);
                          outside = b.right < 0 || b.left > w || b.bottom < 0 || b.top > h;
                      }
                      if (outside && !(inst->m_instanceFlags & INST_WAS_OUTSIDE)) Perform(inst, EV_OTHER, 0);
                      if (outside)
                          inst->m_instanceFlags |= INST_WAS_OUTSIDE;
                      else
                          inst->m_instanceFlags &= ~INST_WAS_OUTSIDE;
                  });

    // Intersect boundary: every step it crosses the edge.
    pass = g_EventPassCounter++;
    WalkEventList(EV_OTHER, 1, pass,
                  [&](CInstance* inst)
                  {
                      bool crossing;
                      if (!HasShape(inst))
                          crossing = inst->m_x < 0 || inst->m_x > w || inst->m_y < 0 || inst->m_y > h;
                      else
                      {
                          const Box b = BoundingBox(inst);
                          crossing = b.left < 0 || b.right > w || b.top < 0 || b.bottom > h;
                      }
                      if (crossing) Perform(inst, EV_OTHER, 1);
                  });

    if (!room->m_viewsEnabled) return;
    for (int32_t v = 0; v < ROOM_SLOTS; ++v)
    {
        const CView& view = room->m_views[v];
        if (!view.visible) continue;
        Area area = ViewArea(view);
        // A new-generation view is its camera's area; without a camera it is empty.
        if (g_Header.newGeneration) area.empty = true;
        pass = g_EventPassCounter++;
        WalkEventList(EV_OTHER, 40 + v, pass,
                      [&](CInstance* inst)
                      {
                          const Box b = HasShape(inst) ? BoundingBox(inst)
                                                       : Box{inst->m_x, inst->m_y, inst->m_x, inst->m_y};
                          if (OutsideArea(area, b)) Perform(inst, EV_OTHER, 40 + v);
                      });
        pass = g_EventPassCounter++;
        WalkEventList(EV_OTHER, 50 + v, pass,
                      [&](CInstance* inst)
                      {
                          if (HasShape(inst) && CrossesArea(area, BoundingBox(inst)))
                              Perform(inst, EV_OTHER, 50 + v);
                      });
    }
}

void Event_PerformAsync(int32_t n)
{
    if (!IsAsyncEventNumber(n)) return;
    Sequence_OfferAsyncEvent(n);
    const uint64_t pass = g_EventPassCounter++;
    WalkEventList(EV_OTHER, n, pass, [&](CInstance* inst) { Perform(inst, EV_OTHER, n); });
}

void Event_QueueCallback(const RValue* callable, const RValue* argument)
{
    auto* node = new CallbackNode{nullptr, {}, {}};
    if (callable) node->callable = *callable;
    if (argument) node->argument = *argument;
    // Held by the queue until the call.
    Root(node->callable, true);
    Root(node->argument, true);
    *g_CallbackTail = node;
    g_CallbackTail = &node->next;
}

void Event_DispatchAsyncHttp()
{
    HTTP_Poll();

    // Under the locks only the list is read and changed. Completion
    // functions and events run after the locks are released: an event that
    // starts a request or makes a data structure takes them again, and a
    // request thread waiting on one of them must not wait on the event.
    CallbackNode* callbacks = nullptr;
    std::vector<Progress> progress;
    std::vector<HTTP_REQ_CONTEXT*> done;
    {
        MutexLock http(HTTP_GetMutex());
        MutexLock ds(DS_GetMutex());
        callbacks = g_CallbackHead;
        g_CallbackHead = nullptr;
        g_CallbackTail = &g_CallbackHead;
        for (HTTP_REQ_CONTEXT** link = &g_pHttpRequests; *link;)
        {
            HTTP_REQ_CONTEXT* entry = *link;
            if (!entry->active)
            {
                link = &entry->next;
                continue;
            }
            if (entry->poll) entry->poll(entry);
            if (entry->status == HTTP_STATUS_RECEIVING && entry->completion)
                progress.push_back({entry->id, entry->url ? entry->url : "", entry->contentLength, entry->downloaded});
            if (entry->status == HTTP_STATUS_DONE)
            {
                *link = entry->next;
                entry->next = nullptr;
                done.push_back(entry);
                continue;
            }
            link = &entry->next;
        }
    }

    for (CallbackNode* node = callbacks; node;)
    {
        CallbackNode* next = node->next;
        RValue result;
        RValue arg = node->argument;
        try
        {
            JS_CallRValueWithSelf(g_pGlobal, g_pGlobal, &result, &node->callable, 1, &arg);
        }
        catch (const ScriptErrorRaised& e)
        {
            Error_ReportUnhandled(e);
        }
        RValue_FreeIfRefCounted(&result);
        Root(node->callable, false);
        Root(node->argument, false);
        delete node;
        node = next;
    }

    for (const Progress& p : progress)
    {
        g_AsyncLoad = DS_CreateProgressMap(p.id, p.url.c_str(), p.contentLength, p.downloaded);
        Event_PerformAsync(62);
        if (g_AsyncLoad >= 0) DS_MapDestroy(g_AsyncLoad);
        g_AsyncLoad = -1;
    }

    for (HTTP_REQ_CONTEXT* entry : done)
    {
        g_AsyncLoad = -1;
        if (entry->completion)
        {
            const int32_t n = entry->completion(entry, entry->userData, &g_AsyncLoad);
            if (n >= 60) Event_PerformAsync(n);
            if (g_AsyncLoad >= 0) DS_MapDestroy(g_AsyncLoad);
        }
        g_AsyncLoad = -1;
        if (entry->cleanup) entry->cleanup(entry);
        delete entry;
    }
}
