// CXTimeFormatter: a small pattern language for writing a timestamp as text and reading one back.
//
// A pattern is a sequence of tokens: a run of one repeated ASCII letter is a field ("yyyy", "MMM",
// "dd", "HH", ...; the run's length is the field's width or, for names, its form); text in single
// quotes is a literal ("''" is one quote); "[...]" is an optional section, skipped (with the
// position put back) when it does not fit; "*c" skips text up to and including the character c
// ("*" at the end skips the rest); any other character is a literal. Reading and writing share the
// walk and differ in what each token does.
//
// Both variants are stack objects for one call and hold no shared state; the name tables are
// constant. Reading keeps what the fields say and converts once at the end in the machine's zone,
// or at the offset of a zone field ("z") when the text carries one.
#pragma once

#include "foundation/CXString.h"
#include "foundation/CXStringEdit.h"
#include "system/CXTimeNatural.h"

#include <cstdint>

// One row of a name table; each table ends with a row of an empty name and value -1.
struct CXTimeFormatterEnum {
    const char* name;
    int32_t value;
};

class CXTimeFormatter {
public:
    // Walks the pattern from the text's position; false when a token fails or a failure was noted.
    bool ProcessFormattedDate(const CXStringArgument& pattern, CXStringEdit& text, unsigned long& position);

    virtual bool ProcessFormatToken(char letter, unsigned long count, CXStringEdit& text, unsigned long& position,
                                    bool nextIsLetter) = 0;
    virtual bool ProcessLiteralToken(const char* literal, CXStringEdit& text, unsigned long& position, bool quoted) = 0;
    virtual bool ProcessWildcardToken(const char* until, CXStringEdit& text, unsigned long& position, bool flag) = 0;

    static const CXTimeFormatterEnum s_monthEnums[];
    static const CXTimeFormatterEnum s_dayEnums[];
    static const CXTimeFormatterEnum s_ampmEnums[];

protected:
    CXTimeFormatter() = default;
    ~CXTimeFormatter() = default;

    bool m_failed = false;
    // A writer's position is the end of its output, so a skipped optional section also drops what it wrote.
    bool m_truncateOnRewind = false;
};

class CXTimeFormatterRead : public CXTimeFormatter {
public:
    CXTimeFormatterRead() = default;

    bool ProcessFormatToken(char letter, unsigned long count, CXStringEdit& text, unsigned long& position,
                            bool nextIsLetter) override;
    bool ProcessLiteralToken(const char* literal, CXStringEdit& text, unsigned long& position, bool quoted) override;
    bool ProcessWildcardToken(const char* until, CXStringEdit& text, unsigned long& position, bool flag) override;

    // The timestamp of what was read; false (and out 0) for a contradictory or incomplete reading.
    bool ConvertToTimestamp(CXTimestamp& out) const;
    // The first row (in table order) whose name starts the text at position, ignoring ASCII case; with
    // exactLength set only rows of that many characters. Answers the row's value and consumes the name.
    static bool ParseEnum(const CXTimeFormatterEnum* table, const CXStringEdit& text, unsigned long& position,
                          unsigned long exactLength, int32_t& value);

    struct Field {
        int32_t value = 0;
        int32_t count = 0;
        void Set(int32_t v)
        {
            value = v;
            ++count;
        }
    };
    Field m_ampm{-1, 0};
    Field m_hour24;
    Field m_hour12;
    Field m_minute;
    Field m_second;
    Field m_milliseconds;
    Field m_year;
    Field m_month;
    Field m_day;
    // Seconds east of UTC of a zone field, when the text carried one.
    bool m_hasZone = false;
    int32_t m_zoneOffset = 0;

private:
    int CurrentYear() const;
    mutable int m_currentYear = 0;
};

class CXTimeFormatterWrite : public CXTimeFormatter {
public:
    explicit CXTimeFormatterWrite(CXTimestamp timestamp);

    bool ProcessFormatToken(char letter, unsigned long count, CXStringEdit& text, unsigned long& position,
                            bool nextIsLetter) override;
    bool ProcessLiteralToken(const char* literal, CXStringEdit& text, unsigned long& position, bool quoted) override;
    bool ProcessWildcardToken(const char* until, CXStringEdit& text, unsigned long& position, bool flag) override;

    // The first row with the value, left-padded with blanks to width; false when no row has it.
    static bool WriteEnum(const CXTimeFormatterEnum* table, int32_t value, unsigned long width, CXStringEdit& text);

    CXTimeNatural m_natural;
    CXTimestamp m_timestamp;
};
