#pragma once
// The fused number operator forms: an operator on two numbers with its
// operands read straight from their slots or pushes and what takes its
// result (a push, a store into a local, a return, an element read or store,
// the loop's test) in one step. Each operator's forms are built in a unit of
// their own (VM_Forms.h lists the forms and the units); the preparation
// reaches them through the operator's VMNumberForms. Every form is lean:
// whatever it cannot do it hands to the general operator or to the push it
// starts with, which then run as themselves.
#include "Files/Code/VM_Element.h"
#include "Files/Code/VM_Forms.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Code/VM_NumberSteps.h"
#include "Libs/NumberText.h"

#include <cmath>

namespace
{
enum Op
{
    ADD,
    SUB,
    MUL,
    DIV,
    REM,
    MOD,
    AND,
    OR,
    XOR,
    SHL,
    SHR,
    // and, or and xor in one set of forms, the operator read from the
    // record's word (VM_BitwiseStep): their forms are alike but for one
    // instruction. Those with a variable on the right are each operator's
    // own (OwnBitwiseForm).
    BITWISE,
};

inline int64_t Trunc(double x)
{
    return NumberText_TruncInt64(x);
}
inline int32_t Trunc32(double x)
{
    return NumberText_TruncInt32(x);
}

// The general operator, as the opcode's own handler runs it; the forms go
// there (after VM_Enter) with what they cannot do.
template <Op op> [[gnu::always_inline]] inline uint8_t* NumberGeneral(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    constexpr VMHandler kGeneral[] = {DoAddStrings, DoSub, DoMul, DoDiv, DoRem, DoMod,
                                      DoAnd,        DoOr,  DoXor, DoShl, DoShr};
    if constexpr (op == BITWISE)
        return kGeneral[AND + int(VM_OpcodeIndex(ins->word)) - 14](ins, sp, c);
    else
        return kGeneral[op](ins, sp, c);
}

// Both operands (right of type t1 at sp, left of type t2 above it) when they
// are numbers: *l and *r their values. False for anything else.
template <uint32_t t1, uint32_t t2>
[[gnu::always_inline]] inline bool NumberOperands(uint8_t* sp, VMContext* c, double* l, double* r)
{
    if (__builtin_expect(!VM_ItemsOf<t1, t2>(c, sp), 0)) return false;
    const bool right = VM_NumberItem(sp, t1, r);
    const bool left = VM_NumberItem(sp + VM_ItemSize(t1), t2, l);
    return right && left;
}

// The opcode index of each operator.
constexpr uint32_t IndexOf(Op op)
{
    constexpr uint32_t kIndex[] = {12, 13, 8, 9, 10, 11, 14, 15, 16, 19, 20};
    return kIndex[op];
}

// The operators on two numbers, as the general forms compute them with a
// real value taking part (the result a real; VM_RealStep); false where the
// general form has more to do (mod by a divisor it takes as zero).
template <Op op> [[gnu::always_inline]] inline bool Apply(uint32_t word, double l, double r, double* out)
{
    // The shifts and the whole division need the left's item type (ApplyTyped).
    static_assert(op != REM && op != SHL && op != SHR);
    if constexpr (op == BITWISE)
        return VM_BitwiseStep(word, l, r, out);
    else
        return VM_RealStep<IndexOf(op)>(0, l, r, out);
}

// Apply, with the shifts and the whole division too where the left's item
// type t2 and the operator's word are known: an int32 item on the left
// shifts and divides in 32 bits, anything else in 64. An unsigned shift
// right and a division by what truncates to zero are left to the general
// form.
template <Op op, uint32_t t2>
[[gnu::always_inline]] inline bool ApplyTyped(uint32_t word, double l, double r, double* out)
{
    if constexpr (t2 == VMT_INT && op == REM)
    {
        if (Trunc32(std::fabs(r)) == 0) return false;
        *out = double(VM_Quot(int32_t(l), Trunc32(r)));
        return true;
    }
    else if constexpr (t2 == VMT_INT && (op == SHL || op == SHR))
    {
        if (op == SHR && (word & 0x8000)) return false;
        const int64_t count = Trunc(r);
        const int32_t v = int32_t(l);
        *out = double(op == SHL ? int32_t(uint32_t(v) << (count & 31)) : v >> (count & 31));
        return true;
    }
    else if constexpr (op == BITWISE)
        return VM_BitwiseStep(word, l, r, out);
    else
        return VM_RealStep<IndexOf(op)>(word, l, r, out);
}

// The typed form on two numbers, at least one a variable and the other a
// variable, a double or an int32 (t1 right, t2 left, chosen at preparation):
// the result is a real value in place of both items.
template <Op op, uint32_t t1, uint32_t t2> uint8_t* Number(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    double l, r, v;
    if (__builtin_expect(NumberOperands<t1, t2>(sp, c, &l, &r) && ApplyTyped<op, t2>(ins->word, l, r, &v), 1))
    {
        uint8_t* top = sp + VM_ItemSize(t1) + VM_ItemSize(t2) - 16;
        if (const VMResultStep step = ins->resultStep)
        {
            if constexpr (t2 == VMT_VAR) *VM_Tag(c, top) = TAG_FREE;
            return VM_ToResultStep(step, ins + 1, top + 16, c, v);
        }
        VM_WriteReal(top, v);
        // A variable on the left is replaced in place, tags and all.
        if constexpr (t2 != VMT_VAR) VM_SetTags(c, top, 16, TAG_VAR, TAG_CONT);
        // Two items in, one value out: never deeper.
        return VM_NextLeanAfterPop(ins + 1, top, c);
    }
    // Lean up to here; the general form may raise and goes on after this record.
    VM_Enter(ins, sp, c);
    return NumberGeneral<op>(ins, sp, c);
}

// The same followed by a plain pop.v.v into a local (checked at preparation):
// a number result moves straight into an inline slot that holds no object,
// array, pointer or string, and the pop is done too. Anything else (a frame that has
// not made its locals yet, a local outside the inline slots) runs the
// operator alone and the pop follows as itself, so this path makes no call
// and keeps to scratch registers.
template <Op op, uint32_t t1, uint32_t t2> uint8_t* NumberStore(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    double l, r, v;
    // The pop's operand word: after this instruction's word and the pop's own.
    if (__builtin_expect(NumberOperands<t1, t2>(sp, c, &l, &r) && ApplyTyped<op, t2>(ins->word, l, r, &v) &&
                             VM_StoreRealInline(c, &ins[1], v),
                         1))
    {
        uint8_t* end = sp + VM_ItemSize(t1) + VM_ItemSize(t2);
        if constexpr (t2 == VMT_VAR) *VM_Tag(c, end - 16) = TAG_FREE;
        return VM_NextLeanAfterPop(ins + 2, end, c);
    }
    return Number<op, t1, t2>(ins, sp, c);
}

// The same followed by ret.v (checked at preparation): the result goes
// straight to the caller as the usual return would take it (VM_ReturnNumber).
template <Op op, uint32_t t1, uint32_t t2> uint8_t* NumberReturn(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    double l, r, v;
    if (__builtin_expect(NumberOperands<t1, t2>(sp, c, &l, &r) && ApplyTyped<op, t2>(ins->word, l, r, &v), 1))
        return VM_ReturnNumber(ins + 1, sp + VM_ItemSize(t1) + VM_ItemSize(t2), c, v);
    return Number<op, t1, t2>(ins, sp, c);
}

// How a result step of the number forms goes on with its own number: as
// the form it stands for, pushed (or to the next result step), stored into
// the local of the pop.v.v after it, or returned by the ret.v after it.
enum class Taken
{
    Push,
    Store,
    Return,
};

// The result step of Number, NumberStore and NumberReturn (end) with a
// variable on the right: that operand r comes in a register from the
// operator before, the left is an item of type t2 at sp.
template <Op op, uint32_t t2, Taken end>
uint8_t* NumberTakingRight(const VMOp* ins, uint8_t* sp, VMContext* c, double r)
{
    double l, v;
    if (__builtin_expect(
            VM_IsItem(c, sp, t2) && VM_NumberItem(sp, t2, &l) && ApplyTyped<op, t2>(ins->word, l, r, &v), 1))
    {
        uint8_t* after = sp + VM_ItemSize(t2);
        if constexpr (end == Taken::Return) return VM_ReturnNumber(ins + 1, after, c, v);
        if constexpr (end == Taken::Store)
            if (VM_StoreRealInline(c, &ins[1], v))
            {
                if constexpr (t2 == VMT_VAR) *VM_Tag(c, sp) = TAG_FREE;
                return VM_NextLeanAfterPop(ins + 2, after, c);
            }
        if constexpr (end == Taken::Push)
            if (const VMResultStep step = ins->resultStep)
            {
                if constexpr (t2 == VMT_VAR) *VM_Tag(c, sp) = TAG_FREE;
                return VM_ToResultStep(step, ins + 1, after, c, v);
            }
        // In the left operand's place, a variable's tags and all. The room
        // for the pushed r that VM_ToResultStep found holds it.
        uint8_t* top = after - 16;
        VM_WriteReal(top, v);
        if constexpr (t2 != VMT_VAR) VM_SetTags(c, top, 16, TAG_VAR, TAG_CONT);
        return VM_NextLeanAfterPop(ins + 1, top, c);
    }
    return VM_ResultAlone(ins, sp, c, r);
}

// push.l of a plain local (argument: push.v of argumentN), or the push of
// a constant, followed by the operator (the typed form, that value its right
// operand, a variable, a double or an int32 below as its left; checked at
// preparation): a real is read straight from its inline slot or argument, a
// constant from the push, and the two run as one, with store the plain
// pop.v.v into a local after them too, into an inline slot that holds no
// reference (no call, so this keeps to scratch registers). Anything else
// runs the push alone; the operator and the store then run as themselves.
// The value may be an element (VMOperandFrom), whose pushes take more records.
// An element is one of a local's array: the preparation folds no other
// (OperandAt), and the test below keeps to that.
template <VMOperandFrom from, Op op, uint32_t t2, bool store>
uint8_t* PushedOperand(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The operator's record, after the value's pushes; the store after it.
    constexpr int32_t at = VM_OperandWidth(from);
    constexpr bool element = VM_IsElementOperand(from);
    if constexpr (element)
        if (__builtin_expect(!VM_ElementOfLocalArray<from>(ins), 0)) return VM_PushAlone<from>(ins, sp, c);
    double l, r, v;
    if (__builtin_expect(VM_OperandNumber<from, element>(ins, c, &r) && VM_IsItem(c, sp, t2) &&
                             VM_NumberItem(sp, t2, &l) && ApplyTyped<op, t2>(ins[at].word, l, r, &v),
                         1))
        return VM_OperatorResult<t2, store>(ins + at + 1, sp, c, v);
    return VM_PushAlone<from>(ins, sp, c);
}

// The same followed by ret.v (checked at preparation), of a plain local,
// argument or constant: the result returned at once (VM_ReturnNumber).
template <VMOperandFrom from, Op op, uint32_t t2>
uint8_t* PushedOperandReturn(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    static_assert(!VM_IsElementOperand(from));
    double l, r, v;
    constexpr int32_t at = VM_OperandWidth(from);
    if (__builtin_expect(VM_OperandNumber<from, false>(ins, c, &r) && VM_IsItem(c, sp, t2) &&
                             VM_NumberItem(sp, t2, &l) && ApplyTyped<op, t2>(ins[at].word, l, r, &v),
                         1))
        return VM_ReturnNumber(ins + at + 1, sp + VM_ItemSize(t2), c, v);
    return VM_PushAlone<from>(ins, sp, c);
}

// The result step of PushedOperand and PushedOperandReturn (end) with a
// variable on the left: that operand l comes in a register from the operator
// before. An element of a global's or self's array runs its own handler.
template <VMOperandFrom from, Op op, Taken end>
uint8_t* OperandTakingLeft(const VMOp* ins, uint8_t* sp, VMContext* c, double l)
{
    constexpr int32_t at = VM_OperandWidth(from);
    constexpr bool element = VM_IsElementOperand(from);
    double r, v;
    // The left is the operator before's real result.
    if (__builtin_expect(VM_ElementOfLocalArray<from>(ins) && VM_OperandNumber<from, element>(ins, c, &r) &&
                             ApplyTyped<op, VMT_VAR>(ins[at].word, l, r, &v),
                         1))
    {
        if constexpr (end == Taken::Return) return VM_ReturnNumber(ins + at + 1, sp, c, v);
        if constexpr (end == Taken::Store)
            if (VM_StoreRealInline(c, ins + at + 1, v)) return VM_NextLeanAfterPop(ins + at + 2, sp, c);
        if constexpr (end == Taken::Push)
            if (const VMResultStep step = ins[at].resultStep) return VM_ToResultStep(step, ins + at + 1, sp, c, v);
        // Where l would have been pushed: VM_ToResultStep found the room.
        return VM_NextLeanAfterPop(ins + at + 1, VM_PushReal(c, sp, v), c);
    }
    return VM_ResultAlone(ins, sp, c, l);
}

template <VMOperandFrom from, Op op> VMHandler PushedOperandForm(uint32_t t2, bool store)
{
    switch (t2)
    {
    case VMT_VAR:
        return store ? VM_TakesResult(PushedOperand<from, op, VMT_VAR, true>, OperandTakingLeft<from, op, Taken::Store>)
                     : VM_TakesResult(PushedOperand<from, op, VMT_VAR, false>, OperandTakingLeft<from, op, Taken::Push>);
    case VMT_DOUBLE:
        if constexpr (VM_IsConstantOperand(from)) return nullptr;
        return store ? PushedOperand<from, op, VMT_DOUBLE, true> : PushedOperand<from, op, VMT_DOUBLE, false>;
    case VMT_INT:
        if constexpr (VM_IsConstantOperand(from)) return nullptr;
        return store ? PushedOperand<from, op, VMT_INT, true> : PushedOperand<from, op, VMT_INT, false>;
    default:
        return nullptr;
    }
}

template <Op op> VMHandler PushedOperandForm(uint32_t t2, bool store, VMOperandFrom from)
{
    const auto make = [&](auto f) { return PushedOperandForm<decltype(f)::value, op>(t2, store); };
    if (VM_IsElementOperand(from)) return VM_ForElementOperand(from, make);
    return VM_ForOperandFrom(from, make);
}

// Two pushes, the left a plain local, argument or constant and the right a
// plain local or argument, followed by the operator that takes them (the
// typed form; checked at preparation), with what follows it (VMPairEnd):
// both operands read straight from their slots or the push, the three (four)
// in one step, nothing read from or left on the stack but the result.
// Anything else runs the left push alone; the rest then run as themselves.
// StoreAndTest's loop test (VM_LoopTestTwin) runs from the stored number too.
// The element ends are done here where VM_IndexedStore or VM_IndexedRead
// take them, the index never pushed.
// Either may be an element (VMOperandFrom), whose pushes take more records.
// An element is one of a local's array: the preparation folds no other
// (OperandAt), and the test below keeps to that.
template <VMOperandFrom left, VMOperandFrom right, Op op, VMPairEnd end>
uint8_t* OperandPair(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The records of the right operand's pushes, then the operator's.
    constexpr int32_t second = VM_OperandWidth(left), at = second + VM_OperandWidth(right);
    constexpr bool element = VM_IsElementOperand(left) || VM_IsElementOperand(right);
    if constexpr (element)
        if (__builtin_expect(!VM_ElementOfLocalArray<left>(ins) || !VM_ElementOfLocalArray<right>(ins + second), 0))
            return VM_PushAlone<left>(ins, sp, c);
    double l, r, v;
    if (__builtin_expect(VM_OperandNumber<left, element>(ins, c, &l) &&
                             VM_OperandNumber<right, element>(ins + second, c, &r) && Apply<op>(ins[at].word, l, r, &v),
                         1))
    {
        if constexpr (end == VMPairEnd::StoreElement)
        {
            const VMOp* access = ins + at + 2; // after the conv
            if (RValue* element = VM_IndexedStore(c, access, sp, v))
                return StoreNumberItem(element, VMT_VAR, sp, access + 1, c);
        }
        if constexpr (end == VMPairEnd::ReadElement)
        {
            return VM_IndexedRead(c, ins + at + 2, v, sp);
        }
        constexpr bool local = end == VMPairEnd::StoreLocal || end == VMPairEnd::StoreAndTest;
        // A store leaves the stack as it was.
        if constexpr (local && left == VMOperandFrom::Local)
        {
            // x = x op y: into the inline slot the left operand was read
            // from, which holds a real (kind and all as the store leaves it).
            const int32_t id = ins->id;
            if (id == ins[at + 1].id)
            {
                RValue* slot = VMInlineLocals(c)[id];
                slot->val = v;
                slot->flags = 0;
                if constexpr (end == VMPairEnd::StoreAndTest) return VM_JumpToLoopTest(ins + at + 2, sp, c, v);
                return VM_NextLeanAfterPop(ins + at + 2, sp, c);
            }
        }
        if (local && VM_StoreRealInline(c, &ins[at + 1], v))
        {
            if constexpr (end == VMPairEnd::StoreAndTest) return VM_JumpToLoopTest(ins + at + 2, sp, c, v);
            return VM_NextLeanAfterPop(ins + at + 2, sp, c);
        }
        if constexpr (end == VMPairEnd::Push)
            if (const VMResultStep step = ins[at].resultStep) return VM_ToResultStep(step, ins + at + 1, sp, c, v);
        uint8_t* top = VM_PushReal(c, sp, v);
        return local ? VM_Next(ins + at + 1, top, c) : VM_NextLean(ins + at + 1, top, c);
    }
    return VM_PushAlone<left>(ins, sp, c);
}

// The same followed by ret.v (checked at preparation), of plain locals,
// arguments or a constant: the result returned at once (VM_ReturnNumber).
template <VMOperandFrom left, VMOperandFrom right, Op op>
uint8_t* OperandPairReturn(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    static_assert(!VM_IsElementOperand(left) && !VM_IsElementOperand(right));
    constexpr int32_t second = VM_OperandWidth(left), at = second + VM_OperandWidth(right);
    double l, r, v;
    if (__builtin_expect(VM_OperandNumber<left, false>(ins, c, &l) &&
                             VM_OperandNumber<right, false>(ins + second, c, &r) && Apply<op>(ins[at].word, l, r, &v),
                         1))
        return VM_ReturnNumber(ins + at + 1, sp, c, v);
    return VM_PushAlone<left>(ins, sp, c);
}

template <VMOperandFrom left, VMOperandFrom right, Op op> VMHandler OperandPairForm(VMPairEnd follows)
{
    constexpr bool element = VM_IsElementOperand(left) || VM_IsElementOperand(right);
    // An element as the index of an element is rare: its forms would be many.
    if constexpr (!element)
    {
        if (follows == VMPairEnd::StoreElement) return OperandPair<left, right, op, VMPairEnd::StoreElement>;
        if (follows == VMPairEnd::ReadElement) return OperandPair<left, right, op, VMPairEnd::ReadElement>;
    }
    if (follows != VMPairEnd::StoreLocal) return OperandPair<left, right, op, VMPairEnd::Push>;
    // Elements stay out of the loop-test forms: their forms are many, their loops few.
    if constexpr (element)
        return OperandPair<left, right, op, VMPairEnd::StoreLocal>;
    else
        return VM_LoopTestTwin(OperandPair<left, right, op, VMPairEnd::StoreLocal>,
                               VM_Lean(OperandPair<left, right, op, VMPairEnd::StoreAndTest>),
                               VM_OperandWidth(left) + VM_OperandWidth(right) + 2);
}

template <Op op> VMHandler OperandPairForm(VMOperandFrom left, VMOperandFrom right, VMPairEnd follows)
{
    if (VM_IsElementOperand(left) || VM_IsElementOperand(right))
        return VM_ForElementPair(left, right,
                                 [&](auto l, auto r)
                                 { return OperandPairForm<decltype(l)::value, decltype(r)::value, op>(follows); });
    return VM_ForOperandFrom(left,
                             [&](auto l)
                             {
                                 return VM_ForOperandFrom<true>(
                                     right,
                                     [&](auto r) { return OperandPairForm<decltype(l)::value, decltype(r)::value, op>(follows); });
                             });
}

// push.l x; two operand pushes as OperandPair takes them and mul; add.v.v
// or sub.v.v (acc); pop.v.v into x (checked at preparation): x = x + a * b
// (or -) in one step, the stack untouched, when x's inline slot and both
// operands hold reals. Anything else runs the push of x alone; the rest then
// run as themselves.
// An element is one of a local's array: the preparation folds no other
// (OperandAt), and the test below keeps to that.
template <VMOperandFrom left, VMOperandFrom right, Op acc>
uint8_t* AccumulateProduct(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The records of the left and right operands' pushes, then the mul's.
    constexpr int32_t first = 1, second = first + VM_OperandWidth(left), at = second + VM_OperandWidth(right);
    constexpr bool element = VM_IsElementOperand(left) || VM_IsElementOperand(right);
    if constexpr (element)
        if (__builtin_expect(
                !VM_ElementOfLocalArray<left>(ins + first) || !VM_ElementOfLocalArray<right>(ins + second), 0))
            return VM_PushAlone<VMOperandFrom::Local>(ins, sp, c);
    RValue* x = VMInlineLocals(c)[ins->id];
    double l, r;
    if (__builtin_expect(x && x->Kind() == VALUE_REAL && VM_OperandNumber<left, element>(ins + first, c, &l) &&
                             VM_OperandNumber<right, element>(ins + second, c, &r),
                         1))
    {
        // The operands are read before x is written: x may be one of them.
        const double p = VM_MulReals(l, r);
        x->val = acc == ADD ? VM_AddReals(x->val, p) : x->val - p;
        x->flags = 0;
        return VM_NextLeanAfterPop(ins + at + 3, sp, c);
    }
    return VM_PushAlone<VMOperandFrom::Local>(ins, sp, c);
}

template <Op acc> VMHandler AccumulateProductForm(VMOperandFrom left, VMOperandFrom right)
{
    const auto make = [](auto l, auto r) -> VMHandler
    { return AccumulateProduct<decltype(l)::value, decltype(r)::value, acc>; };
    if (VM_IsElementOperand(left) || VM_IsElementOperand(right)) return VM_ForElementPair(left, right, make);
    return VM_ForOperandFrom(
        left, [&](auto l) { return VM_ForOperandFrom<true>(right, [&](auto r) { return make(l, r); }); });
}

// The forms that take a variable on the right, mostly the value of a
// sub-expression, serve and, or and xor each with its own, the operator
// known here rather than read at every run; those with a constant on the
// right keep one for the three.
template <Op op> [[gnu::always_inline]] inline bool OwnBitwiseForm(uint32_t t1)
{
    return op == BITWISE && t1 == VMT_VAR;
}

template <Op op> VMHandler NumberForm(uint32_t index, uint32_t t1, uint32_t t2, bool store)
{
    if constexpr (op == BITWISE)
        if (OwnBitwiseForm<op>(t1))
            return index == 14 ? NumberForm<AND>(index, t1, t2, store)
                 : index == 15 ? NumberForm<OR>(index, t1, t2, store)
                               : NumberForm<XOR>(index, t1, t2, store);
    return VM_ForNumberTypes(t1, t2,
                             [&](auto r, auto l) -> VMHandler
                             {
                                 constexpr uint32_t right = decltype(r)::value, left = decltype(l)::value;
                                 const VMHandler form = store ? NumberStore<op, right, left> : Number<op, right, left>;
                                 // A variable on the right may be the result of the operator before.
                                 if constexpr (right != VMT_VAR)
                                     return form;
                                 else
                                     return VM_TakesResult(form, store ? NumberTakingRight<op, left, Taken::Store>
                                                                       : NumberTakingRight<op, left, Taken::Push>);
                             });
}

template <Op op> VMHandler NumberReturnForm(uint32_t index, uint32_t t1, uint32_t t2)
{
    if constexpr (op == BITWISE)
        if (OwnBitwiseForm<op>(t1))
            return index == 14 ? NumberReturnForm<AND>(index, t1, t2)
                 : index == 15 ? NumberReturnForm<OR>(index, t1, t2)
                               : NumberReturnForm<XOR>(index, t1, t2);
    return VM_ForNumberTypes(t1, t2,
                             [&](auto r, auto l) -> VMHandler
                             {
                                 constexpr uint32_t right = decltype(r)::value, left = decltype(l)::value;
                                 if constexpr (right != VMT_VAR)
                                     return NumberReturn<op, right, left>;
                                 else
                                     return VM_TakesResult(NumberReturn<op, right, left>,
                                                           NumberTakingRight<op, left, Taken::Return>);
                             });
}

template <Op op> VMHandler OperandReturnForm(uint32_t t2, VMOperandFrom from)
{
    if (VM_IsElementOperand(from)) return nullptr;
    return VM_ForOperandFrom(from,
                             [&](auto f) -> VMHandler
                             {
                                 constexpr VMOperandFrom kFrom = decltype(f)::value;
                                 if (t2 == VMT_VAR)
                                     return VM_TakesResult(PushedOperandReturn<kFrom, op, VMT_VAR>,
                                                           OperandTakingLeft<kFrom, op, Taken::Return>);
                                 if constexpr (VM_IsConstantOperand(kFrom)) return nullptr;
                                 if (t2 == VMT_DOUBLE) return PushedOperandReturn<kFrom, op, VMT_DOUBLE>;
                                 if (t2 == VMT_INT) return PushedOperandReturn<kFrom, op, VMT_INT>;
                                 return nullptr;
                             });
}

template <Op op> VMHandler OperandPairReturnForm(VMOperandFrom left, VMOperandFrom right)
{
    if (VM_IsElementOperand(left) || VM_IsElementOperand(right)) return nullptr;
    return VM_ForOperandFrom(
        left,
        [&](auto l)
        {
            return VM_ForOperandFrom<true>(
                right, [&](auto r) -> VMHandler { return OperandPairReturn<decltype(l)::value, decltype(r)::value, op>; });
        });
}
} // namespace

// One operator's forms, as the preparation asks for them. The pair forms
// take the operators whose result does not hang on the left's item type (no
// whole division, no shift: null there); the product added to a local, add
// and sub alone.
struct VMNumberForms
{
    VMHandler (*number)(uint32_t index, uint32_t t1, uint32_t t2, bool store);
    VMHandler (*numberReturn)(uint32_t index, uint32_t t1, uint32_t t2);
    VMHandler (*pushed)(uint32_t t2, bool store, VMOperandFrom from);
    VMHandler (*pushedReturn)(uint32_t t2, VMOperandFrom from);
    VMHandler (*pair)(VMOperandFrom left, VMOperandFrom right, VMPairEnd follows);
    VMHandler (*pairReturn)(VMOperandFrom left, VMOperandFrom right);
    VMHandler (*accumulate)(VMOperandFrom left, VMOperandFrom right);
};

namespace
{
// The entry of op's unit: the pair forms and the product added for the
// operators that take them, null for the rest.
template <Op op> constexpr VMNumberForms NumberFormsFor()
{
    VMNumberForms forms{NumberForm<op>, NumberReturnForm<op>, PushedOperandForm<op>, OperandReturnForm<op>,
                        nullptr,        nullptr,              nullptr};
    if constexpr (op != REM && op != SHL && op != SHR)
    {
        forms.pair = OperandPairForm<op>;
        forms.pairReturn = OperandPairReturnForm<op>;
    }
    if constexpr (op == ADD || op == SUB) forms.accumulate = AccumulateProductForm<op>;
    return forms;
}
} // namespace

// The table entry of an operator's unit (VM_NUMBER_UNITS).
#define VM_NUMBER_UNIT(op, first, last) const VMNumberForms g_VMNumberForms##op = NumberFormsFor<op>();
#define VM_DECLARE_NUMBER_UNIT(op, first, last) extern const VMNumberForms g_VMNumberForms##op;
VM_NUMBER_UNITS(VM_DECLARE_NUMBER_UNIT)
#undef VM_DECLARE_NUMBER_UNIT
