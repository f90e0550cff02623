#pragma once
#include "Files/Base/RValue.h"
#include "Libs/NumberText.h"

#include <cstdint>

// Value conversions used by every built-in, the compiled game code and the
// VM: script values to native numbers, booleans, pointers, hash keys and
// text, the names of value kinds and reference types that type errors
// print, and the string parsers behind them. Conversions of kinds that have
// none raise a script error and then yield 0, false or nothing.

class CInstance;

bool RValue_ToBool(const RValue* value);
int32_t RValue_ToInt32(const RValue* value);
int64_t RValue_ToInt64(const RValue* value);
double RValue_ToReal(const RValue* value);
intptr_t RValue_ToPtr(const RValue* value);
// Key for set operations on arrays.
uint32_t RValue_ToHash(const RValue* value);

// "number", "string", ... ("method" or "struct" for objects, "unknown" otherwise).
const char* RValue_KindName(const RValue* value);

// Reference type codes: the high half of a reference value's payload.
enum RefType : int32_t
{
    REFTYPE_OBJECT = 0x1000000,
    REFTYPE_SPRITE = 0x1000001,
    REFTYPE_SOUND = 0x1000002,
    REFTYPE_ROOM = 0x1000003,
    REFTYPE_BACKGROUND = 0x1000004,
    REFTYPE_PATH = 0x1000005,
    REFTYPE_SCRIPT = 0x1000006,
    REFTYPE_FONT = 0x1000007,
    REFTYPE_TIMELINE = 0x1000008,
    REFTYPE_TILES = 0x1000009,
    REFTYPE_SHADER = 0x100000A,
    REFTYPE_SEQUENCE = 0x100000B,
    REFTYPE_ANIMCURVE = 0x100000C,
    REFTYPE_PARTICLESYSTEM_RESOURCE = 0x100000D,
    REFTYPE_DS_LIST = 0x2000001,
    REFTYPE_DS_MAP = 0x2000002,
    REFTYPE_DS_GRID = 0x2000004,
    REFTYPE_DS_QUEUE = 0x2000008,
    REFTYPE_DS_STACK = 0x2000010,
    REFTYPE_DS_PRIORITY = 0x2000020,
    REFTYPE_INSTANCE = 0x4000001,
    REFTYPE_DBGREF = 0x4000002,
    REFTYPE_PARTICLESYSTEM_INSTANCE = 0x4000004,
    REFTYPE_PARTICLE_EMITTER = 0x4000008,
    REFTYPE_PARTICLE_TYPE = 0x4000010,
    REFTYPE_BUFFER = 0x8000001,
    REFTYPE_VERTEX_BUFFER = 0x8000002,
    REFTYPE_VERTEX_FORMAT = 0x8000003,
    REFTYPE_SURFACE = 0x8000004,
    REFTYPE_TIME_SOURCE = 0x8000005,
};
const char* RefType_GetName(int32_t code);

inline void RValue_SetRef(RValue* value, int32_t index, int32_t type)
{
    value->v64 = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) |
                                      static_cast<uint32_t>(index));
    value->flags = 0;
    value->kind = VALUE_REF;
}
inline int32_t RValue_RefType(const RValue* value)
{
    return static_cast<int32_t>(static_cast<uint64_t>(value->v64) >> 32);
}

// The text form of a real number as the conversions print it: whole numbers
// without decimals, others with two, and "NaN", "inf", "-inf". Returns the
// text's length.
constexpr size_t kRealTextCapacity = NumberText_FixedCapacity(2);
size_t RValue_RealText(char (&buffer)[kRealTextCapacity], double d);

// Appends the text form of a value to a growing heap buffer (new[]/delete[]):
// *cursor is the end of the text, *start the buffer, *capacity its size.
void RValue_ToString(char** cursor, char** start, uint32_t* capacity, const RValue* value);
void RValue_StringAppend(char** cursor, char** start, uint32_t* capacity, const char* text);

// A heap text buffer for RValue_ToString that frees itself.
struct ValueText
{
    explicit ValueText(uint32_t initialCapacity = 256);
    ~ValueText() { delete[] start; }
    ValueText(const ValueText&) = delete;
    ValueText& operator=(const ValueText&) = delete;
    ValueText& Append(const RValue* value)
    {
        RValue_ToString(&cursor, &start, &capacity, value);
        return *this;
    }
    const char* Text() const { return start; }
    uint32_t Length() const { return static_cast<uint32_t>(cursor - start); }

    char* start;
    char* cursor;
    uint32_t capacity;
};

// The native toString of method values: "function", then " " and the name.
void Method_MakeToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The set of arrays and structs being converted to text (or JSON): a nested
// reference to one of them prints a recursion warning instead.
bool ValueVisited_Contains(const void* address);
// Returns the position to hand back to ValueVisited_Remove.
int32_t ValueVisited_Insert(const void* address);
void ValueVisited_Remove(const void* address, int32_t position);
void ValueVisited_Clear();

// String parsers. The Parse forms only report success; the To forms raise
// their error when asked ("unable to convert string \"%s\" to ...").
bool String_ParseReal(const char* text, double* out);
bool String_ParseBool(const char* text, bool* out);
bool String_ParseInt32(const char* text, int32_t* out);
bool String_ParseInt64(const char* text, int64_t* out);
double String_ToReal(const char* text, bool raise, bool* ok);
int64_t String_ToInt64(const char* text, bool raise, bool* ok);
bool String_ToBool(const char* text, bool raise, bool* ok);
