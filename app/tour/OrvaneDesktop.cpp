#include "app/tour/OrvaneDesktop.h"

#include "platform/posix/CXSpawn.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The tools the desktop is driven with, and the Debian packages they come from.
constexpr const char* kTools[][2] = {
    {"Xvfb", "xvfb"},        {"xdotool", "xdotool"},  {"xwd", "x11-apps"},     {"xprop", "x11-utils"},
    {"xwdtopnm", "netpbm"}, {"pnmcut", "netpbm"},     {"pnmtopng", "netpbm"},  {"xwininfo", "x11-utils"},
};
// The demo service starts at once; a loaded machine may hold it back a good while.
constexpr int kServiceStartMilliseconds = 60000;
constexpr int kGraceMilliseconds = 5000;
// The program's windows carry the class of its executable's name, which every application folder
// made here keeps.
constexpr const char* kProgramName = "orvane-patcher";
// How often the screen is read at most before a picture is taken of a screen that never stands still.
constexpr int kScreenReadsForAWholeFrame = 50;
// How many bytes of the screen's memory must differ for a change of what a window shows: a text
// cursor that blinks is a line a few pixels wide (4 bytes each), a new page thousands of pixels.
constexpr size_t kChangedBytesForAChange = 4000;
// The largest mark a text cursor makes, in pixels: a line one or two pixels wide (three at the larger
// scales) as tall as a line of text.
constexpr long kCaretWidth = 3;
constexpr long kCaretHeight = 64;
// A wait's evidence: how long gdb may take over the stacks of one process, how many accounts are
// taken in whole, and how much of each log they show (its end).
constexpr int kStackMilliseconds = 30000;
constexpr int kWholeAccounts = 3;
constexpr size_t kLogTailBytes = 6000;

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(int milliseconds) { return Clock::now() + std::chrono::milliseconds(milliseconds); }

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void Pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Starts a program with the descriptors as its standard streams; every other descriptor stays
// behind. Answers the process id, or -1 with `error` set.
pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int in, int out,
            int err, const std::string& workingFolder, std::string& error)
{
    CXSpawnRequest request;
    request.m_executablePath = arguments.front().c_str();
    if (const char* path = getenv("PATH"))
        request.m_searchPath = path;
    for (const std::string& argument : arguments)
        request.m_arguments.emplace_back(argument.c_str(), argument.size());
    for (const std::string& entry : environment)
        request.m_environment.emplace_back(entry.c_str(), entry.size());
    request.m_workingDirectory = workingFolder.c_str();
    request.m_stdinFd = in;
    request.m_stdoutFd = out;
    request.m_stderrFd = err;
    request.m_mode = CXSpawnMode::Keep;
    CXSpawnOutcome outcome;
    const CXResultCode result = CXSpawn::Spawn(request, outcome);
    if (result.IsFailure()) {
        if (outcome.m_pid > 0) {
            int status = 0;
            (void)CXSpawn::WaitForChild(outcome.m_pid, status); // the failed start has already ended
        }
        error = "cannot start " + arguments.front() + " (" + result.GetName() + ")";
        return -1;
    }
    return outcome.m_pid;
}

// Reaps the child if it ends before the deadline (a negative time: however long it takes).
bool WaitWithDeadline(pid_t pid, int timeoutMilliseconds, int& status, struct rusage* usage)
{
    const auto deadline = DeadlineAfter(std::max(timeoutMilliseconds, 0));
    int pause = 2;
    for (;;) {
        const pid_t reaped = wait4(pid, &status, WNOHANG, usage);
        if (reaped == pid)
            return true;
        if (reaped < 0 && errno != EINTR)
            return false;
        if (timeoutMilliseconds >= 0 && Clock::now() >= deadline)
            return false;
        Pause(pause);
        pause = std::min(pause * 2, 25);
    }
}

// Asks the child to end with the signal; one that is still there after the grace time is killed.
int EndChild(pid_t pid, int signal, struct rusage* usage)
{
    int status = 0;
    kill(pid, signal);
    if (WaitWithDeadline(pid, signal == SIGKILL ? -1 : kGraceMilliseconds, status, usage))
        return status;
    kill(pid, SIGKILL);
    (void)WaitWithDeadline(pid, -1, status, usage);
    return status;
}

int OpenForWriting(const std::string& path, bool append)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC), 0644);
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

uint32_t BigEndianWord(const std::string& bytes, size_t index)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * index;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Whether two pictures of the screen (XWD, as the display keeps it and xwd writes it) differ in more
// than a blinking text cursor: every pixel that differs lies in one box no larger than the cursor's
// mark. A focused text field blinks for as long as it has the focus, so a screen that is to come to
// rest cannot wait for it; anything larger is a change of what a window shows.
bool DifferBeyondACaret(const std::string& a, const std::string& b)
{
    if (a == b)
        return false;
    // The header's words: its size, then at 4 and 5 the width and height, at 11 the bits of a pixel,
    // at 12 the bytes of a row and at 19 the colours of the colour map (12 bytes each) that follows it.
    if (a.size() != b.size() || a.size() < 100)
        return true;
    const size_t headerSize = BigEndianWord(a, 0);
    const size_t width = BigEndianWord(a, 4), height = BigEndianWord(a, 5);
    const size_t pixelBytes = BigEndianWord(a, 11) / 8, rowBytes = BigEndianWord(a, 12);
    const size_t pixels = headerSize + 12 * size_t(BigEndianWord(a, 19));
    if (headerSize < 100 || pixelBytes == 0 || rowBytes < width * pixelBytes || pixels + rowBytes * height != a.size() ||
        a.compare(0, pixels, b, 0, pixels) != 0)
        return true;
    long left = long(width), right = -1, top = long(height), bottom = -1;
    for (size_t i = pixels; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        const long row = long((i - pixels) / rowBytes), column = long((i - pixels) % rowBytes / pixelBytes);
        left = std::min(left, column), right = std::max(right, column);
        top = std::min(top, row), bottom = std::max(bottom, row);
        if (right - left >= kCaretWidth || bottom - top >= kCaretHeight)
            return true;
    }
    return false;
}

// The end of a text, from the start of a line, at most about `bytes` long.
std::string Tail(const std::string& text, size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    size_t from = text.find('\n', text.size() - bytes);
    from = from == std::string::npos ? text.size() - bytes : from + 1;
    return "[" + std::to_string(from) + " bytes before]\n" + text.substr(from);
}

// Each line of the text behind two blanks, the last one ended.
std::string Indented(const std::string& text)
{
    std::istringstream lines(text);
    std::string line, out;
    while (std::getline(lines, line))
        out += "  " + line + "\n";
    return out.empty() ? "  (nothing)\n" : out;
}

// How a child of this process ended (looked at, not reaped: its waiter still answers), or that it runs.
std::string EndedHow(pid_t pid)
{
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
        return " is running";
    if (info.si_code == CLD_EXITED)
        return " has ended with exit code " + std::to_string(info.si_status);
    return " was ended by signal " + std::to_string(info.si_status) + " (" + strsignal(info.si_status) + ")" +
           (info.si_code == CLD_DUMPED ? ", core dumped" : "");
}

// The newest core of the program the kernel wrote since the time given, by the machine's core
// pattern: a relative one ("core", "core.%p") names a file in the folder the program ran in, an
// absolute one a file in the pattern's own folder, which carries the program's name (%e, 15 bytes at
// most) when other programs' cores lie there too. The path, or "" with why in `why`.
std::string FindCore(const std::string& programFolder, const std::string& executable, time_t since, std::string& why)
{
    std::string pattern = ReadWholeFile("/proc/sys/kernel/core_pattern");
    pattern.erase(pattern.find_last_not_of("\n") + 1);
    const bool absolute = !pattern.empty() && pattern[0] == '/';
    const std::string folder = absolute ? pattern.substr(0, pattern.rfind('/')) : programFolder;
    if (!pattern.empty() && pattern[0] == '|') {
        why = "the machine hands cores to a program (core pattern " + pattern + ")";
        return std::string();
    }
    const std::string name = fs::path(executable).filename().string().substr(0, 15);
    std::string newest;
    time_t newestTime = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.empty() ? "/" : folder, error)) {
        const std::string file = entry.path().filename().string();
        struct stat info;
        const bool named = absolute ? file.find(name) != std::string::npos : file.rfind("core", 0) == 0;
        if (named && lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_mtime >= since &&
            info.st_mtime >= newestTime) {
            newest = entry.path().string();
            newestTime = info.st_mtime;
        }
    }
    if (newest.empty())
        why = "its core is not in " + folder + " (core pattern " + pattern + ")";
    return newest;
}

bool IsVariable(const char* entry, const char* name)
{
    const size_t length = strlen(name);
    return strncmp(entry, name, length) == 0 && entry[length] == '=';
}

// The first word of a configuration line, quoted or bare; empty for a blank line or a comment.
std::string FirstWord(const std::string& line)
{
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] == ';' || line[at] == '#')
        return std::string();
    if (line[at] == '"') {
        const size_t end = line.find('"', at + 1);
        return end == std::string::npos ? std::string() : line.substr(at + 1, end - at - 1);
    }
    const size_t end = line.find_first_of(" \t", at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// How much a configuration line opens (+) or closes (-) blocks, braces in quotes not counted.
int BlockDepthChange(const std::string& line)
{
    int change = 0;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            break;
        } else if (c == '{') {
            ++change;
        } else if (c == '}') {
            --change;
        }
    }
    return change;
}

// xprop's value of a text property: `NAME(TYPE) = "text"`, with C escapes; empty when unset.
std::string PropertyText(const std::string& output, const std::string& property)
{
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, property.size() + 1, property + "(") != 0)
            continue;
        const size_t open = line.find(" = \"");
        if (open == std::string::npos)
            return std::string();
        std::string text;
        for (size_t i = open + 4; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                if (i + 3 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
                    text += static_cast<char>(std::stoi(line.substr(i + 1, 3), nullptr, 8));
                    i += 3;
                } else {
                    text += line[++i];
                }
            } else {
                text += line[i];
            }
        }
        return text;
    }
    return std::string();
}

} // namespace

OrvaneDesktop::OrvaneDesktop(const Paths& paths) : m_paths(paths), m_programName(kProgramName)
{
    const char* temporary = getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/orvane-desktop-XXXXXX";
    if (mkdtemp(pattern.data()))
        m_scratch = pattern;
    else
        m_error = "cannot make a temporary folder: " + std::string(strerror(errno));
    m_programLog = m_scratch + "/program.log";
    m_serviceLog = m_scratch + "/service.log";
}

OrvaneDesktop::~OrvaneDesktop()
{
    if (m_programPid > 0)
        (void)KillProgram(SIGKILL);
    StopWebService();
    StopDisplay();
    if (!m_scratch.empty()) {
        std::error_code ignored; // a leftover temporary folder harms nobody
        fs::remove_all(m_scratch, ignored);
    }
}

void OrvaneDesktop::KillEverythingNow() const
{
    for (pid_t pid : {m_programPid, m_servicePid, m_windowManagerPid, m_displayPid}) {
        if (pid > 0)
            kill(pid, SIGKILL);
    }
    // A program held for a picture would wait for ever.
    for (pid_t pid : m_heldPids)
        kill(pid, SIGKILL);
}

bool OrvaneDesktop::StartDisplay(int width, int height)
{
    if (m_scratch.empty())
        return false;
    const char* path = getenv("PATH");
    std::string missing;
    for (const auto& tool : kTools) {
        if (CXSpawn::FindExecutable(tool[0], path ? path : kCXSpawnDefaultSearchPath).IsEmpty())
            missing += std::string(missing.empty() ? "" : ", ") + tool[0] + " (package " + tool[1] + ")";
    }
    if (!missing.empty()) {
        m_error = "missing tools: " + missing;
        return false;
    }
    StopDisplay();

    // Xvfb picks a free display itself and names it on the descriptor it is given, once it listens.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_error = "cannot make a pipe: " + std::string(strerror(errno));
        return false;
    }
    const int log = OpenForWriting(m_scratch + "/xvfb.log", false);
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The screen's memory is kept in a file (-fbdir) that the pictures read: a picture of the root window
    // through the X protocol shows dialogs and menus that Qt has not drawn straight onto the screen
    // as black, though the screen itself shows them.
    mkdir((m_scratch + "/fb").c_str(), 0700);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> command = {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-fbdir", m_scratch + "/fb",
                                        "-nolisten", "tcp", "-noreset"};
    if (!m_displayAuthority.empty())
        command.insert(command.end(), {"-auth", m_displayAuthority});
    if (m_displayUser >= 0) {
        // The driver's folders are root's: a user's server keeps its screen where the user may write.
        const std::string id = std::to_string(m_displayUser);
        command[7] = ScreenFolder();
        command.insert(command.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
    }
    m_displayPid = Spawn(command, Environment(std::string()), devNull, pipeFds[1], log, std::string(), m_error);
    close(pipeFds[1]);
    close(devNull);
    if (log >= 0)
        close(log);
    std::string number;
    bool closed = false; // Xvfb closed the descriptor: it ended, or named no display
    const auto deadline = DeadlineAfter(m_startMilliseconds);
    while (m_displayPid > 0 && number.find('\n') == std::string::npos) {
        pollfd wait{pipeFds[0], POLLIN, 0};
        const int ready = poll(&wait, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        char buffer[32];
        const ssize_t got = ready > 0 ? read(pipeFds[0], buffer, sizeof buffer) : 0;
        closed = ready > 0 && got <= 0;
        if (got <= 0)
            break;
        number.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    if (m_displayPid <= 0)
        return false;
    if (number.find('\n') == std::string::npos || number.find_first_not_of("0123456789\n") != std::string::npos) {
        // Its log goes with the driver's temporary folder: what it says is told here.
        m_error = (closed ? std::string("Xvfb ended without opening a display")
                          : "Xvfb did not open its display in " + std::to_string(m_startMilliseconds / 1000) +
                                " s") +
                  "; its log: " + ReadWholeFile(m_scratch + "/xvfb.log");
        StopDisplay();
        return false;
    }
    m_display = ":" + number.substr(0, number.find('\n'));
    m_displayOwned = true;
    return true;
}

std::string OrvaneDesktop::ScreenFolder() const
{
    return m_displayUser >= 0 && !m_screenFolder.empty() ? m_screenFolder : m_scratch + "/fb";
}

void OrvaneDesktop::UseDisplay(const std::string& display)
{
    StopDisplay();
    m_display = display;
}

bool OrvaneDesktop::StartWindowManager()
{
    if (!m_displayOwned) {
        m_error = "a window manager is started only on the driver's own display";
        return false;
    }
    const char* path = getenv("PATH");
    if (CXSpawn::FindExecutable("openbox", path ? path : kCXSpawnDefaultSearchPath).IsEmpty()) {
        m_error = "missing tools: openbox (package openbox)";
        return false;
    }
    // Its settings, cache and session files go into a home of its own in the scratch folder.
    const std::string home = m_scratch + "/window-manager";
    mkdir(home.c_str(), 0700);
    // openbox announces itself on the root window (_NET_SUPPORTING_WM_CHECK) before its start is over,
    // and a window mapped until then is never managed: it stays unmapped, unseen. The command it runs
    // once its start is over (it reads it as a shell would its words) makes the file that says it
    // manages windows.
    const std::string ready = m_scratch + "/window-manager-ready";
    // The file of a window manager started before, on an earlier display, says nothing of this one.
    (void)unlink(ready.c_str());
    std::string quoted = "'";
    for (char c : ready)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    const int log = OpenForWriting(m_scratch + "/openbox.log", false);
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_windowManagerPid = Spawn({"openbox", "--sm-disable", "--startup", "touch " + quoted}, Environment(home), devNull,
                               log, log, home, m_error);
    close(devNull);
    if (log >= 0)
        close(log);
    if (m_windowManagerPid <= 0)
        return false;
    const auto deadline = DeadlineAfter(m_startMilliseconds);
    for (;;) {
        struct stat st;
        if (lstat(ready.c_str(), &st) == 0)
            return true;
        int status = 0;
        if (WaitWithDeadline(m_windowManagerPid, 0, status, nullptr)) {
            m_windowManagerPid = -1;
            m_error = "openbox ended at its start (see " + m_scratch + "/openbox.log): " +
                      ReadWholeFile(m_scratch + "/openbox.log");
            return false;
        }
        if (Clock::now() >= deadline)
            break;
        Pause(20);
    }
    m_error = "openbox did not start (see " + m_scratch + "/openbox.log): " + ReadWholeFile(m_scratch + "/openbox.log");
    return false;
}

void OrvaneDesktop::StopDisplay()
{
    if (m_windowManagerPid > 0)
        (void)EndChild(m_windowManagerPid, SIGTERM, nullptr);
    m_windowManagerPid = -1;
    if (m_displayPid > 0)
        (void)EndChild(m_displayPid, SIGTERM, nullptr);
    m_displayPid = -1;
    if (m_displayOwned)
        m_display.clear();
    m_displayOwned = false;
}

std::vector<std::string> OrvaneDesktop::Environment(const std::string& home) const
{
    static const char* const kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"};
    static const char* const kHomeVariables[] = {"HOME",           "XDG_DATA_HOME",  "XDG_CONFIG_HOME",
                                                 "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR"};
    // On the caller's own desktop the runtime folder holds the Wayland and session sockets, so it stays.
    const bool ownDisplay = !m_display.empty();
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        bool drop = false;
        if (ownDisplay) {
            // The driver's own tools (no home given) keep the caller's credentials for the display.
            for (const char* name : kDisplayVariables)
                drop = drop || (IsVariable(*entry, name) && !(home.empty() && strcmp(name, "XAUTHORITY") == 0));
        }
        if (!home.empty()) {
            for (const char* name : kHomeVariables)
                drop = drop || IsVariable(*entry, name);
            drop = drop || (ownDisplay && IsVariable(*entry, "XDG_RUNTIME_DIR"));
            // A driver started through sudo or pkexec: the program as root would act for that user
            // and use the real home's folders.
            drop = drop || IsVariable(*entry, "SUDO_UID") || IsVariable(*entry, "PKEXEC_UID");
        }
        if (!drop)
            environment.emplace_back(*entry);
    }
    if (ownDisplay) {
        environment.push_back("DISPLAY=" + m_display);
        environment.push_back("QT_QPA_PLATFORM=xcb");
    }
    // A display of the driver's own has no session bus, nor has a bare display of the caller's (an X
    // server with a window manager and no desktop session). Without an address the D-Bus library
    // would start one for the display (dbus-launch --autolaunch), which writes into the home and
    // outlives the program: a driver that waits for the program's copies would wait for it too. A
    // caller with a bus of its own (a desktop session) passes its address on.
    if (!getenv("DBUS_SESSION_BUS_ADDRESS"))
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    if (!home.empty()) {
        // X clients look for their credentials in the home folder unless told where they are.
        const char* callerHome = getenv("HOME");
        if (!ownDisplay && !getenv("XAUTHORITY") && callerHome && *callerHome)
            environment.push_back(std::string("XAUTHORITY=") + callerHome + "/.Xauthority");
        environment.push_back("HOME=" + home);
        environment.push_back("XDG_DATA_HOME=" + home + "/.local/share");
        environment.push_back("XDG_CONFIG_HOME=" + home + "/.config");
        environment.push_back("XDG_CACHE_HOME=" + home + "/.cache");
        environment.push_back("XDG_STATE_HOME=" + home + "/.local/state");
        environment.push_back("TMPDIR=" + home + "/.tmp");
        if (ownDisplay)
            environment.push_back("XDG_RUNTIME_DIR=" + home + "/.runtime");
    }
    return environment;
}

bool OrvaneDesktop::MakeApplicationFolder(const std::string& parent, const std::vector<std::string>& configEdits,
                                          OrvaneDesktopApplicationFolder& out, const std::string& configFile)
{
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) {
        m_error = "cannot make " + parent + ": " + error.message();
        return false;
    }
    std::string folder;
    for (int n = 1; n < 1000 && folder.empty(); ++n) {
        const std::string candidate = parent + "/application" + (n == 1 ? std::string() : "-" + std::to_string(n));
        if (mkdir(candidate.c_str(), 0755) == 0)
            folder = candidate;
        else if (errno != EEXIST)
            break;
    }
    if (folder.empty()) {
        m_error = "cannot make an application folder in " + parent + ": " + strerror(errno);
        return false;
    }
    out.folder = folder;
    out.executable = folder + "/" + kProgramName;
    out.dataFolder = folder + "/data";
    fs::copy_file(m_paths.program, out.executable, error);
    // The window program the program starts, and the privileged worker, live beside the program when
    // it was built.
    for (const char* helper : {"orvane-patcher-window", "orvane-patcher-worker"}) {
        const std::string built = fs::path(m_paths.program).parent_path().string() + "/" + helper;
        if (!error && fs::exists(built))
            fs::copy_file(built, folder + "/" + helper, error);
    }
    if (!error)
        fs::copy(m_paths.dataFolder, out.dataFolder, fs::copy_options::recursive, error);
    const std::string configPath = out.dataFolder + "/patch-config.txt";
    if (!error && !configFile.empty())
        fs::copy_file(configFile, configPath, fs::copy_options::overwrite_existing, error);
    if (error) {
        m_error = "cannot lay out " + folder + ": " + error.message();
        return false;
    }
    if (configEdits.empty())
        return true;

    // The configuration's writer ends lines with CR; the reader takes either, so the edited file
    // ends them with LF.
    std::string text = ReadWholeFile(configPath);
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::vector<std::string> edited;
    for (const std::string& edit : configEdits) {
        if (edit.find_first_of(" \t") != std::string::npos)
            edited.push_back(edit);
    }
    std::istringstream lines(text);
    std::string line;
    int depth = 0;
    while (std::getline(lines, line)) {
        bool replaced = false;
        if (depth == 0) {
            const std::string key = FirstWord(line);
            for (const std::string& edit : configEdits)
                replaced = replaced || (!key.empty() && FirstWord(edit) == key);
        }
        depth += BlockDepthChange(line);
        if (!replaced && !line.empty())
            edited.push_back(line);
    }
    const std::string temporary = configPath + ".new";
    {
        std::ofstream write(temporary, std::ios::binary | std::ios::trunc);
        for (const std::string& kept : edited)
            write << kept << '\n';
        if (!write.flush()) {
            m_error = "cannot write " + temporary;
            return false;
        }
    }
    fs::rename(temporary, configPath, error);
    if (error) {
        m_error = "cannot replace " + configPath + ": " + error.message();
        return false;
    }
    return true;
}

bool OrvaneDesktop::StartWebService(const std::string& behaviour, const std::string& authorityFile, std::string& host)
{
    StopWebService();
    // The service ends when its standard input closes, so it never outlives this object, even when
    // the process that holds it dies.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_error = "cannot make a pipe: " + std::string(strerror(errno));
        return false;
    }
    const int log = OpenForWriting(m_serviceLog, false);
    m_servicePid = Spawn({m_paths.serviceProgram, m_paths.serviceFolder, "--authority", authorityFile, "--behaviour",
                          behaviour},
                         Environment(std::string()), pipeFds[0], log, log, std::string(), m_error);
    close(pipeFds[0]);
    if (log >= 0)
        close(log);
    m_serviceStdin = pipeFds[1];
    if (m_servicePid <= 0) {
        StopWebService();
        return false;
    }
    const std::string ready = "listening on ";
    const auto deadline = DeadlineAfter(kServiceStartMilliseconds);
    for (;;) {
        const std::string output = ReadWholeFile(m_serviceLog);
        const size_t at = output.find(ready);
        const size_t end = at == std::string::npos ? at : output.find('\n', at);
        if (end != std::string::npos) {
            host = output.substr(at + ready.size(), end - at - ready.size());
            return true;
        }
        int status = 0;
        if (WaitWithDeadline(m_servicePid, 0, status, nullptr)) {
            m_servicePid = -1;
            m_error = "the web service ended at start: " + output;
            StopWebService();
            return false;
        }
        if (Clock::now() >= deadline) {
            m_error = "the web service did not listen in time: " + output;
            StopWebService();
            return false;
        }
        Pause(20);
    }
}

bool OrvaneDesktop::WaitForServiceLine(const std::string& text, int timeoutMilliseconds)
{
    const auto deadline = DeadlineAfter(timeoutMilliseconds);
    for (;;) {
        const std::string output = ReadWholeFile(m_serviceLog);
        if (output.find(text) != std::string::npos)
            return true;
        if (Clock::now() >= deadline) {
            m_error = "the web service did not say \"" + text + "\" in time; it said:\n" + output;
            return false;
        }
        Pause(20);
    }
}

void OrvaneDesktop::StopWebService()
{
    if (m_serviceStdin >= 0)
        close(m_serviceStdin);
    m_serviceStdin = -1;
    if (m_servicePid > 0)
        (void)EndChild(m_servicePid, SIGTERM, nullptr);
    m_servicePid = -1;
}

bool OrvaneDesktop::StartProgram(const OrvaneDesktopApplicationFolder& folder, const std::vector<std::string>& arguments,
                                 const std::string& home)
{
    if (m_programPid > 0) {
        m_error = "the program is already running";
        return false;
    }
    m_lastHeldPids.clear();
    std::error_code error;
    // What is made here is the home's owner's, as a session of theirs would have it.
    struct stat homeStat;
    const bool owned = stat(home.c_str(), &homeStat) == 0 && homeStat.st_uid != geteuid();
    for (const char* sub : {"/.local", "/.local/share", "/.config", "/.cache", "/.local/state", "/.runtime", "/.tmp"}) {
        if (fs::create_directories(home + sub, error) && owned &&
            chown((home + sub).c_str(), homeStat.st_uid, homeStat.st_gid) != 0) {
            m_error = "the home folder " + home + sub + " cannot be given to its owner: " + strerror(errno);
            return false;
        }
    }
    chmod((home + "/.runtime").c_str(), 0700);
    chmod((home + "/.tmp").c_str(), 0700);
    std::vector<std::string> command = m_programPrefix;
    // A checker to run the program under (ORVANE_E2E_PROGRAM_CHECKER="valgrind --error-exitcode=66"),
    // its words split at blanks: it comes last before the program, after whatever the test put there.
    if (const char* checker = getenv("ORVANE_E2E_PROGRAM_CHECKER")) {
        std::istringstream words(checker);
        for (std::string word; words >> word;)
            command.push_back(word);
    }
    command.push_back(folder.executable);
    m_programName = fs::path(folder.executable).filename().string();
    command.insert(command.end(), arguments.begin(), arguments.end());
    const int log = OpenForWriting(m_programLog, false);
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_programHome = home;
    std::vector<std::string> environment = Environment(home);
    if (!m_programScale.empty()) {
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [](const std::string& entry) { return IsVariable(entry.c_str(), "QT_SCALE_FACTOR"); }),
                          environment.end());
        environment.push_back("QT_SCALE_FACTOR=" + m_programScale);
    }
    m_programFolder = folder.folder;
    m_programExecutable = folder.executable;
    m_programFault.clear();
    m_programStarted = time(nullptr);
    m_programPid = Spawn(command, environment, devNull, log, log, folder.folder, m_error);
    // A fault of the program leaves a core, which a failure's account reads its stacks from (the
    // driver's own limit may be 0, as a test runner's often is).
    if (m_programPid > 0) {
        const struct rlimit unlimited {RLIM_INFINITY, RLIM_INFINITY};
        (void)prlimit(m_programPid, RLIMIT_CORE, &unlimited, nullptr);
    }
    if (log >= 0)
        close(log);
    if (devNull >= 0)
        close(devNull);
    return m_programPid > 0;
}

OrvaneDesktopExit OrvaneDesktop::WaitForProgram(int timeoutMilliseconds)
{
    OrvaneDesktopExit result;
    if (m_programPid <= 0)
        return result;
    int status = 0;
    struct rusage usage {};
    if (!WaitWithDeadline(m_programPid, timeoutMilliseconds, status, &usage)) {
        RecordFailedWait("the program was still running at the deadline (" + std::to_string(timeoutMilliseconds) +
                         " ms) and is killed");
        m_error = "the program was still running at the deadline and was killed";
        status = EndChild(m_programPid, SIGKILL, &usage);
        m_programPid = -1;
        result.signal = SIGKILL;
        result.peakResidentKiB = usage.ru_maxrss;
        return result;
    }
    m_programPid = -1;
    NoteProgramFault(status);
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.peakResidentKiB = usage.ru_maxrss;
    return result;
}

void OrvaneDesktop::NoteProgramFault(int status)
{
    m_programFault.clear();
    if (!WIFSIGNALED(status))
        return;
    const int signal = WTERMSIG(status);
    std::ostringstream text;
    text << "the program was ended by signal " << signal << " (" << strsignal(signal) << ")"
         << (WCOREDUMP(status) ? ", core dumped" : ", no core dumped") << "\n";
    std::string why;
    const std::string core = WCOREDUMP(status) ? FindCore(m_programFolder, m_programExecutable, m_programStarted, why)
                                               : std::string();
    if (WCOREDUMP(status) && core.empty()) {
        text << why << "\n";
    } else if (!core.empty()) {
        text << "its threads at the fault (gdb, from its core):\n" << Indented(ThreadStacks({m_programExecutable, core}));
        std::error_code ignored; // the core is large, and read now
        fs::remove(core, ignored);
    }
    m_programFault = text.str();
}

OrvaneDesktopExit OrvaneDesktop::KillProgram(int signal)
{
    OrvaneDesktopExit result;
    if (m_programPid <= 0)
        return result;
    struct rusage usage {};
    const int status = EndChild(m_programPid, signal, &usage);
    m_programPid = -1;
    NoteProgramFault(status);
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.peakResidentKiB = usage.ru_maxrss;
    return result;
}

std::string OrvaneDesktop::ProgramOutput() const { return ReadWholeFile(m_programLog); }

OrvaneDesktop::ToolResult OrvaneDesktop::RunTool(const std::vector<std::string>& arguments,
                                                 const std::string& stdoutPath, const std::string& stdinPath,
                                                 int timeoutMilliseconds) const
{
    ToolResult result;
    std::string error;
    int pipeFds[2] = {-1, -1};
    int out = -1;
    if (!stdoutPath.empty())
        out = OpenForWriting(stdoutPath, false);
    else if (pipe2(pipeFds, O_CLOEXEC) == 0)
        out = pipeFds[1];
    const int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int errors = OpenForWriting(m_scratch + "/tools.log", true);
    const pid_t pid = out >= 0 && in >= 0 ? Spawn(arguments, Environment(std::string()), in, out, errors,
                                                  std::string(), error)
                                          : -1;
    for (int fd : {out, in, errors}) {
        if (fd >= 0)
            close(fd);
    }
    const auto deadline = DeadlineAfter(timeoutMilliseconds);
    if (pipeFds[0] >= 0) {
        for (;;) {
            pollfd wait{pipeFds[0], POLLIN, 0};
            const int ready = pid > 0 ? poll(&wait, 1, MillisecondsLeft(deadline)) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            char buffer[4096];
            const ssize_t got = ready > 0 ? read(pipeFds[0], buffer, sizeof buffer) : 0;
            if (got <= 0)
                break;
            result.output.append(buffer, static_cast<size_t>(got));
        }
        close(pipeFds[0]);
    }
    if (pid <= 0)
        return result;
    int status = 0;
    if (!WaitWithDeadline(pid, MillisecondsLeft(deadline), status, nullptr)) {
        (void)EndChild(pid, SIGKILL, nullptr);
        return result;
    }
    result.ran = WIFEXITED(status);
    result.exitCode = result.ran ? WEXITSTATUS(status) : -1;
    return result;
}

bool OrvaneDesktop::ReadWindow(unsigned long id, OrvaneDesktopWindow& out) const
{
    const std::string name = std::to_string(id);
    // xwininfo's absolute place (xdotool counts a child window's offset twice).
    const ToolResult geometry = RunTool({"xwininfo", "-id", name});
    const ToolResult names = RunTool({"xprop", "-id", name, "WM_NAME", "_NET_WM_NAME", "_NET_FRAME_EXTENTS"});
    if (!geometry.ran || geometry.exitCode != 0 || !names.ran || names.exitCode != 0)
        return false;
    out = OrvaneDesktopWindow();
    out.id = id;
    std::istringstream lines(geometry.output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        key.erase(0, key.find_first_not_of(' '));
        const int value = atoi(line.c_str() + colon + 1);
        if (key == "Absolute upper-left X")
            out.x = value;
        else if (key == "Absolute upper-left Y")
            out.y = value;
        else if (key == "Width")
            out.width = value;
        else if (key == "Height")
            out.height = value;
    }
    // A window without a title of its own (a sheet) keeps an empty WM_NAME; its _NET_WM_NAME is
    // the application's name, filled in by the toolkit.
    if (!PropertyText(names.output, "WM_NAME").empty()) {
        out.title = PropertyText(names.output, "_NET_WM_NAME");
        if (out.title.empty())
            out.title = PropertyText(names.output, "WM_NAME");
    }
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const std::string extents = "_NET_FRAME_EXTENTS(CARDINAL) = ";
    const size_t at = names.output.find(extents);
    if (at != std::string::npos) {
        int left = 0, right = 0, top = 0, bottom = 0;
        if (sscanf(names.output.c_str() + at + extents.size(), "%d, %d, %d, %d", &left, &right, &top, &bottom) == 4) {
            out.frameLeft = left;
            out.frameRight = right;
            out.frameTop = top;
            out.frameBottom = bottom;
        }
    }
    return true;
}

std::vector<unsigned long> OrvaneDesktop::ProgramWindowIds() const
{
    // A window manager puts each window into a frame of its own, so the windows are looked for at any
    // depth; xdotool lists them bottom to top, so the front window comes last. The toolkit names the
    // class of its top-level windows only.
    const ToolResult search =
        RunTool({"xdotool", "search", "--onlyvisible", "--class", "^" + m_programName + "$"});
    std::vector<unsigned long> found;
    std::istringstream list(search.output);
    unsigned long id = 0;
    while (list >> id)
        found.push_back(id);
    // A child window of one of them (a sheet) is no window of its own.
    std::vector<unsigned long> children;
    for (unsigned long window : found)
        for (unsigned long child : VisibleChildren(window))
            children.push_back(child);
    std::vector<unsigned long> ids;
    for (unsigned long window : found)
        if (std::find(children.begin(), children.end(), window) == children.end())
            ids.push_back(window);
    return ids;
}

std::vector<unsigned long> OrvaneDesktop::VisibleChildren(unsigned long id) const
{
    std::vector<unsigned long> children;
    const ToolResult tree = RunTool({"xwininfo", "-children", "-id", std::to_string(id)});
    std::istringstream lines(tree.output);
    std::string line;
    bool listing = false;
    while (std::getline(lines, line)) {
        if (line.find("child") != std::string::npos && line.find(':') != std::string::npos &&
            line.find("0x") == std::string::npos) {
            listing = true; // "N children:" (or "1 child:")
            continue;
        }
        const size_t hex = line.find("0x");
        if (!listing || hex == std::string::npos)
            continue;
        const unsigned long child = std::stoul(line.substr(hex), nullptr, 16);
        const ToolResult info = RunTool({"xwininfo", "-id", std::to_string(child)});
        if (info.ran && info.exitCode == 0 && info.output.find("IsViewable") != std::string::npos)
            children.push_back(child);
    }
    return children;
}

std::vector<OrvaneDesktopWindow> OrvaneDesktop::Windows() const
{
    std::vector<OrvaneDesktopWindow> windows;
    for (unsigned long id : ProgramWindowIds()) {
        OrvaneDesktopWindow window;
        if (!ReadWindow(id, window))
            continue;
        window.topLevel = id;
        windows.push_back(window);
        // The sheets drawn inside it: child windows of its own, without a title.
        for (unsigned long child : VisibleChildren(id)) {
            OrvaneDesktopWindow sheet;
            if (!ReadWindow(child, sheet))
                continue;
            sheet.title.clear();
            sheet.topLevel = id;
            windows.push_back(sheet);
        }
    }
    return windows;
}

int OrvaneDesktop::TopLevelWindowCount() const { return static_cast<int>(ProgramWindowIds().size()); }

bool OrvaneDesktop::MoveWindow(const OrvaneDesktopWindow& window, int x, int y)
{
    const ToolResult moved = RunTool({"xdotool", "windowmove", "--sync", std::to_string(window.topLevel ? window.topLevel : window.id),
                                      std::to_string(x), std::to_string(y)});
    if (!moved.ran || moved.exitCode != 0) {
        m_error = "cannot move window " + std::to_string(window.id);
        return false;
    }
    return true;
}

bool OrvaneDesktop::WaitForWindow(const std::string& title, int timeoutMilliseconds, OrvaneDesktopWindow& out)
{
    const auto deadline = DeadlineAfter(timeoutMilliseconds);
    for (;;) {
        const std::vector<OrvaneDesktopWindow> windows = Windows();
        for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
            const bool named = window->title == title || (!title.empty() && window->title.rfind(title + " ", 0) == 0);
            if (named && window->width > 1 && window->height > 1) {
                out = *window;
                return true;
            }
        }
        if (Clock::now() >= deadline) {
            m_error = title.empty() ? "no sheet appeared in time" : "no window \"" + title + "\" appeared in time";
            RecordFailedWait(m_error + " (" + std::to_string(timeoutMilliseconds) + " ms)");
            return false;
        }
        Pause(50);
    }
}

std::string OrvaneDesktop::ThreadStacks(const std::vector<std::string>& target) const
{
    std::vector<std::string> command{"gdb", "--batch", "--nx", "-ex", "set pagination off", "-ex", "thread apply all bt 30"};
    command.insert(command.end(), target.begin(), target.end());
    const ToolResult stacks = RunTool(command, std::string(), std::string(), kStackMilliseconds);
    std::istringstream lines(stacks.output);
    std::string line, frames;
    while (std::getline(lines, line))
        if (line.rfind("Thread ", 0) == 0 || line.rfind("#", 0) == 0)
            frames += line + "\n";
    return frames.empty() ? "no stack: " + LastToolError() : frames;
}

std::string OrvaneDesktop::LastToolError() const
{
    std::string log = ReadWholeFile(m_scratch + "/tools.log");
    while (!log.empty() && log.back() == '\n')
        log.pop_back();
    const size_t line = log.rfind('\n');
    return line == std::string::npos ? log : log.substr(line + 1);
}

bool OrvaneDesktop::ScreenDump(const std::string& xwdPath, bool wholeFrame) const
{
    if (m_displayOwned) {
        // Our own display keeps the screen in an XWD file, and a copy of it is the picture: it shows
        // what is on the screen, also the windows that Qt has composited onto it (menus, dialogs with
        // their own visual), which a picture through the X protocol shows black. The display writes into
        // the file while it draws.
        //
        // For a whole frame the display is kept from drawing while the file is read: the driver grabs
        // it (no other client's request is taken from then on) and waits for its answer to a request
        // sent after the grab, which the display sends only once it has done everything it took before
        // (its own compositing of what was drawn included, done before it waits for more). So a read
        // never shows half a drawing request. The reads go on until two in a row are alike: between
        // them the display takes what a held program had sent still (a toolkit's frame is several
        // requests).
        xcb_connection_t* connection = nullptr;
        if (wholeFrame) {
            connection = xcb_connect(m_display.c_str(), nullptr);
            if (xcb_connection_has_error(connection)) {
                xcb_disconnect(connection);
                return false;
            }
        }
        auto roundTrip = [connection] {
            xcb_get_input_focus_reply_t* reply =
                xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
            free(reply);
            return reply != nullptr;
        };
        std::string screen;
        bool answered = true;
        for (int reads = 0; reads < (wholeFrame ? kScreenReadsForAWholeFrame : 1); ++reads) {
            if (connection) {
                xcb_grab_server(connection);
                answered = roundTrip();
            }
            std::string again = ReadWholeFile(ScreenFolder() + "/Xvfb_screen0");
            if (connection) {
                xcb_ungrab_server(connection);
                answered = roundTrip() && answered;
            }
            if (!answered || again.empty() || again == screen)
                break;
            screen.swap(again);
        }
        if (connection)
            xcb_disconnect(connection);
        if (!answered || screen.empty())
            return false;
        std::ofstream out(xwdPath, std::ios::binary | std::ios::trunc);
        out.write(screen.data(), static_cast<std::streamsize>(screen.size()));
        return static_cast<bool>(out.flush());
    }
    // A window that goes while xwd reads the screen can make it fail once; a second try then works.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ToolResult dump = RunTool({"xwd", "-root", "-silent"}, xwdPath);
        if (dump.ran && dump.exitCode == 0)
            return true;
        Pause(50);
    }
    return false;
}

bool OrvaneDesktop::WaitUntilStill(int quietMilliseconds, int timeoutMilliseconds)
{
    const auto deadline = DeadlineAfter(timeoutMilliseconds);
    const std::string before = m_scratch + "/still-a.xwd";
    const std::string after = m_scratch + "/still-b.xwd";
    if (!ScreenDump(before)) {
        m_error = "cannot take a picture of the screen: " + LastToolError();
        return false;
    }
    std::string last = ReadWholeFile(before);
    while (Clock::now() < deadline) {
        Pause(quietMilliseconds);
        if (!ScreenDump(after)) {
            m_error = "cannot take a picture of the screen: " + LastToolError();
            return false;
        }
        std::string now = ReadWholeFile(after);
        if (!DifferBeyondACaret(now, last))
            return true;
        last.swap(now);
    }
    m_error = "the screen did not come to rest in time";
    RecordFailedWait(m_error + " (" + std::to_string(timeoutMilliseconds) + " ms)");
    return false;
}

bool OrvaneDesktop::Click(const OrvaneDesktopWindow& window, const OrvaneDesktopPoint& point)
{
    const bool fromRight = point.corner == OrvaneDesktopPoint::BottomRight;
    const int x = fromRight ? window.x + window.width - point.x : window.x + point.x;
    const int y = fromRight ? window.y + window.height - point.y : window.y + point.y;
    const ToolResult click =
        RunTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
    if (!click.ran || click.exitCode != 0) {
        m_error = "cannot click at " + std::to_string(x) + "," + std::to_string(y);
        return false;
    }
    return true;
}

bool OrvaneDesktop::RunKeysInWindow(const OrvaneDesktopWindow& window, std::vector<std::string> keyCommands,
                                    const std::string& what)
{
    // A sheet takes its keys through the window it lies in.
    const unsigned long focus = window.topLevel ? window.topLevel : window.id;
    std::vector<std::string> arguments{"xdotool", "windowfocus", "--sync", std::to_string(focus)};
    arguments.insert(arguments.end(), keyCommands.begin(), keyCommands.end());
    const ToolResult typed = RunTool(arguments);
    if (!typed.ran || typed.exitCode != 0) {
        m_error = "cannot " + what + " window " + std::to_string(window.id) + ": " + HowAToolFailed(typed) +
                  "; the focus is on " + FocusedWindow();
        return false;
    }
    return true;
}

namespace {

// A pause for the key tool's "sleep" command, in its seconds.
std::string ToolSeconds(int milliseconds)
{
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.3f", milliseconds / 1000.0);
    return seconds;
}

} // namespace

bool OrvaneDesktop::Key(const OrvaneDesktopWindow& window, const std::string& key)
{
    return RunKeysInWindow(window, {"key", "--clearmodifiers", key}, "type " + key + " into");
}

bool OrvaneDesktop::KeyTwice(const OrvaneDesktopWindow& window, const std::string& key, int gapMilliseconds)
{
    return RunKeysInWindow(
        window, {"key", "--clearmodifiers", key, "sleep", ToolSeconds(gapMilliseconds), "key", "--clearmodifiers", key},
        "type " + key + " twice into");
}

bool OrvaneDesktop::HoldKey(const OrvaneDesktopWindow& window, const std::string& key, int milliseconds)
{
    return RunKeysInWindow(window, {"keydown", "--clearmodifiers", key, "sleep", ToolSeconds(milliseconds), "keyup", key},
                           "hold " + key + " in");
}

bool OrvaneDesktop::KeyThenChange(const OrvaneDesktopWindow& window, const std::string& key, int timeoutMilliseconds)
{
    const std::string before = m_scratch + "/change-a.xwd";
    const std::string after = m_scratch + "/change-b.xwd";
    if (!ScreenDump(before)) {
        m_error = "cannot take a picture of the screen: " + LastToolError();
        return false;
    }
    const std::string was = ReadWholeFile(before);
    if (!Key(window, key))
        return false;
    const auto deadline = DeadlineAfter(timeoutMilliseconds);
    for (;;) {
        if (!ScreenDump(after)) {
            m_error = "cannot take a picture of the screen: " + LastToolError();
            return false;
        }
        const std::string now = ReadWholeFile(after);
        size_t changed = now.size() == was.size() ? 0 : kChangedBytesForAChange;
        for (size_t i = 0; i < now.size() && i < was.size() && changed < kChangedBytesForAChange; ++i)
            changed += now[i] != was[i];
        if (changed >= kChangedBytesForAChange)
            return true;
        if (Clock::now() >= deadline)
            break;
        Pause(50);
    }
    m_error = "the screen did not change after " + key + " was typed";
    RecordFailedWait(m_error + " (" + std::to_string(timeoutMilliseconds) + " ms)");
    return false;
}

std::string OrvaneDesktop::HowAToolFailed(const ToolResult& result) const
{
    const std::string complaint = LastToolError();
    return (result.ran ? "it answered " + std::to_string(result.exitCode) : std::string("it did not end in time")) +
           (complaint.empty() ? std::string() : " (\"" + complaint + "\")");
}

std::string OrvaneDesktop::FocusedWindow() const
{
    const ToolResult focus = RunTool({"xdotool", "getwindowfocus"});
    std::string id = focus.output;
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    if (id.empty())
        return "no window xdotool can tell";
    const ToolResult name = RunTool({"xprop", "-id", id, "WM_NAME", "WM_CLASS"});
    std::string names = name.output;
    std::replace(names.begin(), names.end(), '\n', ' ');
    return "window " + id + " " + names;
}

bool OrvaneDesktop::PressKey(const std::string& key)
{
    const ToolResult typed = RunTool({"xdotool", "key", "--clearmodifiers", key});
    if (!typed.ran || typed.exitCode != 0) {
        m_error = "cannot type " + key + ": " + HowAToolFailed(typed) + "; the focus is on " + FocusedWindow();
        return false;
    }
    return true;
}

bool OrvaneDesktop::Type(const std::string& text, int delayMilliseconds)
{
    const ToolResult typed = RunTool({"xdotool", "type", "--delay", std::to_string(delayMilliseconds), "--", text});
    if (!typed.ran || typed.exitCode != 0) {
        m_error = "cannot type the text";
        return false;
    }
    return true;
}

bool OrvaneDesktop::KeyThenType(const OrvaneDesktopWindow& window, const std::string& key, const std::string& text,
                                int delayMilliseconds)
{
    return RunKeysInWindow(window,
                           {"key", "--clearmodifiers", "--delay", "0", key, "type", "--delay",
                            std::to_string(delayMilliseconds), "--", text},
                           "type " + key + " and text into");
}

std::vector<pid_t> OrvaneDesktop::ProgramProcesses() const
{
    // The parent of each process, from /proc/PID/stat ("pid (comm) state ppid ..."; comm may hold
    // blanks and parentheses, the last ")" ends it).
    auto parentOf = [](long pid, std::string* name) -> long {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text))
            return 0;
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > text.size())
            return 0;
        if (name)
            *name = text.substr(open + 1, close - open - 1);
        return atol(text.c_str() + close + 4);
    };
    const long self = getpid();
    std::vector<pid_t> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string file = entry.path().filename().string();
        if (file.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = atol(file.c_str());
        std::string name;
        long parent = parentOf(pid, &name);
        // The kernel keeps the first 15 bytes of a process's name.
        if (pid == self || name != m_programName.substr(0, 15))
            continue;
        for (int depth = 0; parent > 1 && parent != self && depth < 64; ++depth)
            parent = parentOf(parent, nullptr);
        if (parent == self)
            found.push_back(static_cast<pid_t>(pid));
    }
    return found;
}

int OrvaneDesktop::HoldPrograms(bool hold)
{
    int signalled = 0;
    // The processes held last time stop at once, before the look through /proc for the program's
    // processes, which takes a while on a busy machine: a program let go on for a moment between two
    // holds gets that moment, not the moment and the look. (Each is still a process of the program's
    // name whose parent is this process or one of them.)
    if (hold) {
        for (pid_t pid : m_lastHeldPids) {
            std::string stat;
            std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
            const std::string name = "(" + m_programName.substr(0, 15) + ") ";
            const size_t at = std::getline(file, stat) ? stat.find(name) : std::string::npos;
            if (at == std::string::npos || at + name.size() + 2 > stat.size())
                continue;
            const pid_t parent = static_cast<pid_t>(atol(stat.c_str() + at + name.size() + 2));
            if ((parent == getpid() || std::count(m_lastHeldPids.begin(), m_lastHeldPids.end(), parent) > 0) &&
                kill(pid, SIGSTOP) == 0)
                m_heldPids.push_back(pid);
        }
    }
    for (pid_t pid : ProgramProcesses()) {
        if (kill(pid, hold ? SIGSTOP : SIGCONT) == 0) {
            ++signalled;
            if (hold)
                m_heldPids.push_back(pid);
        }
    }
    // Every process held goes on again, also one whose line of parents no longer leads here.
    if (!hold) {
        for (pid_t pid : m_heldPids)
            (void)kill(pid, SIGCONT);
        m_lastHeldPids.swap(m_heldPids);
        m_heldPids.clear();
    }
    return signalled;
}

bool OrvaneDesktop::Picture(const OrvaneDesktopWindow* window, const std::string& pngPath)
{
    const std::string dump = m_scratch + "/screen.xwd";
    const std::string full = m_scratch + "/screen.ppm";
    const std::string cut = m_scratch + "/cut.ppm";
    // The screen is read while the program stands still, unless it is held already: a program that
    // draws while the screen is read would be pictured part old frame, part new (text over text).
    const bool holding = m_heldPids.empty() && HoldPrograms(true) > 0;
    const bool dumped = ScreenDump(dump, true);
    if (holding)
        (void)HoldPrograms(false);
    if (!dumped) {
        m_error = "cannot take a picture of the screen: " + LastToolError();
        return false;
    }
    const ToolResult converted = RunTool({"xwdtopnm", dump}, full);
    if (!converted.ran || converted.exitCode != 0) {
        m_error = "xwdtopnm cannot read the screen's picture";
        return false;
    }
    std::string source = full;
    if (window) {
        // The window with whatever of the program overlaps it: its sheets and prompts.
        int left = window->x, top = window->y, right = window->x + window->width, bottom = window->y + window->height;
        for (const OrvaneDesktopWindow& other : Windows()) {
            const bool overlaps = other.x < right && other.x + other.width > left && other.y < bottom &&
                                  other.y + other.height > top;
            if (other.id == window->id || other.topLevel == window->id || !overlaps)
                continue;
            left = std::min(left, other.x);
            top = std::min(top, other.y);
            right = std::max(right, other.x + other.width);
            bottom = std::max(bottom, other.y + other.height);
        }
        const ToolResult screen = RunTool({"xdotool", "getdisplaygeometry"});
        int screenWidth = 0, screenHeight = 0;
        std::istringstream(screen.output) >> screenWidth >> screenHeight;
        left = std::max(left, 0);
        top = std::max(top, 0);
        if (screenWidth > 0) {
            right = std::min(right, screenWidth);
            bottom = std::min(bottom, screenHeight);
        }
        if (right <= left || bottom <= top) {
            m_error = "the window lies outside the screen";
            return false;
        }
        const ToolResult cropped = RunTool({"pnmcut", "-left", std::to_string(left), "-top", std::to_string(top),
                                            "-width", std::to_string(right - left), "-height",
                                            std::to_string(bottom - top), full},
                                           cut);
        if (!cropped.ran || cropped.exitCode != 0) {
            m_error = "pnmcut cannot cut the window out of the screen's picture";
            return false;
        }
        source = cut;
    }
    const std::string temporary = pngPath + ".part";
    const ToolResult png = RunTool({"pnmtopng", source}, temporary);
    std::error_code error;
    if (!png.ran || png.exitCode != 0) {
        fs::remove(temporary, error);
        m_error = "pnmtopng cannot write " + pngPath;
        return false;
    }
    fs::rename(temporary, pngPath, error);
    if (error) {
        m_error = "cannot write " + pngPath + ": " + error.message();
        return false;
    }
    return true;
}

void OrvaneDesktop::RecordFailedWait(const std::string& why)
{
    // Taking an account costs seconds (gdb); a road that goes on failing repeats what the first said.
    if (++m_recordedWaits > kWholeAccounts) {
        m_failedWaits += "=== " + why + " (no account taken: see the first ones)\n";
        return;
    }
    const std::string error = m_error;
    m_failedWaits += Evidence(why);
    m_error = error;
}

std::string OrvaneDesktop::Evidence(const std::string& why)
{
    const std::string error = m_error;
    std::ostringstream text;
    std::istringstream loadWords(ReadWholeFile("/proc/loadavg"));
    std::string load1, load5, load15;
    loadWords >> load1 >> load5 >> load15;
    text << "=== " << why << " (load " << load1 << " " << load5 << " " << load15 << " on "
         << std::thread::hardware_concurrency() << " cores)\n";

    // The program: how it ended (looked at, not reaped: its waiter still answers), or where it stands.
    if (m_programPid > 0)
        text << "the program (pid " << m_programPid << ")" << EndedHow(m_programPid) << "\n";
    else if (!m_programFault.empty())
        text << m_programFault;
    else
        text << "no program started by the driver is running\n";
    for (pid_t pid : ProgramProcesses()) {
        const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        text << "process " << pid << " of the program, state " << state << ", waiting in "
             << ReadWholeFile("/proc/" + std::to_string(pid) + "/wchan") << "\n";
        if (state == 'Z' || state == 'X')
            continue;
        text << "its threads (gdb):\n" << Indented(ThreadStacks({"-p", std::to_string(pid)}));
    }

    // What the user would see: a picture of the screen and the display's windows.
    const std::string folder = m_evidenceFolder.empty() ? m_scratch : m_evidenceFolder;
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const std::string picture = folder + "/wait-" + std::to_string(++m_evidenceCount) + ".png";
    if (Picture(nullptr, picture))
        text << "the screen: " << picture << (m_evidenceFolder.empty() ? " (goes with the driver)" : "") << "\n";
    else
        text << "no picture of the screen: " << m_error << "\n";
    const ToolResult tree = RunTool({"xwininfo", "-root", "-tree"});
    text << "the display's windows (xwininfo -root -tree, exit " << tree.exitCode << "):\n"
         << Indented(Tail(tree.output, kLogTailBytes));
    // The program's windows one by one, shown or not, and what the driver's own search finds.
    const ToolResult all = RunTool({"xdotool", "search", "--class", "^" + m_programName + "$"});
    text << "windows of class \"" << m_programName << "\" (xdotool search, exit " << all.exitCode << "):\n";
    std::istringstream ids(all.output);
    unsigned long id = 0;
    while (ids >> id) {
        const ToolResult info = RunTool({"xwininfo", "-id", std::to_string(id)});
        const ToolResult properties = RunTool({"xprop", "-id", std::to_string(id), "WM_CLASS", "WM_NAME",
                                               "_NET_WM_NAME", "WM_STATE", "_NET_WM_STATE"});
        std::string mapState;
        const size_t at = info.output.find("Map State:");
        if (at != std::string::npos)
            mapState = info.output.substr(at, info.output.find('\n', at) - at);
        text << "  " << id << ": " << (mapState.empty() ? "no xwininfo" : mapState) << "\n"
             << Indented(Indented(properties.output));
    }
    const ToolResult visible = RunTool({"xdotool", "search", "--onlyvisible", "--class", "^" + m_programName + "$"});
    text << "shown ones (xdotool search --onlyvisible, exit " << visible.exitCode << "): " << visible.output << "\n";
    text << "the driver's list of them now:\n";
    for (const OrvaneDesktopWindow& window : Windows())
        text << "  " << window.id << " in " << window.topLevel << " \"" << window.title << "\" " << window.width << "x"
             << window.height << "+" << window.x << "+" << window.y << "\n";
    text << "the tools' last complaints:\n" << Indented(Tail(ReadWholeFile(m_scratch + "/tools.log"), 1500));

    // What the program and the display's other processes said.
    text << "the program's output:\n" << Indented(Tail(ProgramOutput(), kLogTailBytes));
    if (!m_programHome.empty()) {
        for (fs::recursive_directory_iterator entry(m_programHome, fs::directory_options::skip_permission_denied, ignored), end;
             entry != end; entry.increment(ignored)) {
            if (entry->path().filename() == "orvane-patcher.log" && entry->is_regular_file(ignored))
                text << "the program's debug log " << entry->path().string() << ":\n"
                     << Indented(Tail(ReadWholeFile(entry->path().string()), kLogTailBytes));
        }
    }
    if (m_windowManagerPid > 0)
        text << "the window manager (pid " << m_windowManagerPid << ")" << EndedHow(m_windowManagerPid)
             << ", its log:\n" << Indented(Tail(ReadWholeFile(m_scratch + "/openbox.log"), 1500));
    text << "the display's log:\n" << Indented(Tail(ReadWholeFile(m_scratch + "/xvfb.log"), 1500));
    m_error = error;
    return text.str();
}
