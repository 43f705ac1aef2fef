# Thin entry points; the build itself is CMake.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Lets ccache reuse objects across clones of the repository (CI builds a fresh clone).
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all deps build build-times test test-asan test-tsan test-faults package test-package demo \
        bench format format-check check-includes clean

all: build

deps:
	./scripts/install-deps.sh

# Ends with the build steps that took longest (scripts/build-times.sh), so that where a build's
# time goes stays in sight.
build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)
	@./scripts/build-times.sh $(BUILD) 5

# The longest steps of the last build of $(BUILD), more of them.
build-times:
	./scripts/build-times.sh $(BUILD) 25

# Every quick test: not the package's (`make test-package`) nor the fault tests (`make test-faults`).
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) -LE 'package|faults'

# The tests built and run with AddressSanitizer and UndefinedBehaviorSanitizer. Leak checks are
# off: gRPC keeps process-lifetime allocations that LeakSanitizer reports at exit.
test-asan:
	ASAN_OPTIONS=detect_leaks=0 $(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVQCTL_SANITIZE=ON"

# The tests whose code runs on several threads, built and run with ThreadSanitizer; only their
# program and what it links are built.
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DVQCTL_TSAN=ON
	cmake --build build-tsan -j$(JOBS) --target threaded_tests
	ctest --test-dir build-tsan --output-on-failure -j$(JOBS) -L threaded

# The binary against a failing server, disk and terminal (docs/reliability.md). Some cases need
# root for a small tmpfs and skip without it; several wait out the retry backoff.
test-faults: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS) --target faults_tests
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) -L faults

# The Debian package of the build: $(BUILD)/vqctl_<version>_<arch>.deb.
package: build
	VQCTL_PACKAGE_DEPS=1 ./scripts/install-deps.sh
	cmake --build $(BUILD) -j$(JOBS) --target package

# Packs the build anew and checks the package's files, fields, program, pages and lintian verdict.
test-package: build
	VQCTL_PACKAGE_DEPS=1 ./scripts/install-deps.sh
	ctest --test-dir $(BUILD) --output-on-failure -L package

demo: build
	./scripts/demo.sh $(BUILD)

# Measures the build type users get (RelWithDebInfo, the default); g++ 12 also reports false
# -Wrestrict and -Wmaybe-uninitialized warnings in std::string code at -O3.
bench: deps
	VQCTL_BENCH_DEPS=1 ./scripts/install-deps.sh
	cmake -S . -B build-bench -G Ninja -DVQCTL_BENCH=ON
	cmake --build build-bench -j$(JOBS)
	./bench/compare.sh all

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

# Fails, naming the files and lines, where clang-format would change a tracked C++ file
# (`make format` changes them).
format-check: deps
	clang-format --dry-run --Werror $$(git ls-files '*.cc' '*.h')

# Fails on an include cycle among the files under src, naming it (scripts/include-cycles.py).
check-includes: deps
	./scripts/include-cycles.py

clean:
	rm -rf build build-asan build-bench build-release build-tsan

# Coverage-guided fuzz targets (fuzz/), built with clang 19, libFuzzer and the sanitizers in their
# own build directory. `make test-fuzz` runs each for FUZZ_SECONDS on a copy of its corpus and
# fails on any crash, sanitizer report or input slower than a second.
FUZZ_SECONDS ?= 30
.PHONY: fuzz test-fuzz clean-fuzz

fuzz: deps
	VQCTL_FUZZ_DEPS=1 ./scripts/install-deps.sh
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DVQCTL_FUZZ=ON -DVQCTL_TESTS=OFF
	cmake --build build-fuzz -j$(JOBS) --target fuzz_targets

test-fuzz: fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir build-fuzz --output-on-failure --no-tests=error -j$(JOBS) -L fuzz

clean: clean-fuzz
clean-fuzz:
	rm -rf build-fuzz
