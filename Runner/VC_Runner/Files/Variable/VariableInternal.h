#pragma once
// Shared between the variable module's own files.

// Empties the built-in table and its name map.
void Variable_ClearBuiltins();
