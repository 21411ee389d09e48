// CXCommandLineArguments: parses a process's argument vector against a table of option definitions
// that the application supplies, and answers which options were given and with what values.
//
// An option is written as two dashes and its name ("--target"), as two dashes, its name, '=' and its
// value ("--target=/opt/x", the value complete as written, also when empty), or as one dash, a
// one-letter name and an optional value directly behind it ("-tvalue"). A definition's value mode
// says where its value comes from otherwise: nowhere (a switch), the next argument whatever it looks
// like, a later bare word (an argument not starting with '-') not yet taken by an earlier such
// option, or only the text behind a one-letter option. A definition with the empty name collects the
// bare words that no option waits for. A lone "-" is skipped; "--" ends the options: every argument
// after it is a bare word, whatever it looks like.
//
// Guarantees: parsing never stops at a problem. Each problem is one debug line, is kept as a Problem
// (GetFirstProblem) and makes ParseArguments answer false; everything that could be understood is
// kept. Repeated calls add to the earlier results. Debug lines name options but never print a value
// or a bare word, since values may carry secrets (a password inside the settings value).
//
// Not guaranteed: the definition table is referenced, not copied, and must outlive the parser. A
// parser belongs to one thread.
#pragma once

#include "foundation/CXString.h"

#include <cstdint>
#include <vector>

class CXCommandLineArguments {
public:
    // Value modes (the low two bits of the flags) and the other flags of a definition row.
    static constexpr uint32_t kValueModeMask = 0x3;
    static constexpr uint32_t kValueNone = 0;       // a switch
    static constexpr uint32_t kValueNext = 1;       // the text behind "-x", else the next argument
    static constexpr uint32_t kValueBareWord = 2;   // the text behind "-x", else a later bare word
    static constexpr uint32_t kValueInlineOnly = 3; // only the text behind "-x"
    static constexpr uint32_t kMandatory = 0x4;
    static constexpr uint32_t kMayRepeat = 0x8;

    // One row of the application's table; a row with a null name ends the table. The empty name
    // defines the bare words.
    struct OptionDefinition {
        const char* name;
        uint32_t flags;
        const char* description; // help text; the parser does not use it
    };

    CXCommandLineArguments() = default;
    CXCommandLineArguments(const CXCommandLineArguments&) = delete;
    CXCommandLineArguments& operator=(const CXCommandLineArguments&) = delete;

    // Forgets every definition and every given option, then takes the rows up to the one with a
    // null name. A null table leaves the parser without definitions.
    void SetOptionDefinitions(const OptionDefinition* table);
    int CountOptionDefinitions() const { return static_cast<int>(m_definitions.size()); }
    // Null when the index is out of range.
    const OptionDefinition* GetIndexedOptionDefinition(int index) const;
    // The first definition of that name; null when none.
    const OptionDefinition* GetNamedOptionDefinition(const char* name) const;

    // Parses argv[1] to argv[argc - 1]; argv[0] is the program. True when every argument was
    // understood and no rule was broken.
    bool ParseArguments(int argc, const char* const* argv);

    // What a parse could not take, for a caller that refuses such a command line.
    enum class ProblemKind {
        kNone,
        kUnknownOption,    // an option no definition names
        kMissingValue,     // an option that takes a value got none
        kUnexpectedValue,  // a switch written with a value ("--start=yes", "-sX")
        kDuplicate,        // an option given again that may not repeat (the first one counts)
        kStrayArgument,    // a bare word that no option and no definition takes
        kMissingMandatory, // a mandatory option that was not given
    };
    struct Problem {
        ProblemKind kind = ProblemKind::kNone;
        int index = -1;  // the argument's position in argv; -1 for a missing mandatory option
        CXString option; // the option in its printable form ("--name"), empty for a stray word
    };
    // The problem at the earliest argument since the last SetOptionDefinitions (kNone when there was
    // none).
    Problem GetFirstProblem() const;

    bool HasOption(const char* name) const;
    // The value of the first given option of that name (empty when it has none); the default when
    // the option was not given.
    CXString GetStringOption(const char* name, CXString defaultValue) const;
    // The first such option's value as a number; the default when the option is absent, has no value
    // or its value is not a number.
    int GetIntOption(const char* name, int defaultValue) const;
    long long GetInt64Option(const char* name, long long defaultValue) const;

    // The position in argv of the first option argument that names no definition ("--nope", "-x",
    // "--nope=value"), read by the same rules as ParseArguments (the argument after an option of
    // kValueNext is its value, whatever it looks like; nothing after "--" is an option); -1 when every
    // option is known. Reads only the definitions: nothing is parsed, recorded or printed.
    int FindUnknownOption(int argc, const char* const* argv) const;
    // The part of an option argument that may be printed: "--name" as written but cut at an '=' (with
    // "=..." in place of the value), "-x" without the text behind its letter.
    static CXString GetPrintableOption(const char* argument);

    int CountOptions() const { return static_cast<int>(m_given.size()); }
    // Name and value of the given option at the index; empty when the index is out of range.
    CXString GetIndexedOptionName(int index) const;
    CXString GetIndexedOptionValue(int index) const;

private:
    struct GivenOption {
        const OptionDefinition* definition;
        CXString value;
        int index;      // its position in argv
        bool complete;  // written as "--name=value": no later bare word is its value
    };

    const GivenOption* FindGiven(const char* name) const;
    // The definition named by "--name" or "--name=value"; null when none.
    const OptionDefinition* FindLongOption(const char* argument, const char** value) const;
    // Appends the option unless it is a duplicate that may not repeat; false when refused.
    bool Record(const GivenOption& option, const char* shownArgument);
    void Report(ProblemKind kind, int index, const CXString& option);

    std::vector<const OptionDefinition*> m_definitions;
    std::vector<GivenOption> m_given;
    std::vector<Problem> m_problems;
};
