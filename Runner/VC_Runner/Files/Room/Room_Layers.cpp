#include "Files/Room/Room_Layers.h"

// Weak stand-ins: a room without layers.

#define ORVANE_WEAK __attribute__((weak))

ORVANE_WEAK void Layer_AddInstance(CRoom*, CInstance*) {}
ORVANE_WEAK void Layer_AddInstanceToLayer(CRoom*, CLayer*, CInstance*) {}
ORVANE_WEAK void Layer_RemoveInstance(CRoom*, CInstance*) {}
ORVANE_WEAK CLayer* Layer_FindById(CRoom*, int32_t)
{
    return nullptr;
}
ORVANE_WEAK CLayer* Layer_FindByName(CRoom*, const char*)
{
    return nullptr;
}
ORVANE_WEAK float Layer_GetDepth(const CLayer*)
{
    return 0.0f;
}
ORVANE_WEAK int32_t Layer_GetInstanceLayerId(CRoom*, int32_t)
{
    return -1;
}
ORVANE_WEAK void Layer_RepositionInstanceElement(CRoom*, CInstance*) {}
ORVANE_WEAK void Layer_LoadRoomLayers(CRoom*, uint32_t) {}
ORVANE_WEAK void Layer_BuildRoomLayers(CRoom*, CRoom*) {}
ORVANE_WEAK void Layer_CleanUpRoom(CRoom*) {}
ORVANE_WEAK CLayer* Layer_GetFirst(CRoom*)
{
    return nullptr;
}
ORVANE_WEAK CLayer* Layer_GetNext(CLayer*)
{
    return nullptr;
}
ORVANE_WEAK void Layer_ScrollOffset(CLayer*) {}
ORVANE_WEAK CLayerElement* Layer_GetFirstElement(CLayer*)
{
    return nullptr;
}
ORVANE_WEAK CLayerElement* LayerElement_GetNext(CLayerElement*)
{
    return nullptr;
}
ORVANE_WEAK CInstance* LayerElement_GetInstance(CLayerElement*)
{
    return nullptr;
}
ORVANE_WEAK void LayerElement_Animate(CLayerElement*, double) {}
