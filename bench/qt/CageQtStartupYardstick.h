// A minimal Qt Widgets program that shows one window, for the benchmark that measures the application
// shell's start-up beside it. Not used by the framework itself.
#pragma once

// Makes a QApplication and one 300 x 200 window, shows it, and at its first paint prints the monotonic
// clock (CLOCK_MONOTONIC, nanoseconds) on a line of standard output and leaves the loop. Answers the
// loop's exit code.
int CageQtStartupYardstickMain(int argc, char** argv);
