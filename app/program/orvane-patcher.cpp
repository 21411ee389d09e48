// The patcher's program: the framework's start, then the entry hooks. "--checkforpatch" ends inside
// dided_ProcessArgv, before anything of the user interface exists, so it runs without a display.
#include "app/DidedMain.h"
#include "concurrency/KolmExtras.h"

#include <cstdio>

int main(int argc, char** argv)
{
    Kolm_InitExtras();
    if (!dided_ProcessArgv(argc, argv))
        return 0;
    // The wizard window and the application shell that runs it are not part of this program yet.
    fprintf(stderr, "orvane-patcher: the wizard window is not available in this build yet; "
                    "only --checkforpatch works\n");
    // dided_Kill is the shell's to call at the end of a window run; without one there is nothing to
    // tear down, and "--selfdeleteonexit" must not delete a program that did no work.
    Kolm_KillExtras();
    return 1;
}
