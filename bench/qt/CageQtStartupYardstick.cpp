#include "bench/qt/CageQtStartupYardstick.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <ctime>

namespace {

class FirstPaintWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        if (m_painted)
            return;
        m_painted = true;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        fflush(stdout);
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    }

private:
    bool m_painted = false;
};

} // namespace

int CageQtStartupYardstickMain(int argc, char** argv)
{
    QApplication application(argc, argv);
    FirstPaintWindow window;
    window.resize(300, 200);
    window.show();
    return QApplication::exec();
}
