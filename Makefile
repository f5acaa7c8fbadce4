# The two set-up commands: `make demo` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
WINDOWS_BUILD   ?= build-windows
WINDOWS32_BUILD ?= build-windows32
DEB_BUILD       ?= build-deb
STATIC_BUILD    ?= build-static
DIST            ?= dist
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

# The release files are the same bytes wherever and whenever they are built
# from the same sources: every file in them carries the time of the last
# commit, and the programs hold no path of the folder they were built in
# (debug information and file names in macros are written relative to it).
ifeq ($(origin SOURCE_DATE_EPOCH),undefined)
SOURCE_DATE_EPOCH := $(shell git log -1 --format=%ct 2>/dev/null)
endif
ifneq ($(SOURCE_DATE_EPOCH),)
export SOURCE_DATE_EPOCH
endif
PATH_MAP = -ffile-prefix-map=$(CURDIR)=.
# The targets the Windows builds build: all (the programs and the test
# suite) unless named here.
WINDOWS_TARGETS ?=

FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= setup control_line control_file areas aka run show

.PHONY: all build demo test test-plain test-asan fuzz fuzz-build valgrind static-analysis format-check format format-tools bench bench-smoke \
        test-windows test-windows-x64 test-windows-x86 windows-builds windows-build-x64 windows-build-x86 windows-tools \
        package deb-build static-build package-tools test-package json-library clean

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
	cp -R $(BUILD)/examples/board $(BUILD)/valgrind-demo
	cd $(BUILD)/valgrind-demo/tarno && PB=../pb GE=../gecho $(VALGRIND) ../../tarno clear >/dev/null

# clang-tidy (checks chosen in .clang-tidy) and cppcheck over src/; any
# finding fails.
TIDY_SOURCES = $(filter-out %_windows.cpp,$(wildcard src/*/*.cpp))
static-analysis: build
	clang-tidy -p $(BUILD) --quiet $(TIDY_SOURCES)
	cppcheck --std=c++20 --enable=warning,performance,portability --inline-suppr --error-exitcode=1 --quiet -I src src

# The Windows builds, 64-bit (WINDOWS_BUILD) and 32-bit (WINDOWS32_BUILD):
# tarno.exe and the test suite cross-compiled with mingw-w64 and run under
# wine of the same width, each in a wine prefix of its own; then each
# tarno.exe must convert the bundled example to the same bytes as the Linux
# build. Now and then wine fails to start a program at all ("Application
# could not be started"), so a test that fails there runs once more.
test-windows: test-windows-x64 test-windows-x86

WINE_CTEST = ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

test-windows-x64: build windows-tools
	$(call windows-build,$(WINDOWS_BUILD),x86_64)
	$(WINE_CTEST) --test-dir $(WINDOWS_BUILD)
	sh examples/compare-windows.sh $(BUILD) $(WINDOWS_BUILD)

test-windows-x86: build windows-tools
	$(call windows-build,$(WINDOWS32_BUILD),i686)
	$(WINE_CTEST) --test-dir $(WINDOWS32_BUILD)
	sh examples/compare-windows.sh $(BUILD) $(WINDOWS32_BUILD)

windows-build = cmake -S . -B $(1) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-$(2).cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$(PATH_MAP)" $(CMAKE_ARGS) && \
	  cmake --build $(1) -j $(JOBS) $(if $(WINDOWS_TARGETS),--target $(WINDOWS_TARGETS))

windows-builds: windows-build-x64 windows-build-x86

windows-build-x64: windows-tools
	$(call windows-build,$(WINDOWS_BUILD),x86_64)

windows-build-x86: windows-tools
	$(call windows-build,$(WINDOWS32_BUILD),i686)

# The cross compilers of both widths, wine with its 32-bit part (from the
# i386 architecture) and GoogleTest's sources, from Debian's packages when
# they are missing.
windows-tools: json-library
	@if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v i686-w64-mingw32-g++-posix >/dev/null \
	    || ! command -v wine >/dev/null || [ ! -x /usr/lib/wine/wine ] \
	    || ! command -v flock >/dev/null || [ ! -f /usr/src/googletest/CMakeLists.txt ]; then \
	  dpkg --add-architecture i386 && apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
	    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wine32:i386 googletest util-linux; \
	fi

# The four release files in DIST, named from the version of CMake's
# project(), and their checksums (SHA256SUMS): the .deb (built as Debian
# builds packages: build type None and dpkg-buildflags' flags, -O2,
# hardening and the path map), the tarball of static programs, and the zips
# of both Windows builds (reused from test-windows); all at -O2 like the
# tested builds, stripped when installed. Each is laid out from the install
# rules. The static link fails on any linker warning: glibc's name service
# functions would warn there, and tarno must not need them.
# The four builds are independent of each other: make -j4 builds them side
# by side.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: package-tools deb-build static-build windows-builds
	sh packaging/make-packages.sh $(DEB_BUILD) $(STATIC_BUILD) $(WINDOWS_BUILD) $(WINDOWS32_BUILD) $(DIST)

deb-build: json-library
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=None -DTARNO_BUILD_TESTS=OFF -DTARNO_BUILD_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" $(CMAKE_ARGS)
	cmake --build $(DEB_BUILD) -j $(JOBS)

static-build: json-library
	cmake -S . -B $(STATIC_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNO_BUILD_TESTS=OFF -DTARNO_BUILD_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="$(PATH_MAP)" -DCMAKE_EXE_LINKER_FLAGS="-static -Wl,--fatal-warnings" $(CMAKE_ARGS)
	cmake --build $(STATIC_BUILD) -j $(JOBS)

# The packages as a sysop meets them: built a second time from a copy of the
# sources in another folder, to the same bytes; their checksums checked;
# unpacked and installed, their programs run on the practice board they
# bring (the Windows ones under wine of their width) and compared with the
# build tree's, man pages rendered, lintian; and every command line of the
# man pages' EXAMPLES and of the sysop's documents (the README, the guide:
# packaging/sysop-documents) run as written.
test-package: package build
	sh packaging/test-reproducible.sh $(DIST) $(JOBS)
	sh packaging/test-packages.sh $(BUILD) $(WINDOWS_BUILD) $(WINDOWS32_BUILD) $(DIST)

# What building and checking the packages needs, from Debian's packages when
# it is missing (systemd for systemd-analyze, which checks the units offline).
package-tools:
	@if ! command -v dpkg-shlibdeps >/dev/null || ! command -v lintian >/dev/null || ! command -v zip >/dev/null \
	    || ! command -v unzip >/dev/null || ! command -v groff >/dev/null || ! command -v man >/dev/null \
	    || ! command -v file >/dev/null || ! command -v objcopy >/dev/null || ! command -v systemd-analyze >/dev/null; then \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
	    dpkg-dev lintian zip unzip groff man-db file binutils systemd; \
	fi

# The code's layout as .clang-format states it, on every line written since
# .clang-format came into the tree (older lines keep the layout they were
# given by hand; see cmake/check-format.sh): a difference fails.
# `make format` lays out those lines.
format-check: format-tools
	sh cmake/check-format.sh

format: format-tools
	sh cmake/check-format.sh --fix

format-tools:
	@command -v clang-format >/dev/null || { apt-get update -qq && apt-get install -y -qq clang-format; }

# nlohmann/json, for tarno-show (header-only: the Windows cross build uses
# the same headers), from Debian's package when it is missing.
json-library:
	@[ -f /usr/include/nlohmann/json.hpp ] || { apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nlohmann-json3-dev; }

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD) $(WINDOWS32_BUILD) $(DEB_BUILD) $(STATIC_BUILD) $(DIST)
