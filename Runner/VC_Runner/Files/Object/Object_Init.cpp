/*
 * Defines Function_Game_Register with an empty body, so calling it registers nothing.
 */
#include "Files/Object/Object_Init.h"

void Function_Game_Register() {}
