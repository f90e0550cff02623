#pragma once
#include <cstdint>

struct RValue;

// The miscellaneous family's built-ins that reach into the running game:
// events, alarms, game speed, the debug switchboard, debug output and the
// collector controls.

// Set by debug_event "BreakOnError" and read by the error report: a script
// error breaks into an attached native debugger before its dialog opens.
// ("VMBadRefsIgnore" sets the virtual machine's own g_VMBadRefsIgnore.)
extern bool g_BreakOnError;

// Prints one value on the release console (and queues it for the debugger
// link in debug runs of new-generation games).
void Misc_ShowDebugText(const RValue* value);

// The event, alarm, speed and debug built-ins, and the collector's (major
// version 2 and later), each in their family's order.
void Misc_RegisterEventBuiltins();
void Misc_RegisterCollectorBuiltins();
