/*
 * Drives views through real Qt widgets and compares what the layer reports with what Qt holds:
 * geometry, sibling order, visibility, first responder, and the life of a widget whose view ends
 * inside its own click. Parents sit in a unique_ptr while subviews are raw pointers the tests
 * delete themselves, because a superview detaches its subviews and does not delete them. Clicks
 * are synthetic events sent straight to the widget, so the handler has run by the time the sender
 * returns. Only deferred deletions need a further step, which the tests run by hand.
 */
#include "platform/qt/CageView.h"

#include "concurrency/CXSelectorObjectiveCHost.h"
#include "platform/qt/CageEvent.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CageView_qt.h"
#include "platform/qt/NSButtonCage.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class CageViewTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no widget is made without an
    // application object, which Qt would answer by aborting.
    void SetUp() override { ASSERT_TRUE(CageEnsureGuiApplicationForTesting()); }
};

QRect Geometry(CageView* view) { return CageViewGetWidget(view)->geometry(); }

// The subviews in Qt's own stacking order, bottom first.
std::vector<CageView*> QtOrder(CageView* view)
{
    std::vector<CageView*> out;
    // Raising, lowering and stacking a widget reorder this list. It can also hold objects that are
    // not behind a living view; those map to null and are left out.
    for (QObject* child : CageViewGetWidget(view)->children())
        if (CageView* v = CageViewFromWidget(child))
            out.push_back(v);
    return out;
}

TEST_F(CageViewTest, FramesAreBottomLeftAndFlipOnce)
{
    std::unique_ptr<CageView> parent(CageView::Create(CageFrame(0, 0, 400, 300)));
    CageView* child = CageView::Create(CageFrame(10, 0, 100, 50));
    ASSERT_TRUE(parent->AddSubview(child, CageView::kAbove, nullptr));
    // Parent height less the child's y less its height: 300 - 0 - 50 = 250.
    EXPECT_EQ(Geometry(child), QRect(10, 250, 100, 50));
    EXPECT_EQ(child->GetFrame(), CageFrame(10, 0, 100, 50));
    EXPECT_EQ(child->GetPlatformGeometryForTesting(), CageFrame(10, 250, 100, 50));

    // The parent grows: the child keeps its bottom-left anchoring, so in Qt's terms it moves down.
    parent->SetFrame(CageFrame(0, 0, 400, 500));
    EXPECT_EQ(Geometry(child), QRect(10, 450, 100, 50));
    EXPECT_EQ(child->GetFrame(), CageFrame(10, 0, 100, 50));
    // Growing wider changes nothing for it.
    parent->SetFrame(CageFrame(0, 0, 900, 500));
    EXPECT_EQ(Geometry(child), QRect(10, 450, 100, 50));

    // A bounds origin shifts the content; a clip view scrolls the same way.
    parent->SetBoundsOrigin(Vector2i(5, -20));
    // x is 10 - 5 = 5; y is 500 - (0 + 20) - 50 = 430, so a negative origin moves the content up
    // on the screen.
    EXPECT_EQ(Geometry(child), QRect(5, 430, 100, 50));
    std::unique_ptr<CageView> clip(CageView::CreateClipView(CageFrame(0, 0, 200, 200)));
    CageView* content = CageView::Create(CageFrame(0, -300, 200, 500));
    clip->AddSubview(content, CageView::kAbove, nullptr);
    // The content starts 300 below the clip's bottom and is 500 high, so the two top edges meet:
    // 200 + 300 - 500 = 0.
    EXPECT_EQ(Geometry(content), QRect(0, 0, 200, 500));
    clip->ScrollToPoint(Vector2i(0, -100));
    // With the origin at -100, y is 200 - (-300 + 100) - 500 = -100: the top 100 rows are now cut
    // off.
    EXPECT_EQ(Geometry(content), QRect(0, -100, 200, 500));
    delete content;
    delete child;
}

TEST_F(CageViewTest, StackingFollowsAboveAndBelow)
{
    std::unique_ptr<CageView> parent(CageView::Create(CageFrame(0, 0, 100, 100)));
    CageView* a = CageView::Create(CageFrame(0, 0, 10, 10));
    CageView* b = CageView::Create(CageFrame(0, 0, 10, 10));
    CageView* c = CageView::Create(CageFrame(0, 0, 10, 10));
    CageView* d = CageView::Create(CageFrame(0, 0, 10, 10));
    parent->AddSubview(a, CageView::kBelow, nullptr);
    parent->AddSubview(b, CageView::kAbove, a);
    parent->AddSubview(c, CageView::kAbove, a);
    // c goes directly above a, not on top of everything, so it lands between a and b.
    EXPECT_EQ(QtOrder(parent.get()), (std::vector<CageView*>{a, c, b}));
    parent->AddSubview(d, CageView::kBelow, nullptr);
    EXPECT_EQ(QtOrder(parent.get()), (std::vector<CageView*>{d, a, c, b}));
    // Adding a view that is already a subview restacks it: d goes from the bottom to the top and
    // appears once.
    parent->AddSubview(d, CageView::kAbove, b);
    EXPECT_EQ(QtOrder(parent.get()), (std::vector<CageView*>{a, c, b, d}));
    parent->AddSubview(b, CageView::kBelow, c);
    EXPECT_EQ(parent->GetSubviews(), (std::vector<CageView*>{a, b, c, d}));
    EXPECT_EQ(parent->GetSubviews(), QtOrder(parent.get()));

    // Loops are refused.
    EXPECT_FALSE(a->AddSubview(parent.get(), CageView::kAbove, nullptr));
    EXPECT_FALSE(a->AddSubview(a, CageView::kAbove, nullptr));

    // A view deleted before its subviews leaves them whole for their owners.
    CageView* inner = CageView::Create(CageFrame(0, 0, 5, 5));
    a->AddSubview(inner, CageView::kAbove, nullptr);
    // QPointer turns null when the widget is destroyed, which lets the test tell a detached widget
    // from a deleted one.
    QPointer<QWidget> innerWidget = CageViewGetWidget(inner);
    // Qt deletes child widgets along with their parent, so inner's widget has to be unparented
    // before a's widget goes.
    delete a;
    EXPECT_TRUE(innerWidget);
    EXPECT_EQ(inner->GetSuperview(), nullptr);
    EXPECT_EQ(innerWidget->parentWidget(), nullptr);
    // No callback is running here, so the widget goes at once, without the event loop.
    delete inner;
    EXPECT_FALSE(innerWidget);
    delete b;
    delete c;
    delete d;
}

TEST_F(CageViewTest, HiddenAndShownInsideTheSuperviewOnly)
{
    std::unique_ptr<CageView> parent(CageView::Create(CageFrame(0, 0, 100, 100)));
    CageView* child = CageView::Create(CageFrame(0, 0, 10, 10));
    QWidget* widget = CageViewGetWidget(child);
    // Without a superview a widget would be a window of its own: it stays hidden.
    EXPECT_TRUE(widget->isHidden());
    parent->AddSubview(child, CageView::kAbove, nullptr);
    EXPECT_FALSE(widget->isHidden());
    child->SetHidden(true);
    EXPECT_TRUE(widget->isHidden());
    child->RemoveFromSuperview();
    // Without a superview this only records the wish; the widget is shown by the AddSubview that
    // follows.
    child->SetHidden(false);
    EXPECT_TRUE(widget->isHidden());
    parent->AddSubview(child, CageView::kAbove, nullptr);
    EXPECT_FALSE(widget->isHidden());
    delete child;
}

TEST_F(CageViewTest, FirstResponderPerWindowWithCallbacks)
{
    // It has no superview, so its widget is the top-level one, and a and b compete for the same
    // first responder.
    std::unique_ptr<CageView> window(CageView::Create(CageFrame(0, 0, 100, 100)));
    CageView* a = CageView::Create(CageFrame(0, 0, 10, 10));
    CageView* b = CageView::Create(CageFrame(0, 0, 10, 10));
    window->AddSubview(a, CageView::kAbove, nullptr);
    window->AddSubview(b, CageView::kAbove, nullptr);
    std::vector<std::string> journal;
    a->SetResponderCallback([&](bool gained) { journal.push_back(gained ? "a+" : "a-"); });
    b->SetResponderCallback([&](bool gained) { journal.push_back(gained ? "b+" : "b-"); });
    EXPECT_TRUE(a->MakeFirstResponder());
    EXPECT_TRUE(a->IsFirstResponder());
    EXPECT_TRUE(b->MakeFirstResponder());
    EXPECT_FALSE(a->IsFirstResponder());
    EXPECT_EQ(CageView::GetFirstResponderOfWindowOf(a), b);
    b->RemoveFromSuperview();
    EXPECT_EQ(CageView::GetFirstResponderOfWindowOf(a), nullptr);
    // The old view hears of its loss before the new one hears of its gain, and leaving the window
    // costs b the role although b lives on.
    EXPECT_EQ(journal, (std::vector<std::string>{"a+", "a-", "b+", "b-"}));
    delete a;
    delete b;
}

// A message target whose handler runs a function.
class Target : public CXMessageTarget {
public:
    CXResultCode Message(const CXMessage& message) override
    {
        // Recorded before the handler runs, and message is not read after it: the handler may
        // delete the button and the selector host behind this call.
        names.push_back(message.GetMessage().GetCString());
        if (onMessage)
            onMessage();
        return CXResultCode::OK;
    }
    std::vector<std::string> names;
    std::function<void()> onMessage;
};

// Presses and releases at the centre, (40, 15) for an 80 x 30 button. sendEvent delivers
// synchronously, so events on the stack are enough. The release names the left button but reports
// none still held, as a real one does. Ctrl is held because the layer maps it to kCommand.
void ClickWithMouse(QWidget* widget)
{
    QPointF centre(widget->width() / 2.0, widget->height() / 2.0);
    QPointF global = widget->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

TEST_F(CageViewTest, ButtonClicksFireTheActionWithTheEventCurrent)
{
    std::unique_ptr<CageView> parent(CageView::Create(CageFrame(0, 0, 200, 100)));
    NSButtonCage* button = NSButtonCage::Create(CageFrame(10, 10, 80, 30));
    parent->AddSubview(button, CageView::kAbove, nullptr);
    button->SetTitle("Go");
    EXPECT_EQ(std::string(button->GetTitle().GetCString()), "Go");
    Target target;
    CXSelectorObjectiveCHost host;
    button->SetAction(host.AddSelector(&target, "click"));

    CageEvent* seen = nullptr;
    int32_t kind = -1;
    KeyboardModifiers modifiers;
    target.onMessage = [&] {
        // The event is current only during delivery, so its kind and modifiers are copied out
        // here; afterwards the pointer is only compared with null.
        seen = CageEvent::GetCurrentEvent();
        if (seen) {
            kind = seen->GetKind();
            modifiers = seen->GetModifiers();
        }
        EXPECT_TRUE(button->IsInNativeCallback());
    };
    ClickWithMouse(CageViewGetWidget(button));
    ASSERT_EQ(target.names.size(), 1u);
    EXPECT_NE(seen, nullptr);
    // A push button fires on release, hence mouse up and not mouse down.
    EXPECT_EQ(kind, CageEvent::kMouseUp);
    EXPECT_TRUE(modifiers.IsSet(KeyboardModifiers::kCommand));
    EXPECT_EQ(CageEvent::GetCurrentEvent(), nullptr);

    // A program's click has no event.
    button->PerformClick();
    ASSERT_EQ(target.names.size(), 2u);
    // The handler ran a second time and overwrote the pointer kept from the mouse click.
    EXPECT_EQ(seen, nullptr);

    button->SetEnabled(false);
    button->PerformClick();
    EXPECT_EQ(target.names.size(), 2u);
    delete button;
}

TEST_F(CageViewTest, AViewDeletedInsideItsOwnClickIsDetachedAtOnceAndDeletedLater)
{
    std::unique_ptr<CageView> parent(CageView::Create(CageFrame(0, 0, 200, 100)));
    NSButtonCage* button = NSButtonCage::Create(CageFrame(10, 10, 80, 30));
    parent->AddSubview(button, CageView::kAbove, nullptr);
    QPointer<QWidget> widget = CageViewGetWidget(button);
    Target target;
    auto* host = new CXSelectorObjectiveCHost();
    button->SetAction(host->AddSelector(&target, "click"));
    bool detachedInside = false;
    target.onMessage = [&] {
        delete button;
        delete host;
        // widget is tested first: destroyed at once, it would have made the QPointer null and left
        // nothing to ask.
        detachedInside = widget && widget->parentWidget() == nullptr && widget->isHidden();
    };
    ClickWithMouse(widget);
    EXPECT_TRUE(detachedInside);
    EXPECT_TRUE(parent->GetSubviews().empty());
    ASSERT_TRUE(widget); // Qt still returned into it: deletion waits for the event loop
    // A null receiver with this event type runs the pending deferred deletions of all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(widget);

    // Ended by a program's click the same way.
    button = NSButtonCage::Create(CageFrame(10, 10, 80, 30));
    parent->AddSubview(button, CageView::kAbove, nullptr);
    widget = CageViewGetWidget(button);
    host = new CXSelectorObjectiveCHost();
    // The handler captured button, host and widget by reference, so this time it deletes the new
    // pair.
    button->SetAction(host->AddSelector(&target, "click"));
    // No mouse event is delivered here; the callback scope around the button's signal is what
    // defers the deletion.
    button->PerformClick();
    EXPECT_TRUE(detachedInside);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(widget);
}

} // namespace
