#!/usr/bin/env bash
# The scripts as a newcomer meets them, the layout of the source in docs/contributing.md, and the
# commands every page shows:
#   scripts/scripts-test.sh SCRATCH BUILD_DIR TEST_EXECUTABLE...
# run.sh, screenshots.sh, test.sh and CI's .ci/run run from a copy of themselves in SCRATCH, beside
# stand-ins for what they call (the set-up, cmake, ctest, `id`, the tour, the test script and the
# scratch check), which write down how they were called: so the roads, the build's targets, the
# pictures' folders, what the test run says did not run and what CI runs are checked without building
# or starting anything. The layout: every top-level folder of the source, every folder inside app/ and
# bench/qt/ is named in the layout of docs/contributing.md, and so is every test executable the build
# makes (the arguments after BUILD_DIR). The commands of README.md and docs/*.md are checked against
# the build graph of BUILD_DIR: each tree they build, install or run from is configured before, each
# target they build exists, each program they run from a tree is a target built there before, and
# every script they name is there. setup.sh runs from a copy beside stand-ins for the package tools,
# as root and as a user with and without sudo.
set -uo pipefail
case "${1:-}" in
  -h|--help)
    echo "usage: scripts/scripts-test.sh SCRATCH BUILD_DIR TEST_EXECUTABLE..."
    echo "Checks the scripts, the layout in docs/contributing.md and the pages' commands (ctest's kolm_scripts)."
    exit 0 ;;
esac
source=$(cd "$(dirname "$0")/.." && pwd)
scratch=${1:?usage: scripts-test.sh SCRATCH BUILD_DIR TEST_EXECUTABLE...}
build_dir=${2:?usage: scripts-test.sh SCRATCH BUILD_DIR TEST_EXECUTABLE...}
shift 2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# --- The layout in docs/contributing.md ---
layout=$(awk '/^## Layout/{on=1; next} /^## /{on=0} on' "$source/docs/contributing.md")
folders=$(cd "$source" && git ls-files 2>/dev/null | awk -F/ 'NF > 1 {print $1 "/"} NF > 2 && ($1 == "app" || $1 == "bench") {print $1 "/" $2 "/"}' | sort -u)
[ -n "$folders" ] || folders=$(cd "$source" && find . -mindepth 1 -maxdepth 1 -type d ! -name .git ! -name 'build*' -printf '%P/\n')
for folder in $folders; do
  # A top-level folder of folders (platform/) is named by its folders.
  case "$folder" in
    */*/) name="\`$folder\`" ;;
    *) name="\`$folder" ;;
  esac
  grep -qF "$name" <<<"$layout" || fail "the layout in docs/contributing.md does not name $folder"
done
for executable in "$@"; do
  grep -qF "\`$executable\`" <<<"$layout" || fail "the layout in docs/contributing.md does not name the test executable $executable"
done

# --- Rows left out inside a passing test ---
# A row of a table that cannot run (it needs root, a tool) is a case of its own that skips with its
# reason (GTEST_SKIP in a parameterised test), so that ctest and scripts/test.sh count it: never a row
# a loop passes over with `continue`, said on the output or not at all.
if files=$(cd "$source" && git ls-files '*_test.cpp' '*_test.h' '*TestFixture.h' '*TestSupport.h' 2>/dev/null) && [ -n "$files" ]; then
  while IFS= read -r hit; do
    fail "a row left out inside a passing test (make it a row that skips): $hit"
  done < <(cd "$source" && awk '{ l[FNR] = $0 }
      FNR == 1 { delete l; l[1] = $0 }
      /continue;/ { for (i = FNR - 3; i <= FNR; i++) if (i > 0 && l[i] ~ /printf|cout <<|cerr <<|geteuid|getuid\(\) *[!=]=|!root\>|needs? root|left out|skipped row/) { print FILENAME ":" FNR; break } }' $files)
fi

# --- The commands of every page, against the build graph ---
# check_commands PAGE: the page's command blocks (lines indented by four spaces), a command at a time
# (split at "&&"), read as a shell would split them. A page is read from its top: a tree is
# configured ("cmake -S . -B DIR") before it is built, installed or run from, and a program run from
# a tree ("DIR/app/orvane-demo-service") was built there ("--target orvane-demo-service") before.
graph=$(ninja -C "$build_dir" -t targets all 2>/dev/null | sed -n 's/^\([^:/]*\): .*/\1/p' | sort -u)
[ -n "$graph" ] || fail "no build graph in $build_dir"
fuzzers=$(cd "$source" && grep -rhoE 'kolm_fuzzer\([A-Za-z0-9_]+' --include=CMakeLists.txt . | sed 's/kolm_fuzzer(//')
# A build configured without benchmarks (KOLM_BUILD_BENCHMARKS=OFF, as CI's Debug build is) has none of
# their targets: there a page's benchmark is judged by its source, one bench/<name>.cpp each.
benches=
if ! grep -q '_bench$' <<<"$graph"; then
  benches=$(cd "$source/bench" && for file in *_bench.cpp; do echo "${file%.cpp}"; done)
fi
cmake_names=$(cd "$source" && cat CMakeLists.txt cmake/*.cmake */CMakeLists.txt */*/CMakeLists.txt 2>/dev/null)
check_commands() {
  local page=$1 where command word tree target i
  local -A configured=() built=()
  local -a words
  while IFS= read -r command; do
    where="${page#"$source"/}: $command"
    read -ra words <<<"$command"
    # Assignments before the command (CC=clang, DESTDIR=...) belong to its environment.
    while [ ${#words[@]} -gt 0 ] && [[ ${words[0]} =~ ^[A-Z_]+= ]]; do words=("${words[@]:1}"); done
    [ ${#words[@]} -gt 0 ] || continue
    for word in "${words[@]}"; do
      if [[ $word =~ ^\"?(scripts/[A-Za-z0-9_.-]+) ]] && [ ! -x "$source/${BASH_REMATCH[1]}" ]; then
        fail "$where: there is no script ${BASH_REMATCH[1]}"
      fi
    done
    case "${words[0]}" in
    cmake)
      case "${words[1]:-}" in
      -S)
        for ((i = 0; i < ${#words[@]}; i++)); do
          [ "${words[i]}" != -B ] || configured[${words[i + 1]:-}]=1
          if [[ ${words[i]} =~ ^-D([A-Z_]+)= ]] && [[ ${BASH_REMATCH[1]} != CMAKE_* ]] && [[ ${BASH_REMATCH[1]} != BUILD_TESTING ]] &&
             ! grep -qw "${BASH_REMATCH[1]}" <<<"$cmake_names"; then
            fail "$where: the build knows no ${BASH_REMATCH[1]}"
          fi
        done ;;
      --build)
        tree=${words[2]:-}
        [ -n "${configured[$tree]:-}" ] || fail "$where: $tree is built before it is configured"
        for ((i = 3; i < ${#words[@]}; i++)); do
          [ "${words[i]}" = --target ] || continue
          for target in "${words[@]:i+1}"; do
            [[ $target != -* ]] || break
            grep -qxF "$target" <<<"$graph" || grep -qxF "$target" <<<"$fuzzers" || grep -qxF "$target" <<<"$benches" ||
              fail "$where: the build has no target $target"
            built[$tree]+=" $target "
          done
        done ;;
      --install)
        tree=${words[2]:-}
        [[ $tree != -* ]] && [ -n "${configured[$tree]:-}" ] || fail "$where: installs '$tree', which is no tree configured before"
        for ((i = 2; i < ${#words[@]}; i++)); do
          [ "${words[i]}" != --prefix ] || [[ ${words[i + 1]:-} != -* && -n ${words[i + 1]:-} ]] || fail "$where: --prefix without its folder"
        done ;;
      esac ;;
    ctest)
      for ((i = 1; i < ${#words[@]}; i++)); do
        case "${words[i]}" in
        -R)
          # Listed from a folder of the check's own that names the build's tests: ctest rewrites the log of
          # the folder it is pointed at, and the build's is the log of the test run this check is part of.
          listing=$scratch/ctest-listing
          mkdir -p "$listing" && printf 'subdirs("%s")\n' "$(cd "$build_dir" && pwd)" >"$listing/CTestTestfile.cmake"
          ctest --test-dir "$listing" -N -R "${words[i + 1]}" 2>/dev/null | grep -q "Total Tests: [1-9]" ||
            fail "$where: no test matches -R ${words[i + 1]}" ;;
        -L)
          # Labelled tests may be found only once their executable is built: the label is the build's.
          grep -qE "LABELS ${words[i + 1]}( |\))" <<<"$cmake_names" || fail "$where: the build gives no test the label ${words[i + 1]}" ;;
        esac
      done ;;
    */*)
      tree=${words[0]%%/*}
      target=${words[0]##*/}
      if [ -n "${configured[$tree]:-}" ] && [ -n "$target" ]; then
        [[ ${built[$tree]:-} == *" $target "* ]] || fail "$where: runs $target, which the page does not build in $tree before"
      fi ;;
    esac
  done < <(page_commands "$page")
}
# The commands of a page in its order: its command blocks' lines, and the code spans of its text that
# start as a command does (cmake, ctest, a script, a program in a tree, after any assignments).
page_commands() {
  awk '/^    [^ ]/ { sub(/^    /, ""); print; next }
       { line = $0
         while (match(line, /`[^`]+`/)) {
           span = substr(line, RSTART + 1, RLENGTH - 2); line = substr(line, RSTART + RLENGTH)
           if (span ~ /^([A-Z_]+=[^ ]* )*(cmake|ctest|scripts\/[a-z]|build[a-z-]*\/[a-z])/) print span
         } }' "$1" | sed 's/ *#.*//; s/ && /\n/g'
}
for page in "$source/README.md" "$source"/docs/*.md; do
  check_commands "$page"
done

# --- The scripts, beside stand-ins ---
rm -rf "$scratch"
mkdir -p "$scratch/repo/scripts" "$scratch/repo/docs" "$scratch/bin" "$scratch/repo/build/app" "$scratch/repo/.ci" \
         "$scratch/repo/cmake"
cp "$source/scripts/run.sh" "$source/scripts/screenshots.sh" "$source/scripts/build.sh" "$scratch/repo/scripts/"
cp "$source/.ci/run" "$scratch/repo/.ci/"
log="$scratch/calls"
cat >"$scratch/repo/scripts/setup.sh" <<EOF
#!/bin/sh
echo "setup" >>"$log"
EOF
# The stand-in cmake: a Debug build (in build/debug, as CI makes it) fails when STANDIN_DEBUG_BUILD says
# "fails", and its build step goes on for a minute when it says "slow" (its process id in debug-build.pid).
cat >"$scratch/bin/cmake" <<EOF
#!/bin/sh
echo "cmake \$*" >>"$log"
case "\$*" in
*build/debug*)
  [ "\${STANDIN_DEBUG_BUILD:-}" != fails ] || exit 1
  if [ "\${STANDIN_DEBUG_BUILD:-}" = slow ] && [ "\$1" = --build ]; then echo \$\$ >"$scratch/debug-build.pid"; exec sleep 60; fi ;;
esac
EOF
cat >"$scratch/bin/id" <<EOF
#!/bin/sh
echo "\${STANDIN_UID:-1000}"
EOF
cat >"$scratch/repo/scripts/test.sh" <<EOF
#!/bin/sh
echo "test.sh \${BUILD_DIR:-build}\${*:+ \$*}" >>"$log"
# Told to fail (STANDIN_TEST_FAILS names its build folder), it fails once a slow Debug build beside it runs.
if [ "\${STANDIN_TEST_FAILS:-}" = "\${BUILD_DIR:-build}" ]; then
  for _ in \$(seq 100); do [ ! -s "$scratch/debug-build.pid" ] || break; sleep 0.1; done
  exit 8
fi
EOF
# The scratch check: the folder it is given is made, as the real one makes it.
cat >"$scratch/repo/cmake/test-scratch.sh" <<EOF
#!/bin/sh
echo "test-scratch \$1 \$2 \$3" >>"$log"
mkdir -p "\$2"
EOF
# The tour: each call written down; its pictures command leaves the pictures the README shows. Its
# tour command says the demo is installed (in the build folder above it) and exits 0, unless
# STANDIN_TOUR says "fails" (not installed, exit 1) or "silent" (exit 0 without a word).
cat >"$scratch/repo/build/app/orvane-tour" <<EOF
#!/bin/sh
echo "tour \$*" >>"$log"
if [ "\$1" = tour ]; then
  case "\${STANDIN_TOUR:-}" in
  fails) echo "orvane-tour: the wizard ended with exit code 1 without installing the demo" >&2; exit 1 ;;
  silent) exit 0 ;;
  esac
  echo "The demo is installed in \$(cd "\$(dirname "\$0")/.." && pwd -P)/demo/install/Velmar Demo"
fi
if [ "\$1" = pictures ]; then
  while [ \$# -gt 0 ]; do
    if [ "\$1" = --pictures ]; then mkdir -p "\$2" && echo "\$2" >"\$2/installation-3-target.png" && echo "\$2" >"\$2/patch-5-progress.png"; fi
    shift
  done
fi
EOF
chmod +x "$scratch/repo/scripts/setup.sh" "$scratch/bin/cmake" "$scratch/bin/id" "$scratch/repo/build/app/orvane-tour" \
         "$scratch/repo/scripts/test.sh" "$scratch/repo/cmake/test-scratch.sh" "$scratch/repo/.ci/run"

# run SCRIPT [ARGS...]: the script in the copy, without a display unless DISPLAY is given; sets
# status, out (standard output and error) and calls (what the stand-ins were asked).
run() {
  : >"$log"
  out=$(cd "$scratch/repo" && env -u WAYLAND_DISPLAY -u LANGUAGE -u BUILD_DIR PATH="$scratch/bin:$PATH" \
          DISPLAY="${TEST_DISPLAY:-}" "$@" 2>&1)
  status=$?
  calls=$(cat "$log")
}
expect_call() { grep -qxF -- "$1" <<<"$calls" || fail "$2: no call '$1' in:
$calls"; }
expect_no_call() { ! grep -q -- "$1" <<<"$calls" || fail "$2: a call matching '$1' in:
$calls"; }

for help in --help -h; do
  run scripts/run.sh $help
  [ "$status" = 0 ] || fail "run.sh $help: exit $status, not 0: $out"
  grep -q "^usage: scripts/run.sh \[ROAD\]" <<<"$out" || fail "run.sh $help does not say its usage: $out"
  [ -z "$calls" ] || fail "run.sh $help still sets up, builds or runs: $calls"
done
# The README sends a reader to run.sh --help for the program's options, and it to the manual page.
run scripts/run.sh --help
grep -qF "man -l docs/orvane-patcher.1" <<<"$out" && [ -f "$source/docs/orvane-patcher.1" ] ||
  fail "run.sh --help does not name the manual page there is: $out"

# Every script answers --help and -h with its usage and does nothing else: run from the copy beside
# stand-ins for everything a script calls (the package tools and sudo among them), each of which
# writes down that it was called.
for standin in ctest ninja apt-get dpkg-query sudo git; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$standin" "$log" >"$scratch/bin/$standin"
  chmod +x "$scratch/bin/$standin"
done
for script in "$source"/scripts/*.sh; do
  name=${script##*/}
  cp "$script" "$scratch/repo/scripts/help-$name"
  for help in --help -h; do
    run bash "scripts/help-$name" $help
    [ "$status" = 0 ] || fail "$name $help: exit $status, not 0: $out"
    grep -q "^usage: .*$name" <<<"$(head -n 1 <<<"$out")" || fail "$name $help does not begin with its usage: $out"
    [ -z "$calls" ] || fail "$name $help does more than say its usage: $calls"
  done
  rm -f "$scratch/repo/scripts/help-$name"
done
for standin in ctest ninja apt-get dpkg-query sudo git; do rm -f "$scratch/bin/$standin"; done

run scripts/run.sh nosuch
[ "$status" = 2 ] || fail "an unknown road: exit $status, not 2"
grep -q "installation, patch, setstream, uninstall" <<<"$out" || fail "an unknown road is not answered with the roads: $out"
[ -z "$calls" ] || fail "an unknown road still sets up, builds or runs: $calls"

for road in patch setstream uninstall; do
  run scripts/run.sh "$road"
  [ "$status" != 0 ] || fail "the $road road without a display exits 0"
  grep -q "needs a display" <<<"$out" || fail "the $road road without a display does not say it needs one: $out"
  expect_no_call "^tour" "the $road road without a display"
done

run scripts/run.sh installation --start
[ "$status" != 0 ] || fail "program options without a display are dropped silently"
expect_no_call "^tour" "program options without a display"

for args in "" "installation"; do
  run scripts/run.sh $args
  [ "$status" = 0 ] || fail "run.sh $args without a display: exit $status: $out"
  expect_call "tour tour" "run.sh $args without a display"
  expect_call "cmake --build build -j$(nproc) --target orvane-tour" "run.sh $args builds only the road's targets"
  expect_no_call "^cmake --build build -j[0-9]*$" "run.sh $args builds everything"
done

TEST_DISPLAY=:99 run scripts/run.sh patch --locale de
[ "$status" = 0 ] || fail "the patch road with a display: exit $status: $out"
expect_call "tour run patch --locale de" "the patch road with a display"
TEST_DISPLAY=:99 run scripts/run.sh --start
expect_call "tour run installation --start" "program options alone with a display"

run scripts/screenshots.sh --language de "$scratch/pictures"
[ "$status" = 0 ] || fail "screenshots.sh --language de DIR: exit $status: $out"
expect_call "tour pictures --language de --pictures $scratch/pictures/de" "screenshots.sh --language de DIR"
expect_call "cmake --build build -j$(nproc) --target orvane-tour" "screenshots.sh builds only the tour"

run scripts/screenshots.sh "$scratch/pictures"
expect_call "tour pictures --language en --pictures $scratch/pictures/en" "screenshots.sh DIR (English)"
expect_call "tour pictures --language de --pictures $scratch/pictures/de" "screenshots.sh DIR (German)"
[ ! -e "$scratch/repo/docs/wizard-target-page.png" ] || fail "a user's run replaced the README's pictures"

STANDIN_UID=0 run scripts/screenshots.sh
[ "$status" = 0 ] || fail "screenshots.sh as root: exit $status: $out"
expect_call "tour pictures --language en --pictures build/screenshots/en" "screenshots.sh"
for picture in wizard-target-page:installation-3-target wizard-patch-page:patch-5-progress; do
  [ "$(cat "$scratch/repo/docs/${picture%%:*}.png" 2>/dev/null)" = "build/screenshots/en" ] ||
    fail "root's screenshots.sh did not make docs/${picture%%:*}.png from the English ${picture#*:}.png"
done

# --- The test run: ctest's status, and what did not run ---
# test.sh and its list of what did not run, beside stand-ins for the set-up, the build and ctest. The
# stand-in ctest leaves a test log as ctest writes one, with two tests that skipped themselves for one
# reason, one for another and one that ctest skipped, says which it did not run (as ctest does, a test
# that skipped itself among them), and ends with STANDIN_CTEST_STATUS.
testrun="$scratch/testrun"
mkdir -p "$testrun/scripts" "$testrun/bin"
cp "$source/scripts/test.sh" "$source/scripts/skipped-tests.sh" "$testrun/scripts/"
for standin in setup.sh check-qt-includes.sh; do printf '#!/bin/sh\n' >"$testrun/scripts/$standin"; done
printf '#!/bin/sh\necho "build.sh $*" >>"%s/calls"\n' "$testrun" >"$testrun/scripts/build.sh"
# Asked for a listing (-N), the stand-in ctest says how many tests it holds and writes no log.
cat >"$testrun/bin/ctest" <<'STANDIN'
#!/bin/bash
echo "ctest $*" >>"${0%/bin/ctest}/calls"
if [[ " $* " == *" -N "* ]]; then printf 'Test project x\n  Test #1: a.Root\n\nTotal Tests: 3\n'; exit 0; fi
log="$2/Testing/Temporary/LastTest.log"
mkdir -p "${log%/*}"
test_block() { # number name output...
  printf '%s/5 Testing: %s\n%s/5 Test: %s\nCommand: "x" "--gtest_filter=%s"\nOutput:\n%s\n' "$1" "$2" "$1" "$2" "$2" "----------"
  shift 2
  printf '%s\n' "$@"
  printf '<end of output>\nTest time =   0.01 sec\n----------\nTest Passed.\n\n'
}
{
  test_block 1 a.Root "Running main() from ./googletest/src/gtest_main.cc" "[ RUN      ] a.Root" "/src/a_test.cpp:9: Skipped" "needs root" "" "[  SKIPPED ] a.Root (0 ms)" \
    "[  SKIPPED ] 1 test, listed below:" "[  SKIPPED ] a.Root"
  test_block 2 b.Root "[ RUN      ] b.Root" "/src/b_test.cpp:3: Skipped" "needs root" "" "[  SKIPPED ] b.Root (0 ms)"
  test_block 3 c.Mount "[ RUN      ] c.Mount" "/src/c_test.cpp:7: Skipped" "mounting needs root" "" "[  SKIPPED ] c.Mount (1 ms)"
  test_block 4 d.Runs "[ RUN      ] d.Runs" "[       OK ] d.Runs (0 ms)"
  test_block 5 e_check "skipped: man is missing (Debian's man-db)"
} >"$log"
printf '100%% tests passed, 0 tests failed out of 5\n\nThe following tests did not run:\n\t  1 - a.Root (Skipped)\n\t  5 - e_check (Skipped)\n'
exit "${STANDIN_CTEST_STATUS:-0}"
STANDIN
chmod +x "$testrun"/scripts/* "$testrun/bin/ctest"
for ctest_status in 0 8; do
  out=$(cd "$testrun" && env -u BUILD_DIR PATH="$testrun/bin:$PATH" STANDIN_CTEST_STATUS=$ctest_status bash scripts/test.sh 2>&1)
  status=$?
  [ "$status" = "$ctest_status" ] || fail "test.sh ends with $status where ctest ended with $ctest_status: $out"
  expected="test.sh: 4 of 5 tests did not run (ctest lists them as not run, without their reasons):
skipped: 2 tests: needs root
skipped: 1 test: man is missing (Debian's man-db) (Skipped by ctest)
skipped: 1 test: mounting needs root"
  [ "$(tail -n 4 <<<"$out")" = "$expected" ] || fail "test.sh does not end by saying what did not run:
$out"
done
# --label-exclude: ctest leaves out the tests of those labels, the configure arguments still go to the
# build, and the script ends by saying how many it left out; without its expression it refuses.
: >"$testrun/calls"
out=$(cd "$testrun" && env -u BUILD_DIR PATH="$testrun/bin:$PATH" bash scripts/test.sh --label-exclude 'e2e|once' \
        -DCMAKE_BUILD_TYPE=Debug 2>&1)
status=$?
calls=$(cat "$testrun/calls")
[ "$status" = 0 ] || fail "test.sh --label-exclude: exit $status: $out"
expect_call "build.sh -DCMAKE_BUILD_TYPE=Debug" "test.sh --label-exclude 'e2e|once' -DCMAKE_BUILD_TYPE=Debug"
grep -qE -- "^ctest --test-dir build .*--label-exclude e2e\|once( |$)" <<<"$calls" ||
  fail "test.sh --label-exclude: ctest does not leave the labels out: $calls"
# A listing (-N) rewrites the folder's test log, which the reasons of what did not run are read from.
[[ "$(grep '^ctest' <<<"$calls" | tail -n 1)" != *" -N "* ]] ||
  fail "test.sh --label-exclude lists the tests after the run, over the run's log: $calls"
[ "$(tail -n 1 <<<"$out")" = "test.sh: 3 tests labelled e2e|once left out (--label-exclude)" ] ||
  fail "test.sh --label-exclude does not end by saying how many tests it left out: $out"
: >"$testrun/calls"
out=$(cd "$testrun" && env -u BUILD_DIR PATH="$testrun/bin:$PATH" bash scripts/test.sh --label-exclude 2>&1)
status=$?
[ "$status" = 2 ] || fail "test.sh --label-exclude without its expression: exit $status, not 2: $out"
[ ! -s "$testrun/calls" ] || fail "test.sh --label-exclude without its expression still builds or tests: $(cat "$testrun/calls")"

# --- The set-up, beside stand-ins for the package tools ---
# setup.sh runs from a copy with a PATH of stand-ins alone: dpkg-query says the packages of
# STANDIN_MISSING are not installed, `id` answers STANDIN_UID, apt-get writes down how it was called,
# and sudo (only where a case has one) lets the user in at once (STANDIN_SUDO=yes) or refuses
# (STANDIN_SUDO=no), writing down what it ran. Nothing is installed or asked for.
setup_bin="$scratch/setup-bin"
mkdir -p "$setup_bin" "$scratch/setup-sudo"
cp "$source/scripts/setup.sh" "$scratch/setup.sh"
for tool in bash env grep; do ln -s "$(command -v "$tool")" "$setup_bin/$tool"; done
cat >"$setup_bin/dpkg-query" <<'STANDIN'
#!/bin/sh
for package; do :; done
case " $STANDIN_MISSING " in *" $package "*) exit 1 ;; esac
printf 'install ok installed'
STANDIN
cat >"$setup_bin/id" <<'STANDIN'
#!/bin/sh
echo "$STANDIN_UID"
STANDIN
cat >"$setup_bin/apt-get" <<STANDIN
#!/bin/sh
echo "apt-get \$* (DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-})" >>"$log"
STANDIN
cat >"$scratch/setup-sudo/sudo" <<STANDIN
#!/bin/sh
[ "\$STANDIN_SUDO" = yes ] || { echo "Sorry, user may not run sudo." >&2; exit 1; }
[ "\$*" = "-n true" ] && exit 0
echo "sudo \$*" >>"$log"
exec "\$@"
STANDIN
chmod +x "$setup_bin"/dpkg-query "$setup_bin"/id "$setup_bin"/apt-get "$scratch/setup-sudo/sudo"
install_call="apt-get install -y -qq --no-install-recommends xdelta3 (DEBIAN_FRONTEND=noninteractive)"
# Each case: name|uid|sudo (none, yes, no)|missing packages|exit status|the install call, or none|a text
# the output holds (or nothing). Where nothing is installed, the script says so in one line of its own.
setup_cases=(
  "a user without sudo, one package missing|1000|none|xdelta3|1|none|setup: missing packages: xdelta3; installing them needs root: as root, run: apt-get install --no-install-recommends xdelta3"
  "a user whom sudo refuses|1000|no|xdelta3 netpbm|1|none|as root, run: apt-get install --no-install-recommends netpbm xdelta3"
  "a user whom sudo lets in|1000|yes|xdelta3|0|$install_call|setup: installing xdelta3"
  "root|0|none|xdelta3|0|$install_call|setup: installing xdelta3"
  "a user without sudo, nothing missing|1000|none||0|none|"
)
for row in "${setup_cases[@]}"; do
  IFS='|' read -r name uid sudo missing expected call text <<<"$row"
  path=$setup_bin
  [ "$sudo" = none ] || path="$setup_bin:$scratch/setup-sudo"
  : >"$log"
  out=$(env -i PATH="$path" STANDIN_UID="$uid" STANDIN_SUDO="$sudo" STANDIN_MISSING="$missing" \
          bash "$scratch/setup.sh" </dev/null 2>&1)
  status=$?
  calls=$(cat "$log")
  [ "$status" = "$expected" ] || fail "setup.sh, $name: exit $status, not $expected: $out"
  [ -z "$text" ] || grep -qF -- "$text" <<<"$out" || fail "setup.sh, $name: its output does not say '$text': $out"
  if [ "$call" = none ]; then
    expect_no_call "^apt-get" "setup.sh, $name"
    [ "$(grep -c . <<<"$out")" -le 1 ] || fail "setup.sh, $name: more than one line: $out"
  else
    expect_call "$call" "setup.sh, $name"
  fi
  [ "$sudo" != yes ] || expect_call "sudo apt-get update -qq" "setup.sh, $name"
done

# CI runs the README's first command without a display (whatever its own environment holds), inside the
# scratch check, before the tests; and goes no further when the demo is not reported installed. Then
# the default suite, and once it has ended the Debug build inside build/ and its suite without the
# tests labelled e2e or once, which ran in the default one.
build=$(cd "$scratch/repo" && pwd -P)/build
TEST_DISPLAY=:99 run .ci/run
[ "$status" = 0 ] || fail ".ci/run: exit $status: $out"
expected="test-scratch setup $build/run-scratch $build
setup
cmake -S . -B build -G Ninja
cmake --build build -j$(nproc) --target orvane-tour
tour tour
test-scratch check $build/run-scratch $build
test.sh build
test.sh build/debug --label-exclude e2e|once -DCMAKE_BUILD_TYPE=Debug -DKOLM_BUILD_BENCHMARKS=OFF"
[ "$calls" = "$expected" ] ||
  fail ".ci/run does not run scripts/run.sh without a display inside the scratch check before the tests, then both suites:
$calls"
# A failing default suite ends the run before the Debug build.
STANDIN_TEST_FAILS=build run .ci/run
[ "$status" != 0 ] || fail ".ci/run passes when the default suite fails"
expect_no_call "^test.sh build/debug" ".ci/run after a failed default suite"
for tour in fails silent; do
  STANDIN_TOUR=$tour run .ci/run
  [ "$status" != 0 ] || fail ".ci/run passes when the tour's installation road $tour"
  grep -q "did not report the demo installed" <<<"$out" || fail ".ci/run does not say why it failed ($tour): $out"
  expect_no_call "^test.sh" ".ci/run after a run.sh that did not report the demo installed ($tour)"
  expect_no_call "^test-scratch check" ".ci/run after a run.sh that did not report the demo installed ($tour)"
done

rm -rf "$scratch"
[ $failures = 0 ] && echo "the scripts, the layout in docs/contributing.md and the pages' commands: all checks passed"
exit $((failures > 0))
