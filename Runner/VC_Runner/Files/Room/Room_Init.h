#pragma once
#include <cstdint>

// Rooms and layers as start-up and shutdown see them.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Layer built-ins ("Tolvo..").
void Layer_RegisterBuiltins();
