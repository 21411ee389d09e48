// Qt's file dialog under the chooser: driven from a timer inside its own modal loop, it must accept a
// folder where files and folders may both be chosen, hand back the chosen files, and answer a cancel
// with nothing.
#include "platform/qt/CageFileChooser.h"

#include "platform/qt/CageAccessible_qt.h"
#include "platform/qt/CageMenu_qt.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/NSMenuCage.h"
#include "platform/qt/NSMenuItemCage.h"
#include "platform/qt/NSWindowCage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the action on the dialog once it is up (a few tries: the modal loop starts after exec).
void OnDialog(const std::function<void(QFileDialog*)>& action)
{
    auto* tries = new int(0);
    auto* pollHolder = new std::function<void()>();
    *pollHolder = [action, tries, pollHolder] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog || ++*tries > 200) {
            if (dialog) {
                action(dialog);
                // A dialog that did not close on the action is cancelled, so the test fails instead
                // of hanging in the modal loop.
                QPointer<QFileDialog> left(dialog);
                QTimer::singleShot(2000, [left] {
                    if (left && left->isVisible())
                        QMetaObject::invokeMethod(left.data(), "reject");
                });
            }
            delete tries;
            // The holder is freed after this call returns.
            QTimer::singleShot(0, [pollHolder] { delete pollHolder; });
            return;
        }
        QTimer::singleShot(10, *pollHolder);
    };
    QTimer::singleShot(10, *pollHolder);
}

// Chooses the entry name of folder as a user who types its name does, then accepts. (Selecting it with
// selectFile would depend on timing: the dialog lists a folder on a thread of its own, and a name
// selected before it is listed only goes into the name field when that field has no focus, which the
// window's activation gives it sooner or later.)
void ChooseAndAccept(QFileDialog* dialog, const QString& folder, const QString& name)
{
    dialog->setDirectory(folder);
    auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(field, nullptr) << "the dialog has no name field";
    field->setText(name);
    QMetaObject::invokeMethod(dialog, "accept");
}

std::string Text(const CXString& s)
{
    return std::string(s.GetCString(), s.GetLength());
}

// Qt's dialog keeps its state (last folder, view) in the user's settings when it closes: the tests
// point the settings at a scratch folder of their own, for the whole process (Qt reads the place once).
const QTemporaryDir& ScratchSettingsFolder()
{
    static QTemporaryDir s_folder;
    return s_folder;
}

class CageFileChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ScratchSettingsFolder().isValid());
        setenv("XDG_CONFIG_HOME", ScratchSettingsFolder().path().toUtf8().constData(), 1);
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(QDir(m_folder.path()).mkdir("inner"));
        QFile file(m_folder.path() + "/plain.txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    QTemporaryDir m_folder;
};

TEST_F(CageFileChooserTest, AFolderIsAcceptedWhereFilesAndFoldersMayBeChosen)
{
    const QString inner = m_folder.path() + "/inner";
    OnDialog([&](QFileDialog* dialog) { ChooseAndAccept(dialog, m_folder.path(), "inner"); });
    CageFileChooserRequest request;
    request.canChooseFolders = true;
    const CageFileChooserAnswer answer = CageFileChooser::Run(request);
    ASSERT_TRUE(answer.accepted);
    ASSERT_EQ(answer.entries.size(), 1u);
    EXPECT_TRUE(answer.entries[0].isFileURL);
    EXPECT_EQ(Text(answer.entries[0].path), inner.toStdString());
}

// Nothing of Qt's is written in the user's configuration folder: the dialog's state file goes to the
// program's own folder.
TEST_F(CageFileChooserTest, QtsSettingsStayOutOfTheUsersConfigurationFolder)
{
    OnDialog([](QFileDialog* dialog) { dialog->reject(); });
    CageFileChooserRequest request;
    (void)CageFileChooser::Run(request);
    EXPECT_FALSE(QFile::exists(ScratchSettingsFolder().path() + "/QtProject.conf"));
    EXPECT_FALSE(QDir(ScratchSettingsFolder().path() + "/QtProject").exists());
}

TEST_F(CageFileChooserTest, AChosenFileComesBackAndACancelGivesNothing)
{
    const QString plain = m_folder.path() + "/plain.txt";
    OnDialog([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QString("Choose it"));
        ChooseAndAccept(dialog, m_folder.path(), "plain.txt");
    });
    CageFileChooserRequest request;
    request.title = CXString("Choose it");
    CageFileChooserAnswer answer = CageFileChooser::Run(request);
    ASSERT_TRUE(answer.accepted);
    ASSERT_EQ(answer.entries.size(), 1u);
    EXPECT_EQ(Text(answer.entries[0].path), plain.toStdString());

    OnDialog([](QFileDialog* dialog) { dialog->reject(); });
    answer = CageFileChooser::Run(request);
    EXPECT_FALSE(answer.accepted);
    EXPECT_TRUE(answer.entries.empty());
}

// The dialog opens at the folder asked for and speaks the caller's words.
TEST_F(CageFileChooserTest, TheDialogOpensAtTheStartFolderWithTheCallersWords)
{
    const QString inner = m_folder.path() + "/inner";
    QString directory, accept, reject, lookIn;
    std::vector<QString> headings;
    OnDialog([&](QFileDialog* dialog) {
        directory = dialog->directory().absolutePath();
        if (QTreeView* list = dialog->findChild<QTreeView*>())
            for (int i = 0; i < list->model()->columnCount(); ++i)
                headings.push_back(list->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString());
        accept = dialog->labelText(QFileDialog::Accept);
        reject = dialog->labelText(QFileDialog::Reject);
        lookIn = dialog->labelText(QFileDialog::LookIn);
        dialog->reject();
    });
    CageFileChooserRequest request;
    request.canChooseFolders = true;
    request.canChooseFiles = false;
    request.startFolder = CXString(inner.toUtf8().constData());
    request.acceptLabel = CXString("Auswählen");
    request.cancelLabel = CXString("Abbrechen");
    request.lookInLabel = CXString("Suchen in:");
    request.columnLabels = {CXString("Name"), CXString("Größe"), CXString("Typ"), CXString("Änderungsdatum")};
    EXPECT_FALSE(CageFileChooser::Run(request).accepted);
    EXPECT_EQ(headings, (std::vector<QString>{"Name", QString::fromUtf8("Größe"), "Typ", QString::fromUtf8("Änderungsdatum")}));
    EXPECT_EQ(directory, QDir(inner).absolutePath());
    EXPECT_EQ(accept, QString::fromUtf8("Auswählen"));
    EXPECT_EQ(reject, QString("Abbrechen"));
    EXPECT_EQ(lookIn, QString("Suchen in:"));
}

// The dialog belongs to the caller's window: the window manager keeps it above that window (transient
// for it, not for the application as a whole) and Qt centres it there. Its title bar carries the
// short title; the sentence stands inside, above the list.
TEST_F(CageFileChooserTest, TheDialogBelongsToTheCallersWindowWithAShortTitle)
{
    std::unique_ptr<NSWindowCage> window(NSWindowCage::Create(CageFrame{100, 100, 600, 400}, NSWindowCage::kTitled));
    window->MakeKeyAndOrderFront();
    QWidget* widget = CageAccessibleWidgetOfWindow(window.get());
    ASSERT_NE(widget, nullptr);
    QApplication::processEvents();
    QWidget* parent = nullptr;
    QWindow* transient = nullptr;
    QString title;
    QString message;
    QPoint centre;
    OnDialog([&](QFileDialog* dialog) {
        parent = dialog->parentWidget();
        transient = dialog->windowHandle() ? dialog->windowHandle()->transientParent() : nullptr;
        title = dialog->windowTitle();
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text().startsWith("Choose the folder") && label->isVisible())
                message = label->text();
        centre = dialog->geometry().center();
        dialog->reject();
    });
    CageFileChooserRequest request;
    request.canChooseFolders = true;
    request.canChooseFiles = false;
    request.title = CXString("Choose a Folder");
    request.message = CXString("Choose the folder that will hold Velmar Demo.");
    request.parent = window.get();
    EXPECT_FALSE(CageFileChooser::Run(request).accepted);
    EXPECT_EQ(parent, widget);
    EXPECT_EQ(transient, widget->windowHandle());
    EXPECT_EQ(title, QString("Choose a Folder"));
    EXPECT_EQ(message, QString("Choose the folder that will hold Velmar Demo."));
    // Centred over the window (which lies well inside the screen, so nothing pushes the dialog aside).
    EXPECT_LE((centre - widget->geometry().center()).manhattanLength(), 40);
}

// A start folder that is not there yet (a fresh account's ~/Games) opens the dialog at the nearest
// folder above it that is, not at the process's working folder.
TEST_F(CageFileChooserTest, AMissingStartFolderOpensAtTheNearestFolderAboveIt)
{
    QString directory;
    OnDialog([&](QFileDialog* dialog) {
        directory = dialog->directory().absolutePath();
        dialog->reject();
    });
    CageFileChooserRequest request;
    request.canChooseFolders = true;
    request.canChooseFiles = false;
    request.startFolder = CXString((m_folder.path() + "/inner/Games/deeper").toUtf8().constData());
    EXPECT_FALSE(CageFileChooser::Run(request).accepted);
    EXPECT_EQ(directory, QDir(m_folder.path() + "/inner").absolutePath());
}

// The application's quit while the chooser is up, by each road a person has: its key typed in the
// chooser, the chooser's menu opened by Alt and its letter or by F10 (as on the window's own bar) and
// its item by Return, the mouse on the chooser's menu, the reader's action on the item of the open menu (which it
// finds showing, where the menu draws it). Every window is blocked, so the chooser offers the
// application's quit (and nothing else of its menus); the quit's command
// asks the chooser to go first (as the application's quit does), so the chooser answers cancelled and
// the quit goes on once its caller has taken that answer.
enum class QuitRoad { kKey, kMenuKeys, kF10, kMouse, kReader };

class QuitMenu : public NSMenuCageClient {
public:
    void MenuNeedsUpdate() override {}
    void SendActionMessage(int32_t itemIndexPlusOne) override
    {
        chosen.push_back(itemIndexPlusOne);
        if (itemIndexPlusOne == 1)
            asked = CageFileChooser::CancelThen([this] { quitWhileRunning = running; ++quits; });
    }

    std::vector<int32_t> chosen;
    bool asked = false;
    int quits = 0;
    bool running = false;
    bool quitWhileRunning = false;
};

class CageFileChooserQuitTest : public CageFileChooserTest, public ::testing::WithParamInterface<QuitRoad> {
protected:
    void TearDown() override
    {
        CageFileChooser::SetQuitItem(nullptr);
        NSMenuCage::SetMainMenu(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_P(CageFileChooserQuitTest, TheQuitCancelsTheChooserAndGoesOnOnceItReturned)
{
    QuitMenu client;
    NSMenuCage* app = NSMenuCage::Create("Program");
    app->SetClient(&client);
    NSMenuItemCage* quit = NSMenuItemCage::Create("Quit Program", "q", &client, 1);
    app->AddItem(quit);
    CageFileChooser::SetQuitItem(quit);
    // Another item of the application's menus with a key of the dialog's own: not offered there.
    NSMenuItemCage* selectAll = NSMenuItemCage::Create("Select All", "a", &client, 2);
    app->AddItem(selectAll);
    selectAll->RemoveReference();
    NSMenuCage* main = NSMenuCage::Create("");
    NSMenuItemCage* entry = NSMenuItemCage::Create("Program", "", nullptr, 0);
    entry->SetSubmenu(app);
    main->AddItem(entry);
    entry->RemoveReference();
    NSMenuCage::SetMainMenu(main);
    main->RemoveReference();
    app->RemoveReference();

    const QuitRoad road = GetParam();
    QAction* quitAction = quit->GetPrivate()->action;
    OnDialog([&](QFileDialog* dialog) {
        dialog->activateWindow();
        QApplication::processEvents();
        if (road == QuitRoad::kKey) {
            qt_handleKeyEvent(dialog->windowHandle(), QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
            qt_handleKeyEvent(dialog->windowHandle(), QEvent::KeyRelease, Qt::Key_A, Qt::ControlModifier);
            qt_handleKeyEvent(dialog->windowHandle(), QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
            qt_handleKeyEvent(dialog->windowHandle(), QEvent::KeyRelease, Qt::Key_Q, Qt::ControlModifier);
            return;
        }
        auto* bar = dialog->findChild<QMenuBar*>();
        ASSERT_NE(bar, nullptr) << "the chooser offers no menu";
        ASSERT_FALSE(bar->actions().isEmpty());
        QAction* menuEntry = bar->actions().front();
        if (road == QuitRoad::kMenuKeys || road == QuitRoad::kF10) {
            // Typed while the folder field has the keyboard: the letter opens the menu and is not typed.
            auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(field, nullptr);
            field->setFocus();
            const QString before = field->text();
            if (road == QuitRoad::kF10) {
                qt_handleKeyEvent(dialog->windowHandle(), QEvent::KeyPress, Qt::Key_F10, Qt::NoModifier);
                qt_handleKeyEvent(dialog->windowHandle(), QEvent::KeyRelease, Qt::Key_F10, Qt::NoModifier);
            } else {
                const QString name = QString::fromStdString(Text(NSMenuCage::GetProcessName()));
                ASSERT_FALSE(name.isEmpty());
                const QChar letter = name.at(0).toLower();
                const int key = Qt::Key_A + (letter.unicode() - 'a');
                qt_handleKeyEvent(dialog->windowHandle(), QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
                qt_handleKeyEvent(dialog->windowHandle(), QEvent::KeyPress, key, Qt::AltModifier, QString(letter));
                qt_handleKeyEvent(dialog->windowHandle(), QEvent::KeyRelease, key, Qt::AltModifier, QString(letter));
                qt_handleKeyEvent(dialog->windowHandle(), QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
            }
            QMenu* menu = menuEntry->menu();
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(field->text(), before) << "Alt and the menu's letter typed into the folder field";
            ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000))
                << "the keys did not open the chooser's menu";
            if (road == QuitRoad::kF10) {
                // F10 opens the menu with no item chosen yet, as on the window's own bar.
                qt_handleKeyEvent(menu->windowHandle(), QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
                qt_handleKeyEvent(menu->windowHandle(), QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
            }
            ASSERT_TRUE(QTest::qWaitFor([menu, quitAction] { return menu->activeAction() == quitAction; }, 5000));
            qt_handleKeyEvent(menu->windowHandle(), QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            qt_handleKeyEvent(menu->windowHandle(), QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
            return;
        }
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(menuEntry).center());
        QMenu* menu = menuEntry->menu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000)) << "the menu did not open";
        if (road == QuitRoad::kMouse) {
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(quitAction).center());
            return;
        }
        // A reader finds the item in the open menu as showing, where the menu draws it, and presses it.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(menu);
        ASSERT_NE(list, nullptr);
        QAccessibleInterface* item = list->child(static_cast<int>(menu->actions().indexOf(quitAction)));
        ASSERT_NE(item, nullptr) << "the open menu holds no quit item";
        EXPECT_FALSE(item->state().invisible) << "the quit item of the open menu is not showing";
        const QRect drawn = menu->actionGeometry(quitAction);
        EXPECT_EQ(item->rect(), QRect(menu->mapToGlobal(drawn.topLeft()), drawn.size()));
        ASSERT_NE(item->parent(), nullptr);
        EXPECT_EQ(item->parent()->object(), menu) << "the item is not read as the open menu's";
        EXPECT_TRUE(CageAccessibleDoActionOfInterfaceForTesting(item, QAccessibleActionInterface::pressAction()));
    });
    CageFileChooserRequest request;
    request.canChooseFolders = true;
    request.canChooseFiles = false;
    client.running = true;
    const CageFileChooserAnswer answer = CageFileChooser::Run(request);
    client.running = false;
    EXPECT_FALSE(answer.accepted);
    EXPECT_EQ(client.chosen, std::vector<int32_t>{1}) << "the quit, and nothing else, is to be reached";
    EXPECT_TRUE(client.asked);
    EXPECT_EQ(client.quits, 0) << "the quit went on before the chooser's caller took its answer";
    EXPECT_TRUE(QTest::qWaitFor([&client] { return client.quits > 0; }, 5000));
    EXPECT_EQ(client.quits, 1);
    EXPECT_FALSE(client.quitWhileRunning);
    // No chooser is up now: nothing is cancelled.
    EXPECT_FALSE(CageFileChooser::CancelThen([] {}));
    quit->RemoveReference();
}

INSTANTIATE_TEST_SUITE_P(Roads, CageFileChooserQuitTest,
                         ::testing::Values(QuitRoad::kKey, QuitRoad::kMenuKeys, QuitRoad::kF10, QuitRoad::kMouse,
                                           QuitRoad::kReader),
                         [](const ::testing::TestParamInfo<QuitRoad>& info) {
                             switch (info.param) {
                             case QuitRoad::kKey: return std::string("Key");
                             case QuitRoad::kMenuKeys: return std::string("MenuKeys");
                             case QuitRoad::kF10: return std::string("F10");
                             case QuitRoad::kMouse: return std::string("Mouse");
                             case QuitRoad::kReader: return std::string("Reader");
                             }
                             return std::string();
                         });

} // namespace
