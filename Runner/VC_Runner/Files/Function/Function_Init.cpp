#include "Files/Function/Function_Init.h"

#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Struct.h"

#include <ctime>

void Math_RegisterBuiltins()
{
    // The order fixes the function ids: math, strings, arrays, methods and
    // type tests, array callbacks, then the string searches.
    Math_RegisterMathBuiltins();
    String_RegisterBuiltins();
    Array_RegisterBuiltins();
    Method_RegisterBuiltins();
    ArrayCallbacks_RegisterBuiltins();
    String_RegisterSearchBuiltins();
}

void Misc_RegisterBuiltins()
{
    Struct_RegisterBuiltins();
}

void Time_RegisterBuiltins() {}

void Tolvo_RegisterBuiltins() {}

void Stubs_RegisterBuiltins() {}

void Function_Shutdown()
{
    Method_ResetCache();
}

void Tolvo_RegisterVariables() {}

void Date_GetCurrentTime(struct tm* out)
{
    time_t now = time(nullptr);
    localtime_r(&now, out);
}

void PauseEvent_Update() {}

void Video_Update() {}
