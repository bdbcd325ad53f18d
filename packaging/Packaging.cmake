# Installation layout and the Debian package (cpack -G DEB).
# The program itself is installed by the root CMakeLists.txt (bin/kelmora); this adds the menu
# entry, the icon and the launcher that the menu entry starts.
include(GNUInstallDirs)

install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/kelmora-launcher DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kelmora.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kelmora.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/docs/USER_GUIDE.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelmora OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelmora)
set(CPACK_PACKAGE_VENDOR "Kelmora")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Viewer of the telecom network's fault log")
set(CPACK_PACKAGE_DESCRIPTION
  "Fetches a year's fault records from an FTP server (directly or through a SOCKS5 proxy),\
 lists them by month in a sortable grid, shows one record in detail and exports the listed\
 records to an Excel workbook. The user interface is Bulgarian.")
set(CPACK_PACKAGE_CONTACT "Kelmora maintainers <kelmora@localhost>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kelmora)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Qt's platform plugins: the window needs them, yet no library of the binary names them.
# xdg-open opens a fetched workbook with the desktop's program.
set(kelmora_plugin_depends "qt6-qpa-plugins (>= 6.4), xdg-utils")
find_program(KELMORA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KELMORA_DPKG_SHLIBDEPS)
  # The runtime packages of exactly the libraries this build's binary links, with versions
  # (a sanitizer runtime too in a test build).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${kelmora_plugin_depends}")
else()
  # Without dpkg-dev: the runtime packages of the libraries a release build links (found with
  # dpkg -S on the binary's libraries).
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "${kelmora_plugin_depends}, libqt6widgets6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6core6 (>= 6.4),\
 libqt6network6 (>= 6.4), libqt6concurrent6 (>= 6.4), libcurl4 (>= 7.85), libzip4 (>= 1.7),\
 libxlsxwriter4 (>= 1.1.4), libsodium23, zlib1g, libc6, libstdc++6, libgcc-s1")
endif()
# Bulgarian texts of Qt's own dialogs (file dialog, message-box buttons).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libreoffice-calc")
include(CPack)
