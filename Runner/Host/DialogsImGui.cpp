/*
 * Runs text-entry, question, message and login dialogs by turning window messages into ImGui
 * input, building one frame of widgets, and drawing the result through the graphics device. Modal
 * and modeless dialogs share that path: the modal form loops over it until there is an answer,
 * while the modeless form advances the front dialog of a queue once per present. All dialogs share
 * one UI context and one renderer, whose device objects are made on first need. A device has to be
 * set first, or nothing can be shown. Entry points that switch the UI context put the caller's
 * back, except the frame builder, whose draw data is read from the current context.
 */
#include "Host/DialogsImGui.h"

#include "Host/Graphics.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace
{
ImGuiContext* g_context = nullptr;

// The dialogs draw with a UI context of their own; a caller drawing with
// another (the debug overlay) finds its own current again on return.
struct KeepCallerContext
{
    // Taken at construction, so the guard must be declared before anything that switches contexts.
    ImGuiContext* saved = ImGui::GetCurrentContext();
    ~KeepCallerContext() { ImGui::SetCurrentContext(saved); }
};

// Makes the dialogs' context current and sets its display size, creating it on the first call. It
// does not restore the previous context; callers that must do so hold a KeepCallerContext.
void EnsureContext(float width, float height)
{
    if (!g_context)
    {
        g_context = ImGui::CreateContext();
        // Creating a context does not make it current when another already is, so it is selected
        // explicitly before its IO is touched.
        ImGui::SetCurrentContext(g_context);
        ImGuiIO& io = ImGui::GetIO();
        // Null names keep ImGui from writing its settings and log files to disk.
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // ImGui needs a built atlas before its first frame. Building it here lets frames be made
        // with no renderer present.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h); // builds the font atlas
        // The keys ImGui needs, under their virtual-key codes.
        const std::pair<ImGuiKey, int> keys[] = {
            {ImGuiKey_Tab, 0x09},     {ImGuiKey_LeftArrow, 0x25}, {ImGuiKey_RightArrow, 0x27},
            {ImGuiKey_UpArrow, 0x26}, {ImGuiKey_DownArrow, 0x28}, {ImGuiKey_Home, 0x24},
            {ImGuiKey_End, 0x23},     {ImGuiKey_Delete, 0x2E},    {ImGuiKey_Backspace, 0x08},
            {ImGuiKey_Enter, 0x0D},   {ImGuiKey_Escape, 0x1B},    {ImGuiKey_KeyPadEnter, 0x0D},
            {ImGuiKey_A, 'A'},        {ImGuiKey_C, 'C'},          {ImGuiKey_V, 'V'},
            {ImGuiKey_X, 'X'},        {ImGuiKey_Z, 'Z'},          {ImGuiKey_Insert, 0x2D},
        };
        // KeyMap gives the index into KeysDown for each ImGui key. Feed indexes that table by
        // virtual-key code, so the codes themselves are the values here.
        for (const auto& [key, vk] : keys)
            io.KeyMap[key] = vk;
    }
    ImGui::SetCurrentContext(g_context);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(std::max(width, 1.0f), std::max(height, 1.0f));
    // A fixed step: ImGui's timers, such as the caret blink, advance per frame built and not by
    // the clock.
    io.DeltaTime = 1.0f / 60.0f;
}

// Window messages as ImGui input; the key state is kept in ImGui's table.
void Feed(const std::vector<HostMessage>& input)
{
    ImGuiIO& io = ImGui::GetIO();
    for (const HostMessage& m : input)
    {
        // The 16-bit halves are signed, since the pointer can be left of or above the client area:
        // a low word of 0xFFF6 becomes -10, not 65526.
        const int16_t x = int16_t(Host_LoWord(uintptr_t(m.lParam)));
        const int16_t y = int16_t(Host_HiWord(uintptr_t(m.lParam)));
        switch (m.message)
        {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP:
            // KeysDown has 512 entries, so larger codes are ignored. System key messages count as
            // well, so that a key pressed or released with Alt held keeps its state right.
            if (m.wParam < 512) io.KeysDown[m.wParam] = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
            if (m.wParam == VK_CONTROL) io.KeyCtrl = io.KeysDown[VK_CONTROL];
            if (m.wParam == VK_SHIFT) io.KeyShift = io.KeysDown[VK_SHIFT];
            break;
        case WM_CHAR:
            // Control characters are dropped because Backspace, Tab, Enter and the like already
            // act through the key table; as text they would be entered twice or as junk.
            if (m.wParam >= 32 && m.wParam != 127) io.AddInputCharacter(unsigned(m.wParam));
            break;
        case WM_MOUSEMOVE:
            io.MousePos = ImVec2(x, y);
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            io.MousePos = ImVec2(x, y);
            io.MouseDown[0] = m.message == WM_LBUTTONDOWN;
            break;
        default:
            break;
        }
    }
}

// Copies text into a buffer, cut on a character boundary so the buffer holds
// whole UTF-8 characters and its terminator.
void CopyBounded(char* out, size_t capacity, const std::string& text)
{
    // One byte is kept for the terminator, so capacity must be at least 1. While the first byte
    // left out is a UTF-8 continuation byte (10xxxxxx), the cut moves back. With capacity 4 and
    // bytes 61 62 C3 A9, n starts at 3, text[3] is A9, so n becomes 2 and only "ab" is copied.
    // Text that fits skips the loop.
    size_t n = std::min(text.size(), capacity - 1);
    while (n > 0 && n < text.size() && (uint8_t(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

// Lays out the one window of a dialog and records a pressed button in ui.answer, which otherwise
// keeps its value. Must run between NewFrame and Render.
void Build(HostDialogUi& ui)
{
    const HostTextDialog& d = ui.dialog;
    const bool login = d.kind == HostTextDialogKind::Login;
    // ImGui shows the part before "###" and takes the window's identity from the rest. Caption
    // "Name" with serial 3 gives "Name###orvane_dialog3", so two dialogs with the same caption
    // remain separate windows.
    const std::string title =
        (login ? std::string("Login") : d.caption) + "###orvane_dialog" + std::to_string(ui.serial);
    ImGuiIO& io = ImGui::GetIO();
    // The pivot of 0.5, 0.5 puts the window's centre, not its corner, at the middle of the
    // display.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // A height of 0 lets ImGui fit the window to its contents; the width shrinks below 480 on a
    // narrow display.
    ImGui::SetNextWindowSize(ImVec2(std::min(480.0f, io.DisplaySize.x), 0.0f), ImGuiCond_Always);
    ImGui::Begin(title.c_str(), nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings);
    const bool escape = ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Escape], false);
    switch (d.kind)
    {
    case HostTextDialogKind::Input:
    {
        ImGui::TextWrapped("%s", d.prompt.c_str());
        // Focus goes to the next widget submitted, so this precedes the edit field. It is done on
        // the first frame only; repeated, it would keep pulling focus back from the buttons.
        if (!ui.focusSet) ImGui::SetKeyboardFocusHere();
        ui.focusSet = true;
        const bool enter =
            ImGui::InputText("##edit", ui.text, sizeof ui.text, ImGuiInputTextFlags_EnterReturnsTrue);
        if (ImGui::Button("OK") || enter) ui.answer = HOST_DIALOG_OK;
        ImGui::SameLine();
        // Tested after OK, so Cancel wins if both happen in the same frame.
        if (ImGui::Button("Cancel") || escape) ui.answer = HOST_DIALOG_CANCEL;
        break;
    }
    case HostTextDialogKind::Question:
        // Only Yes or No end the question; Escape does nothing.
        ImGui::TextWrapped("%s", d.prompt.c_str());
        // Yes and No travel as the OK and Cancel codes, so callers handle one set of answers for
        // every kind.
        if (ImGui::Button("Yes")) ui.answer = HOST_DIALOG_OK;
        ImGui::SameLine();
        if (ImGui::Button("No")) ui.answer = HOST_DIALOG_CANCEL;
        break;
    case HostTextDialogKind::Message:
        ImGui::TextWrapped("%s", d.prompt.c_str());
        if (ImGui::Button("OK")) ui.answer = HOST_DIALOG_OK;
        break;
    case HostTextDialogKind::Login:
    {
        if (!ui.focusSet) ImGui::SetKeyboardFocusHere();
        ui.focusSet = true;
        const bool enter1 =
            ImGui::InputText("Username", ui.text, sizeof ui.text, ImGuiInputTextFlags_EnterReturnsTrue);
        const bool enter2 =
            ImGui::InputText("Password", ui.password, sizeof ui.password,
                             ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
        // Enter in either field submits the login; it does not move from user name to password.
        if (ImGui::Button("OK") || enter1 || enter2) ui.answer = HOST_DIALOG_OK;
        ImGui::SameLine();
        if (ImGui::Button("Cancel") || escape) ui.answer = HOST_DIALOG_CANCEL;
        break;
    }
    }
    ImGui::End();
}

struct ModelessDialog
{
    HostDialogUi ui;
    HostDialogAnswerFn done;
    void* user;
};
// The front entry is the dialog on screen; later ones wait behind it in the order they were
// opened. Held by pointer, a dialog stays at its address when the vector grows.
std::vector<std::unique_ptr<ModelessDialog>> g_modeless;
// Window input held for the open modeless dialog until its next frame.
std::vector<HostMessage> g_pending;

// Draws ImGui's frames on the graphics device with a program of its own:
// positions in pixels, one texture (the font atlas), scissor rectangles.
// The device has no indexed draw, so index lists are expanded.
struct DialogRenderer
{
    HostGraphicsDevice* device = nullptr;
    void (*drawBackground)() = nullptr;
    void (*statesChanged)() = nullptr;
    bool failed = false; // objects could not be made on this device
    HostProgram* program = nullptr;
    HostInputLayout* layout = nullptr;
    HostBuffer* vertices = nullptr;
    // Size of the vertex buffer in bytes; 0 while there is none.
    uint32_t capacity = 0;
    HostTexture* font = nullptr;
    HostBlendState* blend = nullptr;
    HostRasterizerState* raster = nullptr;
    HostDepthStencilState* depth = nullptr;
    HostSamplerState* sampler = nullptr;
    int32_t transform = -1;
    // Kept between frames so its storage is reused.
    std::vector<ImDrawVert> expanded;
};
DialogRenderer g_renderer;

// u_Transform holds the scale in xy and the offset in zw, which is all a pixel-to-clip mapping
// without rotation needs.
const char kDialogVertex[] = R"(#version 330 core
uniform vec4 u_Transform;
in vec2 in_Position;
in vec2 in_TextureCoord;
in vec4 in_Colour;
out vec2 v_TextureCoord;
out vec4 v_Colour;
void main()
{
    v_TextureCoord = in_TextureCoord;
    v_Colour = in_Colour;
    gl_Position = vec4(in_Position * u_Transform.xy + u_Transform.zw, 0.0, 1.0);
}
)";
const char kDialogFragment[] = R"(#version 330 core
uniform sampler2D u_Texture;
in vec2 v_TextureCoord;
in vec4 v_Colour;
out vec4 o_Colour;
void main() { o_Colour = v_Colour * texture(u_Texture, v_TextureCoord); }
)";

// Dialogs are laid out on the image they are drawn into.
void DisplaySize(float* w, float* h)
{
    // The back buffer's size is preferred because the renderer maps vertices onto that image; the
    // window's client size serves only while no device is set.
    int32_t cw = 640, ch = 480;
    if (HostGraphicsDevice* d = g_renderer.device)
    {
        cw = int32_t(d->GetBackBuffer()->desc.width);
        ch = int32_t(d->GetBackBuffer()->desc.height);
    }
    else
        Host_GetClientSize(Host_GetMainWindow(), &cw, &ch);
    *w = float(cw);
    *h = float(ch);
}

// Frees the device objects and resets the renderer, keeping only the device and the two callbacks.
// Release ignores null, so this also cleans up after a creation that stopped halfway. The failed
// flag is cleared too.
void ReleaseRenderer()
{
    DialogRenderer& r = g_renderer;
    if (HostGraphicsDevice* d = r.device)
    {
        d->Release(r.program);
        d->Release(r.layout);
        d->Release(r.vertices);
        d->Release(r.font);
        d->Release(r.blend);
        d->Release(r.raster);
        d->Release(r.depth);
        d->Release(r.sampler);
    }
    HostGraphicsDevice* device = r.device;
    void (*background)() = r.drawBackground;
    void (*changed)() = r.statesChanged;
    r = DialogRenderer{};
    r.device = device;
    r.drawBackground = background;
    r.statesChanged = changed;
}

// Makes the device objects once and reports whether drawing is possible. A set program marks a
// finished renderer, and a failure is remembered so that creation is not tried again each frame on
// the same device.
bool CreateRenderer()
{
    DialogRenderer& r = g_renderer;
    HostGraphicsDevice* d = r.device;
    if (!d || r.failed) return false;
    if (r.program) return true;
    const KeepCallerContext keep;
    // Needed here for the font atlas; the size is a placeholder that the next dialog frame
    // replaces.
    EnsureContext(640, 480);
    static const char* const kAttributes[] = {"in_Position", "in_TextureCoord", "in_Colour"};
    static const char* const kSamplers[] = {"u_Texture"};
    HostProgramDesc desc;
    desc.vertexText = kDialogVertex;
    desc.fragmentText = kDialogFragment;
    desc.attributes = kAttributes;
    desc.attributeCount = 3;
    desc.samplers = kSamplers;
    desc.samplerCount = 1;
    std::string log;
    // Element i feeds attribute i, so this order must match kAttributes. The colour is four bytes
    // scaled to 0..1.
    const HostInputElement elements[3] = {{HostElementFormat::Float2, offsetof(ImDrawVert, pos)},
                                          {HostElementFormat::Float2, offsetof(ImDrawVert, uv)},
                                          {HostElementFormat::UByte4Norm, offsetof(ImDrawVert, col)}};
    HostBlendDesc blend;
    blend.enable = true;
    blend.srcColour = 5; // source alpha
    blend.dstColour = 6; // inverse source alpha
    // Source alpha is added whole, so coverage accumulates: alpha 0.5 over an opaque target gives
    // 0.5 + 1 * 0.5 = 1. Weighted by itself, it would leave 0.75.
    blend.srcAlpha = 2;
    blend.dstAlpha = 6;
    HostRasterizerDesc raster;
    // No culling, so the winding of ImGui's triangles does not matter.
    raster.cull = HostCull::None;
    raster.scissorEnable = true;
    HostDepthStencilDesc depth;
    depth.depthEnable = false;
    depth.depthWrite = false;
    HostSamplerDesc sampler;
    sampler.filter = 0x15;
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    HostTextureDesc fontDesc;
    fontDesc.width = uint32_t(w);
    fontDesc.height = uint32_t(h);
    // The chain stops at the first failure; result codes below zero are errors.
    const bool ok = d->CreateProgram(desc, &r.program, &log) >= 0 &&
                    d->CreateInputLayout(elements, 3, &r.layout) >= 0 && d->CreateBlendState(blend, &r.blend) >= 0 &&
                    d->CreateRasterizerState(raster, &r.raster) >= 0 &&
                    d->CreateDepthStencilState(depth, &r.depth) >= 0 &&
                    d->CreateSamplerState(sampler, &r.sampler) >= 0 &&
                    d->CreateTexture(fontDesc, pixels, uint32_t(w) * 4, &r.font) >= 0;
    if (!ok)
    {
        ReleaseRenderer();
        // Set after the release, which would otherwise clear it.
        r.failed = true;
        return false;
    }
    r.transform = d->GetUniformLocation(r.program, "u_Transform");
    // Draw commands built from now on carry the font texture as their id. Each new font texture
    // has to be registered here again.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(r.font));
    return true;
}
} // namespace

void Host_DialogUiInit(HostDialogUi& ui, const HostTextDialog& dialog)
{
    const KeepCallerContext keep;
    ui.dialog = dialog;
    CopyBounded(ui.text, sizeof ui.text, dialog.text);
    CopyBounded(ui.password, sizeof ui.password, dialog.password);
    ui.focusSet = false;
    ui.answer = HOST_DIALOG_OPEN;
    static int serial = 0;
    // Never reset, so every dialog initialised gets a number, and with it a window identity, of
    // its own.
    ui.serial = ++serial;
    // Keys still held when the last dialog closed never sent their release to
    // it: a new dialog starts with nothing held.
    if (g_context)
    {
        ImGui::SetCurrentContext(g_context);
        ImGuiIO& io = ImGui::GetIO();
        std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
        std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
        io.KeyCtrl = io.KeyShift = io.KeyAlt = false;
    }
}

int Host_DialogUiFrame(HostDialogUi& ui, const std::vector<HostMessage>& input, float width, float height)
{
    EnsureContext(width, height);
    // Input goes in before NewFrame, which works out key presses and clicks by comparing the
    // tables with the previous frame.
    Feed(input);
    ImGui::NewFrame();
    Build(ui);
    ImGui::Render();
    return ui.answer;
}

void Host_DialogUiResult(const HostDialogUi& ui, HostTextDialog& out)
{
    // Copies the fields whatever the answer was; a cancelled dialog also hands back its edited
    // text.
    out.text = ui.text;
    out.password = ui.password;
}

// Blocks until there is an answer. The caller's dialog gets the edited texts when a button or key
// ends it, and is left untouched on a quit request or a drawing failure.
int Host_RunImGuiModal(HostTextDialog& dialog)
{
    const KeepCallerContext keep;
    if (!Host_DialogRendererReady()) return HOST_DIALOG_FAILED;
    // Input held for a modeless dialog is dropped, not replayed after the modal one ends.
    g_pending.clear();
    auto ui = std::make_unique<HostDialogUi>();
    Host_DialogUiInit(*ui, dialog);
    std::vector<HostMessage> input;
    for (;;)
    {
        input.clear();
        HostMessage m;
        bool quit = false;
        while (Host_PeekMessage(&m))
        {
            // A quit request ends the dialog as a Cancel and stays for the main loop.
            if (m.message == WM_QUIT || m.message == WM_CLOSE)
            {
                // The loop must stop right after posting, or it would fetch the same message
                // again.
                Host_PostMessage(m.window, m.message, m.wParam, m.lParam);
                quit = true;
                break;
            }
            input.push_back(m);
        }
        if (quit) return HOST_DIALOG_CANCEL;
        float w, h;
        DisplaySize(&w, &h);
        const int answer = Host_DialogUiFrame(*ui, input, w, h);
        // The game's last frame stays behind the dialog; the window keeps presenting.
        if (g_renderer.drawBackground) g_renderer.drawBackground();
        // Drawn after the background so that the dialog lies on top. The draw data belongs to the
        // context the frame call left current.
        if (!Host_RenderDialogDrawData(ImGui::GetDrawData())) return HOST_DIALOG_FAILED;
        g_renderer.device->Present(1);
        if (answer != HOST_DIALOG_OPEN)
        {
            Host_DialogUiResult(*ui, dialog);
            return answer;
        }
        // Keeps the loop from spinning when presenting does not wait for the display.
        SDL_Delay(16);
    }
}

// On false the dialog is not queued and done is never called.
bool Host_OpenImGuiModeless(const HostTextDialog& dialog, HostDialogAnswerFn done, void* user)
{
    if (!Host_DialogRendererReady()) return false;
    auto d = std::make_unique<ModelessDialog>();
    Host_DialogUiInit(d->ui, dialog);
    d->done = done;
    d->user = user;
    g_modeless.push_back(std::move(d));
    return true;
}

bool Host_DialogTakesMessage(const HostMessage& m)
{
    if (g_modeless.empty()) return false;
    switch (m.message)
    {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_CHAR:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        // Held, not handled at once, because ImGui takes its input per frame; the queue is emptied
        // at the next present.
        g_pending.push_back(m);
        return true;
    default:
        return false;
    }
}

bool Host_DrawModelessDialogsAtPresent()
{
    if (g_modeless.empty() || !Host_DialogRendererReady()) return false;
    std::vector<HostMessage> input;
    // Swapped out before drawing, so messages taken while the answer callback runs go to a fresh
    // queue for the next frame.
    input.swap(g_pending);
    Host_DrawModelessDialogs(input);
    return true;
}

void Host_DrawModelessDialogs(const std::vector<HostMessage>& input)
{
    const KeepCallerContext keep;
    if (g_modeless.empty() || !Host_DialogRendererReady()) return;
    ModelessDialog& d = *g_modeless.front();
    float w, h;
    DisplaySize(&w, &h);
    const int answer = Host_DialogUiFrame(d.ui, input, w, h);
    Host_RenderDialogDrawData(ImGui::GetDrawData());
    if (answer == HOST_DIALOG_OPEN) return;
    // The dialog leaves the queue before its callback runs, since the callback may open another
    // dialog and change the vector. The local owner keeps the texts alive during the call. A
    // waiting dialog first appears on the next frame.
    std::unique_ptr<ModelessDialog> closed = std::move(g_modeless.front());
    g_modeless.erase(g_modeless.begin());
    closed->done(closed->user, answer, closed->ui.text, closed->ui.password);
}

void Host_SetDialogDevice(HostGraphicsDevice* device, void (*drawBackground)(), void (*statesChanged)())
{
    if (device != g_renderer.device)
    {
        // The objects belong to the old device and are released through it, so switch devices
        // while the old one still exists. The reset also lets a new device try again after a
        // failure.
        ReleaseRenderer();
        g_renderer.device = device;
    }
    g_renderer.drawBackground = drawBackground;
    g_renderer.statesChanged = statesChanged;
}

bool Host_DialogRendererReady()
{
    return CreateRenderer();
}

// Works in two passes over the command lists: the first expands the indices into one vertex array,
// the second issues one draw per visible command. Both must walk the commands in the same order.
bool Host_RenderDialogDrawData(ImDrawData* data)
{
    DialogRenderer& r = g_renderer;
    if (!data || !CreateRenderer()) return false;
    HostGraphicsDevice* d = r.device;
    HostTexture* target = d->GetBackBuffer();
    const float width = float(target->desc.width), height = float(target->desc.height);
    // Also guards the divisions by width and height below.
    if (width <= 0 || height <= 0) return false;

    // Every list's triangles, indices expanded, one after another.
    r.expanded.clear();
    for (int n = 0; n < data->CmdListsCount; ++n)
    {
        const ImDrawList* list = data->CmdLists[n];
        for (const ImDrawCmd& cmd : list->CmdBuffer)
            for (unsigned int i = 0; i < cmd.ElemCount; ++i)
            {
                // Indices are relative to the command's vertex offset: with VtxOffset 100,
                // IdxOffset 30 and i = 2, entry 32 is read, and a value of 5 there means vertex
                // 105.
                const size_t index = size_t(cmd.VtxOffset) + list->IdxBuffer[int(cmd.IdxOffset + i)];
                // An index out of range adds a zeroed vertex instead of none, so that later
                // commands still start where the second pass expects.
                if (index < size_t(list->VtxBuffer.Size)) r.expanded.push_back(list->VtxBuffer[int(index)]);
                else r.expanded.push_back(ImDrawVert{});
            }
    }
    if (r.expanded.empty()) return true;
    const uint32_t bytes = uint32_t(r.expanded.size() * sizeof(ImDrawVert));
    if (bytes > r.capacity)
    {
        d->Release(r.vertices);
        r.vertices = nullptr;
        // Grows to twice the need, and to at least 64 KiB, so that small increases do not recreate
        // the buffer: 50,000 bytes give 100,000, and 10,000 give 65,536.
        r.capacity = std::max<uint32_t>(bytes * 2, 64 * 1024);
        if (d->CreateBuffer(HostBufferKind::Vertex, r.capacity, nullptr, &r.vertices) < 0)
        {
            // With capacity back at 0, the next frame tries the allocation again.
            r.capacity = 0;
            return false;
        }
    }
    d->UpdateBuffer(r.vertices, 0, r.expanded.data(), bytes, HostUpdate::Discard);

    d->SetRenderTargets(1, &target, nullptr);
    d->SetViewport(0, 0, width, height, 0, 1);
    const float factor[4] = {0, 0, 0, 0};
    d->SetBlendState(r.blend, factor, 0xFFFFFFFF);
    d->SetDepthStencilState(r.depth, 0);
    d->SetRasterizerState(r.raster);
    d->SetSamplers(0, 1, &r.sampler);
    d->SetProgram(r.program);
    d->SetInputLayout(r.layout);
    d->SetVertexBuffer(r.vertices, sizeof(ImDrawVert), 0);
    // Pixels, y down, to clip space with y up (row 0 is the top of every target).
    const ImVec2 origin = data->DisplayPos;
    // At 800 x 600 with origin 0, x = 800 maps to 800 * 2/800 - 1 = 1, y = 0 to 1 and y = 600 to
    // -1. The origin terms shift a display that does not start at 0, 0.
    const float transform[4] = {2.0f / width, -2.0f / height, -1.0f - 2.0f * origin.x / width,
                                1.0f + 2.0f * origin.y / height};
    // Uniforms go to the current program, so this has to follow SetProgram.
    d->SetUniformFloats(r.transform, 4, 1, transform);
    uint32_t start = 0;
    for (int n = 0; n < data->CmdListsCount; ++n)
    {
        const ImDrawList* list = data->CmdLists[n];
        for (const ImDrawCmd& cmd : list->CmdBuffer)
        {
            // ClipRect holds left, top, right and bottom in ImGui's coordinates; it is moved to
            // the target's origin and clamped to its edges.
            const float left = std::max(cmd.ClipRect.x - origin.x, 0.0f);
            const float top = std::max(cmd.ClipRect.y - origin.y, 0.0f);
            const float right = std::min(cmd.ClipRect.z - origin.x, width);
            const float bottom = std::min(cmd.ClipRect.w - origin.y, height);
            if (cmd.ElemCount > 0 && right > left && bottom > top)
            {
                d->SetScissorRect(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom));
                // Commands built before the font was registered carry no texture id and fall back
                // to the atlas.
                HostTexture* texture = cmd.TextureId ? reinterpret_cast<HostTexture*>(cmd.TextureId) : r.font;
                d->SetShaderResource(0, texture);
                d->Draw(HostPrimitive::TriangleList, cmd.ElemCount, start);
            }
            // Advances for skipped commands too, as their vertices were expanded all the same:
            // after a clipped command of 6, the next starts at 6.
            start += cmd.ElemCount;
        }
    }
    d->SetShaderResource(0, nullptr);
    if (r.statesChanged) r.statesChanged();
    return true;
}
