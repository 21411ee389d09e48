// TextConfig: the reader and writer of configuration text, the one text format in which the system
// keeps its configuration files, settings files, web-service replies and patch control files.
//
// The format is line-based: each line holds a name and a value. A value is a bare literal (typed on
// reading: int, int64, float, int list, float list, else string), a text in double quotes (a doubled
// quote stands for one), a verbatim block between "{{{" and "}}}", hex bytes between backquotes, or
// a braced block of further lines, which makes a nested container. ';' where a name could begin
// starts a comment; "$meta { ... }" holds the metadata of the container being read and any other
// '$' name with a block is read and dropped.
//
// The reader is lenient: it never refuses a text. What it cannot make sense of becomes a strangely
// named entry or is dropped; callers judge the result by the keys they find. Its reports of its own
// are one line when a closing brace ends the text early, and one line when blocks nest deeper than
// kMaxDepth levels: those inner blocks are skipped (their entries dropped) so that hostile text can
// never exhaust the stack of the reader or of the code that later walks the tree.
//
// Into an in-memory container that nobody observes, the reader builds the nodes itself rather than
// through the node interface: the same tree, without iterators or notices that nobody would receive.
// Its nodes and value strings then come from an arena of the reader (DNNodeArena.h), and the entries of
// one name share one key node, as the children of a shallow copy share theirs; numbers are typed from
// the bytes where the built-in translators would convert them, with the same results.
//
// The writer turns every leaf into text through the translators and relies on the reader's typing of
// bare literals to restore the types: containers, strings, raw data, ints, int64 values and lists of
// two or more elements read back exactly; floats come back as far as "%g" keeps them. Lines end in
// CR; each block level indents by two spaces. Ints, int64 values and floats of in-memory leaves are
// spelled by the writer itself when the built-in translators would spell them, with the same text.
//
// Neither side locks: the tree being filled or written belongs to the calling thread meanwhile.
#pragma once

#include "datanodes/DNBase.h"
#include "datanodes/DNRawData.h"
#include "foundation/CXString.h"
#include "streams/CXStreamer.h"

#include <cstdint>

class CXStream;

class TextConfig {
public:
    // The kinds of value that ParseTagValue reports.
    enum : int {
        kValueHex = 0,     // hex bytes: raw data (type 5)
        kValueLiteral = 1, // a bare literal, typed by GetRawDataForLiteral
        kValueText = 2,    // a quoted text or a verbatim block: a string (type 4)
    };

    // Blocks nested deeper than this are skipped with their entries. Real files nest a handful of
    // levels; the tree walkers (writer, comparisons, copies, destruction) recurse once per level.
    static constexpr uint32_t kMaxDepth = 256;

    TextConfig() = default;
    ~TextConfig() = default;

    // ---- Members: a tree held from Open to Close ----

    // m_root becomes a new in-memory container holding the parsed text.
    void Open(const char* data, unsigned long length);
    void Close();
    // The tree of the last Open, or the NULL value when there is none.
    DNValueRef GetRoot() const;

    // ---- Reading ----

    // Parses the text into the container (normally a new DNMemoryValue). A container that cannot add
    // children takes only the entries whose keys it already has.
    static void Read(const DNValueRef& root, const char* data, unsigned long length);
    // A new in-memory container holding the rest of the stream parsed. The container comes back empty
    // when the stream cannot tell how many bytes remain (its last result becomes NotImplemented), is
    // empty, or delivers fewer bytes than it said. endedCleanly, when given, learns whether the whole
    // text was read and ended cleanly (see Parse); an empty stream counts as clean, a stream that
    // could not be read whole does not.
    static DNValueRef Read(CXStream& stream, bool* endedCleanly = nullptr);
    // Read over the text's bytes.
    static DNValueRef FromString(const CXString& text);
    // A configuration file read whole, or an empty container (never null) with why: the failure of
    // the open or of a read, as the system answered it (error, when given, learns its errno value;
    // 0 for every other why); WrongFormat when it is not a regular file (a FIFO is opened without
    // waiting); DataLost when it is longer than maximumLength (checked before a byte is read);
    // BadFormat when it ends before the length it had at the open or does not end cleanly (see Parse).
    // The file system's failure seam (CXFileSystem::Call::Open, Call::Read) is asked at the open and
    // before each read.
    static DNValueRef ReadWholeFile(const char* path, unsigned long long maximumLength, CXResultCode* why = nullptr,
                                    int* error = nullptr);

    // SubParse from the start, then the check for bytes left after a closing brace at the top level.
    // The reader stays lenient either way; endedCleanly, when given, learns whether the text ended
    // cleanly: false when it ends inside a quoted text, a verbatim block, hex bytes or an open block,
    // or when a closing brace at the top level stops the reading with bytes left after it. A caller
    // that must not act on half a text (a file cut short on disk or in transit) refuses it then.
    static void Parse(const char* data, unsigned long length, const DNValueRef& root, bool* endedCleanly = nullptr);
    // Reads entries into the container until the data ends or a '}' closes the container; the cursor
    // and the count are left after what was consumed. endedCleanly, when given, becomes false when
    // the data ends inside a value's delimiters or inside a block, and is left alone otherwise.
    static void SubParse(const char*& cursor, unsigned long& remaining, const DNValueRef& container,
                         bool* endedCleanly = nullptr);

    // The pieces of the grammar. Each works on the cursor and the count of bytes that remain.
    // Both answer false only when the data ended before the name's or value's closing delimiter.
    static bool ParseTagName(const char*& cursor, unsigned long& remaining, CXString& out);
    static bool ParseTagValue(const char*& cursor, unsigned long& remaining, CXString& out, int& kind);
    // The typed raw data of a trimmed bare literal.
    static DNRawData GetRawDataForLiteral(const CXString& text);
    // Each empties out first and answers true only when it found its closing delimiter.
    static bool ParseQuote(const char*& cursor, unsigned long& remaining, CXString& out);
    static bool ParseBlockQuote(const char*& cursor, unsigned long& remaining, CXString& out);
    static bool ParseHex(const char*& cursor, unsigned long& remaining, CXString& out);

    // Over blanks; up to (not over) the next line end; over a run of line ends.
    static void SkipWhitespace(const char*& cursor, unsigned long& remaining);
    static void SkipToEndOfLine(const char*& cursor, unsigned long& remaining);
    static void SkipEOL(const char*& cursor, unsigned long& remaining);
    // Space and tab.
    static bool IsWhitespaceCharacter(char c) { return c == ' ' || c == '\t'; }
    // LF and CR.
    static bool IsEOLCharacter(char c) { return c == '\n' || c == '\r'; }

    // ---- Writing ----

    // The root's metadata block and children at level 0; nothing for an empty handle. Write errors
    // stay in the stream's last result.
    static void Write(const DNValueRef& root, CXStream& stream);
    // The text as a string; empty for an empty handle or a text longer than 0x80000000 bytes.
    static CXString ToString(const DNValueRef& root);

    // A node's metadata block and children at the given indentation.
    static void InnerWrite(const DNValueRef& node, CXStreamer<CXStream, 0>& streamer, uint32_t level);
    // One child: its name, then its value (a block written through InnerWrite).
    static void WriteEntry(CXStreamer<CXStream, 0>& streamer, uint32_t level, const DNValueRef& key,
                           const DNValueRef& value);
    static void WriteIndent(CXStreamer<CXStream, 0>& streamer, uint32_t count);
    // The text, quoted when RequiresQuoting says so.
    static void WriteString(CXStreamer<CXStream, 0>& streamer, const CXString& text, bool strict);
    // The bytes as they stand, never quoted.
    static void WriteLiteral(CXStreamer<CXStream, 0>& streamer, const CXString& text);
    // Upper-case hex, 16 bytes a row, rows separated by CR and the continuation indent.
    static void WriteHex(CXStreamer<CXStream, 0>& streamer, uint32_t continuationIndent, const DNRawData& raw);
    // Strict (names, and values of type string): anything but letters, digits, '_', '-', '#' and '$',
    // or a leading '0' (of a longer text) or "-0", needs quotes. Not strict: quotes, backquotes,
    // braces, '$', control bytes, DEL and bytes from 0x80 need them. An empty text always does.
    static bool RequiresQuoting(const CXString& text, bool strict);

    DNValueRef m_root;

private:
    // A name is quoted when RequiresQuoting says so, and also when it begins with '$': bare, the
    // reader would take it for a directive and lose the entry.
    static void WriteName(CXStreamer<CXStream, 0>& streamer, const CXString& name);
    static void WriteQuoted(CXStream& stream, const CXString& text);
    // A leaf's line (name, value quoted as strict says, line end) in one write when it fits a line
    // buffer and needs no doubled quotes; false (nothing written) otherwise.
    static bool WriteLine(CXStream& stream, uint32_t level, const CXString& name, const char* text,
                          unsigned long length, bool strict);
};
