#include "Files/Function/Function_Init.h"

#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_String.h"

#include <ctime>

void Math_RegisterBuiltins()
{
    Math_RegisterMathBuiltins();
    String_RegisterBuiltins();
    String_RegisterSearchBuiltins();
}

void Misc_RegisterBuiltins() {}

void Time_RegisterBuiltins() {}

void Tolvo_RegisterBuiltins() {}

void Stubs_RegisterBuiltins() {}

void Function_Shutdown() {}

void Tolvo_RegisterVariables() {}

void Date_GetCurrentTime(struct tm* out)
{
    time_t now = time(nullptr);
    localtime_r(&now, out);
}

void PauseEvent_Update() {}

void Video_Update() {}
