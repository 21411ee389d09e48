/*
 * Implements the base node and base iterator, which serve both as the shared null objects and as
 * the default behaviour that real nodes build on. Lookups that find nothing answer a null object
 * instead of an empty reference, so calls can be chained without checks. The general operations
 * rest on a few basic ones: walks use GetFirst and Inc, conversions use AsRawData. An iterator
 * with a parent is entered in that parent's map, which exists only while it has entries; the lock
 * of the parent's reference count guards the map, and a separate spin lock guards the pool the
 * maps come from.
 */
#include "datanodes/DNBase.h"

#include "datanodes/BlockAlloc.h"
#include "datanodes/DNMemory.h"
#include "datanodes/DNTree.h"
#include "foundation/CXDebug.h"

#include <cstring>
#include <new>

namespace {

// Iterator maps come from one pool; blocks are sized for one map.
typedef BlockAlloc<sizeof(DNIteratorMap), 64> DNIteratorMapPool;
// constinit has the pool and its lock initialised at compile time, so they are ready even for code
// that runs while other static objects are being constructed.
constinit DNIteratorMapPool g_iteratorMaps;
constinit CXSpinLock g_iteratorMapsLock;

// Only taking the raw block needs the pool lock; the map is constructed in it afterwards, when no
// other thread can have the block.
DNIteratorMap* TakeIteratorMap()
{
    void* block;
    {
        CXScopeLock<CXSpinLock> guard(g_iteratorMapsLock);
        block = g_iteratorMaps.Allocate();
    }
    return new (block) DNIteratorMap();
}

void GiveBackIteratorMap(DNIteratorMap* map)
{
    // The map's destructor frees its tree's nodes.
    map->~DNIteratorMap();
    // The block goes back only after the destructor has finished, since another thread may take it
    // as soon as the lock is free.
    CXScopeLock<CXSpinLock> guard(g_iteratorMapsLock);
    g_iteratorMaps.Free(map);
}

// The stripe lock of a node is the lock of its count.
const void* StripeOf(const DNValue* value) { return static_cast<const DynamicReferenceCount*>(value); }

// The size must match exactly, so four bytes never load as an int64_t. memcpy is used because the
// bytes of a string need not be aligned for T. On false the target is left unset and must not be
// read.
template <typename T>
bool LoadExact(const DNRawData& data, T* value)
{
    if (data.GetDataString().GetLength() != sizeof(T))
        return false;
    memcpy(value, data.GetDataString().GetCString(), sizeof(T));
    return true;
}

// The data converted to the type and loaded as a T of exactly its size; false when either fails.
template <typename T>
bool CoerceExact(const DNRawData& data, uint32_t typeID, T* value)
{
    DNRawData converted;
    return DNRawData::Coerce(data, typeID, converted, false) == CXResultCode::OK && LoadExact(converted, value);
}

} // namespace

uint64_t DNIteratorMapPoolFreeCount()
{
    CXScopeLock<CXSpinLock> guard(g_iteratorMapsLock);
    return g_iteratorMaps.GetFreeCount();
}

uint64_t DNIteratorMapPoolChunkCount()
{
    CXScopeLock<CXSpinLock> guard(g_iteratorMapsLock);
    return g_iteratorMaps.GetChunkCount();
}

// ---- DNValue ----

DNValue::DNValue() : m_iteratorMap(nullptr) {}

DNValue::~DNValue()
{
    // Attached iterators hold references to their parent, so a map left here means misuse.
    if (m_iteratorMap) {
        CXDebugBreak("~DNValue> %lu iterators still attached", m_iteratorMap->GetCount());
        GiveBackIteratorMap(m_iteratorMap);
        m_iteratorMap = nullptr;
    }
}

// The object is made with new and has no static destructor, so exit does not tear it down while
// other static objects may still hold handles to it.
DNValueRef DNValue::GetNULLRef()
{
    // A magic static: the patch thread and the main thread may both make the first lookup.
    static DNValue* const s_null = new DNValue();
    DNValueRef result;
    result.Reference(s_null);
    return result;
}

DNIteratorRef DNValue::GetByKey(const DNRawData&) { return DNIterator::GetNULLRef(); }

DNIteratorRef DNValue::AddLast()
{
    CXDebugPrint("DNValue::AddLast> Called on NULL Value");
    return DNIterator::GetNULLRef();
}

DNIteratorRef DNValue::Remove(const DNIteratorRef&)
{
    CXDebugPrint("DNValue::Remove> Called on NULL Value");
    return DNIterator::GetNULLRef();
}

DNIteratorRef DNValue::GetFirst() { return DNIterator::GetNULLRef(); }

uint32_t DNValue::Count()
{
    uint32_t count = 0;
    for (DNIteratorRef it = GetFirst(); !it->IsNULL(); it->Inc())
        ++count;
    return count;
}

// Walks from the start, so the cost grows with the index. With three children, index 2 takes two
// steps and gives the last one; index 3 steps past the end, and the shared null iterator is
// returned in place of the exhausted one.
DNIteratorRef DNValue::GetByIndex(uint32_t index)
{
    DNIteratorRef it = GetFirst();
    for (uint32_t step = 0; step < index && !it->IsNULL(); ++step)
        it->Inc();
    if (it->IsNULL())
        return DNIterator::GetNULLRef();
    return it;
}

// On the null value both the lookup and AddLast give the null iterator, and SetKey on that does
// nothing, so the caller gets a null iterator back and one debug line.
DNIteratorRef DNValue::GetByKeyAdd(const DNRawData& key)
{
    DNIteratorRef it = GetByKey(key);
    if (it->IsNULL()) {
        it = AddLast();
        it->SetKey(key);
    }
    return it;
}

// Looks for the same node object, not for equal content. Without a match the iterator has run off
// the end, so callers test it with IsNULL.
DNIteratorRef DNValue::FindValue(const DNValueRef& value)
{
    DNIteratorRef it = GetFirst();
    for (; !it->IsNULL(); it->Inc())
        if (it->GetValue().Get() == value.Get())
            break;
    return it;
}

CXResultCode DNValue::SetRawData(const DNRawData&) { return CXResultCode::NotImplemented; }

uint32_t DNValue::GetType() { return kDNTypeNone; }

DNRawData DNValue::AsRawData() { return DNRawData(); }

CXResultCode DNValue::OpenStream(CXStream** stream)
{
    if (stream)
        *stream = nullptr;
    CXDebugPrint("DNValue::OpenStream> this DNValue does not support streaming operations");
    return CXResultCode::NotImplemented;
}

DNValueRef DNValue::CreateDNValueForRawData(const DNRawData&) { return GetNULLRef(); }

DNValueRef DNValue::CreateDNValueForContainer() { return GetNULLRef(); }

// Unlike the two creators above, this one makes a real node, so a derived class can take keys
// without overriding it.
DNValueRef DNValue::CreateDNValueForKey(const DNRawData& key)
{
    return DNValueRef::SwallowNew(new DNMemoryDataValue(key));
}

DNValueRef DNValue::GetValueMetaData() { return GetNULLRef(); }

DNTreeRef DNValue::GetTree() { return DNTree::GetNULLRef(); }

CXFilePath DNValue::GetPathInTree() { return CXFilePath(); }

DNValueRef DNValue::GetParentInTree() { return GetNULLRef(); }

CXString DNValue::GetDebugString() const { return CXString("DNValue{}"); }

void DNValue::SetByKey(const DNRawData& key, const DNValueRef& value) { GetByKeyAdd(key)->SetValue(value); }

// The container itself makes the node for the data, so the kind of node fits the tree it goes
// into.
void DNValue::SetByKey(const DNRawData& key, const DNRawData& value)
{
    DNValueRef node = CreateDNValueForRawData(value);
    SetByKey(key, node);
}

CXString DNValue::AsString(const CXString& defaultValue)
{
    DNRawData converted;
    if (DNRawData::Coerce(AsRawData(), kDNTypeString, converted, false) != CXResultCode::OK)
        return defaultValue;
    return converted.GetDataString();
}

int32_t DNValue::AsInt(int32_t defaultValue)
{
    int32_t value;
    return CoerceExact(AsRawData(), kDNTypeInt, &value) ? value : defaultValue;
}

// Plain ints are widened directly, keeping the sign: -5 stays -5. Anything else has to convert to
// exactly eight bytes, or the default is returned.
int64_t DNValue::AsInt64(int64_t defaultValue)
{
    DNRawData data = AsRawData();
    int32_t narrow;
    if (data.GetTypeID() == kDNTypeInt && LoadExact(data, &narrow))
        return narrow;
    int64_t value;
    return CoerceExact(data, kDNTypeInt64, &value) ? value : defaultValue;
}

float DNValue::AsFloat(float defaultValue)
{
    float value;
    return CoerceExact(AsRawData(), kDNTypeFloat, &value) ? value : defaultValue;
}

// The precision is that of a float: 0.1 comes back as about 0.10000000149.
double DNValue::AsDouble(double defaultValue)
{
    // Doubles are kept as single floats (kDNTypeFloat).
    float value;
    return CoerceExact(AsRawData(), kDNTypeFloat, &value) ? value : defaultValue;
}

bool DNValue::AsBool(bool defaultValue)
{
    uint8_t value;
    return CoerceExact(AsRawData(), kDNTypeBool, &value) ? value != 0 : defaultValue;
}

// The types must agree first, so the integer 1 and the string "1" do not match. Containers match
// only themselves; their children are not compared. Other values match when their bytes are equal.
bool DNValue::Matches(const DNValueRef& other)
{
    DNValue* that = other.Get();
    if (!that)
        return false;
    uint32_t type = GetType();
    if (type != that->GetType())
        return false;
    if (type == kDNTypeFolder)
        return this == that;
    return AsRawData().GetDataString() == that->AsRawData().GetDataString();
}

// The lock is held until the count has been read, because another thread detaching the last
// iterator would give the map back to the pool.
unsigned long DNValue::CountAttachedIterators() const
{
    CXLockReferenceCount(StripeOf(this));
    unsigned long count = m_iteratorMap ? m_iteratorMap->GetCount() : 0;
    CXUnlockReferenceCount(StripeOf(this));
    return count;
}

// ---- DNIterator ----

DNIterator::DNIterator() = default;

// Detaching removes this pointer from the parent's map, which would otherwise keep the address of
// a destroyed iterator.
DNIterator::~DNIterator() { SetParentValue(DNValueRef()); }

DNIteratorRef DNIterator::GetNULLRef()
{
    static DNIterator* const s_null = new DNIterator();
    DNIteratorRef result;
    result.Reference(s_null);
    return result;
}

DNValueRef DNIterator::GetValue() { return DNValue::GetNULLRef(); }

void DNIterator::SetValue(const DNValueRef&) { CXDebugPrint("DNIterator::SetValue> Called on NULL Iterator"); }

// Type none counts as "no value yet": the parent then makes a container of its own kind, which is
// stored and returned. An existing leaf is returned as it is, not replaced by a container.
DNValueRef DNIterator::GetValueAdd()
{
    DNValueRef parent = m_parentValue;
    if (!parent)
        return DNValue::GetNULLRef();
    DNValueRef value = GetValue();
    if (value->GetType() != kDNTypeNone)
        return value;
    DNValueRef container = parent->CreateDNValueForContainer();
    SetValue(container);
    return container;
}

DNValueRef DNIterator::GetKey() { return DNValue::GetNULLRef(); }

void DNIterator::SetKey(const DNValueRef&) { CXDebugPrint("DNIterator::SetKey> Called on NULL Iterator"); }

DNValueRef DNIterator::GetIteratorMetaData() { return DNValue::GetNULLRef(); }

bool DNIterator::IsNULL() const { return !m_parentValue; }

void DNIterator::Inc() {}

void DNIterator::Dec() {}

DNIteratorRef DNIterator::Clone() { return GetNULLRef(); }

CXString DNIterator::GetDebugString() const { return CXString("DNIterator{}"); }

// Matches calls this once both iterators are known to share a parent, so being at the same value
// object is enough here.
bool DNIterator::InternalMatches(const DNIteratorRef& other)
{
    if (!other)
        return false;
    return GetValue().Get() == other->GetValue().Get();
}

void DNIterator::SetValue(const DNRawData& data)
{
    DNValueRef parent = m_parentValue;
    if (!parent)
        return;
    SetValue(parent->CreateDNValueForRawData(data));
}

void DNIterator::SetKey(const DNRawData& key)
{
    DNValueRef parent = m_parentValue;
    if (!parent)
        return;
    SetKey(parent->CreateDNValueForKey(key));
}

// Two iterators without a parent are both null and match. With different parents they never match,
// even if both values are the same object.
bool DNIterator::Matches(const DNIteratorRef& other)
{
    DNIterator* that = other.Get();
    if (that == this)
        return true;
    if (!that || m_parentValue.Get() != that->m_parentValue.Get())
        return false;
    if (!m_parentValue)
        return true;
    return InternalMatches(other);
}

// Leaves the old parent's map, swaps the reference, then joins the new parent's map. The two locks
// are taken one after the other and never together, so two threads moving iterators in opposite
// directions cannot block each other, nor can two parents that share one lock.
void DNIterator::SetParentValue(const DNValueRef& parent)
{
    if (DNValue* old = m_parentValue.Get()) {
        CXLockReferenceCount(StripeOf(old));
        // The parent's pointer is cleared under the lock before the map is given back, so whoever
        // takes the lock next sees a live map or none.
        DNIteratorMap* emptied = nullptr;
        if (DNIteratorMap* map = old->m_iteratorMap) {
            map->Erase(this);
            if (map->IsEmpty()) {
                emptied = map;
                old->m_iteratorMap = nullptr;
            }
        }
        if (emptied)
            GiveBackIteratorMap(emptied);
        CXUnlockReferenceCount(StripeOf(old));
    }

    // The old parent's reference is released after the handle lock, possibly destroying it; this
    // iterator has already left its map.
    m_parentValue = parent;

    // An empty parent ends the work here and leaves a null iterator. Otherwise the map is made
    // when the first iterator arrives, so a node without iterators costs no map.
    if (DNValue* now = m_parentValue.Get()) {
        CXLockReferenceCount(StripeOf(now));
        if (!now->m_iteratorMap)
            now->m_iteratorMap = TakeIteratorMap();
        (void)now->m_iteratorMap->Get(this); // Get adds the pointer when it is absent
        CXUnlockReferenceCount(StripeOf(now));
    }
}
