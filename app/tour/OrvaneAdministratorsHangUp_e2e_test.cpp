// The end of what started an administrator's road, as a table: the built program typed by the user in
// a terminal (a pseudo-terminal the test makes, its session's controlling one) through the real sudo
// (also with its use_pty, where the program's terminal is sudo's own and sudo's second process its
// parent), sudo -E, su -m and su -p, for the user in the user's session on the user's X display, the user's window
// open. Then the terminal is hung up (the test closes its master), sudo's or su's first process is
// sent a SIGHUP, or the process that started the program is killed. The road ends as a logout ends
// it: the window and everything of root's the road started end within the bound, whatever sudo or su
// does with the signal.
//
// Before its end each row also judges the window as the attacker at the desktop would use it: a
// process of the user's in a session of its own, with no controlling terminal (it reaches none of the
// terminal the road was typed in), while root's part is in that terminal's session.
#include "app/tour/OrvaneE2ETestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace orvane_e2e;

namespace {

enum class HangUpRoad { Sudo, SudoOnItsOwnTerminal, SudoKeepingTheEnvironment, SuM, SuP };
enum class TheEnd { TheTerminalIsHungUp, TheFirstProcessOfTheRoadGetsSIGHUP, TheParentIsKilled };

struct HangUpRow {
    HangUpRoad road;
    TheEnd end;
};

std::string HangUpRowName(const ::testing::TestParamInfo<HangUpRow>& info)
{
    static const char* const kRoads[] = {"Sudo", "SudoUsePty", "SudoE", "SuM", "SuP"};
    static const char* const kEnds[] = {"TerminalHungUp", "SighupToTheFirstProcess", "ParentKilled"};
    return std::string(kRoads[static_cast<int>(info.param.road)]) + "_" + kEnds[static_cast<int>(info.param.end)];
}

void PrintTo(const HangUpRow& row, std::ostream* out) { *out << HangUpRowName(::testing::TestParamInfo<HangUpRow>(row, 0)); }

class OrvaneAdministratorsHangUpE2E : public OrvaneAdministratorsRoadsTest, public ::testing::WithParamInterface<HangUpRow> {
protected:
    void SetUp() override
    {
        OrvaneAdministratorsRoadsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (GetParam().road == HangUpRoad::SudoOnItsOwnTerminal) {
            // sudo gives the command a terminal of its own, as Debian's own rules have it.
            const std::string rules = m_scratch + "/etc/sudoers";
            std::string text;
            ASSERT_TRUE(ReadFile(rules, text));
            ASSERT_TRUE(WriteFile(rules, "Defaults use_pty\n" + text, 0440));
        }
        m_desktop->SetDisplayUser(kTableUser, m_userHome + "/.screen");
        ASSERT_TRUE(m_desktop->StartDisplay()) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
        m_session = CXTestLoginSession::SessionFolder(kTableUser);
        ASSERT_FALSE(m_session.empty()) << CXTestLoginSession(kTableUser).Refusal();
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(m_master, 0) << strerror(errno);
        ASSERT_EQ(grantpt(m_master), 0);
        ASSERT_EQ(unlockpt(m_master), 0);
        m_terminal = ptsname(m_master);
        // The user's terminal is the user's.
        ASSERT_EQ(chown(m_terminal.c_str(), kTableUser, static_cast<gid_t>(-1)), 0);
    }

    void TearDown() override
    {
        if (m_master >= 0)
            close(m_master);
        m_master = -1;
        OrvaneAdministratorsRoadsTest::TearDown();
    }

    void Start(const OrvaneDesktopApplicationFolder& folder, const std::vector<std::string>& arguments) override
    {
        static const AdministratorsRoad kRoads[] = {AdministratorsRoad::Sudo, AdministratorsRoad::Sudo,
                                                    AdministratorsRoad::SudoKeepingTheEnvironment, AdministratorsRoad::SuM,
                                                    AdministratorsRoad::SuP};
        StartOnRoad(kRoads[static_cast<int>(GetParam().road)], folder, arguments);
    }
    // No product's life is walked here.
    void InstallPages() override {}
    void UpdatePages() override {}
    void StreamPages() override {}
    void RemovalPages() override {}
    void QuitAndEnd(const OrvaneDesktopApplicationFolder&, uid_t, const char*) override {}

    int m_master = -1;
};

TEST_P(OrvaneAdministratorsHangUpE2E, TheEndOfWhatStartedTheRoadEndsItAsALogoutDoes)
{
    const HangUpRow row = GetParam();
    const std::string name = HangUpRowName(::testing::TestParamInfo<HangUpRow>(row, 0));
    Start(m_app, {"--target", m_target});
    std::vector<ProgramProcess> processes;
    ASSERT_TRUE(WaitForTheUsersWindowAndRootsPart(m_app.folder, kTableUser, kWindowMs, processes))
        << Describe(processes) << m_desktop->ProgramOutput();
    (void)StopWatchingRoot();
    // The window and root's part: the window in a session of its own with no terminal, root's part in
    // the session of the terminal it was typed in (sudo's own under use_pty).
    pid_t window = 0, rootsPart = 0;
    for (const ProgramProcess& process : processes) {
        if (process.uid == kTableUser && process.mapsToolkit)
            window = process.pid;
        if (process.uid == 0 && !process.mapsToolkit)
            rootsPart = process.pid;
    }
    ProcessPlace windows, roots;
    ASSERT_TRUE(ReadProcessPlace(window, windows) && ReadProcessPlace(rootsPart, roots));
    EXPECT_EQ(windows.terminal, 0) << "the window has a controlling terminal";
    EXPECT_NE(roots.terminal, 0) << "root's part runs on no terminal: the row types the road in none";
    EXPECT_NE(windows.session, roots.session) << "the window is in the session of root's part";
    // What started the road: root's part's parent, and the first process of sudo or su above it.
    std::vector<pid_t> road = {rootsPart};
    ProcessPlace place;
    for (pid_t at = roots.parent; at > 1 && ReadProcessPlace(at, place) && (place.name == "sudo" || place.name == "su");
         at = place.parent)
        road.push_back(at);
    ASSERT_GE(road.size(), 2u) << "no sudo or su started root's part (its parent is " << roots.parent << ")";
    const auto endedAt = std::chrono::steady_clock::now();
    switch (row.end) {
    case TheEnd::TheTerminalIsHungUp:
        close(m_master);
        m_master = -1;
        break;
    case TheEnd::TheFirstProcessOfTheRoadGetsSIGHUP:
        ASSERT_EQ(kill(road.back(), SIGHUP), 0) << strerror(errno);
        break;
    case TheEnd::TheParentIsKilled:
        ASSERT_EQ(kill(road[1], SIGKILL), 0) << strerror(errno);
        break;
    }
    // The window and root's part end within the bound (a hang-up, or the window's kill 10 s after it),
    // and so does every process of root's the road started.
    const bool ended = PollUntil(
        [&] {
            if (!ProgramProcessesIn(m_app.folder).empty())
                return false;
            for (const pid_t pid : road)
                if (ReadProcessPlace(pid, place))
                    return false;
            return true;
        },
        kExitMs);
    const long long took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - endedAt).count();
    std::string left = Describe(ProgramProcessesIn(m_app.folder));
    for (const pid_t pid : road)
        if (ReadProcessPlace(pid, place))
            left += std::to_string(pid) + " " + place.name + "\n";
    EXPECT_TRUE(ended) << "still running " << kExitMs << " ms after the end:\n" << left << m_desktop->ProgramOutput();
    (void)m_desktop->WaitForProgram(kExitMs);
    printf("[row] %s: %s\n", name.c_str(),
           ended ? ("the window and root's processes ended " + std::to_string(took) + " ms after the end").c_str()
                 : ("FAILED, left: " + left).c_str());
}

std::vector<HangUpRow> HangUpRows()
{
    std::vector<HangUpRow> rows;
    for (HangUpRoad road : {HangUpRoad::Sudo, HangUpRoad::SudoOnItsOwnTerminal})
        for (TheEnd end : {TheEnd::TheTerminalIsHungUp, TheEnd::TheFirstProcessOfTheRoadGetsSIGHUP, TheEnd::TheParentIsKilled})
            rows.push_back({road, end});
    // su keeps every signal but SIGTERM (and, from another session, SIGINT and SIGQUIT) blocked while its
    // command runs: a SIGHUP sent to su ends nothing, su and its terminal stay, and so does the road.
    for (HangUpRoad road : {HangUpRoad::SudoKeepingTheEnvironment, HangUpRoad::SuM, HangUpRoad::SuP})
        rows.push_back({road, TheEnd::TheTerminalIsHungUp});
    rows.push_back({HangUpRoad::SuM, TheEnd::TheParentIsKilled});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Roads, OrvaneAdministratorsHangUpE2E, ::testing::ValuesIn(HangUpRows()), HangUpRowName);

} // namespace
