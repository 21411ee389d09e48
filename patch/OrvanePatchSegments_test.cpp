// Segment files: the writer's split (sizes, limits, long data-set ids), the checks of one segment, and
// the joiner's search: first folder, volume roots (only trusted ones), then the user's prompt, with a
// payload that could not be copied cut back out of the output.
#include "patch/OrvanePatchSegments.h"

#include "concurrency/CXMainTickForTesting.h"
#include "concurrency/CXWorkerHost.h"
#include "patch/OrvaneDiffTestSupport.h"
#include "patch/OrvaneTaskTestSupport.h"
#include "streams/CXStreamFile.h"
#include "system/CXFileSystem.h"
#include "system/CXFileSystemInfo.h"
#include "system/CXLocalisedString.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using namespace orvane_test;

namespace {

const char kMagic[] = "OrVa";

// A segment file written byte by byte, independent of the writer under test.
std::string Segment(const std::string& id, uint32_t index, uint32_t count, const std::string& payload,
                    uint32_t version = 0, uint64_t declaredLength = ~0ull)
{
    std::string out(kMagic, 4);
    PutBE(out, version, 4);
    out += PrefixedString(id);
    PutBE(out, index, 4);
    PutBE(out, count, 4);
    PutBE(out, declaredLength == ~0ull ? payload.size() : declaredLength, 8);
    return out + payload;
}

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

long long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

class PatchSegments : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrvaneTestInitFramework();
        CXMainTickForTesting::EnsureStarted();
        (void)CXWorkerHost::GetSingleton(); // made on the main thread, which runs its prompt jobs
    }
    void SetUp() override
    {
        CXLocalisedStringLoadPairs(this, {{"$please_select_segment", "Where is segment $1?"}});
        m_random.seed(7);
        m_data = RandomBytes(m_random, 10000);
        ASSERT_EQ(mkdir((m_root / "first").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_root / "elsewhere").c_str(), 0755), 0);
        // No volume unless a test lays one out: the real roots must not take part.
        CXFileSystem::SetVolumeListForTesting(&m_volumes);
    }
    void TearDown() override
    {
        SetPatchSegmentPromptFunction(PatchSegmentPromptFunction());
        SetPatchSegmentOpenFunction(PatchSegmentOpenFunction());
        CXFileSystem::SetVolumeListForTesting(nullptr);
        CXLocalisedStringUnload(this);
    }

    // Writes segment files of m_data split into count pieces into folder (all of them, or one).
    std::vector<std::string> Pieces(uint32_t count) const
    {
        std::vector<std::string> pieces;
        size_t size = (m_data.size() + count - 1) / count;
        for (uint32_t i = 0; i < count; ++i)
            pieces.push_back(m_data.substr(i * size, size));
        return pieces;
    }
    void WriteSegment(const std::string& folder, uint32_t index, const std::string& bytes) const
    {
        const std::string path = folder + "/patch-" + std::to_string(index + 1) + ".bin";
        ASSERT_TRUE(OrvaneTestWriteFile(path, bytes));
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    }
    void WriteSet(const std::string& folder, uint32_t count, const std::string& id = "") const
    {
        std::vector<std::string> pieces = Pieces(count);
        for (uint32_t i = 0; i < count; ++i)
            WriteSegment(folder, i, Segment(id, i, count, pieces[i]));
    }
    void AddVolume(const std::string& path, const char* type = "ext4")
    {
        CXFileSystemInfo volume;
        volume.m_mountPath = CXFilePath(path.c_str());
        volume.m_type = CXString(type);
        m_volumes.push_back(volume);
    }
    bool Join(const std::string& id = "", std::vector<float>* fractions = nullptr)
    {
        PatchSegmentProgressFunction progress;
        if (fractions)
            progress = [fractions](float f) { fractions->push_back(f); };
        return CopyMultipartDataToFilepath(m_root.FilePath("joined.bin"), m_root.FilePath("first"), CXString(id.c_str()),
                                           progress);
    }
    std::string Joined() const { return OrvaneTestReadFile(m_root / "joined.bin"); }
    // A prompt that answers the given paths in turn (then cancels), recording the numbers and texts.
    void PromptWith(std::vector<std::string> answers)
    {
        m_answers = std::move(answers);
        SetPatchSegmentPromptFunction([this](unsigned int number, const CXString& text) {
            EXPECT_TRUE(CXThread::IsCurrentThreadMainThread());
            m_asked.push_back(number);
            m_texts.push_back(std::string(text.GetCString(), text.GetLength()));
            if (m_asked.size() > m_answers.size())
                return CXFilePath();
            return CXFilePath(m_answers[m_asked.size() - 1].c_str());
        });
    }

    OrvaneTestFolder m_root;
    std::mt19937 m_random;
    std::string m_data;
    std::vector<CXFileSystemInfo> m_volumes;
    std::vector<std::string> m_answers;
    std::vector<unsigned int> m_asked;
    std::vector<std::string> m_texts;
};

// ---- The user's files ----

// What the user pointed at, the pick and the segments then looked for beside it, is opened through the
// registered open function (a process working for another user opens them only as that user could);
// the first folder's segments are not. A pick the function refuses is asked for again.
TEST_F(PatchSegments, TheUsersPickAndWhatLiesBesideItAreOpenedThroughTheOpenFunction)
{
    const std::vector<std::string> pieces = Pieces(3);
    WriteSegment(m_root / "first", 0, Segment("", 0, 3, pieces[0]));
    WriteSegment(m_root / "elsewhere", 1, Segment("", 1, 3, pieces[1]));
    WriteSegment(m_root / "elsewhere", 2, Segment("", 2, 3, pieces[2]));
    std::vector<std::string> opened;
    SetPatchSegmentOpenFunction([&opened](const CXFilePath& path, CXStreamFile& file) {
        opened.push_back(path.c_str());
        // The first time it is asked for the pick, it refuses it.
        return opened.size() > 1 && file.Open(path.c_str(), CXStreamFile::OPEN_READ);
    });
    PromptWith({m_root / "elsewhere/patch-2.bin", m_root / "elsewhere/patch-2.bin"});
    EXPECT_TRUE(Join());
    EXPECT_EQ(Joined(), m_data);
    EXPECT_EQ(m_asked, (std::vector<unsigned int>{2, 2}));
    EXPECT_EQ(opened, (std::vector<std::string>{m_root / "elsewhere/patch-2.bin", m_root / "elsewhere/patch-2.bin",
                                                m_root / "elsewhere/patch-3.bin"}));
}

// ---- The writer ----

TEST_F(PatchSegments, SplittingGivesSegmentsOfTheLimitThatJoinBack)
{
    ASSERT_TRUE(OrvaneTestWriteFile(m_root / "data.bin", m_data.substr(0, 1000)));
    ASSERT_TRUE(CreateMultipartDataFromFilepath(m_root.FilePath("first"), m_root.FilePath("data.bin"), CXString(), 125));
    for (int k = 1; k <= 10; ++k)
        EXPECT_EQ(FileSize(m_root / ("first/patch-" + std::to_string(k) + ".bin")), 125) << k;
    EXPECT_EQ(FileSize(m_root / "first/patch-11.bin"), -1);
    // Written by the writer, checked by the joiner against a hand-made segment's layout.
    EXPECT_EQ(OrvaneTestReadFile(m_root / "first/patch-3.bin"), Segment("", 2, 10, m_data.substr(200, 100)));
    ASSERT_TRUE(Join());
    EXPECT_EQ(Joined(), m_data.substr(0, 1000));
}

struct LimitRow {
    const char* name;
    size_t idLength;
    size_t sourceSize;
    uint64_t limit;
    bool accepted;
    int segments;
};
// The row's name where GoogleTest and CTest print the parameter.
void PrintTo(const LimitRow& row, std::ostream* out) { *out << row.name; }

const LimitRow kLimitRows[] = {
    {"OneThousandSegmentsAreTooMany", 0, 1000, 26, false, 0},
    {"ALimitOfTheHeaderSizeIsRefused", 0, 1000, 25, false, 0},
    {"ZeroIsRefused", 0, 1000, 0, false, 0},
    {"AnEmptySourceCannotBeSplit", 0, 0, 125, false, 0},
    {"ExactlyOneHundredAndTwentySeven", 0, 127, 26, true, 127},
    {"OneByteFewerPerSegmentThanNeeded", 0, 128, 26, false, 0},
    // An id of 255 bytes or more takes the long prefix: the header is 29 + n, not 25 + n.
    {"LongIdHeaderSizeIsRefused", 300, 50, 329, false, 0},
    {"LongIdOneByteAboveTheHeader", 300, 50, 330, true, 50},
    {"LongIdTenBytesPerSegment", 300, 50, 339, true, 5},
    {"IdOf254KeepsTheShortPrefix", 254, 10, 280, true, 10},
};

class PatchSegmentLimits : public PatchSegments, public testing::WithParamInterface<LimitRow> {};

TEST_P(PatchSegmentLimits, Split)
{
    const LimitRow& row = GetParam();
    const std::string id(row.idLength, 'i');
    ASSERT_TRUE(OrvaneTestWriteFile(m_root / "data.bin", m_data.substr(0, row.sourceSize)));
    EXPECT_EQ(CreateMultipartDataFromFilepath(m_root.FilePath("first"), m_root.FilePath("data.bin"),
                                              CXString(id.c_str()), row.limit),
              row.accepted);
    if (!row.accepted) {
        EXPECT_EQ(FileSize(m_root / "first/patch-1.bin"), -1);
        return;
    }
    for (int k = 1; k <= row.segments; ++k)
        EXPECT_LE(FileSize(m_root / ("first/patch-" + std::to_string(k) + ".bin")), static_cast<long long>(row.limit));
    EXPECT_EQ(FileSize(m_root / ("first/patch-" + std::to_string(row.segments + 1) + ".bin")), -1);
    ASSERT_TRUE(Join(id));
    EXPECT_EQ(Joined(), m_data.substr(0, row.sourceSize));
}

INSTANTIATE_TEST_SUITE_P(Table, PatchSegmentLimits, testing::ValuesIn(kLimitRows),
                         [](const testing::TestParamInfo<LimitRow>& info) { return std::string(info.param.name); });

TEST_F(PatchSegments, TheHeaderGrowsWithTheLongIdPrefix)
{
    EXPECT_EQ(GetPatchSegmentHeaderSize(0), 25u);
    EXPECT_EQ(GetPatchSegmentHeaderSize(254), 279u);
    EXPECT_EQ(GetPatchSegmentHeaderSize(255), 284u);
    EXPECT_EQ(Segment(std::string(255, 'x'), 0, 1, "").size(), 284u);
    EXPECT_EQ(S(GetPatchSegmentFileName(0)), "patch-1.bin");
}

// ---- Checking one segment ----

struct CheckRow {
    const char* name;
    std::string bytes;
    uint32_t expectedIndex;
    uint32_t countBefore;
    bool accepted;
};
// The row's name where GoogleTest and CTest print the parameter.
void PrintTo(const CheckRow& row, std::ostream* out) { *out << row.name; }

class PatchSegmentCheck : public PatchSegments, public testing::WithParamInterface<CheckRow> {};

TEST_P(PatchSegmentCheck, OneSegment)
{
    const CheckRow& row = GetParam();
    ASSERT_TRUE(OrvaneTestWriteFile(m_root / "segment.bin", row.bytes));
    CXStreamFile output;
    ASSERT_TRUE(output.Open((m_root / "out.bin").c_str(),
                            CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE | CXStreamFile::OPEN_TRUNCATE));
    (void)output.Write("prefix", 6);
    uint32_t count = row.countBefore;
    EXPECT_EQ(ProcessNextPatchSegment(output, m_root.FilePath("segment.bin"), CXString("set"), row.expectedIndex, count),
              row.accepted);
    output.Close();
    if (row.accepted) {
        EXPECT_EQ(OrvaneTestReadFile(m_root / "out.bin"), "prefixpayload");
        if (row.expectedIndex == 0) {
            EXPECT_EQ(count, 3u);
        }
    } else {
        // A refused file leaves the output and the expected count as they were.
        EXPECT_EQ(OrvaneTestReadFile(m_root / "out.bin"), "prefix");
        EXPECT_EQ(count, row.countBefore);
    }
}

const CheckRow kCheckRows[] = {
    {"FirstSegmentSetsTheCount", Segment("set", 0, 3, "payload"), 0, 1, true},
    {"LaterSegmentWithTheSameCount", Segment("set", 1, 3, "payload"), 1, 3, true},
    {"LaterSegmentWithAnotherCount", Segment("set", 1, 4, "payload"), 1, 3, false},
    {"WrongIndex", Segment("set", 2, 3, "payload"), 1, 3, false},
    {"WrongId", Segment("sex", 0, 3, "payload"), 0, 1, false},
    {"IdOfAnotherLength", Segment("settle", 0, 3, "payload"), 0, 1, false},
    {"WrongVersion", Segment("set", 0, 3, "payload", 1), 0, 1, false},
    {"WrongMagic", "OrVb" + Segment("set", 0, 3, "payload").substr(4), 0, 1, false},
    {"ACountOfZero", Segment("set", 0, 0, "payload"), 0, 1, false},
    {"Empty", "", 0, 1, false},
    {"HeaderCutShort", Segment("set", 0, 3, "payload").substr(0, 20), 0, 1, false},
    // The declared length is checked against the file before anything is copied.
    {"PayloadShorterThanDeclared", Segment("set", 0, 3, "payload", 0, 8), 0, 1, false},
    {"HugeDeclaredLength", Segment("set", 0, 3, "payload", 0, ~0ull - 1), 0, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Table, PatchSegmentCheck, testing::ValuesIn(kCheckRows),
                         [](const testing::TestParamInfo<CheckRow>& info) { return std::string(info.param.name); });

TEST_F(PatchSegments, AMissingSegmentFileIsRefused)
{
    CXStreamFile output;
    ASSERT_TRUE(output.Open((m_root / "out.bin").c_str(),
                            CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE | CXStreamFile::OPEN_TRUNCATE));
    uint32_t count = 1;
    EXPECT_FALSE(ProcessNextPatchSegment(output, m_root.FilePath("none.bin"), CXString(), 0, count));
}

// ---- Joining ----

TEST_F(PatchSegments, ASetOfOneJoinsToItsPayload)
{
    WriteSet(m_root / "first", 1);
    std::vector<float> fractions;
    ASSERT_TRUE(Join("", &fractions));
    EXPECT_EQ(Joined(), m_data);
    EXPECT_EQ(fractions, std::vector<float>({0.0f}));
}

TEST_F(PatchSegments, SegmentsJoinInOrderWithProgress)
{
    WriteSet(m_root / "first", 4, "data-set");
    std::vector<float> fractions;
    ASSERT_TRUE(Join("data-set", &fractions));
    EXPECT_EQ(Joined(), m_data);
    // Before the first segment the count is not known yet (1).
    EXPECT_EQ(fractions, std::vector<float>({0.0f, 0.25f, 0.5f, 0.75f}));
}

TEST_F(PatchSegments, ACountMismatchIsRefusedAndTheSearchGoesOnAtTheVolumes)
{
    std::vector<std::string> pieces = Pieces(3);
    WriteSegment(m_root / "first", 0, Segment("", 0, 3, pieces[0]));
    WriteSegment(m_root / "first", 1, Segment("", 1, 2, pieces[1]));  // another set's count
    WriteSegment(m_root / "first", 2, Segment("", 2, 3, pieces[2]));
    ASSERT_EQ(mkdir((m_root / "volume").c_str(), 0755), 0);
    WriteSegment(m_root / "volume", 1, Segment("", 1, 3, pieces[1]));
    AddVolume(m_root / "volume");
    PromptWith({});
    ASSERT_TRUE(Join());
    EXPECT_EQ(Joined(), m_data);
    EXPECT_TRUE(m_asked.empty());
}

TEST_F(PatchSegments, OnlyTrustedVolumeRootsAreSearched)
{
    std::vector<std::string> pieces = Pieces(2);
    WriteSegment(m_root / "first", 0, Segment("", 0, 2, pieces[0]));
    struct Root {
        const char* name;
        mode_t mode;
        const char* type;
    };
    // Each root holds the right segment, but others could have put it there.
    for (const Root& root : {Root{"open", 0777, "ext4"}, Root{"group", 0775, "ext4"}, Root{"scratch", 0755, "tmpfs"},
                             Root{"memory", 0755, "ramfs"}}) {
        std::string folder = m_root / root.name;
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chmod(folder.c_str(), root.mode), 0);
        WriteSegment(folder, 1, Segment("", 1, 2, pieces[1]));
        AddVolume(folder, root.type);
        EXPECT_FALSE(IsTrustedPatchSegmentVolume(m_volumes.back())) << root.name;
    }
    // A trusted root whose file others can write, and one whose segment is a link.
    ASSERT_EQ(mkdir((m_root / "writable-file").c_str(), 0755), 0);
    WriteSegment(m_root / "writable-file", 1, Segment("", 1, 2, pieces[1]));
    ASSERT_EQ(chmod((m_root / "writable-file/patch-2.bin").c_str(), 0666), 0);
    AddVolume(m_root / "writable-file");
    ASSERT_EQ(mkdir((m_root / "linked").c_str(), 0755), 0);
    WriteSegment(m_root / "elsewhere", 1, Segment("", 1, 2, pieces[1]));
    ASSERT_EQ(symlink((m_root / "elsewhere/patch-2.bin").c_str(), (m_root / "linked/patch-2.bin").c_str()), 0);
    AddVolume(m_root / "linked");
    EXPECT_TRUE(IsTrustedPatchSegmentVolume(m_volumes.back()));

    PromptWith({});
    EXPECT_FALSE(Join());
    EXPECT_EQ(m_asked, std::vector<unsigned int>({2}));
    EXPECT_EQ(m_texts, std::vector<std::string>({"Where is segment 2?"}));

    // The same segment at a trusted root is taken like one in the first folder.
    ASSERT_EQ(mkdir((m_root / "trusted").c_str(), 0755), 0);
    WriteSegment(m_root / "trusted", 1, Segment("", 1, 2, pieces[1]));
    AddVolume(m_root / "trusted");
    m_asked.clear();
    ASSERT_TRUE(Join());
    EXPECT_EQ(Joined(), m_data);
    EXPECT_TRUE(m_asked.empty());
}

TEST_F(PatchSegments, TheUserIsAskedAgainAndHisFolderIsSearchedFirstAfterwards)
{
    std::vector<std::string> pieces = Pieces(4);
    WriteSegment(m_root / "first", 0, Segment("", 0, 4, pieces[0]));
    WriteSegment(m_root / "elsewhere", 1, Segment("", 1, 4, pieces[1]));
    WriteSegment(m_root / "elsewhere", 2, Segment("", 2, 4, pieces[2]));
    // The third and fourth lie only beside the picked second: the prompt, which answers three times
    // for the second and then cancels, is not asked for them.
    WriteSegment(m_root / "elsewhere", 3, Segment("", 3, 4, pieces[3]));
    ASSERT_TRUE(OrvaneTestWriteFile(m_root / "wrong.bin", Segment("", 2, 4, pieces[2])));
    PromptWith({m_root / "wrong.bin", m_root / "missing.bin", m_root / "elsewhere/patch-2.bin"});
    ASSERT_TRUE(Join());
    EXPECT_EQ(Joined(), m_data);
    EXPECT_EQ(m_asked, std::vector<unsigned int>({2, 2, 2}));
}

TEST_F(PatchSegments, CancellingThePromptOrHavingNoneEndsTheJoin)
{
    WriteSet(m_root / "elsewhere", 2);
    std::rename((m_root / "elsewhere/patch-1.bin").c_str(), (m_root / "first/patch-1.bin").c_str());
    EXPECT_FALSE(Join());  // no prompt registered: nobody to ask
    PromptWith({});
    EXPECT_FALSE(Join());
    EXPECT_EQ(m_asked, std::vector<unsigned int>({2}));
}

TEST_F(PatchSegments, AnOutputThatCannotBeCreatedEndsTheJoin)
{
    WriteSet(m_root / "first", 1);
    EXPECT_FALSE(CopyMultipartDataToFilepath(m_root.FilePath("no-folder/joined.bin"), m_root.FilePath("first"),
                                             CXString(), PatchSegmentProgressFunction()));
}

// A payload whose copy fails half-way (the output may not grow past a limit) is cut back out of the
// output; the segment picked again after the limit is lifted lands right after the first payload.
TEST_F(PatchSegments, APayloadNotCopiedInFullIsCutBack)
{
    std::vector<std::string> pieces = {RandomBytes(m_random, 40000), RandomBytes(m_random, 40000)};
    WriteSegment(m_root / "first", 0, Segment("", 0, 2, pieces[0]));
    WriteSegment(m_root / "elsewhere", 1, Segment("", 1, 2, pieces[1]));

    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    std::vector<long long> sizes;
    int calls = 0;
    SetPatchSegmentPromptFunction([&](unsigned int, const CXString&) {
        sizes.push_back(FileSize(m_root / "joined.bin"));
        if (++calls == 2)
            setrlimit(RLIMIT_FSIZE, &before);
        return calls <= 2 ? m_root.FilePath("elsewhere/patch-2.bin") : CXFilePath();
    });
    bool joined = Join();
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previous);

    ASSERT_TRUE(joined);
    EXPECT_EQ(calls, 2);
    // Asked again with only the first payload in the output.
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1], 40000);
    EXPECT_EQ(Joined(), pieces[0] + pieces[1]);
}

// The joiner runs on a task's thread and waits while the main thread runs the prompt at its tick.
TEST_F(PatchSegments, ThePromptRunsOnTheMainThreadWhileTheJoinerWaits)
{
    WriteSet(m_root / "elsewhere", 2);
    std::rename((m_root / "elsewhere/patch-1.bin").c_str(), (m_root / "first/patch-1.bin").c_str());
    PromptWith({m_root / "elsewhere/patch-2.bin"});
    std::atomic<int> result{-1};
    std::thread joiner([&] { result = Join() ? 1 : 0; });
    EXPECT_TRUE(CXMainTickForTesting::TickUntil([&] { return result.load() >= 0; }));
    joiner.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(Joined(), m_data);
}

} // namespace
