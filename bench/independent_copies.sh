#!/bin/bash
# What the host gives a parallel frame at best: k independent single-thread copies of one
# benchmark, the copy i pinned to processor i, all at once, for k = 1 to the processors; prints
# each copy's time per iteration. Nothing is shared between the copies, so the sum over copies of
# (time alone / time of the copy) is the speed-up a perfectly parallel frame could reach on k
# processors, and shows processors that run slower than others when all are busy.
#
#   bench/independent_copies.sh build/release/bench/bench_effects_particles BM_ParticleSceneDroppedDraws/1/
set -euo pipefail
program=${1:?usage: independent_copies.sh PROGRAM BENCHMARK [SECONDS]}
benchmark=${2:?usage: independent_copies.sh PROGRAM BENCHMARK [SECONDS]}
seconds=${3:-6}
processors=$(nproc)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for k in $(seq 1 "$processors") 1; do
    for c in $(seq 0 $((k - 1))); do
        taskset -c "$c" "$program" "--benchmark_filter=^${benchmark}" "--benchmark_min_time=$seconds" \
            > "$out/$c.txt" 2>&1 &
    done
    wait
    times=""
    for c in $(seq 0 $((k - 1))); do
        times+=" $(awk -v b="$benchmark" 'index($1, b) == 1 && $1 ~ /real_time$/ {print $2; exit}' "$out/$c.txt")"
    done
    echo "k=$k:$times"
done
