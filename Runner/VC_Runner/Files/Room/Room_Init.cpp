#include "Files/Room/Room_Init.h"

// The layer built-ins are registered in Room_Layers_Builtins.cpp.
