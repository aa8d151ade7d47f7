# The Debian revision of the package names the release it is built on, as Debian's own updates
# do: 0.1.0-1~deb12u1 on Debian 12, 0.1.0-1~deb13u1 on Debian 13. Each release gets the package
# built against its own libraries (their package names differ: libre2-9 on 12, libre2-11 on 13), the
# versions tell them apart and dpkg orders them as the releases (~deb12u1 < ~deb13u1 < 1). The
# release is read from the build machine's /etc/os-release, the root's when built in another
# release's root (scripts/debian-root); on another system the revision is plain 1.

set(os_release_file /etc/os-release)
set(os_ID "")
set(os_VERSION_ID "")
set(os_VERSION_CODENAME "")
if(EXISTS ${os_release_file})
  file(STRINGS ${os_release_file} os_release REGEX "^(ID|VERSION_ID|VERSION_CODENAME)=")
  foreach(line IN LISTS os_release)
    if(line MATCHES "^([A-Z_]+)=\"?([^\"]*)\"?$")
      set(os_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()

if(os_ID STREQUAL "debian" AND os_VERSION_ID MATCHES "^[0-9]+$" AND os_VERSION_CODENAME)
  set(CPACK_DEBIAN_PACKAGE_RELEASE "1~deb${os_VERSION_ID}u1")
  # The distribution of the changelog entry (packaging/deb-layout.cmake).
  set(CPACK_QUARNEL_DEBIAN_DISTRIBUTION ${os_VERSION_CODENAME})
else()
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_QUARNEL_DEBIAN_DISTRIBUTION unstable)
endif()
