#pragma once
#include <stdexcept>
#include <string>

// Raises a script error. Until the script-error machinery is in place the
// default writes "ERROR!!! :: <message>" to the debug console and throws a
// ScriptErrorRaised carrying the message, so a raise never returns.
void Error_Raise(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct ScriptErrorRaised : std::runtime_error
{
    explicit ScriptErrorRaised(const std::string& message) : std::runtime_error(message) {}
};

// Set by a raise while errors are silenced; cleared when a code block starts.
extern bool g_ErrorRaised;
// Set when an error report was written (error_occurred).
extern bool g_ErrorOccurred;
// The last error text (error_last) as a new string value; empty before any.
struct RValue;
void Error_GetLastText(RValue* out);
// Replaces the last error text (a new reference to the holder; null empties it).
struct RefCountedString;
void Error_SetLastText(RefCountedString* text);
// Reports a script exception that nothing caught (a guarded event's, for one).
void Error_ReportUnhandled(const char* message);
