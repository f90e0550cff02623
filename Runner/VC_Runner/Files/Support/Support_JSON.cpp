/*
 * Converts both ways between json-c trees and two kinds of runtime data: ds_map/ds_list structures
 * and plain script values. JSON_ParseText reads text into a tree, which then goes through
 * JSON_ToNewMap, where nested containers become marked indices, or through JSON_ToValue, which
 * builds arrays and structs. The way back centres on JSON_FromValue, which calls FromList and
 * JSON_FromMap and is called back for their items. Per-thread state, the nesting depth and the
 * containers being visited, stops cycles and excessive depth. A tree belongs to its holder until
 * it is released or added to a parent.
 */
#include "Files/Support/Support_JSON.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Conversions.h"
#include "Platform/Mutex.h"

#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// Limits reading only. Writing has its own limit, kMaxValueDepth, so an array nested 500 deep can
// be written while JSON_ParseText gives null for that text.
constexpr int kJsonDepth = 128;

// JSON has no number syntax for these three, so JSON_FromValue writes them as strings and
// FromMarker turns an exact match back into the number.
const char kNan[] = "@@nan$$";
const char kInfinity[] = "@@infinity$$";
const char kMinusInfinity[] = "@@-infinity$$";

// Keeps an array in the visited set only while its items are converted. An array that contains
// itself becomes null at the inner place, while one array referenced twice side by side is written
// in full both times.
struct VisitGuard
{
    const void* address;
    int32_t position;
    explicit VisitGuard(const void* a) : address(a), position(ValueVisited_Insert(a)) {}
    ~VisitGuard() { ValueVisited_Remove(address, position); }
    VisitGuard(const VisitGuard&) = delete;
    VisitGuard& operator=(const VisitGuard&) = delete;
};

// The lists and maps being converted. Kept apart from the value visited set:
// a map's non-string keys go through the text conversion, which empties that
// set when it starts afresh.
thread_local std::vector<const void*> t_DsVisiting;

// The destructor pops the last entry whatever it is, so guards must end in the reverse order of
// their creation, as local variables do.
struct DsVisitGuard
{
    explicit DsVisitGuard(const void* a) { t_DsVisiting.push_back(a); }
    ~DsVisitGuard() { t_DsVisiting.pop_back(); }
    DsVisitGuard(const DsVisitGuard&) = delete;
    DsVisitGuard& operator=(const DsVisitGuard&) = delete;
};

bool DsVisiting(const void* a)
{
    return std::find(t_DsVisiting.begin(), t_DsVisiting.end(), a) != t_DsVisiting.end();
}

// The index a marked value names; -1 (no structure) for text that is no
// number and the other values that name none.
int32_t MarkedIndex(const RValue* value)
{
    int32_t index = -1;
    return DS_MarkedIndex(value, &index) ? index : -1;
}

// The caller must already have ruled out a cycle, as JSON_FromValue does with DsVisiting. Items
// that convert to null are still added, so later items keep their positions.
json_object* FromList(const CDS_List* list)
{
    JSONLevel level;
    if (level.tooDeep) return nullptr;
    DsVisitGuard visit(list);
    json_object* array = json_object_new_array();
    for (int32_t i = 0; i < list->m_count; ++i)
        json_object_array_add(array, JSON_FromValue(&list->m_items[i]));
    return array;
}

// A marker string read back, or false for an ordinary string.
bool FromMarker(const char* text, size_t length, RValue* out)
{
    // The two fixed ends take 10 characters, so a longer text has something between them. For
    // "@i64@ff$i64$" the scan reads the hex digits ff, stops at the dollar sign and gives 255.
    if (length > 10 && std::strncmp(text, "@i64@", 5) == 0 && std::strcmp(text + length - 5, "$i64$") == 0)
    {
        unsigned long long bits = 0;
        std::sscanf(text, "@i64@%llx", &bits);
        // The digits are the raw 64 bits, so the cast brings negative numbers back: sixteen f
        // digits give -1.
        out->v64 = static_cast<int64_t>(bits);
        out->flags = 0;
        out->kind = VALUE_INT64;
        return true;
    }
    if (std::strcmp(text, kNan) == 0)
        *out = RValue(std::nan(""));
    else if (std::strcmp(text, kInfinity) == 0)
        *out = RValue(INFINITY);
    else if (std::strcmp(text, kMinusInfinity) == 0)
        *out = RValue(-INFINITY);
    else
        return false;
    return true;
}

void FromString(json_object* json, RValue* out)
{
    const char* text = json_object_get_string(json);
    const size_t length = size_t(json_object_get_string_len(json));
    if (!FromMarker(text, length, out)) RValue_AssignString(out, text);
}

// Releases what out held before the fields are overwritten; otherwise a counted string or array
// there would keep its reference.
void SetNullPointer(RValue* out)
{
    RValue_FreeIfRefCounted(out);
    out->ptr = nullptr;
    out->flags = 0;
    out->kind = VALUE_PTR;
}

// ---------------------------------------------------------------------------
// JSON to ds structures.

int32_t ToNewList(json_object* array);

// Converts the leaves of a map or list. Booleans become the reals 1 and 0. A whole number such as
// 3000000000 becomes 2147483647 here, where JSON_ToValue keeps it as a 64-bit integer.
void ToScalar(json_object* json, RValue* out)
{
    switch (json_object_get_type(json))
    {
    case json_type_boolean: *out = RValue(json_object_get_boolean(json) ? 1.0 : 0.0); break;
    case json_type_double: *out = RValue(json_object_get_double(json)); break;
    // Saturates at the 32-bit limits, unlike json_parse.
    case json_type_int: *out = RValue(double(json_object_get_int(json))); break;
    case json_type_string: FromString(json, out); break;
    default: RValue_SetUndefined(out); break;
    }
}

// A value of a map or list: nested containers become marked indices.
void ToDsValue(json_object* json, RValue* out, bool nullIsPointer)
{
    // json-c hands over the JSON null as a null pointer. Without this branch a null in a map would
    // come out as undefined, as it does in a list.
    if (!json)
    {
        if (nullIsPointer)
            SetNullPointer(out);
        else
            RValue_SetUndefined(out);
        return;
    }
    switch (json_object_get_type(json))
    {
    case json_type_object:
        *out = RValue(double(JSON_ToNewMap(json)));
        // The mark is an extra bit beside the number kind. It lets JSON_FromValue tell this index
        // from an ordinary number and expand the structure again.
        out->kind |= DS_MARK_MAP;
        break;
    case json_type_array:
        *out = RValue(double(ToNewList(json)));
        out->kind |= DS_MARK_LIST;
        break;
    default: ToScalar(json, out); break;
    }
}

// Nothing is cleared first, so entries are added to whatever the map already holds. This matters
// when JSON_DecodeToMap is given an existing map.
void FillMap(CDS_Map* map, json_object* object)
{
    json_object_object_foreach(object, key, value)
    {
        RValue k, v;
        RValue_SetString(&k, key);
        ToDsValue(value, &v, true);
        map->Add(&k, &v);
    }
}

} // namespace

// The slot is taken only after filling, so nested containers are registered first: in {"a":{}} the
// inner map gets its slot before the outer one. Nested calls take the lock again, so the mutex
// must let one thread lock it repeatedly.
int32_t JSON_ToNewMap(json_object* object)
{
    MutexLock lock(DS_GetMutex());
    auto* map = new CDS_Map();
    FillMap(map, object);
    const int32_t index = DS_AllocMapSlot();
    g_DSMaps.slots[index] = map;
    return index;
}

namespace
{
// The list is private to this call until it is stored, so the lock here covers only taking the
// slot and filling it.
int32_t ToNewList(json_object* array)
{
    auto* list = new CDS_List();
    const size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i)
    {
        RValue v;
        ToDsValue(json_object_array_get_idx(array, i), &v, false);
        list->Add(&v);
    }
    MutexLock lock(DS_GetMutex());
    const int32_t index = DS_AllocListSlot();
    g_DSLists.slots[index] = list;
    return index;
}

} // namespace

// Takes over the caller's reference to value: releasing the wrapper releases value too.
json_object* JSON_WrapDefault(json_object* value)
{
    json_object* object = json_object_new_object();
    if (object) json_object_object_add(object, "default", value);
    return object;
}

std::string JSON_ToText(json_object* json, int flags)
{
    // The text belongs to the json-c object and goes away with it, so it is copied into a string
    // that outlives json_object_put.
    const char* text = json_object_to_json_string_ext(json, flags);
    return text ? text : "";
}

// ---------------------------------------------------------------------------
// Value to JSON.

namespace
{
constexpr int32_t kMaxValueDepth = 1000;
// Counts the JSONLevel objects alive on this thread, whatever container made them: a map inside a
// list inside an array makes three.
thread_local int32_t t_valueDepth = 0;
thread_local bool t_valueDepthReported = false;
} // namespace

// The outermost level clears the reported flag, which is why the message comes once per conversion
// and not once per branch. With 1000 levels alive, the next one is too deep.
JSONLevel::JSONLevel()
{
    if (t_valueDepth == 0)
        t_valueDepthReported = false;
    tooDeep = t_valueDepth >= kMaxValueDepth;
    if (tooDeep && !t_valueDepthReported)
    {
        g_pDebugConsole->Output("JSON conversion: values nested deeper than %d levels are written as null\n",
                                int(kMaxValueDepth));
        t_valueDepthReported = true;
    }
    // Counted even when too deep, because the destructor takes one off in either case.
    ++t_valueDepth;
}

JSONLevel::~JSONLevel() { --t_valueDepth; }

// The lead byte gives the length, the first payload bits and the least code point that needs that
// length. A failing sequence is replaced as a whole: C0 80 decodes to 0, below the least 0x80, and
// gives one U+FFFD.
std::string JSON_ValidUTF8(const char* text)
{
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p)
    {
        const unsigned char c = *p;
        if (c < 0x80)
        {
            out += char(c);
            ++p;
            continue;
        }
        int length = 0;
        uint32_t cp = 0, least = 0;
        if ((c & 0xE0) == 0xC0)
            length = 2, cp = c & 0x1F, least = 0x80;
        else if ((c & 0xF0) == 0xE0)
            length = 3, cp = c & 0x0F, least = 0x800;
        else if ((c & 0xF8) == 0xF0)
            length = 4, cp = c & 0x07, least = 0x10000;
        int got = 1;
        // Stops at the first byte that is not a continuation byte. The terminating zero is such a
        // byte, so a sequence cut off at the end is not read past the text.
        while (length && got < length && (p[got] & 0xC0) == 0x80)
            cp = (cp << 6) | (p[got++] & 0x3F);
        // A byte that can start no sequence, such as FF, leaves length at 0 and is replaced alone.
        // Surrogates and values above 10FFFF are refused even when their bytes are well formed.
        if (length && got == length && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF))
            out.append(reinterpret_cast<const char*>(p), size_t(length));
        else
            out += "\xEF\xBF\xBD";
        // got is at least 1, so the loop always advances. The byte that broke a sequence is
        // examined again as the start of the next one.
        p += got;
    }
    return out;
}

// The caller must release the result or add it to a parent. Null is the JSON null and also the
// answer for a mark that names no structure, a cycle, too much depth or a kind without a case.
json_object* JSON_FromValue(const RValue* value)
{
    MutexLock lock(DS_GetMutex());
    const uint32_t kind = value->kind;
    // Marks are bits inside kind, so they are tested before the switch, whose cases compare the
    // whole kind and would not match a marked value.
    if (kind & DS_MARK_MAP)
    {
        const CDS_Map* map = g_DSMaps.Get(MarkedIndex(value));
        return map && !DsVisiting(map) ? JSON_FromMap(map) : nullptr;
    }
    if (kind & DS_MARK_LIST)
    {
        const CDS_List* list = g_DSLists.Get(MarkedIndex(value));
        return list && !DsVisiting(list) ? FromList(list) : nullptr;
    }
    switch (kind)
    {
    case VALUE_INT32:
    case VALUE_REF: return json_object_new_int(value->v32);
    case VALUE_INT64:
    {
        const int64_t v = value->v64;
        if (v > INT32_MIN && v < INT32_MAX) return json_object_new_int(int32_t(v));
        const double d = double(v);
        // A double is used only if it holds the integer exactly. 9007199254740993 rounds to
        // 9007199254740992, fails the comparison and is written as "@i64@20000000000001$i64$". The
        // range test comes first because the largest int64 rounds up to a double that cannot be
        // cast back.
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && int64_t(d) == v)
            return json_object_new_double(d);
        char text[32];
        std::snprintf(text, sizeof text, "@i64@%llx$i64$", static_cast<unsigned long long>(v));
        return json_object_new_string(text);
    }
    case VALUE_BOOL: return json_object_new_boolean(value->val != 0.0);
    case VALUE_REAL:
        if (std::isnan(value->val)) return json_object_new_string(kNan);
        if (std::isinf(value->val)) return json_object_new_string(value->val > 0 ? kInfinity : kMinusInfinity);
        return json_object_new_double(value->val);
    case VALUE_PTR:
    {
        if (!value->ptr) return nullptr;
        char text[24];
        std::snprintf(text, sizeof text, "%p", value->ptr);
        return json_object_new_string(text);
    }
    case VALUE_STRING: return json_object_new_string(JSON_ValidUTF8(RValue_StringOrEmpty(value)).c_str());
    case VALUE_ARRAY:
    {
        RValueArray* array = value->pArray;
        if (!array || ValueVisited_Contains(array)) return nullptr;
        JSONLevel level;
        if (level.tooDeep) return nullptr;
        VisitGuard visit(array);
        json_object* list = json_object_new_array();
        for (int32_t i = 0; i < array->m_Length; ++i)
            json_object_array_add(list, JSON_FromValue(&array->m_Array[i]));
        return list;
    }
    case VALUE_OBJECT:
        if (!value->pObj || ValueVisited_Contains(value->pObj)) return nullptr;
        return JS_ObjectToJSON(value->pObj);
    default: return nullptr;
    }
}

// Keys that are not strings are written as their text. When two keys give the same text, json-c
// keeps the value added last.
json_object* JSON_FromMap(const CDS_Map* map)
{
    MutexLock lock(DS_GetMutex());
    JSONLevel level;
    if (level.tooDeep) return nullptr;
    DsVisitGuard visit(map);
    json_object* object = json_object_new_object();
    for (CDS_Map::Entry* e = map->First(); e; e = map->Next(e))
    {
        json_object* value = JSON_FromValue(&e->value);
        if (e->key.Kind() == VALUE_STRING && e->key.pString && e->key.pString->Text())
        {
            json_object_object_add(object, e->key.pString->Text(), value);
            continue;
        }
        ValueText key;
        key.Append(&e->key);
        json_object_object_add(object, key.Text(), value);
    }
    return object;
}

bool JSON_MapToString(int32_t mapIndex, std::string& out)
{
    // Held over both the lookup and the conversion, so no other thread that takes this mutex can
    // destroy the map in between.
    MutexLock lock(DS_GetMutex());
    const CDS_Map* map = g_DSMaps.Get(mapIndex);
    if (!map) return false;
    json_object* json = JSON_FromMap(map);
    out = JSON_ToText(json, JSON_C_TO_STRING_SPACED);
    json_object_put(json);
    return true;
}

// The text [1,2] is wrapped as {"default":[1,2]} and gives a map whose key "default" holds a
// marked list. With a mapIndex of 0 or more the result is -1 even after a successful fill, so it
// does not tell success from failure there.
int32_t JSON_DecodeToMap(const char* text, int32_t mapIndex)
{
    json_object* json = JSON_ParseText(text);
    if (!json) return -1;
    // The secure-map callers expect a map: other values are wrapped as
    // json_decode wraps them.
    if (json_object_get_type(json) != json_type_object) json = JSON_WrapDefault(json);
    int32_t result = -1;
    {
        MutexLock lock(DS_GetMutex());
        if (mapIndex < 0)
            result = JSON_ToNewMap(json);
        else if (CDS_Map* map = g_DSMaps.Get(mapIndex))
            FillMap(map, json);
    }
    json_object_put(json);
    return result;
}

// ---------------------------------------------------------------------------
// JSON to values.

void JSON_ToValue(RValue* out, json_object* json)
{
    if (!json)
    {
        SetNullPointer(out);
        return;
    }
    switch (json_object_get_type(json))
    {
    case json_type_boolean: *out = RValue(json_object_get_boolean(json) ? 1.0 : 0.0); return;
    case json_type_double: *out = RValue(json_object_get_double(json)); return;
    case json_type_int:
    {
        const int64_t v = json_object_get_int64(json);
        // The lower bound is one above INT32_MIN, so -2147483648 becomes a 64-bit integer while
        // -2147483647 and 2147483647 become reals.
        if (v > INT32_MAX || v < -int64_t(INT32_MAX))
        {
            RValue_FreeIfRefCounted(out);
            out->v64 = v;
            out->flags = 0;
            out->kind = VALUE_INT64;
        }
        else
            *out = RValue(double(v));
        return;
    }
    case json_type_string: FromString(json, out); return;
    case json_type_array:
    {
        const auto n = int32_t(std::min<size_t>(json_object_array_length(json), INT32_MAX));
        RValueArray* array = Array_Create();
        RValue_FreeIfRefCounted(out);
        RValue_SetArray(out, array);
        // Items may be structs, whose creation can start a collection, so the array is held while
        // it is being filled.
        GCOwnerScope owner(array->m_pHolder);
        RValueArray_Resize(array, n);
        for (int32_t i = n - 1; i >= 0; --i)
        {
            RValue item;
            JSON_ToValue(&item, json_object_array_get_idx(json, size_t(i)));
            Value_AssignCopy(&array->m_Array[i], &item);
        }
        return;
    }
    case json_type_object:
    {
        RValue object;
        JS_ObjectConstructor(object, nullptr, nullptr, 0, nullptr);
        // Held before the struct prototype is looked up: making it the first
        // time creates objects, and a collection may run.
        GCOwnerScope owner(object.pObj);
        JS_InitGenericStruct(&object);
        object.pObj->m_class = "___struct___";
        json_object_object_foreach(json, key, member)
        {
            RValue v;
            JSON_ToValue(&v, member);
            object.pObj->SetMemberRValue(key, &v, RVALUE_FLAGS_LITERAL);
        }
        // out keeps its old value until every member has been set.
        Value_AssignCopy(out, &object);
        return;
    }
    default: SetNullPointer(out); return;
    }
}

// Clears out first, so a failed parse leaves undefined there. The text must therefore not belong
// to the value out held. The bare word null gives no tree either and returns false.
bool JSON_Parse(RValue* out, const char* text)
{
    RValue_FreeIfRefCounted(out);
    RValue_SetUndefined(out);
    if (!text) return true;
    json_object* json = JSON_ParseText(text);
    if (!json) return false;
    JSON_ToValue(out, json);
    json_object_put(json);
    return true;
}

// json-c's one-call parse of a whole zero-terminated text (its lenient
// reading: comments, single quotes, trailing commas and text after the value
// are taken as json-c takes them), with nesting up to kJsonDepth levels.
json_object* JSON_ParseText(const char* text)
{
    if (!text) return nullptr;
    json_tokener* tokener = json_tokener_new_ex(kJsonDepth);
    if (!tokener) return nullptr;
    json_object* json = json_tokener_parse_ex(tokener, text, -1);
    // Unfinished text such as "[1," and nesting beyond the limit count as failures too; no partial
    // tree is returned.
    if (json_tokener_get_error(tokener) != json_tokener_success)
    {
        json_object_put(json);
        json = nullptr;
    }
    json_tokener_free(tokener);
    return json;
}

json_object* JSON_ParseText(const char* text, size_t length)
{
    if (!text) return nullptr;
    // The bytes may lack a terminator, which the other overload reads up to, so a terminated copy
    // is made.
    const std::string terminated(text, length);
    return JSON_ParseText(terminated.c_str());
}
