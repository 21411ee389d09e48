/*
 * Exercises a tree of UIElements through the class's public interface: layout, tree edits,
 * visibility notices, hit testing, coordinate conversion, message routing and the default
 * appearance. Elements mostly live on the heap and go away with their root's Kill(), so pointers
 * into a tree are dead after that call. Recorder elements write what happens to them into a vector
 * owned by the test, which is then compared entry by entry, so the order of events is checked as
 * well as their number. Reports of misuse are read from a CXDebugCapture, which has to exist
 * before the call that is expected to report.
 */
#include "ui/UIElement.h"

#include "foundation/CXDebugCapture.h"
#include "ui/UIAppearance.h"
#include "ui/UICustomControlGeneric.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A root that shows itself, as a window does: its own flag is its hierarchy visibility.
class TestRoot : public UIElement {
public:
    // Without this override the root would answer false, and the visibility tests below could not
    // get a notice out of any element under it.
    bool IsHierarchyVisible() override { return m_visible; }
};

// Records what happens to it in a shared journal.
class Recorder : public UIElement {
public:
    Recorder(const char* name, std::vector<std::string>* journal) : m_name(name), m_journal(journal) {}
    // Runs during Kill(), so the journal must outlive the element; the tests declare the vector in
    // the same scope and kill the tree before leaving it.
    ~Recorder() override { m_journal->push_back(std::string("~") + m_name); }
    void NotifyHierarchyVisibilityChanged(bool visible) override
    {
        // The entry is written before the base implementation runs, so whatever the base call sets
        // off lands after it in the journal; the tests expect an ancestor's entry ahead of its
        // descendants'.
        m_journal->push_back(m_name + (visible ? "+" : "-"));
        UIElement::NotifyHierarchyVisibilityChanged(visible);
    }
    void UpdateBounds() override
    {
        // Counts calls, whether or not the box ends up different, so a test can tell that a layout
        // pass skipped this element.
        ++m_updates;
        UIElement::UpdateBounds();
    }

    std::string m_name;
    std::vector<std::string>* m_journal;
    int m_updates = 0;
};

std::vector<UIElement*> Children(const UIElement* parent)
{
    std::vector<UIElement*> out;
    // Follows the sibling links from the first child, so the result runs from the topmost child to
    // the lowest and is empty when there are none.
    for (UIElement* c = parent->GetFirstChild(); c; c = c->GetNextSibling())
        out.push_back(c);
    return out;
}

UIElement* MakeRoot(int width, int height)
{
    auto* root = new TestRoot();
    // Near alignment on both axes makes the box independent of a parent, which a root does not
    // have. The caller ends the returned root with Kill().
    root->SetBounds(0, 0, width, height, UIElement::kAlignNear, UIElement::kAlignNear);
    root->Init();
    return root;
}

// --- Layout table ---------------------------------------------------------------------------------

struct LayoutCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    int parentWidth, parentHeight;
    // The edges as handed to SetBounds. An edge measured from the parent's right or bottom is
    // negative when it lies inside the parent: -10 in a parent 400 wide is x 390.
    int l, t, r, b;
    // Alignment modes as plain integers, so that the table can also hold a value without an
    // enumerator.
    int h, v;
    int minW, minH;
    bool follow;
    int x, y, width, height;
    // Expected territory. For a stretched axis it is the two margins plus the minimum size: edges
    // 10 and -10 give 20, and with a minimum width of 50 they give 70.
    int territoryWidth, territoryHeight;
};

class UIElementLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(UIElementLayoutTest, BoxAndTerritory)
{
    const LayoutCase& c = GetParam();
    UIElement* root = MakeRoot(c.parentWidth, c.parentHeight);
    auto* child = new UIElement();
    child->SetMinimumSize(c.minW, c.minH);
    child->SetBoundsFollowParent(c.follow);
    // The enum has a fixed underlying type, so casting 7 is well defined although no enumerator
    // has that value.
    child->SetBounds(c.l, c.t, c.r, c.b, static_cast<UIElement::BoundsAlignmentEnum>(c.h),
                     static_cast<UIElement::BoundsAlignmentEnum>(c.v));
    root->AddChild(child);
    child->Init();
    EXPECT_EQ(child->GetX(), c.x);
    EXPECT_EQ(child->GetY(), c.y);
    EXPECT_EQ(child->GetWidth(), c.width);
    EXPECT_EQ(child->GetHeight(), c.height);
    int tw = 0, th = 0;
    child->GetTerritory(tw, th);
    EXPECT_EQ(tw, c.territoryWidth);
    EXPECT_EQ(th, c.territoryHeight);
    root->Kill();
}

// The values are positional and follow the field order of LayoutCase. FarFromRight: the left edge
// is 400 - 110 = 290 and the right 400 - 10 = 390, so the width is 100, and the territory is 110
// because the left edge lies that far from the parent's right. NotFollowingKeepsEdges leaves the
// box at the raw edges, x -110 and y 10, yet the territory still follows the far mode as minus the
// left or top edge, which gives a height of -10 without clamping. An unknown mode places the box
// like the near mode, but its territory is the bare minimum size.
const LayoutCase kLayoutCases[] = {
    {"NearNear", 400, 300, 10, 20, 110, 50, 0, 0, 0, 0, true, 10, 20, 100, 30, 110, 50},
    {"FarFromRight", 400, 300, -110, 10, -10, 40, 1, 0, 0, 0, true, 290, 10, 100, 30, 110, 40},
    {"StretchWide", 400, 300, 10, 10, -10, 40, 2, 0, 0, 0, true, 10, 10, 380, 30, 20, 40},
    {"StretchWideWithMinimum", 400, 300, 10, 10, -10, 40, 2, 0, 50, 0, true, 10, 10, 380, 30, 70, 40},
    {"FarFromBottom", 400, 300, 0, -50, 100, 0, 0, 1, 0, 0, true, 0, 250, 100, 50, 100, 50},
    {"StretchTall", 400, 300, 0, 10, 100, -10, 0, 2, 0, 0, true, 0, 10, 100, 280, 100, 20},
    {"MinimumWidthWins", 400, 300, 0, 0, 100, 20, 0, 0, 120, 0, true, 0, 0, 120, 20, 120, 20},
    {"MinimumHeightWins", 400, 300, 0, 0, 100, 20, 0, 0, 0, 40, true, 0, 0, 100, 40, 100, 40},
    {"NotFollowingKeepsEdges", 400, 300, -110, 10, -10, 40, 1, 1, 0, 0, false, -110, 10, 100, 30, 110, -10},
    {"UnknownModeTerritoryIsMinimum", 400, 300, 5, 5, 25, 25, 7, 7, 3, 4, true, 5, 5, 20, 20, 3, 4},
};

INSTANTIATE_TEST_SUITE_P(Table, UIElementLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(UIElementLayout, ChildrenThatDependOnTheSizeFollowTheParent)
{
    std::vector<std::string> journal;
    UIElement* root = MakeRoot(400, 300);
    auto* panel = new UIElement();
    // Zero edges with stretch on both axes make the panel exactly as large as the root, so a
    // resize of the root has to pass through the panel to reach the two recorders.
    panel->SetBounds(0, 0, 0, 0, UIElement::kAlignStretch, UIElement::kAlignStretch);
    root->AddChild(panel);
    panel->Init();
    auto* farChild = new Recorder("far", &journal);
    farChild->SetBounds(-110, -40, -10, -10, UIElement::kAlignFar, UIElement::kAlignFar);
    auto* nearChild = new Recorder("near", &journal);
    nearChild->SetBounds(10, 10, 50, 50, UIElement::kAlignNear, UIElement::kAlignNear);
    panel->AddChild(farChild);
    panel->AddChild(nearChild);
    farChild->Init();
    nearChild->Init();
    // 400 - 110 = 290 and 300 - 40 = 260 for the near corner, 400 - 10 = 390 and 300 - 10 = 290
    // for the far one.
    EXPECT_EQ(farChild->GetBox(), Box2i(290, 260, 390, 290));

    // Adding and initialising may already have updated the child, so only the change from here on
    // counts.
    int nearUpdates = nearChild->m_updates;
    root->SetBounds(0, 0, 600, 500, UIElement::kAlignNear, UIElement::kAlignNear);
    EXPECT_EQ(panel->GetBox(), Box2i(0, 0, 600, 500));
    EXPECT_EQ(farChild->GetBox(), Box2i(490, 460, 590, 490));
    // A plain element transmits only to children whose box depends on its size.
    EXPECT_EQ(nearChild->m_updates, nearUpdates);
    root->Kill();
}

TEST(UIElementLayout, SameBoundsTwiceDoesNothingEvenUninitialised)
{
    std::vector<std::string> journal;
    auto* e = new Recorder("e", &journal);
    e->SetBounds(1, 2, 3, 4, UIElement::kAlignNear, UIElement::kAlignFar);
    // A snapshot instead of a fixed number: the test asks only that the second, identical call
    // adds no update.
    int updates = e->m_updates;
    e->SetBounds(1, 2, 3, 4, UIElement::kAlignNear, UIElement::kAlignFar);
    EXPECT_EQ(e->m_updates, updates);
    e->Kill();
}

// --- Tree -----------------------------------------------------------------------------------------

TEST(UIElementTree, AddChildOrders)
{
    UIElement* root = MakeRoot(100, 100);
    auto* a = new UIElement();
    auto* b = new UIElement();
    auto* c = new UIElement();
    root->AddChild(a);
    root->AddChild(b);
    root->AddChild(c);
    // The one-argument AddChild puts the newcomer in front, so adding a, b, c reads back as c, b,
    // a.
    EXPECT_EQ(Children(root), (std::vector<UIElement*>{c, b, a}));

    UIElement* other = MakeRoot(100, 100);
    auto* x = new UIElement();
    auto* y = new UIElement();
    auto* z = new UIElement();
    // A null second argument appends at the end, the opposite of the one-argument form; z then
    // goes directly before y, giving x, z, y.
    EXPECT_EQ(other->AddChild(x, nullptr), x);
    EXPECT_EQ(other->AddChild(y, nullptr), y);
    EXPECT_EQ(other->AddChild(z, y), z);
    EXPECT_EQ(Children(other), (std::vector<UIElement*>{x, z, y}));

    // Moving an element between parents takes it out of the first list.
    EXPECT_EQ(root->AddChild(z, nullptr), z);
    EXPECT_EQ(Children(other), (std::vector<UIElement*>{x, y}));
    EXPECT_EQ(Children(root), (std::vector<UIElement*>{c, b, a, z}));
    // Before itself: it stays where it is.
    EXPECT_EQ(root->AddChild(b, b), b);
    EXPECT_EQ(Children(root), (std::vector<UIElement*>{c, b, a, z}));
    // No child has been given an identifier yet, so a default one matches them equally and the
    // first in list order, c, is the answer.
    EXPECT_EQ(root->GetChildByID(CXString()), c);
    b->SetIdentifier("bee");
    EXPECT_EQ(root->GetChildByID("bee"), b);
    EXPECT_EQ(root->GetChildByID("none"), nullptr);
    root->Kill();
    other->Kill();
}

TEST(UIElementTree, RefusedAdditionsChangeNothing)
{
    CXDebugCapture capture;
    UIElement* root = MakeRoot(100, 100);
    auto* a = new UIElement();
    auto* a1 = new UIElement();
    root->AddChild(a);
    a->AddChild(a1);

    // The root is the grandparent of a1, so this link would close a ring; the next call tries the
    // shortest ring, an element under itself.
    EXPECT_EQ(a1->AddChild(root), nullptr);
    EXPECT_EQ(a1->AddChild(a1), nullptr);
    // One matching report satisfies this check, so the null results above are what prove that both
    // calls were refused.
    EXPECT_TRUE(capture.HasBreak("UIElement::AddChild> loop"));
    EXPECT_EQ(root->GetParent(), nullptr);
    EXPECT_EQ(a->GetParent(), root);

    EXPECT_EQ(root->AddChild(nullptr), nullptr);
    EXPECT_TRUE(capture.HasBreak("UIElement::AddChild> null child"));

    // The element to insert before belongs to another list: linking there would corrupt both lists.
    UIElement* other = MakeRoot(100, 100);
    auto* stranger = new UIElement();
    other->AddChild(stranger);
    auto* y = new UIElement();
    a->AddChild(y);
    // Drops the earlier reports, so that the check after the next call can be met only by that
    // call.
    capture.Clear();
    EXPECT_EQ(root->AddChild(y, stranger), nullptr);
    EXPECT_TRUE(capture.HasBreak("'before' is not a child"));
    // The refusal has to come before y is unlinked from its old parent; otherwise y would end up
    // in no list at all.
    EXPECT_EQ(y->GetParent(), a);
    EXPECT_EQ(Children(a), (std::vector<UIElement*>{y, a1}));
    EXPECT_EQ(Children(other), (std::vector<UIElement*>{stranger}));
    EXPECT_EQ(Children(root), (std::vector<UIElement*>{a}));
    root->Kill();
    other->Kill();
}

// The journal holds only destructor entries: the top element is a plain root, so nothing in this
// tree is hierarchy-visible and no visibility notice is due. A child's own children go before it,
// hence a1 ahead of a.
TEST(UIElementTree, KillEndsChildrenFirstToLastThenTheElement)
{
    std::vector<std::string> journal;
    auto* p = new Recorder("p", &journal);
    auto* a = new Recorder("a", &journal);
    auto* b = new Recorder("b", &journal);
    auto* c = new Recorder("c", &journal);
    auto* a1 = new Recorder("a1", &journal);
    p->AddChild(a, nullptr);
    p->AddChild(b, nullptr);
    p->AddChild(c, nullptr);
    a->AddChild(a1);
    CXSafePointer<UIElement> watch(b);
    // Elements outside this test may be alive, so the count is compared as a difference: p, a, b,
    // c and a1 make 5.
    uint64_t live = UIElement::CountLiveElements();
    p->Kill();
    EXPECT_EQ(journal, (std::vector<std::string>{"~a1", "~a", "~b", "~c", "~p"}));
    EXPECT_FALSE(watch);
    EXPECT_EQ(UIElement::CountLiveElements(), live - 5);
}

TEST(UIElementTree, DeletingWithoutKillOrphansTheChildren)
{
    CXDebugCapture capture;
    auto* p = new UIElement();
    auto* c = new UIElement();
    p->AddChild(c);
    // Bypasses Kill() on purpose. The child survives with its parent pointer cleared, so it does
    // not point at freed memory and can be ended by itself below.
    delete p;
    EXPECT_TRUE(capture.HasBreak("List not empty"));
    EXPECT_EQ(c->GetParent(), nullptr);
    c->Kill();
}

TEST(UIElementTree, DebugCheckLeaksNamesEveryLiveElement)
{
    CXDebugCapture capture;
    UIElement::DebugCheckLeaks();
    // Elements alive before this test would also cause the report, so the state found here is the
    // baseline for the last check.
    bool hadLeaks = capture.HasBreak("we have leaked UIElements");
    auto* e = new UIElement();
    capture.Clear();
    UIElement::DebugCheckLeaks();
    char address[32];
    // Formats the pointer with %p to match the report's text; %p requires a void pointer, hence
    // the cast.
    snprintf(address, sizeof address, "%p", static_cast<void*>(e));
    EXPECT_TRUE(capture.HasPrint(std::string("leaked ") + address + " (P9UIElement)"));
    EXPECT_TRUE(capture.HasBreak("we have leaked UIElements"));
    e->Kill();
    capture.Clear();
    UIElement::DebugCheckLeaks();
    EXPECT_EQ(capture.HasBreak("we have leaked UIElements"), hadLeaks);
}

TEST(UIElementTree, SuppressionCountNeverGoesNegative)
{
    CXDebugCapture capture;
    // On the stack, so it must not be killed, since Kill() deletes the element; with no children,
    // plain destruction is enough.
    UIElement e;
    e.InternalSuppressNotifications(1);
    EXPECT_TRUE(e.InternalShouldSuppressNotifications());
    // 1 - 2 would leave -1. The report alone does not show that the count went back to 0; the last
    // step does, because from -1 an increase of 1 would reach only 0 and suppress nothing.
    e.InternalSuppressNotifications(-2);
    EXPECT_TRUE(capture.HasBreak("UIElement::InternalSuppressNotifications> unbalanced"));
    EXPECT_FALSE(e.InternalShouldSuppressNotifications());
    e.InternalSuppressNotifications(1);
    EXPECT_TRUE(e.InternalShouldSuppressNotifications());
}

TEST(UIElementTree, SecondInitIsReported)
{
    CXDebugCapture capture;
    auto* e = new UIElement();
    e->Init();
    e->Init();
    EXPECT_TRUE(capture.HasBreak("UIElement::Init> already initialised"));
    // Both reports are expected: the second Init() reports itself and still goes on to
    // CreateSystemContext, which reports in turn.
    EXPECT_TRUE(capture.HasBreak("UIElement::CreateSystemContext> already has system context"));
    e->Kill();
}

// --- Visibility -----------------------------------------------------------------------------------

TEST(UIElementVisibility, NoticesReachExactlyTheElementsWhoseVisibilityChanged)
{
    std::vector<std::string> journal;
    auto* root = new TestRoot();
    auto* p = new Recorder("p", &journal);
    auto* a = new Recorder("a", &journal);
    auto* a1 = new Recorder("a1", &journal);
    auto* b = new Recorder("b", &journal);
    auto* b1 = new Recorder("b1", &journal);
    // Hidden before it joins the tree, so b and the later b1 start out invisible below a visible
    // parent.
    b->SetVisibility(false);
    root->AddChild(p);
    p->AddChild(b, nullptr);
    p->AddChild(a, nullptr);
    a->AddChild(a1);
    b->AddChild(b1);
    EXPECT_FALSE(b1->IsHierarchyVisible());
    EXPECT_TRUE(a1->IsHierarchyVisible());
    // Joining a visible tree already gives notices, which are not the subject of the next check.
    journal.clear();

    p->SetVisibility(false);
    // b and b1 are missing because b's own flag had hidden them already, so nothing changed for
    // them.
    EXPECT_EQ(journal, (std::vector<std::string>{"p-", "a-", "a1-"}));
    journal.clear();
    // Hiding inside an invisible subtree changes nobody's hierarchy visibility.
    a->SetVisibility(false);
    EXPECT_TRUE(journal.empty());
    // Must come before p is shown again: with a's flag still off, a and a1 would get no notice in
    // the next step.
    a->SetVisibility(true);
    EXPECT_TRUE(journal.empty());
    p->SetVisibility(true);
    EXPECT_EQ(journal, (std::vector<std::string>{"p+", "a+", "a1+"}));
    journal.clear();
    b->SetVisibility(true);
    EXPECT_EQ(journal, (std::vector<std::string>{"b+", "b1+"}));
    journal.clear();

    // Leaving and joining a visible tree.
    a->RemoveFromParent();
    EXPECT_EQ(journal, (std::vector<std::string>{"a-", "a1-"}));
    journal.clear();
    p->AddChild(a);
    EXPECT_EQ(journal, (std::vector<std::string>{"a+", "a1+"}));
    journal.clear();
    root->SetVisibility(false);
    // The list under p began as b, a, but a was added again in front, so its branch is told first.
    // The root is no Recorder and leaves no entry.
    EXPECT_EQ(journal, (std::vector<std::string>{"p-", "a-", "a1-", "b-", "b1-"}));
    root->Kill();
}

TEST(UIElementVisibility, AnElementWithoutParentIsNotHierarchyVisible)
{
    UIElement e;
    // The element's own flag starts as true, which shows that the false answer below comes from
    // the missing visible root.
    EXPECT_TRUE(e.GetVisibility());
    EXPECT_FALSE(e.IsHierarchyVisible());
}

// --- Hit testing and coordinates ------------------------------------------------------------------

class Scrolled : public UIElement {
public:
    // Shifts the content without moving the element: a child at content y 40 appears at the top
    // edge when the origin's y is 40.
    Vector2i GetOrigin() const override { return m_origin; }
    Vector2i m_origin;
};

TEST(UIElementGeometry, HitTestingStopsAtRightAndBottomEdgesAndSkipsHiddenChildren)
{
    UIElement* root = MakeRoot(400, 300);
    auto* lower = new UIElement();
    lower->SetBounds(0, 0, 200, 200, UIElement::kAlignNear, UIElement::kAlignNear);
    auto* upper = new UIElement();
    upper->SetBounds(10, 20, 110, 50, UIElement::kAlignNear, UIElement::kAlignNear);
    root->AddChild(lower);
    // Added last and therefore on top, so upper wins where the two boxes overlap.
    root->AddChild(upper);
    EXPECT_EQ(root->GetChildAtPoint(Vector2i(10, 20)), upper);
    // The last point inside: upper covers x 10 to 109 and y 20 to 49, and x 110 already falls
    // through to lower.
    EXPECT_EQ(root->GetChildAtPoint(Vector2i(109, 49)), upper);
    EXPECT_EQ(root->GetChildAtPoint(Vector2i(110, 30)), lower);
    EXPECT_EQ(root->GetChildAtPoint(Vector2i(50, 50)), lower);
    // x 200 is just past lower's right edge. Null means that no child was hit, even though the
    // point lies inside the root.
    EXPECT_EQ(root->GetChildAtPoint(Vector2i(200, 10)), nullptr);
    upper->SetVisibility(false);
    EXPECT_EQ(root->GetChildAtPoint(Vector2i(10, 20)), lower);

    auto* deep = new UIElement();
    deep->SetBounds(5, 5, 15, 15, UIElement::kAlignNear, UIElement::kAlignNear);
    lower->AddChild(deep);
    EXPECT_EQ(root->GetDescendantAtPoint(Vector2i(6, 6)), deep);
    // The search goes down as long as a child is hit and answers the last hit: this point misses
    // deep, which ends at x 15, but is inside lower.
    EXPECT_EQ(root->GetDescendantAtPoint(Vector2i(16, 6)), lower);
    EXPECT_EQ(root->GetDescendantAtPoint(Vector2i(300, 250)), nullptr);
    root->Kill();
}

TEST(UIElementGeometry, PointsAndBoxesConvertThroughOriginsBothWays)
{
    UIElement* root = MakeRoot(400, 300);
    auto* frame = new Scrolled();
    frame->SetBounds(100, 50, 300, 250, UIElement::kAlignNear, UIElement::kAlignNear);
    frame->m_origin = Vector2i(0, 40);
    auto* item = new UIElement();
    item->SetBounds(10, 30, 60, 50, UIElement::kAlignNear, UIElement::kAlignNear);
    root->AddChild(frame);
    frame->AddChild(item);

    // Going up adds each position and subtracts the origin of the parent: x is 1 + 10 + 100 = 111,
    // y is 2 + 30 - 40 + 50 = 42.
    EXPECT_EQ(item->LocalToGlobalPoint(Vector2i(1, 2), nullptr), Vector2i(111, 42));
    // The result is in the frame's content coordinates, so neither the frame's scroll origin nor
    // its position enters: 2 + 30 = 32.
    EXPECT_EQ(item->LocalToGlobalPoint(Vector2i(1, 2), frame), Vector2i(11, 32));
    EXPECT_EQ(item->GlobalToLocalPoint(Vector2i(111, 42), nullptr), Vector2i(1, 2));
    EXPECT_EQ(item->LocalToGlobalBox(Box2i(0, 0, 50, 20), nullptr), Box2i(110, 40, 160, 60));
    // The conversion loses the empty flag, so a caller that cares must test the box before
    // converting it.
    EXPECT_FALSE(item->LocalToGlobalBox(Box2i::Empty(), nullptr).IsFlaggedEmpty());

    // Clipped by the scrolled frame, whose visible content starts at y 40 (item y 10).
    Box2i out;
    EXPECT_TRUE(item->GetBestVisibleBox(Box2i(0, -30, 50, 20), out));
    EXPECT_EQ(out, Box2i(0, 10, 50, 20));
    // The item is 50 wide, so a box starting at x 60 lies wholly beside it, and its rows 0 to 10
    // are scrolled out above the frame as well. On failure out receives the requested box
    // unclipped, so the result must be tested before out is used.
    EXPECT_FALSE(item->GetBestVisibleBox(Box2i(60, 0, 70, 10), out));
    EXPECT_EQ(out, Box2i(60, 0, 70, 10));
    root->Kill();
}

// --- Messages -------------------------------------------------------------------------------------

TEST(UIElementMessages, HandlersInOrderThenTheParent)
{
    UIElement* root = MakeRoot(10, 10);
    auto* child = new UIElement();
    root->AddChild(child);
    std::vector<std::string> seen;
    // The handlers hold seen by reference and live as long as their elements, so no message may be
    // sent after seen has gone.
    root->AddMessageHandler([&](const CXMessage& m) {
        seen.push_back("root:" + std::string(m.GetMessage().GetCString()));
        return CXResultCode(CXResultCode::OK);
    });
    child->AddMessageHandler([&](const CXMessage& m) {
        seen.push_back("first");
        // Ends the search for "stop" only; for other messages NotImplemented passes the turn to
        // the next handler.
        return CXResultCode(m.GetMessage() == "stop" ? CXResultCode::OK : CXResultCode::NotImplemented);
    });
    child->AddMessageHandler([&](const CXMessage&) {
        seen.push_back("second");
        return CXResultCode(CXResultCode::NotImplemented);
    });

    EXPECT_TRUE(child->Message(CXMessage("stop", child)).IsOK());
    // OK from the first handler means that neither the second handler nor the parent is asked.
    EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
    seen.clear();
    EXPECT_TRUE(child->Message(CXMessage("go", child)).IsOK());
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "root:go"}));

    UIElement lonely;
    // With no handler and no parent nothing can answer, so NotImplemented itself comes back to the
    // sender.
    EXPECT_EQ(int32_t(lonely.Message(CXMessage("x", nullptr))), CXResultCode::NotImplemented);
    root->Kill();
}

// --- Appearance -----------------------------------------------------------------------------------

TEST(UIElementAppearance, PlainElementsAreGeneric)
{
    UIElement* root = MakeRoot(10, 10);
    auto* child = new UIElement();
    root->AddChild(child);
    // Compares pointers: a plain element must answer the shared generic objects, not equal copies.
    // The child is in the tree but not initialised, so this has to hold before Init().
    EXPECT_EQ(child->GetAppearance(nullptr), UICustomControlGeneric::GetGenericAppearance());
    EXPECT_EQ(child->GetAppearanceImplementation(), UICustomControlGeneric::GetGenericAppearanceImplementation());
    EXPECT_TRUE(child->IsInUIElementThread());
    root->Kill();
}

} // namespace
