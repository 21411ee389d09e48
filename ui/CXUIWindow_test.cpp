/*
 * Exercises top-level windows against the Qt platform layer with made-up screens: list order and
 * activation, closing, commands, style masks, coordinate conversion, placement and saved bounds. A
 * test creates windows with new and may simply leave them; the fixture's TearDown ends whatever
 * the global window list still holds and puts the screens and the framework version back.
 * Activation and frame changes come back from the platform as events, so a test pumps the event
 * queue before it checks them. The derived fixtures add two screens, and then a temporary settings
 * file, on top of the base set-up.
 */
#include "ui/CXUIWindow.h"

#include "concurrency/CXMainTickForTesting.h"
#include "concurrency/CXSafePointer.h"
#include "datanodes/DNMathDataTypes.h"
#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"
#include "foundation/CXDebugCapture.h"
#include "foundation/CXTestTemporary.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/CageScreen.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CageView.h"
#include "ui/CXUIControl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A window that records the messages it receives and can refuse "Close".
class JournalWindow : public CXUIWindow {
public:
    // With a null journal nothing is recorded, so a test can attach one later and keep the
    // messages of set-up and showing out of its expectations.
    explicit JournalWindow(std::vector<std::string>* journal = nullptr) : m_journal(journal) {}
    CXResultCode Message(const CXMessage& message) override
    {
        // Recorded before the refusal below, so a refused "Close" still appears in the journal.
        if (m_journal)
            m_journal->push_back(message.GetMessage().GetCString());
        // Refusing means answering OK without passing the message to the base class, so the result
        // code alone does not tell a sender whether the window closed.
        if (m_refuseClose && message.GetMessage() == "Close")
            return CXResultCode::OK;
        // The base call may end this window, as "ForceClose" does, so no member may be touched
        // after it.
        return CXUIWindow::Message(message);
    }
    using CXUIWindow::WindowDidBecomeKey;

    std::vector<std::string>* m_journal;
    bool m_refuseClose = false;
};

class CXUIWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves only this function; gtest then skips the test body but still runs
        // TearDown.
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CXMainTickForTesting::EnsureStarted();
        // One screen 1440 x 900 whose top 25 pixels belong to a panel.
        CageScreen::SetScreensForTesting({{Box2i(0, 0, 1440, 900), Box2i(0, 25, 1440, 900)}});
    }
    void TearDown() override
    {
        // Works on a copy of the list, because Kill takes windows out of the real one while the
        // loop runs.
        std::vector<CXUIWindow*> windows;
        CXUIWindow::GetWindowList(windows);
        for (CXUIWindow* w : windows)
            w->Kill();
        CageScreen::ResetScreensForTesting();
        // The style tests change this process-wide number; without the reset a later test would
        // compute its masks for an old framework.
        CXUIWindow::SetFrameworkVersionNumberForTesting(2299);
        // Lets events still queued by the killed windows run out here and not in the middle of the
        // next test.
        CageApplication::ProcessEventsForTesting();
    }

    template <class W = JournalWindow>
    W* MakeWindow(const Box2i& box, bool show = true)
    {
        // The caller gets a plain pointer and must not delete it: the window ends through Kill, a
        // close message or TearDown.
        auto* w = new W();
        w->SetBounds(box.left, box.top, box.right, box.bottom, UIElement::kAlignNear, UIElement::kAlignNear);
        w->Init();
        // Showing comes after Init because Init hides the window. With show false the window stays
        // in the list but counts as hidden.
        if (show)
            w->SetVisibility(true);
        return w;
    }

    static std::vector<CXUIWindow*> List()
    {
        // The order is front to back, so a comparison with this result checks stacking as well as
        // membership.
        std::vector<CXUIWindow*> windows;
        CXUIWindow::GetWindowList(windows);
        return windows;
    }
};

// --- The list -------------------------------------------------------------------------------------

TEST_F(CXUIWindowTest, NewWindowsStandInFrontAndTheKeyWindowMovesToTheFront)
{
    std::vector<std::string> journal;
    auto* first = new JournalWindow(&journal);
    auto* second = new JournalWindow();
    // Checked before Init: the constructor alone enters a window in the list, at the front.
    EXPECT_EQ(List(), std::vector<CXUIWindow*>({second, first}));
    first->Init();
    second->Init();
    // Init hides: no window is visible yet.
    EXPECT_EQ(CXUIWindow::GetFrontWindow(false), nullptr);
    // The argument true also admits hidden windows, which is why the same list gives null above
    // and a window here.
    EXPECT_EQ(CXUIWindow::GetFrontWindow(true), second);
    // Called directly, without the platform, to show that this one notification both reorders the
    // list and sends "activate".
    first->WindowDidBecomeKey();
    EXPECT_EQ(List(), std::vector<CXUIWindow*>({first, second}));
    EXPECT_EQ(journal, std::vector<std::string>({"activate"}));
}

TEST_F(CXUIWindowTest, ShowingAWindowMakesItKeyThroughThePlatform)
{
    std::vector<std::string> journalA, journalB;
    auto* a = new JournalWindow(&journalA);
    a->SetBounds(100, 100, 400, 300, UIElement::kAlignNear, UIElement::kAlignNear);
    a->Init();
    // Created second, b stands in front of a until a is shown, so a can lead the list below only
    // because it became key.
    auto* b = new JournalWindow(&journalB);
    b->SetBounds(500, 100, 800, 300, UIElement::kAlignNear, UIElement::kAlignNear);
    b->Init();
    a->SetVisibility(true);
    // The key change arrives as a platform event. Without this call the checks that follow could
    // run before the window has heard of it.
    CageApplication::ProcessEventsForTesting();
    EXPECT_TRUE(a->IsAppearingActive());
    EXPECT_EQ(CXUIWindow::GetFrontWindow(true), a);
    b->SetVisibility(true);
    CageApplication::ProcessEventsForTesting();
    EXPECT_TRUE(b->IsAppearingActive());
    EXPECT_FALSE(a->IsAppearingActive());
    EXPECT_EQ(List(), std::vector<CXUIWindow*>({b, a}));
    // The journals are compared whole, so an additional or repeated activation message would fail
    // the test too.
    EXPECT_EQ(journalA, std::vector<std::string>({"activate", "deactivate"}));
    EXPECT_EQ(journalB, std::vector<std::string>({"activate"}));
}

TEST_F(CXUIWindowTest, CloseAndForceCloseHideAndEndTheWindow)
{
    std::vector<std::string> journal;
    auto* refusing = MakeWindow(Box2i(0, 100, 300, 300));
    refusing->m_refuseClose = true;
    // Attached only after MakeWindow, so the journal starts with the first close request.
    refusing->m_journal = &journal;
    auto* plain = MakeWindow(Box2i(0, 100, 300, 300));
    // The safe pointers read false once their window is gone, which lets the test ask about a
    // window it may no longer dereference.
    CXSafePointer<CXUIWindow> plainPointer(plain);
    CXSafePointer<CXUIWindow> refusingPointer(refusing);

    EXPECT_EQ(plain->SendClose(), CXResultCode::OK);
    EXPECT_FALSE(plainPointer);
    EXPECT_EQ(List(), std::vector<CXUIWindow*>({refusing}));

    // The same OK as for the window that did close; only the pointer and the visibility show that
    // this one stayed.
    EXPECT_EQ(refusing->SendClose(), CXResultCode::OK);
    EXPECT_TRUE(refusingPointer);
    EXPECT_TRUE(refusing->GetVisibility());
    // "ForceClose" also passes through JournalWindow::Message but does not match the refusal
    // there, so it reaches the base class and ends the window.
    CXMessage force("ForceClose", refusing);
    EXPECT_EQ(refusing->Message(force), CXResultCode::OK);
    EXPECT_FALSE(refusingPointer);
    EXPECT_EQ(journal, std::vector<std::string>({"Close", "ForceClose"}));
}

TEST_F(CXUIWindowTest, CloseFrontWindowSkipsWhatCannotBeClosed)
{
    // With no window in the list there is nothing to close, and the answer is false.
    EXPECT_FALSE(CXUIWindow::CloseFrontWindow());
    std::vector<std::string> journal;
    auto* w = MakeWindow(Box2i(0, 100, 300, 300));
    w->m_journal = &journal;
    w->SetClosable(false);
    EXPECT_FALSE(CXUIWindow::CloseFrontWindow());
    // A window that is not closable is not even asked: no "Close" reaches it.
    EXPECT_TRUE(journal.empty());
    w->SetClosable(true);
    EXPECT_TRUE(CXUIWindow::CloseFrontWindow());
    EXPECT_TRUE(List().empty());
}

TEST_F(CXUIWindowTest, ThePlatformCloseButtonLetsTheElementDecide)
{
    std::vector<std::string> journal;
    auto* w = MakeWindow(Box2i(0, 100, 300, 300));
    w->m_journal = &journal;
    w->m_refuseClose = true;
    // The platform's close action must turn into a "Close" message and leave the platform window
    // standing when the element keeps it open.
    w->GetPlatformWindow()->PerformCloseForTesting();
    EXPECT_EQ(journal, std::vector<std::string>({"Close"}));
    EXPECT_TRUE(w->GetPlatformWindow()->IsVisible());
    w->m_refuseClose = false;
    // The same action with the refusal lifted empties the list, so the first attempt has left
    // nothing behind that blocks a second one.
    w->GetPlatformWindow()->PerformCloseForTesting();
    EXPECT_TRUE(List().empty());
}

TEST_F(CXUIWindowTest, WindowCommandsAreAnswered)
{
    auto* w = MakeWindow(Box2i(0, 100, 300, 300));
    // A status query carries the command's name as its string parameter. OK means the window
    // handles that command, NotImplemented that it does not.
    CXMessageStringParam minimize("update-command-status", nullptr, CXString("minimize-window"));
    CXMessageStringParam zoom("update-command-status", nullptr, CXString("zoom-window"));
    CXMessageStringParam other("update-command-status", nullptr, CXString("copy"));
    EXPECT_EQ(w->Message(minimize), CXResultCode::OK);
    EXPECT_EQ(w->Message(zoom), CXResultCode::OK);
    EXPECT_EQ(w->Message(other), CXResultCode::NotImplemented);
    CXMessage unknown("no-such-message", nullptr);
    EXPECT_EQ(w->Message(unknown), CXResultCode::NotImplemented);
    // Here the command name is the message itself, which carries the command out, whereas the
    // query above only asked about it.
    CXMessage zoomNow("zoom-window", nullptr);
    EXPECT_EQ(w->Message(zoomNow), CXResultCode::OK);
    EXPECT_TRUE(w->GetPlatformWindow()->IsZoomed());
}

// --- Style flags ----------------------------------------------------------------------------------

struct StyleCase {
    // Becomes the last part of the gtest name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    bool frame, closable, resizable, dialog, splash;
    int32_t frameworkVersion;
    // The complete mask, compared bit for bit, so an additional flag fails just as a missing one
    // does.
    uint32_t expected;
};

class CXUIWindowStyleTest : public CXUIWindowTest, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(CXUIWindowStyleTest, StyleMaskForTheFlags)
{
    const StyleCase& row = GetParam();
    // Set before the window exists, because the mask depends on it: the splash rows differ by
    // 0x8000 between 2299 and the two lower numbers.
    CXUIWindow::SetFrameworkVersionNumberForTesting(row.frameworkVersion);
    auto* w = new JournalWindow();
    w->SetHasWindowFrame(row.frame);
    w->SetClosable(row.closable);
    w->SetResizable(row.resizable);
    w->SetDialogAppearance(row.dialog);
    // Comes after the closable and resizable flags, which the splash rows set to true; their
    // expected masks lack those bits all the same, so the splash setting must win.
    if (row.splash)
        w->SetIsSplashWindow();
    if (row.splash) {
        // A splash window is never closable or resizable; the case sets its own dialog flag.
        w->SetDialogAppearance(row.dialog);
    }
    EXPECT_EQ(w->GetCocoaStyleMasks(0), row.expected);
    // The mask is already known before Init; Init must hand the same value on to the platform
    // window.
    w->Init();
    EXPECT_EQ(w->GetPlatformWindow()->GetStyleMask(), row.expected);
    // What Qt has of the mask is applied to the platform window.
    EXPECT_EQ(w->GetPlatformWindow()->IsFramelessForTesting(), (row.expected & 1) == 0);
    // A close button needs both low bits. For 0x100D, 0xD & 3 is 1, so the frame is there without
    // a button; for 0x1007 the result is 3 and the button shows.
    EXPECT_EQ(w->GetPlatformWindow()->HasCloseButtonForTesting(), (row.expected & 3) == 3);
    EXPECT_EQ(w->GetPlatformWindow()->IsFixedSizeForTesting(), (row.expected & 8) == 0);
}

// Each row changes little against "defaults", so a failure points at one flag. Without a frame the
// closable and resizable bits go as well: 0x100F becomes 0x1000. The dialog flag adds 0x100 with
// or without splash.
const StyleCase kStyleCases[] = {
    {"defaults", true, true, true, false, false, 2299, 0x100F},
    {"no_frame", false, true, true, false, false, 2299, 0x1000},
    {"not_closable", true, false, true, false, false, 2299, 0x100D},
    {"not_resizable", true, true, false, false, false, 2299, 0x1007},
    {"dialog", true, true, true, true, false, 2299, 0x110F},
    {"splash_modern", true, true, true, false, true, 2299, 0x9001},
    {"splash_old", true, true, true, false, true, 1265, 0x1001},
    {"splash_dialog_modern", true, true, true, true, true, 2299, 0x9101},
    {"splash_dialog_old", true, true, true, true, true, 1000, 0x1101},
};

// The lambda replaces gtest's running numbers with the row's name in the test's name.
INSTANTIATE_TEST_SUITE_P(Flags, CXUIWindowStyleTest, ::testing::ValuesIn(kStyleCases),
                         [](const ::testing::TestParamInfo<StyleCase>& info) { return std::string(info.param.name); });

// --- Coordinates ----------------------------------------------------------------------------------

TEST_F(CXUIWindowTest, BoxesConvertToPlatformRectanglesAgainstTheScreenHeight)
{
    auto* w = MakeWindow(Box2i(100, 50, 600, 450));
    // Screen height 900: content rectangle x 100, y 450, width 500, height 400.
    EXPECT_EQ(w->GetPlatformWindow()->GetContentRect(), CageFrame(100, 450, 500, 400));
    // Platform y counts from the bottom edge of the screen: 900 - 120 = 780, with height 120 - 20
    // = 100.
    w->SetBounds(10, 20, 210, 120, UIElement::kAlignNear, UIElement::kAlignNear);
    EXPECT_EQ(w->GetPlatformWindow()->GetContentRect(), CageFrame(10, 780, 200, 100));
    EXPECT_TRUE(w->InternalIsFrameSetByProgram());
    // SetFrame: the outer frame in top-left coordinates; the box (the content, inside the window
    // manager's frame) follows the platform's report.
    w->SetFrame(30, 40, 330, 240);
    // The box is updated from the platform's report, which arrives as an event.
    CageApplication::ProcessEventsForTesting();
    EXPECT_EQ(w->GetPlatformWindow()->GetFrame(), CageFrame(30, 900 - 240, 300, 200));
    CageFrame content = w->GetPlatformWindow()->GetContentRect();
    // Converts the content rectangle back instead of expecting fixed numbers, since the frame's
    // thickness depends on the window manager. With no frame at all, y 660 and height 200 would
    // give top 900 - 660 - 200 = 40.
    EXPECT_EQ(w->GetBox(), Box2i::FromPositionSize(content.x, 900 - content.y - content.height, content.width,
                                                   content.height));
}

// A native control with a plain view.
class PlainControl : public CXUIControl {
public:
    // Created at the origin with the control's size; the place inside the window is set
    // separately, as the frame checked in the next test shows.
    void CreateCarbonViewRef() override { m_nativeNSView = CageView::Create(CageFrame(0, 0, GetWidth(), GetHeight())); }
};

TEST_F(CXUIWindowTest, InitialisedChildrenShowInTheContentViewAndTakeTheFocus)
{
    auto* w = MakeWindow(Box2i(0, 100, 300, 300));
    auto* control = new PlainControl();
    control->SetBounds(10, 20, 110, 50, UIElement::kAlignNear, UIElement::kAlignNear);
    control->Init();
    w->AddChild(control);
    CageView* content = w->GetPlatformWindow()->GetContentView();
    ASSERT_EQ(content->GetSubviews().size(), 1u);
    EXPECT_EQ(content->GetSubviews()[0], control->GetCocoaNSViewInternal());
    // Bottom-left frame inside the 200-high content: y = 200 - 50.
    EXPECT_EQ(control->GetCocoaNSViewInternal()->GetFrame(), CageFrame(10, 150, 100, 30));
    control->SetKeyboardFocus();
    EXPECT_EQ(w->GetKeyboardFocus(), control);
    EXPECT_EQ(CXUIWindow::GetParentWindowForUIElement(control), w);
    // Adds the control's origin in the window: (10, 20) + (1, 2) = (11, 22).
    EXPECT_EQ(w->LocalToWindowVector(control, Vector2i(1, 2)), Vector2i(11, 22));
    // Giving the focus to the window itself takes it away from the control, and the window then
    // reports no focused element.
    w->SetKeyboardFocus();
    EXPECT_EQ(w->GetKeyboardFocus(), nullptr);
}

// A window without children has no native view of its own, an empty content view and no focused
// element, and it does not count as its own parent window.
TEST_F(CXUIWindowTest, ChildViewsGoIntoTheContentView)
{
    auto* w = MakeWindow(Box2i(0, 100, 300, 300));
    EXPECT_EQ(w->GetCocoaNSViewInternal(), nullptr);
    EXPECT_TRUE(w->GetPlatformWindow()->GetContentView()->GetSubviews().empty());
    EXPECT_EQ(w->GetKeyboardFocus(), nullptr);
    EXPECT_EQ(CXUIWindow::GetParentWindowForUIElement(w), nullptr);
}

// --- Placement ------------------------------------------------------------------------------------

class CXUIWindowPlacementTest : public CXUIWindowTest {
protected:
    void SetUp() override
    {
        // The base set-up installs its single screen, so it must run before the pair below
        // replaces it.
        CXUIWindowTest::SetUp();
        // A pair of screens: 1000 x 800 with a 25-pixel panel, and 800 x 600 to its right.
        CageScreen::SetScreensForTesting({{Box2i(0, 0, 1000, 800), Box2i(0, 25, 1000, 800)},
                                          {Box2i(1000, 0, 1800, 600), Box2i(1000, 0, 1800, 600)}});
    }
};

struct FitCase {
    const char* name;
    Box2i box;
    // False allows a box to stick out as long as enough of it stays reachable; true pushes it
    // inside the edges.
    bool clamp;
    Box2i expected;
};

class CXUIWindowFitTest : public CXUIWindowPlacementTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(CXUIWindowFitTest, FitsTheUnionOfTheVisibleAreas)
{
    // Without a platform window the box is the frame.
    JournalWindow w;
    // The fit changes the box in place, so it gets a copy of the const parameter.
    Box2i box = GetParam().box;
    // The lenient fit keeps a margin of 10. A left edge of 1795 lies beyond 1800 - 10, so the
    // right edge goes to 1790 and a box 300 wide starts at 1490. With clamping, a bottom of 900
    // moves up by 100 and a right edge of 2000 moves left by 200. The top stops at 10 in both
    // modes.
    w.FitWindowBoundsToScreen(box, GetParam().clamp);
    EXPECT_EQ(box, GetParam().expected);
}

// The union of the visible areas: left 0, top 0 (the second screen has no panel), right 1800, bottom 800.
const FitCase kFitCases[] = {
    {"inside_unchanged", Box2i(100, 100, 400, 300), false, Box2i(100, 100, 400, 300)},
    {"top_within_10_moves_down", Box2i(100, 4, 400, 204), false, Box2i(100, 10, 400, 210)},
    {"sticking_out_right_kept", Box2i(1700, 100, 2100, 300), false, Box2i(1700, 100, 2100, 300)},
    {"left_beyond_right_margin", Box2i(1795, 100, 2095, 300), false, Box2i(1490, 100, 1790, 300)},
    {"right_before_left_margin", Box2i(-300, 100, 5, 300), false, Box2i(10, 100, 315, 300)},
    {"top_near_bottom", Box2i(100, 795, 400, 995), false, Box2i(100, 590, 400, 790)},
    {"clamp_bottom_then_right", Box2i(1700, 700, 2000, 900), true, Box2i(1500, 600, 1800, 800)},
    {"clamp_left_and_top", Box2i(-50, -50, 250, 150), true, Box2i(0, 10, 300, 210)},
};

INSTANTIATE_TEST_SUITE_P(Boxes, CXUIWindowFitTest, ::testing::ValuesIn(kFitCases),
                         [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST_F(CXUIWindowPlacementTest, CentreOverAnotherWindow)
{
    // The odd width is deliberate: (101 - 50) / 2 is 25.5, so the edges fall at 25.5 and 75.5 and
    // are expected at 25 and 76.
    auto* big = MakeWindow(Box2i(0, 100, 101, 300));
    auto* small = new JournalWindow();
    // Lifts the minimum size so that it has no part in the numbers below.
    small->SetMinimumSize(0, 0);
    small->SetBounds(500, 500, 550, 520, UIElement::kAlignNear, UIElement::kAlignNear);
    small->Init();
    small->CenterWindow(big);
    EXPECT_EQ(small->GetBox().left, 25);
    EXPECT_EQ(small->GetBox().right, 76);
    EXPECT_EQ(small->GetBox().top, 100 + (200 - 20) / 2);
    small->CenterWindow(nullptr); // nothing
    EXPECT_EQ(small->GetBox().left, 25);
}

TEST_F(CXUIWindowPlacementTest, CascadeMovesAwayFromAnEqualBoxOnly)
{
    MakeWindow(Box2i(100, 100, 400, 300));
    // Never shown, so it occupies no place itself and only serves to call the method.
    auto* other = new JournalWindow();
    Box2i free(500, 100, 800, 300);
    other->CascadeIfNecessary(free);
    EXPECT_EQ(free, Box2i(500, 100, 800, 300));
    Box2i taken(100, 100, 400, 300);
    other->CascadeIfNecessary(taken);
    // One step is 50 to the right and 50 down. The new place overlaps the first window and is
    // still accepted: only an identical box counts as taken.
    EXPECT_EQ(taken, Box2i(150, 150, 450, 350));
    // A second window already there pushes it one step further.
    MakeWindow(Box2i(150, 150, 450, 350));
    Box2i again(100, 100, 400, 300);
    other->CascadeIfNecessary(again);
    EXPECT_EQ(again, Box2i(200, 200, 500, 400));
    other->Kill();
}

TEST_F(CXUIWindowPlacementTest, CascadeFallsBackWhenNoPlaceIsFree)
{
    // One screen just as big as the windows: every move comes back to the same place.
    CageScreen::SetScreensForTesting({{Box2i(0, 0, 300, 200), Box2i(0, 0, 300, 200)}});
    // The box sticks out on the right: the lenient first fit keeps it, every clamped fit and every
    // cascade step end at (0, 10, 300, 210), and both places are taken.
    MakeWindow(Box2i(100, 10, 400, 210));
    // Occupies the place at which all the clamped attempts end, so that the search finds nothing
    // free.
    MakeWindow(Box2i(0, 10, 300, 210));
    auto* other = new JournalWindow();
    Box2i box(100, 10, 400, 210);
    other->CascadeIfNecessary(box);
    // With no free place the box comes back as it went in, exactly over the first window.
    EXPECT_EQ(box, Box2i(100, 10, 400, 210));
    other->Kill();
}

TEST_F(CXUIWindowPlacementTest, FindIgnoresFlaggedBoxesHiddenWindowsAndTheSkippedOne)
{
    auto* shown = MakeWindow(Box2i(100, 100, 400, 300));
    MakeWindow(Box2i(500, 100, 800, 300), false);
    EXPECT_EQ(CXUIWindow::FindVisibleWindowWithBounds(Box2i(100, 100, 400, 300), nullptr), shown);
    // The second argument names a window to leave out, so that a window looking for a place does
    // not collide with itself.
    EXPECT_EQ(CXUIWindow::FindVisibleWindowWithBounds(Box2i(100, 100, 400, 300), shown), nullptr);
    EXPECT_EQ(CXUIWindow::FindVisibleWindowWithBounds(Box2i(500, 100, 800, 300), nullptr), nullptr);
    // A box flagged empty matches no window.
    EXPECT_EQ(CXUIWindow::FindVisibleWindowWithBounds(Box2i::Empty(), nullptr), nullptr);
}

TEST_F(CXUIWindowPlacementTest, StepsStopWithoutScreens)
{
    // Replaces the fixture's two screens with none, so there is no visible area to measure
    // against.
    CageScreen::SetScreensForTesting({});
    JournalWindow w;
    Box2i box(0, 0, 10, 10);
    // No step is ever refused without a screen: there is no edge, and the box stays.
    w.AdjustWindowBoundsInStepsWhileOnScreen(box, Vector2i(50, 50));
    EXPECT_EQ(box, Box2i(0, 0, 10, 10));
    // A box fits nothing without a screen.
    w.FitWindowBoundsToScreen(box, true);
    EXPECT_EQ(box, Box2i(0, 0, 10, 10));
}

// --- Settings -------------------------------------------------------------------------------------

class CXUIWindowSettingsTest : public CXUIWindowPlacementTest {
protected:
    void SetUp() override
    {
        // Brings the two-screen set-up, which the expected boxes below lie well inside.
        CXUIWindowPlacementTest::SetUp();
        // The application's start gives the translators their type ids.
        DNTranslatorInit();
        std::string pattern = CXTestTemporaryPattern("kolm-window-settings-XXXXXX");
        // mkdtemp replaces the X characters inside the string itself, so the folder's real name is
        // known only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_path = m_folder + "/settings.txt";
    }
    void TearDown() override
    {
        // The windows must go first, because killing one can save its settings to the file; the
        // file goes next, since rmdir removes only an empty folder.
        CXUIWindowPlacementTest::TearDown();
        unlink(m_path.c_str());
        rmdir(m_folder.c_str());
    }
    CXApplicationSettingsRef Open()
    {
        // A new settings object on every call, but on the same path, so two calls meet through the
        // file.
        CXApplicationSettingsRef settings = CXApplicationSettingsRef::SwallowNew(new CXApplicationSettings());
        settings->Open(CXFilePath(m_path.c_str()));
        return settings;
    }

    std::string m_folder;
    std::string m_path;
};

TEST_F(CXUIWindowSettingsTest, BoundsSurviveAWindowAndTheFile)
{
    {
        auto* w = MakeWindow(Box2i(100, 100, 400, 300));
        w->LoadSettings(CXString("main"), Open());
        EXPECT_EQ(w->GetBox(), Box2i(100, 100, 400, 300)); // nothing saved: only cascaded
        w->SetBounds(220, 130, 720, 530, UIElement::kAlignNear, UIElement::kAlignNear);
        w->Kill(); // saves
    }

    // Starts from a clearly different box, so the expected one can only come from the saved
    // settings.
    auto* again = MakeWindow(Box2i(0, 50, 100, 100));
    again->LoadSettings(CXString("main"), Open());
    EXPECT_EQ(again->GetBox(), Box2i(220, 130, 720, 530));
}

TEST_F(CXUIWindowSettingsTest, StoredBoxGrowsToTheMinimumOrKeepsAFixedSize)
{
    CXApplicationSettingsRef settings = Open();
    DNValueRef tree = DNValueRef::SwallowNew(new DNMemoryValue());
    // Version 0 is the one that gets restored; the test after this one shows that 1 is ignored.
    tree->SetByKey(DNRawData("version"), DNRawData::FromInt(0));
    DNRawData bounds;
    (void)DNTranslate(bounds, Box2i(200, 200, 240, 300));
    tree->SetByKey(DNRawData("bounds"), bounds);
    settings->SetSettingsByLabel(CXString("narrow"), tree);

    auto* resizable = MakeWindow(Box2i(0, 100, 500, 400));
    resizable->SetMinimumSize(100, 20);
    resizable->LoadSettings(CXString("narrow"), settings);
    // The stored box is 40 wide and the minimum 100, so the missing 60 is shared between both
    // sides; the height of 100 already suffices.
    EXPECT_EQ(resizable->GetBox(), Box2i(170, 200, 270, 300)); // widened 30 on each side
    resizable->Kill();

    auto* fixed = MakeWindow(Box2i(0, 100, 140, 200));
    fixed->SetResizable(false);
    fixed->LoadSettings(CXString("narrow"), settings);
    // Centre x is 220 for the stored box (200 to 240) and also for the widened one (170 to 270),
    // so 220 - 70 = 150 and 220 + 70 = 290 hold even if the first window's Kill saved its box
    // under this label.
    EXPECT_EQ(fixed->GetBox(), Box2i(150, 200, 290, 300)); // its own 140 x 100, centred on the stored box
}

TEST_F(CXUIWindowSettingsTest, OtherVersionsRestoreNothingAndNullSettingsAreReported)
{
    CXApplicationSettingsRef settings = Open();
    DNValueRef tree = DNValueRef::SwallowNew(new DNMemoryValue());
    tree->SetByKey(DNRawData("version"), DNRawData::FromInt(1));
    DNRawData bounds;
    (void)DNTranslate(bounds, Box2i(200, 200, 400, 400));
    tree->SetByKey(DNRawData("bounds"), bounds);
    settings->SetSettingsByLabel(CXString("later"), tree);
    auto* w = MakeWindow(Box2i(10, 100, 310, 300));
    w->LoadSettings(CXString("later"), settings);
    // The stored bounds are well formed, so the version alone makes the window keep its own box.
    EXPECT_EQ(w->GetBox(), Box2i(10, 100, 310, 300));

    // Must exist before the call below so that the debug break is caught and can be checked.
    CXDebugCapture capture;
    auto* other = MakeWindow(Box2i(10, 100, 310, 300));
    other->LoadSettings(CXString("x"), CXApplicationSettingsRef());
    EXPECT_TRUE(capture.HasBreak("Dereferenced NULL CXAutoReference"));
}

} // namespace
