// The program's option table: the window program's command line (DidedMain) and the launcher's, which
// reads it the same way to tell a run that ends before any window (worker/OrvaneLauncher.h).
#pragma once

#include "system/CXCommandLineArguments.h"

// The option table, ended by a row with a null name.
extern const CXCommandLineArguments::OptionDefinition s_optionDefinitions[];
