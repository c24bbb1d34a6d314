#!/bin/sh
# Installs the build into a temporary prefix, builds the host application
# against that copy through pkg-config and through the CMake package, and
# runs both on a simulated QX31: each must print the codeline the unit
# printed on its document.
# usage: run.sh BUILD_DIR C_COMPILER [FLAGS]   (FLAGS: the sanitizer flags of
# the build, which an instrumented kit needs in its host too)
set -eu
build=$1; cc=$2; flags=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" > "$tmp/install.log"
lib=$(find "$prefix" -name libQxApi.so)
[ -n "$lib" ] || { echo "libQxApi.so was not installed"; exit 1; }
libdir=$(dirname "$lib")
for f in "$libdir/libQxSim.so" "$libdir/libQxPlatform.so" "$prefix/include/qxkit/QxApi.h" \
         "$libdir/pkgconfig/qxkit.pc" "$libdir/cmake/QxKit/QxKitConfig.cmake"; do
  [ -f "$f" ] || { echo "missing from the installed copy: $f"; exit 1; }
done

# One document on a simulated QX31; the codeline must be the one printed.
run_host() {
  manifest=$tmp/manifest-$(basename "$1")
  rm -f "$manifest"
  out=$(QX_SIMULATOR=QX31 QX_SIMULATOR_DOCUMENTS=1 QX_SIMULATOR_MANIFEST="$manifest" \
        QX_SIMULATOR_SCENARIO= "$1") || { echo "$out"; echo "$1 failed"; exit 1; }
  echo "$out"
  printed=$(sed 's/^[^ ]* //' "$manifest")
  read_back=$(echo "$out" | sed -n 's/^codeline: //p')
  if [ -z "$printed" ] || [ "$printed" != "$read_back" ]; then
    echo "codeline read '$read_back', printed '$printed'"
    exit 1
  fi
}

# Through pkg-config, with nothing but the installed copy on the paths.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $flags $(pkg-config --cflags qxkit) "$here/QxHost.c" -o "$tmp/host-pkgconfig" \
  $(pkg-config --libs qxkit) -Wl,-rpath,"$libdir"
run_host "$tmp/host-pkgconfig"

# Through find_package(QxKit).
cmake -S "$here" -B "$tmp/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$tmp/configure.log" \
  || { cat "$tmp/configure.log"; exit 1; }
cmake --build "$tmp/host-cmake" > "$tmp/build.log" || { cat "$tmp/build.log"; exit 1; }
run_host "$tmp/host-cmake/QxHost"

# A normal user of the group "scanner", after root has used the kit (and so
# made the lock folder): the same host and the installed AppQxApi work.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1 && command -v useradd >/dev/null 2>&1; then
  getent group scanner >/dev/null || groupadd --system scanner
  id qxkit-tester >/dev/null 2>&1 || useradd -M -G scanner -s /usr/sbin/nologin qxkit-tester
  chmod 755 "$tmp"
  mkdir "$tmp/user"
  chown qxkit-tester "$tmp/user"
  as_user() {
    HOME="$tmp/user" setpriv --reuid=qxkit-tester --regid=qxkit-tester --init-groups "$@"
  }
  manifest=$tmp/user/manifest
  out=$(QX_SIMULATOR=QX31 QX_SIMULATOR_DOCUMENTS=1 QX_SIMULATOR_MANIFEST="$manifest" QX_SIMULATOR_SCENARIO= \
        as_user "$tmp/host-pkgconfig") || { echo "$out"; echo "the host failed for a member of the group"; exit 1; }
  printed=$(sed 's/^[^ ]* //' "$manifest")
  [ -n "$printed" ] && [ "$printed" = "$(echo "$out" | sed -n 's/^codeline: //p')" ] \
    || { echo "$out"; echo "a member of the group read another codeline than '$printed'"; exit 1; }
  out=$(QX_SIMULATOR=QX31 QX_SIMULATOR_DOCUMENTS=1 \
        as_user "$prefix/bin/AppQxApi" run --model 31 --documents 1 --out "$tmp/user/out" 2>&1) \
    || { echo "$out"; echo "the installed AppQxApi failed for a member of the group"; exit 1; }
  [ -s "$tmp/user/out/doc0001_front.jpg" ] || { echo "$out"; echo "no image saved for a member of the group"; exit 1; }
  "$here/demo.sh" "$prefix" "$tmp"
  echo "installed kit: a member of the group scanner ran it after root"
fi
echo "installed kit: built and ran through pkg-config and find_package(QxKit)"
