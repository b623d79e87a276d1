#!/usr/bin/env bash
# sq runs a compiled script (written by writeclosuretofile) as it runs the source: the same output,
# arguments and exit code; a damaged compiled file is refused with one line and exit code 1.
# usage: sq_compiled.sh SQ
set -u
sq=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sqcompiled.XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 2

cat > sum.nut <<'EOF'
local total = 0
foreach (a in vargv) total += a.tointeger()
print("args " + vargv.len() + " sum " + total + "\n")
EOF
printf 'print("before\\n")\nthrow "late"\n' > raises.nut
printf 'local x = ;\n' > bad.nut
cat > write.nut <<'EOF'
writeclosuretofile("sum.cnut", loadfile("sum.nut"))
writeclosuretofile("raises.cnut", loadfile("raises.nut"))
EOF
if ! "$sq" write.nut; then
  echo "FAIL: write.nut did not write the compiled scripts"
  exit 1
fi
head -c 12 sum.cnut > cut.cnut

failed=0
# Each row: file, arguments, exit code, stdout, stderr's last line.
check() {
  local file=$1 args=$2 code=$3 out=$4 err=$5
  # shellcheck disable=SC2086
  "$sq" "$file" $args > actual.out 2> actual.err < /dev/null
  local got=$?
  local gotout gotlast
  gotout=$(cat actual.out)
  gotlast=$(tail -n 1 actual.err)
  if [ "$got" != "$code" ] || [ "$gotout" != "$out" ] || [ "$gotlast" != "$err" ]; then
    echo "FAIL sq $file $args: exit $got (want $code)"
    echo "stdout: $gotout"
    echo "  want: $out"
    echo "stderr: $(head -c 2000 actual.err)"
    echo "  last line wanted: $err"
    failed=1
  fi
}
check sum.nut "2 3" 0 "args 2 sum 5" ""
check sum.cnut "2 3" 0 "args 2 sum 5" ""
check raises.cnut "" 1 "before" "sq: uncaught error: late"
check cut.cnut "" 1 "" \
  "sq: cannot load cut.cnut: io error, read function failure, the origin stream could be corrupted/trucated"
# A compile error is said once, by the compiler.
check bad.nut "" 1 "" "bad.nut line = (1) column = (12) : error expression expected"
for file in cut.cnut bad.nut; do
  "$sq" "$file" 2> actual.err > /dev/null
  if [ "$(wc -l < actual.err)" != 1 ]; then
    echo "FAIL sq $file: not one line on stderr"
    cat actual.err
    failed=1
  fi
done
exit $failed
