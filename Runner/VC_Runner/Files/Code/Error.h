#pragma once
#include "Files/Code/Exception.h"

#include <cstdint>
#include <string>

// Script errors: raising, the report with its context, the error dialog and
// the end of the game.
//
// Before the game's variables are bound a raise is reported at once: written
// to the release console, shown in the dialog, and the game ends at the next
// message pump (a VM_Error ends the process with -1). Afterwards a raise
// throws a KXTSLException carrying the exception struct, so that script
// try/catch can catch it; what nothing catches reaches Error_ReportUnhandled,
// which ends the process.

// ---------------------------------------------------------------------------
// Error state (main thread).

extern bool g_ErrorsSilenced;     // raises only set g_ErrorRaised
extern bool g_ErrorRaised;        // set by silenced raises and by every VM_Error
extern uint32_t g_ErrorRaiseCount;  // every setting of g_ErrorRaised, which each code run clears
extern bool g_ErrorOccurred;      // a report was written (error_occurred)
extern bool g_FatalErrorReported; // later reports are ignored until a restart clears it

// The last written report (error_last), as a new string value.
void Error_GetLastText(RValue* out);
// Replaces it (error_last written by a script).
void Error_SetLastText(const char* text);
const char* Error_LastText();

// Silences errors for a scope (value tests that must not raise, watch
// evaluation) and restores the previous setting.
class ErrorSilenceScope
{
  public:
    ErrorSilenceScope() : m_previous(g_ErrorsSilenced) { g_ErrorsSilenced = true; }
    ~ErrorSilenceScope() { g_ErrorsSilenced = m_previous; }
    ErrorSilenceScope(const ErrorSilenceScope&) = delete;
    ErrorSilenceScope& operator=(const ErrorSilenceScope&) = delete;

  private:
    bool m_previous;
};

// The context of the running code, for the report header. The event
// dispatcher keeps g_EventType, g_EventNumber and g_EventObject; room
// creation code runs with type -2 and the room index as the object; a
// timeline moment with type 100000, the moment as the number and the
// timeline index as the object; the shader compiler sets type -1 and these
// two before it raises a compile error.
extern const char* g_ErrorShaderName;
extern bool g_ErrorShaderIsVertex;

constexpr int32_t ERROR_EVENT_SHADER = -1;
constexpr int32_t ERROR_EVENT_ROOM_CREATION = -2;
constexpr int32_t ERROR_EVENT_TIMELINE = 100000;

// ---------------------------------------------------------------------------
// Raising.

// Raises a script error (the message is cut at 1,023 characters). Returns
// only when nothing was thrown.
void Error_Raise(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Raises the text itself (never used as a format).
void Error_RaiseText(const char* text);
// The virtual machine's raise: fatal; before binding the process ends with -1.
void VM_Error(VMContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Builds the report of a message and throws it, or writes and shows it.
void Error_Report(const char* message, bool fatal, bool noThrow);
// Writes, keeps and shows a report without context; a fatal one ends the game.
void Error_ShowFatal(const char* text, bool fatal);
// Reports an exception that nothing caught and ends the process: with an
// unhandled-exception handler its result is the exit code, else the report
// is shown and the exit code is 1.
[[noreturn]] void Error_ReportUnhandled(const RValue& exception);
[[noreturn]] void Error_ReportUnhandled(const KXTSLException& exception);

// ---------------------------------------------------------------------------
// The error dialog.

// Shows the report (reformatted for the dialog); true when the user chose Abort.
bool Error_ShowDialog(const char* text, bool allowIgnore);
struct ErrorDialogRecord
{
    std::string text;
    bool allowIgnore = false;
};
// 1 Abort, 0 Ignore.
int Error_RunDialog(const ErrorDialogRecord& record);
// The dialog's text: a rule, then each line ended by CR LF (a CR or LF right
// after a break belongs to it), tabs as seven spaces, the last line unended.
std::string Error_FormatDialogText(const char* text);
// Start-up's "Create Error Form" step: the dialog is made each time it is
// shown; this installs the raise of the job system's main-thread errors.
void Error_CreateForm();

// ---------------------------------------------------------------------------
// Report texts.

struct ErrorEventInfo
{
    int32_t type = 0;
    int32_t subtype = 0;
    int32_t action = 1; // shown as it stands
    const char* objectName = "";   // object events
    const char* roomName = "";     // room creation code
    const char* timelineName = ""; // timeline moments
    const char* shaderName = "";   // shader compilation
    bool vertexShader = false;
};
// The header of a report (at most 32,767 characters).
std::string Error_FormatHeader(const ErrorEventInfo& event, const char* message);
// The current event as the header shows it (action number given).
ErrorEventInfo Error_CurrentEventInfo(int32_t action);

// Event and key names; the texts stay valid until the next call.
const char* Error_GetEventName(int32_t type, int32_t subtype);
const char* Error_GetKeyName(int32_t key);
const char* Error_GetMouseEventName(int32_t subtype);
const char* Error_GetOtherEventName(int32_t subtype);
const char* Error_GetAsyncEventName(int32_t subtype);

// ---------------------------------------------------------------------------
// Ending the game and the process.

// Set by a fatal report: the game ends at the next message pump (a quit
// message is posted too). Start-up checks it where no pump runs.
bool Error_GameEndRequested();
void Error_ClearGameEndRequest();

// How the process ends after an unhandled exception or an early VM error.
// The default flushes the standard streams and exits; start-up may install
// its own (it must not return).
using ErrorExitFn = void (*)(int32_t code);
void Error_SetExitFunction(ErrorExitFn exit);
[[noreturn]] void Error_Exit(int32_t code);

// Whether a raise throws. The game's variables are bound once the variable
// slot map exists; test programs run engine code without loading a game and
// make raises throw from the start.
bool Error_ThrowsEnabled();
void Error_SetThrowBeforeBinding(bool on);

// Restores the error state of a fresh run (restart decision; tests).
void Error_ResetState();
