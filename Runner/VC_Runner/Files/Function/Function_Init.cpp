#include "Files/Function/Function_Init.h"

#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_String.h"

#include <ctime>

void Math_RegisterBuiltins()
{
    Math_RegisterMathBuiltins();
    String_RegisterBuiltins();
    String_RegisterSearchBuiltins();
}

void Misc_RegisterBuiltins()
{
    Date_RegisterBuiltins();
    Misc_RegisterEventBuiltins();
}

void Time_RegisterBuiltins() {}

void Tolvo_RegisterBuiltins() {}

void Stubs_RegisterBuiltins() {}

void Function_Shutdown() {}

void Tolvo_RegisterVariables() {}

void Date_GetCurrentTime(struct tm* out)
{
    *out = {};
    Date_Breakdown(static_cast<int64_t>(time(nullptr)), out);
}

void PauseEvent_Update() {}

void Video_Update() {}
