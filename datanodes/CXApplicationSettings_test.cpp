/*
 * Drives the settings object through opening, changing, detaching and closing, and checks what
 * reaches the disk or a stream byte for byte. Each test works in a temporary folder of its own,
 * which the fixture makes and deletes, so exact folder listings can show that no helper file stays
 * behind. Loading is checked through a second instance or by reading the output again as
 * configuration text. Some tests make file system calls fail through a hook that lives outside the
 * fixture, so it has to be cleared before later calls are expected to work.
 */
#include "datanodes/CXApplicationSettings.h"

#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"
#include "datanodes/DNTreeUtils.h"
#include "datanodes/TextConfig.h"
#include "foundation/CXDebugCapture.h"
#include "foundation/CXTestTemporary.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamStaticBuffer.h"
#include "system/CXFileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// An empty in-memory node that can take keyed children; Subtree fills one, and the stream test
// stores one as it is.
DNValueRef NewContainer() { return DNValueRef::SwallowNew(new DNMemoryValue()); }

// Builds the smallest useful settings value, a container with one integer entry; Subtree("x", 1)
// is the part that appears in the file as "x 1" between the braces.
DNValueRef Subtree(const char* key, int value)
{
    DNValueRef tree = NewContainer();
    tree->SetByKey(DNRawData(key), DNRawData::FromInt(value));
    return tree;
}

CXApplicationSettingsRef NewSettings()
{
    return CXApplicationSettingsRef::SwallowNew(new CXApplicationSettings());
}

// Gives each test a fresh folder and a settings path inside it. The settings file itself is not
// created here, so a test starts with a missing file unless it writes one.
class CXApplicationSettingsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { DNTranslatorInit(); }

    void SetUp() override
    {
        std::string pattern = CXTestTemporaryPattern("settings-test-XXXXXX");
        // mkdtemp replaces the X characters in place, so it needs the writable buffer of the
        // string, and the folder's real name can be copied only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_path = CXFilePath(CXString((m_folder + "/window-settings.txt").c_str()));
    }
    void TearDown() override
    {
        // The hook is cleared before the deletion, so that a failure a test has set up cannot also
        // stop the folder from being removed.
        CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
        (void)CXFileSystem::DeleteTree(m_folder.c_str()); // the test's own folder
    }

    std::string ReadFile(const std::string& path) const
    {
        // Binary mode keeps the carriage returns as they are, since the tests compare exact bytes.
        // A missing file reads as an empty string, just like an empty one; use
        // CXFileSystem::Exists or FolderEntries where the difference matters.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void WriteFile(const std::string& path, const std::string& bytes) const
    {
        // Opening for output cuts an existing file to nothing first, and the stream closes on
        // return, so the settings object opened next finds all the bytes.
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    // A sorted set makes the result independent of the order readdir gives. The two dot entries
    // are left out, so a folder with one file equals a set of one name.
    std::set<std::string> FolderEntries() const
    {
        std::set<std::string> names;
        if (DIR* dir = opendir(m_folder.c_str())) {
            while (dirent* entry = readdir(dir))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    names.insert(entry->d_name);
            closedir(dir);
        }
        return names;
    }

    std::string m_folder;
    CXFilePath m_path;
};

// In the text form a label stands on its own line, its subtree follows in braces indented by two
// spaces, and an empty line closes the entry. Lines end in a carriage return alone.
TEST_F(CXApplicationSettingsTest, EverySetRewritesTheFileWholeInLabelOrder)
{
    CXApplicationSettingsRef settings = NewSettings();
    settings->Open(m_path);
    EXPECT_TRUE(settings->IsOpen());
    EXPECT_FALSE(CXFileSystem::Exists(m_path)); // opening never writes

    settings->SetSettingsByLabel(CXString("A"), Subtree("x", 1));
    EXPECT_EQ("A\r{\r  x 1\r}\r\r", ReadFile(m_path.c_str()));
    settings->SetSettingsByLabel(CXString("B"), Subtree("y", 2));
    EXPECT_EQ("A\r{\r  x 1\r}\r\rB\r{\r  y 2\r}\r\r", ReadFile(m_path.c_str()));
    // Setting a known label replaces its subtree where it stands: A stays ahead of B and only its
    // value goes from 1 to 3.
    settings->SetSettingsByLabel(CXString("A"), Subtree("x", 3));
    EXPECT_EQ("A\r{\r  x 3\r}\r\rB\r{\r  y 2\r}\r\r", ReadFile(m_path.c_str()));
    // Only the file itself is left: the text went through a file beside it.
    EXPECT_EQ(std::set<std::string>{"window-settings.txt"}, FolderEntries());

    // A new instance reads the labels back in their order.
    CXApplicationSettingsRef again = NewSettings();
    again->Open(m_path);
    EXPECT_EQ(3, again->GetSettingsByLabel(CXString("A"))->GetByKey(DNRawData("x"))->GetValue()->AsInt(0));
    EXPECT_EQ(2, again->GetSettingsByLabel(CXString("B"))->GetByKey(DNRawData("y"))->GetValue()->AsInt(0));
    // The new label is written by the instance that loaded the file, so A and B appear in the
    // result only if loading kept them whole and in order.
    again->SetSettingsByLabel(CXString("C"), Subtree("z", 4));
    EXPECT_EQ("A\r{\r  x 3\r}\r\rB\r{\r  y 2\r}\r\rC\r{\r  z 4\r}\r\r", ReadFile(m_path.c_str()));
}

TEST_F(CXApplicationSettingsTest, UnknownLabelsAndClosedSettingsGiveTheNullValue)
{
    CXApplicationSettingsRef settings = NewSettings();
    DNValueRef null = DNValue::GetNULLRef();
    // The null value is one shared object, so comparing pointers is enough to recognise it. This
    // first lookup happens before any Open.
    EXPECT_EQ(null.Get(), settings->GetSettingsByLabel(CXString("A")).Get());
    // Open without a path makes a tree bound to no file, so the entry set below lives in memory
    // until Close drops it.
    settings->Open();
    EXPECT_EQ(null.Get(), settings->GetSettingsByLabel(CXString("never")).Get());
    settings->SetSettingsByLabel(CXString("A"), Subtree("x", 1));
    EXPECT_NE(null.Get(), settings->GetSettingsByLabel(CXString("A")).Get());
    settings->Close();
    EXPECT_FALSE(settings->IsOpen());
    EXPECT_EQ(null.Get(), settings->GetSettingsByLabel(CXString("A")).Get());
}

TEST_F(CXApplicationSettingsTest, SetWhileNotOpenIsDroppedWithALine)
{
    CXApplicationSettingsRef settings = NewSettings();
    // The capture has to exist before the call whose line it is to catch.
    CXDebugCapture capture;
    settings->SetSettingsByLabel(CXString("Main"), Subtree("x", 1));
    EXPECT_TRUE(capture.HasPrint(
        "CXApplicationSettings::SetSettingsByLabel> can't save settings 'Main' while settings are not open"));
    EXPECT_FALSE(settings->IsOpen());
}

TEST_F(CXApplicationSettingsTest, DetachedSettingsChangeOnlyInMemory)
{
    CXApplicationSettingsRef settings = NewSettings();
    settings->Open(m_path);
    settings->SetSettingsByLabel(CXString("A"), Subtree("x", 1));
    // The bytes are taken while the settings are still bound; comparing with them after the later
    // change and again after Close shows that neither one writes.
    const std::string before = ReadFile(m_path.c_str());
    settings->DetachFromFile();
    EXPECT_FALSE(settings->GetFilePath());
    settings->SetSettingsByLabel(CXString("A"), Subtree("x", 2));
    EXPECT_EQ(2, settings->GetSettingsByLabel(CXString("A"))->GetByKey(DNRawData("x"))->GetValue()->AsInt(0));
    EXPECT_EQ(before, ReadFile(m_path.c_str()));
    settings->Close();
    EXPECT_EQ(before, ReadFile(m_path.c_str()));
}

// The stray bytes are 12 in all: two control bytes, the seven letters of "garbage", then a
// carriage return, a semicolon and another carriage return. The explicit length must match this
// count if the text is changed.
TEST_F(CXApplicationSettingsTest, DamagedFileKeepsTheLabelsItCanRead)
{
    // A file cut off in the middle of its second label, with stray bytes in front.
    WriteFile(m_path.c_str(), std::string("\x01\x02garbage\r;\r", 12) + "A\r{\r  x 1\r}\r\rB\r{\r  y `0");
    CXApplicationSettingsRef settings = NewSettings();
    settings->Open(m_path);
    EXPECT_EQ(1, settings->GetSettingsByLabel(CXString("A"))->GetByKey(DNRawData("x"))->GetValue()->AsInt(0));
    // B was cut off inside the value of y, so only its being a container is checked, not what the
    // reader made of y.
    EXPECT_EQ(uint32_t(kDNTypeFolder), settings->GetSettingsByLabel(CXString("B"))->GetType());
    // Still bound: the next change rewrites the file in good form.
    settings->SetSettingsByLabel(CXString("A"), Subtree("x", 5));
    // A fresh instance can know the value 5 only from the file, which shows that the rewrite
    // happened and can be read again.
    CXApplicationSettingsRef again = NewSettings();
    again->Open(m_path);
    EXPECT_EQ(5, again->GetSettingsByLabel(CXString("A"))->GetByKey(DNRawData("x"))->GetValue()->AsInt(0));
}

TEST_F(CXApplicationSettingsTest, MissingOrEmptyFileGivesAnEmptyBoundTree)
{
    CXApplicationSettingsRef settings = NewSettings();
    settings->Open(m_path);
    ASSERT_TRUE(settings->IsOpen());
    EXPECT_EQ(m_path, settings->GetFilePath());
    // The path was missing at the first Open; now it holds a file of zero bytes. Opening again
    // covers that second case on the same object.
    WriteFile(m_path.c_str(), "");
    settings->Open(m_path);
    EXPECT_TRUE(settings->IsOpen());
    EXPECT_EQ(DNValue::GetNULLRef().Get(), settings->GetSettingsByLabel(CXString("A")).Get());
    settings->SetSettingsByLabel(CXString("A"), Subtree("x", 1));
    EXPECT_EQ("A\r{\r  x 1\r}\r\r", ReadFile(m_path.c_str()));
}

TEST_F(CXApplicationSettingsTest, BackupLeftByACrashIsPutBack)
{
    // A crash between the two renames of a replacement leaves only the backup.
    WriteFile(std::string(m_path.c_str()) + ".abku", "A\r{\r  x 7\r}\r\r");
    CXApplicationSettingsRef settings = NewSettings();
    // Nothing exists under the settings name itself, so the value 7 can come only from the backup,
    // which has to be put back before the file is read.
    settings->Open(m_path);
    EXPECT_EQ(7, settings->GetSettingsByLabel(CXString("A"))->GetByKey(DNRawData("x"))->GetValue()->AsInt(0));
}

// The hook is asked about each kind of call and answers an error number to make it fail, or 0 to
// let it pass. Here only renames fail, so the new file beside the old one can be created and
// written, and must then be removed again.
TEST_F(CXApplicationSettingsTest, FailedReplacementKeepsTheOldFileAndLeavesNothingBehind)
{
    CXApplicationSettingsRef settings = NewSettings();
    settings->Open(m_path);
    settings->SetSettingsByLabel(CXString("A"), Subtree("x", 1));
    const std::string before = ReadFile(m_path.c_str());

    // Every rename fails, so the replacement cannot happen.
    CXFileSystem::SetFailureHookForTesting(
        [](CXFileSystem::Call call, const char*, const char*) { return call == CXFileSystem::Call::Rename ? EIO : 0; });
    CXDebugCapture capture;
    settings->SetSettingsByLabel(CXString("A"), Subtree("x", 2));
    // Cleared before the checks, because the change to B further down needs working renames.
    CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());

    EXPECT_TRUE(capture.HasPrint("can't replace settings file"));
    EXPECT_EQ(before, ReadFile(m_path.c_str()));
    EXPECT_EQ(std::set<std::string>{"window-settings.txt"}, FolderEntries());
    // The change is kept in memory and written by the next change.
    EXPECT_EQ(2, settings->GetSettingsByLabel(CXString("A"))->GetByKey(DNRawData("x"))->GetValue()->AsInt(0));
    // Only B is set here, yet x 2 reaches the file as well: a write takes the whole tree, so it
    // also carries the earlier change that failed to get out.
    settings->SetSettingsByLabel(CXString("B"), Subtree("y", 3));
    EXPECT_EQ("A\r{\r  x 2\r}\r\rB\r{\r  y 3\r}\r\r", ReadFile(m_path.c_str()));
}

TEST_F(CXApplicationSettingsTest, FileThatCannotBeCreatedKeepsTheChangeInMemory)
{
    CXApplicationSettingsRef settings = NewSettings();
    // The parent folder does not exist, so loading finds no file and the later write has no place
    // to create one.
    settings->Open(CXFilePath(CXString((m_folder + "/missing-folder/settings.txt").c_str())));
    CXDebugCapture capture;
    settings->SetSettingsByLabel(CXString("A"), Subtree("x", 1));
    EXPECT_EQ(1, settings->GetSettingsByLabel(CXString("A"))->GetByKey(DNRawData("x"))->GetValue()->AsInt(0));
    // An empty listing also shows that the missing folder was not made on the way.
    EXPECT_TRUE(FolderEntries().empty());

    // No file can be created beside it.
    settings->Open(m_path);
    // Unlike the rename failure, this one strikes before there is any new file, so nothing has to
    // be removed.
    CXFileSystem::SetFailureHookForTesting(
        [](CXFileSystem::Call call, const char*, const char*) { return call == CXFileSystem::Call::Create ? EACCES : 0; });
    settings->SetSettingsByLabel(CXString("A"), Subtree("x", 1));
    CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
    EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(CXApplicationSettingsTest, LinkAtTheSettingsPathIsReplacedNotFollowed)
{
    // The link's target lies in the test's folder, so TearDown removes it too.
    const std::string elsewhere = m_folder + "/elsewhere.txt";
    WriteFile(elsewhere, "untouched");
    ASSERT_EQ(0, symlink(elsewhere.c_str(), m_path.c_str()));
    CXApplicationSettingsRef settings = NewSettings();
    // Opening reads through the link, so the word in the other file is parsed as settings text.
    settings->Open(m_path);
    settings->SetSettingsByLabel(CXString("A"), Subtree("x", 1));
    EXPECT_EQ("untouched", ReadFile(elsewhere));
    // The rename puts the new file in the place of the link itself; writing through the path
    // instead would have overwritten the target.
    EXPECT_FALSE(CXFileSystem::IsShortcut(m_path));
    // A search and not an exact comparison, since the tree may still hold an entry the lenient
    // reader made of "untouched".
    EXPECT_NE(std::string::npos, ReadFile(m_path.c_str()).find("A\r{\r  x 1\r}\r\r"));
}

// ---- The stream form ----

std::string StreamBytes(CXStreamDynamicBuffer& buffer)
{
    // Only the first GetSize() bytes are taken, whatever the length of the container behind them.
    const auto& bytes = buffer.GetBuffer();
    return std::string(bytes.begin(), bytes.begin() + static_cast<long>(buffer.GetSize()));
}

TEST_F(CXApplicationSettingsTest, StreamFormIsABigEndianCountAndTheText)
{
    CXApplicationSettingsRef settings = NewSettings();
    settings->Open();
    settings->SetSettingsByLabel(CXString("A"), Subtree("x", 1));
    CXStreamDynamicBuffer stream;
    settings->WriteToStream(&stream);
    const std::string text = "A\r{\r  x 1\r}\r\r";
    // The text has 13 bytes: 4 for the label and opening brace lines, 6 for the indented entry, 3
    // for the closing brace and the empty line. That makes the count 00 00 00 0d, highest byte
    // first. The explicit length 4 is needed because a plain C string would end at the first zero.
    EXPECT_EQ(std::string("\0\0\0\x0d", 4) + text, StreamBytes(stream));

    // Read back: the tree the reader makes of that text, bound to no file.
    stream.Seek(0);
    CXApplicationSettingsRef loaded = NewSettings();
    // Bound to the file first, so that the stream Open after it has a binding to undo.
    loaded->Open(m_path);
    loaded->Open(&stream);
    EXPECT_FALSE(loaded->GetFilePath());
    DNValueRef expected = TextConfig::FromString(CXString(text.c_str()));
    loaded->SetSettingsByLabel(CXString("unused"), NewContainer()); // not bound: writes no file
    EXPECT_FALSE(CXFileSystem::Exists(m_path));
    // The expected tree's first entry is A, so its value is the subtree to compare; the extra
    // label set above does not touch it.
    EXPECT_TRUE(DNCompare(expected->GetFirst()->GetValue(), loaded->GetSettingsByLabel(CXString("A")), 0));
}

// The labels show how much text was taken. With a count of 4, only "A 1" and its carriage return
// are read and B is lost; with fffffff0, over four thousand million, the eight bytes present are
// read and both labels appear. A zero count ignores the text after it, and a stream too short for
// a count gives an empty tree.
TEST_F(CXApplicationSettingsTest, StreamFormEdgeCases)
{
    struct Row {
        const char* name;
        std::string bytes;
        const char* labels; // the keys read, in order
    };
    const Row rows[] = {
        {"ZeroCount", std::string("\0\0\0\0A 1\r", 8), ""},
        {"ShorterThanACount", std::string("\0\0", 2), ""},
        {"Empty", std::string(), ""},
        // A count far beyond what follows: only the bytes there are read, nothing is allocated for
        // the rest.
        {"CountBeyondTheBytes", std::string("\xff\xff\xff\xf0", 4) + "A 1\rB 2\r", "A,B"},
        {"CountCutsTheText", std::string("\0\0\0\x04", 4) + "A 1\rB 2\r", "A"},
    };
    for (const Row& row : rows) {
        CXStreamStaticBuffer stream;
        ASSERT_TRUE(stream.Open(CXStringArgument(row.bytes.data(), row.bytes.size())));
        CXApplicationSettingsRef settings = NewSettings();
        settings->Open(&stream);
        ASSERT_TRUE(settings->IsOpen()) << row.name;
        std::string labels;
        CXStreamDynamicBuffer out;
        settings->WriteToStream(&out);
        // The class has no call that lists its labels, so the tree is written out and parsed
        // again. The first four bytes are the count and are cut off; substr would throw on fewer,
        // so this relies on an open tree writing its count even when empty.
        DNValueRef tree = TextConfig::FromString(CXString(StreamBytes(out).substr(4).c_str()));
        for (DNIteratorRef it = tree->GetFirst(); !it->IsNULL(); it->Inc())
            labels += std::string(labels.empty() ? "" : ",") + it->GetKey()->AsString(CXString()).GetCString();
        EXPECT_EQ(row.labels, labels) << row.name;
    }
}

TEST_F(CXApplicationSettingsTest, WriteToStreamWhenNotOpenSetsWrongState)
{
    CXApplicationSettingsRef settings = NewSettings();
    CXStreamDynamicBuffer stream;
    settings->WriteToStream(&stream);
    // The error is reported through the stream's own last result, and the size shows that not even
    // a count was written.
    EXPECT_EQ(CXResultCode::WrongState, stream.GetLastResult().GetCode());
    EXPECT_EQ(0u, stream.GetSize());
}

TEST_F(CXApplicationSettingsTest, GetAnswersOneInstance)
{
    CXApplicationSettingsRef first = CXApplicationSettings::Get();
    CXApplicationSettingsRef second = CXApplicationSettings::Get();
    // Two empty references would also compare equal, so the first is checked before the pointers
    // are compared.
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Get(), second.Get());
}

} // namespace
