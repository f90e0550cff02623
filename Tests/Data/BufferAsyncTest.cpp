/*
 * Queues buffer saves and loads through the script built-ins and checks what has happened once the
 * async phase has run. A request only waits until that phase, so a typical test queues, runs the
 * phase, and then looks at the events, the files in the save folder or the bytes of the buffer. A
 * group gathers several requests under one id and one event, and has to be begun, filled with a
 * single kind of request and ended in that order. The buffer table and the open group are shared
 * state, so some tests close or reset a group before going on.
 */
#include "DataTestSupport.h"

#include "Files/Run/Run_Event.h"

using namespace data;

namespace
{
class BufferAsync : public DataFixture
{
  protected:
    // Starts at size 0 and grows. BUFFER_TEXT adds no terminator, so a save with size -1 writes
    // just the characters, such as the 7 bytes of "payload".
    RValue Filled(const char* text)
    {
        const RValue b = Call("buffer_create", {Num(0), Num(BUFFER_GROW), Num(1)});
        Call("buffer_write", {b, Num(BUFFER_TEXT), Str(text)});
        return b;
    }
    static std::string Bytes(const RValue& b)
    {
        IBuffer* buffer = Buffer_Get(Index(b));
        return buffer ? std::string(reinterpret_cast<const char*>(buffer->Data()), size_t(buffer->Size()))
                      : "<none>";
    }
};

TEST_F(BufferAsync, SaveThenLoadOutsideAGroup)
{
    const RValue b = Filled("payload");
    const double id = Real("buffer_save_async", {b, Str("a.bin"), Num(0), Num(-1)});
    EXPECT_GE(id, 0);
    EXPECT_FALSE(Exists(save + "default/a.bin")); // nothing before the phase
    std::vector<AsyncEvent> events = RunAsyncPhase();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, 72);
    // The whole map is compared, so an extra key would fail the test as well as a wrong value.
    EXPECT_EQ(events[0].map, (std::map<std::string, double>{{"id", id}, {"status", 1}, {"error", 0}}));
    EXPECT_EQ(ReadFile(save + "default/a.bin"), "payload");

    const RValue into = Call("buffer_create", {Num(0), Num(BUFFER_GROW), Num(1)});
    // Offset 2 leaves two zero bytes in front, and 2 + 7 makes the grow buffer 9 bytes long. The
    // expected text below needs its explicit length because it begins with NUL characters.
    Call("buffer_load_async", {into, Str("a.bin"), Num(2), Num(-1)});
    events = RunAsyncPhase();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].map["status"], 1);
    EXPECT_EQ(Bytes(into), std::string("\0\0payload", 9));

    // Neither default/b.bin nor a bundle copy: b.bin itself is read.
    root.Write("bundle/b.bin", std::string("bundle"));
    Call("buffer_load_async", {into, Str("b.bin"), Num(0), Num(-1)});
    events = RunAsyncPhase();
    EXPECT_EQ(events.at(0).map["status"], 1);
    // Only the first 6 of the 9 bytes are overwritten and the old tail stays, hence the comparison
    // of a prefix.
    EXPECT_EQ(Bytes(into).substr(0, 6), "bundle");
}

// A file name goes into the request's folder unless it is absolute: three or
// more characters with a drive and a separator, or a leading separator. A
// shorter name is never absolute, whatever its first character.
TEST_F(BufferAsync, OnlyLongerNamesAreAbsolute)
{
    const RValue b = Filled("x");
    const std::string absolute = save + "abs.bin";
    struct Case
    {
        std::string name;
        std::string lands; // inside the save area
    };
    // The two short names begin with a separator and still land in default, while the full path is
    // used as it stands.
    const Case cases[] = {
        {"/a", "default/a"},
        {"\\c", "default/c"},
        {absolute, "abs.bin"},
    };
    for (const Case& c : cases)
    {
        Call("buffer_save_async", {b, Str(c.name.c_str()), Num(0), Num(-1)});
        std::vector<AsyncEvent> events = RunAsyncPhase();
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].map["status"], 1) << c.name;
        EXPECT_EQ(ReadFile(save + c.lands), "x") << c.name;
    }
}

TEST_F(BufferAsync, GroupSavesLandInItsFolder)
{
    const RValue a = Filled("one"), b = Filled("two");
    Call("buffer_async_group_begin", {Str("slot1")});
    // Inside a group a save reports -1. The id that the event carries comes from
    // buffer_async_group_end.
    EXPECT_EQ(Real("buffer_save_async", {a, Str("a.bin"), Num(0), Num(-1)}), -1);
    // Offset 1 and size 1 pick the middle letter of "two", so the file holds "w".
    EXPECT_EQ(Real("buffer_save_async", {b, Str("b.bin"), Num(1), Num(1)}), -1);
    // The bytes were taken when queued.
    Call("buffer_delete", {a});
    const double id = Real("buffer_async_group_end", {});
    EXPECT_GE(id, 0);
    std::vector<AsyncEvent> events = RunAsyncPhase();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].map["id"], id);
    EXPECT_EQ(events[0].map["status"], 1);
    EXPECT_EQ(ReadFile(save + "slot1/a.bin"), "one");
    EXPECT_EQ(ReadFile(save + "slot1/b.bin"), "w");
}

TEST_F(BufferAsync, GroupErrors)
{
    const RValue b = Filled("x");
    Call("buffer_async_group_begin", {Str("g")});
    Call("buffer_save_async", {b, Str("a.bin"), Num(0), Num(-1)});
    // The refused load does not close the group, so it still has to be ended before the next
    // begin.
    EXPECT_EQ(Raised("buffer_load_async", {b, Str("a.bin"), Num(0), Num(-1)}),
              "mixing async save and loads in the same group");
    Call("buffer_async_group_end", {});
    Call("buffer_async_group_begin", {Str("")});
    // An end that fails for want of content leaves the group open, as the refused begin after it
    // shows. The reset clears it before the bad names are tried.
    EXPECT_EQ(Raised("buffer_async_group_end", {}), "no content in group to save");
    EXPECT_EQ(Raised("buffer_async_group_begin", {Str("h")}), "only one buffer group at a time");
    Buffer_AsyncReset();
    const char* bad[] = {"a b", "a/b", "a\\b", "tab\t"};
    for (const char* name : bad)
        EXPECT_EQ(Raised("buffer_async_group_begin", {Str(name)}),
                  "Group name should not contain whitespace or slash characters.")
            << name;
    for (const char* name : {".", ".."})
        EXPECT_EQ(Raised("buffer_async_group_begin", {Str(name)}),
                  "Group name should not be \".\" or \"..\".");
    EXPECT_EQ(Raised("buffer_save_async", {Num(9), Str("a"), Num(0), Num(-1)}), "Illegal Buffer Index 9");
}

TEST_F(BufferAsync, PendingLoadHoldsItsBuffer)
{
    root.Write("save/Game/x.bin", std::string("abc"));
    const RValue b = Call("buffer_create", {Num(4), Num(BUFFER_FIXED), Num(1)});
    Call("buffer_load_async", {b, Str("x.bin"), Num(0), Num(-1)});
    // The queued load counts as one user of the buffer until the phase has run. After that the
    // same delete goes through.
    EXPECT_EQ(Raised("buffer_delete", {b}), "Cannot delete buffer, it's in use by 1 others");
    RunAsyncPhase();
    Call("buffer_delete", {b});
    EXPECT_EQ(Real("buffer_exists", {b}), 0);
}

TEST_F(BufferAsync, EmptiedTableLeavesNewBuffersAlone)
{
    root.Write("save/Game/x.bin", std::string("abc"));
    const RValue b = Call("buffer_create", {Num(4), Num(BUFFER_FIXED), Num(1)});
    Call("buffer_load_async", {b, Str("x.bin"), Num(0), Num(-1)});
    // Empties the table while the load is still queued, so the request outlives its buffer.
    Buffer_FreeAll();
    // The same index now names a new buffer, which the old load must not
    // fill nor release.
    const RValue fresh = Call("buffer_create", {Num(4), Num(BUFFER_FIXED), Num(1)});
    // The test depends on the slot being reused; with another index the old load could not reach
    // the new buffer anyway.
    ASSERT_EQ(Index(fresh), Index(b));
    // Raised by hand so that a stray release by the old load would show as 0 instead of 1. The
    // decrement at the end balances it.
    ++Buffer_Get(Index(fresh))->m_RefCount;
    RunAsyncPhase();
    EXPECT_EQ(Bytes(fresh), std::string(4, '\0'));
    EXPECT_EQ(Buffer_Get(Index(fresh))->m_RefCount, 1);
    --Buffer_Get(Index(fresh))->m_RefCount;
}

TEST_F(BufferAsync, MissingFileReportsStatusZero)
{
    const RValue b = Filled("keep");
    Call("buffer_load_async", {b, Str("missing.bin"), Num(0), Num(-1)});
    std::vector<AsyncEvent> events = RunAsyncPhase();
    ASSERT_EQ(events.size(), 1u);
    // A failed load still sends its event, and the old bytes stay in place.
    EXPECT_EQ(events[0].map["status"], 0);
    EXPECT_EQ(Bytes(b).substr(0, 4), "keep");
}

TEST_F(BufferAsync, GroupLoadMixingBundleFilesIsRefused)
{
    root.Write("bundle/g/a.bin", std::string("a"));
    root.Write("bundle/a.bin", std::string("a"));
    const RValue b = Filled("x");
    Call("buffer_async_group_begin", {Str("g")});
    Call("buffer_load_async", {b, Str("a.bin"), Num(0), Num(-1)});
    // c.bin exists nowhere while a.bin is in the bundle, so one bundle file out of two makes the
    // group a mix.
    Call("buffer_load_async", {b, Str("c.bin"), Num(0), Num(-1)});
    EXPECT_EQ(Raised("buffer_async_group_end", {}),
              "Do not mix buffer loads from bundle and savedata in one group.");
    EXPECT_NE(console.debug.Text().find("LOAD: numFiles 2, numBundleFiles 1"), std::string::npos);
    // The refused loads gave their buffer back, and the group is closed.
    Call("buffer_delete", {b});
    EXPECT_EQ(Real("buffer_exists", {b}), 0);
    // An empty text means that nothing was raised. Unlike the end of an empty group, the refused
    // mix has closed its group.
    EXPECT_EQ(Raised("buffer_async_group_begin", {Str("h")}), "");
    EXPECT_EQ(Raised("buffer_async_group_end", {}), "no content in group to save");
}

TEST_F(BufferAsync, GroupOptions)
{
    struct Case
    {
        const char* option;
        RValue value;
        double result;
    };
    // The result does not tell a known option from an unknown one: savepadindex and bogus both
    // give 0, and only the debug line names bogus.
    const Case cases[] = {{"subtitle", Str("x"), 1},
                          {"showdialog", Num(1), 1},
                          {"savepadindex", Num(2), 0},
                          {"accountindex", Num(1), 0},
                          {"bogus", Num(1), 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Real("buffer_async_group_option", {Str(c.option), c.value}), c.result) << c.option;
    EXPECT_NE(console.debug.Text().find("unknown option bogus passed to F_BUFFER_Async_Group_Option"),
              std::string::npos);

    // A save location outside the save area and the temporary folder is
    // refused; one inside is taken as it is.
    mkdir((root / "outside").c_str(), 0755);
    // The three temprloc calls return 0 whether the folder is taken or refused, so the write list
    // has to show the difference.
    EXPECT_EQ(Real("buffer_async_group_option", {Str("temprloc"), Str((root / "outside").c_str())}), 0);
    EXPECT_FALSE(IO_AllowListHasDirectory(IO_WRITE_LIST, (root / "outside/x").c_str()));
    // The text begins with the save folder but resolves to the folder above it, so comparing
    // prefixes without resolving the dots would let it through.
    EXPECT_EQ(Real("buffer_async_group_option", {Str("temprloc"), Str((save + "sub/../..").c_str())}), 0);
    EXPECT_FALSE(IO_AllowListHasDirectory(IO_WRITE_LIST, (root / "save/x").c_str()));
    EXPECT_EQ(Real("buffer_async_group_option", {Str("temprloc"), Str((save + "inner").c_str())}), 0);
    EXPECT_TRUE(IO_AllowListHasDirectory(IO_WRITE_LIST, (save + "inner/x").c_str()));
}

TEST_F(BufferAsync, TheEnginesPhaseRunsTheEvent)
{
    const RValue b = Filled("z");
    Call("buffer_save_async", {b, Str("z.bin"), Num(0), Num(-1)});
    // Goes through the engine's own dispatcher, which must do the queued save without the
    // fixture's helper.
    Event_DispatchAsyncHttp();
    EXPECT_EQ(ReadFile(save + "default/z.bin"), "z");
    // The finished request must be off the list, leaving its head null.
    EXPECT_EQ(g_pHttpRequests, nullptr);
}
} // namespace
