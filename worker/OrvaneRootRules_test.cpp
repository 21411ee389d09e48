#include "worker/OrvaneRootRules.h"

#include "app/OrvaneTestSupport.h"
#include "patch/OrvaneTargetFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


namespace {

constexpr uid_t kFirstUser = 4242;
constexpr uid_t kSecondUser = 4243;

std::string S(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }

// Root's rules on folders laid out as a local user and an administrator would meet them. The scratch
// folder lies in /tmp, which is accepted as the one folder above that others may change; every folder
// the rows make below it is judged.
class OrvaneRootRulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "root's rules are about folders of other users: needs root";
        OrvaneTestInitFramework();
        OrvaneRootRules::SetAcceptedSharedFolderForTesting("/tmp");
        ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);
    }
    void TearDown() override { OrvaneRootRules::SetAcceptedSharedFolderForTesting(std::string()); }
    std::string Folder(const std::string& name, mode_t mode, uid_t owner = 0)
    {
        const std::string path = m_folder / name;
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    std::string Open(const std::string& target, OrvaneRootRules::Use use, uid_t user, bool named = false)
    {
        OrvaneTargetFolder folder;
        const std::string refusal = S(OrvaneRootRules::OpenTarget(CXFilePath(target.c_str()), use, "bin/tool", user, named, folder));
        EXPECT_EQ(refusal.empty(), folder.Above().IsOpen()) << "held only when accepted";
        return refusal;
    }
    OrvaneTestFolder m_folder;
};

// Root installs only where nobody but root and the user it acts for may change the target or a folder
// above it: a sticky folder anyone may write (as /tmp, /var/tmp) is not root's alone, since once the
// product's folder is gone anyone may make it again and put their program where the menu entry points.
TEST_F(OrvaneRootRulesTest, ARootInstallationGoesOnlyWhereNobodyElseMayChangeTheWay)
{
    const std::string sticky = Folder("sticky", 01777);
    const std::string group = Folder("group", 0775);
    const std::string first = Folder("first", 0755, kFirstUser);
    const std::string second = Folder("second", 0755, kSecondUser);
    const std::string opt = Folder("opt", 0755);
    ASSERT_EQ(mkdir((sticky + "/deeper").c_str(), 0755), 0);
    const struct {
        const char* name;
        std::string target;
        uid_t user;
        std::string refusal; // a part of it; "" for accepted
    } rows[] = {
        {"StickyFolderAnyoneWrites", sticky + "/Velmar Demo", 0, "other users may change '" + sticky + "'"},
        {"StickyFolderFurtherUp", sticky + "/deeper/Velmar Demo", 0, "other users may change '" + sticky + "'"},
        {"StickyFolderForAUser", sticky + "/Velmar Demo", kSecondUser, "other users may change '" + sticky + "'"},
        {"GroupWritable", group + "/Velmar Demo", 0, "other users may change '" + group + "'"},
        {"AnotherUsersFolderAbove", first + "/Velmar Demo", kSecondUser, "belongs to neither the administrator nor you"},
        {"AnotherUsersFolderFurtherUp", first + "/deeper/Velmar Demo", kSecondUser, "belongs to neither"},
        {"TheUsersOwnFolder", second + "/Velmar Demo", kSecondUser, ""},
        {"RootsAlone", opt + "/Velmar Demo", 0, ""},
        {"RootsAloneForAUser", opt + "/Velmar Demo", kSecondUser, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string refusal = Open(row.target, OrvaneRootRules::Use::Installation, row.user);
        if (row.refusal.empty())
            EXPECT_EQ(refusal, "");
        else
            EXPECT_NE(refusal.find(row.refusal), std::string::npos) << refusal;
    }
    EXPECT_FALSE(OrvaneTestFileExists(sticky + "/Velmar Demo")) << "nothing is made by the check";
}

// Root never adopts a folder that belongs to neither root nor the user it acts for: an empty folder a
// first user made where the product would go is not finished for a second one, whichever use.
TEST_F(OrvaneRootRulesTest, RootAdoptsNoFolderOfAnotherUser)
{
    const std::string opt = Folder("opt", 0755);
    const std::string adopted = opt + "/Velmar Demo";
    ASSERT_EQ(mkdir(adopted.c_str(), 0755), 0);
    ASSERT_EQ(chown(adopted.c_str(), kFirstUser, kFirstUser), 0);
    for (OrvaneRootRules::Use use :
         {OrvaneRootRules::Use::Installation, OrvaneRootRules::Use::Patch, OrvaneRootRules::Use::Uninstall}) {
        SCOPED_TRACE(static_cast<int>(use));
        EXPECT_NE(Open(adopted, use, kSecondUser, true).find("belongs to neither the administrator nor you"), std::string::npos);
    }
    EXPECT_EQ(Open(adopted, OrvaneRootRules::Use::Installation, kFirstUser), "") << "the owner's own";
}

// An empty folder is nobody's product by itself: it is an uninstall cut short only when it carries the
// uninstall's mark or something of ours names it.
TEST_F(OrvaneRootRulesTest, AnEmptyFolderIsTheProductOnlyWhenOursNamesItOrItCarriesTheMark)
{
    const std::string empty = Folder("empty", 0755);
    const std::string marked = Folder("marked", 0755);
    ASSERT_TRUE(OrvaneTestWriteFile(marked + "/" + OrvaneTargetFolder::kRemovalMarkName, ""));
    EXPECT_NE(Open(empty, OrvaneRootRules::Use::Uninstall, 0).find("does not hold the product"), std::string::npos);
    EXPECT_NE(Open(empty, OrvaneRootRules::Use::Patch, 0, true).find("does not hold the product"), std::string::npos)
        << "a patch needs the product itself";
    EXPECT_EQ(Open(empty, OrvaneRootRules::Use::Uninstall, 0, true), "") << "named by our entry";
    EXPECT_EQ(Open(marked, OrvaneRootRules::Use::Uninstall, 0), "") << "its mark";
    EXPECT_FALSE(OrvaneRootRules::IsPartlyRemoved(CXFilePath(empty.c_str()), false));
    EXPECT_TRUE(OrvaneRootRules::IsPartlyRemoved(CXFilePath(empty.c_str()), true));
}

// Root's uninstall marks the folder itself, which is all that names it once the mark file went and
// before the folder did: an empty folder carrying that mark is finished whoever's menu entry named it,
// one that holds anything else is not the product on the strength of the mark, and no user can set it
// on a folder of their own.
TEST_F(OrvaneRootRulesTest, AnEmptyFolderCarryingRootsOwnMarkIsFinished)
{
    const std::string emptied = Folder("emptied", 0755);
    const std::string reused = Folder("reused", 0755);
    const std::string users = Folder("users", 0755, kFirstUser);
    for (const std::string& folder : {emptied, reused}) {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const CXResultCode set = OrvaneTargetFolder::SetRemovalAttribute(fd);
        close(fd);
        if (set == CXResultCode(EOPNOTSUPP) || set == CXResultCode::AccessDenied)
            GTEST_SKIP() << "no attributes of the administrator's namespace here";
        ASSERT_EQ(set, CXResultCode::OK);
    }
    ASSERT_TRUE(OrvaneTestWriteFile(reused + "/notes.txt", "the administrator's own"));
    EXPECT_EQ(Open(emptied, OrvaneRootRules::Use::Uninstall, kFirstUser), "");
    EXPECT_TRUE(OrvaneRootRules::IsPartlyRemoved(CXFilePath(emptied.c_str()), false));
    EXPECT_NE(Open(reused, OrvaneRootRules::Use::Uninstall, kFirstUser).find("does not hold the product"), std::string::npos);
    EXPECT_NE(Open(emptied, OrvaneRootRules::Use::Patch, kFirstUser).find("does not hold the product"), std::string::npos)
        << "a patch needs the product itself";

    // The owner of a folder cannot give it the mark.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(kFirstUser) != 0 || setuid(kFirstUser) != 0)
            _exit(3);
        const int fd = open(users.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        _exit(fd >= 0 && OrvaneTargetFolder::SetRemovalAttribute(fd).IsFailure() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(Open(users, OrvaneRootRules::Use::Uninstall, kFirstUser).find("does not hold the product"), std::string::npos);
}

// Root's alone is root's and written by nobody else, sticky or not.
TEST(OrvaneRootRules, RootsAloneIsWrittenByNobodyElse)
{
    struct stat st = {};
    st.st_mode = S_IFDIR | 01777;
    EXPECT_FALSE(OrvaneRootRules::IsRootsAlone(st)) << "a sticky folder anyone writes";
    st.st_mode = S_IFDIR | 0775;
    EXPECT_FALSE(OrvaneRootRules::IsRootsAlone(st));
    st.st_mode = S_IFDIR | 0755;
    EXPECT_TRUE(OrvaneRootRules::IsRootsAlone(st));
    st.st_uid = kFirstUser;
    EXPECT_FALSE(OrvaneRootRules::IsRootsAlone(st));
}

} // namespace
