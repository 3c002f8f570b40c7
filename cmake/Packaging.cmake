# Installing and packaging (included last by the root CMakeLists.txt).
#
#   cmake --install build --prefix P   P/bin/korvex, P/lib/korvex/korvex-tls.so,
#                                      P/share/man/man1/korvex.1, P/share/doc/korvex/
#   (cd build && cpack -G DEB)         build/korvex_VERSION_amd64.deb
#
# The Windows build installs nothing: scripts/build-windows.sh zips korvex.exe
# with the README, the licence and the example settings file.
include(GNUInstallDirs)

# The manual page with the one version in its header.
configure_file(${PROJECT_SOURCE_DIR}/doc/korvex.1.in ${PROJECT_BINARY_DIR}/korvex.1 @ONLY)

if(WIN32)
  return()
endif()

# The TLS module's folder, relative to the prefix. Not CMAKE_INSTALL_LIBDIR:
# with the prefix /usr that becomes lib/x86_64-linux-gnu, and the program
# looks for the module in ../lib/korvex from its own folder.
set(KORVEX_INSTALL_MODULEDIR lib/korvex)

install(TARGETS korvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS korvex_tls LIBRARY DESTINATION ${KORVEX_INSTALL_MODULEDIR})
install(FILES ${PROJECT_BINARY_DIR}/korvex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT page)
install(FILES README.md LICENSE doc/korvex.toml.example DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. cpack installs into its own staging tree with the
# prefix /usr; what Debian policy adds to a plain install (a compressed
# manual page, the copyright file, a compressed changelog) is made here and
# installed only by cpack.
set(KORVEX_DEB_MAINTAINER "The KORVEX authors <korvex@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(korvex_deb ${PROJECT_BINARY_DIR}/deb)
file(MAKE_DIRECTORY ${korvex_deb})
# The time of configuring, or SOURCE_DATE_EPOCH when set (reproducible builds).
string(TIMESTAMP korvex_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${korvex_deb}/changelog
     "korvex (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- ${KORVEX_DEB_MAINTAINER}  ${korvex_deb_date}\n")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE korvex_license)
string(REGEX REPLACE "\n\n" "\n.\n" korvex_license "${korvex_license}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" korvex_license "${korvex_license}")
file(WRITE ${korvex_deb}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: korvex\n\n"
     "Files: *\n"
     "Copyright: The KORVEX authors\n"
     "License: Expat\n"
     " ${korvex_license}")
# gzip -9n: the best compression and no time stamp, as Debian policy wants.
find_program(KORVEX_GZIP gzip)
add_custom_command(OUTPUT ${korvex_deb}/changelog.gz ${korvex_deb}/korvex.1.gz
  COMMAND ${KORVEX_GZIP} -9nc ${korvex_deb}/changelog > ${korvex_deb}/changelog.gz
  COMMAND ${KORVEX_GZIP} -9nc ${PROJECT_BINARY_DIR}/korvex.1 > ${korvex_deb}/korvex.1.gz
  DEPENDS ${korvex_deb}/changelog ${PROJECT_BINARY_DIR}/korvex.1 VERBATIM)
add_custom_target(korvex_deb_files ALL DEPENDS ${korvex_deb}/changelog.gz ${korvex_deb}/korvex.1.gz)
install(FILES ${korvex_deb}/copyright ${korvex_deb}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${korvex_deb}/korvex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT deb EXCLUDE_FROM_ALL)
# The package: the plain install without the uncompressed page (component
# "page"), with the deb component's files instead, in one package.
set(CPACK_COMPONENTS_ALL Unspecified deb)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_PACKAGE_NAME korvex)
set(CPACK_PACKAGE_VENDOR "The KORVEX authors")
set(CPACK_PACKAGE_CONTACT "${KORVEX_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line e-mail sender over SMTP")
# The long description: lines under 80 characters (Debian policy 5.6.13).
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "korvex sends one e-mail message per run to an SMTP server: a subject, a\n"
  "body from a file or the command line, HTML and attachments, to recipients,\n"
  "copies and blind copies. It prints the progress of the SMTP dialogue and\n"
  "every recipient the server refuses, and its exit status says whether the\n"
  "message was accepted. It speaks plain SMTP to a relay, or STARTTLS and\n"
  "implicit TLS with certificate checks and a login (PLAIN, LOGIN, CRAM-MD5,\n"
  "XOAUTH2, OAUTHBEARER) to a provider's submission port.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVEX_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded only when used (dlopen): the secret store's library, and the
# system's certificates that TLS checks against.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, libsecret-1-0")
include(CPack)
