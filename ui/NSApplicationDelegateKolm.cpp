#include "ui/NSApplicationDelegateKolm.h"

#include "concurrency/CXGenericEventContext.h"
#include "concurrency/CXMessage.h"
#include "concurrency/CXSafePointer.h"
#include "concurrency/KolmExtras.h"
#include "foundation/CXDebug.h"
#include "ui/CXUIWindow.h"
#include "ui/KolmApplication.h"
#include "ui/KolmApplicationShell.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

bool s_bHasCalledDidedMain = false;
std::unique_ptr<std::vector<std::string>> s_processArguments;
// The arguments as main received them, for the platform application object.
int s_mainArgc = 0;
char** s_mainArgv = nullptr;
void (*s_frameworkStart)() = nullptr;
void (*s_frameworkStop)() = nullptr;
KolmEntryHooks s_hooks;

bool RunProcessArgvHook(int argc, const char* const* argv)
{
    if (!s_hooks.processArgv) {
        CXDebugBreak("CallDidedMain> no dided_ProcessArgv: the program's main hands the hooks over");
        return true;
    }
    return s_hooks.processArgv(argc, argv);
}

void RunMainHook()
{
    if (!s_hooks.main) {
        CXDebugBreak("CallDidedMain> no dided_Main: the program's main hands the hooks over");
        return;
    }
    s_hooks.main();
}

void RunKillHook()
{
    if (!s_hooks.kill) {
        CXDebugBreak("ApplicationWillTerminate> no dided_Kill: the program's main hands the hooks over");
        return;
    }
    s_hooks.kill();
}

int32_t ProcessExitCode() { return s_hooks.exitCode ? *s_hooks.exitCode : 0; }

// The process's own command line, as the platform's process information would give it.
std::vector<std::string> ReadOwnCommandLine()
{
    std::vector<std::string> arguments;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

} // namespace

std::vector<std::string> KolmFilterProcessArguments(const std::vector<std::string>& arguments)
{
    std::vector<std::string> kept;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "-NSDocumentRevisionsDebugMode") {
            ++i; // and the argument after it
            continue;
        }
        kept.push_back(arguments[i]);
    }
    return kept;
}

void KolmSetProcessArgumentsForTesting(const std::vector<std::string>& arguments)
{
    s_processArguments = std::make_unique<std::vector<std::string>>(arguments);
}

void KolmSetFrameworkStartStopForTesting(void (*start)(), void (*stop)())
{
    s_frameworkStart = start;
    s_frameworkStop = stop;
}

void KolmResetCallDidedMainForTesting() { s_bHasCalledDidedMain = false; }

// Every end of the process before the application exists: the framework started above (its task host,
// the string blocks) stops first, as at a normal end, so that nothing it made outlives it.
[[noreturn]] static void StopFrameworkAndExit(int code)
{
    if (s_frameworkStop)
        s_frameworkStop();
    else
        Kolm_KillExtras();
    exit(code);
}

void CallDidedMain()
{
    if (s_bHasCalledDidedMain)
        return;
    s_bHasCalledDidedMain = true;
    if (s_frameworkStart)
        s_frameworkStart();
    else
        Kolm_InitExtras();

    std::vector<std::string> kept =
        KolmFilterProcessArguments(s_processArguments ? *s_processArguments : ReadOwnCommandLine());
    {
        std::vector<const char*> argv;
        for (const std::string& argument : kept)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        if (!RunProcessArgvHook(static_cast<int>(kept.size()), argv.data())) {
            // Nothing of the application exists yet: a headless run ends here, with the code it left (0
            // otherwise).
            StopFrameworkAndExit(ProcessExitCode());
        }
    }
    kept.clear();

    // Windows need the application object, and it needs a display: only now, after the arguments (a
    // headless run has ended above), is it made.
    if (!CageApplication::Exists()) {
        static char s_name[] = "kolm";
        static char* s_fallbackArgv[] = {s_name, nullptr};
        int argc = s_mainArgv ? s_mainArgc : 1;
        char** argv = s_mainArgv ? s_mainArgv : s_fallbackArgv;
        CXString why;
        if (!CageApplication::Create(argc, argv, &why)) {
            // Like every line the program prints for its user, it starts with the program's name.
            const char* program = argc > 0 && argv[0] && argv[0][0] ? argv[0] : "kolm";
            const char* slash = strrchr(program, '/');
            fprintf(stderr, "%s: %s\n", slash && slash[1] ? slash + 1 : program,
                    why.IsEmpty() ? CageApplication::kNoDisplayMessage : why.GetCString());
            fflush(stderr);
            StopFrameworkAndExit(1);
        }
    }
    RunMainHook();
}

void KolmSetEntryHooks(const KolmEntryHooks& hooks) { s_hooks = hooks; }

int KolmRunApplicationMain(int argc, char** argv)
{
    s_mainArgc = argc;
    s_mainArgv = argv;
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i] ? argv[i] : "");
    s_processArguments = std::make_unique<std::vector<std::string>>(std::move(arguments));

    auto* delegate = new NSApplicationDelegateKolm();
    CageApplication::SetDelegate(delegate);
    CallDidedMain();
    int result = CageApplication::Run();
    CageApplication::SetDelegate(nullptr);
    delete delegate;
    // The framework has let go of its windows (ApplicationWillTerminate): the toolkit ends now, so that
    // none of its threads runs on through the process's static destruction.
    CageApplication::End();
    const int32_t code = ProcessExitCode();
    return code != 0 ? code : result;
}

// --- The delegate ---------------------------------------------------------------------------------

NSApplicationDelegateKolm::NSApplicationDelegateKolm() = default;
NSApplicationDelegateKolm::~NSApplicationDelegateKolm() = default;

void NSApplicationDelegateKolm::ApplicationDidFinishLaunching()
{
    CallDidedMain();
    m_idleTimer = std::make_unique<CageRepeatingTimer>(kIdleIntervalMilliseconds, [this] { HandleIdleTimerEvent(); });
    m_idleTimer->Start();
    CageApplication::PerformOnMainThread([this] { OpenNewDocumentIfNeeded(); });
}

bool NSApplicationDelegateKolm::ApplicationOpenFile(const CXString& path)
{
    CallDidedMain();
    if (!g_kolmApplication) {
        CXDebugPrint("[NSApplication application:openFile:]> !g_kolmApplication");
        return false;
    }
    CXMessageStringParam message("open-filepath", g_kolmApplication, path);
    return g_kolmApplication->Message(message) == CXResultCode::OK;
}

void NSApplicationDelegateKolm::ApplicationOpenFiles(const std::vector<CXString>& paths)
{
    CallDidedMain();
    if (!g_kolmApplication) {
        CXDebugPrint("[NSApplication application:openFiles:]> !g_kolmApplication");
        return;
    }
    for (const CXString& path : paths) {
        // The application object may go while it handles one.
        if (!g_kolmApplication)
            return;
        CXMessageStringParam message("open-filepath", g_kolmApplication, path);
        (void)g_kolmApplication->Message(message); // no reply goes to the platform for several files
    }
}

bool NSApplicationDelegateKolm::ApplicationShouldOpenUntitledFile() { return true; }

bool NSApplicationDelegateKolm::ApplicationOpenUntitledFile()
{
    CallDidedMain();
    if (!g_kolmApplication) {
        CXDebugPrint("[NSApplication applicationOpenUntitledFile:]> !g_kolmApplication");
        return false;
    }
    CXMessage message("open-application", g_kolmApplication);
    return g_kolmApplication->Message(message) == CXResultCode::OK;
}

void NSApplicationDelegateKolm::OpenNewDocumentIfNeeded()
{
    CallDidedMain();
    if (CXUIWindow::GetFrontWindow(false))
        return;
    if (!g_kolmApplication) {
        CXDebugPrint("[NSApplication openNewDocumentIfNeeded:]> !g_kolmApplication");
        return;
    }
    CXMessage message("open-application", g_kolmApplication);
    (void)g_kolmApplication->Message(message); // nothing to do with the answer
}

CageApplicationDelegate::TerminateReply NSApplicationDelegateKolm::ApplicationShouldTerminate()
{
    if (!g_bHasUserRequestedQuit)
        KolmResetQuitProtocol();
    g_bHasUserRequestedQuit = true;
    return kTerminateLater;
}

bool NSApplicationDelegateKolm::ApplicationShouldTerminateAfterLastWindowClosed() { return false; }

void NSApplicationDelegateKolm::ApplicationWillTerminate()
{
    if (m_idleTimer) {
        m_idleTimer->Invalidate();
        m_idleTimer.reset();
    }
    // Normally the quit protocol has emptied the list. A window that stays visible after its "Close" is
    // not sent another: each window gets one.
    std::vector<CXSafePointer<CXUIWindow>> sent;
    while (CXUIWindow* window = CXUIWindow::GetFrontWindow(false)) {
        if (!window->IsHierarchyVisible())
            break;
        if (std::any_of(sent.begin(), sent.end(), [window](const CXSafePointer<CXUIWindow>& p) { return p.Get() == window; }))
            break;
        sent.emplace_back(window);
        (void)window->SendClose();
    }
    UIElement::DebugCheckLeaks();
    RunKillHook();
    CXKillApplicationEventContext();
    if (s_frameworkStop)
        s_frameworkStop();
    else
        Kolm_KillExtras();
}

void NSApplicationDelegateKolm::HandleIdleTimerEvent() { KolmIdleTick(); }
