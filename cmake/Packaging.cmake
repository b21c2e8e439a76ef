# Desktop integration files and the Debian package (cpack -G DEB, or make deb).
# CPack rather than a debian/ folder: the install rules are already CMake's,
# so the package is exactly what `cmake --install` puts down, with one version
# number and no second build description to keep in step.

set(QUILLOM_RES ${PROJECT_SOURCE_DIR}/res)
# The desktop entry's MIME types and the AppStream list of the formats are
# written from the table of formats; so is the list the package test checks.
set(QUILLOM_GENERATED ${CMAKE_BINARY_DIR}/res)
set(QUILLOM_DESKTOP ${QUILLOM_GENERATED}/${QUILLOM_APP_ID}.desktop)
set(QUILLOM_METAINFO ${QUILLOM_GENERATED}/${QUILLOM_APP_ID}.metainfo.xml)
set(QUILLOM_MIME_LIST ${QUILLOM_GENERATED}/mime-types.txt)
add_custom_command(
    OUTPUT ${QUILLOM_DESKTOP} ${QUILLOM_METAINFO} ${QUILLOM_MIME_LIST}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILLOM_GENERATED}
    COMMAND quillom-format-lists fill ${QUILLOM_RES}/${QUILLOM_APP_ID}.desktop.in ${QUILLOM_DESKTOP}
    COMMAND quillom-format-lists fill ${QUILLOM_RES}/${QUILLOM_APP_ID}.metainfo.xml.in
            ${QUILLOM_METAINFO}
    COMMAND quillom-format-lists mime-types ${QUILLOM_MIME_LIST}
    DEPENDS quillom-format-lists ${QUILLOM_RES}/${QUILLOM_APP_ID}.desktop.in
            ${QUILLOM_RES}/${QUILLOM_APP_ID}.metainfo.xml.in
    COMMENT "Writing the desktop entry and the AppStream metainfo from the table of formats"
    VERBATIM)
add_custom_target(format_lists ALL DEPENDS ${QUILLOM_DESKTOP} ${QUILLOM_METAINFO} ${QUILLOM_MIME_LIST})

install(FILES ${QUILLOM_DESKTOP} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUILLOM_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 64 128 256)
    install(FILES ${QUILLOM_RES}/icons/${size}/quillom.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${QUILLOM_APP_ID}.png)
endforeach()
install(FILES ${QUILLOM_RES}/icons/quillom.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QUILLOM_APP_ID}.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillom)
set(CPACK_PACKAGE_VENDOR "Quillom project")
set(CPACK_PACKAGE_CONTACT "Quillom project <quillom@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small viewer for picture files and web pages")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillom walks the file system in a navigation pane (drive, directory, file\n\
and filter) and shows the chosen file: pictures (from JPEG, PNG, GIF and\n\
TIFF to HEIC, AVIF, WebP, JPEG XL and the preview of a camera's raw file) and\n\
web pages (HTML, HTM, SHTML). Its interface is in Russian.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quillom.example.org/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # quillom_1.0-1_amd64.deb
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries it links are found by dpkg-shlibdeps. What it loads by name is
# not: the image format plugins (TIFF), and the fonts it maps the forms' faces to.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# And Qt's own texts in Russian (standard buttons, the text fields' menus).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-image-formats-plugins, qt6-translations-l10n, fonts-dejavu-core, fonts-urw-base35")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
include(CPack)
