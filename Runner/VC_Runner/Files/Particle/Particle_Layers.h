#pragma once
#include <cstdint>

// What the particle systems use of room layers, by element and layer id: a
// particle-system element holding the system's handle, placed on a layer of
// the current room by id or at a depth. Layer look-ups by name or id work on
// the room the layer built-ins act on (the target room).

// A new particle element for the system, added to the current room's first
// layer made for instance depth at exactly that depth (made when missing);
// its id, or -1.
int32_t PartLayer_AddAtDepth(int32_t system, float depth);
// A new particle element for the system on that layer of the current room;
// its id, or -1 when the layer is missing.
int32_t PartLayer_AddToLayer(int32_t system, int32_t layerId);
void PartLayer_SetElementSystem(int32_t element, int32_t system);
// Deletes the element from the current room (a layer made for instance depth
// that is left empty goes too).
void PartLayer_DeleteElement(int32_t element);
bool PartLayer_TargetIsCurrent();
bool PartLayer_TargetHasLayer(int32_t layerId);
// Layer id of the element's layer, -1 when it has none.
int32_t PartLayer_GetElementLayer(int32_t element);
bool PartLayer_GetElementDepth(int32_t element, float* depth);
// The name of the element's layer, or null.
const char* PartLayer_GetElementLayerName(int32_t element);
// True when the element sits on a layer made for instance depth.
bool PartLayer_ElementOnDepthLayer(int32_t element);
// A layer of the target room by name or id; -1 when missing.
int32_t PartLayer_FindByName(const char* name);
int32_t PartLayer_FindById(int32_t layerId);
// A layer of the current room of that name (made at the depth when missing); -1 without a room.
int32_t PartLayer_FindOrCreateNamed(const char* name, float depth);
// The target room's first layer made for instance depth at exactly that
// depth, or a new one; -1 without a room.
int32_t PartLayer_FindOrCreateAtDepth(float depth);
