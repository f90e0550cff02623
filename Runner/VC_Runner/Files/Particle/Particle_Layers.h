#pragma once
#include <cstdint>

// What the particle systems need of room layers: a particle-system element
// with an id and a slot for the system handle, placed on a layer by id or at
// a depth in the current room, and the per-layer effect system. The target
// room is the one layer built-ins work on (Layer_GetTargetRoom).
//
// Stand-in: the room layers work fills these with real layer elements; until
// it lands they keep only the element's id, system and placement here, and
// look layers up through the room's existing layer calls.

int32_t PartLayer_NewElement();
void PartLayer_SetElementSystem(int32_t element, int32_t system);
void PartLayer_DeleteElement(int32_t element);
// Adds the element to the current room's first layer made for instance depth
// at exactly that depth (made when missing).
void PartLayer_AddElementAtDepth(int32_t element, float depth);
// Adds the element to that layer of the current room; false when it cannot.
bool PartLayer_AddElement(int32_t layerId, int32_t element);
bool PartLayer_TargetIsCurrent();
bool PartLayer_TargetHasLayer(int32_t layerId);
// Layer id of the element's layer, -1 when it has none.
int32_t PartLayer_GetElementLayer(int32_t element);
bool PartLayer_GetElementDepth(int32_t element, float* depth);
// The layer's name when it has one and was not made for instance depth; null otherwise.
const char* PartLayer_GetElementLayerName(int32_t element);
// True when the element sits on a layer made for instance depth.
bool PartLayer_ElementOnDepthLayer(int32_t element);
// Looks a layer of the target room up by name or id; -1 when missing.
int32_t PartLayer_FindByName(const char* name);
int32_t PartLayer_FindById(int32_t layerId);
// A layer of the current room of that name (made at the depth when missing).
int32_t PartLayer_FindOrCreateNamed(const char* name, float depth);
// The first layer made for instance depth at exactly that depth, or a new one; -1 without a room.
int32_t PartLayer_FindOrCreateAtDepth(float depth);
void PartLayer_Reset();
