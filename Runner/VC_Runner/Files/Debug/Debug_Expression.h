#pragma once
#include "Files/Base/RValue.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Expressions the debugger compiles for conditional breakpoints and watches:
// byte code with its variable, function and string fix-ups, run in the
// virtual machine under the frame that is running (or none).

struct DebugExpression
{
    std::string name;
    std::vector<uint32_t> words;
    std::vector<std::string> strings; // what pushes of debugger strings name
};

// The largest expression code accepted from the peer.
constexpr uint32_t kDebugMaxExpressionBytes = 1u << 20;

// Reads one expression at *pos of the bytes, applying the fix-ups; false
// (nothing usable) for a damaged one. Fix-up offsets must lie inside the code.
bool Debug_ReadExpression(const uint8_t* bytes, size_t size, size_t* pos, DebugExpression* out);
// Runs an expression; a run that raises an error gives "Unable to evaluate".
// Returns false when it failed.
bool Debug_EvaluateWatch(const DebugExpression& expression, RValue* result);

// Runs script code for the debugger (a watch, a getter it reads): errors are
// silenced and caught, steps and breakpoints do not stop inside it, and the
// running frame comes back as it was. False when the code raised.
bool Debug_RunQuietlyImpl(void (*run)(void*), void* user);
template <typename Fn> bool Debug_RunQuietly(Fn&& fn)
{
    return Debug_RunQuietlyImpl([](void* f) { (*static_cast<Fn*>(f))(); }, &fn);
}

// The number a value holds (a real, bool, int32 or int64), or false for any
// other kind.
bool Debug_NumberOf(const RValue& value, double* number);

class CInstance;
// The self and other of expressions evaluated outside any script: made on
// first use, kept alive by the root container until shutdown.
CInstance* Debug_GetInstance();
// The instance when it has been made, else null.
CInstance* Debug_PeekInstance();
void Debug_FreeInstance();
// A breakpoint's condition: false when it cannot be read or evaluated.
bool Debug_RunConditionCode(RValue* result, const uint8_t* bytes, size_t size);
// The text of a debugger string push of the running expression, or null.
const char* Debug_ExpressionString(uint32_t index);
