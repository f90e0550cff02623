/*
 * Builds a small extension package in memory, loads it through the engine's extension code against
 * a real native library, and checks calls, init and final functions, options, damaged input, HTTP
 * requests and events. BuildChunk writes the records and patches their offsets afterwards; the
 * fixture's Load feeds them to the engine, and Call reaches builtins by script name. Tests read
 * counters exported by the library through the fixture's own handle, so the engine's effect on
 * native code is visible. The engine keeps global state, hence the resets before and after each
 * test. For asynchronous work, OneBodyServer answers on loopback while DeliverFinished plays the
 * game loop's part.
 */
#include "Runner/ConsoleCapture.h"
#include "Runner/TempFolder.h"
#include "Support/ByteCodeAssembler.h"
#include "Support/Harness.h"
#include "Support/TestGame.h"

#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Base/ScriptError.h"
#include "Files/Buffer/Digest.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/Code/VM.h"
#include "Files/Code/Function.h"
#include "Files/Extension/DLL.h"
#include "Files/Extension/Extension.h"
#include "Files/Extension/RunnerInterface.h"
#include "Files/Base/GC.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Graphics/Image.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Networking/Http.h"
#include "Files/Runner/Header.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/IO/DataReader.h"
#include "Files/IO/SaveArea.h"
#include "Files/Option/CommandLine.h"
#include "Host/Library.h"
#include "Platform/Mutex.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// Builds an "EXTN" chunk body whose records point at each other by absolute
// offsets: positions are counted from the file's first byte, the body
// starting at base (0: the body is the whole file).
class Chunk
{
public:
    explicit Chunk(uint32_t base) : base(base) {}
    // Appends v low byte first, so 500 becomes F4 01 00 00, and returns the absolute offset it was
    // written at. Callers write 0 as a placeholder, keep the returned offset and hand it to Set
    // once the target's position is known.
    uint32_t U32(uint32_t v)
    {
        const uint32_t at = Here();
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return at;
    }
    // Overwrites four bytes already written. The offset is absolute, as U32 and Here return it, so
    // base is taken off first: with base 100, offset 108 patches bytes 8 to 11. It never grows the
    // body, so the word must exist already.
    void Set(uint32_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at - base + i] = uint8_t(v >> (8 * i));
    }
    // Appends the characters and a closing zero byte and returns where the text starts. Nothing is
    // aligned afterwards, so BuildChunk writes its texts after all the records.
    uint32_t Str(const std::string& s)
    {
        const uint32_t at = Here();
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return at;
    }
    uint32_t Here() const { return base + uint32_t(bytes.size()); }
    const uint32_t base;
    std::vector<uint8_t> bytes;
};

// One option as a test states it. The text is plain here and BuildChunk stores it as Base64; type
// 0 is read back as a bool, 1 as a number and 2 as a string, while an unknown type gives
// undefined.
struct Option
{
    const char* name;
    const char* text;
    int32_t type;
};

// Two package slots: 0 absent, 1 "Ext" with one library file (two
// functions, init and final names) and the given options; ext_add has the
// given id; ext_init and ext_final declare plainArgs arguments.
std::vector<uint8_t> BuildChunk(const std::string& initName, const std::vector<Option>& options,
                                uint32_t addId = 3, int32_t plainArgs = 0, uint32_t base = 0)
{
    Chunk c(base);
    // The slot count, then one offset per slot. An offset of 0 marks slot 0 as absent, which is
    // why the package is found at index 1. The second slot lies 8 bytes into the body, a position
    // the damaged chunk test relies on.
    c.U32(2);
    c.U32(0);
    const uint32_t packageSlot = c.U32(0);

    // A function record is name, id, kind, result type, external name, argument count and then one
    // type word per argument. The name is what scripts use and the external name is the library's
    // symbol: here ext_add and m111.
    const uint32_t fn1 = c.Here();
    const uint32_t fn1Name = c.U32(0);
    c.U32(addId);
    c.U32(12); // kind
    c.U32(2);  // number result
    const uint32_t fn1Ext = c.U32(0);
    c.U32(2);
    c.U32(2);
    c.U32(2);
    const uint32_t fn2 = c.Here();
    const uint32_t fn2Name = c.U32(0);
    c.U32(5);
    c.U32(1);
    c.U32(2);
    const uint32_t fn2Ext = c.U32(0);
    c.U32(20); // more types than are kept
    // The first sixteen types are 2 and the last four are 1. The count alone already exceeds the
    // sixteen arguments an external function may have, so the definition is refused while the
    // record itself must still load.
    for (int i = 0; i < 20; ++i)
        c.U32(i < 16 ? 2 : 1);

    // The package's own init and final functions (no arguments).
    uint32_t plain[2], plainName[2];
    for (int i = 0; i < 2; ++i)
    {
        plain[i] = c.Here();
        plainName[i] = c.U32(0);
        // Ids 7 and 8. With ext_add at 3 and ext_many at 5, ids 4 and 6 stay free for the tests of
        // unknown ids.
        c.U32(uint32_t(7 + i));
        c.U32(12);
        c.U32(2);
        c.U32(0);
        // No type words follow, whatever the count says, so these records are meant for a
        // plainArgs of 0 or below. A count of -1 is stored as FF FF FF FF.
        c.U32(uint32_t(plainArgs));
    }

    // The file record holds its name, final function, init function, kind and function count,
    // followed by the offsets of the four function records.
    const uint32_t file = c.Here();
    const uint32_t fileName = c.U32(0), finalName = c.U32(0), initOffset = c.U32(0);
    c.U32(1);
    c.U32(4);
    c.U32(fn1);
    c.U32(fn2);
    c.U32(plain[0]);
    c.U32(plain[1]);

    const uint32_t fileList = c.U32(1);
    c.U32(file);

    // Option records come first and their offsets are collected, because the list after them has
    // to name each one. With no options the list is just a count of 0.
    std::vector<uint32_t> optionRecords;
    for (const Option& o : options)
    {
        optionRecords.push_back(c.Here());
        c.U32(0);
        c.U32(0);
        c.U32(uint32_t(o.type));
    }
    const uint32_t optionList = c.U32(uint32_t(options.size()));
    for (uint32_t r : optionRecords)
        c.U32(r);

    const uint32_t package = c.Here();
    // The first of three text offsets in a row. They are patched below as strings, strings + 4 and
    // strings + 8, so these words must stay together and in this order.
    const uint32_t strings = c.U32(0);
    c.U32(0);
    c.U32(0);
    c.U32(0);
    c.U32(fileList);
    c.U32(optionList);
    c.Set(packageSlot, package);

    c.Set(strings, c.Str("ext-origin"));
    c.Set(strings + 4, c.Str("Ext"));
    c.Set(strings + 8, c.Str("1.2.3"));
    c.Set(fileName, c.Str("ext.dll"));
    c.Set(finalName, c.Str("ext_final"));
    c.Set(initOffset, c.Str(initName));
    c.Set(fn1Name, c.Str("ext_add"));
    c.Set(fn1Ext, c.Str("m111"));
    c.Set(fn2Name, c.Str("ext_many"));
    c.Set(fn2Ext, c.Str("n16"));
    for (int i = 0; i < 2; ++i)
    {
        const uint32_t name = c.Str(i == 0 ? "ext_init" : "ext_final");
        c.Set(plainName[i], name);
        // The external name is the fifth word of the record, 16 bytes after the name. Both point
        // at the same text, so script name and library symbol are equal for these two functions.
        c.Set(plainName[i] + 16, name);
    }
    for (size_t i = 0; i < options.size(); ++i)
    {
        c.Set(optionRecords[i], c.Str(options[i].name));
        // The value is stored Base64 encoded and the name as plain text; the loader has to decode
        // the first and not the second.
        c.Set(optionRecords[i] + 4, c.Str(Base64_Encode(options[i].text, std::strlen(options[i].text))));
    }
    return c.bytes;
}

// The text of a string value, or an empty string for any other kind, so a comparison against an
// expected text fails instead of reading a null pointer.
std::string Text(const RValue& v)
{
    return v.Kind() == VALUE_STRING && v.pString && v.pString->m_thing ? v.pString->m_thing : "";
}

// Fixture with a game folder, a copy of the test library and a handle on that library. GoogleTest
// makes a new object for each test, so the folder and the loaded bytes belong to one test alone.
class ExtensionPackage : public testing::Test
{
protected:
    void SetUp() override
    {
        // A game run before this test shut the engine down with its table.
        int32_t id;
        if (!Function_Find("extension_exists", &id))
        {
            Extension_RegisterBuiltins();
            Extension_RegisterExternalBuiltins();
        }
        // Definitions, packages and the save area are process-wide, so what an earlier test left
        // must go before this one sets its paths. The game file path is set after the reset, which
        // would otherwise undo it.
        DLL_ResetForTests();
        Extension_Reset();
        SaveArea_Reset();
        g_RunnerOptions.extensionCalls = true;
        SaveArea_SetGameFilePath(game / "data.win");
        // The package names ext.dll while the file on disk is libext.so, beside data.win; finding
        // one from the other is left to the engine.
        std::filesystem::copy_file(ORVANE_EXTTEST_LIBRARY, game / "libext.so");
        // A second way into the library the engine loads: opened from the same path, it shares
        // that library's variables, so the tests can watch counters the engine's calls change.
        library = Host_LibraryOpen(game / "libext.so", nullptr);
        ASSERT_NE(library, nullptr);
    }
    void TearDown() override
    {
        DLL_ResetForTests();
        Extension_Reset();
        SaveArea_Reset();
    }
    // Builds the package, reads it and initialises it, in that order. Init functions are not run
    // here; tests that want them call Extension_RunInitFunctions. A failed assertion leaves Load
    // only, and the calling test carries on.
    void Load(const std::string& initName = "ext_init", const std::vector<Option>& options = {},
              uint32_t addId = 3, int32_t plainArgs = 0)
    {
        ConsoleCapture quiet; // ext_many's refused definition reports itself
        // Kept in the fixture rather than in a local, so the bytes stay in place until the test
        // ends.
        data = BuildChunk(initName, options, addId, plainArgs);
        DataReader r(data.data(), data.size());
        ASSERT_TRUE(Extension_LoadChunk(r));
        Extension_InitialiseAll();
    }
    // A reference to a variable the library exports, live rather than a snapshot. The name must
    // exist and T must match the variable's real type, since the cast checks neither.
    template <typename T>
    T& Global(const char* name)
    {
        return *static_cast<T*>(Host_LibrarySymbol(library, name));
    }
    // Calls a builtin by script name with neither self nor other. A script error goes to error
    // when one is given and otherwise fails the test. When nothing is raised, error keeps its old
    // text, so a reused string must be compared with a message differing from the last.
    RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        try
        {
            Function_CallByIndex(id, result, nullptr, nullptr, int(args.size()), args.data());
        }
        catch (const ScriptErrorRaised& e)
        {
            if (error) *error = e.what();
            else ADD_FAILURE() << name << " raised " << e.what();
        }
        return result;
    }
    static RValue S(const char* text)
    {
        RValue v;
        RValue_SetString(&v, text);
        return v;
    }

    TempFolder game;
    HostLibrary library = nullptr;
    std::vector<uint8_t> data;
};

TEST_F(ExtensionPackage, LoadsDefinesAndCallsThroughTheIdTables)
{
    Load();
    EXPECT_EQ(Extension_FindByName("Ext"), 1);
    EXPECT_EQ(Extension_FindByName("ext"), -1);
    EXPECT_EQ(Extension_FindFunctionByName("ext_add"), 3);
    EXPECT_EQ(Extension_FindFunctionByName("m111"), -1);
    int32_t id = -1;
    EXPECT_TRUE(Function_Find("ext_add", &id));
    // A script id is the package's id plus 500000, so 3 becomes 500003. Extension_CallFunction
    // takes the plain id and Extension_CallFunctionById the script id.
    EXPECT_EQ(id, 500003);

    RValue args[2] = {RValue(2.0), RValue(3.0)};
    // A value the function cannot return for these arguments, so a result left untouched shows up.
    RValue result(-7.0);
    EXPECT_TRUE(Extension_CallFunction(nullptr, nullptr, 3, 2, args, &result));
    // The weights tell the arguments apart: 2 and 3 in order give 2 + 6 + 111 = 119, while swapped
    // they would give 3 + 4 + 111 = 118.
    EXPECT_EQ(result.val, 2 * 1 + 3 * 2 + 111);
    EXPECT_TRUE(Extension_CallFunctionById(nullptr, nullptr, 500003, 2, args, &result));
    EXPECT_EQ(result.val, 119);
    // An id no function has leaves the result alone.
    result = RValue(-7.0);
    EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, 4, 0, nullptr, &result));
    EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, 6, 0, nullptr, &result));
    EXPECT_EQ(result.val, -7.0);
    // Twenty declared arguments cannot be defined: the id answers 0.
    EXPECT_TRUE(Extension_CallFunction(nullptr, nullptr, 5, 0, nullptr, &result));
    EXPECT_EQ(result.val, 0);
}

// Byte code calling an extension function over an int32 item (the left
// operand of 1 + ext_add(2, 3)): the native call gets its arguments at a
// value's alignment and the caller goes on with the 1 under them.
// Ids are what the data file says, however far apart: one near 2^31 is
// defined and called like any other, and one whose script id (id + 500000)
// would not fit in 32 bits marks the chunk as damaged.
TEST_F(ExtensionPackage, FunctionIdsFarApartAreCalledAndOutOfRangeOnesRefused)
{
    Load("ext_init", {}, 2000000000u);
    int32_t id = -1;
    EXPECT_TRUE(Function_Find("ext_add", &id));
    EXPECT_EQ(id, 2000500000);
    RValue args[2] = {RValue(2.0), RValue(3.0)};
    RValue result;
    EXPECT_TRUE(Extension_CallFunctionById(nullptr, nullptr, id, 2, args, &result));
    EXPECT_EQ(result.val, 119);
    // One below the defined id is still unknown, and id 5 still answers, so the wide gap between
    // ids must be neither filled nor lost.
    EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, 1999999999, 0, nullptr, &result));
    EXPECT_TRUE(Extension_CallFunction(nullptr, nullptr, 5, 0, nullptr, &result));

    // INT32_MAX - 499999 is 2146983648, and adding 500000 gives 2147483648, one more than an int32
    // holds. It is thus the smallest id that has to be refused; INT32_MAX is the largest positive
    // one.
    for (uint32_t bad : {uint32_t(INT32_MAX - 499999), uint32_t(INT32_MAX)})
    {
        // The earlier package defined ext_add as well; without the reset the lookup below could
        // find that one.
        Extension_Reset();
        const std::vector<uint8_t> chunk = BuildChunk("ext_init", {}, bad);
        DataReader r(chunk.data(), chunk.size());
        EXPECT_FALSE(Extension_LoadChunk(r)) << bad;
        EXPECT_EQ(Extension_FindFunctionByName("ext_add"), -1) << bad;
    }
}

TEST_F(ExtensionPackage, ByteCodeCallsOverAnInt32ItemPassTheirArgumentsAsGiven)
{
    Load();
    if (!g_pGlobal) ObjectModel_CreateGlobal();
    using namespace bc;
    // Runs the same code with g_VMGeneralFormsOnly set and then clear, as both ways through the VM
    // must agree.
    for (bool general : {true, false})
    {
        ByteCodeAssembler a;
        // Arguments are pushed last first: 3, then 2, so the call sees (2, 3) and gives 119. The
        // int32 1 pushed before them stays underneath, and the addition gives 120.
        a.PushI(1).PushD(3).Conv(D, V).PushD(2).Conv(D, V).Call(500003, 2).Bin(ADD, V, I).Ret(V);
        AssembledCode code(a.Finish());
        g_VMGeneralFormsOnly = general;
        RValue result;
        Code_Execute(nullptr, nullptr, code.code, result, 0);
        // The switch is global, so it goes back before the expectations and later tests.
        g_VMGeneralFormsOnly = false;
        EXPECT_EQ(result.Kind(), VALUE_REAL) << (general ? "general forms" : "fast forms");
        EXPECT_EQ(result.val, 1 + 2 * 1 + 3 * 2 + 111) << (general ? "general forms" : "fast forms");
    }
}

TEST_F(ExtensionPackage, EntryPointReceivesAWorkingRunnerInterface)
{
    Load();
    // Load alone is enough to run the entry point, and exactly once; no function has been called
    // yet.
    EXPECT_EQ(Global<int>("g_entryCalls"), 1);
    EXPECT_EQ(Global<size_t>("g_tableSize"), 800u);
    // The address of the table's first entry in the library, so slots can be read by index.
    const void* const* table = &Global<const void*>("g_table");
    EXPECT_EQ(table[31], nullptr);
    EXPECT_NE(table[54], nullptr);
    EXPECT_NE(table[55], nullptr);
    auto asReal = reinterpret_cast<double (*)(double)>(Host_LibrarySymbol(library, "kx_as_real"));
    ASSERT_NE(asReal, nullptr);
    EXPECT_EQ(asReal(2.5), 2.5);
}

TEST_F(ExtensionPackage, RunnerInterfaceSlotsKeepTheirLimits)
{
    // A table filled directly, with no package loaded. The slots are untyped pointers, so each
    // cast must match the real signature of its slot.
    KXRunnerInterface t;
    RunnerInterface_Fill(&t);
    // Base64 output needs the encoded text plus at least 4 bytes.
    auto encode = reinterpret_cast<bool (*)(const void*, size_t, char*, size_t)>(t.slots[65]);
    char out[16];
    // Three bytes encode to four characters, so with the 4 extra bytes 8 is the smallest accepted
    // size and 7 is refused.
    EXPECT_FALSE(encode("abc", 3, out, 7));
    EXPECT_TRUE(encode("abc", 3, out, 8));
    EXPECT_STREQ(out, "YWJj");
    // Struct keys: at most *count names, and the member total.
    auto create = reinterpret_cast<void (*)(RValue*)>(t.slots[75]);
    auto addReal = reinterpret_cast<void (*)(RValue*, const char*, double)>(t.slots[77]);
    auto keys = reinterpret_cast<int32_t (*)(RValue*, const char**, int32_t*)>(t.slots[92]);
    RValue s;
    create(&s);
    // The struct is held by a C++ local alone, which the collector does not see. Rooting it keeps
    // it alive while members are added; it has to be taken out again below.
    GC_AddToRootContainer(s.pObj);
    for (const char* name : {"ka", "kb", "kc", "kd", "ke"})
        addReal(&s, name, 1.0);
    const char* names[5] = {};
    int32_t count = 2;
    // The return value is the member total, 5, while count stays at the 2 names written. The third
    // entry still being null shows that nothing was stored past the limit.
    EXPECT_EQ(keys(&s, names, &count), 5);
    EXPECT_EQ(count, 2);
    EXPECT_NE(names[1], nullptr);
    EXPECT_EQ(names[2], nullptr);
    GC_RemoveFromRootContainer(s.pObj);
    // Map values: a map that does not exist is passed over, a key already
    // there keeps its value.
    auto addValue = reinterpret_cast<void (*)(int32_t, const char*, RValue*)>(t.slots[73]);
    RValue one(1.0), two(2.0);
    addValue(987654, "k", &one);
    const int32_t map = DS_MapCreate();
    addValue(map, "k", &one);
    addValue(map, "k", &two);
    // A null key must be passed over too. After all three calls the map still holds the first
    // value, 1.
    addValue(map, nullptr, &two);
    RValue key;
    RValue_SetString(&key, "k");
    ASSERT_NE(DS_GetMap(map)->Find(&key), nullptr);
    EXPECT_EQ(DS_GetMap(map)->Find(&key)->value.val, 1.0);
    RValue_Free(&key);
    DS_MapDestroy(map);
    // A number where a struct is expected raises the script error.
    auto argStruct = reinterpret_cast<RValue* (*)(RValue*, int32_t)>(t.slots[93]);
    RValue number(1.0);
    try
    {
        argStruct(&number, 0);
        ADD_FAILURE() << "no error raised";
    }
    catch (const ScriptErrorRaised& e)
    {
        EXPECT_STREQ(e.what(), "Unknown Function argument 1 incorrect type (number) expecting a struct (object)");
    }
}

TEST_F(ExtensionPackage, InitAndFinalFunctionsRunOnce)
{
    Load();
    EXPECT_TRUE(Extension_RunInitFunctions());
    EXPECT_EQ(Global<int>("g_initCalls"), 1);
    EXPECT_EQ(Global<int>("g_finalCalls"), 0);
    // The final function runs by itself and does not repeat the init function, which the second
    // look at g_initCalls confirms.
    EXPECT_TRUE(Extension_RunFinalFunctions());
    EXPECT_EQ(Global<int>("g_finalCalls"), 1);
    EXPECT_EQ(Global<int>("g_initCalls"), 1);
}

// A game whose data file carries the package: the library's entry point runs
// while the file is read, the package's init function at game start and its
// final function at game end, and game code reaches ext_add by its name.
TEST_F(ExtensionPackage, GameFileBindsThePackageAndRunsItsFunctionsAtStartAndEnd)
{
    std::vector<uint8_t> file = TestGame::Build();
    // The package is appended to a finished game file behind an 8-byte chunk header, so its
    // offsets count from file.size() + 8: after a file of 1000 bytes the body starts at 1008.
    const std::vector<uint8_t> body = BuildChunk("ext_init", {}, 3, 0, uint32_t(file.size()) + 8);
    file.insert(file.end(), {'E', 'X', 'T', 'N', 0, 0, 0, 0});
    // The last four bytes are the new chunk's length, filled in before the body is appended. The
    // word at offset 4 is the whole file's length without its own 8-byte header, so it can be set
    // only after that.
    DataReader::StoreU32(file.data() + file.size() - 4, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    DataReader::StoreU32(file.data() + 4, uint32_t(file.size() - 8));
    {
        ConsoleCapture capture;
        // Ending this scope ends the game, which is when the final function has to run: its
        // counter is 0 inside the scope and 1 after it. The capture is declared first and so
        // outlives the game, taking in its shutdown output too.
        Harness::HeadlessGame run(file, &TestGame::Link);
        ASSERT_TRUE(run.Start());
        EXPECT_EQ(Global<int>("g_entryCalls"), 1);
        EXPECT_EQ(Global<int>("g_initCalls"), 1);
        EXPECT_NE(capture.release.Text().find("Done Extension_Initialize\n"), std::string::npos);
        int32_t id = -1;
        ASSERT_TRUE(Function_Find("ext_add", &id));
        RValue args[2] = {RValue(2.0), RValue(3.0)};
        RValue result;
        EXPECT_TRUE(Extension_CallFunctionById(nullptr, nullptr, id, 2, args, &result));
        EXPECT_EQ(result.val, 119);
        // 700 is just an upper limit; the game stops after 600 frames.
        EXPECT_EQ(run.RunFrames(700), 600); // the game ends itself
        EXPECT_EQ(Global<int>("g_finalCalls"), 0);
    }
    EXPECT_EQ(Global<int>("g_finalCalls"), 1);
    EXPECT_EQ(Global<int>("g_initCalls"), 1);
}

TEST_F(ExtensionPackage, MissingInitFunctionStopsTheStart)
{
    // Loading with an unknown init name succeeds. The name is looked up when the init functions
    // run, and that is where the error appears.
    Load("no_such_init");
    try
    {
        Extension_RunInitFunctions();
        ADD_FAILURE() << "no error raised";
    }
    catch (const ScriptErrorRaised& e)
    {
        EXPECT_STREQ(e.what(), "Could not locate initialization function no_such_init");
    }
}

TEST_F(ExtensionPackage, InitFunctionWithTheWrongArgumentCountIsPassedOver)
{
    // ext_add takes two numbers, and a count below 0 matches no call: called
    // with none neither runs, and the pass goes on to succeed.
    struct Case
    {
        const char* init;
        int32_t plainArgs;
    };
    for (const Case& c : {Case{"ext_add", 0}, Case{"ext_init", -1}})
    {
        // Load runs twice within one fixture, so the first round's package and definitions are
        // dropped before the second.
        DLL_ResetForTests();
        Extension_Reset();
        Load(c.init, {}, 3, c.plainArgs);
        EXPECT_TRUE(Extension_RunInitFunctions()) << c.init;
        EXPECT_EQ(Global<int>("g_initCalls"), 0) << c.init;
    }
}

TEST_F(ExtensionPackage, OptionsDecodeByType)
{
    // Bools are true for the exact text True alone: true and 1 both give false. Numbers take the
    // leading part, so 0.1abc gives 0.1 and abc gives 0.
    Load("", {{"flag", "True", 0},
              {"lower", "true", 0},
              {"one", "1", 0},
              {"num", "0.1abc", 1},
              {"word", "abc", 1},
              {"name", "hello", 2},
              {"odd", "x", 7}});
    const RValue ext = S("Ext");
    struct Case
    {
        const char* option;
        uint32_t kind;
        double number;
        const char* text;
    };
    // The number is held in single precision, hence double(0.1f), about 0.100000001, and not 0.1.
    // A type with no decoding and a missing option both give undefined.
    const Case cases[] = {
        {"flag", VALUE_BOOL, 1, nullptr},   {"lower", VALUE_BOOL, 0, nullptr},
        {"one", VALUE_BOOL, 0, nullptr},    {"num", VALUE_REAL, double(0.1f), nullptr},
        {"word", VALUE_REAL, 0, nullptr},   {"name", VALUE_STRING, 0, "hello"},
        {"odd", VALUE_UNDEFINED, 0, nullptr}, {"missing", VALUE_UNDEFINED, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        const RValue v = Call("extension_get_option_value", {ext, S(c.option)});
        EXPECT_EQ(v.Kind(), c.kind) << c.option;
        if (c.text)
        {
            EXPECT_EQ(Text(v), c.text) << c.option;
        }
        else if (c.kind != VALUE_UNDEFINED)
        {
            EXPECT_EQ(v.val, c.number) << c.option;
        }
    }
    EXPECT_EQ(Call("extension_get_option_count", {ext}).val, 7);
    EXPECT_EQ(Text(Call("extension_get_version", {ext})), "1.2.3");
    EXPECT_EQ(Call("extension_exists", {ext}).val, 1);
    const RValue names = Call("extension_get_option_names", {ext});
    ASSERT_EQ(names.Kind(), VALUE_ARRAY);
    EXPECT_EQ(names.pArray->m_Length, 7);
    EXPECT_EQ(Misc_ExtensionOptionReal("Ext", "num"), double(0.1f));
    EXPECT_STREQ(Misc_ExtensionOptionString("Ext", "name"), "hello");
    EXPECT_STREQ(Misc_ExtensionVersionString("Nope"), "undefined");
    // A library may keep every text these answer for the rest of the run:
    // later answers must not overwrite earlier ones.
    const char* version = Misc_ExtensionVersionString("Ext");
    const char* name = Misc_ExtensionOptionString("Ext", "name");
    // Two further answers, one for an unknown package and one for another option, are asked for in
    // between; the pointers taken above must still read as before.
    Misc_ExtensionVersionString("Nope");
    Misc_ExtensionOptionString("Ext", "num");
    EXPECT_STREQ(version, "1.2.3");
    EXPECT_STREQ(name, "hello");
}

TEST_F(ExtensionPackage, UnknownPackagesAndWrongCounts)
{
    Load();
    const RValue nope = S("Nope");
    for (const char* name : {"extension_get_version", "extension_get_options", "extension_get_option_count",
                             "extension_get_option_names"})
        EXPECT_EQ(Call(name, {nope}).Kind(), VALUE_UNDEFINED) << name;
    EXPECT_EQ(Call("extension_exists", {nope}).val, 0);
    // No options: an empty array.
    const RValue names = Call("extension_get_option_names", {S("Ext")});
    ASSERT_EQ(names.Kind(), VALUE_ARRAY);
    EXPECT_EQ(names.pArray->m_Length, 0);

    std::string error;
    Call("extension_exists", {}, &error);
    EXPECT_EQ(error, "extension_exists() - requires one argument to be passed in");
    // The string still holds the previous error, but that text names another builtin, so a call
    // that raised nothing would fail the comparison.
    Call("extension_get_option_value", {nope}, &error);
    EXPECT_EQ(error, "extension_get_option_value() - requires two arguments to be passed in");
}

TEST_F(ExtensionPackage, DamagedChunkIsRefusedWithoutReadingOutside)
{
    // One option is included so that cuts also fall inside the option records and their list.
    const std::vector<uint8_t> whole = BuildChunk("ext_init", {{"flag", "True", 0}});
    // Every cut of the chunk either loads or is refused; none reads past it.
    for (size_t cut = 0; cut < whole.size(); cut += 3)
    {
        // A separate copy of exactly the cut's length, so a read past the end would leave the
        // allocation, where a memory checker can notice it, instead of landing in the rest of the
        // chunk.
        std::vector<uint8_t> part(whole.begin(), whole.begin() + long(cut));
        DataReader r(part.data(), part.size());
        Extension_LoadChunk(r);
        Extension_Reset();
    }
    std::vector<uint8_t> bad = whole;
    // The lowest two bytes of the second slot, after the count and slot 0. The offset becomes
    // 65535 or more, while the whole chunk is far shorter.
    bad[8] = 0xFF; // the package offset now points far outside
    bad[9] = 0xFF;
    DataReader r(bad.data(), bad.size());
    EXPECT_FALSE(Extension_LoadChunk(r));
}

TEST_F(ExtensionPackage, ExternalBuiltinsCheckTheirArguments)
{
    auto R = [](double d) { return RValue(d); };
    struct Case
    {
        std::vector<RValue> args;
        const char* error;
    };
    // Arguments are library, function, two numbers, argument count and one type per argument. Case
    // by case: too few in all, a count of 2 with one type, 17 arguments, a string among five
    // arguments, and an unknown symbol.
    const Case cases[] = {
        {{S("ext.dll"), S("m1"), R(0), R(0)}, "Wrong number of arguments to external_define()"},
        {{S("ext.dll"), S("m111"), R(0), R(0), R(2), R(0)}, "Wrong number of arguments to external_define()"},
        {[&] {
             std::vector<RValue> a{S("ext.dll"), S("n16"), R(0), R(0), R(17)};
             // Five leading values plus 17 types make 22, so the count check passes and the limit
             // of 16 is what refuses the call.
             a.resize(22, RValue(0.0));
             return a;
         }(),
         "DLL functions can have at most 16 arguments"},
        {{S("ext.dll"), S("n5"), R(0), R(0), R(5), R(0), R(1), R(0), R(0), R(0)},
         "DLL functions with more than 4 arguments cannot have string arguments"},
        {{S("ext.dll"), S("no_such"), R(0), R(0), R(0)}, "Error defining an external function."},
    };
    for (const Case& c : cases)
    {
        std::string error;
        Call("external_define", c.args, &error);
        EXPECT_EQ(error, c.error);
    }
    // Types here are 0 for a number and 1 for a string, unlike the package records, where 2 is a
    // number. The fourth argument is the result type, so this function returns a string.
    const RValue id = Call("external_define", {S("ext.dll"), S("m2212"), R(0), R(1), R(3), R(0), R(1), R(1)});
    EXPECT_GE(id.val, 0);
    EXPECT_EQ(Text(Call("external_call", {id, R(2), S("ab"), S("abc")})), "15214"); // 2 + 2*2000 + 3*3000 + 2212
    // An id that was never given out answers -1; the id whose library has been freed answers 0
    // further down.
    EXPECT_EQ(Call("external_call", {R(-1)}).val, -1);
    Call("external_free", {S("ext.dll")});
    EXPECT_EQ(Call("external_call", {id, R(2), S("ab"), S("abc")}).val, 0);
}
// A loopback HTTP server that answers every request with one body and keeps
// the last request it read.
class OneBodyServer
{
  public:
    // The port is left at 0, so the system picks a free one and getsockname tells which. Listening
    // starts before the thread does, so a client connecting right after construction waits in the
    // queue instead of being turned away.
    explicit OneBodyServer(std::string body) : m_body(std::move(body))
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        listen(m_listen, 8);
        m_thread = std::thread([this] { Serve(); });
    }
    ~OneBodyServer()
    {
        // Serve waits at most 20 ms per poll, so an idle server soon sees the flag. The socket is
        // closed after the join because the thread uses it until then.
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::string Last()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }

  private:
    void Serve()
    {
        while (!m_stop)
        {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            std::string in;
            char buf[4096];
            for (;;)
            {
                // A request may arrive in pieces, so its length is worked out again after each
                // read. A header end at byte 100 with a Content-Length of 3 needs 100 + 4 + 3 =
                // 107 bytes; with no such header the blank line ends it.
                const size_t end = in.find("\r\n\r\n");
                const size_t cl = in.find("Content-Length: ");
                const size_t want = cl != std::string::npos && cl < end ? std::stoul(in.substr(cl + 16)) : 0;
                if (end != std::string::npos && in.size() >= end + 4 + want) break;
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                in.append(buf, size_t(n));
            }
            {
                // Stored before the reply goes out, so once a test has seen the request finish,
                // Last() already returns it.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_last = in;
            }
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + m_body;
            (void)!send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            // Ends the sending side, then reads until the client closes. Closing with unread input
            // could reset the connection and lose the reply on its way.
            shutdown(fd, SHUT_WR);
            while (recv(fd, buf, sizeof buf, 0) > 0)
            {
            }
            close(fd);
        }
    }
    std::string m_body;
    int m_listen = -1;
    int m_port = 0;
    // Set by the test's thread and read by the server's, hence atomic. m_last is shared as well
    // and guarded by m_mutex; m_body does not change once the thread runs.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_last;
};

// What the asynchronous phase did with one finished entry.
struct Delivered
{
    int32_t event = 0;
    std::map<std::string, double> numbers;
};

// Asynchronous phases (the request poll, then each finished entry's
// completion, map and clean-up, as the game loop runs them) until `count`
// entries finished, bounded in time.
std::vector<Delivered> DeliverFinished(size_t count)
{
    std::vector<Delivered> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // One pass delivers everything that has finished, so more than count can come back. The check
    // after the loop catches that as well as a timeout.
    while (out.size() < count && std::chrono::steady_clock::now() < end)
    {
        HTTP_Poll();
        std::vector<HTTP_REQ_CONTEXT*> done;
        {
            // Finished entries are moved to a private list under the lock, and their completions
            // run after it is released, so library code is not called with the mutex held.
            MutexLock lock(HTTP_GetMutex());
            // link points at the pointer leading to the current entry. After an unlink that
            // pointer already leads to the next one, so link moves on in the other branch alone.
            for (HTTP_REQ_CONTEXT** link = &g_pHttpRequests; *link;)
            {
                if ((*link)->status == HTTP_STATUS_DONE)
                    done.push_back(HTTP_UnlinkRequest(link));
                else
                    link = &(*link)->next;
            }
        }
        for (HTTP_REQ_CONTEXT* e : done)
        {
            Delivered d;
            int32_t map = -1;
            // The completion may hand over a map by setting map; -1 means there is none. Its
            // contents are copied before the map is destroyed, and cleanup still needs the entry,
            // so delete comes last.
            if (e->completion) d.event = e->completion(e, e->userData, &map);
            if (CDS_Map* m = map >= 0 ? DS_GetMap(map) : nullptr)
                for (CDS_Map::Entry* x = m->First(); x; x = m->Next(x))
                    if (x->key.Kind() == VALUE_STRING && x->value.Kind() == VALUE_REAL)
                        d.numbers[x->key.pString->m_thing] = x->value.val;
            if (map >= 0) DS_MapDestroy(map);
            if (e->cleanup) e->cleanup(e);
            delete e;
            out.push_back(d);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(out.size(), count);
    return out;
}

TEST_F(ExtensionPackage, LibraryHttpRequestsRunWithItsOwnCompletion)
{
    Load();
    OneBodyServer server("ok");
    auto http = reinterpret_cast<double (*)(const char*, double)>(Host_LibrarySymbol(library, "kx_http"));
    ASSERT_NE(http, nullptr);
    struct Case
    {
        double kind;
        const char* startsWith;
        std::vector<const char*> contains;
    };
    const Case cases[] = {
        {0, "GET /get ", {}},
        {1, "POST /post ", {"Content-Type: application/x-www-form-urlencoded", "\r\n\r\na=1"}},
        {2, "PUT /put ", {"X-One: 1\r\n", "X-Two: two\r\n", "Content-Length: 3", "\r\n\r\nabc"}},
    };
    const char* paths[] = {"/get", "/post", "/put"};
    for (const Case& c : cases)
    {
        // The library's counters go on counting through all three cases, so each case compares
        // with the value before it.
        const int before = Global<int>("g_httpCompletions");
        EXPECT_EQ(http(server.Url(paths[int(c.kind)]).c_str(), c.kind), 1) << c.kind;
        DeliverFinished(1);
        EXPECT_EQ(Global<int>("g_httpCompletions"), before + 1) << c.kind;
        EXPECT_EQ(Global<int>("g_httpCleanups"), before + 1) << c.kind;
        // The user pointer given with the request has to reach the completion unchanged; it is
        // compared and never followed.
        EXPECT_EQ(Global<void*>("g_httpUser"), reinterpret_cast<void*>(size_t(0x5EED)));
        const std::string request = server.Last();
        // rfind limited to position 0 tests for a prefix: the request must begin with this method
        // and path.
        EXPECT_EQ(request.rfind(c.startsWith, 0), 0u) << request;
        for (const char* piece : c.contains)
            EXPECT_NE(request.find(piece), std::string::npos) << piece << " in " << request;
        // The PUT body ends after the three bytes its Content-Length declares, so nothing beyond
        // abc may be sent.
        EXPECT_EQ(request.find("abcdef"), std::string::npos);
    }
    HTTP_Shutdown();
}

TEST_F(ExtensionPackage, LibrarySpriteFromUrlFillsTheReservedSprite)
{
    Load();
    // A 4 x 3 opaque image, encoded as the engine writes PNG files.
    TempFolder save;
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied at once, since the pointer from getenv may no longer hold after setenv.
    const std::string oldData = old ? old : "";
    // Sends the save area to a temporary folder, so the image does not land in the user's own
    // data. The save area is reset afterwards so that it takes up the new location and project
    // name.
    setenv("XDG_DATA_HOME", save.path.c_str(), 1);
    g_Header.projectName = "ExtSprite";
    SaveArea_Reset();
    SaveArea_SetGameFilePath(game / "data.win");
    const std::vector<uint32_t> pixels(12, 0xFF00FF00u);
    ASSERT_TRUE(write_png_file("s.png", reinterpret_cast<const uint8_t*>(pixels.data()), 4, 3));
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> png(LoadSave_ReadSaveFile("s.png", &size));
    // The image is in memory by now, so the environment is put back before the next assertion can
    // end the test.
    if (oldData.empty())
        unsetenv("XDG_DATA_HOME");
    else
        setenv("XDG_DATA_HOME", oldData.c_str(), 1);
    ASSERT_TRUE(png);

    OneBodyServer server(std::string(reinterpret_cast<const char*>(png.get()), size));
    auto fromUrl =
        reinterpret_cast<double (*)(const char*)>(Host_LibrarySymbol(library, "kx_sprite_from_url"));
    ASSERT_NE(fromUrl, nullptr);
    // The index comes back before the download has finished: the sprite exists under a temporary
    // name, __newsprite7 for index 7, and receives its image during delivery.
    const int32_t index = int32_t(fromUrl(server.Url("/s.png").c_str()));
    ASSERT_TRUE(Sprite_Exists(index));
    EXPECT_STREQ(Sprite_Get(index)->m_pName, ("__newsprite" + std::to_string(index)).c_str());
    const std::vector<Delivered> events = DeliverFinished(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, 60);
    // at() throws for a missing key, whereas a default of 0 would pass for the status expected in
    // the next check.
    EXPECT_EQ(events[0].numbers.at("id"), index);
    EXPECT_EQ(events[0].numbers.at("status"), 0);
    EXPECT_EQ(events[0].numbers.at("http_status"), 200);
    const CSprite* sprite = Sprite_Get(index);
    EXPECT_EQ(sprite->m_width, 4);
    EXPECT_EQ(sprite->m_height, 3);
    // The test passes nothing but the address, so the origin of 1 and 2 comes from the library's
    // own request and must survive the image's arrival.
    EXPECT_EQ(sprite->m_xOrigin, 1);
    EXPECT_EQ(sprite->m_yOrigin, 2);
    HTTP_Shutdown();
    Image_ReleasePNGReader();
}

TEST_F(ExtensionPackage, EventWithBufferFreesTheBufferAfterTheEvent)
{
    KXRunnerInterface t;
    RunnerInterface_Fill(&t);
    auto withBuffer = reinterpret_cast<void (*)(int32_t, int32_t, int32_t)>(t.slots[46]);
    const int32_t buffer = Buffer_Create(16, 1, 1);
    ASSERT_GE(buffer, 0);
    // The event goes through the same list as HTTP requests, already finished, so DeliverFinished
    // picks it up without a server. The map is handed over too and is destroyed on delivery.
    withBuffer(DS_CreateMapFromArgs(1, "size", 16.0, nullptr), buffer, 73);
    EXPECT_NE(Buffer_Get(buffer), nullptr); // still the event's until it has run
    const std::vector<Delivered> events = DeliverFinished(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, 73);
    EXPECT_EQ(events[0].numbers.at("size"), 16);
    EXPECT_EQ(Buffer_Get(buffer), nullptr);

    // Queued before every buffer went (a restart): the index now names
    // another buffer, which the event must leave alone.
    const int32_t stale = Buffer_Create(16, 1, 1);
    withBuffer(DS_CreateMapFromArgs(1, "size", 16.0, nullptr), stale, 73);
    Buffer_FreeAll();
    const int32_t reused = Buffer_Create(16, 1, 1);
    // The case means something only if the new buffer took the old index, so that is asserted
    // first. Freeing by index alone would then destroy the wrong buffer.
    ASSERT_EQ(reused, stale);
    ASSERT_EQ(DeliverFinished(1).size(), 1u);
    EXPECT_NE(Buffer_Get(reused), nullptr);
    Buffer_Free(reused);
}
} // namespace
