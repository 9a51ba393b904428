#!/usr/bin/env bash
# Builds the Debian packages, unpacks them into a scratch root, and runs the packaged
# vantrel-poll, checking that it loads the packaged library. Arguments: the build directory.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'echo "package test failed at line $LINENO: $BASH_COMMAND" >&2' ERR

(cd "$build" && cpack -G DEB -B "$scratch/packages" > "$scratch/cpack.log")
for package in libvantrel0 libvantrel-dev vantrel-tools; do
  deb=$(ls "$scratch/packages/${package}_"*.deb)
  dpkg-deb -x "$deb" "$scratch/root"
done
# The runtime package is named for the soname it holds.
# (The control data goes to files first: grep -q at the end of a pipe closes it early, and
# under pipefail the writer's SIGPIPE would fail the test by chance.)
dpkg-deb -I "$scratch/packages/"libvantrel0_*.deb > "$scratch/runtime.control"
grep -q "Package: libvantrel0" "$scratch/runtime.control"
[ -e "$scratch/root/usr/lib/libvantrel.so.0" ]
dpkg-deb -I "$scratch/packages/"vantrel-tools_*.deb > "$scratch/tools.control"
grep -q "Depends:.*libvantrel0" "$scratch/tools.control" || {
  cat "$scratch/tools.control" >&2
  exit 1
}

LD_DEBUG=files "$scratch/root/usr/bin/vantrel-poll" --once --format csv D0 \
  > "$scratch/poll.out" 2> "$scratch/poll.err"
grep -q "^time,D0" "$scratch/poll.out" || {
  cat "$scratch/poll.out" "$scratch/poll.err" >&2
  exit 1
}
grep -q "$scratch/root/usr/bin/../lib/libvantrel.so.0" "$scratch/poll.err" || {
  echo "the packaged vantrel-poll did not load the packaged driver" >&2
  exit 1
}
echo "packages built, unpacked and run"
