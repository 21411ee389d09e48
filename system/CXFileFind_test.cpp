/*
 * Runs the enumerator over small real folders, a new one for each test. The tests cover the normal
 * walk, the result codes of Open, queries while closed and a second Open during a walk. Debug
 * breaks and prints are caught by a capture object, which is created before the call that is
 * expected to report.
 */
#include "system/CXFileFind.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXTestTemporary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileFindTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = CXTestTemporaryPattern("cxfind_test_XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Taken over only after mkdtemp has replaced the pattern with the real name.
        m_root = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }
    std::string Path(const std::string& name) const { return m_root + "/" + name; }

    std::string m_root;
};

TEST_F(FileFindTest, ListsEntriesWithTheirOwnTypes)
{
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
    std::ofstream(Path("file")) << "12345";
    std::ofstream(Path(".hidden")) << "";
    // The link points at a folder, so a lookup that followed it would report true and fail the
    // comparison below.
    ASSERT_EQ(symlink(Path("sub").c_str(), Path("link-to-sub").c_str()), 0);

    // A map, because the order in which the system lists entries is not fixed.
    std::map<std::string, bool> seen;
    CXFileFind find;
    ASSERT_TRUE(find.Open(CXFilePath(m_root.c_str())).IsOK());
    for (; find.IsOpen(); find.Inc()) {
        CXFilePath path = find.GetFilePath();
        std::string name = path.GetFilename().GetCString();
        // The parent of each joined path must be the folder exactly as it was given to Open.
        EXPECT_EQ(std::string(path.GetParentPath().c_str()), m_root);
        seen[name] = find.IsFileADirectory();
        if (name == "file") {
            EXPECT_EQ(find.GetFileSize(), 5u);
        }
        EXPECT_GT(find.GetModificationTimestamp(), 0);
    }
    std::map<std::string, bool> expected = {{"sub", true}, {"file", false}, {".hidden", false}, {"link-to-sub", false}};
    // Comparing whole maps also catches a missing entry and a stray "." or "..".
    EXPECT_EQ(seen, expected);
    // Inc and Close on a closed enumerator do nothing.
    find.Inc();
    find.Close();
    EXPECT_FALSE(find.IsOpen());
}

TEST_F(FileFindTest, OpenAnswers)
{
    ASSERT_EQ(mkdir(Path("empty").c_str(), 0755), 0);
    std::ofstream(Path("file")) << "x";
    CXFileFind find;
    EXPECT_TRUE(find.Open(CXFilePath(Path("empty").c_str())).IsOK());
    // Open succeeded, yet the enumerator is closed: with no entry to stand on, the first step
    // already reached the end.
    EXPECT_FALSE(find.IsOpen());
    CXDebugCapture capture;
    EXPECT_EQ(find.Open(CXFilePath(Path("file").c_str())), CXResultCode::BadFormat);
    EXPECT_TRUE(capture.HasPrint("CXFileFind::Open> Path '" + Path("file") + "' is not a folder"));
    EXPECT_EQ(find.Open(CXFilePath(Path("missing").c_str())), CXResultCode::NotFound);
}

TEST_F(FileFindTest, ClosedUseIsReported)
{
    CXFileFind find;
    CXDebugCapture capture;
    // Each query has its own empty value: an empty path, false, 0 and 0.
    EXPECT_TRUE(!find.GetFilePath());
    EXPECT_FALSE(find.IsFileADirectory());
    EXPECT_EQ(find.GetModificationTimestamp(), 0);
    EXPECT_EQ(find.GetFileSize(), 0u);
    EXPECT_TRUE(capture.HasBreak("CXFileFind::GetFilePath> not open"));
    EXPECT_TRUE(capture.HasBreak("CXFileFind::IsFileADirectory> not open"));
    EXPECT_TRUE(capture.HasBreak("CXFileFind::GetModificationTimestamp> not open"));
    EXPECT_TRUE(capture.HasBreak("CXFileFind::GetFileSize> not open"));
}

TEST_F(FileFindTest, SecondOpenIsReportedAndRestarts)
{
    std::ofstream(Path("a")) << "";
    std::ofstream(Path("b")) << "";
    CXFileFind find;
    ASSERT_TRUE(find.Open(CXFilePath(m_root.c_str())).IsOK());
    // The folder holds two files, so the cursor stands on the first and the stream is still open
    // when Open is called again.
    ASSERT_TRUE(find.IsOpen());
    CXDebugCapture capture;
    ASSERT_TRUE(find.Open(CXFilePath(m_root.c_str())).IsOK());
    EXPECT_TRUE(capture.HasBreak("CXFileFind::Open> File already open"));
    int count = 0;
    for (; find.IsOpen(); find.Inc())
        ++count;
    // Both files are counted again, which shows that the second Open started from the beginning
    // rather than going on from the old position.
    EXPECT_EQ(count, 2);
}

} // namespace
