// CXTerminalText: text from elsewhere (a user's process, a path, a server's words) made safe to show
// on a terminal or to write as one line of a log that a terminal may show.
//
// What a terminal would take for a command never passes: the C0 control characters and DEL (but
// those the caller keeps, a line end or a tab), the C1 controls U+0080..U+009F written in UTF-8 (CSI,
// OSC, NEL act as their C0 forms do), a byte that is not part of a whole UTF-8 character (a terminal
// not in UTF-8 takes a lone 0x9b for CSI), and the bidirectional controls, which reorder the rest of
// a line. Each is shown escaped ("\xNN" for a byte, "\uNNNN" for a character) or replaced ('?' for
// each of its bytes); every other character passes as it is.
//
// A stream of pieces (a pipe read piece by piece) is filtered as the one text it is: a character cut
// at the end of a piece is held back until the next piece says whether it is whole, so a C1 control
// whose two bytes come in two reads is caught as in one. What is held back at the stream's end is
// shown as the bytes of no whole character.
//
// An object keeps the state of one stream; Make filters a whole text. No locks: one stream, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CXTerminalText {
public:
    enum class Shown {
        Escaped,  // "\xNN", "\uNNNN"
        Replaced, // '?' for each byte
    };

    // kept: the C0 control characters that pass (say "\n\t"); none by default.
    explicit CXTerminalText(Shown shown, const char* kept = "");

    // Appends the safe form of a piece of the stream to out.
    void Add(const char* data, size_t size, std::string& out);
    // Appends what was held back, at the stream's end.
    void Finish(std::string& out);
    // Whether a cut character is held back.
    bool IsHolding() const { return m_heldCount > 0; }

    // A whole text, filtered.
    static std::string Make(const char* data, size_t size, Shown shown, const char* kept = "");
    static std::string Make(const std::string& text, Shown shown, const char* kept = "")
    {
        return Make(text.data(), text.size(), shown, kept);
    }

private:
    void Refuse(const unsigned char* bytes, size_t count, std::string& out) const;
    void RefuseCharacter(uint32_t code, size_t count, std::string& out) const;
    // Filters data; a cut character at its end is held back when hold is true.
    void Filter(const unsigned char* data, size_t size, bool hold, std::string& out);

    Shown m_shown;
    std::string m_kept;
    unsigned char m_held[4] = {};
    size_t m_heldCount = 0;
};
