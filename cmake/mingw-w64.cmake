# Cross-build for Windows x86-64 with Debian's MinGW-w64 (GCC with POSIX threads), linked
# statically: the program needs only the DLLs that every Windows has.
#
# QUARNEL_STATIC_DEPS names the file that scripts/static-deps writes (cmake/static-deps.cmake);
# its prefixes (libcrypto, RE2, zlib, Asio's headers) and the MinGW sysroot are the only places
# where headers and libraries are looked for, so nothing of the build machine's /usr/include or
# /usr/lib can slip in. The prefixes come first: the pinned zlib wins over a zlib in the sysroot
# (libz-mingw-w64-dev).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/static-deps.cmake)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT -s)  # the release .exe carries no symbol table
