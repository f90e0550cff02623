#include "Files/Support/Support_Init.h"

void DS_RegisterFunctions() {}

void DS_FreeAll() {}
