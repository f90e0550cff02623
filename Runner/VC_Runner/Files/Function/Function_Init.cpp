#include "Files/Function/Function_Init.h"

#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_Struct.h"

#include <ctime>

void Math_RegisterBuiltins()
{
    // The order fixes the function ids: the math and string built-ins come
    // first, then arrays, methods and type tests, array callbacks, then the
    // string searches.
    Array_RegisterBuiltins();
    Method_RegisterBuiltins();
    ArrayCallbacks_RegisterBuiltins();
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
