// The overlay's state and window bits, its menus and windows, timing markers
// and a headless frame's draw data (windows and plot lines).
#include "OverlayTestSupport.h"
#include "Runner/ConsoleCapture.h"

#include "Files/DebugOverlay/OverlayPlot.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/SaveArea.h"
#include "Files/Option/CommandLine.h"
#include "Files/Run/Run.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Orvane.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"
#include "Support/Harness.h"
#include "Files/Sound/AudioBus.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
using OverlayTest::Fixture;

class OverlayCore : public Fixture
{
  protected:
    static bool Active(const char* name)
    {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w && w->Active;
    }
    static bool HasLine(const char* plot, const char* name)
    {
        for (const OverlayPlotLine& l : Plot_FrameLines())
            if (l.plot == plot && l.name == name) return true;
        return false;
    }
};

TEST_F(OverlayCore, WindowsAreCreatedInOrderWithTheirBits)
{
    const char* names[] = {"FPS", "Log", "Audio", "DebugView"};
    const uint32_t bits[] = {0x2, 0x4, 0x10, 0x100};
    int32_t i = 0;
    for (OVDebugWindowBase* w = DebugView_GetWindows(); w; w = w->next, ++i)
    {
        ASSERT_LT(i, 4);
        EXPECT_STREQ(w->name, names[i]);
        EXPECT_EQ(w->bit, bits[i]);
    }
    EXPECT_EQ(i, 4);
}

TEST_F(OverlayCore, TheCommandLineSeedsTheStateWord)
{
    // -debug: the overlay opens with the FPS window, collapsed.
    DebugView_Shutdown();
    g_RunnerOptions.debugOverlayMask = g_RunnerOptions.debugOverlayCollapsed = 0x40000002u;
    DebugView_Init();
    g_RunnerOptions.debugOverlayMask = g_RunnerOptions.debugOverlayCollapsed = 0;
    EXPECT_EQ(g_DebugOverlayVisible, 0x40000002u);
    EXPECT_EQ(g_DebugOverlayCollapsed, 0x40000002u);
}

TEST_F(OverlayCore, StateAndWindowBitsRoundTrip)
{
    OVDebugWindowBase* fps = DebugView_FindWindow("FPS");
    OVDebugWindowBase* log = DebugView_FindWindow("Log");
    g_DebugOverlayVisible = kOverlayOpenBit | kOverlayFPSBit;
    fps->SyncOpen();
    log->SyncOpen();
    EXPECT_TRUE(fps->open);
    EXPECT_FALSE(log->open);
    // Closing one and opening the other writes the bits back, bit 30 untouched.
    fps->open = false;
    log->open = true;
    fps->StoreOpen();
    log->StoreOpen();
    EXPECT_EQ(g_DebugOverlayVisible, kOverlayOpenBit | kOverlayLogBit);
    // A frame with the overlay open keeps the bits as they are.
    g_DebugOverlayVisible = kOverlayOpenBit | kOverlayFPSBit | kOverlayAudioBit;
    g_DebugOverlayCollapsed = kOverlayFPSBit;
    Frame();
    EXPECT_EQ(g_DebugOverlayVisible, kOverlayOpenBit | kOverlayFPSBit | kOverlayAudioBit);
    EXPECT_EQ(g_DebugOverlayCollapsed, kOverlayFPSBit); // the FPS window was drawn collapsed
    g_DebugOverlayCollapsed = 0;
    Frame();
    EXPECT_EQ(g_DebugOverlayCollapsed, 0u);
}

TEST_F(OverlayCore, MenusAndWindowsFollowTheBits)
{
    // Closed overlay: no UI at all, but the frame statistics still run.
    Frame();
    EXPECT_FALSE(Active("##MainMenuBar"));
    EXPECT_EQ(DebugView_GetFrameStats().frames, 1u);

    g_DebugOverlayVisible = kOverlayOpenBit | kOverlayFPSBit | kOverlayLogBit;
    Frame();
    EXPECT_TRUE(Active("##MainMenuBar"));
    EXPECT_TRUE(Active("###FPS"));
    EXPECT_TRUE(Active("console"));
    EXPECT_FALSE(Active("Audio"));

    // Toggling the bits toggles the windows on the next frame; closing the
    // overlay keeps the window bits for the next opening.
    g_DebugOverlayVisible = kOverlayOpenBit | kOverlayAudioBit;
    Frame();
    EXPECT_FALSE(Active("###FPS"));
    EXPECT_TRUE(Active("Audio"));
    g_DebugOverlayVisible &= ~kOverlayOpenBit;
    Frame();
    EXPECT_FALSE(Active("Audio"));
    EXPECT_EQ(g_DebugOverlayVisible, kOverlayAudioBit);
    g_DebugOverlayVisible |= kOverlayOpenBit;
    Frame();
    EXPECT_TRUE(Active("Audio"));
}

// The mouse as the engine's input tables hold it, for one frame.
void MouseFrame(float x, float y, bool down)
{
    g_FrameInput.mouseX = int32_t(x);
    g_FrameInput.mouseY = int32_t(y);
    g_FrameInput.buttonDown[0] = down ? 1 : 0;
    DebugView_BeginFrame();
    DebugView_DrawMainWindow();
}

void Click(float x, float y)
{
    MouseFrame(x, y, false);
    MouseFrame(x, y, true);
    MouseFrame(x, y, false);
}

TEST_F(OverlayCore, TheDebugMenuTogglesWindows)
{
    g_DebugOverlayVisible = kOverlayOpenBit;
    Frame();
    // "Debug" is the menu bar's first menu; its second item is "Log".
    Click(20, 8);
    ImGuiWindow* menu = ImGui::FindWindowByName("##Menu_00");
    ASSERT_TRUE(menu && menu->Active);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float pitch = ImGui::GetFontSize() + style.ItemSpacing.y;
    Click(menu->Pos.x + 20, menu->DC.CursorStartPos.y + pitch + ImGui::GetFontSize() / 2);
    EXPECT_EQ(g_DebugOverlayVisible, kOverlayOpenBit | kOverlayLogBit);
    Frame();
    EXPECT_TRUE(Active("console"));
    // The same item again closes it.
    Click(20, 8);
    menu = ImGui::FindWindowByName("##Menu_00");
    ASSERT_TRUE(menu && menu->Active);
    Click(menu->Pos.x + 20, menu->DC.CursorStartPos.y + pitch + ImGui::GetFontSize() / 2);
    EXPECT_EQ(g_DebugOverlayVisible, kOverlayOpenBit);
    g_FrameInput.mouseX = g_FrameInput.mouseY = 0;
}

// The overlay is drawn into the back buffer, which the present stretches over
// the window: a back buffer smaller than the window (a room smaller than a
// full-screen or resized window) and the overlay's own scale must both map
// the window's mouse onto what is drawn there.
TEST_F(OverlayCore, TheMouseFollowsTheBackBufferAndTheScale)
{
    GraphicsSizes& sizes = Graphics_GetSizes();
    SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
    const GraphicsSizes savedSizes = sizes;
    const SharedRunnerBlock savedBlock = block;
    struct Case
    {
        int32_t backW, backH;
        float scale;
    };
    const Case cases[] = {{640, 480, 1.0f}, {320, 240, 1.0f}, {160, 120, 1.0f}, {320, 240, 2.0f}, {640, 480, 2.0f}, {640, 240, 1.0f}};
    for (const Case& c : cases)
    {
        block.clientWidth = 640;
        block.clientHeight = 480;
        sizes.windowW = 640;
        sizes.windowH = 480;
        sizes.backW = uint32_t(c.backW);
        sizes.backH = uint32_t(c.backH);
        g_DebugOverlayScale = c.scale;
        g_DebugOverlayVisible = kOverlayOpenBit;
        Frame();
        // The "Debug" menu at (20, 12) of the UI, near the menu bar's lower
        // edge: that point of the back buffer times the scale, then of the window.
        const float x = 20.0f * c.scale * 640.0f / float(c.backW);
        const float y = 12.0f * c.scale * 480.0f / float(c.backH);
        Click(x, y);
        ImGuiWindow* menu = ImGui::FindWindowByName("##Menu_00");
        EXPECT_TRUE(menu && menu->Active) << c.backW << "x" << c.backH << " at scale " << c.scale;
        Click(x, y); // closes it again
        MouseFrame(0, 0, false);
    }
    sizes = savedSizes;
    block = savedBlock;
    g_DebugOverlayScale = 1.0f;
    g_FrameInput.mouseX = g_FrameInput.mouseY = 0;
}

TEST_F(OverlayCore, FPSWindowPlotsTheFrameTimeAndStackedMarkers)
{
    // Every clock reading advances a microsecond, so markers have durations.
    Harness::InstallFakeClock();
    g_DebugOverlayVisible = kOverlayOpenBit | kOverlayFPSBit;
    Frame(); // a new window sizes itself in its first frame
    Frame();
    // A frame with only "Total": the plot holds the FrameTime line alone.
    EXPECT_TRUE(HasLine("##Scrolling", "FrameTime"));
    EXPECT_EQ(Plot_FrameLines().size(), 1u);

    auto* fps = static_cast<OVFPSWindow*>(DebugView_FindWindow("FPS"));
    fps->stacked = true;
    for (int32_t i = 0; i < 3; ++i)
    {
        DebugView_BeginFrame();
        DebugView_TimingBegin(0xFF00FF00u, "Step");
        DebugView_TimingEnd();
        DebugView_TimingBegin(0xFFFF0000u, "Draw");
        DebugView_TimingEnd();
        DebugView_DrawMainWindow();
    }
    EXPECT_TRUE(HasLine("##Scrolling", "Step"));
    EXPECT_TRUE(HasLine("##Scrolling", "Draw"));
    EXPECT_TRUE(HasLine("##Scrolling", "FrameTime"));
    EXPECT_EQ(fps->bufferCount, 3);
    // The y axis only grows.
    const double yMax = fps->yMax;
    fps->yMax = 10.0;
    Frame();
    EXPECT_EQ(fps->yMax, 10.0);
    EXPECT_GT(yMax, 0.0);
    Harness::UninstallFakeClock();
}

TEST_F(OverlayCore, ScrollingBufferWrapsAfterItsMaximum)
{
    ScrollingBuffer b;
    for (int32_t i = 0; i < 2005; ++i)
        b.Add(float(i), 1.0f);
    EXPECT_EQ(b.points.size(), 2000u);
    EXPECT_EQ(b.offset, 5);
    EXPECT_EQ(b.points[4].x, 2004.0f); // the newest overwrote the oldest
    EXPECT_EQ(b.points[5].x, 5.0f);    // the oldest kept
}

TEST_F(OverlayCore, AudioWindowPlotsEachBusChannel)
{
    AudioBusManager* manager = AudioBusManager_Create();
    AudioBusManager_Set(manager);
    AudioBuffer& buffer = AudioBus_GetBuffer(AudioBusManager_GetMainBus(manager));
    buffer.Resize(2, 8);
    for (int32_t f = 0; f < 8; ++f)
    {
        buffer.Set(0, f, 0.5f);
        buffer.Set(1, f, -0.25f);
    }
    g_DebugOverlayVisible = kOverlayOpenBit | kOverlayAudioBit;
    OVAudioWindow::ResetSampleRange();
    Frame();
    EXPECT_TRUE(HasLine("##mix0", "ch0"));
    EXPECT_TRUE(HasLine("##mix0", "ch1"));
    EXPECT_EQ(OVAudioWindow::s_minSample, -0.25f);
    EXPECT_EQ(OVAudioWindow::s_maxSample, 0.5f);
    AudioBusManager_Set(nullptr);
    AudioBusManager_Destroy(manager);
}

TEST_F(OverlayCore, TimingMarkersStopAtTheirLimit)
{
    DebugView_BeginFrame();
    for (int32_t i = 0; i < kMaxTimingMarkers + 50; ++i)
        DebugView_TimingBegin(0xFFFFFFFFu, "m");
    for (int32_t i = 0; i < kMaxTimingMarkers + 50; ++i)
        DebugView_TimingEnd();
    int32_t count = 0;
    const DebugTimingMarker* markers = DebugView_GetMarkers(&count);
    EXPECT_EQ(count, kMaxTimingMarkers);
    EXPECT_STREQ(markers[0].label, "Total");
    EXPECT_GE(markers[1].end, markers[1].start);
    DebugView_DrawMainWindow();
    EXPECT_EQ(DebugView_GetFrameStats().frames, 1u);
}

// The frame's phases leave their markers, in order, after "Total": the frame
// tick's wait, then the step's collector mark, input, update, drawing,
// scrolling and the collector's slice.
TEST_F(OverlayCore, TheFramePhasesOpenTheirTimingMarkers)
{
    const bool running = g_GameRunning, drawing = g_RunGlobals.drawEnabled;
    const int32_t pending = PendingRoom;
    DebugView_BeginFrame();
    // A tick of a game that is no longer running waits and ends there.
    g_GameRunning = false;
    g_FrameTiming.frameStart = g_FrameTiming.lastTick = Timing_GetTime();
    Run_FrameTick();
    g_RunGlobals.drawEnabled = false;
    PendingRoom = PENDING_ROOM_NONE;
    Run_Step();
    g_GameRunning = running;
    g_RunGlobals.drawEnabled = drawing;
    PendingRoom = pending;

    int32_t count = 0;
    const DebugTimingMarker* markers = DebugView_GetMarkers(&count);
    std::vector<std::string> labels;
    for (int32_t i = 0; i < count; ++i)
        labels.push_back(markers[i].label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Total", "TimingWait", "Garbage Collector", "IO&Tolvo", "Update",
                                                "Draw", "Scroll", "Garbage Collector"}));
    ASSERT_GE(count, 2);
    EXPECT_EQ(markers[1].colour, 0xFF804040u);
    DebugView_DrawMainWindow();
}

TEST_F(OverlayCore, DebugFontMeasuresItsGlyphs)
{
    // Blanks advance, tabs round up to 64 pixels, the table's characters add
    // their widths and others add nothing.
    const int32_t a = DebugView_TextWidth("a", -1);
    EXPECT_GT(a, 0);
    EXPECT_EQ(DebugView_TextWidth("aaa", -1), 3 * a);
    EXPECT_EQ(DebugView_TextWidth("aaa", 2), 2 * a);
    EXPECT_EQ(DebugView_TextWidth("a\x01", -1), a);
    EXPECT_EQ(DebugView_DrawText(10.7f, 0, 1, 1, 0xFFFFFFFFu, "a\tb", -1), 64 + DebugView_TextWidth("b", -1));
    EXPECT_EQ(DebugView_DrawText(0, 0, 2, 1, 0xFFFFFFFFu, "aa", -1), 4 * a);
    EXPECT_GT(DebugView_GetTextLineHeight(), 2);
}
} // namespace

namespace
{
using OverlayTest::Fixture;

// The settings file and the font files of dbg_add_font_glyphs come from the save area.
class OverlaySaveArea : public Fixture
{
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ovl-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        const char* old = std::getenv("XDG_DATA_HOME");
        m_hadData = old != nullptr;
        if (old) m_oldData = old;
        setenv("XDG_DATA_HOME", m_root.c_str(), 1);
        Header_Reset();
        g_Header.projectName = "OvlTest";
        SaveArea_Reset();
        Fixture::SetUp();
    }
    void TearDown() override
    {
        Fixture::TearDown();
        if (m_hadData)
            setenv("XDG_DATA_HOME", m_oldData.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        SaveArea_Reset();
        Header_Reset();
        std::filesystem::remove_all(m_root);
    }
    std::string m_root, m_oldData;
    bool m_hadData = false;
};

TEST_F(OverlaySaveArea, WindowPlacesAreSavedAndRestored)
{
    g_DebugOverlayVisible = kOverlayOpenBit | kOverlayAudioBit;
    Frame();
    ImGui::MarkIniSettingsDirty();
    ImGui::GetCurrentContext()->SettingsDirtyTimer = 0.0001f; // due at the next frame
    Frame();
    const std::string path = m_root + "/OvlTest/imgui.ini";
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Window][Audio]"), std::string::npos) << text.str();

    // A change still pending is written when the overlay shuts down.
    std::filesystem::remove(path);
    ImGui::MarkIniSettingsDirty();
    DebugView_Shutdown();
    EXPECT_TRUE(std::filesystem::exists(path));
    // Next run: the window comes back where the file puts it.
    std::ofstream(path) << "[Window][Audio]\nPos=123,45\nSize=300,200\nCollapsed=0\n";
    DebugView_Init();
    Frame();
    ImGuiWindow* audio = ImGui::FindWindowByName("Audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->Pos.x, 123.0f);
    EXPECT_EQ(audio->Pos.y, 45.0f);
}
} // namespace

namespace
{
TEST_F(OverlaySaveArea, FontGlyphsAreMergedAtTheNextFrame)
{
    const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(font)) GTEST_SKIP() << "no DejaVu font";
    std::filesystem::create_directories(m_root + "/OvlTest");
    std::filesystem::copy_file(font, m_root + "/OvlTest/extra.ttf");
    Call("dbg_add_font_glyphs", {Str("missing.ttf"), RValue(13.0), RValue(5.0)}); // nothing queued
    Call("dbg_add_font_glyphs", {Str("extra.ttf"), RValue(13.0), RValue(5.0)});
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    Frame();
    // The Cyrillic range was merged into the default font.
    EXPECT_EQ(atlas->ConfigData.Size, 2);
    ASSERT_FALSE(atlas->Fonts.empty());
    EXPECT_NE(atlas->Fonts[0]->FindGlyphNoFallback(0x0416), nullptr);
    // A later request builds the atlas again, reading the first font's data again.
    Call("dbg_add_font_glyphs", {Str("extra.ttf"), RValue(13.0), RValue(0.0)});
    Frame();
    EXPECT_EQ(atlas->ConfigData.Size, 3);
    EXPECT_NE(atlas->Fonts[0]->FindGlyphNoFallback(0x0416), nullptr);
    EXPECT_NE(atlas->Fonts[0]->FindGlyphNoFallback(0x03A9), nullptr); // Greek
}

// A file that is no font, or one cut short, is refused when it is asked for
// (the font builder would stop the program on it): the overlay goes on with
// the fonts it has.
TEST_F(OverlaySaveArea, FontGlyphsOfAFileThatIsNoFontAreRefused)
{
    std::filesystem::create_directories(m_root + "/OvlTest");
    std::ofstream(m_root + "/OvlTest/notes.ttf") << "these are notes, not a font";
    std::ofstream(m_root + "/OvlTest/tiny.ttf") << "ab";
    const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const bool haveFont = std::filesystem::exists(font);
    if (haveFont)
    {
        // The whole font's directory, with its tables cut off.
        std::ifstream in(font, std::ios::binary);
        std::string bytes(4096, '\0');
        in.read(bytes.data(), long(bytes.size()));
        std::ofstream(m_root + "/OvlTest/cut.ttf", std::ios::binary) << bytes;
    }
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    Frame();
    const int before = atlas->ConfigData.Size;
    ConsoleCapture console;
    for (const char* name : {"notes.ttf", "tiny.ttf", "cut.ttf"})
        Call("dbg_add_font_glyphs", {Str(name), RValue(13.0)});
    Frame();
    EXPECT_EQ(atlas->ConfigData.Size, before);
    EXPECT_TRUE(atlas->IsBuilt());
    const std::string text = console.debug.Text();
    EXPECT_NE(text.find("dbg_add_font_glyphs :: notes.ttf is not a TrueType font\n"), std::string::npos) << text;
    if (haveFont)
    {
        EXPECT_NE(text.find("dbg_add_font_glyphs :: cut.ttf is not a TrueType font\n"), std::string::npos) << text;
    }
}
} // namespace
namespace
{
// A scale or alpha that is no number leaves the setting as it was: the UI
// cannot be laid out at a scale of NaN (its frame refuses such a display).
TEST_F(OverlayCore, AScaleOrAlphaThatIsNoNumberChangesNothing)
{
    int32_t id = -1;
    if (!Function_Find("show_debug_overlay", &id)) Misc_RegisterEventBuiltins();
    g_DebugOverlayScale = 2.0f;
    g_DebugOverlayAlpha = 0.5f;
    const double nan = std::nan("");
    Call("show_debug_overlay", {RValue(1.0), RValue(), RValue(nan), RValue(nan)});
    EXPECT_EQ(g_DebugOverlayScale, 2.0f);
    EXPECT_EQ(g_DebugOverlayAlpha, 0.5f);
    g_DebugOverlayVisible |= kOverlayLogBit | kOverlayAudioBit;
    Frame();
    Frame();
    EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 320.0f);
    g_DebugOverlayScale = 1.0f;
    g_DebugOverlayAlpha = 0.8f;
}
} // namespace
