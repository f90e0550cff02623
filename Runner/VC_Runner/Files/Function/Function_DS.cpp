// "DS..": the stacks, queues, lists, maps, priority queues and grids.
#include "Files/Function/Families.h"
#include "Files/Support/Support_Data_Structures.h"

void DS_RegisterFunctions()
{
    DS_RegisterBuiltins();
}
