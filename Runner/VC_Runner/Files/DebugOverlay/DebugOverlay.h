#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

// The debug overlay: an immediate-mode UI (Dear ImGui) drawn over the game at
// the end of every drawn frame, with its own platform back end on the
// engine's input and its own renderer on the engine's vertex batch. It owns
// the overlay windows ("FPS", "Log", "Audio", "DebugView"), the frame's timing
// markers and a small text drawer on the built-in debug font.
// What stays true: the state word g_DebugOverlayVisible is the only switch;
// nothing of the UI is drawn while its bit 30 is clear, and the windows'
// bits, close boxes and the "Debug" menu agree at the end of every frame.
// Main thread only (the log hook excepted, which takes its own lock).

// Debug overlay state: the visible-windows word (bit 30 overlay open, bit 1
// main window, bit 2 log window), the collapsed-windows word (same layout),
// the overlay scale and the background alpha.
extern uint32_t g_DebugOverlayVisible;
extern uint32_t g_DebugOverlayCollapsed;
extern float g_DebugOverlayScale;
extern float g_DebugOverlayAlpha;

// The state word's bits.
constexpr uint32_t kOverlayOpenBit = 0x40000000u;
constexpr uint32_t kOverlayFPSBit = 0x2u;
constexpr uint32_t kOverlayLogBit = 0x4u;
constexpr uint32_t kOverlayAudioBit = 0x10u;
constexpr uint32_t kOverlaySyncGroupBit = 0x20u;
constexpr uint32_t kOverlayTextureGroupBit = 0x80u;
constexpr uint32_t kOverlayDebugViewBit = 0x100u;

// One overlay window: its name, whether it is open and its bit in the state word.
class OVDebugWindowBase
{
  public:
    OVDebugWindowBase(const char* name, uint32_t bit) : name(name), bit(bit) {}
    virtual ~OVDebugWindowBase() = default;
    // open = the window's bit in the state word (bit 30 aside).
    virtual void SyncOpen();
    // The next window's collapsed state from the collapsed bits, and the
    // overlay's background alpha.
    virtual void BeforeBegin();
    virtual void Draw() = 0;
    virtual void AfterDraw() {}
    // Called by Draw just before the UI window ends.
    virtual void StoreCollapsed();
    // The open flag back into the state word.
    virtual void StoreOpen();

    OVDebugWindowBase* next = nullptr;
    const char* name;
    bool open = false;
    uint32_t bit;
};

// Start-up and frames.
void DebugView_Init();
// Frees the UI, the windows, the views and the log (shutdown and tests).
void DebugView_Shutdown();
void DebugView_BeginFrame();
void DebugView_DrawMainWindow();
void DebugView_AddInputChar(uint32_t character);
void DebugView_DeviceResetHook();
bool DebugView_IsInitialised();
// The windows in list order (null before DebugView_Init).
OVDebugWindowBase* DebugView_GetWindows();
OVDebugWindowBase* DebugView_FindWindow(const char* name);

// Timing markers (at most 1,024 a frame).
struct DebugTimingMarker
{
    int64_t start;
    int64_t end;
    uint32_t colour; // red in the low byte
    const char* label;
};
constexpr int32_t kMaxTimingMarkers = 1024;
void DebugView_TimingBegin(uint32_t colour, const char* label);
void DebugView_TimingEnd();
// The current frame's markers; marker 0 is "Total".
const DebugTimingMarker* DebugView_GetMarkers(int32_t* count);
// The frame bar's budget in microseconds (1/15 s).
double DebugView_GetFrameBudget();

// Frame statistics: the real frame rate of the last drawn frame (fps_real)
// and, after 100 frames, minimum, maximum and running average.
struct DebugFrameStats
{
    uint64_t frames;
    float realFPS;
    int32_t minFPS, maxFPS, averageFPS;
};
const DebugFrameStats& DebugView_GetFrameStats();

// Text and rectangles on the built-in debug font, for other areas' debug panels.
void DebugView_ApplyGraphicsSettings();
void DebugView_RestoreGraphicsSettings();
int32_t DebugView_DrawText(float x, float y, float xScale, float yScale, uint32_t colour, const char* text,
                           int32_t maxChars);
int32_t DebugView_DrawTextOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int32_t DebugView_TextWidth(const char* text, int32_t maxChars);
void DebugView_FillRect(float x, float y, float w, float h, uint32_t colour);
int32_t DebugView_GetTextLineHeight();

// The other areas' panels for the set bits of the state word: 0x20 the audio
// sync groups, 0x80 the texture groups. Called between the apply and restore
// of the debug font's settings.
void DebugView_DrawPanels();

// What the panels drew, for checking a frame without reading pixels back: an
// outlined text (its outline and text colour) or a filled rectangle.
struct DebugPanelCall
{
    bool rect = false;
    float x = 0, y = 0, w = 0, h = 0;
    uint32_t outline = 0, colour = 0;
    std::string text;
    bool operator==(const DebugPanelCall&) const = default;
};
// Appends every later outlined text and filled rectangle to *calls; null stops.
void DebugView_RecordPanelCalls(std::vector<DebugPanelCall>* calls);

// The overlay's settings file in the save area.
constexpr const char* kOverlaySettingsFile = "imgui.ini";

// The script built-ins of the overlay (debug views), registered by the
// drawing family's registrar.
void DebugView_RegisterBuiltins();
