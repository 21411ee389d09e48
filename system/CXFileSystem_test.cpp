/*
 * Exercises CXFileSystem on real files and checks three things: the answered result code, what is
 * left on disk, and often the debug text. The fixture gives each test a scratch folder, and its
 * small helpers build and inspect files there without going through CXFileSystem, so a wrong
 * answer cannot hide itself. Failures that a real disk seldom gives are injected through a hook
 * that CXFileSystem consults before its system calls; the hook is shared by the whole process, so
 * it must be armed after the setup and cleared at the end. Atomic replacement and permission
 * parsing are driven by tables, one row per case.
 */
#include "system/CXFileSystem.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXTestTemporary.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A private folder per test, removed afterwards; the failure hook is always cleared.
class FileSystemTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X's inside the pattern itself, so the folder's real name is known
        // only after the call, and m_root is set from the changed string.
        std::string pattern = CXTestTemporaryPattern("cxfs_test_XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override
    {
        // The hook outlives the test that set it. One test's hook holds a reference to a local
        // counter, so a hook left in place would write to a dead variable when the next test runs.
        CXFileSystem::SetFailureHookForTesting(nullptr);
        std::error_code ignored;
        // Owner access is added back to the root folder first, since a folder that cannot be
        // listed or written cannot be emptied. Errors go to an error_code, so cleanup neither
        // throws nor fails a test.
        fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_root, ignored);
    }

    std::string Path(const std::string& name) const { return m_root + "/" + name; }
    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream out(Path(name), std::ios::binary);
        out << text;
    }
    std::string Read(const std::string& name) const
    {
        // A missing file reads as an empty string, the same as an empty file. Where absence
        // matters, the tests ask Present instead.
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Present(const std::string& name) const
    {
        struct stat st;
        // lstat looks at the name itself, so a link whose target is gone still counts as present.
        // With stat, a dangling link would look the same as a deleted one.
        return lstat(Path(name).c_str(), &st) == 0;
    }
    // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
    void MakeFolder(const std::string& name) const { ASSERT_EQ(mkdir(Path(name).c_str(), 0755), 0); }
    void MakeLink(const std::string& name, const std::string& target) const
    {
        ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0);
    }

    std::string m_root;
};

// --- Tests and deletion ---

TEST_F(FileSystemTest, ExistsAndIsDirectoryFollowLinks)
{
    Write("f", "x");
    MakeFolder("d");
    MakeLink("to-d", Path("d"));
    // The link itself is there but its target is not. Exists follows the link and so answers
    // false, while Present would answer true for the same name.
    MakeLink("dangling", Path("nothing"));
    EXPECT_TRUE(CXFileSystem::Exists(Path("f").c_str()));
    EXPECT_FALSE(CXFileSystem::IsDirectory(Path("f").c_str()));
    EXPECT_TRUE(CXFileSystem::IsDirectory(Path("d").c_str()));
    EXPECT_TRUE(CXFileSystem::IsDirectory(Path("to-d").c_str()));
    EXPECT_FALSE(CXFileSystem::Exists(Path("dangling").c_str()));

    CXDebugCapture capture;
    EXPECT_FALSE(CXFileSystem::IsDirectory(Path("missing").c_str()));
    EXPECT_TRUE(capture.Prints().empty());
    // A path below a plain file fails with ENOTDIR, not ENOENT. A name that is merely missing is
    // an ordinary no and prints nothing, while this one is reported.
    EXPECT_FALSE(CXFileSystem::IsDirectory(Path("f/below-a-file").c_str()));
    EXPECT_TRUE(capture.HasPrint("CXFileSystem::IsDirectory> stat(\"" + Path("f/below-a-file") + "\") returned error"));
}

TEST_F(FileSystemTest, DeleteAnswers)
{
    CXDebugCapture capture;
    // Delete treats a missing name as a quiet answer, with no print. DeletePlainFile gives the
    // same NotFound further down but does report it, so the two must not be merged without regard
    // to their output.
    EXPECT_EQ(CXFileSystem::Delete(Path("missing").c_str()), CXResultCode::NotFound);
    EXPECT_TRUE(capture.Prints().empty());

    MakeFolder("full");
    Write("full/x", "1");
    // rmdir refuses a folder that still has entries, and that refusal comes back as NodeBusy. Once
    // full/x is gone the same call succeeds, so Delete takes both files and empty folders but
    // never empties a folder by itself.
    EXPECT_EQ(CXFileSystem::Delete(Path("full").c_str()), CXResultCode::NodeBusy);
    EXPECT_TRUE(capture.HasPrint("CXFileSystem::Delete> rmdir(\"" + Path("full") + "\") returned error"));

    EXPECT_TRUE(CXFileSystem::Delete(Path("full/x").c_str()).IsOK());
    EXPECT_TRUE(CXFileSystem::Delete(Path("full").c_str()).IsOK());
    EXPECT_FALSE(Present("full"));

    Write("f", "x");
    EXPECT_TRUE(CXFileSystem::DeletePlainFile(Path("f").c_str()).IsOK());
    EXPECT_EQ(CXFileSystem::DeletePlainFile(Path("f").c_str()), CXResultCode::NotFound);
    EXPECT_TRUE(capture.HasPrint("CXFileSystem::DeletePlainFile> unlink(\"" + Path("f") + "\") returned error"));
}

// Paths that name nothing or the root are refused before anything is touched. The working directory
// is a scratch folder so that a wrong answer for "." could not reach anything that matters.
TEST_F(FileSystemTest, DeleteTreeRefusesEmptyAndRoot)
{
    MakeFolder("cwd");
    Write("cwd/keep", "k");
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    ASSERT_EQ(chdir(Path("cwd").c_str()), 0);
    // The paths are judged by what they fold to: "a/.." comes down to the current folder and
    // "/x/.." to the root. No folder "a" was made in cwd, yet the answer is AccessDenied and not
    // NotFound.
    const char* refused[] = {"", "/", ".", "./", "a/..", "/..", "//", "/../..", "/x/..", "/./", "/tmp/.."};
    for (const char* path : refused)
        EXPECT_EQ(CXFileSystem::DeleteTree(path), CXResultCode::AccessDenied) << path;
    EXPECT_EQ(CXFileSystem::DeleteTree(nullptr), CXResultCode::AccessDenied);
    // The working directory belongs to the whole process. Without going back, later tests would
    // start inside a folder that TearDown removes.
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(Read("cwd/keep"), "k");
}

TEST_F(FileSystemTest, DeleteTreeRemovesEverythingBelow)
{
    MakeFolder("t");
    MakeFolder("t/a");
    MakeFolder("t/a/b");
    MakeFolder("t/empty");
    Write("t/a/b/deep", "1");
    Write("t/a/f", "2");
    // A name starting with a dot is easily skipped when listing a folder. If it were, the final
    // rmdir of t would fail because the folder is not empty.
    Write("t/.hidden", "3");
    EXPECT_TRUE(CXFileSystem::DeleteTree(Path("t").c_str()).IsOK());
    EXPECT_FALSE(Present("t"));

    Write("plain", "x");
    EXPECT_TRUE(CXFileSystem::DeleteTree(Path("plain").c_str()).IsOK());
    EXPECT_FALSE(Present("plain"));
    EXPECT_EQ(CXFileSystem::DeleteTree(Path("missing").c_str()), CXResultCode::NotFound);

    // ".." inside the path is folded first.
    MakeFolder("u");
    MakeFolder("u/v");
    // The path u/v/../v folds to u/v, so only v goes and its parent u stays.
    EXPECT_TRUE(CXFileSystem::DeleteTree((Path("u/v") + "/../v").c_str()).IsOK());
    EXPECT_TRUE(Present("u"));
    EXPECT_FALSE(Present("u/v"));
}

TEST_F(FileSystemTest, DeleteTreeNeverFollowsLinks)
{
    MakeFolder("outside");
    Write("outside/precious", "p");
    MakeFolder("t");
    // Both links use full paths, so following either one would reach the real file outside the
    // tree. The folder link checks the descent, the file link checks the unlinking.
    MakeLink("t/to-outside", Path("outside"));
    MakeLink("t/to-file", Path("outside/precious"));
    MakeLink("top-link", Path("outside"));

    // A link at the top is removed as a link.
    EXPECT_TRUE(CXFileSystem::DeleteTree(Path("top-link").c_str()).IsOK());
    EXPECT_FALSE(Present("top-link"));
    EXPECT_EQ(Read("outside/precious"), "p");

    // Links inside the tree are removed, their targets stay.
    EXPECT_TRUE(CXFileSystem::DeleteTree(Path("t").c_str()).IsOK());
    EXPECT_FALSE(Present("t"));
    EXPECT_EQ(Read("outside/precious"), "p");
}

// A mount inside the tree (another file system, or a bind mount of a folder elsewhere on the same
// one) is never entered: what it shows stays. Run in a child with a mount namespace of its own, so
// the mounts vanish with it.
TEST_F(FileSystemTest, DeleteTreeNeverCrossesIntoAnotherMount)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    MakeFolder("outside");
    Write("outside/precious", "p");
    MakeFolder("t");
    MakeFolder("t/tmpfs");
    MakeFolder("t/bind");
    Write("t/plain", "x");
    // The mounts are made in a child process because unshare changes the process that calls it.
    // The child cannot report through gtest to the parent, so it hands back its findings as bits
    // in its exit code.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 10;
        // A new mount namespace alone is not enough: where the root mount is shared, new mounts
        // would spread back to the parent's namespace. Making everything below "/" private first
        // keeps them in the child.
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("none", Path("t/tmpfs").c_str(), "tmpfs", 0, "size=64k") == 0 &&
            mount(Path("outside").c_str(), Path("t/bind").c_str(), nullptr, MS_BIND, nullptr) == 0) {
            int fd = open(Path("t/tmpfs/kept").c_str(), O_WRONLY | O_CREAT, 0644);
            close(fd);
            code = 0;
            if (CXFileSystem::DeleteTree(Path("t").c_str()).IsOK())
                code |= 1;  // it cannot have removed the mount points
            struct stat st;
            if (lstat(Path("outside/precious").c_str(), &st) != 0)
                code |= 2;
            // The tmpfs content can be seen only in the child's namespace and disappears with it,
            // so this check has to be made here and not in the parent.
            if (lstat(Path("t/tmpfs/kept").c_str(), &st) != 0)
                code |= 4;
            if (lstat(Path("t/plain").c_str(), &st) == 0)
                code |= 8;  // the rest of the tree goes
        }
        // _exit ends the child at once. A plain return would run the fixture's TearDown and the
        // rest of the test program a second time in the child.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered OK, 2: the bind mount's file went, 4: the tmpfs file went, "
                                          "8: the rest stayed, 10: no mount";
    // The bind mount showed this very folder, so a deletion that had entered t/bind would have
    // removed the real file. It is read again here from outside the child's namespace.
    EXPECT_EQ(Read("outside/precious"), "p");
}

TEST_F(FileSystemTest, DeleteTreeGoesOnPastAFailureAndAnswersTheFirst)
{
    MakeFolder("t");
    Write("t/a", "1");
    Write("t/b", "2");
    Write("t/c", "3");
    std::string stuck = Path("t/b");
    // A hook returns 0 to let the call go ahead, or an errno value to make it fail with that
    // error. Here only the unlink of t/b fails; the two other files must still go, whichever order
    // the folder lists them in.
    CXFileSystem::SetFailureHookForTesting([stuck](CXFileSystem::Call call, const char* path, const char*) {
        return call == CXFileSystem::Call::Unlink && stuck == path ? EIO : 0;
    });
    CXDebugCapture capture;
    // Two things fail here: the unlink of t/b with EIO, and then the rmdir of t, which still holds
    // t/b. The rmdir alone would answer NodeBusy, as in DeleteAnswers; DataLost shows that the
    // first error is kept.
    EXPECT_EQ(CXFileSystem::DeleteTree(Path("t").c_str()), CXResultCode::DataLost);
    EXPECT_TRUE(capture.HasPrint("CXFileSystem::DeletePlainFile> unlink(\"" + stuck + "\") returned error 5"));
    EXPECT_TRUE(capture.HasPrint("CXFileSystem::Delete> rmdir(\"" + Path("t") + "\") returned error"));
    EXPECT_FALSE(Present("t/a"));
    EXPECT_TRUE(Present("t/b"));
    EXPECT_FALSE(Present("t/c"));
}

TEST_F(FileSystemTest, MakeDirectoryAnswers)
{
    CXDebugCapture capture;
    EXPECT_TRUE(CXFileSystem::MakeDirectory(Path("d").c_str()).IsOK());
    // A name already taken, by a folder or by a file, is answered without a print, so callers can
    // use this call to make sure a folder is there. A missing parent is reported, and no parents
    // are made on the way.
    EXPECT_EQ(CXFileSystem::MakeDirectory(Path("d").c_str()), CXResultCode::DuplicateNode);
    Write("f", "x");
    EXPECT_EQ(CXFileSystem::MakeDirectory(Path("f").c_str()), CXResultCode::DuplicateNode);
    EXPECT_TRUE(capture.Prints().empty());
    EXPECT_EQ(CXFileSystem::MakeDirectory(Path("a/b").c_str()), CXResultCode::NotFound);
    EXPECT_TRUE(capture.HasPrint("CXFileSystem::MakeDirectory> mkdir(\"" + Path("a/b") + "\") returned error 2"));
}

TEST_F(FileSystemTest, RenameReportsBothPaths)
{
    Write("from", "x");
    // The destination comes first and the source second, while the printed message names them in
    // the order of the system call, source first.
    EXPECT_TRUE(CXFileSystem::Rename(Path("to").c_str(), Path("from").c_str()).IsOK());
    EXPECT_EQ(Read("to"), "x");

    // Counting starts when the hook is armed, so the successful rename above is not counted and
    // the next one is call 1. EXDEV is 18, the errno in the expected text.
    CXFileSystem::FailNthCallForTesting(CXFileSystem::Call::Rename, 1, EXDEV);
    CXDebugCapture capture;
    EXPECT_EQ(CXFileSystem::Rename(Path("again").c_str(), Path("to").c_str()), CXResultCode::ParamErr);
    EXPECT_TRUE(capture.HasPrint("CXFileSystem::Rename> result -5 (errno 18) from rename(\"" + Path("to") + "\", \"" +
                                 Path("again") + "\")"));
    EXPECT_EQ(Read("to"), "x");
}

// --- Atomic replacement: every branch ---

struct ReplaceRow {
    // The name becomes the last part of the gtest test name, so it must be unique in the table and
    // hold only letters and digits.
    const char* name;
    bool targetBefore;  // a target file "old" exists
    bool backupBefore;  // a leftover target.abku "stale" exists
    // What a number means depends on the target. With one, call 1 moves target to target.abku and
    // call 2 moves source to target; without one, call 1 is already the placing move. Only the
    // numbered call fails, so after a failing call 2 the move back is call 3 and goes through.
    unsigned failRename; // 0: none; 1 or 2: that rename call fails
    int32_t result;
    const char* targetAfter; // content, or null for absent
    bool backupAfter;
};

// Follow SecondMoveFails: "old" goes to target.abku, placing "new" fails with EACCES, and the
// backup returns, so target reads "old", no backup is left and the answer is AccessDenied. No row
// leaves a backup behind, whether it succeeds or fails.
const ReplaceRow kReplaceRows[] = {
    {"NoTarget", false, false, 0, CXResultCode::OK, "new", false},
    {"NoTargetLeftoverBackupGoes", false, true, 0, CXResultCode::OK, "new", false},
    {"ReplacesTarget", true, false, 0, CXResultCode::OK, "new", false},
    {"ReplacesTargetLeftoverBackupGoes", true, true, 0, CXResultCode::OK, "new", false},
    // The old file cannot become the backup: nothing changes but the source goes.
    {"FirstMoveFails", true, false, 1, CXResultCode::AccessDenied, "old", false},
    // The new file cannot take the name: the backup moves back.
    {"SecondMoveFails", true, false, 2, CXResultCode::AccessDenied, "old", false},
    // Without a target the only move is the placing one.
    {"PlacingMoveFailsWithoutTarget", false, false, 1, CXResultCode::AccessDenied, nullptr, false},
};

class AtomicReplace : public FileSystemTest, public testing::WithParamInterface<ReplaceRow> {};

TEST_P(AtomicReplace, Branch)
{
    const ReplaceRow& row = GetParam();
    if (row.targetBefore)
        Write("target", "old");
    if (row.backupBefore)
        Write("target.abku", "stale");
    Write("source", "new");
    // Write does not pass through the hook, and arming comes after the files are in place, so the
    // count covers only the renames made by AtomicReplace.
    if (row.failRename)
        CXFileSystem::FailNthCallForTesting(CXFileSystem::Call::Rename, row.failRename, EACCES);
    CXDebugCapture capture;
    EXPECT_EQ(CXFileSystem::AtomicReplace(CXFilePath(Path("target").c_str()), CXFilePath(Path("source").c_str())),
              row.result);
    if (row.targetAfter)
        EXPECT_EQ(Read("target"), row.targetAfter);
    else
        EXPECT_FALSE(Present("target"));
    EXPECT_EQ(Present("target.abku"), row.backupAfter);
    EXPECT_FALSE(Present("source")) << "the source is consumed in every case";
}

// A row prints as its name in test lists and failure reports, not as raw bytes.
void PrintTo(const ReplaceRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(CXFileSystem, AtomicReplace, testing::ValuesIn(kReplaceRows),
                         [](const testing::TestParamInfo<ReplaceRow>& info) { return info.param.name; });

TEST_F(FileSystemTest, AtomicReplaceCleanupPutsTheBackupBack)
{
    CXFilePath target(Path("target").c_str());
    // A crash between the two moves leaves only the backup.
    Write("target.abku", "old");
    EXPECT_TRUE(CXFileSystem::AtomicReplaceCleanup(target).IsOK());
    EXPECT_EQ(Read("target"), "old");
    EXPECT_FALSE(Present("target.abku"));

    // Both present: nothing changes.
    Write("target.abku", "older");
    // When a target exists it wins, and the backup is left lying there. AtomicReplace is the one
    // that clears such a leftover, as the rows with backupBefore show.
    EXPECT_TRUE(CXFileSystem::AtomicReplaceCleanup(target).IsOK());
    EXPECT_EQ(Read("target"), "old");
    EXPECT_EQ(Read("target.abku"), "older");

    // Neither present: OK, nothing made.
    CXFilePath other(Path("other").c_str());
    EXPECT_TRUE(CXFileSystem::AtomicReplaceCleanup(other).IsOK());
    EXPECT_FALSE(Present("other"));

    // A failing restore is answered.
    ASSERT_EQ(unlink(Path("target").c_str()), 0);
    CXFileSystem::FailNthCallForTesting(CXFileSystem::Call::Rename, 1, EIO);
    CXDebugCapture capture;
    EXPECT_EQ(CXFileSystem::AtomicReplaceCleanup(target), CXResultCode::DataLost);
    EXPECT_TRUE(capture.HasPrint("CXFileSystem::Rename> result -6 (errno 5)"));
    EXPECT_TRUE(Present("target.abku"));
}

// --- Copying ---

TEST_F(FileSystemTest, CopyIsExclusiveAndKeepsMetadataWhenAsked)
{
    Write("src", "payload");
    ASSERT_EQ(chmod(Path("src").c_str(), 0751), 0);
    // utimes takes the access time first and the modification time second, so 1100000000 is the
    // value to find on the copy. Both lie far in the past, so a copy stamped with the current time
    // cannot match.
    timeval times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimes(Path("src").c_str(), times), 0);

    EXPECT_TRUE(CXFileSystem::Copy(CXFilePath(Path("plain").c_str()), CXFilePath(Path("src").c_str()), false).IsOK());
    EXPECT_EQ(Read("plain"), "payload");
    EXPECT_TRUE(CXFileSystem::Copy(CXFilePath(Path("meta").c_str()), CXFilePath(Path("src").c_str()), true).IsOK());
    struct stat st;
    ASSERT_EQ(stat(Path("meta").c_str(), &st), 0);
    // The mask keeps the nine permission bits and the three special bits, and drops the file type
    // that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtime, 1100000000);

    Write("existing", "keep");
    EXPECT_EQ(CXFileSystem::Copy(CXFilePath(Path("existing").c_str()), CXFilePath(Path("src").c_str()), true),
              CXResultCode::DuplicateNode);
    EXPECT_EQ(Read("existing"), "keep");

    MakeFolder("d");
    // A folder is refused by Copy before anything is made at the destination; CopyTree is the call
    // that takes folders.
    EXPECT_EQ(CXFileSystem::Copy(CXFilePath(Path("d2").c_str()), CXFilePath(Path("d").c_str()), false),
              CXResultCode::WrongFormat);
    EXPECT_FALSE(Present("d2"));
}

TEST_F(FileSystemTest, CopyNeverFollowsLinks)
{
    Write("victim", "untouched");
    MakeLink("planted", Path("victim"));
    Write("src", "payload");
    // A link at the destination is a taken name, not a way through.
    EXPECT_EQ(CXFileSystem::Copy(CXFilePath(Path("planted").c_str()), CXFilePath(Path("src").c_str()), false),
              CXResultCode::DuplicateNode);
    EXPECT_EQ(Read("victim"), "untouched");
    // A link as the source is copied as a link.
    EXPECT_TRUE(CXFileSystem::Copy(CXFilePath(Path("copy").c_str()), CXFilePath(Path("planted").c_str()), false).IsOK());
    // The new link holds the same target text as the old one, and the file victim is neither read
    // nor duplicated.
    EXPECT_EQ(CXFileSystem::ResolveShortcut(CXFilePath(Path("copy").c_str())), Path("victim").c_str());
}

TEST_F(FileSystemTest, CopyTreeCopiesEverything)
{
    MakeFolder("t");
    MakeFolder("t/sub");
    Write("t/a", "1");
    Write("t/sub/b", "2");
    // The target is relative, so the copied link c/link leads to c/sub/b within the copy and not
    // back into t. That is why reading through it gives "2".
    MakeLink("t/link", "sub/b");
    ASSERT_EQ(chmod(Path("t/sub").c_str(), 0750), 0);
    EXPECT_TRUE(CXFileSystem::CopyTree(CXFilePath(Path("c").c_str()), CXFilePath(Path("t").c_str()), true).IsOK());
    EXPECT_EQ(Read("c/a"), "1");
    EXPECT_EQ(Read("c/sub/b"), "2");
    EXPECT_EQ(Read("c/link"), "2");
    EXPECT_TRUE(CXFileSystem::IsShortcut(CXFilePath(Path("c/link").c_str())));
    struct stat st;
    ASSERT_EQ(stat(Path("c/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    // A file as a file.
    EXPECT_TRUE(CXFileSystem::CopyTree(CXFilePath(Path("one").c_str()), CXFilePath(Path("t/a").c_str()), false).IsOK());
    EXPECT_EQ(Read("one"), "1");
    // An existing destination is refused.
    EXPECT_EQ(CXFileSystem::CopyTree(CXFilePath(Path("c").c_str()), CXFilePath(Path("t").c_str()), false),
              CXResultCode::DuplicateNode);
    // A failure half-way is answered, and the half-written file does not stay.
    CXFileSystem::SetFailureHookForTesting([](CXFileSystem::Call call, const char* path, const char*) {
        // The hook matches the end of the path, so it lets the folders and t/a through and stops
        // only the creation of d/sub/b. ENOSPC is answered as DataLost.
        return call == CXFileSystem::Call::Create && std::string(path).ends_with("/b") ? ENOSPC : 0;
    });
    EXPECT_EQ(CXFileSystem::CopyTree(CXFilePath(Path("d").c_str()), CXFilePath(Path("t").c_str()), false),
              CXResultCode::DataLost);
    EXPECT_FALSE(Present("d/sub/b"));
}

// --- Permissions ---

struct ModeRow {
    mode_t mode;
    const char* text;
};

// The text is up to three flags, then nine letters for owner, group and others. The flags are s
// for set-user-ID (04000), g for set-group-ID (02000) and v for the sticky bit (01000). So 06750
// gives "sg", then rwx for 7, r-x for 5 and --- for 0.
const ModeRow kModeRows[] = {
    {0755, "posix:rwxr-xr-x"},   {04755, "posix:srwxr-xr-x"},  {01777, "posix:vrwxrwxrwx"},
    {0644, "posix:rw-r--r--"},   {06750, "posix:sgrwxr-x---"}, {07000, "posix:sgv---------"},
    {0000, "posix:---------"},   {0421, "posix:r---w---x"},    {02711, "posix:grwx--x--x"},
};

TEST_F(FileSystemTest, PermissionTextRoundTrip)
{
    Write("f", "x");
    CXFilePath file(Path("f").c_str());
    for (const ModeRow& row : kModeRows) {
        ASSERT_EQ(chmod(file, row.mode), 0);
        CXString text;
        ASSERT_TRUE(CXFileSystem::GetFilePermissions(file, text).IsOK());
        EXPECT_EQ(std::string(text.GetCString()), row.text);
        // The mode is wiped between reading and setting, so a setter that did nothing would be
        // caught in each row but the 0000 one.
        ASSERT_EQ(chmod(file, 0), 0);
        ASSERT_TRUE(CXFileSystem::SetFilePermissions(file, CXString(row.text)).IsOK()) << row.text;
        struct stat st;
        ASSERT_EQ(stat(file, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode) << row.text;
    }
}

struct SetRow {
    const char* name;
    const char* text;
    int32_t result;
    mode_t mode; // after, starting from 0600
};

// The prefix may stand anywhere in the text, and text without it is accepted and changes nothing.
// After the prefix, the flags must come in the order s, g, v, each at most once, followed by nine
// letters in their places, in either case; what follows is ignored. A row answered with ParamErr
// keeps 0600, so nothing is applied half-way.
const SetRow kSetRows[] = {
    {"EmptyChangesNothing", "", CXResultCode::OK, 0600},
    {"NoPrefixChangesNothing", "rwx------", CXResultCode::OK, 0600},
    {"UpperCase", "posix:RWXR-XR-X", CXResultCode::OK, 0755},
    {"PrefixInsideText", "mode=posix:rwx------;", CXResultCode::OK, 0700},
    {"TrailingBytesIgnored", "posix:rw-r--r--xyz", CXResultCode::OK, 0644},
    {"BothIdBits", "posix:sgrwxr-xr-x", CXResultCode::OK, 06755},
    {"EightLetters", "posix:rw-r--r-", CXResultCode::ParamErr, 0600},
    {"ThreeLetters", "posix:rwx", CXResultCode::ParamErr, 0600},
    {"WrongLetterInPlace", "posix:wr-r--r--", CXResultCode::ParamErr, 0600},
    {"FlagsOutOfOrder", "posix:gsrwxr-xr-x", CXResultCode::ParamErr, 0600},
    {"FlagTwice", "posix:ssrwxr-xr-x", CXResultCode::ParamErr, 0600},
    {"JustPrefix", "posix:", CXResultCode::ParamErr, 0600},
};

class SetPermissions : public FileSystemTest, public testing::WithParamInterface<SetRow> {};

TEST_P(SetPermissions, Text)
{
    const SetRow& row = GetParam();
    Write("f", "x");
    CXFilePath file(Path("f").c_str());
    // The starting mode is set outright, because the mode of a newly written file depends on the
    // umask of whoever runs the tests.
    ASSERT_EQ(chmod(file, 0600), 0);
    EXPECT_EQ(CXFileSystem::SetFilePermissions(file, CXString(row.text)), row.result);
    struct stat st;
    ASSERT_EQ(stat(file, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.mode);
}

void PrintTo(const SetRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(CXFileSystem, SetPermissions, testing::ValuesIn(kSetRows),
                         [](const testing::TestParamInfo<SetRow>& info) { return info.param.name; });

TEST_F(FileSystemTest, PermissionsOfALinkAreRefusedAndItsTargetUntouched)
{
    Write("target", "x");
    ASSERT_EQ(chmod(Path("target").c_str(), 0600), 0);
    MakeLink("link", Path("target"));
    // A plain chmod follows links and would open up the target, so a link is refused outright and
    // the target's 0600 must survive.
    EXPECT_EQ(CXFileSystem::SetFilePermissions(CXFilePath(Path("link").c_str()), CXString("posix:rwxrwxrwx")),
              CXResultCode::AccessDenied);
    struct stat st;
    ASSERT_EQ(stat(Path("target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The output starts with old text to show that a failed read empties it, so a caller that
    // ignores the result does not see an earlier value.
    CXString text("stale");
    EXPECT_EQ(CXFileSystem::GetFilePermissions(CXFilePath(Path("missing").c_str()), text), CXResultCode::NotFound);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(CXFileSystem::SetFilePermissions(CXFilePath(Path("missing").c_str()), CXString("posix:rwx------")),
              CXResultCode::NotFound);
    CXFileSystem::FailNthCallForTesting(CXFileSystem::Call::Chmod, 1, EPERM);
    EXPECT_EQ(CXFileSystem::SetFilePermissions(CXFilePath(Path("target").c_str()), CXString("posix:rwx------")),
              CXResultCode::AccessDenied);
}

// --- Unique names ---

TEST_F(FileSystemTest, UniqueNameWantedFirstThenTempNames)
{
    CXFilePath folder(m_root.c_str());
    // The slash in the wanted name becomes an underscore, giving a_b.txt; kept as it was, it would
    // point into a subfolder "a".
    CXFilePath first = CXFileSystem::CreateUniqueFileName(folder, CXString("a/b.txt"), false);
    EXPECT_EQ(std::string(first.c_str()), Path("a_b.txt"));
    EXPECT_FALSE(Present("a_b.txt")) << "without create nothing is made";

    Write("a_b.txt", "taken");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        // With create set, the name is claimed by making an empty file, so each round must find a
        // new one. The temp names keep the extension of the wanted name, while a_b.txt, already
        // taken, is left alone.
        CXFilePath next = CXFileSystem::CreateUniqueFileName(folder, CXString("a/b.txt"), true);
        std::string name = next.GetFilename().GetCString();
        EXPECT_EQ(name.rfind("temp-", 0), 0u) << name;
        EXPECT_TRUE(name.ends_with(".txt")) << name;
        EXPECT_TRUE(seen.insert(name).second) << "names repeat: " << name;
        struct stat st;
        ASSERT_EQ(lstat(next, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
    }
    EXPECT_EQ(Read("a_b.txt"), "taken");

    CXFilePath untitled = CXFileSystem::CreateUniqueFileName(folder, CXString(), true);
    EXPECT_EQ(std::string(untitled.c_str()), Path("Untitled"));
    EXPECT_TRUE(Present("Untitled"));
}

TEST_F(FileSystemTest, UniqueNameNeverFollowsAPlantedLink)
{
    MakeFolder("elsewhere");
    // The link dangles, so a test that follows links would call the name free, and a plain create
    // would then make the file in the other folder. The name must count as taken both with and
    // without create.
    MakeLink("wanted.dat", Path("elsewhere/created-through-link"));
    CXFilePath folder(m_root.c_str());
    for (bool create : {false, true}) {
        CXFilePath name = CXFileSystem::CreateUniqueFileName(folder, CXString("wanted.dat"), create);
        EXPECT_NE(std::string(name.c_str()), Path("wanted.dat"));
        EXPECT_TRUE(name.GetFilename().MatchesPrefix("temp-"));
        EXPECT_FALSE(Present("elsewhere/created-through-link"));
    }
}

TEST_F(FileSystemTest, UniqueNameGivesUpAfterTheSafeNameAndAThousandTempNames)
{
    unsigned calls = 0;
    // Each creation is answered as "already exists", so no name is ever free and the search has to
    // stop by itself. Other kinds of call pass through uncounted.
    CXFileSystem::SetFailureHookForTesting([&calls](CXFileSystem::Call call, const char*, const char*) {
        if (call != CXFileSystem::Call::Create)
            return 0;
        ++calls;
        return EEXIST;
    });
    CXDebugCapture capture;
    CXFilePath name = CXFileSystem::CreateUniqueFileName(CXFilePath(m_root.c_str()), CXString("x.bin"), true);
    EXPECT_TRUE(!name);
    // One try for the wanted name and 1000 for temp names make 1001. The result is then a null
    // path, which callers must check for.
    EXPECT_EQ(calls, 1001u);
    EXPECT_TRUE(capture.HasPrint("CXFileSystem::CreateUniqueFileName> unable to create a unique file path at '" + m_root +
                                 "'"));

    capture.Clear();
    EXPECT_TRUE(!CXFileSystem::CreateUniqueFileName(CXFilePath(), CXString("x"), false));
    EXPECT_TRUE(capture.HasPrint("CXFileSystem::CreateUniqueFileName> null parent folder path"));
}

// --- Facts and links ---

TEST_F(FileSystemTest, DatesSizesAndTypes)
{
    Write("f.JPG", "12345");
    // The size starts at a value that no file here has, so the checks show it is written on
    // success and set to 0 on failure.
    unsigned long long size = 99;
    EXPECT_TRUE(CXFileSystem::GetFileSize(Path("f.JPG").c_str(), size).IsOK());
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(CXFileSystem::GetFileSize(Path("missing").c_str(), size), CXResultCode::NotFound);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(CXFileSystem::GetModificationDate(Path("missing").c_str()), -1);
    timeval times[2] = {{1200000000, 0}, {1300000000, 0}};
    ASSERT_EQ(utimes(Path("f.JPG").c_str(), times), 0);
    // File times are in seconds and the answer is in milliseconds: 1300000000 becomes
    // 1300000000000. A missing file gives -1, which cannot be mistaken for the start of the epoch.
    EXPECT_EQ(CXFileSystem::GetModificationDate(Path("f.JPG").c_str()), 1300000000000LL);
    {
        CXDebugCapture capture;
        EXPECT_EQ(CXFileSystem::GetCreationDate(Path("f.JPG").c_str()), 0);
        EXPECT_TRUE(capture.HasBreak("CXFileSystem::GetCreationDate> not implemented"));
    }

    MakeFolder("X.app");
    MakeFolder("plain");
    Write("readme.TXT", "");
    Write("noext", "");
    // Only the last extension counts, so a.tar.exe is an executable. Case is ignored, as f.JPG and
    // readme.TXT show, and a folder is "folder" unless its name ends in .app.
    Write("a.tar.exe", "");
    EXPECT_EQ(std::string(CXFileSystem::GetType(Path("X.app").c_str()).GetCString()), "application");
    EXPECT_EQ(std::string(CXFileSystem::GetType(Path("plain").c_str()).GetCString()), "folder");
    EXPECT_EQ(std::string(CXFileSystem::GetType(Path("readme.TXT").c_str()).GetCString()), "text/ascii");
    EXPECT_EQ(std::string(CXFileSystem::GetType(Path("f.JPG").c_str()).GetCString()), "image/jpeg");
    EXPECT_EQ(std::string(CXFileSystem::GetType(Path("noext").c_str()).GetCString()), "none");
    EXPECT_EQ(std::string(CXFileSystem::GetType(Path("a.tar.exe").c_str()).GetCString()), "executable/binary");
}

TEST_F(FileSystemTest, Shortcuts)
{
    CXFilePath link(Path("link").c_str());
    EXPECT_FALSE(CXFileSystem::IsShortcut(link));
    EXPECT_TRUE(!CXFileSystem::ResolveShortcut(link));
    // The link comes first and its target second. The target need not exist, and its text is
    // stored and given back unchanged, neither made absolute nor folded.
    EXPECT_TRUE(CXFileSystem::MakeShortcut(link, CXFilePath("../relative/target")).IsOK());
    EXPECT_TRUE(CXFileSystem::IsShortcut(link));
    EXPECT_EQ(CXFileSystem::ResolveShortcut(link), "../relative/target");
    EXPECT_EQ(CXFileSystem::MakeShortcut(link, CXFilePath("x")), CXResultCode::DuplicateNode);
    Write("f", "");
    EXPECT_FALSE(CXFileSystem::IsShortcut(CXFilePath(Path("f").c_str())));
}

TEST(CXFileSystemText, PathTexts)
{
    EXPECT_EQ(CXFileSystem::GetNormalizedFilepathString(CXString("a\\b\\c/d")), "a/b/c/d");
    EXPECT_EQ(CXFileSystem::GetNativeFilepathString(CXFilePath("/x/y")), "/x/y");
    EXPECT_EQ(CXFileSystem::GetFromNativeFilepathString(CXString("/x/y")), "/x/y");
    // Two nulls count as the same path, but a null never equals a real one. The comparison ignores
    // case, so it can call two paths equal that a case-sensitive file system keeps as separate
    // files.
    EXPECT_TRUE(CXFileSystem::AreFilePathsEquivalent(nullptr, nullptr));
    EXPECT_FALSE(CXFileSystem::AreFilePathsEquivalent("/a", nullptr));
    EXPECT_TRUE(CXFileSystem::AreFilePathsEquivalent("/Users/A", "/users/a"));
    EXPECT_FALSE(CXFileSystem::AreFilePathsEquivalent("/a/b", "/a/c"));
}

TEST(CXFileSystemSeam, NthCallCountsOnlyItsKind)
{
    // Only unlink calls are counted, so the renames in between do not use up the count: the second
    // unlink gets EIO and the third passes again. AtomicReplace's rows rely on this single
    // failure, since the move back has to work.
    CXFileSystem::FailNthCallForTesting(CXFileSystem::Call::Unlink, 2, EIO);
    EXPECT_EQ(CXFileSystem::CheckFailureHook(CXFileSystem::Call::Rename, "a", "b"), 0);
    EXPECT_EQ(CXFileSystem::CheckFailureHook(CXFileSystem::Call::Unlink, "a", nullptr), 0);
    EXPECT_EQ(CXFileSystem::CheckFailureHook(CXFileSystem::Call::Rename, "a", "b"), 0);
    EXPECT_EQ(CXFileSystem::CheckFailureHook(CXFileSystem::Call::Unlink, "a", nullptr), EIO);
    EXPECT_EQ(CXFileSystem::CheckFailureHook(CXFileSystem::Call::Unlink, "a", nullptr), 0);
    // This test has no fixture and so no TearDown, which means it must clear the shared hook
    // itself.
    CXFileSystem::SetFailureHookForTesting(nullptr);
    EXPECT_EQ(CXFileSystem::CheckFailureHook(CXFileSystem::Call::Unlink, "a", nullptr), 0);
}

} // namespace
