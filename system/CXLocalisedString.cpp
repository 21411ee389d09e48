#include "system/CXLocalisedString.h"

#include "foundation/CXSpinLock.h"
#include "foundation/CXStringEdit.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

namespace {

// Constant-initialised, so it exists before any static initialiser runs.
CXSpinLock s_localiseStringLock;

// Made on first use rather than by this file's static initialiser, so that a static initialiser of
// another file that already asks for a text finds a table.
std::map<CXString, CXLocalisedStringData>& Table()
{
    static std::map<CXString, CXLocalisedStringData> s_localisedString;
    return s_localisedString;
}

unsigned DecimalDigits(uint32_t n)
{
    unsigned digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

} // namespace

CXString CXLocalisedString(const CXString& key)
{
    CXScopeLock<CXSpinLock> guard(s_localiseStringLock);
    const auto& table = Table();
    auto found = table.find(key);
    // Copying shares the block: the reference is added under the automatic-reference lock.
    return found != table.end() ? found->second.text : key;
}

namespace {

// Whether the table has the key, and its text.
bool FindText(const CXString& key, CXString& text)
{
    CXScopeLock<CXSpinLock> guard(s_localiseStringLock);
    const auto& table = Table();
    auto found = table.find(key);
    if (found == table.end())
        return false;
    text = found->second.text;
    return true;
}

CXString Substitute(const CXString& text, const std::vector<CXString>& parameters)
{
    if (parameters.empty())
        return text;
    const uint32_t count = parameters.size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(parameters.size());
    const unsigned maxDigits = DecimalDigits(count);

    // One pass over the text as looked up: a parameter's text is copied out and never searched
    // again, so a parameter that itself holds "$1" stays as it is.
    const char* bytes = text.GetCString();
    const unsigned long length = text.GetLength();
    CXStringEdit out;
    unsigned long start = 0; // first byte not yet copied
    unsigned long i = 0;
    while (i < length) {
        if (bytes[i] != '$' || i + 1 >= length || bytes[i + 1] < '1' || bytes[i + 1] > '9') {
            ++i;
            continue;
        }
        unsigned run = 0;
        while (run < maxDigits && i + 1 + run < length && bytes[i + 1 + run] >= '0' && bytes[i + 1 + run] <= '9')
            ++run;
        // The longest number that names a parameter: with twelve parameters "$123" is the twelfth
        // followed by "3", with five "$12" is the first followed by "2".
        unsigned digits = run;
        uint64_t number = 0;
        for (; digits > 0; --digits) {
            number = 0;
            for (unsigned d = 0; d < digits; ++d)
                number = number * 10 + static_cast<unsigned>(bytes[i + 1 + d] - '0');
            if (number <= count)
                break;
        }
        if (digits == 0) {
            ++i;
            continue;
        }
        out.Add(CXStringArgument(bytes + start, i - start));
        out.Add(CXStringArgument(parameters[number - 1]));
        i += 1 + digits;
        start = i;
    }
    if (start == 0)
        return text;
    out.Add(CXStringArgument(bytes + start, length - start));
    return out.AsString();
}

} // namespace

CXString CXLocalisedString(const CXString& key, const std::vector<CXString>& parameters)
{
    return Substitute(CXLocalisedString(key), parameters);
}

CXString CXLocalisedStringOr(const CXString& key, const char* fallback)
{
    CXString text;
    return FindText(key, text) ? text : CXString(fallback ? fallback : "");
}

CXString CXLocalisedStringOr(const CXString& key, const char* fallback, const std::vector<CXString>& parameters)
{
    return Substitute(CXLocalisedStringOr(key, fallback), parameters);
}

namespace {

// A value's words: the text of its key, else the English words.
struct WordsRow {
    int32_t value;
    const char* key;
    const char* english;
};

template <size_t N>
const WordsRow* FindWords(const WordsRow (&rows)[N], int32_t value)
{
    for (const WordsRow& row : rows)
        if (row.value == value)
            return &row;
    return nullptr;
}

} // namespace

CXString CXLocalisedResultText(CXResultCode code)
{
    static const WordsRow kRows[] = {
        {CXResultCode::OK, "$result_ok", "no error"},
        {CXResultCode::NotInitialised, "$result_not_initialised", "it is not ready"},
        {CXResultCode::NotImplemented, "$result_not_implemented", "this is not supported"},
        {CXResultCode::Eof, "$result_eof", "the data ended too early"},
        {CXResultCode::NodeRemoved, "$result_node_removed", "it was removed meanwhile"},
        {CXResultCode::ParamErr, "$result_param_err", "the request is not valid"},
        {CXResultCode::DataLost, "$result_data_lost", "an input or output error occurred, or the disk is full"},
        {CXResultCode::NotFound, "$result_not_found", "it was not found"},
        {CXResultCode::NodeBusy, "$result_node_busy", "it is in use"},
        {CXResultCode::AccessDenied, "$result_access_denied", "permission was denied"},
        {CXResultCode::WrongState, "$result_wrong_state", "it is not in the expected state"},
        {CXResultCode::BadFormat, "$result_bad_format", "the data is damaged"},
        {CXResultCode::DuplicateNode, "$result_duplicate_node", "it already exists"},
        {CXResultCode::TimeOut, "$result_time_out", "it took too long"},
        {CXResultCode::WrongFormat, "$result_wrong_format", "it is not of the expected kind"},
        {CXResultCode::Cancelled, "$result_cancelled", "it was cancelled"},
        {CXResultCode::InternalFailure, "$result_internal_failure", "an internal error occurred"},
        {CXResultCode::WouldBlockTryAgain, "$result_would_block", "it is busy; try again"},
    };
    if (const WordsRow* row = FindWords(kRows, code.GetCode()))
        return CXLocalisedStringOr(row->key, row->english);
    // A positive code is an errno value that no name matched.
    return CXLocalisedErrnoText(static_cast<int>(code.GetCode()));
}

CXString CXLocalisedErrnoText(int error)
{
    static const WordsRow kRows[] = {
        {ENOENT, "$errno_no_entry", "there is no such file or folder"},
        {EACCES, "$errno_access", "permission was denied"},
        {EPERM, "$errno_not_permitted", "the operation is not permitted"},
        {ENOTDIR, "$errno_not_folder", "a part of the path is not a folder"},
        {EISDIR, "$errno_is_folder", "it is a folder"},
        {ENOSPC, "$errno_no_space", "the disk is full"},
        {EDQUOT, "$errno_quota", "the disk quota is used up"},
        {EROFS, "$errno_read_only", "the file system is read-only"},
        {EEXIST, "$errno_exists", "it already exists"},
        {ELOOP, "$errno_link", "a symbolic link is in the way"},
        {EXDEV, "$errno_other_file_system", "it lies on another file system"},
        {EBUSY, "$errno_busy", "it is in use"},
        {ENAMETOOLONG, "$errno_name_too_long", "the name is too long"},
        {EIO, "$errno_io", "an input or output error occurred"},
        {EMFILE, "$errno_too_many_open", "too many files are open"},
        {ENFILE, "$errno_too_many_open", "too many files are open"},
        {ENOMEM, "$errno_no_memory", "there is not enough memory"},
    };
    if (const WordsRow* row = FindWords(kRows, error))
        return CXLocalisedStringOr(row->key, row->english);
    return CXLocalisedStringOr("$result_other", "error $1", {CXString::Fromf("%d", error)});
}

CXString CXLocalisedDecimal(double value, int fractionDigits)
{
    const CXString written = CXString::Fromf("%.*f", fractionDigits < 0 ? 0 : fractionDigits, value);
    const CXString separator = CXLocalisedStringOr("$decimal_separator", ".");
    const char* text = written.GetCString();
    const char* point = strchr(text, '.');
    if (!point || separator == ".")
        return written;
    CXStringEdit out;
    out.Add(CXStringArgument(text, static_cast<size_t>(point - text)));
    out.Add(CXStringArgument(separator));
    out.Add(CXStringArgument(point + 1));
    return out.AsString();
}

void CXLocalisedStringLoadPairs(void* owner, const std::vector<std::pair<CXString, CXString>>& pairs)
{
    CXScopeLock<CXSpinLock> guard(s_localiseStringLock);
    auto& table = Table();
    for (const auto& pair : pairs) {
        CXLocalisedStringData& entry = table[pair.first];
        // Assignment swaps the new block in under the automatic-reference lock, so a reader that
        // shares the old one keeps it whole.
        entry.text = pair.second;
        entry.owner = owner;
    }
}

void CXLocalisedStringUnload(void* owner)
{
    CXScopeLock<CXSpinLock> guard(s_localiseStringLock);
    auto& table = Table();
    for (auto it = table.begin(); it != table.end();) {
        if (it->second.owner == owner)
            it = table.erase(it);
        else
            ++it;
    }
}
