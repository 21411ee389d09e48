// CXNanoMap<K, V>: a map that keeps its first four entries inside the object and only the rest in an
// ordered map, so that the common case of a handful of keys never allocates.
//
// Keys are compared by value (==, and < for the overflow map). V must be default-constructible: an
// absent key reads as a new default ("zero") value. Entries never move from the overflow map back
// inline, and after an erase the inline order is no longer insertion order (the last inline entry
// fills the gap). Entries are numbered inline first, then the overflow map in ascending key order;
// that order is stable as long as the map is not changed. Nothing is synchronised.
#pragma once

#include "foundation/CXDebug.h"

#include <cstdint>
#include <map>
#include <utility>

template <typename K, typename V>
class CXNanoMap {
public:
    static constexpr uint64_t kInlineCapacity = 4;

    CXNanoMap() : m_inlineCount(0), m_inline() {}

    // The value of key, inserting a zero value when the key is absent.
    V& Get(const K& key)
    {
        for (uint64_t i = 0; i < m_inlineCount; ++i)
            if (m_inline[i].key == key)
                return m_inline[i].value;
        auto found = m_overflow.find(key);
        if (found != m_overflow.end())
            return found->second;
        if (m_inlineCount < kInlineCapacity) {
            Entry& entry = m_inline[m_inlineCount++];
            entry.key = key;
            entry.value = V();
            return entry.value;
        }
        return m_overflow.emplace(key, V()).first->second;
    }

    // The value of key, or null when it is absent; inserts nothing.
    V* Find(const K& key)
    {
        for (uint64_t i = 0; i < m_inlineCount; ++i)
            if (m_inline[i].key == key)
                return &m_inline[i].value;
        auto found = m_overflow.find(key);
        return found != m_overflow.end() ? &found->second : nullptr;
    }
    const V* Find(const K& key) const { return const_cast<CXNanoMap*>(this)->Find(key); }
    bool Contains(const K& key) const { return Find(key) != nullptr; }

    // Removes key; an absent key is ignored.
    void Erase(const K& key)
    {
        for (uint64_t i = 0; i < m_inlineCount; ++i) {
            if (m_inline[i].key == key) {
                uint64_t last = m_inlineCount - 1;
                if (i != last)
                    m_inline[i] = std::move(m_inline[last]);
                m_inline[last] = Entry();
                m_inlineCount = last;
                return;
            }
        }
        m_overflow.erase(key);
    }

    void Clear()
    {
        for (uint64_t i = 0; i < m_inlineCount; ++i)
            m_inline[i] = Entry();
        m_inlineCount = 0;
        m_overflow.clear();
    }

    unsigned long GetCount() const { return m_inlineCount + m_overflow.size(); }
    unsigned long GetInlineCount() const { return m_inlineCount; }
    unsigned long GetOverflowCount() const { return m_overflow.size(); }
    bool IsEmpty() const { return m_inlineCount == 0 && m_overflow.empty(); }

    // The key of entry index: inline entries first, then the overflow map in key order. An index at or
    // beyond GetCount() is reported and reads a default entry. Walking the overflow map costs a step
    // per entry, which is fine for the few keys such a map holds.
    const K& GetKeyAt(unsigned long index) const { return EntryAt(index).first; }
    V& GetValueAt(unsigned long index) { return *EntryAt(index).second; }

    // Calls f(key, value) for every entry in index order. f must not change the map.
    template <typename F>
    void ForEach(F&& f)
    {
        for (uint64_t i = 0; i < m_inlineCount; ++i)
            f(const_cast<const K&>(m_inline[i].key), m_inline[i].value);
        for (auto& entry : m_overflow)
            f(entry.first, entry.second);
    }

private:
    struct Entry {
        K key{};
        // An empty value type (a map used as a set) takes no room.
        [[no_unique_address]] V value{};
    };

    std::pair<const K&, V*> EntryAt(unsigned long index) const
    {
        auto* self = const_cast<CXNanoMap*>(this);
        if (index < m_inlineCount)
            return {self->m_inline[index].key, &self->m_inline[index].value};
        if (index - m_inlineCount >= m_overflow.size()) {
            CXDebugBreak("CXNanoMap::GetKeyAt> index '%lu' out of range.", index);
            thread_local Entry s_outOfRange;
            s_outOfRange = Entry();
            return {s_outOfRange.key, &s_outOfRange.value};
        }
        auto it = self->m_overflow.begin();
        for (unsigned long i = m_inlineCount; i < index; ++i)
            ++it;
        return {it->first, &it->second};
    }

    uint64_t m_inlineCount;
    Entry m_inline[kInlineCapacity];
    std::map<K, V> m_overflow;
};
