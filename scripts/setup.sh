#!/usr/bin/env bash
# Installs with apt-get what is missing: what building and running the program need, and with
# --test also what the tests, the benchmarks, the fuzzing and the package checks need.
# Safe to run again; asks nothing (CI runs it as root). With --list it installs nothing and prints
# the names of the packages it would make sure of, one a line (scripts/check-deps.sh reads them).
#   setup.sh [--test] [--list]
set -euo pipefail

# Building: the compiler, CMake and Qt 6 (6.4 or newer) with its SVG module (the tool icons), and
# the picture formats' own libraries. Running: Qt's Russian translations for its own dialogs,
# Nimbus Sans, an 8-point face with the metrics the fixed window layouts were drawn for, and
# Ghostscript, run as a program for PDF, PostScript and EPS pages (the tests render pages too).
packages=(
    cmake g++ make
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
    libtiff-dev libdeflate-dev libpng-dev libjpeg-dev libgif-dev libwebp-dev
    qt6-translations-l10n fonts-urw-base35 ghostscript
)
# Testing: Qt's image plugins (some tests write TIFF and WebP files with Qt's writers); Google
# Benchmark; the end-to-end tests' X server, window manager and input driver;
# clang for the fuzz targets (its runtime follows below); the Debian package's tools and checks.
test_packages=(
    qt6-image-formats-plugins
    libbenchmark-dev
    python3 xvfb xdotool openbox
    clang
    dpkg-dev file lintian desktop-file-utils appstream
)

test=false
list=false
for argument in "$@"; do
    case "$argument" in
    --test) test=true ;;
    --list) list=true ;;
    *)
        echo "usage: $0 [--test] [--list]" >&2
        exit 2
        ;;
    esac
done

sudo=""
if ! $list && [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "run as root or install sudo" >&2; exit 1; }
    sudo="sudo"
fi
updated=false

install_missing() {
    local missing=() p
    if $list; then
        printf '%s\n' "$@"
        return 0
    fi
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    echo "Installing: ${missing[*]}"
    if ! $updated; then
        $sudo apt-get update -qq
        updated=true
    fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

install_missing "${packages[@]}"
$test || exit 0
install_missing "${test_packages[@]}"

# libFuzzer and the sanitizer runtimes of the installed clang: libclang-rt-N-dev where N is its
# major version (Debian 12: clang 14). Older packagings (Ubuntu 22.04) ship them in
# libclang-common-N-dev, which clang already depends on.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]\+\).*/\1/p' | head -n 1)
[ -n "$clang_major" ] || { echo "cannot read clang's version" >&2; exit 1; }
if apt-cache show "libclang-rt-$clang_major-dev" >/dev/null 2>&1; then
    install_missing "libclang-rt-$clang_major-dev"
fi
