#!/bin/sh
# Installs what is missing, builds, and runs the main job against the
# simulated scanner.  --model N picks the unit: 31 (default, an automatic
# run), 602 or 650 (the QX640 or QX650, an automatic run too).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
model=31
while [ $# -gt 0 ]; do
  case "$1" in
    --model) model=$2; shift 2 ;;
    *) echo "usage: $0 [--model 31|602|650]" >&2; exit 2 ;;
  esac
done
case "$model" in
  31) unit=QX31 ;;
  602) unit=QX640 ;;
  650) unit=QX650 ;;
  *) echo "unknown model $model" >&2; exit 2 ;;
esac
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF
bin="$here/build/bin"
if [ -x "$bin/AppQxApi" ]; then
  out="$here/out"
  mkdir -p "$out"
  docs=${QX_SIMULATOR_DOCUMENTS:-5}
  QX_SIMULATOR=${QX_SIMULATOR:-$unit} QX_SIMULATOR_DOCUMENTS=$docs \
    "$bin/AppQxApi" autorun --model "$model" --documents "$docs" --out "$out" --format jpeg
else
  echo "built:"; ls "$bin"
fi
