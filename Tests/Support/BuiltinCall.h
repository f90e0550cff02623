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

// The numbers of an array result, read at once: a returned array is held by
// nothing else, and a collection in a later call may free it. Empty when the
// value is no array.
inline std::vector<double> RealsOf(const RValue& array)
{
    std::vector<double> out;
    if (array.Kind() == VALUE_ARRAY)
        for (int32_t i = 0; i < RValueArray_Length(array.pArray); ++i)
            out.push_back(RValue_AsReal(RValueArray_Item(array.pArray, i)));
    return out;
}
