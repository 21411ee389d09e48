// The digests computed ahead on threads against the plain functions they stand in for, on files of
// sizes around the read size and the MD5 block, unreadable paths, a stream range, and cancellation.
#include "patch/OrvaneDigestPrefetch.h"

#include "patch/OrvanePatchData.h"
#include "patch/OrvaneTaskTestSupport.h"
#include "streams/CXStreamFile.h"
#include "system/CXMessageDigest.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

class DigestPrefetchTest : public testing::Test {
protected:
    void SetUp() override { OrvaneTestInitFramework(); }
    OrvaneTestFolder m_folder;
};

TEST_F(DigestPrefetchTest, FilesMatchTheSingleThreadedDigest)
{
    const size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 65535, 65536, 65537, 3 * 65536 + 17, 1 << 20};
    std::vector<CXFilePath> paths;
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i) {
        const std::string path = m_folder / ("file-" + std::to_string(i));
        ASSERT_TRUE(OrvaneTestWriteFile(path, OrvaneTestBytes(sizes[i], static_cast<unsigned>(i))));
        paths.push_back(CXFilePath(path.c_str()));
    }
    ASSERT_EQ(mkdir((m_folder / "folder").c_str(), 0755), 0);
    paths.push_back(m_folder.FilePath("missing"));
    paths.push_back(m_folder.FilePath("folder"));

    for (unsigned threads : {1u, 3u, 16u}) {
        OrvaneDigestPrefetch prefetch;
        for (const CXFilePath& path : paths)
            (void)prefetch.AddFile(path);
        prefetch.Start(threads);
        for (size_t i = 0; i < paths.size(); ++i) {
            CXResultCode expectedResult;
            const CXString expected = OrvanePatchData::ComputeFileMD5(paths[i], expectedResult);
            CXString digest = "stale";
            CXResultCode result;
            if (i + 1 == paths.size()) {
                // A folder is not a plain file: it is left to the caller.
                EXPECT_FALSE(prefetch.Take(i, digest, result));
                continue;
            }
            ASSERT_TRUE(prefetch.Take(i, digest, result)) << paths[i].c_str();
            EXPECT_EQ(S(digest), S(expected)) << paths[i].c_str() << " threads " << threads;
            EXPECT_EQ(result.GetCode(), expectedResult.GetCode()) << paths[i].c_str() << " threads " << threads;
        }
        // Taken again, a job answers the same.
        CXString digest;
        CXResultCode result;
        ASSERT_TRUE(prefetch.Take(1, digest, result));
        EXPECT_EQ(S(digest), S(CXMessageDigest::CreateHexMD5(CXString(OrvaneTestBytes(1, 1).data(), 1))));
    }
}

TEST_F(DigestPrefetchTest, AFifoIsNeverOpenedAhead)
{
    // Opening a FIFO for reading blocks until a writer comes: read ahead, it would hang the prefetch
    // (and its cancel) where the caller, stopping at an earlier failure, would never have opened it.
    const std::string fifo = m_folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "after", "after"));
    OrvaneDigestPrefetch prefetch;
    (void)prefetch.AddFile(CXFilePath(fifo.c_str()));
    (void)prefetch.AddFile(m_folder.FilePath("after"));
    prefetch.Start(1);
    CXString digest;
    CXResultCode result;
    ASSERT_TRUE(prefetch.Take(1, digest, result));
    EXPECT_EQ(S(digest), S(CXMessageDigest::CreateHexMD5(CXString("after"))));
    EXPECT_FALSE(prefetch.Take(0, digest, result));
}

TEST_F(DigestPrefetchTest, StreamRangeFromTheCurrentPosition)
{
    const std::string bytes = OrvaneTestBytes(200000, 7);
    const std::string path = m_folder / "data.bin";
    ASSERT_TRUE(OrvaneTestWriteFile(path, bytes));
    CXStreamFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CXStreamFile::OPEN_READ));
    (void)file.Seek(100);  // checked through Tell
    ASSERT_EQ(file.Tell(), 100u);
    CXStreamFile past;
    ASSERT_TRUE(past.Open(path.c_str(), CXStreamFile::OPEN_READ));

    OrvaneDigestPrefetch prefetch;
    const size_t range = prefetch.AddStream(&file, 150000);
    const size_t tooLong = prefetch.AddStream(&past, bytes.size() + 1);
    prefetch.Start(2);
    CXString digest;
    CXResultCode result;
    ASSERT_TRUE(prefetch.Take(range, digest, result));
    EXPECT_EQ(S(digest), S(CXMessageDigest::CreateHexMD5(CXString(bytes.data() + 100, 150000))));
    EXPECT_EQ(file.Tell(), 150100u);
    // A range the stream cannot deliver in full has no digest, as with CreateHexMD5.
    ASSERT_TRUE(prefetch.Take(tooLong, digest, result));
    EXPECT_TRUE(digest.IsEmpty());
}

TEST_F(DigestPrefetchTest, CancelAndUnstartedJobsLeaveTheCallerToCompute)
{
    const std::string path = m_folder / "big.bin";
    ASSERT_TRUE(OrvaneTestWriteFile(path, OrvaneTestBytes(4 << 20, 3)));
    {
        OrvaneDigestPrefetch unstarted;
        (void)unstarted.AddFile(CXFilePath(path.c_str()));
        CXString digest;
        CXResultCode result;
        EXPECT_FALSE(unstarted.Take(0, digest, result));
    }
    OrvaneDigestPrefetch prefetch;
    for (int i = 0; i < 32; ++i)
        (void)prefetch.AddFile(CXFilePath(path.c_str()));
    prefetch.Start(2);
    prefetch.Cancel();
    // Each job either finished before the cancel, with the right digest, or answers false.
    CXResultCode expectedResult;
    const CXString expected = OrvanePatchData::ComputeFileMD5(CXFilePath(path.c_str()), expectedResult);
    int unanswered = 0;
    for (size_t i = 0; i < prefetch.GetCount(); ++i) {
        CXString digest;
        CXResultCode result;
        if (prefetch.Take(i, digest, result))
            EXPECT_EQ(S(digest), S(expected));
        else
            ++unanswered;
    }
    EXPECT_GT(unanswered, 0);
}

}  // namespace
