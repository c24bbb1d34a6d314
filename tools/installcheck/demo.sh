#!/bin/sh
# The installed demo, for a normal user of the group "scanner" and for
# root: an installed Qxw31 never writes beside itself (a normal user cannot,
# root could but must not), so its settings and images go to the user's own
# folders.  It runs one document of a simulated QX31 ("Repeat manual"),
# takes a picture of its window and ends as asked.
# usage: demo.sh PREFIX WORK USER   (as root; WORK may be entered by USER)
set -eu
prefix=$1; work=$2; user=$3
demo="$prefix/bin/Qxw31"
if [ ! -x "$demo" ]; then
  echo "installed demo: not in this build (no Qt 6), not checked"
  exit 0
fi
home="$work/demo-home-$user"
mkdir -p "$home"
chown "$user" "$home"
shot="$home/one-document.png"
runner=
[ "$user" = root ] || runner="setpriv --reuid=$user --regid=$user --init-groups"
before=$(ls -A "$prefix/bin")
fail() { echo "$out"; echo "installed demo: $1"; exit 1; }
# An instrumented build's leak report of the toolkit is not the demo's.
# $runner is a command prefix or nothing.
# shellcheck disable=SC2086
out=$(cd "$home" && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" QT_QPA_PLATFORM=offscreen \
      QX_SIMULATOR=QX31 QX_SIMULATOR_DOCUMENTS=1 QX_SIMULATOR_SCENARIO= ASAN_OPTIONS=detect_leaks=0 \
      timeout 120 $runner "$demo" --command 40026 --screenshot "$shot" --quit 2>&1) \
  || fail "Qxw31 failed or did not end for $user"
[ -s "$shot" ] || fail "no picture of the window"
[ -f "$home/.config/Qxw31/Qxw31.Cfg" ] || fail "the settings were not kept in the user's folder"
[ -d "$home/.local/share/Qxw31/Images" ] || fail "no Images folder in the user's folder"
[ "$(ls -A "$prefix/bin")" = "$before" ] || fail "the demo wrote beside the installed program: $(ls -A "$prefix/bin")"
echo "installed demo: $user ran one document and wrote only to $home ($shot)"
