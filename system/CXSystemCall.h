// CXSystemCall: the framework's calls into platform services that need more than a plain function
// call around them: opening a URL, showing a file in the file manager, icons and pasteboard images,
// processes, activities that keep the system awake, the user's preferred languages, autorelease
// pools, download progress, bookmarks and relocated applications.
//
// On Linux:
//  - URLs and files open through xdg-open, with the URL as one argument (never through a shell);
//  - a file or folder is shown through the file manager's org.freedesktop.FileManager1 interface on
//    the session bus (called with gdbus, else dbus-send), and when that fails the folder is opened
//    with xdg-open;
//  - an instance that runs as root never opens a browser or file manager (or starts a product) as
//    root: it runs the program as the user root acts for (PKEXEC_UID from pkexec, else SUDO_UID from
//    sudo, when the process runs in that user's login session: GetUserRootActsFor), with a small
//    environment of that user's own, or refuses with AccessDenied (and a log line) when root acts for nobody;
//  - a user-initiated activity holds a logind idle inhibitor (systemd-inhibit) for as long as it
//    lasts; a background activity, and an activity where that tool is missing, is bookkeeping only;
//  - the preferred languages come from LANGUAGE, LC_ALL, LC_MESSAGES and LANG;
//  - icons and pasteboard images come from the user-interface layer, which installs its image
//    services here (SetImageServices) once it is linked in; without them (below the user interface)
//    none are found;
//  - there is no system-wide progress, sandbox or translocation: a bookmark is the file's absolute
//    path, and a path is never translocated.
//
// CallWithAutoReleasePool runs a function inside a fresh autorelease pool that belongs to the
// calling thread; every framework thread body and every worker job runs inside one. It is defined
// here in the header because the thread library, which sits below this one, calls it. An empty
// function object raises std::bad_function_call (the one exception the framework lets through: it
// is a programming error of the caller).
//
// Guarantees: every function answers its failure (a result code, an empty text or path, false) and
// none throws, apart from the case above. Programs are started only from argument vectors, so no
// text handed in can change which program runs. Activities are serialised by one process-wide mutex;
// everything else keeps no shared state.
#pragma once

#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXSpawn.h"
#include "system/CXFilePath.h"

#include <cstdint>
#include <functional>
#include <vector>

// The platform's image object, which the user-interface layer wraps in its own image class. An
// opaque handle here: nothing below the user interface makes or reads one.
struct CXPlatformImage;
// The user-interface layer's pasteboard access object; only passed through here.
class KolmSoup;

// A published download progress of one file, as BeginFilePathDownloadProgress hands it out (as an
// untyped handle). The platform has no system-wide progress, so it is only the record itself.
struct CXFilePathDownloadProgress {
    static constexpr int64_t kTotalUnitCount = 16384;

    CXString m_fileURI;
    int64_t m_totalUnitCount = kTotalUnitCount;
    int64_t m_completedUnitCount = 0;
};

class CXSystemCall {
public:
    CXSystemCall() = delete;

    // One process, by its id.
    class ProcessRef {
    public:
        ProcessRef() : m_pid(0) {}
        explicit ProcessRef(int32_t pid) : m_pid(pid) {}
        bool operator==(const ProcessRef& other) const { return m_pid == other.m_pid; }

        int32_t m_pid;
    };

    // --- URLs, files and icons ---

    // Opens the URL (UTF-8 text) with the user's default application. ParamErr for null or empty
    // text (nothing is started); NotFound when xdg-open is missing; AccessDenied when running as
    // root through pkexec without a user to run it as.
    static CXResultCode LaunchURL(const char* url);
    // Starts the program at the absolute path on its own (detached, no arguments, in its own folder),
    // as the same user LaunchURL would start its opener as. ParamErr for an empty or relative path;
    // AccessDenied as LaunchURL; the start's own failure otherwise.
    static CXResultCode LaunchApplication(const CXFilePath& executable);
    // Whether LaunchURL and LaunchApplication would start anything at all: false for an instance
    // that runs as root and acts for no user it could start them as (logged, with why). Given a
    // program, also whether that program can be run there as the user it would start as: false on a
    // disk mounted noexec, for anything but a regular file, and without execute permission for that
    // user. What offers to start a program asks it first, so that it offers nothing that would not
    // happen; given why, it gets the reason in the user's words when the answer is false.
    static bool CanStartDesktopPrograms(const CXFilePath& program = CXFilePath(), CXString* why = nullptr);
    // For an instance that runs as root and acts for nobody although PKEXEC_UID or SUDO_UID names a
    // user (GetWhyRootActsForNobody): why, in one or two sentences in the user's words, naming the
    // variable, the user and the cause (no login session of that user's, another user's session,
    // hierarchies that disagree). Empty for an instance that is not root, that acts for a user, or
    // that no variable names one for. Everything the user reads about what root did for nobody (a
    // refusal of the user's folder, the done page, the standard error) appends it.
    static CXString WhyRootActsForNobody();
    // Shows the file selected in the file manager / the folder itself. They run their routine on the
    // main thread (directly when called there) and answer its result.
    static CXResultCode RevealFileInFinder(CXFilePath path);
    static CXResultCode RevealFolderInFinder(CXFilePath path);
    // Tells the desktop that the item changed so that it draws a fresh icon; nothing to do here.
    static void RefreshIconImageForFileAtPath(const CXFilePath& path);
    // The file's 16 x 16 icon as a new platform image (one reference, the caller's), or null when
    // there is none or no image service is installed.
    static CXPlatformImage* GetIconImageForFileAtPath(const CXFilePath& path);
    // Whether the pasteboard behind the soup can deliver an image; false without a soup or without
    // an image service.
    static bool IsSoupItemSupportedImageType(KolmSoup* soup, int item);
    // Sets image to a new platform image read from the pasteboard (one reference, the caller's) and
    // answers true, or sets it null and answers false.
    static bool GetImageFromSoupItem(KolmSoup* soup, int item, CXPlatformImage*& image);

    // The image services of the user-interface layer behind the three calls above. A null function
    // leaves its call without an answer (null, false). Installed once at start-up; the functions run
    // on the caller's thread (the main thread: images are user-interface objects).
    struct ImageServices {
        CXPlatformImage* (*iconForFile)(const CXFilePath& path) = nullptr;
        bool (*isSoupItemImage)(KolmSoup* soup, int item) = nullptr;
        bool (*imageFromSoupItem)(KolmSoup* soup, int item, CXPlatformImage*& image) = nullptr;
    };
    static void SetImageServices(const ImageServices& services);

    // --- Download progress of a file (a CXFilePathDownloadProgress*; the caller owns it) ---

    static void* BeginFilePathDownloadProgress(const CXFilePath& path);
    // Completed units: 0 below 0, else trunc(min(fraction, 1) x 16384). Nothing for a null handle.
    static void UpdateFilePathDownloadProgress(void* handle, float fraction);
    static void EndFilePathDownloadProgress(void* handle);

    // --- Bookmarks and relocated applications ---

    // The bookmark of the file: its absolute path (relative paths are taken from the working folder).
    // Empty, after a report line, when no file URL can be made of the path.
    static CXString GetApplicationSandboxBookmarkForFileAtPath(const CXFilePath& path);
    // The path a bookmark stands for; empty, after a report line, for a bookmark that is not one.
    static CXFilePath DetermineFilepathForApplicationSandboxBookmark(const CXString& bookmark);
    // The same; access needs no opening here.
    static CXFilePath OpenAccessToApplicationSandboxBookmark(const CXString& bookmark);
    static void CloseAccessToApplicationSandboxBookmark(const CXString& bookmark);
    // The source of an application run from a randomised copy; applications are never moved here,
    // so the path comes back unchanged.
    static CXFilePath GetSourcePathFromTranslocatedPath(const CXFilePath& path);

    // --- Processes ---

    // Starts the program with the argument text split into arguments (as the process stream splits
    // them), in the working folder (empty: the program's own folder), without waiting for it.
    // NotFound when the program does not exist (nothing is started); otherwise OK, whatever the
    // start did.
    static CXResultCode LaunchExternalProcess(const CXFilePath& executable, const CXString& arguments,
                                              const CXFilePath& workingFolder);
    static ProcessRef GetCurrentProcess();
    // SIGKILL to the process. ParamErr for an id of 0 or below; a failure to signal answers the
    // mapped errno (and aborts when the process is this one). The int is not used.
    static CXResultCode TerminateProcess(const ProcessRef& process, int unused);
    // Every process in order; the first failure, or OK.
    static CXResultCode TerminateProcesses(const std::vector<ProcessRef>& processes, int unused);
    // Reported and NotImplemented; the list is not changed.
    static CXResultCode AppendProcessesWithExecutableFilepath(const CXFilePath& path, std::vector<ProcessRef>& processes);

    // --- Activities, languages, autorelease pools ---

    // One activity per owner (an address, never dereferenced): a second Begin for the same owner
    // does nothing, End for an owner without one does nothing. Any thread.
    static void BeginActivity(void* owner, bool userInitiated, const CXString& reason);
    static void EndActivity(void* owner);

    // The available localisation names that match the user's preferred languages, best first,
    // each once. Names compare without regard to case or to '-' against '_'; a preference for a
    // language alone ("de") also takes names of that language with a region ("de-AT"). Empty when
    // nothing matches.
    static std::vector<CXString> GetSystemPreferredLanguages(const std::vector<CXString>& available);

    static void CallWithAutoReleasePool(const std::function<void()>& function)
    {
        CXScopedAutoreleasePool pool;
        function();
    }

    // --- Test seams (set by tests before they call) ---

    // Everything the service calls would start goes to spawner instead of CXSpawn::Spawn; an empty
    // function restores CXSpawn::Spawn. The process stream is not affected.
    using Spawner = std::function<CXResultCode(const CXSpawnRequest& request, CXSpawnOutcome& outcome)>;
    static void SetSpawnerForTesting(Spawner spawner);
    // Replaces the environment lookup (languages, PKEXEC_UID, PATH and the session variables); null
    // restores getenv.
    static void SetEnvironmentForTesting(const char* (*lookup)(const char* name));
    // Pretends the process runs with this effective user id; -1 restores geteuid.
    static void SetEffectiveUserIDForTesting(long uid);
    // The number of activities held.
    static unsigned long GetActivityCountForTesting();
};

// The main-thread routines behind RevealFileInFinder and RevealFolderInFinder (a NUL-terminated path).
CXResultCode ObjectiveC_OpenFileWithFinder(const char* path);
CXResultCode ObjectiveC_OpenFolderWithFinder(const char* path);
// Opens the URL like LaunchURL, without a result.
void ObjectiveC_LaunchURL(const char* url);
