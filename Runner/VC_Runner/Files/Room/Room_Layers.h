#pragma once
#include <cstdint>

// What rooms and instances use of the room layers.

class CRoom;
class CInstance;
class CLayer;
class CLayerElement;

void Layer_AddInstance(CRoom* room, CInstance* instance);
void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance);
void Layer_RemoveInstance(CRoom* room, CInstance* instance);
CLayer* Layer_FindById(CRoom* room, int32_t id);
// True for a layer the engine made to hold instances by depth.
bool Layer_IsCreatedForDepth(const CLayer* layer);
CLayer* Layer_FindByName(CRoom* room, const char* name);
float Layer_GetDepth(const CLayer* layer);
int32_t Layer_GetInstanceLayerId(CRoom* room, int32_t instanceId);
void Layer_RepositionInstanceElement(CRoom* room, CInstance* instance);
// Reads the layer list of a ROOM record (a file offset) into a definition room.
void Layer_LoadRoomLayers(CRoom* room, uint32_t layerList);
void Layer_BuildRoomLayers(CRoom* target, CRoom* source);
void Layer_CleanUpRoom(CRoom* room);

// The per-step animation walk over a room's layers and their elements.
CLayer* Layer_GetFirst(CRoom* room);
CLayer* Layer_GetNext(CLayer* layer);
void Layer_ScrollOffset(CLayer* layer); // offsets += speeds
CLayerElement* Layer_GetFirstElement(CLayer* layer);
CLayerElement* LayerElement_GetNext(CLayerElement* element);
// The instance of an instance element; null for other element types.
CInstance* LayerElement_GetInstance(CLayerElement* element);
// Advances a background, sprite or tilemap element by one step at the given rate.
void LayerElement_Animate(CLayerElement* element, double fps);

// Room flow's use of layers.
void Layer_PrepareForNewRoom();
// Builds a room's layers at run time (room start, after the carry-over).
void Layer_BuildRuntimeLayers(CRoom* room);
// Shuts a room's layer elements down (room end).
void Layer_ShutdownElements(CRoom* room);
// A new layer of that name at a depth.
CLayer* Layer_CreateNamed(CRoom* room, const char* name, float depth);
// The name of the instance's layer, or null when it has none or its layer was
// made for its depth.
const char* Layer_GetCarryName(CRoom* room, CInstance* instance);
// Drops the element for an instance id that a layer of the room still holds.
void Layer_DropInstanceElement(CRoom* room, int32_t instanceId);
