#pragma once
#include <cstdint>

// Live-wallpaper mode as start-up sees it.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Pre-start.
void Wallpaper_StartupHook();
// "Wallpaper Network": connects the host link.
void Wallpaper_ConnectHost();
// "Multiplayer..", after the rollback built-ins.
void Wallpaper_RegisterBuiltins();
// wallpaper_config and wallpaper_subscription_data, after the rollback variables.
void Wallpaper_RegisterVariables();

// Live-wallpaper mode in the frame: whether any part of the wallpaper can be
// seen, and the host link's poll at the end of the update.
bool Wallpaper_TestCovered();
void Wallpaper_PollHost();
