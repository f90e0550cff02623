#pragma once
#include "Platform/CHashMap.h"

#include <cstdint>
#include <memory>
#include <vector>

// Object definitions: the templates instances are made from, their event maps
// (inherited events copied in at start-up, so dispatch never walks parents),
// the instance lists each definition keeps, and the OBJT chunk.

class CInstance;
class CCode;
class KXObjectBase;

// Event types.
enum EventType : int32_t
{
    EV_CREATE = 0,
    EV_DESTROY = 1,
    EV_ALARM = 2,
    EV_STEP = 3,
    EV_COLLISION = 4,
    EV_KEYBOARD = 5,
    EV_MOUSE = 6,
    EV_OTHER = 7,
    EV_DRAW = 8,
    EV_KEYPRESS = 9,
    EV_KEYRELEASE = 10,
    EV_CLEANUP = 12,
    EV_PRECREATE = 14,
    EV_TIMELINE_MOMENT = 100000,
};

// Object flags.
enum ObjectFlags : uint32_t
{
    OBJ_SOLID = 0x1,
    OBJ_VISIBLE = 0x2,
    OBJ_PERSISTENT = 0x4,
    OBJ_COLLISION_EVENTS = 0x8,
    OBJ_MAY_ENTER_TREE = 0x10,
    OBJ_COLLISION_INTEREST = 0x20,
    OBJ_COLLISIONS_PREPARED = 0x40,
    OBJ_MANAGED = 0x80,
};

inline uint64_t Event_Key(int32_t type, int32_t subtype)
{
    return (uint64_t(uint32_t(type)) << 32) | uint32_t(subtype);
}

// The event map's hash: the high half of the key times the golden ratio, plus one.
struct EventKeyTraits
{
    static constexpr bool kCompareKeys = true;
    static constexpr bool kHasDeleteHook = false;
    static uint32_t Hash(uint64_t key)
    {
        return (uint32_t((key * 0x9E3779B97F4A7C55ull) >> 32) + 1u) & 0x7FFFFFFFu;
    }
    static bool Equal(uint64_t a, uint64_t b) { return a == b; }
};

// One event of a definition, shared with every descendant that inherits it.
class CEvent
{
  public:
    CEvent() = default;
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    CCode* m_code = nullptr; // owned; null: an event without code
    uint32_t m_owner = 0;    // index of the defining object

    // Attaches the code block of a code index (-1: none).
    void LoadCode(int32_t codeIndex);
    void Execute(CInstance* self, CInstance* other) const;
};

using EventMap = CHashMap<uint64_t, CEvent*, EventKeyTraits>;
using ObjectChildMap = CHashMap<int32_t, class CObjectDef*, IntKeyTraits>;

struct InstanceListNode
{
    InstanceListNode* next;
    InstanceListNode* prev;
    CInstance* instance;
};

// Doubly linked, appended at the tail. Each instance appears at most once, and
// keeps its nodes, so removal unlinks the node instead of searching for it.
struct ObjectInstanceList
{
    InstanceListNode* head = nullptr;
    InstanceListNode* tail = nullptr;
    int32_t count = 0;

    // Appends the instance with a new node, or with the given node (the
    // instance's own, which the list does not free).
    InstanceListNode* Append(CInstance* instance, InstanceListNode* node = nullptr);
    void Unlink(InstanceListNode* node);
    void Clear();
};

class CObjectDef
{
  public:
    explicit CObjectDef(uint32_t index);
    ~CObjectDef();
    CObjectDef(const CObjectDef&) = delete;
    CObjectDef& operator=(const CObjectDef&) = delete;

    CEvent* FindEvent(int32_t type, int32_t subtype) const { return m_events.Find(Event_Key(type, subtype)); }

    char* m_name = nullptr;
    CObjectDef* m_parent = nullptr;
    ObjectChildMap m_children{4};
    EventMap m_events{8};
    float* m_physicsVertices = nullptr; // pairs x, y
    uint8_t m_usesPhysics = 0;
    uint8_t m_sensor = 0;
    uint8_t m_awake = 0;
    uint8_t m_kinematic = 0;
    int32_t m_shape = 0;
    int32_t m_group = 0;
    float m_density = 0, m_restitution = 0, m_linearDamping = 0, m_angularDamping = 0, m_friction = 0;
    int32_t m_vertexCount = 0;
    ObjectInstanceList m_instances;                // own instances
    ObjectInstanceList m_instancesWithDescendants; // own and every descendant's
    uint32_t m_flags = OBJ_VISIBLE | OBJ_MAY_ENTER_TREE;
    int32_t m_sprite = -1;
    int32_t m_depth = 0;
    int32_t m_parentIndex = -1;
    int32_t m_mask = -1;
    uint32_t m_index;

    // Events created for this definition (inherited ones are owned by their definer).
    std::vector<std::unique_ptr<CEvent>> m_ownEvents;
};

// The object table.
extern int32_t g_ObjectCount;         // indices 0 .. count - 1 may be used (internal object included)
extern int32_t g_InternalObjectIndex; // -1 before the table is filled
extern bool g_ObjectManagedExists;    // some object is rollback-managed

void Object_InitTable();
bool Object_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
void Object_PrepareAll();
bool Object_Prepare(); // the PrepareGame step: true
// Inserts a definition (tests and the loader); replaces one already at its index.
void Object_Insert(CObjectDef* def);
void Object_AddInternal();

CObjectDef* Object_FindByIndex(int32_t index);
bool Object_Exists(uint32_t index);
const char* Object_GetName(uint32_t index);
int32_t Object_Find(const char* name);
void Object_GetAssetIds(std::vector<int32_t>& out);
// Object indices in table order (buckets of index & 511, each in insertion order).
const std::vector<int32_t>& Object_TableOrder();

CEvent* Object_FindEvent(const CObjectDef* def, int32_t type, int32_t subtype);
bool Object_HasEvent(const CObjectDef* def, int32_t type, int32_t subtype);
bool Object_HasAncestor(const CObjectDef* def, int32_t index);
void Object_AddInstance(CObjectDef* def, CInstance* instance);
void Object_RemoveInstance(CObjectDef* def, CInstance* instance);
void Object_MarkInheritedCollision(CObjectDef* def);
void Object_ClearInstanceLists();
void Object_FreeAll();
void Object_ShutdownHook();

// ---------------------------------------------------------------------------
// Joins to the code area: the only places that make or run code blocks for
// objects and rooms (Object_Code.cpp).

// A new code block for a code index (the caller owns it), or null (-1, or a game without code).
CCode* Object_NewCode(int32_t codeIndex);
// Runs a code block with self and other; a failure is raised as a script error.
void Object_RunCode(CInstance* self, CInstance* other, CCode* code);
