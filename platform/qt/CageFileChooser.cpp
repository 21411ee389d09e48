#include "platform/qt/CageFileChooser.h"

#include "platform/qt/CageAccessible_qt.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/CageMenu_qt.h"
#include "platform/qt/CageQString_qt.h"
#include "platform/qt/NSMenuCage.h"
#include "platform/qt/NSMenuItemCage.h"
#include "system/CXFileSystem.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSettings>
#include <QIdentityProxyModel>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace {

CageFileChooser::Runner& TestRunner()
{
    static CageFileChooser::Runner runner;
    return runner;
}

// The application's quit item's action (its owner may die; the action then goes too).
QPointer<QAction>& QuitAction()
{
    static QPointer<QAction> s_action;
    return s_action;
}

// The chooser that is up: whether one is, its platform dialog (null under a test's runner), whether it
// was cancelled from outside, and what runs once its modal loop has returned.
struct ChooserUp {
    bool up = false;
    QPointer<QDialog> dialog;
    bool cancelled = false;
    std::vector<std::function<void()>> then;
};

ChooserUp& Current()
{
    static ChooserUp s_current;
    return s_current;
}

// Marks a chooser as up while it runs; afterwards hands what was asked to run on to the event loop,
// which reaches it once the caller has taken the answer.
class ChooserUpScope {
public:
    ChooserUpScope() : m_outer(std::move(Current())) { Current() = ChooserUp{true, nullptr, false, {}}; }
    ~ChooserUpScope()
    {
        std::vector<std::function<void()>> then = std::move(Current().then);
        Current() = std::move(m_outer);
        for (std::function<void()>& function : then)
            CageApplication::PerformOnMainThread(std::move(function));
    }
    ChooserUpScope(const ChooserUpScope&) = delete;
    ChooserUpScope& operator=(const ChooserUpScope&) = delete;

    bool WasCancelled() const { return Current().cancelled; }

private:
    ChooserUp m_outer;
};

// Qt's dialog opens a folder when it is accepted in a file mode. Where folders may be chosen together
// with files, accepting a selection of folders chooses them instead.
// The dialog's list with the caller's column headings: the file-system model underneath keeps its own,
// so a proxy in front of it answers the headings it was given.
class HeadingProxy : public QIdentityProxyModel {
public:
    HeadingProxy(std::vector<QString> headings, QObject* parent)
        : QIdentityProxyModel(parent), m_headings(std::move(headings))
    {
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            static_cast<size_t>(section) < m_headings.size() && !m_headings[section].isEmpty())
            return m_headings[section];
        return QIdentityProxyModel::headerData(section, orientation, role);
    }

private:
    std::vector<QString> m_headings;
};

class ChooserDialog : public QFileDialog {
public:
    ChooserDialog(QWidget* parent, bool foldersToo) : QFileDialog(parent), m_foldersToo(foldersToo) {}

    void accept() override
    {
        if (m_foldersToo) {
            const QStringList selected = selectedFiles();
            bool allFolders = !selected.isEmpty();
            for (const QString& path : selected)
                allFolders = allFolders && QFileInfo(path).isDir();
            if (allFolders) {
                m_chosenFolders = selected;
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }

    QList<QUrl> Chosen() const
    {
        if (m_chosenFolders.isEmpty())
            return selectedUrls();
        QList<QUrl> urls;
        for (const QString& path : m_chosenFolders)
            urls.append(QUrl::fromLocalFile(path));
        return urls;
    }

private:
    bool m_foldersToo;
    QStringList m_chosenFolders;
};

// Qt's own dialog keeps its state (the last folder, its view) in Qt's user settings file,
// "QtProject.conf" in the user's configuration folder, when it closes. Nothing of Qt's belongs there:
// Qt's user settings go to the program's own log folder instead (with none, to a place where nothing
// can be made). Set once, before the first dialog reads or writes them.
void KeepQtSettingsInTheProgramsFolder()
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    const CXFilePath folder = CXFileSystem::GetLogFolderPath();
    const QString path = folder ? QString::fromUtf8(folder.c_str()) : QStringLiteral("/dev/null");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

// Puts the message in a row of its own above everything else of Qt's dialog (its own grid moves down a
// row).
void ShowMessageAbove(QFileDialog& dialog, const QString& message)
{
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid)
        return;
    struct Place {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Place> places;
    for (int i = grid->count() - 1; i >= 0; --i) {
        Place place{nullptr, 0, 0, 1, 1};
        grid->getItemPosition(i, &place.row, &place.column, &place.rowSpan, &place.columnSpan);
        place.item = grid->takeAt(i);
        places.push_back(place);
    }
    for (const Place& place : places)
        grid->addItem(place.item, place.row + 1, place.column, place.rowSpan, place.columnSpan);
    auto* label = new QLabel(message, &dialog);
    label->setObjectName(QStringLiteral("cageChooserMessage"));
    label->setWordWrap(true);
    grid->addWidget(label, 0, 0, 1, std::max(1, grid->columnCount()));
}

CageFileChooserAnswer RunDialog(const CageFileChooserRequest& request)
{
    KeepQtSettingsInTheProgramsFolder();
    const bool open = request.kind == CageFileChooserRequest::kOpen;
    const bool files = !open || request.canChooseFiles;
    const bool folders = open && request.canChooseFolders;
    // A sheet lies inside its carrier: the dialog belongs to the carrier's window.
    QWidget* parent = CageAccessibleWidgetOfWindow(request.parent);
    ChooserDialog dialog(parent ? parent->window() : nullptr, open && files && folders);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontResolveSymlinks, !request.resolvesAliases);
    if (open) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (folders && !files) {
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly, true);
        } else {
            dialog.setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        }
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!request.suggestedName.IsEmpty())
            dialog.selectFile(ToQString(request.suggestedName));
    }
    if (!request.allowedFileTypes.empty()) {
        QStringList patterns;
        for (const CXString& type : request.allowedFileTypes)
            patterns.append(QStringLiteral("*.") + ToQString(type));
        dialog.setNameFilter(QStringLiteral("(") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")"));
    }
    if (!request.title.IsEmpty())
        dialog.setWindowTitle(ToQString(request.title));
    if (!request.message.IsEmpty())
        ShowMessageAbove(dialog, ToQString(request.message));
    if (!request.startFolder.IsEmpty()) {
        // A folder the work would still make (a fresh account's ~/Games) opens at the nearest folder
        // above it that is there, never at the process's working folder.
        QString folder = ToQString(request.startFolder);
        while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
            const QString parent = QFileInfo(folder).path();
            folder = parent == folder ? QString() : parent;
        }
        if (!folder.isEmpty())
            dialog.setDirectory(folder);
    }
    const std::pair<QFileDialog::DialogLabel, const CXString*> labels[] = {
        {QFileDialog::Accept, &request.acceptLabel},   {QFileDialog::Reject, &request.cancelLabel},
        {QFileDialog::LookIn, &request.lookInLabel},   {QFileDialog::FileName, &request.nameLabel},
        {QFileDialog::FileType, &request.fileTypeLabel}};
    for (const auto& [label, text] : labels)
        if (!text->IsEmpty())
            dialog.setLabelText(label, ToQString(*text));
    if (!request.columnLabels.empty()) {
        std::vector<QString> headings;
        for (const CXString& heading : request.columnLabels)
            headings.push_back(ToQString(heading));
        dialog.setProxyModel(new HeadingProxy(std::move(headings), &dialog));
    }

    // Every window is blocked: the dialog offers the application's quit itself, in a menu under the
    // application's name and by its key, through the item's own action (so its command runs as from
    // the menu bar). Alt and the name's letter opens that menu, as on the window's own bar.
    if (QAction* quit = QuitAction().data(); quit && dialog.layout()) {
        auto* bar = new QMenuBar(&dialog);
        bar->setNativeMenuBar(false);
        QMenu* menu = bar->addMenu(CageMenuFirstMnemonicText(ToQString(NSMenuCage::GetProcessName())));
        menu->addAction(quit);
        dialog.layout()->setMenuBar(bar);
    }

    CageFileChooserAnswer answer;
    Current().dialog = &dialog;
    const int result = dialog.exec();
    Current().dialog = nullptr;
    if (result != QDialog::Accepted)
        return answer;
    answer.accepted = true;
    for (const QUrl& url : dialog.Chosen()) {
        CageFileChooserEntry entry;
        entry.isFileURL = url.isLocalFile();
        entry.path = FromQString(entry.isFileURL ? url.toLocalFile() : url.toString());
        answer.entries.push_back(entry);
    }
    return answer;
}

} // namespace

CageFileChooserAnswer CageFileChooser::Run(const CageFileChooserRequest& request)
{
    ChooserUpScope up;
    const Runner& runner = TestRunner();
    CageFileChooserAnswer answer = runner ? runner(request) : RunDialog(request);
    if (up.WasCancelled())
        return CageFileChooserAnswer();
    return answer;
}

bool CageFileChooser::CancelThen(std::function<void()> then)
{
    ChooserUp& current = Current();
    if (!current.up)
        return false;
    current.cancelled = true;
    current.then.push_back(std::move(then));
    if (current.dialog)
        current.dialog->reject();
    return true;
}

void CageFileChooser::SetQuitItem(NSMenuItemCage* item)
{
    QuitAction() = item ? item->GetPrivate()->action : nullptr;
}

void CageFileChooser::SetRunnerForTesting(Runner runner)
{
    TestRunner() = std::move(runner);
}
