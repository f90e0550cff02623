#pragma once
#include <string>

// The device identifier that data bound to this device (secure maps) is
// built from: a per-game hash of the machine's identifier, so that two games
// on one machine do not share it; "NOT SUPPORTED" when the machine has none.
std::string OS_GetDeviceIdentifier();
