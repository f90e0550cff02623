#pragma once
#include <cstdint>

// Registrars of the built-in variables, run by Variable_InitBuiltins at
// start-up.

// The instance built-ins, in table order.
void Variable_RegisterInstanceBuiltins();
// The global built-ins (argument_relative, argument, argument0..15 first).
void Variable_RegisterGlobalBuiltins();
