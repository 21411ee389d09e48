/*
 * Checks the bookkeeping between keyed objects and their registers from both sides. Objects set,
 * replace and drop keys while the tests read the register's count, and RecordingRegister notes
 * each drop before passing it on to the base class, which does the counting. The last two tests
 * provoke the reports and look for their exact text in a CXDebugCapture.
 */
#include "foundation/KeyedObject.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records which objects dropped the key, and in what order.
class RecordingRegister : public KeyRegister {
public:
    explicit RecordingRegister(const char* name) : KeyRegister(name) {}
    void RemovingObjectKey(KeyedObject* object) override
    {
        // An override has to call the base as well, or the count would never come down.
        m_removed.push_back(object);
        KeyRegister::RemovingObjectKey(object);
    }
    std::vector<KeyedObject*> m_removed;
};

TEST(KeyedObject, SetTwiceCountsOnceAndDestructionUncounts)
{
    RecordingRegister key("colour");
    int a = 1, b = 2;
    {
        // The objects live in an inner block so that their destructors run before the final counts
        // are read.
        KeyedObject first;
        KeyedObject second;
        first.SetKeyData(&key, &a);
        first.SetKeyData(&key, &b);
        EXPECT_EQ(1u, key.GetUseCount());
        void* data = nullptr;
        ASSERT_TRUE(first.GetKeyData(&key, data));
        EXPECT_EQ(&b, data);

        second.SetKeyData(&key, &a);
        EXPECT_EQ(2u, key.GetUseCount());
    }
    EXPECT_EQ(0u, key.GetUseCount());
    // Two calls, one per object: the second set on first replaced the value and left a single
    // entry to drop.
    EXPECT_EQ(2u, key.m_removed.size());
}

TEST(KeyedObject, MissingKeyAnswersFalseAndNull)
{
    KeyRegister key("k");
    KeyedObject object;
    int value = 0;
    // Starts out non-null, so the null seen below must have been written by GetKeyData.
    void* data = &value;
    EXPECT_FALSE(object.GetKeyData(&key, data));
    EXPECT_EQ(nullptr, data);
    // Removing a key that is not carried tells nobody.
    object.RemoveKeyData(&key);
    EXPECT_EQ(0u, key.GetUseCount());
}

TEST(KeyedObject, RemoveKeepsTheOtherKeysInOrder)
{
    RecordingRegister k1("one"), k2("two"), k3("three");
    int v1 = 1, v2 = 2, v3 = 3;
    KeyedObject object;
    object.SetKeyData(&k1, &v1);
    object.SetKeyData(&k2, &v2);
    object.SetKeyData(&k3, &v3);

    // Taking out the middle entry moves the one for k3 from index 2 to 1, and the lookup below
    // must still find it.
    object.RemoveKeyData(&k2);
    EXPECT_EQ(0u, k2.GetUseCount());
    ASSERT_EQ(1u, k2.m_removed.size());
    EXPECT_EQ(&object, k2.m_removed[0]);
    void* data = nullptr;
    EXPECT_FALSE(object.GetKeyData(&k2, data));
    ASSERT_TRUE(object.GetKeyData(&k3, data));
    EXPECT_EQ(&v3, data);

    object.RemoveAllKeys();
    EXPECT_EQ(0u, k1.GetUseCount());
    EXPECT_EQ(0u, k3.GetUseCount());
    EXPECT_FALSE(object.GetKeyData(&k1, data));
    // Setting again after a removal counts again.
    object.SetKeyData(&k1, &v1);
    EXPECT_EQ(1u, k1.GetUseCount());
    object.RemoveAllKeys();
}

TEST(KeyRegister, DestroyedWhileInUseReportsCountAndName)
{
    CXDebugCapture capture;
    // The register lives in storage of its own so that a fresh one can stand in its place for the
    // objects that still carry the key when it dies.
    alignas(KeyRegister) unsigned char storage[sizeof(KeyRegister)];
    KeyRegister* key = new (storage) KeyRegister("badge");
    {
        KeyedObject first, second;
        first.SetKeyData(key, nullptr);
        second.SetKeyData(key, nullptr);
        key->~KeyRegister();
        EXPECT_TRUE(capture.HasBreak("~KeyRegister> Key in use (count: 2, name: 'badge')"));
        // The fresh register starts at count 0. The two objects release it at the end of the
        // block, both calls take the over-release path, and the count stays 0, so the last
        // destructor call finds no key in use.
        key = new (storage) KeyRegister("badge");
    }
    key->~KeyRegister();
}

TEST(KeyRegister, OverReleaseIsReportedAndStaysAtZero)
{
    CXDebugCapture capture;
    KeyRegister key("lonely");
    KeyedObject object;
    // Called directly for an object that never carried the key, which is the only way to reach a
    // release at 0 here without replacing a register.
    key.RemovingObjectKey(&object);
    EXPECT_TRUE(capture.HasBreak("KeyRegister::RemovingObjectKey> over-released (name: 'lonely')"));
    EXPECT_EQ(0u, key.GetUseCount());
}

} // namespace
