#include "foundation/CXCallback.h"

#include "foundation/CXDebug.h"

int CXCallbackBase::Exec(unsigned long)
{
    return -1;
}

void CXCallbackBase::Dec()
{
    if (m_handleCount <= 0) {
        // A drop without a matching take: deleting now could free an object that is still in use.
        CXDebugBreak("CXCallbackBase::Dec> handle count already %d", static_cast<int>(m_handleCount));
        return;
    }
    if (--m_handleCount == 0)
        delete this;
}
