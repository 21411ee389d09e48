// Reference counting and automatic references.
//
// Two count bases exist:
//  - StaticReferenceCount: a 64-bit reference word at the start of a plain shared block (string
//    blocks, UTF-16 blocks). Bits 8..63 are the count (one reference is worth 256), bits 0..7 the
//    allocator kind, an index into a process-wide registry of deallocators.
//  - DynamicReferenceCount: the base class of counted objects; a 32-bit count that starts at 1, and a
//    virtual Unreferenced() that runs when the last reference goes (by default it deletes).
//
// CXAutoReference holds one reference to either kind. Counts change atomically (compare-and-swap on
// the count itself, no lock): a count reaches zero exactly once, and a count at zero takes no new
// reference. Every change of the pointer held by an automatic reference happens under one global spin
// lock, so a handle read while another thread replaces it never yields an object already released.
// Sixteen striped spin locks chosen from an object's address remain for bookkeeping kept beside a
// count (the data nodes' iterator maps); the global lock is taken before a stripe. A release always
// runs after the global lock is unlocked, since it may run destructors that take these locks again.
//
// Misuse (underflow, a missing deallocator, a misaligned pointer, dereferencing null) is reported
// through CXDebugBreak and never stops the program.
#pragma once

#include "foundation/CXSpinLock.h"
#include "foundation/CXBase.h"
#include "foundation/CXDebug.h"

#include <cstdint>
#include <utility>

// The global lock of every automatic-reference pointer exchange. Never null: it is constant-initialised.
extern CXSpinLock* const g_cxAutoReferenceMutex;

// Kept for the start-up order of the framework: the locks are static and exist before any code runs,
// so there is nothing left to create.
void CXInitReferenceCountPrivate();

// Lock and unlock the striped count lock of an address (the data nodes guard their bookkeeping with
// the same lock that guards the count).
void CXLockReferenceCount(const void* object);
void CXUnlockReferenceCount(const void* object);
// The stripe index of an address: ((a >> 3) ^ (a >> 7) ^ (a >> 12)) & 15.
unsigned CXReferenceCountStripe(const void* object);

struct CXAllocator;
typedef void (*CXAllocatorDealloc)(CXAllocator* allocator, void* block);

// One registry record: the deallocator of an allocator kind and its data.
struct CXAllocator {
    void* data;
    CXAllocatorDealloc dealloc;
};

// Registers the deallocator of a kind. A second registration of a kind is reported and wins.
void CXAllocatorSet(uint8_t kind, void* data, CXAllocatorDealloc dealloc);
// Frees a block with the ordinary array delete when it is non-null.
void cxStandardDealloc(CXAllocator* allocator, void* block);
// Returns a block to the free list that allocator->data points to (see CXBlockFreeList).
void cxBlockDealloc(CXAllocator* allocator, void* block);

// The free-list record of cxBlockDealloc: each free block carries an 8-byte link word directly in
// front of its first byte.
struct CXBlockFreeList {
    void* head;
    void* reserved;
    uint32_t count;
};

class StaticReferenceCount {
public:
    // Count 1, allocator kind 2 (the string-block kind).
    static constexpr uint64_t kInitialWord = 0x102;
    static constexpr uint64_t kOneReference = 256;

    StaticReferenceCount() : m_referenceWord(kInitialWord) {}
    explicit StaticReferenceCount(uint64_t word) : m_referenceWord(word) {}

    void AddReference() const;
    void RemoveReference() const;
    bool AddReferenceIfSafe() const;
    // Several references at once, for a holder that hands out many (one atomic change for all).
    // Removing them can be the step to zero, with its deallocation, like RemoveReference.
    void AddReferences(uint64_t count) const;
    void RemoveReferences(uint64_t count) const;

    uint64_t GetReferenceWord() const { return __atomic_load_n(&m_referenceWord, __ATOMIC_RELAXED); }
    uint64_t GetReferenceCount() const { return GetReferenceWord() >> 8; }

protected:
    // Changed only by atomic operations.
    mutable uint64_t m_referenceWord;
};

class DynamicReferenceCount : public CXNonCopyable {
public:
    DynamicReferenceCount();
    virtual ~DynamicReferenceCount();

    void AddReference() const;
    void RemoveReference() const;
    bool AddReferenceIfSafe() const;
    // Several references at once, for a holder that hands out many (one atomic change for all). Like
    // AddReference, adding leaves a dead object dead; removing them can be the step to zero, which
    // runs Unreferenced, and removing more than there are is reported and removes nothing.
    void AddReferences(int32_t count) const;
    void RemoveReferences(int32_t count) const;
    bool IsAlreadyDead() const;
    int32_t GetReferenceCount() const;

    // Runs when the last reference goes; deletes the object unless overridden.
    virtual void Unreferenced();

private:
    // Changed only by atomic operations.
    mutable int32_t m_referenceCount;
};

// Holds one reference to a counted object of class T, counted through class U's operations.
template <typename T, typename U = T>
class CXAutoReference {
public:
    CXAutoReference() : reference(nullptr) {}
    CXAutoReference(const CXAutoReference& other) : reference(nullptr)
    {
        // The null test outside the lock is a hint only; the pointer is read again under it.
        if (!Load(other.reference))
            return;
        CXScopeLock<CXSpinLock> guard(*g_cxAutoReferenceMutex);
        T* p = Load(other.reference);
        if (p)
            Count(p)->AddReference();
        reference = p;
    }
    // Takes over the other's reference without counting.
    CXAutoReference(CXAutoReference&& other) noexcept : reference(nullptr)
    {
        if (!Load(other.reference))
            return;
        CXScopeLock<CXSpinLock> guard(*g_cxAutoReferenceMutex);
        reference = Load(other.reference);
        StoreRelaxed(other.reference, nullptr);
    }
    ~CXAutoReference()
    {
        if (reference)
            Count(reference)->RemoveReference();
    }

    CXAutoReference& operator=(const CXAutoReference& other)
    {
        T* old;
        {
            CXScopeLock<CXSpinLock> guard(*g_cxAutoReferenceMutex);
            old = reference;
            T* p = Load(other.reference);
            if (p)
                Count(p)->AddReference();
            StoreRelaxed(reference, p);
        }
        if (old)
            Count(old)->RemoveReference();
        return *this;
    }
    // A fresh reference is swapped in under the global lock and the old one released afterwards.
    CXAutoReference& operator=(CXAutoReference&& other) noexcept
    {
        if (this == &other)
            return *this;
        T* old;
        {
            CXScopeLock<CXSpinLock> guard(*g_cxAutoReferenceMutex);
            old = reference;
            StoreRelaxed(reference, Load(other.reference));
            StoreRelaxed(other.reference, nullptr);
        }
        if (old)
            Count(old)->RemoveReference();
        return *this;
    }

    // Holds a new reference to p (adds one).
    void Reference(T* p)
    {
        if (reinterpret_cast<uintptr_t>(p) & 3)
            CXDebugBreak("CXAutoReference::Reference(T*)> bad object pointer");
        if (p)
            Count(p)->AddReference();
        Store(p);
    }
    // Takes over a reference that the caller already owns, without counting.
    void Swallow(T* p)
    {
        if (reinterpret_cast<uintptr_t>(p) & 3)
            CXDebugBreak("CXAutoReference::Swallow(T*)> bad object pointer");
        Store(p);
    }
    // Swallow into an empty handle that no other thread can reach yet: a member of an object still
    // being built, or a slot that only its builder can see. Nobody can read the handle meanwhile, so
    // the global lock guards nothing and is not taken. A handle that is not empty is reported and
    // takes the ordinary road.
    void SwallowUnshared(T* p)
    {
        if (reference) {
            CXDebugBreak("CXAutoReference::SwallowUnshared(T*)> handle not empty");
            Swallow(p);
            return;
        }
        if (reinterpret_cast<uintptr_t>(p) & 3)
            CXDebugBreak("CXAutoReference::Swallow(T*)> bad object pointer");
        StoreRelaxed(reference, p);
    }
    void Clear()
    {
        if (!Load(reference))
            return;
        T* taken;
        {
            CXScopeLock<CXSpinLock> guard(*g_cxAutoReferenceMutex);
            taken = reference;
            StoreRelaxed(reference, nullptr);
        }
        if (taken)
            Count(taken)->RemoveReference();
    }
    // Hands the reference to the caller, who now owns it.
    T* Release()
    {
        CXScopeLock<CXSpinLock> guard(*g_cxAutoReferenceMutex);
        T* taken = reference;
        StoreRelaxed(reference, nullptr);
        return taken;
    }

    T* operator->() const
    {
        if (!reference)
            CXDebugBreak("CXAutoReference::operator->> Dereferenced NULL CXAutoReference");
        return reference;
    }
    T& operator*() const
    {
        if (!reference)
            CXDebugBreak("CXAutoReference::operator*> Dereferenced NULL CXAutoReference");
        return *reference;
    }
    T* Get() const { return reference; }
    explicit operator bool() const { return reference != nullptr; }
    bool operator!() const { return reference == nullptr; }
    bool operator==(const CXAutoReference& other) const { return reference == other.reference; }
    bool operator!=(const CXAutoReference& other) const { return reference != other.reference; }

    // Makes an automatic reference that takes over a newly made object (count 1).
    static CXAutoReference SwallowNew(T* p)
    {
        CXAutoReference r;
        r.Swallow(p);
        return r;
    }

    T* reference;

private:
    static const U* Count(const T* p) { return static_cast<const U*>(p); }
    // The pointer is written only under the global lock, but read without it for null tests, so both
    // sides use relaxed atomic accesses.
    static T* Load(T* const& slot) { return __atomic_load_n(&slot, __ATOMIC_RELAXED); }
    static void StoreRelaxed(T*& slot, T* value) { __atomic_store_n(&slot, value, __ATOMIC_RELAXED); }
    void Store(T* p)
    {
        T* old;
        {
            CXScopeLock<CXSpinLock> guard(*g_cxAutoReferenceMutex);
            old = reference;
            StoreRelaxed(reference, p);
        }
        if (old)
            Count(old)->RemoveReference();
    }
};
