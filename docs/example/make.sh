#!/usr/bin/env bash
# Builds the example game with the guide's own commands (docs/scripting.md, "Packing and
# running"), from any folder: make.sh BIN OUT [KEY]. BIN is a build's program folder (qavrin and
# zqtool), OUT the game's new program folder, KEY a package key pair's name without ".key" and
# ".pub" (default: the repository's development pair).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
qv=$(cd "$here/../.." && pwd)
bin=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
key=$(realpath -m "${3:-$qv/tools/keys/dev-package}")
# The guide's commands run in a folder of their own, with the example as "mygame".
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$here" "$work/mygame"
cd "$work"
# --- as in the guide ---
rm -rf mygame-pak
mkdir -p mygame-pak/data/anime mygame-pak/data/sound mygame-pak/data/act mygame-bin
cp -r mygame/data/script mygame-pak/data/
cp mygame/ball.png mygame-pak/data/anime/ball.png
"$bin/zqtool" take mygame/ball.take.json mygame-pak/data/anime/ball.tak
"$bin/zqtool" sound mygame/chime.sound.json mygame-pak/data/sound/chime.wav
"$bin/zqtool" act mygame/hud.act.json mygame-pak/data/act/hud.act
"$bin/zqtool" pack --key "$key.key" -o mygame-bin/qavrin.pak mygame-pak
cp "$bin/qavrin" mygame-bin/
cp "$key.pub" mygame-bin/package.pub
# --- end ---
cp -a mygame-bin/. "$out/"
