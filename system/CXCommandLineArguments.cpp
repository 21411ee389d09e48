/*
 * Turns an argument vector into a list of given options and a list of problems, matched against a
 * caller's definition table. SetOptionDefinitions has to come first, since it fills the rows that
 * every lookup searches and empties both lists. ParseArguments then walks the arguments once,
 * sending options through Record and failures through Report, and afterwards checks for options
 * still waiting for a word and for mandatory ones not given. The getters read the stored options
 * by name or position, while FindUnknownOption applies the same reading rules without storing
 * anything.
 */
#include "system/CXCommandLineArguments.h"

#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "foundation/CXStringUtils.h"

#include <cstring>

namespace {

// The modes are values, not independent bits: kValueInlineOnly (3) contains the bits of both
// kValueNext and kValueBareWord. Compare the result with ==. Flags 0xA, for example, give mode 2
// plus kMayRepeat.
uint32_t ValueMode(const CXCommandLineArguments::OptionDefinition* definition)
{
    return definition->flags & CXCommandLineArguments::kValueModeMask;
}

} // namespace

// "--settings=abc" becomes "--settings=...", "-tvalue" becomes "-t", and null or a bare word
// becomes an empty string. ParseArguments passes option text through here before printing it.
CXString CXCommandLineArguments::GetPrintableOption(const char* argument)
{
    if (!argument || argument[0] != '-')
        return CXString();
    if (argument[1] == '-') {
        const char* equals = strchr(argument, '=');
        if (!equals)
            return CXString(argument);
        CXStringEdit shown(CXStringArgument(argument, static_cast<unsigned long>(equals - argument)));
        shown.Add("=...");
        return shown.AsString();
    }
    return CXString(argument, argument[1] ? 2 : 1);
}

// Splits at the first '=' only, so "--a=b=c" has the name "a" and the value "b=c". *value points
// into argument and is set even when no definition matches; null means there was no '=', while
// "--a=" gives a pointer to an empty text.
const CXCommandLineArguments::OptionDefinition* CXCommandLineArguments::FindLongOption(const char* argument,
                                                                                     const char** value) const
{
    // argument starts with "--"; a value follows the first '='.
    const char* name = argument + 2;
    const char* equals = strchr(name, '=');
    *value = equals ? equals + 1 : nullptr;
    if (!equals)
        return GetNamedOptionDefinition(name);
    // The name ends at '=' and not at a null byte, so strcmp can't be used. The length test keeps
    // "--tar=x" from matching a definition named "target".
    for (const OptionDefinition* definition : m_definitions)
        if (strlen(definition->name) == static_cast<size_t>(equals - name) &&
            strncmp(definition->name, name, static_cast<size_t>(equals - name)) == 0)
            return definition;
    return nullptr;
}

// Steps through the arguments as ParseArguments does, so a change to how either one consumes
// values must be made in both.
int CXCommandLineArguments::FindUnknownOption(int argc, const char* const* argv) const
{
    if (argc > 1 && !argv)
        return -1;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!argument || argument[0] != '-' || argument[1] == 0)
            continue; // a bare word or a lone "-"
        if (strcmp(argument, "--") == 0)
            return -1; // the rest are bare words
        const OptionDefinition* definition;
        bool inlineValue = false;
        if (argument[1] == '-') {
            const char* value;
            definition = FindLongOption(argument, &value);
            inlineValue = value != nullptr;
        } else {
            const char name[2] = {argument[1], 0};
            definition = GetNamedOptionDefinition(name);
            inlineValue = argument[2] != 0;
        }
        if (!definition)
            return i;
        // The next argument is this option's value and must not be judged as an option: with a
        // kValueNext option "-t", the vector "-t --nope" has no unknown option. A value behind '='
        // counts as inline even when empty, so nothing is skipped then.
        if (!inlineValue && ValueMode(definition) == kValueNext)
            ++i;
    }
    return -1;
}

// Given options hold pointers to the rows of the old table, so they are dropped together with it,
// even when the new table is null.
void CXCommandLineArguments::SetOptionDefinitions(const OptionDefinition* table)
{
    m_definitions.clear();
    m_given.clear();
    m_problems.clear();
    if (!table)
        return;
    for (const OptionDefinition* row = table; row->name; ++row)
        m_definitions.push_back(row);
}

const CXCommandLineArguments::OptionDefinition* CXCommandLineArguments::GetIndexedOptionDefinition(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_definitions.size())
        return nullptr;
    return m_definitions[index];
}

const CXCommandLineArguments::OptionDefinition* CXCommandLineArguments::GetNamedOptionDefinition(const char* name) const
{
    if (!name)
        return nullptr;
    for (const OptionDefinition* definition : m_definitions)
        if (strcmp(definition->name, name) == 0)
            return definition;
    return nullptr;
}

// The pointer refers into m_given and holds only until the next option is added. Matching is by
// name, so the earliest given option of that name wins, including one from an earlier
// ParseArguments call.
const CXCommandLineArguments::GivenOption* CXCommandLineArguments::FindGiven(const char* name) const
{
    if (!name)
        return nullptr;
    for (const GivenOption& given : m_given)
        if (strcmp(given.definition->name, name) == 0)
            return &given;
    return nullptr;
}

// Only stores the problem; the caller has to make its own result false. The option text must
// already be free of values.
void CXCommandLineArguments::Report(ProblemKind kind, int index, const CXString& option)
{
    m_problems.push_back(Problem{kind, index, option});
}

CXCommandLineArguments::Problem CXCommandLineArguments::GetFirstProblem() const
{
    const Problem* first = nullptr;
    // Problems are not stored in argument order, because a missing bare word is noticed only after
    // the whole vector is read. With a waiting "-w" at 1 and an unknown "--nope" at 2, the problem
    // at 2 is stored first, yet the one at 1 is returned. Index -1 loses to any real position, and
    // on a tie the one stored first stays.
    for (const Problem& problem : m_problems)
        if (!first || (problem.index >= 0 && (first->index < 0 || problem.index < first->index)))
            first = &problem;
    return first ? *first : Problem();
}

// shownArgument is printed and stored in the problem, so it must be the printable form and not the
// raw argument. A refused option leaves the earlier one and its value untouched.
bool CXCommandLineArguments::Record(const GivenOption& option, const char* shownArgument)
{
    if (!(option.definition->flags & kMayRepeat) && FindGiven(option.definition->name)) {
        CXDebugPrint("CXCommandLineArguments::ParseArguments> duplicate value for argument '%s'", shownArgument);
        Report(ProblemKind::kDuplicate, option.index, CXString(shownArgument));
        return false;
    }
    m_given.push_back(option);
    return true;
}

// Adds to what earlier calls stored. The bare-word search starts behind the options already
// present, so an option left waiting by a previous call doesn't take a word from this one.
bool CXCommandLineArguments::ParseArguments(int argc, const char* const* argv)
{
    // A null argv is accepted when argc is at most 1: no argument is read, but the mandatory check
    // at the end still runs.
    if (argc > 1 && !argv) {
        CXDebugBreak("CXCommandLineArguments::ParseArguments> null argument vector");
        return false;
    }
    bool result = true;
    // Options from position p on have not yet been looked at by a bare word.
    size_t p = m_given.size();
    // After "--" every argument is a bare word.
    bool optionsEnded = false;

    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!argument) {
            CXDebugBreak("CXCommandLineArguments::ParseArguments> null argument %d", i);
            result = false;
            continue;
        }

        if (optionsEnded || argument[0] != '-') {
            // A bare word: the value of the first option from p on that waits for bare words,
            // wherever it stands (replacing a value written behind a one-letter option); options
            // passed over on the way no longer wait.
            bool taken = false;
            // p only moves forward, so an option receives at most one word. If "-a" and "-b" both
            // wait for words, "-a -b x y" gives x to "-a" and y to "-b".
            while (p < m_given.size()) {
                GivenOption& given = m_given[p++];
                if (ValueMode(given.definition) == kValueBareWord && !given.complete) {
                    given.value = argument;
                    taken = true;
                    break;
                }
            }
            if (taken)
                continue;
            const OptionDefinition* bare = GetNamedOptionDefinition("");
            if (!bare) {
                // The word may be a value (a password inside the settings value): never print it.
                CXDebugPrint("CXCommandLineArguments::ParseArguments> unhandled argument at position %d (not shown)", i);
                Report(ProblemKind::kStrayArgument, i, CXString());
                result = false;
                continue;
            }
            // Tested here rather than in Record so that a surplus word counts as a stray argument
            // with empty text, not as a duplicate option.
            if (!(bare->flags & kMayRepeat) && FindGiven("")) {
                Report(ProblemKind::kStrayArgument, i, CXString());
                result = false;
                continue;
            }
            m_given.push_back(GivenOption{bare, CXString(argument), i, false});
            continue;
        }

        // Tested after the bare-word branch, so behind "--" a lone "-" is taken as a word.
        if (argument[1] == 0)
            continue; // a lone "-"
        if (strcmp(argument, "--") == 0) {
            optionsEnded = true;
            continue;
        }

        // Debug lines show options in their printable form (someone may have typed "--settings=...").
        const CXString shown = GetPrintableOption(argument);
        const bool doubleDash = argument[1] == '-';
        const OptionDefinition* definition;
        const char* inlineValue = "";
        bool complete = false; // "--name=value": the value is all there is
        if (doubleDash) {
            const char* value = nullptr;
            definition = FindLongOption(argument, &value);
            // Tests the pointer, not the text: "--target=" is complete with an empty value.
            if (value) {
                inlineValue = value;
                complete = true;
            }
        } else {
            const char name[2] = {argument[1], 0};
            definition = GetNamedOptionDefinition(name);
            inlineValue = argument + 2;
        }
        // Without a definition the value mode is unknown, so nothing further is consumed: in
        // "--nope x" the x is handled next as a bare word.
        if (!definition) {
            CXDebugPrint("CXCommandLineArguments::ParseArguments> unhandled argument '%s'", shown.GetCString());
            Report(ProblemKind::kUnknownOption, i, shown);
            result = false;
            continue;
        }

        const uint32_t mode = ValueMode(definition);
        // Testing complete as well keeps "--target=" from falling through and taking the next
        // argument as its value.
        if (inlineValue[0] || complete) {
            // The switch is still recorded below, so HasOption answers true for it although the
            // parse fails.
            if (mode == kValueNone) {
                CXDebugPrint("CXCommandLineArguments::ParseArguments> unhandled value in argument '%s'",
                             shown.GetCString());
                // Built from the definition's name so that "--start=yes" is reported as "--start",
                // without the "=..." that the printable form would carry.
                Report(ProblemKind::kUnexpectedValue, i,
                       CXString::Fromf(doubleDash ? "--%s" : "-%s", definition->name));
                result = false;
            }
            if (!Record(GivenOption{definition, CXString(inlineValue), i, complete}, shown.GetCString()))
                result = false;
            continue;
        }
        // The next argument is taken unseen, so in "--target --" the "--" is the value and does
        // not end the options. The option's own position is kept in at, because i moves on to the
        // value.
        if (mode == kValueNext) {
            CXString value;
            bool have = false;
            const int at = i;
            if (i + 1 < argc) {
                ++i;
                // A null argument is consumed as well but counts as a missing value.
                if (argv[i]) {
                    value = argv[i];
                    have = true;
                }
            }
            if (!have) {
                CXDebugPrint("CXCommandLineArguments::ParseArguments> missing value for argument '%s'", shown.GetCString());
                Report(ProblemKind::kMissingValue, at, shown);
                result = false;
            }
            // Recorded even without a value, so the option still counts as given. The value has
            // been consumed by now, so a refused duplicate does not leave it behind as a stray
            // word.
            if (!Record(GivenOption{definition, value, at, have}, shown.GetCString()))
                result = false;
            continue;
        }
        // A switch, an option that waits for a bare word, or an inline-only option without its text.
        if (!Record(GivenOption{definition, CXString(), i, false}, shown.GetCString()))
            result = false;
    }

    // Options from p on that wait for bare words never got one (a value written behind a one-letter
    // option does not count here; one written as "--name=value" does).
    for (size_t k = p; k < m_given.size(); ++k) {
        const GivenOption& given = m_given[k];
        if (ValueMode(given.definition) == kValueBareWord && !given.complete) {
            CXDebugPrint("CXCommandLineArguments::ParseArguments> missing value for argument '%s'", given.definition->name);
            const char* name = given.definition->name;
            // Only the definition is known here, not the spelling used, so the dashes follow the
            // name's length: a "--w" is reported as "-w".
            Report(ProblemKind::kMissingValue, given.index,
                   strlen(name) == 1 ? CXString::Fromf("-%s", name) : CXString::Fromf("--%s", name));
            result = false;
        }
    }
    // Searches all of m_given, so an option from an earlier call satisfies the rule, as does one
    // recorded without its value.
    for (const OptionDefinition* definition : m_definitions) {
        if (!(definition->flags & kMandatory))
            continue;
        bool given = false;
        for (const GivenOption& option : m_given)
            if (option.definition == definition)
                given = true;
        if (!given) {
            CXDebugPrint("CXCommandLineArguments::ParseArguments> missing mandatory option '%s'", definition->name);
            Report(ProblemKind::kMissingMandatory, -1, CXString(definition->name));
            result = false;
        }
    }
    return result;
}

bool CXCommandLineArguments::HasOption(const char* name) const
{
    return FindGiven(name) != nullptr;
}

// An option given without a value yields an empty string here, not the default; the number getters
// below return the default in that case.
CXString CXCommandLineArguments::GetStringOption(const char* name, CXString defaultValue) const
{
    const GivenOption* given = FindGiven(name);
    return given ? given->value : defaultValue;
}

int CXCommandLineArguments::GetIntOption(const char* name, int defaultValue) const
{
    const GivenOption* given = FindGiven(name);
    if (!given || given->value.IsEmpty())
        return defaultValue;
    return CXStringToInt(CXStringArgument(given->value), defaultValue);
}

long long CXCommandLineArguments::GetInt64Option(const char* name, long long defaultValue) const
{
    const GivenOption* given = FindGiven(name);
    if (!given || given->value.IsEmpty())
        return defaultValue;
    return CXStringToInt64(CXStringArgument(given->value), defaultValue);
}

// Indexes follow the order in which options were accepted, not argv positions. A collected bare
// word also has an empty name, so use CountOptions to tell it from an index out of range.
CXString CXCommandLineArguments::GetIndexedOptionName(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_given.size())
        return CXString();
    return CXString(m_given[index].definition->name);
}

CXString CXCommandLineArguments::GetIndexedOptionValue(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_given.size())
        return CXString();
    return m_given[index].value;
}
