/*
 * Turns lists of text fields into single tab-separated lines and back, and judges what an
 * interrupted worker left behind. On the receiving side, bytes go into LineReader::Add, whole
 * lines come out of Next, Decode splits and unescapes them, and DecodeProgress or DecodeCommit
 * interprets the fields. The last state and commit stage gathered that way feed JudgeCutShort.
 * Only LineReader keeps state between calls; the rest are static functions working on their
 * arguments alone.
 */
#include "worker/OrvaneWorkerProtocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string Text(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }
CXString Make(const std::string& text) { return CXString(text.data(), static_cast<unsigned long>(text.size())); }

// A decimal number of at most ten digits, nothing else.
bool ParseNumber(const std::string& text, unsigned long& value)
{
    // The length limit comes before the loop, so a long run of digits cannot wrap a 64-bit value.
    // Signs and spaces fail the digit test; leading zeros pass.
    if (text.empty() || text.size() > 10)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return true;
}

} // namespace

std::string OrvaneWorkerProtocol::Encode(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += '\t';
        for (char c : fields[i]) {
            switch (c) {
            case '\\': line += "\\\\"; break;
            case '\t': line += "\\t"; break;
            case '\n': line += "\\n"; break;
            case '\r': line += "\\r"; break;
            default: line += c; break;
            }
        }
    }
    line += '\n';
    return line;
}

bool OrvaneWorkerProtocol::Decode(const std::string& line, std::vector<std::string>& fields)
{
    fields.clear();
    if (line.size() > kMaxLineBytes || line.empty())
        return false;
    std::string field;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\n' || c == '\r' || c == '\0')
            return false;
        if (c == '\t') {
            fields.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is cleared before the next field
            // is collected.
            field.clear();
            continue;
        }
        if (c != '\\') {
            field += c;
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the line has nothing
        // to escape.
        if (++i == line.size())
            return false;
        switch (line[i]) {
        case '\\': field += '\\'; break;
        case 't': field += '\t'; break;
        case 'n': field += '\n'; break;
        case 'r': field += '\r'; break;
        default: return false;
        }
    }
    fields.push_back(std::move(field));
    return true;
}

std::string OrvaneWorkerProtocol::EncodeProgress(const OrvaneTask::ProgressInfo& info)
{
    // The fraction travels as the bits of the float: exact, and no locale's decimal sign in the way.
    uint32_t bits = 0;
    static_assert(sizeof(bits) == sizeof(info.progress));
    memcpy(&bits, &info.progress, sizeof(bits));
    char state[16], fraction[16];
    snprintf(state, sizeof(state), "%d", static_cast<int>(info.state));
    snprintf(fraction, sizeof(fraction), "%08x", bits);
    return Encode({"progress", state, fraction, Text(info.status), Text(info.error), Text(info.detail)});
}

bool OrvaneWorkerProtocol::DecodeProgress(const std::vector<std::string>& fields, OrvaneTask::ProgressInfo& info)
{
    unsigned long state = 0;
    // The size test comes first because the later ones index into fields. The explicit hex check
    // matters because strtoul alone would also accept a sign, leading spaces or "0x".
    if (fields.size() != 6 || fields[0] != "progress" || !ParseNumber(fields[1], state) ||
        state > OrvaneTask::ProgressInfo::STATE_RETRY_ACCEPTED || fields[2].size() != 8 ||
        fields[2].find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    const uint32_t bits = static_cast<uint32_t>(strtoul(fields[2].c_str(), nullptr, 16));
    float progress = 0.0f;
    memcpy(&progress, &bits, sizeof(progress));
    // A fraction outside 0..1 (or not a number) is not one the task makes.
    if (!(progress >= 0.0f && progress <= 1.0f))
        return false;
    // The record is written only after every check has passed, so a refused line leaves the
    // caller's info untouched.
    info.state = static_cast<int32_t>(state);
    info.progress = progress;
    info.status = Make(fields[3]);
    info.error = Make(fields[4]);
    info.detail = Make(fields[5]);
    return true;
}

int OrvaneWorkerProtocol::DecodeCommit(const std::vector<std::string>& fields, bool* removal)
{
    if (fields.size() != 2 || (fields[0] != "commit" && fields[0] != "removal"))
        return 0;
    const int stage = fields[1] == "begun" ? 1 : fields[1] == "done" ? 2 : 0;
    // Other lines leave removal alone, so a caller can pass the same flag for every line of a
    // stream and keep what an earlier one set.
    if (removal && stage > 0)
        *removal = fields[0] == "removal";
    return stage;
}

OrvaneWorkerProtocol::CutShort OrvaneWorkerProtocol::JudgeCutShort(int32_t lastState, int commitStage, bool removal)
{
    using P = OrvaneTask::ProgressInfo;
    // The order of the tests decides: a finished commit outweighs a later failure, and a reported
    // failure outweighs a commit that had only begun. For example, state 5 with stage 1 gives
    // AfterItsFailure, but with stage 2 AfterItsCommit.
    if (lastState == P::STATE_SUCCEEDED || commitStage >= 2)
        return CutShort::AfterItsCommit;
    if (lastState == P::STATE_FAILED)
        return CutShort::AfterItsFailure;
    if (commitStage == 1)
        return removal ? CutShort::InItsRemoval : CutShort::InItsCommit;
    return CutShort::BeforeItsCommit;
}

void OrvaneWorkerProtocol::LineReader::Add(const char* bytes, size_t count)
{
    if (m_failed)
        return;
    if (m_start > 0 && m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    }
    m_buffer.append(bytes, count);
    // A line that has grown past the limit without its end is refused before it grows further.
    const size_t last = m_buffer.rfind('\n');
    // tail is where the unfinished last line starts. With "a\nbc" buffered and m_start at 2, the
    // only line feed is already consumed, so tail is 2 and two bytes count.
    const size_t tail = last == std::string::npos || last < m_start ? m_start : last + 1;
    if (m_buffer.size() - tail > kMaxLineBytes)
        m_failed = true;
}

bool OrvaneWorkerProtocol::LineReader::Next(std::string& line)
{
    if (m_failed)
        return false;
    const size_t end = m_buffer.find('\n', m_start);
    if (end == std::string::npos)
        return false;
    // Add measures only the unfinished tail, so an overlong line that arrives together with its
    // line feed is caught here.
    if (end - m_start > kMaxLineBytes) {
        m_failed = true;
        return false;
    }
    line.assign(m_buffer, m_start, end - m_start);
    m_start = end + 1;
    // Consumed bytes are dropped only once they exceed 4096 and half the buffer, so each erase
    // moves fewer bytes than it discards. With 5000 consumed of 9000, 4000 move; of 12000, nothing
    // happens yet.
    if (m_start > 4096 && m_start * 2 > m_buffer.size()) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    return true;
}
