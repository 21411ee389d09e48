#!/bin/bash
# A benchmark run as root leaves nothing in root's places:
#   roots-places-test.sh <wizard_bench> <scratch folder>
#
# wizard_bench's demo installation, run as root on a target that is root's through and through, is
# the road on which the program registers the demo in /usr/local/share/applications and keeps its log
# in /tmp/kolm-0. The benchmark is run here in a mount namespace of this script's own, with a scratch
# folder standing for /usr/local/share, so that even a benchmark that wrote there would not leave it
# on the machine; that folder must be as empty after the run as before, and /tmp/kolm-0 must hold
# nothing new but the marks of the runs that hold it as a mount point. The benchmark's own scratch
# folder ($TMPDIR) lies in a folder of root's alone, as root's installations do.
set -u
bench=$1
scratch=$2
[ "$(id -u)" = 0 ] || { echo "roots-places-test: the root road needs root; skipped"; exit 77; }
[ -x "$bench" ] || { echo "roots-places-test: no benchmark at $bench"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/share" "$scratch/bench-tmp" || exit 1
chmod 0755 "$scratch" "$scratch/share" && chmod 0700 "$scratch/bench-tmp" || exit 1

# What /tmp/kolm-0 holds, without the marks of its holders.
root_tmp() { ls -A /tmp/kolm-0 2>/dev/null | grep -v -e '^\.held-by-test-' -e '^\.made-by-a-test$' | sort; }
before=$(root_tmp)

unshare --mount --propagation private /bin/bash -c '
  mount --bind "$1/share" /usr/local/share || exit 1
  TMPDIR="$1/bench-tmp" KOLM_BENCH_ROUNDS=1 exec "$2" --benchmark_filter=BM_DemoInstallationPeakMemory
' roots-places-test "$scratch" "$bench" >"$scratch/out.txt" 2>&1
status=$?

failures=0
fail() { echo "roots-places-test: $*"; failures=$((failures + 1)); }
[ $status = 0 ] || fail "the benchmark ended with $status"
grep -q "peak resident set, whole demo installation" "$scratch/out.txt" || fail "the benchmark installed nothing"
grep -q "ERROR OCCURRED\|error_occurred\|SKIPPED" "$scratch/out.txt" && fail "the benchmark was skipped or failed"
left=$(cd "$scratch/share" && find . -mindepth 1 | sort)
[ -z "$left" ] || fail "the benchmark left in /usr/local/share: $(tr '\n' ' ' <<<"$left")"
after=$(root_tmp)
[ "$before" = "$after" ] || fail "the benchmark changed /tmp/kolm-0: before '$before', after '$after'"
[ -z "$(ls -A "$scratch/bench-tmp")" ] || fail "the benchmark left its scratch folder: $(ls -A "$scratch/bench-tmp")"
if [ $failures != 0 ]; then
  echo "--- the benchmark's output"
  cat "$scratch/out.txt"
  exit 1
fi
rm -rf "$scratch"
echo "roots-places-test: a root run of the demo installation benchmark left nothing in root's places"
