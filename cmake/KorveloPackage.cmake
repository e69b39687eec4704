# `cpack -G DEB` in a build folder makes korvelo-gui_VERSION_ARCH.deb from the install rules of
# KorveloInstall.cmake, under /usr, with stripped binaries. Its library dependencies come from the
# binaries themselves (dpkg-shlibdeps); Qt's plugins and data, which no binary links, are named.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${KORVELO_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Convert images to WebP and upload them to Korvelo")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "korvelo_gui developers <linux@korvelo.de>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://korvelo.de")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The X11 platform plugin, the SVG plugin for the icons, and root certificates for https.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, ca-certificates")
# Qt's German texts for its own buttons and dialogs, and the Wayland platform plugin.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, qt6-wayland, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The extended description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A desktop client for the Korvelo image-hosting service. Each photo dropped on
its window, opened with it from the file manager or named on its command line
becomes a WebP of at most 800 pixels, is uploaded into a folder of the account,
and its direct link, BBCode, HTML and Markdown snippets are one click from the
clipboard. The image decoders run in a confined helper process. All texts are
German.")

include(CPack)
