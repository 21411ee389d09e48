/*
 * Turns byte strings into plain or keyed MD5 digests and Base64 text, and Base64 text back into
 * bytes. The digest functions feed a CXMD5Context on the stack and finish through RawDigest, whose
 * result HexOf can turn into hex. The Base64 functions size a buffer before their loop, write into
 * it without further bounds checks and build the result from the part written. Lengths are passed
 * explicitly throughout, so zero bytes count as data.
 */
#include "system/CXMessageDigest.h"

#include "system/CXMD5Context.h"

#include <cstdint>
#include <cstring>
#include <memory>

const char CXMessageDigest::chat64[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

constexpr unsigned kBlockSize = CXMD5Context::kBlockSize;
constexpr unsigned kDigestSize = CXMD5Context::kDigestSize;

// Ends the context, which must not be fed afterwards.
CXString RawDigest(CXMD5Context& context)
{
    unsigned char digest[kDigestSize];
    context.Final(digest);
    return CXString(reinterpret_cast<const char*>(digest), kDigestSize);
}

// An empty input stays empty, so "no digest" remains recognisable in hex form.
CXString HexOf(const CXString& raw)
{
    CXString hex;
    if (!raw.IsEmpty())
        hex.SetHex(raw.GetCString(), raw.GetLength());
    return hex;
}

inline bool IsBase64Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

CXString CXMessageDigest::CreateRawMD5(const CXString& text)
{
    CXMD5Context context;
    context.Update(text.GetCString(), text.GetLength());
    return RawDigest(context);
}

CXString CXMessageDigest::CreateHexMD5(const CXString& text) { return HexOf(CreateRawMD5(text)); }

// Hashes the text behind the key XORed with 0x36, then hashes that digest behind the key XORed
// with 0x5C.
CXString CXMessageDigest::CreateKeyedMD5(const CXString& key, const CXString& text)
{
    // The zero fill pads short keys to a full block; an empty key leaves it all zeros.
    unsigned char block[kBlockSize] = {};
    // A key of exactly 64 bytes is used as it stands; only from 65 on does its 16-byte digest
    // replace it.
    if (key.GetLength() > kBlockSize) {
        CXString hashed = CreateRawMD5(key);
        memcpy(block, hashed.GetCString(), kDigestSize);
    } else if (key.GetLength()) {
        memcpy(block, key.GetCString(), key.GetLength());
    }

    unsigned char pad[kBlockSize];
    for (unsigned i = 0; i < kBlockSize; ++i)
        pad[i] = block[i] ^ 0x36;
    CXMD5Context inner;
    inner.Update(pad, kBlockSize);
    inner.Update(text.GetCString(), text.GetLength());
    unsigned char innerDigest[kDigestSize];
    inner.Final(innerDigest);

    for (unsigned i = 0; i < kBlockSize; ++i)
        pad[i] = block[i] ^ 0x5C;
    CXMD5Context outer;
    outer.Update(pad, kBlockSize);
    outer.Update(innerDigest, kDigestSize);
    return RawDigest(outer);
}

CXString CXMessageDigest::EncodeBase64(const CXString& bytes, const CXStringArgument& separator)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.GetCString());
    const unsigned long n = bytes.GetLength();
    if (n == 0)
        return CXString();
    const unsigned long groups = n / 3;
    // 19 groups make 76 characters. For 58 bytes and a two-byte separator: 19 groups, 1 separator,
    // size 20 * 4 + 2 = 82. This count must match the line logic in the loop, or the buffer would
    // be too small.
    const unsigned long separators = separator.length ? groups / 19 : 0;
    const unsigned long size = (groups + (n % 3 ? 1 : 0)) * 4 + separators * separator.length;
    std::unique_ptr<char[]> out(new char[size]);
    char* o = out.get();
    unsigned line = 0;
    unsigned long i = 0;
    for (unsigned long g = 0; g < groups; ++g, i += 3) {
        // "ABC" is 0x414243, which splits into 16, 20, 9, 3 and gives "QUJD".
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        *o++ = chat64[(v >> 18) & 63];
        *o++ = chat64[(v >> 12) & 63];
        *o++ = chat64[(v >> 6) & 63];
        *o++ = chat64[v & 63];
        line += 4;
        if (line == 76 && separator.length) {
            memcpy(o, separator.text, separator.length);
            o += separator.length;
            line = 0;
        }
    }
    // The leftover bytes keep their high positions and the missing ones count as zero: "AB" gives
    // 16, 20, 8, hence "QUI=".
    if (n - i == 2) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        *o++ = chat64[(v >> 18) & 63];
        *o++ = chat64[(v >> 12) & 63];
        *o++ = chat64[(v >> 6) & 63];
        *o++ = '=';
    } else if (n - i == 1) {
        uint32_t v = uint32_t(in[i]) << 16;
        *o++ = chat64[(v >> 18) & 63];
        *o++ = chat64[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    }
    return CXString(out.get(), static_cast<unsigned long>(o - out.get()));
}

CXString CXMessageDigest::DecodeBase64(const CXString& text)
{
    const char* in = text.GetCString();
    const unsigned long n = text.GetLength();
    if (n == 0)
        return CXString();
    // Each pass but the last consumes at least four characters and a pass writes at most three
    // bytes, so n / 4 + 1 passes bound the size.
    std::unique_ptr<char[]> out(new char[(n / 4 + 1) * 3]);
    unsigned long written = 0;
    unsigned long pos = 0;
    while (pos < n) {
        uint32_t bits = 0;
        int missing = 0;
        for (int k = 0; k < 4; ++k) {
            while (pos < n && IsBase64Space(in[pos]))
                ++pos;
            // A missing symbol still shifts in six zero bits, which keeps the real ones in their
            // places.
            int value = 0;
            if (pos >= n) {
                ++missing;
            } else if (in[pos] == '=') {
                ++missing;
                ++pos;
            } else {
                value = CXMessageDigest::Base64SymbolValue(static_cast<unsigned char>(in[pos]));
                if (value < 0)
                    return CXString();
                ++pos;
            }
            bits = (bits << 6) | static_cast<uint32_t>(value);
        }
        // "QQ==" has two missing, so one byte is written, 0x41. A lone symbol gives 0, and a pass
        // that finds only trailing blanks gives -1; neither writes anything.
        int count = 3 - missing;
        if (count >= 1)
            out[written++] = static_cast<char>(bits >> 16);
        if (count >= 2)
            out[written++] = static_cast<char>(bits >> 8);
        if (count >= 3)
            out[written++] = static_cast<char>(bits);
    }
    return CXString(out.get(), written);
}

// The ranges must follow the order of chat64, or decoding would no longer undo encoding.
int CXMessageDigest::Base64SymbolValue(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
