#!/usr/bin/env bash
# The libraries docs/packaging.md lists against those the linker recorded in the built programs:
#   packaging-libraries-test.sh PACKAGING_PAGE PROGRAM...
# The names of the page's table column "recorded as" (each in backticks) and the NEEDED entries of the
# programs' dynamic sections (readelf -d), over all the programs, must be the same: a library the
# programs link that the page leaves out fails, and so does one the page lists that they no longer
# link. The dynamic loader is named by its architecture (ld-linux-x86-64.so.2 on amd64): any
# ld-linux-* stands for it on both sides. A sanitizer's runtime (a sanitizer build) is not the
# program's. Ends with 77 (skipped, naming why) without readelf.
set -uo pipefail
page=${1:?usage: packaging-libraries-test.sh PACKAGING_PAGE PROGRAM...}
shift
[ $# -gt 0 ] || { echo "usage: packaging-libraries-test.sh PACKAGING_PAGE PROGRAM..." >&2; exit 2; }
if ! command -v readelf >/dev/null; then
  echo "skipped: readelf is missing (Debian's binutils): the recorded libraries are not read" >&2
  exit 77
fi
loader() { sed -E 's/^ld-linux.*/ld-linux-* (the dynamic loader)/'; }

# The table's column "recorded as": the rows below the header that names it.
column=$(awk -F'|' '/^\|/ && !seen {for (i = 2; i < NF; i++) if ($i ~ /recorded as/) {seen = i}; next}
                    seen && /^\|/ && $seen !~ /^-+$/ {print $seen} seen && !/^\|/ {exit}' "$page")
listed=$(grep -oE '`[^`]+\.so[^`]*`' <<<"$column" | tr -d '`' | loader | LC_ALL=C sort -u)
needed=$(for program in "$@"; do
           readelf -d "$program" || echo "cannot read $program" >&2
         done | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p' | grep -vE '^lib(a|t|ub|l|hwa)san\.so' | loader | LC_ALL=C sort -u)
if [ -z "$listed" ]; then
  echo "FAIL: $page has no table with a column \"recorded as\" naming libraries" >&2
  exit 1
fi
if [ -z "$needed" ]; then
  echo "FAIL: no library recorded in $*" >&2
  exit 1
fi
if [ "$listed" != "$needed" ]; then
  echo "FAIL: the libraries $page lists are not those the programs link (< listed, > linked):" >&2
  diff <(echo "$listed") <(echo "$needed") | grep '^[<>]' >&2
  exit 1
fi
echo "the programs link the libraries $page lists: $(echo $needed)"
