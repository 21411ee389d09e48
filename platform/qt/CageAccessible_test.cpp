#include "platform/qt/CageAccessible.h"

#include "concurrency/CXSelectorObjectiveCHost.h"
#include "platform/qt/CageKeyViewLoop_qt.h"
#include "platform/qt/CageMenu_qt.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CageView_qt.h"
#include "platform/qt/NSButtonCage.h"
#include "platform/qt/NSButtonCageCheckbox.h"
#include "platform/qt/NSMenuCage.h"
#include "platform/qt/NSMenuItemCage.h"
#include "platform/qt/NSPopUpButtonCage.h"
#include "platform/qt/NSTextFieldCage.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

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
    void SendActionMessage(int32_t) override {}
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
        for (CageView* view : std::initializer_list<CageView*>{m_push, m_toggle, m_box, m_popUp, m_field}) {
            CageViewGetWidget(view)->setParent(m_window.get());
            CageViewGetWidget(view)->show();
        }
        m_push->SetAction(m_host.AddSelector(&m_target, "click"));
        m_toggle->SetAction(m_host.AddSelector(&m_target, "click"));
        m_box->SetAction(m_host.AddSelector(&m_target, "click"));
        m_window->show();
    }
    void TearDown() override
    {
        delete m_push;
        delete m_toggle;
        delete m_box;
        delete m_popUp;
        delete m_field;
        m_menu->SetClient(nullptr);
        m_menu->RemoveReference();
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
    Chooser m_chooser;
    CXSelectorObjectiveCHost m_host;
    Target m_target;
};


// One kind of control: what a reader asks of it, and whether that did what it does.
struct CoverRow {
    const char* name;
    std::function<CageView*(CageAccessibleCoverTest&)> view;
    // Does the reader's action; false when it was refused.
    std::function<bool(CageAccessibleCoverTest&)> act;
    // Whether the action did its work (waiting for it where it comes later).
    std::function<bool(CageAccessibleCoverTest&, int waitMilliseconds)> acted;
};

bool Press(CageView* view) { return CageAccessibleDoActionForTesting(view, "Press"); }
bool Toggle(CageView* view) { return CageAccessibleDoActionForTesting(view, "Toggle"); }

const CoverRow kCoverRows[] = {
    {"push button", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_push; },
     [](CageAccessibleCoverTest& t) { return Press(t.m_push); },
     [](CageAccessibleCoverTest& t, int ms) { return RunUntil([&] { return t.m_target.fired > 0; }, ms); }},
    {"toggling push button", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_toggle; },
     [](CageAccessibleCoverTest& t) { return Toggle(t.m_toggle); },
     [](CageAccessibleCoverTest& t, int ms) {
         return RunUntil([&] { return t.m_toggle->GetState() == 1 && t.m_target.fired > 0; }, ms);
     }},
    {"check box", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_box; },
     [](CageAccessibleCoverTest& t) { return Toggle(t.m_box); },
     [](CageAccessibleCoverTest& t, int ms) {
         return RunUntil([&] { return t.m_box->GetState() == NSButtonCageCheckbox::kOn && t.m_target.fired > 0; }, ms);
     }},
    {"pop-up button", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_popUp; },
     [](CageAccessibleCoverTest& t) { return Press(t.m_popUp); },
     [](CageAccessibleCoverTest& t, int ms) {
         // The list runs its own loop: it is seen open, and closed, from inside it.
         QMenu* list = t.m_menu->GetPrivate()->menu;
         bool opened = false;
         QTimer poll;
         QObject::connect(&poll, &QTimer::timeout, [&] {
             if (list->isVisible()) {
                 opened = true;
                 list->close();
             }
         });
         poll.start(10);
         return RunUntil([&] { return opened; }, ms);
     }},
    {"text field", [](CageAccessibleCoverTest& t) -> CageView* { return t.m_field; },
     [](CageAccessibleCoverTest& t) { return CageAccessibleSetTextForTesting(t.m_field, "typed"); },
     [](CageAccessibleCoverTest& t, int) { return t.m_field->GetStringValue() == CXString("typed"); }},
};

// With a sheet up, every control under it is disabled to a reader, offers no action and does nothing
// for one asked all the same; once the sheet goes each is enabled again and its action works.
TEST_F(CageAccessibleCoverTest, EveryControlUnderASheetIsDisabledToAReaderUntilTheSheetGoes)
{
    for (const CoverRow& row : kCoverRows) {
        SCOPED_TRACE(row.name);
        m_target.fired = 0;
        CageSetUnderSheet(m_window.get(), true);
        CageAccessibleNode covered = CageAccessibleNodeForTesting(row.view(*this));
        ASSERT_FALSE(covered.role.IsEmpty());
        EXPECT_FALSE(covered.enabled);
        EXPECT_FALSE(covered.focusable);
        EXPECT_TRUE(covered.actions.empty());
        EXPECT_FALSE(row.act(*this)) << "a reader's action under the sheet answered true";
        EXPECT_FALSE(row.acted(*this, 300)) << "a reader's action under the sheet did something";

        CageSetUnderSheet(m_window.get(), false);
        CageAccessibleNode uncovered = CageAccessibleNodeForTesting(row.view(*this));
        EXPECT_TRUE(uncovered.enabled);
        EXPECT_TRUE(uncovered.focusable);
        EXPECT_TRUE(row.act(*this));
        EXPECT_TRUE(row.acted(*this, 10000));
    }
}

} // namespace
