#include "Files/Base/ObjectModel.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Element.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Code/VM_NumberSteps.h"
#include "Files/Variable/Variable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Number expressions on one local or argument run as one step: the value,
// then constant operands of any number operator (add, sub, mul, div, whole
// division, mod, the bitwise ones and the shifts), ending in a store to a
// local, a compare with a branch after it, or the value left on the stack:
//
//   push.l x; push.d 1.5; mul.d.v; push.d 0.5; add.d.v; pop.v.v x
//   push.l i; push.i32 100; set.i.v <; bf
//   push.v argument0; push.i 1; sub.i.v
//   push.l i; push.i 3; mod.i.v; pushi 0; set.i.v ==; bf
//   push.l x; push.i 3; shr.i.v; push.i 7; and.i.v
//
// Preparation installs the handler on the first instruction where the shape
// fits; the instructions after it keep their own handlers, so a branch into
// the middle runs them as before. At run time the first value must be a
// number and the store a plain one; anything else runs the first instruction
// alone through its general handler and the rest as themselves.

namespace
{
constexpr int32_t kMaxSteps = 8;
// Marks a step after the fold whose constant the preparation found a whole
// divisor (FoldStep).
constexpr uint8_t kByWholeConstant = 0x40;
// Marks a step after the fold that is and, or, xor or a shift (VMBitStep),
// and one whose result is a number a real holds exactly, so that a bit step
// after it takes it as it is.
constexpr uint8_t kBitStep = 0x80;
constexpr uint8_t kExactBits = 0x20;

enum class End
{
    Value,  // the result stays on the stack
    Store,  // pop.v.v into a local
    Branch, // set of kinds 1 to 6, then bt or bf
    // push of a local, the expression, add.v.v or sub.v.v, pop.v.v into that
    // local: local += expression (storeId is the local, accumulateOp the operator)
    Accumulate,
};

} // namespace

// An and, or, xor or shift by a constant as one form on the value v
// truncated to 64 bits: ((v << left) >> right & mask | set) ^ flip, the
// shifts counted as the operators count them (modulo 64, the right one
// keeping the sign), so that one path serves all five without a switch.
struct VMBitStep
{
    int64_t mask = -1;
    int64_t set = 0;
    int64_t flip = 0;
    uint8_t left = 0;
    uint8_t right = 0;
};

namespace
{
// A bit step on the whole number a.
[[gnu::always_inline]] inline int64_t BitStepOf(const VMBitStep& step, int64_t a)
{
    const int64_t shifted = int64_t(uint64_t(a) << step.left) >> step.right;
    return ((shifted & step.mask) | step.set) ^ step.flip;
}
} // namespace

struct VMNumberExpression
{
    // What every run reads comes first, together.
    int32_t firstId;          // the first value's variable id
    int32_t storeId = 0;      // the local stored into (or added to)
    bool argument;            // the first value: an argument (else a local)
    uint8_t accumulateOp = 0; // 12 add, 13 sub
    // The states of the compared difference (within the epsilon, below,
    // above, NaN; see Taken) in which the branch is taken.
    uint8_t takenMask = 0;
    uint8_t compareForm = 0; // the mask's commonest forms (see CompareForm)
    bool jumpAfter = false;
    // The steps as one multiply and add (see Fold), and the test's.
    double multiply = 1, add = -0.0;
    // The one or two steps after them in the kFoldThenSteps shape: their
    // operators (opcode index; 0 for no second step) and constants.
    uint8_t thenOps[2] = {};
    bool folds = true; // the multiply and add change a value (not times 1 plus -0)
    double thenWith[2] = {};
    double testMultiply = 1, testAdd = -0.0;
    double with = 0; // the compare's constant: compareWith, or testWith after a store
    // Where the branch (or the test after a store) goes when taken and when
    // not, and the b after a store goes (set when the form is prepared).
    const VMOp* taken = nullptr;
    const VMOp* notTaken = nullptr;
    const VMOp* jumpOp = nullptr;
    const VMOp* after = nullptr; // the record after the group
    // A value that is an index (conv.v.i after the group), then the read
    // (push.v) or the store of a value (pop.v.v) of an element at it: run
    // here too where the element is a plain one, the index never pushed.
    // indexed: 1 the read, 2 the store, 3 the read then the plain store of
    // the element into a local (x = a[i % n]); access: the push's or pop's record.
    uint8_t indexed = 0;
    const VMOp* access = nullptr;
    // The one-sided forms (see CompareForm) as one test of the difference
    // times side: where it holds the branch goes on at beyond, else (NaN
    // too) at within, taken or not as takenBeyond says.
    double side = 1;
    bool takenBeyond = true;
    const VMOp* beyond = nullptr;
    const VMOp* within = nullptr;
    // A loop's step straight after a group that goes on to the next
    // instruction (i = i + 1, then the loop's test of i): run here too,
    // from the inline slots, so a loop turn takes one dispatch less. Owned.
    VMNumberExpression* stepAfter = nullptr;

    int32_t at = 0; // byte offset of the group
    int32_t steps = 0;
    uint8_t ops[kMaxSteps]; // opcode index of each step (see StepTaken)
    double constants[kMaxSteps];
    End end = End::Value;
    int32_t compareKind = 0;
    double compareWith = 0;
    bool branchOnTrue = false;
    int32_t branchTarget = 0; // byte offset
    // A store followed by b (a loop's step back to its test): the b runs here
    // too, to jumpTarget (a byte offset), when jumpAfter is set.
    int32_t jumpTarget = 0;
    // When the store, or the b after it, leads to a compare-and-branch of the
    // stored local (an if on it, a loop's test), the test runs here too: a
    // loop turns in one step.
    bool testAfter = false;
    int32_t testAt = 0; // byte offset of the test
    int32_t testSteps = 0;
    uint8_t testOps[kMaxSteps];
    double testConstants[kMaxSteps];
    int32_t testKind = 0;
    double testWith = 0;
    bool testOnTrue = false;
    int32_t testTarget = 0;       // byte offset
    int32_t testBytes = 0;        // of the test group
    int32_t testInstructions = 0; // in the test group
    int32_t bytes = 0;        // of the whole group
    int32_t instructions = 0;
    int32_t shape = 0;     // of the steps (see Steps)
    int32_t testShape = 0; // of the test's steps
    // The bit steps among thenOps (kBitStep), last, so that the fields
    // every form reads keep their short offsets.
    VMBitStep thenBits[2];
};

namespace
{
// A plain variable operand: id in the word, target in the instruction, no
// index, no instance id, no array reference.
inline bool PlainRef(uint32_t ref)
{
    return (ref & 0xF0000000u) == 0xA0000000u;
}

// A constant push at p (with its words before end): its value and type
// (VMT_DOUBLE or VMT_INT) and length in words; false for anything else.
bool Constant(const uint32_t* p, const uint32_t* end, double* value, uint32_t* type, int32_t* words)
{
    const uint32_t w = *p;
    const uint32_t opcode = w >> 24;
    const uint32_t t1 = (w >> 16) & 15;
    if (opcode == 0x84 || (opcode == 0x80 && t1 == VMT_ERROR))
    {
        *value = double(int16_t(w & 0xFFFF));
        *type = VMT_INT;
        *words = 1;
        return true;
    }
    if (opcode != 0xC0) return false;
    if (t1 == VMT_DOUBLE && p + 3 <= end)
    {
        const uint64_t bits = uint64_t(p[1]) | uint64_t(p[2]) << 32;
        std::memcpy(value, &bits, 8);
        *type = VMT_DOUBLE;
        *words = 3;
        return true;
    }
    if (t1 == VMT_INT && p + 2 <= end)
    {
        *value = double(int32_t(p[1]));
        *type = VMT_INT;
        *words = 2;
        return true;
    }
    return false;
}

// The typed form of a binary operator or compare with that right type and a variable on the left.
inline bool TypedOn(uint32_t w, uint32_t rightType)
{
    return !(w & 0x40000000u) && ((w >> 16) & 15) == rightType && ((w >> 20) & 15) == VMT_VAR;
}

// Whether the number operator of word w with the constant k on its right is
// a step of an expression: one that the typed form does on a real by itself
// (VM_RealStep), as that depends on k and w alone. A divisor taken as zero
// and an unsigned shift right end the group, and run as themselves.
bool StepTaken(uint32_t w, double k)
{
    double ignored;
    switch ((w >> 24) & 0x1F)
    {
    case 8:
    case 9:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 19:
        return true;
    case 10:
        return VM_RealStep<10>(w, 0, k, &ignored);
    case 11:
        return VM_RealStep<11>(w, 0, k, &ignored);
    case 20:
        return VM_RealStep<20>(w, 0, k, &ignored);
    default:
        return false;
    }
}

// Reads the group that starts at words[at] (code of size bytes); false when
// no group starts there. offsetMap checks branch targets.
bool Decode(const uint32_t* words, int32_t at, int32_t size, const int32_t* offsetMap, VMNumberExpression* g,
            bool loopTest = true)
{
    const uint32_t* p = words + at / 4;
    const uint32_t* end = words + size / 4;
    if (p + 2 > end) return false;
    const uint32_t w = *p;
    const uint32_t opcode = w >> 24;
    if (!(w & 0x40000000u) || ((w >> 16) & 15) != VMT_VAR || !PlainRef(p[1])) return false;
    if (opcode == 0xC1 || (opcode == 0xC0 && (w & 0xFFFF) == 0xFFF9))
        g->argument = false;
    else if (opcode == 0xC0 && (w & 0xFFFF) == 0xFFF1)
        g->argument = true;
    else
        return false;
    g->firstId = int32_t(p[1] & 0x7FFFFFF);
    p += 2;
    int32_t instructions = 1;
    while (p < end)
    {
        double k;
        uint32_t type;
        int32_t length;
        if (!Constant(p, end, &k, &type, &length) || p + length >= end) break;
        const uint32_t op = p[length];
        const uint32_t index = (op >> 24) & 0x1F;
        if (!TypedOn(op, type)) break;
        if (index == 21)
        {
            const int32_t kind = int32_t((op >> 8) & 15);
            const uint32_t* branch = p + length + 1;
            if (kind < 1 || kind > 6 || branch >= end) break;
            const uint32_t b = *branch;
            const uint32_t bIndex = (b >> 24) & 0x1F;
            if ((bIndex != 23 && bIndex != 24) || (b & 0x40000000u)) break;
            const int64_t from = int64_t(branch - words) * 4;
            const int64_t target = from + 4 * int64_t{VM_BranchOffset(b)};
            if (target < 0 || target > size || (target < size && offsetMap[target >> 2] < 0)) break;
            g->end = End::Branch;
            g->compareKind = kind;
            g->compareWith = k;
            g->branchOnTrue = bIndex == 23;
            g->branchTarget = int32_t(target);
            p = branch + 1;
            instructions += 3;
            break;
        }
        if (((op >> 8) & 15) != 0 || !StepTaken(op, k)) break;
        if (g->steps == kMaxSteps) break;
        g->ops[g->steps] = uint8_t(index);
        g->constants[g->steps] = k;
        ++g->steps;
        p += length + 1;
        instructions += 2;
    }
    if (g->end == End::Value && g->steps > 0 && p + 2 <= end)
    {
        const uint32_t s = *p;
        if ((s >> 24) == 0x45 && ((s >> 16) & 0xFF) == (VMT_VAR | VMT_VAR << 4) && (s & 0xFFFF) == 0xFFF9 &&
            PlainRef(p[1]))
        {
            g->end = End::Store;
            g->storeId = int32_t(p[1] & 0x7FFFFFF);
            p += 2;
            instructions += 1;
            int64_t testAt = int64_t(p - words) * 4; // where a test of the stored local would start
            if (p < end && ((*p >> 24) & 0x1F) == 22 && !(*p & 0x40000000u))
            {
                const int64_t from = int64_t(p - words) * 4;
                const int64_t target = from + 4 * int64_t{VM_BranchOffset(*p)};
                testAt = -1;
                if (target >= 0 && target <= size && (target == size || offsetMap[target >> 2] >= 0))
                {
                    g->jumpAfter = true;
                    g->jumpTarget = int32_t(target);
                    testAt = target;
                }
            }
            VMNumberExpression t;
            if (loopTest && testAt >= 0 && testAt < size && Decode(words, int32_t(testAt), size, offsetMap, &t, false) &&
                t.end == End::Branch && !t.argument && t.firstId == g->storeId)
            {
                g->testAfter = true;
                g->testAt = int32_t(testAt);
                g->testSteps = t.steps;
                std::memcpy(g->testOps, t.ops, sizeof t.ops);
                std::memcpy(g->testConstants, t.constants, sizeof t.constants);
                g->testKind = t.compareKind;
                g->testWith = t.compareWith;
                g->testOnTrue = t.branchOnTrue;
                g->testTarget = t.branchTarget;
                g->testBytes = t.bytes;
                g->testInstructions = t.instructions;
            }
        }
    }
    if (g->steps == 0 && g->end != End::Branch) return false;
    g->bytes = int32_t(p - (words + at / 4)) * 4;
    g->instructions = instructions;
    return true;
}

uint8_t* FirstAlone(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The expression handlers are lean; the push's general path is not.
    VM_Enter(ins, sp, c);
    const uint32_t word = ins->word;
    if ((word >> 24) == 0xC1) return DoPushLocal(ins, sp, c);
    if ((word & 0xFFFF) == 0xFFF1) return DoPushArgument(ins, sp, c);
    return DoPush(ins, sp, c);
}

// The constant step of opcode index op (one StepTaken takes, so it never
// fails) applied to a value.
[[gnu::always_inline]] inline double StepOf(uint8_t op, double v, double k)
{
    switch (op)
    {
    case 8:
        v = VM_MulReals(v, k);
        break;
    case 9:
        v = v / k;
        break;
    case 10:
        VM_RealStep<10>(0, v, k, &v);
        break;
    case 11:
        VM_RealStep<11>(0, v, k, &v);
        break;
    case 12:
        v = VM_AddReals(v, k);
        break;
    case 13:
        v = v - k;
        break;
    case 14:
        VM_RealStep<14>(0, v, k, &v);
        break;
    case 15:
        VM_RealStep<15>(0, v, k, &v);
        break;
    case 16:
        VM_RealStep<16>(0, v, k, &v);
        break;
    case 19:
        VM_RealStep<19>(0, v, k, &v);
        break;
    default:
        VM_RealStep<20>(0, v, k, &v);
        break;
    }
    return v;
}

// The constant steps applied to a value (longer chains than kFoldThenSteps
// takes, and the general forms').
[[gnu::noinline]] double Apply(const uint8_t* ops, const double* constants, int32_t steps, double v)
{
    for (int32_t i = 0; i < steps; ++i)
        v = StepOf(ops[i], v, constants[i]);
    return v;
}
} // namespace

namespace
{
// local = local + expression (or -): the push of the local at words[at], an
// expression left on the stack, the operator and the store back.
bool DecodeAccumulate(const uint32_t* words, int32_t at, int32_t size, const int32_t* offsetMap,
                      VMNumberExpression* g)
{
    const uint32_t* p = words + at / 4;
    if (int64_t{at} + 8 > size) return false;
    const uint32_t w = *p;
    const uint32_t opcode = w >> 24;
    if (!(w & 0x40000000u) || ((w >> 16) & 15) != VMT_VAR || !PlainRef(p[1])) return false;
    if (opcode != 0xC1 && !(opcode == 0xC0 && (w & 0xFFFF) == 0xFFF9)) return false;
    const int32_t id = int32_t(p[1] & 0x7FFFFFF);
    if (!Decode(words, at + 8, size, offsetMap, g, false) || g->end != End::Value) return false;
    const int64_t q = int64_t{at} + 8 + g->bytes;
    if (q + 12 > size) return false;
    const uint32_t op = words[q >> 2];
    const uint32_t index = (op >> 24) & 0x1F;
    if (!TypedOn(op, VMT_VAR) || ((op >> 8) & 15) != 0 || (index != 12 && index != 13)) return false;
    const uint32_t s = words[(q >> 2) + 1];
    if ((s >> 24) != 0x45 || ((s >> 16) & 0xFF) != (VMT_VAR | VMT_VAR << 4) || (s & 0xFFFF) != 0xFFF9 ||
        !PlainRef(words[(q >> 2) + 2]) || int32_t(words[(q >> 2) + 2] & 0x7FFFFFF) != id)
        return false;
    g->end = End::Accumulate;
    g->storeId = id;
    g->accumulateOp = uint8_t(index);
    g->bytes = int32_t(q + 12 - at);
    g->instructions += 3;
    return true;
}
} // namespace

namespace
{
// The shapes of the steps, chosen at preparation: none, one add (a sub of k
// is the add of -k), one multiply, a multiply then an add, any of those then
// one or two steps of any operator (x % 3, (x * 75 + 74) % 65537, (x >> 3) & 7,
// (i % 5) * 2), or the steps one by one (which also compares with
// VM_CompareNumbers, for constants that are not numbers).
enum Steps
{
    kNoSteps,
    kAdd,
    kMul,
    kMulAdd,
    kFoldThenSteps,
    kStepwise,
};

// The shape of the steps, with the multiply and add of the folded ones:
// each gives the same bits as the steps one by one. Division and longer
// chains keep their steps; with *then (the expression's own steps, not a
// test's), one or two last steps after the longest start that folds are
// kFoldThenSteps, the steps in *then (the fold as a multiply and add either
// way: times 1 and plus -0 give any number's own bits). Constants must be
// numbers, so that no NaN's sign could differ.
Steps Fold(const uint8_t* ops, const double* constants, int32_t steps, double* multiply, double* add,
           int32_t* then = nullptr)
{
    *multiply = 1;
    *add = -0.0;
    for (int32_t i = 0; i < steps; ++i)
        if (!std::isfinite(constants[i])) return kStepwise;
    if (then)
    {
        if (const Steps whole = Fold(ops, constants, steps, multiply, add); whole != kStepwise) return whole;
        for (int32_t start = std::min(steps - 1, 2); start >= 0 && steps - start <= 2; --start)
            if (Fold(ops, constants, start, multiply, add) != kStepwise)
            {
                *then = steps - start;
                return kFoldThenSteps;
            }
        return kStepwise;
    }
    if (steps == 0) return kNoSteps;
    // A multiply, an add or a sub first; only a multiply may have an add or sub after it.
    if (steps > 2 || (ops[0] != 8 && ops[0] != 12 && ops[0] != 13) || (steps == 2 && ops[0] != 8))
        return kStepwise;
    int32_t i = 0;
    if (ops[0] == 8) *multiply = constants[i++];
    if (i == steps) return kMul;
    if (ops[i] != 12 && ops[i] != 13) return kStepwise;
    *add = ops[i] == 12 ? constants[i] : -constants[i];
    return i == 0 ? kAdd : kMulAdd;
}

// The states of a compared difference in which a compare of that kind holds:
// bit 0 within the epsilon, bit 1 below it, bit 2 above it, bit 3 NaN.
// With a number to compare with, a NaN difference comes only from a NaN
// value, which only "not equal" takes (as VM_CompareNumbers does).
uint8_t HoldsIn(int32_t kind)
{
    switch (kind)
    {
    case 1:
        return 2;
    case 2:
        return 1 | 2;
    case 3:
        return 1;
    case 4:
        return 2 | 4 | 8;
    case 5:
        return 1 | 4;
    default:
        return 4;
    }
}

// Masks that one compare of the difference d, turned to one side (times
// side, an exact negation when -1), decides: the states in which
// side * d < -e holds (below: d < -e, or above: d > e) or side * d <= e does
// (below or within: d <= e, or within or above: d >= -e), whether the branch
// is taken there (Beyond) or in the other states, NaN among them.
enum CompareForm : uint8_t
{
    kLess,
    kAtMost,
    // Within the epsilon or not (== and !=): one test of the difference's
    // size, which a NaN fails, as "not equal" takes it.
    kWithin,
    kAnyState,
};

struct OneSided
{
    uint8_t form;
    int8_t side;
    bool takenBeyond; // taken where the compare holds
};

OneSided FormOf(uint8_t mask)
{
    switch (mask)
    {
    case 2:
        return {kLess, 1, true};
    case 1 | 4 | 8:
        return {kLess, 1, false};
    case 4:
        return {kLess, -1, true};
    case 1 | 2 | 8:
        return {kLess, -1, false};
    case 1 | 2:
        return {kAtMost, 1, true};
    case 4 | 8:
        return {kAtMost, 1, false};
    case 1 | 4:
        return {kAtMost, -1, true};
    case 2 | 8:
        return {kAtMost, -1, false};
    case 1:
        return {kWithin, 1, true};
    case 2 | 4 | 8:
        return {kWithin, 1, false};
    default:
        return {kAnyState, 1, true};
    }
}

// The bit step of opcode index op (and 14, or 15, xor 16, shl 19, shr 20)
// by the constant k as VM_RealStep takes it: false for any other operator.
bool MakeBitStep(uint8_t op, double k, VMBitStep* step)
{
    const int64_t b = NumberText_TruncInt64(k);
    *step = VMBitStep();
    switch (op)
    {
    case 14:
        step->mask = b;
        return true;
    case 15:
        step->set = b;
        return true;
    case 16:
        step->flip = b;
        return true;
    case 19:
        step->left = uint8_t(b & 63);
        return true;
    case 20:
        step->right = uint8_t(b & 63);
        return true;
    default:
        return false;
    }
}

// The marked operator of a bit step: exact where its result is one a real
// holds as it is, for any value it takes (a whole number of 53 bits or
// fewer, as every truncated real is): a shift right of one keeps fewer
// bits, an and with a mask below 2^53 stays within it.
uint8_t BitStepOp(uint8_t op, const VMBitStep& step)
{
    const bool shiftRight = op == 20;
    const bool smallMask = op == 14 && step.mask >= 0 && step.mask < (int64_t(1) << 53);
    return uint8_t(op | kBitStep | (shiftRight || smallMask ? kExactBits : 0));
}

// An and, or or xor after an exact bit step ((x >> 3) & 7, x & 255 | 256):
// the second step takes the first's whole number as it is, and each bit of
// the two in turn is one of 0, 1, its own bit or its complement, which one
// step gives: the bits it makes of none and of all ones tell which. One step
// then does both, the same bits.
void MergeBitSteps(VMNumberExpression* g)
{
    const uint8_t first = g->thenOps[0], second = g->thenOps[1];
    if (!(first & kBitStep) || !(first & kExactBits) || !(second & kBitStep)) return;
    VMBitStep& a = g->thenBits[0];
    const VMBitStep& b = g->thenBits[1];
    if (b.left != 0 || b.right != 0) return;
    // The steps after the shifts, on y.
    const auto bits = [&](int64_t y) { return BitStepOf(b, ((y & a.mask) | a.set) ^ a.flip); };
    const int64_t none = bits(0), all = bits(-1);
    a.mask = none ^ all;
    a.set = 0;
    a.flip = none;
    g->thenOps[1] = 0;
}

void Finish(VMNumberExpression* g)
{
    int32_t then = 0;
    g->shape = Fold(g->ops, g->constants, g->steps, &g->multiply, &g->add, &then);
    for (int32_t i = 0; g->shape == kFoldThenSteps && i < then; ++i)
    {
        g->thenOps[i] = g->ops[g->steps - then + i];
        g->thenWith[i] = g->constants[g->steps - then + i];
        // A whole division or remainder by a whole constant (i % 4, i div 7):
        // the divisor's tests made here once (see FoldStep).
        const double k = g->thenWith[i];
        if ((g->thenOps[i] == 10 || g->thenOps[i] == 11) && k == std::trunc(k) && k != 0 && k != -1 &&
            std::fabs(k) <= 2147483647.0)
            g->thenOps[i] |= kByWholeConstant;
        if (MakeBitStep(g->thenOps[i], k, &g->thenBits[i]))
            g->thenOps[i] = BitStepOp(g->thenOps[i], g->thenBits[i]);
    }
    MergeBitSteps(g);
    // Times 1 plus -0 gives every value its own bits: no fold to make.
    g->folds = !(g->multiply == 1 && g->add == 0 && std::signbit(g->add));
    if (g->end == End::Branch)
    {
        g->with = g->compareWith;
        g->takenMask = g->branchOnTrue ? HoldsIn(g->compareKind) : uint8_t(~HoldsIn(g->compareKind) & 15);
        if (!std::isfinite(g->with)) g->shape = kStepwise;
    }
    if (g->testAfter)
    {
        g->with = g->testWith;
        g->takenMask = g->testOnTrue ? HoldsIn(g->testKind) : uint8_t(~HoldsIn(g->testKind) & 15);
        g->testShape = Fold(g->testOps, g->testConstants, g->testSteps, &g->testMultiply, &g->testAdd);
        if (!std::isfinite(g->with)) g->testShape = kStepwise;
    }
    const OneSided form = FormOf(g->takenMask);
    g->compareForm = form.form;
    g->side = form.side;
    g->takenBeyond = form.takenBeyond;
}
} // namespace

namespace
{
// The group at at when it is a loop's step the fast forms can run after
// another group: a local's number plus or times constants stored back into
// it, then the test of it, with no steps of its own (i = i + 1; i < n; bf).
// The step is one add (or sub) of a constant.
VMNumberExpression* DecodeLoopStep(const uint32_t* words, int32_t at, int32_t size, const int32_t* offsetMap)
{
    VMNumberExpression g;
    if (at < 0 || at >= size || !Decode(words, at, size, offsetMap, &g)) return nullptr;
    g.at = at;
    Finish(&g);
    if (g.end != End::Store || !g.testAfter || g.argument || g.firstId != g.storeId || g.shape != kAdd ||
        g.testShape != kNoSteps)
        return nullptr;
    return new VMNumberExpression(g);
}
} // namespace

namespace
{
// Whether conv.v.i at o is followed by push.v of an element of a local's,
// global's or self's array (1; 3 for a local's where the plain pop.v.v into
// a local comes after it) or by pop.v.v of a value into one (2); 0 for
// anything else.
uint8_t IndexedAccessAt(const uint32_t* words, int64_t o, int32_t size)
{
    if (o < 0 || o + 12 > size) return 0;
    const uint32_t conv = words[o >> 2];
    if (((conv >> 24) & 0x1F) != 7 || (conv & 0x40000000u) || ((conv >> 8) & 15) != 0 ||
        ((conv >> 16) & 15) != VMT_VAR || ((conv >> 20) & 15) != VMT_INT)
        return 0;
    const uint32_t w = words[(o >> 2) + 1];
    const int16_t target = int16_t(w & 0xFFFF);
    if (!(w & 0x40000000u) || ((w >> 16) & 15) != VMT_VAR || (words[(o >> 2) + 2] & 0xF0000000u) != 0x20000000u ||
        (target != TARGET_LOCAL && target != TARGET_GLOBAL && target != TARGET_SELF))
        return 0;
    const uint32_t index = (w >> 24) & 0x1F;
    // (The read into a local for a local's array alone: no case reads a
    // global's or self's elements so.)
    if (index == 0) return target == TARGET_LOCAL && VM_LocalStoreFollows(w, words, o + 4, size) ? 3 : 1;
    return index == 5 && ((w >> 20) & 15) == VMT_VAR ? 2 : 0;
}
} // namespace

VMNumberExpression* VM_DecodeNumberExpression(const uint32_t* words, int32_t at, int32_t size,
                                              const int32_t* offsetMap)
{
    VMNumberExpression g;
    bool found = Decode(words, at, size, offsetMap, &g);
    if (!found)
    {
        g = VMNumberExpression();
        found = DecodeAccumulate(words, at, size, offsetMap, &g);
    }
    if (!found) return nullptr;
    g.at = at;
    Finish(&g);
    if (g.end == End::Accumulate || (g.end == End::Store && !g.jumpAfter && !g.testAfter))
        g.stepAfter = DecodeLoopStep(words, at + g.bytes, size, offsetMap);
    if (g.end == End::Value) g.indexed = IndexedAccessAt(words, int64_t(at) + g.bytes, size);
    return new VMNumberExpression(g);
}

void VM_ResolveNumberExpression(VMNumberExpression* g, const VMOp* ops, const int32_t* offsetMap)
{
    if (g->stepAfter) VM_ResolveNumberExpression(g->stepAfter, ops, offsetMap);
    if (g->end == End::Branch)
    {
        g->taken = ops + offsetMap[g->branchTarget >> 2];
        g->notTaken = ops + offsetMap[g->at >> 2] + g->instructions;
    }
    g->after = ops + offsetMap[g->at >> 2] + g->instructions;
    if (g->indexed) g->access = g->after + 1; // after the conv
    if (g->jumpAfter) g->jumpOp = ops + offsetMap[g->jumpTarget >> 2];
    if (g->testAfter)
    {
        g->taken = ops + offsetMap[g->testTarget >> 2];
        g->notTaken = ops + offsetMap[g->testAt >> 2] + g->testInstructions;
    }
    g->beyond = g->takenBeyond ? g->taken : g->notTaken;
    g->within = g->takenBeyond ? g->notTaken : g->taken;
}

bool VM_NumberExpressionGoesToLean(const VMNumberExpression* g, bool (*lean)(const VMOp*))
{
    bool any = false;
    const auto all = [&](const VMOp* a, const VMOp* b)
    {
        any = true;
        return a && b && lean(a) && lean(b);
    };
    if ((g->end == End::Branch || g->testAfter) && !all(g->taken, g->notTaken)) return false;
    if (g->jumpAfter && !all(g->jumpOp, g->jumpOp)) return false;
    if (g->stepAfter && !all(g->stepAfter->taken, g->stepAfter->notTaken)) return false;
    return any;
}

bool VM_NumberExpressionPasses(const VMNumberExpression* expression)
{
    // The group's last record is its last operator's.
    return expression->end == End::Value && !expression->indexed && expression->after &&
           expression->after[-1].resultStep;
}

void VM_FreeNumberExpression(VMNumberExpression* expression)
{
    if (expression) delete expression->stepAfter;
    delete expression;
}

namespace
{
// The shapes of a group, each with its own handler, so that the branches of
// one shape's run are not shared with (and mispredicted by) the others'.
enum Form
{
    kValue,
    kPass,  // a value that the operator after the group takes in a register (its result step)
    kIndex, // a value, the index of the element access after it (indexed)
    kStore,     // store, maybe with the b after it
    kStoreTest, // store, then the test of the stored local
    kBranch,
    kAccumulate,
};

template <Steps S> [[gnu::always_inline]] inline double Evaluate(const VMNumberExpression& g, double v)
{
    if constexpr (S == kNoSteps)
        return v;
    else if constexpr (S == kAdd)
        return VM_AddReals(v, g.add);
    else if constexpr (S == kMul)
        return VM_MulReals(v, g.multiply);
    else if constexpr (S == kMulAdd)
        return VM_AddReals(VM_MulReals(v, g.multiply), g.add);
    else
        return Apply(g.ops, g.constants, g.steps, v);
}

// A step after the fold, where a remainder of numbers other than whole
// int32 ones fails rather than calls fmod: the fold's handlers then make no
// call, and so need no frame.
[[gnu::always_inline]] inline bool FoldStep(uint8_t op, double v, double k, double* out)
{
    if (__builtin_expect(op & kByWholeConstant, 0))
    {
        // By a whole constant of int32 range, not 0 or -1 (marked so at
        // preparation): the divisor's tests of VM_WholeMod and of the whole
        // division's step hold already, so only the value's are made.
        if (op == (10 | kByWholeConstant))
        {
            *out = double(NumberText_TruncInt64(v) / int64_t(k));
            return true;
        }
        if (!(std::fabs(v) <= 2147483647.0)) return false;
        const int64_t a = int64_t(v);
        if (double(a) != v) return false;
        // Both within int32 and the divisor not -1: the narrower division is exact and quicker.
        const int32_t m = int32_t(a) % int32_t(k);
        *out = m == 0 ? std::copysign(0.0, v) : double(m);
        return true;
    }
    if (op == 11) return VM_WholeMod(v, k, out);
    *out = StepOf(op, v, k);
    return true;
}

// Evaluate, or false, nothing changed, where the steps must run as
// themselves (a fold's remainder that FoldStep leaves).
template <Steps S> [[gnu::always_inline]] inline bool Evaluated(const VMNumberExpression& g, double v, double* out)
{
    if constexpr (S == kFoldThenSteps)
    {
        const double f = g.folds ? VM_AddReals(VM_MulReals(v, g.multiply), g.add) : v;
        const uint8_t first = g.thenOps[0], second = g.thenOps[1];
        double t;
        // The bit steps laid out apart (expected not taken): laid out in line,
        // the other steps' path ran slower (whole divisions a tenth slower).
        if (__builtin_expect(first & kBitStep, 0))
        {
            const int64_t a = BitStepOf(g.thenBits[0], NumberText_TruncInt64(f));
            if (second & kBitStep)
            {
                // After an exact bit step the next goes on with the whole
                // number itself: its real truncates back to it.
                const int64_t b = (first & kExactBits) ? a : NumberText_TruncInt64(double(a));
                *out = double(BitStepOf(g.thenBits[1], b));
                return true;
            }
            t = double(a);
        }
        else if (!FoldStep(first, f, g.thenWith[0], &t))
            return false;
        if (!second)
        {
            *out = t;
            return true;
        }
        if (__builtin_expect(second & kBitStep, 0))
        {
            *out = double(BitStepOf(g.thenBits[1], NumberText_TruncInt64(t)));
            return true;
        }
        return FoldStep(second, t, g.thenWith[1], out);
    }
    else
    {
        *out = Evaluate<S>(g, v);
        return true;
    }
}

template <Steps S> [[gnu::always_inline]] inline double EvaluateTest(const VMNumberExpression& g, double v)
{
    if constexpr (S == kNoSteps)
        return v;
    else if constexpr (S == kAdd)
        return VM_AddReals(v, g.testAdd);
    else if constexpr (S == kMul)
        return VM_MulReals(v, g.testMultiply);
    else if constexpr (S == kMulAdd)
        return VM_AddReals(VM_MulReals(v, g.testMultiply), g.testAdd);
    else
        return Apply(g.testOps, g.testConstants, g.testSteps, v);
}

// The record to go on at after a compare: by a branch, never a select, so
// that the processor runs on into the predicted record while the compare
// is still being worked out (a select would hold every load of the next
// handler back until the compare is known).
[[gnu::always_inline]] inline const VMOp* Pick(bool taken, const VMOp* ifTaken, const VMOp* otherwise)
{
    if (taken)
    {
        asm volatile("" : "+r"(ifTaken));
        return ifTaken;
    }
    return otherwise;
}

// The record the branch goes on at for the value t: the state of t - with
// picks a bit of the mask, no switch on the kind. The orders (less, less or
// equal, greater, greater or equal, by bt or bf) need only one compare of
// the difference, turned to one side; a NaN difference falls on the right
// side of each by itself.
[[gnu::always_inline]] inline const VMOp* Branch(const VMNumberExpression& g, double t)
{
    const double e = g_GMLMathEpsilon;
    const double d = t - g.with;
    if (__builtin_expect(g.compareForm == kLess, 1)) return Pick(d * g.side < -e, g.beyond, g.within);
    if (__builtin_expect(g.compareForm == kAtMost, 1)) return Pick(d * g.side <= e, g.beyond, g.within);
    if (g.compareForm == kWithin) return Pick(std::fabs(d) <= e, g.beyond, g.within);
    const uint32_t state = d != d ? 3u : uint32_t(d < -e) | uint32_t(d > e) << 1;
    return Pick((g.takenMask >> state) & 1, g.taken, g.notTaken);
}

template <Form F> uint8_t* General(const VMOp* ins, uint8_t* sp, VMContext* c);

// The loop's step after a group (see stepAfter) on its local's slot, which
// holds a number: an add, as DecodeLoopStep takes only those.
// Goes on at a branch's or jump's target: by the step that stores nothing
// in the form put in place where every such target is lean (Lean), else by
// the one that stores.
template <bool Lean> [[gnu::always_inline]] inline uint8_t* StraightOn(const VMOp* next, uint8_t* sp, VMContext* c)
{
    // The groups that branch or jump leave the stack as they found it.
    if constexpr (Lean)
        return VM_NextLeanAfterPop(next, sp, c);
    else
        return VM_NextAfterPop(next, sp, c);
}
template <bool Lean> [[gnu::always_inline]] inline uint8_t* GoTo(const VMOp* next, uint8_t* sp, VMContext* c)
{
    if (__builtin_expect(VM_PumpDue(), 0)) return VM_PumpAndNext(next - 1, next, sp, c);
    return StraightOn<Lean>(next, sp, c);
}

// The same after a compare that chose next: counted only when the branch is
// taken. The record after the test lies ahead, and a step ahead never closes
// a loop, so every loop still turns through a count.
template <bool Lean>
[[gnu::always_inline]] inline uint8_t* GoOn(const VMNumberExpression& g, const VMOp* next, uint8_t* sp, VMContext* c)
{
    if (next == g.notTaken) return StraightOn<Lean>(next, sp, c);
    return GoTo<Lean>(next, sp, c);
}

// The same after a store and the test of the stored local: where the b back
// to the test was fused in between (a loop's turn), it counts as the b does,
// whichever way the test goes on; a loop that goes on by the test's untaken
// way has no other count.
template <bool Lean>
[[gnu::always_inline]] inline uint8_t* GoOnAfterTest(const VMNumberExpression& g, const VMOp* next, uint8_t* sp,
                                                     VMContext* c)
{
    if (g.jumpAfter) return GoTo<Lean>(next, sp, c);
    return GoOn<Lean>(g, next, sp, c);
}

template <bool Lean>
[[gnu::always_inline]] inline uint8_t* StepOn(RValue* slot, const VMNumberExpression& step, uint8_t* sp,
                                              VMContext* c)
{
    const double v = VM_AddReals(slot->val, step.add);
    slot->val = v;
    slot->flags = 0;
    return GoOnAfterTest<Lean>(step, Branch(step, v), sp, c);
}

// The same at next: from the inline slots when its local is a number there;
// else the step's own record runs it.
template <bool Lean>
[[gnu::always_inline]] inline uint8_t* RunStep(const VMNumberExpression& step, const VMOp* next, uint8_t* sp,
                                               VMContext* c, const VMInlineLocals& locals)
{
    RValue* slot = locals[step.firstId];
    // The step's own record holds a number expression (lean).
    if (__builtin_expect(!slot || slot->Kind() != VALUE_REAL, 0)) return VM_NextLean(next, sp, c);
    return StepOn<Lean>(slot, step, sp, c);
}

// A branching group whose first value, first (null where there is none in
// reach), is no real. A struct, array or undefined compared with the number
// constant for == or != (node != noone) is equal to none, as the general
// compare decides it: the branch goes on here, nothing pushed. Anything else
// runs the first push alone. Out of line and cold, so that the shapes' fast
// paths keep their registers.
template <bool Lean>
[[gnu::noinline, gnu::cold]] uint8_t* BranchOnFirstNotReal(const VMOp* ins, uint8_t* sp, VMContext* c,
                                                          const RValue* first)
{
    const VMNumberExpression& g = *ins->expression;
    if (first && g.steps == 0 && (g.compareKind == 3 || g.compareKind == 4) &&
        VM_EqualsNoNumber(first))
        return GoOn<Lean>(g, Pick((g.compareKind == 4) == g.branchOnTrue, g.taken, g.notTaken), sp, c);
    return FirstAlone(ins, sp, c);
}

// Same: a store into the local the expression starts from (i = i + 1, a
// loop's step; x = x * k), set at preparation: its slot is the one already
// read, and holds a real.
template <Form F, Steps S, Steps T, bool Step, bool Lean, bool Same>
uint8_t* FirstStore(const VMOp* ins, uint8_t* sp, VMContext* c);

template <Form F, Steps S, Steps T, bool Fast, bool Step = false, bool Lean = false, bool Same = false>
[[gnu::always_inline]] inline uint8_t* Body(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    static_assert(!Same || (Fast && (F == kStore || F == kStoreTest)));
    const VMNumberExpression& g = *ins->expression;
    // Shapes that store read the slots once for both lookups; the others
    // only when the first value is a local.
    constexpr bool kStores = F == kStore || F == kStoreTest || F == kAccumulate;
    VMInlineLocals inlineLocals;
    if constexpr (Fast && kStores) inlineLocals = VMInlineLocals(c);
    const RValue* first;
    if (!Same && g.argument)
    {
        const int32_t k = g.firstId - (g_InstanceBuiltinCount + 2);
        first = k >= 0 && k < c->argCount && c->args ? &c->args[k] : nullptr;
    }
    else if constexpr (Fast)
    {
        if constexpr (!kStores) inlineLocals = VMInlineLocals(c);
        first = inlineLocals[g.firstId];
        if (__builtin_expect(!first, 0)) return General<F>(ins, sp, c);
    }
    else
        first = c->locals ? VM_LocalSlot(c->locals, g.firstId) : nullptr;
    if (__builtin_expect(!first || first->Kind() != VALUE_REAL, 0))
    {
        if constexpr (F == kBranch) return BranchOnFirstNotReal<Lean>(ins, sp, c, first);
        return FirstAlone(ins, sp, c);
    }
    if constexpr (F == kAccumulate)
    {
        // Both operands numbers: the general add or sub gives their sum or
        // difference, stored back into the number's own plain slot.
        RValue* total;
        if constexpr (Fast)
        {
            total = inlineLocals[g.storeId];
            if (__builtin_expect(!total, 0)) return General<F>(ins, sp, c);
        }
        else
            total = c->locals ? VM_LocalSlot(c->locals, g.storeId) : nullptr;
        if (!total || total->Kind() != VALUE_REAL) return FirstAlone(ins, sp, c);
        double e;
        if (!Evaluated<S>(g, first->val, &e)) return FirstAlone(ins, sp, c);
        total->val = g.accumulateOp == 12 ? VM_AddReals(total->val, e) : total->val - e;
    }
    else if constexpr (F == kStore || F == kStoreTest)
    {
        // Only a store that moves a number into a plain slot is done here.
        RValue* slot;
        if constexpr (Same)
            slot = const_cast<RValue*>(first);
        else if constexpr (Fast)
        {
            slot = inlineLocals[g.storeId];
            if (__builtin_expect(!slot, 0)) return FirstStore<F, S, T, Step, Lean, Same>(ins, sp, c);
        }
        else
        {
            KXObjectBase* locals = VM_Locals(c);
            slot = locals ? VM_LocalSlotForStore(locals, g.storeId) : nullptr;
        }
        if (!slot) return FirstAlone(ins, sp, c);
        if constexpr (!Same)
        {
            const uint32_t kind = slot->Kind();
            if (kind != VALUE_REAL && kind != VALUE_UNSET && !RValue_IsPlainNumberKind(kind))
                return FirstAlone(ins, sp, c);
        }
        double v;
        if (!Evaluated<S>(g, first->val, &v)) return FirstAlone(ins, sp, c);
        slot->val = v;
        slot->flags = 0;
        slot->kind = VALUE_REAL;
        if constexpr (F == kStoreTest)
        {
            // The test reads the local just stored: v itself.
            const double t = EvaluateTest<T>(g, v);
            const VMOp* next;
            if constexpr (T == kStepwise)
                next =
                    Pick(VM_CompareNumbers(g.testKind, t, g.testWith) == g.testOnTrue, g.taken, g.notTaken);
            else
                next = Branch(g, t);
            return GoOnAfterTest<Lean>(g, next, sp, c);
        }
        else if (g.jumpAfter)
            return GoTo<Lean>(g.jumpOp, sp, c);
    }
    else if constexpr (F == kBranch)
    {
        double v;
        if (!Evaluated<S>(g, first->val, &v)) return FirstAlone(ins, sp, c);
        const VMOp* next;
        if constexpr (S == kStepwise)
            next = Pick(VM_CompareNumbers(g.compareKind, v, g.compareWith) == g.branchOnTrue, g.taken,
                        g.notTaken);
        else
            next = Branch(g, v);
        // A long-running loop keeps the window alive as the branch does.
        return GoOn<Lean>(g, next, sp, c);
    }
    else
    {
        double v;
        if (!Evaluated<S>(g, first->val, &v)) return FirstAlone(ins, sp, c);
        if constexpr (Fast && F == kIndex)
        {
            // The element access at index v, as the conv and the access
            // would make it; anything else pushes v for them.
            const VMOp* access = g.access;
            if (g.indexed == 2)
            {
                if (RValue* element = VM_IndexedStore(c, access, sp, v))
                    return StoreNumberItem(element, VMT_VAR, sp, access + 1, c);
            }
            else if (g.indexed == 3)
                return VM_IndexedToLocal(access, v, sp, c);
            else
                return VM_IndexedRead(c, access, v, sp);
        }
        if constexpr (Fast && F == kPass)
            if (const VMResultStep step = g.after[-1].resultStep) return VM_ToResultStep(step, g.after, sp, c, v);
        // Written bytewise: above an int32 item the slot lies 4 bytes off a value's alignment.
        VM_WriteReal(reinterpret_cast<uint8_t*>(VM_PushVarSlot(c, sp)), v);
    }
    if constexpr (Fast && Step && (F == kStore || F == kAccumulate))
        return RunStep<Lean>(*g.stepAfter, g.after, sp, c, inlineLocals);
    // What follows a group (a store, a call, an element access, the next
    // statement) is mostly no lean handler: the step that stores serves it
    // best. Only the loop's step above is known to be one.
    return VM_Next(g.after, sp, c);
}

// Locals outside the inline slots (or none yet): one general form per
// group shape, stepwise, which gives the same results as the folded ones.
template <Form F> [[gnu::noinline]] uint8_t* General(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // This path may make the frame's locals or a member slot (allocations).
    VM_Enter(ins, sp, c);
    return Body<F, kStepwise, kStepwise, false>(ins, sp, c);
}

// A store whose local has no inline slot, mostly the frame's first store:
// the locals are made where the general store would make them (its first
// operand read, a real), and the fast step runs on them; any other store
// takes the general one.
template <Form F, Steps S, Steps T, bool Step, bool Lean, bool Same>
[[gnu::noinline]] uint8_t* FirstStore(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // Making the locals allocates.
    VM_Enter(ins, sp, c);
    if (c->locals || c->localsGiven != VM_LOCALS_LAZY || !VM_MakeLazyLocals(c) ||
        !VMInlineLocals(c)[ins->expression->storeId])
        return General<F>(ins, sp, c);
    return Body<F, S, T, true, Step, Lean, Same>(ins, sp, c);
}

template <Form F, Steps S, Steps T = kStepwise, bool Step = false, bool Lean = false, bool Same = false>
uint8_t* NumberExpression(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return Body<F, S, T, true, Step, Lean, Same>(ins, sp, c);
}

// The handler of a shape; for those that may end in a branch, a jump or a
// loop's step, with its twin that goes on there without storing.
template <Form F, Steps S, Steps T, bool Step, bool Same> VMHandler WithTwin()
{
    if constexpr (F == kValue || F == kPass || F == kIndex || (F == kAccumulate && !Step))
        return NumberExpression<F, S, T, Step>;
    else
        return VM_LeanTwin(NumberExpression<F, S, T, Step, false, Same>,
                           NumberExpression<F, S, T, Step, true, Same>);
}

template <Form F, Steps T = kStepwise, bool Step = false, bool Same = false> VMHandler ByShape(int32_t shape)
{
    switch (shape)
    {
    case kNoSteps:
        return WithTwin<F, kNoSteps, T, Step, Same>();
    case kAdd:
        return WithTwin<F, kAdd, T, Step, Same>();
    case kMul:
        return WithTwin<F, kMul, T, Step, Same>();
    case kMulAdd:
        return WithTwin<F, kMulAdd, T, Step, Same>();
    case kFoldThenSteps:
        return WithTwin<F, kFoldThenSteps, T, Step, Same>();
    default:
        return WithTwin<F, kStepwise, T, Step, Same>();
    }
}

// The store forms, by whether the store goes back into the first value's local.
template <Form F, Steps T = kStepwise, bool Step = false> VMHandler StoreByShape(const VMNumberExpression* g)
{
    if (!g->argument && g->firstId == g->storeId) return ByShape<F, T, Step, true>(g->shape);
    return ByShape<F, T, Step>(g->shape);
}

} // namespace

bool VM_IsLoopTestOf(const VMOp* test, int32_t id)
{
    // A string constant's push holds its string where others hold the expression.
    if (((test->word >> 24) & 0x1F) > 1 || test->handler == DoPushString || !test->expression) return false;
    const VMNumberExpression& g = *test->expression;
    return g.end == End::Branch && g.shape == kNoSteps && !g.argument && g.firstId == id;
}

uint8_t* VM_JumpToLoopTest(const VMOp* jump, uint8_t* sp, VMContext* c, double v)
{
    // The b back, counted as it counts itself; the test then reads v, as
    // it would from the local's slot. It goes on by the run entry: a loop's
    // body and what follows the loop mostly begin with lean handlers, which
    // then store nothing; any other stores the record and stack pointer there.
    const VMOp* test = jump->target;
    if (__builtin_expect(VM_PumpDue(), 0)) return VM_PumpAndNext(jump, test, sp, c);
    const VMNumberExpression& g = *test->expression;
    return GoOn<true>(g, Branch(g, v), sp, c);
}

VMHandler VM_NumberExpressionHandler(const VMNumberExpression* expression)
{
    const int32_t shape = expression->shape;
    switch (expression->end)
    {
    case End::Store:
        if (!expression->testAfter)
            return VM_Lean(expression->stepAfter ? StoreByShape<kStore, kStepwise, true>(expression)
                                                 : StoreByShape<kStore>(expression));
        switch (expression->testShape)
        {
        case kNoSteps:
            return VM_Lean(StoreByShape<kStoreTest, kNoSteps>(expression));
        case kAdd:
            return VM_Lean(StoreByShape<kStoreTest, kAdd>(expression));
        case kMul:
            return VM_Lean(StoreByShape<kStoreTest, kMul>(expression));
        case kMulAdd:
            return VM_Lean(StoreByShape<kStoreTest, kMulAdd>(expression));
        default:
            return VM_Lean(StoreByShape<kStoreTest, kStepwise>(expression));
        }
    case End::Branch:
        return VM_Lean(ByShape<kBranch>(shape));
    case End::Accumulate:
        return VM_Lean(expression->stepAfter ? ByShape<kAccumulate, kStepwise, true>(shape)
                                             : ByShape<kAccumulate>(shape));
    default:
        if (expression->indexed) return VM_Lean(ByShape<kIndex>(shape));
        // The form that hands its value on, put in place where the operator
        // after the group takes it (VM_NumberExpressionPasses).
        return VM_PassingTwin(VM_Lean(ByShape<kValue>(shape)), VM_Lean(ByShape<kPass>(shape)));
    }
}

namespace
{
// x = x + e, e's records pushing only plain locals, arguments and number
// constants and working out numbers (chosen at preparation,
// VM_HeldBackPushesOf): x's push is held back while x holds a real, and
// the add reads x from its slot and stores the sum there, the push and
// the pop never made. Nothing between them writes x, so x holds a real at
// the add exactly where it did at the push. Where it does not, the push
// was made and the add and the store run as themselves.
uint8_t* HeldBackPush(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const RValue* slot = VMInlineLocals(c)[ins->id];
    if (__builtin_expect(slot && slot->Kind() == VALUE_REAL, 1)) return VM_NextLeanAfterPop(ins + 1, sp, c);
    return DoPushLocal(ins, sp, c);
}

// The add, the pushed x below the right operand at sp, or x in its slot.
// A right operand that is no number (a string: an error to raise) takes
// the general add with x put under it as the push would have left it
// (every instruction starts with room for one more item): the item, of
// whatever size its tags give, moved down a value's room.
[[gnu::noinline]] uint8_t* AddIntoHeldLocalGeneral(const VMOp* ins, uint8_t* sp, VMContext* c, const RValue* held)
{
    if (held)
    {
        int32_t bytes = 4;
        while (bytes < 16 && sp + bytes < VM_Limit(c) && *VM_Tag(c, sp + bytes) == TAG_CONT)
            bytes += 4;
        uint8_t* top = sp - 16;
        std::memmove(top, sp, size_t(bytes));
        std::memmove(VM_Tag(c, top), VM_Tag(c, sp), size_t(bytes / 4));
        VM_WriteReal(top + bytes, held->val);
        VM_SetTags(c, top + bytes, 16, TAG_VAR, TAG_CONT);
        sp = top;
    }
    VM_Enter(ins, sp, c);
    return DoAddStrings(ins, sp, c);
}

uint8_t* AddIntoHeldLocal(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    RValue* slot = VMInlineLocals(c)[ins[1].id];
    if (__builtin_expect(!slot || slot->Kind() != VALUE_REAL, 0)) return AddIntoHeldLocalGeneral(ins, sp, c, nullptr);
    double r;
    if (__builtin_expect(!VM_IsItem(c, sp, VMT_VAR) || !VM_NumberItem(sp, VMT_VAR, &r), 0))
        return AddIntoHeldLocalGeneral(ins, sp, c, slot);
    slot->val = VM_AddReals(slot->val, r);
    slot->flags = 0;
    *VM_Tag(c, sp) = TAG_FREE;
    return VM_NextLeanAfterPop(ins + 2, sp + 16, c);
}

// Its result step: the right operand in a register from the operator before.
uint8_t* AddIntoHeldLocalTaking(const VMOp* ins, uint8_t* sp, VMContext* c, double r)
{
    RValue* slot = VMInlineLocals(c)[ins[1].id];
    if (__builtin_expect(slot && slot->Kind() == VALUE_REAL, 1))
    {
        slot->val = VM_AddReals(slot->val, r);
        slot->flags = 0;
        return VM_NextLeanAfterPop(ins + 2, sp, c);
    }
    return VM_ResultAlone(ins, sp, c, r);
}
} // namespace

VMHandler VM_HeldBackPushHandler()
{
    return VM_Lean(HeldBackPush);
}

VMHandler VM_AddIntoHeldLocalHandler()
{
    return VM_Lean(VM_TakesResult(AddIntoHeldLocal, AddIntoHeldLocalTaking));
}

namespace
{
// push.l of a plain local (argument: push.v of argumentN), conv.v.b and the
// bt or bf after it (checked at preparation), if (a): a real's or a bool's
// truth (above a half, as conv.v.b takes it) read straight from its slot
// decides the branch, the three in one step, counted when taken as the
// fused compares count. Anything else runs the push alone, and the
// conversion and the branch as themselves.
template <bool argument, bool onTrue, bool Lean>
uint8_t* BranchOnTruthOf(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (const RValue* v = VM_OperandValue<argument>(ins, c); __builtin_expect(v != nullptr, 1))
    {
        const uint32_t kind = v->Kind();
        if (__builtin_expect(kind == VALUE_REAL || kind == VALUE_BOOL, 1))
        {
            if ((v->val > 0.5) == onTrue) return GoTo<Lean>(ins[2].target, sp, c);
            return StraightOn<Lean>(ins + 3, sp, c);
        }
    }
    return argument ? DoPushArgument(ins, sp, c) : DoPushLocal(ins, sp, c);
}

template <bool argument, bool onTrue> VMHandler TruthBranchForm()
{
    return VM_LeanTwin(BranchOnTruthOf<argument, onTrue, false>, BranchOnTruthOf<argument, onTrue, true>);
}
} // namespace

VMHandler VM_LocalTruthBranchHandler(uint32_t branchIndex, bool argument)
{
    if (branchIndex != 23 && branchIndex != 24) return nullptr;
    const bool onTrue = branchIndex == 23;
    if (argument) return onTrue ? TruthBranchForm<true, true>() : TruthBranchForm<true, false>();
    return onTrue ? TruthBranchForm<false, true>() : TruthBranchForm<false, false>();
}
