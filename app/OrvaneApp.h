// OrvaneApp: the patcher's application object, the target of the menu bar. Made once by the start
// hook; its constructor builds the menus (application, File, Edit, Help) and opens the wizard window,
// its destructor deletes the menus. A one-window program has no Window menu: the window manager
// raises and minimises it. The application menu is titled with the product's name
// (the configuration's window name); the Help menu is made only when the configuration's texts give a
// help address; About tells the product, its texts' words about it, and the program's version and
// build date.
//
// Every command reaches Message: the front visible window's keyboard-focus element (or the window
// itself) gets it first, so edit commands reach a focused text field; what is left the object handles
// itself (about, help, close, quit) or answers NotImplemented. It answers the menus'
// "update-command-status" questions: while a sheet is up, About and Close are greyed (they would put
// a second sheet over it), Quit stays and goes through the windows' own questions.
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

    // What About shows.
    static CXString AboutText();
    // The program's version and the day it was built (year-month-day), as the build set them.
    static const char* GetProgramVersion();
    static const char* GetBuildDate();

    // The menus, for tests (null before the object exists; Help also without a help address).
    static CXMenu* GetHelpMenuForTesting();
    static CXMenu* GetEditMenuForTesting();

private:
    CXResultCode AnswerCommandStatus(const CXMessage& message);
};

// True when window a goes before window b in a list of windows: natural order of the titles, equal
// titles by address, so the order is strict.
bool WindowListSort(CXUIWindow* a, CXUIWindow* b);
