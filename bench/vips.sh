#!/usr/bin/env bash
# Our loading and measuring beside libvips on the same files. For each layer bench_freshload
# writes, a fresh process of ours (the file read as the program reads it, its five channels
# measured) and a fresh `vips avg` of the same file, alternating (the first of each round
# alternates too), ROUNDS times, the file's page cache warm. Both are timed from outside by
# `bench_freshload run` (wall, user, system seconds, peak resident memory from wait4). Prints the
# minimum and median wall seconds of each, the ratio of the medians (vips / ours: above 1, ours is
# faster), the peak memory of each, and the medians of our load and measure as timed inside our
# process.
#
# Usage: bench/vips.sh BUILD_DIR (built with -DINKCALC_BENCH=ON; the target bench_freshload)
#   ROUNDS=5            rounds a layer
#   SHRINK=1            the layers' sides divided by this: 1 for 20000 x 20000 and the rest as
#                       listed below; 10 for a quick check
#   INKCALC_BENCH_DIR   where the layers are written (default a new temporary folder); layers
#                       already there from a run of the same SHRINK are used again
#   KEEP=1              keep the layers at the end (else they are removed)
#   WARM_MB=0           before each process, this much memory written and freed by another one.
#                       A virtual machine that hands freed memory back to its host (such as the
#                       one of the first figures) makes the first touch of it cost up to 2 s of
#                       system time a gigabyte, and that falls on whichever contender holds more
#                       (ours holds the layer, `vips avg` streams it): 2048 takes that cost out.
# Full size, the layers take about 3.5 GB of disk. libvips's command-line tools are installed
# with apt-get when missing (as root, or through sudo without a password): the program never
# links libvips, it is only timed beside it.
set -euo pipefail
build=${1:-build}
rounds=${ROUNDS:-5}
shrink=${SHRINK:-1}
warm=${WARM_MB:-0}
program="$build/bench/bench_freshload"
if [ ! -x "$program" ]; then
    echo "no $program: configure with -DINKCALC_BENCH=ON and build the target bench_freshload" >&2
    exit 1
fi
program=$(realpath "$program")
export QT_QPA_PLATFORM=offscreen

if ! command -v vips >/dev/null; then
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo -n)
    export DEBIAN_FRONTEND=noninteractive
    echo "installing libvips-tools" >&2
    "${as_root[@]}" apt-get install -y -q libvips-tools >/dev/null \
        || { "${as_root[@]}" apt-get update -q >/dev/null \
                 && "${as_root[@]}" apt-get install -y -q libvips-tools >/dev/null; }
fi

names=(rgb-lzw.tif rgb-lzw-tiled.tif rgb-uncompressed.tif rgb-deflate.tif cmyk-lzw.tif
       plate-g4.tif plate-g4-unnamed.tif rgb.bmp layer.png layer.jpg)
side() { echo "$(($1 / shrink))x$(($2 / shrink))"; }
labels=("$(side 20000 20000) RGB TIFF, LZW + horizontal predictor, strips of 64 rows"
        "$(side 20000 20000) RGB TIFF, LZW + horizontal predictor, tiles of 256x256"
        "$(side 20000 20000) RGB TIFF, uncompressed, strips of 64 rows"
        "$(side 20000 20000) RGB TIFF, Deflate + horizontal predictor, strips of 64 rows"
        "$(side 20000 20000) CMYK TIFF, LZW (no predictor), strips of 64 rows"
        "$(side 40000 30000) 1-bit G4 TIFF plate (named Black), one strip"
        "the same plate unnamed: a 1-bit picture"
        "$(side 20000 20000) 24-bit BMP"
        "$(side 12000 9000) PNG, RGB 8-bit, zlib level 6"
        "$(side 12000 9000) JPEG, quality 90")

if [ -n "${INKCALC_BENCH_DIR:-}" ]; then
    dir=$INKCALC_BENCH_DIR
    mkdir -p "$dir"
    own_dir=0
else
    dir=$(mktemp -d)
    own_dir=1
fi
stamp="$dir/bench_freshload.shrink"
clean_up() {
    [ "${KEEP:-0}" = 1 ] && { echo "layers kept in $dir" >&2; return; }
    for name in "${names[@]}"; do rm -f "$dir/$name"; done
    rm -f "$stamp"
    [ "$own_dir" = 0 ] || rmdir "$dir"
}
trap clean_up EXIT

missing=()
if [ "$(cat "$stamp" 2>/dev/null)" != "$shrink" ]; then
    missing=("${names[@]}")
else
    for name in "${names[@]}"; do [ -f "$dir/$name" ] || missing+=("$name"); done
fi
if [ ${#missing[@]} -gt 0 ]; then
    need=$((3600 / (shrink * shrink) + 200))
    free=$(df --output=avail -m "$dir" | tail -1 | tr -d ' ')
    if [ "$free" -lt "$need" ]; then
        echo "$dir has $free MB free; the layers need about $need MB" >&2
        exit 1
    fi
    echo "writing ${missing[*]} into $dir" >&2
    rm -f "$stamp"
    "$program" make --shrink "$shrink" "$dir" "${missing[@]}" >&2
    echo "$shrink" >"$stamp"
fi

# Minimum and median of the numbers on standard input.
min_median() {
    sort -g | awk '{ v[NR] = $1 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%.3f %.3f\n", v[1], m }'
}
largest() { sort -g | tail -1; }

# Runs one contender once: appends its wall seconds and peak megabytes to its arrays, or keeps
# what it said when it failed.
run_once() {
    local who=$1 file=$2 out line failed="$1_failed"
    [ "$warm" = 0 ] || "$program" touch "$warm"
    if [ "$who" = ours ]; then
        out=$("$program" run "$program" load "$file" 2>&1) || true
    else
        out=$("$program" run vips avg "$file" 2>&1) || true
    fi
    echo "    $who: $(tr '\n' ' ' <<<"$out")" >&2
    line=$(grep '^run wall' <<<"$out" || true)
    if [ -z "$line" ] || [ "$(awk '{ print $11 }' <<<"$line")" != 0 ]; then
        # Its first words of complaint stand in the table.
        printf -v "$failed" '%s' \
            "$(grep -v '^run wall' <<<"$out" | head -1 | cut -c1-120 | tr '|' '/')"
        [ -n "${!failed}" ] || printf -v "$failed" '%s' "no result"
        return
    fi
    eval "${who}_walls+=($(awk '{ print $3 }' <<<"$line"))"
    eval "${who}_peaks+=($(awk '{ print $9 }' <<<"$line"))"
    if [ "$who" = ours ]; then
        ours_loads+=("$(step load <<<"$out")")
        ours_measures+=("$(step measure <<<"$out")")
    fi
}

# The seconds of a named step in our report.
step() {
    awk -v name="$1" '{ for (i = 1; i < NF; ++i) if ($i == name) { print $(i + 1); exit } }'
}

loads_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date '+%Y-%m-%d %H:%M')
rows=()
for i in "${!names[@]}"; do
    file="$dir/${names[$i]}"
    megabytes=$(du -m --apparent-size "$file" | cut -f1)
    cat "$file" >/dev/null
    refusal=""
    if ! loader=$(vipsheader -f vips-loader "$file" 2>&1); then
        refusal=$(head -1 <<<"$loader" | sed 's/ `.*//' | cut -c1-120 | tr '|' '/')
        loader="cannot load"
    fi
    echo "${labels[$i]} ($megabytes MB, vips: $loader," \
         "load average $(cut -d' ' -f1 /proc/loadavg))" >&2
    ours_walls=() ours_peaks=() ours_loads=() ours_measures=() ours_failed=""
    vips_walls=() vips_peaks=() vips_failed=""
    for round in $(seq "$rounds"); do
        if [ $((round % 2)) = 1 ]; then order=(ours vips); else order=(vips ours); fi
        for who in "${order[@]}"; do
            [ "$who" = vips ] && [ "$loader" = "cannot load" ] && continue
            run_once "$who" "$file"
        done
    done
    ours="failed: $ours_failed" vips="failed: $vips_failed"
    ratio="—" ours_peak="—" vips_peak="—" steps="—"
    if [ -z "$ours_failed" ]; then
        read -r ours_min ours_median < <(printf '%s\n' "${ours_walls[@]}" | min_median)
        ours="$ours_min / $ours_median"
        ours_peak=$(printf '%s\n' "${ours_peaks[@]}" | largest)
        steps="$(printf '%s\n' "${ours_loads[@]}" | min_median | cut -d' ' -f2)"
        steps+=" + $(printf '%s\n' "${ours_measures[@]}" | min_median | cut -d' ' -f2)"
    fi
    if [ "$loader" = "cannot load" ]; then
        vips="not comparable: vips cannot load it here ($refusal)"
    elif [ -z "$vips_failed" ]; then
        read -r vips_min vips_median < <(printf '%s\n' "${vips_walls[@]}" | min_median)
        vips="$vips_min / $vips_median"
        vips_peak=$(printf '%s\n' "${vips_peaks[@]}" | largest)
        if [ -z "$ours_failed" ]; then
            ratio=$(awk -v o="$ours_median" -v v="$vips_median" \
                'BEGIN { if (o > 0) printf "%.2f", v / o; else printf "—" }')
        fi
    fi
    row="| ${labels[$i]} | $megabytes | $ours | $vips | $ratio | $ours_peak | $vips_peak"
    row+=" | $loader | $steps |"
    echo "$row" >&2
    rows+=("$row")
done

echo "Fresh processes, page cache warm, $rounds rounds alternating; wall seconds min / median;" \
     "memory written and freed before each: $warm MB."
echo "Started $started on $(nproc) cores; load average (1, 5, 15 min) before: $loads_before," \
     "after: $(cut -d' ' -f1-3 /proc/loadavg). $(vips --version)."
echo
echo "| Layer | file MB | ours min / median s | vips avg min / median s | vips / ours (medians)" \
     "| ours peak MB | vips peak MB | vips loader | ours in-process: load + measure (medians) s |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
