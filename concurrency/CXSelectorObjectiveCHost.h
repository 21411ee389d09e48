// The native action bridge: turns a native control's action, or a notification, into a named
// message delivered synchronously to a CXMessageTarget.
//
// CXSelectorObjectiveC is a small callable action object holding a target, a message name and an
// optional function. The platform layer connects it to a native control's action signal or to a
// notification; calling it (FireSelector, or operator()) sends the message. CXSelectorObjectiveCHost
// is a base of the framework's native controls: it makes these objects with AddSelector and keeps
// them alive as long as the control lives.
//
// Guarantees: the target is held through a safe pointer, so an action that arrives after the
// target's death does nothing. Delivery is synchronous on the calling thread; the object keeps itself
// alive while it fires, so a handler may destroy the control that owns it. On the main thread the
// user-interface layer may deliver the message as a native-event message instead (see
// SetNativeEventDelivery); elsewhere, and without that layer, the target gets a plain CXMessage whose
// source is the target itself.
//
// Not guaranteed: the safe pointer is read without a lock, which is sound where targets die, on the
// main thread; an action fired on another thread must not race with its target's destruction. The
// result of Message is not looked at: an unhandled message bubbles as every message does.
#pragma once

#include "concurrency/CXMessage.h"
#include "concurrency/CXSafePointer.h"
#include "foundation/CXBase.h"
#include "foundation/CXReferenceCount.h"
#include "foundation/CXString.h"

#include <functional>
#include <vector>

class CXSelectorObjectiveC : public DynamicReferenceCount {
public:
    // Delivers an action as a native-event message: answers true when it did (the target is an
    // element and the platform has a current event), false to let the bridge send a plain message.
    typedef bool (*NativeEventDelivery)(CXMessageTarget* target, const CXString& name);

    // Sends the message name to target. Made on the heap (the count starts at 1 for the maker).
    CXSelectorObjectiveC(const CXString& name, CXMessageTarget* target);
    // Holds a copy of the function; target and name stay empty, so firing does nothing at all.
    explicit CXSelectorObjectiveC(const std::function<void()>& delegate);
    ~CXSelectorObjectiveC() override = default;

    // The action: with a live target, calls the function (when any), then sends the message (when
    // named) and returns after the handlers have run.
    void FireSelector();
    void operator()() { FireSelector(); }

    CXMessageTarget* GetMessageTarget() const { return m_messageTarget.Get(); }
    const CXString& GetMessageName() const { return m_messageName; }

    // Installed once by the user-interface layer; null sends plain messages only.
    static void SetNativeEventDelivery(NativeEventDelivery delivery);

private:
    CXSafePointer<CXMessageTarget> m_messageTarget;
    CXString m_messageName;
    std::function<void()> m_delegate;
};

class CXSelectorObjectiveCHost : public CXNonCopyable {
public:
    CXSelectorObjectiveCHost() = default;
    // Releases the host's count of every object it made, in the order they were made.
    ~CXSelectorObjectiveCHost();

    // A new action object that sends name to target, kept alive by the host. The caller installs it
    // as a native action or observer and takes a count of its own when it keeps it beyond the host.
    CXSelectorObjectiveC* AddSelector(CXMessageTarget* target, const CXString& name);

    unsigned long CountSelectors() const { return m_selectors.size(); }

private:
    std::vector<CXSelectorObjectiveC*> m_selectors;
};
