// KeyedObject and KeyRegister: let independent clients hang data on objects they do not own.
//
// A client owns a KeyRegister (the key) and may set one untyped value per keyed object under it.
// The register counts how many objects currently carry its key, so its owner can tell whether the key
// is still in use; an object that drops the key (removed, or the object destroyed) tells the register
// through the virtual RemovingObjectKey. A register destroyed while objects still carry its key is
// reported, since those objects would then hold a dangling key.
//
// Not guaranteed: the values are untyped and not owned (the object never frees them), and nothing is
// synchronised; an object and the keys it carries belong to one thread. Keyed objects cannot be
// copied: a copy would carry keys that their registers never counted.
#pragma once

#include "foundation/CXArray.h"
#include "foundation/CXBase.h"

#include <cstdint>

class KeyedObject;

class KeyRegister : public CXNonCopyable {
public:
    // The name is borrowed and used only in reports.
    explicit KeyRegister(const char* name) : m_useCount(0), m_name(name) {}
    virtual ~KeyRegister();

    // One object dropped the key.
    virtual void RemovingObjectKey(KeyedObject* object);

    // Objects that currently carry the key.
    uint32_t GetUseCount() const { return m_useCount; }
    const char* GetName() const { return m_name ? m_name : ""; }

private:
    friend class KeyedObject;

    uint32_t m_useCount;
    const char* m_name;
};

struct KeyData {
    KeyRegister* key;
    void* data;
};

class KeyedObject : public CXNonCopyable {
public:
    KeyedObject() = default;
    virtual ~KeyedObject();

    // True and the value when the object carries the key; false and null otherwise.
    bool GetKeyData(KeyRegister* key, void*& data) const;
    // Replaces the value of a carried key, else adds the key (counted once by its register).
    void SetKeyData(KeyRegister* key, void* data);
    // Drops the key when carried; the register is told.
    void RemoveKeyData(KeyRegister* key);
    // Drops every key in the order they were first set.
    void RemoveAllKeys();

private:
    // Index of the key's entry, or -1 (all bits set).
    unsigned long FindKey(const KeyRegister* key) const;

    CXArray<KeyData> m_keys;
};
