// CageCommitChanges: answered by the platform objects of the framework's text fields, which commit the
// pending edit of their field when asked. A custom-drawn control that is pressed without taking the
// keyboard focus asks the window's first responder for it, so that an edit in progress is not lost to
// a click elsewhere; any other first responder is left alone.
#pragma once

class CageCommitChanges {
public:
    virtual ~CageCommitChanges() = default;
    virtual void CageCommitPendingChanges() = 0;
};
