#!/usr/bin/env bash
# The manual page against the program:
#   manual-page-test.sh PROGRAM PAGE OPTION_TABLE_SOURCE
# The options the built program's --help tells, the options of its own table (the rows of
# s_optionDefinitions in OPTION_TABLE_SOURCE, besides -h, --help and --version, which are answered
# before the table is read) and the page's OPTIONS must be the same, each taking a value in all three or
# in none; the exit statuses --help tells (its closing "Exit status:" line, and --checkforpatch's) must be
# those the page's EXIT STATUS lists, before and after its --checkforpatch paragraph. Then the page must
# render without a warning (man --warnings) and give lexgrog its NAME line, as a package's manual pages
# are checked. Ends with 77 (skipped, naming why) when man or lexgrog is missing.
set -uo pipefail
program=${1:?usage: manual-page-test.sh PROGRAM PAGE OPTION_TABLE_SOURCE}
page=${2:?usage: manual-page-test.sh PROGRAM PAGE OPTION_TABLE_SOURCE}
table_source=${3:?usage: manual-page-test.sh PROGRAM PAGE OPTION_TABLE_SOURCE}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help) || { echo "FAIL: $program --help failed" >&2; exit 1; }

# Options as "name" or "name=" (one that takes a value), one a line, sorted.
from_help=$(grep -E '^  (-h, )?--' <<<"$help" | awk '{print $1, $2}' |
              sed -E 's/^-h, (--[a-z-]+).*/-h\n\1/; s/^(--[a-z-]+)(=?)[^ ]* .*/\1\2/' | sort -u)
from_table=$( { sed -nE 's/^ *\{"([a-z-]+)", kSwitch.*/--\1/p; s/^ *\{"([a-z-]+)", kValue.*/--\1=/p' "$table_source"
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

# Rendered as man and mandb would.
for tool in man lexgrog; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is missing (Debian's man-db): the manual page's rendering is not checked" >&2
    [ $failures = 0 ] && exit 77
    exit 1
  fi
done
warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
[ $? = 0 ] && [ -z "$warnings" ] || fail "man --warnings -l $page: $warnings"
name=$(lexgrog "$page" 2>&1) && grep -qF ': "orvane-patcher - ' <<<"$name" || fail "lexgrog $page: $name"

[ $failures = 0 ] && echo "the manual page tells every option and exit status of --help, and renders without a warning"
exit $((failures > 0))
