#pragma once
#include <cstdint>

// Objects and instances as start-up and shutdown see them.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Game and instance built-ins ("Game..").
void Function_Game_Register();
