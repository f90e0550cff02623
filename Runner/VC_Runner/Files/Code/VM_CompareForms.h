#pragma once
// The fused compare forms: a compare of kind 1 to 6 of two numbers with its
// operands read straight from their slots or pushes, and what follows it
// (the result pushed, or the bt or bf on it), in one step. The kind is read
// from the compare's record, so one copy of each form serves all six; they
// are built in a unit of their own (VM_Forms.h lists the forms and the
// units), and the preparation reaches them through VMCompareForms. Every form
// is lean: whatever it cannot do it hands to the general compare or to the
// push it starts with, which then run as themselves.
#include "Files/Code/VM_Element.h"
#include "Files/Code/VM_Forms.h"
#include "Files/Code/VM_Internal.h"

// The compare of kind 1 to 6 at ins of the two items at sp, of any kinds, by
// the general compare's own rules, where those cannot raise (see SetRun):
// the items released, the stack past them and the result; a null stack with
// nothing touched where the general compare must run. Handed back in
// registers, so that the form that asks goes on by a tail call.
struct VMCompared
{
    uint8_t* end;
    bool result;
};
VMCompared VM_CompareByRule(const VMOp* ins, uint8_t* sp, VMContext* c);

// The string item of type t at p (a string value, or a constant's string
// item), wholly inside the current function's part of the stack: its
// holder's address in *holder. False for any other item.
[[gnu::always_inline]] inline bool VM_TextItem(VMContext* c, const uint8_t* p, uint32_t t, const RefCountedString** holder)
{
    const uint8_t* tags = VM_Tag(c, p);
    if (t == VMT_VAR)
    {
        constexpr uint32_t kVarTags =
            uint32_t{TAG_VAR} | uint32_t{TAG_CONT} << 8 | uint32_t{TAG_CONT} << 16 | uint32_t{TAG_CONT} << 24;
        if (p + 16 > VM_Limit(c) || VM_Read<uint32_t>(tags) != kVarTags || VM_ItemKind(p) != VALUE_STRING) return false;
    }
    else if (t != VMT_STRING && t != VMT_DEBUGSTRING)
        return false;
    else if (p + 8 > VM_Limit(c) || VM_Read<uint16_t>(tags) != (uint16_t{TAG_STR} | uint16_t{TAG_CONT} << 8))
        return false;
    *holder = VM_Read<const RefCountedString*>(p);
    return true;
}

// The compare of kind 1 to 6 at ins of two string items at sp (c == "+",
// the commonest pair the general rules meet), as the general compare orders
// them (strcmp's order, no text reading as empty) with the first bytes told
// apart inline: one holder is one text (the one-byte texts share theirs).
// The items released; a null stack with nothing touched for any other pair.
[[gnu::always_inline]] inline VMCompared VM_CompareTexts(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    const uint32_t t1 = (word >> 16) & 15, t2 = (word >> 20) & 15;
    const int kind = int((word >> 8) & 15);
    const RefCountedString *rh = nullptr, *lh = nullptr;
    uint8_t* left = sp + VM_ItemSize(t1);
    if (kind < 1 || kind > 6 || !VM_TextItem(c, sp, t1, &rh) || !VM_TextItem(c, left, t2, &lh)) return {nullptr, false};
    int cmp = 0;
    if (lh != rh)
    {
        const auto textOf = [](const RefCountedString* h)
        { return reinterpret_cast<const unsigned char*>(h && h->Text() ? h->Text() : ""); };
        const unsigned char *lt = textOf(lh), *rt = textOf(rh);
        cmp = lt[0] != rt[0]   ? int(lt[0]) - int(rt[0])
              : !lt[0]         ? 0
              : lt[1] != rt[1] ? int(lt[1]) - int(rt[1])
              : !lt[1]         ? 0
                               : std::strcmp(reinterpret_cast<const char*>(lt + 2), reinterpret_cast<const char*>(rt + 2));
    }
    // Bit (sign + 1) of kind's three is the result (less, equal, greater).
    constexpr uint32_t kOrders = 0b001u << 3 | 0b011u << 6 | 0b010u << 9 | 0b101u << 12 | 0b110u << 15 | 0b100u << 18;
    const bool result = (kOrders >> (3 * kind + (cmp > 0) - (cmp < 0) + 1)) & 1;
    // As the general release leaves them: the holders' counts given back.
    if (rh) const_cast<RefCountedString*>(rh)->Release();
    if (lh) const_cast<RefCountedString*>(lh)->Release();
    *VM_Tag(c, sp) = TAG_FREE;
    *VM_Tag(c, left) = TAG_FREE;
    return {left + VM_ItemSize(t2), result};
}

// How a compare's result goes on: pushed as a bool, or taken by the bt or
// bf right after it. A branch goes on by the run entry of the record it
// goes to (the step that stores nothing): the places a compare's branch
// goes mostly begin with lean handlers, and any other stores the record
// and stack pointer there, a jump more.
enum class CompareEnd
{
    Push,
    BranchTrue,
    BranchFalse,
};
constexpr bool OnTrue(CompareEnd end)
{
    return end == CompareEnd::BranchTrue;
}

// Goes on at next; every 4096th branch keeps the window of a long-running
// script alive. kLean: by the step that stores nothing (both places it may
// go are lean handlers).
// ins: the plain branch's record (what a debugger sees while the pump
// runs); null for a fused compare's, which none sees.
template <bool kLean = false>
[[gnu::always_inline]] inline uint8_t* VM_BranchTo(const VMOp* next, uint8_t* sp, VMContext* c,
                                                const VMOp* ins = nullptr)
{
    if (__builtin_expect(VM_PumpDue(), 0))
        return VM_PumpAndNext(ins ? ins : next - 1, next, sp, c);
    // Every caller's stack is no lower than it found it.
    if constexpr (kLean)
        return VM_NextLeanAfterPop(next, sp, c);
    else
        return VM_NextAfterPop(next, sp, c);
}

// A conditional branch: at target (counted, as above) when taken, else
// straight on at after. Only a taken branch can go back, so the step
// forward leaves the count alone: every loop still turns through one.
template <bool kLean = false>
[[gnu::always_inline]] inline uint8_t* VM_BranchIf(bool taken, const VMOp* target, const VMOp* after, uint8_t* sp,
                                                VMContext* c, const VMOp* ins = nullptr)
{
    if (taken) return VM_BranchTo<kLean>(target, sp, c, ins);
    if constexpr (kLean)
        return VM_NextLeanAfterPop(after, sp, c);
    else
        return VM_NextAfterPop(after, sp, c);
}

// The compare at ins of two items that are not both numbers, one copy per
// end for every form and kind: decided by the general rules (a string
// against a string, a struct, array, method, undefined, bool or int64
// against a number or noone), and what follows done in the same step, as
// the number forms do it; anything that may raise goes to the general
// compare. Releasing the items may free what they held, so the record is
// entered first.
template <CompareEnd end> [[gnu::noinline]] uint8_t* VM_CompareAnyKinds(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    VM_Enter(ins, sp, c);
    VMCompared compared = VM_CompareTexts(ins, sp, c);
    if (!compared.end) compared = VM_CompareByRule(ins, sp, c);
    uint8_t* after = compared.end;
    const bool result = compared.result;
    if (__builtin_expect(!after, 0)) return DoSet(ins, sp, c);
    if constexpr (end == CompareEnd::Push)
        return VM_NextLean(ins + 1, VM_PushR4(c, after, result ? 1 : 0), c);
    else
        return VM_BranchIf<true>(result == OnTrue(end), ins[1].target, ins + 2, after, c);
}

// CompareOperandPair's second copy, for an element of a global's or self's
// array: out of line, so that the local arrays' path keeps to scratch
// registers. Of the element forms only this one and OperandIntoElement have such a copy:
// searches through a global's arrays pay for them (VM_Forms.h).
template <VMOperandFrom left, VMOperandFrom right, CompareEnd end>
[[gnu::noinline]] uint8_t* VM_CompareElementPair(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    constexpr int32_t second = VM_OperandWidth(left), at = second + VM_OperandWidth(right);
    double l, r;
    if (__builtin_expect(!VM_OperandNumber<left>(ins, c, &l) || !VM_OperandNumber<right>(ins + second, c, &r), 0))
        return VM_PushAlone<left>(ins, sp, c);
    const bool result = VM_CompareByMask(ins[at].hint, l, r);
    if constexpr (end == CompareEnd::Push)
        return VM_NextLean(ins + at + 1, VM_PushR4(c, sp, result ? 1 : 0), c);
    else
        return VM_BranchIf<true>(result == OnTrue(end), ins[at + 1].target, ins + at + 2, sp, c);
}


// Whether the compare at cmp is == or != (kinds 3 and 4).
inline bool VM_IsEqualityCompare(const VMOp* cmp)
{
    return uint32_t(((cmp->word >> 8) & 15) - 3) <= 1;
}

// How the general compare classes the operand at ins against a number for
// == and != (VM_CompareByRule's first case): 1 a number (a constant, or a
// local or argument of a number's kind), 2 a value equal to no number (a
// struct, an array, undefined: node != noone), 0 anything else, which the
// compare then takes as it takes any kinds.
template <VMOperandFrom from> [[gnu::always_inline]] inline int VM_EqualityClass(const VMOp* ins, const VMContext* c)
{
    if constexpr (VM_IsConstantOperand(from))
        return 1;
    else if constexpr (VM_IsElementOperand(from))
        return 0;
    else
    {
        const RValue* v = VM_OperandValue<from == VMOperandFrom::Argument>(ins, c);
        return v ? VM_EqualityClassOfKind(v->Kind()) : 0;
    }
}

namespace
{
// push.l of a plain local (argument: push.v of argumentN), or the push of a
// constant, followed by the compare with that value on the right (the same
// forms; checked at preparation): a real read straight from its slot or
// argument, a constant from the push, the two (and the branch) in one step.
// Anything else runs the push alone and the compare as itself.
// The value may be an element (VMOperandFrom), whose pushes take more records.
// An element is one of a local's array: the preparation folds no other
// (OperandAt), and the test below keeps to that.
template <VMOperandFrom from, uint32_t t2, CompareEnd end>
uint8_t* CompareWithOperand(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    constexpr int32_t s2 = VM_ItemSize(t2);
    // The compare's record, after the value's pushes.
    constexpr int32_t at = VM_OperandWidth(from);
    constexpr bool element = VM_IsElementOperand(from);
    if constexpr (element)
        if (__builtin_expect(!VM_ElementOfLocalArray<from>(ins), 0)) return VM_PushAlone<from>(ins, sp, c);
    double l, r;
    if (__builtin_expect(!VM_OperandNumber<from, element>(ins, c, &r) || !VM_IsItem(c, sp, t2) ||
                             !VM_NumberItem(sp, t2, &l),
                         0))
    {
        // A struct, array or undefined on the stack against a number (or
        // the other way round), for == and !=: equal to none, as the
        // general compare decides it, and none owns anything to release.
        if (VM_IsEqualityCompare(ins + at) && VM_IsItem(c, sp, t2) &&
            (VM_EqualityClass<from>(ins, c) |
             (t2 == VMT_VAR ? VM_EqualityClassOfKind(VM_ItemKind(sp)) : 1)) == 3)
        {
            const bool unequal = ((ins[at].word >> 8) & 15) == 4;
            uint8_t* after = sp + s2;
            if constexpr (t2 == VMT_VAR) *VM_Tag(c, sp) = TAG_FREE;
            if constexpr (end == CompareEnd::Push)
                return VM_NextLean(ins + at + 1, VM_PushR4(c, after, unequal ? 1 : 0), c);
            else
                return VM_BranchIf<true>(unequal == OnTrue(end), ins[at + 1].target, ins + at + 2, after,
                                                  c);
        }
        // A constant is pushed here as its push would, and the compare
        // takes the two as it takes any kinds.
        if constexpr (from == VMOperandFrom::Double)
            return VM_CompareAnyKinds<end>(ins + at, VM_PushDouble(c, sp, r), c);
        else if constexpr (VM_IsConstantOperand(from))
            return VM_CompareAnyKinds<end>(ins + at, VM_PushR4(c, sp, uint32_t(int32_t(r))), c);
        else
            return VM_PushAlone<from>(ins, sp, c);
    }
    const bool result = VM_CompareByMask(ins[at].hint, l, r);
    uint8_t* after = sp + s2;
    if constexpr (t2 == VMT_VAR) *VM_Tag(c, sp) = TAG_FREE;
    if constexpr (end == CompareEnd::Push)
        return VM_NextLean(ins + at + 1, VM_PushR4(c, after, result ? 1 : 0), c);
    else
        return VM_BranchIf<true>(result == OnTrue(end), ins[at + 1].target, ins + at + 2, after, c);
}

// Two pushes, the left a plain local, argument or constant and the right a
// plain local or argument, followed by the compare that takes them (the
// same forms; checked at preparation): both read straight from their slots
// or the push, the three (and the branch) in one step, the stack untouched
// but for the result. Anything else runs the left push alone and the rest
// as themselves.
// Either may be an element (VMOperandFrom), whose pushes take more records.
// An element of a global's or self's array goes to VM_CompareElementPair.
template <VMOperandFrom left, VMOperandFrom right, CompareEnd end>
uint8_t* CompareOperandPair(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The records of the right operand's pushes, then the compare's.
    constexpr int32_t second = VM_OperandWidth(left), at = second + VM_OperandWidth(right);
    constexpr bool element = VM_IsElementOperand(left) || VM_IsElementOperand(right);
    if constexpr (element)
        if (__builtin_expect(!VM_ElementOfLocalArray<left>(ins) || !VM_ElementOfLocalArray<right>(ins + second), 0))
            return VM_CompareElementPair<left, right, end>(ins, sp, c);
    double l, r;
    if (__builtin_expect(!VM_OperandNumber<left, element>(ins, c, &l) ||
                             !VM_OperandNumber<right, element>(ins + second, c, &r),
                         0))
        return VM_PushAlone<left>(ins, sp, c);
    const bool result = VM_CompareByMask(ins[at].hint, l, r);
    if constexpr (end == CompareEnd::Push)
        return VM_NextLean(ins + at + 1, VM_PushR4(c, sp, result ? 1 : 0), c);
    else
        return VM_BranchIf<true>(result == OnTrue(end), ins[at + 1].target, ins + at + 2, sp, c);
}

template <VMOperandFrom from, CompareEnd end>
uint8_t* CompareTakingLeft(const VMOp* ins, uint8_t* sp, VMContext* c, double l)
{
    constexpr int32_t at = VM_OperandWidth(from);
    double r;
    if (__builtin_expect(VM_ElementOfLocalArray<from>(ins) &&
                             VM_OperandNumber<from, VM_IsElementOperand(from)>(ins, c, &r),
                         1))
    {
        const bool result = VM_CompareByMask(ins[at].hint, l, r);
        if constexpr (end == CompareEnd::Push)
            return VM_NextLeanAfterPop(ins + at + 1, VM_PushR4(c, sp, result ? 1 : 0), c);
        else
            return VM_BranchIf<true>(result == OnTrue(end), ins[at + 1].target, ins + at + 2, sp, c);
    }
    return VM_ResultAlone(ins, sp, c, l);
}

// form called with the end as a compile-time constant (std::integral_constant).
template <typename Form> VMHandler ForCompareEnd(CompareEnd end, Form form)
{
    using E = CompareEnd;
    if (end == E::BranchTrue) return form(std::integral_constant<E, E::BranchTrue>{});
    if (end == E::BranchFalse) return form(std::integral_constant<E, E::BranchFalse>{});
    return form(std::integral_constant<E, E::Push>{});
}

template <VMOperandFrom left, VMOperandFrom right> VMHandler OperandPairCompareForm(CompareEnd end)
{
    return ForCompareEnd(end, [](auto e) -> VMHandler { return CompareOperandPair<left, right, decltype(e)::value>; });
}

inline VMHandler OperandPairCompareForm(VMOperandFrom left, VMOperandFrom right, CompareEnd end)
{
    if (VM_IsElementOperand(left) || VM_IsElementOperand(right))
        return VM_ForElementPair(left, right,
                                 [&](auto l, auto r)
                                 { return OperandPairCompareForm<decltype(l)::value, decltype(r)::value>(end); });
    return VM_ForOperandFrom(left,
                             [&](auto l)
                             {
                                 return VM_ForOperandFrom<true>(
                                     right,
                                     [&](auto r)
                                     { return OperandPairCompareForm<decltype(l)::value, decltype(r)::value>(end); });
                             });
}

template <VMOperandFrom from, uint32_t t2> VMHandler OperandCompareForm(CompareEnd end)
{
    // A variable on the left may be the result of the operator before.
    const auto form = [](auto e) -> VMHandler
    {
        constexpr CompareEnd kEnd = decltype(e)::value;
        if constexpr (t2 == VMT_VAR)
            return VM_TakesResult(CompareWithOperand<from, t2, kEnd>, CompareTakingLeft<from, kEnd>);
        else
            return CompareWithOperand<from, t2, kEnd>;
    };
    return ForCompareEnd(end, form);
}

template <VMOperandFrom from> VMHandler OperandCompareForm(uint32_t t2, CompareEnd end)
{
    switch (t2)
    {
    case VMT_VAR:
        return OperandCompareForm<from, VMT_VAR>(end);
    case VMT_DOUBLE:
        if constexpr (VM_IsConstantOperand(from)) return nullptr;
        return OperandCompareForm<from, VMT_DOUBLE>(end);
    case VMT_INT:
        if constexpr (VM_IsConstantOperand(from)) return nullptr;
        return OperandCompareForm<from, VMT_INT>(end);
    default:
        return nullptr;
    }
}

inline VMHandler OperandCompareForm(uint32_t t2, CompareEnd end, VMOperandFrom from)
{
    const auto make = [&](auto f) { return OperandCompareForm<decltype(f)::value>(t2, end); };
    if (VM_IsElementOperand(from)) return VM_ForElementOperand(from, make);
    return VM_ForOperandFrom(from, make);
}

// Two items on the stack: their kinds decide by the general rules (no case
// gained by a form of two numbers of known item types here).
inline VMHandler CompareForm(uint32_t, uint32_t, CompareEnd end)
{
    return ForCompareEnd(end, [](auto e) -> VMHandler { return VM_CompareAnyKinds<decltype(e)::value>; });
}
} // namespace

// The compare forms, as the preparation asks for them: of two numbers on the
// stack (types t1 right, t2 left), of an operand pushed onto a number below
// it, and of two operands pushed in a row. Every kind shares them: each reads
// its kind's mask from the compare's record (VM_CompareByMask).
struct VMCompareForms
{
    VMHandler (*numbers)(uint32_t t1, uint32_t t2, CompareEnd end);
    VMHandler (*operand)(uint32_t t2, CompareEnd end, VMOperandFrom from);
    VMHandler (*pair)(VMOperandFrom left, VMOperandFrom right, CompareEnd end);
};
extern const VMCompareForms g_VMCompareForms;
