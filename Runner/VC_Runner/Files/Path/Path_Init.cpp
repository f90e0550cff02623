#include "Files/Path/Path_Init.h"

void Path_Reset() {}

bool Path_StepInstance(CInstance*)
{
    return false;
}
