/*
 * Defines two functions with empty bodies, so calling them changes nothing.
 */
#include "Files/Buffer/Buffer_Init.h"

void Buffer_RegisterFunctions() {}

void Buffer_FreeAll() {}
