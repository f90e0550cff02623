#include "DSTestSupport.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace ds;

namespace
{
std::string CorpusDir(const char* sub)
{
    const char* root = std::getenv("ORVANE_CORPORA");
    return std::string(root ? root : "") + "/jsontestsuite/" + sub;
}

std::string ReadFile(const std::filesystem::path& path)
{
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
    RValue method = Fn([](CInstance*, CInstance*, RValue*, int, RValue**) {});
    withMethod.pObj->SetMemberRValue("m", &method, RVALUE_FLAGS_LITERAL);
    struct Case
    {
        RValue value;
        const char* text;
    };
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
    for (const Case& c : cases)
        EXPECT_EQ(S("json_stringify", {c.value}), std::string("'") + c.text + "'") << c.text;
    EXPECT_EQ(S("json_stringify", {Arr({Num(1)}), Bool(true)}), "'[\n  1.0\n]'");
    EXPECT_EQ(Error("json_stringify", {}), "json_stringify expects a parameter");
}

TEST_F(Json, ParseBuildsScriptValues)
{
    RValue t = Call("json_parse", {Str("true")});
    EXPECT_EQ(t.Kind(), VALUE_REAL);
    EXPECT_EQ(t.val, 1);
    RValue nulls = Call("json_parse", {Str("[null]")});
    ASSERT_EQ(nulls.Kind(), VALUE_ARRAY);
    EXPECT_EQ(nulls.pArray->m_Array[0].Kind(), VALUE_PTR);
    EXPECT_EQ(nulls.pArray->m_Array[0].ptr, nullptr);
    RValue object = Call("json_parse", {Str("{\"a\":[1,\"@@infinity$$\"],\"b\":{\"c\":3000000000}}")});
    ASSERT_EQ(object.Kind(), VALUE_OBJECT);
    EXPECT_STREQ(object.pObj->m_class, "___struct___");
    EXPECT_EQ(Show(*object.pObj->FindMember("a")), "[1,inf]");
    RValue* b = object.pObj->FindMember("b");
    ASSERT_TRUE(b && b->Kind() == VALUE_OBJECT);
    EXPECT_EQ(b->pObj->FindMember("c")->Kind(), VALUE_INT64);
    EXPECT_EQ(b->pObj->FindMember("c")->v64, 3000000000LL);

    RValue big = Call("json_parse", {Str("\"@i64@20000000000001$i64$\"")});
    EXPECT_EQ(big.Kind(), VALUE_INT64);
    EXPECT_EQ(big.v64, (int64_t(1) << 53) + 1);
    EXPECT_TRUE(std::isnan(Call("json_parse", {Str("\"@@nan$$\"")}).val));
    EXPECT_EQ(S("json_parse", {Str("\"@other\"")}), "'@other'");

    EXPECT_EQ(Error("json_parse", {Str("null")}), "JSON parse error");
    EXPECT_EQ(Error("json_parse", {Str("{'a':1}")}), "JSON parse error");
    EXPECT_EQ(Error("json_parse", {Num(1)}), "json_parse : expects a string argument");
    RValue noText = Kind(VALUE_STRING);
    EXPECT_EQ(S("json_parse", {noText}), "undefined");
}

TEST_F(Json, DecodeBuildsMarkedTrees)
{
    RValue map = Call("json_decode", {Str("{\"list\":[1,{\"x\":null},[]],\"n\":3000000000,\"s\":\"@@nan$$\"}")});
    ASSERT_EQ(RValue_RefType(&map), REFTYPE_DS_MAP);
    EXPECT_EQ(S("ds_map_is_list", {map, Str("list")}), "true");
    EXPECT_EQ(S("ds_map_find_value", {map, Str("n")}), "2.14748e+09");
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
    EXPECT_EQ(DS_CountMaps(nullptr, nullptr) + DS_CountLists(nullptr, nullptr), 0) << "the tree goes with its root";

    RValue array = Call("json_decode", {Str("[1,2]")});
    EXPECT_EQ(S("ds_map_is_list", {array, Str("default")}), "true");
    RValue word = Call("json_decode", {Str("hello")});
    EXPECT_EQ(S("ds_map_find_value", {word, Str("default")}), "'hello'");
    EXPECT_EQ(Index(Call("json_decode", {Num(5)})), -1);
    EXPECT_EQ(S("json_encode", {Num(999)}), "''");
}

TEST_F(Json, EncodeCutsCyclesAndFormats)
{
    RValue map = Call("ds_map_create", {});
    Call("ds_map_add", {map, Num(2), Str("two")});
    Call("ds_map_add_map", {map, Str("self"), map});
    EXPECT_EQ(S("json_encode", {map}), "'{\"2\":\"two\",\"self\":null}'");
    EXPECT_EQ(S("json_encode", {map, Bool(true)}), "'{\n  \"2\":\"two\",\n  \"self\":null\n}'");
    std::string spaced;
    EXPECT_TRUE(JSON_MapToString(Index(map), spaced));
    EXPECT_EQ(spaced, "{ \"2\": \"two\", \"self\": null }");
    EXPECT_FALSE(JSON_MapToString(-1, spaced));

    EXPECT_EQ(JSON_DecodeToMap("{\"a\":1}", Index(map)), -1);
    EXPECT_EQ(S("ds_map_find_value", {map, Str("a")}), "1");
    EXPECT_EQ(JSON_DecodeToMap("{oops", -1), -1);
    RValue out;
    EXPECT_TRUE(JSON_Parse(&out, nullptr));
    EXPECT_EQ(out.Kind(), VALUE_UNDEFINED);
    EXPECT_FALSE(JSON_Parse(&out, "[1,]"));
}

TEST_F(Json, ConformanceCorpus)
{
    const std::string dir = CorpusDir("test_parsing");
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
    int files = 0;
    std::map<std::string, bool> implementationDefined;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
    {
        const std::string name = entry.path().filename().string();
        const std::string bytes = ReadFile(entry.path());
        json_object* json = JSON_ParseText(bytes.data(), bytes.size());
        // The one JSON text that gives no value.
        const bool lonelyNull = name == "y_structure_lonely_null.json";
        const bool accepted = json != nullptr;
        json_object_put(json);
        ++files;
        if (name[0] == 'y')
            EXPECT_TRUE(accepted || lonelyNull) << name;
        else if (name[0] == 'n')
            EXPECT_FALSE(accepted) << name;
        else
            implementationDefined[name] = accepted;
    }
    EXPECT_GT(files, 0);
    // Pinned choices: deep nesting beyond 128 levels and a byte-order mark are refused.
    for (const char* name : {"i_structure_500_nested_arrays.json", "i_structure_UTF-8_BOM_empty_object.json"})
    {
        if (implementationDefined.count(name))
        {
            EXPECT_FALSE(implementationDefined[name]) << name;
        }
    }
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
        if (!JSON_Parse(&value, bytes.c_str())) continue;
        RootValue(value);
        json_object* json = JSON_FromValue(&value);
        const std::string text = json_object_to_json_string_ext(json, JSON_C_TO_STRING_PLAIN);
        json_object_put(json);
        auto it = pinned.find(name);
        if (it != pinned.end())
        {
            EXPECT_EQ(text, it->second) << name;
        }
    }
}
