#include "Platform/CHashMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
struct Slot
{
    int value;
};
using PropertyMap = PropertyMapOf<Slot>;
using ObjMap = PointerMap<Slot>;

static_assert(sizeof(PropertyMap::Entry) == 16);
static_assert(sizeof(PropertyMap) == 24 + 8 * sizeof(PropertyMap::Entry),
              "the property map has no delete hook field, and its first eight entries follow its header");
static_assert(sizeof(IntHashMap::Entry) == 12);

// A fake object address whose pointer-map hash is 7 * n + 1.
Slot* FakeObject(uintptr_t n)
{
    return reinterpret_cast<Slot*>(n << 6);
}

template <typename Map> std::vector<decltype(Map::Entry::k)> KeysInOrder(const Map& map)
{
    std::vector<decltype(Map::Entry::k)> keys;
    for (const auto& e : map)
        keys.push_back(e.k);
    return keys;
}

// Every entry must sit no nearer its home than an earlier entry of the same run
// lets it (the Robin Hood invariant that lets a miss stop early).
template <typename Map> void ExpectRobinHoodInvariant(const Map& map)
{
    const int32_t size = map.GetSize();
    const auto* e = map.GetEntries();
    int32_t used = 0;
    for (int32_t p = 0; p < size; ++p)
    {
        if (e[p].hash == 0) continue;
        ++used;
        int32_t next = (p + 1) & (size - 1);
        if (e[next].hash == 0) continue;
        int32_t dp = (size - int32_t(e[p].hash & (size - 1)) + p) & (size - 1);
        int32_t dn = (size - int32_t(e[next].hash & (size - 1)) + next) & (size - 1);
        EXPECT_LE(dn, dp + 1) << "entry " << next;
    }
    EXPECT_EQ(used, map.GetCount());
}
} // namespace

TEST(HashMapTest, HashFunctions)
{
    EXPECT_EQ(Hash_Int(0), 1u);
    EXPECT_EQ(Hash_Int(1), (2654435761u + 1u) & 0x7FFFFFFFu);
    EXPECT_EQ(Hash_Int(-1), (0u - 2654435761u + 1u) & 0x7FFFFFFFu);
    EXPECT_EQ(Hash_String("hello"), 0x248BFA47u & 0x7FFFFFFFu);
    EXPECT_TRUE(Hash_StringEqual("abc", std::string("abc").c_str()));
    EXPECT_FALSE(Hash_StringEqual("abc", "abd"));
    EXPECT_EQ(PropertyKeyTraits::Hash(41), 42u);
    EXPECT_EQ(PointerKeyTraits::Hash(FakeObject(3)), 22u);
}

TEST(HashMapTest, GrowsWhenCountExceedsThresholdBeforeInsert)
{
    Slot s{};
    PropertyMap map(8);
    EXPECT_EQ(map.GetGrowThreshold(), 4);
    for (uint32_t id = 0; id < 5; ++id)
        map.Insert(id, &s);
    EXPECT_EQ(map.GetSize(), 8);
    map.Insert(5, &s);
    EXPECT_EQ(map.GetSize(), 16);
    EXPECT_EQ(map.GetGrowThreshold(), 9);
    EXPECT_EQ(map.GetCount(), 6);

    // Replacing also takes the growth step, as the check comes first.
    IntHashMap ints(8);
    for (int32_t k = 0; k < 5; ++k)
        ints.Insert(k, uint32_t(k));
    ints.Insert(0, 100);
    EXPECT_EQ(ints.GetSize(), 16);
    EXPECT_EQ(ints.GetCount(), 5);
    EXPECT_EQ(ints.Find(0), 100u);
}

TEST(HashMapTest, RobinHoodPlacementAndIterationOrder)
{
    Slot s{};
    // Ids 0, 7, 15 hash to 1, 8, 16: homes 1, 0, 0 in a map of 8.
    PropertyMap map(8);
    map.Insert(0, &s);
    map.Insert(7, &s);
    map.Insert(15, &s); // displaces id 0, which is nearer its home
    EXPECT_EQ(KeysInOrder(map), (std::vector<uint32_t>{7, 15, 0}));

    // Three ids whose home is the last entry wrap around to the front.
    PropertyMap wrap(8);
    for (uint32_t id : {6u, 14u, 22u})
        wrap.Insert(id, &s);
    EXPECT_EQ(KeysInOrder(wrap), (std::vector<uint32_t>{14, 22, 6}));

    // Growth reinserts in index order of the old entries.
    for (uint32_t id : {30u, 38u, 1u})
        wrap.Insert(id, &s);
    EXPECT_EQ(wrap.GetSize(), 16);
    EXPECT_EQ(KeysInOrder(wrap), (std::vector<uint32_t>{30, 1, 22, 38, 6, 14}));
    ExpectRobinHoodInvariant(wrap);
}

TEST(HashMapTest, ReplaceKeepsCountAndCallsHookWithOldEntry)
{
    static std::vector<std::pair<int32_t, uint32_t>> seen;
    seen.clear();
    IntHashMap map(8);
    map.SetDeleteHook([](int32_t* key, IntHashMap::Entry* entry) { seen.emplace_back(*key, entry->v); });
    map.Insert(3, 30);
    map.Insert(4, 40);
    map.Insert(3, 31);
    EXPECT_EQ(map.GetCount(), 2);
    EXPECT_EQ(map.Find(3), 31u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(3, 30u));

    map.Remove(4);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], std::make_pair(4, 40u));
    EXPECT_FALSE(map.Remove(4));
    EXPECT_EQ(seen.size(), 2u);
}

TEST(HashMapTest, PropertyFindReturnsSlotOrNull)
{
    Slot a{1}, b{2};
    PropertyMap map(8);
    map.Insert(10, &a);
    map.Insert(18, &b); // same home as 10
    EXPECT_EQ(map.Find(10), &a);
    EXPECT_EQ(map.Find(18), &b);
    EXPECT_EQ(map.Find(26), nullptr); // same home, absent
    EXPECT_EQ(map.Find(3), nullptr);
    map.Insert(10, &b);
    EXPECT_EQ(map.Find(10), &b);
    EXPECT_EQ(map.GetCount(), 2);
}

TEST(HashMapTest, RemoveShiftsDisplacedEntriesBack)
{
    // Hashes 7n + 1 in a map of 16: n = 1, 17, 33 all have home 8; n = 2 has home 15.
    ObjMap map(16);
    Slot* a = FakeObject(1);
    Slot* b = FakeObject(17);
    Slot* c = FakeObject(33);
    Slot* d = FakeObject(2);
    for (Slot* p : {a, b, c, d})
        map.Insert(p, p);
    // a, b, c occupy 8, 9, 10; d sits at its home 15.
    ASSERT_EQ(map.GetEntries()[8].k, a);
    ASSERT_EQ(map.GetEntries()[10].k, c);
    EXPECT_TRUE(map.Remove(a));
    EXPECT_EQ(map.GetEntries()[8].k, b);
    EXPECT_EQ(map.GetEntries()[9].k, c);
    EXPECT_EQ(map.GetEntries()[10].hash, 0u);
    EXPECT_EQ(map.GetEntries()[15].k, d); // at home: not shifted
    EXPECT_EQ(map.Find(b), b);
    EXPECT_EQ(map.Find(c), c);
    EXPECT_EQ(map.Find(a), nullptr);
    EXPECT_EQ(map.GetCount(), 3);
    EXPECT_FALSE(map.Remove(FakeObject(49))); // same home, absent: nothing changes
    EXPECT_EQ(map.GetCount(), 3);
}

TEST(HashMapTest, RemoveAcrossTheEnd)
{
    Slot s{};
    ObjMap map(8);
    // Hash 7n + 1 with home 7 in a map of 8: n = 2, 10, 18.
    Slot* keys[] = {FakeObject(2), FakeObject(10), FakeObject(18)};
    for (Slot* k : keys)
        map.Insert(k, &s);
    EXPECT_EQ(KeysInOrder(map), (std::vector<Slot*>{keys[1], keys[2], keys[0]}));
    map.Remove(keys[0]);
    EXPECT_EQ(KeysInOrder(map), (std::vector<Slot*>{keys[2], keys[1]}));
    EXPECT_EQ(map.GetEntries()[7].k, keys[1]);
    EXPECT_EQ(map.Find(keys[2]), &s);
}

TEST(HashMapTest, ShrinkRebuildsSmallerWithoutCallingHook)
{
    static int hookCalls;
    hookCalls = 0;
    ObjMap map(16);
    map.SetDeleteHook([](Slot**, ObjMap::Entry*) { ++hookCalls; });
    std::vector<Slot*> keys;
    for (uintptr_t n = 1; n <= 200; ++n)
        keys.push_back(FakeObject(n * 3));
    for (Slot* k : keys)
        map.Insert(k, k);
    EXPECT_EQ(map.GetSize(), 512);
    for (size_t i = 5; i < keys.size(); ++i)
        map.Remove(keys[i]);
    EXPECT_EQ(hookCalls, 195);
    map.Shrink(16); // max(16, 5 * 1.67 = 8) -> 16
    EXPECT_EQ(map.GetSize(), 16);
    EXPECT_EQ(map.GetCount(), 5);
    EXPECT_EQ(hookCalls, 195);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(map.Find(keys[i]), keys[i]);

    map.Shrink(64); // already below the requested size: unchanged
    EXPECT_EQ(map.GetSize(), 16);
}

TEST(HashMapTest, StringKeysCompareByText)
{
    StrHashMap map(8);
    std::string a = "sprite_index", b = "sprite_index";
    map.Insert(a.c_str(), 1);
    map.Insert(b.c_str(), 2);
    EXPECT_EQ(map.GetCount(), 1);
    EXPECT_EQ(map.Find("sprite_index"), 2u);
    EXPECT_EQ(map.FindValue("image_index"), nullptr);
}

// A key whose hash works out as 0 would look like an empty entry and could hide
// the keys placed after it; maps that compare keys store it under another hash.
TEST(HashMapTest, ZeroHashKeys)
{
    ASSERT_EQ(Hash_String(""), 0u);
    StrHashMap strings(8);
    strings.Insert("", 7);
    strings.Insert("a", 8);
    EXPECT_EQ(strings.GetCount(), 2);
    EXPECT_EQ(strings.Find(""), 7u);
    EXPECT_EQ(strings.Find("a"), 8u);

    // key * 2654435761 + 1 == 0 modulo 2^31 for key = -(inverse of the multiplier).
    int32_t zeroKey = int32_t(0x7174D0AFu);
    ASSERT_EQ(Hash_Int(zeroKey), 0u);
    IntHashMap ints(8);
    ints.Insert(0, 1); // hash 1: the zero-hash key now shares its home
    ints.Insert(zeroKey, 2);
    EXPECT_EQ(ints.Find(zeroKey), 2u);
    EXPECT_EQ(ints.Find(0), 1u);
    EXPECT_TRUE(ints.Remove(zeroKey));
    EXPECT_EQ(ints.Find(0), 1u);

    // Property ids are told apart by hash alone: the two unstorable ids are refused.
    Slot s{};
    PropertyMap props(8);
    EXPECT_FALSE(props.Insert(0x7FFFFFFFu, &s));
    EXPECT_FALSE(props.Insert(0xFFFFFFFFu, &s));
    EXPECT_EQ(props.GetCount(), 0);
    EXPECT_EQ(props.Find(0x7FFFFFFFu), nullptr);
}

TEST(HashMapTest, NewEntriesStartEmptyOverReusedMemory)
{
    // The entries take no fill of their own: operator new's zero fill must
    // hold for memory a block of the same size left dirty, in a pool's sizes
    // and beyond them, when made, re-made and grown.
    for (const int32_t size : {8, 32, 4096})
    {
        const size_t bytes = sizeof(PropertyMap::Entry) * size_t(size);
        std::vector<unsigned char*> dirty;
        for (int i = 0; i < 16; ++i)
        {
            dirty.push_back(static_cast<unsigned char*>(::operator new[](bytes)));
            std::fill_n(dirty.back(), bytes, 0xFF);
        }
        for (unsigned char* p : dirty)
            ::operator delete[](p);
        PropertyMap made(size), remade(1), grown(size / 2);
        remade.Init(size);
        Slot slot{1};
        for (uint32_t k = 0; grown.GetSize() < size; ++k)
            grown.Insert(k * 977u, &slot);
        for (const PropertyMap* map : {&made, &remade, &grown})
        {
            ASSERT_EQ(map->GetSize(), size);
            int32_t used = 0;
            for (int32_t p = 0; p < size; ++p)
            {
                const auto& e = map->GetEntries()[p];
                if (e.hash != 0)
                    ++used;
                else
                    EXPECT_EQ(e.v, nullptr) << size << ", entry " << p;
            }
            EXPECT_EQ(used, map->GetCount()) << size;
            EXPECT_EQ(map->Find(123456u), nullptr) << size;
        }
    }
}

TEST(HashMapTest, ClearKeepsSize)
{
    IntHashMap map(8);
    for (int32_t k = 0; k < 20; ++k)
        map.Insert(k, 1);
    int32_t size = map.GetSize();
    map.Clear();
    EXPECT_EQ(map.GetSize(), size);
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_EQ(map.begin(), map.end());
    map.Insert(3, 4);
    EXPECT_EQ(map.Find(3), 4u);
}

// Random inserts, replacements and removals checked against a standard map.
TEST(HashMapTest, MatchesReferenceUnderRandomOperations)
{
    std::mt19937 rng(1234);
    IntHashMap map(8);
    std::unordered_map<int32_t, uint32_t> ref;
    for (int step = 0; step < 20000; ++step)
    {
        int32_t key = int32_t(rng() % 600) - 300;
        uint32_t op = rng() % 10;
        if (op < 6)
        {
            map.Insert(key, uint32_t(step));
            ref[key] = uint32_t(step);
        }
        else if (op < 9)
        {
            EXPECT_EQ(map.Remove(key), ref.erase(key) == 1);
        }
        else if (map.GetSize() > 4 * map.GetCount())
        {
            map.Shrink(8);
        }
        ASSERT_EQ(map.GetCount(), int32_t(ref.size()));
    }
    for (int32_t key = -300; key < 300; ++key)
    {
        auto it = ref.find(key);
        const uint32_t* v = map.FindValue(key);
        ASSERT_EQ(v != nullptr, it != ref.end()) << key;
        if (v)
        {
            EXPECT_EQ(*v, it->second);
        }
    }
    ExpectRobinHoodInvariant(map);
}

// A property map uses the entries in its own record while it has no more than
// eight and entries apart above that: random inserts, removals and shrinks
// across that size keep every key (a shrink back into the record moves the
// entries out of the way before it places them there), and the record's
// entries are in use exactly while the map is that small.
TEST(HashMapTest, PropertyMapMovesBetweenItsOwnEntriesAndEntriesApart)
{
    std::mt19937 rng(75);
    std::vector<Slot> slots(40);
    PropertyMap map(8);
    std::unordered_map<uint32_t, Slot*> ref;
    const auto* record = reinterpret_cast<const unsigned char*>(&map);
    for (int step = 0; step < 20000; ++step)
    {
        const uint32_t key = rng() % 40;
        const uint32_t op = rng() % 10;
        if (op < 5)
        {
            map.Insert(key, &slots[key]);
            ref[key] = &slots[key];
        }
        else if (op < 9)
            EXPECT_EQ(map.Remove(key), ref.erase(key) == 1);
        else
            map.Shrink(1);
        ASSERT_EQ(map.GetCount(), int32_t(ref.size()));
        const auto* entries = reinterpret_cast<const unsigned char*>(map.GetEntries());
        ASSERT_EQ(entries > record && entries < record + sizeof(PropertyMap), map.GetSize() <= 8) << step;
    }
    for (uint32_t key = 0; key < 40; ++key)
    {
        auto it = ref.find(key);
        EXPECT_EQ(map.Find(key), it == ref.end() ? nullptr : it->second) << key;
    }
    ExpectRobinHoodInvariant(map);
}

// A struct's members come in the order of its map's entries, so a map filled
// through FindOrInsert must hold every entry where Find-then-Insert puts it,
// whatever collides, wraps or grows; and a key it has is never made again.
TEST(HashMapTest, FindOrInsertPlacesEveryKeyWhereFindThenInsertWould)
{
    std::mt19937 rng(60);
    std::vector<uint32_t> randomIds, denseIds;
    for (int i = 0; i < 300; ++i)
        randomIds.push_back(rng() % 5000);
    for (uint32_t id = 0; id < 40; ++id)
        denseIds.push_back(id);
    const struct Case
    {
        const char* name;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"one home, then its neighbours", {7, 15, 23, 0, 31, 6, 14, 1}},
        {"wrapping past the end", {6, 14, 22, 30, 38, 5}},
        {"repeats", {3, 3, 11, 3, 11, 19, 3}},
        {"growth to 64", denseIds},
        {"random, repeating", randomIds},
        {"unstorable ids among others", {0x7FFFFFFFu, 4, 0xFFFFFFFFu, 12}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Slot> slots(c.ids.size());
        PropertyMap reference(8);
        auto* map = new PropertyMap(8);
        for (size_t i = 0; i < c.ids.size(); ++i)
        {
            const uint32_t id = c.ids[i];
            Slot* expected = reference.Find(id);
            if (!expected && reference.Insert(id, &slots[i])) expected = &slots[i];
            int made = 0;
            Slot** got = map->FindOrInsert(id,
                                           [&]
                                           {
                                               ++made;
                                               return &slots[i];
                                           });
            ASSERT_EQ(got ? *got : nullptr, expected) << "id " << id;
            EXPECT_EQ(made, expected == &slots[i] ? 1 : 0) << "id " << id;
            ASSERT_EQ(map->GetSize(), reference.GetSize());
            ASSERT_EQ(map->GetCount(), reference.GetCount());
            for (int32_t p = 0; p < map->GetSize(); ++p)
            {
                ASSERT_EQ(map->GetEntries()[p].hash, reference.GetEntries()[p].hash) << "entry " << p;
                ASSERT_EQ(map->GetEntries()[p].v, reference.GetEntries()[p].v) << "entry " << p;
            }
        }
        ExpectRobinHoodInvariant(*map);
        delete map;
    }
}
