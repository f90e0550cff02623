#pragma once
// Shared by the physics suite.
#include "Files/Base/ScriptError.h"

#include <functional>
#include <string>

namespace PhysicsTest
{
// The message of the script error the call raises, or "" when it raises none.
inline std::string Raised(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const ScriptErrorRaised& e)
    {
        return e.what();
    }
    return "";
}
} // namespace PhysicsTest
