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

# The Debian changelog (debian-changelog-file-missing): one entry for this version and revision, in
# the distribution of the release it is built for (packaging/debian-release.cmake), whose changes
# are the bullets of this version's section of CHANGELOG.md, line for line ("- " becomes "  * ",
# the two spaces of a continued line four, backquotes go), dated by SOURCE_DATE_EPOCH when set, as
# every file of the package is, for a reproducible package. CHANGELOG.md itself is the upstream
# changelog, which Debian names changelog.gz.
file(READ "${doc}/CHANGELOG.md" changelog)
set(heading "\n## ${CPACK_PACKAGE_VERSION} — ")
string(FIND "${changelog}" "${heading}" start)
if(start EQUAL -1)
  message(FATAL_ERROR
    "deb-layout: CHANGELOG.md has no section \"## ${CPACK_PACKAGE_VERSION} — DATE\"")
endif()
string(LENGTH "${heading}" heading_length)
math(EXPR start "${start} + ${heading_length}")
string(SUBSTRING "${changelog}" ${start} -1 section)
set(day "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]")
if(NOT section MATCHES "^(${day}|unreleased)\n")
  message(FATAL_ERROR "deb-layout: CHANGELOG.md's section ${CPACK_PACKAGE_VERSION} is dated "
                      "neither YYYY-MM-DD nor unreleased")
endif()
string(FIND "${section}" "\n## " end)
string(SUBSTRING "${section}" 0 ${end} section)
string(FIND "${section}" "\n" body)
string(SUBSTRING "${section}" ${body} -1 changes)
string(STRIP "${changes}" changes)
if(NOT changes MATCHES "^- [^\n]+(\n(- |  )[^\n]+)*$")
  message(FATAL_ERROR "deb-layout: CHANGELOG.md's section ${CPACK_PACKAGE_VERSION} holds other "
                      "lines than \"- \" bullets and their lines indented by two spaces")
endif()
string(REPLACE "`" "" changes "\n${changes}")
string(REPLACE "\n  " "\n    " changes "${changes}")
string(REPLACE "\n- " "\n  * " changes "${changes}")
# Lines of at most 80 characters (debian-changelog-line-too-long), counted in bytes.
set(rest "${changes}\n")
string(LENGTH "${rest}" rest_length)
while(rest_length GREATER 1)
  string(SUBSTRING "${rest}" 1 -1 rest)
  string(FIND "${rest}" "\n" line_length)
  if(line_length GREATER 80)
    string(SUBSTRING "${rest}" 0 ${line_length} line)
    message(FATAL_ERROR "deb-layout: a line of CHANGELOG.md's section ${CPACK_PACKAGE_VERSION} is "
                        "longer than 80 characters in the Debian changelog:\n${line}")
  endif()
  string(SUBSTRING "${rest}" ${line_length} -1 rest)
  string(LENGTH "${rest}" rest_length)
endwhile()
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog.Debian"
  "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) "
  "${CPACK_QUARNEL_DEBIAN_DISTRIBUTION}; urgency=medium\n${changes}\n\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
gzip_file("${doc}/changelog.Debian")
file(RENAME "${doc}/CHANGELOG.md" "${doc}/changelog")
gzip_file("${doc}/changelog")

# The licence is carried by copyright alone, where Debian collects it (extra-license-file).
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/copyright" "${doc}/copyright")
file(REMOVE "${doc}/LICENSE")
