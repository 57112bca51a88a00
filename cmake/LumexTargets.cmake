# Helpers shared by every area, the tests and the benchmarks.

# Warnings as errors for our own code only.
function(lumex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
endfunction()

# Precompiled headers: the heavy, stable headers nearly every file includes.
# Test programs add what every test file includes on top (about half of a
# test file's compile time is spent in these headers).
function(lumex_pch target)
  cmake_parse_arguments(P "" "" "EXTRA" ${ARGN})
  target_precompile_headers(${target} PRIVATE
    <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QHash>
    <QtCore/QDateTime> <nlohmann/json.hpp> <memory> <optional> <functional> <vector> ${P_EXTRA})
  # clang stamps the header's time into its precompiled form, which keeps
  # ccache from reusing it across worktrees.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# lumex_add_area(<name> SOURCES ... [DEPS ...])
# Creates the static library lumex_<name> and records it for lumex_app.
function(lumex_add_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  set(target lumex_${name})
  add_library(${target} STATIC ${A_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${A_DEPS})
  lumex_warnings(${target})
  lumex_pch(${target})
  set_property(GLOBAL APPEND PROPERTY LUMEX_AREAS ${target})
endfunction()

# lumex_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [GUI])
# One GoogleTest program with the Qt event-loop main; each case is a CTest test.
function(lumex_add_test name)
  cmake_parse_arguments(A "GUI" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_GUI)
    target_link_libraries(${name} PRIVATE lumex_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE lumex_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  lumex_warnings(${name})
  lumex_pch(${name} EXTRA <gtest/gtest.h> <QtTest/QSignalSpy> <qcoro/qcorotask.h> "${CMAKE_SOURCE_DIR}/tests/support/run_task.h")
  if(LUMEX_SANITIZE)
    # The sanitized build optimises the code under test; the tests' own code
    # is glue, and optimising its coroutines took half of its compile time.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  # One value per property: test discovery splits lists into separate words.
  # (Test main picks the software Quick backend itself.)
  set(_leaks "")
  if(A_GUI AND LUMEX_SANITIZE)
    # Qt's window and QML internals keep some memory to the end; their own
    # suppressions need deeper allocation stacks to name Qt's functions.
    set(_leaks "LSAN_OPTIONS=string_append::fast_unwind_on_malloc=0:malloc_context_size=12:suppressions=${CMAKE_SOURCE_DIR}/tests/lsan-gui.supp")
  endif()
  # Sanitized code runs two to three times slower.
  set(_timeout 120)
  if(LUMEX_SANITIZE)
    set(_timeout 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${_timeout}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "${_leaks}")
endfunction()

# lumex_add_area_glob(<name> [DEPS ...]): an area made of every .h/.cpp in
# the calling folder and its subfolders (a feature's data/, domain/, widgets/),
# so several people can add files without touching CMake.
function(lumex_add_area_glob name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  lumex_add_area(${name} SOURCES ${_sources} DEPS ${A_DEPS})
endfunction()

# lumex_add_test_glob(<name> [LIBS ...] [LABELS ...] [GUI]): one test program
# of every .cpp in the calling folder.
function(lumex_add_test_glob name)
  cmake_parse_arguments(A "GUI" "" "LIBS;LABELS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(_gui)
  if(A_GUI)
    set(_gui GUI)
  endif()
  lumex_add_test(${name} SOURCES ${_sources} LIBS ${A_LIBS} LABELS ${A_LABELS} ${_gui})
endfunction()
