#pragma once
#include <cstdint>

// Rollback multiplayer: the entry points that start-up calls.

// The rollback built-ins, in their family's order.
void Rollback_RegisterBuiltins();
// The rollback built-in variables, after the platform ones.
void Rollback_RegisterVariables();

#include <string>
// The value of the first command-line parameter (from the second on) that
// begins with key and holds "=": the text after the first "="; else empty.
std::string Rollback_GetCommandLineValue(const char* key);
