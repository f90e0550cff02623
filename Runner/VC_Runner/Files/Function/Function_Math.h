#pragma once
#include <cstdint>

// Number built-ins and the small numeric helpers that compiled game code and
// other areas call directly.

// min(upper, max(lower, value)); a NaN value stays NaN.
double Math_Clamp(double value, double lower, double upper);
double Math_DegToRad(double degrees);
// Random real in [min(a, b), max(a, b)).
double Math_RandomRange(double a, double b);
// 1, 0 or -1; NaN gives -1.
double Math_Sign(double x);
// Random integer with |result| < |n| and the sign of n; n = 0 gives 0.
int64_t Random_IRandom64(int64_t n);

// The number built-ins, in id order (the first names of "Math..").
void Math_RegisterMathBuiltins();
