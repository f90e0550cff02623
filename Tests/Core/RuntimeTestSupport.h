#pragma once
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Code.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Files/Base/ScriptError.h"
#include "Files/Runner/Header.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// Helpers of the object runtime, conversion, code and argument suites.
namespace rt
{
// The message of the script error that fn raises, or "" when none.
template <typename Fn>
std::string Raised(Fn&& fn)
{
    try
    {
        fn();
    }
    catch (const ScriptErrorRaised& e)
    {
        return e.what();
    }
    return "";
}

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
inline RValue Kind(uint32_t kind, int64_t payload = 0)
{
    RValue v;
    v.v64 = payload;
    v.kind = kind;
    return v;
}
inline RValue I32(int32_t i)
{
    RValue v = Kind(VALUE_INT32);
    v.v32 = i;
    return v;
}
inline RValue I64(int64_t i)
{
    return Kind(VALUE_INT64, i);
}
inline RValue Bool(bool b)
{
    RValue v(b ? 1.0 : 0.0);
    v.kind = VALUE_BOOL;
    return v;
}
inline RValue Obj(KXObjectBase* o)
{
    RValue v = Kind(VALUE_OBJECT);
    v.pObj = o;
    return v;
}
// The address of a value that lives to the end of the full expression.
inline const RValue* P(const RValue& v)
{
    return &v;
}
inline std::string Text(const RValue& v)
{
    return (v.Kind() == VALUE_STRING && v.pString && v.pString->m_thing) ? v.pString->m_thing : "";
}
inline std::string ToText(const RValue& v)
{
    ValueText text;
    text.Append(&v);
    return text.Text();
}

// Objects made by a test stay reachable until it ends.
class ObjectFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Member names print from the instance-variable names, as with any
        // current data file.
        m_savedNewByteCode = g_Header.newByteCode;
        g_Header.newByteCode = true;
        if (!g_pGlobal)
            ObjectModel_CreateGlobal();
    }
    void TearDown() override
    {
        g_Header.newByteCode = m_savedNewByteCode;
        for (KXObjectBase* o : m_rooted)
            GC_RemoveFromRootContainer(o);
        m_rooted.clear();
        GC_CollectAll();
    }
    KXObjectBase* Root(KXObjectBase* o)
    {
        GC_AddToRootContainer(o);
        m_rooted.push_back(o);
        return o;
    }
    // Keeps the array or object that a C++ local holds alive: the collector
    // does not see C++ locals, and under stress it runs at every allocation.
    void RootValue(const RValue& v)
    {
        if (v.Kind() == VALUE_ARRAY && v.pArray)
            Root(v.pArray->m_pHolder);
        else if (v.Kind() == VALUE_OBJECT && v.pObj)
            Root(v.pObj);
    }
    // A plain struct, as struct literals make them.
    KXObjectBase* NewStruct()
    {
        RValue v;
        JS_ObjectConstructor(v, nullptr, nullptr, 0, nullptr);
        return Root(v.pObj);
    }
    std::vector<KXObjectBase*> m_rooted;
    bool m_savedNewByteCode = false;
};
} // namespace rt
