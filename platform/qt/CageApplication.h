// CageApplication: the platform application object of the program, over a QApplication, with the
// application delegate protocol the shell is written against: launch finished, files handed over,
// untitled documents, and termination answered later.
//
// Termination. Closing the last window never ends the program (setQuitOnLastWindowClosed(false)); only
// Terminate does, and Terminate only asks: the delegate's ApplicationShouldTerminate answers now, cancel,
// or later. "Later" leaves a termination pending until ReplyToApplicationShouldTerminate gives the real
// answer: yes runs the delegate's ApplicationWillTerminate and then leaves the run loop; no goes back to
// running. While one is pending or under way, a second Terminate does nothing, and a reply when none is
// pending does nothing. A quit request that the application object made by Create receives (the session
// or the platform asking the application to quit) is turned into Terminate, so it goes through the same
// protocol. A file chooser that is up is cancelled first (CageFileChooser::CancelThen): the delegate is
// asked once the chooser's caller has taken its answer.
//
// Displays. The application object needs a display for windows. HasDisplay looks at the environment
// only, before any Qt object exists: QT_QPA_PLATFORM names a platform (such as "offscreen"), or
// DISPLAY or WAYLAND_DISPLAY is set. Create refuses without one, so a caller can stop with one clear
// line (kNoDisplayMessage, in the texts' language: "$display_none") instead of Qt's abort. An X display
// that the toolkit is to open is first asked whether it answers (CageDisplayProbe), before anything is
// made for the toolkit: one that does not answer within kDisplayAnswerSeconds is refused too, with why
// ("$display_did_not_answer"), and so, at once, is one that closes the connection before answering
// ("$display_hung_up"), and so is one whose server refuses the authorization the program brings, with
// the server's reason ("$display_refused"). A display that answered and then closes the toolkit's own
// connection is said so ("$display_closed_the_connection") when the toolkit gives up on it. Before that, a display whose platform plugin the toolkit
// lacks ("$display_no_plugin") or a Wayland socket that is not there ("$display_no_wayland_socket",
// with its path) is refused by name (WhyTheDisplayCannotOpen, the one place these lines are made).
// The toolkit's own connection is held to the same deadline: a display that
// answered the probe and then stops ends the process with that line and exit code 1, as a display
// the toolkit cannot open does ("$display_cannot_open"); either way nothing made for the
// toolkit is left behind. The probe and that deadline judge what the display achieved, not whether
// bytes move: one that floods the connection with events, or trickles its replies, has not answered.
//
// Numbers: after the application object is made, LC_NUMERIC is "C" again (Qt takes the locale from the
// environment, and the text formats print and parse numbers in "C").
//
// Main thread only. No Qt in this header.
#pragma once

#include "foundation/CXString.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CageApplicationDelegate {
public:
    enum TerminateReply : int32_t { kTerminateCancel = 0, kTerminateNow = 1, kTerminateLater = 2 };

    virtual ~CageApplicationDelegate() = default;

    virtual void ApplicationDidFinishLaunching() = 0;
    virtual bool ApplicationOpenFile(const CXString& path) = 0;
    virtual void ApplicationOpenFiles(const std::vector<CXString>& paths) = 0;
    virtual bool ApplicationShouldOpenUntitledFile() = 0;
    virtual bool ApplicationOpenUntitledFile() = 0;
    virtual TerminateReply ApplicationShouldTerminate() = 0;
    virtual bool ApplicationShouldTerminateAfterLastWindowClosed() = 0;
    virtual void ApplicationWillTerminate() = 0;
};

class CageApplication {
public:
    enum TerminationState : int32_t {
        kRunning = 0,
        // The delegate answered "later"; waiting for ReplyToApplicationShouldTerminate.
        kTerminationPending = 1,
        // ApplicationWillTerminate has run (or is running); the run loop is being left.
        kTerminating = 2,
    };

    static constexpr const char* kNoDisplayMessage = "no display: set DISPLAY or WAYLAND_DISPLAY";
    // How long a display may take to answer the connection's set-up: a server started on demand (an
    // X server the session starts at the first connection) or one across a slow link answers well
    // within it.
    static constexpr int kDisplayAnswerSeconds = 10;
    // How long the toolkit's own connection may take however busy it keeps the program (a display that
    // floods it with events or trickles its replies): twelve times the longest start measured on a
    // loaded machine (0.09 to 2.5 s on Xvfb, load above 25, eight busy processes beside it, the program
    // at a lower priority than they).
    static constexpr int kDisplayBusySeconds = 30;

    CageApplication() = delete;

    // Whether windows can be shown, judged from the environment alone (see above).
    static bool HasDisplay();
    // Makes the application object from the process arguments (kept for its lifetime) when none exists;
    // false, making nothing, when there is no display or the display does not answer in time (why then
    // says so in a line's words, in the texts' language, without the program's name). Also installs the
    // keyboard's event filter.
    static bool Create(int argc, char** argv, CXString* why = nullptr);
    // Why the display the toolkit is about to open cannot be opened, judged from the environment and
    // asked of the display before the toolkit connects; empty when nothing is known against it. The
    // platform plugin the display needs (xcb for DISPLAY, wayland for WAYLAND_DISPLAY) is not installed;
    // the Wayland socket is not there (its path: WAYLAND_DISPLAY's, or that name in the runtime
    // folder); the X display does not answer in time, hangs up, or its server refuses the
    // authorization this program brings (with DISPLAY and the server's reason). One line in the
    // texts' language, without the program's name: the one Create refuses with.
    static CXString WhyTheDisplayCannotOpen();
    // The folders the platform plugins are looked for in (null: the toolkit's own, as it looks).
    static void SetPlatformPluginFoldersForTesting(const std::vector<std::string>* folders);
    // The language of the program's texts ("de", "en"; empty for none): the toolkit's own texts (the
    // folder chooser's, the names of keys in menu shortcuts) come from the toolkit's translations for it
    // when the system has them, and dates are written in the user's locale when that speaks the
    // language, else in the language's own. LC_NUMERIC stays "C". Does nothing without an application
    // object; a later call replaces the earlier one.
    static void UseLanguage(const CXString& language);
    // Whether a Qt application object with windows exists (this one, or a test's). The object Create makes
    // lives until End; the caches of fonts and images are never destroyed, so none of them is released
    // after it during the process's static destruction.
    static bool Exists();

    // The delegate (not owned); the handlers below reach it.
    static void SetDelegate(CageApplicationDelegate* delegate);
    static CageApplicationDelegate* GetDelegate();

    // Tells the delegate that launching finished as soon as the run loop turns, then runs the loop until
    // the termination leaves it; answers the loop's exit code (0, or 1 without an application object).
    // No thread of the toolkit's worker pool is left when it returns.
    static int Run();
    // Ends the toolkit in order, before the process exits, when Create made the application object: the
    // widgets still waiting for their deferred deletion go, then the windows nobody of ours holds (the
    // toolkit's own: tool tips, menus), then the application object with the accessibility bridge, the
    // display's connection and its event thread, and last the thread of the toolkit's bus connections (the
    // one that answers a reader), found through a connection it holds (the reader's bus, the session or the
    // system bus; without any, it idles on and the log says so). So no thread of the toolkit runs on through
    // the static destruction, beside the destructors of what it touches. While a view or window of ours still
    // holds its widget (its wrapper deletes the widget later, which needs the application object), nothing is
    // ended, and the log says how many hold one. Main thread, after Run; nothing of the toolkit is used
    // afterwards. Does nothing for an application object Create did not make (a test's).
    static void End();

    // Queues a function on the main thread's run loop (the main operation queue): it runs once the loop
    // turns, after the caller has returned. Does nothing without an application object.
    static void PerformOnMainThread(std::function<void()> function);

    // --- Termination ---
    static void Terminate();
    static void ReplyToApplicationShouldTerminate(bool shouldTerminate);
    static TerminationState GetTerminationState();
    // Delivers what is queued for the main thread (queued functions, window activation) without a run
    // loop, for tests.
    static void ProcessEventsForTesting();
    // Back to running, for tests that went through a termination without a run loop.
    static void ResetTerminationStateForTesting();

    // --- Files handed over by the system ---
    // What the platform does when it hands files over (tests play it): one file goes to
    // ApplicationOpenFile, several to ApplicationOpenFiles.
    static bool OpenFiles(const std::vector<CXString>& paths);
};
