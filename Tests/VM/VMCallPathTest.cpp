#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Code/InternalBuiltins.h"
#include "Files/Code/VM.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Variable.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace bc;

// The short ways through calls and returns against the long ones: a return
// whose arguments hold a value of any kind, the popped result, "@@This@@",
// members that share a home place in the member map, and a caller whose
// prepared form is released while its callee runs.

namespace
{
constexpr int16_t kSelf = -1;
constexpr int16_t kLocal = -7;
constexpr int16_t kArgument = -15;
constexpr int16_t kStackTop = -9;

int32_t Argument(int32_t k)
{
    return g_InstanceBuiltinCount + 2 + k;
}

class VMCallPath : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        JS_RegisterInternalFunctions();
    }
    void TearDown() override
    {
        g_VMGeneralFormsOnly = false;
        Exception_ClearPending();
    }
};

void SetObject(RValue* v, KXObjectBase* object)
{
    v->pObj = object;
    v->flags = 0;
    v->kind = VALUE_OBJECT;
}

std::string Describe(const RValue& v)
{
    std::string out = "kind " + std::to_string(v.Kind()) + " ";
    switch (v.Kind())
    {
    case VALUE_STRING:
        return out + (v.pString ? v.pString->Text() : "");
    case VALUE_OBJECT:
    case VALUE_ARRAY:
    case VALUE_PTR:
        return out + (v.ptr ? "set" : "null");
    default:
    {
        uint64_t bits = 0;
        std::memcpy(&bits, &v.val, 8);
        return out + std::to_string(bits);
    }
    }
}

// Made fresh for each run: the holders (a struct, an array) stay in the
// root container until it ends.
struct ArgKind
{
    const char* name;
    std::function<void(RValue*)> make;
};

const std::vector<ArgKind>& ArgKinds()
{
    static const std::vector<ArgKind> kinds = {
        {"real", [](RValue* v) { *v = RValue(2.5); }},
        {"int32", [](RValue* v) { v->v64 = 0, v->v32 = -7, v->flags = 0, v->kind = VALUE_INT32; }},
        {"int64", [](RValue* v) { v->v64 = int64_t{1} << 40, v->flags = 0, v->kind = VALUE_INT64; }},
        {"bool", [](RValue* v) { *v = RValue(1.0), v->kind = VALUE_BOOL; }},
        {"undefined", [](RValue* v) { RValue_SetUndefined(v); }},
        {"string", [](RValue* v) { RValue_SetString(v, "ab"); }},
        {"pointer", [](RValue* v) { v->ptr = v, v->flags = 0, v->kind = VALUE_PTR; }},
        {"struct", [](RValue* v)
         {
             KXObjectBase* s = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
             GC_AddToRootContainer(s);
             SetObject(v, s);
         }},
        {"array", [](RValue* v)
         {
             RValue one(1.5);
             RValue_SetArray(v, Array_Create());
             GC_AddToRootContainer(v->pArray->m_pHolder);
             Array_SetElement(v, &one, nullptr, 0);
         }},
    };
    return kinds;
}

void Unroot(const RValue& v)
{
    if (v.Kind() == VALUE_OBJECT) GC_RemoveFromRootContainer(v.pObj);
    if (v.Kind() == VALUE_ARRAY) GC_RemoveFromRootContainer(v.pArray->m_pHolder);
}

TEST_F(VMCallPath, ReturnsGiveTheSameWhateverTheArgumentsHold)
{
    // script 0(a, b): return b — the short return.
    // script 1(a, b): t = b; return t — a frame with locals, the long return.
    // The caller calls twice, dropping the first result: what comes back,
    // and the strings given as arguments hold only the caller's reference after.
    VMTest_ResetNames(4, 4);
    const int32_t t = Variable_GetSlot("vm_call_path_t");
    ByteCodeAssembler shortReturn, longReturn;
    shortReturn.PushVar(kArgument, VarRef(Argument(1))).Ret(V);
    longReturn.PushVar(kArgument, VarRef(Argument(1))).Pop(V, V, kLocal, VarRef(t));
    longReturn.PushVar(kLocal, VarRef(t)).Ret(V);
    AssembledScripts scripts;
    scripts.Load({{shortReturn.Finish(), 2}, {longReturn.Finish(), 2}});
    for (const ArgKind& first : ArgKinds())
        for (const ArgKind& second : ArgKinds())
        {
            std::string outcome[2];
            for (int32_t script : {0, 1})
            {
                ByteCodeAssembler a;
                for (int round = 0; round < 2; ++round)
                {
                    a.PushVar(kArgument, VarRef(Argument(1))).PushVar(kArgument, VarRef(Argument(0)));
                    a.Call(100000 + script, 2);
                    if (round == 0) a.PopZ(V);
                }
                a.Ret(V);
                std::vector<RValue> args(2);
                first.make(&args[0]);
                second.make(&args[1]);
                VMRun r = VMTest_Run(a.Finish(), &args, nullptr, nullptr, 2);
                outcome[script] = r.Failed() ? "error: " + r.error : Describe(r.value);
                EXPECT_EQ(outcome[script], Describe(args[1])) << first.name << ", " << second.name;
                RValue_Free(&r.value);
                for (const RValue& v : args)
                {
                    if (v.Kind() == VALUE_STRING)
                    {
                        EXPECT_EQ(v.pString->m_refCount, 1) << first.name << ", " << second.name;
                    }
                    Unroot(v);
                }
                for (RValue& v : args)
                    RValue_Free(&v);
            }
            EXPECT_EQ(outcome[0], outcome[1]) << first.name << ", " << second.name;
        }
}

TEST_F(VMCallPath, ReturnsFromFramesWithLocalsGiveTheSameHoweverTheLocalsEnd)
{
    // script 0(): local0 = g1; local1 = g0; return local0. Its locals end on
    // the short return when they hold nothing to release and sit in inline
    // slots; a string in them, or locals that are map members, take the long
    // one. script 1(n) calls script 0 n frames deep, so that the VM stack has
    // grown below the deeper calls. The caller sets g0 and g1 to its two
    // arguments and clears them at the end: a string then holds only the
    // caller's reference, however the locals ended.
    VMTest_ResetNames(4, 4);
    const int32_t g0 = Variable_GetSlot("vm_call_path_g0"), g1 = Variable_GetSlot("vm_call_path_g1");
    ByteCodeAssembler locals, deep;
    locals.PushGlobal(g1).Pop(V, V, kLocal, VarRef(0));
    locals.PushGlobal(g0).Pop(V, V, kLocal, VarRef(1));
    locals.PushVar(kLocal, VarRef(0)).Ret(V);
    {
        const auto leaf = deep.NewLabel();
        deep.PushVar(kArgument, VarRef(Argument(0))).PushI(0).Set(6, I, V).Bf(leaf);
        deep.PushVar(kArgument, VarRef(Argument(0))).PushI(1).Bin(SUB, I, V).Call(100001, 1).Ret(V);
        deep.Bind(leaf);
        deep.Call(100000, 0).Ret(V);
    }
    AssembledScripts scripts;
    scripts.Load({{locals.Finish(), 0}, {deep.Finish(), 1}});
    for (const int32_t depth : {0, 400})
        for (const int32_t slots : {0, 2})
            for (const ArgKind& first : ArgKinds())
                for (const ArgKind& second : ArgKinds())
                {
                    Script_Get(0)->GetCode()->m_locals = slots;
                    const std::string what = std::string(first.name) + ", " + second.name + ", " +
                                             std::to_string(slots) + " slots, " + std::to_string(depth) + " deep";
                    // g0 = a; g1 = b; script1(depth) twice, the first result dropped; g0 = g1 = 0.
                    ByteCodeAssembler a;
                    a.PushVar(kArgument, VarRef(Argument(0))).Pop(V, V, -5, VarRef(g0));
                    a.PushVar(kArgument, VarRef(Argument(1))).Pop(V, V, -5, VarRef(g1));
                    for (int round = 0; round < 2; ++round)
                    {
                        a.PushInt(depth).Conv(I, V).Call(100001, 1);
                        if (round == 0) a.PopZ(V);
                    }
                    a.PushI(0).Conv(I, V).Pop(V, V, -5, VarRef(g0));
                    a.PushI(0).Conv(I, V).Pop(V, V, -5, VarRef(g1));
                    a.Ret(V);
                    std::vector<RValue> args(2);
                    first.make(&args[0]);
                    second.make(&args[1]);
                    VMRun r = VMTest_Run(a.Finish(), &args, nullptr, nullptr, 2);
                    EXPECT_EQ(r.Failed() ? "error: " + r.error : Describe(r.value), Describe(args[1])) << what;
                    EXPECT_EQ(VM_LocalsArenaRegions(), 0) << what;
                    RValue_Free(&r.value);
                    for (const RValue& v : args)
                    {
                        if (v.Kind() == VALUE_STRING)
                        {
                            EXPECT_EQ(v.pString->m_refCount, 1) << what;
                        }
                        Unroot(v);
                    }
                    for (RValue& v : args)
                        RValue_Free(&v);
                }
}

// A built-in's arguments are released after it returns, each as its kind
// needs: a string given as an argument holds only the caller's reference
// after, whatever lies beside it, and the call and the one after it see the
// same.
TEST_F(VMCallPath, ABuiltInReleasesTheArgumentsItTookWhateverTheyHold)
{
    int32_t null = -1;
    ASSERT_TRUE(Function_Find("@@Null@@", &null));
    for (const ArgKind& first : ArgKinds())
        for (const ArgKind& second : ArgKinds())
        {
            const std::string what = std::string(first.name) + ", " + second.name;
            // @@Null@@(b, a, b) twice, the first result dropped.
            ByteCodeAssembler a;
            for (int round = 0; round < 2; ++round)
            {
                a.PushVar(kArgument, VarRef(Argument(1))).PushVar(kArgument, VarRef(Argument(0)));
                a.PushVar(kArgument, VarRef(Argument(1))).Call(null, 3);
                if (round == 0) a.PopZ(V);
            }
            a.Ret(V);
            std::vector<RValue> args(2);
            first.make(&args[0]);
            second.make(&args[1]);
            VMRun r = VMTest_Run(a.Finish(), &args, nullptr, nullptr, 2);
            EXPECT_FALSE(r.Failed()) << what << ": " << r.error;
            EXPECT_EQ(r.value.Kind(), VALUE_NULL) << what;
            RValue_Free(&r.value);
            for (const RValue& v : args)
            {
                if (v.Kind() == VALUE_STRING)
                {
                    EXPECT_EQ(v.pString->m_refCount, 1) << what;
                }
                Unroot(v);
            }
            for (RValue& v : args)
                RValue_Free(&v);
        }
}

// What the built-in below does when called, and what it saw.
enum class Counted
{
    Sums,     // the arguments' sum plus 100 a argument
    Replaces, // gives a string and puts another in place of its first argument
    Raises,   // an engine error naming the count
};
Counted g_CountedDoes = Counted::Sums;
std::string g_CountedSaw;

void CountedBuiltin(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The script call stack shows the built-in on top, and it is the current one.
    g_CountedSaw = std::string(g_pStackTrace && g_pStackTrace->name ? g_pStackTrace->name : "-") + " / " +
                   Function_GetName(g_pCurrentBuiltin) + " / " + std::to_string(argc);
    double sum = 100.0 * argc;
    for (int i = 0; i < argc; ++i)
        sum += args[i].val;
    switch (g_CountedDoes)
    {
    case Counted::Sums:
        result = RValue(sum);
        break;
    case Counted::Replaces:
        if (argc > 0)
        {
            RValue_Free(&args[0]);
            RValue_SetString(&args[0], "in place");
        }
        RValue_SetString(&result, "made");
        break;
    case Counted::Raises:
        Error_Raise("vmtest_counted with %d arguments", argc);
        break;
    }
}

// A built-in call of each count, with its arguments straight on the stack or
// over an int32 item (where it gets aligned copies), goes as the general call
// does: the same result, error text and offset, and the same view of the
// running built-in from inside it.
TEST_F(VMCallPath, ABuiltInCallOfAnyCountGoesAsTheGeneralCall)
{
    int32_t id = -1;
    if (!Function_Find("vmtest_counted", &id))
    {
        Function_Add("vmtest_counted", CountedBuiltin, -1, false);
        id = g_BuiltinFunctionCount - 1;
    }
    for (const Counted does : {Counted::Sums, Counted::Replaces, Counted::Raises})
        for (int32_t argc = 0; argc <= 5; ++argc)
            for (const bool overInt32 : {false, true})
            {
                const std::string what = "does " + std::to_string(int(does)) + ", " + std::to_string(argc) +
                                         " arguments" + (overInt32 ? " over an int32 item" : "");
                // [1]; arguments 1 .. argc; local0 = vmtest_counted(...); [drop the 1]; return local0
                ByteCodeAssembler a;
                if (overInt32) a.PushI(1);
                for (int32_t k = argc; k >= 1; --k)
                    a.PushD(double(k)).Conv(D, V);
                a.Call(id, argc).Pop(V, V, kLocal, VarRef(0));
                if (overInt32) a.PopZ(I);
                a.PushLocal(0).Ret(V);
                const std::vector<uint32_t> words = a.Finish();
                std::string outcome[2];
                for (const bool general : {false, true})
                {
                    g_VMGeneralFormsOnly = general;
                    g_CountedDoes = does;
                    g_CountedSaw.clear();
                    VMRun r = VMTest_Run(words);
                    outcome[general] = (r.Failed() ? "error " + r.error : "value " + Describe(r.value)) + " | " +
                                       g_CountedSaw;
                    RValue_Free(&r.value);
                }
                g_VMGeneralFormsOnly = false;
                EXPECT_EQ(outcome[0], outcome[1]) << what;
                EXPECT_NE(outcome[0].find("vmtest_counted / vmtest_counted / " + std::to_string(argc)),
                          std::string::npos)
                    << what << ": " << outcome[0];
                if (does == Counted::Raises)
                {
                    EXPECT_NE(outcome[0].find("vmtest_counted with " + std::to_string(argc) + " arguments"),
                              std::string::npos)
                        << what << ": " << outcome[0];
                }
            }
}

// Whether the built-in ran inside its call's scopes: its own entry current.
void ScopesSeen(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue(g_pCurrentBuiltin && g_pCurrentBuiltin->handler == ScopesSeen ? 1.0 : 0.0);
}
void ScopesSeenReplaced(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue(g_pCurrentBuiltin && g_pCurrentBuiltin->handler == ScopesSeenReplaced ? 1.0 : 0.0);
}

// A built-in declared plain for one natural number is called without its
// scopes only so: any other argument kind or count, a number below 0 or
// NaN, arguments off a value's alignment and a handler replaced since get
// the scopes an error of the built-in's would read its name from.
TEST_F(VMCallPath, ABuiltInGetsItsCallsScopesOutsideWhatItDeclaredPlain)
{
    const int32_t plain = VMTest_Builtin("vmtest_plain", ScopesSeen, 1);
    const int32_t replaced = VMTest_Builtin("vmtest_plain_replaced", ScopesSeen, 1);
    Function_SetPlain("vmtest_plain", {BuiltinArg::Natural});
    Function_SetPlain("vmtest_plain_replaced", {BuiltinArg::Natural});
    Function_Replace("vmtest_plain_replaced", ScopesSeenReplaced);
    struct Case
    {
        const char* what;
        int32_t id;
        std::vector<double> numbers; // last argument first; NaN stands for a string
        bool overInt32;
        double scoped; // what the prepared call sees
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"a natural number", plain, {3.0}, false, 0.0},
        {"zero", plain, {0.0}, false, 0.0},
        {"a number below 0", plain, {-1.0}, false, 1.0},
        {"a string", plain, {nan}, false, 1.0},
        {"one argument more", plain, {1.0, 2.0}, false, 1.0},
        {"no argument", plain, {}, false, 1.0},
        {"above an int32 item", plain, {3.0}, true, 1.0},
        {"a replaced handler", replaced, {3.0}, false, 1.0},
    };
    for (const Case& k : cases)
    {
        // [1]; arguments; local0 = call(...); [drop the 1]; return local0
        ByteCodeAssembler a;
        if (k.overInt32) a.PushI(1);
        for (const double v : k.numbers)
        {
            if (std::isnan(v))
                a.PushS(0).Conv(S, V);
            else
                a.PushD(v).Conv(D, V);
        }
        a.Call(k.id, int32_t(k.numbers.size())).Pop(V, V, kLocal, VarRef(0));
        if (k.overInt32) a.PopZ(I);
        a.PushLocal(0).Ret(V);
        ByteCodeStrings strings({"ab"});
        for (const bool general : {false, true})
        {
            g_VMGeneralFormsOnly = general;
            VMRun r = VMTest_Run(a);
            ASSERT_FALSE(r.Failed()) << k.what << ": " << r.error;
            EXPECT_EQ(r.value.val, general ? 1.0 : k.scoped) << k.what << (general ? " (general)" : "");
            RValue_Free(&r.value);
        }
        g_VMGeneralFormsOnly = false;
    }
}

TEST_F(VMCallPath, ThisGivesSelfAsTheBuiltInDoes)
{
    int32_t thisId = -1;
    ASSERT_TRUE(Function_Find("@@This@@", &thisId));
    KXObjectBase* self = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(self);
    ByteCodeAssembler a;
    a.Call(thisId, 0).Ret(V);
    const std::vector<uint32_t> words = a.Finish();
    for (CInstance* who : {AsInstance(self), static_cast<CInstance*>(nullptr)})
    {
        RValue expected;
        g_BuiltinFunctions[thisId].handler(expected, who, nullptr, 0, nullptr);
        for (bool general : {true, false})
        {
            g_VMGeneralFormsOnly = general;
            VMRun r = VMTest_Run(words, nullptr, who);
            g_VMGeneralFormsOnly = false;
            ASSERT_FALSE(r.Failed()) << r.error;
            EXPECT_EQ(r.value.Kind(), expected.Kind()) << general;
            EXPECT_EQ(r.value.flags, expected.flags) << general;
            EXPECT_EQ(r.value.pObj, expected.pObj) << general;
        }
    }
    GC_RemoveFromRootContainer(self);
}

TEST_F(VMCallPath, MembersAwayFromTheirHomePlaceReadAndWriteAsTheGeneralPathDoes)
{
    // Member ids 1024 apart share a home place in a small member map, so
    // each added after the first sits further off: one to five places (the
    // fast paths look at the home place and three after it). Reads of
    // self.x and struct.x and the store self.x = v find each, as the general
    // handlers do, and leave the others as they were.
    VMTest_ResetNames(4, 4);
    std::vector<int32_t> ids;
    for (int i = 0; ids.size() < 6 && i < 16384; ++i)
    {
        const int32_t id = Variable_GetSlot(("vm_home_" + std::to_string(i)).c_str());
        if (ids.empty() || id == ids.back() + 1024) ids.push_back(id);
    }
    ASSERT_EQ(ids.size(), 6u);
    for (size_t count : {size_t{2}, size_t{6}})
        for (bool general : {true, false})
            for (size_t which = 0; which < count; ++which)
            {
                KXObjectBase* self = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
                GC_AddToRootContainer(self);
                for (size_t k = 0; k < count; ++k)
                    *self->GetSlot(ids[k]) = RValue(double(k + 1));
                const int32_t id = ids[which];
                // self.m = self.m * 10 + arg0.m; return self.m
                ByteCodeAssembler a;
                a.PushVar(kSelf, VarRef(id)).PushI(10).Bin(MUL, I, V);
                a.PushVar(kArgument, VarRef(Argument(0))).PushE(kStackTop).PushVar(0, VarRef(id, false));
                a.Bin(ADD, V, V).Pop(V, V, kSelf, VarRef(id));
                a.PushVar(kSelf, VarRef(id)).Ret(V);
                std::vector<RValue> args(1);
                SetObject(&args[0], self);
                g_VMGeneralFormsOnly = general;
                VMRun r = VMTest_Run(a.Finish(), &args, AsInstance(self), nullptr, 1);
                g_VMGeneralFormsOnly = false;
                ASSERT_FALSE(r.Failed()) << r.error;
                const double m = double(which + 1);
                EXPECT_EQ(r.value.val, m * 10 + m) << count << " " << general << " " << which;
                for (size_t k = 0; k < count; ++k)
                {
                    if (k == which) continue;
                    EXPECT_EQ(self->FindSlot(ids[k])->val, double(k + 1))
                        << count << " " << general << " " << which << " " << k;
                }
                GC_RemoveFromRootContainer(self);
            }
}

TEST_F(VMCallPath, MemberPlacesRememberedFromStructToStructMatchTheGeneralPath)
{
    // One script walks a chain of structs (s = s.next) and reads and writes
    // s.m, arg0.m, self.m and s.next.m at the same instructions, while m lies
    // at another place of each struct's member map: at home, pushed one to
    // four places off by members of its home place, moved back by a removal,
    // in a map that grew. It runs twice over the same prepared records, with
    // members removed and added in between (m moves; the last struct loses
    // it, so the second run ends in the read's error). The fast forms leave
    // the totals, errors and members the general forms leave.
    VMTest_ResetNames(4, 4);
    std::vector<int32_t> ids; // 1024 apart: one home place in every small map
    for (int i = 0; ids.size() < 6 && i < 16384; ++i)
    {
        const int32_t id = Variable_GetSlot(("vm_hint_" + std::to_string(i)).c_str());
        if (ids.empty() || id == ids.back() + 1024) ids.push_back(id);
    }
    ASSERT_EQ(ids.size(), 6u);
    const int32_t m = ids[5], next = Variable_GetSlot("vm_hint_next");
    std::vector<int32_t> others;
    for (int i = 0; i < 12; ++i)
        others.push_back(Variable_GetSlot(("vm_hint_other_" + std::to_string(i)).c_str()));
    const auto remove = [](KXObjectBase* object, int32_t id)
    {
        // As struct_remove takes a member out: the entry, then its slot.
        RValue** place = object->m_yyvarsMap->FindValue(uint32_t(id));
        ASSERT_NE(place, nullptr);
        RValue* slot = *place;
        object->m_yyvarsMap->Remove(uint32_t(id));
        object->ReleaseMemberSlot(slot);
    };
    // What goes in before m (the ids of its home place, or others), and
    // which of those come out again.
    struct Layout
    {
        std::vector<int32_t> before;
        std::vector<int32_t> removed;
    };
    const std::vector<int32_t> two{ids[0], ids[1]}, four{ids[0], ids[1], ids[2], ids[3]};
    const Layout home{{}, {}}, offTwo{two, {}}, offFour{four, {}}, movedBack{two, {ids[0]}}, grown{others, {}};
    const std::vector<Layout> chain{home, offTwo, offTwo, home, offFour, movedBack, grown, grown, home, offTwo};

    // s = arg0; total = 0; for (count = 0; count < arg1; ++count) {
    //   total += s.m + arg0.m + self.m + s.next.m;
    //   s.m = s.m + count; self.m = self.m + 1; s.next.m = s.next.m * 2; s = s.next }
    // return total
    ByteCodeAssembler walk;
    const auto top = walk.NewLabel(), done = walk.NewLabel();
    const auto sMember = [&](int32_t id) -> ByteCodeAssembler&
    { return walk.PushLocal(0).PushE(kStackTop).PushVar(0, VarRef(id, false)); };
    walk.PushVar(kArgument, VarRef(Argument(0))).Pop(V, V, kLocal, VarRef(0));
    walk.PushD(0.0).Pop(V, D, kLocal, VarRef(1)).PushD(0.0).Pop(V, D, kLocal, VarRef(2));
    walk.Bind(top).PushLocal(1).PushVar(kArgument, VarRef(Argument(1))).Set(1 /* less */, V, V).Bf(done);
    walk.PushLocal(2);
    sMember(m).Bin(ADD, V, V);
    walk.PushVar(kArgument, VarRef(Argument(0))).PushE(kStackTop).PushVar(0, VarRef(m, false)).Bin(ADD, V, V);
    walk.PushVar(kSelf, VarRef(m)).Bin(ADD, V, V);
    sMember(next).PushE(kStackTop).PushVar(0, VarRef(m, false)).Bin(ADD, V, V).Pop(V, V, kLocal, VarRef(2));
    sMember(m).PushLocal(1).Bin(ADD, V, V);
    walk.PushLocal(0).PushE(kStackTop).Pop(V, V, 0, VarRef(m, false));
    walk.PushVar(kSelf, VarRef(m)).PushI(1).Bin(ADD, I, V).Pop(V, V, kSelf, VarRef(m));
    sMember(next).PushE(kStackTop).PushVar(0, VarRef(m, false)).PushI(2).Bin(MUL, I, V);
    sMember(next).PushE(kStackTop).Pop(V, V, 0, VarRef(m, false));
    sMember(next).Pop(V, V, kLocal, VarRef(0));
    walk.PushLocal(1).PushI(1).Bin(ADD, I, V).Pop(V, V, kLocal, VarRef(1)).B(top);
    walk.Bind(done).PushLocal(2).Ret(V);
    ByteCodeAssembler call;
    call.PushVar(kArgument, VarRef(Argument(1))).PushVar(kArgument, VarRef(Argument(0)));
    call.Call(SCRIPT_ID_BASE, 2).Ret(V);
    const std::vector<uint32_t> callWords = call.Finish();

    std::string seen[2];
    for (const bool general : {true, false})
    {
        g_VMGeneralFormsOnly = general;
        AssembledScripts scripts;
        scripts.Load({{walk.Finish(), 2}}, 3);
        std::vector<KXObjectBase*> structs;
        for (size_t k = 0; k < chain.size(); ++k)
        {
            KXObjectBase* s = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
            GC_AddToRootContainer(s);
            for (const int32_t id : chain[k].before)
                *s->GetSlot(id) = RValue(0.5);
            *s->GetSlot(m) = RValue(double(k + 1));
            for (const int32_t id : chain[k].removed)
                remove(s, id);
            structs.push_back(s);
        }
        for (size_t k = 0; k < structs.size(); ++k)
            SetObject(structs[k]->GetSlot(next), structs[(k + 1) % structs.size()]);
        for (int run = 0; run < 2; ++run)
        {
            std::vector<RValue> args(2);
            SetObject(&args[0], structs[0]);
            args[1] = RValue(double(2 * structs.size()));
            VMRun r = VMTest_Run(callWords, &args, AsInstance(structs[run ? 5 : 4]), nullptr, 2);
            // The second run reaches the struct without m and fails there.
            EXPECT_EQ(r.Failed(), run == 1) << general << " " << r.error;
            std::string& out = seen[general ? 0 : 1];
            out += r.Failed() ? r.error : std::to_string(r.value.val);
            for (KXObjectBase* s : structs)
            {
                const RValue* slot = s->FindSlot(m);
                out += " " + (slot ? std::to_string(slot->val) : std::string("-"));
            }
            out += "\n";
            if (run > 0) continue;
            // m moves home in the second struct, to a map twice the size in
            // the first, and leaves the last.
            remove(structs[1], ids[0]);
            remove(structs[1], ids[1]);
            for (const int32_t id : others)
                *structs[0]->GetSlot(id) = RValue(0.25);
            remove(structs.back(), m);
        }
        for (KXObjectBase* s : structs)
            GC_RemoveFromRootContainer(s);
    }
    g_VMGeneralFormsOnly = false;
    EXPECT_EQ(seen[1], seen[0]);
}

TEST_F(VMCallPath, AMethodCalledOnItsStructGoesAsTheGeneralFormsDo)
{
    // arg0.vm_m(5) + 1000, where arg0.vm_m holds each kind of member. Script 0
    // returns self.x * 10 + its argument; script 1 fails on an unset global.
    // The fast forms give what the general ones give: the value, or the
    // error text, which names the same instruction.
    VMTest_ResetNames(4, 4);
    const int32_t x = Variable_GetSlot("x");
    const int32_t m = Variable_GetSlot("vm_m");
    const int32_t unset = Variable_GetSlot("vm_call_path_unset");
    ByteCodeAssembler method, failing;
    method.PushVar(kSelf, VarRef(x)).PushI(10).Bin(MUL, I, V).PushVar(kArgument, VarRef(Argument(0)));
    method.Bin(ADD, V, V).Ret(V);
    failing.PushGlobal(unset).Ret(V);
    AssembledScripts scripts;
    scripts.Load({{method.Finish(), 1}, {failing.Finish(), 1}});
    auto scriptRef = [](RValue* v, int32_t index)
    {
        auto* ref = new CScriptRef();
        ref->m_callScript = Script_Get(index);
        GC_AddToRootContainer(ref);
        SetObject(v, ref);
    };
    auto functionWithLength = [](RValue* v, double length)
    {
        ASSERT_TRUE(Method_CreateFromIndex(v, 100000));
        GC_AddToRootContainer(v->pObj);
        RValue l(length);
        v->pObj->SetMemberRValue("length", &l, 0);
    };
    struct Case
    {
        const char* name;
        std::function<void(RValue*)> member; // null: no member at all
        bool structTarget;
        const char* expected; // the value, or null for an error
    };
    const Case cases[] = {
        {"a bare method", [&](RValue* v) { scriptRef(v, 0); }, true, "1025"},
        {"a function, length 0", [&](RValue* v) { functionWithLength(v, 0); }, true, "1025"},
        {"a function, length 3", [&](RValue* v) { functionWithLength(v, 3); }, true, "1025"},
        {"a method that fails", [&](RValue* v) { scriptRef(v, 1); }, true, nullptr},
        // No function has this index, whatever the other tests have registered.
        {"a number", [](RValue* v) { *v = RValue(99999.0); }, true, nullptr},
        {"no member", nullptr, true, nullptr},
        {"a number target", nullptr, false, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string outcome[2];
        for (bool general : {true, false})
        {
            KXObjectBase* target = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
            GC_AddToRootContainer(target);
            *target->GetSlot(x) = RValue(2.0);
            RValue member;
            if (c.member) c.member(&member);
            if (c.member) *target->GetSlot(m) = member;
            std::vector<RValue> args(1);
            if (c.structTarget)
                SetObject(&args[0], target);
            else
                args[0] = RValue(3.0);
            ByteCodeAssembler a;
            a.PushD(5).Conv(D, V).PushVar(kArgument, VarRef(Argument(0))).Dup(V);
            a.PushE(kStackTop).PushVar(0, VarRef(m, false)).CallV(1);
            a.PushI(1000).Bin(ADD, I, V).Ret(V);
            g_VMGeneralFormsOnly = general;
            VMRun r = VMTest_Run(a.Finish(), &args, nullptr, nullptr, 1);
            g_VMGeneralFormsOnly = false;
            outcome[general] = r.Failed() ? "error: " + r.error : std::to_string(int(r.value.val));
            RValue_Free(&r.value);
            Exception_ClearPending();
            Unroot(member);
            GC_RemoveFromRootContainer(target);
        }
        EXPECT_EQ(outcome[0], outcome[1]);
        if (c.expected)
            EXPECT_EQ(outcome[0], c.expected);
        else
            EXPECT_EQ(outcome[0].rfind("error: ", 0), 0u) << outcome[0];
    }
}

void ReleaseScriptZero(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Script_Get(0)->GetCode()->m_code->ReleasePrepared();
    RValue_SetUndefined(&result);
}

TEST_F(VMCallPath, ACallWithAnArgumentThatIsNotAValueItemFailsAsTheGeneralCallDoes)
{
    // script 0 of argc arguments returns its first; the caller calls it
    // once as it should, then passes argc value items but for two double
    // items in the place of the one at position bad (the bytes of argc
    // values, so only the items' tags tell), which every call, whatever its
    // count and the place of those items, refuses as the general call does.
    for (int32_t argc = 1; argc <= 5; ++argc)
        for (int32_t bad = 0; bad < argc; ++bad)
        {
            std::string outcome[2];
            for (bool general : {true, false})
            {
                g_VMGeneralFormsOnly = general;
                ByteCodeAssembler callee, a;
                callee.PushVar(kArgument, VarRef(Argument(0))).Ret(V);
                AssembledScripts scripts;
                scripts.Load({{callee.Finish(), argc}});
                // A first call as it should be: the callee's first call is
                // always the general one. The arguments are pushed last first.
                for (int32_t round = 0; round < 2; ++round)
                {
                    for (int32_t i = argc - 1; i >= 0; --i)
                        if (round == 1 && i == bad)
                            a.PushD(7.5).PushD(2.5);
                        else
                            a.PushI(int16_t(i)).Conv(I, V);
                    a.Call(100000, argc);
                    if (round == 0) a.PopZ(V);
                }
                a.Ret(V);
                VMRun r = VMTest_Run(a.Finish());
                g_VMGeneralFormsOnly = false;
                outcome[general] = r.Failed() ? "error: " + r.error : Describe(r.value);
                RValue_Free(&r.value);
            }
            const std::string what = std::to_string(argc) + " arguments, the doubles at " + std::to_string(bad);
            EXPECT_EQ(outcome[true].rfind("error: ", 0), 0u) << what << ": " << outcome[true];
            EXPECT_EQ(outcome[false], outcome[true]) << what;
        }
}

TEST_F(VMCallPath, ACallerWhosePreparedFormGoesWhileItsCalleeRunsGoesOnAfterTheCall)
{
    // script 0: return 1 + script1() * 2 (twice over, so that its later call
    // runs on the form made anew); script 1 releases script 0's prepared
    // form, then returns 20.
    int32_t release = -1;
    if (!Function_Find("vmtest_release_script0", &release))
    {
        Function_Add("vmtest_release_script0", ReleaseScriptZero, 0, false);
        release = g_BuiltinFunctionCount - 1;
    }
    ByteCodeAssembler caller, callee;
    for (int round = 0; round < 2; ++round)
        caller.PushI(1).Conv(I, V).Call(100001, 0).PushI(2).Bin(MUL, I, V).Bin(ADD, V, V);
    caller.Bin(ADD, V, V).Ret(V);
    callee.Call(release, 0).PopZ(V).PushI(20).Conv(I, V).Ret(V);
    AssembledScripts scripts;
    scripts.Load({{caller.Finish(), 0}, {callee.Finish(), 0}});
    ByteCodeAssembler a;
    a.Call(100000, 0).Call(100000, 0).Bin(ADD, V, V).Ret(V);
    VMRun r = VMTest_Run(a);
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 4 * 41.0);
}
} // namespace
