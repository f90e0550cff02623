// The time-source built-ins (time_source_*, call_later, call_cancel and the
// tempo conversions) and the registrar of their run.
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Object/TimeSource.h"

namespace
{
// Getters answer undefined where the manager answers -1.
void SetOrUndefined(RValue& result, double d)
{
    // Exact comparison with -1. The 32-bit and 64-bit getters arrive here converted to double, so
    // one test serves them all, and 0 goes out as an ordinary number.
    if (d == -1)
    {
        // Frees what result held before its fields are overwritten; in the other order the old
        // reference would be lost without being released.
        RValue_FreeIfRefCounted(&result);
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_UNDEFINED;
        return;
    }
    SetReal(result, d);
}

// The built-ins that take an id read it through here with the same flags; time_source_exists is
// the exception and sets the last one.
int32_t Source(RValue* args, int32_t i)
{
    return Arg_GetResourceChecked(args, i, REFTYPE_TIME_SOURCE, nullptr, true, false);
}

// The initial values stand in for trailing arguments the script leaves out: a four-argument call
// runs with a null arguments pointer, one repetition and expiry type 1. callback and arguments
// point into the caller's args, so a Configuration must not outlive the built-in call.
struct Configuration
{
    int32_t source = -1;
    double period = 0;
    uint32_t units = 0;
    const RValue* callback = nullptr;
    const RValue* arguments = nullptr;
    int64_t repetitions = 1;
    uint32_t expiryType = 1;
};

// The shared arguments of time_source_create and time_source_reconfigure.
bool ReadConfiguration(const char* name, int argc, RValue* args, Configuration* c)
{
    // Both callers are registered with -1 rather than a fixed count, so the count has to be
    // checked here before args[3] is touched. Error_Raise may return, hence the false that makes
    // the caller stop.
    if (argc < 4 || argc > 7)
    {
        Error_Raise("%s: 4-7 arguments are required", name);
        return false;
    }
    c->source = Source(args, 0);
    c->period = Arg_GetReal(args, 1);
    // A negative number wraps here, -1 becoming 4294967295, and goes on to the manager in that
    // form.
    c->units = uint32_t(Arg_GetInt32(args, 2));
    c->callback = &args[3];
    // Each optional argument has its own threshold: with argc 5, arguments is set while
    // repetitions and expiryType keep their initial 1.
    if (argc >= 5) c->arguments = &args[4];
    if (argc >= 6) c->repetitions = Arg_GetInt64(args, 5);
    if (argc >= 7) c->expiryType = uint32_t(Arg_GetInt32(args, 6));
    return true;
}

BUILTIN(F_TimeSourceCreate)
{
    Configuration c;
    if (!ReadConfiguration("time_source_create", argc, args, &c))
    {
        SetReal(result, -1);
        return;
    }
    SetRef(
        result,
        TimeSource_Create(c.source, c.period, c.units, c.callback, c.arguments, c.repetitions, c.expiryType),
        REFTYPE_TIME_SOURCE);
}

BUILTIN(F_TimeSourceDestroy)
{
    BUILTIN_ARGS_AT_LEAST(1);
    const int32_t id = Source(args, 0);
    // argc is tested first, so args[1] is not read when the flag is omitted; a one-argument call
    // takes the plain destroy.
    if (argc > 1 && Arg_GetBool(args, 1))
        TimeSource_DestroyTree(id);
    else
        TimeSource_Destroy(id);
}

BUILTIN(F_TimeSourceStart)
{
    TimeSource_Start(Source(args, 0));
}

BUILTIN(F_TimeSourceStop)
{
    TimeSource_Stop(Source(args, 0));
}

BUILTIN(F_TimeSourcePause)
{
    TimeSource_Pause(Source(args, 0));
}

BUILTIN(F_TimeSourceResume)
{
    TimeSource_Resume(Source(args, 0));
}

BUILTIN(F_TimeSourceReset)
{
    TimeSource_Reset(Source(args, 0));
}

BUILTIN(F_TimeSourceReconfigure)
{
    Configuration c;
    if (!ReadConfiguration("time_source_reconfigure", argc, args, &c)) return;
    TimeSource_Reconfigure(c.source, c.period, c.units, c.callback, c.arguments, c.repetitions, c.expiryType);
}

BUILTIN(F_TimeSourceGetPeriod)
{
    SetOrUndefined(result, TimeSource_GetPeriod(Source(args, 0)));
}

BUILTIN(F_TimeSourceGetRepsCompleted)
{
    SetOrUndefined(result, double(TimeSource_GetRepsCompleted(Source(args, 0))));
}

BUILTIN(F_TimeSourceGetRepsRemaining)
{
    SetOrUndefined(result, double(TimeSource_GetRepsRemaining(Source(args, 0))));
}

BUILTIN(F_TimeSourceGetUnits)
{
    SetOrUndefined(result, TimeSource_GetUnits(Source(args, 0)));
}

BUILTIN(F_TimeSourceGetTimeRemaining)
{
    SetOrUndefined(result, TimeSource_GetTimeRemaining(Source(args, 0)));
}

BUILTIN(F_TimeSourceGetState)
{
    SetOrUndefined(result, TimeSource_GetState(Source(args, 0)));
}

BUILTIN(F_TimeSourceGetParent)
{
    SetOrUndefined(result, TimeSource_GetParent(Source(args, 0)));
}

BUILTIN(F_TimeSourceGetChildren)
{
    const std::vector<CTimeSource*>* children = TimeSource_GetChildren(Source(args, 0));
    // An unknown id leaves result as it came in.
    if (!children) return;
    // The script gets its own array of ids as plain numbers, so later changes to the manager's
    // child list do not reach it. Only val is written per item, which relies on RValueArray_Resize
    // giving items that already read as numbers.
    RValueArray* array = Array_Create();
    RValueArray_Resize(array, int32_t(children->size()));
    for (size_t i = 0; i < children->size(); ++i)
        RValueArray_Item(array, int32_t(i))->val = double((*children)[i]->m_id);
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, array);
}

BUILTIN(F_TimeSourceExists)
{
    const int32_t id = Arg_GetResourceChecked(args, 0, REFTYPE_TIME_SOURCE, nullptr, true, true);
    SetReal(result, TimeSource_Exists(id) ? 1 : 0);
}

BUILTIN(F_TimeSecondsToBpm)
{
    SetReal(result, TimeSource_SecondsToBpm(Arg_GetReal(args, 0)));
}

BUILTIN(F_TimeBpmToSeconds)
{
    SetReal(result, TimeSource_BpmToSeconds(Arg_GetReal(args, 0)));
}

BUILTIN(F_CallLater)
{
    BUILTIN_ARGS_AT_LEAST(3);
    const double period = Arg_GetReal(args, 0);
    const uint32_t units = uint32_t(Arg_GetInt32(args, 1));
    // The fourth argument is optional; without it the call happens once.
    const bool repeat = argc > 3 && Arg_GetBool(args, 3);
    const int32_t id = TimeSource_CallLater(period, units, &args[2], repeat);
    // A negative id goes out as a plain number, so only an id of 0 or more is wrapped as a time
    // source reference.
    if (id < 0)
        SetReal(result, id);
    else
        SetRef(result, id, REFTYPE_TIME_SOURCE);
}

BUILTIN(F_CallCancel)
{
    TimeSource_CallCancel(Source(args, 0));
}

// The last column must agree with the bodies: functions listed with 1 read args[0] without looking
// at argc, while those listed with -1 check argc themselves. Changing a count here means changing
// the function too.
const BuiltinFunctionEntry kBuiltins[] = {
    {"time_source_create", F_TimeSourceCreate, -1},
    {"time_source_destroy", F_TimeSourceDestroy, -1},
    {"time_source_start", F_TimeSourceStart, 1},
    {"time_source_stop", F_TimeSourceStop, 1},
    {"time_source_pause", F_TimeSourcePause, 1},
    {"time_source_resume", F_TimeSourceResume, 1},
    {"time_source_reset", F_TimeSourceReset, 1},
    {"time_source_reconfigure", F_TimeSourceReconfigure, -1},
    {"time_source_get_period", F_TimeSourceGetPeriod, 1},
    {"time_source_get_reps_completed", F_TimeSourceGetRepsCompleted, 1},
    {"time_source_get_reps_remaining", F_TimeSourceGetRepsRemaining, 1},
    {"time_source_get_units", F_TimeSourceGetUnits, 1},
    {"time_source_get_time_remaining", F_TimeSourceGetTimeRemaining, 1},
    {"time_source_get_state", F_TimeSourceGetState, 1},
    {"time_source_get_parent", F_TimeSourceGetParent, 1},
    {"time_source_get_children", F_TimeSourceGetChildren, 1},
    {"time_source_exists", F_TimeSourceExists, 1},
    {"time_seconds_to_bpm", F_TimeSecondsToBpm, 1},
    {"time_bpm_to_seconds", F_TimeBpmToSeconds, 1},
    {"call_later", F_CallLater, -1},
    {"call_cancel", F_CallCancel, 1},
};
} // namespace

// The functions above are local to this file, so the table handed over here is the way scripts
// reach them.
void TimeSource_RegisterBuiltins()
{
    Function_AddTable(kBuiltins);
}
