/*
 * Runs the number built-ins by name through the function table and compares results, error texts
 * and table positions with fixed expectations. Most checks are rows of a table walked by one loop,
 * and a few call the C++ helpers directly. Random draws are checked by their range, by replaying a
 * seed or with a range that leaves one possible value. The epsilon and the seed lock are globals
 * that outlive a test, so the fixture restores them before the base teardown runs.
 */
#include "MathStringTestSupport.h"

#include "Files/Base/Random.h"
#include "Files/Base/Maths.h"
#include "Files/Base/Random.h"
#include "Files/Function/Function_Math.h"

#include <cmath>
#include <limits>

using namespace mathstr;

namespace
{
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class MathBuiltins : public BuiltinFixture
{
protected:
    void TearDown() override
    {
        // Without this, the 0.5 left by the epsilon test would let arccos(1.1) pass as within
        // tolerance instead of raising, and the lock left on would refuse every later seed.
        g_GMLMathEpsilon = 0.00001;
        g_RandomSeedLocked = false;
        BuiltinFixture::TearDown();
    }
};

// Results are compared exactly, with no tolerance, so a row whose value depends on rounding
// computes it with a matching expression, such as the single-precision product for lengthdir_x(10,
// 60).
struct NumberCase
{
    const char* name;
    std::vector<double> args;
    double expected; // NaN expects NaN
};

TEST_F(MathBuiltins, NumberResults)
{
    // Halves round to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2. A finite
    // value too large for 64 bits, 1e300, gives 0. The median of an even count is the upper middle
    // one: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 3. With crossed limits, clamp(5, 10, 1) ends
    // at the upper limit, 1. Directions have y pointing down, so (1, 1) is 315 and (0, 5) is 270.
    // A half turn in angle_difference comes out as -180, not 180.
    const NumberCase cases[] = {
        {"round", {0.5}, 0},
        {"round", {1.5}, 2},
        {"round", {2.5}, 2},
        {"round", {-2.5}, -2},
        {"round", {kInf}, kInf},
        {"round", {1e300}, 0},
        {"round", {-9223372036854775808.0}, -9223372036854775808.0},
        {"sign", {kNaN}, -1},
        {"sign", {-0.0}, 0},
        {"sign", {3}, 1},
        {"frac", {-1.25}, -0.25},
        {"sqrt", {9}, 3},
        {"log2", {8}, std::log(8.0) / std::log(2.0)},
        {"logn", {10, 1000}, std::log(1000.0) / std::log(10.0)},
        {"ln", {0}, -kInf},
        {"power", {-8, 1.0 / 3}, kNaN},
        {"arcsin", {1.000001}, std::asin(1.0)},
        {"arccos", {1.000001}, 0},
        // NaN lies in no range to clamp it to: the arc functions give NaN.
        {"arcsin", {kNaN}, kNaN},
        {"arccos", {kNaN}, kNaN},
        {"darcsin", {kNaN}, kNaN},
        {"darccos", {kNaN}, kNaN},
        {"darccos", {-1}, 180},
        {"dsin", {90}, 1},
        {"degtorad", {180}, 3.141592653589793},
        {"radtodeg", {3.141592653589793}, 180},
        {"darctan2", {1, 1}, 45},
        {"mean", {}, 0},
        {"mean", {1, 2, 6}, 3},
        {"median", {}, 0},
        {"median", {4, 1, 3, 2}, 3},
        {"median", {5, 1, 3}, 3},
        {"max", {}, 0},
        {"min", {}, 0},
        {"choose", {}, 0},
        {"clamp", {5, 10, 1}, 1},
        {"clamp", {kNaN, 0, 1}, kNaN},
        {"clamp", {-3, 0, 1}, 0},
        {"lerp", {10, 20, 1.5}, 25},
        {"point_distance", {0, 0, 3, 4}, 5},
        {"point_distance_3d", {1, 1, 1, 3, 4, 7}, 7},
        {"point_direction", {0, 0, 0, 0}, 0},
        {"point_direction", {0, 0, 1, 1}, 315},
        {"point_direction", {0, 0, -1, 0}, 180},
        {"point_direction", {0, 0, 0, 5}, 270},
        {"point_direction", {0, 0, 0, -5}, 90},
        {"lengthdir_x", {10, 90}, 0},
        {"lengthdir_y", {10, 90}, -10},
        {"lengthdir_x", {10, 180}, -10},
        {"lengthdir_x", {10, 60}, static_cast<double>(10.0f * std::cos(60.0f * 3.1415927f / 180.0f))},
        {"dot_product", {1, 2, 3, 4}, 11},
        {"dot_product_3d", {1, 2, 3, 4, 5, 6}, 32},
        {"dot_product_normalised", {2, 0, 0, 3}, 0},
        {"dot_product_normalized", {2, 0, 5, 0}, 1},
        {"dot_product_normalised", {0, 0, 1, 0}, 0},
        {"dot_product_3d_normalised", {0, 0, 2, 0, 0, -1}, -1},
        {"angle_difference", {10, 350}, 20},
        {"angle_difference", {350, 10}, -20},
        {"angle_difference", {180, 0}, -180},
    };
    for (const NumberCase& c : cases)
    {
        std::vector<RValue> args;
        for (double d : c.args)
            args.push_back(Num(d));
        // Many rows share a name, so the trace adds the row's index. The subtraction works because
        // c refers to the array element itself, not a copy.
        SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(&c - cases));
        RValue r = Call(c.name, args);
        EXPECT_EQ(r.Kind(), VALUE_REAL);
        // NaN is unequal to itself, so an equality check could not pass for it. Equality also
        // takes 0 and -0 as the same, so the sign of a zero result is not tested.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(r.val)) << r.val;
        else
            EXPECT_EQ(r.val, c.expected);
    }
}

TEST_F(MathBuiltins, Errors)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* error;
    };
    // The arc rows lie outside the tolerance of 0.00001, unlike the 1.000001 of the number table,
    // and the degree versions report the radian function's name. Raised gives an empty text when
    // nothing is raised, so a missing error fails the comparison as well.
    const Case cases[] = {
        {"sqrt", {Num(kNaN)}, "Cannot apply sqrt to NaN"},
        {"sqrt", {Num(-1)}, "Cannot apply sqrt to negative number."},
        {"arccos", {Num(1.1)}, "Error in function arccos()."},
        {"darccos", {Num(-1.1)}, "Error in function arccos()."},
        {"arcsin", {Num(2)}, "Error in function arcsin()."},
        {"darcsin", {Num(-2)}, "Error in function arcsin()."},
        {"abs", {Undef()}, "abs argument 1 incorrect type (undefined) expecting a Number (KXMR)"},
        {"point_distance", {Num(0), Num(0), Num(0), Undef()},
         "point_distance argument 4 incorrect type (undefined) expecting a Number (KXMF)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Raised(c.name, c.args), c.error);
    }
}

TEST_F(MathBuiltins, MinMaxReturnTheArgumentItself)
{
    // The text "7" is weighed as a number against 3, but the winner comes back unconverted, still
    // a string.
    RValue r = Call("max", {Str("7"), Num(3)});
    EXPECT_EQ(r.Kind(), VALUE_STRING);
    EXPECT_EQ(Text(r), "7");
    RValue two;
    // Built by hand because Num makes only reals; the kind of the result then shows which of two
    // equal arguments was returned.
    two.v32 = 2;
    two.kind = VALUE_INT32;
    r = Call("min", {two, Num(2.0)});
    EXPECT_EQ(r.Kind(), VALUE_INT32); // ties keep the earlier argument
    r = Call("min", {Num(4), Num(-1), Num(-1)});
    EXPECT_EQ(r.val, -1);
}

TEST_F(MathBuiltins, Epsilon)
{
    Call("math_set_epsilon", {Num(0)});
    EXPECT_EQ(Real("math_get_epsilon", {}), 1e-11);
    // After one, a negative number and NaN, the epsilon still reads 1e-11, the floor that the zero
    // above was raised to.
    Call("math_set_epsilon", {Num(1)});
    Call("math_set_epsilon", {Num(-0.1)});
    Call("math_set_epsilon", {Num(kNaN)});
    EXPECT_EQ(Real("math_get_epsilon", {}), 1e-11);
    // An epsilon of 0.5 stretches the accepted range to 1.5, so the 1.4 below is clamped to 1,
    // whose arccos is 0.
    Call("math_set_epsilon", {Num(0.5)});
    EXPECT_EQ(Real("math_get_epsilon", {}), 0.5);
    // The arc functions' tolerance follows it.
    EXPECT_EQ(Real("arccos", {Num(1.4)}), 0);
}

TEST_F(MathBuiltins, RandomRangesAndSeeds)
{
    // 4000000000 does not fit a signed 32-bit integer, so reading it back unchanged shows that the
    // seed does not turn negative.
    EXPECT_EQ(Real("random_set_seed", {Num(4000000000.0)}), 0);
    EXPECT_EQ(Real("random_get_seed", {}), 4000000000.0);
    // Each sum joins a fractional and a whole-number draw, so the replay after reseeding has to
    // repeat both kinds in the same sequence.
    std::vector<double> first;
    for (int i = 0; i < 4; ++i)
        first.push_back(Real("random", {Num(100)}) + Real("irandom_range", {Num(-5), Num(5)}));
    Call("random_set_seed", {Num(4000000000.0)});
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Real("random", {Num(100)}) + Real("irandom_range", {Num(-5), Num(5)}), first[i]);

    // Draws vary, so the limits are tried many times. The whole-number calls may return both ends,
    // also when the limit is negative or the ends are swapped, and 2.9 yields at most 2. The
    // fractional random_range excludes its upper end.
    for (int i = 0; i < 200; ++i)
    {
        EXPECT_EQ(Real("irandom", {Num(0)}), 0);
        double r = Real("irandom", {Num(-3)});
        EXPECT_TRUE(r >= -3 && r <= 0 && r == std::trunc(r)) << r;
        r = Real("irandom", {Num(2.9)});
        EXPECT_TRUE(r >= 0 && r <= 2) << r;
        r = Real("irandom_range", {Num(7), Num(3)});
        EXPECT_TRUE(r >= 3 && r <= 7) << r;
        r = Real("random_range", {Num(5), Num(-5)});
        EXPECT_TRUE(r >= -5 && r < 5) << r;
        r = Real("random", {Num(0)}); // a range of nothing gives 0
        EXPECT_EQ(r, 0);
        r = Call("choose", {Str("a"), Str("b")}).Kind();
        EXPECT_EQ(r, VALUE_STRING);
    }
    // The 64-bit limits neither overflow nor divide by zero.
    RValue lo;
    // From the lowest to the highest 64-bit value there are 2^64 numbers, a count that wraps to 0
    // in 64 bits and would then be a zero divisor.
    lo.v64 = INT64_MIN;
    lo.kind = VALUE_INT64;
    RValue hi;
    hi.v64 = INT64_MAX;
    hi.kind = VALUE_INT64;
    EXPECT_TRUE(std::isfinite(Real("irandom_range", {lo, hi})));
    EXPECT_TRUE(std::isfinite(Real("irandom", {hi})));
    EXPECT_LE(Real("irandom", {lo}), 0);
    EXPECT_EQ(Random_IRandom64(0), 0);

    // The call returns the seed it picked, which is how a test can compare it.
    double seed = Real("randomize", {});
    EXPECT_EQ(Real("random_get_seed", {}), seed);
}

TEST_F(MathBuiltins, SeedLock)
{
    // Set before locking, so that the final read of 5 proves the refused calls changed nothing and
    // that reading is still allowed under the lock.
    Call("random_set_seed", {Num(5)});
    g_RandomSeedLocked = true;
    EXPECT_EQ(Raised("random_set_seed", {Num(6)}), "The random number seed is set to be read-only");
    EXPECT_EQ(Raised("randomize", {}), "The random number seed is set to be read-only");
    EXPECT_EQ(Raised("randomise", {}), "The random number seed is set to be read-only");
    // The lock is what a locked call reports, even with an argument of the wrong kind.
    EXPECT_EQ(Raised("random_set_seed", {Undef()}), "The random number seed is set to be read-only");
    EXPECT_EQ(Real("random_get_seed", {}), 5);
}

TEST_F(MathBuiltins, Helpers)
{
    EXPECT_EQ(Math_Clamp(5, 10, 1), 1);
    EXPECT_TRUE(std::isnan(Math_Clamp(kNaN, 0, 1)));
    EXPECT_EQ(Math_DegToRad(90), 90 * 3.141592653589793 / 180);
    EXPECT_EQ(Math_Sign(kNaN), -1);
    for (int i = 0; i < 50; ++i)
    {
        double r = Math_RandomRange(3, 1);
        EXPECT_TRUE(r >= 1 && r < 3);
        // Here the limit itself is excluded, so -10 gives -9 to 0, whereas the irandom built-in
        // can return its negative limit.
        int64_t n = Random_IRandom64(-10);
        EXPECT_TRUE(n > -10 && n <= 0);
    }
}

TEST_F(MathBuiltins, RegistrationOrder)
{
    int32_t first = -1, last = -1, stringId = -1;
    ASSERT_TRUE(Function_Find("abs", &first));
    ASSERT_TRUE(Function_Find("randomise", &last));
    ASSERT_TRUE(Function_Find("string", &stringId));
    // Ids follow the order of registration, so a difference of 58 means 59 entries counting both
    // ends. Adding or moving a number built-in between them changes this figure.
    EXPECT_EQ(last - first, 58);
    EXPECT_EQ(stringId, last + 1);
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("angle_difference", &id));
    const char* name;
    TRoutine handler;
    // Starts at a value unlike the expected one, so the check fails if the count is not filled in.
    int32_t count = -2;
    Function_GetEntry(id, &name, &handler, &count);
    EXPECT_EQ(count, 1);
}
} // namespace
