/*
 * Runs a one-window Qt program that prints a monotonic time stamp around its first paint and then
 * quits. The main function parses the options, shows the window and enters the event loop. From
 * there the first paint event drives the rest: it prints at once or leaves that to a zero timer,
 * and the timer ends the loop.
 */
#include "bench/qt/CageQtStartupYardstick.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <ctime>

namespace {

void PrintClock()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened before the multiplication: 12 s and 345 ns print as 12000000345.
    printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    // Standard output is block buffered when it is a pipe, so the flush lets a waiting reader see
    // the line at once.
    fflush(stdout);
}

class FirstPaintWindow : public QWidget {
public:
    FirstPaintWindow(bool text, bool frame) : m_text(text), m_frame(frame) {}

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        if (m_text) {
            QPainter painter(this);
            painter.drawText(20, 40, QStringLiteral("Welcome to the installer"));
        }
        // Later paints still draw, but must not print a second time or queue another exit.
        if (m_painted)
            return;
        m_painted = true;
        if (!m_frame)
            PrintClock();
        // The timer fires when control is back in the loop, after this paint event has finished.
        // The flag is captured by value, so the callback does not touch the window.
        QTimer::singleShot(0, [frame = m_frame] {
            if (frame)
                PrintClock();
            QCoreApplication::exit(0);
        });
    }

private:
    bool m_text;
    bool m_frame;
    bool m_painted = false;
};

} // namespace

int CageQtStartupYardstickMain(int argc, char** argv)
{
    QApplication application(argc, argv);
    int width = 300, height = 200;
    bool text = false, frame = false;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--text")) {
            text = true;
        } else if (arguments[i] == QLatin1String("--frame")) {
            // A --size without a value after it fails this test and ends in the unknown option
            // branch.
            frame = true;
        } else if (arguments[i] == QLatin1String("--size") && i + 1 < arguments.size()) {
            const QStringList size = arguments[++i].split(QLatin1Char('x'));
            // toInt answers 0 for text that is not a number, so "640xabc" is refused by the same
            // test as a zero size.
            if (size.size() != 2 || (width = size[0].toInt()) <= 0 || (height = size[1].toInt()) <= 0) {
                fprintf(stderr, "qt_startup_window: --size wants WIDTHxHEIGHT\n");
                return 2;
            }
        } else {
            fprintf(stderr, "qt_startup_window: unknown option %s\n", qPrintable(arguments[i]));
            return 2;
        }
    }
    FirstPaintWindow window(text, frame);
    window.resize(width, height);
    window.show();
    return QApplication::exec();
}
