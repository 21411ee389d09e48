/*
 * Checks the file stream against real files in a temporary directory made for each test. A test
 * acts through the stream's public calls, then compares the stream's own account (result code,
 * state bits, size, position) with what plain file streams, stat and a raw descriptor lock see on
 * disk. The two views differ while bytes wait in the stream's buffer, so several tests close or
 * flush before they look at the disk. The cases go from opening and locking through buffered
 * transfers and length changes to a randomized comparison with a string and a contest between
 * threads for one lock.
 */
#include "streams/CXStreamFile.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Open only truncates when write and create are both set, so kReplace builds on kWriteCreate.
// kLock likewise counts only together with a write flag and is always added to one below.
constexpr unsigned int kRead = CXStreamFile::OPEN_READ;
constexpr unsigned int kWriteCreate = CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE;
constexpr unsigned int kReadWriteCreate = kRead | kWriteCreate;
constexpr unsigned int kReplace = kWriteCreate | CXStreamFile::OPEN_TRUNCATE;
constexpr unsigned int kLock = CXStreamFile::OPEN_LOCK;

class CXStreamFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string of our
        // own; after the call it holds the real directory name.
        std::string pattern = (std::filesystem::temp_directory_path() / "cxstreamfile.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string PathOf(const char* name) const { return (std::filesystem::path(m_dir) / name).string(); }

    static void WriteFile(const std::string& path, const std::string& bytes)
    {
        // The stream is closed by its destructor, so the bytes have reached the file when this
        // returns.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string ReadFile(const std::string& path)
    {
        // A missing file also gives an empty string, so comparing with "" does not show that the
        // file exists.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static long long DiskSize(const std::string& path)
    {
        // Sees only what was handed to the system; bytes still in a stream's write buffer are not
        // counted. A missing file gives -1, which keeps it apart from an empty one.
        struct stat info;
        return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
    }
    static std::string Pattern(size_t length, unsigned seed = 1)
    {
        // The same seed gives the same bytes on each run, so a failure can be repeated. Tests that
        // need different content pass different seeds.
        std::mt19937 random(seed);
        std::string bytes(length, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        return bytes;
    }
    // An exclusive open-file-description lock taken the way another process would.
    static int LockExternally(const std::string& path)
    {
        // A fresh open creates a new open file description, and this kind of lock belongs to the
        // description, so it conflicts with a stream's lock even inside one process. The result is
        // -1 both for a refused lock and for a file that cannot be opened, so the file must exist
        // for -1 to mean "locked".
        int fd = open(path.c_str(), O_RDWR);
        // The zeroed start and length make the lock cover the whole file, however long it grows.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            close(fd);
            return -1;
        }
        // The caller owns the descriptor; closing it is what gives the lock back.
        return fd;
    }

    std::string m_dir;
};

}  // namespace

TEST_F(CXStreamFileTest, OpenFailures)
{
    CXStreamFile file;
    // Compares the whole word, not single bits, so a capability added to or dropped from the
    // constructor shows up here.
    EXPECT_EQ(file.m_caps, 0x0BFu);
    // The file does not exist either, so ParamErr rather than NotFound shows that the mode is
    // checked before the path is tried.
    EXPECT_FALSE(file.Open(PathOf("x").c_str(), 0));
    EXPECT_EQ(file.GetLastResult(), CXResultCode::ParamErr);
    EXPECT_FALSE(file.Open(PathOf("missing").c_str(), kRead));
    EXPECT_EQ(file.GetLastResult(), CXResultCode::NotFound);
    EXPECT_FALSE(file.m_caps & CXStream::STATE_OPEN);

    WriteFile(PathOf("a"), "abc");
    ASSERT_TRUE(file.Open(PathOf("a").c_str(), kRead));
    EXPECT_EQ(file.GetLastResult(), CXResultCode::OK);  // opening forgets the failure
    EXPECT_TRUE(file.m_caps & CXStream::STATE_OPEN);
    // A refused second open leaves the first file in place. It also plants a failure code, which
    // Close below must not wipe.
    EXPECT_FALSE(file.Open(PathOf("a").c_str(), kRead));
    EXPECT_EQ(file.GetLastResult(), CXResultCode::WrongState);
    file.Close();
    EXPECT_FALSE(file.m_caps & CXStream::STATE_OPEN);
    EXPECT_EQ(file.GetLastResult(), CXResultCode::WrongState);  // Close keeps the result
}

TEST_F(CXStreamFileTest, OperationsOnAClosedStreamRecordNotInitialised)
{
    CXStreamFile file;
    char c;
    EXPECT_EQ(file.Read(&c, 1), 0u);
    EXPECT_EQ(file.GetLastResult(), CXResultCode::NotInitialised);
    // Without the reset, the next check could pass on the code left by the previous call.
    file.ResetLastResult();
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_EQ(file.GetLastResult(), CXResultCode::NotInitialised);
    file.ResetLastResult();
    EXPECT_EQ(file.Seek(5), 0);
    EXPECT_EQ(file.GetLastResult(), CXResultCode::NotInitialised);
    file.Close();  // nothing to do
}

TEST_F(CXStreamFileTest, WriteCreateMakesAMissingFileAndKeepsAnExistingOne)
{
    CXStreamFile file;
    ASSERT_TRUE(file.Open(PathOf("new").c_str(), kWriteCreate));
    // Open rebuilds the mode when it has to create the file, so this checks that the rebuilt flags
    // equal the requested ones.
    EXPECT_EQ(file.GetOpenMode(), kWriteCreate);
    EXPECT_EQ(file.Write("xy", 2), 2u);
    file.Close();
    EXPECT_EQ(ReadFile(PathOf("new")), "xy");

    WriteFile(PathOf("old"), "content");
    ASSERT_TRUE(file.Open(PathOf("old").c_str(), kWriteCreate));
    EXPECT_EQ(file.GetSize(), 7u);
    // The position starts at 0 and nothing is truncated, so one byte replaces only the "c" and the
    // other six stay.
    EXPECT_EQ(file.Write("C", 1), 1u);
    file.Close();
    EXPECT_EQ(ReadFile(PathOf("old")), "Content");

    ASSERT_TRUE(file.Open(PathOf("old").c_str(), kReplace));
    EXPECT_EQ(file.GetSize(), 0u);
    file.Close();
    EXPECT_EQ(ReadFile(PathOf("old")), "");
}

TEST_F(CXStreamFileTest, AFailedWriteOpenNeverEmptiesAnExistingFile)
{
    WriteFile(PathOf("keep"), "precious");
    CXStreamFile file;
    // The injected error is shared by the whole process and used up by the next Open that gets as
    // far as opening a file, so it is set directly before that call. The second Open below then
    // runs normally.
    CXStreamFile::SetOpenErrorForTesting(EACCES);
    // The in-process lock is taken before the open attempt, so this failure has to release it
    // again.
    EXPECT_FALSE(file.Open(PathOf("keep").c_str(), kWriteCreate | kLock));
    EXPECT_EQ(file.GetLastResult(), CXResultCode::AccessDenied);
    EXPECT_EQ(ReadFile(PathOf("keep")), "precious");
    // The in-process lock was given back.
    ASSERT_TRUE(file.Open(PathOf("keep").c_str(), kWriteCreate | kLock));
    file.Close();
}

TEST_F(CXStreamFileTest, CreatingThroughTheFallbackKeepsTheLock)
{
    std::string path = PathOf("locked-new");
    CXStreamFile first;
    // The file is missing, so the plain update open fails with ENOENT and the creating branch
    // runs. The lock must still be taken on the file that branch made.
    ASSERT_TRUE(first.Open(path.c_str(), kReadWriteCreate | kLock));
    EXPECT_EQ(first.GetOpenMode(), kReadWriteCreate | kLock);
    EXPECT_EQ(LockExternally(path), -1);
    CXStreamFile second;
    // Same path text as the first stream, so the set of locked paths refuses it before the file is
    // opened.
    EXPECT_FALSE(second.Open(path.c_str(), kWriteCreate | kLock));
    EXPECT_EQ(second.GetLastResult(), CXResultCode::NodeBusy);
    first.Close();
    int fd = LockExternally(path);
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST_F(CXStreamFileTest, ADanglingSymbolicLinkIsNotFollowedWhenCreating)
{
    std::string target = PathOf("target");
    std::string link = PathOf("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    CXStreamFile file;
    // The first attempt follows the link and finds no target (ENOENT). The creating attempt uses
    // O_NOFOLLOW and fails with ELOOP, which Open turns into EACCES and so into AccessDenied.
    EXPECT_FALSE(file.Open(link.c_str(), kWriteCreate));
    EXPECT_EQ(file.GetLastResult(), CXResultCode::AccessDenied);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(CXStreamFileTest, InProcessLockExcludesSecondStreamUntilClose)
{
    WriteFile(PathOf("f"), "data");
    std::string path = PathOf("f");
    CXStreamFile first, second, reader;
    ASSERT_TRUE(first.Open(path.c_str(), kWriteCreate | kLock));
    // A refused stream does not record the path as its own, so ending it later cannot remove the
    // entry that belongs to the first stream.
    EXPECT_FALSE(second.Open(path.c_str(), kWriteCreate | kLock));
    EXPECT_EQ(second.GetLastResult(), CXResultCode::NodeBusy);
    // Reading and unlocked writing are not excluded.
    EXPECT_TRUE(reader.Open(path.c_str(), kRead));
    reader.Close();
    first.Close();
    EXPECT_TRUE(second.Open(path.c_str(), kWriteCreate | kLock));
}

TEST_F(CXStreamFileTest, RecordLockExcludesAnotherSpellingOfThePathAndOtherProcesses)
{
    WriteFile(PathOf("f"), "data");
    CXStreamFile first, second;
    ASSERT_TRUE(first.Open(PathOf("f").c_str(), kWriteCreate | kLock));
    CXDebugCapture capture;
    // Names the same file with a different text, so the set of locked paths does not match it and
    // the record lock has to refuse.
    std::string other = m_dir + "/./f";
    EXPECT_FALSE(second.Open(other.c_str(), kWriteCreate | kLock));
    EXPECT_EQ(second.GetLastResult(), CXResultCode::NodeBusy);
    // Only the record lock branch prints this; a refusal by the path set is silent. The message
    // therefore proves which of the two locks did the work.
    EXPECT_TRUE(capture.HasPrint("CXStreamFile::Open> unable to take exclusive lock on"));
    EXPECT_EQ(LockExternally(PathOf("f")), -1);
    first.Close();
    // The failed open gave its in-process lock back.
    EXPECT_TRUE(second.Open(other.c_str(), kWriteCreate | kLock));
}

TEST_F(CXStreamFileTest, TruncatingOpenLeavesALockedFileAlone)
{
    std::string path = PathOf("busy");
    WriteFile(path, "theirs");
    // Taken outside the stream class, so the path set knows nothing of it and Open gets as far as
    // opening the file. The bytes survive because truncation waits until the record lock is held.
    int fd = LockExternally(path);
    ASSERT_GE(fd, 0);
    CXStreamFile file;
    EXPECT_FALSE(file.Open(path.c_str(), kReplace | kLock));
    EXPECT_EQ(file.GetLastResult(), CXResultCode::NodeBusy);
    EXPECT_EQ(ReadFile(path), "theirs");
    close(fd);
    ASSERT_TRUE(file.Open(path.c_str(), kReplace | kLock));
    EXPECT_EQ(file.GetSize(), 0u);
    file.Close();
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(CXStreamFileTest, ReadingInTenByteStepsRecordsEofOnlyOnTheShortRead)
{
    // 1000 full steps of 10 leave 5 bytes over, so the last read is the short one. The length also
    // exceeds two 4096-byte buffers, so the loop crosses refills.
    std::string bytes = Pattern(10005);
    WriteFile(PathOf("f"), bytes);
    CXStreamFile file;
    ASSERT_TRUE(file.Open(PathOf("f").c_str(), kRead));
    std::string back;
    char chunk[10];
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(file.Read(chunk, 10), 10u);
        back.append(chunk, 10);
    }
    EXPECT_EQ(file.GetLastResult(), CXResultCode::OK);
    EXPECT_EQ(file.Read(chunk, 10), 5u);
    back.append(chunk, 5);
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(file.GetLastResult(), CXResultCode::Eof);
    EXPECT_TRUE(file.m_caps & CXStream::STATE_EOF);

    // An exact read of what is left records nothing; the next read gives 0 with Eof.
    CXStreamFile exact;
    ASSERT_TRUE(exact.Open(PathOf("f").c_str(), kRead));
    // Exactly 10 bytes remain from 9995 to 10005. Reaching the end is not enough to record Eof;
    // only asking for more than is there does.
    ASSERT_EQ(exact.Seek(9995), 9995);
    EXPECT_EQ(exact.Read(chunk, 10), 10u);
    EXPECT_EQ(exact.GetLastResult(), CXResultCode::OK);
    EXPECT_FALSE(exact.m_caps & CXStream::STATE_EOF);
    EXPECT_EQ(exact.Read(chunk, 10), 0u);
    EXPECT_EQ(exact.GetLastResult(), CXResultCode::Eof);
    // Seek clears the end mark but not the result.
    EXPECT_EQ(exact.Seek(0), 0);
    EXPECT_FALSE(exact.m_caps & CXStream::STATE_EOF);
    EXPECT_EQ(exact.GetLastResult(), CXResultCode::Eof);
}

TEST_F(CXStreamFileTest, ReadSizesAcrossBufferBoundaries)
{
    std::string bytes = Pattern(200000, 7);
    WriteFile(PathOf("f"), bytes);
    // The sizes sit on both sides of the limits: 2048 is half of the default buffer and 2049 just
    // over, so the latter goes straight to the file, and 5000 and 70000 exceed the whole buffer.
    for (size_t step : {1u, 7u, 100u, 2048u, 2049u, 4096u, 5000u, 70000u}) {
        SCOPED_TRACE(step);
        CXStreamFile file;
        ASSERT_TRUE(file.Open(PathOf("f").c_str(), kRead));
        std::string back;
        std::string chunk(step, '\0');
        for (;;) {
            unsigned long long got = file.Read(chunk.data(), step);
            back.append(chunk.data(), got);
            // Steps that divide 200000, such as 100 or 5000, end on a read of 0 bytes; the others
            // end on a partial one. Both must leave Eof.
            if (got < step)
                break;
        }
        EXPECT_EQ(back.size(), bytes.size());
        // A plain truth check keeps a failure from printing 200000 bytes of binary data.
        EXPECT_TRUE(back == bytes);
        EXPECT_EQ(file.GetLastResult(), CXResultCode::Eof);
    }
}

TEST_F(CXStreamFileTest, OverwriteInsideTheWriteBuffer)
{
    CXStreamFile file;
    ASSERT_TRUE(file.Open(PathOf("f").c_str(), kReplace));
    EXPECT_EQ(file.Write("abcde", 5), 5u);
    // Moving back must not forget the bytes already written after position 2: "X" replaces only
    // "c", and "de" still has to reach the file.
    EXPECT_EQ(file.Seek(2), 2);
    EXPECT_EQ(file.Write("X", 1), 1u);
    file.Close();
    EXPECT_EQ(ReadFile(PathOf("f")), "abXde");
}

TEST_F(CXStreamFileTest, WriteSeekBackOverwriteAndReadAgain)
{
    std::string bytes = Pattern(10005, 3);
    CXStreamFile file;
    ASSERT_TRUE(file.Open(PathOf("f").c_str(), kReadWriteCreate));
    EXPECT_EQ(file.Write(bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(file.Seek(5000), 5000);
    EXPECT_EQ(file.Write("OVERWRITE", 9), 9u);
    bytes.replace(5000, 9, "OVERWRITE");
    // The 30 bytes from 4990 cover 10 old bytes, the 9 overwritten ones and 11 old ones, so the
    // read must see the small write joined correctly to its surroundings.
    EXPECT_EQ(file.Seek(4990), 4990);
    char around[30];
    EXPECT_EQ(file.Read(around, 30), 30u);
    EXPECT_EQ(std::string(around, 30), bytes.substr(4990, 30));
    EXPECT_EQ(file.Seek(0), 0);
    std::string back(bytes.size(), '\0');
    EXPECT_EQ(file.Read(back.data(), back.size()), bytes.size());
    EXPECT_TRUE(back == bytes);
    EXPECT_EQ(file.GetSize(), 10005u);
    file.Close();
    EXPECT_TRUE(ReadFile(PathOf("f")) == bytes);
    // The full read asked for exactly the bytes present, so not even Eof was recorded.
    EXPECT_EQ(file.GetLastResult(), CXResultCode::OK);
}

TEST_F(CXStreamFileTest, LargeWritesGoStraightToTheFileSmallOnesAreBuffered)
{
    // 3000 is above half of the 4096-byte buffer and 2000 below it, so only the first reaches the
    // disk at once.
    std::string big(3000, 'b');
    std::string small(2000, 's');
    CXStreamFile file;
    ASSERT_TRUE(file.Open(PathOf("big").c_str(), kReplace));
    EXPECT_EQ(file.Write(big.data(), big.size()), big.size());
    EXPECT_EQ(DiskSize(PathOf("big")), 3000);
    file.Close();

    ASSERT_TRUE(file.Open(PathOf("small").c_str(), kReplace));
    EXPECT_EQ(file.Write(small.data(), small.size()), small.size());
    EXPECT_EQ(DiskSize(PathOf("small")), 0);
    // The size includes the 2000 buffered bytes although the disk still shows 0.
    EXPECT_EQ(file.GetSize(), 2000u);
    // No FLUSH_NATIVE is needed: the FILE under the stream is unbuffered, so emptying the stream's
    // own buffer already hands the bytes to the system.
    file.Flush(0);
    EXPECT_EQ(DiskSize(PathOf("small")), 2000);
    EXPECT_TRUE(file.HasWriteBuffer());  // kept, empty
    file.Close();
}

TEST_F(CXStreamFileTest, SizeFollowsWritesThroughTheWindow)
{
    CXStreamFile file;
    ASSERT_TRUE(file.Open(PathOf("f").c_str(), kReplace));
    EXPECT_EQ(file.Write("a", 1), 1u);      // starts the write buffer
    EXPECT_EQ(file.Write("bcdef", 5), 5u);  // inline, no call
    EXPECT_EQ(file.GetSize(), 6u);
    file.Close();

    WriteFile(PathOf("g"), std::string(100, 'g'));
    ASSERT_TRUE(file.Open(PathOf("g").c_str(), kWriteCreate));
    EXPECT_EQ(file.Seek(98), 98);
    // Starts 2 bytes before the old end of 100 and runs past it, so the size becomes 98 + 4 = 102.
    EXPECT_EQ(file.Write("1234", 4), 4u);
    EXPECT_EQ(file.GetSize(), 102u);
    EXPECT_EQ(file.Seek(0), 0);
    EXPECT_EQ(file.Write("x", 1), 1u);
    EXPECT_EQ(file.GetSize(), 102u);  // writing early does not shrink it
    file.Close();
    EXPECT_EQ(DiskSize(PathOf("g")), 102);
}

TEST_F(CXStreamFileTest, ShortBackwardSeekStaysInTheKeptOverlap)
{
    std::string bytes = Pattern(9000, 5);
    WriteFile(PathOf("f"), bytes);
    CXStreamFile file;
    ASSERT_TRUE(file.Open(PathOf("f").c_str(), kRead));
    char chunk[10];
    for (int i = 0; i < 420; ++i)  // 4200 bytes: one refill behind
        ASSERT_EQ(file.Read(chunk, 10), 10u);
    unsigned char* start = file.m_cacheBufferStart;
    // The target is 4200 - 204 = 3996. The first buffer ended at 4096 and its last 128 bytes, from
    // 3968 on, were kept at the refill, so 3996 is still in memory. An unchanged start pointer
    // shows that the buffer was not dropped.
    EXPECT_EQ(file.Seek(4200 - 104 - 100), 3996);  // inside the kept 128 bytes
    EXPECT_EQ(file.m_cacheBufferStart, start);
    EXPECT_TRUE(file.HasReadBuffer());
    EXPECT_EQ(file.Read(chunk, 10), 10u);
    EXPECT_EQ(std::string(chunk, 10), bytes.substr(3996, 10));
}

TEST_F(CXStreamFileTest, SetSizeGrowsAndShrinks)
{
    WriteFile(PathOf("f"), "0123456789");
    CXStreamFile file;
    ASSERT_TRUE(file.Open(PathOf("f").c_str(), kReadWriteCreate));
    file.SetSize(20);
    EXPECT_EQ(file.Tell(), 20u);
    EXPECT_EQ(file.GetSize(), 20u);
    EXPECT_EQ(DiskSize(PathOf("f")), 20);
    file.SetSize(4);
    EXPECT_EQ(file.Tell(), 4u);
    EXPECT_EQ(file.GetSize(), 4u);
    file.Close();
    EXPECT_EQ(ReadFile(PathOf("f")), "0123");
}

TEST_F(CXStreamFileTest, ReadOnlyFileCannotShrink)
{
    WriteFile(PathOf("f"), "0123456789");
    CXStreamFile file;
    ASSERT_TRUE(file.Open(PathOf("f").c_str(), kRead));
    CXDebugCapture capture;
    // The descriptor is read-only, so ftruncate fails. The stream notices by reading the length
    // back: 10 is more than the wanted 4.
    file.SetSize(4);
    EXPECT_TRUE(capture.HasPrint("CXStreamFile::SetSize> Unable to shrink file."));
    // The position moves to the requested length even though the file kept its 10 bytes, so
    // position and size disagree here.
    EXPECT_EQ(file.Tell(), 4u);
    EXPECT_EQ(file.GetSize(), 10u);
    file.Close();
    EXPECT_EQ(DiskSize(PathOf("f")), 10);
}

TEST_F(CXStreamFileTest, CacheHints)
{
    std::string bytes = Pattern(5000, 9);
    WriteFile(PathOf("f"), bytes);
    CXStreamFile file;
    ASSERT_TRUE(file.Open(PathOf("f").c_str(), kReadWriteCreate));
    EXPECT_TRUE(file.SetHint(kStreamHintReadBufferSize, 0));
    EXPECT_FALSE(file.SetHint(kStreamHintReserve, 10));
    char c;
    EXPECT_EQ(file.Read(&c, 1), 1u);
    EXPECT_FALSE(file.HasReadBuffer());  // reads go straight to the file
    EXPECT_EQ(c, bytes[0]);

    EXPECT_TRUE(file.SetHint(kStreamHintWriteBufferSize, 0));
    // The single read left the position at 1, so "w" lands there and the later "ab" at 2 and 3.
    // That is why the expected bytes change from 1 for a length of 3.
    EXPECT_EQ(file.Write("w", 1), 1u);
    EXPECT_FALSE(file.HasWriteBuffer());
    EXPECT_TRUE(file.SetHint(kStreamHintWriteBufferSize, 64));
    EXPECT_TRUE(file.SetHint(kStreamHintReadBufferSize, 256));
    EXPECT_TRUE(file.SetHint(kStreamHintReadBufferOverlap, 16));
    EXPECT_EQ(file.Write("ab", 2), 2u);
    EXPECT_EQ(file.m_cacheBufferWriteEnd - file.m_cacheBufferStart, 64);
    EXPECT_EQ(file.Seek(0), 0);
    std::string back(5000, '\0');
    EXPECT_EQ(file.Read(back.data(), 5000), 5000u);
    bytes.replace(1, 3, "wab");
    EXPECT_TRUE(back == bytes);
}

TEST_F(CXStreamFileTest, RandomOperationsMatchAModel)
{
    // Reads, writes and seeks of many sizes, checked byte for byte against a string, with the
    // default cache, a tiny one and none.
    struct Config {
        const char* name;
        unsigned int writeBuffer, readBuffer, overlap;
    } configs[] = {{"default", 4096, 4096, 128}, {"tiny", 32, 64, 16}, {"none", 0, 0, 0}};
    for (const Config& config : configs) {
        SCOPED_TRACE(config.name);
        // Each configuration starts from the same seed and so runs the same operations; a failure
        // in only one of them points at its buffer sizes.
        std::mt19937 random(12345);
        std::string model;
        CXStreamFile file;
        // All configurations share one file, so it must be emptied to match the empty model.
        ASSERT_TRUE(file.Open(PathOf("model").c_str(), kReadWriteCreate | CXStreamFile::OPEN_TRUNCATE));
        EXPECT_TRUE(file.SetHint(kStreamHintWriteBufferSize, config.writeBuffer));
        EXPECT_TRUE(file.SetHint(kStreamHintReadBufferSize, config.readBuffer));
        EXPECT_TRUE(file.SetHint(kStreamHintReadBufferOverlap, config.overlap));
        unsigned long long position = 0;
        const size_t sizes[] = {1, 3, 8, 9, 31, 100, 1000, 2048, 2049, 4096, 6000, 20000};
        for (int step = 0; step < 3000; ++step) {
            size_t size = sizes[random() % (sizeof(sizes) / sizeof(sizes[0]))];
            switch (random() % 4) {
            case 0: {
                std::string bytes = Pattern(size, static_cast<unsigned>(step));
                ASSERT_EQ(file.Write(bytes.data(), size), size);
                // The position never passes the end of the model, so growing it leaves no gap: the
                // bytes added here are all overwritten by the next line.
                if (model.size() < position + size)
                    model.resize(position + size);
                model.replace(position, size, bytes);
                position += size;
                break;
            }
            case 1: {
                std::string out(size, '\0');
                unsigned long long expected =
                    position < model.size() ? std::min<size_t>(size, model.size() - position) : 0;
                ASSERT_EQ(file.Read(out.data(), size), expected) << "step " << step;
                ASSERT_TRUE(out.compare(0, expected, model, position, expected) == 0) << "step " << step;
                position += expected;
                break;
            }
            // Values 2 and 3 both land here, so about half of the steps are seeks and buffers are
            // often left partly used.
            default: {
                // The added 1 makes the exact end a possible target, where a read gives 0 bytes
                // and a write appends.
                long long target = model.empty() ? 0 : static_cast<long long>(random() % (model.size() + 1));
                // Half of the seeks step back by 0 to 199 bytes instead, which falls both inside
                // and beyond the default overlap of 128.
                if (random() % 2)
                    target = static_cast<long long>(position) - static_cast<long long>(random() % 200);
                // The stream refuses a negative position, so a step back beyond the start becomes
                // 0.
                if (target < 0)
                    target = 0;
                ASSERT_EQ(file.Seek(target), target);
                position = static_cast<unsigned long long>(target);
                break;
            }
            }
            ASSERT_EQ(file.Tell(), position) << "step " << step;
            if (step % 97 == 0) {
                ASSERT_EQ(file.GetSize(), model.size()) << "step " << step;
            }
        }
        file.Close();
        EXPECT_TRUE(ReadFile(PathOf("model")) == model);
    }
}

TEST_F(CXStreamFileTest, LockedOpensFromManyThreadsNeverOverlap)
{
    std::string path = PathOf("shared");
    WriteFile(path, "");
    std::atomic<int> holders{0};
    std::atomic<int> maxHolders{0};
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                CXStreamFile file;
                if (!file.Open(path.c_str(), kWriteCreate | kLock)) {
                    // Losing the race must look like a busy file and nothing else, whichever of
                    // the two locks refused.
                    EXPECT_EQ(file.GetLastResult(), CXResultCode::NodeBusy);
                    continue;
                }
                int now = holders.fetch_add(1) + 1;
                int seen = maxHolders.load();
                // Raises the maximum without losing another thread's update: a failed exchange
                // reloads seen, and the loop ends once the stored value is at least now.
                while (now > seen && !maxHolders.compare_exchange_weak(seen, now)) {
                }
                ++wins;
                EXPECT_EQ(file.Write("x", 1), 1u);
                // Has to come before Close. After Close another thread may open the file at once,
                // and counting this one still would report two holders that never overlapped.
                holders.fetch_sub(1);
                file.Close();
            }
        });
    }
    // The threads use the counters and the path by reference, so they must all end before the
    // checks below and before these locals go away.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(maxHolders.load(), 1);
    // Shows that the lock was really won at times, not merely refused to everyone.
    EXPECT_GT(wins.load(), 0);
}
