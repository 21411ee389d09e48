#!/usr/bin/env bash
# The check of test-scratch.sh on places of its own (a home, /tmp, /var/tmp and /run/user under
# SCRATCH): a run that writes only into the excluded folder and the scratch folders passes; a write
# where the program or its tests would write fails the check in either mode and is named; a write
# elsewhere in the home or /var/tmp, as any other program on a desktop makes, passes the default check
# and fails the strict one.
set -uo pipefail
script="$(dirname "$0")/test-scratch.sh"
root=${1:?usage: test-scratch-test.sh SCRATCH}
fs=$root/fs
h=$root/home
scratch=$root/scratch
uid=$(id -u)
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR KOLM_TEST_TMP KOLM_TEST_SCRATCH_STRICT
export HOME=$h KOLM_TEST_SCRATCH_ROOT_FOR_TESTING=$fs
# The control groups of the run's test executables carry the run's name ("kolm-test-<run>-<pid>"), which
# its setup makes and keeps in the scratch folder: this_run, once the setup ran. A name that stands for
# the build tree's path (as runs were once named) is shared by every tree at that path, in another
# mount namespace, a container or a copy of the machine: such a group is no evidence of this run, even
# with that name in KOLM_TEST_RUN, where the build once handed it to the check.
path_name=selftest0run
export KOLM_TEST_RUN=$path_name
this_run() { cat "$scratch/run-id"; }
# One XDG variable set, so that both the variable and the home's default are followed.
export XDG_STATE_HOME=$root/state
failures=0
other_words_history=(.bash_history)
# KOLM_TEST_SCRATCH_SELFTEST_BELOW_MNT=N: this is the N-th copy of this script run with its build tree
# below /mnt (the case at the end); a copy runs only the cases on the machine's own places, and the
# first copy runs that case once more, now from a build tree that already lies below /mnt.
below_mnt=${KOLM_TEST_SCRATCH_SELFTEST_BELOW_MNT:-0}
machine_only=
[ "$below_mnt" = 0 ] || machine_only=1

# Fresh places as a user's would be: a few files of other programs, and an entry the program
# registered earlier (it may be removed by a run, which the check must see).
fresh_places() {
  rm -rf "$root"
  mkdir -p "$h/sub" "$h/.config" "$h/.cache" "$h/.local/share/applications" "$XDG_STATE_HOME" "$root/excluded" \
           "$fs/tmp" "$fs/var/tmp" "$fs/run/user/$uid"
  # A control group an earlier executable left before the run: not this run's.
  mkdir -p "$fs/sys/fs/cgroup/user.slice/kolm-test-$path_name-${gone:-1}"
  echo kept > "$h/sub/kept.txt"
  echo old > "$h/changed.txt"
  printf '[Desktop Entry]\nX-Orvane-Registered=true\n' > "$h/.local/share/applications/com.velmar.demo.desktop"
}

# judge CASE STATUS EXPECTED NAMED UNNAMED: the case passed when the check ended with EXPECTED and its
# account ($root.out) names every word of the array NAMED and none of the array UNNAMED.
judge() {
  local case=$1 status=$2 expected=$3 word
  local -n named_words=$4 unnamed_words=$5
  local wrong=()
  [ "$status" = "$expected" ] || wrong+=("status $status, not $expected")
  for word in "${named_words[@]}"; do
    grep -qF -- "$word" "$root.out" || wrong+=("'$word' not named")
  done
  for word in "${unnamed_words[@]}"; do
    ! grep -qF -- "$word" "$root.out" || wrong+=("'$word' named")
  done
  if [ ${#wrong[@]} -gt 0 ]; then
    echo "FAILED ($case): ${wrong[*]}; the check said:"
    cat "$root.out"
    failures=$((failures + 1))
  fi
}

# run_case MODE EXPECTED COMMAND NAMED UNNAMED: in MODE (watched, strict, ci: CI=true as the CI sets
# it, ci-watched: the same told otherwise), sets up, runs COMMAND, checks, and expects status
# EXPECTED, every word of the array NAMED in the check's account and none of the array UNNAMED.
run_case() {
  local mode=$1 expected=$2 command=$3
  [ -z "$machine_only" ] || return 0
  fresh_places
  (
    case "$mode" in
    watched) export KOLM_TEST_SCRATCH_STRICT=0 CI=false ;;
    strict) export KOLM_TEST_SCRATCH_STRICT=1 ;;
    ci) export CI=true ;;
    ci-watched) export CI=true KOLM_TEST_SCRATCH_STRICT=0 ;;
    esac
    "$script" setup "$scratch" "$root/excluded" || exit 3
    eval "$command" || exit 3
    "$script" check "$scratch" "$root/excluded"
  ) > "$root.out" 2>&1
  judge "$mode" $? "$expected" "$4" "$5"
}

# Each list: "command|the word the check names" per line; the commands of a list run together.
commands() { local -n list=$1; local line; for line in "${list[@]}"; do printf '%s && ' "${line%%|*}"; done; echo true; }
words() { local -n list=$1 into=$2; local line; into=(); for line in "${list[@]}"; do into+=("${line##*|}"); done; }
none=()

# A process that goes on for the whole self-test, to stand for the holder of a test still going, and the
# start time that names it; and one that is gone.
sleep 3600 &
live=$!
live_start=$(sed 's/.*) //' "/proc/$live/stat" | awk '{print $20}')
sh -c 'exit 0' &
gone=$!
wait "$gone"
# And one that ended but whose parent never takes its end (a test killed at its timeout whose parent
# went too, under an init that reaps nothing): a zombie still shows its id and start time.
# Its parent is a program that never takes a child's end: a shell takes that of a child that ended
# before its next command (dash before its exec, when the child was quick), and the child was gone.
zombie_file=$(mktemp)
perl -e 'my $child = fork() // die "fork: $!"; exit 0 if $child == 0;
         open(my $out, ">", $ARGV[0]) or die "$ARGV[0]: $!"; print $out $child; close($out); sleep 3600' "$zombie_file" &
zombie_parent=$!
until [ -s "$zombie_file" ]; do sleep 0.05; done
zombie=$(cat "$zombie_file")
rm -f "$zombie_file"
for _ in $(seq 200); do
  [ "$(sed 's/.*) //' "/proc/$zombie/stat" 2>/dev/null | awk '{print $1}')" != Z ] || break
  sleep 0.05
done
if [ "$(sed 's/.*) //' "/proc/$zombie/stat" 2>/dev/null | awk '{print $1}')" != Z ]; then
  echo "FAIL: the child $zombie that ended is no zombie after 10 s" >&2
  kill "$live" "$zombie_parent" 2>/dev/null
  exit 1
fi
zombie_start=$(sed 's/.*) //' "/proc/$zombie/stat" | awk '{print $20}')

# What the tests may write: their scratch folders and the build tree, and the other runs' own TMPDIRs.
# The control group of a test executable of this run still going is its own; a group of another run is
# that run's, the group of an executable that ended among them (its run's check judges it): another
# build tree's, or a tree's at this same path in a sibling slice (a container's); and so is one of an
# executable outside any run.
# What other work beside the run makes is not judged either: root's temporary folder made and held by
# another build tree's test run (its marker, its holders naming that run's scratch folder, a holder
# being made that names none yet), and the benchmarks' scratch folders.
ours=(
  "echo ours > $root/excluded/build-output.txt|"
  "echo log > $scratch/tmp/orvane-log.txt|"
  "echo settings > $scratch/home/.config/settings.txt|"
  "mkdir -p $fs/tmp/kolm-tests-0123456789ab/x && echo x > $fs/tmp/kolm-tests-0123456789ab/x/orvane-log.txt|"
  "mkdir $fs/tmp/kolm-0 && touch $fs/tmp/kolm-0/.made-by-a-test|"
  "echo /elsewhere/build/test-scratch > $fs/tmp/kolm-0/.held-by-test-$live-$live_start-0 && touch $fs/tmp/kolm-0/.held-by-test-$live-$live_start-1|"
  "mkdir -p $fs/var/tmp/kolm-bench-wizard_bench-Ab12Cd/child/home && echo x > $fs/var/tmp/kolm-bench-wizard_bench-Ab12Cd/child/home/f|"
  "mkdir -p $fs/tmp/kolm-bench-patchbench-Cd34Ef && echo x > $fs/tmp/kolm-bench-patchbench-Cd34Ef/tree|"
  "mkdir -p $fs/sys/fs/cgroup/system.slice/kolm-test-\$(this_run)-$live/user.slice|"
  "mkdir -p $fs/sys/fs/cgroup/system.slice/kolm-test-0ther0run-$gone/user.slice|"
  "mkdir -p $fs/sys/fs/cgroup/machine.slice/container.scope/kolm-test-$path_name-$gone/user.slice|"
  "mkdir -p $fs/sys/fs/cgroup/user.slice/kolm-test-0ther0run-$live|"
  "mkdir -p $fs/sys/fs/cgroup/kolm-test-$gone|"
)
[ "$uid" = 0 ] && ours+=("chown -R 4242 $fs/tmp/kolm-tests-0123456789ab $fs/var/tmp/kolm-bench-wizard_bench-Ab12Cd|")

# Where the program or its tests would write; and the control group of a test executable that ended.
program_writes=(
  "mkdir $h/.config/com.example.product && echo r > $h/.config/com.example.product/orvane-settings.dat|com.example.product"
  "mkdir $h/.config/any.bundle && touch $h/.config/any.bundle/orvane-settings.dat.lock|any.bundle/orvane-settings.dat.lock"
  "mkdir $h/.config/com.velmar.demo|.config/com.velmar.demo"
  "mkdir -p $h/.local/state/com.velmar.demo && echo l > $h/.local/state/com.velmar.demo/orvane-log.txt|state/com.velmar.demo/orvane-log.txt"
  "mkdir -p $XDG_STATE_HOME/com.example.x && echo l > $XDG_STATE_HOME/com.example.x/orvane-log.txt|$XDG_STATE_HOME/com.example.x"
  "mkdir -p $h/.cache/orvane-Ab12Cd/copy && echo p > $h/.cache/orvane-Ab12Cd/copy/orvane-patcher|copy/orvane-patcher"
  "mkdir $fs/run/user/$uid/orvane-Cd34Ef|orvane-Cd34Ef"
  "printf 'X-Orvane-Registered=true\n' > $h/.local/share/applications/com.example.x.desktop|com.example.x.desktop"
  "rm $h/.local/share/applications/com.velmar.demo.desktop|com.velmar.demo.desktop"
  "mkdir $h/Library|Library"
  "mkdir $h/backups && echo b > $h/backups/_opt_product_file|_opt_product_file"
  "mkdir $fs/var/tmp/orvane-Zx81Qa|orvane-Zx81Qa"
  "mkdir -p $fs/tmp/kolm-0 && echo l > $fs/tmp/kolm-0/orvane-log.txt|kolm-0/orvane-log.txt"
  "echo $scratch > $fs/tmp/kolm-0/.held-by-test-$live-$live_start-2|.held-by-test-$live-$live_start-2"
  "echo $scratch > $fs/tmp/kolm-0/.held-by-test-1x|.held-by-test-1x"
  "mkdir -p $fs/sys/fs/cgroup/left.slice/kolm-test-\$(this_run)-$gone/user.slice|left.slice/kolm-test-"
)
# The users the tests act as, writing anywhere in the home, /var/tmp or /tmp.
[ "$uid" = 0 ] && program_writes+=(
  "touch $h/sub/by-4242.txt && chown 4242 $h/sub/by-4242.txt|by-4242.txt"
  "mkdir $fs/var/tmp/by-4545 && chown 4545 $fs/var/tmp/by-4545|by-4545"
  "touch $fs/tmp/by-nobody && chown nobody $fs/tmp/by-nobody|by-nobody"
)

# What other programs write meanwhile.
other_writes=(
  "echo ls >> $h/.bash_history|.bash_history"
  "mkdir -p $h/.cache/browser/entries && echo c > $h/.cache/browser/entries/a|browser/entries"
  "echo '[FileDialog]' > $h/.config/QtProject.conf|QtProject.conf"
  "echo newer >> $h/changed.txt|changed.txt"
  "rm $h/sub/kept.txt|kept.txt"
  "printf '[Desktop Entry]\n' > $h/.local/share/applications/editor.desktop|editor.desktop"
  "echo swap > $fs/var/tmp/editor-swap|editor-swap"
)
words program_writes program_words
words other_writes other_words

# The tests' own writes pass either check.
run_case watched 0 "$(commands ours)" none none
run_case strict 0 "$(commands ours)" none none
# The default check: every write of the program or its tests is named, none of the other programs'.
run_case watched 1 "$(commands ours) && $(commands program_writes) && $(commands other_writes)" program_words other_words
run_case watched 0 "$(commands other_writes)" none none
# The strict check names the other programs' writes too.
run_case strict 1 "$(commands other_writes)" other_words none
run_case strict 1 "$(commands program_writes)" program_words none
# The CI turns the strict check on (CI=true) unless told otherwise.
run_case ci 1 "echo ls >> $h/.bash_history" other_words_history none
run_case ci-watched 0 "echo ls >> $h/.bash_history" none none

# A test that ctest ended at its timeout leaves its holder of root's temporary folder, and the folder
# its test made: before it judges, the check takes away the holders of processes that are gone (this
# run's and other runs'), and the folder once its marker alone is left. A holder of a process still
# going stays, with the folder.
if [ -z "$machine_only" ]; then
  k=$fs/tmp/kolm-0
  timed_out=(
    "mkdir $k && touch $k/.made-by-a-test|"
    "echo $scratch > $k/.held-by-test-$gone-$live_start-0|"
    "echo $scratch > $k/.held-by-test-$live-1-0|"
    "echo $scratch > $k/.held-by-test-$gone-3|"
    "echo /elsewhere/build/test-scratch > $k/.held-by-test-$gone-5-1|"
    "echo $scratch > $k/.held-by-test-$zombie-$zombie_start-0|"
  )
  # expect_entries CASE PRESENT... -- ABSENT...: after the case's check, in root's temporary folder (an
  # empty name stands for the folder itself).
  expect_entries() {
    local case=$1 name wrong=() present=1
    shift
    for name in "$@"; do
      if [ "$name" = -- ]; then present=0; continue; fi
      if [ $present = 1 ] && [ ! -e "$k/$name" ]; then wrong+=("$name is gone"); fi
      if [ $present = 0 ] && [ -e "$k/$name" ]; then wrong+=("$name is still there"); fi
    done
    if [ ${#wrong[@]} -gt 0 ]; then
      echo "FAILED ($case): ${wrong[*]}; root's temporary folder holds: $(ls -A "$k" 2>&1 | tr '\n' ' ')"
      failures=$((failures + 1))
    fi
  }
  run_case watched 0 "$(commands timed_out)" none none
  expect_entries "holders of gone processes" -- .held-by-test-$gone-$live_start-0 .held-by-test-$live-1-0 \
    .held-by-test-$gone-3 .held-by-test-$gone-5-1 .held-by-test-$zombie-$zombie_start-0 .made-by-a-test ""
  run_case watched 0 "$(commands timed_out) && echo /elsewhere/build/test-scratch > $k/.held-by-test-$live-$live_start-0" none none
  expect_entries "beside a holder of a process still going" .held-by-test-$live-$live_start-0 .made-by-a-test -- \
    .held-by-test-$gone-$live_start-0 .held-by-test-$live-1-0 .held-by-test-$gone-3 .held-by-test-$gone-5-1
fi

# The check as the suite runs it, on the machine's own /tmp, /var/tmp, /run/user and home (no
# stand-in for "/"): in a mount namespace of its own (root's, or a user namespace's where only that is
# allowed), the places of fs and the home h are laid over them, so nothing real is written.
machine=()
if unshare --mount --propagation private true 2>/dev/null; then
  machine=(unshare --mount --propagation private)
elif unshare --mount --map-root-user --propagation private true 2>/dev/null; then
  machine=(unshare --mount --map-root-user --propagation private)
fi
# The spare folder: the first of these that exists and holds neither these places nor the script, since
# the tmpfs laid over it hides everything below it (a build tree below /mnt, where many CI machines
# keep their work, among them).
spare=
for folder in /mnt /media /srv /opt; do
  [ -d "$folder" ] || continue
  for held in "$(realpath -m "$root")" "$(realpath -m "$script")"; do
    case "$held/" in "$folder"/*) continue 2 ;; esac
  done
  spare=$folder
  break
done
# The machine's control groups are laid over with empty folders too: the suite's other test executables
# make and take away their scratch groups there while this runs, and the groups row has cases of its own.
# run_machine_case EXPECTED BEFORE COMMAND NAMED UNNAMED: as run_case in the default mode, with
# BEFORE run ahead of the setup. With machine_run_user=absent, the machine has no /run/user (a
# container or a CI image without a login manager): an empty folder is laid over /run.
run_machine_case() {
  local expected=$1 before=$2 command=$3
  fresh_places
  local inner
  # The build tree, and so these places and the script, may lie below /tmp or the home that are laid
  # over: first they are reached through a folder of the namespace's own (a tmpfs on the spare folder,
  # which holds neither), and the places are laid over the machine's from there.
  inner=$(printf 'spare=%q
                  mount -t tmpfs none "$spare" && mkdir "$spare/root" && touch "$spare/script" &&
                    mount --bind %q "$spare/root" && mount --bind %q "$spare/script" || exit 3
                  r=$spare/root
                  export HOME="$r/home" XDG_STATE_HOME="$r/state"
                  mount --bind "$r/fs/tmp" /tmp && mount --bind "$r/fs/var/tmp" /var/tmp || exit 3
                  if [ %q = absent ]; then mount -t tmpfs none /run || exit 3; fi
                  if [ -d /run/user ]; then
                    mkdir -p "$r/fs/run/user" && mount --bind "$r/fs/run/user" /run/user && mkdir -p /run/user/$(id -u) || exit 3
                  fi
                  mount --bind "$r/home" "$(getent passwd "$(id -u)" | cut -d: -f6)" || exit 3
                  for point in $(awk '"'"'/ - cgroup2 / {print $5}'"'"' /proc/self/mountinfo); do
                    mount -t tmpfs none "$point" || exit 3
                  done
                  %s || exit 3
                  bash "$spare/script" setup "$r/scratch" "$r/excluded" || exit 3
                  %s || exit 3
                  bash "$spare/script" check "$r/scratch" "$r/excluded"' \
                 "$spare" "$root" "$script" "$machine_run_user" "$before" "$command")
  (
    unset KOLM_TEST_SCRATCH_ROOT_FOR_TESTING
    export KOLM_TEST_SCRATCH_STRICT=0 CI=false
    "${machine[@]}" bash -c "$inner"
  ) > "$root.out" 2>&1
  judge "machine, /run/user $machine_run_user" $? "$expected" "$4" "$5"
}
if [ ${#machine[@]} -gt 0 ] && [ -n "$spare" ]; then
  # A private temporary folder made during the run (the one of the running user and root's, which a
  # root instance acting for a user writes its log into) and root's copy of the program in /var/tmp.
  machine_writes=(
    'mkdir -p /tmp/kolm-$(id -u) && echo l > /tmp/kolm-$(id -u)/orvane-patcher.log|orvane-patcher.log'
    'mkdir -p /tmp/kolm-0|/tmp/kolm-0'
    'mkdir /var/tmp/orvane-Qw12Er|/var/tmp/orvane-Qw12Er'
  )
  words machine_writes machine_words
  kept_words=(kolm-4545)
  for machine_run_user in present absent; do
    run_machine_case 1 true "$(commands machine_writes)" machine_words none
    # Such a folder that was there before the run is the user's, which other programs write into too.
    run_machine_case 0 "mkdir /tmp/kolm-4545 && echo old > /tmp/kolm-4545/old.log" \
      "echo more >> /tmp/kolm-4545/old.log && touch /tmp/kolm-4545/new.log" none kept_words
  done
elif [ ${#machine[@]} -gt 0 ]; then
  echo "test-scratch-test: each of /mnt /media /srv /opt is missing or holds $root or $script; the check on the machine's own places is not tried"
else
  echo "test-scratch-test: no mount namespace here; the check on the machine's own places is not tried"
fi

# Each setup names its run afresh (letters and digits, never the name before), and takes away the groups
# that executables of the run before it left as they ended; the group of one of its executables still
# going stays, as do the groups of any other run.
if [ -z "$machine_only" ]; then
  fresh_places
  unset KOLM_TEST_TMP
  "$script" setup "$scratch" "$root/excluded" >/dev/null 2>&1
  first_run=$(this_run)
  c=$fs/sys/fs/cgroup
  left=(system.slice/kolm-test-$first_run-$gone system.slice/kolm-test-$first_run-$zombie)
  kept=(system.slice/kolm-test-$first_run-$live machine.slice/kolm-test-$path_name-$gone kolm-test-0ther0run-$gone)
  for group in "${left[@]}" "${kept[@]}"; do mkdir -p "$c/$group/user.slice/user-7.slice"; done
  "$script" setup "$scratch" "$root/excluded" > "$root.out" 2>&1
  second_run=$(this_run)
  wrong=()
  [[ "$first_run" =~ ^[A-Za-z0-9]{17,32}$ ]] || wrong+=("the first run's name '$first_run'")
  [[ "$second_run" =~ ^[A-Za-z0-9]{17,32}$ ]] && [ "$second_run" != "$first_run" ] ||
    wrong+=("the second run's name '$second_run' after '$first_run'")
  for group in "${left[@]}"; do [ ! -e "$c/$group" ] || wrong+=("$group stayed"); done
  for group in "${kept[@]}"; do [ -d "$c/$group/user.slice/user-7.slice" ] || wrong+=("$group went"); done
  if [ ${#wrong[@]} -gt 0 ]; then
    echo "FAILED (a new run's setup): ${wrong[*]}; it said:"
    cat "$root.out"
    failures=$((failures + 1))
  fi
fi

# A second run of the same build tree while the first is going is refused before it touches the first
# one's folders, and so is its check, which ctest runs all the same; once the first has ended, a run
# goes ahead.
if [ -z "$machine_only" ]; then
  fresh_places
  export KOLM_TEST_TMP="$root/run-tmp"
  "$script" setup "$scratch" "$root/excluded" >/dev/null 2>&1
  echo first > "$scratch/tmp/in-use.txt"
  echo first > "$KOLM_TEST_TMP/in-use.txt"
  sleep 60 &
  first=$!
  echo "$first $(sed 's/.*) //' "/proc/$first/stat" | awk '{print $20}')" > "$scratch.run"
  if "$script" setup "$scratch" "$root/excluded" > "$root.out" 2>&1 || ! grep -q "another test run" "$root.out" ||
     [ ! -f "$scratch/tmp/in-use.txt" ]; then
    echo "FAILED (second run): a setup beside a running test run was not refused, or wiped its folders; it said:"
    cat "$root.out"
    failures=$((failures + 1))
  fi
  if "$script" check "$scratch" "$root/excluded" > "$root.out" 2>&1 || [ ! -f "$KOLM_TEST_TMP/in-use.txt" ]; then
    echo "FAILED (second run's check): the check of a refused run passed, or took the first run's temporary folder away; it said:"
    cat "$root.out"
    failures=$((failures + 1))
  fi
  kill "$first" 2>/dev/null
  wait "$first" 2>/dev/null
  if ! "$script" setup "$scratch" "$root/excluded" > "$root.out" 2>&1; then
    echo "FAILED (after the first run): the setup was refused; it said:"
    cat "$root.out"
    failures=$((failures + 1))
  fi
fi

# The first run of a fresh clone, whose build folder is not there yet: its setup makes it, notes the
# run beside the scratch folder and says nothing else.
if [ -z "$machine_only" ]; then
  fresh_places
  unset KOLM_TEST_TMP
  fresh=$root/fresh-build/scratch
  if ! "$script" setup "$fresh" "$root/excluded" > "$root.out" 2>&1 || [ ! -s "$fresh.run" ] ||
     grep -v '^\(watched\|strict\)$' "$root.out" | grep -q .; then
    echo "FAILED (a fresh build folder): the setup did not note its run, or complained; it said:"
    cat "$root.out"
    failures=$((failures + 1))
  fi
  # The configuration names a run for an executable started by hand before the first run, and keeps
  # the name a setup made.
  named=$root/configured-build/scratch
  set_up_name=$(cat "$fresh/run-id" 2>/dev/null)
  "$script" name "$named" > "$root.out" 2>&1 && first_name=$(cat "$named/run-id" 2>/dev/null) &&
    "$script" name "$named" >> "$root.out" 2>&1 && "$script" name "$fresh" >> "$root.out" 2>&1
  if ! [[ "${first_name:-}" =~ ^[A-Za-z0-9]{17,32}$ ]] || [ "$(cat "$named/run-id")" != "$first_name" ] ||
     [ -z "$set_up_name" ] || [ "$(cat "$fresh/run-id")" != "$set_up_name" ]; then
    echo "FAILED (the configuration's name): '${first_name:-}', then '$(cat "$named/run-id" 2>&1)'; the setup's" \
         "'$set_up_name', then '$(cat "$fresh/run-id" 2>&1)'; it said:"
    cat "$root.out"
    failures=$((failures + 1))
  fi
fi

# The machine cases again with the build tree below /mnt, where many CI machines keep their work: in
# a mount namespace of its own a tmpfs stands for /mnt, and a copy of the scripts runs from a folder
# below it on places below it. The folder of the copy may itself lie below /mnt (so it does for the
# first copy, which runs this case again), where the tmpfs would hide it: the tmpfs is made and the
# folder bound into it at a place inside that folder, and only then moved over /mnt. The move is kept
# out of the machine's table of mounts (-n): a user's namespace may not write it, and mount would call
# the move it made a failure.
if [ ${#machine[@]} -gt 0 ] && [ "$below_mnt" -lt 2 ] && [ -d /mnt ]; then
  nested=$root.below-mnt
  rm -rf "$nested"
  mkdir -p "$nested/cmake" "$nested/stage" && cp "$script" "$0" "$nested/cmake/" || failures=$((failures + 1))
  "${machine[@]}" bash -c 'mount -t tmpfs none "$1/stage" && mkdir "$1/stage/build" &&
                             mount --bind "$1" "$1/stage/build" && mount -n --move "$1/stage" /mnt || exit 3
                           KOLM_TEST_SCRATCH_SELFTEST_BELOW_MNT=$2 \
                             bash /mnt/build/cmake/test-scratch-test.sh /mnt/build/test-scratch-selftest' \
    below-mnt "$nested" $((below_mnt + 1)) > "$root.out" 2>&1
  status=$?
  if [ $status != 0 ]; then
    echo "FAILED (the build tree below /mnt, copy $((below_mnt + 1))): status $status; it said:"
    cat "$root.out"
    failures=$((failures + 1))
  fi
  rm -rf "$nested"
fi

kill "$live" "$zombie_parent" 2>/dev/null
wait "$live" "$zombie_parent" 2>/dev/null
rm -rf "$root" "$root.out"
[ $failures = 0 ]
