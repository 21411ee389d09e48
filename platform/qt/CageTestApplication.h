// The application object that fonts and other platform services need, for tests and benchmarks that
// run without the application shell (the program makes its own at start-up and never calls this).
#pragma once

// Makes a QApplication (views are widgets and need one; it is a QGuiApplication too) when no Qt
// application object exists yet, on the platform that QT_QPA_PLATFORM names ("offscreen" in tests), and
// puts LC_NUMERIC back to "C" afterwards. The object lives until the process ends. True when an application object exists afterwards.
bool CageEnsureGuiApplicationForTesting();
