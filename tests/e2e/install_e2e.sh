#!/usr/bin/env bash
# Installs the build into a scratch root and builds the Debian package, checks where the files
# go, what the package depends on and that lintian, desktop-file-validate and appstreamcli pass
# it, then starts the program from both, opens its help and closes it.
#   install_e2e.sh <build dir> <python3>     (CMAKE and CPACK name the tools, if not on PATH)
set -euo pipefail
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}
build=$(cd "$1" && pwd)
python=$2
driver=$(dirname "$0")/inkcalc_e2e.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
metainfo=share/metainfo/org.example.inkcalc.metainfo.xml

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in lintian desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh --test installs it)"
done

check_layout() {
    local root=$1
    [ -x "$root/usr/bin/inkcalc" ] && [ ! -L "$root/usr/bin/inkcalc" ] ||
        fail "no program $root/usr/bin/inkcalc"
    [ -f "$root/usr/share/inkcalc/tirvo.HLP" ] || fail "no help file in usr/share/inkcalc"
    [ ! -e "$root/usr/lib/inkcalc" ] || fail "usr/lib/inkcalc is installed: nothing belongs there"
    for file in share/applications/inkcalc.desktop share/icons/hicolor/scalable/apps/inkcalc.svg \
        share/icons/hicolor/48x48/apps/inkcalc.png "$metainfo" share/man/man1/inkcalc.1.gz \
        share/doc/inkcalc/copyright share/doc/inkcalc/changelog.gz; do
        [ -f "$root/usr/$file" ] || fail "no usr/$file"
    done
    grep -qx "Exec=inkcalc" "$root/usr/share/applications/inkcalc.desktop" ||
        fail "the desktop entry does not start inkcalc"
    desktop-file-validate "$root/usr/share/applications/inkcalc.desktop" ||
        fail "desktop-file-validate"
    appstreamcli validate --no-net --pedantic "$root/usr/$metainfo" || fail "appstreamcli validate"
    gzip -t "$root/usr/share/man/man1/inkcalc.1.gz" "$root/usr/share/doc/inkcalc/changelog.gz" ||
        fail "a compressed file is damaged"
    echo "ok: layout under $root"
}

echo "== cmake --install"
DESTDIR="$work/installed" "$cmake" --install "$build" --prefix /usr >/dev/null
check_layout "$work/installed"
# The help is found through the program's own directory (../share/inkcalc), not a fixed path.
"$python" "$driver" --smoke --program "$work/installed/usr/bin/inkcalc"

echo "== a copy with its help beside it, as in a build tree"
mkdir "$work/beside"
cp "$work/installed/usr/bin/inkcalc" "$work/installed/usr/share/inkcalc/tirvo.HLP" "$work/beside/"
"$python" "$driver" --smoke --program "$work/beside/inkcalc"

echo "== the Debian package"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/package/inkcalc_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "$(basename "$deb"): Depends: $depends; Recommends: $recommends"
for library in libqt6widgets6 libqt6gui6 libqt6core6 libqt6svg6 libstdc++6 libtiff6 libpng16-16 \
    libjpeg62-turbo libgif7 libwebp7 libwebpdemux2; do
    grep -q "\b$library\b" <<<"$depends" || fail "the package does not depend on $library"
done
for package in qt6-translations-l10n; do
    grep -q "\b$package\b" <<<"$recommends" || fail "the package does not recommend $package"
done
dpkg-deb -f "$deb" Description | grep -q '^ *;' && fail "a description line starts with ';'"
# Any tag at all fails the test: errors, warnings, information, pedantic and experimental notes.
lintian -I -E --pedantic --fail-on error,warning,info,pedantic,experimental "$deb" ||
    fail "lintian"
echo "ok: lintian -I -E --pedantic has nothing to say"
dpkg-deb -x "$deb" "$work/unpacked"
check_layout "$work/unpacked"
"$python" "$driver" --smoke --program "$work/unpacked/usr/bin/inkcalc"
echo "install e2e: all passed"
