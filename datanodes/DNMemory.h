// The in-memory data tree: DNMemoryValue (a container), DNMemoryDataValue (a leaf), DNMemoryIterator
// (a position in a DNMemoryValue) and DNStdMetaData (the metadata node of a leaf, whose one entry
// "kind" names the leaf's type).
//
// A DNMemoryValue keeps its children as an array of {key node, value node} pairs in order. Keys need
// not be unique; lookup is a linear scan that finds the first child whose key matches, converting the
// sought key to the stored key's type when the types differ (so the text key "10" finds the integer
// key 10 and the other way round). A tree that starts with a DNMemoryValue stays in memory: its
// CreateDNValueFor... operations make in-memory nodes.
//
// An iterator holds its container and an index. It stays safe to use after the container changed:
// every access checks the index against the current count, but it does not follow its child when
// children before it are removed. Changing a child's key or value through an iterator, appending and
// removing send the change notices of DNTree.h; nothing is sent while nobody observes.
//
// Iterators come from a fixed-block pool shared by all threads (under its own lock); containers and
// leaves from pools that give their memory back once a tree is freed, on whatever thread its nodes
// die, or, when a reader makes them, from the reader's arena, which does the same. A tree itself
// belongs to one thread at a time.
#pragma once

#include "datanodes/DNBase.h"
#include "datanodes/DNIndexed.h"
#include "datanodes/DNNodeArena.h"
#include "foundation/CXArray.h"

#include <cstddef>
#include <cstdint>

class DNMemoryValue : public DNValue {
public:
    struct ElemRec {
        DNValueRef key;
        DNValueRef value;
    };

    // Containers grow by kSmallGrowStep children, and by kLargeGrowStep once they hold more than
    // kLargeFrom - 1.
    static constexpr unsigned long kSmallGrowStep = 4;
    static constexpr unsigned long kLargeGrowStep = 256;
    static constexpr unsigned long kLargeFrom = 33;

    DNMemoryValue();
    ~DNMemoryValue() override;

    DNIteratorRef GetByKey(const DNRawData& key) override;
    DNIteratorRef AddLast() override;
    DNIteratorRef Remove(const DNIteratorRef& iterator) override;
    DNIteratorRef GetFirst() override;
    uint32_t Count() override;
    DNIteratorRef GetByIndex(uint32_t index) override;
    uint32_t GetType() override;
    DNValueRef CreateDNValueForRawData(const DNRawData& data) override;
    DNValueRef CreateDNValueForContainer() override;
    CXString GetDebugString() const override;

    // Containers and leaves come from pools of their own size (see DNNodePool.h), or from a reader's
    // arena (see DNNodeArena.h); a derived class of another size comes from the general heap. The
    // deallocation tells the three apart.
    static void* operator new(size_t size);
    static void* operator new(size_t size, DNNodeArena& arena);
    static void operator delete(void* block, size_t size);
    static void operator delete(void* block, DNNodeArena& arena);

    CXArray<ElemRec> m_elements;
};

class DNMemoryDataValue : public DNValue {
public:
    DNMemoryDataValue();
    explicit DNMemoryDataValue(const DNRawData& data);
    ~DNMemoryDataValue() override;

    // Replaces the data; sends no change notice (notices come from iterators).
    CXResultCode SetRawData(const DNRawData& data) override;
    uint32_t GetType() override;
    DNRawData AsRawData() override;
    // A new metadata node over this leaf, with the one entry "kind".
    DNValueRef GetValueMetaData() override;

    // A new leaf holding the name of the subject's type ("int", "string", ...) as a string.
    static DNValueRef MetaDispatchGetKind(const DNValueRef& subject, int flags);

    static void* operator new(size_t size);
    static void* operator new(size_t size, DNNodeArena& arena);
    static void operator delete(void* block, size_t size);
    static void operator delete(void* block, DNNodeArena& arena);

    DNRawData m_data;
};

class DNMemoryIterator : public DNIterator {
public:
    // The index of a detached iterator.
    static constexpr uint64_t kDetachedIndex = 0xFFFFFFFF;

    // Attaches to the container; with a null container the iterator stays detached.
    DNMemoryIterator(DNMemoryValue* container, uint64_t index);
    ~DNMemoryIterator() override;

    using DNIterator::SetKey;
    using DNIterator::SetValue;

    void Unreferenced() override;
    DNValueRef GetValue() override;
    void SetValue(const DNValueRef& value) override;
    DNValueRef GetKey() override;
    void SetKey(const DNValueRef& key) override;
    void Inc() override;
    void Dec() override;
    DNIteratorRef Clone() override;
    CXString GetDebugString() const override;
    // The same index (callers compare the containers first).
    bool InternalMatches(const DNIteratorRef& other) override;

    // Iterators come from their own fixed-block pool.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    // The iterator pool's free blocks and chunks (for tests and diagnostics).
    static uint64_t GetPoolFreeCount();
    static uint64_t GetPoolChunkCount();

    DNMemoryValue* m_container;
    uint64_t m_index;

private:
    void Detach();
};

// One row of a metadata table: a name and the functions that read and write the row's value for a
// subject node. A row with an empty name ends the table.
struct MetaDataDispatchElement {
    CXString name;
    DNValueRef (*getter)(const DNValueRef& subject, int flags);
    void (*setter)(const DNValueRef& subject, int flags, const DNValueRef& value);
};

// A read-only indexed container presenting named properties of another node (the subject), one
// entry per row of a dispatch table.
class DNStdMetaData : public DNStdIndexedValue {
public:
    // An empty subject makes the metadata node its own subject.
    DNStdMetaData(const MetaDataDispatchElement* table, const DNValueRef& subject, int flags);
    ~DNStdMetaData() override;

    // The NULL iterator, silently: the rows are fixed.
    DNIteratorRef AddLast() override;
    uint32_t Count() override;
    DNValueRef CreateDNValueForRawData(const DNRawData& data) override;
    DNValueRef GetIndexedValue(uint32_t index) override;
    DNValueRef GetIndexedKey(uint32_t index) override;
    void SetIndexedValue(uint32_t index, const DNValueRef& value) override;

    const MetaDataDispatchElement* m_dispatch;
    DNValueRef m_value;
    uint32_t m_count;
    int32_t m_flags;

private:
    DNValueRef GetSubject();
};

// The metadata table of in-memory leaves: "kind", then the terminating empty row.
extern const MetaDataDispatchElement kDNMetaDataDispatch[2];
