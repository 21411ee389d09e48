/*
 * Builds the two request addresses, performs the GET and turns a reply's text into an outcome. A
 * host goes into an address unencoded, so FetchWith judges the host of the parsed address again
 * before anything is sent. Both Fetch overloads run through FetchWith and share its deadline and
 * body limit; they differ in how a transfer is cancelled and how a failure is told. The readers
 * work on the body alone and start from a malformed result, so an early return refuses the reply
 * unless an outcome was set first. The only state kept between calls is the deadline for tests.
 */
#include "app/OrvaneWebService.h"

#include "app/OrvaneWindowConfiguration.h"
#include "datanodes/DNMemory.h"
#include "datanodes/TextConfig.h"
#include "streams/CXHTTPContext.h"
#include "streams/CXURI.h"
#include "system/CXLocalisedString.h"

#include <atomic>
#include <cctype>
#include <cstring>

namespace {

// Used for the values only, never for the host or path, whose ':' and '/' must stay. An '&' or '='
// in a password would otherwise end its parameter or start another.
CXString Encode(const CXString& text) { return CXURI::Encode(CXStringArgument(text), CXStringArgument("")); }

// The reply's top level, judged by its keys. A reply the reader does not finish cleanly (cut inside a
// quoted value or a block) was damaged on its way: it has no keys at all, rather than the half of a
// value that arrived.
struct Reply {
    explicit Reply(const CXString& body) : root(DNValueRef::SwallowNew(new DNMemoryValue()))
    {
        // Starts as false, so a parse that never sets it counts as damaged.
        bool endedCleanly = false;
        TextConfig::Parse(body.GetCString(), body.GetLength(), root, &endedCleanly);
        // Keys read before the damage are dropped with the old root: after "good 1" and a stream
        // cut inside its quotes, Good() answers 0 and the reply is malformed.
        if (!endedCleanly)
            root = DNValueRef::SwallowNew(new DNMemoryValue());
    }
    // An empty value reads like an absent key, so the readers do not take an empty "error" for an
    // error.
    CXString Text(const char* key) const { return OrvaneWindowConfiguration::GetConfigString(root, key); }
    // An absent or null entry gives 0. The readers compare with exactly 1, so 0 and 2 are refused
    // alike.
    int Good() const
    {
        if (!root)
            return 0;
        DNIteratorRef entry = root->GetByKey(DNRawData("good"));
        return !entry || entry->IsNULL() ? 0 : entry->GetValue()->AsInt(0);
    }
    DNValueRef root;
};

bool HasControlByte(const CXString& text)
{
    // Runs over the stored length, not up to the first NUL, so a NUL inside the text is found as a
    // control byte too.
    for (unsigned long i = 0; i < text.GetLength(); ++i) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would count as control bytes.
        const unsigned char c = static_cast<unsigned char>(text.GetCString()[i]);
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// 0 means no override. Atomic, because requests on other threads may read it while a test sets it.
std::atomic<int> s_exchangeDeadlineForTesting{0};

enum class HostFault { kNone, kMissing, kIPv6, kUnusable };

// An IPv6 address as a host may be written: in brackets with an optional port ("[::1]:443"), or bare
// ("::1", "::1:443", where the port cannot be told from the address): hex digits, '.' (a mapped IPv4
// address) and at least two colons.
bool IsIPv6Form(const char* text)
{
    const char* begin = text;
    const char* end = text + strlen(text);
    // With brackets only the text between them is judged. What follows ']' does not matter,
    // because the host is refused either way: "[::1]:0" is still named as IPv6.
    if (*begin == '[') {
        const char* close = strchr(begin, ']');
        if (!close)
            return false;
        ++begin;
        end = close;
    }
    int colons = 0;
    for (const char* c = begin; c < end; ++c) {
        if (*c == ':')
            ++colons;
        else if (!isxdigit(static_cast<unsigned char>(*c)) && *c != '.')
            return false;
    }
    // One colon is a name with a port: "beef:80" consists of hex digits and a colon, but must stay
    // a plain host.
    return colons >= 2;
}

// The one rule of the web service's host: a name or IPv4 address ('.' and '-' beside letters and
// digits), then optionally ':' and a port from 1 to 65535. Another port would not be read as the
// port at all (99999 leaves no address, 0 the scheme's own port), so the address would not be the one
// written.
HostFault JudgeHost(const CXString& host)
{
    if (host.IsEmpty())
        return HostFault::kMissing;
    const char* text = host.GetCString();
    // A length that differs from strlen means a NUL inside the text; the scans below stop at it
    // and would never see the rest.
    if (host.GetLength() > 255 || strlen(text) != host.GetLength())
        return HostFault::kUnusable;
    // Must come before the split at the first colon, which would find an empty name in "::1" and
    // call it unusable instead of IPv6.
    if (IsIPv6Form(text))
        return HostFault::kIPv6;
    // The first colon ends the name. In "h:4:43" the port text is then "4:43", which the digit
    // check refuses.
    const char* colon = strchr(text, ':');
    const char* end = colon ? colon : text + host.GetLength();
    if (end == text)
        return HostFault::kUnusable;
    for (const char* c = text; c < end; ++c) {
        // The ranges are written out so that the locale cannot let other letters through.
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                           *c == '.' || *c == '-';
        if (!plain)
            return HostFault::kUnusable;
    }
    if (colon) {
        const char* digits = colon + 1;
        const size_t count = strlen(digits);
        // Five digits at most keep the sum below 100000, so it cannot overflow. Leading zeros
        // count: "00443" is port 443, "000443" is refused.
        if (count == 0 || count > 5)
            return HostFault::kUnusable;
        unsigned long port = 0;
        for (const char* d = digits; *d; ++d) {
            if (*d < '0' || *d > '9')
                return HostFault::kUnusable;
            port = port * 10 + static_cast<unsigned long>(*d - '0');
        }
        if (port < 1 || port > 65535)
            return HostFault::kUnusable;
    }
    return HostFault::kNone;
}

// The caller owns the context, so that it can abort the transfer from outside and read the failure
// from it afterwards.
CXResultCode FetchWith(CXHTTPContext& http, const CXString& address, CXString& body,
                       const CXStreamProgressFunction& progress, int deadlineMs)
{
    // Without a plain host no address holding the password is ever parsed or sent.
    CXURI uri(address);
    if (uri.GetHost().IsEmpty() || !OrvaneWebService::IsPlainHost(uri.GetHost()))
        return CXResultCode::ParamErr;
    http.SetDeadline(OrvaneWebService::GetExchangeDeadline(deadlineMs));
    // A reply longer than this is refused by the readers anyway: it is never held whole.
    http.GetConnection().SetMaximumMemoryBody(OrvaneWebService::kMaximumReplyLength);
    return http.PerformGET(uri, body, nullptr, progress);
}

} // namespace

bool OrvaneWebService::IsPlainHost(const CXString& host) { return JudgeHost(host) == HostFault::kNone; }

// Uses the same judgement as IsPlainHost, so the text is empty exactly when the host is plain.
CXString OrvaneWebService::DescribeHostFault(const CXString& host)
{
    switch (JudgeHost(host)) {
    case HostFault::kNone:
        return CXString();
    case HostFault::kMissing:
        return CXLocalisedStringOr("$orvane_host_missing", "no host is named");
    case HostFault::kIPv6:
        return CXLocalisedStringOr("$orvane_host_ipv6",
                                   "'$1' is an IPv6 address, and this program connects over IPv4 only", host);
    default:
        return CXLocalisedStringOr("$orvane_host_unusable",
                                   "'$1' is no host name or IPv4 address with an optional port from 1 to 65535",
                                   host);
    }
}

CXString OrvaneWebService::GetConfiguredHost()
{
    return OrvaneWindowConfiguration::GetConfigString(OrvaneWindowConfiguration::GetConfigRoot(), kHostKey);
}

CXString OrvaneWebService::MakeStreamCheckAddress(const CXString& host, const CXString& username,
                                                  const CXString& password, const CXString& locale,
                                                  const CXString& bundleId)
{
    // The encoded temporaries live until the end of this statement, which keeps their C strings
    // valid during the formatting. Their order must follow the format's parameters.
    return CXString::Fromf("https://%s%s?u=%s&p=%s&loc=%s&id=%s", host.GetCString(), kStreamCheckPath,
                           Encode(username).GetCString(), Encode(password).GetCString(), Encode(locale).GetCString(),
                           Encode(bundleId).GetCString());
}

CXString OrvaneWebService::MakePatchLookupAddress(const CXString& host, const CXString& username,
                                                  const CXString& password, const CXString& streamId,
                                                  const CXString& build, const CXString& locale)
{
    // An empty value keeps its parameter: without a build the address still holds "build=".
    return CXString::Fromf("https://%s%s?u=%s&p=%s&stream=%s&build=%s&loc=%s", host.GetCString(), kPatchLookupPath,
                           Encode(username).GetCString(), Encode(password).GetCString(), Encode(streamId).GetCString(),
                           Encode(build).GetCString(), Encode(locale).GetCString());
}

CXString OrvaneWebService::AddressForLog(const CXString& address) { return CXURI(address).GetStringForLog(); }

void OrvaneWebService::SetExchangeDeadlineForTesting(int ms) { s_exchangeDeadlineForTesting.store(ms > 0 ? ms : 0); }

int OrvaneWebService::GetExchangeDeadline(int deadlineMs)
{
    const int forTesting = s_exchangeDeadlineForTesting.load();
    const int configured = forTesting > 0 ? forTesting : kExchangeDeadlineMs;
    // A caller can only shorten the deadline: without an override, 5000 gives 5000, while 0 and
    // 90000 both give 60000.
    return deadlineMs > 0 && deadlineMs < configured ? deadlineMs : configured;
}

CXResultCode OrvaneWebService::Fetch(const CXString& address, CXString& body, const CXStreamProgressFunction& progress,
                                     int deadlineMs, CXString* detail, CXHTTPContext::Failure* failure)
{
    CXHTTPContext http;
    const CXResultCode result = FetchWith(http, address, body, progress, deadlineMs);
    // Read after the transfer and also when the address was refused, so an output that was given
    // is written on each path.
    if (detail)
        *detail = http.GetLastFailureDetail();
    if (failure)
        *failure = http.GetLastFailure(result);
    return result;
}

CXResultCode OrvaneWebService::Fetch(const CXString& address, CXString& body, OrvaneWebCall::Control& control,
                                     CXString* cause)
{
    CXHTTPContext http;
    // Set before the transfer starts, so that a Cancel can end it while it waits and no progress
    // is reported. The progress function also asks the control, and the 0 keeps the usual
    // deadline.
    control.SetAbort([&http] { http.Abort(); });
    const CXResultCode result = FetchWith(
        http, address, body, [&control](const CXStreamProgressCallbackData&) { return !control.IsCancelled(); }, 0);
    // Before the context goes: waits while a Cancel is still inside its Abort.
    control.SetAbort(nullptr);
    if (cause)
        *cause = result.IsOK() ? CXString() : CXHTTPContext::DescribeFailure(http.GetLastFailure(result));
    return result;
}

CXString OrvaneWebService::WithCause(const CXString& sentence, const CXString& cause)
{
    // Without a cause the sentence stays as it is, rather than ending in a "What happened" with
    // nothing after it.
    if (cause.IsEmpty())
        return sentence;
    return CXLocalisedStringOr("$orvane_failure_with_cause", "$1\n\nWhat happened: $2.", sentence, cause);
}

OrvaneWebService::StreamCheckReply OrvaneWebService::ReadStreamCheckReply(const CXString& body)
{
    StreamCheckReply result;
    if (body.GetLength() > kMaximumReplyLength)
        return result;
    Reply reply(body);
    result.error = reply.Text("error");
    // Asked before "good", so a reply that holds both is an error.
    if (!result.error.IsEmpty()) {
        result.outcome = StreamCheckReply::kError;
        return result;
    }
    if (reply.Good() != 1)
        return result;

    // "stream" may repeat, so the entries are walked instead of looked up by key. The count is of
    // entries, not of distinct ids: 1001 entries with one id are refused too.
    unsigned long count = 0;
    for (DNIteratorRef entry = reply.root ? reply.root->GetFirst() : DNIteratorRef(); entry && !entry->IsNULL();
         entry->Inc()) {
        if (entry->GetKey()->AsString(CXString()) != "stream")
            continue;
        if (++count > kMaximumStreamCount) {
            // A refused reply hands out no streams, not even those read before the limit was
            // passed.
            result.streams.clear();
            return result;
        }
        const CXString value = entry->GetValue()->AsString(CXString());
        if (value.GetLength() > kMaximumValueLength) {
            result.streams.clear();
            return result;
        }
        const char* text = value.GetCString();
        // Only the first blank separates: "1 Stable release" has 16 bytes and its blank at 1, so
        // the id is "1" and the name the last 16 - 1 - 1 = 14 bytes. Without a blank the whole
        // value is the id and the name is empty.
        const char* blank = static_cast<const char*>(memchr(text, ' ', value.GetLength()));
        if (blank)
            result.streams[CXString(text, static_cast<unsigned long>(blank - text))] =
                CXString(blank + 1, static_cast<unsigned long>(value.GetLength() - (blank - text) - 1));
        else
            result.streams[value] = CXString();
    }
    result.defaultStream = reply.Text("default-stream");
    if (result.defaultStream.GetLength() > kMaximumValueLength) {
        result.streams.clear();
        result.defaultStream = CXString();
        return result;
    }
    // Reached without any stream as well: "good" 1 alone is a valid answer with an empty map.
    result.outcome = StreamCheckReply::kStreams;
    return result;
}

OrvaneWebService::PatchLookupReply OrvaneWebService::ReadPatchLookupReply(const CXString& body)
{
    PatchLookupReply result;
    if (body.GetLength() > kMaximumReplyLength)
        return result;
    Reply reply(body);
    result.error = reply.Text("error");
    // Must be asked before the general error check, which would report this ordinary answer as a
    // failure. The error text stays in the result.
    if (result.error == "no-patches-available") {
        result.outcome = PatchLookupReply::kNoPatch;
        return result;
    }
    if (!result.error.IsEmpty()) {
        result.outcome = PatchLookupReply::kError;
        return result;
    }
    if (reply.Good() != 1)
        return result;
    result.saysPatchExists = true;
    // Held in locals until all checks have passed, so a malformed result carries no address or
    // description.
    const CXString control = reply.Text("patch-control-file");
    const CXString data = reply.Text("patch-data-file");
    const CXString description = reply.Text("description");
    // A patch that names nothing to fetch is malformed, not a patch: nothing could apply it.
    if (control.IsEmpty() || data.IsEmpty() || control.GetLength() > kMaximumValueLength ||
        data.GetLength() > kMaximumValueLength || description.GetLength() > kMaximumDescriptionLength)
        return result;
    result.controlAddress = control;
    result.dataAddress = data;
    result.description = description;
    result.outcome = PatchLookupReply::kPatch;
    return result;
}

bool OrvaneWebService::IsUsablePatchAddress(const CXString& address)
{
    // Judged on the raw text before it is parsed. A CR LF inside an address could otherwise start
    // a line of its own in a request.
    if (address.IsEmpty() || address.GetLength() > kMaximumValueLength || HasControlByte(address))
        return false;
    CXURI uri(address);
    // A relative "control.txt" has no scheme and fails here, as do "http" and "file" addresses.
    return uri.GetScheme() == "https" && !uri.GetHost().IsEmpty();
}
