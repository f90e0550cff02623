#pragma once

// The general built-in families.
// Entry points of this area that the start-up sequence and the step call.

// The built-ins of other platforms that do nothing here ("Tolvo..").
void Stubs_RegisterBuiltins();
// Frees the general built-ins' state (shutdown).
void Function_Shutdown();
