/*
 * Sends hand-made Qt events straight to the view's widget and compares what reaches its client
 * with an expected list of strings. A recording client turns nearly every callback into one
 * journal entry, and each check takes the journal, which also empties it, so a list covers only
 * what happened since the last take. The fixture puts one view with that client into a plain root
 * view and replaces the clock, so click timing depends on the test and not on the machine. Events
 * are delivered synchronously; only the hold-tick and window tests run an event loop. Tables of
 * rows feed the parameterised tests, and the fixture is rebuilt for every row.
 */
#include "platform/qt/NSViewCustomControl.h"

#include "platform/qt/CageClickCounter.h"
#include "platform/qt/CageClock.h"
#include "platform/qt/CageDrag.h"
#include "platform/qt/CageKeyboard.h"
#include "platform/qt/CagePasteboard.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CageView_qt.h"
#include "platform/qt/NSMenuCage.h"
#include "platform/qt/NSWindowCage.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QEnterEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Pt(const Vector2i& p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }

// A client that writes down every call in a compact form.
class RecordingClient : public NSViewCustomControlClient {
public:
    // Draws are counted and not journaled, so a paint that happens while a test runs the event
    // loop can't upset an exact comparison of entries.
    void ViewDraw(CageContext*) override { ++m_draws; }
    int32_t ViewGetCompositingHint() const override { return m_hint; }
    // With m_region set, the region is everything left of x 50 and above y 50, so (10,10) is
    // inside and (60,60) is outside; otherwise every point is inside.
    bool ViewContainsLocal(const Vector2i& p) const override { return !m_region || (p.x < 50 && p.y < 50); }
    bool ViewIsMouseRegionEmpty() const override { return m_regionEmpty; }
    bool ViewIsVisible() const override { return true; }
    void ViewTrack(const Vector2i& p, const KeyboardModifiers& m, UICCTrackingEventKind kind) override
    {
        // The modifier suffix appears only for a non-zero set: a plain press at (10,10) reads
        // "track0(10,10)", a move with shift at (5,5) reads "track6(5,5)m2".
        Note("track" + std::to_string(kind) + Pt(p) + (m.value ? "m" + std::to_string(m.value) : ""));
    }
    void ViewMouseEnter(const Vector2i& p) override { Note("enter" + Pt(p)); }
    void ViewMouseExit() override { Note("exit"); }
    void ViewRightButtonAction(bool down, double, const Vector2i& p) override
    {
        Note(std::string(down ? "rdown" : "rup") + Pt(p));
    }
    // The screen point is left out of the entry, so the tests pin the order and the local point of
    // the contextual click but not where the window lies on the screen.
    void ViewContextualMenuClick(const Vector2i& p, const Vector2i&) override { Note("context" + Pt(p)); }
    void ViewScrollWheel(const Vector2f& d, bool precise, const Vector2i& p) override
    {
        // The journal entry tells only precise from lines; the amounts go to a list of their own,
        // which grows by one with each wheel entry.
        m_scrollDeltas.push_back(d);
        Note(std::string(precise ? "precise" : "lines") + Pt(p));
    }
    bool ViewAcceptsFirstResponder() const override { return m_accepts; }
    bool ViewIsTabStop() const override { return false; }
    void ViewKeyAction(bool down, double, int32_t code, const KeyboardModifiers& m) override
    {
        Note(std::string(down ? "kd" : "ku") + std::to_string(code) + "m" + std::to_string(m.value));
    }
    void ViewRawInput(uint32_t code, const KeyboardModifiers& m) override
    {
        // The value holds the modifier bits plus the raw-input flag in one number: 1026 is 0x400
        // plus 2 for shift on a press, 2048 is 0x800 alone on a release.
        Note("raw" + std::to_string(code) + "m" + std::to_string(m.value));
    }
    bool ViewText(const unsigned short* text, unsigned int bytes, const KeyboardModifiers& m) override
    {
        std::string s = "text";
        // The length is in bytes and each UTF-16 unit takes two, so half of it is the number of
        // units. A single "a" arrives as 2 bytes and gives "text,97".
        for (unsigned int i = 0; i < bytes / 2; ++i)
            s += "," + std::to_string(text[i]);
        Note(s + "m" + std::to_string(m.value));
        // This answer decides whether the key press stops here or travels on to the parent widget.
        return m_takesText;
    }
    void ViewRawModifiersChanged(const KeyboardModifiers& m) override { Note("mods" + std::to_string(m.value)); }
    void ViewWillMoveToWindow() override { Note("will-move"); }
    void ViewDidMoveToWindow(bool has) override { Note(has ? "moved-in" : "moved-out"); }
    void ViewWindowKeyChanged(bool key) override { Note(key ? "key" : "resign"); }
    bool ViewTakesPartInDrags() const override { return m_takesDrags; }
    uint32_t ViewDrag(DragPhase phase, CagePasteboard* data, const Vector2i& p, bool, uint32_t proposed) override
    {
        // Indexed by the DragPhase value, so the order must stay that of the enum: 0 enter, 1
        // within, 2 leave, 3 receive.
        static const char* const kNames[] = {"enter", "within", "leave", "receive"};
        std::string s = std::string("drag-") + kNames[phase] + Pt(p) + "p" + std::to_string(proposed);
        // The data may be null. An entry without "=" therefore means that no data was handed over
        // or that it held no text/plain.
        if (data) {
            std::vector<char> bytes;
            if (data->GetData("text/plain", bytes))
                s += "=" + std::string(bytes.begin(), bytes.end());
        }
        Note(s);
        // For receive, 1 means accepted and is not an action code. The drop test relies on the
        // difference: it answers 1 here and still expects the drop to end as a link, the action
        // answered to the last move.
        return phase == kDragReceive ? 1 : m_dragAnswer;
    }

    void Note(const std::string& s) { m_journal.push_back(s); }
    std::vector<std::string> Take()
    {
        // Swapping with a fresh vector hands the entries over and leaves the journal empty in one
        // step, so nothing is reported twice.
        std::vector<std::string> j;
        j.swap(m_journal);
        return j;
    }

    std::vector<std::string> m_journal;
    std::vector<Vector2f> m_scrollDeltas;
    int m_draws = 0;
    // The defaults describe an ordinary control: opaque hint, no region limit, taking text and
    // drags, answering copy. A test changes only the value it is about.
    int32_t m_hint = 0;
    bool m_region = false;
    bool m_regionEmpty = false;
    bool m_accepts = true;
    bool m_takesText = true;
    bool m_takesDrags = true;
    uint32_t m_dragAnswer = 1;
};

// Owns the root view, the view under test and its client, and a millisecond clock that stands
// still unless a test moves it.
class NSViewCustomControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt allows no widget before the application object exists, so this comes first; the
        // assertion ends the set-up when there is none.
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        m_now = 1000;
        // The lambda captures the fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        CageClock::SetClockForTesting([this] { return m_now; });
        // The click counter is shared by all tests, and each of them starts at time 1000. Without
        // the reset, a press left over from the previous test could look like the first half of a
        // double click.
        CageClickCounter::Reset();
        m_root.reset(CageView::Create(CageFrame(0, 0, 300, 300)));
        // Frames count y up from the bottom of the superview: 200 plus a height of 100 reaches the
        // root's top at 300, so in Qt's coordinates the widget starts at (0,0).
        m_view = NSViewCustomControl::Create(CageFrame(0, 200, 100, 100));  // the top-left 100 x 100
        m_root->AddSubview(m_view, CageView::kAbove, nullptr);
        m_view->SetClient(&m_client);
    }
    void TearDown() override
    {
        // The view holds a bare pointer to m_client, a member of this fixture, so it has to go
        // before the fixture does. It also goes before the root it sits in.
        delete m_view;
        m_root.reset();
        CageClock::SetClockForTesting(nullptr);
        // Runs after both views are deleted, so that deletions they put off are done here and
        // don't run into the next test.
        CageView::FlushDeferredDeletionsForTesting();
    }

    QWidget* Widget() const { return CageViewGetWidget(m_view); }
    // As in Qt, held is the set of buttons down after the event: a press names the left button in
    // both arguments, a release has it in button but no longer in held, and a move has no button
    // of its own. The global position is derived from the local one so that the two agree.
    void Mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPointF p,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QMouseEvent e(type, p, Widget()->mapToGlobal(p), button, held, mods);
        QCoreApplication::sendEvent(Widget(), &e);
    }
    void Press(QPointF p) { Mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, p); }
    void Release(QPointF p) { Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, p); }
    // A synthetic event gets no text from a keyboard, so the caller passes what Qt would report:
    // "a" for the A key, nothing for an arrow.
    bool Key(QEvent::Type type, int key, Qt::KeyboardModifiers mods, const QString& text = QString())
    {
        QKeyEvent e(type, key, mods, text);
        QCoreApplication::sendEvent(Widget(), &e);
        return e.isAccepted();
    }

    int64_t m_now = 0;
    std::unique_ptr<CageView> m_root;
    NSViewCustomControl* m_view = nullptr;
    RecordingClient m_client;
};

// --- Mouse ----------------------------------------------------------------------------------------

struct ClickRow {
    const char* name;
    int64_t gapMilliseconds;  // between one press and the next
    int distance;             // how far each press lies from the previous one
    std::vector<std::string> expected;
};

// Each row is a test of its own with a new fixture, so the click count and the clock start afresh
// for every row.
class ClickCountTest : public NSViewCustomControlTest, public ::testing::WithParamInterface<ClickRow> {};

TEST_P(ClickCountTest, ClicksAreCountedByTheLayer)
{
    const ClickRow& row = GetParam();
    for (int i = 0; i < 3; ++i) {
        // Presses step to the right: with a distance of 40 they land at x 10, 50 and 90, all still
        // inside the 100-wide view.
        QPointF p(10 + i * row.distance, 10);
        Press(p);
        Release(p);
        // The clock moves only after the release, so a press and its release share one time and
        // the gap is measured from press to press.
        m_now += row.gapMilliseconds;
    }
    std::vector<std::string> kinds;
    for (const std::string& s : m_client.Take())
        kinds.push_back(s.substr(0, 6));
    EXPECT_EQ(kinds, row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ClickCountTest,
    ::testing::Values(
        // A triple click: the second and third presses are repeated clicks.
        ClickRow{"QuickInPlace", 100, 0, {"track0", "track4", "track1", "track4", "track1", "track4"}},
        ClickRow{"SlowerThanTheInterval", 5000, 0, {"track0", "track4", "track0", "track4", "track0", "track4"}},
        ClickRow{"FartherThanTheDistance", 100, 40, {"track0", "track4", "track0", "track4", "track0", "track4"}}),
    [](const ::testing::TestParamInfo<ClickRow>& info) { return std::string(info.param.name); });

TEST_F(NSViewCustomControlTest, PointsAreContentCoordinatesWithTheOrigin)
{
    m_view->SetBoundsOrigin(Vector2i(3, -5));  // content origin (3, 5)
    Press(QPointF(10.7, 20.2));
    Release(QPointF(10.7, 20.2));
    // 10.7 + 3 is 13.7 and 20.2 + 5 is 25.2; truncation gives (13,25). Rounding to the nearest
    // would have given 14.
    EXPECT_EQ(m_client.Take(), (std::vector<std::string>{"track0(13,25)", "track4(13,25)"}));
}

TEST_F(NSViewCustomControlTest, HoldTicksRepeatThePressWhereTheContentIsNow)
{
    // No event loop runs between this press and the release, so the real timer can't fire and the
    // ticks are exactly those the test asks for.
    Press(QPointF(10, 10));
    EXPECT_TRUE(m_view->IsHoldTimerRunning());
    EXPECT_EQ(m_view->GetHoldTimerIntervalForTesting(), 50);
    m_view->FireHoldTimerForTesting();
    m_view->FireHoldTimerForTesting();
    // The content origin becomes (0,7), so the unmoved window position (10,10) now means content
    // (10,17). The next tick has to report that point, not the one computed at the press.
    m_view->SetBoundsOrigin(Vector2i(0, -7));
    m_view->FireHoldTimerForTesting();
    // A drag moves the held point.
    Mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(20, 10));
    m_view->FireHoldTimerForTesting();
    Release(QPointF(20, 10));
    EXPECT_FALSE(m_view->IsHoldTimerRunning());
    // The release forgot the kept event, so this tick has nothing to send and "track4(20,17)"
    // stays the last entry.
    m_view->FireHoldTimerForTesting();  // nothing kept any more
    EXPECT_EQ(m_client.Take(), (std::vector<std::string>{"track0(10,10)", "track3(10,10)", "track3(10,10)",
                                                         "track3(10,17)", "track2(20,17)", "track3(20,17)",
                                                         "track4(20,17)"}));
}

// A press held when a pop-up menu or a drag starts its own loop: the hold ticks pause for as long as
// the platform tracks, and go on once it is done.
struct NestedLoopRow {
    const char* name;
    // Starts the platform tracking and calls loop from inside it. A plain function pointer is
    // enough because the rows' lambdas capture nothing.
    void (*run)(std::function<void()> loop);
};

class HoldTicksInNestedLoopsTest : public NSViewCustomControlTest, public ::testing::WithParamInterface<NestedLoopRow> {};

TEST_P(HoldTicksInNestedLoopsTest, PauseWhileThePlatformTracks)
{
    // Takes the journal, so each call counts the ticks since the call before. rfind with position
    // 0 matches only at the start of the entry, which makes it a prefix test.
    auto countHeld = [this] {
        int held = 0;
        for (const std::string& s : m_client.Take())
            held += s.rfind("track3", 0) == 0 ? 1 : 0;
        return held;
    };
    // Runs a real event loop for real time, independent of the fixture's clock. 220 ms leaves room
    // for about four ticks of the 50 ms timer, so ticks that failed to pause would show.
    auto spin = [](int milliseconds) {
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    };
    Press(QPointF(10, 10));
    ASSERT_TRUE(m_view->IsHoldTimerRunning());
    (void)countHeld();
    // Starts at -1, which no count can give, so the test also fails when the runner never calls
    // the loop.
    int heldInside = -1;
    GetParam().run([&] {
        spin(220);
        heldInside = countHeld();
    });
    EXPECT_EQ(heldInside, 0);
    spin(220);
    // Asks for one tick and not four, because a busy machine may deliver timer events late; one is
    // enough to show that the ticks went on.
    EXPECT_GE(countHeld(), 1);
    Release(QPointF(10, 10));
}

INSTANTIATE_TEST_SUITE_P(
    Loops, HoldTicksInNestedLoopsTest,
    ::testing::Values(NestedLoopRow{"PopUpMenu",
                                    [](std::function<void()> loop) {
                                        // The runner stands in for showing the menu, so PopUp runs
                                        // the test's loop at the point where the user would be
                                        // choosing an item.
                                        NSMenuCage::SetPopUpRunnerForTesting(
                                            [&](NSMenuCage&, const Vector2i&) { loop(); });
                                        NSMenuCage* menu = NSMenuCage::Create(CXString("m"));
                                        menu->PopUp(Vector2i(0, 0));
                                        menu->RemoveReference();
                                        // The runner is global and refers to this function's own
                                        // loop argument, so it has to be removed before returning.
                                        NSMenuCage::SetPopUpRunnerForTesting(nullptr);
                                    }},
                      NestedLoopRow{"Drag",
                                    [](std::function<void()> loop) {
                                        CageDrag::SetRunnerForTesting([&](CagePasteboard&, uint32_t) {
                                            loop();
                                            // Reports a drag that ended without a drop. The cast
                                            // gives the lambda the plain integer type of an action
                                            // code.
                                            return uint32_t(CageDrag::kNone);
                                        });
                                        // The drag needs a pasteboard to carry; what it holds
                                        // doesn't matter, since the replaced runner ignores it.
                                        CXAutoReference<CagePasteboard> pasteboard =
                                            CagePasteboard::Open(CagePasteboard::kDragName);
                                        (void)CageDrag::Run(*pasteboard, CageDrag::kCopy);
                                        // As with the menu, the runner refers to a local argument
                                        // and must not outlive this call.
                                        CageDrag::SetRunnerForTesting(nullptr);
                                    }}),
    [](const ::testing::TestParamInfo<NestedLoopRow>& info) { return std::string(info.param.name); });

TEST_F(NSViewCustomControlTest, ADragWithoutAPressStartsAsAPress)
{
    // The left button is held but no press was delivered, so the first move counts as the press
    // (kind 0) and only the second is a drag (kind 2).
    Mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(5, 5));
    Mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(6, 5));
    Release(QPointF(6, 5));
    // A second press while the button is down delivers nothing.
    Press(QPointF(1, 1));
    Press(QPointF(2, 2));
    // Taken before the last release, so the list ends with the press at (1,1) and shows that the
    // press at (2,2) added nothing.
    EXPECT_EQ(m_client.Take(), (std::vector<std::string>{"track0(5,5)", "track2(6,5)", "track4(6,5)", "track0(1,1)"}));
    Release(QPointF(2, 2));
}

TEST_F(NSViewCustomControlTest, MovesEnterAndExitNeedATrackingArea)
{
    Mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, QPointF(5, 5));
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), Widget()->mapToGlobal(QPointF(4, 4)));
    QCoreApplication::sendEvent(Widget(), &enter);
    // Both the move and the enter were sent, and neither arrived. The same enter event is sent
    // again below, so the tracking area is the only difference.
    EXPECT_TRUE(m_client.Take().empty());
    m_view->AddTrackingArea();
    QCoreApplication::sendEvent(Widget(), &enter);
    Mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, QPointF(5, 5), Qt::ShiftModifier);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(Widget(), &leave);
    // A right-button drag is a move with no modifiers.
    Mouse(QEvent::MouseMove, Qt::NoButton, Qt::RightButton, QPointF(7, 7), Qt::ShiftModifier);
    // Shift is held in both moves, yet only the one without a button carries "m2"; the
    // right-button move arrives with an empty modifier set.
    EXPECT_EQ(m_client.Take(), (std::vector<std::string>{"enter(4,4)", "track6(5,5)m2", "exit", "track6(7,7)"}));
}

TEST_F(NSViewCustomControlTest, RightClickSendsButtonActionsAroundTheContextualClick)
{
    Mouse(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, QPointF(8, 9));
    Mouse(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, QPointF(8, 9));
    // The press gives one entry and the release two. The contextual click comes before the "up"
    // action, so the client hears of it while the button action is still open.
    EXPECT_EQ(m_client.Take(), (std::vector<std::string>{"rdown(8,9)", "context(8,9)", "rup(8,9)"}));
}

TEST_F(NSViewCustomControlTest, APressOutsideTheMouseRegionIsLeftToThePlatform)
{
    m_client.m_region = true;
    Press(QPointF(60, 60));
    EXPECT_TRUE(m_client.Take().empty());
    // A press that was passed on must not leave the view believing that a button is down, or it
    // would drop the next press as a second one.
    EXPECT_FALSE(m_view->IsMouseDown());
    // The same rule answers the hit test (superview coordinates, y up: the view spans y 200..300).
    EXPECT_EQ(m_view->HitTest(Vector2i(10, 290)), m_view);
    // y 220 in the superview is 80 below the view's top, so the content point is (60,80), outside
    // the region. The first check used y 290, which is content (10,10) and inside.
    EXPECT_EQ(m_view->HitTest(Vector2i(60, 220)), nullptr);
}

// A compositing hint and the state of the mouse region, with the opacity and the window-move
// answer expected from the two together.
struct HintRow {
    const char* name;
    int32_t hint;
    bool regionEmpty;
    bool opaque;
    bool canMoveWindow;
};

class HintTest : public NSViewCustomControlTest, public ::testing::WithParamInterface<HintRow> {};

TEST_P(HintTest, OpacityAndWindowMovesFollowTheHint)
{
    m_client.m_hint = GetParam().hint;
    m_client.m_regionEmpty = GetParam().regionEmpty;
    // The hint was changed after the client was set, and the view doesn't notice this by itself;
    // without the call it would keep the opacity it read earlier.
    m_view->UpdateOpacity();
    EXPECT_EQ(m_view->IsOpaque(), GetParam().opaque);
    // The attribute tells Qt that the widget paints every pixel itself, so it has to agree with
    // the view's own answer: a transparent view that kept it would show stale pixels.
    EXPECT_EQ(Widget()->testAttribute(Qt::WA_OpaquePaintEvent), GetParam().opaque);
    EXPECT_EQ(m_view->MouseDownCanMoveWindow(), GetParam().canMoveWindow);
}

// A window move needs both a transparent hint and an empty region: hint 5 with an empty region
// fails on the first, hint 3 with a region on the second. Hint 17 shows that values other than 3
// and 4 count as opaque.
INSTANTIATE_TEST_SUITE_P(Rows, HintTest,
                         ::testing::Values(HintRow{"Opaque", 0, false, true, false},
                                           HintRow{"OpaqueEmptyRegion", 5, true, true, false},
                                           HintRow{"StaticTextOverContent", 3, false, false, false},
                                           HintRow{"EmptyTransparent", 4, true, false, true},
                                           HintRow{"OddValue", 17, false, true, false}),
                         [](const ::testing::TestParamInfo<HintRow>& info) { return std::string(info.param.name); });

// --- Wheel ----------------------------------------------------------------------------------------

TEST_F(NSViewCustomControlTest, PixelDeltasArePreciseAndAngleDeltasAreLinesOfSixteenPoints)
{
    QPointF p(12, 13);
    // Carries both kinds of delta. The pixel delta wins, so the result is 3 points and not the 16
    // that one notch of 120 would give.
    QWheelEvent pixels(p, Widget()->mapToGlobal(p), QPoint(0, 3), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Widget(), &pixels);
    QWheelEvent notch(p, Widget()->mapToGlobal(p), QPoint(), QPoint(120, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Widget(), &notch);
    EXPECT_EQ(m_client.Take(), (std::vector<std::string>{"precise(12,13)", "lines(12,13)"}));
    // An assertion and not an expectation, because the next lines index the list.
    ASSERT_EQ(m_client.m_scrollDeltas.size(), 2u);
    EXPECT_EQ(m_client.m_scrollDeltas[0], Vector2f(0, 3));
    // 120 is one line, so 16 points; -240 is two lines the other way, so -32. The signs are kept.
    EXPECT_EQ(m_client.m_scrollDeltas[1], Vector2f(16, -32));
}

// --- Keys -----------------------------------------------------------------------------------------

struct KeyRow {
    // qtText is the text Qt would put in the event. Expected entries follow the order of the
    // calls: key action, raw input, text.
    const char* name;
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    const char* qtText;
    std::vector<std::string> expected;
};

class KeyTest : public NSViewCustomControlTest, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(KeyTest, KeysBecomeActionsRawInputAndText)
{
    const KeyRow& row = GetParam();
    Key(QEvent::KeyPress, row.qtKey, row.modifiers, QString::fromUtf8(row.qtText));
    EXPECT_EQ(m_client.Take(), row.expected);
}

// The arrow, editing and paging rows pass no Qt text, so their characters must come from the key
// itself. In the letter rows 0 is the real key code of A, not a sign for a missing code, which
// would be -1. The F1 character 63236 is 0xF704.
INSTANTIATE_TEST_SUITE_P(
    Rows, KeyTest,
    ::testing::Values(
        KeyRow{"DownArrow", Qt::Key_Down, Qt::NoModifier, "", {"kd125m0", "raw125m1024", "text,31m0"}},
        KeyRow{"UpArrow", Qt::Key_Up, Qt::NoModifier, "", {"kd126m0", "raw126m1024", "text,30m0"}},
        KeyRow{"LeftArrow", Qt::Key_Left, Qt::NoModifier, "", {"kd123m0", "raw123m1024", "text,28m0"}},
        KeyRow{"RightArrow", Qt::Key_Right, Qt::NoModifier, "", {"kd124m0", "raw124m1024", "text,29m0"}},
        KeyRow{"ForwardDelete", Qt::Key_Delete, Qt::NoModifier, "", {"kd117m0", "raw117m1024", "text,127m0"}},
        KeyRow{"Home", Qt::Key_Home, Qt::NoModifier, "", {"kd115m0", "raw115m1024", "text,1m0"}},
        KeyRow{"End", Qt::Key_End, Qt::NoModifier, "", {"kd119m0", "raw119m1024", "text,4m0"}},
        KeyRow{"PageUp", Qt::Key_PageUp, Qt::NoModifier, "", {"kd116m0", "raw116m1024", "text,11m0"}},
        KeyRow{"PageDown", Qt::Key_PageDown, Qt::NoModifier, "", {"kd121m0", "raw121m1024", "text,12m0"}},
        KeyRow{"ShiftTab", Qt::Key_Backtab, Qt::ShiftModifier, "", {"kd48m2", "raw48m1026", "text,9m2"}},
        KeyRow{"Backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", {"kd51m0", "raw51m1024", "text,8m0"}},
        KeyRow{"Letter", Qt::Key_A, Qt::NoModifier, "a", {"kd0m0", "raw0m1024", "text,97m0"}},
        // Ctrl plays the command key: the letter, not Qt's control character.
        KeyRow{"CommandLetter", Qt::Key_A, Qt::ControlModifier, "\x01", {"kd0m1", "raw0m1025", "text,97m1"}},
        // Other function keys keep their function-key character.
        KeyRow{"F1", Qt::Key_F1, Qt::NoModifier, "", {"kd122m0", "raw122m1024", "text,63236m0"}}),
    [](const ::testing::TestParamInfo<KeyRow>& info) { return std::string(info.param.name); });

TEST_F(NSViewCustomControlTest, TextNobodyTakesGoesOnToTheParentAndReleasesAreRaw)
{
    int parentKeys = 0;
    // Counts key presses that reach the parent's widget. It returns false, so it only watches and
    // the event goes on as usual.
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::KeyPress)
                ++*count;
            return false;
        }
    } counter(&parentKeys);
    CageViewGetWidget(m_root.get())->installEventFilter(&counter);
    Key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
    // The client took the text, so the event was accepted and Qt didn't offer it to the parent.
    // After m_takesText is cleared, the same key gets there once.
    EXPECT_EQ(parentKeys, 0);
    m_client.m_takesText = false;
    Key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
    EXPECT_EQ(parentKeys, 1);
    // Throws away the entries of the two presses, leaving only those of the release to compare.
    m_client.Take();
    Key(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, "b");
    // A release has no text entry; 2048 is 0x800 with no modifiers set.
    EXPECT_EQ(m_client.Take(), (std::vector<std::string>{"ku11m0", "raw11m2048"}));
    CageViewGetWidget(m_root.get())->removeEventFilter(&counter);
}

TEST_F(NSViewCustomControlTest, ModifierKeysAreReportedByTheirCodes)
{
    Key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    Key(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    Key(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier);  // Qt may leave the key's own bit out
    Key(QEvent::KeyPress, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
    Key(QEvent::KeyRelease, Qt::Key_Control, Qt::AltModifier);
    Key(QEvent::KeyPress, Qt::Key_Meta, Qt::AltModifier | Qt::MetaModifier);
    // Each event gives the new set first and then the key that changed, with the set as it is
    // afterwards. Shift is 2, the Ctrl key 1 (command), Alt 8 and Meta 16 (control). Pressing Alt
    // moves the set from 1 to 9, so only code 58 is sent; releasing Ctrl moves it to 8 and sends
    // code 55 as an up.
    EXPECT_EQ(m_client.Take(), (std::vector<std::string>{"mods2", "kd56m2", "mods0", "ku56m0", "mods1", "kd55m1",
                                                         "mods9", "kd58m9", "mods8", "ku55m8", "mods24", "kd59m24"}));
}

// --- Drops ----------------------------------------------------------------------------------------

struct DropAnswerRow {
    const char* name;
    uint32_t recipientAction;
    uint32_t answered;
};

// The mapping is a plain function, so this needs neither the fixture nor a view.
class DropAnswerTest : public ::testing::TestWithParam<DropAnswerRow> {};

TEST_P(DropAnswerTest, RecipientActionsAnswerTheseOperations)
{
    EXPECT_EQ(NSViewCustomControlAnsweredDragAction(GetParam().recipientAction), GetParam().answered);
}

// The single actions 1, 2, 4 and 8 stand; 3, 5 and 7 are mixed and 9 and 0x100 lie above link, so
// all of these become copy. Delete is still 4 here; it is refused only when the answer is given to
// Qt.
INSTANTIATE_TEST_SUITE_P(Rows, DropAnswerTest,
                         ::testing::Values(DropAnswerRow{"None", 0, 0}, DropAnswerRow{"Copy", 1, 1},
                                           DropAnswerRow{"Move", 2, 2}, DropAnswerRow{"CopyOrMove", 3, 1},
                                           DropAnswerRow{"Delete", 4, 4}, DropAnswerRow{"CopyOrDelete", 5, 1},
                                           DropAnswerRow{"Seven", 7, 1}, DropAnswerRow{"Link", 8, 8},
                                           DropAnswerRow{"LinkOrCopy", 9, 1}, DropAnswerRow{"Large", 0x100, 1}),
                         [](const ::testing::TestParamInfo<DropAnswerRow>& info) { return std::string(info.param.name); });

TEST_F(NSViewCustomControlTest, DropsNeedARegisteredTypeAndAnswerWhatTheReceiverChose)
{
    QMimeData data;
    data.setText("hello");
    QPointF p(20, 30);
    {
        // Nothing is registered yet, so the event is refused without asking the client; the full
        // list checked at the end accordingly starts with the next enter.
        QDragEnterEvent unregistered(p.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Widget(), &unregistered);
        EXPECT_FALSE(unregistered.isAccepted());
    }
    m_view->RegisterForDraggedTypes({CXString("text/plain")});
    EXPECT_TRUE(Widget()->acceptDrops());
    m_client.m_dragAnswer = CageDrag::kMove;
    // The drag offers copy and move, so move is proposed (p2), and the client's answer of move is
    // handed to Qt.
    QDragEnterEvent enter(p.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Widget(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::MoveAction);
    // Copy only offered: copy proposed; a mixed answer is copy; delete refuses.
    m_client.m_dragAnswer = 3;
    QDragMoveEvent within(p.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Widget(), &within);
    EXPECT_TRUE(within.isAccepted());
    EXPECT_EQ(within.dropAction(), Qt::CopyAction);
    m_client.m_dragAnswer = CageDrag::kDelete;
    QDragMoveEvent refused(p.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Widget(), &refused);
    // The client was asked and answered, as the journal shows, but Qt has no delete action to pass
    // that answer on with.
    EXPECT_FALSE(refused.isAccepted());
    m_client.m_dragAnswer = CageDrag::kLink;
    // Move isn't offered, so copy is still proposed (p1). The client may answer something other
    // than the proposal, here link.
    QDragMoveEvent link(p.toPoint(), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Widget(), &link);
    EXPECT_EQ(link.dropAction(), Qt::LinkAction);
    QDropEvent drop(p, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Widget(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::LinkAction);
    // QApplication passes a leave on only for the drag it runs itself: deliver it to the widget directly.
    QDragLeaveEvent leave;
    // event() is protected in QWidget but public in QObject, so the cast makes the call possible;
    // being virtual, it still runs the widget's own handler.
    static_cast<QObject*>(Widget())->event(&leave);
    EXPECT_EQ(m_client.Take(), (std::vector<std::string>{"drag-enter(20,30)p2=hello", "drag-within(20,30)p1=hello",
                                                         "drag-within(20,30)p1=hello", "drag-within(20,30)p1=hello",
                                                         "drag-receive(20,30)p1=hello", "drag-leave(0,0)p0"}));
    // A control that accepts no flavour takes no part.
    m_client.m_takesDrags = false;
    QDragEnterEvent ignored(p.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Widget(), &ignored);
    // The type is still registered, so the refusal comes from the client's flag alone, and no drag
    // call reaches it.
    EXPECT_FALSE(ignored.isAccepted());
    EXPECT_TRUE(m_client.Take().empty());
}

// --- Window ---------------------------------------------------------------------------------------

TEST_F(NSViewCustomControlTest, WindowMovesAndKeyChangesReachTheClient)
{
    std::unique_ptr<NSWindowCage> a(NSWindowCage::Create(CageFrame(0, 0, 300, 300), 0xF));
    std::unique_ptr<NSWindowCage> b(NSWindowCage::Create(CageFrame(400, 0, 100, 100), 0xF));
    m_view->ObserveKeyWindow(true);  // no window yet: every window's changes
    a->MakeKeyAndOrderFront();
    // Key-window changes arrive through the event loop, so pending events are run before the
    // journal is looked at.
    QCoreApplication::processEvents();
    a->GetContentView()->AddSubview(m_root.get(), CageView::kAbove, nullptr);
    EXPECT_TRUE(m_view->HasWindow());
    EXPECT_TRUE(m_view->IsWindowKey());
    std::vector<std::string> journal = m_client.Take();
    // Only the first and the last two entries are pinned, since other key changes may come between
    // them; this size keeps those indexes valid.
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ(journal[0], "key");
    EXPECT_EQ(journal[journal.size() - 2], "will-move");
    EXPECT_EQ(journal.back(), "moved-in");
    // Observing the view's own window now.
    m_view->ObserveKeyWindow(true);
    b->MakeKeyAndOrderFront();
    QCoreApplication::processEvents();
    a->MakeKeyAndOrderFront();
    QCoreApplication::processEvents();
    // b taking the key status makes a resign, and a taking it back gives "key". Were every window
    // still observed, b's own changes would add entries.
    EXPECT_EQ(m_client.Take(), (std::vector<std::string>{"resign", "key"}));
    m_view->ObserveKeyWindow(false);
    b->MakeKeyAndOrderFront();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_client.Take().empty());
    // The fixture owns the root, not window a, so it is taken out of a's content view before a is
    // destroyed at the end of the test.
    m_root->RemoveFromSuperview();
    EXPECT_FALSE(m_view->HasWindow());
}

TEST_F(NSViewCustomControlTest, AForgottenClientHearsNothing)
{
    // Only the view's pointer is dropped. The client object lives on, so a call that still reached
    // it would show up in the journal.
    m_view->CageViewWillDestroy();
    Press(QPointF(1, 1));
    Release(QPointF(1, 1));
    Key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_TRUE(m_client.Take().empty());
    // Without a client the view answers like a transparent one with an empty mouse region: not
    // opaque, and a press may move the window.
    EXPECT_TRUE(m_view->MouseDownCanMoveWindow());
    EXPECT_FALSE(m_view->IsOpaque());
}

}  // namespace
