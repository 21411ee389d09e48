// OrvaneWorker: the privileged half of a patch or an uninstall, the program orvane-patcher-worker.
//
// The wizard runs as the user and stays on the screen; where the work needs administrator rights it
// starts this program through pkexec (a process that is already root starts it directly) with the
// stage arguments:
//     orvane-patcher-worker --target PATH --escalationstage 1 [--uninstall]
// The worker opens no display, makes no object of the user interface and links no library of it.
// It runs the one task it was started for and talks to the wizard in the lines of
// OrvaneWorkerProtocol: it reports the task's progress record, its retry questions and its end on
// its standard output, and takes the patch addresses, the start, the answers and a cancel on its
// standard input. When its input ends or its output is gone (the wizard quit or was killed) it
// cancels the task, which rolls back.
//
// What it trusts: nothing the user could have changed. Before any work it
//  - throws away its environment but the language variables, so its log and temporary files go to
//    root's own folder (/tmp/kolm-0) however it was started (pkexec, sudo, su), and sets umask 022;
//  - takes only the arguments above; anything else is refused;
//  - opens the target once, without following a link anywhere on its path, and checks what it
//    opened: a folder of root or of the invoking user holding the product's anchor file (and
//    "uninstall.dat" to uninstall, or, for an uninstall that was cut short, root's own note of it),
//    or for an installation the folder it goes into (for a built-in patch, one holding nothing but the
//    product's own files, as its pre-flight asks); to install or uninstall, in a place nobody but
//    root and the invoking user may change;
//  - asked to uninstall a folder that is not there at all, does one thing only: removes the menu
//    entry of the system's applications folder that an uninstall cut short after the folder went
//    left behind, when it is root's own, ours and names that folder (see
//    OrvaneInstalledProduct::RemoveRootsLeftoverEntry); a whole uninstall removes that entry the
//    same way once the folder is gone;
//  - takes the product, its mode and its built-in patch from its own application folder's
//    configuration, and from the wizard only https: addresses on the configuration's
//    "web-service-host" (or file: addresses inside its own data folder);
//  - reads a segment file of its built-in patch that the user chose (the wizard asks for it when the
//    task misses one, see OrvaneWorkerProtocol) only as the invoking user could: see OpenUserFile.
// Each refusal is one "refused" line naming what was refused, and exit code 2.
//
// Stages: at stage 1 a worker whose program lies inside the target, that uninstalls, or whose
// built-in patch has no data file first copies its application folder into a fresh root-only folder
// (OrvaneElevation::MakeTemporaryCopy) and replaces itself with the copy at stage 2, which keeps the
// wizard's pipes; the copy removes itself at its end ("--selfdeleteonexit" counts only there).
//
// Exit codes: 0 the task succeeded, 1 it failed or was cancelled, 2 an input was refused.
#pragma once

#include "datanodes/DNBase.h"
#include "foundation/CXString.h"
#include "streams/CXStreamFile.h"
#include "patch/OrvaneTargetFolder.h"
#include "system/CXFilePath.h"

#include <cstdint>
#include <vector>

class OrvaneWorker {
public:
    OrvaneWorker() = delete;

    static constexpr int kExitSucceeded = 0;
    static constexpr int kExitFailed = 1;
    static constexpr int kExitRefused = 2;

    // The product's configuration in the application's data folder, and the longest one the worker
    // (and the wizard, which reads it the same way) takes.
    static constexpr const char* kConfigFileName = "patch-config.txt";
    static constexpr unsigned long kMaximumConfigFileLength = 4ul * 1024 * 1024;

    // The worker's program, beside the wizard's in the same application folder.
    static constexpr const char* kProgramName = "orvane-patcher-worker";

    struct Options {
        int32_t stage = 0;
        CXFilePath target;
        bool uninstall = false;
        bool selfDelete = false;
    };

    // The program's main, after the framework's start: the whole worker, with in and out as its
    // protocol channel. Answers the exit code.
    static int Run(int argc, const char* const* argv, int in, int out);
    // The data folder's configuration (null or empty when it cannot be read whole), with its texts of
    // the user's language loaded over the English ones: the worker's lines and the launcher's.
    static DNValueRef ReadConfigurationAndTexts();

    // Makes root's environment of a program without a window (MakeRootsEnvironment: root's places, the
    // system's PATH, the language and whom root may act for, nothing else), and sets umask 022.
    // Called by the program's main before anything reads the environment.
    static void TakeRootsOwnPlaces();

    // The arguments; empty, or the text of the refusal.
    static CXString ParseArguments(int argc, const char* const* argv, Options& options);
    // The arguments a wizard passes to the worker (the same list ParseArguments takes).
    static std::vector<CXString> MakeArguments(const CXFilePath& target, int32_t stage, bool uninstall, bool selfDelete);

    // Opens the target as described above into folder (the folder itself, or for an installation into
    // a missing folder the folder it goes into) by root's rules (OrvaneRootRules::OpenTarget, for the
    // invoking user; a folder whose product files are gone counts as an uninstall cut short only on
    // root's own note of the removal, OrvaneRemovalRecord); empty, or the refusal with nothing held. A
    // target on a read-only disk is refused as such first (OrvaneElevation::ReadOnlyDiskRefusal).
    static CXString OpenTarget(const CXFilePath& target, bool installing, bool uninstall, const CXString& anchor,
                               OrvaneTargetFolder& folder);
    // What the worker's run with these options (ParseArguments') would say of its target before it
    // changes anything, by the very rule that run applies on its road (installation, patch or
    // uninstall, from its own configuration and the options): empty when it takes it (or, to
    // uninstall, when only root's menu entry of a product that went is left), else the refusal it
    // would give, with root's rules, nothing held. Root's half answers the administrator's window with
    // it (the target page, for a folder the user may not look into).
    static CXString CheckTarget(const Options& options);
    // An address the worker may use: https: on the host (and port) of webServiceHost, or file: inside
    // dataFolder. Empty, or the refusal naming the address without its user information and query.
    static CXString CheckAddress(const CXString& address, const CXString& webServiceHost, const CXFilePath& dataFolder);

    // Opens a file the user named (a segment file the user chose) for reading into file, as the
    // invoking user could open it: with that user's file-system identity (user, group and
    // supplementary groups) on the calling thread alone, for the one open; no link anywhere on the
    // absolute path; without waiting on a FIFO; and only a regular file is kept. Empty, or the
    // refusal naming the path with nothing held.
    static CXString OpenUserFile(const CXFilePath& path, CXStreamFile& file);

    // How long the worker waits for the wizard's "start": the wizard says it with the worker's start,
    // so a worker that hears none by then has nobody to work for and ends having done nothing.
    static constexpr int kStartWaitMilliseconds = 60000;
    // Test seam: that wait, shorter; 0 restores it.
    static void SetStartWaitForTesting(int milliseconds);

    // Test seam: the user the worker takes as the invoking one (owner check of the target), in place
    // of the one it acts for (GetInvokingUserID); -1 restores it.
    static void SetInvokingUserForTesting(int64_t uid);
};
