#include "Files/IO/LoadSaveFOpen.h"

void File_RegisterFunctions() {}

void File_CloseAll() {}
