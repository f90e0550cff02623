// Asset tags: the TAGS chunk, the tag maps and the tag built-ins.
#include "Files/Tags/TagManager.h"

#include <algorithm>
#include "ResourceTestSupport.h"

using namespace ResourceTest;

namespace
{
// Fixture that turns lists of tags into runtime arrays and back, so an expectation can compare a
// whole list, order included, in one line.
class Tags : public ResourceBuiltins
{
protected:
    // The array is sized once, before pointers to its slots are taken. An empty vector gives an
    // array of length 0, and Keep gets the value before it is returned.
    RValue Strings(std::vector<const char*> items)
    {
        RValue v;
        RValue_SetArray(&v, Array_Create());
        RValueArray_Resize(v.pArray, int32_t(items.size()));
        for (size_t i = 0; i < items.size(); ++i)
            RValue_SetString(RValueArray_Item(v.pArray, int32_t(i)), items[i]);
        Keep(v);
        return v;
    }
    // A result that is not an array yields an empty vector. A comparison with an empty list
    // therefore holds both for an empty array and for a result of another kind.
    std::vector<std::string> Texts(const RValue& array)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; array.Kind() == VALUE_ARRAY && i < RValueArray_Length(array.pArray); ++i)
            out.push_back(Text(*RValueArray_Item(array.pArray, i)));
        return out;
    }
};

TEST_F(Tags, TheChunkTagsAssetsByKind)
{
    ASSERT_TRUE(LoadGame(2)) << consoles.debug.Text();
    // "shared" names object 2 first: the kind comes from the name look-up.
    EXPECT_EQ(Texts(Call("asset_get_tags", {Str("sOnly")})), std::vector<std::string>{});
    // A bare number needs the kind as a second argument, while a name finds its kind by itself.
    // Kind 1 is the one that answers sprite references further down.
    EXPECT_EQ(Texts(Call("asset_get_tags", {Num(0), Num(1)})), std::vector<std::string>{"enemy"});
    EXPECT_EQ(Texts(Call("asset_get_tags", {Str("oChild")})), (std::vector<std::string>{"enemy", "boss"}));
    // asset_has_tags wants every listed tag and asset_has_any_tag just one: "enemy" with "unknown"
    // fails the first, "unknown" with "boss" passes the second.
    EXPECT_EQ(Real("asset_has_tags", {Str("oChild"), Strings({"enemy", "boss"})}), 1);
    EXPECT_EQ(Real("asset_has_tags", {Str("oChild"), Strings({"enemy", "unknown"})}), 0);
    EXPECT_EQ(Real("asset_has_any_tag", {Str("oChild"), Strings({"unknown", "boss"})}), 1);
    // An array holding no string is an empty list.
    RValue noStrings = Strings({"x"});
    *RValueArray_Item(noStrings.pArray, 0) = RValue(1.0);
    // With nothing to look for, "all of them" holds and "any of them" does not, hence 1 and then
    // 0.
    EXPECT_EQ(Real("asset_has_tags", {Str("oChild"), noStrings}), 1);
    EXPECT_EQ(Real("asset_has_any_tag", {Str("oChild"), noStrings}), 0);

    // tag_get_asset_ids keeps to the kind and answers references of it.
    RValue sprites = Call("tag_get_asset_ids", {Str("enemy"), Num(1)});
    // An ASSERT, because item 0 is read straight after and a shorter array has no such item.
    ASSERT_EQ(RValueArray_Length(sprites.pArray), 1);
    EXPECT_EQ(RValue_RefType(RValueArray_Item(sprites.pArray, 0)), REFTYPE_SPRITE);
    EXPECT_EQ(RValueArray_Item(sprites.pArray, 0)->v32, 0);
    // Kind -1 lifts the filter, so the count goes from the one sprite to two: the sprite and
    // oChild.
    RValue any = Call("tag_get_asset_ids", {Str("enemy"), Num(-1)});
    EXPECT_EQ(RValueArray_Length(any.pArray), 2);
    std::vector<std::string> names = Texts(Call("tag_get_assets", {Str("enemy")}));
    // Sorted first, so the test does not depend on the order in which tagged assets are listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"oChild", "shared"}));
    EXPECT_EQ(Texts(Call("tag_get_assets", {Str("nothing")})), std::vector<std::string>{});
}

TEST_F(Tags, AddRemoveAndClearKeepOneListPerAsset)
{
    // Without a TAGS chunk the maps still exist.
    ASSERT_TRUE(LoadGame(2, false)) << consoles.debug.Text();
    // The result tells whether the asset's list changed: 1 when at least one tag was added, 0 when
    // there was nothing to add.
    EXPECT_EQ(Real("asset_add_tags", {Str("pth"), Strings({"a", "b"})}), 1);
    EXPECT_EQ(Real("asset_add_tags", {Str("pth"), Str("a")}), 0); // already there
    EXPECT_EQ(Real("asset_add_tags", {Str("pth"), Str("")}), 0);  // empty names are no tags
    EXPECT_EQ(Real("asset_add_tags", {Str("pth"), Str("c")}), 1);
    EXPECT_EQ(Texts(Call("asset_get_tags", {Str("pth")})), (std::vector<std::string>{"a", "b", "c"}));
    // A removal moves the last tag into the removed one's place.
    EXPECT_EQ(Real("asset_remove_tags", {Str("pth"), Str("a")}), 1);
    // From a, b, c the slot of "a" takes "c" and the list shrinks to c, b. Callers can't count on
    // tags staying in the order they were added.
    EXPECT_EQ(Texts(Call("asset_get_tags", {Str("pth")})), (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(Real("asset_remove_tags", {Str("pth"), Str("zzz")}), 0);
    EXPECT_EQ(Real("asset_clear_tags", {Str("pth")}), 1);
    EXPECT_EQ(Real("asset_has_any_tag", {Str("pth"), Strings({"b", "c"})}), 0);
    // Adding after a clear starts from nothing: the list then holds "b" alone, without the "c"
    // from before.
    EXPECT_EQ(Real("asset_add_tags", {Str("pth"), Str("b")}), 1);
    EXPECT_EQ(Texts(Call("asset_get_tags", {Str("pth")})), std::vector<std::string>{"b"});
    // Unknown asset names give index -1: nothing changes.
    EXPECT_EQ(Real("asset_add_tags", {Str("nothing"), Str("a")}), 0);
    EXPECT_EQ(Real("asset_clear_tags", {Str("nothing")}), 0);
    // A reference carries its own kind.
    EXPECT_EQ(Real("asset_add_tags", {Ref(1, REFTYPE_SPRITE), Str("x")}), 1);
    // Reading back by number and kind shows that the reference reached index 1 of the sprites.
    EXPECT_EQ(Texts(Call("asset_get_tags", {Num(1), Num(1)})), std::vector<std::string>{"x"});
}

TEST_F(Tags, ArgumentErrors)
{
    ASSERT_TRUE(LoadGame(2)) << consoles.debug.Text();
    struct Case
    {
        // The error is compared whole and can't be built from the name: asset_has_tags, for one,
        // reports itself as asset_has_tag.
        const char* name;
        std::vector<RValue> args;
        const char* error;
    };
    // Two checks are told apart. Too few or too many arguments give the count message; a count
    // that would do for a named asset, but with a bare number first, gives the message about the
    // asset type.
    const Case cases[] = {
        {"asset_add_tags", {Num(0)}, "asset_add_tags() - wrong number of arguments"},
        {"asset_add_tags", {Num(0), Str("a")}, "asset_add_tags() - asset type argument is required"},
        {"asset_remove_tags", {Num(0), Str("a")}, "asset_remove_tags() - asset type argument is required"},
        {"asset_has_tags", {Num(0)}, "asset_has_tag() - wrong number of arguments"},
        {"asset_has_tags", {Num(0), Str("a")}, "asset_has_tag() - asset type argument is required"},
        {"asset_has_any_tag", {Num(0), Str("a")}, "asset_has_any_tag() - asset type argument is required"},
        {"asset_clear_tags", {Num(0)}, "asset_clear_tags() - asset type argument is required"},
        {"asset_clear_tags", {Num(0), Num(1), Num(2)}, "asset_clear_tags() - wrong number of arguments"},
        {"asset_get_tags", {}, "asset_get_tags() - wrong number of arguments"},
        {"asset_get_tags", {Num(0)}, "asset_get_tags() - asset type argument is required"},
        {"tag_get_assets", {}, "tag_get_assets() - wrong number of arguments"},
        {"tag_get_asset_ids", {Str("a")}, "tag_get_asset_ids() - wrong number of arguments"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Raised(c.name, c.args), c.error) << c.name;
    // A tag list of another kind is a console line and the initial result.
    consoles.debug.Clear();
    // The wrong kind of tag list raises nothing, so the console text is the one sign of it.
    // Clearing the console first lets the text be compared as a whole.
    EXPECT_EQ(Real("asset_add_tags", {Str("pth"), Num(3)}), 0);
    EXPECT_EQ(consoles.debug.Text(), "asset_add_tags: parameter 2 should be string or array of strings\n");
    consoles.debug.Clear();
    EXPECT_EQ(Real("asset_has_any_tag", {Str("oChild"), Num(3)}), 0);
    EXPECT_EQ(consoles.debug.Text(), "asset_has_tag: parameter 2 should be string or array of strings\n");
    // Non-string elements are skipped.
    RValue mixed = Strings({"boss", "x"});
    *RValueArray_Item(mixed.pArray, 1) = RValue(4.0);
    // Of {"boss", 4.0} just "boss" is looked up, and oChild has it, so the answer is 1.
    EXPECT_EQ(Real("asset_has_tags", {Str("oChild"), mixed}), 1);
}

TEST_F(Tags, AnEntryWithoutTagsLoads)
{
    DataFile::TagsDef tags;
    tags.tags = {"t"};
    // The key packs the kind into the top byte and the index below it: (5 << 24) | 0 is
    // 0x05000000, the path with index 0, which is "pth" here.
    tags.assets = {{(5u << 24) | 0u, {}}};
    ASSERT_TRUE(LoadGame(2, true, &tags)) << consoles.debug.Text();
    EXPECT_EQ(Texts(Call("asset_get_tags", {Str("pth")})), std::vector<std::string>{});
    EXPECT_EQ(Real("asset_clear_tags", {Str("pth")}), 1); // the list exists
    // A tag name in the chunk's list that no asset uses is no error and finds no assets.
    EXPECT_EQ(Texts(Call("tag_get_assets", {Str("t")})), std::vector<std::string>{});
}

TEST_F(Tags, ADataFilePathKeepsItsTagsByIndex)
{
    DataFile::TagsDef tags;
    tags.tags = {"route"};
    tags.assets = {{(5u << 24) | 0u, {"route"}}};
    ASSERT_TRUE(LoadGame(2, true, &tags)) << consoles.debug.Text();
    EXPECT_EQ(Texts(Call("asset_get_tags", {Str("pth")})), std::vector<std::string>{"route"});
    EXPECT_EQ(Texts(Call("tag_get_assets", {Str("route")})), std::vector<std::string>{"pth"});
    RValue ids = Call("tag_get_asset_ids", {Str("route"), Num(5)});
    ASSERT_EQ(RValueArray_Length(ids.pArray), 1);
    EXPECT_EQ(RValue_RefType(RValueArray_Item(ids.pArray, 0)), REFTYPE_PATH);
    // A path reference names its kind without the kind argument.
    RValue path;
    RValue_SetRef(&path, 0, REFTYPE_PATH);
    EXPECT_EQ(Real("asset_has_tags", {path, Str("route")}), 1);
    // Deleted, the path has no name to list, but its id stays tagged.
    EXPECT_EQ(Real("path_delete", {Num(0)}), 1);
    EXPECT_EQ(Texts(Call("tag_get_assets", {Str("route")})), std::vector<std::string>{});
    EXPECT_EQ(RValueArray_Length(Call("tag_get_asset_ids", {Str("route"), Num(5)}).pArray), 1);
}

TEST_F(Tags, OtherVersionsAndDamageLeaveTheMapsEmpty)
{
    DataFile::TagsDef later;
    // An unexpected version is not a failed load: the chunk is passed over with a release console
    // line, and the maps stay usable, as the add below shows.
    later.version = 2;
    later.tags = {"enemy"};
    ASSERT_TRUE(LoadGame(2, true, &later)) << consoles.debug.Text();
    EXPECT_NE(consoles.release.Text().find("unknown TAGS_VERSION:2 expected:1\n"), std::string::npos);
    EXPECT_EQ(Texts(Call("tag_get_assets", {Str("enemy")})), std::vector<std::string>{});
    EXPECT_EQ(Real("asset_add_tags", {Str("pth"), Str("enemy")}), 1);
    // Run by hand to give the second half a fresh fixture. The framework's own TearDown then pairs
    // with this second SetUp.
    TearDown();
    SetUp();

    // A tag name outside the file fails the load.
    DataFile::Writer w;
    DataFile::Header h;
    w.AddHeader(h);
    DataFile::Chunk& c = w.AddRaw("TAGS", {});
    c.U32(1);
    c.U32(1);
    // The chunk reads as version 1, one tag name, the offset of that name, and no assets. The
    // offset lies far beyond the end of this small file.
    c.U32(0x7FFFFFF0u);
    c.U32(0);
    m_bytes = w.Build();
    WAD_PreScan(m_bytes.data(), uint32_t(m_bytes.size()));
    // Either sign of failure will do: a false result or the damaged flag. The debug line below
    // pins down the cause.
    EXPECT_FALSE(WAD_ProcessChunks(m_bytes.data(), uint32_t(m_bytes.size())) && !g_WAD.damaged);
    EXPECT_NE(consoles.debug.Text().find("Data file damaged: TAGS: bad tag or asset entry\n"), std::string::npos);
    EXPECT_EQ(TagManager::GetTags(0, 1), nullptr);
}
} // namespace
