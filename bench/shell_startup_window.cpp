// The start-up benchmark's program: the application shell and one empty window. At the window's first
// paint it prints the monotonic clock (CLOCK_MONOTONIC, nanoseconds) on a line of standard output and
// quits through the quit protocol.
#include "platform/qt/NSWindowCage.h"
#include "ui/CXUIWindow.h"
#include "ui/KolmApplicationShell.h"
#include "ui/NSApplicationDelegateKolm.h"

#include <cstdio>
#include <ctime>

int32_t g_didedProcessExitCode = 0;

bool dided_ProcessArgv(int argc, const char* const* argv)
{
    (void)argc;
    (void)argv;
    return true;
}

void dided_Main()
{
    NSWindowCage::SetPaintObserver([] {
        static bool s_painted = false;
        if (s_painted)
            return;
        s_painted = true;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        fflush(stdout);
        QuitCage();
    });
    auto* window = new CXUIWindow();
    window->SetBounds(100, 100, 400, 300, UIElement::kAlignNear, UIElement::kAlignNear);
    window->Init();
    window->SetVisibility(true);
}

void dided_Kill() {}

int main(int argc, char** argv) { return KolmApplicationMain(argc, argv); }
