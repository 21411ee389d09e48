/*
 * Tests UICustomControl by recording what reaches it and comparing the record with an exact
 * expected list. Recorder controls write their overridden calls into one journal shared by a test,
 * so the order across parents and children is checked as well as the content. The fixture builds
 * either a control with a view of its own, with or without a window, or a child drawn by its
 * parent; much of the input is then fed through the control's view client. Tests clear the journal
 * between steps, so an expected list covers just the calls since the last clear. TearDown kills
 * what the fixture built and checks that the view mappings are back at their starting number.
 */
#include "ui/UICustomControl.h"

#include "foundation/CXDebugCapture.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/CageMouseCapture.h"
#include "platform/qt/CagePasteboard.h"
#include "platform/qt/CageTestApplication.h"
#include "ui/CXMessageUserActionEvent.h"
#include "ui/CXMessageWindowChangedEvent.h"
#include "ui/CXUIWindow.h"
#include "ui/CageGraf.h"
#include "ui/KolmSoupDrag.h"
#include "ui/UICCDragMessage.h"
#include "ui/UICustomControlScrollEvent.h"
#include "ui/UITestControls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Journal = std::vector<std::string>;

// The journal without the paints the platform asked for meanwhile.
Journal WithoutDraws(Journal journal)
{
    // Matches the suffix, so draws of any recorder are removed whatever its name, and the other
    // entries keep their order.
    std::erase_if(journal, [](const std::string& s) { return s.ends_with(":draw"); });
    return journal;
}

std::string Pt(const Vector2i& p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }

// A custom control that writes what reaches it into a journal shared by a test's controls.
class Recorder : public UICustomControl {
public:
    Recorder(const char* name, Journal* journal) : m_name(name), m_journal(journal) {}

    bool Track(Vector2i p, const KeyboardModifiers& m, UICCTrackingEventKind kind) override
    {
        // The note is written before the base class runs, so a parent's entry stands ahead of
        // whatever the base class passes on to its children. The kind appears as its number: press
        // is track0, drag track2, release track4 and move track6.
        Note("track" + std::to_string(kind) + Pt(p));
        return UICustomControl::Track(p, m, kind);
    }
    // Recorded only; unlike most overrides here, this one does not go on to the base class.
    // GainedFocus does the same.
    void MouseEnter(const Vector2i& p) override { Note("enter" + Pt(p)); }
    void MouseExit() override
    {
        Note("exit");
        UICustomControl::MouseExit();
    }
    void GainedFocus() override { Note("+focus"); }
    void LostFocus() override
    {
        Note("-focus");
        UICustomControl::LostFocus();
    }
    void Draw(CageGraf* graf) override
    {
        Note("draw");
        UICustomControl::Draw(graf);
    }
    void DispatchScroll(const UICustomControlScrollEvent& e) override
    {
        Note("scroll" + Pt(e.point));
        // The journal holds just the point, so the whole event is copied here for tests that check
        // the deltas.
        m_scrolls.push_back(e);
        UICustomControl::DispatchScroll(e);
    }
    void Activated(bool active) override
    {
        Note(active ? "active" : "inactive");
        UICustomControl::Activated(active);
    }
    bool ContextualMenuClick(Vector2i p, Vector2i s) override
    {
        Note("context" + Pt(p));
        (void)s;
        return UICustomControl::ContextualMenuClick(p, s);
    }
    bool Text(unsigned short* text, unsigned int bytes, const KeyboardModifiers& m) override
    {
        // The length is in bytes, and only the first code unit is noted: the value 31 with a
        // length of 2 gives "text31". With a length of 0 the pointer is not read and 0 is noted.
        Note("text" + std::to_string(bytes ? text[0] : 0));
        return UICustomControl::Text(text, bytes, m);
    }

    void Note(const std::string& what) { m_journal->push_back(m_name + ":" + what); }

    std::string m_name;
    // Borrowed, not owned: Note writes through it on each recorded call, so the journal must
    // outlive the control.
    Journal* m_journal;
    std::vector<UICustomControlScrollEvent> m_scrolls;
};

// A drawing context without a platform context that records the boxes painted and the clips pushed.
class RecordingGraf : public CageGraf {
public:
    void PaintBox(const Box2i& box, const CXColor&) override { m_painted.push_back(box); }
    void PushClipRegion(const CageRegion& region, const Vector2i& offset) override
    {
        // Only the bounding box of the region is kept, so a region of several parts is recorded as
        // the one box around them.
        m_clips.push_back(region.GetBounds());
        m_offsets.push_back(offset);
    }
    // Pops leave the lists alone: m_clips and m_offsets are a log of all pushes in paint order,
    // not a stack of what is in force.
    void PopClipRegion() override {}

    std::vector<Box2i> m_painted;
    std::vector<Box2i> m_clips;
    std::vector<Vector2i> m_offsets;
};

// Holds the journal and the root or window of one test. TearDown kills whichever of the two is
// set, so a test that kills one itself must set its pointer to null.
class UICustomControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application has to exist before a test creates native views or windows, so a failure
        // here ends the test at once.
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        // The count is compared with this starting value and not with zero, so mappings that
        // existed before the test do not matter.
        m_mappings = NativeUIElement::CountNSViewMappings();
    }
    void TearDown() override
    {
        if (m_root)
            m_root->Kill();
        if (m_window)
            m_window->Kill();
        // Deletions still queued are carried out before the count, or a view waiting for its
        // deletion could show up as a leftover mapping.
        CageView::FlushDeferredDeletionsForTesting();
        EXPECT_EQ(NativeUIElement::CountNSViewMappings(), m_mappings);
    }

    // A native custom control, initialised and then added to a native root (so it gets a view).
    Recorder* MakeNative(const char* name, int width, int height)
    {
        // Call this once per test: a second call would replace m_root, and TearDown would kill
        // only the later root.
        m_root = new TestPlainControl();
        m_root->SetBounds(0, 0, 400, 400, UIElement::kAlignNear, UIElement::kAlignNear);
        m_root->Init();
        auto* c = new Recorder(name, &m_journal);
        c->SetBounds(0, 0, width, height, UIElement::kAlignNear, UIElement::kAlignNear);
        c->Init();
        m_root->AddChild(c);
        return c;
    }
    // A plain window: it offers its children the native family itself, so an initialised custom
    // control added to it gets a view of its own.
    static CXUIWindow* MakeWindow() { return new CXUIWindow(); }
    // A visible window holding a native custom control.
    Recorder* MakeNativeInWindow(const char* name, int width, int height)
    {
        m_window = MakeWindow();
        m_window->SetBounds(40, 40, 440, 440, UIElement::kAlignNear, UIElement::kAlignNear);
        m_window->Init();
        auto* c = new Recorder(name, &m_journal);
        c->SetBounds(0, 0, width, height, UIElement::kAlignNear, UIElement::kAlignNear);
        c->Init();
        m_window->AddChild(c);
        m_window->SetVisibility(true);
        // Showing the window leads to paints and activation. Those events are run now and their
        // entries cleared, so that a test starts with an empty journal.
        CageApplication::ProcessEventsForTesting();
        m_journal.clear();
        return c;
    }
    // A parent-drawn child: added first, initialised after.
    Recorder* AddDrawn(UIElement* parent, const char* name, const Box2i& box)
    {
        auto* c = new Recorder(name, &m_journal);
        // The box is given by its edges, not by a size: Box2i(40, 40, 100, 100) is a child 60 wide
        // and 60 high.
        c->SetBounds(box.left, box.top, box.right, box.bottom, UIElement::kAlignNear, UIElement::kAlignNear);
        parent->AddChild(c, nullptr);
        c->Init();
        return c;
    }

    Journal m_journal;
    TestPlainControl* m_root = nullptr;
    CXUIWindow* m_window = nullptr;
    uint64_t m_mappings = 0;
};

TEST_F(UICustomControlTest, NativeOrParentDrawnFollowsTheOrderOfInitAndAddChild)
{
    Recorder* native = MakeNative("n", 200, 200);
    EXPECT_FALSE(native->IsParentDrawn());
    ASSERT_NE(native->GetCustomView(), nullptr);
    // Comparing the superview shows that the view was really placed in the root's view, not merely
    // created.
    EXPECT_EQ(native->GetCustomView()->GetSuperview(), GetUIElementCocoaNSView(m_root));

    // Added to a custom control before Init: drawn by the parent.
    Recorder* drawn = AddDrawn(native, "d", Box2i(0, 0, 10, 10));
    EXPECT_TRUE(drawn->IsParentDrawn());
    EXPECT_EQ(drawn->GetCustomView(), nullptr);
    // Initialised first, then added to a native custom control: native.
    auto* late = new Recorder("l", &m_journal);
    late->Init();
    native->AddChild(late);
    EXPECT_FALSE(late->IsParentDrawn());
    ASSERT_NE(late->GetCustomView(), nullptr);
    // The new view belongs inside the view of its native parent, not beside it in the root.
    EXPECT_EQ(late->GetCustomView()->GetSuperview(), native->GetCustomView());
    // Under a parent-drawn control everything is parent-drawn, whatever the order.
    auto* deep = new Recorder("x", &m_journal);
    deep->Init();
    drawn->AddChild(deep);
    EXPECT_TRUE(deep->IsParentDrawn());
    EXPECT_EQ(deep->GetCustomView(), nullptr);
}

// The two children overlap between 40 and 60 on both axes. The one painted last lies on top there,
// so it must also be the one that is hit; changing one order without the other would send clicks
// to a covered child.
TEST_F(UICustomControlTest, TheFirstChildIsPaintedLastAndHitFirst)
{
    Recorder* native = MakeNative("n", 200, 200);
    Recorder* a = AddDrawn(native, "a", Box2i(10, 10, 60, 60));
    Recorder* b = AddDrawn(native, "b", Box2i(40, 40, 100, 100));
    // The tree's AddChild(child) puts a new child first; AddDrawn appends, so a is first.
    ASSERT_EQ(native->GetFirstChild(), a);
    RecordingGraf graf;
    // Draw is called directly with the recording context. The control is in no window, so the
    // journal can be compared without filtering out other paints.
    native->Draw(&graf);
    EXPECT_EQ(m_journal, (Journal{"n:draw", "b:draw", "a:draw"}));
    // The background first, then each child clipped to its box with its own offset.
    ASSERT_EQ(graf.m_clips.size(), 2u);
    // Clips are logged in paint order, so index 0 belongs to b and index 1 to a, the reverse of
    // the child order.
    EXPECT_EQ(graf.m_clips[1], Box2i(10, 10, 60, 60));
    EXPECT_EQ(graf.m_offsets[0], Vector2i(40, 40));
    EXPECT_EQ(native->FindParentDrawnChildAtPoint(Vector2i(50, 50)), a);
    EXPECT_EQ(native->FindParentDrawnChildAtPoint(Vector2i(80, 80)), b);
    EXPECT_EQ(native->FindParentDrawnChildAtPoint(Vector2i(5, 5)), nullptr);
    // A hidden child is neither drawn nor hit.
    a->SetVisibility(false);
    EXPECT_EQ(native->FindParentDrawnChildAtPoint(Vector2i(50, 50)), b);
}

// Checks that the hit test and the region kinds agree for the same control as its hint, its
// children and its origin change.
TEST_F(UICustomControlTest, RegionsFollowTheCompositingHint)
{
    Recorder* native = MakeNative("n", 200, 200);
    Recorder* holder = AddDrawn(native, "h", Box2i(0, 0, 100, 100));
    holder->SetCompositingHint(UICustomControlBase::kCompositingHintTransparent);
    // Transparent and without children: never hit, and its Draw paints no background.
    EXPECT_EQ(native->FindParentDrawnChildAtPoint(Vector2i(50, 50)), nullptr);
    EXPECT_TRUE(holder->GetControlRegion(UICustomControlBase::kRegionMouse).IsEmpty());
    RecordingGraf graf;
    holder->Draw(&graf);
    EXPECT_TRUE(graf.m_painted.empty());
    // Hit only inside its own children, which may be scrolled by its origin.
    Recorder* inner = AddDrawn(holder, "i", Box2i(20, 20, 40, 40));
    // The search goes one level at a time: the native control answers with its direct child, and
    // that child has to be asked again to reach the inner one.
    EXPECT_EQ(native->FindParentDrawnChildAtPoint(Vector2i(30, 30)), holder);
    EXPECT_EQ(holder->FindParentDrawnChildAtPoint(Vector2i(30, 30)), inner);
    EXPECT_EQ(native->FindParentDrawnChildAtPoint(Vector2i(50, 50)), nullptr);
    EXPECT_EQ(holder->GetControlRegion(UICustomControlBase::kRegionSecond).GetBounds(), Box2i(20, 20, 40, 40));
    holder->SetOrigin(Vector2i(0, 10));
    // The origin is subtracted from the children's boxes: (20, 20)-(40, 40) less (0, 10) is (20,
    // 10)-(40, 30).
    EXPECT_EQ(holder->GetControlRegion(UICustomControlBase::kRegionMouse).GetBounds(), Box2i(20, 10, 40, 30));
    // Hint 3: the whole box takes the mouse, the second kind is the children's.
    holder->SetCompositingHint(UICustomControlBase::kCompositingHintTransparentBackground);
    EXPECT_EQ(holder->GetControlRegion(UICustomControlBase::kRegionMouse).GetBounds(), Box2i(0, 0, 100, 100));
    EXPECT_EQ(holder->GetControlRegion(UICustomControlBase::kRegionSecond).GetBounds(), Box2i(20, 10, 40, 30));
}

// A press chooses the tracked child, and the drags and the release after it go there wherever the
// mouse is. A control can therefore count on a release for a press it received.
TEST_F(UICustomControlTest, TrackingStaysWithThePressedChild)
{
    Recorder* native = MakeNative("n", 200, 200);
    Recorder* a = AddDrawn(native, "a", Box2i(0, 0, 50, 50));
    Recorder* b = AddDrawn(native, "b", Box2i(100, 0, 150, 50));
    (void)a;
    (void)b;
    NSViewCustomControlClient* view = native->GetViewClientForTesting();
    view->ViewTrack(Vector2i(10, 10), KeyboardModifiers(), kTrackPress);
    view->ViewTrack(Vector2i(120, 10), KeyboardModifiers(), kTrackDrag);
    view->ViewTrack(Vector2i(130, 10), KeyboardModifiers(), kTrackRelease);
    // The drag at (120, 10) and the release at (130, 10) lie over b, yet both go to a, which took
    // the press. The focus arrives before the press itself.
    EXPECT_EQ(m_journal, (Journal{"n:track0(10,10)", "a:+focus", "a:track0(10,10)", "n:track2(120,10)",
                                  "a:track2(120,10)", "n:track4(130,10)", "a:track4(130,10)"}));
    // The next press makes b the tracked child (and moves the emulated focus).
    m_journal.clear();
    view->ViewTrack(Vector2i(110, 20), KeyboardModifiers(), kTrackPress);
    EXPECT_EQ(native->GetTrackedChild(), b);
    // The child gets the point in its own coordinates: b begins at x = 100, so (110, 20) becomes
    // (10, 20). The old child loses the focus before the new one gains it, and both come before
    // the press.
    EXPECT_EQ(m_journal, (Journal{"n:track0(110,20)", "a:-focus", "b:+focus", "b:track0(10,20)"}));
}

TEST_F(UICustomControlTest, MovesReachOnlyChildrenThatTrackMouseMovements)
{
    Recorder* native = MakeNativeInWindow("n", 200, 200);
    Recorder* a = AddDrawn(native, "a", Box2i(0, 0, 50, 50));
    Recorder* b = AddDrawn(native, "b", Box2i(100, 0, 150, 50));
    a->SetDoesTrackMouseMovements(true);
    // Only a asked for movements, so b adds nothing to the count. The view keeps a tracking area
    // while the count is above zero.
    EXPECT_EQ(native->GetChildrenTrackingMouseMovements(), 1u);
    EXPECT_TRUE(native->GetCustomView()->HasTrackingArea());
    NSViewCustomControlClient* view = native->GetViewClientForTesting();
    view->ViewTrack(Vector2i(10, 5), KeyboardModifiers(), kTrackMove);
    view->ViewTrack(Vector2i(110, 5), KeyboardModifiers(), kTrackMove);
    // Moves do not make a child the tracked one; that is left to a press.
    EXPECT_EQ(native->GetTrackedChild(), nullptr);
    // The second move lies over b, which does not track movements: a is told that the mouse left,
    // and b hears nothing.
    EXPECT_EQ(m_journal, (Journal{"n:track6(10,5)", "a:enter(10,5)", "a:track6(10,5)", "n:track6(110,5)", "a:exit"}));
    (void)b;
    // Hiding the tracking child withdraws its count; showing it brings it back.
    a->SetVisibility(false);
    EXPECT_EQ(native->GetChildrenTrackingMouseMovements(), 0u);
    EXPECT_FALSE(native->GetCustomView()->HasTrackingArea());
    a->SetVisibility(true);
    EXPECT_EQ(native->GetChildrenTrackingMouseMovements(), 1u);
}

// The platform knows one focused view. Below it each control remembers its focused child, and this
// test follows that chain as it is built, changed at its end and taken down.
TEST_F(UICustomControlTest, EmulatedFocusRunsDownTheChainAndBackUp)
{
    Recorder* native = MakeNativeInWindow("n", 200, 200);
    Recorder* parent = AddDrawn(native, "p", Box2i(0, 0, 100, 100));
    Recorder* grandchild = AddDrawn(parent, "g", Box2i(0, 0, 50, 50));
    Recorder* sibling = AddDrawn(parent, "s", Box2i(50, 0, 100, 50));
    m_journal.clear();
    grandchild->SetKeyboardFocus();
    EXPECT_EQ(native->GetFocusedChild(), parent);
    EXPECT_EQ(parent->GetFocusedChild(), grandchild);
    EXPECT_TRUE(native->GetCustomView()->IsFirstResponder());
    // Only the control at the end of the chain has the keyboard focus; those above it merely lead
    // to it.
    EXPECT_TRUE(grandchild->HasKeyboardFocus());
    EXPECT_FALSE(parent->HasKeyboardFocus());
    EXPECT_FALSE(native->HasKeyboardFocus());
    // The native view takes the platform's focus; the chain below it is emulated.
    EXPECT_EQ(m_journal, (Journal{"n:+focus", "p:+focus", "g:+focus"}));

    // Sideways: the old child is told first.
    m_journal.clear();
    sibling->SetKeyboardFocus();
    // The native control and the parent do not appear, because both stay in the chain when the
    // focus moves between two children of the same parent.
    EXPECT_EQ(m_journal, (Journal{"g:-focus", "s:+focus"}));
    EXPECT_TRUE(sibling->HasKeyboardFocus());

    // The native view resigns: the chain is told from the top down and emptied.
    m_journal.clear();
    auto* other = new Recorder("o", &m_journal);
    other->SetBounds(200, 200, 300, 300, UIElement::kAlignNear, UIElement::kAlignNear);
    other->Init();
    m_window->AddChild(other);
    // This control was initialised before it was added to the window, so it has a view of its own,
    // and focusing it takes the platform's focus away from the first one.
    other->SetKeyboardFocus();
    // The whole old chain hears of the loss before the new control hears of its gain.
    EXPECT_EQ(m_journal, (Journal{"n:-focus", "p:-focus", "s:-focus", "o:+focus"}));
    EXPECT_EQ(native->GetFocusedChild(), nullptr);
    EXPECT_EQ(parent->GetFocusedChild(), nullptr);
    EXPECT_FALSE(sibling->HasKeyboardFocus());
}

TEST_F(UICustomControlTest, FocusAskedForWithoutAWindowIsTakenWhenTheViewArrives)
{
    m_window = MakeWindow();
    m_window->SetBounds(40, 40, 440, 440, UIElement::kAlignNear, UIElement::kAlignNear);
    m_window->Init();
    m_window->SetVisibility(true);
    // A native control whose view lies in a view that is not in the window yet.
    auto* holder = new TestPlainControl();
    holder->SetBounds(0, 0, 100, 100, UIElement::kAlignNear, UIElement::kAlignNear);
    holder->Init();
    auto* c = new Recorder("c", &m_journal);
    c->SetBounds(0, 0, 50, 50, UIElement::kAlignNear, UIElement::kAlignNear);
    c->Init();
    holder->AddChild(c);
    ASSERT_NE(c->GetCustomView(), nullptr);
    // The view has no window to be focused in yet, so the wish is only remembered as pending.
    c->SetKeyboardFocus();
    EXPECT_TRUE(c->HasPendingKeyboardFocus());
    EXPECT_FALSE(c->HasKeyboardFocus());
    // Adding the holder brings the control's view into the window along with it. The pending wish
    // is then fulfilled and cleared, without a second call to SetKeyboardFocus.
    m_window->AddChild(holder);
    EXPECT_FALSE(c->HasPendingKeyboardFocus());
    EXPECT_TRUE(c->HasKeyboardFocus());
    // A control that stops accepting the focus gives it up.
    c->SetDoesAcceptKeyboardFocus(false);
    EXPECT_FALSE(c->HasKeyboardFocus());
    EXPECT_FALSE(c->HasPendingKeyboardFocus());
}

// A parent-drawn child has no view to register drop types on, so its flavours are counted in each
// parent up to the native control, whose view registers them. The counts let one child go without
// withdrawing a flavour that another still needs.
TEST_F(UICustomControlTest, DropFlavoursOfChildrenAreCountedUpToTheView)
{
    Recorder* native = MakeNative("n", 200, 200);
    Recorder* holder = AddDrawn(native, "h", Box2i(0, 0, 100, 100));
    Recorder* a = AddDrawn(holder, "a", Box2i(0, 0, 10, 10));
    a->SetAsDragAndDropTarget({CXString("filepath")});
    EXPECT_EQ(native->GetCustomView()->GetRegisteredDraggedTypes(), (std::vector<CXString>{CXString("text/uri-list")}));
    Recorder* b = AddDrawn(holder, "b", Box2i(20, 0, 30, 10));
    b->SetAsDragAndDropTarget({CXString("filepath"), CXString("TEXT")});
    EXPECT_EQ(native->GetChildDragFlavors().at(CXString("filepath")), 1u);  // one contribution of the holder
    // Counts are per direct child: the holder has two children that take files, while the native
    // control sees one contributor, the holder.
    EXPECT_EQ(holder->GetChildDragFlavors().at(CXString("filepath")), 2u);
    a->Kill();
    // One child still offers both flavours, so the death of the other changes nothing in the
    // view's list.
    EXPECT_EQ(native->GetCustomView()->GetRegisteredDraggedTypes().size(), 2u);
    b->Kill();
    EXPECT_TRUE(native->GetCustomView()->GetRegisteredDraggedTypes().empty());
    EXPECT_TRUE(native->GetChildDragFlavors().empty());
    // The control's own flavours come first, in the order given.
    native->SetAsDragAndDropTarget({CXString("TEXT"), CXString("filepath")});
    EXPECT_EQ(native->GetCustomView()->GetRegisteredDraggedTypes(),
              (std::vector<CXString>{CXString("text/plain"), CXString("text/uri-list")}));
    native->SetAsDragAndDropTarget({});
    EXPECT_TRUE(native->GetCustomView()->GetRegisteredDraggedTypes().empty());
}

TEST_F(UICustomControlTest, InvalidationMarksExactlyTheFlippedRectangle)
{
    // The view must be in a visible window for the paints to take place. Paints already due are
    // run and their rectangles discarded before each check, so that only the invalidated part is
    // left to compare.
    Recorder* native = MakeNativeInWindow("n", 100, 100);
    NSViewCustomControl* view = native->GetCustomView();
    view->DisplayIfNeeded();
    CageApplication::ProcessEventsForTesting();
    (void)view->TakePaintedRectsForTesting();
    // The content box (10, 20)-(30, 50): the view's y-up rectangle (10, 50, 20, 30), Qt's (10, 20, 20, 30).
    native->Invalidate(Box2i(10, 20, 30, 50));
    view->DisplayIfNeeded();
    EXPECT_EQ(view->TakePaintedRectsForTesting(), (std::vector<CageFrame>{CageFrame(10, 20, 20, 30)}));
    // Scrolled by (0, 5): the same content box shows 5 pixels higher.
    native->SetOrigin(Vector2i(0, 5));
    // Changing the origin can cause paints of its own, which are run and discarded before the next
    // check.
    CageApplication::ProcessEventsForTesting();
    (void)view->TakePaintedRectsForTesting();
    native->Invalidate(Box2i(10, 20, 30, 50));
    view->DisplayIfNeeded();
    EXPECT_EQ(view->TakePaintedRectsForTesting(), (std::vector<CageFrame>{CageFrame(10, 15, 20, 30)}));
    // A parent-drawn child at (40, 40) marks its own box in the parent, scrolled likewise.
    Recorder* child = AddDrawn(native, "c", Box2i(40, 40, 60, 60));
    CageApplication::ProcessEventsForTesting();
    (void)view->TakePaintedRectsForTesting();
    child->Invalidate(Box2i(0, 0, 5, 5));
    view->DisplayIfNeeded();
    // The child's corner is at (40, 40) in the parent's content, and the parent's origin of (0, 5)
    // moves it up to (40, 35).
    EXPECT_EQ(view->TakePaintedRectsForTesting(), (std::vector<CageFrame>{CageFrame(40, 35, 5, 5)}));
    // Outside the visible part: nothing.
    uint64_t before = view->GetDisplayRequestCountForTesting();
    native->Invalidate(Box2i(0, 200, 10, 210));
    // The child is 20 by 20, so this box lies outside it. In the parent it would be (70, 65)-(80,
    // 75), inside the 100 by 100 view, so the child's own bounds must be what stops it.
    child->Invalidate(Box2i(30, 30, 40, 40));
    EXPECT_EQ(view->GetDisplayRequestCountForTesting(), before);
}

TEST_F(UICustomControlTest, ScrollsReachTheChildUnderThePointInItsCoordinates)
{
    Recorder* native = MakeNative("n", 200, 200);
    Recorder* child = AddDrawn(native, "c", Box2i(10, 20, 110, 120));
    child->SetOrigin(Vector2i(0, 5));
    UICustomControlScrollEvent e;
    e.point = Vector2i(15, 30);
    native->DispatchScroll(e);
    // Going down, the child's corner is subtracted and its origin added: (15, 30) less (10, 20) is
    // (5, 10), plus (0, 5) is (5, 15).
    EXPECT_EQ(m_journal, (Journal{"n:scroll(15,30)", "c:scroll(5,15)"}));
}

// Follows the remainders from the view's wheel call to the delivered event. An event is delivered
// for each wheel call, even when its whole part is still 0.
TEST_F(UICustomControlTest, WheelDeltasAccumulateIntoWholePointsAndLines)
{
    Recorder* native = MakeNativeInWindow("n", 200, 200);
    NSViewCustomControlClient* view = native->GetViewClientForTesting();
    for (int i = 0; i < 3; ++i)
        view->ViewScrollWheel(Vector2f(0, 0.4f), true, Vector2i(1, 2));
    ASSERT_EQ(native->m_scrolls.size(), 3u);
    EXPECT_EQ(native->m_scrolls[0].wholePoints.y, 0);
    EXPECT_EQ(native->m_scrolls[1].wholePoints.y, 0);
    // The third 0.4 brings the sum to 1.2, so one whole point is handed out and about 0.2 stays.
    // The lines are at about 0.075, still short of one.
    EXPECT_EQ(native->m_scrolls[2].wholePoints.y, 1);
    EXPECT_EQ(native->m_scrolls[2].lines.y, 0);
    EXPECT_TRUE(native->m_scrolls[2].precise);
    EXPECT_EQ(native->m_scrolls[2].point, Vector2i(1, 2));
    // One wheel notch: 16 points, 16 whole points and one line (the fractions carried so far stay).
    view->ViewScrollWheel(Vector2f(0, 16.0f), false, Vector2i(1, 2));
    // About 0.2 and 16 make 16.2, which gives 16 points; about 0.075 and 1 make 1.075, which gives
    // one line.
    EXPECT_EQ(native->m_scrolls[3].wholePoints.y, 16);
    EXPECT_EQ(native->m_scrolls[3].lines.y, 1);
    EXPECT_FALSE(native->m_scrolls[3].precise);
    native->Kill();  // its remainders go with it
    m_window->Kill();
    // The window is already killed, so the pointer is cleared to keep TearDown from killing it
    // again.
    m_window = nullptr;
    UICustomControlScrollEvent probe;
    Vector2i whole;
    (void)probe;
    // The remainders are shared by the whole process, so a count of zero also needs earlier tests
    // to have left none behind.
    EXPECT_EQ(UICustomControlScrollEvent::CountAccumulatedScrollDeltasForTesting(), 0u);
    (void)whole;
}

TEST_F(UICustomControlTest, KeysAndTheRightButtonBecomeActionEvents)
{
    Recorder* native = MakeNative("n", 200, 200);
    std::vector<std::string> actions;
    native->AddMessageHandler([&](const CXMessage& m) {
        // The handler sees other messages of the control too; the cast picks out the action
        // events, and the rest are answered with OK and not recorded.
        if (auto* a = dynamic_cast<const CXMessageUserActionEvent*>(&m))
            actions.push_back(std::to_string(a->GetDescriptor()) + "/" + std::to_string(a->GetCode()) + "/" +
                              std::to_string(a->GetModifiers().value) + Pt(a->GetPoint()));
        return CXResultCode::OK;
    });
    NSViewCustomControlClient* view = native->GetViewClientForTesting();
    view->ViewKeyAction(true, 1.0, 125, KeyboardModifiers(KeyboardModifiers::kShift));
    view->ViewKeyAction(false, 1.1, -1, KeyboardModifiers());
    view->ViewRightButtonAction(true, 2.0, Vector2i(7, 8));
    view->ViewContextualMenuClick(Vector2i(7, 8), Vector2i(100, 200));
    view->ViewRightButtonAction(false, 2.1, Vector2i(7, 8));
    // An entry reads descriptor/code/modifiers(point). The code is unsigned, so a key code of -1
    // appears as 4294967295, and key events carry no position and show (0,0). The menu click is
    // not an action event and is found in the journal instead.
    EXPECT_EQ(actions, (std::vector<std::string>{"4/125/2(0,0)", "5/4294967295/0(0,0)", "2/1/0(7,8)", "3/1/0(7,8)"}));
    EXPECT_EQ(m_journal, (Journal{"n:context(7,8)"}));
    // Text goes down the emulated focus chain.
    Recorder* child = AddDrawn(native, "c", Box2i(0, 0, 10, 10));
    child->SetKeyboardFocus();
    m_journal.clear();
    unsigned short down = 31;
    // The 2 is the length in bytes of one code unit. The result is false because neither control
    // consumes the text.
    EXPECT_FALSE(view->ViewText(&down, 2, KeyboardModifiers()));
    EXPECT_EQ(m_journal, (Journal{"n:text31", "c:text31"}));
}

// Follows one drag through enter, move, drop and leave. Enter chooses the target under the mouse,
// which then gets the moves and the leave, while the drop itself goes to the native control.
TEST_F(UICustomControlTest, DropsGoToTheChildUnderTheMouseAndAreReceivedByTheControl)
{
    Recorder* native = MakeNative("n", 200, 200);
    Recorder* child = AddDrawn(native, "c", Box2i(50, 50, 100, 100));
    child->SetAsDragAndDropTarget({CXString("TEXT")});
    std::vector<std::string> seen;
    auto record = [&](const char* who, uint32_t answer) {
        // The name and the answer are copied because the returned handler outlives this call; the
        // list is held by reference so that both handlers write into the same one.
        return [&seen, who, answer](const CXMessage& m) {
            auto* d = dynamic_cast<const UICCDragMessage*>(&m);
            if (!d)
                return CXResultCode::NotImplemented;
            // The action is noted before the handler sets its own, so the entry shows the value
            // passed in and the call's result shows the answer.
            seen.push_back(std::string(who) + ":" + m.GetMessage().GetCString() + ":" +
                           std::to_string(d->GetSoup()->GetRecipientAction()) + Pt(d->GetPoint()) +
                           (d->IsFromOutside() ? "out" : "in"));
            if (answer)
                d->GetSoup()->SetRecipientAction(static_cast<KolmSoupDrag::ActionEnum>(answer));
            return CXResultCode::OK;
        };
    };
    child->AddMessageHandler(record("c", 8));
    native->AddMessageHandler(record("n", 0));
    CXAutoReference<CagePasteboard> data = CagePasteboard::Open("h25-drop-test");
    NSViewCustomControlClient* view = native->GetViewClientForTesting();
    ASSERT_TRUE(view->ViewTakesPartInDrags());
    EXPECT_EQ(view->ViewDrag(NSViewCustomControlClient::kDragEnter, data.Get(), Vector2i(60, 60), false, 2), 8u);
    EXPECT_EQ(native->GetDragTarget(), child);
    // The point (10, 10) is outside the child's box, yet the child chosen on entry still answers
    // with 8.
    EXPECT_EQ(view->ViewDrag(NSViewCustomControlClient::kDragWithin, data.Get(), Vector2i(10, 10), false, 1), 8u);
    // The native control's handler sets no action, so the 1 passed in comes back unchanged.
    EXPECT_EQ(view->ViewDrag(NSViewCustomControlClient::kDragReceive, data.Get(), Vector2i(61, 61), false, 1), 1u);
    view->ViewDrag(NSViewCustomControlClient::kDragLeave, nullptr, Vector2i(), false, 0);
    EXPECT_EQ(native->GetDragTarget(), nullptr);
    // The point stays in the native control's coordinates; the child is not hit-tested again.
    EXPECT_EQ(seen, (std::vector<std::string>{"c:Drag-Enter:2(60,60)out", "c:Drag-Within:1(10,10)out",
                                              "n:Drag-Receive:1(61,61)out", "c:Drag-Leave:0(0,0)out"}));
    // Without a target, moves answer nothing.
    EXPECT_EQ(view->ViewDrag(NSViewCustomControlClient::kDragWithin, data.Get(), Vector2i(1, 1), false, 1), 0u);
}

TEST_F(UICustomControlTest, ActivationArrivesOnceAndFollowsTheKeyWindow)
{
    Recorder* native = MakeNativeInWindow("n", 100, 100);
    // The rest of the test depends on this window being the key one, so it stops here if it is
    // not.
    ASSERT_TRUE(native->GetCustomView()->IsWindowKey());
    // Wanting activation before its view reaches the key window: told once, when it arrives.
    auto* early = new Recorder("e", &m_journal);
    early->SetBounds(200, 0, 250, 50, UIElement::kAlignNear, UIElement::kAlignNear);
    early->SetDoesWantActivatedMessage(true);
    early->Init();
    m_window->AddChild(early);
    CageApplication::ProcessEventsForTesting();
    EXPECT_EQ(WithoutDraws(m_journal), (Journal{"e:active"}));
    m_journal.clear();
    native->SetDoesWantActivatedMessage(true);
    // The window is already key, so setting the flag tells the control at once, without any events
    // being run.
    EXPECT_EQ(m_journal, (Journal{"n:active"}));
    EXPECT_TRUE(native->IsAppearingActive());
    // A parent-drawn child hears it through its parent, from the next change on.
    Recorder* child = AddDrawn(native, "c", Box2i(0, 0, 10, 10));
    child->SetDoesWantActivatedMessage(true);
    EXPECT_EQ(native->GetChildrenWantingActivation(), 1u);

    m_journal.clear();
    auto* other = MakeWindow();
    other->SetBounds(500, 40, 600, 140, UIElement::kAlignNear, UIElement::kAlignNear);
    other->Init();
    other->SetVisibility(true);
    CageApplication::ProcessEventsForTesting();
    m_journal = WithoutDraws(m_journal);
    // Sorted because the order in which the controls are told is not part of this check, only who
    // is told and how often.
    std::sort(m_journal.begin(), m_journal.end());
    // The child does not appear: it has not yet been told that it is active.
    EXPECT_EQ(m_journal, (Journal{"e:inactive", "n:inactive"}));
    m_journal.clear();
    other->Kill();
    // With the other window gone, showing this one again makes it key, and now the child is told
    // too.
    m_window->SetVisibility(true);
    CageApplication::ProcessEventsForTesting();
    m_journal = WithoutDraws(m_journal);
    std::sort(m_journal.begin(), m_journal.end());
    EXPECT_EQ(m_journal, (Journal{"c:active", "e:active", "n:active"}));
    // A control that wants nothing hears nothing, and asking it is reported.
    CXDebugCapture capture;
    Recorder* quiet = AddDrawn(native, "q", Box2i(20, 0, 30, 10));
    (void)quiet->IsAppearingActive();
    EXPECT_TRUE(capture.HasBreak("custom control is not flagged to receive activation messages"));
}

// The mouse is captured only while the control has the keyboard focus and the input method asks
// for it. The observer sees each capture as true and each release as false, so the list shows that
// the two stay paired.
TEST_F(UICustomControlTest, TheCapturedMouseFollowsTheInputMethodAndTheFocus)
{
    Recorder* native = MakeNativeInWindow("n", 100, 100);
    std::vector<bool> captures;
    CageMouseCapture::SetObserverForTesting([&](bool c) { captures.push_back(c); });
    // Without the focus the kind changes but nothing is captured, and nothing released after.
    native->SetInputMethod(kUICCInputMethodCapturedMouse);
    EXPECT_FALSE(native->HasActiveLowLevelFocus());
    native->SetInputMethod(kUICCInputMethodNone);
    EXPECT_TRUE(captures.empty());
    // With the focus: captured; switching to low-level input shows the cursor and stays active.
    native->SetKeyboardFocus();
    ASSERT_TRUE(native->HasKeyboardFocus());
    native->SetInputMethod(kUICCInputMethodCapturedMouse);
    EXPECT_TRUE(native->HasActiveLowLevelFocus());
    native->SetInputMethod(kUICCInputMethodLowLevel);
    EXPECT_TRUE(native->HasActiveLowLevelFocus());
    // One capture and one release: the change to low-level input lets the mouse go, although the
    // low-level focus remains active.
    EXPECT_EQ(captures, (std::vector<bool>{true, false}));
    // Leaving the parent stops an active method.
    native->SetInputMethod(kUICCInputMethodCapturedMouse);
    native->RemoveFromParent();
    EXPECT_FALSE(native->HasActiveLowLevelFocus());
    EXPECT_EQ(CageMouseCapture::GetCaptureDepth(), 0);
    // The observer refers to a local list, so it must be removed before the test returns.
    CageMouseCapture::SetObserverForTesting(nullptr);
    // Once removed from its parent, the control is no longer in the tree that TearDown kills, so
    // the test kills it itself.
    native->Kill();
}

// A control in no window must still be able to hand out a context to measure with.
TEST_F(UICustomControlTest, TheMeasuringContextHasPixelsToMeasureWith)
{
    Recorder* native = MakeNative("n", 10, 10);
    CXAutoReference<CageGraf> graf = native->GetCageGraf();
    ASSERT_TRUE(graf);
    EXPECT_NE(graf->GetCGContextRef(), nullptr);
    // The clip is 32 by 32, neither the 1 by 1 box passed in nor the 10 by 10 size of the control.
    EXPECT_EQ(graf->GetClip(Box2i(0, 0, 1, 1)), Box2i(0, 0, 32, 32));
}

}  // namespace
