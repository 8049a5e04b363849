# Shared helpers for the subsystem folders.

# tavimo_library(NAME SOURCES... [LIBS ...]): a static library of one subsystem.
function(tavimo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# tavimo_test(NAME SOURCES... [LIBS ...]): a GoogleTest program registered with
# CTest. Tests run from their own folder, never from the program folder. Each
# case is named after its program ("test_store_databases.StoreDB.…"), so
# `ctest -R store` picks a subsystem's tests.
function(tavimo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tavimo_testsupport ${ARG_LIBS} GTest::gtest)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(${name} tavimo_resources)
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    # One variable only: CMake 3.25 splits a list here, and the rest would be
    # lost. The folders are compiled into the test support as defaults.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               TIMEOUT 300)
endfunction()
