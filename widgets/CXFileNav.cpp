/*
 * Runs the platform's modal file chooser for the open and save choosers and keeps the local paths
 * it answers. Exec of either class fills a request with its own switches and hands it to the
 * shared Run, which adds the common settings, waits for the answer and stores the paths that
 * GetFile reads.
 */
#include "widgets/CXFileNav.h"

#include "concurrency/CXSafePointer.h"
#include "platform/qt/CageFileChooser.h"
#include "system/CXFileSystem.h"
#include "ui/CXUIWindow.h"

CXFileNavBase::CXFileNavBase()
{
    m_chosenPaths.SetBlockSize(128);
}

CXFileNavBase::~CXFileNavBase() = default;

void CXFileNavBase::SetLegalFileTypes(const std::vector<CXString>& types)
{
    // GetLegalFileTypes hands out a reference to this very list, so a caller may pass it back in.
    if (&types != &m_allowedTypes)
        m_allowedTypes = types;
}

void CXFileNavBase::Run(CageFileChooserRequest& request)
{
    // The chooser's modal loop may end the front window (a quit, a closing sheet): only a window that
    // still lives is brought back.
    CXSafePointer<CXUIWindow> front(CXUIWindow::GetFrontWindow(false));
    m_chosenPaths.SetCount(0);
    request.allowedFileTypes = m_allowedTypes;
    request.message = m_prompt;
    request.title = m_title;
    request.parent = front.Get() ? front.Get()->GetPlatformWindow() : nullptr;
    // With no start folder the request keeps its own default, which leaves the choice to the
    // platform.
    if (m_startFolder)
        request.startFolder = CXFileSystem::GetNativeFilepathStringUTF8(m_startFolder);
    // SetLabels stores five labels at once, so any other size means it was not called and the
    // request's own labels stand.
    if (m_labels.size() == 5) {
        request.acceptLabel = m_labels[0];
        request.cancelLabel = m_labels[1];
        request.lookInLabel = m_labels[2];
        request.nameLabel = m_labels[3];
        request.fileTypeLabel = m_labels[4];
    }
    request.columnLabels = m_columnLabels;
    const CageFileChooserAnswer answer = CageFileChooser::Run(request);
    if (answer.accepted) {
        for (const CageFileChooserEntry& entry : answer.entries) {
            if (!entry.isFileURL || entry.path.IsEmpty())
                continue;
            m_chosenPaths.Append(CXFileSystem::GetFromNativeFilepathString(entry.path));
        }
    }
    if (CXUIWindow* window = front.Get())
        window->BringToFront(false);
}

void CXFileNavOpen::Exec()
{
    CageFileChooserRequest request;
    request.kind = CageFileChooserRequest::kOpen;
    request.allowsMultipleSelection = m_allowsMultipleSelection;
    request.canChooseFolders = m_canChooseFolders;
    request.canChooseFiles = m_canChooseFiles;
    // The member says what to leave alone, the request what to resolve, hence the negation.
    request.resolvesAliases = !m_leaveAliasesUnresolved;
    Run(request);
}

CXFilePath CXFileNavOpen::GetFile() const
{
    return m_chosenPaths.IsEmpty() ? CXFilePath() : m_chosenPaths[0];
}

void CXFileNavSave::SetFilenameSuggestion(const CXFilePath& path)
{
    // The safe form is taken from the last path element alone; folders in the path do not reach
    // the suggestion.
    const CXString name = path.GetFilename();
    m_suggestedName = CXFilePath::GetSafeFilename(name.GetCString());
}

void CXFileNavSave::Exec()
{
    CageFileChooserRequest request;
    request.kind = CageFileChooserRequest::kSave;
    request.suggestedName = m_suggestedName;
    Run(request);
    // A save chooser names one file.
    if (m_chosenPaths.GetCount() > 1)
        m_chosenPaths.SetCount(1);
}

CXFilePath CXFileNavSave::GetFile() const
{
    return m_chosenPaths.IsEmpty() ? CXFilePath() : m_chosenPaths[0];
}
