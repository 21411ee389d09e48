#include "platform/qt/CageTestApplication.h"

#include <QGuiApplication>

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
    static QGuiApplication* s_application = new QGuiApplication(s_argc, s_argv);
    (void)s_application;
    // Qt sets the locale from the environment; number printing and parsing expect "C".
    setlocale(LC_NUMERIC, "C");
    return true;
}
