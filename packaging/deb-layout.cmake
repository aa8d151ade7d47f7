# Runs inside cpack after the install into the staging folder and before the .deb is made: turns
# the plain install into Debian's layout.

set(usr "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${usr}/share/doc/${CPACK_PACKAGE_NAME}")
if(NOT EXISTS "${usr}/bin/${CPACK_PACKAGE_NAME}")
  message(FATAL_ERROR "deb-layout: no staged install under ${usr}")
endif()

# Manual pages and changelogs are shipped gzip-compressed, without a time stamp in the header
# (uncompressed-manual-page, no-changelog).
function(gzip_file path)
  execute_process(COMMAND gzip -9nf "${path}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()
gzip_file("${usr}/share/man/man1/${CPACK_PACKAGE_NAME}.1")

# Debian's zsh reads vendor completions from vendor-completions, not site-functions (which is
# for the local administrator's own, under /usr/local).
file(MAKE_DIRECTORY "${usr}/share/zsh/vendor-completions")
file(RENAME "${usr}/share/zsh/site-functions/_${CPACK_PACKAGE_NAME}"
            "${usr}/share/zsh/vendor-completions/_${CPACK_PACKAGE_NAME}")
file(REMOVE_RECURSE "${usr}/share/zsh/site-functions")  # empty now (package-contains-empty-directory)

# The Debian changelog (debian-changelog-file-missing): one entry for this version and revision,
# in the distribution of the release it is built for (packaging/debian-release.cmake), dated by
# SOURCE_DATE_EPOCH when set, for a reproducible package.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog.Debian"
  "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) "
  "${CPACK_QUARNEL_DEBIAN_DISTRIBUTION}; urgency=medium\n\n"
  "  * Package built with CPack from the quarnel sources.\n\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
gzip_file("${doc}/changelog.Debian")

# The licence is carried by copyright alone, where Debian collects it (extra-license-file).
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/copyright" "${doc}/copyright")
file(REMOVE "${doc}/LICENSE")
