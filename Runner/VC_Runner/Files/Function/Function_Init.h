#pragma once
#include <cstdint>

// The general built-in families.
// Entry points of this area that the start-up sequence and the step call.

// The built-ins of other platforms that do nothing here ("Tolvo..").
void Stubs_RegisterBuiltins();
// The platform built-in variables (os_type ... browser_height), after the global ones.
void Tolvo_RegisterVariables();
// The local calendar time, broken down.
struct tm;
void Date_GetCurrentTime(struct tm* out);
// Frees the general built-ins' state (shutdown).
void Function_Shutdown();

// The game step's pause-event update and video player update.
void PauseEvent_Update();
void Video_Update();
