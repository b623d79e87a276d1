#!/bin/bash
# The demo's cost per update step beside the least game (a boot script whose update function does
# nothing), both run headless the same way, one after the other, RUNS times: the whole process's
# CPU time (user + system, /usr/bin/time) per step, steps a second of wall time, and the draws a
# frame that reached the graphics device (QV_GFX_DRAW_STATS). The demo plays its tour
# (demo/tour.events), as scripts/demo does without a display; it runs twice, with runs of quads
# (as shipped) and with QV_ACT_QUAD_RUNS=0 (act sprites and chips drawn quad by quad).
#
# With BEFORE (a program folder: a qavrin beside its qavrin.pak and qavrinb.pak, e.g. a copy of
# an older build's bin/), each run also plays the tour with that program and runs the least game
# with it, so an older and a newer build compare in the same runs.
#
#   bench/demo_tour.sh [BUILD_DIR] [FRAMES] [RUNS] [BEFORE]   defaults: build/release 370 3, none
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
frames=${2:-370}
runs=${3:-3}
before=${4:+$(cd "$4" && pwd)}
bin=$build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The least game in a program folder of its own, beside a link to (or a copy of) the same qavrin.
mkdir -p "$work/least/stage/data/script"
echo 'varnok.SetGlobalUpdateFunction(function() {});' >"$work/least/stage/data/script/boot_product.nut"
"$bin/zqtool" pack --key "$root/tools/keys/dev-package.key" --seed 1 -o "$work/least/qavrin.pak" \
    "$work/least/stage" >/dev/null
ln "$bin/qavrin" "$work/least/qavrin" 2>/dev/null || cp "$bin/qavrin" "$work/least/qavrin"
if [ -n "$before" ]; then
    mkdir -p "$work/least_before"
    cp "$work/least/qavrin.pak" "$work/least_before/"
    cp "$before/qavrin" "$work/least_before/qavrin"
fi

export SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null QV_GFX_DRAW_STATS=1
# run FOLDER ARGS...: prints "cpu_seconds wall_seconds draws_a_frame".
run() {
    local folder=$1
    shift
    (cd "$folder" && /usr/bin/time -f "%U %S %e" -o "$work/time.txt" ./qavrin --log --frames "$frames" "$@" \
        >"$work/log.txt" 2>&1)
    local draws
    draws=$(grep -o '[0-9.]* a frame' "$work/log.txt" | tail -1 | cut -d' ' -f1)
    awk -v d="${draws:-?}" '{ printf "%.3f %.2f %s\n", $1 + $2, $3, d }' "$work/time.txt"
}

echo "frames $frames; CPU per step in ms (user + system of the process / frames); ratios against the least game"
printf '%-4s %9s %9s %9s %7s %7s %9s %9s %9s %9s %9s\n' run "runs cpu" "1by1 cpu" "least" "runs x" "1by1 x" \
    "runs st/s" "1by1 st/s" "least st/s" "runs dr/f" "1by1 dr/f"
for i in $(seq 1 "$runs"); do
    read -r rc rw rd < <(run "$bin" --input-events "$root/demo/tour.events")
    read -r oc ow od < <(QV_ACT_QUAD_RUNS=0 run "$bin" --input-events "$root/demo/tour.events")
    read -r lc lw _ < <(run "$work/least")
    awk -v i="$i" -v f="$frames" -v rc="$rc" -v rw="$rw" -v rd="$rd" -v oc="$oc" -v ow="$ow" -v od="$od" \
        -v lc="$lc" -v lw="$lw" \
        'BEGIN { printf "%-4s %9.2f %9.2f %9.2f %7.2f %7.2f %9.1f %9.1f %9.1f %9s %9s\n", i, rc * 1000 / f,
                 oc * 1000 / f, lc * 1000 / f, rc / lc, oc / lc, f / rw, f / ow, f / lw, rd, od }'
    if [ -n "$before" ]; then
        read -r bc bw bd < <(run "$before" --input-events "$root/demo/tour.events")
        read -r blc blw _ < <(run "$work/least_before")
        awk -v i="$i" -v f="$frames" -v bc="$bc" -v bw="$bw" -v bd="$bd" -v blc="$blc" -v blw="$blw" \
            'BEGIN { printf "%-4s before: runs cpu %.2f, least %.2f, runs x %.2f, runs st/s %.1f, least st/s %.1f, runs dr/f %s\n",
                     i, bc * 1000 / f, blc * 1000 / f, bc / blc, f / bw, f / blw, bd }'
    fi
done
