#include "app/program/OrvaneCommandLineAnswers.h"

#include "app/program/OrvaneProgramOptions.h"
#include "foundation/CXTerminalText.h"
#include "system/CXLocalisedString.h"
#include "worker/OrvaneLauncher.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "0"
#endif

namespace {

// What "--help" prints: the options a user gives and the exit status, as the manual page
// (docs/orvane-patcher.1) has them; a test keeps the two, and the option table, agreeing.
constexpr const char* kUsageText =
    "usage: %s [OPTION...]\n"
    "The installer and patcher wizard of the product described by its data/patch-config.txt.\n"
    "An option's value follows it as the next argument or behind '=' (--target=PATH); \"--\" ends the options.\n"
    "\n"
    "  --target=PATH          the product folder to patch or uninstall (or the folder to install into)\n"
    "  --start                go straight to the work page (never in --setstream mode)\n"
    "  --uninstall            uninstall the product named by --target, or the one found by its bundle id\n"
    "  --setstream            only review and change the release stream (of a product updated online)\n"
    "  --checkforpatch        no window: ask the publisher's web service whether a patch exists for\n"
    "                         --target; exit 0 no patch, 1 patch available, 2 error, 3 account or\n"
    "                         stream problem (one line on standard error says why)\n"
    "  --locale=CODE          the language code sent to the web service (\"US\" by default)\n"
    "  --settings=BASE64      rewrite the saved record (user name, password, stream id) of the folder\n"
    "                         given with --target, which it needs, before the work; other local users\n"
    "                         can read it in the process list meanwhile\n"
    "  --launchtargetonexit   open the product after a successful patch or installation\n"
    "  --selfdeleteonexit     internal: a relaunch copy of the program deletes itself at exit\n"
    "  --no-desktop-shortcut  accepted and changes nothing: the program makes no desktop shortcut\n"
    "  --escalationstage=N    internal: the stage of a relaunch (the user's own copy runs at stage 2)\n"
    "  --configfolder=PATH    internal: the configuration folder of the instance that relaunched this one\n"
    "  --rootshalf=FD         internal: the channel of an administrator's window to the instance that\n"
    "                         runs its privileged work\n"
    "  --endnote=FD           internal: the pipe on which a relaunch copy tells the instance that\n"
    "                         started it how its work ended\n"
    "  -h, --help             print this text and exit\n"
    "  --version              print the program's version and exit\n"
    "\n"
    "Exit status: 0 done (or nothing to do), 1 failed, refused or closed before done, 2 a refused\n"
    "command line. The manual page: orvane-patcher(1).\n";

// Writes the text to the standard output; false (with one line on the standard error) when it could
// not be written whole: a help that never arrived is no success.
bool WriteStandardOutput(const char* program, const std::string& text)
{
    errno = 0;
    const bool written = fwrite(text.data(), 1, text.size(), stdout) == text.size();
    const bool flushed = fflush(stdout) == 0 && !ferror(stdout);
    if (written && flushed)
        return true;
    const int error = errno;
    fprintf(stderr, "%s: cannot write to the standard output: %s\n", program, error ? strerror(error) : "write error");
    fflush(stderr);
    clearerr(stdout);
    return false;
}

std::string Formatted(const char* format, const char* program)
{
    const int length = snprintf(nullptr, 0, format, program, program);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        snprintf(text.data(), text.size() + 1, format, program, program);
    return text;
}

// Answers the exit code when the command line ends the process before anything else happens ("--help",
// "-h", "--version", an option that does not exist), or -1 to go on. The first such option decides, so
// "--nope --help" is refused and "--help --nope" helps. Help and version go to the standard output, the
// refusal is one line on the standard error that shows the option without any value written behind it
// ("--settings=..."); an unknown one-letter option has no value and shows whole ("-hsecret").
int ScreenCommandLine(const CXCommandLineArguments& arguments, int argc, const char* const* argv)
{
    const int index = arguments.FindUnknownOption(argc, argv);
    if (index < 0 || index >= argc)
        return -1;
    const char* program = OrvaneLauncher::ProgramNameOf(argc > 0 ? argv[0] : nullptr);
    const char* option = argv[index];
    if (strcmp(option, "--help") == 0 || strcmp(option, "-h") == 0)
        return WriteStandardOutput(program, Formatted(kUsageText, program)) ? 0 : kUsageExitCode;
    if (strcmp(option, "--version") == 0)
        return WriteStandardOutput(program, std::string(program) + " " + ORVANE_VERSION + "\n") ? 0 : kUsageExitCode;
    // Named without what follows it: "-settings=..." is read as "-s" with the rest its value.
    std::string shown = CXCommandLineArguments::GetPrintableOption(option).GetCString();
    if (option[1] != '-' && strlen(option) > 2)
        shown += "...";
    OrvaneSayUsageError(program, CXLocalisedStringOr("$orvane_usage_unknown_option", "unknown option '$1'",
                                                CXString(EscapeForTerminal(shown).c_str())));
    return kUsageExitCode;
}

// After the parse: an option without its value, a value given to a switch or a word no option takes
// is a usage error, one line on the standard error naming the option (never a value or the word).
int CheckParsedCommandLine(const CXCommandLineArguments& arguments, const char* program)
{
    const CXCommandLineArguments::Problem problem = arguments.GetFirstProblem();
    switch (problem.kind) {
    case CXCommandLineArguments::ProblemKind::kMissingValue:
        OrvaneSayUsageError(program, CXLocalisedStringOr("$orvane_usage_needs_value", "option '$1' needs a value", problem.option));
        break;
    case CXCommandLineArguments::ProblemKind::kUnexpectedValue:
        OrvaneSayUsageError(program, CXLocalisedStringOr("$orvane_usage_takes_no_value", "option '$1' takes no value", problem.option));
        break;
    case CXCommandLineArguments::ProblemKind::kStrayArgument:
        OrvaneSayUsageError(program, CXLocalisedStringOr("$orvane_usage_stray_argument",
                                                   "argument $1 is neither an option nor an option's value",
                                                   static_cast<long long>(problem.index)));
        break;
    default:
        // Nothing, or a repeated option (its first value counts).
        // The saved record an override rewrites is a named folder's: without one it would change
        // nothing (the product found by its bundle id is not asked for), so it is refused, not dropped.
        if (arguments.HasOption("settings") && !arguments.HasOption("target")) {
            OrvaneSayUsageError(program, CXLocalisedStringOr("$orvane_usage_settings_needs_target",
                                                       "option '--settings' needs the product's folder: --target=PATH"));
            break;
        }
        return -1;
    }
    return kUsageExitCode;
}

} // namespace

void OrvaneSayUsageError(const char* program, const CXString& why)
{
    const CXString see = CXLocalisedStringOr("$orvane_usage_see_help", "see $1 --help", program);
    fprintf(stderr, "%s: %s (%s)\n", program, why.GetCString(), see.GetCString());
    fflush(stderr);
}

int OrvaneAnswerCommandLine(CXCommandLineArguments& arguments, int argc, const char* const* argv)
{
    arguments.SetOptionDefinitions(s_optionDefinitions);
    // An option that does not exist (and "--help", "--version") ends the process before anything is
    // parsed or takes effect.
    const int screened = ScreenCommandLine(arguments, argc, argv);
    if (screened >= 0)
        return screened;
    // What else the parse cannot take (a missing value, a value on a switch, a stray word) is a usage
    // error too; a repeated option keeps its first value.
    (void)arguments.ParseArguments(argc, argv);
    return CheckParsedCommandLine(arguments, OrvaneLauncher::ProgramNameOf(argc > 0 ? argv[0] : nullptr));
}

int OrvaneAnswerCommandLine(int argc, const char* const* argv)
{
    CXCommandLineArguments arguments;
    return OrvaneAnswerCommandLine(arguments, argc, argv);
}

std::string EscapeForTerminal(const std::string& text) { return CXTerminalText::Make(text, CXTerminalText::Shown::Escaped); }

