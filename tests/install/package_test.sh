#!/usr/bin/env bash
# Builds the Debian packages as make package does (a Release build configured for /usr), checks
# what each one holds and says, unpacks them into a scratch root, and there: builds a host
# against the -dev package, runs the packaged vantrel-poll on the packaged library, and checks the
# gateway's units against the packaged program. Arguments: the source directory, whether the
# gateway and its web console are built (ON or OFF, as in the build that runs the test).
set -euo pipefail
source=$1
gateway=${2:-ON}
console=${3:-ON}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'echo "package test failed at line $LINENO: $BASH_COMMAND" >&2' ERR
unset LD_LIBRARY_PATH

build=$scratch/build
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF -DVANTREL_GATEWAY="$gateway" \
  -DVANTREL_WEB_CONSOLE="$console" > "$scratch/configure.log" 2>&1
cmake --build "$build" -j 4 > "$scratch/build.log" 2>&1 || {
  tail -40 "$scratch/build.log" >&2
  exit 1
}
(cd "$build" && cpack -G DEB -B "$scratch/packages" > "$scratch/cpack.log" 2>&1)
# A build for /usr is what packages are made from: cpack has nothing to warn about.
! grep -q "CMake Warning" "$scratch/cpack.log" || {
  cat "$scratch/cpack.log" >&2
  exit 1
}

triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$triplet
# Each package's files, one per line: PACKAGE PATH.
expected="
libvantrel0 $lib/libvantrel.so.0
libvantrel0 usr/share/doc/libvantrel0/copyright
libvantrel-dev $lib/libvantrel.so
libvantrel-dev $lib/pkgconfig/vantrel.pc
libvantrel-dev $lib/cmake/Vantrel/VantrelConfig.cmake
libvantrel-dev usr/include/vantrel.h
libvantrel-dev usr/share/doc/libvantrel-dev/copyright
libvantrel-dev usr/share/doc/vantrel/README.md
libvantrel-dev usr/share/doc/vantrel/host-guide.md
libvantrel-dev usr/share/doc/vantrel/examples/host/CMakeLists.txt
vantrel-tools usr/bin/vantrel-poll
vantrel-tools usr/bin/vantrel-sim
vantrel-tools usr/share/man/man1/vantrel-poll.1
vantrel-tools usr/share/man/man1/vantrel-sim.1
vantrel-tools usr/share/doc/vantrel-tools/copyright
vantrel-tools usr/share/doc/vantrel-tools/README.md"
if [ "$gateway" = ON ]; then
  expected+="
vantrel-tools usr/bin/vantrel-gateway
vantrel-tools usr/share/man/man1/vantrel-gateway.1
vantrel-tools usr/lib/systemd/system/vantrel-gateway@.service
vantrel-tools usr/share/doc/vantrel-tools/examples/vantrel-gateway.service"
fi
# Paths no package may hold: the library outside the multiarch directory, a unit among the
# driver's documents.
unexpected="usr/lib/libvantrel.so.0 usr/lib/libvantrel.so usr/lib/pkgconfig/vantrel.pc
usr/share/doc/vantrel/vantrel-gateway.service usr/share/doc/vantrel/vantrel-gateway@.service"

for package in libvantrel0 libvantrel-dev vantrel-tools; do
  deb=$(ls "$scratch/packages/${package}_"*.deb)
  dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||' > "$scratch/$package.files"
  dpkg-deb -I "$deb" > "$scratch/$package.control"
  dpkg-deb -e "$deb" "$scratch/$package.DEBIAN"
  dpkg-deb -x "$deb" "$scratch/root"
  # Its copyright file, in Debian's machine-readable format.
  copyright=$scratch/root/usr/share/doc/$package/copyright
  head -1 "$copyright" > "$scratch/copyright.first"
  grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "$scratch/copyright.first"
  grep -q "^Files: \*$" "$copyright"
  grep -q "^License: " "$copyright"
done
while read -r package path; do
  [ -n "$package" ] || continue
  grep -qx "$path" "$scratch/$package.files" || {
    echo "$package does not hold $path" >&2
    exit 1
  }
done <<< "$expected"
for path in $unexpected; do
  if grep -qx "$path" "$scratch"/*.files; then
    echo "a package holds $path" >&2
    exit 1
  fi
done
if [ "$console" = ON ]; then
  # The console's chart is built into the gateway: its notice is in the tools' copyright.
  grep -q "^Files: node_modules/uplot/" "$scratch/root/usr/share/doc/vantrel-tools/copyright"
fi

# The runtime package is named for the soname it holds, says so in its shlibs file and runs
# ldconfig; the others depend on it. (The control data goes to files first: grep -q at the end
# of a pipe closes it early, and under pipefail the writer's SIGPIPE would fail the test by
# chance.)
grep -q "Package: libvantrel0" "$scratch/libvantrel0.control"
grep -q "^libvantrel 0 libvantrel0 (>= " "$scratch/libvantrel0.DEBIAN/shlibs"
grep -q "ldconfig" "$scratch/libvantrel0.DEBIAN/postinst"
grep -q "Depends:.*libvantrel0" "$scratch/vantrel-tools.control" || {
  cat "$scratch/vantrel-tools.control" >&2
  exit 1
}
grep -q "Depends:.*libvantrel0" "$scratch/libvantrel-dev.control"

# A host built against the -dev package, with CMake (which looks in lib/<triplet>) and with
# pkg-config, both taking the multiarch directory from the package's files.
root=$scratch/root
cmake -S "$source/tests/install/consumer" -B "$scratch/consumer" \
  -DCMAKE_PREFIX_PATH="$root/usr" > "$scratch/consumer.log"
cmake --build "$scratch/consumer" > "$scratch/consumer-build.log"
LD_DEBUG=files "$scratch/consumer/consumer" > "$scratch/consumer.out" 2> "$scratch/consumer.err"
grep -q "$root/$lib/libvantrel.so.0" "$scratch/consumer.err"
libdir=$(PKG_CONFIG_PATH=$root/$lib/pkgconfig pkg-config --variable=libdir vantrel)
[ "$(realpath "$libdir")" = "$(realpath "$root/$lib")" ]

LD_DEBUG=files "$root/usr/bin/vantrel-poll" --once --format csv D0 \
  > "$scratch/poll.out" 2> "$scratch/poll.err"
grep -q "^time,D0" "$scratch/poll.out" || {
  cat "$scratch/poll.out" "$scratch/poll.err" >&2
  exit 1
}
grep -q "$root/usr/bin/../lib/$triplet/libvantrel.so.0" "$scratch/poll.err" || {
  echo "the packaged vantrel-poll did not load the packaged driver" >&2
  exit 1
}

if [ "$gateway" = ON ]; then
  # Both units start the packaged program, do not restart it after a bad option or map (2),
  # reload its map and tag files with SIGHUP, and the template takes its options from the
  # instance's settings file.
  single=$root/usr/share/doc/vantrel-tools/examples/vantrel-gateway.service
  template=$root/usr/lib/systemd/system/vantrel-gateway@.service
  for unit in "$single" "$template"; do
    grep -q "^ExecStart=/usr/bin/vantrel-gateway " "$unit"
    grep -qx "RestartPreventExitStatus=2" "$unit"
    # shellcheck disable=SC2016  # the unit's own $, for systemd
    grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$unit"
  done
  grep -qx "EnvironmentFile=/etc/vantrel/gateway-%i.conf" "$template"
  # shellcheck disable=SC2016  # the unit's own $, for systemd
  grep -qx 'ExecStart=/usr/bin/vantrel-gateway $VANTREL_GATEWAY_OPTIONS' "$template"
  # systemd's own check, on copies that name the unpacked program: any remark fails it (an
  # unknown key or a bad value is only a remark to systemd).
  if command -v systemd-analyze > /dev/null; then
    mkdir "$scratch/units"
    for unit in "$single" "$template"; do
      sed "s|=/usr/bin/vantrel-gateway|=$root/usr/bin/vantrel-gateway|" "$unit" \
        > "$scratch/units/$(basename "$unit")"
      systemd-analyze verify --man=no "$scratch/units/$(basename "$unit")" \
        > "$scratch/verify.out" 2>&1 || {
        cat "$scratch/verify.out" >&2
        exit 1
      }
      [ ! -s "$scratch/verify.out" ] || {
        cat "$scratch/verify.out" >&2
        exit 1
      }
    done
  fi
fi
echo "packages built, checked, unpacked and run"
