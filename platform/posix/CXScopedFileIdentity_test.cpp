#include "platform/posix/CXScopedFileIdentity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <grp.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

uid_t FileUID() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }

class CXScopedFileIdentityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "lending the file identity needs root";
        char pattern[] = "/tmp/cxfileidentity_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        ASSERT_EQ(chmod(m_root.c_str(), 0755), 0);
        m_users = m_root + "/users";
        ASSERT_EQ(mkdir(m_users.c_str(), 0755), 0);
        ASSERT_EQ(chown(m_users.c_str(), 4242, 4242), 0);
    }
    void TearDown() override
    {
        if (!m_root.empty())
            std::filesystem::remove_all(m_root);
    }
    std::string m_root;
    std::string m_users;
    std::atomic<bool> m_go{false};
};

// What the thread makes under a lent identity is the user's, what the user may not write refuses the
// thread as well, and every scope gives back what it found; other threads keep root's rights.
TEST_F(CXScopedFileIdentityTest, TheThreadWorksAsTheUserUntilTheScopeEnds)
{
    // A thread that runs already keeps root's identity while this one lends its own.
    uid_t otherThreadsIdentity = 12345;
    std::thread other([&] {
        while (!m_go)
            std::this_thread::yield();
        otherThreadsIdentity = FileUID();
    });
    {
        CXScopedFileIdentity outer(CXScopedFileIdentity::OfUser(4242));
        ASSERT_TRUE(outer.IsHeld());
        ASSERT_EQ(mkdir((m_users + "/made").c_str(), 0700), 0);
        EXPECT_NE(mkdir((m_root + "/root-only").c_str(), 0700), 0) << "root's folder let the user in";
        m_go = true;
        other.join();
        EXPECT_EQ(otherThreadsIdentity, 0u);
        {
            CXScopedFileIdentity inner(CXScopedFileIdentity::OfUser(4343));
            ASSERT_TRUE(inner.IsHeld());
            EXPECT_EQ(FileUID(), 4343u);
        }
        EXPECT_EQ(FileUID(), 4242u);
        // Root lends nothing to root.
        CXScopedFileIdentity none(CXScopedFileIdentity::OfUser(0));
        EXPECT_TRUE(none.IsHeld());
        EXPECT_EQ(FileUID(), 4242u);
    }
    EXPECT_EQ(FileUID(), 0u);
    struct stat st;
    ASSERT_EQ(lstat((m_users + "/made").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4242u);
    EXPECT_EQ(mkdir((m_root + "/root-only").c_str(), 0700), 0);
}

// The thread reads only what the user's own groups may: a file of a group root is in (the process's
// supplementary groups) refuses it, one of the user's group opens. Other threads and
// the thread after the scope keep the process's groups.
TEST_F(CXScopedFileIdentityTest, TheUsersGroupsReplaceTheProcesssForTheScope)
{
    std::vector<gid_t> before(static_cast<size_t>(getgroups(0, nullptr)));
    ASSERT_EQ(getgroups(static_cast<int>(before.size()), before.data()), static_cast<int>(before.size()));
    const std::vector<gid_t> roots = {4545};
    ASSERT_EQ(setgroups(roots.size(), roots.data()), 0);
    const std::string rootsGroupFile = m_root + "/roots-group";
    const std::string usersGroupFile = m_root + "/users-group";
    for (const auto& [path, group] : {std::pair{rootsGroupFile, gid_t(4545)}, std::pair{usersGroupFile, gid_t(4646)}}) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_EQ(chown(path.c_str(), 0, group), 0);
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    }
    auto canRead = [](const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        return fd >= 0;
    };
    {
        // A user without an account: the private group alone, none of the process's.
        CXScopedFileIdentity ofTheUser(CXScopedFileIdentity::OfUser(4242));
        ASSERT_TRUE(ofTheUser.IsHeld());
        EXPECT_FALSE(canRead(rootsGroupFile)) << "the process's groups still counted for the user";
        EXPECT_FALSE(canRead(usersGroupFile));
    }
    // A thread that runs already keeps the process's groups while this one takes the user's.
    int otherThreadsGroups = -1;
    std::thread other([&] {
        while (!m_go)
            std::this_thread::yield();
        otherThreadsGroups = getgroups(0, nullptr);
    });
    {
        CXScopedFileIdentity user(4242, 4242, {4242, 4646});
        EXPECT_TRUE(user.IsHeld());
        EXPECT_FALSE(canRead(rootsGroupFile));
        EXPECT_TRUE(canRead(usersGroupFile));
        m_go = true;
        other.join();
        EXPECT_EQ(otherThreadsGroups, 1);
    }
    gid_t after[4] = {};
    EXPECT_EQ(getgroups(4, after), 1);
    EXPECT_EQ(after[0], 4545u);
    ASSERT_EQ(setgroups(before.size(), before.data()), 0);
}

} // namespace
