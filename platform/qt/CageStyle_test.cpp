#include "platform/qt/CageStyle_qt.h"

#include "platform/qt/CXPlatformImage.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/CageMenuBar_qt.h"
#include "platform/qt/CageTestApplication.h"

#include <QtCore/QFile>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <link.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// --- The extension arrows are the base style's own pictures -----------------------------------------

struct ArrowCase {
    const char* name;
    QStyle::StandardPixmap pixmap;
    Qt::LayoutDirection direction;
};

const ArrowCase kArrowCases[] = {
    {"HorizontalLeftToRight", QStyle::SP_ToolBarHorizontalExtensionButton, Qt::LeftToRight},
    {"HorizontalRightToLeft", QStyle::SP_ToolBarHorizontalExtensionButton, Qt::RightToLeft},
    {"VerticalLeftToRight", QStyle::SP_ToolBarVerticalExtensionButton, Qt::LeftToRight},
    {"VerticalRightToLeft", QStyle::SP_ToolBarVerticalExtensionButton, Qt::RightToLeft},
};

class CageStyleArrowTest : public ::testing::TestWithParam<ArrowCase> {
protected:
    void SetUp() override { ASSERT_TRUE(CageEnsureGuiApplicationForTesting()); }
};

TEST_P(CageStyleArrowTest, EveryStyleGetsItsOwnPicturesAtEverySize)
{
    const ArrowCase& row = GetParam();
    QStyleOption option;
    option.direction = row.direction;
    for (const QString& key : QStyleFactory::keys()) {
        SCOPED_TRACE(key.toStdString());
        std::unique_ptr<QStyle> base(QStyleFactory::create(key));
        CageStyle ours(QStyleFactory::create(key));
        const QIcon expected = base->standardIcon(row.pixmap, &option);
        const QIcon actual = ours.standardIcon(row.pixmap, &option);
        ASSERT_FALSE(expected.isNull());
        ASSERT_EQ(actual.availableSizes(), expected.availableSizes());
        for (const QSize& size : expected.availableSizes()) {
            SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
            const QImage want = expected.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
            const QImage got = actual.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
            EXPECT_EQ(got, want);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Arrows, CageStyleArrowTest, ::testing::ValuesIn(kArrowCases),
                         [](const ::testing::TestParamInfo<ArrowCase>& info) { return std::string(info.param.name); });

// --- Start-up loads no image plugin ------------------------------------------------------------------

// The image-format plugins mapped into this process, one name a line.
std::string LoadedImagePlugins()
{
    std::string names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && strstr(info->dlpi_name, "/imageformats/"))
                *static_cast<std::string*>(data) += std::string(info->dlpi_name) + "\n";
            return 0;
        },
        &names);
    return names;
}

// A 2 x 1 BMP, 24 bits a pixel, bottom-up: red, then blue.
std::vector<unsigned char> TwoPixelBMP()
{
    std::vector<unsigned char> file(14 + 40 + 8, 0);
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, 2);
    put32(22, 1);
    file[26] = 1;  // planes
    file[28] = 24; // bits a pixel
    put32(34, 8);  // one row padded to four bytes
    const unsigned char pixels[] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}; // blue, green, red each
    memcpy(file.data() + 54, pixels, sizeof(pixels));
    return file;
}

// The program's application object, its first menu bar, and decoding a PNG and a BMP: the exit code
// of the child process (0 when the built-in readers served and no plugin library was loaded; the
// plugins loaded are told on standard error).
int StartUpWithoutImagePlugins()
{
    static int s_argc = 1;
    static char s_name[] = "kolm-test";
    static char* s_argv[] = {s_name, nullptr};
    if (!CageApplication::Create(s_argc, s_argv))
        return 3;
    QWidget window;
    if (!CageMenuBarCreate(&window))
        return 4;
    // The extension arrow waits until it shows.
    if (CageStyle::DecodedPictureSetsForTesting() != 0)
        return 8;

    QFile png(QStringLiteral(":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-16.png"));
    if (!png.open(QIODevice::ReadOnly))
        return 5;
    const QByteArray pngBytes = png.readAll();
    CXPlatformImage* fromPNG = CXPlatformImage::CreateFromData(pngBytes.constData(), pngBytes.size());
    if (!fromPNG || fromPNG->GetPixelWidth() != 16 || fromPNG->GetPixelHeight() != 10)
        return 6;
    const std::vector<unsigned char> bmp = TwoPixelBMP();
    CXPlatformImage* fromBMP = CXPlatformImage::CreateFromData(bmp.data(), bmp.size());
    if (!fromBMP || fromBMP->GetPixelWidth() != 2 || fromBMP->GetPixelHeight() != 1 ||
        fromBMP->GetPixel(0, 0) != 0xFF0000FFu || fromBMP->GetPixel(1, 0) != 0xFFFF0000u)
        return 7;

    const std::string plugins = LoadedImagePlugins();
    fprintf(stderr, "image plugins loaded:\n%s", plugins.c_str());
    fflush(stderr);
    return plugins.empty() ? 0 : 1;
}

// In a fresh process: any earlier test of this one may have loaded the plugins already.
TEST(CageStyleStartUpTest, TheApplicationAMenuBarAndOurPicturesLoadNoImagePlugin)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _exit: the application object is never destroyed, and nothing of the child should run on.
    EXPECT_EXIT(_exit(StartUpWithoutImagePlugins()), ::testing::ExitedWithCode(0), "image plugins loaded:");
}

// --- A focused push button is told apart from the default button ----------------------------------

// A push button of the style drawn alone into a picture: its state and whether it is the default.
QImage DrawPushButton(const QStyle& style, QStyle::State extra, bool isDefault)
{
    QImage image(100, 24, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QStyleOptionButton option;
    option.rect = QRect(0, 0, 100, 24);
    option.palette = QApplication::palette();
    option.text = QStringLiteral("Continue");
    option.state = QStyle::State_Enabled | QStyle::State_Active | QStyle::State_Raised | extra;
    if (isDefault)
        option.features |= QStyleOptionButton::DefaultButton;
    QPainter painter(&image);
    style.drawControl(QStyle::CE_PushButton, &option, &painter);
    return image;
}

// The pixels along the bezel's outer edge (two pixels deep): where a style draws its outlines.
std::vector<QRgb> Edge(const QImage& image)
{
    std::vector<QRgb> pixels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (x < 2 || y < 2 || x >= image.width() - 2 || y >= image.height() - 2)
                pixels.push_back(image.pixel(x, y));
    return pixels;
}

TEST(CageStyleFocusTest, FocusShowsAsARingOfItsOwnNeverAsTheDefaultOutline)
{
    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    for (const QString& key : QStyleFactory::keys()) {
        SCOPED_TRACE(key.toStdString());
        CageStyle style(QStyleFactory::create(key));
        const QImage plain = DrawPushButton(style, {}, false);
        const QImage byDefault = DrawPushButton(style, {}, true);
        // Focus given by the program, and focus the user moved with the keyboard.
        for (QStyle::State focus : {QStyle::State(QStyle::State_HasFocus),
                                    QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange}) {
            const QImage focused = DrawPushButton(style, focus, false);
            EXPECT_NE(focused, plain) << "the focus does not show";
            EXPECT_EQ(Edge(focused), Edge(plain)) << "the focus changes the bezel's outline";
            if (Edge(byDefault) != Edge(plain)) {
                EXPECT_NE(Edge(focused), Edge(byDefault)) << "a focused button has the default's outline";
            }
            // The ring: dashes in the text colour along the top of its rectangle.
            const QRect ring = CageStyle::FocusRingRect(QRect(0, 0, 100, 24));
            const QRgb text = QApplication::palette().color(QPalette::Active, QPalette::ButtonText).rgb();
            int dashes = 0;
            for (int x = ring.left(); x <= ring.right(); ++x)
                dashes += focused.pixel(x, ring.top()) == text;
            EXPECT_GT(dashes, ring.width() / 4);
            EXPECT_LT(dashes, ring.width());
        }
        // The default button keeps a look of its own while focused.
        if (byDefault != plain) {
            EXPECT_NE(DrawPushButton(style, QStyle::State_HasFocus, true),
                      DrawPushButton(style, QStyle::State_HasFocus, false));
        }
    }
}

} // namespace

// At a fractional scale the menu bar's bottom line runs unbroken under its items: each item draws its
// part of it, and parts that end inside a device pixel left a gap between two items.
TEST(CageStyleMenuBarTest, ItemsMeetWithoutSeamsAtAFractionalScale)
{
    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        // The bar does not own a style it is given: the style outlives it here.
        CageStyle style(QStyleFactory::create("Fusion"));
        QMenuBar bar;
        bar.setStyle(&style);
        for (const char* title : {"Velmar Demo Installer", "File", "Window"})
            bar.addMenu(QString::fromUtf8(title));
        bar.resize(400, bar.sizeHint().height());
        QImage image(static_cast<int>(400 * scale), static_cast<int>(bar.height() * scale), QImage::Format_ARGB32);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::black);
        bar.render(&image);
        // The rows of the bar's bottom line, which each item draws under itself.
        const int bottom = image.height() - 1;
        for (const int row : {bottom - 1, bottom}) {
            const QRgb first = image.pixel(0, row);
            std::vector<int> seams;
            // The last column is the bar's own end, half covered at 1.5 by the line's end.
            for (int x = 0; x + 1 < image.width(); ++x)
                if (image.pixel(x, row) != first)
                    seams.push_back(x);
            EXPECT_TRUE(seams.empty()) << "row " << row << ": " << seams.size() << " pixels differ, the first at "
                                       << (seams.empty() ? -1 : seams[0]);
        }
    }
}
