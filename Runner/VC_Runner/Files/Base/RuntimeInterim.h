#pragma once
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Code.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"

#include <cstdint>

// Services that the values, the object model and the collector call but that
// other modules own. The conversions, the object runtime, accessor objects
// and the scratch arena have their modules (included above); what remains
// here are small stand-ins for variable name ids and game state, each with
// the contract its owner defines, to go when its owning module lands.

class KXObjectBase;
class CInstance;

// Variable name ids.
int32_t Variable_GetSlot(const char* name);    // gives the name an id when it has none
int32_t Variable_LookupSlot(const char* name); // -1 when the name has no id
int32_t Variable_FindSlot(const char* name);   // -1 when the name has no id
// The name of an id ("<unknown variable>" when none); the first argument is not read.
const char* Variable_GetName(int32_t unused, int32_t id);

// Built-in variable index of a name, -1 when it is not a built-in variable.
int32_t Variable_BuiltinIndex(const char* name);

// Game state read by the collector.
bool Run_IsGameRunning();
void Run_SetGameRunning(bool running);
bool Run_IsRoomRunning();
// The self objects of layer scripts, camera scripts and debugger evaluations.
KXObjectBase* Run_GetDummyInstance(int which);
bool Run_IsHeadless();
