#!/bin/sh
# Installs the Debian packages the kit builds and tests with, only those
# missing.  Debian 12, as root (or through sudo when it is there).
set -eu

PACKAGES="
g++ cmake ninja-build pkg-config make binutils
libusb-1.0-0-dev
libjpeg62-turbo-dev libtiff-dev libpng-dev
libssl-dev openssl
libfreetype-dev fonts-ocr-a fonts-ocr-b python3-pil
qt6-base-dev
libgtest-dev libgmock-dev libbenchmark-dev
libjpeg-turbo-progs libtiff-tools pngcheck netpbm imagemagick
zint qrencode dmtx-utils
libzxing-dev libdmtx-dev
libqpdf-dev libexempi-dev icc-profiles-free qpdf poppler-utils ghostscript
libzbar-dev
xvfb xauth
x11proto-dev libx11-dev
libfreetype-dev libfontconfig-dev fonts-liberation2 fonts-dejavu-core fonts-ocr-b
"
# The recognition benchmark reads the same windows with Tesseract; only a
# benchmark build needs it (QX_BENCHMARKS=ON scripts/install-deps.sh).
if [ "${QX_BENCHMARKS:-OFF}" = ON ]; then
  PACKAGES="$PACKAGES libtesseract-dev tesseract-ocr-eng"
fi

# One query for the whole list: a repeated run costs a fraction of a second.
# shellcheck disable=SC2086
installed=$(dpkg-query -W -f='${Package} ${Status}\n' $PACKAGES 2>/dev/null | sed -n 's/ install ok installed$//p' \
            | sed 's/:.*//') || true
# shellcheck disable=SC2086
installed=" $(echo $installed) "
missing=""
for p in $PACKAGES; do
  case "$installed" in
    *" $p "*) ;;
    *) case "$missing " in *" $p "*) ;; *) missing="$missing $p" ;; esac ;;
  esac
done
here=$(cd "$(dirname "$0")/.." && pwd)
install_udev() {
  # Lets users of the scanner group open real units without root.
  if [ -x "$here/scripts/udev/install-udev.sh" ]; then "$here/scripts/udev/install-udev.sh" || true; fi
}
if [ -z "$missing" ]; then install_udev; exit 0; fi

SUDO=""
[ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1 && SUDO=sudo
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
install_udev
