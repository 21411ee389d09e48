#include "foundation/CXReferenceCount.h"

namespace {

constinit CXSpinLock s_autoReferenceMutex;
constinit CXSpinLock cxReferenceCountMutex[16];

// The registry lives in static storage; cxAllocator points at it from the first registration on.
CXAllocator s_allocatorTable[256];
CXAllocator* cxAllocator = nullptr;
constinit CXSpinLock s_allocatorMutex;

const CXSpinLock& Stripe(const void* object) { return cxReferenceCountMutex[CXReferenceCountStripe(object)]; }

void DeallocBlock(const void* block, uint64_t word)
{
    // The table pointer is set once and never changes; the acquire pairs with the release of the first
    // registration, so a record written before it is seen here.
    CXAllocator* table = __atomic_load_n(&cxAllocator, __ATOMIC_ACQUIRE);
    if (!table) {
        CXDebugBreak("CXAllocator_Dealloc> no allocators initialised");
        return;
    }
    CXAllocator* record = &table[word & 0xFF];
    if (!record->dealloc) {
        CXDebugBreak("CXAllocator_Dealloc> no allocator for syskind %d", static_cast<int>(word & 0xFF));
        return;
    }
    record->dealloc(record, const_cast<void*>(block));
}

} // namespace

CXSpinLock* const g_cxAutoReferenceMutex = &s_autoReferenceMutex;

void CXInitReferenceCountPrivate() {}

unsigned CXReferenceCountStripe(const void* object)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(object);
    return static_cast<unsigned>(((a >> 3) ^ (a >> 7) ^ (a >> 12)) & 15);
}

void CXLockReferenceCount(const void* object) { Stripe(object).LockMutex(); }
void CXUnlockReferenceCount(const void* object) { Stripe(object).UnlockMutex(); }

void CXAllocatorSet(uint8_t kind, void* data, CXAllocatorDealloc dealloc)
{
    bool conflict;
    {
        CXScopeLock<CXSpinLock> guard(s_allocatorMutex);
        conflict = s_allocatorTable[kind].dealloc != nullptr;
        s_allocatorTable[kind].data = data;
        s_allocatorTable[kind].dealloc = dealloc;
        // Published after the record: a deallocation that sees the table sees the record too.
        __atomic_store_n(&cxAllocator, &s_allocatorTable[0], __ATOMIC_RELEASE);
    }
    if (conflict)
        CXDebugBreak("CXAllocatorSet> allocator ID conflict");
}

void cxStandardDealloc(CXAllocator*, void* block)
{
    if (block)
        delete[] static_cast<char*>(block);
}

void cxBlockDealloc(CXAllocator* allocator, void* block)
{
    if (!block || !allocator || !allocator->data)
        return;
    auto* list = static_cast<CXBlockFreeList*>(allocator->data);
    void** link = reinterpret_cast<void**>(static_cast<char*>(block) - sizeof(void*));
    *link = list->head;
    list->head = link;
    list->count += 1;
}

// --- StaticReferenceCount ---
//
// Counts change by compare-and-swap on the word itself: no lock, and every change sees the value it
// replaces, so the step to zero happens exactly once (its deallocation with it) and a word at zero
// is never raised by AddReferenceIfSafe. The release of a reference is a release operation and the
// step to zero an acquire one, so the deallocator sees every write made under the references.

void StaticReferenceCount::AddReference() const { __atomic_fetch_add(&m_referenceWord, kOneReference, __ATOMIC_RELAXED); }

void StaticReferenceCount::RemoveReference() const
{
    uint64_t word = __atomic_load_n(&m_referenceWord, __ATOMIC_RELAXED);
    do {
        if (word <= 255) {
            CXDebugBreak("ReferenceCount::RemoveReference> Reference-count underflow");
            return;
        }
    } while (!__atomic_compare_exchange_n(&m_referenceWord, &word, word - kOneReference, true, __ATOMIC_ACQ_REL,
                                          __ATOMIC_RELAXED));
    word -= kOneReference;
    if (word <= 255)
        DeallocBlock(this, word);
}

void StaticReferenceCount::AddReferences(uint64_t count) const
{
    __atomic_fetch_add(&m_referenceWord, count * kOneReference, __ATOMIC_RELAXED);
}

void StaticReferenceCount::RemoveReferences(uint64_t count) const
{
    if (count == 0)
        return;
    uint64_t word = __atomic_load_n(&m_referenceWord, __ATOMIC_RELAXED);
    do {
        if ((word >> 8) < count) {
            CXDebugBreak("ReferenceCount::RemoveReference> Reference-count underflow");
            return;
        }
    } while (!__atomic_compare_exchange_n(&m_referenceWord, &word, word - count * kOneReference, true,
                                          __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
    word -= count * kOneReference;
    if (word <= 255)
        DeallocBlock(this, word);
}

bool StaticReferenceCount::AddReferenceIfSafe() const
{
    uint64_t word = __atomic_load_n(&m_referenceWord, __ATOMIC_RELAXED);
    do {
        if (word < kOneReference)
            return false;
    } while (!__atomic_compare_exchange_n(&m_referenceWord, &word, word + kOneReference, true, __ATOMIC_ACQUIRE,
                                          __ATOMIC_RELAXED));
    return true;
}

// --- DynamicReferenceCount ---
//
// The same compare-and-swap discipline: a count at zero (a dead object) takes no new reference, and
// exactly one RemoveReference sees the step to zero and runs Unreferenced.

DynamicReferenceCount::DynamicReferenceCount() : m_referenceCount(1) {}

DynamicReferenceCount::~DynamicReferenceCount()
{
    const int32_t count = __atomic_load_n(&m_referenceCount, __ATOMIC_RELAXED);
    if (static_cast<uint32_t>(count) >= 2)
        CXDebugBreak("~DynamicReferenceCount> bad referenceCount (%d) on %p", count, static_cast<void*>(this));
}

void DynamicReferenceCount::AddReference() const { (void)AddReferenceIfSafe(); }

bool DynamicReferenceCount::AddReferenceIfSafe() const
{
    int32_t count = __atomic_load_n(&m_referenceCount, __ATOMIC_RELAXED);
    do {
        if (count == 0)
            return false;
    } while (!__atomic_compare_exchange_n(&m_referenceCount, &count, count + 1, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED));
    return true;
}

void DynamicReferenceCount::RemoveReference() const
{
    int32_t count = __atomic_load_n(&m_referenceCount, __ATOMIC_RELAXED);
    do {
        if (count == 0)
            return;
    } while (!__atomic_compare_exchange_n(&m_referenceCount, &count, count - 1, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
    if (count == 1)
        const_cast<DynamicReferenceCount*>(this)->Unreferenced();
}

void DynamicReferenceCount::AddReferences(int32_t count) const
{
    int32_t now = __atomic_load_n(&m_referenceCount, __ATOMIC_RELAXED);
    do {
        if (now == 0 || count <= 0)
            return;
    } while (!__atomic_compare_exchange_n(&m_referenceCount, &now, now + count, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED));
}

void DynamicReferenceCount::RemoveReferences(int32_t count) const
{
    if (count <= 0)
        return;
    int32_t now = __atomic_load_n(&m_referenceCount, __ATOMIC_RELAXED);
    do {
        if (now < count) {
            CXDebugBreak("DynamicReferenceCount::RemoveReferences> removing %d of %d references", count, now);
            return;
        }
    } while (!__atomic_compare_exchange_n(&m_referenceCount, &now, now - count, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
    if (now == count)
        const_cast<DynamicReferenceCount*>(this)->Unreferenced();
}

bool DynamicReferenceCount::IsAlreadyDead() const { return __atomic_load_n(&m_referenceCount, __ATOMIC_ACQUIRE) == 0; }

int32_t DynamicReferenceCount::GetReferenceCount() const { return __atomic_load_n(&m_referenceCount, __ATOMIC_RELAXED); }

void DynamicReferenceCount::Unreferenced() { delete this; }
