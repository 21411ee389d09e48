#include "app/OrvaneWindowPage.h"

#include "concurrency/CXMessagePost.h"
#include "foundation/CXTime.h"

void OrvaneWindowPage::PostPageMessage(bool forward)
{
    CXMessagePostTask::Get()->PostMessage(this, new CXMessage(forward ? "next-page" : "prev-page", this),
                                          CXMessagePost::Context(), CXTime::GetTimestamp());
}
