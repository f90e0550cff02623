/*
 * Checks the text report that compares two saved states. Block makes fresh instances, lets a
 * callback edit them and writes them behind a frame number; Diff runs Rollback_DiffStates over two
 * such blocks and returns what reached the captured console. The test sets one base block against
 * a series of variants, most of them changed in a single respect, and ends with blocks too short
 * to read.
 */
#include "multiplayer/Rollback_State.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Runner/Header.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
struct CaptureConsole : tagIConsole
{
    std::string text;
    void Output(const char* format, ...) override
    {
        char line[2048];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        text += line;
    }
};

class RollbackDiff : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (!g_pGlobal) ObjectModel_CreateGlobal(); // the root container the fixtures use
        g_Header.newByteCode = true;
        m_saved = g_pDebugConsole;
        g_pDebugConsole = &m_console;
    }
    void TearDown() override
    {
        // Restored first, as the global pointer must not outlast m_console, which dies with the
        // fixture.
        g_pDebugConsole = m_saved;
        for (CInstance* i : m_made)
        {
            GC_RemoveFromRootContainer(i);
        }
    }
    // A saved-state block of instances that `edit` sets up.
    std::vector<uint8_t> Block(uint64_t frame, int32_t count, const std::function<void(CInstance*, int32_t)>& edit)
    {
        std::vector<CInstance*> list;
        for (int32_t k = 0; k < count; ++k)
        {
            // Ids start at 100300 again in each block. That does not disturb the comparison: two
            // blocks built alike come out equal.
            auto* inst = new CInstance(0, 0, 100300 + k, -1, false);
            GC_AddToRootContainer(inst);
            m_made.push_back(inst);
            // The edit must run before the save below, since the block holds the values as they
            // are at that moment.
            edit(inst, k);
            list.push_back(inst);
        }
        RollbackWriter out;
        out.U64(frame);
        out.S32(0);
        Rollback_SaveInstances(out, list);
        return out.bytes;
    }
    std::string Diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        // Emptied so that the returned text is one whole report, from head to tail.
        m_console.text.clear();
        RollbackDiffContext context;
        Rollback_DiffStates(context, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
        return m_console.text;
    }
    CaptureConsole m_console;
    tagIConsole* m_saved = nullptr;
    std::vector<CInstance*> m_made;
};

const char* const kHead = "============= Diff =============\n";
const char* const kTail = "=========== End Diff ===========\n";

TEST_F(RollbackDiff, Texts)
{
    auto plain = [](CInstance* i, int32_t) { i->SetMemberReal("hp", 3, 0); };
    std::vector<uint8_t> base = Block(7, 1, plain);
    size_t size = base.size();

    // Equal blocks still report a position: the comparison runs to the end and gives the size.
    EXPECT_EQ(Diff(base, Block(7, 1, plain)), std::string(kHead) + "Diff at byte position " + std::to_string(size) +
                                                  "\n" + kTail);

    // 7 and 8 differ in their lowest byte alone, and the position reported is 0, so the frame is
    // stored low byte first. The -1 is the value of an alarm that was not set.
    std::string moved = Diff(base, Block(8, 1, [](CInstance* i, int32_t) {
        i->m_x = 2.5f;
        i->m_alarm[1] = 4;
        i->SetMemberReal("hp", 5, 0);
    }));
    EXPECT_EQ(moved, std::string(kHead) +
                         "Diff at byte position 0\n"
                         "Diff in current frame: base: 7 rollback: 8\n"
                         "Instance 0 (<undefined>) diff in i_x: 0.000000 2.500000\n"
                         "Instance 0 (<undefined>) diff in timer[]: -1 4\n"
                         "Instance 0 (<undefined>) diff in varMap.hp: 3.000000 5.000000\n" +
                         kTail);

    // The same variable with another kind is reported by kind, 0 for the real and 1 for the
    // string, and the two blocks also differ in length.
    std::string kinds = Diff(base, Block(7, 1, [](CInstance* i, int32_t) { i->SetMemberString("hp", "x", 0); }));
    EXPECT_NE(kinds.find("Instance 0 (<undefined>) diff in kind of rvalues of varMap.hp: 0 1\n"), std::string::npos)
        << kinds;
    EXPECT_NE(kinds.find("Diff in state len: base: "), std::string::npos) << kinds;

    std::string count = Diff(base, Block(7, 2, plain));
    EXPECT_NE(count.find("Diff in number of instances: 1 != 2\n"), std::string::npos) << count;

    // hp keeps its base value, so the path is the one difference; calling PathTimeline is enough
    // to create it.
    std::string path = Diff(base, Block(7, 1, [](CInstance* i, int32_t) {
        i->SetMemberReal("hp", 3, 0);
        i->PathTimeline();
    }));
    EXPECT_NE(path.find("Diff in paths 0: orig path exists: 0 rollback path exists: 1\n"), std::string::npos) << path;

    // The walk over the base's variables ends first (0) while the other side still has one left
    // (1).
    std::string more = Diff(base, Block(7, 1, [](CInstance* i, int32_t) {
        i->SetMemberReal("hp", 3, 0);
        i->SetMemberReal("zz_extra", 1, 0);
    }));
    EXPECT_NE(more.find("Diff in number of hashmap elements [0]: orig iter state: 0 rollback iter state: 1\n"),
              std::string::npos)
        << more;

    // The cut falls inside the instance data, past the frame and the number after it. The failure
    // has to come out as a line of the report and not as an exception.
    std::string broken = Diff(base, std::vector<uint8_t>(base.begin(), base.begin() + 20));
    EXPECT_NE(broken.find("Couldn't deserialize rollback instances\n"), std::string::npos) << broken;
    // A failure on the first side does not stop the second from being tried, and the tail is still
    // printed.
    EXPECT_EQ(Diff({}, {}), std::string(kHead) + "Diff at byte position 0\n" +
                                "Couldn't deserialize orig instances\nCouldn't deserialize rollback instances\n" + kTail);
}
} // namespace
