/*
 * Checks the facts reader against lstat on real entries in a temporary folder, and the mount
 * comparison on plain values. Each entry is read twice, by name through the folder's descriptor
 * and by the empty name through a descriptor of its own, and both readings must agree. The
 * comparison test needs no real mounts, since it fills the mount structs by hand.
 */
#include "system/CXFileFacts.h"

#include "foundation/CXTestTemporary.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The facts of an entry by its name in a folder and of a descriptor of it by "" agree with lstat, a
// link is described as a link, and a missing entry answers false with ENOENT.
TEST(FileFacts, DescribeTheEntryWithoutFollowingALink)
{
    // mkdtemp writes the final name over the pattern in place, so root holds the real folder path
    // afterwards.
    std::string root = CXTestTemporaryPattern("cxfacts_test_XXXXXX");
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    std::ofstream(root + "/file", std::ios::binary) << "12345";
    // The second hard link raises the link count of "file" to 2, a value that a field left at zero
    // or a default of one would miss.
    ASSERT_EQ(link((root + "/file").c_str(), (root + "/second").c_str()), 0);
    ASSERT_EQ(mkdir((root + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("file", (root + "/link").c_str()), 0);
    const int folderFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);

    // The new folder is expected to count 2 links: its entry in the root and its own ".".
    const struct {
        const char* name;
        mode_t type;
        nlink_t links;
    } rows[] = {{"file", S_IFREG, 2}, {"folder", S_IFDIR, 2}, {"link", S_IFLNK, 1}};
    for (const auto& row : rows) {
        struct stat expected;
        ASSERT_EQ(lstat((root + "/" + row.name).c_str(), &expected), 0);
        struct stat byName;
        CXFileMount mountByName;
        ASSERT_TRUE(CXFileFactsAt(folderFd, row.name, byName, mountByName)) << row.name;
        EXPECT_EQ(byName.st_mode & S_IFMT, row.type) << row.name;
        EXPECT_EQ(byName.st_mode, expected.st_mode) << row.name;
        EXPECT_EQ(byName.st_dev, expected.st_dev) << row.name;
        EXPECT_EQ(byName.st_ino, expected.st_ino) << row.name;
        EXPECT_EQ(byName.st_nlink, row.links) << row.name;
        EXPECT_EQ(byName.st_uid, expected.st_uid) << row.name;
        EXPECT_EQ(byName.st_gid, expected.st_gid) << row.name;
        EXPECT_EQ(byName.st_size, expected.st_size) << row.name;
        EXPECT_EQ(mountByName.device, expected.st_dev) << row.name;

        // O_PATH with O_NOFOLLOW opens the symbolic link itself; without O_PATH the open would
        // fail on the link row.
        const int fd = open((root + "/" + row.name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(fd, 0) << row.name;
        struct stat byFd;
        CXFileMount mountByFd;
        EXPECT_TRUE(CXFileFactsAt(fd, "", byFd, mountByFd)) << row.name;
        EXPECT_EQ(byFd.st_ino, byName.st_ino) << row.name;
        EXPECT_EQ(byFd.st_size, byName.st_size) << row.name;
        EXPECT_TRUE(mountByFd == mountByName) << row.name;
        close(fd);
    }
    struct stat st;
    CXFileMount mount;
    // Cleared first, so that the ENOENT below can only come from this call.
    errno = 0;
    EXPECT_FALSE(CXFileFactsAt(folderFd, "missing", st, mount));
    EXPECT_EQ(errno, ENOENT);
    close(folderFd);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// Two mounts of one file system compare equal only when a side does not know its mount.
TEST(FileFacts, MountsCompareByDeviceAndByIdWhereBothKnowIt)
{
    // The fourth row has ids 7 and 0 but compares equal, because one side has no id and the device
    // then decides; the fifth shows that differing devices still separate two mounts without ids.
    const struct {
        CXFileMount a, b;
        bool same;
    } rows[] = {
        {{1, 7, true}, {1, 7, true}, true},
        {{1, 7, true}, {1, 8, true}, false},
        {{1, 7, true}, {2, 7, true}, false},
        {{1, 7, true}, {1, 0, false}, true},
        {{1, 0, false}, {2, 0, false}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.a == row.b, row.same) << row.a.device << "/" << row.a.id << " " << row.b.device << "/" << row.b.id;
        // Swapping the sides must not change the answer, whichever of them lacks the id.
        EXPECT_EQ(row.b == row.a, row.same);
    }
}

} // namespace
