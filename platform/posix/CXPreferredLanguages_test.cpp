/*
 * Checks the language list against a table of simulated environments. Each row fills a shared map,
 * which a lookup function reads in place of the process environment, and the resulting codes are
 * compared with the expected ones, order included.
 */
#include "platform/posix/CXPreferredLanguages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Kept at namespace scope because the lookup parameter is a plain function pointer, which cannot
// carry captured state.
std::map<std::string, std::string> s_environment;

const char* Lookup(const char* name)
{
    auto found = s_environment.find(name);
    // The pointer refers into the map, so it holds only until the map is next changed.
    return found == s_environment.end() ? nullptr : found->second.c_str();
}

struct LanguageRow {
    const char* name;
    std::map<std::string, std::string> environment;
    std::vector<std::string> expected;
};

} // namespace

TEST(CXPreferredLanguagesTest, CodesFromTheEnvironment)
{
    // In the garbage row "x" is too short and "../../etc" is cut at its first dot to nothing,
    // which leaves only "ja_JP".
    const LanguageRow rows[] = {
        {"nothing set", {}, {}},
        {"LANG with codeset", {{"LANG", "de_DE.UTF-8"}}, {"de-DE", "de"}},
        {"language only", {{"LANG", "fr"}}, {"fr"}},
        {"modifier dropped", {{"LANG", "sr_RS@latin"}}, {"sr-RS", "sr"}},
        {"codeset and modifier", {{"LANG", "de_DE.ISO-8859-15@euro"}}, {"de-DE", "de"}},
        {"C and POSIX name no language", {{"LANG", "C.UTF-8"}}, {}},
        {"POSIX", {{"LC_ALL", "POSIX"}}, {}},
        {"LC_ALL wins over LC_MESSAGES and LANG",
         {{"LC_ALL", "it_IT.UTF-8"}, {"LC_MESSAGES", "es_ES.UTF-8"}, {"LANG", "en_US.UTF-8"}},
         {"it-IT", "it"}},
        {"LC_MESSAGES wins over LANG", {{"LC_MESSAGES", "es_ES"}, {"LANG", "en_US"}}, {"es-ES", "es"}},
        {"empty LC_ALL counts as unset", {{"LC_ALL", ""}, {"LANG", "nl_NL"}}, {"nl-NL", "nl"}},
        {"LANGUAGE list first, then the messages locale",
         {{"LANGUAGE", "pt_BR:pt:en"}, {"LANG", "de_DE.UTF-8"}},
         {"pt-BR", "pt", "en", "de-DE", "de"}},
        {"duplicates appear once", {{"LANGUAGE", "en_GB:en_US"}, {"LANG", "en_GB.UTF-8"}}, {"en-GB", "en", "en-US"}},
        {"empty and garbage entries skipped", {{"LANGUAGE", ":x:../../etc:ja_JP:"}}, {"ja-JP", "ja"}},
        {"upper-case language folded", {{"LANG", "EN_us"}}, {"en-us", "en"}},
        {"three-letter language", {{"LANG", "fil_PH.UTF-8"}}, {"fil-PH", "fil"}},
        {"bad region keeps the language", {{"LANG", "de_D/E"}}, {"de"}},
    };
    for (const LanguageRow& row : rows) {
        // Assignment replaces the whole map, so no variable of the previous row remains.
        s_environment = row.environment;
        std::vector<std::string> codes;
        for (const CXString& code : CXPlatformGetPreferredLanguageCodes(&Lookup))
            codes.emplace_back(code.GetCString());
        // A mismatch is reported with the row's name and the remaining rows still run.
        EXPECT_EQ(codes, row.expected) << row.name;
    }
    s_environment.clear();
}
