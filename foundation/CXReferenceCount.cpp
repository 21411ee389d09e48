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
    CXAllocator* table;
    {
        CXScopeLock<CXSpinLock> guard(s_allocatorMutex);
        table = cxAllocator;
    }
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
        if (!cxAllocator)
            cxAllocator = s_allocatorTable;
        conflict = cxAllocator[kind].dealloc != nullptr;
        cxAllocator[kind].data = data;
        cxAllocator[kind].dealloc = dealloc;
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

void StaticReferenceCount::AddReference() const
{
    CXScopeLock<CXSpinLock> guard(Stripe(this));
    m_referenceWord += kOneReference;
}

void StaticReferenceCount::RemoveReference() const
{
    bool underflow = false;
    bool last = false;
    uint64_t word = 0;
    {
        CXScopeLock<CXSpinLock> guard(Stripe(this));
        if (m_referenceWord <= 255) {
            underflow = true;
        } else {
            m_referenceWord -= kOneReference;
            word = m_referenceWord;
            last = word <= 255;
        }
    }
    // Reports and the deallocator run after the stripe is unlocked.
    if (underflow)
        CXDebugBreak("ReferenceCount::RemoveReference> Reference-count underflow");
    else if (last)
        DeallocBlock(this, word);
}

bool StaticReferenceCount::AddReferenceIfSafe() const
{
    CXScopeLock<CXSpinLock> guard(Stripe(this));
    if (m_referenceWord < kOneReference)
        return false;
    m_referenceWord += kOneReference;
    return true;
}

// --- DynamicReferenceCount ---

DynamicReferenceCount::DynamicReferenceCount() : m_referenceCount(1) {}

DynamicReferenceCount::~DynamicReferenceCount()
{
    if (static_cast<uint32_t>(m_referenceCount) >= 2)
        CXDebugBreak("~DynamicReferenceCount> bad referenceCount (%d) on %p", m_referenceCount, static_cast<void*>(this));
}

void DynamicReferenceCount::AddReference() const
{
    CXScopeLock<CXSpinLock> guard(Stripe(this));
    // A dead object (count 0) refuses new references.
    if (m_referenceCount != 0)
        m_referenceCount += 1;
}

bool DynamicReferenceCount::AddReferenceIfSafe() const
{
    CXScopeLock<CXSpinLock> guard(Stripe(this));
    if (m_referenceCount == 0)
        return false;
    m_referenceCount += 1;
    return true;
}

void DynamicReferenceCount::RemoveReference() const
{
    bool last;
    {
        CXScopeLock<CXSpinLock> guard(Stripe(this));
        if (m_referenceCount == 0)
            return;
        m_referenceCount -= 1;
        last = m_referenceCount == 0;
    }
    if (last)
        const_cast<DynamicReferenceCount*>(this)->Unreferenced();
}

bool DynamicReferenceCount::IsAlreadyDead() const
{
    CXScopeLock<CXSpinLock> guard(Stripe(this));
    return m_referenceCount == 0;
}

int32_t DynamicReferenceCount::GetReferenceCount() const
{
    CXScopeLock<CXSpinLock> guard(Stripe(this));
    return m_referenceCount;
}

void DynamicReferenceCount::Unreferenced() { delete this; }
