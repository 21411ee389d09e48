#include "concurrency/CXSelectorObjectiveCHost.h"

#include "concurrency/CXThread.h"

#include <atomic>

namespace {

std::atomic<CXSelectorObjectiveC::NativeEventDelivery> s_nativeEventDelivery{nullptr};

} // namespace

CXSelectorObjectiveC::CXSelectorObjectiveC(const CXString& name, CXMessageTarget* target)
    : m_messageTarget(target), m_messageName(name)
{
}

CXSelectorObjectiveC::CXSelectorObjectiveC(const std::function<void()>& delegate) : m_delegate(delegate) {}

void CXSelectorObjectiveC::SetNativeEventDelivery(NativeEventDelivery delivery)
{
    s_nativeEventDelivery.store(delivery, std::memory_order_release);
}

void CXSelectorObjectiveC::FireSelector()
{
    if (!m_messageTarget)
        return;
    // A handler may destroy the control that owns this object: keep it alive until we return.
    CXAutoReference<CXSelectorObjectiveC> self;
    self.Reference(this);

    if (m_delegate) {
        m_delegate();
        // The function may have destroyed the target.
        if (!m_messageTarget)
            return;
    }
    if (m_messageName.IsEmpty())
        return;
    CXMessageTarget* target = m_messageTarget.Get();
    if (CXThread::IsCurrentThreadMainThread()) {
        NativeEventDelivery deliver = s_nativeEventDelivery.load(std::memory_order_acquire);
        if (deliver && deliver(target, m_messageName))
            return;
    }
    CXMessage message(m_messageName, target);
    // Not handled means it already bubbled through the target's parents; nothing is left to do.
    (void)target->Message(message);
}

CXSelectorObjectiveCHost::~CXSelectorObjectiveCHost()
{
    for (CXSelectorObjectiveC* selector : m_selectors)
        selector->RemoveReference();
}

CXSelectorObjectiveC* CXSelectorObjectiveCHost::AddSelector(CXMessageTarget* target, const CXString& name)
{
    // The maker's count is the host's.
    auto* selector = new CXSelectorObjectiveC(name, target);
    m_selectors.push_back(selector);
    return selector;
}
