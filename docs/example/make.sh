#!/usr/bin/env bash
# Builds the example game into a program folder: make.sh BIN OUT, where BIN is the program folder
# of a build (qavrin and zqtool) and OUT the new game's program folder.
set -euo pipefail
bin=$1
out=$2
src=$(dirname "${BASH_SOURCE[0]}")
game=$(mktemp -d)
trap 'rm -rf "$game"' EXIT
mkdir -p "$out" "$game/data/anime" "$game/data/sound"
cp -r "$src/data/script" "$game/data/"
cp "$src/ball.png" "$game/data/anime/ball.png"
"$bin/zqtool" take "$src/ball.take.json" "$game/data/anime/ball.tak"
"$bin/zqtool" sound "$src/chime.sound.json" "$game/data/sound/chime.wav"
"$bin/zqtool" pack --key "$src/../../tools/keys/dev-package.key" -o "$out/qavrin.pak" "$game"
cp "$bin/qavrin" "$out/qavrin"
