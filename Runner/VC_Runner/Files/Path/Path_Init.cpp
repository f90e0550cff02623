#include "Files/Path/Path_Init.h"

void Path_Reset() {}
