/*
 * Tests the with statement in two forms, bytecode run by the VM and the iterator calls of compiled
 * code, and then the disassembler's text and the mapping from code offsets to source lines. Most
 * bytecode programs call a native recorder from the with body; it appends the current self and
 * other to one shared list, and comparing that list with the expected pairs shows both the visit
 * order and the scope. The list grows across runs, so it must be emptied before a run whose visits
 * are compared. The fixture makes new objects, a room and two rooted structs for each test, while
 * the disassembler and line-table tests work on plain buffers.
 */
#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Function.h"
#include "Files/Code/VM.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Variable.h"

#include <cstdarg>
#include <gtest/gtest.h>

using namespace bc;

namespace
{
// File-wide because the recorder is a plain function and has no other way to reach the test that
// runs it.
std::vector<std::pair<KXObjectBase*, KXObjectBase*>> g_Seen; // self, other

void Record(RValue& result, CInstance* self, CInstance* other, int, RValue*)
{
    g_Seen.push_back({AsObject(self), AsObject(other)});
    // The call leaves this value on the VM stack, where the PopZ(V) after each recorder call drops
    // it.
    RValue_SetUndefined(&result);
}

// Looks the name up on each call instead of keeping the id, so the recorder is added again if the
// function table was emptied between tests. Function_Add returns no id here; the new entry is the
// last one, hence the count minus one.
int32_t RecordId()
{
    int32_t id;
    if (!Function_Find("vmtest_record", &id))
    {
        Function_Add("vmtest_record", Record, 0, false);
        id = g_BuiltinFunctionCount - 1;
    }
    return id;
}

// Objects 0 "oParent", 1 "oChild" (parent 0) and 2 "oOther", and a current
// room; self and other of the runs are two plain structs.
class VMWith : public testing::Test
{
  protected:
    // These values are the object indices themselves, so they must keep the order of the names in
    // SetUp. They also serve directly as with targets.
    enum
    {
        PARENT = 0,
        CHILD = 1,
        OTHER = 2,
    };

    void SetUp() override
    {
        VMTest_EnsureGlobal();
        for (int i = 0; i < 2; ++i)
        {
            scope[i] = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
            // The collector does not see pointers held in C++ members, so without a root a
            // collection during a run could free these structs. TearDown removes both roots again.
            GC_AddToRootContainer(scope[i]);
        }
        const char* names[] = {"oParent", "oChild", "oOther"};
        for (uint32_t i = 0; i < 3; ++i)
        {
            auto* def = new CObjectDef(i);
            def->m_name = String_Duplicate(names[i]);
            // -1 means no parent. CHILD is the one object with a parent, which is why a with on
            // PARENT also visits CHILD's instance.
            def->m_parentIndex = i == CHILD ? PARENT : -1;
            Object_Insert(def);
        }
        g_ObjectCount = 3;
        Object_PrepareAll();
        Room_SetLastInstanceId(100100); // as a game's header sets it
        room = new CRoom();
        Room_SetCurrent(room);
        g_Seen.clear();
    }
    void TearDown() override
    {
        // The current-room pointer is cleared before the room is deleted, so it never points at
        // freed memory.
        Room_SetCurrent(nullptr);
        delete room;
        Instance_DeleteAll();
        Object_FreeAll();
        ObjectLists_Free();
        for (KXObjectBase* o : scope)
            GC_RemoveFromRootContainer(o);
    }

    // with (target) record(); record();
    std::vector<uint32_t> Program(int32_t target, bool breakOut = false)
    {
        // PushEnv jumps to end when there is nothing to visit; otherwise the body runs and PopEnv
        // jumps back to it for the next instance. Leaving early takes PopEnvExit, which drops the
        // loop's state, and then a branch past PopEnv. The second recorder call runs in all these
        // cases and shows which self and other are in force after the loop.
        ByteCodeAssembler a;
        auto body = a.NewLabel(), end = a.NewLabel(), after = a.NewLabel();
        a.PushInt(target).PushEnv(end);
        a.Bind(body).Call(RecordId(), 0).PopZ(V);
        if (breakOut) a.PopEnvExit().B(after);
        a.Bind(end).PopEnv(body);
        a.Bind(after).Call(RecordId(), 0).PopZ(V);
        return a.Finish();
    }

    KXObjectBase* scope[2];
    CRoom* room = nullptr;
};
} // namespace

TEST_F(VMWith, VisitOrderAndRestoredScope)
{
    KXObjectBase* self = scope[0];
    KXObjectBase* other = scope[1];
    KXObjectBase* p = room->AddNewInstance(0, 0, PARENT);
    KXObjectBase* c = room->AddNewInstance(0, 0, CHILD);
    KXObjectBase* o = room->AddNewInstance(0, 0, OTHER);
    KXObjectBase* gone = room->AddNewInstance(0, 0, OTHER);
    static_cast<CInstance*>(gone)->m_instanceFlags |= INST_DEACTIVATED;
    // Applies the flag set above to the room's lists before the cases run, so the deactivated
    // instance is absent from both the "all" and the OTHER visits.
    Room_UpdateActiveLists(room);
    struct Case
    {
        const char* name;
        int32_t target;
        bool breakOut;
        std::vector<std::pair<KXObjectBase*, KXObjectBase*>> seen;
    };
    // Each expectation ends with {self, other}, the record made after the loop: it proves the
    // caller's scope came back. A target that selects nothing leaves just that pair. Inside the
    // body other is the caller's self, so target -2 records {other, self} first, and -1 records
    // {self, self}.
    const std::vector<Case> cases = {
        // Three or more: the last instance first, then back through the list.
        {"all", -3, false, {{o, self}, {c, self}, {p, self}, {self, other}}},
        // Two: in list order. The object's descendants are included.
        {"object with a child", PARENT, false, {{p, self}, {c, self}, {self, other}}},
        {"object of one", CHILD, false, {{c, self}, {self, other}}},
        {"deactivated left out", OTHER, false, {{o, self}, {self, other}}},
        {"no such object", 77, false, {{self, other}}},
        {"instance id", static_cast<CInstance*>(c)->m_id, false, {{c, self}, {self, other}}},
        {"deactivated instance id", static_cast<CInstance*>(gone)->m_id, false, {{self, other}}},
        {"unknown instance id", 999999, false, {{self, other}}},
        {"noone", -4, false, {{self, other}}},
        {"other swaps", -2, false, {{other, self}, {self, other}}},
        {"self", -1, false, {{self, self}, {self, other}}},
        {"break out", -3, true, {{o, self}, {self, other}}},
    };
    for (const Case& k : cases)
    {
        g_Seen.clear();
        VMRun r = VMTest_Run(Program(k.target, k.breakOut), nullptr, AsInstance(self), AsInstance(other));
        ASSERT_FALSE(r.Failed()) << k.name << ": " << r.error;
        EXPECT_EQ(g_Seen, k.seen) << k.name;
    }

    // A destroyed instance is not visited, by id or by object.
    static_cast<CInstance*>(o)->m_instanceFlags |= INST_DEAD;
    // The lists are not updated after INST_DEAD is set, so the flag alone must keep the instance
    // out. By object, OTHER's second instance is deactivated, so nothing remains to visit. The
    // cast gives both list elements the same type, which the braced list needs.
    for (int32_t target : {static_cast<CInstance*>(o)->m_id, int32_t(OTHER)})
    {
        g_Seen.clear();
        VMRun r = VMTest_Run(Program(target), nullptr, AsInstance(self), AsInstance(other));
        ASSERT_FALSE(r.Failed()) << r.error;
        EXPECT_EQ(g_Seen, (std::vector<std::pair<KXObjectBase*, KXObjectBase*>>{{self, other}})) << target;
    }
}

TEST_F(VMWith, LocalAndGlobalTargetsAreRefused)
{
    VMRun r = VMTest_Run(Program(-7));
    EXPECT_EQ(r.error, "Cannot use local in with statement");
    r = VMTest_Run(Program(-5));
    EXPECT_EQ(r.error, "Cannot use global in with statement");
    // A struct value on the stack runs the body once with the struct as self.
    std::vector<RValue> args(1);
    args[0].pObj = scope[1];
    args[0].kind = VALUE_OBJECT;
    ByteCodeAssembler a;
    auto body = a.NewLabel(), end = a.NewLabel();
    // The target is argument0, the same id the next test names, so PushEnv meets a full value
    // holding a struct instead of a plain integer.
    a.PushVar(-15, VarRef(g_InstanceBuiltinCount + 2)).PushEnv(end, true);
    a.Bind(body).Call(RecordId(), 0).PopZ(V).Bind(end).PopEnv(body);
    g_Seen.clear();
    r = VMTest_Run(a, &args, AsInstance(scope[0]));
    ASSERT_FALSE(r.Failed()) << r.error;
    // One entry, not two, because this program makes no recorder call after the loop. The
    // assertion also guards the index below.
    ASSERT_EQ(g_Seen.size(), 1u);
    EXPECT_EQ(g_Seen[0].first, scope[1]);
    // A return from inside the body frees the list array with the frame.
    for (int i = 0; i < 3; ++i)
        room->AddNewInstance(0, 0, OTHER);
    ByteCodeAssembler early;
    auto e = early.NewLabel();
    // The three instances make the loop enter its body, where Exit ends the run on the first
    // visit. PopEnv is therefore not reached; it is there to give PushEnv a place to jump to, and
    // its own label serves as its loop target.
    early.PushI(-3).PushEnv(e).Exit().Bind(e).PopEnv(e);
    r = VMTest_Run(early);
    EXPECT_FALSE(r.Failed()) << r.error;
}

TEST_F(VMWith, ArrayWritesInAndAfterTheBodyTakeTheVisitedSelfAsOwner)
{
    // self.arr = self.keep = argument0, an array of self's shared with one
    // more holder; with (other) { [call f()]; [other.arr[1] = 20] }
    // [arr[1] = 20]; return keep[1]. A write by self's code finds the owner
    // and goes into the shared array (20); one made while other is self copies
    // it first (keep[1] stays 2). A call inside the body, whose return puts
    // back the body's self, must not change which.
    const int32_t arr = Variable_GetSlot("vm_with_owned_array");
    const int32_t keep = Variable_GetSlot("vm_with_owned_keep");
    const int32_t argument0 = g_InstanceBuiltinCount + 2;
    ByteCodeAssembler callee;
    // The result is converted to V before returning, and the caller drops it with PopZ(V), so the
    // call leaves the stack as it was.
    callee.PushD(0).Conv(D, V).Ret(V);
    AssembledScripts scripts;
    scripts.Load({{callee.Finish(), 0}});
    struct Case
    {
        const char* name;
        bool call, writeInBody;
        double kept;
    };
    const Case cases[] = {
        {"written after the body", false, false, 20},
        {"written after a body that calls", true, false, 20},
        {"written in the body", false, true, 2},
        {"written in the body after a call", true, true, 2},
    };
    for (const Case& k : cases)
    {
        ByteCodeAssembler a;
        auto body = a.NewLabel(), end = a.NewLabel();
        // Both members receive the same argument, so arr and keep start out referring to one
        // array. Reading keep[1] at the end then tells whether a write through arr reached the
        // shared array or a copy.
        a.PushVar(-15, VarRef(argument0)).Pop(V, V, -1, VarRef(arr));
        a.PushVar(-15, VarRef(argument0)).Pop(V, V, -1, VarRef(keep));
        a.PushI(-2).PushEnv(end);
        a.Bind(body);
        if (k.call) a.Call(100000, 0).PopZ(V);
        // The value goes on the stack first, then the index. In the body the original self is
        // reached as other, so the target is -2; the write after the loop names the same member
        // through -1.
        if (k.writeInBody) a.PushD(20).PushInt(1).Pop(V, D, -2, VarRef(arr, true, true));
        a.Bind(end).PopEnv(body);
        if (!k.writeInBody) a.PushD(20).PushInt(1).Pop(V, D, -1, VarRef(arr, true, true));
        a.PushInt(1).PushVar(-1, VarRef(keep, true, true)).Ret(V);

        std::vector<RValue> args{VMTest_SharedArray(scope[0], 3)};
        VMRun r = VMTest_Run(a, &args, AsInstance(scope[0]), AsInstance(scope[1]));
        // Done before the checks, because a failing ASSERT leaves the test at once and the holder
        // would stay rooted.
        GC_RemoveFromRootContainer(args[0].pArray->m_pHolder);
        ASSERT_FALSE(r.Failed()) << k.name << ": " << r.error;
        EXPECT_EQ(r.value.Kind(), VALUE_REAL) << k.name;
        EXPECT_EQ(r.value.val, k.kept) << k.name;
    }
}

TEST_F(VMWith, CompiledIterationVisitsInReverseListOrder)
{
    KXObjectBase* p = room->AddNewInstance(0, 0, PARENT);
    KXObjectBase* c = room->AddNewInstance(0, 0, CHILD);
    KXObjectBase* o = room->AddNewInstance(0, 0, OTHER);
    struct Case
    {
        double target;
        std::vector<KXObjectBase*> seen;
    };
    // Instances were added as p, c, o, and each list is walked from its end. For PARENT this gives
    // c, p, whereas the VM visits the same two instances in list order, p, c.
    const std::vector<Case> cases = {
        {-3, {o, c, p}},
        {PARENT, {c, p}},
        {double(static_cast<CInstance*>(c)->m_id), {c}},
    };
    for (const Case& k : cases)
    {
        CInstance* self = AsInstance(scope[0]);
        CInstance* other = AsInstance(scope[1]);
        RValue target(k.target);
        WithIterator it;
        std::vector<KXObjectBase*> seen;
        // With_Begin returns the number of visits and already sets self to the first instance and
        // other to the caller's self. That is why the loop below records before it calls
        // With_Next, and why the count must be checked first: with 0 or -1 there would be no
        // visited self to record. With_End then puts both pointers back.
        const int32_t n = With_Begin(&it, &self, &other, &target);
        ASSERT_EQ(n, int32_t(k.seen.size())) << k.target;
        EXPECT_EQ(AsObject(other), scope[0]);
        do
            seen.push_back(AsObject(self));
        while (With_Next(&it, &self));
        With_End(&it, &self, &other);
        EXPECT_EQ(seen, k.seen) << k.target;
        EXPECT_EQ(AsObject(self), scope[0]);
        EXPECT_EQ(AsObject(other), scope[1]);
    }
    CInstance* self = AsInstance(scope[0]);
    CInstance* other = AsInstance(scope[1]);
    WithIterator it;
    RValue local(-7.0), noone(-4.0), undefined, none(77.0);
    // Local, noone and undefined give -1, while an object index that matches nothing gives 0.
    // Target -7, an error in the VM, is just a return value here.
    EXPECT_EQ(With_Begin(&it, &self, &other, &local), -1);
    EXPECT_EQ(With_Begin(&it, &self, &other, &noone), -1);
    EXPECT_EQ(With_Begin(&it, &self, &other, &undefined), -1);
    EXPECT_EQ(With_Begin(&it, &self, &other, &none), 0);
}

// ---------------------------------------------------------------------------
// The disassembler and line tables.

namespace
{
struct RecordingConsole : tagIConsole
{
    std::vector<std::string> lines;
    void Output(const char* format, ...) override
    {
        // vsnprintf cuts longer text to fit and still terminates it. Each Output call becomes one
        // entry, so the number of entries equals the number of calls.
        char buffer[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        lines.emplace_back(buffer);
    }
};
} // namespace

TEST(VMDisassembler, LinesShowBytesMnemonicAndOperand)
{
    VMTest_EnsureGlobal();
    ByteCodeAssembler a;
    auto l = a.NewLabel();
    // Seven instructions in ten words: the bool push takes two words and the double push three, so
    // the addresses go 0, 4, 0xc, 0x18 and then on by four. The branch targets itself at 0x1c,
    // which is harmless because the code is printed and not run. The last word is an opcode
    // without a name.
    a.PushI(-1).PushBool(true).PushD(1.5).Bin(ADD, I, V).Bind(l).B(l).Ext(0xFFFF).Word(0x01000000);
    std::vector<uint32_t> words = a.Finish();
    VMBuffer buffer;
    buffer.m_pBuffer = words.data();
    // The size is in bytes, here 40. The buffer just points into words, which must outlive it.
    buffer.m_size = int32_t(words.size() * 4);
    RecordingConsole console;
    VM_TraceInstruction("t", &buffer, &console);
    ASSERT_EQ(console.lines.size(), 7u);
    // Columns 36 and 46 of the whole line ("[address] " takes 11).
    const std::vector<std::string> expected = {
        "00000000 : ffff0f84      push.i.e  -1\n",
        "00000004 : 000004c001000000 push.b true\n",
        "0000000c : 000000c0000000000000f83f push.d 1.500000\n",
        "00000018 : 0000520c      add.i.v   \n",
        "0000001c : 000000b6      b         0x0000001c\n",
        "00000020 : ffff0fff      chkindex  0x0040001c\n",
        "00000024 : 00000001      unknown.d.d \n",
    };
    // The cut-off prefix holds a memory address, which can differ from run to run. The bytes are
    // shown in memory order, so the word 0x840fffff prints as ffff0f84.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(console.lines[i].substr(11), expected[i]) << i;
    // Opcode 0xFF takes its name from the second argument: 0xFFF5 gives pushref and 0x0001 gives
    // break.
    EXPECT_STREQ(VM_OpcodeName(0xFF, 0xFFF5), "pushref");
    EXPECT_STREQ(VM_OpcodeName(0xFF, 0x0001), "break");
    EXPECT_STREQ(VM_TypeSuffix(7), ".ds");
    EXPECT_STREQ(VM_TypeSuffix(12), "");
    EXPECT_EQ(VM_GetTypeSize(3), 8);
    EXPECT_EQ(VM_GetTypeSize(9), 0);
}

TEST(VMLineTables, LinesFollowDirectivesAndEntriesFollowOffsets)
{
    // Entries: offset 8 at character 0, 20 on the directive line, 40 on the line after it.
    const char* source = "abc = 1;\n #line A 12\nx = 2;\ny = 3;\n";
    // Pairs of code offset and character position. A lookup takes the last entry at or before the
    // offset: 4 lies before the first entry and gives null, 24 falls back to the entry at 20, and
    // 100 to the one at 40.
    uint32_t table[] = {8, 0, 20, 12, 40, 21};
    VMBuffer lines;
    lines.m_pBuffer = table;
    lines.m_size = sizeof table;
    EXPECT_EQ(Debug_FindLineEntry(&lines, 4), nullptr);
    EXPECT_EQ(Debug_GetLineNumber(Debug_FindLineEntry(&lines, 4), source, nullptr), -1);
    EXPECT_STREQ(Debug_GetSourceLine(nullptr, source), "<unknown source line>");
    const VMLineEntry* first = Debug_FindLineEntry(&lines, 8);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Debug_GetLineNumber(first, source, nullptr), 1);
    EXPECT_STREQ(Debug_GetSourceLine(first, source), "abc = 1;");
    char* file = nullptr;
    const VMLineEntry* second = Debug_FindLineEntry(&lines, 24);
    EXPECT_EQ(Debug_GetLineNumber(second, source, &file), 12);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file, "A");
    delete[] file;
    EXPECT_EQ(Debug_GetLineNumber(Debug_FindLineEntry(&lines, 100), source, nullptr), 13);
    std::string longLine(300, 'q');
    // A single entry pointing into a line of 300 characters. The returned text is cut to 255.
    uint32_t one[] = {0, 5};
    lines.m_pBuffer = one;
    lines.m_size = sizeof one;
    EXPECT_EQ(std::string(Debug_GetSourceLine(Debug_FindLineEntry(&lines, 0), longLine.c_str())).size(),
              255u);
}
