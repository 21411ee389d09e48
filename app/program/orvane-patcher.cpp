// The patcher's program: the application shell runs the entry hooks. "--checkforpatch" ends inside
// dided_ProcessArgv, before anything of the user interface exists, so it runs without a display.
#include "app/DidedMain.h"
#include "ui/NSApplicationDelegateKolm.h"

int main(int argc, char** argv) { return KolmApplicationMain(argc, argv); }
