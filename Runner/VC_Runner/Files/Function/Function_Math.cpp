/*
 * Turns script calls on numbers into C++ arithmetic: a built-in reads its operands from args,
 * computes, and stores its answer in result, mostly as a real. Bad input is handled in place,
 * either by raising an error with 0 already stored or by letting the floating-point rules yield
 * NaN or infinity. Two pieces of state outlive a call: the epsilon, which the arc sine and cosine
 * functions use as their tolerance, and the random generator with its seed lock. The table near
 * the end ties script names and argument counts to the functions; registration adds it first and
 * then marks by name the calls that are plain on numbers.
 */
#include "Files/Function/Function_Math.h"

#include "Files/Base/Maths.h"
#include "Files/Base/Random.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_String.h"
#include "Platform/Timing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double kPi = 3.141592653589793;
// The motion code's single-precision pi.
constexpr float kPiF = 3.1415927f;

// ---------------------------------------------------------------------------
// Rounding, powers and logarithms.

BUILTIN(F_Abs) { SetReal(result, std::fabs(Arg_GetReal(args, 0))); }

// Ties go to the even neighbour under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
BUILTIN(F_Round)
{
    double x = Arg_GetReal(args, 0);
    // NaN and the infinities are handed back unchanged, since they have no integer to convert to.
    if (!std::isfinite(x))
    {
        SetReal(result, x);
        return;
    }
    double r = std::nearbyint(x);
    // Values beyond the 64-bit range have no integer form.
    bool fits = r >= -9223372036854775808.0 && r < 9223372036854775808.0;
    // A value such as 1e19 gives 0, because casting it to int64_t would be undefined. The trip
    // through the integer also removes a negative zero: -0.3 rounds to -0.0 and comes out as 0.
    SetReal(result, fits ? static_cast<double>(static_cast<int64_t>(r)) : 0.0);
}

BUILTIN(F_Floor) { SetReal(result, std::floor(Arg_GetReal(args, 0))); }
BUILTIN(F_Ceil) { SetReal(result, std::ceil(Arg_GetReal(args, 0))); }
BUILTIN(F_Sign) { SetReal(result, Math_Sign(Arg_GetReal(args, 0))); }

// Truncation goes towards zero, so the fraction keeps the sign of its argument: -2.75 gives -0.75.
BUILTIN(F_Frac)
{
    double x = Arg_GetReal(args, 0);
    SetReal(result, x - std::trunc(x));
}

BUILTIN(F_Sqrt)
{
    double x = Arg_GetReal(args, 0);
    // Stored before the checks, so that both error paths leave 0 behind.
    SetReal(result, 0.0);
    if (std::isnan(x))
    {
        Error_Raise("Cannot apply sqrt to NaN");
        return;
    }
    // There is no epsilon tolerance here, unlike in the arc functions: the smallest negative
    // number raises.
    if (x < 0.0)
    {
        Error_Raise("Cannot apply sqrt to negative number.");
        return;
    }
    SetReal(result, std::sqrt(x));
}

BUILTIN(F_Sqr)
{
    double x = Arg_GetReal(args, 0);
    SetReal(result, x * x);
}

BUILTIN(F_Exp) { SetReal(result, std::exp(Arg_GetReal(args, 0))); }
// Nothing is raised outside the domain: 0 gives minus infinity and a negative number gives NaN.
// The other logarithms below behave the same way.
BUILTIN(F_Ln) { SetReal(result, std::log(Arg_GetReal(args, 0))); }
// A quotient of two natural logarithms, so an exact power of two may come out a rounding error
// away from its whole exponent.
BUILTIN(F_Log2) { SetReal(result, std::log(Arg_GetReal(args, 0)) / std::log(2.0)); }
BUILTIN(F_Log10) { SetReal(result, std::log10(Arg_GetReal(args, 0))); }

// The base comes first: logn(2, 8) divides ln 8 by ln 2 and gives about 3. A base of 1 divides by
// zero, which yields an infinity or NaN rather than an error.
BUILTIN(F_LogN)
{
    double n = Arg_GetReal(args, 0);
    double x = Arg_GetReal(args, 1);
    SetReal(result, std::log(x) / std::log(n));
}

// A negative base with a fractional exponent gives NaN, as std::pow defines it, and no error.
BUILTIN(F_Power)
{
    double base = Arg_GetReal(args, 0);
    double exponent = Arg_GetReal(args, 1);
    SetReal(result, std::pow(base, exponent));
}

// ---------------------------------------------------------------------------
// Trigonometry.

BUILTIN(F_Sin) { SetReal(result, std::sin(Arg_GetReal(args, 0))); }
BUILTIN(F_Cos) { SetReal(result, std::cos(Arg_GetReal(args, 0))); }
BUILTIN(F_Tan) { SetReal(result, std::tan(Arg_GetReal(args, 0))); }

// The arc functions accept values within the epsilon outside [-1, 1].
bool ArcArgument(RValue& result, double* x, const char* message)
{
    // The 0 goes in first, so a caller that gets false can simply return. With an epsilon of
    // 0.00001, an argument of 1.000005 passes and is pulled back to 1, where std::asin would
    // otherwise give NaN; 1.1 raises the caller's message.
    SetReal(result, 0.0);
    if (*x < -1.0 - g_GMLMathEpsilon || *x > 1.0 + g_GMLMathEpsilon)
    {
        Error_RaiseText(message);
        return false;
    }
    // Math_Clamp keeps a NaN, which passes the test above, as NaN.
    *x = Math_Clamp(*x, -1.0, 1.0);
    return true;
}

BUILTIN(F_Arcsin)
{
    // The argument passes through single precision here, while darcsin reads a double: 0.1 arrives
    // as about 0.1000000015, so the two can differ in their low digits.
    double x = static_cast<double>(Arg_GetFloat(args, 0));
    if (ArcArgument(result, &x, "Error in function arcsin()."))
        SetReal(result, std::asin(x));
}

BUILTIN(F_Arccos)
{
    double x = Arg_GetReal(args, 0);
    if (ArcArgument(result, &x, "Error in function arccos()."))
        SetReal(result, std::acos(x));
}

BUILTIN(F_Arctan) { SetReal(result, std::atan(Arg_GetReal(args, 0))); }

// The y argument comes first, as in std::atan2: arctan2(1, 0) is a quarter turn, about 1.5708.
BUILTIN(F_Arctan2)
{
    double y = Arg_GetReal(args, 0);
    double x = Arg_GetReal(args, 1);
    SetReal(result, std::atan2(y, x));
}

inline double ToDegrees(double x)
{
    return x * 180.0 / kPi;
}

// The degree versions do not snap small results as the lengthdir functions do, so dcos(90) may be
// a tiny number rather than 0. Compare such results with a tolerance.
BUILTIN(F_DSin) { SetReal(result, std::sin(Math_DegToRad(Arg_GetReal(args, 0)))); }
BUILTIN(F_DCos) { SetReal(result, std::cos(Math_DegToRad(Arg_GetReal(args, 0)))); }
BUILTIN(F_DTan) { SetReal(result, std::tan(Math_DegToRad(Arg_GetReal(args, 0)))); }

BUILTIN(F_DArcsin)
{
    double x = Arg_GetReal(args, 0);
    if (ArcArgument(result, &x, "Error in function arcsin()."))
        SetReal(result, ToDegrees(std::asin(x)));
}

BUILTIN(F_DArccos)
{
    double x = Arg_GetReal(args, 0);
    if (ArcArgument(result, &x, "Error in function arccos()."))
        SetReal(result, ToDegrees(std::acos(x)));
}

BUILTIN(F_DArctan) { SetReal(result, ToDegrees(std::atan(Arg_GetReal(args, 0)))); }

BUILTIN(F_DArctan2)
{
    double y = Arg_GetReal(args, 0);
    double x = Arg_GetReal(args, 1);
    SetReal(result, ToDegrees(std::atan2(y, x)));
}

BUILTIN(F_DegToRad) { SetReal(result, Math_DegToRad(Arg_GetReal(args, 0))); }
BUILTIN(F_RadToDeg) { SetReal(result, ToDegrees(Arg_GetReal(args, 0))); }

// ---------------------------------------------------------------------------
// Aggregates.

// min and max return the winning argument itself; ties keep the earlier one.
template <bool kMax>
void PickExtreme(RValue& result, int argc, RValue* args)
{
    // No arguments at all give 0, which also keeps the read of args[0] below in bounds.
    if (argc <= 0)
    {
        SetReal(result, 0.0);
        return;
    }
    int32_t bestIndex = 0;
    double best = Arg_GetReal(args, 0);
    for (int32_t i = 1; i < argc; ++i)
    {
        double v = Arg_GetReal(args, i);
        // Values are compared as reals. A comparison with NaN is false, so a NaN in first place
        // stays the winner and a later one never wins: max(NaN, 5) is NaN, max(5, NaN) is 5.
        if (kMax ? v > best : v < best)
        {
            best = v;
            bestIndex = i;
        }
    }
    result = args[bestIndex];
}

BUILTIN(F_Min) { PickExtreme<false>(result, argc, args); }
BUILTIN(F_Max) { PickExtreme<true>(result, argc, args); }

BUILTIN(F_Mean)
{
    double sum = 0.0;
    for (int32_t i = 0; i < argc; ++i)
        sum += Arg_GetReal(args, i);
    // The count is tested before dividing, so an empty call gives 0 instead of NaN.
    SetReal(result, argc > 0 ? sum / argc : 0.0);
}

BUILTIN(F_Median)
{
    if (argc <= 0)
    {
        SetReal(result, 0.0);
        return;
    }
    // Calls rarely pass many values: those fit on the stack.
    double local[64];
    std::vector<double> heap;
    double* values = local;
    // The vector lives until the function returns, so the pointer into it stays valid through the
    // sort and the final read.
    if (argc > 64)
    {
        heap.resize(static_cast<size_t>(argc));
        values = heap.data();
    }
    for (int32_t i = 0; i < argc; ++i)
        values[i] = Arg_GetReal(args, i);
    // Ascending; NaNs go last so that the order stays a strict weak one.
    std::sort(values, values + argc, [](double a, double b) {
        // The first test has to come first: with two NaNs it answers false both ways round, which
        // makes them equal. Answering true for both orders would break the contract of std::sort.
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    });
    // With an even count this is the upper of the two middle values, not their average: median(1,
    // 2, 3, 4) reads index 2 and gives 3. NaNs count towards the length, so median(NaN, 1, 2)
    // sorts to 1, 2, NaN and gives 2.
    SetReal(result, values[argc / 2]);
}

BUILTIN(F_Choose)
{
    if (argc <= 0)
    {
        SetReal(result, 0.0);
        return;
    }
    int32_t i = static_cast<int32_t>(Random_IRandom(argc));
    // The cap keeps the read inside args even if the draw equals argc. The chosen argument is
    // copied whole, so text or an array can be chosen as well as a number.
    result = args[std::min(i, argc - 1)];
}

BUILTIN(F_Clamp)
{
    double value = Arg_GetReal(args, 0);
    double lower = Arg_GetReal(args, 1);
    double upper = Arg_GetReal(args, 2);
    SetReal(result, Math_Clamp(value, lower, upper));
}

BUILTIN(F_Lerp)
{
    double a = Arg_GetReal(args, 0);
    double b = Arg_GetReal(args, 1);
    double t = Arg_GetReal(args, 2);
    // The amount t is not limited to 0..1: lerp(10, 20, 1.5) extrapolates to 25.
    SetReal(result, a + (b - a) * t);
}

// ---------------------------------------------------------------------------
// Geometry: single precision, as the motion code computes.

BUILTIN(F_PointDistance)
{
    float x1 = Arg_GetFloat(args, 0), y1 = Arg_GetFloat(args, 1);
    float x2 = Arg_GetFloat(args, 2), y2 = Arg_GetFloat(args, 3);
    // The coordinates are already single precision here, so whole units are lost above 16777216:
    // the points at x = 16777216 and x = 16777217 are 0 apart.
    float dx = x2 - x1, dy = y2 - y1;
    SetReal(result, static_cast<double>(std::sqrt(dx * dx + dy * dy)));
}

BUILTIN(F_PointDistance3D)
{
    float x1 = Arg_GetFloat(args, 0), y1 = Arg_GetFloat(args, 1), z1 = Arg_GetFloat(args, 2);
    float x2 = Arg_GetFloat(args, 3), y2 = Arg_GetFloat(args, 4), z2 = Arg_GetFloat(args, 5);
    float dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
    SetReal(result, static_cast<double>(std::sqrt(dx * dx + dy * dy + dz * dz)));
}

BUILTIN(F_PointDirection)
{
    float x1 = Arg_GetFloat(args, 0), y1 = Arg_GetFloat(args, 1);
    float x2 = Arg_GetFloat(args, 2), y2 = Arg_GetFloat(args, 3);
    float dx = x2 - x1, dy = y2 - y1;
    float direction;
    if (dx != 0.0f)
    {
        // The y axis points down the screen.
        float a = std::atan2(dy, dx) * 180.0f / kPiF;
        // atan2 gives an angle in -180..180 that grows downwards, and this turns it into a
        // counter-clockwise one. Going 10 right and 10 up (dy = -10) gives a = -45 and so 45;
        // going 10 right and 10 down gives a = 45 and so 315.
        direction = a <= 0.0f ? -a : 360.0f - a;
    }
    else
    {
        // Vertical lines get exact values rather than rounded ones from atan2. Two equal points
        // have no direction and give 0.
        direction = dy > 0.0f ? 270.0f : dy < 0.0f ? 90.0f : 0.0f;
    }
    SetReal(result, static_cast<double>(direction));
}

// Axis-aligned directions come out exact: a fraction below 0.0001 is dropped.
double SnapLength(float v)
{
    // Only a fraction just past a whole number is dropped: 3.00005 becomes 3, but 2.99995
    // truncates to 2, differs by almost 1 and stays as it is. lengthdir_x(10, 90) computes about
    // -0.0000004 and so becomes 0.
    float whole = std::trunc(v);
    return static_cast<double>(std::fabs(v - whole) < 0.0001f ? whole : v);
}

BUILTIN(F_LengthdirX)
{
    float length = Arg_GetFloat(args, 0);
    float direction = Arg_GetFloat(args, 1);
    SetReal(result, SnapLength(length * std::cos(direction * kPiF / 180.0f)));
}

BUILTIN(F_LengthdirY)
{
    float length = Arg_GetFloat(args, 0);
    float direction = Arg_GetFloat(args, 1);
    // The minus sign matches point_direction, where 90 is up and y falls: lengthdir_y(10, 90)
    // gives -10.
    SetReal(result, SnapLength(-(length * std::sin(direction * kPiF / 180.0f))));
}

// Computed in doubles, unlike the normalised versions below, which work in single precision:
// dot_product(1, 2, 3, 4) is 1 * 3 + 2 * 4 = 11.
BUILTIN(F_DotProduct)
{
    double x1 = Arg_GetReal(args, 0), y1 = Arg_GetReal(args, 1);
    double x2 = Arg_GetReal(args, 2), y2 = Arg_GetReal(args, 3);
    SetReal(result, x1 * x2 + y1 * y2);
}

BUILTIN(F_DotProduct3D)
{
    double x1 = Arg_GetReal(args, 0), y1 = Arg_GetReal(args, 1), z1 = Arg_GetReal(args, 2);
    double x2 = Arg_GetReal(args, 3), y2 = Arg_GetReal(args, 4), z2 = Arg_GetReal(args, 5);
    SetReal(result, x1 * x2 + y1 * y2 + z1 * z2);
}

// A zero-length vector has no direction: the normalised products give 0
// rather than a NaN that would spread through a game's motion.
inline double NormalisedDot(float dot, float lengths)
{
    // The divisor is the product of both lengths, so one zero vector is enough to give 0.
    // Otherwise the result is the cosine of the angle between the vectors: (3, 4) with itself is
    // 25 / (5 * 5) = 1.
    return lengths != 0.0f ? static_cast<double>(dot / lengths) : 0.0;
}

BUILTIN(F_DotProductNormalised)
{
    float x1 = Arg_GetFloat(args, 0), y1 = Arg_GetFloat(args, 1);
    float x2 = Arg_GetFloat(args, 2), y2 = Arg_GetFloat(args, 3);
    float lengths = std::sqrt(x2 * x2 + y2 * y2) * std::sqrt(x1 * x1 + y1 * y1);
    SetReal(result, NormalisedDot(x1 * x2 + y1 * y2, lengths));
}

BUILTIN(F_DotProduct3DNormalised)
{
    float x1 = Arg_GetFloat(args, 0), y1 = Arg_GetFloat(args, 1), z1 = Arg_GetFloat(args, 2);
    float x2 = Arg_GetFloat(args, 3), y2 = Arg_GetFloat(args, 4), z2 = Arg_GetFloat(args, 5);
    float lengths = std::sqrt(x2 * x2 + y2 * y2 + z2 * z2) * std::sqrt(x1 * x1 + y1 * y1 + z1 * z1);
    SetReal(result, NormalisedDot(x1 * x2 + y1 * y2 + z1 * z2, lengths));
}

BUILTIN(F_AngleDifference)
{
    // Registered with one argument but reading two.
    BUILTIN_ARGS_AT_LEAST(2);
    float a = Arg_GetFloat(args, 0);
    float b = Arg_GetFloat(args, 1);
    // The inner fmod brings the difference within 360 of zero, so adding 540 makes it positive and
    // the outer fmod cannot return a negative. For a = 10, b = 350: -340 + 540 = 200, minus 180
    // gives 20, the short way round. Opposite angles give -180, so the range is -180 up to but not
    // including 180.
    float d = std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f;
    SetReal(result, static_cast<double>(d));
}

// ---------------------------------------------------------------------------
// The epsilon.

BUILTIN(F_MathGetEpsilon) { SetReal(result, g_GMLMathEpsilon); }

BUILTIN(F_MathSetEpsilon)
{
    double e = Arg_GetReal(args, 0);
    // A value outside 0..1, 1 itself or NaN is ignored without an error and the old epsilon stays.
    // Zero is replaced by 1e-11, so a script cannot switch the tolerance off entirely.
    if (e >= 0.0 && e < 1.0)
        g_GMLMathEpsilon = e == 0.0 ? 1e-11 : e;
}

// ---------------------------------------------------------------------------
// Random numbers.

BUILTIN(F_Random) { SetReal(result, Arg_GetReal(args, 0) * Random_Real(1.0)); }

BUILTIN(F_RandomRange)
{
    double a = Arg_GetReal(args, 0);
    double b = Arg_GetReal(args, 1);
    SetReal(result, Math_RandomRange(a, b));
}

BUILTIN(F_IRandom)
{
    int64_t n = Arg_GetInt64(args, 0);
    // |n| + 1 computed without overflow: irandom of the int64 limits works.
    uint64_t magnitude = n >= 0 ? static_cast<uint64_t>(n) + 1 : 0 - static_cast<uint64_t>(n) + 1;
    uint64_t r = Random_Below64(magnitude);
    // A negative n mirrors the range: irandom(-3) has a magnitude of 4, and a draw of 2 returns
    // -2. The result is a real, so values beyond 2^53 are rounded to the nearest double.
    SetReal(result, static_cast<double>(n >= 0 ? static_cast<int64_t>(r) : -static_cast<int64_t>(r)));
}

BUILTIN(F_IRandomRange)
{
    int64_t a = Arg_GetInt64(args, 0);
    int64_t b = Arg_GetInt64(args, 1);
    int64_t lower = std::min(a, b);
    // The ends may come in either order. Subtracting as unsigned avoids signed overflow when they
    // lie far apart. For irandom_range(5, -2), lower is -2 and span is 7, so there are 8 possible
    // values and a draw of 7 gives 5.
    uint64_t span = static_cast<uint64_t>(std::max(a, b)) - static_cast<uint64_t>(lower);
    uint64_t r = Random_Below64(span + 1);
    SetReal(result, static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(lower) + r)));
}

bool SeedWritable()
{
    if (!g_RandomSeedLocked) return true;
    Error_Raise("The random number seed is set to be read-only");
    return false;
}

BUILTIN(F_RandomSetSeed)
{
    // The lock is checked before the argument is read: a locked seed is
    // reported whatever the call passes.
    SeedWritable();
    uint32_t seed = Arg_GetUInt32(args, 0);
    SetReal(result, 0.0);
    Random_SetSeed(seed);
}

uint32_t CurrentSeed()
{
    // The seed is taken from a saved copy of the whole generator state; no number is drawn to find
    // it.
    RandomState state;
    Random_SaveState(&state);
    return state.seed;
}

BUILTIN(F_RandomGetSeed) { SetReal(result, static_cast<double>(CurrentSeed())); }

BUILTIN(F_Randomize)
{
    SeedWritable();
    // Two clock readings are added as unsigned numbers, so the sum may wrap without harm.
    uint64_t t = static_cast<uint64_t>(Timing_GetTime()) + static_cast<uint64_t>(Timing_GetStartReading());
    uint32_t high = static_cast<uint32_t>(t >> 32);
    uint32_t low = static_cast<uint32_t>(t);
    // Folds all 64 bits of the time into 32. For t = 0x0000000100020003 the halves add up to
    // 0x00020004, the xor with 0x0002 gives 0x00020006, and the xor with 0x00030000 gives
    // 0x00010006.
    uint32_t seed = (high + low) ^ static_cast<uint32_t>((t >> 16) & 0xFFFF) ^ static_cast<uint32_t>(t << 16);
    // The script receives what Random_SetSeed returns, whereas random_set_seed itself answers 0.
    SetReal(result, static_cast<double>(Random_SetSeed(seed)));
}

} // namespace

// Each row holds the script name, the function and its argument count, with -1 for a variable
// count. The order of the rows decides the function ids, so a row put in the middle shifts the ids
// after it. Alternative spellings are rows of their own that share one function.
const BuiltinFunctionEntry kMathBuiltins[] = {
    {"abs", F_Abs, 1},
    {"round", F_Round, 1},
    {"floor", F_Floor, 1},
    {"ceil", F_Ceil, 1},
    {"sign", F_Sign, 1},
    {"frac", F_Frac, 1},
    {"sqrt", F_Sqrt, 1},
    {"sqr", F_Sqr, 1},
    {"exp", F_Exp, 1},
    {"ln", F_Ln, 1},
    {"log2", F_Log2, 1},
    {"log10", F_Log10, 1},
    {"logn", F_LogN, 2},
    {"power", F_Power, 2},
    {"sin", F_Sin, 1},
    {"cos", F_Cos, 1},
    {"tan", F_Tan, 1},
    {"arcsin", F_Arcsin, 1},
    {"arccos", F_Arccos, 1},
    {"arctan", F_Arctan, 1},
    {"arctan2", F_Arctan2, 2},
    {"dsin", F_DSin, 1},
    {"dcos", F_DCos, 1},
    {"dtan", F_DTan, 1},
    {"darcsin", F_DArcsin, 1},
    {"darccos", F_DArccos, 1},
    {"darctan", F_DArctan, 1},
    {"darctan2", F_DArctan2, 2},
    {"degtorad", F_DegToRad, 1},
    {"radtodeg", F_RadToDeg, 1},
    {"min", F_Min, -1},
    {"max", F_Max, -1},
    {"mean", F_Mean, -1},
    {"median", F_Median, -1},
    {"choose", F_Choose, -1},
    {"clamp", F_Clamp, 3},
    {"lerp", F_Lerp, 3},
    {"point_distance", F_PointDistance, 4},
    {"point_distance_3d", F_PointDistance3D, 6},
    {"point_direction", F_PointDirection, 4},
    {"lengthdir_x", F_LengthdirX, 2},
    {"lengthdir_y", F_LengthdirY, 2},
    {"dot_product", F_DotProduct, 4},
    {"dot_product_3d", F_DotProduct3D, 6},
    {"dot_product_normalised", F_DotProductNormalised, 4},
    {"dot_product_normalized", F_DotProductNormalised, 4},
    {"dot_product_3d_normalised", F_DotProduct3DNormalised, 6},
    {"dot_product_3d_normalized", F_DotProduct3DNormalised, 6},
    {"angle_difference", F_AngleDifference, 1},
    {"math_get_epsilon", F_MathGetEpsilon, 0},
    {"math_set_epsilon", F_MathSetEpsilon, 1},
    {"random", F_Random, 1},
    {"random_range", F_RandomRange, 2},
    {"irandom", F_IRandom, 1},
    {"irandom_range", F_IRandomRange, 2},
    {"random_set_seed", F_RandomSetSeed, 1},
    {"random_get_seed", F_RandomGetSeed, 0},
    {"randomize", F_Randomize, 0},
    {"randomise", F_Randomize, 0},
};

void Math_RegisterMathBuiltins()
{
    // The table goes in before the calls below, which refer to its rows by name.
    Function_AddTable(kMathBuiltins);
    // Plain on numbers: none of these raises for a number (sqrt only for one
    // no less than 0), and the aggregates take any count of them.
    using enum BuiltinArg;
    // The arc sine and cosine names are absent because they raise for numbers outside [-1, 1]. A
    // built-in that gains an error path for some number has to leave this list.
    for (const char* name : {"abs", "round", "floor", "ceil", "sign", "frac", "sqr", "exp", "ln", "log2", "log10",
                             "sin", "cos", "tan", "arctan", "dsin", "dcos", "dtan", "darctan", "degtorad",
                             "radtodeg", "random"})
        Function_SetPlain(name, {Number});
    Function_SetPlain("sqrt", {Natural});
    for (const char* name : {"logn", "power", "arctan2", "darctan2", "lengthdir_x", "lengthdir_y", "random_range"})
        Function_SetPlain(name, {Number, Number});
    for (const char* name : {"clamp", "lerp"})
        Function_SetPlain(name, {Number, Number, Number});
    for (const char* name : {"point_distance", "point_direction", "dot_product", "dot_product_normalised",
                             "dot_product_normalized"})
        Function_SetPlain(name, {Number, Number, Number, Number});
    // The Number after the braces covers the further arguments, since these four have no fixed
    // count.
    for (const char* name : {"min", "max", "mean", "median"})
        Function_SetPlain(name, {Number}, Number);
}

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
