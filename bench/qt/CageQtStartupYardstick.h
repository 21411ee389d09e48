// A minimal Qt Widgets program that shows one window, for the benchmarks that measure a program's
// start-up beside it. Not used by the framework itself.
#pragma once

// Makes a QApplication and one window, shows it, and at its first paint prints the monotonic clock
// (CLOCK_MONOTONIC, nanoseconds) on a line of standard output and leaves the loop. Answers the loop's
// exit code. Options after Qt's own:
//   --size WIDTHxHEIGHT  the window's size (300x200 unless given);
//   --text               the window paints one line of text in the application's font (so the font
//                        configuration and a font are loaded before the first frame);
//   --frame              the clock is read once the first frame is painted and flushed (at the first
//                        turn of the loop after the paint), not as the window's paint begins.
int CageQtStartupYardstickMain(int argc, char** argv);
