#include "platform/qt/CageKeyViewLoop_qt.h"

#include "platform/qt/CageScreen.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CageView_qt.h"
#include "platform/qt/NSButtonCage.h"
#include "platform/qt/NSTextFieldCage.h"
#include "platform/qt/NSWindowCage.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int32_t kContentWidth = 400;
constexpr int32_t kContentHeight = 300;

enum class Kind { kPlain, kField, kSecureField, kButton };

struct ViewSpec {
    Kind kind;
    // In the window's top-left terms, as the eye reads a form.
    int32_t left, top, width, height;
    int32_t parent = -1; // index of an earlier plain view that holds this one, -1 for the content
    bool hidden = false;
    bool disabled = false;
};

struct LoopRow {
    const char* name;
    // In the order a page makes them; they join their superviews newest first, as the element tree
    // attaches a page's views.
    std::vector<ViewSpec> views;
    std::vector<int> loop; // indices into views, first stop first
};

void PrintTo(const LoopRow& row, std::ostream* os) { *os << row.name; }

class CageKeyViewLoopTest : public ::testing::TestWithParam<LoopRow> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CageScreen::SetScreensForTesting({{Box2i(0, 0, 1440, 900), Box2i(0, 25, 1440, 900)}});
        m_window = NSWindowCage::Create(CageFrame(100, 300, kContentWidth, kContentHeight), NSWindowCage::kTitled);
    }
    void TearDown() override
    {
        for (auto it = m_views.rbegin(); it != m_views.rend(); ++it)
            delete *it;
        delete m_window;
        CageScreen::ResetScreensForTesting();
        QCoreApplication::processEvents();
    }

    void Build(const std::vector<ViewSpec>& specs)
    {
        for (const ViewSpec& spec : specs) {
            int32_t parentHeight = spec.parent < 0 ? kContentHeight : specs[static_cast<size_t>(spec.parent)].height;
            CageFrame frame(spec.left, parentHeight - spec.top - spec.height, spec.width, spec.height);
            CageView* view = nullptr;
            switch (spec.kind) {
            case Kind::kPlain:
                view = CageView::Create(frame);
                break;
            case Kind::kField:
                view = NSTextFieldCage::Create(frame);
                break;
            case Kind::kSecureField:
                view = NSSecureTextFieldCage::Create(frame);
                break;
            case Kind::kButton:
                view = NSButtonCage::Create(frame);
                break;
            }
            if (spec.disabled)
                view->SetEnabled(false);
            view->SetHidden(spec.hidden);
            m_views.push_back(view);
        }
        for (size_t i = specs.size(); i-- > 0;) {
            CageView* superview = specs[i].parent < 0 ? m_window->GetContentView() : m_views[static_cast<size_t>(specs[i].parent)];
            ASSERT_TRUE(superview->AddSubview(m_views[i], CageView::kBelow, nullptr));
        }
    }
    // Shows the window and waits until it is the active one (focus changes reach views only then).
    void Activate()
    {
        m_window->MakeKeyAndOrderFront();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Window()));
    }
    QWidget* Window() const { return CageViewGetWidget(m_window->GetContentView())->window(); }
    QWidget* WidgetOf(int index) const { return CageViewGetWidget(m_views[static_cast<size_t>(index)]); }
    // Presses Tab (or Shift-Tab) where the focus is now.
    static void PressTab(bool forward)
    {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
    }

    NSWindowCage* m_window = nullptr;
    std::vector<CageView*> m_views;
};

TEST_P(CageKeyViewLoopTest, TabAndShiftTabFollowTheFormAsItIsRead)
{
    const LoopRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(Build(row.views));
    ASSERT_NO_FATAL_FAILURE(Activate());
    std::vector<QWidget*> expected;
    for (int index : row.loop)
        expected.push_back(WidgetOf(index));
    ASSERT_EQ(CageKeyViewLoopForTesting(Window()), expected);

    ASSERT_TRUE(m_views[static_cast<size_t>(row.loop.front())]->MakeFirstResponder());
    // Once round forwards and backwards, wrapping at both ends.
    for (size_t step = 1; step <= row.loop.size(); ++step) {
        PressTab(true);
        int want = row.loop[step % row.loop.size()];
        EXPECT_TRUE(m_views[static_cast<size_t>(want)]->IsFirstResponder()) << "Tab number " << step;
    }
    for (size_t step = 1; step <= row.loop.size(); ++step) {
        PressTab(false);
        int want = row.loop[(row.loop.size() * 2 - step) % row.loop.size()];
        EXPECT_TRUE(m_views[static_cast<size_t>(want)]->IsFirstResponder()) << "Shift-Tab number " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CageKeyViewLoopTest,
    ::testing::Values(
        // A sign-in page: prompt, two labelled fields, a spinner, and Back and Next side by side.
        LoopRow{"SignInForm",
                {{Kind::kPlain, 24, 15, 352, 46},
                 {Kind::kPlain, 24, 68, 100, 27},
                 {Kind::kField, 124, 68, 252, 23},
                 {Kind::kPlain, 24, 98, 100, 27},
                 {Kind::kSecureField, 124, 98, 252, 23},
                 {Kind::kPlain, 184, 144, 32, 32, -1, true},
                 {Kind::kButton, 276, 256, 100, 24},
                 {Kind::kButton, 156, 256, 100, 24}},
                {2, 4, 7, 6}},
        // Controls of one row, a little out of line with each other, go left to right.
        LoopRow{"OneRowOutOfLine",
                {{Kind::kField, 270, 100, 100, 23}, {Kind::kButton, 10, 103, 100, 20}, {Kind::kField, 140, 98, 100, 27}},
                {1, 2, 0}},
        // Hidden and disabled views are no stops.
        LoopRow{"HiddenAndDisabledAreSkipped",
                {{Kind::kField, 10, 10, 200, 23},
                 {Kind::kField, 10, 40, 200, 23, -1, true},
                 {Kind::kButton, 10, 70, 100, 24, -1, false, true},
                 {Kind::kButton, 10, 100, 100, 24}},
                {0, 3}},
        // Nested views are placed by where they stand in the window, not in their superviews.
        LoopRow{"NestedViewsByTheirPlaceInTheWindow",
                {{Kind::kPlain, 0, 150, 400, 150},
                 {Kind::kField, 10, 10, 200, 23, 0},
                 {Kind::kField, 10, 100, 200, 23},
                 {Kind::kPlain, 0, 0, 400, 90},
                 {Kind::kField, 10, 60, 200, 23, 3}},
                {4, 2, 1}}),
    [](const ::testing::TestParamInfo<LoopRow>& info) { return std::string(info.param.name); });

using CageKeyViewLoopFromElsewhere = CageKeyViewLoopTest;

// With the focus on no view of the loop (the window itself, or a widget that takes no tab focus),
// Tab goes to the first stop after that place and Shift-Tab to the last one before it.
TEST_F(CageKeyViewLoopFromElsewhere, StartsFromWhereTheFocusIs)
{
    ASSERT_NO_FATAL_FAILURE(Build({{Kind::kField, 10, 10, 200, 23},
                                   {Kind::kPlain, 10, 40, 200, 23},
                                   {Kind::kField, 10, 70, 200, 23},
                                   {Kind::kButton, 10, 100, 100, 24, -1, true}}));
    ASSERT_NO_FATAL_FAILURE(Activate());
    m_window->MakeWindowFirstResponder();
    EXPECT_TRUE(CageMoveFocusAlongKeyViewLoop(Window(), true));
    EXPECT_TRUE(m_views[0]->IsFirstResponder());
    m_window->MakeWindowFirstResponder();
    EXPECT_TRUE(CageMoveFocusAlongKeyViewLoop(Window(), false));
    EXPECT_TRUE(m_views[2]->IsFirstResponder());

    // The plain view between the fields, given the focus by the program.
    WidgetOf(1)->setFocusPolicy(Qt::ClickFocus);
    ASSERT_TRUE(m_views[1]->MakeFirstResponder());
    EXPECT_TRUE(CageMoveFocusAlongKeyViewLoop(Window(), true));
    EXPECT_TRUE(m_views[2]->IsFirstResponder());
    ASSERT_TRUE(m_views[1]->MakeFirstResponder());
    EXPECT_TRUE(CageMoveFocusAlongKeyViewLoop(Window(), false));
    EXPECT_TRUE(m_views[0]->IsFirstResponder());
}

// A window without any view that takes the tab focus keeps its focus where it is.
TEST_F(CageKeyViewLoopFromElsewhere, NoStopsNoMove)
{
    ASSERT_NO_FATAL_FAILURE(Build({{Kind::kPlain, 10, 10, 200, 23}, {Kind::kField, 10, 40, 200, 23, -1, false, true}}));
    ASSERT_NO_FATAL_FAILURE(Activate());
    EXPECT_FALSE(CageMoveFocusAlongKeyViewLoop(Window(), true));
    EXPECT_FALSE(CageMoveFocusAlongKeyViewLoop(Window(), false));
    EXPECT_TRUE(CageKeyViewLoopForTesting(Window()).empty());
}

} // namespace
