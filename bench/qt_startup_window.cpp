// The yardstick of the start-up benchmark: a minimal Qt Widgets program showing one window (see
// platform/qt/CageQtStartupYardstick.h).
#include "platform/qt/CageQtStartupYardstick.h"

int main(int argc, char** argv) { return CageQtStartupYardstickMain(argc, argv); }
