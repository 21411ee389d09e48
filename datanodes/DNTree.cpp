#include "datanodes/DNTree.h"

#include "foundation/CXDebug.h"

#include <atomic>

const CXString DNIteratorValueChangedMessage::gMessage("DNIterator::valueChanged");
const CXString DNIteratorKeyChangedMessage::gMessage("DNIterator::keyChanged");
const CXString DNValueChangeMessage::gMessage("DNValue::valueChanged");
const CXString DNValueAddChildMessage::gMessage("DNValue::addChild");
const CXString DNValueRemoveChildMessage::gMessage("DNValue::removeChild");
const CXString DNValueReleaseValueMessage::gMessage("DNValue::releaseValue");

namespace {

// Set once, when the NULL tree is made.
std::atomic<DNTree*> s_nullTree{nullptr};

const void* StripeOf(const DNValue* value) { return static_cast<const DynamicReferenceCount*>(value); }

// A message holding its own reference is normally one of at least three: a notice that finds two or
// fewer was handed the last reference of its sender, which the delivery would then release.
template <typename T, typename U>
void CheckNotLast(const CXAutoReference<T, U>& handle, const char* report)
{
    if (handle && handle->GetReferenceCount() <= 2)
        CXDebugBreak("%s", report);
}

} // namespace

// ---- messages ----

DNIteratorValueChangedMessage::DNIteratorValueChangedMessage(const DNIteratorRef& iterator)
    : CXMessage(gMessage, iterator.Get()), m_iterator(iterator)
{
}

DNIteratorKeyChangedMessage::DNIteratorKeyChangedMessage(const DNIteratorRef& iterator)
    : CXMessage(gMessage, iterator.Get()), m_iterator(iterator)
{
}

DNValueChangeMessage::DNValueChangeMessage(CXMessageTarget* source, const DNValueRef& value)
    : CXMessage(gMessage, source), m_value(value)
{
    CheckNotLast(m_value, "DNValueChangeMessage> releasing last reference");
}

DNValueChangeMessage::DNValueChangeMessage(const CXString& name, CXMessageTarget* source, const DNValueRef& value)
    : CXMessage(name, source), m_value(value)
{
    CheckNotLast(m_value, "DNValueChangeMessage> releasing last reference");
}

DNValueAddChildMessage::DNValueAddChildMessage(CXMessageTarget* source, const DNValueRef& value,
                                               const DNIteratorRef& iterator)
    : DNValueChangeMessage(gMessage, source, value), m_iterator(iterator)
{
    CheckNotLast(m_iterator, "DNValueAddChildMessage> releasing last reference");
}

DNValueRemoveChildMessage::DNValueRemoveChildMessage(CXMessageTarget* source, const DNValueRef& value,
                                                     const DNIteratorRef& iterator)
    : DNValueChangeMessage(gMessage, source, value), m_iterator(iterator)
{
    CheckNotLast(m_iterator, "DNValueRemoveChildMessage> releasing last reference");
}

DNValueReleaseValueMessage::DNValueReleaseValueMessage(const DNValueRef& value)
    : DNValueChangeMessage(gMessage, value.Get(), value)
{
    CheckNotLast(m_value, "DNValueReleaseValueMessage> releasing last reference");
}

// ---- notices of nodes and iterators ----

void DNValue::NotifyPosition(const DNIteratorRef& changer, bool key)
{
    DNIterator* changing = changer.Get();
    if (!changing)
        return;
    DNValue* changingParent = changing->m_parentValue.Get();

    // The map is read again at every step: observers may attach and drop iterators meanwhile. The
    // stripe is held only while reading it, never while an iterator notifies.
    for (unsigned long index = 0;; ++index) {
        DNIterator* candidate = nullptr;
        bool itself = false;
        bool sameParent = false;
        CXLockReferenceCount(StripeOf(this));
        if (m_iteratorMap && index < m_iteratorMap->GetCount()) {
            candidate = m_iteratorMap->GetKeyAt(index);
            itself = candidate == changing;
            sameParent = candidate->m_parentValue.Get() == changingParent;
        }
        CXUnlockReferenceCount(StripeOf(this));
        if (!candidate)
            break;
        if (!itself && !sameParent)
            continue;
        // Held while it notifies, so an observer dropping its last handle cannot destroy it under us;
        // an iterator already being destroyed is passed over.
        if (!candidate->AddReferenceIfSafe())
            continue;
        DNIteratorRef held;
        held.Swallow(candidate);
        if (!itself && !held->InternalMatches(changer))
            continue;
        if (key)
            held->NotifyKeyChanged();
        else
            held->NotifyValueChanged();
    }
}

void DNValue::NotifyValueChanged(DNIteratorRef iterator) { NotifyPosition(iterator, false); }

void DNValue::NotifyKeyChanged(DNIteratorRef iterator) { NotifyPosition(iterator, true); }

void DNValue::NotifyChildAdded(DNIteratorRef iterator)
{
    if (!HasObservers())
        return;
    DNValueRef self;
    self.Reference(this);
    DNValueAddChildMessage message(this, self, iterator);
    BroadcastMessage(message);
}

void DNValue::NotifyChildRemoved(DNIteratorRef iterator)
{
    if (!HasObservers())
        return;
    DNValueRef self;
    self.Reference(this);
    DNValueRemoveChildMessage message(this, self, iterator);
    BroadcastMessage(message);
}

void DNValue::NotifyValueReleased()
{
    if (!HasObservers())
        return;
    DNValueRef self;
    self.Reference(this);
    DNValueReleaseValueMessage message(self);
    BroadcastMessage(message);
}

void DNIterator::NotifyValueChanged()
{
    if (!HasObservers())
        return;
    DNIteratorRef self;
    self.Reference(this);
    DNIteratorValueChangedMessage message(self);
    BroadcastMessage(message);
}

void DNIterator::NotifyKeyChanged()
{
    if (!HasObservers())
        return;
    DNIteratorRef self;
    self.Reference(this);
    DNIteratorKeyChangedMessage message(self);
    BroadcastMessage(message);
}

// ---- DNTree ----

DNTree::DNTree() = default;

DNTree::~DNTree() = default;

DNValueRef DNTree::GetByPath(const CXFilePath&) { return DNValue::GetNULLRef(); }

DNTreeRef DNTree::GetNULLRef()
{
    // A magic static: made once even when two threads ask first. Never destroyed, so nodes asked
    // for their tree during exit still get it.
    static DNTree* const s_null = [] {
        auto* tree = new DNTree();
        s_nullTree.store(tree, std::memory_order_release);
        return tree;
    }();
    DNTreeRef result;
    result.Reference(s_null);
    return result;
}

bool DNTree::IsNULL() const { return this == s_nullTree.load(std::memory_order_acquire); }

void DNTree::AddWatchPoint(const CXString& path, CXMessageTarget* target)
{
    if (IsNULL())
        return;
    m_watchPoints.Append(DNWatchPointRec{path, target});
}

void DNTree::RemoveWatchPoint(const CXString& path, CXMessageTarget* target)
{
    const DNWatchPointRec record{path, target};
    const unsigned long count = m_watchPoints.GetCount();
    for (unsigned long i = 0; i < count; ++i) {
        if (m_watchPoints[i] == record) {
            m_watchPoints.Remove(i);
            return;
        }
    }
}

void DNTree::BroadcastWatchPoint(const CXString& path, const CXMessage& message)
{
    CXDebugPrint("DNTree::BroadcastWatchPoint> path = '%s', message = '%s'", path.GetCString(),
                 message.GetMessage().GetCString());
    // A target may add or remove watch points while it handles the message: the walk goes over a
    // copy, and a record no longer present in the tree is skipped (its target may be gone).
    const CXArray<DNWatchPointRec> records(m_watchPoints);
    for (unsigned long i = records.GetCount(); i-- > 0;) {
        const DNWatchPointRec& record = records[i];
        if (!path.MatchesPrefix(record.path))
            continue;
        bool present = false;
        for (const DNWatchPointRec& live : m_watchPoints) {
            if (live == record) {
                present = true;
                break;
            }
        }
        if (present && record.target)
            (void)record.target->Message(message); // a broadcast does not care who handled it
    }
}

// ---- CXMessageDNValueParam ----

CXMessageDNValueParam::CXMessageDNValueParam(const CXString& name, CXMessageTarget* source)
    : CXMessage(name, source), DNMemoryValue()
{
}

CXMessageDNValueParam::~CXMessageDNValueParam() = default;
