// OrvaneElevation: decides, before the patch page makes its task, whether this instance does the work
// or hands it to a privileged one, and hands it on.
//
// The decision goes by the escalation stage on the command line and, at stage 0, by what the user
// may do:
//  - stage 2 or more: the work runs here;
//  - stage 1: the work runs here unless the program lies inside the target (the executable path
//    begins with the target plus '/'), the run uninstalls, or a built-in patch has no data file of
//    its own. Then the application folder is copied and the copy is launched at stage 2 with
//    "--selfdeleteonexit", so that the work never replaces or deletes the running program;
//  - stage 0, when the user can do the work alone (UserCanDoTheWork): as stage 1 would, without
//    pkexec: here, or from a copy started directly at stage 2;
//  - stage 0 otherwise: the program relaunches itself at stage 1 through pkexec. Where the program's
//    polkit action is installed (HasPolkitAction): "pkexec <exe> <args>", and the action's allow_gui
//    keeps DISPLAY and XAUTHORITY; elsewhere pkexec may only run env, which hands them on:
//      pkexec env DISPLAY=... XAUTHORITY=... WAYLAND_DISPLAY=... XDG_RUNTIME_DIR=... <exe> <args>
//    (only the variables that are set). pkexec's 126 is a cancelled request (this instance quits
//    without a word), 127 a refused one or no agent; the request succeeded once the child runs the
//    program. A process that is already root needs no pkexec: the next stage starts directly (at
//    stage 0 this instance goes on as stage 1 would; a copy is started without pkexec).
//
// The temporary copy is made in a fresh folder that only root can write, made with mkdtemp inside a
// system folder with the sticky bit (or writable by root alone), and checked before anything is
// copied into it: the user whose request we run cannot swap the program that root then starts.
//
// Every failure shows one plain sheet on the element's window; dismissing it quits the program.
// Answers true whenever this instance must not do the work. Main thread only; waiting for pkexec
// blocks the main thread until the user has answered the authentication dialogue.
#pragma once

#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "system/CXFilePath.h"

#include <functional>
#include <vector>

class UIElement;

bool ElevateIfNecessary(UIElement* element, const CXFilePath& target, bool isDataInternalised, const CXString& bundleId);
// Makes the folder and every missing folder above it; failures are ignored.
void MakeDirectoryRecursive(const CXFilePath& path);

class OrvaneElevation {
public:
    OrvaneElevation() = delete;

    // pkexec's exit statuses that the relaunch tells apart.
    static constexpr int kPkexecCancelled = 126;
    static constexpr int kPkexecRefused = 127;

    // Starts the command line (its first entry is the program) and answers 0 once the program runs,
    // else the status the launcher ended with (or -1 when nothing could be started).
    using Launcher = std::function<int(const std::vector<CXString>& commandLine)>;

    // Whether the work stays in this instance at this stage (no copy, no relaunch).
    static bool IsWorkHere(int32_t stage, bool isRoot, bool isDataInternalised, const CXFilePath& executable,
                           const CXFilePath& target, bool isUninstall);
    // Whether ElevateIfNecessary, called now, would hand the work to another instance (which learns
    // the account and addresses from the saved record) rather than do it here.
    static bool WillHandWorkOn(const CXFilePath& target, bool isDataInternalised);
    // Whether the program must run from a copy (stage 1 rules).
    static bool NeedsCopy(bool isDataInternalised, const CXFilePath& executable, const CXFilePath& target,
                          bool isUninstall);
    // Whether the invoking user may do the work without administrator rights: the target (for an
    // installation whose folder is still missing, the nearest folder above it that exists; for an
    // uninstall also the folder that holds the target) may be written by them, and every file and
    // folder in it is theirs, every folder writable. Links are not followed; a target that is not a
    // folder answers false. Checked with faccessat for the real user.
    static bool UserCanDoTheWork(const CXFilePath& target, bool isUninstall);
    // The relaunch's own arguments: "--target", the target, "--escalationstage", the next stage,
    // "--start", then the optional three, then "--configfolder" and the folder, when there is one.
    static std::vector<CXString> MakeArguments(const CXFilePath& target, int32_t nextStage, bool selfDelete,
                                               bool launchTarget, bool uninstall, const CXFilePath& configFolder);
    // Whether polkit's folder holds the program's action ("org.orvane.patcher.policy", which
    // `cmake --install` writes) naming exactly this executable, with allow_gui.
    static bool HasPolkitAction(const CXFilePath& executable);
    // The whole command line: through pkexec (the program itself where its action is installed, else
    // env with the session variables that are set), or the executable alone for a process that needs
    // no pkexec.
    static std::vector<CXString> MakeCommandLine(const CXFilePath& executable, const std::vector<CXString>& arguments,
                                                 bool isRoot);

    // The copy folder inside base: the executable's name without its extension, else
    // "%08x_<name>" (random), else empty with the "path in use" failure.
    static CXFilePath ChooseCopyFolder(const CXFilePath& base, const CXFilePath& executableName);
    // Makes a fresh folder only root can write under the root-owned system folder (mkdtemp, mode
    // 0700) and checks it; empty, with the text of the failure, when it cannot be made safe.
    static CXFilePath MakeRootOnlyFolder(CXString& failure);
    // Copies the application folder of the executable into a root-only folder; answers the copy's
    // executable, or empty with the failure text.
    static CXFilePath MakeTemporaryCopy(const CXFilePath& executable, CXString& failure);
    // Locks the root-only folder base (flock) until this instance ends or locks another one.
    static void HoldCopyLock(const CXFilePath& base);
    // After a temporary copy deleted its application folder: removes the two folders that
    // MakeTemporaryCopy made around it (the copy folder and the root-only folder) when they are empty
    // and the root-only folder is one of ours ("orvane-" and six characters, directly in the copy
    // root). Anything else is left alone. Answers whether both went.
    static bool RemoveTemporaryCopyFolders(const CXFilePath& executable);
    // Removes the copies that earlier runs, killed before they could delete themselves, left in the
    // copy root: a root-only folder ("orvane-" and six characters) of this user, mode 0700, that holds
    // the copy folder, which holds nothing but (part of) a copy of this program's application folder
    // (its executable, when there, equal byte for byte to this one). A copy that a running program
    // was started from stays, and so does one that another instance may still be making or starting:
    // changed less than a minute ago (its folders' modification times), or locked by its maker
    // (flock on the root-only folder, which MakeTemporaryCopy holds until its instance ends). Answers
    // how many were removed. A root instance calls it before it decides where the work runs.
    static int RemoveLeftoverCopies();

    // --- Test seams ---
    // Replaces the real launcher (pkexec, or a direct start when root); empty restores it.
    static void SetLauncherForTesting(Launcher launcher);
    // Pretends the process is (1) or is not (0) root; -1 asks the system again.
    static void SetRunningAsRootForTesting(int root);
    // The system folder in which the root-only folder is made, in place of "/var/tmp"; empty
    // restores it. The owner check of that folder is left out when a test sets it.
    static void SetCopyRootForTesting(const CXFilePath& folder);
    // polkit's folder of actions, in place of /usr/share/polkit-1/actions; empty restores it.
    static void SetPolkitActionsFolderForTesting(const CXFilePath& folder);
    // Makes UserCanDoTheWork judge for this user (with its file identity lent to the thread, the
    // group of the same number) in place of the real user; -1 restores the real user.
    static void SetCheckingUserForTesting(int64_t uid);
    // Makes ChooseCopyFolder's random prefix come from this function.
    static void SetRandomForTesting(std::function<uint32_t()> random);
};
