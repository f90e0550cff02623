#pragma once
#include "Files/Support/Support_Data_Structures.h"

#include <cstdint>
#include <vector>

// Touch gestures: taps, double taps, drags, flicks, pinches and rotations
// recognised from the touch devices (mouse devices 0 to 9 with button 1 down)
// and performed as Gesture events (type 13): subtype = kind on the instances
// under the gesture, 64 + kind as the global event. Nothing is done unless
// the game has a Gesture event; a recogniser's instances are fixed when its
// event is made.

constexpr int32_t EV_GESTURE = 13;

enum GestureKind : int32_t
{
    GESTURE_TAP = 0,
    GESTURE_DOUBLE_TAP = 1,
    GESTURE_DRAG_START = 2,
    GESTURE_DRAGGING = 3,
    GESTURE_DRAG_END = 4,
    GESTURE_FLICK = 5,
    GESTURE_PINCH_START = 6,
    GESTURE_PINCH_IN = 7,
    GESTURE_PINCH_OUT = 8,
    GESTURE_PINCH_END = 9,
    GESTURE_ROTATE_START = 10,
    GESTURE_ROTATING = 11,
    GESTURE_ROTATE_END = 12,
};

struct GestureSettings
{
    int64_t dragTime = 160000; // microseconds
    float dragDistance = 0.1f; // inches
    float flickSpeed = 2.0f;   // inches per second
    int64_t doubleTapTime = 100000;
    float doubleTapDistance = 0.1f;
    float pinchDistance = 0.1f;
    float pinchAngleTowards = 45.0f; // degrees
    float pinchAngleAway = 45.0f;
    float pinchOppositeAngle = 45.0f;
    float rotateAngle = 5.0f;
    int64_t rotateTime = 160000;
    bool tapCount = true;
};
extern GestureSettings g_GestureSettings;

// One queued event: its kind, its map (-1 until data structures exist), the
// map's entries and the instances under it as they were when it was queued.
struct GestureEvent
{
    int32_t kind;
    int32_t map;
    uint64_t mapStamp = 0; // the map is destroyed only while its slot still holds it
    std::vector<DSMapArg> entries;
    std::vector<int32_t> ids;
};

// Once per step from the mouse phase, on the engine clock.
void Gesture_Update();
// The same on a given clock reading (microseconds).
void Gesture_UpdateAt(int64_t now);
// The events of the last update, in queue order.
const std::vector<GestureEvent>& Gesture_Events();
// The display's DPI used for distances; 0 or less reads the system's again.
void Gesture_SetDpi(float dpiX, float dpiY);
// Forgets touches, recognisers, events and the count of gesture objects
// (a new game; tests).
void Gesture_Reset();
