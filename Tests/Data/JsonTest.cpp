/*
 * Checks the two ways between JSON text and script values: json_parse and json_stringify work on
 * structs and arrays, json_decode and json_encode on ds maps and lists whose nested structures are
 * marked in their parent. Numbers that plain JSON cannot carry travel as marker strings such as
 * "@@nan$$", and both ways understand them. The last tests run two corpus folders through the C++
 * functions below the builtins, and are skipped when the folders are absent. The parser's leniency
 * is pinned as it stands, so a change in what json-c takes shows up as a failure.
 */
#include "DSTestSupport.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace ds;

namespace
{
std::string CorpusDir(const char* sub)
{
    // With the variable unset the path starts at "/jsontestsuite", and the corpus tests skip
    // themselves when it does not exist.
    const char* root = std::getenv("ORVANE_CORPORA");
    return std::string(root ? root : "") + "/jsontestsuite/" + sub;
}

std::string ReadFile(const std::filesystem::path& path)
{
    // Binary mode and the whole stream keep the bytes exactly as stored, which matters for corpus
    // files with broken encodings.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

class Json : public DsFixture
{
};

TEST_F(Json, StringifyWritesValuesAndMarkers)
{
    RValue withMethod = Obj(NewStruct());
    withMethod.pObj->SetMemberReal("a", 1, RVALUE_FLAGS_LITERAL);
    // A method has no JSON form, so the member "m" is left out of the text rather than written as
    // null.
    RValue method = Fn([](CInstance*, CInstance*, RValue*, int, RValue**) {});
    withMethod.pObj->SetMemberRValue("m", &method, RVALUE_FLAGS_LITERAL);
    struct Case
    {
        RValue value;
        const char* text;
    };
    // An int64 takes one of three forms. -2147483647 is written as a plain integer. -2147483648
    // and 2^40 lie outside that range but fit a double exactly, so they are written as reals with
    // ".0". 2^53 + 1 fits no double, so it becomes a marker string with its hexadecimal digits,
    // 20000000000001.
    const Case cases[] = {
        {Num(1), "1.0"},
        {Num(0.1), "0.10000000000000001"},
        {Num(std::nan("")), "\"@@nan$$\""},
        {Num(-INFINITY), "\"@@-infinity$$\""},
        {I64((int64_t(1) << 53) + 1), "\"@i64@20000000000001$i64$\""},
        {I64(-2147483648LL), "-2147483648.0"},
        {I64(-2147483647LL), "-2147483647"},
        {I64(int64_t(1) << 40), "1099511627776.0"},
        {I32(7), "7"},
        {Bool(false), "false"},
        {Kind(VALUE_UNDEFINED), "null"},
        {Kind(VALUE_PTR), "null"},
        {Str("a\"b"), "\"a\\\"b\""},
        {Arr({Num(2), Arr({}), Str("x")}), "[2.0,[],\"x\"]"},
        {withMethod, "{\"a\":1.0}"},
    };
    // S shows a string result between single quotes, hence the quotes added around the expected
    // text.
    for (const Case& c : cases)
        EXPECT_EQ(S("json_stringify", {c.value}), std::string("'") + c.text + "'") << c.text;
    // A true second argument asks for the indented form.
    EXPECT_EQ(S("json_stringify", {Arr({Num(1)}), Bool(true)}), "'[\n  1.0\n]'");
    EXPECT_EQ(Error("json_stringify", {}), "json_stringify expects a parameter");
}

TEST_F(Json, ParseBuildsScriptValues)
{
    RValue t = Call("json_parse", {Str("true")});
    // Script booleans are not produced here: true comes back as the real 1.
    EXPECT_EQ(t.Kind(), VALUE_REAL);
    EXPECT_EQ(t.val, 1);
    RValue nulls = Call("json_parse", {Str("[null]")});
    ASSERT_EQ(nulls.Kind(), VALUE_ARRAY);
    // A null inside an array becomes a null pointer value, not undefined.
    EXPECT_EQ(nulls.pArray->m_Array[0].Kind(), VALUE_PTR);
    EXPECT_EQ(nulls.pArray->m_Array[0].ptr, nullptr);
    RValue object = Call("json_parse", {Str("{\"a\":[1,\"@@infinity$$\"],\"b\":{\"c\":3000000000}}")});
    ASSERT_EQ(object.Kind(), VALUE_OBJECT);
    EXPECT_STREQ(object.pObj->m_class, "___struct___");
    EXPECT_EQ(Show(*object.pObj->FindMember("a")), "[1,inf]");
    RValue* b = object.pObj->FindMember("b");
    ASSERT_TRUE(b && b->Kind() == VALUE_OBJECT);
    // 3000000000 does not fit 32 bits and stays an exact int64 here, whereas json_decode cuts it
    // to 2147483647.
    EXPECT_EQ(b->pObj->FindMember("c")->Kind(), VALUE_INT64);
    EXPECT_EQ(b->pObj->FindMember("c")->v64, 3000000000LL);

    RValue big = Call("json_parse", {Str("\"@i64@20000000000001$i64$\"")});
    EXPECT_EQ(big.Kind(), VALUE_INT64);
    EXPECT_EQ(big.v64, (int64_t(1) << 53) + 1);
    EXPECT_TRUE(std::isnan(Call("json_parse", {Str("\"@@nan$$\"")}).val));
    // Text that starts with "@" but matches no marker stays an ordinary string.
    EXPECT_EQ(S("json_parse", {Str("\"@other\"")}), "'@other'");

    // json-c returns a null pointer both for the text "null" and for a failed parse, so a lone
    // null counts as an error, though one inside an array does not.
    EXPECT_EQ(Error("json_parse", {Str("null")}), "JSON parse error");
    EXPECT_EQ(Error("json_parse", {Str("{\"a\":")}), "JSON parse error");
    EXPECT_EQ(Error("json_parse", {Num(1)}), "json_parse : expects a string argument");
    // A string value without text gives undefined and raises nothing.
    RValue noText = Kind(VALUE_STRING);
    EXPECT_EQ(S("json_parse", {noText}), "undefined");
}

TEST_F(Json, DecodeBuildsMarkedTrees)
{
    RValue map = Call("json_decode", {Str("{\"list\":[1,{\"x\":null},[]],\"n\":3000000000,\"s\":\"@@nan$$\"}")});
    ASSERT_EQ(RValue_RefType(&map), REFTYPE_DS_MAP);
    // Nested structures are stored as indices, and the mark on the entry tells that a value is a
    // list or map and not a plain number.
    EXPECT_EQ(S("ds_map_is_list", {map, Str("list")}), "true");
    EXPECT_EQ(S("ds_map_find_value", {map, Str("n")}), "2.14748e+09");
    // The shown form above is rounded to six digits, so the exact limit is checked on the value
    // itself.
    EXPECT_EQ(Call("ds_map_find_value", {map, Str("n")}).val, 2147483647.0);
    EXPECT_TRUE(std::isnan(Call("ds_map_find_value", {map, Str("s")}).val));
    RValue list = Call("ds_map_find_value", {map, Str("list")});
    EXPECT_EQ(S("ds_list_is_map", {list, Num(1)}), "true");
    EXPECT_EQ(S("ds_list_is_list", {list, Num(2)}), "true");
    RValue inner = Call("ds_list_find_value", {list, Num(1)});
    EXPECT_EQ(Call("ds_map_find_value", {inner, Str("x")}).Kind(), VALUE_PTR);
    // Members in the map's iteration order (by key hash).
    EXPECT_EQ(S("json_encode", {map}), "'{\"n\":2147483647.0,\"list\":[1.0,{\"x\":null},[]],\"s\":\"@@nan$$\"}'");
    Call("ds_map_destroy", {map});
    // Destroying the root also destroys the marked children. The count covers the whole process,
    // so it is taken before the next decode creates more maps.
    EXPECT_EQ(DS_CountMaps(nullptr, nullptr) + DS_CountLists(nullptr, nullptr), 0) << "the tree goes with its root";

    RValue array = Call("json_decode", {Str("[1,2]")});
    // A root that is no object is wrapped in a map under the key "default", so the result is a map
    // here too.
    EXPECT_EQ(S("ds_map_is_list", {array, Str("default")}), "true");
    RValue word = Call("json_decode", {Str("hello")});
    // Text that does not parse is kept whole as a string under "default" instead of failing.
    EXPECT_EQ(S("ds_map_find_value", {word, Str("default")}), "'hello'");
    // An argument that is no string gives -1 and creates no map.
    EXPECT_EQ(Index(Call("json_decode", {Num(5)})), -1);
    EXPECT_EQ(S("json_encode", {Num(999)}), "''");
}

TEST_F(Json, EncodeCutsCyclesAndFormats)
{
    RValue map = Call("ds_map_create", {});
    Call("ds_map_add", {map, Num(2), Str("two")});
    // The map holds itself. Encoding writes null where it meets a map it is already inside;
    // following the entry would never end.
    Call("ds_map_add_map", {map, Str("self"), map});
    EXPECT_EQ(S("json_encode", {map}), "'{\"2\":\"two\",\"self\":null}'");
    EXPECT_EQ(S("json_encode", {map, Bool(true)}), "'{\n  \"2\":\"two\",\n  \"self\":null\n}'");
    std::string spaced;
    // The direct call uses json-c's spaced layout, which differs from both forms of json_encode
    // above.
    EXPECT_TRUE(JSON_MapToString(Index(map), spaced));
    EXPECT_EQ(spaced, "{ \"2\": \"two\", \"self\": null }");
    // -1 names no map, and the call reports that through its result.
    EXPECT_FALSE(JSON_MapToString(-1, spaced));
    // A handle of another kind names no map, even when a map has its index.
    for (RefType other : {REFTYPE_DS_LIST, REFTYPE_DS_GRID, REFTYPE_BUFFER})
    {
        RValue handle;
        RValue_SetRef(&handle, Index(map), other);
        EXPECT_EQ(S("json_encode", {handle}), "''") << RefType_GetName(other);
    }

    // A marked value that holds no index names no map or list: null, as a
    // mark whose structure is gone.
    RValue items = Call("ds_list_create", {});
    // "abc" is no number and "7z" only begins with one; neither is accepted as an index, although
    // both entries are marked below.
    Call("ds_list_add", {items, Str("abc"), Str("7z")});
    Call("ds_list_mark_as_map", {items, Num(0)});
    Call("ds_list_mark_as_list", {items, Num(1)});
    RValue marks = Call("ds_map_create", {});
    Call("ds_map_add_list", {marks, Str("items"), items});
    EXPECT_EQ(S("json_encode", {marks}), "'{\"items\":[null,null]}'");

    // Given an existing map, the function fills that map and returns -1, so -1 alone does not mean
    // failure: the next line finds the new member.
    EXPECT_EQ(JSON_DecodeToMap("{\"a\":1}", Index(map)), -1);
    EXPECT_EQ(S("ds_map_find_value", {map, Str("a")}), "1");
    EXPECT_EQ(JSON_DecodeToMap("{oops", -1), -1);
    RValue out;
    // Null text counts as a successful parse to undefined, while the cut-off text below returns
    // false.
    EXPECT_TRUE(JSON_Parse(&out, nullptr));
    EXPECT_EQ(out.Kind(), VALUE_UNDEFINED);
    EXPECT_FALSE(JSON_Parse(&out, "[1,"));
}

// Hand-written files are read as json-c reads them: what it takes is taken.
TEST_F(Json, ParseTakesWhatJsonCTakes)
{
    const struct
    {
        const char* text;
        const char* stringified;
    } cases[] = {
        {"[1,2,]", "[1.0,2.0]"},
        {"{\"a\":1,}", "{\"a\":1.0}"},
        {"// settings\n{\"a\":1}", "{\"a\":1.0}"},
        {"{/* size */\"a\":1}", "{\"a\":1.0}"},
        {"{'a':'b'}", "{\"a\":\"b\"}"},
        {"[\"tab\there\"]", "[\"tab\\there\"]"},
        {"[\"line\nbreak\"]", "[\"line\\nbreak\"]"},
        {"[012]", "[12.0]"},
        {"[1] trailing", "[1.0]"},
        {"{\"a\":1} {\"b\":2}", "{\"a\":1.0}"},
    };
    for (const auto& c : cases)
    {
        // Going back through json_stringify shows what was parsed, so whole numbers appear as
        // reals: 1 comes back as 1.0.
        EXPECT_EQ(S("json_stringify", {Call("json_parse", {Str(c.text)})}), std::string("'") + c.stringified + "'")
            << c.text;
    }
    RValue nan = Call("json_parse", {Str("[NaN]")});
    ASSERT_EQ(nan.Kind(), VALUE_ARRAY);
    // NaN equals nothing, itself included, so it is tested apart from the table.
    EXPECT_TRUE(std::isnan(RValueArray_Item(nan.pArray, 0)->val));

    // json_decode keeps the members instead of wrapping the whole text.
    RValue map = Call("json_decode", {Str("// game options\n{\"volume\":3,}")});
    EXPECT_EQ(Call("ds_map_find_value", {map, Str("volume")}).val, 3.0);
    // Without "default" the comment and the extra comma did not make the text fall back to being
    // one string.
    EXPECT_EQ(S("ds_map_exists", {map, Str("default")}), "0");
    Call("ds_map_destroy", {map});

    // Nesting stays limited: 128 levels parse, 129 do not.
    EXPECT_NE(S("json_parse", {Str((std::string(128, '[') + std::string(128, ']')).c_str())}), "undefined");
    // The limit turns over-deep text into an ordinary parse error.
    EXPECT_EQ(Error("json_parse", {Str((std::string(129, '[') + std::string(129, ']')).c_str())}),
              "JSON parse error");
}

// Texts are read as json-c reads them. Valid JSON parses; of the invalid and
// the implementation-defined cases json-c takes exactly those listed (for the
// cases present here), refuses the others, and none crashes or hangs.
TEST_F(Json, ConformanceCorpus)
{
    const std::string dir = CorpusDir("test_parsing");
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
    // The list binds both ways: a file taken but not named here fails the test, and so does a
    // named file that is refused. Names without a file in the folder are not noticed.
    const std::set<std::string> accepted = {
        // Lenient forms: trailing text, comments, single quotes, raw tabs,
        // loose numbers, a capitalised True.
        "n_array_comma_after_close.json",
        "n_array_extra_close.json",
        "n_array_number_and_comma.json",
        "n_multidigit_number_then_00.json",
        "n_number_-2..json",
        "n_number_0.3e+.json",
        "n_number_0.3e.json",
        "n_number_0.e1.json",
        "n_number_0_capital_E+.json",
        "n_number_0_capital_E.json",
        "n_number_1.0e+.json",
        "n_number_1.0e-.json",
        "n_number_1.0e.json",
        "n_number_2.e3.json",
        "n_number_9.e+.json",
        "n_number_neg_int_starting_with_zero.json",
        "n_number_neg_real_without_int_part.json",
        "n_number_real_without_fractional_part.json",
        "n_number_with_leading_zero.json",
        "n_object_lone_continuation_byte_in_key_and_trailing_comma.json",
        "n_object_trailing_comment.json",
        "n_object_trailing_comment_slash_open.json",
        "n_string_single_quote.json",
        "n_string_unescaped_tab.json",
        "n_string_with_trailing_garbage.json",
        "n_structure_array_with_extra_array_close.json",
        "n_structure_capitalized_True.json",
        "n_structure_close_unopened_array.json",
        "n_structure_double_array.json",
        "n_structure_number_with_trailing_garbage.json",
        "n_structure_object_with_trailing_garbage.json",
        "n_structure_trailing_#.json",
        // Out-of-range numbers and strings that are not valid UTF-8 or
        // UTF-16 are kept as given.
        "i_number_double_huge_neg_exp.json",
        "i_number_huge_exp.json",
        "i_number_neg_int_huge_exp.json",
        "i_number_pos_double_huge_exp.json",
        "i_number_real_neg_overflow.json",
        "i_number_real_pos_overflow.json",
        "i_number_real_underflow.json",
        "i_number_too_big_neg_int.json",
        "i_number_too_big_pos_int.json",
        "i_number_very_big_negative_int.json",
        "i_object_key_lone_2nd_surrogate.json",
        "i_string_1st_surrogate_but_2nd_missing.json",
        "i_string_1st_valid_surrogate_2nd_invalid.json",
        "i_string_UTF-8_invalid_sequence.json",
        "i_string_UTF8_surrogate_U+D800.json",
        "i_string_incomplete_surrogate_and_escape_valid.json",
        "i_string_incomplete_surrogate_pair.json",
        "i_string_incomplete_surrogates_escape_valid.json",
        "i_string_invalid_lonely_surrogate.json",
        "i_string_lone_utf8_continuation_byte.json",
        "i_string_not_in_unicode_range.json",
        "i_string_overlong_sequence_2_bytes.json",
        "i_string_overlong_sequence_6_bytes.json",
        "i_string_truncated-utf-8.json",
    };
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
    {
        const std::string name = entry.path().filename().string();
        const std::string bytes = ReadFile(entry.path());
        // The length is passed along, so the text does not depend on a terminating zero and a zero
        // byte inside it does not shorten it.
        json_object* json = JSON_ParseText(bytes.data(), bytes.size());
        // Noted before the release, because the pointer must not be used afterwards.
        // json_object_put accepts null, so refused texts need no branch.
        const bool taken = json != nullptr;
        json_object_put(json);
        ++files;
        // The first letter of a name gives the expected outcome: y must parse, n is invalid and i
        // is left to the parser. The last two are held to the list.
        if (name[0] == 'y')
            EXPECT_TRUE(taken || name == "y_structure_lonely_null.json") << name; // null gives no value
        else
            EXPECT_EQ(taken, accepted.count(name) == 1) << name;
    }
    EXPECT_GT(files, 0);
}

TEST_F(Json, TransformCorpusRoundTrips)
{
    const std::string dir = CorpusDir("test_transform");
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
    // The project's choices for inputs that parsers read differently.
    const std::map<std::string, std::string> pinned = {
        {"number_1.0.json", "[1.0]"},
        {"number_1e6.json", "[1000000.0]"},
        {"number_1000000000000000.json", "[1000000000000000.0]"},
        {"object_same_key_different_values.json", "{\"a\":2.0}"},
        // An int64 that a double holds exactly travels as a double.
        {"number_-9223372036854775808.json", "[-9.2233720368547758e+18]"},
    };
    for (const auto& entry : std::filesystem::directory_iterator(dir))
    {
        const std::string name = entry.path().filename().string();
        const std::string bytes = ReadFile(entry.path());
        RValue value;
        // Refused texts are skipped, as ConformanceCorpus is the test that judges acceptance.
        if (!JSON_Parse(&value, bytes.c_str())) continue;
        RootValue(value);
        json_object* json = JSON_FromValue(&value);
        // json-c owns the returned characters and frees them with the object, so they are copied
        // into a string before the release below.
        const std::string text = json_object_to_json_string_ext(json, JSON_C_TO_STRING_PLAIN);
        json_object_put(json);
        auto it = pinned.find(name);
        // Files without a pinned text still go through parsing and writing, but their output is
        // not compared.
        if (it != pinned.end())
        {
            EXPECT_EQ(text, it->second) << name;
        }
    }
}
