/*
 * Passes Qt's widget events on to an NSViewCustomControlClient, translated into the layer's own
 * coordinates, modifier bits, key codes and drag actions. The widget receives an event and finds
 * the view, its State and the client through View(), StateOf() and Client(); handlers look these
 * up again after many client calls, because a call may take the view away. The State holds what
 * must outlast one event, such as the pressed flag, the hold timer with its kept press, and the
 * last drop answer. Focus changes between windows take another path: one application signal is
 * handed to a shared list of observing views.
 */
#include "platform/qt/NSViewCustomControl.h"

#include "platform/qt/CageClickCounter.h"
#include "platform/qt/CageCommitChanges.h"
#include "platform/qt/CageContext_qt.h"
#include "platform/qt/CageDrag.h"
#include "platform/qt/CageDrag_qt.h"
#include "platform/qt/CageEvent.h"
#include "platform/qt/CageKeyboard.h"
#include "platform/qt/CageKeyboard_qt.h"
#include "platform/qt/CagePasteboard_qt.h"
#include "platform/qt/CageScreen.h"
#include "platform/qt/CageShape.h"
#include "platform/qt/CageTrackingLoop.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDragLeaveEvent>
#include <QtGui/QDragMoveEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QEnterEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Qt's angle deltas come in eighths of a degree, 120 to a wheel notch; a notch is one line.
constexpr double kAngleUnitsPerLine = 120.0;
// Scales a wheel's lines to points: an angle delta of 240 is 240 / 120 * 16 = 32 points.
constexpr double kPointsPerLine = 16.0;

// Compositing hints that leave the background to whatever lies below.
bool IsTransparentHint(int32_t hint) { return hint == 3 || hint == 4; }

// The one-character texts of the keys the framework's text handling knows by control characters.
char16_t MappedKeyCharacter(char16_t unit)
{
    // Answers 0 for a character without a mapping, which tells the caller to keep its text. The
    // table is applied once only, so forward delete ends as 127 and isn't mapped on to 8 like
    // backspace.
    switch (unit) {
    case 0xF700: return 30;   // up arrow
    case 0xF701: return 31;   // down arrow
    case 0xF702: return 28;   // left arrow
    case 0xF703: return 29;   // right arrow
    case 0xF728: return 127;  // forward delete
    case 0xF729: return 1;    // home
    case 0xF72B: return 4;    // end
    case 0xF72C: return 11;   // page up
    case 0xF72D: return 12;   // page down
    case 25: return 9;        // back-tab
    case 127: return 8;       // delete (backspace)
    default: return 0;
    }
}

// The modifier bit a modifier key stands for; 0 for any other key.
uint32_t ModifierBitOfKey(int qtKey)
{
    // Qt's Ctrl plays the command key here, and Meta or Super the control key. KeyDown's handling
    // of Ctrl with a letter relies on the same pairing.
    switch (qtKey) {
    case Qt::Key_Control: return KeyboardModifiers::kCommand;
    case Qt::Key_Shift: return KeyboardModifiers::kShift;
    case Qt::Key_CapsLock: return KeyboardModifiers::kCapsLock;
    case Qt::Key_Alt: return KeyboardModifiers::kOption;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return KeyboardModifiers::kControl;
    default: return 0;
    }
}

// AltGr has no bit of its own but still counts as a modifier key, so that it goes to FlagsChanged
// and not through KeyDown as a typed key.
bool IsModifierKey(int qtKey) { return ModifierBitOfKey(qtKey) != 0 || qtKey == Qt::Key_AltGr; }

// Modifier bits and the key codes their changes are reported with, in the order they are tested.
struct ModifierCode {
    uint32_t bit;
    int32_t keyCode;
};
// The order shows when several bits change at once: shift and option together are reported as 56,
// then 58.
constexpr ModifierCode kModifierCodes[] = {
    {KeyboardModifiers::kCommand, 55}, {KeyboardModifiers::kShift, 56}, {KeyboardModifiers::kOption, 58},
    {KeyboardModifiers::kControl, 59}, {KeyboardModifiers::kCapsLock, 57},
};

// Qt's modifier flags have no caps lock bit, so it is read from the keyboard state and merged in
// by the callers.
bool CapsLockHeld() { return CageKeyboard::GetModifiers().IsSet(KeyboardModifiers::kCapsLock); }

KeyboardModifiers ModifiersOf(const QInputEvent* event)
{
    return CageModifiersFromQt(event->modifiers(), CapsLockHeld());
}

// Qt stamps input in milliseconds and the client is given seconds: 2500 becomes 2.5.
double Seconds(const QInputEvent* event) { return static_cast<double>(event->timestamp()) / 1000.0; }

// The casts drop the fraction toward zero: 7.9 becomes 7, and -0.5 becomes 0, not -1.
Vector2i Truncated(const QPointF& p) { return Vector2i(static_cast<int32_t>(p.x()), static_cast<int32_t>(p.y())); }

// A global (top-left) position in the platform's screen coordinates: y up from the primary screen's
// bottom.
Vector2i ScreenPointYUp(const QPointF& global)
{
    // The first screen's bottom edge serves as the height to flip by: with 1080, a global y of 100
    // becomes 980. With no screens the height is 0 and y is merely negated.
    std::vector<CageScreen> screens = CageScreen::GetScreens();
    double height = screens.empty() ? 0.0 : static_cast<double>(screens.front().frame.bottom);
    return Vector2i(static_cast<int32_t>(global.x()), static_cast<int32_t>(height - global.y()));
}

// The views that observe key-window changes, and the focus window before the latest change.
std::vector<NSViewCustomControl*>& KeyObservers()
{
    // The list is never freed, so a view destroyed late in the program's exit can still take
    // itself out of it.
    static auto* s_observers = new std::vector<NSViewCustomControl*>();
    return *s_observers;
}
// A QPointer, so that a window deleted before the next focus change reads as null and is not
// compared.
QPointer<QWindow> s_previousFocusWindow;

void FocusWindowChanged(QWindow* now);

void ConnectFocusWindowSignal()
{
    // Remembers the application already connected. Each view that starts observing comes through
    // here, and a second connection would tell every observer twice. Without an application
    // nothing is recorded, so a later call tries again.
    static QObject* s_connected = nullptr;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || s_connected == app)
        return;
    s_connected = app;
    // Starts from the window focused now, so that the first change can already report that
    // window's loss.
    s_previousFocusWindow = QGuiApplication::focusWindow();
    QObject::connect(app, &QGuiApplication::focusWindowChanged, app, &FocusWindowChanged);
}

bool IsKeyObserver(NSViewCustomControl* view)
{
    // Compares pointers without following them, so it can be asked about a view that has been
    // deleted.
    auto& list = KeyObservers();
    return std::find(list.begin(), list.end(), view) != list.end();
}

}  // namespace

uint32_t NSViewCustomControlAnsweredDragAction(uint32_t recipientAction)
{
    // Single actions pass through, and so does kNone, which keeps a refusal a refusal.
    switch (recipientAction) {
    case CageDrag::kNone:
    case CageDrag::kCopy:
    case CageDrag::kMove:
    case CageDrag::kDelete:
    case CageDrag::kLink:
        return recipientAction;
    default:
        // Mixed sets (3 to 7) and anything above link: copy, the operation every source allows.
        return CageDrag::kCopy;
    }
}

// --- State ----------------------------------------------------------------------------------------

struct NSViewCustomControl::State {
    // Not owned. Null until SetClient and again once the view is being destroyed, so users have to
    // test it.
    NSViewCustomControlClient* client = nullptr;
    // Tells a press from its continuation: while set, a left-button move is a drag; while clear,
    // the same move is reported as a press.
    bool mouseDown = false;
    // The set last reported to the client. FlagsChanged compares the new set with it to find which
    // keys went down or up.
    KeyboardModifiers keyboardModifiers;
    // Made at the first press, then stopped and started again for later ones.
    std::unique_ptr<QTimer> holdTimer;
    // The latest press or drag, for the hold ticks: where it was in its window, and its modifiers.
    bool holdEventKept = false;
    // The point is kept relative to the window and mapped back at each tick, so a control that
    // moves within its window while held is told where the pointer lies on it now.
    QPointer<QWidget> holdWindow;
    QPointF holdWindowPoint;
    KeyboardModifiers holdModifiers;
    // Gates enter, leave and button-free moves; presses and drags are reported without it.
    bool trackingArea = false;
    std::vector<CXString> draggedTypes;
    // The last drop action answered while the drag moved, which an accepted drop performs.
    Qt::DropAction lastDropAction = Qt::IgnoreAction;
    bool observingKey = false;
    // The window observed; every window while observeAll (the view had none when observing began).
    QPointer<QWidget> observedWindow;
    bool observeAll = false;
    // The window the view was last seen in, to tell window changes.
    QPointer<QWidget> currentWindow;
    bool opaque = false;
    // In widget coordinates with y down, unlike the clip that paintEvent builds from the same
    // region.
    std::vector<CageFrame> paintedRects;
};

// --- The widget -----------------------------------------------------------------------------------

namespace {

// The event side of the control. It has no data members: whatever must last is in the view's
// State, so it has nothing to work with once View() answers null.
class CustomControlWidget : public QWidget {
public:
    CustomControlWidget()
    {
        // A Qt widget without a cursor of its own shows its parent's.
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::NoFocus);
    }

    // The cast is unchecked. It holds because Create pairs this widget with an
    // NSViewCustomControl.
    NSViewCustomControl* View() const { return static_cast<NSViewCustomControl*>(CageViewFromWidget(this)); }
    NSViewCustomControl::State* StateOf() const
    {
        NSViewCustomControl* view = View();
        return view ? view->GetState() : nullptr;
    }
    NSViewCustomControlClient* Client() const
    {
        NSViewCustomControl::State* s = StateOf();
        return s ? s->client : nullptr;
    }

    // The event's position in the control's content coordinates.
    Vector2i Local(const QPointF& position) const
    {
        // Bounds run y up while these coordinates run y down, so the origin's y is subtracted
        // where its x is added: position (10, 20) with origin (5, 8) gives (15, 12).
        NSViewCustomControl* view = View();
        Vector2i origin = view ? view->GetBoundsOrigin() : Vector2i();
        return Truncated(QPointF(position.x() + origin.x, position.y() - origin.y));
    }

    // Tells the client when the view's window changed, and the custom views inside it likewise.
    void CheckWindow();
    void HoldTick();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Qt reports a second press as a press and then as a double click: the press is counted already.
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CheckOwnWindow();
    // Answers true when the key event ends here.
    bool KeyDown(QKeyEvent* event);
    void KeyUp(QKeyEvent* event);
    void FlagsChanged(QKeyEvent* event, bool press);
    // The focus step of a first press: take the keyboard focus, or have a text field commit its edit.
    void ClickFocus();
    void KeepTrackingEvent(QMouseEvent* event, const KeyboardModifiers& modifiers);
    bool TakesPartIn(const QMimeData* data) const;
    // Move goes ahead of copy when the source allows both.
    uint32_t ProposedAction(const QDropEvent* event) const
    {
        return (event->possibleActions() & Qt::MoveAction) ? CageDrag::kMove : CageDrag::kCopy;
    }
    // Gives Qt the framework's answer; false when it refuses.
    bool Answer(QDropEvent* event, uint32_t action);
};

using Widget = CageWidget<CustomControlWidget>;

void FocusWindowChanged(QWindow* now)
{
    // Taken before it is overwritten, since the signal names only the new window.
    QWindow* old = s_previousFocusWindow;
    s_previousFocusWindow = now;
    // Observers may go (or stop observing) while they are told: copy, and check each again.
    std::vector<NSViewCustomControl*> observers = KeyObservers();
    auto matches = [](NSViewCustomControl* view, QWindow* window) {
        // The membership test has to come before the view is followed: an earlier observer's
        // reaction may have deleted this one, leaving a dead pointer in the copy.
        if (!window || !IsKeyObserver(view))
            return false;
        NSViewCustomControl::State* s = view->GetState();
        if (s->observeAll)
            return true;
        return s->observedWindow && s->observedWindow->windowHandle() == window;
    };
    // Losses are told before gains. A view observing every window hears false and then true when
    // the focus goes from one window to another; when no window takes the focus, now is null and
    // only this loop reports.
    for (NSViewCustomControl* view : observers)
        if (matches(view, old) && view->GetState()->client)
            view->GetState()->client->ViewWindowKeyChanged(false);
    for (NSViewCustomControl* view : observers)
        if (matches(view, now) && view->GetState()->client)
            view->GetState()->client->ViewWindowKeyChanged(true);
}

void CustomControlWidget::CheckWindow()
{
    CheckOwnWindow();
    // Views inside this one moved with it; Qt tells only the widget whose parent changed.
    for (QWidget* inner : findChildren<QWidget*>())
        if (auto* custom = dynamic_cast<Widget*>(inner))
            custom->CheckOwnWindow();
}

void CustomControlWidget::CheckOwnWindow()
{
    // Tells the client only of a real change, by comparing with the window kept from last time, so
    // being shown again in the same window says nothing.
    NSViewCustomControl* view = View();
    if (!view)
        return;
    NSViewCustomControl::State* s = view->GetState();
    // Qt's window() answers the widget itself when it has no parent, so HasWindow decides first
    // whether there is a window at all.
    QWidget* now = view->HasWindow() ? window() : nullptr;
    if (now != s->currentWindow.data()) {
        if (s->client)
            s->client->ViewWillMoveToWindow();
        // The client may have removed the view in the call above, so the state is fetched anew.
        // The new window is stored only now, between the two notices.
        if ((s = StateOf())) {
            s->currentWindow = now;
            if (s->client)
                s->client->ViewDidMoveToWindow(now != nullptr);
        }
    }
}

void CustomControlWidget::HoldTick()
{
    // Repeats the kept press at the place where the mouse was last seen. After EndTrackingMouse
    // nothing is kept, and a tick does nothing.
    NSViewCustomControl::State* s = StateOf();
    if (!s || !s->holdEventKept || !s->client)
        return;
    // A menu or a drag tracks the mouse now: the press is no longer the control's to repeat.
    if (CageTrackingLoop::IsTracking())
        return;
    QPointF position = s->holdWindow ? mapFrom(s->holdWindow.data(), s->holdWindowPoint) : s->holdWindowPoint;
    s->client->ViewTrack(Local(position), s->holdModifiers, kTrackHeld);
}

bool CustomControlWidget::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!Client())
            break;
        // Modifier keys are reported and still go on to the base class; they are not consumed
        // here.
        if (IsModifierKey(key->key())) {
            FlagsChanged(key, true);
            break;
        }
        if (KeyDown(key))
            return true;
        break;
    }
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!Client())
            break;
        // A held key can repeat as pairs of release and press. Skipping the repeated releases
        // leaves the client with several downs but a single up.
        if (IsModifierKey(key->key()))
            FlagsChanged(key, false);
        else if (!key->isAutoRepeat())
            KeyUp(key);
        break;
    }
    case QEvent::ParentChange:
    case QEvent::Show: {
        // The base class handles the event first. Its answer is kept, as CheckWindow then calls
        // out to clients.
        bool result = QWidget::event(event);
        CheckWindow();
        return result;
    }
    default:
        break;
    }
    // The platform's own handling: the focus chain for tab keys, the parent widget for keys nobody took.
    return QWidget::event(event);
}

bool CustomControlWidget::KeyDown(QKeyEvent* event)
{
    // Makes three calls in a fixed order: key action, raw input, text. Only the answer to the text
    // decides whether the key ends here, and the client is looked up before each call because the
    // one before may have removed it.
    KeyboardModifiers modifiers = ModifiersOf(event);
    CageQtKey translated = CageQtKeyTranslate(event->key(), event->modifiers(), event->nativeVirtualKey());
    std::u16string text;
    if (translated.character) {
        text.push_back(translated.character);
    } else {
        QString qtext = event->text();
        // With Ctrl (the command key) Qt types control characters; the command key leaves the letter.
        if (modifiers.IsSet(KeyboardModifiers::kCommand) && qtext.size() == 1 && qtext[0].unicode() < 0x20 &&
            event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) {
            // Qt's letter key codes equal the ASCII capitals. Ctrl+C comes as text 3 with key 67
            // ('C') and becomes 99 ('c'); with Shift it stays 67.
            char16_t letter = static_cast<char16_t>(event->key());
            if (!modifiers.IsSet(KeyboardModifiers::kShift))
                letter = static_cast<char16_t>(letter - 'A' + 'a');
            qtext = QString(QChar(letter));
        }
        // QString holds UTF-16, so its units copy over one to one. The text may be empty, and the
        // client is then still asked, with a length of 0.
        text.assign(reinterpret_cast<const char16_t*>(qtext.utf16()), static_cast<size_t>(qtext.size()));
    }
    // Runs last, so it sees the translated character as well as Qt's own text: 0xF702 from either
    // becomes 28.
    if (text.size() == 1)
        if (char16_t mapped = MappedKeyCharacter(text[0]))
            text.assign(1, mapped);

    double timestamp = Seconds(event);
    if (NSViewCustomControlClient* client = Client())
        client->ViewKeyAction(true, timestamp, translated.keyCode, modifiers);
    if (NSViewCustomControlClient* client = Client())
        client->ViewRawInput(static_cast<uint32_t>(translated.keyCode),
                             KeyboardModifiers(modifiers.value | KeyboardModifiers::kRawKeyDown));
    bool taken = false;
    // The length is in bytes, two for each UTF-16 unit, so a single letter is passed as 2.
    if (NSViewCustomControlClient* client = Client())
        taken = client->ViewText(reinterpret_cast<const unsigned short*>(text.data()),
                                 static_cast<unsigned int>(text.size() * 2), modifiers);
    // A view that vanished during the calls counts as having taken the key, which keeps event()
    // from going on to the base class.
    if (taken || !View()) {
        event->accept();
        return true;
    }
    return false;
}

void CustomControlWidget::KeyUp(QKeyEvent* event)
{
    // Follows the order of KeyDown, key action and then raw input, but sends no text.
    KeyboardModifiers modifiers = ModifiersOf(event);
    CageQtKey translated = CageQtKeyTranslate(event->key(), event->modifiers(), event->nativeVirtualKey());
    if (NSViewCustomControlClient* client = Client())
        client->ViewKeyAction(false, Seconds(event), translated.keyCode, modifiers);
    if (NSViewCustomControlClient* client = Client())
        client->ViewRawInput(static_cast<uint32_t>(translated.keyCode),
                             KeyboardModifiers(modifiers.value | KeyboardModifiers::kRawKeyUp));
}

void CustomControlWidget::FlagsChanged(QKeyEvent* event, bool press)
{
    // Qt may report the modifier set before or after the key itself changed it: settle the key's own
    // bit from the press or release. Caps lock is a toggle, followed by the keyboard state.
    uint32_t bits = CageModifiersFromQt(event->modifiers(), false).value & KeyboardModifiers::kKeyBits;
    bits &= ~KeyboardModifiers::kCapsLock;
    uint32_t own = ModifierBitOfKey(event->key());
    // If Shift goes down while Qt still reports no modifiers, its bit is added here; if it goes up
    // while Qt still reports it, the bit is cleared. Without this the comparison below could miss
    // the change.
    if (own && own != KeyboardModifiers::kCapsLock) {
        if (press)
            bits |= own;
        else
            bits &= ~own;
    }
    if (CapsLockHeld())
        bits |= KeyboardModifiers::kCapsLock;
    KeyboardModifiers m(bits);
    // No event is current during the calls below, so the client can't take an earlier one for
    // their cause.
    CageEvent::CurrentEventScope noEvent(nullptr);
    if (NSViewCustomControlClient* client = Client())
        client->ViewRawModifiersChanged(m);
    double timestamp = Seconds(event);
    // Sends one key action for each bit that differs from the last set: from shift to shift and
    // command, only code 55 goes down. The new set is stored after the loop, so that each bit is
    // compared with the same old one.
    for (const ModifierCode& code : kModifierCodes) {
        NSViewCustomControl::State* s = StateOf();
        if (!s || !s->client)
            return;
        bool was = (s->keyboardModifiers.value & code.bit) != 0;
        bool is = (m.value & code.bit) != 0;
        if (was != is)
            s->client->ViewKeyAction(is, timestamp, code.keyCode, m);
    }
    if (NSViewCustomControl::State* s = StateOf())
        s->keyboardModifiers = m;
}

void CustomControlWidget::ClickFocus()
{
    NSViewCustomControl* view = View();
    NSViewCustomControlClient* client = Client();
    if (!view || !client)
        return;
    // A control that takes the focus makes the old responder give it up. One that doesn't leaves
    // the focus where it is, so an edit in progress has to be committed explicitly below.
    if (client->ViewAcceptsFirstResponder()) {
        (void)view->MakeFirstResponder();  // a view that cannot take it keeps none
        return;
    }
    // With no first responder, or one that isn't a CageCommitChanges, the cast gives null and
    // nothing happens.
    if (auto* editor = dynamic_cast<CageCommitChanges*>(CageView::GetFirstResponderOfWindowOf(view)))
        editor->CageCommitPendingChanges();
}

void CustomControlWidget::KeepTrackingEvent(QMouseEvent* event, const KeyboardModifiers& modifiers)
{
    NSViewCustomControl::State* s = StateOf();
    if (!s)
        return;
    s->holdEventKept = true;
    s->holdWindow = window();
    s->holdWindowPoint = mapTo(window(), event->position());
    s->holdModifiers = modifiers;
    if (!s->holdTimer) {
        s->holdTimer = std::make_unique<QTimer>();
        s->holdTimer->setTimerType(Qt::PreciseTimer);
        s->holdTimer->setInterval(NSViewCustomControl::kHoldIntervalMilliseconds);
        // With this widget as the context, Qt drops the connection when the widget is destroyed,
        // so no tick reaches a dead one.
        QObject::connect(s->holdTimer.get(), &QTimer::timeout, this, [this] { HoldTick(); });
    }
    // Starting a running QTimer would begin its interval again, and a steady drag would then hold
    // off the ticks for as long as it lasts.
    if (!s->holdTimer->isActive())
        s->holdTimer->start();
}

void CustomControlWidget::mousePressEvent(QMouseEvent* event)
{
    NSViewCustomControlClient* client = Client();
    if (!client) {
        event->ignore();
        return;
    }
    Vector2i local = Local(event->position());
    // A press outside the control's mouse region belongs to what lies below: the parent here.
    if (!client->ViewContainsLocal(local)) {
        event->ignore();
        return;
    }
    KeyboardModifiers modifiers = ModifiersOf(event);
    // The right button moves the focus at each press, whatever the click count, and touches
    // neither the pressed flag nor the hold timer.
    if (event->button() == Qt::RightButton) {
        CageEvent::CurrentEventScope noEvent(nullptr);
        ClickFocus();
        if (NSViewCustomControlClient* c = Client())
            c->ViewRightButtonAction(true, Seconds(event), local);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    int32_t clicks = CageClickCounter::CountPress(0, Truncated(event->globalPosition()));
    // The current event carries the layer's click count, not Qt's.
    CageEvent* counted = CageEvent::Create(CageEvent::kMouseDown, Truncated(event->globalPosition()), modifiers, 0,
                                           clicks, Seconds(event));
    CageEvent::CurrentEventScope current(counted);
    counted->RemoveReference();  // the scope holds it
    NSViewCustomControl::State* s = StateOf();
    // A press that comes while one is already under way is not reported again; it only renews the
    // kept event for the hold ticks.
    if (!s->mouseDown) {
        s->mouseDown = true;
        // Only the first press of a series moves the focus. The second of a double click has a
        // count of 2 and goes out as kTrackPressRepeated.
        if (clicks == 1)
            ClickFocus();
        if (NSViewCustomControlClient* c = Client())
            c->ViewTrack(local, modifiers, clicks == 1 ? kTrackPress : kTrackPressRepeated);
    }
    // Comes after the client's call and does nothing if the view went away during it.
    KeepTrackingEvent(event, modifiers);
}

void CustomControlWidget::mouseMoveEvent(QMouseEvent* event)
{
    NSViewCustomControl::State* s = StateOf();
    if (!s || !s->client) {
        event->ignore();
        return;
    }
    Vector2i local = Local(event->position());
    if (event->buttons() & Qt::LeftButton) {
        KeyboardModifiers modifiers = ModifiersOf(event);
        if (s->mouseDown) {
            s->client->ViewTrack(local, modifiers, kTrackDrag);
        } else {
            // The button is down but no press is on record, for instance after a drag entered and
            // cleared the flag, so the client gets a press before any drag.
            s->mouseDown = true;
            s->client->ViewTrack(local, modifiers, kTrackPress);
        }
        KeepTrackingEvent(event, modifiers);
        return;
    }
    // Reported as a plain move without modifiers, whether or not there is a tracking area.
    if (event->buttons() & Qt::RightButton) {
        CageEvent::CurrentEventScope noEvent(nullptr);
        s->client->ViewTrack(local, KeyboardModifiers(), kTrackMove);
        return;
    }
    if (!s->trackingArea) {
        event->ignore();
        return;
    }
    s->client->ViewTrack(local, ModifiersOf(event), kTrackMove);
    // No left or right button is held here, so a press still on record has ended without its
    // release being seen.
    if ((s = StateOf()))
        s->mouseDown = false;
}

void CustomControlWidget::mouseReleaseEvent(QMouseEvent* event)
{
    NSViewCustomControl* view = View();
    NSViewCustomControl::State* s = StateOf();
    if (!s || !s->client) {
        event->ignore();
        return;
    }
    Vector2i local = Local(event->position());
    if (event->button() == Qt::RightButton) {
        // The menu click goes out before the button's release, and the client is looked up again
        // in between because it may be gone after the first call.
        s->client->ViewContextualMenuClick(local, ScreenPointYUp(event->globalPosition()));
        CageEvent::CurrentEventScope noEvent(nullptr);
        if (NSViewCustomControlClient* c = Client())
            c->ViewRightButtonAction(false, Seconds(event), local);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A release without a recorded press is not reported, but the hold is ended all the same.
    if (s->mouseDown)
        s->client->ViewTrack(local, ModifiersOf(event), kTrackRelease);
    // The client's reaction to the release may remove the view; the old pointer is used again only
    // if the widget still has the same one.
    if (View() != view || !view)
        return;
    view->EndTrackingMouse();
    view->GetState()->mouseDown = false;
}

void CustomControlWidget::enterEvent(QEnterEvent* event)
{
    NSViewCustomControl::State* s = StateOf();
    if (s && s->client && s->trackingArea)
        s->client->ViewMouseEnter(Local(event->position()));
}

void CustomControlWidget::leaveEvent(QEvent* event)
{
    (void)event;
    NSViewCustomControl::State* s = StateOf();
    if (s && s->client && s->trackingArea)
        s->client->ViewMouseExit();
}

void CustomControlWidget::wheelEvent(QWheelEvent* event)
{
    NSViewCustomControlClient* client = Client();
    if (!client) {
        event->ignore();
        return;
    }
    Vector2i local = Local(event->position());
    // Pixel deltas are passed on unscaled and flagged as precise. When the device gives none, the
    // angle is converted instead.
    bool precise = !event->pixelDelta().isNull();
    Vector2f delta;
    if (precise) {
        delta = Vector2f(static_cast<float>(event->pixelDelta().x()), static_cast<float>(event->pixelDelta().y()));
    } else {
        QPoint angle = event->angleDelta();
        delta = Vector2f(static_cast<float>(angle.x() / kAngleUnitsPerLine * kPointsPerLine),
                         static_cast<float>(angle.y() / kAngleUnitsPerLine * kPointsPerLine));
    }
    // The event stays accepted whatever the client does with it, so Qt doesn't offer the scroll to
    // the parent.
    client->ViewScrollWheel(delta, precise, local);
}

bool CustomControlWidget::TakesPartIn(const QMimeData* data) const
{
    // True also guarantees a client, which the drag handlers rely on when they call it without a
    // test. With no registered types the answer is false.
    NSViewCustomControl::State* s = StateOf();
    if (!s || !s->client || !data || !s->client->ViewTakesPartInDrags())
        return false;
    for (const CXString& type : s->draggedTypes) {
        // Registered names are matched as MIME formats. For plain text hasText is asked too, since
        // Qt may be able to supply text without that exact format.
        QString name = QString::fromUtf8(type.GetCString());
        if (data->hasFormat(name) || (name == QLatin1String("text/plain") && data->hasText()))
            return true;
    }
    return false;
}

bool CustomControlWidget::Answer(QDropEvent* event, uint32_t action)
{
    Qt::DropActions actions = CageDragActionsToQt(NSViewCustomControlAnsweredDragAction(action));
    Qt::DropAction chosen = Qt::IgnoreAction;
    // Settles on a single action, trying copy, then move, then link. If none is in the set, the
    // answer stays IgnoreAction and counts as a refusal.
    for (Qt::DropAction a : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction})
        if (actions & a) {
            chosen = a;
            break;
        }
    // Kept for dropEvent, which performs this action and not one worked out anew.
    if (NSViewCustomControl::State* s = StateOf())
        s->lastDropAction = chosen;
    event->setDropAction(chosen);
    return chosen != Qt::IgnoreAction;
}

void CustomControlWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (!TakesPartIn(event->mimeData())) {
        event->ignore();
        return;
    }
    NSViewCustomControl::State* s = StateOf();
    // A drag now has the mouse, so an earlier press no longer counts; the next left-button move
    // starts a new one.
    s->mouseDown = false;
    CXAutoReference<CagePasteboard> data = CagePasteboardWrapMimeData(event->mimeData());
    // Qt's source() is null when the drag began in another application, so the flag tells the
    // client whether it comes from this one.
    uint32_t action = s->client->ViewDrag(NSViewCustomControlClient::kDragEnter, data.Get(), Local(event->position()),
                                          event->source() != nullptr, ProposedAction(event));
    Answer(event, action);
    // Qt sends moves only to a widget that took the enter; each move then gives the real answer.
    event->accept();
}

void CustomControlWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (!TakesPartIn(event->mimeData())) {
        event->ignore();
        return;
    }
    CXAutoReference<CagePasteboard> data = CagePasteboardWrapMimeData(event->mimeData());
    uint32_t action = Client()->ViewDrag(NSViewCustomControlClient::kDragWithin, data.Get(), Local(event->position()),
                                         event->source() != nullptr, ProposedAction(event));
    if (Answer(event, action))
        event->accept();
    else
        event->ignore();
}

void CustomControlWidget::dragLeaveEvent(QDragLeaveEvent* event)
{
    (void)event;
    // Qt's leave event brings neither data nor position, so the registered types can't be checked,
    // and the client gets null data and a zero point.
    NSViewCustomControlClient* client = Client();
    if (client && client->ViewTakesPartInDrags())
        client->ViewDrag(NSViewCustomControlClient::kDragLeave, nullptr, Vector2i(), false, CageDrag::kNone);
}

void CustomControlWidget::dropEvent(QDropEvent* event)
{
    if (!TakesPartIn(event->mimeData())) {
        event->ignore();
        return;
    }
    CXAutoReference<CagePasteboard> data = CagePasteboardWrapMimeData(event->mimeData());
    uint32_t accepted = Client()->ViewDrag(NSViewCustomControlClient::kDragReceive, data.Get(),
                                           Local(event->position()), event->source() != nullptr,
                                           ProposedAction(event));
    // The client's answer to the drop only says yes or no. If the last move was answered with copy
    // and this call returns kMove, a copy is performed.
    NSViewCustomControl::State* s = StateOf();
    Qt::DropAction action = s ? s->lastDropAction : Qt::IgnoreAction;
    // With no action on record from the enter or the moves, Qt's own proposal stands in.
    if (action == Qt::IgnoreAction)
        action = event->proposedAction();
    if (accepted && action != Qt::IgnoreAction) {
        event->setDropAction(action);
        event->accept();
    } else {
        event->ignore();
    }
}

void CustomControlWidget::paintEvent(QPaintEvent* event)
{
    NSViewCustomControl* view = View();
    if (!view)
        return;
    NSViewCustomControl::State* s = view->GetState();
    // Noted before the client is tested, so paints without a client are recorded too.
    for (const QRect& r : event->region())
        s->paintedRects.emplace_back(r.x(), r.y(), r.width(), r.height());
    // The compositing hint may have changed since the last paint, and this brings Qt's attribute
    // back in line with it.
    view->UpdateOpacity();
    if (!s->client)
        return;
    QPainter painter(this);
    CageContext* context = CageContextCreateForPainter(&painter, width(), height());
    if (!context)
        return;
    // The platform clips a view's drawing to what needs it: the dirty rectangles, in the context's
    // bottom-left user space. So the control's clip (GetClip) is the dirty part, and it can skip the rest.
    CageShape dirty;
    // Turns each rectangle over: with a height of 100, one at (10, 20) sized 30 by 40 spans y from
    // 100 - 20 - 40 = 40 up to 80. This must come before the transforms below, which would move
    // the clip.
    for (const QRect& r : event->region())
        dirty = dirty.Union(CageShape(Box2i(r.x(), height() - r.y() - r.height(), r.x() + r.width(), height() - r.y())));
    context->ClipToShape(dirty);
    // Bounds coordinates first (the content origin), then y down from the top.
    Vector2i origin = view->GetBoundsOrigin();
    context->TranslateCTM(-origin.x, -origin.y);
    // After this the client's y of 10 in a view 100 high lies 90 above the bottom. Local() applies
    // the matching conversion to events, so drawing and mouse positions agree; change both
    // together.
    context->ConcatCTM(CageAffine::Make(1, 0, 0, -1, 0, height()));
    s->client->ViewDraw(context);
    // Given up while the painter it draws through still exists.
    context->RemoveReference();
}

}  // namespace

// --- The view -------------------------------------------------------------------------------------

NSViewCustomControl::NSViewCustomControl(CageViewPrivate* priv) : CageView(priv), m_state(std::make_unique<State>()) {}

NSViewCustomControl* NSViewCustomControl::Create(const CageFrame& frame)
{
    // The new view has no client. Until SetClient it ignores presses, takes no tab focus and draws
    // nothing.
    auto* widget = new Widget();
    auto* view = new NSViewCustomControl(new CageViewPrivate(widget, widget));
    view->SetFrame(frame);
    return view;
}

NSViewCustomControl::~NSViewCustomControl()
{
    // Leaves the shared list first; otherwise the next focus change would follow a pointer to a
    // dead view.
    ObserveKeyWindow(false);
    EndTrackingMouse();
    m_state->client = nullptr;
}

void NSViewCustomControl::SetClient(NSViewCustomControlClient* client)
{
    m_state->client = client;
    // Both settings follow from the client's answers, so they are worked out again with each new
    // client; with null they become no tab focus and not opaque.
    UpdateFocusPolicy();
    UpdateOpacity();
}

NSViewCustomControlClient* NSViewCustomControl::GetClient() const { return m_state->client; }

// From here on the event handlers find no client and call nothing.
void NSViewCustomControl::CageViewWillDestroy() { m_state->client = nullptr; }

void NSViewCustomControl::EndTrackingMouse()
{
    // Ends the ticks but leaves mouseDown as it is; the release handler clears that itself. The
    // timer object is kept for the next press.
    if (m_state->holdTimer)
        m_state->holdTimer->stop();
    m_state->holdEventKept = false;
    m_state->holdWindow = nullptr;
}

bool NSViewCustomControl::IsHoldTimerRunning() const { return m_state->holdTimer && m_state->holdTimer->isActive(); }

bool NSViewCustomControl::IsMouseDown() const { return m_state->mouseDown; }

void NSViewCustomControl::AddTrackingArea()
{
    // The flag alone isn't enough: Qt sends moves without a pressed button only to widgets with
    // mouse tracking on.
    m_state->trackingArea = true;
    CageViewGetWidget(this)->setMouseTracking(true);
}

void NSViewCustomControl::RemoveTrackingArea()
{
    m_state->trackingArea = false;
    CageViewGetWidget(this)->setMouseTracking(false);
}

bool NSViewCustomControl::HasTrackingArea() const { return m_state->trackingArea; }

void NSViewCustomControl::RegisterForDraggedTypes(const std::vector<CXString>& types)
{
    // Replaces the earlier list as a whole. An empty one turns drops off for the widget.
    m_state->draggedTypes = types;
    CageViewGetWidget(this)->setAcceptDrops(!types.empty());
}

void NSViewCustomControl::UnregisterDraggedTypes() { RegisterForDraggedTypes({}); }

std::vector<CXString> NSViewCustomControl::GetRegisteredDraggedTypes() const { return m_state->draggedTypes; }

void NSViewCustomControl::ObserveKeyWindow(bool observe)
{
    auto& list = KeyObservers();
    // Removed before being added again, so that observing twice leaves one entry and not two
    // notices per change.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    m_state->observingKey = observe;
    m_state->observedWindow = nullptr;
    m_state->observeAll = false;
    if (!observe)
        return;
    ConnectFocusWindowSignal();
    // The window is read once, here. A view that moves elsewhere goes on observing the old window
    // until this is called again.
    if (HasWindow())
        m_state->observedWindow = CageViewGetWidget(this)->window();
    else
        m_state->observeAll = true;
    list.push_back(this);
}

bool NSViewCustomControl::IsObservingKeyWindow() const { return m_state->observingKey; }

bool NSViewCustomControl::HasWindow() const
{
    // A tree of views is in a window once its root view lies inside a widget that is no view: the
    // window's own widget.
    const CageView* root = this;
    while (root->GetSuperview())
        root = root->GetSuperview();
    return CageViewGetWidget(root)->parentWidget() != nullptr;
}

bool NSViewCustomControl::IsWindowKey() const
{
    if (!HasWindow())
        return false;
    QWindow* handle = CageViewGetWidget(this)->window()->windowHandle();
    // A window not yet created natively has no handle. Without the first test that null would
    // equal the focus window's null when no window has the focus.
    return handle && handle == QGuiApplication::focusWindow();
}

void NSViewCustomControl::ResignFirstResponder()
{
    if (!IsFirstResponder())
        return;
    CageView* root = this;
    while (root->GetSuperview())
        root = root->GetSuperview();
    // A view without a superview has nobody to hand the focus to, so it merely drops it.
    if (root != this)
        (void)root->MakeFirstResponder();  // the window's content takes the focus back
    else
        CageViewGetWidget(this)->clearFocus();
}

void NSViewCustomControl::UpdateFocusPolicy()
{
    NSViewCustomControlClient* client = m_state->client;
    bool tab = client && client->ViewAcceptsFirstResponder() && client->ViewIsTabStop();
    // Clicks take the focus through the press itself, so Qt only moves it by the tab key.
    CageViewGetWidget(this)->setFocusPolicy(tab ? Qt::TabFocus : Qt::NoFocus);
}

bool NSViewCustomControl::IsOpaque() const
{
    // False without a client: paintEvent then draws nothing, and Qt has to fill in what lies
    // below.
    return m_state->client && !IsTransparentHint(m_state->client->ViewGetCompositingHint());
}

void NSViewCustomControl::UpdateOpacity()
{
    bool opaque = IsOpaque();
    // Runs at each paint, so the widget's attribute is touched only when the answer has changed.
    if (opaque == m_state->opaque)
        return;
    m_state->opaque = opaque;
    // An opaque view paints every pixel itself (the control fills its background), so Qt need not paint
    // what lies below first.
    CageViewGetWidget(this)->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
}

bool NSViewCustomControl::MouseDownCanMoveWindow() const
{
    NSViewCustomControlClient* client = m_state->client;
    // With no client there is nothing to click, so a press may move the window. With one, that
    // takes both a transparent hint and an empty mouse region.
    if (!client)
        return true;
    if (!IsTransparentHint(client->ViewGetCompositingHint()))
        return false;
    return client->ViewIsMouseRegionEmpty();
}

CageView* NSViewCustomControl::HitTest(const Vector2i& superviewPoint) const
{
    NSViewCustomControlClient* client = m_state->client;
    if (!client || !client->ViewIsVisible())
        return nullptr;
    CageFrame frame = GetFrame();
    Vector2i origin = GetBoundsOrigin();
    // The point in this view's bounds coordinates (y up).
    Vector2i p(superviewPoint.x - frame.x + origin.x, superviewPoint.y - frame.y + origin.y);
    // Searched from the last subview to the first, so where two overlap the later one wins. The
    // direct subview itself is returned, without looking deeper inside it.
    std::vector<CageView*> subviews = GetSubviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        CageView* sub = *it;
        if (sub->IsHidden())
            continue;
        CageFrame f = sub->GetFrame();
        // The far edges are excluded: a frame at x 10 with width 20 covers 10 to 29, so neighbours
        // that touch don't both claim a point.
        if (f.x <= p.x && p.x < f.x + f.width && f.y <= p.y && p.y < f.y + f.height)
            return sub;
    }
    // The client expects y down. For a frame at (50, 40) of height 100 with a zero origin, the
    // point (60, 70) is (10, 30) in bounds and (10, 70) here.
    Vector2i local(p.x, frame.height - p.y);
    return client->ViewContainsLocal(local) ? const_cast<NSViewCustomControl*>(this) : nullptr;
}

void NSViewCustomControl::DisplayIfNeeded()
{
    QWidget* window = CageViewGetWidget(this)->window();
    // Delivers the window's queued update request now instead of at the next turn of the event
    // loop. If none is queued, nothing is painted.
    QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
}

void NSViewCustomControl::FireHoldTimerForTesting()
{
    // Works without a running timer, but still needs a kept press to report anything.
    static_cast<Widget*>(CageViewGetWidget(this))->HoldTick();
}

int32_t NSViewCustomControl::GetHoldTimerIntervalForTesting() const
{
    // Stays 0 until the first press has created the timer.
    return m_state->holdTimer ? m_state->holdTimer->interval() : 0;
}

std::vector<CageFrame> NSViewCustomControl::TakePaintedRectsForTesting()
{
    std::vector<CageFrame> rects;
    // Swapping with an empty list also clears the record, so each call returns only the paints
    // since the one before.
    rects.swap(m_state->paintedRects);
    return rects;
}
