# The two set-up commands: `make demo` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
WINDOWS_BUILD ?= build-windows
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= setup control_line control_file areas aka run show

.PHONY: all build demo test test-plain test-asan fuzz fuzz-build valgrind static-analysis bench bench-smoke test-windows windows-tools json-library clean

all: build

build: json-library
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# Runs tarno on the bundled example set-up in a scratch folder under build/:
# a dry run, the real run, then tarno-show on the result.
demo: build
	sh examples/run-demo.sh $(BUILD)

# Unit and end-to-end tests, then the same suite under ASan + UBSan.
test: test-plain test-asan

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: json-library
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTARNO_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# tarno against the floor (the unavoidable file work alone) at 1000 to 6500
# areas: median times, system calls per area, peak memory, and a check of
# every output against the generator's model. Installs strace if missing.
bench: build
	sh bench/run-bench.sh $(BUILD)

# One round at 1000 and 6500 areas, outputs checked, nothing counted.
bench-smoke: build
	sh bench/run-bench.sh $(BUILD) --quick

# libFuzzer targets (clang, ASan + UBSan) in a build folder of their own; each
# runs FUZZ_SECONDS and reports its executions and any finding.
fuzz: fuzz-build
	sh fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-build: json-library
	@if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then \
	  apt-get update -qq && apt-get install -y -qq clang libclang-rt-14-dev llvm; fi
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNO_FUZZ=ON -DTARNO_BUILD_TESTS=OFF -DTARNO_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# The test suite (and one run of the binary on the bundled example) under
# valgrind's memcheck; any error or definite leak fails.
VALGRIND = valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite
valgrind: build
	$(VALGRIND) $(BUILD)/tests/tarno_tests --gtest_brief=1
	rm -rf $(BUILD)/valgrind-demo
	$(BUILD)/examples/tarno_make_example $(BUILD)/valgrind-demo examples/TARNO.CTL
	cd $(BUILD)/valgrind-demo/work && PB=../pb GE=../ge $(VALGRIND) ../../tarno clear >/dev/null

# clang-tidy (checks chosen in .clang-tidy) and cppcheck over src/; any
# finding fails.
TIDY_SOURCES = $(filter-out %_windows.cpp,$(wildcard src/*/*.cpp))
static-analysis: build
	clang-tidy -p $(BUILD) --quiet $(TIDY_SOURCES)
	cppcheck --std=c++20 --enable=warning,performance,portability --inline-suppr --error-exitcode=1 --quiet -I src src

# The Windows build: tarno.exe and the test suite cross-compiled with
# mingw-w64 and run under wine; then tarno.exe must convert the bundled example
# to the same bytes as the Linux build.
test-windows: build windows-tools
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)
	sh examples/compare-windows.sh $(BUILD) $(WINDOWS_BUILD)

# The cross compiler, wine and GoogleTest's sources, from Debian's packages
# when they are missing.
windows-tools: json-library
	@if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null \
	    || ! command -v flock >/dev/null || [ ! -f /usr/src/googletest/CMakeLists.txt ]; then \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
	    g++-mingw-w64-x86-64-posix wine wine64 googletest util-linux; \
	fi

# nlohmann/json, for tarno-show (header-only: the Windows cross build uses
# the same headers), from Debian's package when it is missing.
json-library:
	@[ -f /usr/include/nlohmann/json.hpp ] || { apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nlohmann-json3-dev; }

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD)
