#!/usr/bin/env bash
# Installs the build into a scratch root and builds the Debian package, checks where the files
# go and what the package depends on, then starts the program from both, opens its help and
# closes it.
#   install_e2e.sh <build dir> <python3>     (CMAKE and CPACK name the tools, if not on PATH)
set -euo pipefail
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}
build=$(cd "$1" && pwd)
python=$2
driver=$(dirname "$0")/inkcalc_e2e.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

check_layout() {
    local root=$1
    [ -x "$root/usr/lib/inkcalc/inkcalc" ] || fail "no $root/usr/lib/inkcalc/inkcalc"
    [ -f "$root/usr/lib/inkcalc/tirvo.HLP" ] || fail "no help file beside the program"
    [ "$(readlink "$root/usr/bin/inkcalc")" = ../lib/inkcalc/inkcalc ] ||
        fail "usr/bin/inkcalc is not a link to ../lib/inkcalc/inkcalc"
    for file in share/applications/inkcalc.desktop share/icons/hicolor/scalable/apps/inkcalc.svg \
        share/icons/hicolor/48x48/apps/inkcalc.png; do
        [ -f "$root/usr/$file" ] || fail "no usr/$file"
    done
    grep -qx "Exec=inkcalc" "$root/usr/share/applications/inkcalc.desktop" ||
        fail "the desktop entry does not start inkcalc"
    echo "ok: layout under $root"
}

echo "== cmake --install"
DESTDIR="$work/installed" "$cmake" --install "$build" --prefix /usr >/dev/null
check_layout "$work/installed"
"$python" "$driver" --smoke --program "$work/installed/usr/bin/inkcalc"

echo "== the Debian package"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/package/inkcalc_*.deb)
echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
for library in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6; do
    dpkg-deb -f "$deb" Depends | grep -q "\b$library\b" || fail "the package does not depend on $library"
done
dpkg-deb -x "$deb" "$work/unpacked"
check_layout "$work/unpacked"
"$python" "$driver" --smoke --program "$work/unpacked/usr/bin/inkcalc"
echo "install e2e: all passed"
