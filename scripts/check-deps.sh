#!/usr/bin/env bash
# Fails when the build in BUILD_DIR (default build/) uses a package that no set-up step installs:
# a package put on this machine by hand would otherwise hide a fresh machine's failure. Every
# header the objects included (CMake's dependency files) and every library on the link lines
# must come from a package that `scripts/setup.sh --test` names, from one those depend on, or
# from an essential package.
#   check-deps.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -d "$build/CMakeFiles" ] || { echo "check-deps: no build in $build" >&2; exit 2; }

mapfile -t named < <(bash scripts/setup.sh --test --list | sort -u)
# What the named packages bring with them, and what every Debian system has.
provided=$(
    {
        printf '%s\n' "${named[@]}"
        apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
            --no-replaces --no-enhances "${named[@]}" 2>/dev/null | grep -v '^ ' | sed 's/:.*$//'
        dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' |
            awk '$2 == "yes" || $3 == "required" { print $1 }'
    } | sort -u
)

# The system files the build read: headers from the compiler's dependency files (an object's
# `.o.d`, gathered into compiler_depend.make by a later build), libraries from the link lines,
# each resolved through its symbolic links as well, since a package may own either name.
mapfile -t files < <(
    {
        find "$build" \( -name '*.o.d' -o -name compiler_depend.make \) -exec cat {} + |
            grep -o '/usr/[^ :\\]*'
        find "$build" -name link.txt -exec cat {} + | tr ' ' '\n' | grep '^/usr/'
    } | sort -u
)
((${#files[@]})) || { echo "check-deps: $build lists no system file; build it first" >&2; exit 2; }

declare -A owner_of=()
while IFS= read -r line; do
    # "package[:arch][, package…]: /path"
    packages=${line%%: /*}
    path=${line#*: }
    owner_of[$path]=$packages
done < <(
    {
        printf '%s\n' "${files[@]}"
        printf '%s\n' "${files[@]}" | xargs -r realpath -e 2>/dev/null
    } | sort -u | xargs -r dpkg -S 2>/dev/null | grep -v '^diversion by'
)

declare -A missing=()
for path in "${!owner_of[@]}"; do
    IFS=', ' read -r -a owners <<<"${owner_of[$path]}"
    found=false
    for package in "${owners[@]}"; do
        package=${package%%:*}
        grep -qxF "$package" <<<"$provided" && found=true
    done
    $found || missing[${owners[0]%%:*}]+="${missing[${owners[0]%%:*}]:+ }$path"
done

if ((${#missing[@]})); then
    for package in $(printf '%s\n' "${!missing[@]}" | sort); do
        read -r -a used <<<"${missing[$package]}"
        echo "check-deps: the build uses package $package (e.g. ${used[0]}), which scripts/setup.sh does not install" >&2
    done
    exit 1
fi
echo "check-deps: every package the build in $build uses is installed by scripts/setup.sh (${#files[@]} files checked)"
