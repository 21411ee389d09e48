#include "patch/OrvanePatchPathCheck.h"

#include "foundation/CXStringEdit.h"
#include "system/CXLocalisedString.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kernel's limit on links met while resolving one path.
constexpr int kMaxLinks = 40;

const char kLeavesThroughLink[] = "leads out of the target folder through a symbolic link";

CXResultCode Refuse(CXString& reason, const char* text)
{
    reason = CXString(text);
    return CXResultCode::AccessDenied;
}

// The path as it may appear in a log line or a message: control bytes are shown as %xx.
CXString Printable(const CXFilePath& path)
{
    CXStringEdit out;
    const char* bytes = path.c_str();
    for (unsigned long i = 0; i < path.Length(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || c == 0x7f)
            out.Addf("%%%02x", c);
        else
            out.Add(static_cast<char>(c));
    }
    return out.AsString();
}

void SplitElements(const std::string& text, std::deque<std::string>& into, bool atFront)
{
    std::deque<std::string> elements;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            elements.emplace_back(text, start, end - start);
        start = end + 1;
    }
    if (atFront)
        into.insert(into.begin(), elements.begin(), elements.end());
    else
        into.insert(into.end(), elements.begin(), elements.end());
}

std::string Join(const std::string& folder, const std::string& element)
{
    return folder == "/" ? "/" + element : folder + "/" + element;
}

std::string Parent(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool StrictlyInside(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return path.size() > 1;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The text rules: no NUL, not absolute, no "..", not the target itself, within the path limit.
// unusableName is set when the text is no name a file can have (empty, a NUL byte, past a limit),
// rather than one that leads out of the target.
CXResultCode CheckText(const CXFilePath& path, std::deque<std::string>& elements, CXString& reason, bool& unusableName)
{
    const unsigned long length = path.Length();
    const char* bytes = path.c_str();
    unusableName = true;
    if (length == 0)
        return Refuse(reason, "is empty");
    if (memchr(bytes, 0, length))
        return Refuse(reason, "holds a NUL byte");
    if (length >= PATH_MAX)
        return Refuse(reason, "is longer than the system's path limit");
    unusableName = false;
    if (bytes[0] == '/')
        return Refuse(reason, "is absolute");
    SplitElements(std::string(bytes, length), elements, false);
    for (const std::string& element : elements) {
        if (element == "..")
            return Refuse(reason, "holds a \"..\" element");
        if (element.size() > NAME_MAX) {
            unusableName = true;
            return Refuse(reason, "has an element longer than the system's name limit");
        }
    }
    for (auto it = elements.begin(); it != elements.end();) {
        if (*it == ".")
            it = elements.erase(it);
        else
            ++it;
    }
    if (elements.empty())
        return Refuse(reason, "names the target folder itself");
    return CXResultCode::OK;
}

// Follows the path below realTarget through the links that exist now, as the kernel would, and
// judges where it ends. Below the first missing entry nothing can be a link: the rest is text.
CXResultCode CheckOnDisk(const std::string& realTarget, std::deque<std::string> pending, CXString& reason)
{
    std::string current = realTarget;
    bool missing = false;
    int links = 0;
    std::unique_ptr<char[]> buffer(new char[PATH_MAX + 1]);
    while (!pending.empty()) {
        std::string element = std::move(pending.front());
        pending.pop_front();
        if (element == ".")
            continue;
        if (element == "..") {
            current = Parent(current);
            continue;
        }
        std::string next = Join(current, element);
        if (missing) {
            current = next;
            continue;
        }
        struct stat st;
        if (lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return Refuse(reason, "cannot be examined on disk");
            missing = true;
            current = next;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            current = next;
            continue;
        }
        if (++links > kMaxLinks)
            return Refuse(reason, "passes through too many symbolic links");
        ssize_t n = readlink(next.c_str(), buffer.get(), PATH_MAX);
        if (n <= 0)
            return Refuse(reason, "passes through a symbolic link that cannot be read");
        std::string text(buffer.get(), static_cast<size_t>(n));
        if (text[0] == '/')
            current = "/";
        SplitElements(text, pending, true);
    }
    if (!StrictlyInside(current, realTarget))
        return Refuse(reason, kLeavesThroughLink);
    return CXResultCode::OK;
}

// The target as the kernel sees it, or empty when it does not exist (nothing can lie below it then).
CXResultCode ResolveTarget(const CXFilePath& target, std::string& realTarget, CXString& reason)
{
    realTarget.clear();
    struct stat st;
    if (!target || stat(target, &st) != 0) {
        if (!target || errno == ENOENT || errno == ENOTDIR)
            return CXResultCode::OK;
        return Refuse(reason, "cannot be judged: the target folder cannot be examined");
    }
    std::unique_ptr<char[]> buffer(new char[PATH_MAX + 1]);
    if (!realpath(target, buffer.get()))
        return Refuse(reason, "cannot be judged: the target folder cannot be resolved");
    realTarget = buffer.get();
    return CXResultCode::OK;
}

CXResultCode CheckPath(const std::string& realTarget, const CXFilePath& path, CXString& reason,
                       bool* unusableName = nullptr)
{
    std::deque<std::string> elements;
    bool unusable = false;
    CXResultCode result = CheckText(path, elements, reason, unusable);
    if (unusableName)
        *unusableName = result.IsFailure() && unusable;
    if (result.IsFailure() || realTarget.empty())
        return result;
    return CheckOnDisk(realTarget, std::move(elements), reason);
}

} // namespace

CXString DescribeTargetRefusal(const char* step, const char* path, CXConfinedFolder::Refusal why)
{
    const char* text = kLeavesThroughLink;
    switch (why) {
    case CXConfinedFolder::Refusal::SecondName:
        text = "is a file with a second name (a hard link)";
        break;
    case CXConfinedFolder::Refusal::OtherFileSystem:
        text = "lies on another file system than the target folder (a mount)";
        break;
    case CXConfinedFolder::Refusal::NotTheFileMade:
        text = "no longer holds the file the patch made there";
        break;
    case CXConfinedFolder::Refusal::None:
    case CXConfinedFolder::Refusal::Link:
        break;
    }
    return CXString::Fromf("%s> the path '%s' %s; the patch is refused", step,
                           Printable(CXFilePath(path ? path : "")).GetCString(), text);
}

CXString DescribeTargetRefusalForUser(const CXFilePath& path, CXConfinedFolder::Refusal why)
{
    const std::vector<CXString> named = {Printable(path)};
    switch (why) {
    case CXConfinedFolder::Refusal::SecondName:
        return CXLocalisedStringOr("$orvane_task_refused_second_name",
                                   "$1 is a file with a second name (a hard link), so nothing was changed.", named);
    case CXConfinedFolder::Refusal::OtherFileSystem:
        return CXLocalisedStringOr("$orvane_task_refused_other_file_system",
                                   "$1 lies on another file system than the folder (a mount), so nothing was changed.",
                                   named);
    case CXConfinedFolder::Refusal::NotTheFileMade:
        return CXLocalisedStringOr("$orvane_task_refused_not_made",
                                   "$1 no longer holds the file made there, so nothing was changed.", named);
    case CXConfinedFolder::Refusal::None:
    case CXConfinedFolder::Refusal::Link:
        break;
    }
    return CXLocalisedStringOr("$orvane_task_refused_link",
                               "$1 leads out of the folder through a link, so nothing was changed.", named);
}

CXString DescribePatchPathRefusalForUser(const CXFilePath& path, bool unusableName)
{
    if (unusableName)
        return CXLocalisedStringOr("$orvane_task_patch_path_unusable",
                                   "The update names a file '$1' that no file can be called (empty, with a NUL byte, "
                                   "or longer than the system allows), so nothing was changed.",
                                   {Printable(path)});
    return CXLocalisedStringOr("$orvane_task_patch_path_refused",
                               "$1 lies outside the chosen folder or leads out of it through a link, so nothing was "
                               "changed.",
                               {Printable(path)});
}

CXResultCode CheckPatchPathInsideTarget(const CXFilePath& target, const CXFilePath& path, CXString& reason)
{
    reason.Clear();
    std::string realTarget;
    CXResultCode result = ResolveTarget(target, realTarget, reason);
    if (result.IsFailure())
        return result;
    return CheckPath(realTarget, path, reason);
}

CXResultCode CheckPatchOperationPaths(const CXFilePath& target, const PatchOperationList& operations,
                                      CXString& detail, CXFilePath* offending, bool* unusableName)
{
    if (unusableName)
        *unusableName = false;
    detail.Clear();
    if (offending)
        offending->Clear();
    std::string realTarget;
    CXString reason;
    if (ResolveTarget(target, realTarget, reason).IsFailure()) {
        detail = CXString::Fromf("OrvaneTask_ApplyFilePatches::ReadPatchConfig> the operation paths %s ('%s')",
                                 reason.GetCString(), Printable(target).GetCString());
        if (offending)
            *offending = target;
        return CXResultCode::AccessDenied;
    }
    for (unsigned long index = 0; index < operations.GetCount(); ++index) {
        const PatchOperation& operation = operations[index];
        const bool sourceNeeded = operation.command == PatchOperation::COMMAND_EDIT_FILE ||
                                  operation.command == PatchOperation::COMMAND_MOVE_FILE;
        const struct {
            const char* name;
            const CXFilePath& path;
            bool needed;
        } paths[] = {
            {"source", operation.sourceFilepath, sourceNeeded},
            {"destination", operation.destinationFilepath, true},
        };
        for (const auto& entry : paths) {
            if (!entry.path && !entry.needed)
                continue;
            if (CheckPath(realTarget, entry.path, reason, unusableName).IsFailure()) {
                const char* command = PatchOperation::GetCommandText(operation.command);
                detail = CXString::Fromf(
                    "OrvaneTask_ApplyFilePatches::ReadPatchConfig> operation %lu (%s): the %s path '%s' %s; the "
                    "patch is refused",
                    index + 1, command ? command : "unknown command", entry.name, Printable(entry.path).GetCString(),
                    reason.GetCString());
                if (offending) {
                    const bool absolute = entry.path && entry.path.c_str()[0] == '/';
                    *offending = absolute ? entry.path : target;
                    if (!absolute)
                        offending->AddPath(entry.path.c_str());
                }
                return CXResultCode::AccessDenied;
            }
        }
    }
    return CXResultCode::OK;
}
