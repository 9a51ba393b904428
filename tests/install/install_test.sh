#!/usr/bin/env bash
# Installs the build into a scratch prefix, then: builds a host against it twice (find_package and
# pkg-config) and runs it; builds the example host from its installed sources, both ways again,
# and runs it against the installed simulator; follows the host guide's commands for a prefix of
# one's own, which must run with nothing else set; runs the installed vantrel-poll, checking that
# it loads the installed driver. Arguments: the build directory, the source directory, the
# compiler flags a host of this build needs (the sanitizers'), the bin directory the build was
# configured for.
set -euo pipefail
build=$1
source=$2
flags=${3:-}
bindir=${4:-/usr/local/bin}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'echo "install test failed at line $LINENO: $BASH_COMMAND" >&2' ERR
prefix=$scratch/prefix
# The loader is to find the driver by what the hosts were built with alone.
unset LD_LIBRARY_PATH

cmake --install "$build" --prefix "$prefix" > "$scratch/install.log"
for file in include/vantrel.h lib/libvantrel.so lib/libvantrel.so.0 lib/pkgconfig/vantrel.pc \
  lib/cmake/Vantrel/VantrelConfig.cmake bin/vantrel-poll bin/vantrel-sim \
  share/man/man1/vantrel-poll.1 share/man/man1/vantrel-sim.1 share/doc/vantrel/api.md \
  share/doc/vantrel/host-guide.md share/doc/vantrel/examples/host/main.cpp; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done

# With find_package.
cmake -S "$source/tests/install/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$scratch/consumer.log"
cmake --build "$scratch/consumer" > "$scratch/consumer-build.log"
# Its build tree's RUNPATH names the driver's directory.
"$scratch/consumer/consumer"

# With pkg-config.
pc=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs vantrel)
# shellcheck disable=SC2086
g++ -std=c++20 $flags "$source/tests/install/consumer/main.cpp" $pc -o "$scratch/consumer-pc"
LD_LIBRARY_PATH=$prefix/lib "$scratch/consumer-pc"
# Without LD_LIBRARY_PATH it cannot start, as the host guide says.
if "$scratch/consumer-pc" 2> "$scratch/consumer-pc.err"; then
  echo "a host of a prefix the loader does not search found the driver without being told" >&2
  exit 1
fi
grep -q "libvantrel.so.0: cannot open shared object file" "$scratch/consumer-pc.err"
grep -qF "cannot open shared object file" "$source/docs/host-guide.md"

# The example host, from the installed copy of its sources, built both ways and run against the
# installed simulator; it loads the installed driver by name.
example=$prefix/share/doc/vantrel/examples/host
cmake -S "$example" -B "$scratch/example" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$scratch/example.log"
cmake --build "$scratch/example" > "$scratch/example-build.log"
pc=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs vantrel Qt5Network Qt5SerialPort)
# shellcheck disable=SC2086
g++ -std=c++20 $flags "$example/main.cpp" $pc -o "$scratch/example-pc"
"$prefix/bin/vantrel-sim" --tcp 127.0.0.1:0 > "$scratch/sim.out" 2> "$scratch/sim.err" &
sim=$!
trap 'kill $sim 2> /dev/null || true; rm -rf "$scratch"' EXIT
for _ in $(seq 100); do grep -q "^listening" "$scratch/sim.out" && break; sleep 0.1; done
where=$(sed -n 's/^listening on tcp //p' "$scratch/sim.out")
# The one CMake built carries an RPATH to the installed driver; the other is told where it is.
for run in "$scratch/example/vantrel-example-host" \
  "env LD_LIBRARY_PATH=$prefix/lib $scratch/example-pc"; do
  $run --tcp "$where" --scans 1 --write D1=4321 > "$scratch/host.out"
  grep -q "^write D1=4321: done" "$scratch/host.out"
  grep -q "^D0=0 D1=4321 " "$scratch/host.out" || { cat "$scratch/host.out" >&2; exit 1; }
done

# The host guide's commands for a prefix of one's own, as a reader types them: DIR is the
# prefix, host.cpp a host linked with the driver, 127.0.0.1:5020 the simulator. The hosts get
# this build's flags from a g++ first on PATH and from CMake's CXXFLAGS and LDFLAGS.
guide=$source/docs/host-guide.md
mkdir "$scratch/guide" "$scratch/guide-bin"
printf '#!/bin/sh\nexec /usr/bin/g++ %s "$@"\n' "$flags" > "$scratch/guide-bin/g++"
chmod +x "$scratch/guide-bin/g++"
cp "$source/tests/install/consumer/main.cpp" "$scratch/guide/host.cpp"
for name in linked example; do
  # The fenced block after the line <!-- install-test NAME -->.
  awk -v marker="<!-- install-test $name -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$guide" |
    sed -e "s|\bDIR\b|$prefix|g" -e "s|127\.0\.0\.1:5020|$where|g" > "$scratch/guide-$name.sh"
  [ -s "$scratch/guide-$name.sh" ] || { echo "the host guide has no commands '$name'" >&2; exit 1; }
  (cd "$scratch/guide" && PATH=$scratch/guide-bin:$PATH CXXFLAGS=$flags LDFLAGS=$flags \
    bash -e -o pipefail "$scratch/guide-$name.sh") > "$scratch/guide-$name.out" 2>&1 || {
    echo "the host guide's commands '$name' failed:" >&2
    cat "$scratch/guide-$name.sh" "$scratch/guide-$name.out" >&2
    exit 1
  }
done
grep -q "^D100 100, Dx -1" "$scratch/guide-linked.out"
# (The simulator keeps the D1 written above.)
[ "$(grep -c "^D0=0 D1=4321 " "$scratch/guide-example.out")" = 2 ] || {
  cat "$scratch/guide-example.out" >&2
  exit 1
}
kill $sim
wait $sim || true

# The gateway's units, with the program where this build installs it.
if [ -e "$prefix/bin/vantrel-gateway" ]; then
  for unit in vantrel-gateway.service vantrel-gateway@.service; do
    grep -q "^ExecStart=$bindir/vantrel-gateway " "$prefix/share/doc/vantrel/$unit" || {
      echo "$unit does not start $bindir/vantrel-gateway" >&2
      exit 1
    }
  done
fi
# What only the packages hold stays out of an install.
[ ! -e "$prefix/share/doc/libvantrel0" ] && [ ! -e "$prefix/share/doc/vantrel-tools" ] &&
  [ ! -e "$prefix/lib/systemd" ]

# The installed program, moved away from where it was installed, loads the driver beside it.
mv "$prefix" "$scratch/moved"
LD_DEBUG=files "$scratch/moved/bin/vantrel-poll" --once --format csv D0 \
  > "$scratch/poll.out" 2> "$scratch/poll.err"
grep -q "^time,D0" "$scratch/poll.out"
grep -q "$scratch/moved/bin/../lib/libvantrel.so.0" "$scratch/poll.err" || {
  echo "the installed vantrel-poll did not load the installed driver" >&2
  grep -i "libvantrel" "$scratch/poll.err" >&2 || true
  exit 1
}
# A copy of the program on its own, with no driver beside it, loads the one the loader finds,
# never the one of the build tree it was built in.
mkdir "$scratch/alone"
cp "$scratch/moved/bin/vantrel-poll" "$scratch/alone/"
LD_LIBRARY_PATH=$scratch/moved/lib LD_DEBUG=files "$scratch/alone/vantrel-poll" --once \
  --format csv D0 > "$scratch/alone.out" 2> "$scratch/alone.err"
grep -q "^time,D0" "$scratch/alone.out"
if grep -q "$build" "$scratch/alone.err" ||
  ! grep -q "$scratch/moved/lib/libvantrel.so.0" "$scratch/alone.err"; then
  echo "a copy of vantrel-poll did not load the driver on the loader's path" >&2
  grep -i "libvantrel" "$scratch/alone.err" >&2 || true
  exit 1
fi
echo "installed and used from $prefix"
