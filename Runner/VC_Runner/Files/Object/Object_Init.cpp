#include "Files/Object/Object_Init.h"

void Function_Game_Register() {}

bool Object_Prepare()
{
    return true;
}

void Instance_FreeAll() {}

void ObjectLists_Free() {}

void Object_FreeAll() {}

void Object_ShutdownHook() {}
