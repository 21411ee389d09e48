/*
 * Turns locale variables into an ordered list of distinct language codes. The entry point reads
 * the variables through one accessor and passes each locale name to a parser, which appends its
 * codes through a duplicate check. The order of these calls is therefore the order of preference.
 */
#include "platform/posix/CXPreferredLanguages.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlphanumeric(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9'); }
char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void AddOnce(std::vector<CXString>& codes, const std::string& code)
{
    // Comparing lengths first keeps memcmp within both strings and stops "de" from matching
    // "de-DE".
    for (const CXString& known : codes)
        if (known.GetLength() == code.size() && memcmp(known.GetCString(), code.data(), code.size()) == 0)
            return;
    codes.emplace_back(code.data(), static_cast<unsigned long>(code.size()));
}

// One locale name such as "de_DE.UTF-8@euro": adds "de-DE" and "de".
void AddLocaleName(std::vector<CXString>& codes, const std::string& name)
{
    std::string base = name.substr(0, name.find_first_of(".@"));
    size_t separator = base.find_first_of("_-");
    std::string language = base.substr(0, separator);
    // "C" is too short and "POSIX" too long, so both end here, as does an empty entry.
    if (language.size() < 2 || language.size() > 3)
        return;
    for (char& c : language) {
        if (!IsAsciiLetter(c))
            return;
        c = ToLower(c);
    }
    if (separator != std::string::npos) {
        // The region is all that follows the first separator: "zh_Hant_TW" gives "Hant_TW", whose
        // underscore fails the check below, so only "zh" is added.
        std::string region = base.substr(separator + 1);
        bool valid = !region.empty() && region.size() <= 8;
        for (char c : region)
            valid = valid && IsAsciiAlphanumeric(c);
        if (valid)
            AddOnce(codes, language + "-" + region);
    }
    AddOnce(codes, language);
}

} // namespace

std::vector<CXString> CXPlatformGetPreferredLanguageCodes(const char* (*lookup)(const char* name))
{
    auto read = [lookup](const char* name) -> const char* {
        const char* value = lookup ? lookup(name) : getenv(name);
        return value && *value ? value : nullptr;
    };

    std::vector<CXString> codes;
    if (const char* list = read("LANGUAGE")) {
        std::string entries(list);
        size_t start = 0;
        for (;;) {
            size_t end = entries.find(':', start);
            AddLocaleName(codes, entries.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = read(name)) {
            AddLocaleName(codes, value);
            // The first set variable ends the search even if it yields no code: LC_ALL=C hides
            // LANG=de_DE.
            break;
        }
    }
    return codes;
}
