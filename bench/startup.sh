#!/bin/bash
# Start-up beside the least program that starts the same things: `qavrin --frames 1` on the demo
# against bench_bare_window (SDL window, OpenGL 3.3 core context, OpenAL device, one frame), both
# headless (SDL's offscreen driver on llvmpipe, OpenAL Soft's null driver), one after the other,
# RUNS times. Prints wall time and peak resident memory (/usr/bin/time -v) of each, their ratios,
# and the shared libraries each program and zqtool load. With BEFORE (another build dir, or a
# copy of a qavrin binary), that qavrin runs too, in the same passes, run from BUILD_DIR's bin so
# both load the same demo; its ratios to the bare program are printed beside the others. The bare
# program also runs with --draw (its one frame drawn by a shader program), a second reference.
#
#   bench/startup.sh [BUILD_DIR] [RUNS] [BEFORE]      defaults: build/release 5
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${2:-5}
bin=$build/bin
bare=$build/bench/bench_bare_window
work=$(mktemp -d)
before=""
if [ -n "${3:-}" ]; then
    before=$3
    [ -d "$before" ] && before=$before/bin/qavrin
    [ -x "$before" ] || { echo "startup.sh: no qavrin at $before" >&2; exit 2; }
    # Beside the demo, under a name of its own (qavrin finds its data next to itself).
    before_copy=$bin/qavrin-before.$$
    cp "$before" "$before_copy"
fi
trap 'rm -rf "$work"; [ -z "$before" ] || rm -f "$before_copy"' EXIT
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

# Columns: wall seconds and peak MiB of each program, then qavrin's (and the before program's)
# ratios to the bare program, the goal's reference; "drawn" is the bare program with --draw (its
# frame drawn by one shader program, the least a core-profile program draws), and "q/drawn" are
# qavrin's ratios to it.
head="run"
[ -z "$before" ] || head+=" | before s, MiB"
printf '%s | qavrin s, MiB | bare s, MiB | drawn s, MiB |%s qavrin x bare (s, MiB) | q/drawn (s, MiB)\n' \
    "$head" "${before:+ before x bare (s, MiB) |}"
for i in $(seq 1 "$runs"); do
    os=0 om=0
    if [ -n "$before" ]; then
        read -r os om < <(measure "$bin" "./$(basename "$before_copy")" --frames 1)
    fi
    read -r qs qr < <(measure "$bin" ./qavrin --frames 1)
    read -r bs br < <(measure "$bin" "$bare")
    read -r ds dr < <(measure "$bin" "$bare" --draw)
    awk -v i="$i" -v b="$before" -v os="$os" -v qs="$qs" -v bs="$bs" -v ds="$ds" -v om="$om" -v qr="$qr" \
        -v br="$br" -v dr="$dr" 'BEGIN {
            line = i
            if (b != "") line = line sprintf(" | %.3f, %.1f", os, om / 1024)
            line = line sprintf(" | %.3f, %.1f | %.3f, %.1f | %.3f, %.1f |", qs, qr / 1024, bs, br / 1024, ds, dr / 1024)
            if (b != "") line = line sprintf(" %.2f, %.2f |", os / bs, om / br)
            printf "%s %.2f, %.2f | %.2f, %.2f\n", line, qs / bs, qr / br, qs / ds, qr / dr }'
done
[ -z "$before" ] || echo "before: $(ldd "$before" | grep -c '=>') shared libraries"
for p in "$bin/qavrin" "$bare" "$bin/zqtool"; do
    echo "$(basename "$p"): $(ldd "$p" | grep -c '=>') shared libraries"
done
