# Installing Tolvex like a desktop program, and the Debian package made from
# the same rules:
#   cmake --install build --prefix /usr/local
#   cd build && cpack -G DEB
#
# Layout under the prefix:
#   bin/tolvex, bin/tolvexq
#   share/applications/tolvex.desktop, share/mime/packages/tolvex-q.xml
#   share/icons/hicolor/{scalable,NxN}/apps/tolvex.{svg,png}
#   share/tolvex/installed   (tells the program it runs from an installation:
#                             its home files then go to the user's
#                             application-data folder)
include(GNUInstallDirs)

install(TARGETS tolvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET tolvexq)
  install(TARGETS tolvexq RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tolvex.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# q scripts (*.q, *.k) as a file type the desktop opens with Tolvex.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tolvex-q.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/tolvex.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/tolvex-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME tolvex.png)
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/installed-marker
     "This file tells Tolvex that it runs from an installation.\n")
install(FILES ${CMAKE_BINARY_DIR}/installed-marker DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvex RENAME installed)

set(CPACK_PACKAGE_NAME tolvex)
set(CPACK_PACKAGE_VENDOR "Tolvex")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tolvex developers <tolvex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop workbench for the q language and kdb+ databases")
set(CPACK_PACKAGE_DESCRIPTION
    "Tolvex keeps a tree of named kdb+ servers, edits q scripts, runs them on the\nactive server and shows what came back: console text, a sortable grid,\ncharts and a history. tolvexq runs one query from a terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/tolvex")
# Library dependencies are read off the binaries (dpkg-shlibdeps); the Qt
# platform plug-ins, the image formats and the icon theme are loaded at run
# time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The SVG plug-in draws the program's icons; Breeze is the theme they come
# from (a copy of the pictures in use is built in for systems without it).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-image-formats-plugins, breeze-icon-theme")
set(CPACK_GENERATOR DEB)
include(CPack)
