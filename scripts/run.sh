#!/bin/sh
# Installs what is missing, builds, and runs the main job against the
# simulated scanner.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF
bin="$here/build/bin"
if [ -x "$bin/AppQxApi" ]; then
  out="$here/out"
  mkdir -p "$out"
  QX_SIMULATOR=${QX_SIMULATOR:-QX31} QX_SIMULATOR_DOCUMENTS=${QX_SIMULATOR_DOCUMENTS:-5} \
    "$bin/AppQxApi" autorun --model 31 --documents "${QX_SIMULATOR_DOCUMENTS:-5}" --out "$out" --format jpeg
else
  echo "built:"; ls "$bin"
fi
