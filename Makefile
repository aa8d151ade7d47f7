# Front door for a fresh Debian 12 or 13 machine: each target installs the package groups it needs
# (scripts/install-deps) and builds only what it runs.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
WINDOWS_BUILD_DIR ?= build-windows
ARM64_BUILD_DIR ?= build-arm64
DEBIAN13_BUILD_DIR ?= build-debian13
# The portable Linux builds: $(PORTABLE_BUILD_DIR)-x86_64 and $(PORTABLE_BUILD_DIR)-aarch64.
PORTABLE_BUILD_DIR ?= build-portable
# Where `make package` puts the .deb; `make packages` puts all four in PACKAGES_DIR.
PACKAGE_DIR ?= $(BUILD_DIR)
PACKAGES_DIR ?= build-packages
# Where `make release` puts the release files.
DIST_DIR ?= dist
PREFIX ?= /usr/local
# Groups for `make deps`.
DEPS ?= build test package

# Compiles go through ccache when it is installed (the build group installs it): CI builds every
# configuration from a fresh clone, and a file compiled before with the same flags and the same
# inputs comes from the cache. Paths below the checkout are hashed relative to it, and the compiler
# writes them relative too (-ffile-prefix-map), so a clone in another folder finds the same
# entries. It is looked up when a recipe runs, after install-deps; CCACHE= builds without it
# (scripts/check-reproducible's second build compiles everything). ccache leaves the compiler's
# prefix maps (-ffile-prefix-map) out of its keys: after a change to them, empty it (ccache -C).
CCACHE ?= $$(command -v ccache)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
LAUNCHER = -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)

CONFIGURE = cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(LAUNCHER)
CONFIGURE_ARM64 = cmake -S . -B $(ARM64_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(LAUNCHER) \
	-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake
INSTALL_DEPS = bash scripts/install-deps

# The style is that of Debian 12's clang-format and clang-tidy (version 14), the versions these
# targets take when they are installed. Other versions lay out some lines otherwise, so CI runs
# `make lint` on the Debian 12 host only, never in the Debian 13 root; there (version 19) the
# targets run, but only version 14's verdict counts. CLANG_FORMAT=... CLANG_TIDY=... name others.
CLANG_FORMAT ?= $$(command -v clang-format-14 || echo clang-format)
CLANG_TIDY ?= $$(command -v clang-tidy-14 || echo clang-tidy)
# Every C and C++ source in the repository but the fuzz inputs; generated ones live in the build.
FORMAT_SOURCES = git ls-files -- src tests bench tools doc | grep -E '\.(c|cpp|h|hpp)$$' | \
	grep -v '^tests/fuzz/corpus/'

.PHONY: all deps build test test-sanitized test-debian13 caches demo plain-cmake bench install package \
	arm64 test-arm64 package-arm64 packages test-packages portable test-portable release windows \
	test-windows msi test-msi \
	format check-format tidy lint clean

all: build

deps:
	$(INSTALL_DEPS) $(DEPS)

build:
	$(CONFIGURE)
	ninja -C $(BUILD_DIR)

# The whole suite on the release build, the code users run.
test:
	$(INSTALL_DEPS) build test package
	$(MAKE) --no-print-directory build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j2

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer and optimised as
# users' code is (-O2, with debug information for the reports): some faults show only once the
# compiler inlines and reorders. A build of its own, so CI runs it as a step of its own.
test-sanitized:
	$(INSTALL_DEPS) build test
	cmake -S . -B $(BUILD_DIR)-sanitized -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER) \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DQUARNEL_SANITIZE=ON
	ninja -C $(BUILD_DIR)-sanitized
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(BUILD_DIR)-sanitized --output-on-failure -j2

# `make test` on Debian 13 (trixie), in a minimal root kept outside the checkout and entered as a
# container (scripts/debian-root; needs root), with build folders of its own. make itself comes
# with the build group.
test-debian13:
	$(INSTALL_DEPS) debian-root
	bash scripts/debian-root trixie -- bash scripts/install-deps build
	bash scripts/debian-root trixie -- make test BUILD_DIR=$(DEBIAN13_BUILD_DIR) BUILD_TYPE=$(BUILD_TYPE) \
		CCACHE=$(CCACHE)

# What the platform targets use besides the machine's own build, each made by the target that needs
# it when it is missing: the arm64, Windows and portable builds' packages, the bare Debian 12 and 13
# roots (scripts/debian-root), the Debian 13 root's packages and the pinned libraries of the
# statically linked builds (scripts/static-deps). Mostly a wait on the network on a new machine: CI
# makes them all in the background while its first steps compile.
caches:
	$(INSTALL_DEPS) debian-root arm64 windows msi portable
	bash scripts/debian-root --fresh bookworm -- true
	bash scripts/debian-root --fresh --host --arch arm64 trixie -- true
	bash scripts/debian-root trixie -- bash scripts/install-deps build test package
	bash scripts/static-deps windows-x86_64 $(WINDOWS_BUILD_DIR)/static-deps.cmake
	bash scripts/static-deps linux-x86_64 $(PORTABLE_BUILD_DIR)-x86_64/static-deps.cmake
	bash scripts/static-deps linux-aarch64 $(PORTABLE_BUILD_DIR)-aarch64/static-deps.cmake

# The binary alone: no tests, benchmarks or documents are built.
demo:
	$(INSTALL_DEPS) build demo
	$(CONFIGURE)
	ninja -C $(BUILD_DIR) quarnel
	QUARNEL_BINARY=$(BUILD_DIR)/quarnel bash scripts/demo

# The binary with CMake's default generator (Unix Makefiles, as IDEs and Debian's dh build it) in
# a fresh build folder, and its install: the way a user who knows CMake but not this Makefile
# builds it.
plain-cmake:
	$(INSTALL_DEPS) build
	rm -rf $(BUILD_DIR)-plain
	cmake -S . -B $(BUILD_DIR)-plain
	cmake --build $(BUILD_DIR)-plain --target quarnel -j$$(nproc)
	cmake --install $(BUILD_DIR)-plain --prefix $(BUILD_DIR)-plain/prefix
	$(BUILD_DIR)-plain/prefix/bin/quarnel --version

# Compares quarnel with rclone, lftp, OpenSSH sftp and paramiko against a throwaway sshd on
# 127.0.0.1 (needs root); not part of `make test`. See bench/README.md. Extra options for both
# runs: BENCH_ARGS="--runs 7".
bench:
	$(INSTALL_DEPS) build test bench
	$(MAKE) --no-print-directory build
	PYTHONPATH=tests /usr/bin/python3 bench/compare.py --quarnel $(BUILD_DIR)/quarnel $(BENCH_ARGS)
	PYTHONPATH=tests /usr/bin/python3 bench/compare.py --quarnel $(BUILD_DIR)/quarnel --latency-ms 5 \
		--files 2000 --folders 200 --runs 3 $(BENCH_ARGS)

# The stripped binary, the manual page, the shell completions, the README and the changelog under
# $(PREFIX).
install:
	$(INSTALL_DEPS) build
	$(CONFIGURE)
	ninja -C $(BUILD_DIR) quarnel docs
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# $(PACKAGE_DIR)/quarnel_<version>-1~deb<release>u1_<architecture>.deb, from the same install
# rules, built against the libraries of the machine's Debian release (packaging/debian-release.cmake).
package:
	$(INSTALL_DEPS) build package
	$(CONFIGURE)
	ninja -C $(BUILD_DIR) quarnel docs
	cd $(BUILD_DIR) && cpack -B $(abspath $(PACKAGE_DIR))

# quarnel and its tests for Linux arm64, cross-built with Debian's aarch64 toolchain against Debian's
# arm64 libraries installed beside the machine's own (multiarch; cmake/aarch64-linux-gnu.cmake).
arm64:
	$(INSTALL_DEPS) build arm64
	$(CONFIGURE_ARM64)
	ninja -C $(ARM64_BUILD_DIR)

# The arm64 build's tests under qemu-user, against the same local peers (scripts/test-arm64).
test-arm64: arm64
	$(INSTALL_DEPS) build test package arm64
	bash scripts/test-arm64 $(ARM64_BUILD_DIR)

# $(PACKAGE_DIR)/quarnel_<version>-1~deb<release>u1_arm64.deb, as `make package` makes the amd64 one.
package-arm64:
	$(INSTALL_DEPS) build package arm64
	$(CONFIGURE_ARM64)
	ninja -C $(ARM64_BUILD_DIR) quarnel docs
	cd $(ARM64_BUILD_DIR) && cpack -B $(abspath $(PACKAGE_DIR))

# The four packages, Debian 12 and 13 for amd64 and arm64, each built against its release's
# libraries (Debian 13's in the root that `make test-debian13` uses), into $(PACKAGES_DIR).
packages:
	$(INSTALL_DEPS) debian-root
	rm -rf $(PACKAGES_DIR)
	$(MAKE) --no-print-directory package package-arm64 PACKAGE_DIR=$(PACKAGES_DIR)
	bash scripts/debian-root trixie -- bash scripts/install-deps build
	bash scripts/debian-root trixie -- make --no-print-directory package package-arm64 \
		BUILD_DIR=$(DEBIAN13_BUILD_DIR) ARM64_BUILD_DIR=$(DEBIAN13_BUILD_DIR)-arm64 \
		BUILD_TYPE=$(BUILD_TYPE) PACKAGE_DIR=$(abspath $(PACKAGES_DIR)) CCACHE=$(CCACHE)
	rm -rf $(PACKAGES_DIR)/_CPack_Packages

# Each package of $(PACKAGES_DIR) checked by its own release's lintian and installed in a fresh
# root of its release (scripts/test-packages).
test-packages: packages
	bash scripts/test-packages $(PACKAGES_DIR)

# The portable Linux archives, quarnel-<version>-linux-x86_64.tar.gz and
# quarnel-<version>-linux-aarch64.tar.gz in $(PORTABLE_BUILD_DIR)-x86_64 and -aarch64: the program
# with OpenSSL's libcrypto, RE2, zlib (built from the pinned sources, as for Windows) and the C++
# runtime linked in, so that it needs only the C library, of glibc 2.34 or later (Ubuntu 22.04,
# RHEL 9, Debian 12, Amazon Linux 2023 and later). Built on Debian 12: a newer C library's headers
# would ask for newer symbols. The arm64 one is cross-built, its manual page generated under qemu.
portable:
	$(INSTALL_DEPS) portable
	$(call static_build,linux-x86_64,$(PORTABLE_BUILD_DIR)-x86_64,static-deps.cmake,quarnel docs)
	bash scripts/portable-archive $(PORTABLE_BUILD_DIR)-x86_64 x86_64
	$(call static_build,linux-aarch64,$(PORTABLE_BUILD_DIR)-aarch64,aarch64-linux-gnu.cmake,quarnel docs)
	bash scripts/portable-archive $(PORTABLE_BUILD_DIR)-aarch64 aarch64

# The portable archives where they must run (scripts/test-portable): what the binaries ask of the
# system (tests/install/test_portable.py), then the end-to-end tests on this machine and in a fresh
# Debian 13 root that holds nothing but the archive, the arm64 one under qemu-user in both.
test-portable: portable
	$(INSTALL_DEPS) build test debian-root
	bash scripts/test-portable $(PORTABLE_BUILD_DIR)-x86_64 $(PORTABLE_BUILD_DIR)-aarch64

# $(DIST_DIR): the four packages, the portable Linux archives, the Windows zip (quarnel.exe with its
# documents and licence notices) and SHA256SUMS, the same bytes for the same commit wherever it is
# built (scripts/release).
release:
	$(INSTALL_DEPS) release msi
	bash scripts/release $(DIST_DIR) $(PACKAGES_DIR) $(WINDOWS_BUILD_DIR) $(BUILD_DIR) $(PORTABLE_BUILD_DIR)

# A build against the libraries that scripts/static-deps builds from the sources that
# scripts/static-deps.versions pins, into a cache outside the checkout (the script says where);
# the licences of what the program links are written to the build folder's notices/:
#   $(call static_build,PLATFORM,BUILD_DIR,TOOLCHAIN FILE,TARGETS)
# CMake keeps the libraries it found in its cache, so when static-deps names other ones (a pin
# moved) the build folder is configured afresh; it would link the old ones otherwise.
define static_build
	bash scripts/static-deps $(1) $(2)/static-deps.cmake
	cmake $$(test $(2)/static-deps.cmake -nt $(2)/CMakeCache.txt && echo --fresh) -S . -B $(2) -G Ninja \
		-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/$(3) $(LAUNCHER) \
		-DQUARNEL_STATIC_DEPS=$(abspath $(2))/static-deps.cmake
	ninja -C $(2) $(4)
endef

# quarnel.exe for Windows x86-64, cross-built with MinGW-w64 and linked statically, with OpenSSL's
# libcrypto, RE2 and zlib built from the pinned sources.
windows:
	$(INSTALL_DEPS) windows
	$(call static_build,windows-x86_64,$(WINDOWS_BUILD_DIR),mingw-w64.cmake,quarnel)

# quarnel.exe under Wine: the command-line tests and the end-to-end tests (scripts/test-windows).
test-windows: windows
	$(INSTALL_DEPS) build test
	$(CONFIGURE)
	ninja -C $(BUILD_DIR) command_line_process_test
	bash scripts/test-windows $(WINDOWS_BUILD_DIR)/quarnel.exe $(BUILD_DIR)

# $(WINDOWS_BUILD_DIR)/msi/quarnel-<version>-windows-x86_64.msi: the Windows Installer package of
# the files that the zip holds (scripts/windows-files lays them out in msi/files/); it installs them
# into %ProgramFiles%\quarnel and puts that folder on the system PATH (scripts/windows-msi). Its
# times are the commit's, as in a release.
msi: windows
	$(INSTALL_DEPS) build release msi
	$(CONFIGURE)
	ninja -C $(BUILD_DIR) docs
	rm -rf $(WINDOWS_BUILD_DIR)/msi
	bash scripts/windows-files $(WINDOWS_BUILD_DIR)/msi/files $(WINDOWS_BUILD_DIR) $(BUILD_DIR)
	SOURCE_DATE_EPOCH=$${SOURCE_DATE_EPOCH:-$$(git log -1 --format=%ct)} \
		scripts/windows-msi $(WINDOWS_BUILD_DIR)/msi/files $(WINDOWS_BUILD_DIR)/msi

# The package under Wine: a silent install, quarnel -V found through the PATH, an upgrade from an
# older package, a refused downgrade and a silent removal that leaves nothing (scripts/test-msi).
test-msi: msi
	$(INSTALL_DEPS) windows msi
	bash scripts/test-msi $(WINDOWS_BUILD_DIR)/msi

# Formats every C and C++ source in place (.clang-format).
format:
	$(INSTALL_DEPS) lint
	$(FORMAT_SOURCES) | xargs -P2 -n8 $(CLANG_FORMAT) --style=file -i

# Fails, naming them, when clang-format would change any source.
check-format:
	$(INSTALL_DEPS) lint
	@unformatted=$$($(FORMAT_SOURCES) | while read -r file; do \
		$(CLANG_FORMAT) --style=file "$$file" | cmp -s - "$$file" || echo "  $$file"; done); \
	if [ -n "$$unformatted" ]; then \
		printf 'check-format: not formatted as .clang-format says:\n%s\nRun `make format`.\n' \
			"$$unformatted" >&2; exit 1; fi

# clang-tidy over src/ with the checks of .clang-tidy; any warning fails it. Configuring writes the
# compile_commands.json and the generated header it needs: nothing is built. platform_windows.cpp
# is left out: it compiles for Windows only, and the Linux build has no command for it. A source
# that passed is checked again only once it, a header it includes, its flags, the checks or
# clang-tidy change (scripts/tidy).
tidy:
	$(INSTALL_DEPS) build lint
	$(CONFIGURE)
	scripts/tidy $(BUILD_DIR) $(CLANG_TIDY) $$(git ls-files -- 'src/*.cpp' ':!src/base/platform_windows.cpp')

lint: check-format tidy

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-sanitized $(BUILD_DIR)-plain $(WINDOWS_BUILD_DIR) \
		$(PORTABLE_BUILD_DIR)-x86_64 $(PORTABLE_BUILD_DIR)-aarch64 \
		$(ARM64_BUILD_DIR) $(DEBIAN13_BUILD_DIR) $(DEBIAN13_BUILD_DIR)-sanitized \
		$(DEBIAN13_BUILD_DIR)-arm64 $(PACKAGES_DIR) $(DIST_DIR)
