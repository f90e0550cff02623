/*
 * Collects what the debugger will ask for later: queued messages, captured console text and the
 * last error. Each store is filled by the running game and emptied by a take or clear call. The
 * capture is guarded by a lock because consoles print from several threads; the message queue and
 * the last error have none.
 */
#include "Files/Debug/Debug_Messages.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace
{
std::vector<DebugMessage> g_Messages;
bool g_Overflow = false;

// Consoles print from any thread; the capture takes whole messages under its lock.
std::mutex g_CaptureLock;
std::atomic<bool> g_CaptureOn{false};
std::unique_ptr<char[]> g_Capture;
int32_t g_CaptureUsed = 0;

bool g_HasLastError = false;
std::string g_LastError;
} // namespace

void Debug_QueueMessage(int32_t kind, const char* text)
{
    // A full queue refuses new messages and keeps the old ones; the overflow flag stays set until
    // Debug_ClearMessages.
    if (int32_t(g_Messages.size()) >= kDebugQueueLimit)
    {
        g_Overflow = true;
        return;
    }
    if (g_Messages.capacity() == 0) g_Messages.reserve(64);
    if (!text) text = "";
    // Longer text is cut to kDebugMessageBytes - 1 characters.
    g_Messages.push_back({kind, std::string(text, strnlen(text, kDebugMessageBytes - 1))});
}

const std::vector<DebugMessage>& Debug_QueuedMessages()
{
    return g_Messages;
}

bool Debug_QueueOverflowed()
{
    return g_Overflow;
}

void Debug_ClearMessages()
{
    g_Messages.clear();
    g_Overflow = false;
}

void Debug_SetConsoleCapture(bool on)
{
    g_CaptureOn = on;
}

bool Debug_ConsoleCaptureOn()
{
    return g_CaptureOn;
}

void Debug_AppendConsoleOutput(const char* text)
{
    // Does not look at the capture switch; that is left to the caller.
    if (!text) return;
    std::lock_guard<std::mutex> lock(g_CaptureLock);
    const size_t n = std::strlen(text);
    // A message that does not fit is dropped whole. With a 100-byte buffer and 90 used, 8 more
    // characters fit (98 < 99) but 9 do not.
    if (size_t(g_CaptureUsed) + n >= size_t(kDebugCaptureBytes - 1)) return;
    if (!g_Capture)
    {
        g_Capture.reset(new char[kDebugCaptureBytes]);
        g_Capture[0] = 0;
    }
    std::memcpy(g_Capture.get() + g_CaptureUsed, text, n);
    g_CaptureUsed += int32_t(n);
    g_Capture[g_CaptureUsed] = 0;
}

const char* Debug_CapturedText(int32_t* length)
{
    // Null until something has been captured. The pointer leads into the live buffer and no lock
    // is taken; Debug_TakeCapture gives a copy made under the lock.
    if (length) *length = g_CaptureUsed;
    return g_Capture.get();
}

void Debug_ClearCapture()
{
    std::lock_guard<std::mutex> lock(g_CaptureLock);
    g_CaptureUsed = 0;
    if (g_Capture) g_Capture[0] = 0;
}

bool Debug_TakeCapture(std::string* out)
{
    std::lock_guard<std::mutex> lock(g_CaptureLock);
    // False means that nothing was ever captured. Once the buffer exists the result is true, even
    // with empty text.
    if (!g_Capture) return false;
    out->assign(g_Capture.get(), size_t(g_CaptureUsed));
    g_CaptureUsed = 0;
    g_Capture[0] = 0;
    return true;
}

void Debug_SetLastError(const char* text)
{
    // Null clears the stored error.
    g_HasLastError = text != nullptr;
    g_LastError = text ? text : "";
}

std::string Debug_TakeLastError()
{
    // An error is handed out once; a second call gives an empty string until another is set.
    std::string text = g_HasLastError ? g_LastError : std::string();
    g_HasLastError = false;
    g_LastError.clear();
    return text;
}
