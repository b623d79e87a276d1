#!/usr/bin/env bash
# Runs one conformance case: sq on CASE.nut from a fresh scratch folder, stdout compared with CASE.out.
# usage: conformance_case.sh SQ CASES_DIR NAME [SECONDS]   (SECONDS: the time limit, 10 unless given)
set -u
sq=$1
dir=$2
name=$3
limit=${4:-10}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sqconf.XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT
( cd "$scratch" && timeout "$limit" "$sq" "$dir/$name.nut" > "$scratch/actual" 2> "$scratch/stderr" < /dev/null )
if cmp -s "$scratch/actual" "$dir/$name.out"; then
  exit 0
fi
echo "FAIL $name"
diff "$scratch/actual" "$dir/$name.out" | head -20
head -c 2000 "$scratch/stderr"
exit 1
