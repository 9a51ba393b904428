#!/usr/bin/env bash
# Builds the Debian packages, unpacks them into a scratch root, and runs the packaged
# vantrel-poll, checking that it loads the packaged library. Arguments: the build directory.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/packages" > "$scratch/cpack.log")
for package in libvantrel0 libvantrel-dev vantrel-tools; do
  deb=$(ls "$scratch/packages/${package}_"*.deb)
  dpkg-deb -x "$deb" "$scratch/root"
done
# The runtime package is named for the soname it holds.
dpkg-deb -I "$scratch/packages/"libvantrel0_*.deb | grep -q "Package: libvantrel0"
[ -e "$scratch/root/usr/lib/libvantrel.so.0" ]
dpkg-deb -I "$scratch/packages/"vantrel-tools_*.deb | grep -q "Depends:.*libvantrel0"

LD_DEBUG=files "$scratch/root/usr/bin/vantrel-poll" --once --format csv D0 \
  > "$scratch/poll.out" 2> "$scratch/poll.err"
grep -q "^time,D0" "$scratch/poll.out"
grep -q "$scratch/root/usr/bin/../lib/libvantrel.so.0" "$scratch/poll.err" || {
  echo "the packaged vantrel-poll did not load the packaged driver" >&2
  exit 1
}
echo "packages built, unpacked and run"
