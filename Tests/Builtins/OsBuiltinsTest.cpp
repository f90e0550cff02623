/*
 * Calls the OS, URL, GUI, cloud and clipboard built-ins by their registered names and checks
 * results, raised errors and console output. Console text and addresses to open are diverted into
 * two lists in this namespace, so a test can compare what would have gone out without starting a
 * browser. The fixture installs both diversions before a test and removes them afterwards. It also
 * puts back g_RunGlobals, which lets a test write to that struct freely. The game header, the
 * locale variables, the graphics device and the dialog provider lie outside that restore, so the
 * tests that change them reset them by hand.
 */
#include "MathStringTestSupport.h"

#include "Files/Base/Console.h"
#include "Files/Function/Families.h"
#include "Files/Function/Function_OS.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/OS_Device.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Dialogs.h"
#include "Host/GraphicsRecording.h"
#include "Host/Process.h"
#include "Host/System.h"
#include "Orvane.h"
#include "Win32/InputHooks.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace mathstr;

namespace
{
std::vector<std::string> g_printed;
// One element per opener call: the complete argument vector, with the program at index 0 and the
// address at index 1.
std::vector<std::vector<std::string>> g_opened;
// What the fake opener answers. SetUp puts it back to true, so a test that turns it off does not
// affect the next one.
bool g_openerStarts = true;

void Capture(const char* text)
{
    g_printed.emplace_back(text);
}

// Walks argv up to its null terminator and copies the strings, so the record stays valid after the
// caller's array is gone. The return value decides whether url_open reports success (0) or failure
// (1).
bool FakeOpener(const char* const* argv)
{
    std::vector<std::string> args;
    for (; *argv; ++argv)
        args.emplace_back(*argv);
    g_opened.push_back(args);
    return g_openerStarts;
}

class OsBuiltins : public BuiltinFixture
{
protected:
    // googletest runs this once per suite, and ClipboardBuiltins calls it as well, while the
    // function table outlives a single suite. One name per family is therefore looked up first,
    // and the family is registered only if that name is missing.
    static void SetUpTestSuite()
    {
        BuiltinFixture::SetUpTestSuite();
        int32_t id;
        if (!Function_Find("os_get_config", &id)) Tolvo_RegisterBuiltins();
        if (!Function_Find("clipboard_get_text", &id)) Clipboard_RegisterBuiltins();
    }
    // The lists are emptied before the hooks go in, so whatever a test finds in them comes from
    // its own calls.
    void SetUp() override
    {
        g_printed.clear();
        g_opened.clear();
        g_openerStarts = true;
        Console_SetOutputHook(Capture);
        Host_SetURLOpener(FakeOpener);
        m_globals = g_RunGlobals;
    }
    void TearDown() override
    {
        Console_SetOutputHook(nullptr);
        Host_SetURLOpener(nullptr);
        g_RunGlobals = m_globals;
        BuiltinFixture::TearDown();
    }
    // Matches a whole piece of output as one hook call delivered it, so the expected text has to
    // include its trailing newline.
    bool Printed(const std::string& line) const
    {
        for (const std::string& p : g_printed)
            if (p == line) return true;
        return false;
    }
    // Copy of the runner's globals from before the test body; TearDown writes it back.
    RunnerGlobals m_globals;
};

TEST_F(OsBuiltins, FixedAnswers)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        double expected;
    };
    const Case cases[] = {
        {"os_check_permission", {Str("camera")}, 0},  {"os_request_permission", {Str("camera")}, 0},
        {"os_lock_orientation", {Num(1)}, 0},         {"os_set_orientation_lock", {Num(1), Num(1)}, 0},
        {"device_get_tilt_x", {}, 0},                 {"device_get_tilt_y", {}, 0},
        {"device_get_tilt_z", {}, 0},                 {"device_is_keypad_open", {}, 0},
        {"Tolvo_IsKeypadOpen", {}, 0},
        {"code_is_compiled", {}, 1},                  {"os_is_paused", {}, 0},
    };
    // Real converts the result to a number, so the built-ins that answer yes or no are compared as
    // 0 and 1 here too.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Real(c.name, c.args), c.expected) << c.name;
    EXPECT_EQ(Txt("extension_stubfunc_string", {}), "");
    EXPECT_EQ(Txt("url_get_domain", {}), "localhost");
    EXPECT_EQ(OS_GetType(), 0);
}

TEST_F(OsBuiltins, ConfigAndLocale)
{
    // The fixture does not restore g_Header, so the name is kept here and put back once both cases
    // have run.
    const std::string saved = g_Header.configName;
    g_Header.configName = "";
    EXPECT_EQ(Txt("os_get_config", {}), "Default");
    g_Header.configName = "Release";
    EXPECT_EQ(Txt("os_get_config", {}), "Release");
    g_Header.configName = saved;

    struct Case
    {
        const char* lang;
        const char* language;
        const char* region;
    };
    // The language ends at the underscore and the region at a dot or an at sign: "en_GB.UTF-8"
    // gives "en" and "GB", "pt_BR@euro" gives "pt" and "BR". Without an underscore the region is
    // empty, and the "C" locale gives neither part.
    const Case cases[] = {
        {"en_GB.UTF-8", "en", "GB"}, {"de_AT", "de", "AT"}, {"fr", "fr", ""}, {"C", "", ""}, {"pt_BR@euro", "pt", "BR"},
    };
    std::string oldAll, oldMessages, oldLang;
    // The flags tell a variable that was unset from one that was set to an empty text, a
    // difference the restore at the end has to keep.
    const bool hadAll = Host_GetEnvironment("LC_ALL", &oldAll);
    const bool hadMessages = Host_GetEnvironment("LC_MESSAGES", &oldMessages);
    const bool hadLang = Host_GetEnvironment("LANG", &oldLang);
    // LC_ALL and LC_MESSAGES take precedence over LANG by POSIX rules, so both must be out of the
    // way for the values below to count.
    Host_UnsetEnvironment("LC_ALL");
    Host_UnsetEnvironment("LC_MESSAGES");
    for (const Case& c : cases)
    {
        Host_SetEnvironment("LANG", c.lang);
        EXPECT_EQ(Txt("os_get_language", {}), c.language) << c.lang;
        EXPECT_EQ(Txt("os_get_region", {}), c.region) << c.lang;
    }
    hadAll ? Host_SetEnvironment("LC_ALL", oldAll.c_str()) : Host_UnsetEnvironment("LC_ALL");
    hadMessages ? Host_SetEnvironment("LC_MESSAGES", oldMessages.c_str()) : Host_UnsetEnvironment("LC_MESSAGES");
    hadLang ? Host_SetEnvironment("LANG", oldLang.c_str()) : Host_UnsetEnvironment("LANG");
}

TEST_F(OsBuiltins, NetworkModes)
{
    // Whether a connection exists depends on the machine running the test, so only the kind of the
    // answer is compared, for modes 0 to 3 and for no argument.
    for (double mode : {0.0, 1.0, 2.0, 3.0})
        EXPECT_EQ(Call("os_is_network_connected", {Num(mode)}).Kind(), VALUE_BOOL);
    EXPECT_EQ(Call("os_is_network_connected", {}).Kind(), VALUE_BOOL);
    EXPECT_EQ(Raised("os_is_network_connected", {Num(7)}),
              "os_is_network_connected called with unsupported attempt_connection parameter (7)\n");
}

TEST_F(OsBuiltins, VersionAndDpiWithoutWindow)
{
    const int32_t v = OS_GetVersion();
    // 65536 is 1 shifted left by 16 bits, so the major number is expected above the low 16 bits;
    // major 5 alone, for example, would give 327680.
    EXPECT_GT(v, 65536); // a kernel of at least version 1
    EXPECT_DOUBLE_EQ(Real("display_get_dpi_x", {}), 96.0);
    EXPECT_DOUBLE_EQ(Real("display_get_dpi_y", {}), 96.0);
    EXPECT_DOUBLE_EQ(Real("window_has_focus", {}), 0.0);
}

TEST_F(OsBuiltins, InfoMapHoldsThePerGameDeviceId)
{
    // os_get_info returns the id of a map that the caller has to destroy, as the last line of this
    // test does.
    const int32_t map = int32_t(Real("os_get_info", {}));
    CDS_Map* m = DS_GetMap(map);
    ASSERT_NE(m, nullptr);
    RValue key;
    RValue_SetString(&key, "is64bit");
    ASSERT_NE(m->Find(&key), nullptr);
    EXPECT_DOUBLE_EQ(m->Find(&key)->value.val, 1.0);
    RValue_Free(&key);
    RValue_SetString(&key, "udid");
    const auto* udid = m->Find(&key);
    ASSERT_NE(udid, nullptr);
    // Taken as a std::string, so the comparisons below do not depend on the map entry.
    const std::string id = Text(udid->value);
    // The check after this one looks for "#" when the machine has no identifier. An empty search
    // text would be found at position 0 and fail the test for no reason.
    EXPECT_EQ(id, OS_GetDeviceIdentifier());
    // Never the machine's own identifier.
    EXPECT_EQ(id.find(Host_GetMachineId().empty() ? "#" : Host_GetMachineId()), std::string::npos);
    RValue_Free(&key);
    DS_MapDestroy(map);
}

TEST_F(OsBuiltins, InfoMapAndWindowDeviceDescribeTheGraphicsDevice)
{
    // Fetches one entry out of a fresh info map and destroys that map before returning. It asks
    // for a new map at each call, so the same lambda serves before and after the graphics device
    // is set.
    const auto info = [&](const char* name)
    {
        const int32_t map = int32_t(Real("os_get_info", {}));
        RValue key;
        RValue_SetString(&key, name);
        const CDS_Map::Entry* e = DS_GetMap(map)->Find(&key);
        // A name the map does not hold gives a default-constructed RValue.
        const RValue value = e ? e->value : RValue();
        RValue_Free(&key);
        // A string is rebuilt from its text, which gives the result a string of its own before the
        // map is destroyed. Numbers and pointers own nothing and are assigned directly.
        RValue copy;
        if (value.Kind() == VALUE_STRING)
            RValue_SetString(&copy, Text(value).c_str());
        else
            copy = value;
        DS_MapDestroy(map);
        return copy;
    };
    // Without a device: no description and null pointers.
    EXPECT_EQ(Text(info("video_adapter_description")), "");
    EXPECT_EQ(Call("window_device", {}).ptr, nullptr);
    EXPECT_EQ(info("video_d3d11_device").ptr, nullptr);

    // The recording device draws with no native context.
    HostRecordingDevice device;
    // The global points at a local object, so it has to be cleared before the test returns. The
    // checks in between are EXPECTs, which carry on after a failure, so the clearing line is
    // reached.
    g_pGraphicsDevice = &device;
    EXPECT_EQ(Text(info("video_adapter_description")), "Recording device");
    const RValue handle = Call("window_device", {});
    // Kind and pointer are checked separately: the handle is a pointer value even though the
    // address in it is null.
    EXPECT_EQ(handle.Kind(), VALUE_PTR);
    EXPECT_EQ(handle.ptr, nullptr);
    EXPECT_EQ(info("video_d3d11_device").ptr, handle.ptr);
    EXPECT_EQ(info("video_d3d11_swapchain").ptr, nullptr);
    EXPECT_EQ(info("video_adapter_vendorid").val, 0);
    g_pGraphicsDevice = nullptr;
}

TEST_F(OsBuiltins, UrlClassification)
{
    struct Case
    {
        const char* url;
        const char* raised;  // empty: opened
        const char* handedOver; // null: the opener is not called
    };
    // There are three outcomes: handed to the opener, refused with result 1, or raised as an
    // error. In the first row the backslash becomes a slash and doubled slashes shrink to one,
    // except those after the scheme. "JavaScript:" and "FILE:" show that schemes are compared
    // without regard to case, and "C:/nowhere.txt" that a drive letter does not count as a
    // protocol.
    const Case cases[] = {
        {"https://example.org//a\\b//c", "", "https://example.org/a/b/c"},
        {"http:///triple", "", "http://triple"},
        {"mailto:someone@example.org", "", "mailto:someone@example.org"},
        {"JavaScript:alert(1)", "Requested URI protocol is not supported.", nullptr},
        {"FILE:/etc/passwd", "Requested URI protocol is not supported.", nullptr},
        {"no-such-file.txt",
         "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.",
         nullptr},
        {"C:/nowhere.txt",
         "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.",
         nullptr},
        // Files outside the save area and the bundle are not the game's to open.
        {"/etc/hostname",
         "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.",
         nullptr},
        {"../../../../../../etc/hostname",
         "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.",
         nullptr},
        {"ftp://example.org/x", "", nullptr},  // refused by the opener's scheme list: result 1
        {"smb://host/share;rm -rf ~", "", nullptr},
    };
    for (const Case& c : cases)
    {
        // Emptied for each address, so a size of 1 below means that this very call reached the
        // opener.
        g_opened.clear();
        std::string error;
        // Passing the error text's address collects a raised message, which stays empty when the
        // call raises nothing.
        RValue r = Call("url_open", {Str(c.url)}, &error);
        EXPECT_EQ(error, c.raised) << c.url;
        if (c.handedOver)
        {
            ASSERT_EQ(g_opened.size(), 1u) << c.url;
            // One argument, never a shell: the program and the address alone.
            EXPECT_EQ(g_opened[0], (std::vector<std::string>{"xdg-open", c.handedOver}));
            EXPECT_DOUBLE_EQ(r.val, 0.0);
        }
        else
        {
            EXPECT_TRUE(g_opened.empty()) << c.url;
            // The result is compared only when nothing was raised.
            if (!*c.raised)
            {
                EXPECT_DOUBLE_EQ(r.val, 1.0) << c.url;
            }
        }
    }
    // The ext and full forms act on the first argument only.
    g_opened.clear();
    Call("url_open_ext", {Str("https://a.example"), Str("_blank")});
    Call("url_open_full", {Str("https://b.example"), Str("_blank"), Str("w=1")});
    // An ASSERT, because the next line indexes the second element and must not run without it.
    ASSERT_EQ(g_opened.size(), 2u);
    EXPECT_EQ(g_opened[1][1], "https://b.example");

    EXPECT_EQ(Raised("url_open", {Str("https://a"), Str("b")}), "Illegal argument count");
    EXPECT_EQ(Raised("url_open", {Num(3)}), "Illegal argument type");
    // From here the opener reports that the program did not start, which url_open turns into
    // result 1 and a console message.
    g_openerStarts = false;
    EXPECT_DOUBLE_EQ(Real("url_open", {Str("https://example.org")}), 1.0);
    EXPECT_TRUE(Printed("OpenURL: ShellExecute failed.\n"));
}

TEST_F(OsBuiltins, UrlOpenOfASavedFileGivesItsFileAddress)
{
    // The process id keeps runs that happen at the same time out of each other's folders.
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("orvane_os_url_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "save/UrlTest");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before url_open looks for it.
    std::ofstream(root / "save/UrlTest/page.html") << "<p>hi</p>";
    std::string oldData;
    const bool hadData = Host_GetEnvironment("XDG_DATA_HOME", &oldData);
    Host_SetEnvironment("XDG_DATA_HOME", (root / "save").c_str());
    const std::string oldProject = g_Header.projectName;
    g_Header.projectName = "UrlTest";
    // Comes after the data folder and the project name are changed, since together they make up
    // the save folder, save/UrlTest. The same reset follows their restoration at the end.
    SaveArea_Reset();
    SaveArea_SetGameFilePath((root / "bundle/data.win").string());

    EXPECT_DOUBLE_EQ(Real("url_open", {Str("page.html")}), 0.0);
    ASSERT_EQ(g_opened.size(), 1u);
    // The path begins with a slash and "file:/" already ends with one, so the first character is
    // dropped: /tmp/a becomes file:/tmp/a.
    const std::string expected = "file:/" + (root / "save/UrlTest/page.html").string().substr(1);
    EXPECT_EQ(g_opened[0][1], OS_NormaliseURL(expected.c_str()));

    // The address names that very file: what a browser would take as a
    // fragment, a query or an escape stays part of the name.
    struct Case
    {
        const char* name;
        const char* inAddress;
    };
    // Reserved characters become percent codes, and so does a percent sign already in the name:
    // "%2F" turns into "%252F", which decodes back to the literal name and not to a slash. The
    // accented letter is two UTF-8 bytes, C3 and A9, and each gets its own code.
    const Case cases[] = {
        {"notes#part.html", "notes%23part.html"},
        {"page.html?x=1", "page.html%3Fx%3D1"},
        {"x%2F..%2F..%2Fsecret.html", "x%252F..%252F..%252Fsecret.html"},
        {"two words.html", "two%20words.html"},
        {"caf\xc3\xa9.html", "caf%C3%A9.html"},
    };
    for (const Case& c : cases)
    {
        // The file has to exist first, since url_open raises an error for a name without a
        // protocol that it cannot find.
        std::ofstream(root / "save/UrlTest" / c.name) << "x";
        g_opened.clear();
        EXPECT_DOUBLE_EQ(Real("url_open", {Str(c.name)}), 0.0) << c.name;
        ASSERT_EQ(g_opened.size(), 1u) << c.name;
        EXPECT_EQ(g_opened[0][1], "file:/" + (root / "save/UrlTest").string().substr(1) + "/" + c.inAddress);
    }

    hadData ? Host_SetEnvironment("XDG_DATA_HOME", oldData.c_str()) : Host_UnsetEnvironment("XDG_DATA_HOME");
    g_Header.projectName = oldProject;
    SaveArea_Reset();
    std::filesystem::remove_all(root);
}

TEST_F(OsBuiltins, GuiSize)
{
    RunnerGlobals& g = g_RunGlobals;
    Call("display_set_gui_size", {Num(640), Num(480)});
    EXPECT_EQ(g.guiWidth, 640);
    EXPECT_DOUBLE_EQ(Real("display_get_gui_width", {}), 640.0);
    // With one argument the y scale falls back to 1, and the width of 640 set above is replaced by
    // -1.
    Call("display_set_gui_maximise", {Num(2)});
    EXPECT_FLOAT_EQ(g.guiScaleX, 2.0f);
    EXPECT_FLOAT_EQ(g.guiScaleY, 1.0f);
    EXPECT_EQ(g.guiWidth, -1);
    Call("display_set_gui_maximise", {Num(3), Num(4), Num(10), Num(20)});
    EXPECT_FLOAT_EQ(g.guiOffsetY, 20.0f);
    // Negative scales count as 1. The call gives no offsets, so the 10 from the call before is
    // replaced by 2147483648, which is 2 to the power 31 and exact in a float.
    Call("display_set_gui_maximize", {Num(-1), Num(-1)});
    EXPECT_FLOAT_EQ(g.guiScaleX, 1.0f);
    EXPECT_FLOAT_EQ(g.guiOffsetX, 2147483648.0f);
    // GUI width 640 at x scale 2 reads 320; scale 0 counts as 1.
    g.guiWidth = 640;
    g.guiScaleX = 2.0f;
    EXPECT_DOUBLE_EQ(Real("display_get_gui_width", {}), 320.0);
    g.guiScaleX = 0.0f;
    EXPECT_DOUBLE_EQ(Real("display_get_gui_width", {}), 640.0);
    // Without a GUI size or maximise the application surface's size counts.
    g.guiHeight = -1;
    g.guiMaximiseMode = 0;
    g.applicationSurfaceWidth = 300;
    g.applicationSurfaceHeight = 200;
    g.guiScaleY = 3.0f;
    // 200 divided by 3 is 66.67, and the expected 66 shows that the result is cut off rather than
    // rounded.
    EXPECT_DOUBLE_EQ(Real("display_get_gui_height", {}), 66.0);

    // Scale 2 and 3 on the diagonal, translation 10 and 20 in elements 12 and 13. The point (1, 1)
    // is changed in place to 1 * 2 + 10 = 12 and 1 * 3 + 20 = 23.
    float m[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 10, 20, 0, 1};
    float x = 1, y = 1;
    Tolvo_TransformByGUIMatrix(m, &x, &y);
    EXPECT_FLOAT_EQ(x, 12.0f);
    EXPECT_FLOAT_EQ(y, 23.0f);
}

TEST_F(OsBuiltins, ApplicationSurfaceSwitches)
{
    RunnerGlobals& g = g_RunGlobals;
    g.useApplicationSurface = true;
    g.applicationSurfaceWidth = 320;
    g.applicationSurfaceHeight = 240;
    Call("application_surface_enable", {Num(0)});
    EXPECT_DOUBLE_EQ(Real("application_surface_is_enabled", {}), 0.0);
    // Switching the surface off stores its width.
    EXPECT_EQ(g.applicationSurfaceRememberedWidth, 320);
    Call("application_surface_enable", {Num(0.6)});
    EXPECT_DOUBLE_EQ(Real("application_surface_is_enabled", {}), 1.0);
    // A switch has to exceed 0.5 to count as on: 0.6 enabled the surface above, while exactly 0.5
    // turns automatic drawing off.
    Call("application_surface_draw_enable", {Num(0.5)});
    EXPECT_FALSE(g.applicationSurfaceAutoDraw);
    RValue pos = Call("application_get_position", {});
    ASSERT_EQ(pos.Kind(), VALUE_ARRAY);
    EXPECT_EQ(RValueArray_Length(pos.pArray), 4);
}

TEST_F(OsBuiltins, Base64)
{
    struct Case
    {
        const char* text;
        const char* encoded;
    };
    // Three bytes fill four characters, so "foo" needs no padding, "fo" needs one "=" and "f" two.
    // "héllo" is six bytes in UTF-8 and comes out as eight characters without padding.
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"héllo", "aMOpbGxv"}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(Txt("base64_encode", {Str(c.text)}), c.encoded) << c.text;
        EXPECT_EQ(Txt("base64_decode", {Str(c.encoded)}), c.text) << c.encoded;
    }
    EXPECT_EQ(Txt("base64_decode", {Str("Zm9v=Zm9v")}), "foo"); // stops at the first "="
}

TEST_F(OsBuiltins, AnalyticsAndCloud)
{
    // After the event name the arguments are read in pairs: ("a", 1) is accepted, (2, 3) starts
    // with a number and raises the error.
    EXPECT_EQ(Raised("analytics_event_ext", {Str("e"), Str("a"), Num(1), Num(2), Num(3)}),
              "malformed analytics parameter must be string, number pair");
    EXPECT_EQ(Raised("analytics_event_ext", {Str("e"), Str("a"), Num(1), Str("b")}), ""); // odd one left over
    EXPECT_EQ(Raised("cloud_string_save", {Str("a")}), "Illegal argument count");
    EXPECT_EQ(Raised("cloud_string_save", {Num(1), Num(2)}), "Illegal argument type");
    const double id = Real("cloud_string_save", {Str("text"), Str("desc")});
    // Synchronising returns the id of the save before it, so it does not take a new one.
    EXPECT_DOUBLE_EQ(Real("cloud_synchronise", {}), id); // nothing was queued in between
    EXPECT_DOUBLE_EQ(Real("cloud_file_save", {Str("missing.sav"), Str("d")}), 0.0);
    EXPECT_TRUE(Printed("ERROR!!! :: Failed to open file: missing.sav\n"));
}

TEST_F(OsBuiltins, PauseEventLastsOneStep)
{
    // As the window procedure does when the main window is deactivated.
    g_Win32InputHooks.requestPauseEvent();
    PauseEvent_Update();
    EXPECT_DOUBLE_EQ(Real("os_is_paused", {}), 1.0);
    PauseEvent_Update();
    EXPECT_DOUBLE_EQ(Real("os_is_paused", {}), 0.0);
    // Comparing the whole list also fixes the order and the number of messages: one for each
    // update.
    EXPECT_EQ(g_printed, (std::vector<std::string>{"Pause event has been registered for this frame\n",
                                                    "Pause event has been unregistered\n"}));
}

TEST_F(OsBuiltins, WindowHandleWithoutAWindowIsNull)
{
    RValue h = Call("window_handle", {});
    EXPECT_EQ(h.Kind(), VALUE_PTR);
    EXPECT_EQ(h.ptr, nullptr);
}

// The clipboard of the system provider, on SDL's dummy video driver.
class ClipboardBuiltins : public OsBuiltins
{
protected:
    static void SetUpTestSuite()
    {
        OsBuiltins::SetUpTestSuite();
        // SDL chooses its video driver when the subsystem starts, so the variable must be set
        // before the call below. The dummy driver needs no display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        SDL_InitSubSystem(SDL_INIT_VIDEO);
    }
    static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

TEST_F(ClipboardBuiltins, TextRoundTrip)
{
    Call("clipboard_set_text", {Str("Grüße, 世界 ✓")});
    EXPECT_DOUBLE_EQ(Real("clipboard_has_text", {}), 1.0);
    EXPECT_EQ(Txt("clipboard_get_text", {}), "Grüße, 世界 ✓");
    // Setting an empty text leaves the clipboard counting as having no text.
    Call("clipboard_set_text", {Str("")});
    EXPECT_DOUBLE_EQ(Real("clipboard_has_text", {}), 0.0);
    EXPECT_EQ(Txt("clipboard_get_text", {}), "");
}

TEST_F(ClipboardBuiltins, ScriptedProviderRecords)
{
    ScriptedDialogProvider scripted;
    // The provider is a local object, so the pointer is taken back before the test ends.
    Host_SetDialogProvider(&scripted);
    Call("clipboard_set_text", {Str("one")});
    EXPECT_EQ(Txt("clipboard_get_text", {}), "one");
    EXPECT_EQ(scripted.clipboard, std::vector<std::string>{"one"});
    Host_SetDialogProvider(nullptr);
}
} // namespace
