#include "app/OrvaneHeadlessCheck.h"

#include "app/DidedMain.h"
#include "app/OrvaneData.h"
#include "app/OrvaneWebService.h"
#include "app/OrvaneWindowConfiguration.h"
#include "streams/CXStreamFile.h"
#include "system/CXMessageDigest.h"

#include <sys/stat.h>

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
        if (!OrvaneWebService::Fetch(MakeStreamCheckAddress(host, record.m_username, record.m_password, g_localeCode,
                                                            bundleId),
                                     body)
                 .IsOK())
            return kError;
        int code = HandleStreamCheckReply(body, record.m_streamId);
        if (code != kContinue)
            return code;
    }

    CXString body;
    if (!OrvaneWebService::Fetch(MakePatchLookupAddress(host, record.m_username, record.m_password, record.m_streamId,
                                                        build, g_localeCode),
                                 body)
             .IsOK())
        return kError;
    return HandlePatchLookupReply(body);
}
