// Timelines: the TMLN chunk, the table with its names, and the moment edits.
#include "SequenceTestSupport.h"

#include "Files/Code/Code.h"
#include "Files/Code/Function.h"
#include "Files/TimeLine/Sequence_Builtins.h"
#include "Support/ByteCodeAssembler.h"

#include <memory>

namespace
{
using namespace SequenceTest;

class TimeLines : public Fixture
{
  protected:
    std::vector<int32_t> Times(const CTimeLine* t)
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < t->GetMomentCount(); ++i)
            out.push_back(t->GetMomentTime(i));
        return out;
    }
    // Three timelines in a fresh table, each with moments at 10, 20 and 40.
    void MakeThree()
    {
        // Starting from an empty table gives the indices 0, 1 and 2 again each time, so a test may
        // call this once per case.
        TimeLine_Init();
        for (int i = 0; i < 3; ++i)
        {
            CTimeLine* t = TimeLine_Get(TimeLine_Add());
            for (int32_t time : {10, 20, 40})
                t->AddMomentScript(time, 1);
        }
    }
};

TEST_F(TimeLines, TheChunkLoadsNamesTimesAndMomentCode)
{
    ASSERT_TRUE(LoadWith([](Writer& w) {
        // One timeline with moments, one empty slot and one record without a name. The second
        // number of a moment picks its code: 0 gives it some, a negative one leaves the event
        // without.
        w.AddTimelines({TimelineDef{"tlFirst", {{5, 0}, {15, -1}, {30, -2}}}, std::nullopt, TimelineDef{}});
    }));
    EXPECT_EQ(TimeLine_Count(), 3);
    // Count is the table's length and includes the empty slot; CountUsed leaves it out.
    EXPECT_EQ(TimeLine_CountUsed(), 2);
    EXPECT_STREQ(TimeLine_GetName(0), "tlFirst");
    EXPECT_STREQ(TimeLine_GetName(1), "<undefined>"); // empty slot
    EXPECT_STREQ(TimeLine_GetName(2), "<undefined>"); // no name
    EXPECT_EQ(TimeLine_FindIndex("tlFirst"), 0);
    EXPECT_EQ(TimeLine_FindIndex(""), -1);
    const CTimeLine* t = TimeLine_Get(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Times(t), (std::vector<int32_t>{5, 15, 30}));
    // Every moment has an event; only the first one has code.
    for (int32_t m = 0; m < 3; ++m)
        EXPECT_NE(t->GetMomentCode(m), 0u) << m;
    // For a loaded moment the code value is the address of its event, hence the cast.
    EXPECT_NE(reinterpret_cast<const CEvent*>(t->GetMomentCode(0))->m_code, nullptr);
    EXPECT_EQ(reinterpret_cast<const CEvent*>(t->GetMomentCode(1))->m_code, nullptr);
    std::vector<int32_t> ids;
    TimeLine_GetIds(ids);
    // The ids skip the empty slot 1 but keep 2, which merely has no name.
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
}

TEST_F(TimeLines, DamagedChunksFailWithoutKeepingAnything)
{
    ConsoleCapture console;
    ASSERT_FALSE(LoadWith([](Writer& w) {
        Chunk& c = w.Add("TMLN");
        c.U32(1);
        c.U32(0x7FFFFFF0u); // record far outside the file
    }));
    EXPECT_NE(console.debug.Text().find("TMLN"), std::string::npos);
    EXPECT_EQ(TimeLine_Count(), 0);
    ASSERT_FALSE(LoadWith([](Writer& w) {
        Chunk& c = w.Add("TMLN");
        c.U32(1);
        // Writes a placeholder for the record's offset and then points it at the next byte, so the
        // record itself is found and only its moment count is wrong.
        const uint32_t slot = c.U32(0);
        c.SetOffset(slot, c.Here());
        c.U32(0);
        c.I32(1000000); // more moments than the file holds
    }));
    EXPECT_EQ(TimeLine_Count(), 0);
}

TEST_F(TimeLines, AddingNamesTheNewSlotAfterTheTableLength)
{
    TimeLine_Init();
    for (int i = 0; i < 5; ++i)
        TimeLine_Add();
    TimeLine_Delete(1);
    // Deleting leaves slot 4 empty but the table five long, so the add goes to 5 rather than into
    // the gap.
    EXPECT_EQ(TimeLine_Add(), 5);
    EXPECT_STREQ(TimeLine_GetName(5), "__newtimeline5");
    EXPECT_EQ(TimeLine_FindIndex("__newtimeline5"), 5);
}

TEST_F(TimeLines, DeletingMovesTheLaterTimelinesDown)
{
    MakeThree();
    // Kept to show that the same object moves down and is not rebuilt in the new slot.
    CTimeLine* third = TimeLine_Get(2);
    EXPECT_TRUE(TimeLine_Delete(1));
    EXPECT_EQ(TimeLine_Count(), 3);
    EXPECT_EQ(TimeLine_Get(1), third);
    EXPECT_EQ(TimeLine_Get(2), nullptr);
    // The name travels with the timeline and keeps the number of the slot it was made in.
    EXPECT_STREQ(TimeLine_GetName(1), "__newtimeline2");
    EXPECT_STREQ(TimeLine_GetName(2), "<undefined>");
    EXPECT_EQ(TimeLine_FindIndex("__newtimeline2"), 1);
    EXPECT_EQ(TimeLine_CountUsed(), 2);
    // The emptied last slot and indices outside the table refuse.
    EXPECT_FALSE(TimeLine_Delete(2));
    EXPECT_FALSE(TimeLine_Delete(-1));
    EXPECT_FALSE(TimeLine_Delete(3));
    EXPECT_EQ(TimeLine_CountUsed(), 2);
    // Deleting the last used slot leaves the table's length alone too.
    EXPECT_TRUE(TimeLine_Delete(1));
    EXPECT_EQ(TimeLine_Count(), 3);
    EXPECT_STREQ(TimeLine_GetName(0), "__newtimeline0");
    EXPECT_EQ(TimeLine_Get(1), nullptr);
}

TEST_F(TimeLines, MomentEdits)
{
    struct Case
    {
        const char* what;
        std::function<void(CTimeLine*)> edit;
        std::vector<int32_t> times;
    };
    const Case cases[] = {
        {"add between", [](CTimeLine* t) { t->AddMomentScript(30, 7); }, {10, 20, 30, 40}},
        {"add first", [](CTimeLine* t) { t->AddMomentScript(5, 7); }, {5, 10, 20, 40}},
        {"add existing", [](CTimeLine* t) { t->AddMomentScript(20, 7); }, {10, 20, 40}},
        {"delete", [](CTimeLine* t) { t->DeleteMoment(20); }, {10, 40}},
        {"delete missing", [](CTimeLine* t) { t->DeleteMoment(25); }, {10, 20, 40}},
        {"delete past the end", [](CTimeLine* t) { t->DeleteMoment(99); }, {10, 20, 40}},
        {"clear", [](CTimeLine* t) { t->Clear(); }, {}},
    };
    for (const Case& c : cases)
    {
        MakeThree();
        CTimeLine* t = TimeLine_Get(0);
        c.edit(t);
        EXPECT_EQ(Times(t), c.times) << c.what;
    }
    MakeThree();
    CTimeLine* t = TimeLine_Get(0);
    t->AddMomentScript(30, 7);
    // A script is stored as its index times two plus one, so script 7 gives 15. The result is odd,
    // which the address of an aligned event never is.
    EXPECT_EQ(t->GetMomentCode(2), uintptr_t(7 * 2 + 1));
    // There is already a moment at 20, so its script is replaced: 9 * 2 + 1 = 19 at index 1, and
    // no fifth moment appears.
    t->InsertMoment(20, 9);
    EXPECT_EQ(t->GetMomentCode(1), uintptr_t(9 * 2 + 1));
    EXPECT_EQ(t->GetMomentCode(-1), 0u);
    // The four moments end at index 3. Index 4 is out of range and reads 0; had the insert added a
    // moment, it would read 40.
    EXPECT_EQ(t->GetMomentTime(4), 0);
}

TEST_F(TimeLines, DeletingAMomentOfAnEmptyTimelineDoesNothing)
{
    TimeLine_Init();
    CTimeLine* t = TimeLine_Get(TimeLine_Add());
    // FindMoment answers 0 for an empty timeline although no moment 0 exists, so that index cannot
    // be used unchecked.
    t->DeleteMoment(0);
    t->DeleteMoment(10);
    EXPECT_EQ(t->GetMomentCount(), 0);
}

TEST_F(TimeLines, MomentSearches)
{
    TimeLine_Init();
    const int32_t index = TimeLine_Add();
    CTimeLine* t = TimeLine_Get(index);
    // With no moments the forward search gives 0, the count, and the backward one -1.
    EXPECT_EQ(t->FindMoment(3), 0);
    EXPECT_EQ(t->FindMomentAtOrBefore(3), -1);
    t->AddMomentScript(10, 1);
    t->AddMomentScript(20, 1);
    const struct
    {
        double time;
        // at is the first moment not before the time, or the count if there is none; atOrBefore is
        // the last one not after it; exact needs equal times. For 15, between 10 and 20, that is
        // 1, 0 and -1.
        int32_t at, atOrBefore, exact;
    } cases[] = {{5, 0, -1, -1}, {10, 0, 0, 0}, {15, 1, 0, -1}, {20, 1, 1, 1}, {25, 2, 1, -1}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(t->FindMoment(c.time), c.at) << c.time;
        EXPECT_EQ(t->FindMomentAtOrBefore(c.time), c.atOrBefore) << c.time;
        EXPECT_EQ(t->FindMomentIndex(c.time), c.exact) << c.time;
    }
    // The same answers through the index-based entry points of the game step.
    EXPECT_EQ(TimeLine_GetMomentCount(index), 2);
    EXPECT_EQ(TimeLine_FindMoment(index, 15), 1);
    EXPECT_EQ(TimeLine_GetMomentCount(index + 1), 0);
    EXPECT_EQ(TimeLine_FindMomentAtOrBefore(-1, 15), -1);
}

// A moment's code may edit its own timeline: the code that runs is kept until
// it ends, so what follows the edit still runs.
TEST_F(TimeLines, AMomentsCodeMayEditItsOwnTimeline)
{
    int32_t id = -1;
    if (!Function_Find("timeline_exists", &id)) TimeLine_RegisterBuiltins();
    auto builtin = [](const char* name)
    {
        int32_t f = -1;
        EXPECT_TRUE(Function_Find(name, &f)) << name;
        return f;
    };
    const struct
    {
        const char* edit;
        std::vector<double> args; // after the timeline
        // Adding a script at 5 leaves 2 because it replaces the running moment's own code.
        int32_t moments;          // left in timeline 0, -1 when it went
    } cases[] = {
        {"timeline_clear", {}, 0},
        {"timeline_moment_clear", {5}, 1},
        {"timeline_moment_add_script", {5, 7}, 2},
        {"timeline_delete", {}, -1},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(LoadWith([](Writer& w) { w.AddTimelines({TimelineDef{"tl", {{5, 0}, {15, 0}}}}); }));
        ByteCodeAssembler a;
        // Arguments go on the stack last first.
        for (auto v = c.args.rbegin(); v != c.args.rend(); ++v)
            a.PushD(*v).Conv(bc::D, bc::V);
        // The timeline's index goes on last and so becomes the first argument, which the + 1 in
        // the call counts.
        a.PushD(0).Conv(bc::D, bc::V);
        a.Call(builtin(c.edit), int32_t(c.args.size()) + 1).PopZ(bc::V);
        // Shows that the run went on after the edit: the table grows from 1 to 2 even after
        // timeline_delete, which empties the slot but keeps the length.
        a.Call(builtin("timeline_add"), 0).PopZ(bc::V);
        a.Exit();
        // The moment at 5 runs these words as its byte code.
        std::vector<uint32_t> words = a.Finish();
        AssembledCode assembled(words, "gml_Timeline_tl_5");
        CCode* code = assembled.Release();
        // The code reads its words straight from this vector, which therefore has to live until
        // the moment has run.
        code->m_code->m_pBuffer = words.data();
        auto* event = reinterpret_cast<CEvent*>(TimeLine_Get(0)->GetMomentCode(0));
        delete event->m_code;
        event->m_code = code;

        TimeLine_RunMoment(nullptr, 0, 0);
        EXPECT_EQ(TimeLine_Count(), 2) << c.edit; // timeline_add ran after the edit
        // Fetched again because timeline_delete leaves slot 0 null.
        const CTimeLine* t = TimeLine_Get(0);
        EXPECT_EQ(t ? t->GetMomentCount() : -1, c.moments) << c.edit;
    }
}
} // namespace
