#include "Files/Sprite/Sprite_Init.h"

void Resource_RegisterFunctions() {}
