// Object definitions from OBJT records of each layout: inherited events, the
// collision-event inheritance rule, the internal object and lookups.
#include "ObjectTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Code/Function.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Object/Object_Init.h"

#include <cmath>
#include <cstring>

using namespace ObjectTest;
using DataFile::ObjectDef;
using DataFile::ObjectEvent;

namespace
{
enum : int32_t
{
    A = 0,     // Create 0, Step 1, collision with B 3
    CHILD = 1, // parent A, Step 2
    B = 2,     // target with children C and D
    C = 3,     // parent B
    D = 4,     // parent B
    GRAND = 5, // parent CHILD, no Step of its own
    EMPTY = 6, // no record
    E = 7,     // parent C
};

std::vector<std::optional<ObjectDef>> Objects(bool aHitsCItself)
{
    std::vector<std::optional<ObjectDef>> o(8);
    o[A] = ObjectDef{};
    o[A]->name = "oA";
    o[A]->events = {{EV_CREATE, 0, 0}, {EV_STEP, 0, 1}, {EV_COLLISION, B, 3}};
    if (aHitsCItself) o[A]->events.push_back({EV_COLLISION, C, 4});
    o[A]->vertices = {{1, 2}, {3, 4}};
    o[A]->friction = 0.7f;
    o[CHILD] = ObjectDef{};
    o[CHILD]->name = "oChild";
    o[CHILD]->parent = A;
    o[CHILD]->sprite = 0x80000005u;
    o[CHILD]->events = {{EV_STEP, 0, 2}};
    o[B] = ObjectDef{};
    o[B]->name = "oB";
    o[B]->visible = false;
    o[B]->solid = true;
    o[C] = ObjectDef{};
    o[C]->name = "oC";
    o[C]->parent = B;
    o[D] = ObjectDef{};
    o[D]->name = "oD";
    o[D]->parent = B;
    o[GRAND] = ObjectDef{};
    o[GRAND]->name = "oGrand";
    o[GRAND]->parent = CHILD;
    o[GRAND]->depth = -7;
    o[E] = ObjectDef{};
    o[E]->name = "oE";
    o[E]->parent = C;
    return o;
}

class ObjectDefTest : public Fixture
{
};

int32_t CodeOf(int32_t object, int32_t type, int32_t subtype)
{
    CEvent* e = Object_FindEvent(Object_FindByIndex(object), type, subtype);
    if (!e) return -1;
    return e->m_code ? e->m_code->m_index : -2;
}

uint32_t OwnerOf(int32_t object, int32_t type, int32_t subtype)
{
    return Object_FindEvent(Object_FindByIndex(object), type, subtype)->m_owner;
}
} // namespace

TEST_F(ObjectDefTest, EachRecordLayoutLoadsWithInheritedEventsAndTheInternalObject)
{
    for (uint8_t version : {5, 8, 15})
    {
        SCOPED_TRACE(int(version));
        ASSERT_TRUE(Load(version, [&](DataFile::Writer& w) { w.AddObjects(Objects(false), version); }));
        EXPECT_FALSE(g_WAD.damaged);

        EXPECT_EQ(g_ObjectCount, 9);
        EXPECT_EQ(g_InternalObjectIndex, 8);
        EXPECT_STREQ(Object_GetName(8), "__KXInternalObject__8");
        EXPECT_STREQ(Object_GetName(EMPTY), "<undefined>");
        EXPECT_EQ(Object_FindByIndex(EMPTY), nullptr);
        std::vector<int32_t> ids;
        Object_GetAssetIds(ids);
        EXPECT_EQ(ids, (std::vector<int32_t>{A, CHILD, B, C, D, GRAND, E}));
        EXPECT_EQ(Object_Find("oGrand"), GRAND);
        EXPECT_EQ(Object_Find("ogrand"), -1);

        // Own events win, the nearest ancestor's next.
        EXPECT_EQ(CodeOf(CHILD, EV_STEP, 0), 2);
        EXPECT_EQ(CodeOf(GRAND, EV_STEP, 0), 2);
        EXPECT_EQ(OwnerOf(GRAND, EV_STEP, 0), uint32_t(CHILD));
        EXPECT_EQ(CodeOf(GRAND, EV_CREATE, 0), 0);
        EXPECT_EQ(OwnerOf(GRAND, EV_CREATE, 0), uint32_t(A));
        // A collision event with B reaches B's descendants, and A's children.
        for (int32_t target : {B, C, D, E})
        {
            EXPECT_EQ(CodeOf(A, EV_COLLISION, target), 3) << target;
            EXPECT_EQ(CodeOf(CHILD, EV_COLLISION, target), 3) << target;
        }
        EXPECT_TRUE(Object_HasAncestor(Object_FindByIndex(GRAND), A));
        EXPECT_FALSE(Object_HasAncestor(Object_FindByIndex(A), GRAND));

        const CObjectDef* a = Object_FindByIndex(A);
        const CObjectDef* b = Object_FindByIndex(B);
        EXPECT_EQ(Object_FindByIndex(CHILD)->m_sprite, 5);
        EXPECT_EQ(b->m_sprite, -1);
        EXPECT_EQ(b->m_flags & (OBJ_VISIBLE | OBJ_SOLID), uint32_t(OBJ_SOLID));
        EXPECT_EQ(Object_FindByIndex(GRAND)->m_depth, -7);
        EXPECT_EQ(a->m_vertexCount, version >= 6 ? 2 : 0);
        EXPECT_FLOAT_EQ(a->m_friction, version >= 9 ? 0.7f : (version >= 6 ? 0.2f : 0.0f));
    }
}

TEST_F(ObjectDefTest, ACollisionEventReachesOnlyChildrenWithoutTheirOwn)
{
    ASSERT_TRUE(Load(15, [](DataFile::Writer& w) { w.AddObjects(Objects(true), 15); }));
    EXPECT_EQ(CodeOf(A, EV_COLLISION, B), 3);
    EXPECT_EQ(CodeOf(A, EV_COLLISION, D), 3);
    EXPECT_EQ(CodeOf(A, EV_COLLISION, C), 4); // its own
    EXPECT_EQ(CodeOf(A, EV_COLLISION, E), 4); // C's subtree takes A's event with C, not B's
    EXPECT_EQ(CodeOf(CHILD, EV_COLLISION, C), 4);

    // A hit of A's child on C runs one event: A's own with C.
    CRoom* room = UseRoom();
    CInstance* child = room->AddNewInstance(0, 0, CHILD);
    CInstance* c = room->AddNewInstance(0, 0, C);
    PerformEvent(child, c, CHILD, EV_COLLISION, C);
    EXPECT_EQ(Codes(), std::vector<int>{4});
    EXPECT_EQ(g_EventObject, 0); // restored
}

TEST_F(ObjectDefTest, EventListsAndCollisionPairs)
{
    ASSERT_TRUE(Load(15, [](DataFile::Writer& w) { w.AddObjects(Objects(false), 15); }));
    ObjectLists_Build(); // the header's feature bit 57 is clear: no pairs
    EXPECT_EQ(ObjectLists_ColPairCount(), 0);
    g_Header.featureFlags = 1ull << 57;
    ObjectLists_Build();
    EXPECT_EQ(ObjectLists_Get(EV_STEP, 0), (std::vector<int32_t>{A, CHILD, GRAND}));
    EXPECT_EQ(ObjectLists_Get(EV_CREATE, 0), (std::vector<int32_t>{A, CHILD, GRAND}));
    EXPECT_TRUE(ObjectLists_Get(EV_STEP, 300).empty());
    EXPECT_TRUE(ObjectLists_HasColPair(B, A));
    EXPECT_TRUE(ObjectLists_HasColPair(GRAND, E));
    EXPECT_FALSE(ObjectLists_HasColPair(B, C));
    EXPECT_TRUE(Object_FindByIndex(E)->m_flags & OBJ_COLLISION_EVENTS);
}

TEST_F(ObjectDefTest, DamagedRecordsAreRefused)
{
    struct Case
    {
        const char* what;
        uint32_t at;    // payload position to overwrite
        uint32_t value; // absolute offset or count
    };
    // The object count, slot 0's record offset, and the event-type count of
    // object 0 (its record is the first thing after the 8 slots; at version 15
    // the type count follows 84 bytes and two vertices).
    for (const Case& c : {Case{"object table count too large", 0, 1000000u},
                          Case{"record offset past the file", 4, 0x7FFFFFF0u},
                          Case{"event-type count past the file", 36 + 84 + 16, 0x00FFFFFFu}})
    {
        SCOPED_TRACE(c.what);
        DataFile::Writer w;
        DataFile::Header h;
        w.AddHeader(h);
        int32_t objt = w.AddObjects(Objects(false), 15).Id();
        m_bytes = w.Build();
        uint32_t at = w.PayloadStart(objt) + c.at;
        for (int i = 0; i < 4; ++i)
            m_bytes[at + size_t(i)] = uint8_t(c.value >> (8 * i));
        WAD_PreScan(m_bytes.data(), uint32_t(m_bytes.size()));
        EXPECT_FALSE(WAD_ProcessChunks(m_bytes.data(), uint32_t(m_bytes.size())) && !g_WAD.damaged);
        EXPECT_TRUE(g_WAD.damaged);
        g_WAD.damaged = false;
    }
}

// An offset of 0 in an object record stands for none: the record still loads.
TEST_F(ObjectDefTest, ZeroOffsetsInARecordStandForNone)
{
    DataFile::Writer w;
    DataFile::Header h;
    h.version = 15;
    w.AddHeader(h);
    int32_t objt = w.AddObjects(Objects(false), 15).Id();
    m_bytes = w.Build();
    // Object A's record follows the 8 slots; its event-type table follows
    // the physics block, two vertices and the type count.
    const uint32_t record = w.PayloadStart(objt) + 36;
    const uint32_t types = record + 84 + 16 + 4;
    auto word = [&](uint32_t at)
    {
        uint32_t v = 0;
        std::memcpy(&v, &m_bytes[at], 4);
        return v;
    };
    const uint32_t createList = word(types + 4 * EV_CREATE);
    const uint32_t collisionEvent = word(word(types + 4 * EV_COLLISION) + 4);
    for (uint32_t at : {record,              // the name
                        types + 4 * EV_STEP, // the Step list
                        createList + 4,      // the Create event
                        collisionEvent + 8}) // the collision event's action
        std::memset(&m_bytes[at], 0, 4);
    WAD_PreScan(m_bytes.data(), uint32_t(m_bytes.size()));
    ASSERT_TRUE(WAD_ProcessChunks(m_bytes.data(), uint32_t(m_bytes.size())));
    ASSERT_FALSE(g_WAD.damaged);

    EXPECT_STREQ(Object_GetName(A), "<undefined>");
    EXPECT_EQ(Object_Find("oA"), -1);
    EXPECT_EQ(Object_Find(""), -1);
    std::vector<int32_t> ids;
    Object_GetAssetIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{CHILD, B, C, D, GRAND, E}));
    EXPECT_EQ(CodeOf(A, EV_STEP, 0), -1);
    EXPECT_EQ(CodeOf(A, EV_CREATE, 0), -1);
    EXPECT_EQ(CodeOf(GRAND, EV_CREATE, 0), -1);
    EXPECT_EQ(CodeOf(A, EV_COLLISION, B), -2); // the event stays, without code
    EXPECT_EQ(CodeOf(CHILD, EV_STEP, 0), 2);
}

// A parent slot without a record: the object keeps the index the data gives,
// which the object built-ins report, and its inherited event finds nothing.
TEST_F(ObjectDefTest, AParentWithoutADefinitionKeepsItsIndex)
{
    enum : int32_t
    {
        BASE = 0,   // User 0 code 1
        NOREC = 1,  // no record
        ORPHAN = 2, // parent NOREC; User 0 code 2
        KID = 3,    // parent ORPHAN
    };
    std::vector<std::optional<ObjectDef>> o(4);
    o[BASE] = ObjectDef{};
    o[BASE]->name = "oBase";
    o[BASE]->events = {{EV_OTHER, 10, 1}};
    o[ORPHAN] = ObjectDef{};
    o[ORPHAN]->name = "oOrphan";
    o[ORPHAN]->parent = NOREC;
    o[ORPHAN]->events = {{EV_OTHER, 10, 2}};
    o[KID] = ObjectDef{};
    o[KID]->name = "oKid";
    o[KID]->parent = ORPHAN;
    ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
    int32_t id = -1;
    if (!Function_Find("object_get_parent", &id)) Object_RegisterBuiltins();
    if (!Function_Find("event_inherited", &id)) Misc_RegisterEventBuiltins();
    auto call = [](const char* name, CInstance* self, std::vector<RValue> args)
    {
        int32_t fn = -1;
        EXPECT_TRUE(Function_Find(name, &fn)) << name;
        RValue result;
        if (fn >= 0) Function_CallByIndex(fn, result, self, self, int(args.size()), args.data());
        return result.val;
    };

    struct Case
    {
        const char* name;
        int32_t a, b;
        double expected;
    };
    const Case cases[] = {
        {"object_get_parent", ORPHAN, 0, double(NOREC)},
        {"object_get_parent", KID, 0, double(ORPHAN)},
        {"object_get_parent", BASE, 0, -1},
        {"object_is_ancestor", ORPHAN, NOREC, 1},
        {"object_is_ancestor", KID, NOREC, 1},
        {"object_is_ancestor", KID, ORPHAN, 1},
        {"object_is_ancestor", ORPHAN, BASE, 0},
        {"object_is_ancestor", ORPHAN, ORPHAN, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.name, nullptr, {RValue(double(c.a)), RValue(double(c.b))}), c.expected)
            << c.name << " " << c.a << " " << c.b;
    EXPECT_TRUE(Object_HasAncestor(Object_FindByIndex(KID), NOREC));

    // Nothing to inherit from: the child runs its parent's user event only.
    UseRoom();
    auto* child = new CInstance(0, 0, 100001, KID, true);
    GC_AddToRootContainer(child);
    Instance_MapAdd(child);
    g_Hooks[2] = [&call](CInstance* self, CInstance*) { call("event_inherited", self, {}); };
    call("event_user", child, {RValue(0.0)});
    EXPECT_EQ(Codes(), std::vector<int>{2});
    EXPECT_EQ(g_EventDepth, 0);
}
