/*
 * Exercises the engine's native call path end to end: DLL_Define binds a name in a real shared
 * library to an index, and DLL_Call runs it with converted arguments. The fixture puts a fresh
 * copy of the test library in a temporary game folder and keeps a handle of its own on it, through
 * which tests read the globals the library's functions wrote. The arithmetic tests rely on
 * functions that weight each argument by its position, so a lost, swapped or misread argument
 * changes the sum. Other tests compare exact console messages for refused definitions and failed
 * loads. Engine state is global, so it is reset on both sides of a test.
 */
#include "Runner/ConsoleCapture.h"
#include "Runner/TempFolder.h"

#include "Files/Base/RValue.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Extension/DLL.h"
#include "Files/Extension/Extension.h"
#include "Files/Extension/RunnerInterface.h"
#include "Files/IO/DataReader.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/Option/CommandLine.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Library.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
RValue Num(double d)
{
    return RValue(d);
}
RValue Str(const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    return v;
}
// Gives "" for a value that is not a string as well as for a null one, so a test that must tell
// them apart checks Kind() too.
std::string Text(const RValue& v)
{
    return v.Kind() == VALUE_STRING && v.pString && v.pString->m_thing ? v.pString->m_thing : "";
}

// A game folder holding the test library as "libext.so", so that "ext.dll"
// reaches it the way a game's extension names it.
class NativeCall : public testing::Test
{
protected:
    // The copy has to exist before Host_LibraryOpen can find it. If the open fails, ASSERT_NE ends
    // the set-up and the test body is not run, so the bodies may use the handle without checking
    // it.
    void SetUp() override
    {
        DLL_ResetForTests();
        Extension_Reset();
        SaveArea_Reset();
        SaveArea_SetGameFilePath(game / "data.win");
        std::filesystem::copy_file(ORVANE_EXTTEST_LIBRARY, game / "libext.so");
        g_RunnerOptions.extensionCalls = true;
        g_RunnerOptions.wallpaper = false;
        library = Host_LibraryOpen(game / "libext.so", nullptr);
        ASSERT_NE(library, nullptr);
    }
    // The switch is put back because some tests turn it off, and g_RunnerOptions outlives the
    // fixture.
    void TearDown() override
    {
        DLL_ResetForTests();
        Extension_Reset();
        SaveArea_Reset();
        g_RunnerOptions.extensionCalls = true;
    }
    // T must match the type the library declares, since nothing checks the cast. For an array, T
    // is the element type and the address of the result is the start of the array.
    template <typename T>
    T& Global(const char* name)
    {
        return *static_cast<T*>(Host_LibrarySymbol(library, name));
    }
    // Takes the arguments by value because DLL_Call is given a mutable pointer to them. Both
    // instance pointers are null, as no room or object exists here.
    RValue Call(int32_t index, std::vector<RValue> args)
    {
        RValue result;
        DLL_Call(nullptr, nullptr, index, int32_t(args.size()), args.data(), &result);
        return result;
    }

    TempFolder game;
    // Separate from whatever handle the engine holds, and used only to look up the library's
    // globals.
    HostLibrary library = nullptr;
};

// Runs all 62 prototypes of up to four arguments. With n = 2, bits = 1 and a number result, the
// first argument is a text and the second a number: code = 1 + 2*10 + 1*100 = 121, so "m121" is
// called with "xx" and 2.5 and must give 2*1*1000 + 2.5*2 + 121 = 2126.
TEST_F(NativeCall, EveryMixedPrototypeGetsItsArgumentsInPlace)
{
    // Codes: units digit the result, then one digit per argument (1 number, 2 text).
    for (int32_t n = 0; n <= 4; ++n)
        for (int32_t bits = 0; bits < (1 << n); ++bits)
            for (int32_t res = 1; res <= 2; ++res)
            {
                int32_t types[4] = {};
                int32_t code = res, scale = 10;
                double expected = 0;
                std::vector<RValue> args;
                for (int32_t i = 0; i < n; ++i, scale *= 10)
                {
                    types[i] = (bits >> i) & 1;
                    code += (types[i] + 1) * scale;
                    if (types[i] == 1)
                    {
                        // The length grows with the position, so two texts that changed places
                        // would give a different sum.
                        const std::string text(size_t(i + 2), 'x');
                        args.push_back(Str(text.c_str()));
                        expected += double(text.size()) * (i + 1) * 1000;
                    }
                    else
                    {
                        args.push_back(Num(i + 1.5));
                        expected += (i + 1.5) * (i + 1);
                    }
                }
                // The function adds its own code, which shows that the symbol called is the one
                // named. The sums are multiples of one half, which a double holds exactly, so
                // EXPECT_EQ is fit for the number result.
                expected += code;
                const std::string name = "m" + std::to_string(code);
                // In a definition 0 stands for a number and 1 for a text, one less than the digits
                // used in the names.
                const int32_t index = DLL_Define("ext.dll", name.c_str(), 0, n, types, res - 1);
                ASSERT_GE(index, 0) << name;
                const RValue r = Call(index, args);
                if (res == 1)
                    EXPECT_EQ(r.val, expected) << name;
                else
                    EXPECT_DOUBLE_EQ(std::strtod(Text(r).c_str(), nullptr), expected) << name;
            }
}

// Above four arguments only all-number prototypes are allowed, so one zeroed type array serves
// every count. For n = 5 the sum is 0.25 + 2.5 + 6.75 + 13 + 21.25 = 43.75. No code is added here,
// unlike in the mixed functions.
TEST_F(NativeCall, FiveToSixteenNumbersArriveInOrder)
{
    for (int32_t n = 5; n <= 16; ++n)
    {
        std::vector<RValue> args;
        double expected = 0;
        for (int32_t i = 0; i < n; ++i)
        {
            args.push_back(Num(i + 0.25));
            expected += (i + 0.25) * (i + 1);
        }
        const int32_t types[16] = {};
        const int32_t number = DLL_Define("ext.dll", ("n" + std::to_string(n)).c_str(), 0, n, types, 0);
        const int32_t text = DLL_Define("ext.dll", ("t" + std::to_string(n)).c_str(), 0, n, types, 1);
        ASSERT_GE(number, 0);
        ASSERT_GE(text, 0);
        EXPECT_EQ(Call(number, args).val, expected) << n;
        EXPECT_DOUBLE_EQ(std::strtod(Text(Call(text, args)).c_str(), nullptr), expected) << n;
    }
}

// The functions n16 and n5 do exist in the library, so the first two refusals come from the
// parameter rules and not from a failed lookup. Those two go to the debug console, the missing
// function to the release console.
TEST_F(NativeCall, DefinitionLimitsAreRefusedWithTheirMessages)
{
    ConsoleCapture capture;
    const int32_t numbers[17] = {};
    EXPECT_EQ(DLL_Define("ext.dll", "n16", 0, 17, numbers, 0), -1);
    EXPECT_EQ(capture.debug.Text(), "ERROR :: DLL_Define :: function n16 has too many parameters (limit 16) - has 17\n");
    // Captured text accumulates, so without this the next comparison would also see the first
    // message.
    capture.debug.Clear();
    const int32_t oneText[5] = {0, 0, 1, 0, 0};
    EXPECT_EQ(DLL_Define("ext.dll", "n5", 0, 5, oneText, 0), -1);
    EXPECT_EQ(capture.debug.Text(),
              "ERROR :: DLL_Define :: function n5 has more than 4 parameters and they are not all numbers\n");

    const int32_t texts[2] = {1, 1};
    EXPECT_EQ(DLL_Define("ext.dll", "missing_fn", 0, 2, texts, 0), -1);
    // The message shows the name as it was asked for, "ext.dll", although the file that was opened
    // is "libext.so".
    EXPECT_EQ(capture.release.Text(), "Could not find function \"missing_fn\" in \"" + game / "ext.dll" +
                                        "\" with argument types [1, 1].\n");
}

TEST_F(NativeCall, RedefinitionKeepsTheIndexAndTakesTheNewTypes)
{
    const int32_t number[1] = {0};
    const int32_t a = DLL_Define("ext.dll", "m11", 0, 1, number, 0);
    const int32_t b = DLL_Define("ext.dll", "m12", 0, 1, number, 1);
    // Only the result type differs from the first definition, and the name still maps to the index
    // it had.
    EXPECT_EQ(DLL_Define("ext.dll", "m11", 0, 1, number, 1), a);
    EXPECT_NE(a, b);
    // The same symbol now answers as text: its double result is not read as a
    // pointer because the prototype follows the definition.
    EXPECT_EQ(Call(b, {Num(2)}).Kind(), VALUE_STRING);
    // One number argument and a text result make code 12, so the answer is 2*1 + 12, written out
    // as text.
    EXPECT_EQ(Text(Call(b, {Num(2)})), "14");
}

TEST_F(NativeCall, ValuesOfTheWrongKindAndWrongCountsGiveZeroOrNull)
{
    const int32_t number[1] = {0}, text[1] = {1};
    const int32_t m11 = DLL_Define("ext.dll", "m11", 0, 1, number, 0);
    const int32_t m21 = DLL_Define("ext.dll", "m21", 0, 1, text, 0);
    const int32_t ptr = DLL_Define("ext.dll", "pointer_of", 0, 1, text, 0);
    const int32_t none = DLL_Define("ext.dll", "null_text", 0, 0, nullptr, 1);
    // Parsing "12" as a number would give 23 instead.
    EXPECT_EQ(Call(m11, {Str("12")}).val, 11);              // a string for a number: 0
    // The library weighs a null text as 0.5, which keeps it apart from an empty one, whose weight
    // is 0. The result is 521.
    EXPECT_EQ(Call(m21, {Num(3)}).val, 0.5 * 1000 + 21);    // a number for a text: null
    // Built by hand as a raw pointer value. The address need not be valid because pointer_of
    // returns it as a number without reading through it.
    RValue pointer;
    pointer.ptr = reinterpret_cast<void*>(uintptr_t(0x1234));
    pointer.flags = 0;
    pointer.kind = VALUE_PTR;
    EXPECT_EQ(Call(ptr, {pointer}).val, double(0x1234));
    const RValue empty = Call(none, {});
    EXPECT_EQ(empty.Kind(), VALUE_STRING);
    EXPECT_EQ(Text(empty), "");
    // Wrong argument counts and unknown indices call nothing.
    EXPECT_EQ(Call(m11, {}).val, 0);
    EXPECT_EQ(Call(m11, {Num(1), Num(2)}).val, 0);
    EXPECT_EQ(Call(99, {}).val, 0);
    EXPECT_EQ(Call(-1, {}).val, 0);
}

// handler_echo answers argc * 1000 plus the kind of the first value, so a single number shows both
// how many values arrived and that a string stayed a string. The definition declares no
// parameters, yet three are passed on.
TEST_F(NativeCall, HandlerExportGetsTheValuesUnconverted)
{
    const int32_t index = DLL_Define("ext.dll", "handler_echo", 0, 0, nullptr, 0);
    ASSERT_GE(index, 0);
    EXPECT_EQ(DLL_GetFunction(index)->callForm, uint32_t(DLL_FORM_HANDLER));
    // Any count; the first value's kind shows it was not converted.
    EXPECT_EQ(Call(index, {Str("a"), Num(1), Num(2)}).val, 3000 + VALUE_STRING);
    // -ext leaves handler calls alone.
    g_RunnerOptions.extensionCalls = false;
    EXPECT_EQ(Call(index, {Num(1)}).val, 1000 + VALUE_REAL);
}

TEST_F(NativeCall, ExtSwitchSuppressesPlainCalls)
{
    const int32_t number[1] = {0};
    const int32_t a = DLL_Define("ext.dll", "m11", 0, 1, number, 0);
    const int32_t b = DLL_Define("ext.dll", "m12", 0, 1, number, 1);
    g_RunnerOptions.extensionCalls = false;
    // One function returns a number and the other a text, but a suppressed call answers the real
    // number 0 for both. Had m11 run, it would have given 16.
    for (int32_t index : {a, b})
    {
        const RValue r = Call(index, {Num(5)});
        EXPECT_EQ(r.Kind(), VALUE_REAL);
        EXPECT_EQ(r.val, 0);
    }
    // The switch is read from the command line.
    Runner_ParseCommandLine("orvane -ext");
    EXPECT_FALSE(g_RunnerOptions.extensionCalls);
    // Parsing a line without the switch turns calls back on, so the option does not carry over
    // from the previous parse.
    Runner_ParseCommandLine("orvane");
    EXPECT_TRUE(g_RunnerOptions.extensionCalls);
}

TEST_F(NativeCall, FreedLibraryAnswersZeroUntilRedefined)
{
    const int32_t number[1] = {0};
    const int32_t a = DLL_Define("ext.dll", "m11", 0, 1, number, 0);
    EXPECT_EQ(Call(a, {Num(1)}).val, 12);
    DLL_Free("ext.dll");
    EXPECT_EQ(Call(a, {Num(1)}).val, 0);
    // A redefinition loads the library again under the same index.
    EXPECT_EQ(DLL_Define("ext.dll", "m11", 0, 1, number, 0), a);
    EXPECT_EQ(Call(a, {Num(1)}).val, 12);
}

// No test code calls the function: defining it under this name is enough to make the engine call
// it. The second definition, with no parameters, must do so again, which brings the count to 2.
TEST_F(NativeCall, RegisterCallbacksReceivesTheFourFunctionsOnEveryDefinition)
{
    ASSERT_GE(DLL_Define("ext.dll", "RegisterCallbacks", 0, 4, (const int32_t[4]){}, 0), 0);
    void** got = &Global<void*>("g_registered");
    // The typed pointers pin the signatures a native library depends on. Changing one of these
    // engine functions stops the test from compiling.
    void (*createEvent)(int32_t, int32_t) = Async_CreateEvent;
    int32_t (*fromArgs)(int32_t, ...) = DS_CreateMapFromArgs;
    bool (*addReal)(int32_t, const char*, double) = DS_MapAddReal;
    bool (*addString)(int32_t, const char*, const char*) = DS_MapAddString;
    EXPECT_EQ(got[0], reinterpret_cast<void*>(createEvent));
    EXPECT_EQ(got[1], reinterpret_cast<void*>(fromArgs));
    EXPECT_EQ(got[2], reinterpret_cast<void*>(addReal));
    EXPECT_EQ(got[3], reinterpret_cast<void*>(addString));
    DLL_Define("ext.dll", "RegisterCallbacks", 0, 0, nullptr, 0);
    EXPECT_EQ(Global<int>("g_registerCalls"), 2);
}

// Tries an absolute path, a climb through "..", a linked folder and a linked file, plus a system
// library known by its bare name. The target is a loadable copy of the test library, so a refusal
// is due to where it lies.
TEST_F(NativeCall, LibrariesOutsideTheGameFolderAreRefused)
{
    TempFolder elsewhere;
    std::filesystem::copy_file(ORVANE_EXTTEST_LIBRARY, elsewhere / "libout.so");
    std::filesystem::create_directory(game / "sub");
    std::filesystem::create_directory_symlink(elsewhere.path, game / "link");
    // "esc.dll" is missing, and the "libesc.so" beside it leads out.
    std::filesystem::create_symlink(elsewhere / "libout.so", game / "libesc.so");
    const std::string outside = elsewhere / "libout.so";
    // Error 13 is EACCES on Linux. Its text comes from strerror, so the comparison follows the
    // system's own wording.
    const std::string refusal =
        std::string(" failed with error code 13 (\"") + std::strerror(13) +
        "\"). Libraries load only from the game's own folder.\n";
    struct Case
    {
        std::string name;
        std::string message;
    };
    // The ".." case reaches the outside file only if both temporary folders sit directly in a
    // folder whose path is the five characters that substr(5) cuts off, as with "/tmp/".
    const Case cases[] = {
        {outside, "dlopen(\"" + outside + "\") for function \"m1\"" + refusal},
        {"sub/../../" + elsewhere.path.substr(5) + "/libout.so",
         "dlopen(\"sub/../../" + elsewhere.path.substr(5) + "/libout.so\") for function \"m1\"" + refusal},
        {"link/libout.so", "dlopen(\"link/libout.so\") for function \"m1\"" + refusal},
        {"libc.so.6", "File doesn't exist.\n"}, // the search path is never used
        {"esc.dll", "File doesn't exist.\n"},
    };
    for (const Case& c : cases)
    {
        // Made anew for each case, so a message cannot be matched by the text of an earlier one.
        ConsoleCapture capture;
        EXPECT_EQ(DLL_Define(c.name.c_str(), "m1", 0, 0, nullptr, 0), -1) << c.name;
        EXPECT_TRUE(capture.release.Text().ends_with(c.message)) << capture.release.Text();
    }
}

// The folder does hold "libext.so", so a failure for "ext" shows that the "lib" and ".so" forms
// are tried only for a name with an extension.
TEST_F(NativeCall, NameWithoutDotGetsNoVariants)
{
    ConsoleCapture capture;
    EXPECT_EQ(DLL_Define("ext", "m1", 0, 0, nullptr, 0), -1);
    EXPECT_TRUE(capture.release.Text().ends_with("File doesn't exist.\n")) << capture.release.Text();
    // "libext.so" itself and "ext.so" are reached by name too.
    std::filesystem::copy_file(ORVANE_EXTTEST_LIBRARY, game / "plain.so");
    EXPECT_GE(DLL_Define("libext.so", "m1", 0, 0, nullptr, 0), 0);
    // Here ".dll" is replaced by ".so" without the "lib" prefix, the other form a name can resolve
    // to.
    EXPECT_GE(DLL_Define("plain.dll", "m1", 0, 0, nullptr, 0), 0);
}

TEST_F(NativeCall, LoadFailureExplainsWhatIsWrongWithTheFile)
{
    // 'h' is 0x68, which gives the signature 0x68686868 in the message. The error code and the
    // system's text between the two checked ends are left uncompared.
    game.Write("text.so", std::string(100, 'h'));
    ConsoleCapture capture;
    EXPECT_EQ(DLL_Define("text.so", "f", 0, 0, nullptr, 0), -1);
    const std::string& line = capture.release.Text();
    EXPECT_TRUE(line.starts_with("dlopen(\"" + game / "text.so" + "\") for function \"f\" failed with error code "))
        << line;
    EXPECT_TRUE(line.ends_with(
        "). The file is not a valid library (expected a 0x7f454c46 signature, got 0x68686868).\n"))
        << line;
}

// Fills only the identifying fields of an ELF header and leaves the rest zero: class at byte 4 (1
// for 32-bit, 2 for 64-bit), little-endian data at byte 5 and the machine at bytes 18 and 19, low
// byte first. Machine 183 becomes 0xB7, 0x00. The size must be at least 20, or the writes run past
// the string.
std::string ElfHeader(uint8_t cls, uint16_t machine, size_t size)
{
    std::string bytes(size, '\0');
    bytes[0] = 0x7F;
    bytes[1] = 'E';
    bytes[2] = 'L';
    bytes[3] = 'F';
    bytes[4] = char(cls);
    bytes[5] = 1;
    bytes[18] = char(machine & 0xFF);
    bytes[19] = char(machine >> 8);
    return bytes;
}

TEST_F(NativeCall, InspectionNamesTheFault)
{
    std::filesystem::create_directory(game / "folder");
    const int own = Host_LibraryOwnMachine();
    // 62 is x86-64 and 183 is AArch64 in ELF, so the foreign machine differs from the one the test
    // runs on.
    const int other = own == 62 ? 183 : 62;
    game.Write("empty.so", std::string());
    // 64 bytes are still too few, while good.so passes with 65. The contents are no valid
    // signature either, so the expected text also fixes that size is checked first.
    game.Write("small.so", std::string(64, 'x'));
    game.Write("win.dll", "MZ" + std::string(100, '\0'));
    // Uses the machine of the running game, so the class is the only thing wrong with it.
    game.Write("elf32.so", ElfHeader(1, uint16_t(own), 100));
    game.Write("arm.so", ElfHeader(2, uint16_t(other), 100));
    game.Write("good.so", ElfHeader(2, uint16_t(own), 65));
    struct Case
    {
        const char* file;
        std::string explanation;
    };
    const Case cases[] = {
        {"missing.so", "File doesn't exist."},
        {"folder", "Path points to a directory, not a file."},
        {"empty.so", "The file is empty."},
        {"small.so", "The file is too small to be a valid library."},
        {"win.dll", "The file is not a valid library (expected a 0x7f454c46 signature, got 0x4d5a0000). "
                    "Looks like a Windows binary (DLL)."},
        {"elf32.so", "Class mismatch - library is 32-bit, game is 64-bit."},
        {"arm.so", std::string("Machine type mismatch - library is type ") + std::to_string(other) + " (" +
                       Host_LibraryMachineName(other) + "), game is type " + std::to_string(own) + " (" +
                       Host_LibraryMachineName(own) + ")."},
        {"good.so", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Host_LibraryInspect(game / c.file), c.explanation) << c.file;
}

// The list is split at '|'. The missing a.dll is passed over, libext.so is called, and the empty
// entry and c.dll after it change nothing.
TEST_F(NativeCall, PreGraphicsInitCallsTheFirstLibraryThatExists)
{
    DLL_LoadExtensions("a.dll|libext.so||c.dll", "PreGraphicsInitialisation", "hello");
    EXPECT_EQ(Global<int>("g_preGraphicsCalls"), 1);
    EXPECT_STREQ(&Global<char>("g_preGraphicsArg"), "hello");

    ConsoleCapture capture;
    DLL_LoadExtensions("a.dll|c.dll", "PreGraphicsInitialisation", "");
    EXPECT_EQ(capture.debug.Text(), "Failed to initialized extension, tried files: a.dll|c.dll.\n");
    // The library loads but has no such function, which also gives -1. The count below confirms
    // that no other initialiser ran in its place.
    EXPECT_EQ(DLL_CallExtensionInit("libext.so", "no_such_init", ""), -1);
    EXPECT_EQ(Global<int>("g_preGraphicsCalls"), 1);
}

TEST_F(NativeCall, LiveWallpaperRefusesEveryLoad)
{
    ConsoleCapture capture;
    g_RunnerOptions.wallpaper = true;
    EXPECT_EQ(DLL_Define("ext.dll", "m1", 0, 0, nullptr, 0), -1);
    // TearDown does not restore this flag, so it is cleared here for tests outside the fixture.
    // The EXPECT above does not leave the test when it fails, so this line is still reached.
    g_RunnerOptions.wallpaper = false;
    EXPECT_EQ(capture.release.Text(), "Unable to load DLL ext.dll in Live Wallpaper\n");
}
} // namespace
