#include "app/OrvaneWindowPage.h"

#include "concurrency/CXMessagePost.h"
#include "foundation/CXTime.h"
#include "widgets/UIPushButton.h"

void OrvaneWindowPage::PostPageMessage(bool forward)
{
    CXMessagePostTask::Get()->PostMessage(this, new CXMessage(forward ? "next-page" : "prev-page", this),
                                          CXMessagePost::Context(), CXTime::GetTimestamp());
}

UIPushButton* OrvaneWindowPage::AddPushButton(const CXString& title, bool isDefault)
{
    auto* button = new UIPushButton(UIPushButton::kStyleRounded);
    button->Init();
    AddChild(button);
    button->SetTitle(title);
    if (isDefault)
        button->SetPushButtonMode(UIPushButton::kModeDefault);
    button->SetVisibility(true);
    return button;
}
