#include "wallpaper/Wallpaper.h"

void Wallpaper_StartupHook() {}

void Wallpaper_ConnectHost() {}

void Wallpaper_RegisterBuiltins() {}

void Wallpaper_RegisterVariables() {}

bool Wallpaper_TestCovered()
{
    return false;
}

void Wallpaper_PollHost() {}
