# Desktop integration (menu entry, icons, AppStream metainfo) and the Debian package.
include(GNUInstallDirs)

set(FRAMECLEAVE_APP_ID "example.quorvel.framecleave" CACHE STRING
    "Reverse-DNS application id: names the .desktop entry, the metainfo file and the icon")
set(FRAMECLEAVE_ICON_NAME "${FRAMECLEAVE_APP_ID}")
# For QGuiApplication::setDesktopFileName, which lets Wayland compositors match the window to its menu entry.
target_compile_definitions(framecleave PRIVATE FRAMECLEAVE_APP_ID="${FRAMECLEAVE_APP_ID}")
# Fixed rather than the build time, so the same sources give the same package.
set(FRAMECLEAVE_RELEASE_DATE "2026-12-15")
set(FRAMECLEAVE_ICON_SIZES 16 32 48 64 128 256)

set(FRAMECLEAVE_DESKTOP_FILE "${PROJECT_BINARY_DIR}/packaging/${FRAMECLEAVE_APP_ID}.desktop")
set(FRAMECLEAVE_METAINFO_FILE "${PROJECT_BINARY_DIR}/packaging/${FRAMECLEAVE_APP_ID}.metainfo.xml")
configure_file("${PROJECT_SOURCE_DIR}/packaging/framecleave.desktop.in" "${FRAMECLEAVE_DESKTOP_FILE}" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/packaging/framecleave.metainfo.xml.in" "${FRAMECLEAVE_METAINFO_FILE}" @ONLY)

install(FILES "${FRAMECLEAVE_DESKTOP_FILE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${FRAMECLEAVE_METAINFO_FILE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
foreach(size ${FRAMECLEAVE_ICON_SIZES})
    install(FILES "${PROJECT_SOURCE_DIR}/resources/icons/framecleave-${size}.png"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
            RENAME "${FRAMECLEAVE_ICON_NAME}.png")
endforeach()

# Manual pages and the changelog go compressed, as Debian's policy has it; gzip -n keeps no name or time stamp,
# so the same sources give the same files.
set(FRAMECLEAVE_DOC_DIR "${PROJECT_BINARY_DIR}/packaging/doc")
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog" "${FRAMECLEAVE_DOC_DIR}/changelog.in" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/packaging/copyright" "${FRAMECLEAVE_DOC_DIR}/copyright" @ONLY)
set(_compressed "")
foreach(source "${PROJECT_SOURCE_DIR}/man/framecleave.1" "${PROJECT_SOURCE_DIR}/man/framecleave-cli.1"
               "${FRAMECLEAVE_DOC_DIR}/changelog.in")
    get_filename_component(name "${source}" NAME)
    string(REGEX REPLACE "\\.in$" "" name "${name}")
    set(plain "${FRAMECLEAVE_DOC_DIR}/gz/${name}")
    add_custom_command(OUTPUT "${plain}.gz"
                       COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${plain}"
                       COMMAND gzip -9nf "${plain}"
                       DEPENDS "${source}" VERBATIM)
    list(APPEND _compressed "${plain}.gz")
endforeach()
add_custom_target(framecleave_docs ALL DEPENDS ${_compressed})

install(FILES "${FRAMECLEAVE_DOC_DIR}/gz/framecleave.1.gz" "${FRAMECLEAVE_DOC_DIR}/gz/framecleave-cli.1.gz"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${FRAMECLEAVE_DOC_DIR}/gz/changelog.gz" "${FRAMECLEAVE_DOC_DIR}/copyright"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
# Bash completions where bash-completion looks them up by command name
# (<prefix>/share/bash-completion/completions: /usr for the package, ~/.local/share for a user's install).
install(FILES "${PROJECT_SOURCE_DIR}/packaging/bash-completion/framecleave"
              "${PROJECT_SOURCE_DIR}/packaging/bash-completion/framecleave-cli"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")

# Debian package: cpack -G DEB gives framecleave_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME "framecleave")
set(CPACK_PACKAGE_VENDOR "Quorvel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${FRAMECLEAVE_SUPPORT_EMAIL}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${FRAMECLEAVE_SITE_URL}/framecleave/")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvel <${FRAMECLEAVE_SUPPORT_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# CPack puts the summary above this as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Framecleave splits animated GIF files into their frames and writes each frame
as a PNG image: a desktop program (framecleave) that lists GIF files, previews
them frame by frame and splits them in batches, and a command-line program
(framecleave-cli) for scripts and servers.")
# dpkg-shlibdeps finds the libraries the programs link (Qt 6, libspng, libdeflate, libwebp, zlib); libavif and libjxl
# are loaded when a file needs them, which it cannot see, so they are named here, as the libraries for formats beyond
# PNG are (libavif15 decodes with libdav1d6; libjxl0.7 holds libjxl_threads), so a package built without shlibdeps
# still reads them; the rest is what they use at run time: the Tahoma-metric font and the opener for web
# and mail links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libwebp7, libwebpmux3, libimagequant0, libavif15, libdav1d6, libjxl0.7, fonts-wine, xdg-utils")
include(CPack)
