// OrvaneWorkLooks: the looks the tour takes at a page at work, watched in slow motion, and what they
// showed. Each look is a picture of the window; one that shows what the look before it showed is not
// kept. The looks end when the window has come to rest: three looks alike after the last change,
// other than the page the work started from (a program that has not taken the press yet still shows
// that page, which is no rest after the work).
//
// What they showed is one of three things: the page at work (the look in the middle of those that
// were neither the page before nor the window at rest), the window gone straight from the page before
// to its rest (the work began and ended between two looks: there is no picture of the page at work,
// and none is made up from the page before or after it), or the page before and nothing else (the
// press that starts the work was not taken).
#pragma once

#include <functional>
#include <string>
#include <vector>

class OrvaneWorkLooks {
public:
    // Whether two looks (their pictures' paths) show the same.
    using Same = std::function<bool(const std::string&, const std::string&)>;

    enum class Outcome {
        Pictured,             // a look of the page at work is kept
        EndedBetweenTwoLooks, // the window went from the page before straight to its rest
        NeverLeftThePage,     // every look showed the page before
        NoLook,               // no look could be taken
    };

    OrvaneWorkLooks(Same same, std::string before);

    // Adds a look. False when it shows what the last one kept showed: it is not kept (the caller may
    // remove its picture).
    bool Add(const std::string& look);
    bool AtRest() const { return m_alike >= 3; }
    // The looks kept, each different from the one before it.
    const std::vector<std::string>& Looks() const { return m_looks; }
    // What the looks showed; for Pictured, `kept` is the look of the page at work.
    Outcome Judge(std::string& kept) const;

private:
    Same m_same;
    std::string m_before;
    std::vector<std::string> m_looks;
    int m_alike = 0; // looks alike since the last change, other than the page before
};
