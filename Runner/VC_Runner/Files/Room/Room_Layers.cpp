/*
 * Keeps a room's depth-sorted layers and the elements on them, from reading them out of the data
 * file or a saved-game stream to tearing them down at room end. Loading fills a room definition;
 * Layer_BuildRoomLayers copies that into the live room, and Layer_SetupRoomRuntime then ties the
 * copies to instances, particle systems and sequences. Records come from pools and go back to them
 * reset, so a pointer kept past a release may name another record. Lists, id maps, the last-found
 * cache and instance flags describe the same state and must change together. LayerWalk objects are
 * told of removals, so loops survive events that alter the lists.
 */
#include "Files/Room/Room_Layers.h"
#include "Libs/NumberText.h"

#include "Files/Background/Background.h"
#include "Files/Base/GCRootScope.h"
#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Code/Error.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Particle/Particle_Init.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Files/Variable/Conversions.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include <strings.h>

uint32_t g_TilemapGlobalMask = 0x7FFFFFFF;
bool g_LayerForceDrawDepth = false;
float g_LayerForcedDepth = 0;
// Made when a layer with a begin or end script is built or loaded, and dropped again at room end.
// It is shared by the layers, so none of them owns it.
CInstance* g_LayerScriptInstance = nullptr;

// ---------------------------------------------------------------------------
// Collector proxy: keeps a layer's script and effect objects alive.

class Layer_GCProxy : public GCProxy
{
  public:
    explicit Layer_GCProxy(CLayer* layer) : GCProxy("Layer_GCProxy", true), m_pLayer(layer) {}
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override
    {
        // A false result from the base ends the work here, and the layer's values are not visited
        // in that call.
        if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
        // ReleaseLayer clears this pointer. The collector may still visit the proxy after the
        // layer has let go of it, and by then the record may belong to another layer.
        if (m_pLayer)
        {
            GC_MarkValue(&m_pLayer->m_beginScript, this);
            GC_MarkValue(&m_pLayer->m_endScript, this);
            GC_MarkValue(&m_pLayer->m_effect, this);
        }
        return true;
    }

    CLayer* m_pLayer;
};

// Minus one stands for no script: NamesScript accepts numbers from zero up, so a new layer has
// neither a begin nor an end script.
CLayer::CLayer() : m_beginScript(-1.0), m_endScript(-1.0) {}

namespace
{
constexpr const char* kTag = "Files/Room/Room_Layers";

// ---------------------------------------------------------------------------
// Pools: free lists of default records; an empty pool allocates a batch and
// doubles the next one. The most recently returned record is reused first.

template <typename T> struct LayerPool
{
    T* head = nullptr;
    int32_t freeCount = 0;
    int32_t batch;
    explicit LayerPool(int32_t first) : batch(first) {}
    ~LayerPool()
    {
        // Frees the records on the free list at that moment. Records still handed out are not on
        // the list and are not touched.
        while (head)
        {
            T* next = static_cast<T*>(head->m_pNext);
            delete head;
            head = next;
        }
    }
    void Fill()
    {
        // A pool built with 32 gains 32 records on its first fill and 64 on the second. freeCount
        // has to match the length of the list, because Get tests the count and not the head
        // pointer.
        for (int32_t i = 0; i < batch; ++i)
        {
            T* r = new T();
            r->m_pNext = head;
            head = r;
        }
        freeCount += batch;
        batch *= 2;
    }
    T* Get()
    {
        if (freeCount == 0) Fill();
        T* r = head;
        head = static_cast<T*>(r->m_pNext);
        --freeCount;
        r->m_pNext = nullptr;
        return r;
    }
    void Put(T* r)
    {
        // The record is destroyed and rebuilt in place, so Get hands out default fields without
        // clearing anything itself. Callers free the buffers a record owns before this, since the
        // rebuilt record no longer has the pointers. The link is written after the rebuild, which
        // would otherwise wipe it.
        r->~T();
        new (r) T();
        r->m_pNext = head;
        head = r;
        ++freeCount;
    }
};

template <typename T> T* NewElement(LayerPool<T>& pool, int32_t type)
{
    T* e = pool.Get();
    // The type is set on each hand-out because Put resets the record. PutElement and the casts
    // elsewhere choose the concrete class by this field.
    e->m_type = type;
    return e;
}

LayerPool<CLayer> g_LayerPool(32);
LayerPool<CLayerBackgroundElement> g_BackgroundPool(32);
LayerPool<CLayerInstanceElement> g_InstancePool(256);
LayerPool<CLayerTileBlockElement> g_TileBlockPool(32);
LayerPool<CLayerSpriteElement> g_SpritePool(64);
LayerPool<CLayerTilemapElement> g_TilemapPool(32);
LayerPool<CLayerParticleElement> g_ParticlePool(32);
LayerPool<CLayerTileElement> g_TilePool(1024);
LayerPool<CLayerSequenceElement> g_SequencePool(32);
LayerPool<LegacyTileBlock> g_BlockPool(32);
bool g_PoolsFilled = false;

// A layer record back to its pool: a walk standing on it is told first.
void PutLayer(CLayer* layer)
{
    // The notice comes before the record is reset and can be handed out again, so a walk will not
    // mistake a new layer at the same address for the one it stood on.
    LayerWalk::LayerGivenBack(layer);
    g_LayerPool.Put(layer);
}

// Layer ids are drawn above the higher of the first two counters, which keeps layers made at run
// time clear of ids read from data. Elements have a counter of their own, so an element id may
// equal a layer id.
int32_t g_LayerIdCounter = 0;
int32_t g_MaxLayerId = 0;
int32_t g_ElementIdCounter = 0;

// Returns a copy that the caller owns and must release through FreeText or MemoryManager::Free,
// not with delete. Null gives null, so an absent name stays absent.
char* CopyText(const char* s)
{
    if (!s) return nullptr;
    size_t n = std::strlen(s) + 1;
    auto* p = static_cast<char*>(MemoryManager::Alloc(n, kTag, __LINE__, false));
    std::memcpy(p, s, n);
    return p;
}

void FreeText(char*& s)
{
    if (s) MemoryManager::Free(s);
    s = nullptr;
}

// The dummy instance goes at room end and when the pools are first filled;
// with the collector on it is left to the collector.
void DropScriptInstance()
{
    if (!g_LayerScriptInstance) return;
    if (!g_GC.enabled) delete g_LayerScriptInstance;
    g_LayerScriptInstance = nullptr;
}

void EnsureScriptInstance()
{
    // Repeated calls keep the instance that exists, so this can be called for each layer that has
    // a script.
    if (g_LayerScriptInstance) return;
    g_LayerScriptInstance = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
}

void FillPools()
{
    // The work is done once per run of the program. Later calls, from each room load, saved layer
    // or room change, return here and leave the tilemap mask and the script instance as they are.
    if (g_PoolsFilled) return;
    g_PoolsFilled = true;
    g_BackgroundPool.Fill();
    g_InstancePool.Fill();
    g_TileBlockPool.Fill();
    g_SpritePool.Fill();
    g_TilemapPool.Fill();
    g_ParticlePool.Fill();
    g_TilePool.Fill();
    g_SequencePool.Fill();
    g_BlockPool.Fill();
    g_LayerPool.Fill();
    g_TilemapGlobalMask = 0x7FFFFFFF;
    DropScriptInstance();
}

void FreeEffectInfo(LayerEffectInfo*& info)
{
    if (!info) return;
    // The pieces come from two allocators: names, floats and strings from MemoryManager, the
    // parameter array and the info record from new. Each must go back to its own. The string array
    // is walked by m_count before the array itself is freed.
    for (int32_t i = 0; i < info->m_numParams; ++i)
    {
        LayerEffectParam& p = info->m_pParams[i];
        FreeText(p.m_pName);
        if (p.m_pFloats) MemoryManager::Free(p.m_pFloats);
        if (p.m_pStrings)
        {
            for (int32_t k = 0; k < p.m_count; ++k)
                FreeText(p.m_pStrings[k]);
            MemoryManager::Free(p.m_pStrings);
        }
    }
    delete[] info->m_pParams;
    FreeText(info->m_pEffectType);
    delete info;
    info = nullptr;
}

// Makes a deep copy, so the live layer and the definition can be freed in either order. A negative
// parameter count gives an empty array and the loop does not run; arrays with no entries stay null
// in the copy.
LayerEffectInfo* CopyEffectInfo(const LayerEffectInfo* src)
{
    if (!src) return nullptr;
    auto* info = new LayerEffectInfo();
    info->m_pEffectType = CopyText(src->m_pEffectType);
    info->m_singleLayerOnly = src->m_singleLayerOnly;
    info->m_numParams = src->m_numParams;
    info->m_pParams = new LayerEffectParam[size_t(std::max(src->m_numParams, 0))]();
    for (int32_t i = 0; i < src->m_numParams; ++i)
    {
        const LayerEffectParam& s = src->m_pParams[i];
        LayerEffectParam& d = info->m_pParams[i];
        d.m_pName = CopyText(s.m_pName);
        d.m_type = s.m_type;
        d.m_count = s.m_count;
        if (s.m_pFloats && s.m_count > 0)
        {
            d.m_pFloats = static_cast<float*>(
                MemoryManager::Alloc(sizeof(float) * size_t(s.m_count), kTag, __LINE__, false));
            std::memcpy(d.m_pFloats, s.m_pFloats, sizeof(float) * size_t(s.m_count));
        }
        if (s.m_pStrings && s.m_count > 0)
        {
            d.m_pStrings = static_cast<char**>(
                MemoryManager::Alloc(sizeof(char*) * size_t(s.m_count), kTag, __LINE__, true));
            for (int32_t k = 0; k < s.m_count; ++k)
                d.m_pStrings[k] = CopyText(s.m_pStrings[k]);
        }
    }
    return info;
}

// Releases what a layer owns; the record itself stays.
void ReleaseLayer(CLayer* layer)
{
    // A name read from the data file is not owned and is just forgotten. Owned names were made by
    // CopyText or read from a saved-game stream.
    if (layer->m_ownsName) MemoryManager::Free(const_cast<char*>(layer->m_pName));
    layer->m_pName = nullptr;
    layer->m_ownsName = false;
    FreeEffectInfo(layer->m_pEffectInfo);
    if (Layer_GCProxy* proxy = layer->m_pGCProxy)
    {
        // The proxy may outlive the layer until the collector takes it, so its back pointer is cut
        // first. Otherwise Mark would read a record that is already reset or reused.
        proxy->m_pLayer = nullptr;
        GC_RemoveFromRootContainer(proxy);
        layer->m_pGCProxy = nullptr;
    }
    // The values are freed by hand here, ahead of the record's return to the pool.
    RValue_Free(&layer->m_beginScript);
    RValue_Free(&layer->m_endScript);
    RValue_Free(&layer->m_effect);
}

void PutElement(CLayerElement* e)
{
    // The owned name is freed first because Put rebuilds the record and would lose the pointer.
    // Each record then goes to the pool of its own concrete type. Buffers such as tiles or
    // background data are not handled here; Layer_FreeElement releases them beforehand.
    FreeText(e->m_pOwnedName);
    switch (e->m_type)
    {
    case LAYER_ELEMENT_BACKGROUND:
        g_BackgroundPool.Put(static_cast<CLayerBackgroundElement*>(e));
        break;
    case LAYER_ELEMENT_INSTANCE:
        g_InstancePool.Put(static_cast<CLayerInstanceElement*>(e));
        break;
    case LAYER_ELEMENT_TILEBLOCK:
        g_TileBlockPool.Put(static_cast<CLayerTileBlockElement*>(e));
        break;
    case LAYER_ELEMENT_SPRITE:
        g_SpritePool.Put(static_cast<CLayerSpriteElement*>(e));
        break;
    case LAYER_ELEMENT_TILEMAP:
        g_TilemapPool.Put(static_cast<CLayerTilemapElement*>(e));
        break;
    case LAYER_ELEMENT_PARTICLE:
        g_ParticlePool.Put(static_cast<CLayerParticleElement*>(e));
        break;
    case LAYER_ELEMENT_TILE:
        g_TilePool.Put(static_cast<CLayerTileElement*>(e));
        break;
    case LAYER_ELEMENT_SEQUENCE:
        g_SequencePool.Put(static_cast<CLayerSequenceElement*>(e));
        break;
    default:
        break;
    }
}

// List helpers over the room's layer list and a layer's element list.
void LinkLayerBefore(RoomLayers* rl, CLayer* layer, CLayer* before)
{
    // A null position appends at the tail. The id map is not touched, so a layer that just changes
    // place keeps its entry, while a new layer has to be added to the map by the caller. The
    // position must be in the same list and must not be the layer itself.
    layer->m_pNext = before;
    layer->m_pPrev = before ? before->m_pPrev : rl->tail;
    (layer->m_pPrev ? layer->m_pPrev->m_pNext : rl->head) = layer;
    (before ? before->m_pPrev : rl->tail) = layer;
    ++rl->count;
    LayerWalk::LayerLinked(layer);
}

void UnlinkLayer(RoomLayers* rl, CLayer* layer)
{
    // The walks are told while the neighbours are still linked, because they take the layer's
    // previous neighbour as the place to go on from. After the next lines that link is gone.
    LayerWalk::LayerLeaving(layer);
    (layer->m_pPrev ? layer->m_pPrev->m_pNext : rl->head) = layer->m_pNext;
    (layer->m_pNext ? layer->m_pNext->m_pPrev : rl->tail) = layer->m_pPrev;
    layer->m_pNext = layer->m_pPrev = nullptr;
    --rl->count;
}

// Inserted before the first layer of greater depth: after all equal depths.
void InsertLayerSorted(RoomLayers* rl, CLayer* layer)
{
    // With depths 0, 10, 10, 20 in the list, a new layer of depth 10 goes in just before 20. The
    // search stops at the first greater depth, so it relies on the list being sorted already.
    CLayer* at = rl->head;
    while (at && at->m_depth <= layer->m_depth)
        at = at->m_pNext;
    LinkLayerBefore(rl, layer, at);
    rl->layerMap.Insert(layer->m_id, layer);
}

// A null position appends at the tail. The element's m_pLayer and the room's maps are left alone,
// so a caller that moves an element to a different layer has to set m_pLayer itself.
void LinkElementBefore(CLayer* layer, CLayerElement* e, CLayerElement* before)
{
    e->m_pNext = before;
    e->m_pPrev = before ? before->m_pPrev : layer->m_elementsTail;
    (e->m_pPrev ? e->m_pPrev->m_pNext : layer->m_elementsHead) = e;
    (before ? before->m_pPrev : layer->m_elementsTail) = e;
    ++layer->m_elementCount;
}

void UnlinkElement(CLayer* layer, CLayerElement* e)
{
    // As with layers, the walks must read the next element before the links are cleared. m_pLayer
    // keeps its old value, which lets callers relink the element into the same layer.
    LayerWalk::ElementLeaving(e);
    (e->m_pPrev ? e->m_pPrev->m_pNext : layer->m_elementsHead) = e->m_pNext;
    (e->m_pNext ? e->m_pNext->m_pPrev : layer->m_elementsTail) = e->m_pPrev;
    e->m_pNext = e->m_pPrev = nullptr;
    --layer->m_elementCount;
}

int32_t NewLayerId()
{
    // If the last id made here was 3 and the highest loaded id is 10, the new id is 11 and the
    // next one 12. Ids of destroyed layers are not handed out again by this counter.
    int32_t id = std::max(g_LayerIdCounter, g_MaxLayerId) + 1;
    g_LayerIdCounter = id;
    return id;
}

bool Major2()
{
    return g_Header.major >= 2;
}

// The instance of an element, only while it is still the live instance of that id.
CInstance* LiveInstance(CLayerInstanceElement* e)
{
    // The stored pointer is compared with what the look-up by id returns and is not read through.
    // An instance that has since been deleted, or whose id now belongs to another, therefore gives
    // null.
    if (!e->m_pInstance || e->m_instanceID < 0) return nullptr;
    return Instance_FindById(e->m_instanceID) == e->m_pInstance ? e->m_pInstance : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Room data

RoomLayers* Layer_RoomData(CRoom* room)
{
    // Makes the layer data on first use, so null comes back just for a null room. Look-ups test
    // m_pLayers directly instead, which keeps a mere search from giving an empty room its layer
    // data.
    if (!room) return nullptr;
    if (!room->m_pLayers) room->m_pLayers = new RoomLayers();
    return room->m_pLayers;
}

int32_t Layer_NextElementId()
{
    return g_ElementIdCounter++;
}

CLayerElement* Layer_NewElement(int32_t type)
{
    // Takes a record with its type set but without an id and linked nowhere. The caller fills it
    // and then links it. An unknown type gives null.
    switch (type)
    {
    case LAYER_ELEMENT_BACKGROUND:
        return NewElement(g_BackgroundPool, type);
    case LAYER_ELEMENT_INSTANCE:
        return NewElement(g_InstancePool, type);
    case LAYER_ELEMENT_TILEBLOCK:
        return NewElement(g_TileBlockPool, type);
    case LAYER_ELEMENT_SPRITE:
        return NewElement(g_SpritePool, type);
    case LAYER_ELEMENT_TILEMAP:
        return NewElement(g_TilemapPool, type);
    case LAYER_ELEMENT_PARTICLE:
        return NewElement(g_ParticlePool, type);
    case LAYER_ELEMENT_TILE:
        return NewElement(g_TilePool, type);
    case LAYER_ELEMENT_SEQUENCE:
        return NewElement(g_SequencePool, type);
    default:
        return nullptr;
    }
}

CLayerElement* Layer_NewParticleElement()
{
    return Layer_NewElement(LAYER_ELEMENT_PARTICLE);
}

CLayerElement* Layer_NewSequenceElement()
{
    return Layer_NewElement(LAYER_ELEMENT_SEQUENCE);
}

// ---------------------------------------------------------------------------
// Layers

namespace
{
// Takes a layer from the pool, gives it a fresh id and sorts it into the room. The name is copied
// and owned. With a null room the layer is linked nowhere and belongs to the caller.
CLayer* NewLayer(CRoom* room, int32_t depth, bool dynamic, const char* name)
{
    CLayer* layer = g_LayerPool.Get();
    layer->m_id = NewLayerId();
    layer->m_depth = depth;
    layer->m_dynamic = dynamic;
    if (name)
    {
        layer->m_pName = CopyText(name);
        layer->m_ownsName = true;
    }
    if (RoomLayers* rl = Layer_RoomData(room)) InsertLayerSorted(rl, layer);
    return layer;
}
} // namespace

// Makes an unnamed layer marked dynamic. Such layers are removed when their last instance leaves,
// and depth changes may merge them.
CLayer* Layer_Create(CRoom* room, int32_t depth)
{
    return NewLayer(room, depth, true, nullptr);
}

// Makes a layer that is not dynamic, so it stays when it becomes empty and Layer_SetDepth will not
// merge it into another.
CLayer* Layer_CreateNamed(CRoom* room, int32_t depth, const char* name)
{
    return NewLayer(room, depth, false, name);
}

CLayer* Layer_FindById(CRoom* room, int32_t id)
{
    if (!room || !room->m_pLayers) return nullptr;
    CLayer* layer = room->m_pLayers->layerMap.Find(id);
    // A layer being destroyed is gone for every look-up.
    return layer && !layer->m_beingDestroyed ? layer : nullptr;
}

// Compares names without regard to case and returns the first match in list order, which is the
// one of lowest depth. Unnamed layers are passed over.
CLayer* Layer_FindByName(CRoom* room, const char* name)
{
    if (!room || !room->m_pLayers || !name) return nullptr;
    for (CLayer* l = room->m_pLayers->head; l; l = l->m_pNext)
        if (l->m_pName && !l->m_beingDestroyed && strcasecmp(l->m_pName, name) == 0) return l;
    return nullptr;
}

CLayer* Layer_FindAtDepth(CRoom* room, int32_t depth, bool dynamicOnly)
{
    if (!room || !room->m_pLayers) return nullptr;
    for (CLayer* l = room->m_pLayers->head; l; l = l->m_pNext)
    {
        // The list is sorted by depth, so once a greater depth appears no later layer can match.
        if (l->m_depth > depth) break;
        if (l->m_depth == depth && (!dynamicOnly || l->m_dynamic) && !l->m_beingDestroyed) return l;
    }
    return nullptr;
}

void Layer_Destroy(CRoom* room, int32_t layerId)
{
    CLayer* layer = Layer_FindById(room, layerId);
    if (!layer) return;
    RoomLayers* rl = room->m_pLayers;
    // From here on look-ups no longer return the layer, so a Destroy event that destroys the same
    // layer again finds nothing and returns. The elements are still linked and are freed one by
    // one below.
    layer->m_beingDestroyed = 1;
    // Destroy events may add elements to the dying layer: go on until it is empty.
    while (layer->m_elementsHead)
        Layer_FreeElement(room, layer, layer->m_elementsHead, true);
    // The layer leaves the list and the map before its record goes back. The id is read for the
    // map while the record still holds it; PutLayer resets it.
    UnlinkLayer(rl, layer);
    rl->layerMap.Remove(layer->m_id);
    ReleaseLayer(layer);
    PutLayer(layer);
}

// ---------------------------------------------------------------------------
// Walks that survive changes made under them

namespace
{
// The innermost running walk; the others follow through m_outer. Removals are reported to the
// whole chain, because an event run inside one loop may start another loop over the same layers.
LayerWalk* g_Walks = nullptr;
}

// A walk puts itself on the chain and takes itself off when it ends. Walks must therefore end in
// the reverse order of their start, as locals in nested scopes do.
LayerWalk::LayerWalk(CLayer* start) : m_layer(start), m_outer(g_Walks)
{
    g_Walks = this;
}

LayerWalk::~LayerWalk()
{
    g_Walks = m_outer;
}

// Goes from the given layer toward the head, that is from greater depth to smaller. If the current
// layer was unlinked or given back, the walk continues at the resume layer kept up to date by
// LayerLeaving. The state for both layer and elements is then reset for the new position.
CLayer* LayerWalk::NextLayer()
{
    CLayer* next = m_layerGone || m_layerLeft ? m_resumeLayer : m_layer ? m_layer->m_pPrev : nullptr;
    m_layer = next;
    m_resumeLayer = nullptr;
    m_layerLeft = m_layerGone = false;
    m_element = m_resumeElement = nullptr;
    m_elementLeft = false;
    return next;
}

CLayerElement* LayerWalk::FirstElement()
{
    // A layer that was given back is not read, since its record may already hold another layer's
    // elements.
    m_element = m_layer && !m_layerGone ? m_layer->m_elementsHead : nullptr;
    m_resumeElement = nullptr;
    m_elementLeft = false;
    return m_element;
}

CLayerElement* LayerWalk::NextElement()
{
    // Elements are walked from head to tail. When the current one has left its list its own link
    // is no longer usable, and the stored resume element takes its place.
    CLayerElement* next = m_elementLeft ? m_resumeElement : m_element ? m_element->m_pNext : nullptr;
    m_element = next;
    m_resumeElement = nullptr;
    m_elementLeft = false;
    return next;
}

// Two cases need care. If the layer is the one a walk would resume at, the walk steps one further
// toward the head; if it is the one the walk stands on, its previous neighbour is remembered.
// Example: standing on C in A, B, C, removing C and then B leaves A as the resume layer.
void LayerWalk::LayerLeaving(CLayer* layer)
{
    for (LayerWalk* w = g_Walks; w; w = w->m_outer)
    {
        if (w->m_resumeLayer == layer) w->m_resumeLayer = layer->m_pPrev;
        // Once the record was given back, an equal address may be a reused record, so its later
        // removal must not overwrite the resume layer.
        if (w->m_layer == layer && !w->m_layerGone)
        {
            w->m_layerLeft = true;
            w->m_resumeLayer = layer->m_pPrev;
        }
    }
}

void LayerWalk::LayerLinked(CLayer* layer)
{
    // Moved within the list: the walk goes on from where it is now.
    for (LayerWalk* w = g_Walks; w; w = w->m_outer)
        if (w->m_layer == layer && !w->m_layerGone) w->m_layerLeft = false;
}

void LayerWalk::LayerGivenBack(CLayer* layer)
{
    for (LayerWalk* w = g_Walks; w; w = w->m_outer)
        if (w->m_layer == layer) w->m_layerGone = true;
}

// Does for elements what LayerLeaving does for layers, but in the direction of the tail. With A,
// B, C and a walk on A, removing A and then B leaves C to resume at.
void LayerWalk::ElementLeaving(CLayerElement* element)
{
    for (LayerWalk* w = g_Walks; w; w = w->m_outer)
    {
        if (w->m_resumeElement == element) w->m_resumeElement = element->m_pNext;
        // After the element has left, the stored resume point stays in force even if the element
        // is linked in again or its record is reused, so the walk goes on from the old position.
        if (w->m_element == element && !w->m_elementLeft)
        {
            w->m_elementLeft = true;
            w->m_resumeElement = element->m_pNext;
        }
    }
}

void Layer_SetMaxLayerId(int32_t id)
{
    // Replaces the mark outright, even with a lower value. Ids already handed out are still not
    // repeated, because NewLayerId also looks at its own counter.
    g_MaxLayerId = id;
}

bool Layer_IsCreatedForDepth(const CLayer* layer)
{
    return layer && layer->m_dynamic;
}

float Layer_GetDepth(const CLayer* layer)
{
    // A null layer gives 0, which is also a valid depth, so a caller that must tell the two apart
    // has to test the layer itself.
    return layer ? float(layer->m_depth) : 0.0f;
}

// ---------------------------------------------------------------------------
// Elements

void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* e, bool atTail)
{
    // Links the element and enters it in the room's maps. The element's id, and for an instance
    // element its instance id, must be set before the call because they are the map keys.
    if (!layer || !e) return;
    if (atTail)
        LinkElementBefore(layer, e, nullptr);
    else if (e->m_type == LAYER_ELEMENT_INSTANCE)
        LinkElementBefore(layer, e, layer->m_elementsHead);
    else
    {
        // After the leading run of active instances.
        CLayerElement* at = layer->m_elementsHead;
        // With active instances I1 and I2 followed by a sprite S, a new element N gives I1, I2, N,
        // S. An element whose instance is not yet attached ends the run, so N goes in front of it.
        while (at && at->m_type == LAYER_ELEMENT_INSTANCE)
        {
            CInstance* inst = static_cast<CLayerInstanceElement*>(at)->m_pInstance;
            if (!inst || (inst->m_instanceFlags & INST_DEACTIVATED)) break;
            at = at->m_pNext;
        }
        LinkElementBefore(layer, e, at);
    }
    e->m_pLayer = layer;
    if (RoomLayers* rl = Layer_RoomData(room))
    {
        rl->elementMap.Insert(e->m_id, e);
        if (e->m_type == LAYER_ELEMENT_INSTANCE)
        {
            auto* ie = static_cast<CLayerInstanceElement*>(e);
            rl->instanceMap.Insert(ie->m_instanceID, ie);
        }
    }
}

// Gives the element an id, links it and returns the id, or -1 when something is missing. Without
// set-up the run-time part stays undone until Layer_SetupElementRuntime is called for it.
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* e, bool setUp)
{
    if (!room || !layer || !e) return -1;
    e->m_id = Layer_NextElementId();
    Layer_LinkElement(room, layer, e, false);
    if (setUp) Layer_SetupElementRuntime(room, layer, e);
    return e->m_id;
}

int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* e, bool setUp, bool dynamic)
{
    // With dynamic set, a dynamic layer of that depth is searched for and made if there is none.
    // Without it a layer of either sort will do, but none is made and the result is -1; the
    // element then still belongs to the caller.
    if (!room || !e) return -1;
    CLayer* layer = Layer_FindAtDepth(room, depth, dynamic);
    if (!layer)
    {
        if (!dynamic) return -1;
        layer = Layer_Create(room, depth);
    }
    return Layer_AddElement(room, layer, e, setUp);
}

CLayerElement* Layer_FindElement(CRoom* room, int32_t id, CLayer** layerOut)
{
    // When the room has no layer data this returns before layerOut is written, so callers should
    // set their variable to null first, as Layer_DeleteElement does.
    if (!room || !room->m_pLayers) return nullptr;
    RoomLayers* rl = room->m_pLayers;
    // Repeated look-ups of the same id skip the map. For this to hold, lastFound must be cleared
    // wherever an element goes back to its pool.
    CLayerElement* e = rl->lastFound && rl->lastFound->m_id == id ? rl->lastFound : rl->elementMap.Find(id);
    if (e) rl->lastFound = e;
    if (layerOut) *layerOut = e ? e->m_pLayer : nullptr;
    return e;
}

// Takes an element apart in a fixed order: maps, run-time links, owned buffers, list, pool. Room
// and layer may be null for an element that was not linked anywhere. With destroyInstance false
// the instance lives on without a layer.
void Layer_FreeElement(CRoom* room, CLayer* layer, CLayerElement* e, bool destroyInstance)
{
    if (!e) return;
    RoomLayers* rl = room ? room->m_pLayers : nullptr;
    if (rl)
    {
        // Done before events can run, so a script that looks for this element during its Destroy
        // event no longer finds it.
        rl->elementMap.Remove(e->m_id);
        if (rl->lastFound == e) rl->lastFound = nullptr;
    }
    // The instance is taken before the run-time link is released.
    CInstance* linked =
        e->m_type == LAYER_ELEMENT_INSTANCE ? LiveInstance(static_cast<CLayerInstanceElement*>(e)) : nullptr;
    Layer_ShutdownElement(room, e);
    switch (e->m_type)
    {
    case LAYER_ELEMENT_BACKGROUND:
    {
        auto* b = static_cast<CLayerBackgroundElement*>(e);
        delete b->m_pBackground;
        b->m_pBackground = nullptr;
        break;
    }
    case LAYER_ELEMENT_INSTANCE:
    {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        // The entry is removed just when it still points to this element, since another element
        // may have taken over the same instance id.
        if (rl && rl->instanceMap.Find(ie->m_instanceID) == ie) rl->instanceMap.Remove(ie->m_instanceID);
        CInstance* inst = linked;
        // Only the room being played holds instances: a room definition (or a
        // room not running) shares its layer ids with the live copy, whose
        // instances are not its own.
        if (!inst && ie->m_instanceID >= 0 && room == Room_GetCurrent())
        {
            CInstance* byId = Instance_FindById(ie->m_instanceID);
            if (byId && (byId->m_instanceFlags & INST_ON_LAYER) && layer && byId->m_layer == layer->m_id)
                inst = byId;
        }
        if (inst)
        {
            // With the flag clear, Layer_RemoveInstance returns at once, so destroying the
            // instance does not try to take this same element off its layer a second time.
            inst->m_instanceFlags &= ~INST_ON_LAYER;
            inst->m_layer = -1;
            if (destroyInstance && ie->m_instanceID != -14)
            {
                const int32_t id = e->m_id;
                // Runs game code, so after it the element and the layer may no longer be what they
                // were. Element ids come from a rising counter, which is why the saved id can show
                // that the record was recycled.
                Command_InstanceDestroy(inst);
                // Its Destroy event may have destroyed the layer and this
                // element with it: the record is back in its pool, or already
                // another element's.
                if (e->m_id != id) return;
            }
        }
        break;
    }
    case LAYER_ELEMENT_TILEBLOCK:
    {
        auto* tb = static_cast<CLayerTileBlockElement*>(e);
        delete[] tb->m_pTileList;
        tb->m_pTileList = nullptr;
        // The next pointer is read before the block goes back, because Put writes the free-list
        // link into the same field.
        while (LegacyTileBlock* b = tb->m_blocksHead)
        {
            tb->m_blocksHead = b->m_pNext;
            g_BlockPool.Put(b);
        }
        break;
    }
    case LAYER_ELEMENT_TILEMAP:
    {
        auto* tm = static_cast<CLayerTilemapElement*>(e);
        // Tile cells may be used directly from the loaded data file, and that memory is not the
        // element's to free.
        if (tm->m_pTiles && !WAD_ContainsPointer(tm->m_pTiles)) MemoryManager::Free(tm->m_pTiles);
        tm->m_pTiles = nullptr;
        break;
    }
    default:
        break;
    }
    if (layer && e->m_pLayer == layer) UnlinkElement(layer, e);
    PutElement(e);
}

// Takes the element out of its list but leaves it in the room's element map, so Layer_FindElement
// still returns it, with a null layer. The record is not given back and the element can be linked
// again.
void Layer_UnlinkElementFromLayer(CRoom*, CLayerElement* e)
{
    if (e && e->m_pLayer) UnlinkElement(e->m_pLayer, e);
    if (e) e->m_pLayer = nullptr;
}

void Layer_DeleteElement(CRoom* room, int32_t id, bool dropEmptyLayer, bool destroyInstance)
{
    CLayer* layer = nullptr;
    CLayerElement* e = Layer_FindElement(room, id, &layer);
    if (!e) return;
    Layer_FreeElement(room, layer, e, destroyInstance);
    // Just dynamic layers go away when empty. Layers that came from the room's design stay, so
    // they can still be found by id or name.
    if (dropEmptyLayer && layer && layer->m_dynamic && layer->m_elementCount == 0)
        Layer_Destroy(room, layer->m_id);
}

int32_t Layer_GetInstanceLayerId(CRoom* room, int32_t instanceId)
{
    // The answer comes from the room's instance map, not from the instance, so it also works for
    // an element whose instance is not yet attached. No entry gives -1.
    if (!room || !room->m_pLayers) return -1;
    CLayerInstanceElement* e = room->m_pLayers->instanceMap.Find(instanceId);
    return e && e->m_pLayer ? e->m_pLayer->m_id : -1;
}

int32_t Layer_GetInstanceElementId(CRoom* room, int32_t instanceId)
{
    if (!room || !room->m_pLayers) return -1;
    CLayerInstanceElement* e = room->m_pLayers->instanceMap.Find(instanceId);
    return e ? e->m_id : -1;
}

// ---------------------------------------------------------------------------
// Instances on layers

void Layer_AddInstance(CRoom* room, CInstance* inst)
{
    if (!Major2() || !room || !inst || (inst->m_instanceFlags & INST_ON_LAYER)) return;
    // The layer named by the instance wins. If it has none or the layer is gone, the depth
    // decides: 100.7 is cut to 100, and a dynamic layer of depth 100 is used or made.
    CLayer* layer = inst->m_layer != -1 ? Layer_FindById(room, inst->m_layer) : nullptr;
    if (!layer)
    {
        int32_t d = int32_t(std::trunc(inst->m_depth));
        layer = Layer_FindAtDepth(room, d, true);
        if (!layer) layer = Layer_Create(room, d);
    }
    Layer_AddInstanceToLayer(room, layer, inst);
}

// Links instance and element in both directions: the element gets the pointer, the instance gets
// flag, layer id and the layer's depth. An instance already flagged as on a layer is left alone,
// so it must be removed from its old layer before a move.
void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* inst)
{
    if (!room || !layer || !inst || (inst->m_instanceFlags & INST_ON_LAYER)) return;
    RoomLayers* rl = Layer_RoomData(room);
    CLayerInstanceElement* e = rl->instanceMap.Find(inst->m_id);
    bool reused = false;
    if (e)
    {
        // An element read from room data knows its instance id but has no pointer yet. That
        // element is filled in and reused; one that already has an instance means a second add,
        // which is reported and refused.
        if (e->m_pInstance)
        {
            g_pDebugConsole->Output("Attempting to add instance %d multiple times to a layer\n", inst->m_id);
            return;
        }
        reused = true;
    }
    else
    {
        e = static_cast<CLayerInstanceElement*>(Layer_NewElement(LAYER_ELEMENT_INSTANCE));
        e->m_id = Layer_NextElementId();
        // Set before linking, because Layer_LinkElement uses it as the key in the instance map.
        e->m_instanceID = inst->m_id;
    }
    e->m_pInstance = inst;
    inst->m_instanceFlags |= INST_ON_LAYER;
    inst->m_layer = layer->m_id;
    inst->m_depth = float(layer->m_depth);
    // Marks the link as made, so Layer_SetupElementRuntime skips the element and
    // Layer_ShutdownElement will later undo the link.
    e->m_bRuntimeDataInitialised = 1;
    if (!reused)
        Layer_LinkElement(room, layer, e, (inst->m_instanceFlags & INST_IN_INACTIVE_LIST) != 0);
    else if ((inst->m_instanceFlags & INST_DEACTIVATED) && e->m_pLayer)
    {
        // A reused element keeps its place unless the instance is deactivated; then it moves to
        // the tail, so that it does not interrupt the leading run of active instances.
        CLayer* owner = e->m_pLayer;
        UnlinkElement(owner, e);
        LinkElementBefore(owner, e, nullptr);
    }
}

void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* inst)
{
    if (!room || !layer || !inst || !(inst->m_instanceFlags & INST_ON_LAYER) || !room->m_pLayers) return;
    RoomLayers* rl = room->m_pLayers;
    CLayerInstanceElement* e = rl->instanceMap.Find(inst->m_id);
    // The element must be on the layer the caller names. If it is on another, the call reports it
    // and changes nothing, so maps, list and flags still agree.
    if (!e || !e->m_pLayer) return;
    if (e->m_pLayer != layer)
    {
        g_pDebugConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n",
                                inst->m_id, layer->m_id);
        return;
    }
    rl->elementMap.Remove(e->m_id);
    rl->instanceMap.Remove(inst->m_id);
    UnlinkElement(layer, e);
    // The cache is cleared before the record goes back to the pool. Otherwise the next look-up
    // could return a record that now belongs to another element.
    if (rl->lastFound == e) rl->lastFound = nullptr;
    PutElement(e);
    inst->m_instanceFlags &= ~INST_ON_LAYER;
    inst->m_layer = -1;
    // Taking the last instance away also destroys a dynamic layer, so callers must not use the
    // layer pointer after this call.
    if (layer->m_dynamic && layer->m_elementCount == 0) Layer_Destroy(room, layer->m_id);
}

void Layer_RemoveInstance(CRoom* room, CInstance* inst)
{
    if (!room || !inst || !(inst->m_instanceFlags & INST_ON_LAYER)) return;
    CLayer* layer = Layer_FindById(room, inst->m_layer);
    if (!layer)
    {
        // The layer is gone or being destroyed, so there is no element to take away here; just the
        // instance's own marks are reset. Without this it would keep being refused by
        // Layer_AddInstanceToLayer.
        inst->m_instanceFlags &= ~INST_ON_LAYER;
        inst->m_layer = -1;
        return;
    }
    Layer_RemoveInstanceFromLayer(room, layer, inst);
}

namespace
{
// Moves a lone instance's dynamic layer into an equal-depth dynamic layer.
void MergeInto(CRoom* room, CLayer* layer, CLayer* target)
{
    RoomLayers* rl = room->m_pLayers;
    // The head element alone is moved, so the layer must hold no more than one. It keeps its id
    // and its map entries and just changes list and owner.
    CLayerElement* e = layer->m_elementsHead;
    if (e)
    {
        UnlinkElement(layer, e);
        e->m_pLayer = target;
        CInstance* inst = e->m_type == LAYER_ELEMENT_INSTANCE
                              ? static_cast<CLayerInstanceElement*>(e)->m_pInstance
                              : nullptr;
        if (inst) inst->m_layer = target->m_id;
        // An active instance goes to the front of the target. One from the inactive list goes
        // before the first inactive instance there, or to the tail if there is none, so the active
        // ones stay ahead.
        CLayerElement* before = target->m_elementsHead;
        if (inst && (inst->m_instanceFlags & INST_IN_INACTIVE_LIST))
        {
            before = nullptr;
            for (CLayerElement* t = target->m_elementsHead; t; t = t->m_pNext)
            {
                if (t->m_type != LAYER_ELEMENT_INSTANCE) continue;
                CInstance* ti = static_cast<CLayerInstanceElement*>(t)->m_pInstance;
                if (ti && (ti->m_instanceFlags & INST_IN_INACTIVE_LIST))
                {
                    before = t;
                    break;
                }
            }
        }
        LinkElementBefore(target, e, before);
    }
    // The emptied layer is removed by hand instead of through Layer_Destroy, so no element is
    // freed and no Destroy event runs.
    UnlinkLayer(rl, layer);
    rl->layerMap.Remove(layer->m_id);
    ReleaseLayer(layer);
    PutLayer(layer);
}
} // namespace

// Changes the depth and moves the layer to keep the list sorted. When merging is allowed and a
// dynamic layer of the new depth is met, the layer itself disappears, so the caller must not use
// its pointer afterwards. The id map needs no change for a plain move.
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge)
{
    if (!room || !layer || !room->m_pLayers || layer->m_depth == depth) return;
    RoomLayers* rl = room->m_pLayers;
    const int32_t old = layer->m_depth;
    layer->m_depth = depth;
    const bool canMerge = merge && layer->m_dynamic;
    if (depth < old)
    {
        // Walks toward the head to the first smaller depth and goes in behind it. In 10, 20, 30,
        // 40, setting 40 to 20 stops at 10, so the moved layer lands in front of the existing 20.
        for (CLayer* p = layer->m_pPrev; p; p = p->m_pPrev)
        {
            if (canMerge && p->m_depth == depth && p->m_dynamic)
            {
                MergeInto(room, layer, p);
                return;
            }
            if (p->m_depth < depth)
            {
                // If the nearest neighbour already has a smaller depth, the layer is in the right
                // place and is not relinked.
                if (p != layer->m_pPrev)
                {
                    UnlinkLayer(rl, layer);
                    LinkLayerBefore(rl, layer, p->m_pNext);
                }
                return;
            }
        }
        if (layer != rl->head)
        {
            UnlinkLayer(rl, layer);
            LinkLayerBefore(rl, layer, rl->head);
        }
    }
    else
    {
        // The mirror case, toward the tail. In 10, 20, 30, 40, setting 10 to 30 stops at 40, so
        // the moved layer lands behind the existing 30.
        for (CLayer* n = layer->m_pNext; n; n = n->m_pNext)
        {
            if (canMerge && n->m_depth == depth && n->m_dynamic)
            {
                MergeInto(room, layer, n);
                return;
            }
            if (n->m_depth > depth)
            {
                if (n != layer->m_pNext)
                {
                    UnlinkLayer(rl, layer);
                    LinkLayerBefore(rl, layer, n);
                }
                return;
            }
        }
        // No greater depth was found, so the layer belongs at the end of the list.
        if (layer != rl->tail)
        {
            UnlinkLayer(rl, layer);
            LinkLayerBefore(rl, layer, nullptr);
        }
    }
}

// Call this after an instance's depth has changed. A small change of a lone instance takes its
// dynamic layer along, which saves freeing and making a layer; otherwise the instance moves to a
// layer of the new depth.
void Layer_UpdateInstanceDepth(CRoom* room, CInstance* inst)
{
    if (!room || !inst || !(inst->m_instanceFlags & INST_ON_LAYER)) return;
    CLayer* layer = Layer_FindById(room, inst->m_layer);
    if (!layer) return;
    const int32_t d = int32_t(std::trunc(inst->m_depth));
    // Just the whole part counts: on a layer of depth 100, a change to 100.7 needs no move.
    // Cutting goes toward zero, so -5.7 belongs to layer depth -5.
    if (layer->m_depth == d) return;
    // From a dynamic layer of depth 100 that holds one element, depth 119 moves the layer itself,
    // while 120 is a difference of 20 and moves the instance. Shared layers and layers that are
    // not dynamic stay where they are.
    if (std::fabs(inst->m_depth - float(layer->m_depth)) >= 20.0f || !layer->m_dynamic ||
        layer->m_elementCount != 1)
    {
        Layer_RemoveInstanceFromLayer(room, layer, inst);
        // Without a layer id, Layer_AddInstance picks the layer by depth. The old layer may
        // already be destroyed at this point.
        inst->m_layer = -1;
        // The instance keeps its new depth: the new layer's depth is its truncation.
        const float depth = inst->m_depth;
        Layer_AddInstance(room, inst);
        // Adding the instance set its depth to the layer's whole number, so 150.5 would have
        // become 150. Putting the value back keeps the fraction.
        inst->m_depth = depth;
        return;
    }
    CLayerElement* only = layer->m_elementsHead;
    if (only && only->m_type == LAYER_ELEMENT_INSTANCE &&
        static_cast<CLayerInstanceElement*>(only)->m_pInstance == inst)
        Layer_SetDepth(room, layer, d, true);
}

void Layer_RepositionInstanceElement(CRoom* room, CInstance* inst)
{
    if (!Major2() || !room || !inst || !(inst->m_instanceFlags & INST_ON_LAYER) || !room->m_pLayers) return;
    CLayer* layer = Layer_FindById(room, inst->m_layer);
    CLayerInstanceElement* e = room->m_pLayers->instanceMap.Find(inst->m_id);
    if (!layer || !e || !e->m_pLayer) return;
    CLayer* owner = e->m_pLayer;
    UnlinkElement(owner, e);
    // Deactivated instances go to the tail and active ones to the head. Layer_LinkElement depends
    // on this order when it looks for the end of the leading active run.
    LinkElementBefore(owner, e, (inst->m_instanceFlags & INST_DEACTIVATED) ? nullptr : owner->m_elementsHead);
}

// ---------------------------------------------------------------------------
// Scripts and effects

namespace
{
bool IsMethod(const RValue* v)
{
    return v->Kind() == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

// Tells whether a slot holds something to run: a method, or a number from 0 up. The default -1 and
// values of other kinds count as no script.
bool NamesScript(const RValue* v)
{
    if (IsMethod(v)) return true;
    switch (v->Kind())
    {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        return RValue_AsReal(v) >= 0;
    default:
        return false;
    }
}

// Checks the kind of value and not its range. A number below zero passes, and storing -1 is the
// way to take a script off a layer. Other kinds raise an error under the given name, and the slot
// keeps its old value.
bool CheckScriptReference(const RValue* v, const char* name)
{
    switch (v->Kind())
    {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        return true;
    default:
        break;
    }
    if (IsMethod(v)) return true;
    Error_Raise("%s :: invalid script reference", name);
    return false;
}

void StoreValue(CLayer* layer, RValue* slot, const RValue* value)
{
    // The proxy is made when the first object is stored, so layers that hold plain numbers go
    // without one. It then serves all three slots until ReleaseLayer drops it.
    if (value->Kind() == VALUE_OBJECT && !layer->m_pGCProxy)
    {
        // Making the proxy may collect; the value is held until the layer holds it.
        GCRootScope keep(value->pObj);
        layer->m_pGCProxy = new Layer_GCProxy(layer);
    }
    // The write happens with the layer's proxy as owner, because the proxy is what marks these
    // slots for the collector.
    GCOwnerScope owner(layer->m_pGCProxy);
    *slot = *value;
}
} // namespace

void Layer_SetBeginScript(CLayer* layer, const RValue* value)
{
    if (!layer || !value || !CheckScriptReference(value, "layer_script_begin")) return;
    StoreValue(layer, &layer->m_beginScript, value);
}

void Layer_SetEndScript(CLayer* layer, const RValue* value)
{
    if (!layer || !value || !CheckScriptReference(value, "layer_script_end")) return;
    StoreValue(layer, &layer->m_endScript, value);
}

void Layer_SetEffect(CLayer* layer, const RValue* value)
{
    if (!layer || !value) return;
    StoreValue(layer, &layer->m_effect, value);
}

bool Layer_HasBeginScript(const CLayer* layer)
{
    return layer && NamesScript(&layer->m_beginScript);
}

bool Layer_HasEndScript(const CLayer* layer)
{
    return layer && NamesScript(&layer->m_endScript);
}

void Layer_EnsureScriptInstance()
{
    EnsureScriptInstance();
}

// ---------------------------------------------------------------------------
// ROOM layer records

namespace
{
float ColourAlpha(uint32_t c)
{
    // The top byte is the alpha: 0x80FF8040 has 128 there and gives about 0.50. Callers keep the
    // lower 24 bits as the blend colour.
    return float(c >> 24) / 255.0f;
}

bool ContainsImageName(const char* text)
{
    return text && (std::strstr(text, ".png") || std::strstr(text, ".jpg"));
}

// The effect parameters of a layer record; null when the record is damaged.
LayerEffectInfo* ReadEffect(DataReader& file, DataReader& rec, uint32_t typeOffset, uint32_t n)
{
    const char* type = file.String(typeOffset);
    // The property table starts at byte 48, right after the fixed part, with 12 bytes for each
    // property. It is tested as a whole before anything is allocated.
    if (!type || !rec.Has(48, size_t(n) * 12)) return nullptr;
    auto* info = new LayerEffectInfo();
    info->m_pEffectType = CopyText(type);
    struct Prop
    {
        uint32_t kind, name;
        const char* value;
    };
    std::vector<Prop> taken;
    for (uint32_t i = 0; i < n; ++i)
    {
        size_t at = 48 + size_t(i) * 12;
        uint32_t valueOffset = rec.U32(at + 8);
        // Properties without a value, with unreadable text, naming an image file or of a kind
        // above 2 are left out before counting, so they do not take up a parameter.
        if (!valueOffset) continue;
        const char* value = file.String(valueOffset);
        if (!value || ContainsImageName(value)) continue;
        uint32_t kind = rec.U32(at);
        if (kind > 2) continue;
        taken.push_back({kind, rec.U32(at + 4), value});
    }
    // One parameter per run of properties with the same name: the count
    // follows the same rule as the walk below (runs, not distinct names).
    int32_t count = 0;
    // Names are compared by their offset in the file. For names A, A, B, A this counts three
    // parameters, since the last A starts a new run. The array is sized from this count, so both
    // loops must use the same test.
    for (size_t i = 0; i < taken.size(); ++i)
        if (i == 0 || taken[i].name != taken[i - 1].name) ++count;
    info->m_numParams = count;
    info->m_pParams = new LayerEffectParam[size_t(count)]();
    int32_t p = -1;
    std::vector<std::vector<float>> floats(static_cast<size_t>(count));
    std::vector<std::vector<const char*>> texts(static_cast<size_t>(count));
    for (size_t i = 0; i < taken.size(); ++i)
    {
        const Prop& pr = taken[i];
        if (i == 0 || pr.name != taken[i - 1].name)
        {
            ++p;
            info->m_pParams[p].m_pName = CopyText(file.String(pr.name));
            // The first property of a run fixes the type: strings for kind 2, floats otherwise.
            // Further down just the list that fits the type is copied into the parameter.
            info->m_pParams[p].m_type = pr.kind == 2 ? 4 : 1;
        }
        if (pr.kind == 0)
        {
            // Read as the engine reads a number text, but a damaged data file's
            // text that is no number gives 0 instead of raising mid-load.
            double number = 0.0;
            NumberText_ParseReal(pr.value, pr.value + std::strlen(pr.value), &number);
            floats[size_t(p)].push_back(float(number));
        }
        else if (pr.kind == 1)
        {
            // A colour adds four floats, lowest byte first. For #FF8040C0 these are 192, 64, 128
            // and 255 divided by 255, about 0.75, 0.25, 0.50 and 1. Text without the leading sign
            // gives four zeros, so the parameter still has its four entries.
            float v[4] = {0, 0, 0, 0};
            if (pr.value[0] == '#')
            {
                // At most eight hex digits: the value is one 32-bit colour.
                char digits[9] = {};
                std::strncpy(digits, pr.value + 1, 8);
                uint32_t c = uint32_t(std::strtoul(digits, nullptr, 16));
                v[0] = float(c & 255) / 255.0f;
                v[1] = float((c >> 8) & 255) / 255.0f;
                v[2] = float((c >> 16) & 255) / 255.0f;
                v[3] = float((c >> 24) & 255) / 255.0f;
            }
            floats[size_t(p)].insert(floats[size_t(p)].end(), v, v + 4);
        }
        else
            texts[size_t(p)].push_back(pr.value);
    }
    for (int32_t i = 0; i < count; ++i)
    {
        LayerEffectParam& param = info->m_pParams[i];
        if (param.m_type == 1)
        {
            param.m_count = int32_t(floats[size_t(i)].size());
            if (param.m_count)
            {
                param.m_pFloats = static_cast<float*>(
                    MemoryManager::Alloc(sizeof(float) * size_t(param.m_count), kTag, __LINE__, false));
                std::memcpy(param.m_pFloats, floats[size_t(i)].data(), sizeof(float) * size_t(param.m_count));
            }
        }
        else
        {
            param.m_count = int32_t(texts[size_t(i)].size());
            if (param.m_count)
            {
                param.m_pStrings = static_cast<char**>(
                    MemoryManager::Alloc(sizeof(char*) * size_t(param.m_count), kTag, __LINE__, true));
                for (int32_t k = 0; k < param.m_count; ++k)
                    param.m_pStrings[k] = CopyText(texts[size_t(i)][size_t(k)]);
            }
        }
    }
    return info;
}

void AddLoaded(CRoom* room, CLayer* layer, CLayerElement* e)
{
    // The element goes in with the front rule, so loading 1, 2, 3 leaves the definition's list as
    // 3, 2, 1. Layer_BuildRoomLayers links its copies by the same rule, which brings the live list
    // back to 1, 2, 3.
    e->m_id = Layer_NextElementId();
    Layer_LinkElement(room, layer, e, false);
}

// The list at an offset: count, then record offsets.
std::vector<uint32_t> ReadOffsetList(DataReader& file, uint32_t offset)
{
    // A list at offset 1000 with count 3 has its record offsets in the 12 bytes from 1004. A zero
    // offset, a count of zero or less, or a list that runs past the file gives an empty result, so
    // callers simply loop over nothing.
    std::vector<uint32_t> out;
    if (!offset) return out;
    DataReader head = file.Record(offset, 4);
    if (!head.ok()) return out;
    int32_t n = head.I32(0);
    if (n <= 0) return out;
    DataReader list = file.Record(offset + 4, size_t(n) * 4);
    if (!list.ok()) return out;
    for (int32_t i = 0; i < n; ++i)
        out.push_back(list.U32(size_t(i) * 4));
    return out;
}

// The head that placed sprites, sequences and particle systems share: name,
// asset index, position, scale and colour. Returns the asset index.
template <class Element> int32_t ReadPlacement(DataReader& file, DataReader& r, Element* e)
{
    // The name points into the data file and is not owned. Positions are stored as whole numbers
    // and scales as floats. The fields after byte 28 differ between the element types and are read
    // by the caller.
    e->m_pName = file.String(r.U32(0));
    e->m_x = float(r.I32(8));
    e->m_y = float(r.I32(12));
    e->m_xscale = r.F32(16);
    e->m_yscale = r.F32(20);
    const uint32_t c = r.U32(24);
    e->m_blend = c & 0xFFFFFF;
    e->m_alpha = ColourAlpha(c);
    return r.I32(4);
}

void ReadAssets(CRoom* room, CLayer* layer, DataReader& file, DataReader& payload)
{
    // The payload is four list offsets: tiles, sprites, sequences and particle systems. A record
    // that does not fit in the file is skipped, and the rest of its list is still read.
    if (!payload.Has(0, 16)) return;
    for (uint32_t off : ReadOffsetList(file, payload.U32(0)))
    {
        DataReader r = file.Record(off, 48);
        if (!r.ok()) continue;
        auto* t = static_cast<CLayerTileElement*>(Layer_NewElement(LAYER_ELEMENT_TILE));
        t->m_x = float(r.I32(0));
        t->m_y = float(r.I32(4));
        t->m_tilesetIndex = r.I32(8);
        t->m_xo = r.I32(12);
        t->m_yo = r.I32(16);
        t->m_width = r.I32(20);
        t->m_height = r.I32(24);
        t->m_xscale = r.F32(36);
        t->m_yscale = r.F32(40);
        uint32_t c = r.U32(44);
        t->m_blend = c & 0xFFFFFF;
        t->m_alpha = ColourAlpha(c);
        t->m_visible = 1;
        AddLoaded(room, layer, t);
    }
    for (uint32_t off : ReadOffsetList(file, payload.U32(4)))
    {
        DataReader r = file.Record(off, 44);
        if (!r.ok()) continue;
        auto* s = static_cast<CLayerSpriteElement*>(Layer_NewElement(LAYER_ELEMENT_SPRITE));
        s->m_spriteIndex = ReadPlacement(file, r, s);
        s->m_imageSpeed = r.F32(28);
        s->m_speedType = r.I32(32);
        // Both fields start at the same frame: LayerElement_Animate advances m_sequencePos for a
        // sprite backed by a sequence and m_imageIndex for the others.
        s->m_imageIndex = s->m_sequencePos = r.F32(36);
        s->m_angle = r.F32(40);
        AddLoaded(room, layer, s);
    }
    for (uint32_t off : ReadOffsetList(file, payload.U32(8)))
    {
        DataReader r = file.Record(off, 44);
        if (!r.ok()) continue;
        auto* s = static_cast<CLayerSequenceElement*>(Layer_NewElement(LAYER_ELEMENT_SEQUENCE));
        s->m_sequenceIndex = ReadPlacement(file, r, s);
        s->m_imageSpeed = r.F32(28);
        s->m_speedType = r.I32(32);
        s->m_headPosition = r.F32(36);
        s->m_angle = r.F32(40);
        AddLoaded(room, layer, s);
    }
    for (uint32_t off : ReadOffsetList(file, payload.U32(12)))
    {
        DataReader r = file.Record(off, 32);
        if (!r.ok()) continue;
        auto* p = static_cast<CLayerParticleElement*>(Layer_NewElement(LAYER_ELEMENT_PARTICLE));
        p->m_assetIndex = ReadPlacement(file, r, p);
        p->m_angle = r.F32(28);
        AddLoaded(room, layer, p);
    }
}

// Reads one layer: a fixed part of 48 bytes, a table of properties, then a payload that depends on
// the type. A bad head returns before a layer is taken from the pool. A bad payload still leaves
// the layer in the room, without the elements that could not be read.
void ReadLayerRecord(CRoom* room, DataReader& file, uint32_t offset)
{
    DataReader rec = file.Record(offset, 48);
    if (!rec.ok()) return;
    const uint32_t n = rec.U32(44);
    // Tested by division, so a damaged count cannot overflow the size computed below. The offset
    // is known to lie within the file because the fixed part was read.
    if (n > (file.FileSize() - offset) / 12) return;
    DataReader whole = file.Record(offset, 48 + size_t(n) * 12);
    if (!whole.ok()) return;
    RoomLayers* rl = Layer_RoomData(room);
    CLayer* layer = g_LayerPool.Get();
    layer->m_pName = file.String(rec.U32(0));
    layer->m_id = rec.I32(4);
    const int32_t type = rec.I32(8);
    layer->m_depth = rec.I32(12);
    layer->m_xoffset = rec.F32(16);
    layer->m_yoffset = rec.F32(20);
    layer->m_hspeed = rec.F32(24);
    layer->m_vspeed = rec.F32(28);
    layer->m_visible = rec.U32(32) != 0;
    layer->m_effectEnabled = layer->m_effectEnabledPending = rec.U32(36) != 0;
    if (uint32_t effect = rec.U32(40)) layer->m_pEffectInfo = ReadEffect(file, whole, effect, n);
    // With two properties the payload starts 72 bytes after the record, 48 for the fixed part and
    // 24 for the table.
    const uint32_t payloadAt = offset + 48 + n * 12;
    switch (type)
    {
    case 1:
    {
        DataReader p = file.Record(payloadAt, 40);
        if (!p.ok()) break;
        auto* e = static_cast<CLayerBackgroundElement*>(Layer_NewElement(LAYER_ELEMENT_BACKGROUND));
        auto* b = new LayerBackgroundData();
        b->visible = p.U32(0) != 0;
        b->foreground = p.U32(4) != 0;
        b->index = p.I32(8);
        b->htiled = p.U32(12) != 0;
        b->vtiled = p.U32(16) != 0;
        b->stretch = p.U32(20) != 0;
        uint32_t c = p.U32(24);
        b->blend = c & 0xFFFFFF;
        b->alpha = ColourAlpha(c);
        b->imageIndex = p.F32(28);
        b->imageSpeed = p.F32(32);
        b->speedType = p.I32(36);
        e->m_pBackground = b;
        e->m_pName = layer->m_pName;
        AddLoaded(room, layer, e);
        break;
    }
    case 2:
    {
        DataReader head = file.Record(payloadAt, 4);
        if (!head.ok()) break;
        int32_t count = head.I32(0);
        if (count <= 0) break;
        DataReader ids = file.Record(payloadAt + 4, size_t(count) * 4);
        if (!ids.ok()) break;
        for (int32_t i = 0; i < count; ++i)
        {
            auto* e = static_cast<CLayerInstanceElement*>(Layer_NewElement(LAYER_ELEMENT_INSTANCE));
            // Just the id is known at load time. The instance itself is looked up by
            // Layer_SetupElementRuntime once the room has been built.
            e->m_instanceID = ids.I32(size_t(i) * 4);
            AddLoaded(room, layer, e);
        }
        break;
    }
    case 3:
    {
        DataReader p = file.Record(payloadAt, 16);
        if (p.ok()) ReadAssets(room, layer, file, p);
        break;
    }
    case 4:
    {
        DataReader p = file.Record(payloadAt, 12);
        if (!p.ok()) break;
        int32_t tileset = p.I32(0), w = p.I32(4), h = p.I32(8);
        if (tileset < 0 || w < 0 || h < 0) break;
        // The product is taken in 64 bits, since 70000 by 70000 cells would not fit in 32. It is
        // then held against the file size before being turned into a byte count.
        uint64_t cells = uint64_t(w) * uint64_t(h);
        if (cells > (file.FileSize() / 4)) break;
        DataReader words = file.Record(payloadAt + 12, size_t(cells) * 4);
        if (!words.ok()) break;
        auto* e = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
        e->m_tilesetIndex = tileset;
        e->m_mapWidth = w;
        e->m_mapHeight = h;
        // Used in place when aligned; the room build copies them.
        const uint8_t* at = words.Window();
        if (cells && (reinterpret_cast<uintptr_t>(at) & 3) == 0)
            e->m_pTiles = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(at));
        else if (cells)
        {
            e->m_pTiles =
                static_cast<uint32_t*>(MemoryManager::Alloc(size_t(cells) * 4, kTag, __LINE__, false));
            std::memcpy(e->m_pTiles, at, size_t(cells) * 4);
        }
        e->m_pName = layer->m_pName;
        AddLoaded(room, layer, e);
        break;
    }
    case 6:
        // The effect information is absent when the record names no effect or the effect was
        // damaged, so it is tested before this flag is cleared.
        if (layer->m_pEffectInfo) layer->m_pEffectInfo->m_singleLayerOnly = 0;
        break;
    default:
        break;
    }
    if (rl)
    {
        InsertLayerSorted(rl, layer);
        // Keeps the mark at the highest id read, so that NewLayerId starts above it.
        if (layer->m_id > g_MaxLayerId) g_MaxLayerId = layer->m_id;
    }
    else
    {
        // A layer read into no room is freed at once.
        while (layer->m_elementsHead)
            Layer_FreeElement(nullptr, layer, layer->m_elementsHead, false);
        ReleaseLayer(layer);
        PutLayer(layer);
    }
}
} // namespace

void Layer_LoadRoomLayers(CRoom* room, DataReader& file, uint32_t layerList)
{
    if (!room || !layerList) return;
    // The pools are filled on the first load, before records are taken from them.
    FillPools();
    for (uint32_t off : ReadOffsetList(file, layerList))
        if (off) ReadLayerRecord(room, file, off);
}

// ---------------------------------------------------------------------------
// Room build, set-up and teardown

namespace
{
// Position, scale, angle and colour, which every placed element carries.
template <class Element> void CopyPlacement(Element* d, const Element* s)
{
    d->m_x = s->m_x;
    d->m_y = s->m_y;
    d->m_xscale = s->m_xscale;
    d->m_yscale = s->m_yscale;
    d->m_angle = s->m_angle;
    d->m_blend = s->m_blend;
    d->m_alpha = s->m_alpha;
}

CLayerElement* CopyElement(const CLayerElement* src)
{
    CLayerElement* out = nullptr;
    switch (src->m_type)
    {
    case LAYER_ELEMENT_BACKGROUND:
    {
        auto* s = static_cast<const CLayerBackgroundElement*>(src);
        // A background without data is not copied; Layer_BuildRoomLayers then leaves it out of the
        // live layer.
        if (!s->m_pBackground) return nullptr;
        auto* d = static_cast<CLayerBackgroundElement*>(Layer_NewElement(src->m_type));
        d->m_pBackground = new LayerBackgroundData(*s->m_pBackground);
        out = d;
        break;
    }
    case LAYER_ELEMENT_INSTANCE:
    {
        auto* d = static_cast<CLayerInstanceElement*>(Layer_NewElement(src->m_type));
        d->m_instanceID = static_cast<const CLayerInstanceElement*>(src)->m_instanceID;
        out = d;
        break;
    }
    case LAYER_ELEMENT_TILEBLOCK:
    {
        auto* s = static_cast<const CLayerTileBlockElement*>(src);
        if (!s->m_pTileList && !s->m_blocksHead) return nullptr;
        auto* d = static_cast<CLayerTileBlockElement*>(Layer_NewElement(src->m_type));
        if (s->m_pTileList)
        {
            d->m_listCount = s->m_listCount;
            d->m_pTileList = new LegacyTileRecord[size_t(s->m_listCount)];
            std::copy(s->m_pTileList, s->m_pTileList + s->m_listCount, d->m_pTileList);
        }
        d->m_tileCount = s->m_tileCount;
        // The blocks are copied one by one in the same order, each with its count of used tiles,
        // so the live room can change tiles without touching the definition.
        for (LegacyTileBlock* b = s->m_blocksHead; b; b = b->m_pNext)
        {
            LegacyTileBlock* nb = g_BlockPool.Get();
            std::copy(b->tiles, b->tiles + 32, nb->tiles);
            nb->used = b->used;
            nb->m_pPrev = d->m_blocksTail;
            (d->m_blocksTail ? d->m_blocksTail->m_pNext : d->m_blocksHead) = nb;
            d->m_blocksTail = nb;
        }
        // Marks the blocks as already built. Without this, set-up would add a second set made from
        // the tile list.
        d->m_bRuntimeDataInitialised = 1;
        out = d;
        break;
    }
    case LAYER_ELEMENT_SPRITE:
    {
        auto* s = static_cast<const CLayerSpriteElement*>(src);
        auto* d = static_cast<CLayerSpriteElement*>(Layer_NewElement(src->m_type));
        d->m_spriteIndex = s->m_spriteIndex;
        d->m_imageIndex = d->m_sequencePos = s->m_imageIndex;
        d->m_imageSpeed = s->m_imageSpeed;
        d->m_speedType = s->m_speedType;
        CopyPlacement(d, s);
        out = d;
        break;
    }
    case LAYER_ELEMENT_TILEMAP:
    {
        auto* s = static_cast<const CLayerTilemapElement*>(src);
        auto* d = static_cast<CLayerTilemapElement*>(Layer_NewElement(src->m_type));
        d->m_tilesetIndex = s->m_tilesetIndex;
        d->m_x = s->m_x;
        d->m_y = s->m_y;
        d->m_mapWidth = s->m_mapWidth;
        d->m_mapHeight = s->m_mapHeight;
        d->m_frame = s->m_frame;
        if (s->m_pTiles && s->m_mapWidth > 0 && s->m_mapHeight > 0)
        {
            size_t cells = size_t(s->m_mapWidth) * size_t(s->m_mapHeight);
            // The live map gets cells of its own even when the definition reads them straight from
            // the data file, so changes made during play stay out of both.
            d->m_pTiles = static_cast<uint32_t*>(MemoryManager::Alloc(cells * 4, kTag, __LINE__, false));
            std::memcpy(d->m_pTiles, s->m_pTiles, cells * 4);
        }
        out = d;
        break;
    }
    case LAYER_ELEMENT_PARTICLE:
    {
        auto* d = static_cast<CLayerParticleElement*>(Layer_NewElement(src->m_type));
        const auto* s = static_cast<const CLayerParticleElement*>(src);
        d->m_systemID = s->m_systemID;
        d->m_assetIndex = s->m_assetIndex;
        CopyPlacement(d, s);
        out = d;
        break;
    }
    case LAYER_ELEMENT_TILE:
    {
        auto* d = static_cast<CLayerTileElement*>(Layer_NewElement(src->m_type));
        const auto* s = static_cast<const CLayerTileElement*>(src);
        d->m_visible = s->m_visible;
        d->m_tilesetIndex = s->m_tilesetIndex;
        d->m_width = s->m_width;
        d->m_height = s->m_height;
        CopyPlacement(d, s);
        d->m_xo = s->m_xo;
        d->m_yo = s->m_yo;
        out = d;
        break;
    }
    case LAYER_ELEMENT_SEQUENCE:
    {
        auto* d = static_cast<CLayerSequenceElement*>(Layer_NewElement(src->m_type));
        const auto* s = static_cast<const CLayerSequenceElement*>(src);
        d->m_sequenceIndex = s->m_sequenceIndex;
        d->m_instanceIndex = s->m_instanceIndex;
        d->m_imageSpeed = s->m_imageSpeed;
        d->m_speedType = s->m_speedType;
        CopyPlacement(d, s);
        d->m_headPosition = s->m_headPosition;
        out = d;
        break;
    }
    default:
        return nullptr;
    }
    // The copy keeps the definition's id. This is possible because each room has its own element
    // map.
    out->m_id = src->m_id;
    // Names that do not point into the data file are copied.
    if (src->m_pName && !WAD_ContainsPointer(src->m_pName))
        out->m_pName = out->m_pOwnedName = CopyText(src->m_pName);
    else
        out->m_pName = src->m_pName;
    return out;
}
} // namespace

// Replaces the live room's layers with copies of the definition's. It does not attach instances or
// start particle systems and sequences; Layer_SetupRoomRuntime does that once the instances exist.
void Layer_BuildRoomLayers(CRoom* live, CRoom* definition)
{
    if (!live || !definition) return;
    // The old layers are cleared first, even if the definition turns out to have none, so nothing
    // of the previous content is left.
    Layer_ClearRoomLayers(live);
    live->ClearEffectLayers();
    if (!definition->m_pLayers) return;
    RoomLayers* rl = Layer_RoomData(live);
    for (CLayer* src = definition->m_pLayers->head; src; src = src->m_pNext)
    {
        CLayer* layer = g_LayerPool.Get();
        layer->m_id = src->m_id;
        layer->m_depth = src->m_depth;
        layer->m_xoffset = src->m_xoffset;
        layer->m_yoffset = src->m_yoffset;
        layer->m_hspeed = src->m_hspeed;
        layer->m_vspeed = src->m_vspeed;
        layer->m_visible = src->m_visible;
        Layer_SetBeginScript(layer, &src->m_beginScript);
        Layer_SetEndScript(layer, &src->m_endScript);
        layer->m_effectEnabled = src->m_effectEnabled;
        layer->m_effectEnabledPending = src->m_effectEnabledPending;
        Layer_SetEffect(layer, &src->m_effect);
        layer->m_shaderId = src->m_shaderId;
        layer->m_pEffectInfo = CopyEffectInfo(src->m_pEffectInfo);
        if (Layer_HasBeginScript(layer) || Layer_HasEndScript(layer)) EnsureScriptInstance();
        // A name that is not owned is shared by pointer; an owned one is copied, because the
        // definition may free its own.
        if (!src->m_pName || !src->m_ownsName)
            layer->m_pName = src->m_pName;
        else
        {
            layer->m_pName = CopyText(src->m_pName);
            layer->m_ownsName = true;
        }
        for (CLayerElement* e = src->m_elementsHead; e; e = e->m_pNext)
            if (CLayerElement* copy = CopyElement(e)) Layer_LinkElement(live, layer, copy, false);
        // The source list is sorted already, so adding at the tail keeps the order, including that
        // of equal depths, without a search.
        LinkLayerBefore(rl, layer, nullptr);
        rl->layerMap.Insert(layer->m_id, layer);
    }
}

// Can be called again: a finished element returns at once. An element that cannot be set up yet,
// such as one whose instance does not exist, returns without the mark, so a later call tries
// again.
void Layer_SetupElementRuntime(CRoom* room, CLayer* layer, CLayerElement* e)
{
    if (!room || !layer || !e || e->m_bRuntimeDataInitialised) return;
    switch (e->m_type)
    {
    case LAYER_ELEMENT_BACKGROUND:
    case LAYER_ELEMENT_SPRITE:
    case LAYER_ELEMENT_TILEMAP:
    case LAYER_ELEMENT_TILE:
        break;
    case LAYER_ELEMENT_INSTANCE:
    {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        if (ie->m_instanceID < 0) return;
        CInstance* inst = Instance_FindById(ie->m_instanceID);
        if (!inst) return;
        if (inst->m_layer != -1 && (inst->m_instanceFlags & INST_ON_LAYER))
        {
            // Another element of this room may still claim the instance.
            if (CLayer* other = Layer_FindById(room, inst->m_layer))
                for (CLayerElement* o = other->m_elementsHead; o; o = o->m_pNext)
                    if (o != e && o->m_type == LAYER_ELEMENT_INSTANCE &&
                        static_cast<CLayerInstanceElement*>(o)->m_pInstance == inst)
                    {
                        // The older element is taken out of maps, cache and list before its record
                        // goes back, so just one element points to the instance. The loop must
                        // stop there, because the record it stands on is gone.
                        RoomLayers* rl = room->m_pLayers;
                        rl->elementMap.Remove(o->m_id);
                        if (rl->instanceMap.Find(inst->m_id) == o) rl->instanceMap.Remove(inst->m_id);
                        if (rl->lastFound == o) rl->lastFound = nullptr;
                        UnlinkElement(other, o);
                        PutElement(o);
                        break;
                    }
            room->m_pLayers->instanceMap.Insert(ie->m_instanceID, ie);
        }
        ie->m_pInstance = inst;
        inst->m_instanceFlags |= INST_ON_LAYER;
        inst->m_layer = layer->m_id;
        break;
    }
    case LAYER_ELEMENT_TILEBLOCK:
    {
        auto* tb = static_cast<CLayerTileBlockElement*>(e);
        tb->m_tileCount = tb->m_listCount;
        for (int32_t i = 0; i < tb->m_listCount; ++i)
        {
            // Tiles are packed 32 to a block: a list of 70 gives blocks of 32, 32 and 6. The list
            // itself is kept, so the blocks can be built again after a shutdown.
            if (i % 32 == 0)
            {
                LegacyTileBlock* b = g_BlockPool.Get();
                b->m_pPrev = tb->m_blocksTail;
                (tb->m_blocksTail ? tb->m_blocksTail->m_pNext : tb->m_blocksHead) = b;
                tb->m_blocksTail = b;
            }
            const LegacyTileRecord& r = tb->m_pTileList[i];
            LegacyTileBlock* b = tb->m_blocksTail;
            b->tiles[b->used++] = LegacyTile{float(r.x),
                                             float(r.y),
                                             r.background,
                                             r.left,
                                             r.top,
                                             r.width,
                                             r.height,
                                             float(r.depth),
                                             r.id,
                                             r.xscale,
                                             r.yscale,
                                             r.colour & 0xFFFFFF,
                                             ColourAlpha(r.colour),
                                             1};
        }
        break;
    }
    case LAYER_ELEMENT_PARTICLE:
    {
        auto* p = static_cast<CLayerParticleElement*>(e);
        // A system is created just when there is an asset and no system yet, so an element that
        // already carries a system id keeps it.
        if (p->m_assetIndex != -1 && p->m_systemID == -1)
            p->m_systemID = ParticleSystem_CreateFromAsset(p->m_assetIndex, layer->m_id, p);
        break;
    }
    case LAYER_ELEMENT_SEQUENCE:
        if (!Sequence_SetupLayerElement(room, static_cast<CLayerSequenceElement*>(e))) return;
        break;
    default:
        return;
    }
    e->m_bRuntimeDataInitialised = 1;
}

// Undoes Layer_SetupElementRuntime while the element stays in its list and maps. Elements not
// marked as set up are skipped, so a second call does nothing. Buffers and the record itself are
// left to Layer_FreeElement.
void Layer_ShutdownElement(CRoom* room, CLayerElement* e)
{
    if (!e || !e->m_bRuntimeDataInitialised) return;
    switch (e->m_type)
    {
    case LAYER_ELEMENT_INSTANCE:
    {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        if (CInstance* inst = LiveInstance(ie))
        {
            inst->m_instanceFlags &= ~INST_ON_LAYER;
            inst->m_layer = -1;
        }
        ie->m_pInstance = nullptr;
        break;
    }
    case LAYER_ELEMENT_TILEBLOCK:
    {
        auto* tb = static_cast<CLayerTileBlockElement*>(e);
        while (LegacyTileBlock* b = tb->m_blocksHead)
        {
            tb->m_blocksHead = b->m_pNext;
            g_BlockPool.Put(b);
        }
        // The tail has to be cleared with the head. Otherwise the next set-up would hang new
        // blocks behind one that is back in the pool.
        tb->m_blocksTail = nullptr;
        break;
    }
    case LAYER_ELEMENT_SEQUENCE:
        Sequence_ShutdownLayerElement(room, static_cast<CLayerSequenceElement*>(e));
        break;
    default:
        break;
    }
    e->m_bRuntimeDataInitialised = 0;
}

void Layer_SetupRoomRuntime(CRoom* room)
{
    // Works in four passes whose order matters: set up elements, find layers for the remaining
    // instances, drop elements without an instance, then sort deactivated instances to the tail.
    // Dropping earlier would remove elements that the second pass can still fill.
    if (!room || !Major2()) return;
    RoomLayers* rl = Layer_RoomData(room);
    for (CLayer* l = rl->head; l; l = l->m_pNext)
        for (CLayerElement* e = l->m_elementsHead; e; e = e->m_pNext)
            Layer_SetupElementRuntime(room, l, e);
    for (RoomInstanceList* list : {&room->m_active, &room->m_deactivated})
        for (CInstance* inst = list->head; inst; inst = inst->m_pNext)
        {
            if (inst->m_instanceFlags & INST_ON_LAYER) continue;
            CLayer* layer = Layer_FindById(room, inst->m_layer);
            if (!layer)
            {
                int32_t d = int32_t(std::trunc(inst->m_depth));
                layer = Layer_FindAtDepth(room, d, true);
                if (!layer) layer = Layer_Create(room, d);
            }
            Layer_AddInstanceToLayer(room, layer, inst);
        }
    for (CLayer* l = rl->head; l;)
    {
        // Deleting the last element may destroy a dynamic layer, so the next one is read
        // beforehand. The ids are collected first because deleting changes the list being walked.
        CLayer* next = l->m_pNext;
        std::vector<int32_t> orphans;
        for (CLayerElement* e = l->m_elementsHead; e; e = e->m_pNext)
            if (e->m_type == LAYER_ELEMENT_INSTANCE && !static_cast<CLayerInstanceElement*>(e)->m_pInstance)
                orphans.push_back(e->m_id);
        for (int32_t id : orphans)
            Layer_DeleteElement(room, id, true, false);
        l = next;
    }
    for (CLayer* l = rl->head; l; l = l->m_pNext)
    {
        std::vector<CLayerElement*> moving;
        // Collected before moving, so the loop does not run into elements it has just put at the
        // tail. For A1, D1, A2, D2 the result is A1, A2, D2, D1: active ones keep their order and
        // deactivated ones are reversed.
        for (CLayerElement* e = l->m_elementsTail; e; e = e->m_pPrev)
            if (e->m_type == LAYER_ELEMENT_INSTANCE)
            {
                CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
                if (inst && (inst->m_instanceFlags & INST_DEACTIVATED)) moving.push_back(e);
            }
        for (CLayerElement* e : moving)
        {
            UnlinkElement(l, e);
            LinkElementBefore(l, e, nullptr);
        }
    }
}

void Layer_ShutdownRoomElements(CRoom* room)
{
    // Takes the elements off the running game but keeps the layers and their lists. The shared
    // script instance goes even when the room has no layers.
    if (room && room->m_pLayers)
        for (CLayer* l = room->m_pLayers->head; l; l = l->m_pNext)
            for (CLayerElement* e = l->m_elementsHead; e; e = e->m_pNext)
                Layer_ShutdownElement(room, e);
    DropScriptInstance();
}

// Frees the layers without destroying their instances or running Destroy events. The single map
// entries of the layers are not removed, since the maps go with the whole record at the end; a
// later Layer_RoomData call makes a new one.
void Layer_ClearRoomLayers(CRoom* room)
{
    if (!room || !room->m_pLayers) return;
    RoomLayers* rl = room->m_pLayers;
    while (CLayer* layer = rl->head)
    {
        while (layer->m_elementsHead)
            Layer_FreeElement(room, layer, layer->m_elementsHead, false);
        UnlinkLayer(rl, layer);
        ReleaseLayer(layer);
        PutLayer(layer);
    }
    delete rl;
    room->m_pLayers = nullptr;
}

// ---------------------------------------------------------------------------
// Saved-game layer stream

namespace
{
// The first failed read clears ok, and from then on reads give 0 or null without touching the
// stream. Callers can thus read a run of fields and test ok once afterwards. One value is reused
// for the reads and freed before each of them and at the end.
struct StreamReader
{
    explicit StreamReader(IBuffer* buffer) : b(buffer) {}
    IBuffer* b;
    bool ok = true;
    RValue v;
    double Num(int32_t type)
    {
        if (!ok) return 0;
        RValue_Free(&v);
        if (b->Read(type, &v) != BUFFER_OK) ok = false;
        return ok ? RValue_AsReal(&v) : 0;
    }
    int32_t S32() { return int32_t(Num(BUFFER_S32)); }
    // Goes through a 64-bit integer, which holds the full unsigned range, such as 4294967295, as
    // well as negative values.
    uint32_t U32() { return uint32_t(int64_t(Num(BUFFER_U32))); }
    float F32() { return float(Num(BUFFER_F32)); }
    bool Bool() { return S32() != 0; }
    char* String()
    {
        if (!ok) return nullptr;
        RValue_Free(&v);
        if (b->Read(BUFFER_STRING, &v) != BUFFER_OK || v.Kind() != VALUE_STRING)
        {
            ok = false;
            return nullptr;
        }
        return CopyText(RValue_StringOrEmpty(&v));
    }
    // A count of records of at least minBytes each that the rest of the stream can hold.
    int32_t Count(size_t minBytes)
    {
        // With records of 52 bytes and 100 bytes left, a count of 2 needs 104 and is refused. This
        // stops a damaged count before records are taken from the pools for it.
        int32_t n = S32();
        if (!ok) return 0;
        if (n < 0 ||
            size_t(n) * minBytes > size_t(std::max<int64_t>(int64_t(b->UsedSize()) - b->Position(), 0)))
        {
            ok = false;
            return 0;
        }
        return n;
    }
    ~StreamReader() { RValue_Free(&v); }
};
} // namespace

// Reads one layer, with fields in the fixed order of the stream. Elements are held in a local list
// and linked after everything was read, so a damaged stream leaves the room's lists and maps as
// they were. With a null room the layer is read and freed, and the result is still true if the
// stream was sound.
bool Layer_DeserialiseRoomLayers(CRoom* room, IBuffer* stream)
{
    if (!stream) return false;
    FillPools();
    StreamReader r(stream);
    CLayer* layer = g_LayerPool.Get();
    layer->m_id = r.S32();
    // Layers made after the load must not reuse a loaded layer's id.
    if (layer->m_id > g_MaxLayerId) g_MaxLayerId = layer->m_id;
    char* name = r.String();
    layer->m_pName = name;
    layer->m_ownsName = name != nullptr;
    layer->m_depth = r.S32();
    layer->m_xoffset = r.F32();
    layer->m_yoffset = r.F32();
    layer->m_hspeed = r.F32();
    layer->m_vspeed = r.F32();
    layer->m_visible = r.Bool();
    layer->m_dynamic = r.Bool();
    // The values wait in locals until the stream has proved sound, and are stored through the same
    // setters that scripts use. The begin script comes first in the stream, then the end script.
    RValue begin(double(r.S32())), end(double(r.S32()));
    RValue effect;
    effect.kind = VALUE_INT32;
    effect.v64 = 0;
    effect.v32 = r.S32();
    layer->m_shaderId = r.S32();
    std::vector<CLayerElement*> elements;
    // Each new element is listed at once, even before its fields are read, so the clean-up below
    // also reaches one whose reading broke off halfway.
    auto take = [&](int32_t type)
    {
        CLayerElement* e = Layer_NewElement(type);
        elements.push_back(e);
        return e;
    };
    for (int32_t i = 0, n = r.Count(13 * 4); r.ok && i < n; ++i)
    {
        auto* e = static_cast<CLayerBackgroundElement*>(take(LAYER_ELEMENT_BACKGROUND));
        auto* b = e->m_pBackground = new LayerBackgroundData();
        b->visible = r.Bool();
        b->foreground = r.Bool();
        b->index = r.S32();
        b->htiled = r.Bool();
        b->vtiled = r.Bool();
        b->xscale = r.F32();
        b->yscale = r.F32();
        b->stretch = r.Bool();
        b->blend = uint32_t(r.S32());
        b->alpha = r.F32();
        b->imageIndex = r.F32();
        b->imageSpeed = r.F32();
        b->speedType = r.S32();
    }
    for (int32_t i = 0, n = r.Count(8 * 4 + 1); r.ok && i < n; ++i)
    {
        auto* e = static_cast<CLayerTilemapElement*>(take(LAYER_ELEMENT_TILEMAP));
        e->m_tilesetIndex = r.S32();
        // The text was copied for this element, so it is both its name and its owned name, and
        // PutElement frees it.
        e->m_pName = e->m_pOwnedName = r.String();
        e->m_x = r.F32();
        e->m_y = r.F32();
        int32_t w = r.S32(), h = r.S32();
        e->m_frame = r.F32();
        if (!r.ok) break;
        // The cells must be there: no negative sizes, no overflow, no more than the stream holds.
        if (w < 0 || h < 0 ||
            uint64_t(w) * uint64_t(h) * 4 >
                uint64_t(std::max<int64_t>(int64_t(stream->UsedSize()) - stream->Position(), 0)))
        {
            r.ok = false;
            break;
        }
        e->m_mapWidth = w;
        e->m_mapHeight = h;
        size_t cells = size_t(w) * size_t(h);
        if (cells)
        {
            e->m_pTiles = static_cast<uint32_t*>(MemoryManager::Alloc(cells * 4, kTag, __LINE__, true));
            for (size_t k = 0; k < cells && r.ok; ++k)
                e->m_pTiles[k] = r.U32();
        }
        e->m_mask = r.U32();
    }
    for (int32_t i = 0, n = r.Count(10 * 4); r.ok && i < n; ++i)
    {
        auto* e = static_cast<CLayerSpriteElement*>(take(LAYER_ELEMENT_SPRITE));
        e->m_spriteIndex = r.S32();
        e->m_imageSpeed = r.F32();
        e->m_speedType = r.S32();
        e->m_xscale = r.F32();
        e->m_yscale = r.F32();
        e->m_angle = r.F32();
        e->m_blend = uint32_t(r.S32());
        e->m_alpha = r.F32();
        e->m_x = r.F32();
        e->m_y = r.F32();
    }
    for (int32_t i = 0, n = r.Count(13 * 4); r.ok && i < n; ++i)
    {
        auto* e = static_cast<CLayerTileElement*>(take(LAYER_ELEMENT_TILE));
        e->m_visible = r.Bool();
        e->m_tilesetIndex = r.S32();
        e->m_x = r.F32();
        e->m_y = r.F32();
        e->m_width = r.S32();
        e->m_height = r.S32();
        e->m_xscale = r.F32();
        e->m_yscale = r.F32();
        e->m_angle = r.F32();
        e->m_blend = r.U32();
        e->m_alpha = r.F32();
        e->m_xo = r.S32();
        e->m_yo = r.S32();
    }
    if (!r.ok || !room)
    {
        // A damaged layer, or one read into no room, is freed: nothing leaks.
        for (CLayerElement* e : elements)
            Layer_FreeElement(nullptr, nullptr, e, false);
        ReleaseLayer(layer);
        PutLayer(layer);
        return r.ok;
    }
    Layer_SetBeginScript(layer, &begin);
    Layer_SetEndScript(layer, &end);
    Layer_SetEffect(layer, &effect);
    if (Layer_HasBeginScript(layer) || Layer_HasEndScript(layer)) EnsureScriptInstance();
    RoomLayers* rl = Layer_RoomData(room);
    InsertLayerSorted(rl, layer);
    // Run-time parts belong to the room being played. For another room the elements stay unmarked,
    // and Layer_SetupRoomRuntime can set them up later.
    const bool current = room == Room_GetCurrent();
    for (CLayerElement* e : elements)
    {
        e->m_id = Layer_NextElementId();
        Layer_LinkElement(room, layer, e, false);
        if (current) Layer_SetupElementRuntime(room, layer, e);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Walks used by the room update

CLayer* Layer_GetFirst(CRoom* room)
{
    return room && room->m_pLayers ? room->m_pLayers->head : nullptr;
}

CLayer* Layer_GetNext(CLayer* layer)
{
    return layer ? layer->m_pNext : nullptr;
}

void Layer_ScrollOffset(CLayer* layer)
{
    if (!layer) return;
    // The speeds are added as they stand, so they are distances for each call and do not depend on
    // the frame rate.
    layer->m_xoffset += layer->m_hspeed;
    layer->m_yoffset += layer->m_vspeed;
}

CLayerElement* Layer_GetFirstElement(CLayer* layer)
{
    return layer ? layer->m_elementsHead : nullptr;
}

CLayerElement* LayerElement_GetNext(CLayerElement* e)
{
    return e ? e->m_pNext : nullptr;
}

CInstance* LayerElement_GetInstance(CLayerElement* e)
{
    return e && e->m_type == LAYER_ELEMENT_INSTANCE ? static_cast<CLayerInstanceElement*>(e)->m_pInstance
                                                    : nullptr;
}

// Moves an element's picture on by one step. Backgrounds, sprites and animated tilemaps have
// something to do here; other types pass through unchanged.
void LayerElement_Animate(CLayerElement* e, double fps)
{
    if (!e) return;
    // Type 1 is a speed for each step; other types are for each second. A speed of 15 at 60 steps
    // a second gives 0.25 frames, while type 1 would add the full 15. A rate of zero or less also
    // returns the speed unchanged, which avoids the division.
    auto rate = [fps](float speed, int32_t type)
    { return type == 1 || fps <= 0 ? speed : float(speed / fps); };
    if (e->m_type == LAYER_ELEMENT_BACKGROUND)
    {
        LayerBackgroundData* b = static_cast<CLayerBackgroundElement*>(e)->m_pBackground;
        if (!b) return;
        b->imageIndex = Sprite_WrapFrame(b->imageIndex + rate(b->imageSpeed, b->speedType),
                                  float(Sprite_GetAnimationFrameCount(b->index)));
    }
    else if (e->m_type == LAYER_ELEMENT_SPRITE)
    {
        // The sprite's own playback speed, scaled by the element's speed factor.
        auto* s = static_cast<CLayerSpriteElement*>(e);
        if (fps == 0) return;
        const CSprite* sprite = Sprite_Get(s->m_spriteIndex);
        if (const CSequence* own = sprite ? sprite->m_pSequence : nullptr)
        {
            // A sprite backed by a sequence plays it: the frame is the one
            // held by the frames track's keyframe under the head.
            const float previous = s->m_sequencePos;
            s->m_sequencePos +=
                rate(own->m_playbackSpeed, own->m_playbackSpeedType) * s->m_sequenceDir * s->m_imageSpeed;
            // Gets the position before and after the step and may change both position and
            // direction, so it has to run before the frame is looked up.
            Sequence_MoveSpriteHead(own, previous, &s->m_sequencePos, &s->m_sequenceDir, s->m_imageSpeed,
                                    s->m_id);
            CSequenceSpriteFramesTrack* frames = Sequence_SpriteFramesTrack(own);
            IKeyframeStore* store = frames ? frames->GetKeyframeStore() : nullptr;
            const Keyframe* k =
                store ? store->At(store->FindKeyAt(s->m_sequencePos, own->m_length)) : nullptr;
            const auto* key = k ? static_cast<const CSpriteFramesTrackKey*>(k->GetFirstKey()) : nullptr;
            // Minus one marks that no frame is held at this position, either because there is no
            // frames track or because no keyframe lies under the head.
            s->m_imageIndex = key ? float(key->m_imageIndex) : -1.0f;
            return;
        }
        int32_t type = 1;
        const float speed = Sprite_GetPlaybackSpeed(s->m_spriteIndex, &type);
        // A sprite speed of 30 for each second at 60 steps gives 0.5, and an element factor of 2
        // makes that one frame a step. The result is wrapped to the sprite's frame count.
        s->m_imageIndex = Sprite_WrapFrame(s->m_imageIndex + float(speed / (type == 1 ? 1.0 : fps)) * s->m_imageSpeed,
                                    float(Sprite_GetAnimationFrameCount(s->m_spriteIndex)));
    }
    else if (e->m_type == LAYER_ELEMENT_TILEMAP)
    {
        // Animated tiles: one frame per frame length of the tileset.
        auto* m = static_cast<CLayerTilemapElement*>(e);
        const CBackground* b = Background_Get(m->m_tilesetIndex);
        if (!b || b->m_frameLength <= 0 || b->m_framesPerTile <= 0 || fps <= 0) return;
        // The frame length divides a million: a length of 100000 at 50 steps a second adds 0.2, so
        // a tile frame lasts five steps. Tilesets without a frame length or frames were turned
        // away above.
        m->m_frame = Sprite_WrapFrame(m->m_frame + float(1000000.0 / double(b->m_frameLength) / fps),
                               float(b->m_framesPerTile));
    }
}

// ---------------------------------------------------------------------------
// Room flow

void Layer_PrepareForNewRoom()
{
    FillPools();
}

const char* Layer_GetCarryName(CRoom* room, CInstance* inst)
{
    if (!inst || !(inst->m_instanceFlags & INST_ON_LAYER)) return nullptr;
    CLayer* layer = Layer_FindById(room, inst->m_layer);
    // Dynamic layers give null, as do instances without a layer. The returned text still belongs
    // to the layer, so a caller that needs it after the layer is freed must copy it first.
    if (!layer || layer->m_dynamic) return nullptr;
    return layer->m_pName;
}

void Layer_DropInstanceElement(CRoom* room, int32_t instanceId)
{
    if (!room || !room->m_pLayers) return;
    CLayerInstanceElement* e = room->m_pLayers->instanceMap.Find(instanceId);
    // Removes the element but neither destroys the instance nor drops the layer, even if the layer
    // is dynamic and now empty.
    if (e) Layer_DeleteElement(room, e->m_id, false, false);
}
