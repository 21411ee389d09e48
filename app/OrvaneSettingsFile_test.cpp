#include "app/OrvaneSettingsFile.h"

#include "app/OrvaneData.h"
#include "app/OrvaneTestSupport.h"
#include "patch/OrvaneKillPointTestSupport.h"
#include "foundation/CXDebugCapture.h"
#include "datanodes/TextConfig.h"
#include "streams/CXStreamFile.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <chrono>
#include <functional>
#include <grp.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string S(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }

class OrvaneSettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OrvaneTestInitFramework();
        CXFileSystem::SetUserHomeForTesting(m_home.FilePath());
    }
    void TearDown() override
    {
        OrvaneSettingsFile::SetBeforeRewriteHookForTesting(nullptr);
        CXFileSystem::SetUserHomeForTesting(CXFilePath());
    }

    std::string FilePath() const { return m_home / ".config/com.example.game/orvane-settings.dat"; }
    std::string FileText() const { return OrvaneTestReadFile(FilePath()); }

    static OrvaneData Record(const char* user)
    {
        OrvaneData record;
        record.m_username = user;
        record.m_password = "pass\"word\xc3\xa9";
        record.m_streamId = "live";
        record.m_streamName = "Live";
        return record;
    }

    // Processes 1 .. processes-1, each saving the records "r0" .. "r<rounds-1>" for its own target "/t/p<n>"
    // beside this one; each exits 0 when every save succeeded.
    static std::vector<pid_t> StartSavers(int processes, int rounds)
    {
        std::vector<pid_t> children;
        for (int p = 1; p < processes; ++p) {
            pid_t pid = fork();
            if (pid < 0)
                break;
            if (pid == 0) {
                for (int fd = 3; fd < 1024; ++fd)
                    close(fd);
                bool ok = true;
                const std::string target = "/t/p" + std::to_string(p);
                for (int round = 0; round < rounds; ++round)
                    ok = Record(("r" + std::to_string(round)).c_str())
                             .SaveDataForPatchFilepath("com.example.game", CXFilePath(target.c_str())) &&
                         ok;
                _exit(ok ? 0 : 1);
            }
            children.push_back(pid);
        }
        return children;
    }

    static void ExpectSaversSucceeded(const std::vector<pid_t>& children, int processes)
    {
        ASSERT_EQ(children.size(), static_cast<size_t>(processes - 1)) << "fork failed";
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }

    static bool Save(const char* user, const char* target)
    {
        return Record(user).SaveDataForPatchFilepath("com.example.game", CXFilePath(target));
    }
    static std::string LoadUser(const char* target)
    {
        OrvaneData record;
        record.LoadDataForPatchFilepath("com.example.game", CXFilePath(target));
        return S(record.m_username);
    }

    OrvaneTestFolder m_home;
};

TEST_F(OrvaneSettingsFileTest, KeyIsResolvedWithoutTrailingSlashAndKeepsCase)
{
    struct {
        const char* target;
        const char* key;
    } rows[] = {
        {"/opt/Game", "/opt/Game"},   {"/opt/Game/", "/opt/Game"},      {"/opt/Game//", "/opt/Game"},
        {"/opt/./Game", "/opt/Game"}, {"/opt/x/../Game", "/opt/Game"}, {"/opt/GAME", "/opt/GAME"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(S(OrvaneSettingsFile::MakeKey(CXFilePath(row.target))), row.key) << row.target;

    ASSERT_TRUE(Save("one", "/opt/Game/"));
    EXPECT_EQ(LoadUser("/opt/./Game"), "one");
    EXPECT_EQ(LoadUser("/opt/Game"), "one");
    // Another letter case is another folder, so another product.
    EXPECT_EQ(LoadUser("/opt/game"), "");
}

TEST_F(OrvaneSettingsFileTest, NewTargetsAppendAndSavingAgainReplacesInPlace)
{
    ASSERT_TRUE(Save("a", "/t/a"));
    ASSERT_TRUE(Save("b", "/t/b"));
    ASSERT_TRUE(Save("c", "/t/c"));
    ASSERT_TRUE(Save("B2", "/t/b/"));
    const std::string text = FileText();
    const size_t a = text.find("\"/t/a\"");
    const size_t b = text.find("\"/t/b\"");
    const size_t c = text.find("\"/t/c\"");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(text.find("\"/t/b\"", b + 1), std::string::npos);
    EXPECT_EQ(LoadUser("/t/a"), "a");
    EXPECT_EQ(LoadUser("/t/b"), "B2");
    EXPECT_EQ(LoadUser("/t/c"), "c");

    // A record with a quote and non-ASCII bytes comes back whole.
    OrvaneData back;
    back.LoadDataForPatchFilepath("com.example.game", CXFilePath("/t/a"));
    EXPECT_TRUE(back == Record("a"));
    // The line holds the quoted key, a blank and the quoted value with its raw version bytes.
    EXPECT_NE(text.find(std::string("\"/t/a\" \"\0\0\0\1", 12)), std::string::npos);
}

TEST_F(OrvaneSettingsFileTest, FileIsPrivateAndThePasswordIsNeverLogged)
{
    CXDebugCapture capture;
    ASSERT_TRUE(Save("a", "/t/a"));
    struct stat st;
    ASSERT_EQ(stat(FilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((m_home / ".config/com.example.game").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(OrvaneTestFileExists(FilePath() + ".tmp"));

    // A file moved aside is reported by its path, never by the records.
    ASSERT_TRUE(OrvaneTestWriteFile(FilePath(), "garbage { {\n"));
    EXPECT_TRUE(Save("a", "/t/a"));
    for (const std::string& line : capture.Prints())
        EXPECT_EQ(line.find("pass"), std::string::npos) << line;
}

TEST_F(OrvaneSettingsFileTest, CrashLeftBackupIsPutBackBeforeReadingAndWriting)
{
    ASSERT_TRUE(Save("a", "/t/a"));
    ASSERT_EQ(rename(FilePath().c_str(), (FilePath() + ".abku").c_str()), 0);
    EXPECT_EQ(LoadUser("/t/a"), "a");
    EXPECT_TRUE(OrvaneTestFileExists(FilePath()));

    ASSERT_EQ(rename(FilePath().c_str(), (FilePath() + ".abku").c_str()), 0);
    ASSERT_TRUE(Save("b", "/t/b"));
    EXPECT_EQ(LoadUser("/t/a"), "a");
    EXPECT_EQ(LoadUser("/t/b"), "b");
    EXPECT_FALSE(OrvaneTestFileExists(FilePath() + ".abku"));
}

// A file written by hand or by another editor is still configuration text: LF or CR LF line ends,
// comments, blanks and bare values are read, and the file is rewritten whole in the writer's form,
// every other record kept in its place.
TEST_F(OrvaneSettingsFileTest, AnyFileTheReaderTakesIsRewrittenKeepingItsRecords)
{
    ASSERT_TRUE(Save("a", "/t/a"));
    ASSERT_TRUE(Save("c", "/t/c"));
    const std::string good = FileText();
    std::string lf = good;
    for (char& c : lf)
        if (c == '\r')
            c = '\n';
    std::string crlf;
    for (char c : good)
        crlf += c == '\r' ? std::string("\r\n") : std::string(1, c);
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"LineFeeds", lf},
        {"CarriageReturnLineFeeds", crlf},
        {"CommentsAndBlankLines", "; written by hand\n\n" + lf + "\n   \n; the end\n"},
        {"NoFinalLineEnd", lf.substr(0, lf.size() - 1)},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(OrvaneTestWriteFile(FilePath(), row.text)) << row.name;
        EXPECT_TRUE(Save("b", "/t/b")) << row.name;
        EXPECT_EQ(LoadUser("/t/a"), "a") << row.name;
        EXPECT_EQ(LoadUser("/t/b"), "b") << row.name;
        EXPECT_EQ(LoadUser("/t/c"), "c") << row.name;
        const std::string text = FileText();
        EXPECT_LT(text.find("\"/t/a\""), text.find("\"/t/c\"")) << row.name;
        EXPECT_LT(text.find("\"/t/c\""), text.find("\"/t/b\"")) << row.name;
        EXPECT_FALSE(OrvaneTestFileExists(FilePath() + ".unreadable")) << row.name;
    }
}

// A file the reader cannot take to its end is never lost and never blocks a save: it is moved aside
// under the first free ".unreadable" name, byte for byte, and a new file holds the record.
TEST_F(OrvaneSettingsFileTest, FileTheReaderCannotReadIsKeptAsideAndANewOneWritten)
{
    ASSERT_TRUE(Save("a", "/t/a"));
    const std::string good = FileText();
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"CutInsideAValue", good.substr(0, good.size() - 7)},
        {"OpenBlockAtTheEnd", good + "\"/t/x\" {\r"},
        {"StrayClosingBrace", good + "}\r\"/t/y\" \"v\"\r"},
    };
    int kept = 0;
    for (const auto& row : rows) {
        ASSERT_TRUE(OrvaneTestWriteFile(FilePath(), row.text)) << row.name;
        CXString failure;
        EXPECT_TRUE(Record("b").SaveDataForPatchFilepath("com.example.game", CXFilePath("/t/b"), &failure))
            << row.name << ": " << S(failure);
        EXPECT_EQ(LoadUser("/t/b"), "b") << row.name;
        const std::string aside = FilePath() + (kept == 0 ? ".unreadable" : ".unreadable-" + std::to_string(kept + 1));
        EXPECT_EQ(OrvaneTestReadFile(aside), row.text) << row.name << ": an earlier copy is never replaced";
        ++kept;
    }

}

// Only a file the reader stops inside is moved aside. Anything in the file's place that cannot be
// read at the moment, or is no file at all, fails the save with its reason, and nothing is moved,
// followed or written.
TEST_F(OrvaneSettingsFileTest, WhatCannotBeReadNowFailsTheSaveAndMovesNothing)
{
    ASSERT_TRUE(Save("a", "/t/a"));
    const std::string good = FileText();
    const std::string elsewhere = m_home / "elsewhere";
    ASSERT_TRUE(OrvaneTestWriteFile(elsewhere, good));
    const struct {
        const char* name;
        std::function<void()> make;
        const char* reason;
    } rows[] = {
        {"Folder", [&] { ASSERT_EQ(mkdir(FilePath().c_str(), 0700), 0); }, "is not a regular file"},
        {"Link", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), FilePath().c_str()), 0); }, "cannot be opened"},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(FilePath().c_str(), 0600), 0); }, "is not a regular file"},
    };
    for (const auto& row : rows) {
        OrvaneTestRemoveTree(FilePath());
        row.make();
        struct stat before;
        ASSERT_EQ(lstat(FilePath().c_str(), &before), 0);
        EXPECT_EQ(LoadUser("/t/a"), "") << row.name;
        CXString failure;
        EXPECT_FALSE(Record("b").SaveDataForPatchFilepath("com.example.game", CXFilePath("/t/b"), &failure)) << row.name;
        EXPECT_NE(S(failure).find(row.reason), std::string::npos) << row.name << ": " << S(failure);
        struct stat after;
        ASSERT_EQ(lstat(FilePath().c_str(), &after), 0) << row.name;
        EXPECT_EQ(after.st_ino, before.st_ino) << row.name;
        EXPECT_FALSE(OrvaneTestFileExists(FilePath() + ".unreadable")) << row.name;
        EXPECT_FALSE(OrvaneTestFileExists(FilePath() + ".tmp")) << row.name;
    }
    EXPECT_EQ(OrvaneTestReadFile(elsewhere), good);
}

// With too many open files a good file is neither moved aside nor lost: the save fails with the
// reason, and the next one, with descriptors to spare, keeps every record.
TEST_F(OrvaneSettingsFileTest, TooManyOpenFilesFailsTheSaveAndMovesNothing)
{
    ASSERT_TRUE(Save("a", "/t/a"));
    const std::string good = FileText();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Every descriptor taken but one: the lock file gets it, the settings file meets EMFILE.
        int last = -1;
        for (;;) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            last = fd;
        }
        if (errno != EMFILE || last < 0)
            _exit(10);
        close(last);
        CXString failure;
        const bool saved = Record("b").SaveDataForPatchFilepath("com.example.game", CXFilePath("/t/b"), &failure);
        _exit(saved ? 11 : S(failure).find("too many files are open") != std::string::npos ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(FileText(), good);
    EXPECT_FALSE(OrvaneTestFileExists(FilePath() + ".unreadable"));
    EXPECT_TRUE(Save("b", "/t/b"));
    EXPECT_EQ(LoadUser("/t/a"), "a");
    EXPECT_EQ(LoadUser("/t/b"), "b");
}

// A save that still fails says where and why, and the old file stays as it was.
TEST_F(OrvaneSettingsFileTest, ASaveThatFailsNamesTheFileAndTheReason)
{
    ASSERT_TRUE(Save("a", "/t/a"));
    const std::string good = FileText();
    const struct {
        const char* name;
        CXFileSystem::Call call;
        const char* reason;
    } rows[] = {
        {"NewFileNotMovedIntoPlace", CXFileSystem::Call::Rename, "cannot be moved into place"},
        {"UnreadableFileNotMovedAside", CXFileSystem::Call::Rename, "cannot be moved aside"},
    };
    for (const auto& row : rows) {
        if (std::string(row.name) == "UnreadableFileNotMovedAside") {
            ASSERT_TRUE(OrvaneTestWriteFile(FilePath(), good + "\"/t/x\" {\r"));
        }
        const std::string before = FileText();
        CXFileSystem::FailNthCallForTesting(row.call, 1, EACCES);
        CXString failure;
        EXPECT_FALSE(Record("b").SaveDataForPatchFilepath("com.example.game", CXFilePath("/t/b"), &failure)) << row.name;
        CXFileSystem::SetFailureHookForTesting(nullptr);
        EXPECT_NE(S(failure).find(row.reason), std::string::npos) << row.name << ": " << S(failure);
        EXPECT_EQ(S(failure).find("pass"), std::string::npos) << S(failure);
        EXPECT_EQ(FileText(), before) << row.name;
        EXPECT_FALSE(OrvaneTestFileExists(FilePath() + ".tmp")) << row.name;
    }
}

// The reasons a save fails are said in the texts' language, each with its cause: the demo's German
// texts loaded, no reason holds the C library's English or an English sentence.
TEST_F(OrvaneSettingsFileTest, ASaveThatFailsSaysWhyInTheTextsLanguage)
{
    CXStreamFile config;
    ASSERT_TRUE(config.Open(CXFilePath(ORVANE_DATA_DIR "/patch-config.txt"), CXStreamFile::OPEN_READ));
    const DNValueRef root = TextConfig::Read(config);
    ASSERT_TRUE(root);
    DNIteratorRef locales = root->GetByKey(DNRawData("locales"));
    ASSERT_TRUE(locales && !locales->IsNULL());
    DNIteratorRef german = locales->GetValue()->GetByKey(DNRawData("de"));
    ASSERT_TRUE(german && !german->IsNULL());
    static int s_owner;
    CXLocalisedStringLoad(&s_owner, german->GetValue());

    ASSERT_TRUE(Save("a", "/t/a"));
    const std::string folder = m_home / ".config/com.example.game";
    const std::string elsewhere = m_home / "elsewhere";
    ASSERT_TRUE(OrvaneTestWriteFile(elsewhere, "x"));
    const auto shown = [](const std::string& path) { return "'" + S(CXShownName(CXFilePath(path.c_str()))) + "'"; };
    const struct {
        const char* name;
        std::function<void()> make;
        std::string reason;
    } rows[] = {
        {"FolderInTheFilesPlace", [&] { ASSERT_EQ(mkdir(FilePath().c_str(), 0700), 0); },
         shown(FilePath()) + " ist keine gew\xc3\xb6hnliche Datei"},
        {"LinkInTheFilesPlace", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), FilePath().c_str()), 0); },
         shown(FilePath()) + " kann nicht ge\xc3\xb6" "ffnet werden (ein symbolischer Link steht im Weg)"},
        {"FolderInTheLocksPlace",
         [&] {
             ASSERT_EQ(unlink((FilePath() + ".lock").c_str()), 0);
             ASSERT_EQ(mkdir((FilePath() + ".lock").c_str(), 0700), 0);
         },
         "ihre Sperrdatei " + shown(FilePath() + ".lock") + " kann nicht ge\xc3\xb6" "ffnet werden (es ist ein Ordner)"},
        {"FileInTheFoldersPlace",
         [&] {
             OrvaneTestRemoveTree(folder);
             ASSERT_TRUE(OrvaneTestWriteFile(folder, "not a folder"));
         },
         shown(folder) + (geteuid() == 0 ? " ist ein Link oder kein Ordner" : " ist kein Ordner")},
        {"NewFileNotMovedIntoPlace", [&] { CXFileSystem::FailNthCallForTesting(CXFileSystem::Call::Rename, 1, EACCES); },
         "die neue Datei kann nicht an die Stelle von " + shown(FilePath()) +
             " gesetzt werden (der Zugriff wurde verweigert)"},
    };
    for (const auto& row : rows) {
        OrvaneTestRemoveTree(folder);
        ASSERT_TRUE(Save("a", "/t/a")) << row.name;
        OrvaneTestRemoveTree(FilePath());
        row.make();
        CXString failure;
        EXPECT_FALSE(Record("b").SaveDataForPatchFilepath("com.example.game", CXFilePath("/t/b"), &failure)) << row.name;
        CXFileSystem::SetFailureHookForTesting(nullptr);
        EXPECT_EQ(S(failure), row.reason) << row.name;
    }
    CXLocalisedStringUnload(&s_owner);
    EXPECT_EQ(OrvaneTestReadFile(elsewhere), "x");
}

// A replace killed after its new file was in place leaves the old one's backup beside it: the next read
// takes it away and keeps the file.
TEST_F(OrvaneSettingsFileTest, ABackupBesideTheFileGoesWithTheNextRead)
{
    ASSERT_TRUE(Save("a", "/t/a"));
    ASSERT_TRUE(OrvaneTestWriteFile(FilePath() + ".abku", "\"/t/old\" \"x\"\n"));
    EXPECT_EQ(LoadUser("/t/a"), "a");
    EXPECT_FALSE(OrvaneTestFileExists(FilePath() + ".abku"));
    EXPECT_EQ(LoadUser("/t/a"), "a");
}

TEST_F(OrvaneSettingsFileTest, EmptyFileIsRewritten)
{
    ASSERT_TRUE(Save("a", "/t/a"));
    ASSERT_TRUE(OrvaneTestWriteFile(FilePath(), ""));
    EXPECT_TRUE(Save("b", "/t/b"));
    EXPECT_EQ(LoadUser("/t/b"), "b");
}

TEST_F(OrvaneSettingsFileTest, EmptyTargetIsNeitherReadNorWritten)
{
    EXPECT_FALSE(Save("a", ""));
    EXPECT_FALSE(OrvaneTestFileExists(FilePath()));
    OrvaneData record = Record("x");
    record.LoadDataForPatchFilepath("com.example.game", CXFilePath());
    EXPECT_TRUE(record == OrvaneData());
}

// A save killed at any of its file-system calls, the target's first (in a fresh folder) or one over
// its older record (as the "settings" option rewrites it), leaves nothing the next road does not put
// right: a read answers the old or the new record and leaves no temporary file or backup beside it,
// and the uninstall's road (the read as its window opens, then the removal) leaves no folder behind
// when only the record's own files were in it.
TEST_F(OrvaneSettingsFileTest, WhatAKilledSaveLeftGoesWithTheNextReadOrRemoval)
{
    const std::string folder = m_home / ".config/com.example.game";
    const auto namesIn = [](const std::string& path) {
        std::set<std::string> names;
        if (DIR* dir = opendir(path.c_str())) {
            while (const dirent* entry = readdir(dir))
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                    names.insert(entry->d_name);
            closedir(dir);
        }
        return names;
    };
    const auto listed = [](const std::set<std::string>& names) {
        std::string text;
        for (const std::string& name : names)
            text += (text.empty() ? "" : " ") + name;
        return text;
    };
    for (const bool overAnOlderRecord : {false, true}) {
        for (const bool removal : {false, true}) {
            const std::string earlier = overAnOlderRecord ? "old" : "";
            bool removed = false; // the run again removed the record
            orvane_test::KillTable table;
            table.what = std::string(overAnOlderRecord ? "a save over an older record" : "a first save") +
                         (removal ? ", then the uninstall's removal" : ", then a read");
            table.lay = [&] {
                removed = false;
                OrvaneTestRemoveTree(m_home / ".config");
                if (overAnOlderRecord) {
                    ASSERT_TRUE(Save("old", "/t/a"));
                }
            };
            table.work = [] { return Save("new", "/t/a") ? 0 : 1; };
            // The record is the old one or the new one, whatever the kill left (read changing nothing);
            // none once the run again removed it.
            table.damage = [&] {
                OrvaneData record;
                record.PeekDataForPatchFilepath("com.example.game", CXFilePath("/t/a"));
                const std::string user = S(record.m_username);
                const bool whole = removed ? user.empty() : user == earlier || user == "new";
                return whole ? std::string() : "the record reads '" + user + "'";
            };
            table.runAgain = [&]() -> std::string {
                const std::string user = LoadUser("/t/a");
                if (user != earlier && user != "new")
                    return "the read answered '" + user + "'";
                if (!removal)
                    return "";
                if (!OrvaneData::RemoveDataForPatchFilepath("com.example.game", CXFilePath("/t/a")))
                    return "the record was not removed";
                removed = true;
                return OrvaneTestFileExists(folder) ? "the folder is left, holding: " + listed(namesIn(folder)) : "";
            };
            table.leftover = [&] {
                std::set<std::string> left;
                for (const std::string& name : namesIn(folder))
                    if (name != "orvane-settings.dat" && name != "orvane-settings.dat.lock")
                        left.insert(name);
                return listed(left);
            };
            table.morePointsThan = 5;
            orvane_test::RunKillTable(table);
            if (HasFatalFailure())
                return;
        }
    }
}

// Whatever a user put at a temporary file's name beside the record (a folder, full or empty, or a link
// to a file elsewhere) never blocks a save, and is neither entered, followed nor removed.
TEST_F(OrvaneSettingsFileTest, WhatStandsAtATemporaryNameNeverBlocksASave)
{
    const std::string outside = m_home / "outside.txt";
    const struct {
        const char* name;
        const char* suffix;
        bool folder;
        bool full;
    } rows[] = {
        {"FullFolder", ".tmp", true, true},
        {"EmptyFolder", ".tmp", true, false},
        {"FullFolderAtAUniqueName", ".tmp-AbC123", true, true},
        {"LinkToAFileElsewhere", ".tmp", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OrvaneTestRemoveTree(m_home / ".config");
        ASSERT_TRUE(Save("old", "/t/a"));
        ASSERT_TRUE(OrvaneTestWriteFile(outside, "the user's own"));
        const std::string there = FilePath() + row.suffix;
        if (row.folder) {
            ASSERT_EQ(mkdir(there.c_str(), 0700), 0);
            if (row.full) {
                ASSERT_TRUE(OrvaneTestWriteFile(there + "/notes.txt", "kept"));
            }
        } else {
            ASSERT_EQ(symlink(outside.c_str(), there.c_str()), 0);
        }
        for (const char* user : {"new", "newer"}) {
            CXString failure;
            EXPECT_TRUE(Record(user).SaveDataForPatchFilepath("com.example.game", CXFilePath("/t/a"), &failure))
                << S(failure);
            EXPECT_EQ(LoadUser("/t/a"), user);
        }
        EXPECT_EQ(OrvaneTestReadFile(outside), "the user's own");
        struct stat st;
        if (row.folder) {
            ASSERT_EQ(lstat(there.c_str(), &st), 0) << "the folder is left";
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            if (row.full) {
                EXPECT_EQ(OrvaneTestReadFile(there + "/notes.txt"), "kept");
            }
        }
    }
}

// Children that save their own targets over and over while the parent does the same: with the lock,
// every process's last record is in the file at the end.
// Removing the last record leaves nothing behind: no empty file, no lock, no folder. Removing one of
// two keeps the other.
TEST_F(OrvaneSettingsFileTest, RemovingTheLastRecordLeavesNoFileLockOrFolder)
{
    // Reading where nothing was ever written makes nothing either.
    EXPECT_EQ(LoadUser("/t/a"), "");
    EXPECT_FALSE(OrvaneTestFileExists(m_home / ".config/com.example.game"));
    ASSERT_TRUE(Save("a", "/t/a"));
    ASSERT_TRUE(Save("b", "/t/b"));
    EXPECT_TRUE(OrvaneData::RemoveDataForPatchFilepath("com.example.game", CXFilePath("/t/a")));
    EXPECT_EQ(LoadUser("/t/b"), "b");
    EXPECT_TRUE(OrvaneTestFileExists(FilePath()));
    EXPECT_TRUE(OrvaneData::RemoveDataForPatchFilepath("com.example.game", CXFilePath("/t/b")));
    EXPECT_FALSE(OrvaneTestFileExists(m_home / ".config/com.example.game"));
    EXPECT_EQ(LoadUser("/t/b"), "");
    EXPECT_FALSE(OrvaneTestFileExists(m_home / ".config/com.example.game"));
    // A save afterwards makes them again.
    ASSERT_TRUE(Save("c", "/t/c"));
    EXPECT_EQ(LoadUser("/t/c"), "c");
}

// Processes that save while another removes the last record all keep theirs: the lock file that goes
// with the record is never one that a waiting process still holds alone.
TEST_F(OrvaneSettingsFileTest, SavesBesideRemovalsOfTheLastRecordKeepTheirRecords)
{
    constexpr int kProcesses = 3;
    constexpr int kRounds = 25;
    const std::vector<pid_t> children = StartSavers(kProcesses, kRounds);
    bool ok = true;
    for (int round = 0; round < kRounds; ++round)
        ok = Save("x", "/t/p0") && OrvaneData::RemoveDataForPatchFilepath("com.example.game", CXFilePath("/t/p0")) && ok;
    EXPECT_TRUE(ok);
    ExpectSaversSucceeded(children, kProcesses);
    for (int p = 1; p < kProcesses; ++p)
        EXPECT_EQ(LoadUser(("/t/p" + std::to_string(p)).c_str()), "r" + std::to_string(kRounds - 1)) << p;
}

TEST_F(OrvaneSettingsFileTest, ConcurrentProcessesKeepEachOthersRecords)
{
    constexpr int kProcesses = 4;
    constexpr int kRounds = 25;
    const std::vector<pid_t> children = StartSavers(kProcesses, kRounds);
    bool ok = true;
    for (int round = 0; round < kRounds; ++round)
        ok = Save(("r" + std::to_string(round)).c_str(), "/t/p0") && ok;
    EXPECT_TRUE(ok);
    ExpectSaversSucceeded(children, kProcesses);
    const std::string last = "r" + std::to_string(kRounds - 1);
    for (int p = 0; p < kProcesses; ++p)
        EXPECT_EQ(LoadUser(("/t/p" + std::to_string(p)).c_str()), last) << p;
}

// The same race made certain: another process's save lands while this one is between reading and
// writing. Without the lock the second process would wait for nothing and one record would be lost.
pid_t s_racer = -1;
void StartRacer()
{
    if (s_racer != -1)
        return;
    s_racer = fork();
    if (s_racer == 0) {
        // The parent's descriptors, the locked one among them, are not this process's to hold.
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        OrvaneSettingsFile::SetBeforeRewriteHookForTesting(nullptr);
        OrvaneData record;
        record.m_username = "racer";
        _exit(record.SaveDataForPatchFilepath("com.example.game", CXFilePath("/t/racer")) ? 0 : 1);
    }
    usleep(100 * 1000); // the racer now waits on the lock
}

TEST_F(OrvaneSettingsFileTest, SaveDuringAnotherSaveWaitsForTheLock)
{
    ASSERT_TRUE(Save("a", "/t/a"));
    s_racer = -1;
    OrvaneSettingsFile::SetBeforeRewriteHookForTesting(&StartRacer);
    ASSERT_TRUE(Save("b", "/t/b"));
    OrvaneSettingsFile::SetBeforeRewriteHookForTesting(nullptr);
    int status = 0;
    ASSERT_EQ(waitpid(s_racer, &status, 0), s_racer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(LoadUser("/t/a"), "a");
    EXPECT_EQ(LoadUser("/t/b"), "b");
    EXPECT_EQ(LoadUser("/t/racer"), "racer");
}

// A settings folder the user cannot use (one of root's that an earlier run as the administrator left,
// the user's own made read-only, a file in its place) costs the window nothing and the record's save
// its first cause, at once: no lock is waited for that nobody holds. Each row runs as a user of its own
// in a child whose file-system calls are counted (RunKilledAtCall, never killing): reading the record
// as the window opens, then saving it as the done page does. A wait that tries the lock again and
// again makes hundreds of thousands of calls; none of the rows needs a thousand.
TEST_F(OrvaneSettingsFileTest, ASettingsFolderTheUserCannotUseIsSaidAtOnceWithItsCause)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of another account's needs root";
    constexpr uid_t kUser = 4242;
    constexpr int kMostCalls = 1000;
    const std::string home = m_home.Path(), config = m_home / ".config", folder = m_home / ".config/com.example.game";
    ASSERT_EQ(chown(home.c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod(home.c_str(), 0755), 0);
    const auto shown = [](const std::string& path) { return "'" + S(CXShownName(CXFilePath(path.c_str()))) + "'"; };
    auto makeAs = [](const std::string& path, uid_t owner, mode_t mode) {
        ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    };
    const struct {
        const char* name;
        std::function<void()> lay;
        std::string reason; // empty: saved
    } rows[] = {
        {"Missing", [] {}, ""},
        // The user's own folder is made owner-only again.
        {"OwnFolder0500", [&] { makeAs(config, kUser, 0700); makeAs(folder, kUser, 0500); }, ""},
        {"OwnConfigFolder0500", [&] { makeAs(config, kUser, 0500); },
         shown(folder) + " cannot be made (permission was denied)"},
        {"RootsFolder",
         [&] { makeAs(config, kUser, 0700); makeAs(folder, 0, 0755); },
         "its lock file " + shown(FilePath() + ".lock") + " cannot be opened (permission was denied)"},
        {"RootsFolderWithRootsFiles",
         [&] {
             makeAs(config, kUser, 0700);
             makeAs(folder, 0, 0755);
             for (const std::string& file : {FilePath(), FilePath() + ".lock"}) {
                 ASSERT_TRUE(OrvaneTestWriteFile(file, "")) << file;
                 ASSERT_EQ(chmod(file.c_str(), 0600), 0) << file;
             }
         },
         "its lock file " + shown(FilePath() + ".lock") + " cannot be opened (permission was denied)"},
        {"RootsPrivateFolder", [&] { makeAs(config, kUser, 0700); makeAs(folder, 0, 0700); },
         "its lock file " + shown(FilePath() + ".lock") + " cannot be opened (permission was denied)"},
        {"FileInTheFoldersPlace",
         [&] {
             makeAs(config, kUser, 0700);
             ASSERT_TRUE(OrvaneTestWriteFile(folder, "not a folder"));
         },
         shown(folder) + " is not a folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OrvaneTestRemoveTree(config);
        row.lay();
        if (HasFatalFailure())
            return;
        int said[2];
        ASSERT_EQ(pipe(said), 0);
        const auto start = std::chrono::steady_clock::now();
        const orvane_test::KillPointRun run = orvane_test::RunKilledAtCall(0, [&] {
            if (setgroups(0, nullptr) != 0 || setresgid(kUser, kUser, kUser) != 0 || setresuid(kUser, kUser, kUser) != 0)
                return 120;
            const auto begun = std::chrono::steady_clock::now();
            OrvaneData record;
            record.LoadDataForPatchFilepath("com.example.game", CXFilePath("/t/a")); // as the window opens
            const long long loadMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
            CXString failure;
            const bool saved = Record("a").SaveDataForPatchFilepath("com.example.game", CXFilePath("/t/a"), &failure);
            const std::string line = std::to_string(loadMs) + "\n" + S(failure);
            return write(said[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? (saved ? 0 : 1) : 121;
        });
        close(said[1]);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string line;
        char buffer[4096];
        for (ssize_t n; (n = read(said[0], buffer, sizeof buffer)) > 0;)
            line.append(buffer, static_cast<size_t>(n));
        close(said[0]);
        const std::string reason = line.substr(line.find('\n') + 1);
        EXPECT_EQ(run.exitCode, row.reason.empty() ? 0 : 1) << reason;
        EXPECT_EQ(reason, row.reason);
        EXPECT_LT(run.calls, kMostCalls) << "the lock was tried again and again";
        printf("%-26s window's read %s ms, read and save %.2f s, %d file-system calls\n", row.name,
               line.substr(0, line.find('\n')).c_str(), seconds, run.calls);
    }
}

} // namespace
