/*
 * Drives a tree of timed callbacks by hand and checks when they fire, what the getters answer and
 * which console messages or script errors come out. A test makes sources below one of the built-in
 * roots, feeds in time through Update, and reads the results from three globals that the
 * registered script callback and the console hook fill. Update is the one thing that makes time
 * pass, so firing counts are exact. The fixture tears the tree down and builds it again around a
 * test, which keeps ids and counts predictable. Later tests go through the script-facing functions
 * or let the callback destroy, reconfigure or raise while its source is firing.
 */
#include "Builtins/MathStringTestSupport.h"
#include "Files/Base/Console.h"
#include "Files/Code/Error.h"
#include "Files/Code/Method.h"
#include "Files/Object/TimeSource.h"
#include "Files/Variable/Conversions.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace mathstr;

namespace
{
// Console output since the last clear, one entry per call of the hook.
std::vector<std::string> g_Lines;
// One entry per run of the script callback, so its size doubles as the number of firings across
// the sources of a test.
std::vector<std::vector<double>> g_CallArgs;
// Extra work a test wants done inside the callback. The lambdas put here capture locals of the
// test by reference, so it has to be emptied before those locals are used up; TearDown does it
// even when an ASSERT leaves a test early.
std::function<void()> g_OnCall;

// The text is copied into a string, so the entry stays valid whatever the console does with its
// buffer afterwards.
void Record(const char* text)
{
    g_Lines.emplace_back(text);
}

// Reads val from the arguments without looking at their kind, so tests should pass it plain
// numbers only.
void Callback(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    std::vector<double> seen;
    for (int i = 0; i < argc; ++i)
        seen.push_back(args[i].val);
    // Recorded before the hook runs: a firing whose hook raises an error still counts, which the
    // raising test relies on when it expects three entries.
    g_CallArgs.push_back(seen);
    if (g_OnCall) g_OnCall();
}

class TimeSources : public BuiltinFixture
{
  protected:
    static void SetUpTestSuite()
    {
        BuiltinFixture::SetUpTestSuite();
        int32_t id;
        // Registered only when the name is not found yet, since another suite in the same process
        // may have added the functions already.
        if (!Function_Find("time_source_create", &id)) TimeSource_RegisterBuiltins();
        if (!Function_Find("ts_test_callback", &id)) Function_Add("ts_test_callback", Callback, -1, false);
    }
    void SetUp() override
    {
        // Starting from a fresh tree restarts the ids. Tests depend on it: the first source made
        // is expected to be 3, and one expected message spells out "index 3".
        TimeSource_Shutdown();
        TimeSource_Init();
        g_Lines.clear();
        g_CallArgs.clear();
        g_OnCall = nullptr;
        Console_SetOutputHook(Record);
    }
    void TearDown() override
    {
        // The hook comes off first, so nothing written during the shutdown lands in g_Lines.
        Console_SetOutputHook(nullptr);
        g_OnCall = nullptr;
        TimeSource_Shutdown();
        BuiltinFixture::TearDown();
    }
    // The callback in its simplest form, a function's index as a plain number. The index is looked
    // up at each call because it depends on what was registered before.
    static RValue Cb()
    {
        int32_t id = -1;
        Function_Find("ts_test_callback", &id);
        return Num(id);
    }
    // A typed reference, as scripts hold it. The built-ins also get plain numbers as ids in these
    // tests.
    static RValue Ts(int32_t id)
    {
        RValue v;
        RValue_SetRef(&v, id, REFTYPE_TIME_SOURCE);
        return v;
    }
    // A started source under the game-time root.
    int32_t Started(double period, uint32_t units, int64_t reps = -1, uint32_t expiry = 1)
    {
        // This local is gone once the function returns, long before the source fires, so the
        // source cannot lean on the pointer it was given.
        const RValue cb = Cb();
        // Parent 1 is the game-time root. Units 0 are seconds and 1 are frames, reps of -1 repeat
        // without end, and expiry 0 picks the nearest update while 1 waits for the first update
        // after the period is over.
        const int32_t id = TimeSource_Create(1, period, units, &cb, nullptr, reps, expiry);
        TimeSource_Start(id);
        return id;
    }
    static void Update(int64_t delta)
    {
        // The delta is in microseconds: 16000 is a 16 ms update. Frame-based sources count the
        // call itself, so Update(1) moves them on by a whole frame.
        TimeSource_TickRoots(delta);
    }
    // Matches part of a line anywhere in the log since it was last cleared. A message left by an
    // earlier step also matches, so clear g_Lines before checking for a repeated one.
    bool Logged(const std::string& line) const
    {
        for (const std::string& l : g_Lines)
            if (l.find(line) != std::string::npos) return true;
        return false;
    }
};
} // namespace

TEST_F(TimeSources, IdsStartAfterTheRootsAndNothingIsLiveAtFirst)
{
    // The roots exist by now but are not counted as live.
    EXPECT_EQ(TimeSource_CountLive(), 0);
    EXPECT_EQ(Started(1, 1), 3);
    EXPECT_EQ(TimeSource_CountLive(), 1);
    const RValue cb = Cb();
    // Delayed calls take their ids from the same sequence and count as live too.
    EXPECT_EQ(TimeSource_CallLater(1, 1, &cb, false), 4);
    EXPECT_EQ(TimeSource_CountLive(), 2);
}

TEST_F(TimeSources, FramePeriodsCountUpdates)
{
    const int32_t every = Started(1, 1);
    const int32_t third = Started(2.7, 1); // warns, runs as 2
    EXPECT_TRUE(Logged("Warning: Non-integral period for a frame-based time source will be converted to an integer."));
    // The fraction is cut off rather than rounded, which would have given 3.
    EXPECT_EQ(TimeSource_GetPeriod(third), 2);
    for (int i = 0; i < 4; ++i)
        Update(16000);
    // Four updates make four periods of one frame and 4 / 2 = 2 periods of two frames.
    EXPECT_EQ(TimeSource_GetRepsCompleted(every), 4);
    EXPECT_EQ(TimeSource_GetRepsCompleted(third), 2);
}

TEST_F(TimeSources, SecondPeriodsExpireOncePerUpdate)
{
    const int32_t tiny = Started(0, 0);
    EXPECT_TRUE(Logged("Warning: Second-based time source period was too low and will be clipped (min: 1e-6)."));
    EXPECT_EQ(TimeSource_GetPeriod(tiny), 0.000001);
    const int32_t real = [&]
    {
        const RValue cb = Cb();
        const int32_t id = TimeSource_Create(0, 0.1, 0, &cb, nullptr, -1, 1);
        TimeSource_Start(id);
        return id;
    }();
    // A long pause of the updates: the real-time root gathers it all.
    TimeSource_AddRealTime(1250000);
    Update(16000);
    // 16 ms hold 16000 periods of a microsecond, yet one update gives one firing.
    EXPECT_EQ(TimeSource_GetRepsCompleted(tiny), 1);
    EXPECT_EQ(TimeSource_GetRepsCompleted(real), 1);
    // 1.25 s is twelve periods of 0.1 s and 0.05 s over, which leaves 0.05 s to go. The 16 ms
    // passed to Update do not reach the real-time root; with them, 0.034 s would remain.
    EXPECT_DOUBLE_EQ(TimeSource_GetTimeRemaining(real), 0.05); // elapsed kept modulo the period
    EXPECT_EQ(TimeSource_GetRepsRemaining(real), -1);
}

TEST_F(TimeSources, NearestExpiryFiresEarly)
{
    const int32_t nearest = Started(0.1, 0, -1, 0);
    const int32_t after = Started(0.1, 0, -1, 1);
    // Another update of 60 ms would end 20 ms past the period, closer than the 40 ms missing now,
    // so the source waits.
    Update(60000); // 40 ms left, nearer to the next update
    EXPECT_EQ(TimeSource_GetRepsCompleted(nearest), 0);
    // Waiting for another 30 ms would overshoot by 20 ms; firing now is 10 ms early and wins.
    Update(30000); // 10 ms left of a 30 ms update: nearer to this one
    EXPECT_EQ(TimeSource_GetRepsCompleted(nearest), 1);
    EXPECT_EQ(TimeSource_GetRepsCompleted(after), 0);
    // 106 ms in total: the later source is now past its 100 ms, and the early one is 6 ms into its
    // second period.
    Update(16000);
    EXPECT_EQ(TimeSource_GetRepsCompleted(nearest), 1);
    EXPECT_EQ(TimeSource_GetRepsCompleted(after), 1);
    // 196 ms in total, 4 ms short of the second period's end at 200 ms. That is near enough for
    // the nearest mode, while the other source still has to wait.
    Update(90000);
    EXPECT_EQ(TimeSource_GetRepsCompleted(nearest), 2); // next period counts from the nominal moment
    EXPECT_EQ(TimeSource_GetRepsCompleted(after), 1);
}

TEST_F(TimeSources, RunningOutStoppingAndRestarting)
{
    const int32_t id = Started(1, 1, 2);
    Update(1);
    Update(1);
    // Both repetitions are used up, so this third update must not call anything.
    Update(1);
    EXPECT_EQ(g_CallArgs.size(), 2u);
    EXPECT_EQ(TimeSource_GetState(id), TS_STATE_STOPPED);
    EXPECT_EQ(TimeSource_GetRepsRemaining(id), 0);
    EXPECT_EQ(TimeSource_GetTimeRemaining(id), 0);
    TimeSource_Stop(id); // run out: left as it is
    EXPECT_EQ(TimeSource_GetTimeRemaining(id), 0);
    TimeSource_Start(id);
    EXPECT_EQ(TimeSource_GetRepsRemaining(id), 2);
    EXPECT_EQ(TimeSource_GetRepsCompleted(id), 2); // start keeps the count
    Update(1);
    EXPECT_EQ(g_CallArgs.size(), 3u);
    // Unlike a start, a reset clears the completed count and leaves the source idle until it is
    // started again.
    TimeSource_Reset(id);
    EXPECT_EQ(TimeSource_GetState(id), TS_STATE_INITIAL);
    EXPECT_EQ(TimeSource_GetRepsCompleted(id), 0);
    Update(1);
    EXPECT_EQ(g_CallArgs.size(), 3u);
}

TEST_F(TimeSources, PausingTheGameRootPausesOnlyActiveSources)
{
    const int32_t active = Started(1, 1);
    const RValue cb = Cb();
    // Created but not started, to show that pausing and resuming the root leave its initial state
    // alone.
    const int32_t idle = TimeSource_Create(1, 1, 1, &cb, nullptr, -1, 1);
    TimeSource_Pause(1);
    EXPECT_EQ(TimeSource_GetState(1), TS_STATE_PAUSED);
    EXPECT_EQ(TimeSource_GetState(active), TS_STATE_PAUSED);
    EXPECT_EQ(TimeSource_GetState(idle), TS_STATE_INITIAL);
    // Made and started under the paused root: it runs.
    const int32_t late = Started(1, 1);
    // A pause is handed down to the sources active at that moment; it does not block the root's
    // children from ticking, so the late one fires.
    Update(1);
    EXPECT_EQ(TimeSource_GetRepsCompleted(late), 1);
    EXPECT_EQ(TimeSource_GetRepsCompleted(active), 0);
    TimeSource_Resume(1);
    EXPECT_EQ(TimeSource_GetState(active), TS_STATE_ACTIVE);
    EXPECT_EQ(TimeSource_GetState(idle), TS_STATE_INITIAL);
    TimeSource_Pause(0);
    EXPECT_TRUE(Logged("Error: Cannot change the state of a stateless built-in time source"));
}

TEST_F(TimeSources, DestructionRules)
{
    const RValue cb = Cb();
    const int32_t parent = TimeSource_Create(1, 1, 1, &cb, nullptr, -1, 1);
    const int32_t child = TimeSource_Create(parent, 1, 1, &cb, nullptr, -1, 1);
    // Refused because of the child, and the parent stays usable. DestroyTree below takes both
    // together.
    TimeSource_Destroy(parent);
    EXPECT_TRUE(Logged("Error: Cannot destroy the time source (index 3) until its children have been destroyed"));
    EXPECT_TRUE(TimeSource_Exists(parent));
    TimeSource_Destroy(1);
    EXPECT_TRUE(Logged("Error: Cannot destroy a built-in time source"));
    TimeSource_DestroyTree(parent);
    EXPECT_FALSE(TimeSource_Exists(parent));
    EXPECT_FALSE(TimeSource_Exists(child));
    TimeSource_Destroy(42);
    EXPECT_TRUE(Logged("Error: Index 42 does not correspond to an existing time source"));

    // The roots stay: destroying the game-time root's tree empties it only.
    const int32_t under = TimeSource_Create(1, 1, 1, &cb, nullptr, -1, 1);
    TimeSource_DestroyTree(1);
    EXPECT_FALSE(TimeSource_Exists(under));
    EXPECT_TRUE(TimeSource_Exists(1));
    EXPECT_EQ(TimeSource_CountLive(), 0);
}

TEST_F(TimeSources, DestroyingInsideTheCallbackWaitsForItsEnd)
{
    const int32_t id = Started(1, 1);
    // The source is destroyed while its own callback is on the stack. The id stops existing
    // immediately, but the node may only be removed once the callback has returned.
    g_OnCall = [&]
    {
        TimeSource_Destroy(id);
        EXPECT_FALSE(TimeSource_Exists(id)); // the id goes at once
        EXPECT_NE(TimeSource_Find(id), TimeSource_Find(0));
    };
    Update(1);
    g_OnCall = nullptr;
    EXPECT_EQ(g_CallArgs.size(), 1u);
    // By the end of the update the node has left its parent's child list.
    EXPECT_TRUE(TimeSource_GetChildren(1)->empty());
    Update(1);
    EXPECT_EQ(g_CallArgs.size(), 1u);
}

TEST_F(TimeSources, ArgumentsAreCopied)
{
    RValue array = Array({Num(4), Num(5)});
    const RValue cb = Cb();
    const int32_t id = TimeSource_Create(1, 1, 1, &cb, &array, 1, 1);
    // Changed after creation but before the start: the callback still sees 4, so the elements are
    // copied when the source is created.
    RValueArray_Item(array.pArray, 0)->val = 99;
    TimeSource_Start(id);
    Update(1);
    ASSERT_EQ(g_CallArgs.size(), 1u);
    EXPECT_EQ(g_CallArgs[0], (std::vector<double>{4, 5}));
}

TEST_F(TimeSources, ConfigurationErrorsChangeNothing)
{
    const RValue cb = Cb();
    const RValue notArray = Num(3);
    const RValue notCallable = Str("x");
    struct Case
    {
        uint32_t units;
        const RValue* callback;
        const RValue* args;
        int64_t reps;
        uint32_t expiry;
        const char* message;
    };
    // Each row breaks one setting and keeps the others valid, so the expected message can come
    // from that setting alone.
    const Case cases[] = {
        {2, &cb, nullptr, 1, 1, "Illegal time source unit type: 2"},
        {0, &notCallable, nullptr, 1, 1, "Time source callback must be a method or function"},
        {0, &cb, &notArray, 1, 1, "Time source callback arguments must be an array"},
        {0, &cb, nullptr, 0, 1, "Illegal time source repetition value: 0"},
        {0, &cb, nullptr, -2, 1, "Illegal time source repetition value: -2"},
        {0, &cb, nullptr, 1, 2, "Illegal time source expiry type: 2"},
    };
    // Its period of 5 differs from the 1 passed in the failing reconfigure calls, so a setting
    // written before the checks had finished would show.
    const int32_t kept = TimeSource_Create(1, 5, 1, &cb, nullptr, 3, 1);
    for (const Case& c : cases)
    {
        for (int reconfigure = 0; reconfigure < 2; ++reconfigure)
        {
            std::string error;
            try
            {
                if (reconfigure)
                    TimeSource_Reconfigure(kept, 1, c.units, c.callback, c.args, c.reps, c.expiry);
                else
                    TimeSource_Create(1, 1, c.units, c.callback, c.args, c.reps, c.expiry);
            }
            catch (const ScriptErrorRaised& e)
            {
                error = e.what();
            }
            // Also catches a call that raises nothing, since error is then empty.
            EXPECT_NE(error.find(c.message), std::string::npos) << c.message << " got " << error;
        }
    }
    // Only the kept source hangs below the root: the refused creations left no half-made node
    // behind.
    EXPECT_EQ(TimeSource_GetChildren(1)->size(), 1u);
    EXPECT_EQ(TimeSource_GetPeriod(kept), 5);
    EXPECT_EQ(TimeSource_GetRepsRemaining(kept), 3);
}

TEST_F(TimeSources, BuiltinsShapeResults)
{
    EXPECT_EQ(Raised("time_source_create", {Num(1), Num(1), Num(1)}),
              Raised("time_source_create", {Num(1), Num(1), Num(1)}));
    EXPECT_NE(Raised("time_source_create", {Num(1), Num(1), Num(1)}).find("time_source_create: 4-7 arguments are required"),
              std::string::npos);

    // There is no source 9 to be the parent. The answer is still a reference, holding -1, and not
    // an error.
    RValue ts = Call("time_source_create", {Num(9), Num(1), Num(1), Cb()});
    EXPECT_EQ(ts.Kind(), VALUE_REF);
    EXPECT_EQ(ts.v32, -1);
    EXPECT_EQ(Real("time_source_exists", {ts}), 0);

    ts = Call("time_source_create", {Ts(1), Num(2), Num(1), Cb(), Array({}), Num(-1)});
    // Endless repetition is undefined to scripts, where the C++ getter answers -1.
    EXPECT_EQ(Call("time_source_get_reps_remaining", {ts}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Real("time_source_get_parent", {ts}), 1);
    EXPECT_EQ(Call("time_source_get_parent", {Ts(1)}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Real("time_source_get_period", {ts}), 2);
    RValue children = Call("time_source_get_children", {Ts(1)});
    ASSERT_EQ(children.Kind(), VALUE_ARRAY);
    ASSERT_EQ(RValueArray_Length(children.pArray), 1);
    // The ids in the array are read as plain numbers, from val, while ts holds its id in v32.
    EXPECT_EQ(RValueArray_Item(children.pArray, 0)->val, ts.v32);
    RValue other;
    // 0 is also the id of a root, so it is the reference's kind that makes the lookup fail.
    RValue_SetRef(&other, 0, REFTYPE_BUFFER);
    EXPECT_EQ(Real("time_source_exists", {other}), 0);
    EXPECT_NE(Raised("time_source_start", {other}).find("incorrect type"), std::string::npos);

    // call_later sources are separate from the time_source_ family.
    RValue later = Call("call_later", {Num(1), Num(1), Cb(), Num(1)});
    EXPECT_EQ(later.Kind(), VALUE_REF);
    EXPECT_EQ(Real("time_source_exists", {later}), 0);
    Call("call_cancel", {ts});
    EXPECT_TRUE(Logged("Error: Index " + std::to_string(ts.v32) + " does not correspond to an existing time source"));
    Update(1);
    Update(1);
    // Both firings belong to the repeating delayed call; the source made above was never started.
    EXPECT_EQ(g_CallArgs.size(), 2u);
    Call("call_cancel", {later});
    Update(1);
    EXPECT_EQ(g_CallArgs.size(), 2u);

    // 60 / 120 = 0.5 seconds a beat, and 60 / 0.5 = 120 the other way. Zero beats a minute gives
    // infinity rather than an error.
    EXPECT_EQ(Real("time_bpm_to_seconds", {Num(120)}), 0.5);
    EXPECT_TRUE(std::isinf(Real("time_bpm_to_seconds", {Num(0)})));
    EXPECT_EQ(Real("time_seconds_to_bpm", {Num(0.5)}), 120);
}

TEST_F(TimeSources, CallLaterCancelsItselfFromItsCallback)
{
    const RValue cb = Cb();
    // The last argument makes the call repeat, so without the cancel the second update would fire
    // it again.
    const int32_t id = TimeSource_CallLater(1, 1, &cb, true);
    g_OnCall = [&] { TimeSource_CallCancel(id); };
    Update(1);
    g_OnCall = nullptr;
    Update(1);
    EXPECT_EQ(g_CallArgs.size(), 1u);
    EXPECT_EQ(TimeSource_CountLive(), 0);
    // A one-shot call removes itself.
    TimeSource_CallLater(1, 1, &cb, false);
    Update(1);
    EXPECT_EQ(TimeSource_CountLive(), 0);
    EXPECT_EQ(g_CallArgs.size(), 2u);
}

// A callback may reconfigure its own source; the method it runs as then
// belongs to nobody, yet it and what it is bound to must last until it
// returns, however often the collector runs meanwhile.
TEST_F(TimeSources, ACallbackThatReconfiguresItsSourceKeepsRunning)
{
    RValue bound;
    Struct_Create(&bound);
    Root(bound.pObj);
    RValue method = Call("method", {bound, Cb()});
    ASSERT_EQ(method.Kind(), VALUE_OBJECT);
    GC_AddToRootContainer(method.pObj); // until the source holds it
    // A weak reference shows whether the method is alive without keeping it so. The reference
    // object itself needs a root, because the collector does not see C++ locals.
    RValue watch = Call("weak_ref_create", {method});
    Root(watch.pObj);
    const int32_t id = TimeSource_Create(1, 1, 1, &method, nullptr, 1, 1);
    TimeSource_Start(id);
    // The struct stays rooted by the test; the method only by the source.
    GC_RemoveFromRootContainer(method.pObj);
    method = RValue();
    // With the root and the local gone, surviving this collection shows that the source keeps its
    // callback alive.
    GC_CollectAll();
    ASSERT_EQ(Real("weak_ref_alive", {watch}), 1.0);

    bool aliveInside = false;
    g_OnCall = [&]
    {
        const RValue other = Cb();
        // From here the source refers to the other callback, so the running call is the last thing
        // that can hold the method during the collection below.
        TimeSource_Reconfigure(id, 5, 1, &other, nullptr, 1, 1);
        GC_CollectAll();
        aliveInside = Real("weak_ref_alive", {watch}) == 1.0;
    };
    Update(1);
    g_OnCall = nullptr;
    EXPECT_EQ(g_CallArgs.size(), 1u);
    EXPECT_TRUE(aliveInside);
    // Afterwards nothing holds it.
    GC_CollectAll();
    EXPECT_EQ(Real("weak_ref_alive", {watch}), 0.0);
    // The reconfiguration made inside the callback took effect and was not undone when it
    // returned.
    EXPECT_EQ(TimeSource_GetPeriod(id), 5);
}

// The built-in roots take only what the kind of root allows: the others
// write their console message and change nothing; getters of another kind
// answer undefined without a message.
TEST_F(TimeSources, TheBuiltInRootsRefuseWhatTheirKindCannotDo)
{
    const int32_t child = Started(1, 1);
    struct Case
    {
        const char* name;
        int32_t root;
        const char* message; // null: nothing written
    };
    const Case cases[] = {
        {"time_source_start", 0, "Error: Cannot change the state of a stateless built-in time source"},
        {"time_source_pause", 0, "Error: Cannot change the state of a stateless built-in time source"},
        {"time_source_resume", 0, "Error: Cannot change the state of a stateless built-in time source"},
        {"time_source_stop", 0, "Error: Cannot stop a built-in time source"},
        {"time_source_stop", 1, "Error: Cannot stop a built-in time source"},
        {"time_source_reset", 1, "Error: Cannot reset a built-in time source"},
        {"time_source_destroy", 0, "Error: Cannot destroy a built-in time source"},
        {"time_source_get_period", 1, nullptr},
        {"time_source_get_units", 0, nullptr},
        {"time_source_get_state", 0, nullptr},
        {"time_source_get_reps_remaining", 1, nullptr},
    };
    for (const Case& c : cases)
    {
        // Several rows expect the same message, so an old line would let a silent call pass.
        g_Lines.clear();
        const RValue r = Call(c.name, {Ts(c.root)});
        if (c.message)
            EXPECT_TRUE(Logged(c.message)) << c.name << " " << c.root;
        else
        {
            EXPECT_TRUE(g_Lines.empty()) << c.name << " " << c.root;
            EXPECT_EQ(r.Kind(), VALUE_UNDEFINED) << c.name << " " << c.root;
        }
    }
    g_Lines.clear();
    Call("time_source_reconfigure", {Ts(1), Num(1), Num(1), Cb()});
    // Reconfiguring a root is refused with the same message as resetting it.
    EXPECT_TRUE(Logged("Error: Cannot reset a built-in time source"));
    // Nothing changed: the game-time root still runs its source.
    EXPECT_EQ(Real("time_source_get_state", {Ts(1)}), 1);
    EXPECT_EQ(Real("time_source_get_state", {Ts(child)}), 1);
    Update(1);
    EXPECT_EQ(g_CallArgs.size(), 1u);
}

// A callback that raises leaves its update there; the tree stays as it was
// and works on: the next update runs the sources again, and the source is no
// longer in its callback, so destroying it takes effect at once.
TEST_F(TimeSources, ACallbackThatRaisesLeavesTheTreeWorking)
{
    const int32_t raising = Started(1, 1);
    const int32_t other = Started(1, 1);
    int32_t calls = 0;
    g_OnCall = [&]
    {
        // Raises on the first run only, so the following update can show normal work. The error
        // passes out through Update, and the second source is not reached in that update.
        if (++calls == 1) Error_Raise("callback went wrong");
    };
    std::string error;
    try
    {
        Update(1);
    }
    catch (const ScriptErrorRaised& e)
    {
        error = e.what();
    }
    EXPECT_NE(error.find("callback went wrong"), std::string::npos) << error;
    g_OnCall = nullptr;
    Update(1);
    EXPECT_EQ(g_CallArgs.size(), 3u); // the raising one, then both
    TimeSource_Destroy(raising);
    EXPECT_EQ(TimeSource_GetChildren(1)->size(), 1u);
    // The source still listed is the one that was not destroyed.
    EXPECT_EQ((*TimeSource_GetChildren(1))[0]->m_id, uint32_t(other));
}
