#include "Files/Room/Room_Init.h"

bool Room_Prepare()
{
    return true;
}

void Room_FreeAll() {}

void Layer_RegisterBuiltins() {}
