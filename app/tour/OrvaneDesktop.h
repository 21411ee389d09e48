// OrvaneDesktop: drives the built patcher program from the outside, as a user at a desktop would. It
// runs a virtual X display of its own (Xvfb), starts the program (and, for the online roads, the
// demo's loopback web service) in scratch application folders, clicks and types through the X test
// extension (xdotool), and takes pictures of the screen (xwd, then netpbm's converters to PNG).
//
// Nothing here reaches into the program: what it knows of the program is what a user sees, the
// window's title and where the controls sit, and what the program leaves on disk and in its exit
// status. Used by the tour program (pictures of every page) and by the end-to-end tests.
//
// The program's windows are those of the X class "orvane-patcher" (the executable's name, which every
// application folder made here keeps), wherever a window manager put them. A sheet is drawn inside its
// window, as a child X window of it: it is listed with an empty title and the window it lies in.
//
// Guarantees: every process it starts (the display, the program, the web service) is ended when the
// object goes, and every tool it runs is killed at a deadline; a program that hangs is killed at the
// deadline a wait is given. Not guaranteed: the controls' places are those of the wizard's fixed
// layout, a moved control needs its place changed by the caller; a copy of the program that the
// program starts itself (the uninstallation hands its work to one) is not this object's child, and
// ends only with the display.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A place on a window, counted from one of its corners (the wizard lays its buttons out from its right
// and bottom edges).
struct OrvaneDesktopPoint {
    enum Corner { TopLeft, BottomRight };
    int x = 0;
    int y = 0;
    Corner corner = TopLeft;
};

// A window of the program on the display, or a sheet inside one.
struct OrvaneDesktopWindow {
    unsigned long id = 0;
    std::string title; // empty for a sheet
    int x = 0, y = 0, width = 0, height = 0; // on the screen
    unsigned long topLevel = 0; // the top-level window it lies in (its own id for a window)
    // What the window manager's frame adds on each side (_NET_FRAME_EXTENTS): none for a sheet or a
    // window without a frame.
    int frameLeft = 0, frameRight = 0, frameTop = 0, frameBottom = 0;
};

// An application folder made for one run: the program copied beside a data folder of its own.
struct OrvaneDesktopApplicationFolder {
    std::string folder;     // holds the program and data/
    std::string executable; // folder + "/orvane-patcher"
    std::string dataFolder; // folder + "/data"
};

// The outcome of a program run.
struct OrvaneDesktopExit {
    bool exited = false; // false: still running at the deadline (then killed), or killed by a signal
    int exitCode = -1;
    int signal = 0;
    long peakResidentKiB = 0; // the program's ru_maxrss
};

class OrvaneDesktop {
public:
    // A display and a window manager start in a second or two; on a machine loaded well past its cores
    // (many displays and programs starting at once), Xvfb has been seen to take longer than 15 s.
    static constexpr int kDefaultStartMilliseconds = 90000;

    // The built program and its data folder (build/app/orvane-patcher, build/app/data), the demo web
    // service and its folder (build/app/orvane-demo-service, build/app/demo-service).
    struct Paths {
        std::string program;
        std::string dataFolder;
        std::string serviceProgram;
        std::string serviceFolder;
    };

    explicit OrvaneDesktop(const Paths& paths);
    ~OrvaneDesktop();
    OrvaneDesktop(const OrvaneDesktop&) = delete;
    OrvaneDesktop& operator=(const OrvaneDesktop&) = delete;

    // Starts the virtual display (a free display number, 24 bits, 1280 x 800 unless told otherwise). False
    // with Error() set when Xvfb or a tool it needs is missing, or Xvfb ends or opens no display in the
    // start time-out (SetStartTimeout).
    bool StartDisplay(int width = 1280, int height = 800);
    // Starts a window manager (openbox) on the display started by StartDisplay, with its settings in the
    // driver's own scratch folder, and waits until it manages windows: until its start is over, which
    // comes after it announces itself on the root window (a window mapped in between is never shown).
    // False with Error() set when openbox is missing or does not come up.
    bool StartWindowManager();
    // The next StartDisplay runs its Xvfb with this user's rights (a user's own desktop, whose display
    // server the user runs), not root's, keeping its screen in screenFolder: a folder the user may
    // write and reach.
    void SetDisplayUser(uid_t user, const std::string& screenFolder)
    {
        m_displayUser = static_cast<long>(user);
        m_screenFolder = screenFolder;
    }
    // The next StartDisplay runs its Xvfb with this authority file (-auth): only clients that hold its
    // cookie, or that the server's host list admits, are let in. The driver's own tools take the
    // caller's XAUTHORITY; the program never gets it from the driver.
    void SetDisplayAuthority(const std::string& file) { m_displayAuthority = file; }
    // How long StartDisplay and StartWindowManager wait for Xvfb and openbox to come up.
    void SetStartTimeout(int milliseconds) { m_startMilliseconds = milliseconds; }
    // Uses a display that already runs (":0") instead of starting one. The empty name leaves the
    // caller's own DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM to the program (a real desktop).
    void UseDisplay(const std::string& display);
    const std::string& Display() const { return m_display; }

    // A scratch application folder under `parent` (a new "application", "application-2", ... each time)
    // with a copy of the program and of the data folder. `configFile`, when given, replaces the data
    // folder's "patch-config.txt" (the online roads start from the service folder's
    // "online-patch-config.txt"). `configEdits` are "key value" lines that replace (or add) those keys
    // at the top level of "patch-config.txt"; a line with a key alone removes that key.
    bool MakeApplicationFolder(const std::string& parent, const std::vector<std::string>& configEdits,
                               OrvaneDesktopApplicationFolder& out, const std::string& configFile = std::string());

    // Starts the demo web service ("normal", "stall", "lie" or "slow"), which writes its throw-away authority
    // to `authorityFile` (an application folder's "data/openssl.crt"), and answers its "localhost:PORT".
    bool StartWebService(const std::string& behaviour, const std::string& authorityFile, std::string& host);
    void StopWebService();
    // Waits until the web service has said a line holding `text`: it says one per request answered,
    // and one as "slow" or "stall" begins to hold something back, which is when the program's work
    // (or its sign-in) is known to be waiting on it.
    bool WaitForServiceLine(const std::string& text, int timeoutMilliseconds);

    // Starts the program of the folder with the arguments on the display; HOME, the XDG folders and
    // TMPDIR point into `home` so that nothing outside the scratch space is touched (on the caller's
    // own desktop the runtime folder stays, for its sockets).
    bool StartProgram(const OrvaneDesktopApplicationFolder& folder, const std::vector<std::string>& arguments,
                      const std::string& home);
    pid_t ProgramPid() const { return m_programPid; }
    // Words put before the program's own command line by StartProgram ("setpriv --reuid=..." runs it
    // as another user); empty: the program alone.
    void SetProgramCommandPrefix(std::vector<std::string> prefix) { m_programPrefix = std::move(prefix); }
    // The scale the program draws at ("1.5", "2": the toolkit's QT_SCALE_FACTOR), for the programs
    // StartProgram starts from now on; empty: the toolkit's own choice.
    void SetProgramScale(const std::string& scale) { m_programScale = scale; }
    // Waits for the program to end (killing it at the deadline) and answers how it ended. A negative
    // deadline waits as long as the program runs (a user at a real display).
    OrvaneDesktopExit WaitForProgram(int timeoutMilliseconds);
    // Kills the program with the signal at once (SIGKILL for a crash), and reaps it.
    OrvaneDesktopExit KillProgram(int signal);
    // The program's standard output and error so far.
    std::string ProgramOutput() const;

    // The visible windows of the program (those of its window class: the name of the program started
    // last, "orvane-patcher" before any), front last, each followed by the sheets inside it.
    std::vector<OrvaneDesktopWindow> Windows() const;
    // How many visible top-level windows of the program the display holds (sheets are none).
    int TopLevelWindowCount() const;
    // Moves the window (its top-left corner, on the screen) as a user dragging it would; a window
    // manager places its frame around it.
    bool MoveWindow(const OrvaneDesktopWindow& window, int x, int y);
    // Waits until a visible window with the title, or a title that begins with it and a space, is
    // there (a sheet: the empty title).
    bool WaitForWindow(const std::string& title, int timeoutMilliseconds, OrvaneDesktopWindow& out);
    // Waits until the screen stops changing (two pictures `quietMilliseconds` apart are equal, or differ
    // only in a text cursor's blink).
    bool WaitUntilStill(int quietMilliseconds, int timeoutMilliseconds);

    // Clicks the left button at the point of the window.
    bool Click(const OrvaneDesktopWindow& window, const OrvaneDesktopPoint& point);
    // Types a key ("Return", "Escape", "Tab", "ctrl+q") into the window after giving it the focus.
    bool Key(const OrvaneDesktopWindow& window, const std::string& key);
    // Types a key that changes what the window shows (a page's Return: the next page, or the window
    // gone) and waits until the screen shows the change: the program has taken the key, and a key typed
    // after this one reaches what the first one brought. A blinking text cursor is no change. False,
    // with an account of what was seen (see Evidence), when no change came in time.
    bool KeyThenChange(const OrvaneDesktopWindow& window, const std::string& key, int timeoutMilliseconds);
    // Types a key into the window twice, the second press the time given after the first, by one
    // run of the tool: the gap the program sees does not grow with the time a second tool takes to
    // start on a busy machine.
    bool KeyTwice(const OrvaneDesktopWindow& window, const std::string& key, int gapMilliseconds);
    // Holds a key down in the window for the time given, then lets it go: the X server repeats it as
    // a held key does on a desktop.
    bool HoldKey(const OrvaneDesktopWindow& window, const std::string& key, int milliseconds);
    // Types a key into whatever has the keyboard now (an open menu), without focusing a window first.
    bool PressKey(const std::string& key);
    // Types text into the focused control, the time given between its keys ("\t" types Tab).
    bool Type(const std::string& text, int delayMilliseconds = 15);
    // Types a key into the window, and right after it the text, the time given between its keys
    // ("\t" types Tab), by one run of the tool: the keys come as one burst, none waiting for what the
    // key brings.
    bool KeyThenType(const OrvaneDesktopWindow& window, const std::string& key, const std::string& text,
                     int delayMilliseconds);

    // A PNG picture of the window (with any sheet over it), or of the whole screen for a null window:
    // one whole frame, read while the program is held (see HoldPrograms) and the display, grabbed,
    // draws nothing (on a display of this object's own).
    bool Picture(const OrvaneDesktopWindow* window, const std::string& pngPath);
    // Holds every process of the program that descends from this one (the program, and a copy of it
    // that the program started itself, once this process has adopted it as their subreaper) where it
    // stands, or lets them go on (SIGSTOP, SIGCONT): what a held program has drawn stays on the
    // screen, so that a picture shows one whole frame of its work. Answers how many it signalled.
    int HoldPrograms(bool hold);

    const std::string& Error() const { return m_error; }

    // What a wait that ended in vain found, so that one failure tells what happened: the program's
    // state (how it ended, or where each of its threads stands, from gdb, while it still runs), its
    // output and debug log, the display's windows, the tools' last complaints and a picture of the
    // screen (kept in the evidence folder when one is set). WaitForWindow and WaitUntilStill record it
    // when their time is over, WaitForProgram before it kills a program at the deadline; a caller that
    // waited by other means takes it itself with Evidence. Each account starts with "=== " and why.
    std::string Evidence(const std::string& why);
    // The accounts recorded so far (the first few in whole, of later ones the first line).
    const std::string& FailedWaits() const { return m_failedWaits; }
    // Where the evidence's pictures go ("wait-1.png", ...); made when the first one is taken. Empty (as
    // at the start): pictures go into the driver's temporary folder and go with it.
    void SetEvidenceFolder(const std::string& folder) { m_evidenceFolder = folder; }

    // For a signal handler of the process that holds the object: kills what it started (the program,
    // the web service, the display) without waiting for them. Only async-signal-safe calls.
    void KillEverythingNow() const;

private:
    Paths m_paths;
    std::string m_display;
    std::string m_error;
    std::string m_scratch; // the driver's own temporary folder (logs, the display's pictures)
    int m_startMilliseconds = kDefaultStartMilliseconds;
    pid_t m_displayPid = -1;
    pid_t m_windowManagerPid = -1;
    std::vector<std::string> m_programPrefix;
    std::string m_programScale;
    pid_t m_programPid = -1;
    std::vector<pid_t> m_heldPids; // what HoldPrograms holds now
    std::vector<pid_t> m_lastHeldPids; // what it held last, let go on since
    // The name of the program StartProgram started last: its windows' class and its processes' name.
    std::string m_programName;
    pid_t m_servicePid = -1;
    int m_serviceStdin = -1; // the service ends when this pipe closes
    std::string m_programLog;
    std::string m_serviceLog;
    bool m_displayOwned = false; // the display is this object's Xvfb
    long m_displayUser = -1;     // whose rights the Xvfb runs with (-1: the driver's own)
    std::string m_screenFolder;  // where the Xvfb keeps its screen (empty: the scratch folder's "fb")
    std::string m_displayAuthority; // the Xvfb's authority file (empty: none)
    std::string m_programHome; // the home StartProgram gave the program last (its debug log lies in it)
    std::string m_programFolder;     // the folder of the program StartProgram started last (its working folder)
    std::string m_programExecutable; // and its executable, which a core of it is read with
    // How the program that was waited for or killed last ended, when a signal ended it: the signal
    // and, when it left a core that could be found (a fault's), its threads' stacks. Empty otherwise.
    std::string m_programFault;
    time_t m_programStarted = 0;
    std::string m_evidenceFolder;
    std::string m_failedWaits;
    int m_evidenceCount = 0; // pictures taken as evidence
    int m_recordedWaits = 0;

    // Notes in m_programFault how the program ended when a signal ended it (status as wait gave it).
    void NoteProgramFault(int status);

    struct ToolResult {
        bool ran = false;
        int exitCode = -1;
        std::string output;
    };
    ToolResult RunTool(const std::vector<std::string>& arguments, const std::string& stdoutPath = std::string(),
                       const std::string& stdinPath = std::string(), int timeoutMilliseconds = 10000) const;
    std::vector<std::string> Environment(const std::string& home) const;
    bool ScreenDump(const std::string& xwdPath, bool wholeFrame = false) const;
    std::string LastToolError() const; // the last line the tools wrote to their error stream
    // The threads and their frames gdb reads from its target (a running process, "-p PID", or a program
    // and its core), without gdb's talk about loading; or why there are none.
    std::string ThreadStacks(const std::vector<std::string>& target) const;
    // How a tool's run failed: its exit code, or that it was killed at its deadline, and its complaint.
    std::string HowAToolFailed(const ToolResult& result) const;
    // The window that has the keyboard's focus, with its name and class, for an account of a failure.
    std::string FocusedWindow() const;
    // Gives the window (a sheet: the window it lies in) the keyboard and runs the key tool's commands
    // there in one run; on failure the error says it could not do what ("type Return into") the window.
    bool RunKeysInWindow(const OrvaneDesktopWindow& window, std::vector<std::string> keyCommands, const std::string& what);
    bool ReadWindow(unsigned long id, OrvaneDesktopWindow& out) const;
    std::vector<unsigned long> ProgramWindowIds() const;
    std::vector<unsigned long> VisibleChildren(unsigned long id) const;
    // Every process of the program that descends from this one (see HoldPrograms).
    std::vector<pid_t> ProgramProcesses() const;
    void RecordFailedWait(const std::string& why);
    void StopDisplay();
    std::string ScreenFolder() const; // where the display keeps its screen
};
