// OrvaneWindowPatchPage: the wizard's last page (index 5). Entering it saves the target's record,
// lets the elevation decide whether this instance does the work at all, and then makes the patch
// task (or the uninstall task, or, where administrator rights are needed, the task that runs the
// privileged worker and mirrors its record: OrvaneTask_Worker), releases it and watches its progress
// record once per main-thread tick: a status text, a progress bar, Install/Cancel/Exit, Back after a failure, Retry while the
// task asks a retry question, and after a successful installation a check box that asks whether the
// product opens when the program ends.
//
// Before it makes a task the page checks what the work would rest on, because an instance that runs
// as root must not take the user's word for it: the record must have been saved (a relaunched
// instance reads its addresses from it); the target must be absolute and already resolved (no
// link, "." or ".." on the way); patching and uninstalling need the anchor file,
// uninstalling also "uninstall.dat"; the control and data addresses must be https: or file:
// addresses inside the program's own data folder. Any refusal is shown in a sheet and stays on the
// page; no task is made. So does the reason of a failed run.
//
// While the page holds a task it is busy (the window asks before closing) and on the main thread's
// task host. The page never cancels its task: destroying it (Kill, or a finished state) cancels,
// waits for its thread to roll back and writes the log. Main thread only.
#pragma once

#include "app/OrvaneWindowPage.h"
#include "concurrency/CXTask.h"
#include "patch/OrvaneTask.h"
#include "patch/OrvaneTargetFolder.h"

#include <memory>

class UICageStaticText;
class UICheckbox;
class UIProgressBar;
class UIPushButton;

class OrvaneWindowPatchPage : public OrvaneWindowPage, public CXTask {
public:
    explicit OrvaneWindowPatchPage(OrvaneWindow* window);
    ~OrvaneWindowPatchPage() override;

    CXResultCode Message(const CXMessage& message) override;
    void Init() override;
    void Kill() override;
    void StopWork() override;
    void VirtualSizeChanged() override;
    // A task that only finishes (its work over, its worker still ending) keeps nothing busy.
    bool IsBusy() const override { return m_task != nullptr && !m_taskFinishing; }
    // The refusal before any task, the failure of the run, or the failure the retry question asks about.
    CXString DescribeStop() const override { return m_stopLine; }
    void Idle() override;
    void NotifyHierarchyVisibilityChanged(bool visible) override;

    // Saves, elevates, or makes and releases the task. Runs once, queued by Init; nothing when the
    // page is being killed.
    void StartPatchTask();
    // Hands the page a task (null: none), releasing any task it held.
    // The task works on held when given (a root wizard's target, opened and checked by root's rules),
    // else on the target's path.
    void SetPatchTask(OrvaneTask* task, const OrvaneTargetFolder* held = nullptr);
    // Lets the task the page holds begin its work. Released, a task that still says it is ready has
    // only not yet said that it works: the page shows it at work from here on, never the ready
    // state's default button, which would flash up and take the keyboard for a moment.
    void ReleasePatchTask();

    // The checks above; empty when the work may go on, else the text to show. resolved receives the
    // target's real path.
    CXString CheckWorkInputs(CXFilePath& resolved) const;
    // A user's own instance follows the links the user made above the chosen folder (a games folder
    // on a second disk, a home reached through a link) once, before anything is saved, elevated or
    // started: the window's target becomes the folder they lead to, and the page says so where it
    // differs. The chosen folder's own name and everything below it are never followed, and root's
    // instance follows nothing (CheckWorkInputs then refuses a path that is not resolved). Answers
    // whether the target changed.
    bool FollowLinksAboveTarget();
    // The failure text of a record: the error, then the heading and the detail when there is one.
    static CXString MakeFailureText(const OrvaneTask::ProgressInfo& info);
    // What a successful run did, with the target: installed, brought up to date, or removed.
    CXString MakeDoneText() const;
    // The page's line for a run that failed: the removal's own for an uninstall, one that says the
    // product is part new, part old for a run cut off in its commit, else the road's.
    CXString MakeFailedText() const;

    UICageStaticText* m_statusText = nullptr;
    UIProgressBar* m_progressBar = nullptr;
    UICheckbox* m_launchNowCheckbox = nullptr;
    UIPushButton* m_installButton = nullptr;
    UIPushButton* m_cancelButton = nullptr;
    UIPushButton* m_backButton = nullptr;
    UIPushButton* m_retryButton = nullptr;
    OrvaneTask* m_task = nullptr;
    // The hold on the system's idle actions while a task works, started and ended by a thread of its
    // own; kept, ended, until the page goes or a later task starts.
    class Activity;
    std::unique_ptr<Activity> m_activity;
    int32_t m_lastTaskState = 0;

    // The progress bar's range in state 3.
    static constexpr int kProgressRange = 16384;

private:
    void ReleaseTask();
    // At the end of the work: lets the task go now if that waits for nothing, else keeps it (the
    // page's ticks go on) and lets it go at the first tick after it has ended, or with the page.
    void ReleaseTaskOnceEnded();
    void ApplyState(int32_t state, const OrvaneTask::ProgressInfo& info);
    void ShowButtons(bool cancel, bool install, bool back, bool retry);
    // The work's end: Quit takes Cancel's place (and m_cancelButton), the way on that Return presses.
    void TurnCancelIntoQuit();
    // Quit, described by the page's text, takes the keyboard; the Cancel it replaced goes.
    void FocusQuit(const CXString& pageText);
    // At work: Cancel takes the keyboard unless it has it.
    void FocusCancelAtWork();
    // Cancel about to take the keyboard from outside the page (as the page opens): told to a reader
    // only once it has kept it for a while (HoldCancelOfWork).
    void HoldCancelComingOntoThePage();
    // The row of buttons: the way on at the right end, the way back beside it. While the retry
    // question is asked its default, Try Again, takes the way on's place and Cancel the way back's.
    void LayOutButtons();
    // Busy, progressing, or going on after a retry: the work would be stopped by closing.
    static bool IsWorkingState(int32_t state);
    // A refusal before any task: in a sheet, and on the page where it stays.
    void ShowRefusal(const CXString& text);

    // The Cancel that Quit replaced: hidden, killed with the page.
    UIPushButton* m_leftCancel = nullptr;
    bool m_shownOnce = false; // opened: shown for the first time
    bool m_bKilled = false;
    CXString m_stopLine; // DescribeStop's
    bool m_leftPartlyChanged = false; // the failed run left the target part new, part old
    bool m_taskFinishing = false; // m_task's work is over and the page shows its end; the task still ends
    bool m_taskReleased = false;  // m_task was let begin its work (ReleasePatchTask)
};
