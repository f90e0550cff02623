#include "Files/Function/Function_Init.h"

void Math_RegisterBuiltins() {}

void Misc_RegisterBuiltins() {}

void Time_RegisterBuiltins() {}

void Tolvo_RegisterBuiltins() {}

void Stubs_RegisterBuiltins() {}

void Function_Shutdown() {}

void PauseEvent_Update() {}

void Video_Update() {}
