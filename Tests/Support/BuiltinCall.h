#pragma once
#include "Files/Base/RValue.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Calls a built-in by name; a raised script error goes to error, or fails
// the test when error is null.
inline RValue CallBuiltin(const char* name, std::vector<RValue> args, std::string* error = nullptr)
{
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    RValue result;
    try
    {
        Function_CallByIndex(id, result, nullptr, nullptr, int(args.size()), args.data());
    }
    catch (const ScriptErrorRaised& e)
    {
        if (error)
            *error = e.what();
        else
            ADD_FAILURE() << name << " raised " << e.what();
    }
    return result;
}
