#include "Files/Physics/Physics_Init.h"

void Physics_RegisterFunctions() {}
