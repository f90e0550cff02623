/*
 * Gives the number and text tests one way to call a built-in: find its name, run it by index and
 * turn a raised script error into returned text or a test failure. Arrays that a test makes or
 * receives go into the collector's root container and are noted in m_rooted, so they stay
 * reachable until teardown removes them and resets the nursery. The function table and the global
 * object are created only when absent and then stay for later suites.
 */
#pragma once
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Code.h"
#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/Function/Function_Init.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// Calls the number and text built-ins through the function table, as
// compiled code does.
namespace mathstr
{
inline RValue Num(double d)
{
    return RValue(d);
}
inline RValue Str(const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    return v;
}
inline RValue Undef()
{
    return RValue();
}
// A value that is not a string also gives "", so a test that expects an empty text should check
// the kind too.
inline std::string Text(const RValue& v)
{
    return (v.Kind() == VALUE_STRING && v.pString && v.pString->m_thing) ? v.pString->m_thing : "";
}

class BuiltinFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (Function_GetCount() == 0) Math_RegisterBuiltins();
        // Root() keeps values in the root container, which the global holds.
        if (!g_pGlobal) ObjectModel_CreateGlobal();
    }
    void TearDown() override
    {
        for (KXObjectBase* o : m_rooted)
            GC_RemoveFromRootContainer(o);
        m_rooted.clear();
        Nursery_Reset();
    }
    // Calls a built-in by name; the message of a raised error lands in *error.
    RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        try
        {
            Function_CallByIndex(id, result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        }
        catch (const ScriptErrorRaised& e)
        {
            // A caller that passes no error pointer expects success, so a raise fails the test;
            // the result is returned either way.
            if (error) *error = e.what();
            else ADD_FAILURE() << name << " raised " << e.what();
        }
        // Only array results are rooted here; a returned object of another kind must be rooted by
        // the test if it has to survive a collection.
        if (result.Kind() == VALUE_ARRAY) Root(result.pArray->m_pHolder);
        return result;
    }
    std::string Raised(const char* name, std::vector<RValue> args)
    {
        std::string error;
        Call(name, std::move(args), &error);
        return error;
    }
    // Reads the val field without looking at the kind, so it suits built-ins that return reals.
    double Real(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).val; }
    std::string Txt(const char* name, std::vector<RValue> args) { return Text(Call(name, std::move(args))); }
    RValue Array(std::vector<RValue> items)
    {
        RValueArray* array = Array_Create();
        // Rooted before the resize and the copies, so the array is already reachable should they
        // allocate.
        Root(array->m_pHolder);
        RValueArray_Resize(array, static_cast<int32_t>(items.size()));
        for (size_t i = 0; i < items.size(); ++i)
            VM_CopyValue(RValueArray_Item(array, static_cast<int32_t>(i)), &items[i]);
        RValue v;
        RValue_SetArray(&v, array);
        return v;
    }
    static std::vector<std::string> Texts(const RValue& array)
    {
        std::vector<std::string> out;
        if (array.Kind() != VALUE_ARRAY) return out;
        for (int32_t i = 0; i < RValueArray_Length(array.pArray); ++i)
            out.push_back(Text(*RValueArray_Item(array.pArray, i)));
        return out;
    }
    void Root(KXObjectBase* o)
    {
        GC_AddToRootContainer(o);
        m_rooted.push_back(o);
    }
    std::vector<KXObjectBase*> m_rooted;
};
} // namespace mathstr
