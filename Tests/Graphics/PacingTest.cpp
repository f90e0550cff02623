// Vertical-blank pacing on a fake clock with a scripted display output.
#include "Runner/ConsoleCapture.h"
#include "Support/GraphicsFixture.h"

#include "Files/Run/Run_Main.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"

namespace
{
// Microseconds on the fake clock. Time moves when the sleeper, the pump, the display's wait or a
// test adds to it, so the pacing runs without real delays and with exact numbers. The callbacks
// are plain functions without a context argument, which is why this is a global.
int64_t g_now = 0;
int64_t FakeNow()
{
    return g_now;
}
void FakeSleep(int64_t us)
{
    g_now += us;
}
// The precise sleep spins on the clock while pumping: time moves on.
void FakePump()
{
    // Without this step, a loop that pumps until the clock reaches its target would not end.
    g_now += 50;
}

class PacingTest : public RecordingDeviceTest
{
  protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        g_now = 1000000;
        // The fake clock and pump go in before Timing_Init, so the timing code starts up on them.
        Timing_SetSource({FakeNow, FakeSleep});
        Timing_SetMessagePump(FakePump);
        Timing_Init();
        // The timing settings are global. They are saved before the first change and put back in
        // TearDown.
        m_saved = g_FrameTiming;
        g_FrameTiming.syncMethod = 1;
        g_FrameTiming.refreshRate = 60.0f;
        g_FrameTiming.frameRate = 60;
        g_FrameTiming.swapInterval = 1;
        g_DisplayReset.countdown = 0;
        Graphics_ResetPacing();
        // Stands in for the display's wait: it counts the call and moves the clock by the time the
        // wait is meant to take.
        device->vblankWait = [this] {
            ++waits;
            g_now += waitLength;
        };
    }
    void TearDown() override
    {
        g_FrameTiming = m_saved;
        Graphics_ResetPacing();
        // The flag is written once more after Graphics_ResetPacing, so the saved value stands
        // whatever the reset does to it.
        g_FrameTiming.vblankUnsupported = m_saved.vblankUnsupported;
        Graphics_SetDisplayFrequencySource(nullptr);
        Graphics_SetCompositorRateSource(nullptr);
        // The fakes are taken out before Timing_Init runs again, so later tests do not start on a
        // stopped clock.
        Timing_SetSource({});
        Timing_SetMessagePump(nullptr);
        Timing_Init();
        RecordingDeviceTest::TearDown();
    }
    int32_t waits = 0;
    int64_t waitLength = 1000;

  private:
    FrameTiming m_saved;
};

float g_frequency = 0.0f;
float Frequency()
{
    return g_frequency;
}
float g_compositor = 0.0f;
float Compositor()
{
    return g_compositor;
}
} // namespace

TEST_F(PacingTest, TenSlowWaitsInTheLastSixtyFallBackToSleepTiming)
{
    ConsoleCapture console;
    // Thirty frames a second on a 60 Hz display: a wait beyond 1.1 refresh
    // periods still leaves the next frame early.
    g_FrameTiming.frameRate = 30;
    // 20,000 us is beyond 1.1 * 16,667 = 18,333 us, so the wait counts as slow. With the 1,000 us
    // added after it, it stays below the 33,333 us frame period, so the next frame waits again.
    waitLength = 20000;
    for (int32_t frame = 0; frame < 9; ++frame)
    {
        EXPECT_FALSE(Graphics_WaitForVBlank());
        g_now += 1000;
    }
    EXPECT_FALSE(g_FrameTiming.vblankUnsupported);
    EXPECT_EQ(Graphics_GetOutOfBoundsCount(), 9);
    // Good waits in between do not count.
    waitLength = 1000;
    // A good wait neither clears nor raises the count, so the slow waits need not follow one
    // another.
    Graphics_WaitForVBlank();
    EXPECT_EQ(Graphics_GetOutOfBoundsCount(), 9);
    waitLength = 20000;
    g_now += 1000;
    // The tenth slow wait trips the limit: the flag is set, one line is written and the count
    // starts again from 0.
    Graphics_WaitForVBlank();
    EXPECT_TRUE(g_FrameTiming.vblankUnsupported);
    EXPECT_EQ(console.debug.Text(), "Vsync wait times out of bounds - reverting to sleep based timing\n");
    EXPECT_EQ(Graphics_GetOutOfBoundsCount(), 0);
}

TEST_F(PacingTest, SlowWaitsLeaveTheHistoryAfterSixtyFrames)
{
    g_FrameTiming.frameRate = 30;
    waitLength = 20000;
    for (int32_t i = 0; i < 5; ++i) Graphics_WaitForVBlank();
    EXPECT_EQ(Graphics_GetOutOfBoundsCount(), 5);
    waitLength = 1000;
    // The history holds sixty waits, so sixty good ones push out the five slow ones.
    for (int32_t i = 0; i < 60; ++i) Graphics_WaitForVBlank();
    EXPECT_EQ(Graphics_GetOutOfBoundsCount(), 0);
    EXPECT_FALSE(g_FrameTiming.vblankUnsupported);
}

TEST_F(PacingTest, WithoutAnOutputPacingRevertsToSleepTiming)
{
    ConsoleCapture console;
    device->vblankWait = nullptr; // as on this platform
    EXPECT_FALSE(Graphics_WaitForVBlank());
    EXPECT_TRUE(g_FrameTiming.vblankUnsupported);
    EXPECT_EQ(console.debug.Text(),
              "Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
    // On the same display it stays off.
    Graphics_TrackRefreshRate();
    EXPECT_TRUE(g_FrameTiming.vblankUnsupported);
}

TEST_F(PacingTest, FramesThatNeedNoWait)
{
    struct Case
    {
        const char* what;
        int32_t syncMethod, swapInterval, countdown, frameRate;
        int64_t late; // microseconds since the previous frame
        bool result;
    };
    const Case cases[] = {
        {"timing method 2", 2, 1, 0, 60, 0, true},
        {"no swap interval", 1, 0, 0, 60, 0, true},
        {"display reset pending", 1, 1, 1, 60, 0, false},
        {"frame already late", 1, 1, 0, 60, 40000, true},
        {"no frame rate", 1, 1, 0, 0, 0, true},
    };
    for (const Case& c : cases)
    {
        Graphics_ResetPacing();
        // The previous case changed these three settings. They go back to working values so that
        // the frame before the measured one is an ordinary one.
        g_FrameTiming.syncMethod = 1;
        g_FrameTiming.swapInterval = 1;
        g_FrameTiming.frameRate = 60;
        Graphics_WaitForVBlank(); // the previous frame
        // The wait of the previous frame must not count towards the case.
        waits = 0;
        g_FrameTiming.syncMethod = c.syncMethod;
        g_FrameTiming.swapInterval = c.swapInterval;
        g_FrameTiming.frameRate = c.frameRate;
        g_DisplayReset.countdown = c.countdown;
        // For the late case, 40,000 us is more than the 16,666 us period, so the frame is already
        // due.
        g_now += c.late;
        const int64_t before = g_now;
        EXPECT_EQ(Graphics_WaitForVBlank(), c.result) << c.what;
        EXPECT_EQ(waits, 0) << c.what;
        // The clock would move on a sleep and also by 50 us on a pump, so an equal time shows that
        // neither happened.
        EXPECT_EQ(g_now, before) << c.what << ": no sleep";
    }
    g_DisplayReset.countdown = 0;
}

TEST_F(PacingTest, AnEarlyFrameSleepsUntilShortlyBeforeItIsDue)
{
    // The first call gives the pacing a previous frame to measure from.
    Graphics_WaitForVBlank();
    waits = 0;
    // The display's wait takes no time here, so the clock difference is the sleep alone: about
    // 15,166 us.
    waitLength = 0;
    const int64_t start = g_now;
    EXPECT_FALSE(Graphics_WaitForVBlank());
    EXPECT_EQ(waits, 1);
    // The sleep ends 1.5 ms before the 16,666 us period (the clock's sleeper may round).
    EXPECT_NEAR(double(g_now - start), 16666.0 - 1500.0, 1000.0);
}

TEST_F(PacingTest, OffsetStaysWithinOneRefreshPeriod)
{
    // The gaps run from nothing to 200,000 us, and the wait lengths follow from them: a gap of
    // 50,000 gives a wait of 20,000, and 90,000 gives 0. The list is run five times so that an
    // error that adds up would show.
    const int64_t steps[] = {0, 50000, 100, 90000, 3, 200000, 16000, 1, 70000};
    for (int32_t round = 0; round < 5; ++round)
        for (const int64_t s : steps)
        {
            g_now += s;
            waitLength = s % 30000;
            Graphics_WaitForVBlank();
            EXPECT_LE(std::llabs(Graphics_GetPacingOffset()), 16666) << s;
        }
}

TEST_F(PacingTest, RefreshRateFollowsTheDisplayAndTheCompositor)
{
    struct Case
    {
        float start, display, compositor, want;
    };
    // 60.5 differs from 60 by less than 0.6, so 60 is kept. A compositor rate of 75 is below the
    // display's 144 and replaces it; 59 is above 50 and does not.
    const Case cases[] = {
        {60.0f, 60.5f, 0.0f, 60.0f},   // within 1%: kept
        {60.0f, 144.0f, 0.0f, 144.0f}, // a different mode replaces it
        {60.0f, 0.0f, 0.0f, 60.0f},    // unreadable: kept
        {60.0f, 144.0f, 75.0f, 75.0f}, // the compositor wins when not higher
        {60.0f, 50.0f, 59.0f, 50.0f},
    };
    Graphics_SetDisplayFrequencySource(Frequency);
    Graphics_SetCompositorRateSource(Compositor);
    for (const Case& c : cases)
    {
        g_FrameTiming.refreshRate = c.start;
        g_frequency = c.display;
        g_compositor = c.compositor;
        Graphics_TrackRefreshRate();
        EXPECT_FLOAT_EQ(g_FrameTiming.refreshRate, c.want) << c.display << " " << c.compositor;
        // The display frequency is reported as read, even where the refresh rate ignored it, as
        // with 60.5 and 0.
        EXPECT_FLOAT_EQ(Win32_GetDisplayFrequency(), c.display);
    }
}
