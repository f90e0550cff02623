#include "Host/DialogsImGui.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
ImGuiContext* g_context = nullptr;

void EnsureContext(float width, float height)
{
    if (!g_context)
    {
        g_context = ImGui::CreateContext();
        ImGui::SetCurrentContext(g_context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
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
        for (const auto& [key, vk] : keys)
            io.KeyMap[key] = vk;
    }
    ImGui::SetCurrentContext(g_context);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(std::max(width, 1.0f), std::max(height, 1.0f));
    io.DeltaTime = 1.0f / 60.0f;
}

// Window messages as ImGui input; the key state is kept in ImGui's table.
void Feed(const std::vector<HostMessage>& input)
{
    ImGuiIO& io = ImGui::GetIO();
    for (const HostMessage& m : input)
    {
        const int16_t x = int16_t(Host_LoWord(uintptr_t(m.lParam)));
        const int16_t y = int16_t(Host_HiWord(uintptr_t(m.lParam)));
        switch (m.message)
        {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP:
            if (m.wParam < 512) io.KeysDown[m.wParam] = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
            if (m.wParam == VK_CONTROL) io.KeyCtrl = io.KeysDown[VK_CONTROL];
            if (m.wParam == VK_SHIFT) io.KeyShift = io.KeysDown[VK_SHIFT];
            break;
        case WM_CHAR:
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
    size_t n = std::min(text.size(), capacity - 1);
    while (n > 0 && n < text.size() && (uint8_t(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

void Build(HostDialogUi& ui)
{
    const HostTextDialog& d = ui.dialog;
    const bool login = d.kind == HostTextDialogKind::Login;
    const std::string title = (login ? std::string("Login") : d.caption) + "###orvane_dialog";
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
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
        if (!ui.focusSet) ImGui::SetKeyboardFocusHere();
        ui.focusSet = true;
        const bool enter =
            ImGui::InputText("##edit", ui.text, sizeof ui.text, ImGuiInputTextFlags_EnterReturnsTrue);
        if (ImGui::Button("OK") || enter) ui.answer = HOST_DIALOG_OK;
        ImGui::SameLine();
        if (ImGui::Button("Cancel") || escape) ui.answer = HOST_DIALOG_CANCEL;
        break;
    }
    case HostTextDialogKind::Question:
        // Only Yes or No end the question; Escape does nothing.
        ImGui::TextWrapped("%s", d.prompt.c_str());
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
std::vector<std::unique_ptr<ModelessDialog>> g_modeless;
} // namespace

void Host_DialogUiInit(HostDialogUi& ui, const HostTextDialog& dialog)
{
    ui.dialog = dialog;
    CopyBounded(ui.text, sizeof ui.text, dialog.text);
    CopyBounded(ui.password, sizeof ui.password, dialog.password);
    ui.focusSet = false;
    ui.answer = HOST_DIALOG_OPEN;
}

int Host_DialogUiFrame(HostDialogUi& ui, const std::vector<HostMessage>& input, float width, float height)
{
    EnsureContext(width, height);
    Feed(input);
    ImGui::NewFrame();
    Build(ui);
    ImGui::Render();
    return ui.answer;
}

void Host_DialogUiResult(const HostDialogUi& ui, HostTextDialog& out)
{
    out.text = ui.text;
    out.password = ui.password;
}

int Host_RunImGuiModal(HostTextDialog& dialog)
{
    if (!Host_DialogRendererReady()) return HOST_DIALOG_FAILED;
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
                Host_PostMessage(m.window, m.message, m.wParam, m.lParam);
                quit = true;
                break;
            }
            input.push_back(m);
        }
        if (quit) return HOST_DIALOG_CANCEL;
        int32_t w = 640, h = 480;
        Host_GetClientSize(Host_GetMainWindow(), &w, &h);
        const int answer = Host_DialogUiFrame(*ui, input, float(w), float(h));
        if (!Host_RenderDialogDrawData(ImGui::GetDrawData())) return HOST_DIALOG_FAILED;
        if (answer != HOST_DIALOG_OPEN)
        {
            Host_DialogUiResult(*ui, dialog);
            return answer;
        }
        SDL_Delay(16);
    }
}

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

void Host_DrawModelessDialogs(const std::vector<HostMessage>& input)
{
    if (g_modeless.empty()) return;
    ModelessDialog& d = *g_modeless.front();
    int32_t w = 640, h = 480;
    Host_GetClientSize(Host_GetMainWindow(), &w, &h);
    const int answer = Host_DialogUiFrame(d.ui, input, float(w), float(h));
    Host_RenderDialogDrawData(ImGui::GetDrawData());
    if (answer == HOST_DIALOG_OPEN) return;
    std::unique_ptr<ModelessDialog> closed = std::move(g_modeless.front());
    g_modeless.erase(g_modeless.begin());
    closed->done(closed->user, answer, closed->ui.text, closed->ui.password);
}

// Stand-in: the graphics device draws dialog frames over the game's frame;
// until it does, no dialog can be drawn.
bool Host_DialogRendererReady()
{
    return false;
}

// Stand-in: the graphics device fills this with the drawing of ImGui's
// draw lists (vertex and index buffers, the font texture, scissor rectangles).
bool Host_RenderDialogDrawData(ImDrawData*)
{
    return false;
}
