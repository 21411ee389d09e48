// OrvaneHeadlessCheck: "--checkforpatch". Without any window it asks the publisher's web service
// whether a patch exists for the installed build of the "--target" product and answers an exit code:
// 0 no patch, 1 patch available, 2 error, 3 account or stream problem.
//
// The account and stream come from the target's saved record, optionally overridden by "--settings"
// (never saved). The build is the hex MD5 of the configuration's anchor file inside the target. When
// the record names no stream, the stream check asks for the account's default stream first; then the
// patch lookup answers. The locale code sent is always "US". Nothing is shown or stored (the record is
// only read, without making its folder or lock file), nothing is printed on the standard output, and
// an error or account problem (2 or 3) prints one line on the standard error that starts with the
// program's name and says what failed (no target, a damaged configuration, no installed build, a
// call that timed out, could not connect or met a refused certificate, the account or stream the
// service refused), in the user's language when the configuration was read whole. The line never
// holds a password or a query. The requests run synchronously on the calling thread.
//
// The reply rules: the stream check's "error" "invalid-divovera-details", "no-patch-streams" and
// "no-products-owned" are account problems (3); any other error is 2, "login_details_not_received"
// (no account saved or given) among them; "good" must be 1 (else 2) and the "default-stream" must be
// named (else 3). The patch lookup's "no-patches-available" is 0; any other error or a "good"
// other than 1 is 2; "good" 1 is 1. The check never fetches the patch, so the addresses a reply
// names, leaves out or spoils do not change its answer (the wizard's check-patch page, which uses
// them, refuses unusable ones). Requests and replies are read by OrvaneWebService, as the wizard's
// pages read them.
//
// The check ends within kCheckDeadlineMs as a whole, and each call within the web service's exchange
// deadline, however slowly the server answers: a call that runs out of time ends the check with 2
// and the line names that call (its address without the query).
//
// Not guaranteed: the web service's host comes from the shipped configuration ("web-service-host")
// and is trusted as the product's own.
#pragma once

#include "app/OrvaneWebService.h"
#include "foundation/CXString.h"
#include "system/CXCommandLineArguments.h"

class OrvaneHeadlessCheck {
public:
    OrvaneHeadlessCheck() = delete;

    enum : int {
        kNoPatch = 0,
        kPatchAvailable = 1,
        kError = 2,
        kAccountProblem = 3,
        // Not an exit code: the stream check succeeded and the lookup follows.
        kContinue = -1,
    };

    static constexpr const char* kStreamCheckPath = OrvaneWebService::kStreamCheckPath;
    static constexpr const char* kPatchLookupPath = OrvaneWebService::kPatchLookupPath;
    // The most the whole check may take.
    static constexpr int kCheckDeadlineMs = 120000;

    // The whole check with the parsed options and the option globals as they stand, on the
    // configuration the start loaded (OrvaneWindowConfiguration::LoadConfigFile).
    static int Run(const CXCommandLineArguments& arguments);

    // Test seam: the whole check's deadline in place of kCheckDeadlineMs; 0 restores it.
    static void SetCheckDeadlineForTesting(int ms);

    // The stream check's reply: kContinue with streamId set to the default stream, or an exit code
    // and, when why is given, the words that say why.
    static int HandleStreamCheckReply(const CXString& body, CXString& streamId, CXString* why = nullptr);
    // The patch lookup's reply: an exit code (and why, for an error).
    static int HandlePatchLookupReply(const CXString& body, CXString* why = nullptr);

    // The addresses, every value percent-encoded.
    static CXString MakeStreamCheckAddress(const CXString& host, const CXString& username, const CXString& password,
                                           const CXString& locale, const CXString& bundleId);
    static CXString MakePatchLookupAddress(const CXString& host, const CXString& username, const CXString& password,
                                           const CXString& streamId, const CXString& build, const CXString& locale);
};
