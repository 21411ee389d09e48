#!/usr/bin/env bash
# test-scratch.sh setup|check SCRATCH EXCLUDED...
# test-scratch.sh name SCRATCH
#
# The scratch folders that every test runs with in place of the user's own (cmake/Kolm.cmake points
# HOME, the XDG folders, XDG_RUNTIME_DIR and TMPDIR of each test into SCRATCH), and the check that a
# test run leaves the real ones as it found them.
#
#   setup  makes SCRATCH afresh (home/ with its XDG folders, runtime/ 0700, tmp/) and lists the
#          watched places as they are (every file with its size and time, every folder, every link).
#   check  lists them again and fails, naming each difference, when anything there was made, removed
#          or changed during the run.
#   name   gives SCRATCH a run's name when it has none (the build's configuration asks, so that a test
#          executable started by hand before any run has one); a setup always makes a new one.
#
# Which places are watched:
#  - By default, the places the program and its tests could write to: the table below. Other programs
#    keep writing into the home and /var/tmp while the tests run (a browser's cache, an editor, the
#    shell's history, another build), so the whole of them cannot be held still on a working desktop.
#  - Strict, the table and besides it the whole home (the password database's and $HOME as the run
#    was started) and the whole of /var/tmp: on a machine that nothing else uses. Strict when
#    KOLM_TEST_SCRATCH_STRICT=1, or when CI=true (.ci/run sets it) unless KOLM_TEST_SCRATCH_STRICT=0.
#    The setup notes the mode in SCRATCH, so that its check compares like with like.
#
# What the tests and the programs they start write into their TMPDIR (the patch log among it) stays in
# the scratch folder; the machine's own temporary folder is watched only where the table says.
#
# The EXCLUDED folders (the build tree, which may lie inside the home) are not listed, nor the runs'
# own temporary folders (/tmp/kolm-tests-*, one per build tree, which each run makes and removes), nor
# the benchmarks' scratch folders (kolm-bench-* in /tmp and /var/tmp). So the check judges only what
# this run's tests could have made, and a second build tree's test run or the benchmarks may run
# beside it: what the tests' users make lies in their run's TMPDIR, and the holders of root's
# temporary folder say which run they belong to (list_new_entry below).
# Where a place of the table does not exist on the machine (no /run/user without a login manager),
# there is nothing in it to judge.
# KOLM_TEST_SCRATCH_ROOT_FOR_TESTING, when set, stands for "/" in front of the system folders of the
# table (/tmp, /var/tmp, /run/user), and $HOME stands for the password database's home, for the
# check's own test.
set -uo pipefail
mode=${1:-}
scratch=${2:-}
if [ -z "$mode" ] || [ -z "$scratch" ]; then
  echo "usage: $0 setup|check|name SCRATCH [EXCLUDED...]" >&2
  exit 2
fi
shift 2
excluded=("$@")

# --- The watched places: one row each --------------------------------------------------------------
#
#   tree   PLACE NAME...  every entry directly in PLACE whose name matches one of the patterns, with
#                         everything inside it ("!pattern" leaves such names out)
#   inside PLACE NAME     every file of that name in a folder of PLACE, whatever the folder's name:
#                         the program's files in a <bundle id> folder the other rows do not name
#   marked PLACE TEXT     every file directly in PLACE whose text holds TEXT
#   new    PLACE NAME...  as tree, for the entries the setup did not find there: one that was there
#                         before the run is the user's own, which other programs may write into
#   owner  PLACE          every entry in PLACE made by one of the users the tests act as (TEST_USERS)
#   groups PLACE NAME     every folder of that name at any depth in PLACE that the setup did not find
#                         there and whose name's process id ("NAME-<pid>") has ended: a control group
#                         a test executable of this run made for itself and left when it ended. NAME
#                         holds the run's name (below), which its test executables name their groups
#                         by: a group of any other run is that run's, ended or not (another build
#                         tree's beside this one, or a tree at this same path in another mount
#                         namespace, container or copy of the machine), and a check without a run's
#                         name judges no group
#
# PLACE: HOME (the password database's home and $HOME), CONFIG, DATA, STATE, CACHE (the XDG variable
# when set, and in each home its default: .config, .local/share, .local/state, .cache), RUNTIME
# ($XDG_RUNTIME_DIR and /run/user/<uid>), CGROUP (every mount of the unified control-group hierarchy),
# or an absolute path (the machine's own folder), optionally
# with a folder below.
# BUNDLE stands for the bundle ids that the product configurations and tests of this project use, and
# the names the program gives its own folders.
BUNDLE='com.example.* com.velmar.* com.x.* com.big orvane-* kolm-*'
# The run's name: made afresh by each setup and kept in the scratch folder ("run-id"), where the run's
# check and its test executables (cmake/KolmTestScratch.cpp) read it. Nothing but the run knows it: the
# build tree's path would name every tree at that path alike, and a group one of them left would fail
# the check of another. The machine's boot id and 64 random bits: letters and digits, at most 32.
run_file=$scratch/run-id
new_run_name() {
  local boot random
  boot=$(tr -dc '0-9a-f' < /proc/sys/kernel/random/boot_id 2>/dev/null | head -c 12)
  random=$(od -An -N8 -tx1 /dev/urandom 2>/dev/null | tr -dc '0-9a-f')
  [ ${#random} = 16 ] || return 1
  printf '%s%s\n' "$boot" "$random"
}
read_run_name() {
  local name=
  [ -f "$1" ] && [ ! -L "$1" ] && read -r name < "$1"
  [[ "$name" =~ ^[A-Za-z0-9]{1,32}$ ]] && printf '%s\n' "$name"
}
case "$mode" in
setup) run_name=$(new_run_name) || { echo "test-scratch: cannot make the run's name (/dev/urandom)" >&2; exit 1; } ;;
*) run_name=$(read_run_name "$run_file") ;;
esac
TEST_USERS='4242 4545 nobody'
read -r -d '' WATCHED <<EOF
tree    HOME               Library backups
tree    CONFIG             $BUNDLE
tree    DATA               $BUNDLE
tree    STATE              $BUNDLE
tree    CACHE              $BUNDLE
tree    RUNTIME            $BUNDLE
inside  CONFIG             orvane-*
inside  DATA               orvane-*
inside  STATE              orvane-*
inside  CACHE              orvane-*
inside  RUNTIME            orvane-*
marked  DATA/applications  X-Orvane-Registered
tree    /var/tmp           orvane-*
new     /tmp               kolm-* !kolm-tests-* !kolm-bench-*
owner   HOME
owner   /var/tmp
owner   /tmp
groups  CGROUP             kolm-test-$run_name-*
EOF
# --------------------------------------------------------------------------------------------------
# Where the rows above come from: the settings record and its lock ("orvane-settings.dat") in
# <XDG_CONFIG_HOME>/<bundle id>; the log and the relaunch copy in folders of the bundle id or of the
# program's names under the XDG state, cache and runtime folders (root's notes of the uninstalls it
# began among them, in <root's home>/.local/state/orvane-patcher/removals); the desktop entries the program
# registers (marked "X-Orvane-Registered=true") in <XDG_DATA_HOME>/applications; ~/backups
# (CXFileSystem::GetBackupFilepath) and ~/Library; root's copies of the program in
# /var/tmp/orvane-XXXXXX; the private temporary folder /tmp/kolm-<uid> of a process without TMPDIR,
# and root's /tmp/kolm-0, where a root instance acting for a user keeps its log whatever its TMPDIR;
# and whatever the tests' other users (uid 4242, 4545, nobody) make; and the scratch control groups
# "kolm-test-<run>-<pid>" that a test executable of this run run as root makes below the group it
# starts in (platform/posix/CXTestLoginSession.h) and takes away as it ends.

root=${KOLM_TEST_SCRATCH_ROOT_FOR_TESTING:-}
set -f # the patterns of the table are find's, never the shell's

own_uid=$(id -u)
homes=("${HOME:-}")
[ -z "$root" ] && homes+=("$(getent passwd "$own_uid" | cut -d: -f6)")

# The folders a PLACE of the table stands for, into the array folders (without repeats).
folders_of() {
  local place=$1 head=${1%%/*} rest='' home variable='' default='' folder
  [ "$head" != "$place" ] && rest=/${place#*/}
  folders=()
  add() { [ -n "$1" ] && [[ " ${folders[*]} " != *" $1$rest "* ]] && folders+=("$1$rest"); }
  case "$head" in
  HOME) ;;
  CONFIG) variable=${XDG_CONFIG_HOME:-}; default=/.config ;;
  DATA) variable=${XDG_DATA_HOME:-}; default=/.local/share ;;
  STATE) variable=${XDG_STATE_HOME:-}; default=/.local/state ;;
  CACHE) variable=${XDG_CACHE_HOME:-}; default=/.cache ;;
  RUNTIME) add "${XDG_RUNTIME_DIR:-}"; add "$root/run/user/$own_uid"; return ;;
  CGROUP)
    if [ -n "$root" ]; then
      add "$root/sys/fs/cgroup"
    else
      while read -r folder; do add "$folder"; done < <(awk '/ - cgroup2 / {print $5}' /proc/self/mountinfo 2>/dev/null)
    fi
    return
    ;;
  '') folders=("$root$rest"); return ;;
  *) echo "test-scratch: unknown place $place" >&2; return ;;
  esac
  add "$variable"
  for home in "${homes[@]}"; do
    [ -n "$home" ] && add "$home$default"
  done
}

# Entries find leaves out: the excluded folders, the scratch folder, the runs' own TMPDIRs (this run's
# and those of other build trees' runs going on beside it) and the benchmarks' scratch folders
# (bench/BenchSupport.h), which no test makes.
prune=()
for folder in "${excluded[@]}" "$scratch" "$root/tmp/kolm-tests-*" "$root/tmp/kolm-bench-*" "$root/var/tmp/kolm-bench-*"; do
  prune+=(-path "$folder" -prune -o)
done
# The find test for an entry made by one of the users the tests act as.
owned=()
for user in $TEST_USERS; do
  case "$user" in
  *[!0-9]*) uid=$(id -u "$user" 2>/dev/null) || continue ;;
  *) uid=$user ;;
  esac
  [ ${#owned[@]} -gt 0 ] && owned+=(-o)
  owned+=(-uid "$uid")
done

# The control groups of the pattern ("NAME-*") at any depth in the folder, without those inside them,
# separated by NUL; and whether such a group's process id ("NAME-<pid>") has ended.
find_groups() { find "$1" -mindepth 1 -xdev -type d -name "$2" -prune -print0 2>/dev/null; }
group_of_ended_executable() {
  local pid=${1##*/"${2%\*}"}
  [[ "$pid" =~ ^[0-9]+$ ]] && ended "$pid"
}

# One line per entry: type, path, and for a file its size and time of change.
print=(\( -type f -printf 'f %p %s %T@\n' -o -printf '%y %p\n' \))

list_row() {
  local kind=$1 place=$2 folder name entry names nots
  shift 2
  folders_of "$place"
  for folder in "${folders[@]}"; do
    [ -d "$folder" ] || continue
    case "$kind" in
    tree | new)
      names=() nots=()
      for name in "$@"; do
        if [ "${name#!}" != "$name" ]; then
          nots+=(! -path "$folder/${name#!}")
        else
          [ ${#names[@]} -gt 0 ] && names+=(-o)
          names+=(-path "$folder/$name" -o -path "$folder/$name/*")
        fi
      done
      if [ "$kind" = tree ]; then
        find "$folder" -mindepth 1 -xdev "${prune[@]}" \( "${names[@]}" \) "${nots[@]}" "${print[@]}" 2>/dev/null
        continue
      fi
      while IFS= read -r -d '' entry; do
        if [ -n "$present" ]; then
          printf '%s\n' "$entry" >> "$present"
        elif ! grep -qxF -- "$entry" "$scratch"/present.txt; then
          list_new_entry "$entry"
        fi
      done < <(find "$folder" -mindepth 1 -maxdepth 1 -xdev "${prune[@]}" \( "${names[@]}" \) "${nots[@]}" -print0 2>/dev/null)
      ;;
    inside) find "$folder" -mindepth 2 -maxdepth 3 -xdev "${prune[@]}" -name "$1" "${print[@]}" 2>/dev/null ;;
    marked)
      while IFS= read -r -d '' entry; do
        find "$entry" -maxdepth 0 "${print[@]}"
      done < <(find "$folder" -mindepth 1 -maxdepth 1 -type f -exec grep -lsZF -- "$1" {} + 2>/dev/null)
      ;;
    groups)
      [ -n "$run_name" ] || continue
      while IFS= read -r -d '' entry; do
        if [ -n "$present" ]; then
          printf '%s\n' "$entry" >> "$present"
        elif ! grep -qxF -- "$entry" "$scratch"/present.txt; then
          group_of_ended_executable "$entry" "$1" &&
            printf 'g %s (a test executable of this run ended and left its control group)\n' "$entry"
        fi
      done < <(find_groups "$folder" "$1")
      ;;
    owner) [ ${#owned[@]} -gt 0 ] && find "$folder" -xdev "${prune[@]}" \( "${owned[@]}" \) "${print[@]}" 2>/dev/null ;;
    esac
  done
}

# The listing of an entry the setup did not find. Root's temporary folder is made by the tests that lay
# a folder over it (app/OrvaneTestRootTempMountPoint.h): each holds it with a file of its own that
# names its run's scratch folder, and the folder they made carries their marker. The holders of other
# test runs going on beside this one are theirs, and so is such a folder while it holds nothing else;
# this run's own holders, and anything else in the folder, are listed.
list_new_entry() {
  local entry=$1 holder others=() lines
  # A run of a user other than root makes nothing another account owns: such an entry (root's private
  # temporary folder, made by root's work beside the run, which this user may not even look into) is
  # not this run's.
  if [ "$own_uid" != 0 ] && [ "$(stat -c %u -- "$entry" 2>/dev/null)" != "$own_uid" ]; then
    return
  fi
  if [ -d "$entry" ] && [ ! -L "$entry" ] && [ -f "$entry/.made-by-a-test" ]; then
    while IFS= read -r -d '' holder; do
      [ "$(cat -- "$holder" 2>/dev/null)" = "$scratch" ] || others+=(-path "$holder" -prune -o)
    done < <(find "$entry" -mindepth 1 -maxdepth 1 -type f -name '.held-by-test-*' -print0 2>/dev/null)
  fi
  lines=$(find "$entry" -xdev "${others[@]}" "${print[@]}" 2>/dev/null)
  if [ -f "$entry/.made-by-a-test" ] &&
     ! printf '%s\n' "$lines" | grep -vxF -e "d $entry" | grep -vqF -e "f $entry/.made-by-a-test "; then
    return
  fi
  [ -n "$lines" ] && printf '%s\n' "$lines"
}

# list_places [PRESENT]: the listing of the watched places. With PRESENT (the setup's), the entries
# the new rows find go into that file, one path a line, and not into the listing.
list_places() {
  local kind place rest present=${1:-}
  while read -r kind place rest; do
    # shellcheck disable=SC2086 # the patterns are words of the table (globbing is off)
    list_row "$kind" "$place" $rest
  done <<<"$WATCHED"
  if [ "$(cat "$scratch"/mode 2>/dev/null)" = strict ]; then
    for folder in "${homes[@]}" "$root/var/tmp"; do
      [ -n "$folder" ] && [ -d "$folder" ] && find "$folder" -xdev "${prune[@]}" "${print[@]}" 2>/dev/null
    done
  fi
}

strict() {
  case "${KOLM_TEST_SCRATCH_STRICT:-}" in
  1) return 0 ;;
  0) return 1 ;;
  esac
  [ "${CI:-}" = true ]
}

# When a process started: with its id, it names one process, even after the id was given again.
started() { [ -r "/proc/$1/stat" ] && sed 's/.*) //' "/proc/$1/stat" | awk '{print $20}'; }
# Whether a process has ended: no such id, or a zombie whose end nobody took (the id is not given again
# until then, but the process holds nothing).
ended() { [ ! -e "/proc/$1" ] || [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{print $1}')" = Z ]; }

# Takes away, in root's temporary folder, the holders' files of processes that are gone (another process
# now has the id, or none), as every holder does when it comes and when it lets go
# (app/OrvaneTestRootTempMountPoint.h): a test that ctest ended at its timeout could not take its own
# away. Only files of a holder's name are looked at; and a folder a test made that then holds nothing
# but its marker goes, as with its last holder (a holder that comes meanwhile keeps it, and the marker
# goes back for it).
take_away_holders_of_gone_processes() {
  local folder=$root/tmp/kolm-0 holder name process start count
  [ -d "$folder" ] && [ ! -L "$folder" ] || return 0
  while IFS= read -r -d '' holder; do
    name=${holder##*/.held-by-test-}
    IFS=- read -r process start count <<<"$name"
    if [ -z "$count" ]; then
      count=$start # the earlier form: .held-by-test-<process id>-<count>
      start=
    fi
    [[ "$name" =~ ^[0-9]+-[0-9]+(-[0-9]+)?$ ]] || continue
    if ended "$process" || { [ -n "$start" ] && [ "$(started "$process")" != "$start" ]; }; then
      rm -f -- "$holder"
    fi
  done < <(find "$folder" -mindepth 1 -maxdepth 1 -type f -name '.held-by-test-*' -print0 2>/dev/null)
  if [ -f "$folder/.made-by-a-test" ] && [ -z "$(find "$folder" -mindepth 1 -maxdepth 1 ! -name .made-by-a-test -print -quit)" ]; then
    rm -f "$folder/.made-by-a-test"
    rmdir "$folder" 2>/dev/null || { [ -d "$folder" ] && : > "$folder/.made-by-a-test"; }
  fi
}

# Takes away, in every mount of the unified control-group hierarchy, the groups of the pattern (a run's
# "kolm-test-<run>-*") whose executable has ended, deepest first; a group a process still runs in stays.
take_away_groups_of_ended_executables() {
  local pattern=$1 folder entry
  folders_of CGROUP
  for folder in "${folders[@]}"; do
    [ -d "$folder" ] || continue
    while IFS= read -r -d '' entry; do
      group_of_ended_executable "$entry" "$pattern" && find "$entry" -depth -type d -exec rmdir {} + 2>/dev/null
    done < <(find_groups "$folder" "$pattern")
  done
}

# One test run of a build tree at a time: the run is its ctest (this script's parent), noted beside the
# scratch folder from its setup to its check. True, with the other run's process in $other, while
# another run that is still going holds the folders (the run's own process may have become this one:
# a shell runs its last command in its own place).
run="$scratch.run"
another_run_going() {
  local other_start
  [ -f "$run" ] && read -r other other_start < "$run" && [ -n "${other:-}" ] && [ "$other" != "$PPID" ] &&
    [ "$other" != "$$" ] &&
    [ -n "${other_start:-}" ] && [ "$(started "$other")" = "$other_start" ]
}

case "$mode" in
setup)
  # A second run would make its scratch folders afresh under the first, whose tests would then find
  # their temporary folder gone.
  if another_run_going; then
    echo "test-scratch: another test run of this build tree is going (process $other): wait for it to end, or run the tests in another build folder" >&2
    exit 1
  fi
  # A fresh clone has no build folder until this first step of its first run.
  mkdir -p "${run%/*}" || exit 1
  echo "$PPID $(started "$PPID")" > "$run"
  # The groups the earlier run's executables left as they ended (its check named them) are that run's
  # alone, and no later executable takes them away: they go here, those of executables still going stay.
  previous=$(read_run_name "$run_file")
  [ -n "$previous" ] && take_away_groups_of_ended_executables "kolm-test-$previous-*"
  rm -rf "$scratch"
  mkdir -p "$scratch"/home/.config "$scratch"/home/.local/share "$scratch"/home/.local/state "$scratch"/home/.cache \
           "$scratch"/runtime "$scratch"/tmp || exit 1
  chmod 700 "$scratch"/runtime
  printf '%s\n' "$run_name" > "$run_file" || exit 1
  if strict; then echo strict; else echo watched; fi > "$scratch"/mode
  # The tests' TMPDIR, when it lies outside the scratch folder: made afresh, reachable by every user
  # (the tests that act as another user make their folders there), writable only by its owner.
  if [ -n "${KOLM_TEST_TMP:-}" ]; then
    rm -rf "$KOLM_TEST_TMP"
    mkdir -m 0755 "$KOLM_TEST_TMP" || exit 1
  fi
  : > "$scratch"/present.txt
  list_places "$scratch"/present.txt | LC_ALL=C sort -u > "$scratch"/before.txt
  ;;
check)
  # The check of a run whose setup was refused (ctest runs it all the same) leaves the folders to the
  # run that holds them: it would take their temporary folder away under their tests.
  if another_run_going; then
    echo "test-scratch: another test run of this build tree is going (process $other), and this run was refused: nothing checked" >&2
    exit 1
  fi
  [ -f "$scratch"/before.txt ] && [ -f "$scratch"/present.txt ] || { echo "test-scratch: no listing from the setup in $scratch" >&2; exit 1; }
  take_away_holders_of_gone_processes
  list_places | LC_ALL=C sort -u > "$scratch"/after.txt
  [ -n "${KOLM_TEST_TMP:-}" ] && rm -rf "$KOLM_TEST_TMP"
  if [ -f "$scratch.run" ] && read -r other _ < "$scratch.run" && [ "${other:-}" = "$PPID" ]; then
    rm -f "$scratch.run"
  fi
  status=0
  if ! diff -q "$scratch"/before.txt "$scratch"/after.txt >/dev/null; then
    if [ "$(cat "$scratch"/mode)" = strict ]; then
      echo "test-scratch: the test run changed the real home or /var/tmp (strict; < before, > after):" >&2
    else
      echo "test-scratch: the test run changed a place the program or its tests write to (< before, > after):" >&2
    fi
    diff "$scratch"/before.txt "$scratch"/after.txt | grep '^[<>]' | head -50 >&2
    status=1
  fi
  exit $status
  ;;
name)
  [ -n "$run_name" ] && exit 0
  run_name=$(new_run_name) || { echo "test-scratch: cannot make the run's name (/dev/urandom)" >&2; exit 1; }
  mkdir -p "$scratch" && printf '%s\n' "$run_name" > "$run_file"
  ;;
*)
  echo "usage: $0 setup|check|name SCRATCH [EXCLUDED...]" >&2
  exit 2
  ;;
esac
