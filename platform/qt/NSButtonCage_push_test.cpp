/*
 * Puts buttons and text fields into a real window, sends them key presses and checks who gets each
 * key, how often a button paints and what a screen reader is told. Each test builds its own window
 * and views, parents the widgets to the window and shows it. Key presses are counted at two ends:
 * a click counter connected to the button's Qt signal, and a client that tallies the commands a
 * field asks about. Tests that send keys first wait for the window to be active and give a view
 * the focus. At the end the client is detached and the views are deleted before the window, since
 * a QWidget deletes the children it still has.
 */
#include "platform/qt/NSButtonCage.h"

#include "platform/qt/CageAccessible.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CXPlatformImage.h"
#include "platform/qt/CageView_qt.h"
#include "platform/qt/NSTextFieldCage.h"

#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Tallies the commands a field offers and answers none of them, so a test can tell a key that
// reached the field from one a button took first.
class Client : public NSTextFieldCageClient {
public:
    bool TextFieldDoCommand(Command command) override
    {
        // Counted before the answer is given, so a refused command still shows in the tally.
        ++m_commands[command];
        return false;
    }
    void TextFieldTextDidChange() override {}
    void TextFieldCommitChanges() override {}
    void TextFieldWindowActivated(bool) override {}
    // Indexed directly by Command without a check, so each command value has to lie in 0 to 5.
    int m_commands[6] = {};
};

// Keys typed into an active window reach a push button's key equivalent through Qt's shortcut map,
// also while a text field has the focus; without a key equivalent the field gets them.
TEST(NSButtonCagePush, KeyEquivalentsWorkThroughTheWindow)
{
    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    auto window = std::make_unique<QWidget>();
    window->resize(300, 200);
    NSButtonCage* button = NSButtonCage::Create(CageFrame(10, 10, 100, 30));
    NSTextFieldCage* field = NSTextFieldCage::Create(CageFrame(10, 100, 200, 24));
    CageViewGetWidget(button)->setParent(window.get());
    CageViewGetWidget(field)->setParent(window.get());
    Client client;
    field->SetClient(&client);
    int clicks = 0;
    // The lambda writes to a local by reference, so the button must be gone before the test
    // returns.
    QObject::connect(static_cast<QAbstractButton*>(CageViewGetWidget(button)), &QAbstractButton::clicked,
                     [&clicks]() { ++clicks; });

    window->show();
    CageViewGetWidget(button)->show();
    CageViewGetWidget(field)->show();
    window->activateWindow();
    // Activation arrives through the event loop, and Qt matches window shortcuts only in the
    // active window; keys sent earlier could miss the button.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(field->MakeFirstResponder());

    button->SetKeyEquivalent("\r");
    QTest::keyClick(CageViewGetWidget(field), Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    // Zero here shows that the button took the key instead of sharing it: the field never asked
    // its client.
    EXPECT_EQ(client.m_commands[NSTextFieldCageClient::kInsertNewline], 0);
    // The same "\r" also answers to the keypad's Enter, so clicks goes from 1 to 2.
    QTest::keyClick(CageViewGetWidget(field), Qt::Key_Enter);
    EXPECT_EQ(clicks, 2);
    QTest::keyClick(CageViewGetWidget(field), Qt::Key_Escape);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(client.m_commands[NSTextFieldCageClient::kCancelOperation], 1);

    // Replaces the earlier key instead of adding to it: Escape now clicks (2 to 3), while Return
    // goes back to the field and is tallied there for the first time.
    button->SetKeyEquivalent("\x1b");
    QTest::keyClick(CageViewGetWidget(field), Qt::Key_Escape);
    EXPECT_EQ(clicks, 3);
    QTest::keyClick(CageViewGetWidget(field), Qt::Key_Return);
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(client.m_commands[NSTextFieldCageClient::kInsertNewline], 1);

    // A disabled button does not take its key: the field gets it.
    button->SetEnabled(false);
    QTest::keyClick(CageViewGetWidget(field), Qt::Key_Escape);
    EXPECT_EQ(clicks, 3);
    // The tally goes from 1 to 2, which also proves that the Escape that clicked the button above
    // never reached the client.
    EXPECT_EQ(client.m_commands[NSTextFieldCageClient::kCancelOperation], 2);

    // The key is cleared before the button is enabled again, so the next Escape tests an enabled
    // button without a key, not a disabled one.
    button->SetKeyEquivalent(CXString());
    button->SetEnabled(true);
    QTest::keyClick(CageViewGetWidget(field), Qt::Key_Escape);
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(client.m_commands[NSTextFieldCageClient::kCancelOperation], 3);

    // The client lives on the stack and is not owned by the field; cutting the link first keeps
    // the teardown from calling it.
    field->SetClient(nullptr);
    delete field;
    delete button;
    window.reset();
}

// Return and Space act on the focused push button; the default button takes Return only while the
// focus is on something else (here a text field). A focus ring never shows one button while Return
// presses another.
TEST(NSButtonCagePush, ReturnAndSpaceClickTheFocusedButtonNotTheDefault)
{
    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    auto window = std::make_unique<QWidget>();
    window->resize(300, 200);
    NSButtonCage* defaultButton = NSButtonCage::Create(CageFrame(10, 10, 100, 30));
    NSButtonCage* other = NSButtonCage::Create(CageFrame(120, 10, 100, 30));
    NSTextFieldCage* field = NSTextFieldCage::Create(CageFrame(10, 100, 200, 24));
    // The casts give the braced list one element type; three different pointer types would not
    // deduce.
    for (CageView* view : {static_cast<CageView*>(defaultButton), static_cast<CageView*>(other),
                           static_cast<CageView*>(field)})
        CageViewGetWidget(view)->setParent(window.get());
    Client client;
    field->SetClient(&client);
    int defaultClicks = 0, otherClicks = 0;
    QObject::connect(static_cast<QAbstractButton*>(CageViewGetWidget(defaultButton)), &QAbstractButton::clicked,
                     [&defaultClicks]() { ++defaultClicks; });
    QObject::connect(static_cast<QAbstractButton*>(CageViewGetWidget(other)), &QAbstractButton::clicked,
                     [&otherClicks]() { ++otherClicks; });
    defaultButton->SetKeyEquivalent("\r");
    window->show();
    for (CageView* view : {static_cast<CageView*>(defaultButton), static_cast<CageView*>(other),
                           static_cast<CageView*>(field)})
        CageViewGetWidget(view)->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // One case: the view that has the focus, the key sent to it, and the clicks expected on each
    // button from that key alone.
    struct Row {
        const char* name;
        CageView* focus;
        Qt::Key key;
        int defaultClicks;
        int otherClicks;
    };
    // The first two rows fail if the default button's "\r" wins over the focused button. The
    // fourth expects exactly 1, so the focused default button must not click twice, once for its
    // focus and once for its key equivalent.
    const Row rows[] = {
        {"Return on the other button", other, Qt::Key_Return, 0, 1},
        {"Enter on the other button", other, Qt::Key_Enter, 0, 1},
        {"Space on the other button", other, Qt::Key_Space, 0, 1},
        {"Return on the default button", defaultButton, Qt::Key_Return, 1, 0},
        {"Return in the field", field, Qt::Key_Return, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The expected counts are per row, so both counters start again at zero; the lambdas hold
        // references and see the reset.
        defaultClicks = otherClicks = 0;
        ASSERT_TRUE(row.focus->MakeFirstResponder());
        // Checks Qt's own focus besides the view's answer, because the row is about the widget
        // that really has it.
        ASSERT_TRUE(CageViewGetWidget(row.focus)->hasFocus());
        QTest::keyClick(CageViewGetWidget(row.focus), row.key);
        EXPECT_EQ(defaultClicks, row.defaultClicks);
        EXPECT_EQ(otherClicks, row.otherClicks);
    }

    field->SetClient(nullptr);
    delete field;
    delete other;
    delete defaultButton;
    window.reset();
}

// The widget layer sets a button's overlay from its will-draw callback, inside each paint. Setting an
// unchanged overlay there must not ask for another paint, or a shown button paints for ever.
TEST(NSButtonCagePush, AnUnchangedOverlaySetWhilePaintingAsksForNoFurtherPaint)
{
    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    auto window = std::make_unique<QWidget>();
    window->resize(200, 100);
    NSButtonCage* button = NSButtonCage::Create(CageFrame(10, 10, 120, 30));
    CageViewGetWidget(button)->setParent(window.get());
    const uint32_t pixels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    CXPlatformImage* image = CXPlatformImage::CreateFromPixels(pixels, 2, 2, 8, CagePixelLayout::kRGBA);
    ASSERT_NE(image, nullptr);
    int paints = 0;
    // Repeats the same image and title in each paint. Only the first call changes anything, so
    // later ones must leave the count alone.
    button->SetWillDrawCallback([&]() {
        ++paints;
        button->SetOverlayImage(image, "Install");
    });
    window->show();
    CageViewGetWidget(button)->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(50);
    // A baseline, not a fixed number: showing the window and setting the first overlay may take
    // more than one paint.
    const int settled = paints;
    EXPECT_GE(settled, 1);
    // Runs the event loop well beyond the settling time; a paint that asked for another would push
    // the count past the baseline.
    QTest::qWait(200);
    EXPECT_EQ(paints, settled);

    // A changed overlay is still painted.
    button->SetWillDrawCallback(nullptr);
    // Changed while no callback is set, so the old one cannot put "Install" back. The counting
    // callback is in place before the event loop runs again, so the one paint this asks for is
    // counted.
    button->SetOverlayImage(nullptr, "Other");
    button->SetWillDrawCallback([&]() { ++paints; });
    QTest::qWait(50);
    EXPECT_EQ(paints, settled + 1);

    button->SetWillDrawCallback(nullptr);
    delete button;
    // Drops the test's own reference, after the button that was given the image is gone.
    image->RemoveReference();
    window.reset();
}

} // namespace

namespace {

// An unanswered Tab moves the focus to the next field; an answered one keeps it.
TEST(NSTextFieldCageKeys, AnUnansweredTabMovesTheFocusOn)
{
    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    auto window = std::make_unique<QWidget>();
    window->resize(300, 200);
    NSTextFieldCage* first = NSTextFieldCage::Create(CageFrame(10, 150, 200, 24));
    NSTextFieldCage* second = NSSecureTextFieldCage::Create(CageFrame(10, 100, 200, 24));
    CageViewGetWidget(first)->setParent(window.get());
    CageViewGetWidget(second)->setParent(window.get());
    // Adds a switchable answer to the tally, so one client can play both the answered and the
    // unanswered Tab.
    class Answering : public Client {
    public:
        bool TextFieldDoCommand(Command command) override
        {
            // Called for its counting only; its false is dropped in favour of m_answer.
            Client::TextFieldDoCommand(command);
            return m_answer;
        }
        bool m_answer = false;
    } client;
    first->SetClient(&client);
    window->show();
    CageViewGetWidget(first)->show();
    CageViewGetWidget(second)->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(first->MakeFirstResponder());

    client.m_answer = true;
    QTest::keyClick(CageViewGetWidget(first), Qt::Key_Tab);
    EXPECT_EQ(client.m_commands[NSTextFieldCageClient::kInsertTab], 1);
    EXPECT_TRUE(first->IsFirstResponder());

    client.m_answer = false;
    QTest::keyClick(CageViewGetWidget(first), Qt::Key_Tab);
    // The second Tab was offered to the client as well, so the focus moved because of the refusal
    // and not because the client was skipped.
    EXPECT_EQ(client.m_commands[NSTextFieldCageClient::kInsertTab], 2);
    EXPECT_TRUE(second->IsFirstResponder());
    // Neither Tab may end up as a character in the text.
    EXPECT_EQ(first->GetStringValue(), CXString());

    first->SetClient(nullptr);
    delete first;
    delete second;
    window.reset();
}

} // namespace

// Only a shown button is the default: a hidden one with Return as its key (a way on that has not come
// yet) is no default to a reader, and becomes one again when shown.
TEST(NSButtonCagePush, AHiddenDefaultButtonIsNoDefault)
{
    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    // Done before the button exists: Qt caches the accessible interface it first makes for an
    // object, so a later install could leave the toolkit's own in place.
    CageAccessibleInstall();
    auto window = std::make_unique<QWidget>();
    window->resize(300, 200);
    NSButtonCage* button = NSButtonCage::Create(CageFrame(10, 10, 100, 30));
    QWidget* widget = CageViewGetWidget(button);
    widget->setParent(window.get());
    window->show();
    button->SetKeyEquivalent("\r");
    // Asks afresh at each call. A missing interface also reads as false, so the true results
    // around each false one are what show that an interface is there.
    auto isDefault = [widget]() {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        return iface && iface->state().defaultButton;
    };
    EXPECT_TRUE(isDefault());
    // The key equivalent stays set throughout; visibility alone switches the state off and on.
    button->SetHidden(true);
    EXPECT_FALSE(isDefault());
    button->SetHidden(false);
    EXPECT_TRUE(isDefault());
    // Made the default while hidden, it is none until shown.
    button->SetKeyEquivalent("");
    button->SetHidden(true);
    // Reverses the order of the first half: the key arrives while the button is hidden, so setting
    // it must not by itself make the button the default.
    button->SetKeyEquivalent("\r");
    EXPECT_FALSE(isDefault());
    button->SetHidden(false);
    EXPECT_TRUE(isDefault());
    // The window has no explicit reset here; its unique_ptr destroys it at the end of the scope,
    // after the button.
    button->RemoveFromSuperview();
    delete button;
}
