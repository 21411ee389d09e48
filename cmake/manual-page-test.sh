#!/usr/bin/env bash
# The manual page against the program:
#   manual-page-test.sh PROGRAM PAGE COMMAND_LINE_SOURCE HEADLESS_CHECK_SOURCE LANGUAGES_SOURCE OPTION_TABLE_SOURCE
# The options the built program's --help tells, the options of its own table (the rows of
# s_optionDefinitions in OPTION_TABLE_SOURCE, besides -h, --help and --version, which are answered
# before the table is read) and the page's OPTIONS must be the same, each taking a value in all three or
# in none; the exit statuses --help tells (its closing "Exit status:" line, and --checkforpatch's) must be
# those the page's EXIT STATUS lists, before and after its --checkforpatch paragraph. The synopsis of
# --checkforpatch names exactly the options the check takes: those HEADLESS_CHECK_SOURCE reads itself,
# and those whose global it reads that COMMAND_LINE_SOURCE sets before it hands over to the check (one
# set after it, as --locale's, never reaches the check). Every environment variable LANGUAGES_SOURCE
# reads for the language is one of the page's ENVIRONMENT. Then the page must render without a
# warning (man --warnings, in UTF-8 and in ASCII) and give lexgrog its NAME line, as a package's
# manual pages are checked. Ends with 77 (skipped, naming why) when man or lexgrog is missing.
set -uo pipefail
usage="usage: manual-page-test.sh PROGRAM PAGE COMMAND_LINE_SOURCE HEADLESS_CHECK_SOURCE LANGUAGES_SOURCE OPTION_TABLE_SOURCE"
program=${1:?$usage}
page=${2:?$usage}
table_source=${3:?$usage}
check_source=${4:?$usage}
languages_source=${5:?$usage}
options_source=${6:?$usage}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help) || { echo "FAIL: $program --help failed" >&2; exit 1; }

# Options as "name" or "name=" (one that takes a value), one a line, sorted.
from_help=$(grep -E '^  (-h, )?--' <<<"$help" | awk '{print $1, $2}' |
              sed -E 's/^-h, (--[a-z-]+).*/-h\n\1/; s/^(--[a-z-]+)(=?)[^ ]* .*/\1\2/' | sort -u)
from_table=$( { sed -nE 's/^ *\{"([a-z-]+)", kSwitch.*/--\1/p; s/^ *\{"([a-z-]+)", kValue.*/--\1=/p' "$options_source"
                printf '%s\n' -h --help --version; } | sort -u)
# The page's options are the tags of its OPTIONS section (the line after each .TP), dashes unescaped.
from_page=$(awk '/^\.SH /{on = ($2 == "OPTIONS")} on && tag {print; tag = 0} on && /^\.TP/{tag = 1}' "$page" |
              sed 's/\\-/-/g' | grep -oE '(^|[ "])--?[a-z-]+=?' | sed -E 's/^[ "]//' | sort -u)
[ -n "$from_help" ] && [ -n "$from_table" ] && [ -n "$from_page" ] || fail "no options read: help:
$from_help
table:
$from_table
page:
$from_page"
[ "$from_help" = "$from_table" ] || fail "--help and the program's option table differ:
$(diff <(echo "$from_table") <(echo "$from_help"))"
[ "$from_help" = "$from_page" ] || fail "--help and the manual page's OPTIONS differ (< help, > page):
$(diff <(echo "$from_help") <(echo "$from_page"))"

# Exit statuses, as the numbers in a list "0 ..., 1 ..., 2 ...".
statuses() { grep -oE '(status:|exit|,) [0-9]+ ' | grep -oE '[0-9]+' | sort -u | tr '\n' ' '; }
help_status=$(grep -A2 '^Exit status:' <<<"$help" | tr '\n' ' ' | sed 's/\. .*//' | statuses)
help_check=$(grep -A2 -- '^  --checkforpatch' <<<"$help" | tr '\n' ' ' | sed 's/.*--target; //; s/(.*//' | statuses)
exit_section=$(awk '/^\.SH /{on = ($0 ~ /EXIT STATUS/); next} on' "$page")
page_status=$(awk '/checkforpatch/{exit} tag {print $2} {tag = /^\.TP/}' <<<"$exit_section" | sort -u | tr '\n' ' ')
page_check=$(awk 'seen && tag {print $2} /checkforpatch/ && !/^\.TP/{seen = 1} {tag = /^\.TP/}' <<<"$exit_section" |
               sort -u | tr '\n' ' ')
[ -n "$help_status" ] && [ "$help_status" = "$page_status" ] ||
  fail "--help's exit statuses ($help_status) are not the manual page's ($page_status)"
[ -n "$help_check" ] && [ "$help_check" = "$page_check" ] ||
  fail "--help's exit statuses of --checkforpatch ($help_check) are not the manual page's ($page_check)"

# The synopsis of --checkforpatch: its line and those after it in SYNOPSIS, dashes unescaped.
synopsis_check=$(awk '/^\.SH /{on = ($2 == "SYNOPSIS"); next} on && /checkforpatch/{seen = 1} on && seen' "$page" |
                   sed 's/\\-/-/g' | grep -oE -- '--[a-z-]+' | grep -vxF -- --checkforpatch | sort -u)
# The options the check takes: read in its own source, or set into a global it reads before the hand-over
# (the line of COMMAND_LINE_SOURCE that tests for --checkforpatch).
check_reads=$(grep -oE '(HasOption|GetStringOption)\("[a-z-]+"' "$check_source" | sed -E 's/.*"(.*)"/--\1/')
for global in $(grep -oE '\<g_[A-Za-z]+' "$check_source" | sort -u); do
  check_reads+=$'\n'$(awk -v global="$global" '/^ *if \(arguments\.HasOption\("checkforpatch"\)\)/{exit}
      $0 ~ "(^|[^A-Za-z_])" global " *=" && match($0, /Option\("[a-z-]+"/) {print "--" substr($0, RSTART + 8, RLENGTH - 9)}' "$table_source")
done
check_takes=$(grep -v '^$' <<<"$check_reads" | sort -u)
grep -qxF -- --target <<<"$check_takes" || fail "no --target among the options the check takes: $(echo $check_takes)"
[ "$synopsis_check" = "$check_takes" ] ||
  fail "the synopsis of --checkforpatch does not name the options the check takes (< takes, > synopsis):
$(diff <(echo "$check_takes") <(echo "$synopsis_check"))"

# The language's variables, each a tag of the page's ENVIRONMENT.
environment_tags=$(awk '/^\.SH /{on = ($2 == "ENVIRONMENT")} on && tag {print; tag = 0} on && /^\.TP/{tag = 1}' "$page" |
                     grep -oE '[A-Z][A-Z_]+' | sort -u)
language_variables=$(grep -oE '"(LANGUAGE|LANG|LC_[A-Z]+)"' "$languages_source" | tr -d '"' | sort -u)
[ -n "$language_variables" ] || fail "no language variable read in $languages_source"
for variable in $language_variables; do
  grep -qxF "$variable" <<<"$environment_tags" || fail "the program reads $variable for the language; the manual page's ENVIRONMENT does not name it"
done

# Rendered as man and mandb would.
for tool in man lexgrog; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is missing (Debian's man-db): the manual page's rendering is not checked" >&2
    [ $failures = 0 ] && exit 77
    exit 1
  fi
done
# In a UTF-8 terminal and in an ASCII one (a login whose locale is C, as a new account's is).
for encoding in UTF-8 ascii; do
  warnings=$(MANWIDTH=80 man --warnings -E $encoding -l "$page" 2>&1 >/dev/null)
  [ $? = 0 ] && [ -z "$warnings" ] || fail "man --warnings -E $encoding -l $page: $warnings"
done
name=$(lexgrog "$page" 2>&1) && grep -qF ': "orvane-patcher - ' <<<"$name" || fail "lexgrog $page: $name"

[ $failures = 0 ] && echo "the manual page tells every option and exit status of --help, the check's options and the language's variables, and renders without a warning"
exit $((failures > 0))
