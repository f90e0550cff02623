#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// The script value: a 16-byte tagged cell, with the reference-counted string
// holder and the array record it can point to, the compound operators and the
// three-way comparison, and the pool of 16-byte member slots.

class KXObjectBase;
class GCArrayThing;
class CInstance;
struct RValueArray;
struct RefCountedString;

enum RValueKind : uint32_t
{
    VALUE_REAL = 0,
    VALUE_STRING = 1,
    VALUE_ARRAY = 2,
    VALUE_PTR = 3,
    VALUE_VEC3 = 4,
    VALUE_UNDEFINED = 5,
    VALUE_OBJECT = 6,
    VALUE_INT32 = 7,
    VALUE_VEC4 = 8,
    VALUE_VEC44 = 9,
    VALUE_INT64 = 10,
    VALUE_ACCESSOR = 11,
    VALUE_NULL = 12,
    VALUE_BOOL = 13,
    VALUE_ITERATOR = 14,
    VALUE_REF = 15,
    VALUE_UNSET = 0xFFFFFF,
};

constexpr uint32_t KIND_MASK = 0xFFFFFF;
// Kinds that reference heap data (string, array, object) as bits of 1 << (kind & 31).
constexpr uint32_t KIND_MASK_REFCOUNTED = 0x46;

// Member attribute bits in a value's flags word.
constexpr uint32_t RVALUE_FLAG_ENUMERABLE = 1;
constexpr uint32_t RVALUE_FLAG_CONFIGURABLE = 2;
constexpr uint32_t RVALUE_FLAG_WRITABLE = 4;
constexpr uint32_t RVALUE_FLAG_OWNS_PTR = 8;
constexpr uint32_t RVALUE_FLAGS_LITERAL = 7;

// Index word meaning "no array index given".
constexpr int32_t ARRAY_INDEX_NONE = static_cast<int32_t>(0x80000000u);

constexpr bool RValue_IsRefKind(uint32_t kind)
{
    return ((1u << (kind & 31)) & KIND_MASK_REFCOUNTED) != 0;
}

// A number, bool or undefined: a value that holds nothing to release or keep
// alive, so fast paths copy it as its bits.
constexpr bool RValue_IsPlainNumberKind(uint32_t kind)
{
    constexpr uint32_t kPlain =
        1u << VALUE_REAL | 1u << VALUE_UNDEFINED | 1u << VALUE_INT32 | 1u << VALUE_INT64 | 1u << VALUE_BOOL;
    return kind < 32 && ((kPlain >> kind) & 1);
}

// A pointee that a ptr value owns (flags bit 3) is deleted through this.
class RValueOwnedPtr
{
  public:
    virtual ~RValueOwnedPtr() = default;
};

struct RValue
{
    union
    {
        double val;
        int32_t v32;
        int64_t v64;
        RefCountedString* pString;
        RValueArray* pArray;
        KXObjectBase* pObj;
        void* ptr;
    };
    uint32_t flags;
    uint32_t kind;

    RValue() : v64(0), flags(0), kind(VALUE_UNDEFINED) {}
    explicit RValue(double d) : val(d), flags(0), kind(VALUE_REAL) {}
    // Counted copy: strings gain a reference, arrays and objects pass the
    // write barrier with the collector's current owner.
    RValue(const RValue& other);
    inline RValue& operator=(const RValue& other);
    inline ~RValue();

    uint32_t Kind() const { return kind & KIND_MASK; }

    RValue& operator+=(const RValue& rhs);
    RValue& operator-=(const RValue& rhs);
    RValue& operator*=(const RValue& rhs);
    RValue& operator/=(const RValue& rhs);
    RValue& operator+=(int n);
};
static_assert(sizeof(RValue) == 16, "RValue must stay a 16-byte cell");
static_assert(offsetof(RValue, flags) == 8 && offsetof(RValue, kind) == 12);

// Set on a thread whose string releases wait for the main thread (the
// collector's): counts are then taken and dropped by one thread only, so they
// are plain integers.
extern constinit thread_local bool t_stringReleasesDeferred;

// The string holder. Its count is a plain integer: only the main thread takes
// and drops references; the collector thread hands the strings of what it
// frees back (RefCountedString_DeferRelease), and they are released when the
// main thread takes its pass back.
//
// A holder's block always has room for a short text right behind it, and a
// text made with its holder lives there whatever its length: most strings
// then cost one allocation and one free instead of two. m_thing points at
// that room (InlineText) or at a separate copy or constant text.
struct RefCountedString
{
    static constexpr uint32_t CONST_TEXT = 0x80000000u;
    // Text bytes (terminator included) that every holder's block has room for.
    static constexpr uint32_t INLINE_TEXT_BYTES = 16;

    char* m_thing;
    int32_t m_refCount;
    uint32_t m_size;

    void Inc() { ++m_refCount; }
    inline void Release();
    bool IsConst() const { return (m_size & CONST_TEXT) != 0; }
    uint32_t Length() const { return m_size & ~CONST_TEXT; }
    const char* Text() const { return m_thing; }
    char* InlineText() { return reinterpret_cast<char*>(this + 1); }

    // Whether the text lies in the holder's own inline room and no one else
    // holds it: a text of fewer than INLINE_TEXT_BYTES bytes made from it may
    // then be written there instead of into a new holder.
    bool IsSoleInline() const
    {
        return m_thing == reinterpret_cast<const char*>(this + 1) && !IsConst() && m_refCount == 1;
    }

    // Every holder's block is the holder plus its inline room.
    static void* operator new(size_t size);
    static void operator delete(void* block);
};
static_assert(sizeof(RefCountedString) == 16);

// Frees a holder whose last reference went.
void RefCountedString_Free(RefCountedString* holder);
// Keeps a release made off the main thread for the main thread.
void RefCountedString_DeferRelease(RefCountedString* holder);

inline void RefCountedString::Release()
{
    if (t_stringReleasesDeferred) [[unlikely]]
        return RefCountedString_DeferRelease(this);
    if (--m_refCount == 0) RefCountedString_Free(this);
}

// The array record, owned by exactly one GCArrayThing.
struct RValueArray
{
    static constexpr uint32_t FLAG_IMMUTABLE = 1;

    GCArrayThing* m_pHolder;
    RValue* m_Array;
    int64_t m_Owner;
    int32_t m_refCount;
    uint32_t m_flags;
    int32_t m_Length;
    // Items allocated; those past m_Length are zero. Growth is geometric, so
    // filling an array one element past its end costs amortised constant time.
    int32_t m_Capacity;
};

inline RValue* RValueArray_Item(RValueArray* array, int32_t index)
{
    return array->m_Array + index;
}
inline int32_t RValueArray_Length(const RValueArray* array)
{
    return array->m_Length;
}

// ---------------------------------------------------------------------------
// Release and copy.

void RValue_Free(RValue* value);
// Inline: most values hold nothing counted, and their release is this test.
inline void RValue_FreeIfRefCounted(RValue* value)
{
    if (RValue_IsRefKind(value->kind)) RValue_Free(value);
}
void RValue_CopyRef(RValue* destination, const RValue* source);
void Value_CopyIntoSlot(RValue* destination, const RValue* source);
void Value_AssignCopy(RValue* destination, const RValue* source);

// A copy over a value where neither holds anything counted is the bits;
// any other goes through Value_AssignCopy.
inline RValue& RValue::operator=(const RValue& other)
{
    if (__builtin_expect(RValue_IsRefKind(kind) || RValue_IsRefKind(other.kind), 0))
    {
        Value_AssignCopy(this, &other);
        return *this;
    }
    v64 = other.v64;
    flags = other.flags;
    kind = other.kind;
    return *this;
}
void VM_CopyValue(RValue* destination, const RValue* source);

inline RValue* RValue_InitUnset(RValue* value)
{
    value->v64 = 0;
    value->kind = VALUE_UNSET;
    return value;
}

// The release guard used everywhere: only a string holds anything that a
// value itself must give back.
inline void RValue_ReleaseGuarded(RValue* value)
{
    if ((value->kind & KIND_MASK) == VALUE_STRING && value->pString)
    {
        value->pString->Release();
        value->pString = nullptr;
    }
}

inline RValue::~RValue()
{
    RValue_ReleaseGuarded(this);
}

inline void RValue_SetUndefined(RValue* value)
{
    value->v64 = 0;
    value->flags = 0;
    value->kind = VALUE_UNDEFINED;
}

double RValue_AsReal(const RValue* value);

// The string lock (a re-entrant Mutex named "MemoryManagerMutex").
void MemoryManager_InitMutex();
void String_LockRefCount();
void String_UnlockRefCount();

// ---------------------------------------------------------------------------
// String and value helpers.

void RValue_SetString(RValue* value, const char* text);
void RValue_AssignString(RValue* value, const char* text);
// The same for a text whose length is known (no terminator need follow it).
inline void RValue_AssignText(RValue* value, const char* text, size_t length);
void RValue_SetConstString(RValue* value, const char* text);
void RValue_SetStringFromHolder(RValue* value, const RefCountedString* holder);
void RefCountedString_FromText(RefCountedString* holder, const char* text);
// Gives a fresh holder (from new RefCountedString) a count of 1 and room for
// length bytes of text plus the terminator, which it writes.
void RefCountedString_Reserve(RefCountedString* holder, uint32_t length);
// A new holder with a's text then b's (a missing text is empty); null when the
// sum is longer than a string can hold.
RefCountedString* RefCountedString_Concat(const RefCountedString* a, const RefCountedString* b);
// A holder of the text with a count taken for the caller: one of the shared
// holders for a text of at most one byte (constant text: never written in
// place), a new holder otherwise.
RefCountedString* RefCountedString_New(const char* text);
// A new holder (count 1) with room for length bytes of text in its own block,
// terminated; the bytes are copied from text, or left to the caller when
// text is null.
RefCountedString* RefCountedString_NewText(const char* text, size_t length);
// The shared holders of the one-byte texts, by the byte, once the first is
// made (null before): a one-character result (a character read from a text)
// takes its count inline.
extern RefCountedString* g_OneByteTexts;
void RValue_AssignTextOutOfLine(RValue* value, const char* text, size_t length);
inline void RValue_AssignText(RValue* value, const char* text, size_t length)
{
    if (length != 1 || !text || !g_OneByteTexts) return RValue_AssignTextOutOfLine(value, text, length);
    RefCountedString* holder = &g_OneByteTexts[static_cast<unsigned char>(text[0])];
    holder->Inc();
    RValue_FreeIfRefCounted(value);
    value->pString = holder;
    value->kind = VALUE_STRING;
}
char* String_Duplicate(const char* text);
char* String_Concat(const char* a, const char* b);
size_t String_LengthBounded(const char* text, size_t n);
const char* String_GetEmpty();
char* String_FromInt(int64_t value, char* buffer, int radix);
void VM_MemFree(void* pointer);
void VM_DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
uint32_t RValue_GetKind(const RValue* value);
const char* RValue_StringOrEmpty(const RValue* value);

// ---------------------------------------------------------------------------
// Compound operators and comparison.

void RValue_RaiseOperandTypeError(const char* op, const RValue* left, const RValue* right);

// 0 equal, -1 a before b, 1 a after b (or unequal without order), -2 no order.
int RValue_Compare(const RValue* a, const RValue* b, double epsilon, bool raise);
constexpr int COMPARE_NO_ORDER = -2;
extern double g_GMLMathEpsilon; // the math epsilon, 0.00001 by default

// ---------------------------------------------------------------------------
// Arrays: creation, copy-on-write and element writes.

extern bool g_fCopyOnWriteEnabled; // an option of the data file, on by default
extern int64_t g_CurrentArrayOwner;

// Out-of-range record read by the VM's error report.
struct ArrayRangeError
{
    int32_t flag;
    int32_t index;
    int32_t zero;
    int32_t length;
    int32_t minusOne;
};
extern ArrayRangeError g_ArrayRangeError;

RValueArray* Array_Create();
RValueArray* Array_CopyRange(RValueArray* source, int64_t owner, int32_t start, int32_t count);
void Array_SetElement(RValue* arrayValue, const RValue* source, CInstance* self, int32_t index);
void Array_SetValue(RValue* variable, const RValue* source, CInstance* self, int32_t index);
// An array stored whole over the array a variable holds: it takes the
// current owner when it has none. It is shared, not counted again: its
// count of holders changes only where it is made, copied or dropped, so that
// storing it over and over never makes an owner's writes copy (Array_SetValue
// and the VM's local store both store so).
inline void Array_StoreOver(RValueArray* stored)
{
    if (stored->m_Owner == 0) stored->m_Owner = g_CurrentArrayOwner;
}
// The element slot of the array the variable holds that a value with
// nothing to release or keep alive (a number, bool or undefined) may be
// copied straight into, as Array_SetValue would write it: an element of the
// same plain kind, or one past the end (the array grows as it does there).
// Null when the general write must run: no array, a copy on write, an
// immutable array, any other index or element.
RValue* Array_PlainElementForStore(RValue* variable, int32_t index);
void Array_AssignValue(RValue* slot, const RValue* source, CInstance* self, int32_t index);
// Makes the value an array value referring to the record.
void RValue_SetArray(RValue* value, RValueArray* array);
// Resizes an item array, zero-filling new items (number 0).
void RValueArray_Resize(RValueArray* array, int32_t length);

// ---------------------------------------------------------------------------
// Operand error text.

struct TextBuffer
{
    char* data;
    uint32_t capacity;
    uint32_t length;
};
char* TextBuffer_Reserve(TextBuffer* buffer, uint32_t n);
TextBuffer* TextBuffer_AppendValue(TextBuffer* buffer, const RValue* value);
void TextBuffer_Free(TextBuffer* buffer);

// ---------------------------------------------------------------------------
// Value slots: the 16-byte cells of property-map members.

// The main thread's slots: those recycled, then its batch from the pool
// (each links to the next through its payload word).
extern RValue* g_RecycledSlots;
extern int64_t g_RecycledCount;
extern RValue* g_SlotBatch;
extern int64_t g_SlotBatchCount;
// A fresh batch from the pool, and its first slot.
RValue* ObjectModel_AllocSlotFromPool();
// Inline: every member added to a struct takes one.
inline RValue* ObjectModel_AllocSlot()
{
    if (RValue* slot = g_RecycledSlots)
    {
        g_RecycledSlots = *reinterpret_cast<RValue**>(&slot->ptr);
        --g_RecycledCount;
        return slot;
    }
    RValue* slot = g_SlotBatch;
    if (!slot) [[unlikely]]
        return ObjectModel_AllocSlotFromPool();
    g_SlotBatch = *reinterpret_cast<RValue**>(&slot->ptr);
    --g_SlotBatchCount;
    return slot;
}
// Releases the slot's value, marks it undefined and puts it on the main
// thread's recycled list.
void ObjectModel_RecycleSlot(RValue* slot);
// A singly linked chain of recycled slots (through the payload word).
struct SlotChain
{
    RValue* head = nullptr;
    RValue* tail = nullptr;
    int64_t count = 0;
    void Push(RValue* slot);
};
// Splices a chain in front of the main thread's recycled list.
void ObjectModel_SpliceRecycled(SlotChain* chain);
int64_t ObjectModel_SlotBytesFree();
int64_t ObjectModel_RecycledSlotCount();
