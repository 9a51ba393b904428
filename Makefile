# make test   install what is missing, build with AddressSanitizer and UndefinedBehaviorSanitizer,
#             and run every test
# make build  a Release build of the driver and the tools
# make bench  a Release build, then every benchmark
# make run    a Release build of everything (the README's commands use both programs), then a
#             few scans of the built-in simulated controller with vantrel-poll
# make tsan   build with ThreadSanitizer and run every test
# make fuzz   build the fuzz targets with clang and libFuzzer and run each FUZZ_SECONDS (default
#             60; FUZZ_RUNS=N for exactly N inputs each, FUZZ_TARGETS="reply lists" for some)
# make soak   the long fault soak of the whole chain (minutes), in the sanitized build
# make package  Debian packages of a Release build for /usr in build/package: libvantrel0,
#             libvantrel-dev, vantrel-tools
# make install PREFIX=DIR  a Release build installed into DIR (default /usr/local): the driver,
#             its header, CMake package and pkg-config file, and the two programs
# make translations  refresh translations/vantrel.ts, the editor's messages for translators
# make format reformat the sources with clang-format
JOBS ?= $(shell nproc)
DEBUG_DIR := build/debug
RELEASE_DIR := build/release
# The packages' build is configured for /usr, which puts the library in the multiarch directory;
# build/release serves make install, whose lib is DIR/lib.
PACKAGE_DIR := build/package

PREFIX ?= /usr/local

# A sanitizer report ends the test that triggered it, with its stack (the tests' own properties
# set the rest).
export UBSAN_OPTIONS = print_stacktrace=1:halt_on_error=1

.PHONY: test tsan fuzz soak bench translations build run install package bootstrap format clean

bootstrap:
	scripts/bootstrap

test: bootstrap
	cmake -S . -B $(DEBUG_DIR) -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON
	cmake --build $(DEBUG_DIR) -j $(JOBS)
	cd $(DEBUG_DIR) && ctest --output-on-failure -j $(JOBS)

tsan: bootstrap
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DVANTREL_TSAN=ON
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && ctest --output-on-failure -j $(JOBS)

fuzz: bootstrap
	cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DVANTREL_FUZZ=ON -DVANTREL_BENCH=OFF
	cmake --build build/fuzz -j $(JOBS) --target fuzz_targets
	tests/fuzz/run_fuzzers.sh build/fuzz tests/fuzz/corpus

soak: bootstrap
	cmake -S . -B $(DEBUG_DIR) -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON
	cmake --build $(DEBUG_DIR) -j $(JOBS)
	cd $(DEBUG_DIR) && VANTREL_SOAK=long ctest --output-on-failure -R '^FaultSoak'

build: bootstrap
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS)

install: build
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

package: bootstrap
	cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF
	cmake --build $(PACKAGE_DIR) -j $(JOBS)
	cd $(PACKAGE_DIR) && cpack -G DEB

run: bootstrap
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	$(RELEASE_DIR)/tools/poll/vantrel-poll --format table --count 5 --interval 500 \
	  --write D10=4321 --write M12A=1 D0 D10 M0:16 M12A T0 TV0

bench: build
	for b in $(RELEASE_DIR)/bench/*_bench; do $$b; done

translations:
	@command -v lupdate >/dev/null || { echo "lupdate comes with Debian's qttools5-dev-tools" >&2; exit 1; }
	lupdate -locations none -no-obsolete src/editor/messages.cpp -ts translations/vantrel.ts

format:
	clang-format -i $$(git ls-files '*.h' '*.cpp')

clean:
	rm -rf build
