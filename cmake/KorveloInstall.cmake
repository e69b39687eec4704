# Install rules: the standard layout of a Linux application (GNUInstallDirs).
#
#   bin/korvelo_gui
#   libexec/korvelo_gui/korvelo_convert                  the conversion helper
#   share/applications/korvelo_gui.desktop               menu entry, "Open with" for images
#   share/icons/hicolor/scalable/apps/korvelo_gui.svg
#   share/metainfo/de.korvelo.korvelo_gui.metainfo.xml   AppStream
#   share/man/man1/korvelo_gui.1.gz, share/man/de/man1/korvelo_gui.1.gz
#   share/doc/korvelo-gui/copyright, changelog.gz
#
# The installed korvelo_gui finds its helper from its own folder, so a moved tree keeps working,
# and keeps its configuration per user: it writes nothing into this tree.
include(GNUInstallDirs)

set(KORVELO_PACKAGE_NAME korvelo-gui) # Debian's rules allow no "_" in a package's name
set(KORVELO_HELPER_INSTALL_DIR "${CMAKE_INSTALL_LIBEXECDIR}/korvelo_gui")
set(KORVELO_DOC_INSTALL_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${KORVELO_PACKAGE_NAME}")
set(KORVELO_SCREENSHOT_URL "https://korvelo.de/linux" CACHE STRING
    "Where docs/screenshot-*.png are published, for the AppStream metadata")

file(RELATIVE_PATH helper_from_executable "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_FULL_LIBEXECDIR}/korvelo_gui")
target_compile_definitions(korvelo_config PRIVATE
    KORVELO_HELPER_DIR_FROM_EXECUTABLE="${helper_from_executable}")

# Debian wants manual pages and changelogs compressed, with no time stamp in the gzip header.
set(korvelo_gzipped)
foreach(source korvelo_gui.1 de/korvelo_gui.1 changelog)
    set(target "${PROJECT_BINARY_DIR}/data/${source}.gz")
    # Ninja makes the folder of an output itself; Makefiles do not.
    get_filename_component(target_dir "${target}" DIRECTORY)
    add_custom_command(OUTPUT "${target}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${target_dir}"
        COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh "${PROJECT_SOURCE_DIR}/data/${source}"
                "${target}"
        DEPENDS "${PROJECT_SOURCE_DIR}/data/${source}" VERBATIM)
    list(APPEND korvelo_gzipped "${target}")
endforeach()
add_custom_target(korvelo_data ALL DEPENDS ${korvelo_gzipped})
configure_file(data/de.korvelo.korvelo_gui.metainfo.xml.in
               "${PROJECT_BINARY_DIR}/data/de.korvelo.korvelo_gui.metainfo.xml" @ONLY)

install(TARGETS korvelo_gui RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS korvelo_convert RUNTIME DESTINATION "${KORVELO_HELPER_INSTALL_DIR}")
install(FILES data/korvelo_gui.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES src/ui/icons/korvelo_gui.svg
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${PROJECT_BINARY_DIR}/data/de.korvelo.korvelo_gui.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${PROJECT_BINARY_DIR}/data/korvelo_gui.1.gz"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PROJECT_BINARY_DIR}/data/de/korvelo_gui.1.gz"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/de/man1")
install(FILES data/copyright "${PROJECT_BINARY_DIR}/data/changelog.gz"
        DESTINATION "${KORVELO_DOC_INSTALL_DIR}")
