// CXTextStreamer: reads and writes text over any CXStream: characters with line-end folding (so
// "\r", "\n", "\r\n" and "\n\r" all read as one line end, returned as '\r'), lines, blank-separated
// words (skipping a UTF-8 byte-order mark), comma-separated fields, decimal integers, and formatted
// writes. Characters can be pushed back (a stack of its own, read last-in first-out before the
// stream), so parsers can look ahead and undo.
//
// Guarantees: reads go through the stream's buffer window, one byte at a time without a call while
// the window holds data. Every operation on a streamer with no stream attached fails (readers answer
// false, Tell and Seek 0) instead of touching anything. Writers answer true only when every byte
// went to the stream.
//
// Not guaranteed: the stream must outlive the streamer and is read by nobody else meanwhile (the
// streamer may have read ahead). Numbers that do not fit their type are refused, not wrapped.
//
// CXTextStreamerStringReader is a text streamer over a text held in memory.
#pragma once

#include "foundation/CXString.h"
#include "foundation/CXStringEdit.h"
#include "streams/CXStream.h"
#include "streams/CXStreamStaticBuffer.h"

#include <vector>

class CXTextStreamer {
public:
    CXTextStreamer();
    explicit CXTextStreamer(CXStream& stream);
    CXTextStreamer(const CXTextStreamer&) = delete;
    CXTextStreamer& operator=(const CXTextStreamer&) = delete;

    // Attaches the stream and forgets every read-ahead state.
    void Open(CXStream& stream);
    void Close();
    CXStream* GetStream() const { return m_stream; }

    // ---- Reading ----
    // The next character, line ends folded to '\r'; false (and 0) at the end of the stream.
    bool ReadChar(char& c);
    // Pushes a character back; a line end is pushed back in the raw form it was read in.
    void RewindChar(char c);
    // The characters up to the next line end (consumed, not stored); false only at the end of the
    // stream with nothing read.
    bool ReadLine(CXStringEdit& line);
    // Skips blanks and tabs, then collects up to a blank, tab or line end (consumed). True whenever
    // a stream is attached, also for an empty word.
    bool ReadWord(CXStringEdit& word);
    // Passes over characters of skipped while nothing is collected, then collects characters of
    // allowed; the first other character is pushed back.
    bool ReadWordWithCharacters(CXStringEdit& word, const char* allowed, const char* skipped);
    // One comma-separated field; false when the record has no more fields (the line end is left
    // for the caller) or a quoted field is broken.
    bool ReadCSV(CXStringEdit& field);
    // Passes over characters of set; the first other character is pushed back.
    void SkipWhitespace(const char* set);
    // True with no stream, at the end of the stream, or when the next character is a line end.
    bool IsEndOfLine();
    // Reads the characters of text; on the first difference everything read is pushed back.
    bool Expect(const char* text);
    // Decimal integers; the value is 0 unless parsing succeeds.
    bool ReadInt(unsigned int& value);
    bool ReadInt(int& value);
    bool ReadInt(long long& value);
    // Hands over up to size characters that the streamer holds back (pushed back, or read ahead
    // while folding a line end) as raw bytes in stream order, and forgets a pending line end, so that
    // a caller can go on reading the stream itself (a message body after its head). Answers the
    // count taken; the rest of the bytes are the stream's.
    unsigned long long TakeHeldBytes(void* dst, unsigned long long size);
    // The position of the next character to be read (pushed-back characters count).
    unsigned long long Tell() const;
    // Moves the stream; answers the position reached.
    long long Seek(long long position);

    // ---- Writing ----
    bool WriteChar(char c);
    // The code point as UTF-8.
    bool WriteGlyph(unsigned int codePoint);
    bool Write(const CXStringArgument& text);
    // The text followed by "\r\n", as one block.
    bool WriteLine(const CXStringArgument& text);
    bool Writef(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    bool GetRawChar(char& c);
    bool ReadSignedDigits(long long& value, long long minimum, long long maximum);

    CXStream* m_stream;
    // The raw line-end character last returned as a line end while its partner may still follow.
    char m_pendingLineEnd;
    // A two-character line end has been seen: pairs are folded at once by looking one ahead.
    bool m_foldLineEndPairs;
    char m_lastChar;
    std::vector<char> m_rewindStack;
};

// A text streamer over a text in memory, viewed without copying.
class CXTextStreamerStringReader : public CXTextStreamer {
public:
    // The text must outlive the reader (a CXString is held, so a string value may be a temporary).
    explicit CXTextStreamerStringReader(const CXStringArgument& text);
    explicit CXTextStreamerStringReader(const CXString& text);
    explicit CXTextStreamerStringReader(const char* text) : CXTextStreamerStringReader(CXStringArgument(text)) {}

    void Open(const CXStringArgument& text);
    void Open(const CXString& text);
    void Close();

private:
    CXString m_heldText;
    CXStreamStaticBuffer m_buffer;
};
