// Qt's file dialog under the chooser: driven from a timer inside its own modal loop, it must accept a
// folder where files and folders may both be chosen, hand back the chosen files, and answer a cancel
// with nothing.
#include "platform/qt/CageFileChooser.h"

#include "platform/qt/CageAccessible_qt.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/NSWindowCage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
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

} // namespace
