// The holders of root's temporary folder, on a folder of the test's own in its place: a holder whose
// process was killed does not keep the folder for ever.
#include "app/OrvaneTestRootTempMountPoint.h"
#include "patch/OrvaneKillPointTestSupport.h"
#include "patch/OrvaneTaskTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace {

// A child process that holds the folder and waits; Kill() ends it as a kill would, leaving its file.
class HoldingChild {
public:
    explicit HoldingChild(const std::string& folder)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(m_go, O_CLOEXEC) != 0)
            return;
        // The child allocates: it is forked only while no other thread of the test could hold a lock.
        if (!orvane_test::WaitUntilNoOtherThreadRuns(std::chrono::seconds(60)))
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(m_go[1]);
            OrvaneTestRootTempMountPoint holder(folder);
            const char held = holder.Hold() ? 'y' : 'n';
            (void)!write(ready[1], &held, 1);
            char byte = 0;
            (void)!read(m_go[0], &byte, 1); // until told to let go
            holder.Release();
            _exit(0);
        }
        close(ready[1]);
        close(m_go[0]);
        char held = 0;
        m_held = m_pid > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
        close(ready[0]);
    }
    ~HoldingChild() { Kill(); }

    bool Held() const { return m_held; }
    // Lets the child release its hold and end.
    void LetGo()
    {
        if (m_pid <= 0)
            return;
        close(m_go[1]);
        (void)waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    void Kill()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        (void)waitpid(m_pid, nullptr, 0);
        close(m_go[1]);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_go[2] = {-1, -1};
    bool m_held = false;
};

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

// A test killed while it holds the folder it made leaves its file; the next holder takes it away,
// and that holder's release then removes the folder.
TEST(OrvaneTestRootTempMountPoint, AKilledHoldersFileGoesWithTheNextHolder)
{
    OrvaneTestFolder scratch;
    const std::string folder = scratch / "kolm-0";
    HoldingChild killed(folder);
    ASSERT_TRUE(killed.Held());
    killed.Kill();
    ASSERT_EQ(OrvaneTestTakeSnapshot(folder).size(), 2u) << "the marker and the killed test's file";

    OrvaneTestRootTempMountPoint next(folder);
    ASSERT_TRUE(next.Hold());
    EXPECT_EQ(OrvaneTestTakeSnapshot(folder).size(), 2u) << "the marker and the next holder's file";
    next.Release();
    EXPECT_FALSE(Exists(folder)) << "the folder a test made stays after its last holder";
}

// A holder whose process still runs keeps the folder; so do the files a holder does not know. The
// files of gone processes go: one whose process id now names a later process (the start time
// differs), and one of the earlier form without a start time whose process id names none.
TEST(OrvaneTestRootTempMountPoint, OnlyTheFilesOfGoneProcessesAreTakenAway)
{
    OrvaneTestFolder scratch;
    const std::string folder = scratch / "kolm-0";
    HoldingChild living(folder);
    ASSERT_TRUE(living.Held());
    HoldingChild ended(folder);
    ASSERT_TRUE(ended.Held());
    ended.Kill();
    pid_t gone = 0;
    {
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        ASSERT_GT(child, 0);
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        gone = child;
    }
    const std::string reused = OrvaneTestRootTempMountPoint::HolderName(getpid(), "1", 7);
    const std::string earlier = std::string(OrvaneTestRootTempMountPoint::kHolderPrefix) + std::to_string(gone) + "-0";
    const std::string unknown = std::string(OrvaneTestRootTempMountPoint::kHolderPrefix) + "notes";
    for (const std::string& name : {reused, earlier, unknown})
        ASSERT_TRUE(OrvaneTestWriteFile(folder + "/" + name, "\n"));
    ASSERT_EQ(OrvaneTestTakeSnapshot(folder).size(), 6u);

    {
        OrvaneTestRootTempMountPoint next(folder);
        ASSERT_TRUE(next.Hold());
    }
    const OrvaneTestSnapshot left = OrvaneTestTakeSnapshot(folder);
    EXPECT_EQ(left.size(), 3u) << "the marker, the living holder's file and the unknown file";
    EXPECT_EQ(left.count(".made-by-a-test"), 1u);
    EXPECT_EQ(left.count(unknown), 1u);
    EXPECT_EQ(left.count(reused) + left.count(earlier), 0u);

    ASSERT_EQ(unlink((folder + "/" + unknown).c_str()), 0);
    living.LetGo();
    EXPECT_FALSE(Exists(folder)) << "the living holder was the last";
}

// A holder's file says which test run it belongs to (the run's scratch folder), for the run's check.
TEST(OrvaneTestRootTempMountPoint, AHoldersFileNamesItsTestRun)
{
    OrvaneTestFolder scratch;
    const std::string folder = scratch / "kolm-0";
    const char* run = getenv("KOLM_TEST_SCRATCH");
    ASSERT_NE(run, nullptr);
    OrvaneTestRootTempMountPoint holder(folder);
    ASSERT_TRUE(holder.Hold());
    for (const auto& [name, entry] : OrvaneTestTakeSnapshot(folder))
        if (name != ".made-by-a-test") {
            const std::string self = std::string(OrvaneTestRootTempMountPoint::kHolderPrefix) + std::to_string(getpid()) +
                                     "-" + OrvaneTestRootTempMountPoint::StartTime(getpid()) + "-";
            EXPECT_EQ(name.rfind(self, 0), 0u) << name;
            EXPECT_EQ(OrvaneTestReadFile(folder + "/" + name), std::string(run) + "\n");
        }
}
