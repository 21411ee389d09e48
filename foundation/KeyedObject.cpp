/*
 * Attaches values to objects through an unsorted array that FindKey scans from the front, and
 * keeps each register's count in step with it. SetKeyData raises the count only when it appends an
 * entry, and both ways of removing lower it through RemovingObjectKey. The entries hold plain
 * pointers, so a register must outlive every entry that names it.
 */
#include "foundation/KeyedObject.h"

#include "foundation/CXDebug.h"

KeyRegister::~KeyRegister()
{
    if (m_useCount != 0)
        CXDebugBreak("~KeyRegister> Key in use (count: %d, name: '%s')", static_cast<int>(m_useCount), GetName());
}

void KeyRegister::RemovingObjectKey(KeyedObject*)
{
    // The count is unsigned: lowering it from 0 would wrap to 4294967295.
    if (m_useCount == 0) {
        CXDebugBreak("KeyRegister::RemovingObjectKey> over-released (name: '%s')", GetName());
        return;
    }
    --m_useCount;
}

KeyedObject::~KeyedObject()
{
    RemoveAllKeys();
}

unsigned long KeyedObject::FindKey(const KeyRegister* key) const
{
    for (unsigned long i = 0; i < m_keys.GetCount(); ++i)
        if (m_keys[i].key == key)
            return i;
    return static_cast<unsigned long>(-1);
}

bool KeyedObject::GetKeyData(KeyRegister* key, void*& data) const
{
    unsigned long index = FindKey(key);
    if (index == static_cast<unsigned long>(-1)) {
        data = nullptr;
        return false;
    }
    data = m_keys[index].data;
    return true;
}

void KeyedObject::SetKeyData(KeyRegister* key, void* data)
{
    if (!key) {
        CXDebugBreak("KeyedObject::SetKeyData> null key");
        return;
    }
    unsigned long index = FindKey(key);
    if (index != static_cast<unsigned long>(-1)) {
        m_keys[index].data = data;
        return;
    }
    m_keys.Append(KeyData{key, data});
    ++key->m_useCount;
}

void KeyedObject::RemoveKeyData(KeyRegister* key)
{
    unsigned long index = FindKey(key);
    if (index == static_cast<unsigned long>(-1))
        return;
    // The entry goes first, so an override of RemovingObjectKey already finds the object without
    // the key.
    m_keys.Remove(index);
    key->RemovingObjectKey(this);
}

void KeyedObject::RemoveAllKeys()
{
    // Here the entries stay in place during the calls, so an override must not change this
    // object's keys while the loop runs.
    for (unsigned long i = 0; i < m_keys.GetCount(); ++i)
        m_keys[i].key->RemovingObjectKey(this);
    m_keys.RemoveAll();
}
