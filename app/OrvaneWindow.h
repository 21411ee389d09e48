// OrvaneWindow: the patcher's one wizard window. It takes the product's configuration (through its
// OrvaneWindowConfiguration base), holds the target and its per-target record, and shows one page at a
// time out of six: welcome (0), target (1), account (2), stream (3), check-patch (4) and patch (5).
//
// Pages post "next-page" and "prev-page" to themselves; the messages climb to the window, which steps
// over the pages the mode does not use (IsPageShown) and closes itself past either end. Pages come from
// one factory point (CreatePage); a kind that is not part of this program yet counts as skipped, so
// the sequence steps over it.
//
// The window is a fixed-size top level: a content area of 550 by 260 with the product icon at the top
// left, the optional background under everything and the page on top; the menu bar sits above the
// content. Closing it while its page is busy asks first ("Quit" closes, "Continue Patching" stays and
// withdraws a pending quit), unless the elevation already handed the work on. The record of the
// current target is saved once the road's work is done (KeepRecord), where the page can still say that
// it could not be, and again when the window is killed if it changed since; as the last visible window
// the window starts the program's quit and, when
// asked to and only after the work succeeded on a target that exists, opens the installed product as
// the invoking user. It sets the process's exit code then (EndRoad): a road that ends with 1 says why
// in one line on standard error, in the words its page last showed.
//
// Main thread only. The window ends its own life (Close/ForceClose hide it and Kill deletes it).
#pragma once

#include "app/OrvaneWindowConfiguration.h"
#include "app/OrvaneWindowPage.h"
#include "foundation/Box2.h"
#include "system/CXFilePath.h"
#include "ui/CXUIWindow.h"

#include <functional>

class OrvaneWindowPage;
class UIIconControl;

class OrvaneWindow : public CXUIWindow, public OrvaneWindowConfiguration {
public:
    static constexpr int32_t kPageCount = 6;
    enum PageIndex : int32_t {
        kWelcomePage = 0,
        kTargetPage = 1,
        kAccountPage = 2,
        kStreamPage = 3,
        kCheckPatchPage = 4,
        kPatchPage = 5,
    };

    OrvaneWindow();
    ~OrvaneWindow() override;

    CXResultCode Message(const CXMessage& message) override;
    void Init() override;
    void Kill() override;

    // Makes the path the target (the bool is not used); always true.
    bool SetFilePath(const CXFilePath& path, bool unused);
    void InternalSetFilePath(const CXFilePath& path);
    void SavePatchDataForCurrentFilepath();
    void LoadPatchDataForCurrentFilepath();
    // Whether an installation may go into folder as the product's own folder: it is missing, or it
    // holds nothing but the product's own files (OrvaneInstallationFolder::FindForeignEntry) and is no
    // finished installation. A finished installation is not installed over: our own desktop entry
    // names it (for root, root's own entry in the system's applications folder, nothing a user could
    // lay) and its record is saved, the last thing the road writes. A run cut short anywhere before
    // that is finished by installing into the folder again: the work completes the product, the entry
    // is written again and the record saved.
    bool CanTakeInstallation(const CXFilePath& folder) const;
    // Why an installation may not go into folder, as the user reads it: empty when it may
    // (CanTakeInstallation); "$orvane_target_in_use" only where something really stands there that
    // it may not take; where the folder, or one above it, could not be looked at or into, that
    // failure with its cause (OrvaneInstallationFolder::DescribeLookFailure).
    CXString DescribeInstallationRefusal(const CXFilePath& folder) const;
    // The one rule for a folder the user names for an installation, whichever way it is named (the
    // "--target" option, with or without "--start", or the chooser): target becomes the folder the
    // installation goes into (GetInstallationTargetFor: the folder itself when it is missing or holds
    // nothing but the product's own files, else the product's own folder inside it), and the answer
    // is why that folder may not take it (DescribeInstallationRefusal), empty when it may. So a folder
    // holding a finished installation of the product, and that installation's own folder, are refused
    // alike, in the words of the product's folder.
    CXString SettleInstallationTarget(const CXFilePath& given, CXFilePath& target) const;
    // Proposes a target: the default installation folder plus the installation folder name when
    // installing (none when it cannot take the installation: CanTakeInstallation), else the installed product found by its bundle id (for
    // an uninstall only when it holds the anchor file and "uninstall.dat"; a product whose folder a
    // cut-short uninstall removed already loses its entry and record here instead).
    void SelectDefaultFilepath();
    // What an uninstall cut short once the product's folder went left behind: our own menu entry that
    // names the folder and its record go now (m_removedFolder), or the administrator's entry is left
    // for the privileged worker (m_rootsLeftoverFolder, the target). given names the folder, which
    // must be gone: only what names it is taken, and its record alone goes too; empty, whatever folder
    // the lookup's leftover entry names. True when the road has its answer here.
    bool TakeUpWhatARemovalLeft(const CXFilePath& given);
    // Shows the page of that index. A page the person's action asked for ("next-page", "prev-page":
    // a button of the page, the agreement agreed to) takes the keys typed after that action at once;
    // one the program opens (the first page, a reply's "next-page-by-itself") guards against keys
    // pressed before it showed.
    void SetPageIndex(int32_t index, OrvaneShownBy by = OrvaneShownBy::kItself);
    void ChangePageIndex(int32_t delta, OrvaneShownBy by);
    // Whether the mode uses page index (and this program has that page).
    bool IsPageShown(int32_t index) const;
    // Hooks run after a successful patch; nothing to do on this platform.
    // After a successful run: registers an installed product with a desktop entry, or removes the
    // entry of an uninstalled one (OrvaneInstalledProduct), so later runs find it by its bundle id.
    // Answers why an installed product's menu entry could not be written (empty when it was, or when
    // there was nothing to write); the road then ends with exit code 1.
    CXString ApplyRegistryEdits();
    // Saves the current target's record, as the invoking user, once the road's work is done: the
    // patch or installation done (the done page), no patch needed (the check page), the stream chosen
    // (the stream road's Done). When it cannot be saved, answers why, for the page's sentence, says so
    // in a line on standard error, and the road ends with exit code 1. Empty when it was saved, or
    // when there is nothing of this instance's to keep (no target, the work handed on, an
    // uninstall). A record saved (or tried) already is not saved again unless it or the target
    // changed since.
    CXString KeepRecord();
    // The sentence a page shows, after the one that names the product, when its record could not be
    // saved for that reason.
    static CXString DescribeRecordNotSaved(const CXString& why);
    // For an instance run as root that acts for nobody although a user was named (its record went
    // among root's own settings, and it starts nothing for the user): the sentence the done page
    // shows, with why (CXSystemCall::WhyRootActsForNobody), said once also in a line on standard
    // error. Empty otherwise.
    CXString SayActingForNobody();
    // Before an installation's work on a target that is missing: this road makes it. At the window's
    // end the note of the folder (OrvaneInstallationFolder) goes once the work is done or the folder is
    // gone again; a folder this window made (MakeNotedTarget) for work that failed goes with it while
    // empty; one the road's worker made and left is noted then (NoteTargetMade).
    void NoteInstallationBegins();
    // For work this instance does itself: makes the folder NoteInstallationBegins named, with its note
    // (OrvaneInstallationFolder::MakeTarget), where it may; else the work makes it.
    void MakeNotedTarget();
    // Before an uninstall's work: where the target's entry lives depends on who owns its folder,
    // which cannot be asked once the folder is gone, so ApplyRegistryEdits uses the place taken here.
    void NoteRegistrationPlace();
    // What an uninstall leaves once the product's folder is gone: the target's record, then its entry
    // at the place given (GetRegistrationPlace's while the folder was there). The entry goes last: it
    // is what lets the same road again find a product whose removal was cut short and finish it.
    // Answers whether an entry was removed.
    static bool RemoveWhatTheFolderLeft(const CXString& bundleId, const CXFilePath& folder,
                                        const CXFilePath& applications, int64_t owner);
    void CreateShortcuts() {}
    // The patch page tells the window that its work succeeded: only then is the product opened at exit.
    void SetTaskSucceeded(bool succeeded) { m_bTaskSucceeded = succeeded; }
    // A page tells the window that its road ended with nothing left to do (no patch was needed).
    void SetNothingToDo() { m_bNothingToDo = true; }
    // The process's exit code once the last window has closed: 0 for a road that did its work, had
    // none to do, or handed it on to another instance; 1 for one that failed, was refused or was left.
    static int GetExitCodeForRoad(bool succeeded, bool nothingToDo, bool handedOver);
    // The one way a window's road sets the process's exit code: a code set before stays (it was said
    // where it was set); a failure (1) comes with its line on standard error, unless line is empty
    // because that line was said already where the failure happened.
    static void EndRoad(int code, const CXString& line);
    // The lines for a terminal that say why a road ended with 1: a refusal (of the target, or of the
    // work's inputs) and a failure of the work, each around the text its page shows; a window closed
    // before the road's work was done.
    static CXString MakeRefusedLine(const CXString& refusal);
    static CXString MakeFailedLine(const CXString& failure);
    static CXString MakeClosedEarlyLine(bool installation);
    // A line for the terminal the program was started from, after the program's name.
    static void TellTerminal(const CXString& line);
    // Something outside the pages (the relaunch with administrator rights) failed the road and said so
    // in a sheet: the road ends with 1 and this line, even though this instance quits as one that
    // handed its work on.
    void NoteRoadFailed(const CXString& line) { m_failedLine = line; }
    // Opens the product in the target folder: runs its program (the anchor file, when that is a program
    // inside the folder) or else opens the folder with the desktop's opener; both as the invoking user.
    static CXResultCode LaunchProduct(const CXFilePath& target, const CXFilePath& anchor);
    // The program LaunchProduct runs: the anchor file when it is a program (a regular file with an
    // execute bit) inside the folder; empty when the folder is opened instead.
    static CXFilePath GetProductProgram(const CXFilePath& target, const CXFilePath& anchor);
    // Whether LaunchProduct would start anything: the desktop programs can be started at all, and the
    // product's program (when it has one) can be run where it lies, as the user it starts as
    // (CXSystemCall::CanStartDesktopPrograms). The done page offers the start only then. Given why, it
    // gets the reason in the user's words when the answer is false.
    static bool CanStartProduct(const CXFilePath& target, const CXFilePath& anchor, CXString* why = nullptr);

    OrvaneWindowPage* GetCurrentPage() const { return m_currentPage; }
    // The closing question while a page is busy: the close button, Ctrl+W, Ctrl+Q and the busy patch
    // page's Cancel (and so Escape) all ask it.
    void AskBeforeClosing();
    // A page's work ended: a closing question still open about it goes, as if answered "go on", so it
    // never hangs over a page that has nothing left to stop. The page changed by itself: a key pressed
    // before does not reach it; kWayOnReady when all the end changes is that the page's way on can be
    // taken now (see OrvaneShownBy).
    void WorkEnded(OrvaneShownBy by = OrvaneShownBy::kItself);
    // The person's own action (a click, a key) just opened a sheet or answered one: the keys typed after
    // it reach what the window shows now.
    void NoteShownByPerson();
    static constexpr const char* kCloseQuestionKey = "close-question";
    // Gives the keyboard to the page's default button, with the focus drawn: as a page opens, and when
    // a page that changes its buttons later (the patch page: ready, done, failed) has a new default.
    // A page that changed by itself takes no key pressed before, or just after; one the person's action
    // changed takes the keys typed after it (NSWindowCage::NoteContentReplaced).
    // replaced: a control that gave its place to a fresh one, never picked.
    void FocusMainControl(UIElement* page, OrvaneShownBy by, const UIElement* replaced = nullptr);
    // The page's text changed to text, and the keyboard goes to (or stays on) the control FocusMainControl
    // picks: every page calls this then. That control is described by the text as it takes the
    // keyboard, so that a reader, told of its focus, says the text after it (a reader does not name the
    // panel again that the focus was inside already). A reader says nothing of a focus told again on the
    // object it is on: a page whose control keeps the keyboard puts a fresh one in its place first and
    // gives the one it replaced, hidden here once the fresh one has the keyboard (hidden with the focus
    // on it, it would hand the focus on by itself, before the text is in place).
    void FocusMainControlWithText(UIElement* page, const CXString& text, OrvaneShownBy by,
                                  UIElement* replaced = nullptr);
    // The control FocusMainControl gives the keyboard to on page; nullptr when there is none.
    static UIElement* PickMainControl(UIElement* page, const UIElement* replaced);

    // Set by the elevation once this process handed its work to another instance or gave up: closing
    // then asks nothing.
    static void SetDidEscalateAndIsNowQuitting(bool quitting);
    static bool GetDidEscalateAndIsNowQuitting();

    // The one factory point of the pages: a new page of that index, or null when this program has no
    // page of that kind yet.
    static OrvaneWindowPage* CreatePage(int32_t index, OrvaneWindow* window);
    static bool HasPageKind(int32_t index);
    // Test seam: every index gets a page from the function (an empty function restores CreatePage).
    using PageFactory = std::function<OrvaneWindowPage*(int32_t index, OrvaneWindow* window)>;
    static void SetPageFactoryForTesting(PageFactory factory);

    UIIconControl* m_backgroundIcon = nullptr;
    UIIconControl* m_patchIcon = nullptr;
    OrvaneWindowPage* m_currentPage = nullptr;
    // The page before the current one, its work stopped, hidden until the next page change (or the
    // window's end) kills it: a reader that follows the focus onto a new page finds what is new around
    // it against the control it was on, which must still be there when the reader asks it.
    OrvaneWindowPage* m_leftPage = nullptr;
    int32_t m_pageIndex = -1;
    Box2i m_pageBox;
    CXFilePath m_targetPath;
    // The folder of a product whose cut-short uninstall this window finished at its start by removing
    // the entry and record left behind (SelectDefaultFilepath); empty otherwise.
    CXFilePath m_removedFolder;
    // Whether its menu entry went with its record there (else only the record was left).
    bool m_bRemovedEntry = false;
    // The folder this window's installation makes, missing as its work began (NoteInstallationBegins);
    // empty otherwise.
    CXFilePath m_notedInstallation;
    // Whether this window made that folder itself, with its note.
    bool m_bMadeTarget = false;
    // The folder, gone, of a product whose cut-short uninstall left the administrator's menu entry,
    // which this instance may not remove: the road's target, whose removal goes to the privileged
    // worker (SelectDefaultFilepath); empty otherwise.
    CXFilePath m_rootsLeftoverFolder;

protected:
    void SetConfiguredTitle(const CXString& title) override;

private:
    // The first page for the mode: the patch page for "start" with a target (when the mode uses it),
    // else welcome when installing, else the target page; the next shown page from there.
    void ShowFirstPage();
    bool m_bTaskSucceeded = false;
    bool m_bActingForNobodySaid = false;
    bool m_bNothingToDo = false;
    // Something the road's work should have left could not be kept (the menu entry, the record): the
    // road ends with exit code 1, and the page has said why.
    bool m_bNotAllKept = false;
    // NoteRoadFailed's line.
    CXString m_failedLine;
    // What KeepRecord last saved or tried to save, for which target.
    bool m_bRecordKept = false;
    OrvaneData m_keptRecord;
    CXFilePath m_keptTarget;
    // The place NoteRegistrationPlace took for m_registrationTarget (none: no one may have an entry).
    CXFilePath m_registrationTarget;
    CXFilePath m_registrationFolder;
    int64_t m_registrationOwner = -1;
    // The current target had a saved record when it was chosen.
    bool m_bTargetHadRecord = false;
};
