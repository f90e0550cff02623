#pragma once
#include "Files/Base/RValue.h"

#include <cstdint>

// The update's event phases: Begin Step, Step and End Step; the twelve
// alarms; timelines; time sources; outside-room, boundary and view events;
// asynchronous results with async_load; callbacks queued by the debug overlay.
// Every pass walks the instances that existed when it began, leaving out the
// dead, deactivated and rollback-pending ones.

// Begin Step (1), Step (0) or End Step (2).
void Event_DispatchStep(int32_t subtype);
void Event_DispatchAlarms();
void Event_DispatchTimelines();
void Event_DispatchTimeSources();
void Event_DispatchOther();
void Event_DispatchAsyncHttp();
// Performs asynchronous event n (60-64, 66-75 and 80) on every instance that has it.
void Event_PerformAsync(int32_t eventNumber);
// Performs Other event n on every live instance that has it, leaving out
// instances its handlers create.
void Event_PerformOther(int32_t n);
// Queues a call of callable for the next asynchronous phase, with the global
// object as self and other and the argument (copied) as its only argument.
void Event_QueueCallback(const RValue* callable, const RValue* argument);

// The ds_map of the running asynchronous event; -1 outside one.
extern int32_t g_AsyncLoad;

// ---------------------------------------------------------------------------
// The input phases of the update: Keyboard (5), Key press (9) and Key release
// (10) from the frame's key tables; legacy joystick Mouse events; the Mouse
// events (6) of device 0 with the gesture update first. Every pass takes the
// event-pass counter and skips instances created after it began.

class CInstance;
void InputEvents_PerformKeyboard(int32_t key);
void InputEvents_PerformKeyPress(int32_t key);
void InputEvents_PerformKeyRelease(int32_t key);
// Type 6 on every live instance of the listed objects, or only on those under
// the step's mouse position.
void InputEvents_PerformMouseEvent(int32_t subtype);
void InputEvents_PerformMouseOnInstances(int32_t subtype);
void InputEvents_PerformMouseEnterLeave();
// A device change: joysticks 0 and 1 are looked for again.
void Event_ProbeJoysticks();
// Whether the point (room coordinates) is in the instance's collision area.
bool Instance_CollisionPoint(CInstance* instance, float x, float y, bool precise);

// One reading of a legacy joystick: axes 0..65535 and the button bits.
struct LegacyJoystickReading
{
    uint32_t x = 32767, y = 32767;
    uint32_t buttons = 0;
};
// Reads joystick 0 or 1; false when it is not there.
bool IO_ReadLegacyJoystick(int32_t id, LegacyJoystickReading* out);
