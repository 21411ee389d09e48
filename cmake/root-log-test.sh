#!/usr/bin/env bash
# What the manual page says of root's log against what root's runs do:
#   root-log-test.sh PROGRAM PAGE
# The page's paragraph on /tmp/kolm-0/ (FILES) names the runs that end before their window and still
# write root's log there ("only one that ... writes it") and those that write none ("none other does:
# ..."). The program is run as root in each of those ways (a refused command line, --help, --version,
# --checkforpatch, no display, a refused --configfolder), each in a mount namespace of its own with a
# fresh /tmp and root's home laid over with empty folders, so that neither the machine's /tmp/kolm-0
# nor root's home is touched; a run the page names as writing must leave orvane-patcher.log there,
# every other none, and the page must name every way. Ends with 77 (skipped, naming why) without root
# or a mount namespace.
set -uo pipefail
program=${1:?usage: root-log-test.sh PROGRAM PAGE}
page=${2:?usage: root-log-test.sh PROGRAM PAGE}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if [ "$(id -u)" != 0 ]; then
  echo "skipped: root's log is written by root's runs alone: run as root" >&2
  exit 77
fi
case "$(readlink -f "$program")" in
/tmp/*)
  echo "skipped: the program lies below /tmp, which each run lays over with a fresh folder" >&2
  exit 77
  ;;
esac
root_home=$(getent passwd 0 | cut -d: -f6)
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "skipped: no mount namespace can be made here (unshare --mount)" >&2
  exit 77
fi

# The paragraph below the tag /tmp/kolm-0/, dashes unescaped, on one line.
paragraph=$(awk '/^\.(SH|PP)/{on = 0} /^\.TP/{tag = 1; next} tag {tag = 0; on = ($0 ~ /kolm\\-0\/$/); next} on' "$page" |
              sed 's/\\-/-/g; s/^\.[A-Z]* //' | tr '\n' ' ')
[ -n "$paragraph" ] || { echo "FAIL: the manual page has no paragraph on /tmp/kolm-0/" >&2; exit 1; }
writers=$(grep -oE 'only [^;.]* writes it' <<<"$paragraph" | grep -oE -- '--[a-z-]+')
others=$(grep -oE 'none other does[^.]*' <<<"$paragraph")

# way|what the page names it by|arguments (the program runs without a display in every way)
ways=(
  "a refused command line|command line|--no-such-option"
  "a refused command line (a value missing)|command line|--target"
  "--help|--help|--help"
  "--version|--version|--version"
  "--checkforpatch without a target|--checkforpatch|--checkforpatch"
  "--checkforpatch on a missing folder|--checkforpatch|--checkforpatch --target=/nonexistent/kolm-root-log"
  "no display|display|"
  "a refused --configfolder|--configfolder|--configfolder=/nonexistent/kolm-root-log"
)
for way in "${ways[@]}"; do
  IFS='|' read -r name word arguments <<<"$way"
  # shellcheck disable=SC2086 # the arguments are words of the table
  result=$(unshare --mount --propagation private -- sh -c '
      mount -t tmpfs -o mode=1777,size=16m kolm-root-log /tmp && mount -t tmpfs -o mode=0700,size=16m kolm-root-log "$1" || exit 99
      shift
      "$@" >/dev/null 2>&1
      code=$?
      if [ -e /tmp/kolm-0/orvane-patcher.log ]; then echo "wrote $code"; else echo "none $code"; fi' \
      sh "$root_home" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u SUDO_UID -u PKEXEC_UID "$program" $arguments)
  read -r wrote code <<<"$result"
  if [ -z "${code:-}" ]; then
    fail "$name: the run could not be made ($result)"
    continue
  fi
  if grep -qxF -- "$word" <<<"$writers"; then
    [ "$wrote" = wrote ] || fail "$name (exit $code) wrote no log in /tmp/kolm-0, where the manual page says it does"
  else
    grep -qF -- "$word" <<<"$others" ||
      fail "the manual page's /tmp/kolm-0/ does not say whether $name writes root's log (it $([ "$wrote" = wrote ] && echo wrote one || echo wrote none))"
    [ "$wrote" = none ] || fail "$name (exit $code) wrote a log in /tmp/kolm-0, where the manual page says it writes none"
  fi
done
[ -n "$writers" ] || fail "the manual page's /tmp/kolm-0/ names no run that ends before its window and writes the log: $paragraph"

[ $failures = 0 ] && echo "root's runs that end before their window write their log in /tmp/kolm-0 as the manual page says"
exit $((failures > 0))
