// The stream forms of CXMessageDigest. They sit in their own object file so that a program that
// hashes only strings does not pull in the stream interface.
#include "system/CXMessageDigest.h"

#include "foundation/CXDebug.h"
#include "streams/CXStream.h"
#include "system/CXMD5Context.h"

#include <memory>

namespace {

// The range is read through one fixed buffer of this size, whatever its length.
constexpr unsigned long long kStreamChunk = 64 * 1024;

} // namespace

CXString CXMessageDigest::CreateRawMD5(CXStream* stream, unsigned long long length, const std::atomic<bool>* stop)
{
    if (!stream) {
        CXDebugBreak("CXMessageDigest::CreateRawMD5> null stream");
        return CXString();
    }
    // The padded length as the compression sees it, for the diagnostic line only.
    const unsigned long long padded = ((length + 8) / CXMD5Context::kBlockSize + 1) * CXMD5Context::kBlockSize;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kStreamChunk]);
    CXMD5Context context;
    unsigned long long done = 0;
    while (done < length) {
        if (stop && stop->load(std::memory_order_relaxed))
            return CXString();
        unsigned long long want = length - done;
        if (want > kStreamChunk)
            want = kStreamChunk;
        unsigned long long got = stream->Read(buffer.get(), want);
        if (got > want)
            got = want;
        context.Update(buffer.get(), static_cast<size_t>(got));
        done += got;
        if (got < want) {
            // A digest of fewer bytes than asked must never pass for the digest of the range.
            CXDebugPrint("fail at %d / %d [%d.%d]", static_cast<int>(done), static_cast<int>(padded),
                         static_cast<int>(stream->GetLastResult().GetCode()), static_cast<int>(padded - length));
            return CXString();
        }
    }
    unsigned char digest[CXMD5Context::kDigestSize];
    context.Final(digest);
    return CXString(reinterpret_cast<const char*>(digest), CXMD5Context::kDigestSize);
}

CXString CXMessageDigest::CreateHexMD5(CXStream* stream, unsigned long long length, const std::atomic<bool>* stop)
{
    CXString raw = CreateRawMD5(stream, length, stop);
    CXString hex;
    if (!raw.IsEmpty())
        hex.SetHex(raw.GetCString(), raw.GetLength());
    return hex;
}
