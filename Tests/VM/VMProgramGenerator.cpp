#include "VM/VMProgramGenerator.h"

#include "Runner/ConsoleCapture.h"
#include "Files/Code/VM.h"
#include "Support/ByteCodeAssembler.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

using namespace bc;

namespace vmdiff
{
const double kReals[] = {2.5,
                         -0.0,
                         0.0,
                         std::numeric_limits<double>::quiet_NaN(),
                         -std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(),
                         1e-11,
                         0.5,
                         3.0,
                         -7.0,
                         2147483648.0,
                         1e300,
                         0.1,
                         -2.5};
const int32_t kRealCount = int32_t(sizeof kReals / sizeof kReals[0]);
const char* const kStrings[] = {"12", "ab", "2.7", "0b101", "", "true", "vmd_m0", "vmd_m1", "-3", " 5x",
                                "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "a\xF0\x9F\x98\x80" "b", "  (twelve + 3) * 4  "};
const int32_t kStringCount = int32_t(sizeof kStrings / sizeof kStrings[0]);

namespace
{
constexpr int32_t kInts[] = {0, 1, 2, 3, 5, -1, 7, 33, 2147483647, -2147483647 - 1, 4};
constexpr int16_t kShortInts[] = {0, 1, 2, 3, 5, -1, -8, 4};
constexpr int64_t kLongs[] = {int64_t{1} << 40, -3, 0, 5, std::numeric_limits<int64_t>::min(), 65};

uint32_t SizeOf(uint32_t t)
{
    switch (t)
    {
    case D:
    case L:
    case S: return 8;
    case I:
    case B: return 4;
    case V: return 16;
    default: return 0;
    }
}

class Generator
{
  public:
    Generator(uint64_t seed, const Names& names, const KnownFaults& faults)
        : m_rng(seed), m_names(names), m_faults(faults)
    {
    }

    Program Make(uint64_t seed)
    {
        Program p;
        p.seed = seed;
        p.inlineLocals = Chance(50) ? 8 : 0;
        const int32_t argc = Pick(kMaxArguments + 1);
        for (int32_t k = 0; k < argc; ++k)
            p.arguments.push_back(Value(2));
        // Slot 0 of each place holds an array mostly: the elements' home.
        for (int32_t k = 0; k < kMembers; ++k)
            p.members.push_back(k < 2 && Chance(85) ? ArrayValue() : Chance(95) ? Value(2) : ValuePlan{});
        for (int32_t k = 0; k < kGlobals; ++k)
            p.globals.push_back(k < 2 && Chance(85) ? ArrayValue() : Chance(95) ? Value(2) : ValuePlan{});
        const int32_t scripts = Pick(4);
        m_scriptCount = scripts;
        p.scripts.resize(scripts);
        // The last script first: a script calls only those above it.
        for (int32_t k = scripts - 1; k >= 0; --k)
        {
            p.scriptArguments.insert(p.scriptArguments.begin(), Pick(3));
            p.scripts[k] = Body(k, 6);
        }
        p.main = Body(-1, 14);
        return p;
    }

  private:
    // ------------------------------------------------------------------
    // Randomness.
    int32_t Pick(int32_t n) { return int32_t(m_rng() % uint64_t(n)); }
    bool Chance(int32_t percent) { return Pick(100) < percent; }

    ValuePlan ArrayValue()
    {
        ValuePlan v;
        v.kind = Kind::Array;
        for (int32_t n = 1 + Pick(5); n > 0; --n)
            v.items.push_back(Value(1));
        return v;
    }

    ValuePlan Value(int32_t depth)
    {
        ValuePlan v;
        const int32_t r = Pick(depth > 0 ? 100 : 70);
        if (r < 28)
            v.kind = Kind::Real, v.variant = Pick(kRealCount);
        else if (r < 40)
            v.kind = Kind::Int32, v.variant = Pick(int32_t(std::size(kInts)));
        else if (r < 46)
            v.kind = Kind::Int64, v.variant = Pick(int32_t(std::size(kLongs)));
        else if (r < 52)
            v.kind = Kind::Bool, v.variant = Pick(2);
        else if (r < 62)
            v.kind = Kind::String, v.variant = Pick(kStringCount);
        else if (r < 65)
            v.kind = Kind::Undefined;
        else if (r < 67)
            v.kind = Kind::Ptr;
        else if (r < 70)
            v.kind = Kind::Method;
        else if (r < 86)
        {
            v.kind = Kind::Array;
            for (int32_t n = Pick(6); n > 0; --n)
                v.items.push_back(Value(depth - 1));
        }
        else
        {
            v.kind = Kind::Struct;
            for (int32_t n = 0; n < kMembers; ++n)
                v.items.push_back(Chance(60) ? Value(depth - 1) : ValuePlan{});
        }
        return v;
    }

    // ------------------------------------------------------------------
    // The stack as the generator knows it: item types, bottom first.
    void Push(uint32_t t)
    {
        m_stack.push_back(t);
        m_lastWasElementRead = false; // set again by an element read, after its push
    }
    void Drop(size_t n) { m_stack.resize(m_stack.size() - n); }
    bool OffAlignment() const
    {
        uint32_t bytes = 0;
        for (uint32_t t : m_stack)
            bytes += SizeOf(t);
        return bytes % 8 != 0;
    }

    // ------------------------------------------------------------------
    // Bodies and statements.
    std::vector<uint32_t> Body(int32_t script, int32_t statements)
    {
        ByteCodeAssembler a;
        m_a = &a;
        m_script = script;
        m_stack.clear();
        m_loops = 0;
        m_tries = 0;
        m_budget = 220;
        // Most locals start set, so that a run gets past its first reads.
        for (int32_t k = 0; k < kLocals; ++k)
        {
            if (Chance(5)) continue;
            if (k < 2 && Chance(85))
            {
                // local[k] = [..]: elements stored into the unset local.
                for (int16_t i = 0, n = int16_t(1 + Pick(4)); i < n; ++i)
                {
                    ToVar(Constant());
                    a.PushI(i).Pop(V, V, -7, VarRef(k, true, true));
                    Drop(1);
                }
                continue;
            }
            if (Chance(30))
                // A struct held in a local: the member reads of a local that
                // holds one take their own form.
                LocalsStruct();
            else
                ToVar(Chance(70) ? Constant() : Leaf());
            a.Pop(V, V, -7, VarRef(k));
            Drop(1);
        }
        // The array owner: scripts that write as another owner copy the arrays they change.
        if (Chance(30)) SetOwner();
        // Many statements inside a try, so that a run goes on past its errors.
        for (int32_t n = 1 + Pick(statements); n > 0 && m_budget > 0; --n)
            Chance(35) ? Try(3) : Statement(3);
        if (script < 0 && Chance(30))
        {
            // The arrays of the locals, where what the stores shared or copied shows.
            a.PushLocal(Pick(2)).Ret(V);
        }
        else if (script < 0 || Chance(80))
        {
            ToVar(Expression(3));
            a.Ret(V);
            Drop(1);
        }
        else if (Chance(50))
            a.Exit();
        m_a = nullptr;
        return a.Finish();
    }

    void Statement(int32_t depth)
    {
        ByteCodeAssembler& a = *m_a;
        --m_budget;
        const int32_t r = Pick(depth > 0 ? 100 : 60);
        if (r < 28)
        {
            if (Chance(12))
            {
                MemberReadsIntoLocals();
                return;
            }
            if (Chance(10))
            {
                ElementReadsIntoLocals();
                return;
            }
            // target = value
            const uint32_t t = Stored(Expression(3));
            const auto [target, id] = Place();
            a.Pop(V, t, target, VarRef(id));
            Drop(1);
        }
        else if (r < 44)
            ElementStore();
        else if (r < 54)
        {
            const uint32_t t = Expression(3);
            a.PopZ(t);
            Drop(1);
        }
        else if (r < 60)
        {
            // A built-in whose result is dropped, now and then one that raises
            // (with arguments too: the counted call forms release them).
            if (Chance(25))
                a.Call(m_names.fail, Arguments(2, 4)), Push(V);
            else
                Call(2);
            a.PopZ(V);
            Drop(1);
        }
        else if (r < 72)
            If(depth);
        else if (r < 82)
            Loop(depth);
        else if (r < 90)
            Try(depth);
        else if (r < 91)
        {
            ToVar(Expression(2));
            a.Call(m_names.throwValue, 1).PopZ(V);
            Drop(1);
        }
        else if (r < 93)
            SetOwner();
        else if (r < 96)
            ShareArray();
        else if (m_tries == 0)
        {
            // An early return (from inside loops too).
            ToVar(Expression(2));
            a.Ret(V);
            Drop(1);
        }
    }

    // {m0: value} for a local, now and then {m0: value, m1: constant},
    // whose members a run of reads takes in turn. Its m0 now and then an
    // array (a local's), a struct or any kind (an argument).
    void LocalsStruct()
    {
        ByteCodeAssembler& a = *m_a;
        const bool second = Chance(40);
        if (second)
        {
            ToVar(Constant());
            a.PushS(7).Conv(S, V);
        }
        if (Chance(50))
            ToVar(Chance(50) ? Constant() : Leaf());
        else
        {
            if (Chance(50))
                a.PushLocal(Pick(2));
            else
                a.PushVar(-15, VarRef(m_names.argumentBase + Pick(kMaxArguments)));
            Push(V);
        }
        a.PushS(6).Conv(S, V).Call(m_names.newObject, second ? 4 : 2);
        if (second) Drop(1);
    }

    // l = s.m0; k = s.m1; ...: members of one local's or argument's value
    // read into locals one after another (a run of such reads finds the
    // holder once); now and then a read stores into the holder local itself,
    // and the reads after it look into what it stored.
    void MemberReadsIntoLocals()
    {
        ByteCodeAssembler& a = *m_a;
        const bool argument = Chance(40);
        const int32_t holder = argument ? m_names.argumentBase + Pick(kMaxArguments) : 2 + Pick(kLocals - 2);
        if (!argument && Chance(60))
        {
            LocalsStruct();
            a.Pop(V, V, -7, VarRef(holder));
            Drop(1);
        }
        for (int32_t n = 2 + Pick(3); n > 0; --n)
        {
            if (argument)
                a.PushVar(-15, VarRef(holder));
            else
                a.PushLocal(holder);
            const int32_t member =
                Chance(85) ? m_names.member[Chance(50) ? 0 : Pick(kMembers)] : m_names.missingMember;
            a.PushE(-9).PushVar(0, VarRef(member, false));
            Push(V);
            const int32_t target = !argument && Chance(15) ? holder : 2 + Pick(kLocals - 2);
            a.Pop(V, V, -7, VarRef(target));
            Drop(1);
        }
    }

    // x = a[i]: elements of a local's, a global's or self's array (of
    // whatever kinds they hold) read straight into locals by an index in a
    // local or an argument, now and then into an array slot itself (an
    // array over an array, a value over the array read from).
    void ElementReadsIntoLocals()
    {
        ByteCodeAssembler& a = *m_a;
        const int32_t index = 2 + Pick(kLocals - 2);
        const auto [target, array] = Chance(50) ? std::pair<int16_t, int32_t>{-7, Pick(2)} : Holder();
        // Mostly a small whole index in the index local, and an element
        // that holds a string or a struct at it, for the counted moves.
        const bool set = Chance(70);
        if (set) a.PushInt(SmallIndex()).Pop(V, I, -7, VarRef(index));
        if (Chance(60))
        {
            if (Chance(50))
                a.PushS(uint32_t(Pick(kStringCount))).Conv(S, V);
            else
            {
                ToVar(Expression(1));
                a.PushS(6).Conv(S, V).Call(m_names.newObject, 2);
                Drop(1);
            }
            // An index local left as it was may hold a struct or a ptr,
            // whose address conv.v.i makes the index: the store then takes
            // it cut to 0 .. 7, as Index does.
            a.PushLocal(index).Conv(V, I);
            if (!set) a.PushI(7).Bin(AND, I, I);
            a.Pop(V, V, target, VarRef(array, true, true));
        }
        for (int32_t n = 1 + Pick(3); n > 0; --n)
        {
            const int32_t from = Chance(80) ? index : 2 + Pick(kLocals - 2);
            switch (Pick(6))
            {
            case 0: IndexSource(3); break;
            // An index made by an expression: index + 0 (the element stored
            // above), (index + local) % 2.
            case 1: a.PushLocal(from).PushI(0).Bin(ADD, I, V).Conv(V, I); break;
            case 2:
                a.PushLocal(from).PushLocal(2 + Pick(kLocals - 2)).Bin(ADD, V, V).PushI(2).Bin(MOD, I, V).Conv(V, I);
                break;
            default: a.PushLocal(from).Conv(V, I); break;
            }
            Push(I);
            if (Chance(80))
                a.PushVar(target, VarRef(array, true, true));
            else
                a.PushVar(-7, VarRef(Pick(2), true, true));
            Drop(1);
            Push(V);
            a.Pop(V, V, -7, VarRef(Chance(85) ? 2 + Pick(kLocals - 2) : Pick(kLocals)));
            Drop(1);
        }
    }

    // Where a plain store goes: a local, a global, a member of self or an argument.
    std::pair<int16_t, int32_t> Place()
    {
        // Slots 0 and 1 hold the arrays: stores over them now and then.
        const auto slot = [&](int32_t n) { return Chance(85) ? 2 + Pick(n - 2) : Pick(n); };
        switch (Pick(4))
        {
        case 0: return {-5, m_names.global[slot(kGlobals)]};
        case 1: return {-1, m_names.member[slot(kMembers)]};
        case 2:
            if (Chance(50)) return {-15, m_names.argumentBase + Pick(kMaxArguments)};
            [[fallthrough]];
        default: return {-7, slot(kLocals)};
        }
    }
    // Where an element lives.
    std::pair<int16_t, int32_t> Holder()
    {
        const int32_t slot = Chance(85) ? Pick(2) : Pick(4);
        switch (Pick(3))
        {
        case 0: return {-5, m_names.global[slot]};
        case 1: return {-1, m_names.member[slot]};
        default: return {-7, slot};
        }
    }

    void ElementStore()
    {
        ByteCodeAssembler& a = *m_a;
        if (Chance(30))
        {
            NestedStore();
            return;
        }
        const auto [target, id] = Holder();
        uint32_t t;
        if (Chance(25) && !m_faults.storeOfTheElementItReads)
        {
            // x[i] = x[i]: the value read from the element the store writes.
            const int16_t index = SmallIndex();
            a.PushI(index).PushVar(target, VarRef(id, true, true));
            Push(V);
            t = V;
            a.PushI(index).Pop(V, t, target, VarRef(id, true, true));
            Drop(1);
            return;
        }
        if (Chance(15))
        {
            // x[i] = {m0: value}: elements that hold structs, for the
            // element reads into locals and of members.
            ToVar(Expression(1));
            a.PushS(6).Conv(S, V).Call(m_names.newObject, 2);
            Drop(1);
            Push(V);
            Index(true);
            a.Pop(V, V, target, VarRef(id, true, true));
            Drop(2);
            return;
        }
        // With the known fault kept out, the value reads no element of the
        // array it is stored into (x[i] = x[i] + 1 grows x first as well).
        // (Through another name for the same array too: an element read
        // right before the store is kept apart from it by a dropped item.)
        if (m_faults.storeOfTheElementItReads) m_storeHolder = {target, id};
        m_lastWasElementRead = false;
        t = Stored(Expression(2));
        m_storeHolder = {0, -1};
        if (m_faults.storeOfTheElementItReads && m_lastWasElementRead) a.PushI(0).PopZ(I);
        Index(true);
        a.Pop(V, t, target, VarRef(id, true, true));
        Drop(2);
    }

    // The array a nested element step starts from, pushed whole: a local's
    // (the two array slots mostly), an argument's, a global's or self's;
    // where it was read from.
    std::pair<int16_t, int32_t> NestedHolder()
    {
        ByteCodeAssembler& a = *m_a;
        const int32_t slot = Chance(80) ? Pick(2) : Pick(4);
        std::pair<int16_t, int32_t> from;
        switch (Pick(5))
        {
        case 0: from = {-5, m_names.global[slot]}; a.PushGlobal(from.second); break;
        case 1: from = {-1, m_names.member[slot]}; a.PushVar(-1, VarRef(from.second)); break;
        case 2: from = {-15, m_names.argumentBase + Pick(kMaxArguments)}; a.PushVar(-15, VarRef(from.second)); break;
        default: from = {-7, Chance(85) ? Pick(2) : Pick(kLocals)}; a.PushLocal(from.second); break;
        }
        Push(V);
        return from;
    }

    // Now and then, between pushac and the step that takes its pointer,
    // code that changes the array the pointer came from, as a script that
    // the index expression calls may: a store far past its end, which moves
    // its items; array_resize to a few items, fewer than the index may
    // need; or a number over the variable that held it (under the stress
    // switch the array is then collected unless the pointer keeps it).
    void ChangeHolder(std::pair<int16_t, int32_t> holder)
    {
        ByteCodeAssembler& a = *m_a;
        const auto [target, id] = holder;
        if (target == -15 || !Chance(15)) return;
        const int32_t r = Pick(10);
        if (r < 3 && m_names.arrayResize >= 0)
        {
            a.PushI(int16_t(Pick(3))).Conv(I, V);
            if (target == -7)
                a.PushLocal(id);
            else if (target == -5)
                a.PushGlobal(id);
            else
                a.PushVar(target, VarRef(id));
            a.Call(m_names.arrayResize, 2).PopZ(V);
            return;
        }
        a.PushD(1.5).Conv(D, V);
        if (r < 8)
            a.PushI(int16_t(16 + Pick(48))).Pop(V, V, target, VarRef(id, true, true));
        else
            a.Pop(V, V, target, VarRef(id));
    }

    // holder[i][j] (or [i][j][k]) = value through pushac and popaf: pushac
    // makes an element that holds no array one, a write by another array
    // owner than the one that made the array copies it (the owners set by
    // setowner), and now and then the pointer is missing (popaf's error).
    void NestedStore()
    {
        ByteCodeAssembler& a = *m_a;
        if (Chance(30))
        {
            // a[i][j] = value with both indices locals set to small ones
            // first (the store in one step takes them so).
            const int32_t i = 2 + Pick(kLocals - 2), j = 2 + Pick(kLocals - 2);
            IndexLocal(i);
            IndexLocal(j);
            ToVar(Expression(2));
            a.PushLocal(Chance(85) ? Pick(2) : Pick(kLocals));
            a.PushLocal(i).Conv(V, I).Ext(0xFFFC).PushLocal(j).Conv(V, I).Ext(0xFFFD);
            Drop(1);
            return;
        }
        ToVar(Expression(2));
        const auto holder = NestedHolder();
        if (Chance(95))
            for (int32_t n = Chance(75) ? 1 : 2; n > 0; --n)
            {
                Index(true);
                a.Ext(0xFFFC);
                Drop(2);
                Push(V);
                ChangeHolder(holder);
            }
        Index(true);
        a.Ext(0xFFFD);
        Drop(3);
    }

    // holder[i] or holder[i][j] read by pushaf, now and then through a
    // pointer that pushac made (which makes the element an array first when
    // it holds none).
    uint32_t NestedRead()
    {
        ByteCodeAssembler& a = *m_a;
        if (Chance(15))
        {
            // a[i][j] with both indices locals (the read in one step).
            const int32_t i = 2 + Pick(kLocals - 2), j = 2 + Pick(kLocals - 2);
            IndexLocal(i);
            IndexLocal(j);
            a.PushLocal(Chance(85) ? Pick(2) : Pick(kLocals));
            a.PushLocal(i).Conv(V, I).Ext(0xFFFE).PushLocal(j).Conv(V, I).Ext(0xFFFE);
            Push(V);
            return V;
        }
        const auto holder = NestedHolder();
        if (Chance(20))
        {
            Index(true);
            a.Ext(0xFFFC);
            Drop(2);
            Push(V);
            ChangeHolder(holder);
        }
        for (int32_t n = Chance(40) ? 1 : 2; n > 0; --n)
        {
            Index();
            a.Ext(0xFFFE);
            Drop(2);
            Push(V);
        }
        return V;
    }

    // An array, or an array held in one's element, stored into a local: a
    // store over a local that holds an array gives the array one more
    // holder, so that a write by another owner copies it.
    void ShareArray()
    {
        ByteCodeAssembler& a = *m_a;
        if (Chance(50))
            NestedRead();
        else
        {
            a.PushLocal(Pick(2));
            Push(V);
        }
        a.Pop(V, V, -7, VarRef(Chance(70) ? Pick(2) : Pick(kLocals)));
        Drop(1);
    }

    // The array owner that the element writes after it write as (setowner).
    void SetOwner()
    {
        m_a->PushI(int16_t(Pick(3))).Ext(0xFFFB);
    }

    // A value item a store takes: typed ones as they are, others made variables.
    uint32_t Stored(uint32_t t)
    {
        if (t == V || t == I || t == D || t == L || t == B || t == S) return t;
        return ToVar(t);
    }

    void If(int32_t depth)
    {
        ByteCodeAssembler& a = *m_a;
        const auto other = a.NewLabel(), end = a.NewLabel();
        Condition();
        Chance(50) ? a.Bf(other) : a.Bt(other);
        Drop(1);
        for (int32_t n = 1 + Pick(3); n > 0; --n)
            Statement(depth - 1);
        a.B(end).Bind(other);
        for (int32_t n = Pick(3); n > 0; --n)
            Statement(depth - 1);
        a.Bind(end);
    }

    void Condition()
    {
        ByteCodeAssembler& a = *m_a;
        if (Chance(70))
        {
            const uint32_t left = Expression(2);
            const uint32_t right = Expression(2);
            a.Set(1 + Pick(Chance(80) ? 6 : 15), right, left);
            Drop(2);
        }
        else
        {
            const uint32_t t = Expression(2);
            a.Conv(t, B, Chance(30) ? 1 : 0);
            Drop(1);
        }
        Push(B);
    }

    void Loop(int32_t depth)
    {
        if (m_loops >= kLoopLocals) return;
        ByteCodeAssembler& a = *m_a;
        const auto head = a.NewLabel(), end = a.NewLabel();
        const int16_t count = int16_t(Pick(4));
        ++m_loops;
        if (Chance(50))
        {
            // repeat (count): the counter is an int32 item on the stack.
            a.PushI(count);
            Push(I);
            a.Bind(head).Dup(I).PushI(0).Set(2, I, I).Bt(end);
            for (int32_t n = 1 + Pick(3); n > 0; --n)
                Statement(depth - 1);
            a.PushI(1).Bin(SUB, I, I).B(head);
            a.Bind(end).PopZ(I);
            Drop(1);
        }
        else
        {
            // for (counter = 0; counter < count; counter += 1), the counter a local.
            const int32_t counter = kLocals + m_loops - 1;
            a.PushI(0).Pop(V, I, -7, VarRef(counter));
            a.Bind(head).PushLocal(counter).PushI(count).Set(1, I, V).Bf(end);
            for (int32_t n = 1 + Pick(3); n > 0; --n)
                Statement(depth - 1);
            a.PushLocal(counter).PushI(1).Bin(ADD, I, V).Pop(V, V, -7, VarRef(counter)).B(head);
            a.Bind(end);
        }
        --m_loops;
    }

    // try { ... } catch (e) { local = e }, as compiled code opens and leaves it.
    void Try(int32_t depth)
    {
        ByteCodeAssembler& a = *m_a;
        const auto catchAt = a.NewLabel(), end = a.NewLabel();
        a.PushOffset(ByteCodeAssembler::kNoLabel).Conv(I, V).PushOffset(catchAt).Conv(I, V);
        a.Call(m_names.tryHook, 2).PopZ(V);
        ++m_tries;
        for (int32_t n = 1 + Pick(3); n > 0; --n)
            Statement(depth - 1);
        --m_tries;
        a.Call(m_names.tryUnhook, 0).PopZ(V).B(end);
        a.Bind(catchAt).Call(m_names.tryUnhook, 0).PopZ(V).Call(m_names.finishCatch, 0).PopZ(V);
        a.Pop(V, V, -7, VarRef(Pick(kLocals)));
        a.Bind(end);
    }

    // ------------------------------------------------------------------
    // Expressions: each leaves one item and returns its type.
    uint32_t ToVar(uint32_t t)
    {
        if (t != V)
        {
            m_a->Conv(t, V);
            Drop(1);
            Push(V);
        }
        return V;
    }

    uint32_t Constant(bool strings = true)
    {
        ByteCodeAssembler& a = *m_a;
        uint32_t t = D;
        int32_t r = Pick(6);
        if (!strings && r == 2) r = 3;
        switch (r)
        {
        case 0: a.PushInt(kInts[Pick(int32_t(std::size(kInts)))]), t = I; break;
        case 1: a.PushLong(kLongs[Pick(int32_t(std::size(kLongs)))]), t = L; break;
        case 2: a.PushS(uint32_t(Pick(kStringCount))), t = S; break;
        default: a.PushD(kReals[Pick(kRealCount)]); break;
        }
        Push(t);
        return t;
    }

    uint32_t Leaf()
    {
        ByteCodeAssembler& a = *m_a;
        uint32_t t = V;
        switch (Pick(12))
        {
        case 0: a.PushD(kReals[Pick(kRealCount)]), t = D; break;
        case 1: a.PushInt(kInts[Pick(int32_t(std::size(kInts)))]), t = I; break;
        case 2: a.PushI(kShortInts[Pick(int32_t(std::size(kShortInts)))]), t = I; break;
        case 3: a.PushLong(kLongs[Pick(int32_t(std::size(kLongs)))]), t = L; break;
        case 4: a.PushBool(Chance(50)), t = B; break;
        case 5: a.PushS(uint32_t(Pick(kStringCount))), t = S; break;
        // Slots 0 and 1 (the arrays) read now and then.
        case 6:
        case 7: a.PushLocal(Chance(80) ? 2 + Pick(kLocals - 2) : Pick(2)); break;
        case 8: a.PushGlobal(m_names.global[Chance(80) ? 2 + Pick(kGlobals - 2) : Pick(2)]); break;
        case 9: a.PushVar(-1, VarRef(m_names.member[Chance(80) ? 2 + Pick(kMembers - 2) : Pick(2)])); break;
        default: a.PushVar(-15, VarRef(m_names.argumentBase + Pick(kMaxArguments + 1))); break;
        }
        Push(t);
        return t;
    }

    // Mostly inside the arrays, now and then past them or below 0.
    int16_t SmallIndex()
    {
        return Chance(80) ? int16_t(Pick(3)) : kShortInts[Pick(int32_t(std::size(kShortInts)))];
    }

    // An index local set for a nested step: mostly a small whole index, now
    // and then a real whose truncation is one, or one at or past the int32
    // limits, or no number (the steps that take it straight from the local
    // then hand over to the general ones).
    void IndexLocal(int32_t local)
    {
        static constexpr double kIndexReals[] = {1.5, -0.5, 2147483648.0, -2147483649.0, 4294967296.0, 1e300};
        ByteCodeAssembler& a = *m_a;
        if (Chance(90))
            a.PushI(SmallIndex()).Pop(V, I, -7, VarRef(local));
        else
            a.PushD(kIndexReals[Pick(int32_t(std::size(kIndexReals)))]).Pop(V, D, -7, VarRef(local));
    }

    // An int32 index item. A store's computed index is cut to 0 .. 7 (x & 7):
    // an array grown to a computed size could take all memory.
    void Index(bool store = false)
    {
        ByteCodeAssembler& a = *m_a;
        const int32_t r = Pick(5);
        if (store && r >= 2)
        {
            IndexSource(r);
            a.PushI(7).Bin(AND, I, I);
            Push(I);
            return;
        }
        IndexSource(r);
        Push(I);
    }

    void IndexSource(int32_t r)
    {
        ByteCodeAssembler& a = *m_a;
        switch (r)
        {
        case 0: a.PushInt(SmallIndex()); break;
        case 1: a.PushI(SmallIndex()); break;
        case 2: a.PushLocal(Pick(kLocals)).Conv(V, I); break;
        case 3: a.PushVar(-15, VarRef(m_names.argumentBase + Pick(kMaxArguments))).Conv(V, I); break;
        default:
        {
            const uint32_t t = Expression(1);
            if (t != I) a.Conv(t, I);
            Drop(1);
            break;
        }
        }
    }

    uint32_t Expression(int32_t depth)
    {
        --m_budget;
        if (depth <= 0 || m_budget <= 0) return Leaf();
        const int32_t r = Pick(100);
        if (r < 21) return Leaf();
        if (r < 25) return Steps();
        if (r < 50) return Binary(depth);
        if (r < 56) return Compare(depth);
        if (r < 63) return Unary(depth);
        if (r < 70) return Convert(depth);
        if (r < 73) return Doubled(depth);
        if (r < 82) return ElementRead();
        if (r < 87) return MemberRead(depth);
        if (r < 91) return Call(depth);
        if (r < 97) return ScriptCall(depth);
        return MethodCall(depth);
    }

    // A local or an argument, then one to three operators each with a
    // number constant on its right (x % 4, (x >> 3) & 7, x * 75 + 74): the
    // shape whose steps the machine runs in one.
    uint32_t Steps()
    {
        static const uint8_t ops[] = {ADD, SUB, MUL, DIV, 0x0A, MOD, AND, OR, XOR, SHL, SHR};
        if (Chance(75))
            m_a->PushLocal(2 + Pick(kLocals - 2));
        else
            m_a->PushVar(-15, VarRef(m_names.argumentBase + Pick(kMaxArguments + 1)));
        Push(V);
        uint32_t t = V;
        for (int32_t n = 1 + Pick(3); n > 0; --n)
        {
            uint32_t k = I;
            switch (Pick(3))
            {
            case 0: m_a->PushI(kShortInts[Pick(int32_t(std::size(kShortInts)))]); break;
            case 1: m_a->PushInt(kInts[Pick(int32_t(std::size(kInts)))]); break;
            default: m_a->PushD(kReals[Pick(kRealCount)]), k = D; break;
            }
            Push(k);
            t = Operator(ops[Pick(int32_t(std::size(ops)))], t, k);
        }
        return t;
    }

    uint32_t Binary(int32_t depth)
    {
        static const uint8_t ops[] = {ADD, SUB, MUL, DIV, 0x0A, MOD, AND, OR, XOR, SHL, SHR};
        const uint8_t op = ops[Pick(int32_t(std::size(ops)))];
        if (op == MUL)
        {
            // A number times a string repeats the text: the count stays
            // small (a small constant on the left, or no string on the right).
            if (Chance(30))
            {
                m_a->PushI(int16_t(Pick(5) - 1));
                Push(I);
                return Operator(op, I, Expression(depth - 1));
            }
            const uint32_t left = Expression(depth - 1);
            return Operator(op, left, Constant(false));
        }
        const uint32_t left = Expression(depth - 1);
        const uint32_t right = Expression(depth - 1);
        return Operator(op, left, right);
    }

    // The operator over the two items on top; its mode at random.
    uint32_t Operator(uint8_t op, uint32_t left, uint32_t right)
    {
        uint32_t mode = 0;
        if (Chance(20))
        {
            if (op == ADD)
                mode = 1 + Pick(2);
            else if (op != 0x0A)
                mode = 1;
        }
        const bool unsignedShift = op == SHR && Chance(30);
        m_a->Bin(op, right, left, mode, unsignedShift);
        Drop(2);
        const uint32_t t = mode ? V : Result(op, left, right);
        Push(t);
        return t;
    }

    // The item a typed operator leaves (a pair without a rule stops the run:
    // what it would leave does not matter).
    static uint32_t Result(uint8_t op, uint32_t left, uint32_t right)
    {
        if (left == V || right == V) return V;
        const auto effective = [&](uint32_t t) { return t == S && op != ADD && op != MUL ? D : t; };
        const uint32_t l = effective(left), r = effective(right);
        if (op == ADD && l == S && r == S) return S;
        if (op == MUL && r == S && (l == D || l == I)) return S;
        if (op == ADD && r == S) return l;
        if (l == B || r == B)
        {
            if (l == B && r == B) return B;
            return D;
        }
        if (op == 0x0A && l == D && r == L) return L;
        if (l == D || r == D) return D;
        if (l == L || r == L) return L;
        return I;
    }

    uint32_t Compare(int32_t depth)
    {
        const uint32_t left = Expression(depth - 1);
        const uint32_t right = Expression(depth - 1);
        m_a->Set(1 + Pick(Chance(75) ? 6 : 15), right, left);
        Drop(2);
        Push(B);
        return B;
    }

    uint32_t Unary(int32_t depth)
    {
        const uint32_t t = Expression(depth - 1);
        const uint32_t mode = Chance(25) ? 1 + Pick(2) : 0;
        const bool neg = Chance(50);
        neg ? m_a->Neg(t, mode) : m_a->Not(t, mode);
        Drop(1);
        uint32_t result = t == S ? V : t;
        if (mode) result = !neg && mode == 1 ? B : V;
        Push(result);
        return result;
    }

    uint32_t Convert(int32_t depth)
    {
        static const uint32_t targets[] = {D, I, L, B, V, S};
        const uint32_t t = Expression(depth - 1);
        uint32_t to = targets[Pick(int32_t(std::size(targets)))];
        const uint32_t mode = Chance(15) ? 1 + Pick(2) : 0;
        m_a->Conv(t, to, mode);
        if (mode) to = mode == 1 ? B : V;
        Drop(1);
        Push(to);
        return to;
    }

    // x op x through dup.
    uint32_t Doubled(int32_t depth)
    {
        const uint32_t t = Expression(depth - 1);
        m_a->Dup(t);
        Push(t);
        static const uint8_t ops[] = {ADD, SUB, MUL, AND};
        return Operator(ops[Pick(int32_t(std::size(ops)))], t, t);
    }

    uint32_t ElementRead()
    {
        if (Chance(30)) return NestedRead();
        const auto [target, id] = Holder();
        if (target == m_storeHolder.first && id == m_storeHolder.second) return Leaf();
        Index();
        m_a->PushVar(target, VarRef(id, true, true));
        Drop(1);
        Push(V);
        m_lastWasElementRead = true;
        return V;
    }

    // holder.member through the holder on the stack.
    uint32_t MemberRead(int32_t depth)
    {
        if (m_faults.memberReadAboveAnInt32 && OffAlignment()) return Leaf();
        ByteCodeAssembler& a = *m_a;
        switch (Pick(5))
        {
        case 0: a.Call(m_names.self, 0); break;
        case 1:
            // A struct made here: {m0: value}.
            ToVar(Expression(depth - 1));
            a.PushS(6).Conv(S, V).Call(m_names.newObject, 2);
            Drop(1);
            break;
        case 4:
            // An element's struct, a[i].m (the element forms read its member at once).
            ElementRead();
            Drop(1);
            break;
        // A local past the two array slots mostly: those may hold a struct from the start.
        case 2: a.PushLocal(Chance(80) ? 2 + Pick(kLocals - 2) : Pick(kLocals)); break;
        default: a.PushVar(-15, VarRef(m_names.argumentBase + Pick(kMaxArguments))); break;
        }
        // m0 more often than the others: the structs made here hold it alone.
        const int32_t member =
            Chance(85) ? m_names.member[Chance(40) ? 0 : Pick(kMembers)] : m_names.missingMember;
        a.PushE(-9).PushVar(0, VarRef(member, false));
        Push(V);
        return V;
    }

    // Arguments as variables, the last pushed first.
    int32_t Arguments(int32_t depth, int32_t most)
    {
        const int32_t argc = Pick(most + 1);
        for (int32_t k = 0; k < argc; ++k)
            ToVar(Expression(depth - 1));
        Drop(size_t(argc));
        return argc;
    }

    // variable_struct_get(holder, name), variable_struct_set(holder, name,
    // value) or variable_struct_exists(holder, name), as holder[$ name]
    // compiles: mostly a member's name (a constant, or a local's or an
    // argument's value) on a local's or an argument's value (a struct,
    // often), at times any name or holder. The plain pushes come last, above
    // every item an expression made.
    uint32_t StructByName(int32_t depth, bool set, bool exists = false)
    {
        ByteCodeAssembler& a = *m_a;
        size_t made = 0;
        if (set) ToVar(Expression(depth - 1)), ++made;
        const bool plainHolder = Chance(85), plainName = plainHolder && Chance(85);
        if (!plainName && Chance(50))
        {
            // A member's name built as the program runs ("" + "vmd_m0"): a
            // new holder only its item holds, found again by its text.
            a.PushS(4).PushS(Chance(75) ? 6 : 7).Bin(ADD, S, S).Conv(S, V);
        }
        else if (!plainName)
            ToVar(Expression(depth - 1)), ++made;
        else if (Chance(30))
        {
            // Now and then a member's name just stored into the local, so
            // that a read of the name where it lies meets one a struct has.
            const int32_t local = 2 + Pick(kLocals - 2);
            if (Chance(60)) a.PushS(Chance(75) ? 6 : 7).Conv(S, V).Pop(V, V, -7, VarRef(local));
            a.PushLocal(local);
        }
        else if (Chance(15))
            a.PushVar(-15, VarRef(m_names.argumentBase + Pick(kMaxArguments)));
        else
        {
            // vmd_m0 and vmd_m1 mostly; "ab" no struct has, "" the set refuses.
            static const uint32_t names[] = {6, 6, 7, 7, 1, 4};
            a.PushS(names[Pick(int32_t(std::size(names)))]).Conv(S, V);
        }
        if (!plainHolder) ToVar(Expression(depth - 1)), ++made;
        else if (Chance(80))
            a.PushLocal(Chance(80) ? 2 + Pick(kLocals - 2) : Pick(kLocals));
        else
            a.PushVar(-15, VarRef(m_names.argumentBase + Pick(kMaxArguments)));
        Drop(made);
        a.Call(set ? m_names.structSet : exists ? m_names.structExists : m_names.structGet, set ? 3 : 2);
        Push(V);
        return V;
    }

    // A built-in with plain calls, its arguments mostly of the kinds it
    // declared (any at times, and now and then one too many).
    uint32_t PlainCall(int32_t depth)
    {
        const Names::Plain& plain = m_names.plain[size_t(Pick(int32_t(m_names.plain.size())))];
        std::string kinds = plain.kinds;
        if (kinds.back() == '*')
        {
            kinds.pop_back();
            kinds.append(size_t(Pick(4)), kinds.back());
        }
        if (Chance(10)) kinds += kinds.back(); // one the built-in does not read
        // The last argument is pushed first.
        for (size_t k = kinds.size(); k-- > 0;)
        {
            PlainArgument(kinds[k] == 'c' ? 'n' : kinds[k], depth);
            // A count is cut to 0 .. 63 (x & 63): a text repeated 2^31 times
            // is 64 MB, and a program holds several of them.
            if (kinds[k] == 'c') m_a->Conv(V, I).PushI(63).Bin(AND, I, I).Conv(I, V);
        }
        Drop(kinds.size());
        m_a->Call(plain.id, int32_t(kinds.size()));
        Push(V);
        return V;
    }

    void PlainArgument(char kind, int32_t depth)
    {
        ByteCodeAssembler& a = *m_a;
        if (Chance(20))
        {
            ToVar(Expression(depth - 1));
            return;
        }
        uint32_t t = D;
        if (kind == 's')
            a.PushS(uint32_t(Pick(kStringCount))), t = S;
        else
            switch (Pick(6))
            {
            case 0: a.PushInt(kInts[Pick(int32_t(std::size(kInts)))]), t = I; break;
            case 1: a.PushLong(kLongs[Pick(int32_t(std::size(kLongs)))]), t = L; break;
            case 2: a.PushBool(Chance(50)), t = B; break;
            case 3: a.PushI(kShortInts[Pick(int32_t(std::size(kShortInts)))]), t = I; break;
            default: a.PushD(kReals[Pick(kRealCount)]); break;
            }
        Push(t);
        ToVar(t);
    }

    uint32_t Call(int32_t depth)
    {
        ByteCodeAssembler& a = *m_a;
        switch (Pick(m_names.plain.empty() ? 5 : 7))
        {
        case 5:
        case 6: return PlainCall(depth);
        case 4: return StructByName(depth, Chance(50), Chance(20));
        case 0: a.Call(m_names.firstOf, Arguments(depth, 5)); break;
        case 1: Arguments(depth, 0), a.Call(m_names.self, 0); break;
        case 2:
            ToVar(Expression(depth - 1));
            Drop(1);
            a.Call(m_names.typeOf, 1);
            break;
        default: a.Call(m_names.newObject, 0); break;
        }
        Push(V);
        return V;
    }

    uint32_t ScriptCall(int32_t depth)
    {
        const int32_t first = m_script + 1;
        if (first >= m_scriptCount) return Call(depth);
        const int32_t script = first + Pick(m_scriptCount - first);
        const int32_t argc = Arguments(depth, 3);
        if (Chance(20))
        {
            // The script's index from the stack.
            m_a->PushInt(script).Conv(I, V).Call(499999, argc + 1);
        }
        else
            m_a->Call(100000 + script, argc);
        Push(V);
        return V;
    }

    // target.method(...), with the method of script 0 or a text that is not one.
    uint32_t MethodCall(int32_t depth)
    {
        if (m_script >= 0 || m_scriptCount == 0) return Call(depth);
        ByteCodeAssembler& a = *m_a;
        const int32_t argc = Arguments(depth, 2);
        if (Chance(50))
            a.Call(m_names.self, 0);
        else
            a.PushI(0).Conv(I, V);
        // (A number would call the built-in of that index, the try hooks
        // among them: only the method and a text are called.)
        if (Chance(85))
            a.PushGlobal(m_names.methodGlobal);
        else
            a.PushS(uint32_t(Pick(kStringCount))).Conv(S, V);
        a.CallV(argc);
        Push(V);
        return V;
    }

    std::mt19937_64 m_rng;
    const Names& m_names;
    const KnownFaults& m_faults;
    ByteCodeAssembler* m_a = nullptr;
    std::vector<uint32_t> m_stack;
    int32_t m_script = -1;
    int32_t m_scriptCount = 0;
    int32_t m_loops = 0;
    int32_t m_tries = 0;
    int32_t m_budget = 0;
    std::pair<int16_t, int32_t> m_storeHolder{0, -1}; // the array a store's value must not read
    bool m_lastWasElementRead = false;                 // the last item pushed was an element read
};

std::string Describe(const ValuePlan& v)
{
    switch (v.kind)
    {
    case Kind::Unset: return "unset";
    case Kind::Real:
    {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", kReals[v.variant]);
        return text;
    }
    case Kind::Int32: return "int32 " + std::to_string(kInts[v.variant]);
    case Kind::Int64: return "int64 " + std::to_string(kLongs[v.variant]);
    case Kind::Bool: return v.variant ? "true" : "false";
    case Kind::String: return std::string("\"") + kStrings[v.variant] + "\"";
    case Kind::Undefined: return "undefined";
    case Kind::Method: return "method of script 0";
    case Kind::Ptr: return "ptr";
    case Kind::Array:
    case Kind::Struct:
    {
        std::string out = v.kind == Kind::Array ? "[" : "{";
        for (size_t k = 0; k < v.items.size(); ++k)
        {
            if (k) out += ", ";
            if (v.kind == Kind::Struct) out += "m" + std::to_string(k) + ": ";
            out += Describe(v.items[k]);
        }
        return out + (v.kind == Kind::Array ? "]" : "}");
    }
    }
    return "?";
}

std::string Disassembled(const char* title, const std::vector<uint32_t>& words)
{
    ConsoleCapture::Sink console;
    for (int32_t offset = 0; offset < int32_t(words.size() * 4);)
        offset = VM_Disassemble(title, words.data(), offset, &console);
    return std::string(title) + ":\n" + console.Text();
}
} // namespace

int32_t IntConstant(int32_t variant)
{
    return kInts[variant];
}
int64_t LongConstant(int32_t variant)
{
    return kLongs[variant];
}

Program Generate(uint64_t seed, const Names& names, const KnownFaults& faults)
{
    Generator g(seed, names, faults);
    return g.Make(seed);
}

std::string Listing(const Program& p)
{
    std::string out = "seed " + std::to_string(p.seed) + ", " + std::to_string(p.inlineLocals) + " inline locals\n";
    for (size_t k = 0; k < p.arguments.size(); ++k)
        out += "argument" + std::to_string(k) + " = " + Describe(p.arguments[k]) + "\n";
    for (size_t k = 0; k < p.members.size(); ++k)
        out += "self.m" + std::to_string(k) + " = " + Describe(p.members[k]) + "\n";
    for (size_t k = 0; k < p.globals.size(); ++k)
        out += "global.g" + std::to_string(k) + " = " + Describe(p.globals[k]) + "\n";
    for (size_t k = 0; k < p.scripts.size(); ++k)
        out += Disassembled(("script " + std::to_string(k) + " (" + std::to_string(p.scriptArguments[k]) +
                             " arguments)")
                                .c_str(),
                            p.scripts[k]);
    return out + Disassembled("main", p.main);
}
} // namespace vmdiff
