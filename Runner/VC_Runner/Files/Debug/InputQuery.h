#pragma once
#include "Files/Support/Support_Data_Structures.h"

#include <cstdint>
#include <string>
#include <vector>

// The input, question, message and login dialogs of the interaction built-ins.
// The modal ones block the built-in until answered; the asynchronous ones
// queue a request and show one dialog at a time, oldest first, and each answer
// reaches the game as asynchronous event Other 63 with its map in async_load.
// A dialog that cannot be shown counts as Cancel or No, never as OK or Yes.

// Modal: true with the answer in *out on OK; false on Cancel (out untouched).
bool InputQuery_GetString(const char* caption, const char* prompt, const char* defaultText, std::string* out);
// Modal: true for Yes, false for No. Escape and closing the box do not answer.
bool InputQuery_ShowQuestion(const char* caption, const char* text);
// Modal: a message box with one OK button.
void InputQuery_ShowMessage(const char* caption, const char* text);
// While any modal dialog here is open, a connected debugger keeps being
// served from a thread of its own; show_message and show_question also tell
// it "Show modal dialog" first.

enum DialogKind : int32_t
{
    DIALOG_INPUT = 0,
    DIALOG_QUESTION = 1,
    DIALOG_MESSAGE = 2,
    DIALOG_LOGIN = 3,
};

// Asynchronous: each queues a request and returns its id.
int32_t InputQuery_GetStringAsync(const char* caption, const char* prompt, const char* defaultText);
int32_t InputQuery_ShowQuestionAsync(const char* caption, const char* text);
int32_t InputQuery_ShowMessageAsync(const char* caption, const char* text);
int32_t InputQuery_GetLoginAsync(const char* userName, const char* password);

// Reads a number as get_integer does: leading white space, then the longest
// decimal number with optional sign, fraction and exponent; 0 when none.
double InputQuery_ReadNumber(const char* text);

// The entries of the maps the last completed requests delivered, oldest first
// (at most 16 kept).
const std::vector<std::vector<DSMapArg>>& InputQuery_CompletedMaps();
// How many asynchronous dialogs wait, the one on screen included.
int32_t InputQuery_QueueLength();
// Drops the queue (shutdown and tests); the requests stay on the request list.
void InputQuery_Reset();

// The bound of every dialog text buffer, terminator included.
constexpr size_t INPUT_QUERY_TEXT_BYTES = 8194;
