// Indexed containers: containers that present a fixed, numbered set of entries held or computed
// elsewhere rather than a list of stored children (a leaf's metadata is one).
//
// DNStdIndexedValue is the abstract base: a subclass says how many entries there are (Count) and
// what the key and value of entry i are; the base supplies key lookup (exact raw-data equality of the
// keys, no conversion), the first child, the container type and DNStdIndexedIterator, which walks the
// entries by number. The operations a subclass does not support print a line and do nothing.
//
// DNStdIndexedWrapper is a concrete indexed container that keeps its entries in an array of
// {key, value} pairs and can add and remove them, with two hooks (NotifyChildAdded,
// NotifyChildRemoved) that subclasses may override to follow the values stored in it.
//
// An indexed iterator holds only a number: after entries are added or removed it denotes whatever
// entry now has that number. It is attached from construction until it steps off either end.
#pragma once

#include "datanodes/DNBase.h"
#include "foundation/CXArray.h"

#include <cstdint>

class DNStdIndexedValue : public DNValue {
public:
    static constexpr uint32_t kNoIndex = 0xFFFFFFFF;

    ~DNStdIndexedValue() override;

    // The first entry whose key's raw data equals key (same type id and bytes), else the NULL iterator.
    DNIteratorRef GetByKey(const DNRawData& key) override;
    DNIteratorRef GetFirst() override;
    uint32_t Count() override = 0;
    uint32_t GetType() override;

    virtual DNValueRef GetIndexedValue(uint32_t index);
    virtual DNValueRef GetIndexedKey(uint32_t index);
    virtual DNValueRef GetIndexedMetaData(uint32_t index);
    virtual void SetIndexedValue(uint32_t index, const DNValueRef& value);
    virtual void SetIndexedKey(uint32_t index, const DNValueRef& key);

    // A new indexed iterator at index (not compared with Count); the NULL iterator for kNoIndex.
    DNIteratorRef GetIndexedIterator(uint32_t index);
    // The index of an indexed iterator of this container; kNoIndex otherwise (an iterator of another
    // container is reported).
    uint32_t GetIteratorIndex(const DNIteratorRef& iterator);

protected:
    DNStdIndexedValue();
};

class DNStdIndexedIterator : public DNIterator {
public:
    DNStdIndexedIterator(DNStdIndexedValue* container, uint32_t index);
    ~DNStdIndexedIterator() override;

    using DNIterator::SetKey;
    using DNIterator::SetValue;

    DNValueRef GetValue() override;
    void SetValue(const DNValueRef& value) override;
    DNValueRef GetKey() override;
    void SetKey(const DNValueRef& key) override;
    DNValueRef GetIteratorMetaData() override;
    void Inc() override;
    void Dec() override;
    DNIteratorRef Clone() override;
    bool InternalMatches(const DNIteratorRef& other) override;

    // The container (kept alive by the base's counted parent handle); null once detached.
    DNStdIndexedValue* m_indexedValue;
    uint32_t m_index;

private:
    void Detach();
};

class DNStdIndexedWrapper : public DNStdIndexedValue {
public:
    struct KeyValuePair {
        DNValueRef key;
        DNValueRef value;
    };

    DNStdIndexedWrapper();
    ~DNStdIndexedWrapper() override;

    using DNValue::NotifyChildAdded;
    using DNValue::NotifyChildRemoved;

    // Appends an empty pair and answers an iterator on it.
    DNIteratorRef AddLast() override;
    // Removes the iterator's pair; answers an iterator at the same index, or the NULL iterator.
    DNIteratorRef Remove(const DNIteratorRef& iterator) override;
    uint32_t Count() override;
    DNValueRef GetIndexedValue(uint32_t index) override;
    DNValueRef GetIndexedKey(uint32_t index) override;
    void SetIndexedValue(uint32_t index, const DNValueRef& value) override;
    void SetIndexedKey(uint32_t index, const DNValueRef& key) override;

    // Hooks: a value has been stored in / is leaving the wrapper. They do nothing here.
    virtual void NotifyChildAdded(const DNValueRef& value);
    virtual void NotifyChildRemoved(const DNValueRef& value);

    CXArray<KeyValuePair> m_pairs;
};
