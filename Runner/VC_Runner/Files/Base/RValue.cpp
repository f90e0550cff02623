#include "Files/Base/RValue.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Code.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Files/Base/ScriptError.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

double g_GMLMathEpsilon = 0.00001;
bool g_fCopyOnWriteEnabled = true;
int64_t g_CurrentArrayOwner = 0;
ArrayRangeError g_ArrayRangeError = {};

// ---------------------------------------------------------------------------
// The string lock. Counts are taken and dropped on the main thread only (see
// RefCountedString); the lock stays for callers that group several string
// operations.

namespace
{
Mutex* g_pStringMutex = nullptr;
}

void MemoryManager_InitMutex()
{
    if (!g_pStringMutex) g_pStringMutex = new Mutex("MemoryManagerMutex");
}

void String_LockRefCount()
{
    MemoryManager_InitMutex();
    g_pStringMutex->Lock();
}

void String_UnlockRefCount()
{
    g_pStringMutex->Unlock();
}

constinit thread_local bool t_stringReleasesDeferred = false;

void RefCountedString_Free(RefCountedString* holder)
{
    if (!holder->IsConst() && holder->m_thing != holder->InlineText()) delete[] holder->m_thing;
    holder->m_thing = nullptr;
    holder->m_size = 0;
    delete holder;
}

void* RefCountedString::operator new(size_t size)
{
    return ::operator new(size + INLINE_TEXT_BYTES);
}

void RefCountedString::operator delete(void* block)
{
    ::operator delete(block);
}

// ---------------------------------------------------------------------------
// Release and copy.

void RValue_Free(RValue* value)
{
    switch (value->Kind())
    {
    case VALUE_STRING:
        if (value->pString) value->pString->Release();
        value->pString = nullptr;
        break;
    case VALUE_PTR:
        if ((value->flags & (RVALUE_FLAG_OWNS_PTR | RVALUE_FLAG_ELEMENT_POINTER)) == RVALUE_FLAG_OWNS_PTR &&
            value->ptr)
            delete static_cast<RValueOwnedPtr*>(value->ptr);
        break;
    default:
        break;
    }
}

void RValue_CopyRef(RValue* destination, const RValue* source)
{
    switch (source->Kind())
    {
    case VALUE_STRING:
        destination->pString = source->pString;
        if (source->pString) source->pString->Inc();
        break;
    case VALUE_ARRAY:
        destination->pArray = source->pArray;
        if (source->pArray) GC_WriteBarrier(GC_CurrentOwner(), source->pArray->m_pHolder);
        break;
    case VALUE_OBJECT:
        destination->pObj = source->pObj;
        if (source->pObj) GC_WriteBarrier(GC_CurrentOwner(), source->pObj);
        break;
    default:
        break;
    }
}

void Value_CopyIntoSlot(RValue* destination, const RValue* source)
{
    RValue_CopyRef(destination, source);
}

void VM_CopyValue(RValue* destination, const RValue* source)
{
    destination->kind = source->kind;
    destination->flags = source->flags;
    if (RValue_IsRefKind(source->kind))
        RValue_CopyRef(destination, source);
    else
        destination->v64 = source->v64;
}

void Value_AssignCopy(RValue* destination, const RValue* source)
{
    if (destination == source) return;
    // Take the new reference before dropping the old one: both may be the same holder.
    RValue copy;
    VM_CopyValue(&copy, source);
    RValue_FreeIfRefCounted(destination);
    std::memcpy(static_cast<void*>(destination), &copy, sizeof(RValue));
    copy.kind = VALUE_UNDEFINED; // ownership moved
}

RValue::RValue(const RValue& other)
{
    VM_CopyValue(this, &other);
}

double RValue_AsReal(const RValue* value)
{
    return value->Kind() == VALUE_REAL ? value->val : RValue_ToReal(value);
}

// ---------------------------------------------------------------------------
// String and value helpers.

namespace
{
const char g_EmptyText[1] = {0};

char* CopyText(const char* text, size_t length)
{
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

uint32_t ClampLength(size_t length)
{
    // Bit 31 of the length word marks constant text: never let a length reach it.
    return length >= RefCountedString::CONST_TEXT ? RefCountedString::CONST_TEXT - 1
                                                  : static_cast<uint32_t>(length);
}
} // namespace

void RefCountedString_FromText(RefCountedString* holder, const char* text)
{
    holder->m_refCount = 1;
    if (!text)
    {
        holder->m_thing = nullptr;
        holder->m_size = 0;
        return;
    }
    holder->m_size = ClampLength(std::strlen(text));
    if (holder->m_size < RefCountedString::INLINE_TEXT_BYTES)
    {
        holder->m_thing = holder->InlineText();
        std::memcpy(holder->m_thing, text, holder->m_size);
        holder->m_thing[holder->m_size] = 0;
    }
    else
        holder->m_thing = CopyText(text, holder->m_size);
}

void RefCountedString_Reserve(RefCountedString* holder, uint32_t length)
{
    length = ClampLength(length);
    holder->m_refCount = 1;
    holder->m_thing =
        length < RefCountedString::INLINE_TEXT_BYTES ? holder->InlineText() : new char[static_cast<size_t>(length) + 1];
    holder->m_thing[length] = 0;
    holder->m_size = length;
}

RefCountedString* RefCountedString_NewText(const char* text, size_t length)
{
    const uint32_t n = ClampLength(length);
    const size_t room = std::max<size_t>(static_cast<size_t>(n) + 1, RefCountedString::INLINE_TEXT_BYTES);
    // One block: the holder, then its text (the class's own new would add
    // only the fixed room).
    auto* holder = ::new (::operator new(sizeof(RefCountedString) + room)) RefCountedString;
    holder->m_refCount = 1;
    holder->m_thing = holder->InlineText();
    holder->m_size = n;
    if (text) std::memcpy(holder->m_thing, text, n);
    holder->m_thing[n] = 0;
    return holder;
}

RefCountedString* RefCountedString_Concat(const RefCountedString* a, const RefCountedString* b)
{
    // A missing text counts as empty; a held one keeps its length with it.
    const uint32_t la = a && a->m_thing ? a->Length() : 0, lb = b && b->m_thing ? b->Length() : 0;
    // Past the longest length the holder would be cut while both texts were copied.
    if (uint64_t{la} + lb >= RefCountedString::CONST_TEXT) return nullptr;
    RefCountedString* holder = RefCountedString_NewText(nullptr, size_t{la} + lb);
    if (la) std::memcpy(holder->m_thing, a->m_thing, la);
    if (lb) std::memcpy(holder->m_thing + la, b->m_thing, lb);
    return holder;
}

RefCountedString* g_OneByteTexts = nullptr;

namespace
{
// The empty text and every one-byte text, each in a holder made once and held
// by this table for ever, so that its count never reaches zero: a string of
// one character (a character read from a text, a digit) is then a count
// taken, with no allocation to make it and no free to end it. The holders are
// marked constant, so nothing writes into their room.
struct ShortTexts
{
    RefCountedString holders[257];
    char texts[257][2];

    ShortTexts()
    {
        for (int32_t i = 0; i < 257; ++i)
        {
            texts[i][0] = static_cast<char>(i < 256 ? i : 0);
            texts[i][1] = 0;
            holders[i].m_thing = texts[i];
            holders[i].m_refCount = 1;
            holders[i].m_size = (i < 256 ? 1 : 0) | RefCountedString::CONST_TEXT;
        }
    }
};

// The shared holder of a text of at most one byte (count taken for the caller).
[[gnu::noinline]] RefCountedString* SharedHolderOfText(const char* text, size_t length)
{
    static ShortTexts* const table = []
    {
        auto* made = new ShortTexts;
        g_OneByteTexts = made->holders;
        return made;
    }();
    RefCountedString* holder = &table->holders[length ? static_cast<unsigned char>(text[0]) : 256];
    holder->Inc();
    return holder;
}

// A holder of the text (count taken for the caller): shared for a text of at
// most one byte, new otherwise (the usual case tested first, inline).
inline RefCountedString* HolderOfText(const char* text, size_t length)
{
    if (length > 1 || !text) return RefCountedString_NewText(text, length);
    return SharedHolderOfText(text, length);
}
} // namespace

RefCountedString* RefCountedString_New(const char* text)
{
    if (!text)
    {
        auto* holder = new RefCountedString;
        RefCountedString_FromText(holder, nullptr);
        return holder;
    }
    return HolderOfText(text, std::strlen(text));
}

void RValue_SetString(RValue* value, const char* text)
{
    value->pString = RefCountedString_New(text);
    value->kind = VALUE_STRING;
}

void RValue_AssignString(RValue* value, const char* text)
{
    // Copy first: the text may belong to the string being released.
    RefCountedString* holder = RefCountedString_New(text);
    RValue_FreeIfRefCounted(value);
    value->pString = holder;
    value->kind = VALUE_STRING;
}

void RValue_AssignTextOutOfLine(RValue* value, const char* text, size_t length)
{
    // Copy first: the text may belong to the string being released.
    RefCountedString* holder = HolderOfText(text, length);
    RValue_FreeIfRefCounted(value);
    value->pString = holder;
    value->kind = VALUE_STRING;
}

void RValue_SetConstString(RValue* value, const char* text)
{
    auto* holder = new RefCountedString;
    holder->m_refCount = 1;
    holder->m_thing = const_cast<char*>(text);
    holder->m_size = (text ? ClampLength(std::strlen(text)) : 0) | RefCountedString::CONST_TEXT;
    value->pString = holder;
    value->kind = VALUE_STRING;
}

void RValue_SetStringFromHolder(RValue* value, const RefCountedString* holder)
{
    RValue_AssignString(value, holder ? holder->m_thing : nullptr);
}

char* String_Duplicate(const char* text)
{
    return text ? CopyText(text, std::strlen(text)) : nullptr;
}

char* String_Concat(const char* a, const char* b)
{
    if (!a) return String_Duplicate(b);
    if (!b) return String_Duplicate(a);
    size_t la = std::strlen(a), lb = std::strlen(b);
    char* text = new char[la + lb + 1];
    std::memcpy(text, a, la);
    std::memcpy(text + la, b, lb + 1);
    return text;
}

size_t String_LengthBounded(const char* text, size_t n)
{
    return strnlen(text, n);
}

const char* String_GetEmpty()
{
    return g_EmptyText;
}

char* String_FromInt(int64_t value, char* buffer, int radix)
{
    if (radix < 2 || radix > 36) radix = 10;
    // Only radix 10 shows a sign; other radixes show the unsigned bit pattern.
    bool negative = radix == 10 && value < 0;
    uint64_t u = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char digits[65];
    int n = 0;
    do
    {
        unsigned d = static_cast<unsigned>(u % static_cast<unsigned>(radix));
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        u /= static_cast<unsigned>(radix);
    } while (u != 0);
    char* out = buffer;
    if (negative) *out++ = '-';
    while (n > 0)
        *out++ = digits[--n];
    *out = 0;
    return buffer;
}

void VM_MemFree(void* pointer)
{
    delete[] static_cast<char*>(pointer);
}

void VM_DebugPrint(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_pDebugConsole->Output("%s", text);
}

uint32_t RValue_GetKind(const RValue* value)
{
    return value->Kind();
}

const char* RValue_StringOrEmpty(const RValue* value)
{
    if (value->Kind() == VALUE_STRING && value->pString && value->pString->m_thing)
        return value->pString->m_thing;
    return g_EmptyText;
}

// ---------------------------------------------------------------------------
// Operand error text.

char* TextBuffer_Reserve(TextBuffer* buffer, uint32_t n)
{
    int64_t room = static_cast<int64_t>(buffer->capacity) - buffer->length - 1;
    if (static_cast<int64_t>(n) > room)
    {
        uint64_t base = buffer->capacity ? buffer->capacity : n;
        uint64_t capacity = base * 3 / 2;
        uint64_t wanted = (static_cast<uint64_t>(buffer->length) + n) * 3 / 2;
        if (wanted > capacity) capacity = wanted;
        // The growth rule alone can leave no room for the terminator (n = 1 on
        // an empty buffer gives capacity 1).
        uint64_t needed = static_cast<uint64_t>(buffer->length) + n + 1;
        if (capacity < needed) capacity = needed;
        char* data = new char[capacity];
        if (buffer->data) std::memcpy(data, buffer->data, buffer->capacity);
        delete[] buffer->data;
        buffer->data = data;
        buffer->capacity = static_cast<uint32_t>(capacity);
    }
    return buffer->data + buffer->length;
}

TextBuffer* TextBuffer_AppendValue(TextBuffer* buffer, const RValue* value)
{
    uint32_t capacity = 256;
    char* start = new char[capacity];
    char* cursor = start;
    *cursor = 0;
    try
    {
        RValue_ToString(&cursor, &start, &capacity, value);
    }
    catch (...)
    {
        delete[] start;
        throw;
    }
    uint32_t n = static_cast<uint32_t>(cursor - start);
    char* tail = TextBuffer_Reserve(buffer, n);
    std::memcpy(tail, start, n);
    buffer->length += n;
    buffer->data[buffer->length] = 0;
    delete[] start;
    return buffer;
}

void TextBuffer_Free(TextBuffer* buffer)
{
    delete[] buffer->data;
    buffer->data = nullptr;
    buffer->capacity = 0;
}

// ---------------------------------------------------------------------------
// Compound operators.

namespace
{
inline double Real(const RValue& v)
{
    return v.Kind() == VALUE_REAL ? v.val : RValue_ToReal(&v);
}

inline bool IsNumberOrBool(uint32_t kind)
{
    return kind == VALUE_REAL || kind == VALUE_BOOL;
}

inline int32_t Wrap32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

inline int32_t Add32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Mul32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int64_t Add64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t Sub64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t Mul64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// The quotient of the smallest integer by -1 wraps to the smallest integer.
inline int32_t Div32(int32_t a, int32_t b)
{
    return (b == -1) ? Sub32(0, a) : a / b;
}
inline int64_t Div64(int64_t a, int64_t b)
{
    return (b == -1) ? Sub64(0, a) : a / b;
}

// Sets a left value that was a string to a number, releasing the string.
inline void BecomeNumber(RValue* left, double d)
{
    RValue_FreeIfRefCounted(left);
    left->val = d;
    left->kind = VALUE_REAL;
}

struct TextBufferGuard
{
    TextBuffer buffer{nullptr, 0, 0};
    ~TextBufferGuard() { TextBuffer_Free(&buffer); }
    const char* Text() const { return buffer.data ? buffer.data : ""; }
};
} // namespace

void RValue_RaiseOperandTypeError(const char* op, const RValue* left, const RValue* right)
{
    TextBufferGuard lt, rt;
    TextBuffer_AppendValue(&lt.buffer, left);
    TextBuffer_AppendValue(&rt.buffer, right);
    Error_Raise("invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)", op, lt.Text(),
                static_cast<int>(left->Kind()), rt.Text(), static_cast<int>(right->Kind()));
}

RValue& RValue::operator+=(const RValue& rhs)
{
    uint32_t lk = Kind(), rk = rhs.Kind();
    if (IsNumberOrBool(lk))
    {
        val += (rk == VALUE_REAL) ? rhs.val : RValue_ToReal(&rhs);
    }
    else if (lk == VALUE_STRING)
    {
        if (rk != VALUE_STRING)
        {
            Error_Raise("unable to add a number to string");
            return *this;
        }
        // A sum a string cannot hold is refused and the left value kept.
        RefCountedString* holder = RefCountedString_Concat(pString, rhs.pString);
        if (!holder) return *this;
        RValue_FreeIfRefCounted(this);
        pString = holder;
    }
    else if (lk == VALUE_INT32)
    {
        if (rk == VALUE_REAL)
        {
            val = static_cast<double>(v32) + rhs.val;
            kind = VALUE_REAL;
        }
        else if (rk == VALUE_INT64)
        {
            v64 = Add64(v32, rhs.v64);
            kind = VALUE_INT64;
        }
        else
        {
            int32_t r = RValue_ToInt32(&rhs);
            v32 = Add32(v32, r);
        }
    }
    else if (lk == VALUE_INT64)
    {
        if (rk == VALUE_REAL)
        {
            val = static_cast<double>(v64) + rhs.val;
            kind = VALUE_REAL;
        }
        else
            v64 = Add64(v64, RValue_ToInt64(&rhs));
    }
    else
        RValue_RaiseOperandTypeError("+=", this, &rhs);
    return *this;
}

RValue& RValue::operator-=(const RValue& rhs)
{
    uint32_t lk = Kind(), rk = rhs.Kind();
    if (IsNumberOrBool(lk))
        val -= Real(rhs);
    else if (lk == VALUE_STRING)
    {
        double a = RValue_ToReal(this);
        double b = Real(rhs);
        BecomeNumber(this, a - b);
    }
    else if (lk == VALUE_INT32)
    {
        if (rk == VALUE_REAL)
        {
            val = static_cast<double>(v32) - rhs.val;
            kind = VALUE_REAL;
        }
        else if (rk == VALUE_INT64)
        {
            v64 = Sub64(v32, rhs.v64);
            kind = VALUE_INT64;
        }
        else
        {
            int32_t r = RValue_ToInt32(&rhs);
            v32 = Sub32(v32, r);
        }
    }
    else if (lk == VALUE_INT64)
    {
        if (rk == VALUE_REAL)
        {
            val = static_cast<double>(v64) - rhs.val;
            kind = VALUE_REAL;
        }
        else
            v64 = Sub64(v64, RValue_ToInt64(&rhs));
    }
    else
        RValue_RaiseOperandTypeError("-=", this, &rhs);
    return *this;
}

RValue& RValue::operator*=(const RValue& rhs)
{
    uint32_t lk = Kind(), rk = rhs.Kind();
    if ((IsNumberOrBool(lk) || lk == VALUE_INT32 || lk == VALUE_INT64) && rk == VALUE_STRING)
    {
        RValue_RepeatString(this, &rhs);
        return *this;
    }
    if (IsNumberOrBool(lk))
        val *= Real(rhs);
    else if (lk == VALUE_INT32)
    {
        if (rk == VALUE_INT32)
            v32 = Mul32(v32, rhs.v32);
        else if (rk == VALUE_INT64)
        {
            v64 = Mul64(v32, rhs.v64);
            kind = VALUE_INT64;
        }
        else
        {
            double r = Real(rhs);
            val = static_cast<double>(v32) * r;
            kind = VALUE_REAL;
        }
    }
    else if (lk == VALUE_INT64)
    {
        if (rk == VALUE_INT32)
            v64 = Mul64(v64, rhs.v32);
        else if (rk == VALUE_INT64)
            v64 = Mul64(v64, rhs.v64);
        else
        {
            double r = Real(rhs);
            val = static_cast<double>(v64) * r;
            kind = VALUE_REAL;
        }
    }
    else
        RValue_RaiseOperandTypeError("*=", this, &rhs);
    return *this;
}

RValue& RValue::operator/=(const RValue& rhs)
{
    uint32_t lk = Kind(), rk = rhs.Kind();
    if (IsNumberOrBool(lk))
    {
        if (rk == VALUE_PTR)
            RValue_RaiseOperandTypeError("/=", this, &rhs);
        else
            val /= Real(rhs);
    }
    else if (lk == VALUE_STRING)
    {
        double a = RValue_ToReal(this);
        double b = Real(rhs);
        BecomeNumber(this, a / b);
    }
    else if (lk == VALUE_INT32)
    {
        if (rk == VALUE_INT32)
        {
            if (rhs.v32 == 0)
                Error_Raise("divide by zero");
            else
                v32 = Div32(v32, rhs.v32);
        }
        else if (rk == VALUE_INT64)
        {
            if (rhs.v64 == 0)
                Error_Raise("divide by zero");
            else
            {
                v64 = Div64(v32, rhs.v64);
                kind = VALUE_INT64;
            }
        }
        else
        {
            double r = Real(rhs);
            val = static_cast<double>(v32) / r;
            kind = VALUE_REAL;
        }
    }
    else if (lk == VALUE_INT64)
    {
        if (rk == VALUE_PTR)
            RValue_RaiseOperandTypeError("/=", this, &rhs);
        else if (rk == VALUE_INT32 || rk == VALUE_INT64)
        {
            int64_t r = rk == VALUE_INT32 ? rhs.v32 : rhs.v64;
            if (r == 0)
                Error_Raise("divide by zero");
            else
                v64 = Div64(v64, r);
        }
        else
        {
            double r = Real(rhs);
            val = static_cast<double>(v64) / r;
            kind = VALUE_REAL;
        }
    }
    else
        RValue_RaiseOperandTypeError("/=", this, &rhs);
    return *this;
}

RValue& RValue::operator+=(int n)
{
    uint32_t lk = Kind();
    if (IsNumberOrBool(lk))
        val += static_cast<double>(n);
    else if (lk == VALUE_INT32)
        v32 = Add32(v32, n);
    else if (lk == VALUE_INT64)
        v64 = Add64(v64, n);
    else if (lk == VALUE_STRING)
        Error_Raise("unable to add a number to string");
    else
    {
        RValue right(static_cast<double>(n));
        RValue_RaiseOperandTypeError("+=", this, &right);
    }
    return *this;
}

// ---------------------------------------------------------------------------
// Three-way comparison.

namespace
{
inline int SignOf(int64_t d)
{
    return d == 0 ? 0 : (d < 0 ? -1 : 1);
}

inline int EpsilonRule(double d, bool bothInfinite, double epsilon)
{
    if (std::isnan(d)) d = bothInfinite ? 0.0 : 2.0 * epsilon;
    if (std::fabs(d) <= epsilon) return 0;
    return d < 0 ? -1 : 1;
}

inline int FloatRule(float d, double epsilon)
{
    if (std::fabs(static_cast<double>(d)) <= epsilon) return 0;
    return d < 0 ? -1 : 1;
}

// trunc() of a number as an integer; NaN gives 0, out-of-range saturates.
inline int64_t Trunc64(double d)
{
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}
inline int32_t Trunc32(double d)
{
    return Wrap32(Trunc64(d));
}

inline bool IsIntLike(uint32_t k) // I or R
{
    return k == VALUE_INT32 || k == VALUE_REF;
}

const char* TextOf(const RValue* v)
{
    return (v->pString && v->pString->m_thing) ? v->pString->m_thing : "";
}

// Kinds that an array, undefined or unset meets with a rule of their own.
inline bool IsNBILRO(uint32_t k)
{
    return k == VALUE_REAL || k == VALUE_BOOL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_REF ||
           k == VALUE_OBJECT;
}
} // namespace

int RValue_Compare(const RValue* a, const RValue* b, double epsilon, bool raise)
{
    const uint32_t ka = a->Kind(), kb = b->Kind();

    // 1. number and bool
    if (IsNumberOrBool(ka) && IsNumberOrBool(kb))
        return EpsilonRule(a->val - b->val, std::isinf(a->val) && std::isinf(b->val), epsilon);
    // 2. number against int64
    if (ka == VALUE_REAL && kb == VALUE_INT64)
        return EpsilonRule(a->val - static_cast<double>(b->v64), false, epsilon);
    if (ka == VALUE_INT64 && kb == VALUE_REAL)
        return EpsilonRule(static_cast<double>(a->v64) - b->val, false, epsilon);
    // 3. number against int32 or ref, in single precision
    if (ka == VALUE_REAL && IsIntLike(kb))
        return FloatRule(static_cast<float>(a->val) - static_cast<float>(b->v32), epsilon);
    if (IsIntLike(ka) && kb == VALUE_REAL)
        return FloatRule(static_cast<float>(a->v32) - static_cast<float>(b->val), epsilon);
    // 4. exact integer rules
    if (ka == VALUE_INT32 && kb == VALUE_INT32) return SignOf(Sub32(a->v32, b->v32));
    if (ka == VALUE_BOOL && IsIntLike(kb)) return SignOf(Sub32(Trunc32(a->val), b->v32));
    if (IsIntLike(ka) && kb == VALUE_BOOL) return SignOf(Sub32(a->v32, Trunc32(b->val)));
    if (IsIntLike(ka) && kb == VALUE_INT64) return SignOf(Sub64(a->v32, b->v64));
    if (ka == VALUE_INT64 && IsIntLike(kb)) return SignOf(Sub64(a->v64, b->v32));
    if (ka == VALUE_BOOL && kb == VALUE_INT64) return SignOf(Sub64(Trunc64(a->val), b->v64));
    if (ka == VALUE_INT64 && kb == VALUE_BOOL) return SignOf(Sub64(a->v64, Trunc64(b->val)));
    if ((ka == VALUE_INT64 && kb == VALUE_INT64) || (ka == VALUE_REF && kb == VALUE_REF))
        return SignOf(Sub64(a->v64, b->v64));

    // 5. strings against numbers
    if (ka == VALUE_STRING || kb == VALUE_STRING)
    {
        bool ok = true;
        if (ka == VALUE_STRING && kb == VALUE_REAL)
        {
            double x = String_ToReal(TextOf(a), raise, &ok);
            if (!ok) return 1;
            return EpsilonRule(x - b->val, std::isinf(x) && std::isinf(b->val), epsilon);
        }
        if (ka == VALUE_REAL && kb == VALUE_STRING)
        {
            double y = String_ToReal(TextOf(b), raise, &ok);
            if (!ok) return 1;
            return EpsilonRule(a->val - y, std::isinf(a->val) && std::isinf(y), epsilon);
        }
        if (ka == VALUE_STRING && IsIntLike(kb))
        {
            int64_t x = String_ToInt64(TextOf(a), raise, &ok);
            return ok ? SignOf(Sub32(Wrap32(x), b->v32)) : 1;
        }
        if (IsIntLike(ka) && kb == VALUE_STRING)
        {
            int64_t y = String_ToInt64(TextOf(b), raise, &ok);
            return ok ? SignOf(Sub32(a->v32, Wrap32(y))) : 1;
        }
        if (ka == VALUE_STRING && kb == VALUE_INT64)
        {
            int64_t x = String_ToInt64(TextOf(a), raise, &ok);
            return ok ? SignOf(Sub64(x, b->v64)) : 1;
        }
        if (ka == VALUE_INT64 && kb == VALUE_STRING)
        {
            int64_t y = String_ToInt64(TextOf(b), raise, &ok);
            return ok ? SignOf(Sub64(a->v64, y)) : 1;
        }
        if (ka == VALUE_STRING && kb == VALUE_BOOL)
        {
            bool x = String_ToBool(TextOf(a), raise, &ok);
            return ok ? SignOf(Sub32(x ? 1 : 0, Trunc32(b->val))) : 1;
        }
        if (ka == VALUE_BOOL && kb == VALUE_STRING)
        {
            bool y = String_ToBool(TextOf(b), raise, &ok);
            return ok ? SignOf(Sub32(Trunc32(a->val), y ? 1 : 0)) : 1;
        }
        // 6. string against string
        if (ka == VALUE_STRING && kb == VALUE_STRING)
        {
            const char* x = (a->pString && a->pString->m_thing) ? a->pString->m_thing : nullptr;
            const char* y = (b->pString && b->pString->m_thing) ? b->pString->m_thing : nullptr;
            if (!x || !y)
            {
                const char* other = x ? x : y;
                return (!other || !*other) ? 0 : 1;
            }
            int c = std::strcmp(x, y); // strcmp compares as unsigned char
            return c == 0 ? 0 : (c < 0 ? -1 : 1);
        }
    }

    // 7. arrays
    if (ka == VALUE_ARRAY && kb == VALUE_ARRAY) return (a->pArray && a->pArray == b->pArray) ? 0 : 1;
    if (ka == VALUE_ARRAY && kb == VALUE_UNDEFINED) return a->pArray ? 1 : 0;
    if (ka == VALUE_UNDEFINED && kb == VALUE_ARRAY) return b->pArray ? 1 : 0;
    if ((ka == VALUE_ARRAY && IsNBILRO(kb)) || (kb == VALUE_ARRAY && IsNBILRO(ka)))
    {
        if (raise) Error_Raise("Illegal array use");
        return 1;
    }
    // 8. undefined
    if (ka == VALUE_UNDEFINED && kb == VALUE_UNDEFINED) return 0;
    if ((ka == VALUE_UNDEFINED && IsNBILRO(kb)) || (kb == VALUE_UNDEFINED && IsNBILRO(ka)))
        return COMPARE_NO_ORDER;
    // 9. pointers and objects by address
    if ((ka == VALUE_PTR && kb == VALUE_PTR) || (ka == VALUE_OBJECT && kb == VALUE_OBJECT))
    {
        uint64_t x = static_cast<uint64_t>(a->v64), y = static_cast<uint64_t>(b->v64);
        if (x == y) return 0;
        return x < y ? 1 : -1;
    }
    // 10. unset
    auto unsetPartner = [](uint32_t k) { return IsNBILRO(k) || k == VALUE_ARRAY || k == VALUE_UNSET; };
    if ((ka == VALUE_UNSET && unsetPartner(kb)) || (kb == VALUE_UNSET && unsetPartner(ka)))
    {
        Error_Raise("Cannot compare unset variables");
        return 0;
    }
    // 11. everything else
    return ka == VALUE_REAL ? -1 : 1;
}

// ---------------------------------------------------------------------------
// Arrays.

void RValue_SetArray(RValue* value, RValueArray* array)
{
    value->pArray = array;
    value->kind = VALUE_ARRAY;
}

void RValueArray_Resize(RValueArray* array, int32_t length)
{
    if (length < 0) length = 0;
    const int32_t old = array->m_Length;
    for (int32_t i = length; i < old; ++i)
        RValue_FreeIfRefCounted(&array->m_Array[i]);
    if (length < old)
        std::memset(static_cast<void*>(array->m_Array + length), 0, sizeof(RValue) * static_cast<size_t>(old - length));
    const int32_t capacity = array->m_Array ? array->m_Capacity : 0;
    // A shrink to well below what is held gives the memory back; any other
    // change within the allocation only moves the length.
    const bool release = length < capacity / 4 && capacity > 16;
    if (length <= capacity && !release)
    {
        array->m_Length = length;
        return;
    }
    int64_t wanted = length;
    if (length > capacity && length > 4)
    {
        // Twice what is held, so a forward fill copies each item about once
        // (and touches each page of memory about twice) however long it runs.
        const int64_t grown = int64_t{capacity} * 2;
        if (grown > wanted) wanted = grown > 0x7FFFFFFF ? 0x7FFFFFFF : grown;
    }
    // The grown part comes zero-filled, so the items past those kept already
    // read as number 0 (those past the length are zero already); a large
    // block grows by moving its pages, and its new pages are touched only as
    // the array fills them.
    auto* items = static_cast<RValue*>(MemoryManager::Realloc(
        array->m_Array, sizeof(RValue) * static_cast<uint64_t>(wanted ? wanted : 1), __FILE__, __LINE__));
    if (!items) throw std::bad_alloc();
    array->m_Array = items;
    array->m_Capacity = int32_t(wanted);
    array->m_Length = length;
}

RValueArray* Array_Create()
{
    auto* holder = new GCArrayThing();
    RValueArray* array = holder->m_pArray;
    array->m_pHolder = holder;
    if (g_fCopyOnWriteEnabled) array->m_refCount = 1;
    return array;
}

RValueArray* Array_CopyRange(RValueArray* source, int64_t owner, int32_t start, int32_t count)
{
    if (count == 0x7FFFFFFF) count = source->m_Length;
    RValueArray* copy = Array_Create();
    copy->m_Owner = owner;
    // The new record stays reachable while it fills: its holder is the owner.
    GC_PushOwner(copy->m_pHolder);
    RValueArray_Resize(copy, count);
    for (int32_t i = 0; i < count; ++i)
        VM_CopyValue(&copy->m_Array[i], &source->m_Array[start + i]);
    GC_PopOwner(1);
    if (g_fCopyOnWriteEnabled)
    {
        copy->m_refCount = 1;
        --source->m_refCount;
    }
    return copy;
}

void Array_SetElement(RValue* arrayValue, const RValue* source, CInstance*, int32_t index)
{
    RValueArray* array = arrayValue->pArray;
    if (array->m_flags & RValueArray::FLAG_IMMUTABLE)
    {
        Error_Raise("Unable to write to immutable array");
        return;
    }
    // The length is an int32, so the last int32 is past every array's reach.
    if (index < 0 || index == 0x7FFFFFFF)
    {
        g_ArrayRangeError = {1, index, 0, array->m_Length, -1};
        return;
    }
    RValue held;
    if (index >= array->m_Length)
    {
        // Growth moves the items: a source inside them must be read first.
        if (source >= array->m_Array && source < array->m_Array + array->m_Length)
        {
            held = *source;
            source = &held;
        }
        RValueArray_Resize(array, index + 1);
    }
    GC_PushOwner(array->m_pHolder);
    Value_AssignCopy(&array->m_Array[index], source);
    GC_PopOwner(1);
}

void Array_AssignValue(RValue* slot, const RValue* source, CInstance* self, int32_t index)
{
    if (Property_IsAccessor(slot))
    {
        Property_Set(slot->pObj, reinterpret_cast<KXObjectBase*>(self), source, index);
        return;
    }
    if (slot == source)
        return;
    Value_AssignCopy(slot, source);
}

RValue* Array_PlainElementForStore(RValue* variable, int32_t index)
{
    if (variable->Kind() != VALUE_ARRAY || !variable->pArray) return nullptr;
    RValueArray* array = variable->pArray;
    // What Array_SetValue and Array_SetElement would do first: no copy, no
    // immutable array, an index at most one past the end; the owner taken
    // as there.
    if (g_fCopyOnWriteEnabled && array->m_Owner != g_CurrentArrayOwner && array->m_refCount != 1) return nullptr;
    if ((array->m_flags & RValueArray::FLAG_IMMUTABLE) || index < 0 || index > array->m_Length ||
        index == 0x7FFFFFFF)
        return nullptr;
    if (array->m_Owner == 0) array->m_Owner = g_CurrentArrayOwner;
    if (index == array->m_Length)
    {
        // Within the allocation the item past the end is already number 0.
        if (array->m_Array && index < array->m_Capacity)
            array->m_Length = index + 1;
        else
            RValueArray_Resize(array, index + 1);
        return &array->m_Array[index];
    }
    // An element that holds nothing to release or to keep alive.
    RValue* element = &array->m_Array[index];
    const uint32_t kind = element->Kind();
    if (kind != VALUE_UNSET && !RValue_IsPlainNumberKind(kind)) return nullptr;
    return element;
}

void Array_SetValue(RValue* variable, const RValue* source, CInstance* self, int32_t index)
{
    if (Property_IsAccessor(variable))
    {
        Array_AssignValue(variable, source, self, index);
        return;
    }
    bool holdsArray = variable->Kind() == VALUE_ARRAY && variable->pArray;
    if (index == ARRAY_INDEX_NONE)
    {
        if (!holdsArray)
        {
            Array_AssignValue(variable, source, self, index);
            return;
        }
        if (source->Kind() == VALUE_ARRAY && source->pArray) Array_StoreOver(source->pArray);
        Value_AssignCopy(variable, source);
        return;
    }
    if (holdsArray)
    {
        RValueArray* array = variable->pArray;
        if (g_fCopyOnWriteEnabled && array->m_Owner != g_CurrentArrayOwner && array->m_refCount != 1)
        {
            RValueArray* copy = Array_CopyRange(array, g_CurrentArrayOwner, 0, 0x7FFFFFFF);
            RValue fresh;
            RValue_SetArray(&fresh, copy);
            Value_AssignCopy(variable, &fresh);
        }
    }
    else
    {
        RValueArray* array = Array_Create();
        RValue fresh;
        RValue_SetArray(&fresh, array);
        Value_AssignCopy(variable, &fresh);
    }
    if (variable->pArray->m_Owner == 0) variable->pArray->m_Owner = g_CurrentArrayOwner;
    Array_SetElement(variable, source, self, index);
}

// ---------------------------------------------------------------------------
// Value slots.

namespace
{
constexpr size_t SLOT_BLOCK_BYTES = 1048576;
constexpr int SLOTS_PER_BLOCK = 65535;

struct SlotPool
{
    Mutex* mutex = nullptr; // "BucketMutex"
    void* blocks = nullptr; // each block starts with its link to the next
    RValue* freeList = nullptr;
    // The newest block's slots that no one has had yet, [fresh, freshEnd),
    // counted in freeCount: each gets its fill as a batch takes it.
    RValue* fresh = nullptr;
    RValue* freshEnd = nullptr;
    int64_t freeCount = 0;
    int64_t usedCount = 0;
    // Once the pool has needed a second block, the block it takes next,
    // allocated one step ahead so that its pages are made present by the
    // memory manager's helper rather than one fault each as slots are taken.
    char* next = nullptr;
};
SlotPool g_SlotPool;
} // namespace

RValue* g_RecycledSlots = nullptr;
int64_t g_RecycledCount = 0;
RValue* g_SlotBatch = nullptr;
int64_t g_SlotBatchCount = 0;

namespace
{
// Slots are handed out only on the main thread (the recycled list is popped
// without a lock), so it takes them from the pool a batch at a time: one lock
// per batch instead of one per member until collections recycle.
constexpr int64_t SLOT_BATCH = 256;

inline RValue*& NextOf(RValue* slot)
{
    return *reinterpret_cast<RValue**>(&slot->ptr);
}

void SlotPool_AddBlock()
{
    // Zero-filled by new; the fill around the slots is written now, each
    // slot's own as it is first taken.
    char* block = g_SlotPool.next ? g_SlotPool.next : static_cast<char*>(::operator new(SLOT_BLOCK_BYTES + 32));
    g_SlotPool.next = nullptr;
    if (g_SlotPool.blocks)
    {
        g_SlotPool.next = static_cast<char*>(::operator new(SLOT_BLOCK_BYTES + 32));
        MemoryManager::MakePresentSoon(g_SlotPool.next, SLOT_BLOCK_BYTES + 32);
    }
    *reinterpret_cast<void**>(block) = g_SlotPool.blocks;
    g_SlotPool.blocks = block;
    auto first = (reinterpret_cast<uintptr_t>(block) + 32) & ~static_cast<uintptr_t>(15);
    g_SlotPool.fresh = reinterpret_cast<RValue*>(first);
    g_SlotPool.freshEnd = g_SlotPool.fresh + SLOTS_PER_BLOCK;
    std::memset(block + 16, 'x', first - reinterpret_cast<uintptr_t>(block) - 16);
    char* slotsEnd = reinterpret_cast<char*>(g_SlotPool.freshEnd);
    std::memset(slotsEnd, 'x', static_cast<size_t>(block + SLOT_BLOCK_BYTES + 32 - slotsEnd));
    g_SlotPool.freeCount += SLOTS_PER_BLOCK;
}

// Moves up to a batch of slots from the pool's free list, else from its fresh
// slots, to the main thread's batch (a block is added when it has neither).
void SlotPool_TakeBatch()
{
    if (!g_SlotPool.mutex) g_SlotPool.mutex = new Mutex("BucketMutex");
    MutexLock lock(*g_SlotPool.mutex);
    int64_t n = 1;
    if (g_SlotPool.freeList)
    {
        RValue* last = g_SlotPool.freeList;
        for (; n < SLOT_BATCH && NextOf(last); ++n)
            last = NextOf(last);
        g_SlotBatch = g_SlotPool.freeList;
        g_SlotPool.freeList = NextOf(last);
        NextOf(last) = nullptr;
    }
    else
    {
        if (g_SlotPool.fresh == g_SlotPool.freshEnd) SlotPool_AddBlock();
        n = std::min<int64_t>(SLOT_BATCH, g_SlotPool.freshEnd - g_SlotPool.fresh);
        RValue* slots = g_SlotPool.fresh;
        g_SlotPool.fresh += n;
        std::memset(static_cast<void*>(slots), 'x', sizeof(RValue) * static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i)
            NextOf(&slots[i]) = i + 1 < n ? &slots[i + 1] : nullptr;
        g_SlotBatch = slots;
    }
    g_SlotBatchCount = n;
    g_SlotPool.freeCount -= n;
    g_SlotPool.usedCount += n;
}
} // namespace

void SlotChain::Push(RValue* slot)
{
    NextOf(slot) = head;
    head = slot;
    if (!tail) tail = slot;
    ++count;
}

RValue* ObjectModel_AllocSlotFromPool()
{
    SlotPool_TakeBatch();
    RValue* slot = g_SlotBatch;
    g_SlotBatch = NextOf(slot);
    --g_SlotBatchCount;
    return slot;
}

void ObjectModel_RecycleSlot(RValue* slot)
{
    RValue_FreeIfRefCounted(slot);
    slot->flags = 0;
    slot->kind = VALUE_UNDEFINED;
    NextOf(slot) = g_RecycledSlots;
    g_RecycledSlots = slot;
    ++g_RecycledCount;
}

void ObjectModel_SpliceRecycled(SlotChain* chain)
{
    if (!chain->head) return;
    NextOf(chain->tail) = g_RecycledSlots;
    g_RecycledSlots = chain->head;
    g_RecycledCount += chain->count;
    *chain = SlotChain{};
}

int64_t ObjectModel_SlotBytesFree()
{
    return 16 * (g_SlotPool.freeCount + g_SlotBatchCount + g_RecycledCount);
}

int64_t ObjectModel_RecycledSlotCount()
{
    return g_RecycledCount;
}
