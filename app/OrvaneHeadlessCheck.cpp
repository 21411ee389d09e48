#include "app/OrvaneHeadlessCheck.h"
#include "system/CXSystemCall.h"

#include "app/DidedMain.h"
#include "app/OrvaneData.h"
#include "app/OrvaneWebService.h"
#include "app/OrvaneWindowConfiguration.h"
#include "worker/OrvaneInstalledProduct.h"
#include "streams/CXSSLContext.h"
#include "streams/CXStreamFile.h"
#include "system/CXDataFilePath.h"
#include "system/CXLocalisedString.h"
#include "system/CXMessageDigest.h"

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> s_checkDeadlineForTesting{0};

// The certificates the web service's certificate must chain to, in the data folder.
constexpr const char* kTrustStoreFileName = "openssl.crt";

// Ends the check with code and, for an error or an account problem, the one line on the standard
// error that says why (an unattended caller learns what to mend). The line never holds a secret:
// addresses are shown without their query, the account never.
int Say(int code, const CXString& why)
{
    if (code != OrvaneHeadlessCheck::kNoPatch && code != OrvaneHeadlessCheck::kPatchAvailable && !why.IsEmpty()) {
        // One line: a path with a line end or an escape sequence in it is shown escaped.
        fprintf(stderr, "%s: %s\n", GetProgramName(), EscapeForTerminal(std::string(why.GetCString(), why.GetLength())).c_str());
        fflush(stderr);
    }
    return code;
}

// One call of the web service within what is left of the check's own deadline. kContinue when the
// reply arrived; kError otherwise, with one line on the standard error naming the call and why it
// failed (the address is shown without its query).
// whatKey and what: the call's name for the user's sentence, as a text key and its English form.
int CallService(const char* whatKey, const char* whatInEnglish, const CXString& address, CXString& body,
                std::chrono::steady_clock::time_point checkDeadline)
{
    const CXString what = CXLocalisedStringOr(whatKey, whatInEnglish);
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(checkDeadline -
                                                                                 std::chrono::steady_clock::now())
                               .count();
    const int allowed = OrvaneWebService::GetExchangeDeadline(left > 0 ? static_cast<int>(left) : 1);
    const auto started = std::chrono::steady_clock::now();
    CXString detail;
    CXHTTPContext::Failure failure;
    const CXResultCode result =
        left > 0 ? OrvaneWebService::Fetch(address, body, CXStreamProgressFunction(), allowed, &detail, &failure)
                 : CXResultCode(CXResultCode::TimeOut);
    if (result.IsOK())
        return OrvaneHeadlessCheck::kContinue;
    const CXString shown = OrvaneWebService::AddressForLog(address);
    failure.result = result;
    const long long took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // Ended before its deadline by a part that names itself (the name lookup): that part is the cause.
    const bool namedPart = left > 0 && took < allowed && failure.stage == CXHTTPContext::Stage::kLookup;
    if (result == CXResultCode::TimeOut && !namedPart) {
        // The time the call really had: none when the check's own time was gone, the time it took when
        // a receive time-out ended it before its deadline, else its deadline.
        const int hadMs = left <= 0 ? 0 : (took < allowed ? static_cast<int>(took) : allowed);
        return Say(OrvaneHeadlessCheck::kError,
                   CXString::Fromf("%s%s%s",
                                   CXLocalisedStringOr("$orvane_headless_call_timed_out",
                                                       "the $1 at '$2' timed out (no whole reply within $3 ms)", what,
                                                       shown, static_cast<long long>(hadMs))
                                       .GetCString(),
                                   detail.IsEmpty() ? "" : ": ", detail.GetCString()));
    }
    // What happened, in the words the pages and the log use: the status the server answered, the
    // certificate's fault as OpenSSL gave it, a connection that could not be made.
    return Say(OrvaneHeadlessCheck::kError,
               CXLocalisedStringOr("$orvane_headless_call_failed", "the $1 at '$2' failed: $3", what, shown,
                                   CXHTTPContext::DescribeFailure(failure)));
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

namespace {

// A service's error word as the line names it: what stands before a query string, of the characters a
// word or code is made of, without a part that carries a value ("p=..."), at most 64 of them; "?"
// when nothing of that is left. A service that echoes the request back must not put its account or
// password on the terminal or into a log.
CXString ShownServiceError(const CXString& error)
{
    std::string shown;
    std::string part;
    bool valued = false;
    auto endPart = [&]() {
        if (!valued && !part.empty())
            shown += (shown.empty() ? "" : " ") + part;
        part.clear();
        valued = false;
    };
    for (const char* c = error.GetCString(); *c && *c != '?' && *c != '#'; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (isalnum(byte) || byte == '-' || byte == '_' || byte == '.' || byte == ':')
            part += static_cast<char>(byte);
        else if (byte == '=')
            valued = true;
        else
            endPart();
    }
    endPart();
    if (shown.size() > 64)
        shown = shown.substr(0, 64) + "...";
    return CXString(shown.empty() ? "?" : shown.c_str());
}

} // namespace

int OrvaneHeadlessCheck::HandleStreamCheckReply(const CXString& body, CXString& streamId, CXString* why)
{
    CXString ignored;
    CXString& reason = why ? *why : ignored;
    const OrvaneWebService::StreamCheckReply reply = OrvaneWebService::ReadStreamCheckReply(body);
    if (reply.outcome == OrvaneWebService::StreamCheckReply::kError) {
        if (reply.error == "invalid-divovera-details") {
            reason = CXLocalisedStringOr("$orvane_headless_account_refused",
                                         "the web service refused the account saved for the target ($1)", reply.error);
            return kAccountProblem;
        }
        if (reply.error == "no-patch-streams" || reply.error == "no-products-owned") {
            reason = CXLocalisedStringOr("$orvane_headless_no_stream",
                                         "the account offers no release stream for this product ($1)", reply.error);
            return kAccountProblem;
        }
        // "login_details_not_received": the service got no account at all (none is saved and none was
        // given). Unlike a refused account it is an error of the check's own use, not of the account.
        if (reply.error == "login_details_not_received") {
            reason = CXLocalisedStringOr("$orvane_headless_no_account",
                                         "no account is saved for the target (the stream check answered $1)",
                                         reply.error);
            // Root that acts for nobody reads root's own record, not the user's: the cause is said with it.
            if (const CXString nobody = CXSystemCall::WhyRootActsForNobody(); !nobody.IsEmpty())
                reason = CXString::Fromf("%s. %s", reason.GetCString(), nobody.GetCString());
            return kError;
        }
        reason = CXLocalisedStringOr("$orvane_headless_stream_error", "the stream check answered an error ($1)",
                                     ShownServiceError(reply.error));
        return kError;
    }
    if (reply.outcome != OrvaneWebService::StreamCheckReply::kStreams) {
        reason = CXLocalisedStringOr("$orvane_headless_stream_not_understood", "the stream check's reply is not understood");
        return kError;
    }
    // Only the default stream counts here; the offered list is the wizard's.
    streamId = reply.defaultStream;
    if (streamId.IsEmpty()) {
        reason = CXLocalisedStringOr("$orvane_headless_no_default_stream", "the account has no default release stream");
        return kAccountProblem;
    }
    return kContinue;
}

int OrvaneHeadlessCheck::HandlePatchLookupReply(const CXString& body, CXString* why)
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
        if (reply.saysPatchExists)
            return kPatchAvailable;
        if (why)
            *why = reply.outcome == OrvaneWebService::PatchLookupReply::kError
                       ? CXLocalisedStringOr("$orvane_headless_lookup_error", "the patch lookup answered an error ($1)",
                                             ShownServiceError(reply.error))
                       : CXLocalisedStringOr("$orvane_headless_lookup_not_understood",
                                             "the patch lookup's reply is not understood");
        return kError;
    }
}

int OrvaneHeadlessCheck::Run(const CXCommandLineArguments& arguments)
{
    const int total = s_checkDeadlineForTesting.load() > 0 ? s_checkDeadlineForTesting.load() : kCheckDeadlineMs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(total);
    // What it says, it says in the user's language, when the configuration was read whole: the
    // configuration the start read (dided_ProcessArgv), with its texts. A target that is missing is
    // named before anything of the program's own is judged.
    const CXString damage = OrvaneWindowConfiguration::GetConfigDamage();
    const DNValueRef config = OrvaneWindowConfiguration::GetConfigRoot();
    const bool usable = OrvaneWindowConfiguration::IsUsableConfiguration(config);
    if (!g_guiDefaultTarget)
        return Say(kError, CXLocalisedStringOr("$orvane_headless_no_target",
                                               "--checkforpatch needs the product's folder: --target=PATH"));
    struct stat target;
    if (stat(g_guiDefaultTarget.c_str(), &target) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return Say(kError, CXLocalisedStringOr("$orvane_headless_target_missing",
                                               "no installed product in '$1': the folder does not exist",
                                               g_guiDefaultTarget));

    const CXFilePath anchorFile(OrvaneWindowConfiguration::GetConfigString(config, "patch-anchor-file"));
    const CXString bundleId = OrvaneWindowConfiguration::GetConfigString(config, "application-bundle-id");
    const CXString host = OrvaneWindowConfiguration::GetConfigString(config, OrvaneWebService::kHostKey);

    // A configuration without its product's identity, or without a usable host, is damaged: nothing is
    // read or written for it, and no request is made (no address holding the password is ever parsed).
    if (!usable)
        return Say(kError, OrvaneWindowConfiguration::DescribeDamage(damage));
    // The trust store must be a regular file (a FIFO would hold the check; none refuses every server).
    {
        const int fd = open(GetDataFilePath(kTrustStoreFileName), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        const bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (fd >= 0)
            close(fd);
        if (!regular)
            return Say(kError, OrvaneWindowConfiguration::DescribeDamage(CXLocalisedStringOr(
                                   "$orvane_config_trust_store_missing", "data/$1 is missing or not a regular file",
                                   kTrustStoreFileName)));
        // One that holds no whole certificate (empty, cut, binary, a key) would refuse every server, and
        // the refusal would be blamed on the server.
        CXSSLContext trust(0);
        if (trust.LoadDefaultVerifyPaths() != CXResultCode::OK)
            return Say(kError, OrvaneWindowConfiguration::DescribeDamage(CXLocalisedStringOr(
                                   "$orvane_config_trust_store_unreadable",
                                   "the trust store data/$1 cannot be read: it holds no whole certificate in PEM form",
                                   kTrustStoreFileName)));
    }
    // The check needs a host, which a usable configuration may leave out (an installation needs none).
    if (!OrvaneWebService::IsPlainHost(host))
        return Say(kError,
                   OrvaneWindowConfiguration::DescribeDamage(OrvaneWindowConfiguration::DescribeHostDamage(host)));

    // Read only: the check stores nothing, not even the settings folder or its lock file.
    OrvaneData record;
    record.PeekDataForPatchFilepath(bundleId, g_guiDefaultTarget);
    if (arguments.HasOption("settings"))
        record.ApplyPatchDataOverride(arguments.GetStringOption("settings", CXString()));

    // The build: the hex MD5 of the anchor file, which must be a regular file (a folder opens but reads
    // nothing, a FIFO would never end).
    CXFilePath anchorPath = g_guiDefaultTarget;
    anchorPath.AddPath(anchorFile);
    // Said with the system's own cause: a link loop, a missing file, a folder in its place.
    // A folder that holds the product (a disk's mount root) is answered with the folder to name instead.
    const auto noBuild = [&](const CXString& cause) {
        return OrvaneInstalledProduct::WithProductInside(
            CXLocalisedStringOr("$orvane_headless_no_build", "no installed product in '$1': its file '$2' cannot be read ($3)",
                                g_guiDefaultTarget, anchorFile, cause),
            g_guiDefaultTarget, OrvaneWindowConfiguration::GetConfigString(config, "installation-folder-name"), anchorFile);
    };
    const int fd = open(anchorPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0)
        return Say(kError, noBuild(CXLocalisedErrnoText(errno)));
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const CXString cause = S_ISDIR(st.st_mode) ? CXLocalisedErrnoText(EISDIR)
                                                   : CXLocalisedResultText(CXResultCode::WrongFormat);
        close(fd);
        return Say(kError, noBuild(cause));
    }
    CXStreamFile anchor;
    if (!anchor.AdoptDescriptor(fd, CXStreamFile::OPEN_READ))
        return Say(kError, noBuild(CXLocalisedCauseText(anchor.GetLastResult(), anchor.GetLastError())));
    const CXString build = CXMessageDigest::CreateHexMD5(&anchor, anchor.GetSize());
    anchor.Close();
    if (build.IsEmpty())
        return Say(kError, noBuild(CXLocalisedCauseText(anchor.GetLastResult(), anchor.GetLastError())));

    if (record.m_streamId.IsEmpty()) {
        CXString body;
        const CXString address =
            MakeStreamCheckAddress(host, record.m_username, record.m_password, g_localeCode, bundleId);
        int code = CallService("$orvane_headless_stream_check", "stream check", address, body, deadline);
        if (code != kContinue)
            return code;
        CXString why;
        code = HandleStreamCheckReply(body, record.m_streamId, &why);
        if (code != kContinue)
            return Say(code, why);
    }

    CXString body;
    const CXString address =
        MakePatchLookupAddress(host, record.m_username, record.m_password, record.m_streamId, build, g_localeCode);
    const int code = CallService("$orvane_headless_patch_lookup", "patch lookup", address, body, deadline);
    if (code != kContinue)
        return code;
    CXString why;
    const int answer = HandlePatchLookupReply(body, &why);
    return Say(answer, why);
}
