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

// Results of the dialogs below besides button ids.
enum : int
{
    HOST_DIALOG_FAILED = -1,    // the dialog could not be shown
    HOST_DIALOG_DISMISSED = -2, // closed or Escape without choosing a button
    HOST_DIALOG_CANCEL = 0,
    HOST_DIALOG_OK = 1,
};

// A dialog with text entry: an input box (prompt and one edit box) or a login
// (user name and password). The texts carry the defaults in and the answer out.
enum class HostTextDialogKind : uint8_t
{
    Input,
    Question,
    Message,
    Login,
};
struct HostTextDialog
{
    HostTextDialogKind kind = HostTextDialogKind::Input;
    std::string caption;
    std::string prompt;
    std::string text;
    std::string password;
};

// A file chooser. The filter is pairs of description and pattern list
// (patterns joined by ";").
struct HostFileDialog
{
    bool save = false;
    std::string title;
    std::string folder;
    std::string fileName;
    std::vector<std::pair<std::string, std::string>> filter;
};

// The answer to a modeless dialog: the button (OK 1, Cancel 0) and the texts.
using HostDialogAnswerFn = void (*)(void* user, int button, const std::string& text, const std::string& password);

class HostDialogProvider
{
  public:
    virtual ~HostDialogProvider() = default;
    // Shows the box modally; the chosen button's id, HOST_DIALOG_DISMISSED when
    // it was closed without one, or HOST_DIALOG_FAILED when no box could be shown.
    virtual int ShowMessageBox(const HostMessageBox& box) = 0;
    // Puts plain text on the clipboard.
    virtual void SetClipboardText(const char* text) = 0;
    // Whether the clipboard offers text, and that text (empty when none).
    virtual bool HasClipboardText() = 0;
    virtual std::string GetClipboardText() = 0;
    // Runs an input or login dialog modally: HOST_DIALOG_OK with the texts
    // filled, HOST_DIALOG_CANCEL, HOST_DIALOG_DISMISSED or HOST_DIALOG_FAILED.
    virtual int ShowTextDialog(HostTextDialog& dialog) = 0;
    // Opens a modeless dialog; the answer arrives later through done (at most
    // once). False when it could not be opened.
    virtual bool OpenModeless(const HostTextDialog& dialog, HostDialogAnswerFn done, void* user) = 0;
    // Runs a file chooser: true with the chosen path, false when cancelled or
    // no chooser could be shown.
    virtual bool ChooseFile(const HostFileDialog& dialog, std::string* path) = 0;
};

// Null restores the system's boxes.
void Host_SetDialogProvider(HostDialogProvider* provider);
// True while a provider other than the system's is installed.
bool Host_DialogsScripted();

// The installed provider.
HostDialogProvider& Host_Dialogs();

// A box with one OK button; the provider's answer (HOST_DIALOG_FAILED when
// no box could be shown, as with the system's boxes without a display).
int Host_ShowMessageBox(const char* caption, const char* text);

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
    struct TextAnswer
    {
        int button = HOST_DIALOG_OK;
        std::string text;
        std::string password;
    };
    struct Modeless
    {
        HostTextDialog dialog;
        HostDialogAnswerFn done;
        void* user;
        bool answered;
    };

    int ShowTextDialog(HostTextDialog& dialog) override;
    bool OpenModeless(const HostTextDialog& dialog, HostDialogAnswerFn done, void* user) override;
    bool ChooseFile(const HostFileDialog& dialog, std::string* path) override;
    // Answers the oldest modeless dialog not yet answered; false when none is open.
    bool AnswerModeless(const TextAnswer& answer);

    std::vector<TextAnswer> textAnswers; // modal text dialogs; Cancel when empty
    std::vector<HostTextDialog> textShown;
    std::vector<Modeless> modeless;      // every modeless dialog opened, in order
    std::vector<std::string> fileAnswers; // chosen paths; an empty one cancels
    std::vector<HostFileDialog> filesShown;

    struct Shown
    {
        std::string caption;
        std::string text;
        std::vector<int> buttons;
    };

    int ShowMessageBox(const HostMessageBox& box) override;
    void SetClipboardText(const char* text) override;
    // The last text set, as the clipboard would hold it (empty: none).
    bool HasClipboardText() override;
    std::string GetClipboardText() override;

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

// Runs zenity (the first on the search path) with args after its name, from
// an argument vector, never a shell. True with its standard output, line
// breaks at the end cut, when it exits with 0 and prints something (exit 1:
// cancelled). quiet sends its error output to /dev/null.
bool Host_RunZenity(std::vector<std::string> args, bool quiet, std::string* out);
