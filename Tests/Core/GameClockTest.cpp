/*
 * Checks the frame clock against a fake time source, so expected microsecond counts are exact. The
 * fixture points the platform timer at a settable global before a test and gives it an empty
 * source afterwards. Tests move that global, call Tick and compare elapsed time, last delta and
 * rate, in fixed-rate and real-time modes and across switches between them.
 */
#include "Files/Base/GameClock.h"
#include "Platform/Timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
int64_t g_fakeNow;
int64_t FakeNow()
{
    return g_fakeNow;
}

class GameClockTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        g_fakeNow = 7'000'000;
        // The source goes in before Init, so readings count from the fake 7'000'000: moving it by
        // 20'000 makes the first real-time delta 20'000.
        Timing_SetSource({FakeNow, nullptr});
        Timing_Init();
    }
    void TearDown() override
    {
        Timing_SetSource({});
        Timing_Init();
    }
};
} // namespace

TEST_F(GameClockTest, FixedRateAdvancesByWholeMicrosecondsPerFrame)
{
    const struct
    {
        double rate;
        // One second over the rate, fraction dropped: 1'000'000 / 60 gives 16'666, and 2'000'000
        // frames per second gives 0.
        int64_t step;
    } cases[] = {{60, 16'666}, {30, 33'333}, {1, 1'000'000}, {144, 6'944}, {0.5, 2'000'000}, {2'000'000, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        GameClock clock;
        clock.SetFPS(c.rate);
        g_fakeNow += 123'456; // real time plays no part
        for (int i = 0; i < 60; ++i)
            clock.Tick();
        EXPECT_EQ(clock.GetElapsed(), 60 * c.step);
        EXPECT_EQ(clock.GetLastDelta(), c.step);
        EXPECT_EQ(clock.GetFPS(), c.rate);
    }
}

TEST_F(GameClockTest, RealTimeMeasuresTheLastTick)
{
    GameClock clock;
    EXPECT_EQ(clock.GetFPS(), 30.0); // nothing measured yet
    g_fakeNow += 20'000;
    clock.Tick(); // the first real-time tick counts from 0
    EXPECT_EQ(clock.GetLastDelta(), 20'000);
    EXPECT_EQ(clock.GetFPS(), 50.0);
    g_fakeNow += 8'000;
    clock.Tick();
    EXPECT_EQ(clock.GetFPS(), 125.0);
    EXPECT_EQ(clock.GetElapsed(), 28'000);
    clock.Tick(); // no time passed: back to the default
    EXPECT_EQ(clock.GetFPS(), 30.0);

    for (double rate : {0.0, -5.0, std::nan("")})
    {
        clock.SetFPS(rate);
        EXPECT_EQ(clock.GetElapsed(), 0);
        EXPECT_EQ(clock.GetFPS(), 30.0);
    }
}

TEST_F(GameClockTest, SettingTheRateRestartsElapsed)
{
    GameClock clock;
    clock.SetFPS(60);
    for (int i = 0; i < 60; ++i)
        clock.Tick();
    // 60 * 16'666 falls 40 short of a second, because the fraction dropped in each frame is not
    // carried over.
    EXPECT_EQ(clock.GetElapsed(), 999'960);
    g_fakeNow += 1'000'000;
    clock.SetFPS(30);
    EXPECT_EQ(clock.GetElapsed(), 0);
    EXPECT_EQ(clock.GetLastDelta(), 0);
    clock.Tick();
    EXPECT_EQ(clock.GetElapsed(), 33'333);

    // From a fixed rate to real time: ticks follow the clock from the reset.
    clock.SetFPS(0);
    g_fakeNow += 10'000;
    clock.Tick();
    EXPECT_EQ(clock.GetElapsed(), Timing_GetTime());
}

TEST_F(GameClockTest, ExtremeRatesNeitherOverflowNorTrap)
{
    GameClock clock;
    // 1'000'000 divided by this rate overflows to infinity, which has no defined conversion to
    // int64_t, so the step must saturate.
    clock.SetFPS(std::numeric_limits<double>::denorm_min()); // a frame longer than the clock can count
    clock.Tick();
    EXPECT_EQ(clock.GetLastDelta(), std::numeric_limits<int64_t>::max());
    clock.SetFPS(std::numeric_limits<double>::infinity());
    clock.Tick();
    EXPECT_EQ(clock.GetLastDelta(), 0);
}
