// UISearchField: the platform's search field as a native control: a one-line entry with a search icon,
// a placeholder and an optional menu of recent or predefined searches.
//
// The field sends "UISearchField::value-changed" to itself at each edit by the user and when Return
// commits the search; like every message the control does not handle, it goes up to the parent. The
// edit commands ("edit-select-all", "edit-copy", "edit-cut", "edit-paste", "edit-clear", "edit-undo",
// "edit-redo") act on the field while it is being edited and answer OK; "edit-select-all" happens on
// the next turn of the event loop, after the event being handled. "update-command-status" for them
// answers OK or WrongState; without a field being edited the selection counts as empty and undo and
// redo are unavailable.
//
// The search menu (GetSearchFieldMenu) is made on first request, targets the control (its choices go
// up to the parent) and lives until Kill. The field shows a copy of it: items added or changed later
// show only after RefreshMenu. A menu asked for before the view exists is handed over when it is made.
// Main thread only.
#pragma once

#include "platform/qt/NSSearchFieldCage.h"
#include "ui/CXMenu.h"
#include "ui/CXUIControl.h"

class UISearchField : public CXUIControl {
public:
    UISearchField();
    ~UISearchField() override;

    CXResultCode Message(const CXMessage& message) override;
    void Kill() override;
    void CreateCarbonViewRef() override;
    void DestroyCarbonViewRef() override;

    CXString GetSearchText() const;
    void SetSearchText(const CXString& text);
    void SetPlaceholderText(const CXString& text);
    CXMenu* GetSearchFieldMenu();
    void RefreshMenu();

    NSSearchFieldCage* GetNativeSearchField() const;

private:
    CXResultCode UpdateCommandStatus(const CXString& command) const;

    CXMenu* m_searchMenu = nullptr;
    // Kept for a view made later.
    CXString m_placeholder;
};
