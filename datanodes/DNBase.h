// DNValue and DNIterator: the two abstract bases of data-node trees.
//
// A DNValue is a node: a container whose children are an ordered list of {key node, value node}
// pairs, or a leaf holding one DNRawData. A DNIterator is a position among the children of a
// container. Both are reference-counted and passed as counted handles (DNValueRef, DNIteratorRef),
// and both are message targets, so that observers can follow changes (see DNTree.h).
//
// The bases behave as the shared NULL value and NULL iterator, which stand for every node or position
// that does not exist. No operation answers an empty handle: a missing key gives the NULL iterator,
// whose value is the NULL value, whose readers answer the caller's default, so lookups chain without
// tests: root->GetByKey("version")->GetValue()->AsInt(0). Changing a NULL object is no error: it
// prints one line and changes nothing. The NULL objects are made on first use (thread-safely) and
// live until the process ends.
//
// An iterator is attached to its container (it sits in the container's iterator map and holds a
// counted reference to it) from construction until it steps off either end or dies; a detached
// iterator is NULL for good. The map exists only while iterators are attached; maps come from a
// fixed-block pool.
//
// Threads: a tree carries no lock; one thread works on a tree at a time. Handle exchanges run under
// g_cxAutoReferenceMutex, a node's iterator map under the node's reference-count stripe (taken before
// the pool's own lock), counts atomically.
#pragma once

#include "datanodes/DNRawData.h"
#include "concurrency/CXMessage.h"
#include "foundation/CXNanoMap.h"
#include "foundation/CXReferenceCount.h"
#include "system/CXFilePath.h"

#include <cstdint>

class DNValue;
class DNIterator;
class DNTree;
class CXStream;

typedef CXAutoReference<DNValue, DNValue> DNValueRef;
typedef CXAutoReference<DNIterator, DNIterator> DNIteratorRef;
typedef CXAutoReference<DNTree, DNTree> DNTreeRef;

// The set of iterators attached to a node.
typedef CXNanoMap<DNIterator*, CXEmptyClass> DNIteratorMap;

class DNValue : public DynamicReferenceCount, public CXMessageTarget {
public:
    ~DNValue() override;

    // The first child whose key matches; the NULL iterator when there is none.
    virtual DNIteratorRef GetByKey(const DNRawData& key);
    // Appends a child with neither key nor value and answers an iterator on it.
    virtual DNIteratorRef AddLast();
    // Removes the child the iterator stands on; answers an iterator on the child that took its place.
    virtual DNIteratorRef Remove(const DNIteratorRef& iterator);
    virtual DNIteratorRef GetFirst();
    // The base counts by walking from GetFirst.
    virtual uint32_t Count();
    // The base walks from GetFirst; the NULL iterator past the end.
    virtual DNIteratorRef GetByIndex(uint32_t index);
    // GetByKey, or, when nothing matches, a new last child given the key. Of equal keys the one that
    // GetByKey finds is used.
    virtual DNIteratorRef GetByKeyAdd(const DNRawData& key);
    // The child whose value is that very node (not an equal one), else the NULL iterator.
    virtual DNIteratorRef FindValue(const DNValueRef& value);
    // NotImplemented for anything but a leaf.
    [[nodiscard]] virtual CXResultCode SetRawData(const DNRawData& data);
    // 0 nothing, 1 a container, else the leaf's raw type id.
    virtual uint32_t GetType();
    // The leaf's raw data; empty (type 0) for anything else.
    virtual DNRawData AsRawData();
    // Sets *stream to null and answers NotImplemented: nodes here do not stream.
    [[nodiscard]] virtual CXResultCode OpenStream(CXStream** stream);
    virtual DNValueRef CreateDNValueForRawData(const DNRawData& data);
    virtual DNValueRef CreateDNValueForContainer();
    // A new in-memory leaf holding the key (also for the NULL value).
    virtual DNValueRef CreateDNValueForKey(const DNRawData& key);
    virtual DNValueRef GetValueMetaData();
    virtual DNTreeRef GetTree();
    virtual CXFilePath GetPathInTree();
    virtual DNValueRef GetParentInTree();
    virtual CXString GetDebugString() const;

    // GetByKeyAdd, then SetValue on the iterator it answers.
    void SetByKey(const DNRawData& key, const DNValueRef& value);
    // The value node is made by this node's CreateDNValueForRawData.
    void SetByKey(const DNRawData& key, const DNRawData& value);

    // The readers convert the node's raw data (a failed conversion of a non-empty value is printed by
    // DNRawData::Coerce) and answer the default when it does not convert.
    CXString AsString(const CXString& defaultValue);
    int32_t AsInt(int32_t defaultValue);
    int64_t AsInt64(int64_t defaultValue);
    float AsFloat(float defaultValue);
    // Read as a single float and widened: there is no double type id.
    double AsDouble(double defaultValue);
    bool AsBool(bool defaultValue);

    // Same type; for containers the very same node; otherwise the same bytes.
    bool Matches(const DNValueRef& other);

    // Change notices (they change nothing in the tree; see DNTree.h). The iterator is taken by value:
    // the notice holds its own reference while observers run, whatever they drop.
    void NotifyValueChanged(DNIteratorRef iterator);
    void NotifyKeyChanged(DNIteratorRef iterator);
    void NotifyChildAdded(DNIteratorRef iterator);
    void NotifyChildRemoved(DNIteratorRef iterator);
    void NotifyValueReleased();

    static DNValueRef GetNULLRef();

    // The number of iterators attached to this node (read under its stripe).
    unsigned long CountAttachedIterators() const;

    // The attached iterators, null while none is attached. Changed under this node's count stripe.
    DNIteratorMap* m_iteratorMap;

protected:
    DNValue();

private:
    friend class DNIterator;
    // Visits every attached iterator that stands on the same child as changer and lets it notify.
    void NotifyPosition(const DNIteratorRef& changer, bool key);
};

class DNIterator : public DynamicReferenceCount, public CXMessageTarget {
public:
    ~DNIterator() override;

    virtual DNValueRef GetValue();
    virtual void SetValue(const DNValueRef& value);
    // The value; when it is nothing (type 0) a new container made by the parent is stored and
    // answered. The NULL value without a parent.
    virtual DNValueRef GetValueAdd();
    virtual DNValueRef GetKey();
    virtual void SetKey(const DNValueRef& key);
    virtual DNValueRef GetIteratorMetaData();
    virtual bool IsNULL() const;
    virtual void Inc();
    virtual void Dec();
    virtual DNIteratorRef Clone();
    virtual CXString GetDebugString() const;
    // Whether both stand on the same child; the base compares the value nodes by identity.
    virtual bool InternalMatches(const DNIteratorRef& other);

    // With a parent, the node is made by the parent's CreateDNValueForRawData (CreateDNValueForKey)
    // and stored through the virtual form; without one nothing happens and nothing is printed.
    void SetValue(const DNRawData& data);
    void SetKey(const DNRawData& key);
    // Same iterator; else same parent and InternalMatches; two iterators without parent match.
    bool Matches(const DNIteratorRef& other);
    // Attaches to a new parent, or detaches when the handle is empty.
    void SetParentValue(const DNValueRef& parent);

    // Send "DNIterator::valueChanged" / "DNIterator::keyChanged" to this iterator's observers.
    void NotifyValueChanged();
    void NotifyKeyChanged();

    static DNIteratorRef GetNULLRef();

    // The container this iterator stands in; empty for a NULL or detached iterator.
    DNValueRef m_parentValue;

protected:
    DNIterator();
};

// The iterator-map pool: free blocks and chunks, read under its lock (for tests and diagnostics).
uint64_t DNIteratorMapPoolFreeCount();
uint64_t DNIteratorMapPoolChunkCount();
