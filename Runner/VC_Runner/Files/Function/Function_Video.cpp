/*
 * Defines a registrar with an empty body, so calling it registers nothing.
 */
#include "Files/Function/Function_OS.h"

void Video_RegisterBuiltins() {}
