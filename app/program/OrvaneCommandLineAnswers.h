// The command line's first answers, before any option takes effect: "--help" (or "-h") and "--version"
// print their text to the standard output and answer 0; an option that does not exist, an option
// without its value, a value given to a switch, a stray word, or "--settings" without "--target" is
// refused with one line on the standard error, in the user's language, naming the option (never a
// value), and answers kUsageExitCode. The window program (DidedMain) and the launcher both give them
// from the program's option table: the launcher run as root gives them itself, with nothing of the
// user interface loaded (worker/OrvaneLauncher.h). Every line printed for the user starts with the
// program's name. Nothing here touches the user interface.
#pragma once

#include "foundation/CXString.h"
#include "system/CXCommandLineArguments.h"

#include <string>

// The exit code of a command line the program refuses: an option that does not exist, an option
// without its value, a value given to a switch, a word no option takes; also of a "--help" or
// "--version" whose text could not be written ("--help" and "--version" end the process with 0).
constexpr int kUsageExitCode = 2;

// The exit code of the command line's first answer (above), given, or -1 when the run goes on; the
// arguments are then parsed with the program's option table. The first option that ends the run
// decides, so "--nope --help" is refused and "--help --nope" helps.
int OrvaneAnswerCommandLine(CXCommandLineArguments& arguments, int argc, const char* const* argv);
// The same for a run that has no use for the parse.
int OrvaneAnswerCommandLine(int argc, const char* const* argv);

// A refused command line's one line on the standard error, in the user's language: what is wrong, and
// where the options are told.
void OrvaneSayUsageError(const char* program, const CXString& why);

// The text as one line on a terminal: the C0 control characters (a line end, an escape sequence) and
// DEL shown as "\xNN", the C1 ones (U+0080..U+009F, written in UTF-8) as "\u00NN", a byte that is
// not part of a whole UTF-8 character as "\xNN"; every other character as it is.
std::string EscapeForTerminal(const std::string& text);
