/*
 * Gives both registrars empty bodies, so running them adds no built-ins.
 */
#include "Files/Variable/Variable_Registrars.h"

void Variable_RegisterInstanceBuiltins() {}

void Variable_RegisterGlobalBuiltins() {}
