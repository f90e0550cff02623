/*
 * Checks the built-ins that search, replace, trim, join, split and walk through text. Table rows
 * and single calls go by name through the shared fixture, and results are compared as numbers, as
 * text or as lists of pieces. Positions count characters from 1, with 0 for no match.
 * string_foreach is watched through a callback that appends to a global list, which the test
 * empties before each call so that it holds that call alone.
 */
#include "MathStringTestSupport.h"

using namespace mathstr;

namespace
{
using StringSearch = BuiltinFixture;

// The start position limits the search: string_pos_ext finds no bc in abc from 3, while
// string_last_pos_ext, going back from 3, finds it at 2. Going forward, a start of 0 acts as the
// first character, but -1 finds nothing.
TEST_F(StringSearch, Positions)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        double expected;
    };
    // A lead byte is taken at its word: in E3 7 x 7 the E3 announces three bytes, so E3 7 x passes
    // as character 1 and the last 7 is found at 2. An empty search text in abc is met at 1, at 3
    // for string_last_pos, and at 4, just past the end, when string_pos_ext starts at 9.
    // string_count takes overlapping matches, so aa occurs 3 times in aaaa.
    const Case cases[] = {
        {"string_pos", {Str("b"), Str("abcb")}, 2},
        {"string_last_pos", {Str("b"), Str("abcb")}, 4},
        {"string_pos", {Str("x"), Str("abc")}, 0},
        {"string_pos", {Str(""), Str("abc")}, 1},
        {"string_pos", {Str("abcd"), Str("abc")}, 0},
        {"string_last_pos", {Str(""), Str("abc")}, 3},
        {"string_last_pos", {Str("a"), Str("")}, 0},
        {"string_pos_ext", {Str("b"), Str("abcb"), Num(3)}, 4},
        {"string_pos_ext", {Str("b"), Str("abcb"), Num(-1)}, 0},
        {"string_pos_ext", {Str("b"), Str("abcb"), Num(0)}, 2},
        {"string_pos_ext", {Str("b"), Str("abcb"), Num(9)}, 0},
        {"string_pos_ext", {Str(""), Str("abc"), Num(9)}, 4},
        {"string_last_pos_ext", {Str("b"), Str("abcb"), Num(3)}, 2},
        {"string_last_pos_ext", {Str("b"), Str("abcb"), Num(0)}, 0},
        {"string_last_pos_ext", {Str("c"), Str("abc"), Num(10)}, 3},
        {"string_last_pos_ext", {Str("bc"), Str("abc"), Num(3)}, 2},
        {"string_pos", {Str("l"), Str("h\xC3\xA9llo")}, 3},
        {"string_pos", {Str("llo"), Str("h\xC3\xA9llo")}, 3},
        {"string_pos", {Str("\xA9"), Str("h\xC3\xA9llo")}, 0}, // inside a character: never met
        {"string_pos", {Str("7"), Str("\xE3" "7x7")}, 2},        // the bad lead byte steps over the first 7
        {"string_pos", {Num(7), Str("a17")}, 3},
        // Whole words of bytes before the match: all ASCII, or a character
        // of two bytes in the second word or the bytes after it.
        {"string_pos", {Str("7"), Str("abcdefghijklmnop7")}, 17},
        {"string_pos", {Str("7"), Str("abcdefghij\xC3\xA9klmnopq7")}, 19},
        {"string_pos", {Str("7"), Str("abcdefghijklmnop\xC3\xA9" "7")}, 18},
        {"string_pos", {Str("p7"), Str("abcdefghijklmnop7")}, 16},
        {"string_pos", {Str(""), Str("")}, 1},
        {"string_pos_ext", {Str("l"), Str("h\xC3\xA9llo"), Num(4)}, 4},
        {"string_pos_ext", {Str("bc"), Str("abc"), Num(3)}, 0},
        {"string_pos_ext", {Str("7"), Str("\xE3" "7x7"), Num(2)}, 2},
        {"string_last_pos", {Str("\xC3\xA9"), Str("h\xC3\xA9llo")}, 2},
        {"string_count", {Str("aa"), Str("aaaa")}, 3},
        {"string_count", {Str(""), Str("abc")}, 3},
        {"string_count", {Str("a"), Str("")}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(&c - cases));
        EXPECT_EQ(Real(c.name, c.args), c.expected);
    }
    // The text comes first here and the part second, the reverse of string_pos. The result has the
    // boolean kind, with its 1 or 0 held in val.
    RValue r = Call("string_starts_with", {Str("abc"), Str("ab")});
    EXPECT_EQ(r.Kind(), VALUE_BOOL);
    EXPECT_EQ(r.val, 1);
    EXPECT_EQ(Real("string_starts_with", {Str("ab"), Str("abc")}), 0);
    EXPECT_EQ(Real("string_ends_with", {Str("abc"), Str("bc")}), 1);
    EXPECT_EQ(Real("string_ends_with", {Str("abc"), Str("")}), 1);
    EXPECT_EQ(Real("string_ends_with", {Str("abc"), Str("ab")}), 0);
}

TEST_F(StringSearch, ReplaceJoinTrim)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* expected;
    };
    // Replacing moves on past what it took and does not search what it inserted: aaa with aa to b
    // gives ba, although string_count would see two matches, and % to %% comes to an end.
    const Case cases[] = {
        {"string_replace", {Str("a-b-c"), Str("-"), Str("+")}, "a+b-c"},
        {"string_replace_all", {Str("a-b-c"), Str("-"), Str("+")}, "a+b+c"},
        {"string_replace_all", {Str("aaa"), Str("aa"), Str("b")}, "ba"},
        {"string_replace_all", {Str("abc"), Str(""), Str("x")}, "abc"},
        {"string_replace_all", {Str("%d%s"), Str("%"), Str("%%")}, "%%d%%s"},
        {"string_join", {Str("-"), Num(1), Str("x"), Num(2.5)}, "1-x-2.50"},
        {"string_join", {Str("-")}, ""},
        {"string_trim", {Str("  hi\t")}, "hi"},
        {"string_trim", {Str("\xC2\xA0hi \xE3\x80\x80")}, "hi"},
        {"string_trim", {Str(" \t ")}, ""},
        {"string_trim_start", {Str("  hi  ")}, "hi  "},
        {"string_trim_end", {Str("  hi  ")}, "  hi"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(&c - cases));
        EXPECT_EQ(Txt(c.name, c.args), c.expected);
    }
    // The empty entry has to be passed over, since it matches anywhere and removes nothing.
    // Entries apply repeatedly, whatever their order in the array: the end of xxhixy loses y, then
    // x.
    RValue xy = Array({Str("x"), Str(""), Str("y")});
    EXPECT_EQ(Txt("string_trim", {Str("xxhixy"), xy}), "hi");
    EXPECT_EQ(Txt("string_trim_start", {Str("xxhixy"), xy}), "hixy");
    EXPECT_EQ(Txt("string_trim_end", {Str("xxhixy"), xy}), "xxhi");
    RValue abc = Array({Str("a"), Num(2), Str("c")});
    EXPECT_EQ(Txt("string_join_ext", {Str(", "), abc}), "a, 2, c");
    EXPECT_EQ(Txt("string_join_ext", {Str(", "), abc, Num(-1), Num(-2)}), "c, 2");
    EXPECT_EQ(Txt("string_join_ext", {Str(", "), abc, Num(5)}), "");
}

TEST_F(StringSearch, Split)
{
    using V = std::vector<std::string>;
    // The parentheses around V{...} keep the macro from splitting the list at its commas.
    EXPECT_EQ(Texts(Call("string_split", {Str("a,,b"), Str(",")})), (V{"a", "", "b"}));
    EXPECT_EQ(Texts(Call("string_split", {Str("a,,b"), Str(","), Num(1)})), (V{"a", "b"}));
    EXPECT_EQ(Texts(Call("string_split", {Str(",a,"), Str(","), Num(1)})), (V{"a"}));
    // The fourth argument counts cuts, not pieces: 1 gives two pieces, and the rest keeps its
    // comma.
    EXPECT_EQ(Texts(Call("string_split", {Str("a,b,c"), Str(","), Num(0), Num(1)})), (V{"a", "b,c"}));
    EXPECT_EQ(Texts(Call("string_split", {Str("abc"), Str("")})), (V{"abc"}));
    EXPECT_EQ(Texts(Call("string_split", {Str(""), Str(",")})), (V{""}));
    EXPECT_EQ(Texts(Call("string_split", {Str("a<>b<>"), Str("<>")})), (V{"a", "b", ""}));
    EXPECT_EQ(Texts(Call("string_split", {Str("h\xC3\xA9,o"), Str(",")})), (V{"h\xC3\xA9", "o"}));
    // Maximum splits of 0 or less give the first argument as it was passed.
    RValue whole = Call("string_split", {Num(12), Str(","), Num(0), Num(0)});
    ASSERT_EQ(whole.Kind(), VALUE_ARRAY);
    // The length is asserted before item 0 is read. That item must still have the real kind of
    // Num(12), which shows it was not turned into text.
    ASSERT_EQ(RValueArray_Length(whole.pArray), 1);
    EXPECT_EQ(RValueArray_Item(whole.pArray, 0)->Kind(), VALUE_REAL);

    EXPECT_EQ(Texts(Call("string_split_ext", {Str("a;b,c"), Array({Str(","), Str(";")})})), (V{"a", "b", "c"}));
    EXPECT_EQ(Texts(Call("string_split_ext", {Str("a;b"), Array({Str(""), Str("long delimiter")})})), (V{"a;b"}));
    EXPECT_EQ(Texts(Call("string_split_ext", {Str("a;;b,"), Array({Str(","), Str(";")}), Num(1)})),
              (V{"a", "b"}));

    std::string error;
    RValue r = Call("string_split_ext", {Str("a"), Str(",")}, &error);
    EXPECT_EQ(error, "string_split_ext :: argument 1 is not an array");
}

TEST_F(StringSearch, Errors)
{
    // Messages are compared letter for letter, including the string_build_ext name that
    // string_join_ext reports and the string_trim_start text, which has no space before its
    // colons.
    EXPECT_EQ(Raised("string_join_ext", {Str(","), Str("x")}), "string_build_ext :: argument 1 is not an array");
    EXPECT_EQ(Raised("string_trim", {}), "string_trim :: function expects either 1 or 2 arguments");
    EXPECT_EQ(Raised("string_trim_start", {Str("a"), Array({}), Num(1)}),
              "string_trim_start:: function expects either 1 or 2 arguments");
    EXPECT_EQ(Raised("string_trim_end", {}), "string_trim_end :: function expects either 1 or 2 arguments");
    // The first entry is a string, so looking at that one alone would accept the array; the number
    // behind it must still be found.
    EXPECT_EQ(Raised("string_trim", {Str("a"), Array({Str("a"), Num(1)})}),
              "string_trim :: argument1 should be an array of strings");
    EXPECT_EQ(Raised("string_trim_end", {Str("a"), Array({Num(1)})}),
              "string_trim_end :: argument1 should be an array of strings");
    EXPECT_EQ(Raised("string_trim", {Str("a"), Str("b")}), "string_trim :: argument 1 is not an array");
    // A number is a function index and so callable; text is not.
    EXPECT_EQ(Raised("string_foreach", {Str("a"), Str("b")}),
              "string_foreach :: argument 1 is neither a method or a function");
}

// string_foreach calls record here.
std::vector<std::pair<std::string, double>> g_Calls;

// Gets the character as text and its position as a number. A failed ASSERT leaves this function,
// not the test, and the missing entry then shows in the comparison of g_Calls.
void Record(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    ASSERT_EQ(argc, 2);
    g_Calls.emplace_back(Text(args[0]), args[1].val);
}

TEST_F(StringSearch, Foreach)
{
    CScriptRef* function = JS_CreateFunctionObject(Record, 2, false);
    Root(reinterpret_cast<KXObjectBase*>(function));
    RValue callee;
    callee.pObj = reinterpret_cast<KXObjectBase*>(function);
    callee.kind = VALUE_OBJECT;
    using Calls = std::vector<std::pair<std::string, double>>;

    g_Calls.clear();
    // Positions count characters: o is reported as 5 though it is the sixth byte. The walk starts
    // at the last character and takes two steps backwards.
    RValue r = Call("string_foreach", {Str("h\xC3\xA9llo"), callee, Num(-1), Num(-2)});
    EXPECT_EQ(r.Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(g_Calls, (Calls{{"o", 5}, {"l", 4}}));

    g_Calls.clear();
    // A start past the end is moved to 4, just behind c, and is still visited with empty text.
    // That uses one of the two steps, so c is the last one reached.
    Call("string_foreach", {Str("abc"), callee, Num(10), Num(-2)});
    EXPECT_EQ(g_Calls, (Calls{{"", 4}, {"c", 3}}));

    g_Calls.clear();
    Call("string_foreach", {Str("h\xC3\xA9y"), callee});
    EXPECT_EQ(g_Calls, (Calls{{"h", 1}, {"\xC3\xA9", 2}, {"y", 3}}));

    g_Calls.clear();
    Call("string_foreach", {Str("abc"), callee, Num(2), Num(99)});
    EXPECT_EQ(g_Calls, (Calls{{"b", 2}, {"c", 3}}));

    // A position between 0 and 1 starts at the first character, as 1 does:
    // its start index truncates to 0, never to one before the text.
    struct Case
    {
        double position, length;
        Calls calls;
    };
    // With -99 the walk backwards ends after the first character. Position 1.5 gives index 0.5,
    // also cut to 0, while -0.5 is negative and so counts from the end, giving c.
    const Case cases[] = {
        {0.5, 99, {{"a", 1}, {"b", 2}, {"c", 3}}},
        {0.5, -99, {{"a", 1}}},
        {1.5, -99, {{"a", 1}}},
        {-0.5, -1, {{"c", 3}}},
        {0.999, 1, {{"a", 1}}},
    };
    for (const Case& c : cases)
    {
        g_Calls.clear();
        Call("string_foreach", {Str("abc"), callee, Num(c.position), Num(c.length)});
        EXPECT_EQ(g_Calls, c.calls) << c.position << ", " << c.length;
    }
}
} // namespace
