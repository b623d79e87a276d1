#!/bin/bash
# One plain update file fetched by `updater --headless --update` against curl plus md5sum of the
# same file, from the same local test server (updater/tests/http_server.py on 127.0.0.1), taking
# turns in one run so both meet the same load. Prints each run's wall seconds and the ratio.
#
#   bench/updater_download.sh build/release/bin/updater [MEBIBYTES] [RUNS]
set -euo pipefail
updater=${1:?usage: updater_download.sh UPDATER [MEBIBYTES] [RUNS]}
mebibytes=${2:-100}
runs=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
server_script="$here/../updater/tests/http_server.py"
for tool in curl md5sum python3 /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "updater_download.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/served/patch/qavrin" "$work/game" "$work/curl"
head -c "$((mebibytes * 1024 * 1024))" /dev/urandom > "$work/served/big.bin"
size=$(stat -c %s "$work/served/big.bin")
md5=$(md5sum "$work/served/big.bin" | cut -d' ' -f1 | tr a-f A-F)
cp "$updater" "$work/game/updater"

# The server prints "port N" once it listens; it ends when its stdin closes.
exec 3> >(exec python3 "$server_script" --root "$work/served" --stdin-lifetime > "$work/port.txt")
server_pid=$!
for _ in $(seq 100); do
    grep -q '^port ' "$work/port.txt" 2> /dev/null && break
    sleep 0.05
done
port=$(sed -n 's/^port //p' "$work/port.txt")
[ -n "$port" ] || { echo "updater_download.sh: the test server did not start" >&2; exit 1; }
host=127.0.0.1:$port
printf '{"version": 2, "files": [{"src": "%s/big.bin", "dst": "big.bin", "hash": "%s", "size": %s, "compress": false}]}' \
    "$host" "$md5" "$size" > "$work/served/patch/qavrin/patch.txt"

seconds() {  # wall seconds of a command, its output dropped
    /usr/bin/time -f %e -o "$work/time.txt" "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    cat "$work/time.txt"
}

echo "file: $mebibytes MiB; $runs runs each, taking turns"
echo "run  curl+md5sum  updater  ratio"
ratios=()
for run in $(seq "$runs"); do
    rm -f "$work/curl/big.bin" "$work/game/big.bin"
    printf '[updater]\nserver=%s\nversion=1\n' "$host" > "$work/game/config.ini"
    reference=$(seconds sh -c "curl -sf -o '$work/curl/big.bin' 'http://$host/big.bin' && md5sum '$work/curl/big.bin'")
    own=$(seconds "$work/game/updater" --headless --update)
    cmp -s "$work/served/big.bin" "$work/game/big.bin" || { echo "the updater did not install the file" >&2; exit 1; }
    ratio=$(awk -v a="$own" -v b="$reference" 'BEGIN { printf "%.2f", a / b }')
    ratios+=("$ratio")
    printf '%3d  %11s  %7s  %5s\n' "$run" "$reference" "$own" "$ratio"
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END { printf "median ratio %s (range %s-%s)\n", r[int((NR + 1) / 2)], r[1], r[NR] }'
