// The localised-text table filled from real configuration text, the way the application loads the
// block of its language from its shipped configuration.
#include "datanodes/DNTranslator.h"
#include "datanodes/TextConfig.h"
#include "system/CXLocalisedString.h"

#include <gtest/gtest.h>

namespace {

// A shipped configuration: the texts' keys begin with '$', so they are quoted (bare, a '$' name is a
// directive).
const char kShippedConfig[] =
    "; shipped with the application\r\n"
    "application-bundle-id com.velmar.game\r\n"
    "window-name \"Patch Installer\"\r\n"
    "locales\r\n"
    "{\r\n"
    "  en\r\n"
    "  {\r\n"
    "    \"$tcl_title\" \"Velmar Patcher\"\r\n"
    "    \"$tcl_copy\" \"Copying \"\"$1\"\" to $2\"\r\n"
    "    \"$tcl_eula\" {{{Line one\r\n"
    "Line \"two\" with {braces}; not a comment}}}\r\n"
    "    \"$tcl_count\" 3\r\n"
    "    \"$tcl_empty\" \"\"\r\n"
    "    $tcl_bare \"lost\"\r\n"
    "  }\r\n"
    "  de\r\n"
    "  {\r\n"
    "    \"$tcl_title\" \"Velmar-Patcher\"\r\n"
    "  }\r\n"
    "}\r\n";

class TextConfigLocalisedTest : public testing::Test {
protected:
    static void SetUpTestSuite() { DNTranslatorInit(); }
    void TearDown() override { CXLocalisedStringUnload(&m_owner); }

    DNValueRef Language(const DNValueRef& config, const char* code)
    {
        return config->GetByKey(DNRawData("locales"))->GetValue()->GetByKey(DNRawData(code))->GetValue();
    }

    int m_owner = 0;
};

TEST_F(TextConfigLocalisedTest, TextsOfTheChosenLanguage)
{
    DNValueRef config = TextConfig::FromString(CXString(kShippedConfig));
    CXLocalisedStringLoad(&m_owner, Language(config, "en"));

    EXPECT_EQ(CXString("Velmar Patcher"), CXLocalisedString(CXString("$tcl_title")));
    EXPECT_EQ(CXString("Copying \"notes.txt\" to /Applications"),
              CXLocalisedString(CXString("$tcl_copy"), CXString("notes.txt"), CXString("/Applications")));
    EXPECT_EQ(CXString("Line one\r\nLine \"two\" with {braces}; not a comment"),
              CXLocalisedString(CXString("$tcl_eula")));
    // A number in the file is typed on reading and comes back as its text.
    EXPECT_EQ(CXString("3"), CXLocalisedString(CXString("$tcl_count")));
    EXPECT_EQ(CXString(), CXLocalisedString(CXString("$tcl_empty")));
    // Unquoted, the '$' name was read as a directive: the key has no text and shows as itself.
    EXPECT_EQ(CXString("$tcl_bare"), CXLocalisedString(CXString("$tcl_bare")));

    CXLocalisedStringUnload(&m_owner);
    CXLocalisedStringLoad(&m_owner, Language(config, "de"));
    EXPECT_EQ(CXString("Velmar-Patcher"), CXLocalisedString(CXString("$tcl_title")));
    EXPECT_EQ(CXString("$tcl_copy"), CXLocalisedString(CXString("$tcl_copy")));
}

TEST_F(TextConfigLocalisedTest, WrittenConfigurationLoadsTheSameTexts)
{
    // Written and read again, the '$' keys must survive (the writer quotes them).
    DNValueRef config = TextConfig::FromString(CXString(kShippedConfig));
    DNValueRef again = TextConfig::FromString(TextConfig::ToString(config));
    CXLocalisedStringLoad(&m_owner, Language(again, "en"));
    EXPECT_EQ(CXString("Velmar Patcher"), CXLocalisedString(CXString("$tcl_title")));
    EXPECT_EQ(CXString("Copying \"a\" to b"), CXLocalisedString(CXString("$tcl_copy"), CXString("a"), CXString("b")));
    EXPECT_EQ(CXString("Line one\r\nLine \"two\" with {braces}; not a comment"),
              CXLocalisedString(CXString("$tcl_eula")));
}

TEST_F(TextConfigLocalisedTest, MissingLanguageLoadsNothing)
{
    DNValueRef config = TextConfig::FromString(CXString(kShippedConfig));
    CXLocalisedStringLoad(&m_owner, Language(config, "fr"));
    EXPECT_EQ(CXString("$tcl_title"), CXLocalisedString(CXString("$tcl_title")));
}

} // namespace
