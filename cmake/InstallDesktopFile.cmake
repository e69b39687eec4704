# Runs at install time, when the final prefix is known: the desktop file names the executable and
# the icon by absolute path, since the installed folder is self-contained.
set(KORVELO_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file("${KORVELO_DESKTOP_IN}" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/korvelo_gui.desktop" @ONLY)
message(STATUS "Installing: $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/korvelo_gui.desktop")
