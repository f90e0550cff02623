// "Multiplayer..": the rollback sessions, then the wallpaper settings.
#include "Files/Function/Families.h"
#include "multiplayer/Rollback_Init.h"
#include "wallpaper/Wallpaper.h"

void Rollback_RegisterFunctions()
{
    Rollback_RegisterBuiltins();
    Wallpaper_RegisterBuiltins();
}
