# kemro_library(NAME DIR [DEPS ...])
#
# Builds the library NAME from the sources in DIR: every *.cpp except the
# tests (*_test.cpp) and the sources of other platforms. Platform files stand side by side (process_posix.cpp, later
# process_win32.cpp); the one for this platform is chosen here.
# Tests in DIR (*_test.cpp) become one GoogleTest executable NAME_tests.
function(kemro_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(sources "")
  set(tests "")
  foreach(file IN LISTS all_sources)
    get_filename_component(stem ${file} NAME_WE)
    if(stem MATCHES "_test$")
      list(APPEND tests ${file})
    elseif(stem MATCHES "_win32$" AND NOT WIN32)
    elseif(stem MATCHES "_posix$" AND WIN32)
    else()
      list(APPEND sources ${file})
    endif()
  endforeach()
  kemro_target(${name} SOURCES ${sources} TESTS ${tests} DEPS ${ARG_DEPS} TEST_DEPS ${ARG_TEST_DEPS})
endfunction()

# kemro_target(NAME SOURCES ... TESTS ... DEPS ... TEST_DEPS ...)
#
# A static library from SOURCES (an interface library while it has none yet)
# and, when TESTS is not empty, the GoogleTest executable NAME_tests.
function(kemro_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;TESTS;DEPS;TEST_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(ARG_TESTS AND BUILD_TESTING)
    add_executable(${name}_tests ${ARG_TESTS})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} kemro_test_support
      GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
      KEMRO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KEMRO_BINARY_DIR="${PROJECT_BINARY_DIR}")
    add_test(NAME ${name} COMMAND ${name}_tests)
  endif()
endfunction()
