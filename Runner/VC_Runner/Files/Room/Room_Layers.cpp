#include "Files/Room/Room_Layers.h"

// No layers yet: every room is without layers, and instances sit on none.

void Layer_AddInstance(CRoom*, CInstance*) {}
void Layer_AddInstanceToLayer(CRoom*, CLayer*, CInstance*) {}
void Layer_RemoveInstance(CRoom*, CInstance*) {}
CLayer* Layer_FindById(CRoom*, int32_t)
{
    return nullptr;
}
CLayer* Layer_FindByName(CRoom*, const char*)
{
    return nullptr;
}
float Layer_GetDepth(const CLayer*)
{
    return 0.0f;
}
int32_t Layer_GetInstanceLayerId(CRoom*, int32_t)
{
    return -1;
}
void Layer_RepositionInstanceElement(CRoom*, CInstance*) {}
void Layer_LoadRoomLayers(CRoom*, uint32_t) {}
void Layer_BuildRoomLayers(CRoom*, CRoom*) {}
void Layer_CleanUpRoom(CRoom*) {}
CLayer* Layer_GetFirst(CRoom*)
{
    return nullptr;
}
CLayer* Layer_GetNext(CLayer*)
{
    return nullptr;
}
void Layer_ScrollOffset(CLayer*) {}
CLayerElement* Layer_GetFirstElement(CLayer*)
{
    return nullptr;
}
CLayerElement* LayerElement_GetNext(CLayerElement*)
{
    return nullptr;
}
CInstance* LayerElement_GetInstance(CLayerElement*)
{
    return nullptr;
}
void LayerElement_Animate(CLayerElement*, double) {}

bool Layer_IsCreatedForDepth(const CLayer*)
{
    return false;
}

void Layer_PrepareForNewRoom() {}
void Layer_BuildRuntimeLayers(CRoom*) {}
void Layer_ShutdownElements(CRoom*) {}
CLayer* Layer_CreateNamed(CRoom*, const char*, float)
{
    return nullptr;
}
const char* Layer_GetCarryName(CRoom*, CInstance*)
{
    return nullptr;
}
void Layer_DropInstanceElement(CRoom*, int32_t) {}
