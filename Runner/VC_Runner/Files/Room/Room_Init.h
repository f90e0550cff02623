#pragma once
#include <cstdint>

// Rooms and layers as start-up and shutdown see them.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Layer built-ins ("Tolvo..").
void Layer_RegisterBuiltins();
// The room table's built-ins ("Resource.."), in their order: room_exists to
// room_set_background_colour, the viewport pair (major version 2 and later),
// room_set_view_enabled to room_instance_clear, the camera pair (major
// version 2 and later).
void Room_RegisterBuiltins();
void Room_RegisterViewportBuiltins();
void Room_RegisterEditBuiltins();
void Room_RegisterCameraBuiltins();
