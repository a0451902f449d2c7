# Installation and the Debian package.
#
# The program lives in bin/; its help file is data and lives in share/inkcalc/, where the program
# finds it through its own directory (../share/inkcalc), wherever the prefix is.

include(GNUInstallDirs)

set(INKCALC_DATA_DIR ${CMAKE_INSTALL_DATADIR}/inkcalc)
set(INKCALC_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/inkcalc)
set(INKCALC_APPSTREAM_ID org.example.inkcalc)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS inkcalc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped copy (the package's) also loses the compiler's notes, as Debian's own packages do.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(
            COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/inkcalc\"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()")
install(FILES ${PROJECT_SOURCE_DIR}/app/tirvo.HLP DESTINATION ${INKCALC_DATA_DIR})

# The desktop entry, the icon and the software centres' description, after the freedesktop.org
# conventions.
install(FILES ${PROJECT_SOURCE_DIR}/dist/inkcalc.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/dist/inkcalc.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/dist/inkcalc-48.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps RENAME inkcalc.png)
install(FILES ${PROJECT_SOURCE_DIR}/dist/${INKCALC_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page and the changelog go compressed, as Debian keeps them: best compression, and
# no name or time stamp in the header, so that the same sources give the same bytes.
find_program(INKCALC_GZIP gzip REQUIRED)
set(INKCALC_COMPRESSED)
foreach(file IN ITEMS inkcalc.1 changelog)
    set(compressed ${PROJECT_BINARY_DIR}/dist/${file}.gz)
    add_custom_command(
        OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/dist/${file}
                ${PROJECT_BINARY_DIR}/dist/${file}
        COMMAND ${INKCALC_GZIP} -9nf ${PROJECT_BINARY_DIR}/dist/${file}
        DEPENDS ${PROJECT_SOURCE_DIR}/dist/${file}
        COMMENT "Compressing ${file}"
        VERBATIM)
    list(APPEND INKCALC_COMPRESSED ${compressed})
endforeach()
add_custom_target(inkcalc_dist_files ALL DEPENDS ${INKCALC_COMPRESSED})
install(FILES ${PROJECT_BINARY_DIR}/dist/inkcalc.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/dist/changelog.gz ${PROJECT_SOURCE_DIR}/dist/copyright
        DESTINATION ${INKCALC_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME inkcalc)
set(CPACK_PACKAGE_VENDOR "Ink calculator developers")
set(CPACK_PACKAGE_CONTACT "Ink calculator developers <inkcalc@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ink consumption calculator for a printing press")
# One string: the lines of the long description, each under 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "For one print job on a press with up to six inking rollers, estimates how\n"
    "much ink each colour channel (cyan, magenta, yellow, black and the white\n"
    "underlay) will use and how much area it prints, from the material, the\n"
    "image size and a picture of the layer each roller prints. The report can\n"
    "be edited and saved as a text file. The program's windows are in Russian.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The Qt libraries and everything else the program links, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own dialogs in Russian, like the rest of the program (without it they speak English);
# Ghostscript, run as a program to read PDF, PostScript and EPS pages (without it those files are
# refused with a word on what to install).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, ghostscript")
include(CPack)
