/*
 * Raising formats, logs and throws; the last error text is separate, set by its own call and held
 * by one reference.
 */
#include "Files/Base/ScriptError.h"

#include "Files/Base/Console.h"
#include "Files/Base/RValue.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

// Default body of the raise; the script-error module replaces it.
void Error_Raise(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Measuring uses up a va_list, so args is kept for the second pass.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // For "abc", n is 3 and the buffer 4; a failed format gives an empty message.
    std::vector<char> text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    g_pDebugConsole->Output("ERROR!!! :: %s\n", text.data());
    throw ScriptErrorRaised(text.data());
}

bool g_ErrorRaised = false;

// Default body: the script-error module shows the report and ends the game.
void Error_ReportUnhandled(const char* message)
{
    g_pDebugConsole->Output("Unhandled exception in event: %s\n", message);
}

bool g_ErrorOccurred = false;

namespace
{
RefCountedString* g_pLastErrorText = nullptr;
}

void Error_GetLastText(RValue* out)
{
    RValue_SetString(out, g_pLastErrorText ? g_pLastErrorText->Text() : "");
}

void Error_SetLastText(RefCountedString* text)
{
    // Inc comes first: storing the same text again must not drop its last reference.
    if (text) text->Inc();
    if (g_pLastErrorText) g_pLastErrorText->Release();
    g_pLastErrorText = text;
}
