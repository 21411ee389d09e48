#include "worker/OrvaneWorker.h"

#include "worker/OrvaneElevation.h"
#include "worker/OrvaneInstalledProduct.h"
#include "worker/OrvaneRootRules.h"
#include "worker/OrvaneSelfDeletion.h"
#include "worker/OrvaneWorkerProtocol.h"
#include "concurrency/CXWorkerHost.h"
#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"
#include "datanodes/TextConfig.h"
#include "foundation/CXDebug.h"
#include "patch/OrvaneInstallationOwnFiles.h"
#include "patch/OrvanePatchSegments.h"
#include "patch/OrvaneRemovalRecord.h"
#include "patch/OrvaneTask_ApplyFilePatches.h"
#include "patch/OrvaneTask_Uninstall.h"
#include "patch/PatchOperation.h"
#include "platform/posix/CXDescriptorWrite.h"
#include "platform/posix/CXPasswordEntry.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXScopedFileIdentity.h"
#include "streams/CXStreamFile.h"
#include "streams/CXURI.h"
#include "system/CXConfinedFolder.h"
#include "system/CXDataFilePath.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"
#include "system/CXSystemCall.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kConfigFileName = OrvaneWorker::kConfigFileName;
// How often a record whose fraction alone changed goes out: the wizard's page looks 60 times a
// second, so a line every 10 ms keeps its bar as current as the task itself would.
constexpr auto kProgressInterval = std::chrono::milliseconds(10);

bool s_invokingUserSet = false;
int s_startWaitForTesting = 0;
uid_t s_invokingUser = 0;

std::string Text(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }
CXString Make(const std::string& text) { return CXString(text.data(), static_cast<unsigned long>(text.size())); }

// The worker's own configuration, from its application folder.
struct Configuration {
    DNValueRef root;
    CXString bundleId;
    CXString anchor;
    CXString folderName;
    CXString webServiceHost;
    CXString controlFile;
    CXString dataFile;
    bool isInstallation = false;
};

DNValueRef GetValue(const DNValueRef& root, const char* key)
{
    DNIteratorRef entry = root->GetByKey(DNRawData(key));
    if (!entry || entry->IsNULL())
        return DNValue::GetNULLRef();
    return entry->GetValue();
}

} // namespace

DNValueRef OrvaneWorker::ReadConfigurationAndTexts()
{
    // Its values are read through the data-node translators ("patch-is-installation 1" is a text
    // taken as a truth value): made here, so that every reader (the worker's run, its check of a
    // target in root's half, the launcher) reads the same values.
    DNTranslatorInit();
    // The same reading as the wizard's: a regular file, within its length limit, ending cleanly.
    DNValueRef root = TextConfig::ReadWholeFile(GetDataFilePath(kConfigFileName), kMaximumConfigFileLength);
    if (!root || root->Count() == 0)
        return root;
    // The texts of the user's language over the English ones, as the wizard loads them.
    DNValueRef locales = GetValue(root, "locales");
    std::vector<CXString> codes;
    for (DNIteratorRef it = locales->GetFirst(); it && !it->IsNULL(); it->Inc())
        codes.push_back(it->GetKey()->AsString(CXString()));
    const std::vector<CXString> preferred = CXSystemCall::GetSystemPreferredLanguages(codes);
    const CXString language = preferred.empty() ? CXString("en") : preferred.front();
    if (language != "en")
        CXLocalisedStringLoad(nullptr, GetValue(locales, "en"));
    CXLocalisedStringLoad(nullptr, GetValue(locales, language.GetCString()));
    return root;
}

namespace {

bool ReadConfiguration(Configuration& config)
{
    config.root = OrvaneWorker::ReadConfigurationAndTexts();
    if (!config.root || config.root->Count() == 0)
        return false;
    config.bundleId = GetValue(config.root, "application-bundle-id")->AsString(CXString());
    config.anchor = GetValue(config.root, "patch-anchor-file")->AsString(CXString());
    config.folderName = GetValue(config.root, "installation-folder-name")->AsString(CXString());
    config.webServiceHost = GetValue(config.root, "web-service-host")->AsString(CXString());
    config.controlFile = GetValue(config.root, "patch-control-file")->AsString(CXString());
    config.dataFile = GetValue(config.root, "patch-data-file")->AsString(CXString());
    config.isInstallation = GetValue(config.root, "patch-is-installation")->AsBool(false);
    return true;
}

uid_t InvokingUser() { return s_invokingUserSet ? s_invokingUser : GetInvokingUserID(); }

// The channel to the wizard: whole lines out, and whether the wizard is still there.
class Channel {
public:
    Channel(int in, int out) : m_in(in), m_out(out) {}

    // Whole lines, also from the task's thread (its commit), one at a time.
    bool Send(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(m_sending);
        if (m_gone)
            return false;
        if (!CXWriteAll(m_out, line)) {
            m_gone = true; // EPIPE: nobody reads any more
            return false;
        }
        return true;
    }
    // Waits up to timeout for input and hands out the complete lines; false once the input has
    // ended or failed (the wizard is gone, or said something that is not a line).
    bool Receive(int timeoutMs, std::vector<std::vector<std::string>>& lines)
    {
        lines.clear();
        if (m_gone)
            return false;
        pollfd p = {m_in, POLLIN, 0};
        const int ready = poll(&p, 1, timeoutMs);
        if (ready < 0 && errno != EINTR)
            return Lost();
        if (ready > 0) {
            char buffer[4096];
            const ssize_t n = read(m_in, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR)
                return true;
            if (n <= 0)
                return Lost();
            m_reader.Add(buffer, static_cast<size_t>(n));
        }
        std::string line;
        while (m_reader.Next(line)) {
            std::vector<std::string> fields;
            if (!OrvaneWorkerProtocol::Decode(line, fields))
                return Lost();
            lines.push_back(std::move(fields));
        }
        return m_reader.Failed() ? Lost() : true;
    }
    bool IsGone() const { return m_gone; }
    int GetIn() const { return m_in; }
    int GetOut() const { return m_out; }

private:
    bool Lost()
    {
        m_gone = true;
        return false;
    }

    int m_in;
    int m_out;
    std::mutex m_sending;
    std::atomic<bool> m_gone{false};
    OrvaneWorkerProtocol::LineReader m_reader;
};

int Refuse(Channel& channel, const CXString& text)
{
    CXDebugPrint("orvane-patcher-worker> refused: %s", text.GetCString());
    (void)channel.Send(OrvaneWorkerProtocol::Encode({"refused", Text(text)}));
    return OrvaneWorker::kExitRefused;
}

CXString PathText(const CXFilePath& path) { return CXShownName(path); }

// The refusal of a run whose own configuration cannot be read.
CXString NoConfiguration()
{
    return CXLocalisedStringOr("$orvane_worker_no_configuration", "The program's configuration '$1' cannot be read.",
                               PathText(GetDataFilePath(kConfigFileName)));
}

// An argument as a line may show it: control bytes become '?', and a long one is cut.
std::string Printable(std::string text)
{
    if (text.size() > 200)
        text = text.substr(0, 200) + "...";
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

// The file-system identity of the invoking user: the user, the user's group and supplementary
// groups as the account database names them (a user without an account has the private group of
// the same number and no other).
typedef CXScopedFileIdentity::Identity FileIdentity;

FileIdentity InvokingIdentity() { return CXScopedFileIdentity::OfUser(InvokingUser()); }

} // namespace

void OrvaneWorker::TakeRootsOwnPlaces()
{
    MakeRootsEnvironment(CXRootEnvironment::NoWindow);
    umask(022);
}

CXString OrvaneWorker::ParseArguments(int argc, const char* const* argv, Options& options)
{
    options = Options();
    bool hasTarget = false, hasStage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i] ? argv[i] : "";
        const bool takesValue = argument == "--target" || argument == "--escalationstage";
        if (takesValue && i + 1 >= argc)
            return CXLocalisedStringOr("$orvane_worker_missing_value", "The option '$1' needs a value.", Make(argument));
        if (argument == "--target" && !hasTarget) {
            options.target = CXFilePath(argv[++i]);
            hasTarget = true;
        } else if (argument == "--escalationstage" && !hasStage) {
            const std::string value = argv[++i];
            if (value != "1" && value != "2")
                return CXLocalisedStringOr("$orvane_worker_bad_stage", "The stage '$1' is not one the worker runs.",
                                           Make(value));
            options.stage = value[0] - '0';
            hasStage = true;
        } else if (argument == "--uninstall" && !options.uninstall) {
            options.uninstall = true;
        } else if (argument == "--selfdeleteonexit" && !options.selfDelete) {
            options.selfDelete = true;
        } else {
            return CXLocalisedStringOr("$orvane_worker_bad_argument", "The argument '$1' is not accepted.",
                                       Make(Printable(argument)));
        }
    }
    if (!hasTarget || !hasStage)
        return CXLocalisedStringOr("$orvane_worker_missing_argument", "The worker needs --target and --escalationstage.");
    return CXString();
}

std::vector<CXString> OrvaneWorker::MakeArguments(const CXFilePath& target, int32_t stage, bool uninstall, bool selfDelete)
{
    std::vector<CXString> arguments = {"--target", target.AsString(), "--escalationstage", CXString::Fromf("%d", stage)};
    if (uninstall)
        arguments.push_back("--uninstall");
    if (selfDelete)
        arguments.push_back("--selfdeleteonexit");
    return arguments;
}

// Opening the target is the one place to change when the target is handed to the task as a
// descriptor rather than a path. The rules are root's (OrvaneRootRules), the same the wizard run as
// root applies: a folder whose product files are gone is taken as an uninstall cut short only on
// root's own note of the removal.
CXString OrvaneWorker::OpenTarget(const CXFilePath& target, bool installing, bool uninstall, const CXString& anchor,
                                  OrvaneTargetFolder& folder)
{
    const OrvaneRootRules::Use use = installing ? OrvaneRootRules::Use::Installation
                                                : (uninstall ? OrvaneRootRules::Use::Uninstall : OrvaneRootRules::Use::Patch);
    // A read-only disk is said as such, whatever else root's rules would find there.
    if (const CXString readOnly = OrvaneElevation::ReadOnlyDiskRefusal(target, uninstall); !readOnly.IsEmpty())
        return readOnly;
    return OrvaneRootRules::OpenTarget(target, use, anchor, InvokingUser(), folder);
}

CXString OrvaneWorker::CheckAddress(const CXString& address, const CXString& webServiceHost, const CXFilePath& dataFolder)
{
    const CXURI uri(address);
    const CXString shown = uri.GetStringForLog();
    const CXString refusal = CXLocalisedStringOr(
        "$orvane_worker_address_refused",
        "The address '$1' is refused: only https: addresses on the web service's host, or files of the program's own "
        "data folder, are used.",
        shown);
    if (uri.GetScheme() == "https") {
        if (webServiceHost.IsEmpty())
            return refusal;
        const CXURI service(CXString("https://") + webServiceHost + "/");
        std::string host = Text(uri.GetHost()), wanted = Text(service.GetHost());
        for (std::string* text : {&host, &wanted})
            for (char& c : *text)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // No port is https's own, 443: "host" and "host:443" name the same place.
        auto port = [](const CXURI& address) { return address.GetPortNumber() ? address.GetPortNumber() : 443; };
        if (host.empty() || host != wanted || port(uri) != port(service))
            return refusal;
        return CXString();
    }
    if (uri.GetScheme() == "file") {
        const CXFilePath file = uri.GetLocalFilePath();
        char real[PATH_MAX], base[PATH_MAX];
        if (!file || !realpath(file.c_str(), real) || !realpath(dataFolder.c_str(), base))
            return refusal;
        const std::string text(real), prefix = std::string(base) + "/";
        if (text.compare(0, prefix.size(), prefix) != 0 || strcmp(real, file.c_str()) != 0)
            return refusal;
        return CXString();
    }
    return refusal;
}

// A segment file the user chose is data the user could read anyway, and nothing more: the worker
// must not become the way to read what only root may (another user's files, /etc/shadow) into a
// target. The simplest rule that holds is to let the kernel judge the open as it would judge the
// user's own: the open runs with the user's file-system identity, so search rights on every folder
// above, the file's mode bits and its access lists all count as for the user. No link is followed on
// the way (root follows none, whoever laid it), the open does not wait for a writer (a FIFO would
// hold the task for ever), and what opened must be a regular file (a device's contents are no
// segment). What is read is then still checked as every segment is (header, and the joined data's
// digest against the control file).
CXString OrvaneWorker::OpenUserFile(const CXFilePath& path, CXStreamFile& file)
{
    file.Close();
    const std::string text = path ? std::string(path.c_str()) : std::string();
    const CXString shown = CXShownName(Make(Printable(text)));
    if (!OrvaneRootRules::IsPlainAbsolutePath(text))
        return CXLocalisedStringOr("$orvane_worker_user_file_not_plain",
                                   "The file '$1' is not an absolute path without '.' or '..'.", shown);
    // Its folder with no link anywhere on the way, then the file in it: only a regular file, opened
    // without waiting (a FIFO cannot hold the worker).
    const size_t slash = text.rfind('/');
    const CXFilePath folderPath(slash == 0 ? std::string("/").c_str() : text.substr(0, slash).c_str());
    const std::string name = text.substr(slash + 1);
    CXConfinedFolder folder;
    CXResultCode result = CXResultCode::AccessDenied;
    int fd = -1;
    {
        const FileIdentity identity = InvokingIdentity();
        // Root opening for root needs no other identity; anybody else opens only as the user.
        CXScopedFileIdentity as(identity.user, identity.group, identity.groups);
        if (as) {
            result = folder.OpenWithoutLinks(folderPath);
            if (result.IsOK())
                result = folder.OpenFile(name.c_str(), O_RDONLY | O_NOCTTY, 0, fd);
        }
    }
    if (fd < 0) {
        CXDebugPrint("OrvaneWorker> '%s' not opened as the user: result %d", text.c_str(), result.GetCode());
        if (folder.WasRefused())
            return CXLocalisedStringOr("$orvane_worker_user_file_link", "The file '$1' is reached through a link.",
                                       shown);
        if (result == CXResultCode::AccessDenied)
            return CXLocalisedStringOr("$orvane_worker_user_file_denied", "You may not read the file '$1'.", shown);
        if (result == CXResultCode::WrongFormat)
            return CXLocalisedStringOr("$orvane_worker_user_file_not_regular", "The file '$1' is not a regular file.",
                                       shown);
        return CXLocalisedStringOr("$orvane_worker_user_file_not_opened", "The file '$1' cannot be opened.", shown);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return CXLocalisedStringOr("$orvane_worker_user_file_not_opened", "The file '$1' cannot be opened.", shown);
    }
    if (!file.AdoptDescriptor(fd, CXStreamFile::OPEN_READ))
        return CXLocalisedStringOr("$orvane_worker_user_file_not_opened", "The file '$1' cannot be opened.", shown);
    return CXString();
}

void OrvaneWorker::SetStartWaitForTesting(int milliseconds) { s_startWaitForTesting = milliseconds; }

void OrvaneWorker::SetInvokingUserForTesting(int64_t uid)
{
    s_invokingUserSet = uid >= 0;
    s_invokingUser = static_cast<uid_t>(uid);
}

namespace {

// The task's questions for a missing segment file, asked of the wizard. The engine runs the prompt
// as a job of the main queue, which RunTask drains on its own thread (the worker's main thread): the
// job says "segment" and reads the wizard's lines until the answer. Lines that come with or after the
// answer wait in pending for RunTask.
struct SegmentQuestions {
    std::mutex lock;
    CXFilePath lastAnswer;    // the file the wizard named last
    CXFilePath lastRefused;   // the last file OpenUserFile refused, and why
    CXString refusal;
    std::deque<std::vector<std::string>> pending; // RunTask's thread only
    bool cancelled = false;                       // RunTask's thread only
};

// Follows one line of the wizard's that is not the answer to a question; false for "cancel".
bool FollowLine(const std::vector<std::string>& line, OrvaneTask& task)
{
    if (line.size() == 2 && line[0] == "retry" && (line[1] == "1" || line[1] == "0")) {
        task.SetRetryResponse(line[1] == "1");
    } else if (line.size() == 1 && line[0] == "cancel") {
        task.CancelTask();
        return false;
    }
    return true;
}

CXFilePath AskForSegment(Channel& channel, OrvaneTask* task, SegmentQuestions& questions, unsigned int number)
{
    // Once the task is being ended it is not touched here any more.
    if (questions.cancelled || channel.IsGone())
        return CXFilePath();
    CXString note;
    {
        std::lock_guard<std::mutex> guard(questions.lock);
        if (questions.lastAnswer && questions.lastAnswer == questions.lastRefused)
            note = questions.refusal;
    }
    if (!channel.Send(OrvaneWorkerProtocol::Encode({"segment", std::to_string(number), Text(note)})))
        return CXFilePath();
    std::vector<std::vector<std::string>> lines;
    for (;;) {
        const bool present = channel.Receive(-1, lines);
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::vector<std::string>& line = lines[i];
            if (line[0] != "segment" || line.size() > 2) {
                if (!FollowLine(line, *task)) {
                    questions.cancelled = true;
                    return CXFilePath();
                }
                continue;
            }
            // The answer: what follows it is RunTask's.
            questions.pending.insert(questions.pending.end(), lines.begin() + static_cast<long>(i) + 1, lines.end());
            if (line.size() == 1 || line[1].empty())
                return CXFilePath(); // the user chose none: the join ends as cancelled
            const CXFilePath chosen(line[1].c_str());
            std::lock_guard<std::mutex> guard(questions.lock);
            questions.lastAnswer = chosen;
            return chosen;
        }
        if (!present)
            return CXFilePath(); // RunTask sees the wizard gone next
    }
}

// Ends the task: its destructor cancels what still runs, waits for the rollback and writes the log.
// It runs on a thread of its own while this one keeps draining the main queue, where a question the
// task asked last may still wait (answered at once now: nobody is asked any more).
void EndTask(std::unique_ptr<OrvaneTask>& task, SegmentQuestions& questions)
{
    questions.cancelled = true;
    std::atomic<bool> ended{false};
    std::thread ender([&task, &ended] {
        task.reset();
        ended = true;
    });
    while (!ended) {
        CXWorkerHost::GetSingleton()->Idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ender.join();
    CXWorkerHost::GetSingleton()->Idle();
}

// Starts the task and runs it until it ends, reporting to the wizard and following its answers.
// Answers the exit code; a wizard that goes away cancels the task, which rolls back when it is
// destroyed.
int RunTask(Channel& channel, std::unique_ptr<OrvaneTask> task, const std::function<void(bool succeeded)>& afterEnd)
{
    using Clock = std::chrono::steady_clock;
    SegmentQuestions questions;
    // A built-in patch that misses a segment file asks the wizard for it, and what the user names is
    // opened only as the user could open it.
    SetPatchSegmentPromptFunction([&channel, running = task.get(), &questions](unsigned int number, const CXString&) {
        return AskForSegment(channel, running, questions, number);
    });
    SetPatchSegmentOpenFunction([&questions](const CXFilePath& path, CXStreamFile& file) {
        const CXString refusal = OrvaneWorker::OpenUserFile(path, file);
        if (refusal.IsEmpty())
            return true;
        std::lock_guard<std::mutex> guard(questions.lock);
        questions.lastRefused = path;
        questions.refusal = refusal;
        return false;
    });
    struct Unregister {
        ~Unregister()
        {
            SetPatchSegmentPromptFunction(PatchSegmentPromptFunction());
            SetPatchSegmentOpenFunction(PatchSegmentOpenFunction());
        }
    } unregister;
    // Released only now: its thread may look for a segment at once.
    task->StartTask();

    OrvaneTask::ProgressInfo sent;
    bool sentAny = false;
    Clock::time_point sentAt;
    std::vector<std::vector<std::string>> lines;
    for (;;) {
        const bool present = channel.Receive(5, lines);
        lines.insert(lines.begin(), questions.pending.begin(), questions.pending.end());
        questions.pending.clear();
        for (const std::vector<std::string>& line : lines)
            if (!FollowLine(line, *task))
                questions.cancelled = true;
        if (!present) {
            CXDebugPrint("orvane-patcher-worker> the wizard is gone: cancelling");
            EndTask(task, questions);
            return OrvaneWorker::kExitFailed;
        }
        // The task's questions for segment files.
        CXWorkerHost::GetSingleton()->Idle();
        OrvaneTask::ProgressInfo info;
        task->GetTaskProgress(info);
        // A task that has not begun yet has nothing to tell: to the page "not started" would end it.
        if (info.state == OrvaneTask::ProgressInfo::STATE_NOT_STARTED)
            continue;
        const bool done = info.state == OrvaneTask::ProgressInfo::STATE_SUCCEEDED ||
                          info.state == OrvaneTask::ProgressInfo::STATE_FAILED;
        const bool changed = !sentAny || info.state != sent.state || info.status != sent.status ||
                             info.error != sent.error || info.detail != sent.detail;
        const Clock::time_point now = Clock::now();
        if (changed || done || (info.progress != sent.progress && now - sentAt >= kProgressInterval)) {
            if (!channel.Send(OrvaneWorkerProtocol::EncodeProgress(info)) && !done) {
                EndTask(task, questions);
                return OrvaneWorker::kExitFailed;
            }
            sent = info;
            sentAny = true;
            sentAt = now;
        }
        if (done) {
            EndTask(task, questions); // the log is written before the wizard hears the end
            if (afterEnd)
                afterEnd(info.state == OrvaneTask::ProgressInfo::STATE_SUCCEEDED);
            (void)channel.Send(OrvaneWorkerProtocol::Encode({"end", std::to_string(info.state)}));
            return info.state == OrvaneTask::ProgressInfo::STATE_SUCCEEDED ? OrvaneWorker::kExitSucceeded
                                                                            : OrvaneWorker::kExitFailed;
        }
    }
}

// Reads the wizard's lines until its "start", taking the patch addresses it hands over before it
// (when asked for). False when the wizard cancelled or left before the start: nothing was done.
bool WaitForStart(Channel& channel, CXString* control, CXString* data)
{
    std::vector<std::vector<std::string>> lines;
    const int bound = s_startWaitForTesting > 0 ? s_startWaitForTesting : OrvaneWorker::kStartWaitMilliseconds;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
    for (bool started = false; !started;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            CXDebugPrint("orvane-patcher-worker> no \"start\" within %d ms: nothing done", bound);
            return false;
        }
        if (!channel.Receive(static_cast<int>(left), lines))
            return false;
        for (const std::vector<std::string>& line : lines) {
            if (line.size() == 2 && (line[0] == "control" || line[0] == "data") && !started) {
                if (control && data)
                    (line[0] == "control" ? *control : *data) = Make(line[1]);
            } else if (line.size() == 1 && line[0] == "start") {
                started = true;
            } else if (line.size() == 1 && line[0] == "cancel") {
                return false;
            }
        }
    }
    return true;
}

// An uninstall cut short after the product's folder went leaves root's menu entry for a folder that
// is gone, which the user's instance may not remove. The worker removes that entry and nothing else
// (see OrvaneInstalledProduct::RemoveRootsLeftoverEntry) and ends as an uninstall that succeeded.
int FinishLeftoverEntry(Channel& channel, const Configuration& config, const CXFilePath& target)
{
    if (!WaitForStart(channel, nullptr, nullptr))
        return OrvaneWorker::kExitFailed;
    const CXString refusal = OrvaneInstalledProduct::RemoveRootsLeftoverEntry(config.bundleId, target);
    if (!refusal.IsEmpty())
        return Refuse(channel, refusal);
    CXDebugPrint("orvane-patcher-worker> removed the menu entry left for '%s'", target.c_str());
    OrvaneTask::ProgressInfo done;
    done.state = OrvaneTask::ProgressInfo::STATE_SUCCEEDED;
    done.progress = 1.0f;
    done.status = CXLocalisedStringOr("$orvane_task_uninstall_done", "Done.");
    (void)channel.Send(OrvaneWorkerProtocol::EncodeProgress(done));
    (void)channel.Send(OrvaneWorkerProtocol::Encode({"end", std::to_string(done.state)}));
    return OrvaneWorker::kExitSucceeded;
}

// The target of a run with these options, opened by root's rules into target; empty, or the refusal.
CXString OpenTargetOf(const Configuration& config, const OrvaneWorker::Options& options, OrvaneTargetFolder& target)
{
    const bool installing = config.isInstallation && !options.uninstall;
    const CXString refusal = OrvaneWorker::OpenTarget(options.target, installing, options.uninstall, config.anchor, target);
    // A folder refused as the product that holds it: the refusal names the folder to give instead.
    if (!refusal.IsEmpty() && !installing)
        return OrvaneInstalledProduct::WithProductInside(refusal, options.target, config.folderName,
                                                         CXFilePath(config.anchor.GetCString()));
    return refusal;
}

// Whether an uninstall's target is gone and root's menu entry for it is all that is left to remove.
bool OnlyRootsEntryLeft(const Configuration& config, const OrvaneWorker::Options& options)
{
    struct stat gone;
    if (!options.uninstall || !OrvaneRootRules::IsPlainAbsolutePath(options.target.c_str()) ||
        lstat(options.target.c_str(), &gone) == 0 || errno != ENOENT)
        return false;
    const std::string entry = std::string(OrvaneInstalledProduct::GetSystemApplicationsFolder().c_str()) + "/" +
                              Text(config.bundleId) + ".desktop";
    return lstat(entry.c_str(), &gone) == 0 || errno != ENOENT;
}

// What the worker's run with these options makes of its target before it changes anything, the one
// rule its run and its check (OrvaneWorker::CheckTarget) share: empty with onlyRootsEntry when an
// uninstall finds only root's menu entry of a product that went; else empty with target opened by
// root's rules, or the refusal with nothing held. An installation of the program's own patch goes
// only into a folder holding nothing but the product's own files, by the rule its pre-flight applies
// (judged here on the folder opened, before any copy of the worker is made); the operations of an
// online patch come with its start, and its pre-flight alone judges them.
CXString JudgeTarget(const Configuration& config, const OrvaneWorker::Options& options, OrvaneTargetFolder& target,
                     bool& onlyRootsEntry)
{
    onlyRootsEntry = OnlyRootsEntryLeft(config, options);
    if (onlyRootsEntry)
        return CXString();
    const CXString refusal = OpenTargetOf(config, options, target);
    const bool installing = config.isInstallation && !options.uninstall;
    if (!refusal.IsEmpty() || !installing || config.controlFile.IsEmpty() || !target.Target().IsOpen())
        return refusal;
    PatchOperationList operations;
    int64_t size = 0;
    CXString checksum;
    const CXURI control(GetDataFilePath(config.controlFile.GetCString()).AsFileURIString());
    if (ReadPatchControlFile(control, operations, size, checksum).IsFailure())
        return CXString(); // the task says what is wrong with its own control file
    const CXString foreign = OrvaneInstallationOwnFiles::FindForeignEntry(target.Target().GetDescriptor(), operations);
    if (foreign.IsEmpty())
        return CXString();
    target.Close();
    return OrvaneInstallationOwnFiles::DescribeForeignEntry(options.target, foreign);
}

int RunWorker(int argc, const char* const* argv, Channel& channel, bool& selfDelete)
{
    OrvaneWorker::Options options;
    CXString refusal = OrvaneWorker::ParseArguments(argc, argv, options);
    if (!refusal.IsEmpty())
        return Refuse(channel, refusal);
    selfDelete = options.selfDelete;
    Configuration config;
    if (!ReadConfiguration(config))
        return Refuse(channel, NoConfiguration());
    const bool installing = config.isInstallation && !options.uninstall;
    // Nothing at the target of an uninstall: the one thing left to do may be root's menu entry for
    // it. Anything else there is no target at all, refused below as before.
    struct stat gone;
    if (options.uninstall && OrvaneRootRules::IsPlainAbsolutePath(options.target.c_str()) && lstat(options.target.c_str(), &gone) != 0 &&
        errno == ENOENT) {
        // A note of root's for a folder that went (an uninstall killed just after the folder did) has
        // nothing left to finish.
        OrvaneRemovalRecord::Forget(options.target);
    }
    OrvaneTargetFolder target;
    bool onlyRootsEntry = false;
    refusal = JudgeTarget(config, options, target, onlyRootsEntry);
    if (!refusal.IsEmpty())
        return Refuse(channel, refusal);
    if (onlyRootsEntry)
        return FinishLeftoverEntry(channel, config, options.target);

    const CXFilePath self = CXFileSystem::GetApplicationFilePath();
    const bool hasBuiltInPatch = !config.controlFile.IsEmpty();
    const bool isDataInternalised = !hasBuiltInPatch || !config.dataFile.IsEmpty();
    if (options.stage == 1 && OrvaneElevation::NeedsCopy(isDataInternalised, self, options.target, options.uninstall)) {
        // The work would touch this program: it goes on from a copy that nobody else can write,
        // which takes this process's place (and its pipes to the wizard).
        CXString failure;
        const CXFilePath copy = OrvaneElevation::MakeTemporaryCopy(self, failure);
        if (!copy)
            return Refuse(channel, failure);
        std::vector<CXString> arguments = OrvaneWorker::MakeArguments(options.target, 2, options.uninstall, true);
        std::vector<const char*> argvCopy = {copy.c_str()};
        for (const CXString& argument : arguments)
            argvCopy.push_back(argument.GetCString());
        argvCopy.push_back(nullptr);
        // The copy talks to the wizard on its standard input and output, as this process does.
        if ((channel.GetIn() != STDIN_FILENO && dup2(channel.GetIn(), STDIN_FILENO) < 0) ||
            (channel.GetOut() != STDOUT_FILENO && dup2(channel.GetOut(), STDOUT_FILENO) < 0))
            return Refuse(channel, CXLocalisedStringOr("$orvane_elevation_failed",
                                                       "Unable to relaunch '$1' with necessary permissions: $2",
                                                       CXString(copy.c_str()), CXLocalisedErrnoText(errno)));
        execv(copy.c_str(), const_cast<char* const*>(argvCopy.data()));
        return Refuse(channel, CXLocalisedStringOr("$orvane_elevation_failed",
                                                   "Unable to relaunch '$1' with necessary permissions: $2",
                                                   CXString(copy.c_str()), CXLocalisedErrnoText(errno)));
    }

    // What the wizard hands over before the start: the addresses of an online patch.
    CXString control, data;
    if (!WaitForStart(channel, &control, &data))
        return OrvaneWorker::kExitFailed; // the wizard left before the start: nothing was done

    std::unique_ptr<OrvaneTask> task;
    if (options.uninstall) {
        auto uninstall = std::make_unique<OrvaneTask_Uninstall>();
        // Said as it happens, from the task's thread: the wizard of a worker killed once the folder is
        // gone says the product was removed, and one killed during the removal that part of it may be.
        uninstall->SetRemovalObserver([&channel](bool done) {
            (void)channel.Send(OrvaneWorkerProtocol::Encode({"removal", done ? "done" : "begun"}));
        });
        task = std::move(uninstall);
    } else {
        if (hasBuiltInPatch) {
            // The program's own patch: its own data folder's files, whatever the wizard says.
            control = GetDataFilePath(config.controlFile.GetCString()).AsFileURIString();
            data = config.dataFile.IsEmpty() ? CXString() : GetDataFilePath(config.dataFile.GetCString()).AsFileURIString();
        } else {
            const CXFilePath dataFolder = GetDataFilePath(kConfigFileName).GetParentPath();
            if (control.IsEmpty())
                return Refuse(channel, CXLocalisedStringOr("$orvane_worker_no_address", "No patch address was given."));
            for (const CXString* address : {&control, &data})
                if (address == &control || !address->IsEmpty())
                    if (refusal = OrvaneWorker::CheckAddress(*address, config.webServiceHost, dataFolder);
                        !refusal.IsEmpty())
                        return Refuse(channel, refusal);
        }
        auto apply = std::make_unique<OrvaneTask_ApplyFilePatches>();
        apply->Init(CXURI(control), CXURI(data));
        // The wizard's own rule: an installation completes a folder holding only the product's own files.
        apply->SetInstallation(installing);
        // Said as it happens, from the task's thread: the wizard of a worker killed after its commit
        // says the work is done, and one killed during it that the product is part old, part new.
        apply->SetCommitObserver([&channel](bool done) {
            (void)channel.Send(OrvaneWorkerProtocol::Encode({"commit", done ? "done" : "begun"}));
        });
        task = std::move(apply);
    }
    // The task works on the folder opened and checked above, never on the path again.
    (void)task->SetTaskFolder(target); // a refusal shows as the task's failed state
    std::function<void(bool)> afterEnd;
    // The product's folder as opened here: what the removal took apart, whatever is at its name later.
    struct stat opened = {};
    const bool held = target.Target().IsOpen() && fstat(target.Target().GetDescriptor(), &opened) == 0;
    if (options.uninstall)
        afterEnd = [&config, &options, &target, held, opened](bool succeeded) {
            // The product is gone from its folder's name (removed, or moved away while it was taken
            // apart and something else put there): so goes root's own menu entry for it, which the
            // user's instance may not remove and which would name whatever is there now. An entry
            // elsewhere, or none, is the usual case and the wizard's to judge; the folder still at its
            // name (the removal declined or stopped) keeps its entry.
            if (!succeeded && (!held || target.IsAtItsName()))
                return;
            const std::string entry = std::string(OrvaneInstalledProduct::GetSystemApplicationsFolder().c_str()) +
                                      "/" + Text(config.bundleId) + ".desktop";
            struct stat st;
            if (lstat(entry.c_str(), &st) != 0)
                return;
            const CXString refusal = OrvaneInstalledProduct::RemoveRootsLeftoverEntry(config.bundleId, options.target,
                                                                                     held ? &opened : nullptr);
            if (!refusal.IsEmpty())
                CXDebugPrint("orvane-patcher-worker> %s", refusal.GetCString());
        };
    return RunTask(channel, std::move(task), afterEnd);
}

} // namespace

int OrvaneWorker::Run(int argc, const char* const* argv, int in, int out)
{
    // A write to a wizard that is gone fails with EPIPE instead of ending the process unrolled.
    signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit (ulimit -f) fails with EFBIG, which the work says and rolls
    // back from, instead of ending the process with the product half written.
    signal(SIGXFSZ, SIG_IGN);
    // The configuration's values are read through the data-node translators.
    DNTranslatorInit();
    // A copy this worker runs from is held until it ends, so that no other run's cleanup takes it.
    OrvaneElevation::HoldOwnCopy();
    // What killed runs left in root's places (copies of the worker and of the wizard, staged logs)
    // goes at every start of root's worker, before anything can refuse or end the road; an uninstall
    // writes no log that would take a staged one.
    OrvaneElevation::RemoveWhatKilledRunsLeftAtRoadStart();
    Channel channel(in, out);
    bool selfDelete = false;
    const int code = RunWorker(argc, argv, channel, selfDelete);
    const CXFilePath self = CXFileSystem::GetApplicationFilePath();
    // Only a relaunch copy removes itself; the installed program stays whatever the flag says.
    if (selfDelete && OrvaneElevation::IsRelaunchCopy(self) && OrvaneSelfDeletion::DeleteApplicationFolder(self))
        (void)OrvaneElevation::RemoveTemporaryCopyFolders(self);
    return code;
}

CXString OrvaneWorker::CheckTarget(const Options& options)
{
    Configuration config;
    if (!ReadConfiguration(config))
        return NoConfiguration();
    OrvaneTargetFolder folder;
    bool onlyRootsEntry = false;
    return JudgeTarget(config, options, folder, onlyRootsEntry); // the folder is let go of here: a check holds nothing
}
