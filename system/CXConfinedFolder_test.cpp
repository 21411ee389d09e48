// The confined folder against links on the way (to a folder outside and to one inside), "..",
// absolute paths elsewhere and links as the last element, with openat2 and with the element-by-element
// walk; the failure seam; and the owner given to what it makes.
#include "system/CXConfinedFolder.h"

#include "system/CXFileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

typedef CXConfinedFolder::Resolver Resolver;

void RemoveTree(const std::string& path) { (void)CXFileSystem::DeleteTree(path.c_str()); }

bool WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

std::string ReadBack(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return "<missing>";
    char bytes[64];
    const size_t n = fread(bytes, 1, sizeof(bytes), file);
    fclose(file);
    return std::string(bytes, n);
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class ConfinedFolder : public testing::TestWithParam<Resolver> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/cx-confined-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_target = m_root + "/target";
        m_outside = m_root + "/outside";
        for (const std::string& folder : {m_target, m_target + "/a", m_target + "/a/b", m_outside})
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_TRUE(WriteFile(m_target + "/a/b/file", "inside"));
        ASSERT_TRUE(WriteFile(m_outside + "/secret", "outside"));
        ASSERT_EQ(chmod((m_outside + "/secret").c_str(), 0600), 0);
        ASSERT_EQ(symlink(m_outside.c_str(), (m_target + "/a/out").c_str()), 0);
        ASSERT_EQ(symlink("b", (m_target + "/a/in").c_str()), 0);
        ASSERT_EQ(symlink((m_outside + "/secret").c_str(), (m_target + "/file-link").c_str()), 0);
        CXConfinedFolder::SetResolverForTesting(GetParam());
        ASSERT_EQ(m_folder.Open(CXFilePath(m_target.c_str())), CXResultCode::OK);
    }
    void TearDown() override
    {
        m_folder.Close();
        CXConfinedFolder::SetResolverForTesting(Resolver::Automatic);
        CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
        RemoveTree(m_root);
    }

    std::string m_root;
    std::string m_target;
    std::string m_outside;
    CXConfinedFolder m_folder;
};

struct Row {
    const char* name;
    std::function<CXResultCode(CXConfinedFolder&, const std::string& target)> operation;
    int32_t expected;
    bool refused;
};

CXResultCode StatOf(CXConfinedFolder& folder, const std::string& path)
{
    struct stat st;
    return folder.Stat(path.c_str(), st);
}

const Row kRows[] = {
    {"StatBelow", [](CXConfinedFolder& f, const std::string&) { return StatOf(f, "a/b/file"); }, CXResultCode::OK, false},
    {"StatAbsoluteBelow", [](CXConfinedFolder& f, const std::string& t) { return StatOf(f, t + "/a/b/file"); },
     CXResultCode::OK, false},
    {"StatMissing", [](CXConfinedFolder& f, const std::string&) { return StatOf(f, "a/b/none"); },
     CXResultCode::NotFound, false},
    {"StatBelowAMissingFolder", [](CXConfinedFolder& f, const std::string&) { return StatOf(f, "a/none/x"); },
     CXResultCode::NotFound, false},
    {"StatThroughALinkOut", [](CXConfinedFolder& f, const std::string&) { return StatOf(f, "a/out/secret"); },
     CXResultCode::AccessDenied, true},
    {"StatThroughALinkInside", [](CXConfinedFolder& f, const std::string&) { return StatOf(f, "a/in/file"); },
     CXResultCode::AccessDenied, true},
    {"StatUpAndOut", [](CXConfinedFolder& f, const std::string&) { return StatOf(f, "a/../../outside/secret"); },
     CXResultCode::AccessDenied, true},
    {"StatAbsoluteElsewhere", [](CXConfinedFolder& f, const std::string& t) { return StatOf(f, t + "-x/a"); },
     CXResultCode::AccessDenied, true},
    {"StatALinkItself", [](CXConfinedFolder& f, const std::string&) { return StatOf(f, "file-link"); },
     CXResultCode::OK, false},
    {"OpenALink",
     [](CXConfinedFolder& f, const std::string&) {
         int fd = -1;
         return f.OpenFile("file-link", O_RDONLY, 0, fd);
     },
     CXResultCode::AccessDenied, true},
    {"OpenFolderThroughALinkOut",
     [](CXConfinedFolder& f, const std::string&) {
         int fd = -1;
         return f.OpenFolder("a/out", fd);
     },
     CXResultCode::AccessDenied, true},
    {"CreateThroughALinkOut",
     [](CXConfinedFolder& f, const std::string&) {
         int fd = -1;
         return f.OpenFile("a/out/new", O_WRONLY | O_CREAT | O_EXCL, 0644, fd);
     },
     CXResultCode::AccessDenied, true},
    {"SetModeOfALink", [](CXConfinedFolder& f, const std::string&) { return f.SetMode("file-link", 0666); },
     CXResultCode::AccessDenied, true},
    {"SetModeThroughALinkOut", [](CXConfinedFolder& f, const std::string&) { return f.SetMode("a/out/secret", 0666); },
     CXResultCode::AccessDenied, true},
    {"MakeFolderThroughALinkOut", [](CXConfinedFolder& f, const std::string&) { return f.MakeFolder("a/out/new", 0755); },
     CXResultCode::AccessDenied, true},
    {"RenameIntoALinkOut",
     [](CXConfinedFolder& f, const std::string&) { return f.Rename("a/out/secret", "a/b/file"); },
     CXResultCode::AccessDenied, true},
    {"RenameOutOfALinkOut",
     [](CXConfinedFolder& f, const std::string&) { return f.Rename("a/b/taken", "a/out/secret"); },
     CXResultCode::AccessDenied, true},
    {"LinkIntoALinkOut", [](CXConfinedFolder& f, const std::string&) { return f.Link("a/out/second", "a/b/file"); },
     CXResultCode::AccessDenied, true},
    {"DeleteThroughALinkOut", [](CXConfinedFolder& f, const std::string&) { return f.Delete("a/out/secret"); },
     CXResultCode::AccessDenied, true},
    {"DeleteTreeThroughALinkOut", [](CXConfinedFolder& f, const std::string&) { return f.DeleteTree("a/out/secret"); },
     CXResultCode::AccessDenied, true},
    {"OwnerThroughALinkOut", [](CXConfinedFolder& f, const std::string&) { return f.SetOwner("a/out/secret", 4242, 4242); },
     CXResultCode::AccessDenied, true},
    // A link as the last element is acted on itself, never followed.
    {"RenameALink", [](CXConfinedFolder& f, const std::string&) { return f.Rename("a/b/moved-link", "file-link"); },
     CXResultCode::OK, false},
    {"DeleteALink", [](CXConfinedFolder& f, const std::string&) { return f.Delete("file-link"); }, CXResultCode::OK,
     false},
    {"DeleteTheTreeWithItsLinks", [](CXConfinedFolder& f, const std::string&) { return f.DeleteTree("a"); },
     CXResultCode::OK, false},
};

TEST_P(ConfinedFolder, NothingOutsideIsReachedAndLinksOnTheWayAreRefused)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        const CXResultCode result = row.operation(m_folder, m_target);
        EXPECT_EQ(result.GetCode(), row.expected);
        EXPECT_EQ(m_folder.WasRefused(), row.refused);
        EXPECT_EQ(m_folder.GetFirstRefusedPath().empty(), !row.refused);
        // Outside: the same one file, with its bytes and mode, and nothing else.
        struct stat st;
        ASSERT_EQ(lstat((m_outside + "/secret").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_FALSE(Exists(m_outside + "/new"));
        EXPECT_FALSE(Exists(m_outside + "/second"));
    }
}

TEST_P(ConfinedFolder, WorkBelowTheFolder)
{
    int fd = -1;
    ASSERT_EQ(m_folder.MakeFolder("a/b/c", 0755), CXResultCode::OK);
    EXPECT_EQ(m_folder.MakeFolder("a/b/c", 0755), CXResultCode::DuplicateNode);
    ASSERT_EQ(m_folder.OpenFile("a/b/c/new", O_WRONLY | O_CREAT | O_EXCL, 0600, fd), CXResultCode::OK);
    ASSERT_EQ(write(fd, "new", 3), 3);
    close(fd);
    EXPECT_EQ(m_folder.OpenFile("a/b/c/new", O_WRONLY | O_CREAT | O_EXCL, 0600, fd), CXResultCode::DuplicateNode);
    // (Root changes the mode of no file with a second name: see RootChangesNoFileWithASecondName.)
    ASSERT_EQ(m_folder.SetMode("a/b/c/new", 0640), CXResultCode::OK);
    ASSERT_EQ(m_folder.Link("a/b/c/second", "a/b/c/new"), CXResultCode::OK);
    ASSERT_EQ(m_folder.Rename("a/b/file", "a/b/c/second"), CXResultCode::OK);
    struct stat st;
    ASSERT_EQ(m_folder.Stat(CXFilePath((m_target + "/a/b/file").c_str()), st), CXResultCode::OK);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(m_folder.Delete("a/b/c"), CXResultCode::NodeBusy);  // not empty
    EXPECT_EQ(m_folder.DeleteTree("a/b/c"), CXResultCode::OK);
    EXPECT_EQ(m_folder.Delete("a/b/c"), CXResultCode::NotFound);
    EXPECT_FALSE(m_folder.WasRefused());
}

// The failure seam sees the absolute path of each call, as with the path-based operations.
TEST_P(ConfinedFolder, TheFailureSeamSeesAbsolutePaths)
{
    std::string seen;
    CXFileSystem::SetFailureHookForTesting([&](CXFileSystem::Call call, const char* path, const char* other) {
        if (call == CXFileSystem::Call::Rename)
            seen = std::string(path) + " -> " + (other ? other : "");
        return call == CXFileSystem::Call::Rename ? EIO : 0;
    });
    EXPECT_EQ(m_folder.Rename("a/moved", "a/b/file"), CXResultCode::DataLost);
    CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
    EXPECT_EQ(seen, m_target + "/a/b/file -> " + m_target + "/a/moved");
    EXPECT_TRUE(Exists(m_target + "/a/b/file"));
}

TEST_P(ConfinedFolder, WhatItMakesGoesToTheOwnerItWasGiven)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    m_folder.SetOwnerForCreated(4242, 4343);
    int fd = -1;
    ASSERT_EQ(m_folder.MakeFolder("a/made", 0755), CXResultCode::OK);
    ASSERT_EQ(m_folder.OpenFile("a/made/file", O_WRONLY | O_CREAT | O_EXCL, 0644, fd), CXResultCode::OK);
    close(fd);
    for (const char* path : {"a/made", "a/made/file"}) {
        struct stat st;
        ASSERT_EQ(lstat((m_target + "/" + path).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4242u) << path;
        EXPECT_EQ(st.st_gid, 4343u) << path;
    }
    // A folder of another user hands over to that user; one of root does not.
    struct stat folder = {};
    uid_t owner = 0;
    gid_t group = 0;
    folder.st_uid = 4242;
    folder.st_gid = 4343;
    EXPECT_TRUE(CXConfinedFolder::GetOwnerToHandOver(folder, owner, group));
    EXPECT_EQ(owner, 4242u);
    EXPECT_EQ(group, 4343u);
    folder.st_uid = 0;
    EXPECT_FALSE(CXConfinedFolder::GetOwnerToHandOver(folder, owner, group));
}

TEST_P(ConfinedFolder, AFolderThatIsALinkIsRefusedWhenAsked)
{
    CXConfinedFolder folder;
    const CXFilePath link((m_target + "/a/out").c_str());
    EXPECT_EQ(folder.Open(link, true), CXResultCode::AccessDenied);
    EXPECT_TRUE(folder.WasRefused());
    EXPECT_EQ(folder.Open(link), CXResultCode::OK);  // as the user named it
    EXPECT_EQ(folder.Open(CXFilePath((m_target + "/a/b/file").c_str())), CXResultCode::WrongFormat);
    EXPECT_EQ(folder.Open(CXFilePath((m_target + "/none").c_str())), CXResultCode::NotFound);
}

// A path that ends in "/" or "/." names a folder: on a file (or a link) nothing is done.
TEST_P(ConfinedFolder, ATrailingSlashOnAFileIsRefused)
{
    struct SlashRow {
        const char* name;
        std::function<CXResultCode(CXConfinedFolder&)> operation;
        int32_t expected;
    };
    const SlashRow rows[] = {
        {"Stat", [](CXConfinedFolder& f) { return StatOf(f, "a/b/file/"); }, CXResultCode::WrongFormat},
        {"StatDot", [](CXConfinedFolder& f) { return StatOf(f, "a/b/file/."); }, CXResultCode::WrongFormat},
        {"Open",
         [](CXConfinedFolder& f) {
             int fd = -1;
             return f.OpenFile("a/b/file/", O_RDONLY, 0, fd);
         },
         CXResultCode::WrongFormat},
        {"OpenDotSlash",
         [](CXConfinedFolder& f) {
             int fd = -1;
             return f.OpenFile("a/b/file/./", O_RDWR, 0, fd);
         },
         CXResultCode::WrongFormat},
        {"Delete", [](CXConfinedFolder& f) { return f.Delete("a/b/file/"); }, CXResultCode::WrongFormat},
        {"DeleteDot", [](CXConfinedFolder& f) { return f.Delete("a/b/file/."); }, CXResultCode::WrongFormat},
        {"DeleteTree", [](CXConfinedFolder& f) { return f.DeleteTree("a/b/file/"); }, CXResultCode::WrongFormat},
        {"SetMode", [](CXConfinedFolder& f) { return f.SetMode("a/b/file/.", 0666); }, CXResultCode::WrongFormat},
        {"RenameFrom", [](CXConfinedFolder& f) { return f.Rename("a/moved", "a/b/file/"); }, CXResultCode::WrongFormat},
        {"RenameTo", [](CXConfinedFolder& f) { return f.Rename("a/moved/", "a/b/file"); }, CXResultCode::WrongFormat},
        {"Link", [](CXConfinedFolder& f) { return f.Link("a/second", "a/b/file/."); }, CXResultCode::WrongFormat},
        {"DeleteALinkAsAFolder", [](CXConfinedFolder& f) { return f.Delete("file-link/"); }, CXResultCode::AccessDenied},
        {"OpenALinkAsAFolder",
         [](CXConfinedFolder& f) {
             int fd = -1;
             return f.OpenFolder("a/out/.", fd);
         },
         CXResultCode::AccessDenied},
    };
    for (const SlashRow& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        ASSERT_EQ(chmod((m_target + "/a/b/file").c_str(), 0644), 0);
        EXPECT_EQ(row.operation(m_folder).GetCode(), row.expected);
        EXPECT_EQ(ReadBack(m_target + "/a/b/file"), "inside");
        struct stat st;
        ASSERT_EQ(lstat((m_target + "/a/b/file").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_FALSE(Exists(m_target + "/a/moved"));
        EXPECT_FALSE(Exists(m_target + "/a/second"));
        EXPECT_TRUE(Exists(m_target + "/file-link"));
    }
    // A folder with a trailing slash is still a folder.
    EXPECT_EQ(m_folder.MakeFolder("a/c/", 0755), CXResultCode::OK);
    EXPECT_EQ(m_folder.Rename("a/d/.", "a/c/"), CXResultCode::OK);
    EXPECT_EQ(m_folder.Delete("a/d/"), CXResultCode::OK);
    EXPECT_FALSE(Exists(m_target + "/a/d"));
}

// A FIFO, a socket-like special file or a folder in a file's place is never opened as a file, and
// the open never waits for a writer.
TEST_P(ConfinedFolder, OnlyARegularFileIsOpened)
{
    ASSERT_EQ(mkfifo((m_target + "/a/fifo").c_str(), 0666), 0);
    for (int flags : {O_RDONLY, O_WRONLY, O_RDWR}) {
        int fd = -1;
        EXPECT_EQ(m_folder.OpenFile("a/fifo", flags, 0, fd), CXResultCode::WrongFormat) << flags;
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(m_folder.OpenFile("a/b", flags == O_RDONLY ? O_RDONLY : O_RDONLY, 0, fd), CXResultCode::WrongFormat);
    }
    int fd = -1;
    ASSERT_EQ(m_folder.OpenFile("a/b/file", O_RDONLY, 0, fd), CXResultCode::OK);
    char bytes[8] = {};
    EXPECT_EQ(read(fd, bytes, sizeof(bytes)), 6);
    close(fd);
}

// What is held open is the folder with no link anywhere above it.
TEST_P(ConfinedFolder, OpenWithoutLinksRefusesALinkAnywhereOnThePath)
{
    ASSERT_EQ(symlink(m_target.c_str(), (m_root + "/via").c_str()), 0);
    CXConfinedFolder folder;
    EXPECT_EQ(folder.OpenWithoutLinks(CXFilePath((m_root + "/via/a").c_str())), CXResultCode::AccessDenied);
    EXPECT_TRUE(folder.WasRefused());
    EXPECT_FALSE(folder.IsOpen());
    EXPECT_EQ(folder.OpenWithoutLinks(CXFilePath((m_target + "/a/out").c_str())), CXResultCode::AccessDenied);
    EXPECT_EQ(folder.OpenWithoutLinks(CXFilePath((m_target + "/a/../a").c_str())), CXResultCode::AccessDenied);
    EXPECT_EQ(folder.OpenWithoutLinks(CXFilePath((m_target + "/a/b/file").c_str())), CXResultCode::WrongFormat);
    EXPECT_EQ(folder.OpenWithoutLinks(CXFilePath((m_target + "/none").c_str())), CXResultCode::NotFound);
    ASSERT_EQ(folder.OpenWithoutLinks(CXFilePath((m_target + "/a/").c_str())), CXResultCode::OK);
    EXPECT_EQ(std::string(folder.GetPath().c_str()), m_target + "/a");
    // Held: a later swap of a folder above for a link changes nothing of what it reaches.
    ASSERT_EQ(rename(m_target.c_str(), (m_target + "-moved").c_str()), 0);
    ASSERT_EQ(symlink(m_outside.c_str(), m_target.c_str()), 0);
    struct stat st;
    EXPECT_EQ(folder.Stat("b/file", st), CXResultCode::OK);
    EXPECT_EQ(folder.Stat("secret", st), CXResultCode::NotFound);
    CXConfinedFolder copy;
    ASSERT_EQ(copy.OpenCopyOf(folder), CXResultCode::OK);
    CXConfinedFolder below;
    ASSERT_EQ(below.OpenBelow(copy, "b"), CXResultCode::OK);
    EXPECT_EQ(below.Stat("file", st), CXResultCode::OK);
    EXPECT_EQ(below.OpenBelow(copy, "out"), CXResultCode::AccessDenied);
    ASSERT_EQ(unlink(m_target.c_str()), 0);
    ASSERT_EQ(rename((m_target + "-moved").c_str(), m_target.c_str()), 0);
}

// As root, the owner and mode are changed on the entry itself, never on a second name of a file
// (a hard link put in the place of a file may lead to a file of somebody else).
TEST_P(ConfinedFolder, RootChangesNoFileWithASecondName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    ASSERT_EQ(link((m_outside + "/secret").c_str(), (m_target + "/a/hard").c_str()), 0);
    EXPECT_EQ(m_folder.SetOwner("a/hard", 4242, 4242), CXResultCode::AccessDenied);
    EXPECT_EQ(m_folder.SetMode("a/hard", 06777), CXResultCode::AccessDenied);
    struct stat st;
    ASSERT_EQ(lstat((m_outside + "/secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(m_folder.SetOwner("a/b/file", 4242, 4343), CXResultCode::OK);
    ASSERT_EQ(m_folder.SetMode("a/b", 0700), CXResultCode::OK);
    ASSERT_EQ(lstat((m_target + "/a/b/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    ASSERT_EQ(lstat((m_target + "/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

INSTANTIATE_TEST_SUITE_P(Resolvers, ConfinedFolder, testing::Values(Resolver::Automatic, Resolver::Walk),
                         [](const testing::TestParamInfo<Resolver>& info) {
                             return std::string(info.param == Resolver::Walk ? "Walk" : "Openat2");
                         });

} // namespace
