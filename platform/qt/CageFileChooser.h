// CageFileChooser: the modal open and save choosers of files and folders, behind a seam that tests
// replace.
//
// The platform chooser is Qt's own file dialog (never the desktop's native one), because the native
// dialogs cannot accept a folder where files and folders may both be chosen: with both allowed,
// accepting a selected folder chooses it instead of opening it. Run returns when the user has
// answered; the dialog runs its own modal loop on the main thread (the idle tick goes on firing in it).
// The dialog belongs to the caller's window, when the request names one: the window manager keeps it
// above that window and centres it over it. Bringing the caller's window back to the front afterwards
// is the caller's business. Its title bar carries a short title; a longer message stands above the
// list, inside the dialog.
//
// The answer lists what the dialog gave, in its order, as addresses: entries that are not local
// files are kept (marked) so that the caller decides what to drop. A cancelled dialog answers
// accepted false and no entries.
//
// The application's quit goes with the dialog: every window is blocked while the dialog is up, so the
// dialog offers the quit item (SetQuitItem) itself, in a menu of its own and by its key equivalent typed
// in the dialog. No other item of the application's menus is offered there (their keys, Ctrl+A or
// Ctrl+C, are the dialog's own). The quit's command asks the dialog to go first with CancelThen.
//
// Main thread only. No Qt in this header.
#pragma once

#include "foundation/CXString.h"

#include <functional>
#include <vector>

class NSMenuItemCage;
class NSWindowCage;

struct CageFileChooserRequest {
    enum Kind { kOpen = 0, kSave = 1 };

    Kind kind = kOpen;
    // Open only: what may be chosen, and how many.
    bool canChooseFiles = true;
    bool canChooseFolders = false;
    bool allowsMultipleSelection = false;
    // Symbolic links are followed to what they point at unless this is false.
    bool resolvesAliases = true;
    // File extensions without the dot; empty: any file.
    std::vector<CXString> allowedFileTypes;
    // The dialog's title ("Choose a Folder"); empty: the dialog's own.
    CXString title;
    // The sentence shown above the list (what to choose, and why); empty: none.
    CXString message;
    // The window the dialog belongs to (a sheet's carrier stands in for the sheet); null: none.
    NSWindowCage* parent = nullptr;
    // The folder the dialog opens at; one that is not there: the nearest folder above it that is;
    // empty: the dialog's own choice.
    CXString startFolder;
    // The dialog's own words in the caller's language; an empty one keeps the dialog's.
    CXString acceptLabel;   // the button that chooses
    CXString cancelLabel;   // the button that cancels
    CXString lookInLabel;   // before the folder list
    CXString nameLabel;     // before the name field
    CXString fileTypeLabel; // before the type filter
    // The headings of the list's columns in order (name, size, type, date modified); a missing or
    // empty one keeps the dialog's.
    std::vector<CXString> columnLabels;
    // Save only: the name proposed in the name field; empty: none.
    CXString suggestedName;
};

struct CageFileChooserEntry {
    // True for a local file address; path is then the file's path, else the address as text.
    bool isFileURL = false;
    CXString path;
};

struct CageFileChooserAnswer {
    bool accepted = false;
    std::vector<CageFileChooserEntry> entries;
};

class CageFileChooser {
public:
    // Runs the chooser modally and answers what the user chose.
    static CageFileChooserAnswer Run(const CageFileChooserRequest& request);

    // While a chooser runs (the platform dialog, or a test's runner in its place): cancels it (Run
    // answers accepted false, whatever the runner answers) and runs then once its modal loop has
    // returned and its caller has taken the answer (from the event loop); answers true. Answers false,
    // doing nothing, when no chooser runs.
    static bool CancelThen(std::function<void()> then);

    // The application's quit item, which the dialog offers (null: none). The item is not held; one that
    // dies is no longer offered.
    static void SetQuitItem(NSMenuItemCage* item);

    using Runner = std::function<CageFileChooserAnswer(const CageFileChooserRequest& request)>;
    // Replaces the platform dialog; an empty function restores it.
    static void SetRunnerForTesting(Runner runner);
};
