/*
 * Calls the ds_ builtins by name, as a script would, and checks results, refusals and edge cases
 * for lists, maps, grids, priority queues, queues and stacks. Results are mostly compared as
 * printed text, so that '3' and 3 stay apart, and some tests inspect the structures directly
 * through their slots or through CDS_Map. Error gives the message a call raises, while
 * ConsoleCapture holds what a call only prints. Some expected messages contain an index, so the
 * order in which a test creates its structures matters.
 */
#include "DSTestSupport.h"

#include "Runner/ConsoleCapture.h"

#include <algorithm>

using namespace ds;

class DsBuiltins : public DsFixture
{
  protected:
    // The items of a list as text.
    std::string Items(const RValue& list)
    {
        std::string s;
        const int32_t n = static_cast<int32_t>(D("ds_list_size", {list}));
        for (int32_t i = 0; i < n; ++i)
            s += (i ? "," : "") + S("ds_list_find_value", {list, Num(i)});
        return s;
    }
    // A map's keys in iteration order.
    std::string Keys(const RValue& map)
    {
        std::string s;
        // The walk ends at undefined, which find_next gives after the last key. Each step looks
        // the previous key up again.
        for (RValue k = Call("ds_map_find_first", {map}); k.Kind() != VALUE_UNDEFINED;
             k = Call("ds_map_find_next", {map, k}))
            s += (s.empty() ? "" : ",") + Show(k);
        return s;
    }
};

TEST_F(DsBuiltins, ListSetGrowsThroughWhatTheSlotsHold)
{
    RValue list = Call("ds_list_create", {});
    Call("ds_list_add", {list, Num(1), Num(2), Num(3)});
    // Clearing leaves the three used slots as undefined, and growing to position 5 shows them
    // again; slots 3 and 4 were never used and read as 0.
    Call("ds_list_clear", {list});
    Call("ds_list_set", {list, Num(5), Str("x")});
    EXPECT_EQ(Items(list), "undefined,undefined,undefined,0,0,'x'");

    RValue fresh = Call("ds_list_create", {});
    Call("ds_list_set", {fresh, Num(2), Num(9)});
    EXPECT_EQ(Items(fresh), "0,0,9");

    RValue two = Call("ds_list_create", {});
    Call("ds_list_add", {two, Num(1), Num(2)});
    // The post form answers with the old value. Position 7 lies past the two items, so the list
    // first grows to 8 and the old value is the filler 0.
    EXPECT_EQ(S("ds_list_set_post", {two, Num(7), Num(5)}), "0");
    EXPECT_EQ(D("ds_list_size", {two}), 8);
    EXPECT_EQ(S("ds_list_set_pre", {two, Num(0), Str("p")}), "'p'");
    EXPECT_EQ(Error("ds_list_set_post", {two, Num(-1), Num(5)}), "DS_LIST index is negative (-1)\n");
    // A position no memory can hold is an error, not a crash; the list stays.
    EXPECT_EQ(Error("ds_list_set", {two, Num(2147483647), Num(5)}),
              "Memory allocation failed: Attempting to allocate 34359738624 bytes");
    EXPECT_EQ(D("ds_list_size", {two}), 8);

    ConsoleCapture console;
    // For a negative position ds_list_set only prints a message, where ds_list_set_post above
    // raises an error. Both leave the size alone.
    Call("ds_list_set", {two, Num(-3), Num(5)});
    EXPECT_EQ(console.release.Text(), "LIST " + std::to_string(Index(two)) + " index is negative (-3)\n");
    EXPECT_EQ(D("ds_list_size", {two}), 8);
}

TEST_F(DsBuiltins, ListPositionsOutOfRange)
{
    RValue list = Call("ds_list_create", {});
    Call("ds_list_add", {list, Str("a"), Str("b"), Str("c")});
    // With three items, inserting at 4 or -1 and deleting at 3 do nothing. Position 3, equal to
    // the size, is still valid for an insert and appends.
    Call("ds_list_insert", {list, Num(4), Str("x")});
    Call("ds_list_insert", {list, Num(-1), Str("x")});
    Call("ds_list_delete", {list, Num(3)});
    EXPECT_EQ(Items(list), "'a','b','c'");
    Call("ds_list_insert", {list, Num(3), Str("d")});
    Call("ds_list_insert", {list, Num(0), Str("z")});
    Call("ds_list_delete", {list, Num(1)});
    EXPECT_EQ(Items(list), "'z','b','c','d'");
    EXPECT_EQ(S("ds_list_find_value", {list, Num(9)}), "undefined");
    // For a position outside the list the mark call answers -1 and the query undefined, so false
    // means an existing item without the mark.
    EXPECT_EQ(S("ds_list_mark_as_map", {list, Num(5)}), "-1");
    EXPECT_EQ(S("ds_list_is_map", {list, Num(5)}), "undefined");
    EXPECT_EQ(S("ds_list_is_map", {list, Num(0)}), "false");
    EXPECT_EQ(Error("ds_list_replace", {list, Num(4), Num(0)}),
              "ds_list_replace :: Trying to access an out-of-bounds index [| 4]");
    Call("ds_list_replace", {list, Num(3), Num(0)});
    EXPECT_EQ(Items(list), "'z','b','c',0");
}

TEST_F(DsBuiltins, ListFindSortAndCopy)
{
    RValue list = Call("ds_list_create", {});
    Call("ds_list_add", {list, Num(3), Num(-1), Num(10), Num(2.5)});
    EXPECT_EQ(D("ds_list_find_index", {list, Str("3")}), 0) << "a numeric string equals its number";
    EXPECT_EQ(D("ds_list_find_index", {list, Str("c")}), -1);
    Call("ds_list_sort", {list, Bool(true)});
    EXPECT_EQ(Items(list), "-1,2.5,3,10");
    Call("ds_list_sort", {list, Bool(false)});
    EXPECT_EQ(Items(list), "10,3,2.5,-1");
    RValue words = Call("ds_list_create", {});
    Call("ds_list_add", {words, Str("b"), Str("B"), Str("ab")});
    Call("ds_list_sort", {words, Bool(true)});
    // Text sorts by character code, so the capital B comes before both lower-case words.
    EXPECT_EQ(Items(words), "'B','ab','b'");

    RValue copy = Call("ds_list_create", {});
    // The target starts with six items and the source has four, so the copy has to drop the
    // surplus as well as overwrite.
    Call("ds_list_add", {copy, Num(99), Num(98), Num(97), Num(96), Num(95), Num(94)});
    Call("ds_list_copy", {copy, list});
    EXPECT_EQ(Items(copy), Items(list));
    Call("ds_list_copy", {list, list});
    EXPECT_EQ(Items(list), "10,3,2.5,-1");

    Call("ds_list_shuffle", {list});
    EXPECT_EQ(D("ds_list_size", {list}), 4);
}

TEST_F(DsBuiltins, MapAddSetAndReplaceAnswers)
{
    RValue map = Call("ds_map_create", {});
    EXPECT_EQ(D("ds_map_add", {map, Str("k"), Num(1)}), 1);
    EXPECT_EQ(D("ds_map_add", {map, Str("k"), Num(2)}), 0);
    EXPECT_EQ(S("ds_map_find_value", {map, Str("k")}), "1");
    EXPECT_EQ(D("ds_map_replace", {map, Str("k"), Num(3)}), 1);
    // The answer tells whether the key was there, not whether the value was stored: n is new,
    // gives 0 and is still added, as the size at the end shows.
    EXPECT_EQ(D("ds_map_replace", {map, Str("n"), Num(4)}), 0);
    EXPECT_EQ(S("ds_map_find_value", {map, Str("k")}), "3");
    // With no old value to hand back, the post form answers with the new one. The second call then
    // gives the old 'v' while storing 'w'.
    EXPECT_EQ(S("ds_map_set_post", {map, Str("new"), Str("v")}), "'v'");
    EXPECT_EQ(S("ds_map_set_post", {map, Str("new"), Str("w")}), "'v'");
    EXPECT_EQ(S("ds_map_set_pre", {map, Str("new"), Str("x")}), "'x'");
    EXPECT_EQ(Error("ds_map_set", {map, Kind(VALUE_NULL), Num(1)}), "Illegal key type for ds_map");

    // ds_map_set replaces the stored key too.
    RValue keys = Call("ds_map_create", {});
    Call("ds_map_add", {keys, Bool(true), Num(1)});
    // true and 1 count as the same key, so this hits the entry added above; the first key reading
    // back as a real shows that the key was replaced along with the value.
    Call("ds_map_set", {keys, Num(1), Num(2)});
    EXPECT_EQ(Call("ds_map_find_first", {keys}).Kind(), VALUE_REAL);

    Call("ds_map_delete", {map, Str("k")});
    Call("ds_map_delete", {map, Str("absent")});
    EXPECT_EQ(D("ds_map_exists", {map, Str("k")}), 0);
    EXPECT_EQ(D("ds_map_size", {map}), 2);
}

TEST_F(DsBuiltins, MapMarksAndTheirRefusals)
{
    RValue map = Call("ds_map_create", {});
    RValue inner = Call("ds_map_create", {});
    RValue list = Call("ds_list_create", {});
    // The refusal has to come before the key is added, which the size of 0 confirms.
    EXPECT_EQ(Error("ds_map_replace_map", {map, Str("k"), map}), "Unable to use same map for replace");
    EXPECT_EQ(D("ds_map_size", {map}), 0);
    EXPECT_EQ(Error("ds_map_replace_map", {map, Str("k"), Num(77)}), "Invalid map index for value");
    EXPECT_EQ(Error("ds_map_replace_list", {map, Str("k"), Num(77)}), "Invalid list index for value");
    EXPECT_EQ(D("ds_map_replace_map", {map, Str("m"), inner}), 0);
    EXPECT_EQ(D("ds_map_add_list", {map, Str("l"), list}), 1);
    EXPECT_EQ(S("ds_map_is_map", {map, Str("m")}), "true");
    EXPECT_EQ(S("ds_map_is_list", {map, Str("l")}), "true");
    EXPECT_EQ(S("ds_map_is_list", {map, Str("none")}), "undefined");
    // Values handed back carry no marks.
    EXPECT_EQ(Call("ds_map_find_value", {map, Str("m")}).kind, VALUE_REF);

    // A handle of another kind names no list or map, whatever its index: the
    // map does not come to own (and later destroy) an unrelated structure.
    RValue owner = Call("ds_map_create", {});
    RValue keepList = Call("ds_list_create", {});
    RValue keepMap = Call("ds_map_create", {});
    RValue grid, listHandle;
    // The handle carries the index of a live list but the type of a grid, so a check of the index
    // alone would accept it.
    RValue_SetRef(&grid, Index(keepList), REFTYPE_DS_GRID);
    RValue_SetRef(&listHandle, Index(keepMap), REFTYPE_DS_LIST);
    EXPECT_EQ(Error("ds_map_replace_list", {owner, Str("g"), grid}), "Invalid list index for value");
    EXPECT_EQ(Error("ds_map_replace_map", {owner, Str("l"), listHandle}), "Invalid map index for value");
    Call("ds_map_destroy", {owner});
    EXPECT_EQ(Call("ds_exists", {keepList, Num(2)}).val, 1);
    EXPECT_EQ(Call("ds_exists", {keepMap, Num(1)}).val, 1);
}

TEST_F(DsBuiltins, MapIterationFollowsBucketsThenInsertion)
{
    RValue map = Call("ds_map_create", {});
    Call("ds_map_add", {map, Num(5), Num(0)});
    Call("ds_map_add", {map, Str("5"), Num(0)});
    // find_previous compares without the hash, find_next with it.
    const bool numberFirst = Call("ds_map_find_first", {map}).Kind() == VALUE_REAL;
    const std::string previous = S("ds_map_find_previous", {map, Str("5")});
    const std::string next = S("ds_map_find_next", {map, Str("5")});
    if (numberFirst)
    {
        EXPECT_EQ(previous, "undefined");
        EXPECT_EQ(next, "undefined");
    }
    else
    {
        EXPECT_EQ(previous, "undefined");
        EXPECT_EQ(next, "5");
    }

    RValue big = Call("ds_map_create", {});
    for (int i = 0; i < 300; ++i)
        Call("ds_map_add", {big, Str(("key" + std::to_string(i)).c_str()), Num(i)});
    uint32_t lastBucket = 0;
    for (RValue k = Call("ds_map_find_first", {big}); k.Kind() != VALUE_UNDEFINED;
         k = Call("ds_map_find_next", {big, k}))
    {
        const uint32_t bucket = CDS_Map::Hash(&k) & 255;
        EXPECT_GE(bucket, lastBucket);
        lastBucket = bucket;
    }
    RValue copy = Call("ds_map_create", {});
    Call("ds_map_read", {copy, Call("ds_map_write", {big})});
    EXPECT_EQ(Keys(copy), Keys(big));
    EXPECT_EQ(S("ds_map_find_last", {copy}), S("ds_map_find_last", {big}));

    Call("ds_map_copy", {big, big});
    EXPECT_EQ(D("ds_map_size", {big}), 0) << "a map copied onto itself ends empty";
    EXPECT_EQ(S("ds_map_find_first", {big}), "undefined");
}

// Small maps keep no bucket array and larger ones build it; adding and
// deleting across that change keeps the order of buckets, then insertion.
TEST_F(DsBuiltins, MapOrderHoldsThroughGrowthAndDeletion)
{
    struct Case
    {
        int32_t buckets;
        int keys;
    };
    for (const Case c : {Case{256, 16}, Case{256, 17}, Case{256, 60}, Case{4, 40}, Case{1, 24}, Case{100, 60}})
    {
        SCOPED_TRACE("buckets " + std::to_string(c.buckets) + ", keys " + std::to_string(c.keys));
        CDS_Map map(c.buckets);
        std::vector<double> live; // in insertion order
        auto bucketOf = [&](double key)
        {
            RValue k(key);
            // The mask is read from the map, because a count such as 100 is not a power of two and
            // cannot give a mask by subtracting one.
            return CDS_Map::Hash(&k) & uint32_t(map.m_mask);
        };
        auto check = [&]
        {
            std::vector<double> expected = live;
            // A stable sort by bucket keeps insertion order within a bucket, which is exactly the
            // order the map has to show.
            std::stable_sort(expected.begin(), expected.end(),
                             [&](double a, double b) { return bucketOf(a) < bucketOf(b); });
            std::vector<double> forward, backward;
            for (CDS_Map::Entry* e = map.First(); e; e = map.Next(e))
                forward.push_back(e->key.val);
            for (CDS_Map::Entry* e = map.Last(); e; e = map.Previous(e))
                backward.insert(backward.begin(), e->key.val);
            EXPECT_EQ(forward, expected);
            EXPECT_EQ(backward, expected);
            EXPECT_EQ(map.Size(), int32_t(live.size()));
            for (double key : live)
            {
                RValue k(key);
                EXPECT_NE(map.Find(&k), nullptr) << key;
            }
        };
        auto add = [&](double key)
        {
            RValue k(key), v(key * 2);
            EXPECT_TRUE(map.Add(&k, &v));
            live.push_back(key);
        };
        for (int i = 0; i < c.keys; ++i)
            add(i * 1.5);
        check();
        // Deletes every second key. Deleted ones are marked -1, a value no key has, and erased
        // after the loop, so the indexes stay valid meanwhile.
        for (size_t i = 0; i < live.size(); i += 2)
        {
            RValue k(live[i]);
            map.Delete(&k);
            live[i] = -1;
        }
        std::erase(live, -1.0);
        check();
        // 0 was the first key added, so it is among those deleted.
        RValue gone(0.0);
        EXPECT_EQ(map.Find(&gone), nullptr);
        // The new keys start at 1000, far above the highest earlier key of 59 * 1.5 = 88.5, so no
        // Add meets an existing key.
        for (int i = 0; i < c.keys / 2; ++i)
            add(1000 + i);
        check();
    }
}

TEST_F(DsBuiltins, MapKeysAndValuesToArrays)
{
    RValue map = Call("ds_map_create", {});
    EXPECT_EQ(S("ds_map_keys_to_array", {map}), "undefined");
    Call("ds_map_add", {map, Str("a"), Num(1)});
    RValue into = Arr({Str("x"), Str("y")});
    RValue out = Call("ds_map_keys_to_array", {map, into});
    EXPECT_EQ(Show(out), "['x','y','a']");
    EXPECT_EQ(Show(Call("ds_map_values_to_array", {map})), "[1]");
    EXPECT_EQ(Error("ds_map_values_to_array", {map, Str("no")}), "expected array got string\n");
}

TEST_F(DsBuiltins, GridCellOperations)
{
    RValue g = Call("ds_grid_create", {Num(3), Num(2)});
    struct Case
    {
        const char* fn;
        RValue start, value;
        const char* expect;
    };
    // Adding joins two strings, adds numbers and bools, and lets the new value take the cell when
    // text meets number. Multiplying changes the cell only when both are numbers.
    const Case cases[] = {
        {"ds_grid_add", Str("ab"), Str("cd"), "'abcd'"},
        {"ds_grid_add", Str("ab"), Num(3), "3"},
        {"ds_grid_add", Num(2), Str("s"), "'s'"},
        {"ds_grid_add", Num(2), Bool(true), "3"},
        {"ds_grid_multiply", Str("ab"), Num(3), "'ab'"},
        {"ds_grid_multiply", Num(4), Num(2.5), "10"},
        {"ds_grid_multiply", Num(4), Str("2"), "4"},
    };
    for (const Case& c : cases)
    {
        Call("ds_grid_set", {g, Num(1), Num(1), c.start});
        Call(c.fn, {g, Num(1), Num(1), c.value});
        EXPECT_EQ(S("ds_grid_get", {g, Num(1), Num(1)}), c.expect) << c.fn << " " << Show(c.start);
    }
    // The old value 4 is what the last case above left in the cell, so reordering the cases breaks
    // this line.
    EXPECT_EQ(S("ds_grid_set_post", {g, Num(1), Num(1), Num(8)}), "4");
    EXPECT_EQ(S("ds_grid_set_pre", {g, Num(0), Num(1), Num(7)}), "7");

    ConsoleCapture console;
    EXPECT_EQ(S("ds_grid_get", {g, Num(3), Num(0)}), "undefined");
    Call("ds_grid_set", {g, Num(-1), Num(0), Num(1)});
    // A read outside the grid prints the same text as a write. The 0 is the index of the first
    // grid made in this test.
    EXPECT_EQ(console.release.Text(), "Grid 0, index out of bounds writing [3,0] - size is [3,2]\n"
                                    "Grid 0, index out of bounds writing [-1,0] - size is [3,2]\n");
    // Release mode drops the message but keeps every access inside the grid.
    DS_SetReleaseMode(false);
    console.release.Clear();
    EXPECT_EQ(S("ds_grid_get", {g, Num(3), Num(0)}), "undefined");
    Call("ds_grid_set", {g, Num(0), Num(5), Num(1)});
    Call("ds_grid_set", {g, Num(2), Num(1), Num(6)});
    EXPECT_EQ(console.release.Text(), "");
    EXPECT_EQ(S("ds_grid_get", {g, Num(2), Num(1)}), "6");
}

TEST_F(DsBuiltins, GridRegionsAndQueries)
{
    RValue g = Call("ds_grid_create", {Num(3), Num(1)});
    Call("ds_grid_set", {g, Num(0), Num(0), Num(2)});
    Call("ds_grid_set", {g, Num(1), Num(0), Str("x")});
    Call("ds_grid_set", {g, Num(2), Num(0), Num(4)});
    // The text cell is left out of both sum and count: (2 + 4) / 2 is 3, where dividing by three
    // cells would give 2.
    EXPECT_EQ(D("ds_grid_get_mean", {g, Num(0), Num(0), Num(2), Num(0)}), 3);
    // The plain sum raises an error at the text cell, while the disk sum below skips it and gives
    // 2 + 4.
    EXPECT_EQ(Error("ds_grid_get_sum", {g, Num(0), Num(0), Num(2), Num(0)}),
              "ds_grid_get_sum argument 1 incorrect type (string) expecting a Number (KXMR)");
    EXPECT_EQ(D("ds_grid_get_disk_sum", {g, Num(1), Num(0), Num(1)}), 6);
    // Corners may come in either order: 2 to 0 covers the same three cells.
    EXPECT_EQ(D("ds_grid_value_x", {g, Num(2), Num(0), Num(0), Num(0), Str("x")}), 1);
    EXPECT_EQ(D("ds_grid_value_exists", {g, Num(0), Num(0), Num(0), Num(0), Str("x")}), 0);
    {
        ConsoleCapture console;
        Call("ds_grid_get_max", {g, Num(0), Num(0), Num(2), Num(0)});
        EXPECT_EQ(console.release.Text(),
                  "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n");
    }

    Call("ds_grid_set", {g, Num(0), Num(0), Num(5)});
    Call("ds_grid_set", {g, Num(1), Num(0), Num(5.000000001)});
    // 5 and 5.000000001 count as equal within the comparison's tolerance, so the later, slightly
    // larger cell does not replace the first.
    RValue best = Call("ds_grid_get_max", {g, Num(0), Num(0), Num(2), Num(0)});
    EXPECT_EQ(best.val, 5.0) << "the first of equal cells wins";
    EXPECT_EQ(D("ds_grid_get_min", {g, Num(2), Num(0), Num(0), Num(0)}), 4);
    EXPECT_EQ(S("ds_grid_get_max", {g, Num(5), Num(5), Num(9), Num(9)}), "undefined");

    // A grid copied onto itself one column to the right copies each column once.
    RValue row = Call("ds_grid_create", {Num(4), Num(1)});
    for (int x = 0; x < 4; ++x)
        Call("ds_grid_set", {row, Num(x), Num(0), Num(x + 1)});
    // Columns 0 to 2 go to 1 to 3, so 1234 becomes 1123. Copying from left to right would read
    // cells already overwritten and give 1111.
    Call("ds_grid_set_grid_region", {row, row, Num(0), Num(0), Num(2), Num(0), Num(1), Num(0)});
    std::string cells;
    for (int x = 0; x < 4; ++x)
        cells += S("ds_grid_get", {row, Num(x), Num(0)});
    EXPECT_EQ(cells, "1123");

    Call("ds_grid_clear", {row, Num(0)});
    Call("ds_grid_add_region", {row, Num(3), Num(0), Num(1), Num(0), Num(2)});
    // The region call made 0222, again with swapped corners. A radius of 0.5 around column 0
    // reaches no other cell, which gives 9222.
    Call("ds_grid_set_disk", {row, Num(0), Num(0), Num(0.5), Num(9)});
    cells.clear();
    for (int x = 0; x < 4; ++x)
        cells += S("ds_grid_get", {row, Num(x), Num(0)});
    EXPECT_EQ(cells, "9222");
}

// tsl_release_mode switches the grid's checks as one: the bounds message of
// ds_grid_get and the warnings of the minimum and maximum over cells that mix
// strings and numbers.
TEST_F(DsBuiltins, ReleaseModeSilencesTheMixedKindWarningsToo)
{
    int32_t id;
    if (!Function_Find("tsl_release_mode", &id)) Tolvo_RegisterBuiltins();
    RValue g = Call("ds_grid_create", {Num(3), Num(1)});
    Call("ds_grid_set", {g, Num(1), Num(0), Str("x")});
    struct Case
    {
        const char* fn;
        std::vector<RValue> args;
        const char* message;
    };
    // The disk cases use radius 1 around the middle column, which covers all three cells and so
    // the same mix as the rectangles.
    const Case cases[] = {
        {"ds_grid_get_max", {g, Num(0), Num(0), Num(2), Num(0)},
         "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n"},
        {"ds_grid_get_min", {g, Num(0), Num(0), Num(2), Num(0)},
         "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n"},
        {"ds_grid_get_disk_max", {g, Num(1), Num(0), Num(1)},
         "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n"},
        {"ds_grid_get_disk_min", {g, Num(1), Num(0), Num(1)},
         "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n"},
        {"ds_grid_get", {g, Num(5), Num(0)}, "Grid 0, index out of bounds writing [5,0] - size is [3,1]\n"},
    };
    for (const bool release : {false, true})
    {
        Call("tsl_release_mode", {Num(release ? 1 : 0)});
        for (const Case& c : cases)
        {
            ConsoleCapture console;
            Call(c.fn, c.args);
            EXPECT_EQ(console.release.Text(), release ? "" : c.message) << c.fn << (release ? " released" : "");
        }
    }
    Call("tsl_release_mode", {Num(0)});
}

TEST_F(DsBuiltins, GridShapeSortAndCopy)
{
    RValue g = Call("ds_grid_create", {Num(2), Num(3)});
    const double keys[] = {3, 1, 2};
    for (int y = 0; y < 3; ++y)
    {
        Call("ds_grid_set", {g, Num(0), Num(y), Num(keys[y])});
        Call("ds_grid_set", {g, Num(1), Num(y), Str(std::to_string(y).c_str())});
    }
    // Whole rows move with the key in column 0. Column 1 holds each row's old position, so 3'0' at
    // the end shows that the first row went last.
    Call("ds_grid_sort", {g, Num(0), Bool(true)});
    std::string rows;
    for (int y = 0; y < 3; ++y)
        rows += S("ds_grid_get", {g, Num(0), Num(y)}) + S("ds_grid_get", {g, Num(1), Num(y)}) + " ";
    EXPECT_EQ(rows, "1'1' 2'2' 3'0' ");
    // Column 7 does not exist, so the rows stay as they are: cell (0,2) still reads 3 after the
    // resize.
    Call("ds_grid_sort", {g, Num(7), Bool(false)});

    Call("ds_grid_resize", {g, Num(1), Num(4)});
    EXPECT_EQ(D("ds_grid_width", {g}), 1);
    EXPECT_EQ(D("ds_grid_height", {g}), 4);
    EXPECT_EQ(S("ds_grid_get", {g, Num(0), Num(2)}), "3");
    EXPECT_EQ(S("ds_grid_get", {g, Num(0), Num(3)}), "0");
    // A negative width counts as 0. The query and the shuffle below then have to cope with a grid
    // without cells.
    Call("ds_grid_resize", {g, Num(-2), Num(4)});
    EXPECT_EQ(D("ds_grid_width", {g}), 0);
    EXPECT_EQ(S("ds_grid_get_max", {g, Num(0), Num(0), Num(9), Num(9)}), "undefined");
    Call("ds_grid_shuffle", {g});

    RValue src = Call("ds_grid_create", {Num(2), Num(2)});
    Call("ds_grid_clear", {src, Str("s")});
    Call("ds_grid_copy", {g, src});
    EXPECT_EQ(D("ds_grid_width", {g}), 2);
    EXPECT_EQ(S("ds_grid_get", {g, Num(1), Num(1)}), "'s'");
    EXPECT_EQ(Index(Call("ds_grid_create", {Num(0), Num(0)})), 2);
}

TEST_F(DsBuiltins, PriorityQueuesScanTheirPairs)
{
    RValue p = Call("ds_priority_create", {});
    EXPECT_EQ(S("ds_priority_delete_min", {p}), "0");
    EXPECT_EQ(S("ds_priority_find_min", {p}), "undefined");
    Call("ds_priority_add", {p, Str("first"), Num(3)});
    Call("ds_priority_add", {p, Str("second"), Num(1)});
    Call("ds_priority_add", {p, Str("third"), Num(3)});
    // first and third tie at 3 and the earlier pair wins.
    EXPECT_EQ(S("ds_priority_find_max", {p}), "'first'");
    EXPECT_EQ(S("ds_priority_delete_max", {p}), "'first'");
    // The last pair moves into the gap left by a removal: first, second, third becomes third,
    // second. Equal priorities thus need not keep their insertion order.
    const CDS_Priority* pq = g_DSPriorities.slots[Index(p)];
    ASSERT_EQ(pq->m_count, 2);
    EXPECT_EQ(Show(pq->m_values[0]) + Show(pq->m_values[1]), "'third''second'");
    Call("ds_priority_change_priority", {p, Str("second"), Num(9)});
    EXPECT_EQ(S("ds_priority_find_priority", {p, Str("second")}), "9");
    EXPECT_EQ(S("ds_priority_find_priority", {p, Str("none")}), "undefined");
    Call("ds_priority_delete_value", {p, Str("third")});
    EXPECT_EQ(S("ds_priority_delete_min", {p}), "'second'");
    EXPECT_EQ(D("ds_priority_empty", {p}), 1);
}

TEST_F(DsBuiltins, QueuesCompactOnlyPastHalf)
{
    struct Case
    {
        int total, dequeued, head;
    };
    // 17 of 30 removed moves the rest to the front, so the head is 0. 17 of 40 is under half and
    // stays. 16 of 30 is past half and stays too, so being past half is not enough by itself.
    for (const Case& c : {Case{30, 17, 0}, Case{40, 17, 17}, Case{30, 16, 16}})
    {
        RValue q = Call("ds_queue_create", {});
        for (int i = 0; i < c.total; ++i)
            Call("ds_queue_enqueue", {q, Num(i)});
        for (int i = 0; i < c.dequeued; ++i)
            EXPECT_EQ(D("ds_queue_dequeue", {q}), i);
        EXPECT_EQ(g_DSQueues.slots[Index(q)]->m_head, c.head) << c.total << "/" << c.dequeued;
        EXPECT_EQ(D("ds_queue_size", {q}), c.total - c.dequeued);
        // The items are their own positions, so the head has to be the number removed and the tail
        // total - 1, whether or not items moved.
        EXPECT_EQ(D("ds_queue_head", {q}), c.dequeued);
        EXPECT_EQ(D("ds_queue_tail", {q}), c.total - 1);
    }
    RValue empty = Call("ds_queue_create", {});
    EXPECT_EQ(S("ds_queue_dequeue", {empty}), "undefined");
    EXPECT_EQ(S("ds_queue_head", {empty}), "undefined");
}

TEST_F(DsBuiltins, StacksAndCopies)
{
    RValue s = Call("ds_stack_create", {});
    EXPECT_EQ(S("ds_stack_pop", {s}), "undefined");
    Call("ds_stack_push", {s, Num(1), Str("two"), Num(3)});
    // A push without values changes nothing, and the last of several values ends on top.
    Call("ds_stack_push", {s});
    EXPECT_EQ(S("ds_stack_top", {s}), "3");
    RValue copy = Call("ds_stack_create", {});
    Call("ds_stack_copy", {copy, s});
    Call("ds_stack_copy", {s, s});
    EXPECT_EQ(S("ds_stack_pop", {s}), "3");
    EXPECT_EQ(S("ds_stack_pop", {s}), "'two'");
    // The copy keeps its three items although two were popped from the source.
    EXPECT_EQ(D("ds_stack_size", {copy}), 3);
    Call("ds_stack_clear", {copy});
    EXPECT_EQ(D("ds_stack_empty", {copy}), 1);

    RValue q = Call("ds_queue_create", {});
    Call("ds_queue_enqueue", {q, Num(1), Num(2)});
    RValue q2 = Call("ds_queue_create", {});
    Call("ds_queue_copy", {q2, q});
    EXPECT_EQ(D("ds_queue_dequeue", {q2}), 1);
    EXPECT_EQ(D("ds_queue_size", {q}), 2);
}
