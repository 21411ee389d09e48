#include "platform/qt/NSPopUpButtonCage.h"

#include "platform/qt/CageAccessible.h"
#include "platform/qt/CageMenu_qt.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CageView_qt.h"
#include "platform/qt/NSMenuCage.h"
#include "platform/qt/NSMenuItemCage.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace {

// The framework's side of the list: each choice is heard with the selection the button has by then.
class Chooser : public NSMenuCageClient {
public:
    void MenuNeedsUpdate() override {}
    void SendActionMessage(int32_t itemIndexPlusOne) override
    {
        heard.push_back({itemIndexPlusOne - 1, button ? button->GetIndexOfSelectedItem() : -2});
    }
    struct Heard {
        int32_t chosen;
        int32_t selected;
        bool operator==(const Heard& other) const { return chosen == other.chosen && selected == other.selected; }
    };
    NSPopUpButtonCage* button = nullptr;
    std::vector<Heard> heard;
};

void PrintTo(const Chooser::Heard& heard, std::ostream* out) { *out << "{" << heard.chosen << ", " << heard.selected << "}"; }

// A shown window with a pop-up button 300 points wide whose list holds three short items.
class NSPopUpButtonCageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        m_window = std::make_unique<QWidget>();
        m_window->resize(400, 200);
        m_button = NSPopUpButtonCage::Create(CageFrame(10, 100, 300, 24));
        CageViewGetWidget(m_button)->setParent(m_window.get());
        CageViewGetWidget(m_button)->show();
        m_menu = NSMenuCage::Create("streams");
        m_menu->SetClient(&m_chooser);
        int32_t n = 0;
        for (const char* title : {"Release", "Beta", "Nightly"}) {
            NSMenuItemCage* item = NSMenuItemCage::Create(title, "", &m_chooser, ++n);
            m_menu->AddItem(item);
            item->RemoveReference();
        }
        m_button->SetMenu(m_menu);
        m_button->SelectItemAtIndex(0);
        m_chooser.button = m_button;
        m_window->show();
    }
    void TearDown() override
    {
        delete m_button;
        m_menu->SetClient(nullptr);
        m_menu->RemoveReference();
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QMenu* List() const { return m_menu->GetPrivate()->menu; }

    std::unique_ptr<QWidget> m_window;
    NSPopUpButtonCage* m_button = nullptr;
    NSMenuCage* m_menu = nullptr;
    Chooser m_chooser;
};

// However an item is chosen, it is the selection before anyone hears of the choice: by the keys on the
// closed button, by Down and Return in the open list, by a screen reader's press on the item, by the
// program triggering it.
TEST_F(NSPopUpButtonCageTest, EveryChoiceIsTheSelectionBeforeItIsHeard)
{
    m_button->TypeKeyForTesting(NSPopUpButtonCage::kKeyDown);
    bool closed = false;
    QTimer::singleShot(0, CageViewGetWidget(m_button), [&]() {
        QTest::keyClick(List(), Qt::Key_Down);
        QTest::keyClick(List(), Qt::Key_Return);
        closed = !List()->isVisible();
        if (!closed)
            List()->close();
    });
    m_button->TypeKeyForTesting(NSPopUpButtonCage::kKeySpace);
    EXPECT_TRUE(closed);
    ASSERT_TRUE(CageAccessiblePressItemForTesting(m_button, 0));
    List()->actions().at(1)->trigger();
    EXPECT_EQ(m_chooser.heard, (std::vector<Chooser::Heard>{{1, 1}, {2, 2}, {0, 0}, {1, 1}}));
    EXPECT_EQ(m_button->GetIndexOfSelectedItem(), 1);
    EXPECT_EQ(m_button->GetTitle(), CXString("Beta"));
}

// A reader's press on an item of the open list chooses it and closes the list, as a click does; the
// open list is as wide as its button.
TEST_F(NSPopUpButtonCageTest, AReadersChoiceInTheOpenListClosesItAndTheListIsAsWideAsTheButton)
{
    bool pressed = false;
    bool openAfterwards = true;
    int listWidth = 0;
    QTimer::singleShot(0, CageViewGetWidget(m_button), [&]() {
        listWidth = List()->isVisible() ? List()->width() : -1;
        pressed = CageAccessiblePressItemForTesting(m_button, 1);
        openAfterwards = List()->isVisible();
        if (openAfterwards)
            List()->close();
    });
    m_button->TypeKeyForTesting(NSPopUpButtonCage::kKeySpace);
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(openAfterwards) << "the list stays open after the choice";
    EXPECT_EQ(listWidth, 300);
    EXPECT_EQ(m_chooser.heard, (std::vector<Chooser::Heard>{{1, 1}}));

    // The button grows: its list follows.
    m_button->SetFrame(CageFrame(10, 100, 360, 24));
    QTimer::singleShot(0, CageViewGetWidget(m_button), [&]() {
        listWidth = List()->isVisible() ? List()->width() : -1;
        List()->close();
    });
    m_button->TypeKeyForTesting(NSPopUpButtonCage::kKeySpace);
    EXPECT_EQ(listWidth, 360);
}

} // namespace
