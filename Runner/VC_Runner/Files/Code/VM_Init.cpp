/*
 * Supplies a start-up hook whose empty body changes no state.
 */
#include "Files/Code/VM_Init.h"

void VM_Init() {}
