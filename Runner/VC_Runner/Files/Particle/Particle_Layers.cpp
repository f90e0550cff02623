// Particle systems on room layers: the particle-system elements.
#include "Files/Particle/Particle_Layers.h"

#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"

#include <cmath>

namespace
{
// The new element belongs to no layer yet. A caller must either add it to a layer or, when adding
// gives a negative id, free it again, as both add functions below do.
CLayerParticleElement* NewElement(int32_t system)
{
    auto* e = static_cast<CLayerParticleElement*>(Layer_NewParticleElement());
    if (e) e->m_systemID = system;
    return e;
}

// Elements are looked up in the current room only, unlike the layer lookups by id or name, which
// use the target room. An element of another type gives null, which keeps the cast valid.
CLayerParticleElement* Find(int32_t element, CLayer** layer = nullptr)
{
    if (element < 0) return nullptr;
    CLayerElement* e = Layer_FindElement(Room_GetCurrent(), element, layer);
    return e && e->m_type == LAYER_ELEMENT_PARTICLE ? static_cast<CLayerParticleElement*>(e) : nullptr;
}

// Layers are searched and created with the same whole-number depth, so a layer made for a
// fractional depth is found again by the next call with that depth.
int32_t Depth(float depth)
{
    return Particle_TruncInt(depth);
}
} // namespace

int32_t PartLayer_AddAtDepth(int32_t system, float depth)
{
    CRoom* room = Room_GetCurrent();
    if (!room) return -1;
    CLayerParticleElement* e = NewElement(system);
    const int32_t id = Layer_AddElementAtDepth(room, Depth(depth), e, false, true);
    if (id < 0) Layer_FreeElement(room, nullptr, e, false);
    return id;
}

int32_t PartLayer_AddToLayer(int32_t system, int32_t layerId)
{
    CRoom* room = Room_GetCurrent();
    // A missing layer is rejected before the element is made, so nothing has to be freed on that
    // path.
    CLayer* layer = Layer_FindById(room, layerId);
    if (!layer) return -1;
    CLayerParticleElement* e = NewElement(system);
    const int32_t id = Layer_AddElement(room, layer, e, false);
    if (id < 0) Layer_FreeElement(room, nullptr, e, false);
    return id;
}

void PartLayer_SetElementSystem(int32_t element, int32_t system)
{
    if (CLayerParticleElement* e = Find(element)) e->m_systemID = system;
}

void PartLayer_DeleteElement(int32_t element)
{
    if (Find(element)) Layer_DeleteElement(Room_GetCurrent(), element, true, false);
}

bool PartLayer_TargetIsCurrent()
{
    return Layer_GetTargetRoom() == Room_GetCurrent();
}
bool PartLayer_TargetHasLayer(int32_t layerId)
{
    return Layer_FindById(Layer_GetTargetRoom(), layerId) != nullptr;
}

// The id is -1 both for an unknown element and for one that Layer_FindElement reports without a
// layer.
int32_t PartLayer_GetElementLayer(int32_t element)
{
    CLayer* layer = nullptr;
    return Find(element, &layer) && layer ? layer->m_id : -1;
}

// On false the output is left unwritten, so callers must test the result before reading the depth.
bool PartLayer_GetElementDepth(int32_t element, float* depth)
{
    CLayer* layer = nullptr;
    if (!Find(element, &layer) || !layer) return false;
    *depth = Layer_GetDepth(layer);
    return true;
}

const char* PartLayer_GetElementLayerName(int32_t element)
{
    CLayer* layer = nullptr;
    return Find(element, &layer) && layer ? layer->m_pName : nullptr;
}

bool PartLayer_ElementOnDepthLayer(int32_t element)
{
    CLayer* layer = nullptr;
    return Find(element, &layer) && layer && Layer_IsCreatedForDepth(layer);
}

int32_t PartLayer_FindByName(const char* name)
{
    CLayer* layer = Layer_FindByName(Layer_GetTargetRoom(), name);
    return layer ? layer->m_id : -1;
}

int32_t PartLayer_FindById(int32_t layerId)
{
    CLayer* layer = Layer_FindById(Layer_GetTargetRoom(), layerId);
    return layer ? layer->m_id : -1;
}

int32_t PartLayer_FindOrCreateNamed(const char* name, float depth)
{
    CRoom* room = Room_GetCurrent();
    if (!room || !name) return -1;
    CLayer* layer = Layer_FindByName(room, name);
    // The depth matters only when the layer is created; an existing layer of that name is returned
    // at whatever depth it has.
    if (!layer) layer = Layer_CreateNamed(room, Depth(depth), name);
    return layer ? layer->m_id : -1;
}

int32_t PartLayer_FindOrCreateAtDepth(float depth)
{
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return -1;
    // Only layers made for instance depth are accepted, so a layer that merely has the same depth
    // is not taken over.
    CLayer* layer = Layer_FindAtDepth(room, Depth(depth), true);
    if (!layer) layer = Layer_Create(room, Depth(depth));
    return layer ? layer->m_id : -1;
}
