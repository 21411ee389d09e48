// CageTrackingLoop: whether the platform is tracking a pop-up menu or a drag, each of which runs a
// nested event loop of its own until the user lets go.
//
// While it tracks, the timers that belong to the ordinary run of events pause: the hold ticks of
// custom controls (NSViewCustomControl) deliver nothing, as a press held before the menu or the drag
// no longer belongs to the control. The timers that must keep running inside nested loops (the idle
// tick) do not ask. Scopes nest (a drag started from a menu's action). Main thread only.
#pragma once

class CageTrackingLoop {
public:
    // Marks the platform as tracking for its lifetime.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    static bool IsTracking();
};
