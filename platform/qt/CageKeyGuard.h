// CageKeyGuard: whether a key reaches what a window shows now, judged by when the key was pressed.
//
// Content that came by itself (a page that a reply brought, work that ended, a question withdrawn, a
// sheet the program raised unasked) takes no key that was pressed before it was shown, nor one pressed
// within kGuardMilliseconds after: a person cannot have seen it yet, so the key was meant for what was
// there before. Without this, a Return meant for a question that the program took back lands on the
// page that came instead and presses its default button. Content that the person's own key or click
// opened (Continue, Return on a default button, a menu item) takes every key pressed after that action:
// a person typing ahead types for what the action opens, as in any desktop toolkit. Such content may
// open with its way on not usable yet (its default button waits for a check the page runs): the check
// that ends and makes that way on usable, and changes nothing else a key would do, does not make the
// keys typed after the action stale, and a Return typed for the way on before it could be taken waits
// for it (WaitsForWayOn) rather than reaching what has the focus meanwhile (the way back). A check
// whose end changes what the key would do (another page, a question, the way on gone) is content that
// came by itself.
//
// The moment of a press is the key event's own time stamp, not the moment the event is handled, and it
// is compared with the moment the content was shown on one clock (Content says which):
// - the input clock itself, where the window layer can learn when the content was shown on it: the X
//   server's time, which it reads back from the server as the content is shown. Until the server's
//   answer comes, no press reaches the content: X events come in order, so a key that arrives before
//   the answer was pressed before the content was shown. An answer that does not come within
//   kAnswerMilliseconds is given up for our own clock (below), so that a lost answer never holds the
//   keyboard. The X server's 32-bit time wraps: stamps within 24 days of each other compare across
//   the wrap.
// - our own clock, the fallback where no server can be asked (the offscreen platform, whose keys come
//   stamped by Qt's own timer or by the caller; a Wayland compositor's clock): stamps are mapped onto
//   our clock by the smallest gap seen between a stamp and its arrival (an event never arrives before
//   it happened), and the content counts from when it was noted. A stamp that jumps far back starts
//   the mapping again. This road is sound only while some key arrives on time: on a machine so busy
//   that every key arrives late, the mapping counts presses as later than they were, and a key
//   pressed just before the guard ran out can pass.
// A key without a stamp counts as pressed when it arrives.
//
// A held key is judged by its first press: its auto-repeats and its release go through only while that
// press would, so a key held down from the page before repeats nothing onto the new one, and the
// release of a press that was dropped is dropped too. An X server repeats a held key as a release and
// a press with one and the same time stamp, which the toolkit does not always know for a repeat (it
// looks ahead for the press, which may not be there yet): a press stamped as the key's release just
// before it, on the same run of the input clock, is that key still held.
//
// Each press dropped is counted once (its offer as a shortcut, its repeats, its release and a copy our
// own process sends of any of them are the same press), so that the window can tell the person that a key went nowhere, as a key that reaches no
// control does.
//
// Pure logic without Qt. Its memory of presses and of the clock's mapping is that of one window: the
// window layer keeps a guard for each window that takes keys (with its sheets), feeds it every key event
// that window receives, and lets it go with the window, so that no press seen on one window is taken for
// a press on a later one (a new window's keys may come stamped as an earlier window's did). Main thread.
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
    // How long the guard waits for the server to say when content was shown.
    static constexpr int64_t kAnswerMilliseconds = 2000;

    enum class Kind { kPress, kRepeat, kRelease, kRepeatRelease };

    // What a window shows, and from which press on a key reaches it.
    struct Content {
        enum class Clock {
            kNothingNew,   // nothing new was shown: every key reaches it
            kNotYetShown,  // shown, but the server has not said when yet: no key reaches it
            kInputClock,   // `at` is on the clock the keys are stamped on
            kOurClock,     // `at` is on our clock; stamps are mapped onto it
        };
        Clock clock = Clock::kNothingNew;
        int64_t at = 0;        // the content's moment, on `clock`
        int64_t guard = 0;     // a press reaches the content from `at + guard` on
        int64_t noted = 0;     // our clock when the content was noted
        bool byAction = false; // opened by the person's own action

        // Content that came by itself, shown at `at`.
        static Content CameByItself(Clock clock, int64_t at, int64_t noted)
        {
            return {clock, at, kGuardMilliseconds, noted};
        }
        // Content the person's own action opened: keys pressed after the action, pressed at `at`.
        static Content OpenedByAction(Clock clock, int64_t at, int64_t noted) { return {clock, at, 1, noted, true}; }
        // Content shown while the server's time of it is still on its way.
        static Content AwaitingServer(int64_t noted) { return {Clock::kNotYetShown, 0, kGuardMilliseconds, noted}; }
    };

    // The way on of the content shown (its default button) became usable by itself, and nothing else
    // a key would do changed: whether the content stays as it is for the keys. Content the person's
    // action opened does (the keys typed after the action were typed for that way on), as does content
    // with nothing new; otherwise it counts as content that came by itself now.
    static bool WayOnReadyKeeps(const Content& shown) { return shown.byAction || shown.clock == Content::Clock::kNothingNew; }
    // Whether a press of the way on's own key (Return), on content whose way on cannot be taken yet,
    // waits until it can, or until the content changes, and is judged then: only on content the
    // person's action opened, whose way on the key was typed for.
    static bool WaitsForWayOn(const Content& shown, bool wayOnAwaited, bool wayOnsKey)
    {
        return wayOnAwaited && wayOnsKey && shown.byAction;
    }

    // Whether the key event reaches the content. `key` names the physical key (the same for its press,
    // repeats and release), `stamp` is the event's own time stamp (0: none), `arrival` our clock as it
    // arrived. The same press seen twice (Qt offers a press as a shortcut before it delivers it) gets
    // the same answer.
    bool Takes(Kind kind, uint32_t key, uint64_t stamp, int64_t arrival, const Content& content);
    // A key event our own process sent again after the toolkit had already delivered or offered it,
    // without its stamp: the accessibility bridge holds each key back while it asks the readers'
    // registry whether a reader wants it, and then sends a copy of it, tens of milliseconds later,
    // to the same target. The copy is the key's last press (or release) the guard judged, and gets that
    // one's answer: a press dropped stays dropped however late its copy comes, one taken stays taken,
    // and neither is counted again. A copy of a key the guard never saw is judged as a key without a
    // stamp.
    bool TakesCopy(Kind kind, uint32_t key, int64_t arrival, const Content& content);
    // Takes with content shown at `shownAt` on our clock that came by itself (nullopt: nothing new).
    bool Takes(Kind kind, uint32_t key, uint64_t stamp, int64_t arrival, std::optional<int64_t> shownAt)
    {
        return Takes(kind, key, stamp, arrival,
                     shownAt ? Content::CameByItself(Content::Clock::kOurClock, *shownAt, *shownAt) : Content{});
    }

    // When the event was pressed, on our clock (also learns the mapping from the stamp).
    int64_t PressTime(uint64_t stamp, int64_t arrival);

    // The first press of the key as last judged (a held key's, not its repeat's): its stamp and when it
    // was pressed on our clock. Nullopt: the guard has not seen it pressed.
    struct Press {
        uint64_t stamp = 0;
        int64_t pressedAt = 0;
    };
    std::optional<Press> FirstPressOf(uint32_t key) const;

    // How many presses Takes has dropped: each new press once, never a repeat or the same press again.
    uint64_t GetDroppedPresses() const { return m_droppedPresses; }

private:
    struct Held {
        uint64_t stamp = 0;        // of the press, or of the repeat that came as one
        uint64_t firstStamp = 0;   // of the first press, which the key is judged by
        int64_t pressedAt = 0;     // on our clock
        uint64_t releaseStamp = 0; // of its release, once it came (0: still down)
        int64_t releaseArrival = 0;
        bool counted = false;      // among the dropped presses
    };
    static bool Fresh(const Held& press, const Content& content, int64_t arrival);

    std::optional<int64_t> m_offset; // our clock minus the input clock, as narrow as seen
    std::map<uint32_t, Held> m_held;
    uint64_t m_droppedPresses = 0;
};
