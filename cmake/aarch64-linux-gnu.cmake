# Cross-build for Linux arm64 with Debian's aarch64 cross toolchain (g++-aarch64-linux-gnu) against
# Debian's arm64 libraries installed beside the build machine's (multiarch: dpkg
# --add-architecture arm64; scripts/install-deps arm64).
#
# The programs run under qemu-user (qemu-aarch64), named explicitly since the build machine need not
# have binfmt_misc: CTest runs the test programs through it. The arm64 dynamic loader and libraries
# are where multiarch puts them (/lib/ld-linux-aarch64.so.1, /usr/lib/aarch64-linux-gnu), which is
# where qemu-aarch64 looks without a prefix.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# CMake looks for libraries in /usr/lib/aarch64-linux-gnu (CMAKE_LIBRARY_ARCHITECTURE).
# pkg-config reads the arm64 .pc files and the architecture-independent ones.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# The architecture of the Debian package (packaging/deb.cmake).
set(QUARNEL_DEBIAN_ARCHITECTURE arm64)
# The portable build links the pinned libraries statically instead (cmake/static-deps.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/static-deps.cmake)
