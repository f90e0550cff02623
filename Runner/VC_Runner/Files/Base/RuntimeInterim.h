#pragma once
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Code.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"

// Services that the values, the object model and the collector call but that
// other modules own. The conversions, the object runtime, accessor objects,
// the scratch arena and the variable ids have their modules (included above);
// what remains here are small stand-ins for game state, each with the
// contract its owner defines, to go when its owning module lands.

class KXObjectBase;

// Game state read by the collector (the running flag is the run loop's).
bool Run_IsGameRunning();
void Run_SetGameRunning(bool running);
// True while a room is current (room flow, Files/Run/Run_Main).
bool Run_IsRoomRunning();
// The self objects of layer scripts, camera scripts and debugger evaluations.
KXObjectBase* Run_GetDummyInstance(int which);
bool Run_IsHeadless();
