#include "Files/Function/Function_Init.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Time.h"
#include "Files/Function/Function_Struct.h"
#include "Orvane.h"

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
    // In the order their families are listed: dates, variables and structs,
    // then events, alarms, speed, debug output and the collector.
    Date_RegisterBuiltins();
    Struct_RegisterBuiltins();
    Misc_RegisterEventBuiltins();
}

namespace
{
// tsl_release_mode(released): checking is on while the argument is below 0.5.
void F_TslReleaseMode(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    Runner_SetReleaseMode(argc > 0 && Arg_GetReal(args, 0) >= 0.5 ? false : true);
}
} // namespace

void Tolvo_RegisterBuiltins()
{
    // The platform-services family; its other members come with their area.
    Function_Add("tsl_release_mode", F_TslReleaseMode, 1, false);
}

void Stubs_RegisterBuiltins() {}

void Function_Shutdown()
{
    Method_ResetCache();
    Statics_ResetCache();
}

void Tolvo_RegisterVariables() {}

void Date_GetCurrentTime(struct tm* out)
{
    *out = {};
    Date_Breakdown(static_cast<int64_t>(time(nullptr)), out);
}

void PauseEvent_Update() {}

void Video_Update() {}
