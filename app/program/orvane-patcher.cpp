// The patcher's program: the application shell runs the entry hooks. "--checkforpatch" ends inside
// dided_ProcessArgv, before anything of the user interface exists, so it runs without a display.
// Debug lines go to the program's log, never to the standard output or error, which are the user's.
#include "app/DidedMain.h"
#include "app/OrvaneDebugLog.h"
#include "ui/NSApplicationDelegateKolm.h"

int main(int argc, char** argv)
{
    OrvaneDebugLog::Install();
    return KolmApplicationMain(argc, argv);
}
