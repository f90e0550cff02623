#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Exception.h"
#include "Files/Code/VM.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Variable.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace bc;

// Member reads and writes by id, through self and through a struct on the
// stack: the prepared handlers give what the general handlers give (value
// kind, bits, error text) for a member of every kind, and for one that is
// unset, missing, inherited from the prototype or an accessor.

namespace
{
class VMMemberAccess : public testing::Test
{
  protected:
    void SetUp() override { VMTest_EnsureGlobal(); }
    void TearDown() override
    {
        g_VMGeneralFormsOnly = false;
        Exception_ClearPending();
    }
};

constexpr int16_t kSelf = -1;
constexpr int16_t kArgument = -15;
constexpr int16_t kStackTop = -9;

KXObjectBase* NewStruct()
{
    return KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
}

void Getter(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result.val = 4.5;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

void SetObject(RValue* slot, KXObjectBase* object)
{
    slot->pObj = object;
    slot->flags = 0;
    slot->kind = VALUE_OBJECT;
}

// The value of member "m" in a struct made for one run.
struct Kind
{
    const char* name;
    std::function<void(KXObjectBase* owner, RValue* slot)> set; // null: no member "m"
};

const std::vector<Kind>& Kinds()
{
    static const std::vector<Kind> kinds = {
        {"real", [](KXObjectBase*, RValue* s) { *s = RValue(2.5); }},
        {"int32", [](KXObjectBase*, RValue* s) { s->v64 = 0, s->v32 = -7, s->flags = 0, s->kind = VALUE_INT32; }},
        {"int64", [](KXObjectBase*, RValue* s) { s->v64 = int64_t{1} << 40, s->flags = 0, s->kind = VALUE_INT64; }},
        {"bool", [](KXObjectBase*, RValue* s) { *s = RValue(1.0), s->kind = VALUE_BOOL; }},
        {"undefined", [](KXObjectBase*, RValue* s) { RValue_SetUndefined(s); }},
        {"string", [](KXObjectBase*, RValue* s) { RValue_SetString(s, "ab"); }},
        {"struct", [](KXObjectBase* owner, RValue* s)
         {
             KXObjectBase* inner = NewStruct();
             SetObject(s, inner);
             GC_WriteBarrier(owner, inner);
             *inner->GetSlot(Variable_GetSlot("m")) = RValue(8.0);
         }},
        {"array", [](KXObjectBase* owner, RValue* s)
         {
             RValue one(1.5);
             RValue_SetArray(s, Array_Create());
             GC_WriteBarrier(owner, s->pArray->m_pHolder);
             Array_SetElement(s, &one, nullptr, 0);
         }},
        {"method", [](KXObjectBase* owner, RValue* s)
         {
             auto* method = new CScriptRef();
             SetObject(s, method);
             GC_WriteBarrier(owner, method);
         }},
        {"accessor", [](KXObjectBase* owner, RValue* s)
         {
             KXObjectBase* accessor = Property_Create(nullptr, Getter, nullptr);
             SetObject(s, accessor);
             GC_WriteBarrier(owner, accessor);
         }},
        {"unset", [](KXObjectBase*, RValue*) {}},
        {"missing", nullptr},
    };
    return kinds;
}

// A struct {m: <kind>, s: "ab"} whose prototype holds {inherited: <kind>, s: 9}.
KXObjectBase* MakeSelf(const Kind& kind)
{
    KXObjectBase* self = NewStruct();
    GC_AddToRootContainer(self); // until the run ends
    GCOwnerScope owner(self);
    RValue_SetString(self->GetSlot(Variable_GetSlot("s")), "ab");
    if (kind.set) kind.set(self, self->GetSlot(Variable_GetSlot("m")));
    KXObjectBase* prototype = NewStruct();
    self->SetPrototype(prototype);
    GCOwnerScope prototypeOwner(prototype);
    *prototype->GetSlot(Variable_GetSlot("s")) = RValue(9.0);
    if (kind.set) kind.set(prototype, prototype->GetSlot(Variable_GetSlot("inherited")));
    return self;
}

std::string Outcome(const VMRun& r)
{
    if (r.Failed()) return "error: " + r.error;
    const RValue& v = r.value;
    std::string out = "kind " + std::to_string(v.Kind()) + " ";
    if (v.Kind() == VALUE_STRING) return out + (v.pString ? v.pString->Text() : "");
    if (v.Kind() == VALUE_OBJECT)
        return out + "object of kind " + std::to_string(v.pObj ? v.pObj->m_kind : -1);
    if (v.Kind() == VALUE_ARRAY) return out + "array of " + std::to_string(v.pArray ? v.pArray->m_Length : -1);
    uint64_t bits = 0;
    std::memcpy(&bits, &v.val, 8);
    return out + std::to_string(bits);
}

// One run with the struct as self and as argument0; what it left, then the
// struct's "m" afterwards.
std::string RunOn(const std::vector<uint32_t>& words, const Kind& kind, bool general)
{
    g_VMGeneralFormsOnly = general;
    KXObjectBase* self = MakeSelf(kind);
    std::vector<RValue> args(1);
    SetObject(&args[0], self);
    VMRun r = VMTest_Run(words, &args, AsInstance(self), nullptr, 1);
    g_VMGeneralFormsOnly = false;
    Exception_ClearPending();
    std::string out = Outcome(r);
    RValue_Free(&r.value);
    VMRun after;
    const RValue* m = self->FindSlot(Variable_GetSlot("m"));
    if (m) VM_CopyValue(&after.value, m);
    out += " / m after: " + (m ? Outcome(after) : std::string("none"));
    RValue_Free(&after.value);
    GC_RemoveFromRootContainer(self);
    return out;
}

void ExpectSame(const std::vector<uint32_t>& words, const std::string& what)
{
    for (const Kind& kind : Kinds())
    {
        const std::string general = RunOn(words, kind, true);
        const std::string fast = RunOn(words, kind, false);
        EXPECT_EQ(fast, general) << what << " with m " << kind.name;
    }
}

void PushStructMember(ByteCodeAssembler& a, int32_t member)
{
    const int32_t argument0 = g_InstanceBuiltinCount + 2;
    a.PushVar(kArgument, VarRef(argument0)).PushE(kStackTop).PushVar(0, VarRef(member, false));
}
} // namespace

TEST_F(VMMemberAccess, OwnMembersHideInheritedOnes)
{
    // self.s is the struct's own "ab", not the prototype's 9; self.inherited
    // comes from the prototype; both alike through the stack.
    const Kind& real = Kinds()[0];
    for (bool general : {true, false})
    {
        ByteCodeAssembler own, inherited, ownOnStack;
        own.PushVar(kSelf, VarRef(Variable_GetSlot("s"))).Ret(V);
        inherited.PushVar(kSelf, VarRef(Variable_GetSlot("inherited"))).Ret(V);
        PushStructMember(ownOnStack, Variable_GetSlot("s"));
        ownOnStack.Ret(V);
        EXPECT_EQ(RunOn(own.Finish(), real, general).substr(0, 9), "kind 1 ab");
        EXPECT_EQ(RunOn(ownOnStack.Finish(), real, general).substr(0, 9), "kind 1 ab");
        EXPECT_EQ(RunOn(inherited.Finish(), real, general).substr(0, 26), "kind 0 4612811918334230528"); // 2.5
    }
}

TEST_F(VMMemberAccess, ReadsMatchTheGeneralHandlers)
{
    for (const char* name : {"m", "s", "inherited", "nope"})
    {
        const int32_t member = Variable_GetSlot(name);
        ByteCodeAssembler self;
        self.PushVar(kSelf, VarRef(member)).Ret(V);
        ExpectSame(self.Finish(), std::string("self.") + name);
        ByteCodeAssembler onStack;
        PushStructMember(onStack, member);
        onStack.Ret(V);
        ExpectSame(onStack.Finish(), std::string("argument0.") + name);
        // Two reads of one member in one expression: each holds its own copy.
        ByteCodeAssembler twice;
        twice.PushVar(kSelf, VarRef(member));
        PushStructMember(twice, member);
        twice.Bin(ADD, V, V).Ret(V);
        ExpectSame(twice.Finish(), std::string("self.") + name + " + argument0." + name);
        // A branch into the push.v of a push.e/push.v pair: the push.v reads alone.
        ByteCodeAssembler into;
        const auto read = into.NewLabel();
        const int32_t argument0 = g_InstanceBuiltinCount + 2;
        into.PushVar(kArgument, VarRef(argument0)).PushI(kStackTop).B(read);
        into.PushVar(kArgument, VarRef(argument0)).PushE(kStackTop);
        into.Bind(read).PushVar(0, VarRef(member, false)).Ret(V);
        ExpectSame(into.Finish(), std::string("branch into argument0.") + name);
        // Above an int32 item, where the struct's item lies off a value's
        // alignment: through the stack, and through a local holding it.
        ByteCodeAssembler above;
        PushStructMember(above.PushI(5), member);
        above.Ret(V);
        ExpectSame(above.Finish(), std::string("argument0.") + name + " above an int32 item");
        ByteCodeAssembler held;
        held.PushVar(kArgument, VarRef(argument0)).Pop(V, V, -7, VarRef(1));
        held.PushI(5).PushLocal(1).PushE(kStackTop).PushVar(0, VarRef(member, false)).Ret(V);
        ExpectSame(held.Finish(), std::string("local.") + name + " above an int32 item");
    }
}

TEST_F(VMMemberAccess, NestedElementsMatchTheGeneralHandlersAboveAnInt32Item)
{
    // self.m[1][0] = 5.5; return self.m[1][0], through pushac, popaf and
    // pushaf, on a plain stack and above an int32 item (every value item the
    // three take then lies off a value's alignment).
    const int32_t m = Variable_GetSlot("m");
    for (bool aboveAnInt : {false, true})
    {
        ByteCodeAssembler a;
        if (aboveAnInt) a.PushI(5);
        a.PushD(5.5).Conv(D, V).PushVar(kSelf, VarRef(m));
        a.PushInt(1).Ext(0xFFFC).PushInt(0).Ext(0xFFFD);
        a.PushVar(kSelf, VarRef(m)).PushInt(1).Ext(0xFFFE).PushInt(0).Ext(0xFFFE).Ret(V);
        const std::vector<uint32_t> words = a.Finish();
        const std::string what = aboveAnInt ? "above an int32 item" : "on a plain stack";
        ExpectSame(words, "self.m[1][0] " + what);
        const Kind& array = Kinds()[7];
        const std::string got = RunOn(words, array, false);
        EXPECT_EQ(got.substr(0, 26), "kind 0 4617878467915022336") << what << ": " << got; // 5.5
    }
}

TEST_F(VMMemberAccess, ElementReadsMatchTheGeneralHandlers)
{
    // self.m[i], self.inherited[i] and self.s[i]: an element of an own or
    // inherited array, in and out of range, and of members that are none.
    for (const char* name : {"m", "inherited", "s"})
        for (int32_t index : {0, 1, -1})
        {
            ByteCodeAssembler a;
            a.PushInt(index).PushVar(kSelf, VarRef(Variable_GetSlot(name), true, true)).Ret(V);
            ExpectSame(a.Finish(), std::string("self.") + name + "[" + std::to_string(index) + "]");
        }
}

TEST_F(VMMemberAccess, ReadModifyWritesMatchTheGeneralHandlers)
{
    // self.m += argument0.m; self.m = self.m * 2; return self.m (the shape of a
    // method that moves a point by a vector).
    const int32_t m = Variable_GetSlot("m");
    ByteCodeAssembler a;
    a.PushVar(kSelf, VarRef(m));
    PushStructMember(a, m);
    a.Bin(ADD, V, V).Pop(V, V, kSelf, VarRef(m));
    a.PushVar(kSelf, VarRef(m)).PushD(2.0).Bin(MUL, D, V).Pop(V, V, kSelf, VarRef(m));
    a.PushVar(kSelf, VarRef(m)).Ret(V);
    ExpectSame(a.Finish(), "self.m += argument0.m; self.m *= 2");
    // Stores through the struct on the stack: a string into m of every kind,
    // m of every kind into the string member s, a number into a member that
    // the struct lacks.
    const int32_t argument0 = g_InstanceBuiltinCount + 2;
    const int32_t text = Variable_GetSlot("s"), fresh = Variable_GetSlot("fresh");
    const std::pair<int32_t, int32_t> stores[] = {{text, m}, {m, text}, {m, fresh}};
    for (const auto& [from, to] : stores)
    {
        ByteCodeAssembler store;
        store.PushVar(kSelf, VarRef(from));
        store.PushVar(kArgument, VarRef(argument0)).PushE(kStackTop).Pop(V, V, 0, VarRef(to, false));
        store.PushVar(kSelf, VarRef(to)).Ret(V);
        ExpectSame(store.Finish(), "argument0." + std::to_string(to) + " = self." + std::to_string(from));
    }
    // A member written that self lacks, then read back through the stack.
    ByteCodeAssembler b;
    b.PushD(3.0).Conv(D, V).Pop(V, V, kSelf, VarRef(fresh));
    PushStructMember(b, fresh);
    b.Ret(V);
    ExpectSame(b.Finish(), "self.fresh = 3 read as argument0.fresh");
}
