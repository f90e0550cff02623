#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What waits for the remote debugger between its status requests: timeline
// messages (room switches, saves, surfaces, dialogs, debug_event names) with a
// kind, captured console output and the text of the last error report.
// Main thread only.

constexpr int32_t kDebugQueueLimit = 4096;
constexpr int32_t kDebugMessageBytes = 512;     // a message is cut to 511 characters
constexpr int32_t kDebugCaptureBytes = 32768;   // the console capture buffer

struct DebugMessage
{
    int32_t kind;
    std::string text;
};

// Appends a message; with kDebugQueueLimit waiting it is dropped and the
// overflow flag set.
void Debug_QueueMessage(int32_t kind, const char* text);
const std::vector<DebugMessage>& Debug_QueuedMessages();
bool Debug_QueueOverflowed();
// Empties the queue and clears the overflow flag (the status reply took them).
void Debug_ClearMessages();

// Console capture: appended while the switch is on; text that would bring the
// used length to 32,767 or more is dropped whole.
void Debug_SetConsoleCapture(bool on);
bool Debug_ConsoleCaptureOn();
void Debug_AppendConsoleOutput(const char* text);
// The captured text (null when nothing was ever captured) and its length.
const char* Debug_CapturedText(int32_t* length);
void Debug_ClearCapture();
// Copies the captured text out and empties the capture, in one step against
// consoles printing on other threads; false when nothing was ever captured.
bool Debug_TakeCapture(std::string* out);

// The text of the last error report, held for the game-state reply.
void Debug_SetLastError(const char* text);
// Hands the text over and forgets it (empty when there is none).
std::string Debug_TakeLastError();
