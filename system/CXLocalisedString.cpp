/*
 * Turns keys into loaded texts, and error codes, numbers and byte counts into words a user can
 * read. The texts lie in one process-wide table behind a spin lock, each with the owner that
 * loaded it, so that an owner's texts can be taken out together. A lookup copies the text out
 * under the lock; "$1" and its like are filled in afterwards, without the lock. A key that is not
 * in the table gives either itself or the caller's English words, and the error and size texts use
 * the latter, so they read well with nothing loaded.
 */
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
    // The caller must hold s_localiseStringLock for as long as it uses the table or an iterator
    // into it: the lock that C++ puts around the first initialisation does not cover later use.
    static std::map<CXString, CXLocalisedStringData> s_localisedString;
    return s_localisedString;
}

// Counts by dividing: 12 becomes 1 after one division, so it has two digits. Zero counts as one
// digit.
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

// A missing key comes back as its own text, so the caller cannot tell a miss from a text equal to
// its key; FindText can.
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
    // On a miss, text is left as it was. An entry whose text is empty still counts as found, so it
    // is used instead of the fallback.
    CXScopeLock<CXSpinLock> guard(s_localiseStringLock);
    const auto& table = Table();
    auto found = table.find(key);
    if (found == table.end())
        return false;
    text = found->second.text;
    return true;
}

// Replaces "$1", "$2" and so on by the parameters, counted from one. A "$" that names no parameter
// stays in the text as written, so a translation with a wrong number shows it instead of failing.
CXString Substitute(const CXString& text, const std::vector<CXString>& parameters)
{
    // Without parameters nothing is replaced, not even a "$1".
    if (parameters.empty())
        return text;
    const uint32_t count = parameters.size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(parameters.size());
    // No number with more digits than the count can name a parameter. The limit also keeps the
    // number read below at ten digits at most, which a uint64_t holds easily.
    const unsigned maxDigits = DecimalDigits(count);

    // One pass over the text as looked up: a parameter's text is copied out and never searched
    // again, so a parameter that itself holds "$1" stays as it is.
    const char* bytes = text.GetCString();
    const unsigned long length = text.GetLength();
    CXStringEdit out;
    // The bytes from start up to i are plain text still to be copied; they are added in one piece
    // when a parameter is found or the text ends.
    unsigned long start = 0; // first byte not yet copied
    unsigned long i = 0;
    while (i < length) {
        // The first digit must be 1 to 9, so "$0", "$name" and a "$" at the very end are plain
        // text. In "$$1" the first "$" is plain and the second begins a parameter: there is no
        // escape for "$".
        if (bytes[i] != '$' || i + 1 >= length || bytes[i + 1] < '1' || bytes[i + 1] > '9') {
            ++i;
            continue;
        }
        unsigned run = 0;
        // Later digits may be 0, so that "$10" can be read whole.
        while (run < maxDigits && i + 1 + run < length && bytes[i + 1 + run] >= '0' && bytes[i + 1 + run] <= '9')
            ++run;
        // The longest number that names a parameter: with twelve parameters "$123" is the twelfth
        // followed by "3", with five "$12" is the first followed by "2".
        unsigned digits = run;
        uint64_t number = 0;
        // Tries the longest run first and drops the last digit until the number fits. With twelve
        // parameters, "$15" gives 15, which is too large, then 1, which fits: the first parameter
        // followed by "5".
        for (; digits > 0; --digits) {
            number = 0;
            for (unsigned d = 0; d < digits; ++d)
                number = number * 10 + static_cast<unsigned>(bytes[i + 1 + d] - '0');
            if (number <= count)
                break;
        }
        // Even the first digit alone was too large, as in "$7" with five parameters. Only the "$"
        // is stepped over; the digits after it are then passed as plain text.
        if (digits == 0) {
            ++i;
            continue;
        }
        out.Add(CXStringArgument(bytes + start, i - start));
        // The number is at least 1, because its first digit is never 0, so the index cannot wrap.
        out.Add(CXStringArgument(parameters[number - 1]));
        i += 1 + digits;
        start = i;
    }
    // Each replacement moves start past at least a "$" and a digit, so zero here means that none
    // was made and the text can be returned unchanged.
    if (start == 0)
        return text;
    out.Add(CXStringArgument(bytes + start, length - start));
    return out.AsString();
}

} // namespace

// If the key is missing, the parameters are filled into the key itself.
CXString CXLocalisedString(const CXString& key, const std::vector<CXString>& parameters)
{
    return Substitute(CXLocalisedString(key), parameters);
}

// A null fallback gives an empty text.
CXString CXLocalisedStringOr(const CXString& key, const char* fallback)
{
    CXString text;
    return FindText(key, text) ? text : CXString(fallback ? fallback : "");
}

// The fallback is filled in just like a loaded text, so both number their parameters the same way.
// A translation may use them in another order or more than once.
CXString CXLocalisedStringOr(const CXString& key, const char* fallback, const std::vector<CXString>& parameters)
{
    return Substitute(CXLocalisedStringOr(key, fallback), parameters);
}

namespace {

// A value's words: the text of its key, else the English words.
struct WordsRow {
    // A CXResultCode's number or an errno value, depending on the table the row is in.
    int32_t value;
    const char* key;
    const char* english;
};

// The first matching row wins, so a second row with the same value would never be reached. The
// result points into the table, which must outlive it; the tables here are static.
template <size_t N>
const WordsRow* FindWords(const WordsRow (&rows)[N], int32_t value)
{
    for (const WordsRow& row : rows)
        if (row.value == value)
            return &row;
    return nullptr;
}

} // namespace

// The named codes are tried first. Any other code goes on to the errno table, and one that is
// unknown there too ends as "error" with its number, so there is some text for every code.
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

// Errors that mean the same to a user share one key, as EIO and EREMOTEIO do. Rows that share a
// key must also keep the same English words, or the wording would differ only while no text is
// loaded for that key.
CXString CXLocalisedErrnoText(int error)
{
    // Every value a file, folder or socket call of this system can answer. Values the platform
    // spells twice (EWOULDBLOCK, ENOTSUP, EDEADLOCK) share their row.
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
        {EREMOTEIO, "$errno_io", "an input or output error occurred"},
        {EMFILE, "$errno_too_many_open", "too many files are open"},
        {ENFILE, "$errno_too_many_open", "too many files are open"},
        {ENOMEM, "$errno_no_memory", "there is not enough memory"},
        {ENOBUFS, "$errno_no_memory", "there is not enough memory"},
        {EFBIG, "$errno_file_too_large", "the file is too large for the file system or the allowed limit"},
        {ENOSYS, "$errno_not_implemented", "the system or the file system does not offer this operation"},
        {EOPNOTSUPP, "$errno_not_supported", "the file system does not support this operation"},
        {EINVAL, "$errno_invalid", "the system refused the request as not valid"},
        {ENOTEMPTY, "$errno_not_empty", "the folder is not empty"},
        {ETXTBSY, "$errno_program_busy", "the program file is in use"},
        {EMLINK, "$errno_too_many_links", "there are too many links to it"},
        {EINTR, "$errno_interrupted", "the operation was interrupted"},
        {EAGAIN, "$errno_try_again", "it is not available at the moment"},
        {ENXIO, "$errno_no_device", "the device does not exist or is not ready"},
        {ENODEV, "$errno_no_device", "the device does not exist or is not ready"},
        {ENOMEDIUM, "$errno_no_medium", "no disk is inserted, or it is of the wrong kind"},
        {EMEDIUMTYPE, "$errno_no_medium", "no disk is inserted, or it is of the wrong kind"},
        {ENOTBLK, "$errno_not_block_device", "a block device is needed"},
        {E2BIG, "$errno_arguments_too_long", "the argument list is too long"},
        {ENOEXEC, "$errno_not_executable", "the file is not a program that can be run"},
        {EBADF, "$errno_bad_descriptor", "the file is not open for this"},
        {EBADFD, "$errno_bad_descriptor", "the file is not open for this"},
        {EFAULT, "$errno_bad_address", "an address in memory was not valid"},
        {ENOTTY, "$errno_wrong_kind", "the operation does not suit this kind of file"},
        {ESPIPE, "$errno_not_seekable", "the position cannot be changed in this kind of file"},
        {EPIPE, "$errno_broken_pipe", "the other end was closed"},
        {ERANGE, "$errno_out_of_range", "a value is out of range"},
        {EOVERFLOW, "$errno_overflow", "a value is too large for its type"},
        {EDEADLK, "$errno_deadlock", "the lock would never be granted"},
        {ENOLCK, "$errno_no_locks", "no lock is available"},
        {ENODATA, "$errno_no_data", "the data asked for (an attribute) is not there"},
        {ESTALE, "$errno_stale", "the file is no longer valid on the network file system"},
        {EUCLEAN, "$errno_damaged_file_system", "the file system is damaged"},
        {EBADMSG, "$errno_damaged_data", "the data read is damaged"},
        {EILSEQ, "$errno_bad_name", "a name holds characters the file system does not accept"},
        {ECANCELED, "$errno_cancelled", "the operation was cancelled"},
        {ENOKEY, "$errno_no_key", "the key of the encrypted folder is not available"},
        {ENOTCONN, "$errno_not_connected", "the connection is not established"},
        {ESHUTDOWN, "$errno_not_connected", "the connection is not established"},
        {ENOLINK, "$errno_not_connected", "the connection is not established"},
        {ECONNREFUSED, "$errno_connection_refused", "the connection was refused"},
        {ECONNRESET, "$errno_connection_reset", "the connection was reset by the other side"},
        {ENETRESET, "$errno_connection_reset", "the connection was reset by the other side"},
        {ECONNABORTED, "$errno_connection_aborted", "the connection was broken off"},
        {ETIMEDOUT, "$errno_timed_out", "the connection timed out"},
        {EHOSTUNREACH, "$errno_host_unreachable", "the host cannot be reached"},
        {EHOSTDOWN, "$errno_host_unreachable", "the host cannot be reached"},
        {ENETUNREACH, "$errno_network_unreachable", "the network cannot be reached"},
        {ENETDOWN, "$errno_network_unreachable", "the network cannot be reached"},
        {EADDRINUSE, "$errno_address_in_use", "the address is already in use"},
        {EADDRNOTAVAIL, "$errno_address_unavailable", "the address is not available on this computer"},
        {EAFNOSUPPORT, "$errno_protocol_not_supported", "the network protocol is not supported"},
        {EPFNOSUPPORT, "$errno_protocol_not_supported", "the network protocol is not supported"},
        {EPROTONOSUPPORT, "$errno_protocol_not_supported", "the network protocol is not supported"},
        {ESOCKTNOSUPPORT, "$errno_protocol_not_supported", "the network protocol is not supported"},
        {EPROTOTYPE, "$errno_protocol_not_supported", "the network protocol is not supported"},
        {ENOPROTOOPT, "$errno_protocol_not_supported", "the network protocol is not supported"},
        {EPROTO, "$errno_protocol_error", "a protocol error occurred"},
        {EMSGSIZE, "$errno_message_too_long", "the message is too long"},
        {EINPROGRESS, "$errno_in_progress", "the operation is still under way"},
        {EALREADY, "$errno_in_progress", "the operation is still under way"},
        {EISCONN, "$errno_already_connected", "it is already connected"},
        {ENOTSOCK, "$errno_not_socket", "it is not a network connection"},
        {EDESTADDRREQ, "$errno_no_destination", "no destination address was given"},
        {ETOOMANYREFS, "$errno_too_many_open", "too many files are open"},
    };
    if (const WordsRow* row = FindWords(kRows, error))
        return CXLocalisedStringOr(row->key, row->english);
    // An error without a row, zero included, shows its number: 9999 gives "error 9999" when no
    // text is loaded.
    return CXLocalisedStringOr("$result_other", "error $1", {CXString::Fromf("%d", error)});
}

// A nonzero errno value wins, as it is usually the more exact cause: AccessDenied with EROFS says
// that the file system is read-only, not that permission was denied. The code speaks only when
// error is 0.
CXString CXLocalisedCauseText(CXResultCode code, int error)
{
    return error != 0 ? CXLocalisedErrnoText(error) : CXLocalisedResultText(code);
}

CXString CXLocalisedDecimal(double value, int fractionDigits)
{
    // A negative precision would make printf fall back to its default of six digits, so it is
    // taken as 0.
    const CXString written = CXString::Fromf("%.*f", fractionDigits < 0 ? 0 : fractionDigits, value);
    const CXString separator = CXLocalisedStringOr("$decimal_separator", ".");
    const char* text = written.GetCString();
    const char* point = strchr(text, '.');
    // There is no point to replace when no fraction digits were asked for, when the value is
    // infinite or not a number, or when the C locale in force already writes another separator.
    if (!point || separator == ".")
        return written;
    // With "," as separator, "12.5" is put together from "12", "," and "5". The separator may be
    // longer than one byte.
    CXStringEdit out;
    out.Add(CXStringArgument(text, static_cast<size_t>(point - text)));
    out.Add(CXStringArgument(separator));
    out.Add(CXStringArgument(point + 1));
    return out.AsString();
}

// Counts below 1 KiB are given exactly, those below 1 MiB in whole KiB, and larger ones with one
// decimal. The unit is chosen from the exact count before rounding, so one byte less than 1 MiB,
// rounded up, reads "1024 KiB".
CXString CXLocalisedByteSize(unsigned long long bytes, bool roundUp)
{
    constexpr unsigned long long kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    // In tenths (or whole KiB) of the unit, rounded the asked way; a count too large for that to
    // multiply without overflow is rounded as a double (far past any disk's size, the tenth hardly matters).
    auto scaled = [roundUp](unsigned long long value, unsigned long long unit) {
        if (value > ~0ull / 10)
            return static_cast<double>(value) / static_cast<double>(unit);
        const unsigned long long tenths = value * 10;
        // Whole-number arithmetic settles the tenth before printf sees it, so printing with one
        // digit does not round again. One byte more than 1.5 MiB is 15 tenths and a little: 1.5
        // rounded down, 1.6 rounded up.
        const unsigned long long whole = roundUp ? (tenths + unit - 1) / unit : tenths / unit;
        return static_cast<double>(whole) / 10.0;
    };
    if (bytes < kKiB)
        return CXLocalisedStringOr("$size_bytes", "$1 bytes", {CXString::Fromf("%llu", bytes)});
    if (bytes < kMiB) {
        // 1025 bytes are 2 KiB rounded up and 1 KiB rounded down; exactly 1024 are 1 KiB either
        // way.
        const unsigned long long kib = roundUp ? (bytes + kKiB - 1) / kKiB : bytes / kKiB;
        return CXLocalisedStringOr("$size_kib", "$1 KiB", {CXString::Fromf("%llu", kib)});
    }
    if (bytes < kGiB)
        return CXLocalisedStringOr("$size_mib", "$1 MiB", {CXLocalisedDecimal(scaled(bytes, kMiB), 1)});
    // There is no larger unit: 1 TiB reads "1024.0 GiB".
    return CXLocalisedStringOr("$size_gib", "$1 GiB", {CXLocalisedDecimal(scaled(bytes, kGiB), 1)});
}

// The lock is held over the whole list, so a lookup sees either none or all of the new texts. If a
// key occurs twice in the list, the later pair wins.
void CXLocalisedStringLoadPairs(void* owner, const std::vector<std::pair<CXString, CXString>>& pairs)
{
    CXScopeLock<CXSpinLock> guard(s_localiseStringLock);
    auto& table = Table();
    for (const auto& pair : pairs) {
        CXLocalisedStringData& entry = table[pair.first];
        // Assignment swaps the new block in under the automatic-reference lock, so a reader that
        // shares the old one keeps it whole.
        entry.text = pair.second;
        // A key loaded again belongs to the newest owner. Unloading the earlier owner then leaves
        // it in place, while unloading the newest removes it without bringing the earlier text
        // back.
        entry.owner = owner;
    }
}

// Takes out the texts that still belong to this owner; lookups of their keys then use the key or
// the fallback again. The owner is only compared, never followed, so it may point to something
// already destroyed. An owner with no entries changes nothing.
void CXLocalisedStringUnload(void* owner)
{
    CXScopeLock<CXSpinLock> guard(s_localiseStringLock);
    auto& table = Table();
    // Erasing invalidates the iterator to the erased entry, so the loop goes on from the one erase
    // returns and steps forward itself only past entries it keeps.
    for (auto it = table.begin(); it != table.end();) {
        if (it->second.owner == owner)
            it = table.erase(it);
        else
            ++it;
    }
}
