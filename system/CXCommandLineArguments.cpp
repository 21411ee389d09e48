#include "system/CXCommandLineArguments.h"

#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "foundation/CXStringUtils.h"

#include <cstring>

namespace {

uint32_t ValueMode(const CXCommandLineArguments::OptionDefinition* definition)
{
    return definition->flags & CXCommandLineArguments::kValueModeMask;
}

} // namespace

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

int CXCommandLineArguments::FindUnknownOption(int argc, const char* const* argv) const
{
    if (argc > 1 && !argv)
        return -1;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!argument || argument[0] != '-' || argument[1] == 0)
            continue; // a bare word or a lone "-"
        const OptionDefinition* definition;
        bool inlineValue = false;
        if (argument[1] == '-') {
            definition = GetNamedOptionDefinition(argument + 2);
        } else {
            const char name[2] = {argument[1], 0};
            definition = GetNamedOptionDefinition(name);
            inlineValue = argument[2] != 0;
        }
        if (!definition)
            return i;
        if (!inlineValue && ValueMode(definition) == kValueNext)
            ++i;
    }
    return -1;
}

void CXCommandLineArguments::SetOptionDefinitions(const OptionDefinition* table)
{
    m_definitions.clear();
    m_given.clear();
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

const CXCommandLineArguments::GivenOption* CXCommandLineArguments::FindGiven(const char* name) const
{
    if (!name)
        return nullptr;
    for (const GivenOption& given : m_given)
        if (strcmp(given.definition->name, name) == 0)
            return &given;
    return nullptr;
}

bool CXCommandLineArguments::Record(const OptionDefinition* definition, const CXString& value, const char* shownArgument)
{
    if (!(definition->flags & kMayRepeat) && FindGiven(definition->name)) {
        CXDebugPrint("CXCommandLineArguments::ParseArguments> duplicate value for argument '%s'", shownArgument);
        return false;
    }
    m_given.push_back(GivenOption{definition, value});
    return true;
}

bool CXCommandLineArguments::ParseArguments(int argc, const char* const* argv)
{
    if (argc > 1 && !argv) {
        CXDebugBreak("CXCommandLineArguments::ParseArguments> null argument vector");
        return false;
    }
    bool result = true;
    // Options from position p on have not yet been looked at by a bare word.
    size_t p = m_given.size();

    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!argument) {
            CXDebugBreak("CXCommandLineArguments::ParseArguments> null argument %d", i);
            result = false;
            continue;
        }

        if (argument[0] != '-') {
            // A bare word: the value of the first option from p on that takes bare words, wherever it
            // stands (replacing a value written behind a one-letter option); options passed over on
            // the way no longer wait.
            bool taken = false;
            while (p < m_given.size()) {
                GivenOption& given = m_given[p++];
                if (ValueMode(given.definition) == kValueBareWord) {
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
                result = false;
                continue;
            }
            if (!(bare->flags & kMayRepeat) && FindGiven("")) {
                result = false;
                continue;
            }
            m_given.push_back(GivenOption{bare, CXString(argument)});
            continue;
        }

        if (argument[1] == 0)
            continue; // a lone "-"

        // Debug lines show options in their printable form (someone may have typed "--settings=...").
        const CXString shown = GetPrintableOption(argument);
        const bool doubleDash = argument[1] == '-';
        const OptionDefinition* definition;
        const char* inlineValue = "";
        if (doubleDash) {
            definition = GetNamedOptionDefinition(argument + 2);
        } else {
            const char name[2] = {argument[1], 0};
            definition = GetNamedOptionDefinition(name);
            inlineValue = argument + 2;
        }
        if (!definition) {
            CXDebugPrint("CXCommandLineArguments::ParseArguments> unhandled argument '%s'", shown.GetCString());
            result = false;
            continue;
        }

        const uint32_t mode = ValueMode(definition);
        if (inlineValue[0]) {
            if (mode == kValueNone) {
                CXDebugPrint("CXCommandLineArguments::ParseArguments> unhandled value in argument '%s'",
                             shown.GetCString());
                result = false;
            }
            if (!Record(definition, CXString(inlineValue), shown.GetCString()))
                result = false;
            continue;
        }
        if (mode == kValueNext) {
            CXString value;
            bool have = false;
            if (i + 1 < argc) {
                ++i;
                if (argv[i]) {
                    value = argv[i];
                    have = true;
                }
            }
            if (!have) {
                CXDebugPrint("CXCommandLineArguments::ParseArguments> missing value for argument '%s'", shown.GetCString());
                result = false;
            }
            if (!Record(definition, value, shown.GetCString()))
                result = false;
            continue;
        }
        // A switch, an option that waits for a bare word, or an inline-only option without its text.
        if (!Record(definition, CXString(), shown.GetCString()))
            result = false;
    }

    // Options from p on that take bare words never got one (a value written behind a one-letter option
    // does not count here).
    for (size_t k = p; k < m_given.size(); ++k) {
        const GivenOption& given = m_given[k];
        if (ValueMode(given.definition) == kValueBareWord) {
            CXDebugPrint("CXCommandLineArguments::ParseArguments> missing value for argument '%s'", given.definition->name);
            result = false;
        }
    }
    for (const OptionDefinition* definition : m_definitions) {
        if (!(definition->flags & kMandatory))
            continue;
        bool given = false;
        for (const GivenOption& option : m_given)
            if (option.definition == definition)
                given = true;
        if (!given) {
            CXDebugPrint("CXCommandLineArguments::ParseArguments> missing mandatory option '%s'", definition->name);
            result = false;
        }
    }
    return result;
}

bool CXCommandLineArguments::HasOption(const char* name) const
{
    return FindGiven(name) != nullptr;
}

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
