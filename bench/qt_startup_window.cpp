// The yardstick of the start-up benchmark: a minimal Qt Widgets program showing one window (see
// bench/qt/CageQtStartupYardstick.h).
#include "bench/qt/CageQtStartupYardstick.h"

int main(int argc, char** argv) { return CageQtStartupYardstickMain(argc, argv); }
