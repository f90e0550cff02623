#pragma once
#include "Files/Base/RValue.h"
#include "Platform/CHashMap.h"

#include <cstdint>

// Room layers: every room holds a depth-sorted list of layers, every layer a
// list of typed elements (backgrounds, instances, sprites, tilemaps, particle
// systems, legacy tiles and tile blocks, sequences). Records come from
// free-list pools; ids come from counters that are never reset.

class CRoom;
class CInstance;
class DataReader;
class IBuffer;
class Layer_GCProxy;
struct CLayer;

enum LayerElementType : int32_t
{
    LAYER_ELEMENT_BACKGROUND = 1,
    LAYER_ELEMENT_INSTANCE = 2,
    LAYER_ELEMENT_TILEBLOCK = 3,
    LAYER_ELEMENT_SPRITE = 4,
    LAYER_ELEMENT_TILEMAP = 5,
    LAYER_ELEMENT_PARTICLE = 6,
    LAYER_ELEMENT_TILE = 7,
    LAYER_ELEMENT_SEQUENCE = 8,
};

struct CLayerElement
{
    int32_t m_type = 0;
    int32_t m_id = -1;
    uint8_t m_bRuntimeDataInitialised = 0;
    const char* m_pName = nullptr;
    CLayer* m_pLayer = nullptr;
    CLayerElement* m_pNext = nullptr;
    CLayerElement* m_pPrev = nullptr;
    // Names read from a saved game are owned; data-file names are not.
    char* m_pOwnedName = nullptr;
};

struct LayerBackgroundData
{
    uint8_t visible = 1, foreground = 0;
    int32_t index = -1;
    uint8_t htiled = 0, vtiled = 0;
    float xscale = 1, yscale = 1;
    uint8_t stretch = 0;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1;
    float imageIndex = 0, imageSpeed = 1;
    int32_t speedType = 0;
};

struct CLayerBackgroundElement : CLayerElement
{
    LayerBackgroundData* m_pBackground = nullptr;
};

struct CLayerInstanceElement : CLayerElement
{
    int32_t m_instanceID = -1;
    CInstance* m_pInstance = nullptr;
};

// The 48-byte legacy tile record as the data file holds it.
struct LegacyTileRecord
{
    int32_t x, y, background, left, top, width, height, depth, id;
    float xscale, yscale;
    uint32_t colour;
};

struct LegacyTile
{
    float x, y;
    int32_t background, left, top, width, height;
    float depth;
    int32_t id;
    float xscale, yscale;
    uint32_t blend;
    float alpha;
    uint8_t visible;
};

struct LegacyTileBlock
{
    LegacyTile tiles[32];
    int32_t used = 0;
    LegacyTileBlock* m_pNext = nullptr;
    LegacyTileBlock* m_pPrev = nullptr;
};

struct CLayerTileBlockElement : CLayerElement
{
    // Count, then the records (the pointer table of the file layout is implied).
    int32_t m_listCount = 0;
    LegacyTileRecord* m_pTileList = nullptr;
    int32_t m_tileCount = 0;
    LegacyTileBlock* m_blocksHead = nullptr;
    LegacyTileBlock* m_blocksTail = nullptr;
};

struct CLayerSpriteElement : CLayerElement
{
    int32_t m_spriteIndex = -1;
    float m_sequencePos = 0, m_sequenceDir = 1;
    float m_imageIndex = 0, m_imageSpeed = 1;
    int32_t m_speedType = 0;
    float m_xscale = 1, m_yscale = 1, m_angle = 0;
    uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1, m_x = 0, m_y = 0;
};

struct CLayerTilemapElement : CLayerElement
{
    int32_t m_tilesetIndex = -1;
    float m_x = 0, m_y = 0;
    int32_t m_mapWidth = 0, m_mapHeight = 0;
    float m_frame = 0;
    uint32_t* m_pTiles = nullptr; // inside the data file after a load, owned otherwise
    uint32_t m_mask = 0x7FFFFFFF;
};

struct CLayerParticleElement : CLayerElement
{
    int32_t m_systemID = -1, m_assetIndex = -1;
    float m_xscale = 1, m_yscale = 1, m_angle = 0;
    uint32_t m_blend = 0xFFFFFF;
    float m_alpha = 1, m_x = 0, m_y = 0;
};

struct CLayerTileElement : CLayerElement
{
    uint8_t m_visible = 0;
    int32_t m_tilesetIndex = -1;
    float m_x = 0, m_y = 0;
    int32_t m_width = 0, m_height = 0;
    float m_xscale = 1, m_yscale = 1, m_angle = 0;
    uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1;
    int32_t m_xo = 0, m_yo = 0;
};

struct CLayerSequenceElement : CLayerElement
{
    int32_t m_sequenceIndex = -1, m_instanceIndex = -1;
    float m_imageSpeed = 1;
    int32_t m_speedType = 0;
    float m_xscale = 1, m_yscale = 1, m_angle = 0;
    uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1, m_x = 0, m_y = 0, m_headPosition = 0;
    uint64_t m_overrideFlags = 0;
};

struct LayerEffectParam
{
    char* m_pName = nullptr;
    int32_t m_type = 0; // 1 float values, 4 string values
    int32_t m_count = 0;
    float* m_pFloats = nullptr;
    char** m_pStrings = nullptr;
};

struct LayerEffectInfo
{
    char* m_pEffectType = nullptr;
    int32_t m_numParams = 0;
    LayerEffectParam* m_pParams = nullptr;
    uint8_t m_singleLayerOnly = 1;
};

struct CLayer
{
    int32_t m_id = -1;
    int32_t m_depth = 0;
    float m_xoffset = 0, m_yoffset = 0, m_hspeed = 0, m_vspeed = 0;
    uint8_t m_visible = 1;
    uint8_t m_beingDestroyed = 0;
    uint8_t m_dynamic = 0;
    const char* m_pName = nullptr;
    bool m_ownsName = false;
    RValue m_beginScript;
    RValue m_endScript;
    uint8_t m_effectEnabled = 1, m_effectEnabledPending = 1;
    RValue m_effect;
    LayerEffectInfo* m_pEffectInfo = nullptr;
    int32_t m_shaderId = -1;
    int32_t m_effectSystem = -1; // the particle system of effect_create_layer/_depth
    CLayerElement* m_elementsHead = nullptr;
    CLayerElement* m_elementsTail = nullptr;
    int32_t m_elementCount = 0;
    CLayer* m_pNext = nullptr;
    CLayer* m_pPrev = nullptr;
    Layer_GCProxy* m_pGCProxy = nullptr;

    CLayer();
};

// The room's id maps: integer keys compared as keys (not by hash alone), and a
// key whose hash would be 0 (the empty mark) stored under a remapped hash.
struct RoomIdKeyTraits
{
    static constexpr bool kCompareKeys = true;
    static constexpr bool kHasDeleteHook = true;
    static uint32_t Hash(int32_t key)
    {
        uint32_t h = Hash_Int(key);
        return h ? h : 0x7FFFFFFFu;
    }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};
template <typename V> using RoomIdMap = CHashMap<int32_t, V*, RoomIdKeyTraits>;

// What a room holds of layers.
struct RoomLayers
{
    CLayer* head = nullptr;
    CLayer* tail = nullptr;
    int32_t count = 0;
    RoomIdMap<CLayer> layerMap{8};
    RoomIdMap<CLayerElement> elementMap{8};
    RoomIdMap<CLayerInstanceElement> instanceMap{8};
    CLayerElement* lastFound = nullptr;
};

// The room's layer state, made on first use; null for a null room.
RoomLayers* Layer_RoomData(CRoom* room);

// A walk over a room's layers, deepest first, and over each layer's elements,
// while the events it runs may destroy, move or add layers and elements. It is
// told when the layer or element it stands on, or the one it would go to next,
// leaves its list, so that it never steps onto a record that went back to its
// pool (a returned record's next pointer runs through the free list). Walks
// nest; they live on the stack, main thread only.
class LayerWalk
{
  public:
    explicit LayerWalk(CLayer* start);
    ~LayerWalk();
    LayerWalk(const LayerWalk&) = delete;
    LayerWalk& operator=(const LayerWalk&) = delete;

    CLayer* Layer() const { return m_layer; }
    // The layer went back to its pool while it was visited.
    bool LayerGone() const { return m_layerGone; }
    // The next nearer layer: the one after it in the list when the layer is
    // still there, else the one that followed it when it left.
    CLayer* NextLayer();
    // The layer's elements, head to tail; after an element that left the
    // layer's list the walk goes on with the one that followed it there.
    CLayerElement* FirstElement();
    CLayerElement* NextElement();

    // Told by the list code.
    static void LayerLeaving(CLayer* layer);
    static void LayerLinked(CLayer* layer);
    static void LayerGivenBack(CLayer* layer);
    static void ElementLeaving(CLayerElement* element);

  private:
    CLayer* m_layer = nullptr;
    CLayer* m_resumeLayer = nullptr;
    bool m_layerLeft = false, m_layerGone = false;
    CLayerElement* m_element = nullptr;
    CLayerElement* m_resumeElement = nullptr;
    bool m_elementLeft = false;
    LayerWalk* m_outer = nullptr;
};

// Program-wide state.
extern uint32_t g_TilemapGlobalMask;
extern bool g_LayerForceDrawDepth;
extern float g_LayerForcedDepth;
extern CInstance* g_LayerScriptInstance;

// Layers.
CLayer* Layer_Create(CRoom* room, int32_t depth);
CLayer* Layer_CreateNamed(CRoom* room, int32_t depth, const char* name);
CLayer* Layer_FindById(CRoom* room, int32_t id);
CLayer* Layer_FindByName(CRoom* room, const char* name);
CLayer* Layer_FindAtDepth(CRoom* room, int32_t depth, bool dynamicOnly);
void Layer_Destroy(CRoom* room, int32_t layerId);
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);
void Layer_SetMaxLayerId(int32_t id);
// True for a layer the engine made to hold instances by depth.
bool Layer_IsCreatedForDepth(const CLayer* layer);
float Layer_GetDepth(const CLayer* layer);

// Elements.
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool setUp);
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool setUp, bool dynamic);
void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atTail);
CLayerElement* Layer_FindElement(CRoom* room, int32_t id, CLayer** layerOut = nullptr);
void Layer_DeleteElement(CRoom* room, int32_t id, bool dropEmptyLayer, bool destroyInstance);
// Takes an element out of its layer's list (it stays in the room's maps).
void Layer_UnlinkElementFromLayer(CRoom* room, CLayerElement* element);
void Layer_FreeElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance);
int32_t Layer_GetInstanceLayerId(CRoom* room, int32_t instanceId);
int32_t Layer_GetInstanceElementId(CRoom* room, int32_t instanceId); // -1 when it has none
CLayerElement* Layer_NewElement(int32_t type);
CLayerElement* Layer_NewParticleElement();
CLayerElement* Layer_NewSequenceElement();
// The next element id (the counter's value, then incremented).
int32_t Layer_NextElementId();

// Instances on layers.
void Layer_AddInstance(CRoom* room, CInstance* instance);
void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance);
void Layer_RemoveInstance(CRoom* room, CInstance* instance);
void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance);
void Layer_UpdateInstanceDepth(CRoom* room, CInstance* instance);
void Layer_RepositionInstanceElement(CRoom* room, CInstance* instance);

// Room records, build and teardown.
// Reads the layer list of a ROOM record (a file offset) into a definition room.
void Layer_LoadRoomLayers(CRoom* room, DataReader& file, uint32_t layerList);
void Layer_BuildRoomLayers(CRoom* live, CRoom* definition);
// Completes the build at room start (instances placed, run-time parts set up).
void Layer_SetupRoomRuntime(CRoom* room);
void Layer_SetupElementRuntime(CRoom* room, CLayer* layer, CLayerElement* element);
void Layer_ShutdownElement(CRoom* room, CLayerElement* element);
// Room end: every element's run-time part released.
void Layer_ShutdownRoomElements(CRoom* room);
// Frees all of a room's layers and elements (room reset or deletion).
void Layer_ClearRoomLayers(CRoom* room);
// Reads one layer of the saved-game stream into the room (or into no room);
// false when the stream is damaged (nothing of the layer is kept).
bool Layer_DeserialiseRoomLayers(CRoom* room, IBuffer* stream);

// Scripts and effects.
void Layer_SetBeginScript(CLayer* layer, const RValue* value);
void Layer_SetEndScript(CLayer* layer, const RValue* value);
void Layer_SetEffect(CLayer* layer, const RValue* value);
bool Layer_HasBeginScript(const CLayer* layer);
bool Layer_HasEndScript(const CLayer* layer);
// Makes the self instance of layer scripts when it does not exist yet.
void Layer_EnsureScriptInstance();

// Tilemaps.
void Tilemap_Resize(CLayerTilemapElement* element, int32_t width, int32_t height);
// The cell under a room position, given the tileset's tile size; false off the map.
bool Tilemap_CellAtPixel(const CLayerTilemapElement* element, int32_t tileW, int32_t tileH, float x, float y,
                         int32_t* column, int32_t* row);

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
// The name of the instance's layer, or null when it has none or its layer was
// made for its depth.
const char* Layer_GetCarryName(CRoom* room, CInstance* instance);
// Drops the element for an instance id that a layer of the room still holds.
void Layer_DropInstanceElement(CRoom* room, int32_t instanceId);

// The room the layer built-ins act on.
CRoom* Layer_GetTargetRoom();
int32_t Layer_GetTargetRoomIndex();
void Layer_SetTargetRoomIndex(int32_t index);
