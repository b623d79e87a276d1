#!/bin/bash
# `zqtool extract` against `cp`, side by side in one run, with /usr/bin/time's wall seconds:
#   many: 256 files of 1 MiB (random bytes): extract, against `cp -r` then `sync`, and `cp -r` alone;
#   one:  a single 256 MiB file: extract, against `cp`, and `cp` then `sync`.
# Each round runs every contender once, in turn, into a fresh folder on the same file system as
# WORKDIR (default: a new folder under /tmp); the medians of the rounds are printed last. More
# than one zqtool may be given (e.g. before and after a change); each is timed in every round.
#
#   bench/extract_vs_cp.sh [-r ROUNDS] [-w WORKDIR] ZQTOOL [ZQTOOL...]
set -euo pipefail
rounds=5
work=""
while getopts "r:w:" opt; do
    case $opt in
        r) rounds=$OPTARG ;;
        w) work=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: extract_vs_cp.sh [-r ROUNDS] [-w WORKDIR] ZQTOOL [ZQTOOL...]" >&2; exit 2; }
key=$(cd "$(dirname "$0")/.." && pwd)/tools/keys/dev-package.key
if [ -z "$work" ]; then work=$(mktemp -d /tmp/extract-bench.XXXXXX); fi
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/many" "$work/one"
for i in $(seq 1 256); do head -c 1048576 /dev/urandom > "$work/many/f$i.bin"; done
head -c $((256 * 1048576)) /dev/urandom > "$work/one/big.bin"
"$1" pack --key "$key" --seed 1 -o "$work/many.pak" "$work/many" > /dev/null
"$1" pack --key "$key" --seed 1 -o "$work/one.pak" "$work/one" > /dev/null
sync

declare -A times
timed() {  # name command...: appends the wall seconds of the command to times[name]
    local name=$1
    shift
    rm -rf "$work/out"
    sync
    /usr/bin/time -f %e -o "$work/time.txt" "$@" > /dev/null 2>&1
    times[$name]+="$(tail -1 "$work/time.txt") "
}

for r in $(seq 1 "$rounds"); do
    n=0
    for z in "$@"; do
        n=$((n + 1))
        timed "many: extract #$n" "$z" extract "$work/many.pak" "$work/out"
        timed "one: extract #$n" "$z" extract "$work/one.pak" "$work/out"
    done
    timed "many: cp -r + sync" bash -c "cp -r '$work/many' '$work/out' && sync"
    timed "many: cp -r" cp -r "$work/many" "$work/out"
    timed "one: cp" bash -c "mkdir '$work/out' && cp '$work/one/big.bin' '$work/out/'"
    timed "one: cp + sync" bash -c "mkdir '$work/out' && cp '$work/one/big.bin' '$work/out/' && sync"
done
rm -rf "$work/out"

n=0
for z in "$@"; do n=$((n + 1)); echo "#$n = $z"; done
printf '%s\n' "${!times[@]}" | sort | while IFS= read -r name; do
    median=$(printf '%s\n' ${times[$name]} | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
    printf '%-22s median %6s s   rounds: %s\n' "$name" "$median" "${times[$name]}"
done
