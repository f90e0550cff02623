#pragma once
#include <cstdint>
#include <string>

// The platform the game runs on, as scripts see it: its type, its version,
// the main window's client size, the device identifier, and the built-in
// variables that report them.

// The platform's type code (0).
int32_t OS_GetType();
// The system's version as major * 65536 + minor; -1 when it cannot be read.
int32_t OS_GetVersion();
// The main window's client size; 0 x 0 without a window.
void OS_GetClientSize(int32_t* w, int32_t* h);

// The device identifier that data bound to this device (secure maps) is
// built from: a per-game hash of the machine's identifier, so that two games
// on one machine do not share it; "NOT SUPPORTED" when the machine has none.
std::string OS_GetDeviceIdentifier();

// The platform built-in variables (os_type ... browser_height), after the global ones.
void Tolvo_RegisterVariables();
