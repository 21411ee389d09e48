#include "platform/qt/CageAccessible.h"

#include "platform/qt/CageAccessible_qt.h"
#include "platform/qt/CageMenuBar_qt.h"

#include "concurrency/CXSelectorObjectiveCHost.h"
#include "platform/qt/CageKeyViewLoop_qt.h"
#include "platform/qt/CageMenu_qt.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CageView_qt.h"
#include "platform/qt/NSButtonCage.h"
#include "platform/qt/NSButtonCageCheckbox.h"
#include "platform/qt/NSComboTextFieldCage.h"
#include "platform/qt/NSDatePickerCage.h"
#include "platform/qt/NSMenuCage.h"
#include "platform/qt/NSMenuItemCage.h"
#include "platform/qt/NSPopUpButtonCage.h"
#include "platform/qt/NSScrollerCage.h"
#include "platform/qt/NSTabViewCage.h"
#include "platform/qt/NSTextFieldCage.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

class Target : public CXMessageTarget {
public:
    CXResultCode Message(const CXMessage&) override
    {
        ++fired;
        return CXResultCode::OK;
    }
    int fired = 0;
};

class Chooser : public NSMenuCageClient {
public:
    void MenuNeedsUpdate() override {}
    void SendActionMessage(int32_t) override { ++chosen; }
    int chosen = 0;
};

// The commands of a menu of the bar, as a program answers for them: "About" would put a second sheet
// over the one up, and waits until it is answered; "Quit" works whatever is up.
class Commands : public NSMenuCageClient {
public:
    void MenuNeedsUpdate() override
    {
        if (about)
            about->SetEnabled(!CageIsUnderSheet(window));
    }
    void SendActionMessage(int32_t itemIndexPlusOne) override { sent.push_back(itemIndexPlusOne); }
    QWidget* window = nullptr;
    NSMenuItemCage* about = nullptr;
    std::vector<int32_t> sent;
};

class Scrolls : public NSScrollerCageClient {
public:
    void ScrollerDidScroll() override { ++heard; }
    int heard = 0;
};

// Lets the event loop run until the condition holds (a reader's press clicks after a short animation,
// a pop-up's list opens once the reader's call has returned).
bool RunUntil(const std::function<bool()>& condition, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(10);
    return condition();
}

// 2024-05-06 12:00 local time, and an hour and a half later.
int64_t Noon() { return QDateTime(QDate(2024, 5, 6), QTime(12, 0)).toSecsSinceEpoch(); }
int64_t HalfPastOne() { return Noon() + 90 * 60; }

// A shown window with one control of each kind a page puts under a sheet.
class CageAccessibleCoverTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        m_window = std::make_unique<QWidget>();
        m_window->resize(400, 300);
        m_push = NSButtonCage::Create(CageFrame(10, 250, 120, 30));
        m_push->SetTitle("Continue");
        m_toggle = NSButtonCage::Create(CageFrame(10, 210, 120, 30));
        m_toggle->SetTitle("Pinned");
        m_toggle->SetToggles(true);
        m_box = NSButtonCageCheckbox::Create(CageFrame(10, 170, 200, 20));
        m_box->SetTitle("Start the product");
        m_popUp = NSPopUpButtonCage::Create(CageFrame(10, 130, 200, 24));
        m_menu = NSMenuCage::Create("streams");
        m_menu->SetClient(&m_chooser);
        int32_t n = 0;
        for (const char* title : {"Release", "Beta"}) {
            NSMenuItemCage* item = NSMenuItemCage::Create(title, "", &m_chooser, ++n);
            m_menu->AddItem(item);
            item->RemoveReference();
        }
        m_popUp->SetMenu(m_menu);
        m_popUp->SelectItemAtIndex(0);
        m_field = NSTextFieldCage::Create(CageFrame(10, 90, 200, 22));
        m_field->SetEditable(true);
        m_combo = NSComboTextFieldCage::Create(CageFrame(10, 50, 200, 24));
        m_combo->AddItem("alpha");
        m_combo->AddItem("beta");
        m_combo->SetStringValue("gamma");
        // Hours and minutes: a text that reads the same in every locale.
        m_date = NSDatePickerCage::Create(CageFrame(220, 250, 120, 24));
        m_date->SetDatePickerElements(NSDatePickerCage::kElementsHourMinute);
        m_date->SetDateValue(Noon());
        m_scroller = NSScrollerCage::Create(CageFrame(370, 10, 16, 280), &m_scrolls);
        m_scroller->SetKnobProportion(0.25);
        // Too narrow for its tabs: its bar shows its scroll arrows.
        m_tabs = NSTabViewCage::Create(CageFrame(220, 60, 140, 150));
        for (const char* title : {"General", "Net&work", "Advanced"})
            m_tabs->AddTab(title);
        m_tabs->SetSelectionCallback([this](int32_t) { ++m_tabsHeard; });
        for (CageView* view : std::initializer_list<CageView*>{m_push, m_toggle, m_box, m_popUp, m_field, m_combo,
                                                               m_date, m_scroller, m_tabs}) {
            CageViewGetWidget(view)->setParent(m_window.get());
            CageViewGetWidget(view)->show();
        }
        // The window's menu bar, with the application's menu of commands.
        m_bar = CageMenuBarCreate(m_window.get());
        m_bar->setGeometry(0, 0, 400, 20);
        m_commands.window = m_window.get();
        m_applicationMenu = NSMenuCage::Create("Orvane");
        m_applicationMenu->SetClient(&m_commands);
        m_commands.about = NSMenuItemCage::Create("About", "", &m_commands, 1);
        m_applicationMenu->AddItem(m_commands.about);
        NSMenuItemCage* quit = NSMenuItemCage::Create("Quit", "", &m_commands, 2);
        m_applicationMenu->AddItem(quit);
        quit->RemoveReference();
        NSMenuCage* main = NSMenuCage::Create("");
        NSMenuItemCage* entry = NSMenuItemCage::Create("Orvane", "", nullptr, 0);
        entry->SetSubmenu(m_applicationMenu);
        main->AddItem(entry);
        entry->RemoveReference();
        NSMenuCage::SetMainMenu(main);
        main->RemoveReference();
        m_bar->show();
        m_push->SetAction(m_host.AddSelector(&m_target, "click"));
        m_toggle->SetAction(m_host.AddSelector(&m_target, "click"));
        m_box->SetAction(m_host.AddSelector(&m_target, "click"));
        m_date->SetAction(m_host.AddSelector(&m_target, "click"));
        m_window->show();
        // The rows that give focus judge by the application's focus widget, which only an active window
        // has: the window is active before the first row, however late a busy machine makes it so.
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get(), 30000));
    }
    void TearDown() override
    {
        delete m_push;
        delete m_toggle;
        delete m_box;
        delete m_popUp;
        delete m_field;
        delete m_combo;
        delete m_date;
        delete m_scroller;
        delete m_tabs;
        m_menu->SetClient(nullptr);
        m_menu->RemoveReference();
        NSMenuCage::SetMainMenu(nullptr);
        m_commands.about->RemoveReference();
        m_applicationMenu->SetClient(nullptr);
        m_applicationMenu->RemoveReference();
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<QWidget> m_window;
    NSButtonCage* m_push = nullptr;
    NSButtonCage* m_toggle = nullptr;
    NSButtonCageCheckbox* m_box = nullptr;
    NSPopUpButtonCage* m_popUp = nullptr;
    NSMenuCage* m_menu = nullptr;
    NSTextFieldCage* m_field = nullptr;
    NSComboTextFieldCage* m_combo = nullptr;
    NSDatePickerCage* m_date = nullptr;
    NSScrollerCage* m_scroller = nullptr;
    NSTabViewCage* m_tabs = nullptr;
    int m_tabsHeard = 0;
    QMenuBar* m_bar = nullptr;
    NSMenuCage* m_applicationMenu = nullptr;
    Commands m_commands;
    Chooser m_chooser;
    Scrolls m_scrolls;
    CXSelectorObjectiveCHost m_host;
    Target m_target;
};


// One kind of control: what a reader reads of it and asks of it, and whether that did what it does.
struct CoverRow {
    const char* name;
    std::function<CageView*(CageAccessibleCoverTest&)> view;
    // What a reader reads it as, with and without a sheet.
    const char* role;
    const char* value;
    bool takesFocus;
    // Does the reader's action; false when it was refused. A value set over the bus is answered by
    // nothing: its answer is not asked for.
    std::function<bool(CageAccessibleCoverTest&)> act;
    bool answered;
    // Whether the action did its work (waiting for it where it comes later).
    std::function<bool(CageAccessibleCoverTest&, int waitMilliseconds)> acted;
    // The part of the view that is read and acted on: the children's indexes from the view's object
    // down, one a level; none for the view itself.
    std::vector<int32_t> part = {};
    // Whether a reader may select it in its list (without a sheet).
    bool selectable = false;
    // The object, where it is no view's (an item of the window's menu bar); null: the view's part.
    std::function<QAccessibleInterface*(CageAccessibleCoverTest&)> object = {};
};

CageAccessibleNode Read(const CoverRow& row, CageAccessibleCoverTest& t)
{
    return row.object ? CageAccessibleNodeOfInterfaceForTesting(row.object(t))
                      : CageAccessibleNodeForTesting(row.view(t), row.part);
}

std::string Str(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

bool Press(CageView* view) { return CageAccessibleDoActionForTesting(view, "Press"); }
bool Toggle(CageView* view) { return CageAccessibleDoActionForTesting(view, "Toggle"); }

bool Act(CageView* view, const std::vector<int32_t>& part, const char* action)
{
    return CageAccessibleDoActionForTesting(view, part, action);
}

// Whether the keyboard is on the view or inside it.
bool HasFocusIn(CageView* view, int milliseconds)
{
    QWidget* widget = CageViewGetWidget(view);
    return RunUntil([widget] {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == widget || widget->isAncestorOf(focus));
    }, milliseconds);
}

// The object reached from the interface by the children's indexes, one a level.
QAccessibleInterface* PartOf(QAccessibleInterface* iface, const std::vector<int>& path)
{
    for (int index : path)
        iface = iface && index >= 0 && index < iface->childCount() ? iface->child(index) : nullptr;
    return iface;
}

// "About" in the application's menu, as a reader reaches it from the window's bar.
QAccessibleInterface* AboutItem(CageAccessibleCoverTest& t)
{
    return PartOf(QAccessible::queryAccessibleInterface(t.m_bar), {0, 0, 0});
}

// Whether a list that opens in a window of its own (a pop-up button's menu, a combo box's list) is up:
// shown, and its window's showing handled, which the platform tells by exposing it. A list closed
// before that was shown all the same: the platform's word that it came (the offscreen platform makes
// every window it shows the active one) is handled after it has gone, makes the closed list the
// application's active window and leaves the window under it inactive, with nothing to make it active
// again, so that no control of it takes the focus any more.
bool IsUp(QWidget* list)
{
    return list->isVisible() && list->windowHandle() && list->windowHandle()->isExposed();
}

QTabBar* TabBar(NSTabViewCage* tabs) { return CageViewGetWidget(tabs)->findChild<QTabBar*>(); }

QComboBox* ComboWidget(NSComboTextFieldCage* combo) { return static_cast<QComboBox*>(CageViewGetWidget(combo)); }

// What a reader may be handed of the date field's own entry (its events name it): its SetFocus.
bool FocusDateEntry(NSDatePickerCage* date)
{
    QWidget* widget = CageViewGetWidget(date)->findChild<QLineEdit*>();
    QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(widget);
    QAccessibleActionInterface* actions = entry ? entry->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::setFocusAction()))
        return false;
    actions->doAction(QAccessibleActionInterface::setFocusAction());
    return true;
}

const CoverRow kCoverRows[] = {
    {"push button", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_push; }, "push button", "", true,
     [](CageAccessibleCoverTest& t) { return Press(t.m_push); }, true,
     [](CageAccessibleCoverTest& t, int ms) { return RunUntil([&] { return t.m_target.fired > 0; }, ms); }},
    {"toggling push button", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_toggle; }, "push button", "", true,
     [](CageAccessibleCoverTest& t) { return Toggle(t.m_toggle); }, true,
     [](CageAccessibleCoverTest& t, int ms) {
         return RunUntil([&] { return t.m_toggle->GetState() == 1 && t.m_target.fired > 0; }, ms);
     }},
    {"check box", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_box; }, "check box", "", true,
     [](CageAccessibleCoverTest& t) { return Toggle(t.m_box); }, true,
     [](CageAccessibleCoverTest& t, int ms) {
         return RunUntil([&] { return t.m_box->GetState() == NSButtonCageCheckbox::kOn && t.m_target.fired > 0; }, ms);
     }},
    {"pop-up button", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_popUp; }, "combo box", "Release", true,
     [](CageAccessibleCoverTest& t) { return Press(t.m_popUp); }, true,
     [](CageAccessibleCoverTest& t, int ms) {
         // The list runs its own loop: it is seen open, and closed, from inside it.
         QMenu* list = t.m_menu->GetPrivate()->menu;
         bool opened = false;
         QTimer poll;
         QObject::connect(&poll, &QTimer::timeout, [&] {
             if (IsUp(list)) {
                 opened = true;
                 list->close();
             }
         });
         poll.start(10);
         return RunUntil([&] { return opened; }, ms);
     }},
    {"text field", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_field; }, "text", "", true,
     [](CageAccessibleCoverTest& t) { return CageAccessibleSetTextForTesting(t.m_field, "typed"); }, true,
     [](CageAccessibleCoverTest& t, int) { return t.m_field->GetStringValue() == CXString("typed"); }},
    {"combo box's list", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_combo; }, "combo box", "gamma", true,
     [](CageAccessibleCoverTest& t) { return Press(t.m_combo); }, true,
     [](CageAccessibleCoverTest& t, int ms) {
         QComboBox* combo = ComboWidget(t.m_combo);
         const bool opened = RunUntil([&] { return IsUp(combo->view()->window()); }, ms);
         combo->hidePopup();
         return opened;
     }},
    {"combo box's entry", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_combo; }, "combo box", "gamma", true,
     [](CageAccessibleCoverTest& t) { return CageAccessibleSetTextForTesting(t.m_combo, "typed"); }, true,
     [](CageAccessibleCoverTest& t, int) { return t.m_combo->GetStringValue() == CXString("typed"); }},
    {"date field", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_date; }, "spin box", "12:00", true,
     [](CageAccessibleCoverTest& t) { return CageAccessibleSetTextForTesting(t.m_date, "13:30"); }, true,
     [](CageAccessibleCoverTest& t, int) { return t.m_date->GetDateValue() == HalfPastOne() && t.m_target.fired > 0; }},
    {"date field's entry", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_date; }, "spin box", "12:00", true,
     [](CageAccessibleCoverTest& t) { return FocusDateEntry(t.m_date); }, true,
     [](CageAccessibleCoverTest& t, int ms) {
         return RunUntil([&] { return CageViewGetWidget(t.m_date)->hasFocus(); }, ms);
     }},
    {"scroll bar", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_scroller; }, "scroll bar", "0", false,
     [](CageAccessibleCoverTest& t) { return CageAccessibleSetValueForTesting(t.m_scroller, 50000); }, false,
     [](CageAccessibleCoverTest& t, int) { return t.m_scroller->GetDoubleValue() == 0.5 && t.m_scrolls.heard > 0; }},
    {"tab view", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_tabs; }, "filler", "", true,
     [](CageAccessibleCoverTest& t) { return Act(t.m_tabs, {}, "SetFocus"); }, true,
     [](CageAccessibleCoverTest& t, int ms) { return HasFocusIn(t.m_tabs, ms); }},
    {"tab bar", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_tabs; }, "page tab list", "", true,
     [](CageAccessibleCoverTest& t) { return Act(t.m_tabs, {1}, "SetFocus"); }, true,
     [](CageAccessibleCoverTest& t, int ms) { return HasFocusIn(t.m_tabs, ms); }, {1}},
    {"tab", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_tabs; }, "page tab", "", true,
     [](CageAccessibleCoverTest& t) { return Act(t.m_tabs, {1, 1}, "Press"); }, true,
     [](CageAccessibleCoverTest& t, int ms) {
         return RunUntil([&] { return t.m_tabs->GetSelectedTab() == 1 && t.m_tabsHeard > 0; }, ms);
     }, {1, 1}},
    {"tab bar's scroll arrow", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_tabs; }, "push button", "", true,
     [](CageAccessibleCoverTest& t) { return Act(t.m_tabs, {1, 4}, "Press"); }, true,
     [](CageAccessibleCoverTest& t, int ms) {
         QTabBar* bar = TabBar(t.m_tabs);
         return RunUntil([&] { return bar->tabRect(0).x() < 0 || t.m_tabs->GetSelectedTab() != 0; }, ms);
     }, {1, 4}},
    {"pop-up button's item", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_popUp; }, "menu item", "", false,
     [](CageAccessibleCoverTest& t) { return Act(t.m_popUp, {0, 1}, "Press"); }, true,
     [](CageAccessibleCoverTest& t, int ms) {
         return RunUntil([&] { return t.m_popUp->GetIndexOfSelectedItem() == 1 && t.m_chooser.chosen > 0; }, ms);
     }, {0, 1}},
    {"combo box's list item", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_combo; }, "list item", "", true,
     [](CageAccessibleCoverTest& t) { return Act(t.m_combo, {0, 1}, "Toggle"); }, true,
     [](CageAccessibleCoverTest& t, int ms) {
         QAbstractItemView* list = ComboWidget(t.m_combo)->view();
         return RunUntil([&] { return list->selectionModel()->isSelected(list->model()->index(1, 0)); }, ms);
     }, {0, 1}, true},
    {"scroll bar's step", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_scroller; }, "scroll bar", "0", false,
     [](CageAccessibleCoverTest& t) { return Act(t.m_scroller, {}, "Increase"); }, true,
     [](CageAccessibleCoverTest& t, int) { return t.m_scroller->GetDoubleValue() > 0 && t.m_scrolls.heard > 0; }},
    {"menu bar's item", [](CageAccessibleCoverTest&) -> CageView* { return nullptr; }, "menu item", "", false,
     [](CageAccessibleCoverTest& t) { return CageAccessibleDoActionOfInterfaceForTesting(AboutItem(t), "Press"); }, true,
     [](CageAccessibleCoverTest& t, int ms) { return RunUntil([&] { return !t.m_commands.sent.empty(); }, ms); }, {},
     false, [](CageAccessibleCoverTest& t) { return AboutItem(t); }},
};

// With a sheet up, every control under it is disabled to a reader, offers no action and does nothing
// for one asked all the same, yet reads as it did; once the sheet goes each is what it was again and
// its action works.
// A control whose focus is held from a reader has the keyboard at once; a reader hears of it once, when
// its time is up, and never when it lost the keyboard before: taking the keyboard back is heard as
// always.
TEST_F(CageAccessibleCoverTest, AHeldFocusIsToldOnceItsTimeIsUpAndNotAfterTheKeyboardLeft)
{
    QWidget* push = CageViewGetWidget(m_push);
    QWidget* toggle = CageViewGetWidget(m_toggle);
    toggle->setFocus();
    ASSERT_TRUE(RunUntil([&] { return toggle->hasFocus(); }));
    std::string heard;
    auto focuses = [&heard](const char* name) {
        int times = 0;
        for (const CageAccessibleEventRecord& e : CageAccessibleTakeEventsForTesting()) {
            heard += std::string(e.kind.GetCString()) + " " + e.name.GetCString() + "\n";
            times += e.kind == "focus" && e.name == name;
        }
        return times;
    };
    CageAccessibleStartRecordingForTesting();
    struct Row {
        const char* name;
        int64_t milliseconds;
        bool leaves; // the keyboard goes to another control and back before the time is up
        int told;
    };
    const Row rows[] = {{"its time up", 0, false, 1},
                        {"its time never up", INT64_MAX, false, 0},
                        {"the keyboard left and came back", INT64_MAX, true, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        heard.clear();
        CageAccessibleHoldFocus(m_push, row.milliseconds);
        push->setFocus();
        EXPECT_TRUE(push->hasFocus()) << "the keyboard waits for nobody";
        EXPECT_EQ(focuses("Continue"), 0) << heard;
        if (row.leaves) {
            toggle->setFocus();
            EXPECT_FALSE(CageAccessibleIsFocusHeld(m_push));
            push->setFocus();
        }
        // The timer's turn, and more: nothing else comes.
        (void)RunUntil([&] { return !CageAccessibleIsFocusHeld(m_push); }, row.milliseconds == 0 ? 10000 : 200);
        QTest::qWait(50);
        EXPECT_EQ(focuses("Continue"), row.told) << heard;
        EXPECT_EQ(CageAccessibleIsFocusHeld(m_push), row.milliseconds == INT64_MAX && !row.leaves);
        toggle->setFocus();
        EXPECT_FALSE(CageAccessibleIsFocusHeld(m_push));
        (void)focuses("Pinned");
    }
    CageAccessibleStopRecordingForTesting();
}

TEST_F(CageAccessibleCoverTest, EveryControlUnderASheetIsDisabledToAReaderUntilTheSheetGoes)
{
    for (const CoverRow& row : kCoverRows) {
        SCOPED_TRACE(row.name);
        m_target.fired = 0;
        m_scrolls.heard = 0;
        m_combo->SetStringValue("gamma");
        m_date->SetDateValue(Noon());
        m_scroller->SetDoubleValue(0);
        m_tabs->SelectTab(0);
        m_tabsHeard = 0;
        m_popUp->SelectItemAtIndex(0);
        m_chooser.chosen = 0;
        ComboWidget(m_combo)->view()->selectionModel()->clear();
        m_commands.sent.clear();
        CageViewGetWidget(m_field)->setFocus();
        const CageAccessibleNode before = Read(row, *this);
        EXPECT_EQ(Str(before.role), row.role);
        EXPECT_EQ(Str(before.value), row.value);
        EXPECT_EQ(before.selectable, row.selectable);

        CageSetUnderSheet(m_window.get(), true);
        CageAccessibleNode covered = Read(row, *this);
        EXPECT_EQ(Str(covered.role), Str(before.role));
        EXPECT_EQ(Str(covered.name), Str(before.name));
        EXPECT_EQ(Str(covered.value), Str(before.value));
        EXPECT_FALSE(covered.enabled);
        EXPECT_FALSE(covered.focusable);
        EXPECT_FALSE(covered.selectable);
        EXPECT_TRUE(covered.actions.empty());
        const bool answered = row.act(*this);
        if (row.answered) {
            EXPECT_FALSE(answered) << "a reader's action under the sheet answered true";
        }
        EXPECT_FALSE(row.acted(*this, 300)) << "a reader's action under the sheet did something";

        CageSetUnderSheet(m_window.get(), false);
        CageAccessibleNode uncovered = Read(row, *this);
        EXPECT_TRUE(uncovered.enabled);
        EXPECT_EQ(uncovered.focusable, row.takesFocus);
        EXPECT_EQ(uncovered.selectable, row.selectable);
        EXPECT_EQ(uncovered.actions, before.actions);
        EXPECT_TRUE(row.act(*this));
        EXPECT_TRUE(row.acted(*this, 10000));
    }
}

// Without a sheet a reader reads the items of a pop-up button's list, of a combo box's list and of the
// menu bar's menus, and the scroll bar, as the toolkit describes its own, and each does what it offers.
TEST_F(CageAccessibleCoverTest, WithoutASheetItemsAndTheScrollBarReadAsTheToolkitsOwn)
{
    struct Reading {
        std::string role;
        std::string name;
        bool enabled;
        bool focusable;
        bool selectable;
        std::vector<std::string> actions;
        bool operator==(const Reading&) const = default;
    };
    const auto reading = [](const CageAccessibleNode& node) {
        Reading r{Str(node.role), Str(node.name), node.enabled, node.focusable, node.selectable, {}};
        for (const CXString& action : node.actions)
            r.actions.push_back(Str(action));
        return r;
    };
    EXPECT_EQ(reading(CageAccessibleNodeForTesting(m_popUp, {0, 1})),
              (Reading{"menu item", "Beta", true, false, false, {"Press"}}));
    EXPECT_EQ(reading(CageAccessibleNodeForTesting(m_combo, {0, 1})),
              (Reading{"list item", "beta", true, true, true, {"Toggle"}}));
    EXPECT_EQ(reading(CageAccessibleNodeForTesting(m_scroller)),
              (Reading{"scroll bar", "", true, false, false, {"Increase", "Decrease"}}));
    EXPECT_EQ(reading(CageAccessibleNodeOfInterfaceForTesting(AboutItem(*this))),
              (Reading{"menu item", "About", true, false, false, {"Press"}}));
    EXPECT_EQ(reading(CageAccessibleNodeOfInterfaceForTesting(PartOf(QAccessible::queryAccessibleInterface(m_bar), {0, 0, 1}))),
              (Reading{"menu item", "Quit", true, false, false, {"Press"}}));

    // Each does what it offers.
    ASSERT_TRUE(Act(m_scroller, {}, "Increase"));
    EXPECT_GT(m_scroller->GetDoubleValue(), 0);
    ASSERT_TRUE(Act(m_scroller, {}, "Decrease"));
    EXPECT_EQ(m_scroller->GetDoubleValue(), 0);
    QAbstractItemView* list = ComboWidget(m_combo)->view();
    ASSERT_TRUE(Act(m_combo, {0, 1}, "Toggle"));
    EXPECT_TRUE(list->selectionModel()->isSelected(list->model()->index(1, 0)));
    ASSERT_TRUE(Act(m_combo, {0, 0}, "Toggle"));
    EXPECT_FALSE(list->selectionModel()->isSelected(list->model()->index(1, 0)));
    EXPECT_TRUE(list->selectionModel()->isSelected(list->model()->index(0, 0)));
    ASSERT_TRUE(Act(m_popUp, {0, 1}, "Press"));
    EXPECT_EQ(m_popUp->GetIndexOfSelectedItem(), 1);
    EXPECT_EQ(Str(m_popUp->GetTitle()), "Beta");
    ASSERT_TRUE(CageAccessibleDoActionOfInterfaceForTesting(AboutItem(*this), "Press"));
    EXPECT_EQ(m_commands.sent, std::vector<int32_t>{1});
}

// Without a sheet a reader reads a tab view's bar by the selected tab's title, each tab by its own
// (without the mark of its mnemonic), the selected one focused, and follows a press to another tab.
TEST_F(CageAccessibleCoverTest, ATabViewReadsItsTabsAndWhichIsSelected)
{
    struct Reading {
        std::string bar;
        std::vector<std::string> names;
        std::vector<bool> focused;
        bool operator==(const Reading&) const = default;
    };
    const auto read = [this] {
        Reading r{Str(CageAccessibleNodeForTesting(m_tabs, {1}).name), {}, {}};
        for (int32_t i = 0; i < 3; ++i) {
            const CageAccessibleNode tab = CageAccessibleNodeForTesting(m_tabs, {1, i});
            r.names.push_back(Str(tab.name));
            r.focused.push_back(tab.focused);
        }
        return r;
    };
    const std::vector<std::string> names{"General", "Network", "Advanced"};
    EXPECT_EQ(read(), (Reading{"General", names, {true, false, false}}));
    ASSERT_TRUE(Act(m_tabs, {1, 2}, "Press"));
    EXPECT_EQ(m_tabs->GetSelectedTab(), 2);
    EXPECT_EQ(read(), (Reading{"Advanced", names, {false, false, true}}));
}

} // namespace
