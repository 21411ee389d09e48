// Change notices of data-node trees, and DNTree with its watch points.
//
// When a tree changes, the node or the positions concerned send named messages to the targets that
// observe them (connected with CXMessagePipe), so a view can follow a tree without polling:
//   - "DNIterator::valueChanged" / "DNIterator::keyChanged" to the observers of every iterator that
//     stands on the changed child (the changing one, its clones, any other on that child), and to
//     nobody observing iterators on other children;
//   - "DNValue::addChild" after a child was appended (before it has a key or a value);
//   - "DNValue::removeChild" while the child about to be removed is still in place;
//   - "DNValue::releaseValue" on request.
// A change on a node without observers builds no message. Notices are delivered synchronously on the
// changing thread, under the process-wide recursive observer lock, so observers may change pipes and
// cause nested notices.
//
// DNTree holds watch points: {path prefix, target} records that catch BroadcastWatchPoint for every
// path starting with the prefix (compared byte by byte, not by path element). Only the NULL tree is
// made by the system, and every node answers it from GetTree(); the NULL tree keeps no watch points.
// A tree takes no lock: its watch points are added, removed and broadcast on one thread. A record
// holds a plain pointer: a target removes its watch points before it dies.
//
// CXMessageDNValueParam is a message whose parameters are the children of an in-memory container
// that is the message itself: build it on the stack, fill it with SetByKey, send it.
#pragma once

#include "concurrency/CXMessage.h"
#include "datanodes/DNBase.h"
#include "datanodes/DNMemory.h"
#include "foundation/CXArray.h"

class DNIteratorValueChangedMessage : public CXMessage {
public:
    explicit DNIteratorValueChangedMessage(const DNIteratorRef& iterator);

    static const CXString gMessage; // "DNIterator::valueChanged"
    DNIteratorRef m_iterator;
};

class DNIteratorKeyChangedMessage : public CXMessage {
public:
    explicit DNIteratorKeyChangedMessage(const DNIteratorRef& iterator);

    static const CXString gMessage; // "DNIterator::keyChanged"
    DNIteratorRef m_iterator;
};

// Every message about a node carries the node in m_value.
class DNValueChangeMessage : public CXMessage {
public:
    DNValueChangeMessage(CXMessageTarget* source, const DNValueRef& value);
    DNValueChangeMessage(const CXString& name, CXMessageTarget* source, const DNValueRef& value);

    static const CXString gMessage; // "DNValue::valueChanged"
    DNValueRef m_value;
};

class DNValueAddChildMessage : public DNValueChangeMessage {
public:
    DNValueAddChildMessage(CXMessageTarget* source, const DNValueRef& value, const DNIteratorRef& iterator);

    static const CXString gMessage; // "DNValue::addChild"
    DNIteratorRef m_iterator;
};

class DNValueRemoveChildMessage : public DNValueChangeMessage {
public:
    DNValueRemoveChildMessage(CXMessageTarget* source, const DNValueRef& value, const DNIteratorRef& iterator);

    static const CXString gMessage; // "DNValue::removeChild"
    DNIteratorRef m_iterator;
};

class DNValueReleaseValueMessage : public DNValueChangeMessage {
public:
    // The source is the node itself.
    explicit DNValueReleaseValueMessage(const DNValueRef& value);

    static const CXString gMessage; // "DNValue::releaseValue"
};

class DNTree : public DynamicReferenceCount, public CXMessageTarget {
public:
    struct DNWatchPointRec {
        CXString path;
        CXMessageTarget* target;

        bool operator==(const DNWatchPointRec& other) const { return path == other.path && target == other.target; }
    };

    DNTree();
    ~DNTree() override;

    // The NULL value, for every path.
    virtual DNValueRef GetByPath(const CXFilePath& path);

    // The shared NULL tree, made on first use.
    static DNTreeRef GetNULLRef();
    bool IsNULL() const;

    // Appends {path, target}; the same pair may be added more than once. Nothing on the NULL tree.
    void AddWatchPoint(const CXString& path, CXMessageTarget* target);
    // Removes the first record with an equal path and the same target.
    void RemoveWatchPoint(const CXString& path, CXMessageTarget* target);
    // Delivers the message to the target of every record whose path is a prefix of path, the newest
    // record first. Records removed during the broadcast are not delivered to; records added during
    // it wait for the next one.
    void BroadcastWatchPoint(const CXString& path, const CXMessage& message);

    CXArray<DNWatchPointRec> m_watchPoints;
};

class CXMessageDNValueParam : public CXMessage, public DNMemoryValue {
public:
    CXMessageDNValueParam(const CXString& name, CXMessageTarget* source);
    ~CXMessageDNValueParam() override;
};
