// CXArray<T> and FastArray<T>: the framework's growable arrays.
//
// CXArray holds objects that are copied with their copy constructor and assignment; FastArray holds
// bitwise-copyable elements and moves them with realloc and memmove. Both grow in steps (128 slots
// unless SetBlockSize says otherwise), so appending is cheap and reallocation rare.
//
// Each array carries a validity marker (0xfeedceeb while alive, 0xdeadbeef once destroyed). The
// operations that change the storage test it and report a broken marker through CXDebugBreak before
// they go on, which catches most uses of a destroyed array. Misuse (an index out of range, a capacity
// below the count, a zero grow step) is reported and the operation does the safe thing instead; only a
// failed reallocation of a FastArray ends the process. An array belongs to one thread or to its
// owner's lock: nothing inside is synchronised.
#pragma once

#include "foundation/CXDebug.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

template <typename T>
class CXArray;

// A position in a CXArray: {array, index}. An iterator of no array is the null iterator.
template <typename T>
class CXArrayIterator {
public:
    CXArrayIterator() : m_array(nullptr), m_index(0) {}
    CXArrayIterator(CXArray<T>* array, unsigned long index) : m_array(array), m_index(index) {}

    bool IsNull() const { return m_array == nullptr; }
    CXArray<T>* GetArray() const { return m_array; }
    unsigned long GetIndex() const { return m_index; }
    // False for the null iterator and for an index past the end.
    bool IsValid() const { return m_array && m_index < m_array->GetCount(); }

    T& operator*() const { return (*m_array)[m_index]; }
    T* operator->() const { return &(*m_array)[m_index]; }
    CXArrayIterator& operator++()
    {
        ++m_index;
        return *this;
    }
    bool operator==(const CXArrayIterator& other) const
    {
        return m_array == other.m_array && (m_array == nullptr || m_index == other.m_index);
    }

private:
    CXArray<T>* m_array;
    uint64_t m_index;
};

namespace CXArrayPrivate {
constexpr uint32_t kValidMarker = 0xfeedceeb;
constexpr uint32_t kDeadMarker = 0xdeadbeef;
constexpr uint64_t kDefaultBlockSize = 128;
// From this many elements on a reallocation is reported as suspicious (it goes on all the same).
constexpr uint64_t kVeryLargeRequest = 1024000;

// The capacity that holds n elements: the next multiple of the grow step above n. Zero when that
// multiple does not fit in 64 bits.
inline uint64_t GrowCapacity(uint64_t n, uint64_t step)
{
    uint64_t blocks = n / step + 1;
    if (blocks > ~0ull / step)
        return 0;
    return step * blocks;
}

// The last stores of a destructor. The compiler may drop ordinary stores into an object whose life
// ends; the empty assembly statement that reads the object keeps them, so that the dead marker and the
// cleared storage really stay behind and a second destruction is reported and frees nothing.
template <typename T>
inline void MarkDestroyed(T*& data, uint64_t& count, uint64_t& capacity, uint32_t& marker)
{
    data = nullptr;
    count = 0;
    capacity = 0;
    marker = kDeadMarker;
    asm volatile("" : : "r"(&data), "r"(&count), "r"(&capacity), "r"(&marker) : "memory");
}
} // namespace CXArrayPrivate

template <typename T>
class CXArray {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "element alignment beyond what array new gives");

public:
    CXArray()
        : m_data(nullptr), m_count(0), m_capacity(0), m_blockSize(CXArrayPrivate::kDefaultBlockSize),
          m_marker(CXArrayPrivate::kValidMarker)
    {
    }
    CXArray(const CXArray& other) : CXArray() { *this = other; }
    ~CXArray()
    {
        if (m_marker != CXArrayPrivate::kValidMarker)
            CXDebugBreak("~Array> Not a valid array");
        DestroyAll();
        FreeStorage();
        CXArrayPrivate::MarkDestroyed(m_data, m_count, m_capacity, m_marker);
    }

    CXArray& operator=(const CXArray& other)
    {
        if (m_marker != CXArrayPrivate::kValidMarker)
            CXDebugBreak("Array::operator=> Not a valid array");
        if (other.m_marker != CXArrayPrivate::kValidMarker)
            CXDebugBreak("Array::operator=> Not a valid array parameter");
        if (this == &other)
            return *this;
        DestroyAll();
        if (m_capacity < other.m_count) {
            // Exactly the other's count; the very-large report here is made every time.
            if (other.m_count >= CXArrayPrivate::kVeryLargeRequest)
                CXDebugBreak("Array> This is a very large request");
            char* storage = AllocateStorage(other.m_count);
            if (!storage)
                return *this;
            FreeStorage();
            m_data = reinterpret_cast<T*>(storage);
            m_capacity = other.m_count;
        }
        for (uint64_t i = 0; i < other.m_count; ++i)
            new (m_data + i) T(other.m_data[i]);
        m_count = other.m_count;
        return *this;
    }

    unsigned long GetCount() const { return m_count; }
    unsigned long GetCapacity() const { return m_capacity; }
    unsigned long GetBlockSize() const { return m_blockSize; }
    T* GetData() { return m_data; }
    const T* GetData() const { return m_data; }
    bool IsEmpty() const { return m_count == 0; }
    bool IsValid() const { return m_marker == CXArrayPrivate::kValidMarker; }

    // Plain pointer iteration for range-based for.
    T* begin() { return m_data; }
    T* end() { return m_data + m_count; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_count; }

    T& operator[](unsigned long index)
    {
        if (index >= m_count)
            return OutOfRange(index);
        return m_data[index];
    }
    const T& operator[](unsigned long index) const
    {
        if (index >= m_count)
            return OutOfRange(index);
        return m_data[index];
    }

    // Inserts a copy of value before index; an index at or beyond the count appends.
    void InsertBefore(unsigned long index, const T& value)
    {
        if (m_marker != CXArrayPrivate::kValidMarker)
            CXDebugBreak("Array::InsertBefore> Not a valid array");
        if (index >= m_count) {
            if (m_count >= m_capacity) {
                // The value may be an element of this array: copy it before the storage moves.
                T copy(value);
                if (!Grow(m_count))
                    return;
                new (m_data + m_count) T(copy);
            } else {
                new (m_data + m_count) T(value);
            }
            ++m_count;
            return;
        }
        // The value may be an element of this array: copy it before anything moves.
        T copy(value);
        // An insert grows one element earlier than an append.
        if (m_count + 1 >= m_capacity && !Grow(m_count + 1))
            return;
        new (m_data + m_count) T();
        for (uint64_t i = m_count; i > index; --i)
            m_data[i] = m_data[i - 1];
        ++m_count;
        m_data[index] = copy;
    }
    // InsertBefore(count, value).
    void Append(const T& value) { InsertBefore(m_count, value); }

    // Removes the element at index; an index at or beyond the count changes nothing.
    void Remove(unsigned long index)
    {
        if (m_marker != CXArrayPrivate::kValidMarker)
            CXDebugBreak("Array::Remove> Not a valid array");
        if (index >= m_count)
            return;
        for (uint64_t i = index; i + 1 < m_count; ++i)
            m_data[i] = m_data[i + 1];
        --m_count;
        m_data[m_count].~T();
    }

    // Removes the iterator's element; answers an iterator at the same index, or the null iterator
    // when that index is now past the end.
    CXArrayIterator<T> Remove(const CXArrayIterator<T>& iterator)
    {
        if (iterator.IsNull()) {
            CXDebugBreak("Array::Remove> NULL iterator");
            return CXArrayIterator<T>();
        }
        if (iterator.GetArray() != this) {
            CXDebugBreak("Array::Remove> Iterator does not belong to this array");
            return iterator;
        }
        unsigned long index = iterator.GetIndex();
        Remove(index);
        if (index >= m_count)
            return CXArrayIterator<T>();
        return CXArrayIterator<T>(this, index);
    }

    CXArrayIterator<T> Begin() { return m_count ? CXArrayIterator<T>(this, 0) : CXArrayIterator<T>(); }
    CXArrayIterator<T> GetIterator(unsigned long index)
    {
        return index < m_count ? CXArrayIterator<T>(this, index) : CXArrayIterator<T>();
    }

    // Destroys the elements from n on, or grows and default-constructs new ones up to n.
    void SetCount(unsigned long n)
    {
        if (n <= m_count) {
            while (m_count > n)
                m_data[--m_count].~T();
            return;
        }
        if (n > m_capacity && !Grow(n))
            return;
        for (uint64_t i = m_count; i < n; ++i)
            new (m_data + i) T();
        m_count = n;
    }

    // Moves the elements to storage of exactly the given capacity.
    void Resize(unsigned long capacity)
    {
        if (m_marker != CXArrayPrivate::kValidMarker)
            CXDebugBreak("Array::Resize> Not a valid array");
        if (capacity == m_capacity)
            return;
        if (capacity < m_count) {
            CXDebugBreak("QUAL::Resize> _size < count.");
            return;
        }
        if (capacity >= CXArrayPrivate::kVeryLargeRequest && !s_veryLargeReported) {
            // One flag per element type, not per array.
            s_veryLargeReported = true;
            CXDebugBreak("Array> This is a very large request");
        }
        char* storage = AllocateStorage(capacity);
        if (!storage && capacity)
            return;
        T* data = reinterpret_cast<T*>(storage);
        for (uint64_t i = 0; i < m_count; ++i) {
            new (data + i) T(m_data[i]);
            m_data[i].~T();
        }
        FreeStorage();
        m_data = data;
        m_capacity = capacity;
    }

    void SetBlockSize(unsigned long step)
    {
        if (step == 0) {
            CXDebugBreak("Array::SetBlockSize> illegal block size");
            return;
        }
        m_blockSize = step;
    }

    // Removes every element; the storage stays.
    void RemoveAll() { SetCount(0); }

private:
    bool Grow(uint64_t n)
    {
        uint64_t capacity = CXArrayPrivate::GrowCapacity(n, m_blockSize);
        if (capacity == 0) {
            CXDebugBreak("Array> This is a very large request");
            return false;
        }
        Resize(capacity);
        return m_capacity >= capacity;
    }

    // Raw storage for capacity elements; null for 0, and (reported) when the byte size would not fit.
    static char* AllocateStorage(uint64_t capacity)
    {
        if (capacity == 0)
            return nullptr;
        if (capacity > ~0ull / sizeof(T)) {
            CXDebugBreak("Array> This is a very large request");
            return nullptr;
        }
        return new char[capacity * sizeof(T)];
    }
    void FreeStorage()
    {
        delete[] reinterpret_cast<char*>(m_data);
        // Cleared so that a second destruction (already reported by the marker test) frees nothing.
        m_data = nullptr;
        m_capacity = 0;
    }
    void DestroyAll()
    {
        for (uint64_t i = 0; i < m_count; ++i)
            m_data[i].~T();
        m_count = 0;
    }
    // An index out of range is reported; the caller gets a fresh default element of its own thread
    // rather than memory outside the array.
    static T& OutOfRange(unsigned long index)
    {
        CXDebugBreak("Array::operator[]> index '%lu' out of range.", index);
        thread_local T s_outOfRange;
        s_outOfRange = T();
        return s_outOfRange;
    }

    T* m_data;
    uint64_t m_count;
    uint64_t m_capacity;
    uint64_t m_blockSize;
    uint32_t m_marker;

    static inline bool s_veryLargeReported = false;
};

// The same record as CXArray for bitwise-copyable elements: storage from malloc/realloc, moves with
// memmove, no constructor or destructor calls. New elements made by SetCount are zero bytes.
template <typename T>
class FastArray {
    static_assert(std::is_trivially_copyable_v<T>, "FastArray moves its elements bitwise");

public:
    FastArray()
        : m_data(nullptr), m_count(0), m_capacity(0), m_blockSize(CXArrayPrivate::kDefaultBlockSize),
          m_marker(CXArrayPrivate::kValidMarker)
    {
    }
    FastArray(const FastArray& other) : FastArray() { *this = other; }
    ~FastArray()
    {
        if (m_marker != CXArrayPrivate::kValidMarker)
            CXDebugBreak("~FastArray> Not a valid FastArray");
        free(m_data);
        CXArrayPrivate::MarkDestroyed(m_data, m_count, m_capacity, m_marker);
    }

    FastArray& operator=(const FastArray& other)
    {
        if (m_marker != CXArrayPrivate::kValidMarker)
            CXDebugBreak("FastArray::operator=> Not a valid FastArray");
        if (other.m_marker != CXArrayPrivate::kValidMarker)
            CXDebugBreak("FastArray::operator=> Not a valid FastArray parameter");
        if (this == &other)
            return *this;
        m_count = 0;
        if (m_capacity < other.m_count)
            Resize(other.m_count);
        if (m_capacity < other.m_count)
            return *this;
        if (other.m_count)
            memcpy(static_cast<void*>(m_data), other.m_data, other.m_count * sizeof(T));
        m_count = other.m_count;
        return *this;
    }

    unsigned long GetCount() const { return m_count; }
    unsigned long GetCapacity() const { return m_capacity; }
    unsigned long GetBlockSize() const { return m_blockSize; }
    T* GetData() { return m_data; }
    const T* GetData() const { return m_data; }
    bool IsEmpty() const { return m_count == 0; }
    bool IsValid() const { return m_marker == CXArrayPrivate::kValidMarker; }

    T* begin() { return m_data; }
    T* end() { return m_data + m_count; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_count; }

    T& operator[](unsigned long index)
    {
        if (index >= m_count)
            return OutOfRange(index);
        return m_data[index];
    }
    const T& operator[](unsigned long index) const
    {
        if (index >= m_count)
            return OutOfRange(index);
        return m_data[index];
    }

    // Inserts value before index; an index at or beyond the count appends.
    void InsertBefore(unsigned long index, const T& value)
    {
        if (m_marker != CXArrayPrivate::kValidMarker)
            CXDebugBreak("FastArray::InsertBefore> Not a valid FastArray");
        // The value may live in this array: take its bytes before the storage moves.
        alignas(T) unsigned char copy[sizeof(T)];
        memcpy(copy, static_cast<const void*>(&value), sizeof(T));
        if (index >= m_count) {
            if (m_count >= m_capacity && !Grow(m_count))
                return;
            memcpy(static_cast<void*>(m_data + m_count), copy, sizeof(T));
            ++m_count;
            return;
        }
        if (m_count + 1 >= m_capacity && !Grow(m_count + 1))
            return;
        memmove(static_cast<void*>(m_data + index + 1), static_cast<const void*>(m_data + index),
                (m_count - index) * sizeof(T));
        memcpy(static_cast<void*>(m_data + index), copy, sizeof(T));
        ++m_count;
    }
    void Append(const T& value) { InsertBefore(m_count, value); }

    // Removes the element at index; an index at or beyond the count changes nothing.
    void Remove(unsigned long index)
    {
        if (m_marker != CXArrayPrivate::kValidMarker)
            CXDebugBreak("FastArray::Remove> Not a valid FastArray");
        if (index >= m_count)
            return;
        memmove(static_cast<void*>(m_data + index), static_cast<const void*>(m_data + index + 1),
                (m_count - index - 1) * sizeof(T));
        --m_count;
    }

    // Shortens to n, or grows to n with zeroed elements.
    void SetCount(unsigned long n)
    {
        if (n <= m_count) {
            m_count = n;
            return;
        }
        if (n > m_capacity && !Grow(n))
            return;
        memset(static_cast<void*>(m_data + m_count), 0, (n - m_count) * sizeof(T));
        m_count = n;
    }

    void Resize(unsigned long capacity)
    {
        if (m_marker != CXArrayPrivate::kValidMarker)
            CXDebugBreak("FastArray::Resize> Not a valid FastArray");
        if (capacity == m_capacity)
            return;
        if (capacity < m_count) {
            CXDebugBreak("FastArray::Resize> _size < count.");
            return;
        }
        if (capacity == 0) {
            free(m_data);
            m_data = nullptr;
            m_capacity = 0;
            return;
        }
        if (capacity > ~0ull / sizeof(T)) {
            CXDebugBreak("FastArray::Resize> realloc failed");
            abort();
        }
        void* data = realloc(static_cast<void*>(m_data), capacity * sizeof(T));
        if (!data) {
            CXDebugBreak("FastArray::Resize> realloc failed");
            abort();
        }
        m_data = static_cast<T*>(data);
        m_capacity = capacity;
    }

    void SetBlockSize(unsigned long step)
    {
        if (step == 0) {
            CXDebugBreak("FastArray::SetBlockSize> illegal block size");
            return;
        }
        m_blockSize = step;
    }

    void RemoveAll() { m_count = 0; }

private:
    bool Grow(uint64_t n)
    {
        uint64_t capacity = CXArrayPrivate::GrowCapacity(n, m_blockSize);
        if (capacity == 0) {
            CXDebugBreak("FastArray::Resize> realloc failed");
            abort();
        }
        Resize(capacity);
        return m_capacity >= capacity;
    }
    static T& OutOfRange(unsigned long index)
    {
        CXDebugBreak("FastArray::operator[]> index '%lu' out of range.", index);
        alignas(T) thread_local unsigned char s_outOfRange[sizeof(T)];
        memset(s_outOfRange, 0, sizeof(T));
        return *reinterpret_cast<T*>(s_outOfRange);
    }

    T* m_data;
    uint64_t m_count;
    uint64_t m_capacity;
    uint64_t m_blockSize;
    uint32_t m_marker;
};

// A growable vector holding one copy of value (for strings: one more reference to the same block).
template <typename T>
std::vector<T> CXVector(const T& value)
{
    return std::vector<T>(1, value);
}
