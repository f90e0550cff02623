/*
 * Converts script values to numbers, booleans, pointers, hashes and text, and parses text the
 * other way. Each RValue conversion switches on the value's kind; strings go through the
 * String_Parse functions, and objects are turned into a number by the object runtime and converted
 * again. Kinds that do not fit raise a script error, followed by a zero or false return in the
 * numeric and boolean conversions. Text is built in a growing buffer passed as cursor, start and
 * capacity, with arrays converting their elements recursively. That recursion shares a sorted set
 * of visited addresses and two counters, which scope objects restore on exit, so the state is
 * global and meant for one thread at a time.
 */
#include "Files/Variable/Conversions.h"

#include "Files/Code/Builtin.h"
#include "Files/Variable/Arrays.h"

#include "Files/Base/CRC32.h"
#include "Files/Base/Console.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/ScriptError.h"
#include "Libs/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// String parsers.

namespace
{
inline const char* End(const char* text)
{
    return text + std::strlen(text);
}

// Only a is lowered, and only for A to Z, so b has to be passed in lower case: "TRUE" matches
// "true", but not the other way round. Both texts must end together, so "tru" fails the last test.
bool EqualsNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
    {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
        if (x != *b)
            return false;
    }
    return *a == 0 && *b == 0;
}

// Text of a string value, null for a missing holder or text.
inline const char* StringText(const RValue* v)
{
    return (v->pString && v->pString->m_thing) ? v->pString->m_thing : nullptr;
}
} // namespace

bool String_ParseReal(const char* text, double* out)
{
    *out = 0.0;
    // The null test must come first, since End would run strlen on the pointer.
    return text && NumberText_ParseReal(text, End(text), out);
}

// The return value tells whether the text was understood, and out holds the boolean itself:
// "false" returns true with out false.
bool String_ParseBool(const char* text, bool* out)
{
    *out = false;
    if (!text)
        return false;
    double d;
    // Numbers are tried before words and use the same threshold as RValue_ToBool, so "0.5" is
    // false and "0.6" is true.
    if (String_ParseReal(text, &d))
    {
        *out = d > 0.5;
        return true;
    }
    if (EqualsNoCase(text, "true"))
    {
        *out = true;
        return true;
    }
    return EqualsNoCase(text, "false");
}

bool String_ParseInt32(const char* text, int32_t* out)
{
    *out = 0;
    return text && NumberText_ParseInt32(text, End(text), out);
}

bool String_ParseInt64(const char* text, int64_t* out)
{
    *out = 0;
    return text && NumberText_ParseInt64(text, End(text), out);
}

// ok is set whether or not raise is given, and it is the only way to tell text that failed from a
// real 0. String_ToInt64 and String_ToBool work the same way.
double String_ToReal(const char* text, bool raise, bool* ok)
{
    double d;
    *ok = String_ParseReal(text, &d);
    if (!*ok && raise)
        Error_Raise("unable to convert string \"%s\" to float", text ? text : "");
    return d;
}

int64_t String_ToInt64(const char* text, bool raise, bool* ok)
{
    int64_t v;
    *ok = String_ParseInt64(text, &v);
    if (!*ok && raise)
        Error_Raise("unable to convert string \"%s\" to int64", text ? text : "");
    return v;
}

bool String_ToBool(const char* text, bool raise, bool* ok)
{
    bool b;
    *ok = String_ParseBool(text, &b);
    if (!*ok && raise)
        Error_Raise("unable to convert string \"%s\" to bool", text ? text : "");
    return b;
}

// ---------------------------------------------------------------------------
// Kind and reference names.

const char* RValue_KindName(const RValue* value)
{
    switch (value->Kind())
    {
    case VALUE_REAL: return "number";
    case VALUE_STRING: return "string";
    case VALUE_ARRAY: return "array";
    case VALUE_PTR: return "ptr";
    case VALUE_VEC3: return "vec3";
    case VALUE_UNDEFINED: return "undefined";
    // Methods and structs share one value kind; the object's own kind tells them apart. A null
    // object is named "struct".
    case VALUE_OBJECT: return (value->pObj && value->pObj->m_kind == OBJECT_KIND_SCRIPTREF) ? "method" : "struct";
    case VALUE_INT32: return "int32";
    case VALUE_VEC4: return "vec4";
    case VALUE_VEC44: return "vec44";
    case VALUE_INT64: return "int64";
    case VALUE_ACCESSOR: return "accessor";
    case VALUE_NULL: return "null";
    case VALUE_BOOL: return "bool";
    case VALUE_ITERATOR: return "iterator";
    case VALUE_REF: return "ref";
    default: return "unknown";
    }
}

const char* RefType_GetName(int32_t code)
{
    switch (code)
    {
    case REFTYPE_OBJECT: return "object";
    case REFTYPE_SPRITE: return "sprite";
    case REFTYPE_SOUND: return "sound";
    case REFTYPE_ROOM: return "room";
    case REFTYPE_BACKGROUND: return "background";
    case REFTYPE_PATH: return "path";
    case REFTYPE_SCRIPT: return "script";
    case REFTYPE_FONT: return "font";
    case REFTYPE_TIMELINE: return "timeline";
    case REFTYPE_TILES: return "tiles";
    case REFTYPE_SHADER: return "shader";
    case REFTYPE_SEQUENCE: return "sequence";
    case REFTYPE_ANIMCURVE: return "animcurve";
    case REFTYPE_PARTICLESYSTEM_RESOURCE: return "particle system resource";
    case REFTYPE_DS_LIST: return "ds_list";
    case REFTYPE_DS_MAP: return "ds_map";
    case REFTYPE_DS_GRID: return "ds_grid";
    case REFTYPE_DS_QUEUE: return "ds_queue";
    case REFTYPE_DS_STACK: return "ds_stack";
    case REFTYPE_DS_PRIORITY: return "ds_priority";
    case REFTYPE_INSTANCE: return "instance";
    case REFTYPE_DBGREF: return "dbgref";
    case REFTYPE_PARTICLESYSTEM_INSTANCE: return "particle system instance";
    case REFTYPE_PARTICLE_EMITTER: return "particle emitter";
    case REFTYPE_PARTICLE_TYPE: return "particle type";
    case REFTYPE_BUFFER: return "buffer";
    case REFTYPE_VERTEX_BUFFER: return "vertex buffer";
    case REFTYPE_VERTEX_FORMAT: return "vertex format";
    case REFTYPE_SURFACE: return "surface";
    case REFTYPE_TIME_SOURCE: return "time source";
    default: return "unknown";
    }
}

// ---------------------------------------------------------------------------
// Numeric and boolean conversions.

namespace
{
// An object converts through the object runtime's number rule; a failed
// conversion leaves number 0.
RValue ObjectAsNumber(const RValue* value)
{
    RValue number(0.0);
    JS_ToNumber(&number, value, false);
    return number;
}

// v32 is signed, so widening keeps negative numbers: a low word of 0xFFFFFFFF gives -1. The upper
// half of the payload is ignored.
inline int64_t SignExtendLow32(const RValue* v)
{
    return v->v32;
}
} // namespace

// Truth means above a threshold, not merely nonzero: 0.5, -3 and a reference with index 0 are all
// false. Undefined and a string without text are false without an error, while text that cannot be
// parsed raises.
bool RValue_ToBool(const RValue* value)
{
    switch (value->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL: return value->val > 0.5;
    case VALUE_STRING:
    {
        const char* text = StringText(value);
        if (!text)
            return false;
        bool b;
        if (String_ParseBool(text, &b))
            return b;
        Error_Raise("unable to convert string \"%s\" to bool", text);
        return false;
    }
    case VALUE_ARRAY: Error_Raise("bool argument is array"); return false;
    case VALUE_PTR:
    case VALUE_OBJECT: return value->ptr != nullptr;
    case VALUE_UNDEFINED: return false;
    case VALUE_INT32:
    case VALUE_REF: return value->v32 > 0;
    case VALUE_INT64: return value->v64 > 0;
    case VALUE_UNSET: Error_Raise("bool argument is unset"); return false;
    default: Error_Raise("bool argument incorrect type %d", static_cast<int>(value->Kind())); return false;
    }
}

// Undefined raises here although RValue_ToBool accepts it, while a string without text quietly
// gives 0.
int32_t RValue_ToInt32(const RValue* value)
{
    switch (value->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL: return NumberText_TruncInt32(value->val);
    case VALUE_STRING:
    {
        const char* text = StringText(value);
        if (!text)
            return 0;
        int32_t v;
        if (String_ParseInt32(text, &v))
            return v;
        Error_Raise("unable to convert string \"%s\" to integer", text);
        return 0;
    }
    case VALUE_ARRAY: Error_Raise("I32 argument is array"); return 0;
    case VALUE_PTR:
    // Only the low 32 bits are kept and nothing is raised on overflow: 0x100000005 becomes 5.
    case VALUE_INT64: return static_cast<int32_t>(static_cast<uint32_t>(value->v64));
    case VALUE_UNDEFINED: Error_Raise("I32 argument is undefined"); return 0;
    case VALUE_OBJECT:
    {
        // The object's number replaces it and goes through the same switch again, so its kind is
        // handled by the cases above.
        RValue number = ObjectAsNumber(value);
        return RValue_ToInt32(&number);
    }
    case VALUE_INT32:
    case VALUE_REF: return value->v32;
    case VALUE_UNSET: Error_Raise("I32 argument is unset"); return 0;
    default: Error_Raise("I32 argument incorrect type %d", static_cast<int>(value->Kind())); return 0;
    }
}

int64_t RValue_ToInt64(const RValue* value)
{
    switch (value->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL: return NumberText_SaturateInt64(value->val);
    case VALUE_STRING:
    {
        const char* text = StringText(value);
        if (!text)
            return 0;
        int64_t v;
        if (String_ParseInt64(text, &v))
            return v;
        Error_Raise("unable to convert string \"%s\" to int64", text);
        return 0;
    }
    case VALUE_ARRAY: Error_Raise("INT64 argument is array"); return 0;
    case VALUE_PTR:
    case VALUE_INT64: return value->v64;
    case VALUE_UNDEFINED: Error_Raise("I64 argument is undefined"); return 0;
    case VALUE_OBJECT:
    {
        RValue number = ObjectAsNumber(value);
        return RValue_ToInt64(&number);
    }
    case VALUE_INT32:
    case VALUE_REF: return SignExtendLow32(value);
    case VALUE_UNSET: Error_Raise("I64 argument is unset"); return 0;
    default: Error_Raise("I64 argument incorrect type %d", static_cast<int>(value->Kind())); return 0;
    }
}

// Arrays, pointers and undefined have no case of their own and reach the default, which names the
// kind in the error text instead of giving its number.
double RValue_ToReal(const RValue* value)
{
    switch (value->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL: return value->val;
    case VALUE_STRING:
    {
        const char* text = StringText(value);
        if (!text)
            return 0.0;
        double d;
        if (String_ParseReal(text, &d))
            return d;
        Error_Raise("unable to convert string \"%s\" to number", text);
        return 0.0;
    }
    case VALUE_OBJECT:
    {
        RValue number = ObjectAsNumber(value);
        return RValue_ToReal(&number);
    }
    case VALUE_INT32:
    case VALUE_REF: return static_cast<double>(value->v32);
    // A double holds whole numbers exactly only up to 2^53, so 9007199254740993 comes out as
    // 9007199254740992.
    case VALUE_INT64: return static_cast<double>(value->v64);
    case VALUE_UNSET: Error_Raise("REAL argument is unset"); return 0.0;
    default: Error_Raise("REAL argument incorrect type %s", RValue_KindName(value)); return 0.0;
    }
}

intptr_t RValue_ToPtr(const RValue* value)
{
    switch (value->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL: return static_cast<intptr_t>(NumberText_TruncInt64(value->val));
    case VALUE_STRING:
    {
        // Unlike in the other conversions, text is read as hexadecimal here: "1F" gives 31. The
        // parser's answer is not checked, so bad text raises no error, and missing text gives 0.
        const char* text = StringText(value);
        uint64_t v = 0;
        if (text)
            NumberText_ParseHex(text, End(text), &v);
        return static_cast<intptr_t>(v);
    }
    // The address of an array is read through v64, which relies on the pointer and the integer
    // sharing the same storage in the value.
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_INT64: return static_cast<intptr_t>(value->v64);
    case VALUE_OBJECT: return reinterpret_cast<intptr_t>(value->pObj);
    case VALUE_UNDEFINED: Error_Raise("PTR argument is undefined"); return 0;
    case VALUE_INT32:
    case VALUE_REF: return static_cast<intptr_t>(SignExtendLow32(value));
    case VALUE_UNSET: Error_Raise("PTR argument is unset"); return 0;
    default: Error_Raise("PTR argument incorrect type %d", static_cast<int>(value->Kind())); return 0;
    }
}

// Equal hashes do not prove equal values: 3.2 and 3.9 both hash to 3, and undefined shares its
// hash with the number 1. Callers still have to compare the values.
uint32_t RValue_ToHash(const RValue* value)
{
    switch (value->Kind())
    {
    case VALUE_REAL: return static_cast<uint32_t>(NumberText_TruncInt32(value->val));
    case VALUE_STRING: return value->pString ? CRC32_String(value->pString->m_thing) : 0;
    case VALUE_ARRAY:
        // Arrays hash by where their elements are stored, not by content. Two arrays with equal
        // elements normally differ, and the hash of one array changes when its storage moves.
        return value->pArray ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value->pArray->m_Array)) : 0;
    case VALUE_UNDEFINED: return 1;
    case VALUE_UNSET: Error_Raise("HASH argument is unset"); return static_cast<uint32_t>(value->v64);
    default: return static_cast<uint32_t>(value->v64);
    }
}

// ---------------------------------------------------------------------------
// The visited set: addresses in ascending order.

namespace
{
// Contains, Insert and Remove all use binary search, so the ascending order must hold after each
// change. Appending at the end would break the lookups.
std::vector<const void*> g_Visited;
int32_t g_ToStringDepth = 0;
int32_t g_ToStringNesting = 0; // open arrays and structs: strings inside are quoted
} // namespace

bool ValueVisited_Contains(const void* address)
{
    return std::binary_search(g_Visited.begin(), g_Visited.end(), address);
}

// Duplicates are not refused, so the caller checks ValueVisited_Contains first. Inserting 0x20
// between 0x10 and 0x30 returns position 1.
int32_t ValueVisited_Insert(const void* address)
{
    auto at = std::lower_bound(g_Visited.begin(), g_Visited.end(), address);
    auto position = static_cast<int32_t>(at - g_Visited.begin());
    g_Visited.insert(at, address);
    return position;
}

// The position is only a hint from the insertion. It is used when it is in range and still holds
// this address, so an outdated one cannot erase a neighbour's entry.
void ValueVisited_Remove(const void* address, int32_t position)
{
    // Conversions nest, so the address may have moved up or down since its
    // insertion; look it up again before giving up.
    if (position < 0 || position >= static_cast<int32_t>(g_Visited.size()) || g_Visited[position] != address)
    {
        auto at = std::lower_bound(g_Visited.begin(), g_Visited.end(), address);
        if (at == g_Visited.end() || *at != address)
        {
            g_pDebugConsole->Output("This should not happen\n");
            return;
        }
        position = static_cast<int32_t>(at - g_Visited.begin());
    }
    g_Visited.erase(g_Visited.begin() + position);
}

void ValueVisited_Clear()
{
    g_Visited.clear();
}

// ---------------------------------------------------------------------------
// Text.

ValueText::ValueText(uint32_t initialCapacity)
    : start(new char[initialCapacity ? initialCapacity : 1]), cursor(start),
      capacity(initialCapacity ? initialCapacity : 1)
{
    *cursor = 0;
}

namespace
{
// The buffer must come from new char[], because growing releases it with delete[]; all three
// references are updated, so callers must not keep old copies of them. The text may not lie inside
// the buffer itself, since the old block is gone before the text is copied.
void AppendBytes(char** cursor, char** start, uint32_t* capacity, const char* text, size_t length)
{
    size_t used = static_cast<size_t>(*cursor - *start);
    // One byte is kept for the closing zero. With a capacity of 16, 10 bytes used and 8 to add, 19
    // are needed, and the buffer doubles to 32; a longer text takes exactly what it needs.
    if (used + 1 + length > *capacity)
    {
        size_t n = std::max<size_t>(2 * static_cast<size_t>(*capacity), used + length + 1);
        char* grown = new char[n];
        std::memcpy(grown, *start, used);
        delete[] *start;
        *start = grown;
        *cursor = grown + used;
        *capacity = static_cast<uint32_t>(n);
    }
    std::memcpy(*cursor, text, length);
    *cursor += length;
    **cursor = 0;
}

// Counters restored however the conversion ends (a raise unwinds through it).
struct CounterScope
{
    int32_t& counter;
    // Holds a reference, so the counter must outlive the scope, as the file's global counters do.
    explicit CounterScope(int32_t& c) : counter(c) { ++counter; }
    ~CounterScope() { --counter; }
};

// An address is in the set only while its array or struct is being converted. A list holding the
// same array twice therefore prints it twice, and only one that contains itself gets the recursion
// warning.
struct VisitScope
{
    const void* address;
    int32_t position;
    explicit VisitScope(const void* a) : address(a), position(ValueVisited_Insert(a)) {}
    ~VisitScope() { ValueVisited_Remove(address, position); }
};
} // namespace

void RValue_StringAppend(char** cursor, char** start, uint32_t* capacity, const char* text)
{
    if (text)
        AppendBytes(cursor, start, capacity, text, std::strlen(text));
}

size_t RValue_RealText(char (&buffer)[kRealTextCapacity], double d)
{
    // NaN and the infinities are dealt with first because they cannot be converted to an integer
    // below. The returned counts are the lengths of the literal texts.
    if (std::isnan(d))
    {
        std::strcpy(buffer, "NaN");
        return 3;
    }
    if (std::isinf(d))
    {
        std::strcpy(buffer, d < 0 ? "-inf" : "inf");
        return d < 0 ? 4 : 3;
    }
    // A number is whole when cutting off its fraction and converting back changes nothing: 3.0
    // prints as "3", while 3.14159 gets two decimals, "3.14". The buffer is passed as an array
    // reference, so sizeof gives its true capacity.
    int64_t whole = NumberText_TruncInt64(d);
    if (static_cast<double>(whole) == d) return NumberText_FormatInt64(buffer, sizeof buffer, whole);
    return NumberText_FormatFixed(buffer, sizeof buffer, d, 2);
}

void RValue_ToString(char** cursor, char** start, uint32_t* capacity, const RValue* value)
{
    // Only the outermost call may empty the set, so the test comes before the counter goes up. A
    // conversion started from within another one, such as by a script's toString, must still see
    // the addresses being converted further out.
    if (g_ToStringDepth == 0)
        ValueVisited_Clear();
    CounterScope depth(g_ToStringDepth);
    auto append = [&](const char* text) { RValue_StringAppend(cursor, start, capacity, text); };
    char buffer[kRealTextCapacity];
    switch (value->Kind())
    {
    case VALUE_REAL:
        RValue_RealText(buffer, value->val);
        append(buffer);
        break;
    case VALUE_STRING:
        if (const char* text = StringText(value))
        {
            // Quotes appear only inside arrays and structs: a lone text a prints as a, and an
            // array holding it prints as [ "a" ]. Quotes within the text are not escaped.
            if (g_ToStringNesting > 0)
                append("\"");
            append(text);
            if (g_ToStringNesting > 0)
                append("\"");
        }
        break;
    case VALUE_ARRAY:
    {
        CounterScope nesting(g_ToStringNesting);
        RValueArray* array = value->pArray;
        if (!array)
        {
            append("[  ]");
            break;
        }
        // This test has to come before VisitScope, which inserts the address and would make the
        // array look recursive at once.
        if (ValueVisited_Contains(array))
        {
            append("\"Warning: recursive array found\"");
            break;
        }
        VisitScope visit(array);
        append("[ ");
        auto* arrayValue = const_cast<RValue*>(value); // read only: no create flag
        for (int32_t i = 0; i < array->m_Length; ++i)
        {
            if (i)
                append(",");
            RValue element;
            // Reading through RValue_GetIndexed lets an accessor element run its getter. Self is
            // null here, so an accessor without a bound object raises. An array of 1 and 2 ends up
            // as "[ 1,2 ]".
            RValue_GetIndexed(&element, arrayValue, nullptr, i, false, false);
            RValue_ToString(cursor, start, capacity, &element);
        }
        append(" ]");
        break;
    }
    case VALUE_PTR:
        if (!value->ptr)
            append("null");
        else
        {
            std::snprintf(buffer, sizeof buffer, "%p", value->ptr);
            append(buffer);
        }
        break;
    case VALUE_UNDEFINED: append("undefined"); break;
    case VALUE_OBJECT:
    {
        KXObjectBase* object = value->pObj;
        if (!object)
        {
            append("null");
            break;
        }
        // Raised before toString runs, so strings converted during that call are quoted as members
        // of the struct.
        CounterScope nesting(g_ToStringNesting);
        if (ValueVisited_Contains(object))
        {
            append("\"Warning: recursive struct found\"");
            break;
        }
        VisitScope visit(object);
        RValue method;
        // A struct's text comes entirely from its toString. Without a callable one, or when the
        // answer is not a string, nothing is appended.
        JS_GetProperty(object, &method, "toString");
        if (JS_IsCallable(&method))
        {
            RValue text;
            JS_CallMethod(object, object, &text, static_cast<CScriptRef*>(method.pObj), 0, nullptr);
            // Appended directly and not through RValue_ToString, so the struct's own text gets no
            // quotes around it.
            if (text.Kind() == VALUE_STRING)
                append(StringText(&text));
        }
        break;
    }
    case VALUE_INT32:
    case VALUE_INT64:
        NumberText_FormatInt64(buffer, sizeof buffer, value->Kind() == VALUE_INT32 ? value->v32 : value->v64);
        append(buffer);
        break;
    // Any nonzero number prints as "1", unlike the 0.5 threshold of RValue_ToBool: a bool holding
    // 0.3 prints "1" but converts to false.
    case VALUE_BOOL: append(value->val == 0.0 ? "0" : "1"); break;
    case VALUE_REF:
        // A sprite reference with index 5 prints as "ref sprite 5".
        std::snprintf(buffer, sizeof buffer, "ref %s %d", RefType_GetName(RValue_RefType(value)), value->v32);
        append(buffer);
        break;
    case VALUE_UNSET: Error_Raise("STRING argument is unset"); break;
    // Kinds without a case, such as vec3 or null, add nothing to the text and raise no error.
    default: break;
    }
}

BUILTIN(Method_MakeToString)
{
    auto* method = reinterpret_cast<CScriptRef*>(self);
    // The kind is checked before m_tag is read, because self may be null or some other object and
    // the cast itself proves nothing. In those cases, or without a tag, the text is just
    // "function".
    const char* name = (method && method->m_kind == OBJECT_KIND_SCRIPTREF) ? method->m_tag : nullptr;
    std::string text = "function";
    if (name)
        text.append(" ").append(name);
    RValue_AssignString(&result, text.c_str());
}
