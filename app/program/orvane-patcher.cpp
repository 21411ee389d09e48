// The program a person types, orvane-patcher: it links nothing of the user interface. It decides whose
// window the run shows and starts the window program (orvane-patcher-window) with its command line, or
// hands the window to the user root acts for and becomes root's half (worker/OrvaneLauncher.h). Run
// as root it answers help, version and a refused command line itself.
#include "app/program/OrvaneCommandLineAnswers.h"
#include "app/program/OrvaneProgramOptions.h"
#include "worker/OrvaneLauncher.h"

int main(int argc, char** argv)
{
    return OrvaneLauncher::Main(argc, argv, s_optionDefinitions, [](int count, const char* const* words) {
        return OrvaneAnswerCommandLine(count, words);
    });
}
