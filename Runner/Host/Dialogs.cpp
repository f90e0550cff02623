/*
 * Puts message boxes, text dialogs, file choosers and the clipboard behind one replaceable
 * provider. The Host_ dialog functions go through g_Provider, which points at the built-in
 * SystemDialogs until another is set. That one uses SDL for boxes and clipboard, ImGui for text
 * entry and a zenity child process for files. ScriptedDialogProvider instead records each request
 * and takes its answers from queues filled beforehand, except that modeless dialogs wait for
 * AnswerModeless.
 */
#include "Host/Dialogs.h"

#include "Host/DialogsImGui.h"

#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace
{
// The first "zenity" on the search path, or empty.
std::string FindZenity()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The bound includes the size so that the last entry is handled; start then passes the end and
    // stops the loop. For "a:b" start goes 0, 2, 4.
    while (start <= dirs.size())
    {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start);
        // An empty entry conventionally means the working folder; it is skipped, so zenity is
        // never picked up from there that way.
        if (!candidate.empty())
        {
            candidate += "/zenity";
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return {};
}

// The file chooser of the desktop through zenity; its standard output is
// the chosen path.
bool RunZenity(const HostFileDialog& d, std::string* path)
{
    std::vector<std::string> args = {"--file-selection"};
    if (d.save) args.insert(args.end(), {"--save", "--confirm-overwrite"});
    if (!d.title.empty()) args.push_back("--title=" + d.title);
    std::string start = d.folder;
    // Joins folder and name with one slash: "/home/u" and "a.txt" give "/home/u/a.txt". A folder
    // without a name keeps its trailing slash.
    if (!start.empty() && start.back() != '/') start += '/';
    start += d.fileName;
    if (!start.empty()) args.push_back("--filename=" + start);
    for (const auto& [description, patterns] : d.filter)
    {
        // Zenity separates patterns by spaces, so "*.txt;*.ini" becomes "*.txt *.ini".
        std::string spaced = patterns;
        for (char& c : spaced)
            if (c == ';') c = ' ';
        args.push_back("--file-filter=" + description + " | " + spaced);
    }
    return Host_RunZenity(std::move(args), false, path);
}
} // namespace

bool Host_RunZenity(std::vector<std::string> args, bool quiet, std::string* out)
{
    const std::string zenity = FindZenity();
    if (zenity.empty()) return false;
    // By convention the first argument is the program's name; the spawn itself uses the full path
    // found above.
    args.insert(args.begin(), "zenity");
    int fds[2];
    // O_CLOEXEC closes both pipe ends in the child when it executes zenity. The copy made on
    // descriptor 1 doesn't inherit the flag and stays open as its output.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // These pointers refer to the strings in args, which must not change until the spawn is done.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, zenity.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before reading starts; while it is open, read would never
    // report the end of the output.
    close(fds[1]);
    if (rc != 0)
    {
        close(fds[0]);
        return false;
    }
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting for the child; the other way round, a child blocked on a
    // full pipe would never exit.
    for (;;)
    {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    // Collects the child so that it doesn't stay a zombie, trying again when a signal interrupts
    // the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return false;
    *out = text;
    return true;
}

namespace
{
class SystemDialogs : public HostDialogProvider
{
    // A box needs a desktop to appear on. SDL falls back to X11 boxes
    // whatever video driver was asked for, so the display-less drivers are
    // honoured here: a box there would wait for a click nobody can give.
    static bool HasDisplay()
    {
        const char* driver = SDL_getenv("SDL_VIDEODRIVER");
        if (driver && (SDL_strcasecmp(driver, "dummy") == 0 || SDL_strcasecmp(driver, "offscreen") == 0))
            return false;
        const char* x11 = SDL_getenv("DISPLAY");
        const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
        // A variable that is set but empty counts as no display.
        return (x11 && *x11) || (wayland && *wayland);
    }

  public:
    int ShowMessageBox(const HostMessageBox& box) override
    {
        if (!HasDisplay()) return HOST_DIALOG_FAILED;
        std::vector<SDL_MessageBoxButtonData> buttons;
        buttons.reserve(box.buttons.size());
        for (const HostMessageBoxButton& b : box.buttons)
        {
            Uint32 flags = 0;
            if (b.isDefault) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
            if (b.isCancel) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
            // SDL gets the caller's text pointers, not copies, so the box's strings must live
            // until the call returns.
            buttons.push_back({flags, b.id, b.text});
        }
        SDL_MessageBoxData data{};
        data.flags = box.error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
        data.title = box.caption;
        data.message = box.text;
        data.numbuttons = static_cast<int>(buttons.size());
        data.buttons = buttons.data();
        int chosen = -1;
        if (SDL_ShowMessageBox(&data, &chosen) != 0) return HOST_DIALOG_FAILED;
        // SDL reports -1 when the box closes without a button. Button ids must therefore not be
        // negative, or a real choice would read as dismissed.
        return chosen < 0 ? HOST_DIALOG_DISMISSED : chosen;
    }

    int ShowTextDialog(HostTextDialog& dialog) override { return Host_RunImGuiModal(dialog); }

    bool OpenModeless(const HostTextDialog& dialog, HostDialogAnswerFn done, void* user) override
    {
        return Host_OpenImGuiModeless(dialog, done, user);
    }

    bool ChooseFile(const HostFileDialog& dialog, std::string* path) override
    {
        return RunZenity(dialog, path);
    }

    void SetClipboardText(const char* text) override
    {
        // The clipboard belongs to the video subsystem; without it there is none.
        if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_SetClipboardText(text);
    }

    bool HasClipboardText() override
    {
        return SDL_WasInit(SDL_INIT_VIDEO) && SDL_HasClipboardText() == SDL_TRUE;
    }

    std::string GetClipboardText() override
    {
        if (!SDL_WasInit(SDL_INIT_VIDEO)) return std::string();
        char* text = SDL_GetClipboardText();
        // The text is allocated by SDL, so it is copied and then released with SDL_free.
        std::string out = text ? text : "";
        SDL_free(text);
        return out;
    }
};

SystemDialogs g_System;
HostDialogProvider* g_Provider = &g_System;
} // namespace

void Host_SetDialogProvider(HostDialogProvider* provider)
{
    // Only the pointer is kept: the provider stays the caller's and must outlive its use here.
    g_Provider = provider ? provider : &g_System;
}

HostDialogProvider& Host_Dialogs()
{
    return *g_Provider;
}

bool Host_DialogsScripted()
{
    return g_Provider != &g_System;
}

int Host_ShowMessageBox(const char* caption, const char* text)
{
    HostMessageBox box;
    box.caption = caption ? caption : "";
    box.text = text ? text : "";
    // The one button is both default and cancel, so Enter and Escape give the same answer, 1.
    box.buttons = {{1, "OK", true, true}};
    return g_Provider->ShowMessageBox(box);
}

int Host_RunErrorDialog(const char* text, bool allowIgnore)
{
    std::string shown = text ? text : "";
    // Kept apart from shown so that after Clear, or with a null text, Copy leaves the clipboard
    // alone instead of emptying it.
    bool hasText = text != nullptr;
    for (;;)
    {
        // Rebuilt on each turn because box.text points into shown, which Clear changes.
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
        // The break leaves only the switch, so the loop shows the box again.
        case ERROR_DIALOG_COPY:
            if (hasText) g_Provider->SetClipboardText(shown.c_str());
            break;
        case ERROR_DIALOG_CLEAR:
            hasText = false;
            shown.clear();
            break;
        // Failed and dismissed results end here too; without that, a system with no display would
        // loop forever.
        default: return 1; // Abort, or no box could be shown
        }
    }
}

int ScriptedDialogProvider::ShowMessageBox(const HostMessageBox& box)
{
    // The box holds borrowed pointers, so caption and text are copied into strings that remain
    // valid after the call.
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
    // Appends rather than replaces, which keeps the history; the last entry stands for the current
    // content, and null is stored as empty.
    clipboard.emplace_back(text ? text : "");
}

bool ScriptedDialogProvider::HasClipboardText()
{
    return !clipboard.empty() && !clipboard.back().empty();
}

std::string ScriptedDialogProvider::GetClipboardText()
{
    return clipboard.empty() ? std::string() : clipboard.back();
}

int ScriptedDialogProvider::ShowTextDialog(HostTextDialog& dialog)
{
    // Recorded before an answer overwrites the texts, so the record shows the defaults the dialog
    // was opened with.
    textShown.push_back(dialog);
    if (textAnswers.empty()) return HOST_DIALOG_CANCEL;
    TextAnswer a = textAnswers.front();
    textAnswers.erase(textAnswers.begin());
    // Any other button leaves the caller's texts as they were.
    if (a.button == HOST_DIALOG_OK)
    {
        dialog.text = a.text;
        dialog.password = a.password;
    }
    return a.button;
}

bool ScriptedDialogProvider::OpenModeless(const HostTextDialog& dialog, HostDialogAnswerFn done, void* user)
{
    // Nothing is answered here; done is kept and called later by AnswerModeless.
    modeless.push_back({dialog, done, user, false});
    return true;
}

bool ScriptedDialogProvider::AnswerModeless(const TextAnswer& answer)
{
    for (size_t i = 0; i < modeless.size(); ++i)
    {
        if (modeless[i].answered) continue;
        // Marked before done runs, so a nested call from inside it moves on to the next dialog
        // instead of answering this one twice.
        modeless[i].answered = true;
        // The answer may open the next dialog, which grows the list.
        const HostDialogAnswerFn done = modeless[i].done;
        void* user = modeless[i].user;
        done(user, answer.button, answer.text, answer.password);
        return true;
    }
    return false;
}

bool ScriptedDialogProvider::ChooseFile(const HostFileDialog& dialog, std::string* path)
{
    filesShown.push_back(dialog);
    if (fileAnswers.empty()) return false;
    std::string chosen = fileAnswers.front();
    // The entry is used up even when it is empty and so counts as a cancel.
    fileAnswers.erase(fileAnswers.begin());
    if (chosen.empty()) return false;
    *path = chosen;
    return true;
}
