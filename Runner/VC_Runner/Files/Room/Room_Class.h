#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A room: a definition (from a ROOM record, or made at run time) holding the
// records instances are made from, or a run-time room holding live instances.

class CInstance;
class CCode;
struct CLayer;
struct RoomLayers;
class DataReader;

constexpr int32_t ROOM_SLOTS = 8; // backgrounds and views

struct RoomBackground
{
    uint8_t visible = 0, foreground = 0;
    int32_t tileset = -1;
    float x = 0, y = 0;
    uint8_t tileH = 1, tileV = 1;
    float hspeed = 0, vspeed = 0;
    float xscale = 1, yscale = 1;
    uint32_t blend = 0xFFFFFF;
    float alpha = 1;
};

struct CView
{
    uint8_t visible = 0;
    float viewX = 0, viewY = 0, viewW = 640, viewH = 480;
    int32_t portX = 0, portY = 0, portW = 640, portH = 480;
    float angle = 0;
    int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1, object = -1;
    int32_t surfaceId = -1, cameraId = -1;
};

struct RoomTile
{
    float x, y;
    int32_t tileset, left, top, width, height;
    float depth;
    int32_t id;
    float xscale, yscale;
    uint32_t blend;
    float alpha;
    uint8_t visible;
};

// The 48-byte instance record; code fields hold code-table positions (-1: none).
struct RoomInstanceRecord
{
    int32_t x, y, object, id, creationCode;
    float xscale, yscale, imageSpeed;
    int32_t imageIndex;
    uint32_t colour; // blend in the low 24 bits, alpha in the top byte
    float angle;
    int32_t preCreateCode;
};

// The 48-byte tile record.
struct RoomTileRecord
{
    int32_t x, y, tileset, left, top, width, height, depth, id;
    float xscale, yscale;
    uint32_t colour;
};

// Linked through CInstance::m_pNext / m_pPrev.
struct RoomInstanceList
{
    CInstance* head = nullptr;
    CInstance* tail = nullptr;
    int32_t count = 0;
    int32_t removalMode = 1;

    void Append(CInstance* instance);
    void Prepend(CInstance* instance);
    void Unlink(CInstance* instance);
    bool Contains(const CInstance* instance) const;
};

class CRoom
{
  public:
    CRoom();
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    void Clear();
    void Destroy();
    // False (the room left reset) when the record does not lie in the file.
    bool LoadFromChunk(DataReader& file, uint32_t recordOffset);
    void CopyFrom(CRoom* source, bool clearFirst, bool buildFromRecords);
    void CreateDefinitionRecord();
    // Pre-create, pre-creation code, Create and creation code of the
    // instances made when the room was built, in the order they were made.
    void RunCreatedInstanceEvents();

    // Instance lists and upkeep.
    CInstance* AddNewInstance(float x, float y, int32_t objectIndex);
    CInstance* CreateInstanceAtDepth(float x, float y, int32_t depth, int32_t objectIndex);
    CInstance* CreateInstanceOnLayer(float x, float y, CLayer* layer, int32_t objectIndex);
    void CopyInstance(CInstance* instance);
    void RemoveInstance(CInstance* instance, bool leaveRoot, bool offLayer, bool checkMembership);
    void RemoveInstanceKeepObject(CInstance* instance, bool offLayer);
    void UnlinkInstance(CInstance* instance);
    void RemoveAllActive();
    void RemoveAllDeactivated();
    void RemoveManagedInstances();
    void RemoveDeadInstances(bool laterFrame);
    void CleanUpPersistent();
    void ScrollBackgrounds();
    void UpdateLayerAnimation();
    void AddEffectLayer(int32_t id);
    void RemoveEffectLayer(int32_t id);
    void ClearEffectLayers() { m_effectLayers.clear(); }
    void AddSequenceElement(int32_t id) { m_sequenceElements.push_back(id); }
    void RemoveSequenceElement(int32_t id);
    const std::vector<int32_t>& GetSequenceElements() const { return m_sequenceElements; }
    void SetTileCount(int32_t count);
    // The saved-game room record (backgrounds, views, tiles, layers, both
    // instance lists) at the buffer's position. Reading assumes a checked
    // stream; false when the record ran out.
    void Serialise(class IBuffer* buffer);
    bool Deserialise(class IBuffer* buffer, bool isCurrent);

    int32_t m_lastTile = -1;
    CRoom* m_pSelf;
    std::string m_caption;
    int32_t m_speed = 30;
    int32_t m_width = 640, m_height = 480;
    uint8_t m_persistent = 0;
    uint32_t m_colour = 0xC0C0C0;
    uint8_t m_showColour = 1;
    RoomBackground m_backgrounds[ROOM_SLOTS];
    uint8_t m_viewsEnabled = 0, m_clearViewBackground = 0, m_clearDisplay = 0;
    CView m_views[ROOM_SLOTS];
    std::string m_creationCodeText;
    std::shared_ptr<CCode> m_pCreationCode; // shared by the copies of a definition
    uint8_t m_physicsWorld = 0;
    int32_t m_gravityX = 0, m_gravityY = 0;
    float m_pixelsToMetres = 0;
    RoomInstanceList m_active;
    RoomInstanceList m_deactivated;
    std::vector<int32_t> m_createdIds;
    // The definition: its records are shared with rooms built from it.
    bool m_hasDefinition = false;
    int16_t m_recordVersion = 0;
    uint32_t m_layerList = 0;    // file offset of the record's layer list (0: none)
    uint32_t m_sequenceList = 0; // file offset of its sequence list (0: none)
    std::shared_ptr<std::vector<RoomInstanceRecord>> m_instanceRecords;
    std::shared_ptr<std::vector<RoomTileRecord>> m_tileRecords;
    void* m_pPhysicsWorldObject = nullptr;
    std::vector<RoomTile> m_tiles;
    std::string m_name;
    uint8_t m_ownsDefinition = 0;
    std::vector<int32_t> m_sequenceElements;
    std::vector<int32_t> m_effectLayers;
    RoomLayers* m_pLayers = nullptr; // layers, their id maps and the last element found

  private:
    // resetTree: the room holds (or is about to hold) the live instances,
    // so the global collision tree goes with them.
    void Reset(bool resetTree);
    bool HoldsTheCollisionTree() const;
    void FinishNewInstance(CInstance* instance, CLayer* layer, bool byLayer);
    void RemoveAll(RoomInstanceList& list, bool active);
};

// Instances destroyed and not yet swept, and pending rollback destroys.
extern int32_t g_DeadInstanceCount;
extern int32_t g_RollbackDestroyCount;
