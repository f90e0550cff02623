// Dialogs drawn on an off-screen OpenGL device: a modeless input dialog shows
// over what the window holds and answers scripted keys; a modal one presents
// every frame over the game's last frame until its keys answer it. A caller
// drawing with a UI context of its own (the debug overlay) finds it current
// again after each dialog call.
#include "Host/DialogsImGui.h"
#include "Host/Graphics.h"
#include "Host/Window.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kW = 320, kH = 240;

class DialogGL : public testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("LP_NUM_THREADS", "2", 0);
        std::string error;
        device = Host_CreateOffscreenGraphicsDevice(kW, kH, &error);
        if (!device) GTEST_SKIP() << "no off-screen OpenGL: " << error;
        Clear();
        Host_SetDialogDevice(device, &Background, &StatesChanged);
        s_backgrounds = 0;
        s_changes = 0;
        s_script.clear();
        caller = ImGui::CreateContext();
        ImGui::SetCurrentContext(caller);
    }
    void TearDown() override
    {
        if (!device) return;
        ImGui::DestroyContext(caller);
        Host_SetDialogDevice(nullptr, nullptr, nullptr);
        Host_DestroyGraphicsDevice(device);
    }
    void Clear()
    {
        const float black[4] = {0, 0, 0, 1};
        device->ClearRenderTarget(device->GetBackBuffer(), black);
    }
    uint32_t Pixel(uint32_t x, uint32_t y)
    {
        uint32_t p = 0;
        EXPECT_EQ(device->ReadTexture(device->GetBackBuffer(), x, y, 1, 1, &p, 4), kHostOk);
        return p & 0xFFFFFF;
    }
    // The game's frame behind a modal dialog; each call also types the next
    // scripted message, as a user would between frames.
    static void Background()
    {
        ++s_backgrounds;
        if (s_script.empty())
        {
            // Out of keys: close the window, which cancels the dialog.
            Host_PostMessage(nullptr, WM_CLOSE, 0, 0);
            return;
        }
        const HostMessage m = s_script.front();
        s_script.erase(s_script.begin());
        Host_PostMessage(nullptr, m.message, m.wParam, m.lParam);
    }
    static void StatesChanged() { ++s_changes; }

    HostGraphicsDevice* device = nullptr;
    ImGuiContext* caller = nullptr;
    static inline int s_backgrounds = 0, s_changes = 0;
    static inline std::vector<HostMessage> s_script;
};

HostMessage Msg(uint32_t message, uintptr_t w)
{
    return {nullptr, message, w, 1};
}

struct Answer
{
    int button = -100;
    std::string text;
};
void Answered(void* user, int button, const std::string& text, const std::string&)
{
    auto* a = static_cast<Answer*>(user);
    a->button = button;
    a->text = text;
}

TEST_F(DialogGL, AModelessInputDialogShowsAndAnswersKeys)
{
    ASSERT_TRUE(Host_DialogRendererReady());
    HostTextDialog d;
    d.kind = HostTextDialogKind::Input;
    d.caption = "Game";
    d.prompt = "Name?";
    d.text = "ab";
    Answer answer;
    ASSERT_TRUE(Host_OpenImGuiModeless(d, Answered, &answer));
    EXPECT_EQ(ImGui::GetCurrentContext(), caller);
    // Nothing is taken or drawn for the game while no dialog is open; now the
    // window's keys go to the dialog.
    EXPECT_FALSE(Host_DialogTakesMessage(Msg(WM_SIZE, 0)));
    const std::vector<std::vector<HostMessage>> frames = {
        {}, {}, {Msg(WM_KEYDOWN, 0x23)}, {Msg(WM_KEYUP, 0x23)}, {Msg(WM_CHAR, 'c')}, {}};
    for (const auto& input : frames)
    {
        for (const HostMessage& m : input)
            EXPECT_TRUE(Host_DialogTakesMessage(m));
        Clear();
        EXPECT_TRUE(Host_DrawModelessDialogsAtPresent());
        EXPECT_EQ(ImGui::GetCurrentContext(), caller);
    }
    // The dialog's window is centred and drawn over the black frame; the corner stays black.
    EXPECT_NE(Pixel(kW / 2, kH / 2), 0u);
    EXPECT_EQ(Pixel(2, 2), 0u);
    EXPECT_GT(s_changes, 0);
    EXPECT_EQ(answer.button, -100);
    Host_DrawModelessDialogs({Msg(WM_KEYDOWN, VK_RETURN)});
    Host_DrawModelessDialogs({Msg(WM_KEYUP, VK_RETURN)});
    EXPECT_EQ(answer.button, HOST_DIALOG_OK);
    EXPECT_EQ(answer.text, "abc");
    EXPECT_FALSE(Host_DialogTakesMessage(Msg(WM_CHAR, 'x')));
    EXPECT_FALSE(Host_DrawModelessDialogsAtPresent());
}

TEST_F(DialogGL, AModalLoginPresentsUntilItsKeysAnswerIt)
{
    HostTextDialog d;
    d.kind = HostTextDialogKind::Login;
    d.text = "";
    d.password = "";
    s_script = {{}, {}, Msg(WM_CHAR, 'a'), Msg(WM_CHAR, 'l'), Msg(WM_KEYDOWN, VK_TAB), Msg(WM_KEYUP, VK_TAB),
                Msg(WM_CHAR, 'p'), Msg(WM_KEYDOWN, VK_RETURN), Msg(WM_KEYUP, VK_RETURN)};
    EXPECT_EQ(Host_RunImGuiModal(d), HOST_DIALOG_OK);
    EXPECT_EQ(ImGui::GetCurrentContext(), caller);
    EXPECT_EQ(d.text, "al");
    EXPECT_EQ(d.password, "p");
    EXPECT_GE(s_backgrounds, 8) << s_backgrounds; // one game frame behind every dialog frame
    EXPECT_NE(Pixel(kW / 2, kH / 2), 0u);
}
} // namespace

namespace
{
// A dialog answered by a key press closes before the key's release reaches
// it; the next dialog must still see that key's next press.
TEST(DialogKeys, AKeyHeldWhenADialogClosesPressesAgainInTheNext)
{
    for (int round = 0; round < 2; ++round)
    {
        HostDialogUi ui;
        HostTextDialog d;
        d.kind = HostTextDialogKind::Input;
        Host_DialogUiInit(ui, d);
        Host_DialogUiFrame(ui, {}, 640, 480);
        Host_DialogUiFrame(ui, {}, 640, 480);
        EXPECT_EQ(Host_DialogUiFrame(ui, {Msg(WM_KEYDOWN, VK_RETURN)}, 640, 480), HOST_DIALOG_OK) << round;
    }
}
} // namespace
