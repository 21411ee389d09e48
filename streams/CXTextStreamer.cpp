/*
 * Parses and writes text over an attached stream one byte at a time. Parsing methods draw from
 * ReadChar, which turns CR, LF and two-byte pairs into a single '\r', and return what they did not
 * want through RewindChar. Returned bytes wait in a last-in, first-out stack that GetRawChar
 * empties before it touches the stream, so Tell and Seek must account for them. Writing goes
 * straight to the stream and ignores that stack. The string reader at the end runs the same
 * parsing over text in memory.
 */
#include "streams/CXTextStreamer.h"

#include "foundation/CXStringUtils.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
// Meaningful only for a line-end byte: anything but '\r' gives '\r'.
char PartnerOf(char c) { return c == '\r' ? '\n' : '\r'; }
// strchr also finds the terminator: a NUL byte is in no set.
bool InSet(const char* set, char c) { return c != 0 && set && strchr(set, c) != nullptr; }

}  // namespace

CXTextStreamer::CXTextStreamer() : m_stream(nullptr), m_pendingLineEnd(0), m_foldLineEndPairs(false), m_lastChar(0) {}

CXTextStreamer::CXTextStreamer(CXStream& stream) : CXTextStreamer() { Open(stream); }

// Keeps only a pointer, so the stream must outlive its use here. The line-end state and held bytes
// belong to the former stream and would corrupt the first reads of the new one.
void CXTextStreamer::Open(CXStream& stream)
{
    m_stream = &stream;
    m_pendingLineEnd = 0;
    m_foldLineEndPairs = false;
    m_lastChar = 0;
    m_rewindStack.clear();
}

// Detaches without closing the stream; bytes still held are dropped.
void CXTextStreamer::Close()
{
    m_stream = nullptr;
    m_pendingLineEnd = 0;
    m_foldLineEndPairs = false;
    m_lastChar = 0;
    m_rewindStack.clear();
}

// The one source of bytes for ReadChar, with no line-end handling. Held bytes come first, then the
// stream's cache window, and the slower virtual read only when the window has nothing to give.
bool CXTextStreamer::GetRawChar(char& c)
{
    if (!m_rewindStack.empty()) {
        c = m_rewindStack.back();
        m_rewindStack.pop_back();
        return true;
    }
    if (!m_stream)
        return false;
    if (m_stream->WindowCanRead(1)) {
        c = static_cast<char>(*m_stream->m_cacheBufferPos++);
        return true;
    }
    return m_stream->VirtualReadChecked(&c, 1) == 1;
}

// The pair style is learned from the input. In "a\r\nb\r\n" the first '\r' is returned at once and
// remembered; the '\n' after it is then dropped and folding switched on. From there each line end
// looks one byte ahead and swallows its partner immediately. Returning the first one without
// looking ahead avoids waiting on a source that has sent only a lone line end.
bool CXTextStreamer::ReadChar(char& c)
{
    for (;;) {
        char x;
        if (!GetRawChar(x)) {
            c = 0;
            m_pendingLineEnd = 0;
            return false;
        }
        if (!IsLineEnd(x)) {
            m_pendingLineEnd = 0;
            m_lastChar = x;
            c = x;
            return true;
        }
        // Only two different bytes make a pair: "\n\n" is two line ends, so an equal byte falls
        // through and is returned as another one.
        if (m_pendingLineEnd && m_pendingLineEnd != x) {
            // The second half of a pair whose first half was already returned.
            m_foldLineEndPairs = true;
            m_pendingLineEnd = 0;
            continue;
        }
        if (m_foldLineEndPairs) {
            char next;
            // A lone line end turns folding off and gives the byte read ahead back. At the end of
            // input there is nothing to return and folding stays on.
            if (GetRawChar(next) && next != PartnerOf(x)) {
                m_rewindStack.push_back(next);
                m_foldLineEndPairs = false;
            }
            m_pendingLineEnd = 0;
        } else {
            m_pendingLineEnd = x;
        }
        m_lastChar = '\r';
        c = '\r';
        return true;
    }
}

// Hands over put-back bytes, next one first, so that a bulk read can take them before it goes to
// the stream. The remembered line end is cleared because raw reading breaks the pairing.
unsigned long long CXTextStreamer::TakeHeldBytes(void* dst, unsigned long long size)
{
    unsigned long long taken = 0;
    auto* bytes = static_cast<char*>(dst);
    while (taken < size && !m_rewindStack.empty()) {
        bytes[taken++] = m_rewindStack.back();
        m_rewindStack.pop_back();
    }
    m_pendingLineEnd = 0;
    return taken;
}

// Restores the raw bytes behind a character, not just the character, since Tell counts them. With
// folding on, a line end stood for two bytes: the partner is pushed first so that c comes out
// before it. Otherwise the remembered byte is pushed, which may be '\n' although ReadChar returned
// '\r'.
void CXTextStreamer::RewindChar(char c)
{
    if (IsLineEnd(c) && m_foldLineEndPairs) {
        m_rewindStack.push_back(PartnerOf(c));
        m_rewindStack.push_back(c);
    } else if (IsLineEnd(c) && m_pendingLineEnd) {
        m_rewindStack.push_back(m_pendingLineEnd);
    } else {
        m_rewindStack.push_back(c);
    }
    m_pendingLineEnd = 0;
}

// An empty line gives true with empty text; false means that the input ended before any character.
// "a\n" therefore yields "a" and then false, with no extra empty line.
bool CXTextStreamer::ReadLine(CXStringEdit& line)
{
    line.Clear();
    if (!m_stream)
        return false;
    bool any = false;
    char c;
    while (ReadChar(c)) {
        if (c == '\r')
            return true;
        line.Add(c);
        any = true;
    }
    return any;
}

// False only without a stream: at the end of input the result is true with an empty word. The
// blank or line end that stops the word is consumed, so a line end met first also gives an empty
// word.
bool CXTextStreamer::ReadWord(CXStringEdit& word)
{
    word.Clear();
    if (!m_stream)
        return false;
    char c;
    for (;;) {
        if (!ReadChar(c))
            return true;
        if (c == ' ' || c == '\t')
            continue;
        if (c == '\xEF') {
            // A byte-order mark where a word would start is skipped.
            char b;
            if (ReadChar(b)) {
                if (b == '\xBB') {
                    char f;
                    if (ReadChar(f)) {
                        if (f == '\xBF')
                            continue;
                        // An incomplete mark is ordinary text: the later bytes go back in reverse
                        // order, and the first stays in c to start the word.
                        RewindChar(f);
                    }
                }
                RewindChar(b);
            }
        }
        break;
    }
    for (;;) {
        if (c == ' ' || c == '\t' || c == '\r')
            return true;
        word.Add(c);
        if (!ReadChar(c))
            return true;
    }
}

// Skipped characters count only before the first accepted one, where they win over the allowed
// set. The character that stops the word is put back, and an empty word still returns true.
bool CXTextStreamer::ReadWordWithCharacters(CXStringEdit& word, const char* allowed, const char* skipped)
{
    word.Clear();
    if (!m_stream)
        return false;
    char c;
    while (ReadChar(c)) {
        if (word.GetLength() == 0 && InSet(skipped, c))
            continue;
        if (InSet(allowed, c)) {
            word.Add(c);
            continue;
        }
        RewindChar(c);
        break;
    }
    return true;
}

void CXTextStreamer::SkipWhitespace(const char* set)
{
    char c;
    while (ReadChar(c)) {
        if (!InSet(set, c)) {
            RewindChar(c);
            return;
        }
    }
}

// Reads one field and its comma, but leaves the line end in place, so false marks the end of the
// record and the caller must consume the line end to reach the next.
bool CXTextStreamer::ReadCSV(CXStringEdit& field)
{
    // Taken before skipping blanks, which overwrites m_lastChar. It tells "a," from "a": after the
    // comma one more, empty field is due.
    char previous = m_lastChar;
    field.Clear();
    if (!m_stream)
        return false;
    SkipWhitespace(" \t");

    char c;
    bool any = ReadChar(c);
    if (any && c == '\r') {
        RewindChar(c);
        any = false;
    }
    if (!any) {
        // Nothing left in this record: only an empty last field after a trailing comma.
        if (previous == ',') {
            // Forgets the comma, so that the next call returns false instead of yielding empty
            // fields forever.
            m_lastChar = 0;
            return true;
        }
        return false;
    }

    if (c == '"') {
        for (;;) {
            if (!ReadChar(c))
                return false;
            if (c == '"') {
                char next;
                // A doubled quote stands for one: "a""b" in quotes gives a"b. Any other character
                // after a quote closes the field and is put back.
                if (!ReadChar(next))
                    break;
                if (next == '"') {
                    field.Add('"');
                    continue;
                }
                RewindChar(next);
                break;
            }
            field.Add(c);
        }
        SkipWhitespace(" \t");
        if (!ReadChar(c))
            return true;
        if (c == '\r') {
            RewindChar(c);
            return true;
        }
        // After the closing quote only blanks, a comma, a line end or the end of input may follow;
        // another character fails the field and is already consumed.
        return c == ',';
    }

    for (;;) {
        if (c == ',')
            break;
        if (c == '\r') {
            RewindChar(c);
            break;
        }
        field.Add(c);
        if (!ReadChar(c))
            break;
    }
    // Trailing blanks are trimmed from unquoted fields only; quoted ones keep theirs.
    unsigned long length = field.GetLength();
    while (length > 0 && (field.GetBuffer()[length - 1] == ' ' || field.GetBuffer()[length - 1] == '\t'))
        --length;
    field.SetLength(length);
    return true;
}

bool CXTextStreamer::IsEndOfLine()
{
    if (!m_stream)
        return true;
    char c;
    if (!ReadChar(c))
        return true;
    RewindChar(c);
    return c == '\r';
}

// All or nothing: on a mismatch everything read is put back. For "abd" against "abc", 'd' goes
// back first, then 'b' and 'a', so they are read again in order. A line end in text must be '\r',
// the only form ReadChar delivers.
bool CXTextStreamer::Expect(const char* text)
{
    if (!m_stream || !text)
        return false;
    for (size_t i = 0; text[i]; ++i) {
        char c;
        bool read = ReadChar(c);
        if (!read || c != text[i]) {
            if (read)
                RewindChar(c);
            for (size_t j = i; j > 0; --j)
                RewindChar(text[j - 1]);
            return false;
        }
    }
    return true;
}

// The digits are consumed even when the value is refused: 4294967296 exceeds a 32-bit UINT_MAX and
// gives false with value 0.
bool CXTextStreamer::ReadInt(unsigned int& value)
{
    value = 0;
    CXStringEdit digits;
    if (!ReadWordWithCharacters(digits, "0123456789", " \t"))
        return false;
    if (!IsInteger(digits, true))
        return false;
    errno = 0;
    unsigned long long parsed = strtoull(digits.GetCString(), nullptr, 10);
    if (errno == ERANGE || parsed > UINT_MAX)
        return false;
    value = static_cast<unsigned int>(parsed);
    return true;
}

// The sign counts only as the very first character; blanks are skipped after it. Failure leaves
// value at 0.
bool CXTextStreamer::ReadSignedDigits(long long& value, long long minimum, long long maximum)
{
    value = 0;
    if (!m_stream)
        return false;
    char c;
    if (!ReadChar(c))
        return false;
    bool negative = c == '-';
    if (!negative)
        RewindChar(c);
    CXStringEdit digits;
    (void)ReadWordWithCharacters(digits, "0123456789", " \t");  // a stream is attached
    if (digits.GetLength() == 0)
        return false;
    // The sign is joined before conversion because the lowest value, -9223372036854775808, has no
    // positive counterpart in a long long.
    CXStringEdit text;
    if (negative)
        text.Add('-');
    text.Add(digits);
    errno = 0;
    long long parsed = strtoll(text.GetCString(), nullptr, 10);
    if (errno == ERANGE || parsed < minimum || parsed > maximum)
        return false;
    value = parsed;
    return true;
}

bool CXTextStreamer::ReadInt(int& value)
{
    long long parsed;
    bool ok = ReadSignedDigits(parsed, INT_MIN, INT_MAX);
    value = ok ? static_cast<int>(parsed) : 0;
    return ok;
}

bool CXTextStreamer::ReadInt(long long& value) { return ReadSignedDigits(value, LLONG_MIN, LLONG_MAX); }

// Held bytes were already taken from the stream but not yet consumed by the reader, so they are
// subtracted.
unsigned long long CXTextStreamer::Tell() const
{
    if (!m_stream)
        return 0;
    return m_stream->Tell() - m_rewindStack.size();
}

long long CXTextStreamer::Seek(long long position)
{
    m_pendingLineEnd = 0;
    m_lastChar = 0;
    if (!m_stream)
        return 0;
    // Seeking to the current position keeps the held bytes; the stream itself stands further on by
    // their number.
    if (position >= 0 && static_cast<unsigned long long>(position) == Tell())
        return position;
    m_rewindStack.clear();
    return m_stream->Seek(position);
}

// Stores into the cache window when it has room, which bypasses the stream's own write path; the
// write mark must therefore be raised here.
bool CXTextStreamer::WriteChar(char c)
{
    if (!m_stream)
        return false;
    unsigned long long count;
    if (m_stream->WindowCanWrite(1)) {
        *m_stream->m_cacheBufferPos++ = static_cast<unsigned char>(c);
        count = 1;
    } else {
        count = m_stream->VirtualWriteChecked(&c, 1);
    }
    m_stream->RaiseWriteMark();
    return count == 1;
}

bool CXTextStreamer::WriteGlyph(unsigned int codePoint)
{
    CXStringEdit bytes;
    if (!bytes.AddGlyph(codePoint))
        return false;
    return Write(bytes);
}

// A short write counts as failure, though part of the text may have gone out.
bool CXTextStreamer::Write(const CXStringArgument& text)
{
    if (!m_stream)
        return false;
    return m_stream->Write(text.text, text.length) == text.length;
}

// Text and line end are joined first so that they go out in one write.
bool CXTextStreamer::WriteLine(const CXStringArgument& text)
{
    CXStringEdit line(text);
    line.Add(CXStringArgument("\r\n", 2));
    return Write(line);
}

bool CXTextStreamer::Writef(const char* format, ...)
{
    CXStringEdit text;
    va_list args;
    va_start(args, format);
    text.Addv(format, args);
    va_end(args);
    return Write(text);
}

CXTextStreamerStringReader::CXTextStreamerStringReader(const CXStringArgument& text) { Open(text); }

CXTextStreamerStringReader::CXTextStreamerStringReader(const CXString& text) { Open(text); }

// Unlike the CXString overload, this keeps no hold on the text.
void CXTextStreamerStringReader::Open(const CXStringArgument& text)
{
    (void)m_buffer.Open(text);  // a bad text is reported by the buffer and reads as empty
    CXTextStreamer::Open(m_buffer);
}

void CXTextStreamerStringReader::Open(const CXString& text)
{
    // Hold the string first: the view below must not outlive its block.
    m_heldText = text;
    (void)m_buffer.Open(CXStringArgument(m_heldText));  // a string always gives a valid view
    CXTextStreamer::Open(m_buffer);
}

// Takes down the layers from the top: the streamer lets go of the buffer, and the buffer of its
// view, before the text is released.
void CXTextStreamerStringReader::Close()
{
    CXTextStreamer::Close();
    m_buffer.Close();
    m_heldText.Clear();
}
