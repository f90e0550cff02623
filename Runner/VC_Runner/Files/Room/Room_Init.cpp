#include "Files/Room/Room_Init.h"

void Layer_RegisterBuiltins() {}
