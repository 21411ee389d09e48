#!/bin/bash
# Every benchmark once, as the test suite runs it (label bench):
#   quick-test.sh <benchmark> <scratch folder> [<folder to keep>...]
#
# The benchmark runs in quick mode (KOLM_BENCH_QUICK=1: each of its benchmarks once, on its smallest
# workload, its yardsticks with it; see bench/BenchSupport.h) with its own scratch folders in a folder
# of <scratch folder> ($TMPDIR). It fails when the program ends with another status than 0, when one of
# its benchmarks reports an error (a yardstick that is not installed, a road it could not measure,
# sides that disagree), or when it leaves anything in its scratch folder. Run as another user than
# root, a road that needs root is not counted against it (it says "as root"), and the benchmark gets
# an empty home of the scratch folder's with no XDG folder or runtime folder named: what it or a
# program it starts would write into a user's home (or Qt's runtime folder in TMPDIR) is found there.
#
# Run as root, program code writes into root's places whatever its environment says (/tmp/kolm-0,
# root's home, /usr/local/share; see KeepRootsPlacesInScratch in bench/BenchSupport.h), which every
# benchmark that starts such code lays over in a namespace of its own. Here the benchmark runs in a
# mount namespace of this script's own in which empty folders of the scratch folder lie over root's
# places, /tmp and /var/tmp: a benchmark that keeps to its own places leaves them as empty as they
# were, and one that reached a place of the machine fails, naming what it left there (and the machine's
# own places stay as they were either way). The folders to keep (the build tree and the source tree)
# stay where they are when they lie below one of those places.
set -u

# In the namespace: lays the folders of <roots> over the places, then runs the benchmark.
#   quick-test.sh --in-namespace <roots> <benchmark> <keep...> -- <arguments...>
if [ "${1:-}" = --in-namespace ]; then
  roots=$2 bench=$3
  shift 3
  keep=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do keep+=("$1"); shift; done
  shift
  # Every folder is held open before anything is laid over: a place may cover it.
  declare -A held
  for folder in "${keep[@]}" "$roots"/*; do
    exec {fd}<"$folder" || exit 3
    held[$folder]=$fd
  done
  while read -r name place; do
    [ -d "$place" ] || continue
    mount -c --bind "/proc/self/fd/${held[$roots/$name]}" "$place" || exit 3
    for folder in "${keep[@]}"; do
      case "$folder/" in
      "$place"/*) mkdir -p "$folder" && mount -c --rbind "/proc/self/fd/${held[$folder]}" "$folder" || exit 3 ;;
      esac
    done
  done < "$roots/.places"
  exec "$bench" "$@"
fi

bench=$1
scratch=$2
shift 2
keep=()
for folder in "$@"; do
  resolved=$(realpath -e "$folder") || { echo "quick-test: no folder $folder"; exit 1; }
  keep+=("$resolved")
done
[ -x "$bench" ] || { echo "quick-test: no benchmark at $bench"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/tmp" || exit 1
chmod 0755 "$scratch" "$scratch/tmp" || exit 1
as_root=
[ "$(id -u)" = 0 ] && as_root=1

run=("$bench")
if [ -z "$as_root" ]; then
  mkdir -m 0700 "$scratch/home" || exit 1
  run=(env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME -u XDG_RUNTIME_DIR
       HOME="$scratch/home" "$bench")
else
  roots=$scratch/roots
  mkdir -p "$roots" || exit 1
  # name and place, one a line, the places as the machine resolves them (a folder it lacks is left out)
  for row in "share /usr/local/share" "home $(getent passwd 0 | cut -d: -f6)" "tmp /tmp" "var-tmp /var/tmp"; do
    place=$(realpath -e "${row#* }" 2>/dev/null) || continue
    # A place that holds a folder to keep (a clone below /tmp) is not laid over: the folder bound again
    # into it would be another file system below the place to the program, which refuses to cross one
    # on its way to its files. The check around the whole test run watches that place all the same.
    below=
    for folder in "${keep[@]}"; do
      case "$folder/" in "$place"/*) below=1 ;; esac
    done
    [ -z "$below" ] || continue
    # The benchmark's own scratch folder would lie under the empty one laid over its place.
    case "$(realpath -e "$scratch")/" in
    "$place"/*) echo "quick-test: run as root, the scratch folder $scratch may not lie below $place, which the run lays over: give one below the build tree" >&2; exit 1 ;;
    esac
    mkdir "$roots/${row%% *}" || exit 1
    echo "${row%% *} $place"
  done > "$roots/.places"
  for row in "share 0755" "home 0700" "tmp 1777" "var-tmp 1777"; do
    [ ! -d "$roots/${row%% *}" ] || chmod "${row#* }" "$roots/${row%% *}" || exit 1
  done
  run=(unshare --mount --propagation private "$0" --in-namespace "$roots" "$bench" "${keep[@]}" --)
fi

TMPDIR="$scratch/tmp" KOLM_BENCH_QUICK=1 "${run[@]}" --benchmark_min_time=0.01 >"$scratch/out.txt" 2>&1
status=$?
cat "$scratch/out.txt"

failures=0
fail() { echo "quick-test: $*"; failures=$((failures + 1)); }
[ $status = 0 ] || fail "$(basename "$bench") ended with $status"
errors=$(grep "ERROR OCCURRED" "$scratch/out.txt")
[ -n "$as_root" ] || errors=$(grep -v "as root" <<<"$errors")
[ -z "$errors" ] || fail "$(basename "$bench") could not run:
$errors"
left=$(ls -A "$scratch/tmp")
[ -z "$left" ] || fail "$(basename "$bench") left in its scratch folder: $left"
if [ -z "$as_root" ]; then
  left=$(cd "$scratch/home" && find . -mindepth 1 | sed "s|^\./|~/|" | sort)
  [ -z "$left" ] || fail "$(basename "$bench") left in the user's home: $(tr '\n' ' ' <<<"$left")"
fi
if [ -n "$as_root" ]; then
  while read -r name place; do
    # The folders made for the kept ones to be laid into go first (rmdir takes only empty ones).
    for folder in "${keep[@]}"; do
      case "$folder/" in
      "$place"/*)
        inside=$roots/$name${folder#"$place"}
        while [ "$inside" != "$roots/$name" ] && rmdir "$inside" 2>/dev/null; do inside=${inside%/*}; done
        ;;
      esac
    done
    left=$(cd "$roots/$name" && find . -mindepth 1 | sed "s|^\.|$place|" | sort)
    [ -z "$left" ] || fail "$(basename "$bench"), run as root, left in $place, a place of the machine: $(tr '\n' ' ' <<<"$left")"
  done < "$roots/.places"
fi
[ $failures = 0 ] || exit 1
rm -rf "$scratch"
