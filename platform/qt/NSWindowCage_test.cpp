#include "platform/qt/NSWindowCage.h"

#include "concurrency/CXMessagePost.h"
#include "foundation/CXTime.h"
#include "platform/qt/CageAccessible_qt.h"
#include "platform/qt/CageClock.h"
#include "platform/qt/CageKeyGuard.h"
#include "platform/qt/CageScreen.h"
#include "platform/qt/NSButtonCage.h"
#include "platform/qt/NSMenuItemCage.h"
#include "platform/qt/NSMenuCage.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QShortcut>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Qt's own entry for a key from the window system, shortcuts included (what Qt's test library uses to
// type keys); exported by QtGui. It stamps the key with the moment it is typed.
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                                    const QString& text = QString(), bool autorepeat = false, ushort count = 1);

namespace {

class RecordingWindowDelegate : public NSWindowCageDelegate {
public:
    bool WindowShouldClose() override { return Note("should-close"), m_allowClose; }
    void WindowDidResize() override { Note("resize"); }
    void WindowDidMove() override { Note("move"); }
    void WindowDidBecomeKey() override { Note("key"); }
    void WindowDidResignKey() override { Note("resign"); }
    void WindowWillEnterFullScreen() override { Note("will-enter"); }
    void WindowDidEnterFullScreen() override { Note("did-enter"); }
    void WindowWillExitFullScreen() override { Note("will-exit"); }
    void WindowDidExitFullScreen() override { Note("did-exit"); }
    void WindowCommandTab() override { Note("command-tab"); }
    void WindowCarrierDidClose() override { Note("carrier-closed"); }

    bool Saw(const std::string& what) const
    {
        for (const std::string& s : m_journal)
            if (s == what)
                return true;
        return false;
    }
    void Note(const char* what) { m_journal.push_back(what); }

    bool m_allowClose = false;
    std::vector<std::string> m_journal;
};

class NSWindowCageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CageScreen::SetScreensForTesting({{Box2i(0, 0, 1440, 900), Box2i(0, 25, 1440, 900)}});
    }
    void TearDown() override
    {
        for (NSWindowCage* w : m_windows)
            delete w;
        CageScreen::ResetScreensForTesting();
        QCoreApplication::processEvents();
    }
    NSWindowCage* Make(const CageFrame& content, uint32_t mask)
    {
        NSWindowCage* w = NSWindowCage::Create(content, mask);
        m_windows.push_back(w);
        return w;
    }
    void Forget(NSWindowCage* w) { m_windows.erase(std::find(m_windows.begin(), m_windows.end(), w)); }
    // A window of its own with a text field that has the keyboard.
    QLineEdit* MakeWithFocusedField(NSWindowCage*& carrier)
    {
        carrier = Make(CageFrame(100, 300, 400, 300), 0xF);
        auto* field = new QLineEdit(carrier->GetContentView()->GetPrivate()->widget);
        field->setGeometry(10, 10, 150, 24);
        field->show();
        carrier->MakeKeyAndOrderFront();
        QCoreApplication::processEvents();
        field->setFocus(Qt::OtherFocusReason);
        return field;
    }

    std::vector<NSWindowCage*> m_windows;
};

TEST_F(NSWindowCageTest, ContentRectangleFlipsOnceAgainstTheScreenHeight)
{
    // Screen height 900: the platform rectangle (100, 450, 500, 400) is the Qt geometry (100, 50, ...).
    NSWindowCage* w = Make(CageFrame(100, 450, 500, 400), NSWindowCage::kTitled);
    EXPECT_EQ(w->GetScreenHeight(), 900);
    EXPECT_EQ(w->GetPlatformGeometryForTesting(), CageFrame(100, 50, 500, 400));
    EXPECT_EQ(w->GetContentRect(), CageFrame(100, 450, 500, 400));
    w->SetFrame(CageFrame(10, 20, 300, 200), false);
    EXPECT_EQ(w->GetPlatformGeometryForTesting(), CageFrame(10, 680, 300, 200));
    // The content view fills the window.
    EXPECT_EQ(w->GetContentView()->GetFrame(), CageFrame(0, 0, 300, 200));
}

struct StyleRow {
    const char* name;
    uint32_t mask;
    bool frameless, close, minimize, zoom, fixedSize;
};

class NSWindowCageStyleTest : public NSWindowCageTest, public ::testing::WithParamInterface<StyleRow> {};

TEST_P(NSWindowCageStyleTest, WhatQtHasIsApplied)
{
    const StyleRow& row = GetParam();
    NSWindowCage* w = Make(CageFrame(0, 0, 200, 100), 0xF);
    w->SetStyleMask(row.mask);
    EXPECT_EQ(w->GetStyleMask(), row.mask);
    EXPECT_EQ(w->IsFramelessForTesting(), row.frameless);
    EXPECT_EQ(w->HasCloseButtonForTesting(), row.close);
    EXPECT_EQ(w->HasMinimizeButtonForTesting(), row.minimize);
    EXPECT_EQ(w->HasZoomButtonForTesting(), row.zoom);
    EXPECT_EQ(w->IsFixedSizeForTesting(), row.fixedSize);
}

const StyleRow kStyleRows[] = {
    {"all", 0x100F, false, true, true, true, false},
    {"no_frame", 0x1000, true, false, false, false, true},
    {"titled_only", 0x1001, false, false, false, false, true},
    {"closable_not_resizable", 0x1007, false, true, true, false, true},
    {"splash", 0x9101, false, false, false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Masks, NSWindowCageStyleTest, ::testing::ValuesIn(kStyleRows),
                         [](const ::testing::TestParamInfo<StyleRow>& info) { return std::string(info.param.name); });

// A window of a fixed size never looks resizable to a window manager, not even while its size changes:
// a window manager that sees it resizable as it is asked for a new size (openbox) lays out a maximize
// button that does nothing. Whenever the window's size changes, its smallest size is at least its
// largest one.
class SizeLimitsAtEachResize : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && object->isWidgetType()) {
            const QWidget* widget = static_cast<QWidget*>(object);
            const QSize smallest = widget->minimumSize(), largest = widget->maximumSize();
            if (smallest.width() < largest.width() || smallest.height() < largest.height())
                resizable.push_back(std::string(step) + ": " + std::to_string(smallest.width()) + "x" +
                                    std::to_string(smallest.height()) + " to " + std::to_string(largest.width()) +
                                    "x" + std::to_string(largest.height()));
        }
        return false;
    }
    const char* step = "";
    std::vector<std::string> resizable;
};

TEST_F(NSWindowCageTest, AWindowOfAFixedSizeNeverLooksResizableToTheWindowManager)
{
    NSWindowCage* w = Make(CageFrame(100, 300, 400, 300), NSWindowCage::kTitled | NSWindowCage::kClosable | NSWindowCage::kMiniaturizable);
    w->MakeKeyAndOrderFront();
    QWidget* widget = CageAccessibleWidgetOfWindow(w);
    SizeLimitsAtEachResize limits;
    widget->installEventFilter(&limits);
    const char*& step = limits.step;
    std::vector<std::string>& resizable = limits.resizable;
    const struct {
        const char* name;
        CageFrame frame;
    } frames[] = {
        {"Grows", CageFrame(100, 300, 500, 360)},   {"Shrinks", CageFrame(100, 300, 300, 200)},
        {"Wider and lower", CageFrame(100, 300, 450, 150)}, {"Narrower and taller", CageFrame(90, 250, 350, 320)},
    };
    for (const auto& row : frames) {
        step = row.name;
        w->SetFrame(row.frame, false);
        EXPECT_EQ(w->GetContentRect().width, w->ContentRectForFrameRect(row.frame).width) << row.name;
        EXPECT_EQ(w->GetContentRect().height, w->ContentRectForFrameRect(row.frame).height) << row.name;
    }
    step = "content size";
    w->SetContentSize(420, 240);
    EXPECT_EQ(w->GetContentRect().width, 420);
    // A sheet taller than the window makes it grow while it is up.
    step = "sheet";
    NSWindowCage* sheet = Make(CageFrame(0, 0, 200, 400), 0x1);
    w->BeginSheet(sheet);
    w->EndSheet(sheet);
    EXPECT_EQ(w->GetContentRect().height, 240);
    EXPECT_TRUE(resizable.empty()) << resizable.front();
    EXPECT_FALSE(w->HasZoomButtonForTesting());
    widget->removeEventFilter(&limits);
}

TEST_F(NSWindowCageTest, CloseButtonAsksTheDelegateAndKeepsTheWindow)
{
    NSWindowCage* w = Make(CageFrame(0, 0, 200, 100), 0xF);
    RecordingWindowDelegate delegate;
    w->SetDelegate(&delegate);
    w->MakeKeyAndOrderFront();
    w->PerformCloseForTesting();
    EXPECT_TRUE(delegate.Saw("should-close"));
    EXPECT_TRUE(w->IsVisible());
    w->SetDelegate(nullptr);
}

TEST_F(NSWindowCageTest, KeyWindowChangesReachTheDelegates)
{
    RecordingWindowDelegate d1, d2;
    NSWindowCage* a = Make(CageFrame(0, 0, 200, 100), 0xF);
    NSWindowCage* b = Make(CageFrame(300, 0, 200, 100), 0xF);
    a->SetDelegate(&d1);
    b->SetDelegate(&d2);
    a->MakeKeyAndOrderFront();
    QCoreApplication::processEvents();
    EXPECT_TRUE(a->IsKeyWindow());
    EXPECT_TRUE(d1.Saw("key"));
    b->MakeKeyAndOrderFront();
    QCoreApplication::processEvents();
    EXPECT_TRUE(b->IsKeyWindow());
    EXPECT_TRUE(d1.Saw("resign"));
    EXPECT_TRUE(d2.Saw("key"));
    EXPECT_EQ(NSWindowCage::GetKeyWindow(), b);
    a->SetDelegate(nullptr);
    b->SetDelegate(nullptr);
}

TEST_F(NSWindowCageTest, CommandTabIsSeenAndStillDelivered)
{
    RecordingWindowDelegate delegate;
    NSWindowCage* w = Make(CageFrame(0, 0, 200, 100), 0xF);
    w->SetDelegate(&delegate);
    w->MakeKeyAndOrderFront();
    QCoreApplication::processEvents();
    QWindow* handle = QGuiApplication::focusWindow();
    ASSERT_NE(handle, nullptr);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
    QCoreApplication::sendEvent(handle, &press);
    EXPECT_TRUE(delegate.Saw("command-tab"));
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    delegate.m_journal.clear();
    QCoreApplication::sendEvent(handle, &plain);
    EXPECT_FALSE(delegate.Saw("command-tab"));
    w->SetDelegate(nullptr);
}

TEST_F(NSWindowCageTest, SheetIsWindowModalAtTheCarriersTopEdge)
{
    NSWindowCage* carrier = Make(CageFrame(100, 300, 400, 300), 0xF);
    NSWindowCage* sheet = Make(CageFrame(0, 0, 200, 100), 0x1);
    carrier->MakeKeyAndOrderFront();
    carrier->BeginSheet(sheet);
    EXPECT_TRUE(sheet->IsSheet());
    EXPECT_EQ(sheet->GetSheetParent(), carrier);
    EXPECT_TRUE(sheet->IsWindowModalForTesting());
    EXPECT_TRUE(sheet->IsVisible());
    CageFrame c = carrier->GetPlatformGeometryForTesting();
    CageFrame s = sheet->GetPlatformGeometryForTesting();
    EXPECT_EQ(s.y, c.y);
    EXPECT_EQ(s.x, c.x + (c.width - s.width) / 2);
    carrier->EndSheet(sheet);
    EXPECT_FALSE(sheet->IsSheet());
    EXPECT_FALSE(sheet->IsVisible());
    EXPECT_FALSE(sheet->IsWindowModalForTesting());
    EXPECT_TRUE(carrier->GetAttachedSheets().empty());
}

TEST_F(NSWindowCageTest, ASheetLiesInsideItsCarrierAndMovesWithIt)
{
    NSWindowCage* carrier = Make(CageFrame(100, 300, 400, 300), 0xF);
    NSWindowCage* sheet = Make(CageFrame(0, 0, 200, 100), NSWindowCage::kTitled | NSWindowCage::kClosable | 0x4);
    RecordingWindowDelegate delegate;
    sheet->SetDelegate(&delegate);
    carrier->MakeKeyAndOrderFront();
    carrier->BeginSheet(sheet);
    // No window of its own for the window manager to frame: a child of the carrier's widget.
    EXPECT_FALSE(sheet->IsTopLevelForTesting());
    EXPECT_TRUE(carrier->IsTopLevelForTesting());
    QWidget* sheetWidget = sheet->GetContentView()->GetPrivate()->widget->parentWidget();
    QWidget* carrierWidget = carrier->GetContentView()->GetPrivate()->widget->parentWidget();
    EXPECT_EQ(sheetWidget->parentWidget(), carrierWidget);
    // It paints its own background: the shade below must not show through it.
    EXPECT_TRUE(sheetWidget->autoFillBackground());
    // Its frame is still on the screen, and follows the carrier when that moves.
    const CageFrame before = sheet->GetPlatformGeometryForTesting();
    carrierWidget->move(carrierWidget->pos() + QPoint(37, 21));
    QCoreApplication::processEvents();
    const CageFrame after = sheet->GetPlatformGeometryForTesting();
    EXPECT_EQ(after.x, before.x + 37);
    EXPECT_EQ(after.y, before.y + 21);
    EXPECT_TRUE(delegate.Saw("move"));
    // Its place is the carrier's to choose: SetFrame only sizes it.
    sheet->SetFrame(CageFrame(0, 0, 240, 120), false);
    const CageFrame c = carrier->GetPlatformGeometryForTesting();
    const CageFrame s = sheet->GetPlatformGeometryForTesting();
    EXPECT_EQ(s.width, 240);
    EXPECT_EQ(s.x, c.x + (c.width - 240) / 2);
    EXPECT_EQ(s.y, c.y);
    // Hiding the carrier hides the sheet with it.
    carrier->OrderOut();
    EXPECT_FALSE(sheetWidget->isVisible());
    carrier->MakeKeyAndOrderFront();
    EXPECT_TRUE(sheetWidget->isVisible());
    carrier->EndSheet(sheet);
    EXPECT_TRUE(sheet->IsTopLevelForTesting());
    sheet->SetDelegate(nullptr);
}

TEST_F(NSWindowCageTest, ASheetTakesTheKeysWhileItIsUp)
{
    NSWindowCage* carrier = Make(CageFrame(100, 300, 400, 300), 0xF);
    NSWindowCage* sheet = Make(CageFrame(0, 0, 200, 100), 0x1);
    RecordingWindowDelegate carrierDelegate, sheetDelegate;
    carrier->SetDelegate(&carrierDelegate);
    sheet->SetDelegate(&sheetDelegate);
    QWidget* content = carrier->GetContentView()->GetPrivate()->widget;
    QWidget* sheetContent = sheet->GetContentView()->GetPrivate()->widget;
    auto* below = new QWidget(content);
    auto* firstInSheet = new QWidget(sheetContent);
    auto* secondInSheet = new QWidget(sheetContent);
    int belowReturns = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Return), below);
    QObject::connect(shortcut, &QShortcut::activated, [&belowReturns]() { ++belowReturns; });
    below->setGeometry(10, 10, 50, 20);
    firstInSheet->setGeometry(10, 10, 50, 20);
    secondInSheet->setGeometry(70, 10, 50, 20);
    for (QWidget* w : {below, firstInSheet, secondInSheet}) {
        w->setFocusPolicy(Qt::StrongFocus);
        w->show();
    }
    carrier->MakeKeyAndOrderFront();
    QCoreApplication::processEvents();
    below->setFocus(Qt::TabFocusReason);
    carrier->BeginSheet(sheet);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet->IsKeyWindow());
    EXPECT_FALSE(carrier->IsKeyWindow());
    EXPECT_TRUE(sheetDelegate.Saw("key"));
    EXPECT_TRUE(carrierDelegate.Saw("resign"));
    EXPECT_TRUE(sheet->IsWindowModalForTesting());
    // The keyboard is in the sheet, Tab goes round inside it, and the carrier's key equivalents are off.
    QWidget* sheetWidget = sheetContent->parentWidget();
    EXPECT_TRUE(sheetWidget->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == sheetWidget);
    firstInSheet->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 3; ++i) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &tab);
        EXPECT_TRUE(QApplication::focusWidget() == firstInSheet || QApplication::focusWidget() == secondInSheet);
    }
    EXPECT_FALSE(shortcut->isEnabled());
    // A click on the dimmed controls does not reach them.
    const QPoint inBelow = below->mapTo(carrier->GetContentView()->GetPrivate()->widget->parentWidget(), QPoint(5, 5));
    QWidget* hit = content->parentWidget()->childAt(inBelow);
    EXPECT_NE(hit, below);
    carrier->EndSheet(sheet);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shortcut->isEnabled());
    EXPECT_TRUE(carrier->IsKeyWindow());
    EXPECT_EQ(QApplication::focusWidget(), below);
    carrier->SetDelegate(nullptr);
    sheet->SetDelegate(nullptr);
}

TEST_F(NSWindowCageTest, WhileASheetIsUpTheCarrierIsShadedAndTheSheetFramed)
{
    NSWindowCage* carrier = Make(CageFrame(100, 300, 400, 300), 0xF);
    NSWindowCage* first = Make(CageFrame(0, 0, 200, 100), 0x1);
    NSWindowCage* second = Make(CageFrame(0, 0, 150, 80), 0x1);
    carrier->MakeKeyAndOrderFront();
    EXPECT_FALSE(carrier->IsShadedForTesting());
    carrier->BeginSheet(first);
    carrier->BeginSheet(second);
    EXPECT_TRUE(carrier->IsShadedForTesting());
    EXPECT_TRUE(first->HasSheetFrameForTesting());
    EXPECT_TRUE(second->HasSheetFrameForTesting());
    carrier->EndSheet(second);
    EXPECT_TRUE(carrier->IsShadedForTesting()) << "one sheet is still up";
    EXPECT_FALSE(second->HasSheetFrameForTesting());
    carrier->EndSheet(first);
    EXPECT_FALSE(carrier->IsShadedForTesting());
    EXPECT_FALSE(first->HasSheetFrameForTesting());
}

// The line that tells a sheet from the window below runs along the sheet's outermost device pixels at
// every scale. Drawn as a one-unit pen on the edge's whole units, it fell half outside the sheet at 1.5
// and 2: the left and top lines came out thin or not at all, and the right and bottom ones a device pixel
// in, with a stray light line of the sheet's own background outside them.
TEST_F(NSWindowCageTest, TheSheetsFrameLiesOnItsOutermostDevicePixelsAtEveryScale)
{
    NSWindowCage* carrier = Make(CageFrame(100, 300, 400, 300), 0xF);
    NSWindowCage* sheet = Make(CageFrame(0, 0, 200, 100), 0x1);
    carrier->MakeKeyAndOrderFront();
    carrier->BeginSheet(sheet);
    QWidget* widget = CageAccessibleWidgetOfWindow(sheet);
    ASSERT_NE(widget, nullptr);
    const QRgb line = widget->palette().color(QPalette::Shadow).rgb();
    for (const double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        QImage image(static_cast<int>(widget->width() * scale), static_cast<int>(widget->height() * scale),
                     QImage::Format_RGB32);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::magenta);
        widget->render(&image);
        const int right = image.width() - 1, bottom = image.height() - 1;
        std::vector<std::string> off;
        for (int x = 0; x <= right; ++x)
            for (const int y : {0, bottom})
                if (image.pixel(x, y) != line)
                    off.push_back(std::to_string(x) + "," + std::to_string(y));
        for (int y = 0; y <= bottom; ++y)
            for (const int x : {0, right})
                if (image.pixel(x, y) != line)
                    off.push_back(std::to_string(x) + "," + std::to_string(y));
        EXPECT_TRUE(off.empty()) << off.size() << " edge pixels are not the frame's line, the first at " << off[0];
    }
    carrier->EndSheet(sheet);
}

struct TallSheetCase {
    const char* name;
    uint32_t mask;
};

class NSWindowCageTallSheetTest : public NSWindowCageTest, public ::testing::WithParamInterface<TallSheetCase> {};

TEST_P(NSWindowCageTallSheetTest, ACarrierGrowsToHoldATallerSheetAndReturnsAfter)
{
    NSWindowCage* carrier = Make(CageFrame(100, 500, 550, 279), GetParam().mask);
    NSWindowCage* sheet = Make(CageFrame(0, 0, 500, 500), 0x1);
    carrier->MakeKeyAndOrderFront();
    const CageFrame before = carrier->GetPlatformGeometryForTesting();
    const bool fixed = carrier->IsFixedSizeForTesting();
    carrier->BeginSheet(sheet);
    const CageFrame grown = carrier->GetPlatformGeometryForTesting();
    const CageFrame s = sheet->GetPlatformGeometryForTesting();
    // The whole sheet lies on the carrier, whose top-left corner and width stay.
    EXPECT_EQ(grown.x, before.x);
    EXPECT_EQ(grown.y, before.y);
    EXPECT_EQ(grown.width, before.width);
    EXPECT_GE(grown.y + grown.height, s.y + s.height);
    EXPECT_EQ(carrier->GetContentView()->GetFrame().height, 500);
    carrier->EndSheet(sheet);
    EXPECT_EQ(carrier->GetPlatformGeometryForTesting(), before);
    EXPECT_EQ(carrier->GetContentView()->GetFrame().height, 279);
    EXPECT_EQ(carrier->IsFixedSizeForTesting(), fixed);
}

INSTANTIATE_TEST_SUITE_P(Carriers, NSWindowCageTallSheetTest,
                         ::testing::Values(TallSheetCase{"FixedSize", NSWindowCage::kTitled | NSWindowCage::kClosable},
                                           TallSheetCase{"Resizable", 0xF}),
                         [](const ::testing::TestParamInfo<TallSheetCase>& info) { return info.param.name; });

// A carrier low on the screen that grows for a tall sheet moves up so that it stays within the screen's
// visible area, and goes back down once the sheet is gone.
TEST_F(NSWindowCageTest, ACarrierThatGrowsForASheetStaysOnTheScreen)
{
    // Low on the 900-pixel screen: its bottom 50 pixels above the screen's.
    NSWindowCage* carrier = Make(CageFrame(100, 50, 550, 279), NSWindowCage::kTitled | NSWindowCage::kClosable);
    NSWindowCage* sheet = Make(CageFrame(0, 0, 500, 500), 0x1);
    carrier->MakeKeyAndOrderFront();
    const CageFrame before = carrier->GetPlatformGeometryForTesting();
    carrier->BeginSheet(sheet);
    const CageFrame grown = carrier->GetPlatformGeometryForTesting();
    EXPECT_EQ(carrier->GetContentView()->GetFrame().height, 500);
    EXPECT_LE(grown.y + grown.height, 900) << "the window runs off the screen";
    EXPECT_GE(grown.y, 25) << "the window went under the panel at the top";
    const CageFrame s = sheet->GetPlatformGeometryForTesting();
    EXPECT_GE(grown.y + grown.height, s.y + s.height);
    carrier->EndSheet(sheet);
    EXPECT_EQ(carrier->GetPlatformGeometryForTesting(), before);
}

// A screen too short for the carrier grown to the sheet's height (the agreement at scale 2 on a
// 1280 x 800 display: 400 points): the sheet is made as tall as the screen leaves room for, and both
// it and its carrier lie within the visible area. Its delegate hears of its new size, so that its
// content follows. Once the sheet is gone the carrier is as it was.
TEST_F(NSWindowCageTest, ASheetTallerThanTheScreenAllowsFitsInsideItsCarrierOnTheScreen)
{
    CageScreen::SetScreensForTesting({{Box2i(0, 0, 640, 400), Box2i(0, 25, 640, 400)}});
    for (const bool titled : {true, false}) {
        SCOPED_TRACE(titled ? "titled" : "plain");
        NSWindowCage* carrier =
            Make(CageFrame(40, 60, 550, 279), titled ? NSWindowCage::kTitled | NSWindowCage::kClosable : 0u);
        NSWindowCage* sheet = Make(CageFrame(0, 0, 500, 500), 0x1);
        RecordingWindowDelegate delegate;
        sheet->SetDelegate(&delegate);
        carrier->MakeKeyAndOrderFront();
        const CageFrame before = carrier->GetPlatformGeometryForTesting();
        carrier->BeginSheet(sheet);
        QCoreApplication::processEvents();
        const CageFrame grown = carrier->GetPlatformGeometryForTesting();
        const CageFrame s = sheet->GetPlatformGeometryForTesting();
        EXPECT_GE(grown.y, 25) << "the window went under the panel at the top";
        EXPECT_LE(grown.y + grown.height, 400) << "the window hangs below the screen";
        EXPECT_GE(s.y, grown.y);
        EXPECT_LE(s.y + s.height, grown.y + grown.height) << "the sheet hangs below its window";
        EXPECT_LT(s.height, 500);
        EXPECT_EQ(s.width, 500);
        EXPECT_EQ(sheet->GetContentRect().height, s.height);
        EXPECT_TRUE(delegate.Saw("resize")) << "the sheet's content did not hear of its height";
        carrier->EndSheet(sheet);
        sheet->SetDelegate(nullptr);
        EXPECT_EQ(carrier->GetPlatformGeometryForTesting(), before);
    }
}

TEST_F(NSWindowCageTest, TheFocusComesBackToItsControlWhenTheLastSheetGoes)
{
    NSWindowCage* carrier = Make(CageFrame(100, 300, 400, 300), 0xF);
    NSWindowCage* sheet = Make(CageFrame(0, 0, 200, 100), 0x1);
    QWidget* carrierWidget = carrier->GetContentView()->GetPrivate()->widget->window();
    auto* first = new QWidget(carrier->GetContentView()->GetPrivate()->widget);
    auto* second = new QWidget(carrier->GetContentView()->GetPrivate()->widget);
    auto* inSheet = new QWidget(sheet->GetContentView()->GetPrivate()->widget);
    for (QWidget* w : {first, second, inSheet}) {
        w->setFocusPolicy(Qt::StrongFocus);
        w->setGeometry(10, 10, 50, 20);
        w->show();
    }
    carrier->MakeKeyAndOrderFront();
    second->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(carrierWidget->focusWidget(), second);
    carrier->BeginSheet(sheet);
    inSheet->setFocus(Qt::TabFocusReason);
    // Something moved the carrier's focus meanwhile: the sheet's end puts it back.
    first->setFocus(Qt::OtherFocusReason);
    carrier->EndSheet(sheet);
    EXPECT_EQ(carrierWidget->focusWidget(), second);

    // A control hidden while the sheet was up does not get it back.
    carrier->BeginSheet(sheet);
    second->hide();
    first->setFocus(Qt::OtherFocusReason);
    carrier->EndSheet(sheet);
    EXPECT_EQ(carrierWidget->focusWidget(), first);
}

TEST_F(NSWindowCageTest, TitledWindowsShowTheMainMenuAboveTheirContent)
{
    // A main menu with one entry, as the application makes it before its first window.
    NSMenuCage* main = NSMenuCage::Create("");
    NSMenuCage* file = NSMenuCage::Create("File");
    NSMenuItemCage* entry = NSMenuItemCage::Create("File", "", nullptr, 0);
    entry->SetSubmenu(file);
    main->AddItem(entry);
    NSMenuCage::SetMainMenu(main);

    NSWindowCage* w = Make(CageFrame(100, 450, 500, 400), NSWindowCage::kTitled);
    NSWindowCage* frameless = Make(CageFrame(100, 450, 500, 400), 0);
    NSWindowCage* sheet = Make(CageFrame(0, 0, 200, 100), NSWindowCage::kTitled);
    // The content keeps the size asked for; the widget is the content plus the bar above it.
    EXPECT_EQ(w->GetContentRect(), CageFrame(100, 450, 500, 400));
    CageFrame g = w->GetPlatformGeometryForTesting();
    const int bar = g.height - 400;
    EXPECT_GT(bar, 0);
    EXPECT_EQ(g.y, 50 - bar);
    EXPECT_EQ(w->GetContentView()->GetFrame(), CageFrame(0, 0, 500, 400));
    w->SetContentSize(300, 200);
    EXPECT_EQ(w->GetContentView()->GetFrame(), CageFrame(0, 0, 300, 200));
    EXPECT_EQ(w->GetContentRect().height, 200);
    // Frameless windows have none, and a window that becomes a sheet loses its bar but not its content.
    EXPECT_EQ(frameless->GetPlatformGeometryForTesting().height, 400);
    w->MakeKeyAndOrderFront();
    w->BeginSheet(sheet);
    EXPECT_EQ(sheet->GetPlatformGeometryForTesting().height, 100);
    EXPECT_EQ(sheet->GetContentView()->GetFrame(), CageFrame(0, 0, 200, 100));
    // The sheet hangs from the top of the carrier's content, under its bar.
    EXPECT_EQ(sheet->GetPlatformGeometryForTesting().y, w->GetPlatformGeometryForTesting().y + bar);
    w->EndSheet(sheet);

    NSMenuCage::SetMainMenu(nullptr);
    main->RemoveReference();
    entry->RemoveReference();
    file->RemoveReference();
}

TEST_F(NSWindowCageTest, ACarrierThatDiesTakesItsSheetOffFirst)
{
    NSWindowCage* carrier = Make(CageFrame(100, 300, 400, 300), 0xF);
    NSWindowCage* sheet = Make(CageFrame(0, 0, 200, 100), 0x1);
    RecordingWindowDelegate delegate;
    sheet->SetDelegate(&delegate);
    carrier->MakeKeyAndOrderFront();
    carrier->BeginSheet(sheet);
    Forget(carrier);
    delete carrier;
    // The sheet's widget was a child of the carrier's: it must have survived, hidden and unattached.
    EXPECT_TRUE(delegate.Saw("carrier-closed"));
    EXPECT_FALSE(sheet->IsSheet());
    EXPECT_FALSE(sheet->IsVisible());
    sheet->MakeKeyAndOrderFront();
    EXPECT_TRUE(sheet->IsVisible());
    sheet->SetDelegate(nullptr);
}

TEST_F(NSWindowCageTest, ScreensComeFromTheTestListOrFromQt)
{
    EXPECT_EQ(CageScreen::GetScreens().size(), 1u);
    EXPECT_EQ(CageScreen::GetScreenIndexForPoint(Vector2i(5000, 5000)), 0);
    CageScreen::SetScreensForTesting({{Box2i(0, 0, 100, 100), Box2i(0, 0, 100, 100)},
                                      {Box2i(100, 0, 300, 50), Box2i(100, 0, 300, 50)}});
    EXPECT_EQ(CageScreen::GetScreenIndexForPoint(Vector2i(150, 10)), 1);
    CageScreen::SetScreensForTesting({});
    EXPECT_EQ(CageScreen::GetScreenIndexForPoint(Vector2i(0, 0)), -1);
    CageScreen::ResetScreensForTesting();
    // Offscreen, Qt has one screen.
    EXPECT_EQ(CageScreen::GetScreens().size(), 1u);
}

} // namespace

// A key pressed before a sheet came reaches neither the sheet nor what it covers, and one pressed for
// the sheet does not reach what lay under it once the sheet went; a minute later each goes where it is
// aimed. Typed through Qt's own delivery: the shortcuts (a default button's Return) and the focused
// button (Space). Our clock is held by hand; Qt stamps each key as it is typed, so a key typed now was
// pressed before a sheet that the held clock says came later.
TEST_F(NSWindowCageTest, AKeyPressedBeforeASheetCameOrWentReachesNeitherItNorWhatItCovered)
{
    int64_t now = 0;
    CageClock::SetClockForTesting([&now] { return now; });
    NSWindowCage* carrier = Make(CageFrame(100, 300, 400, 300), 0xF);
    NSWindowCage* sheet = Make(CageFrame(0, 0, 200, 100), 0x1);
    QWidget* content = carrier->GetContentView()->GetPrivate()->widget;
    QWidget* sheetContent = sheet->GetContentView()->GetPrivate()->widget;
    int belowReturns = 0, sheetReturns = 0, sheetSpaces = 0;
    auto* below = new QWidget(content);
    auto* belowShortcut = new QShortcut(QKeySequence(Qt::Key_Return), below);
    QObject::connect(belowShortcut, &QShortcut::activated, [&belowReturns] { ++belowReturns; });
    auto* button = new QPushButton(QStringLiteral("Go on"), sheetContent);
    auto* sheetShortcut = new QShortcut(QKeySequence(Qt::Key_Return), button);
    QObject::connect(sheetShortcut, &QShortcut::activated, [&sheetReturns] { ++sheetReturns; });
    QObject::connect(button, &QPushButton::clicked, [&sheetSpaces] { ++sheetSpaces; });
    below->setGeometry(10, 10, 50, 20);
    button->setGeometry(10, 10, 80, 24);
    below->show();
    button->show();
    carrier->MakeKeyAndOrderFront();
    QCoreApplication::processEvents();
    QWindow* window = content->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    auto type = [window](Qt::Key key, const char* text) {
        qt_handleKeyEvent(window, QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
        qt_handleKeyEvent(window, QEvent::KeyRelease, key, Qt::NoModifier, QString::fromLatin1(text));
        QCoreApplication::processEvents();
    };
    const int64_t aMinuteLater = CageKeyGuard::kClockRestartMilliseconds + CageKeyGuard::kGuardMilliseconds + 1000;
    // The guard judges a key offered as a shortcut by that offer's own stamp: Qt gives it the key's.
    struct OfferStamps : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::ShortcutOverride && watched->isWindowType())
                stamps.push_back(static_cast<QKeyEvent*>(event)->timestamp());
            return false;
        }
        std::vector<quint64> stamps;
    } offers;
    QCoreApplication::instance()->installEventFilter(&offers);

    // A key typed here is stamped with the time since the toolkit started, in milliseconds: in a
    // process started just now that may still be 0, which is no stamp. The toolkit started before this
    // timer did, so once the timer has passed a millisecond, so has the toolkit's clock.
    QElapsedTimer sinceTheToolkitStarted;
    sinceTheToolkitStarted.start();
    while (sinceTheToolkitStarted.elapsed() < 1)
        QCoreApplication::processEvents();
    now = 1000000;
    type(Qt::Key_Return, "\r");
    EXPECT_EQ(belowReturns, 1) << "nothing new: the key goes through";
    QCoreApplication::instance()->removeEventFilter(&offers);
    ASSERT_FALSE(offers.stamps.empty());
    EXPECT_NE(offers.stamps.front(), 0u) << "a key offered as a shortcut carries no stamp";

    now += 10000;
    carrier->BeginSheet(sheet);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), button);
    type(Qt::Key_Return, "\r");
    type(Qt::Key_Space, " ");
    EXPECT_EQ(sheetReturns, 0) << "a key pressed before the sheet came answered it";
    EXPECT_EQ(sheetSpaces, 0) << "a key pressed before the sheet came pressed its button";
    EXPECT_FALSE(button->isDown());
    EXPECT_EQ(belowReturns, 1);

    now += aMinuteLater;
    type(Qt::Key_Space, " ");
    EXPECT_EQ(sheetSpaces, 1) << "the sheet took no key once it had been seen";
    type(Qt::Key_Return, "\r");
    EXPECT_EQ(sheetReturns, 1);

    carrier->EndSheet(sheet);
    QCoreApplication::processEvents();
    type(Qt::Key_Return, "\r");
    EXPECT_EQ(belowReturns, 1) << "a key pressed for the sheet reached what lay under it";

    now += aMinuteLater;
    type(Qt::Key_Return, "\r");
    EXPECT_EQ(belowReturns, 2);
    CageClock::SetClockForTesting(nullptr);
}

namespace {

// When a key reaches new content, judged against its own stamp on the clock the server keeps (here a
// stand-in for the X server's): content the person's own key opened takes what they type after it;
// content that came by itself, or a sheet the program raised, takes no key pressed before it showed or
// within the guard after. A busy program handles every key late, the one that teaches the mapping
// onto our clock too; each row runs its input clock at a distance of its own from ours.
enum class Came { kPersonsPage, kByItself, kRaisedSheet };

struct KeyTimingRow {
    const char* name;
    Came came;
    int64_t after; // the key, pressed this long after the content showed
    int64_t late;  // how long after its press each key is handled
    bool takes;
};

const KeyTimingRow kKeyTimingRows[] = {
    {"a page the person opened, 0.1 s after, on time", Came::kPersonsPage, 100, 0, true},
    {"a page the person opened, 0.1 s after, 0.5 s late", Came::kPersonsPage, 100, 500, true},
    {"a page the person opened, 0.6 s after, on time", Came::kPersonsPage, 600, 0, true},
    {"a page the person opened, 0.6 s after, 0.5 s late", Came::kPersonsPage, 600, 500, true},
    {"content that changed by itself, 0.1 s after, on time", Came::kByItself, 100, 0, false},
    {"content that changed by itself, 0.1 s after, 0.5 s late", Came::kByItself, 100, 500, false},
    {"content that changed by itself, 0.6 s after, on time", Came::kByItself, 600, 0, true},
    {"content that changed by itself, 0.6 s after, 0.5 s late", Came::kByItself, 600, 500, true},
    {"a sheet the program raised, 0.1 s after, on time", Came::kRaisedSheet, 100, 0, false},
    {"a sheet the program raised, 0.1 s after, 0.5 s late", Came::kRaisedSheet, 100, 500, false},
    {"a sheet the program raised, 0.6 s after, on time", Came::kRaisedSheet, 600, 0, true},
    {"a sheet the program raised, 0.6 s after, 0.5 s late", Came::kRaisedSheet, 600, 500, true},
};

class NSWindowCageKeyTimingTest : public NSWindowCageTest, public ::testing::WithParamInterface<KeyTimingRow> {};

} // namespace

TEST_P(NSWindowCageKeyTimingTest, TypedTextReachesNewContentByWhoOpenedItAndWhenTheKeyWasPressed)
{
    const KeyTimingRow& row = GetParam();
    static int64_t s_rowsRun = 0;
    const int64_t behind = 1000000 * ++s_rowsRun; // how far the row's input clock runs behind ours
    int64_t now = 50000000;
    CageClock::SetClockForTesting([&now] { return now; });
    NSWindowCage::SetInputClockForTesting([&now, behind] { return now - behind; });
    NSWindowCage* carrier = Make(CageFrame(100, 300, 400, 300), 0xF);
    NSWindowCage* sheet = Make(CageFrame(0, 0, 200, 100), 0x1);
    auto* field = new QLineEdit(carrier->GetContentView()->GetPrivate()->widget);
    auto* sheetField = new QLineEdit(sheet->GetContentView()->GetPrivate()->widget);
    field->setGeometry(10, 10, 150, 24);
    sheetField->setGeometry(10, 10, 150, 24);
    field->show();
    sheetField->show();
    carrier->MakeKeyAndOrderFront();
    QCoreApplication::processEvents();
    field->setFocus(Qt::OtherFocusReason);
    // A key pressed at `pressed` (ours) reaches the program `row.late` after, stamped on the input clock.
    auto typeAt = [&](const char* key, int64_t pressed) {
        now = pressed + row.late;
        carrier->TypeKeyForTesting(key, pressed - behind);
        QCoreApplication::processEvents();
    };
    typeAt("x", now);
    const int64_t personsReturn = now + 5000;
    typeAt("\r", personsReturn); // what opens the person's page
    now += 50;                   // handled, the content shows
    const int64_t shown = now;
    field->clear();
    QLineEdit* target = field;
    switch (row.came) {
    case Came::kPersonsPage:
        carrier->NoteContentReplaced(NSWindowCage::ContentCause::kPersonsAction);
        break;
    case Came::kByItself:
        carrier->NoteContentReplaced(NSWindowCage::ContentCause::kByItself);
        break;
    case Came::kRaisedSheet:
        carrier->BeginSheet(sheet);
        QCoreApplication::processEvents();
        sheetField->setFocus(Qt::OtherFocusReason);
        target = sheetField;
        break;
    }
    typeAt("a", shown + row.after);
    EXPECT_EQ(target->text().toStdString(), row.takes ? "a" : "") << row.name;
    if (row.came == Came::kRaisedSheet)
        carrier->EndSheet(sheet);
    NSWindowCage::SetInputClockForTesting(nullptr);
    CageClock::SetClockForTesting(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, NSWindowCageKeyTimingTest, ::testing::ValuesIn(kKeyTimingRows),
                         [](const ::testing::TestParamInfo<KeyTimingRow>& info) { return std::to_string(info.index); });

namespace {

// A page the person's Continue opened runs a check before its way on (its default button, shown and
// disabled) can be taken; meanwhile the focus is on the way back. The person types Return for the way
// on some time after Continue; the check ends at 250 ms, either making the way on usable and changing
// nothing else (what the Return was typed for), or changing the page (its way on gone: what the
// Return would do changes). A Return that arrives before the end waits for it; one typed after the
// person's action reaches the way on that came on, and none reaches the way back.
enum class CheckEnd { kWayOnReady, kPageChanged };

struct WayOnRow {
    const char* name;
    bool openedByPerson; // else the page came by itself
    CheckEnd end;
    int64_t returnAfter; // after Continue; the check ends 250 ms after it
    int wayOnPresses;
    int bells;
};

const WayOnRow kWayOnRows[] = {
    {"typed 300 ms after Continue, the way on came on at 250 ms", true, CheckEnd::kWayOnReady, 300, 1, 0},
    {"typed 100 ms after Continue, before the way on came on", true, CheckEnd::kWayOnReady, 100, 1, 0},
    {"typed 300 ms after Continue, the check changed the page", true, CheckEnd::kPageChanged, 300, 0, 1},
    {"typed 100 ms after Continue, before the check changed the page", true, CheckEnd::kPageChanged, 100, 0, 1},
    {"typed 300 ms after a page that came by itself, whose way on came on", false, CheckEnd::kWayOnReady, 300, 0, 1},
    {"typed 900 ms after Continue, the check changed the page", true, CheckEnd::kPageChanged, 900, 0, 0},
};

class NSWindowCageWayOnTest : public NSWindowCageTest, public ::testing::WithParamInterface<WayOnRow> {};

} // namespace

TEST_P(NSWindowCageWayOnTest, AReturnTypedForAWayOnThatACheckMakesUsableReachesIt)
{
    const WayOnRow& row = GetParam();
    static int64_t s_rowsRun = 0;
    const int64_t behind = 1000000 * ++s_rowsRun; // how far the row's input clock runs behind ours
    int64_t now = 70000000;
    CageClock::SetClockForTesting([&now] { return now; });
    NSWindowCage::SetInputClockForTesting([&now, behind] { return now - behind; });
    NSWindowCage* carrier = Make(CageFrame(100, 300, 400, 300), 0xF);
    QWidget* content = carrier->GetContentView()->GetPrivate()->widget;
    NSButtonCage* wayOn = NSButtonCage::Create(CageFrame(290, 10, 100, 30));
    NSButtonCage* wayBack = NSButtonCage::Create(CageFrame(180, 10, 100, 30));
    int wayOnPresses = 0, wayBackPresses = 0;
    for (auto [button, presses] : {std::pair{wayOn, &wayOnPresses}, std::pair{wayBack, &wayBackPresses}}) {
        CageViewGetWidget(button)->setParent(content);
        CageViewGetWidget(button)->show();
        QObject::connect(static_cast<QAbstractButton*>(CageViewGetWidget(button)), &QAbstractButton::clicked,
                         [presses = presses] { ++*presses; });
    }
    wayOn->SetKeyEquivalent("\r");
    wayOn->SetEnabled(false);
    carrier->MakeKeyAndOrderFront();
    QCoreApplication::processEvents();
    CageViewGetWidget(wayBack)->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(CageViewGetWidget(wayOn)->isVisible());
    // A key pressed at `pressed` (ours) reaches the program on time, stamped on the input clock.
    auto typeAt = [&](const char* key, int64_t pressed) {
        now = std::max(now, pressed);
        carrier->TypeKeyForTesting(key, pressed - behind);
        QCoreApplication::processEvents();
    };
    const int64_t continued = now + 5000;
    typeAt("x", continued); // the person's Continue
    now += 20;
    carrier->NoteContentReplaced(row.openedByPerson ? NSWindowCage::ContentCause::kPersonsAction
                                                    : NSWindowCage::ContentCause::kByItself);
    const uint64_t bellsBefore = NSWindowCage::GetBellsRungForTesting();
    auto checkEnds = [&] {
        now = continued + 250;
        if (row.end == CheckEnd::kWayOnReady) {
            wayOn->SetEnabled(true);
            CageViewGetWidget(wayOn)->setFocus(Qt::OtherFocusReason);
            carrier->NoteContentReplaced(NSWindowCage::ContentCause::kWayOnReady);
        } else {
            CageViewGetWidget(wayOn)->hide();
            carrier->NoteContentReplaced(NSWindowCage::ContentCause::kByItself);
        }
        QCoreApplication::processEvents();
    };
    if (row.returnAfter < 250) {
        typeAt("\r", continued + row.returnAfter);
        checkEnds();
    } else {
        checkEnds();
        typeAt("\r", continued + row.returnAfter);
    }
    EXPECT_EQ(wayOnPresses, row.wayOnPresses) << row.name;
    EXPECT_EQ(wayBackPresses, row.end == CheckEnd::kPageChanged && row.bells == 0 ? 1 : 0) << row.name;
    EXPECT_EQ(NSWindowCage::GetBellsRungForTesting() - bellsBefore, static_cast<uint64_t>(row.bells)) << row.name;
    delete wayOn;
    delete wayBack;
    NSWindowCage::SetInputClockForTesting(nullptr);
    CageClock::SetClockForTesting(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, NSWindowCageWayOnTest, ::testing::ValuesIn(kWayOnRows),
                         [](const ::testing::TestParamInfo<WayOnRow>& info) { return std::to_string(info.index); });

namespace {

// A page change that the person's Return asked for is posted, as pages post theirs; the keys typed
// after the Return arrive before the queue's next tick. Each row types a burst (the Return first) and
// says where the rest went: to the new page when the change comes, to the old one at once when it
// never does (its message cancelled).
struct TypeAheadRow {
    const char* name;
    bool changeComes;
    const char* burst;         // after the Return, 30 ms apart
    const char* oldPageText;   // what the old page's field got
    const char* newPageText;   // and the new page's
    int continues;             // how often the old page's Return went on
    int newPageReturns;        // Returns the new page's field took
};

const TypeAheadRow kTypeAheadRows[] = {
    {"the change comes: letters reach the new page in order", true, "user", "", "user", 1, 0},
    {"the change comes: a second Return reaches the new page, not the old button", true, "ab\r", "", "ab", 1, 1},
    {"the change never comes: the keys reach the old page at once", false, "ab\r", "ab", "", 2, 0},
};

class NSWindowCageTypeAheadTest : public NSWindowCageTest, public ::testing::WithParamInterface<TypeAheadRow> {};

class PageChanger : public CXMessageTarget {
public:
    CXResultCode Message(const CXMessage& message) override
    {
        if (message.GetMessage() == "next-page" && change)
            change();
        return CXResultCode::OK;
    }
    CXString GetMessageTargetID() const override { return CXString("pages"); }
    std::function<void()> change;
};

} // namespace

TEST_P(NSWindowCageTypeAheadTest, KeysTypedAfterThePersonsActionReachWhatItOpens)
{
    const TypeAheadRow& row = GetParam();
    static int64_t s_rowsRun = 0; // each row on a later stretch of the clock: no key of another row's
    int64_t now = 500000000 + 1000000 * ++s_rowsRun;
    CageClock::SetClockForTesting([&now] { return now; });
    NSWindowCage* carrier = Make(CageFrame(100, 300, 400, 300), 0xF);
    QWidget* content = carrier->GetContentView()->GetPrivate()->widget;
    auto* oldPage = new QWidget(content);
    auto* newPage = new QWidget(content);
    oldPage->setGeometry(0, 0, 400, 300);
    newPage->setGeometry(0, 0, 400, 300);
    auto* oldField = new QLineEdit(oldPage);
    auto* newField = new QLineEdit(newPage);
    oldField->setGeometry(10, 10, 150, 24);
    newField->setGeometry(10, 10, 150, 24);
    int continues = 0, newPageReturns = 0;
    QObject::connect(newField, &QLineEdit::returnPressed, [&newPageReturns] { ++newPageReturns; });
    CXMessagePost queue;
    PageChanger pages;
    pages.change = [&] {
        oldPage->hide();
        newPage->show();
        newField->setFocus(Qt::OtherFocusReason);
        carrier->NoteContentReplaced(NSWindowCage::ContentCause::kPersonsAction);
    };
    // The old page's default button: Return posts the page change and says that it is on its way.
    auto* goOn = new QShortcut(QKeySequence(Qt::Key_Return), oldPage);
    QObject::connect(goOn, &QShortcut::activated, [&] {
        ++continues;
        const uint64_t serial = queue.PostMessage(&pages, new CXMessage(CXString("next-page"), &pages), {},
                                                  CXTime::GetTimestamp());
        carrier->NoteContentAsked([&queue, serial] { (void)queue.DeliverThrough(serial); });
        if (!row.changeComes)
            queue.CancelMessage(&pages, CXString("next-page"));
    });
    oldPage->show();
    newPage->hide();
    carrier->MakeKeyAndOrderFront();
    QCoreApplication::processEvents();
    oldField->setFocus(Qt::OtherFocusReason);
    // The person's last action, on time (it teaches the guard how the stamps lie), opened the old page.
    carrier->TypeKeyForTesting("x", now);
    oldField->clear();
    carrier->NoteContentReplaced(NSWindowCage::ContentCause::kPersonsAction);
    now += 60000;

    // Keys come in on time, each stamped as it was pressed; none of them lets the queue tick.
    carrier->TypeKeyForTesting("\r", now);
    for (const char* c = row.burst; *c; ++c) {
        now += 30;
        carrier->TypeKeyForTesting(std::string(1, *c).c_str(), now);
    }
    EXPECT_EQ(oldField->text().toStdString(), row.oldPageText) << row.name;
    EXPECT_EQ(newField->text().toStdString(), row.newPageText) << row.name;
    EXPECT_EQ(continues, row.continues) << row.name;
    EXPECT_EQ(newPageReturns, row.newPageReturns) << row.name;
    // The tick that comes later finds nothing left to change.
    while (queue.Update()) {
    }
    EXPECT_EQ(newPage->isVisible(), row.changeComes) << row.name;
    CageClock::SetClockForTesting(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, NSWindowCageTypeAheadTest, ::testing::ValuesIn(kTypeAheadRows),
                         [](const ::testing::TestParamInfo<TypeAheadRow>& info) { return std::to_string(info.index); });

// A press the guard drops rings the bell once: not again for its offer as a shortcut, its repeats or
// its release. A press that goes through rings nothing. Typed through Qt's own delivery.
TEST_F(NSWindowCageTest, ADroppedKeyPressRingsTheBellOnceAndItsRepeatsDoNot)
{
    int64_t now = 90000000;
    CageClock::SetClockForTesting([&now] { return now; });
    NSWindowCage* carrier = nullptr;
    QLineEdit* field = MakeWithFocusedField(carrier);
    QWindow* window = field->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    auto key = [window](QEvent::Type type, Qt::Key key, const char* text, bool repeat) {
        qt_handleKeyEvent(window, type, key, Qt::NoModifier, QString::fromLatin1(text), repeat);
        QCoreApplication::processEvents();
    };
    // Teaches the guard how the stamps lie against our clock, long before anything new.
    key(QEvent::KeyPress, Qt::Key_X, "x", false);
    key(QEvent::KeyRelease, Qt::Key_X, "x", false);
    field->clear();
    const uint64_t before = NSWindowCage::GetBellsRungForTesting();

    now += 10000;
    carrier->NoteContentReplaced(NSWindowCage::ContentCause::kByItself); // Qt's stamps now lie before it
    key(QEvent::KeyPress, Qt::Key_A, "a", false);
    EXPECT_EQ(NSWindowCage::GetBellsRungForTesting(), before + 1) << "a dropped press went unsaid";
    key(QEvent::KeyPress, Qt::Key_A, "a", true);
    key(QEvent::KeyRelease, Qt::Key_A, "a", true);
    key(QEvent::KeyPress, Qt::Key_A, "a", true);
    key(QEvent::KeyRelease, Qt::Key_A, "a", false);
    EXPECT_EQ(NSWindowCage::GetBellsRungForTesting(), before + 1) << "a held key rang for its repeats";
    key(QEvent::KeyPress, Qt::Key_B, "b", false);
    key(QEvent::KeyRelease, Qt::Key_B, "b", false);
    EXPECT_EQ(NSWindowCage::GetBellsRungForTesting(), before + 2);
    EXPECT_EQ(field->text().toStdString(), "");

    now += CageKeyGuard::kClockRestartMilliseconds + 1000; // long seen: the next press goes through
    carrier->NoteContentReplaced(NSWindowCage::ContentCause::kByItself);
    now += CageKeyGuard::kClockRestartMilliseconds + 1000;
    key(QEvent::KeyPress, Qt::Key_C, "c", false);
    key(QEvent::KeyRelease, Qt::Key_C, "c", false);
    EXPECT_EQ(field->text().toStdString(), "c");
    EXPECT_EQ(NSWindowCage::GetBellsRungForTesting(), before + 2);
    CageClock::SetClockForTesting(nullptr);
}

// Qt's accessibility bridge, while a reader listens, takes every key the platform delivers away from
// its target, asks the readers' registry whether a reader wants it, and sends the target a copy without
// a stamp when the answer comes. This stand-in does the same, installed last so that it sees each key
// before the window's own filter does, and hands its copies over when the test says the answer came.
class KeysHeldForAReader : public QObject {
public:
    KeysHeldForAReader() { QCoreApplication::instance()->installEventFilter(this); }
    ~KeysHeldForAReader() override { qDeleteAll(m_held); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!event->spontaneous() || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        m_targets.push_back(watched);
        m_held.push_back(new QKeyEvent(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                                       key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                                       key->isAutoRepeat(), key->count()));
        return true;
    }
    // The registry answered: each key held goes on to its target.
    void SendHeld()
    {
        for (size_t i = 0; i < m_held.size(); ++i)
            if (m_targets[i])
                QCoreApplication::sendEvent(m_targets[i], m_held[i]);
        qDeleteAll(m_held);
        m_held.clear();
        m_targets.clear();
    }

private:
    std::vector<QPointer<QObject>> m_targets;
    std::vector<QKeyEvent*> m_held;
};

struct HeldKeyRow {
    const char* name;
    int64_t pressedAfterShown; // on our clock, from when the new content was noted (<0: long before it)
    int64_t answerAfter;       // how long the registry took to answer
    const char* typed;         // what the field has once the copies came
    uint64_t bells;
};

class NSWindowCageHeldKeyTest : public NSWindowCageTest, public ::testing::WithParamInterface<HeldKeyRow> {};

// A key the bridge held back is the press the window already judged as it was offered as a shortcut: its
// copy is taken or dropped as that press was however late it comes, and a dropped one rings once.
TEST_P(NSWindowCageHeldKeyTest, AKeysCopyIsJudgedAsTheKeyItself)
{
    const HeldKeyRow& row = GetParam();
    int64_t now = 90000000;
    CageClock::SetClockForTesting([&now] { return now; });
    NSWindowCage* carrier = nullptr;
    QLineEdit* field = MakeWithFocusedField(carrier);
    QWindow* window = field->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    auto key = [window](QEvent::Type type, Qt::Key key, const char* text) {
        qt_handleKeyEvent(window, type, key, Qt::NoModifier, QString::fromLatin1(text), false);
        QCoreApplication::processEvents();
    };
    // Teaches the guard how the stamps lie against our clock, before the bridge listens.
    key(QEvent::KeyPress, Qt::Key_X, "x");
    key(QEvent::KeyRelease, Qt::Key_X, "x");
    field->clear();
    const uint64_t before = NSWindowCage::GetBellsRungForTesting();

    KeysHeldForAReader bridge;
    if (row.pressedAfterShown >= 0) {
        now += 10000;
        carrier->NoteContentReplaced(NSWindowCage::ContentCause::kByItself); // Qt's stamps now lie before it
        now += row.pressedAfterShown;
    }
    key(QEvent::KeyPress, Qt::Key_A, "a");
    key(QEvent::KeyRelease, Qt::Key_A, "a");
    now += row.answerAfter;
    bridge.SendHeld();
    QCoreApplication::processEvents();
    EXPECT_EQ(field->text().toStdString(), row.typed);
    EXPECT_EQ(NSWindowCage::GetBellsRungForTesting() - before, row.bells);
    CageClock::SetClockForTesting(nullptr);
}

const HeldKeyRow kHeldKeyRows[] = {
    {"dropped_answered_soon", 0, 50, "", 1},
    {"dropped_answered_after_the_guard", 0, CageKeyGuard::kGuardMilliseconds + 50, "", 1},
    {"taken", -1, 50, "a", 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, NSWindowCageHeldKeyTest, ::testing::ValuesIn(kHeldKeyRows),
                         [](const ::testing::TestParamInfo<HeldKeyRow>& info) { return std::string(info.param.name); });

// What the person asked for may close the window (the last page's Done): the key that brought it goes
// nowhere, and the window's widgets go once the key is done with them.
TEST_F(NSWindowCageTest, AKeyThatBringsTheWindowsEndReachesNothing)
{
    NSWindowCage* carrier = nullptr;
    QLineEdit* field = MakeWithFocusedField(carrier);
    QPointer<QWindow> window = field->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    bool brought = false;
    carrier->NoteContentAsked([&] {
        brought = true;
        Forget(carrier);
        delete carrier;
    });
    qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_TRUE(brought);
    if (window)
        qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "the window's widget outlived the key";
}
