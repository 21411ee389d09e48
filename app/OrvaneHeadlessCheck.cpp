#include "app/OrvaneHeadlessCheck.h"

#include "app/DidedMain.h"
#include "app/OrvaneData.h"
#include "app/OrvaneWebService.h"
#include "app/OrvaneWindowConfiguration.h"
#include "streams/CXStreamFile.h"
#include "system/CXMessageDigest.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>

namespace {

std::atomic<int> s_checkDeadlineForTesting{0};

// One call of the web service within what is left of the check's own deadline. kContinue when the
// reply arrived; kError otherwise, with one line on the standard error when the time ran out (an
// unattended caller learns why the check gave up; the address is shown without its query).
int CallService(const char* what, const CXString& address, CXString& body,
                std::chrono::steady_clock::time_point checkDeadline)
{
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(checkDeadline -
                                                                                 std::chrono::steady_clock::now())
                               .count();
    const int allowed = OrvaneWebService::GetExchangeDeadline(left > 0 ? static_cast<int>(left) : 1);
    const auto started = std::chrono::steady_clock::now();
    const CXResultCode result = left > 0 ? OrvaneWebService::Fetch(address, body, CXStreamProgressFunction(), allowed)
                                         : CXResultCode(CXResultCode::TimeOut);
    if (result == CXResultCode::TimeOut) {
        // The time the call really had: none when the check's own time was gone, the time it took when
        // a receive time-out ended it before its deadline, else its deadline.
        const long long took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        const int shown = left <= 0 ? 0 : (took < allowed ? static_cast<int>(took) : allowed);
        fprintf(stderr, "checkforpatch: the %s at '%s' timed out (no whole reply within %d ms)\n", what,
                OrvaneWebService::AddressForLog(address).GetCString(), shown);
        fflush(stderr);
    }
    return result.IsOK() ? OrvaneHeadlessCheck::kContinue : OrvaneHeadlessCheck::kError;
}

} // namespace

void OrvaneHeadlessCheck::SetCheckDeadlineForTesting(int ms) { s_checkDeadlineForTesting.store(ms > 0 ? ms : 0); }

CXString OrvaneHeadlessCheck::MakeStreamCheckAddress(const CXString& host, const CXString& username,
                                                     const CXString& password, const CXString& locale,
                                                     const CXString& bundleId)
{
    return OrvaneWebService::MakeStreamCheckAddress(host, username, password, locale, bundleId);
}

CXString OrvaneHeadlessCheck::MakePatchLookupAddress(const CXString& host, const CXString& username,
                                                     const CXString& password, const CXString& streamId,
                                                     const CXString& build, const CXString& locale)
{
    return OrvaneWebService::MakePatchLookupAddress(host, username, password, streamId, build, locale);
}

int OrvaneHeadlessCheck::HandleStreamCheckReply(const CXString& body, CXString& streamId)
{
    const OrvaneWebService::StreamCheckReply reply = OrvaneWebService::ReadStreamCheckReply(body);
    if (reply.outcome == OrvaneWebService::StreamCheckReply::kError) {
        if (reply.error == "invalid-divovera-details" || reply.error == "no-patch-streams" ||
            reply.error == "no-products-owned")
            return kAccountProblem;
        // "login_details_not_received" is an error here too: the check has no user to ask.
        return kError;
    }
    if (reply.outcome != OrvaneWebService::StreamCheckReply::kStreams)
        return kError;
    // Only the default stream counts here; the offered list is the wizard's.
    streamId = reply.defaultStream;
    return streamId.IsEmpty() ? kAccountProblem : kContinue;
}

int OrvaneHeadlessCheck::HandlePatchLookupReply(const CXString& body)
{
    // The check answers only whether a patch exists; it never fetches one, so the addresses a reply
    // names (or leaves out) do not change the answer.
    const OrvaneWebService::PatchLookupReply reply = OrvaneWebService::ReadPatchLookupReply(body);
    switch (reply.outcome) {
    case OrvaneWebService::PatchLookupReply::kNoPatch:
        return kNoPatch;
    case OrvaneWebService::PatchLookupReply::kPatch:
        return kPatchAvailable;
    default:
        return reply.saysPatchExists ? kPatchAvailable : kError;
    }
}

int OrvaneHeadlessCheck::Run(const CXCommandLineArguments& arguments)
{
    const int total = s_checkDeadlineForTesting.load() > 0 ? s_checkDeadlineForTesting.load() : kCheckDeadlineMs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(total);
    if (!g_guiDefaultTarget)
        return kError;

    const DNValueRef config = OrvaneWindowConfiguration::ReadConfigFileAfresh();
    const CXFilePath anchorFile(OrvaneWindowConfiguration::GetConfigString(config, "patch-anchor-file"));
    const CXString bundleId = OrvaneWindowConfiguration::GetConfigString(config, "application-bundle-id");
    const CXString host = OrvaneWindowConfiguration::GetConfigString(config, OrvaneWebService::kHostKey);

    // Without a usable host no request is made (and no address holding the password is ever parsed).
    if (!OrvaneWebService::IsPlainHost(host))
        return kError;

    OrvaneData record;
    record.LoadDataForPatchFilepath(bundleId, g_guiDefaultTarget);
    if (arguments.HasOption("settings"))
        record.ApplyPatchDataOverride(arguments.GetStringOption("settings", CXString()));

    // The build: the hex MD5 of the anchor file, which must be a file (a folder opens but reads
    // nothing).
    CXFilePath anchorPath = g_guiDefaultTarget;
    anchorPath.AddPath(anchorFile);
    struct stat st;
    if (stat(anchorPath, &st) != 0 || !S_ISREG(st.st_mode))
        return kError;
    CXStreamFile anchor;
    if (!anchor.Open(anchorPath, CXStreamFile::OPEN_READ))
        return kError;
    const CXString build = CXMessageDigest::CreateHexMD5(&anchor, anchor.GetSize());
    anchor.Close();
    if (build.IsEmpty())
        return kError;

    if (record.m_streamId.IsEmpty()) {
        CXString body;
        const CXString address =
            MakeStreamCheckAddress(host, record.m_username, record.m_password, g_localeCode, bundleId);
        int code = CallService("stream check", address, body, deadline);
        if (code != kContinue)
            return code;
        code = HandleStreamCheckReply(body, record.m_streamId);
        if (code != kContinue)
            return code;
    }

    CXString body;
    const CXString address =
        MakePatchLookupAddress(host, record.m_username, record.m_password, record.m_streamId, build, g_localeCode);
    const int code = CallService("patch lookup", address, body, deadline);
    if (code != kContinue)
        return code;
    return HandlePatchLookupReply(body);
}
