#!/bin/sh
# Installs the Debian packages the kit builds and tests with, only those
# missing.  Debian 12, as root (or through sudo when it is there).
set -eu

# What the kit needs to build and run the main job (scripts/run.sh): the
# compilers, the libraries it links or loads, the OCR fonts the simulated
# units print with and Python for the configure of the test-data tools.
PACKAGES="
g++ cmake ninja-build pkg-config binutils python3
libusb-1.0-0-dev
libjpeg62-turbo-dev libtiff-dev libpng-dev
libssl-dev
libfreetype-dev libfontconfig-dev fonts-ocr-a fonts-ocr-b
qt6-base-dev
libzxing-dev
libqpdf-dev libexempi-dev icc-profiles-free
"
# The tests add GoogleTest, the independent tools that grade the kit's
# output, a virtual display and the fonts of their fixtures
# (QX_TESTS=ON scripts/install-deps.sh, as scripts/test.sh does).
if [ "${QX_TESTS:-OFF}" = ON ]; then
  PACKAGES="$PACKAGES make openssl libgtest-dev libgmock-dev python3-pil
libjpeg-turbo-progs libtiff-tools pngcheck netpbm imagemagick
zint qrencode dmtx-utils qpdf poppler-utils ghostscript
xvfb xauth x11proto-dev libx11-dev fonts-liberation2 fonts-dejavu-core"
fi
# The benchmarks read the same images with other readers, Tesseract among
# them (QX_BENCHMARKS=ON scripts/install-deps.sh).
if [ "${QX_BENCHMARKS:-OFF}" = ON ]; then
  PACKAGES="$PACKAGES libbenchmark-dev libdmtx-dev libzbar-dev libtesseract-dev tesseract-ocr-eng"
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
