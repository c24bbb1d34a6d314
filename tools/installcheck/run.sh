#!/bin/sh
# Installs the build into a temporary prefix, builds the host application
# against that copy and against the build folder through pkg-config and
# through the CMake package (which must define every library), and runs
# each on a simulated QX31: each must print the codeline the unit
# printed on its document, and reach a simulated QX640 through the older
# QX600_ and QX6xx_ calls.  As root, it also installs the kit to
# /usr/local in a private mount namespace (a tmpfs over /usr/local and a
# private loader cache, so the machine's own stay untouched) and builds and
# runs the host there with no rpath and no LD_LIBRARY_PATH.
# usage: run.sh BUILD_DIR C_COMPILER [FLAGS]   (FLAGS: the sanitizer flags of
# the build, which an instrumented kit needs in its host too)
#        run.sh --system BUILD_DIR C_COMPILER FLAGS   (inside the namespace)
set -eu
system=0
if [ "${1:-}" = "--system" ]; then
  system=1
  shift
fi
build=$1; cc=$2; flags=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The host is plain C from the installed headers: every warning is an error.
cflags="-std=c99 -pedantic -Wall -Wextra -Werror"

# The library folder holds the three libraries a host links and nothing
# else of the kit: the real file, its soname link and the plain link that
# hosts link with.  Every other library lies in qxkit/ below it under its
# soname.  Every installed library has a versioned soname.
check_versioned() {
  for name in QxApi QxPlatform Pixkit; do
    [ -L "$1/lib$name.so" ] && [ -L "$1/lib$name.so.1" ] && [ -f "$1/lib$name.so.1" ] \
      || { ls -l "$1"; echo "lib$name.so and lib$name.so.1 are not links to the versioned file"; exit 1; }
  done
  others=$(cd "$1" && ls | grep '\.so' | grep -v '^lib\(QxApi\|QxPlatform\|Pixkit\)\.so\(\.1\|\.1\.0\.0\)\?$' || true)
  [ -z "$others" ] || { echo "in $1 beside the public libraries: $others"; exit 1; }
  [ -f "$1/qxkit/libQxSim.so.1" ] || { ls -l "$1/qxkit"; echo "libQxSim.so.1 is not in $1/qxkit"; exit 1; }
  # The recogniser reads its fonts beside itself.
  ls "$1/qxkit/font/"* >/dev/null 2>&1 || { echo "no fonts in $1/qxkit/font beside libDvkDecod.so.1"; exit 1; }
  count=0
  for f in $(find "$1" -name 'lib*.so*' -type f); do
    soname=$(objdump -p "$f" | sed -n 's/^ *SONAME *//p')
    case "$soname" in
      *.so.[0-9]*) ;;
      *) echo "$f: SONAME '$soname' carries no version"; exit 1 ;;
    esac
    [ -e "$(dirname "$f")/$soname" ] || { echo "$f: no link by its soname $soname"; exit 1; }
    count=$((count + 1))
  done
  echo "installed kit: $count libraries, each with a versioned soname; $1 holds only libQxApi, libQxPlatform, libPixkit"
}

# find_package(QxKit) from PREFIX defines every library of the kit.
check_targets() {
  cmake -S "$here/targets" -B "$tmp/targets-$2" -DCMAKE_PREFIX_PATH="$1" \
    -DQX_LIBRARIES_FILE="$build/install/libraries.txt" > "$tmp/targets.log" 2>&1 \
    || { cat "$tmp/targets.log"; echo "find_package(QxKit) in $1 lacks a library"; exit 1; }
  sed -n 's/^-- QxKit: //p' "$tmp/targets.log"
}

# The installed firmware tool loads libQxApi.so by name at run time (not
# through its link): it must find the one of the install's library folder.
# usage: check_fwtool BINDIR LIBDIR [COMMAND PREFIX, e.g. setpriv ...]
check_fwtool() {
  tool=$1/QxFwDwl; want=$2; shift 2
  if [ ! -x "$tool" ]; then
    echo "installed firmware tool: not in this build (no Qt 6), not checked"
    return 0
  fi
  fw=$("$@" "$tool" --version 2>&1) || { echo "$fw"; echo "the installed QxFwDwl did not load libQxApi.so"; exit 1; }
  echo "$fw" | grep -q "^libQxApi: $want/libQxApi\.so (" \
    || { echo "$fw"; echo "the installed QxFwDwl did not load $want/libQxApi.so"; exit 1; }
  echo "installed firmware tool: $(echo "$fw" | sed -n 's/^libQxApi: //p')"
}

# One document on a simulated QX31; the codeline must be the one printed,
# and the front saved as JPEG through the image-file library the kit loads
# by name.  The older calls identify the simulated QX640.
run_host() {
  manifest=$tmp/manifest-$(basename "$1")
  rm -f "$manifest" "$tmp/front.jpg"
  out=$(QX_SIMULATOR=QX31,QX640 QX_SIMULATOR_DOCUMENTS=1 QX_SIMULATOR_MANIFEST="$manifest" \
        QX_SIMULATOR_SCENARIO= "$1" "$tmp") || { echo "$out"; echo "$1 failed"; exit 1; }
  echo "$out"
  echo "$out" | grep -q "^qx6xx model: ." || { echo "$1 did not identify the QX640"; exit 1; }
  printed=$(sed 's/^[^ ]* //' "$manifest")
  read_back=$(echo "$out" | sed -n 's/^codeline: //p')
  if [ -z "$printed" ] || [ "$printed" != "$read_back" ]; then
    echo "codeline read '$read_back', printed '$printed'"
    exit 1
  fi
  [ "$(head -c 2 "$tmp/front.jpg" | od -An -tx1 | tr -d ' ')" = "ffd8" ] \
    || { echo "$1 saved no JPEG"; exit 1; }
  # Both descriptions name the versioned libraries a host links: the host
  # needs libQxApi.so.1, and any other kit library the linker kept (a
  # linker that drops unused ones may keep none) by its versioned name.
  objdump -p "$1" | grep -q "NEEDED *libQxApi\\.so\\.1\$" || { echo "$1 does not need libQxApi.so.1"; exit 1; }
  for name in QxApi QxPlatform Pixkit; do
    ! objdump -p "$1" | grep -q "NEEDED *lib$name\\.so\$" || { echo "$1 needs the unversioned lib$name.so"; exit 1; }
  done
}

# The host through pkg-config: PKG_CONFIG_PATH, program, further link options.
pkgconfig_host() {
  pc=$1; program=$2; shift 2
  # shellcheck disable=SC2046,SC2086
  "$cc" $cflags $flags $(PKG_CONFIG_PATH="$pc" pkg-config --cflags qxkit) "$here/QxHost.c" -o "$program" \
    $(PKG_CONFIG_PATH="$pc" pkg-config --libs qxkit) "$@"
  run_host "$program"
}

# The host through find_package(QxKit): build folder, further cmake options.
cmake_host() {
  hostbuild=$1; shift
  cmake -S "$here" -B "$hostbuild" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" "$@" > "$tmp/configure.log" \
    || { cat "$tmp/configure.log"; exit 1; }
  cmake --build "$hostbuild" > "$tmp/build.log" || { cat "$tmp/build.log"; exit 1; }
  run_host "$hostbuild/QxHost"
}

# ---- inside the private namespace: a system prefix --------------------------
if [ $system -eq 1 ]; then
  mount -t tmpfs qxkit-usr-local /usr/local
  cmake --install "$build" --prefix /usr/local > "$tmp/install.log"
  libdir=$(dirname "$(find /usr/local -name libQxApi.so)")
  check_versioned "$libdir"
  check_fwtool /usr/local/bin "$libdir"
  # The loader finds the kit through its cache, as after a package install.
  ldconfig -C "$tmp/ld.so.cache"
  mount --bind "$tmp/ld.so.cache" /etc/ld.so.cache
  ldconfig -p | grep -q "libQxApi\.so\.1 .*=> $libdir/libQxApi\.so\.1" \
    || { ldconfig -p | grep -i qx; echo "ldconfig does not list libQxApi.so.1"; exit 1; }
  unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH || true
  pkgconfig_host "" "$tmp/host-system"
  if objdump -p "$tmp/host-system" | grep -q 'RUNPATH\|RPATH'; then
    echo "the host carries a run path"; exit 1
  fi
  cmake_host "$tmp/host-cmake" -DCMAKE_SKIP_RPATH=ON
  echo "system prefix: built and ran through pkg-config and find_package(QxKit) without a run path"
  # After root, a member of the group runs the same host, and a user outside
  # it is told which folder and group refused them.
  if id qxkit-tester >/dev/null 2>&1 && command -v setpriv >/dev/null 2>&1; then
    chmod 755 "$tmp"
    mkdir "$tmp/member"
    chown qxkit-tester "$tmp/member"
    cp "$tmp/host-system" "$tmp/member/host"
    out=$(QX_SIMULATOR=QX31,QX640 QX_SIMULATOR_DOCUMENTS=1 QX_SIMULATOR_MANIFEST="$tmp/member/manifest" \
          QX_SIMULATOR_SCENARIO= HOME="$tmp/member" \
          setpriv --reuid=qxkit-tester --regid=qxkit-tester --init-groups "$tmp/member/host" "$tmp/member") \
      || { echo "$out"; echo "the system-prefix host failed for a member of the group"; exit 1; }
    [ "$(sed 's/^[^ ]* //' "$tmp/member/manifest")" = "$(echo "$out" | sed -n 's/^codeline: //p')" ] \
      || { echo "$out"; echo "a member of the group read another codeline than the one printed"; exit 1; }
    out=$(QX_SIMULATOR=QX31 QX_SIMULATOR_DOCUMENTS=1 HOME="$tmp/member" \
          setpriv --reuid=65534 --regid=65534 --clear-groups /usr/local/bin/AppQxApi exec "connect 31" 2>&1) || true
    echo "$out" | grep -q "why: lock folder .*add the user to group scanner" \
      || { echo "$out"; echo "a user outside the group was not told why the system-prefix kit refused them"; exit 1; }
    echo "system prefix: a member of the group ran the host; a user outside it was told why not"
  fi
  # Root may write to /usr/local/bin, and still the demo writes to root's own
  # folders only.
  "$here/demo.sh" /usr/local "$tmp" root
  exit 0
fi

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" > "$tmp/install.log"
lib=$(find "$prefix" -name libQxApi.so)
[ -n "$lib" ] || { echo "libQxApi.so was not installed"; exit 1; }
libdir=$(dirname "$lib")
for f in "$libdir/qxkit/libQxSim.so.1" "$libdir/libQxPlatform.so" "$prefix/include/qxkit/QxApi.h" \
         "$prefix/include/qxkit/QxApiCodes.h" "$prefix/include/qxkit/QxApiQx6xx.h" "$libdir/pkgconfig/qxkit.pc" \
         "$libdir/cmake/QxKit/QxKitConfig.cmake"; do
  [ -f "$f" ] || { echo "missing from the installed copy: $f"; exit 1; }
done
check_versioned "$libdir"
check_targets "$prefix" install
check_fwtool "$prefix/bin" "$libdir"
# Every export of libQxApi.so has its prototype in the installed headers.
undeclared=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u | while read -r name; do
  cat "$prefix"/include/qxkit/*.h | grep -Eq "(^|[^A-Za-z0-9_])$name *\(" || echo "$name"
done)
[ -z "$undeclared" ] || { echo "exports without a prototype in the installed headers:" $undeclared; exit 1; }
# Every kit library a host links is named by both descriptions.
for name in QxApi QxPlatform Pixkit; do
  PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --libs qxkit | grep -q -- "-l$name\b" \
    || { echo "qxkit.pc does not name $name"; exit 1; }
done

# Through pkg-config, with nothing but the installed copy on the paths.
pkgconfig_host "$libdir/pkgconfig" "$tmp/host-pkgconfig" -Wl,-rpath,"$libdir"
# Through find_package(QxKit).
cmake_host "$tmp/host-cmake" -DCMAKE_PREFIX_PATH="$prefix"

# The build folder's own descriptions.
check_targets "$build" build
pkgconfig_host "$build/pkgconfig" "$tmp/host-build" -Wl,-rpath,"$build/bin"
cmake_host "$tmp/host-cmake-build" -DCMAKE_PREFIX_PATH="$build"
echo "build folder: built and ran through its pkg-config file and find_package(QxKit)"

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
  out=$(QX_SIMULATOR=QX31,QX640 QX_SIMULATOR_DOCUMENTS=1 QX_SIMULATOR_MANIFEST="$manifest" QX_SIMULATOR_SCENARIO= \
        as_user "$tmp/host-pkgconfig" "$tmp/user") || { echo "$out"; echo "the host failed for a member of the group"; exit 1; }
  printed=$(sed 's/^[^ ]* //' "$manifest")
  [ -n "$printed" ] && [ "$printed" = "$(echo "$out" | sed -n 's/^codeline: //p')" ] \
    || { echo "$out"; echo "a member of the group read another codeline than '$printed'"; exit 1; }
  out=$(QX_SIMULATOR=QX31 QX_SIMULATOR_DOCUMENTS=1 \
        as_user "$prefix/bin/AppQxApi" run --model 31 --documents 1 --out "$tmp/user/out" 2>&1) \
    || { echo "$out"; echo "the installed AppQxApi failed for a member of the group"; exit 1; }
  [ -s "$tmp/user/out/doc0001_front.jpg" ] || { echo "$out"; echo "no image saved for a member of the group"; exit 1; }
  check_fwtool "$prefix/bin" "$libdir" setpriv --reuid=qxkit-tester --regid=qxkit-tester --init-groups
  "$here/demo.sh" "$prefix" "$tmp" qxkit-tester
  echo "installed kit: a member of the group scanner ran it after root"
  # A user outside the group, after root, is refused and told which folder
  # and group refused them.
  out=$(QX_SIMULATOR=QX31 QX_SIMULATOR_DOCUMENTS=1 HOME="$tmp/user" \
        setpriv --reuid=65534 --regid=65534 --clear-groups "$prefix/bin/AppQxApi" exec "connect 31" 2>&1) || true
  echo "$out" | grep -q "why: lock folder .*add the user to group scanner" \
    || { echo "$out"; echo "a user outside the group was not told why the kit refused them"; exit 1; }
  echo "installed kit: a user outside the group scanner was told why not"
fi
echo "installed kit: built and ran through pkg-config and find_package(QxKit)"

# A system prefix, as root in a private mount namespace.
if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  unshare --mount --propagation private sh "$0" --system "$build" "$cc" "$flags"
else
  echo "system prefix: not checked (needs root and mount namespaces)"
fi
