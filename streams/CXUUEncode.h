// CXUUEncode: Base64 (the RFC 4648 alphabet with '=' padding; the name notwithstanding, not uuencode)
// as a stream-to-stream encoder and decoder, without line breaks. The per-target settings record of
// the application travels through it.
//
// The input's length is taken from the stream: GetSize() when it counts only what remains
// (CAPS_SIZE | CAPS_SIZE_REMAINING), else GetSize() - Tell() (CAPS_SIZE | CAPS_TELL). An input that
// offers neither gets NotImplemented recorded on it and nothing is done.
//
// The decoder is strict where the string decoder of CXMessageDigest is lenient: white space (blank,
// tab, CR, LF) is skipped, but a byte outside the alphabet, a '=' in the first or second place of a
// group, or a symbol after a '=' is BadFormat, and a partial group at the end is Eof. On a failure the
// output holds the bytes decoded so far. Both directions answer the input's or the output's recorded
// failure when a read or a write fails.
//
// Static functions without state; the streams must not be used by another thread during the call.
#pragma once

#include "foundation/CXResultCode.h"

class CXStream;

class CXUUEncode {
public:
    CXUUEncode() = delete;

    // Encodes the bytes that remain in input and writes the text to output.
    static CXResultCode UUEncodeStream(CXStream* output, CXStream* input);
    // Decodes the text that remains in input and writes the bytes to output.
    static CXResultCode UUDecodeStream(CXStream* output, CXStream* input);
};
