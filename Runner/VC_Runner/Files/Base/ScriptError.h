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
