#include "streams/CXUUEncode.h"

#include "foundation/CXDebug.h"
#include "streams/CXStream.h"
#include "system/CXMessageDigest.h"

namespace {

// The bytes that remain in the input, or false (with NotImplemented recorded on it) when the stream
// cannot tell.
bool RemainingBytes(CXStream* input, unsigned long long& count)
{
    if (input->HasCaps(CXStream::CAPS_SIZE | CXStream::CAPS_SIZE_REMAINING)) {
        count = input->GetSize();
        return true;
    }
    if (input->HasCaps(CXStream::CAPS_SIZE | CXStream::CAPS_TELL)) {
        unsigned long long size = input->GetSize();
        unsigned long long position = input->Tell();
        count = size > position ? size - position : 0;
        return true;
    }
    input->SetLastResult(CXResultCode::NotImplemented);
    return false;
}

// The failure a short transfer on stream stands for.
CXResultCode FailureOf(const CXStream* stream)
{
    CXResultCode recorded = stream->GetLastResult();
    return recorded.IsFailure() ? recorded : CXResultCode(CXResultCode::Eof);
}

// The alphabet's value of a byte ('A'..'Z' 0..25, 'a'..'z' 26..51, '0'..'9' 52..61, '+' 62, '/' 63),
// -2 for '=', -1 for anything else.
int SymbolValue(unsigned char c) { return c == '=' ? -2 : CXMessageDigest::Base64SymbolValue(c); }

} // namespace

CXResultCode CXUUEncode::UUEncodeStream(CXStream* output, CXStream* input)
{
    if (!output || !input) {
        CXDebugBreak("CXUUEncode::UUEncodeStream> null stream");
        return CXResultCode::ParamErr;
    }
    unsigned long long remaining = 0;
    if (!RemainingBytes(input, remaining))
        return CXResultCode::OK;
    const char* alphabet = CXMessageDigest::chat64;
    while (remaining) {
        unsigned char in[3] = {0, 0, 0};
        unsigned long long want = remaining < 3 ? remaining : 3;
        unsigned long long got = input->Read(in, want);
        if (got < want) {
            // A group cut short is not written: its padding would make the text look complete.
            return FailureOf(input);
        }
        char out[4];
        out[0] = alphabet[in[0] >> 2];
        out[1] = alphabet[((in[0] & 3) << 4) | (in[1] >> 4)];
        out[2] = got > 1 ? alphabet[((in[1] & 15) << 2) | (in[2] >> 6)] : '=';
        out[3] = got > 2 ? alphabet[in[2] & 63] : '=';
        if (output->Write(out, 4) != 4)
            return FailureOf(output);
        if (output->GetLastResult().IsFailure())
            return output->GetLastResult();
        remaining -= got;
    }
    return CXResultCode::OK;
}

CXResultCode CXUUEncode::UUDecodeStream(CXStream* output, CXStream* input)
{
    if (!output || !input) {
        CXDebugBreak("CXUUEncode::UUDecodeStream> null stream");
        return CXResultCode::ParamErr;
    }
    unsigned long long remaining = 0;
    if (!RemainingBytes(input, remaining))
        return CXResultCode::OK;

    int values[4];
    int filled = 0;       // symbols of the current group
    int firstPad = -1;    // place of the group's first '=', or -1
    bool padSeen = false; // a '=' anywhere so far: only white space and '=' may follow
    for (; remaining; --remaining) {
        unsigned char c;
        if (input->Read(&c, 1) != 1)
            return FailureOf(input);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        int value = SymbolValue(c);
        if (value == -1)
            return CXResultCode::BadFormat;
        if (value == -2) {
            if (filled < 2)
                return CXResultCode::BadFormat;
            if (firstPad < 0)
                firstPad = filled;
            padSeen = true;
            value = 0;
        } else if (padSeen) {
            return CXResultCode::BadFormat;
        }
        values[filled++] = value;
        if (filled < 4)
            continue;

        unsigned char bytes[3];
        bytes[0] = static_cast<unsigned char>((values[0] << 2) | (values[1] >> 4));
        bytes[1] = static_cast<unsigned char>(((values[1] & 15) << 4) | (values[2] >> 2));
        bytes[2] = static_cast<unsigned char>(((values[2] & 3) << 6) | values[3]);
        unsigned long long count = firstPad < 0 ? 3 : (firstPad == 3 ? 2 : 1);
        if (output->Write(bytes, count) != count)
            return FailureOf(output);
        if (output->GetLastResult().IsFailure())
            return output->GetLastResult();
        filled = 0;
        firstPad = -1;
    }
    return filled ? CXResultCode(CXResultCode::Eof) : CXResultCode(CXResultCode::OK);
}
