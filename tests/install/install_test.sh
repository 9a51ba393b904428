#!/usr/bin/env bash
# Installs the build into a scratch prefix, then: builds a host against it twice (find_package and
# pkg-config) and runs it; builds the example host from its installed sources, both ways again,
# and runs it against the installed simulator; runs the installed vantrel-poll, checking that it
# loads the installed driver. Arguments: the build directory, the source directory, the compiler
# flags a host of this build needs (the sanitizers').
set -euo pipefail
build=$1
source=$2
flags=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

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
LD_LIBRARY_PATH=$prefix/lib "$scratch/consumer/consumer"

# With pkg-config.
pc=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs vantrel)
# shellcheck disable=SC2086
g++ -std=c++20 $flags "$source/tests/install/consumer/main.cpp" $pc -o "$scratch/consumer-pc"
LD_LIBRARY_PATH=$prefix/lib "$scratch/consumer-pc"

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
for host in "$scratch/example/vantrel-example-host" "$scratch/example-pc"; do
  LD_LIBRARY_PATH=$prefix/lib "$host" --tcp "$where" --scans 1 --write D1=4321 > "$scratch/host.out"
  grep -q "^write D1=4321: done" "$scratch/host.out"
  grep -q "^D0=0 D1=4321 " "$scratch/host.out" || { cat "$scratch/host.out" >&2; exit 1; }
done
kill $sim
wait $sim || true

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
