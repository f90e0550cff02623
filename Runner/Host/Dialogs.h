#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Message boxes, the error dialog and the clipboard. The system's boxes are
// SDL message boxes; tests install a scripted provider that answers with
// button ids given in advance and records what was shown.

struct HostMessageBoxButton
{
    int id;
    const char* text;
    bool isDefault; // chosen by Enter
    bool isCancel;  // chosen by Escape or by closing the box
};

struct HostMessageBox
{
    const char* caption = "";
    const char* text = "";
    std::vector<HostMessageBoxButton> buttons;
    bool error = false; // shown with the error icon
};

class HostDialogProvider
{
  public:
    virtual ~HostDialogProvider() = default;
    // Shows the box modally; the chosen button's id, or -1 when no box could be shown.
    virtual int ShowMessageBox(const HostMessageBox& box) = 0;
    // Puts plain text on the clipboard.
    virtual void SetClipboardText(const char* text) = 0;
};

// Null restores the system's boxes.
void Host_SetDialogProvider(HostDialogProvider* provider);
// True while a provider other than the system's is installed.
bool Host_DialogsScripted();

// A box with one OK button.
void Host_ShowMessageBox(const char* caption, const char* text);

// The error dialog "IDD_ERROR_CODE": caption "Code Error", the report, and the
// buttons Abort (3), Ignore (4, shown only when ignoring is allowed), Copy
// (1063: the text to the clipboard) and Clear (1064: the text is forgotten);
// after Copy or Clear the dialog shows again. 1 for Abort, 0 for Ignore; a
// dialog that cannot be shown counts as Abort.
enum : int
{
    ERROR_DIALOG_ABORT = 3,
    ERROR_DIALOG_IGNORE = 4,
    ERROR_DIALOG_COPY = 1063,
    ERROR_DIALOG_CLEAR = 1064,
};
int Host_RunErrorDialog(const char* text, bool allowIgnore);

// The scripted provider: answers from the queue (Abort when it is empty) and
// records every box and every clipboard text.
class ScriptedDialogProvider : public HostDialogProvider
{
  public:
    struct Shown
    {
        std::string caption;
        std::string text;
        std::vector<int> buttons;
    };

    int ShowMessageBox(const HostMessageBox& box) override;
    void SetClipboardText(const char* text) override;

    std::vector<int> answers; // taken from the front
    std::vector<Shown> shown;
    std::vector<std::string> clipboard;
};

// ---------------------------------------------------------------------------
// The open-file chooser (DialogsFileChooser.cpp): asks the user for an
// existing file through zenity when it is installed. A chooser installed for
// tests answers instead. True with the chosen path; false when cancelled or
// when no chooser can be shown.
using HostFileChooser = bool (*)(const char* title, std::string* chosen);
// Null restores the system's chooser.
void Host_SetFileChooser(HostFileChooser chooser);
bool Host_ChooseFileToOpen(const char* title, std::string* chosen);
