#!/bin/sh
# Installs what is missing, builds, and runs the main job against the
# simulated scanner: an automatic run of cheques, codelines printed and
# images saved.  --model N picks the unit: 31 (default), 602 or 650 (the
# QX640 or QX650), 120 (the QX120), 901 (a QX900 run whose callback picks
# the pockets), 130 (a QX120 IP unit on a free loopback port, over TLS with
# the unit's own CA), 171 (a QX170 shared by another PC: QxSharingServer
# serves the simulated QX170 on the first loopback address whose port 4000
# is free, the host connects there as 171), 30 (a QX31 behind a NetPod on a
# free pair of loopback ports, over TLS with its own CA).  The simulated
# network units take QX_SIMULATOR_IP_PORT or QX_SIMULATOR_NETPOD_PORT when
# one is given.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
model=31
while [ $# -gt 0 ]; do
  case "$1" in
    --model) model=$2; shift 2 ;;
    *) echo "usage: $0 [--model 31|602|650|120|130|901|171|30]" >&2; exit 2 ;;
  esac
done
case "$model" in
  31) unit=QX31 ;;
  602) unit=QX640 ;;
  650) unit=QX650 ;;
  120) unit=QX120 ;;
  901) unit=QX900 ;;
  130) unit=QX120IP ;;
  171) unit=QX170 ;;
  30) unit=NETPOD-QX31 ;;
  *) echo "unknown model $model" >&2; exit 2 ;;
esac
# Sets KEY=VALUE in [SECTION] of an INI file: the value replaced when the
# key is there, the key added at the end of the section when it is not,
# the section appended when the file has none (the kit reads the first
# section of a name, so a second one would go unread).
ini_set() {
  file=$1 section=$2 key=$3 value=$4
  [ -f "$file" ] || : > "$file"
  awk -v s="$section" -v k="$key" -v v="$value" '
    function header(line) { return tolower(line) ~ "^[ \t]*\\[" tolower(s) "\\][ \t]*\r?$" }
    BEGIN { state = 0 }
    {
      if (state == 1 && $0 ~ /^[ \t]*\[/) { print k "=" v; state = 2 }
      if (state == 1 && tolower($0) ~ "^[ \t]*" tolower(k) "[ \t]*=") { print k "=" v; state = 2; next }
      print
      if (state == 0 && header($0)) state = 1
    }
    END {
      if (state == 1) print k "=" v
      if (state == 0) { print "[" s "]"; print k "=" v }
    }' "$file" > "$file.new" && mv "$file.new" "$file"
}

# The first of COUNT free loopback ports in a row.
free_ports() {
  python3 - "$1" <<'EOF'
import socket, sys
count = int(sys.argv[1])
for _ in range(200):
    held = []
    try:
        for i in range(count):
            s = socket.socket()
            held.append(s)
            s.bind(("127.0.0.1", held[0].getsockname()[1] + i if i else 0))
        print(held[0].getsockname()[1])
        break
    except OSError:
        pass
    finally:
        for s in held:
            s.close()
else:
    sys.exit("no free port")
EOF
}

"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF
bin="$here/build/bin"
if [ -x "$bin/AppQxApi" ]; then
  out="$here/out"
  mkdir -p "$out"
  docs=${QX_SIMULATOR_DOCUMENTS:-5}
  if [ "$model" = 130 ]; then
    # The simulated unit writes its CA where the settings look for it.
    export QX_SIMULATOR_IP_CA="$out/qx120ip-ca.pem"
    ini_set "$bin/QxApi.ini" QX120 Qx120ip_TlsCaFile "$QX_SIMULATOR_IP_CA"
    QX_SIMULATOR_IP_PORT=${QX_SIMULATOR_IP_PORT:-$(free_ports 1)}
    export QX_SIMULATOR_IP_PORT
    QX_SIMULATOR=${QX_SIMULATOR:-$unit} QX_SIMULATOR_DOCUMENTS=$docs \
      "$bin/AppQxApi" autorun --model 130 --address "127.0.0.1:$QX_SIMULATOR_IP_PORT" \
      --documents "$docs" --out "$out" --format jpeg
    exit
  fi
  if [ "$model" = 30 ]; then
    # The simulated NetPod writes its CA where the settings look for it.
    export QX_SIMULATOR_NETPOD_CA="$out/netpod-ca.pem"
    ini_set "$bin/QxApi.ini" NetPod CAFile "$QX_SIMULATOR_NETPOD_CA"
    # Commands on the port, codelines and images on the next one.
    QX_SIMULATOR_NETPOD_PORT=${QX_SIMULATOR_NETPOD_PORT:-$(free_ports 2)}
    export QX_SIMULATOR_NETPOD_PORT
    QX_SIMULATOR=${QX_SIMULATOR:-$unit} QX_SIMULATOR_DOCUMENTS=$docs \
      "$bin/AppQxApi" autorun --model 30 --address "127.0.0.1:$QX_SIMULATOR_NETPOD_PORT" \
      --documents "$docs" --out "$out" --format jpeg
    exit
  fi
  if [ "$model" = 171 ]; then
    # The sharing PC's side: its own process with the simulated unit.
    fifo="$out/.server"
    rm -f "$fifo"; mkfifo "$fifo"
    QX_SIMULATOR=$unit QX_SIMULATOR_DOCUMENTS=$docs "$bin/QxSharingServer" >"$fifo" &
    server=$!
    trap 'kill $server 2>/dev/null; rm -f "$fifo"' EXIT
    read -r ready <"$fifo" || { echo "QxSharingServer did not start" >&2; exit 1; }
    echo "QxSharingServer: $ready"
    env -u QX_SIMULATOR "$bin/AppQxApi" autorun --model 171 --address "${ready#listening }" \
      --documents "$docs" --out "$out" --format jpeg
  else
    QX_SIMULATOR=${QX_SIMULATOR:-$unit} QX_SIMULATOR_DOCUMENTS=$docs \
      "$bin/AppQxApi" autorun --model "$model" --documents "$docs" --out "$out" --format jpeg
  fi
else
  echo "built:"; ls "$bin"
fi
