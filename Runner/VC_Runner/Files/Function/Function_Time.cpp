// "Time..": the time sources, deferred calls and tempo conversions.
#include "Files/Function/Families.h"
#include "Files/Object/TimeSource.h"

void Time_RegisterBuiltins()
{
    TimeSource_RegisterBuiltins();
}
