# The installed layout (`cmake --install`, the .deb): programs in bin/, the
# shipped files in share/tavimo/ (the programs find them as ../share/tavimo,
# see ShippedFolderFor), and the desktop entry, icons and AppStream metainfo
# where desktops and software centres look for them.
install(FILES ${CMAKE_SOURCE_DIR}/desktop/tavimo.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/desktop/io.github.tavimo.tavimo.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/desktop/icons/hicolor DESTINATION share/icons)
install(FILES ${CMAKE_SOURCE_DIR}/desktop/copyright DESTINATION share/doc/tavimo)
# Debian wants the changelog and manual pages compressed; -n keeps the files
# reproducible.
find_program(TAVIMO_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/desktop)
foreach(file changelog tavimo.1 tavimo-update.1)
  execute_process(COMMAND ${TAVIMO_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/desktop/${file}
                  OUTPUT_FILE ${CMAKE_BINARY_DIR}/desktop/${file}.gz COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/desktop/${file})
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/desktop/changelog.gz DESTINATION share/doc/tavimo)
install(FILES ${CMAKE_BINARY_DIR}/desktop/tavimo.1.gz ${CMAKE_BINARY_DIR}/desktop/tavimo-update.1.gz
        DESTINATION share/man/man1)

# Two packages from that tree:
# - `cmake --build build --target package` makes the updater's installer, a
#   self-extracting shell script that makes a portable program folder out of
#   bin/ and share/tavimo/ over the one it is started from (see
#   InstallerHeader.sh.in);
# - `cpack -G DEB` in the build folder makes tavimo_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME "Tavimo")
set(CPACK_PACKAGE_VENDOR "Tavimo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "STGZ")
set(CPACK_STGZ_HEADER_FILE ${CMAKE_SOURCE_DIR}/cmake/InstallerHeader.sh.in)
set(CPACK_PACKAGE_FILE_NAME "Tavimo-${PROJECT_VERSION}-setup")
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

set(CPACK_PACKAGE_CONTACT "The Tavimo developers <dev@tavimo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "music player for the Tavimo music service")
set(CPACK_PACKAGE_DESCRIPTION
    "Tavimo plays your playlists and random batches of songs from the Tavimo\n"
    "music service, lets you browse other users' lists, shares what you play\n"
    "with Skype contacts and uploads the MP3 files on your disks into your\n"
    "online library. Media keys and the desktop's media controls work through\n"
    "MPRIS.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_NAME "tavimo")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tavimo.github.io/")
# Named by hand (Debian 12), so that no dpkg-dev is needed to build it: the
# libraries the programs link, the Qt platform plugins and the GStreamer
# elements the player builds its pipeline from (playbin, decoders, sinks).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libgcc-s1, libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libqt6dbus6 (>= 6.4), qt6-qpa-plugins, libglib2.0-0, libgstreamer1.0-0 (>= 1.22), gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, libcurl4, libssl3, libsqlite3-0, libpugixml1v5, libuuid1, libstrophe0, libsecret-1-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei, qt6-translations-l10n, gstreamer1.0-alsa")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
include(CPack)
