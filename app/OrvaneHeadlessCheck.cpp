#include "app/OrvaneHeadlessCheck.h"

#include "app/DidedMain.h"
#include "app/OrvaneData.h"
#include "app/OrvaneWindowConfiguration.h"
#include "datanodes/TextConfig.h"
#include "streams/CXHTTPContext.h"
#include "streams/CXStreamFile.h"
#include "streams/CXURI.h"
#include "system/CXMessageDigest.h"

#include <sys/stat.h>

namespace {

CXString Encode(const CXString& text) { return CXURI::Encode(CXStringArgument(text), CXStringArgument("")); }

// The reply's top-level "error" and "good"; parse faults are the reply's problem, judged by its keys.
struct Reply {
    explicit Reply(const CXString& body) : root(TextConfig::FromString(body)) {}
    CXString Text(const char* key) const { return OrvaneWindowConfiguration::GetConfigString(root, key); }
    int Good() const
    {
        if (!root)
            return 0;
        DNIteratorRef entry = root->GetByKey(DNRawData("good"));
        return !entry || entry->IsNULL() ? 0 : entry->GetValue()->AsInt(0);
    }
    DNValueRef root;
};

// A host name or address with an optional port, nothing that could change where the address points
// (a '/', '@' or '?' would move the rest into another part of it).
bool IsPlainHost(const CXString& host)
{
    if (host.IsEmpty())
        return false;
    for (const char* c = host.GetCString(); *c; ++c) {
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                           *c == '.' || *c == '-' || *c == ':' || *c == '[' || *c == ']';
        if (!plain)
            return false;
    }
    return true;
}

// One GET into a text; false when the request failed.
bool Fetch(const CXString& address, CXString& body)
{
    CXURI uri(address);
    if (uri.GetHost().IsEmpty())
        return false;
    CXHTTPContext http;
    return http.PerformGET(uri, body).IsOK();
}

} // namespace

CXString OrvaneHeadlessCheck::MakeStreamCheckAddress(const CXString& host, const CXString& username,
                                                     const CXString& password, const CXString& locale,
                                                     const CXString& bundleId)
{
    return CXString::Fromf("https://%s%s?u=%s&p=%s&loc=%s&id=%s", host.GetCString(), kStreamCheckPath,
                           Encode(username).GetCString(), Encode(password).GetCString(), Encode(locale).GetCString(),
                           Encode(bundleId).GetCString());
}

CXString OrvaneHeadlessCheck::MakePatchLookupAddress(const CXString& host, const CXString& username,
                                                     const CXString& password, const CXString& streamId,
                                                     const CXString& build, const CXString& locale)
{
    return CXString::Fromf("https://%s%s?u=%s&p=%s&stream=%s&build=%s&loc=%s", host.GetCString(), kPatchLookupPath,
                           Encode(username).GetCString(), Encode(password).GetCString(), Encode(streamId).GetCString(),
                           Encode(build).GetCString(), Encode(locale).GetCString());
}

int OrvaneHeadlessCheck::HandleStreamCheckReply(const CXString& body, CXString& streamId)
{
    Reply reply(body);
    const CXString error = reply.Text("error");
    if (error == "invalid-divovera-details" || error == "no-patch-streams" || error == "no-products-owned")
        return kAccountProblem;
    // "login_details_not_received" is an error here too: the check has no user to ask.
    if (!error.IsEmpty())
        return kError;
    if (reply.Good() != 1)
        return kError;
    streamId = reply.Text("default-stream");
    return streamId.IsEmpty() ? kAccountProblem : kContinue;
}

int OrvaneHeadlessCheck::HandlePatchLookupReply(const CXString& body)
{
    Reply reply(body);
    const CXString error = reply.Text("error");
    if (error == "no-patches-available")
        return kNoPatch;
    if (!error.IsEmpty())
        return kError;
    if (reply.Good() != 1)
        return kError;
    // An answer that names no patch to fetch is malformed, not a patch: the wizard could do nothing
    // with it.
    if (reply.Text("patch-control-file").IsEmpty() || reply.Text("patch-data-file").IsEmpty())
        return kError;
    return kPatchAvailable;
}

int OrvaneHeadlessCheck::Run(const CXCommandLineArguments& arguments)
{
    if (!g_guiDefaultTarget)
        return kError;

    const DNValueRef config = OrvaneWindowConfiguration::ReadConfigFileAfresh();
    const CXFilePath anchorFile(OrvaneWindowConfiguration::GetConfigString(config, "patch-anchor-file"));
    const CXString bundleId = OrvaneWindowConfiguration::GetConfigString(config, "application-bundle-id");
    const CXString host = OrvaneWindowConfiguration::GetConfigString(config, "web-service-host");

    // Without a usable host no request is made (and no address holding the password is ever parsed).
    if (!IsPlainHost(host))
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
        if (!Fetch(MakeStreamCheckAddress(host, record.m_username, record.m_password, g_localeCode, bundleId), body))
            return kError;
        int code = HandleStreamCheckReply(body, record.m_streamId);
        if (code != kContinue)
            return code;
    }

    CXString body;
    if (!Fetch(MakePatchLookupAddress(host, record.m_username, record.m_password, record.m_streamId, build,
                                      g_localeCode),
               body))
        return kError;
    return HandlePatchLookupReply(body);
}
