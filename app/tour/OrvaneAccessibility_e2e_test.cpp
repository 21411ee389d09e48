// The built program read from outside as a screen reader reads it: the program runs on its display
// with a session bus and an accessibility bus of the test's own, and a reader (pyatspi, over the
// accessibility bus) lists what it finds on each page and sheet of a road driven from the keyboard:
// each control's role and name, the texts, the focused object. What the reader lists is printed, and
// the lines each page must hold are checked.
#include "app/tour/OrvaneDemoWizard.h"
#include "app/tour/OrvaneDesktop.h"
#include "app/tour/OrvaneE2ETestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvane_e2e;

namespace {

// Runs a command and answers what it printed (standard output and error).
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

class OrvaneAccessibilityE2E : public OrvaneDesktopTest {
protected:
    void SetUp() override
    {
        OrvaneDesktopTest::SetUp();
        if (IsSkipped())
            return;
        if (access("/usr/bin/dbus-daemon", X_OK) != 0 || Output("/usr/bin/python3 -c 'import pyatspi'") != "")
            GTEST_SKIP() << "no session bus or no pyatspi (scripts/setup.sh installs them)";
        ASSERT_TRUE(m_desktop->StartWindowManager()) << m_desktop->Error();
        // A session bus of the test's own; the accessibility bus is started on it when first asked for.
        const std::string bus = Output("dbus-daemon --session --fork --print-address=1 --print-pid=1");
        const size_t newline = bus.find('\n');
        ASSERT_NE(newline, std::string::npos) << bus;
        m_busAddress = bus.substr(0, newline);
        m_busPid = static_cast<pid_t>(atoi(bus.c_str() + newline + 1));
        ASSERT_GT(m_busPid, 0) << bus;
        // The program inherits these: its toolkit then serves the accessibility bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.c_str(), 1);
        setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        setenv("QT_ACCESSIBILITY", "1", 1);
    }
    void TearDown() override
    {
        OrvaneDesktopTest::TearDown();
        if (m_busPid > 0)
            kill(m_busPid, SIGTERM);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        unsetenv("QT_ACCESSIBILITY");
    }

    void MakeOnlineFolder(const std::string& behaviour)
    {
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app,
                                                     std::string(ORVANE_DEMO_SERVICE_DIR) + "/online-patch-config.txt"))
            << m_desktop->Error();
        std::string host;
        ASSERT_TRUE(m_desktop->StartWebService(behaviour, m_app.dataFolder + "/openssl.crt", host)) << m_desktop->Error();
        std::string config;
        ASSERT_TRUE(ReadFile(m_app.dataFolder + "/patch-config.txt", config));
        config += "\nweb-service-host \"" + host + "\"\n";
        ASSERT_TRUE(WriteFile(m_app.dataFolder + "/patch-config.txt", config));
    }
    void Start(std::vector<std::string> options)
    {
        options.insert(options.end(), {"--target", m_target});
        ASSERT_TRUE(m_desktop->StartProgram(m_app, options, m_home)) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->WaitForWindow(kDemoWindowTitle, kWindowMs, m_window)) << "no wizard window";
    }
    bool Still() { return m_desktop->WaitUntilStill(kStillMs, kSettleMs); }
    void Keys(const OrvaneDesktopWindow& window, std::initializer_list<const char*> keys)
    {
        ASSERT_TRUE(Still()) << m_desktop->Error();
        for (const char* key : keys)
            ASSERT_TRUE(m_desktop->Key(window, key)) << key << ": " << m_desktop->Error();
    }
    OrvaneDesktopWindow Sheet()
    {
        OrvaneDesktopWindow sheet;
        EXPECT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, sheet)) << "no sheet";
        EXPECT_TRUE(Still());
        return sheet;
    }

    // What the reader finds now, printed under the step's name; each line given must be in it.
    std::string Read(const char* step, std::initializer_list<std::string> lines)
    {
        Still();
        const std::string tree = Output("/usr/bin/python3 " ORVANE_READER_SCRIPT " orvane-patcher 20");
        printf("--- %s ---\n%s", step, tree.c_str());
        for (const std::string& line : lines)
            EXPECT_NE(tree.find(line), std::string::npos) << step << ": the reader does not find \"" << line << "\"";
        EXPECT_EQ(tree.find("| filler |"), std::string::npos) << step << ": a filler the reader cannot tell";
        return tree;
    }

    OrvaneDesktopWindow m_window;
    std::string m_busAddress;
    pid_t m_busPid = -1;
};

// The online road of changing the stream: target, account, stream page and the choice sheet, the
// check and the done page.
TEST_F(OrvaneAccessibilityE2E, TheOnlineRoadReadFromOutside)
{
    ASSERT_TRUE(CopyTree(ORVANE_DEMO_PRODUCT_DIR, m_target));
    MakeOnlineFolder("normal");
    Start({});
    Read("target page", {std::string("frame | ") + kDemoWindowTitle, "panel | ", "push button | "});
    Keys(m_window, {"Return"});
    Read("account page", {"text | ", "password text | ", "label | "});
    Keys(m_window, {"ctrl+a"});
    ASSERT_TRUE(m_desktop->Type(kDemoUserName));
    Keys(m_window, {"Tab", "ctrl+a"});
    ASSERT_TRUE(m_desktop->Type(kDemoPassword));
    Read("account page, filled in", {"password text | "});
    Keys(m_window, {"Return"});
    Read("stream page", {"push button | "});
    Keys(m_window, {"Tab", "space"});
    Sheet();
    Read("the choice of streams", {"dialog | ", "combo box | "});
    Keys(m_window, {"Escape"});
    // The focus is back on the other-stream button: Continue, the last of the row, is a Shift-Tab away.
    Keys(m_window, {"shift+Tab", "Return"});
    Read("check page", {"push button | "});
    Keys(m_window, {"Return"});
    ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_V2_DIR).empty(); }, kWorkMs));
    Read("done page", {"push button | "});
    Keys(m_window, {"Return"});
    EXPECT_TRUE(m_desktop->WaitForProgram(30000).exited);
}

// The installation road: the welcome page, the agreement, and (the target page passed by Return) the
// check page.
TEST_F(OrvaneAccessibilityE2E, TheInstallationRoadReadFromOutside)
{
    ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
    Start({});
    Read("welcome page", {std::string("frame | ") + kDemoWindowTitle, "panel | ", "label | ", "push button | "});
    Keys(m_window, {"Return"});
    Sheet();
    Read("the agreement", {"dialog | ", "text | ", "push button | "});
    Keys(m_window, {"Return"});
    Keys(m_window, {"Return"});
    Read("check page", {"panel | ", "push button | "});
    Keys(m_window, {"Escape"});
}

} // namespace
