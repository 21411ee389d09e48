/*
 * Checks the text streamer from both sides. Most tests lay a string reader over a literal, call
 * the readers and compare what they return, what they store and what they leave unread; the writer
 * test collects its output in a growing buffer, then fills a fixed one. ReadAllChars drains a
 * reader, so a test can show exactly which characters an earlier call consumed or pushed back. The
 * tests share no state, but within a test each call starts where the one before stopped, so the
 * order of the calls matters.
 */
#include "streams/CXTextStreamer.h"

#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every character ReadChar gives, until the end.
std::string ReadAllChars(CXTextStreamer& reader)
{
    // ReadChar has to set c even when it fails: the last, failing call must leave 0 there, which
    // is checked for every text that passes through here.
    std::string out;
    char c;
    while (reader.ReadChar(c))
        out += c;
    EXPECT_EQ(c, 0);
    return out;
}

std::string Text(const CXStringEdit& edit) { return std::string(edit.GetBuffer(), edit.GetLength()); }

}  // namespace

// Equal characters never pair, so "\n\n" and "\r\r" are two line ends, while "\r\n" and "\n\r" are
// one. The row with mixed ends after a pair covers the state in which the streamer looks one
// character ahead: a lone '\r' must then still give back the 'c' behind it.
TEST(CXTextStreamer, LineEndsFoldToOneCarriageReturn)
{
    struct Row {
        const char* name;
        const char* bytes;
        const char* chars;
    } rows[] = {
        {"crlf, lf, lf, cr", "a\r\nb\n\nc\rd", "a\rb\r\rc\rd"},
        {"lfcr", "a\n\rb", "a\rb"},
        {"crlf lines", "a\r\nb\r\n\r\nc", "a\rb\r\rc"},
        {"lfcr lines", "a\n\rb\n\r\n\rc", "a\rb\r\rc"},
        {"cr cr", "a\r\rb", "a\r\rb"},
        {"mixed after pairs", "a\r\nb\rc\nd", "a\rb\rc\rd"},
        {"trailing pair", "x\r\n", "x\r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CXTextStreamerStringReader reader(row.bytes);
        EXPECT_EQ(ReadAllChars(reader), row.chars);
    }
}

// A last line without a line end still counts as a line. The read after it fails and also empties
// the string, so no old text stays behind.
TEST(CXTextStreamer, ReadLine)
{
    CXTextStreamerStringReader reader("one\r\ntwo");
    CXStringEdit line;
    EXPECT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(Text(line), "one");
    EXPECT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(Text(line), "two");
    EXPECT_FALSE(reader.ReadLine(line));
    EXPECT_EQ(Text(line), "");

    // Two equal line ends give two empty lines, and both answer true; an empty line is not the end
    // of the text.
    CXTextStreamerStringReader blank("\n\nx");
    EXPECT_TRUE(blank.ReadLine(line));
    EXPECT_EQ(Text(line), "");
    EXPECT_TRUE(blank.ReadLine(line));
    EXPECT_TRUE(blank.ReadLine(line));
    EXPECT_EQ(Text(line), "x");
}

TEST(CXTextStreamer, ReadWordSkipsAByteOrderMark)
{
    // A hex escape in a literal runs on as long as hex digits follow. It ends here because 'k' is
    // not one; a key starting with a to f would change the bytes.
    CXTextStreamerStringReader reader("\xEF\xBB\xBFkey value\r\n");
    CXStringEdit word;
    EXPECT_TRUE(reader.ReadWord(word));
    EXPECT_EQ(Text(word), "key");
    EXPECT_TRUE(reader.ReadWord(word));
    EXPECT_EQ(Text(word), "value");
    // The line end went with "value", yet the call answers true with an empty word. A loop over
    // words has to test the word, not the result.
    EXPECT_TRUE(reader.ReadWord(word));
    EXPECT_EQ(Text(word), "");

    // Only a whole mark is skipped.
    CXTextStreamerStringReader partial("\xEF\xBBx");
    EXPECT_TRUE(partial.ReadWord(word));
    EXPECT_EQ(Text(word), "\xEF\xBBx");
}

TEST(CXTextStreamer, ReadCSV)
{
    // Inside quotes a doubled quote stands for one. The three quotes after c are such a pair and
    // then the closing quote, so the field is b "c".
    CXTextStreamerStringReader reader("a,\"b \"\"c\"\"\",,d\r\nnext");
    CXStringEdit field;
    std::vector<std::string> fields;
    while (reader.ReadCSV(field))
        fields.push_back(Text(field));
    EXPECT_EQ(fields, (std::vector<std::string>{"a", "b \"c\"", "", "d"}));
    char c;
    EXPECT_TRUE(reader.ReadChar(c));  // the line end was left for the caller
    EXPECT_EQ(c, '\r');
    // Reading the line end is what moves the reader on to the next record; without it ReadCSV
    // would keep answering false.
    EXPECT_TRUE(reader.ReadCSV(field));
    EXPECT_EQ(Text(field), "next");
}

TEST(CXTextStreamer, ReadCSVEdgeCases)
{
    CXStringEdit field;
    {
        // Blanks around an unquoted field are dropped. The comma after y promises one more field,
        // which is empty; once that is handed out the record is finished.
        CXTextStreamerStringReader reader("  x  ,y,\n");
        EXPECT_TRUE(reader.ReadCSV(field));
        EXPECT_EQ(Text(field), "x");
        EXPECT_TRUE(reader.ReadCSV(field));
        EXPECT_EQ(Text(field), "y");
        EXPECT_TRUE(reader.ReadCSV(field));  // after a trailing comma: an empty last field
        EXPECT_EQ(Text(field), "");
        EXPECT_FALSE(reader.ReadCSV(field));
    }
    {
        CXTextStreamerStringReader reader("\"open");
        EXPECT_FALSE(reader.ReadCSV(field));  // no closing quote
    }
    {
        CXTextStreamerStringReader reader("\"q\" junk");
        EXPECT_FALSE(reader.ReadCSV(field));  // text after the closing quote
    }
    {
        // Blanks may follow the closing quote, unlike the other text in the case before.
        CXTextStreamerStringReader reader("\"q\"  \r\n");
        EXPECT_TRUE(reader.ReadCSV(field));
        EXPECT_EQ(Text(field), "q");
        EXPECT_FALSE(reader.ReadCSV(field));
    }
}

// The rest column shows what stays unread. A character that is not a digit is left for the next
// reader, but the digits of a number that is too large are consumed although it is refused. Blanks
// may stand between the sign and the digits.
TEST(CXTextStreamer, ReadInt)
{
    struct Row {
        const char* text;
        bool ok;
        long long value;
        const char* rest;
    } rows[] = {
        {"-  42x", true, -42, "x"},
        {"x", false, 0, "x"},
        {"  17 ", true, 17, " "},
        {"9223372036854775807", true, 9223372036854775807ll, ""},
        {"9223372036854775808", false, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        CXTextStreamerStringReader reader(row.text);
        // Starts at a value no row expects, so a failed read has to write the 0 itself.
        long long value = 99;
        EXPECT_EQ(reader.ReadInt(value), row.ok);
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(ReadAllChars(reader), row.rest);
    }

    // 2147483648 is one more than an int holds and 4294967296 one more than an unsigned int. Since
    // a refused number is consumed, the call after the first refusal goes on with 007, read as
    // decimal 7.
    CXTextStreamerStringReader ints("-42 2147483648 007 4294967296");
    int i = 5;
    EXPECT_TRUE(ints.ReadInt(i));
    EXPECT_EQ(i, -42);
    EXPECT_FALSE(ints.ReadInt(i));  // does not fit an int
    EXPECT_EQ(i, 0);
    unsigned int u = 5;
    EXPECT_TRUE(ints.ReadInt(u));
    EXPECT_EQ(u, 7u);
    EXPECT_FALSE(ints.ReadInt(u));
    EXPECT_EQ(u, 0u);
    EXPECT_FALSE(ints.ReadInt(u));  // at the end
}

TEST(CXTextStreamer, ExpectPushesEverythingBack)
{
    // The mismatch comes at the third character, after "ab" has matched; all three go back and the
    // position is 0 again. The next Expect then reads from the pushed-back characters.
    CXTextStreamerStringReader reader("abd");
    EXPECT_FALSE(reader.Expect("abc"));
    EXPECT_EQ(reader.Tell(), 0u);
    EXPECT_TRUE(reader.Expect("ab"));
    EXPECT_FALSE(reader.Expect("dx"));  // runs out
    EXPECT_EQ(ReadAllChars(reader), "d");
}

TEST(CXTextStreamer, RewindAndTell)
{
    CXTextStreamerStringReader reader("abcdef");
    char c;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(reader.ReadChar(c));
    // Three characters are read and one is returned, so the stream stands at 3 and the reader at
    // 2.
    reader.RewindChar(c);
    EXPECT_EQ(reader.Tell(), reader.GetStream()->Tell() - 1);
    EXPECT_EQ(reader.Tell(), 2u);
    EXPECT_EQ(reader.Seek(2), 2);  // where it is: the pushed-back character stays
    EXPECT_TRUE(reader.ReadChar(c));
    EXPECT_EQ(c, 'c');
    EXPECT_EQ(reader.Seek(0), 0);
    EXPECT_EQ(ReadAllChars(reader), "abcdef");
}

// The first pass gives the expected text. The second pushes each line end back, lets IsEndOfLine
// peek at it and reads it again; a pair must neither split into two line ends nor vanish on the
// way.
TEST(CXTextStreamer, RewoundLineEndReadsAgainAsOne)
{
    for (const char* text : {"a\r\nb", "a\rb", "a\n\rb\n\rc"}) {
        SCOPED_TRACE(text);
        CXTextStreamerStringReader reader(text);
        std::string first = ReadAllChars(reader);
        CXTextStreamerStringReader again(text);
        std::string out;
        char c;
        while (again.ReadChar(c)) {
            if (c == '\r') {
                again.RewindChar(c);
                EXPECT_TRUE(again.IsEndOfLine());
                EXPECT_TRUE(again.ReadChar(c));
            }
            out += c;
        }
        EXPECT_EQ(out, first);
    }
}

TEST(CXTextStreamer, WordsWithCharacters)
{
    // The '1' that ends the first word is pushed back and begins the second. SkipWhitespace takes
    // whatever set it is given, here the letters d and e.
    CXTextStreamerStringReader reader("  abc123def");
    CXStringEdit word;
    EXPECT_TRUE(reader.ReadWordWithCharacters(word, "abc", " "));
    EXPECT_EQ(Text(word), "abc");
    EXPECT_TRUE(reader.ReadWordWithCharacters(word, "0123456789", " "));
    EXPECT_EQ(Text(word), "123");
    reader.SkipWhitespace("de");
    EXPECT_EQ(ReadAllChars(reader), "f");
    EXPECT_TRUE(reader.IsEndOfLine());
}

TEST(CXTextStreamer, Writers)
{
    CXStreamDynamicBuffer buffer;
    CXTextStreamer writer(buffer);
    EXPECT_TRUE(writer.WriteLine("x"));
    EXPECT_TRUE(writer.WriteChar('y'));
    // U+20AC takes three bytes in UTF-8. 0x110000 is one past the last code point: it is refused,
    // and the comparison below shows that it leaves no bytes behind.
    EXPECT_TRUE(writer.WriteGlyph(0x20AC));
    EXPECT_FALSE(writer.WriteGlyph(0x110000));
    EXPECT_TRUE(writer.Write(CXString("z")));
    EXPECT_TRUE(writer.Writef("%d-%s", 42, "q"));
    EXPECT_EQ(Contents(buffer), "x\r\ny\xE2\x82\xACz42-q");

    // The line needs three bytes, 'x', '\r' and '\n', and the block has two.
    char block[2];
    CXStreamStaticBuffer small;
    ASSERT_TRUE(small.Open(block, 2, 0));
    CXTextStreamer full(small);
    EXPECT_FALSE(full.WriteLine("x"));  // only part fits
}

// Without a stream the calls fail, but IsEndOfLine answers true, so a loop that runs to the end of
// the line still stops.
TEST(CXTextStreamer, NoStreamAttached)
{
    CXTextStreamer reader;
    char c = 'x';
    CXStringEdit text;
    EXPECT_FALSE(reader.ReadChar(c));
    EXPECT_FALSE(reader.ReadLine(text));
    EXPECT_FALSE(reader.ReadWord(text));
    EXPECT_FALSE(reader.ReadCSV(text));
    EXPECT_TRUE(reader.IsEndOfLine());
    EXPECT_FALSE(reader.Expect("a"));
    EXPECT_FALSE(reader.WriteChar('a'));
    EXPECT_FALSE(reader.Writef("a"));
    EXPECT_EQ(reader.Tell(), 0u);
    EXPECT_EQ(reader.Seek(3), 0);
    int i = 1;
    EXPECT_FALSE(reader.ReadInt(i));
}

TEST(CXTextStreamer, StringReaderHoldsATemporaryString)
{
    // The temporary is gone after this statement, so the reads below work only because the reader
    // holds the string itself.
    CXTextStreamerStringReader reader(CXString::Fromf("%s-%d", "temp", 7));
    EXPECT_EQ(ReadAllChars(reader), "temp-7");
    reader.Open(CXString("again"));
    EXPECT_EQ(ReadAllChars(reader), "again");
    reader.Close();
    char c;
    EXPECT_FALSE(reader.ReadChar(c));
}
