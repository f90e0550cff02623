#include "Files/Base/Maths.h"

double Math_Clamp(double value, double lower, double upper)
{
    // These comparison forms keep a NaN value: max(lower, NaN) and
    // min(upper, NaN) give NaN.
    const double atLeast = lower > value ? lower : value;
    return upper < atLeast ? upper : atLeast;
}

double Math_DegToRad(double degrees)
{
    return degrees * 3.141592653589793 / 180.0;
}

double Math_Sign(double x)
{
    return x > 0.0 ? 1.0 : x == 0.0 ? 0.0 : -1.0;
}
