#include "app/OrvaneApp.h"

#include "app/DidedMain.h"
#include "app/OrvanePrompt.h"
#include "app/OrvaneWindow.h"
#include "app/OrvaneWindowConfiguration.h"
#include "foundation/CXStringCompare.h"
#include "foundation/CXStringUtils.h"
#include "platform/qt/NSMenuCage.h"
#include "platform/qt/NSWindowCage.h"
#include "system/CXLocalisedString.h"
#include "system/CXSystemCall.h"
#include "ui/CXMenu.h"
#include "ui/CXUIWindow.h"
#include "ui/KolmApplicationShell.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

CXMenu* mApplication = nullptr;
CXMenu* mFile = nullptr;
CXMenu* mEdit = nullptr;
CXMenu* mHelp = nullptr;

CXString L(const char* key) { return CXLocalisedString(CXString(key)); }

// A text of the configuration's locale, or empty when it has none (the lookup answers the key itself).
CXString OptionalText(const char* key)
{
    const CXString text = L(key);
    return text == key ? CXString() : text;
}

// The product's name as the user sees it: the window's name in the configuration.
CXString ProductDisplayName()
{
    const CXString name =
        OrvaneWindowConfiguration::GetConfigString(OrvaneWindowConfiguration::GetConfigRoot(), "window-name");
    return name.IsEmpty() ? CXString(OrvaneWindowConfiguration::kDefaultWindowName) : name;
}

// Whether a sheet is up on any window.
bool IsSheetShown()
{
    std::vector<CXUIWindow*> windows;
    CXUIWindow::GetWindowList(windows);
    return std::any_of(windows.begin(), windows.end(), [](CXUIWindow* window) {
        NSWindowCage* platform = window->GetPlatformWindow();
        return platform && !platform->GetAttachedSheets().empty();
    });
}

void OpenWizardWindow()
{
    OrvaneWindow* window = new OrvaneWindow();
    window->Init();
    // Init may already have closed the window (a sequence without any page): it is gone then.
    std::vector<CXUIWindow*> windows;
    CXUIWindow::GetWindowList(windows);
    if (std::find(windows.begin(), windows.end(), window) == windows.end())
        return;
    window->SetVisibility(true);
    // A relaunched instance comes forward without taking the focus from the user's application.
    if (g_escalationStage > 0)
        window->BringToFront(false);
}

} // namespace

bool WindowListSort(CXUIWindow* a, CXUIWindow* b)
{
    int order = CompareNaturalStrings(a->GetTitle(), b->GetTitle());
    if (order != 0)
        return order < 0;
    return a < b;
}

OrvaneApp::OrvaneApp()
{
    // A damaged configuration lost the menus' texts with it, and nothing may be done but read the box
    // that says so: no menus then, only the window with that box.
    if (!OrvaneWindowConfiguration::IsUsableConfiguration(OrvaneWindowConfiguration::GetConfigRoot())) {
        OpenWizardWindow();
        return;
    }
    // The application menu carries the product's name, not the executable's.
    NSMenuCage::SetApplicationDisplayName(ProductDisplayName());
    mApplication = new CXMenu(this);
    mApplication->SetTitle(kAppleSymbolGlyphStr);
    mApplication->AddMenuItem(L("$orvane_menu_about"), CXString("about-app"), 0);
    mApplication->AddToMenubar(nullptr, nullptr);

    mFile = new CXMenu(this);
    mFile->SetTitle(CXLocalisedStringOr("$orvane_menu_file", "File"));
    mFile->AddMenuItem(L("$orvane_menu_close"), CXString("close-front-window"), 0x57);
    mFile->AddToMenubar(nullptr, nullptr);

    mEdit = new CXMenu(this);
    mEdit->SetTitle(L("$orvane_menu_edit"));
    mEdit->AddMenuItem(L("$orvane_menu_undo"), CXString("edit-undo"), 0x5A);
    mEdit->AddMenuItem(L("$orvane_menu_redo"), CXString("edit-redo"), 0x1005A);
    mEdit->AddMenuItem("-", CXString(), 0);
    mEdit->AddMenuItem(L("$orvane_menu_cut"), CXString("edit-cut"), 0x58);
    mEdit->AddMenuItem(L("$orvane_menu_copy"), CXString("edit-copy"), 0x43);
    mEdit->AddMenuItem(L("$orvane_menu_paste"), CXString("edit-paste"), 0x56);
    mEdit->AddMenuItem(L("$orvane_menu_clear"), CXString("edit-clear"), 0);
    mEdit->AddMenuItem(L("$orvane_menu_select_all"), CXString("edit-select-all"), 0x41);
    // Always in the bar, where it stays from page to page; its items are greyed where nothing can be
    // edited.
    mEdit->AddToMenubar(nullptr, nullptr);

    // Help opens the product's help address; without one there is nothing to offer, and no menu.
    if (!OptionalText("$orvane_help_url").IsEmpty()) {
        mHelp = new CXMenu(this);
        mHelp->SetTitle(L("$orvane_menu_help"));
        mHelp->AddMenuItem(L("$orvane_menu_patch_help"), CXString("show-help"), 0);
        mHelp->AddToMenubar(nullptr, nullptr);
    }

    // No Window menu: the wizard is one window, and the window manager raises and minimises it.

    OpenWizardWindow();
}

OrvaneApp::~OrvaneApp()
{
    delete mEdit;
    mEdit = nullptr;
    delete mFile;
    mFile = nullptr;
    delete mApplication;
    mApplication = nullptr;
    delete mHelp;
    mHelp = nullptr;
}

CXString OrvaneApp::AboutText()
{
    // The product, the configuration's words about it, and which build of the program this is.
    CXString text = ProductDisplayName();
    const CXString about = OptionalText("$orvane_about");
    if (!about.IsEmpty())
        text = text + CXString("\n\n") + about;
    // The day in the texts' own order ("$orvane_date": $1 year, $2 month, $3 day), else as the build
    // wrote it.
    CXString date(GetBuildDate());
    int year = 0, month = 0, day = 0;
    if (sscanf(GetBuildDate(), "%4d-%2d-%2d", &year, &month, &day) == 3) {
        const CXString local = CXLocalisedString(CXString("$orvane_date"), CXString::Fromf("%04d", year),
                                                 CXString::Fromf("%02d", month), CXString::Fromf("%02d", day));
        if (local != "$orvane_date")
            date = local;
    }
    CXString version = CXLocalisedString(CXString("$orvane_about_version"), CXString(GetProgramVersion()), date);
    if (version == "$orvane_about_version")
        version = CXString::Fromf("Version %s, built on %s.", GetProgramVersion(), GetBuildDate());
    return text + CXString("\n\n") + version;
}

#ifndef ORVANE_PROGRAM_VERSION
#define ORVANE_PROGRAM_VERSION "0.0.0"
#endif
#ifndef ORVANE_BUILD_DATE
#define ORVANE_BUILD_DATE "unknown"
#endif

const char* OrvaneApp::GetProgramVersion() { return ORVANE_PROGRAM_VERSION; }
const char* OrvaneApp::GetBuildDate() { return ORVANE_BUILD_DATE; }

CXMenu* OrvaneApp::GetHelpMenuForTesting() { return mHelp; }
CXMenu* OrvaneApp::GetEditMenuForTesting() { return mEdit; }

CXResultCode OrvaneApp::NewPatchWindow()
{
    OpenWizardWindow();
    return CXResultCode::OK;
}

CXResultCode OrvaneApp::AnswerCommandStatus(const CXMessage& message)
{
    const auto* status = dynamic_cast<const CXMessageStringParam*>(&message);
    const CXString command = status ? status->GetStringParam(0) : CXString();
    // Quit is this object's own command: answered like the others, it would grey out the only way to
    // leave the program from the menu or with its key.
    if (command == "show-help" || command == "CXMenuManager::QuitApplication")
        return CXResultCode::OK;
    // While a sheet asks or tells something, About and Close would put a second one over it (About over
    // the agreement): they wait until it is answered. Quit goes on through the windows' own questions.
    if (command == "about-app")
        return IsSheetShown() ? CXResultCode::WrongState : CXResultCode::OK;
    if (command == "close-front-window")
        return CXUIWindow::GetFrontWindow(false) && !IsSheetShown() ? CXResultCode::OK : CXResultCode::WrongState;
    if (command == "bring-all-windows-to-front")
        return CXUIWindow::GetFrontWindow(false) ? CXResultCode::OK : CXResultCode::WrongState;
    if (command == "bring-window-to-front")
        return message.GetSource() ? CXResultCode::OK : CXResultCode::WrongState;
    return CXResultCode::WrongState;
}

CXResultCode OrvaneApp::Message(const CXMessage& message)
{
    if (CXUIWindow* front = CXUIWindow::GetFrontWindow(false)) {
        UIElement* focus = front->GetKeyboardFocus();
        CXMessageTarget* first = focus ? static_cast<CXMessageTarget*>(focus) : front;
        CXResultCode result = first->Message(message);
        if (result != CXResultCode::NotImplemented)
            return result;
    }

    const CXString& name = message.GetMessage();
    if (name == "CXMenuManager::QuitApplication") {
        QuitCage();
        return CXResultCode::OK;
    }
    if (name == "close-front-window") {
        (void)CXUIWindow::CloseFrontWindow();
        return CXResultCode::OK;
    }
    if (name == "about-app") {
        OrvanePrompt::ShowMessage(CXUIWindow::GetFrontWindow(false), AboutText());
        return CXResultCode::OK;
    }
    if (name == "show-help") {
        // An unusable address fails inside the opener; there is nothing more to tell the user.
        (void)CXSystemCall::LaunchURL(L("$orvane_help_url").GetCString());
        return CXResultCode::OK;
    }
    if (name == "bring-all-windows-to-front") {
        CXUIWindow::BringAllWindowsToFront();
        return CXResultCode::OK;
    }
    if (name == "bring-window-to-front" && message.GetSource()) {
        if (auto* window = dynamic_cast<CXUIWindow*>(message.GetSource()))
            window->BringToFront(false);
        return CXResultCode::OK;
    }
    if (name == "prepareclick")
        return CXResultCode::OK;
    if (name == "update-command-status")
        return AnswerCommandStatus(message);
    return CXMessageTarget::Message(message);
}
