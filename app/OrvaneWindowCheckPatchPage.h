// OrvaneWindowCheckPatchPage: page 4 of the wizard (skipped when uninstalling or only setting the
// stream). On entry it identifies the installed build (the configured installation id for a fresh
// installation, else the hex MD5 of the target's anchor file) on a worker, then either matches it
// against the built-in patch's anchor checksum (byte for byte) or asks the web service's patch lookup
// for the record's account and stream. A patch found online stores its control and data addresses in
// the window's record and shows its description; "no-patches-available" shows that in the status text
// only; every other outcome blocks with a sheet and leaves the record's addresses as they were.
//
// A reply counts as a patch only when it names both files, each an https address the patch task can
// fetch; anything else is malformed. Looking up: spinner shown, next disabled, IsBusy true. Going back
// or closing the window never waits for the lookup: it is detached (OrvaneWebCall) and its result
// dropped. Main thread only; the password is never printed.
#pragma once

#include "app/OrvaneWebCall.h"
#include "app/OrvaneWindowPage.h"
#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "system/CXFilePath.h"

class UICageStaticText;
class UIProgressSpinner;
class UIPushButton;

class OrvaneWindowCheckPatchPage : public OrvaneWindowPage {
public:
    explicit OrvaneWindowCheckPatchPage(OrvaneWindow* window) : OrvaneWindowPage(window) {}
    ~OrvaneWindowCheckPatchPage() override = default;

    CXResultCode Message(const CXMessage& message) override;
    void Init() override;
    void Kill() override;
    void StopWork() override;
    void VirtualSizeChanged() override;
    bool IsBusy() const override;
    // What the last look-up could not get past (an unreadable product, a failed or refused look-up),
    // as its sheet said it.
    CXString DescribeStop() const override { return m_stopLine; }

    // The hand-backs of the lookup (main thread).
    void ProcessGetStreamFileReply(const CXString& body, CXResultCode result, const CXString& cause = CXString());
    // error: the errno value the system answered, when one did (the cause the user reads).
    void ReportInvalidPatchTarget(const CXFilePath& anchorPath, CXResultCode result, int error = 0);
    void ReportOfflinePatchNotApplicable();
    void ReportOfflinePatchReady();

    UICageStaticText* m_statusText = nullptr;
    UIProgressSpinner* m_spinner = nullptr;
    UIPushButton* m_nextButton = nullptr;
    UIPushButton* m_backButton = nullptr;

private:
    // Shows the look-up's failure in a sheet and keeps it for DescribeStop.
    void ShowLookupFailure(const CXString& text);

    CXString m_stopLine;
    void StartLookup();
    // Back enabled, next as given, spinner hidden.
    void EndLookup(bool patchReady, OrvaneShownBy by = OrvaneShownBy::kItself);

    OrvaneWebCall m_call;
};
