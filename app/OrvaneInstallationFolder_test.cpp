#include "app/OrvaneInstallationFolder.h"

#include "app/OrvaneSettingsFile.h"
#include "app/OrvaneTestSupport.h"
#include "patch/OrvaneKillPointTestSupport.h"
#include "patch/OrvaneTask_ApplyFilePatches.h"
#include "worker/OrvaneRootsHalf.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string S(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }

PatchOperationList Operations()
{
    PatchOperationList operations;
    PatchOperation file;
    file.command = PatchOperation::COMMAND_CREATE_FILE;
    file.destinationFilepath = CXFilePath("bin/tool");
    operations.Append(file);
    PatchOperation folder;
    folder.command = PatchOperation::COMMAND_CREATE_FOLDER;
    folder.destinationFilepath = CXFilePath("levels");
    operations.Append(folder);
    return operations;
}

// A folder named for an installation is taken as the product's own folder only when the uninstall's
// removal of it would take nothing but the product; otherwise the product gets a new folder inside.
TEST(OrvaneInstallationFolder, AFolderHoldingAnythingElseReceivesTheProductsOwnFolder)
{
    OrvaneTestFolder scratch;
    const std::string root = scratch.Path();
    auto make = [&](const char* path) { ASSERT_EQ(mkdir((root + "/" + path).c_str(), 0755), 0) << path; };
    make("Games");
    make("Product");
    make("partial");
    make("partial/bin");
    make("partial/levels");
    OrvaneTestWriteFile(root + "/partial/bin/tool", "x");
    OrvaneTestWriteFile(root + "/partial/uninstall.dat", "x");
    make("notes");
    OrvaneTestWriteFile(root + "/notes/notes.txt", "mine");
    make("other");
    make("other/Other Game");
    make("deep");
    make("deep/bin");
    OrvaneTestWriteFile(root + "/deep/bin/other", "x");
    OrvaneTestWriteFile(root + "/plain", "x");
    const struct {
        const char* given;
        const char* target;
        const char* foreign;
    } rows[] = {
        {"missing", "missing", ""},
        {"missing/below", "missing/below", ""},
        {"Games", "Games/Product", ""},       // empty, but the user's: the product makes its own
        {"Product", "Product", ""},           // empty under the product's own name
        {"partial", "partial", ""},           // nothing but the product's own files
        {"notes", "notes/Product", "notes.txt"},
        {"other", "other/Product", "Other Game"},
        {"deep", "deep/Product", "bin/other"},
        {"plain", "plain", "."},
    };
    for (const auto& row : rows) {
        const CXFilePath given((root + "/" + row.given).c_str());
        EXPECT_EQ(std::string(OrvaneInstallationFolder::GetTargetForGivenFolder(given, "Product", Operations()).c_str()),
                  root + "/" + row.target)
            << row.given;
        EXPECT_EQ(std::string(OrvaneInstallationFolder::FindForeignEntry(given, Operations()).GetCString()), row.foreign)
            << row.given;
    }
}

// An empty folder of another name than the product's receives the product's own folder, unless an
// installation of the product noted that it makes it (and was cut short there): the same road again
// then installs into it, as the first run did. The note keeps only an empty folder; once it is taken
// away, or for a folder holding something else, the rule above holds.
TEST(OrvaneInstallationFolder, AnEmptyFolderAnInstallationMadeIsItsOwn)
{
    OrvaneTestFolder scratch;
    const std::string root = scratch.Path();
    const CXString bundle("com.example.installation-folder-test");
    ASSERT_EQ(mkdir((root + "/Games").c_str(), 0755), 0);
    auto target = [&](const char* given) {
        return std::string(OrvaneInstallationFolder::GetTargetForGivenFolder(CXFilePath((root + "/" + given).c_str()),
                                                                            "Product", Operations(), bundle)
                               .c_str());
    };
    for (const char* noted : {"Made", "notes"})
        ASSERT_TRUE(OrvaneInstallationFolder::MakeTarget(bundle, CXFilePath((root + "/" + noted).c_str())));
    ASSERT_TRUE(OrvaneTestWriteFile(root + "/notes/notes.txt", "mine"));
    EXPECT_FALSE(OrvaneInstallationFolder::MakeTarget(bundle, CXFilePath((root + "/Games").c_str())))
        << "a folder that is there is not the road's to make";
    EXPECT_TRUE(OrvaneInstallationFolder::WasMadeByAnInstallation(bundle, CXFilePath((root + "/Made").c_str())));
    EXPECT_FALSE(OrvaneInstallationFolder::WasMadeByAnInstallation(bundle, CXFilePath((root + "/Games").c_str())));
    EXPECT_FALSE(OrvaneInstallationFolder::WasMadeByAnInstallation("com.example.another", CXFilePath((root + "/Made").c_str())));
    EXPECT_EQ(target("Made"), root + "/Made");
    EXPECT_EQ(target("Games"), root + "/Games/Product") << "the user's own empty folder";
    EXPECT_EQ(target("notes"), root + "/notes/Product") << "a note keeps only an empty folder";
    for (const char* noted : {"Made", "notes"})
        OrvaneInstallationFolder::ForgetInstallation(bundle, CXFilePath((root + "/" + noted).c_str()));
    EXPECT_EQ(target("Made"), root + "/Made/Product");
    EXPECT_FALSE(OrvaneTestFileExists(std::string(OrvaneSettingsFile::GetNamedFilePath(bundle).c_str())))
        << "the last note goes with the settings file";
}

// The road that makes its folder, killed on entering each of its file-system calls in turn: where
// the kill came before the folder was at its name, the user then makes an empty folder there, which
// is the user's and receives the product's own folder; where it came after, the folder is the road's
// and receives the product itself. Nothing the kill left beside it stays once the road runs again.
TEST(OrvaneInstallationFolder, AFolderMadeAfterARoadKilledBeforeItMadeItsOwnIsTheUsers)
{
    OrvaneTestFolder scratch;
    const std::string root = scratch.Path();
    const std::string given = root + "/My Game";
    const CXFilePath folder(given.c_str());
    const CXString bundle("com.example.installation-folder-kill-test");
    auto target = [&] {
        return std::string(
            OrvaneInstallationFolder::GetTargetForGivenFolder(folder, "Product", Operations(), bundle).c_str());
    };
    int users = 0, roads = 0, at = 1;
    for (;; ++at) {
        SCOPED_TRACE("killed at call " + std::to_string(at));
        const orvane_test::KillPointRun run = orvane_test::RunKilledAtCall(
            at, [&] { return OrvaneInstallationFolder::MakeTarget(bundle, folder) ? 0 : 1; });
        if (!run.killed) {
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(target(), given) << "the road's own folder, not killed";
            break;
        }
        if (!OrvaneTestFileExists(given)) {
            ++users;
            ASSERT_EQ(mkdir(given.c_str(), 0755), 0); // the user's own
            EXPECT_EQ(target(), given + "/Product");
        } else {
            ++roads;
            EXPECT_EQ(target(), given) << "the folder the killed road made";
        }
        // The same road again: it takes what the kill left beside the folder, and the folder it makes
        // is its own.
        ASSERT_EQ(rmdir(given.c_str()), 0);
        EXPECT_TRUE(OrvaneInstallationFolder::MakeTarget(bundle, folder));
        EXPECT_EQ(target(), given);
        OrvaneInstallationFolder::ForgetInstallation(bundle, folder);
        ASSERT_EQ(rmdir(given.c_str()), 0);
        std::string left;
        for (const auto& entry : std::filesystem::directory_iterator(root))
            left += entry.path().filename().string() + " ";
        EXPECT_EQ(left, "") << "left beside the folder";
    }
    EXPECT_GT(users, 0) << "no kill came before the folder was made";
    EXPECT_GT(at, 3);
    OrvaneInstallationFolder::ForgetInstallation(bundle, folder);
}

// The folder the wizard settles on is the folder the installation then takes: both judge a folder the
// user names by one rule, and name the same entry as not the product's. A folder the wizard keeps for
// the product (the given one) is never refused by the installation's own check after Install.
TEST(OrvaneInstallationFolder, TheWizardAndTheInstallationJudgeAFolderAlike)
{
    OrvaneTestInitFramework();
    PatchOperationList operations = Operations();
    PatchOperation edit;
    edit.command = PatchOperation::COMMAND_EDIT_FILE;
    edit.destinationFilepath = edit.sourceFilepath = CXFilePath("readme.txt");
    operations.Append(edit);
    OrvaneTestFolder scratch;
    // Entries: "name/" a folder, "name" a file, "@name" a link to the scratch folder.
    const struct {
        const char* name;
        std::vector<const char*> entries;
        const char* foreign;
    } rows[] = {
        {"Empty", {}, ""},
        {"OwnFiles", {"bin/", "bin/tool", "levels/"}, ""},
        {"OwnFilesAndTheUninstallList", {"bin/", "bin/tool", "uninstall.dat"}, ""},
        {"HalfMadeWithItsStaging", {"bin/", "patcher-temp/", "patcher-temp/tool.new"}, ""},
        {"TheFileAnEditNames", {"readme.txt"}, ""},
        {"AForeignFile", {"levels/", "notes.txt"}, "notes.txt"},
        {"AForeignFolder", {"Other Game/"}, "Other Game"},
        {"ALinkAtAnOwnPath", {"bin/", "@bin/tool"}, "bin/tool"},
        {"ALinkAtAForeignPath", {"@shortcut"}, "shortcut"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string folder = scratch / row.name;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string given = folder + "/Product";
        ASSERT_EQ(mkdir(given.c_str(), 0755), 0);
        for (std::string entry : row.entries) {
            const bool isFolder = entry.back() == '/', isLink = entry[0] == '@';
            entry = given + "/" + entry.substr(isLink ? 1 : 0);
            if (isFolder)
                ASSERT_EQ(mkdir(entry.c_str(), 0755), 0) << entry;
            else if (isLink)
                ASSERT_EQ(symlink(scratch.Path().c_str(), entry.c_str()), 0) << entry;
            else
                ASSERT_TRUE(OrvaneTestWriteFile(entry, "x")) << entry;
        }
        auto installationFinds = [&](const std::string& target) {
            OrvaneTask_ApplyFilePatches task;
            task.m_targetPath = CXFilePath(target.c_str());
            task.m_operations = operations;
            CXString foreign = "stale";
            const bool holdsOnlyOwn = task.HoldsOnlyTheInstallationsOwn(foreign);
            EXPECT_EQ(holdsOnlyOwn, foreign.IsEmpty());
            return std::string(foreign.GetCString());
        };
        EXPECT_EQ(std::string(OrvaneInstallationFolder::FindForeignEntry(CXFilePath(given.c_str()), operations).GetCString()),
                  row.foreign);
        EXPECT_EQ(installationFinds(given), row.foreign);
        const std::string target =
            OrvaneInstallationFolder::GetTargetForGivenFolder(CXFilePath(given.c_str()), "Product", operations).c_str();
        EXPECT_EQ(target, *row.foreign ? given + "/Product" : given);
        EXPECT_EQ(installationFinds(target), "");
    }
}

// In the administrator's window (drawn with the user's rights, root's half on its channel), a folder
// the user may not look into is judged by root's half: its answer (the worker's own check) is what the
// page says, and a folder it takes is no problem at all. Outside it, and for other failures, the
// user's own look is said.
TEST(OrvaneInstallationFolder, AFolderTheUserMayNotLookIntoIsJudgedByRootsHalf)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the channel is taken only when its other end is root's";
    const CXFilePath folder("/opt/Roots Only");
    const std::string usersOwn = S(OrvaneInstallationFolder::DescribeLookFailure(folder, EACCES));
    EXPECT_NE(usersOwn.find("could not be looked into"), std::string::npos) << usersOwn;
    const struct {
        const char* name;
        int error;
        std::string answer; // root's half's; empty: no question expected
        std::string said;   // a part of what the page says; "" for nothing
    } rows[] = {
        {"taken by root's rules", EACCES, "checked ", ""},
        {"refused by root's rules", EPERM, "checked The target folder '/opt/Roots Only' does not hold the product.",
         "does not hold the product"},
        {"root's half gives no answer", EACCES, "refused not a request", "could not be looked into"},
        {"another failure is the user's to read", EIO, "", "could not be looked into"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int channel[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel), 0);
        OrvaneRootsHalf::TakeChannel(channel[1]);
        ASSERT_EQ(OrvaneRootsHalf::GetChannel(), channel[1]);
        std::string asked;
        std::thread half([&] {
            char request[4096] = {};
            const ssize_t n = recv(channel[0], request, sizeof request, 0);
            if (n > 0) {
                asked.assign(request, static_cast<size_t>(n));
                (void)send(channel[0], row.answer.data(), row.answer.size(), 0);
            }
        });
        const std::string said = S(OrvaneInstallationFolder::DescribeLookFailure(folder, row.error));
        shutdown(channel[1], SHUT_RDWR); // a half that was asked nothing ends
        half.join();
        OrvaneRootsHalf::ForgetChannelForTesting();
        close(channel[0]);
        close(channel[1]);
        if (row.said.empty())
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(row.said), std::string::npos) << said;
        EXPECT_EQ(asked.empty(), row.answer.empty()) << asked;
        if (!asked.empty()) {
            EXPECT_EQ(asked.rfind(std::string("check\0", 6), 0), 0u) << asked;
            EXPECT_NE(asked.find(std::string("\0/opt/Roots Only\0", 17)), std::string::npos) << asked;
        }
    }
}

} // namespace
