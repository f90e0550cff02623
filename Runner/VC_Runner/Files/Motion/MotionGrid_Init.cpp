#include "Files/Motion/MotionGrid_Init.h"

void MotionGrid_FreeAll() {}
