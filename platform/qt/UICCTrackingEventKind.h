// UICCTrackingEventKind: what happened to the mouse in one tracking call of a custom-drawn control.
//
// The native view of custom controls sends these to the control's Track; recognisers and controls
// switch on them. The numbers are fixed (they travel in messages and recorded events).
#pragma once

enum UICCTrackingEventKind : int {
    kTrackPress = 0,          // a first click
    kTrackPressRepeated = 1,  // a press whose click count is not 1 (the second of a double click, ...)
    kTrackDrag = 2,           // moved with the button held
    kTrackHeld = 3,           // the button stays down (sent every 0.05 s)
    kTrackRelease = 4,
    kTrackCancel = 5,
    kTrackMove = 6,  // moved without the button, or a right-button drag
};
