// The fused forms of the operator add: a unit of their own, built beside the
// other operators' (VM_Forms.h).
#include "Files/Code/VM_NumberForms.h"

VM_NUMBER_UNIT(ADD, 12, 12)
