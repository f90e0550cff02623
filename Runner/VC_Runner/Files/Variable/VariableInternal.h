#pragma once
// Shared between the variable module's own files.

// Empties the built-in table and its name map.
void Variable_ClearBuiltins();
// Drops the name registry's recent finds: a built-in added or removed
// changes what a name resolves to.
void Variable_ForgetRecentFinds();
