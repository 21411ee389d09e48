// orvane-tour: the patcher program from a user's seat, on the demo product.
//
//   orvane-tour tour [--pictures DIR] [--language CODE]
//                                          the installation road on a virtual display, clicked through
//                                          as a user would, a picture of every page
//   orvane-tour pictures [--pictures DIR] [--language CODE]
//                                          every road of the wizard and its sheets, a picture of each
//                                          (the online patch from a service that holds its data back a
//                                          few seconds, the installation and the removal watched in slow
//                                          motion, so that the page at work is pictured too); then the
//                                          welcome page and the agreement at scale 1.5 on a 1920 x 1080
//                                          screen and at scale 2 on a 2560 x 1440 one ("...@1.5x.png")
//   orvane-tour run [ROAD] [OPTIONS...]    the wizard on this machine's display, for a user to click:
//                                          ROAD is installation (the default), patch, uninstall or
//                                          setstream; the options go to the program
//
// It finds the program, its data folder and the demo web service beside its own executable, and
// keeps everything it makes in the build folder above: the pictures in screenshots/ (or DIR), and in
// demo/ the installed demo (demo/install/), the scratch home every road runs with (demo/home/), the
// copy the online roads of the pictures work on and the application folders of the roads. Every
// command uses the same demo/install/, so the roads of `run` find what `tour` installed. Run as root,
// it keeps the program's desktop entries in demo-usr-local-share/, laid over /usr/local/share in a
// mount namespace of its own, so nothing is registered on the machine itself, and root's log in
// demo-root-tmp/, laid over root's own temporary folder /tmp/kolm-0 there; and the programs it starts
// reach the build folder through a folder of root's own there (/mnt/build), so that a clone below
// /tmp, which anyone may write and below which root installs nothing, works as well as any.
//
// After a road it says what happened: the demo is reported installed only when every file of the
// demo product is there with the same bytes; otherwise it says what the wizard ended with. The
// uninstallation's copy of the program (the first instance hands its work to one and quits) is waited
// for before `run` returns.
// With --language the wizard speaks that language (its LANGUAGE) and the pictures go to
// screenshots/CODE/ unless DIR is given.
//
// Each road is a table of steps: what the window shows when the step begins (a page, or a sheet over
// it), the picture taken of it, and what the user does next. The wizard's controls are found where
// its fixed layout puts them, counted from the window's bottom-right corner.
#include "app/OrvaneTestRootsPlaces.h"
#include "app/tour/OrvaneDemoWizard.h"
#include "app/tour/OrvaneDesktop.h"
#include "app/tour/OrvaneWorkLooks.h"
#include "platform/qt/CageKeyGuard.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWindowMilliseconds = 20000;
// A screen at rest has been seen: longer than the program's key guard, which takes no key for a page
// or sheet shown more recently.
constexpr int kStillMilliseconds = static_cast<int>(CageKeyGuard::kGuardMilliseconds) + 100;
constexpr int kSettleMilliseconds = 3000;
constexpr int kExitMilliseconds = 10000;
// The page at work in slow motion: how long the program runs between two looks, how long a held
// program is given for the display to show all it sent, and how many looks at most.
constexpr int kSlowMotionRunMicroseconds = 15 * 1000;
constexpr int kSlowMotionSettleMicroseconds = 60 * 1000;
constexpr int kSlowMotionLooks = 200;

// What the window shows when a step begins.
enum class Shows {
    Page,  // a page, no sheet over it
    Sheet, // a sheet over the page
    Screen, // the page, pictured with the whole screen around it
    Busy,  // a page at work: watched in slow motion (or, where a service holds the work back, pictured
           // once it shows something new); a picture that shows nothing the pictures around it do not
           // fails the road; work over between two looks of the slow motion has none, and is said so
};

// What the user does once the step's picture is taken.
enum class Does {
    Nothing,
    Return,     // the page's default button, or the sheet's first one
    Escape,     // the sheet's cancel button
    Agree,      // the agreement sheet's Agree, clicked
    SignIn,     // the account page: the user name, the password, Sign In
    ChooseStream,
    CloseWindow, // the window's close (File > Close)
    Quit,        // the last page's Quit, clicked
    QuitAnswer,  // the close question's Quit, by Shift-Tab and Space (Return and Escape go on)
    About,       // the application menu's About, clicked
    WrongSignIn, // the account page: the user name and a wrong password, Sign In
    QuitKey,     // the application's Quit by its key
    Remove,      // the uninstall page's Remove, chosen by Shift-Tab and Space (Return and Escape give Cancel)
    Done,        // the stream page's Done, once the choice gave the focus back to the other-stream button
};

struct Step {
    Shows shows;
    const char* picture; // nullptr: none
    Does does;
};

// How a road's program is started.
struct Road {
    const char* name;           // the pictures' prefix
    const char* service;        // the web service's behaviour for the online roads; nullptr: none
    std::vector<const char*> options;
    bool onPatchedCopy;         // the road works on a copy of the installed demo
    int exitCode;               // what the program answers at the end; -1: not checked
    std::vector<Step> steps;
};

// The installation: the built-in patch of the demo's data folder into demo/install.
const Road kInstallation{"installation", nullptr, {}, false, 0,
                         {{Shows::Page, "welcome", Does::Return},
                          {Shows::Sheet, "agreement", Does::Agree},
                          {Shows::Page, "target", Does::Return},
                          {Shows::Page, "ready", Does::Return},
                          {Shows::Busy, "progress", Does::Nothing},
                          {Shows::Page, "done", Does::Quit}}};

// The online patch from version 1 to version 2, from the demo web service, which holds the patch data
// back for a while: long enough for a picture of the page at work.
const Road kPatch{"patch", "slow", {}, true, 0,
                  {{Shows::Page, "target", Does::Return},
                   {Shows::Page, "account", Does::SignIn},
                   {Shows::Page, "stream", Does::Return},
                   {Shows::Page, "ready", Does::Return},
                   {Shows::Busy, "progress", Does::Nothing},
                   {Shows::Page, "done", Does::Quit}}};

// The stream change: the account, the stream, the choice of streams (its first button keeps the one
// chosen), Done.
const Road kStream{"stream", "normal", {"--setstream"}, true, 0,
                   {{Shows::Page, "target", Does::Return},
                    {Shows::Page, "account", Does::SignIn},
                    {Shows::Page, "stream", Does::ChooseStream},
                    {Shows::Sheet, "choose", Does::Return},
                    {Shows::Page, "chosen", Does::Done}}};

// A patch whose data the service changed on the way: the failure text, then the page it leaves.
const Road kFailure{"failure", "lie", {}, true, -1,
                    {{Shows::Page, nullptr, Does::Return},
                     {Shows::Page, nullptr, Does::SignIn},
                     {Shows::Page, nullptr, Does::Return},
                     {Shows::Page, nullptr, Does::Return},
                     {Shows::Sheet, "text", Does::Return},
                     {Shows::Page, "page", Does::Quit}}};

// A service that never answers: the page stays busy, and closing the window asks first.
const Road kCloseQuestion{"close", "stall", {}, true, -1,
                          {{Shows::Page, nullptr, Does::Return},
                           {Shows::Page, nullptr, Does::SignIn},
                           {Shows::Page, "busy", Does::CloseWindow},
                           {Shows::Sheet, "question", Does::QuitAnswer}}};

// About, over the welcome page; the whole screen with the window manager's frame around the window.
const Road kAbout{"about", nullptr, {}, false, -1,
                  {{Shows::Screen, "desktop", Does::About},
                   {Shows::Sheet, "sheet", Does::Escape},
                   {Shows::Page, nullptr, Does::QuitKey}}};

// A refused sign-in: the service's answer in a sheet over the account page.
const Road kRefusal{"refusal", "normal", {}, true, -1,
                    {{Shows::Page, nullptr, Does::Return},
                     {Shows::Page, nullptr, Does::WrongSignIn},
                     {Shows::Sheet, "sheet", Does::Escape},
                     {Shows::Page, "page", Does::QuitKey}}};

// The uninstallation of the installed demo. The program hands the work to a copy of itself (it may
// lie inside the folder it removes), whose window the tour follows.
const Road kUninstall{"uninstall", nullptr, {"--uninstall"}, false, 0,
                      {{Shows::Page, "welcome", Does::Return},
                       {Shows::Page, "target", Does::Remove},
                       {Shows::Busy, "progress", Does::Nothing},
                       {Shows::Page, "done", Does::Quit}}};

// The installation's first pages once more, on larger screens that draw at a scale above 1: the window
// grows for the agreement, which is taller than the page. Driven by keys alone (the controls' places
// are those of scale 1): the agreement declined, the program quit from the welcome page.
const Road kInstallationAtScale{"installation", nullptr, {}, false, -1,
                                {{Shows::Page, "welcome", Does::Return},
                                 {Shows::Sheet, "agreement", Does::Escape},
                                 {Shows::Page, nullptr, Does::QuitKey}}};

// The scales the agreement is pictured at, each on a screen of the size that usually goes with it; the
// scale names the pictures ("installation-2-agreement@1.5x.png").
struct Scale {
    const char* factor;
    int width, height;
};
const Scale kScales[] = {{"1.5", 1920, 1080}, {"2", 2560, 1440}};

const Road* const kRoads[] = {&kInstallation, &kAbout, &kPatch, &kStream, &kFailure, &kRefusal, &kCloseQuestion, &kUninstall};

struct Folders {
    std::string build;        // the build folder (above the program's own app/)
    std::string app;          // build/app
    std::string pictures;     // where the pictures go
    // The demo's folders, as the programs the tour starts reach them (run as root, through a folder of
    // root's own: see KeepRootsRunInTheBuildFolder).
    std::string demo;         // build/demo: everything of the demo's roads
    std::string installation; // build/demo/install, which the installation road installs into
    std::string product;      // the installed demo
    std::string patched;      // the copy the online roads work on
    std::string home;         // the scratch home the roads run with
    std::string applications; // the application folders of the roads
    std::string language;     // the wizard's language when the tour was given one
    std::string reachedBuild; // the build folder as root reaches it; empty: as it is

    // Where the demo's folders lie, below the build folder as the programs reach it.
    void SetDemoFolders(const std::string& reached)
    {
        demo = reached + "/demo";
        installation = demo + "/install";
        product = installation + "/" + kDemoProductFolderName;
        patched = demo + "/patched/" + kDemoProductFolderName;
        home = demo + "/home";
        applications = demo + "/applications";
    }

    // A path as the user knows it: one below the build folder as root reaches it is told by the build
    // folder's own path, which is where its files lie on the machine.
    std::string Shown(const std::string& path) const
    {
        if (reachedBuild.empty() || path.compare(0, reachedBuild.size(), reachedBuild) != 0 ||
            (path.size() > reachedBuild.size() && path[reachedBuild.size()] != '/'))
            return path;
        return build + path.substr(reachedBuild.size());
    }
};

// The demo product as built into the program's installation patch (app/demo/product/).
const char* const kDemoProductSource = ORVANE_DEMO_PRODUCT_DIR;
// The demo product as the online patch leaves it (app/demo/product-v2/).
const char* const kDemoProductV2Source = ORVANE_DEMO_PRODUCT_DIR "-v2";

// True when `product` holds every file of the demo product with the same bytes; otherwise `why` says
// what is missing or differs.
bool HoldsDemoProduct(const Folders& folders, const std::string& product, std::string& why,
                      const char* source = kDemoProductSource)
{
    std::error_code error;
    if (!fs::is_directory(product, error)) {
        why = folders.Shown(product) + " does not exist";
        return false;
    }
    if (!fs::is_regular_file(product + "/" + kDemoAnchorFile, error)) {
        why = std::string("its anchor file ") + kDemoAnchorFile + " is missing";
        return false;
    }
    fs::recursive_directory_iterator it(source, error), end;
    if (error) {
        why = std::string("cannot read the demo product in ") + source + ": " + error.message();
        return false;
    }
    for (; it != end; it.increment(error)) {
        if (error || !it->is_regular_file())
            continue;
        const std::string relative = fs::relative(it->path(), source).string();
        std::ifstream expected(it->path(), std::ios::binary), found(product + "/" + relative, std::ios::binary);
        if (!found) {
            why = relative + " is missing";
            return false;
        }
        if (!std::equal(std::istreambuf_iterator<char>(expected), std::istreambuf_iterator<char>(),
                        std::istreambuf_iterator<char>(found), std::istreambuf_iterator<char>()) ||
            fs::file_size(it->path(), error) != fs::file_size(product + "/" + relative, error)) {
            why = relative + " differs from the demo product";
            return false;
        }
    }
    if (error) {
        why = std::string("cannot read the demo product in ") + source + ": " + error.message();
        return false;
    }
    return true;
}

// Says whether the installation put the demo into `product`: 0 when it is there and complete, else 1
// with what is wrong.
int ReportInstallation(const Folders& folders, const std::string& product, int exitCode)
{
    std::string why;
    if (HoldsDemoProduct(folders, product, why)) {
        printf("The demo is installed in %s\n", folders.Shown(product).c_str());
        return 0;
    }
    std::error_code error;
    if (!fs::exists(product, error))
        fprintf(stderr, "orvane-tour: the wizard ended with exit code %d without installing the demo: %s (the "
                        "installation was cancelled, or it failed and was rolled back)\n",
                exitCode, why.c_str());
    else
        fprintf(stderr, "orvane-tour: the wizard ended with exit code %d, but the demo in %s is not complete: %s "
                        "(the installation failed or was stopped)\n",
                exitCode, folders.Shown(product).c_str(), why.c_str());
    return 1;
}

// Waits for every process this one adopted as their subreaper (a copy of the program whose parent
// quit) to end; answers how many there were and the wait status of the last one.
int WaitForAdoptedProcesses(int& lastStatus)
{
    int count = 0;
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            return count; // ECHILD: none left
        }
        ++count;
        lastStatus = status;
    }
}

OrvaneDesktop::Paths DesktopPaths(const Folders& folders)
{
    return {folders.app + "/orvane-patcher", folders.app + "/data", folders.app + "/orvane-demo-service",
            folders.app + "/demo-service"};
}

// The desktop of the running command, for the signal handler: an interrupted tour leaves no display,
// program or service behind.
const OrvaneDesktop* volatile g_desktop = nullptr;

void EndOnSignal(int signal)
{
    if (const OrvaneDesktop* desktop = g_desktop)
        desktop->KillEverythingNow();
    _exit(128 + signal);
}

// Holds the desktop for the signal handler while the command runs.
class SignalGuard {
public:
    explicit SignalGuard(const OrvaneDesktop& desktop)
    {
        g_desktop = &desktop;
        struct sigaction action {};
        action.sa_handler = EndOnSignal;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaction(signal, &action, nullptr);
    }
    ~SignalGuard()
    {
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            ::signal(signal, SIG_DFL);
        g_desktop = nullptr;
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;
};

bool Fail(const std::string& what)
{
    fprintf(stderr, "orvane-tour: %s\n", what.c_str());
    return false;
}

// A road run on the desktop, one step after another.
class Tour {
public:
    Tour(OrvaneDesktop& desktop, const Folders& folders) : m_desktop(desktop), m_folders(folders) {}

    void SetPictureSuffix(const std::string& suffix) { m_pictureSuffix = suffix; }

    bool Drive(const Road& road)
    {
        OrvaneDesktopApplicationFolder folder;
        if (!LayOut(road, folder))
            return false;
        m_slowService = road.service && std::string(road.service) == "slow";
        std::vector<std::string> arguments(road.options.begin(), road.options.end());
        arguments.insert(arguments.end(), {"--target", road.onPatchedCopy ? m_folders.patched : m_folders.product});
        // The service answers in the wizard's language when the program names it.
        if (road.service && !m_folders.language.empty())
            arguments.insert(arguments.end(), {"--locale", m_folders.language});
        if (!m_desktop.StartProgram(folder, arguments, m_folders.home))
            return Fail(m_desktop.Error());
        OrvaneDesktopWindow window;
        if (!m_desktop.WaitForWindow(kDemoWindowTitle, kWindowMilliseconds, window))
            return Failed(road, m_desktop.Error());

        // A picture of a page at work must show something else than the pictures before and after it.
        int number = 0;
        std::string previous, busy;
        for (size_t at = 0; at < road.steps.size(); ++at) {
            const Step& step = road.steps[at];
            // The window is found afresh at each step: a relaunched instance shows one of its own.
            if (!Reach(step.shows, window))
                return Failed(road, m_error.empty() ? m_desktop.Error() : m_error);
            if (step.picture) {
                std::string path = PicturePath(road, ++number, step.picture);
                // Where the service holds the work back, the page at work is pictured once it shows
                // something new, and the page after it once the work has moved on from there.
                const std::string& before = step.shows == Shows::Busy ? previous : busy;
                if (m_slowService && !before.empty() &&
                    !WaitForChange(window, before, path, step.shows != Shows::Busy))
                    return Failed(road, m_desktop.Error());
                // Without a service to hold the work back, the work is watched in slow motion. Work
                // that began and ended between two looks has no picture; the tour says so and goes on.
                bool pictured = true;
                if (step.shows == Shows::Busy && !m_slowService) {
                    if (!PictureWorkInSlowMotion(window, previous, path, pictured))
                        return Failed(road, m_error.empty() ? m_desktop.Error() : m_error);
                    if (!pictured)
                        printf("no picture of the page at work (%s): the work began and ended between two looks "
                               "of the slow motion, and the window went from the page before straight to the page "
                               "after it\n",
                               path.c_str());
                } else if (!m_desktop.Picture(step.shows == Shows::Screen ? nullptr : &window, path)) {
                    return Failed(road, m_desktop.Error());
                }
                if (!busy.empty()) {
                    // The page at work is one of the pictures the set must hold.
                    if (SamePicture(busy, path) || SamePicture(busy, previous))
                        return Failed(road, "no picture of the page at work: " + busy +
                                                " shows what the picture before or after it shows");
                    printf("picture: %s\n", busy.c_str());
                    busy.clear();
                }
                // The picture before the page at work stays the one to compare it with.
                if (step.shows == Shows::Busy) {
                    if (pictured)
                        busy = path;
                } else {
                    printf("picture: %s\n", path.c_str());
                    previous = path;
                }
            }
            // The press that starts the work watched in slow motion reaches a held program: the work
            // begins in the slow motion's first run, after its first look. A program left to go on
            // would have done it all before that look on a busy machine.
            const bool startsTheWork =
                !m_slowService && at + 1 < road.steps.size() && road.steps[at + 1].shows == Shows::Busy;
            if (startsTheWork)
                (void)m_desktop.HoldPrograms(true);
            const bool done = Do(window, step.does);
            if (startsTheWork && !done)
                (void)m_desktop.HoldPrograms(false);
            if (!done)
                return Failed(road, m_desktop.Error());
        }
        // The last press closes the window; the program should end with it.
        const bool windowGone = WaitForNoWindow();
        const OrvaneDesktopExit end = m_desktop.WaitForProgram(kExitMilliseconds);
        if (!end.exited && windowGone && end.signal == SIGKILL)
            return Failed(road, "the window closed, but the program was still running " +
                                    std::to_string(kExitMilliseconds / 1000) + " s later (killed)");
        if (!end.exited)
            return Failed(road, "the program ended by signal " + std::to_string(end.signal));
        if (road.exitCode >= 0 && end.exitCode != road.exitCode)
            return Failed(road, "the program answered " + std::to_string(end.exitCode));
        printf("%s: done, exit code %d\n", road.name, end.exitCode);
        return true;
    }

private:
    OrvaneDesktop& m_desktop;
    const Folders& m_folders;
    std::string m_error; // what the tour itself found wrong, before the driver's own error
    bool m_slowService = false;
    std::string m_pictureSuffix; // after a picture's name ("@2x" for the scale the program draws at)

    std::string PicturePath(const Road& road, int number, const char* name) const
    {
        return m_folders.pictures + "/" + road.name + "-" + std::to_string(number) + "-" + name + m_pictureSuffix +
               ".png";
    }

    bool LayOut(const Road& road, OrvaneDesktopApplicationFolder& folder)
    {
        if (!road.service)
            return m_desktop.MakeApplicationFolder(m_folders.applications, {}, folder) || Fail(m_desktop.Error());
        // The service makes its authority at start; the folder takes it as its trust store.
        const std::string authority = m_folders.applications + "/authority.crt";
        std::string host;
        if (!m_desktop.StartWebService(road.service, authority, host))
            return Fail(m_desktop.Error());
        if (!m_desktop.MakeApplicationFolder(m_folders.applications, {"web-service-host " + host}, folder,
                                             m_folders.app + "/demo-service/online-patch-config.txt"))
            return Fail(m_desktop.Error());
        std::error_code error;
        fs::copy_file(authority, folder.dataFolder + "/openssl.crt", fs::copy_options::overwrite_existing, error);
        return !error || Fail("cannot copy the service's authority: " + error.message());
    }

    // Waits until the window shows what the step begins with, and stops changing.
    bool Reach(Shows shows, OrvaneDesktopWindow& window)
    {
        if (shows == Shows::Busy)
            return true;
        if (!m_desktop.WaitForWindow(kDemoWindowTitle, kWindowMilliseconds, window))
            return false;
        OrvaneDesktopWindow sheet;
        if (shows == Shows::Sheet && !m_desktop.WaitForWindow(std::string(), kWindowMilliseconds, sheet))
            return false;
        m_error.clear();
        if ((shows == Shows::Page || shows == Shows::Screen) && !WaitForNoSheet()) {
            m_error = "a sheet stayed over the page";
            return false;
        }
        // A page at work never comes to rest (its spinner turns): after a while it is taken as it is.
        (void)m_desktop.WaitUntilStill(kStillMilliseconds, kSettleMilliseconds);
        return true;
    }

    bool WaitForNoSheet() { return WaitUntilNone(true); }

    // The demo is installed (or removed) in a fraction of a second, too fast for a picture of the page
    // at work. So it is watched in slow motion: the program is held for each look (a held program
    // draws nothing more, so the look shows one whole frame) and let go on for a moment between looks,
    // which spreads its work over many looks; so is a copy of it that takes the work over, from its
    // start, before its window shows. The looks go on until the window comes to rest (see
    // OrvaneWorkLooks); of those that showed the page at work, the one in the middle is kept in `path`.
    // A moment can hold the whole work (a busy machine may leave the program running longer than asked
    // between two looks): then `pictured` is false and no picture is made, rather than one of the page
    // before or after the work. A program that never leaves the page before has not taken the press:
    // that fails. The program comes here held (the press that started the work reached it held) and is
    // always let go on again.
    bool PictureWorkInSlowMotion(OrvaneDesktopWindow& window, const std::string& before, const std::string& path,
                                 bool& pictured)
    {
        m_error.clear();
        pictured = false;
        OrvaneWorkLooks looks([this](const std::string& a, const std::string& b) { return SamePicture(a, b); }, before);
        int taken = 0;
        for (int n = 0; n < kSlowMotionLooks && !looks.AtRest(); ++n) {
            const bool held = m_desktop.HoldPrograms(true) > 0;
            if (held)
                usleep(kSlowMotionSettleMicroseconds);
            // Found afresh: the work may go on in a relaunched instance with a window of its own.
            const bool shown = m_desktop.WaitForWindow(kDemoWindowTitle, 0, window);
            const std::string look = path + ".look-" + std::to_string(n) + ".png";
            // Not taken: between two instances, or the window went as the picture was taken. The look
            // is compared and its file removed while the program is held, so that what it is let do
            // between two looks is only the moment below, however long the disk takes.
            if (shown && m_desktop.Picture(&window, look)) {
                ++taken;
                if (!looks.Add(look))
                    fs::remove(look);
            }
            (void)m_desktop.HoldPrograms(false);
            if (!held && !shown)
                break; // no program and no window: nothing more to watch
            usleep(kSlowMotionRunMicroseconds);
        }
        std::string kept;
        const OrvaneWorkLooks::Outcome outcome = looks.Judge(kept);
        std::error_code error;
        if (!kept.empty())
            fs::rename(kept, path, error);
        std::error_code ignored;
        for (const std::string& look : looks.Looks())
            if (look != kept)
                fs::remove(look, ignored);
        switch (outcome) {
        case OrvaneWorkLooks::Outcome::Pictured:
            if (error) {
                m_error = "cannot keep the picture of the page at work as " + path + ": " + error.message();
                return false;
            }
            pictured = true;
            return true;
        case OrvaneWorkLooks::Outcome::EndedBetweenTwoLooks:
            return true;
        case OrvaneWorkLooks::Outcome::NeverLeftThePage:
            m_error = "the page before the work stayed in all " + std::to_string(taken) +
                      " looks of the slow motion: the press that starts the work was not taken";
            return false;
        case OrvaneWorkLooks::Outcome::NoLook:
            break;
        }
        m_error = "no picture of the page at work could be taken";
        return false;
    }

    // Waits until the window looks different from the picture (scratch: a path to picture into),
    // then until it is still. The window is found afresh each time: the work may go on in a relaunched
    // instance with a window of its own.
    // With `atRest`, the change waited for is a window that has also come to rest: a page at work
    // moves all the time (its busy bar runs while the service holds the data back), so any change of
    // it would pass for the page after it.
    bool WaitForChange(OrvaneDesktopWindow& window, const std::string& picture, const std::string& scratch,
                       bool atRest)
    {
        const std::string again = scratch + ".again.png";
        for (int waited = 0; waited < kWindowMilliseconds; waited += 200) {
            if (m_desktop.WaitForWindow(kDemoWindowTitle, kWindowMilliseconds, window) &&
                m_desktop.Picture(&window, scratch) && !SamePicture(picture, scratch)) {
                if (!atRest)
                    break;
                usleep(kStillMilliseconds * 1000);
                const bool still = m_desktop.Picture(&window, again) && SamePicture(scratch, again);
                (void)unlink(again.c_str());
                if (still)
                    break;
            }
            usleep(200 * 1000);
        }
        if (!m_desktop.WaitForWindow(kDemoWindowTitle, kWindowMilliseconds, window))
            return false;
        (void)m_desktop.WaitUntilStill(kStillMilliseconds, kSettleMilliseconds);
        return true;
    }
    bool WaitForNoWindow() { return WaitUntilNone(false); }

    // Waits until no window (or no sheet) of the program is visible.
    bool WaitUntilNone(bool sheetsOnly)
    {
        for (int waited = 0; waited < kWindowMilliseconds; waited += 100) {
            bool found = false;
            for (const OrvaneDesktopWindow& window : m_desktop.Windows())
                found = found || !sheetsOnly || window.title.empty();
            if (!found)
                return true;
            usleep(100 * 1000);
        }
        return false;
    }

    bool Do(const OrvaneDesktopWindow& window, Does does)
    {
        OrvaneDesktopWindow sheet;
        switch (does) {
        case Does::Nothing:
            return true;
        case Does::Return:
        case Does::Escape:
            // Keys go to the front window: the sheet when one is up.
            if (!m_desktop.WaitForWindow(std::string(), 0, sheet))
                sheet = window;
            return m_desktop.Key(sheet, does == Does::Return ? "Return" : "Escape");
        case Does::Agree:
            return m_desktop.WaitForWindow(std::string(), 0, sheet) && m_desktop.Click(sheet, kAgreeButton);
        case Does::SignIn:
            // Clicked into (Tab goes from the user name to the buttons, past the password), and what an
            // earlier run saved for the target replaced.
            return m_desktop.Click(window, kUserNameField) && m_desktop.Key(window, "ctrl+a") &&
                   m_desktop.Type(kDemoUserName) && m_desktop.Click(window, kPasswordField) &&
                   m_desktop.Key(window, "ctrl+a") && m_desktop.Type(kDemoPassword) && m_desktop.Key(window, "Return");
        case Does::ChooseStream:
            return m_desktop.Click(window, kChooseStreamButton);
        case Does::CloseWindow:
            return m_desktop.Key(window, "ctrl+w");
        case Does::Quit:
            return m_desktop.Click(window, kQuitButton);
        case Does::QuitAnswer:
            // Beside the default at the right end: Shift-Tab reaches it, Space presses it.
            return m_desktop.WaitForWindow(std::string(), 0, sheet) && m_desktop.Key(sheet, "shift+Tab") &&
                   m_desktop.Key(sheet, "space");
        case Does::About:
            // The application menu, first in the bar, and its first item.
            return m_desktop.Click(window, OrvaneDesktopPoint{40, 10, OrvaneDesktopPoint::TopLeft}) &&
                   m_desktop.WaitUntilStill(kStillMilliseconds, kSettleMilliseconds) &&
                   m_desktop.PressKey("Down") && m_desktop.PressKey("Return");
        case Does::WrongSignIn:
            return m_desktop.Click(window, kUserNameField) && m_desktop.Key(window, "ctrl+a") &&
                   m_desktop.Type(kDemoUserName) && m_desktop.Click(window, kPasswordField) &&
                   m_desktop.Key(window, "ctrl+a") && m_desktop.Type("not-the-password") &&
                   m_desktop.Key(window, "Return");
        case Does::QuitKey:
            return m_desktop.Key(window, "ctrl+q");
        case Does::Done:
            // Return presses the focused button: Done, the last of the row, is a Shift-Tab away.
            return m_desktop.Key(window, "shift+Tab") && m_desktop.Key(window, "Return");
        case Does::Remove:
            // The focus starts on Cancel, the default at the right end; Remove is the button before it.
            return m_desktop.Key(window, "shift+Tab") && m_desktop.Key(window, "space");
        }
        return false;
    }

    bool SamePicture(const std::string& a, const std::string& b)
    {
        std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
        if (a.empty() || b.empty() || !fa || !fb)
            return false;
        return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                          std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
    }

    bool Failed(const Road& road, const std::string& what)
    {
        Fail(std::string(road.name) + ": " + what);
        const std::vector<OrvaneDesktopWindow> windows = m_desktop.Windows();
        for (const OrvaneDesktopWindow& window : windows)
            fprintf(stderr, "orvane-tour: a window on the screen: \"%s\" %dx%d at %d,%d\n", window.title.c_str(),
                    window.width, window.height, window.x, window.y);
        const std::string picture = m_folders.pictures + "/" + road.name + "-failed.png";
        if (!windows.empty() && m_desktop.Picture(nullptr, picture))
            fprintf(stderr, "orvane-tour: the screen at that moment: %s\n", picture.c_str());
        const OrvaneDesktopExit end = m_desktop.KillProgram(SIGKILL);
        (void)end; // the road has failed already; how the program ended adds nothing
        const std::string output = m_desktop.ProgramOutput();
        if (!output.empty())
            fprintf(stderr, "orvane-tour: the program's output:\n%s\n", output.c_str());
        return false;
    }
};

// The build folder is the one above the folder of this program (build/app/orvane-tour).
bool FindFolders(const std::string& picturesOption, const std::string& language, Folders& folders)
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return Fail("cannot find this program's own folder: " + error.message());
    folders.app = self.parent_path().string();
    folders.build = self.parent_path().parent_path().string();
    folders.pictures = picturesOption.empty() ? folders.build + "/screenshots" : picturesOption;
    if (picturesOption.empty() && !language.empty())
        folders.pictures += "/" + language;
    folders.language = language;
    folders.SetDemoFolders(folders.build);
    for (const char* file : {"/orvane-patcher", "/orvane-patcher-window", "/data/patch-config.txt"}) {
        if (!fs::exists(folders.app + file))
            return Fail("the program is not built: " + folders.app + file + " is missing");
    }
    return true;
}

// Run as root, the program registers what it installs in /usr/local/share/applications, which is the
// machine's, not the tour's, a root instance (the worker among them) keeps its log in root's own
// temporary folder /tmp/kolm-0, whatever TMPDIR says, and a root wizard its record in root's home,
// whatever HOME says. A root tour therefore moves into a mount namespace of its own (before any thread
// exists) and lays build/demo-usr-local-share over /usr/local/share, build/demo-root-tmp over /tmp/kolm-0
// and build/demo-root-home over root's home there; every program it starts inherits that view. The
// folders outlive a run, so a later road finds what an earlier one registered and saved, and they lie
// outside build/demo, which a fresh start removes (with what root's home holds).
// Root installs nowhere others may change, and a clone often lies below /tmp, which anyone may write:
// so in that namespace the programs reach the build folder through a folder of root's own (/mnt/build,
// see OrvaneTestRootsPlaces::ReachThroughRootsOwn) wherever the clone lies, and the demo's folders
// are given to them by that way. What the tour tells names the build folder's own path.
bool KeepRootsRunInTheBuildFolder(Folders& folders)
{
    if (geteuid() != 0)
        return true;
    const std::string scratch = folders.build + "/demo-usr-local-share";
    const std::string rootTemp = folders.build + "/demo-root-tmp";
    // A root wizard keeps its record in root's home, whatever HOME says.
    const std::string rootHome = folders.build + "/demo-root-home";
    std::error_code error;
    fs::create_directories(scratch, error);
    if (!error)
        fs::create_directories(rootTemp, error);
    if (!error)
        fs::permissions(rootTemp, fs::perms::owner_all, error);
    if (!error)
        fs::create_directories(rootHome, error);
    if (!error)
        fs::permissions(rootHome, fs::perms::owner_all, error);
    if (error || OrvaneTestRootsPlaces::RootsHome().empty())
        return Fail("cannot prepare " + scratch + ", " + rootTemp + " and " + rootHome + ": " +
                    (error ? error.message() : std::string("root has no home in the password database")));
    // Held until the tour ends, when the view ends first.
    static OrvaneTestRootsPlaces s_roots;
    // A clone in root's home stays where it is under the folder laid over that home: the build folder,
    // the sources (the demo's product, docs/ for root's pictures) and the pictures' folder.
    std::vector<std::string> keep = {folders.build, fs::path(kDemoProductSource).parent_path().parent_path().parent_path().string()};
    std::error_code none;
    if (!folders.pictures.empty() && (fs::create_directories(folders.pictures, none), fs::is_directory(folders.pictures, none)))
        keep.push_back(folders.pictures);
    std::string why = s_roots.LayOver(scratch, rootTemp, {{rootHome, OrvaneTestRootsPlaces::RootsHome()}}, keep);
    if (!why.empty())
        return Fail(std::string("run as root, the tour keeps the program's desktop entries in ") + scratch +
                    ", root's log in " + rootTemp + " and root's record in " + rootHome +
                    " through a mount namespace of its own, and cannot make one: " + why);
    const std::string reached = s_roots.ReachThroughRootsOwn(folders.build, &why);
    if (reached == folders.build)
        return Fail("run as root, the tour reaches " + folders.build +
                    " through a folder of root's own, since root installs nowhere others may change, and cannot: " +
                    why);
    folders.reachedBuild = reached;
    folders.SetDemoFolders(reached);
    return true;
}

// The pictures show the folder the demo goes into. A root tour (in its mount namespace already) lays
// build/demo/install over /opt, the folder a root installation proposes, and installs there, so that
// the pictures show that folder rather than where this build happens to lie. As another user the
// build's own folder is used.
bool InstallIntoNeutralFolder(Folders& folders)
{
    if (geteuid() != 0)
        return true;
    constexpr const char* kNeutral = "/opt";
    std::error_code error;
    if (!fs::is_directory(kNeutral, error) ||
        mount(folders.installation.c_str(), kNeutral, nullptr, MS_BIND, nullptr) != 0)
        return Fail("run as root, the tour installs the demo into " + std::string(kNeutral) +
                    " through its mount namespace, and cannot lay " + folders.installation + " over it: " +
                    strerror(errno));
    folders.installation = kNeutral;
    folders.product = folders.installation + "/" + kDemoProductFolderName;
    return true;
}

// A fresh start: the installed demo, its home and the application folders of an earlier tour or run
// go, and so do the pictures of the roads (only those: the folder may hold other files).
bool ClearInstallation(const Folders& folders)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folders.pictures, error)) {
        const std::string name = entry.path().filename().string();
        for (const Road* road : kRoads) {
            const std::string prefix = std::string(road->name) + "-";
            if (name.compare(0, prefix.size(), prefix) == 0 && entry.path().extension() == ".png")
                fs::remove(entry.path(), error);
        }
    }
    // A root wizard's records (root's home is laid over by build/demo-root-home): the folder stays, as
    // the place laid over, and what is in it goes with the rest of the demo's home.
    if (geteuid() == 0)
        for (const fs::directory_entry& entry : fs::directory_iterator(folders.build + "/demo-root-home", error))
            fs::remove_all(entry.path(), error);
    error.clear();
    fs::remove_all(folders.demo, error);
    if (!error)
        fs::create_directories(folders.pictures, error);
    if (!error)
        fs::create_directories(folders.installation, error);
    return !error || Fail("cannot prepare " + folders.Shown(folders.installation) + ": " + error.message());
}

// The online roads work on a copy of what the installation put down, so that the installed demo stays
// as installed (and the uninstallation removes it).
bool CopyInstalledProduct(const Folders& folders)
{
    std::error_code error;
    fs::remove_all(fs::path(folders.patched).parent_path(), error);
    fs::create_directories(fs::path(folders.patched).parent_path(), error);
    if (!error)
        fs::copy(folders.product, folders.patched, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    return !error || Fail("cannot copy the installed demo: " + error.message());
}

bool StartDisplay(OrvaneDesktop& desktop)
{
    // With a window manager, as on a desktop: the window in its frame, the sheets inside it.
    if (desktop.StartDisplay() && desktop.StartWindowManager())
        return true;
    return Fail(desktop.Error() + " (scripts/setup.sh installs what is missing)");
}

int TourCommand(const Folders& folders)
{
    OrvaneDesktop desktop(DesktopPaths(folders));
    const SignalGuard guard(desktop);
    if (!ClearInstallation(folders) || !StartDisplay(desktop))
        return 1;
    printf("The installation road on a virtual display (%s); the wizard installs into %s (its --target).\n",
           desktop.Display().c_str(), folders.Shown(folders.product).c_str());
    if (!folders.reachedBuild.empty())
        printf("Run as root, the wizard reaches it as %s, through a folder of root's own: root installs nowhere "
               "others may change.\n",
               folders.product.c_str());
    Tour tour(desktop, folders);
    const bool ok = tour.Drive(kInstallation);
    printf("The pictures are in %s\n", folders.pictures.c_str());
    if (!ok)
        return Fail("the installation road did not go as a user's would; the demo is not reported installed"), 1;
    return ReportInstallation(folders, folders.product, 0);
}

int PicturesCommand(Folders folders)
{
    // The uninstallation's copy of the program (the first instance hands its work to one and quits)
    // becomes this process's child, so that its work can be held for a picture too.
    (void)prctl(PR_SET_CHILD_SUBREAPER, 1);
    OrvaneDesktop desktop(DesktopPaths(folders));
    const SignalGuard guard(desktop);
    if (!ClearInstallation(folders) || !InstallIntoNeutralFolder(folders) || !StartDisplay(desktop))
        return 1;
    printf("Every road on a virtual display (%s); the demo is installed into %s.\n", desktop.Display().c_str(),
           folders.product.c_str());
    // A road that fails is reported and the others go on; all but the installation need the demo
    // the installation put down.
    Tour tour(desktop, folders);
    bool ok = tour.Drive(kInstallation);
    std::string why;
    if (!HoldsDemoProduct(folders, folders.product, why))
        return Fail("no complete demo in " + folders.Shown(folders.product) + " (" + why + "): the other roads need it"), 1;
    ok = tour.Drive(kAbout) && ok;
    for (const Road* road : {&kPatch, &kStream, &kFailure, &kRefusal, &kCloseQuestion}) {
        ok = CopyInstalledProduct(folders) && tour.Drive(*road) && ok;
        desktop.StopWebService();
    }
    ok = tour.Drive(kUninstall) && ok;
    // Each scale on a display of its own, of the screen's size.
    for (const Scale& scale : kScales) {
        if (!desktop.StartDisplay(scale.width, scale.height) || !desktop.StartWindowManager()) {
            ok = Fail(desktop.Error());
            continue;
        }
        desktop.SetProgramScale(scale.factor);
        tour.SetPictureSuffix(std::string("@") + scale.factor + "x");
        ok = tour.Drive(kInstallationAtScale) && ok;
    }
    printf("The pictures are in %s\n", folders.pictures.c_str());
    return ok ? 0 : 1;
}

int RunCommand(const Folders& folders, std::vector<std::string> arguments)
{
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if (!(display && *display) && !(wayland && *wayland))
        return Fail("no display (DISPLAY or WAYLAND_DISPLAY) to show the wizard on"), 1;
    std::string roadName = "installation";
    if (!arguments.empty() && arguments.front().compare(0, 1, "-") != 0) {
        roadName = arguments.front();
        arguments.erase(arguments.begin());
    }
    const char* service = nullptr;
    if (roadName == "patch" || roadName == "setstream") {
        service = "normal";
        if (roadName == "setstream")
            arguments.insert(arguments.begin(), "--setstream");
    } else if (roadName == "uninstall") {
        arguments.insert(arguments.begin(), "--uninstall");
    } else if (roadName != "installation") {
        return Fail("unknown road \"" + roadName + "\": installation, patch, uninstall or setstream"), 2;
    }
    std::string target;
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "--target")
            target = arguments[i + 1];
    const bool hasTarget = !target.empty();
    const std::string& demo = folders.demo;
    if (!hasTarget) {
        // The demo's own folder, so that nothing of the demo lands elsewhere on this machine.
        target = folders.product;
        arguments.insert(arguments.end(), {"--target", target});
        if (roadName != "installation" && !fs::exists(target + "/" + kDemoAnchorFile))
            return Fail("no demo installed in " + folders.Shown(folders.installation) +
                        " yet: run the installation road first"),
                   1;
    }

    OrvaneDesktop desktop(DesktopPaths(folders));
    const SignalGuard guard(desktop);
    desktop.UseDisplay(std::string());
    std::error_code error;
    fs::remove_all(demo + "/applications", error);
    // The program installs into the folder it is given, but only inside a folder that exists.
    fs::create_directories(demo + "/install", error);
    OrvaneDesktopApplicationFolder folder;
    if (!service) {
        if (!desktop.MakeApplicationFolder(demo + "/applications", {}, folder))
            return Fail(desktop.Error()), 1;
    } else {
        fs::create_directories(demo + "/applications", error);
        const std::string authority = demo + "/applications/authority.crt";
        std::string host;
        if (!desktop.StartWebService(service, authority, host))
            return Fail(desktop.Error()), 1;
        printf("The demo web service listens on %s (user name %s, password %s).\n", host.c_str(), kDemoUserName,
               kDemoPassword);
        if (!desktop.MakeApplicationFolder(demo + "/applications", {"web-service-host " + host}, folder,
                                           folders.app + "/demo-service/online-patch-config.txt"))
            return Fail(desktop.Error()), 1;
        fs::copy_file(authority, folder.dataFolder + "/openssl.crt", fs::copy_options::overwrite_existing, error);
        if (error)
            return Fail("cannot copy the service's authority: " + error.message()), 1;
    }
    printf("The wizard (%s) from %s, its home in %s.\n", roadName.c_str(), folders.Shown(folder.folder).c_str(),
           folders.Shown(folders.home).c_str());
    if (!hasTarget && !folders.reachedBuild.empty())
        printf("Run as root, it works on %s as %s, through a folder of root's own: root installs nowhere others "
               "may change.\n",
               folders.Shown(target).c_str(), target.c_str());
    // The uninstallation hands its work to a copy of the program and quits; the copy, orphaned, becomes
    // this process's child, so that it can be waited for.
    if (roadName == "uninstall")
        (void)prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (!desktop.StartProgram(folder, arguments, folders.home))
        return Fail(desktop.Error()), 1;
    OrvaneDesktopExit end = desktop.WaitForProgram(-1);
    desktop.StopWebService();
    if (roadName == "uninstall" && end.exited) {
        int status = 0;
        if (WaitForAdoptedProcesses(status) > 0) {
            end.exited = WIFEXITED(status);
            end.exitCode = end.exited ? WEXITSTATUS(status) : -1;
            end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
    }
    if (end.exited && end.exitCode == 0) {
        if (roadName == "installation")
            return ReportInstallation(folders, target, end.exitCode);
        if (roadName == "uninstall") {
            std::error_code error;
            if (fs::exists(target, error))
                return Fail("the wizard ended with exit code 0, but the demo is still in " + folders.Shown(target) +
                            " (the uninstallation was cancelled or failed)"),
                       1;
            printf("The demo is uninstalled: %s is gone.\n", folders.Shown(target).c_str());
            return 0;
        }
        if (roadName == "patch") {
            std::string why;
            if (!HoldsDemoProduct(folders, target, why, kDemoProductV2Source))
                return Fail("the wizard ended with exit code 0, but the demo in " + folders.Shown(target) +
                            " is not version 2: " + why),
                       1;
            printf("The demo in %s is now version 2.\n", folders.Shown(target).c_str());
            return 0;
        }
        printf("The wizard (%s) ended with exit code 0.\n", roadName.c_str());
        return 0;
    }
    // An installation left before its work (the wizard quit or cancelled) says so in words.
    std::error_code missing;
    if (end.exited && roadName == "installation" && !fs::exists(target, missing))
        return ReportInstallation(folders, target, end.exitCode);
    // The program's log (it writes a good deal) is shown only when something went wrong.
    const std::string output = desktop.ProgramOutput();
    const size_t tail = output.size() > 4000 ? output.find('\n', output.size() - 4000) : std::string::npos;
    fprintf(stderr, "%s\n", tail == std::string::npos ? output.c_str() : output.c_str() + tail + 1);
    if (!end.exited)
        return Fail("the program ended by signal " + std::to_string(end.signal)), 1;
    return Fail("the program answered " + std::to_string(end.exitCode)), end.exitCode;
}

int Usage()
{
    fprintf(stderr, "usage: orvane-tour tour [--pictures DIR] [--language CODE]\n"
                    "       orvane-tour pictures [--pictures DIR] [--language CODE]\n"
                    "       orvane-tour run [installation|patch|uninstall|setstream] [program options...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Output goes line by line, also into a pipe, so that a reader sees each picture as it is taken.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    std::vector<std::string> arguments(argv + 2, argv + argc);
    if (command == "run") {
        Folders folders;
        return FindFolders(std::string(), std::string(), folders) && KeepRootsRunInTheBuildFolder(folders)
                   ? RunCommand(folders, arguments)
                   : 1;
    }
    std::string pictures, language;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--pictures" && i + 1 < arguments.size())
            pictures = fs::absolute(arguments[++i]).string();
        else if (arguments[i] == "--language" && i + 1 < arguments.size() && !arguments[i + 1].empty() &&
                 arguments[i + 1].find_first_of("/.") == std::string::npos)
            language = arguments[++i];
        else
            return Usage();
    }
    // The wizard takes its language from the environment it inherits.
    if (!language.empty())
        setenv("LANGUAGE", language.c_str(), 1);
    Folders folders;
    if (!FindFolders(pictures, language, folders) || !KeepRootsRunInTheBuildFolder(folders))
        return 1;
    if (command == "tour")
        return TourCommand(folders);
    if (command == "pictures")
        return PicturesCommand(folders);
    return Usage();
}
