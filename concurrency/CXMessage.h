// Named messages and the targets that receive them.
//
// A CXMessage is a name (a shared string such as "click" or "next-page") plus the target that sent
// it. A CXMessageTarget receives messages synchronously through its virtual Message, which answers
// a CXResultCode; NotImplemented means "not handled here", and the default Message hands the
// message on to GetMessageParent(), so an unhandled message bubbles from a control up through its
// parents until a target handles it or the chain ends.
//
// A target can also be observed: a CXMessagePipe connects an observer to it, and a broadcast
// (BroadcastMessage) delivers one message to every observer, oldest connection first. Observer
// lists, pipes and busy counts change only under one process-wide recursive mutex, which stays
// locked while broadcast handlers, the attach and detach hooks and the closing notices run, so
// handlers may connect and disconnect pipes on the same thread (a pipe removed during a walk, also
// by a nested walk, is never visited afterwards).
//
// Every target is a safe-pointer target: its destructor cuts every observer connection (each
// observer gets "message-pipe-closed") and then nulls every safe pointer to it.
//
// Not provided: delivery across threads (messages are delivered on the calling thread; in this
// system on the main thread) and delayed delivery (see CXMessagePost). Destroying a target while a
// broadcast on it runs is reported, not prevented.
#pragma once

#include "concurrency/CXMutex.h"
#include "concurrency/CXSafePointer.h"
#include "foundation/CXArray.h"
#include "foundation/CXBase.h"
#include "foundation/CXLinkedList.h"
#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"

#include <cstdint>
#include <vector>

class CXMessageTarget;
class CXMessagePipe;

// A named message. Receivers compare the name by value. Messages handed to Message are usually the
// caller's stack objects; a posted message is a heap object owned by the queue, destroyed through
// this virtual destructor whatever its own type.
class CXMessage : public CXNonCopyable {
public:
    CXMessage(const CXString& name, CXMessageTarget* source) : m_name(name), m_source(source) {}
    virtual ~CXMessage() = default;

    const CXString& GetMessage() const { return m_name; }
    CXMessageTarget* GetSource() const { return m_source; }
    // The source's GetMessageTargetID(), or empty when there is no source.
    CXString GetSourceID() const;
    // True when target is the source or any target above it through GetMessageParent().
    bool IsFromChildOf(const CXMessageTarget* target) const;
    // "CXMessage{'name' from <source>}", or "CXMessage{'name'}" without a source.
    CXString AsDebugString() const;

private:
    CXString m_name;
    CXMessageTarget* m_source;
};

// A message with a list of string parameters.
class CXMessageStringParam : public CXMessage {
public:
    CXMessageStringParam(const CXString& name, CXMessageTarget* source, const CXString& text);
    CXMessageStringParam(const CXString& name, CXMessageTarget* source, const std::vector<CXString>& texts);
    ~CXMessageStringParam() override = default;

    // Parameter i, or a process-wide empty string when i is not below the count.
    const CXString& GetStringParam(uint64_t index) const;
    uint64_t GetStringParamCount() const { return m_params.size(); }

private:
    CXString m_reserved; // always empty
    std::vector<CXString> m_params;
};

// Base of everything that receives messages.
class CXMessageTarget : public CXSafePointerTarget {
public:
    CXMessageTarget() = default;
    virtual ~CXMessageTarget();

    // The next target up the bubbling chain; none by default.
    virtual CXMessageTarget* GetMessageParent();
    // A name for diagnostics; empty by default.
    virtual CXString GetMessageTargetID() const;
    // Handles what the target knows and answers NotImplemented for the rest; the default passes the
    // message, unchanged, to GetMessageParent() (NotImplemented when there is none).
    virtual CXResultCode Message(const CXMessage& message);
    // "CXMessageTarget{<address>='<id>'}".
    virtual CXString AsDebugString() const;
    // Called, under the observer lock, when the first observer connects / the last one leaves.
    virtual void NotifyObserversAttached();
    virtual void NotifyObserversDetached();

    // Number of pipes observing this target (taken under the observer lock).
    unsigned long CountObservers() const;
    bool HasObservers() const;
    // Delivers the message to every observer, oldest connection first, with the busy count raised.
    // The results are ignored. Handlers may connect and disconnect pipes (on this thread).
    void BroadcastMessage(const CXMessage& message);

    // Broadcasts currently delivering from this target.
    int32_t GetBusyCount() const { return m_busy; }
    // The pipes observing this target, newest first; read and walk it under s_observersMutex.
    const CXLinkedListHead<CXMessagePipe>& GetObserverList() const { return m_observers; }

    // The process-wide observer lock, recursive; callers that test for observers and then build a
    // message may hold it across both steps.
    static CXRecursiveMutex& s_observersMutex;
    // The next node of the innermost observer walk in progress (null when none). Disconnecting the
    // pipe it names moves it on.
    static CXLinkedListNode<CXMessagePipe>* s_observersIterator;

private:
    friend class CXMessagePipe;

    // The positions of outer walks, saved while a nested walk runs; Disconnect adjusts them too, so
    // an outer walk never steps onto a pipe removed inside the inner one.
    struct SavedWalkPosition {
        CXLinkedListNode<CXMessagePipe>* position;
        SavedWalkPosition* outer;
    };
    static SavedWalkPosition* s_savedWalkPositions;

    // A new pipe goes to the front: the last element is the oldest connection.
    CXLinkedListHead<CXMessagePipe> m_observers;
    int32_t m_busy = 0;
};

// "message-pipe-closed": the notice an observer gets when its pipe is cut.
extern const CXString kMessagePipeClosedStr;

// One observer connection. Made connected (or unconnected, with a null observed) and cut by
// Disconnect(), by the observed target's death, or by its CXMessagePipeArray. Destroying a pipe that
// is still connected disconnects it first.
class CXMessagePipe : public CXNonCopyable {
public:
    CXMessagePipe(CXMessageTarget* observer, CXMessageTarget* observed);
    ~CXMessagePipe();

    // Cuts the connection; the observer (when any) gets "message-pipe-closed" from the old observed.
    void Disconnect();

    CXMessageTarget* GetObserver() const { return m_observer; }
    CXMessageTarget* GetObserved() const { return m_observed; }
    // "CXMessagePipe{<observed> -> <observer>}", or "CXMessagePipe{unconnected -> <observer>}".
    CXString AsDebugString() const;

private:
    friend class CXMessageTarget;
    friend class CXMessagePipeArray;

    CXLinkedListNode<CXMessagePipe> m_node;
    CXMessageTarget* m_observer;
    CXMessageTarget* m_observed;
};

// An observer's outgoing pipes; it owns them and deletes them when they are disconnected.
class CXMessagePipeArray : public CXNonCopyable {
public:
    static constexpr unsigned long kGrowStep = 128;

    explicit CXMessagePipeArray(CXMessageTarget* owner);
    ~CXMessagePipeArray();

    // Observes target (a second connection to the same target is reported and made all the same).
    void ConnectTo(CXMessageTarget* target);
    // Cuts the first pipe to target, without a closing notice to the owner.
    void Disconnect(CXMessageTarget* target);
    // Cuts every pipe to target; silent when there is none.
    void DisconnectAny(CXMessageTarget* target);
    void DisconnectAll();

    unsigned long GetCount() const { return m_pipes.GetCount(); }
    CXMessagePipe* GetPipe(unsigned long index) const { return m_pipes[index]; }

private:
    void CutAndDelete(CXMessagePipe* pipe);

    CXMessageTarget* m_owner;
    CXArray<CXMessagePipe*> m_pipes;
};
