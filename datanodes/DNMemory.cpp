/*
 * Implements data nodes kept in memory: containers of key and value pairs, leaves holding one raw
 * value, the iterators over containers, and a meta-data view whose entries come from a function
 * table. An iterator keeps its container alive and names a child by index, so its meaning shifts
 * when earlier children are removed. Writes through an iterator go straight into the container's
 * elements and are then announced through its Notify hooks. Nodes are allocated from pools, an
 * arena or the heap, and the delete operators must send each block back the way it came.
 */
#include "datanodes/DNMemory.h"

#include "datanodes/BlockAlloc.h"
#include "datanodes/DNNodePool.h"
#include "foundation/CXDebug.h"
#include "foundation/CXSafeCast.h"

#include <new>

namespace {

typedef BlockAlloc<sizeof(DNMemoryIterator), 32> DNMemoryIteratorPool;
// Has no lock of its own here, so each use in this file holds DNMemoryIterator_mutex. Constant
// initialisation makes both ready before any static constructor runs, so nodes may be used that
// early.
constinit DNMemoryIteratorPool DNMemoryIterator_alloc;
constinit CXSpinLock DNMemoryIterator_mutex;

constinit DNNodePool<sizeof(DNMemoryValue)> s_containerPool;
constinit DNNodePool<sizeof(DNMemoryDataValue)> s_leafPool;

// A block of the class's own size comes from its pool; a derived class's larger object from the
// heap (the sized delete sends it back the same way).
template <typename Pool>
void* PoolNew(Pool& pool, size_t size)
{
    if (size != Pool::kSize)
        return ::operator new(size);
    return pool.Allocate();
}

// The size is tested first, because only blocks of the class's own size can come from an arena or
// a pool; IsArenaBlock then separates those two. It must mirror PoolNew and ArenaNew.
template <typename Pool>
void PoolDelete(Pool& pool, void* block, size_t size)
{
    if (size != Pool::kSize)
        ::operator delete(block);
    else if (DNNodeArena::IsArenaBlock(block))
        DNNodeArena::Free(block);
    else
        pool.Free(block);
}

// A derived class of another size never comes from an arena: it takes the heap as from the pool.
template <typename Pool>
void* ArenaNew(DNNodeArena& arena, size_t size)
{
    if (size != Pool::kSize)
        return ::operator new(size);
    return arena.Allocate(size);
}

// Does not check the index: callers do. A null container is allowed and yields a detached
// iterator, which Clone relies on.
DNIteratorRef MakeIterator(DNMemoryValue* container, uint64_t index)
{
    return DNIteratorRef::SwallowNew(new DNMemoryIterator(container, index));
}

const char* KindName(uint32_t typeID)
{
    switch (typeID) {
    case kDNTypeFolder: return "folder";
    case kDNTypeInt: return "int";
    case kDNTypeFloat: return "float";
    case kDNTypeString: return "string";
    case kDNTypeRaw: return "raw";
    case kDNTypeCompressed: return "compressed";
    case kDNTypeFloatList: return "float[]";
    case kDNTypeBool: return "boolean";
    case kDNTypeIntList: return "int[]";
    // Other ids, such as user types registered elsewhere, have no name and give an empty text.
    default: return "";
    }
}

} // namespace

// The entry with the empty name ends the table; DNStdMetaData counts up to it, so new entries go
// before it. A null setter makes "kind" read-only.
const MetaDataDispatchElement kDNMetaDataDispatch[2] = {
    {CXString("kind"), &DNMemoryDataValue::MetaDispatchGetKind, nullptr},
    {CXString(), nullptr, nullptr},
};

// ---- DNMemoryValue ----

DNMemoryValue::DNMemoryValue() { m_elements.SetBlockSize(kSmallGrowStep); }

DNMemoryValue::~DNMemoryValue() = default;

// Scans from the front and stops at the first match, so of several equal keys the one with the
// lowest index is found. An empty container or no match gives the NULL iterator.
DNIteratorRef DNMemoryValue::GetByKey(const DNRawData& key)
{
    const unsigned long count = m_elements.GetCount();
    for (unsigned long i = 0; i < count; ++i) {
        DNValueRef storedKey = m_elements[i].key;
        // A child just appended has no key yet.
        if (!storedKey)
            continue;
        DNRawData stored = storedKey->AsRawData();
        bool match;
        if (stored.GetTypeID() == key.GetTypeID()) {
            match = stored == key;
        } else {
            // The searched key is converted to the stored key's type, not the reverse: looking up
            // int 1 against a stored text compares two texts. It is done anew for each child
            // because stored types may differ.
            DNRawData converted;
            match = DNRawData::Coerce(key, stored.GetTypeID(), converted, true) == CXResultCode::OK &&
                    converted == stored;
        }
        if (match)
            return MakeIterator(this, i);
    }
    return DNIterator::GetNULLRef();
}

DNIteratorRef DNMemoryValue::AddLast()
{
    m_elements.Append(ElemRec());
    // Larger containers grow in larger steps. The step is changed after the append, so it counts
    // from the next growth on, and removing children does not change it back.
    if (m_elements.GetCount() >= kLargeFrom)
        m_elements.SetBlockSize(kLargeGrowStep);
    DNIteratorRef iterator = MakeIterator(this, m_elements.GetCount() - 1);
    // Runs before the caller has set a key or a value, so an observer finds the child still blank.
    NotifyChildAdded(iterator);
    return iterator;
}

DNIteratorRef DNMemoryValue::Remove(const DNIteratorRef& iterator)
{
    if (!iterator || iterator->IsNULL())
        return DNIterator::GetNULLRef();
    auto* position = dynamic_cast<DNMemoryIterator*>(iterator.Get());
    // Refuses iterators of another class or container and those whose index has fallen out of
    // range; nothing is removed and no hook runs.
    if (!position || position->m_container != this || position->m_index >= m_elements.GetCount())
        return DNIterator::GetNULLRef();
    // Copied before the hook, since an observer holding the same iterator could step or detach it.
    const uint64_t index = position->m_index;

    // Announced while the child is still in place, so an observer can read its key and value
    // through the iterator.
    NotifyChildRemoved(iterator);
    // An observer may have changed the container meanwhile.
    if (index >= m_elements.GetCount())
        return DNIterator::GetNULLRef();
    m_elements.Remove(index);

    // Later children move down by one, so the same index now names the follower. With three
    // children, removing 0 returns an iterator at 0 on the former child 1; removing 2 returns
    // NULL.
    if (index < m_elements.GetCount())
        return MakeIterator(this, index);
    return DNIterator::GetNULLRef();
}

DNIteratorRef DNMemoryValue::GetFirst()
{
    if (m_elements.IsEmpty())
        return DNIterator::GetNULLRef();
    return MakeIterator(this, 0);
}

uint32_t DNMemoryValue::Count() { return static_cast<uint32_t>(m_elements.GetCount()); }

DNIteratorRef DNMemoryValue::GetByIndex(uint32_t index)
{
    if (index >= m_elements.GetCount())
        return DNIterator::GetNULLRef();
    return MakeIterator(this, index);
}

uint32_t DNMemoryValue::GetType() { return kDNTypeFolder; }

DNValueRef DNMemoryValue::CreateDNValueForRawData(const DNRawData& data)
{
    return DNValueRef::SwallowNew(new DNMemoryDataValue(data));
}

DNValueRef DNMemoryValue::CreateDNValueForContainer() { return DNValueRef::SwallowNew(new DNMemoryValue()); }

CXString DNMemoryValue::GetDebugString() const
{
    return CXString::Fromf("DNMemoryValue{%p}", static_cast<const void*>(this));
}

void* DNMemoryValue::operator new(size_t size) { return PoolNew(s_containerPool, size); }

void* DNMemoryValue::operator new(size_t size, DNNodeArena& arena) { return ArenaNew<decltype(s_containerPool)>(arena, size); }

void DNMemoryValue::operator delete(void* block, size_t size) { PoolDelete(s_containerPool, block, size); }

// Called by the language only when a constructor throws after the arena form of new. No size is
// passed in that case, so the class's own is used, and PoolDelete then recognises the arena block.
void DNMemoryValue::operator delete(void* block, DNNodeArena&) { PoolDelete(s_containerPool, block, sizeof(DNMemoryValue)); }

// ---- DNMemoryDataValue ----

DNMemoryDataValue::DNMemoryDataValue() = default;

DNMemoryDataValue::DNMemoryDataValue(const DNRawData& data) : m_data(data) {}

DNMemoryDataValue::~DNMemoryDataValue() = default;

CXResultCode DNMemoryDataValue::SetRawData(const DNRawData& data)
{
    // Replaces the type along with the bytes, so GetType and the "kind" meta data change with it.
    m_data = data;
    return CXResultCode::OK;
}

uint32_t DNMemoryDataValue::GetType() { return m_data.GetTypeID(); }

DNRawData DNMemoryDataValue::AsRawData() { return m_data; }

DNValueRef DNMemoryDataValue::GetValueMetaData()
{
    // The meta-data node is given a handle to this leaf, so the leaf lives on while the view is in
    // use.
    DNValueRef self;
    self.Reference(this);
    return DNValueRef::SwallowNew(new DNStdMetaData(kDNMetaDataDispatch, self, 0));
}

DNValueRef DNMemoryDataValue::MetaDispatchGetKind(const DNValueRef& subject, int)
{
    const char* name = "";
    // A subject that is not a leaf leaves the name empty instead of being read as one.
    if (auto* leaf = cx_safe_cast<DNMemoryDataValue>(subject.Get()))
        name = KindName(leaf->m_data.GetTypeID());
    return DNValueRef::SwallowNew(new DNMemoryDataValue(DNRawData(CXString(name), kDNTypeString)));
}

void* DNMemoryDataValue::operator new(size_t size) { return PoolNew(s_leafPool, size); }

void* DNMemoryDataValue::operator new(size_t size, DNNodeArena& arena) { return ArenaNew<decltype(s_leafPool)>(arena, size); }

void DNMemoryDataValue::operator delete(void* block, size_t size) { PoolDelete(s_leafPool, block, size); }

void DNMemoryDataValue::operator delete(void* block, DNNodeArena&) { PoolDelete(s_leafPool, block, sizeof(DNMemoryDataValue)); }

// ---- DNMemoryIterator ----

DNMemoryIterator::DNMemoryIterator(DNMemoryValue* container, uint64_t index)
    : m_container(nullptr), m_index(kDetachedIndex)
{
    if (!container)
        return;
    // The parent handle is what keeps the container alive; m_container is a plain pointer, valid
    // only as long as that handle is held.
    DNValueRef parent;
    parent.Reference(container);
    SetParentValue(parent);
    m_container = container;
    m_index = index;
}

DNMemoryIterator::~DNMemoryIterator() = default;

void DNMemoryIterator::Unreferenced() { delete this; }

// Final for this iterator, as only the constructor sets m_container. Afterwards reads give the
// NULL value, while writes and steps do nothing.
void DNMemoryIterator::Detach()
{
    m_container = nullptr;
    m_index = kDetachedIndex;
    // May release the last reference to the container: nothing of it is touched afterwards.
    SetParentValue(DNValueRef());
}

DNValueRef DNMemoryIterator::GetValue()
{
    // Checked on each access because children may have been removed since the iterator was made.
    if (!m_container || m_index >= m_container->m_elements.GetCount())
        return DNValue::GetNULLRef();
    DNValueRef value = m_container->m_elements[m_index].value;
    // An empty slot is turned into the shared NULL value, so callers get a node they can call
    // without testing the handle.
    if (!value)
        return DNValue::GetNULLRef();
    return value;
}

void DNMemoryIterator::SetValue(const DNValueRef& value)
{
    // A write through a detached or outdated iterator is dropped, and no hook runs.
    if (!m_container || m_index >= m_container->m_elements.GetCount())
        return;
    // The handle exchange runs under the global handle lock; the old node is released after it.
    m_container->m_elements[m_index].value = value;
    // The hook runs after the store, so an observer reading through this iterator sees the new
    // value.
    DNIteratorRef self;
    self.Reference(this);
    m_container->NotifyValueChanged(self);
}

DNValueRef DNMemoryIterator::GetKey()
{
    if (!m_container || m_index >= m_container->m_elements.GetCount())
        return DNValue::GetNULLRef();
    DNValueRef key = m_container->m_elements[m_index].key;
    if (!key)
        return DNValue::GetNULLRef();
    return key;
}

// Does not look for the same key elsewhere in the container; with duplicates, GetByKey finds the
// lower index.
void DNMemoryIterator::SetKey(const DNValueRef& key)
{
    if (!m_container || m_index >= m_container->m_elements.GetCount())
        return;
    m_container->m_elements[m_index].key = key;
    DNIteratorRef self;
    self.Reference(this);
    m_container->NotifyKeyChanged(self);
}

void DNMemoryIterator::Inc()
{
    if (!m_container)
        return;
    m_index += 1;
    // With three children, Inc from index 2 reaches 3 and detaches, so a later Dec cannot return
    // to the last child.
    if (m_index >= m_container->m_elements.GetCount())
        Detach();
}

void DNMemoryIterator::Dec()
{
    if (!m_container)
        return;
    // Zero is tested before subtracting, as there is no index below it to stand on.
    if (m_index == 0)
        Detach();
    else
        m_index -= 1;
}

// The copy steps independently of this iterator; a detached one clones to another detached one.
DNIteratorRef DNMemoryIterator::Clone() { return MakeIterator(m_container, m_index); }

CXString DNMemoryIterator::GetDebugString() const
{
    return CXString::Fromf("DNMemoryIterator{%p: %d/%p}", static_cast<const void*>(this), static_cast<int>(m_index),
                           static_cast<const void*>(m_container));
}

// Compares class and index only; the container is not looked at here.
bool DNMemoryIterator::InternalMatches(const DNIteratorRef& other)
{
    auto* that = dynamic_cast<DNMemoryIterator*>(other.Get());
    return that && that->m_index == m_index;
}

void* DNMemoryIterator::operator new(size_t size)
{
    if (size != sizeof(DNMemoryIterator)) {
        CXDebugBreak("DNMemoryIterator::operator new> wrong class?");
        // A larger object would not fit a block: it comes from the general heap instead, and the
        // sized delete below sends it back there.
        if (size > sizeof(DNMemoryIterator))
            return ::operator new(size);
    }
    CXScopeLock<CXSpinLock> guard(DNMemoryIterator_mutex);
    return DNMemoryIterator_alloc.Allocate();
}

void DNMemoryIterator::operator delete(void* block, size_t size)
{
    // Deleting null is legal, and a null block must not enter the free list.
    if (!block)
        return;
    // Uses the same "larger than" test as operator new, so a block returns to the heap or the pool
    // it came from.
    if (size > sizeof(DNMemoryIterator)) {
        ::operator delete(block);
        return;
    }
    CXScopeLock<CXSpinLock> guard(DNMemoryIterator_mutex);
    DNMemoryIterator_alloc.Free(block);
}

// Locked like allocation, but the count may be out of date as soon as the lock is released.
uint64_t DNMemoryIterator::GetPoolFreeCount()
{
    CXScopeLock<CXSpinLock> guard(DNMemoryIterator_mutex);
    return DNMemoryIterator_alloc.GetFreeCount();
}

uint64_t DNMemoryIterator::GetPoolChunkCount()
{
    CXScopeLock<CXSpinLock> guard(DNMemoryIterator_mutex);
    return DNMemoryIterator_alloc.GetChunkCount();
}

// ---- DNStdMetaData ----

DNStdMetaData::DNStdMetaData(const MetaDataDispatchElement* table, const DNValueRef& subject, int flags)
    : m_dispatch(table), m_value(subject), m_count(0), m_flags(flags)
{
    // Counts entries up to the empty name, giving 1 for kDNMetaDataDispatch. A null table gives 0,
    // and the index checks below then keep m_dispatch from being read. The table is not copied, so
    // it must outlive this node.
    if (table)
        while (!table[m_count].name.IsEmpty())
            ++m_count;
}

DNStdMetaData::~DNStdMetaData() = default;

// Without a subject the node passes itself to the getters and setters.
DNValueRef DNStdMetaData::GetSubject()
{
    if (m_value)
        return m_value;
    DNValueRef self;
    self.Reference(this);
    return self;
}

// The table fixes the entries, so none can be added.
DNIteratorRef DNStdMetaData::AddLast() { return DNIterator::GetNULLRef(); }

uint32_t DNStdMetaData::Count() { return m_count; }

DNValueRef DNStdMetaData::CreateDNValueForRawData(const DNRawData& data)
{
    return DNValueRef::SwallowNew(new DNMemoryDataValue(data));
}

DNValueRef DNStdMetaData::GetIndexedValue(uint32_t index)
{
    if (index >= m_count || !m_dispatch[index].getter)
        return DNValue::GetNULLRef();
    // The getter runs on each read and nothing is cached: after SetRawData on the leaf, the next
    // read of "kind" gives the new type's name.
    return m_dispatch[index].getter(GetSubject(), m_flags);
}

DNValueRef DNStdMetaData::GetIndexedKey(uint32_t index)
{
    if (index >= m_count)
        return DNValue::GetNULLRef();
    return DNValueRef::SwallowNew(new DNMemoryDataValue(DNRawData(m_dispatch[index].name, kDNTypeString)));
}

void DNStdMetaData::SetIndexedValue(uint32_t index, const DNValueRef& value)
{
    // Writing to an entry without a setter, such as "kind", is ignored without a report.
    if (index >= m_count || !m_dispatch[index].setter)
        return;
    m_dispatch[index].setter(GetSubject(), m_flags, value);
}
