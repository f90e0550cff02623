#pragma once
// cArray<T>: a growable array of element pointers (T is the pointer type, e.g.
// CRoom*), with a virtual release of one element. The plain form only forgets
// the pointer; cOwningArrayDelete deletes the element and cOwningArrayFree frees
// it. Slots may be null.

#include <cstdint>
#include <cstdlib>
#include <type_traits>

template <typename T> class cArray
{
    static_assert(std::is_pointer_v<T>, "cArray holds element pointers");

  public:
    cArray() = default;
    explicit cArray(uint64_t length) { SetLength(length); }
    cArray(const cArray&) = delete;
    cArray& operator=(const cArray&) = delete;
    virtual ~cArray() { Clear(); }

    // Releases element i and nulls its slot; false when there is no such slot.
    virtual bool RemoveAt(uint64_t i)
    {
        if (i >= m_length || !m_pArray) return false;
        m_pArray[i] = nullptr;
        return true;
    }

    // Releases every element, frees the storage, length 0.
    void Clear()
    {
        if (m_length == 0) return;
        for (uint64_t i = 0; i < m_length; ++i)
            RemoveAt(i);
        delete[] m_pArray;
        m_pArray = nullptr;
        m_length = 0;
    }

    // Releases the slots from n on when shrinking; new slots are null.
    void SetLength(uint64_t n)
    {
        if (n == m_length) return;
        for (uint64_t i = n; i < m_length; ++i)
            RemoveAt(i);
        T* storage = n ? new T[n]() : nullptr;
        for (uint64_t i = 0; i < n && i < m_length; ++i)
            storage[i] = m_pArray[i];
        delete[] m_pArray;
        m_pArray = storage;
        m_length = n;
    }

    uint64_t GetLength() const { return m_length; }
    T* GetData() const { return m_pArray; }
    // Slot i; null when out of range.
    T Get(uint64_t i) const { return i < m_length ? m_pArray[i] : nullptr; }
    T& operator[](uint64_t i) { return m_pArray[i]; }
    const T& operator[](uint64_t i) const { return m_pArray[i]; }

  protected:
    uint64_t m_length = 0;
    T* m_pArray = nullptr;
};

template <typename T> class cOwningArrayDelete : public cArray<T>
{
  public:
    using cArray<T>::cArray;
    // The base destructor no longer sees this override, so clear here first.
    ~cOwningArrayDelete() override { this->Clear(); }

    bool RemoveAt(uint64_t i) override
    {
        if (i >= this->m_length || !this->m_pArray) return false;
        delete this->m_pArray[i];
        this->m_pArray[i] = nullptr;
        return true;
    }
};

// For elements allocated with malloc (texts and plain records).
template <typename T> class cOwningArrayFree : public cArray<T>
{
  public:
    using cArray<T>::cArray;
    ~cOwningArrayFree() override { this->Clear(); }

    bool RemoveAt(uint64_t i) override
    {
        if (i >= this->m_length || !this->m_pArray) return false;
        std::free(const_cast<void*>(static_cast<const void*>(this->m_pArray[i])));
        this->m_pArray[i] = nullptr;
        return true;
    }
};
