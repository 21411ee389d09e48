// CXFileNavBase, CXFileNavOpen and CXFileNavSave: the framework's modal file choosers. A caller makes
// one on the stack, configures it, runs Exec (which returns once the user has answered) and reads the
// chosen path. The open chooser picks one or more existing files or folders, the save chooser a name
// to save under.
//
// Guarantees: every run starts by forgetting the answer of an earlier one, so a cancelled run leaves
// no path (GetFile answers the empty path, which callers take as nothing chosen). Only local files
// are kept; other addresses the platform hands back are dropped. The chooser belongs to the window in
// front (centred over it, kept above it), which is brought to the front again afterwards, unless it
// died while the chooser was up.
//
// The platform chooser sits behind CageFileChooser's seam. Main thread only: Exec runs a modal loop
// there. Work on other threads asks through the main thread's queue (the patch engine's segment
// prompt does, see CXFileNavPatchSegmentPrompt.h).
#pragma once

#include "foundation/CXArray.h"
#include "foundation/CXString.h"
#include "system/CXFilePath.h"

#include <vector>

struct CageFileChooserRequest;

class CXFileNavBase {
public:
    CXFileNavBase();
    ~CXFileNavBase();
    CXFileNavBase(const CXFileNavBase&) = delete;
    CXFileNavBase& operator=(const CXFileNavBase&) = delete;

    // The sentence shown in the chooser, above its list; empty: none.
    void SetPrompt(const CXString& prompt) { m_prompt = prompt; }
    // The chooser's short title ("Choose a Folder"); empty: the platform's.
    void SetTitle(const CXString& title) { m_title = title; }
    // Extensions without the dot that may be chosen; empty: any file.
    void SetLegalFileTypes(const std::vector<CXString>& types);
    // The folder the chooser opens at; empty: the platform's choice.
    void SetStartFolder(const CXFilePath& folder) { m_startFolder = folder; }
    // The chooser's own words in the user's language (an empty one keeps the platform's): the buttons
    // that choose and cancel, and the labels before the folder list, the name field and the type filter.
    void SetLabels(const CXString& accept, const CXString& cancel, const CXString& lookIn, const CXString& name,
                   const CXString& fileType)
    {
        m_labels = {accept, cancel, lookIn, name, fileType};
    }
    // The headings of the chooser's list columns in the user's language: name, size, type, date modified.
    void SetColumnLabels(const std::vector<CXString>& labels) { m_columnLabels = labels; }

    const CXString& GetPrompt() const { return m_prompt; }
    const CXString& GetTitle() const { return m_title; }
    const std::vector<CXString>& GetLegalFileTypes() const { return m_allowedTypes; }

protected:
    // Runs the chooser for the request (prompt and types filled in here) and keeps its local files.
    void Run(CageFileChooserRequest& request);

    CXString m_prompt;
    CXString m_title;
    CXFilePath m_startFolder;
    std::vector<CXString> m_labels;
    std::vector<CXString> m_columnLabels;
    CXArray<CXFilePath> m_chosenPaths;
    std::vector<CXString> m_allowedTypes;
};

class CXFileNavOpen : public CXFileNavBase {
public:
    void Exec();
    // The chosen paths in the chooser's order (empty after a cancel).
    void GetFiles(CXArray<CXFilePath>& files) const { files = m_chosenPaths; }
    // The first chosen path, or the empty path.
    CXFilePath GetFile() const;

    bool m_canChooseFiles = true;
    bool m_canChooseFolders = false;
    bool m_allowsMultipleSelection = false;
    // Symbolic links are resolved to what they point at unless this is set.
    bool m_leaveAliasesUnresolved = false;
};

class CXFileNavSave : public CXFileNavBase {
public:
    // Proposes the safe form of the path's last element as the name ("Untitled" for an empty one).
    void SetFilenameSuggestion(const CXFilePath& path);
    const CXString& GetFilenameSuggestion() const { return m_suggestedName; }
    void Exec();
    // The chosen path, or the empty path.
    CXFilePath GetFile() const;

private:
    CXString m_suggestedName;
};
