#!/usr/bin/env bash
# The check of test-scratch.sh on places of its own: a run that changes nothing (or writes only into
# the excluded folder and the scratch folders) passes; a file made, changed or removed in a listed
# place fails the check and is named.
set -uo pipefail
script="$(dirname "$0")/test-scratch.sh"
root=${1:?usage: test-scratch-test.sh SCRATCH}
rm -rf "$root"
mkdir -p "$root/home/sub" "$root/excluded"
echo kept > "$root/home/sub/kept.txt"
echo old > "$root/home/changed.txt"
echo gone > "$root/home/gone.txt"
export KOLM_TEST_SCRATCH_PLACES_FOR_TESTING="$root/home"
scratch="$root/scratch"
failures=0
expect() { # expect STATUS WORD: the last check ended with STATUS and its output names WORD
  if [ "$status" != "$1" ] || { [ -n "$2" ] && ! grep -q -- "$2" "$root/out.txt"; }; then
    echo "FAILED: expected status $1 naming '$2', got $status:"; cat "$root/out.txt"; failures=$((failures + 1))
  fi
}

"$script" setup "$scratch" "$root/excluded" || exit 1
[ -d "$scratch/runtime" ] && [ "$(stat -c %a "$scratch/runtime")" = 700 ] || { echo "FAILED: no 0700 runtime folder"; exit 1; }
echo ours > "$root/excluded/build-output.txt"
echo log > "$scratch/tmp/orvane-log.txt"
echo settings > "$scratch/home/.config/settings.txt"
"$script" check "$scratch" "$root/excluded" > "$root/out.txt" 2>&1; status=$?
expect 0 ""

for change in "echo new > $root/home/sub/made.txt|made.txt" "echo newer >> $root/home/changed.txt|changed.txt" \
              "rm $root/home/gone.txt|gone.txt"; do
  "$script" setup "$scratch" "$root/excluded" || exit 1
  eval "${change%%|*}"
  "$script" check "$scratch" "$root/excluded" > "$root/out.txt" 2>&1; status=$?
  expect 1 "${change##*|}"
done
rm -rf "$root"
[ $failures = 0 ]
