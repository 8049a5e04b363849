# The installer: `cmake --build build --target package` makes a self-extracting
# shell script that installs the program folder over the one it is started
# from (see InstallerHeader.sh.in).
set(CPACK_PACKAGE_NAME "Tavimo")
set(CPACK_PACKAGE_VENDOR "Tavimo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "STGZ")
set(CPACK_STGZ_HEADER_FILE ${CMAKE_SOURCE_DIR}/cmake/InstallerHeader.sh.in)
set(CPACK_PACKAGE_FILE_NAME "Tavimo-${PROJECT_VERSION}-setup")
set(CPACK_STRIP_FILES ON)
set(CPACK_TAVIMO_PROGRAM_DIR "lib/tavimo")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
