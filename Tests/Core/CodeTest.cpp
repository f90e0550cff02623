/*
 * Checks how code blocks are made, looked up and executed, using a small table of compiled
 * functions and hand-built byte-code records. Blocks take their name and code from global tables,
 * so those must be set before a block is made, and the fixture puts them back afterwards. Two
 * recording bodies append to g_Calls, which shows the signature used and the instances passed. The
 * last test covers the nursery, an arena whose state outlives a single test.
 */
#include "RuntimeTestSupport.h"

#include "Files/Base/ScriptError.h"
#include "Files/Code/Code.h"

#include <cstring>
#include <string>
#include <vector>

using namespace rt;

namespace
{
// One recorded call; argc is -1 for the event form, which receives no argument count.
struct Call
{
    std::string form;
    CInstance* self;
    CInstance* other;
    int argc;
};
std::vector<Call> g_Calls;

void ScriptBody(CInstance* self, CInstance* other, RValue* result, int argc, RValue**)
{
    g_Calls.push_back({"script", self, other, argc});
    RValue_AssignString(result, "script result");
}
void EventBody(CInstance* self, CInstance* other)
{
    g_Calls.push_back({"event", self, other, -1});
}

// The bodies differ in signature but share one stored pointer type, so a caller must cast back to
// the right one, and the name decides which. The first two names give the script form. tsl_Scrip
// is one letter short of a script prefix and must count as an event.
CompiledFunctionEntry g_Table[] = {
    {"tsl_GlobalScript_scr_sine", reinterpret_cast<void (*)()>(ScriptBody), nullptr},
    {"tsl_Script_sine_wave", reinterpret_cast<void (*)()>(ScriptBody), nullptr},
    {"tsl_Object_objShip_Step_0", reinterpret_cast<void (*)()>(EventBody), nullptr},
    {"tsl_Scrip", reinterpret_cast<void (*)()>(EventBody), nullptr},
};
} // namespace

class CodeTest : public ObjectFixture
{
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        g_pCompiledFunctions = g_Table;
        g_CompiledFunctionCount = 4;
        g_bCompiledCode = true;
        g_bCodeExecutionEnabled = true;
        g_Calls.clear();
    }
    void TearDown() override
    {
        // Blocks are freed while the base fixture is still up. The chunk is cleared further down
        // because it may point into a buffer local to the test that ended.
        Code_FreeTable();
        g_pCompiledFunctions = nullptr;
        g_CompiledFunctionCount = 0;
        g_bCompiledCode = true;
        g_bCodeExecutionEnabled = true;
        g_CodeChunk = CodeChunkInfo{};
        ObjectFixture::TearDown();
    }
    CInstance* Self() { return AsInstance(NewStruct()); }
};

TEST_F(CodeTest, CompiledScriptsAndEventsGetTheirOwnSignatures)
{
    CInstance* self = Self();
    CInstance* other = Self();
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(Code_Add(i, 0), static_cast<int32_t>(i));
    const std::pair<const char*, const char*> expected[] = {
        {"script", "script result"}, {"script", "script result"}, {"event", "unchanged"}, {"event", "unchanged"}};
    for (int32_t i = 0; i < 4; ++i)
    {
        CCode* code = Code_GetByIndex(i);
        ASSERT_NE(code, nullptr);
        EXPECT_STREQ(code->m_name, g_Table[i].name);
        EXPECT_EQ(code->m_kind, 1);
        g_Calls.clear();
        // The preset text shows whether the body wrote a result: the script form replaces it,
        // while the event form has no result to write.
        RValue result = Str("unchanged");
        EXPECT_TRUE(Code_Execute(self, other, code, result, 0));
        ASSERT_EQ(g_Calls.size(), 1u);
        EXPECT_EQ(g_Calls[0].form, expected[i].first) << code->m_name;
        EXPECT_EQ(g_Calls[0].self, self);
        EXPECT_EQ(g_Calls[0].other, other);
        EXPECT_EQ(Text(result), expected[i].second);
    }
    EXPECT_EQ(Code_GetByIndex(4), nullptr);
    EXPECT_EQ(Code_GetByIndex(-1), nullptr);
}

TEST_F(CodeTest, OldExecRunsNothing)
{
    g_bCodeExecutionEnabled = false;
    Code_Add(0, 0);
    RValue result = Num(5);
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, Code_GetByIndex(0), result, 0));
    EXPECT_TRUE(g_Calls.empty());
    EXPECT_EQ(result.val, 5.0);
}

TEST_F(CodeTest, ConstantBlocksCopyTheirValue)
{
    CCode constant(0, 2);
    EXPECT_EQ(constant.m_kind, 3);
    RValue_SetString(&constant.m_constant, "key");
    RValue result = Num(1);
    EXPECT_TRUE(Code_ExecuteOrRaise(nullptr, nullptr, &constant, result, 0));
    EXPECT_EQ(Text(result), "key");
    // Two references mean that the result shares the constant's string instead of holding a copy
    // of its text.
    EXPECT_EQ(constant.m_constant.pString->m_refCount, 2);
    EXPECT_TRUE(g_Calls.empty());
}

TEST_F(CodeTest, AddGivesNullEntriesAndValidPositions)
{
    EXPECT_EQ(Code_Add(0xFFFFFFFFu, 0), 0); // position 0 is a valid result, not a failure
    EXPECT_EQ(Code_GetByIndex(0), nullptr);
    EXPECT_EQ(Code_Add(9, 0), 1); // beyond the table: a block without name or code
    CCode* beyond = Code_GetByIndex(1);
    ASSERT_NE(beyond, nullptr);
    EXPECT_EQ(beyond->m_name, nullptr);
    RValue result = Num(3);
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, beyond, result, 0));
    EXPECT_EQ(result.val, 3.0);

    // Byte-code mode without a CODE chunk appends null entries.
    g_bCompiledCode = false;
    EXPECT_EQ(Code_Add(0, 0), 2);
    EXPECT_EQ(Code_GetByIndex(2), nullptr);
    EXPECT_EQ(Code_Count(), 3);

    // A constructor index keeps its low 31 bits.
    g_bCompiledCode = true;
    // 0x80000002 has the top bit set, which becomes the constructor flag, and the remaining bits
    // give index 2.
    CCode constructor(static_cast<int32_t>(0x80000002u), 0);
    EXPECT_EQ(constructor.m_index, 2);
    EXPECT_EQ(constructor.m_flags & CODE_FLAG_CONSTRUCTOR, CODE_FLAG_CONSTRUCTOR);
    EXPECT_EQ(constructor.m_start, 0);
}

namespace
{
// A data file image with two CODE records.
struct CodeFile
{
    std::vector<uint8_t> bytes = std::vector<uint8_t>(256, 0);
    std::vector<uint32_t> records;
    void U32(size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    void U16(size_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); }
    void Text(size_t at, const char* t) { std::memcpy(&bytes[at], t, std::strlen(t) + 1); }
};
} // namespace

TEST_F(CodeTest, ByteCodeRecordsShortAndExtended)
{
    g_bCompiledCode = false;
    CodeFile file;
    file.Text(200, "gml_Object_a");
    file.Text(220, "gml_Script_b");
    // Short record at 16: name, length 8, then byte code whose third and
    // fourth bytes would read as a flags word.
    file.U32(16, 200);
    file.U32(20, 8);
    file.U32(24, 0x11111111);
    file.U32(28, 0xFFFFFFFF);
    // Extended record at 64: code shared at 128, start 4.
    file.U32(64, 220);
    file.U32(68, 12);
    file.U16(72, 3);
    // The word packs two fields: 5 << 13 | 2 is 0xA002, whose top three bits are the flags 5 and
    // whose low 13 bits are the argument count 2.
    file.U16(74, static_cast<uint16_t>((5u << 13) | 2u));
    // The offset counts from its own field at 64 + 12 = 76: 128 - 76 = 52 is stored, and 76 + 52
    // leads back to the code at 128.
    file.U32(76, static_cast<uint32_t>(128 - (64 + 12)));
    file.U32(80, 4);
    // Record 2 at 250 leaves 6 of the 256 bytes, less than a name and a length take. The count
    // starts at 2, which keeps it out of use until the last check.
    const uint32_t offsets[] = {16, 64, 250};
    g_CodeChunk.base = file.bytes.data();
    g_CodeChunk.size = file.bytes.size();
    g_CodeChunk.recordOffsets = offsets;
    g_CodeChunk.count = 2;
    g_CodeChunk.seen = true;

    CCode shortRecord(0, 0);
    EXPECT_STREQ(shortRecord.m_name, "gml_Object_a");
    EXPECT_EQ(shortRecord.m_flags, 0u);
    EXPECT_EQ(shortRecord.m_args, 0);
    ASSERT_NE(shortRecord.m_code, nullptr);
    // The block points into the file image without copying, so the image must stay alive and
    // unmoved while blocks use it. In a short record the byte code starts 8 bytes in, here at 16 +
    // 8 = 24.
    EXPECT_EQ(shortRecord.m_code->m_pBuffer, reinterpret_cast<const uint32_t*>(&file.bytes[24]));
    EXPECT_EQ(shortRecord.m_code->m_size, 8);
    // The bytes run in the VM, which reports them as damaged.
    RValue result;
    EXPECT_THROW(Code_Execute(nullptr, nullptr, &shortRecord, result, 0), ScriptErrorRaised);

    g_CodeChunk.newByteCode = true;
    CCode extended(1, 0);
    EXPECT_STREQ(extended.m_name, "gml_Script_b");
    EXPECT_EQ(extended.m_locals, 3);
    EXPECT_EQ(extended.m_args, 2);
    EXPECT_EQ(extended.m_flags, 5u);
    EXPECT_EQ(extended.m_start, 4);
    ASSERT_NE(extended.m_code, nullptr);
    EXPECT_EQ(extended.m_code->m_pBuffer, reinterpret_cast<const uint32_t*>(&file.bytes[128]));

    // A record whose byte code would lie outside the file has no code.
    file.U32(76, 0x7FFFFF00);
    CCode damaged(1, 0);
    EXPECT_EQ(damaged.m_code, nullptr);
    g_CodeChunk.count = 3; // record 2 starts too near the end for its header
    CCode cut(2, 0);
    EXPECT_EQ(cut.m_code, nullptr);
}

TEST_F(CodeTest, StaticStructIsMadeOnceAndLivesWithItsBlock)
{
    CCode code(0, 0);
    KXObjectBase* statics = code.GetStaticStruct();
    ASSERT_NE(statics, nullptr);
    EXPECT_EQ(code.GetStaticStruct(), statics);
    EXPECT_STREQ(statics->m_class, "[[Method]]");
    EXPECT_EQ(statics->m_prototype, JS_CreateObjectPrototype());
    EXPECT_TRUE(statics->IsExtensible());
    EXPECT_NE(Method_CreateStruct(), statics);
    int32_t live = g_TotalCodeBlocks;
    {
        CCode temporary(1, 0);
        // A block enters the list at its head when constructed and leaves it when destroyed, so
        // the end of this scope must bring back both the count and the former head.
        EXPECT_EQ(g_TotalCodeBlocks, live + 1);
        EXPECT_EQ(g_pFirstCode, &temporary);
    }
    EXPECT_EQ(g_TotalCodeBlocks, live);
    EXPECT_EQ(g_pFirstCode, &code);
}

TEST(CodeNursery, ArenaGrowsAndResets)
{
    if (Nursery_GetStats().capacity != 0)
        GTEST_SKIP() << "needs a fresh arena (ctest runs every test in its own process)";
    char* first = Nursery_Alloc(10);
    NurseryStats s = Nursery_GetStats();
    // Capacity grows by half, rounded down: the 10 requested give 15, and 15 gives 22, enough for
    // the next 20 with 2 left over.
    EXPECT_EQ(s.capacity, 15);
    EXPECT_EQ(s.remaining, 5);
    char* second = Nursery_Alloc(20);
    s = Nursery_GetStats();
    EXPECT_EQ(s.capacity, 22);
    EXPECT_EQ(s.remaining, 2);
    EXPECT_EQ(s.overflowBlocks, 2);
    Nursery_FreeLast(first); // not the most recent: ignored
    EXPECT_EQ(Nursery_GetStats().remaining, 2);
    Nursery_FreeLast(second);
    EXPECT_EQ(Nursery_GetStats().remaining, 22);
    EXPECT_EQ(Nursery_Alloc(20), second);

    // The 2 bytes left after the 20 cannot hold an RValue, so the arena has to grow again, and
    // half as much again as 22 is 33. Plain requests are byte counts, so the value's alignment
    // needs its own check.
    RValue* scratch = Scratch_AllocValue();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(scratch) % alignof(RValue), 0u);
    RValue_SetString(scratch, "released at the reset");

    Nursery_Reset();
    s = Nursery_GetStats();
    // After the reset one main block covers that peak, so the 30 bytes requested below fit without
    // an overflow block. Pointers obtained before the reset must not be used again.
    EXPECT_GE(s.mainSize, 33); // the largest capacity reached in the frame
    EXPECT_EQ(s.remaining, s.mainSize);
    EXPECT_EQ(s.overflowBlocks, 0);
    char* again = Nursery_Alloc(30);
    EXPECT_EQ(Nursery_GetStats().overflowBlocks, 0);
    std::memset(again, 'x', 30);
    Nursery_Reset();
}
