// OrvaneWindowTargetPage: page 1 of the wizard, shown in every mode. It shows the window's target and
// lets the user choose another: the folder of an installed product (it must hold the anchor file)
// when patching, the folder to install into when installing (the installation folder name is added,
// and a folder that already holds something of that name is refused as in use). When uninstalling
// the target cannot be changed here. A valid choice becomes the window's target, which also loads its
// saved record; every refusal leaves the previous target and says why (the folder does not exist,
// or which file it lacks). The page also says below the field why the current target cannot be used,
// and then does not go on; an installation folder that is already there is said too, but the work's
// own check decides on it (an interrupted installation goes on in it).
//
// Main thread only. The chooser is the framework's modal open chooser.
#pragma once

#include "app/OrvaneWindowPage.h"
#include "system/CXFilePath.h"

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

    // Puts the window's target into the field (the product's own folder when patching; when installing
    // or uninstalling the folder that holds it, when the last element is the installation folder's
    // name; "no target" when there is none), says below it why that target cannot be used (or that the
    // installation folder is already there), and enables next only for a usable target.
    void UpdateTargetText();
    // The page's word on the folder (why it is refused, or what going on there means), shown under it
    // and told to a reader with the buttons it concerns: the way on and the other folder's, one of which
    // has the keyboard, so the reader hears it from the control it is on.
    void ShowProblem(const CXString& problem);
    // Why the target cannot be used, in the user's words; empty when it can.
    CXString GetTargetProblem(const CXFilePath& target) const;
    // The folder the field shows, where the chooser opens.
    CXFilePath GetShownFolder() const;
    // The chooser road: Cancelled when nothing was chosen, ParamErr for a refused choice (the user
    // was told why), OK when the choice became the target.
    CXResultCode ChangeTarget();
    // While the way on is disabled: the refusal of the folder last chosen, else of the target shown.
    CXString DescribeStop() const override;

    UICageStaticText* m_headingText = nullptr;
    UIEditTextControl* m_targetField = nullptr;
    UICageStaticText* m_problemText = nullptr;
    UIPushButton* m_nextButton = nullptr;
    UIPushButton* m_changeButton = nullptr;
    // The uninstall page's way out, its default (none on the other roads).
    UIPushButton* m_cancelButton = nullptr;
    // The refusal of the folder last chosen, said in a sheet; the target stayed as it was.
    CXString m_choiceRefusal;
};
