#pragma once
#include <cstdint>

// Objects and instances as start-up and shutdown see them.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Game and instance built-ins ("Game..").
void Function_Game_Register();
// Prepares the objects' event code (PrepareGame).
bool Object_Prepare();
// Shutdown, in shutdown order: every instance of the id map,
void Instance_FreeAll();
// the object event lists,
void ObjectLists_Free();
// all object definitions,
void Object_FreeAll();
// and the object shutdown hook.
void Object_ShutdownHook();
