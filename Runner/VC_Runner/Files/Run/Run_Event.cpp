#include "Files/Run/Run_Event.h"

#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RootHold.h"
#include "Files/Base/ScriptError.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/IO/Gesture.h"
#include "Files/IO/IO_Init.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Option/CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Init.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/RunInternal.h"
#include "Files/Runner/Header.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/Sequence_Play.h"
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

// Motion marks the box stale; the events read it as it stands after the move.
Box BoundingBox(CInstance* inst)
{
    inst->EnsureBoundingBox(true);
    return {inst->m_bboxLeft, inst->m_bboxTop, inst->m_bboxRight, inst->m_bboxBottom};
}

// The view's area as four corners (x, y pairs, in order around it).
struct Area
{
    float x[4], y[4];
    bool rotated;
    bool empty;
};

// The rectangle (vx, vy, vw, vh) turned about its centre by the angle.
Area RectCorners(float vx, float vy, float vw, float vh, float angle)
{
    Area a{};
    const float cx[4] = {vx, vx + vw, vx + vw, vx};
    const float cy[4] = {vy, vy, vy + vh, vy + vh};
    a.rotated = std::fabs(angle) > 0.0001f;
    const float mx = vx + vw / 2, my = vy + vh / 2;
    const float rad = angle * 3.14159265f / 180.0f;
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

Area ViewCorners(const CView& view)
{
    return RectCorners(std::nearbyint(view.viewX), std::nearbyint(view.viewY), std::nearbyint(view.viewW),
                       std::nearbyint(view.viewH), view.angle);
}

// The room area a camera shows: the corners of its view volume on the room's
// plane, from its matrices brought up to date.
Area CameraCorners(int32_t cameraId)
{
    Area a{};
    a.rotated = true;
    CCamera* camera = Camera_Find(g_CameraManager, cameraId);
    if (!camera)
    {
        a.empty = true;
        return a;
    }
    if (camera->m_viewChanged) Camera_Rebuild(camera);
    if (camera->m_proj[11] != 0.0f)
    {
        // A perspective camera shows its rectangle on the room's plane.
        a = RectCorners(camera->m_viewX, camera->m_viewY, camera->m_viewW, camera->m_viewH, camera->m_angle);
        a.rotated = true;
        return a;
    }
    const float* m = camera->m_invViewProj;
    const float u[4] = {-1, 1, 1, -1}, v[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; ++i)
    {
        // The clip-space point (u, v, 0, 1) times the inverse view-projection.
        const float x = u[i] * m[0] + v[i] * m[4] + m[12], y = u[i] * m[1] + v[i] * m[5] + m[13];
        const float w = u[i] * m[3] + v[i] * m[7] + m[15];
        a.x[i] = w != 0 ? x / w : x;
        a.y[i] = w != 0 ? y / w : y;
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
            // Backward the step covers (p + s, p], the mirror of [p, p + s)
            // forward. Bounded by the first moment at or after p + s, the
            // moment just above p + s would be passed without running (and
            // the timeline's first moment would never run).
            const int32_t to = TimeLine_FindMomentAtOrBefore(tl, p + s);
            for (int32_t m = TimeLine_FindMomentAtOrBefore(tl, p); m > to && m >= 0; --m)
                TimeLine_RunMoment(inst, tl, m);
        }
        // A moment may have moved the timeline (or ended the instance's record).
        InstancePathTimeline& r = inst->PathTimeline();
        if (r.timelinePosition == p) r.timelinePosition = p + s;
        r.timelinePrevPosition = p;
        if (inst->m_instanceFlags & INST_TIMELINE_LOOP)
        {
            // The moments just run may have added or removed moments.
            const float last = float(TimeLine_GetMomentTime(tl, TimeLine_GetMomentCount(tl) - 1));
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
        // A new-generation view is its camera's area; without a camera it is empty.
        const Area area = g_Header.newGeneration ? CameraCorners(view.cameraId) : ViewCorners(view);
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
    Sequence_DispatchEvent(7, n);
    Event_PerformOther(n);
}

void Event_PerformOther(int32_t n)
{
    const uint64_t pass = g_EventPassCounter++;
    WalkEventList(EV_OTHER, n, pass, [&](CInstance* inst) { Perform(inst, EV_OTHER, n); });
}

void Event_QueueCallback(const RValue* callable, const RValue* argument)
{
    auto* node = new CallbackNode{nullptr, {}, {}};
    if (callable) node->callable = *callable;
    if (argument) node->argument = *argument;
    // Held by the queue until the call.
    Root_HoldValue(node->callable);
    Root_HoldValue(node->argument);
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
    // Takes the finished entries off the list in list order; the first pass
    // also takes the queued callbacks and the progress of receiving entries.
    auto collect = [&](bool first) {
        MutexLock http(HTTP_GetMutex());
        MutexLock ds(DS_GetMutex());
        if (first)
        {
            callbacks = g_CallbackHead;
            g_CallbackHead = nullptr;
            g_CallbackTail = &g_CallbackHead;
        }
        for (HTTP_REQ_CONTEXT** link = &g_pHttpRequests; *link;)
        {
            HTTP_REQ_CONTEXT* entry = *link;
            if (!entry->active)
            {
                link = &entry->next;
                continue;
            }
            if (first && entry->poll) entry->poll(entry);
            if (first && entry->status == HTTP_STATUS_RECEIVING && entry->completion)
                progress.push_back({entry->id, entry->url ? entry->url : "", entry->contentLength, entry->downloaded});
            if (entry->status == HTTP_STATUS_DONE)
            {
                done.push_back(HTTP_UnlinkRequest(link));
                continue;
            }
            link = &entry->next;
        }
    };
    collect(true);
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
        Root_ReleaseValue(node->callable);
        Root_ReleaseValue(node->argument);
        delete node;
        node = next;
    }

    for (const Progress& p : progress)
    {
        g_AsyncLoad = DS_CreateProgressMap(p.id, p.url.c_str(), p.contentLength, p.downloaded);
        const uint64_t stamp = DS_MapStamp(g_AsyncLoad);
        Event_PerformAsync(62);
        // Only the event's own map: one the handler made after destroying
        // it may have taken its index.
        if (g_AsyncLoad >= 0) DS_MapDestroyIfStamp(g_AsyncLoad, stamp);
        g_AsyncLoad = -1;
    }

    // Entries that the events themselves finish (an event that queues an
    // event) are delivered in this same phase, after the walk starts over.
    while (!done.empty())
    {
        std::vector<HTTP_REQ_CONTEXT*> batch;
        batch.swap(done);
        for (HTTP_REQ_CONTEXT* entry : batch)
        {
            g_AsyncLoad = -1;
            if (entry->completion)
            {
                const int32_t n = entry->completion(entry, entry->userData, &g_AsyncLoad);
                const uint64_t stamp = DS_MapStamp(g_AsyncLoad);
                if (n >= 60) Event_PerformAsync(n);
                if (g_AsyncLoad >= 0) DS_MapDestroyIfStamp(g_AsyncLoad, stamp);
            }
            g_AsyncLoad = -1;
            if (entry->cleanup) entry->cleanup(entry);
            delete entry;
        }
        collect(false);
    }
}

// ---------------------------------------------------------------------------
// The input phases

namespace
{
// The step's mouse position in the room, taken at the start of the mouse phase.
float g_stepMouseX = 0.0f, g_stepMouseY = 0.0f;

// Joysticks: bits 0 and 1 present, bit 16 a probe is due.
uint32_t g_joystickFlags = 1u << 16;
bool g_joystickUsedKnown = false;
bool g_joystickUsed = false;

uint64_t TakePass()
{
    return g_EventPassCounter++;
}

void PerformPass(int32_t type, int32_t subtype)
{
    const uint64_t pass = TakePass();
    WalkEventList(type, subtype, pass, [&](CInstance* inst) { Perform(inst, type, subtype); });
}

void ProbeJoysticks()
{
    LegacyJoystickReading r;
    for (int32_t id = 0; id < 2; ++id)
    {
        if (IO_ReadLegacyJoystick(id, &r))
            g_joystickFlags |= 1u << id;
        else
            g_joystickFlags &= ~(1u << id);
    }
}

bool JoystickEventsUsed()
{
    if (!g_joystickUsedKnown)
    {
        size_t listed = 0;
        for (int32_t base : {16, 31})
        {
            for (int32_t s = base; s <= base + 3; ++s)
                listed += ObjectLists_Get(EV_MOUSE, s).size();
            for (int32_t s = base + 5; s <= base + 12; ++s)
                listed += ObjectLists_Get(EV_MOUSE, s).size();
        }
        g_joystickUsed = listed > 0;
        g_joystickUsedKnown = true;
    }
    return g_joystickUsed;
}

void HeldButtons()
{
    bool any = false;
    for (int32_t b = 1; b <= 3; ++b)
    {
        if (!IO_MouseButtonDown(b, 0) && !IO_MouseButtonPressed(b, 0)) continue;
        any = true;
        InputEvents_PerformMouseOnInstances(b - 1);
        InputEvents_PerformMouseEvent(49 + b);
    }
    if (!any) InputEvents_PerformMouseOnInstances(3);
}
} // namespace

// The mouse events ask the instance's own collision test (box, rotated box or
// mask, as its sprite gives it).
bool Instance_CollisionPoint(CInstance* inst, float x, float y, bool precise)
{
    return inst && inst->CollisionPoint(x, y, precise);
}

void InputEvents_PerformKeyboard(int32_t key)
{
    PerformPass(EV_KEYBOARD, key);
}

void InputEvents_PerformKeyPress(int32_t key)
{
    PerformPass(EV_KEYPRESS, key);
}

void InputEvents_PerformKeyRelease(int32_t key)
{
    PerformPass(EV_KEYRELEASE, key);
}

void InputEvents_PerformMouseEvent(int32_t subtype)
{
    PerformPass(EV_MOUSE, subtype);
}

void InputEvents_PerformMouseOnInstances(int32_t subtype)
{
    const uint64_t pass = TakePass();
    const float x = g_stepMouseX, y = g_stepMouseY;
    WalkEventList(EV_MOUSE, subtype, pass,
                  [&](CInstance* inst)
                  {
                      if (Instance_CollisionPoint(inst, x, y, true)) Perform(inst, EV_MOUSE, subtype);
                  });
}

void InputEvents_PerformMouseEnterLeave()
{
    const uint64_t s = TakePass();
    // Each instance is tested once per step: the test stamps it with s, which
    // also keeps the second list from testing it again.
    for (int32_t subtype : {10, 11})
    {
        for (int32_t objectIndex : ObjectLists_Get(EV_MOUSE, subtype))
        {
            CObjectDef* def = Object_FindByIndex(objectIndex);
            if (!def) continue;
            for (InstanceListNode* node = def->m_instances.head; node; node = node->next)
            {
                CInstance* inst = node->instance;
                if (!inst || (inst->m_instanceFlags & INST_NOT_LIVE) || inst->m_createCounter >= s) continue;
                inst->m_createCounter = s;
                const int32_t now = Instance_CollisionPoint(inst, g_stepMouseX, g_stepMouseY, true) ? 1 : 2;
                inst->m_mouseOver = uint16_t((((inst->m_mouseOver & 3) ^ now) << 2) + now);
            }
        }
    }
    const uint64_t t = TakePass();
    WalkEventList(EV_MOUSE, 10, t,
                  [](CInstance* inst)
                  {
                      if ((inst->m_mouseOver & 4) && (inst->m_mouseOver & 1)) Perform(inst, EV_MOUSE, 10);
                  });
    const uint64_t u = TakePass();
    WalkEventList(EV_MOUSE, 11, u,
                  [](CInstance* inst)
                  {
                      if ((inst->m_mouseOver & 8) && (inst->m_mouseOver & 2)) Perform(inst, EV_MOUSE, 11);
                  });
}

void InputEvents_DispatchKeyboard()
{
    const FrameInput& f = g_FrameInput;
    const FrameInputExtra& e = g_FrameInputExtra;
    bool anyDown = e.anyDown || e.anyPressed;
    bool anyPressed = e.anyPressed;
    bool anyReleased = e.anyReleased;
    for (int32_t k = 8; k < IO_KEYS; ++k)
    {
        if (f.keyDown[k] || f.keyPressed[k])
        {
            anyDown = true;
            InputEvents_PerformKeyboard(k);
            if (f.keyPressed[k])
            {
                anyPressed = true;
                InputEvents_PerformKeyPress(k);
            }
        }
        if (f.keyReleased[k])
        {
            InputEvents_PerformKeyRelease(k);
            anyReleased = true;
        }
    }
    InputEvents_PerformKeyboard(anyDown ? 1 : 0);
    InputEvents_PerformKeyPress(anyPressed ? 1 : 0);
    InputEvents_PerformKeyRelease(anyReleased ? 1 : 0);
}

void Event_DispatchJoystick()
{
    if (g_RunnerOptions.noDirectInput || !JoystickEventsUsed()) return;
    if (g_joystickFlags & (1u << 16))
    {
        g_joystickFlags &= ~(1u << 16);
        ProbeJoysticks();
    }
    for (int32_t id = 0; id < 2; ++id)
    {
        if (!(g_joystickFlags & (1u << id))) continue;
        LegacyJoystickReading r;
        if (!IO_ReadLegacyJoystick(id, &r)) continue;
        const int32_t base = id == 0 ? 16 : 31;
        if (r.x < 20000) InputEvents_PerformMouseEvent(base + 0);
        if (r.x > 44000) InputEvents_PerformMouseEvent(base + 1);
        if (r.y < 20000) InputEvents_PerformMouseEvent(base + 2);
        if (r.y > 44000) InputEvents_PerformMouseEvent(base + 3);
        for (int32_t n = 1; n <= 8; ++n)
            if (r.buttons & (1u << (n - 1))) InputEvents_PerformMouseEvent(base + 4 + n);
    }
}

void Event_ProbeJoysticks()
{
    if (g_joystickUsedKnown && g_joystickUsed) ProbeJoysticks();
}

void InputEvents_DispatchMouse()
{
    Gesture_Update();
    g_stepMouseX = Window_MouseRoomX(0);
    g_stepMouseY = Window_MouseRoomY(0);
    const bool heldFirst = g_Header.major < 2;
    if (heldFirst) HeldButtons();
    for (int32_t b = 1; b <= 3; ++b)
    {
        if (!IO_MouseButtonPressed(b, 0)) continue;
        InputEvents_PerformMouseOnInstances(b + 3);
        InputEvents_PerformMouseEvent(12);
        InputEvents_PerformMouseEvent(52 + b);
    }
    if (!heldFirst) HeldButtons();
    for (int32_t b = 1; b <= 3; ++b)
    {
        if (!IO_MouseButtonReleased(b, 0)) continue;
        InputEvents_PerformMouseOnInstances(b + 6);
        InputEvents_PerformMouseEvent(13);
        InputEvents_PerformMouseEvent(55 + b);
    }
    InputEvents_PerformMouseEnterLeave();
    if (IO_WheelUp(0)) InputEvents_PerformMouseEvent(60);
    if (IO_WheelDown(0)) InputEvents_PerformMouseEvent(61);
}
