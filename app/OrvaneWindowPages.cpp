// The wizard's page factory: the one place that knows which page class serves which index. An index
// outside the sequence answers null, and HasPageKind tells the window to step over it.
#include "app/OrvaneWindow.h"
#include "app/OrvaneWindowAccountPage.h"
#include "app/OrvaneWindowCheckPatchPage.h"
#include "app/OrvaneWindowPatchPage.h"
#include "app/OrvaneWindowStreamPage.h"
#include "app/OrvaneWindowTargetPage.h"
#include "app/OrvaneWindowWelcomePage.h"

OrvaneWindowPage* OrvaneWindow::CreatePage(int32_t index, OrvaneWindow* window)
{
    switch (index) {
    case kWelcomePage:
        return new OrvaneWindowWelcomePage(window);
    case kTargetPage:
        return new OrvaneWindowTargetPage(window);
    case kAccountPage:
        return new OrvaneWindowAccountPage(window);
    case kStreamPage:
        return new OrvaneWindowStreamPage(window);
    case kCheckPatchPage:
        return new OrvaneWindowCheckPatchPage(window);
    case kPatchPage:
        return new OrvaneWindowPatchPage(window);
    default:
        return nullptr;
    }
}

bool OrvaneWindow::HasPageKind(int32_t index) { return index >= kWelcomePage && index <= kPatchPage; }
