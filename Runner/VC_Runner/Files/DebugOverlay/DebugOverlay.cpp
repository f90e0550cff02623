/*
 * Hosts a Dear ImGui overlay inside the engine and draws it through the engine's own vertex batch.
 * DebugView_BeginFrame starts a UI frame and the "Total" timing marker, TimingBegin and TimingEnd
 * nest further markers under it, and DebugView_DrawMainWindow closes the frame, updates the
 * statistics, runs the menu and windows and submits their triangles. If nothing has begun the
 * frame by then, the marker and draw calls begin it themselves. State is shared through the
 * file-local object s, while the global visible and collapsed words are copied into the windows
 * before drawing and read back afterwards. A second path draws text and rectangles with the
 * built-in font, without ImGui, for the two debug panels.
 */
#include "Files/DebugOverlay/DebugOverlay.h"

#include "Files/Base/Console.h"
#include "Files/DebugOverlay/OverlayInternal.h"
#include "Files/DebugOverlay/OverlayPlot.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/SaveArea.h"
#include "Files/Option/CommandLine.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Sound/Audio_Interface.h"
#include "Host/Dialogs.h"
#include "Win32/Win32.h"
#include "Platform/Timing.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Holds one bit per window plus kOverlayOpenBit for the overlay as a whole. Clearing only the open
// bit keeps the window bits, so reopening brings back the same windows.
uint32_t g_DebugOverlayVisible = 0;
// Uses the same window bits as the visible word. BeforeBegin forces this state on the window each
// time, so this word decides it rather than ImGui's own settings.
uint32_t g_DebugOverlayCollapsed = 0;
// Back-buffer pixels per UI unit: FeedInput divides by it and RenderDrawData multiplies it back
// in.
float g_DebugOverlayScale = 1.0f;
float g_DebugOverlayAlpha = 0.8f; // the overlay windows' background opacity

namespace
{
// The runtime's version as the menu bar shows it.
constexpr int32_t kVersion[4] = {2023, 11, 1, 160};

struct OverlayState
{
    // Null until DebugView_Init has run; the UI and marker functions test it and do nothing
    // without it.
    ImGuiContext* context = nullptr;
    // True between ImGui::NewFrame and the matching Render or EndFrame. It is separate from
    // frameBegun because without a context a frame can begin with no UI frame in it.
    bool uiFrameBegun = false;
    bool frameBegun = false;
    uint64_t uiFrames = 0;
    int32_t fontTexture = -1;            // the atlas as an engine texture id
    DeviceTexture* debugFont = nullptr;  // built-in image 15
    int32_t lineHeight = 0;
    double frameBudget = 66666.664;
    // Head of the linked window list. The list owns its windows except the view root.
    OVDebugWindowBase* windows = nullptr;
    // Markers of the frame, the stack of the open ones.
    DebugTimingMarker markers[kMaxTimingMarkers] = {};
    int32_t markerCount = 0;
    // Indices into markers, innermost last; -1 stands for a begin that found the marker table
    // full.
    int32_t stack[kMaxTimingMarkers] = {};
    int32_t stackDepth = 0;
    DebugFrameStats stats = {};
    // What ApplyGraphicsSettings noted, for the restore.
    uint32_t savedStates[4] = {};
    float savedWorld[16] = {}, savedView[16] = {}, savedProjection[16] = {};
    int32_t savedDepth = 0;
    std::string iniPath;
};
OverlayState s;

// savedStates is parallel to this list, so the lengths and the loops over them must change
// together. SetupRenderState also changes state 12, which is not noted here: RestoreStates sets it
// to 1 outright.
constexpr int32_t kNotedStates[4] = {1, 8, 13, 21};

// The Windows virtual keys the UI's named keys sit on (1.86 reads named keys
// through its key map from the key-down table, indexed by our key codes).
struct KeyPair
{
    ImGuiKey key;
    int32_t vk;
};
// Both Enter keys map to 0x0D because Windows gives them the same virtual key. Letters use their
// upper-case ASCII code, which is also their virtual key.
constexpr KeyPair kKeyMap[] = {
    {ImGuiKey_Tab, 0x09},       {ImGuiKey_LeftArrow, 0x25}, {ImGuiKey_RightArrow, 0x27}, {ImGuiKey_UpArrow, 0x26},
    {ImGuiKey_DownArrow, 0x28}, {ImGuiKey_PageUp, 0x21},    {ImGuiKey_PageDown, 0x22},   {ImGuiKey_Home, 0x24},
    {ImGuiKey_End, 0x23},       {ImGuiKey_Insert, 0x2D},    {ImGuiKey_Delete, 0x2E},     {ImGuiKey_Backspace, 0x08},
    {ImGuiKey_Space, 0x20},     {ImGuiKey_Enter, 0x0D},     {ImGuiKey_Escape, 0x1B},     {ImGuiKey_KeyPadEnter, 0x0D},
    {ImGuiKey_A, 'A'},          {ImGuiKey_C, 'C'},          {ImGuiKey_V, 'V'},           {ImGuiKey_X, 'X'},
    {ImGuiKey_Y, 'Y'},          {ImGuiKey_Z, 'Z'},
};

// ImGui works on one global current context, so the entry points select ours before calling into
// it.
void UseContext()
{
    if (s.context) ImGui::SetCurrentContext(s.context);
}

// The settings file lives in the save area; its name goes through the save
// area's resolver like any other file the engine writes there.
void LoadSettings()
{
    uint32_t size = 0;
    // No save area yet (no game named one): nothing to read or write.
    if (Win32_GetSavePrefix().empty() || !LoadSave_SaveFileExists(kOverlaySettingsFile)) return;
    uint8_t* bytes = LoadSave_ReadSaveFile(kOverlaySettingsFile, &size);
    if (!bytes) return;
    ImGui::LoadIniSettingsFromMemory(reinterpret_cast<const char*>(bytes), size);
    // The buffer is ours to release, and ImGui parses from its own copy, so it can go right after
    // the load.
    delete[] bytes;
}

// Written when the library asks (a while after a change) and, with a change
// still pending, when the overlay shuts down.
void SaveSettings(bool shuttingDown)
{
    ImGuiIO& io = ImGui::GetIO();
    // With no IniFilename, ImGui only raises WantSaveIniSettings once its delay has run out. A
    // timer still above zero at shutdown means a change that has not been reported yet.
    if (!io.WantSaveIniSettings && !(shuttingDown && ImGui::GetCurrentContext()->SettingsDirtyTimer > 0.0f)) return;
    // ImGui leaves clearing this flag to the application. It is cleared before the save-area test,
    // so without a save area the request is dropped instead of coming back each frame.
    io.WantSaveIniSettings = false;
    if (Win32_GetSavePrefix().empty()) return;
    size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    if (text) LoadSave_WriteSaveFile(kOverlaySettingsFile, text, uint32_t(size));
}

// Replaces the atlas texture. The pixels are fetched before the device test because that call also
// builds the atlas, which NewFrame needs even when nothing can be drawn. The old id and pointer
// are cleared first, so an early return leaves no reference to the freed texture.
void CreateFontTexture()
{
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    if (s.fontTexture >= 0) Texture_Free(s.fontTexture);
    s.fontTexture = -1;
    io.Fonts->SetTexID(nullptr);
    if (!g_pGraphicsDevice || !pixels) return;
    s.fontTexture = Texture_CreateFromData(uint32_t(w), uint32_t(h), pixels, uint32_t(w * h * 4), 6);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(Texture_GetDeviceTexture(s.fontTexture)));
}

// Compares the pointer ImGui holds with the one now behind the texture id, so a texture that was
// lost or replaced is noticed and StartUIFrame uploads the atlas again.
bool FontTextureReady()
{
    if (!g_pGraphicsDevice) return true; // nothing to draw with; the atlas is built anyway
    return s.fontTexture >= 0 && Texture_GetDeviceTexture(s.fontTexture) &&
           ImGui::GetIO().Fonts->TexID == reinterpret_cast<ImTextureID>(Texture_GetDeviceTexture(s.fontTexture));
}

// Gives the back-buffer size, or the window size when there is no back buffer yet. Both results
// are at least 1, so the layout never gets an empty display.
void WindowSize(float* w, float* h)
{
    int32_t bw = 0, bh = 0;
    Graphics_GetBackBufferSize(&bw, &bh);
    if (bw <= 0 || bh <= 0)
    {
        const GraphicsSizes& sizes = Graphics_GetSizes();
        bw = int32_t(sizes.windowW);
        bh = int32_t(sizes.windowH);
    }
    *w = float(std::max(bw, 1));
    *h = float(std::max(bh, 1));
}

// Platform side of a UI frame: display, time, mouse and keys from the engine.
void FeedInput()
{
    ImGuiIO& io = ImGui::GetIO();
    // The floor keeps the divisions below from dividing by zero.
    const float scale = std::max(g_DebugOverlayScale, 0.01f);
    float w, h;
    WindowSize(&w, &h);
    // Layout happens in UI units: a 1920x1080 back buffer at scale 2 is laid out as 960x540, and
    // the framebuffer scale turns that back into pixels when drawing.
    io.DisplaySize = ImVec2(w / scale, h / scale);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    const double delta = double(g_StepDelta) / 1000000.0;
    // g_StepDelta is in microseconds. ImGui asserts on a zero time step after its first frame, so
    // a missing delta counts as 1/60 second.
    io.DeltaTime = delta > 0.0 ? float(delta) : 1.0f / 60.0f;
    // The mouse is in window pixels; the UI is drawn into the back buffer,
    // which the present stretches over the whole window.
    const SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
    // With a 1600-pixel client area, an 800-pixel back buffer and scale 2, mouse x 1000 becomes
    // 1000 * 0.5 / 2 = 250 UI units.
    const float toBackX = block.clientWidth > 0 ? w / float(block.clientWidth) : 1.0f;
    const float toBackY = block.clientHeight > 0 ? h / float(block.clientHeight) : 1.0f;
    io.MousePos = ImVec2(float(g_FrameInput.mouseX) * toBackX / scale, float(g_FrameInput.mouseY) * toBackY / scale);
    // The engine numbers mouse buttons from 1, ImGui from 0.
    io.MouseDown[0] = IO_MouseButtonDown(1, 0);
    io.MouseDown[1] = IO_MouseButtonDown(2, 0);
    io.MouseDown[2] = IO_MouseButtonDown(3, 0);
    // These are Windows virtual keys: 17 Ctrl, 16 Shift, 18 Alt, 91 and 92 the left and right
    // Windows keys.
    io.KeyCtrl = IO_KeyDown(17);
    io.KeyShift = IO_KeyDown(16);
    io.KeyAlt = IO_KeyDown(18);
    io.KeySuper = IO_KeyDown(91) || IO_KeyDown(92);
    for (int32_t vk = 0; vk < 256; ++vk)
        io.KeysDown[vk] = IO_KeyDown(vk);
}

// Does nothing when a UI frame is already open, so it can be called more than once per frame.
void StartUIFrame()
{
    if (!s.context || s.uiFrameBegun) return;
    UseContext();
    // Font changes have to come before NewFrame, because ImGui locks the atlas from there until
    // the frame ends.
    if (DebugView_ProcessFontRequests()) CreateFontTexture();
    FeedInput();
    if (!FontTextureReady() || !ImGui::GetIO().Fonts->IsBuilt()) CreateFontTexture();
    ImGui::NewFrame();
    Plot_NewFrame();
    s.uiFrameBegun = true;
    ++s.uiFrames;
}

// Sets up a view in back-buffer pixels with an identity world matrix, so vertices can be given
// directly in pixels.
void SetupRenderState(float w, float h)
{
    Win32_SetView2D(0.0f, 0.0f, w, h, 0.0f);
    float identity[16];
    Matrix_Identity(identity);
    Matrix_Set(MATRIX_WORLD, identity);
    RenderStateManager& rs = g_RenderStateManager;
    rs.SetRenderState(8, 0);
    rs.SetRenderState(1, 0);
    rs.SetRenderState(21, 0);
    rs.SetRenderState(13, 0);
    rs.SetRenderState(12, 1);
}

// The values go into a single set of slots in s, so a NoteStates and RestoreStates pair must
// finish before another starts. DebugView_DrawMainWindow keeps to this by drawing the UI
// completely before the panels.
void NoteStates()
{
    g_RenderStateManager.Push();
    for (int32_t i = 0; i < 4; ++i)
        s.savedStates[i] = g_RenderStateManager.GetRenderState(kNotedStates[i]);
    Matrix_Get(MATRIX_WORLD, s.savedWorld);
    Matrix_Get(MATRIX_VIEW, s.savedView);
    Matrix_Get(MATRIX_PROJECTION, s.savedProjection);
}

void RestoreStates()
{
    // Vertices still in the batch belong to the overlay's states and must be drawn before those
    // are put back.
    Graphics_FlushBatch();
    for (int32_t i = 0; i < 4; ++i)
        g_RenderStateManager.SetRenderState(kNotedStates[i], s.savedStates[i]);
    g_RenderStateManager.SetRenderState(12, 1);
    Matrix_SetMatrices(s.savedWorld, s.savedView, s.savedProjection);
    Graphics_SetViewDirty();
    g_RenderStateManager.Pop(true);
}

// The UI's draw lists through the engine's batch: one scissored triangle
// list per command, on the command's texture.
void RenderDrawData(ImDrawData* data)
{
    if (!data || !g_pGraphicsDevice) return;
    const float fbW = data->DisplaySize.x * data->FramebufferScale.x;
    const float fbH = data->DisplaySize.y * data->FramebufferScale.y;
    if (fbW <= 0 || fbH <= 0) return;
    NoteStates();
    SetupRenderState(fbW, fbH);
    const ImVec2 origin = data->DisplayPos, scale = data->FramebufferScale;
    for (int32_t n = 0; n < data->CmdListsCount; ++n)
    {
        const ImDrawList* list = data->CmdLists[n];
        for (const ImDrawCmd& cmd : list->CmdBuffer)
        {
            // A callback command carries no triangles. The reset marker is a special pointer value
            // and not a callable function, so it has to be recognised before the call.
            if (cmd.UserCallback)
            {
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState)
                    SetupRenderState(fbW, fbH);
                else
                    cmd.UserCallback(list, &cmd);
                continue;
            }
            // Clip rectangles are in UI units: (10, 20)-(110, 70) with origin 0 and scale 2
            // becomes a scissor at (20, 40) of size 200x100.
            const float x0 = (cmd.ClipRect.x - origin.x) * scale.x, y0 = (cmd.ClipRect.y - origin.y) * scale.y;
            const float x1 = (cmd.ClipRect.z - origin.x) * scale.x, y1 = (cmd.ClipRect.w - origin.y) * scale.y;
            if (x1 <= x0 || y1 <= y0 || cmd.ElemCount == 0) continue;
            // The scissor applies when the batch is drawn, so vertices of the previous command
            // must go out before the rectangle changes.
            Graphics_FlushBatch();
            Graphics_SetScissorRect(int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0));
            // Texture ids in the UI are DeviceTexture pointers, as CreateFontTexture stores them;
            // an image drawn in a window must pass the same type.
            auto* texture = static_cast<DeviceTexture*>(cmd.TextureId);
            const ImDrawIdx* indices = list->IdxBuffer.Data + cmd.IdxOffset;
            // Indices count from the command's own VtxOffset, which ImGui uses because
            // DebugView_Init sets RendererHasVtxOffset.
            const ImDrawVert* vertices = list->VtxBuffer.Data + cmd.VtxOffset;
            // The batch takes at most its capacity at once: whole triangles in chunks.
            const uint32_t chunk = 3 * 2048;
            // The chunk of 6144 is a multiple of 3, so no triangle is split: 15000 indices go out
            // as 6144, 6144 and 2712.
            for (uint32_t done = 0; done < cmd.ElemCount; done += chunk)
            {
                const uint32_t count = std::min(chunk, cmd.ElemCount - done);
                auto* out = static_cast<TexturedVertex*>(
                    Vertex_AllocVerts(kPrimTriangleList, texture, 24, int32_t(count)));
                // Drops the rest of this command only; the following commands are still tried.
                if (!out) break;
                for (uint32_t i = 0; i < count; ++i)
                {
                    // The batch is given a plain triangle list, so the indices are resolved here
                    // and shared vertices are written repeatedly.
                    const ImDrawVert& v = vertices[indices[done + i]];
                    out[i] = {v.uv.x, v.uv.y, v.col, (v.pos.x - origin.x) * scale.x, (v.pos.y - origin.y) * scale.y,
                              0.0f};
                }
            }
        }
    }
    RestoreStates();
    // The full scissor comes back only after RestoreStates, whose flush still needs the last
    // command's rectangle.
    int32_t bw = 0, bh = 0;
    Graphics_GetBackBufferSize(&bw, &bh);
    Graphics_SetScissorRect(0, 0, bw, bh);
}

// Returns true when clicked. The new scale reaches ImGui in the next FeedInput, so the frame being
// built keeps one scale throughout.
bool MenuItemScale(const char* label, float value, bool marked)
{
    if (ImGui::MenuItem(label, nullptr, marked))
    {
        g_DebugOverlayScale = value;
        return true;
    }
    return false;
}

void DrawMainMenu()
{
    if (!ImGui::BeginMainMenuBar()) return;
    if (ImGui::BeginMenu("Debug"))
    {
        // The item toggles the window's open flag directly; StoreOpen later carries it into the
        // visible word.
        for (OVDebugWindowBase* w = s.windows; w; w = w->next)
            ImGui::MenuItem(w->name, nullptr, &w->open);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Views"))
    {
        if (OVDebugViewControl* root = DebugView_GetViewRoot())
            for (DBGView* v = root->first; v; v = v->next)
                ImGui::MenuItem(v->name.c_str(), nullptr, &v->visible);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("System"))
    {
        if (ImGui::BeginMenu("Scale"))
        {
            // A copy, so the marks are all judged against the same value even if one of the items
            // changes the scale.
            const float sc = g_DebugOverlayScale;
            MenuItemScale("x0.5", 0.5f, sc <= 0.5f);
            MenuItemScale("x1", 1.0f, sc == 1.0f);
            MenuItemScale("x2", 2.0f, sc == 2.0f);
            MenuItemScale("x3", 3.0f, sc == 3.0f);
            MenuItemScale("x4", 4.0f, sc == 4.0f);
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Alpha"))
        {
            const float a = g_DebugOverlayAlpha;
            if (ImGui::MenuItem("0.5", nullptr, a <= 0.5f)) g_DebugOverlayAlpha = 0.5f;
            if (ImGui::MenuItem("0.8", nullptr, a == 0.8f)) g_DebugOverlayAlpha = 0.8f;
            if (ImGui::MenuItem("1.0", nullptr, a == 1.0f)) g_DebugOverlayAlpha = 1.0f;
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    // Starts the version text 400 units from the right edge, at 560 on a 960-unit bar, but never
    // over the menus when the bar is narrow.
    ImGui::SetCursorPosX(std::max(ImGui::GetWindowWidth() - 400.0f, ImGui::GetCursorPosX()));
    char text[512];
    int n = std::snprintf(text, sizeof text, "Orvane v%d.%d.%d.%d", kVersion[0], kVersion[1], kVersion[2],
                          kVersion[3]);
    // snprintf returns the length it wanted to write, so the game's part is appended only if the
    // first part fitted.
    if (g_Header.header && n > 0 && size_t(n) < sizeof text)
        std::snprintf(text + n, sizeof text - size_t(n), " - v%d.%d.%d.%d %s", g_Options.versionMajor,
                      g_Options.versionMinor, g_Options.versionRevision, g_Options.versionBuild,
                      g_Header.displayName.c_str());
    ImGui::TextUnformatted(text);
    ImGui::EndMainMenuBar();
}

// Takes the length of the "Total" marker in microseconds. A total of 8000 gives realFPS 125; with
// a present of 2000 on top, the other figures use 10000 and get 100.
void UpdateStats(int64_t total)
{
    DebugFrameStats& st = s.stats;
    st.realFPS = total > 0 ? float(1000000.0 / double(total)) : 0.0f;
    const int64_t withPresent = total + int64_t(Graphics_GetPresentDuration());
    const int32_t fps = withPresent > 0 ? int32_t(1000000.0 / double(withPresent)) : 0;
    // The first 100 frames are left out of the minimum, maximum and average, and frame 101 seeds
    // them. The average is a running one in which the newest frame weighs half: 60 followed by 100
    // gives 80.
    if (++st.frames > 100)
    {
        if (st.frames == 101)
            st.minFPS = st.maxFPS = st.averageFPS = fps;
        st.minFPS = std::min(st.minFPS, fps);
        st.maxFPS = std::max(st.maxFPS, fps);
        st.averageFPS = (st.averageFPS + fps) / 2;
    }
}

// The audio sync-group and texture-group panels follow their bits even with
// the overlay closed.
} // namespace

// ---------------------------------------------------------------------------
// Windows.

void OVDebugWindowBase::SyncOpen()
{
    // A window with bit 0 has no place in the visible word and keeps its own flag. Masking the
    // open bit keeps the overlay's master switch from counting as a window.
    if (bit != 0) open = (bit & g_DebugOverlayVisible & ~kOverlayOpenBit) != 0;
}

void OVDebugWindowBase::BeforeBegin()
{
    // SetNextWindow calls apply to the next Begin, so this must run directly before the window's
    // Draw.
    ImGui::SetNextWindowCollapsed((bit & g_DebugOverlayCollapsed & ~kOverlayOpenBit) != 0, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(g_DebugOverlayAlpha);
}

void OVDebugWindowBase::StoreCollapsed()
{
    // Asks about ImGui's current window, so it must be called between the window's Begin and End.
    if (ImGui::IsWindowCollapsed())
        g_DebugOverlayCollapsed |= bit & ~kOverlayOpenBit;
    else
        g_DebugOverlayCollapsed &= ~(bit & ~kOverlayOpenBit);
}

void OVDebugWindowBase::StoreOpen()
{
    if (bit == 0) return;
    if (open)
        g_DebugOverlayVisible |= bit & ~kOverlayOpenBit;
    else
        g_DebugOverlayVisible &= ~(bit & ~kOverlayOpenBit);
}

// ---------------------------------------------------------------------------

void DebugView_Init()
{
    s.frameBudget = 66666.664;
    s.markerCount = s.stackDepth = 0;
    // Needs a device. The null tests here and below let a later DebugView_Init add what an earlier
    // call could not create, without building the rest twice.
    if (!s.debugFont && g_pGraphicsDevice) s.debugFont = EmbeddedImage_CreateTexture(kBuiltInFontImage);
    s.lineHeight = g_BuiltInFontGlyphs['@' - kBuiltInFontFirst][3] + 2;
    if (!s.context)
    {
        IMGUI_CHECKVERSION();
        s.context = ImGui::CreateContext();
        UseContext();
        ImGui::StyleColorsDark();
        ImGuiIO& io = ImGui::GetIO();
        io.BackendPlatformName = "imgui_impl_OV";
        io.BackendRendererName = "imgui_impl_ov_gfx";
        io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_RendererHasVtxOffset;
        // The settings file is read and written through the save area, not by the library.
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        for (const KeyPair& k : kKeyMap)
            io.KeyMap[k.key] = k.vk;
        // Copy and paste in the overlay's fields go through the system clipboard.
        io.SetClipboardTextFn = [](void*, const char* text) { Host_Dialogs().SetClipboardText(text); };
        // ImGui takes a plain pointer, so the static string keeps the text alive until the next
        // paste.
        io.GetClipboardTextFn = [](void*) -> const char*
        {
            static std::string text;
            text = Host_Dialogs().GetClipboardText();
            return text.c_str();
        };
        LoadSettings();
        Console_SetOutputHook(DebugView_LogOutput);
        // The command line and options.ini seed the state word.
        g_DebugOverlayVisible |= g_RunnerOptions.debugOverlayMask;
        g_DebugOverlayCollapsed |= g_RunnerOptions.debugOverlayCollapsed;
    }
    UseContext();
    if (!s.windows)
    {
        auto* fps = new OVFPSWindow();
        auto* log = new OVLogWindow();
        auto* audio = new OVAudioWindow();
        OVDebugViewControl* views = DebugView_GetViewRoot();
        fps->next = log;
        log->next = audio;
        audio->next = views;
        s.windows = fps;
        OVAudioWindow::ResetSampleRange();
    }
}

void DebugView_Shutdown()
{
    if (s.context)
    {
        UseContext();
        // An open UI frame has to be ended before its context is destroyed, and the settings are
        // saved while the context still exists.
        if (s.uiFrameBegun) ImGui::EndFrame();
        SaveSettings(true);
        Console_SetOutputHook(nullptr);
        ImGui::DestroyContext(s.context);
        s.context = nullptr;
    }
    if (s.fontTexture >= 0 && Texture_GetSlot(s.fontTexture)) Texture_Free(s.fontTexture);
    s.fontTexture = -1;
    s.debugFont = nullptr;
    // The view root is the last window and belongs to the views.
    for (OVDebugWindowBase* w = s.windows; w;)
    {
        // Read before the delete, which takes the link with it.
        OVDebugWindowBase* next = w->next;
        if (w != DebugView_GetViewRoot()) delete w;
        w = next;
    }
    s.windows = nullptr;
    DebugView_FreeViews();
    Plot_Shutdown();
    s.uiFrameBegun = s.frameBegun = false;
    s.uiFrames = 0;
    s.markerCount = s.stackDepth = 0;
    s.stats = {};
}

bool DebugView_IsInitialised()
{
    return s.context != nullptr;
}

OVDebugWindowBase* DebugView_GetWindows()
{
    return s.windows;
}

OVDebugWindowBase* DebugView_FindWindow(const char* name)
{
    for (OVDebugWindowBase* w = s.windows; w; w = w->next)
        if (std::strcmp(w->name, name) == 0) return w;
    return nullptr;
}

void DebugView_BeginFrame()
{
    // Set before TimingBegin, which would otherwise find no frame and call back into this function
    // without end. "Total" opens after StartUIFrame, so starting the UI frame is not counted in
    // it.
    s.frameBegun = true;
    s.markerCount = s.stackDepth = 0;
    StartUIFrame();
    DebugView_TimingBegin(0xFF000080u, "Total");
}

void DebugView_TimingBegin(uint32_t colour, const char* label)
{
    // Without the overlay (no device, headless) nobody reads the markers.
    if (!s.context) return;
    // A phase timed before the frame was begun begins it, so its marker still lands under "Total".
    if (!s.frameBegun) DebugView_BeginFrame();
    if (s.markerCount >= kMaxTimingMarkers)
    {
        // Nothing is recorded, but the matching end still pops.
        if (s.stackDepth < kMaxTimingMarkers) s.stack[s.stackDepth++] = -1;
        return;
    }
    DebugTimingMarker& m = s.markers[s.markerCount];
    // A marker that is never closed therefore has zero length instead of a stale end time.
    m.start = m.end = Timing_GetTime();
    m.colour = colour;
    m.label = label;
    // No bound check is needed for the stack: until the marker table is full, it never holds more
    // entries than there are markers.
    s.stack[s.stackDepth++] = s.markerCount++;
}

void DebugView_TimingEnd()
{
    // Ends without a matching begin are ignored, including those arriving after
    // DebugView_DrawMainWindow has emptied the stack.
    if (s.stackDepth == 0) return;
    const int32_t index = s.stack[--s.stackDepth];
    if (index >= 0) s.markers[index].end = Timing_GetTime();
}

// The markers stay readable after the frame is drawn, until the next DebugView_BeginFrame resets
// the count.
const DebugTimingMarker* DebugView_GetMarkers(int32_t* count)
{
    *count = s.markerCount;
    return s.markers;
}

double DebugView_GetFrameBudget()
{
    return s.frameBudget;
}

const DebugFrameStats& DebugView_GetFrameStats()
{
    return s.stats;
}

float Debug_GetMeasuredFrameRate()
{
    return s.stats.realFPS;
}

void DebugView_DrawMainWindow()
{
    if (!s.frameBegun) DebugView_BeginFrame();
    // "Total" is the outermost marker: closing one closes it when the phases
    // closed theirs.
    if (s.stackDepth > 0)
    {
        const int32_t index = s.stack[s.stackDepth - 1];
        if (index >= 0) s.markers[index].end = Timing_GetTime();
    }
    s.stackDepth = 0;
    // Marker 0 is "Total", since DebugView_BeginFrame resets the count and opens it first. Without
    // a context there are no markers and the statistics stay as they were.
    if (s.markerCount > 0) UpdateStats(s.markers[0].end - s.markers[0].start);

    if (s.context && s.uiFrameBegun)
    {
        UseContext();
        // NewFrame has already run, so the UI frame must be closed on both paths: Render does so
        // itself, and the closed overlay calls EndFrame.
        if (g_DebugOverlayVisible & kOverlayOpenBit)
        {
            // Runs before the menu so that its check marks show the current visible word.
            for (OVDebugWindowBase* w = s.windows; w; w = w->next)
                w->SyncOpen();
            DrawMainMenu();
            for (OVDebugWindowBase* w = s.windows; w; w = w->next)
            {
                if (!w->open) continue;
                w->BeforeBegin();
                w->Draw();
                w->AfterDraw();
            }
            ImGui::Render();
            RenderDrawData(ImGui::GetDrawData());
            // Waits until the menu and the windows have run, since both can change the open flags.
            for (OVDebugWindowBase* w = s.windows; w; w = w->next)
                w->StoreOpen();
        }
        else
            ImGui::EndFrame();
        s.uiFrameBegun = false;
        SaveSettings(false);
    }

    if (g_pGraphicsDevice && (g_DebugOverlayVisible & (kOverlaySyncGroupBit | kOverlayTextureGroupBit)))
    {
        DebugView_ApplyGraphicsSettings();
        DebugView_DrawPanels();
        DebugView_RestoreGraphicsSettings();
    }
    s.frameBegun = false;
}

void DebugView_AddInputChar(uint32_t character)
{
    if (!s.context) return;
    UseContext();
    // ImGui queues the character for its next NewFrame, so input may arrive between UI frames.
    ImGui::GetIO().AddInputCharacter(character);
}

void DebugView_DeviceResetHook() {}

// ---------------------------------------------------------------------------
// The built-in debug font.

void DebugView_ApplyGraphicsSettings()
{
    NoteStates();
    float w, h;
    WindowSize(&w, &h);
    SetupRenderState(w, h);
    Graphics_SetTexture(0, s.debugFont);
}

void DebugView_RestoreGraphicsSettings()
{
    Graphics_SetTexture(0, nullptr);
    RestoreStates();
}

int32_t DebugView_GetTextLineHeight()
{
    // The font is built in, so the height is known before the overlay starts.
    return g_BuiltInFontGlyphs['@' - kBuiltInFontFirst][3] + 2;
}

namespace
{
// While set, FillRect and DrawTextOutlined also append their calls here, even without a device.
// The vector belongs to whoever passed it to DebugView_RecordPanelCalls, who must pass null before
// destroying it.
std::vector<DebugPanelCall>* g_panelCalls = nullptr;

// An entry holds the glyph's x, y, width and height in the font texture. The unsigned parameter
// keeps bytes above 127 from becoming negative indices.
const uint8_t* Glyph(unsigned char c)
{
    const int32_t i = int32_t(c) - kBuiltInFontFirst;
    return i >= 0 && i < kBuiltInFontCount ? g_BuiltInFontGlyphs[i] : nullptr;
}
} // namespace

// Returns the width advanced in pixels, also without a device, when only the drawing is skipped. A
// negative maxChars means the whole string.
int32_t DebugView_DrawText(float x, float y, float xScale, float yScale, uint32_t colour, const char* text,
                           int32_t maxChars)
{
    if (!text) return 0;
    const float x0 = std::trunc(x);
    float cx = x0;
    const float cy = std::trunc(y);
    for (int32_t i = 0; text[i] && (maxChars < 0 || i < maxChars); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t')
        {
            // Tab stops lie 64 pixels apart from the start of the text. The added 1 makes a tab
            // always move on: offset 63 goes to 64, and offset 64 goes to 128.
            cx = x0 + std::ceil((cx - x0 + 1.0f) / 64.0f) * 64.0f;
            continue;
        }
        const uint8_t* g = Glyph(c);
        if (!g) continue; // outside the table: nothing drawn, no advance
        const float w = float(g[2]) * xScale, h = float(g[3]) * yScale;
        if (c != ' ' && g_pGraphicsDevice && s.debugFont)
        {
            auto* v = static_cast<TexturedVertex*>(Vertex_AllocVerts(kPrimTriangleList, s.debugFont, 24, 6));
            if (v)
            {
                // Texture coordinates assume a font image of 256x128 texels.
                const float u0 = float(g[0]) / 256.0f, v0 = float(g[1]) / 128.0f;
                const float u1 = float(g[0] + g[2]) / 256.0f, v1 = float(g[1] + g[3]) / 128.0f;
                v[0] = {u0, v0, colour, cx, cy, 0.7f};
                v[1] = {u1, v0, colour, cx + w, cy, 0.7f};
                v[2] = {u1, v1, colour, cx + w, cy + h, 0.7f};
                v[3] = v[2];
                v[4] = {u0, v1, colour, cx, cy + h, 0.7f};
                v[5] = v[0];
            }
        }
        cx += w;
    }
    return int32_t(cx - x0);
}

int32_t DebugView_DrawTextOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
{
    // Longer output is cut to 2183 characters plus the terminator.
    char text[2184];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Recorded as one call, although five copies of the text are drawn.
    if (g_panelCalls) g_panelCalls->push_back({false, x, y, 0, 0, outline, colour, text});
    // Four copies shifted diagonally by one pixel form the outline. They share one depth with the
    // text, so the text is submitted last to lie on top.
    DebugView_DrawText(x - 1, y - 1, 1, 1, outline, text, -1);
    DebugView_DrawText(x + 1, y - 1, 1, 1, outline, text, -1);
    DebugView_DrawText(x - 1, y + 1, 1, 1, outline, text, -1);
    DebugView_DrawText(x + 1, y + 1, 1, 1, outline, text, -1);
    // The 2 extra pixels cover the outline on both sides: text 40 wide returns 42.
    return DebugView_DrawText(x, y, 1, 1, colour, text, -1) + 2;
}

// Measures at scale 1 and, unlike DebugView_DrawText, applies no tab stops.
int32_t DebugView_TextWidth(const char* text, int32_t maxChars)
{
    if (!text) return 0;
    int32_t width = 0;
    for (int32_t i = 0; text[i] && (maxChars < 0 || i < maxChars); ++i)
        if (const uint8_t* g = Glyph(static_cast<unsigned char>(text[i]))) width += g[2];
    return width;
}

void DebugView_FillRect(float x, float y, float w, float h, uint32_t colour)
{
    if (g_panelCalls) g_panelCalls->push_back({true, x, y, w, h, 0, colour, {}});
    if (!g_pGraphicsDevice) return;
    // The layout must match the stride of 16 passed below: three floats and a colour, 4 bytes
    // each.
    struct V
    {
        float x, y, z;
        uint32_t colour;
    };
    auto* v = static_cast<V*>(Vertex_AllocVerts(kPrimTriangleStrip, nullptr, 16, 4));
    if (!v) return;
    // Strip order is top left, top right, bottom left, bottom right, which makes two triangles
    // from four vertices.
    v[0] = {x, y, 0.7f, colour};
    v[1] = {x + w, y, 0.7f, colour};
    v[2] = {x, y + h, 0.7f, colour};
    v[3] = {x + w, y + h, 0.7f, colour};
}

void DebugView_RecordPanelCalls(std::vector<DebugPanelCall>* calls)
{
    g_panelCalls = calls;
}

void DebugView_DrawPanels()
{
    if (g_DebugOverlayVisible & kOverlaySyncGroupBit) AudioInterface_SyncGroupDebug();
    if (g_DebugOverlayVisible & kOverlayTextureGroupBit) TextureLoadManager::DrawDebugPanel();
}
