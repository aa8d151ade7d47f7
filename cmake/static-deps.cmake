# Part of a toolchain file: with QUARNEL_STATIC_DEPS naming the file that scripts/static-deps
# wrote, the build finds OpenSSL's libcrypto, RE2, zlib and Asio's headers in the prefixes that
# it lists, built from pinned sources, before anything of the build machine, and links them
# statically. pkg-config (RE2) sees only those prefixes. On Linux the C++ runtime is linked in
# too, so that the program needs nothing but the C library and the unwinder (libgcc_s), which every
# system has; GCC 12's static unwinder (libgcc_eh) would call _dl_find_object, new in glibc 2.35. The whole
# toolchain file of the portable x86-64 Linux build; included by the Windows and arm64 ones.

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARNEL_STATIC_DEPS)
if(QUARNEL_STATIC_DEPS)
  include(${QUARNEL_STATIC_DEPS})
  list(PREPEND CMAKE_FIND_ROOT_PATH ${QUARNEL_STATIC_PREFIXES})
  set(pkg_config_dirs ${QUARNEL_STATIC_PREFIXES})
  list(TRANSFORM pkg_config_dirs APPEND /lib/pkgconfig)
  string(REPLACE ";" ":" pkg_config_dirs "${pkg_config_dirs}")
  set(ENV{PKG_CONFIG_LIBDIR} "${pkg_config_dirs}")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(ZLIB_USE_STATIC_LIBS TRUE)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL Windows)
    # Unused sections are dropped: libstdc++'s std::random_device, never called but reached
    # through its exception classes, would otherwise ask for arc4random, new in glibc 2.36.
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -Wl,--gc-sections")
  endif()
endif()
