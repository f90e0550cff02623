/*
 * Checks the tables behind the ds handles, calling built-ins by name and, in places, the C++
 * functions and table slots directly. A handle is an index into the table of its kind. A container
 * owns another structure when the value holding its index is marked as a map or list, and clearing
 * or destroying the container follows those marks. The tables are global, but the fixture empties
 * them around each test, so tests can count on exact indexes.
 */
#include "DSTestSupport.h"

#include "Files/Run/Run_Event.h"

#include <functional>

using namespace ds;

class DsTables : public DsFixture
{
};

TEST_F(DsTables, HandlesTakeTheLowestFreeSlotAndCarryTheirKind)
{
    RValue l0 = Call("ds_list_create", {});
    Call("ds_list_create", {});
    Call("ds_list_create", {});
    EXPECT_EQ(l0.Kind(), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&l0), REFTYPE_DS_LIST);
    Call("ds_list_destroy", {l0});
    // Slots 0, 1 and 2 were taken and 0 was freed, so the next list gets 0 and the one after it,
    // finding no gap, gets 3.
    EXPECT_EQ(Index(Call("ds_list_create", {})), 0);
    EXPECT_EQ(Index(Call("ds_list_create", {})), 3);
    // Each kind has its own table.
    EXPECT_EQ(Index(Call("ds_grid_create", {Num(1), Num(1)})), 0);
    EXPECT_EQ(RValue_RefType(P(Call("ds_priority_create", {}))), REFTYPE_DS_PRIORITY);
}

TEST_F(DsTables, ExistsTestsKindAndSlot)
{
    RValue map = Call("ds_map_create", {});
    RValue list = Call("ds_list_create", {});
    struct Case
    {
        RValue handle;
        double type;
        bool exists;
    };
    // Type 1 is a map and 2 a list. One of each sits in slot 0, so the number 0 passes as a list,
    // while 1 and -1 name no slot in use. A reference must also match the type asked for.
    const Case cases[] = {
        {map, 2, false},  // a map reference tested as a list
        {Num(0), 2, true}, // a number names the slot of any kind
        {map, 1, true},   {list, 2, true}, {Num(1), 2, false}, {Num(-1), 1, false}, {list, 7, false},
        {Num(0), 3, false},
    };
    for (const Case& c : cases)
    {
        RValue r = Call("ds_exists", {c.handle, Num(c.type)});
        EXPECT_EQ(r.Kind(), VALUE_BOOL);
        EXPECT_EQ(r.val != 0, c.exists) << Show(c.handle) << " type " << c.type;
    }
    Call("ds_map_destroy", {map});
    // The variable still holds the old reference: destroying empties the slot and leaves handles
    // to it as they were.
    EXPECT_EQ(Call("ds_exists", {map, Num(1)}).val, 0);
}

TEST_F(DsTables, PrecisionGovernsEveryComparison)
{
    RValue list = Call("ds_list_create", {});
    // 0.1 + 0.2 misses 0.3 by about 5.6e-17, well within the fixture's precision of 1e-8, so item
    // 0 is found. 1.4 is 0.4 away from item 1 and is not.
    Call("ds_list_add", {list, Num(0.1 + 0.2), Num(1.0)});
    EXPECT_EQ(D("ds_list_find_index", {list, Num(0.3)}), 0);
    EXPECT_EQ(D("ds_list_find_index", {list, Num(1.4)}), -1);
    Call("ds_set_precision", {Num(-0.5)});
    // A negative precision is stored as its absolute value. With 0.5, the value 1.4 still misses
    // item 0 by about 1.1 but now matches item 1.
    EXPECT_EQ(g_DSPrecision, 0.5);
    EXPECT_EQ(D("ds_list_find_index", {list, Num(1.4)}), 1);
}

TEST_F(DsTables, MapKeysAreOneKeyWhenHashAndComparisonAgree)
{
    RValue map = Call("ds_map_create", {});
    // ds_map_add gives 1 when it adds and 0 when the key is there already, in which case the old
    // value stays. Real 1, int64 1 and true share one entry, while 5 and "5" make two, hence the
    // size of 3.
    EXPECT_EQ(D("ds_map_add", {map, Num(1), Str("real")}), 1);
    EXPECT_EQ(D("ds_map_add", {map, I64(1), Str("int64")}), 0);
    EXPECT_EQ(D("ds_map_add", {map, Bool(true), Str("bool")}), 0);
    EXPECT_EQ(D("ds_map_add", {map, Num(5), Str("five")}), 1);
    EXPECT_EQ(D("ds_map_add", {map, Str("5"), Str("text five")}), 1);
    EXPECT_EQ(D("ds_map_size", {map}), 3);
    EXPECT_EQ(S("ds_map_find_value", {map, I32(1)}), "'real'");
    EXPECT_EQ(S("ds_map_find_value", {map, Str("5")}), "'text five'");
    // Reals within the precision but not bit-identical hash apart.
    EXPECT_EQ(D("ds_map_exists", {map, Num(5.000000001)}), 0);
}

TEST_F(DsTables, ArgumentErrorsNameTheFunctionAndTheKind)
{
    RValue map = Call("ds_map_create", {});
    EXPECT_EQ(Error("ds_list_size", {map}), "ds_list_size argument 1 incorrect type (ds_map) expecting a ds_list");
    // Tables never shrink: the length printed is the longest the table has been.
    const std::string length = std::to_string(g_DSLists.length);
    EXPECT_EQ(Error("ds_list_size", {Num(-2)}),
              "ds_list_size argument 1 invalid reference to (ds_list) - requested -2 max is " + length);
    RValue list = Call("ds_list_create", {});
    Call("ds_list_destroy", {list});
    // Maps have their own table, so this list had slot 0. The index is still in range; the error
    // comes from the slot being empty.
    EXPECT_EQ(Error("ds_list_add", {list, Num(1)}),
              "ds_list_add argument 1 invalid reference to (ds_list) - requested 0 max is " +
                  std::to_string(g_DSLists.length));
    // Destroying twice only range-checks.
    EXPECT_EQ(Error("ds_list_destroy", {list}), "");
    EXPECT_EQ(Error("ds_grid_create", {Num(-1), Num(2)}), "ds_grid_create :: invalid ds_grid size (-1, 2)");
    EXPECT_EQ(Error("ds_stack_pop", {Num(0)}), "ds_stack_pop argument 1 invalid reference to (ds_stack) - requested 0 max is " +
                                                   std::to_string(g_DSStacks.length));
}

TEST_F(DsTables, NestedStructuresGoWithTheirOwner)
{
    // m -> {a: list A (marks list B twice), b: map C}
    RValue m = Call("ds_map_create", {});
    RValue a = Call("ds_list_create", {});
    RValue b = Call("ds_list_create", {});
    RValue c = Call("ds_map_create", {});
    // B is named twice, so the second mark meets a slot that the first has already emptied and
    // must pass over it.
    Call("ds_list_add", {a, Num(Index(b)), Num(Index(b))});
    Call("ds_list_mark_as_list", {a, Num(0)});
    Call("ds_list_mark_as_list", {a, Num(1)});
    Call("ds_map_add_list", {m, Str("a"), a});
    Call("ds_map_add_map", {m, Str("b"), c});
    Call("ds_map_destroy", {m});
    for (auto [h, type] : std::vector<std::pair<RValue, double>>{{m, 1}, {a, 2}, {b, 2}, {c, 1}})
        EXPECT_EQ(Call("ds_exists", {h, Num(type)}).val, 0) << Show(h);

    // A list that marks itself is cleared without destroying anything twice.
    RValue self = Call("ds_list_create", {});
    Call("ds_list_add", {self, Num(Index(self))});
    Call("ds_list_mark_as_list", {self, Num(0)});
    Call("ds_list_clear", {self});
    EXPECT_EQ(D("ds_list_size", {self}), 0);
    EXPECT_EQ(Call("ds_exists", {self, Num(2)}).val, 1);

    // A marked index whose slot was reused reaches the newer structure.
    RValue owner = Call("ds_list_create", {});
    RValue old = Call("ds_map_create", {});
    Call("ds_list_add", {owner, Num(Index(old))});
    Call("ds_list_mark_as_map", {owner, Num(0)});
    Call("ds_map_destroy", {old});
    RValue newer = Call("ds_map_create", {});
    // The case depends on the new map landing in the old one's slot. The mark holds just an index,
    // so it cannot tell the two maps apart.
    ASSERT_EQ(Index(newer), Index(old));
    Call("ds_list_clear", {owner});
    EXPECT_EQ(Call("ds_exists", {newer, Num(1)}).val, 0);
}

// Values marked by ds_list_mark_as_map/_list that are no index (text that is
// not a number, undefined, an array) name no structure: clearing or
// destroying their list only releases them. The text of a number still
// names one.
TEST_F(DsTables, MarkedValuesThatAreNoIndexAreOnlyReleased)
{
    // These fill slot 0 of both tables. If a value that is no index were read as 0, clearing the
    // list would destroy one of them, and the checks after the loop would show it.
    const RValue map0 = Call("ds_map_create", {});
    const RValue list0 = Call("ds_list_create", {});
    for (const char* mark : {"ds_list_mark_as_map", "ds_list_mark_as_list"})
        for (const bool destroy : {false, true})
        {
            const RValue list = Call("ds_list_create", {});
            for (const RValue& v : {Str("abc"), Str(""), RValue(), Arr({Num(0)})})
            {
                Call("ds_list_add", {list, v});
                Call(mark, {list, Num(D("ds_list_size", {list}) - 1)});
            }
            EXPECT_EQ(Error(destroy ? "ds_list_destroy" : "ds_list_clear", {list}), "") << mark;
            EXPECT_EQ(Call("ds_exists", {list, Num(2)}).val, destroy ? 0 : 1) << mark;
        }
    EXPECT_EQ(Call("ds_exists", {map0, Num(1)}).val, 1);
    EXPECT_EQ(Call("ds_exists", {list0, Num(2)}).val, 1);

    const RValue owner = Call("ds_list_create", {});
    const RValue owned = Call("ds_map_create", {});
    // map0 holds slot 0, so the stored text is "1"; as the index of a live map it makes the list
    // the owner of that map.
    Call("ds_list_add", {owner, Str(std::to_string(Index(owned)).c_str())});
    Call("ds_list_mark_as_map", {owner, Num(0)});
    Call("ds_list_destroy", {owner});
    EXPECT_EQ(Call("ds_exists", {owned, Num(1)}).val, 0);
}

// A linked chain of nested structures (each map owning a list that owns the
// next map) is as deep as the game makes it; destroying its head, clearing it
// or freeing everything at a restart must not take one nested call per link.
TEST_F(DsTables, LongChainsOfNestedStructuresGoWithTheirHead)
{
    constexpr int kLinks = 100000;
    // Returns the first and last map, the last one showing whether the whole chain was followed.
    // With 100000 links a chain is 100001 maps and 100000 lists, so a nested call per link could
    // exhaust the stack.
    const auto chain = [&] {
        RValue head = Call("ds_map_create", {});
        RValue map = head;
        for (int i = 0; i < kLinks; ++i)
        {
            RValue list = Call("ds_list_create", {});
            RValue next = Call("ds_map_create", {});
            Call("ds_map_add_list", {map, Str("next"), list});
            Call("ds_list_add", {list, next});
            Call("ds_list_mark_as_map", {list, Num(0)});
            map = next;
        }
        return std::make_pair(head, map);
    };
    const auto count = [] {
        int32_t highest, length;
        return DS_CountMaps(&highest, &length) + DS_CountLists(&highest, &length);
    };

    auto [head, tail] = chain();
    Call("ds_map_destroy", {head});
    EXPECT_EQ(Call("ds_exists", {tail, Num(1)}).val, 0);
    EXPECT_EQ(count(), 0);

    std::tie(head, tail) = chain();
    // Clearing frees the 200000 structures below the head and keeps the emptied head, hence the
    // count of 1. That head is still there when the next chain is built, so DS_FreeAll has both to
    // release.
    Call("ds_map_clear", {head});
    EXPECT_EQ(Call("ds_exists", {head, Num(1)}).val, 1);
    EXPECT_EQ(count(), 1);

    chain();
    DS_FreeAll();
    EXPECT_EQ(count(), 0);
}

TEST_F(DsTables, ProxiesKeepStoredArraysAliveUntilTheStructureLetsGo)
{
    // One way of holding a value: how to make the structure, put an array into it and make it let
    // go. The store functions bypass the built-ins and call the C++ methods on the table slot.
    struct Kind
    {
        const char* name;
        std::function<RValue()> create;
        std::function<void(const RValue&, RValue*)> store;
        const char* clear;
    };
    // Maps appear twice because an array can be the value or the key, and either place must keep
    // it alive.
    const Kind kinds[] = {
        {"list", [&] { return Call("ds_list_create", {}); },
         [](const RValue& s, RValue* v) { g_DSLists.slots[Index(s)]->Add(v); }, "ds_list_clear"},
        {"map", [&] { return Call("ds_map_create", {}); },
         [](const RValue& s, RValue* v) { g_DSMaps.slots[Index(s)]->Add(P(Str("k")), v); }, "ds_map_clear"},
        {"map key", [&] { return Call("ds_map_create", {}); },
         [](const RValue& s, RValue* v) { g_DSMaps.slots[Index(s)]->Add(v, P(Num(1))); }, "ds_map_clear"},
        {"stack", [&] { return Call("ds_stack_create", {}); },
         [](const RValue& s, RValue* v) { g_DSStacks.slots[Index(s)]->Push(v); }, "ds_stack_clear"},
        {"queue", [&] { return Call("ds_queue_create", {}); },
         [](const RValue& s, RValue* v) { g_DSQueues.slots[Index(s)]->Enqueue(v); }, "ds_queue_clear"},
        {"priority", [&] { return Call("ds_priority_create", {}); },
         [](const RValue& s, RValue* v) { g_DSPriorities.slots[Index(s)]->Add(P(Num(1)), v); }, "ds_priority_clear"},
        {"grid", [&] { return Call("ds_grid_create", {Num(2), Num(2)}); },
         [](const RValue& s, RValue* v) {
             CDS_Grid* g = g_DSGrids.slots[Index(s)];
             g->SetCell(0, DS_GRID_SET, 1, 1, v);
         },
         "ds_grid_destroy"},
    };
    for (const Kind& k : kinds)
    {
        RValue s = k.create();
        int32_t slot;
        KXObjectBase* holder;
        {
            // The block ends the test's own hold on the array, leaving the structure as the one
            // thing that can keep it alive. The slot and holder address are noted first, while the
            // array can still be reached.
            RValue array;
            RValue_SetArray(&array, Array_Create());
            holder = array.pArray->m_pHolder;
            slot = holder->m_slot;
            k.store(s, &array);
        }
        GC_CollectAll();
        GC_CollectAll();
        EXPECT_EQ(g_GCObjectTable.objects[slot], holder) << k.name << ": the array went while stored";
        Call(k.clear, {s});
        GC_CollectAll();
        GC_CollectAll();
        // By now the slot may be empty or hold another object, so the test is for a different
        // address; the old pointer is compared but not followed.
        EXPECT_NE(g_GCObjectTable.objects[slot], holder) << k.name << ": the array outlived its structure";
    }
}

TEST_F(DsTables, IndexFunctionsFillMapsForOtherSubsystems)
{
    const int32_t m = DS_CreateMapFromArgs(3, "id", 7.0, static_cast<const char*>(nullptr), "url", 0.0, "http://x",
                                           "id", 9.0, static_cast<const char*>(nullptr));
    RValue ref;
    RValue_SetRef(&ref, m, REFTYPE_DS_MAP);
    EXPECT_EQ(D("ds_map_size", {ref}), 2);
    EXPECT_EQ(S("ds_map_find_value", {ref, Str("id")}), "7") << "a repeated key keeps its first value";
    EXPECT_EQ(S("ds_map_find_value", {ref, Str("url")}), "'http://x'");
    EXPECT_TRUE(DS_MapAddBool(m, "ok", true));
    // The refusals that follow have different causes: no map at m + 1, a null key, and a key that
    // is already present.
    EXPECT_FALSE(DS_MapAddBool(m + 1, "ok", true));
    EXPECT_FALSE(DS_MapAddRealChecked(m, nullptr, 1));
    EXPECT_FALSE(DS_MapAddString(m, "url", "other"));
    EXPECT_EQ(Call("ds_map_find_value", {ref, Str("ok")}).Kind(), VALUE_BOOL);

    const int32_t list = DS_ListCreate();
    DS_MapAddList(m, "list", list);
    // Adding through this function also marks the item as a map, so destroying m below takes the
    // list and the progress map with it.
    DS_ListAddMap(list, DS_CreateProgressMap(3, "u", 10, 4));
    RValue listRef;
    RValue_SetRef(&listRef, list, REFTYPE_DS_LIST);
    EXPECT_EQ(Call("ds_list_is_map", {listRef, Num(0)}).val, 1);
    EXPECT_EQ(Call("ds_map_is_list", {ref, Str("list")}).val, 1);
    DS_MapDestroy(m);
    EXPECT_EQ(DS_CountLists(nullptr, nullptr), 0);
    EXPECT_EQ(DS_CountMaps(nullptr, nullptr), 0);
}

TEST_F(DsTables, FreeAllEmptiesEveryTableAndAsyncLoad)
{
    Call("ds_map_create", {});
    Call("ds_list_create", {});
    Call("ds_grid_create", {Num(3), Num(3)});
    Call("ds_stack_create", {});
    Call("ds_queue_create", {});
    Call("ds_priority_create", {});
    g_AsyncLoad = 4;
    DS_FreeAll();
    EXPECT_EQ(g_AsyncLoad, -1);
    int32_t highest = 0, length = 0;
    EXPECT_EQ(DS_CountGrids(&highest, &length), 0);
    // A highest index of -1 means that no slot is in use, while the length stays at 1 or more
    // because the table keeps its size once a grid has been made.
    EXPECT_EQ(highest, -1);
    EXPECT_GE(length, 1);
    EXPECT_EQ(DS_CountMaps(nullptr, nullptr) + DS_CountLists(nullptr, nullptr) + DS_CountStacks(nullptr, nullptr) +
                  DS_CountQueues(nullptr, nullptr) + DS_CountPriorities(nullptr, nullptr),
              0);
    EXPECT_EQ(Index(Call("ds_grid_create", {Num(1), Num(1)})), 0);
}
