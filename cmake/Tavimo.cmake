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

# tavimo_module_part(NAME LINKED lib OPENED lib [LIBS ...]): a part whose
# libraries the player opens only when it is first used (see
# src/common/ProgramModule.h). Libraries that use the part link NAME. A program
# that sets the property TAVIMO_OPENS_MODULES (the player) then gets OPENED,
# which opens the module NAME.so; every other program (tests, benchmarks,
# tools) gets LINKED, the part's own code. The module is made of LINKED's
# objects and the LIBS they call; it exports its entry only ("Tavimo…") and
# takes the rest of the program from the player, which exports its symbols.
function(tavimo_module_part name)
  cmake_parse_arguments(ARG "" "LINKED;OPENED" "LIBS" ${ARGN})
  add_library(${name}_part INTERFACE)
  target_link_libraries(${name}_part INTERFACE
    "$<IF:$<BOOL:$<TARGET_PROPERTY:TAVIMO_OPENS_MODULES>>,${ARG_OPENED},${ARG_LINKED}>")
  set_target_properties(${ARG_LINKED} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  add_library(${name} MODULE $<TARGET_OBJECTS:${ARG_LINKED}>)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/ProgramModule.map)
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${TAVIMO_PROGRAM_DIR}
                                           LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/ProgramModule.map)
  install(TARGETS ${name} LIBRARY DESTINATION lib/tavimo)
endfunction()
