/*
 * Owns the object definitions, indexed by object number, and everything derived from them.
 * Object_LoadChunk reads the records into definitions, Object_PrepareAll links parents with
 * children and flattens inherited events into each definition's map, and Object_AddInternal then
 * appends one extra object. At run time, lookups read the flattened maps, while Object_AddInstance
 * and Object_RemoveInstance keep an instance listed under its object and each ancestor. Those
 * lists rely on parent pointers staying as preparation left them. Object_FreeAll detaches the
 * instances and returns the table to its empty state.
 */
#include "Files/Object/Object.h"

#include "Files/Base/Console.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Code.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Instance.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Platform/Timing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

int32_t g_ObjectCount = 0;
int32_t g_InternalObjectIndex = -1;
bool g_ObjectManagedExists = false;

namespace
{
constexpr char kInternalPrefix[] = "__KXInternalObject__";

// Indexed by object index; the table order is computed from the indices.
std::vector<CObjectDef*> g_Objects;
// Cache behind Object_TableOrder. Code that fills or empties a slot of g_Objects must set the
// dirty flag, or walks in table order miss the change.
std::vector<int32_t> g_TableOrder;
bool g_TableOrderDirty = true;

// Collision events of a definition whose target has children (pairs of event and target).
struct CollisionPair
{
    CEvent* event;
    CObjectDef* target;
};

// Walks upwards from the nearest ancestor and adds only keys still absent, so the closest
// definition of an event wins. Only the pointer is copied; the event stays owned by its definer.
// It does not matter whether an ancestor was flattened before, since its map then already holds
// the nearest events.
void InheritEvents(CObjectDef* def)
{
    CObjectDef* ancestor = Object_FindByIndex(def->m_parentIndex);
    // Guard against a parent cycle in damaged data: a chain is never longer than the table.
    for (size_t steps = 0; ancestor && steps < g_Objects.size(); ++steps)
    {
        for (auto& e : ancestor->m_events)
            if (!def->m_events.Contains(e.k)) def->m_events.Insert(e.k, e.v);
        ancestor = Object_FindByIndex(ancestor->m_parentIndex);
    }
}

// Spreads a collision event to the descendants of its target. Say 11 is a child of 10 and 12 a
// child of 11: an event with 10 is also entered for 11 and 12. If def has its own event with 11,
// the descent stops there, and 12 gets the event of 11 when that pair has its turn.
void GiveCollisionToSubtree(CObjectDef* def, CObjectDef* target, CEvent* event)
{
    for (auto& child : target->m_children)
    {
        CObjectDef* c = child.v;
        uint64_t key = Event_Key(EV_COLLISION, int32_t(c->m_index));
        if (def->m_events.Contains(key)) continue; // its own event with C: C's subtree keeps what it has
        def->m_events.Insert(key, event);
        GiveCollisionToSubtree(def, c, event);
    }
}

void InheritCollisionEvents(CObjectDef* def)
{
    if (def->m_flags & OBJ_COLLISIONS_PREPARED) return;
    def->m_flags |= OBJ_COLLISIONS_PREPARED; // set first: a parent cycle cannot recurse forever
    // The parent goes first, so that its map is complete by the time its collision events are
    // copied down below.
    if (def->m_parent && !(def->m_parent->m_flags & OBJ_COLLISIONS_PREPARED))
        InheritCollisionEvents(def->m_parent);

    // The pairs are gathered before anything is spread, because GiveCollisionToSubtree inserts
    // into the very map this loop walks.
    std::vector<CollisionPair> pairs;
    pairs.reserve(256);
    for (auto& e : def->m_events)
    {
        if (int32_t(e.k >> 32) != EV_COLLISION) continue;
        CObjectDef* target = Object_FindByIndex(int32_t(uint32_t(e.k)));
        if (target && target->m_children.GetCount() > 0) pairs.push_back({e.v, target});
    }
    for (const CollisionPair& p : pairs)
        GiveCollisionToSubtree(def, p.target, p.event);

    // Entries the parent gained by spreading are not yet in this map, since InheritEvents ran
    // earlier. They fill gaps only; what def has by now takes precedence.
    if (CObjectDef* parent = def->m_parent)
    {
        for (auto& e : parent->m_events)
        {
            if (int32_t(e.k >> 32) != EV_COLLISION || !Object_FindByIndex(int32_t(uint32_t(e.k)))) continue;
            if (!def->m_events.Contains(e.k)) def->m_events.Insert(e.k, e.v);
        }
    }
}

// Record layout by format version: where physics vertices and the event lists start.
struct ObjectLayout
{
    bool physics;
    bool extendedPhysics;
    uint32_t verticesAt;
};

// verticesAt is also the size of the fixed fields: nine words (36 bytes), nine more for physics
// (72), and three more for friction, awake and kinematic (84).
ObjectLayout LayoutFor(int version)
{
    if (version < 6) return {false, false, 36};
    if (version < 9) return {true, false, 72};
    return {true, true, 84};
}

// Reads one object record; false (nothing kept) when it does not lie in the file.
bool LoadRecord(CObjectDef* def, DataReader& file, uint32_t at, int version)
{
    ObjectLayout layout = LayoutFor(version);
    DataReader r = file.Record(at, layout.verticesAt);
    if (!r.ok()) return false;
    const char* name = file.String(r.U32(0));
    if (!file.ok()) return false;
    uint32_t sprite = r.U32(4);
    // A value with any of bits 28 to 30 set is kept whole, so 0xFFFFFFFF stays -1. Otherwise the
    // top bit is dropped: 0x80000005 becomes sprite 5.
    def->m_sprite = (sprite & 0x70000000u) ? int32_t(sprite) : int32_t(sprite & 0x7FFFFFFFu);
    // Has to clear as well as set: a new definition starts out visible, so a 0 in the record must
    // take that bit away.
    auto setFlag = [def](uint32_t bit, bool on)
    { def->m_flags = on ? (def->m_flags | bit) : (def->m_flags & ~bit); };
    setFlag(OBJ_VISIBLE, r.U32(8) != 0);
    if (r.U32(12) != 0)
    {
        def->m_flags |= OBJ_MANAGED;
        g_ObjectManagedExists = true;
    }
    setFlag(OBJ_SOLID, r.U32(16) != 0);
    def->m_depth = r.I32(20);
    setFlag(OBJ_PERSISTENT, r.U32(24) != 0);
    def->m_parentIndex = r.I32(28);
    def->m_mask = r.I32(32);

    uint32_t vertexCount = 0;
    if (layout.physics)
    {
        def->m_usesPhysics = r.U32(36) != 0;
        def->m_sensor = r.U32(40) != 0;
        def->m_shape = r.I32(44);
        def->m_density = r.F32(48);
        def->m_restitution = r.F32(52);
        def->m_group = r.I32(56);
        def->m_linearDamping = r.F32(60);
        def->m_angularDamping = r.F32(64);
        vertexCount = r.Count(68);
        if (layout.extendedPhysics)
        {
            def->m_friction = r.F32(72);
            def->m_awake = r.U32(76) != 0;
            def->m_kinematic = r.U32(80) != 0;
        }
        else
        {
            // Versions 6 to 8 have physics but no words for these three, so fixed values are used.
            def->m_friction = 0.2f;
            def->m_awake = 1;
            def->m_kinematic = 0;
        }
    }
    if (!r.ok()) return false;
    // The event lists follow the vertices, eight bytes per x, y pair. With 84 bytes of fixed
    // fields and 4 vertices they start at at + 116. The sum is made in 64 bits so that a huge
    // count cannot wrap round before the range check.
    uint64_t listsAt = uint64_t(at) + layout.verticesAt + uint64_t(vertexCount) * 8;
    if (!file.FileHas(size_t(at) + layout.verticesAt, size_t(vertexCount) * 8) || !file.FileHas(listsAt, 4))
        return false;
    DataReader vertices = file.Record(at + layout.verticesAt, size_t(vertexCount) * 8);
    DataReader lists = file.Record(uint32_t(listsAt), 0);
    // The event-type table: u32 t, then t offsets.
    DataReader head = file.Record(uint32_t(listsAt), 4);
    // The count is read through a four-byte record first, because the size of the full table
    // depends on it. The list of each event type is read in the same two steps.
    uint32_t typeCount = head.Count(0);
    DataReader typeTable = file.Record(uint32_t(listsAt), 4 + size_t(typeCount) * 4);
    DataReader::List types = typeTable.CountedList(0);
    if (!head.ok() || !typeTable.ok() || !vertices.ok() || !lists.ok()) return false;

    // Read every event before changing the definition's map.
    struct Loaded
    {
        uint64_t key;
        int32_t code;
    };
    // An offset of 0 anywhere in the record stands for none: no name, no
    // events of that type, no such event, no code.
    std::vector<Loaded> events;
    for (uint32_t t = 0; t < types.count; ++t)
    {
        uint32_t listAt = types[t];
        if (listAt == 0) continue;
        DataReader listHead = file.Record(listAt, 4);
        DataReader list = file.Record(listAt, 4 + size_t(listHead.Count(0)) * 4);
        DataReader::List records = list.CountedList(0);
        if (!listHead.ok() || !list.ok()) return false;
        for (uint32_t i = 0; i < records.count; ++i)
        {
            if (records[i] == 0) continue;
            DataReader ev = file.Record(records[i], 8);
            int32_t subtype = ev.I32(0);
            uint32_t actions = ev.U32(4);
            // An event without code is still stored with -1. It then occupies its key in the map,
            // which keeps an ancestor's event of the same key from being inherited.
            int32_t code = -1;
            if (actions > 0)
            {
                // Only the first action is read; its code index is its ninth word.
                DataReader first = file.Record(records[i] + 8, 4);
                if (!first.ok()) return false;
                if (uint32_t actionAt = first.U32(0))
                {
                    DataReader action = file.Record(actionAt, 36);
                    code = action.I32(32);
                    if (!action.ok()) return false;
                }
            }
            if (!ev.ok()) return false;
            // The position in the type table is the event type. Type 4 with subtype 7, a collision
            // with object 7, gives the key 0x0000000400000007.
            events.push_back({Event_Key(int32_t(t), subtype), code});
        }
    }

    // All reads that can reject the record are done, so the allocations from here on belong to a
    // definition that will be kept.
    def->m_name = name ? String_Duplicate(name) : nullptr;
    def->m_vertexCount = int32_t(vertexCount);
    if (vertexCount)
    {
        def->m_physicsVertices = new float[size_t(vertexCount) * 2];
        for (uint32_t i = 0; i < vertexCount * 2; ++i)
            def->m_physicsVertices[i] = vertices.F32(size_t(i) * 4);
    }
    for (const Loaded& l : events)
    {
        auto event = std::make_unique<CEvent>();
        event->m_owner = def->m_index;
        event->LoadCode(l.code);
        def->m_events.Insert(l.key, event.get()); // an equal key met again replaces the stored one
        // Ownership lies here and not in the map. An event replaced by a later equal key stays in
        // this vector, unreachable by lookup, until the definition is deleted.
        def->m_ownEvents.push_back(std::move(event));
    }
    return true;
}
} // namespace

// ---------------------------------------------------------------------------
// Instance lists

namespace
{
// The node for an object's own list is a member of the instance, while those for the lists with
// descendants come from new. This test keeps Unlink and Clear from deleting the member.
bool IsOwnNode(const InstanceListNode* node)
{
    return node == &node->instance->m_ownNode;
}
} // namespace

InstanceListNode* ObjectInstanceList::Append(CInstance* instance, InstanceListNode* node)
{
    if (node)
        *node = InstanceListNode{nullptr, tail, instance};
    else
        node = new InstanceListNode{nullptr, tail, instance};
    if (tail)
        tail->next = node;
    else
        head = node;
    tail = node;
    ++count;
    return node;
}

// The node must be in this very list, as nothing is searched. A missing neighbour means the node
// was at that end, so head or tail takes the link instead: taking B out of A, B, C joins A and C,
// and taking out A makes B the head.
void ObjectInstanceList::Unlink(InstanceListNode* node)
{
    (node->prev ? node->prev->next : head) = node->next;
    (node->next ? node->next->prev : tail) = node->prev;
    --count;
    if (!IsOwnNode(node)) delete node;
}

// Reads the successor before a node may be deleted. The instances' node arrays are not touched and
// would point at deleted nodes, so Object_ClearInstanceLists frees those arrays first.
void ObjectInstanceList::Clear()
{
    for (InstanceListNode* n = head; n;)
    {
        InstanceListNode* next = n->next;
        if (!IsOwnNode(n)) delete n;
        n = next;
    }
    head = tail = nullptr;
    count = 0;
}

// ---------------------------------------------------------------------------
// Definitions

CObjectDef::CObjectDef(uint32_t index) : m_index(index) {}

CObjectDef::~CObjectDef()
{
    // Instances that outlive their definition keep no pointer into it.
    for (InstanceListNode* n = m_instances.head; n; n = n->next)
        n->instance->m_pObject = nullptr;
    // The same instances also have nodes in the ancestors' lists, so the lists of all definitions
    // in the table are emptied together.
    if (m_instances.count || m_instancesWithDescendants.count) Object_ClearInstanceLists();
    delete[] m_name;
    delete[] m_physicsVertices;
}

void Object_InitTable()
{
    Object_FreeAll();
}

// Takes ownership of def. Slots skipped when the table grows stay null, and g_ObjectCount is left
// to the caller. The old definition is deleted while still in its slot, so that the list clearing
// in its destructor can reach it.
void Object_Insert(CObjectDef* def)
{
    size_t i = def->m_index;
    if (i >= g_Objects.size()) g_Objects.resize(i + 1, nullptr);
    delete g_Objects[i];
    g_Objects[i] = def;
    g_TableOrderDirty = true;
}

// Takes the first index after the loaded ones: with 12 slots it becomes object 12 and the count
// 13. It is added after Object_PrepareAll and so has no parent, children or inherited events.
void Object_AddInternal()
{
    int32_t n = g_ObjectCount;
    auto* def = new CObjectDef(uint32_t(n));
    char name[64];
    std::snprintf(name, sizeof name, "%s%d", kInternalPrefix, n);
    def->m_name = String_Duplicate(name);
    Object_Insert(def);
    g_InternalObjectIndex = n;
    g_ObjectCount = n + 1;
}

bool Object_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    DataReader::List slots = r.CountedList(0);
    if (!r.ok()) return WAD_ReportDamage("OBJT", "object table runs past the chunk");
    // Record offsets are resolved against the whole file, not the chunk.
    DataReader file(r.File(), r.FileSize());
    g_ObjectCount = int32_t(slots.count);
    for (uint32_t i = 0; i < slots.count; ++i)
    {
        uint32_t at = slots[i];
        // The slot stays empty but keeps its number, so the indices of later objects do not shift.
        if (at == 0) continue;
        auto* def = new CObjectDef(i);
        DataReader f = file;
        if (!LoadRecord(def, f, at, g_Header.version))
        {
            delete def;
            char why[80];
            std::snprintf(why, sizeof why, "object %u has a bad record", i);
            return WAD_ReportDamage("OBJT", why);
        }
        Object_Insert(def);
    }
    Object_PrepareAll();
    Object_AddInternal();
    return true;
}

namespace
{
// Only indices 0 to 99999 count as parent links here; others give null, as does an empty slot.
CObjectDef* ParentOf(const CObjectDef* def)
{
    return (def->m_parentIndex >= 0 && def->m_parentIndex <= 99999) ? Object_FindByIndex(def->m_parentIndex)
                                                                     : nullptr;
}

// Whether def's chain, walked up from parent by the parent indices, comes
// back to def. Bounded: a ring that def is not on ends the walk too.
bool ClosesARing(const CObjectDef* def, const CObjectDef* parent)
{
    for (size_t steps = 0; parent && steps <= g_Objects.size(); ++steps, parent = ParentOf(parent))
        if (parent == def) return true;
    return false;
}
} // namespace

void Object_PrepareAll()
{
    const std::vector<int32_t>& order = Object_TableOrder();
    for (int32_t i : order)
    {
        CObjectDef* def = g_Objects[size_t(i)];
        CObjectDef* parent = ParentOf(def);
        // An object is not its own ancestor: a link that would close a ring
        // of parents (its own index the shortest) is not made, so that every
        // walk up the parent pointers ends.
        if (ClosesARing(def, parent))
        {
            // If 3 names 5 as parent and 5 names 3, object 3 comes first and loses its parent; 5
            // then keeps 3. The index is reset too, because InheritEvents and Object_HasAncestor
            // walk by index and not by pointer.
            parent = nullptr;
            def->m_parentIndex = -1;
        }
        // A parent index naming no definition is kept as the data gives it
        // (object_get_parent reports it); only the pointer stays empty.
        def->m_parent = parent;
        if (parent) parent->m_children.Insert(int32_t(def->m_index), def);
    }
    int64_t start = Timing_GetTime();
    // Every map must hold its inherited events before the first collision pass, which spreads
    // inherited collision events as well and needs the child maps filled above. The printed time
    // covers both loops.
    for (int32_t i : order)
        InheritEvents(g_Objects[size_t(i)]);
    for (int32_t i : order)
        InheritCollisionEvents(g_Objects[size_t(i)]);
    g_pReleaseConsole->Output("Collision Event time(microsecs)=%ld\n", long(Timing_GetTime() - start));
}

// Only reports the count; the preparing itself happens in Object_LoadChunk.
bool Object_Prepare()
{
    g_pStartupConsole->Output("Preparing %d objects:\n", g_ObjectCount);
    return true;
}

// Indices are gathered in ascending order, and the stable sort keeps that order within a bucket:
// 1, 512, 513 become 512, 1, 513. The result refers to the cache, so do not insert or free
// definitions while walking it.
const std::vector<int32_t>& Object_TableOrder()
{
    if (g_TableOrderDirty)
    {
        g_TableOrder.clear();
        for (size_t i = 0; i < g_Objects.size(); ++i)
            if (g_Objects[i]) g_TableOrder.push_back(int32_t(i));
        std::stable_sort(g_TableOrder.begin(), g_TableOrder.end(),
                         [](int32_t a, int32_t b) { return (a & 511) < (b & 511); });
        g_TableOrderDirty = false;
    }
    return g_TableOrder;
}

// Negative, too large and empty indices all give null, which lets callers pass on unchecked parent
// and target numbers.
CObjectDef* Object_FindByIndex(int32_t index)
{
    return (index >= 0 && size_t(index) < g_Objects.size()) ? g_Objects[size_t(index)] : nullptr;
}

bool Object_Exists(uint32_t index)
{
    return index < g_Objects.size() && g_Objects[index];
}

const char* Object_GetName(uint32_t index)
{
    CObjectDef* def = Object_Exists(index) ? g_Objects[index] : nullptr;
    return def && def->m_name ? def->m_name : "<undefined>";
}

// The match is case-sensitive, and of equal names the first in table order wins: a name held by
// both 1 and 512 gives 512.
int32_t Object_Find(const char* name)
{
    if (!name) return -1;
    for (int32_t i : Object_TableOrder())
    {
        const char* n = g_Objects[size_t(i)]->m_name;
        if (n && std::strcmp(n, name) == 0) return i;
    }
    return -1;
}

// Appends to out without clearing it. Nameless definitions are left out, and so is the internal
// object, recognised by its prefix without the number that follows.
void Object_GetAssetIds(std::vector<int32_t>& out)
{
    for (int32_t i : Object_TableOrder())
    {
        const char* n = g_Objects[size_t(i)]->m_name;
        if (n && std::strncmp(n, kInternalPrefix, sizeof kInternalPrefix - 1) != 0) out.push_back(i);
    }
}

CEvent* Object_FindEvent(const CObjectDef* def, int32_t type, int32_t subtype)
{
    return def ? def->FindEvent(type, subtype) : nullptr;
}

bool Object_HasEvent(const CObjectDef* def, int32_t type, int32_t subtype)
{
    return Object_FindEvent(def, type, subtype) != nullptr;
}

bool Object_HasAncestor(const CObjectDef* def, int32_t index)
{
    if (!def) return false;
    int32_t parent = def->m_parentIndex;
    for (size_t steps = 0; parent >= 0 && steps <= g_Objects.size(); ++steps)
    {
        // Compared before the lookup, so a parent index that names no definition still counts as
        // an ancestor.
        if (parent == index) return true;
        const CObjectDef* p = Object_FindByIndex(parent);
        if (!p) return false;
        parent = p->m_parentIndex;
    }
    return false;
}

// Needs one node for the object's own list and one for each definition from def up to the root.
// With two ancestors that is four: nodes[0] in m_instances, then nodes[1] to nodes[3] for def,
// parent and grandparent. Object_RemoveInstance relies on this order.
void Object_AddInstance(CObjectDef* def, CInstance* instance)
{
    if (!def || instance->m_objectNodes) return; // already listed
    int32_t depth = 0;
    for (CObjectDef* d = def; d; d = d->m_parent)
        ++depth;
    auto** nodes = new InstanceListNode*[size_t(depth) + 1];
    nodes[0] = def->m_instances.Append(instance, &instance->m_ownNode);
    int32_t n = 1;
    for (CObjectDef* d = def; d; d = d->m_parent)
        nodes[n++] = d->m_instancesWithDescendants.Append(instance);
    instance->m_objectNodes = nodes;
    instance->m_objectNodeCount = n;
}

void Object_RemoveInstance(CObjectDef* def, CInstance* instance)
{
    // After an object change the instance is still listed under the object
    // it had before, whatever the caller names.
    if (instance->m_pPreviousObject)
    {
        def = instance->m_pPreviousObject;
        instance->m_pPreviousObject = nullptr;
    }
    InstanceListNode** nodes = instance->m_objectNodes;
    if (!def || !nodes) return;
    def->m_instances.Unlink(nodes[0]);
    int32_t n = 1;
    // Climbs the same chain in the same order as Object_AddInstance, so that each node is unlinked
    // from the list holding it. A different definition or changed parent pointers would pair nodes
    // with the wrong lists.
    for (CObjectDef* d = def; d && n < instance->m_objectNodeCount; d = d->m_parent)
        d->m_instancesWithDescendants.Unlink(nodes[n++]);
    delete[] nodes;
    instance->m_objectNodes = nullptr;
    instance->m_objectNodeCount = 0;
}

// Marks def and its descendants. A definition already carrying either bit ends the descent on its
// branch.
void Object_MarkInheritedCollision(CObjectDef* def)
{
    if (def->m_flags & (OBJ_COLLISION_EVENTS | OBJ_COLLISION_INTEREST)) return;
    def->m_flags |= OBJ_COLLISION_INTEREST;
    for (auto& child : def->m_children)
        Object_MarkInheritedCollision(child.v);
}

void Object_ClearInstanceLists()
{
    // Two passes, because the own lists are the way to the instances: their node arrays are freed
    // first, and only then the nodes. With m_objectNodes null, an instance can be added again
    // later.
    for (CObjectDef* def : g_Objects)
    {
        if (!def) continue;
        for (InstanceListNode* n = def->m_instances.head; n; n = n->next)
        {
            delete[] n->instance->m_objectNodes;
            n->instance->m_objectNodes = nullptr;
            n->instance->m_objectNodeCount = 0;
        }
    }
    for (CObjectDef* def : g_Objects)
    {
        if (!def) continue;
        def->m_instances.Clear();
        def->m_instancesWithDescendants.Clear();
    }
}

void Object_FreeAll()
{
    for (CObjectDef* def : g_Objects)
        if (def)
            for (InstanceListNode* n = def->m_instances.head; n; n = n->next)
                n->instance->m_pObject = nullptr;
    Object_ClearInstanceLists();
    // The lists are already empty here, so no destructor starts a walk over a table that is partly
    // deleted.
    for (CObjectDef*& def : g_Objects)
    {
        delete def;
        def = nullptr;
    }
    g_Objects.clear();
    g_TableOrder.clear();
    g_TableOrderDirty = true;
    g_InternalObjectIndex = -1;
    g_ObjectCount = 0;
    g_ObjectManagedExists = false;
}

void Object_ShutdownHook() {}

// ---------------------------------------------------------------------------
// Events

CEvent::~CEvent()
{
    delete m_code;
}

// Frees the block held before, so it may be called again. Descendants share the event by pointer
// and therefore run the new code too.
void CEvent::LoadCode(int32_t codeIndex)
{
    delete m_code;
    m_code = Object_NewCode(codeIndex);
}

void CEvent::Execute(CInstance* self, CInstance* other) const
{
    if (m_code) Object_RunCode(self, other, m_code);
}
