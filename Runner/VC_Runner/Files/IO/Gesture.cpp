/*
 * Turns raw touch positions into gesture events for game objects, one pass per Gesture_UpdateAt
 * call. A pass clears the previous events, samples pressed devices into g_touches, steps the
 * recognisers in g_active, dispatches what they queued, drops the finished ones, then starts new
 * ones for unclaimed fingers and finger pairs. One finger begins as CGestureUnknown and is
 * replaced by a tap or a drag; two-finger recognisers read the shared touch records by id. A
 * recogniser reports through Queue and ends itself by setting its state to -1. Times are in
 * microseconds, and thresholds on distance are compared in inches.
 */
#include "Files/Graphics/Display.h"
#include "Files/IO/Gesture.h"

#include "Files/IO/IO_Init.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Playback.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Host/Window.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"

#include <algorithm>
#include <cmath>
#include <memory>

GestureSettings g_GestureSettings;

namespace
{
constexpr float kPi = 3.14159265358979f;
// Degrees in one radian (180 / pi): multiply to get degrees, divide to get radians.
constexpr float kDegrees = 57.295776f;

// Zero or less means not known yet; Dpi then asks the display, unless Gesture_SetDpi has supplied
// values.
float g_dpiX = 0.0f, g_dpiY = 0.0f;
// How many gesture event listings the game has, counted on the first update; -1 means not counted
// yet.
int32_t g_listedObjects = -1;
// Counts on through resets, so a recogniser holding an old id does not match a later press on the
// same device.
int32_t g_nextTouchId = 0;
int32_t g_nextGestureId = 0;

void Dpi(float* x, float* y)
{
    // One missing value is enough to ask for both again, so a caller that sets only one of them
    // loses it.
    if (g_dpiX <= 0.0f || g_dpiY <= 0.0f) Host_GetDisplayDpi(Win32_GetMainWindow(), &g_dpiX, &g_dpiY);
    *x = g_dpiX;
    *y = g_dpiY;
}

// Each axis is scaled by its own density before the root is taken, so unequal densities are
// allowed. At 100 dpi both ways, 30 by 40 pixels is 0.3 by 0.4 inches, a length of 0.5.
float LengthInInches(float dx, float dy)
{
    float ix, iy;
    Dpi(&ix, &iy);
    return std::sqrt((dx / ix) * (dx / ix) + (dy / iy) * (dy / iy));
}

// ---------------------------------------------------------------------------
// Touch records

struct Sample
{
    int64_t time;
    // Raw window pixels. The inches are worked out once, when the sample is taken, so the
    // two-finger code can compare them directly.
    int32_t x, y;
    float ix, iy; // inches
};

Sample MakeSample(int64_t now, int32_t x, int32_t y)
{
    float dx, dy;
    Dpi(&dx, &dy);
    return {now, x, y, float(x) / dx, float(y) / dy};
}

// One press of one device, from touch to lift. The index is the device and is used again by later
// presses; the id names this press alone.
struct GestureTouch
{
    int32_t index;
    int32_t id;
    // Kept outside the ring, which drops its oldest samples, because pinch detection measures
    // movement from where the finger landed.
    Sample first;
    Sample ring[64];
    int32_t head = 0, tail = 0; // empty when equal: at most 63 samples
    bool ended = false;
    int64_t endTime = -1;

    // When the tail catches the head, the oldest sample is given up. With head 0 and tail 63 the
    // ring holds 63; the next sample fills slot 63, the tail wraps to 0 and the head moves to 1,
    // which is 63 again.
    void Add(const Sample& s)
    {
        ring[tail] = s;
        tail = (tail + 1) & 63;
        if (tail == head) head = (head + 1) & 63;
    }
    // The mask undoes the wrap: head 60 and tail 2 give -58, and -58 & 63 is 6.
    int32_t Count() const { return (tail - head) & 63; }
    // The n-th newest sample (0 the newest), or null.
    const Sample* Back(int32_t n) const { return n < Count() ? &ring[(tail - 1 - n) & 63] : nullptr; }
};
std::vector<std::unique_ptr<GestureTouch>> g_touches;

GestureTouch* FindTouch(int32_t id)
{
    for (auto& t : g_touches)
        if (t->id == id) return t.get();
    // Null once the press has ended and its record was dropped. This is why recognisers keep ids
    // and look the record up each time.
    return nullptr;
}

bool TouchDown(int32_t device)
{
    return IO_MouseButtonDown(1, device);
}

// ---------------------------------------------------------------------------
// Positions

// Through one view's mapping, or (-1) through the view under the point.
void ToRoom(int32_t view, float x, float y, float* rx, float* ry)
{
    *rx = x;
    *ry = y;
    if (view < 0)
        Window_ToRoom(x, y, rx, ry);
    else
        Window_ToRoomThroughView(view, x, y, rx, ry);
}
int32_t ViewAtPoint(float x, float y)
{
    return Window_ViewAtPoint(x, y);
}

void Real(std::vector<DSMapArg>& m, const char* key, double v)
{
    DSMapArg a;
    a.key = key;
    a.number = v;
    m.push_back(std::move(a));
}

// The events of the latest pass. They stay, with their maps, until the next pass clears them, so
// Gesture_Events can be read after the update.
std::vector<GestureEvent> g_events;

// Finds the live instances, of objects listening for this subtype, that cover a window point. With
// append, the ids are merged into the list and an instance already there is skipped, so an object
// listening for both dragging and flick is listed once.
void CollectInstances(int32_t subtype, float wx, float wy, std::vector<int32_t>& ids, bool append)
{
    if (!append) ids.clear();
    float rx, ry;
    ToRoom(-1, wx, wy, &rx, &ry);
    const uint64_t c = g_EventPassCounter++;
    for (int32_t objectIndex : ObjectLists_Get(EV_GESTURE, subtype))
    {
        CObjectDef* def = Object_FindByIndex(objectIndex);
        if (!def) continue;
        for (InstanceListNode* node = def->m_instances.head; node; node = node->next)
        {
            CInstance* inst = node->instance;
            // Instances whose creation counter is above the number taken for this pass are left
            // out.
            if (!inst || !inst->IsLive() || inst->m_createCounter > c) continue;
            if (!Instance_CollisionPoint(inst, rx, ry, true)) continue;
            if (append && std::find(ids.begin(), ids.end(), inst->m_id) != ids.end()) continue;
            ids.push_back(inst->m_id);
        }
    }
}

void Queue(int32_t kind, std::vector<DSMapArg> entries, const std::vector<int32_t>& ids)
{
    GestureEvent e;
    e.kind = kind;
    // The map is built before the entries are moved away. The stamp is kept with it so that
    // ClearEvents can tell this map from another one that later has the same number.
    e.map = DS_CreateMapFromArgs(entries);
    e.mapStamp = DS_MapStamp(e.map);
    e.entries = std::move(entries);
    e.ids = ids;
    g_events.push_back(std::move(e));
}

// ---------------------------------------------------------------------------
// Recognisers

struct CGesture
{
    // Given to scripts as "gesture". A drag that grows out of an unknown touch or a tap is a new
    // recogniser, so it has a new number.
    int32_t id = g_nextGestureId++;
    int32_t kind = 0;
    std::vector<int32_t> ids;
    // 0 until the first Update has run and -1 when finished; the values between belong to each
    // recogniser.
    int32_t state = 0;
    int64_t startTime = 0, lastUpdate = 0;

    virtual ~CGesture() = default;
    virtual void Update(int64_t now) = 0;
    // Takes a device index, while UsesTouchRecord takes the id of a press; the two numbers are not
    // interchangeable.
    virtual bool ClaimsTouch(int32_t touchIndex) const = 0;
    virtual bool UsesTouchRecord(int32_t touchId) const = 0;
    virtual int32_t GetTouchCount() const = 0;
};
// Held by pointer so that a recogniser stays where it is in memory when Start grows the vector in
// the middle of that recogniser's own Update.
std::vector<std::unique_ptr<CGesture>> g_active;

// Takes ownership of g. It may be called from inside an Update: the new recogniser goes to the
// back, where the running pass still reaches it.
void Start(CGesture* g, int64_t now)
{
    g->state = 0;
    g->startTime = g->lastUpdate = now;
    g_active.emplace_back(g);
}

// Follows one device by reading its position directly, not through the touch records.
struct CSingleFingerGesture : CGesture
{
    int32_t touch = 0, view = -1;
    // cx, cy is the newest position, px, py the one an update earlier, and sx, sy where the
    // gesture started.
    int32_t cx = 0, cy = 0, px = 0, py = 0, sx = 0, sy = 0;
    int32_t dx = 0, dy = 0;
    float speed = 0.0f;

    bool ClaimsTouch(int32_t t) const override { return t == touch; }
    // One-finger recognisers hold no record, so they do not keep a pinch or rotation from starting
    // on the same finger.
    bool UsesTouchRecord(int32_t) const override { return false; }
    int32_t GetTouchCount() const override { return 1; }

    void UpdatePosition(int64_t now)
    {
        // After the lift nothing is changed, so cx - px stays the last step made while the finger
        // was down. The end of a drag relies on this for its flick speed.
        if (!TouchDown(touch)) return;
        px = cx;
        py = cy;
        cx = IO_GetDeviceMouseRawX(touch);
        cy = IO_GetDeviceMouseRawY(touch);
        dx = cx - px;
        dy = cy - py;
        // A recogniser started in this pass has lastUpdate equal to now, and the test avoids
        // dividing by zero. A step of 0.1 inch in 20000 microseconds is 5 inches per second.
        if (now - lastUpdate > 0)
            speed = LengthInInches(float(dx), float(dy)) / (float(now - lastUpdate) / 1e6f);
        // The view is chosen once and then kept, so a finger that slides into another view still
        // reports positions in the one it began in. While no view is found, it is looked for again
        // on each update.
        if (view == -1) view = ViewAtPoint(float(cx), float(cy));
    }
    // Measures the last update's step, not the way from the start. A finger that creeps therefore
    // becomes a drag by its holding time instead.
    bool StepIsLong() const { return LengthInInches(float(dx), float(dy)) > g_GestureSettings.dragDistance; }

    // x, y is the position to report and ox, oy the one the differences are taken from. Passing
    // the same point twice gives differences of 0, as the start of a drag does.
    std::vector<DSMapArg> MakeEventMap(int32_t x, int32_t y, int32_t ox, int32_t oy) const
    {
        std::vector<DSMapArg> m;
        float rx, ry, rpx, rpy, rsx, rsy, gx, gy, gpx, gpy, gsx, gsy;
        ToRoom(view, float(x), float(y), &rx, &ry);
        ToRoom(view, float(ox), float(oy), &rpx, &rpy);
        ToRoom(view, float(sx), float(sy), &rsx, &rsy);
        IO_WindowToGui(float(x), float(y), &gx, &gy);
        IO_WindowToGui(float(ox), float(oy), &gpx, &gpy);
        IO_WindowToGui(float(sx), float(sy), &gsx, &gsy);
        Real(m, "gesture", id);
        Real(m, "touch", touch);
        Real(m, "posX", std::trunc(rx));
        Real(m, "posY", std::trunc(ry));
        Real(m, "rawposX", x);
        Real(m, "rawposY", y);
        Real(m, "guiposX", gx);
        Real(m, "guiposY", gy);
        // Subtracts the truncated positions, so the difference agrees with the posX values scripts
        // see: going from 10.9 to 11.0 reports 1, and from 10.1 to 10.9 reports 0.
        Real(m, "diffX", std::trunc(rx) - std::trunc(rpx));
        Real(m, "diffY", std::trunc(ry) - std::trunc(rpy));
        Real(m, "rawdiffX", x - ox);
        Real(m, "rawdiffY", y - oy);
        Real(m, "guidiffX", gx - gpx);
        Real(m, "guidiffY", gy - gpy);
        Real(m, "rawstartposX", sx);
        Real(m, "rawstartposY", sy);
        Real(m, "guistartposX", gsx);
        Real(m, "guistartposY", gsy);
        Real(m, "viewstartposX", std::trunc(rsx));
        Real(m, "viewstartposY", std::trunc(rsy));
        return m;
    }

    void QueueTap(int32_t x, int32_t y, int32_t ox, int32_t oy, int32_t count)
    {
        std::vector<DSMapArg> m = MakeEventMap(x, y, ox, oy);
        Real(m, "tapcount", count);
        std::vector<int32_t> under;
        // A tap goes to whatever lies under it now; a drag instead keeps the instances it found at
        // its start.
        CollectInstances(GESTURE_TAP, float(x), float(y), under, false);
        Queue(GESTURE_TAP, std::move(m), under);
    }
};

struct CGestureDrag : CSingleFingerGesture
{
    CGestureDrag(int32_t t, int32_t x, int32_t y)
    {
        kind = 3;
        touch = t;
        cx = sx = x;
        cy = sy = y;
    }
    void Update(int64_t now) override
    {
        const int64_t previousUpdate = lastUpdate;
        UpdatePosition(now);
        if (state == 0)
        {
            // The first update always reports the start, at the original press point. The
            // instances there that listen for any of the four drag subtypes are collected once and
            // kept, so they go on getting events after the finger has left them.
            CollectInstances(GESTURE_DRAG_START, float(sx), float(sy), ids, false);
            for (int32_t k : {GESTURE_DRAGGING, GESTURE_DRAG_END, GESTURE_FLICK})
                CollectInstances(k, float(sx), float(sy), ids, true);
            Queue(GESTURE_DRAG_START, MakeEventMap(sx, sy, sx, sy), ids);
            state = 1;
        }
        else if (TouchDown(touch))
        {
            // A finger that is held still stays in the drag but queues nothing.
            if (cx != px || cy != py) Queue(GESTURE_DRAGGING, MakeEventMap(cx, cy, px, py), ids);
        }
        else
        {
            // The last step made while down is divided by the time since the previous update. 40
            // pixels over 16000 microseconds is 2500 pixels per second, which at 100 dpi is 25
            // inches per second to compare with flickSpeed.
            const double dt = double(now - previousUpdate) / 1e6;
            const int32_t vx = dt != 0.0 ? int32_t(double(cx - px) / dt) : 0;
            const int32_t vy = dt != 0.0 ? int32_t(double(cy - py) / dt) : 0;
            const bool flick = LengthInInches(float(vx), float(vy)) > g_GestureSettings.flickSpeed;
            std::vector<DSMapArg> m = MakeEventMap(cx, cy, px, py);
            Real(m, "isflick", flick ? 1 : 0);
            // The end event is queued whether or not this was a flick; a flick adds its own event
            // after it.
            Queue(GESTURE_DRAG_END, std::move(m), ids);
            if (flick)
            {
                // A separate list, because a flick also reaches instances under the release point,
                // which the drag itself did not include.
                std::vector<int32_t> flickIds = ids;
                CollectInstances(GESTURE_FLICK, float(cx), float(cy), flickIds, true);
                Queue(GESTURE_FLICK, MakeEventMap(cx, cy, px, py), flickIds);
            }
            state = -1;
        }
    }
};

// Takes over when the finger has lifted and waits for another press. With the tapCount setting
// off, a tap is held back until it can't become a double tap; with it on, each tap is reported at
// once with a running count.
struct CGestureTap : CSingleFingerGesture
{
    int32_t tapCount = 0;

    CGestureTap(int32_t t, int32_t x, int32_t y, int32_t startX, int32_t startY)
    {
        kind = 1;
        touch = t;
        cx = x;
        cy = y;
        sx = startX;
        sy = startY;
    }
    // Compares the newest position, which a second press has just moved, with the place of the
    // first press.
    bool NearStart() const
    {
        return LengthInInches(float(cx - sx), float(cy - sy)) < g_GestureSettings.doubleTapDistance;
    }
    // Defined further down, as it creates a CGestureDoubleTap, which derives from this class.
    void StartDoubleTap(int64_t now);

    void Update(int64_t now) override
    {
        UpdatePosition(now);
        const GestureSettings& s = g_GestureSettings;
        const bool down = TouchDown(touch);
        const bool within = now - startTime <= s.doubleTapTime;
        if (!s.tapCount)
        {
            // Still time for a second press, and none has come: keep waiting.
            if (within && !down) return;
            // A near second press in time hands over to the double-tap recogniser without
            // reporting a tap; in the remaining cases a single tap is queued.
            if (within && NearStart())
                StartDoubleTap(now);
            else
                QueueTap(cx, cy, px, py, 1);
            state = -1;
            return;
        }
        switch (state)
        {
        case 0:
            tapCount = 1;
            QueueTap(cx, cy, px, py, 1);
            // The clock is restarted, so doubleTapTime limits the gap from this tap to the next
            // press.
            startTime = now;
            state = 1;
            break;
        case 1:
            // State 1 waits with the finger up. A press that is in time and near the start leads
            // to state 2; otherwise the chain of taps ends.
            if (within && !down) break;
            if (within && NearStart())
            {
                state = 2;
                startTime = now;
                // Only the second press can make a double tap. The double-tap recogniser then runs
                // beside this one, which goes on counting; later presses only raise the count.
                if (tapCount == 1) StartDoubleTap(now);
            }
            else
                state = -1;
            break;
        default:
            // State 2, finger down again: a long hold or a long step turns it into a drag, and a
            // lift counts as another tap. Three quick taps in place thus report tap counts of 1, 2
            // and 3.
            if (down)
            {
                if (now - startTime > s.dragTime || StepIsLong())
                {
                    Start(new CGestureDrag(touch, sx, sy), now);
                    state = -1;
                }
            }
            else
            {
                ++tapCount;
                QueueTap(cx, cy, px, py, tapCount);
                startTime = now;
                state = 1;
            }
            break;
        }
    }
};

// Lives from the second press to its lift. Of its base it uses the position handling, but replaces
// Update completely.
struct CGestureDoubleTap : CGestureTap
{
    CGestureDoubleTap(int32_t t, int32_t x, int32_t y) : CGestureTap(t, x, y, x, y) { kind = 2; }
    void Update(int64_t now) override
    {
        UpdatePosition(now);
        const GestureSettings& s = g_GestureSettings;
        if (TouchDown(touch))
        {
            // A short, still press may yet become a double tap, so nothing is decided.
            if (now - startTime <= s.dragTime && !StepIsLong()) return;
            // With counting off, the first tap was held back when this recogniser was started, so
            // it is reported now that the press turns out to be a drag. With counting on,
            // CGestureTap has already reported it and starts the drag itself.
            if (!s.tapCount)
            {
                Start(new CGestureDrag(touch, sx, sy), now);
                QueueTap(sx, sy, sx, sy, 1);
            }
            state = -1;
            return;
        }
        std::vector<int32_t> under;
        CollectInstances(GESTURE_DOUBLE_TAP, float(cx), float(cy), under, false);
        Queue(GESTURE_DOUBLE_TAP, MakeEventMap(cx, cy, px, py), under);
        state = -1;
    }
};

void CGestureTap::StartDoubleTap(int64_t now)
{
    // The position of the second press becomes the start of the new recogniser.
    Start(new CGestureDoubleTap(touch, cx, cy), now);
}

// The first recogniser of a newly pressed finger: it queues no event and only decides between drag
// and tap.
struct CGestureUnknown : CSingleFingerGesture
{
    CGestureUnknown(int32_t t, int32_t x, int32_t y)
    {
        touch = t;
        cx = sx = x;
        cy = sy = y;
    }
    void Update(int64_t now) override
    {
        UpdatePosition(now);
        if (TouchDown(touch))
        {
            // The drag gets the press point as its start, not the point where it was recognised.
            if (now - startTime > g_GestureSettings.dragTime || StepIsLong())
            {
                Start(new CGestureDrag(touch, sx, sy), now);
                state = -1;
            }
            return;
        }
        // The tap recogniser joins the list during the pass and is updated in it, so with tap
        // counting on the tap is reported in the same pass as the lift.
        Start(new CGestureTap(touch, cx, cy, sx, sy), now);
        state = -1;
    }
};

// ---------------------------------------------------------------------------
// Two fingers

struct Finger
{
    int32_t index;
    int32_t x, y;
    float ix, iy;
};

// Shared by pinch and rotation. The fingers are kept as touch ids because their records are
// removed in the pass after a lift.
struct CTwoFingerGesture : CGesture
{
    int32_t first = 0, second = 0; // touch ids
    float midX = 0, midY = 0;
    int32_t view = -1;

    bool ClaimsTouch(int32_t t) const override
    {
        const GestureTouch* a = FindTouch(first);
        const GestureTouch* b = FindTouch(second);
        return (a && a->index == t) || (b && b->index == t);
    }
    bool UsesTouchRecord(int32_t id) const override { return id == first || id == second; }
    int32_t GetTouchCount() const override { return 2; }

    // The newest positions; false when a finger lifted or its record is gone.
    bool Fingers(Finger* f1, Finger* f2, bool* moved) const
    {
        const GestureTouch* a = FindTouch(first);
        const GestureTouch* b = FindTouch(second);
        // Without both records the finger arguments are left as the caller set them.
        if (!a || !b || !a->Back(0) || !b->Back(0)) return false;
        const Sample& s1 = *a->Back(0);
        const Sample& s2 = *b->Back(0);
        *f1 = {a->index, s1.x, s1.y, s1.ix, s1.iy};
        *f2 = {b->index, s2.x, s2.y, s2.ix, s2.iy};
        auto changed = [](const GestureTouch* t)
        {
            const Sample* p = t->Back(1);
            // A touch with a single sample has nothing to compare with and counts as moved.
            return !p || p->x != t->Back(0)->x || p->y != t->Back(0)->y;
        };
        *moved = changed(a) || changed(b);
        // A record stays for the pass in which its finger lifted, marked as ended. The positions
        // above are therefore filled in even when this returns false, and the end event can report
        // where the fingers last were.
        return !a->ended && !b->ended;
    }

    // midName forms the key names: "midpoint" gives midpointX, rawmidpointX and guimidpointX. The
    // keys of the two fingers end in 1 and 2, as in posX1 and posX2.
    std::vector<DSMapArg> MakeEventMap(const Finger& f1, const Finger& f2, const char* midName) const
    {
        std::vector<DSMapArg> m;
        Real(m, "gesture", id);
        Real(m, "touch1", f1.index);
        Real(m, "touch2", f2.index);
        int n = 1;
        for (const Finger* f : {&f1, &f2})
        {
            float rx, ry, gx, gy;
            ToRoom(view, float(f->x), float(f->y), &rx, &ry);
            IO_WindowToGui(float(f->x), float(f->y), &gx, &gy);
            const std::string k = std::to_string(n++);
            Real(m, ("posX" + k).c_str(), std::trunc(rx));
            Real(m, ("posY" + k).c_str(), std::trunc(ry));
            Real(m, ("rawposX" + k).c_str(), f->x);
            Real(m, ("rawposY" + k).c_str(), f->y);
            Real(m, ("guiposX" + k).c_str(), gx);
            Real(m, ("guiposY" + k).c_str(), gy);
        }
        float rx, ry, gx, gy;
        ToRoom(view, midX, midY, &rx, &ry);
        IO_WindowToGui(midX, midY, &gx, &gy);
        const std::string mid = midName;
        Real(m, (mid + "X").c_str(), std::trunc(rx));
        Real(m, (mid + "Y").c_str(), std::trunc(ry));
        Real(m, ("raw" + mid + "X").c_str(), midX);
        Real(m, ("raw" + mid + "Y").c_str(), midY);
        Real(m, ("gui" + mid + "X").c_str(), gx);
        Real(m, ("gui" + mid + "Y").c_str(), gy);
        return m;
    }
};

// Measured from the positive y axis: (0, 1) gives 0, (1, 0) gives pi / 2 and (-1, 0) gives 3 pi /
// 2. acos covers only half the circle, so a negative vx selects the other half. The vector must
// not be zero, or the division has no meaning; callers test for that first.
float Angle(float vx, float vy)
{
    const float len = std::sqrt(vx * vx + vy * vy);
    float a = std::acos(vy / len);
    if (vx < 0) a = 2 * kPi - a;
    return a;
}

// The turn from one angle to the next, the short way round: angles run from
// 0 to 2 pi, so a pair turning through straight down (where 2 pi meets 0)
// makes a step of nearly a whole circle in either direction.
float Turn(float angle, float previous)
{
    // From 6.2 to 0.1 the plain difference is -6.1; adding 2 pi gives the real step of about 0.18.
    float d = angle - previous;
    if (d > kPi) d -= 2 * kPi;
    else if (d < -kPi) d += 2 * kPi;
    return d;
}

struct CGesturePinch : CTwoFingerGesture
{
    // In inches: the gap between the fingers at the first update, and at the last event that was
    // considered.
    float startDistance = 0, previousDistance = 0;
    CGesturePinch() { kind = 4; }

    void QueuePinch(int32_t k, const Finger& f1, const Finger& f2, double relative, double absolute)
    {
        std::vector<DSMapArg> m = MakeEventMap(f1, f2, "midpoint");
        Real(m, "relativescale", relative);
        Real(m, "absolutescale", absolute);
        Queue(k, std::move(m), ids);
    }

    void Update(int64_t) override
    {
        Finger f1{}, f2{};
        bool moved = false;
        const bool live = Fingers(&f1, &f2, &moved);
        const float d = std::sqrt((f2.ix - f1.ix) * (f2.ix - f1.ix) + (f2.iy - f1.iy) * (f2.iy - f1.iy));
        if (state == 0)
        {
            // The midpoint, the view and the receiving instances are fixed here and used by the
            // later events of this pinch. The view has to be set before the event is queued, since
            // the map is built through it.
            midX = float(f1.x + f2.x) / 2;
            midY = float(f1.y + f2.y) / 2;
            CollectInstances(GESTURE_PINCH_IN, midX, midY, ids, false);
            for (int32_t k : {GESTURE_PINCH_OUT, GESTURE_PINCH_START, GESTURE_PINCH_END})
                CollectInstances(k, midX, midY, ids, true);
            startDistance = previousDistance = d;
            view = ViewAtPoint(midX, midY);
            QueuePinch(GESTURE_PINCH_START, f1, f2, 1, 1);
            state = 1;
            return;
        }
        if (!live)
        {
            QueuePinch(GESTURE_PINCH_END, f1, f2, 1, 1);
            state = -1;
            return;
        }
        if (!moved || previousDistance <= 0) return;
        // If the gap began at 2 inches, was 3 and is now 3.6, the relative scale is 1.2 and the
        // absolute scale 1.8. A relative scale of exactly 1 queues nothing.
        const float relative = d / previousDistance;
        const float absolute = startDistance > 0 ? d / startDistance : 1.0f;
        previousDistance = d;
        if (relative > 1)
            QueuePinch(GESTURE_PINCH_OUT, f1, f2, relative, absolute);
        else if (relative < 1)
            QueuePinch(GESTURE_PINCH_IN, f1, f2, relative, absolute);
    }
};

struct CGestureRotate : CTwoFingerGesture
{
    // Radians, converted to degrees only when an event is queued.
    float startAngle = 0, previousAngle = 0, accumulated = 0;
    CGestureRotate() { kind = 5; }

    void QueueRotate(int32_t k, const Finger& f1, const Finger& f2, double relative, double absolute)
    {
        std::vector<DSMapArg> m = MakeEventMap(f1, f2, "pivot");
        Real(m, "relativeangle", relative);
        Real(m, "absoluteangle", absolute);
        Queue(k, std::move(m), ids);
    }

    void Update(int64_t) override
    {
        Finger f1{}, f2{};
        bool moved = false;
        const bool live = Fingers(&f1, &f2, &moved);
        const float vx = f2.ix - f1.ix, vy = f2.iy - f1.iy;
        // Two fingers on the same point have no direction, and Angle must not be called for them.
        const bool apart = vx != 0 || vy != 0;
        if (state == 0)
        {
            midX = float(f1.x + f2.x) / 2;
            midY = float(f1.y + f2.y) / 2;
            CollectInstances(GESTURE_ROTATING, midX, midY, ids, false);
            for (int32_t k : {GESTURE_ROTATE_START, GESTURE_ROTATE_END})
                CollectInstances(k, midX, midY, ids, true);
            if (apart) startAngle = previousAngle = Angle(vx, vy);
            view = ViewAtPoint(midX, midY);
            QueueRotate(GESTURE_ROTATE_START, f1, f2, 0, 0);
            state = 1;
            return;
        }
        if (!live)
        {
            // The end event repeats the whole turn made so far, with a relative angle of 0.
            QueueRotate(GESTURE_ROTATE_END, f1, f2, 0, accumulated * kDegrees);
            state = -1;
            return;
        }
        if (!apart) return;
        const float angle = Angle(vx, vy);
        if (angle == previousAngle) return;
        const float d = Turn(angle, previousAngle);
        // Summing the short steps, instead of comparing with the start angle, lets the absolute
        // angle pass a full circle: one and a half turns reach 540. Positive is anticlockwise on
        // the screen, from down towards right.
        accumulated += d;
        previousAngle = angle;
        QueueRotate(GESTURE_ROTATING, f1, f2, d * kDegrees, accumulated * kDegrees);
    }
};

// Whether a two-finger recogniser of the given kind (0 any) already uses the
// pair, or any one of them alone.
bool PairTaken(int32_t idA, int32_t idB, int32_t kindUsingBoth)
{
    for (auto& g : g_active)
    {
        if (g->GetTouchCount() != 2) continue;
        const bool a = g->UsesTouchRecord(idA), b = g->UsesTouchRecord(idB);
        // Exactly one finger in common: the pair is refused, so a third finger can't form a second
        // gesture with a finger already in use.
        if (a != b) return true;
        // The same two fingers may carry a pinch and a rotation together, but not two of one kind.
        if (a && b && g->kind == kindUsingBoth) return true;
    }
    return false;
}

void DetectPinches(int64_t now)
{
    const GestureSettings& s = g_GestureSettings;
    for (size_t i = 0; i < g_touches.size(); ++i)
        for (size_t j = i + 1; j < g_touches.size(); ++j)
        {
            GestureTouch& A = *g_touches[i];
            GestureTouch& B = *g_touches[j];
            if (A.ended || B.ended || !A.Back(0) || !B.Back(0) || PairTaken(A.id, B.id, 4)) continue;
            // Movement since the finger landed, not since the last pass, so a slow pinch is found
            // too.
            const float mAx = A.Back(0)->ix - A.first.ix, mAy = A.Back(0)->iy - A.first.iy;
            const float mBx = B.Back(0)->ix - B.first.ix, mBy = B.Back(0)->iy - B.first.iy;
            const float lA = std::sqrt(mAx * mAx + mAy * mAy), lB = std::sqrt(mBx * mBx + mBy * mBy);
            // It is enough that one of the two fingers has travelled pinchDistance.
            if (!(lA > s.pinchDistance) && !(lB > s.pinchDistance)) continue;
            // The unit vector from A to B. Fingers on the same point give zero and then match no
            // direction.
            float nx = B.Back(0)->ix - A.Back(0)->ix, ny = B.Back(0)->iy - A.Back(0)->iy;
            const float ln = std::sqrt(nx * nx + ny * ny);
            nx = ln > 0 ? nx / ln : 0;
            ny = ln > 0 ? ny / ln : 0;
            // Cosine between A's movement and the line to B: 1 is straight towards B and -1
            // straight away. cB is negated so that 1 means towards the other finger for both.
            const float cA = lA > 0 ? (mAx / lA) * nx + (mAy / lA) * ny : 0;
            const float cB = lB > 0 ? -((mBx / lB) * nx + (mBy / lB) * ny) : 0;
            const float towards = std::cos(s.pinchAngleTowards / kDegrees);
            const float away = std::cos(s.pinchAngleAway / kDegrees);
            // The settings are angles in degrees. A setting of 45 gives a cosine of about 0.707,
            // so a movement within 45 degrees of the line between the fingers is accepted.
            auto along = [&](float c) { return c > towards || c < -away; };
            bool pinch;
            // A finger that moved less than 0.001 inch has no useful direction, so the other
            // finger decides alone.
            if (lA < 0.001f)
                pinch = lB < 0.001f ? along(cA) : along(cB);
            else if (lB < 0.001f)
                pinch = along(cA);
            else if ((mAx / lA) * (mBx / lB) + (mAy / lA) * (mBy / lB) >=
                     -std::cos(s.pinchOppositeAngle / kDegrees))
                pinch = false;
            else
                pinch = along(cA) || along(cB);
            if (!pinch) continue;
            auto* g = new CGesturePinch;
            g->first = A.id;
            g->second = B.id;
            Start(g, now);
        }
}

void DetectRotations(int64_t now)
{
    const GestureSettings& s = g_GestureSettings;
    // Only samples of the last rotateTime are weighed, so a turn has to be made within that time.
    const int64_t t0 = now - s.rotateTime;
    for (size_t i = 0; i < g_touches.size(); ++i)
        for (size_t j = i + 1; j < g_touches.size(); ++j)
        {
            GestureTouch& A = *g_touches[i];
            GestureTouch& B = *g_touches[j];
            if (A.ended || B.ended || PairTaken(A.id, B.id, 5)) continue;
            int32_t na = 0, nb = 0;
            float accumulated = 0, previous = 0;
            bool first = true;
            int64_t oldest = now;
            // Walks both rings back from the newest samples, pairing them by time, and adds up the
            // turn of the line between the fingers. Going backwards reverses the sign, which
            // doesn't matter as only the size is tested.
            while (const Sample* sa = A.Back(na))
            {
                const Sample* sb = B.Back(nb);
                if (!sb) break;
                oldest = std::min(sa->time, sb->time);
                if (sa->time < t0 && sb->time < t0) break;
                const float vx = sb->ix - sa->ix, vy = sb->iy - sa->iy;
                if (vx != 0 || vy != 0)
                {
                    const float angle = Angle(vx, vy);
                    if (!first)
                    {
                        const float d = Turn(angle, previous);
                        // Stops when a step would carry the total through zero to the other
                        // direction. With 0.3 so far, a step of -0.1 is added and leaves 0.2,
                        // while a step of -0.4 ends the walk.
                        if ((d + accumulated) * accumulated < 0) break;
                        accumulated += d;
                    }
                    first = false;
                    previous = angle;
                }
                const int64_t ta = sa->time, tb = sb->time;
                // The newer of the two samples is passed, or both when their times are equal,
                // which keeps the pair close in time when one ring has more samples.
                if (ta >= tb) ++na;
                if (tb >= ta) ++nb;
            }
            // The walk must have reached back to the start of the window. Fingers down for too
            // short a time, or a walk cut off early by a change of direction, don't count.
            if (oldest > t0 || !(std::fabs(accumulated) > s.rotateAngle / kDegrees)) continue;
            auto* g = new CGestureRotate;
            g->first = A.id;
            g->second = B.id;
            Start(g, now);
        }
}

void SampleTouches(int64_t now)
{
    // Records are removed one pass after they ended, so the recognisers get one update in which
    // they can still read the lifted finger.
    std::erase_if(g_touches, [](const std::unique_ptr<GestureTouch>& t) { return t->ended; });
    for (auto& t : g_touches)
    {
        // No sample is added on the lift, so the newest one stays the last position held while
        // down.
        if (TouchDown(t->index))
            t->Add(MakeSample(now, IO_GetDeviceMouseRawX(t->index), IO_GetDeviceMouseRawY(t->index)));
        else
        {
            t->ended = true;
            t->endTime = now;
        }
    }
    for (int32_t d = 0; d < IO_DEVICES; ++d)
    {
        if (!TouchDown(d)) continue;
        bool known = false;
        for (auto& t : g_touches)
            known = known || t->index == d;
        if (known) continue;
        auto t = std::make_unique<GestureTouch>();
        t->index = d;
        t->id = g_nextTouchId++;
        t->first = MakeSample(now, IO_GetDeviceMouseRawX(d), IO_GetDeviceMouseRawY(d));
        // The first sample goes into the ring as well, so a new record has a newest sample from
        // the start.
        t->Add(t->first);
        g_touches.push_back(std::move(t));
    }
}

void DispatchEvents()
{
    for (const GestureEvent& e : g_events)
    {
        const uint64_t c = g_EventPassCounter++;
        g_EventDataMap = e.map;
        for (int32_t id : e.ids)
        {
            // Looked up by id again for each event, because an earlier event may have destroyed
            // the instance.
            CInstance* inst = Instance_FindById(id);
            if (!inst || !inst->IsLive() || inst->m_createCounter > c) continue;
            // A recogniser collects instances for several subtypes in one list, so an object may
            // lack the event for this particular one.
            if (!inst->m_pObject || !Object_HasEvent(inst->m_pObject, EV_GESTURE, e.kind)) continue;
            Event_PerformGuarded(inst, inst, EV_GESTURE, e.kind);
        }
        // Subtypes from 64 up are the global forms: live instances of a listening object get them
        // wherever the gesture took place.
        for (int32_t objectIndex : ObjectLists_Get(EV_GESTURE, 64 + e.kind))
        {
            CObjectDef* def = Object_FindByIndex(objectIndex);
            if (!def) continue;
            for (InstanceListNode* node = def->m_instances.head; node;)
            {
                // Read before the event runs, as the event may remove the instance from the list.
                InstanceListNode* next = node->next;
                CInstance* inst = node->instance;
                if (inst && inst->IsLive() && inst->m_createCounter <= c)
                    Event_PerformGuarded(inst, inst, EV_GESTURE, 64 + e.kind);
                node = next;
            }
        }
        // Outside an event there is no current map.
        g_EventDataMap = -1;
    }
}

void ClearEvents()
{
    for (const GestureEvent& e : g_events)
        if (e.map >= 0) DS_MapDestroyIfStamp(e.map, e.mapStamp);
    g_events.clear();
}
} // namespace

// ---------------------------------------------------------------------------

void Gesture_Update()
{
    Gesture_UpdateAt(Timing_GetTime());
}

void Gesture_UpdateAt(int64_t now)
{
    // Games with a major version below 2 get no gesture handling.
    if (g_Header.major < 2) return;
    if (g_listedObjects < 0)
    {
        size_t n = 0;
        // Counts the local and global listings of subtypes 0 to 12. The count is kept for the run,
        // and when it is 0 all touch work is skipped.
        for (int32_t k = 0; k <= 12; ++k)
            n += ObjectLists_Get(EV_GESTURE, k).size() + ObjectLists_Get(EV_GESTURE, 64 + k).size();
        g_listedObjects = int32_t(n);
    }
    if (g_listedObjects == 0) return;
    ClearEvents();
    SampleTouches(now);
    // Recognisers started during the pass are updated in it too.
    for (size_t i = 0; i < g_active.size(); ++i)
    {
        // Walked by index, since Update may append to the vector and would invalidate an iterator;
        // the recogniser itself does not move.
        CGesture* g = g_active[i].get();
        g->Update(now);
        // Set after Update, which needs the previous time to work out speeds.
        g->lastUpdate = now;
    }
    DispatchEvents();
    std::erase_if(g_active, [](const std::unique_ptr<CGesture>& g) { return g->state == -1; });
    for (int32_t d = 0; d < IO_DEVICES; ++d)
    {
        if (!TouchDown(d)) continue;
        bool claimed = false;
        // A tap recogniser waiting for a second press still claims its device, so that press goes
        // to it and does not start a new unknown touch.
        for (auto& g : g_active)
            claimed = claimed || g->ClaimsTouch(d);
        if (!claimed) Start(new CGestureUnknown(d, IO_GetDeviceMouseRawX(d), IO_GetDeviceMouseRawY(d)), now);
    }
    // Pairs are looked for after the update loop, so a pinch or rotation found now reports its
    // start in the next pass.
    DetectPinches(now);
    DetectRotations(now);
}

const std::vector<GestureEvent>& Gesture_Events()
{
    return g_events;
}

// Zero or a negative value makes the next measurement ask the display again.
void Gesture_SetDpi(float dpiX, float dpiY)
{
    g_dpiX = dpiX;
    g_dpiY = dpiY;
}

void Gesture_Shutdown()
{
    // The touch records are kept here; Gesture_Reset drops them too, so a finger still down then
    // gets a new record and id.
    g_active.clear();
    ClearEvents();
    // A run that follows in this process is another game: it counts its own
    // gesture objects and starts from the default settings.
    g_listedObjects = -1;
    g_GestureSettings = GestureSettings{};
}

void Gesture_Reset()
{
    Gesture_Shutdown();
    g_touches.clear();
}
