#!/bin/sh
# Installs the unit access rule: copies it to /etc/udev/rules.d (made when
# missing, so that a udev installed later finds it), makes the "scanner"
# group when it is missing, and reloads udev when it runs.  Needs root;
# without it, says so and does nothing.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
rule="$here/60-qxkit.rules"
dest=/etc/udev/rules.d

if [ "$(id -u)" -ne 0 ]; then
  echo "install-udev: not root, rule not installed"
  exit 0
fi
if ! getent group scanner >/dev/null 2>&1 && command -v groupadd >/dev/null 2>&1; then
  groupadd --system scanner
fi
# Quiet when the rule is already in place: this runs before every build.
if cmp -s "$rule" "$dest/60-qxkit.rules"; then
  exit 0
fi
mkdir -p "$dest"
install -m 0644 "$rule" "$dest/60-qxkit.rules"
echo "install-udev: $dest/60-qxkit.rules"
if command -v udevadm >/dev/null 2>&1 && udevadm control --ping >/dev/null 2>&1; then
  udevadm control --reload-rules
  udevadm trigger --subsystem-match=usb --attr-match=idVendor=7d3a || true
fi
exit 0
