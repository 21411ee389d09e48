/*
 * Holds the program's command-line options as plain data: each row gives a name without its
 * leading dashes, whether a value follows, and a help sentence.
 */
#include "app/program/OrvaneProgramOptions.h"

namespace {

// The option stands alone, as in "--uninstall"; a value given to it is refused.
constexpr uint32_t kSwitch = CXCommandLineArguments::kValueNone;
// The option needs a value, which may be the next word: "--target" and then the folder.
constexpr uint32_t kValue = CXCommandLineArguments::kValueBareWord;

} // namespace

// A const array is private to its source file by default; the extern declaration in the included
// header is what lets other files link to it. They see no array size there, so new rows must go
// above the null one.
const CXCommandLineArguments::OptionDefinition s_optionDefinitions[] = {
    {"escalationstage", kValue, "Integer which signals privilege escalation stage."},
    {"target", kValue, "Configure the GUI with the specified target."},
    {"start", kSwitch, "Start the GUI action immediately."},
    {"selfdeleteonexit", kSwitch, "Delete the patch tool itself on exit, regardless of success."},
    {"settings", kValue, "Override the target's saved patch settings with the specified values."},
    {"checkforpatch", kSwitch,
     "Check for a patch and return 0 for no patch or 1 for patch available. Does not show a GUI."},
    {"locale", kValue, "Override the patcher's locale detection with a specific locale code."},
    {"setstream", kSwitch,
     "Configures the GUI to allow the user to configure the patch stream, but to not actually perform a patch."},
    {"launchtargetonexit", kSwitch, "Sets the GUI to launch the specified target on exit."},
    {"uninstall", kSwitch, "Starts the GUI in 'uninstall' mode."},
    {"no-desktop-shortcut", kSwitch, "Prevents automatic creation of the desktop shortcut following installation."},
    {"configfolder", kValue, "Internal: the configuration folder of the instance that relaunched this one."},
    {"rootshalf", kValue, "Internal: the channel of an administrator's window to the instance that runs its privileged work."},
    {"endnote", kValue, "Internal: the pipe on which a relaunch copy tells the instance that started it how its work ended."},
    {nullptr, 0, nullptr},
};
