#include "foundation/CXTerminalText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What a terminal would take for a command, of either set, never passes; every other character does.
TEST(CXTerminalTextTest, WhatATerminalTakesForACommandIsShownEscapedOrReplaced)
{
    const struct {
        const char* name;
        std::string text;
        std::string escaped;
        std::string replaced; // with line ends and tabs kept
    } rows[] = {
        {"Plain", "/opt/Velmar Demo", "/opt/Velmar Demo", "/opt/Velmar Demo"},
        {"C0", "a\x1b[31m\n\tb\x7f", "a\\x1b[31m\\x0a\\x09b\\x7f", "a?[31m\n\tb?"},
        {"Nul", std::string("a\0b", 3), "a\\x00b", "a?b"},
        {"C1InUtf8", "a\xc2\x9b" "2J\xc2\x9d" "0;t", "a\\u009b2J\\u009d0;t", "a??2J??0;t"},
        {"C1Bounds", "\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0", "????\xc2\xa0"},
        {"LoneC1Bytes", "a\x9b" "2Jb\x9d", "a\\x9b2Jb\\x9d", "a?2Jb?"},
        {"CutAtTheEnd", "a\xc3", "a\\xc3", "a?"},
        {"OverlongC1", "\xe0\x82\x9b", "\\xe0\\x82\\x9b", "???"},
        {"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "???"},
        {"OtherCharacters", "\xe2\x80\x9e\xc3\xa4\xe2\x80\x9c \xf0\x9f\x8e\xae", "\xe2\x80\x9e\xc3\xa4\xe2\x80\x9c \xf0\x9f\x8e\xae",
         "\xe2\x80\x9e\xc3\xa4\xe2\x80\x9c \xf0\x9f\x8e\xae"},
        {"RightToLeftOverride", "txt\xe2\x80\xae" "exe", "txt\\u202eexe", "txt???exe"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CXTerminalText::Make(row.text, CXTerminalText::Shown::Escaped), row.escaped) << row.name;
        EXPECT_EQ(CXTerminalText::Make(row.text, CXTerminalText::Shown::Replaced, "\n\t"), row.replaced) << row.name;
    }
}

// A stream read piece by piece is filtered as the whole text: cut anywhere (a C1 control's two bytes
// in two reads, a lone byte at a piece's end), it comes out as the whole text does.
TEST(CXTerminalTextTest, AStreamCutAnywhereIsFilteredAsTheWholeText)
{
    const std::string texts[] = {
        std::string(4095, 'x') + "\xc2\x9b" "2J",
        "a\xc2\x9b" "2J\xc3\xa4\xe2\x80\xae\xf0\x9f\x8e\xae\x9b" "b\xc2",
        "\xe2\x80\x9b\xe2\x80\x41\xc2\xc2\x85\xf0\x9f\x8e",
    };
    for (const std::string& text : texts) {
        for (const auto shown : {CXTerminalText::Shown::Escaped, CXTerminalText::Shown::Replaced}) {
            const std::string whole = CXTerminalText::Make(text, shown, "\n");
            for (size_t cut = 0; cut <= text.size(); ++cut) {
                for (size_t second = cut; second <= text.size(); second += text.size() > 64 ? 997 : 1) {
                    CXTerminalText stream(shown, "\n");
                    std::string out;
                    stream.Add(text.data(), cut, out);
                    stream.Add(text.data() + cut, second - cut, out);
                    stream.Add(text.data() + second, text.size() - second, out);
                    stream.Finish(out);
                    ASSERT_EQ(out, whole) << "cut at " << cut << " and " << second;
                }
            }
        }
    }
    // A C1 control's first byte at a piece's end is held back until the next piece, not passed.
    CXTerminalText stream(CXTerminalText::Shown::Replaced);
    std::string out;
    stream.Add("abc\xc2", 4, out);
    EXPECT_EQ(out, "abc");
    EXPECT_TRUE(stream.IsHolding());
    stream.Add("\x9b" "2J", 3, out);
    EXPECT_EQ(out, "abc??2J");
}

} // namespace
