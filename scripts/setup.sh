#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the project. Idempotent: when
# everything is present it only checks and returns. The X packages (a virtual display, the X test
# extension's xdotool, xwd and xprop, netpbm's converters) are for the tour, the screenshots and the
# end-to-end tests, which run the program on a display of their own; desktop-file-utils lets the
# tests check the desktop entries the program writes with desktop-file-validate. A session bus, the
# accessibility bus and a reader's library (pyatspi) let the end-to-end tests read the program from
# outside as a screen reader does, and Orca (orca, which brings speech-dispatcher's client library)
# lets them hear the program as a blind user does, through a speech server of the tests' own. xdelta3 is the yardstick of the difference and patch benchmarks,
# nginx (nginx-light) that of the HTTP server's and libxml2 that of the configuration text's: the test
# suite runs every benchmark once, and one whose yardstick is missing fails it. fusefat and dosfstools
# give the tests a FAT disk through FUSE, which keeps no modes. man-db (with groff-base) renders the
# manual page for its check, as a package's pages are checked.
set -euo pipefail
case "${1:-}" in
  -h|--help)
    echo "usage: scripts/setup.sh"
    echo "Installs the Debian 12 packages the build and the tests need that are missing (through sudo for a"
    echo "user who may use it; otherwise it names them and the command an administrator runs)."
    exit 0 ;;
esac
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libssl-dev zlib1g-dev
          openssl curl qt6-base-dev qt6-image-formats-plugins libfontconfig-dev fonts-dejavu-core fonts-liberation2
          qt6-qpa-plugins qt6-translations-l10n libxcb-cursor0 libxcb1-dev xvfb xauth xdotool x11-apps x11-utils netpbm openbox
          desktop-file-utils dbus-daemon at-spi2-core python3-pyatspi gir1.2-atspi-2.0 orca xdelta3 nginx-light libxml2-dev
          fusefat dosfstools man-db sudo weston xwayland qt6-wayland)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
# Installing needs root. A user gets there through sudo when there is one that lets them in, at once
# (a rule without a password, or one given a moment ago) or after asking on the terminal; otherwise
# the script names what is missing and the command an administrator runs, and stops.
sudo=()
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || { [ -t 0 ] && sudo -v; }; }; then
    sudo=(sudo)
  else
    echo "setup: missing packages: ${missing[*]}; installing them needs root: as root, run: apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi
echo "setup: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
