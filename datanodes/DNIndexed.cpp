/*
 * Implements containers whose entries are reached by number. The base value builds lookup and
 * iteration from Count and the GetIndexed calls, and its iterator keeps a container and a number
 * and passes reads and writes back to the container. The wrapper supplies those calls from an
 * array of pairs and runs its hooks around changes of a value. Since an iterator stores just a
 * number, each access by the wrapper checks the range again.
 */
#include "datanodes/DNIndexed.h"

#include "foundation/CXDebug.h"
#include "foundation/CXSafeCast.h"

// ---- DNStdIndexedValue ----

DNStdIndexedValue::DNStdIndexedValue() = default;

DNStdIndexedValue::~DNStdIndexedValue() = default;

// Walks the entries from 0, so the lowest index wins among equal keys. In the wrapper an entry
// without a key reads as empty raw data, and an empty key therefore finds it.
DNIteratorRef DNStdIndexedValue::GetByKey(const DNRawData& key)
{
    // The count is asked again at every step: a subclass may compute it.
    for (uint32_t i = 0; i < Count(); ++i) {
        DNValueRef entryKey = GetIndexedKey(i);
        if (entryKey->AsRawData() == key)
            return GetIndexedIterator(i);
    }
    return DNIterator::GetNULLRef();
}

DNIteratorRef DNStdIndexedValue::GetFirst()
{
    if (Count() == 0)
        return DNIterator::GetNULLRef();
    return GetIndexedIterator(0);
}

uint32_t DNStdIndexedValue::GetType() { return kDNTypeFolder; }

DNValueRef DNStdIndexedValue::GetIndexedValue(uint32_t)
{
    CXDebugPrint("DNStdIndexedValue::GetIndexedValue> Behaviour not supported by this DNValue");
    CXLogStack();
    return DNValue::GetNULLRef();
}

DNValueRef DNStdIndexedValue::GetIndexedKey(uint32_t)
{
    CXDebugPrint("DNStdIndexedValue::GetIndexedKey> Behaviour not supported by this DNValue");
    CXLogStack();
    return DNValue::GetNULLRef();
}

DNValueRef DNStdIndexedValue::GetIndexedMetaData(uint32_t) { return DNValue::GetNULLRef(); }

void DNStdIndexedValue::SetIndexedValue(uint32_t, const DNValueRef&)
{
    CXDebugPrint("DNStdIndexedValue::SetIndexedValue> Behaviour not supported by this DNValue");
    CXLogStack();
}

void DNStdIndexedValue::SetIndexedKey(uint32_t, const DNValueRef&)
{
    CXDebugPrint("DNStdIndexedValue::SetIndexedKey> Behaviour not supported by this DNValue");
    CXLogStack();
}

DNIteratorRef DNStdIndexedValue::GetIndexedIterator(uint32_t index)
{
    if (index == kNoIndex)
        return DNIterator::GetNULLRef();
    return DNIteratorRef::SwallowNew(new DNStdIndexedIterator(this, index));
}

uint32_t DNStdIndexedValue::GetIteratorIndex(const DNIteratorRef& iterator)
{
    if (!iterator) {
        CXDebugBreak("CXAutoReference::operator*> Dereferenced NULL CXAutoReference");
        return kNoIndex;
    }
    auto* indexed = dynamic_cast<DNStdIndexedIterator*>(iterator.Get());
    if (!indexed)
        return kNoIndex;
    // An iterator of this container gives its index. One that belongs to another container is
    // printed below, while a detached one has no container and gives kNoIndex silently.
    if (indexed->m_indexedValue == this)
        return indexed->m_index;
    if (indexed->m_indexedValue)
        CXDebugPrint("DNStdIndexedValue::GetIteratorIndex> wrong iterator for this dnvalue");
    return kNoIndex;
}

// ---- DNStdIndexedIterator ----

DNStdIndexedIterator::DNStdIndexedIterator(DNStdIndexedValue* container, uint32_t index)
    : m_indexedValue(container), m_index(DNStdIndexedValue::kNoIndex)
{
    // The raw member does not keep the container alive; this counted handle, stored as the parent,
    // does. Cloning a detached iterator passes a null container, and the clone then gets kNoIndex.
    DNValueRef parent;
    parent.Reference(container);
    SetParentValue(parent);
    m_index = container ? index : DNStdIndexedValue::kNoIndex;
}

DNStdIndexedIterator::~DNStdIndexedIterator() = default;

void DNStdIndexedIterator::Detach()
{
    // Cleared before the parent is released, so that no pointer to a destroyed container remains.
    m_indexedValue = nullptr;
    m_index = DNStdIndexedValue::kNoIndex;
    // May release the last reference to the container: nothing of it is touched afterwards.
    SetParentValue(DNValueRef());
}

DNValueRef DNStdIndexedIterator::GetValue()
{
    if (!m_indexedValue)
        return DNValue::GetNULLRef();
    return m_indexedValue->GetIndexedValue(m_index);
}

void DNStdIndexedIterator::SetValue(const DNValueRef& value)
{
    // A detached iterator ignores the write without printing, unlike the base's NULL iterator.
    if (m_indexedValue)
        m_indexedValue->SetIndexedValue(m_index, value);
}

DNValueRef DNStdIndexedIterator::GetKey()
{
    if (!m_indexedValue)
        return DNValue::GetNULLRef();
    return m_indexedValue->GetIndexedKey(m_index);
}

void DNStdIndexedIterator::SetKey(const DNValueRef& key)
{
    if (m_indexedValue)
        m_indexedValue->SetIndexedKey(m_index, key);
}

DNValueRef DNStdIndexedIterator::GetIteratorMetaData()
{
    if (!m_indexedValue)
        return DNValue::GetNULLRef();
    return m_indexedValue->GetIndexedMetaData(m_index);
}

void DNStdIndexedIterator::Inc()
{
    if (!m_indexedValue)
        return;
    m_index += 1;
    // Compared with the count as it is now: with three entries, stepping from 2 gives 3 and
    // detaches. The same test catches a container that has shrunk since the last step.
    if (m_index >= m_indexedValue->Count())
        Detach();
}

void DNStdIndexedIterator::Dec()
{
    if (!m_indexedValue)
        return;
    // The index is unsigned, so 0 must be tested before subtracting; otherwise it would wrap round
    // to kNoIndex.
    if (m_index > 0)
        m_index -= 1;
    else
        Detach();
}

DNIteratorRef DNStdIndexedIterator::Clone()
{
    return DNIteratorRef::SwallowNew(new DNStdIndexedIterator(m_indexedValue, m_index));
}

bool DNStdIndexedIterator::InternalMatches(const DNIteratorRef& other)
{
    auto* indexed = cx_safe_cast<DNStdIndexedIterator>(other.Get());
    if (!indexed)
        return false;
    // Comparing numbers is enough, because Matches calls this only for iterators with the same
    // parent.
    return indexed->m_index == m_index;
}

// ---- DNStdIndexedWrapper ----

DNStdIndexedWrapper::DNStdIndexedWrapper() = default;

DNStdIndexedWrapper::~DNStdIndexedWrapper() = default;

uint32_t DNStdIndexedWrapper::Count() { return static_cast<uint32_t>(m_pairs.GetCount()); }

DNIteratorRef DNStdIndexedWrapper::AddLast()
{
    m_pairs.Append(KeyValuePair());
    // The new pair is the last one: with two pairs before, the count is now 3 and the index 2.
    return GetIndexedIterator(static_cast<uint32_t>(m_pairs.GetCount() - 1));
}

DNIteratorRef DNStdIndexedWrapper::Remove(const DNIteratorRef& iterator)
{
    uint32_t index = GetIteratorIndex(iterator);
    // Also covers kNoIndex, the answer for foreign and detached iterators, which lies beyond the
    // entries.
    if (index >= m_pairs.GetCount())
        return DNIterator::GetNULLRef();
    // A counted copy keeps the value alive through the hook, which runs while the pair is still in
    // the array.
    DNValueRef value = m_pairs[index].value;
    if (value)
        NotifyChildRemoved(value);
    // The hook may have changed the pairs.
    if (index >= m_pairs.GetCount())
        return DNIterator::GetNULLRef();
    m_pairs.Remove(index);
    // Of three pairs, removing number 1 answers an iterator at 1, now on the former number 2;
    // removing number 2 answers the NULL iterator.
    if (index < m_pairs.GetCount())
        return GetIndexedIterator(index);
    return DNIterator::GetNULLRef();
}

DNValueRef DNStdIndexedWrapper::GetIndexedValue(uint32_t index)
{
    if (index >= m_pairs.GetCount())
        return DNValue::GetNULLRef();
    DNValueRef value = m_pairs[index].value;
    // An unset value is stored as an empty handle and turned into the NULL value here, so that
    // callers can chain.
    if (!value)
        return DNValue::GetNULLRef();
    return value;
}

DNValueRef DNStdIndexedWrapper::GetIndexedKey(uint32_t index)
{
    if (index >= m_pairs.GetCount())
        return DNValue::GetNULLRef();
    DNValueRef key = m_pairs[index].key;
    if (!key)
        return DNValue::GetNULLRef();
    return key;
}

void DNStdIndexedWrapper::SetIndexedValue(uint32_t index, const DNValueRef& value)
{
    if (index >= m_pairs.GetCount()) {
        CXDebugPrint("DNStdIndexedWrapper::SetIndexedValue> index out of range %d", static_cast<int>(index));
        return;
    }
    DNValueRef old = m_pairs[index].value;
    // Storing the same node again runs no hook. Otherwise the old value's hook runs before the
    // store and the new one's after it, and an empty handle just clears the entry.
    if (old.Get() == value.Get())
        return;
    if (old)
        NotifyChildRemoved(old);
    // The hook may have changed the pairs.
    if (index >= m_pairs.GetCount())
        return;
    m_pairs[index].value = value;
    if (value)
        NotifyChildAdded(value);
}

void DNStdIndexedWrapper::SetIndexedKey(uint32_t index, const DNValueRef& key)
{
    if (index >= m_pairs.GetCount()) {
        CXDebugPrint("DNStdIndexedWrapper::SetIndexedKey> index out of range %d", static_cast<int>(index));
        return;
    }
    // Keys are replaced without any hook; the hooks follow values alone.
    m_pairs[index].key = key;
}

// These overloads take a value node, unlike the notices of the same name in DNValue, which take an
// iterator.
void DNStdIndexedWrapper::NotifyChildAdded(const DNValueRef&) {}

void DNStdIndexedWrapper::NotifyChildRemoved(const DNValueRef&) {}
