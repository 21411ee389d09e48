#include "platform/qt/NSButtonCageCheckbox.h"

#include "concurrency/CXSelectorObjectiveCHost.h"
#include "platform/qt/CageAccessible.h"
#include "platform/qt/CageKeyViewLoop_qt.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CageView_qt.h"
#include "platform/qt/NSButtonCage.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QPointer>
#include <QtTest/QTest>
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
        if (onMessage)
            onMessage();
        return CXResultCode::OK;
    }
    std::function<void()> onMessage;
};

// Lets the event loop run until the condition holds (a reader's press clicks after a short animation).
bool RunUntil(const std::function<bool()>& condition, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(10);
    return condition();
}

// One way a user changes a control, each through a different client of the widget. A reader is offered
// Toggle on a control with a state, Press on a plain button.
enum class Road { kMouse, kSpace, kReaderToggle, kReaderPress };

struct RoadRow {
    const char* name;
    Road road;
};

const RoadRow kRoads[] = {
    {"a click", Road::kMouse},
    {"Space on the focused control", Road::kSpace},
    {"a reader's Toggle", Road::kReaderToggle},
};

// A shown, active window with a check box and a toggling push button in it.
class NSButtonCageValueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        m_window = std::make_unique<QWidget>();
        m_window->resize(300, 200);
        m_box = NSButtonCageCheckbox::Create(CageFrame(10, 150, 200, 20));
        m_box->SetTitle("Start the product");
        m_button = NSButtonCage::Create(CageFrame(10, 100, 120, 30));
        m_button->SetTitle("Pinned");
        m_button->SetToggles(true);
        for (CageView* view : std::initializer_list<CageView*>{m_box, m_button}) {
            CageViewGetWidget(view)->setParent(m_window.get());
            CageViewGetWidget(view)->show();
        }
        m_box->SetAction(m_host.AddSelector(&m_target, "click"));
        m_button->SetAction(m_host.AddSelector(&m_target, "click"));
        m_window->show();
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }
    void TearDown() override
    {
        delete m_box;
        delete m_button;
        m_window.reset();
    }

    // Changes the view by the road; false when the road is not offered.
    bool Change(CageView* view, Road road)
    {
        QWidget* widget = CageViewGetWidget(view);
        switch (road) {
        case Road::kMouse:
            QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(6, widget->height() / 2));
            return true;
        case Road::kSpace:
            widget->setFocus(Qt::TabFocusReason);
            QTest::keyClick(widget, Qt::Key_Space);
            return true;
        case Road::kReaderToggle: return CageAccessibleDoActionForTesting(view, "Toggle");
        case Road::kReaderPress: return CageAccessibleDoActionForTesting(view, "Press");
        }
        return false;
    }

    std::unique_ptr<QWidget> m_window;
    NSButtonCageCheckbox* m_box = nullptr;
    NSButtonCage* m_button = nullptr;
    CXSelectorObjectiveCHost m_host;
    Target m_target;
};

// However the user turns the box over, the action fires once, after the change, so that whoever keeps
// the value reads the one the user set; the program's own SetState tells nobody.
TEST_F(NSButtonCageValueTest, EveryRoadThatTurnsTheBoxOverFiresTheActionOnceAfterTheChange)
{
    std::vector<NSButtonCageCheckbox::State> heard;
    m_target.onMessage = [&] { heard.push_back(m_box->GetState()); };
    for (const RoadRow& row : kRoads) {
        SCOPED_TRACE(row.name);
        heard.clear();
        m_box->SetState(NSButtonCageCheckbox::kOn);
        EXPECT_TRUE(heard.empty()) << "the program's change is no news";
        ASSERT_TRUE(Change(m_box, row.road));
        ASSERT_TRUE(RunUntil([&] { return !heard.empty(); })) << "the action never fired";
        QTest::qWait(250); // a second firing would come within the press's animation
        EXPECT_EQ(heard, std::vector<NSButtonCageCheckbox::State>{NSButtonCageCheckbox::kOff});
        EXPECT_EQ(m_box->GetState(), NSButtonCageCheckbox::kOff);

        heard.clear();
        ASSERT_TRUE(Change(m_box, row.road));
        ASSERT_TRUE(RunUntil([&] { return !heard.empty(); }));
        QTest::qWait(250);
        EXPECT_EQ(heard, std::vector<NSButtonCageCheckbox::State>{NSButtonCageCheckbox::kOn});
    }
}

// A mixed box is turned on by the user, and from then on goes between on and off only.
TEST_F(NSButtonCageValueTest, AUsersChangeGoesBetweenOnAndOffOnly)
{
    std::vector<NSButtonCageCheckbox::State> heard;
    m_target.onMessage = [&] { heard.push_back(m_box->GetState()); };
    m_box->SetState(NSButtonCageCheckbox::kMixed);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Change(m_box, Road::kMouse));
    EXPECT_EQ(heard, (std::vector<NSButtonCageCheckbox::State>{NSButtonCageCheckbox::kOn, NSButtonCageCheckbox::kOff,
                                                                 NSButtonCageCheckbox::kOn}));
}

// A toggling push button tells of each change of its state as the box does, and a plain push button
// still fires once for each click.
TEST_F(NSButtonCageValueTest, EveryRoadThatTogglesAButtonFiresItsActionOnce)
{
    std::vector<int32_t> heard;
    m_target.onMessage = [&] { heard.push_back(m_button->GetState()); };
    for (const RoadRow& row : kRoads) {
        SCOPED_TRACE(row.name);
        heard.clear();
        m_button->SetState(1);
        EXPECT_TRUE(heard.empty()) << "the program's change is no news";
        ASSERT_TRUE(Change(m_button, row.road));
        ASSERT_TRUE(RunUntil([&] { return !heard.empty(); })) << "the action never fired";
        QTest::qWait(250);
        EXPECT_EQ(heard, std::vector<int32_t>{0});
    }
    heard.clear();
    m_button->PerformClick();
    EXPECT_EQ(heard, std::vector<int32_t>{1});

    m_button->SetToggles(false);
    heard.clear();
    ASSERT_TRUE(Change(m_button, Road::kReaderPress));
    ASSERT_TRUE(RunUntil([&] { return !heard.empty(); }));
    QTest::qWait(250);
    EXPECT_EQ(heard, std::vector<int32_t>{0});
}

// Under a sheet nothing outside the program changes either: a reader's Toggle is undone and tells
// nobody, while the program's own changes still hold.
TEST_F(NSButtonCageValueTest, UnderASheetAReadersToggleChangesNothing)
{
    int fired = 0;
    m_target.onMessage = [&] { ++fired; };
    m_box->SetState(NSButtonCageCheckbox::kOn);
    m_button->SetState(1);
    CageSetUnderSheet(m_window.get(), true);
    (void)CageAccessibleDoActionForTesting(m_box, "Toggle");
    (void)CageAccessibleDoActionForTesting(m_button, "Toggle");
    QTest::qWait(250);
    EXPECT_EQ(m_box->GetState(), NSButtonCageCheckbox::kOn);
    EXPECT_EQ(m_button->GetState(), 1);
    EXPECT_EQ(fired, 0);
    m_box->SetState(NSButtonCageCheckbox::kOff);
    m_button->PerformClick();
    EXPECT_EQ(m_box->GetState(), NSButtonCageCheckbox::kOff);
    EXPECT_EQ(m_button->GetState(), 0);
    EXPECT_EQ(fired, 1) << "the program's click";

    CageSetUnderSheet(m_window.get(), false);
    ASSERT_TRUE(CageAccessibleDoActionForTesting(m_box, "Toggle"));
    EXPECT_EQ(m_box->GetState(), NSButtonCageCheckbox::kOn);
    EXPECT_EQ(fired, 2);
}

// A handler may end the box that fired it, whichever road the change came by.
TEST_F(NSButtonCageValueTest, AHandlerMayEndTheBoxItsReaderToggleFired)
{
    QPointer<QWidget> widget = CageViewGetWidget(m_box);
    bool fired = false;
    m_target.onMessage = [&] {
        fired = true;
        delete m_box;
        m_box = nullptr;
    };
    ASSERT_TRUE(CageAccessibleDoActionForTesting(m_box, "Toggle"));
    EXPECT_TRUE(fired);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(widget);
}

} // namespace
