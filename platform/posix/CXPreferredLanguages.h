// The user's preferred languages as the desktop session states them, best first, as language codes
// of the form "de-DE" and "de".
//
// The locale variables are read as gettext reads them: LANGUAGE first (a colon-separated list), then
// the locale of messages, which is the first of LC_ALL, LC_MESSAGES and LANG that is set and not
// empty. Each entry loses its codeset (".UTF-8") and modifier ("@euro"); "de_DE" gives "de-DE" and
// then "de". Entries that name no language ("C", "POSIX", text that is not a language code) are
// skipped, and a code appears only once. An environment without any usable entry gives an empty
// list: the caller picks its own default.
//
// The function keeps no state and may run on any thread.
#pragma once

#include "foundation/CXString.h"

#include <vector>

// lookup answers the value of an environment variable or null; null reads the process environment.
std::vector<CXString> CXPlatformGetPreferredLanguageCodes(const char* (*lookup)(const char* name) = nullptr);
