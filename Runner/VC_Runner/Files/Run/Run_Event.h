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
// Queues a call of callable for the next asynchronous phase, with the global
// object as self and other and the argument (copied) as its only argument.
void Event_QueueCallback(const RValue* callable, const RValue* argument);

// The ds_map of the running asynchronous event; -1 outside one.
extern int32_t g_AsyncLoad;
