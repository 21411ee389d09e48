// NSSearchFieldCage: the platform's search field as a view: a one-line entry with a search icon at its
// leading edge, a clear button, a placeholder and an optional menu of searches that the icon opens.
//
// The action (a CXSelectorObjectiveC) fires at each edit the user makes and when Return commits the
// search; text set by the program fires nothing. The menu is a template: SetSearchMenuTemplate copies
// the menu's items as they are now (titles, separators, enabled and ticked states), so later changes
// to the menu show only when it is handed over again. Choosing a copied item chooses the original item
// (which does nothing once its menu has died). Editing operations: GetFieldEditor.
//
// Main thread only; no Qt in this header.
#pragma once

#include "foundation/CXString.h"
#include "platform/qt/CageFieldEditor.h"
#include "platform/qt/CageView.h"

#include <cstdint>
#include <vector>

class CXSelectorObjectiveC;
class NSMenuCage;
class NSMenuItemCage;

class NSSearchFieldCage : public CageView {
public:
    static NSSearchFieldCage* Create(const CageFrame& frame);
    ~NSSearchFieldCage() override;

    CXString GetStringValue() const;
    void SetStringValue(const CXString& text);
    void SetPlaceholderString(const CXString& text);
    CXString GetPlaceholderString() const;

    // One reference kept; null removes the action.
    void SetAction(CXSelectorObjectiveC* action);
    CXSelectorObjectiveC* GetAction() const { return m_action; }

    // Copies the menu's items (null removes the menu).
    void SetSearchMenuTemplate(NSMenuCage* menu);

    CageFieldEditor GetFieldEditor() const { return CageFieldEditor(this); }
    // Makes the field the first responder and selects its whole text, on the next turn of the event
    // loop (after the event being handled now).
    void SelectTextLater();

    bool RespondsToSetEnabled() const override { return true; }
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    bool RespondsToSetFont() const override { return true; }

    // The titles of the copied menu's items ("-" for a separator).
    std::vector<CXString> GetSearchMenuTitlesForTesting() const;
    // Chooses the copied item at the index (separators counted) as the user would from the open menu.
    void ChooseSearchMenuItemForTesting(int32_t index);
    // Types the text as the user would.
    void TypeTextForTesting(const CXString& text);

private:
    explicit NSSearchFieldCage(CageViewPrivate* priv);
    void FireAction();
    void ReleaseMenuItems();

    CXSelectorObjectiveC* m_action = nullptr;
    // The original items behind the copied menu, one reference each.
    std::vector<NSMenuItemCage*> m_menuItems;
    friend class CageSearchFieldAccess;
};
