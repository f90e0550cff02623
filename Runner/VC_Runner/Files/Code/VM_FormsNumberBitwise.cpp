// The fused forms of the operators and, or and xor: one set for the three,
// the operator read from the record (but those with a variable on the right,
// each operator's own), in a unit of its own, built beside the other
// operators' (VM_Forms.h).
#include "Files/Code/VM_NumberForms.h"

VM_NUMBER_UNIT(BITWISE, 14, 16)
