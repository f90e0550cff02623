#include "Files/Motion/MotionGrid_Init.h"

void MotionGrid_FreeAll() {}

// Stand-in: the motion-planning grids fill this when they are built.
void MotionGrid_FromDsGrid(int32_t, int32_t, RValue*) {}
