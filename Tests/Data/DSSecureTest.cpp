/*
 * Saves ds maps with the secure built-ins and loads them back, from files and from buffers,
 * checking the results and the raw bytes. The saved form is an 80-character check followed by the
 * Base64 of the map's JSON. The fixture points the data folder at a temporary one and names the
 * game "Secure", so tests can plant bytes under that folder for the load to find. A refused load
 * gives the real -1, which is why tests look at the kind of the result and not just its number.
 */
#include "DSTestSupport.h"

#include "Runner/TempFolder.h"

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Buffer/Digest.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/Header.h"

#include <cctype>
#include <cstdlib>

using namespace ds;

namespace
{
class DsSecure : public DsFixture
{
  protected:
    void SetUp() override
    {
        DsFixture::SetUp();
        // Copied into a std::string at once, because the pointer from getenv may go stale when
        // setenv runs.
        m_oldData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        setenv("XDG_DATA_HOME", root.path.c_str(), 1);
        Header_Reset();
        g_Header.projectName = "Secure";
        // Comes after the data folder and project name are set, since save paths depend on both; a
        // test that renames the game has to call it again.
        SaveArea_Reset();
    }
    void TearDown() override
    {
        if (m_oldData.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", m_oldData.c_str(), 1);
        Header_Reset();
        SaveArea_Reset();
        Buffer_FreeAll();
        DsFixture::TearDown();
    }
    std::string File(const char* name) const
    {
        uint32_t size = 0;
        uint8_t* data = LoadSave_ReadSaveFile(name, &size);
        std::string bytes = data ? std::string(reinterpret_cast<char*>(data), size) : "";
        // The array belongs to the caller, so it is freed once copied; delete[] accepts the null
        // of a failed read.
        delete[] data;
        return bytes;
    }
    // {"n": 1, "s": "text", "list": [1, {"deep": 2}]}
    RValue Sample()
    {
        // The inner map enters the list as a plain index, and the mark at position 1 is what makes
        // it a nested map instead of the number it looks like.
        RValue map = Call("ds_map_create", {});
        RValue list = Call("ds_list_create", {});
        RValue inner = Call("ds_map_create", {});
        Call("ds_map_add", {inner, Str("deep"), Num(2)});
        Call("ds_list_add", {list, Num(1), Num(Index(inner))});
        Call("ds_list_mark_as_map", {list, Num(1)});
        Call("ds_map_add", {map, Str("n"), Num(1)});
        Call("ds_map_add", {map, Str("s"), Str("text")});
        Call("ds_map_add_list", {map, Str("list"), list});
        return map;
    }

    TempFolder root;
    std::string m_oldData;
};
} // namespace

TEST_F(DsSecure, SavedMapsLoadBackOnTheSameDevice)
{
    RValue map = Sample();
    const std::string before = S("json_encode", {map});
    EXPECT_EQ(D("ds_map_secure_save", {map, Str("save.dat")}), 0);
    EXPECT_EQ(S("json_encode", {map}), before) << "the saved map is unchanged";

    const std::string file = File("save.dat");
    ASSERT_GT(file.size(), 80u);
    for (size_t i = 0; i < 80; ++i)
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(file[i])) && !std::isupper(static_cast<unsigned char>(file[i])));

    RValue loaded = Call("ds_map_secure_load", {Str("save.dat")});
    ASSERT_EQ(RValue_RefType(&loaded), REFTYPE_DS_MAP);
    EXPECT_NE(Index(loaded), Index(map));
    EXPECT_EQ(S("json_encode", {loaded}), before);
    EXPECT_EQ(S("ds_map_is_list", {loaded, Str("list")}), "true");
}

TEST_F(DsSecure, AlteredOrForeignDataIsRefused)
{
    Call("ds_map_secure_save", {Sample(), Str("save.dat")});
    const std::string good = File("save.dat");
    for (size_t at : {size_t(0), size_t(41), size_t(79)})
    {
        std::string bad = good;
        // Puts in a different hex digit ('0' becomes '1', anything else '0'), so the text keeps
        // its length and form and just the check stops matching.
        bad[at] = bad[at] == '0' ? '1' : '0';
        root.Write("Secure/save.dat", bad);
        RValue r = Call("ds_map_secure_load", {Str("save.dat")});
        EXPECT_EQ(r.Kind(), VALUE_REAL) << at;
        EXPECT_EQ(r.val, -1) << at;
    }
    EXPECT_EQ(D("ds_map_secure_load", {Str("missing.dat")}), -1);
    root.Write("Secure/short.dat", good.substr(0, 50));
    EXPECT_EQ(D("ds_map_secure_load", {Str("short.dat")}), -1);

    // A good check over a body that is no JSON: a map reference to no map.
    root.Write("Secure/nojson.dat", good.substr(0, 80) + Base64_Encode("{oops", 6));
    // The check passes here and the parse fails, so the result is a reference with index -1,
    // unlike the real -1 of a refusal.
    RValue none = Call("ds_map_secure_load", {Str("nojson.dat")});
    EXPECT_EQ(none.Kind(), VALUE_REF);
    EXPECT_EQ(Index(none), -1);
}

// The check string is bound to the game as well as the machine: a file that
// another game saved here is refused whole, from a file or from a buffer.
TEST_F(DsSecure, DataAnotherGameSavedIsRefused)
{
    Call("ds_map_secure_save", {Sample(), Str("save.dat")});
    const std::string theirs = File("save.dat");
    ASSERT_GT(theirs.size(), 80u);

    g_Header.projectName = "Other";
    SaveArea_Reset();
    root.Write("Other/save.dat", theirs);
    RValue fromFile = Call("ds_map_secure_load", {Str("save.dat")});
    EXPECT_EQ(fromFile.Kind(), VALUE_REAL);
    EXPECT_EQ(fromFile.val, -1);

    const int32_t buffer = Buffer_Create(16, BUFFER_GROW, 1);
    Buffer_Get(buffer)->WriteBytes(theirs.data(), 1, int32_t(theirs.size()));
    // Loading starts at the buffer's current position, which the write has left at the end.
    Buffer_Get(buffer)->Seek(0, 0);
    RValue fromBuffer = Call("ds_map_secure_load_buffer", {Num(buffer)});
    EXPECT_EQ(fromBuffer.Kind(), VALUE_REAL);
    EXPECT_EQ(fromBuffer.val, -1);

    // What this game saves loads back here.
    Call("ds_map_secure_save", {Sample(), Str("mine.dat")});
    EXPECT_EQ(RValue_RefType(P(Call("ds_map_secure_load", {Str("mine.dat")}))), REFTYPE_DS_MAP);
}

TEST_F(DsSecure, EmptyMapAndBuffers)
{
    RValue empty = Call("ds_map_create", {});
    Call("ds_map_secure_save", {empty, Str("empty.dat")});
    const std::string file = File("empty.dat");
    // The length 4 takes in the zero byte that ends "{ }", so the saved text carries it too.
    EXPECT_EQ(file.substr(80), Base64_Encode("{ }", 4));

    const int32_t buffer = Buffer_Create(16, BUFFER_GROW, 1);
    RValue ref;
    RValue_SetRef(&ref, buffer, REFTYPE_BUFFER);
    // Saving starts at the current position, so the check begins at byte 4. Loading from 4 works;
    // loading from 0 takes "head" as the start of the check.
    Buffer_Get(buffer)->WriteBytes("head", 1, 4);
    EXPECT_EQ(D("ds_map_secure_save_buffer", {Sample(), ref}), 0);
    Buffer_Get(buffer)->Seek(0, 4);
    RValue loaded = Call("ds_map_secure_load_buffer", {ref});
    ASSERT_EQ(RValue_RefType(&loaded), REFTYPE_DS_MAP);
    EXPECT_EQ(S("ds_map_find_value", {loaded, Str("s")}), "'text'");
    EXPECT_EQ(D("ds_map_secure_load_buffer", {Num(buffer + 40)}), -1);
    Buffer_Get(buffer)->Seek(0, 0);
    EXPECT_EQ(D("ds_map_secure_load_buffer", {ref}), -1) << "the check starts where the text does";
}

// A handle of another kind names no buffer, even when a buffer has its index:
// the save raises the argument error and writes nothing, the load gives -1.
TEST_F(DsSecure, HandlesOfOtherKindsNameNoBuffer)
{
    const int32_t buffer = Buffer_Create(16, BUFFER_GROW, 1);
    RValue ref;
    RValue_SetRef(&ref, buffer, REFTYPE_BUFFER);
    ASSERT_EQ(D("ds_map_secure_save_buffer", {Sample(), ref}), 0);
    Buffer_Get(buffer)->Seek(0, 0);

    RValue list;
    // Carries the number of a live buffer under another kind, so a lookup by number alone would
    // find that buffer.
    RValue_SetRef(&list, buffer, REFTYPE_DS_LIST);
    EXPECT_EQ(Error("ds_map_secure_save_buffer", {Sample(), list}),
              "ds_map_secure_save_buffer argument 2 incorrect type (ds_list) expecting a buffer");
    EXPECT_EQ(Buffer_Get(buffer)->Position(), 0);
    RValue loaded = Call("ds_map_secure_load_buffer", {list});
    EXPECT_EQ(loaded.Kind(), VALUE_REAL);
    EXPECT_EQ(loaded.val, -1);
    EXPECT_EQ(Buffer_Get(buffer)->Position(), 0) << "nothing read";
    EXPECT_EQ(RValue_RefType(P(Call("ds_map_secure_load_buffer", {ref}))), REFTYPE_DS_MAP);
}
