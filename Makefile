# Every target does its own set-up on a fresh Debian 12 machine: missing packages from
# debian-packages.txt are installed first (nothing happens when all are present).
JOBS ?= $(shell nproc)
.PHONY: all deps build test release programs run bench fuzz tsan screenshots package layering format \
	format-check shellcheck clean
all: test

deps:
	@bash scripts/deps.sh

build: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

# The tests run with their services (a private D-Bus bus, Xvfb), which stop when ctest ends.
test: build
	bash scripts/test_services.sh ctest --preset debug -j $(JOBS)

# Optimised, everything: the programs, the tests, the benchmarks (make bench, make screenshots).
release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# Optimised, the shipped programs only (BUILD_TESTING off), in build/programs.
programs: deps
	cmake --preset programs
	cmake --build --preset programs -j $(JOBS)

# The main job.
run: programs
	@bash scripts/run.sh

# The app's tray icon with its menu open under Xvfb, as PNGs in build/screenshots/.
screenshots: release
	@bash scripts/screenshots.sh

# The Debian package lumivar_<version>_amd64.deb in build/package, checked by lintian and tried
# unpacked. That tree (preset package) holds the shipped programs only, configured for /usr,
# where the package puts the files.
package: deps
	cmake --preset package
	cmake --build --preset package -j $(JOBS)
	@bash scripts/package.sh build/package

bench: release
	@bash scripts/bench.sh

fuzz: deps
	@bash scripts/fuzz.sh

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	bash scripts/test_services.sh ctest --preset tsan -j $(JOBS)

# Dependencies point one way: includes and links by folder, Qt and OS headers where they belong.
layering:
	@bash scripts/check_layering.sh

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# The tracked C++ files as `make format` would write them; names each file that differs.
format-check: deps
	@bash scripts/check_format.sh

# The shell scripts, sourced ones followed, by ShellCheck.
shellcheck: deps
	git ls-files -z '*.sh' .ci/run | xargs -0 shellcheck -x

clean:
	rm -rf build
