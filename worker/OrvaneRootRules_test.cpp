#include "worker/OrvaneRootRules.h"

#include "app/OrvaneTestSupport.h"
#include "patch/OrvaneRemovalRecord.h"
#include "patch/OrvaneTargetFolder.h"
#include "worker/OrvaneRemovalAttackTestSupport.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXTestLoginSession.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>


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
    std::string Open(const std::string& target, OrvaneRootRules::Use use, uid_t user)
    {
        OrvaneTargetFolder folder;
        const std::string refusal = S(OrvaneRootRules::OpenTarget(CXFilePath(target.c_str()), use, "bin/tool", user, folder));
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

// Root acting for nobody (the variable names a user, but the process runs in no login session of that
// user's) refuses the user's own folder, and the refusal says why it acts for nobody, which only root's
// log would say else: on the worker's road and the root wizard's, which both ask here.
TEST_F(OrvaneRootRulesTest, ARefusalOfTheUsersFolderSaysWhyRootActsForNobody)
{
    const std::string first = Folder("first", 0755, kFirstUser);
    const struct {
        const char* name;
        const char* variable;
        uid_t session; // whose login session the process runs in
        std::string cause;
        const char* value = "4242";
    } rows[] = {
        {"SudoWithoutALoginSession", "SUDO_UID", CXTestLoginSession::kUnset,
         "The administrator acts for nobody here: SUDO_UID names user 4242, but this program runs in no login "
         "session of that user's."},
        {"PkexecWithoutALoginSession", "PKEXEC_UID", CXTestLoginSession::kUnset,
         "The administrator acts for nobody here: PKEXEC_UID names user 4242, but this program runs in no login "
         "session of that user's."},
        {"SudoInAnotherUsersSession", "SUDO_UID", kSecondUser,
         "The administrator acts for nobody here: SUDO_UID names user 4242, but this program runs in the login "
         "session of user 4243."},
        // A variable that names root or no user, in a user's session (su -m): root acts for itself.
        {"SudoNamesRootInAUsersSession", "SUDO_UID", kSecondUser,
         "The administrator acts for nobody here: SUDO_UID names root, so this program acts for root itself, though it "
         "runs in the login session of user 4243.",
         "0"},
        {"PkexecNamesNoUserInAUsersSession", "PKEXEC_UID", kSecondUser,
         "The administrator acts for nobody here: PKEXEC_UID names no user, so this program acts for root itself, though "
         "it runs in the login session of user 4243.",
         "4294967295"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CXTestLoginSession login(row.session);
        CX_ASSERT_LOGIN_SESSION(login);
        setenv(row.variable, row.value, 1);
        ASSERT_EQ(GetUserRootActsFor(), 0u);
        const std::string refusal = Open(first + "/Velmar Demo", OrvaneRootRules::Use::Installation, GetInvokingUserID());
        unsetenv(row.variable);
        EXPECT_NE(refusal.find("belongs to neither the administrator nor you. " + row.cause), std::string::npos)
            << refusal;
    }
    // Acting for the user in the user's own session, nothing of it is said.
    const CXTestLoginSession own(kSecondUser);
    CX_ASSERT_LOGIN_SESSION(own);
    setenv("SUDO_UID", "4243", 1);
    const std::string refusal = Open(first + "/Velmar Demo", OrvaneRootRules::Use::Installation, kSecondUser);
    unsetenv("SUDO_UID");
    EXPECT_EQ(refusal.find("acts for nobody"), std::string::npos) << refusal;
}

// su -m or su typed into a user's terminal names nobody (no SUDO_UID): root acts for the owner of the
// login session it runs in, the user its window is drawn for, so that user's own folder is taken and
// another user's is not. In root's own session and in none, root acts for itself.
TEST_F(OrvaneRootRulesTest, NamedByNobodyRootActsForTheOwnerOfItsSessionOnEveryRoad)
{
    const std::string first = Folder("first", 0755, kFirstUser);
    const std::string second = Folder("second", 0755, kSecondUser);
    unsetenv("SUDO_UID");
    unsetenv("PKEXEC_UID");
    const struct {
        const char* name;
        uid_t session;
        uid_t actsFor;
        std::string target;
        const char* refusal; // a part of it; "" for accepted
    } rows[] = {
        {"TheSessionOwnersFolder", kSecondUser, kSecondUser, second + "/Velmar Demo", ""},
        {"AnotherUsersFolder", kSecondUser, kSecondUser, first + "/Velmar Demo", "belongs to neither"},
        {"NoSession", CXTestLoginSession::kUnset, 0, second + "/Velmar Demo", "belongs to neither"},
        {"RootsOwnSession", 0, 0, second + "/Velmar Demo", "belongs to neither"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CXTestLoginSession login(row.session);
        CX_ASSERT_LOGIN_SESSION(login);
        EXPECT_EQ(GetUserRootActsFor(), row.actsFor);
        EXPECT_EQ(GetInvokingUserID(), row.actsFor);
        const std::string refusal = Open(row.target, OrvaneRootRules::Use::Installation, GetInvokingUserID());
        if (*row.refusal == '\0')
            EXPECT_EQ(refusal, "");
        else
            EXPECT_NE(refusal.find(row.refusal), std::string::npos) << refusal;
    }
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
        EXPECT_NE(Open(adopted, use, kSecondUser).find("belongs to neither the administrator nor you"), std::string::npos);
    }
    EXPECT_EQ(Open(adopted, OrvaneRootRules::Use::Installation, kFirstUser), "") << "the owner's own";
}

// Root takes a folder whose product files are gone for one whose removal began only on its own note
// of that removal: then the folder carries the uninstall's mark or is empty, as at every moment of
// root's uninstall after the note. A mark alone, or an empty folder alone, is nobody's product; and
// what holds anything else, note or not, must be the product itself.
TEST_F(OrvaneRootRulesTest, AFolderWhoseRemovalBeganIsTakenOnRootsOwnNoteAlone)
{
    const std::string empty = Folder("empty", 0755);
    const std::string marked = Folder("marked", 0755);
    const std::string reused = Folder("reused", 0755);
    const std::string users = Folder("users", 0755, kFirstUser);
    ASSERT_TRUE(OrvaneTestWriteFile(marked + "/" + OrvaneTargetFolder::kRemovalMarkName, ""));
    ASSERT_TRUE(OrvaneTestWriteFile(reused + "/notes.txt", "the administrator's own"));
    ASSERT_TRUE(OrvaneTestWriteFile(users + "/" + OrvaneTargetFolder::kRemovalMarkName, ""));
    for (const std::string& folder : {empty, marked, reused, users}) {
        SCOPED_TRACE(folder + ", no note");
        EXPECT_NE(Open(folder, OrvaneRootRules::Use::Uninstall, kFirstUser).find("does not hold the product"), std::string::npos);
        EXPECT_FALSE(OrvaneRootRules::IsPartlyRemoved(CXFilePath(folder.c_str()), true)) << "an entry names it";
    }
    for (const std::string& folder : {empty, marked, reused, users})
        ASSERT_EQ(OrvaneRemovalRecord::Note(CXFilePath(folder.c_str())), CXResultCode::OK);
    struct Restore {
        std::vector<std::string> folders;
        ~Restore()
        {
            for (const std::string& folder : folders)
                OrvaneRemovalRecord::Forget(CXFilePath(folder.c_str()));
        }
    } restore{{empty, marked, reused, users}};
    EXPECT_EQ(Open(empty, OrvaneRootRules::Use::Uninstall, kFirstUser), "");
    EXPECT_EQ(Open(marked, OrvaneRootRules::Use::Uninstall, kFirstUser), "");
    EXPECT_EQ(Open(users, OrvaneRootRules::Use::Uninstall, kFirstUser), "") << "the user's own folder, noted by root";
    EXPECT_NE(Open(reused, OrvaneRootRules::Use::Uninstall, kFirstUser).find("does not hold the product"), std::string::npos);
    EXPECT_NE(Open(marked, OrvaneRootRules::Use::Patch, kFirstUser).find("does not hold the product"), std::string::npos)
        << "a patch needs the product itself";
    OrvaneRemovalRecord::Forget(CXFilePath(empty.c_str()));
    EXPECT_NE(Open(empty, OrvaneRootRules::Use::Uninstall, kFirstUser).find("does not hold the product"), std::string::npos);
}

// What names a folder for root is root's own: a process that is not root can neither make a note nor
// read one, and a note that is not a regular file of root's alone, in folders of root's alone, with
// one name and naming the folder, counts for nothing.
TEST_F(OrvaneRootRulesTest, OnlyRootsOwnNoteCounts)
{
    // Root's home of this test's own: the rows spoil the notes' folder.
    const std::string home = Folder("root", 0700);
    SetAccountHomeForTesting(0, home.c_str());
    struct Restore {
        ~Restore() { SetAccountHomeForTesting(0, nullptr); }
    } restore;
    const std::string folder = Folder("emptied", 0755);
    const CXFilePath path(folder.c_str());
    ASSERT_EQ(OrvaneRemovalRecord::Note(path), CXResultCode::OK);
    ASSERT_TRUE(OrvaneRootRules::IsPartlyRemoved(path, false));
    // The one note in the notes' folder.
    const std::string notes = OrvaneRemovalRecord::GetFolderPath().c_str();
    ASSERT_EQ(notes, home + "/" + OrvaneRemovalRecord::kFolderBelowHome);
    std::string note;
    if (DIR* dir = opendir(notes.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                note = notes + "/" + entry->d_name;
        closedir(dir);
    }
    ASSERT_FALSE(note.empty());
    struct stat st;
    ASSERT_EQ(stat(notes.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A user cannot make one, nor see one.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kFirstUser) != 0 || setuid(kFirstUser) != 0)
            _exit(3);
        const CXFilePath other((m_folder / "users").c_str());
        _exit(OrvaneRemovalRecord::Note(other).IsFailure() && !OrvaneRemovalRecord::Names(path) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const struct {
        const char* name;
        std::function<void()> spoil, mend;
    } rows[] = {
        {"ANoteOfAUser", [&] { ASSERT_EQ(chown(note.c_str(), kFirstUser, kFirstUser), 0); },
         [&] { ASSERT_EQ(chown(note.c_str(), 0, 0), 0); }},
        {"ANoteOthersMayWrite", [&] { ASSERT_EQ(chmod(note.c_str(), 0666), 0); }, [&] { ASSERT_EQ(chmod(note.c_str(), 0600), 0); }},
        {"ASecondName", [&] { ASSERT_EQ(link(note.c_str(), (notes + "/second").c_str()), 0); },
         [&] { ASSERT_EQ(unlink((notes + "/second").c_str()), 0); }},
        {"NotesFolderOthersMayWrite", [&] { ASSERT_EQ(chmod(notes.c_str(), 0777), 0); },
         [&] { ASSERT_EQ(chmod(notes.c_str(), 0700), 0); }},
        {"NotesFolderOfAUser", [&] { ASSERT_EQ(chown(notes.c_str(), kFirstUser, kFirstUser), 0); },
         [&] { ASSERT_EQ(chown(notes.c_str(), 0, 0), 0); }},
        {"ANoteOfAnotherFolder", [&] { ASSERT_TRUE(OrvaneTestWriteFile(note, "folder /elsewhere\n")); },
         [&] { ASSERT_EQ(OrvaneRemovalRecord::Note(path), CXResultCode::OK); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.spoil();
        EXPECT_FALSE(OrvaneRootRules::IsPartlyRemoved(path, false));
        row.mend();
        EXPECT_TRUE(OrvaneRootRules::IsPartlyRemoved(path, false));
    }
}

// The uninstall's mark, which anyone may leave anywhere, makes no folder the product for root: not
// in a folder others may change (sticky as /tmp, or open to all), not in the caller's home or another
// folder of the caller's that is no product, whoever made it.
TEST_F(OrvaneRootRulesTest, AMarkAnyoneMayLeaveMakesNoFolderTheProduct)
{
    const OrvaneRemovalAttack attack(m_folder.Path(), kFirstUser, kSecondUser);
    for (const OrvaneRemovalAttackRow& row : attack.Rows()) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(attack.Lay(row));
        const std::string refusal = Open(row.target, OrvaneRootRules::Use::Uninstall, kFirstUser);
        EXPECT_TRUE(refusal.find("other users may change") != std::string::npos ||
                    refusal.find("does not hold the product") != std::string::npos)
            << refusal;
    }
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
