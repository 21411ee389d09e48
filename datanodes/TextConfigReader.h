// TextConfigReader: the entry loop of the configuration text reader, behind TextConfig::SubParse (see
// TextConfig.h for the format and what the reader guarantees).
//
// It keeps its own stack of open blocks rather than recursing. Into an in-memory container that nobody
// observes it builds the nodes itself: leaves and containers from an arena of the read
// (DNNodeArena.h), one key node shared by the entries of one name, a block's children gathered and
// moved into its container once the block ends, numbers typed from the bytes where the built-in
// translators would convert them. Any other container is filled through the node interface, with the
// iterators and change notices that interface brings.
#pragma once

#include "datanodes/DNBase.h"

class CXStringEdit;

class TextConfigReader {
public:
    // Reads entries into the container until the data ends or a '}' closes it; the cursor and the
    // count are left after what was consumed. endedCleanly, when given, becomes false when the data
    // ends inside a value's delimiters or inside a block, and is left alone otherwise.
    static void Read(const char*& cursor, unsigned long& remaining, const DNValueRef& container, bool* endedCleanly);

    // A quoted text from the byte after its opening quote up to end, two quotes in a row standing for
    // one; the cursor is left after the closing quote or at end, and the answer tells whether the
    // closing quote was there. Usually the text holds no doubled quote: then plain and plainLength
    // are its bytes in the data; otherwise plain is null and unquoted holds the text.
    static bool ScanQuoted(const char*& cursor, const char* end, const char*& plain, unsigned long& plainLength,
                           CXStringEdit& unquoted);
};
