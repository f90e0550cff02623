/*
 * Implements the array built-ins that scripts call, from creation and element access to sorting,
 * callbacks, searches and set operations, and registers them through two tables. A built-in reads
 * its arguments with the Arg_ helpers, turns an optional offset and length into an ArrayRange
 * through Array_GetRange, and then either fills a fresh result array or changes the argument array
 * in place. Script callbacks may resize the array being walked or throw, so the loops that call
 * them check the index against the current length and stop on a throw. New result arrays take
 * their owner from g_CurrentArrayOwner, which one of the built-ins sets.
 */
#include "Files/Function/Function_Array.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/Random.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Variable/Conversions.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace
{
// ---------------------------------------------------------------------------
// Shared helpers.

// An uncounted array value naming the record (for the element writers).
RValue ArrayValue(RValueArray* array)
{
    RValue v;
    RValue_SetArray(&v, array);
    return v;
}

// A new array owned by the current owner, made the result.
RValueArray* NewResultArray(RValue& result)
{
    RValueArray* array = Array_Create();
    array->m_Owner = g_CurrentArrayOwner;
    // The result may still hold a counted value from before; it is released here, ahead of being
    // overwritten with the new array.
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, array);
    return array;
}

// Takes 64 bits so that callers can add lengths and counts before asking, without int32 overflow.
// A negative size passes, so callers that can meet one handle it themselves. True means the error
// has been raised and the caller must return without writing.
bool SizeRefused(const char* name, int64_t size)
{
    if (size <= ARRAY_MAX_LENGTH) return false;
    Error_Raise("%s :: array size %lld is too large", name, static_cast<long long>(size));
    return true;
}

// Writes element index of the array itself (no copy-on-write), growing it.
void WriteElement(RValueArray* array, int32_t index, const RValue* value)
{
    RValue target = ArrayValue(array);
    Array_SetElement(&target, value, nullptr, index);
}

// Moves the value out of the slot into out (the slot becomes undefined).
void TakeElement(RValue* slot, RValue* out)
{
    RValue_FreeIfRefCounted(out);
    std::memcpy(static_cast<void*>(out), slot, sizeof(RValue));
    // The reference has moved with the bytes, so the slot is blanked without a release; otherwise
    // two values would own one reference.
    RValue_SetUndefined(slot);
}

// Removes count elements from start: released, the tail moved down in one
// block, the storage shrunk once.
void RemoveElements(RValueArray* array, int32_t start, int32_t count)
{
    if (count <= 0) return;
    for (int32_t i = start; i < start + count; ++i)
    {
        RValue_FreeIfRefCounted(&array->m_Array[i]);
        RValue_SetUndefined(&array->m_Array[i]);
    }
    // With length 5, start 1 and count 2 the tail is 2: elements 3 and 4 move to 1 and 2, slots 3
    // and 4 are zeroed, and the array shrinks to 3.
    int32_t tail = array->m_Length - start - count;
    if (tail > 0)
        std::memmove(static_cast<void*>(array->m_Array + start), array->m_Array + start + count,
                     sizeof(RValue) * static_cast<size_t>(tail));
    // After the move the last slots still hold bitwise copies of values that now live lower down.
    // They are cleared before the shrink so that dropping them cannot release those values a
    // second time.
    std::memset(static_cast<void*>(array->m_Array + array->m_Length - count), 0,
                sizeof(RValue) * static_cast<size_t>(count));
    RValueArray_Resize(array, array->m_Length - count);
}

// Reads the first argument, or the array a pointer argument refers to.
RValue* ArrayArgument(RValue* args)
{
    // A pointer argument comes from array_get called with its by-reference flag, which hands out
    // the address of an element. Following it lets the next get or set work on the nested array
    // stored in that element.
    RValue* v = &args[0];
    if (v->Kind() == VALUE_PTR && v->ptr) v = static_cast<RValue*>(v->ptr);
    return v;
}

// The kind alone is not enough: a value can be of array kind with no record behind it, and callers
// go straight on to pArray.
bool IsArray(const RValue* v)
{
    return v->Kind() == VALUE_ARRAY && v->pArray;
}

// The order used by the sort without a script function. Pairs that have no order count as equal,
// so they give the quicksort no reason to move either one.
int CompareElements(const RValue* a, const RValue* b)
{
    int c = RValue_Compare(a, b, g_GMLMathEpsilon, false);
    return c == COMPARE_NO_ORDER ? 0 : c;
}

// Calls a callable with the given self and other. False when a script
// exception is on its way out (the built-in must stop).
bool CallBack(CInstance* self, CInstance* other, const RValue* fn, RValue* out, int argc, RValue* args)
{
    int32_t status = JS_CallRValueWithSelf(AsObject(self), AsObject(other), out, fn, argc, args);
    // Both signs of a throw are tested, the returned status and the global flag, so an exception
    // raised deeper in the call also stops the built-in.
    return status != JS_STATUS_THROWING && !g_JSThrowInProgress;
}

// The per-element callbacks (all but a sort's comparison) run with the
// calling instance as both their self and their other.
bool CallForCaller(CInstance* self, const RValue* fn, RValue* out, int argc, RValue* args)
{
    return CallBack(self, self, fn, out, argc, args);
}

// ---------------------------------------------------------------------------
// Sorting: a quicksort whose scans stay inside the range whatever the
// comparison answers (a script comparison need not be consistent).

// A bitwise view of an element, not a reference: it releases nothing when it
// goes, also when a comparison raises while it is held.
struct ElementView
{
    RValue value;
    explicit ElementView(const RValue* element)
    {
        std::memcpy(static_cast<void*>(&value), element, sizeof(RValue));
    }
    ElementView(const ElementView&) = delete;
    ElementView& operator=(const ElementView&) = delete;
    // Marking the copy undefined before the member is destroyed keeps its destructor from
    // releasing a reference that the array element still owns.
    ~ElementView() { RValue_SetUndefined(&value); }
};

// Sorts items lo to hi, both included. The comparison answers below, equal to or above zero.
// Elements are moved as raw bytes, so no reference count changes while sorting. Equal elements may
// change their relative order.
template <typename Compare> void QuickSort(RValue* items, int32_t lo, int32_t hi, Compare& cmp)
{
    while (lo < hi)
    {
        // Ranges of at most 12 elements are finished by insertion sort. It also guarantees that
        // the partition below works on at least 13 elements, so both parts can be kept non-empty.
        if (hi - lo < 12)
        {
            for (int32_t i = lo + 1; i <= hi; ++i)
                for (int32_t j = i; j > lo && cmp(&items[j], &items[j - 1]) < 0; --j)
                {
                    RValue t;
                    std::memcpy(static_cast<void*>(&t), &items[j], sizeof(RValue));
                    std::memcpy(static_cast<void*>(&items[j]), &items[j - 1], sizeof(RValue));
                    std::memcpy(static_cast<void*>(&items[j - 1]), &t, sizeof(RValue));
                    // The temporary held only a bitwise copy; left with its kind, its destructor
                    // would release a value that now sits in the array.
                    t.kind = VALUE_UNDEFINED;
                }
            return;
        }
        // The pivot is a copy because the swaps below may move the element it was taken from. The
        // midpoint is computed as lo plus half the distance, which cannot overflow.
        const ElementView pivot(&items[lo + (hi - lo) / 2]);
        int32_t i = lo - 1, j = hi + 1;
        for (;;)
        {
            // The bounds i < hi and j > lo end the scans even when the comparison would let them
            // run on, so no element outside the range is read.
            do
                ++i;
            while (i < hi && cmp(&items[i], &pivot.value) < 0);
            do
                --j;
            while (j > lo && cmp(&items[j], &pivot.value) > 0);
            if (i >= j) break;
            RValue t;
            std::memcpy(static_cast<void*>(&t), &items[i], sizeof(RValue));
            std::memcpy(static_cast<void*>(&items[i]), &items[j], sizeof(RValue));
            std::memcpy(static_cast<void*>(&items[j]), &t, sizeof(RValue));
            t.kind = VALUE_UNDEFINED;
        }
        // An inconsistent comparison may leave j at either end (one that
        // calls every element smaller leaves it at hi, which would split off
        // nothing): each part is then made smaller than the whole.
        if (j <= lo) j = lo;
        if (j >= hi) j = hi - 1;
        // Recursion goes into the smaller part and the loop continues with the larger one, so the
        // recursion depth stays logarithmic even when the splits are uneven.
        if (j - lo < hi - j)
        {
            QuickSort(items, lo, j, cmp);
            lo = j + 1;
        }
        else
        {
            QuickSort(items, j + 1, hi, cmp);
            hi = j;
        }
    }
}

// ---------------------------------------------------------------------------
// Comparison of arrays: pairs under comparison count as equal when met again,
// so arrays that contain themselves compare without endless recursion.

std::vector<std::pair<const RValueArray*, const RValueArray*>> g_EqualsInProgress;

// Compares element by element, going into nested arrays and using the epsilon comparison for the
// rest. The same record is equal to itself at once, and a different length decides before any
// element is read.
bool ArraysEqual(const RValueArray* a, const RValueArray* b)
{
    if (a == b) return true;
    if (a->m_Length != b->m_Length) return false;
    for (const auto& p : g_EqualsInProgress)
        if (p.first == a && p.second == b) return true;
    // The pair stays on the list only while its elements are compared. For a = [a] and b = [b],
    // the nested call meets the pair (a, b) again and answers true, which ends the descent.
    g_EqualsInProgress.emplace_back(a, b);
    bool equal = true;
    for (int32_t i = 0; equal && i < a->m_Length && i < b->m_Length; ++i)
    {
        const RValue* x = &a->m_Array[i];
        const RValue* y = &b->m_Array[i];
        if (IsArray(x) && IsArray(y))
            equal = ArraysEqual(x->pArray, y->pArray);
        else
            equal = RValue_Compare(x, y, g_GMLMathEpsilon, false) == 0;
    }
    g_EqualsInProgress.pop_back();
    return equal;
}

// ---------------------------------------------------------------------------
// Creation and size.

BUILTIN(F_ArrayCreate)
{
    // A missing, zero or negative size gives an empty array, not an error.
    int32_t size = argc > 0 ? Arg_GetInt32(args, 0) : 0;
    if (SizeRefused("array_create", size)) return;
    RValueArray* array = NewResultArray(result);
    if (size < 1) return;
    // The new array is the collector's owner while it is being filled, since writing elements may
    // allocate.
    GCOwnerScope owner(array->m_pHolder);
    if (argc < 2)
    {
        RValueArray_Resize(array, size); // zero-filled: the number 0
        return;
    }
    // Filling from the last index down makes the first write grow the array to its full size, so
    // the later writes find their slots in place.
    for (int32_t i = size - 1; i >= 0; --i)
        WriteElement(array, i, &args[1]);
}

// Calls the function once per index, in rising order, with the index as its only argument, and
// stores what it returns. If a call throws, the result keeps the elements written so far and zeros
// after them.
BUILTIN(F_ArrayCreateExt)
{
    RValue* fn = argc > 1 ? Arg_GetCallable(args, 1, self, other) : nullptr;
    int32_t size = argc > 0 ? Arg_GetInt32(args, 0) : 0;
    if (SizeRefused("array_create_ext", size)) return;
    RValueArray* array = NewResultArray(result);
    if (!fn || size < 1) return;
    GCOwnerScope owner(array->m_pHolder);
    // Sized before the first call, so that an early stop still leaves an array of the requested
    // length.
    RValueArray_Resize(array, size);
    for (int32_t i = 0; i < size; ++i)
    {
        RValue arg(static_cast<double>(i));
        RValue value;
        if (!CallForCaller(self, fn, &value, 1, &arg)) return;
        // A slot that has gone in the meantime is skipped; writing it would grow the array again.
        if (i < array->m_Length) WriteElement(array, i, &value);
    }
}

BUILTIN(F_ArrayCopy)
{
    if (argc != 5)
    {
        Error_Raise("array_copy :: takes 5 arguments");
        return;
    }
    RValueArray* dest = Arg_GetArray(args, 0, true);
    if (!dest) return;
    RValueArray* src = Arg_GetArray(args, 2, false);
    if (!src) return;
    ArrayRange r = Array_GetRange(argc, args, 3, 4, src);
    double d = Arg_GetReal(args, 1);
    // The length is read only after the index and the range have been converted, because
    // converting a struct can run script code that resizes the array.
    double destLength = dest->m_Length;
    // A negative index counts from the end and is held at the first element. With length 5, -2
    // becomes 3, while -9 is first raised to -5 and becomes 0.
    if (!(d >= -destLength)) d = -destLength; // NaN too
    if (d < 0) d += destLength;
    // Nothing to copy writes nothing, however far off dest index lies.
    if (r.count <= 0) return;
    // The cap of 4e18 keeps a huge or infinite index within int64, with room for the count to be
    // added. The narrowing to int32 below relies on this check having passed.
    if (SizeRefused("array_copy", static_cast<int64_t>(std::min(d, 4e18)) + r.count)) return;
    int32_t destIndex = static_cast<int32_t>(d);
    // From the last of the range to the first: the first write sizes dest.
    for (int32_t k = r.count - 1; k >= 0; --k)
    {
        // A negative length gives step -1, so the elements land in dest in reverse: start 4 and
        // count 3 write elements 4, 3, 2 to destIndex, destIndex + 1 and destIndex + 2.
        int32_t from = r.start + k * r.step;
        if (from < 0 || from >= src->m_Length) continue;
        // Copied out before the write, because src and dest may be one array and growing it can
        // move the storage this element is read from.
        RValue value = src->m_Array[from];
        WriteElement(dest, destIndex + k, &value);
    }
}

BUILTIN(F_ArrayResize)
{
    RValueArray* array = Arg_GetArray(args, 0, true);
    if (!array) return;
    int32_t size = Arg_GetInt32(args, 1);
    if (SizeRefused("array_resize", size)) return;
    RValueArray_Resize(array, size);
}

BUILTIN(F_ArrayInsert)
{
    if (argc < 3)
    {
        Error_Raise("array_insert :: takes at least 3 arguments.");
        return;
    }
    RValueArray* array = Arg_GetArray(args, 0, true);
    if (!array) return;
    int32_t n = array->m_Length;
    int64_t index = Arg_GetInt32(args, 1);
    // An index below -n is held at the front. With length 4, -1 becomes 3, which puts the new
    // values before the last element, and -10 becomes 0.
    if (index < -n) index = -n;
    if (index < 0) index += n;
    int32_t k = argc - 2;
    // An index past the end leaves a gap, so the final length is counted from the larger of index
    // and length, plus the number of new values.
    if (SizeRefused("array_insert", std::max<int64_t>(index, n) + k)) return;
    // Only an insertion inside the array has to open a gap. At or past the end, the first write
    // below grows the array instead.
    if (index < n)
    {
        RValueArray_Resize(array, n + k);
        std::memmove(static_cast<void*>(array->m_Array + index + k), array->m_Array + index,
                     sizeof(RValue) * static_cast<size_t>(n - index));
        // For [10, 20, 30] with two values at index 1, 20 and 30 have moved to slots 3 and 4.
        // Slots 1 and 2 still hold stale copies, and clearing them keeps the writes below from
        // releasing values that have only moved.
        std::memset(static_cast<void*>(array->m_Array + index), 0, sizeof(RValue) * static_cast<size_t>(k));
    }
    for (int32_t i = k - 1; i >= 0; --i)
        WriteElement(array, static_cast<int32_t>(index) + i, &args[2 + i]);
}

BUILTIN(F_ArrayDelete)
{
    if (argc < 3)
    {
        Error_Raise("array_delete :: takes 3 arguments.");
        return;
    }
    RValueArray* array = Arg_GetArray(args, 0, true);
    if (!array) return;
    // Clamping is off here, so a backward range that starts at the end keeps the position one past
    // the last element and counts it in its length. The trimming below takes it out again.
    ArrayRange r = Array_GetRange(argc, args, 1, 2, array, false);
    int32_t n = array->m_Length;
    int32_t s = r.start;
    // A backward range is turned into its lowest index, as removal works upwards. With length 6,
    // offset 4 and length -3 remove elements 2 to 4. Offset 6 and length -3 give s = 4 and, after
    // trimming, remove only 4 and 5.
    if (r.step < 0) s = s - r.count + 1;
    int32_t count = std::min(r.count, n - s);
    if (s < 0 || count <= 0) return;
    RemoveElements(array, s, count);
}

BUILTIN(F_ArrayPush)
{
    RValueArray* array = argc > 0 ? Arg_GetArray(args, 0, true) : nullptr;
    if (!array) return;
    int32_t n = array->m_Length;
    if (SizeRefused("array_push", int64_t{n} + argc - 1)) return;
    // The last value is written first, so the array grows once. With no values after the array
    // argument, the loop does not run.
    for (int32_t i = argc - 2; i >= 0; --i)
        WriteElement(array, n + i, &args[1 + i]);
}

BUILTIN(F_ArrayPop)
{
    RValueArray* array = Arg_GetArray(args, 0, true);
    // An empty array is no error: the result is left as it was on entry.
    if (!array || array->m_Length == 0) return;
    TakeElement(&array->m_Array[array->m_Length - 1], &result);
    // The slot was left undefined when its value was taken, so shrinking the array has nothing of
    // value to drop.
    RValueArray_Resize(array, array->m_Length - 1);
}

BUILTIN(F_ArrayShift)
{
    RValueArray* array = Arg_GetArray(args, 0, true);
    if (!array || array->m_Length == 0) return;
    TakeElement(&array->m_Array[0], &result);
    // The remaining elements all move down by one, so a shift costs time in proportion to the
    // length, unlike a pop.
    RemoveElements(array, 0, 1);
}

BUILTIN(F_ArrayFirst)
{
    RValueArray* array = Arg_GetArray(args, 0, false);
    // The result gets its own copy and the array stays as it is. An empty array leaves the result
    // untouched.
    if (array && array->m_Length > 0) Value_AssignCopy(&result, &array->m_Array[0]);
}

BUILTIN(F_ArrayLast)
{
    RValueArray* array = Arg_GetArray(args, 0, false);
    if (array && array->m_Length > 0) Value_AssignCopy(&result, &array->m_Array[array->m_Length - 1]);
}

BUILTIN(F_ArrayLength)
{
    // A value that is not an array has length 0 here, without an error. A pointer argument is not
    // followed.
    result = RValue(argc > 0 && IsArray(&args[0]) ? static_cast<double>(args[0].pArray->m_Length) : 0.0);
}

BUILTIN(F_ArrayLength2D)
{
    double length = 0;
    if (argc > 1 && IsArray(&args[0]))
    {
        int32_t row = Arg_GetInt32(args, 1);
        RValueArray* array = args[0].pArray;
        // A row outside the array, or one that holds no array, answers 0 without raising.
        if (row >= 0 && row < array->m_Length && IsArray(&array->m_Array[row]))
            length = array->m_Array[row].pArray->m_Length;
    }
    result = RValue(length);
}

BUILTIN(F_ArrayHeight2D)
{
    // Counts the rows, which is the length of the outer array. Called with more than one argument
    // it answers 0.
    result = RValue(argc == 1 && IsArray(&args[0]) ? static_cast<double>(args[0].pArray->m_Length) : 0.0);
}

// ---------------------------------------------------------------------------
// Element access.

BUILTIN(F_ArrayGet)
{
    RValue* v = ArrayArgument(args);
    if (!IsArray(v))
    {
        Error_Raise("array_get :: argument 0 is not an array %d(%08x)", v->kind, v->kind);
        return;
    }
    int32_t index = argc > 1 ? Arg_GetInt32(args, 1) : 0;
    bool byReference = argc > 2 && Arg_GetBool(args, 2);
    RValueArray* array = v->pArray;
    if (index < 0 || index >= array->m_Length)
    {
        // The result is set before the error is raised, so it holds 0 when the index is out of
        // range.
        result = RValue(0.0);
        Error_Raise("array_get :: Index [%d] out of range [%d]", index, array->m_Length);
        return;
    }
    RValue* element = &array->m_Array[index];
    if (!byReference)
    {
        Value_AssignCopy(&result, element);
        return;
    }
    // By reference, the element must be an array that the next access can go into. Any other value
    // in the slot is replaced by a new empty array, which takes the owner of the outer array and
    // not the current one.
    if (!IsArray(element))
    {
        RValueArray* inner = Array_Create();
        inner->m_Owner = array->m_Owner;
        RValue fresh = ArrayValue(inner);
        WriteElement(array, index, &fresh);
        // Fetched again after the write, since a write may have moved the storage.
        element = &array->m_Array[index];
    }
    RValue_FreeIfRefCounted(&result);
    // The result is the bare address of the slot and holds no reference. It is good only until the
    // array's storage moves or shrinks, so it is meant to be used at once, as when a get by
    // reference at index 1 is followed by a set at index 2 of the nested array.
    result.ptr = element;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// Decides what a set returns: nothing for Plain, the written value for Pre, the earlier one for
// Post. On [5], writing 6 to index 0 gives 6 with Pre and 5 with Post.
enum class SetForm
{
    Plain,
    Pre,
    Post
};

// The body shared by the one-dimensional sets. Plain and Pre may write past the end, which grows
// the array; Post needs an existing element, since it must return the value held before.
void ArraySet(const char* name, SetForm form, RValue& result, int argc, RValue* args)
{
    RValue* v = argc > 0 ? ArrayArgument(args) : nullptr;
    if (argc != 3 || !v || !IsArray(v))
    {
        if (v && IsArray(v))
            Error_Raise("%s :: takes 3 arguments", name);
        else
            Error_Raise("%s :: argument 0 is not an array", name);
        return;
    }
    RValueArray* array = v->pArray;
    int32_t index = Arg_GetInt32(args, 1);
    if (form == SetForm::Post)
    {
        if (index < 0 || index >= array->m_Length)
        {
            Error_Raise("%s :: variable Index [%d] out of range [%d]", name, index, array->m_Length);
            return;
        }
        // The old value has to be saved before the write below replaces it.
        Value_AssignCopy(&result, &array->m_Array[index]);
    }
    if (index < 0)
    {
        Error_Raise("%s :: variable Index [%d] out of range [%d]", name, index, array->m_Length);
        return;
    }
    // The index is widened before one is added, so the largest int32 index cannot wrap to a
    // negative size.
    if (SizeRefused(name, int64_t{index} + 1)) return;
    RValue value = args[2]; // the write may move the argument
    WriteElement(array, index, &value);
    if (form == SetForm::Pre) Value_AssignCopy(&result, &value);
}

BUILTIN(F_ArraySet)
{
    ArraySet("array_set", SetForm::Plain, result, argc, args);
}
BUILTIN(F_ArraySetPre)
{
    ArraySet("array_set_pre", SetForm::Pre, result, argc, args);
}
BUILTIN(F_ArraySetPost)
{
    ArraySet("array_set_post", SetForm::Post, result, argc, args);
}

BUILTIN(F_ArrayGet2D)
{
    if (argc != 3)
    {
        Error_Raise("array_get_2D :: takes 3 arguments");
        return;
    }
    RValue* v = ArrayArgument(args);
    if (!IsArray(v))
    {
        Error_Raise("array_get_2D :: argument 0 is not an array");
        return;
    }
    // Both indices are converted before any element is looked up. Unlike the length queries,
    // reading a missing row or column raises an error.
    int32_t row = Arg_GetInt32(args, 1);
    int32_t column = Arg_GetInt32(args, 2);
    RValueArray* outer = v->pArray;
    if (row < 0 || row >= outer->m_Length)
    {
        Error_Raise("array_get_2d :: variable Index [%d] out of range [%d]", row, outer->m_Length);
        return;
    }
    const RValue* rowValue = &outer->m_Array[row];
    if (!IsArray(rowValue))
    {
        Error_Raise("array_get_2D :: first referenced entry is not an array");
        return;
    }
    RValueArray* inner = rowValue->pArray;
    if (column < 0 || column >= inner->m_Length)
    {
        Error_Raise("array_get_2d :: variable Index [%d] out of range [%d]", column, inner->m_Length);
        return;
    }
    Value_AssignCopy(&result, &inner->m_Array[column]);
}

struct Set2DNames
{
    const char* lower; // "array_set_2d..." (argument and index messages)
    const char* upper; // "array_set_2D..." (the row message)
};

// The body shared by the two-dimensional sets: finds or creates the row, then writes the column
// into it, growing either array as needed. Names holds the spellings used in the messages.
void ArraySet2D(const Set2DNames& names, SetForm form, RValue& result, int argc, RValue* args)
{
    if (argc != 4)
    {
        Error_Raise("%s :: takes 4 arguments", names.lower);
        return;
    }
    RValue* v = ArrayArgument(args);
    if (!IsArray(v))
    {
        Error_Raise("%s :: argument 0 is not an array", names.lower);
        return;
    }
    RValueArray* outer = v->pArray;
    // Tested up front because a write to an existing row goes to the inner array only and does not
    // pass through the writer of the outer one.
    if (outer->m_flags & RValueArray::FLAG_IMMUTABLE)
    {
        Error_Raise("Unable to write to immutable array");
        return;
    }
    int32_t row = Arg_GetInt32(args, 1);
    int32_t column = Arg_GetInt32(args, 2);
    if (row < 0)
    {
        Error_Raise("%s :: variable Index [%d] out of range [%d]", names.lower, row, outer->m_Length);
        return;
    }
    if (SizeRefused(names.lower, int64_t{row} + 1) || SizeRefused(names.lower, int64_t{column} + 1)) return;
    // A missing row, or one that holds something other than an array, becomes a new empty array.
    // Writing row 3 of a two-row array therefore grows the outer array to 4 rows.
    if (row >= outer->m_Length || !IsArray(&outer->m_Array[row]))
    {
        RValueArray* inner = Array_Create();
        inner->m_Owner = outer->m_Owner;
        RValue fresh = ArrayValue(inner);
        WriteElement(outer, row, &fresh);
    }
    if (!IsArray(&outer->m_Array[row]))
    {
        Error_Raise("%s :: first referenced entry is not an array", names.upper);
        return;
    }
    RValueArray* inner = outer->m_Array[row].pArray;
    if (column < 0)
    {
        Error_Raise("%s :: variable Index [%d] out of range [%d]", names.lower, column, inner->m_Length);
        return;
    }
    // Where there is no earlier value, Post leaves the result untouched and still writes, while
    // the one-dimensional form raises an error.
    if (form == SetForm::Post && column < inner->m_Length) Value_AssignCopy(&result, &inner->m_Array[column]);
    // A counted copy, since the write may move the storage that the argument lives in.
    RValue value = args[3];
    WriteElement(inner, column, &value);
    if (form == SetForm::Pre) Value_AssignCopy(&result, &value);
}

BUILTIN(F_ArraySet2D)
{
    ArraySet2D({"array_set_2d", "array_set_2D"}, SetForm::Plain, result, argc, args);
}
BUILTIN(F_ArraySet2DPre)
{
    ArraySet2D({"array_set_2d_pre", "array_set_2D_pre"}, SetForm::Pre, result, argc, args);
}
BUILTIN(F_ArraySet2DPost)
{
    ArraySet2D({"array_set_2d_post", "array_set_2D_post"}, SetForm::Post, result, argc, args);
}

// ---------------------------------------------------------------------------
// Comparison, concatenation, reordering.

// The start shared by the built-ins over two or more arrays: the result
// array and the arguments' total length; null when there is nothing to fill.
RValueArray* StartMultiArray(const char* name, RValue& result, int argc, RValue* args, int64_t& total)
{
    if (argc < 2)
    {
        Error_Raise("%s :: needs at least 2 arguments to operate on", name);
        return nullptr;
    }
    RValueArray* out = NewResultArray(result);
    for (int32_t i = 0; i < argc; ++i)
    {
        RValueArray* a = Arg_GetArray(args, i, false);
        if (!a) return nullptr;
        total += a->m_Length;
    }
    if (SizeRefused(name, total) || total == 0) return nullptr;
    return out;
}

BUILTIN(F_ArrayEquals)
{
    // A wrong count is reported; more than two arguments are then compared
    // by the first two, fewer leave nothing to compare.
    if (argc != 2)
    {
        Error_Raise("array_equals :: takes 2 arguments");
        if (argc < 2) return;
    }
    bool equal = IsArray(&args[0]) && IsArray(&args[1]) && ArraysEqual(args[0].pArray, args[1].pArray);
    result = RValue(equal ? 1.0 : 0.0);
    // The value is stored as a number first; changing the kind makes scripts see a boolean.
    result.kind = VALUE_BOOL;
}

BUILTIN(F_ArrayConcat)
{
    int64_t total = 0;
    RValueArray* out = StartMultiArray("array_concat", result, argc, args, total);
    if (!out) return;
    GCOwnerScope owner(out->m_pHolder);
    RValueArray_Resize(out, static_cast<int32_t>(total));
    // Filled from the back: for [1, 2] and [3], slot 2 gets 3, then slot 1 gets 2 and slot 0 gets
    // 1, so the arguments keep their order.
    int32_t at = static_cast<int32_t>(total);
    for (int32_t i = argc - 1; i >= 0; --i)
    {
        RValueArray* a = args[i].pArray;
        for (int32_t k = a->m_Length - 1; k >= 0; --k)
            Value_AssignCopy(&out->m_Array[--at], &a->m_Array[k]);
    }
}

BUILTIN(F_ArrayReverse)
{
    BUILTIN_ARGS_AT_LEAST(1);
    RValueArray* array = Arg_GetArray(args, 0, false);
    if (!array) return;
    ArrayRange r = Array_GetRange(argc, args, 1, 2, array);
    RValueArray* out = NewResultArray(result);
    if (r.count <= 0) return;
    GCOwnerScope owner(out->m_pHolder);
    RValueArray_Resize(out, r.count);
    // The first element of the range goes to the last slot. A backward range is thereby reversed
    // twice: start 4 with count 3 gives elements 2, 3, 4 in array order.
    for (int32_t k = 0; k < r.count; ++k)
        Value_AssignCopy(&out->m_Array[r.count - 1 - k], &array->m_Array[r.start + k * r.step]);
}

BUILTIN(F_ArrayReverseExt)
{
    BUILTIN_ARGS_AT_LEAST(1);
    RValueArray* array = Arg_GetArray(args, 0, true);
    if (!array) return;
    ArrayRange r = Array_GetRange(argc, args, 1, 2, array);
    // Swaps the ends inwards, so with an odd count the middle element stays where it is. Elements
    // outside the range are not touched.
    for (int32_t k = 0; k < r.count / 2; ++k)
        std::swap(array->m_Array[r.start + k * r.step], array->m_Array[r.start + (r.count - 1 - k) * r.step]);
    result = RValue(static_cast<double>(r.count));
}

// Swaps two randomly drawn positions of the range, eight rounds per element. The counter is 64
// bits wide because eight times a large count would not fit in int32. Changing the number of
// rounds changes how many draws are taken from Random_IRandom.
void SwapRandomly(RValue* items, const ArrayRange& r)
{
    for (int64_t i = 0; i < int64_t{8} * r.count; ++i)
    {
        int32_t a = static_cast<int32_t>(Random_IRandom(r.count));
        int32_t b = static_cast<int32_t>(Random_IRandom(r.count));
        // Raw swap: both stay in the same array, no reference changes.
        RValue t;
        RValue* x = &items[r.start + a * r.step];
        RValue* y = &items[r.start + b * r.step];
        std::memcpy(static_cast<void*>(&t), x, sizeof(RValue));
        std::memcpy(static_cast<void*>(x), y, sizeof(RValue));
        std::memcpy(static_cast<void*>(y), &t, sizeof(RValue));
        t.kind = VALUE_UNDEFINED;
    }
}

BUILTIN(F_ArrayShuffle)
{
    BUILTIN_ARGS_AT_LEAST(1);
    RValueArray* array = Arg_GetArray(args, 0, false);
    if (!array) return;
    ArrayRange r = Array_GetRange(argc, args, 1, 2, array);
    RValueArray* out = NewResultArray(result);
    if (r.count <= 0) return;
    GCOwnerScope owner(out->m_pHolder);
    RValueArray_Resize(out, r.count);
    // The lowest index of the range, whatever its direction: start 4, count 3 and step -1 give 2.
    // Forward and backward ranges over the same elements are thus copied in the same order before
    // the swaps.
    int32_t first = r.step > 0 ? r.start : r.start - r.count + 1;
    for (int32_t k = 0; k < r.count; ++k)
        Value_AssignCopy(&out->m_Array[k], &array->m_Array[first + k]);
    SwapRandomly(out->m_Array, {0, r.count, 1});
}

BUILTIN(F_ArrayShuffleExt)
{
    BUILTIN_ARGS_AT_LEAST(1);
    RValueArray* array = Arg_GetArray(args, 0, true);
    if (!array) return;
    ArrayRange r = Array_GetRange(argc, args, 1, 2, array);
    // Works on the array's own elements, with drawn positions mapped through the start and step of
    // the range, so the rest of the array keeps its place.
    if (r.count > 0) SwapRandomly(array->m_Array, r);
}

BUILTIN(F_ArraySort)
{
    RValueArray* array = Arg_GetArray(args, 0, true);
    if (!array || argc < 2) return;
    int32_t n = array->m_Length;
    // A boolean second argument selects the built-in order, true for ascending, and sorts the
    // array's own storage. Anything else must be callable.
    if (args[1].kind == VALUE_BOOL)
    {
        bool ascending = args[1].val > 0.5;
        auto cmp = [ascending](const RValue* a, const RValue* b)
        {
            int c = CompareElements(a, b);
            return ascending ? c : -c;
        };
        if (n > 1) QuickSort(array->m_Array, 0, n - 1, cmp);
        return;
    }
    RValue* fn = Arg_GetCallable(args, 1, self, other);
    if (!fn || n < 2) return;
    // The comparison is script code that may change the array: sort a
    // private copy (kept alive as the collector's owner) and write it back.
    RValueArray* work = Array_Create();
    GCOwnerScope owner(work->m_pHolder);
    RValueArray_Resize(work, n);
    for (int32_t i = 0; i < n; ++i)
        Value_AssignCopy(&work->m_Array[i], &array->m_Array[i]);
    // A counted copy of the function, so the sort does not depend on the argument slot while
    // script code runs.
    RValue function = *fn;
    bool stopped = false;
    auto cmp = [&](const RValue* a, const RValue* b)
    {
        // After a throw, the remaining comparisons answer 0 without calling the script again. The
        // quicksort then runs to its end quickly, and its order no longer matters because the copy
        // is dropped.
        if (stopped) return 0;
        // The script receives counted copies, so whatever it does with its arguments leaves the
        // elements being sorted alone.
        RValue pair[2] = {*a, *b};
        RValue out;
        if (!CallBack(self, other, &function, &out, 2, pair))
        {
            stopped = true;
            return 0;
        }
        return static_cast<int>(RValue_ToInt32(&out));
    };
    QuickSort(work->m_Array, 0, n - 1, cmp);
    // The array has not been written yet, so a comparison that throws leaves it without any sorted
    // values.
    if (stopped) return;
    // The script may have resized the array. If it is shorter, only the slots still there are
    // written; elements added past the original length stay as they are.
    int32_t count = std::min(n, array->m_Length);
    for (int32_t i = 0; i < count; ++i)
        WriteElement(array, i, &work->m_Array[i]);
}

BUILTIN(F_ArraySetOwner)
{
    // Takes effect for the arrays that NewResultArray makes after this; existing arrays keep their
    // owner.
    g_CurrentArrayOwner = Arg_GetInt64(args, 0);
}

// ---------------------------------------------------------------------------
// Callbacks over a range.

enum class Walk
{
    All,
    Any,
    ForEach,
    FindIndex
};

// The result is set to the answer for an empty range before any argument is read: true for All,
// false for Any, undefined for ForEach, -1 for FindIndex. A bad argument, an empty range or a
// throw leaves that answer, and later steps change only the number in it, so its kind stays.
void CallbackWalk(Walk walk, RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    switch (walk)
    {
    case Walk::All:
        result = RValue(1.0);
        result.kind = VALUE_BOOL;
        break;
    case Walk::Any:
        result = RValue(0.0);
        result.kind = VALUE_BOOL;
        break;
    case Walk::ForEach:
        RValue_SetUndefined(&result);
        break;
    case Walk::FindIndex:
        result = RValue(-1.0);
        break;
    }
    RValueArray* array = argc > 0 ? Arg_GetArray(args, 0, false) : nullptr;
    if (!array) return;
    RValue* fn = argc > 1 ? Arg_GetCallable(args, 1, self, other) : nullptr;
    if (!fn) return;
    RValue function = *fn;
    // The range is fixed before the first call, so elements that the callback appends are not
    // visited.
    ArrayRange r = Array_GetRange(argc, args, 2, 3, array);
    for (int32_t k = 0; k < r.count; ++k)
    {
        int32_t index = r.start + k * r.step;
        if (index < 0 || index >= array->m_Length) break; // the callback shortened the array
        // The callback gets a counted copy of the element and its index, so it may overwrite the
        // slot while it is using the value.
        RValue pair[2] = {array->m_Array[index], RValue(static_cast<double>(index))};
        RValue out;
        if (!CallForCaller(self, &function, &out, 2, pair)) return;
        if (walk == Walk::ForEach) continue;
        bool truth = RValue_ToBool(&out);
        if (walk == Walk::All && !truth)
        {
            result.val = 0;
            return;
        }
        if (walk == Walk::Any && truth)
        {
            result.val = 1;
            return;
        }
        if (walk == Walk::FindIndex && truth)
        {
            // The position in the whole array, not within the range. With a backward range it is
            // the match nearest the start of the walk.
            result.val = index;
            return;
        }
    }
}

BUILTIN(F_ArrayAll)
{
    CallbackWalk(Walk::All, result, self, other, argc, args);
}
BUILTIN(F_ArrayAny)
{
    CallbackWalk(Walk::Any, result, self, other, argc, args);
}
BUILTIN(F_ArrayForEach)
{
    CallbackWalk(Walk::ForEach, result, self, other, argc, args);
}
BUILTIN(F_ArrayFindIndex)
{
    CallbackWalk(Walk::FindIndex, result, self, other, argc, args);
}

// What the map, filter and copy-while forms share: the array, the function
// and the range, read in that order.
struct CallbackArgs
{
    RValueArray* array = nullptr;
    RValue function;
    ArrayRange range{0, 0, 1};
};

// False when the array or the function is missing or unusable; the range is then not read. The
// in-place forms ask for refuseImmutable, the forms that build a new array do not.
bool ReadCallbackArgs(CallbackArgs& c, CInstance* self, CInstance* other, int argc, RValue* args,
                      bool refuseImmutable)
{
    c.array = argc > 0 ? Arg_GetArray(args, 0, refuseImmutable) : nullptr;
    if (!c.array) return false;
    RValue* fn = argc > 1 ? Arg_GetCallable(args, 1, self, other) : nullptr;
    if (!fn) return false;
    c.function = *fn;
    c.range = Array_GetRange(argc, args, 2, 3, c.array);
    return true;
}

// Calls the function for element index: false when the walk must stop (the
// array no longer holds the index, or an exception leaves).
bool CallForElement(const CallbackArgs& c, int32_t index, CInstance* self, RValue* out)
{
    if (index < 0 || index >= c.array->m_Length) return false;
    RValue pair[2] = {c.array->m_Array[index], RValue(static_cast<double>(index))};
    return CallForCaller(self, &c.function, out, 2, pair);
}

BUILTIN(F_ArrayMap)
{
    CallbackArgs c;
    bool ok = ReadCallbackArgs(c, self, other, argc, args, false);
    // Made whether or not the arguments were good, so the result is an array in either case.
    RValueArray* out = NewResultArray(result);
    if (!ok || c.range.count <= 0) return;
    GCOwnerScope owner(out->m_pHolder);
    // The full length is set first: if the walk stops early, the slots it did not reach stay zero.
    // Results are stored in walking order, so a backward range gives them reversed.
    RValueArray_Resize(out, c.range.count);
    for (int32_t k = 0; k < c.range.count; ++k)
    {
        RValue value;
        if (!CallForElement(c, c.range.start + k * c.range.step, self, &value)) return;
        if (k < out->m_Length) Value_AssignCopy(&out->m_Array[k], &value);
    }
}

// Replaces elements in place as it goes, so a callback that looks at the array sees the results
// stored before it. A walk cut short keeps those replacements but returns 0; a complete one
// returns the count of the range.
BUILTIN(F_ArrayMapExt)
{
    result = RValue(0.0);
    CallbackArgs c;
    if (!ReadCallbackArgs(c, self, other, argc, args, true)) return;
    for (int32_t k = 0; k < c.range.count; ++k)
    {
        int32_t index = c.range.start + k * c.range.step;
        RValue value;
        if (!CallForElement(c, index, self, &value)) return;
        // Checked again after the call: the callback may have shortened the array, and writing
        // would grow it back.
        if (index < c.array->m_Length) WriteElement(c.array, index, &value);
    }
    result = RValue(static_cast<double>(c.range.count));
}

// Appends the elements of the range while keep says so; whileMode stops at
// the first refused one. The kept values are collected in a new array.
void FilterInto(RValueArray* out, const CallbackArgs& c, CInstance* self, bool whileMode)
{
    GCOwnerScope owner(out->m_pHolder);
    // The range's count is the most that can be kept, so one allocation is enough; the unused end
    // is cut off after the loop.
    RValueArray_Resize(out, c.range.count);
    int32_t kept = 0;
    for (int32_t k = 0; k < c.range.count; ++k)
    {
        int32_t index = c.range.start + k * c.range.step;
        RValue verdict;
        if (!CallForElement(c, index, self, &verdict)) break;
        bool keep = RValue_ToBool(&verdict);
        if (!keep && whileMode) break;
        // The element is read again after the callback, so what is kept is the value the slot
        // holds then, not the one passed in.
        if (keep && index < c.array->m_Length && kept < out->m_Length)
            Value_AssignCopy(&out->m_Array[kept++], &c.array->m_Array[index]);
    }
    RValueArray_Resize(out, kept);
}

BUILTIN(F_ArrayFilter)
{
    CallbackArgs c;
    bool ok = ReadCallbackArgs(c, self, other, argc, args, false);
    RValueArray* out = NewResultArray(result);
    // A result of its own is needed even on failure, so the empty array made above remains when
    // the arguments are bad or the range is empty.
    if (ok && c.range.count > 0) FilterInto(out, c, self, false);
}

BUILTIN(F_ArrayCopyWhile)
{
    CallbackArgs c;
    bool ok = ReadCallbackArgs(c, self, other, argc, args, false);
    RValueArray* out = NewResultArray(result);
    if (ok && c.range.count > 0) FilterInto(out, c, self, true);
}

// Writes values back into the range's elements from its start in its
// direction (the array keeps its length).
void WriteBack(RValueArray* array, const ArrayRange& r, RValueArray* values)
{
    for (int32_t k = 0; k < values->m_Length; ++k)
    {
        // For a range with start 4 and step -1, two values go to slots 4 and 3. The range's other
        // elements are left alone.
        int32_t index = r.start + k * r.step;
        if (index < 0 || index >= array->m_Length) break;
        WriteElement(array, index, &values->m_Array[k]);
    }
}

BUILTIN(F_ArrayFilterExt)
{
    result = RValue(0.0);
    CallbackArgs c;
    if (!ReadCallbackArgs(c, self, other, argc, args, true) || c.range.count <= 0) return;
    RValueArray* kept = Array_Create();
    GCOwnerScope owner(kept->m_pHolder);
    FilterInto(kept, c, self, false);
    // FilterInto returns normally after a throw, with only part of the range judged. The flag is
    // tested here so that a partial result is not written into the array.
    if (g_JSThrowInProgress) return;
    // The array is not shortened: keeping the even numbers of [1, 2, 3, 4] leaves [2, 4, 3, 4] and
    // returns 2, from which the script can tell how many entries count.
    WriteBack(c.array, c.range, kept);
    result = RValue(static_cast<double>(kept->m_Length));
}

// Folds the range into one value. The optional third argument is the initial value, so the offset
// and length come one place later than in the other callback built-ins.
BUILTIN(F_ArrayReduce)
{
    RValueArray* array = argc > 0 ? Arg_GetArray(args, 0, false) : nullptr;
    if (!array) return;
    RValue* fn = argc > 1 ? Arg_GetCallable(args, 1, self, other) : nullptr;
    if (!fn) return;
    RValue function = *fn;
    ArrayRange r = Array_GetRange(argc, args, 3, 4, array);
    // The accumulator lives in a one-element array held as the collector's
    // owner: a callback may return new arrays or structs and allocate again.
    RValueArray* holder = Array_Create();
    GCOwnerScope owner(holder->m_pHolder);
    RValueArray_Resize(holder, 1);
    // This pointer stays good because the holder is not resized again and is not handed to the
    // script.
    RValue* accumulator = &holder->m_Array[0];
    int32_t k = 0;
    if (argc >= 3)
        Value_AssignCopy(accumulator, &args[2]);
    else if (r.count <= 0)
    {
        Error_Raise("array_reduce :: called with both empty array and no initial value");
        return;
    }
    else
    {
        Value_AssignCopy(accumulator, &array->m_Array[r.start]);
        // The first element already serves as the initial value, so the walk starts at the second.
        // Adding up [1, 2, 3] without an initial value starts from 1 and makes two calls, giving 3
        // and then 6.
        k = 1;
    }
    for (; k < r.count; ++k)
    {
        int32_t index = r.start + k * r.step;
        if (index < 0 || index >= array->m_Length) break;
        RValue triple[3] = {*accumulator, array->m_Array[index], RValue(static_cast<double>(index))};
        RValue out;
        // A throw leaves the result as it was on entry; the partial accumulator is not returned.
        if (!CallForCaller(self, &function, &out, 3, triple)) return;
        Value_AssignCopy(accumulator, &out);
    }
    Value_AssignCopy(&result, accumulator);
}

// ---------------------------------------------------------------------------
// Searches.

int32_t FindInRange(RValueArray* array, const ArrayRange& r, const RValue* value)
{
    for (int32_t k = 0; k < r.count; ++k)
    {
        int32_t index = r.start + k * r.step;
        if (RValue_Compare(&array->m_Array[index], value, g_GMLMathEpsilon, false) == 0) return index;
    }
    return -1;
}

BUILTIN(F_ArrayGetIndex)
{
    // The answer for not found is set first, so it also stands when the value to look for is
    // missing or the first argument is no array.
    result = RValue(-1.0);
    RValueArray* array = argc > 1 ? Arg_GetArray(args, 0, false) : nullptr;
    if (!array) return;
    ArrayRange r = Array_GetRange(argc, args, 2, 3, array);
    result.val = FindInRange(array, r, &args[1]);
}

BUILTIN(F_ArrayContains)
{
    result = RValue(0.0);
    result.kind = VALUE_BOOL;
    RValueArray* array = argc > 1 ? Arg_GetArray(args, 0, false) : nullptr;
    if (!array) return;
    ArrayRange r = Array_GetRange(argc, args, 2, 3, array);
    result.val = FindInRange(array, r, &args[1]) >= 0 ? 1 : 0;
}

BUILTIN(F_ArrayContainsExt)
{
    result = RValue(0.0);
    result.kind = VALUE_BOOL;
    RValueArray* array = argc > 0 ? Arg_GetArray(args, 0, false) : nullptr;
    if (!array) return;
    RValueArray* values = argc > 1 ? Arg_GetArray(args, 1, false) : nullptr;
    if (!values) return;
    // With no values to look for, the answer is true in both modes, whatever the array holds.
    if (values->m_Length == 0)
    {
        result.val = 1;
        return;
    }
    // By default one matching element is enough and ends the search; only a true third argument
    // asks for the whole list.
    bool requireAll = argc >= 3 && Arg_GetBool(args, 2);
    ArrayRange r = Array_GetRange(argc, args, 3, 4, array);
    int32_t matched = 0;
    for (int32_t k = 0; k < r.count; ++k)
    {
        const RValue* element = &array->m_Array[r.start + k * r.step];
        for (int32_t v = 0; v < values->m_Length; ++v)
        {
            if (RValue_Compare(element, &values->m_Array[v], g_GMLMathEpsilon, false) != 0) continue;
            if (!requireAll)
            {
                result.val = 1;
                return;
            }
            ++matched;
            break;
        }
    }
    result.val = requireAll && matched == values->m_Length ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Sets, keyed by the 32-bit value hash.

// Appends the first element of each new key of the range to out.
void CollectUnique(RValueArray* out, int32_t& count, RValueArray* array, const ArrayRange& r,
                   std::unordered_set<uint32_t>& seen)
{
    for (int32_t k = 0; k < r.count; ++k)
    {
        const RValue* element = &array->m_Array[r.start + k * r.step];
        if (seen.insert(RValue_ToHash(element)).second) Value_AssignCopy(&out->m_Array[count++], element);
    }
}

BUILTIN(F_ArrayUnique)
{
    RValueArray* array = argc > 0 ? Arg_GetArray(args, 0, false) : nullptr;
    RValueArray* out = NewResultArray(result);
    if (!array) return;
    ArrayRange r = Array_GetRange(argc, args, 1, 2, array);
    if (r.count <= 0) return;
    GCOwnerScope owner(out->m_pHolder);
    // Sized for a range without duplicates, then cut to the number found. Elements keep the order
    // in which the walk first meets them.
    RValueArray_Resize(out, r.count);
    std::unordered_set<uint32_t> seen;
    int32_t count = 0;
    CollectUnique(out, count, array, r, seen);
    RValueArray_Resize(out, count);
}

BUILTIN(F_ArrayUniqueExt)
{
    result = RValue(0.0);
    RValueArray* array = argc > 0 ? Arg_GetArray(args, 0, true) : nullptr;
    if (!array) return;
    ArrayRange r = Array_GetRange(argc, args, 1, 2, array);
    if (r.count <= 0) return;
    RValueArray* unique = Array_Create();
    GCOwnerScope owner(unique->m_pHolder);
    RValueArray_Resize(unique, r.count);
    std::unordered_set<uint32_t> seen;
    int32_t count = 0;
    CollectUnique(unique, count, array, r, seen);
    RValueArray_Resize(unique, count);
    // The distinct values are packed at the start of the range and the array keeps its length: [1,
    // 1, 2, 3] becomes [1, 2, 3, 3] and the result is 3.
    WriteBack(array, r, unique);
    result.val = count;
}

BUILTIN(F_ArrayUnion)
{
    int64_t total = 0;
    RValueArray* out = StartMultiArray("array_union", result, argc, args, total);
    if (!out) return;
    GCOwnerScope owner(out->m_pHolder);
    RValueArray_Resize(out, static_cast<int32_t>(total));
    std::unordered_set<uint32_t> seen;
    int32_t count = 0;
    // One set of seen keys serves all the arguments, so a value stays at its first place across
    // them. StartMultiArray has checked the arguments, which makes the direct use of pArray valid.
    for (int32_t i = 0; i < argc; ++i)
        CollectUnique(out, count, args[i].pArray, {0, args[i].pArray->m_Length, 1}, seen);
    RValueArray_Resize(out, count);
}

BUILTIN(F_ArrayIntersection)
{
    if (argc < 2)
    {
        Error_Raise("array_intersection :: needs at least 2 arguments to operate on");
        return;
    }
    RValueArray* out = NewResultArray(result);
    // Maps a key to the last argument, counted from 1, up to which it has been in all the arrays
    // without a gap. The first argument is left out, as it is walked at the end to give the result
    // its order.
    std::unordered_map<uint32_t, int32_t> lastSeen;
    for (int32_t i = 1; i < argc; ++i)
    {
        RValueArray* a = Arg_GetArray(args, i, false);
        if (!a) return;
        for (int32_t k = 0; k < a->m_Length; ++k)
        {
            uint32_t key = RValue_ToHash(&a->m_Array[k]);
            if (i == 1)
                lastSeen[key] = 1;
            else if (auto it = lastSeen.find(key); it != lastSeen.end() && it->second == i - 1)
                it->second = i;
        }
    }
    RValueArray* first = Arg_GetArray(args, 0, false);
    if (!first) return;
    GCOwnerScope owner(out->m_pHolder);
    RValueArray_Resize(out, first->m_Length);
    int32_t count = 0;
    for (int32_t k = 0; k < first->m_Length; ++k)
    {
        auto it = lastSeen.find(RValue_ToHash(&first->m_Array[k]));
        // Only keys that got as far as the last argument are in all the arrays.
        if (it == lastSeen.end() || it->second != argc - 1) continue;
        Value_AssignCopy(&out->m_Array[count++], &first->m_Array[k]);
        // Marks the key as used, so a value that occurs twice in the first array is output once.
        it->second = -1;
    }
    RValueArray_Resize(out, count);
}
} // namespace

// ---------------------------------------------------------------------------

ArrayRange Array_GetRange(int argc, RValue* args, int32_t offsetArg, int32_t lengthArg,
                          const RValueArray* array, bool clampToArray)
{
    // Turns an optional offset and length into a start, a count and a step of 1 or -1. A negative
    // offset counts from the end, and a negative length walks backwards. With 5 elements, offset
    // -2 and length -3 give start 3, count 3, step -1: elements 3, 2, 1.
    const bool hasLength = argc > lengthArg;
    double offset = argc > offsetArg ? Arg_GetReal(args, offsetArg) : 0.0;
    double length = hasLength ? Arg_GetReal(args, lengthArg) : 0.0;
    // Reading a struct's number runs its valueOf, which may resize the
    // array: the range is taken over the length it has after that.
    const int32_t n = RValueArray_Length(array);
    if (!hasLength) length = static_cast<double>(n);
    // NaN is replaced before the clamping, because its comparisons are all false and it would
    // reach the integer casts below.
    if (std::isnan(offset)) offset = 0;
    if (std::isnan(length)) length = 0;
    if (offset >= 0)
        offset = std::min(offset, static_cast<double>(n));
    else
        offset = std::max(offset + n, 0.0);
    ArrayRange r;
    // Casting after the clamp keeps infinite and huge offsets within the int32 range. Fractions
    // are cut off: with 5 elements, -1.5 becomes 3.5 and then 3.
    r.start = static_cast<int32_t>(offset);
    double count;
    if (length >= 0)
    {
        // Without a length argument the length is n, so this limits the range to the elements from
        // start to the end. An offset at the end gives a count of 0.
        count = std::min(length, static_cast<double>(n - r.start));
        r.step = 1;
    }
    else
    {
        // Going down from start to 0 passes start + 1 elements, the most a backward range can
        // hold.
        count = std::min(-length, static_cast<double>(r.start) + 1);
        r.step = -1;
    }
    r.count = static_cast<int32_t>(count);
    // A backward range from the end would begin at the missing element one
    // past the last: start at the last element instead.
    if (clampToArray && r.step < 0 && r.start >= n && r.count > 0)
    {
        // With 5 elements, offset 9 and length -3 give start 5 and count 3, which become start 4
        // and count 2: elements 4 and 3. For an empty array this ends at start -1 and count 0, so
        // callers must test the count before using start.
        r.start = n - 1;
        r.count -= 1;
    }
    return r;
}

// The order matters: a built-in's id follows from its place in registration, and compiled games
// bind to those ids. Inserting, removing or moving an entry would shift the ids of those after it.
const BuiltinFunctionEntry kArrayBuiltins[] = {
    {"array_create", F_ArrayCreate, -1},
    {"array_create_ext", F_ArrayCreateExt, 2},
    {"array_copy", F_ArrayCopy, 5},
    {"array_resize", F_ArrayResize, 2},
    {"array_insert", F_ArrayInsert, -1},
    {"array_delete", F_ArrayDelete, 3},
    {"array_push", F_ArrayPush, -1},
    {"array_pop", F_ArrayPop, 1},
    {"array_shift", F_ArrayShift, 1},
    {"array_first", F_ArrayFirst, 1},
    {"array_last", F_ArrayLast, 1},
    {"array_length", F_ArrayLength, 1},
    {"array_length_1d", F_ArrayLength, 1},
    {"array_length_2d", F_ArrayLength2D, 2},
    {"array_height_2d", F_ArrayHeight2D, 1},
    {"array_get", F_ArrayGet, 2},
    {"array_set", F_ArraySet, 3},
    {"array_set_pre", F_ArraySetPre, 3},
    {"array_set_post", F_ArraySetPost, 3},
    {"array_get_2D", F_ArrayGet2D, 2},
    {"array_set_2D", F_ArraySet2D, 3},
    {"array_set_2D_pre", F_ArraySet2DPre, 3},
    {"array_set_2D_post", F_ArraySet2DPost, 3},
    {"array_equals", F_ArrayEquals, 2},
    {"array_concat", F_ArrayConcat, -1},
    {"array_reverse", F_ArrayReverse, -1},
    {"array_reverse_ext", F_ArrayReverseExt, -1},
    {"array_shuffle", F_ArrayShuffle, -1},
    {"array_shuffle_ext", F_ArrayShuffleExt, -1},
    {"array_sort", F_ArraySort, 2},
    {"@@array_set_owner@@", F_ArraySetOwner, 1},
};

void Array_RegisterBuiltins()
{
    Function_AddTable(kArrayBuiltins);
}

// Kept as a table of its own with its own registrar, so the family can place it apart from the
// first one. The same rule of order holds for its entries.
const BuiltinFunctionEntry kArrayCallbackBuiltins[] = {
    {"array_all", F_ArrayAll, -1},
    {"array_any", F_ArrayAny, -1},
    {"array_foreach", F_ArrayForEach, -1},
    {"array_find_index", F_ArrayFindIndex, -1},
    {"array_map", F_ArrayMap, -1},
    {"array_map_ext", F_ArrayMapExt, -1},
    {"array_filter", F_ArrayFilter, -1},
    {"array_filter_ext", F_ArrayFilterExt, -1},
    {"array_reduce", F_ArrayReduce, -1},
    {"array_copy_while", F_ArrayCopyWhile, -1},
    {"array_get_index", F_ArrayGetIndex, -1},
    {"array_contains", F_ArrayContains, -1},
    {"array_contains_ext", F_ArrayContainsExt, -1},
    {"array_unique", F_ArrayUnique, -1},
    {"array_unique_ext", F_ArrayUniqueExt, -1},
    {"array_union", F_ArrayUnion, -1},
    {"array_intersection", F_ArrayIntersection, -1},
};

void ArrayCallbacks_RegisterBuiltins()
{
    Function_AddTable(kArrayCallbackBuiltins);
}
