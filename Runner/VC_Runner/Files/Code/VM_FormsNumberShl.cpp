// The fused forms of the operator shl: a unit of their own, built beside the
// other operators' (VM_Forms.h).
#include "Files/Code/VM_NumberForms.h"

VM_NUMBER_UNIT(SHL, 19, 19)
