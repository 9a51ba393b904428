#!/usr/bin/env bash
# The project's parts, each check from a copy of the sources without node_modules (the npm
# packages), configured and built in a scratch directory:
#   driver-alone  the driver with every other part off, where finding a package that only they
#                 need (QtNetwork, QtSerialPort, pkg-config and its modules, the benchmark
#                 library) fails the configure; built, its tests run, installed and packaged
#                 without the programs, and a host built against the installation and run
#   no-npm        the whole project with the defaults (no benchmarks): the web console is left
#                 out with one warning and the gateway goes on, its embedded file the page saying
#                 so; with node_modules back (when the source tree has it) the console is
#                 embedded again, and without it once more the page
# Arguments: the check, the source directory, the build directory (left out of the copy when
# it is inside the sources), the C++ compiler.
set -euo pipefail
check=$1
source=$(realpath "$2")
binary=$(realpath "$3")
compiler=$4
jobs=$(nproc)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# make test hands its jobserver down to ctest; these builds run their own jobs.
unset MAKEFLAGS MFLAGS MAKELEVEL

fail() {
  echo "$check: $*" >&2
  exit 1
}
# Runs a command with its output to LOG; on failure shows the end of it.
logged() {
  local log=$1
  shift
  "$@" > "$log" 2>&1 || {
    tail -n 60 "$log" >&2
    fail "failed: $* (the end of its output above)"
  }
}

# The sources as they are, what is not committed yet too, without what is not the project's.
copy=$scratch/source
mkdir "$copy"
excludes=(--exclude=./.git --exclude=./node_modules --exclude=./build --exclude=./.cache)
case $binary in "$source"/*) excludes+=("--exclude=./${binary#"$source"/}") ;; esac
tar -C "$source" "${excludes[@]}" -cf - . | tar -C "$copy" -xf -
[ ! -e "$copy/node_modules" ] || fail "the copy has node_modules"

case $check in
driver-alone)
  build=$scratch/driver
  logged "$scratch/configure.log" cmake -S "$copy" -B "$build" --no-warn-unused-cli \
    -DCMAKE_CXX_COMPILER="$compiler" \
    -DVANTREL_TOOLS=OFF -DVANTREL_GATEWAY=OFF -DVANTREL_WEB_CONSOLE=OFF -DVANTREL_BENCH=OFF \
    -DVANTREL_TESTS=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt5Network=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt5SerialPort=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  grep -qx -- "-- Vantrel: building the driver" "$scratch/configure.log" ||
    fail "the configure does not say it builds the driver alone"
  # Nothing of the other parts was looked for by any other way either.
  if grep -E '^(MODBUS|MOSQUITTO|HTTPLIB|PKG_CONFIG)_|^Qt5(Network|SerialPort)_DIR|^benchmark_DIR|^VANTREL_NODE' \
    "$build/CMakeCache.txt" >&2; then
    fail "the driver's configure looked for the other parts' packages (above)"
  fi
  ! grep -q "web console" "$scratch/configure.log" || fail "the configure spoke of the web console"

  logged "$scratch/build.log" cmake --build "$build" -j "$jobs"
  [ -e "$build/src/libvantrel.so" ] || fail "the driver was not built"
  if [ -e "$build/tools" ] || [ -e "$build/examples" ]; then fail "the programs were built"; fi
  logged "$scratch/ctest.log" ctest --test-dir "$build" -j "$jobs" --output-on-failure \
    --no-tests=error
  # The driver's own tests ran, its exported entry points among them.
  grep -q "Exports\.ExactlyTheEntryPoints" "$scratch/ctest.log" || fail "the driver's tests did not run"

  prefix=$scratch/prefix
  logged "$scratch/install.log" cmake --install "$build" --prefix "$prefix"
  for file in include/vantrel.h lib/libvantrel.so lib/libvantrel.so.0 lib/pkgconfig/vantrel.pc \
    lib/cmake/Vantrel/VantrelConfig.cmake share/doc/vantrel/host-guide.md; do
    [ -e "$prefix/$file" ] || fail "not installed: $file"
  done
  for file in bin share/man share/doc/vantrel/vantrel-gateway.service; do
    [ ! -e "$prefix/$file" ] || fail "installed without the programs: $file"
  done
  # A host against the installed driver, which needs nothing but Qt's Core either.
  logged "$scratch/consumer.log" cmake -S "$copy/tests/install/consumer" -B "$scratch/consumer" \
    --no-warn-unused-cli -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt5Network=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt5SerialPort=ON
  logged "$scratch/consumer-build.log" cmake --build "$scratch/consumer"
  LD_LIBRARY_PATH=$prefix/lib "$scratch/consumer/consumer" || fail "the host against the install failed"

  # make package: the library and its development package, no tools package.
  (cd "$build" && logged "$scratch/cpack.log" cpack -G DEB -B "$scratch/packages")
  for package in libvantrel0 libvantrel-dev; do
    compgen -G "$scratch/packages/${package}_*.deb" > /dev/null || fail "no package $package"
  done
  ! compgen -G "$scratch/packages/vantrel-tools_*.deb" > /dev/null ||
    fail "a tools package without the programs"
  echo "the driver configured, built, tested, installed and packaged alone"
  ;;

no-npm)
  build=$scratch/full
  web=$build/tools/gateway/web/web_files.cpp
  stub=$copy/tools/gateway/web/not_built.html
  logged "$scratch/configure.log" cmake -S "$copy" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" \
    -DVANTREL_BENCH=OFF
  said=$(grep -c "The web console is left out" "$scratch/configure.log" || true)
  [ "$said" = 1 ] || fail "the console left out was said $said times, not once"
  grep -q "scripts/bootstrap" "$scratch/configure.log" || fail "the warning does not say what to run"
  # The gateway goes on, without the console's test in the browser.
  cmake --build "$build" --target help > "$scratch/targets.txt"
  grep -q "vantrel-gateway$" "$scratch/targets.txt" || fail "no vantrel-gateway to build"
  ctest --test-dir "$build" -N > "$scratch/tests.txt" 2> /dev/null
  grep -q "Parts\.WithoutNpm" "$scratch/tests.txt" || fail "ctest -N lists not the tests"
  ! grep -q "WebConsole\." "$scratch/tests.txt" || fail "the console's browser test is registered"
  # The one embedded file is the page saying the console was not built.
  logged "$scratch/web.log" cmake --build "$build" --target vantrel_gateway_web
  grep -q "{\"index.html\", kFile0, $(stat -c %s "$stub")," "$web" ||
    fail "index.html is not the page saying the console was not built"
  ! grep -q '"uplot.min.js"\|"app.js"' "$web" || fail "the console's files are embedded"

  if [ -e "$source/node_modules/uplot/dist/uPlot.iife.min.js" ]; then
    # scripts/bootstrap done, then configured again: the console is built in.
    ln -s "$source/node_modules" "$copy/node_modules"
    logged "$scratch/configure-npm.log" cmake "$build"
    ! grep -q "The web console is left out" "$scratch/configure-npm.log" ||
      fail "the console is left out with node_modules there"
    logged "$scratch/web-npm.log" cmake --build "$build" --target vantrel_gateway_web
    grep -q '{"uplot.min.js", ' "$web" || fail "with node_modules the chart is not embedded"
    grep -q '{"app.js", ' "$web" || fail "with node_modules the console's script is not embedded"
    # And node_modules gone again: the page once more, not the console of the last build.
    rm "$copy/node_modules"
    logged "$scratch/configure-again.log" cmake "$build"
    logged "$scratch/web-again.log" cmake --build "$build" --target vantrel_gateway_web
    grep -q "{\"index.html\", kFile0, $(stat -c %s "$stub")," "$web" ||
      fail "without node_modules again, the console of the build before is still embedded"
  else
    echo "no node_modules in $source: the console built in after scripts/bootstrap is not checked"
  fi
  echo "configured without npm's packages: the console left out, said once"
  ;;

*)
  fail "no such check (driver-alone, no-npm)"
  ;;
esac
