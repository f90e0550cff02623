#pragma once
#include "Core/RuntimeTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/Function/Function_Init.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

// Calls built-ins by name through the function table, with arrays and
// compiled callbacks made for the test and kept alive until it ends.
namespace arr
{
using namespace rt;

using CompiledBody = void (*)(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args);

// Compact text of a value: numbers as %g, strings quoted, arrays bracketed.
inline std::string Show(const RValue& v)
{
    char buffer[64];
    switch (v.Kind())
    {
    case VALUE_REAL:
        std::snprintf(buffer, sizeof buffer, "%g", v.val);
        return buffer;
    case VALUE_BOOL:
        return v.val > 0.5 ? "true" : "false";
    case VALUE_STRING:
        return "'" + Text(v) + "'";
    case VALUE_UNDEFINED:
        return "undefined";
    case VALUE_ARRAY:
    {
        std::string s = "[";
        for (int32_t i = 0; v.pArray && i < v.pArray->m_Length; ++i)
            s += (i ? "," : "") + Show(v.pArray->m_Array[i]);
        return s + "]";
    }
    case VALUE_OBJECT:
        return v.pObj ? "struct" : "null-object";
    default:
        std::snprintf(buffer, sizeof buffer, "kind%u", v.Kind());
        return buffer;
    }
}

class BuiltinFixture : public ObjectFixture
{
  protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        int32_t id;
        if (!Function_Find("array_create", &id))
        {
            Math_RegisterBuiltins();
            Misc_RegisterBuiltins();
        }
    }

    RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        for (const RValue& a : args)
            Keep(a);
        RValue result;
        Function_CallByIndex(id, result, self, self, static_cast<int>(args.size()), args.data());
        Keep(result);
        return result;
    }
    // Roots a value for the test unless the engine already keeps it in the
    // root container (cached methods): unrooting at the end must not drop it.
    void Keep(const RValue& v)
    {
        KXObjectBase* o = v.Kind() == VALUE_ARRAY && v.pArray ? v.pArray->m_pHolder
                          : v.Kind() == VALUE_OBJECT          ? v.pObj
                                                              : nullptr;
        if (o && !g_pRootContainer->m_pObjects->Contains(o)) Root(o);
    }
    // The message raised by the call, or "".
    std::string Error(const char* name, std::vector<RValue> args)
    {
        return Raised([&] { Call(name, args); });
    }

    RValue Arr(std::initializer_list<RValue> items)
    {
        RValueArray* array = Array_Create();
        RValue v;
        RValue_SetArray(&v, array);
        RootValue(v);
        RValueArray_Resize(array, static_cast<int32_t>(items.size()));
        GCOwnerScope owner(array->m_pHolder);
        int32_t i = 0;
        for (const RValue& item : items)
            Value_AssignCopy(&array->m_Array[i++], &item);
        return v;
    }
    RValue Nums(std::initializer_list<double> items)
    {
        std::vector<RValue> values;
        for (double d : items)
            values.emplace_back(d);
        RValueArray* array = Array_Create();
        RValue v;
        RValue_SetArray(&v, array);
        RootValue(v);
        RValueArray_Resize(array, static_cast<int32_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i)
            array->m_Array[i] = values[i];
        return v;
    }
    // A method value whose body is a compiled function.
    RValue Fn(CompiledBody body)
    {
        CScriptRef* method = JS_CreateFunctionObject(nullptr, 0, false);
        method->m_callBuiltin = nullptr;
        method->m_callCompiled = body;
        Root(method);
        return Obj(method);
    }
};
} // namespace arr
