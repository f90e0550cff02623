#pragma once
#include "Host/Dialogs.h"
#include "Host/Window.h"

#include <vector>

// The text-entry, question, message and login dialogs drawn with Dear ImGui
// inside the game window. Building a dialog's frame needs no renderer; the
// frame's draw data goes to one renderer entry point, and a dialog that cannot
// be drawn is reported as not shown.

// One dialog on screen: what it shows, its edit buffers and its answer.
struct HostDialogUi
{
    HostTextDialog dialog;
    char text[8194] = {};     // UTF-8, always terminated
    char password[8194] = {}; // UTF-8, always terminated
    bool focusSet = false;
    int serial = 0; // each dialog is a window of its own, so none inherits another's focus
    int answer = -3; // still open; else HOST_DIALOG_OK / HOST_DIALOG_CANCEL
};
constexpr int HOST_DIALOG_OPEN = -3;

// Prepares the edit buffers from the dialog's defaults (cut to fit, on a
// character boundary).
void Host_DialogUiInit(HostDialogUi& ui, const HostTextDialog& dialog);
// Feeds the window messages to the dialog, builds one frame of it and
// returns its answer so far (HOST_DIALOG_OPEN while open). Display size in pixels.
// The dialogs' UI context stays current, for the frame's draw data.
int Host_DialogUiFrame(HostDialogUi& ui, const std::vector<HostMessage>& input, float width, float height);
// The answer's texts (user name / text, and the password).
void Host_DialogUiResult(const HostDialogUi& ui, HostTextDialog& out);

// The modal form: runs until answered, pumping the window's messages into it
// and presenting every frame. HOST_DIALOG_FAILED when nothing can be drawn.
int Host_RunImGuiModal(HostTextDialog& dialog);
// The modeless form: drawn by Host_DrawModelessDialogs at each frame's
// present; false when nothing can be drawn.
bool Host_OpenImGuiModeless(const HostTextDialog& dialog, HostDialogAnswerFn done, void* user);
// Builds the open modeless dialogs into the frame being presented and hands
// the messages they took; answered dialogs close.
void Host_DrawModelessDialogs(const std::vector<HostMessage>& input);

// Routes the window's input to the open modeless dialog: true when the
// message was taken (it then does not reach the game).
bool Host_DialogTakesMessage(const HostMessage& message);
// Draws the open modeless dialog with the input taken since its last frame;
// called by the device after the game's frame reached the window and before
// it is presented. True when a dialog was drawn.
bool Host_DrawModelessDialogsAtPresent();

// The device dialogs are drawn with (null: none, so no dialog can be shown),
// and what draws the game's last frame behind a modal dialog each time the
// dialog presents (the device's blit of its back buffer to the window).
// Dialog drawing changes the device's states behind the engine's back, so
// statesChanged runs after every dialog frame for the engine to send its
// states again.
class HostGraphicsDevice;
void Host_SetDialogDevice(HostGraphicsDevice* device, void (*drawBackground)(), void (*statesChanged)());
// Whether dialog frames can be drawn, and the drawing of one frame's draw
// data into the device's back buffer.
bool Host_DialogRendererReady();
struct ImDrawData;
bool Host_RenderDialogDrawData(ImDrawData* data);
