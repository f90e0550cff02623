/*
 * Checks miscellaneous script built-ins by calling them by name and comparing their results, the
 * text they print and the runner's global state. The fixture routes console output into one shared
 * list and saves the collector and clock state before a test, then puts both back afterwards.
 * Tests that change other globals, such as the debug console pointer or the generation records,
 * restore those in their own bodies. Most calls go through the fixture's helper; those that need
 * an instance or silenced errors look the function up and call it by index.
 */
#include "MathStringTestSupport.h"

#include "Files/Base/Console.h"
#include "Files/Base/GameClock.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/VM.h"
#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/Function/Function_Misc.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Option/CommandLine.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Run/Run_Event.h"
#include "Files/Runner/Header.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

using namespace mathstr;

namespace
{
// Lives at namespace level because the output hook is a plain function and carries no context of
// its own.
std::vector<std::string> g_printed;
void Capture(const char* text)
{
    g_printed.emplace_back(text);
}

// Every test starts with an empty print list and an installed hook. Each test inherits whatever
// the previous one left in globals that TearDown does not reset, so a test touching others must
// restore them itself.
class MiscBuiltins : public BuiltinFixture
{
protected:
    static void SetUpTestSuite()
    {
        BuiltinFixture::SetUpTestSuite();
        int32_t id;
        // Looking up one name of the group guards against registering the group twice in the same
        // process.
        if (!Function_Find("gc_collect", &id))
        {
            const int32_t major = g_Header.major;
            // The header's major version is 2 only while the built-ins register, and goes back at
            // once so that other suites see the value they started with.
            g_Header.major = 2;
            Misc_RegisterBuiltins();
            g_Header.major = major;
        }
    }
    void SetUp() override
    {
        g_printed.clear();
        Console_SetOutputHook(Capture);
        // The whole collector state is copied by value, so a test may change its fields freely.
        // The generation records are a separate global and are not covered by this copy.
        m_gc = g_GC;
        m_fps = g_GameClock.GetTargetFPS();
    }
    void TearDown() override
    {
        // The hook is removed first, so nothing printed during the rest of the teardown reaches
        // the list.
        Console_SetOutputHook(nullptr);
        g_GC = m_gc;
        g_GameClock.SetFPS(m_fps);
        g_DebugOverlayVisible = g_DebugOverlayCollapsed = 0;
        g_DebugOverlayScale = g_DebugOverlayAlpha = 1.0f;
        BuiltinFixture::TearDown();
    }
    // Reads a struct member as a number. Int64 members are converted from v64, because their val
    // field does not hold a usable double. A missing member gives -12345, a figure no test
    // expects, so it fails the comparison instead of crashing.
    static double Member(const RValue& object, const char* name)
    {
        const RValue* v = object.pObj->FindMember(name);
        return v ? (v->Kind() == VALUE_INT64 ? static_cast<double>(v->v64) : v->val) : -12345.0;
    }

    GCState m_gc;
    double m_fps = 0.0;
};

TEST_F(MiscBuiltins, GameSpeed)
{
    // Kind 0 is frames per second and kind 1 is microseconds per frame. 60 frames read back as
    // 1000000 / 60, about 16666.67 microseconds, and setting 40000 microseconds gives 1000000 /
    // 40000 = 25 frames.
    Call("game_set_speed", {Num(60), Num(0)});
    EXPECT_DOUBLE_EQ(Real("game_get_speed", {Num(0)}), 60.0);
    EXPECT_DOUBLE_EQ(Real("game_get_speed", {Num(1)}), 1000000.0 / 60.0);
    Call("game_set_speed", {Num(40000), Num(1)});
    EXPECT_DOUBLE_EQ(Real("game_get_speed", {Num(0)}), 25.0);
    Call("game_set_speed", {Num(30), Num(2)}); // unknown kind: unchanged
    EXPECT_DOUBLE_EQ(Real("game_get_speed", {Num(0)}), 25.0);
    Call("game_set_speed", {Num(0), Num(1)}); // real time, not a division by zero
    EXPECT_EQ(g_GameClock.GetTargetFPS(), 0.0);
    EXPECT_EQ(Real("game_get_speed", {Num(0)}), 0.0);
    // The speed is 0 at this point, so the check after the raise shows that a refused negative
    // value was not stored.
    EXPECT_EQ(Raised("game_set_speed", {Num(-1), Num(0)}), "game_set_speed() - game time can't run backwards");
    EXPECT_EQ(g_GameClock.GetTargetFPS(), 0.0);
}

TEST_F(MiscBuiltins, CollectorControls)
{
    // Both fields start at values the call must change, so the checks can't pass on state left
    // from before. The request is only flagged here: the call asks for a collection with
    // generation 3 as the next one.
    g_GC.collectRequest = false;
    g_GC.nextGeneration = 0;
    Call("gc_collect", {});
    EXPECT_TRUE(g_GC.collectRequest);
    EXPECT_EQ(g_GC.nextGeneration, 3);

    Call("gc_enable", {Num(0)});
    EXPECT_FALSE(g_GC.scriptEnable);
    EXPECT_EQ(Real("gc_is_enabled", {}), 0.0);
    Call("gc_enable", {Num(1)});
    EXPECT_EQ(Real("gc_is_enabled", {}), 1.0);

    // Negative times are clamped to 0 and not rejected. The getter returns an int64, which is why
    // the value is read from v64 below.
    Call("gc_target_frame_time", {Num(-50)});
    EXPECT_EQ(g_GC.targetFrameTime, 0);
    Call("gc_target_frame_time", {Num(2500)});
    const RValue t = Call("gc_get_target_frame_time", {});
    EXPECT_EQ(t.Kind(), VALUE_INT64);
    EXPECT_EQ(t.v64, 2500);
}

TEST_F(MiscBuiltins, CollectorStats)
{
    // The stress switch would collect while the stats struct is made and
    // overwrite the figures this test plants.
    const bool stress = GC_GetStressMode();
    GC_SetStressMode(false);
    // The destructor puts the switch back on every way out of the test, including the early return
    // of a failing ASSERT.
    struct RestoreStress
    {
        bool on;
        ~RestoreStress() { GC_SetStressMode(on); }
    } restore{stress};
    g_GC.statsValid = true;
    // This index selects which generation record the stats are read from, so the figures planted
    // in record 1 are the ones that must come back.
    g_GC.lastGenerationCollected = 1;
    g_GC.frame = 77;
    // A reference to the same record that is written by index below. The old figures are kept
    // because the fixture does not save the generation records.
    GCGeneration& record = g_GCGenerations[1];
    const int32_t marked = record.m_marked, collected = record.m_collected;
    const int64_t traversal = record.m_traversalTime;
    g_GCGenerations[1].m_marked = 12;
    g_GCGenerations[1].m_collected = 5;
    g_GCGenerations[1].m_traversalTime = 340;
    RValue stats = Call("gc_get_stats", {});
    ASSERT_EQ(stats.Kind(), VALUE_OBJECT);
    Root(stats.pObj);
    EXPECT_EQ(Member(stats, "objects_touched"), 12);
    EXPECT_EQ(Member(stats, "objects_collected"), 5);
    EXPECT_EQ(Member(stats, "traversal_time"), 340);
    EXPECT_EQ(Member(stats, "gc_frame"), 77);
    EXPECT_EQ(Member(stats, "generation_collected"), 1);
    EXPECT_EQ(Member(stats, "num_generations"), 5);
    // The per-generation counts come as an array whose length must agree with num_generations,
    // here 5.
    const RValue* counts = stats.pObj->FindMember("num_objects_in_generation");
    ASSERT_TRUE(counts && counts->Kind() == VALUE_ARRAY);
    ASSERT_EQ(RValueArray_Length(counts->pArray), 5);
    double total = 0;
    for (int32_t i = 0; i < 5; ++i)
        total += RValueArray_Item(counts->pArray, i)->val;
    EXPECT_GE(total, 1.0); // the stats struct itself

    // No collection this frame, or a generation out of range: zeros.
    g_GC.statsValid = false;
    RValue none = Call("gc_get_stats", {});
    Root(none.pObj);
    EXPECT_EQ(Member(none, "objects_touched"), 0);
    EXPECT_EQ(Member(none, "traversal_time"), 0);
    g_GC.statsValid = true;
    // With five generations the valid indexes are 0 to 4, so 5 is the first one outside. The
    // figures fall back to zero, but generation_collected still reports the raw 5.
    g_GC.lastGenerationCollected = 5;
    RValue out = Call("gc_get_stats", {});
    Root(out.pObj);
    EXPECT_EQ(Member(out, "objects_collected"), 0);
    EXPECT_EQ(Member(out, "generation_collected"), 5);
    record.m_marked = marked;
    record.m_collected = collected;
    record.m_traversalTime = traversal;
}

TEST_F(MiscBuiltins, ShowDebugMessage)
{
    // A single argument is printed as it is, so braces stay in the text when no values follow.
    // With values, {0} and {1} are replaced by position. Reals with a fraction show two decimals
    // (2.5 gives 2.50) and whole ones show none.
    Call("show_debug_message", {Str("plain")});
    Call("show_debug_message", {Num(2.5)});
    Call("show_debug_message", {Str("{0} and {1}"), Str("a"), Num(2)});
    Call("show_debug_message", {Str("{0} and {1}")});
    Call("show_debug_message_ext", {Str("{1}-{0}"), Array({Str("x"), Num(7)})});
    EXPECT_EQ(g_printed, (std::vector<std::string>{"plain\n", "2.50\n", "a and 2\n", "{0} and {1}\n", "7-x\n"}));
    // The raised text names string_build_ext and not the built-in that was called, so a script
    // sees the formatter's name here.
    EXPECT_EQ(Raised("show_debug_message_ext", {Num(1), Array({})}), "string_build_ext :: argument 0 is not a string");
    EXPECT_EQ(Raised("show_debug_message_ext", {Str("{0}"), Num(1)}), "string_build_ext :: argument 1 is not an array");
}

TEST_F(MiscBuiltins, LongMessagesArePrintedInPieces)
{
    // The markers sit on the first character of the second and third pieces, which makes a cut
    // that is off by one visible. 2500 characters split into 1023, 1023 and 454, and the newline
    // brings the last piece to 455.
    std::string text(2500, 'x');
    text[1023] = 'y';
    text[2046] = 'z';
    Call("show_debug_message", {Str(text.c_str())});
    ASSERT_EQ(g_printed.size(), 3u);
    EXPECT_EQ(g_printed[0], text.substr(0, 1023));
    EXPECT_EQ(g_printed[1], text.substr(1023, 1023));
    EXPECT_EQ(g_printed[2], text.substr(2046) + "\n");
    EXPECT_EQ(g_printed[2].size(), 455u);

    g_printed.clear();
    // 1024 characters exceed one piece of 1023 and still arrive whole with their newline, so the
    // length that triggers splitting is larger than the piece size.
    Call("show_debug_message", {Str(std::string(1024, 'q').c_str())});
    EXPECT_EQ(g_printed, (std::vector<std::string>{std::string(1024, 'q') + "\n"}));
}

TEST_F(MiscBuiltins, DebugOverlaySwitches)
{
    // Bit 0x40000000 marks the overlay as open and bit 0x2 belongs to the main window. Closing
    // clears only the high bit, so 0x40000002 becomes 0x2 and the window's own bit survives.
    Call("show_debug_overlay", {Num(1)});
    EXPECT_EQ(g_DebugOverlayVisible, 0x40000002u);
    EXPECT_EQ(g_DebugOverlayCollapsed, 0x40000002u);
    EXPECT_EQ(Call("is_debug_overlay_open", {}).Kind(), VALUE_BOOL);
    EXPECT_EQ(Real("is_debug_overlay_open", {}), 1.0);
    // Scale and alpha are clamped: 9 becomes 4 and -1 becomes 0. Further down a scale of 0.1
    // becomes 0.5, so the scale stays within 0.5 to 4.
    Call("show_debug_overlay", {Num(1), Num(0), Num(9), Num(-1)});
    EXPECT_EQ(g_DebugOverlayCollapsed, 0x40000000u); // main window expanded
    EXPECT_EQ(g_DebugOverlayScale, 4.0f);
    EXPECT_EQ(g_DebugOverlayAlpha, 0.0f);
    // An undefined second argument counts as not given, so the main window goes back to collapsed,
    // as in the call with one argument.
    Call("show_debug_overlay", {Num(1), Undef(), Num(0.1)});
    EXPECT_EQ(g_DebugOverlayCollapsed, 0x40000002u);
    EXPECT_EQ(g_DebugOverlayScale, 0.5f);
    Call("show_debug_overlay", {Num(0)});
    EXPECT_EQ(g_DebugOverlayVisible, 0x00000002u);
    EXPECT_EQ(Real("is_debug_overlay_open", {}), 0.0);

    // Opening the log from a closed overlay sets the open bit and the log's bit 0x4 beside the
    // remaining 0x2, which makes 0x40000006.
    Call("show_debug_log", {Num(1)});
    EXPECT_EQ(g_DebugOverlayVisible, 0x40000006u);
    Call("show_debug_log", {Num(0)});
    EXPECT_EQ(g_DebugOverlayVisible, 0x00000002u); // the whole overlay closes
}

TEST_F(MiscBuiltins, DebugEventMatchesByPrefix)
{
    const bool trace = g_RunnerOptions.vmTrace;
    const bool multithreaded = g_GC.requestedMultithreaded;
    // Pairs a word with the flag it should change and the value the flag should end with.
    struct Case
    {
        const char* word;
        bool* flag;
        bool expected;
    };
    // Several words carry extra letters, such as BreakOnErrorX, and must still match. The on and
    // off forms share a long beginning, so a match has to reach far enough to tell VMTraceOn from
    // VMTraceOff.
    const Case cases[] = {
        {"VMTraceOnly", &g_RunnerOptions.vmTrace, true},   {"VMTraceOff", &g_RunnerOptions.vmTrace, false},
        {"VMBadRefsIgnore", &g_VMBadRefsIgnore, true},     {"VMBadRefsCrash", &g_VMBadRefsIgnore, false},
        {"MultithreadGCOff", &g_GC.requestedMultithreaded, false},
        {"MultithreadGCOn", &g_GC.requestedMultithreaded, true},
        {"BreakOnErrorX", &g_BreakOnError, true},
    };
    // The flag is first set to the opposite of the expected value, so a word that does nothing
    // fails the check.
    for (const Case& c : cases)
    {
        *c.flag = !c.expected;
        RValue r = Call("debug_event", {Str(c.word)});
        EXPECT_EQ(r.Kind(), VALUE_OBJECT) << c.word;
        EXPECT_EQ(*c.flag, c.expected) << c.word;
    }
    g_RunnerOptions.vmTrace = trace;
    g_GC.requestedMultithreaded = multithreaded;
    g_BreakOnError = false;
    // Unknown words do nothing and still give a struct.
    EXPECT_EQ(Call("debug_event", {Str("NoSuchWord")}).Kind(), VALUE_OBJECT);
    EXPECT_EQ(Call("debug_event", {Str("")}).Kind(), VALUE_OBJECT);
}

TEST_F(MiscBuiltins, DebugEventMemoryReports)
{
    // The true second argument asks for silence, so the hook must have captured nothing.
    RValue quiet = Call("debug_event", {Str("DumpMe"), Num(1)});
    ASSERT_EQ(quiet.Kind(), VALUE_OBJECT);
    Root(quiet.pObj);
    EXPECT_TRUE(g_printed.empty());
    RValue used = Call("debug_event", {Str("GetUsedMem")});
    Root(used.pObj);
    const RValue* v = used.pObj->FindMember("usedMem");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Kind(), VALUE_INT64);
    EXPECT_GT(v->v64, 0);
}

// Counts from each owner (0 with nothing made); the block goes to the
// debug console unless the second argument is true.
TEST_F(MiscBuiltins, DebugEventResourceCounts)
{
    // Stands in for the debug console and collects its output as one string. Each call is
    // formatted into 256 bytes and cut there if longer, which is ample for the short lines
    // expected here.
    struct Sink final : tagIConsole
    {
        std::string text;
        void Output(const char* format, ...) override
        {
            char buf[256];
            va_list args;
            va_start(args, format);
            std::vsnprintf(buf, sizeof buf, format, args);
            va_end(args);
            text += buf;
        }
    } sink;
    tagIConsole* saved = g_pDebugConsole;
    g_pDebugConsole = &sink;
    // Built as a real and then retagged as a bool, leaving the 1.0 in place as its value.
    RValue yes(1.0);
    yes.kind = VALUE_BOOL;
    RValue quiet = Call("debug_event", {Str("ResourceCounts"), yes});
    ASSERT_EQ(quiet.Kind(), VALUE_OBJECT);
    Root(quiet.pObj);
    EXPECT_EQ(sink.text, "");
    // The longer word again relies on prefix matching. Without a second argument the report is
    // printed.
    RValue loud = Call("debug_event", {Str("ResourceCountsAndMore")});
    g_pDebugConsole = saved;
    ASSERT_EQ(loud.Kind(), VALUE_OBJECT);
    Root(loud.pObj);
    // Silencing the report affects only the printing, so both structs must hold the same counts.
    for (const RValue* r : {&quiet, &loud})
    {
        ASSERT_EQ(r->Kind(), VALUE_OBJECT);
        for (const char* name : {"listCount", "bufferCount", "surfaceCount", "partEmitterCount", "spriteCount",
                                 "roomCount", "timelineCount"})
            EXPECT_EQ(Member(*r, name), 0.0) << name;
        // A table keeps its size for the whole process: the slots of what
        // earlier tests made and destroyed stay allocated.
        int32_t mapSlots = 0;
        DS_CountMaps(nullptr, &mapSlots);
        EXPECT_EQ(Member(*r, "mapArrayAllocatedSize"), double(mapSlots));
        // With no live grid there is no highest index, and -1 says so, since 0 would be a real
        // slot.
        EXPECT_EQ(Member(*r, "gridMaxIndex"), -1.0);
        EXPECT_EQ(r->pObj->FindMember("instanceCount"), nullptr);  // no current room
    }
    EXPECT_EQ(sink.text, "Resource Counts\nDS Lists: 0\nDS Maps: 0\nDS Queues: 0\nDS Grids: 0\nDS Priority: 0\n"
                         "DS Stacks: 0\nMP Grids: 0\nBuffers: 0\nSurfaces: 0\nAudio Emitters: 0\n"
                         "Particle Systems: 0\nParticle Emitters: 0\nParticle Types: 0\nTime Sources: 0\n"
                         "Sprites: 0\nPaths: 0\nFonts: 0\nRooms: 0\nTimelines: 0\n");

    // Each owner counts its live entries and its highest index.
    const int32_t list = DS_ListCreate(), map = DS_MapCreate(), buffer = Buffer_Create(8, 1, 1);
    RValue after = Call("debug_event", {Str("ResourceCounts"), yes});
    Root(after.pObj);
    struct Owner
    {
        const char* prefix;
        int32_t index;
    };
    // Indexes start at 0, so the allocated size must be greater than the highest index: a highest
    // index of 0 needs at least one slot.
    for (const Owner& o : {Owner{"list", list}, Owner{"map", map}, Owner{"buffer", buffer}})
    {
        const std::string p = o.prefix;
        EXPECT_EQ(Member(after, (p + "Count").c_str()), Member(quiet, (p + "Count").c_str()) + 1) << p;
        EXPECT_GE(Member(after, (p + "MaxIndex").c_str()), o.index) << p;
        EXPECT_GT(Member(after, (p + "ArrayAllocatedSize").c_str()), Member(after, (p + "MaxIndex").c_str()))
            << p;
    }
    DS_ListDestroy(list);
    DS_MapDestroy(map);
    Buffer_Free(buffer);
}

// The script call stack, innermost first, as "name:line" (line + 1) or the
// bare name when the line is unknown, then a closing 0; argument 0 caps it.
TEST_F(MiscBuiltins, DebugGetCallstack)
{
    // Renders the array as text so that one comparison covers order, kinds and length. Strings are
    // quoted and numbers are not, which tells a name from the closing 0. Anything but an array
    // gives "[]".
    auto Show = [](const RValue& v)
    {
        std::string s = "[";
        for (int32_t i = 0; v.Kind() == VALUE_ARRAY && i < v.pArray->m_Length; ++i)
        {
            const RValue& e = v.pArray->m_Array[i];
            s += i ? "," : "";
            s += e.Kind() == VALUE_STRING ? "'" + Text(e) + "'" : std::to_string(int(e.val));
        }
        return s + "]";
    };
    // The scopes nest, so the last one made is the innermost frame. Stored lines count from 0: 4
    // shows as 5 and 0 as 1, while -1 means unknown and leaves the bare name.
    StackTraceScope outer("gml_Script_outer", 4);
    StackTraceScope middle("gml_Script_middle", -1);
    StackTraceScope inner("gml_Script_inner", 0);
    EXPECT_EQ(Show(Call("debug_get_callstack", {})),
              "['gml_Script_inner:1','gml_Script_middle','gml_Script_outer:5',0]");
    // The limit counts names only; the closing 0 is added on top of it. A negative limit acts like
    // 0.
    EXPECT_EQ(Show(Call("debug_get_callstack", {Num(1)})), "['gml_Script_inner:1',0]");
    EXPECT_EQ(Show(Call("debug_get_callstack", {Num(0)})), "[0]");
    EXPECT_EQ(Show(Call("debug_get_callstack", {Num(-5)})), "[0]");
}

TEST_F(MiscBuiltins, AlarmsNeedAnInstance)
{
    EXPECT_EQ(Raised("alarm_get", {Num(0)}), "alarm_get() must be called in an instance context");
    EXPECT_EQ(Raised("alarm_set", {Num(0), Num(5)}), "alarm_set() must be called in an instance context");
}

TEST_F(MiscBuiltins, AlarmsOfSelf)
{
    auto* self = new CInstance(0, 0, 100123, -1, false);
    Root(self);
    int32_t get = -1, set = -1;
    ASSERT_TRUE(Function_Find("alarm_get", &get));
    ASSERT_TRUE(Function_Find("alarm_set", &set));
    // Both calls share this array. Setting passes two arguments, alarm 3 and the value 25; getting
    // passes a count of 1 and so reads only the alarm number.
    RValue args[2] = {Num(3), Num(25)};
    RValue result;
    Function_CallByIndex(set, result, self, self, 2, args);
    Function_CallByIndex(get, result, self, self, 1, args);
    EXPECT_EQ(result.val, 25.0);
    // Reading an alarm number out of range gives -1 and raises nothing.
    RValue outside[1] = {Num(12)};
    Function_CallByIndex(get, result, self, self, 1, outside);
    EXPECT_EQ(result.val, -1.0);
}

TEST_F(MiscBuiltins, EventsWithoutAnInstance)
{
    const int32_t object = g_EventObject;
    g_EventObject = -1;
    EXPECT_EQ(Raised("event_inherited", {}), "Attempt to dispatch event on non-instance object");
    g_EventObject = object;
}

TEST_F(MiscBuiltins, AsyncEventIsQueuedAsAFinishedRequest)
{
    Call("event_perform_async", {Num(59), Num(-1)});
    ASSERT_NE(g_pHttpRequests, nullptr);
    // The new request is expected at the end of the list, so the walk goes to the last entry.
    HTTP_REQ_CONTEXT* entry = g_pHttpRequests;
    while (entry->next)
        entry = entry->next;
    EXPECT_EQ(entry->status, HTTP_STATUS_DONE);
    // Starts at 0 so that the -1 seen afterwards must have been written by the completion. The
    // completion returns the event number and hands the map over through the pointer.
    int32_t map = 0;
    EXPECT_EQ(entry->completion(entry, entry->userData, &map), 59);
    EXPECT_EQ(map, -1);
    Event_DispatchAsyncHttp();
    EXPECT_EQ(g_pHttpRequests, nullptr);
}
// A queued event owns a map of its own while it waits, so the maps a script
// creates meanwhile are numbered after it; once delivered, both slots are free.
TEST_F(MiscBuiltins, AQueuedEventHoldsAMapSlotUntilItIsDelivered)
{
    // Empties the map table, so the slot numbers below can be predicted from 0.
    DS_FreeAll();
    EXPECT_EQ(DS_MapCreate(), 0);
    // The script's map is 0 and the queued event takes slot 1, so the next map is 2. That one is
    // destroyed again, leaving 0 and 1 for the dispatch to free.
    Call("event_perform_async", {Num(59), Num(0)});
    EXPECT_EQ(DS_MapCreate(), 2);
    DS_MapDestroy(2);
    Event_DispatchAsyncHttp();
    EXPECT_EQ(g_pHttpRequests, nullptr);
    EXPECT_EQ(DS_MapCreate(), 0);
    EXPECT_EQ(DS_MapCreate(), 1);
    DS_FreeAll();
}

// With errors silenced (watch and condition expressions) a raise returns; the
// built-in must stop there, touch no argument it lacks and call nothing on.
TEST_F(MiscBuiltins, SilencedErrorsStopTheBuiltin)
{
    // Declares 17 arguments and is then filled up to 5 + 17 = 22 values, so nothing is missing and
    // the refusal must come from the count itself.
    std::vector<RValue> seventeen = {Str("ext.dll"), Str("f"), Num(0), Num(0), Num(17)};
    seventeen.resize(22, Num(0));
    // All five declared argument types are supplied, but one of them is 1 while the others are 0.
    // The call is complete, so it is the mixture with this many arguments that is refused.
    std::vector<RValue> fiveWithText = {Str("ext.dll"), Str("f"), Num(0), Num(0), Num(5),
                                        Num(0), Num(1), Num(0), Num(0), Num(0)};
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
    };
    // The other entries are too short: external_define is given four values without the argument
    // count, or a count of 2 followed by a single type.
    const Case cases[] = {
        {"extension_exists", {}},
        {"extension_get_version", {}},
        {"extension_get_options", {}},
        {"extension_get_option_count", {}},
        {"extension_get_option_names", {}},
        {"extension_get_option_value", {Str("pkg")}},
        {"external_define", {Str("ext.dll"), Str("f"), Num(0), Num(0)}},
        {"external_define", {Str("ext.dll"), Str("f"), Num(0), Num(0), Num(2), Num(0)}},
        {"external_define", seventeen},
        {"external_define", fiveWithText},
        {"array_equals", {Num(1)}},
    };
    for (const Case& c : cases)
    {
        g_printed.clear();
        g_ErrorRaised = false;
        // A copy, because the cases are const and the call takes a pointer to arguments it may
        // write.
        std::vector<RValue> args = c.args;
        int32_t id = -1;
        ASSERT_TRUE(Function_Find(c.name, &id)) << c.name;
        RValue result;
        {
            // The scope covers the call alone, so errors are heard again before the checks run.
            ErrorSilenceScope silence;
            Function_CallByIndex(id, result, nullptr, nullptr, int(args.size()), args.data());
        }
        EXPECT_TRUE(g_ErrorRaised) << c.name << " with " << args.size();
        // Nothing reached the native-call layer, which reports its refusals.
        EXPECT_TRUE(g_printed.empty()) << c.name << " with " << args.size() << ": " << g_printed[0];
        // Either undefined or -1 is accepted, as the built-ins differ in what they leave behind
        // when they stop early.
        EXPECT_TRUE(result.Kind() == VALUE_UNDEFINED || (result.Kind() == VALUE_REAL && result.val == -1.0))
            << c.name << " with " << args.size();
    }
}
} // namespace
