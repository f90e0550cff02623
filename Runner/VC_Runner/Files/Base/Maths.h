#pragma once

// Small numeric helpers that compiled game code and other areas call
// directly; the number built-ins use them too.

// min(upper, max(lower, value)); a NaN value stays NaN.
double Math_Clamp(double value, double lower, double upper);
double Math_DegToRad(double degrees);
// 1, 0 or -1; NaN gives -1.
double Math_Sign(double x);
