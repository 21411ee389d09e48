// Text formatting functions: repeating and padding text to a width, wrapping text to a page width,
// data sizes with a binary unit, durations written and read in weeks, days, hours, minutes, seconds
// and milliseconds, a scorer for how well a search text matches somewhere in a longer text, and the
// $(NAME) template expander.
//
// Widths are counted in bytes of the text and in glyphs of the fill, so a multi-byte fill glyph
// makes a padded result longer than the width in bytes. Nothing here throws or reports: malformed
// input gives the documented fallback (the default duration, an empty expansion).
#pragma once

#include "foundation/CXBase.h"
#include "foundation/CXString.h"

#include <map>

// Duration flags.
constexpr unsigned int kDurationWorkingTime = 0x1; // a day is 8 hours, a week 5 days
constexpr unsigned int kDurationZeroAsDash = 0x2;  // zero is written "-"
constexpr unsigned int kDurationZeroAsEmpty = 0x4; // zero is written as the empty text (0x2 wins)

// The UTF-8 form of the glyph n times; empty for n <= 0.
CXString CXStringByRepeatingChars(unsigned int glyph, long n);
// The text n times; empty for n <= 0.
CXString CXStringByRepeatingString(const CXString& text, long n);

// Fill glyphs up to width bytes of text; a text already as long as width comes back unchanged. The
// centred form puts the odd surplus glyph on the right.
CXString CXStringLeftAlignedWithPadding(const CXString& text, unsigned int glyph, long width);
CXString CXStringRightAlignedWithPadding(const CXString& text, unsigned int glyph, long width);
CXString CXStringCenteredWithPadding(const CXString& text, unsigned int glyph, long width);

// The text in lines of at most width bytes, each line break of the text (CR, LF, CR LF, LF CR) made
// one LF. Long lines break hard at width bytes, which may fall inside a UTF-8 sequence. A width
// below 1 is taken as 1.
CXString CXStringWithPageWidthBytes(const CXString& text, int width);

// "1023B", "1KB", "1MB", "1GB", "1TB": the largest unit the size is above, rounded down.
CXString FormatDataSize(unsigned long long bytes);

// "1wk 2d 3h 4m 5s 6ms", each part only when it is not 0.
CXString DurationMsToCXString(unsigned long long milliseconds, Flags<unsigned int> flags);
// The milliseconds of a duration text such as "1h 30m", "2 days" is not one ("days" is no unit);
// a bare number counts days. Anything unreadable gives defaultValue.
unsigned long long CXStringToDurationMs(CXStringArgument text, unsigned long long defaultValue,
                                        Flags<unsigned int> flags);

// The best score of find matched, ignoring ASCII case, from some position of text: the number of
// leading bytes of find that match there, or with scoreWords 8 a byte plus bonuses for a match at the
// start of text or of a word and for a match of all of find or of a whole word of it.
long CountBestStringMatch(CXStringArgument text, const CXStringArgument& find, bool scoreWords);

// Expands $(NAME) and $(NAME(ARG=value,...)) references from values (keys upper-case); "$($)" is a
// '$'; an unknown name stays as "$(NAME)". A malformed reference makes the whole answer empty.
CXString ProcessStringSubstitutions(const CXString& text, const std::map<CXString, CXString>& values);
