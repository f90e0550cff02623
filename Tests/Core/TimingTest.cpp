#include "Platform/Mutex.h"
#include "Platform/Timing.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
// A fake clock that only moves when the engine sleeps or pumps messages.
int64_t g_fakeNow;
std::vector<int64_t> g_sleeps;
int g_pumps;

int64_t FakeNow() { return g_fakeNow; }
void FakeSleep(int64_t us)
{
    g_sleeps.push_back(us);
    g_fakeNow += us;
}
void FakePump()
{
    ++g_pumps;
    g_fakeNow += 100;
}

class TimingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_fakeNow = 5'000'000;
        g_sleeps.clear();
        g_pumps = 0;
        Timing_SetSource({FakeNow, FakeSleep});
        Timing_SetMessagePump(FakePump);
        Timing_SetSleepMargin(10);
        Timing_Init();
    }
    void TearDown() override
    {
        Timing_SetSource({});
        Timing_SetMessagePump(nullptr);
        Timing_Init();
    }
};
} // namespace

TEST_F(TimingTest, ClockCountsFromInit)
{
    EXPECT_EQ(Timing_GetTime(), 0);
    g_fakeNow += 1234;
    EXPECT_EQ(Timing_GetTime(), 1234);
}

TEST_F(TimingTest, SleepLimits)
{
    struct Case
    {
        int64_t request;
        bool precise;
        int64_t firstSleep; // -1: no system sleep
        int64_t elapsedAtLeast;
    } cases[] = {
        {0, false, -1, 0},
        {-5, true, -1, 0},
        {5'000'000, false, 3'000'000, 3'000'000},
        {5'000'000, true, 2'990'000, 3'000'000},
        {8'000, true, 500, 8'000},     // shorter than the margin: short sleeps between pumps
        {25'000, true, 15'000, 25'000}, // timer for 15 ms, spin the rest
        {1'500, false, 1'500, 1'500},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.request);
        g_sleeps.clear();
        int64_t before = Timing_GetTime();
        Timing_Sleep(c.request, c.precise);
        int64_t elapsed = Timing_GetTime() - before;
        if (c.firstSleep < 0)
            EXPECT_TRUE(g_sleeps.empty());
        else if (!g_sleeps.empty())
            EXPECT_EQ(g_sleeps.front(), c.firstSleep);
        else
            ADD_FAILURE() << "no system sleep";
        EXPECT_GE(elapsed, c.elapsedAtLeast);
        EXPECT_LT(elapsed, c.elapsedAtLeast + 101);
    }
}

// Within the margin messages are pumped at least every half millisecond,
// with sleeps between; only the last 200 microseconds are spun.
TEST_F(TimingTest, PreciseWaitsSleepTheMarginInShortSteps)
{
    Timing_Sleep(8'000, true);
    EXPECT_EQ(g_pumps, 15);
    EXPECT_EQ(g_sleeps, std::vector<int64_t>(13, 500));
    // Above the margin: one sleep to the margin, then the same steps.
    g_sleeps.clear();
    Timing_Sleep(12'000, true);
    ASSERT_GE(g_sleeps.size(), 2u);
    EXPECT_EQ(g_sleeps[0], 2'000);
    for (size_t i = 1; i < g_sleeps.size(); ++i) EXPECT_LE(g_sleeps[i], 500);
}

TEST(ThreadTest, StartRunsEntryWithRecordAndJoins)
{
    struct Payload
    {
        int value = 0;
    } payload;
    Thread record{};
    Mutex term("TermMutex");
    record.termMutex = &term;
    auto entry = [](Thread* self) -> intptr_t {
        static_cast<Payload*>(self->argument)->value = 42;
        while (!self->StopRequested())
            Thread_Sleep(1);
        return 0;
    };
    ASSERT_TRUE(Thread::Start(&record, entry, &payload, "Test Thread", 3)); // 3 keeps the default priority
    record.RequestStop();
    Thread::WaitForExit(&record);
    EXPECT_EQ(payload.value, 42);
    EXPECT_EQ(record.running, 0);
}

TEST(MutexTest, IsReentrantForItsOwner)
{
    Mutex m("Test");
    EXPECT_TRUE(m.Lock());
    EXPECT_TRUE(m.Lock());
    m.Unlock();
    m.Unlock();
}
