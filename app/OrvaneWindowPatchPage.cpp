#include "app/OrvaneWindowPatchPage.h"

#include "app/DidedMain.h"
#include "app/OrvaneElevation_Wizard.h"
#include "worker/OrvaneElevation.h"
#include "worker/OrvaneInstalledProduct.h"
#include "worker/OrvaneRootRules.h"
#include "worker/OrvaneRootsHalf.h"
#include "platform/posix/CXPlatformGlue.h"
#include "app/OrvaneInstallationFolder.h"
#include "app/OrvanePrompt.h"
#include "app/OrvaneSettingsFile.h"
#include "app/OrvaneWindow.h"
#include "concurrency/CXSafePointer.h"
#include "concurrency/CXWorkerHost.h"
#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "patch/OrvaneInstallationOwnFiles.h"
#include "patch/OrvaneTask_ApplyFilePatches.h"
#include "patch/OrvaneTargetFolder.h"
#include "patch/OrvaneTask_Uninstall.h"
#include "streams/CXURI.h"
#include "system/CXDataFilePath.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"
#include "system/CXSystemCall.h"
#include "ui/NativeUIElement.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UICheckbox.h"
#include "widgets/UIProgressBar.h"
#include "widgets/UIPushButton.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using OrvaneInstallationOwnFiles::kUninstallListName;

// The page's column: the status text down to at least kStatusBottom, then, kGapBelowStatus below
// it, the progress bar or the check box.
constexpr int kStatusBottom = 84;
constexpr int kGapBelowStatus = 7;
constexpr int kProgressBarHeight = 20;
constexpr int kCheckboxHeight = 18;

UIPushButton* MakeButton(UIElement* page, const char* key, bool visible)
{
    auto* button = new UIPushButton(UIPushButton::kStyleRounded);
    button->Init();
    page->AddChild(button);
    button->SetTitle(CXLocalisedString(key));
    button->SetVisibility(visible);
    return button;
}

// realpath of the path; for a folder an installation is still to make, realpath of the nearest
// folder above it that exists, followed by the missing elements as they stand (a fresh home has no
// games folder yet). Empty when nothing on the way resolves, when something on the way cannot be
// looked at, or when a missing element is "." or "..".
CXFilePath ResolveTarget(const CXFilePath& target)
{
    char buffer[PATH_MAX];
    if (realpath(target.c_str(), buffer))
        return CXFilePath(buffer);
    std::vector<CXString> missing;
    CXFilePath folder = target;
    for (;;) {
        if (errno != ENOENT)
            return CXFilePath();
        const CXString name = folder.GetFilename();
        if (name.IsEmpty() || name == "." || name == "..")
            return CXFilePath();
        missing.push_back(name);
        folder = folder.GetParentPath();
        if (!folder)
            return CXFilePath();
        if (realpath(folder.c_str(), buffer))
            break;
    }
    CXFilePath resolved(buffer);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        resolved.AddPath(*it);
    return resolved;
}

bool IsInsideFolder(const CXFilePath& path, const CXFilePath& folder)
{
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer))
        return false;
    char base[PATH_MAX];
    if (!realpath(folder.c_str(), base))
        return false;
    const std::string text(buffer), prefix = std::string(base) + "/";
    return text.compare(0, prefix.size(), prefix) == 0;
}

// An address the work may use: https:, or a file of the program's own data folder. An empty data
// address stands for the built-in payload.
bool IsAcceptedAddress(const CXString& text, bool mayBeEmpty)
{
    if (text.IsEmpty())
        return mayBeEmpty;
    CXURI uri(text);
    if (uri.GetScheme() == "https")
        return !uri.GetHost().IsEmpty();
    if (uri.GetScheme() == "file") {
        const CXFilePath path = uri.GetLocalFilePath();
        return path && IsInsideFolder(path, GetDataFilePath("patch-config.txt").GetParentPath());
    }
    return false;
}

} // namespace

// Starting the hold spawns a process (and ending it reaps one): work of milliseconds that would stall
// the window for as long. A thread of the hold's own does both; the page tells it when to end and
// waits for it only when the page goes (or a later task takes its place), long after it has ended.
class OrvaneWindowPatchPage::Activity {
public:
    explicit Activity(const char* reason)
    {
        try {
            m_thread = std::thread([this, reason = std::string(reason)] {
                CXSystemCall::BeginActivity(this, true, CXString(reason.c_str()));
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_ended; });
                lock.unlock();
                CXSystemCall::EndActivity(this);
            });
        } catch (const std::system_error&) {
            // No thread to be had: the work goes on without the hold.
        }
    }
    ~Activity()
    {
        End();
        if (m_thread.joinable())
            m_thread.join();
    }
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

    // The hold ends on its thread; this does not wait for it.
    void End()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
    std::thread m_thread; // last: it starts once the rest is made
};

OrvaneWindowPatchPage::OrvaneWindowPatchPage(OrvaneWindow* window)
    : OrvaneWindowPage(window), CXTask("OrvaneWindowPatchPage")
{
}

OrvaneWindowPatchPage::~OrvaneWindowPatchPage() = default;

void OrvaneWindowPatchPage::Init()
{
    UICustomControl::Init();

    m_statusText = new UICageStaticText();
    m_statusText->Init();
    AddChild(m_statusText);
    // The removal starts as the page opens (its button was on the page before): the page says what
    // it does from the start.
    m_statusText->SetText(g_bIsUninstall ? CXLocalisedStringOr("$orvane_task_uninstalling", "Removing the product…")
                                         : CXLocalisedString("$orvane_ready_to_begin"));
    m_statusText->SetWordWrapEnabled(true);
    m_statusText->SetVisibility(true);

    m_progressBar = new UIProgressBar();
    m_progressBar->Init();
    AddChild(m_progressBar);
    m_progressBar->SetVisibility(false);
    // The status line above the bar says what it measures: a reader hears the bar by it.
    NativeUIElement::SetAccessibleLabel(m_progressBar, m_statusText);

    m_launchNowCheckbox = new UICheckbox();
    m_launchNowCheckbox->Init();
    m_launchNowCheckbox->SetTitle(CXLocalisedString("$orvane_launch_now", m_window->m_installationFolderName));
    m_launchNowCheckbox->SetCheckValue(g_bShouldLaunchTargetOnExit);
    m_launchNowCheckbox->SetVisibility(false);
    AddChild(m_launchNowCheckbox);

    // Hidden until the task says it is ready; its title until then is the one it has while waiting, one
    // of the row's own (a title of its own would make the way on wider on this page than on the others).
    m_installButton = MakeButton(this, "$orvane_waiting", false);
    m_installButton->SetPushButtonMode(UIPushButton::kModeDefault);
    m_cancelButton = MakeButton(this, "$orvane_cancel", true);
    m_retryButton = MakeButton(this, "$orvane_retry", false);
    m_backButton = MakeButton(this, "$orvane_back", false);

    VirtualSizeChanged();
    // The work starts with the busy bar: its first frame's one-time costs are paid here, with the page,
    // not in the first turns of the work.
    m_progressBar->PrepareBusyPainting();
    // The start runs at the next tick, once the page is shown.
    CXWorkerHost::GetSingleton()->EnqueueTaskOnMainThread(this, [this] { StartPatchTask(); });
}

void OrvaneWindowPatchPage::VirtualSizeChanged()
{
    UIElement::VirtualSizeChanged();
    if (!m_backButton)
        return;
    const int w = GetVirtualWidth();
    const int h = GetVirtualHeight();
    // The status text is at least 69 points tall, and as tall as its text needs (the done page's text
    // when the menu entry could not be written runs longer): the bar or the check box below it
    // follows it down, never into the buttons' row.
    const int lowest = h - 50 - kGapBelowStatus - kProgressBarHeight;
    const int statusBottom =
        std::max(kStatusBottom, std::min(15 + m_statusText->GetTextHeightForWidth(w - 48), lowest));
    m_statusText->SetBounds(24, 15, w - 24, statusBottom, kAlignNear, kAlignNear);
    const int below = statusBottom + kGapBelowStatus;
    m_progressBar->SetBounds(24, below, w - 24, below + kProgressBarHeight, kAlignNear, kAlignNear);
    m_launchNowCheckbox->SetBounds(24, below, w - 24, below + kCheckboxHeight, kAlignNear, kAlignNear);
    LayOutButtons();
    // A long result or error text may use the room down to the buttons when nothing sits below it.
    if (!m_progressBar->GetVisibility() && !m_launchNowCheckbox->GetVisibility())
        m_statusText->SetBounds(24, 15, w - 24, h - 50, kAlignNear, kAlignNear);
}

CXString OrvaneWindowPatchPage::CheckWorkInputs(CXFilePath& resolved) const
{
    const CXFilePath& target = m_window->m_targetPath;
    const CXString shown = target ? CXShownName(target) : CXString("");
    if (!target || !target.IsAbsolutePath())
        return CXLocalisedStringOr("$orvane_patch_target_not_absolute", "The target folder '$1' is not an absolute path.",
                                   shown);
    // A product that went, leaving only the administrator's menu entry: the worker removes the entry
    // after its own checks, and nothing here is there to resolve.
    if (g_bIsUninstall && target == m_window->m_rootsLeftoverFolder && !CXFileSystem::Exists(target)) {
        resolved = target;
        return CXString();
    }
    resolved = ResolveTarget(target);
    if (!resolved) {
        // The administrator's window may not look into where root's work goes: root's half judges the
        // target by the worker's own check, and the worker opens it by root's rules, through no link.
        struct stat st;
        const int error = lstat(target.c_str(), &st) == 0 ? 0 : errno;
        if ((error == EACCES || error == EPERM) && OrvaneRootsHalf::IsAdministratorsWindow()) {
            resolved = target;
            return OrvaneInstallationFolder::DescribeLookFailure(target, error);
        }
        return CXLocalisedStringOr("$orvane_patch_target_not_found", "The target folder '$1' cannot be found.", shown);
    }
    // Work only where the path really leads: a link or ".." in it could be pointed elsewhere between
    // the user's choice and the work.
    if (resolved != target)
        return CXLocalisedStringOr("$orvane_patch_target_not_resolved", "The target folder '$1' is not a resolved path ('$2').",
                                   shown, CXShownName(resolved));
    // A read-only disk, before anything is asked: no rights can help there.
    if (const CXString readOnly = OrvaneElevation::ReadOnlyDiskRefusal(resolved, g_bIsUninstall); !readOnly.IsEmpty())
        return readOnly;
    const bool installing = m_window->m_bIsInstallation && !g_bIsUninstall;
    if (installing) {
        // The uninstall removes the whole folder: an installation goes only into a folder it makes, or
        // one holding nothing but the product's own files.
        const CXString foreign = OrvaneInstallationFolder::FindForeignEntry(
            resolved, OrvaneInstallationFolder::ReadOperations(m_window->m_patchData.m_patchControlURI));
        if (foreign == ".")
            return CXLocalisedStringOr("$orvane_patch_target_not_folder",
                                       "The target folder '$1' cannot take the installation: it is not a folder.",
                                       CXShownName(resolved));
        if (!foreign.IsEmpty())
            return CXLocalisedStringOr("$orvane_patch_target_not_own",
                                       "The target folder '$1' cannot take the installation: it already holds '$2', "
                                       "which is not the product's.",
                                       CXShownName(resolved), CXShownName(foreign));
        // Nor over a finished installation, by the rule every road that takes a folder applies
        // (OrvaneWindow::DescribeInstallationRefusal): "--start" skips the target page, not the rule. A
        // relaunched instance is handed a target its starter settled on, and the record its starter
        // saved for it just before makes no finished installation of a run cut short.
        if (g_escalationStage == 0)
            if (const CXString refusal = m_window->DescribeInstallationRefusal(resolved); !refusal.IsEmpty())
                return refusal;
    } else if (!(g_bIsUninstall &&
                 OrvaneRootRules::IsPartlyRemoved(
                     resolved, OrvaneInstalledProduct::FindByBundleId(m_window->m_applicationBundleId) == resolved))) {
        // A removal that was cut short is finished, whatever of the product's files is gone already.
        // Which file is missing: the product's own program, or (to uninstall) its list of what to remove.
        const char* required[] = {m_window->m_anchorFilePath ? m_window->m_anchorFilePath.c_str() : "",
                                  g_bIsUninstall ? kUninstallListName : nullptr};
        for (const char* name : required)
            if (name && (!*name || !CXFileSystem::Exists(resolved.GetAddPath(name))))
                return OrvaneInstalledProduct::WithProductInside(
                    CXLocalisedStringOr("$orvane_patch_target_missing_file",
                                        "The target folder '$1' does not hold the product: '$2' is missing.",
                                        CXShownName(resolved), CXString(name)),
                    resolved, m_window->m_installationFolderName, m_window->m_anchorFilePath);
    }
    if (!g_bIsUninstall) {
        const OrvaneData& record = m_window->m_patchData;
        // No address at all: none was looked up (--start skips the lookup an online update needs).
        if (record.m_patchControlURI.IsEmpty())
            return CXLocalisedStringOr("$orvane_patch_addresses_missing",
                                       "No update was looked up, so there is nothing to apply: an online update "
                                       "starts with the lookup (without --start).");
        if (!IsAcceptedAddress(record.m_patchControlURI, false) || !IsAcceptedAddress(record.m_patchDataURI, true))
            return CXLocalisedStringOr("$orvane_patch_addresses_refused",
                                       "The patch addresses are not accepted: only https: addresses, or files of the "
                                       "program's own data folder, are used.");
    }
    return CXString();
}

bool OrvaneWindowPatchPage::FollowLinksAboveTarget()
{
    const CXFilePath target = m_window->m_targetPath;
    if (IsRunningAsRoot() || !target || !target.IsAbsolutePath())
        return false;
    // The administrator's leftover entry names a folder that is gone: nothing to follow.
    if (g_bIsUninstall && target == m_window->m_rootsLeftoverFolder)
        return false;
    const CXString name = target.GetFilename();
    if (name.IsEmpty() || name == "." || name == "..")
        return false;
    CXFilePath followed = ResolveTarget(target.GetParentPath());
    if (!followed)
        return false; // CheckWorkInputs names what cannot be found
    followed.AddPath(name);
    if (followed == target)
        return false;
    // The account and addresses in memory stay: they are saved under the folder the work goes to.
    m_window->m_targetPath = followed;
    m_statusText->SetText(CXLocalisedStringOr("$orvane_patch_target_followed", "'$1' leads to '$2': the work is done there.",
                                              CXShownName(target), CXShownName(followed)));
    CXDebugPrint("OrvaneWindowPatchPage::FollowLinksAboveTarget> '%s' leads to '%s'", target.c_str(), followed.c_str());
    return true;
}

void OrvaneWindowPatchPage::StartPatchTask()
{
    // A page closed before its first tick runs its queued start from Kill: the user has left, so
    // nothing is saved, elevated or started any more.
    if (m_bKilled)
        return;
    (void)FollowLinksAboveTarget(); // the page says where the work goes when it changed
    // Refused before anything is saved or handed on: a road refused here leaves no record.
    CXFilePath resolved;
    const CXString refusal = CheckWorkInputs(resolved);
    if (!refusal.IsEmpty()) {
        ShowRefusal(refusal);
        return;
    }
    // An installation that makes its folder notes so first: killed once the folder is made, the same
    // road again takes that folder, still empty, for its own (OrvaneInstallationFolder). Work done here
    // makes it below; a worker's or a copy's, there.
    if (m_window->m_bIsInstallation && !g_bIsUninstall && !g_bShouldSetPatchStreamOnly) {
        struct stat st;
        if (lstat(m_window->m_targetPath.c_str(), &st) != 0 && errno == ENOENT)
            m_window->NoteInstallationBegins();
    }
    // Only a relaunched copy of this program reads the account and addresses from the saved record
    // (the worker is handed them, work done here has them in memory): the record is written for it
    // alone, just before it is started, and an uninstall's copy needs none. Any other road writes the
    // record once its work is done (OrvaneWindow::Kill), so a road refused or failed on the way
    // leaves none.
    if (!g_bIsUninstall && OrvaneWizardElevation::WillHandWorkOn(m_window->m_targetPath, m_window->IsDataInternalised())) {
        CXString failure;
        if (!m_window->m_patchData.SaveDataForPatchFilepath(m_window->m_applicationBundleId, m_window->m_targetPath,
                                                            &failure)) {
            const CXFilePath file = OrvaneSettingsFile::GetNamedFilePath(m_window->m_applicationBundleId);
            ShowRefusal(CXLocalisedStringOr("$orvane_patch_settings_not_saved",
                                            "Unable to save the settings for '$1' to '$2': $3. The installation cannot go on.",
                                            CXShownName(m_window->m_targetPath), CXShownName(file), failure));
            return;
        }
    }
    if (ElevateIfNecessary(this, m_window->m_targetPath, m_window->IsDataInternalised(), m_window->m_applicationBundleId)) {
        CXDebugPrint("OrvaneWindowPatchPage::StartPatchTask> elevation success");
        return;
    }

    // A wizard run as root does the work itself unless it needs a copy: it asks root's questions of
    // the target first, the same the worker asks (whose folder it is, whether others may change where
    // an installation goes, whether it is the product), for the user it acts for, and the task works
    // on the folder so opened.
    const bool needsWorker = OrvaneWizardElevation::NeedsWorker(m_window->m_targetPath, m_window->IsDataInternalised());
    OrvaneTargetFolder held;
    if (IsRunningAsRoot() && !needsWorker) {
        const bool installing = m_window->m_bIsInstallation && !g_bIsUninstall && !g_bShouldSetPatchStreamOnly;
        const OrvaneRootRules::Use use = installing ? OrvaneRootRules::Use::Installation
                                                    : (g_bIsUninstall ? OrvaneRootRules::Use::Uninstall
                                                                      : OrvaneRootRules::Use::Patch);
        const CXString rootRefusal = OrvaneRootRules::OpenTarget(resolved, use, CXString(m_window->m_anchorFilePath.c_str()),
                                                                 GetInvokingUserID(), held);
        if (!rootRefusal.IsEmpty()) {
            ShowRefusal(rootRefusal);
            return;
        }
    }
    if (g_bIsUninstall)
        m_window->NoteRegistrationPlace();
    OrvaneTask* task = nullptr;
    if (needsWorker) {
        // The privileged worker does the work; this page shows it, asks its questions and stays.
        task = OrvaneWizardElevation::MakeWorkerTask(m_window->m_targetPath, m_window->m_patchData.m_patchControlURI,
                                               m_window->m_patchData.m_patchDataURI);
    } else if (g_bIsUninstall) {
        task = new OrvaneTask_Uninstall();
    } else {
        m_window->MakeNotedTarget();
        auto* apply = new OrvaneTask_ApplyFilePatches();
        apply->Init(CXURI(m_window->m_patchData.m_patchControlURI), CXURI(m_window->m_patchData.m_patchDataURI));
        apply->SetInstallation(m_window->m_bIsInstallation && !g_bShouldSetPatchStreamOnly);
        task = apply;
    }
    SetPatchTask(task, held.Above().IsOpen() ? &held : nullptr);
    ReleasePatchTask();
}

void OrvaneWindowPatchPage::ReleasePatchTask()
{
    if (!m_task)
        return;
    m_taskReleased = true;
    m_task->StartTask();
}

void OrvaneWindowPatchPage::SetPatchTask(OrvaneTask* task, const OrvaneTargetFolder* held)
{
    if (m_task)
        ReleaseTask();
    m_task = task;
    m_taskReleased = false;
    if (!task)
        return;
    if (held ? !task->SetTaskFolder(*held) : !task->SetTaskFilepath(m_window->m_targetPath)) {
        CXDebugPrint("OrvaneWindowPatchPage::SetPatchTask> SetTaskFilepath() failed for: %s", m_window->m_targetPath.c_str());
        (void)m_window->SetFilePath(CXFilePath(), true);
    }
    CXTaskHost::GetCurrentThreadTaskHost()->AddTask(this);
    m_activity.reset(); // the hold of an earlier task, ended long ago
    m_activity = std::make_unique<Activity>("Processing Installation Tasks");
}

void OrvaneWindowPatchPage::ReleaseTask()
{
    if (!m_task)
        return;
    if (CXTaskHost* host = GetTaskHost())
        host->RemoveTask(this);
    if (m_activity)
        m_activity->End();
    OrvaneTask* task = m_task;
    m_task = nullptr;
    m_taskFinishing = false;
    m_taskReleased = false;
    delete task; // cancels what is unfinished, waits for the rollback and writes the log
}

void OrvaneWindowPatchPage::ReleaseTaskOnceEnded()
{
    // The worker of a root road reports its end before it has written its log and left; waiting for
    // that here would hold the done page, undrawn, with every key, for as long as the disk takes.
    if (m_task && !m_task->HasEnded()) {
        m_taskFinishing = true;
        if (m_activity)
            m_activity->End();
        return;
    }
    ReleaseTask();
}

CXString OrvaneWindowPatchPage::MakeFailedText() const
{
    // The page's own line says which road did not complete; the sheet and the line below it say why.
    // A road's own line may say the product is as it was, which a run cut off in its commit left not.
    if (m_leftPartlyChanged)
        return CXLocalisedStringOr("$orvane_operation_cut_in_commit",
                                   "The work was cut off while it put the new files in place.");
    if (g_bIsUninstall)
        return CXLocalisedStringOr("$orvane_operation_failed_uninstall", "The removal did not complete.");
    return CXLocalisedString("$orvane_operation_failed");
}

CXString OrvaneWindowPatchPage::MakeFailureText(const OrvaneTask::ProgressInfo& info)
{
    CXStringEdit text;
    text.Addf("%s", info.error.GetCString());
    if (!info.detail.IsEmpty())
        text.Addf("\n\n%s\n%s", CXLocalisedString("$orvane_details_heading").GetCString(), info.detail.GetCString());
    return CXString(text);
}

CXString OrvaneWindowPatchPage::MakeDoneText() const
{
    const CXString shown = CXShownName(m_window->m_targetPath);
    if (g_bIsUninstall)
        return CXLocalisedStringOr("$orvane_operation_complete_uninstall", "$1 was removed.", shown);
    if (m_window->m_bIsInstallation)
        return CXLocalisedStringOr("$orvane_operation_complete_install", "The product is installed in $1.", shown);
    return CXLocalisedStringOr("$orvane_operation_complete_patch", "The product in $1 is up to date.", shown);
}

void OrvaneWindowPatchPage::ShowRefusal(const CXString& text)
{
    // Said on the page as well, so that it is still there once the sheet is dismissed.
    m_statusText->SetText(text);
    m_stopLine = OrvaneWindow::MakeRefusedLine(text);
    // Nothing is left to do here but leave: Cancel is the page's way out. Escape presses it, and it has
    // the keyboard (Return and Space press it there) before the sheet comes, so that the sheet gives
    // the keyboard back to it.
    m_cancelButton->SetPushButtonMode(UIPushButton::kModeCancel);
    m_window->FocusMainControl(this, OrvaneShownBy::kItself);
    OrvanePrompt::ShowMessage(this, text);
}

bool OrvaneWindowPatchPage::IsWorkingState(int32_t state)
{
    using P = OrvaneTask::ProgressInfo;
    return state == P::STATE_BUSY || state == P::STATE_PROGRESS || state == P::STATE_RETRY_ACCEPTED;
}

void OrvaneWindowPatchPage::LayOutButtons()
{
    if (m_retryButton->GetVisibility())
        LayOutButtonRow({m_retryButton, m_installButton}, {m_cancelButton, m_backButton});
    else
        LayOutButtonRow({m_installButton, m_cancelButton}, {m_backButton});
}

void OrvaneWindowPatchPage::ShowButtons(bool cancel, bool install, bool back, bool retry)
{
    const bool moved = m_retryButton->GetVisibility() != retry;
    m_cancelButton->SetVisibility(cancel);
    m_installButton->SetVisibility(install);
    m_backButton->SetVisibility(back);
    m_retryButton->SetVisibility(retry);
    // Try Again is the way on only while the question is asked; hidden, it keeps no key.
    if (!retry && m_retryButton->GetPushButtonMode() != UIPushButton::kModePlain)
        m_retryButton->SetPushButtonMode(UIPushButton::kModePlain);
    if (moved)
        LayOutButtons();
}

void OrvaneWindowPatchPage::TurnCancelIntoQuit()
{
    // As the work ends, Cancel's place holds Quit: a control of its own, not Cancel renamed. The focus
    // then moves onto it (FocusMainControl, once the page says what it says now), and a reader is told
    // of it, with its name and (its description) the page's text. On Cancel renamed the focus would
    // stay where it was, and a reader told again of the object it is on already (Orca) says nothing:
    // the page's end would go unheard. Cancel goes once Quit has the keyboard (HideLeftCancel), not
    // before: hidden with the focus on it, it would hand the focus on by itself, before the page's text
    // is in place. It stays, hidden and with no key of its own, until the page goes, so that a reader
    // can still ask the control it came from.
    if (m_cancelButton->GetPushButtonMode() == UIPushButton::kModeDefault)
        return; // Quit already
    UIPushButton* quit = MakeButton(this, "$orvane_exit", m_cancelButton->GetVisibility());
    quit->SetPushButtonMode(UIPushButton::kModeDefault);
    m_cancelButton->SetPushButtonMode(UIPushButton::kModePlain);
    m_leftCancel = m_cancelButton;
    m_cancelButton = quit;
    LayOutButtons();
}

void OrvaneWindowPatchPage::FocusQuit(const CXString& pageText)
{
    // A reader never told of Cancel (the work ended before it was heard) is still on the page before
    // this one: this page opens to it now, named by its text as any page, and Quit, its first control,
    // says nothing more (described too, the text would be heard twice).
    const bool cancelHeard = !m_leftCancel || !m_leftCancel->IsReadersFocusHeld();
    m_window->FocusMainControlWithText(this, cancelHeard ? pageText : CXString(), OrvaneShownBy::kItself, m_leftCancel);
}

void OrvaneWindowPatchPage::FocusCancelAtWork()
{
    // While the work runs Cancel is the one control: it has the keyboard (Space and Return press it, and
    // a reader is told where it is), and the close question gives it back when answered with going on.
    // A focus already there stays, and is not announced again at each step.
    if (m_cancelButton->HasKeyboardFocus())
        return;
    HoldCancelComingOntoThePage();
    m_window->FocusMainControl(this, OrvaneShownBy::kItself);
}

void OrvaneWindowPatchPage::HoldCancelComingOntoThePage()
{
    // The page opens on Cancel, at work or about to be. A reader told of it reads it, and the page
    // around it, over many questions while the work goes on: work that ends meanwhile (a patch of a
    // few files ends within moments) is heard as the work's page with the done page's text in it, and
    // its Cancel after that text, gone by then. So a reader hears of Cancel only once it has kept the
    // keyboard for kCancelHeardAfterMs; work over by then is heard as the done page alone (FocusQuit).
    // The keyboard is Cancel's at once. Cancel reached from a control of this page is told as always.
    const UIElement* before = m_window->GetKeyboardFocus();
    if (!before || before->GetParent() != this)
        HoldCancelOfWork(m_cancelButton);
}

void OrvaneWindowPatchPage::NotifyHierarchyVisibilityChanged(bool visible)
{
    // Shown, the page takes the keyboard onto Cancel (OrvaneWindow::SetPageIndex) right after this.
    if (visible && !m_shownOnce) {
        m_shownOnce = true;
        HoldCancelComingOntoThePage();
    }
    OrvaneWindowPage::NotifyHierarchyVisibilityChanged(visible);
}

void OrvaneWindowPatchPage::ApplyState(int32_t state, const OrvaneTask::ProgressInfo& info)
{
    using P = OrvaneTask::ProgressInfo;
    // A closing question asked while the work ran has nothing left to stop once it waits for the user
    // or is over.
    if (!IsWorkingState(state))
        m_window->WorkEnded();
    // Escape presses Quit only on the failed page (below); in every other state its key is its mode's.
    if (state != P::STATE_FAILED && m_cancelButton->GetAlsoCancels())
        m_cancelButton->SetAlsoCancels(false);
    // Only a failure, or the question about one, stops the road here; the work going on again does not.
    m_leftPartlyChanged = state == P::STATE_FAILED && m_task && m_task->LeftTargetPartlyChanged();
    m_stopLine = state == P::STATE_FAILED || state == P::STATE_RETRY_QUESTION
                     ? OrvaneWindow::MakeFailedLine(info.error.IsEmpty() ? MakeFailedText() : MakeFailureText(info))
                     : CXString();
    switch (state) {
    case P::STATE_NOT_STARTED:
        ShowButtons(false, true, false, false);
        m_installButton->SetTitle(CXLocalisedString("$orvane_waiting"));
        m_installButton->SetEnabled(false);
        m_progressBar->SetVisibility(false);
        ReleaseTask();
        break;
    case P::STATE_READY:
        ShowButtons(false, true, false, false);
        m_installButton->SetTitle(CXLocalisedString("$orvane_install"));
        m_installButton->SetPushButtonMode(UIPushButton::kModeDefault);
        m_installButton->SetEnabled(true);
        m_progressBar->SetVisibility(false);
        // The default came after the page opened: it takes the focus now.
        m_window->FocusMainControl(this, OrvaneShownBy::kItself);
        break;
    case P::STATE_BUSY:
        ShowButtons(true, false, false, false);
        // While the work runs the button cancels it: Escape presses it.
        m_cancelButton->SetPushButtonMode(UIPushButton::kModeCancel);
        FocusCancelAtWork();
        m_progressBar->SetVisibility(true);
        m_progressBar->SetProgressBarDeterminacy(false);
        break;
    case P::STATE_PROGRESS:
        ShowButtons(true, false, false, false);
        m_cancelButton->SetPushButtonMode(UIPushButton::kModeCancel);
        FocusCancelAtWork();
        m_progressBar->SetVisibility(true);
        // Busy until the first bytes move the bar (Idle turns it determinate then): an empty bar
        // that stands still says nothing about a download that waits.
        m_progressBar->SetProgressBarDeterminacy(info.progress > 0);
        m_progressBar->SetProgressMinimum(0);
        m_progressBar->SetProgressMaximum(kProgressRange);
        break;
    case P::STATE_SUCCEEDED: {
        const CXString notRegistered = m_window->ApplyRegistryEdits();
        m_window->CreateShortcuts();
        m_window->SetTaskSucceeded(true);
        const CXString notSaved = m_window->KeepRecord();
        ShowButtons(true, false, false, false);
        // Done: Quit is the way on, and Return presses it.
        TurnCancelIntoQuit();
        m_progressBar->SetProgressComplete();
        m_progressBar->SetVisibility(false);
        // Offered only where the product would really start: an instance run as root that acts for no
        // user starts no desktop program, and a program on a disk mounted noexec, or one its user may
        // not run, does not start.
        CXString whyNoStart;
        const bool canStart =
            OrvaneWindow::CanStartProduct(m_window->m_targetPath, m_window->m_anchorFilePath, &whyNoStart);
        m_launchNowCheckbox->SetVisibility(m_window->m_bIsInstallation && !g_bIsUninstall && canStart);
        // What was done, then in one paragraph what of it could not be kept, each with why, and a start
        // the command line asked for that cannot be made.
        CXString notKept;
        if (!notRegistered.IsEmpty())
            notKept = CXLocalisedStringOr("$orvane_entry_not_written",
                                          "Its menu entry could not be written: $1. Start it from its folder.", notRegistered);
        if (!notSaved.IsEmpty())
            notKept = (notKept.IsEmpty() ? CXString() : notKept + " ") + OrvaneWindow::DescribeRecordNotSaved(notSaved);
        if (!canStart && g_bLaunchAskedOnCommandLine && !g_bIsUninstall)
            notKept = (notKept.IsEmpty() ? CXString() : notKept + " ") +
                      CXLocalisedStringOr("$orvane_launch_impossible", "It cannot be started from there: $1.", whyNoStart);
        // Run as root for nobody, the work kept its record among root's own settings and starts nothing
        // for the user: said here and on the standard error, with why, which only root's log says else.
        if (const CXString nobody = m_window->SayActingForNobody(); !nobody.IsEmpty())
            notKept = (notKept.IsEmpty() ? CXString() : notKept + " ") + nobody;
        m_statusText->SetText(notKept.IsEmpty() ? MakeDoneText() : MakeDoneText() + "\n\n" + notKept);
        FocusQuit(m_statusText->GetText());
        // Said: the instance that started this copy learns it, and how the road ends.
        OrvaneWizardElevation::TellHowTheWorkEnded(notRegistered.IsEmpty() && notSaved.IsEmpty());
        ReleaseTaskOnceEnded();
        break;
    }
    case P::STATE_FAILED:
        TurnCancelIntoQuit();
        // Leaving is what is left to do (a refusal of rights ends here too): Escape quits as well, as
        // on a refused start.
        m_cancelButton->SetAlsoCancels(true);
        m_progressBar->SetVisibility(false);
        ShowButtons(true, false, true, false);
        // The page says that the work failed, the sheet why; once the sheet is dismissed the reason
        // moves onto the page, so that it is still there, and is never read twice at once. It moves
        // whole: the details under the error are often the cause itself, with its figures (what the
        // work needs and what the disk has free).
        m_statusText->SetText(MakeFailedText());
        // Before the sheet: the focus it gives back when dismissed is Quit's.
        FocusQuit(MakeFailedText());
        OrvaneWizardElevation::TellHowTheWorkEnded(false);
        if (!info.error.IsEmpty()) {
            CXSafePointer<UIElement> page(this); // the sheet may outlive the page
            const CXString reason = MakeFailureText(info);
            OrvanePrompt::ShowMessage(this, reason, [page, reason](int) {
                if (auto* self = dynamic_cast<OrvaneWindowPatchPage*>(page.Get()); self && self->m_statusText) {
                    self->m_statusText->SetText(self->MakeFailedText() + "\n\n" + reason);
                    self->m_cancelButton->SetAccessibleDescription(self->m_statusText->GetText());
                }
            });
        }
        ReleaseTaskOnceEnded();
        break;
    case P::STATE_RETRY_QUESTION:
        m_cancelButton->SetTitle(CXLocalisedString("$orvane_cancel"));
        m_cancelButton->SetPushButtonMode(UIPushButton::kModeCancel);
        m_statusText->SetText(MakeFailureText(info));
        m_progressBar->SetVisibility(false);
        ShowButtons(true, false, false, true);
        // The question opens with its safe answer, Try Again, as the default with the keyboard on it:
        // Return tries again, Escape cancels.
        m_retryButton->SetPushButtonMode(UIPushButton::kModeDefault);
        m_window->FocusMainControlWithText(this, m_statusText->GetText(), OrvaneShownBy::kItself);
        break;
    case P::STATE_RETRY_ACCEPTED:
        // At work again: the button cancels it, as while it ran before.
        m_cancelButton->SetTitle(CXLocalisedString("$orvane_cancel"));
        m_cancelButton->SetPushButtonMode(UIPushButton::kModeCancel);
        ShowButtons(true, false, false, false);
        FocusCancelAtWork();
        break;
    default:
        CXDebugBreak("OrvaneWindow::Idle> unknown task state %d", state);
        break;
    }
}

void OrvaneWindowPatchPage::Idle()
{
    if (!m_task)
        return;
    // The page shows the end already; what the task says while it ends changes nothing.
    if (m_taskFinishing) {
        if (m_task->HasEnded())
            ReleaseTask();
        return;
    }
    OrvaneTask::ProgressInfo info;
    m_task->GetTaskProgress(info);
    // Released, the task is at work even while its thread has not yet said so.
    if (m_taskReleased && info.state == OrvaneTask::ProgressInfo::STATE_READY)
        info.state = OrvaneTask::ProgressInfo::STATE_BUSY;
    if (info.state != m_lastTaskState) {
        m_lastTaskState = info.state;
        ApplyState(info.state, info);
        VirtualSizeChanged();
    }
    // The result and the question stay on screen; only the working states follow the task's text.
    if (m_lastTaskState != 4 && m_lastTaskState != 5 && m_lastTaskState != 6)
        m_statusText->SetText(info.status);
    if (info.state == OrvaneTask::ProgressInfo::STATE_PROGRESS) {
        if (m_progressBar->IsIndeterminate() && info.progress > 0)
            m_progressBar->SetProgressBarDeterminacy(true);
        m_progressBar->SetProgressValue(static_cast<int>(info.progress * static_cast<float>(kProgressRange)));
    }
    // A page that waits for its user keeps the busy bar's first frame prepared.
    if (info.state == OrvaneTask::ProgressInfo::STATE_NOT_STARTED || info.state == OrvaneTask::ProgressInfo::STATE_READY)
        m_progressBar->PrepareBusyPainting();
}

CXResultCode OrvaneWindowPatchPage::Message(const CXMessage& message)
{
    if (message.GetMessage() == "click") {
        const CXMessageTarget* source = message.GetSource();
        if (m_launchNowCheckbox && source == m_launchNowCheckbox)
            g_bShouldLaunchTargetOnExit = m_launchNowCheckbox->GetCheckValue();
        if (m_cancelButton && source == m_cancelButton) {
            // While the work runs, Cancel (and Escape, its key) asks first, as closing the window does:
            // stopping throws away what was done.
            if (m_task && IsWorkingState(m_lastTaskState)) {
                m_window->AskBeforeClosing();
                return CXResultCode::OK;
            }
            if (m_task)
                m_task->SetRetryResponse(false);
            CXMessage forceClose("ForceClose", this);
            return Message(forceClose);
        }
        if (m_backButton && source == m_backButton) {
            PostPageMessage(false, OrvaneShownBy::kPerson);
            return CXResultCode::OK;
        }
        if (m_retryButton && source == m_retryButton) {
            if (m_task)
                m_task->SetRetryResponse(true);
            return CXResultCode::OK;
        }
    }
    return UIElement::Message(message);
}

void OrvaneWindowPatchPage::StopWork()
{
    m_bKilled = true;
    CXWorkerHost::GetSingleton()->WaitOnTasks(this);
    ReleaseTask();
    m_task = nullptr;
    m_activity.reset(); // its thread has ended the hold, or ends it now
}

void OrvaneWindowPatchPage::Kill()
{
    StopWork();
    UIElement::Kill();
}
