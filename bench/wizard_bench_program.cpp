// The wizard benchmarks' program: the patcher itself (the same entry hooks from the app library, the
// same data folder beside the executable) with a bench driver on top. KOLM_WIZARD_BENCH chooses what
// the driver does; the program's own options reach the program untouched.
//
//  - "first-paint": once the wizard window's first frame is painted and flushed (the first turn of the
//    loop after its first paint), prints the monotonic clock (CLOCK_MONOTONIC, nanoseconds) on a line
//    of standard output and quits.
//  - "install": clicks through the installation road as a user would: the welcome page's Continue,
//    Agree on the licence sheet, the target page's Continue, the check-patch page's Install, the patch
//    page's Install when it offers one; once the work has succeeded it unticks "open the product" and
//    clicks Exit, so the program ends by its own quit.
//  - "tick": the program was started on the patch page ("--start"); while the patch task works, the
//    driver times every main-thread idle tick and every change of the progress bar's value, prints
//    "wizard-bench-tick" and max-tick-gap-ms busy-seconds progress-seconds max-progress-interval-ms
//    progress-changes ticks max-piece-ms max-piece-seconds-into-the-work max-piece-task-state on one
//    line when the work has succeeded, and clicks Exit. A piece is the main thread's time on a processor
//    between two ticks: the longest run of main-thread work can be no longer. Each tick gap of
//    50 ms or more is told on standard error with how much of it the main thread ran, waited for a
//    processor, or was blocked.
//
// The driver is a task on the main thread's task host, so it runs once per idle tick, like the patch
// page that watches its task: the gap between two of its runs is the gap between two ticks. It joins
// at the window's first paint, the first moment the program's own start is done. A failure (the work
// fails, a sheet the road does not expect) prints the page's text on standard error and ends the
// process with exit code 2; an alarm ends a run that hangs.
#include "app/OrvaneEULASheet.h"
#include "app/OrvaneWindow.h"
#include "app/OrvaneWindowCheckPatchPage.h"
#include "app/OrvaneWindowPatchPage.h"
#include "app/OrvaneWindowTargetPage.h"
#include "app/OrvaneWindowWelcomePage.h"
#include "concurrency/CXTask.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/NSButtonCage.h"
#include "platform/qt/NSButtonCageCheckbox.h"
#include "platform/qt/NSWindowCage.h"
#include "ui/CXUIWindow.h"
#include "ui/KolmApplicationShell.h"
#include "ui/NSApplicationDelegateKolm.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UICheckbox.h"
#include "widgets/UIProgressBar.h"
#include "widgets/UIPushButton.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

enum class Mode { FirstPaint, Install, Tick };

Mode s_mode = Mode::FirstPaint;

long long MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

[[noreturn]] void Fail(const char* what, const CXString& text)
{
    fprintf(stderr, "wizard bench: %s: %s\n", what, text.GetCString());
    fflush(stderr);
    _exit(2);
}

// Usable by a user: there, visible and enabled.
bool Offered(UIPushButton* button) { return button && button->GetVisibility() && button->IsEnabled(); }

void Click(UIPushButton* button) { button->GetNativeButton()->ClickWithMouseForTesting(); }

class WizardDriver : public CXTask {
public:
    WizardDriver() : CXTask("wizard-bench-driver") {}

    void Idle() override
    {
        const long long now = MonotonicNanoseconds();
        OrvaneWindow* window = nullptr;
        OrvaneEULASheet* sheet = nullptr;
        std::vector<CXUIWindow*> windows;
        CXUIWindow::GetWindowList(windows);
        for (CXUIWindow* each : windows) {
            if (auto* found = dynamic_cast<OrvaneEULASheet*>(each))
                sheet = found;
            else if (auto* found = dynamic_cast<OrvaneWindow*>(each))
                window = found;
            else if (each->GetVisibility())
                ReportUnexpectedSheet(each);
        }
        if (!window || m_exited)
            return;
        if (s_mode == Mode::Tick)
            Measure(window, now);
        ClickThrough(window, sheet);
        if (auto* patch = dynamic_cast<OrvaneWindowPatchPage*>(window->GetCurrentPage()))
            FinishOnPatchPage(patch);
    }

private:
    // Any other visible window is a prompt sheet (a failure, a refusal): the road is lost.
    void ReportUnexpectedSheet(CXUIWindow* other)
    {
        CXString text = other->GetTitle();
        std::vector<UIElement*> stack = {other};
        while (!stack.empty()) {
            UIElement* element = stack.back();
            stack.pop_back();
            if (auto* label = dynamic_cast<UICageStaticText*>(element))
                text = CXString::Fromf("%s %s", text.GetCString(), label->GetText().GetCString());
            for (UIElement* child = element->GetFirstChild(); child; child = child->GetNextSibling())
                stack.push_back(child);
        }
        Fail("a sheet the road does not expect", text);
    }

    // Each page's button once: the page changes at a later tick, and a second click would land on
    // the next page's button at the same place.
    void ClickOnce(int32_t pageIndex, UIPushButton* button)
    {
        if (m_clickedPage == pageIndex || !Offered(button))
            return;
        m_clickedPage = pageIndex;
        Click(button);
    }

    void ClickThrough(OrvaneWindow* window, OrvaneEULASheet* sheet)
    {
        if (sheet) {
            if (Offered(sheet->m_agreeButton))
                Click(sheet->m_agreeButton);
            return;
        }
        OrvaneWindowPage* page = window->GetCurrentPage();
        const int32_t index = window->m_pageIndex;
        if (auto* welcome = dynamic_cast<OrvaneWindowWelcomePage*>(page))
            ClickOnce(index, welcome->m_nextButton);
        else if (auto* target = dynamic_cast<OrvaneWindowTargetPage*>(page))
            ClickOnce(index, target->m_nextButton);
        else if (auto* check = dynamic_cast<OrvaneWindowCheckPatchPage*>(page))
            ClickOnce(index, check->m_nextButton);
        else if (auto* patch = dynamic_cast<OrvaneWindowPatchPage*>(page))
            ClickOnce(index, patch->IsBusy() && patch->m_lastTaskState == OrvaneTask::ProgressInfo::STATE_READY
                                 ? patch->m_installButton
                                 : nullptr);
    }

    void Measure(OrvaneWindow* window, long long now)
    {
        auto* patch = dynamic_cast<OrvaneWindowPatchPage*>(window->GetCurrentPage());
        const long long cpu = ThreadCpu();
        if (!patch || !patch->IsBusy()) {
            // The patch page's ticks before the work: the turn that starts the work counts as a piece,
            // and so does the turn that ends it.
            if (patch && m_busySince != 0 && !m_endCounted) {
                CountPiece(cpu - m_lastCpu, now, patch);
                m_endCounted = true;
            }
            m_pieceBase = patch ? cpu : -1;
            return;
        }
        if (m_busySince == 0) {
            m_busySince = now;
            if (m_pieceBase >= 0)
                CountPiece(cpu - m_pieceBase, now, patch);
        } else {
            m_maxTickGap = std::max(m_maxTickGap, now - m_lastTick);
            CountPiece(cpu - m_lastCpu, now, patch);
            // A tick that misses the 50 ms mark is told with where its time went: on the processor
            // (work of this thread), waiting for one (a busy machine), or neither (blocked).
            if (now - m_lastTick >= 50000000LL)
                fprintf(stderr,
                        "wizard bench: tick gap %.1f ms (main thread on a processor %.1f ms, waiting for one %.1f ms) "
                        "%.3f s into the work, task state %d, progress %d\n",
                        static_cast<double>(now - m_lastTick) / 1e6, static_cast<double>(cpu - m_lastCpu) / 1e6,
                        static_cast<double>(RunDelay() - m_lastDelay) / 1e6,
                        static_cast<double>(now - m_busySince) / 1e9, patch->m_lastTaskState,
                        patch->m_progressBar->GetProgressValue());
            ++m_ticks;
        }
        m_lastTick = now;
        m_lastCpu = cpu;
        m_lastDelay = RunDelay();
        if (patch->m_lastTaskState != OrvaneTask::ProgressInfo::STATE_PROGRESS)
            return;
        const int value = patch->m_progressBar->GetProgressValue();
        if (m_progressSince == 0) {
            m_progressSince = now;
            m_lastChange = now;
            m_lastValue = value;
        } else if (value != m_lastValue) {
            m_maxProgressInterval = std::max(m_maxProgressInterval, now - m_lastChange);
            m_lastChange = now;
            m_lastValue = value;
            ++m_changes;
        }
    }

    // The main thread's own work between two ticks, on a processor: no piece of it in between can be
    // longer. The longest is kept with when it came and in which state; each over 10 ms is told.
    void CountPiece(long long piece, long long now, OrvaneWindowPatchPage* patch)
    {
        if (piece > m_maxPiece) {
            m_maxPiece = piece;
            m_maxPieceAt = now - m_busySince;
            m_maxPieceState = patch->m_lastTaskState;
        }
        if (piece > 10000000LL)
            fprintf(stderr, "wizard bench: main-thread piece %.1f ms %.3f s into the work, task state %d, status '%s'\n",
                    static_cast<double>(piece) / 1e6, static_cast<double>(now - m_busySince) / 1e9,
                    patch->m_lastTaskState, patch->m_statusText->GetText().GetCString());
    }

    void FinishOnPatchPage(OrvaneWindowPatchPage* patch)
    {
        using Info = OrvaneTask::ProgressInfo;
        if (patch->IsBusy())
            return;
        if (patch->m_lastTaskState == Info::STATE_FAILED)
            Fail("the work failed", patch->m_statusText->GetText());
        if (patch->m_lastTaskState != Info::STATE_SUCCEEDED)
            return;
        if (s_mode == Mode::Tick) {
            const long long now = MonotonicNanoseconds();
            // The interval still open when the work ended counts too.
            if (m_progressSince != 0)
                m_maxProgressInterval = std::max(m_maxProgressInterval, now - m_lastChange);
            printf("wizard-bench-tick %.3f %.3f %.3f %.3f %d %d %.3f %.3f %d\n", static_cast<double>(m_maxTickGap) / 1e6,
                   static_cast<double>(now - m_busySince) / 1e9,
                   m_progressSince ? static_cast<double>(now - m_progressSince) / 1e9 : 0.0,
                   static_cast<double>(m_maxProgressInterval) / 1e6, m_changes, m_ticks,
                   static_cast<double>(m_maxPiece) / 1e6, static_cast<double>(m_maxPieceAt) / 1e9, m_maxPieceState);
            fflush(stdout);
        }
        // A user who only wanted to see the installation work leaves the product closed.
        if (patch->m_launchNowCheckbox->GetVisibility() && patch->m_launchNowCheckbox->GetCheckValue())
            patch->m_launchNowCheckbox->GetNativeCheckbox()->ClickWithMouseForTesting();
        if (!Offered(patch->m_cancelButton))
            return;
        m_exited = true;
        Click(patch->m_cancelButton);
    }

    // Nanoseconds this thread has run on a processor.
    static long long ThreadCpu()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    }
    // Nanoseconds this thread has waited for a processor while runnable (the scheduler's own count).
    static long long RunDelay()
    {
        long long onCpu = 0, waiting = 0;
        if (FILE* file = fopen("/proc/thread-self/schedstat", "r")) {
            if (fscanf(file, "%lld %lld", &onCpu, &waiting) != 2)
                waiting = 0;
            fclose(file);
        }
        return waiting;
    }
    long long m_lastCpu = 0, m_lastDelay = 0;
    long long m_maxPiece = 0, m_maxPieceAt = 0, m_pieceBase = -1;
    bool m_endCounted = false;
    int32_t m_maxPieceState = 0;
    int32_t m_clickedPage = -1;
    bool m_exited = false;
    long long m_busySince = 0, m_lastTick = 0, m_maxTickGap = 0;
    long long m_progressSince = 0, m_lastChange = 0, m_maxProgressInterval = 0;
    int m_lastValue = 0, m_changes = 0, m_ticks = 0;
};

void OnPaint()
{
    static bool s_painted = false;
    if (s_painted)
        return;
    s_painted = true;
    if (s_mode == Mode::FirstPaint) {
        // The window's paint begins here and its content (menu bar, page) paints after it: the clock
        // is read at the first turn of the loop after the frame is painted and flushed.
        CageApplication::PerformOnMainThread([] {
            printf("%lld\n", MonotonicNanoseconds());
            fflush(stdout);
            QuitCage();
        });
        return;
    }
    // Lives until the process ends: the host may still hold it when the termination runs.
    static auto* s_driver = new WizardDriver();
    CXTaskHost::GetCurrentThreadTaskHost()->AddTask(s_driver);
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = getenv("KOLM_WIZARD_BENCH");
    if (mode && strcmp(mode, "install") == 0)
        s_mode = Mode::Install;
    else if (mode && strcmp(mode, "tick") == 0)
        s_mode = Mode::Tick;
    // Run as root, the environment is made as the program's own main makes it (the mode was read
    // first): the window it hands to a user takes the one it was handed.
    if (IsRunningAsRoot()) {
        umask(022);
        MakeRootsEnvironment(CXRootEnvironment::Window);
    }
    // A road that stalls (a page that never offers its button) ends here instead of hanging the bench.
    alarm(s_mode == Mode::FirstPaint ? 60 : 900);
    NSWindowCage::SetPaintObserver(OnPaint);
    return KolmApplicationMain(argc, argv);
}
