// The localisation loader over a real in-memory data-node tree (the loader itself lives with the
// localised-text table, below this library).
#include "system/CXLocalisedString.h"

#include "datanodes/DNBase.h"
#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"

#include <gtest/gtest.h>

namespace {

// The address of m_owner, not its value, names the set of texts a test loads; the same address
// must be given to load and unload.
class CXLocalisedStringLoadTest : public testing::Test {
protected:
    static void SetUpTestSuite() { DNTranslatorInit(); }
    // Unloading after each test keeps its texts out of the next one. The first test has already
    // unloaded by then, so this call also meets an owner with nothing left.
    void TearDown() override { CXLocalisedStringUnload(&m_owner); }

    int m_owner = 0;
};

TEST_F(CXLocalisedStringLoadTest, LoadsEveryPairOfAMemoryContainer)
{
    DNValueRef block = DNValueRef::SwallowNew(new DNMemoryValue());
    block->SetByKey(DNRawData("$dn_greeting"), DNRawData("Hello $1"));
    block->SetByKey(DNRawData("$dn_number"), DNRawData::FromInt(-5));
    // Adds an entry whose value is an empty container; looking it up gives an empty string and not
    // the key.
    block->GetByKeyAdd(DNRawData("$dn_block"))->GetValueAdd();
    // A repeated key: the later child wins.
    DNIteratorRef first = block->AddLast();
    first->SetKey(DNRawData("$dn_twice"));
    first->SetValue(DNRawData("first"));
    // AddLast is needed for a real duplicate: SetByKey would find the first entry with the key and
    // overwrite its value.
    DNIteratorRef second = block->AddLast();
    second->SetKey(DNRawData("$dn_twice"));
    second->SetValue(DNRawData("second"));

    CXLocalisedStringLoad(&m_owner, block);

    EXPECT_EQ(CXString("Hello Ann"), CXLocalisedString("$dn_greeting", CXString("Ann")));
    EXPECT_EQ(CXString("-5"), CXLocalisedString("$dn_number"));
    EXPECT_EQ(CXString(), CXLocalisedString("$dn_block"));
    EXPECT_EQ(CXString("second"), CXLocalisedString("$dn_twice"));

    CXLocalisedStringUnload(&m_owner);
    // A key without a text comes back as itself.
    EXPECT_EQ(CXString("$dn_greeting"), CXLocalisedString("$dn_greeting"));
}

TEST_F(CXLocalisedStringLoadTest, LeafAndNullValueLoadNothing)
{
    CXLocalisedStringLoad(&m_owner, DNValue::GetNULLRef());
    DNValueRef leaf = DNValueRef::SwallowNew(new DNMemoryDataValue(DNRawData("text")));
    CXLocalisedStringLoad(&m_owner, leaf);
    EXPECT_EQ(CXString("text"), CXLocalisedString("text"));
}

} // namespace
