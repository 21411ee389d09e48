/*
 * Exercises the native menus through real Qt widgets: bars that mirror the main menu, updates
 * before showing or key matching, choices sent to the client, mnemonics, and opening and closing
 * from the keyboard. A test builds menus with MakeMenu, wraps them in entries with Entry, then
 * feeds signals or key events to Qt and reads the outcome from the widgets and from FakeClient.
 * The main menu is one setting for the whole process, so the fixture clears it after each test and
 * then runs the postponed deletions. References are counted by hand, and a test must release those
 * it still holds.
 */
#include "platform/qt/NSMenuCage.h"

#include "platform/qt/CageAccessible.h"
#include "platform/qt/CageMenuBar_qt.h"
#include "platform/qt/CageMenu_qt.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/NSMenuItemCage.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <QtGui/QWindow>
#include <QtWidgets/QApplication>

#include <memory>
#include <string>
#include <vector>

// Qt's own entry for a key press from the window system, shortcuts included (what Qt's test library
// uses to type keys); exported by QtGui.
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                                    const QString& text = QString(), bool autorepeat = false, ushort count = 1);

namespace {

// A framework menu stand-in: counts updates and records choices; its update may run a hook.
class FakeClient : public NSMenuCageClient {
public:
    void MenuNeedsUpdate() override
    {
        ++updates;
        // Calling an empty std::function throws, so a client without a hook has to be told apart
        // here.
        if (onUpdate)
            onUpdate();
    }
    void SendActionMessage(int32_t itemIndexPlusOne) override { chosen.push_back(itemIndexPlusOne); }

    int updates = 0;
    // The numbers the chosen items were made with, oldest first; they start at 1, so the item at
    // index 1 records 2.
    std::vector<int32_t> chosen;
    // Runs inside the menu's callback scope, so it may even drop the menu's last reference; the
    // client itself must outlive the call.
    std::function<void()> onUpdate;
};

// The titles the bar shows, without their mnemonic marks.
std::vector<std::string> BarTexts(QMenuBar* bar)
{
    std::vector<std::string> texts;
    for (QAction* action : bar->actions()) {
        // The cast is unchecked: it holds because SyncMenuBar puts only actions of the main menu's
        // native items in a bar. Reading the title from the item, not the action, avoids having to
        // undo the '&' marks and doublings.
        NSMenuItemCage* item = static_cast<CageMenuAction*>(action)->m_owner;
        texts.push_back(item ? std::string(item->GetTitle().GetCString()) : action->text().toStdString());
    }
    return texts;
}

class NSMenuCageTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no widget is made without an
    // application.
    void SetUp() override { ASSERT_TRUE(CageEnsureGuiApplicationForTesting()); }
    void TearDown() override
    {
        // Clearing the setting gives back its reference, which may destroy the main menu and its
        // entries. This comes before the flush below, so that Qt objects queued during that
        // destruction are deleted before the next test starts.
        NSMenuCage::SetMainMenu(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A menu with one item per title, each made for the client with its number.
    static NSMenuCage* MakeMenu(const char* title, FakeClient* client, std::vector<const char*> items)
    {
        NSMenuCage* menu = NSMenuCage::Create(title);
        menu->SetClient(client);
        int32_t n = 0;
        for (const char* item : items) {
            // The increment comes before the call, so {"Cut", "Copy"} get the numbers 1 and 2.
            NSMenuItemCage* native = NSMenuItemCage::Create(item, "", client, ++n);
            menu->AddItem(native);
            // AddItem took the menu's own reference; dropping the one from Create leaves the menu
            // as the item's sole holder. The menu itself is returned with its first reference,
            // which the caller must release.
            native->RemoveReference();
        }
        return menu;
    }
    static NSMenuItemCage* Entry(NSMenuCage* submenu)
    {
        // The entry serves no client, because it only opens the submenu. The caller owns the
        // returned reference and still owns its own one to the submenu.
        NSMenuItemCage* entry = NSMenuItemCage::Create(submenu->GetTitle(), "", nullptr, 0);
        entry->SetSubmenu(submenu);
        return entry;
    }
};

TEST_F(NSMenuCageTest, EveryWindowsBarMirrorsTheMainMenu)
{
    std::unique_ptr<QWidget> first(new QWidget());
    QMenuBar* before = CageMenuBarCreate(first.get());
    // There is no main menu yet, so the new bar has nothing to copy; it is filled only when
    // SetMainMenu syncs the registered bars.
    EXPECT_TRUE(before->actions().isEmpty());
    EXPECT_FALSE(before->isNativeMenuBar());

    FakeClient client;
    NSMenuCage* main = NSMenuCage::Create("");
    NSMenuCage* file = MakeMenu("File", &client, {"Open"});
    NSMenuCage* edit = MakeMenu("Edit", &client, {"Copy"});
    NSMenuItemCage* fileEntry = Entry(file);
    main->AddItem(fileEntry);
    NSMenuCage::SetMainMenu(main);
    // The setting holds a reference of its own, so main stays valid for the calls below until the
    // setting is cleared.
    main->RemoveReference();
    EXPECT_EQ(BarTexts(before), (std::vector<std::string>{"File"}));

    // A bar made later starts in step; both follow insertions and removals.
    std::unique_ptr<QWidget> second(new QWidget());
    QMenuBar* after = CageMenuBarCreate(second.get());
    NSMenuItemCage* editEntry = Entry(edit);
    // Inserting before an existing item must move the others in both bars: each change to the main
    // menu empties every bar and adds the actions again in the menu's order.
    main->InsertItem(editEntry, 0);
    editEntry->RemoveReference();
    EXPECT_EQ(BarTexts(before), (std::vector<std::string>{"Edit", "File"}));
    EXPECT_EQ(BarTexts(after), (std::vector<std::string>{"Edit", "File"}));
    // The bars share the very entries: their submenus are the framework's menus, and titles follow.
    EXPECT_EQ(after->actions().at(1)->menu(), file->GetPrivate()->menu);
    fileEntry->SetTitle("Fichier");
    EXPECT_EQ(BarTexts(before).back(), "Fichier");
    main->RemoveItemAtIndex(0);
    EXPECT_EQ(BarTexts(after), (std::vector<std::string>{"Fichier"}));

    // A window that goes takes its bar along; the others go on.
    second.reset();
    // The second bar's QPointer in the list is null by now, and this sync has to drop it before it
    // walks the rest. The call also takes the main menu's last reference; fileEntry survives only
    // through the one kept here.
    NSMenuCage::SetMainMenu(nullptr);
    EXPECT_TRUE(before->actions().isEmpty());
    fileEntry->RemoveReference();
    file->RemoveReference();
    edit->RemoveReference();
}

TEST_F(NSMenuCageTest, AboutToShowUpdatesAndChoicesReachTheClientUntilUnlinked)
{
    FakeClient client;
    NSMenuCage* menu = MakeMenu("Edit", &client, {"Cut", "Copy"});
    QMenu* widget = menu->GetPrivate()->menu;
    // Emitting the signal runs the connection made in the menu's constructor without opening a
    // pop-up, which would need an event loop to close it.
    emit widget->aboutToShow();
    EXPECT_EQ(client.updates, 1);
    widget->actions().at(1)->trigger();
    EXPECT_EQ(client.chosen, (std::vector<int32_t>{2}));

    // Unlinked (the framework menu died): Qt may still show and trigger it; nothing arrives.
    menu->UnlinkFromObject();
    // The menu is still alive and its widget still has its owner, so the signal does reach
    // PrepareToShow; it stops there because the client is null.
    emit widget->aboutToShow();
    widget->actions().at(0)->trigger();
    EXPECT_EQ(client.updates, 1);
    EXPECT_EQ(client.chosen.size(), 1u);
    menu->RemoveReference();
}

TEST_F(NSMenuCageTest, AMenuThatDiesInsideItsOwnCallbackIsDeletedLater)
{
    FakeClient client;
    NSMenuCage* menu = MakeMenu("Edit", &client, {"Cut"});
    // QPointer turns null when its object is deleted, so the checks below can ask about the widget
    // after the menu that owned it is gone.
    QPointer<QMenu> widget(menu->GetPrivate()->menu);
    QPointer<QAction> action(widget->actions().at(0));
    // This drops the only reference while PrepareToShow is still on the stack. The callback scope
    // open at that moment makes CageMenuDeleteQtObject choose deleteLater; a plain delete would
    // destroy the QMenu in the middle of its own signal.
    client.onUpdate = [&]() { menu->RemoveReference(); };
    emit widget->aboutToShow();
    // Still there while Qt might return into it, gone after the event loop's deferred deletions.
    ASSERT_FALSE(widget.isNull());
    ASSERT_FALSE(action.isNull());
    // No event loop is running here, so the deferred deletions are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(widget.isNull());
    EXPECT_TRUE(action.isNull());
}

TEST_F(NSMenuCageTest, AKeyPressUpdatesTheMenusOfTheBarThatHoldIt)
{
    FakeClient fileClient, editClient;
    NSMenuCage* main = NSMenuCage::Create("");
    NSMenuCage* file = MakeMenu("File", &fileClient, {"Open"});
    NSMenuCage* edit = MakeMenu("Edit", &editClient, {"Copy"});
    // Number 2 continues after "Copy", which MakeMenu numbered 1. The key "v" stands for Ctrl+V,
    // as the shortcut text below confirms.
    NSMenuItemCage* paste = NSMenuItemCage::Create("Paste", "v", &editClient, 2);
    edit->AddItem(paste);
    paste->SetEnabled(false);
    for (NSMenuCage* sub : {file, edit}) {
        NSMenuItemCage* entry = Entry(sub);
        main->AddItem(entry);
        entry->RemoveReference();
    }
    NSMenuCage::SetMainMenu(main);
    main->RemoveReference();
    // The update enables the item, as a target that can paste now would.
    editClient.onUpdate = [&]() { paste->SetEnabled(true); };

    std::unique_ptr<QWidget> window(new QWidget());
    CageMenuBarCreate(window.get());
    // Sent events pass the application's event filter even though the window is never shown. The
    // filter recognises a repeated event by address and timestamp; the three events here are
    // separate objects alive together, so none is taken for a repeat of another.
    QKeyEvent other(QEvent::ShortcutOverride, Qt::Key_X, Qt::ControlModifier);
    QCoreApplication::sendEvent(window.get(), &other);
    EXPECT_EQ(editClient.updates, 0);
    // The modifiers are part of the match: V alone is a different key sequence from Ctrl+V and
    // must not update the menu.
    QKeyEvent plain(QEvent::ShortcutOverride, Qt::Key_V, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &plain);
    EXPECT_EQ(editClient.updates, 0);
    QKeyEvent pasteKey(QEvent::ShortcutOverride, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::sendEvent(window.get(), &pasteKey);
    EXPECT_EQ(editClient.updates, 1);
    // Only a menu that itself holds a matching item is updated, so File, which was searched too,
    // is left alone.
    EXPECT_EQ(fileClient.updates, 0);
    EXPECT_TRUE(paste->IsEnabled());
    EXPECT_EQ(paste->GetShortcutText(), CXString("Ctrl+V"));
    // The override event only prepares the menus and fires no shortcut, so the item is chosen
    // directly.
    EXPECT_TRUE(paste->SendActionMessage());
    EXPECT_EQ(editClient.chosen, (std::vector<int32_t>{2}));

    paste->RemoveReference();
    file->RemoveReference();
    edit->RemoveReference();
}

TEST_F(NSMenuCageTest, AKeyEquivalentTypedInAWindowChoosesTheItemOnceUpdated)
{
    FakeClient client;
    NSMenuCage* main = NSMenuCage::Create("");
    NSMenuCage* edit = MakeMenu("Edit", &client, {"Copy"});
    NSMenuItemCage* paste = NSMenuItemCage::Create("Paste", "v", &client, 2);
    edit->AddItem(paste);
    paste->SetEnabled(false);
    NSMenuItemCage* entry = Entry(edit);
    main->AddItem(entry);
    entry->RemoveReference();
    NSMenuCage::SetMainMenu(main);
    main->RemoveReference();
    client.onUpdate = [&]() { paste->SetEnabled(true); };

    std::unique_ptr<QWidget> window(new QWidget());
    CageMenuBarCreate(window.get());
    // The key entry point needs the native window, which exists once the widget is shown, and Qt
    // matches window shortcuts only in the active window.
    window->resize(200, 100);
    window->show();
    window->activateWindow();
    QApplication::processEvents();
    ASSERT_NE(window->windowHandle(), nullptr);
    // Qt first offers the press as a ShortcutOverride, during which the filter updates Edit and
    // enables the item, and only then matches shortcuts. If the update came any later, the item
    // would still be disabled and nothing would be chosen.
    qt_handleKeyEvent(window->windowHandle(), QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, "v");
    qt_handleKeyEvent(window->windowHandle(), QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier, "v");
    EXPECT_EQ(client.updates, 1);
    EXPECT_EQ(client.chosen, (std::vector<int32_t>{2}));

    // Once the framework menu is gone, the same key reaches nothing.
    edit->UnlinkFromObject();
    // The item is still in the bar's menu with its shortcut; what has been cut is its link to the
    // client, so the count stays at 1.
    qt_handleKeyEvent(window->windowHandle(), QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, "v");
    EXPECT_EQ(client.chosen.size(), 1u);
    window.reset();
    paste->RemoveReference();
    edit->RemoveReference();
}

// Every menu of the bar and every item under it gets a letter of its own (word starts first), a '&' in
// a title stays a character, and the letters follow a changed title.
TEST_F(NSMenuCageTest, TheBarsMenusAndItemsHaveMnemonicsAndLiteralAmpersands)
{
    FakeClient client;
    NSMenuCage* main = NSMenuCage::Create("");
    // The titles compete for the same letter. "Close" takes C; "Cut & Copy" finds both its word
    // starts taken and falls back to U; "Copy" falls back to O; "C" has no letter left and gets no
    // mark.
    NSMenuCage* file = MakeMenu("File", &client, {"Close", "Cut & Copy", "Copy", "C"});
    NSMenuCage* edit = MakeMenu("Edit", &client, {"Select All"});
    NSMenuCage* fill = MakeMenu("Fill & Go", &client, {});
    for (NSMenuCage* sub : {file, edit, fill}) {
        NSMenuItemCage* entry = Entry(sub);
        main->AddItem(entry);
        entry->RemoveReference();
    }
    // Nothing has a mnemonic until now: letters are handed out only from the main menu downwards,
    // with a fresh set of taken letters for each menu.
    NSMenuCage::SetMainMenu(main);
    main->RemoveReference();
    // ItemAtIndex adds no reference; the pointers stay valid because the main menu setting keeps
    // the whole tree alive. In "Fill & Go" the F already belongs to "File", so G is marked, and
    // the literal '&' is doubled for Qt.
    struct {
        NSMenuItemCage* item;
        const char* shown;
        const char* title;
    } rows[] = {
        {main->ItemAtIndex(0), "&File", "File"},
        {main->ItemAtIndex(1), "&Edit", "Edit"},
        {main->ItemAtIndex(2), "Fill && &Go", "Fill & Go"},
        {file->ItemAtIndex(0), "&Close", "Close"},
        {file->ItemAtIndex(1), "C&ut && Copy", "Cut & Copy"},
        {file->ItemAtIndex(2), "C&opy", "Copy"},
        {file->ItemAtIndex(3), "C", "C"},
        {edit->ItemAtIndex(0), "&Select All", "Select All"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.item->GetPrivate()->action->text().toStdString(), row.shown) << row.title;
        EXPECT_EQ(std::string(row.item->GetTitle().GetCString()), row.title);
    }
    main->ItemAtIndex(1)->SetTitle("Bearbeiten");
    EXPECT_EQ(main->ItemAtIndex(1)->GetPrivate()->action->text().toStdString(), "&Bearbeiten");
    file->RemoveReference();
    edit->RemoveReference();
    fill->RemoveReference();
}

// From the keyboard as on the Linux desktops: F10 opens the first menu of the window's bar, Alt and a
// menu's letter opens that menu.
TEST_F(NSMenuCageTest, F10AndAltWithALetterOpenTheBarsMenus)
{
    FakeClient client;
    NSMenuCage* main = NSMenuCage::Create("");
    NSMenuCage* app = MakeMenu("Acme", &client, {"About"});
    NSMenuCage* file = MakeMenu("File", &client, {"Close"});
    NSMenuCage* edit = MakeMenu("Edit", &client, {"Copy"});
    for (NSMenuCage* sub : {app, file, edit}) {
        NSMenuItemCage* entry = Entry(sub);
        main->AddItem(entry);
        entry->RemoveReference();
    }
    NSMenuCage::SetMainMenu(main);
    main->RemoveReference();

    std::unique_ptr<QWidget> window(new QWidget());
    QMenuBar* bar = CageMenuBarCreate(window.get());
    // No layout places the bar, so it is given its size here, with room for all three titles.
    bar->setGeometry(0, 0, 400, 24);
    window->resize(400, 200);
    window->show();
    window->activateWindow();
    QApplication::processEvents();
    ASSERT_NE(window->windowHandle(), nullptr);
    struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
        NSMenuCage* opened;
    } rows[] = {
        {"F10", Qt::Key_F10, Qt::NoModifier, "", app},
        {"Alt+F", Qt::Key_F, Qt::AltModifier, "f", file},
        {"Alt+E", Qt::Key_E, Qt::AltModifier, "e", edit},
    };
    for (const auto& row : rows) {
        // F10 is answered by the application's key filter, Alt and a letter by Qt itself from the
        // '&' mark in the title.
        qt_handleKeyEvent(window->windowHandle(), QEvent::KeyPress, row.key, row.modifiers, row.text);
        qt_handleKeyEvent(window->windowHandle(), QEvent::KeyRelease, row.key, row.modifiers, row.text);
        QApplication::processEvents();
        QMenu* menu = row.opened->GetPrivate()->menu;
        EXPECT_TRUE(menu->isVisible()) << row.name;
        // Fatal, because the next line goes through this pointer.
        ASSERT_NE(bar->activeAction(), nullptr) << row.name;
        EXPECT_EQ(bar->activeAction()->menu(), menu) << row.name;
        // Each row must start with everything closed: the filter ignores F10 while a pop-up is
        // active, and an open menu would receive the next row's key instead of the window.
        menu->hide();
        bar->setActiveAction(nullptr);
        QApplication::processEvents();
    }
    window.reset();
    for (NSMenuCage* sub : {app, file, edit})
        sub->RemoveReference();
}


// One Escape closes a menu of the bar, however it was opened, and the keyboard is back on the control
// that had it, not on the bar.
TEST_F(NSMenuCageTest, OneEscapeClosesTheBarsMenuAndGivesTheFocusBack)
{
    FakeClient client;
    NSMenuCage* main = NSMenuCage::Create("");
    NSMenuCage* app = MakeMenu("Acme", &client, {"About"});
    NSMenuCage* file = MakeMenu("File", &client, {"Close"});
    for (NSMenuCage* sub : {app, file}) {
        NSMenuItemCage* entry = Entry(sub);
        main->AddItem(entry);
        entry->RemoveReference();
    }
    NSMenuCage::SetMainMenu(main);
    main->RemoveReference();

    std::unique_ptr<QWidget> window(new QWidget());
    QMenuBar* bar = CageMenuBarCreate(window.get());
    bar->setGeometry(0, 0, 400, 24);
    CageAccessibleInstall();
    auto* button = new QPushButton(QStringLiteral("Continue"), window.get());
    button->setGeometry(10, 100, 100, 30);
    window->resize(400, 200);
    window->show();
    window->activateWindow();
    QApplication::processEvents();
    ASSERT_NE(window->windowHandle(), nullptr);
    button->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // Without this starting point, the check that the focus came back would prove nothing.
    ASSERT_TRUE(button->hasFocus());
    struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
        NSMenuCage* opened;
    } rows[] = {
        {"F10", Qt::Key_F10, Qt::NoModifier, "", app},
        {"Alt+F", Qt::Key_F, Qt::AltModifier, "f", file},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qt_handleKeyEvent(window->windowHandle(), QEvent::KeyPress, row.key, row.modifiers, row.text);
        qt_handleKeyEvent(window->windowHandle(), QEvent::KeyRelease, row.key, row.modifiers, row.text);
        QApplication::processEvents();
        QMenu* menu = row.opened->GetPrivate()->menu;
        ASSERT_TRUE(menu->isVisible());
        // Recording starts only after the menu has opened, so the button's earlier focus cannot be
        // mistaken for the one that Escape must bring back.
        CageAccessibleStartRecordingForTesting();
        // While a menu is open Qt sends keys to it, so the filter sees the QMenu as the receiver,
        // closes it and swallows the key before Qt's own handling can keep the bar active.
        qt_handleKeyEvent(window->windowHandle(), QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b");
        qt_handleKeyEvent(window->windowHandle(), QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier, "\x1b");
        QApplication::processEvents();
        QApplication::processEvents();
        // A reader, whose focus went to the menu's items, is told that the keyboard is back on the button.
        bool announced = false;
        for (const CageAccessibleEventRecord& record : CageAccessibleTakeEventsForTesting())
            announced = announced || (record.kind == "focus" && record.name == "Continue");
        CageAccessibleStopRecordingForTesting();
        EXPECT_TRUE(announced);
        EXPECT_FALSE(menu->isVisible());
        EXPECT_EQ(bar->activeAction(), nullptr);
        // Checked apart from the active action, since a bar with no active title could still hold
        // the keyboard focus.
        EXPECT_FALSE(bar->hasFocus()) << "the focus stayed on the bar";
        EXPECT_EQ(QApplication::focusWidget(), button);
        // Space reaches the button again.
        int clicks = 0;
        QMetaObject::Connection counting = QObject::connect(button, &QPushButton::clicked, [&clicks]() { ++clicks; });
        qt_handleKeyEvent(window->windowHandle(), QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        qt_handleKeyEvent(window->windowHandle(), QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::processEvents();
        // The lambda refers to this round's own counter, so the connection must end with the
        // round; otherwise the next row's click would write to a variable that no longer exists.
        QObject::disconnect(counting);
        EXPECT_EQ(clicks, 1);
    }
    // The bar and the button are children of the window and go with it; the menus live on until
    // their references are released.
    window.reset();
    for (NSMenuCage* sub : {app, file})
        sub->RemoveReference();
}

}  // namespace
