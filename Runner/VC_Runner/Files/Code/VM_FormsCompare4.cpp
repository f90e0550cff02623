// The fused forms of the compare of kind 4 (not equal): a unit of their own, built
// beside the other kinds' (VM_Forms.h).
#include "Files/Code/VM_CompareForms.h"

VM_COMPARE_UNIT(4)
