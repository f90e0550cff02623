#pragma once

// The variable and struct built-ins: members of instances, structs and the
// global struct by name or id, struct walks, static structs and deep copies.

// Registers them (called by the "Misc.." category).
void Struct_RegisterBuiltins();
