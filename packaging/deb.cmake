# The Debian package, built by `make package` (cpack -G DEB) from the install rules.
# The CTest test package (tests/install/test_package.py) makes it and runs lintian on it, with every
# tag shown (-EvIL +pedantic): an error or a warning fails. What lintian would report otherwise is
# answered beside each setting. Two informational tags remain, hardening-no-bindnow and
# hardening-no-fortify-functions: the package is built with the project's own compiler flags, not
# dpkg-buildflags' (-z now, _FORTIFY_SOURCE).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarnel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
include(${CMAKE_CURRENT_LIST_DIR}/debian-release.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "delete SFTP objects whose full path matches a regular expression")
# A description of its own: the default one is the summary again (extended-description-is-empty).
# Lines of at most 80 characters (extended-description-line-too-long).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "quarnel connects to an SFTP server over SSH with a user name and a password,
walks the remote tree below a folder and lists every regular file whose full
path matches a regular expression. Only when asked to, it removes the matched
files and the folders below that folder, one request at a time, and stops at
the first failure. The server's Ed25519 host key can be pinned by its
fingerprint.")
# Overridable on the cmake command line (-DCPACK_DEBIAN_PACKAGE_MAINTAINER="Name <address>").
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "quarnel maintainers <maintainers@quarnel.example.org>")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# quarnel_<version>-<revision>_<architecture>.deb, the architecture from dpkg, or from the
# toolchain file of a cross-build (QUARNEL_DEBIAN_ARCHITECTURE: cmake/aarch64-linux-gnu.cmake).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(CMAKE_CROSSCOMPILING)
  if(NOT QUARNEL_DEBIAN_ARCHITECTURE)
    message(FATAL_ERROR "deb.cmake: the toolchain file names no QUARNEL_DEBIAN_ARCHITECTURE")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUARNEL_DEBIAN_ARCHITECTURE})
endif()
# Depends: computed by dpkg-shlibdeps (dpkg-dev) from the libraries the binary links, which are
# those of the release the package is built on; for a cross-built binary, the multiarch ones of its
# architecture, which dpkg-shlibdeps finds from the binary's own format.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Directories of the package are 0755 whatever the umask of the build (non-standard-dir-perm).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Debian's layout on top of the plain install: compressed manual page, zsh completion in the
# folder Debian's zsh reads, changelog and copyright.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-layout.cmake)

include(CPack)
