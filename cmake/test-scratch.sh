#!/usr/bin/env bash
# test-scratch.sh setup|check SCRATCH EXCLUDED...
#
# The scratch folders that every test runs with in place of the user's own (cmake/Kolm.cmake points
# HOME, the XDG folders, XDG_RUNTIME_DIR and TMPDIR of each test into SCRATCH), and the check that a
# test run leaves the real ones as it found them.
#
#   setup  makes SCRATCH afresh (home/ with its XDG folders, runtime/ 0700, tmp/) and lists the real
#          places: the home of the password database and $HOME as the run was started (every file
#          with its size and time, every folder, every link), and /var/tmp.
#   check  lists them again and fails, naming each difference, when anything there was made, removed
#          or changed during the run.
#
# What the tests and the programs they start write into their TMPDIR (the patch log among it) stays in
# the scratch folder; the machine's own temporary folder is not listed, since every other program
# on the machine uses it too.
#
# The EXCLUDED folders (the build tree, which may lie inside the home) are not listed. The check
# needs the places to itself for the run: another program that writes there meanwhile fails it.
# KOLM_TEST_SCRATCH_PLACES_FOR_TESTING, when set, names the places to list instead of the real ones
# (one a line), for the check's own test.
set -uo pipefail
mode=${1:-}
scratch=${2:-}
if [ -z "$mode" ] || [ -z "$scratch" ]; then
  echo "usage: $0 setup|check SCRATCH [EXCLUDED...]" >&2
  exit 2
fi
shift 2
excluded=("$@")

real_places() {
  if [ -n "${KOLM_TEST_SCRATCH_PLACES_FOR_TESTING:-}" ]; then
    printf '%s\n' "$KOLM_TEST_SCRATCH_PLACES_FOR_TESTING"
    return
  fi
  local home
  home=$(getent passwd "$(id -u)" | cut -d: -f6)
  printf '%s\n' "$home" "${HOME:-}" /var/tmp | grep -v '^$' | sort -u
}

# One line per entry: type, path, and for a file its size and time of change.
list_places() {
  local place prune=()
  for folder in "${excluded[@]}" "$scratch"; do
    prune+=(-path "$folder" -prune -o)
  done
  while read -r place; do
    [ -d "$place" ] || continue
    find "$place" -xdev "${prune[@]}" \( -type f -printf 'f %p %s %T@\n' \) -o -printf '%y %p\n' 2>/dev/null
  done < <(real_places)
}

case "$mode" in
setup)
  rm -rf "$scratch"
  mkdir -p "$scratch"/home/.config "$scratch"/home/.local/share "$scratch"/home/.local/state "$scratch"/home/.cache \
           "$scratch"/runtime "$scratch"/tmp || exit 1
  chmod 700 "$scratch"/runtime
  # The tests' TMPDIR, when it lies outside the scratch folder: made afresh, reachable by every user
  # (the tests that act as another user make their folders there), writable only by its owner.
  if [ -n "${KOLM_TEST_TMP:-}" ]; then
    rm -rf "$KOLM_TEST_TMP"
    mkdir -m 0755 "$KOLM_TEST_TMP" || exit 1
  fi
  list_places | LC_ALL=C sort > "$scratch"/before.txt
  ;;
check)
  [ -f "$scratch"/before.txt ] || { echo "test-scratch: no listing from the setup in $scratch" >&2; exit 1; }
  list_places | LC_ALL=C sort > "$scratch"/after.txt
  [ -n "${KOLM_TEST_TMP:-}" ] && rm -rf "$KOLM_TEST_TMP"
  status=0
  if ! diff -q "$scratch"/before.txt "$scratch"/after.txt >/dev/null; then
    echo "test-scratch: the test run changed the real home or /var/tmp (< before, > after):" >&2
    diff "$scratch"/before.txt "$scratch"/after.txt | grep '^[<>]' | head -50 >&2
    status=1
  fi
  exit $status
  ;;
*)
  echo "usage: $0 setup|check SCRATCH [EXCLUDED...]" >&2
  exit 2
  ;;
esac
