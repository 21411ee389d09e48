// CageAccessible: what the layer tells assistive technology (a screen reader) about the views it draws
// itself, in the framework's own terms. Some controls that Qt provides (the progress bar, the menu bar
// with its titles and menus, static labels) describe themselves; the views the framework draws (custom
// controls, the busy spinner), the buttons, check boxes, pop-ups, fields, combo boxes (and the values
// of their lists), date fields, scroll bars and tab views (their bars and tabs), the menu items that
// send a command (a pop-up's choices, the items of the bar's menus), and the windows and sheets are
// described here, each as Qt describes its own widgets: a role, a name, the whole text with its caret
// and selection, a value, states and a press action. A control of these under a sheet, the items of
// its list with it, is disabled to a reader, offers no action and refuses one asked all the same (a
// press, an edit, a set value, a step, a toggle), until the sheet goes. A menu item is enabled to a
// reader as its menu's client answers when asked, as before the menu is shown, at the reader's question.
//
// Where the facts come from. A custom control describes itself (NSViewCustomControlClient's
// ViewDescribeAccessible, filled with a CageAccessibleDescription); a window says whether it is a frame,
// a dialog or an alert and what its heading is (NSWindowCage::SetAccessibleRole); a field is named by
// the label view its control links it to (CageAccessibleSetLabel). Nothing is guessed from drawing or
// geometry.
//
// Events. The keyboard focus is what a reader follows: a view that takes the focus is announced as
// focused (Qt's own focus event, from the same widget), before anything of its caret or selection
// (which a field's focus-in changes before Qt sends the focus event: those are held back). A control
// whose text changed (a status line, a page's description) calls CageAccessibleNotifyTextChanged,
// which sends the name and text change events a reader announces; a window whose page changed under a
// focus that stayed calls
// CageAccessibleNotifyDescriptionChanged. A control the user cannot see (hidden, or in a window not
// shown) tells a reader nothing: its events, whoever sends them, stop before the reader's bridge, all
// but those of its going. Nor is a hidden control among its container's children: a reader cannot
// find, read or change what the user cannot see.
//
// Everything is installed once, with the application object (CageAccessibleInstall). The tree walk and
// the event log exist for tests: they read the same interfaces a reader gets, from the window down.
// Main thread only. No Qt in this header.
#pragma once

#include "foundation/CXString.h"

#include <cstdint>
#include <vector>

class CageView;
class NSWindowCage;

enum class CageAccessibleRole : int32_t {
    kNone = 0,      // no description of its own: a plain container
    kPane,          // a container with a meaning (a wizard's page)
    kLabel,         // static or styled text
    kText,          // multi-line text, read-only unless editable
    kImage,         // an icon
    kBusyIndicator, // busy, with no value
};

// What a custom-drawn control is, as its control tells it.
struct CageAccessibleDescription {
    CageAccessibleRole role = CageAccessibleRole::kNone;
    CXString name;
    // A pane's description (a page's text that tells what the page is for).
    CXString description;
    // The whole text (labels and text views), UTF-8.
    CXString text;
    bool editable = false;
    // Caret and selection in characters (UTF-16 units) of the text; -1: no caret.
    int32_t caret = -1;
    int32_t selectionStart = 0;
    int32_t selectionEnd = 0;
};

// Installs the interfaces' factory; idempotent. The application object calls it.
void CageAccessibleInstall();

// The field (or any control) is named by the label view: its name is the label's text, also after the
// label changes. Null unlinks.
void CageAccessibleSetLabel(CageView* control, CageView* label);
// The control is called so (a button whose title is drawn, not shown as Qt's own text).
void CageAccessibleSetName(CageView* control, const CXString& name);
// What a reader hears after the control's name (why a way on is closed, say); empty: nothing more.
void CageAccessibleSetDescription(CageView* control, const CXString& description);
// The control's text changed: a reader hears the new text (name and text change events). The pane it
// stands in (a page, named by what it says) is renamed too.
void CageAccessibleNotifyTextChanged(CageView* view);
// The window's content changed meaning around the control the keyboard stays on (a page in a new
// state): the focus did not move, so Qt tells a reader nothing; this sends the focus event for that
// control again, so that a reader reads it, and the page it stands on, anew. Call it only when the
// focus stayed (a moved focus has had its event).
void CageAccessibleNotifyDescriptionChanged(NSWindowCage* window);
// A control about to take the keyboard for a state that may be over at once (work that can end within
// moments): it takes the keyboard as any control does (its keys work at once), but a reader is told of
// its focus only once it has kept the keyboard for the milliseconds given (more than an int holds:
// never by itself). A reader reads a control it is told of, and the page around it, over many
// questions while the program goes on: a state that ends while it reads is heard half old, half new.
// The hold ends untold when the control loses the keyboard (to a sheet, another control: taking it
// back is told as always) or goes; one control at a time, the last one named.
void CageAccessibleHoldFocus(CageView* view, int64_t milliseconds);
// Whether a reader is still not told of the view's focus (held, the time not up, the keyboard kept).
bool CageAccessibleIsFocusHeld(CageView* view);

// --- Tests ---
// One object of the accessible tree as a reader gets it. Roles are the reader's words ("frame",
// "dialog", "alert", "label", "text", "password text", "push button", "check box", "combo box",
// "progress bar", "animation", "panel", "filler", "image", "menu bar", "scroll bar", "spin box",
// "page tab list", "page tab", ...).
struct CageAccessibleNode {
    int32_t depth = 0;
    CXString role;
    CXString name;
    CXString description;
    CXString text;
    CXString value;
    // The names of the objects that label this one.
    CXString labelledBy;
    // The names of the objects this one labels (shown or not).
    CXString labelFor;
    bool focused = false;
    bool focusable = false;
    // An item a reader may select in its list.
    bool selectable = false;
    // False for a disabled control and for every control under a sheet.
    bool enabled = true;
    bool editable = false;
    bool readOnly = false;
    bool busy = false;
    // The default button (the one Return presses where the focus does not take it).
    bool isDefault = false;
    int32_t caret = -1;
    int32_t selectionStart = 0;
    int32_t selectionEnd = 0;
    std::vector<CXString> items; // a combo box's choices
    // As a reader's bridge offers them: the object's own, and Increase and Decrease where it has a
    // value.
    std::vector<CXString> actions;
};
// The visible tree from the window down (the window first, depth 0), children in Qt's order.
std::vector<CageAccessibleNode> CageAccessibleTreeForTesting(NSWindowCage* window);
// The view as a reader gets it (a node with an empty role when it has no interface).
CageAccessibleNode CageAccessibleNodeForTesting(CageView* view);
// A part of the view as a reader gets it: the object reached from the view's by the children's indexes,
// one a level (a tab view's bar, {1}, and its second tab, {1, 1}); a node with an empty role when there
// is none.
CageAccessibleNode CageAccessibleNodeForTesting(CageView* view, const std::vector<int32_t>& path);
// The object a reader takes as focused (the application's focus, else the window's), or a node with
// an empty role when none.
CageAccessibleNode CageAccessibleFocusForTesting(NSWindowCage* window);

// The change events the layer sends to a reader, none for a control that is not shown (Qt passes them
// on to a reader's bridge only while one is active), a name the layer gives a shown control among them,
// and the focus as Qt moves it (a widget's focus-in, which Qt sends a reader as a focus event), recorded
// from StartRecording until Stop.
struct CageAccessibleEventRecord {
    CXString kind; // "focus", "name-changed", "description-changed", "text-changed"
    CXString role;
    CXString name;
};
// Does what a reader's set-text does over the accessibility bus: the view's editable-text interface
// replaces its whole text (a combo box's: its entry's). False when the view offers a reader no such
// interface (a read-only field).
bool CageAccessibleSetTextForTesting(CageView* view, const CXString& text);
// Whether a reader finds the view among its container's children (as a reader walks the tree). A
// hidden view is not offered.
bool CageAccessibleIsOfferedForTesting(CageView* view);
// Does what a reader's press does over the accessibility bus: the view's press action. False when the
// view offers a reader no press.
bool CageAccessiblePressForTesting(CageView* view);
// Does the named action of the view ("Press", "Toggle", "ShowMenu", ...) as a reader does over the
// accessibility bus. False when the view does not offer it.
bool CageAccessibleDoActionForTesting(CageView* view, const CXString& action);
// The same for a part of the view, reached as CageAccessibleNodeForTesting reaches it.
bool CageAccessibleDoActionForTesting(CageView* view, const std::vector<int32_t>& path, const CXString& action);
// Does what a reader's press does on the item of the view's list (a pop-up button's menu): false when the
// view has no such item or the item offers no press.
bool CageAccessiblePressItemForTesting(CageView* view, int32_t index);
// Sets the view's value as a reader does through its value interface (a scroll bar's). False when the
// view offers a reader no value.
bool CageAccessibleSetValueForTesting(CageView* view, double value);

void CageAccessibleStartRecordingForTesting();
std::vector<CageAccessibleEventRecord> CageAccessibleTakeEventsForTesting();
void CageAccessibleStopRecordingForTesting();
