// The move watch over a table of what can happen to a folder held open while it is watched: what moves
// it (renamed beside itself, moved into another folder, exchanged with another, renamed by another
// process) is seen at once, what does not (entries made and removed inside it, the folder above it
// renamed) is not; and once armed again, it sees the next move.
#include "system/CXFolderMoveWatch.h"

#include "system/CXFileSystem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Places {
    std::string above, folder, beside, other;
};

bool Rename(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

// The rename done by a child process: the watch must see it once the child has ended.
bool RenameInAnotherProcess(const std::string& from, const std::string& to)
{
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
        _exit(rename(from.c_str(), to.c_str()) == 0 ? 0 : 1);
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const struct Row {
    const char* name;
    std::function<bool(const Places&)> act;
    bool moves;
} kRows[] = {
    {"EntriesMadeAndRemovedInside",
     [](const Places& p) {
         const std::string file = p.folder + "/file", sub = p.folder + "/sub";
         const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
         if (fd < 0)
             return false;
         close(fd);
         return mkdir(sub.c_str(), 0755) == 0 && Rename(file, sub + "/file") && unlink((sub + "/file").c_str()) == 0 &&
                rmdir(sub.c_str()) == 0;
     },
     false},
    {"TheFolderAboveRenamed", [](const Places& p) { return Rename(p.above, p.above + "-renamed"); }, false},
    {"RenamedBesideItself", [](const Places& p) { return Rename(p.folder, p.beside); }, true},
    {"MovedIntoAnotherFolder", [](const Places& p) { return Rename(p.folder, p.other + "/moved"); }, true},
    {"ExchangedWithAnother",
     [](const Places& p) {
         return mkdir(p.beside.c_str(), 0755) == 0 &&
                renameat2(AT_FDCWD, p.folder.c_str(), AT_FDCWD, p.beside.c_str(), RENAME_EXCHANGE) == 0;
     },
     true},
    {"RenamedByAnotherProcess", [](const Places& p) { return RenameInAnotherProcess(p.folder, p.beside); }, true},
};

TEST(FolderMoveWatch, SeesEveryMoveOfTheFolderAndNothingElse)
{
    char pattern[] = "/tmp/cx-movewatch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const std::string base = root + "/" + row.name;
        const Places places{base + "/above", base + "/above/folder", base + "/above/folder-beside", base + "/other"};
        for (const std::string& folder : {base, places.above, places.folder, places.other})
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
        const int fd = open(places.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        CXFolderMoveWatch watch;
        if (!watch.Start(fd)) {
            close(fd);
            (void)CXFileSystem::DeleteTree(root.c_str());
            GTEST_SKIP() << "the kernel offers no ring to watch with here (io_uring switched off or filtered)";
        }
        EXPECT_FALSE(watch.MayHaveMoved()) << "nothing has happened yet";
        ASSERT_TRUE(row.act(places));
        EXPECT_EQ(watch.MayHaveMoved(), row.moves);
        if (row.moves) {
            // Armed again, it is quiet until the folder moves once more.
            ASSERT_TRUE(watch.Rearm());
            EXPECT_FALSE(watch.MayHaveMoved());
            char where[64];
            snprintf(where, sizeof(where), "/proc/self/fd/%d", fd);
            char now[4096] = {};
            ASSERT_GT(readlink(where, now, sizeof(now) - 1), 0);
            ASSERT_TRUE(Rename(now, places.other + "/again"));
            EXPECT_TRUE(watch.MayHaveMoved());
        }
        watch.Stop();
        EXPECT_TRUE(watch.MayHaveMoved()) << "a stopped watch cannot say that nothing moved";
        close(fd);
    }
    EXPECT_EQ(CXFileSystem::DeleteTree(root.c_str()), CXResultCode::OK);
}

} // namespace
