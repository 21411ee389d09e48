// The demo's texts: every text key the program names has an English and a German text in the demo's
// configurations (the built-in installation and the online one), and the German wizard shows no raw
// key and no English text on any page, sheet or menu it reaches. The controls' texts are read through
// the element tree of every window, sheets included, and the menus through the platform's menu bar.
#include "app/OrvaneApp.h"
#include "app/OrvaneHeadlessCheck.h"
#include "app/OrvaneWebService.h"
#include "app/OrvaneWindowConfiguration.h"
#include "streams/CXHTTPContext.h"
#include "streams/CXStreamSSL.h"
#include "system/CXLocalisedString.h"
#include "app/OrvaneWindowPatchPage.h"
#include "app/OrvaneWindowStreamPage.h"
#include "app/OrvaneWindowTargetPage.h"
#include "app/OrvaneWizardTestFixture.h"
#include "concurrency/CXWorkerHost.h"
#include "datanodes/TextConfig.h"
#include "patch/OrvanePatchData.h"
#include "patch/OrvaneTask_ApplyFilePatches.h"
#include "platform/qt/NSMenuCage.h"
#include "platform/qt/NSMenuItemCage.h"
#include "streams/CXStreamFile.h"
#include "ui/CXMenu.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UICheckbox.h"
#include "widgets/UIEditTextControl.h"
#include "widgets/UIPushButton.h"

#include <cerrno>
#include <dirent.h>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

using Info = OrvaneTask::ProgressInfo;
using Texts = std::map<std::string, std::string>;

// Tests the demo's texts at three depths: the two configurations searched key by key, the
// sentences the code composes from them, and what the wizard's controls and menus show. The
// helpers turn a configuration into a map for one language; LoadLanguageTexts also gives that map
// to the program under an owner, to be unloaded before the next language goes in. The wizard tests
// instead configure the whole program, walk its pages with a ScriptedTask and match what they find
// against the collected English texts. Language, road flags, exit code and loaded texts are state
// of the process and outlast a single step.
const char* const kConfigPaths[] = {ORVANE_DATA_DIR "/patch-config.txt",
                                    ORVANE_DEMO_SERVICE_DIR "/online-patch-config.txt"};

std::string S(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }

// Gives a null reference when the file cannot be opened. Callers either assert on it or pass it to
// LanguageTexts, which turns it into an empty map.
DNValueRef ReadConfig(const char* path)
{
    CXStreamFile file;
    if (!file.Open(CXFilePath(path), CXStreamFile::OPEN_READ))
        return DNValueRef();
    return TextConfig::Read(file);
}

// The texts of one language of a configuration.
Texts LanguageTexts(const DNValueRef& root, const char* language)
{
    // The result stays empty when there is no root, no locales block or no block for the language.
    // A caller that would accept an empty map as success has to check for it, since a loop over it
    // tests nothing.
    Texts texts;
    if (!root)
        return texts;
    DNIteratorRef locales = root->GetByKey(DNRawData("locales"));
    if (!locales || locales->IsNULL())
        return texts;
    DNIteratorRef block = locales->GetValue()->GetByKey(DNRawData(language));
    if (!block || block->IsNULL())
        return texts;
    // The end of the block may show as a null reference or as an iterator standing on a null node,
    // hence both tests. Assignment through operator[] means that a key met twice keeps its last
    // text.
    for (DNIteratorRef it = block->GetValue()->GetFirst(); it && !it->IsNULL(); it->Inc())
        texts[S(it->GetKey()->AsString(CXString()))] = S(it->GetValue()->AsString(CXString()));
    return texts;
}

// Loads the texts of one language of a configuration as the program's texts, under owner (unloaded
// with CXLocalisedStringUnload), and answers them.
Texts LoadLanguageTexts(void* owner, const DNValueRef& root, const char* language)
{
    // The owner is just an address that names this set of texts, so the later unload must be given
    // the same pointer.
    const Texts texts = LanguageTexts(root, language);
    std::vector<std::pair<CXString, CXString>> pairs;
    for (const auto& [key, text] : texts)
        pairs.emplace_back(CXString(key.c_str()), CXString(text.c_str()));
    CXLocalisedStringLoadPairs(owner, pairs);
    return texts;
}

// Every "$key" literal in the program's own sources (tests, fuzzers and the demo tools left out).
std::set<std::string> KeysInTheSources()
{
    std::set<std::string> keys;
    // The capture leaves the quotes out: "$orvane_install" in a source gives $orvane_install. A
    // parameter such as "$1" does not match, because a lower-case letter has to follow the dollar
    // sign, nor does a key that is one part of a longer literal, because the quotes must enclose
    // it directly.
    const std::regex literal("\"(\\$[a-z][a-z0-9_]*)\"");
    // Files are read from these folders directly, without going into subfolders, and a folder that
    // cannot be opened is passed over. The caller's lower bound on the number of keys is what
    // notices a wrong source path.
    for (const char* folder : {"system", "streams", "patch", "worker", "ui", "widgets", "app"}) {
        const std::string path = std::string(ORVANE_SOURCE_DIR) + "/" + folder;
        DIR* dir = opendir(path.c_str());
        if (!dir)
            continue;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // The length test makes the subtraction valid and keeps out a file called just ".cpp".
            // Headers do not count as sources here; OrvaneApp.cpp would be read,
            // OrvaneDemoTexts_test.cpp is dropped by the next line.
            const bool source = name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0;
            if (!source || name.find("_test.") != std::string::npos || name.find("_fuzz.") != std::string::npos)
                continue;
            std::ifstream file(path + "/" + name);
            std::stringstream text;
            text << file.rdbuf();
            const std::string all = text.str();
            // The iterator points into the string, so the file's text has to sit in a named
            // variable that lives as long as the loop.
            for (std::sregex_iterator it(all.begin(), all.end(), literal), end; it != end; ++it)
                keys.insert((*it)[1].str());
        }
        closedir(dir);
    }
    return keys;
}

TEST(OrvaneDemoTexts, EveryKeyTheProgramNamesHasAnEnglishAndAGermanText)
{
    const std::set<std::string> keys = KeysInTheSources();
    // An empty scan would let the loop over the keys pass without testing anything. At least 101
    // different keys must be found before the rest means something.
    ASSERT_GT(keys.size(), 100u) << "the sources were not found at " ORVANE_SOURCE_DIR;
    std::vector<std::pair<Texts, Texts>> configs;
    for (const char* path : kConfigPaths) {
        const DNValueRef root = ReadConfig(path);
        ASSERT_TRUE(root) << path;
        configs.emplace_back(LanguageTexts(root, "en"), LanguageTexts(root, "de"));
        // Each configuration speaks both languages alike.
        for (const auto& [key, text] : configs.back().first)
            EXPECT_TRUE(configs.back().second.count(key)) << path << ": no German text for " << key;
        // The opposite direction: a German text left behind after its English one was removed
        // would pass the loop above. Both loops together demand equal sets of keys.
        for (const auto& [key, text] : configs.back().second)
            EXPECT_TRUE(configs.back().first.count(key)) << path << ": no English text for " << key;
    }
    for (const std::string& key : keys) {
        // The help address is a product's choice, not a text: without one there is no Help item.
        if (key == "$orvane_help_url")
            continue;
        // One configuration that holds the key in both languages is enough, so a text needed on
        // the online road alone can stand in that file alone. English in one file and German in
        // the other does not count as found.
        bool found = false;
        for (const auto& [english, german] : configs)
            found = found || (english.count(key) && german.count(key));
        EXPECT_TRUE(found) << key << " has no English and German text in the demo";
    }
}

// One ellipsis throughout: the typographic one, never three full stops beside it.
TEST(OrvaneDemoTexts, EveryEllipsisIsTheOneCharacter)
{
    // The search is for three full stops in a row anywhere in the text. The typographic ellipsis
    // is one character whose UTF-8 bytes contain no full stop, so it passes.
    for (const char* path : kConfigPaths) {
        const DNValueRef root = ReadConfig(path);
        ASSERT_TRUE(root) << path;
        for (const char* language : {"en", "de"})
            for (const auto& [key, text] : LanguageTexts(root, language))
                EXPECT_EQ(text.find("..."), std::string::npos) << path << " (" << language << ") " << key << ": " << text;
    }
}

// The German texts call the release stream by one name, "Release-Stream" (or "Stream" in a compound),
// on every page and in every line: a reader never meets a second word for the same thing.
TEST(OrvaneDemoTexts, TheGermanTextsCallTheReleaseStreamByOneName)
{
    for (const char* path : kConfigPaths) {
        const DNValueRef root = ReadConfig(path);
        ASSERT_TRUE(root) << path;
        const Texts english = LanguageTexts(root, "en");
        for (const auto& [key, text] : LanguageTexts(root, "de")) {
            for (const char* other : {"Kanal", "Strom", "Zweig", "Channel"})
                EXPECT_EQ(text.find(other), std::string::npos) << path << " " << key << ": " << text;
            const auto found = english.find(key);
            // The English text decides whether the German one must use the name. The word
            // boundaries accept "stream" and "Release Stream" but not "streams" or "upstream", and
            // a key without an English text is skipped here, since the test of the keys above
            // already reports it.
            if (found != english.end() && std::regex_search(found->second, std::regex("\\b[Ss]tream\\b"))) {
                EXPECT_NE(text.find("Stream"), std::string::npos) << path << " " << key << ": " << text;
            }
        }
    }
}

// What the program says of a configuration whose texts are lost is what the demo's own German texts
// say: the program's texts and the product's never drift apart.
TEST(OrvaneDemoTexts, TheProgramsOwnDamageTextsAreTheDemosGermanTexts)
{
    const Texts german = LanguageTexts(ReadConfig(kConfigPaths[0]), "de");
    const auto own = OrvaneWindowConfiguration::GetOwnDamageTexts(CXString("de"));
    // Without this an empty list would pass the loop untested. The comparison runs one way: each
    // text the program carries must stand in the demo, word for word, while the demo may have many
    // more.
    ASSERT_FALSE(own.empty());
    for (const auto& [key, text] : own) {
        const auto found = german.find(S(key));
        ASSERT_NE(found, german.end()) << S(key);
        EXPECT_EQ(found->second, S(text)) << S(key);
    }
}

// The online configuration brings an installed product up to date: none of its texts speaks of
// installing, whichever text the work shows.
TEST(OrvaneDemoTexts, TheUpdateSpeaksOfTheUpdate)
{
    // Index 1 is the online configuration, index 0 the built-in installation; the wizard tests
    // below use the same numbers.
    const DNValueRef root = ReadConfig(kConfigPaths[1]);
    ASSERT_TRUE(root) << kConfigPaths[1];
    const std::pair<const char*, const char*> words[] = {{"en", "installation data"}, {"de", "Installationsdaten"}};
    for (const auto& [language, word] : words)
        for (const auto& [key, text] : LanguageTexts(root, language))
            EXPECT_EQ(text.find(word), std::string::npos) << language << " " << key << ": " << text;
}

// Texts that must say what stands in the way, and numbers written the language's way.
TEST(OrvaneDemoTexts, TextsSayWhatIsThere)
{
    const DNValueRef root = ReadConfig(kConfigPaths[0]);
    ASSERT_TRUE(root) << kConfigPaths[0];
    const struct {
        const char* language;
        const char* key;
        // The text has to contain these characters, not equal them. For the download failure that
        // is the parameter "$1": a translation that lost it would still read well but drop what
        // belongs there. For the separators it is the sign itself, so two and a half is written
        // 2.5 in English and 2,5 in German.
        const char* words;
    } rows[] = {
        {"en", "$orvane_task_filepath_occupied_mismatch", "different version"},
        {"de", "$orvane_task_filepath_occupied_mismatch", "andere Version"},
        {"en", "$orvane_task_failed_to_download_installation_data", "$1"},
        {"de", "$orvane_task_failed_to_download_installation_data", "$1"},
        {"en", "$decimal_separator", "."},
        {"de", "$decimal_separator", ","},
    };
    for (const auto& row : rows) {
        const Texts texts = LanguageTexts(root, row.language);
        const auto found = texts.find(row.key);
        ASSERT_NE(found, texts.end()) << row.language << " " << row.key;
        EXPECT_NE(found->second.find(row.words), std::string::npos) << row.language << " " << row.key << ": " << found->second;
    }
}

// The characters a menu entry cannot carry, as its sentence names them.
constexpr const char* kEntryCharacters = "'\\', '`', '$', '%'";

// Words that are English and never German: a cause in a German sentence holds none of them. (Words
// both languages write alike, "Server", "Host", "Stream", "Patch", are not among them.)
const std::set<std::string> kEnglishWords = {
    "the",      "is",     "was",     "not",   "of",     "to",       "and",    "its",     "it",      "cannot",
    "could",    "does",   "certificate", "valid", "from", "file",  "folder", "failed",  "refused", "address",
    "name",     "lookup", "reply",   "answered", "account", "check", "error", "read",   "missing", "this",
    "program",  "connects", "over",  "only",  "yet",    "longer",   "clock",  "says",    "computer", "which",
    "with",     "by",     "for",     "or",    "has",    "had",      "answer", "whole",   "named",   "none",
    "no",       "there",  "too",     "server's", "closed", "speaks", "sent",  "more",    "than",
    "redirect", "followed", "access", "failure", "cut",  "short",   "long",   "reached", "timed",   "out",
};

// The words of a line, quoted names ('...'), the values given and the dates taken out.
std::vector<std::string> WordsOf(std::string line, const std::vector<std::string>& values)
{
    // Each value is replaced wherever it occurs, searching from the start again after each hit. An
    // empty value is skipped since it would be found at position 0 for ever. A space goes in
    // rather than nothing, so the neighbouring words do not grow together. The order of the list
    // counts: "https" stands before "http", otherwise an "s" would be left over.
    for (const std::string& value : values)
        for (size_t at; !value.empty() && (at = line.find(value)) != std::string::npos;)
            line.replace(at, value.size(), " ");
    // Quoted names go after the values. A lone apostrophe has no partner and stays, so "the
    // server's certificate is not valid" still gives the, server's, certificate, is, not, valid.
    line = std::regex_replace(line, std::regex("'[^']*'"), " ");
    std::vector<std::string> words;
    // ASCII letters alone begin a word, so a German word with an umlaut falls into pieces: "für"
    // gives "f" and "r", which the English list does not hold.
    const std::regex word("[A-Za-z][A-Za-z']*");
    for (std::sregex_iterator it(line.begin(), line.end(), word), end; it != end; ++it) {
        std::string text = it->str();
        for (char& c : text)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        words.push_back(text);
    }
    return words;
}

// Every cause a page, the headless check's line or the log can name, as the code composes it, in both
// of the demo's languages: the English line is English, the German line holds no English word but the
// names, paths, hosts, dates and values it was given (a certificate's dates, a service's error word).
TEST(OrvaneDemoTexts, EveryCauseReadsInTheUsersLanguage)
{
    DNTranslatorInit();
    const DNValueRef root = ReadConfig(kConfigPaths[0]);
    ASSERT_TRUE(root) << kConfigPaths[0];
    const std::string host = "h.test";
    const std::string from = "2020-01-01 00:00 UTC", to = "2021-01-01 00:00 UTC", clock = "2024-05-01 12:00 UTC";
    // What the lines are given from outside, taken out before the words are judged. Without it a
    // German line quoting login_details_not_received would be split at the underscores and count
    // as English because of "not", and no-patch-streams because of "no".
    const std::vector<std::string> values = {host, from, to, clock, "data/openssl.crt", "data/patch-config.txt",
                                             "web-service-host", "application-bundle-id", "login_details_not_received",
                                             "invalid-divovera-details", "no-patch-streams", "/srv/game", "bin/game",
                                             "--checkforpatch", "--target", "https", "http", "TLS", "HTTP", "IPv4",
                                             "IPv6", "PEM", "UTF-8", kEntryCharacters, "4242", "1000"};
    using Failure = CXHTTPContext::Failure;
    using Stage = CXHTTPContext::Stage;
    using Refusal = CXStreamSSL::Refusal;
    // Returns a callable, not a text. The table is filled once, before either language is loaded;
    // the inner lambda copies its values and composes the sentence when it is called, which
    // happens once for each language.
    const auto failure = [&](CXResultCode result, Stage stage, int status = 0, Refusal refusal = Refusal::kNone,
                             bool dates = false) {
        return [=] {
            Failure f;
            f.result = result;
            f.stage = stage;
            f.status = status;
            f.refusal = refusal;
            f.host = CXString(host.c_str());
            // The detail is a sentence in its own right, so it is composed inside the inner call,
            // in the language of the moment. Both a row with it and one without it are in the
            // table, because the refusal must read properly either way.
            if (dates)
                f.detail = CXStreamSSL::DescribeDateFault(false, CXString(from.c_str()), CXString(to.c_str()),
                                                         CXString(clock.c_str()));
            return CXHTTPContext::DescribeFailure(f);
        };
    };
    const auto streamReason = [](const char* reply) {
        return [=] {
            // The service's reply goes through the headless check's own parser, and just the
            // reason it writes is used; the stream id is an output the call requires and the
            // returned value is not needed here.
            CXString streamId, why;
            (void)OrvaneHeadlessCheck::HandleStreamCheckReply(reply, streamId, &why);
            return why;
        };
    };
    const auto lookupReason = [](const char* reply) {
        return [=] {
            CXString why;
            (void)OrvaneHeadlessCheck::HandlePatchLookupReply(reply, &why);
            return why;
        };
    };
    // A sentence of the program's own around what failed, its parameters made when it is said (a cause
    // among them, in the same language).
    using Parameters = std::function<std::vector<CXString>()>;
    const auto sentence = [](const char* key, Parameters parameters) {
        return [=] { return CXLocalisedString(CXString(key), parameters()); };
    };
    const auto errnoText = [](int error) { return [=] { return CXLocalisedErrnoText(error); }; };
    const auto path = [](const char* text) { return CXString(text); };
    const struct {
        const char* name;
        std::function<CXString()> cause;
    } rows[] = {
        {"Cancelled", failure(CXResultCode::Cancelled, Stage::kExchange)},
        {"HostUnknown", failure(CXResultCode::NotFound, Stage::kLookup)},
        {"LookupTimedOut", failure(CXResultCode::TimeOut, Stage::kLookup)},
        {"LookupFailed", failure(CXResultCode::InternalFailure, Stage::kLookup)},
        {"LookupUnanswered", [&] { return CXHTTPContext::DescribeUnansweredLookup(CXString(host.c_str())); }},
        {"TimedOut", failure(CXResultCode::TimeOut, Stage::kExchange)},
        {"Scheme", failure(CXResultCode::WrongFormat, Stage::kAddress)},
        {"IPv6Host", failure(CXResultCode::NotImplemented, Stage::kAddress)},
        {"Address", failure(CXResultCode::ParamErr, Stage::kAddress)},
        {"Connect", failure(CXResultCode::Eof, Stage::kConnect)},
        {"NotTLS", failure(CXResultCode::WrongFormat, Stage::kTLS)},
        {"Untrusted", failure(CXResultCode::AccessDenied, Stage::kTLS, 0, Refusal::kUntrusted)},
        {"HostMismatch", failure(CXResultCode::AccessDenied, Stage::kTLS, 0, Refusal::kHostMismatch)},
        {"Dates", failure(CXResultCode::AccessDenied, Stage::kTLS, 0, Refusal::kDates, true)},
        {"DatesWithoutDetail", failure(CXResultCode::AccessDenied, Stage::kTLS, 0, Refusal::kDates)},
        {"NotYetValid", [&] {
             return CXStreamSSL::DescribeDateFault(true, CXString(from.c_str()), CXString(to.c_str()),
                                                   CXString(clock.c_str()));
         }},
        {"Weak", failure(CXResultCode::AccessDenied, Stage::kTLS, 0, Refusal::kWeakKeyOrDigest)},
        {"NotACA", failure(CXResultCode::AccessDenied, Stage::kTLS, 0, Refusal::kNotACA)},
        {"Purpose", failure(CXResultCode::AccessDenied, Stage::kTLS, 0, Refusal::kWrongPurpose)},
        {"OldTLS", failure(CXResultCode::AccessDenied, Stage::kTLS, 0, Refusal::kProtocolVersion)},
        {"ChainTooLarge", failure(CXResultCode::AccessDenied, Stage::kTLS, 0, Refusal::kChainTooLarge)},
        {"TLSRefused", failure(CXResultCode::AccessDenied, Stage::kTLS, 0, Refusal::kOther)},
        {"TrustStore", failure(CXResultCode::InternalFailure, Stage::kTLS)},
        {"TLSClosed", failure(CXResultCode::Eof, Stage::kTLS)},
        {"NoStatusLine", failure(CXResultCode::ParamErr, Stage::kStatus, 0)},
        {"Status404", failure(CXResultCode::NotFound, Stage::kStatus, 404)},
        {"Status204", failure(CXResultCode::ParamErr, Stage::kStatus, 204)},
        {"Status403", failure(CXResultCode::ParamErr, Stage::kStatus, 403)},
        {"Status101", failure(CXResultCode::ParamErr, Stage::kStatus, 101)},
        {"Status302", failure(CXResultCode::ParamErr, Stage::kStatus, 302)},
        {"Status410", failure(CXResultCode::ParamErr, Stage::kStatus, 410)},
        {"Status503", failure(CXResultCode::ParamErr, Stage::kStatus, 503)},
        {"Status999", failure(CXResultCode::ParamErr, Stage::kStatus, 999)},
        {"Cut", failure(CXResultCode::Eof, Stage::kExchange)},
        {"Length", failure(CXResultCode::DataLost, Stage::kExchange)},
        {"NotHTTP", failure(CXResultCode::BadFormat, Stage::kExchange)},
        {"FoldedHeaderLine", [&] {
             // Set up by hand because the helper above has no parameter for the folded flag.
             Failure f;
             f.result = CXResultCode::BadFormat;
             f.stage = Stage::kExchange;
             f.folded = true;
             return CXHTTPContext::DescribeFailure(f);
         }},
        {"OtherExchange", failure(CXResultCode::AccessDenied, Stage::kExchange)},
        {"HostIPv6", [] { return OrvaneWebService::DescribeHostFault("[::1]:443"); }},
        {"HostBareIPv6", [] { return OrvaneWebService::DescribeHostFault("::1:443"); }},
        {"HostUnusable", [] { return OrvaneWebService::DescribeHostFault("h.test:0"); }},
        {"HostMissing", [] { return OrvaneWebService::DescribeHostFault(""); }},
        {"ConfigHost", [] { return OrvaneWindowConfiguration::DescribeHostDamage("[::1]:443"); }},
        {"ConfigNoHost", [] { return OrvaneWindowConfiguration::DescribeHostDamage(""); }},
        {"Damaged", [] { return OrvaneWindowConfiguration::DescribeDamage(OrvaneWindowConfiguration::DescribeHostDamage("")); }},
        {"AccountRefused", streamReason("error invalid-divovera-details\n")},
        {"NoStream", streamReason("error no-patch-streams\n")},
        {"NoAccount", streamReason("error login_details_not_received\n")},
        {"StreamError", streamReason("error maintenance\n")},
        {"StreamNotUnderstood", streamReason("good 0\n")},
        {"NoDefaultStream", streamReason("good 1\nstream \"live Live\"\n")},
        {"LookupError", lookupReason("error bad-build\n")},
        {"LookupNotUnderstood", lookupReason("description d\n")},
        // What a failed system call says, and the fallback for a value outside the table.
        {"ENOENT", errnoText(ENOENT)},
        {"EACCES", errnoText(EACCES)},
        {"EPERM", errnoText(EPERM)},
        {"ENOTDIR", errnoText(ENOTDIR)},
        {"EISDIR", errnoText(EISDIR)},
        {"ENOSPC", errnoText(ENOSPC)},
        {"EDQUOT", errnoText(EDQUOT)},
        {"EROFS", errnoText(EROFS)},
        {"EEXIST", errnoText(EEXIST)},
        {"ELOOP", errnoText(ELOOP)},
        {"EXDEV", errnoText(EXDEV)},
        {"EBUSY", errnoText(EBUSY)},
        {"ENAMETOOLONG", errnoText(ENAMETOOLONG)},
        {"EIO", errnoText(EIO)},
        {"EMFILE", errnoText(EMFILE)},
        {"ENOMEM", errnoText(ENOMEM)},
        {"EFBIG", errnoText(EFBIG)},
        {"ENOSYS", errnoText(ENOSYS)},
        {"EOPNOTSUPP", errnoText(EOPNOTSUPP)},
        {"EINVAL", errnoText(EINVAL)},
        {"ENOTEMPTY", errnoText(ENOTEMPTY)},
        {"ETXTBSY", errnoText(ETXTBSY)},
        {"EAGAIN", errnoText(EAGAIN)},
        {"ENXIO", errnoText(ENXIO)},
        {"EPIPE", errnoText(EPIPE)},
        {"ESTALE", errnoText(ESTALE)},
        {"EUCLEAN", errnoText(EUCLEAN)},
        {"EILSEQ", errnoText(EILSEQ)},
        {"ECONNREFUSED", errnoText(ECONNREFUSED)},
        {"ECONNRESET", errnoText(ECONNRESET)},
        {"ETIMEDOUT", errnoText(ETIMEDOUT)},
        {"EHOSTUNREACH", errnoText(EHOSTUNREACH)},
        {"ENETUNREACH", errnoText(ENETUNREACH)},
        {"EADDRINUSE", errnoText(EADDRINUSE)},
        {"EAFNOSUPPORT", errnoText(EAFNOSUPPORT)},
        {"ENOTCONN", errnoText(ENOTCONN)},
        {"OtherErrno", errnoText(4242)},
        {"NoBuild", sentence("$orvane_headless_no_build", [&] {
             return std::vector<CXString>{path("/srv/game"), path("bin/game"), CXLocalisedErrnoText(ELOOP)};
         })},
        {"OutputRefused", [&] {
             // By hand again: the errno value sits in the error field, which the helper does not
             // set.
             Failure f;
             f.result = CXResultCode::DataLost;
             f.stage = Stage::kOutput;
             f.error = ENOSPC;
             return CXHTTPContext::DescribeFailure(f);
         }},
        {"NotEnoughRoom", [] { return OrvaneTask_ApplyFilePatches::InsufficientSpaceText(2000000000ull, 300ull << 20); }},
        {"NotEnoughRoomForAKilobyte", [] { return OrvaneTask_ApplyFilePatches::InsufficientSpaceText(2048, 50ull << 20); }},
        // A target folder the page may not look into, and a start that failed.
        {"TargetCannotLook", sentence("$orvane_target_cannot_look", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedErrnoText(EACCES)};
         })},
        {"LaunchFailedLine", sentence("$orvane_launch_failed_line", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedResultText(CXResultCode::AccessDenied)};
         })},
        // The menu entry that cannot be written, on the done page and in its line for a terminal.
        {"EntryCannotName", sentence("$orvane_entry_cannot_name", [&] { return std::vector<CXString>{path("/srv/game"), path(kEntryCharacters)}; })},
        {"EntryNoOwner", sentence("$orvane_entry_no_owner", [&] { return std::vector<CXString>{path("/srv/game")}; })},
        {"EntryNotAsOwner", sentence("$orvane_entry_not_as_owner", [&] { return std::vector<CXString>{path("/srv/game")}; })},
        {"EntryWriteFailed", sentence("$orvane_entry_write_failed", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedErrnoText(ENOTDIR)};
         })},
        {"EntryNotWritten", sentence("$orvane_entry_not_written", [&] {
             return std::vector<CXString>{CXLocalisedString(CXString("$orvane_entry_write_failed"),
                                                            std::vector<CXString>{path("/srv/game"), CXLocalisedErrnoText(EACCES)})};
         })},
        {"EntryNotWrittenLine", sentence("$orvane_entry_not_written_line", [&] {
             return std::vector<CXString>{CXLocalisedString(CXString("$orvane_entry_no_owner"), std::vector<CXString>{path("/srv/game")})};
         })},
        // The record that cannot be saved, and every reason its file and folder give.
        {"RecordNotSaved", sentence("$orvane_record_not_saved", [&] {
             return std::vector<CXString>{CXLocalisedString(CXString("$settings_folder_link"), std::vector<CXString>{path("/srv/game")})};
         })},
        {"RecordNotSavedStream", sentence("$orvane_record_not_saved_stream", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedString(CXString("$settings_folder_not_folder"),
                                                                               std::vector<CXString>{path("/srv/game")})};
         })},
        {"RecordNotSavedLine", sentence("$orvane_record_not_saved_line", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedString(CXString("$orvane_settings_lock_held"),
                                                                               std::vector<CXString>{path("/srv/game")})};
         })},
        {"RecordSettingsNotSaved", sentence("$orvane_patch_settings_not_saved", [&] {
             return std::vector<CXString>{path("/srv/game"), path("/srv/game"), CXLocalisedString(CXString("$orvane_record_no_identity"))};
         })},
        {"RecordNoTarget", sentence("$orvane_record_no_target", [] { return std::vector<CXString>{}; })},
        {"RecordNotEncoded", sentence("$orvane_record_not_encoded", [] { return std::vector<CXString>{}; })},
        {"SettingsNoFolderName", sentence("$orvane_settings_no_folder_name", [] { return std::vector<CXString>{}; })},
        {"SettingsNoFolder", sentence("$orvane_settings_no_folder", [] { return std::vector<CXString>{}; })},
        {"SettingsLockHeld", sentence("$orvane_settings_lock_held", [&] { return std::vector<CXString>{path("/srv/game")}; })},
        {"SettingsLockNotOpened", sentence("$orvane_settings_lock_not_opened", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedErrnoText(EISDIR)};
         })},
        {"SettingsLockFailed", sentence("$orvane_settings_lock_failed", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedErrnoText(EIO)};
         })},
        {"SettingsNotOpened", sentence("$orvane_settings_not_opened", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedErrnoText(ELOOP)};
         })},
        {"SettingsNotRegular", sentence("$orvane_settings_not_regular", [&] { return std::vector<CXString>{path("/srv/game")}; })},
        {"SettingsNotRead", sentence("$orvane_settings_not_read", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedErrnoText(EIO)};
         })},
        {"SettingsChanged", sentence("$orvane_settings_changed", [&] { return std::vector<CXString>{path("/srv/game")}; })},
        {"SettingsNotMovedAside", sentence("$orvane_settings_not_moved_aside", [&] {
             // Three texts inside one another, filled from the inside out: the system's cause goes
             // into the rename's sentence and that into the one about moving the file aside. A raw
             // key or an open parameter at any depth shows in the finished line.
             return std::vector<CXString>{path("/srv/game"), CXLocalisedString(CXString("$orvane_settings_not_renamed"),
                                                                               std::vector<CXString>{path("/srv/game"), CXLocalisedErrnoText(EROFS)})};
         })},
        {"SettingsTooManyKept", sentence("$orvane_settings_too_many_kept", [] { return std::vector<CXString>{CXString("4242")}; })},
        {"SettingsNotRemoved", sentence("$orvane_settings_not_removed", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedResultText(CXResultCode::AccessDenied)};
         })},
        {"SettingsNotCreated", sentence("$orvane_settings_not_created", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedErrnoText(EEXIST)};
         })},
        {"SettingsNotWritten", sentence("$orvane_settings_not_written", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedErrnoText(ENOSPC)};
         })},
        {"SettingsNotReplaced", sentence("$orvane_settings_not_replaced", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedResultText(CXResultCode::AccessDenied)};
         })},
        {"FolderNoHome", sentence("$settings_no_home", [] { return std::vector<CXString>{}; })},
        {"FolderNotInHome", sentence("$settings_folder_not_in_home", [&] {
             return std::vector<CXString>{path("/srv/game"), CXString("1000")};
         })},
        {"FolderNoRights", sentence("$settings_folder_no_rights", [] { return std::vector<CXString>{CXString("1000")}; })},
        {"HomeNotOpened", sentence("$settings_home_not_opened", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedErrnoText(EACCES)};
         })},
        {"HomeNotUsers", sentence("$settings_home_not_users", [&] {
             return std::vector<CXString>{path("/srv/game"), CXString("1000")};
         })},
        {"FolderNotMade", sentence("$settings_folder_not_made", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedErrnoText(ENOTDIR)};
         })},
        {"FolderLink", sentence("$settings_folder_link", [&] { return std::vector<CXString>{path("/srv/game")}; })},
        {"FolderNotOpened", sentence("$settings_folder_not_opened", [&] {
             return std::vector<CXString>{path("/srv/game"), CXLocalisedErrnoText(EPERM)};
         })},
        {"FolderNotUsers", sentence("$settings_folder_not_users", [&] {
             return std::vector<CXString>{path("/srv/game"), CXString("1000")};
         })},
        {"FolderNotFolder", sentence("$settings_folder_not_folder", [&] { return std::vector<CXString>{path("/srv/game")}; })},
    };
    // The texts of the code's own sentences around a cause, filled as the headless check fills them.
    const std::vector<std::pair<const char*, std::vector<std::string>>> sentences = {
        {"$orvane_headless_no_target", {}},
        {"$orvane_headless_target_missing", {"/srv/game"}},
        {"$orvane_config_trust_store_missing", {"openssl.crt"}},
        {"$orvane_config_trust_store_unreadable", {"openssl.crt"}},
    };
    for (const char* language : {"en", "de"}) {
        // Being static, it is one object for both rounds, and its address names the loaded texts.
        // That makes the order load, compose, unload necessary: the second language goes in under
        // the same owner after the first has been taken out.
        static int s_owner;
        const Texts texts = LoadLanguageTexts(&s_owner, root, language);
        std::vector<std::pair<std::string, std::string>> lines;
        for (const auto& row : rows)
            lines.emplace_back(row.name, S(row.cause()));
        for (const auto& [key, parameters] : sentences) {
            std::vector<CXString> filled;
            for (const std::string& parameter : parameters)
                filled.push_back(CXString(parameter.c_str()));
            lines.emplace_back(key, S(CXLocalisedString(CXString(key), filled)));
        }
        CXLocalisedStringUnload(&s_owner);
        for (const auto& [name, line] : lines) {
            EXPECT_FALSE(line.empty()) << language << " " << name;
            // No raw key and no parameter left unfilled (a '$' a value names, as in the characters a menu
            // entry cannot carry, is the value's own).
            EXPECT_FALSE(std::regex_search(line, std::regex("\\$[A-Za-z0-9_]"))) << language << " " << name << ": " << line;
            // Listed English words left after the given values are removed. "the disk is full"
            // gives the and is.
            std::vector<std::string> english;
            for (const std::string& word : WordsOf(line, values))
                if (kEnglishWords.count(word))
                    english.push_back(word);
            // In English the list works the other way round: a line without a single listed word
            // counts as not English. A new English text made of words outside the list therefore
            // fails here until one of its words is added.
            if (*language == 'e') {
                EXPECT_FALSE(english.empty()) << name << " reads as no English at all: " << line;
            } else {
                // The message may call front() on the list because googletest evaluates it when
                // the check has failed, and then the list is not empty.
                EXPECT_TRUE(english.empty()) << name << " keeps English words (" << english.front() << "…): " << line;
            }
        }
    }
}

// What a failed system call says, carried from the call to the sentence the user reads: the errno value
// goes into the download's output file as it fails to open, its result code keeps the table it has (a
// link loop a time-out, a full disk lost data), and the sentence names the system's own cause, in both
// of the demo's languages. The same errno value, said alone, reads the same.
TEST(OrvaneDemoTexts, EverySystemCauseIsSaidAsTheSystemNamedIt)
{
    DNTranslatorInit();
    const DNValueRef root = ReadConfig(kConfigPaths[0]);
    ASSERT_TRUE(root) << kConfigPaths[0];
    const struct {
        const char* name;
        int error;
        // The result code the detail must name. ENOSYS and EOPNOTSUPP are carried as the errno
        // number itself, while other causes share a code: four of the rows arrive as DataLost, and
        // just the sentence tells them apart.
        int32_t code;
        const char* english;
        const char* german;
    } rows[] = {
        {"ELOOP", ELOOP, CXResultCode::TimeOut, "a symbolic link is in the way", "ein symbolischer Link steht im Weg"},
        {"ENOSPC", ENOSPC, CXResultCode::DataLost, "the disk is full", "der Datenträger ist voll"},
        {"EFBIG", EFBIG, CXResultCode::DataLost, "the file is too large for the file system or the allowed limit",
         "die Datei ist zu groß für das Dateisystem oder die erlaubte Grenze"},
        {"EDQUOT", EDQUOT, CXResultCode::DataLost, "the disk quota is used up", "das Speicherkontingent ist aufgebraucht"},
        {"EIO", EIO, CXResultCode::DataLost, "an input or output error occurred", "ein Ein- oder Ausgabefehler ist aufgetreten"},
        {"ENOSYS", ENOSYS, ENOSYS, "the system or the file system does not offer this operation",
         "das System oder das Dateisystem bietet diesen Vorgang nicht an"},
        {"EOPNOTSUPP", EOPNOTSUPP, EOPNOTSUPP, "the file system does not support this operation",
         "das Dateisystem unterstützt diesen Vorgang nicht"},
        {"EROFS", EROFS, CXResultCode::AccessDenied, "the file system is read-only", "das Dateisystem ist schreibgeschützt"},
        {"EINVAL", EINVAL, CXResultCode::ParamErr, "the system refused the request as not valid",
         "das System wies die Anfrage als ungültig zurück"},
        {"ENAMETOOLONG", ENAMETOOLONG, CXResultCode::ParamErr, "the name is too long", "der Dateiname ist zu lang"},
        {"ETXTBSY", ETXTBSY, CXResultCode::NodeBusy, "the program file is in use", "die Programmdatei wird gerade verwendet"},
    };
    for (const char* language : {"en", "de"}) {
        static int s_owner;
        const Texts texts = LoadLanguageTexts(&s_owner, root, language);
        // at() throws when the key is missing, which ends the test as a failure. The text holds
        // the "$1" that the cause is put into below.
        const std::string sentence = texts.at("$orvane_task_failed_to_open_output_file");
        for (const auto& row : rows) {
            const std::string words = *language == 'e' ? row.english : row.german;
            CXStringEdit error, detail;
            // Makes the opening of a file fail with this errno value, so a full disk or a used-up
            // quota can be tried without having one.
            CXStreamFile::SetOpenErrorForTesting(row.error);
            // The open fails before the path is reached.
            EXPECT_FALSE(OrvanePatchData::DownloadPatchData(
                CXURI("http://127.0.0.1:9/never"), CXFilePath("/nonexistent-orvane-test/patch.bin"),
                CXStreamProgressFunction(), error, detail, false, OrvanePatchData::LogFunction(),
                OrvanePatchData::DeleteFunction()))
                << row.name;
            // Back to 0 before the results are compared, so the forced failure does not reach the
            // next row or a later test.
            CXStreamFile::SetOpenErrorForTesting(0);
            // The expected sentence is the configuration's own text with the cause put in place of
            // "$1". The cause serves as a replacement format, where a dollar sign would have a
            // meaning of its own, so the words in the table must not contain one.
            EXPECT_EQ(S(error.AsString()), std::regex_replace(sentence, std::regex("\\$1"), words))
                << language << " " << row.name;
            // The detail is compared by its number, which is the same in both languages. The full
            // stop belongs to the search: without it a code of 3 would also be found in "Result:
            // 35."
            EXPECT_NE(S(detail.AsString()).find(CXString::Fromf("Result: %d.", row.code).GetCString()), std::string::npos)
                << language << " " << row.name << ": " << S(detail.AsString());
            EXPECT_EQ(S(CXLocalisedErrnoText(row.error)), words) << language << " " << row.name;
        }
        CXLocalisedStringUnload(&s_owner);
    }
}

// A task whose record the test writes.
class ScriptedTask : public OrvaneTask {
public:
    bool SetTaskFilepath(const CXFilePath&) override { return true; }
    // Copies the record as it stands at the moment of asking. A test therefore fills it before it
    // lets the page run its Idle.
    void GetTaskProgress(ProgressInfo& out) const override { out = m_record; }
    void SetRetryResponse(bool) override {}
    Info m_record;
};

// The German wizard on the demo's own configurations.
class OrvaneGermanWizardTest : public OrvaneWizardTest {
protected:
    void SetUp() override
    {
        // The fixture's own set-up goes first, so that it cannot overwrite what is set here. With
        // the page factory cleared the program's real pages are built, which the casts to the page
        // classes below depend on.
        OrvaneWizardTest::SetUp();
        OrvaneWindow::SetPageFactoryForTesting(nullptr);
        const char* language = getenv("LANGUAGE");
        // Copied into a string, since setenv may make the pointer from getenv invalid. Whether the
        // variable was there at all is remembered apart: an unset LANGUAGE and an empty one both
        // give "" here.
        m_savedLanguage = language ? language : "";
        m_hadLanguage = language != nullptr;
        setenv("LANGUAGE", "de", 1);
        // Answers at once with a default answer, so a page that asks for a folder does not wait on
        // a dialog nobody will use. One test puts a recording runner in its place.
        CageFileChooser::SetRunnerForTesting([](const CageFileChooserRequest&) { return CageFileChooserAnswer(); });
    }
    void TearDown() override
    {
        // The base class takes its own set-up down while the test's language is still in force;
        // the environment is put back after that, and a variable that did not exist is removed
        // rather than left empty.
        OrvaneWizardTest::TearDown();
        if (m_hadLanguage)
            setenv("LANGUAGE", m_savedLanguage.c_str(), 1);
        else
            unsetenv("LANGUAGE");
    }
    // The demo's configuration as the program reads it, with its English texts kept to compare.
    void UseDemoConfiguration(int which)
    {
        // The file is read twice: as raw text, which Configure gives to the program as its
        // configuration, and further down as a tree, from which the two languages are compared.
        std::ifstream file(kConfigPaths[which]);
        std::stringstream text;
        text << file.rdbuf();
        ASSERT_FALSE(text.str().empty()) << kConfigPaths[which];
        Configure(text.str());
        const DNValueRef root = ReadConfig(kConfigPaths[which]);
        const Texts english = LanguageTexts(root, "en");
        const Texts german = LanguageTexts(root, "de");
        m_english.clear();
        // Only the texts German says differently: "OK" or a path reads the same in both.
        for (const auto& [key, text] : english) {
            auto found = german.find(key);
            // A key with no German text is kept as well, so its English text is reported if it
            // appears on a page.
            if (found == german.end() || found->second != text)
                m_english.push_back(text);
        }
    }

    // A shown text is English when it is one of the English texts, its parameters filled with anything.
    bool IsEnglish(const std::string& shown) const
    {
        for (const std::string& text : m_english) {
            if (text.size() < 3)
                continue;
            // A text that is only its parameters and signs (a date's order) has no words to tell a
            // language by.
            bool words = false;
            // The digit after a dollar sign is stepped over with it. "$3.$2.$1" thus has no letter
            // and is skipped; turned into a pattern it would match any shown line with two full
            // stops in it.
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '$' && i + 1 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1])))
                    ++i;
                else if (isalpha(static_cast<unsigned char>(text[i])))
                    words = true;
            }
            if (!words)
                continue;
            // A parameter becomes ".*", and each sign with a meaning in a regular expression gets
            // a backslash, so "Replace $1?" turns into "Replace .*\?". A dollar sign without a
            // digit after it is taken as itself.
            std::string pattern;
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '$' && i + 1 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1]))) {
                    pattern += ".*";
                    ++i;
                } else if (strchr("\\^$.|?*+()[]{}", text[i])) {
                    pattern += std::string("\\") + text[i];
                } else {
                    pattern += text[i];
                }
            }
            // The whole shown text has to fit, from first character to last. A German sentence
            // that happens to contain a short English text is therefore not reported.
            if (std::regex_match(shown, std::regex(pattern)))
                return true;
        }
        return false;
    }
    void Check(const std::string& where, const std::string& shown)
    {
        // An empty control says nothing in any language. Leaving it out keeps the count of checked
        // texts meaningful, which two of the tests compare with a minimum at their end.
        if (shown.empty())
            return;
        ++m_checked;
        // A dollar sign of any kind counts as a raw key, so no value that a page shows in these
        // tests may contain one.
        EXPECT_EQ(shown.find('$'), std::string::npos) << where << " shows a raw key: " << shown;
        EXPECT_FALSE(IsEnglish(shown)) << where << " shows English: " << shown;
    }
    // Every visible control of every window (sheets included).
    void CheckWindows(const std::string& where)
    {
        std::vector<CXUIWindow*> windows;
        CXUIWindow::GetWindowList(windows);
        for (CXUIWindow* window : windows)
            if (window->GetVisibility())
                CheckElement(where, window);
        // The prompts were caught by the fixture as requests, so they are read from its list and
        // not from a window. Emptying the list afterwards ties each prompt to the step that raised
        // it; kept, it would be reported again under the next step's name.
        for (const OrvanePromptRequest& prompt : m_prompts) {
            Check(where + " (sheet)", S(prompt.text));
            for (const CXString& button : prompt.buttons)
                Check(where + " (sheet button)", S(button));
        }
        m_prompts.clear();
    }
    void CheckElement(const std::string& where, UIElement* element)
    {
        // A hidden element ends the walk here, so nothing below it is read, even a child that
        // counts itself visible.
        if (!element->GetVisibility())
            return;
        // The kind of control decides where its words are: static text and edit fields give their
        // text, buttons and check boxes their title. Any other element adds nothing itself but is
        // still walked through for its children, which is how the controls inside containers are
        // reached.
        if (auto* text = dynamic_cast<UICageStaticText*>(element))
            Check(where, S(text->GetText()));
        else if (auto* field = dynamic_cast<UIEditTextControl*>(element))
            Check(where, S(field->GetText()));
        else if (dynamic_cast<UIPushButton*>(element) || dynamic_cast<UICheckbox*>(element))
            Check(where, S(element->GetTitle()));
        for (UIElement* child = element->GetFirstChild(); child; child = child->GetNextSibling())
            CheckElement(where, child);
    }
    // Every menu of the bar, the application menu first, its title and its items.
    void CheckMenus()
    {
        // The bar is one menu whose items carry the other menus. Each item is checked for its
        // title, then the items one level below it.
        NSMenuCage* bar = NSMenuCage::GetMainMenu();
        ASSERT_NE(bar, nullptr);
        for (int32_t i = 0; i < bar->CountItems(); ++i) {
            NSMenuItemCage* item = bar->ItemAtIndex(i);
            Check("menu bar", S(item->GetTitle()));
            if (NSMenuCage* menu = item->GetSubmenu())
                for (int32_t j = 0; j < menu->CountItems(); ++j) {
                    Check("menu " + S(item->GetTitle()), S(menu->ItemAtIndex(j)->GetTitle()));
                    // The key names of the shortcuts come from the toolkit's German texts ("Strg+Q").
                    const std::string shortcut = S(menu->ItemAtIndex(j)->GetShownShortcutText());
                    EXPECT_EQ(shortcut.find("Ctrl"), std::string::npos) << "menu " << S(item->GetTitle()) << ": " << shortcut;
                    m_checked += shortcut.empty() ? 0 : 1;
                }
        }
    }
    OrvaneWindowPatchPage* PatchPageAt(OrvaneWindow* window)
    {
        // Setting the index makes the patch page the current one. The cast gives null when another
        // kind of page is there, so callers assert on the result before using it.
        window->SetPageIndex(OrvaneWindow::kPatchPage);
        return dynamic_cast<OrvaneWindowPatchPage*>(window->GetCurrentPage());
    }
    // The patch page through its states, each checked.
    void CheckPatchStates(OrvaneWindowPatchPage* page, const std::string& where)
    {
        struct {
            int32_t state;
            const char* name;
        } states[] = {{Info::STATE_READY, "ready"},
                      {Info::STATE_PROGRESS, "progress"},
                      {Info::STATE_RETRY_QUESTION, "retry"},
                      {Info::STATE_FAILED, "failed"}};
        for (const auto& row : states) {
            // A new task for each state, not deleted here: the page takes it over with
            // SetPatchTask. Its texts are composed now, in German, as a real task would say them,
            // so a text without its translation shows through the page.
            auto* task = new ScriptedTask();
            task->m_record.state = row.state;
            // What a task says, from the product's texts.
            task->m_record.status = CXLocalisedString("$orvane_task_installing");
            task->m_record.error = CXLocalisedString("$orvane_task_failed_read_file", CXString("/x"));
            task->m_record.detail = CXLocalisedResultText(CXResultCode::AccessDenied);
            page->SetPatchTask(task);
            // The page takes the record up in its Idle. Without this call the windows would be
            // read with the state before it.
            page->Idle();
            CheckWindows(where + " " + row.name);
        }
        // Success stands apart and last: its record is given no status, error or detail, so what
        // is read is the page's own wording for finished work.
        auto* task = new ScriptedTask();
        task->m_record.state = Info::STATE_SUCCEEDED;
        page->SetPatchTask(task);
        page->Idle();
        CheckWindows(where + " done");
    }

    std::vector<std::string> m_english;
    // Texts that were not empty and have been judged. A walk that finds no controls would pass all
    // its checks, so the two tests that walk the roads demand a minimum.
    int m_checked = 0;
    std::string m_savedLanguage;
    bool m_hadLanguage = false;
};

TEST_F(OrvaneGermanWizardTest, TheInstallationAndUninstallationRoadsSpeakGerman)
{
    UseDemoConfiguration(0);
    // Proves that the German texts are in force before the walk begins; otherwise the later checks
    // would fail by the dozen without saying why.
    ASSERT_EQ(S(CXLocalisedString("$orvane_install")), "Installieren");
    // The application opens the first window itself, which is why the test looks it up in the
    // window list and does not make one.
    OrvaneApp* app = new OrvaneApp();
    CheckMenus();
    std::vector<CXUIWindow*> windows;
    CXUIWindow::GetWindowList(windows);
    auto* window = windows.empty() ? nullptr : dynamic_cast<OrvaneWindow*>(windows.front());
    ASSERT_NE(window, nullptr);
    CheckWindows("welcome");
    window->SetPageIndex(OrvaneWindow::kAccountPage);
    CheckMenus();
    // The proposed folder is taken (the page says so), then a free one.
    window->SetPageIndex(OrvaneWindow::kTargetPage);
    CheckWindows("target, folder taken");
    // Just the parent is made. "Velmar Demo" in it does not exist yet, so the page has a target
    // with nothing in its way, the opposite of the step before.
    mkdir((m_folder / "free").c_str(), 0755);
    window->SetFilePath(m_folder.FilePath("free/Velmar Demo"), true);
    auto* target = dynamic_cast<OrvaneWindowTargetPage*>(window->GetCurrentPage());
    ASSERT_NE(target, nullptr);
    // The path was set while the page was already open, so its text is brought up to date by hand
    // before it is read.
    target->UpdateTargetText();
    CheckWindows("target");
    (void)target->ChangeTarget();
    CheckWindows("target after the chooser");
    window->SetPageIndex(OrvaneWindow::kCheckPatchPage);
    // A few turns of the main tick let work the page has queued run before its words are read.
    for (int i = 0; i < 5; ++i)
        CXMainTickForTesting::Tick();
    CheckWindows("installation ready");
    OrvaneWindowPatchPage* page = PatchPageAt(window);
    ASSERT_NE(page, nullptr);
    CheckWindows("patch page");
    CheckPatchStates(page, "installation");
    // Closing while the work runs asks first.
    auto* busy = new ScriptedTask();
    // The busy state is what makes Close a question. The question lands in the fixture's list of
    // prompts, where CheckWindows finds it.
    busy->m_record.state = Info::STATE_BUSY;
    page->SetPatchTask(busy);
    (void)Send(window, "Close");
    CheckWindows("close question");
    // The running task has to go before the walk continues, or the page would still count as at
    // work when the next pages are shown.
    page->SetPatchTask(nullptr);

    // The flag is shared by the process, so the window already open changes to the uninstall road.
    // That road needs a product to remove, hence the installed one whose folder becomes the
    // target.
    g_bIsUninstall = true;
    const std::string product = InstallProduct("com.velmar.demo", true);
    window->SetFilePath(CXFilePath(product.c_str()), true);
    window->SetPageIndex(OrvaneWindow::kWelcomePage);
    CheckWindows("uninstall welcome");
    window->SetPageIndex(OrvaneWindow::kTargetPage);
    CheckWindows("uninstall target");
    page = PatchPageAt(window);
    ASSERT_NE(page, nullptr);
    CheckPatchStates(page, "uninstall");
    delete app;
    EXPECT_GT(m_checked, 30);
}

TEST_F(OrvaneGermanWizardTest, TheOnlineRoadsSpeakGerman)
{
    UseDemoConfiguration(1);
    const std::string product = InstallProduct("com.velmar.demo", false);
    (void)product;
    OrvaneWindow* window = OpenWindow();
    CheckWindows("target");
    for (int32_t index : {OrvaneWindow::kAccountPage, OrvaneWindow::kStreamPage, OrvaneWindow::kCheckPatchPage}) {
        window->SetPageIndex(index);
        CheckWindows("page " + std::to_string(index));
    }
    window->SetPageIndex(OrvaneWindow::kStreamPage);
    auto* stream = dynamic_cast<OrvaneWindowStreamPage*>(window->GetCurrentPage());
    ASSERT_NE(stream, nullptr);
    // The list a service would have sent is written straight into the window, with a German title.
    // That title is data and not one of the demo's texts, so the rule on one word for the release
    // stream does not touch it.
    window->m_patchData.m_streams = {{"main", "Hauptkanal"}};
    ASSERT_NE(stream->OpenStreamChoice(), nullptr);
    CheckWindows("stream choice");
    OrvaneWindowPatchPage* page = PatchPageAt(window);
    ASSERT_NE(page, nullptr);
    CheckPatchStates(page, "online patch");
    EXPECT_GT(m_checked, 15);
}

// Every road whose window ends the program with 1 says why in one line on standard error, in the
// user's language, with the words its page showed; a road that did its work says nothing there.
TEST_F(OrvaneGermanWizardTest, AWindowThatEndsWithOneSaysWhyOnStandardError)
{
    // The way each row brings its window to the end: closed on a page, after a refusal, after a
    // scripted state of the work, or through the close question.
    enum class Road { kWelcome, kUpdateTarget, kRefusedTarget, kRefusedStart, kFailedWork, kRetryQuestion, kQuitDuringWork, kDone };
    const struct {
        const char* name;
        Road road;
        int exitCode;
        // The line after the program's name; '@' stands for the text the page showed.
        const char* english;
        const char* german;
    } rows[] = {
        {"ClosedOnTheWelcomePage", Road::kWelcome, 1, "the window was closed before the installation was done",
         "das Fenster wurde geschlossen, bevor die Installation abgeschlossen war"},
        {"ClosedOnTheUpdatesTargetPage", Road::kUpdateTarget, 1, "the window was closed before the update was done",
         "das Fenster wurde geschlossen, bevor die Aktualisierung abgeschlossen war"},
        {"ClosedOnARefusedTarget", Road::kRefusedTarget, 1, "the work was refused: @", "die Arbeit wurde abgelehnt: @"},
        {"ClosedOnARefusedStart", Road::kRefusedStart, 1, "the work was refused: @", "die Arbeit wurde abgelehnt: @"},
        {"ClosedAfterTheWorkFailed", Road::kFailedWork, 1, "the work failed: @", "die Arbeit ist fehlgeschlagen: @"},
        {"ClosedAtTheRetryQuestion", Road::kRetryQuestion, 1, "the work failed: @", "die Arbeit ist fehlgeschlagen: @"},
        {"QuitWhileTheWorkRan", Road::kQuitDuringWork, 1, "the window was closed before the installation was done",
         "das Fenster wurde geschlossen, bevor die Installation abgeschlossen war"},
        {"ClosedWhenDone", Road::kDone, 0, "", ""},
    };
    const std::string program = std::string(GetProgramName()) + ": ";
    for (const char* language : {"en", "de"}) {
        // Set before the configuration is read, so the texts of this round are loaded in this
        // language.
        setenv("LANGUAGE", language, 1);
        for (const auto& row : rows) {
            const std::string where = std::string(language) + " " + row.name;
            SCOPED_TRACE(where);
            // All rows run in one process. Settings and an exit code that a former window left
            // behind would otherwise decide the next row's result.
            ResetDidedGlobalsForTesting();
            g_didedProcessExitCode = 0;
            // The proposed folder is taken by something that is not the product's.
            const std::string taken = m_folder / "opt/Velmar Demo";
            std::filesystem::remove_all(taken);
            // The menu entry a road before wrote for its product goes with it.
            std::filesystem::remove_all(m_folder / "system/applications"); // root's entries
            for (const auto& entry : std::filesystem::directory_iterator(m_folder / "xdg/applications"))
                std::filesystem::remove_all(entry.path());
            if (row.road == Road::kRefusedTarget) {
                ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
                ASSERT_TRUE(OrvaneTestWriteFile(taken + "/notes.txt", "mine\n"));
            } else if (row.road == Road::kDone) { // what the work put in place, for its menu entry
                ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
                ASSERT_EQ(mkdir((taken + "/bin").c_str(), 0755), 0);
                ASSERT_TRUE(OrvaneTestWriteFile(taken + "/bin/velmar-demo", "#!/bin/sh\n"));
            }
            UseDemoConfiguration(row.road == Road::kUpdateTarget ? 1 : 0);
            OrvaneWindow* window = OpenWindow();
            window->SetVisibility(true);
            // Takes the page's words for the '@' in the expected line; rows without an '@' may
            // leave it empty or set it without effect.
            std::string shown;
            // Made for every row, though some end before a task is used. Those that reach the
            // patch page with it hand it over and set the pointer to null, so the delete after the
            // switch frees it exactly when the page has not taken it.
            auto* task = new ScriptedTask();
            task->m_record.error = CXLocalisedString("$orvane_task_failed_read_file", CXString("/x"));
            // The cause under the error, as a full disk gives it with its figures: the line keeps it.
            task->m_record.detail = CXString("2 KiB / 0 B");
            switch (row.road) {
            case Road::kWelcome:
            case Road::kUpdateTarget:
                break;
            case Road::kRefusedTarget: {
                window->SetPageIndex(OrvaneWindow::kTargetPage);
                auto* target = dynamic_cast<OrvaneWindowTargetPage*>(window->GetCurrentPage());
                ASSERT_NE(target, nullptr);
                shown = S(target->m_problemText->GetText());
                // Pins the reason itself: the line is compared with what the page showed, so a
                // refusal for some other cause would otherwise pass by agreeing with itself.
                EXPECT_NE(shown.find(*language == 'd' ? "existiert bereits" : "already exists"), std::string::npos) << shown;
                break;
            }
            case Road::kRefusedStart: {
                // The work's own check refuses the target as the page starts (a folder named by no
                // absolute path), before any task.
                window->m_targetPath = CXFilePath("Velmar Demo");
                OrvaneWindowPatchPage* page = PatchPageAt(window);
                ASSERT_NE(page, nullptr);
                // Waiting for the worker tasks that belong to the page makes sure the refusal is
                // on the status line before it is copied.
                CXWorkerHost::GetSingleton()->WaitOnTasks(page);
                shown = S(page->m_statusText->GetText());
                EXPECT_NE(shown.find("Velmar Demo"), std::string::npos) << shown;
                break;
            }
            case Road::kFailedWork:
            case Road::kRetryQuestion:
            case Road::kQuitDuringWork:
            case Road::kDone: {
                OrvaneWindowPatchPage* page = PatchPageAt(window);
                ASSERT_NE(page, nullptr);
                window->m_targetPath = m_folder.FilePath("opt/Velmar Demo");
                task->m_record.state = row.road == Road::kFailedWork      ? Info::STATE_FAILED
                                       : row.road == Road::kRetryQuestion ? Info::STATE_RETRY_QUESTION
                                       : row.road == Road::kDone          ? Info::STATE_SUCCEEDED
                                                                          : Info::STATE_PROGRESS;
                page->SetPatchTask(task);
                task = nullptr;
                page->Idle();
                // The line joins error, heading and detail with single spaces. A failed row thus
                // expects "the work failed: ", the error text for /x, the heading and then "2 KiB
                // / 0 B".
                shown = S(CXLocalisedString("$orvane_task_failed_read_file", CXString("/x"))) + " " +
                        S(CXLocalisedString("$orvane_details_heading")) + " 2 KiB / 0 B";
                break;
            }
            }
            delete task;
            // Prompts raised on the way are dropped, so the count of one below means the close
            // question alone.
            m_prompts.clear();
            // Capturing begins after the set-up, right before the window ends. GetCapturedStderr
            // further down stops it; googletest allows one capture at a time, so the two calls
            // must stay paired in each row.
            testing::internal::CaptureStderr();
            if (row.road == Road::kQuitDuringWork) {
                // The close question's Quit, as the close button, Escape or Ctrl+Q asks it.
                EXPECT_EQ(Send(window, "Close"), CXResultCode::Cancelled);
                // Close was answered with Cancelled because the question now stands open. Answer 0
                // is its Quit button, and with that answer the window goes.
                ASSERT_EQ(m_prompts.size(), 1u);
                OrvanePrompt::Answer(m_prompts[0], 0);
            } else {
                EXPECT_EQ(Send(window, "ForceClose"), CXResultCode::OK);
            }
            const std::string said = testing::internal::GetCapturedStderr();
            // A window that ends asks the program to quit. The request is taken back so the test
            // process goes on to the next row.
            CancelQuitCage();
            EXPECT_FALSE(IsAlive(window));
            EXPECT_EQ(g_didedProcessExitCode, row.exitCode);
            std::vector<std::string> lines;
            std::istringstream saidLines(said);
            // Other code in the process may write to standard error too, so lines without the
            // program's prefix are ignored. What is kept is the rest after the prefix.
            for (std::string line; std::getline(saidLines, line);)
                if (line.rfind(program, 0) == 0)
                    lines.push_back(line.substr(program.size()));
            if (row.exitCode == 0) {
                EXPECT_TRUE(lines.empty()) << said;
            } else {
                std::string expected = *language == 'd' ? row.german : row.english;
                // The '@' gives way to the page's words: with "the work was refused: @" and a page
                // that says X, the line must be "the work was refused: X". Comparing with a list
                // of one entry also demands that the reason is said just once.
                if (const size_t at = expected.find('@'); at != std::string::npos)
                    expected.replace(at, 1, shown);
                EXPECT_EQ(lines, std::vector<std::string>{expected}) << said;
            }
            // The last row must not leave a 1 behind for tests that run later in the process.
            g_didedProcessExitCode = 0;
        }
    }
}

// The window says which road it is on, in the user's language: the installation, the update, the change
// of stream and the uninstall each have their own title. The folder chooser has a short title of its
// own and belongs to the wizard's window.
TEST_F(OrvaneGermanWizardTest, TheWindowAndTheChooserAreTitledForTheRoadInEnglishAndGerman)
{
    // The configuration and the two flags together choose the title: 1 with no flag is the update,
    // 1 with the stream flag the stream change, 0 the installation unless the uninstall flag is
    // set.
    struct {
        const char* road;
        int config;
        bool uninstall, stream;
        const char* english;
        const char* german;
    } rows[] = {
        {"installation", 0, false, false, "Velmar Demo Setup", "Velmar Demo Installation"},
        {"update", 1, false, false, "Velmar Demo Update", "Velmar Demo Aktualisierung"},
        {"stream change", 1, false, true, "Velmar Demo Release Stream", "Velmar Demo Release-Stream"},
        {"uninstall", 0, true, false, "Velmar Demo Removal", "Velmar Demo Deinstallation"},
    };
    std::vector<CageFileChooserRequest> requests;
    // Replaces the silent runner of the set-up. It records what was asked and still gives the
    // default answer.
    CageFileChooser::SetRunnerForTesting([&](const CageFileChooserRequest& request) {
        requests.push_back(request);
        return CageFileChooserAnswer();
    });
    for (const char* language : {"en", "de"}) {
        setenv("LANGUAGE", language, 1);
        for (const auto& row : rows) {
            const std::string where = std::string(language) + " " + row.road;
            // Both flags are written in each row before the window opens, so neither carries over
            // from the row before.
            g_bIsUninstall = row.uninstall;
            g_bShouldSetPatchStreamOnly = row.stream;
            UseDemoConfiguration(row.config);
            OrvaneWindow* window = OpenWindow();
            window->SetVisibility(true);
            EXPECT_EQ(S(window->GetTitle()), *language == 'd' ? row.german : row.english) << where;
            window->SetPageIndex(OrvaneWindow::kTargetPage);
            auto* target = dynamic_cast<OrvaneWindowTargetPage*>(window->GetCurrentPage());
            ASSERT_NE(target, nullptr) << where;
            // Requests of earlier rows are dropped, so the one counted below comes from this call.
            requests.clear();
            (void)target->ChangeTarget();
            ASSERT_EQ(requests.size(), 1u) << where;
            EXPECT_EQ(S(requests[0].title), *language == 'd' ? "Ordner auswählen" : "Choose a Folder") << where;
            EXPECT_EQ(requests[0].parent, window->GetPlatformWindow()) << where;
            EXPECT_FALSE(requests[0].message.IsEmpty()) << where << ": the chooser says what to choose";
            // The window is taken down before the next row opens its own, which may use another
            // configuration.
            window->SetVisibility(false);
            window->Kill();
        }
    }
}

} // namespace
