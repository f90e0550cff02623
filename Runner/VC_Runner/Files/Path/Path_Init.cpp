#include "Files/Path/Path_Init.h"

// Stand-in: instance path following per step fills this.
bool Path_StepInstance(CInstance*)
{
    return false;
}
