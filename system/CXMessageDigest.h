// CXMessageDigest: the framework's digests and text encodings, as static functions without state.
//
// - MD5 (RFC 1321) of a string, or of a byte range of a stream read from its current position, as 16
//   raw bytes (the state words A, B, C, D, each little-endian) or as 32 lower-case hex digits. The
//   patch engine checks every file it downloads or writes against these hex digests.
// - Keyed MD5: the HMAC construction (RFC 2104) over MD5 with its 64-byte block.
// - Base64 with the RFC 4648 alphabet and '=' padding, with an optional separator text written after
//   every 76 characters of full groups.
//
// An empty CXString stands for "no digest": a stream range that cannot be read in full answers it,
// never a digest of fewer bytes. The stream forms hash in constant memory (one fixed read buffer),
// whatever the length of the range. MD5 here is an integrity check against accidental damage; it is
// not meant to withstand a forger.
//
// Every function is re-entrant. A stream handed in must not be used by another thread during the call.
#pragma once

#include "foundation/CXString.h"

#include <atomic>

class CXStream;

class CXMessageDigest {
public:
    CXMessageDigest() = delete;

    // The RFC 4648 alphabet, shared by the encoder and decoder.
    static const char chat64[65];

    static CXString CreateRawMD5(const CXString& text);
    // The next length bytes of the stream; empty (after a "fail at" line) when it delivers fewer. A
    // raised stop (may be null; looked at before each 64 KiB read) ends the reading early, with an
    // empty answer and no line: a thread that hashes for somebody who gave up stops within one read.
    static CXString CreateRawMD5(CXStream* stream, unsigned long long length, const std::atomic<bool>* stop = nullptr);
    static CXString CreateHexMD5(const CXString& text);
    static CXString CreateHexMD5(CXStream* stream, unsigned long long length, const std::atomic<bool>* stop = nullptr);

    // HMAC-MD5 of text under key: 16 raw bytes.
    static CXString CreateKeyedMD5(const CXString& key, const CXString& text);

    // Base64 of the bytes. A non-empty separator follows every 76 characters of full groups (also at
    // the very end when the full groups end on such a boundary), never after the final partial group.
    static CXString EncodeBase64(const CXString& bytes, const CXStringArgument& separator);
    // The decoded bytes (zero bytes included). Blanks, tabs, CR and LF between symbols are skipped;
    // '=' or the end of the text stand for missing symbols; any other character outside the alphabet
    // makes the whole result empty.
    static CXString DecodeBase64(const CXString& text);
    // The Base64 alphabet's value of a byte ('A'..'Z' 0..25, 'a'..'z' 26..51, '0'..'9' 52..61, '+' 62,
    // '/' 63), or -1 for any other byte ('=' included).
    static int Base64SymbolValue(unsigned char c);
};
