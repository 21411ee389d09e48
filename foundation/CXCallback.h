// CXCallbackBase and CXCallback: a counted handle to a callback object.
//
// A callback object (a subclass of CXCallbackBase) does its work in the virtual Exec, which takes one
// integer or pointer argument and answers an int. It is born with a handle count of 0 and belongs to
// the first handle that takes it; handles share it, and the last handle to drop it deletes it.
//
// Not guaranteed: the count is a plain integer, so an object and its handles belong to one thread.
// An object that no handle ever took is not deleted by anyone but its maker.
#pragma once

#include <cstdint>

class CXCallbackBase {
public:
    CXCallbackBase() : m_handleCount(0) {}
    CXCallbackBase(const CXCallbackBase&) = delete;
    CXCallbackBase& operator=(const CXCallbackBase&) = delete;

    // The callback's work; the base does nothing and answers -1.
    virtual int Exec(unsigned long value);
    virtual ~CXCallbackBase() = default;

    void Inc() { ++m_handleCount; }
    // Deletes the object when the last handle goes.
    void Dec();
    int32_t GetHandleCount() const { return m_handleCount; }

private:
    int32_t m_handleCount;
};

class CXCallback {
public:
    CXCallback() : m_callback(nullptr) {}
    CXCallback(CXCallbackBase* callback) : m_callback(nullptr) { *this = callback; }
    CXCallback(const CXCallback& other) : m_callback(other.m_callback)
    {
        if (m_callback)
            m_callback->Inc();
    }
    ~CXCallback()
    {
        if (m_callback)
            m_callback->Dec();
    }

    // The new object is counted before the old one is dropped, so assigning a handle's own object to
    // it never deletes the object.
    CXCallback& operator=(CXCallbackBase* callback)
    {
        if (callback)
            callback->Inc();
        CXCallbackBase* old = m_callback;
        m_callback = callback;
        if (old)
            old->Dec();
        return *this;
    }
    CXCallback& operator=(const CXCallback& other) { return *this = other.m_callback; }

    // Exec of the object with the value; -1 for an empty handle.
    int operator()(unsigned long value) const { return m_callback ? m_callback->Exec(value) : -1; }
    // A pointer is passed as its address.
    int operator()(void* pointer) const { return (*this)(reinterpret_cast<unsigned long>(pointer)); }

    bool IsEmpty() const { return m_callback == nullptr; }
    CXCallbackBase* Get() const { return m_callback; }

private:
    CXCallbackBase* m_callback;
};
