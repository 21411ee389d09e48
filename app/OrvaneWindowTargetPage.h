// OrvaneWindowTargetPage: page 1 of the wizard, shown in every mode. It shows the window's target and
// lets the user choose another: the folder of an installed product (it must hold the anchor file)
// when patching, the folder to install into when installing (the installation folder name is added,
// and a folder that already holds something of that name is refused as in use). When uninstalling
// the target cannot be changed here. A valid choice becomes the window's target, which also loads its
// saved record; every refusal leaves the previous target.
//
// Main thread only. The chooser is the framework's modal open chooser.
#pragma once

#include "app/OrvaneWindowPage.h"

class UICageStaticText;
class UIEditTextControl;
class UIPushButton;

class OrvaneWindowTargetPage : public OrvaneWindowPage {
public:
    explicit OrvaneWindowTargetPage(OrvaneWindow* window) : OrvaneWindowPage(window) {}
    ~OrvaneWindowTargetPage() override = default;

    CXResultCode Message(const CXMessage& message) override;
    void Init() override;
    void VirtualSizeChanged() override;

    // Puts the window's target into the field: its folder when the last element is the installation
    // folder's name, "no target" when there is none.
    void UpdateTargetText();
    // The chooser road: Cancelled when nothing was chosen, ParamErr for a refused choice (the user
    // was told why), OK when the choice became the target.
    CXResultCode ChangeTarget();

    UICageStaticText* m_headingText = nullptr;
    UIEditTextControl* m_targetField = nullptr;
    UIPushButton* m_nextButton = nullptr;
    UIPushButton* m_changeButton = nullptr;
};
