#include "ui/KolmApplicationShell.h"

#include "concurrency/CXSafePointer.h"
#include "concurrency/CXTask.h"
#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/CageFileChooser.h"
#include "ui/UIWindowSheet.h"

#include <algorithm>
#include <vector>

bool g_bHasUserRequestedQuit = false;

namespace {

bool (*s_quitHold)() = nullptr;

// The windows of the current quit that were sent "Close", and those sent "ForceClose" after refusing.
std::vector<CXSafePointer<CXUIWindow>>& ClosedOnce()
{
    static auto* s_windows = new std::vector<CXSafePointer<CXUIWindow>>();
    return *s_windows;
}

std::vector<CXSafePointer<CXUIWindow>>& Forced()
{
    static auto* s_windows = new std::vector<CXSafePointer<CXUIWindow>>();
    return *s_windows;
}

bool Contains(std::vector<CXSafePointer<CXUIWindow>>& list, CXUIWindow* window)
{
    // Windows that died since read null; drop them on the way.
    list.erase(std::remove_if(list.begin(), list.end(), [](const CXSafePointer<CXUIWindow>& p) { return !p; }),
               list.end());
    return std::any_of(list.begin(), list.end(), [window](const CXSafePointer<CXUIWindow>& p) { return p.Get() == window; });
}

bool IsSheetWaitingForItsUser(CXUIWindow* window)
{
    auto* sheet = dynamic_cast<UIWindowSheet*>(window);
    return sheet && sheet->GetMessageParent() != nullptr;
}

// Whether a visible sheet with a living parent is shown on the window: the window asked its user
// something instead of closing, and the answer is still to come.
bool HasWaitingSheet(CXUIWindow* window)
{
    std::vector<CXUIWindow*> windows;
    CXUIWindow::GetWindowList(windows);
    for (CXUIWindow* w : windows) {
        auto* sheet = dynamic_cast<UIWindowSheet*>(w);
        if (!sheet || !sheet->GetVisibility() || !sheet->GetParentElement())
            continue;
        UIElement* parent = sheet->GetParentElement();
        if (parent == window || CXUIWindow::GetParentWindowForUIElement(parent) == window)
            return true;
    }
    return false;
}

// The first window of the list that the quit has not given up on: visible ones only, or any.
CXUIWindow* FirstWindow(bool all)
{
    std::vector<CXUIWindow*> windows;
    CXUIWindow::GetWindowList(windows);
    for (CXUIWindow* w : windows)
        if ((all || w->GetVisibility()) && !Contains(Forced(), w))
            return w;
    return nullptr;
}

} // namespace

void QuitCage()
{
    if (g_bHasUserRequestedQuit)
        return;
    // A file chooser that is up blocks every window and holds its caller in its modal loop: it answers
    // cancelled first, and the quit starts once its caller has taken that answer, as it would have
    // without the chooser (whichever road asked: its key, its menu, the reader's action).
    if (CageFileChooser::CancelThen([] { QuitCage(); }))
        return;
    g_bHasUserRequestedQuit = true;
    KolmResetQuitProtocol();
    // The platform asks the delegate once the loop turns; the delegate answers "later" and the ticks
    // do the rest.
    CageApplication::PerformOnMainThread([] { CageApplication::Terminate(); });
}

void CancelQuitCage()
{
    if (!g_bHasUserRequestedQuit)
        return;
    g_bHasUserRequestedQuit = false;
    KolmResetQuitProtocol();
    CageApplication::ReplyToApplicationShouldTerminate(false);
}

void KolmIdleTick()
{
    CXThread::Yield(0);
    CXTaskHost::GetCurrentThreadTaskHost()->IdleTasks();
    if (g_bHasUserRequestedQuit)
        KolmAdvanceQuitProtocol();
}

void KolmAdvanceQuitProtocol()
{
    if (!g_bHasUserRequestedQuit)
        return;
    if (CXUIWindow* window = FirstWindow(false)) {
        if (IsSheetWaitingForItsUser(window)) {
            // A sheet that was up before the quit (an agreement, a choice) asks nothing about quitting:
            // the quit goes on to the window it is shown on, whose "Close" takes it along or asks a
            // question of its own. Once that window was asked, its sheets wait for their user.
            CXUIWindow* carrier = static_cast<UIWindowSheet*>(window)->GetCarrierWindow();
            if (!carrier || Contains(ClosedOnce(), carrier))
                return;
            window = carrier;
        }
        if (!Contains(ClosedOnce(), window)) {
            ClosedOnce().emplace_back(window);
            (void)window->SendClose(); // a refusal shows on the window's next turn
            return;
        }
        // It refused "Close" last time. While it asks its user (a sheet on it) the quit waits; otherwise
        // it is forced, once.
        if (HasWaitingSheet(window))
            return;
        CXDebugPrint("QuitCage> a window refused \"Close\"; sending \"ForceClose\"");
        Forced().emplace_back(window);
        CXMessage message("ForceClose", window);
        (void)window->Message(message);
        return;
    }
    if (CXUIWindow* hidden = FirstWindow(true)) {
        Forced().emplace_back(hidden);
        CXMessage message("ForceClose", hidden);
        (void)hidden->Message(message);
        return;
    }
    // Every window is gone; the process stays (its loop running) while its hold says so.
    if (s_quitHold && s_quitHold())
        return;
    g_bHasUserRequestedQuit = false;
    KolmResetQuitProtocol();
    CageApplication::ReplyToApplicationShouldTerminate(true);
}

void KolmSetQuitHold(bool (*hold)()) { s_quitHold = hold; }

void KolmResetQuitProtocol()
{
    ClosedOnce().clear();
    Forced().clear();
}
