// CXMessageWindowChangedEvent: "window-changed-event", told to an element whose window changes (it
// joins a window, leaves one, or moves from one to another). Both windows may be null and neither is
// owned; the message lives for one delivery.
#pragma once

#include "concurrency/CXMessage.h"

class CXUIWindow;

class CXMessageWindowChangedEvent : public CXMessage {
public:
    CXMessageWindowChangedEvent(CXMessageTarget* source, CXUIWindow* oldWindow, CXUIWindow* newWindow)
        : CXMessage(kName, source), m_oldWindow(oldWindow), m_newWindow(newWindow)
    {
    }

    CXUIWindow* GetOldWindow() const { return m_oldWindow; }
    CXUIWindow* GetNewWindow() const { return m_newWindow; }

    static constexpr const char* kName = "window-changed-event";

private:
    CXUIWindow* m_oldWindow;
    CXUIWindow* m_newWindow;
};
