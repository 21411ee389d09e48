/*
 * Checks the soup in both directions: how flavour names and platform types map to each other, and
 * how data written by flavour is stored, measured and read back. Most tests use pasteboards named
 * for the test, so that they do not meet each other's data; the drag and clipboard tests also use
 * the shared ones. Two parameterised suites cover the name mapping. The remaining tests cover
 * lookup on the pasteboard, result codes, clearing, file paths from a dropped URI list and the
 * system clipboard.
 */
#include "ui/KolmSoup.h"

#include "foundation/CXDebugCapture.h"
#include "platform/qt/CageTestApplication.h"
#include "ui/KolmSoupDrag.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A pasteboard of this process, emptied, standing in for the data another program put there.
CXAutoReference<CagePasteboard> FreshPasteboard(const char* name)
{
    CXAutoReference<CagePasteboard> pasteboard = CagePasteboard::Open(name);
    // Opening a name again finds what was stored under it before. The seven fixed-flavour cases
    // share "soup-fixed", so without this a later case would find an earlier one's type at index
    // 0.
    pasteboard->Clear();
    return pasteboard;
}

// Asks for the size first and reads into a buffer of just that length. A failure comes back as its
// code in angle brackets, so a failed comparison prints the reason; an absent flavour has size 0
// and ends up there as NotFound.
std::string ReadFlavor(KolmSoup& soup, const char* flavor)
{
    uint32_t size = soup.GetItemFlavorSize(0, flavor);
    std::string bytes(size, '\0');
    CXResultCode result = soup.GetItemFlavorData(0, flavor, bytes.data(), size);
    return result.IsOK() ? bytes : "<" + std::to_string(int32_t(result)) + ">";
}

// The name becomes the end of the test's name, where GoogleTest accepts letters, digits and
// underscores but no "/" or spaces, so the type itself could not serve.
struct FlavorCase {
    const char* name;
    const char* flavor;
    const char* type;
};

class KolmSoupFixedFlavorTest : public ::testing::TestWithParam<FlavorCase> {};

TEST_P(KolmSoupFixedFlavorTest, MapsBothWays)
{
    const FlavorCase& c = GetParam();
    // With a null pasteboard there are no types to search, so the answer must come from the fixed
    // table.
    EXPECT_EQ(KolmSoup::CageTypeToCocoaType(c.flavor, nullptr), c.type);
    EXPECT_EQ(KolmSoup::CocoaTypeToCageType(c.type), c.flavor);

    // Written under the type, read back by the flavour, and named by it in the flavour list.
    KolmSoupDrag soup(FreshPasteboard("soup-fixed").Get());
    // The holder returned by FreshPasteboard is already gone; the soup's own reference keeps the
    // pasteboard alive.
    soup.AddItem(0, c.flavor, "data", 4);
    std::vector<char> stored;
    ASSERT_TRUE(soup.GetPasteboard()->GetData(c.type, stored));
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "data");
    EXPECT_EQ(soup.GetItemFlavorType(0, 0), c.flavor);
}

INSTANTIATE_TEST_SUITE_P(
    Flavors, KolmSoupFixedFlavorTest,
    ::testing::Values(FlavorCase{"Text", "TEXT", "text/plain"}, FlavorCase{"Jpeg", "JPEG", "image/jpeg"},
                      FlavorCase{"Png", "PNG", "image/png"}, FlavorCase{"Bmp", "BMP", "image/bmp"},
                      FlavorCase{"Pdf", "PDF", "application/pdf"},
                      FlavorCase{"FilePath", "filepath", "text/uri-list"},
                      FlavorCase{"Url", "URL", "text/x-moz-url"}),
    [](const ::testing::TestParamInfo<FlavorCase>& info) { return std::string(info.param.name); });

// Checked from type to flavour alone, since the way back is not unique: "text/rtf" and
// "application/rtf" both read as "RTF".
struct TypeNameCase {
    const char* name;
    const char* type;
    const char* flavor;
};

class KolmSoupTypeNameTest : public ::testing::TestWithParam<TypeNameCase> {};

TEST_P(KolmSoupTypeNameTest, NamesTheFlavor)
{
    EXPECT_EQ(KolmSoup::CocoaTypeToCageType(GetParam().type), GetParam().flavor);
}

// The hex digits are read as one number and shown as four characters: 54 45 58 54 is "TEXT".
// Reading stops at the first other byte, so ";yz" is dropped. Bytes 00 and 01 show as dots, and
// 0x20 as the number 32. A result of 0 leaves the type as its own name: that is the outcome for a
// zero code, for no digits and for nine digits that pass 32 bits. "CorePasteboardFlavorType 0" is
// 26 characters, one short of the prefix.
INSTANTIATE_TEST_SUITE_P(
    TypeNames, KolmSoupTypeNameTest,
    ::testing::Values(
        TypeNameCase{"CharsetTextIsText", "text/plain;charset=utf-8", "TEXT"},
        TypeNameCase{"RtfReadsAsRtf", "text/rtf", "RTF"}, TypeNameCase{"ApplicationRtf", "application/rtf", "RTF"},
        TypeNameCase{"FourCharCodeInHex", "CorePasteboardFlavorType 0x54455854", "TEXT"},
        TypeNameCase{"FourCharCodeLowerHexAndTail", "CorePasteboardFlavorType 0x75746638;yz", "utf8"},
        TypeNameCase{"FourCharCodeUnprintable", "CorePasteboardFlavorType 0x41000142", "A..B"},
        TypeNameCase{"SmallCodeShownAsNumber", "CorePasteboardFlavorType 0x20", "<<32>>"},
        TypeNameCase{"ZeroCodeFallsThrough", "CorePasteboardFlavorType 0x0", "CorePasteboardFlavorType 0x0"},
        TypeNameCase{"NoDigitsFallsThrough", "CorePasteboardFlavorType 0x", "CorePasteboardFlavorType 0x"},
        TypeNameCase{"TooLongFallsThrough", "CorePasteboardFlavorType 0x154455854",
                     "CorePasteboardFlavorType 0x154455854"},
        TypeNameCase{"ShortPrefixIsAName", "CorePasteboardFlavorType 0", "CorePasteboardFlavorType 0"},
        TypeNameCase{"DynamicTypeReadsAsItself", "dyn.ah62d4rv4gu8y", "dyn.ah62d4rv4gu8y"},
        TypeNameCase{"UnknownTypeIsItsOwnName", "application/x-kolm-private", "application/x-kolm-private"},
        TypeNameCase{"CaseMatters", "TEXT/PLAIN", "TEXT/PLAIN"}),
    [](const ::testing::TestParamInfo<TypeNameCase>& info) { return std::string(info.param.name); });

TEST(KolmSoupTest, FlavorsNotFixedFindTheirTypeOnThePasteboard)
{
    CXAutoReference<CagePasteboard> pasteboard = FreshPasteboard("soup-rtf");
    // Nothing there: the flavour is its own type, which reads back as itself.
    EXPECT_EQ(KolmSoup::CageTypeToCocoaType("RTF", pasteboard.Get()), "RTF");
    EXPECT_EQ(KolmSoup::CageTypeToCocoaType("RTF", nullptr), "RTF");

    pasteboard->SetData("text/rtf", "{\\rtf1}", 7);
    pasteboard->SetData("application/x-kolm-private", "p", 1);
    // Found by translating the types on the pasteboard until one reads as "RTF".
    EXPECT_EQ(KolmSoup::CageTypeToCocoaType("RTF", pasteboard.Get()), "text/rtf");
    EXPECT_EQ(KolmSoup::CageTypeToCocoaType("application/x-kolm-private", pasteboard.Get()),
              "application/x-kolm-private");

    KolmSoup soup(pasteboard.Get());
    EXPECT_EQ(ReadFlavor(soup, "RTF"), "{\\rtf1}");
    soup.AddItem(0, "RTF", "{\\rtf2}", 7);  // goes under the type already there
    std::vector<char> stored;
    ASSERT_TRUE(pasteboard->GetData("text/rtf", stored));
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "{\\rtf2}");
    // Still two types: the second write replaced the "text/rtf" data and did not add a third type
    // called "RTF".
    EXPECT_EQ(soup.CountItemFlavors(0), 2u);
}

TEST(KolmSoupTest, RtfWrittenToAnEmptyPasteboardReadsBack)
{
    KolmSoup soup("soup-rtf-empty", true);
    // No type here reads as "RTF" yet, so the data is stored under that very name, which then
    // reads back as itself.
    soup.AddItem(0, "RTF", "{\\rtf1}", 7);
    EXPECT_EQ(soup.GetItemFlavorType(0, 0), "RTF");
    EXPECT_EQ(ReadFlavor(soup, "RTF"), "{\\rtf1}");
}

TEST(KolmSoupTest, ReadingAnswersNotFoundDataLostOrOK)
{
    KolmSoup soup("soup-read", true);
    EXPECT_EQ(soup.CountItems(), 0u);
    EXPECT_EQ(soup.CountItemFlavors(0), 0u);
    soup.AddItem(0, "TEXT", "0123456789", 10);
    EXPECT_EQ(soup.CountItems(), 1u);

    char buffer[10] = {};
    EXPECT_EQ(soup.GetItemFlavorData(0, "TEXT", buffer, 4), CXResultCode::DataLost);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // The byte after the capacity is untouched: a short read copies 4 of the 10 bytes and adds no
    // terminator.
    EXPECT_EQ(buffer[4], '\0');
    EXPECT_EQ(soup.GetItemFlavorData(0, "TEXT", buffer, 10), CXResultCode::OK);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // With capacity 0 nothing is copied, so a null buffer is allowed; 0 of 10 bytes still counts
    // as DataLost, which tells a present flavour from an absent one.
    EXPECT_EQ(soup.GetItemFlavorData(0, "TEXT", nullptr, 0), CXResultCode::DataLost);

    EXPECT_EQ(soup.GetItemFlavorData(0, "PNG", buffer, 10), CXResultCode::NotFound);
    EXPECT_EQ(soup.GetItemFlavorSize(0, "PNG"), 0u);
    EXPECT_FALSE(soup.GetItemFlavorExists(0, "PNG"));

    // Item 1 does not exist.
    EXPECT_EQ(soup.CountItemFlavors(1), 0u);
    EXPECT_TRUE(soup.GetItemFlavorType(1, 0).IsEmpty());
    EXPECT_TRUE(soup.GetItemFlavorType(0, 1).IsEmpty());
    EXPECT_FALSE(soup.GetItemFlavorExists(1, "TEXT"));
    EXPECT_EQ(soup.GetItemFlavorSize(1, "TEXT"), 0u);
    EXPECT_EQ(soup.GetItemFlavorData(1, "TEXT", buffer, 10), CXResultCode::NotFound);
}

TEST(KolmSoupTest, WritingAnotherItemIsReportedAndGoesToItemZero)
{
    KolmSoup soup("soup-item", true);
    // Must exist before the write, whose report it is to catch.
    CXDebugCapture capture;
    soup.AddItem(2, "TEXT", "abc", 3);
    EXPECT_TRUE(capture.HasBreak("KolmSoup::AddItem> non-zero itemIndex not supported"));
    EXPECT_EQ(ReadFlavor(soup, "TEXT"), "abc");
}

TEST(KolmSoupTest, ClearOnOpenEmptiesTheNamedPasteboard)
{
    {
        KolmSoup writer("soup-clear", true);
        writer.AddItem(0, "PNG", "png", 3);
    }
    // The writer is gone by now: the data belongs to the named pasteboard, not to the soup that
    // wrote it.
    KolmSoup reader("soup-clear", false);
    EXPECT_EQ(ReadFlavor(reader, "PNG"), "png");
    KolmSoup cleared("soup-clear", true);
    // The reader was opened before the clearing and still sees it, as both soups share one
    // pasteboard.
    EXPECT_EQ(reader.CountItems(), 0u);
}

TEST(KolmSoupDragTest, StartsEmptyWithNoActionAndRecordsTheRecipientAction)
{
    {
        // Leaves data behind, so that the count of 0 below comes from the constructor's clearing
        // and not from an unused pasteboard.
        KolmSoupDrag previous;
        previous.AddItem(0, "TEXT", "old", 3);
    }
    KolmSoupDrag drag;
    EXPECT_EQ(drag.CountItems(), 0u);
    EXPECT_EQ(drag.GetRecipientAction(), KolmSoupDrag::kActionNone);
    drag.SetRecipientAction(KolmSoupDrag::kActionMove);
    EXPECT_EQ(drag.GetRecipientAction(), KolmSoupDrag::kActionMove);
    EXPECT_EQ(KolmSoupDrag::GetTrackingElement(), nullptr);
}

TEST(KolmSoupDragTest, IncomingDropDataReadsByFlavorAndYieldsFilePaths)
{
    // What a file manager drops: a URI list (CR LF, one comment, a remote address) and plain text.
    CXAutoReference<CagePasteboard> drop = FreshPasteboard("soup-drop");
    // Four lines name local files, but the upper-case "FILE:" one repeats the first path and the
    // set keeps it once. "localhost" counts as this machine, "otherhost" does not. The last two
    // lines try a bare LF and an end without any line break.
    const char uriList[] =
        "# dropped\r\nfile:///home/u/a%20b.txt\r\nhttps://example.org/x\r\nfile://localhost/tmp/c.bin\r\n"
        "FILE:///home/u/a%20b.txt\r\nfile://otherhost/d\nfile:///tmp/last";
    // Leaves out the literal's closing NUL, which would otherwise be read as part of the last
    // address.
    drop->SetData("text/uri-list", uriList, sizeof uriList - 1);
    drop->SetData("text/plain", "/home/u/a b.txt", 15);

    KolmSoupDrag soup(drop.Get());
    EXPECT_EQ(soup.CountItemFlavors(0), 2u);
    EXPECT_EQ(soup.GetItemFlavorType(0, 0), "filepath");
    EXPECT_EQ(soup.GetItemFlavorType(0, 1), "TEXT");
    EXPECT_TRUE(soup.GetItemFlavorExists(0, "filepath"));

    std::set<CXFilePath> paths;
    // An entry from before the call must survive, since paths are added to the set and do not
    // replace it.
    paths.insert(CXFilePath("/already/there"));
    ExtractFilePathsFromSoup(soup, paths);
    std::vector<std::string> found;
    for (const CXFilePath& path : paths)
        found.emplace_back(path.AsString().GetCString());
    EXPECT_EQ(found, (std::vector<std::string>{"/already/there", "/home/u/a b.txt", "/tmp/c.bin", "/tmp/last"}));
}

TEST(KolmSoupDragTest, NoFilePathDataAddsNothing)
{
    KolmSoup soup("soup-nofiles", true);
    soup.AddItem(0, "TEXT", "x", 1);
    std::set<CXFilePath> paths;
    ExtractFilePathsFromSoup(soup, paths);
    EXPECT_TRUE(paths.empty());
}

TEST(KolmSoupClipboardTest, RoundTripThroughTheSystemClipboard)
{
    // The system clipboard is reached through the GUI application, which the tests on private
    // pasteboards do without.
    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    {
        KolmSoupClipboard writer(true);
        // Lengths are bytes, not characters: "caf" and the two UTF-8 bytes of the accented letter
        // make 5.
        writer.AddItem(0, "TEXT", "caf\xC3\xA9", 5);
        writer.AddItem(0, "PNG", "\x89PNG", 4);
    }
    KolmSoupClipboard reader(false);
    EXPECT_EQ(reader.CountItems(), 1u);
    EXPECT_TRUE(reader.GetItemFlavorExists(0, "TEXT"));
    EXPECT_EQ(ReadFlavor(reader, "TEXT"), "caf\xC3\xA9");
    EXPECT_EQ(ReadFlavor(reader, "PNG"), "\x89PNG");
    // The missing flavour is noticed before any copying, so the null buffer is not touched.
    EXPECT_EQ(reader.GetItemFlavorData(0, "JPEG", nullptr, 0), CXResultCode::NotFound);

    KolmSoupClipboard cleared(true);
    EXPECT_EQ(reader.CountItems(), 0u);
}

}  // namespace
