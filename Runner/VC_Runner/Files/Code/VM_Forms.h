#pragma once
// The fused forms: handlers that the preparation puts in place of a run of
// records (pushes, an operator or compare, what takes its result) and that do
// the run's usual case in one step, handing anything else to the run's first
// record, which then goes on as itself. This file is the one list of them.
//
// X(form, where it is built, the axes it is instantiated over)
//
// Axes: source, an operand's pushes (VMOperandFrom: local, argument, double,
// int32, immediate, element at a local, an argument or a constant index);
// op, the number operators (mul, div, whole division, mod, add, sub, the
// bitwise three as one, shl, shr; the forms that do not know the left's item
// type take those without whole division and shifts); a compare's kind (1 to
// 6) is no axis: every compare form reads it from its record;
// type, an item type (variable, double, int32; at least one a variable);
// end, what follows (a push of the result, bt or bf; a branch goes on by
// the run entry of the record it goes to, no lean copy of it needed);
// target, the element's array (local, global, self).
// An element operand is one of a local's array, whose slot the forms find
// at no cost; array, where a form has it: a local's, or a global's or
// self's in a second copy called out of line. Only the element compare of
// two operands and the element store have that copy (searching and marking
// a global's arrays pays for them: Queens runs 8% more instructions without
// them); the other element forms leave a global's or self's array to the
// element reads' own forms. Those take a global's array from the table the
// global reads and stores fill, a miss going to a second copy of the form
// with the full lookup, called out of line (ArraySlotIn): the usual path
// then saves no registers (Towers runs 4% fewer instructions).
// A form stays where a case of Bench/bench_vm_peers runs it and gains by it:
// a compare of two numbers already on the stack and a branch on a value's
// truth had forms that no case ran; they go the general way (the compare by
// its operands' kinds, VM_CompareAnyKinds).
#define VM_FUSED_FORMS(X)                                                                                            \
    /* compares: one unit, every kind read from the record (VM_CompareByMask) */                                  \
    X(CompareWithOperand, VM_FormsCompare, "right source x left type x end")                                        \
    X(CompareTakingLeft, VM_FormsCompare, "right source x end; left from the operator before")                      \
    X(CompareOperandPair, VM_FormsCompare, "left source x right source x end; right a local, an argument or an "   \
                                           "element, one at most an element")                                       \
    X(VM_CompareElementPair, VM_FormsCompare, "left source x right source x end; one an element of a global's or " \
                                              "self's array")                                                       \
    X(VM_CompareAnyKinds, VM_FormsCompare, "end; the operands of any kinds, decided by the general rules")          \
    /* number operators, one unit per operator, and/or/xor one (VM_NUMBER_UNITS) */                                 \
    X(Number, VM_FormsNumberOp, "op x right type x left type")                                                           \
    X(NumberStore, VM_FormsNumberOp, "op x right type x left type; then a store into a local")                           \
    X(NumberReturn, VM_FormsNumberOp, "op x right type x left type; then ret")                                           \
    X(NumberTakingRight, VM_FormsNumberOp, "op x left type x push, store or return; right from the operator before")     \
    X(PushedOperand, VM_FormsNumberOp, "right source x op x left type x push or store")                                  \
    X(PushedOperandReturn, VM_FormsNumberOp, "right source (no element) x op x left type; then ret")                     \
    X(OperandTakingLeft, VM_FormsNumberOp, "right source x op x push, store or return; left from the operator before")   \
    X(OperandPair, VM_FormsNumberOp, "left source x right source x op x push, store, loop test, element read or store") \
    X(OperandPairReturn, VM_FormsNumberOp, "left source x right source x op; then ret")                                  \
    X(AccumulateProduct, VM_FormsNumberOp, "left source x right source x add or sub: x = x +/- a * b")                   \
    X(NumberExpression, VM_OpsFused, "what takes the result x the steps that fold x the loop test's steps")         \
    X(FirstStore, VM_OpsFused, "the same axes; a store whose local has no inline slot yet")                         \
    X(BranchOnTruthOf, VM_OpsFused, "local or argument x bt or bf x lean")                                          \
    X(HeldBackPush, VM_OpsFused, "x = x + e: the push of a local x held back while it holds a real")                \
    X(AddIntoHeldLocal, VM_OpsFused, "its add into x's slot, then the store passed over; the right operand on the " \
                                     "stack or from the operator before")                                           \
    /* element reads and stores */                                                                                 \
    X(PushElementAtLocal, VM_OpsVar, "target x index a local or an argument")                                       \
    X(ElementToLocal, VM_OpsVar, "target x index a local or an argument; then a store into a local")             \
    X(ElementMember, VM_OpsVar, "index a local or an argument; a local's array; then a member of its struct")      \
    X(ConvElementRead, VM_OpsVar, "target; the index made by an expression")                                        \
    X(ConvElementReadTaking, VM_OpsVar, "a local's array; the index the operator before's result, in a register")   \
    X(ConstantElementRead, VM_OpsVar, "target; a constant index")                                                   \
    X(PopElementTyped, VM_OpsVar, "value type x target")                                                            \
    X(PopElementAtLocal, VM_OpsVar, "value type x target x index a local or an argument")                           \
    X(OperandIntoElement, VM_OpsVar, "value source x index a local, an argument or an int32 x array")               \
    X(ConvElementStore, VM_OpsVar, "value type x target; the index made by an expression")                          \
    X(ConstantElementStore, VM_OpsVar, "value type x target; a constant index")                                     \
    X(DoNested, VM_OpsStack, "pushaf, pushac or popaf (a[i][j]); the index the int32 item on top")                  \
    X(DoNestedAtLocal, VM_OpsStack, "pushaf, pushac or popaf (a[i][j]) x index a local or an argument")             \
    X(DoNestedOfLocal, VM_OpsStack, "pushaf or pushac x index a local or an argument; the array a local's")         \
    X(DoNestedPairOfLocal, VM_OpsStack, "pushaf then pushaf or pushac then popaf x each index a local or an "      \
                                        "argument; the array a local's")                                            \
    /* locals, members and pushes */                                                                               \
    X(DoPushPair, VM_OpsVar, "first x second push")                                                                 \
    X(CopyToLocal, VM_OpsVar, "a local or an argument copied into a local")                                         \
    X(UnaryToLocal, VM_OpsVar, "local or argument x the unary steps")                                               \
    X(DoPushHeldMember, VM_OpsVar, "local or argument; a member of the struct it holds read")                       \
    X(DoHeldMemberToLocal, VM_OpsVar, "local or argument; a member of the struct it holds read into a local")       \
    X(DoStoreHeldMember, VM_OpsVar, "local or argument; a member of the struct it holds written")                   \
    /* calls */                                                                                                     \
    X(DoCallBuiltinArgs, VM_OpsStack, "a built-in's call x 1 to 4 arguments")                                       \
    X(DoCallByName, VM_OpsStack, "variable_struct_get, _set or _exists x its result dropped or not")                \
    X(ByNameFromPushes, VM_OpsStack, "get, set or dropped set, exists x name and struct each a local or an argument") \
    X(CallMember, VM_OpsWith, "a struct's own method called at once x its member at its home place or anywhere")

// The units the number operator forms are built in, one per operator (and,
// or and xor share one, BITWISE, where most forms read the operator from
// the record and those with a variable on the right have one each), with
// the opcode indexes it serves: each unit (VM_FormsNumberOp.cpp) fills its
// entry of the preparation's table, so an operator listed here without its
// unit fails the link.
#define VM_NUMBER_UNITS(X)                                                                                           \
    X(MUL, 8, 8) X(DIV, 9, 9) X(REM, 10, 10) X(MOD, 11, 11) X(ADD, 12, 12) X(SUB, 13, 13) X(BITWISE, 14, 16)        \
    X(SHL, 19, 19) X(SHR, 20, 20)
