# Installation and the Debian package.
#
# The program opens its help file "tirvo.HLP" from its own directory, so the executable and the
# help file live together in lib/inkcalc/, and bin/inkcalc is a symbolic link to the executable
# there (Qt finds the program's directory through /proc/self/exe, past the link).

include(GNUInstallDirs)

set(INKCALC_PROGRAM_DIR lib/inkcalc)

install(TARGETS inkcalc RUNTIME DESTINATION ${INKCALC_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/app/tirvo.HLP DESTINATION ${INKCALC_PROGRAM_DIR})

file(CREATE_LINK ../${INKCALC_PROGRAM_DIR}/inkcalc ${PROJECT_BINARY_DIR}/bin-inkcalc SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/bin-inkcalc DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME inkcalc)

# The desktop entry and the icon, after the freedesktop.org conventions.
install(FILES ${PROJECT_SOURCE_DIR}/dist/inkcalc.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/dist/inkcalc.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/dist/inkcalc-48.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps RENAME inkcalc.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME inkcalc)
set(CPACK_PACKAGE_VENDOR "Ink calculator developers")
set(CPACK_PACKAGE_CONTACT "Ink calculator developers <inkcalc@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ink consumption calculator for a printing press")
set(CPACK_PACKAGE_DESCRIPTION
    "Estimates the ink volume and printed area per colour channel of one print job from the\n"
    "material, the image size and the layer pictures of up to six inking rollers, and writes\n"
    "a report as a text file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The Qt libraries and everything else the program links, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own dialogs in Russian, like the rest of the program; without it they speak English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
include(CPack)
