// The built program read from outside as a screen reader reads it: the program runs on its display
// with a session bus and an accessibility bus of the test's own, and a reader (pyatspi, over the
// accessibility bus) lists what it finds on each page and sheet of a road driven from the keyboard:
// each control's role and name, the texts, the focused object. What the reader lists is printed, and
// the lines each page must hold are checked.
#include "app/tour/OrvaneDemoWizard.h"
#include "app/tour/OrvaneDesktop.h"
#include "app/tour/OrvaneE2ETestSupport.h"
#include "platform/posix/CXTestCountingListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <memory>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using namespace orvane_e2e;

namespace {

// The lines of what the reader lists ("  role | name | text: ... [states]", indented two spaces a
// level) that are fillers with no name and nothing in them: a control a reader can neither name nor
// tell. A nameless filler that holds controls is a plain container, read through.
std::string NamelessEmptyFillers(const std::string& tree)
{
    struct Line {
        size_t depth;
        std::string text;
    };
    std::vector<Line> lines;
    std::istringstream in(tree);
    for (std::string line; std::getline(in, line);) {
        const size_t depth = line.find_first_not_of(' ');
        if (depth != std::string::npos && line.find(" | ") != std::string::npos)
            lines.push_back({depth / 2, line.substr(depth)});
    }
    std::string found;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& text = lines[i].text;
        const bool nameless = text == "filler | " || text.rfind("filler |  |", 0) == 0 || text.rfind("filler |  [", 0) == 0;
        const bool empty = i + 1 == lines.size() || lines[i + 1].depth <= lines[i].depth;
        if (nameless && empty)
            found += text + "\n";
    }
    return found;
}

// The processes that run for the session bus at the address (those it started when asked for a
// service, the accessibility bus and its registry among them, inherit its address), the bus itself not.
std::vector<pid_t> ProcessesOfBus(const std::string& address)
{
    std::vector<pid_t> found;
    const std::string wanted = "DBUS_SESSION_BUS_ADDRESS=" + address;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", std::filesystem::directory_options::skip_permission_denied)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string environment;
        if (!ReadFile(entry.path().string() + "/environ", environment))
            continue;
        for (size_t at = 0; at < environment.size();) {
            const size_t end = std::min(environment.find('\0', at), environment.size());
            if (environment.compare(at, end - at, wanted) == 0) {
                found.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
            at = end + 1;
        }
    }
    return found;
}

// The object the last focus event heard names ("role | name"), or "" when none was heard.
std::string LastFocusHeard(const std::string& heard)
{
    const size_t at = heard.rfind("focus | ");
    if (at == std::string::npos || (at > 0 && heard[at - 1] != '\n'))
        return std::string();
    const size_t end = heard.find('\n', at);
    return heard.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
}

// The object the reader finds focused ("role | name" of its "focus: " line).
std::string FocusRead(const std::string& tree)
{
    const size_t at = tree.rfind("\nfocus: ");
    if (at == std::string::npos)
        return std::string();
    const size_t end = tree.find('\n', at + 1);
    return tree.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
}

// What a reader heard wrongly as a page opened whose control with the keyboard is the object ("role |
// name"), in the lines the listener heard (see orvane-read-accessible.py): a caret or selection event
// before the object's focus event (a reader then moves to the object without a word, and its focus event
// finds it there already), a focus on a nameless control before it, the object's focus heard without the
// page it stands on (nor, in a page without a name, with a description), or not heard at all. "" when it was heard rightly.
std::string FaultsBeforeTheFocus(const std::string& heard, const std::string& object)
{
    std::istringstream in(heard);
    std::string faults;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("caret | ", 0) == 0 || line.rfind("selection | ", 0) == 0) {
            faults += "before the focus: " + line + "\n";
        } else if (line == "focus | " + object) {
            // The page it comes into says where it is, or (a page whose text changed around a focus
            // that stays inside it, which a reader does not name again) its description.
            std::string page, next;
            bool told = std::getline(in, page) && page.rfind("page | ", 0) == 0 && page != "page | ";
            while (!told && std::getline(in, next) && next.rfind("focus | ", 0) != 0)
                told = next.rfind("described | ", 0) == 0 && next != "described | ";
            if (!told)
                faults += "heard without its page: " + line + "\n";
            return faults;
        } else if (line.rfind("focus | ", 0) == 0 && line.size() > 8 && line.find(" | ", 8) != std::string::npos &&
                   line.find(" | ", 8) + 3 == line.size()) {
            faults += "a nameless control: " + line + "\n";
        }
    }
    return faults + "no focus on " + object + "\n";
}

// What a reader heard wrongly as a page came whose control with the keyboard is the object ("role |
// name") and whose text starts with text: FaultsBeforeTheFocus's, and the object's focus told on the
// control the focus was on already (a reader ignores it: the page goes unheard) or with that control
// gone, or said without the page's text (neither in the page around it nor in what the object is
// described by). "" when it was heard rightly.
std::string FaultsOfTheNewPage(const std::string& heard, const std::string& object, const std::string& text)
{
    std::string faults = FaultsBeforeTheFocus(heard, object);
    const size_t at = heard.find("focus | " + object + "\n");
    if (at == std::string::npos)
        return faults;
    std::istringstream in(heard.substr(at));
    std::string line;
    std::getline(in, line); // the focus
    bool withText = false;
    while (std::getline(in, line) && line.rfind("focus | ", 0) != 0) {
        if ((line.rfind("page | ", 0) == 0 && line.compare(7, text.size(), text) == 0) ||
            (line.rfind("described | ", 0) == 0 && line.compare(12, text.size(), text) == 0))
            withText = true;
        if (line.rfind("from | ", 0) == 0 && line != "from | alive")
            faults += "told " + line + "\n";
    }
    if (!withText)
        faults += "without the page's text: focus | " + object + "\n";
    return faults;
}

// A row of the judgements of what a reader heard: the lines heard and the faults found in them.
struct HeardRow {
    const char* name;
    const char* heard;
    const char* faults;
};

TEST(OrvaneAccessibilityReading, WhatIsHeardAsAPageComesIsJudged)
{
    const HeardRow rows[] = {
        {"a control of its own, described by the page's text",
         "text | label | Done.\nfocus | push button | Quit\npage | Done.\nfrom | alive\ndescribed | Done.\n", ""},
        {"in a new page named by its text", "focus | push button | Quit\npage | Done.\nfrom | alive\n", ""},
        {"told again on the control it was on", "focus | push button | Quit\npage | Done.\nfrom | itself\n",
         "told from | itself\n"},
        {"the control it came from gone", "focus | push button | Quit\npage | Done.\nfrom | defunct\n",
         "told from | defunct\n"},
        {"without the page's text", "focus | push button | Quit\npage | At work.\nfrom | alive\n",
         "without the page's text: focus | push button | Quit\n"},
        {"not heard", "name | label | Done.\n", "no focus on push button | Quit\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FaultsOfTheNewPage(row.heard, "push button | Quit", "Done."), row.faults) << row.name;
}

TEST(OrvaneAccessibilityReading, WhatIsHeardBeforeTheFocusIsJudged)
{
    const HeardRow rows[] = {
        {"the field first, with its page", "focus | text | User name\npage | Sign in.\ncaret | text | User name | 0\n", ""},
        {"a caret before the focus", "caret | text | User name | 0\nfocus | text | User name\npage | Sign in.\n",
         "before the focus: caret | text | User name | 0\n"},
        {"a selection before the focus", "selection | text | User name\nfocus | text | User name\npage | Sign in.\n",
         "before the focus: selection | text | User name\n"},
        {"a nameless button before it", "focus | push button | \npage | Sign in.\nfocus | text | User name\npage | Sign in.\n",
         "a nameless control: focus | push button | \n"},
        {"another named control before it", "focus | push button | Go Back\npage | Sign in.\nfocus | text | User name\npage | Sign in.\n", ""},
        {"without its page", "focus | text | User name\npage | \n", "heard without its page: focus | text | User name\n"},
        {"in a nameless page, described", "focus | text | User name\npage | \nfrom | alive\ndescribed | Sign in.\n", ""},
        {"in a nameless page, described after the next focus",
         "focus | text | User name\npage | \nfocus | push button | OK\npage | \ndescribed | Sign in.\n",
         "heard without its page: focus | text | User name\n"},
        {"not heard", "focus | push button | Go Back\npage | Sign in.\n", "no focus on text | User name\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FaultsBeforeTheFocus(row.heard, "text | User name"), row.faults) << row.name;
}

TEST(OrvaneAccessibilityReading, ANamelessFillerWithNothingInItIsFound)
{
    struct {
        const char* name;
        const char* tree;
        const char* found;
    } rows[] = {
        {"a filler in place of a control", "frame | W\n  filler | \n    push button | OK\n    filler | \n", "filler | \n"},
        {"a filler before a sibling", "frame | W\n  filler | \n  label | Hello\nfocus: (none)\n", "filler | \n"},
        {"a filler with states", "frame | W\n  filler |  [focused]\n", "filler |  [focused]\n"},
        {"a container of controls", "frame | W\n  filler | \n    push button | OK\nfocus: push button | OK\n", ""},
        {"a named filler", "frame | W\n  filler | Ruler\n", ""},
        {"a nameless text", "frame | W\n  text |  | text: LICENCE\n", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(NamelessEmptyFillers(row.tree), row.found) << row.name;
}

// A picture as a netpbm pipeline gives it (the command's output, made plain colour with 8 bits a channel).
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb; // three bytes a pixel, rows from the top
    const unsigned char* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

bool ReadPicture(const std::string& command, Picture& out)
{
    const std::string data = StandardOutput(command + " 2>/dev/null | pnmdepth 255 2>/dev/null | ppmtoppm 2>/dev/null");
    std::istringstream in(data);
    std::string magic;
    int maximum = 0;
    in >> magic >> out.width >> out.height >> maximum;
    if (magic != "P6" || maximum != 255 || out.width <= 0 || out.height <= 0)
        return false;
    in.get(); // the one blank after the header
    const size_t size = static_cast<size_t>(out.width) * out.height * 3;
    const size_t at = static_cast<size_t>(in.tellg());
    if (data.size() < at + size)
        return false;
    out.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + size));
    return true;
}

// How many of the window's pixels the screen shows otherwise where the window lies (x, y on the screen).
int PixelsNotShown(const Picture& screen, const Picture& window, int x, int y)
{
    int differing = 0;
    for (int row = 0; row < window.height; ++row)
        for (int column = 0; column < window.width; ++column) {
            const int sx = x + column, sy = y + row;
            if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) {
                ++differing;
                continue;
            }
            const unsigned char* a = screen.At(sx, sy);
            const unsigned char* b = window.At(column, row);
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24)
                ++differing;
        }
    return differing;
}

// Each road runs in every language the demo speaks: English (no LANGUAGE) and German. The program, the
// session bus and the reader run as root, or (AsUser) all three as an ordinary user, "nobody" (a user's
// session bus takes only that user's connections, and the bus runs only for a user the system knows).
class OrvaneAccessibilityE2E : public OrvaneDesktopTest, public ::testing::WithParamInterface<const char*> {
protected:
    virtual bool AsUser() const { return false; }
    // The program as root acting for the user (as pkexec starts it, in the user's login session), the
    // session bus and the reader the user's: root's window is read on the user's own accessibility bus.
    virtual bool RootForUser() const { return false; }

    void SetUp() override
    {
        if (std::string(GetParam()) == "en")
            unsetenv("LANGUAGE");
        else
            setenv("LANGUAGE", GetParam(), 1);
        OrvaneDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(access("/usr/bin/dbus-daemon", X_OK), 0) << "no session bus: /usr/bin/dbus-daemon "
                                                          << strerror(errno) << " (scripts/setup.sh installs it)";
        const std::string reader = Output("/usr/bin/python3 -c 'import pyatspi'");
        ASSERT_EQ(reader, "") << "no reader's library pyatspi (scripts/setup.sh installs it)";
        ASSERT_TRUE(m_desktop->StartWindowManager()) << m_desktop->Error();
        std::string busFolder = m_scratch;
        if (!AsUser() && !RootForUser()) {
            // Root reads root's own window: the program runs in a login session of root's, as a desktop
            // root logged in to has it (a window that acts for nobody is read by no reader).
            const std::string session = CXTestLoginSession::SessionFolder(0);
            ASSERT_FALSE(session.empty()) << CXTestLoginSession(0).Refusal();
            m_desktop->SetProgramCommandPrefix({"/bin/sh", "-c", "echo $$ >'" + session + "/cgroup.procs' && exec \"$@\"", "sh"});
        }
        if (AsUser() || RootForUser()) {
            const passwd* user = getpwnam("nobody");
            ASSERT_NE(user, nullptr) << "no user nobody";
            const uid_t uid = user->pw_uid;
            const gid_t gid = user->pw_gid;
            // The user's own home, with the session's places a login makes, and a folder of the user's
            // for the product and for the bus's socket.
            ASSERT_EQ(chown(m_home.c_str(), uid, gid), 0);
            ASSERT_EQ(chmod(m_home.c_str(), 0755), 0);
            for (const char* sub : {"/.runtime", "/.tmp", "/Programs", "/.bus"}) {
                MakeFolders(m_home + sub);
                ASSERT_EQ(chown((m_home + sub).c_str(), uid, gid), 0);
                ASSERT_EQ(chmod((m_home + sub).c_str(), 0700), 0);
            }
            m_target = m_home + "/Programs/" + kDemoProductFolderName;
            busFolder = m_home + "/.bus";
            const std::vector<std::string> setpriv = {"setpriv", "--reuid=" + std::to_string(uid),
                                                      "--regid=" + std::to_string(gid), "--clear-groups"};
            if (RootForUser()) {
                const std::string session = CXTestLoginSession::SessionFolder(uid);
                ASSERT_FALSE(session.empty()) << CXTestLoginSession(uid).Refusal();
                m_desktop->SetProgramCommandPrefix({"/bin/sh", "-c", "echo $$ >'" + session + "/cgroup.procs' && exec \"$@\"",
                                                    "sh", "env", "PKEXEC_UID=" + std::to_string(uid)});
            } else {
                m_desktop->SetProgramCommandPrefix(setpriv);
            }
            m_asUser = setpriv;
            m_asUser.insert(m_asUser.end(), {"env", "HOME=" + m_home, "XDG_RUNTIME_DIR=" + m_home + "/.runtime"});
            // The reader's script as the user reaches it: the source tree may lie in a folder of root's
            // alone (a clone in a private temporary folder, as CI makes one).
            std::string script;
            ASSERT_TRUE(ReadFile(ORVANE_READER_SCRIPT, script)) << ORVANE_READER_SCRIPT;
            m_reader = m_scratch + "/orvane-read-accessible.py";
            ASSERT_TRUE(WriteFile(m_reader, script, 0644)) << m_reader;
        }
        // A session bus of the test's own; the accessibility bus is started on it when first asked for.
        // Its socket lies in the test's scratch folder (the user's: in the home): the session
        // configuration's own place is /tmp, where the socket would stay after the bus ends.
        // Root's own session bus is the one root's session manager keeps, /run/user/0/bus: root's window
        // asks no other. A folder of the test's is laid over /run for the test's duration (the test runs
        // in a mount namespace of its own), with the bus's socket there.
        std::string listen = "unix:dir=" + busFolder;
        if (!AsUser() && !RootForUser()) {
            ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=4m"), 0) << strerror(errno);
            m_runMounted = true;
            MakeFolders("/run/user/0");
            ASSERT_EQ(chmod("/run/user/0", 0700), 0);
            listen = "unix:path=/run/user/0/bus";
        }
        const std::string bus = Output(AsTheReader() + "dbus-daemon --session --fork --address='" + listen +
                                       "' --print-address=1 --print-pid=1");
        const size_t newline = bus.find('\n');
        ASSERT_NE(newline, std::string::npos) << bus;
        m_busAddress = bus.substr(0, newline);
        m_busPid = static_cast<pid_t>(atoi(bus.c_str() + newline + 1));
        ASSERT_GT(m_busPid, 0) << bus;
        // The program inherits these: its toolkit then serves the accessibility bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.c_str(), 1);
        setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        setenv("QT_ACCESSIBILITY", "1", 1);
        StartListening();
    }
    void TearDown() override
    {
        StopOrca();
        if (m_listenerPid > 0) {
            kill(m_listenerPid, SIGTERM);
            (void)waitpid(m_listenerPid, nullptr, 0);
        }
        OrvaneDesktopTest::TearDown();
        if (m_busPid > 0) {
            // The accessibility bus outlives the session bus that started it: it ends with the test too.
            std::vector<pid_t> started = ProcessesOfBus(m_busAddress);
            for (pid_t pid : started)
                kill(pid, SIGTERM);
            kill(m_busPid, SIGTERM);
            EXPECT_TRUE(PollUntil([&] { return ProcessesOfBus(m_busAddress).empty(); }, kWindowMs))
                << "processes of the test's bus outlive it";
        }
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        unsetenv("QT_ACCESSIBILITY");
        unsetenv("LANGUAGE");
        if (m_runMounted)
            (void)umount2("/run", MNT_DETACH);
        m_runMounted = false;
    }

    // Does what a reader's user does through the accessibility interface (--set-text or --action of the
    // reader script) to the first showing object of the role whose name starts with the name, and answers
    // what the script printed.
    std::string Do(const char* kind, const char* role, const std::string& name, const std::string& argument)
    {
        return Output(AsTheReader() + "/usr/bin/python3 " + m_reader + " " + std::string(kind) +
                      " orvane-patcher '" + role + "' '" + name + "' '" + argument + "'");
    }
    // The online road up to the choice of streams, its box focused: the target page by Return, the
    // account filled in through the reader and signed in by Return, the stream page's other-stream
    // button by Tab and Space.
    void UpToTheChoiceOfStreams(OrvaneDesktopWindow& sheet)
    {
        ASSERT_TRUE(CopyTree(ORVANE_DEMO_PRODUCT_DIR, m_target));
        MakeOnlineFolder("normal");
        Start({});
        Keys(m_window, {"Return"});
        SetTheAccount();
        Keys(m_window, {"Return"});
        ASSERT_TRUE(PollUntil([&] { return Do("--extents", "push button", StreamButton(), "").find("extents: ") == 0; },
                              kWorkMs))
            << "no stream page";
        Keys(m_window, {"Tab", "space"});
        sheet = Sheet();
        ASSERT_TRUE(PollUntil([&] { return FocusRead(Output(AsTheReader() + "/usr/bin/python3 " + m_reader +
                                                                               " orvane-patcher 20"))
                                               .rfind("combo box | ", 0) == 0; },
                              kWindowMs))
            << "the box of the choice has no focus";
    }
    // The welcome page as it opens, then the agreement that Return opens, each read as a reader reads it.
    void ReadTheWelcomePageAndTheAgreement()
    {
        Read("welcome page", {std::string("frame | ") + kDemoWindowTitle, "panel | ", "label | ", "push button | "}, {},
             false);
        Keys(m_window, {"Return"});
        Sheet();
        Read("the agreement", {"dialog | ", "text | ", "push button | ", "focus: push button | "});
    }
    // The stream page's other-stream button in the test's language.
    std::string StreamButton() const { return std::string(GetParam()) == "de" ? "Anderer Release-Stream" : "Other Stream"; }
    // The English word, or the German one in a German run.
    const char* Said(const char* english, const char* german) const { return std::string(GetParam()) == "de" ? german : english; }
    // The reader's Press of the first showing object of the role whose name starts with the name, once
    // the control is there: the page before it may still be going.
    void Press(const char* role, const std::string& name)
    {
        std::string said;
        EXPECT_TRUE(PollUntil([&] { return (said = Do("--action", role, name, "Press")).find("action: True") != std::string::npos; },
                              kWorkMs))
            << name << ": " << said;
    }
    // The account page's two fields set through the accessibility interface, once the page is there (the
    // target page's folder refuses a reader's text).
    void SetTheAccount()
    {
        auto userNameTaken = [&] {
            return Do("--set-text", "text", "", kDemoUserName).find("set-text: True") != std::string::npos;
        };
        ASSERT_TRUE(PollUntil(userNameTaken, kWindowMs)) << "no account page";
        (void)Do("--set-text", "password text", "", kDemoPassword);
    }
    // The road's end: the program ends with 0 and says nothing, and in a sanitizer's build nothing is
    // found either (its report ends a run with an error).
    void ExpectACleanEnd()
    {
        const OrvaneDesktopExit end = m_desktop->WaitForProgram(kWorkMs);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.exitCode, 0) << m_desktop->ProgramOutput();
        EXPECT_EQ(m_desktop->ProgramOutput().find("orvane-patcher:"), std::string::npos) << m_desktop->ProgramOutput();
        EXPECT_EQ(m_desktop->ProgramOutput().find("ERROR: "), std::string::npos) << m_desktop->ProgramOutput();
    }
    // The open list of a pop-up button: a window of the program's own without a title, beside the wizard.
    bool ListShown(OrvaneDesktopWindow& list) const
    {
        for (const OrvaneDesktopWindow& w : m_desktop->Windows())
            if (w.title.empty() && w.id != m_window.id && w.topLevel == w.id) {
                list = w;
                return true;
            }
        return false;
    }
    bool ListOpen(OrvaneDesktopWindow& list)
    {
        return PollUntil([&] { return ListShown(list); }, kWindowMs, 50);
    }

    // The words that run a command of the shell as the reader's user: nothing for root.
    std::string AsTheReader() const
    {
        std::string words;
        for (const std::string& word : m_asUser)
            words += "'" + word + "' ";
        return words;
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

    // Starts the command with its output and errors into the file (made afresh); its process, or -1.
    static pid_t StartWritingInto(const std::string& path, std::vector<std::string> words)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
                _exit(127);
            std::vector<char*> argv;
            for (std::string& word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    // A reader that hears the program's events from before its start (the toolkit sends only the kinds
    // someone listens to), writing them into the scratch folder as they come.
    void StartListening()
    {
        m_heardPath = m_scratch + "/heard.txt";
        std::vector<std::string> words = m_asUser;
        for (const std::string& word : {std::string("/usr/bin/python3"), m_reader, std::string("--listen"),
                                        std::string("orvane-patcher")})
            words.push_back(word);
        const pid_t pid = StartWritingInto(m_heardPath, words);
        ASSERT_GE(pid, 0);
        m_listenerPid = pid;
        std::string heard;
        ASSERT_TRUE(PollUntil([&] { return ReadFile(m_heardPath, heard) && heard.find("listening\n") != std::string::npos; },
                              kWindowMs))
            << "the reader does not listen: " << heard;
        m_heardOffset = heard.size();
    }
    // What a file that only grows holds past the offset, which moves to its end.
    static std::string Fresh(const std::string& path, size_t& offset)
    {
        std::string all;
        (void)ReadFile(path, all);
        std::string fresh = all.size() > offset ? all.substr(offset) : std::string();
        offset = std::max(offset, all.size());
        return fresh;
    }
    // The events heard since the last call.
    std::string Heard() { return Fresh(m_heardPath, m_heardOffset); }

    static std::string Contents(const std::string& path)
    {
        std::string text;
        (void)ReadFile(path, text);
        return text;
    }
    // Whether Orca, the screen reader, and its speech library are installed; why not when they are not.
    static bool OrcaIsInstalled(std::string& why)
    {
        if (access("/usr/bin/orca", X_OK) == 0 && Output("/usr/bin/python3 -c 'import speechd'") == "")
            return true;
        why = "no screen reader: Orca and its speech library are not installed (scripts/setup.sh installs Debian's orca)";
        return false;
    }
    // Orca on the program's display and buses, as the reader's user, speaking into a speech server that
    // writes down what it is told (orvane-speech-standin.py). Started before the program, so that the
    // toolkit serves it from the first page on; its own places (settings, runtime folder) are the user's,
    // in the scratch folder.
    void StartOrca()
    {
        const std::string places = (m_asUser.empty() ? m_scratch : m_home) + "/orca";
        const passwd* user = m_asUser.empty() ? nullptr : getpwnam("nobody");
        for (const char* sub : {"", "/home", "/data", "/config", "/runtime"}) {
            MakeFolders(places + sub);
            ASSERT_TRUE(!user || chown((places + sub).c_str(), user->pw_uid, user->pw_gid) == 0) << places + sub;
            ASSERT_EQ(chmod((places + sub).c_str(), 0700), 0) << places + sub;
        }
        // The script as the user reaches it, as the reader's.
        std::string script;
        ASSERT_TRUE(ReadFile(ORVANE_SPEECH_STANDIN_SCRIPT, script)) << ORVANE_SPEECH_STANDIN_SCRIPT;
        ASSERT_TRUE(WriteFile(m_scratch + "/orvane-speech-standin.py", script, 0644));
        m_spokenPath = places + "/spoken.txt";
        const std::string socket = places + "/runtime/speech.sock";
        std::vector<std::string> speech = m_asUser;
        for (const std::string& word : {std::string("/usr/bin/python3"), m_scratch + "/orvane-speech-standin.py", socket, m_spokenPath})
            speech.push_back(word);
        m_speechPid = StartWritingInto(m_scratch + "/speech-output.txt", speech);
        ASSERT_GT(m_speechPid, 0);
        std::string spoken;
        ASSERT_TRUE(PollUntil([&] { return ReadFile(m_spokenPath, spoken) && spoken.find("listening\n") != std::string::npos; }, kWindowMs))
            << "the speech server does not listen: " << Contents(m_scratch + "/speech-output.txt");
        std::vector<std::string> orca = m_asUser;
        for (const std::string& word :
             {std::string("env"), "HOME=" + places + "/home", "XDG_DATA_HOME=" + places + "/data", "XDG_CONFIG_HOME=" + places + "/config",
              "XDG_RUNTIME_DIR=" + places + "/runtime", "DISPLAY=" + m_desktop->Display(), std::string("GSETTINGS_BACKEND=memory"),
              std::string("NO_AT_BRIDGE=1"), "SPEECHD_ADDRESS=unix_socket:" + socket, std::string("/usr/bin/orca"),
              std::string("--replace")})
            orca.push_back(word);
        m_orcaPid = StartWritingInto(m_scratch + "/orca-output.txt", orca);
        ASSERT_GT(m_orcaPid, 0);
        // Orca says that it is on once it listens to the accessibility bus.
        ASSERT_TRUE(PollUntil([&] { return ReadFile(m_spokenPath, spoken) && spoken.find("speak | ") != std::string::npos; }, kWorkMs))
            << "Orca said nothing: " << Contents(m_scratch + "/orca-output.txt");
        m_spokenOffset = spoken.size();
    }
    // What Orca was told to say since the last call.
    std::string Spoken() { return Fresh(m_spokenPath, m_spokenOffset); }
    // What Orca said as the page came: all it was told from the last step on, once it has said the
    // control with the keyboard (its name) and then nothing more for a while. Printed under the step's
    // name, and kept for the row's account (m_orcaSaid).
    std::string SpokenAsThePageCame(const std::string& step, const std::string& control)
    {
        std::string spoken;
        auto quietSince = std::chrono::steady_clock::now();
        (void)PollUntil(
            [&] {
                const std::string fresh = Spoken();
                if (!fresh.empty()) {
                    spoken += fresh;
                    quietSince = std::chrono::steady_clock::now();
                }
                return spoken.find(control) != std::string::npos &&
                       std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(2 * kStillMs);
            },
            kWorkMs, 100);
        printf("--- Orca on the %s ---\n%s", step.c_str(), spoken.c_str());
        m_orcaSaid += "--- " + step + "\n" + spoken;
        EXPECT_NE(spoken.find(control), std::string::npos) << step << ": Orca did not say " << control;
        return spoken;
    }
    // Each text is said exactly once in what was spoken.
    static void ExpectSaidOnce(const std::string& spoken, std::initializer_list<std::string> texts)
    {
        for (const std::string& text : texts) {
            size_t times = 0;
            for (size_t at = spoken.find(text); at != std::string::npos; at = spoken.find(text, at + text.size()))
                ++times;
            EXPECT_EQ(times, 1u) << "\"" << text << "\" was said " << times << " times:\n" << spoken;
        }
    }
    // After the text that says the work has ended, nothing is said of the work's Cancel, which has gone.
    void ExpectNothingOfTheWorkAfter(const std::string& spoken, const std::string& text)
    {
        const size_t end = spoken.find(text);
        ASSERT_NE(end, std::string::npos) << spoken;
        const std::string cancel = std::string("speak | ") + Said("Cancel", "Abbrechen") + " ";
        EXPECT_EQ(spoken.find(cancel, end), std::string::npos) << "a control that has gone was said:\n" << spoken;
    }
    // The online road heard by Orca from the target page to the update the service offers (the service
    // behaving so), each page's text said once as the page opens, and the sign-in's Cancel, there only
    // while its look-up waits, not at all; skipped where Orca is not installed.
    void HearTheOnlineRoadUpToItsUpdate(const std::string& behaviour)
    {
        std::string why;
        if (!OrcaIsInstalled(why))
            GTEST_SKIP() << why;
        StartOrca();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(CopyTree(ORVANE_DEMO_PRODUCT_DIR, m_target));
        MakeOnlineFolder(behaviour);
        Start({});
        ExpectSaidOnce(SpokenAsThePageCame("target page", Said("Continue", "Weiter")),
                       {Said("Velmar Demo in the folder below will be brought up to date",
                             "Velmar Demo im unten gezeigten Ordner wird auf den neuesten Stand gebracht"),
                        m_target});
        Keys(m_window, {"Return"});
        ExpectSaidOnce(SpokenAsThePageCame("account page", Said("User name", "Benutzername")),
                       {Said("Sign in with your Velmar account", "Melden Sie sich mit Ihrem Velmar-Konto an")});
        (void)Do("--set-text", "text", "", kDemoUserName);
        (void)Do("--set-text", "password text", "", kDemoPassword);
        (void)Spoken();
        Keys(m_window, {"Return"});
        // The look-up's Cancel, gone with the sign-in page, is not said as the stream page comes.
        const std::string stream = SpokenAsThePageCame("stream page", Said("Continue", "Weiter"));
        ExpectSaidOnce(stream, {Said("Updates come from the release stream below", "Aktualisierungen kommen aus dem unten genannten")});
        EXPECT_EQ(stream.find(std::string("speak | ") + Said("Cancel", "Abbrechen") + " "), std::string::npos)
            << "the sign-in's Cancel was said:\n" << stream;
        Keys(m_window, {"Return"});
        // The service describes the update in the language the program asks for (--locale), else in English.
        const std::string update = SpokenAsThePageCame("update page", Said("Update", "Aktualisieren"));
        ExpectSaidOnce(update, {update.find("Laternenriff") != std::string::npos ? "Das Laternenriff" : "The Lantern Reef"});
    }
    void StopOrca()
    {
        for (pid_t* pid : {&m_orcaPid, &m_speechPid})
            if (*pid > 0) {
                kill(*pid, SIGTERM);
                (void)waitpid(*pid, nullptr, 0);
                *pid = -1;
            }
    }

    // What the reader finds now, printed under the step's name with the events it heard on the way;
    // each line given must be in what it finds, each heard line in what it heard. The last focus event
    // heard must name the object it finds focused: the reader followed the keyboard there. Not on the
    // first page: its focus may be set before the toolkit has joined the bus (a reader then reads the
    // focused object when the window becomes active).
    std::string Read(const char* step, std::initializer_list<std::string> lines,
                     std::initializer_list<std::string> heardLines = {}, bool followed = true, bool still = true)
    {
        if (still)
            Still();
        const std::string tree = Output(AsTheReader() + "/usr/bin/python3 " + m_reader + " orvane-patcher 20");
        const std::string focus = FocusRead(tree);
        std::string heard;
        auto allHeard = [&] {
            heard += Heard();
            for (const std::string& line : heardLines)
                if (heard.find(line) == std::string::npos)
                    return false;
            return !followed || LastFocusHeard(heard) == focus;
        };
        (void)PollUntil(allHeard, kStillMs * 8); // events come over the bus after the screen is still
        printf("--- %s ---\n%sheard:\n%s", step, tree.c_str(), heard.c_str());
        for (const std::string& line : lines)
            EXPECT_NE(tree.find(line), std::string::npos) << step << ": the reader does not find \"" << line << "\"";
        for (const std::string& line : heardLines)
            EXPECT_NE(heard.find(line), std::string::npos) << step << ": the reader did not hear \"" << line << "\"";
        EXPECT_NE(focus, "(none)") << step << ": nothing has the focus";
        if (followed) {
            EXPECT_EQ(LastFocusHeard(heard), focus) << step << ": the reader was not told where the focus went";
        }
        EXPECT_EQ(NamelessEmptyFillers(tree), "") << step << ": fillers the reader cannot tell";
        // Only a shown button is the default.
        EXPECT_EQ(tree.find("hidden default |"), std::string::npos) << step << ": a hidden default button";
        EXPECT_NE(focus.rfind("menu bar", 0), 0u) << step << ": the focus is on the menu bar";
        m_lastHeard = heard;
        return tree;
    }

    OrvaneDesktopWindow m_window;
    std::string m_busAddress;
    bool m_runMounted = false;
    pid_t m_busPid = -1;
    pid_t m_listenerPid = -1;
    pid_t m_orcaPid = -1;
    pid_t m_speechPid = -1;
    std::string m_spokenPath;
    // All Orca said on the road, page by page.
    std::string m_orcaSaid;
    size_t m_spokenOffset = 0;
    std::string m_heardPath;
    size_t m_heardOffset = 0;
    // What the last Read heard on its way.
    std::string m_lastHeard;
    // The words that run a command as the user (setpriv and the user's session places), or none.
    std::vector<std::string> m_asUser;
    std::string m_reader = ORVANE_READER_SCRIPT; // the reader's script, as the reader's user reaches it
};

// The line of what the reader lists for the first object of the role ("role | name ..."), or "".
std::string LineOf(const std::string& tree, const std::string& role)
{
    const size_t at = tree.find(role + " | ");
    if (at == std::string::npos)
        return std::string();
    return tree.substr(at, tree.find('\n', at) - at);
}

// The online road of changing the stream: target, account, stream page and the choice sheet, the
// check, the page at work and the done page. The folder shown on the target page cannot be changed by a
// reader either; the account is filled in through the accessibility interface, as a reader's user does.
TEST_P(OrvaneAccessibilityE2E, TheOnlineRoadReadFromOutside)
{
    ASSERT_TRUE(CopyTree(ORVANE_DEMO_PRODUCT_DIR, m_target));
    MakeOnlineFolder("slow");
    Start({});
    const std::string target = Read("target page", {std::string("frame | ") + kDemoWindowTitle, "panel | ", "push button | "}, {}, false);
    EXPECT_NE(LineOf(target, "text").find("read-only"), std::string::npos) << LineOf(target, "text");
    // The folder field is read-only to a reader too: what it shows stays the folder the work uses.
    const std::string refused = Do("--set-text", "text", "", m_scratch + "/some-other-folder");
    printf("--- set-text on the folder field ---\n%s", refused.c_str());
    EXPECT_NE(refused.find("set-text: False\n"), std::string::npos) << refused;
    EXPECT_NE(refused.find("text: " + m_target + "\n"), std::string::npos) << refused;
    Keys(m_window, {"Return"});
    Read("account page", {"text | ", "password text | ", "label | "});
    // Both fields set through the accessibility interface: Sign In takes them as typed, and Return on the
    // page signs in.
    const std::string user = Do("--set-text", "text", "", kDemoUserName);
    EXPECT_NE(user.find(std::string("text: ") + kDemoUserName), std::string::npos) << user;
    (void)Do("--set-text", "password text", "", kDemoPassword);
    // Nothing moved the keyboard: no focus event is asked for.
    Read("account page, filled in", {"password text | "}, {"text | password text | "}, false);
    // The password's characters reach a reader masked, never as typed.
    for (const char* at = kDemoPassword; *at; ++at)
        EXPECT_EQ(m_lastHeard.find(std::string("text | password text | ") + *at + "\n"), std::string::npos) << *at;
    Keys(m_window, {"Return"});
    Read("stream page", {"push button | "});
    // F10 opens the menu; one Escape closes it and the keyboard is back where it was.
    Keys(m_window, {"F10", "Escape"});
    Read("stream page after the menu", {"push button | ", "focus: push button | "});
    Keys(m_window, {"Tab", "space"});
    Sheet();
    const std::string choice = Read("the choice of streams", {"dialog | ", "combo box | ", "focus: combo box | "});
    // The box says its current stream: its text is its value.
    EXPECT_NE(LineOf(choice, "combo box").find(" | text: "), std::string::npos) << LineOf(choice, "combo box");
    // Its text fields stay hidden: a reader hears nothing of them.
    EXPECT_EQ(m_lastHeard.find("[hidden]"), std::string::npos) << "events of hidden controls";
    // The reader's ShowMenu is answered while the list is open, and Escape closes the list.
    const std::string shown = Do("--action", "combo box", "", "ShowMenu");
    EXPECT_NE(shown.find("action: True"), std::string::npos) << shown;
    Keys(m_window, {"Escape"});
    Read("the choice of streams, its list closed", {"combo box | ", "focus: combo box | "});
    Keys(m_window, {"Escape"});
    // The focus is back on the other-stream button, which opens the choice again; once a stream is
    // chosen (here the current one, confirmed with Return) the focus is on Continue, the page's default,
    // and the reader is told so: Return goes on.
    Read("the choice cancelled", {"focus: push button | "});
    Keys(m_window, {"space"});
    Sheet();
    Keys(m_window, {"Return"});
    const std::string chosen = Read("stream page after the choice", {"focus: push button | "});
    const std::string focused = chosen.substr(chosen.rfind("focus: ") + 7);
    EXPECT_NE(chosen.find(focused.substr(0, focused.find('\n')) + " [focused, default]"), std::string::npos)
        << "the focus is not on the default";
    Keys(m_window, {"Return"});
    Read("check page", {"push button | ", "focus: push button | "});
    Keys(m_window, {"Return"});
    // At work (the service holds the patch data back): Cancel has the keyboard, the bar is named, and
    // nothing is the default.
    const std::string work = Read("page at work", {"progress bar | ", "focus: push button | "}, {}, true, false);
    EXPECT_NE(LineOf(work, "progress bar").rfind("progress bar |  ", 0), 0u) << "a nameless bar";
    EXPECT_EQ(work.find("default]"), std::string::npos) << "a default at work";
    ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_V2_DIR).empty(); }, kWorkMs));
    // The patch page's status line told each step of the work as it changed.
    Read("done page", {"push button | ", "focus: push button | "}, {"name | label | ", "text | label | "});
    Keys(m_window, {"Return"});
    ExpectACleanEnd();
}

// The installation road: the welcome page, the agreement, the target page (where the reader hears one
// control, the page's Continue: the welcome page's does not take the keyboard back on its way out), and
// (the target page passed by Return) the check page.
TEST_P(OrvaneAccessibilityE2E, TheInstallationRoadReadFromOutside)
{
    ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
    Start({});
    ReadTheWelcomePageAndTheAgreement();
    Keys(m_window, {"Return"});
    Read("target page", {"text | ", "focus: push button | "});
    size_t controls = 0;
    for (size_t at = m_lastHeard.find("focus | push button | "); at != std::string::npos;
         at = m_lastHeard.find("focus | push button | ", at + 1))
        ++controls;
    EXPECT_EQ(controls, 1u) << "the reader heard another control than the target page's Continue:\n" << m_lastHeard;
    Keys(m_window, {"Return"});
    Read("check page", {"panel | ", "push button | ", "focus: push button | "});
    Keys(m_window, {"Escape"});
}

// The sign-in page, opened by Return on the target page of the patch road and of the stream road: a
// reader hears the user name field take the keyboard, named by its label, with the page's text, before
// anything of its caret, and no control without a name on the way.
TEST_P(OrvaneAccessibilityE2E, TheSignInPageIsHeardWithItsUserNameField)
{
    ASSERT_TRUE(CopyTree(ORVANE_DEMO_PRODUCT_DIR, m_target));
    MakeOnlineFolder("normal");
    const bool german = std::string(GetParam()) == "de";
    const std::string field = german ? "text | Benutzername" : "text | User name";
    const std::string page = german ? "page | Melden Sie sich mit Ihrem Velmar-Konto an" : "page | Sign in with your Velmar account";
    for (const bool streamRoad : {false, true}) {
        SCOPED_TRACE(streamRoad ? "the stream road" : "the patch road");
        Start(streamRoad ? std::vector<std::string>{"--setstream"} : std::vector<std::string>{});
        Read("target page", {"push button | "}, {}, false);
        Keys(m_window, {"Return"});
        Read("account page", {"focus: " + field}, {"focus | " + field});
        EXPECT_EQ(FaultsBeforeTheFocus(m_lastHeard, field), "");
        const size_t heard = m_lastHeard.find("focus | " + field + "\n");
        EXPECT_NE(m_lastHeard.find(page, heard), std::string::npos) << "the field was not heard with the page's text";
        ASSERT_TRUE(m_desktop->Key(m_window, "ctrl+q")) << m_desktop->Error();
        EXPECT_TRUE(m_desktop->WaitForProgram(kExitMs).exited);
        (void)Heard();
    }
}

// The done page of the installation road and of the online patch road (whose page at work, from a
// service that holds the patch data back, a reader hears first on its Cancel): as the work ends a
// reader is told of the focus of Quit, a control of its own, with the page's text, from a control
// still there to be asked, with nothing of a caret and no nameless control on the way. Cancel renamed
// Quit kept the focus where it was: a reader told of it again says nothing, and the page's end goes
// unheard.
TEST_P(OrvaneAccessibilityE2E, TheDonePageIsHeardFromItsQuit)
{
    const bool german = std::string(GetParam()) == "de";
    const std::string quit = std::string("push button | ") + (german ? "Beenden" : "Quit");
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "the online patch road" : "the installation road");
        std::string text;
        if (!online) {
            ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch + "/installation", {}, m_app)) << m_desktop->Error();
            Start({});
            ReadTheWelcomePageAndTheAgreement();
            Keys(m_window, {"Return"});
            Read("target page", {"focus: push button | "});
            Keys(m_window, {"Return"});
            Read("check page", {"focus: push button | "});
            Keys(m_window, {"Return"});
            text = german ? "Velmar Demo ist in " : "Velmar Demo is installed in ";
        } else {
            MakeOnlineFolder("slow");
            Start({});
            Read("target page", {"push button | "}, {}, false);
            Keys(m_window, {"Return"});
            Read("account page", {"focus: text | "});
            (void)Do("--set-text", "text", "", kDemoUserName);
            (void)Do("--set-text", "password text", "", kDemoPassword);
            Keys(m_window, {"Return"});
            Read("stream page", {"focus: push button | "});
            Keys(m_window, {"Return"});
            Read("check page", {"focus: push button | "});
            Keys(m_window, {"Return"});
            Read("page at work", {"progress bar | ", "focus: push button | "}, {}, true, false);
            text = german ? "Velmar Demo 2 ist in " : "Velmar Demo 2 is installed in ";
        }
        // The installation's own list of what it put down beside the product.
        const std::vector<std::string> list{"uninstall.dat"};
        const char* product = online ? ORVANE_DEMO_PRODUCT_V2_DIR : ORVANE_DEMO_PRODUCT_DIR;
        ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, product, list).empty(); }, kWorkMs))
            << Lines(ProductDifferences(m_target, product, list));
        Read("done page", {"focus: " + quit}, {"focus | " + quit});
        EXPECT_EQ(FaultsOfTheNewPage(m_lastHeard, quit, text), "") << m_lastHeard;
        // Quit by Return; the installation's box that starts the product unticked first (a program the
        // tests run as root acts for no user and offers none).
        if (!online && geteuid() != 0)
            Keys(m_window, {"Tab", "space"});
        Keys(m_window, {"Return"});
        EXPECT_TRUE(m_desktop->WaitForProgram(kExitMs).exited);
        (void)Heard();
    }
}

// What the target page and the stream page say reaches a reader who only listens: Tab from Continue
// comes to the folder, read-only, named by the heading above it, with the folder as its text, and goes
// on to Other Folder… and back to Continue; signed in, the stream page opens on Continue heard with the
// page's text and the stream in it, the sign-in page's control it came from still there to be asked.
TEST_P(OrvaneAccessibilityE2E, TheFolderAndTheStreamAreHeard)
{
    ASSERT_TRUE(CopyTree(ORVANE_DEMO_PRODUCT_DIR, m_target));
    MakeOnlineFolder("normal");
    const bool german = std::string(GetParam()) == "de";
    Start({});
    const std::string target = Read("target page", {"focus: push button | "}, {}, false);
    const std::string field = "text | " + LineOf(target, "label").substr(8);
    const std::string continueButton = FocusRead(target);
    Keys(m_window, {"Tab"});
    const std::string folder = Read("the folder, by Tab", {"focus: " + field}, {"focus | " + field});
    EXPECT_EQ(FaultsBeforeTheFocus(m_lastHeard, field), "");
    EXPECT_NE(LineOf(folder, "text").find(" | text: " + m_target.substr(0, 40)), std::string::npos) << LineOf(folder, "text");
    EXPECT_NE(LineOf(folder, "text").find("[focused, read-only]"), std::string::npos) << LineOf(folder, "text");
    Keys(m_window, {"Tab"});
    Read("Other Folder…, by Tab", {german ? "focus: push button | Anderer Ordner" : "focus: push button | Other Folder"});
    Keys(m_window, {"Tab"});
    Read("Continue, by Tab", {"focus: " + continueButton});
    Keys(m_window, {"Return"});
    Read("account page", {"focus: text | "});
    (void)Do("--set-text", "text", "", kDemoUserName);
    (void)Do("--set-text", "password text", "", kDemoPassword);
    Keys(m_window, {"Return"});
    const std::string stream = german ? "Release-Stream: Release" : "Stream: Release";
    Read("stream page", {"focus: push button | "}, {"\npage | "});
    const size_t focus = m_lastHeard.rfind("focus | push button | ");
    ASSERT_NE(focus, std::string::npos) << m_lastHeard;
    const size_t page = m_lastHeard.find("\npage | ", focus);
    ASSERT_NE(page, std::string::npos) << m_lastHeard;
    const std::string heard = m_lastHeard.substr(page + 1, m_lastHeard.find('\n', page + 1) - page - 1);
    EXPECT_NE(heard.find(stream), std::string::npos) << "the stream page was heard without its stream: " << heard;
    // The sign-in page's control the focus came from is still there when the reader asks it: with it
    // gone a reader tells only the button, not the page around it.
    const size_t from = m_lastHeard.find('\n', page + 1);
    EXPECT_EQ(m_lastHeard.substr(from + 1, m_lastHeard.find('\n', from + 1) - from - 1), "from | alive") << m_lastHeard;
}

// Orca, the screen reader, on the online patch walked by keys: each page's text is said once as the page
// opens (never again as its control's description), the target page says which folder is brought up to
// date as it opens, and once the work has ended nothing is said of the work's Cancel, which has gone.
TEST_P(OrvaneAccessibilityE2E, OrcaSpeaksEachPageOfTheOnlinePatchOnce)
{
    HearTheOnlineRoadUpToItsUpdate("normal");
    if (IsSkipped() || HasFatalFailure())
        return;
    Keys(m_window, {"Return"});
    ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_V2_DIR).empty(); }, kWorkMs));
    const std::string done = SpokenAsThePageCame("done page", Said("Quit", "Beenden"));
    ExpectSaidOnce(done, {Said("Velmar Demo 2 is installed in", "Velmar Demo 2 ist in")});
    ExpectNothingOfTheWorkAfter(done, Said("Velmar Demo 2 is installed in", "Velmar Demo 2 ist in"));
    Keys(m_window, {"Return"});
    ExpectACleanEnd();
    printf("=== what Orca said on the road ===\n%s", m_orcaSaid.c_str());
}

// Orca on an update whose data does not match its checksum: the sheet that comes with the failed page
// says why, once; dismissed, the page says once that the update failed and why, as its Quit takes the
// keyboard back, and nothing of the work's Cancel, which has gone.
TEST_P(OrvaneAccessibilityE2E, OrcaSpeaksTheFailedUpdateOnce)
{
    HearTheOnlineRoadUpToItsUpdate("lie");
    if (IsSkipped() || HasFatalFailure())
        return;
    Keys(m_window, {"Return"});
    const OrvaneDesktopWindow sheet = Sheet();
    const std::string failed = Said("The update did not complete", "Die Aktualisierung wurde nicht abgeschlossen");
    const std::string reason = Said("its checksum does not match", "ihre Prüfsumme stimmt nicht");
    const std::string failure = SpokenAsThePageCame("failure page and its sheet", "OK");
    ExpectSaidOnce(failure, {reason});
    ExpectNothingOfTheWorkAfter(failure, reason);
    Keys(sheet, {"Escape"});
    const std::string dismissed = SpokenAsThePageCame("failure page, its sheet dismissed", Said("Quit", "Beenden"));
    ExpectSaidOnce(dismissed, {failed, reason});
    ExpectNothingOfTheWorkAfter(dismissed, failed);
    printf("=== what Orca said on the road ===\n%s", m_orcaSaid.c_str());
}

// The open list of streams on a desktop without a compositor (openbox alone): the screen shows what the
// list's own window holds (its items), and the list is as wide as the box it opens from.
TEST_P(OrvaneAccessibilityE2E, TheOpenListOfStreamsIsDrawnAsWideAsItsBox)
{
    OrvaneDesktopWindow sheet;
    UpToTheChoiceOfStreams(sheet);
    ASSERT_FALSE(HasFatalFailure());
    int boxX = 0, boxY = 0, boxWidth = 0, boxHeight = 0;
    const std::string extents = Do("--extents", "combo box", "", "");
    ASSERT_EQ(sscanf(extents.c_str(), "extents: %d %d %d %d", &boxX, &boxY, &boxWidth, &boxHeight), 4) << extents;
    Keys(sheet, {"space"});
    OrvaneDesktopWindow list;
    ASSERT_TRUE(ListOpen(list)) << "Space opened no list";
    ASSERT_TRUE(Still());
    // The screen as the display holds it, and the list's window's own content.
    const std::string screenPicture = m_scratch + "/screen-with-the-list.png";
    ASSERT_TRUE(m_desktop->Picture(nullptr, screenPicture)) << m_desktop->Error();
    Picture screen, own;
    ASSERT_TRUE(ReadPicture("pngtopnm '" + screenPicture + "'", screen));
    ASSERT_TRUE(ReadPicture("xwd -display '" + m_desktop->Display() + "' -silent -id " + std::to_string(list.id) +
                                " | xwdtopnm",
                            own));
    printf("the box at %d,%d %dx%d; the list at %d,%d %dx%d\n", boxX, boxY, boxWidth, boxHeight, list.x, list.y,
           list.width, list.height);
    EXPECT_EQ(list.width, boxWidth) << "the list is not as wide as its box";
    ASSERT_EQ(own.width, list.width);
    // The screen shows the list as the list's window holds it; its items' text among it (not one colour).
    const int notShown = PixelsNotShown(screen, own, list.x, list.y);
    EXPECT_LE(notShown, own.width * own.height / 50) << notShown << " of the list's " << own.width * own.height
                                                      << " pixels are not on the screen";
    std::set<unsigned> colours;
    for (size_t i = 0; i + 2 < own.rgb.size(); i += 3)
        colours.insert(own.rgb[i] << 16 | own.rgb[i + 1] << 8 | own.rgb[i + 2]);
    EXPECT_GT(colours.size(), 4u) << "the list holds no text";
    ASSERT_TRUE(m_desktop->PressKey("Escape")) << m_desktop->Error();
}

// A stream chosen from the list by a reader's press on its item is the choice: the list closes as after
// a click, the box says the stream, and OK puts it on the stream page.
TEST_P(OrvaneAccessibilityE2E, AStreamChosenByAReaderIsTheChoice)
{
    OrvaneDesktopWindow sheet;
    UpToTheChoiceOfStreams(sheet);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(LineOf(Read("the choice of streams", {"combo box | "}, {}, false), "combo box").find("text: Release"),
              std::string::npos);
    const std::string shown = Do("--action", "combo box", "", "ShowMenu");
    EXPECT_NE(shown.find("action: True"), std::string::npos) << shown;
    OrvaneDesktopWindow list;
    ASSERT_TRUE(ListOpen(list)) << "ShowMenu opened no list";
    const std::string pressed = Do("--press-item", "combo box", "", "Public Beta");
    EXPECT_NE(pressed.find("action: True"), std::string::npos) << pressed;
    EXPECT_TRUE(PollUntil([&] { return !ListShown(list); }, kWindowMs)) << "the list stays open";
    const std::string chosen = Read("the stream chosen", {"combo box | ", "focus: combo box | "}, {}, false);
    EXPECT_NE(LineOf(chosen, "combo box").find("text: Public Beta"), std::string::npos) << LineOf(chosen, "combo box");
    Keys(sheet, {"Return"}); // OK
    ASSERT_TRUE(PollUntil([&] { return m_desktop->Windows().size() == 1; }, kWindowMs)) << "the sheet stays";
    const std::string named = std::string(GetParam()) == "de" ? "Release-Stream: Public Beta" : "Stream: Public Beta";
    Read("the stream page after the choice", {named}, {}, false);
}

// The stream road ("--setstream") walked by a reader's actions alone, never a key: Continue, the account
// set and Sign In pressed, Other Stream… pressed, the item of another stream pressed in the list that is
// not open, OK and Done pressed. The program ends with 0 and says nothing, and the stream is saved.
TEST_P(OrvaneAccessibilityE2E, TheStreamRoadWalkedByAReaderAloneEndsCleanly)
{
    ASSERT_TRUE(CopyTree(ORVANE_DEMO_PRODUCT_DIR, m_target));
    MakeOnlineFolder("normal");
    Start({"--setstream"});
    Press("push button", Said("Continue", "Weiter"));
    SetTheAccount();
    Press("push button", Said("Sign In", "Anmelden"));
    Press("push button", StreamButton());
    std::string pressed;
    EXPECT_TRUE(PollUntil([&] { return (pressed = Do("--press-item", "combo box", "", "Public Beta")).find("action: True") != std::string::npos; },
                          kWindowMs))
        << pressed;
    Press("push button", "OK");
    ASSERT_TRUE(PollUntil([&] { return m_desktop->Windows().size() == 1; }, kWindowMs)) << "the sheet stays";
    Press("push button", Said("Done", "Fertig"));
    ExpectACleanEnd();
    const Record record = ReadRecord(m_home, kDemoBundleId, m_target);
    EXPECT_EQ(record.streamId, "beta");
}

// A name server on a loopback address of its own that takes every question and answers none, made the
// system's (/etc/resolv.conf, in the test's own mount namespace) for as long as it lives: a look-up
// asks it and waits out the resolver's longest time-outs.
class SilentNameServer {
public:
    SilentNameServer(const std::string& scratch)
    {
        // An address of its own on loopback: other tests, in this tree or another, may hold one of theirs at
        // the same time (and a test in a process namespace of its own has the same process number as
        // theirs), so the address is drawn at random and drawn again while it is taken.
        m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        std::random_device random;
        int bound = -1;
        for (int attempt = 0; m_socket >= 0 && bound != 0 && attempt < 64; ++attempt) {
            m_address = "127.83." + std::to_string(1 + random() % 250) + "." + std::to_string(1 + random() % 250);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(53);
            if (inet_pton(AF_INET, m_address.c_str(), &address.sin_addr) != 1)
                break;
            bound = bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            if (bound != 0 && errno != EADDRINUSE)
                break;
        }
        if (bound != 0) {
            m_error = "cannot listen on " + m_address + ":53: " + strerror(errno);
            return;
        }
        // glibc's longest: 30 s a try, five tries.
        const std::string conf = scratch + "/resolv.conf";
        if (!WriteFile(conf, "nameserver " + m_address + "\noptions timeout:30 attempts:5\n") ||
            mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            m_error = "cannot put " + conf + " over /etc/resolv.conf: " + strerror(errno);
            return;
        }
        m_mounted = true;
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                pollfd wait{m_socket, POLLIN, 0};
                char question[512];
                if (poll(&wait, 1, 50) > 0 && recv(m_socket, question, sizeof question, 0) > 0)
                    ++m_questions;
            }
        });
    }
    ~SilentNameServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_mounted)
            (void)umount2("/etc/resolv.conf", MNT_DETACH);
        if (m_socket >= 0)
            close(m_socket);
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    const std::string& Error() const { return m_error; }
    int Questions() const { return m_questions.load(); }

private:
    std::string m_address;
    std::string m_error;
    int m_socket = -1;
    bool m_mounted = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_questions{0};
    std::thread m_thread;
};

// The program quit while its sign-in's look-up of the service's name is held by a name server that never
// answers (the look-up runs on a thread of its own, which the request leaves behind): the quit asked
// with Ctrl+Q and confirmed by a reader's press of Quit ends the program long before the resolver could
// give up (five tries of 30 s), as a stream change closed before its save ends: with 1 and its one line,
// and in a sanitizer's build without a report. The look-up is still waiting as the process exits.
TEST_P(OrvaneAccessibilityE2E, QuittingWhileALookupIsHeldEndsCleanly)
{
    SilentNameServer names(m_scratch);
    ASSERT_EQ(names.Error(), "");
    ASSERT_TRUE(CopyTree(ORVANE_DEMO_PRODUCT_DIR, m_target));
    ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app,
                                                 std::string(ORVANE_DEMO_SERVICE_DIR) + "/online-patch-config.txt"))
        << m_desktop->Error();
    std::string config;
    ASSERT_TRUE(ReadFile(m_app.dataFolder + "/patch-config.txt", config));
    ASSERT_TRUE(WriteFile(m_app.dataFolder + "/patch-config.txt", config + "\nweb-service-host \"held-lookup.test\"\n"));
    Start({"--setstream"});
    Press("push button", Said("Continue", "Weiter"));
    SetTheAccount();
    Press("push button", Said("Sign In", "Anmelden"));
    ASSERT_TRUE(PollUntil([&] { return names.Questions() > 0; }, kWorkMs)) << "the sign-in asked no name server";
    // The page is busy (its progress moves): the key goes without waiting for the screen to rest.
    ASSERT_TRUE(m_desktop->Key(m_window, "ctrl+q")) << m_desktop->Error();
    Press("push button", Said("Quit", "Beenden"));
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kWorkMs);
    EXPECT_TRUE(end.exited) << "the program did not end by itself while the look-up was held (signal " << end.signal << ")";
    // The stream change's own end when the window closes before the stream was saved: 1 and its one line.
    const std::string said = m_desktop->ProgramOutput();
    EXPECT_EQ(end.exitCode, 1) << said;
    EXPECT_EQ(said.rfind("orvane-patcher: ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
}

// The online patch walked by a reader's actions alone: Continue, the account set and Sign In pressed,
// Continue on the stream page, Update, and Quit on the done page once version 2 is in place.
TEST_P(OrvaneAccessibilityE2E, TheOnlinePatchRoadWalkedByAReaderAloneEndsCleanly)
{
    ASSERT_TRUE(CopyTree(ORVANE_DEMO_PRODUCT_DIR, m_target));
    MakeOnlineFolder("normal");
    Start({});
    Press("push button", Said("Continue", "Weiter"));
    SetTheAccount();
    Press("push button", Said("Sign In", "Anmelden"));
    // The account page has no Continue: the one found is the stream page's.
    Press("push button", Said("Continue", "Weiter"));
    Press("push button", Said("Update", "Aktualisieren"));
    ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_V2_DIR).empty(); }, kWorkMs))
        << Lines(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_V2_DIR));
    Press("push button", Said("Quit", "Beenden"));
    ExpectACleanEnd();
}

INSTANTIATE_TEST_SUITE_P(Languages, OrvaneAccessibilityE2E, ::testing::Values("en", "de"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Every process whose environment holds the entry, with its name.
std::map<pid_t, std::string> ProcessesWith(const std::string& entry)
{
    std::map<pid_t, std::string> found;
    for (const auto& process : std::filesystem::directory_iterator("/proc", std::filesystem::directory_options::skip_permission_denied)) {
        const std::string name = process.path().filename().string();
        std::string environment, command;
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            !ReadFile(process.path().string() + "/environ", environment))
            continue;
        for (size_t at = 0; at < environment.size();) {
            const size_t end = std::min(environment.find('\0', at), environment.size());
            if (environment.compare(at, end - at, entry) == 0) {
                (void)ReadFile(process.path().string() + "/comm", command);
                found[static_cast<pid_t>(std::stol(name))] = command.substr(0, command.find('\n'));
                break;
            }
            at = end + 1;
        }
    }
    return found;
}

// A reader's road ended from outside, as a test run stopped at its time limit ends it: its test
// process is killed (SIGKILL) once the road has started its buses and reads the program. Whatever the
// road started ends with it: the display, the window manager, the program, the reader and the session
// bus with the accessibility bus and its registry, which the session bus started. The road runs in a
// test process of its own (this program, one road chosen), every process it starts marked by an entry
// of the environment they inherit.
TEST(OrvaneAccessibilityRoadEndedFromOutside, LeavesNoProcessRunning)
{
    const Isolation& isolation = Isolation::Get();
    if (!isolation.IsReady() && isolation.notRoot)
        GTEST_SKIP() << "end-to-end runs skipped: " << isolation.why;
    const std::string mark = "KOLM_E2E_ROAD_ENDED_FROM_OUTSIDE=" + std::to_string(getpid()) + "-" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::string log = isolation.tmp + "/road-ended-from-outside.txt";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const pid_t road = fork();
    ASSERT_GE(road, 0);
    if (road == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
            _exit(127);
        putenv(const_cast<char*>(mark.c_str()));
        execl(self, self, "--gtest_filter=Languages/OrvaneAccessibilityUserE2E.AReadersUntickOfTheLaunchBoxStartsNothing/en",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // The road reads the program once the accessibility bus has started its registry.
    std::map<pid_t, std::string> started;
    const bool reading = PollUntil([&] {
        started = ProcessesWith(mark);
        for (const auto& process : started)
            if (process.second == "at-spi2-registr")
                return true;
        return false;
    }, kWorkMs);
    std::string names;
    for (const auto& process : started)
        names += " " + process.second;
    kill(road, SIGKILL);
    (void)waitpid(road, nullptr, 0);
    std::string said;
    (void)ReadFile(log, said);
    ASSERT_TRUE(reading) << "the road never started the accessibility bus's registry; it started:" << names
                         << "\nit said:\n" << said;
    std::map<pid_t, std::string> left;
    const bool ended = PollUntil([&] { return (left = ProcessesWith(mark)).empty(); }, kExitMs);
    std::string leftNames;
    for (const auto& process : left) {
        leftNames += " " + process.second + " (" + std::to_string(process.first) + ")";
        kill(process.first, SIGKILL); // not to outlive this test either
    }
    EXPECT_TRUE(ended) << "the road killed from outside left running:" << leftNames << "\n(it had started:" << names << ")";
}

// The installation's done page, with its box that starts the product, as a reader's user meets it. The
// program runs as an ordinary user: root starts no program without knowing for whom, so only a user's
// road shows whether the product starts.
class OrvaneAccessibilityUserE2E : public OrvaneAccessibilityE2E {
protected:
    bool AsUser() const override { return true; }

    // The done page's Quit in the test's language.
    std::string QuitTitle() const { return std::string(GetParam()) == "de" ? "Beenden" : "Quit"; }

    // The installation by keys up to its done page, the product in place. Its program is then one that
    // writes down that it was started (into the user's home), so that a start can be seen.
    void InstallUpToTheDonePage()
    {
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
        Start({});
        Keys(m_window, {"Return"});
        Sheet();
        Keys(m_window, {"Return"}); // Agree
        Keys(m_window, {"Return"}); // the target page: the folder given
        Keys(m_window, {"Return"}); // Install
        const std::vector<std::string> list{"uninstall.dat"};
        ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list).empty(); }, kWorkMs))
            << Lines(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list));
        m_started = m_home + "/product-started";
        ASSERT_TRUE(WriteFile(m_target + "/" + kDemoAnchorFile, "#!/bin/sh\necho started >> '" + m_started + "'\n", 0755));
        ASSERT_EQ(chmod((m_target + "/" + kDemoAnchorFile).c_str(), 0755), 0);
    }
    // The line the reader lists for the box, after the page is read.
    std::string ReadTheBox(const char* step)
    {
        return LineOf(Read(step, {"check box | ", "focus: push button | "}, {}, false), "check box");
    }
    // Quit, pressed through the reader; the road ends well.
    void QuitByTheReader()
    {
        const std::string pressed = Do("--action", "push button", QuitTitle(), "Press");
        EXPECT_NE(pressed.find("action: True"), std::string::npos) << pressed;
        const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.exitCode, 0);
    }

    // The installation by keys up to its done page where what the work should leave cannot be kept;
    // the page and the exit code say so (below).
    void ExpectTheDonePageSaysWhatCouldNotBeKept(bool entryToo);

    std::string m_started;
};

// Toggle unticks the box (the reader reads it unchecked), and Quit then ends the road without starting
// the product.
TEST_P(OrvaneAccessibilityUserE2E, AReadersUntickOfTheLaunchBoxStartsNothing)
{
    InstallUpToTheDonePage();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(ReadTheBox("the done page").find("checked"), std::string::npos) << "an installation offers the start";
    const std::string toggled = Do("--action", "check box", "", "Toggle");
    EXPECT_NE(toggled.find("action: True"), std::string::npos) << toggled;
    EXPECT_EQ(ReadTheBox("the box unticked").find("checked"), std::string::npos);
    QuitByTheReader();
    // The product would have been started before the program ended; a little while more for its start.
    EXPECT_FALSE(PollUntil([&] { return Exists(m_started); }, 3000)) << "the product was started";
}

// Ticked again by a second Toggle, the box starts the product at Quit: the reader's changes both count.
TEST_P(OrvaneAccessibilityUserE2E, AReadersTickOfTheLaunchBoxStartsTheProduct)
{
    InstallUpToTheDonePage();
    ASSERT_FALSE(HasFatalFailure());
    for (const char* step : {"the box unticked", "the box ticked again"})
        EXPECT_NE(Do("--action", "check box", "", "Toggle").find("action: True"), std::string::npos) << step;
    EXPECT_NE(ReadTheBox("the box ticked again").find("checked"), std::string::npos);
    QuitByTheReader();
    EXPECT_TRUE(PollUntil([&] { return Exists(m_started); }, kWindowMs)) << "the product was not started";
}

// What the work could not keep is said on the done page, each with its cause in the reader's language,
// and the road ends with 1: a file stands where the user's menu entries go (when asked), another where
// the record's folder goes. The product is installed all the same (InstallUpToTheDonePage waits for it),
// and neither file is touched.
void OrvaneAccessibilityUserE2E::ExpectTheDonePageSaysWhatCouldNotBeKept(bool entryToo)
{
    const passwd* user = getpwnam("nobody");
    ASSERT_NE(user, nullptr);
    for (const char* sub : {"/.local", "/.local/share", "/.config"}) {
        MakeFolders(m_home + sub);
        ASSERT_EQ(chown((m_home + sub).c_str(), user->pw_uid, user->pw_gid), 0);
        ASSERT_EQ(chmod((m_home + sub).c_str(), 0700), 0);
    }
    const std::string applications = m_home + "/.local/share/applications";
    const std::string recordFolder = m_home + "/.config/" + kDemoBundleId;
    if (entryToo) {
        ASSERT_TRUE(WriteFile(applications, "not a folder"));
    }
    ASSERT_TRUE(WriteFile(recordFolder, "not a folder"));
    InstallUpToTheDonePage();
    ASSERT_FALSE(HasFatalFailure());
    const bool german = std::string(GetParam()) == "de";
    const std::string entry = "'" + applications + "/" + kDemoBundleId + ".desktop'";
    const std::string notWritten =
        german ? "Sein Men\xc3\xbc" "eintrag konnte nicht geschrieben werden: " + entry +
                     " kann nicht geschrieben werden (ein Teil des Pfades ist kein Ordner). Starten Sie es aus seinem Ordner."
               : "Its menu entry could not be written: " + entry +
                     " cannot be written (a part of the path is not a folder). Start it from its folder.";
    const std::string notSaved = german ? "Seine Einstellungen konnten nicht gespeichert werden: '" + recordFolder +
                                              "' ist kein Ordner."
                                        : "Its settings could not be saved: '" + recordFolder + "' is not a folder.";
    std::string page;
    EXPECT_TRUE(PollUntil([&] { return (page = Do("--name", "label", "", "")).find(notSaved) != std::string::npos; },
                          kWindowMs));
    printf("--- the done page ---\n%s", page.c_str());
    EXPECT_EQ(page.find(notWritten) != std::string::npos, entryToo) << page;
    EXPECT_NE(page.find(notSaved), std::string::npos) << page;
    EXPECT_EQ(page.find("Not a directory"), std::string::npos) << "the C library's words";
    const std::string pressed = Do("--action", "push button", QuitTitle(), "Press");
    EXPECT_NE(pressed.find("action: True"), std::string::npos) << pressed;
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 1) << "the road kept less than it did";
    std::string text;
    EXPECT_TRUE(ReadFile(recordFolder, text) && text == "not a folder");
    if (entryToo) {
        EXPECT_TRUE(ReadFile(applications, text) && text == "not a folder");
    } else {
        EXPECT_TRUE(Exists(applications + "/" + kDemoBundleId + ".desktop")) << "the menu entry was written";
    }
}

TEST_P(OrvaneAccessibilityUserE2E, TheDonePageSaysThatTheRecordCouldNotBeSavedAndWhy)
{
    ExpectTheDonePageSaysWhatCouldNotBeKept(false);
}

TEST_P(OrvaneAccessibilityUserE2E, TheDonePageSaysThatNeitherEntryNorRecordCouldBeKeptAndWhy)
{
    ExpectTheDonePageSaysWhatCouldNotBeKept(true);
}

// The uninstall hands its work to a copy of the program, which shows the rest of the road while the
// instance that started it waits for its end. A reader that asks every application on the bus meets
// every process of the program's answering, the waiting one too: one that stays on the bus without
// answering holds the reader on each question, and the copy's pages are not heard in the meantime.
TEST_P(OrvaneAccessibilityUserE2E, EveryInstanceOfTheProgramAnswersTheReaderWhileTheCopyWorks)
{
    InstallUpToTheDonePage();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(Do("--action", "check box", "", "Toggle").find("action: True"), std::string::npos);
    QuitByTheReader();
    Start({"--uninstall"});
    Keys(m_window, {"Return"}); // welcome (uninstall)
    // Removing is never the default: Shift-Tab goes from Cancel to Remove beside it, Space presses it.
    Keys(m_window, {"shift+Tab", "space"});
    ASSERT_TRUE(PollUntil([&] { return !RunningFrom(m_home + "/.runtime").empty(); }, kWindowMs)) << "no copy runs";
    ASSERT_TRUE(PollUntil([&] { return !Exists(m_target + "/" + kDemoAnchorFile); }, kWorkMs)) << "the product is still there";
    // The copy's done page.
    ASSERT_TRUE(PollUntil([&] { return Do("--extents", "push button", QuitTitle(), "").find("extents: ") == 0; }, kWorkMs))
        << "no done page of the copy";
    const std::string asked = Output(AsTheReader() + "/usr/bin/python3 " + m_reader + " --ask-all");
    printf("--- every application on the bus ---\n%s", asked.c_str());
    // The program's processes, by the bus's word; a line of another process is not the program's.
    int programs = 0;
    std::istringstream in(asked);
    for (std::string line; std::getline(in, line);) {
        const size_t bar = line.find(" | ", 14);
        if (line.rfind("application | ", 0) != 0 || bar == std::string::npos)
            continue;
        std::string command;
        (void)ReadFile("/proc/" + line.substr(14, bar - 14) + "/comm", command);
        if (command != "orvane-patcher\n")
            continue;
        ++programs;
        EXPECT_EQ(line.find(" | error: "), std::string::npos) << "a process of the program does not answer: " << line;
    }
    EXPECT_GE(programs, 1) << "no process of the program on the bus";
    QuitByTheReader();
    EXPECT_TRUE(RunningFrom(m_home + "/.runtime").empty()) << "the copy outlives the road";
}

// The installation, then the uninstall, each walked by a reader's actions alone: Continue, Agree on the
// agreement, Continue on the target page once the agreement is gone, Install, the launch box unticked and
// Quit; then the uninstall's Continue, Remove, and Quit on the copy's done page.
TEST_P(OrvaneAccessibilityUserE2E, TheInstallationAndTheUninstallWalkedByAReaderAloneEndCleanly)
{
    ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
    Start({});
    Press("push button", Said("Continue", "Weiter"));
    Press("push button", Said("Agree", "Zustimmen"));
    // The welcome page's Continue goes with the agreement: the one found next is the target page's.
    ASSERT_TRUE(PollUntil([&] { return m_desktop->Windows().size() == 1; }, kWindowMs)) << "the agreement stays";
    Press("push button", Said("Continue", "Weiter"));
    Press("push button", Said("Install", "Installieren"));
    const std::vector<std::string> list{"uninstall.dat"};
    ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list).empty(); }, kWorkMs))
        << Lines(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list));
    std::string toggled;
    EXPECT_TRUE(PollUntil([&] { return (toggled = Do("--action", "check box", "", "Toggle")).find("action: True") != std::string::npos; },
                          kWindowMs))
        << toggled;
    Press("push button", QuitTitle());
    ExpectACleanEnd();
    Start({"--uninstall"});
    Press("push button", Said("Continue", "Weiter"));
    Press("push button", Said("Remove", "Entfernen"));
    ASSERT_TRUE(PollUntil([&] { return !Exists(m_target + "/" + kDemoAnchorFile); }, kWorkMs)) << "the product is still there";
    Press("push button", QuitTitle());
    ExpectACleanEnd();
    EXPECT_FALSE(Exists(m_target)) << "the product's folder is still there";
    EXPECT_TRUE(RunningFrom(m_home + "/.runtime").empty()) << "the copy outlives the road";
}

// Orca, the screen reader, on the installation and on the uninstall that follows it, walked by keys: each
// page's text is said once as the page opens (never again as its control's description), the target
// page says where the product goes as it opens, and once the work has ended nothing is said of a
// control that has gone (the work's Cancel).
TEST_P(OrvaneAccessibilityUserE2E, OrcaSpeaksEachPageOfTheInstallationAndTheUninstallOnce)
{
    std::string why;
    if (!OrcaIsInstalled(why))
        GTEST_SKIP() << why;
    StartOrca();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
    Start({});
    (void)SpokenAsThePageCame("welcome page", Said("Continue", "Weiter"));
    Keys(m_window, {"Return"});
    Sheet();
    (void)SpokenAsThePageCame("agreement", Said("Agree", "Zustimmen"));
    Keys(m_window, {"Return"});
    ExpectSaidOnce(SpokenAsThePageCame("target page", Said("Continue", "Weiter")),
                   {Said("Velmar Demo will be installed in", "Velmar Demo wird in einem neuen Ordner"), m_home + "/Programs"});
    Keys(m_window, {"Return"});
    ExpectSaidOnce(SpokenAsThePageCame("ready page", Said("Install", "Installieren")),
                   {Said("three files and a start script", "drei Dateien und ein Startskript")});
    Keys(m_window, {"Return"});
    const std::vector<std::string> list{"uninstall.dat"};
    ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list).empty(); }, kWorkMs));
    const std::string done = SpokenAsThePageCame("done page", QuitTitle());
    ExpectSaidOnce(done, {Said("Velmar Demo is installed in", "Velmar Demo ist in")});
    ExpectNothingOfTheWorkAfter(done, Said("Velmar Demo is installed in", "Velmar Demo ist in"));
    Keys(m_window, {"Tab", "space", "shift+Tab", "Return"});
    ASSERT_TRUE(m_desktop->WaitForProgram(kExitMs).exited);
    (void)Spoken();
    Start({"--uninstall"});
    (void)SpokenAsThePageCame("uninstall's welcome page", Said("Continue", "Weiter"));
    Keys(m_window, {"Return"});
    ExpectSaidOnce(SpokenAsThePageCame("uninstall's target page", Said("Cancel", "Abbrechen")),
                   {Said("will be removed, together with", "wird entfernt, zusammen mit"), m_target});
    Keys(m_window, {"shift+Tab", "space"});
    ASSERT_TRUE(PollUntil([&] { return !Exists(m_target + "/" + kDemoAnchorFile); }, kWorkMs)) << "the product is still there";
    const std::string removed = SpokenAsThePageCame("uninstall's done page", QuitTitle());
    ExpectSaidOnce(removed, {Said("Velmar Demo was removed", "Velmar Demo wurde entfernt")});
    ExpectNothingOfTheWorkAfter(removed, Said("Velmar Demo was removed", "Velmar Demo wurde entfernt"));
    printf("=== what Orca said on the road ===\n%s", m_orcaSaid.c_str());
}

INSTANTIATE_TEST_SUITE_P(Languages, OrvaneAccessibilityUserE2E, ::testing::Values("en", "de"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The administrator's window, acting for the user in the user's own login session, is the user's own
// (root draws none there) and is read by the user's reader on the user's own accessibility bus, as any
// program of the user's: the welcome page and the agreement it opens.
class OrvaneAccessibilityRootForUserE2E : public OrvaneAccessibilityE2E {
protected:
    bool RootForUser() const override { return true; }
};

TEST_P(OrvaneAccessibilityRootForUserE2E, RootsWindowIsReadOnTheUsersOwnBus)
{
    ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
    Start({});
    ReadTheWelcomePageAndTheAgreement();
    Keys(m_window, {"Escape"});
}

INSTANTIATE_TEST_SUITE_P(Languages, OrvaneAccessibilityRootForUserE2E, ::testing::Values("en"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// --- What a user may hand root's window as the reader's bus ---

// Where the address comes from: the answer of the user's session bus to GetAddress, the variable the
// program was started with, or the display's AT_SPI_BUS property, which any client of the display sets.
enum class ReadersBusSource { Reply, Variable, DisplayProperty };
// What the address would make root do: run a program, start a bus (dbus-launch --autolaunch), read a
// file of root's alone and send its bytes, or connect to another user's socket.
enum class ReadersBusAttack { Unixexec, Autolaunch, NonceTcp, AnotherUsersSocket };
// Whom root acts for: nobody (a user's variables handed on by su -m, outside the user's session), or the
// user, in the user's own login session (pkexec's road), or nobody in root's own login session (a
// user's shell sitting in root's session: root typed su - USER in its own terminal, then su -m there),
// where root's own session bus is there too.
enum class ReadersBusActor { Nobody, User, RootsSession };

using ReadersBusRow = std::tuple<ReadersBusSource, ReadersBusAttack, ReadersBusActor>;

std::string ReadersBusRowName(const ::testing::TestParamInfo<ReadersBusRow>& info)
{
    static const char* const sources[] = {"Reply", "Variable", "DisplayProperty"};
    static const char* const attacks[] = {"Unixexec", "Autolaunch", "NonceTcp", "AnotherUsersSocket"};
    static const char* const actors[] = {"ForNobody", "ForTheUser", "InRootsSession"};
    return std::string(sources[static_cast<int>(std::get<0>(info.param))]) + attacks[static_cast<int>(std::get<1>(info.param))] +
           actors[static_cast<int>(std::get<2>(info.param))];
}

// Root's window started with a session bus of the user's (one that admits anybody, with a service of
// the user's owning "org.a11y.Bus"), a reader switched on, and a hostile address where the row puts it.
// The window opens and is quit; whatever the address names must not have happened: no program run (a
// stand-in dbus-launch laid over /usr/bin for the test's mount namespace, so that the row can fail on
// a machine without one), no connection to the loopback listener the nonce would go to, none to the
// other user's socket, and the user's bus is asked nothing: root's window uses no bus but root's own.
// Acting for the user, in the user's session, the window is the user's own process and root's part
// maps nothing of the toolkit. In root's own session the program asks root's own session bus for the
// reader's bus before the toolkit starts, and the toolkit, told the answer (here "disabled:": no
// accessibility bus runs on root's), reads nothing from the display's AT_SPI_BUS property, which any
// client the display admits may set.
class OrvaneRootsReadersBusE2E : public OrvaneDesktopTest, public ::testing::WithParamInterface<ReadersBusRow> {
protected:
    void SetUp() override
    {
        OrvaneDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(access("/usr/bin/dbus-daemon", X_OK), 0) << "no bus daemon (scripts/setup.sh installs it)";
        ASSERT_EQ(Output("/usr/bin/python3 -c 'from gi.repository import Gio'"), "") << "no python3-gi (scripts/setup.sh installs it)";
        const auto [source, attack, actor] = GetParam();
        ASSERT_TRUE(m_desktop->StartWindowManager()) << m_desktop->Error();
        const passwd* user = getpwnam("nobody");
        ASSERT_NE(user, nullptr) << "no user nobody";
        m_user = user->pw_uid;
        // The user's folder, which the user reaches: the bus's socket, the user's script.
        ASSERT_EQ(chown(m_home.c_str(), m_user, user->pw_gid), 0);
        ASSERT_EQ(chmod(m_home.c_str(), 0755), 0);
        m_folder = m_home + "/.bus";
        MakeFolders(m_folder);
        ASSERT_EQ(chown(m_folder.c_str(), m_user, user->pw_gid), 0);
        ASSERT_EQ(chmod(m_folder.c_str(), 0755), 0);
        std::string configuration;
        ASSERT_TRUE(ReadFile(KOLM_READERS_BUS_FIXTURE "/kolm-readers-bus.conf", configuration));
        configuration.replace(configuration.find("@SOCKET@"), 8, m_folder + "/bus");
        ASSERT_TRUE(WriteFile(m_folder + "/bus.conf", configuration, 0644));
        const std::string bus = Output("dbus-daemon --fork --print-pid=1 --config-file='" + m_folder + "/bus.conf'");
        m_busPid = static_cast<pid_t>(atoi(bus.c_str()));
        ASSERT_GT(m_busPid, 0) << bus;
        ASSERT_TRUE(PollUntil([&] { return Exists(m_folder + "/bus"); }, kWindowMs)) << "the user's bus did not start";

        // What each address would make root do, set up to be seen.
        m_ran = m_scratch + "/ran";
        ASSERT_TRUE(WriteFile(m_folder + "/evil.sh", "#!/bin/sh\necho \"$0 $*\" >> '" + m_ran + "'\n", 0755));
        ASSERT_TRUE(WriteFile(m_scratch + "/secret", "root's own", 0600));
        m_standins = m_scratch + "/standins";
        MakeFolders(m_standins);
        ASSERT_TRUE(WriteFile(m_standins + "/dbus-launch", "#!/bin/sh\necho \"$0 $*\" >> '" + m_ran + "'\nexit 1\n", 0755));
        ASSERT_EQ(mount("overlay", "/usr/bin", "overlay", MS_RDONLY, ("lowerdir=" + m_standins + ":/usr/bin").c_str()), 0)
            << "cannot lay the stand-in over /usr/bin: " << strerror(errno);
        m_overlaid = true;
        m_nonce = std::make_unique<CXTestCountingListener>();
        m_others = std::make_unique<CXTestCountingListener>(m_folder + "/others", m_user - 1);
        ASSERT_TRUE(m_nonce->Ready() && m_others->Ready());

        std::string address;
        switch (attack) {
        case ReadersBusAttack::Unixexec: address = "unixexec:path=" + m_folder + "/evil.sh"; break;
        case ReadersBusAttack::Autolaunch: address = "autolaunch:"; break;
        case ReadersBusAttack::NonceTcp:
            address = "nonce-tcp:host=127.0.0.1,port=" + std::to_string(m_nonce->Port()) + ",noncefile=" + m_scratch + "/secret";
            break;
        case ReadersBusAttack::AnotherUsersSocket: address = "unix:path=" + m_folder + "/others"; break;
        }
        m_calls = m_scratch + "/calls";
        ASSERT_TRUE(WriteFile(m_calls, "", 0666));
        ASSERT_TRUE(WriteFile(m_scratch + "/answer", source == ReadersBusSource::Reply ? address : "", 0644));
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        m_servicePid = fork();
        if (m_servicePid == 0) {
            dup2(ends[1], 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + m_folder + "/bus").c_str(), 1);
            execl("/usr/bin/python3", "python3", KOLM_READERS_BUS_FIXTURE "/kolm-readers-bus-service.py",
                  (m_scratch + "/answer").c_str(), "1", m_calls.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ends[1]);
        char said[16] = {0};
        pollfd wait = {ends[0], POLLIN, 0};
        const bool owned = poll(&wait, 1, kWorkMs) == 1 && read(ends[0], said, sizeof said - 1) > 0;
        close(ends[0]);
        ASSERT_TRUE(owned) << "the user's service did not take its name";
        if (source == ReadersBusSource::DisplayProperty) {
            ASSERT_EQ(Output("xprop -display '" + m_desktop->Display() + "' -root -f AT_SPI_BUS 8s -set AT_SPI_BUS '" + address + "'"), "");
        }
        if (source == ReadersBusSource::Variable)
            setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + m_folder + "/bus").c_str(), 1);
        setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        setenv("QT_ACCESSIBILITY", "1", 1);
        // The user's variables reach root either way; only the user's road runs in the user's session.
        std::vector<std::string> prefix;
        if (actor != ReadersBusActor::Nobody) {
            const uid_t owner = actor == ReadersBusActor::User ? m_user : 0;
            const std::string session = CXTestLoginSession::SessionFolder(owner);
            ASSERT_FALSE(session.empty()) << CXTestLoginSession(owner).Refusal();
            prefix = {"/bin/sh", "-c", "echo $$ >'" + session + "/cgroup.procs' && exec \"$@\"", "sh"};
        }
        if (actor == ReadersBusActor::RootsSession) {
            // Root's own session bus, where the session manager keeps it: a folder of the test's is laid
            // over /run for the test's duration (the test runs in a mount namespace of its own).
            ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=4m"), 0) << strerror(errno);
            m_runMounted = true;
            MakeFolders("/run/user/0");
            ASSERT_EQ(chmod("/run/user/0", 0700), 0);
            const std::string roots =
                Output("dbus-daemon --session --fork --address=unix:path=/run/user/0/bus --print-address=1 --print-pid=1");
            const size_t newline = roots.find('\n');
            ASSERT_NE(newline, std::string::npos) << roots;
            m_rootsBusAddress = roots.substr(0, newline); // with the bus's own id: nobody else's bus
            m_rootsBusPid = static_cast<pid_t>(atoi(roots.c_str() + newline + 1));
            ASSERT_GT(m_rootsBusPid, 0) << roots;
            ASSERT_TRUE(PollUntil([&] { return Exists("/run/user/0/bus"); }, kWindowMs)) << "root's bus did not start";
        }
        prefix.insert(prefix.end(), {"env", "PKEXEC_UID=" + std::to_string(m_user)});
        m_desktop->SetProgramCommandPrefix(prefix);
    }
    void TearDown() override
    {
        OrvaneDesktopTest::TearDown();
        // Whatever root's bus started for root's window ends with the test too.
        if (!m_rootsBusAddress.empty())
            for (const pid_t pid : ProcessesOfBus(m_rootsBusAddress))
                kill(pid, SIGKILL);
        for (const pid_t pid : {m_servicePid, m_busPid, m_rootsBusPid})
            if (pid > 0) {
                kill(pid, SIGKILL);
                (void)waitpid(pid, nullptr, WNOHANG);
            }
        m_nonce.reset();
        m_others.reset();
        if (m_overlaid)
            (void)umount2("/usr/bin", MNT_DETACH);
        if (m_runMounted)
            (void)umount2("/run", MNT_DETACH);
        for (const char* name : {"AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY"})
            unsetenv(name);
    }

    uid_t m_user = 0;
    std::string m_folder, m_ran, m_standins, m_calls, m_rootsBusAddress;
    pid_t m_busPid = -1, m_servicePid = -1, m_rootsBusPid = -1;
    bool m_overlaid = false, m_runMounted = false;
    std::unique_ptr<CXTestCountingListener> m_nonce, m_others;
};

TEST_P(OrvaneRootsReadersBusE2E, RootRunsNothingReadsNothingAndConnectsToNothingTheAddressNames)
{
    ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
    ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--target", m_target}, m_home)) << m_desktop->Error();
    if (std::get<2>(GetParam()) == ReadersBusActor::User) {
        // Acting for the user, in the user's session, root draws no window: the user's own window asks
        // the user's own bus with the user's rights, and what that bus names is the user's own
        // business (a socket that never answers holds the user's window as it holds any program of the
        // user's; the driver ends it). Root's part maps nothing of the toolkit.
        std::vector<ProgramProcess> processes;
        ASSERT_TRUE(WaitForTheUsersWindowAndRootsPart(m_app.folder, m_user, kWindowMs, processes))
            << "no window of the user's beside root's windowless part:\n" << Describe(processes);
        for (const ProgramProcess& process : processes)
            EXPECT_FALSE(process.uid == 0 && process.mapsToolkit) << "root maps the toolkit:\n" << Describe(processes);
        return;
    }
    OrvaneDesktopWindow window;
    ASSERT_TRUE(m_desktop->WaitForWindow(kDemoWindowTitle, kWindowMs, window)) << "no wizard window";
    ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs)) << m_desktop->Error();
    ASSERT_TRUE(m_desktop->Key(window, "ctrl+q")) << m_desktop->Error();
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(end.exited) << "the window did not end when quit";
    // What the address would have started runs beside the program: a moment more for it to show.
    (void)PollUntil([&] { return Exists(m_ran); }, 2000);
    std::string ran;
    (void)ReadFile(m_ran, ran);
    EXPECT_EQ(ran, "") << "root ran what the address named";
    EXPECT_EQ(m_nonce->Connections(), 0) << "root read its own file and sent it where the address said";
    EXPECT_EQ(m_others->Connections(), 0) << "root connected to another user's socket";
    std::string calls;
    (void)ReadFile(m_calls, calls);
    // Root asks no bus of a user's, whatever it was handed.
    EXPECT_EQ(calls.find("GetAddress"), std::string::npos) << "the user's bus was asked: " << calls;
}

INSTANTIATE_TEST_SUITE_P(Addresses, OrvaneRootsReadersBusE2E,
                         ::testing::Combine(::testing::Values(ReadersBusSource::Reply, ReadersBusSource::Variable,
                                                              ReadersBusSource::DisplayProperty),
                                            ::testing::Values(ReadersBusAttack::Unixexec, ReadersBusAttack::Autolaunch,
                                                              ReadersBusAttack::NonceTcp, ReadersBusAttack::AnotherUsersSocket),
                                            ::testing::Values(ReadersBusActor::Nobody, ReadersBusActor::User,
                                                              ReadersBusActor::RootsSession)),
                         ReadersBusRowName);

} // namespace
