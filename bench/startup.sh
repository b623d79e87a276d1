#!/bin/bash
# Start-up beside the least program that starts the same things: `qavrin --frames 1` on the demo
# against bench_bare_window (SDL window, OpenGL 3.3 core context, OpenAL device, one frame), both
# headless (SDL's offscreen driver on llvmpipe, OpenAL Soft's null driver), one after the other,
# RUNS times. Prints wall time and peak resident memory (/usr/bin/time -v) of each, their ratios,
# and the shared libraries each program and zqtool load.
#
#   bench/startup.sh [BUILD_DIR] [RUNS]      defaults: build/release 5
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${2:-5}
bin=$build/bin
bare=$build/bench/bench_bare_window
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null

# measure DIR PROGRAM ARGS...: prints "wall_seconds max_rss_kib".
measure() {
    local dir=$1
    shift
    (cd "$dir" && /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1)
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
                /Maximum resident set size/ { rss = $2 }
                END { printf "%.3f %d\n", s, rss }' "$work/time.txt"
}

printf '%-4s %10s %10s %7s %12s %12s %7s\n' run "qavrin s" "bare s" ratio "qavrin MiB" "bare MiB" ratio
for i in $(seq 1 "$runs"); do
    read -r qs qr < <(measure "$bin" ./qavrin --frames 1)
    read -r bs br < <(measure "$bin" "$bare")
    awk -v i="$i" -v qs="$qs" -v bs="$bs" -v qr="$qr" -v br="$br" \
        'BEGIN { printf "%-4s %10.3f %10.3f %7.2f %12.1f %12.1f %7.2f\n", i, qs, bs, qs / bs, qr / 1024, br / 1024, qr / br }'
done
for p in "$bin/qavrin" "$bare" "$bin/zqtool"; do
    echo "$(basename "$p"): $(ldd "$p" | grep -c '=>') shared libraries"
done
