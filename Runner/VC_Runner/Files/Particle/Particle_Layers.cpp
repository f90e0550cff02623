// Stand-in: the room layers work replaces this file's bodies with its layer
// elements (an element kind holding a particle system); what is kept here is
// only what the particle code reads back: the element's system, the layer it
// was added to and its depth.
#include "Files/Particle/Particle_Layers.h"

#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"

#include <unordered_map>

namespace
{
struct Element
{
    int32_t system = -1;
    int32_t layer = -1; // -1: placed at a depth
    float depth = 0;
    bool placed = false;
};
std::unordered_map<int32_t, Element> g_Elements;
int32_t g_NextElement = 0;

CLayer* LayerOf(int32_t layerId)
{
    CRoom* room = Room_GetCurrent();
    return room ? Layer_FindById(room, layerId) : nullptr;
}
} // namespace

int32_t PartLayer_NewElement()
{
    g_Elements[g_NextElement] = Element{};
    return g_NextElement++;
}

void PartLayer_SetElementSystem(int32_t element, int32_t system)
{
    auto it = g_Elements.find(element);
    if (it != g_Elements.end()) it->second.system = system;
}

void PartLayer_DeleteElement(int32_t element)
{
    g_Elements.erase(element);
}

void PartLayer_AddElementAtDepth(int32_t element, float depth)
{
    auto it = g_Elements.find(element);
    if (it == g_Elements.end()) return;
    it->second.layer = -1;
    it->second.depth = depth;
    it->second.placed = true;
}

bool PartLayer_AddElement(int32_t layerId, int32_t element)
{
    auto it = g_Elements.find(element);
    CLayer* layer = LayerOf(layerId);
    if (it == g_Elements.end() || !layer) return false;
    it->second.layer = layerId;
    it->second.depth = Layer_GetDepth(layer);
    it->second.placed = true;
    return true;
}

bool PartLayer_TargetIsCurrent()
{
    return true;
}
bool PartLayer_TargetHasLayer(int32_t layerId)
{
    return LayerOf(layerId) != nullptr;
}

int32_t PartLayer_GetElementLayer(int32_t element)
{
    auto it = g_Elements.find(element);
    return it == g_Elements.end() ? -1 : it->second.layer;
}

bool PartLayer_GetElementDepth(int32_t element, float* depth)
{
    auto it = g_Elements.find(element);
    if (it == g_Elements.end() || !it->second.placed) return false;
    *depth = it->second.depth;
    return true;
}

// Layers give neither names nor ids to this code until they land.
const char* PartLayer_GetElementLayerName(int32_t)
{
    return nullptr;
}

bool PartLayer_ElementOnDepthLayer(int32_t element)
{
    auto it = g_Elements.find(element);
    if (it == g_Elements.end() || !it->second.placed) return false;
    if (it->second.layer == -1) return true;
    CLayer* layer = LayerOf(it->second.layer);
    return layer && Layer_IsCreatedForDepth(layer);
}

int32_t PartLayer_FindByName(const char*)
{
    return -1;
}

int32_t PartLayer_FindById(int32_t layerId)
{
    return LayerOf(layerId) ? layerId : -1;
}

int32_t PartLayer_FindOrCreateNamed(const char*, float)
{
    return -1;
}

int32_t PartLayer_FindOrCreateAtDepth(float)
{
    return -1;
}

void PartLayer_Reset()
{
    g_Elements.clear();
    g_NextElement = 0;
}
