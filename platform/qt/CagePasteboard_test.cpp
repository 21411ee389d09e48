/*
 * Exercises pasteboards opened by name, the general one that shares its contents with Qt's
 * clipboard, one wrapped around a drop's QMimeData, and the drag calls that offer a pasteboard.
 * Opening a name again gives the same object, so contents outlive a single test; the tests that
 * write to a pasteboard therefore clear it first. The clipboard tests look from both sides,
 * writing through one interface and reading through the other. The drag tests check how operation
 * bits and Qt actions map to each other, then run a drag with and without a substituted runner.
 */
#include "platform/qt/CagePasteboard.h"

#include "foundation/CXDebugCapture.h"
#include "platform/qt/CageDrag.h"
#include "platform/qt/CageDrag_qt.h"
#include "platform/qt/CagePasteboard_qt.h"
#include "platform/qt/CageTestApplication.h"

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// A failed GetData becomes "<absent>", so a type that is missing can be told from one that is
// present with no bytes, which gives "".
std::string Read(const CagePasteboard& pasteboard, const char* type)
{
    std::vector<char> bytes;
    if (!pasteboard.GetData(type, bytes))
        return "<absent>";
    return std::string(bytes.begin(), bytes.end());
}

// Keeps the order GetTypes answers, so a test can check order as well as membership.
std::vector<std::string> Types(const CagePasteboard& pasteboard)
{
    std::vector<std::string> types;
    for (const CXString& type : pasteboard.GetTypes())
        types.emplace_back(type.GetCString());
    return types;
}

TEST(CagePasteboardTest, NamedPasteboardIsOnePerNameAndKeepsTypesInOrder)
{
    CXAutoReference<CagePasteboard> first = CagePasteboard::Open("test-named");
    first->Clear();
    first->SetData("image/png", "P", 1);
    first->SetData("text/plain", "abc", 3);
    first->SetData("image/png", "PNG!", 4);  // replaces, keeps its place

    CXAutoReference<CagePasteboard> again = CagePasteboard::Open("test-named");
    // Compares addresses: equal contents in two objects would not be enough.
    EXPECT_EQ(again.Get(), first.Get());
    EXPECT_EQ(Types(*again), (std::vector<std::string>{"image/png", "text/plain"}));
    EXPECT_EQ(Read(*again, "image/png"), "PNG!");
    EXPECT_EQ(Read(*again, "image/jpeg"), "<absent>");

    CXAutoReference<CagePasteboard> other = CagePasteboard::Open("test-other");
    EXPECT_NE(other.Get(), first.Get());
    first->Clear();
    // Cleared through one reference and seen through the other, since both hold the same object.
    EXPECT_TRUE(again->GetTypes().empty());
}

// Data stored with the charset parameter must answer a request for the bare type. The length 3 is
// one byte for the h and two for the accented letter.
TEST(CagePasteboardTest, PlainTextIsFoundUnderTheCharsetName)
{
    CXAutoReference<CagePasteboard> pasteboard = CagePasteboard::Open("test-charset");
    pasteboard->Clear();
    pasteboard->SetData("text/plain;charset=utf-8", "h\xC3\xA9", 3);
    EXPECT_EQ(Read(*pasteboard, "text/plain"), "h\xC3\xA9");
    pasteboard->Clear();
}

TEST(CagePasteboardTest, EmptyDataIsPresentButEmpty)
{
    CXAutoReference<CagePasteboard> pasteboard = CagePasteboard::Open("test-empty");
    pasteboard->Clear();
    // A null pointer is accepted with a length of 0, and the type must still count as present.
    pasteboard->SetData("application/x-empty", nullptr, 0);
    EXPECT_EQ(Read(*pasteboard, "application/x-empty"), "");
}

// The clipboard belongs to the whole process, so it is emptied before and after each test to keep
// one test's text out of the next.
class CageClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clipboard needs an application object. A fatal failure here makes gtest skip the
        // test body.
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override { QGuiApplication::clipboard()->clear(); }
};

TEST_F(CageClipboardTest, WrittenTypesReachTheClipboardAndKeepEachOther)
{
    CXAutoReference<CagePasteboard> clipboard = CagePasteboard::Open(CagePasteboard::kGeneralName);
    clipboard->Clear();
    EXPECT_TRUE(clipboard->GetTypes().empty());

    // Six bytes for four letters: g and r take one each, the other two take two each.
    clipboard->SetData("text/plain", "gr\xC3\xBC\xC3\x9F", 6);
    // The second write must add to the clipboard without dropping the text. Its first byte is
    // zero, so the data survives only if the given length is used throughout.
    clipboard->SetData("application/x-private", "\x00\x01", 2);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("gr\xC3\xBC\xC3\x9F"));
    EXPECT_EQ(Read(*clipboard, "text/plain"), "gr\xC3\xBC\xC3\x9F");
    // The length is passed here too, because a std::string made from the bare literal would stop
    // at the zero byte and be empty.
    EXPECT_EQ(Read(*clipboard, "application/x-private"), std::string("\x00\x01", 2));

    clipboard->Clear();
    EXPECT_EQ(Read(*clipboard, "text/plain"), "<absent>");
}

TEST_F(CageClipboardTest, ReadsWhatAnotherWriterPutThere)
{
    // Written through Qt directly, so the pasteboard has to read the clipboard itself and not a
    // record of its own writes.
    QGuiApplication::clipboard()->setText(QString::fromUtf8("\xE2\x82\xAC 5"));
    CXAutoReference<CagePasteboard> clipboard = CagePasteboard::Open(CagePasteboard::kGeneralName);
    std::vector<std::string> types = Types(*clipboard);
    // Only membership is checked, so further types offered beside the text do not matter.
    EXPECT_NE(std::find(types.begin(), types.end(), "text/plain"), types.end());
    EXPECT_EQ(Read(*clipboard, "text/plain"), "\xE2\x82\xAC 5");
}

TEST(CageDropPasteboardTest, ReadsTheDropWhileItLivesAndRefusesWrites)
{
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile("/tmp/a b.txt")});
    data->setText("hello");
    CXAutoReference<CagePasteboard> drop = CagePasteboardWrapMimeData(data);

    std::vector<std::string> types = Types(*drop);
    EXPECT_NE(std::find(types.begin(), types.end(), "text/uri-list"), types.end());
    // Qt writes the list as encoded URLs, each ended by CR LF, so the space in the name arrives as
    // %20.
    EXPECT_EQ(Read(*drop, "text/uri-list"), "file:///tmp/a%20b.txt\r\n");
    EXPECT_EQ(Read(*drop, "text/plain"), "hello");
    {
        // The refused write reports a debug break, which the capture records for the check below.
        // The inner scope ends the capture before the remaining checks.
        CXDebugCapture capture;
        drop->SetData("text/plain", "x", 1);
        EXPECT_TRUE(capture.HasBreak("CagePasteboard::SetData> the data of a drop is read-only"));
    }
    EXPECT_EQ(Read(*drop, "text/plain"), "hello");

    // The pasteboard does not own the drop's data, so the test deletes it while still holding the
    // wrapper, which must then read as empty.
    delete data;
    EXPECT_TRUE(drop->GetTypes().empty());
    EXPECT_EQ(Read(*drop, "text/plain"), "<absent>");
}

TEST(CageDropPasteboardTest, CopyToMimeDataCarriesEveryType)
{
    CXAutoReference<CagePasteboard> pasteboard = CagePasteboard::Open("test-copy");
    pasteboard->Clear();
    pasteboard->SetData("text/plain", "t", 1);
    pasteboard->SetData("image/png", "p", 1);
    QMimeData* copy = CagePasteboardCopyToMimeData(*pasteboard);
    EXPECT_EQ(copy->data("text/plain"), QByteArray("t"));
    EXPECT_EQ(copy->data("image/png"), QByteArray("p"));
    // No QDrag took the copy over, so it is the test's to delete.
    delete copy;
}

// One row of the table below: the operation bits a source allows and the Qt actions they must
// become.
struct DragActionCase {
    const char* name;
    uint32_t allowed;
    Qt::DropActions qtAllowed;
};

class CageDragActionTest : public ::testing::TestWithParam<DragActionCase> {};

TEST_P(CageDragActionTest, AllowedOperationsBecomeQtActions)
{
    EXPECT_EQ(CageDragActionsToQt(GetParam().allowed), GetParam().qtAllowed);
}

// The bit 4 has no Qt action: alone it gives IgnoreAction, and 15 (1 + 2 + 4 + 8) gives just copy,
// move and link.
INSTANTIATE_TEST_SUITE_P(
    Allowed, CageDragActionTest,
    ::testing::Values(DragActionCase{"None", 0, Qt::IgnoreAction}, DragActionCase{"Copy", 1, Qt::CopyAction},
                      DragActionCase{"CopyAndMove", 3, Qt::CopyAction | Qt::MoveAction},
                      DragActionCase{"DeleteAloneOffersNothing", 4, Qt::IgnoreAction},
                      DragActionCase{"Link", 8, Qt::LinkAction},
                      DragActionCase{"All", 15, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction}),
    [](const ::testing::TestParamInfo<DragActionCase>& info) { return std::string(info.param.name); });

TEST(CageDragTest, EndedActionMapsBack)
{
    EXPECT_EQ(CageDragActionFromQt(Qt::CopyAction), CageDrag::kCopy);
    EXPECT_EQ(CageDragActionFromQt(Qt::MoveAction), CageDrag::kMove);
    // Qt has two move actions, and both must come back as kMove.
    EXPECT_EQ(CageDragActionFromQt(Qt::TargetMoveAction), CageDrag::kMove);
    EXPECT_EQ(CageDragActionFromQt(Qt::LinkAction), CageDrag::kLink);
    EXPECT_EQ(CageDragActionFromQt(Qt::IgnoreAction), CageDrag::kNone);
    // A mask covering several actions is not an outcome of a drag, so it maps to kNone.
    EXPECT_EQ(CageDragActionFromQt(Qt::ActionMask), CageDrag::kNone);
}

// No runner is set, so this takes the platform's own path. It must return kNone without waiting
// for a release that would never come.
TEST(CageDragTest, WithoutAHeldButtonTheDragEndsAtOnce)
{
    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    CXAutoReference<CagePasteboard> pasteboard = CagePasteboard::Open(CagePasteboard::kDragName);
    EXPECT_EQ(CageDrag::Run(*pasteboard, CageDrag::kCopy | CageDrag::kMove), CageDrag::kNone);
}

TEST(CageDragTest, RunnerSeamReplacesThePlatformDrag)
{
    CXAutoReference<CagePasteboard> pasteboard = CagePasteboard::Open(CagePasteboard::kDragName);
    uint32_t offered = 0;
    CageDrag::SetRunnerForTesting([&](CagePasteboard& p, uint32_t allowed) {
        EXPECT_EQ(&p, pasteboard.Get());
        offered = allowed;
        return CageDrag::kMove;
    });
    EXPECT_EQ(CageDrag::Run(*pasteboard, 3), CageDrag::kMove);
    EXPECT_EQ(offered, 3u);
    // The runner refers to this test's locals, so it must be removed before they go, and before
    // another test calls Run.
    CageDrag::SetRunnerForTesting(nullptr);
}

}  // namespace
