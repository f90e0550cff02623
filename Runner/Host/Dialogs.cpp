#include "Host/Dialogs.h"

#include <SDL.h>

namespace
{
class SystemDialogs : public HostDialogProvider
{
  public:
    int ShowMessageBox(const HostMessageBox& box) override
    {
        std::vector<SDL_MessageBoxButtonData> buttons;
        buttons.reserve(box.buttons.size());
        for (const HostMessageBoxButton& b : box.buttons)
        {
            Uint32 flags = 0;
            if (b.isDefault) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
            if (b.isCancel) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
            buttons.push_back({flags, b.id, b.text});
        }
        SDL_MessageBoxData data{};
        data.flags = box.error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
        data.title = box.caption;
        data.message = box.text;
        data.numbuttons = static_cast<int>(buttons.size());
        data.buttons = buttons.data();
        int chosen = -1;
        if (SDL_ShowMessageBox(&data, &chosen) != 0) return -1;
        return chosen;
    }

    void SetClipboardText(const char* text) override
    {
        // The clipboard belongs to the video subsystem; without it there is none.
        if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_SetClipboardText(text);
    }
};

SystemDialogs g_System;
HostDialogProvider* g_Provider = &g_System;
} // namespace

void Host_SetDialogProvider(HostDialogProvider* provider)
{
    g_Provider = provider ? provider : &g_System;
}

bool Host_DialogsScripted()
{
    return g_Provider != &g_System;
}

void Host_ShowMessageBox(const char* caption, const char* text)
{
    HostMessageBox box;
    box.caption = caption ? caption : "";
    box.text = text ? text : "";
    box.buttons = {{1, "OK", true, true}};
    g_Provider->ShowMessageBox(box);
}

int Host_RunErrorDialog(const char* text, bool allowIgnore)
{
    std::string shown = text ? text : "";
    bool hasText = text != nullptr;
    for (;;)
    {
        HostMessageBox box;
        box.caption = "Code Error";
        box.text = shown.c_str();
        box.error = true;
        box.buttons.push_back({ERROR_DIALOG_ABORT, "Abort", true, true});
        if (allowIgnore) box.buttons.push_back({ERROR_DIALOG_IGNORE, "Ignore", false, false});
        box.buttons.push_back({ERROR_DIALOG_COPY, "Copy", false, false});
        box.buttons.push_back({ERROR_DIALOG_CLEAR, "Clear", false, false});
        switch (g_Provider->ShowMessageBox(box))
        {
        case ERROR_DIALOG_IGNORE:
            if (allowIgnore) return 0;
            break; // not offered: show again
        case ERROR_DIALOG_COPY:
            if (hasText) g_Provider->SetClipboardText(shown.c_str());
            break;
        case ERROR_DIALOG_CLEAR:
            hasText = false;
            shown.clear();
            break;
        default: return 1; // Abort, or no box could be shown
        }
    }
}

int ScriptedDialogProvider::ShowMessageBox(const HostMessageBox& box)
{
    Shown s{box.caption, box.text, {}};
    for (const HostMessageBoxButton& b : box.buttons)
        s.buttons.push_back(b.id);
    shown.push_back(std::move(s));
    if (answers.empty()) return ERROR_DIALOG_ABORT;
    int id = answers.front();
    answers.erase(answers.begin());
    return id;
}

void ScriptedDialogProvider::SetClipboardText(const char* text)
{
    clipboard.emplace_back(text ? text : "");
}
