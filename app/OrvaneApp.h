// OrvaneApp: the patcher's application object, the target of the menu bar. Made once by the start
// hook; its constructor builds the menus (application, File, Edit, Help, Window) and opens the wizard
// window, its destructor deletes the menus. The application menu is titled with the product's name
// (the configuration's window name); the Help menu is made only when the configuration's texts give a
// help address; About tells the product, its texts' words about it, and the program's version and
// build date.
//
// Every command reaches Message: the front visible window's keyboard-focus element (or the window
// itself) gets it first, so edit commands reach a focused text field; what is left the object handles
// itself (about, help, close, quit, the Window menu) or answers NotImplemented. It answers the menus'
// "update-command-status" questions and rebuilds the Window menu, one item per visible window in
// natural title order, each time that menu opens.
//
// Main thread only.
#pragma once

#include "concurrency/CXMessage.h"
#include "foundation/CXString.h"

class CXMenu;
class CXUIWindow;

class OrvaneApp : public CXMessageTarget {
public:
    OrvaneApp();
    ~OrvaneApp() override;

    CXResultCode Message(const CXMessage& message) override;

    // Opens one more wizard window; OK.
    CXResultCode NewPatchWindow();
    void RegenerateWindowMenu();

    // What About shows.
    static CXString AboutText();
    // The program's version and the day it was built (year-month-day), as the build set them.
    static const char* GetProgramVersion();
    static const char* GetBuildDate();

    // Edit is in the menu bar only while the front page has text to edit: elsewhere every item of it
    // would be greyed. Does nothing before the application object exists.
    static void OfferEditMenu(bool offer);
    static bool IsEditMenuOfferedForTesting();

    // The menus, for tests (null before the object exists; Help also without a help address).
    static CXMenu* GetHelpMenuForTesting();
    static CXMenu* GetWindowMenuForTesting();
    static CXMenu* GetEditMenuForTesting();

private:
    CXResultCode AnswerCommandStatus(const CXMessage& message);
};

// True when window a goes before window b in the Window menu: natural order of the titles, equal
// titles by address, so the order is strict.
bool WindowListSort(CXUIWindow* a, CXUIWindow* b);
