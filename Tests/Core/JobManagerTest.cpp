/*
 * Checks the job manager in two ways. Most scheduling tests never start the threads, so jobs stay
 * queued until the test itself calls RunNextJob or RunMainThreadJobs, which makes order and budget
 * exact. The others start real workers and wait on atomics that the jobs set. The fixture swaps in
 * a recording console, a recording error hook and a clock that moves when a job advances it, then
 * puts the global state back. Tokens run through nearly all of it: a job can hold one while it is
 * pending and can wait for others to disappear.
 */
#include "Files/Base/Console.h"
#include "Platform/JobManager.h"
#include "Platform/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct JobManagerTestAccess
{
    // Lets a test jump close to INT32_MAX without creating some two billion tokens first.
    static void SetNextTokenId(JobManager& m, int32_t id) { m.m_nextTokenId.store(id); }
};

namespace
{
// Collects the text of the debug console and of raised script errors.
struct RecordingConsole final : tagIConsole
{
    // A worker thread can log while the test thread owns the console, so both Output and Take
    // lock.
    std::mutex lock;
    std::vector<std::string> lines;
    void Output(const char* format, ...) override
    {
        // Formatted on the caller's stack before the lock is taken; vsnprintf cuts a message after
        // 511 characters.
        char text[512];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::lock_guard<std::mutex> guard(lock);
        lines.emplace_back(text);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(lock);
        // Moving out leaves the list empty, so a later call returns just what was logged since.
        return std::move(lines);
    }
};

// Has no lock, unlike the console: the errors these tests expect here are raised on the test's own
// thread.
std::vector<std::string> g_raised;
void RecordRaise(const char* text)
{
    g_raised.emplace_back(text);
}

// A plain integer that StepJob changes without synchronisation, so step jobs must run on the
// test's thread.
int64_t g_fakeNow;
int64_t FakeNow()
{
    return g_fakeNow;
}

void CountJob(void* counter)
{
    // Atomic because several workers may count pieces of the same group at once.
    static_cast<std::atomic<int>*>(counter)->fetch_add(1);
}
void NoJob(void*) {}

// Records the order in which jobs ran; single-threaded use only.
struct Order
{
    std::vector<int> ran;
    int next = 0;
};
struct Step
{
    Order* order;
    int label;
    // How long the job pretends to take, in the unit of the RunMainThreadJobs budget.
    int64_t advanceClock = 0;
};
void StepJob(void* p)
{
    auto* s = static_cast<Step*>(p);
    s->order->ran.push_back(s->label);
    g_fakeNow += s->advanceClock;
}

class JobManagerTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        m_savedConsole = g_pDebugConsole;
        // Points into the fixture, so TearDown has to put the old console back before the fixture
        // is destroyed.
        g_pDebugConsole = &m_console;
        g_raised.clear();
        JobManager_SetErrorRaise(RecordRaise);
        g_fakeNow = 1'000'000;
        Timing_SetSource({FakeNow, nullptr});
        // Timing is initialised again after each change of source, here and in TearDown.
        Timing_Init();
    }
    void TearDown() override
    {
        JobManager_SetErrorRaise(nullptr);
        g_pDebugConsole = m_savedConsole;
        Timing_SetSource({});
        Timing_Init();
    }

    // Queued jobs on each worker, by index.
    static std::vector<int32_t> QueueLengths(const JobManager& m)
    {
        // Covers the indexed workers; the main thread's worker has index -1 and is read through
        // GetMainThreadWorker.
        std::vector<int32_t> q;
        for (int32_t i = 0; i < m.GetWorkerCount(); ++i)
            q.push_back(m.GetWorker(i)->GetQueued());
        return q;
    }

    RecordingConsole m_console;
    tagIConsole* m_savedConsole = nullptr;
};

void SignalJob(void* flag)
{
    static_cast<std::atomic<bool>*>(flag)->store(true);
}

// Waits for a job's signal, with a generous guard against a hang.
void WaitFor(const std::atomic<bool>& done)
{
    // Uses the real steady clock, since the fixture's fake one would never reach the deadline.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_TRUE(done.load()) << "job never ran";
}
} // namespace

TEST_F(JobManagerTest, WorkerCountFollowsProcessorCount)
{
    const struct
    {
        int32_t processors;
        // The table follows processors minus two, but at least one: 10 gives 8, while 1, 2 and 3
        // all give 1.
        int32_t workers;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {10, 8}, {16, 14}};
    for (const auto& c : cases)
    {
        JobManager m;
        m.Init(c.processors);
        EXPECT_EQ(m.GetWorkerCount(), c.workers) << c.processors << " processors";
        EXPECT_EQ(m.GetMainThreadWorker()->GetIndex(), -1);
        EXPECT_EQ(m.GetMainThreadWorker()->GetThread(), nullptr);
        for (int32_t i = 0; i < m.GetWorkerCount(); ++i)
        {
            EXPECT_EQ(m.GetWorker(i)->GetIndex(), i);
            // Init already creates the thread object, though StartThreads has not been called.
            EXPECT_NE(m.GetWorker(i)->GetThread(), nullptr);
            EXPECT_EQ(m.GetWorker(i)->GetCurrentJob(), -1);
        }
    }
    JobManager system;
    system.Init();
    // The count depends on the machine running the test, so just the lower bound can be checked.
    EXPECT_GE(system.GetWorkerCount(), 1);
}

TEST_F(JobManagerTest, FewWorkersFillIdleThenShortestQueueInOrder)
{
    JobManager m; // threads not started: jobs stay where they were queued
    m.Init(6);    // four workers
    std::vector<int64_t> ids;
    for (int i = 0; i < 6; ++i)
        ids.push_back(m.AddJob(NoJob, nullptr, -1, nullptr, 0, false));
    // Jobs one to four each find an idle worker, 0 to 3. Then all queues hold one job, and the
    // ties go to the lowest index: the fifth job to worker 0, the sixth to worker 1.
    EXPECT_EQ(QueueLengths(m), (std::vector<int32_t>{2, 2, 1, 1}));
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], ids[i - 1] + 1);

    // A null function is refused and uses up no id, which the next line shows by getting the
    // direct successor of the last one.
    EXPECT_EQ(m.AddJob(nullptr, nullptr, -1, nullptr, 0, false), -1);
    // The last argument sends the job to the main thread's queue; ids come from the same sequence
    // as for the workers.
    EXPECT_EQ(m.AddJob(NoJob, nullptr, -1, nullptr, 0, true), ids.back() + 1);
    EXPECT_EQ(m.GetMainThreadWorker()->GetQueued(), 1);
    EXPECT_EQ(QueueLengths(m), (std::vector<int32_t>{2, 2, 1, 1}));
}

TEST_F(JobManagerTest, ManyWorkersProbeEightAtRandom)
{
    // A fresh thread starts the runtime library's generator at seed 1, whose
    // values 41, 18467, 6334, 26500, 19169, 15724, ... pick workers 5, 11,
    // 10, 4, 5, 4, 6, 6, 10, 8, 5, 5, 1, 3, 1, 11, 7, 2, 3, 0 of twelve.
    JobManager m;
    m.Init(14);
    std::vector<int32_t> chosen;
    std::thread(
        [&]
        {
            for (int i = 0; i < 11; ++i)
            {
                // AddJob returns a job id, not a worker, so the choice is read from which queue
                // length changed.
                std::vector<int32_t> before = QueueLengths(m);
                m.AddJob(NoJob, nullptr, -1, nullptr, 0, false);
                std::vector<int32_t> after = QueueLengths(m);
                for (size_t w = 0; w < after.size(); ++w)
                    if (after[w] != before[w]) chosen.push_back(int32_t(w));
            }
        })
        .join();
    // Each job draws until it hits an idle worker. The first four draws are all idle; the fifth
    // job draws 5 and 4, both busy, then takes 6; the sixth draws 6 and 10, then takes 8. The
    // seventh draws 5 twice before 1, and the last draws 3 before 0, which uses all twenty values.
    EXPECT_EQ(chosen, (std::vector<int32_t>{5, 11, 10, 4, 6, 8, 1, 3, 7, 2, 0}));
}

TEST_F(JobManagerTest, BlockedJobIsOvertakenUntilItsTokenGoes)
{
    JobManager m;
    // Three processors give a single worker, so every job lands in the same queue and the order is
    // fully determined.
    m.Init(3);
    JobWorker* w = m.GetWorker(0);
    Order order;
    Step a{&order, 1}, b{&order, 2}, c{&order, 3};

    const int32_t group = m.CreateTaskToken();
    const int32_t neverCreated = 999;
    // The third argument is the token a job holds, -1 for none; the fourth and fifth are the list
    // and count of tokens it waits for.
    m.AddJob(StepJob, &a, -1, &group, 1, false);
    m.AddJob(StepJob, &b, -1, &neverCreated, 1, false); // an unknown token never blocks
    m.AddJob(StepJob, &c, -1, nullptr, 0, false);

    EXPECT_TRUE(w->RunNextJob());
    EXPECT_TRUE(w->RunNextJob());
    // False means that jobs are queued but none may run; an empty queue returns true, as checked
    // below.
    EXPECT_FALSE(w->RunNextJob()); // only the blocked job is left
    EXPECT_EQ(w->GetQueued(), 1);
    // The creator's reference is the last one, so this removes the token and unblocks the first
    // job.
    m.ReleaseTaskToken(group);
    EXPECT_TRUE(w->RunNextJob());
    EXPECT_TRUE(w->RunNextJob()); // empty queue
    EXPECT_EQ(order.ran, (std::vector<int>{2, 3, 1}));
    EXPECT_TRUE(g_raised.empty());
}

TEST_F(JobManagerTest, RingGrowsAcrossAWrap)
{
    JobManager m;
    m.Init(3);
    JobWorker* w = m.GetWorker(0);
    Order order;
    // Jobs keep pointers into this vector, so it is filled completely before the first AddJob and
    // not changed afterwards.
    std::vector<Step> steps;
    steps.reserve(40);
    for (int i = 0; i < 40; ++i)
        steps.push_back({&order, i});
    int queued = 0;
    // Move head and tail round the ring before it has to grow.
    for (; queued < 5; ++queued)
        m.AddJob(StepJob, &steps[size_t(queued)], -1, nullptr, 0, false);
    // Four of the five jobs run, so one stays queued at an offset from the ring's start. The next
    // 35 bring the queue to 36 jobs, and growing must keep them in order from there.
    for (int i = 0; i < 4; ++i)
        w->RunNextJob();
    for (; queued < 40; ++queued)
        m.AddJob(StepJob, &steps[size_t(queued)], -1, nullptr, 0, false);
    while (w->GetQueued() != 0)
        w->RunNextJob();
    std::vector<int> expected(40);
    for (int i = 0; i < 40; ++i)
        expected[size_t(i)] = i;
    EXPECT_EQ(order.ran, expected);
}

TEST_F(JobManagerTest, TokensCountReferencesAndReportMisuse)
{
    JobManager m;
    m.Init(3);
    // A new token starts with one reference, owned by its creator.
    const int32_t t0 = m.CreateTaskToken();
    const int32_t t1 = m.CreateTaskToken();
    EXPECT_EQ(t0, 0);
    EXPECT_EQ(t1, 1);
    EXPECT_GE(m.FindToken(t0), 0);

    m.AddJob(NoJob, nullptr, t0, nullptr, 0, true); // the job holds a reference
    m.ReleaseTaskToken(t0);
    EXPECT_GE(m.FindToken(t0), 0);
    // Running the job drops the second and last reference, and with it the token.
    m.RunMainThreadJobs(1000);
    EXPECT_EQ(m.FindToken(t0), -1);

    m.ReleaseTaskToken(t0);
    // The error is raised, but the job is queued all the same.
    m.AddJob(NoJob, nullptr, 42, nullptr, 0, true);
    EXPECT_EQ(m.FindToken(42), -1);
    m.RunMainThreadJobs(1000); // the job kept the unknown token and gives it back
    EXPECT_EQ(g_raised, (std::vector<std::string>{
                            "JobManager::ReleaseTaskToken() - token 0 doesn't exist\n",
                            "JobManager::AcquireTaskToken() - token 42 doesn't exist\n",
                            "JobManager::ReleaseTaskToken() - token 42 doesn't exist\n",
                        }));
    EXPECT_TRUE(m_console.Take().empty());
}

TEST_F(JobManagerTest, TokenIdsRestartAtZeroAndSkipLiveOnes)
{
    JobManager m;
    m.Init(3);
    EXPECT_EQ(m.CreateTaskToken(), 0); // still alive when the ids come round
    JobManagerTestAccess::SetNextTokenId(m, INT32_MAX);
    EXPECT_EQ(m.CreateTaskToken(), INT32_MAX);
    // After INT32_MAX the sequence restarts at 0, which is still alive, so the next free id is 1.
    EXPECT_EQ(m.CreateTaskToken(), 1);
    m.ReleaseTaskToken(0);
    m.ReleaseTaskToken(1);
    EXPECT_EQ(m.FindToken(0), -1);
    EXPECT_GE(m.FindToken(INT32_MAX), 0);
}

TEST_F(JobManagerTest, MainThreadJobsSpendTheBudget)
{
    JobManager m;
    m.Init(3);
    // With nothing queued the whole budget comes back; a negative budget comes back as 0.
    EXPECT_EQ(m.RunMainThreadJobs(5000), 5000);
    EXPECT_EQ(m.RunMainThreadJobs(-5), 0);

    Order order;
    Step s1{&order, 1, 3000}, s2{&order, 2, 3000}, s3{&order, 3, 0};
    m.AddJob(StepJob, &s1, -1, nullptr, 0, true);
    m.AddJob(StepJob, &s2, -1, nullptr, 0, true);
    m.AddJob(StepJob, &s3, -1, nullptr, 0, true);
    // The budget is checked between jobs, not during them: after the first job 3,000 of 4,000 are
    // spent, so the second still starts and overruns. The remainder is reported as 0, not as
    // -2,000.
    EXPECT_EQ(m.RunMainThreadJobs(4000), 0); // 6,000 spent: the third waits
    EXPECT_EQ(order.ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(m.RunMainThreadJobs(0), 0); // a late frame still runs one job
    EXPECT_EQ(order.ran, (std::vector<int>{1, 2, 3}));

    // A blocked job hands the budget back at once instead of polling until
    // the deadline (the fake clock stands still: polling would never end).
    const int32_t t = m.CreateTaskToken();
    Step s4{&order, 4, 0};
    m.AddJob(StepJob, &s4, -1, &t, 1, true);
    EXPECT_EQ(m.RunMainThreadJobs(5000), 5000);
    m.ReleaseTaskToken(t);
    EXPECT_EQ(m.RunMainThreadJobs(5000), 5000);
    EXPECT_EQ(order.ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(JobManagerTest, ThrowingMainThreadJobStillReleasesItsToken)
{
    JobManager m;
    m.Init(3);
    const int32_t group = m.CreateTaskToken();
    m.AddJob([](void*) { throw std::runtime_error("script error"); }, nullptr, group, nullptr, 0, true);
    // Leaves the job's own reference as the last one, so the token can disappear only if the
    // throwing job gives it back.
    m.ReleaseTaskToken(group);
    EXPECT_THROW(m.RunMainThreadJobs(1000), std::runtime_error);
    EXPECT_EQ(m.FindToken(group), -1);
    EXPECT_EQ(m.GetMainThreadWorker()->GetQueued(), 0);
    EXPECT_EQ(m.GetMainThreadWorker()->GetCurrentJob(), -1);
}

TEST_F(JobManagerTest, GroupCompletionRunsLastOnWorkerThreads)
{
    JobManager m;
    m.Init(6);
    m.StartThreads();
    for (int round = 0; round < 20; ++round)
    {
        struct Group
        {
            std::atomic<int> done{0};
            // Needs no atomic: it is written before finished is stored and read after WaitFor has
            // seen that store.
            int seenByCompletion = -1;
            std::atomic<bool> finished{false};
        } g;
        // The creator's reference keeps the token alive while pieces are added. Without it, quick
        // workers could finish the first pieces and remove the token before the later ones refer
        // to it.
        const int32_t token = m.CreateTaskToken();
        constexpr int kPieces = 32;
        for (int i = 0; i < kPieces; ++i)
            ASSERT_GE(m.AddJob(CountJob, &g.done, token, nullptr, 0, false), 0);
        m.ReleaseTaskToken(token);
        // If all pieces are done by now, the token is already gone and no longer blocks, so the
        // completion job runs either way.
        m.AddJob(
            [](void* p)
            {
                auto* group = static_cast<Group*>(p);
                group->seenByCompletion = group->done.load();
                group->finished.store(true);
            },
            &g, -1, &token, 1, false);
        // The group lives on this round's stack, so the round must not end before the completion
        // job has signalled.
        WaitFor(g.finished);
        EXPECT_EQ(g.seenByCompletion, kPieces);
        EXPECT_EQ(m.FindToken(token), -1);
    }
    m.StopThreads();
    for (int32_t i = 0; i < m.GetWorkerCount(); ++i)
        EXPECT_EQ(m.GetWorker(i)->GetThread()->running, 0);
}

TEST_F(JobManagerTest, WorkerThreadTokenErrorsGoToTheDebugConsole)
{
    JobManager m;
    m.Init(3);
    m.StartThreads();
    std::atomic<bool> ran{false};
    // The acquire fails on this (main) thread and is raised; the release
    // fails on the worker and is only logged there.
    m.AddJob(SignalJob, &ran, 77, nullptr, 0, false);
    WaitFor(ran);
    m.StopThreads(); // the release follows the job; joining orders it before the checks
    EXPECT_EQ(g_raised,
              (std::vector<std::string>{"JobManager::AcquireTaskToken() - token 77 doesn't exist\n"}));
    EXPECT_EQ(m_console.Take(),
              (std::vector<std::string>{"JobManager::ReleaseTaskToken() - token 77 doesn't exist\n"}));
}

TEST_F(JobManagerTest, WorkersStopAndRestartInProcess)
{
    // JobManager_Startup returns an existing manager, so the test needs to begin without one.
    ASSERT_EQ(g_pJobManager, nullptr);
    JobManager* first = JobManager_Startup(6);
    // Kept for comparison: equal handles later show that the threads were not created anew.
    std::vector<uint64_t> handles;
    for (int32_t i = 0; i < first->GetWorkerCount(); ++i)
        handles.push_back(first->GetWorker(i)->GetThread()->handle);

    auto runGroup = [](JobManager* m)
    {
        std::atomic<int> count{0};
        std::atomic<bool> done{false};
        const int32_t token = m->CreateTaskToken();
        for (int i = 0; i < 8; ++i)
            m->AddJob(CountJob, &count, token, nullptr, 0, false);
        m->ReleaseTaskToken(token);
        m->AddJob(SignalJob, &done, -1, &token, 1, false);
        // Also keeps count and done alive: the signal job waits for the token, so all eight
        // counting jobs have finished with count by then.
        WaitFor(done);
        EXPECT_EQ(count.load(), 8);
    };
    runGroup(first);

    // Start-up again in the same process keeps the manager and its threads.
    EXPECT_EQ(JobManager_Startup(6), first);
    for (int32_t i = 0; i < first->GetWorkerCount(); ++i)
        EXPECT_EQ(first->GetWorker(i)->GetThread()->handle, handles[size_t(i)]);
    runGroup(first);

    // Stopped threads can be started again; jobs queued meanwhile wait for them.
    first->StopThreads();
    std::atomic<bool> ran{false};
    first->AddJob(SignalJob, &ran, -1, nullptr, 0, false);
    // All queues are empty and no thread runs, so the job goes to the first worker and stays
    // there.
    EXPECT_EQ(first->GetWorker(0)->GetQueued(), 1);
    first->StartThreads();
    WaitFor(ran);
    runGroup(first);

    JobManager_Shutdown();
    EXPECT_EQ(g_pJobManager, nullptr);
    // Shutdown cleared the global pointer, so this builds a new manager, now with one worker that
    // runs the counting jobs and the signal job in turn.
    runGroup(JobManager_Startup(3));
    JobManager_Shutdown();
}
