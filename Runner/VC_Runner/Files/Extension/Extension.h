#pragma once
#include <cstdint>

class DataReader;
class CInstance;
struct RValue;

// Extension packages: named bundles of native libraries and script files
// with their functions and typed options, read from the data file once.
// Scripts call an extension function by its id + 500000; the id tables map
// an id to the native function defined for it.

constexpr int32_t EXTENSION_FUNCTION_BASE = 500000;

// Reads the "EXTN" chunk into the package table; false for a damaged chunk
// (the packages read before the damage stay).
bool Extension_LoadChunk(DataReader& chunk);
// Builds the id tables, defines every native function, then calls each
// library's initialise entry point.
void Extension_InitialiseAll();
// Forgets every package and the id tables (a new game, tests).
void Extension_Reset();

int32_t Extension_FindByName(const char* name);
// Index of the extension function of that name, or -1.
int32_t Extension_FindFunctionByName(const char* name);
void Extension_GetVersion(int32_t package, RValue* result);
void Extension_GetOptionCount(int32_t package, RValue* result);
void Extension_GetOptionName(int32_t package, RValue* result);
void Extension_GetOptions(int32_t package, RValue* result);
void Extension_GetOptionValue(int32_t package, const char* option, RValue* result);
// Calls the native function of an extension id (script id - 500000); false,
// result untouched, for an id without one.
bool Extension_CallFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                            RValue* result);
bool Extension_CallFunctionById(CInstance* self, CInstance* other, int32_t functionId, int32_t argc, RValue* args,
                                RValue* result);

// The packages' initialisation and finalisation functions (game start and
// end); false when one was missing or failed (a script error was raised).
bool Extension_RunInitFunctions();
bool Extension_RunFinalFunctions();

// Calls a native library's KXExtensionInitialise with the runner interface.
void Extension_CallLibraryEntry(const char* file);

// Helpers for callers that hold plain texts (the runner interface).
void Misc_ExtensionOptionValue(RValue* result, const char* extension, const char* option);
const char* Misc_ExtensionVersionString(const char* extension);
double Misc_ExtensionOptionReal(const char* extension, const char* option);
const char* Misc_ExtensionOptionString(const char* extension, const char* option);

// The extension built-ins, and the external-call ones (not under Steam), each
// in their family's order.
void Extension_RegisterBuiltins();
void Extension_RegisterExternalBuiltins();
