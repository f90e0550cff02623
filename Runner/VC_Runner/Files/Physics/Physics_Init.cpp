#include "Files/Physics/Physics_Init.h"

void Physics_RegisterFunctions() {}

void Physics_StepWorld(void*, int32_t, bool) {}
