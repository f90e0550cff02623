// The game's scripts: the sine wave, the sine between two bounds, the power
// meter's display, and how an error inside them reports the call chain.
#include "ShooterFixture.h"

#include <cmath>

namespace ShooterTest
{
namespace
{
using Scripts = ShooterGame;

RValue CallScript(void (*script)(CInstance*, CInstance*, RValue*, int, RValue**), std::vector<RValue> args)
{
    std::vector<RValue*> pointers;
    for (RValue& a : args)
        pointers.push_back(&a);
    RValue result;
    script(nullptr, nullptr, &result, int(args.size()), pointers.data());
    return result;
}

TEST_F(Scripts, SineWaveAndSineBetween)
{
    struct Case
    {
        double time, period, a, b, wave, between;
    };
    // wave(t, p, amplitude a, midpoint b); between(t, p, minimum a, maximum b)
    const Case cases[] = {
        {0, 1, 64, 100, 100, 82},  {0.25, 1, 64, 100, 164, 100}, {0.75, 1, 64, 100, 36, 64},
        {0.5, 1, 64, 100, 100, 82}, {0.25, 1, 10, 30, 40, 30},   {0.75, 1, 10, 30, 20, 10},
        {1.5, 2, 8, 0, -8, 8},
    };
    for (const Case& c : cases)
    {
        const RValue wave = CallScript(&Shooter::tsl_Script_sine_wave,
                                       {RValue(c.time), RValue(c.period), RValue(c.a), RValue(c.b)});
        EXPECT_NEAR(Real(wave), c.wave, 1e-9) << c.time << " " << c.period;
        const RValue between = CallScript(&Shooter::tsl_Script_sine_between,
                                          {RValue(c.time), RValue(c.period), RValue(c.a), RValue(c.b)});
        EXPECT_NEAR(Real(between), c.between, 1e-9) << c.time << " " << c.period;
    }
    // A period of 0 divides by zero into a non-finite value, not an error.
    const RValue flat = CallScript(&Shooter::tsl_Script_sine_wave, {RValue(0.0), RValue(0.0), RValue(1.0), RValue(0.0)});
    EXPECT_FALSE(std::isfinite(Real(flat)));
}

TEST_F(Scripts, AnErrorInsideNestedCallsReportsTheChainAndPopsEveryFrame)
{
    StackTraceFrame* before = g_pStackTrace;
    try
    {
        // sine_between computes its bounds, then sine_wave meets an undefined time.
        CallScript(&Shooter::tsl_Script_sine_between, {RValue(), RValue(1.0), RValue(10.0), RValue(30.0)});
        FAIL() << "no error raised";
    }
    catch (const KXTSLException& e)
    {
        const KXTSLException::Report* report = e.GetReport();
        ASSERT_NE(report, nullptr);
        ASSERT_GE(report->stack.size(), 2u);
        EXPECT_EQ(report->stack[0].rfind("tsl_Script_sine_wave", 0), 0u) << report->stack[0];
        EXPECT_EQ(report->stack[1].rfind("tsl_Script_sine_between", 0), 0u) << report->stack[1];
    }
    EXPECT_EQ(g_pStackTrace, before);
    // With no arguments at all the first operator meets undefined too.
    EXPECT_THROW(CallScript(&Shooter::tsl_Script_sine_wave, {}), KXTSLException);
    EXPECT_EQ(g_pStackTrace, before);
}

TEST_F(Scripts, UpdatePowLevelLightsOneSegmentPerLevel)
{
    EnterGameRoom();
    auto state = [&]
    {
        std::string s;
        for (int32_t id : Assets::kPowMeterSegments)
            s += (Instance_FindById(id)->m_instanceFlags & INST_VISIBLE) ? '1' : '0';
        return s;
    };
    auto animating = [&](int i) { return Instance_FindById(Assets::kPowMeterSegments[i])->m_imageSpeed; };
    // Level 5 from the start shows the fourth segment and leaves the first three as they were.
    SetGlobalValue(Shooter::Var::powLevel, RValue(5.0));
    CallScript(&Shooter::tsl_Script_updatePowLevel, {});
    EXPECT_EQ(state(), "000100");

    const char* const expected[] = {"000000", "100000", "110000", "111000", "111100", "111110", "111111", "111111"};
    for (int level = 1; level <= 8; ++level)
    {
        SetGlobalValue(Shooter::Var::powLevel, RValue(double(level)));
        CallScript(&Shooter::tsl_Script_updatePowLevel, {});
        EXPECT_EQ(state(), expected[level - 1]) << "level " << level;
        if (level < 2 || level > 4) continue;
        EXPECT_EQ(animating(level - 2), 1) << "the new segment plays once";
    }
    // A segment's animation end stops it again.
    CInstance* seg = Instance_FindById(Assets::kPowMeterSegments[0]);
    Perform(seg, 7, 7);
    EXPECT_EQ(seg->m_imageSpeed, 0);
    // Not a level: nothing changes.
    for (double notALevel : {0.0, 2.5, 100.0})
    {
        SetGlobalValue(Shooter::Var::powLevel, RValue(notALevel));
        CallScript(&Shooter::tsl_Script_updatePowLevel, {});
        EXPECT_EQ(state(), "111111") << notALevel;
    }
}

TEST_F(Scripts, UpdatePowLevelWithoutTheMeterRaisesTheMissingInstance)
{
    // In the story room the segments do not exist.
    SetGlobalValue(Shooter::Var::powLevel, RValue(2.0));
    try
    {
        CallScript(&Shooter::tsl_Script_updatePowLevel, {});
        FAIL() << "no error raised";
    }
    catch (const KXTSLException& e)
    {
        ASSERT_NE(e.GetReport(), nullptr);
        EXPECT_EQ(e.GetReport()->message.rfind("Unable to find any instance for object index '100022'", 0), 0u)
            << e.GetReport()->message;
    }
}
} // namespace
} // namespace ShooterTest
