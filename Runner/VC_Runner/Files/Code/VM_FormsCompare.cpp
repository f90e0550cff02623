// The fused compare forms: a unit of their own, built beside the number
// operators' (VM_Forms.h). One copy serves every compare kind.
#include "Files/Code/VM_CompareForms.h"

const VMCompareForms g_VMCompareForms = {CompareForm, OperandCompareForm, OperandPairCompareForm};
