// The file choosers through the platform chooser's seam: what they ask for, what they keep of the
// answer, the front window afterwards, and the patch engine's segment prompt answered with them.
#include "widgets/CXFileNav.h"
#include "widgets/CXFileNavPatchSegmentPrompt.h"

#include "concurrency/CXMainTickForTesting.h"
#include "concurrency/CXWorkerHost.h"
#include "patch/OrvanePatchSegments.h"
#include "patch/OrvaneTaskTestSupport.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/CageFileChooser.h"
#include "platform/qt/CageTestApplication.h"
#include "system/CXFileSystem.h"
#include "system/CXFileSystemInfo.h"
#include "system/CXLocalisedString.h"
#include "ui/CXUIWindow.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Makes an entry that Run keeps; one without isFileURL, or with an empty path, is dropped there.
CageFileChooserEntry FileEntry(const char* path)
{
    CageFileChooserEntry entry;
    entry.isFileURL = true;
    entry.path = CXString(path);
    return entry;
}

std::string Text(const CXString& s)
{
    // The length is passed along, so the copy does not depend on a terminating zero.
    return std::string(s.GetCString(), s.GetLength());
}

std::string Text(const CXFilePath& path)
{
    return path.c_str();
}

// Puts a runner in place of the platform chooser: it records the request, plays whatever should
// happen while the chooser is up, and returns the prepared answer at once. No dialog appears, and
// a test reads both sides of the exchange.
class FileNavTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CageFileChooser::SetRunnerForTesting([this](const CageFileChooserRequest& request) {
            // A copy is kept, because the request is a local of Exec and is gone when the test
            // looks at it.
            m_requests.push_back(request);
            // This runs inside Exec, after the front window has been remembered and before it is
            // brought back.
            if (m_during)
                m_during();
            return m_answer;
        });
    }
    // The runner captures the fixture, so it has to be taken out before the fixture goes.
    void TearDown() override { CageFileChooser::SetRunnerForTesting(nullptr); }

    void Answer(std::vector<CageFileChooserEntry> entries)
    {
        m_answer.accepted = true;
        m_answer.entries = std::move(entries);
    }
    // A default answer is not accepted, which is how Run sees a cancel.
    void Cancel() { m_answer = CageFileChooserAnswer(); }

    std::vector<CageFileChooserRequest> m_requests;
    CageFileChooserAnswer m_answer;
    std::function<void()> m_during;
};

TEST_F(FileNavTest, ACancelledChooserForgetsTheEarlierAnswer)
{
    CXFileNavOpen chooser;
    Answer({FileEntry("/tmp/a.txt")});
    chooser.Exec();
    EXPECT_EQ(Text(chooser.GetFile()), "/tmp/a.txt");
    Cancel();
    // The same chooser runs twice, so a path left over from the first answer would show up here.
    chooser.Exec();
    EXPECT_FALSE(chooser.GetFile());
    CXArray<CXFilePath> files;
    // Starts with an entry of its own to show that GetFiles replaces the array and does not append
    // to it.
    files.Append(CXFilePath("/stale"));
    chooser.GetFiles(files);
    EXPECT_EQ(files.GetCount(), 0u);
}

TEST_F(FileNavTest, MultipleChoicesKeepTheirOrderAndOnlyLocalFiles)
{
    CXFileNavOpen chooser;
    chooser.m_allowsMultipleSelection = true;
    // isFileURL is left at its default, so this entry stands for an address that is not a local
    // file.
    CageFileChooserEntry web;
    web.path = CXString("https://example.invalid/x");
    Answer({FileEntry("/b/second"), web, FileEntry("/a/first")});
    chooser.Exec();
    CXArray<CXFilePath> files;
    chooser.GetFiles(files);
    // Three entries are answered and the middle one is dropped; the two left keep the chooser's
    // order, not an alphabetical one.
    ASSERT_EQ(files.GetCount(), 2u);
    EXPECT_EQ(Text(files[0]), "/b/second");
    EXPECT_EQ(Text(files[1]), "/a/first");
    EXPECT_EQ(Text(chooser.GetFile()), "/b/second");
}

// One set of switches for the open chooser. leaveAliases is the member's sense, so the request is
// expected to carry its opposite in resolvesAliases.
struct ModeRow {
    const char* name;
    bool files;
    bool folders;
    bool multiple;
    bool leaveAliases;
};

class FileNavModeTest : public FileNavTest, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(FileNavModeTest, TheSwitchesReachTheChooser)
{
    const ModeRow& row = GetParam();
    CXFileNavOpen chooser;
    chooser.m_canChooseFiles = row.files;
    chooser.m_canChooseFolders = row.folders;
    chooser.m_allowsMultipleSelection = row.multiple;
    chooser.m_leaveAliasesUnresolved = row.leaveAliases;
    Answer({FileEntry("/chosen")});
    chooser.Exec();
    ASSERT_EQ(m_requests.size(), 1u);
    const CageFileChooserRequest& request = m_requests[0];
    EXPECT_EQ(request.kind, CageFileChooserRequest::kOpen);
    EXPECT_EQ(request.canChooseFiles, row.files);
    EXPECT_EQ(request.canChooseFolders, row.folders);
    EXPECT_EQ(request.allowsMultipleSelection, row.multiple);
    EXPECT_EQ(request.resolvesAliases, !row.leaveAliases);
    EXPECT_EQ(Text(chooser.GetFile()), "/chosen");
}

// The first row repeats the class defaults; the last one alone turns link resolving off, so
// resolvesAliases is false there and true in the other three.
INSTANTIATE_TEST_SUITE_P(Modes, FileNavModeTest,
                         ::testing::Values(ModeRow{"DefaultsOneFile", true, false, false, false},
                                           ModeRow{"FolderOnly", false, true, false, false},
                                           ModeRow{"FilesAndFolders", true, true, false, false},
                                           ModeRow{"ManyFilesLinksKept", true, false, true, true}),
                         [](const ::testing::TestParamInfo<ModeRow>& info) { return std::string(info.param.name); });

TEST_F(FileNavTest, PromptAndTypesReachTheChooserOnlyWhenSet)
{
    CXFileNavOpen plain;
    // No answer was prepared, so this run counts as cancelled; the request is recorded all the
    // same, and it is all this test looks at.
    plain.Exec();
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_TRUE(m_requests[0].message.IsEmpty());
    EXPECT_TRUE(m_requests[0].allowedFileTypes.empty()) << "no types: any file";

    CXFileNavOpen typed;
    typed.SetPrompt(CXString("Pick the product"));
    typed.SetLegalFileTypes({CXString("app"), CXString("bin")});
    typed.SetLegalFileTypes(typed.GetLegalFileTypes()); // its own list changes nothing
    typed.Exec();
    ASSERT_EQ(m_requests.size(), 2u);
    EXPECT_EQ(Text(m_requests[1].message), "Pick the product");
    ASSERT_EQ(m_requests[1].allowedFileTypes.size(), 2u);
    EXPECT_EQ(Text(m_requests[1].allowedFileTypes[1]), "bin");
}

struct SuggestionRow {
    const char* name;
    const char* path;
    const char* expected;
};

class FileNavSuggestionTest : public FileNavTest, public ::testing::WithParamInterface<SuggestionRow> {};

// Follows a path through SetFilenameSuggestion into the request. The answered path differs from
// the suggestion, which shows that GetFile reports the user's choice and not the proposal.
TEST_P(FileNavSuggestionTest, TheSaveChooserProposesTheSafeName)
{
    CXFileNavSave chooser;
    chooser.SetFilenameSuggestion(CXFilePath(GetParam().path));
    Answer({FileEntry("/saved/here")});
    chooser.Exec();
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_EQ(m_requests[0].kind, CageFileChooserRequest::kSave);
    EXPECT_EQ(Text(m_requests[0].suggestedName), GetParam().expected);
    EXPECT_EQ(Text(chooser.GetFile()), "/saved/here");
}

// In "a:b\x01" the colon and the control byte each become an underscore, giving "a_b_"; a leading
// dot is replaced in the same way, and an empty path falls back to "Untitled".
INSTANTIATE_TEST_SUITE_P(Names, FileNavSuggestionTest,
                         ::testing::Values(SuggestionRow{"LastElement", "/home/u/report.txt", "report.txt"},
                                           SuggestionRow{"LeadingDot", "/home/u/.hidden", "_hidden"},
                                           SuggestionRow{"ColonAndControl", "a:b\x01", "a_b_"},
                                           SuggestionRow{"EmptyPath", "", "Untitled"}),
                         [](const ::testing::TestParamInfo<SuggestionRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(FileNavTest, ACancelledSaveChooserAnswersTheEmptyPath)
{
    CXFileNavSave chooser;
    chooser.Exec();
    EXPECT_FALSE(chooser.GetFile());
}

// Adds real windows to the faked chooser, for the tests of which window is in front after Exec.
class FileNavWindowTest : public FileNavTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CXMainTickForTesting::EnsureStarted();
        FileNavTest::SetUp();
    }
    void TearDown() override
    {
        // The runner goes first, then the windows; the events their end leaves behind are worked
        // off before the next test.
        FileNavTest::TearDown();
        std::vector<CXUIWindow*> windows;
        CXUIWindow::GetWindowList(windows);
        for (CXUIWindow* w : windows)
            w->Kill();
        CageApplication::ProcessEventsForTesting();
    }
    CXUIWindow* ShowWindow(int left)
    {
        auto* window = new CXUIWindow();
        // The window is 300 wide, so lefts of 0 and 400 give 0 to 300 and 400 to 700, which do not
        // overlap.
        window->SetBounds(left, 100, left + 300, 300, UIElement::kAlignNear, UIElement::kAlignNear);
        window->Init();
        window->SetVisibility(true);
        // Showing takes effect through platform events, so they are processed before a test asks
        // for the front window.
        CageApplication::ProcessEventsForTesting();
        return window;
    }
};

TEST_F(FileNavWindowTest, TheFrontWindowComesBackAfterTheChooser)
{
    CXUIWindow* back = ShowWindow(0);
    CXUIWindow* front = ShowWindow(400);
    ASSERT_EQ(CXUIWindow::GetFrontWindow(false), front);
    // Brings the other window forward in the middle of the run; without Run's BringToFront it
    // would still be in front at the end.
    m_during = [back] {
        back->BringToFront(false);
        CageApplication::ProcessEventsForTesting();
        EXPECT_EQ(CXUIWindow::GetFrontWindow(false), back) << "another window came forward meanwhile";
    };
    CXFileNavOpen chooser;
    chooser.Exec();
    CageApplication::ProcessEventsForTesting();
    EXPECT_EQ(CXUIWindow::GetFrontWindow(false), front);
    EXPECT_TRUE(front->IsAppearingActive());
}

TEST_F(FileNavWindowTest, AFrontWindowThatDiedMeanwhileIsLeftAlone)
{
    ShowWindow(0);
    CXUIWindow* front = ShowWindow(400);
    // The window Run has remembered dies while the chooser is up. Its safe pointer turns null, so
    // nothing is raised, and the chosen path is kept all the same.
    m_during = [front] { front->Kill(); };
    Answer({FileEntry("/x")});
    CXFileNavOpen chooser;
    chooser.Exec();
    EXPECT_EQ(Text(chooser.GetFile()), "/x");
}

// The segment prompt, as the patch engine's joiner asks it: segment files in a folder the joiner does
// not look in, found through the chooser.
class SegmentPromptTest : public FileNavTest {
protected:
    void SetUp() override
    {
        CXMainTickForTesting::EnsureStarted();
        FileNavTest::SetUp();
        // The fixture's address is the key under which TearDown unloads the string again; $1 is
        // where the segment's number goes.
        CXLocalisedStringLoadPairs(this, {{"$please_select_segment", "Where is segment $1?"}});
        // The list stays empty, so the outcome does not depend on the volumes of the machine
        // running the test.
        CXFileSystem::SetVolumeListForTesting(&m_volumes);
        // Half the bytes are q and half r, so segments joined in the wrong order would not compare
        // equal.
        ASSERT_TRUE(OrvaneTestWriteFile(m_root / "data.bin", std::string(5000, 'q') + std::string(5000, 'r')));
        ASSERT_EQ(mkdir((m_root / "first").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_root / "elsewhere").c_str(), 0755), 0);
        ASSERT_TRUE(CreateMultipartDataFromFilepath(m_root.FilePath("elsewhere"), m_root.FilePath("data.bin"),
                                                    CXString("set"), 4000));
        // Registered last, once the folders and segments the prompt is about are in place.
        RegisterPatchSegmentPromptWithFileChooser();
    }
    void TearDown() override
    {
        UnregisterPatchSegmentPromptWithFileChooser();
        CXFileSystem::SetVolumeListForTesting(nullptr);
        CXLocalisedStringUnload(this);
        FileNavTest::TearDown();
    }
    bool Join()
    {
        // Looks for the segments in "first", which holds none, so the joiner has to ask.
        return CopyMultipartDataToFilepath(m_root.FilePath("joined.bin"), m_root.FilePath("first"), CXString("set"),
                                           PatchSegmentProgressFunction());
    }

    OrvaneTestFolder m_root;
    std::vector<CXFileSystemInfo> m_volumes;
};

TEST_F(SegmentPromptTest, TheChosenSegmentFileJoinsTheData)
{
    // The first segment is the answer to the one question asked; a second request would mean that
    // its folder was not searched for the rest.
    Answer({FileEntry((m_root / "elsewhere/patch-1.bin").c_str())});
    EXPECT_TRUE(Join());
    ASSERT_EQ(m_requests.size(), 1u) << "the rest is found beside the chosen one";
    EXPECT_EQ(Text(m_requests[0].message), "Where is segment 1?");
    EXPECT_TRUE(m_requests[0].canChooseFiles);
    EXPECT_FALSE(m_requests[0].canChooseFolders);
    EXPECT_EQ(OrvaneTestReadFile(m_root / "joined.bin"), std::string(5000, 'q') + std::string(5000, 'r'));
}

TEST_F(SegmentPromptTest, ACancelledChooserCancelsTheJoin)
{
    // The chooser then answers the empty path, which ends the join after a single question.
    Cancel();
    EXPECT_FALSE(Join());
    EXPECT_EQ(m_requests.size(), 1u);
}

} // namespace
