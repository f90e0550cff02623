#pragma once
// CHashMap: the engine's one hash map. Open addressing, Robin Hood probing, a
// power-of-two size, growth by doubling once more than 60% of the entries are in
// use, and backward-shift removal. Every entry keeps its key's hash; a stored
// hash of 0 marks an empty entry, so every hash function clears bit 31.
//
// Entries are visited in index order, and scripts can see that order (struct
// member order, for one), so placement, growth and removal must stay exactly as
// they are.
//
// The four forms:
//   PropertyMapOf<T>  key: u32 variable id; value: T*, the member's value slot
//                     (the object model instantiates it with its RValue). Keys
//                     are told apart by their hash alone, (id + 1) & 0x7FFFFFFF,
//                     which is one-to-one for ids below 0x7FFFFFFF. No delete
//                     hook. Its first eight entries lie in the record itself,
//                     after the entries pointer: a member lookup of a small
//                     struct finds the map's size and its entries in one
//                     block, not two apart.
//   IntHashMap        key: i32; value: u32 (other value types: CHashMap<int32_t, V, IntKeyTraits>).
//   StrHashMap        key: zero-terminated text (the pointer is stored, not a
//                     copy); value: u32.
//   PointerMap<T>     key: T*; value: T* (the object itself in every use): the
//                     collector's remembered sets and container member sets.
//
// No map locks itself; owners guard maps shared between threads.

#include "Files/Base/Support.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

inline uint32_t Hash_Int(int32_t key)
{
    return (uint32_t(key) * 2654435761u + 1u) & 0x7FFFFFFFu;
}
inline bool Hash_IntEqual(int32_t a, int32_t b)
{
    return a == b;
}

inline uint32_t Hash_String(const char* key)
{
    if (!key) key = "";
    return Hash_Murmur3(key, uint32_t(std::strlen(key)), 0) & 0x7FFFFFFFu;
}
inline bool Hash_StringEqual(const char* a, const char* b)
{
    if (a == b) return true;
    if (!a || !b) return false;
    return std::strcmp(a, b) == 0;
}

// Key traits: the hash, the equality, whether keys are compared at all (the
// property map compares hashes only) and whether the map carries a delete hook.
struct PropertyKeyTraits
{
    static constexpr bool kCompareKeys = false;
    static constexpr bool kHasDeleteHook = false;
    static constexpr int32_t kInlineEntries = 8;
    static uint32_t Hash(uint32_t id) { return (id + 1u) & 0x7FFFFFFFu; }
    static bool Equal(uint32_t, uint32_t) { return true; }
};

struct IntKeyTraits
{
    static constexpr bool kCompareKeys = true;
    static constexpr bool kHasDeleteHook = true;
    static uint32_t Hash(int32_t key) { return Hash_Int(key); }
    static bool Equal(int32_t a, int32_t b) { return Hash_IntEqual(a, b); }
};

struct StrKeyTraits
{
    static constexpr bool kCompareKeys = true;
    static constexpr bool kHasDeleteHook = true;
    static uint32_t Hash(const char* key) { return Hash_String(key); }
    static bool Equal(const char* a, const char* b) { return Hash_StringEqual(a, b); }
};

struct PointerKeyTraits
{
    static constexpr bool kCompareKeys = true;
    static constexpr bool kHasDeleteHook = true;
    static uint32_t Hash(const void* key)
    {
        // Objects are at least 64-byte apart in practice; the low bits say nothing.
        return (uint32_t(uintptr_t(key) >> 6) * 7u + 1u) & 0x7FFFFFFFu;
    }
    static bool Equal(const void* a, const void* b) { return a == b; }
};

template <typename K, typename V> struct CHashMapEntry
{
    V v;
    K k;
    uint32_t hash; // 0: empty
};

// The entries a map of the traits keeps in its own record (0: none): a
// map no larger uses them, a larger one entries of its own.
template <typename Traits> constexpr int32_t InlineEntriesOf()
{
    if constexpr (requires { Traits::kInlineEntries; })
        return Traits::kInlineEntries;
    else
        return 0;
}

template <typename K, typename V, typename Traits> class CHashMap
{
  public:
    using Entry = CHashMapEntry<K, V>;
    // Called before an existing entry is overwritten by an insert or removed.
    using DeleteHook = void (*)(K* key, Entry* entry);

    explicit CHashMap(int32_t size = 8) { Allocate(size); }
    ~CHashMap() { FreeEntries(m_elements); }
    CHashMap(const CHashMap&) = delete;
    CHashMap& operator=(const CHashMap&) = delete;

    // Fresh, empty entries of the given size (rounded up to a power of two).
    void Init(int32_t size)
    {
        FreeEntries(m_elements);
        m_elements = nullptr;
        Allocate(size);
    }

    void SetDeleteHook(DeleteHook hook) requires Traits::kHasDeleteHook { m_deleteHook = hook; }

    // Inserts the key or replaces its value. False only for a key that cannot be
    // stored: a property id whose hash is 0 (0x7FFFFFFF and 0xFFFFFFFF).
    bool Insert(K key, V value)
    {
        uint32_t h = HashOf(key);
        if (h == 0) return false;
        if (m_numUsed > m_growThreshold) Grow();
        ++m_numUsed;

        Entry carried{value, key, h};
        uint32_t p = h & uint32_t(m_curMask);
        uint32_t d = 0;
        for (;;)
        {
            Entry& e = m_elements[p];
            if (e.hash == 0)
            {
                e = carried;
                return true;
            }
            uint32_t ed = Distance(e.hash, p);
            if (ed < d)
            {
                std::swap(carried, e);
                d = ed;
            }
            else if (ed == d && e.hash == carried.hash && Traits::Equal(e.k, carried.k))
            {
                CallDeleteHook(e);
                e = carried;
                --m_numUsed;
                return true;
            }
            p = (p + 1) & uint32_t(m_curMask);
            ++d;
        }
    }

    Entry* FindEntry(K key) const { return FindEntryHashed(key, HashOf(key)); }

    // The hash a lookup of the key computes: one hash then serves the same
    // key's lookups in several maps of one kind (FindEntryHashed).
    static uint32_t KeyHash(K key) { return HashOf(key); }
    Entry* FindEntryHashed(K key, uint32_t h) const
    {
        if (h == 0) return nullptr;
        uint32_t p = h & uint32_t(m_curMask);
        uint32_t d = 0;
        for (;;)
        {
            Entry& e = m_elements[p];
            // h is never 0, so a match is tested first: one compare for a key at home.
            if (e.hash == h && Traits::Equal(e.k, key)) return &e;
            if (e.hash == 0) return nullptr;
            if (d > Distance(e.hash, p))
                return nullptr; // a resident closer to home: the key would have displaced it
            p = (p + 1) & uint32_t(m_curMask);
            ++d;
        }
    }

    // The address of the key's value in the map; when the key is absent, of
    // the value make() gives it in a new entry, placed exactly where Insert
    // would place it. Null for a key that cannot be stored (make is not
    // called then).
    template <typename Make> V* FindOrInsert(K key, Make make)
    {
        const uint32_t h = HashOf(key);
        if (h == 0) return nullptr;
        uint32_t p = h & uint32_t(m_curMask);
        uint32_t d = 0;
        for (;;)
        {
            Entry& e = m_elements[p];
            if (e.hash == h && Traits::Equal(e.k, key)) return &e.v;
            if (e.hash == 0 || d > Distance(e.hash, p)) break;
            p = (p + 1) & uint32_t(m_curMask);
            ++d;
        }
        const Entry carried{make(), key, h};
        if (m_numUsed > m_growThreshold)
        {
            // Insert grows before it places: the key's place is found anew.
            Grow();
            return &Place(carried)->v;
        }
        // Insert's probe stops where the search stopped; it places from there.
        return &PlaceFrom(carried, p, d)->v;
    }

    // The address of the key's value in the map, or null.
    V* FindValue(K key) const
    {
        Entry* e = FindEntry(key);
        return e ? &e->v : nullptr;
    }

    // The key's value, or a zero value (null for pointer values) when absent.
    V Find(K key) const
    {
        Entry* e = FindEntry(key);
        return e ? e->v : V{};
    }

    bool Contains(K key) const { return FindEntry(key) != nullptr; }

    // The key's value when it sits at its home index, as most keys of a
    // sparse map do, else a zero value: a fast path's probe before Find.
    V FindAtHome(K key) const
    {
        const uint32_t h = HashOf(key);
        const Entry& e = m_elements[h & uint32_t(m_curMask)];
        return h != 0 && e.hash == h && Traits::Equal(e.k, key) ? e.v : V{};
    }

    // Removes the key, closing the gap by shifting the following displaced
    // entries back one place. A key that is not present changes nothing.
    bool Remove(K key)
    {
        Entry* found = FindEntry(key);
        if (!found) return false;
        RemoveEntry(found);
        return true;
    }

    // Removes an entry FindEntry gave, without looking its key up again.
    void RemoveEntry(Entry* found)
    {
        CallDeleteHook(*found);
        uint32_t p = uint32_t(found - m_elements);
        for (;;)
        {
            uint32_t next = (p + 1) & uint32_t(m_curMask);
            const Entry& n = m_elements[next];
            if (n.hash == 0 || Distance(n.hash, next) == 0) break;
            m_elements[p] = n;
            p = next;
        }
        m_elements[p] = Entry{};
        --m_numUsed;
    }

    // Rebuilds at the next power of two not below max(minimum, count * 5/3)
    // unless the map is already smaller than that.
    void Shrink(int32_t minimumSize)
    {
        int32_t wanted = std::max(minimumSize, int32_t(double(m_numUsed) * 1.6666666));
        int32_t newSize = int32_t(Math_NextPowerOfTwo(uint32_t(std::max(wanted, 1))));
        if (m_curSize < newSize) return;
        // Moving an entry is neither an overwrite nor a removal, so the delete hook stays silent.
        Rehash(newSize);
    }

    // Forgets every entry and keeps the size (the delete hook is not called).
    void Clear()
    {
        if constexpr (kPlainEntries)
            std::memset(static_cast<void*>(m_elements), 0, sizeof(Entry) * size_t(m_curSize));
        else
            std::fill_n(m_elements, m_curSize, Entry{});
        m_numUsed = 0;
    }

    int32_t GetSize() const { return m_curSize; }
    // GetSize() - 1: an index masked with it lies inside the entries.
    uint32_t GetMask() const { return uint32_t(m_curMask); }
    int32_t GetCount() const { return m_numUsed; }
    int32_t GetGrowThreshold() const { return m_growThreshold; }
    // Raw entries in index order; empty ones have hash 0.
    Entry* GetEntries() const { return m_elements; }

    // Iteration over the entries in use, in index order.
    class Iterator
    {
      public:
        Iterator(Entry* at, Entry* end) : m_at(at), m_end(end) { Skip(); }
        Entry& operator*() const { return *m_at; }
        Entry* operator->() const { return m_at; }
        Iterator& operator++()
        {
            ++m_at;
            Skip();
            return *this;
        }
        bool operator==(const Iterator& o) const { return m_at == o.m_at; }

      private:
        void Skip()
        {
            while (m_at != m_end && m_at->hash == 0)
                ++m_at;
        }
        Entry* m_at;
        Entry* m_end;
    };
    Iterator begin() const { return Iterator(m_elements, m_elements + m_curSize); }
    Iterator end() const { return Iterator(m_elements + m_curSize, m_elements + m_curSize); }

  private:
    struct NoHook
    {
    };
    static constexpr int32_t kInline = InlineEntriesOf<Traits>();
    struct InlineEntries
    {
        Entry e[kInline > 0 ? kInline : 1];
    };
    struct NoInlineEntries
    {
    };

    static uint32_t HashOf(K key)
    {
        uint32_t h = Traits::Hash(key);
        // A zero hash would look like an empty entry. Maps that compare keys can
        // use any other hash for it; the property map cannot (hashes are its keys).
        if (h == 0 && Traits::kCompareKeys) h = 1;
        return h;
    }

    uint32_t Distance(uint32_t hash, uint32_t p) const
    {
        return (uint32_t(m_curSize) - (hash & uint32_t(m_curMask)) + p) & uint32_t(m_curMask);
    }

    void CallDeleteHook([[maybe_unused]] Entry& e)
    {
        if constexpr (Traits::kHasDeleteHook)
        {
            if (m_deleteHook) m_deleteHook(&e.k, &e);
        }
    }

    void Allocate(int32_t size)
    {
        if (size < 1) size = 1;
        size = int32_t(std::bit_ceil(uint32_t(size)));
        m_curSize = size;
        m_curMask = size - 1;
        m_numUsed = 0;
        m_growThreshold = int32_t(float(size) * 0.6f);
        m_elements = NewEntries(size);
    }

    bool IsInline(const Entry* entries) const
    {
        if constexpr (kInline > 0)
            return entries == m_inline.e;
        else
            return false;
    }

    // Entries of plain keys and values need no fill of their own: the
    // engine's operator new gives zero-filled memory (MemoryManager.h), and
    // every struct's member map starts this way.
    static constexpr bool kPlainEntries =
        std::is_trivially_default_constructible_v<Entry> && std::is_trivially_destructible_v<Entry>;

    Entry* NewEntries(int32_t size)
    {
        if constexpr (kInline > 0)
        {
            if (size <= kInline)
            {
                std::fill_n(m_inline.e, size, Entry{});
                return m_inline.e;
            }
        }
        if constexpr (kPlainEntries)
            return static_cast<Entry*>(::operator new[](sizeof(Entry) * size_t(size)));
        else
            return new Entry[size]();
    }

    void FreeEntries(Entry* entries)
    {
        if (IsInline(entries)) return;
        if constexpr (kPlainEntries)
        {
            if (entries) ::operator delete[](entries);
        }
        else
            delete[] entries;
    }

    // Moves every entry, in index order, into fresh entries of the new size.
    // Out of line: inserts into a map that does not grow stay lean.
    __attribute__((noinline)) void Rehash(int32_t newSize)
    {
        Entry* old = m_elements;
        int32_t oldSize = m_curSize;
        // Inline entries rebuilt inline (a shrink) are moved out first.
        InlineEntries moved;
        const bool keepsInline =
            IsInline(old) && int32_t(std::bit_ceil(uint32_t(std::max(newSize, 1)))) <= kInline;
        if (keepsInline)
        {
            std::copy_n(old, oldSize, moved.e);
            old = moved.e;
        }
        Allocate(newSize);
        for (int32_t i = 0; i < oldSize; ++i)
            if (old[i].hash != 0) Place(old[i]);
        if (!keepsInline) FreeEntries(old);
    }

    void Grow() { Rehash(m_curSize * 2); }

    // Robin Hood placement of an entry known not to be present; the entry
    // where it lands.
    Entry* Place(Entry carried) { return PlaceFrom(carried, carried.hash & uint32_t(m_curMask), 0); }

    // The same from index p, d places past the entry's home, where no entry
    // before p would have let it in.
    Entry* PlaceFrom(Entry carried, uint32_t p, uint32_t d)
    {
        ++m_numUsed;
        Entry* landed = nullptr;
        for (;;)
        {
            Entry& e = m_elements[p];
            if (e.hash == 0)
            {
                e = carried;
                return landed ? landed : &e;
            }
            uint32_t ed = Distance(e.hash, p);
            if (ed < d)
            {
                std::swap(carried, e);
                d = ed;
                if (!landed) landed = &e;
            }
            p = (p + 1) & uint32_t(m_curMask);
            ++d;
        }
    }

    int32_t m_curSize = 0;
    int32_t m_numUsed = 0;
    int32_t m_curMask = 0;
    int32_t m_growThreshold = 0;
    Entry* m_elements = nullptr;
    [[no_unique_address]] std::conditional_t<Traits::kHasDeleteHook, DeleteHook, NoHook> m_deleteHook{};
    [[no_unique_address]] std::conditional_t<(kInline > 0), InlineEntries, NoInlineEntries> m_inline;
};

template <typename TSlot> using PropertyMapOf = CHashMap<uint32_t, TSlot*, PropertyKeyTraits>;
using IntHashMap = CHashMap<int32_t, uint32_t, IntKeyTraits>;
using StrHashMap = CHashMap<const char*, uint32_t, StrKeyTraits>;
template <typename T> using PointerMap = CHashMap<T*, T*, PointerKeyTraits>;
