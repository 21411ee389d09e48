#include "platform/qt/CageTestApplication.h"

#include "platform/qt/CageAccessible.h"

#include <QtWidgets/QApplication>

#include <clocale>

bool CageEnsureGuiApplicationForTesting()
{
    if (QCoreApplication::instance())
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    // Qt keeps references to argc and argv for the application's lifetime.
    static int s_argc = 1;
    static char s_name[] = "kolm-test";
    static char* s_argv[] = {s_name, nullptr};
    // Deliberately never destroyed: fonts and images made with it may be released during static
    // destruction, and the application must still be there then.
    // A QApplication, so that views (widgets) can be made too; it is a QGuiApplication as well.
    static QApplication* s_application = new QApplication(s_argc, s_argv);
    (void)s_application;
    CageAccessibleInstall();
    // Qt sets the locale from the environment; number printing and parsing expect "C".
    setlocale(LC_NUMERIC, "C");
    return true;
}

// Leak checking in sanitizer builds: fontconfig keeps a few blocks of its configuration (parsed when
// the first font query runs, by Qt or by us) without a pointer the leak checker can follow. Its library
// is stripped and the checker's fast unwinder stops inside it, so the library is the narrowest pattern
// that matches; our own fontconfig objects are all destroyed or held by the font cache, which the
// font tests exercise.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
