#pragma once
// Value arrays shared by the structures: raw arrays of 16-byte values whose
// all-zero bytes are the real 0, grown by copying bits (values hold no
// pointers into themselves), and the helpers of nested destruction.
#include "Files/Support/Support_Data_Structures.h"

#include <algorithm>
#include <cstring>
#include <vector>

RValue* DS_AllocValues(int32_t count);
// Grows to newCapacity slots (new slots real 0); never shrinks. False, with
// the memory error raised, when it cannot.
bool DS_GrowValues(RValue*& items, int32_t& capacity, int64_t newCapacity);
// Releases count slots and frees the array.
void DS_FreeValues(RValue*& items, int64_t count);
void DS_MarkValues(const RValue* items, int64_t from, int64_t to, KXObjectBase* owner);
void DS_EnsureProxy(DS_GCProxy*& proxy, int32_t proxyKind, void* structure, const RValue* a, const RValue* b);
// A copy gives the target a proxy when the source has one.
void DS_CopyProxy(DS_GCProxy*& proxy, int32_t proxyKind, void* structure, const DS_GCProxy* source);

inline void DS_SwapRaw(RValue* a, RValue* b)
{
    unsigned char t[sizeof(RValue)];
    std::memcpy(t, static_cast<void*>(a), sizeof t);
    std::memcpy(static_cast<void*>(a), static_cast<void*>(b), sizeof t);
    std::memcpy(static_cast<void*>(b), t, sizeof t);
}

// Sorts count values by less, moving bits only (no reference changes). The
// sort works on a copy, so a comparison that raises leaves the values as they
// were, and a merge sort stays inside its range whatever the comparison says.
template <typename Less> void DS_SortValues(RValue* items, int32_t count, Less less)
{
    if (count < 2) return;
    struct Raw
    {
        unsigned char bytes[sizeof(RValue)];
    };
    std::vector<Raw> copy(static_cast<size_t>(count));
    std::memcpy(copy.data(), static_cast<void*>(items), sizeof(RValue) * size_t(count));
    std::stable_sort(copy.begin(), copy.end(), [&](const Raw& a, const Raw& b) {
        return less(reinterpret_cast<const RValue*>(&a), reinterpret_cast<const RValue*>(&b));
    });
    std::memcpy(static_cast<void*>(items), copy.data(), sizeof(RValue) * size_t(count));
}
