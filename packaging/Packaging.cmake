# Installation layout and the Debian package (cpack -G DEB).
# The program itself is installed by the root CMakeLists.txt (bin/kelmora); this adds the menu
# entry, the icons, the software-centre metadata, the manual page, the documentation and the
# launcher that the menu entry starts.
include(GNUInstallDirs)

set(KELMORA_MAINTAINER "Kelmora maintainers <maintainers@kelmora.example>" CACHE STRING
    "Name and address of the package's maintainer (Maintainer field and changelog)")
# The software centre shows screenshots from the web only: the folder where the organisation
# publishes docs/screenshots/ (main-window.png, overview.png).
set(KELMORA_SCREENSHOT_URL "https://kelmora.example/screenshots" CACHE STRING
    "Web folder of the screenshots named in the AppStream metadata")
set(kelmora_package_release 1)
set(kelmora_appstream_id org.kelmora.Kelmora)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)

# The window and theme icons: PNGs of every usual size rendered from the one SVG.
find_program(KELMORA_RSVG_CONVERT rsvg-convert REQUIRED)
set(kelmora_icon_sizes 16 22 24 32 48 64 128 256)
set(kelmora_icon_pngs)
foreach(size IN LISTS kelmora_icon_sizes)
  set(png ${packaging_out}/icons/${size}x${size}/kelmora.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/icons/${size}x${size}
    COMMAND ${KELMORA_RSVG_CONVERT} -w ${size} -h ${size} -o ${png}
            ${CMAKE_CURRENT_LIST_DIR}/kelmora.svg
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/kelmora.svg
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND kelmora_icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
# Embedded in the program as well: the window shows it where no theme provides one.
qt_add_resources(kelmora_ui kelmora_icons PREFIX /icons BASE ${packaging_out}/icons
                 FILES ${kelmora_icon_pngs})

# Debian's documentation files: the changelog and the manual page, compressed reproducibly.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${packaging_out}/changelog @ONLY)
find_program(KELMORA_GZIP gzip REQUIRED)
foreach(doc IN ITEMS changelog kelmora.1)
  if(doc STREQUAL changelog)
    set(source ${packaging_out}/changelog)
  else()
    set(source ${CMAKE_CURRENT_LIST_DIR}/${doc})
  endif()
  add_custom_command(OUTPUT ${packaging_out}/${doc}.gz
    COMMAND ${KELMORA_GZIP} -9nc ${source} > ${packaging_out}/${doc}.gz
    DEPENDS ${source}
    VERBATIM)
endforeach()
add_custom_target(kelmora_package_docs ALL
  DEPENDS ${packaging_out}/changelog.gz ${packaging_out}/kelmora.1.gz)
file(CREATE_LINK kelmora.1.gz ${packaging_out}/kelmora-launcher.1.gz SYMBOLIC)

install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/kelmora-launcher DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kelmora.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kelmora.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
configure_file(${CMAKE_CURRENT_LIST_DIR}/${kelmora_appstream_id}.metainfo.xml.in
               ${packaging_out}/${kelmora_appstream_id}.metainfo.xml @ONLY)
install(FILES ${packaging_out}/${kelmora_appstream_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging_out}/kelmora.1.gz ${packaging_out}/kelmora-launcher.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelmora)
install(FILES ${packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelmora RENAME changelog.Debian.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kelmora)
install(FILES ${PROJECT_SOURCE_DIR}/docs/USER_GUIDE.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelmora OPTIONAL)
# A monthly report by a systemd user timer (kelmora export); the user guide and the manual page
# show how to use them.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/examples/kelmora-report.service
              ${CMAKE_CURRENT_LIST_DIR}/examples/kelmora-report.timer
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelmora/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelmora)
set(CPACK_PACKAGE_VENDOR "Kelmora")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${kelmora_package_release})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer of the telecom network's fault log")
# Lines of at most 80 characters, as Debian's control files want them.
set(CPACK_PACKAGE_DESCRIPTION
  "Fetches a year's fault records from an FTP server (directly or through a\n\
SOCKS5 proxy, with or without TLS), lists them by month in a sortable grid\n\
that a filter narrows as you type, shows one record in detail, draws an\n\
overview of the year and exports the listed records to an Excel workbook.\n\
Fetched years are cached, so an unchanged year is not downloaded again and\n\
a year can be shown when the server cannot be reached. The user interface\n\
is Bulgarian.")
set(CPACK_PACKAGE_CONTACT "${KELMORA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELMORA_MAINTAINER}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kelmora)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Qt's platform plugins: the window needs them, yet no library of the binary names them.
# xdg-open opens the workbooks with the desktop's spreadsheet program.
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
 libqt6network6 (>= 6.4), libqt6concurrent6 (>= 6.4), libqt6charts6 (>= 6.4), libqt6dbus6 (>= 6.4),\
 libcurl4 (>= 7.85), libzip4 (>= 1.7),\
 libxlsxwriter4 (>= 1.1.4), libsodium23, libxxhash0, zlib1g, libc6, libstdc++6, libgcc-s1")
endif()
# Bulgarian texts of Qt's own dialogs (file dialog, message-box buttons); the icon theme the
# menu entry's icons are installed into.
# The fonts metric-compatible with those the workbook names (Times New Roman, Calibri), so that
# its column widths read as designed on screen and on paper.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-translations-l10n, hicolor-icon-theme, fonts-liberation2, fonts-crosextra-carlito")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libreoffice-calc")
include(CPack)
