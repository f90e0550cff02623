#pragma once

// The time-source built-ins: time_source_*, call_later, call_cancel and the
// tempo conversions.
void Time_RegisterBuiltins();
