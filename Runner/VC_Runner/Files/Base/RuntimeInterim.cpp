// Interim stand-ins for services owned by other modules (value conversions,
// string parsers, variable ids, the object runtime, accessors, game state).
// Each keeps the contract its owner defines; delete a function here when its
// owning module provides it.

#include "Files/Base/RuntimeInterim.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/Option/CommandLine.h"
#include "Files/Variable/Variable.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

// ---------------------------------------------------------------------------
// String parsers.

namespace
{
bool ParseBinary(const char* text, int64_t* out)
{
    if (text[0] != '0' || text[1] != 'b') return false;
    const char* p = text + 2;
    uint64_t v = 0;
    const char* begin = p;
    while (*p == '0' || *p == '1')
        v = (v << 1) | static_cast<uint64_t>(*p++ - '0');
    if (p == begin) return false;
    *out = static_cast<int64_t>(v);
    return true;
}

bool ParseReal(const char* text, double* out)
{
    int64_t bin;
    if (ParseBinary(text, &bin))
    {
        *out = static_cast<double>(bin);
        return true;
    }
    char* end = nullptr;
    double d = std::strtod(text, &end);
    if (end != text)
    {
        *out = d;
        return true;
    }
    if (std::strncmp(text, "ref ", 4) == 0)
    {
        d = std::strtod(text + 4, &end);
        if (end != text + 4)
        {
            *out = d;
            return true;
        }
    }
    return false;
}

bool EqualsNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
    {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
        if (x != *b) return false;
    }
    return *a == 0 && *b == 0;
}
} // namespace

double String_ToReal(const char* text, bool raise, bool* ok)
{
    double d = 0.0;
    *ok = text && ParseReal(text, &d);
    if (!*ok && raise) Error_Raise("unable to convert string \"%s\" to float", text ? text : "");
    return *ok ? d : 0.0;
}

int64_t String_ToInt64(const char* text, bool raise, bool* ok)
{
    int64_t v = 0;
    *ok = false;
    if (text)
    {
        if (ParseBinary(text, &v))
            *ok = true;
        else
        {
            char* end = nullptr;
            errno = 0;
            long long parsed = std::strtoll(text, &end, 10);
            if (end != text)
            {
                v = parsed;
                *ok = true;
            }
        }
    }
    if (!*ok && raise) Error_Raise("unable to convert string \"%s\" to int64", text ? text : "");
    return *ok ? v : 0;
}

bool String_ToBool(const char* text, bool raise, bool* ok)
{
    double d;
    *ok = true;
    if (text && ParseReal(text, &d)) return d > 0.5;
    if (text && EqualsNoCase(text, "true")) return true;
    if (text && EqualsNoCase(text, "false")) return false;
    *ok = false;
    if (raise) Error_Raise("unable to convert string \"%s\" to bool", text ? text : "");
    return false;
}

// ---------------------------------------------------------------------------
// Value conversions.

namespace
{
int32_t TruncTo32(double d)
{
    if (std::isnan(d) || d >= 2147483648.0 || d <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

int64_t TruncTo64(double d)
{
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

const char* StringText(const RValue* v)
{
    return (v->pString && v->pString->m_thing) ? v->pString->m_thing : nullptr;
}
} // namespace

const char* RValue_KindName(const RValue* value)
{
    switch (value->Kind())
    {
    case VALUE_REAL:
        return "number";
    case VALUE_STRING:
        return "string";
    case VALUE_ARRAY:
        return "array";
    case VALUE_PTR:
        return "ptr";
    case VALUE_VEC3:
        return "vec3";
    case VALUE_UNDEFINED:
        return "undefined";
    case VALUE_OBJECT:
        return (value->pObj && value->pObj->m_kind == OBJECT_KIND_SCRIPTREF) ? "method" : "struct";
    case VALUE_INT32:
        return "int32";
    case VALUE_VEC4:
        return "vec4";
    case VALUE_VEC44:
        return "vec44";
    case VALUE_INT64:
        return "int64";
    case VALUE_ACCESSOR:
        return "accessor";
    case VALUE_NULL:
        return "null";
    case VALUE_BOOL:
        return "bool";
    case VALUE_ITERATOR:
        return "iterator";
    case VALUE_REF:
        return "ref";
    default:
        return "unknown";
    }
}

double RValue_ToReal(const RValue* value)
{
    switch (value->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        return value->val;
    case VALUE_STRING:
    {
        const char* text = StringText(value);
        if (!text) return 0.0;
        double d;
        if (ParseReal(text, &d)) return d;
        Error_Raise("unable to convert string \"%s\" to number", text);
        return 0.0;
    }
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<double>(value->v32);
    case VALUE_INT64:
        return static_cast<double>(value->v64);
    case VALUE_OBJECT:
        return 0.0; // the object runtime's number conversion is not here yet
    case VALUE_UNSET:
        Error_Raise("REAL argument is unset");
        return 0.0;
    default:
        Error_Raise("REAL argument incorrect type %s", RValue_KindName(value));
        return 0.0;
    }
}

int32_t RValue_ToInt32(const RValue* value)
{
    switch (value->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        return TruncTo32(value->val);
    case VALUE_STRING:
    {
        const char* text = StringText(value);
        if (!text) return 0;
        int64_t v;
        if (ParseBinary(text, &v)) return static_cast<int32_t>(v);
        char* end = nullptr;
        long long parsed = std::strtoll(text, &end, 10);
        if (end != text) return static_cast<int32_t>(parsed);
        Error_Raise("unable to convert string \"%s\" to integer", text);
        return 0;
    }
    case VALUE_ARRAY:
        Error_Raise("I32 argument is array");
        return 0;
    case VALUE_PTR:
        return static_cast<int32_t>(value->v64);
    case VALUE_UNDEFINED:
        Error_Raise("I32 argument is undefined");
        return 0;
    case VALUE_OBJECT:
        return 0;
    case VALUE_INT32:
    case VALUE_REF:
        return value->v32;
    case VALUE_INT64:
        return static_cast<int32_t>(value->v64);
    case VALUE_UNSET:
        Error_Raise("I32 argument is unset");
        return 0;
    default:
        Error_Raise("I32 argument incorrect type %d", static_cast<int>(value->Kind()));
        return 0;
    }
}

int64_t RValue_ToInt64(const RValue* value)
{
    switch (value->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        return TruncTo64(value->val);
    case VALUE_STRING:
    {
        const char* text = StringText(value);
        if (!text) return 0;
        bool ok;
        int64_t v = String_ToInt64(text, false, &ok);
        if (ok) return v;
        Error_Raise("unable to convert string \"%s\" to int64", text);
        return 0;
    }
    case VALUE_ARRAY:
        Error_Raise("INT64 argument is array");
        return 0;
    case VALUE_PTR:
        return value->v64;
    case VALUE_UNDEFINED:
        Error_Raise("I64 argument is undefined");
        return 0;
    case VALUE_OBJECT:
        return 0;
    case VALUE_INT32:
    case VALUE_REF:
        return value->v32;
    case VALUE_INT64:
        return value->v64;
    case VALUE_UNSET:
        Error_Raise("I64 argument is unset");
        return 0;
    default:
        Error_Raise("I64 argument incorrect type %d", static_cast<int>(value->Kind()));
        return 0;
    }
}

namespace
{
int g_ToStringNesting = 0;
std::vector<const void*> g_ToStringVisited;

void Append(char** cursor, char** start, uint32_t* capacity, const char* text)
{
    size_t length = std::strlen(text);
    size_t used = static_cast<size_t>(*cursor - *start);
    if (used + 1 + length > *capacity)
    {
        size_t n = std::max<size_t>(2 * static_cast<size_t>(*capacity), used + length + 1);
        char* grown = new char[n];
        std::memcpy(grown, *start, used);
        delete[] * start;
        *start = grown;
        *cursor = grown + used;
        *capacity = static_cast<uint32_t>(n);
    }
    std::memcpy(*cursor, text, length + 1);
    *cursor += length;
}
} // namespace

void RValue_ToString(char** cursor, char** start, uint32_t* capacity, const RValue* value)
{
    char buffer[64];
    switch (value->Kind())
    {
    case VALUE_REAL:
    {
        double d = value->val;
        if (std::isnan(d))
            Append(cursor, start, capacity, "NaN");
        else if (std::isinf(d))
            Append(cursor, start, capacity, d < 0 ? "-inf" : "inf");
        else if (static_cast<double>(TruncTo64(d)) == d)
        {
            std::snprintf(buffer, sizeof buffer, "%" PRId64, TruncTo64(d));
            Append(cursor, start, capacity, buffer);
        }
        else
        {
            std::vector<char> big(static_cast<size_t>(std::snprintf(nullptr, 0, "%.2f", d)) + 1);
            std::snprintf(big.data(), big.size(), "%.2f", d);
            Append(cursor, start, capacity, big.data());
        }
        break;
    }
    case VALUE_STRING:
        if (const char* text = StringText(value))
        {
            if (g_ToStringNesting > 0) Append(cursor, start, capacity, "\"");
            Append(cursor, start, capacity, text);
            if (g_ToStringNesting > 0) Append(cursor, start, capacity, "\"");
        }
        break;
    case VALUE_ARRAY:
    {
        RValueArray* array = value->pArray;
        ++g_ToStringNesting;
        bool seen = false;
        for (const void* v : g_ToStringVisited)
            seen |= v == array;
        if (seen)
            Append(cursor, start, capacity, "\"Warning: recursive array found\"");
        else
        {
            g_ToStringVisited.push_back(array);
            Append(cursor, start, capacity, "[ ");
            for (int32_t i = 0; array && i < array->m_Length; ++i)
            {
                if (i) Append(cursor, start, capacity, ",");
                RValue_ToString(cursor, start, capacity, &array->m_Array[i]);
            }
            Append(cursor, start, capacity, " ]");
            g_ToStringVisited.pop_back();
        }
        --g_ToStringNesting;
        break;
    }
    case VALUE_PTR:
        if (!value->ptr)
            Append(cursor, start, capacity, "null");
        else
        {
            std::snprintf(buffer, sizeof buffer, "%p", value->ptr);
            Append(cursor, start, capacity, buffer);
        }
        break;
    case VALUE_UNDEFINED:
        Append(cursor, start, capacity, "undefined");
        break;
    case VALUE_OBJECT:
        if (!value->pObj) Append(cursor, start, capacity, "null");
        break;
    case VALUE_INT32:
        std::snprintf(buffer, sizeof buffer, "%d", value->v32);
        Append(cursor, start, capacity, buffer);
        break;
    case VALUE_INT64:
        std::snprintf(buffer, sizeof buffer, "%" PRId64, value->v64);
        Append(cursor, start, capacity, buffer);
        break;
    case VALUE_BOOL:
        Append(cursor, start, capacity, value->val == 0.0 ? "0" : "1");
        break;
    case VALUE_REF:
        std::snprintf(buffer, sizeof buffer, "ref %d", value->v32);
        Append(cursor, start, capacity, buffer);
        break;
    case VALUE_UNSET:
        Error_Raise("STRING argument is unset");
        break;
    default:
        break;
    }
}

void RValue_RepeatString(RValue* numberValue, const RValue* stringValue)
{
    int32_t count = RValue_ToInt32(numberValue);
    const char* text = stringValue->Kind() == VALUE_STRING ? StringText(stringValue) : nullptr;
    if (!text) text = "";
    std::string repeated;
    size_t length = std::strlen(text);
    if (count > 0 && length > 0)
    {
        repeated.reserve(length * static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            repeated.append(text, length);
    }
    RValue_AssignString(numberValue, repeated.c_str());
}

// ---------------------------------------------------------------------------
// Object runtime.

bool JS_IsCallable(const RValue* value)
{
    return value->Kind() == VALUE_OBJECT && value->pObj && value->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

bool JS_CallRValue(RValue* result, const RValue* callee, KXObjectBase* self, int argc, RValue* args)
{
    if (!JS_IsCallable(callee)) return false;
    auto* method = static_cast<CScriptRef*>(callee->pObj);
    if (!method->m_callBuiltin) return false;
    auto* instance = reinterpret_cast<CInstance*>(self);
    GCOwnerScope owner(self);
    method->m_callBuiltin(*result, instance, instance, argc, args);
    return true;
}

void JS_GetProperty(KXObjectBase* object, RValue* result, const char* name)
{
    RValue_InitUnset(result);
    int32_t id = Variable_LookupSlot(name);
    if (id < 0) return;
    for (KXObjectBase* o = object; o; o = o->m_prototype)
    {
        RValue* slot = (o->m_yyvars && id < o->m_nvars) ? &o->m_yyvars[id] : o->FindSlotInMap(id);
        if (slot && slot->Kind() != VALUE_UNSET)
        {
            Value_AssignCopy(result, slot);
            return;
        }
    }
}

KXObjectBase* JS_GetObjectPrototype()
{
    if (!g_pObjectPrototype)
    {
        g_pObjectPrototype = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT_CONSTRUCTED, false);
        g_pObjectPrototype->m_class = "Object";
        g_pObjectPrototype->m_generation = 4;
        g_GCGenerations[4].TrackSlot(g_pObjectPrototype->m_slot);
        g_GCGenerations[4].Remember(g_pObjectPrototype);
    }
    return g_pObjectPrototype;
}

void JS_DefaultGetOwnProperty(KXObjectBase* object, RValue* result, const char* name)
{
    RValue_InitUnset(result);
    int32_t id = Variable_LookupSlot(name);
    if (RValue* slot = id < 0 ? nullptr : object->FindSlotInMap(id)) Value_AssignCopy(result, slot);
}

void JS_DefaultDeleteProperty(KXObjectBase* object, RValue* result, const char* name, bool)
{
    int32_t id = Variable_LookupSlot(name);
    if (RValue* slot = id < 0 ? nullptr : object->FindSlotInMap(id))
    {
        RValue_FreeIfRefCounted(slot);
        RValue_InitUnset(slot);
    }
    RValue_SetUndefined(result);
    result->val = 1.0;
    result->kind = VALUE_BOOL;
}

int JS_DefaultDefineOwnProperty(KXObjectBase* object, const char* name, RValue* value, bool)
{
    if (!object->IsExtensible()) return 0;
    object->SetMemberRValue(name, value, value->flags);
    return 1;
}

// ---------------------------------------------------------------------------
// Accessor objects.

KXObjectBase* Property_Create(KXObjectBase* bound, TRoutine getter, TRoutine setter)
{
    KXObjectBase* accessor = KXObjectBase::Alloc(3, VALUE_PTR, OBJECT_KIND_ACCESSOR, true);
    accessor->m_class = "Property";
    accessor->m_yyvars[0].ptr = bound;
    accessor->m_yyvars[1].ptr = reinterpret_cast<void*>(getter);
    accessor->m_yyvars[2].ptr = reinterpret_cast<void*>(setter);
    return accessor;
}

void Property_Get(KXObjectBase* accessor, KXObjectBase* self, RValue* result, int32_t index)
{
    auto* bound = static_cast<KXObjectBase*>(accessor->m_yyvars[0].ptr);
    KXObjectBase* target = bound ? bound : self;
    if (!target)
    {
        Error_Raise("Dynamically bound property called with NULL self");
        return;
    }
    auto getter = reinterpret_cast<TRoutine>(accessor->m_yyvars[1].ptr);
    if (!getter)
    {
        Error_Raise("Unable to get property");
        return;
    }
    if (target->m_kind == OBJECT_KIND_STRUCT_CONSTRUCTED) return;
    RValue argument;
    argument.v64 = index;
    argument.kind = VALUE_INT64;
    auto* instance = reinterpret_cast<CInstance*>(target);
    getter(*result, instance, instance, 1, &argument);
}

// ---------------------------------------------------------------------------
// Game state and the scratch arena.

namespace
{
bool g_GameRunning = false;
std::deque<RValue> g_Scratch;
} // namespace

bool Run_IsGameRunning()
{
    return g_GameRunning;
}

void Run_SetGameRunning(bool running)
{
    g_GameRunning = running;
}

bool Run_IsRoomRunning()
{
    return false;
}

KXObjectBase* Run_GetDummyInstance(int)
{
    return nullptr;
}

bool Run_IsHeadless()
{
    return g_RunnerOptions.headless;
}

RValue* Scratch_AllocValue()
{
    return &g_Scratch.emplace_back();
}

void Scratch_ResetFrame()
{
    g_Scratch.clear();
}
