// OrvaneWebService: the two calls of the publisher's web service, shared by the wizard's pages and the
// headless check: the addresses, one synchronous request, and the reading of the replies.
//
// The stream check ("/streams/velmarstreamcheck.php?u=&p=&loc=&id=") answers "error", "good", repeated
// "stream" entries (an id, a blank and a name) and "default-stream". The patch lookup
// ("/streams/getstreamfile.php?u=&p=&stream=&build=&loc=") answers "error" ("no-patches-available"
// when there is none), "good", "patch-control-file", "patch-data-file" and "description". Every value
// in an address is percent-encoded; the host comes from the shipped configuration
// ("web-service-host") and must be a plain host name or IPv4 address with an optional port: the
// connections are IPv4 only, so an IPv6 address ("[::1]:443", "::1") is refused, named.
//
// Every exchange ends within kExchangeDeadlineMs however slowly the server answers (TimeOut), and a
// reply body is refused (DataLost) as soon as it grows past kMaximumReplyLength while it arrives.
//
// Replies are untrusted: a body longer than kMaximumReplyLength, more than kMaximumStreamCount
// streams, an id, name or address longer than kMaximumValueLength, or a description longer than
// kMaximumDescriptionLength make the reply malformed, as does a "good" other than 1 and a patch that
// names no control or no data file. An "error" value always wins over "good". Reading a reply never
// fails otherwise: text that is no configuration text gives an empty reply, hence malformed.
//
// The password travels in the query, as the service expects; addresses are printed only through
// AddressForLog, which drops the query and user information. Any thread; no state.
#pragma once

#include "app/OrvaneWebCall.h"
#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "streams/CXHTTPContext.h"
#include "streams/CXStreamCopy.h"

#include <map>

class OrvaneWebService {
public:
    OrvaneWebService() = delete;

    static constexpr const char* kStreamCheckPath = "/streams/velmarstreamcheck.php";
    static constexpr const char* kPatchLookupPath = "/streams/getstreamfile.php";
    static constexpr const char* kHostKey = "web-service-host";

    static constexpr unsigned long kMaximumReplyLength = 1024 * 1024;
    // The most one exchange may take, from resolving the host to the reply's last byte.
    static constexpr int kExchangeDeadlineMs = 60000;
    static constexpr unsigned long kMaximumStreamCount = 1000;
    static constexpr unsigned long kMaximumValueLength = 4096;
    static constexpr unsigned long kMaximumDescriptionLength = 64 * 1024;

    // A host name or IPv4 address with an optional port from 1 to 65535, and nothing that could move
    // the rest of an address into another part of it ('/', '@', '?' and the like).
    static bool IsPlainHost(const CXString& host);
    // Why host is not plain, in the user's language and naming it (an IPv6 address, or neither a
    // name nor an IPv4 address with a port); empty when it is.
    static CXString DescribeHostFault(const CXString& host);
    // The configured host of the process's configuration (empty when absent).
    static CXString GetConfiguredHost();

    static CXString MakeStreamCheckAddress(const CXString& host, const CXString& username, const CXString& password,
                                           const CXString& locale, const CXString& bundleId);
    static CXString MakePatchLookupAddress(const CXString& host, const CXString& username, const CXString& password,
                                           const CXString& streamId, const CXString& build, const CXString& locale);
    // The address without user information and query, for debug lines and logs.
    static CXString AddressForLog(const CXString& address);

    // One GET of the address into body; ParamErr without a usable host, TimeOut past the exchange's
    // deadline (or past deadlineMs, when that is given and shorter), DataLost for a body too long. A
    // progress function that answers false cancels the transfer (Cancelled). detail, when given,
    // learns what the result code does not say (a certificate outside its dates), else is emptied.
    // failure, when given, learns what is known of a failure (where it arose, the status, the TLS
    // refusal): CXHTTPContext::DescribeFailure says it in words.
    [[nodiscard]] static CXResultCode Fetch(const CXString& address, CXString& body,
                                            const CXStreamProgressFunction& progress = CXStreamProgressFunction(),
                                            int deadlineMs = 0, CXString* detail = nullptr,
                                            CXHTTPContext::Failure* failure = nullptr);
    // The same for a call's work: cancelling the call ends the transfer at once (Cancelled), also
    // while it waits on a server that answers nothing. cause, when given, learns the failure in words
    // (CXHTTPContext::DescribeFailure), or is emptied.
    [[nodiscard]] static CXResultCode Fetch(const CXString& address, CXString& body, OrvaneWebCall::Control& control,
                                            CXString* cause = nullptr);
    // A page's sentence for a failed call with its cause after it, in the user's language.
    static CXString WithCause(const CXString& sentence, const CXString& cause);

    struct StreamCheckReply {
        enum Outcome { kStreams, kError, kMalformed };
        Outcome outcome = kMalformed;
        // The "error" value (kError only).
        CXString error;
        // Stream id to name, byte order of the ids; a repeated id keeps its last name. May be empty.
        std::map<CXString, CXString> streams;
        CXString defaultStream;
    };
    static StreamCheckReply ReadStreamCheckReply(const CXString& body);

    struct PatchLookupReply {
        enum Outcome { kPatch, kNoPatch, kError, kMalformed };
        Outcome outcome = kMalformed;
        CXString error;
        CXString controlAddress;
        CXString dataAddress;
        CXString description;
        // The reply says "good" 1 without an "error": a patch exists, whether or not its addresses
        // and description make it one the wizard can fetch (kPatch, or kMalformed for those).
        bool saysPatchExists = false;
    };
    static PatchLookupReply ReadPatchLookupReply(const CXString& body);

    // The deadline of every exchange, in place of kExchangeDeadlineMs; 0 restores it.
    static void SetExchangeDeadlineForTesting(int ms);
    // The deadline of one exchange: the configured one, or deadlineMs when that is given and shorter.
    static int GetExchangeDeadline(int deadlineMs = 0);

    // Whether a patch address from a reply is one the patch task may fetch: an https address with a
    // host, without control bytes, within kMaximumValueLength.
    static bool IsUsablePatchAddress(const CXString& address);
};
