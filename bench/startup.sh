#!/bin/bash
# Start-up beside the least program that starts the same things: `qavrin --frames 1` on the demo
# against bench_bare_window (SDL window, OpenGL 3.3 core context, OpenAL device, one frame), both
# headless (SDL's offscreen driver on llvmpipe, OpenAL Soft's null driver), one after the other,
# RUNS times. Prints wall time and peak resident memory (/usr/bin/time -v) of each, their ratios,
# and the shared libraries each program and zqtool load. With BEFORE (another build dir, or a
# copy of a qavrin binary), that qavrin runs too, in the same passes, run from BUILD_DIR's bin so
# both load the same demo; its ratios to the bare program are printed beside the others.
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

if [ -n "$before" ]; then
    printf '%-4s %10s %10s %10s %7s %7s %12s %12s %12s %7s %7s\n' run "before s" "qavrin s" "bare s" before qavrin \
        "before MiB" "qavrin MiB" "bare MiB" before qavrin
else
    printf '%-4s %10s %10s %7s %12s %12s %7s\n' run "qavrin s" "bare s" ratio "qavrin MiB" "bare MiB" ratio
fi
for i in $(seq 1 "$runs"); do
    if [ -n "$before" ]; then
        read -r os om < <(measure "$bin" "./$(basename "$before_copy")" --frames 1)
    fi
    read -r qs qr < <(measure "$bin" ./qavrin --frames 1)
    read -r bs br < <(measure "$bin" "$bare")
    if [ -n "$before" ]; then
        awk -v i="$i" -v os="$os" -v qs="$qs" -v bs="$bs" -v om="$om" -v qr="$qr" -v br="$br" \
            'BEGIN { printf "%-4s %10.3f %10.3f %10.3f %7.2f %7.2f %12.1f %12.1f %12.1f %7.2f %7.2f\n", i, os, qs, bs, os / bs, qs / bs, om / 1024, qr / 1024, br / 1024, om / br, qr / br }'
    else
        awk -v i="$i" -v qs="$qs" -v bs="$bs" -v qr="$qr" -v br="$br" \
            'BEGIN { printf "%-4s %10.3f %10.3f %7.2f %12.1f %12.1f %7.2f\n", i, qs, bs, qs / bs, qr / 1024, br / 1024, qr / br }'
    fi
done
[ -z "$before" ] || echo "before: $(ldd "$before" | grep -c '=>') shared libraries"
for p in "$bin/qavrin" "$bare" "$bin/zqtool"; do
    echo "$(basename "$p"): $(ldd "$p" | grep -c '=>') shared libraries"
done
