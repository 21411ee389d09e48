// CageKeyGuard: whether a key reaches what a window shows now, judged by when the key was pressed.
//
// A window's content that has just appeared (a page that replaced another, a sheet that came or went,
// a page whose state changed by itself) takes no key that was pressed before it was shown, nor one
// pressed within kGuardMilliseconds after: a person cannot have seen it yet, so the key was meant for
// what was there before. Without this, a Return meant for a question that the program took back lands
// on the page that came instead and presses its default button.
//
// The moment of a press is the key event's own time stamp, not the moment the event is handled: a busy
// program that handles a key late does not turn a key pressed before the page came into a fresh one,
// nor the other way round. Time stamps come on the platform's input clock (the X server's time, the
// compositor's), whose zero is not ours: the guard maps them onto our clock by the smallest gap seen
// between a stamp and its arrival (an event never arrives before it happened). A stamp that jumps far
// back (the X server's 32-bit time wraps) starts the mapping again. A key without a stamp counts as
// pressed when it arrives.
//
// A held key is judged by its first press: its auto-repeats and its release go through only while that
// press would, so a key held down from the page before repeats nothing onto the new one, and the
// release of a press that was dropped is dropped too. An X server repeats a held key as a release and
// a press with one and the same time stamp, which the toolkit does not always know for a repeat (it
// looks ahead for the press, which may not be there yet): a press stamped as the key's release just
// before it, on the same run of the input clock, is that key still held.
//
// Pure logic without Qt; the window layer feeds it every key event its windows receive. Main thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

class CageKeyGuard {
public:
    // How long after it appeared new content still takes no key (desktop toolkits guard new dialogs
    // for a few hundred milliseconds).
    static constexpr int64_t kGuardMilliseconds = 400;
    // A gap between stamp and arrival this much wider than the narrowest one seen means the input
    // clock started again.
    static constexpr int64_t kClockRestartMilliseconds = 60 * 1000;

    enum class Kind { kPress, kRepeat, kRelease, kRepeatRelease };

    // Whether the key event reaches content shown at `shownAt` (our clock; nullopt: nothing new was
    // shown). `key` names the physical key (the same for its press, repeats and release), `stamp` is
    // the event's own time stamp (0: none), `arrival` our clock as it arrived. The same press seen twice
    // (Qt offers a press as a shortcut before it delivers it) gets the same answer.
    bool Takes(Kind kind, uint32_t key, uint64_t stamp, int64_t arrival, std::optional<int64_t> shownAt);

    // When the event was pressed, on our clock (also learns the mapping from the stamp).
    int64_t PressTime(uint64_t stamp, int64_t arrival);

private:
    struct Held {
        uint64_t stamp = 0;        // of the press
        int64_t pressedAt = 0;
        uint64_t releaseStamp = 0; // of its release, once it came (0: still down)
        int64_t releaseArrival = 0;
    };
    static bool Fresh(int64_t pressedAt, std::optional<int64_t> shownAt)
    {
        return !shownAt || pressedAt >= *shownAt + kGuardMilliseconds;
    }

    std::optional<int64_t> m_offset; // our clock minus the input clock, as narrow as seen
    std::map<uint32_t, Held> m_held;
};
